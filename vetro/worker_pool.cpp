/*
 * Starts worker processes and runs files in them, one file at a time per worker, over a pair of
 * pipes. A WorkerJob has to exist first, since each WorkerProcess is placed in its job and
 * inherits its stop event. Run can be called again on the same worker as long as it brings an
 * outcome; once it brings none, exitStatus tells how the process ended. A failed start raises a
 * Failure, whereas a worker lost during a file comes back as an empty result.
 */
#include "worker_pool.h"

#include "failure.h"
#include "test_points.h"

#include <vector>

namespace plov::vetro {

namespace {

[[noreturn]] void CannotStart(DWORD error) {
    store::RaiseFileFailure(error, L"Cannot start a worker process");
}

std::wstring ThisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) CannotStart(GetLastError());
        // A path that does not fit is cut and the buffer's full size returned, so only a smaller
        // length proves it whole. The buffer grows from 260 to 520, 1040 and so on until it fits.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Inheritable handles made for one child, and a thread attribute list naming exactly
// those: a worker started beside another never inherits the other's pipes.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        // This call is meant to fail: with no list to fill, it only reports in size how many bytes
        // one attribute needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!InitializeProcThreadAttributeList(m_list, 1, 0, &size)) CannotStart(GetLastError());
        m_initialized = true;
        if (!UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                       m_handles.size() * sizeof(HANDLE), nullptr, nullptr))
            CannotStart(GetLastError());
    }
    ~InheritedHandles() {
        if (m_initialized) DeleteProcThreadAttributeList(m_list);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const noexcept { return m_list; }

private:
    // The attribute list keeps a pointer to this array, not a copy, so the array must stay
    // unchanged until the list is deleted.
    std::vector<HANDLE> m_handles;
    std::vector<unsigned char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
    bool m_initialized = false;
};

// Both ends come out inheritable; the caller must then withdraw that from the end it keeps.
void MakePipe(store::FileHandle& read, store::FileHandle& write) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) CannotStart(GetLastError());
    read = store::FileHandle(readEnd);
    write = store::FileHandle(writeEnd);
}

// A child that held the write end of its own input would never see that input end, so the parent's
// ends are made uninheritable.
void KeepToThisProcess(const store::FileHandle& handle) {
    if (!SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, 0)) CannotStart(GetLastError());
}

// Counts attempts across the whole process, refused ones included, and only while a test sets a
// limit.
volatile LONG g_workersStarted = 0;

}  // namespace

WorkerJob::WorkerJob() {
    m_job = store::FileHandle(CreateJobObjectW(nullptr, nullptr));
    if (!m_job.valid()) store::RaiseFileFailure(GetLastError(), L"Cannot make the job object of the worker processes");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(m_job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        store::RaiseFileFailure(GetLastError(), L"Cannot make the job object of the worker processes");
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    // Manual-reset and initially unset: one Stop reaches all workers and the event stays set for
    // those that look later. It is inheritable because a worker gets it by its handle value.
    m_stop = store::FileHandle(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    if (!m_stop.valid()) store::RaiseFileFailure(GetLastError(), L"Cannot make the stop event of the worker processes");
}

WorkerProcess::WorkerProcess(const WorkerJob& job) {
    // A test may let only so many workers start, the later ones failing as when the
    // system has no room for another process.
    const unsigned long allowed = TestSetting("workers-allowed", 0);
    // Zero means no limit. With 2 allowed, the third attempt counts 3 and fails.
    if (allowed != 0 && static_cast<unsigned long>(InterlockedIncrement(&g_workersStarted)) > allowed)
        CannotStart(ERROR_NO_SYSTEM_RESOURCES);

    // The parent's copies of the child's ends last only as long as this constructor. If a copy of
    // childOutput stayed open here, Run's read would not end when the worker dies.
    store::FileHandle childInput, childOutput;
    MakePipe(childInput, m_requests);
    MakePipe(m_answers, childOutput);
    KeepToThisProcess(m_requests);
    KeepToThisProcess(m_answers);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    // The worker's own standard error is discarded; a file's messages travel through the err
    // handle of its request instead.
    store::FileHandle nowhere(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                          OPEN_EXISTING, 0, nullptr));
    if (!nowhere.valid()) CannotStart(GetLastError());
    const InheritedHandles inherited({childInput.get(), childOutput.get(), nowhere.get(), job.stopEvent()});

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput.get();
    startup.StartupInfo.hStdOutput = childOutput.get();
    startup.StartupInfo.hStdError = nowhere.get();
    startup.lpAttributeList = inherited.list();
    const std::wstring program = ThisProgram();
    // An inherited handle has the same value in the child, so the event can be passed as a decimal
    // number, which RunWorker parses back. The quotes keep a program path with spaces in one
    // piece.
    std::wstring commandLine = L"\"" + program + L"\" " + kWorkerOption + L" " +
                               std::to_wstring(reinterpret_cast<uintptr_t>(job.stopEvent()));
    PROCESS_INFORMATION process = {};
    // Suspended until it is in the job: it never runs a step outside it.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &process))
        CannotStart(GetLastError());
    m_process = store::FileHandle(process.hProcess);
    const store::FileHandle thread(process.hThread);
    // A process left out of the job would stay suspended with nothing to end it, so it is
    // terminated here. The error is saved first because TerminateProcess may overwrite it.
    if (!AssignProcessToJobObject(job.job(), process.hProcess)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.hProcess, 1);
        CannotStart(error);
    }
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.hProcess, 1);
        CannotStart(error);
    }
}

WorkerProcess::~WorkerProcess() {
    // The end of its requests: it ends after the file it is running, if any.
    m_requests.Close();
}

std::optional<FileOutcome> WorkerProcess::Run(WorkerRequest request, HANDLE out, HANDLE err, HANDLE junit,
                                              const std::function<void(size_t)>& loaded) {
    // A worker that cannot be given its file, or says what it should not, is ended, as one
    // that died: its exit status is then to be had, never waited for while it waits.
    auto end = [this] {
        TerminateProcess(m_process.get(), kEndedByTheRun);
        return std::nullopt;
    };
    // The duplicates exist in the worker's handle table, so their values mean nothing here and the
    // worker closes them after the file. Without junit the value stays null and travels as 0,
    // which tells the worker to collect no test cases.
    HANDLE outThere = nullptr, errThere = nullptr, junitThere = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), out, m_process.get(), &outThere, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(GetCurrentProcess(), err, m_process.get(), &errThere, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        (junit && !DuplicateHandle(GetCurrentProcess(), junit, m_process.get(), &junitThere, 0, FALSE, DUPLICATE_SAME_ACCESS)))
        return end();
    request.out = reinterpret_cast<uintptr_t>(outThere);
    request.err = reinterpret_cast<uintptr_t>(errThere);
    request.junit = reinterpret_cast<uintptr_t>(junitThere);
    if (!WriteLineTo(m_requests.get(), RequestWire(request))) return end();
    std::string answer;
    // Loaded lines are passed on until the outcome arrives, which leaves the worker waiting for
    // its next request. Bytes read past a line stay in m_pending for the next read.
    while (ReadLineFrom(m_answers.get(), m_pending, answer)) {
        WorkerMessage message;
        try {
            message = MessageFromWire(answer);
        } catch (const Failure&) {
            return end();
        }
        if (message.kind == WorkerMessage::Kind::Outcome) return std::move(message.outcome);
        if (loaded) loaded(message.items);
    }
    // The pipe ended before an outcome. The worker is not terminated here, so its exit status
    // remains its own.
    return std::nullopt;
}

// Waits without limit, so call it only after Run has returned no outcome: an idle worker keeps
// waiting for requests while m_requests is open.
DWORD WorkerProcess::exitStatus() {
    WaitForSingleObject(m_process.get(), INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(m_process.get(), &status)) return static_cast<DWORD>(-1);
    return status;
}

uint64_t MachineMemoryBudget() noexcept {
    const unsigned long tested = TestSetting("memory-budget", 0);
    // Widened before the shift, since an unsigned long has 32 bits on Windows and 4096 MiB would
    // shift to 0.
    if (tested != 0) return uint64_t{tested} << 20;
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return uint64_t{2000} << 20;
    // Dividing first keeps the product from overflowing: 8 GiB free gives 6 GiB.
    return status.ullAvailPhys / 4 * 3;
}

}  // namespace plov::vetro
