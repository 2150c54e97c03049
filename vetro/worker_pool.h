// The parent's side of the worker processes (worker_protocol.h): a job object that ends
// every worker when the run ends, however it ends (kill-on-close: also when the parent is
// killed), and the workers themselves, each given only its own handles.
#pragma once

#include "file_io.h"
#include "file_outcome.h"
#include "worker_protocol.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace plov::vetro {

// The workers' job and the event that stops them; one per run of many files.
class WorkerJob {
public:
    // Raises a Failure when the job or the event cannot be made.
    WorkerJob();

    HANDLE job() const noexcept { return m_job.get(); }
    HANDLE stopEvent() const noexcept { return m_stop.get(); }
    // Passes an interrupt on to every worker.
    void Stop() const noexcept { SetEvent(m_stop.get()); }

private:
    store::FileHandle m_job;
    store::FileHandle m_stop;
};

class WorkerProcess {
public:
    // The exit status of a worker the run ended: its file could not be handed to it, or
    // its answer could not be read.
    static constexpr DWORD kEndedByTheRun = 3;

    // Starts a worker of this program in the job. Raises a Failure that says why it could
    // not be started.
    explicit WorkerProcess(const WorkerJob& job);
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    // Ends the requests: the worker ends once its current file is done.
    ~WorkerProcess();

    // Runs one file: the capture files out and err (the parent's handles) are given to the
    // worker for the file's report and messages, and junit (when valid) for its JUnit test
    // cases; loaded is told the item count. The outcome, or none when the worker ended
    // before it (exitStatus then tells how).
    std::optional<FileOutcome> Run(WorkerRequest request, HANDLE out, HANDLE err, HANDLE junit,
                                   const std::function<void(size_t)>& loaded);
    // The worker's exit status, once it has ended (waits for it).
    DWORD exitStatus();

private:
    store::FileHandle m_process;
    store::FileHandle m_requests;  // the write end of the worker's standard input
    store::FileHandle m_answers;   // the read end of its standard output
    std::string m_pending;
};

// How much memory the files run at once may be reckoned to take in all: three quarters of
// the machine's physical memory that is free when the run starts (GlobalMemoryStatusEx),
// or what a test sets (memory-budget, MiB).
uint64_t MachineMemoryBudget() noexcept;

}  // namespace plov::vetro
