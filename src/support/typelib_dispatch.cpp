/*
 * Answers Invoke from type information: LoadDualTypeInfo fetches both views of an interface, and
 * InvokeThroughTypeInfo prepares the arguments against the vtable view, then calls through the
 * dispatch view. When the preparation reports surplus arguments, the call goes to
 * InvokeDefaultMemberOfProperty instead. The work runs inside Guard because the function is
 * noexcept.
 */
#include "typelib_dispatch.h"

#include "default_member.h"
#include "dispatch_arguments.h"
#include "failure.h"
#include "module.h"
#include "type_description.h"

namespace plov {

DualTypeInfo LoadDualTypeInfo(REFIID iid) {
    DualTypeInfo info;
    Check(ModuleTypeLib()->GetTypeInfoOfGuid(iid, info.dispatchView.GetAddressOf()));
    if (TypeAttributes(info.dispatchView.Get())->typekind != TKIND_DISPATCH) Raise(TYPE_E_WRONGTYPEKIND);
    HREFTYPE vtableReference = 0;
    // Index -1 asks a dispinterface for its vtable half; the call fails when the interface is not
    // dual.
    Check(info.dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableReference));
    Check(info.dispatchView->GetRefTypeInfo(vtableReference, info.vtableView.GetAddressOf()));
    return info;
}

HRESULT InvokeThroughTypeInfo(const DualTypeInfo& info, IUnknown* instance, DISPID member, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                              UINT* argumentError) noexcept {
    return Guard([&] {
        // Error information left from an earlier call must not be taken for this call's.
        SetErrorInfo(0, nullptr);
        // A null params counts as a call without arguments.
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        PreparedArguments arguments;
        HRESULT hr = arguments.Prepare(info.vtableView.Get(), member, flags, params ? *params : none);
        if (FAILED(hr)) {
            if (argumentError) *argumentError = arguments.failedArgument();
            return hr;
        }
        if (arguments.surplus())
            return InvokeDefaultMemberOfProperty(info, instance, member, flags, *params, arguments.surplus(), result,
                                                 exception, argumentError);
        UINT badArgument = 0;
        hr = info.dispatchView->Invoke(instance, member, flags, arguments.params(), result, exception, &badArgument);
        // Invoke's index counts within the prepared list, which may differ from the caller's, so
        // it is translated back.
        if (FAILED(hr) && argumentError) *argumentError = arguments.CallerIndex(badArgument);
        return hr;
    });
}

}  // namespace plov
