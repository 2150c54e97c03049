#include "function_trace.h"

#include "com_types.h"
#include "thread_state.h"

namespace plov {

namespace {

SafeArray LabelArray(const TraceLabels& labels) {
    SafeArray array(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    if (!array.get()) throw std::bad_alloc();
    // The texts go into the array's own variants: a trace line is written twice for every
    // traced call, and copying them in through SafeArrayPutElement would make each twice.
    const wchar_t* texts[] = {labels.classLabel, labels.procedureLabel};
    VARIANT* elements = nullptr;
    Check(SafeArrayAccessData(array.get(), reinterpret_cast<void**>(&elements)));
    bool made = true;
    for (size_t index = 0; index < 2 && made; ++index) {
        V_BSTR(&elements[index]) = SysAllocString(texts[index]);
        V_VT(&elements[index]) = VT_BSTR;
        made = V_BSTR(&elements[index]) != nullptr;
    }
    SafeArrayUnaccessData(array.get());
    if (!made) throw std::bad_alloc();
    return array;
}

}  // namespace

void WriteTraceLine(const TraceLabels& labels, const std::wstring& format) {
    ILoggingService* logging = CurrentThread().loggingService.Get();
    if (!logging) Raise(kErrObjectNotSet, L"No logging service in this thread");
    Bstr text(format);
    SafeArray args = LabelArray(labels);
    Check(logging->Trace(kTraceLevel, text.inout(), args.inout()));
}

std::wstring ErrorFoundLine(const Failure& failure) {
    return L"Error found: " + std::to_wstring(failure.number()) + L" " + failure.description() + L" ";
}

}  // namespace plov
