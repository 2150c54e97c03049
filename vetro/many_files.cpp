#include "many_files.h"

#include "failure.h"
#include "file_identity.h"
#include "file_io.h"
#include "file_list.h"
#include "interrupt.h"
#include "json.h"
#include "junit_report.h"
#include "output_file.h"
#include "output_names.h"
#include "progress_bar.h"
#include "report.h"
#include "run_summary.h"
#include "thread.h"
#include "vetro_commands.h"
#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace plov::vetro {

namespace {

std::string JsonText(const std::wstring& text) {
    return TerminalSafeJson(json::Write(json::Value::String(text::ToUtf8(text)), json::Layout::OneLine));
}

// One file of the run, from its start to its report on the program's output.
struct Slot {
    enum class State { Waiting, Running, Done, NotRun };

    ListedFile file;
    uint64_t bytes = 0;
    uint64_t reckoned = 0;
    bool itemsCounted = false;  // its items are in the progress's count
    State state = State::Waiting;
    FileOutcome outcome;
    std::wstring timestamp;
    store::FileHandle out, err;
    store::FileHandle cases;  // its JUnit test cases, with --junit
};

class ManyFiles {
public:
    ManyFiles(const Options& options, const Output& out, const Output& errors, std::vector<ListedFile> files)
        : m_options(options), m_out(out), m_errors(errors) {
        m_slots.reserve(files.size());
        for (ListedFile& file : files) {
            m_slots.emplace_back();
            Slot& slot = m_slots.back();
            slot.file = std::move(file);
            WIN32_FILE_ATTRIBUTE_DATA data;
            uint64_t size = 0;
            if (GetFileAttributesExW(slot.file.path.c_str(), GetFileExInfoStandard, &data))
                size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            slot.bytes = size;
            slot.reckoned = ReckonedMemory(size);
            m_allBytes += size;
        }
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        m_jobs = std::min<size_t>(options.jobs ? *options.jobs : processors, m_slots.size());
        m_jobs = std::max<size_t>(m_jobs, 1);
        m_memoryBudget = MachineMemoryBudget();
        if (m_errors.terminal() && !m_options.quiet) {
            m_progress.emplace([this](std::wstring_view text) { WriteProgress(text); },
                               [] { return static_cast<uint64_t>(GetTickCount64()); }, [this] { return m_errors.columns(); });
            m_progress->Start([this](size_t columns) { return ProgressLine(columns); });
        }
    }

    int Run() {
        const auto start = std::chrono::steady_clock::now();
        m_timestamp = TimestampNow();
        // Staged from the start: a report that cannot be placed stops the run before anything is done.
        if (m_options.junitFile) m_junit.emplace(*m_options.junitFile, CommandName(m_options.command), m_options.collection);
        if (m_options.json) {
            WriteOut("{\n  \"command\": " + JsonText(CommandName(m_options.command)) +
                     ",\n  \"collection\": " + JsonText(m_options.collection) + ",\n  \"files\": [");
        }
        if (m_slots.size() == 1) {
            RunHere(m_slots.front());
            Show(m_slots.front());
        } else if (!m_slots.empty()) {
            RunInWorkers();
        }
        ClearProgress();
        const std::vector<FileRun> files = FileRuns();
        // The JUnit report first: its failure is part of the status the summary gives.
        if (m_junit && !m_reportFailed) {
            try {
                m_junit->Finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            } catch (const Failure& failure) {
                ReportFailed(failure);
            }
        }
        int status = ExitStatusOf(files, InterruptRequested(), m_outputFailure.has_value() || m_reportFailed);
        const RunKind kind{m_options.command, m_options.dryRun};
        if (m_options.json) {
            WriteOut(m_slots.empty() ? "]" : "\n  ]");
            WriteOut(",\n  \"summary\": " + SummaryJson(files, status) + "\n}\n");
        } else {
            std::wstring summary = SummaryText(files, kind, m_jobs);
            // With -q nothing comes before it to stand apart from.
            if (m_options.quiet && !summary.empty() && summary.front() == L'\n') summary.erase(0, 1);
            WriteOut(text::ToUtf8(summary));
        }
        if (m_outputFailure) {
            m_errors.TryLine(L"vetro: " + *m_outputFailure);
            if (status != kExitInterrupted) status = kExitFailure;
        }
        return status;
    }

private:
    std::vector<FileRun> FileRuns() const {
        std::vector<FileRun> files;
        files.reserve(m_slots.size());
        for (const Slot& slot : m_slots) files.push_back({slot.file.name, slot.state != Slot::State::NotRun, slot.outcome});
        return files;
    }

    // What a file's run is asked to do.
    WorkerRequest RequestFor(const Slot& slot) const {
        WorkerRequest request;
        request.command = m_options.command;
        request.collection = m_options.collection;
        request.json = m_options.json;
        request.dryRun = m_options.dryRun;
        request.undoRun = m_options.undoRun;
        request.path = slot.file.path;
        request.traceFile = m_options.traceFile;
        request.traceFileAttached = m_options.traceFileAttached;
        if (m_options.traceFile && m_slots.size() > 1)
            request.traceFile = TraceFileOf(*m_options.traceFile, static_cast<size_t>(&slot - m_slots.data()) + 1, slot.file.path);
        return request;
    }

    // The file's capture files; false, the file failed, when they cannot be made.
    bool Capture(Slot& slot) {
        slot.timestamp = TimestampNow();
        try {
            slot.out = TemporaryFile(L"out");
            slot.err = TemporaryFile(L"err");
            if (m_junit) slot.cases = TemporaryFile(L"cases");
            return true;
        } catch (const Failure& failure) {
            slot.outcome.status = kExitFailure;
            slot.outcome.failure = failure.description();
            return false;
        }
    }

    // A file the list refused: its failure, without a run.
    static bool Refused(Slot& slot) {
        if (slot.file.refused.empty()) return false;
        slot.timestamp = TimestampNow();
        slot.outcome.status = kExitFailure;
        slot.outcome.failure = slot.file.refused;
        return true;
    }

    // The one file of the run, in this process, as a run of it alone.
    void RunHere(Slot& slot) {
        slot.state = Slot::State::Running;
        if (Refused(slot)) {
            slot.state = Slot::State::Done;
            return;
        }
        if (Capture(slot)) {
            const Output out(slot.out.get(), L"standard output");
            const Output errors(slot.err.get(), L"standard error");
            std::optional<JunitCases> cases;
            if (slot.cases.valid()) cases.emplace(slot.cases.get());
            RunContext context;
            context.junit = cases ? &*cases : nullptr;
            slot.outcome = RunFile(RequestFor(slot).AsOptions(), out, errors, context);
        }
        slot.state = Slot::State::Done;
    }

    // The files in up to m_jobs workers, each fed the next file as it ends one; the reports
    // shown here, in order, as each and every one before it is done.
    void RunInWorkers() {
        std::optional<WorkerJob> job;
        try {
            job.emplace();
        } catch (const Failure& failure) {
            for (Slot& slot : m_slots) {
                slot.outcome.status = kExitFailure;
                slot.outcome.failure = failure.description();
                slot.state = Slot::State::Done;
            }
            for (Slot& slot : m_slots) Show(slot);
            return;
        }
        // Fewer drivers than asked for where the system gives no more threads; none is every
        // file's failure.
        std::vector<std::unique_ptr<Thread>> drivers;
        drivers.reserve(m_jobs);
        std::wstring noDriver;
        for (size_t n = 0; n < m_jobs; ++n) {
            try {
                drivers.push_back(std::make_unique<Thread>(L"to drive a worker", [this, &job] { DriveWorker(*job); }));
            } catch (const Failure& failure) {
                noDriver = failure.description();
                break;
            }
        }
        bool stopped = false;
        size_t shown = 0;
        while (shown < m_slots.size()) {
            if (InterruptRequested() && !stopped) {
                // A Ctrl-C that reached this process alone reaches the workers too.
                job->Stop();
                stopped = true;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_changed.notify_all();
            }
            while (shown < m_slots.size() && Finished(m_slots[shown])) Show(m_slots[shown++]);
            if (shown == m_slots.size()) break;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait_for(lock, std::chrono::milliseconds(ProgressBar::kRedrawIntervalMs),
                                   [&] { return m_finishedSinceWait; });
                m_finishedSinceWait = false;
            }
            DrawProgress();
            if (std::all_of(drivers.begin(), drivers.end(), [](const auto& driver) { return driver->Ended(); }))
                FailUntaken(drivers, noDriver);
        }
    }

    // When every driver has ended with files left (the system ended them before they ran,
    // or none could be started), those files fail with the reason.
    void FailUntaken(std::vector<std::unique_ptr<Thread>>& drivers, std::wstring reason) {
        for (const auto& driver : drivers) {
            try {
                driver->Join();
            } catch (const Failure& failure) {
                reason = failure.description();
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Slot& slot : m_slots) {
            if (slot.state == Slot::State::Done || slot.state == Slot::State::NotRun) continue;
            slot.outcome = FileOutcome();
            slot.outcome.status = kExitFailure;
            slot.outcome.failure = reason.empty() ? L"no worker was left to run it" : reason;
            slot.state = Slot::State::Done;
        }
        m_next = m_slots.size();
    }

    bool Finished(const Slot& slot) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return slot.state == Slot::State::Done || slot.state == Slot::State::NotRun;
    }

    // The next file whose turn it is, once the memory budget has room for it beside the
    // files running; none when every file has been taken, or the run is interrupted (the
    // files not taken are then not run).
    Slot* TakeNext() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (InterruptRequested()) {
                for (; m_next < m_slots.size(); ++m_next) m_slots[m_next].state = Slot::State::NotRun;
                m_finishedSinceWait = true;
                m_changed.notify_all();
                return nullptr;
            }
            if (m_next == m_slots.size()) return nullptr;
            Slot& slot = m_slots[m_next];
            if (m_running == 0 || m_inFlight + slot.reckoned <= m_memoryBudget) {
                ++m_next;
                ++m_running;
                m_inFlight += slot.reckoned;
                slot.state = Slot::State::Running;
                return &slot;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(ProgressBar::kRedrawIntervalMs));
        }
    }

    void NotBegun(Slot& slot) {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.state = Slot::State::NotRun;
        --m_running;
        m_inFlight -= slot.reckoned;
        m_finishedSinceWait = true;
        m_changed.notify_all();
    }

    void Finish(Slot& slot, FileOutcome outcome) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_itemsDone += outcome.items;
        // A file that ended before it was read has no items to count: it is counted now.
        if (!slot.itemsCounted) {
            slot.itemsCounted = true;
            ++m_filesCounted;
            m_itemsTotal += outcome.items;
        }
        m_bytesDone += slot.bytes;
        slot.outcome = std::move(outcome);
        slot.state = Slot::State::Done;
        ++m_filesDone;
        --m_running;
        m_inFlight -= slot.reckoned;
        m_finishedSinceWait = true;
        m_changed.notify_all();
    }

    // One worker's share of the run: a worker process started when a file needs it, fed
    // the files one after another; one that dies is that file's failure, and the next
    // file gets a new worker.
    void DriveWorker(const WorkerJob& job) {
        std::unique_ptr<WorkerProcess> worker;
        while (Slot* slot = TakeNext()) {
            FileOutcome outcome;
            outcome.status = kExitFailure;
            if (Refused(*slot)) {
                outcome = slot->outcome;
            } else if (!Capture(*slot)) {
                outcome = slot->outcome;
            } else {
                try {
                    if (!worker) worker = std::make_unique<WorkerProcess>(job);
                    std::optional<FileOutcome> answer =
                        worker->Run(RequestFor(*slot), slot->out.get(), slot->err.get(),
                                    slot->cases.valid() ? slot->cases.get() : nullptr,
                                    [this, slot](size_t items) { Counted(*slot, items); });
                    if (answer) {
                        outcome = std::move(*answer);
                    } else if (worker->exitStatus() == kExitClean) {
                        // A worker leaves cleanly between files only on a Ctrl-C, which may
                        // reach it before this process: the file was never begun, and the run
                        // stops here too.
                        RequestInterrupt();
                        worker.reset();
                        NotBegun(*slot);
                        continue;
                    } else {
                        outcome.failure =
                            L"the run ended before its report (exit status " + std::to_wstring(worker->exitStatus()) + L")";
                        worker.reset();
                    }
                } catch (const Failure& failure) {
                    outcome.failure = failure.description();
                } catch (const std::bad_alloc&) {
                    outcome.failure = L"out of memory";
                }
            }
            Finish(*slot, std::move(outcome));
        }
    }

    // The file's report and messages, whole, on the program's own output.
    void Show(Slot& slot) {
        ClearProgress();
        const FileRun run{slot.file.name, slot.state != Slot::State::NotRun, slot.outcome};
        if (m_options.json) {
            const RunKind kind{m_options.command, m_options.dryRun};
            const std::optional<size_t> problems = ProblemsOf(run, kind);
            const bool failed = run.started && slot.outcome.status == kExitFailure;
            std::string entry = std::string(&slot == m_slots.data() ? "\n    {" : ",\n    {") +
                                "\"file\": " + JsonText(slot.file.name) + ", \"status\": " + JsonText(StatusWord(run)) +
                                ", \"exitStatus\": " + (run.started ? std::to_string(slot.outcome.status) : std::string("null")) +
                                ", \"items\": " + (slot.outcome.loaded ? std::to_string(slot.outcome.items) : std::string("null")) +
                                ", \"problems\": " + (problems ? std::to_string(*problems) : std::string("null")) +
                                ", \"error\": " + (failed && !slot.outcome.failure.empty() ? JsonText(slot.outcome.failure) : std::string("null")) +
                                ",\n     \"report\": ";
            const bool whole = slot.state == Slot::State::Done && slot.outcome.reported;
            WriteOut(entry);
            if (whole) {
                std::string last;
                bool begun = false;
                const std::optional<std::wstring> unread = ReadBack(slot.out, [&](std::string_view piece) {
                    // The report's own last line end is left out: the entry goes on after it.
                    WriteOut(last);
                    last.assign(piece);
                    begun = true;
                });
                while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
                WriteOut(begun ? last : std::string("null"));
                // A report cut inside leaves a document no reader takes.
                if (unread && begun && !m_outputFailure) m_outputFailure = *unread;
                ReportUnread(slot, unread);
            } else {
                WriteOut("null");
            }
            WriteOut("}");
        } else if (slot.out.valid() && !m_options.quiet) {
            ReportUnread(slot, ReadBack(slot.out, [&](std::string_view piece) { WriteOut(piece); }));
        }
        if (slot.err.valid()) {
            ReportUnread(slot, ReadBack(slot.err, [&](std::string_view piece) {
                try {
                    m_errors.WriteUtf8(piece);
                } catch (const Failure&) {
                    // Standard error that cannot be written is given up; the run goes on.
                }
            }));
        }
        slot.out.Close();
        slot.err.Close();
        AddToReport(slot, FileRun{slot.file.name, run.started, slot.outcome});
        slot.cases.Close();
    }

    // The file's suite in the JUnit report, as its turn comes.
    void AddToReport(Slot& slot, const FileRun& run) {
        if (!m_junit || m_reportFailed) return;
        JunitSuite suite;
        suite.name = slot.file.name;
        suite.started = run.started;
        suite.outcome = slot.outcome;
        suite.status = StatusText(run, RunKind{m_options.command, m_options.dryRun});
        if (slot.outcome.status == kExitFailure) suite.error = slot.outcome.failure;
        if (suite.error.empty() && slot.outcome.status == kExitInterrupted) suite.error = L"interrupted";
        suite.timestamp = slot.timestamp.empty() ? m_timestamp : slot.timestamp;
        suite.cases = &slot.cases;
        try {
            m_junit->Add(suite);
        } catch (const Failure& failure) {
            ReportFailed(failure);
        }
    }

    void ReportFailed(const Failure& failure) {
        m_errors.TryLine(L"vetro: " + failure.description());
        m_reportFailed = true;
    }

    // A capture file read back into the program's output; the reason when it cannot be.
    template <typename Sink>
    static std::optional<std::wstring> ReadBack(const store::FileHandle& file, Sink sink) {
        try {
            ReadFromStart(file, sink);
            return std::nullopt;
        } catch (const Failure& failure) {
            return failure.description();
        }
    }

    // A report that cannot be read back is that file's failure (out of handles, most
    // likely): the other files' reports go on.
    void ReportUnread(Slot& slot, const std::optional<std::wstring>& reason) {
        if (!reason) return;
        slot.outcome.status = kExitFailure;
        slot.outcome.failure = L"its report cannot be read back: " + *reason;
        m_errors.TryLine(L"vetro: " + slot.file.name + L": " + slot.outcome.failure);
    }

    // Standard output: once a write has failed, the rest is not written; the files' runs
    // go on to their ends and the run's status says it.
    void WriteOut(std::string_view text) {
        if (m_outputFailure || text.empty()) return;
        try {
            m_out.WriteUtf8(text);
        } catch (const Failure& failure) {
            m_outputFailure = failure.description();
        }
    }

    // A file read: its items join the count.
    void Counted(Slot& slot, size_t items) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (slot.itemsCounted) return;
        slot.itemsCounted = true;
        ++m_filesCounted;
        m_itemsTotal += items;
    }

    // "files 3/16 [####------]  30%  300000/1000000+ items": the files done of all, the
    // share of the files' bytes in the files done (the items of a file not yet read are not
    // known), and the items of the files done of the items counted so far, with a "+" until
    // every file is counted.
    std::wstring ProgressLine(size_t columns) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::wstring prefix = L"files " + std::to_wstring(m_filesDone) + L"/" + std::to_wstring(m_slots.size()) + L" ";
        if (columns != 0 && columns <= prefix.size() + 1) return std::wstring();
        const bool complete = m_filesDone == m_slots.size();
        const std::wstring count = std::to_wstring(m_itemsDone) + L"/" + std::to_wstring(m_itemsTotal) +
                                   (m_filesCounted < m_slots.size() ? L"+" : L"");
        // A file's weight is its size and one more: empty and missing files count too.
        return prefix + ProgressBar::RenderShare(m_bytesDone + m_filesDone, m_allBytes + m_slots.size(), complete, count,
                                                 L" items", columns == 0 ? 0 : columns - prefix.size());
    }

    void DrawProgress() {
        if (m_progress) m_progress->Changed();
    }

    void ClearProgress() {
        if (m_progress) m_progress->Clear();
    }

    // A progress that cannot be written is given up; the run goes on.
    void WriteProgress(std::wstring_view text) {
        if (m_progressFailed) return;
        try {
            m_errors.Write(text);
        } catch (const Failure&) {
            m_progressFailed = true;
        }
    }

    const Options& m_options;
    const Output& m_out;
    const Output& m_errors;
    std::vector<Slot> m_slots;
    size_t m_jobs = 1;
    uint64_t m_memoryBudget = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finishedSinceWait = false;
    size_t m_next = 0;
    size_t m_running = 0;
    uint64_t m_inFlight = 0;
    size_t m_filesDone = 0;
    size_t m_filesCounted = 0;  // files whose items are in m_itemsTotal
    uint64_t m_itemsTotal = 0;
    uint64_t m_itemsDone = 0;
    uint64_t m_allBytes = 0;
    uint64_t m_bytesDone = 0;
    std::optional<ProgressBar> m_progress;
    bool m_progressFailed = false;
    std::optional<std::wstring> m_outputFailure;
    std::optional<JunitReport> m_junit;
    bool m_reportFailed = false;  // the JUnit report could not be written
    std::wstring m_timestamp;  // the run's start
};

}  // namespace

uint64_t ReckonedMemory(uint64_t fileBytes) noexcept { return kMemoryPerFile + fileBytes * kMemoryPerFileByte; }

bool RunsAsMany(const Options& options) {
    if (options.command != Options::Command::Scan && options.command != Options::Command::Fix &&
        options.command != Options::Command::Undo)
        return false;
    // Reads of one journal (the command line takes one file for them): a folder is refused as
    // the file it is not.
    if (options.command == Options::Command::Undo && (options.listRuns || options.dryRun)) return false;
    return options.paths.size() > 1 || options.junitFile || options.shard ||
           (options.paths.size() == 1 && IsFolder(options.paths[0]));
}

int RunMany(const Options& options, const Output& out, const Output& errors) {
    try {
        FileList list = ListFiles(options.paths);
        for (const std::wstring& note : list.notes) errors.TryLine(L"vetro: " + note);
        if (list.files.empty()) {
            errors.TryLine(L"vetro: no repository file to run");
            return kExitFailure;
        }
        if (options.shard) {
            // A shard may hold no file: its run is then an empty one, with its JUnit report.
            list.files = InShard(std::move(list.files), *options.shard);
            if (list.files.empty())
                errors.TryLine(L"vetro: no file falls in the shard " + std::to_wstring(options.shard->index) + L"/" +
                               std::to_wstring(options.shard->count));
        }
        if (options.junitFile) {
            RefuseOutputName(L"--junit", *options.junitFile, list.files);
            RefuseForgottenReportName(*options.junitFile, options.junitFileAttached);
        }
        if (options.traceFile && list.files.size() > 1) {
            for (size_t index = 0; index < list.files.size(); ++index) {
                const std::wstring trace = TraceFileOf(*options.traceFile, index + 1, list.files[index].path);
                RefuseOutputName(L"--trace", trace, list.files);
                if (options.junitFile && store::SameFile(trace, *options.junitFile))
                    throw Failure(E_INVALIDARG, L"vetro", L"--trace " + trace + L": that is the JUnit report; nothing was run");
            }
        } else if (options.traceFile && options.junitFile && store::SameFile(*options.traceFile, *options.junitFile)) {
            throw Failure(E_INVALIDARG, L"vetro", L"--trace " + *options.traceFile + L": that is the JUnit report; nothing was run");
        }
        ManyFiles run(options, out, errors, std::move(list.files));
        return run.Run();
    } catch (const Failure& failure) {
        errors.TryLine(L"vetro: " + failure.description());
    } catch (const std::bad_alloc&) {
        errors.TryLine(L"vetro: out of memory");
    } catch (const std::exception& error) {
        errors.TryLine(L"vetro: " + text::FromUtf8(error.what()));
    }
    return kExitFailure;
}

}  // namespace plov::vetro
