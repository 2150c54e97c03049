#include "function_trace.h"

#include "com_types.h"
#include "thread_state.h"

#include <string>

namespace plov {

namespace {

SafeArray LabelArray(const TraceLabels& labels) {
    SafeArray array(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    if (!array.get()) throw std::bad_alloc();
    // The texts go into the array's own variants: copying them in through
    // SafeArrayPutElement would make each twice.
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

bool IsTextOfLength(const VARIANT& element, UINT length) noexcept {
    return V_VT(&element) == VT_BSTR && V_BSTR(&element) && SysStringLen(V_BSTR(&element)) == length;
}

// Whether the kept array still has the shape made for its labels: the service takes it
// [in, out] and may have replaced it, or changed its bounds, types or texts' lengths.
bool KeepsItsShape(const KeptLabelArray& kept) noexcept {
    const SAFEARRAY* array = kept.array.get();
    if (!array || array->cDims != 1 || !(array->fFeatures & FADF_VARIANT) || array->cbElements != sizeof(VARIANT) ||
        array->cLocks != 0 || array->rgsabound[0].lLbound != 0 || array->rgsabound[0].cElements != 2 ||
        !array->pvData)
        return false;
    const VARIANT* elements = static_cast<const VARIANT*>(array->pvData);
    return IsTextOfLength(elements[0], kept.classLength) && IsTextOfLength(elements[1], kept.procedureLength);
}

// The labels written again over the kept texts, whatever the service wrote into them:
// a copy costs less than a comparison.
void RestoreLabels(const KeptLabelArray& kept) noexcept {
    VARIANT* elements = static_cast<VARIANT*>(kept.array.get()->pvData);
    std::char_traits<wchar_t>::copy(V_BSTR(&elements[0]), kept.classLabel, kept.classLength);
    std::char_traits<wchar_t>::copy(V_BSTR(&elements[1]), kept.procedureLabel, kept.procedureLength);
}

// The traced members are a few dozen; labels beyond that many are not kept.
constexpr size_t kKeptLabelArrays = 64;

// The kept array of these labels, made when there is none. Labels name texts of static
// storage, so their addresses alone tell them apart.
KeptLabelArray* KeptArrayFor(std::vector<KeptLabelArray>& kept, const TraceLabels& labels) {
    for (KeptLabelArray& entry : kept) {
        if (entry.classLabel == labels.classLabel && entry.procedureLabel == labels.procedureLabel) {
            if (!entry.array.get()) entry.array = LabelArray(labels);
            return &entry;
        }
    }
    if (kept.size() == kKeptLabelArrays) return nullptr;
    kept.push_back({labels.classLabel, labels.procedureLabel,
                    static_cast<UINT>(std::char_traits<wchar_t>::length(labels.classLabel)),
                    static_cast<UINT>(std::char_traits<wchar_t>::length(labels.procedureLabel)), LabelArray(labels)});
    return &kept.back();
}

}  // namespace

void WriteTraceLine(const TraceLabels& labels, std::wstring_view format) {
    ThreadState& thread = CurrentThread();
    ILoggingService* logging = thread.loggingService.Get();
    if (!logging) Raise(kErrObjectNotSet, L"No logging service in this thread");
    ReusedBstr::Lease text = thread.traceFormat.Lend(format.data(), format.size());
    // A line written while the service is inside a call of this thread's (a call back into
    // the module) gets an array of its own, as the kept ones are out.
    KeptLabelArray* kept = text.kept() ? KeptArrayFor(thread.traceLabels, labels) : nullptr;
    if (!kept) {
        SafeArray args = LabelArray(labels);
        Check(logging->Trace(kTraceLevel, text.inout(), args.inout()));
        return;
    }
    const HRESULT hr = logging->Trace(kTraceLevel, text.inout(), kept->array.inout());
    // An array the service reshaped is not passed again; one it kept gets its labels back.
    if (KeepsItsShape(*kept)) RestoreLabels(*kept);
    else kept->array.reset();
    Check(hr);
}

std::wstring ErrorFoundLine(const Failure& failure) {
    return L"Error found: " + std::to_wstring(failure.number()) + L" " + failure.description() + L" ";
}

}  // namespace plov
