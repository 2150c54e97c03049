// Eight apartment threads at once, each with a test collection made from the registered
// plug-in by its ProgID, each scanning a repository of its own and applying the fixes;
// then the threads and the process end in the way the first argument names.
//
//     thread_scenario <ending> <work directory>
//
// ending:
//   clean         every thread releases everything and calls CoUninitialize; nothing of
//                 either server is left alive afterwards
//   keep-objects  every thread keeps its objects (never releases them) and calls
//                 CoUninitialize
//   no-uninit     every thread releases everything and ends without CoUninitialize
//   mixed         the three ways above, by turns
//   process-exit  every thread stays, apartment and objects alive, while the process ends;
//                 the main thread also holds a collection of its own
//
// Each repository is first scanned alone on a thread of its own; each of the eight must
// then see exactly what its repository's lone run saw: the records, the progress events,
// the items left after the fixes and every trace line. The trace lines go to a file per
// thread in the work directory (the served logging service names it by its thread).
//
// Exit status: 0 every check passed and the process ended cleanly; 1 a check failed (each
// printed as "FAIL: ..."); 2 usage; 3 a thread did not end (the program stops at once).
// "checks passed" is printed last before the process ends, so a status other than 0
// after it is a fault at the end of the process.
#include "com_types.h"
#include "failure.h"
#include "late_binding.h"
#include "named_dispatch.h"
#include "outside_objects.h"
#include "utf8.h"

#include "vetro_test.h"

#include <objbase.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace plov;

namespace {

constexpr int kThreads = 8;
constexpr const wchar_t* kCollectionProgId = L"PLOV204618.cPLOV204618_TestCollection";
constexpr const wchar_t* kTraceFileVariable = L"VETRO_TRACE_FILE";

// Distinct sizes and dangling positions, so that a thread given another's repository,
// records or services shows it.
struct RepositoryPlan {
    long count;
    std::vector<long> dangling;
};
const RepositoryPlan kRepositories[kThreads] = {
    {3, {2}}, {4, {1, 4}}, {5, {3}}, {6, {2, 5}}, {7, {1, 3, 7}}, {8, {4}}, {9, {6, 9}}, {10, {1, 5, 8}},
};

enum class Ending { Clean, KeepObjects, NoUninit, ProcessExit };

constexpr long kNotLoaded = 2;  // beside S_OK and S_FALSE

// ---- What one run sees

struct RecordSeen {
    std::wstring description;
    long errorType = 0;
    long status = 0;
    long fixCount = 0;
    std::wstring fixName;
    std::wstring referenceName;  // related objects 1 to 5
    long referenceKind = 0;
    long targetItems = 0;        // the target's item count at the scan
    bool targetIsSaved = false;  // related objects 3 and 4 are one object
    long position = 0;
    long fixResult = 0;

    bool operator==(const RecordSeen& other) const {
        return description == other.description && errorType == other.errorType && status == other.status &&
               fixCount == other.fixCount && fixName == other.fixName && referenceName == other.referenceName &&
               referenceKind == other.referenceKind && targetItems == other.targetItems &&
               targetIsSaved == other.targetIsSaved && position == other.position && fixResult == other.fixResult;
    }
};

struct RunSeen {
    long scanResult = 0;
    std::vector<RecordSeen> records;
    std::vector<std::wstring> events;     // "<kind>:<text>"
    std::vector<std::wstring> itemsLeft;  // IDs after the fixes
    long saves = 0;
    long rescanResult = 0;
    long rescanFound = -1;

    bool operator==(const RunSeen& other) const {
        return scanResult == other.scanResult && records == other.records && events == other.events &&
               itemsLeft == other.itemsLeft && saves == other.saves && rescanResult == other.rescanResult &&
               rescanFound == other.rescanFound;
    }
};

std::wstring Describe(const RecordSeen& record) {
    std::wostringstream text;
    text << L"[" << record.description << L"] type " << record.errorType << L" status " << record.status << L" fixes "
         << record.fixCount << L" (" << record.fixName << L") related {" << record.referenceName << L", "
         << record.referenceKind << L", target of " << record.targetItems << L" items"
         << (record.targetIsSaved ? L" saved" : L" NOT the saved object") << L", " << record.position
         << L"} fix result " << record.fixResult;
    return text.str();
}

std::wstring Describe(const RunSeen& run) {
    std::wostringstream text;
    text << L"scan " << run.scanResult << L", " << run.records.size() << L" records:";
    for (const RecordSeen& record : run.records) text << L"\n      " << Describe(record);
    text << L"\n    events:";
    for (const std::wstring& event : run.events) text << L" {" << event << L"}";
    text << L"\n    left:";
    for (const std::wstring& id : run.itemsLeft) text << L" " << id;
    text << L"; saves " << run.saves << L"; rescan " << run.rescanResult << L" found " << run.rescanFound;
    return text.str();
}

// ---- Waiting for the other threads

// Every thread arrives, then all go on. A thread that fails before it arrives breaks the
// barrier for all, so none waits for it in vain; the time limit only guards against a hang.
class Barrier {
public:
    explicit Barrier(int parties) : m_waiting(parties) {}

    // False when the barrier was broken or the others did not come.
    bool ArriveAndWait() {
        std::unique_lock<std::mutex> hold(m_lock);
        if (--m_waiting <= 0) {
            m_all.notify_all();
            return !m_broken;
        }
        bool came = m_all.wait_for(hold, std::chrono::minutes(1), [this] { return m_waiting <= 0 || m_broken; });
        return came && !m_broken;
    }
    void Break() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_broken = true;
        m_all.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_all;
    int m_waiting;
    bool m_broken = false;
};

// The host's log of one scan. With a barrier, the scan's first progress event waits there
// until every thread's scan has reached its own: all scans are then running at once.
class ScanLog final : public platform::NamedDispatchObject<TestLog> {
public:
    explicit ScanLog(std::shared_ptr<Barrier> overlap) : m_overlap(std::move(overlap)) {}

    STDMETHODIMP LogEvent(long kind, BSTR text) override {
        m_events.push_back(std::to_wstring(kind) + L":" + std::wstring(text ? text : L"", SysStringLen(text)));
        if (m_overlap) {
            m_overlapped = m_overlap->ArriveAndWait();
            m_overlap.reset();
        }
        return S_OK;
    }

    const std::vector<std::wstring>& events() const noexcept { return m_events; }
    bool overlapped() const noexcept { return m_overlapped; }
    // A scan that sent no event never arrived: the others must not wait for it.
    void LetTheOthersGo() {
        if (m_overlap) m_overlap->Break();
        m_overlap.reset();
    }

protected:
    const std::vector<platform::DispatchMember>& Members() const override {
        static const std::vector<platform::DispatchMember> members = {{L"LogEvent", 1}};
        return members;
    }
    HRESULT InvokeMember(DISPID id, WORD, const DISPPARAMS& params, Variant&) override {
        if (id != 1) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 2) return DISP_E_BADPARAMCOUNT;
        Bstr text = ToBstr(*platform::ArgumentAt(&params, 1));
        return LogEvent(ToLong(*platform::ArgumentAt(&params, 0)), text.get());
    }

private:
    std::shared_ptr<Barrier> m_overlap;
    std::vector<std::wstring> m_events;
    bool m_overlapped = false;
};

// ---- One thread's job

// The file the served logging service made on that thread writes to.
std::wstring TraceFileOf(const std::wstring& directory, DWORD thread) {
    return directory + L"\\trace-" + std::to_wstring(thread) + L".txt";
}

template <class I>
ComPtr<I> As(const VARIANT& value) {
    ComPtr<I> object;
    Check(DispatchOf(value).As(&object));
    return object;
}

long CountOf(HostCollection* collection) {
    ComPtr<_cHostCollection> walkable;
    Check(ComPtr<HostCollection>(collection).As(&walkable));
    long count = 0;
    Check(walkable->get_Count(&count));
    return count;
}

Variant ItemOf(HostCollection* collection, long position) {
    Variant index(static_cast<short>(position));
    Variant item;
    Check(collection->Item(index.get(), item.out()));
    return item;
}

bool SameObject(IUnknown* left, IUnknown* right) {
    ComPtr<IUnknown> one;
    ComPtr<IUnknown> other;
    return left && right && SUCCEEDED(left->QueryInterface(IID_PPV_ARGS(one.GetAddressOf()))) &&
           SUCCEEDED(right->QueryInterface(IID_PPV_ARGS(other.GetAddressOf()))) && one.Get() == other.Get();
}

Variant PositionsOf(const std::vector<long>& positions) {
    SAFEARRAY* elements = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(positions.size()));
    if (!elements) throw std::bad_alloc();
    Variant array;
    V_VT(array.ptr()) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(array.ptr()) = elements;
    LONG index = 0;
    for (long position : positions) {
        Variant element(position);
        Check(SafeArrayPutElement(elements, &index, element.ptr()));
        ++index;
    }
    return array;
}

// Everything a job holds; released together, or deliberately never.
struct JobObjects {
    ComPtr<IDispatch> repository;
    ComPtr<IDispatch> session;
    ComPtr<ITestCollection> collection;
    ComPtr<HostCollection> tests;
    ComPtr<ITest> test;
    ComPtr<ScanLog> log;
    ComPtr<HostCollection> found;
    ComPtr<HostCollection> foundAgain;
};

struct JobReport {
    RunSeen seen;
    DWORD thread = 0;
    std::wstring apartment;
    bool overlapped = false;
    std::wstring failure;  // empty when the job ran to its end
};

std::wstring ApartmentName() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return L"none";
    return type == APTTYPE_STA ? L"STA" : type == APTTYPE_MAINSTA ? L"MAINSTA" : type == APTTYPE_MTA ? L"MTA" : L"other";
}

// The scan and the fixes of one repository, in the calling apartment. created is met once
// the collection and the repository exist, before the scan; overlap, if any, inside it.
void RunJob(const RepositoryPlan& plan, JobObjects& objects, JobReport& report, Barrier* created,
            std::shared_ptr<Barrier> overlap) {
    RunSeen& seen = report.seen;
    objects.repository = CreateOutsideObject<IDispatch>(L"VetroStandIn.Repository");
    CallByName(objects.repository.Get(), L"Build", {Variant(plan.count).get(), PositionsOf(plan.dangling).get()});
    objects.session = DispatchOf(CallByName(objects.repository.Get(), L"Session").get());
    objects.collection = CreateOutsideObject<ITestCollection>(kCollectionProgId);
    if (created && !created->ArriveAndWait()) Raise(E_ABORT, L"Not every thread made its collection");

    Bstr serial(L"");
    Check(objects.collection->get_TestCollection(serial.get(), objects.tests.GetAddressOf()));
    if (!objects.tests || CountOf(objects.tests.Get()) != 1) Raise(E_UNEXPECTED, L"The collection does not hold one test");
    objects.test = As<ITest>(ItemOf(objects.tests.Get(), 1).get());

    objects.log = MakeObject<ScanLog>(std::move(overlap));
    objects.found = CreateOutsideObject<HostCollection>(L"VetroStandIn.HostCollection");
    ResultCode result = rcFailure;
    Check(objects.test->Execute(objects.session.Get(), objects.log.Get(), objects.found.GetAddressOf(), &result));
    seen.scanResult = result;
    report.overlapped = objects.log->overlapped();
    objects.log->LetTheOthersGo();

    std::vector<ComPtr<_cTestError>> records;
    for (long index = 1, count = CountOf(objects.found.Get()); index <= count; ++index) {
        ComPtr<_cTestError> record = As<_cTestError>(ItemOf(objects.found.Get(), index).get());
        RecordSeen entry;
        Bstr description;
        Check(record->get_Description(description.out()));
        entry.description = description.str();
        Check(record->get_ErrorType(&entry.errorType));
        Check(record->get_Status(&entry.status));
        ComPtr<HostCollection> fixes;
        Check(record->get_Fixes(fixes.GetAddressOf()));
        entry.fixCount = CountOf(fixes.Get());
        ComPtr<HostCollection> related;
        Check(record->get_RelatedObjects(related.GetAddressOf()));
        if (CountOf(related.Get()) != 5) Raise(E_UNEXPECTED, L"A record without five related objects");
        entry.referenceName = ToBstr(ItemOf(related.Get(), 1).get()).str();
        entry.referenceKind = ToLong(ItemOf(related.Get(), 2).get());
        Variant target = ItemOf(related.Get(), 3);
        entry.targetItems = ToLong(CallByName(DispatchOf(target.get()).Get(), L"Count").get());
        entry.targetIsSaved = SameObject(DispatchOf(target.get()).Get(), DispatchOf(ItemOf(related.Get(), 4).get()).Get());
        entry.position = ToLong(ItemOf(related.Get(), 5).get());
        seen.records.push_back(std::move(entry));
        records.push_back(std::move(record));
    }

    // The highest position first, so that the positions of the others stay valid.
    for (size_t index = records.size(); index-- > 0;) {
        ComPtr<IFix> fix;
        Check(records[index]->get_Fix(fix.GetAddressOf()));
        Bstr name;
        Check(fix->get_FixName(name.out()));
        seen.records[index].fixName = name.str();
        ComPtr<HostCollection> related;
        Check(records[index]->get_RelatedObjects(related.GetAddressOf()));
        ResultCode fixed = rcFailure;
        Check(fix->Execute(objects.session.Get(), objects.log.Get(), related.GetAddressOf(), &fixed));
        seen.records[index].fixResult = fixed;
    }

    for (long index = 1, count = ToLong(CallByName(objects.repository.Get(), L"Count").get()); index <= count; ++index)
        seen.itemsLeft.push_back(ToBstr(CallByName(objects.repository.Get(), L"ItemID", {Variant(index).get()}).get()).str());
    seen.saves = ToLong(CallByName(objects.repository.Get(), L"SaveCount").get());

    objects.foundAgain = CreateOutsideObject<HostCollection>(L"VetroStandIn.HostCollection");
    Check(objects.test->Execute(objects.session.Get(), objects.log.Get(), objects.foundAgain.GetAddressOf(), &result));
    seen.rescanResult = result;
    seen.rescanFound = CountOf(objects.foundAgain.Get());
    seen.events = objects.log->events();
}

// A thread of its own: its apartment, the job, then the ending. With done given, the thread
// reports there and then stays, its apartment and objects alive, until the process ends.
void RunJobThread(const RepositoryPlan& plan, Ending ending, const std::wstring& traceDirectory, JobReport& report,
                  Barrier* created, std::shared_ptr<Barrier> overlap, HANDLE done) {
    report.thread = GetCurrentThreadId();
    // Thread IDs are reused: whatever an earlier thread of this ID left is not this one's.
    DeleteFileW(TraceFileOf(traceDirectory, report.thread).c_str());
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        report.failure = L"CoInitializeEx failed";
        if (created) created->Break();
        if (overlap) overlap->Break();
        if (done) SetEvent(done);
        return;
    }
    report.apartment = ApartmentName();
    auto objects = std::make_unique<JobObjects>();
    try {
        RunJob(plan, *objects, report, created, overlap);
    } catch (const Failure& failure) {
        wchar_t number[16];
        swprintf(number, ARRAYSIZE(number), L"0x%08lX ", static_cast<unsigned long>(failure.number()));
        report.failure = number + failure.description();
    } catch (...) {
        report.failure = L"an unexpected exception";
    }
    if (!report.failure.empty()) {
        // The others must not wait for this thread.
        if (created) created->Break();
        if (overlap) overlap->Break();
    }
    if (ending == Ending::ProcessExit) {
        SetEvent(done);
        WaitForSingleObject(GetCurrentProcess(), INFINITE);  // never returns: the process ends around it
    }
    // Left on purpose: objects that are never released must not trouble the process's end.
    if (ending == Ending::KeepObjects) objects.release();
    objects.reset();
    if (ending != Ending::NoUninit) CoUninitialize();
}

// A thread whose end is awaited with a limit, so that a thread that never finishes ending
// (a hang in the thread's end) is reported instead of hanging the program.
class JobThread {
public:
    explicit JobThread(std::function<void()> body) : m_body(std::make_unique<std::function<void()>>(std::move(body))) {
        m_handle = CreateThread(nullptr, 0, &JobThread::Start, m_body.get(), 0, nullptr);
    }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;
    ~JobThread() {
        if (m_handle) CloseHandle(m_handle);
    }

    // False when the thread could not start or has not ended a minute later.
    bool Join() { return m_handle && WaitForSingleObject(m_handle, 60 * 1000) == WAIT_OBJECT_0; }
    // For a thread that stays until the process ends: its body must outlive this object.
    void Leave() { m_body.release(); }

private:
    static DWORD WINAPI Start(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }

    std::unique_ptr<std::function<void()>> m_body;
    HANDLE m_handle = nullptr;
};

// The program cannot go on past a thread that does not end: said, then stopped at once
// (the hung thread may hold the loader lock, which an orderly exit would wait for).
[[noreturn]] void StopForHungThread(const std::wstring& which) {
    std::printf("FAIL: %s did not end: it hangs in its end\n", text::ToUtf8(which).c_str());
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) Sleep(INFINITE);
}

// ---- The checks

class Checks {
public:
    void Expect(bool condition, const std::wstring& what) {
        if (condition) return;
        // Control characters shown, so that a damaged text prints whole.
        std::wstring shown;
        for (wchar_t c : what) {
            if (c >= 0x20 || c == L'\n') {
                shown += c;
            } else {
                wchar_t code[8];
                swprintf(code, ARRAYSIZE(code), L"\\x%02X", static_cast<unsigned>(c));
                shown += code;
            }
        }
        std::printf("FAIL: %s\n", text::ToUtf8(shown).c_str());
        ++m_failures;
    }
    int failures() const noexcept { return m_failures; }

private:
    int m_failures = 0;
};

std::vector<std::wstring> FileLines(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(text::FromUtf8(std::string_view(bytes).substr(start, end - start)));
        start = end + 2;
    }
    return lines;
}

std::wstring FirstDifference(const std::vector<std::wstring>& lines, const std::vector<std::wstring>& expected) {
    size_t line = 0;
    while (line < lines.size() && line < expected.size() && lines[line] == expected[line]) ++line;
    auto at = [line](const std::vector<std::wstring>& text) { return line < text.size() ? text[line] : L"<no line>"; };
    return std::to_wstring(lines.size()) + L" lines, not " + std::to_wstring(expected.size()) + L"; line " +
           std::to_wstring(line + 1) + L" is [" + at(lines) + L"], not [" + at(expected) + L"]";
}

class Scenario {
public:
    Scenario(Ending ending, bool mixed, std::wstring directory)
        : m_ending(ending), m_mixed(mixed), m_directory(std::move(directory)) {}

    int Run();

private:
    Ending EndingOf(int thread) const {
        static const Ending turns[] = {Ending::Clean, Ending::KeepObjects, Ending::NoUninit};
        return m_mixed ? turns[thread % 3] : m_ending;
    }
    // The thread's trace lines, its file then removed: a later thread may get the same ID.
    std::vector<std::wstring> TakeTraceLines(DWORD thread) {
        std::vector<std::wstring> lines = FileLines(TraceFileOf(m_directory, thread));
        DeleteFileW(TraceFileOf(m_directory, thread).c_str());
        return lines;
    }
    std::vector<std::wstring> Creations(IDispatch* host, long from) {
        std::vector<std::wstring> entries;
        for (long index = from + 1, count = ToLong(CallByName(host, L"CreationCount").get()); index <= count; ++index)
            entries.push_back(ToBstr(CallByName(host, L"Creation", {Variant(index).get()}).get()).str());
        return entries;
    }
    static long ServerState(const wchar_t* dll);

    void RunAlone();
    void RunTogether(IDispatch* host);
    void CheckEnd();

    Ending m_ending;
    bool m_mixed;
    std::wstring m_directory;
    Checks m_checks;
    RunSeen m_alone[kThreads];
    std::vector<std::wstring> m_aloneTrace[kThreads];
    JobReport m_together[kThreads];
};

void Scenario::RunAlone() {
    for (int index = 0; index < kThreads; ++index) {
        JobReport report;
        std::wstring name = L"repository " + std::to_wstring(index + 1) + L" alone: ";
        JobThread thread([&] { RunJobThread(kRepositories[index], Ending::Clean, m_directory, report, nullptr, nullptr, nullptr); });
        if (!thread.Join()) StopForHungThread(L"the thread of repository " + std::to_wstring(index + 1) + L" alone");
        m_checks.Expect(report.failure.empty(), name + report.failure);
        m_alone[index] = report.seen;
        m_aloneTrace[index] = TakeTraceLines(report.thread);
        m_checks.Expect(!m_aloneTrace[index].empty(), name + L"no trace lines");

        // What the repository itself says it should come to.
        const RepositoryPlan& plan = kRepositories[index];
        std::vector<std::wstring> expectedLeft;
        for (long position = 1; position <= plan.count; ++position) {
            bool dangles = false;
            for (long gone : plan.dangling) dangles = dangles || gone == position;
            if (!dangles) expectedLeft.push_back(L"OBJ-" + std::to_wstring(position));
        }
        const RunSeen& seen = m_alone[index];
        m_checks.Expect(seen.scanResult == rcSuccess && seen.records.size() == plan.dangling.size() &&
                            seen.itemsLeft == expectedLeft && seen.saves == static_cast<long>(plan.dangling.size()) &&
                            seen.rescanResult == rcSuccess && seen.rescanFound == 0,
                        name + Describe(seen));
        for (size_t record = 0; record < seen.records.size() && record < plan.dangling.size(); ++record) {
            const RecordSeen& entry = seen.records[record];
            m_checks.Expect(entry.position == plan.dangling[record] && entry.targetItems == plan.count &&
                                entry.targetIsSaved && entry.fixResult == rcSuccess,
                            name + Describe(entry));
        }
    }
}

void Scenario::RunTogether(IDispatch* host) {
    const long before = ToLong(CallByName(host, L"CreationCount").get());
    Barrier created(kThreads);
    auto overlap = std::make_shared<Barrier>(kThreads);
    std::vector<std::unique_ptr<JobThread>> threads;
    std::vector<HANDLE> done;
    for (int index = 0; index < kThreads; ++index) {
        HANDLE reported = m_ending == Ending::ProcessExit ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
        done.push_back(reported);
        Ending ending = EndingOf(index);
        threads.push_back(std::make_unique<JobThread>([this, index, ending, &created, overlap, reported] {
            RunJobThread(kRepositories[index], ending, m_directory, m_together[index], &created, overlap, reported);
        }));
    }
    if (m_ending == Ending::ProcessExit) {
        // The threads stay in their jobs; the process will end around them. Neither the
        // threads nor the events they set are let go of.
        if (WaitForMultipleObjects(kThreads, done.data(), TRUE, 60 * 1000) != WAIT_OBJECT_0)
            StopForHungThread(L"a thread's job");
        for (auto& thread : threads) thread->Leave();
    } else {
        for (int index = 0; index < kThreads; ++index) {
            if (!threads[index]->Join()) StopForHungThread(L"thread " + std::to_wstring(index + 1));
        }
    }
    // The barriers have done their work: every thread has passed them.

    std::vector<std::wstring> creations = Creations(host, before);
    for (int index = 0; index < kThreads; ++index) {
        const JobReport& report = m_together[index];
        std::wstring name = L"thread " + std::to_wstring(index + 1) + L": ";
        m_checks.Expect(report.failure.empty(), name + report.failure);
        m_checks.Expect(report.apartment == L"STA", name + L"apartment " + report.apartment);
        m_checks.Expect(report.overlapped, name + L"its scan did not run while all the others ran");
        m_checks.Expect(report.seen == m_alone[index],
                        name + L"saw\n    " + Describe(report.seen) + L"\n  but alone it saw\n    " + Describe(m_alone[index]));
        std::vector<std::wstring> trace = TakeTraceLines(report.thread);
        m_checks.Expect(trace == m_aloneTrace[index], name + L"its trace lines differ from its lone run's: " +
                                                          FirstDifference(trace, m_aloneTrace[index]));

        // The services of its own, made on it, in its apartment.
        const std::wstring suffix = L" " + std::to_wstring(report.thread) + L" STA";
        int logging = 0, messaging = 0, registry = 0, elsewhere = 0;
        for (const std::wstring& entry : creations) {
            if (entry == L"LoggingService" + suffix) ++logging;
            if (entry == L"MessagingService" + suffix) ++messaging;
            if (entry == L"RegistryAccess" + suffix) ++registry;
            const std::wstring thread = L" " + std::to_wstring(report.thread) + L" ";
            if (entry.find(thread) != std::wstring::npos && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
                ++elsewhere;
        }
        m_checks.Expect(logging == 1 && messaging == 1 && registry == 1 && elsewhere == 0,
                        name + L"made " + std::to_wstring(logging) + L" logging, " + std::to_wstring(messaging) +
                            L" messaging and " + std::to_wstring(registry) + L" registry objects in its STA, and " +
                            std::to_wstring(elsewhere) + L" objects outside it");
    }
    // Every object made in this phase was made by one of the eight.
    for (const std::wstring& entry : creations) {
        bool ours = false;
        for (const JobReport& report : m_together)
            ours = ours || entry.find(L" " + std::to_wstring(report.thread) + L" ") != std::wstring::npos;
        m_checks.Expect(ours, L"an object made outside the eight threads: " + entry);
    }
}

// S_OK when the server says it may be unloaded, S_FALSE when it holds live objects, and
// kNotLoaded when it is not loaded at all.
long Scenario::ServerState(const wchar_t* dll) {
    HMODULE module = GetModuleHandleW(dll);
    if (!module) return kNotLoaded;
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    return canUnload ? canUnload() : E_FAIL;
}

void Scenario::CheckEnd() {
    // The plug-in stays loaded once a thread has used it; the stand-in server may go once
    // no apartment uses it.
    const long plugin = ServerState(L"PLOV204618.dll");
    const long standIns = ServerState(L"VetroStandIns.dll");
    if (m_mixed || m_ending == Ending::ProcessExit) return;
    if (m_ending == Ending::KeepObjects) {
        m_checks.Expect(plugin == S_FALSE, L"the kept objects of the plug-in are not alive: " + std::to_wstring(plugin));
        return;
    }
    m_checks.Expect(plugin == S_OK, L"objects of the plug-in are left: " + std::to_wstring(plugin));
    if (m_ending == Ending::Clean)
        m_checks.Expect(standIns == S_OK || standIns == kNotLoaded, L"objects of the stand-in server are left: " + std::to_wstring(standIns));
}

int Scenario::Run() {
    // The main thread's own apartment is the process's first; the threads' are plain STAs.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    SetEnvironmentVariableW(kTraceFileVariable, (m_directory + L"\\trace-<thread>.txt").c_str());
    CreateDirectoryW(m_directory.c_str(), nullptr);

    ComPtr<IDispatch> host;
    ComPtr<ITestCollection> mainCollection;
    try {
        host = CreateOutsideObject<IDispatch>(L"VetroStandIn.TestHost");
        RunAlone();
        RunTogether(host.Get());
        if (m_ending == Ending::ProcessExit) mainCollection = CreateOutsideObject<ITestCollection>(kCollectionProgId);
    } catch (const Failure& failure) {
        m_checks.Expect(false, L"the scenario stopped: " + failure.description());
    }
    if (m_ending != Ending::ProcessExit) {
        host.Reset();
        CheckEnd();
    }
    std::printf("%d threads, %s\n", kThreads, m_checks.failures() == 0 ? "checks passed" : "checks FAILED");
    std::fflush(stdout);
    if (m_ending == Ending::ProcessExit) {
        // The process ends with the main apartment and the eight others alive, each holding
        // its objects and its services.
        host.Detach();
        mainCollection.Detach();
        return m_checks.failures() == 0 ? 0 : 1;
    }
    CoUninitialize();
    return m_checks.failures() == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    struct Mode {
        const wchar_t* name;
        Ending ending;
        bool mixed;
    } modes[] = {
        {L"clean", Ending::Clean, false},          {L"keep-objects", Ending::KeepObjects, false},
        {L"no-uninit", Ending::NoUninit, false},   {L"mixed", Ending::Clean, true},
        {L"process-exit", Ending::ProcessExit, false},
    };
    if (argc == 3) {
        for (const Mode& mode : modes) {
            if (std::wcscmp(argv[1], mode.name) == 0) return Scenario(mode.ending, mode.mixed, argv[2]).Run();
        }
    }
    std::fprintf(stderr, "usage: thread_scenario clean|keep-objects|no-uninit|mixed|process-exit <work directory>\n");
    return 2;
}
