/*
 * Drives a plug-in from ProgID to applied fix. TestCollectionClient resolves and creates the
 * collection, Tests lists its ITest pointers, and RunTest executes one test into a host collection
 * and copies as much of each record as the reading mode asks. ReadFoundRecord goes back to that
 * collection by 1-based position, reusing what the run already holds, and ApplyFix runs the fix
 * stored in a record. FindRegisteredServer and RegistrationAdvice supply the diagnostics for a
 * class that cannot be created. The calling thread needs COM initialised before a client is made.
 */
#include "plugin_client.h"

#include "late_binding.h"
#include "plov204618.h"
#include "registry_keys.h"

#include <cwchar>

#include <winver.h>

namespace plov::vetro {

namespace {

// The prefix, eight digits and the terminator take 11 of the 16 characters. E_FAIL comes out as
// 0x80004005.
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

void Assign(std::wstring& text, const Bstr& value) {
    const BSTR raw = value.get();
    // A null BSTR counts as an empty string in COM, and SysStringLen gives 0 for it. Passing the
    // length keeps embedded null characters, and assign can reuse the string's capacity.
    text.assign(raw ? raw : L"", SysStringLen(raw));
}

// Into the caller's target, whose texts keep their room from one fix to the next.
bool ReadRemovalTarget(HostCollection* related, RemovalTarget& target) {
    // A Failure at any step becomes false. Fields assigned before it stay overwritten, so a caller
    // may use the target only after true.
    try {
        if (!related || CountOf(related) != ropCount) return false;
        ComPtr<IDispatch> holder = DispatchOf(ItemOf(related, ropHolder).get());
        target.position = ToLong(ItemOf(related, ropPosition).get());
        ComPtr<ObjectInfo> holderInfo;
        Check(holder.As(&holderInfo));
        Bstr text;
        Check(holderInfo->get_ID(text.out()));
        Assign(target.holderId, text);
        Check(holderInfo->get_Name(text.out()));
        Assign(target.holderName, text);
        // The call takes its index by reference, so it gets a local copy and target.position keeps
        // the value read from the related objects.
        long position = target.position;
        Variant item = CallByName(holder.Get(), L"Item", {ByRef(position)});
        ComPtr<IDispatch> info = DispatchOf(CallByName(DispatchOf(item.get()).Get(), L"Info").get());
        // The info record is an ObjectInfo, as the test takes it: its ID and name are read
        // through that interface (a fix reads its target twice; a call by name looks the
        // name up first).
        ComPtr<ObjectInfo> record;
        Check(info.As(&record));
        Check(record->get_ID(text.out()));
        Assign(target.itemId, text);
        Check(record->get_Name(text.out()));
        Assign(target.itemName, text);
        target.itemType = ToLong(CallByName(info.Get(), L"Type").get());
        return true;
    } catch (const Failure&) {
        return false;
    }
}

std::optional<RemovalTarget> ReadRemovalTarget(HostCollection* related) {
    RemovalTarget target;
    // The partly filled target is dropped here, so a caller sees either a complete target or none.
    if (!ReadRemovalTarget(related, target)) return std::nullopt;
    return target;
}

// held: what the run keeps of this record for its fix (RecordReading::Fixes), taken
// as it is; only the texts are read then.
void ReadRecord(const Variant& value, RecordDetail detail, const FoundRecord* held, FoundRecord& found) {
    ComPtr<_cTestError> record;
    Check(DispatchOf(value.get()).As(&record));
    Bstr text;
    FoundProblem& problem = found.problem;
    // For Fix the description and error type are not touched: a reused record keeps whatever it
    // had there.
    if (detail != RecordDetail::Fix) {
        Check(record->get_Description(text.out()));
        Assign(problem.description, text);
        Check(record->get_ErrorType(&problem.errorType));
    }
    // The fix, its name and the target come from the held record, which saves the COM calls that
    // would read them again.
    if (held) {
        found.defaultFix = held->defaultFix;
        problem.fixName = held->problem.fixName;
        if (detail == RecordDetail::Summary) return;
        found.relatedObjects = held->relatedObjects;
        problem.item = held->problem.item;
        return;
    }
    // The caller's record may still carry the previous one's values. Clearing them first keeps an
    // old fix or target from showing up on a record that has none, or on a Summary read, which
    // returns before the related objects.
    found.defaultFix.Reset();
    problem.fixName.clear();
    found.relatedObjects.Reset();
    problem.item.reset();
    Check(record->get_DefaultFix(found.defaultFix.GetAddressOf()));
    // A record without a default fix is valid: its fix name stays empty, and ApplyFix refuses it.
    if (found.defaultFix) {
        Check(found.defaultFix->get_FixName(text.out()));
        Assign(problem.fixName, text);
    }
    if (detail == RecordDetail::Summary) return;
    Check(record->get_RelatedObjects(found.relatedObjects.GetAddressOf()));
    // Related objects that do not describe a removal target leave item empty; the record itself is
    // still read.
    problem.item = ReadRemovalTarget(found.relatedObjects.Get());
}

}  // namespace

// Fields are filled in order, class, path, version, and the first one that cannot be found ends
// the search. The empty fields therefore tell how far the registration goes, without an exception.
RegisteredServer FindRegisteredServer(const std::wstring& progId) {
    RegisteredServer server;
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid))) return server;
    // A GUID in braces is 38 characters, 39 with its terminator.
    wchar_t text[40];
    if (StringFromGUID2(clsid, text, 40) == 0) return server;
    server.clsid = text;
    std::optional<std::wstring> path = ReadRegistryText(L"CLSID\\" + server.clsid + L"\\InprocServer32");
    if (!path || path->empty()) return server;
    server.serverPath = *path;
    if (server.serverPath.find(L'%') != std::wstring::npos) {
        std::wstring expanded(32768, L'\0');
        const DWORD length = ExpandEnvironmentStringsW(server.serverPath.c_str(), expanded.data(), 32768);
        // The returned length includes the terminator, hence the minus one. Zero means failure and
        // more than 32768 a buffer too small; both keep the path unexpanded.
        if (length > 0 && length <= 32768) server.serverPath = expanded.substr(0, length - 1);
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(server.serverPath.c_str(), &ignored);
    if (size == 0) return server;
    std::vector<unsigned char> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // On success fixed points into block, so the version must be taken while block is alive.
    if (GetFileVersionInfoW(server.serverPath.c_str(), 0, size, block.data()) &&
        VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed &&
        fixedSize >= sizeof *fixed && fixed->dwSignature == VS_FFI_SIGNATURE) {
        // Each DWORD packs two 16-bit parts, high word first: 0x00010002 and 0x00030004 give
        // 1.2.3.4.
        server.fileVersion = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                             std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                             std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                             std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    }
    return server;
}

std::wstring RegistrationAdvice(const std::wstring& progId) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    const bool ours = progId.rfind(kPluginProgIdPrefix, 0) == 0;
    std::wstring advice = ours ? L"regsvr32 " + std::wstring(kPluginDll) : L"regsvr32 with the DLL that serves it";
    // vetro.exe of a build tree (BUILD/vetro/vetro.exe, BUILD/CMakeCache.txt): its script
    // registers the plug-in in the build tree's main Wine prefix.
    std::wstring program(32768, L'\0');
    // The result is the length without the terminator, so this trims the buffer to the path. On
    // failure it is 0, and the empty path finds no folder below.
    program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    const size_t folder = program.find_last_of(L"\\/");
    // For C:\b\vetro\vetro.exe, folder is 10 and build is 4, so CMakeCache.txt is looked for in
    // C:\b\. The test for 0 keeps folder - 1 from wrapping round to a search of the whole path.
    const size_t build = folder == std::wstring::npos || folder == 0 ? std::wstring::npos : program.find_last_of(L"\\/", folder - 1);
    if (ours && build != std::wstring::npos &&
        GetFileAttributesW((program.substr(0, build + 1) + L"CMakeCache.txt").c_str()) != INVALID_FILE_ATTRIBUTES)
        advice += L"; in this build tree: scripts/register.sh";
    return advice;
}

TestCollectionClient::TestCollectionClient(const std::wstring& progId) : m_progId(progId) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)))
        throw Failure(REGDB_E_CLASSNOTREG, L"vetro",
                      L"The test collection " + progId + L" is not registered; register it first (" +
                          RegistrationAdvice(progId) + L")");
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(m_collection.GetAddressOf()));
    // The ProgID did resolve above, so this code now speaks of the class behind it, and the
    // message names that CLSID.
    if (hr == REGDB_E_CLASSNOTREG)
        throw Failure(hr, L"vetro",
                      L"The test collection " + progId + L" is registered by its name, but its class " +
                          FindRegisteredServer(progId).clsid + L" has no in-process server; register it again (" +
                          RegistrationAdvice(progId) + L")");
    if (FAILED(hr)) {
        std::wstring reason = hr == E_NOINTERFACE
                                  ? L"the class does not offer the test collection interface (ITestCollection)"
                                  : FailureFromHresult(hr).description();
        // The system has no text for some codes; the number then stands in, so that the message
        // never ends without a reason.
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
    // Host collections count from 1. An item that does not offer ITest fails the whole call
    // instead of being left out.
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

    // The host supplies the collection, and Execute gets the address of the pointer, so the test
    // can fill it or put another in its place. If it is null afterwards, the run counts no
    // records.
    Check(CoCreateInstance(CLSID_cHostCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(run.found.GetAddressOf())));
    Check(test->Execute(session, log, run.found.GetAddressOf(), &run.result));
    if (!run.found) return run;
    run.foundCount = CountOf(run.found.Get());
    // The run keeps its reference to found, from which later reads take their records.
    if (reading == RecordReading::OnDemand) return run;
    const RecordDetail detail = reading == RecordReading::All ? RecordDetail::Full : RecordDetail::Fix;
    // Set before the loop, yet the loop does not read from the slots it is filling: it asks for
    // RecordDetail::Fix, which ReadFoundRecord never serves from held records.
    run.heldWithoutTexts = reading == RecordReading::Fixes;
    run.records.resize(run.recordCount());
    for (long position = 1; position <= run.foundCount; ++position)
        ReadFoundRecord(run, position, detail, run.records[static_cast<size_t>(position - 1)]);
    return run;
}

FoundRecord ReadFoundRecord(const TestRun& run, long position, RecordDetail detail) {
    FoundRecord record;
    ReadFoundRecord(run, position, detail, record);
    return record;
}

void ReadFoundRecord(const TestRun& run, long position, RecordDetail detail, FoundRecord& record) {
    const size_t at = static_cast<size_t>(position - 1);
    // Position 3 maps to records[2]. Positions outside the held range get no held record and go to
    // the collection as they are.
    const bool fixHeld = run.heldWithoutTexts && detail != RecordDetail::Fix && position >= 1 &&
                         at < run.records.size();
    ReadRecord(ItemOf(run.found.Get(), position), detail, fixHeld ? &run.records[at] : nullptr, record);
}

// Goes through the related objects again, so it can differ from problem.item, which was stored
// when the record was read.
bool CurrentRemovalTarget(const FoundRecord& record, RemovalTarget& target) {
    return ReadRemovalTarget(record.relatedObjects.Get(), target);
}

ResultCode ApplyFix(const FoundRecord& record, Session* session, TestLog* log) {
    if (!record.defaultFix) throw Failure(E_POINTER, L"vetro", L"The record has no default fix");
    // The fix receives the address of this pointer and may replace it; the copy leaves the const
    // record's own reference alone.
    ComPtr<HostCollection> related = record.relatedObjects;
    ResultCode result = rcFailure;
    // A failing call raises a Failure, while a removal that did not succeed comes back as a
    // ResultCode.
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
