#include "function_trace.h"

#include "com_types.h"
#include "thread_state.h"

namespace vetro {

namespace {

SafeArray LabelArray(const TraceLabels& labels) {
    SAFEARRAYBOUND bounds = {2, 0};
    SafeArray array(SafeArrayCreate(VT_VARIANT, 1, &bounds));
    if (!array.get()) throw std::bad_alloc();
    const wchar_t* texts[] = {labels.classLabel, labels.procedureLabel};
    for (LONG index = 0; index < 2; ++index) {
        Variant text(texts[index]);
        Check(SafeArrayPutElement(array.get(), &index, text.ptr()));
    }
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

}  // namespace vetro
