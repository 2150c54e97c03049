// The arguments of one late-bound call in the form the member's parameters ask for, for
// the calls that Wine's ITypeInfo::Invoke mishandles: every parameter in position, typed
// by-reference parameters given pointers of their own type, omitted ones given their
// defaults by reference. Values the member may change are either the caller's own (a
// VARIANT reference, changed to the parameter's type in place, so out values reach a
// script variable) or copies that live as long as the PreparedArguments.
#pragma once

#include "com_types.h"

#include <memory>
#include <vector>

namespace plov {

class PreparedArguments {
public:
    // Rewrites given for the function of member that flags select in vtableView; leaves
    // it as it is where Invoke itself reports the call. A failure is the call's refusal.
    HRESULT Prepare(ITypeInfo* vtableView, DISPID member, WORD flags, DISPPARAMS& given);

    DISPPARAMS* params() noexcept { return m_rewritten ? &m_prepared : m_given; }
    // Arguments (the first ones of DISPPARAMS) for the default member of the property's value.
    UINT surplus() const noexcept { return m_surplus; }
    UINT failedArgument() const noexcept { return m_failedArgument; }
    // The caller's index of an argument of params(), for reporting a bad one.
    UINT CallerIndex(UINT index) const noexcept {
        if (!m_rewritten) return index;
        return index < m_origins.size() && m_origins[index] != kNoArgument ? m_origins[index] : 0;
    }

private:
    static constexpr UINT kNoArgument = static_cast<UINT>(-1);

    // S_OK: argument built; S_FALSE: a required parameter has no argument; else the failure.
    HRESULT Build(ITypeInfo* info, const ELEMDESC& parameter, UINT source, Variant& local, VARIANTARG& argument);

    static HRESULT ByReferenceTo(Variant& local, VARIANTARG& argument) {
        V_VT(&argument) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&argument) = local.ptr();
        return S_OK;
    }

    void Append(const VARIANTARG& argument, UINT source) {
        m_arguments.push_back(argument);
        m_origins.push_back(source);
    }

    HRESULT Refuse(HRESULT hr, UINT argument) noexcept {
        m_failedArgument = argument;
        return hr;
    }

    DISPPARAMS* m_given = nullptr;
    bool m_rewritten = false;
    std::unique_ptr<Variant[]> m_locals;
    std::vector<VARIANTARG> m_arguments;
    std::vector<UINT> m_origins;
    DISPID m_propertyPut = DISPID_PROPERTYPUT;
    DISPPARAMS m_prepared = {};
    UINT m_failedArgument = 0;
    UINT m_surplus = 0;
};

}  // namespace plov
