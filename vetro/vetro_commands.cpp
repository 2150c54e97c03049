#include "vetro_commands.h"

#include "change_log.h"
#include "console_test_log.h"
#include "decimal_text.h"
#include "file_identity.h"
#include "file_io.h"
#include "host_components.h"
#include "interrupt.h"
#include "open_repository.h"
#include "plugin_client.h"
#include "report.h"
#include "repository_store.h"
#include "run_interrupted.h"
#include "file_outcome.h"
#include "test_points.h"
#include "trace_file.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <new>

namespace plov::vetro {

namespace {

constexpr size_t kHeldFixLineBytes = 64 * 1024;
constexpr ULONGLONG kHeldFixLineMilliseconds = 200;

using store::Count;
using store::FileHandle;
using store::LoggedChange;
using store::LoggedRun;
using store::RepositoryStore;
using store::RepositoryWriter;

// A fix the run would apply: a record with a default fix and a known target.
struct PlannedFix {
    const FoundRecord* record;
    const RemovalTarget* target;  // the record's
};

class Run {
public:
    Run(const Options& options, const Output& out, const Output& errors, const HostComponents& components,
        const RunContext& context, FileOutcome& outcome)
        : m_options(options),
          m_out(out),
          m_errors(errors),
          m_components(components),
          m_context(context),
          m_outcome(outcome),
          m_store(options.repository ? RepositoryStore::File(*options.repository) : RepositoryStore::BuiltInSample()),
          m_log(MakeObject<ConsoleTestLog>(errors)) {}

    int Scan() {
        OpenRepository repository(Counted(m_store.Load(Notes())), SampleSaves());
        ScanReport report = ScanWith(repository, RecordReading::OnDemand);
        m_outcome.problems = report.problemCount();
        try {
            if (m_options.json) {
                WriteJsonReport(report, m_out);
            } else {
                PrintTable(report, m_out);
            }
        } catch (const RunInterrupted&) {
            throw RunInterrupted(L"interrupted while the report of " + m_store.name() + L" was written; it is incomplete");
        }
        Keep(report);
        return StatusOf(report);
    }

    int Fix() {
        // A fix of a file is the file's one writer from its first read to its last write.
        std::optional<RepositoryWriter> writer;
        if (m_store.isFile() && !m_options.dryRun) writer.emplace(m_store, Notes());
        int status = kExitClean;
        {
            OpenRepository repository(Counted(writer ? writer->TakeRepository() : m_store.Load(Notes())),
                                      writer ? WriterSaves(*writer) : SampleSaves());
            ScanReport report = ScanWith(repository);
            m_outcome.problems = report.problemCount();
            store::ReachPoint("after-scan");
            PrintTable(report, m_out);
            Keep(report);
            if (report.anyTestFailed()) return kExitFailure;

            bool failed = false;
            std::vector<PlannedFix> plan = Plan(report, failed);
            // The problem texts were shown and kept; what the fixes need of a record is its
            // fix and its target. The texts go before the fixes make their own.
            for (TestRun& run : report.runs) {
                for (FoundRecord& record : run.records) std::wstring().swap(record.problem.description);
            }
            m_out.Line(L"");
            if (plan.empty()) {
                m_out.Line(L"Nothing to fix.");
                return failed ? kExitFailure : StatusOf(report);
            }
            if (m_options.dryRun) {
                m_out.Line(L"Would apply " + Count(plan.size(), L"fix", L"fixes") + L" to " + m_store.name() +
                           L" (dry run: nothing is changed):");
                for (const PlannedFix& fix : plan)
                    m_out.Line(L"  " + DescribeTarget(*fix.target) + L": " + fix.record->problem.fixName);
                return failed ? kExitFailure : StatusOf(report);
            }
            if (InterruptRequested()) return Interrupted(0, plan.size());

            Outcome outcome;
            try {
                outcome = ApplyAll(plan, repository, writer ? &*writer : nullptr);
            } catch (...) {
                // What the fixes saved goes into the file also when the run ends on a
                // failure of its own (its output cannot be written, for one).
                if (writer) {
                    try {
                        writer->WriteChanges();
                    } catch (const Failure&) {
                        // The next run writes them from the journal.
                    }
                }
                throw;
            }
            if (writer) {
                try {
                    writer->WriteChanges();
                } catch (const Failure& failure) {
                    PrintSummary(outcome, plan.size(),
                                 failure.number() == store::kErrChangesGivenUp ? WriteState::GivenUp
                                 : writer->unwritten() > 0                      ? WriteState::KeptInJournal
                                                                                : WriteState::Written);
                    Tell(failure.description());
                    return kExitFailure;
                }
            }
            PrintSummary(outcome, plan.size(), WriteState::Written);
            if (outcome.interrupted) return Interrupted(outcome.applied, plan.size());
            if (!outcome.allSucceeded || failed) status = kExitFailure;
            // When every fix was saved and written and the file reads back as exactly what
            // was written, the repository in memory is the file's: it is scanned as it is.
            if (writer && status != kExitFailure && writer->FileHoldsWhatWasWritten()) {
                plan.clear();
                report = ScanReport();
                return ScanAgain(repository);
            }
        }
        // The repository of the fixes is let go before the file is read again; the tests
        // and their collection may hold on to what they were given, and are made anew.
        m_tests.clear();
        m_collection.reset();
        OpenRepository after(m_store.Load(Notes()), SampleSaves());
        const int remaining = ScanAgain(after);
        return status == kExitFailure ? kExitFailure : remaining;
    }

    // The scan after the fixes, to show what is left.
    int ScanAgain(OpenRepository& repository) {
        m_out.Line(L"");
        m_out.Line(L"Scanning again:");
        ScanReport remaining = ScanWith(repository);
        PrintTable(remaining, m_out);
        Keep(remaining);
        m_outcome.problemsLeft = remaining.problemCount();
        return StatusOf(remaining);
    }

    int Undo() {
        RepositoryWriter writer(m_store, Notes());
        const store::ChangeLogState& log = writer.log();
        const LoggedRun* run = nullptr;
        if (m_options.undoRun) {
            run = log.FindRun(*m_options.undoRun);
            if (!run)
                return Refuse(L"the journal " + writer.journalPath() + L" holds no run " + json::FromUtf8(*m_options.undoRun) +
                              L" (a journal that was archived keeps the older runs in " + writer.journalPath() + L".old)");
            if (run->command != "fix")
                return Refuse(L"the run " + json::FromUtf8(run->id) + L" is " +
                              (run->command == "undo" ? L"an undo" : L"a " + json::FromUtf8(run->command)) +
                              L" run; undo takes back a fix run");
        } else {
            run = log.LastUndoableFix();
            if (!run) return Refuse(L"the journal " + writer.journalPath() + L" holds no fix whose removals are in the file");
        }
        const std::wstring runName = json::FromUtf8(run->id);
        const std::string runId = run->id;
        if (!run->undoneBy.empty())
            return Refuse(L"the fix run " + runName + L" was undone already, by the run " + json::FromUtf8(run->undoneBy));
        if (run->writtenCount == 0) return Refuse(L"the fix run " + runName + L" wrote no removal into the file");
        if (!run->end || *run->end != writer.content())
            return Refuse(m_store.name() + L" is not as the fix run " + runName +
                          L" left it (it changed since, or a later run changed it): undo puts items back only into "
                          L"the file that fix left");
        if (InterruptRequested()) return UndoInterrupted(L"before anything was changed; " + m_store.name() + L" is as it was");

        const std::vector<LoggedChange> undone = writer.ChangesOfRun(runId);
        std::vector<store::ItemChange> insertions;
        insertions.reserve(undone.size());
        for (auto removal = undone.rbegin(); removal != undone.rend(); ++removal) {
            store::ItemChange insertion = removal->change;
            insertion.kind = store::ItemChange::Kind::Insert;
            insertions.push_back(std::move(insertion));
        }
        writer.TakeRepository();  // only the file's text is changed
        writer.BeginRun("undo", runId);
        writer.Restore(insertions);
        try {
            writer.WriteChanges();
        } catch (const Failure& failure) {
            return Refuse(failure.description());
        }
        if (InterruptRequested())
            return UndoInterrupted(L"after the undo was written whole into " + m_store.name());
        m_out.Line(L"Put back " + Count(insertions.size(), L"item", L"items") + L" that the fix run " + runName +
                   L" removed from " + m_store.name() + L":");
        for (auto removal = undone.rbegin(); removal != undone.rend(); ++removal)
            m_out.Line(L"  " + DescribeTarget(TargetOf(*removal)));
        OpenRepository after(m_store.Load(Notes()), SampleSaves());
        return ScanAgain(after);
    }

private:
    static int StatusOf(const ScanReport& report) {
        if (report.anyTestFailed()) return kExitFailure;
        return report.problemCount() == 0 ? kExitClean : kExitProblems;
    }

    // The collection is made, and its tests read, once per run, after the first
    // repository has loaded: a file that does not load is reported alone.
    const std::vector<ComPtr<ITest>>& Tests() {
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
    ScanReport ScanWith(OpenRepository& repository, RecordReading reading = RecordReading::All) {
        ScanReport report;
        report.repository = m_store.name();
        report.collection = m_options.collection;
        try {
            StopIfInterrupted();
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

    // The fixes to apply, the highest position of each holder first, so that a removal
    // never moves an item that a later fix refers to.
    std::vector<PlannedFix> Plan(const ScanReport& report, bool& failed) {
        std::vector<PlannedFix> plan;
        for (const TestRun& run : report.runs) {
            for (const FoundRecord& record : run.records) {
                if (!record.defaultFix) {
                    m_out.Line(L"Not fixed, the record has no fix: " + record.problem.description);
                } else if (!record.problem.item) {
                    m_out.Line(L"Not fixed, what the fix would remove cannot be read: " + record.problem.description);
                    failed = true;
                } else {
                    plan.push_back({&record, &*record.problem.item});
                }
            }
        }
        std::stable_sort(plan.begin(), plan.end(), [](const PlannedFix& a, const PlannedFix& b) {
            if (a.target->holderId != b.target->holderId) return a.target->holderId < b.target->holderId;
            return a.target->position > b.target->position;
        });
        return plan;
    }

    struct Outcome {
        bool allSucceeded = false;
        bool interrupted = false;
        size_t applied = 0;  // fixes run, whatever their result
        size_t succeeded = 0;
    };

    int Interrupted(size_t applied, size_t planned) {
        m_errors.Line(L"vetro: interrupted after " + std::to_wstring(applied) + L" of " + std::to_wstring(planned) +
                      L" fixes; what they saved is written into " + m_store.name());
        return kExitInterrupted;
    }

    int Refuse(const std::wstring& why) {
        const bool said = why.find(L"nothing was written") != std::wstring::npos;
        Tell(L"cannot undo: " + why + (said ? L"" : L"; nothing was written"));
        return kExitFailure;
    }

    // A failure of the file's run, told on standard error and kept as its outcome's reason.
    void Tell(const std::wstring& message) {
        m_outcome.failure = message;
        m_errors.Line(L"vetro: " + message);
    }

    int UndoInterrupted(const std::wstring& when) {
        m_errors.Line(L"vetro: interrupted " + when);
        return kExitInterrupted;
    }

    // The store's notes go where the run's errors go.
    store::Notes Notes() const {
        return [this](const std::wstring& line) { m_errors.Line(line); };
    }

    // A fix's target as the journal records it.
    static LoggedChange JournalTarget(const RepositoryWriter& writer, const RemovalTarget& target) {
        LoggedChange change = writer.ChangeAt(store::ItemChange::Kind::Remove, static_cast<size_t>(target.position),
                                              {target.itemId, target.itemName, target.itemType});
        change.holderId = target.holderId;
        change.holderName = target.holderName;
        return change;
    }

    static RemovalTarget TargetOf(const LoggedChange& change) {
        RemovalTarget target;
        target.holderId = change.holderId;
        target.holderName = change.holderName;
        target.position = static_cast<long>(change.change.position);
        target.itemId = change.change.item.objectId;
        target.itemName = change.change.item.name;
        target.itemType = change.change.item.type;
        return target;
    }

    enum class WriteState { Written, KeptInJournal, GivenUp };

    // What came of the fixes; when their removals could not be written into the file it
    // says so, for they are only in the journal.
    void PrintSummary(const Outcome& outcome, size_t planned, WriteState state) {
        const size_t failed = outcome.applied - outcome.succeeded;
        const size_t notApplied = planned - outcome.applied;
        if (state == WriteState::Written) {
            m_out.Line(Count(outcome.succeeded, L"fix", L"fixes") + L" succeeded, " + std::to_wstring(failed) + L" did not, " +
                       std::to_wstring(notApplied) + L" not applied.");
        } else if (state == WriteState::GivenUp) {
            m_out.Line(Count(outcome.succeeded, L"fix", L"fixes") + L" succeeded, but " + (outcome.succeeded == 1 ? L"its" : L"their") +
                       L" removals were given up and not written into " + m_store.name() + L"; " + std::to_wstring(failed) +
                       L" did not, " + std::to_wstring(notApplied) + L" not applied.");
        } else {
            m_out.Line(Count(outcome.succeeded, L"fix", L"fixes") + L" succeeded and " +
                       (outcome.succeeded == 1 ? L"is" : L"are") + L" saved in the journal, but not written into " +
                       m_store.name() + L"; " + std::to_wstring(failed) + L" did not, " + std::to_wstring(notApplied) +
                       L" not applied.");
        }
    }

    OpenRepository::SaveHook SampleSaves() {
        return [this](const platform::SaveRecord&, platform::Repository& repository) { m_store.SaveSample(repository); };
    }

    static OpenRepository::SaveHook WriterSaves(RepositoryWriter& writer) {
        return [&writer](const platform::SaveRecord& save, platform::Repository&) { writer.Saved(save); };
    }

    // Applies the fixes in order until one fails to save or the run is interrupted. After a
    // failed save the repository in memory differs from the stored one, and a later save
    // would store a removal that was reported as failed: the run stops there.
    Outcome ApplyAll(const std::vector<PlannedFix>& plan, OpenRepository& repository, RepositoryWriter* writer) {
        m_out.Line(L"Applying " + Count(plan.size(), L"fix", L"fixes") + L" to " + m_store.name() +
                   (writer ? L" (journal: " + writer->journalPath() + L"):"
                           : std::wstring(L" (in memory only; no journal):")));
        Outcome outcome;
        size_t succeeded = 0;
        // A line per fix, held to go out with the next ones in one write, at least every
        // 64 KiB and every 200 ms; anything written after them, an error first, finds them
        // gone out before it.
        ULONGLONG lastWrite = GetTickCount64();
        auto report = [&](const std::wstring& line) {
            m_out.HoldLine(line);
            const ULONGLONG now = GetTickCount64();
            if (m_out.held() < kHeldFixLineBytes && now - lastWrite < kHeldFixLineMilliseconds) return;
            m_out.Flush();
            lastWrite = now;
        };
        struct FlushOnLeave {
            const Output& out;
            ~FlushOnLeave() {
                try {
                    out.Flush();
                } catch (...) {
                }
            }
        } flushOnLeave{m_out};
        std::string journalLines;  // a fix's record, its room kept for the next
        for (const PlannedFix& fix : plan) {
            if (InterruptRequested()) {
                outcome.interrupted = true;
                break;
            }
            std::optional<RemovalTarget> target = CurrentRemovalTarget(*fix.record);
            if (!target) {
                report(L"  " + DescribeTarget(*fix.target) + L": not applied, the item can no longer be read");
                continue;
            }
            if (writer) {
                if (writer->runId().empty()) writer->BeginRun("fix");
                journalLines.clear();
                store::AppendRemoveIntentLine(journalLines, json::ToUtf8(fix.record->problem.fixName), JournalTarget(*writer, *target));
                writer->NoteLines(journalLines);
            }
            ++outcome.applied;
            ResultCode result = rcFailure;
            std::optional<std::wstring> error;
            try {
                result = ApplyFix(*fix.record, repository.session(), m_log.Get());
            } catch (const Failure& failure) {
                error = L"The fix could not be run: " + failure.description();
            }
            std::optional<Failure> saveFailure = repository.TakeSaveFailure();
            if (saveFailure) error = saveFailure->description();
            if (writer) {
                try {
                    journalLines.clear();
                    store::AppendResultLine(journalLines, JournalTarget(*writer, *target), static_cast<long>(result),
                                            json::ToUtf8(FixResultText(result)), error);
                    writer->NoteLines(journalLines);
                } catch (const Failure& failure) {
                    if (!error) error = failure.description();
                }
            }

            report(L"  " + DescribeTarget(*target) + L": " + fix.record->problem.fixName + L": result " +
                   DecimalText(static_cast<long>(result)) + L", " + FixResultText(result));
            if (result == rcSuccess) ++succeeded;
            if (error) {
                m_out.Line(L"    " + *error);
                Tell(L"stopped after a fix that failed: " + *error);
                break;
            }
        }
        // The last fix's history lines go into the journal before the run reports.
        bool historyWritten = true;
        if (writer) {
            try {
                writer->WriteHeldLines();
            } catch (const Failure& failure) {
                Tell(failure.description());
                historyWritten = false;
            }
        }
        m_out.Flush();
        outcome.succeeded = succeeded;
        outcome.allSucceeded = succeeded == plan.size() && historyWritten;
        m_outcome.fixed = succeeded;
        return outcome;
    }

    // The repository as read, its items counted for the outcome.
    platform::Repository Counted(platform::Repository repository) {
        size_t items = repository.systemDimension.items.size();
        for (const platform::Holder& holder : repository.holders) items += holder.items.size();
        m_outcome.loaded = true;
        m_outcome.items = items;
        if (m_context.loaded) m_context.loaded(items);
        return repository;
    }

    // The tests of the latest scan, for the outcome; their problems' texts when asked for.
    void Keep(const ScanReport& report) {
        m_outcome.tests.clear();
        for (size_t index = 0; index < report.runs.size(); ++index) {
            const TestRun& run = report.runs[index];
            TestOutcome test;
            test.id = run.id;
            test.name = run.name;
            test.failed = run.result == rcFailure;
            test.problemCount = run.recordCount();
            test.seconds = index < m_testSeconds.size() ? m_testSeconds[index] : 0;
            if (m_context.keepProblems) {
                for (long position = 1; position <= run.foundCount; ++position) {
                    const size_t at = static_cast<size_t>(position - 1);
                    test.problems.push_back(at < run.records.size() ? run.records[at].problem
                                                                    : ReadFoundRecord(run, position).problem);
                }
            }
            m_outcome.tests.push_back(std::move(test));
        }
        m_outcome.reported = true;
    }

    const Options& m_options;
    const Output& m_out;
    const Output& m_errors;
    const HostComponents& m_components;
    const RunContext& m_context;
    FileOutcome& m_outcome;
    std::vector<double> m_testSeconds;
    RepositoryStore m_store;
    ComPtr<ConsoleTestLog> m_log;
    std::optional<TestCollectionClient> m_collection;
    std::vector<ComPtr<ITest>> m_tests;
};

// One file's run as a whole: the trace, the host's components, the command.
int RunOne(const Options& options, const Output& out, const Output& errors, const RunContext& context,
           FileOutcome& outcome) {
    try {
        std::optional<TraceFile> trace;
        if (options.traceFile) {
            std::vector<ListedFile> repositories;
            if (options.repository) repositories.push_back({*options.repository, *options.repository, {}});
            trace.emplace(options, repositories);
        }
        HostComponents components(trace.has_value());
        int status = kExitFailure;
        std::exception_ptr failure;
        try {
            Run run(options, out, errors, components, context, outcome);
            switch (options.command) {
            case Options::Command::Scan: status = run.Scan(); break;
            case Options::Command::Undo: status = run.Undo(); break;
            default: status = run.Fix(); break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Also after a failure: the trace is what tells where it happened.
        if (trace) trace->Write(components.logging().lines());
        store::ReachPoint("end");
        if (failure) std::rethrow_exception(failure);
        return status;
    } catch (const RunInterrupted& interrupted) {
        errors.TryLine(L"vetro: " + interrupted.message());
        return kExitInterrupted;
    } catch (const Failure& failure) {
        outcome.failure = failure.description();
    } catch (const std::bad_alloc&) {
        outcome.failure = L"out of memory: the repository is too large for the memory this program can use";
    } catch (const std::exception& error) {
        outcome.failure = json::FromUtf8(error.what());
    }
    errors.TryLine(L"vetro: " + outcome.failure);
    return kExitFailure;
}

}  // namespace

FileOutcome RunFile(const Options& options, const Output& out, const Output& errors, const RunContext& context) {
    const auto start = std::chrono::steady_clock::now();
    FileOutcome outcome;
    store::SetTestPointFile(options.repository ? *options.repository : std::wstring());
    outcome.status = RunOne(options, out, errors, context, outcome);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

int RunVetro(const Options& options, const Output& out, const Output& errors) {
    if (options.command == Options::Command::Help) {
        out.Write(UsageText());
        return kExitClean;
    }
    if (options.command == Options::Command::Version) {
        out.Write(VersionText());
        return kExitClean;
    }
    return RunFile(options, out, errors, RunContext()).status;
}

}  // namespace plov::vetro
