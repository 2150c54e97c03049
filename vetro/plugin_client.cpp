#include "plugin_client.h"

#include "late_binding.h"
#include "plov204618.h"

#include <cwchar>

namespace plov::vetro {

namespace {

std::wstring HexNumber(HRESULT hr) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The host's collections answer _cHostCollection; that is how a host counts them.
long CountOf(HostCollection* collection) {
    ComPtr<_cHostCollection> counted;
    Check(collection->QueryInterface(IID_PPV_ARGS(&counted)));
    long count = 0;
    Check(counted->get_Count(&count));
    return count;
}

Variant ItemOf(HostCollection* collection, long position) {
    Variant item;
    Check(collection->Item(Variant(position).get(), item.out()));
    return item;
}

std::optional<RemovalTarget> ReadRemovalTarget(HostCollection* related) {
    try {
        if (!related || CountOf(related) != ropCount) return std::nullopt;
        RemovalTarget target;
        ComPtr<IDispatch> holder = DispatchOf(ItemOf(related, ropHolder).get());
        target.position = ToLong(ItemOf(related, ropPosition).get());
        ComPtr<ObjectInfo> holderInfo;
        Check(holder.As(&holderInfo));
        Bstr text;
        Check(holderInfo->get_ID(text.out()));
        target.holderId = text.str();
        Check(holderInfo->get_Name(text.out()));
        target.holderName = text.str();
        long position = target.position;
        Variant item = CallByName(holder.Get(), L"Item", {ByRef(position)});
        ComPtr<IDispatch> info = DispatchOf(CallByName(DispatchOf(item.get()).Get(), L"Info").get());
        // The info record is an ObjectInfo, as the test takes it: its ID and name are read
        // through that interface (a fix reads its target twice; a call by name looks the
        // name up first).
        ComPtr<ObjectInfo> record;
        Check(info.As(&record));
        Check(record->get_ID(text.out()));
        target.itemId = text.str();
        Check(record->get_Name(text.out()));
        target.itemName = text.str();
        target.itemType = ToLong(CallByName(info.Get(), L"Type").get());
        return target;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

void Assign(std::wstring& text, const Bstr& value) {
    const BSTR raw = value.get();
    text.assign(raw ? raw : L"", SysStringLen(raw));
}

void ReadRecord(const Variant& value, RecordDetail detail, FoundRecord& found) {
    ComPtr<_cTestError> record;
    Check(DispatchOf(value.get()).As(&record));
    Bstr text;
    Check(record->get_Description(text.out()));
    FoundProblem& problem = found.problem;
    Assign(problem.description, text);
    Check(record->get_ErrorType(&problem.errorType));
    found.defaultFix.Reset();
    problem.fixName.clear();
    found.relatedObjects.Reset();
    problem.item.reset();
    Check(record->get_DefaultFix(found.defaultFix.GetAddressOf()));
    if (found.defaultFix) {
        Check(found.defaultFix->get_FixName(text.out()));
        Assign(problem.fixName, text);
    }
    if (detail == RecordDetail::Summary) return;
    Check(record->get_RelatedObjects(found.relatedObjects.GetAddressOf()));
    problem.item = ReadRemovalTarget(found.relatedObjects.Get());
}

}  // namespace

TestCollectionClient::TestCollectionClient(const std::wstring& progId) : m_progId(progId) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)))
        throw Failure(REGDB_E_CLASSNOTREG, L"vetro",
                      L"The test collection " + progId + L" is not registered; register its DLL first (regsvr32)");
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(m_collection.GetAddressOf()));
    if (FAILED(hr)) {
        std::wstring reason = hr == E_NOINTERFACE
                                  ? L"the class does not offer the test collection interface (ITestCollection)"
                                  : FailureFromHresult(hr).description();
        if (reason.empty()) reason = L"error " + HexNumber(hr);
        throw Failure(hr, L"vetro", L"Cannot create the test collection " + progId + L": " + reason);
    }
}

std::vector<ComPtr<ITest>> TestCollectionClient::Tests() {
    ComPtr<HostCollection> tests;
    Bstr serial(L"");
    Check(m_collection->get_TestCollection(serial.get(), tests.GetAddressOf()));
    if (!tests) throw Failure(E_FAIL, L"vetro", L"The test collection " + m_progId + L" gave no tests");
    std::vector<ComPtr<ITest>> result;
    const long count = CountOf(tests.Get());
    for (long position = 1; position <= count; ++position) {
        ComPtr<ITest> test;
        Check(DispatchOf(ItemOf(tests.Get(), position).get()).As(&test));
        result.push_back(std::move(test));
    }
    return result;
}

TestRun RunTest(ITest* test, Session* session, TestLog* log, RecordReading reading) {
    TestRun run;
    Bstr text;
    Check(test->get_TestID(text.out()));
    run.id = text.str();
    Check(test->get_TestName(text.out()));
    run.name = text.str();

    Check(CoCreateInstance(CLSID_cHostCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(run.found.GetAddressOf())));
    Check(test->Execute(session, log, run.found.GetAddressOf(), &run.result));
    if (!run.found) return run;
    run.foundCount = CountOf(run.found.Get());
    if (reading == RecordReading::OnDemand) return run;
    run.records.reserve(run.recordCount());
    for (long position = 1; position <= run.foundCount; ++position) run.records.push_back(ReadFoundRecord(run, position));
    return run;
}

FoundRecord ReadFoundRecord(const TestRun& run, long position, RecordDetail detail) {
    FoundRecord record;
    ReadFoundRecord(run, position, detail, record);
    return record;
}

void ReadFoundRecord(const TestRun& run, long position, RecordDetail detail, FoundRecord& record) {
    ReadRecord(ItemOf(run.found.Get(), position), detail, record);
}

std::optional<RemovalTarget> CurrentRemovalTarget(const FoundRecord& record) {
    return ReadRemovalTarget(record.relatedObjects.Get());
}

ResultCode ApplyFix(const FoundRecord& record, Session* session, TestLog* log) {
    if (!record.defaultFix) throw Failure(E_POINTER, L"vetro", L"The record has no default fix");
    ComPtr<HostCollection> related = record.relatedObjects;
    ResultCode result = rcFailure;
    Check(record.defaultFix->Execute(session, log, related.GetAddressOf(), &result));
    return result;
}

std::wstring FixResultText(ResultCode result) {
    switch (result) {
    case rcSuccess: return L"removed and saved";
    case rcProblem: return L"not removed: the removal failed, nothing was saved";
    case rcFailure: return L"failed: the reference kind is not handled, or the holder could not be saved";
    default: return L"unexpected result " + std::to_wstring(static_cast<long>(result));
    }
}

}  // namespace plov::vetro
