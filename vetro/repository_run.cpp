#include "repository_run.h"

#include "interrupt.h"
#include "junit_report.h"
#include "run_interrupted.h"
#include "test_points.h"

#include <chrono>

namespace plov::vetro {

namespace {

using store::RepositoryStore;

}  // namespace

int RepositoryRun::Scan() {
    store::RepositoryStore::Unwritten unwritten;
    OpenRepository repository(Counted(m_store.Load(Notes(), &unwritten)), SampleSaves());
    ScanReport report = ScanWith(repository, RecordReading::OnDemand);
    m_outcome.problems = report.problemCount();
    try {
        if (m_options.json) {
            WriteJsonReport(report, m_out);
        } else {
            PrintTable(report, m_out, Form());
        }
    } catch (const RunInterrupted&) {
        throw RunInterrupted(L"interrupted while the report of " + m_store.name() + L" was written; it is incomplete");
    }
    Keep(report);
    WriteCases(report);
    // Removals saved in the journal and not yet written: the scan shows the file as the
    // journal leaves it, but the file itself still holds the problems they fix, and a run
    // that says the file is clean would report a failure of the fix as success.
    m_outcome.unwritten = unwritten.changes;
    m_outcome.unwrittenByRunningFix = unwritten.writerRunning;
    const int status = StatusOf(report);
    return status == kExitClean && unwritten.changes > 0 ? kExitProblems : status;
}

// The scan after the fixes, to show what is left.
int RepositoryRun::ScanAgain(OpenRepository& repository) {
    Say(L"");
    m_out.Line(L"Scanning again:");
    // Shown and kept as a scan's are: its records read one at a time.
    ScanReport remaining = ScanWith(repository, RecordReading::OnDemand);
    PrintTable(remaining, m_out, Form());
    Keep(remaining);
    WriteCases(remaining);
    m_outcome.problemsLeft = remaining.problemCount();
    return StatusOf(remaining);
}

int RepositoryRun::StatusOf(const ScanReport& report) {
    if (report.anyTestFailed()) return kExitFailure;
    return report.problemCount() == 0 ? kExitClean : kExitProblems;
}

// The collection is made, and its tests read, once per run, after the first
// repository has loaded: a file that does not load is reported alone.
const std::vector<ComPtr<ITest>>& RepositoryRun::Tests() {
    if (m_collection) return m_tests;
    m_collection.emplace(m_options.collection);
    try {
        m_tests = m_collection->Tests();
    } catch (const Failure& failure) {
        if (m_components.loggingStarted()) throw;
        throw Failure(failure.number(), failure.source(),
                      failure.description() +
                          L" (the plug-in did not start its logging service; is its message file beside vetro.exe?)");
    }
    return m_tests;
}

// An interrupt, noticed by the test log, stops the test at its next progress event; a
// write of the progress or of a problem that failed does the same.
ScanReport RepositoryRun::ScanWith(OpenRepository& repository, RecordReading reading) {
    ScanReport report;
    report.repository = m_store.name();
    report.collection = m_options.collection;
    try {
        StopIfInterrupted();
        ReachPoint("scan");
        m_testSeconds.clear();
        for (const ComPtr<ITest>& test : Tests()) {
            const auto start = std::chrono::steady_clock::now();
            m_log->BeginTest();
            TestRun run = RunTest(test.Get(), repository.session(), m_log.Get(), reading);
            m_log->EndOfTest();
            m_testSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            StopIfInterrupted();
            if (std::optional<Failure> failure = m_log->TakeWriteFailure()) throw *failure;
            report.runs.push_back(std::move(run));
        }
    } catch (const RunInterrupted&) {
        m_log->EndOfTest();
        throw RunInterrupted(L"interrupted during the scan of " + m_store.name());
    } catch (...) {
        // The problem lines held so far go out before the failure is told.
        m_log->EndOfTest();
        throw;
    }
    return report;
}

// A failure of the file's run, told on standard error and kept as its outcome's reason.
void RepositoryRun::Tell(const std::wstring& message) {
    m_outcome.failure = message;
    m_errors.Line(L"vetro: " + message);
}

// The store's notes go where the run's errors go.
store::Notes RepositoryRun::Notes() const {
    return [this](const std::wstring& line) { m_errors.Line(line); };
}

OpenRepository::SaveHook RepositoryRun::SampleSaves() {
    return [this](const platform::SaveRecord&, platform::Repository& repository) { m_store.SaveSample(repository); };
}

// The repository as read, its items counted for the outcome.
platform::Repository RepositoryRun::Counted(platform::Repository repository) {
    size_t items = repository.systemDimension.items.size();
    for (const platform::Holder& holder : repository.holders) items += holder.items.size();
    m_outcome.loaded = true;
    m_outcome.items = items;
    if (m_context.loaded) m_context.loaded(items);
    return repository;
}

// The tests of the latest scan, for the outcome.
void RepositoryRun::Keep(const ScanReport& report) {
    m_outcome.tests.clear();
    for (size_t index = 0; index < report.runs.size(); ++index) {
        const TestRun& run = report.runs[index];
        TestOutcome test;
        test.id = run.id;
        test.name = run.name;
        test.failed = run.result == rcFailure;
        test.problemCount = run.recordCount();
        test.seconds = index < m_testSeconds.size() ? m_testSeconds[index] : 0;
        m_outcome.tests.push_back(std::move(test));
    }
    m_outcome.reported = true;
}

// The JUnit test cases of the file's last scan, each problem's as it is read; the test's
// time goes with its first case.
void RepositoryRun::WriteCases(const ScanReport& report) {
    JunitCases* junit = m_context.junit;
    if (!junit) return;
    for (size_t index = 0; index < report.runs.size(); ++index) {
        const TestRun& run = report.runs[index];
        double seconds = index < m_testSeconds.size() ? m_testSeconds[index] : 0;
        for (long position = 1; position <= run.foundCount; ++position) {
            const size_t at = static_cast<size_t>(position - 1);
            const FoundProblem* held = run.heldProblem(at);
            junit->Problem(run.name, at + 1, held ? *held : ReadFoundRecord(run, position).problem, seconds);
            seconds = 0;
        }
        if (run.result == rcFailure) {
            junit->TestFailed(run.name, seconds);
        } else if (run.foundCount <= 0) {
            junit->Passed(run.name, seconds);
        }
    }
}

}  // namespace plov::vetro
