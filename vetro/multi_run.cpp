/*
 * Runs a list of repository files side by side, each on a thread of its own, and shows their
 * reports in list order as though they had run one after another. RunMany lists the files, refuses
 * report and trace names that would fall on something in use, and hands over to ManyFiles. There
 * the calling thread starts files, shows finished ones and sums up, while each worker writes into
 * two capture files instead of the program's output, so reports cannot mix. A worker hands its
 * outcome back through its Slot, under one mutex.
 */
#include "multi_run.h"

#include "failure.h"
#include "file_identity.h"
#include "file_io.h"
#include "interrupt.h"
#include "json.h"
#include "junit_report.h"
#include "progress_bar.h"
#include "report.h"
#include "test_points.h"
#include "thread_heap.h"
#include "vetro_commands.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cwchar>
#include <memory>
#include <mutex>
#include <thread>

namespace plov::vetro {

namespace {

using store::Count;

// Added to a repository's whole path, extension included: the journal of shop.json is
// shop.json.journal.
constexpr const wchar_t* kJournalSuffix = L".journal";
constexpr const wchar_t* kRepositorySuffix = L".json";

// Compares ordinally and without regard to case, so SHOP.JSON counts as .json in any locale. The
// length test must come first: a text shorter than the suffix would otherwise make the start
// offset wrap around.
bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
    const size_t length = std::wcslen(suffix);
    return text.size() >= length && CompareStringOrdinal(text.c_str() + text.size() - length, static_cast<int>(length),
                                                         suffix, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// A path that does not exist, or whose attributes cannot be read, is no folder. ListFiles then
// lists it as a file, and the trouble shows up in that file's own run instead of stopping the
// others.
bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A folder ending in a colon gets no backslash: C: with a.json gives C:a.json, in the current
// folder of that drive, while C:\a.json would name the root.
std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':')) return folder + name;
    return folder + L"\\" + name;
}

// Gives bare names, not paths, from this one folder without going into subfolders. A folder that
// cannot be searched gives an empty list, the same as one with nothing in it, and ListFiles makes
// a note of both.
std::vector<std::wstring> RepositoryFilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(InFolder(folder, L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // A journal ends in .journal and a save's temporary file in .vetro-tmp; neither is
        // a repository, whatever stands before.
        if (!EndsWith(name, kRepositorySuffix) || EndsWith(name, kJournalSuffix) ||
            name.find(store::kStagingSuffix) != std::wstring::npos)
            continue;
        names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search promises no order, so the names are sorted to make reports and trace positions
    // the same from run to run. Names that differ in case alone, possible in a case-sensitive
    // folder, fall back to a plain comparison, so that no two different names count as equal.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        const int folded = CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE);
        return folded != CSTR_EQUAL ? folded == CSTR_LESS_THAN : a < b;
    });
    return names;
}

// The result carries its own quotes and escapes, so callers put it straight into the JSON they
// build by hand.
std::string JsonText(const std::wstring& text) {
    return TerminalSafeJson(json::Write(json::Value::String(json::ToUtf8(text)), json::Layout::OneLine));
}

// RunsAsMany lets through scan, fix and undo alone, so the default case stands for fix.
const wchar_t* CommandName(Options::Command command) {
    switch (command) {
    case Options::Command::Scan: return L"scan";
    case Options::Command::Undo: return L"undo";
    default: return L"fix";
    }
}

// A file of the temporary folder that holds one stream of one file's run until its turn
// to be shown; gone when closed, also when the process ends.
store::FileHandle CaptureFile(const wchar_t* stream) {
    // The process id keeps two running programs apart and the counter keeps the captures of this
    // one apart: process 4120 makes vetro-4120-1-out.txt, then vetro-4120-2-err.txt.
    static std::atomic<unsigned> counter{0};
    wchar_t folder[MAX_PATH + 1];
    // When the buffer is too small the call returns the size it needs instead of 0, so a length
    // above MAX_PATH is a failure too.
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) store::RaiseFileFailure(GetLastError(), L"Cannot find the folder for temporary files");
    const std::wstring path = std::wstring(folder, length) + L"vetro-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L"-" + stream + L".txt";
    // CREATE_NEW fails on a name already there rather than writing over it. Nothing else can open
    // the file while it is shared with no one, so the one handle must both take the run's output
    // and read it back later.
    store::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file.valid()) store::RaiseFileFailure(GetLastError(), L"Cannot create the temporary file " + path);
    return file;
}

// Hands what a capture holds to a sink, in pieces, from its start.
template <typename Sink>
void ReadCapture(const store::FileHandle& file, Sink sink) {
    // The run's writes left the file pointer at the end, and LastMessage may have moved it as
    // well; without the seek the first read could find nothing.
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) store::RaiseFileFailure(GetLastError(), L"Cannot read a temporary file");
    std::string piece(1u << 16, '\0');
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr))
            store::RaiseFileFailure(GetLastError(), L"Cannot read a temporary file");
        if (read == 0) return;
        // The view points into the buffer that the next read overwrites, so a sink that needs the
        // text later has to copy it, as Show does with the last piece.
        sink(std::string_view(piece.data(), read));
    }
}

// The last "vetro: " line of a file's standard error: why its run failed, as it said.
std::wstring LastMessage(const store::FileHandle& file) {
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size)) return std::wstring();
    const long long tail = std::min<long long>(size.QuadPart, 16 * 1024);
    LARGE_INTEGER at;
    at.QuadPart = size.QuadPart - tail;
    std::string text(static_cast<size_t>(tail), '\0');
    DWORD read = 0;
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr))
        return std::wstring();
    text.resize(read);
    const std::string prefix = "vetro: ";
    // Goes back line by line, with end just past the text of the line looked at. For "a\nvetro:
    // b\n" (11 characters) the first round sees the empty text after the last line end, then end
    // becomes 10, start becomes 2, the prefix matches and "b" is returned.
    for (size_t end = text.size(); end > 0;) {
        size_t start = text.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (text.compare(start, prefix.size(), prefix) == 0) {
            std::string line = text.substr(start + prefix.size(), end - start - prefix.size());
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            return json::FromUtf8(line);
        }
        // The first line has no line end before it; going on would make start - 1 wrap around to a
        // huge end.
        if (start == 0) break;
        end = start - 1;
    }
    return std::wstring();
}

// One file of the run, from its start to its report on the program's output.
struct Slot {
    enum class State { Waiting, Running, Done, NotRun };

    ListedFile file;
    uint64_t reckoned = 0;
    State state = State::Waiting;
    FileOutcome outcome;
    std::wstring error;
    std::wstring timestamp;
    store::FileHandle out, err;
    std::thread thread;
};

// Used once: construct, then call Run. It keeps references to the options and both outputs, so
// these must outlive it. Only the calling thread may use the outputs, the progress line and the
// record of an output failure, which is why none of them is locked.
class ManyFiles {
public:
    ManyFiles(const Options& options, const Output& out, const Output& errors, std::vector<ListedFile> files)
        : m_options(options), m_out(out), m_errors(errors) {
        // Workers hold a reference to their slot, and Start works out a file's position from the
        // slot's address, so the vector must not move or grow once a thread runs.
        m_slots.reserve(files.size());
        for (ListedFile& file : files) {
            m_slots.emplace_back();
            Slot& slot = m_slots.back();
            slot.file = std::move(file);
            WIN32_FILE_ATTRIBUTE_DATA data;
            uint64_t size = 0;
            // A file whose size cannot be read counts as empty and is reckoned at the fixed share
            // alone. Its run still takes place and reports what is wrong.
            if (GetFileAttributesExW(slot.file.path.c_str(), GetFileExInfoStandard, &data))
                size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            slot.reckoned = ReckonedMemory(size);
        }
        // hardware_concurrency may return 0 when the number is not known.
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        // There are never more jobs than files: with 8 processors and 3 files it is 3. The next
        // line raises 0 to 1, as no file could start otherwise.
        m_jobs = std::min<size_t>(options.jobs ? *options.jobs : processors, m_slots.size());
        m_jobs = std::max<size_t>(m_jobs, 1);
        // The setting is in MiB, and it is widened to 64 bits before the shift so that 4096 or
        // more does not overflow.
        m_memoryBudget = uint64_t{store::TestSetting("memory-budget", kMemoryBudget >> 20)} << 20;
    }

    // Show has joined the threads by the end of a normal run. When an exception leaves Run
    // earlier, those still running use this object and its slots, and destroying a joinable
    // std::thread would end the program.
    ~ManyFiles() {
        for (Slot& slot : m_slots)
            if (slot.thread.joinable()) slot.thread.join();
    }

    int Run() {
        const auto start = std::chrono::steady_clock::now();
        const std::wstring timestamp = TimestampNow();
        std::optional<JunitFile> junit;
        // Made before any file is started and before any JSON is written, so a Failure raised here
        // reaches RunMany with nothing run.
        if (m_options.junitFile) junit.emplace(*m_options.junitFile);
        if (m_options.json) {
            // The array stays open here. Show adds one entry per file as its turn comes, and the
            // array and the object are closed after the last one.
            WriteOut("{\n  \"command\": " + JsonText(CommandName(m_options.command)) +
                            ",\n  \"collection\": " + JsonText(m_options.collection) + ",\n  \"files\": [");
        }
        Schedule();
        ClearProgress();
        // The JUnit report first: its failure is part of the status the summary gives.
        if (junit) {
            JunitRun run;
            run.command = CommandName(m_options.command);
            run.collection = m_options.collection;
            run.timestamp = timestamp;
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (const Slot& slot : m_slots) {
                JunitSuite suite;
                suite.name = slot.file.name;
                suite.path = FullPathName(slot.file.path);
                suite.started = slot.state != Slot::State::NotRun;
                suite.outcome = slot.outcome;
                suite.error = slot.error;
                // An interrupted run leaves its error empty, because RunOnItsThread looks for a
                // message after failures only; the suite is given a reason here.
                if (suite.error.empty() && slot.outcome.status == kExitInterrupted) suite.error = L"interrupted";
                // A file that was never started has no time of its own and takes the start of the
                // whole run.
                suite.timestamp = slot.timestamp.empty() ? timestamp : slot.timestamp;
                run.suites.push_back(std::move(suite));
            }
            try {
                junit->Commit(JunitXml(run));
            } catch (const Failure& failure) {
                m_errors.TryLine(L"vetro: " + failure.description());
                m_reportFailed = true;
            }
        }
        if (m_options.json) {
            WriteOut(m_slots.empty() ? "]" : "\n  ]");
            WriteOut(",\n  \"summary\": " + SummaryJson() + "\n}\n");
        } else {
            PrintSummary();
        }
        int status = ExitStatus();
        // Reckoned after the summary, whose own writing can fail as well. An interrupt keeps its
        // exit status even then; any other status becomes a failure.
        if (m_outputFailure) {
            m_errors.TryLine(L"vetro: " + *m_outputFailure);
            if (status != kExitInterrupted) status = kExitFailure;
        }
        return status;
    }

private:
    // Starts the files in their order as the jobs and the memory allow, and shows each
    // report once it and every report before it are done.
    void Schedule() {
        // Files before next have been started or given up, and files before shown are on the
        // output, so shown never passes next.
        size_t next = 0, shown = 0;
        while (shown < m_slots.size()) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // With nothing running the next file starts whatever its size, or one larger than
                // the budget would wait for ever. Files are not overtaken: with a budget of 1000
                // MiB and 700 in flight, a file of 400 waits, and so does one of 100 behind it.
                while (next < m_slots.size() && !InterruptRequested() && m_running < m_jobs &&
                       (m_running == 0 || m_inFlight + m_slots[next].reckoned <= m_memoryBudget)) {
                    Start(m_slots[next++]);
                }
                if (InterruptRequested()) {
                    // Files already running are not cut short here. They are waited for and shown
                    // with the outcome they come to.
                    for (; next < m_slots.size(); ++next) m_slots[next].state = Slot::State::NotRun;
                }
            }
            while (shown < m_slots.size() && Finished(m_slots[shown])) Show(m_slots[shown++]);
            // With everything shown no worker is left to wake the wait below, which would only sit
            // out its interval.
            if (shown == m_slots.size()) break;
            std::unique_lock<std::mutex> lock(m_mutex);
            // The time limit redraws the progress line and also lets an interrupt be noticed,
            // since no notification comes with one. The flag catches a file that finished while
            // the lock was free and a report was being written; its notification alone would be
            // lost.
            m_changed.wait_for(lock, std::chrono::milliseconds(ProgressBar::kRedrawIntervalMs),
                               [&] { return m_finishedSinceWait; });
            m_finishedSinceWait = false;
            lock.unlock();
            DrawProgress();
        }
    }

    bool Finished(const Slot& slot) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return slot.state == Slot::State::Done || slot.state == Slot::State::NotRun;
    }

    // Under the lock.
    void Start(Slot& slot) {
        slot.timestamp = TimestampNow();
        try {
            slot.out = CaptureFile(L"out");
            slot.err = CaptureFile(L"err");
        } catch (const Failure& failure) {
            slot.error = failure.description();
            slot.outcome.status = kExitFailure;
            slot.state = Slot::State::Done;
            return;
        }
        // State and counts are set before the thread exists, and the worker takes off the same
        // amounts when it ends. The lock held here keeps a very quick worker from reporting before
        // the start is complete.
        slot.state = Slot::State::Running;
        ++m_running;
        m_inFlight += slot.reckoned;
        // Counted from 1, as in RunMany, which checks the trace names made from the same positions
        // before anything is run.
        const size_t position = static_cast<size_t>(&slot - m_slots.data()) + 1;
        slot.thread = std::thread([this, &slot, position] { RunOnItsThread(slot, position); });
    }

    // The file's run in a single-threaded apartment of its own: the plug-in's module state,
    // its test collection and the host's components it creates are this thread's alone.
    void RunOnItsThread(Slot& slot, size_t position) {
        const ScopedThreadHeap heap;
        const Output out(slot.out.get(), L"standard output");
        const Output errors(slot.err.get(), L"standard error");
        FileOutcome outcome;
        // Failure is set beforehand, so a COM start that fails or an exception from the run needs
        // no further step to count as failed.
        outcome.status = kExitFailure;
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            errors.TryLine(L"vetro: COM cannot be started on the thread of " + slot.file.name);
        } else {
            // An exception that left a thread's function would end the whole program, so it is
            // turned into a line in this file's capture. The copied options and the context live
            // inside the block and are gone before CoUninitialize, which is called only after a
            // successful start.
            try {
                Options options = m_options;
                options.repository = slot.file.path;
                options.paths = {slot.file.path};
                // Run writes one JUnit report for all files, so a single file's run must not write
                // its own to the same name.
                options.junitFile.reset();
                if (m_options.traceFile && m_slots.size() > 1)
                    options.traceFile = TraceFileOf(*m_options.traceFile, position, slot.file.path);
                RunContext context;
                context.keepProblemTexts = m_options.junitFile.has_value();
                context.loaded = [this](size_t items) { m_itemsTotal += items; };
                outcome = RunFile(options, out, errors, context);
            } catch (const std::exception& error) {
                errors.TryLine(L"vetro: " + json::FromUtf8(error.what()));
            }
            CoUninitialize();
        }
        // Read before the lock is taken, so the other threads do not wait for the disk, and before
        // the state is Done, after which Show may read and close the same handle.
        std::wstring error = outcome.status == kExitFailure ? LastMessage(slot.err) : std::wstring();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_itemsDone += outcome.items;
        slot.outcome = std::move(outcome);
        slot.error = std::move(error);
        slot.state = Slot::State::Done;
        ++m_filesDone;
        --m_running;
        m_inFlight -= slot.reckoned;
        m_finishedSinceWait = true;
        m_changed.notify_all();
    }

    // The file's report and messages, whole, on the program's own output.
    void Show(Slot& slot) {
        if (slot.thread.joinable()) slot.thread.join();
        ClearProgress();
        if (m_options.json) {
            // The first slot opens the list without a comma. Values a file never came to have are
            // null rather than 0: the exit status of a file not run, the items of one not loaded,
            // the problems of one not scanned.
            std::string entry = std::string(&slot == m_slots.data() ? "\n    {" : ",\n    {") +
                                "\"file\": " + JsonText(slot.file.name) + ", \"status\": " + JsonText(StatusWord(slot)) +
                                ", \"exitStatus\": " + (slot.state == Slot::State::NotRun ? std::string("null") : std::to_string(slot.outcome.status)) +
                                ", \"items\": " + (slot.outcome.loaded ? std::to_string(slot.outcome.items) : std::string("null")) +
                                ", \"problems\": " + (ProblemsOf(slot) ? std::to_string(*ProblemsOf(slot)) : std::string("null")) +
                                ", \"error\": " + (slot.error.empty() ? std::string("null") : JsonText(slot.error)) + ",\n     \"report\": ";
            // The captured report is put into the JSON as it stands, so it is used only when the
            // run says it was reported; otherwise null keeps the entry valid.
            const bool whole = slot.state == Slot::State::Done && slot.outcome.reported;
            WriteOut(entry);
            if (whole) {
                std::string last;
                // Each piece is held back until the next arrives, because only the final one may
                // lose its line end. A report of 100000 bytes comes as 65536 and 34464: the first
                // is written when the second arrives, and the second is trimmed after the loop.
                ReadSafely(slot.out, [&](std::string_view piece) {
                    // The report's own last line end is left out: the entry goes on after it.
                    WriteOut(last);
                    last.assign(piece);
                });
                while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
                WriteOut(last);
            } else {
                WriteOut("null");
            }
            WriteOut("}");
        } else if (slot.out.valid()) {
            ReadSafely(slot.out, [&](std::string_view piece) { WriteOut(piece); });
        }
        if (slot.err.valid()) {
            ReadSafely(slot.err, [&](std::string_view piece) {
                try {
                    m_errors.WriteUtf8(piece);
                } catch (const Failure&) {
                    // Standard error that cannot be written is given up; the run goes on.
                }
            });
        }
        // Closing deletes the captures, so a long run does not keep the reports already shown in
        // the temporary folder.
        slot.out.Close();
        slot.err.Close();
    }

    template <typename Sink>
    void ReadSafely(const store::FileHandle& file, Sink sink) {
        try {
            ReadCapture(file, sink);
        } catch (const Failure& failure) {
            // A capture that cannot be read counts as an output failure, so WriteOut writes
            // nothing from then on. The first failure is kept, as the one that explains the rest.
            if (!m_outputFailure) m_outputFailure = failure.description();
        }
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

    // The problems the first scan found (undo: the scan after the items were put back);
    // none when the file was not scanned.
    std::optional<size_t> ProblemsOf(const Slot& slot) const {
        if (slot.outcome.tests.empty()) return std::nullopt;
        if (m_options.command == Options::Command::Undo) return slot.outcome.problemsLeft;
        return slot.outcome.problems;
    }

    // These words go into the JSON entries, and SummaryJson counts by comparing them, so a word
    // changed here must be changed there too. StatusText holds the wording meant for people.
    std::wstring StatusWord(const Slot& slot) const {
        if (slot.state == Slot::State::NotRun) return L"not run";
        switch (slot.outcome.status) {
        case kExitClean: return L"clean";
        case kExitProblems: return L"problems";
        case kExitInterrupted: return L"interrupted";
        default: return L"failed";
        }
    }

    std::wstring StatusText(const Slot& slot) const {
        // A dry run writes nothing, so it does not get the words "fixed" or "applied and written".
        const bool fix = m_options.command == Options::Command::Fix && !m_options.dryRun;
        if (slot.state == Slot::State::NotRun) return L"not run: interrupted before its turn";
        switch (slot.outcome.status) {
        case kExitClean: return fix && slot.outcome.fixed > 0 ? L"fixed" : L"clean";
        case kExitProblems:
            if (slot.outcome.problemsLeft) return Count(*slot.outcome.problemsLeft, L"problem left", L"problems left");
            return L"problems";
        case kExitInterrupted:
            if (fix && slot.outcome.fixed > 0)
                return L"interrupted: " + Count(slot.outcome.fixed, L"fix", L"fixes") + L" applied and written";
            return L"interrupted";
        default: return slot.error.empty() ? L"failed" : L"failed: " + slot.error;
        }
    }

    void PrintSummary() {
        const bool fix = m_options.command == Options::Command::Fix;
        std::vector<std::vector<std::wstring>> rows = {{L"File", L"Items", L"Problems", L"Fixed", L"Status"}};
        for (const Slot& slot : m_slots) {
            const bool loaded = slot.outcome.loaded;
            const std::optional<size_t> problems = ProblemsOf(slot);
            rows.push_back({TerminalSafe(slot.file.name), loaded ? std::to_wstring(slot.outcome.items) : L"-",
                            problems ? std::to_wstring(*problems) : L"-",
                            fix && problems ? std::to_wstring(slot.outcome.fixed) : L"-", StatusText(slot)});
        }
        // The heading is row 0 and takes part in the widths. File names are padded on the right
        // and numbers on the left; the status is last and gets no padding, so a long error widens
        // nothing.
        std::vector<size_t> widths(rows[0].size(), 0);
        for (const auto& row : rows)
            for (size_t column = 0; column < row.size(); ++column) widths[column] = std::max(widths[column], row[column].size());
        std::wstring text = L"\nSummary of " + Count(m_slots.size(), L"file", L"files") + L" (" + CommandName(m_options.command) +
                            L", " + Count(m_jobs, L"file", L"files") + L" at a time):\n";
        for (const auto& row : rows) {
            std::wstring line = L"  " + row[0] + std::wstring(widths[0] - row[0].size(), L' ');
            for (size_t column = 1; column + 1 < row.size(); ++column)
                line += L"  " + std::wstring(widths[column] - row[column].size(), L' ') + row[column];
            line += L"  " + row.back();
            text += line + L"\n";
        }
        // By index: clean, problems, failed, interrupted. A status that is none of the known ones
        // counts as failed, as it does in StatusWord.
        size_t counts[4] = {};
        size_t notRun = 0;
        for (const Slot& slot : m_slots) {
            if (slot.state == Slot::State::NotRun) {
                ++notRun;
            } else {
                ++counts[slot.outcome.status == kExitClean      ? 0
                         : slot.outcome.status == kExitProblems ? 1
                         : slot.outcome.status == kExitInterrupted ? 3
                                                                   : 2];
            }
        }
        std::wstring total = Count(counts[0], L"file", L"files") + L" clean, " + std::to_wstring(counts[1]) +
                             (fix ? L" with problems left, " : L" with problems, ") + std::to_wstring(counts[2]) + L" failed";
        if (counts[3] > 0) total += L", " + std::to_wstring(counts[3]) + L" interrupted";
        if (notRun > 0) total += L", " + std::to_wstring(notRun) + L" not run";
        // Names were made terminal-safe above; the rest is the program's own text.
        WriteOut(json::ToUtf8(text + total + L".\n"));
    }

    std::string SummaryJson() const {
        size_t clean = 0, problems = 0, failed = 0, interrupted = 0, notRun = 0;
        for (const Slot& slot : m_slots) {
            const std::wstring word = StatusWord(slot);
            if (word == L"clean") ++clean;
            else if (word == L"problems") ++problems;
            else if (word == L"interrupted") ++interrupted;
            else if (word == L"not run") ++notRun;
            else ++failed;
        }
        return "{\"files\": " + std::to_string(m_slots.size()) + ", \"clean\": " + std::to_string(clean) +
               ", \"problems\": " + std::to_string(problems) + ", \"failed\": " + std::to_string(failed) +
               ", \"interrupted\": " + std::to_string(interrupted) + ", \"notRun\": " + std::to_string(notRun) +
               ", \"exitStatus\": " + std::to_string(ExitStatus()) + "}";
    }

    // An interrupt comes before a failure, a failure before problems, and problems before clean:
    // one file with problems and one failed give kExitFailure. A report or output that could not
    // be written counts as a failure even when every file is clean.
    int ExitStatus() const {
        bool failed = false, problems = false;
        for (const Slot& slot : m_slots) {
            if (slot.state == Slot::State::NotRun || slot.outcome.status == kExitInterrupted) return kExitInterrupted;
            failed |= slot.outcome.status == kExitFailure;
            problems |= slot.outcome.status == kExitProblems;
        }
        // Catches an interrupt that came when no file was left to be stopped by it.
        if (InterruptRequested()) return kExitInterrupted;
        return failed || m_outputFailure || m_reportFailed ? kExitFailure : problems ? kExitProblems : kExitClean;
    }

    // On a terminal: "files 3/16 [####------]  30%  300000/1000000 items", the items of
    // the files read so far.
    void DrawProgress() {
        if (!m_errors.terminal()) return;
        size_t files = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            files = m_filesDone;
        }
        const std::wstring prefix = L"files " + std::to_wstring(files) + L"/" + std::to_wstring(m_slots.size()) + L" ";
        const size_t columns = m_errors.columns();
        // When the counter alone would fill the line there is no room for a bar, and a wrapped
        // line could not be cleared with a carriage return. A width of 0 means no width to keep
        // to.
        if (columns != 0 && columns <= prefix.size() + 1) return;
        // The limit leaves room for the + 2 below, and done is held to total, so the bar cannot
        // run past its end. With 300000 of 1000000 items, Render is given 300001 and 1000002.
        const long total = static_cast<long>(std::min<size_t>(m_itemsTotal, LONG_MAX - 2));
        const long done = static_cast<long>(std::min<size_t>(m_itemsDone, static_cast<size_t>(total)));
        const std::wstring line = prefix + ProgressBar::Render(done + 1, total + 2, columns == 0 ? 0 : columns - prefix.size());
        // Blanks out what a longer line left behind: after 60 characters, a line of 55 is followed
        // by 5 spaces.
        const size_t cover = m_shownProgress > line.size() ? m_shownProgress - line.size() : 0;
        try {
            m_errors.Write(L"\r" + line + std::wstring(cover, L' '));
            m_shownProgress = line.size();
        } catch (const Failure&) {
            m_shownProgress = 0;
        }
    }

    // Has to come before anything else is written, since the progress line has no line end and a
    // report would start in the middle of it. Does nothing when no progress is shown.
    void ClearProgress() {
        if (m_shownProgress == 0) return;
        try {
            m_errors.Write(L"\r" + std::wstring(m_shownProgress, L' ') + L"\r");
        } catch (const Failure&) {
        }
        m_shownProgress = 0;
    }

    const Options& m_options;
    const Output& m_out;
    const Output& m_errors;
    std::vector<Slot> m_slots;
    size_t m_jobs = 1;
    uint64_t m_memoryBudget = kMemoryBudget;

    // Guards the slots' states and the running, memory, finished and wake-up values below. The
    // item counts are atomic instead, because a worker adds to the total in the middle of its run,
    // without the lock.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finishedSinceWait = false;
    size_t m_running = 0;
    uint64_t m_inFlight = 0;
    size_t m_filesDone = 0;
    // Grows as files are loaded, so the share shown as done can fall when another file starts.
    std::atomic<size_t> m_itemsTotal{0};
    std::atomic<size_t> m_itemsDone{0};
    size_t m_shownProgress = 0;
    std::optional<std::wstring> m_outputFailure;
    bool m_reportFailed = false;  // the JUnit report could not be written
};

// A --junit or per-file --trace name that would be written over a repository of the run,
// its journal, a file a save makes, or the program's output, is refused before anything is
// run.
void RefuseOutputOnInput(const wchar_t* option, const std::wstring& path, const std::vector<ListedFile>& files) {
    // Throws, so the first reason found ends the check, and RunMany turns it into a message and a
    // failed status.
    auto refuse = [&](const std::wstring& why) {
        throw Failure(E_INVALIDARG, L"vetro", std::wstring(option) + L" " + path + L": " + why + L"; nothing was run");
    };
    // The two checks by name also hold for a file that does not exist yet, such as a journal that
    // a run has still to create.
    if (EndsWith(path, kJournalSuffix)) refuse(L"a name ending in .journal is kept for the journals of repositories");
    if (path.find(store::kStagingSuffix) != std::wstring::npos)
        refuse(L"a name holding " + std::wstring(store::kStagingSuffix) + L" is kept for the files a save of a repository makes");
    for (const ListedFile& file : files) {
        if (store::SameFile(path, file.path)) refuse(L"that is the repository " + file.name);
        if (store::SameFile(path, file.path + kJournalSuffix)) refuse(L"that is the journal of " + file.name);
    }
    // Compares files rather than names, so it finds standard output redirected to report.xml when
    // --junit names the same file by another path. Without an identity on both sides, as when the
    // stream is not redirected to a file, nothing is refused.
    const std::optional<store::FileIdentity> identity = store::IdentityOf(path);
    for (DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        std::optional<store::FileIdentity> output = store::IdentityOf(GetStdHandle(stream));
        if (identity && output && *identity == *output)
            refuse(stream == STD_OUTPUT_HANDLE ? L"that is where standard output goes" : L"that is where standard error goes");
    }
}

}  // namespace

// A fixed share plus a multiple of the size: at 16 MiB and 24 bytes per file byte, a file of 10
// MiB is reckoned at 256 MiB.
uint64_t ReckonedMemory(uint64_t fileBytes) noexcept { return kMemoryPerFile + fileBytes * kMemoryPerFileByte; }

bool RunsAsMany(const Options& options) {
    if (options.command != Options::Command::Scan && options.command != Options::Command::Fix &&
        options.command != Options::Command::Undo)
        return false;
    // A folder counts as many whatever it holds, because its files are only listed later, in
    // ListFiles.
    return options.paths.size() > 1 || options.junitFile || (options.paths.size() == 1 && IsFolder(options.paths[0]));
}

FileList ListFiles(const std::vector<std::wstring>& paths) {
    FileList list;
    // Runs parallel to list.files, one entry each, empty where a file has no identity; the two
    // must be added to together.
    std::vector<std::optional<store::FileIdentity>> identities;
    // The first mention of a file keeps its place and later ones are dropped: a.json followed by
    // the folder that holds it runs once. Two runs of one repository at the same time would work
    // on the same file. Without an identity on either side the paths are compared; a file with one
    // and a file without are taken as different.
    auto add = [&](const std::wstring& path) {
        const std::optional<store::FileIdentity> identity = store::IdentityOf(path);
        for (size_t index = 0; index < list.files.size(); ++index) {
            const bool same = identity ? identities[index] && *identities[index] == *identity
                                       : !identities[index] && store::SameFile(path, list.files[index].path);
            if (same) {
                // The very same spelling given twice is dropped without a note.
                if (path != list.files[index].path)
                    list.notes.push_back(path + L" is the same file as " + list.files[index].name + L"; it is run once");
                return;
            }
        }
        list.files.push_back({path, path});
        identities.push_back(identity);
    };
    for (const std::wstring& path : paths) {
        if (!IsFolder(path)) {
            add(path);
            continue;
        }
        const std::vector<std::wstring> names = RepositoryFilesIn(path);
        if (names.empty()) list.notes.push_back(L"the folder " + path + L" holds no repository file (*.json)");
        for (const std::wstring& name : names) add(InFolder(path, name));
    }
    return list;
}

// Puts the position and the repository's name before the extension: out\trace.log for the second
// file, C:\r\shop.json, gives out\trace.2.shop.log. The position keeps repositories of the same
// name from different folders apart.
std::wstring TraceFileOf(const std::wstring& traceFile, size_t position, const std::wstring& repository) {
    const size_t slash = repository.find_last_of(L"\\/:");
    std::wstring stem = slash == std::wstring::npos ? repository : repository.substr(slash + 1);
    if (EndsWith(stem, kRepositorySuffix)) stem.resize(stem.size() - std::wcslen(kRepositorySuffix));
    const size_t traceSlash = traceFile.find_last_of(L"\\/:");
    const size_t nameStart = traceSlash == std::wstring::npos ? 0 : traceSlash + 1;
    size_t dot = traceFile.rfind(L'.');
    // A dot in a folder's name, or one that starts the file name, begins no extension: out.d\trace
    // becomes out.d\trace.2.shop.
    if (dot == std::wstring::npos || dot <= nameStart) dot = traceFile.size();
    return traceFile.substr(0, dot) + L"." + std::to_wstring(position) + L"." + stem + traceFile.substr(dot);
}

int RunMany(const Options& options, const Output& out, const Output& errors) {
    try {
        FileList list = ListFiles(options.paths);
        for (const std::wstring& note : list.notes) errors.TryLine(L"vetro: " + note);
        if (list.files.empty()) {
            errors.TryLine(L"vetro: no repository file to run");
            return kExitFailure;
        }
        // All output names are checked before the first file starts, so a refusal leaves every
        // repository as it was.
        if (options.junitFile) RefuseOutputOnInput(L"--junit", *options.junitFile, list.files);
        if (options.traceFile && list.files.size() > 1) {
            // These must be the names RunOnItsThread will use, from the same function, order and
            // positions; otherwise the check would cover other files than those written. A run of
            // one file keeps the trace name as given.
            for (size_t index = 0; index < list.files.size(); ++index) {
                const std::wstring trace = TraceFileOf(*options.traceFile, index + 1, list.files[index].path);
                RefuseOutputOnInput(L"--trace", trace, list.files);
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
    }
    return kExitFailure;
}

}  // namespace plov::vetro
