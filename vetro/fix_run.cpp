// fix: scan, apply every problem's default fix (each removal saved in the journal before
// the next), write the file once, and scan again.
#include "repository_run.h"

#include "decimal_text.h"
#include "file_io.h"
#include "interrupt.h"
#include "junit_report.h"
#include "run_interrupted.h"
#include "test_points.h"
#include "count.h"

#include <algorithm>
#include <cstdint>

namespace plov::vetro {

namespace {

constexpr size_t kHeldFixLineBytes = 64 * 1024;
constexpr ULONGLONG kHeldFixLineMilliseconds = 200;

using text::Count;
using store::RepositoryWriter;

// The texts of one fix after the other: mostly the same fix name and result each time, each
// made again, and as UTF-8 for the journal, only when it changes.
class TextsOfFix {
public:
    const std::string& NameUtf8(const std::wstring& name) {
        if (!m_nameKnown || name != m_name) {
            m_name = name;
            m_nameUtf8 = text::ToUtf8(name);
            m_nameKnown = true;
        }
        return m_nameUtf8;
    }
    const std::wstring& Result(ResultCode result) {
        if (!m_resultKnown || result != m_result) {
            m_result = result;
            m_resultText = FixResultText(result);
            m_resultUtf8 = text::ToUtf8(m_resultText);
            m_resultKnown = true;
        }
        return m_resultText;
    }
    // Of the result last given to Result.
    const std::string& ResultUtf8() const noexcept { return m_resultUtf8; }

private:
    bool m_nameKnown = false;
    std::wstring m_name;
    std::string m_nameUtf8;
    bool m_resultKnown = false;
    ResultCode m_result = rcFailure;
    std::wstring m_resultText;
    std::string m_resultUtf8;
};

}  // namespace

int RepositoryRun::Fix() {
    // A fix of a file is the file's one writer from its first read to its last write.
    std::optional<RepositoryWriter> writer;
    if (m_store.isFile() && !m_options.dryRun) writer.emplace(m_store, Notes());
    int status = kExitClean;
    {
        OpenRepository repository(Counted(writer ? writer->TakeRepository() : m_store.Load(Notes())),
                                  writer ? WriterSaves(*writer) : SampleSaves());
        ScanReport report = ScanWith(repository, RecordReading::Fixes);
        m_outcome.problems = report.problemCount();
        ReachPoint("after-scan");
        PrintTable(report, m_out, Form());
        Keep(report);
        if (report.anyTestFailed()) {
            WriteCases(report);
            return kExitFailure;
        }

        bool failed = false;
        std::vector<PlannedFix> plan = Plan(report, failed);
        Say(L"");
        // Where no fix follows, this scan is the file's last: its problems are the JUnit cases.
        if (plan.empty()) {
            WriteCases(report);
            m_out.Line(L"Nothing to fix.");
            return failed ? kExitFailure : StatusOf(report);
        }
        if (m_options.dryRun) {
            WriteCases(report);
            m_out.Line(L"Would apply " + Count(plan.size(), L"fix", L"fixes") + L" to " + m_store.name() +
                       L" (dry run: nothing is changed)" + (m_options.quiet ? L"." : L":"));
            for (const PlannedFix& fix : plan) Say(L"  " + DescribeTarget(*fix.target) + L": " + fix.record->problem.fixName);
            return failed ? kExitFailure : StatusOf(report);
        }
        if (InterruptRequested()) {
            WriteCases(report);
            return Interrupted(0, plan.size());
        }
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

namespace {

// The order of a stable sort by holder ID, then by position from the highest, made on keys
// taken from the records once: a comparison of the records themselves reaches into a
// million records scattered in memory, many times each.
struct RemovalKey {
    uint32_t holder;  // the rank of the holder's ID among the plan's holder IDs
    long position;
    uint32_t index;  // the place in the plan: equal keys keep their order

    bool operator<(const RemovalKey& other) const noexcept {
        if (holder != other.holder) return holder < other.holder;
        if (position != other.position) return position > other.position;
        return index < other.index;
    }
};

std::vector<PlannedFix> InRemovalOrder(std::vector<PlannedFix> plan) {
    // A plan mostly names one holder or a few: each fix's holder is looked up among those
    // met so far, the last one first.
    std::vector<const std::wstring*> holders;
    std::vector<uint32_t> holderOf(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        const std::wstring& id = plan[i].target->holderId;
        uint32_t found = i > 0 ? holderOf[i - 1] : 0;
        if (holders.empty() || *holders[found] != id) {
            found = 0;
            while (found < holders.size() && *holders[found] != id) ++found;
            if (found == holders.size()) holders.push_back(&id);
        }
        holderOf[i] = found;
    }
    std::vector<uint32_t> rank(holders.size());
    {
        std::vector<uint32_t> byId(holders.size());
        for (uint32_t h = 0; h < byId.size(); ++h) byId[h] = h;
        std::sort(byId.begin(), byId.end(), [&](uint32_t a, uint32_t b) { return *holders[a] < *holders[b]; });
        for (uint32_t r = 0; r < byId.size(); ++r) rank[byId[r]] = r;
    }
    std::vector<RemovalKey> keys(plan.size());
    for (size_t i = 0; i < plan.size(); ++i)
        keys[i] = {rank[holderOf[i]], plan[i].target->position, static_cast<uint32_t>(i)};
    std::sort(keys.begin(), keys.end());
    std::vector<PlannedFix> ordered;
    ordered.reserve(plan.size());
    for (const RemovalKey& key : keys) ordered.push_back(plan[key.index]);
    return ordered;
}

}  // namespace

// The fixes to apply, the highest position of each holder first, so that a removal
// never moves an item that a later fix refers to.
std::vector<PlannedFix> RepositoryRun::Plan(const ScanReport& report, bool& failed) {
    std::vector<PlannedFix> plan;
    for (const TestRun& run : report.runs) {
        for (size_t at = 0; at < run.records.size(); ++at) {
            const FoundRecord& record = run.records[at];
            // The records hold what their fixes need; a text is read for the few not fixed.
            auto description = [&] {
                const FoundProblem* held = run.heldProblem(at);
                return held
                           ? held->description
                           : ReadFoundRecord(run, static_cast<long>(at + 1), RecordDetail::Summary).problem.description;
            };
            if (!record.defaultFix) {
                m_out.Line(L"Not fixed, the record has no fix: " + description());
            } else if (!record.problem.item) {
                m_out.Line(L"Not fixed, what the fix would remove cannot be read: " + description());
                failed = true;
            } else {
                plan.push_back({&record, &*record.problem.item});
            }
        }
    }
    return InRemovalOrder(std::move(plan));
}

int RepositoryRun::Interrupted(size_t applied, size_t planned) {
    m_errors.Line(L"vetro: interrupted after " + std::to_wstring(applied) + L" of " + std::to_wstring(planned) +
                  L" fixes; what they saved is written into " + m_store.name());
    return kExitInterrupted;
}

// What came of the fixes; when their removals could not be written into the file it
// says so, for they are only in the journal.
void RepositoryRun::PrintSummary(const Outcome& outcome, size_t planned, WriteState state) {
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

OpenRepository::SaveHook RepositoryRun::WriterSaves(RepositoryWriter& writer) {
    return [&writer](const platform::SaveRecord& save, platform::Repository&) { writer.Saved(save); };
}

// Applies the fixes in order until one fails to save or the run is interrupted. After a
// failed save the repository in memory differs from the stored one, and a later save
// would store a removal that was reported as failed: the run stops there.
RepositoryRun::Outcome RepositoryRun::ApplyAll(const std::vector<PlannedFix>& plan, OpenRepository& repository, RepositoryWriter* writer) {
    Say(L"Applying " + Count(plan.size(), L"fix", L"fixes") + L" to " + m_store.name() +
        (writer ? L" (journal: " + writer->journalPath() + L"):" : std::wstring(L" (in memory only; no journal):")));
    Outcome outcome;
    size_t succeeded = 0;
    // A line per fix, held to go out with the next ones in one write, at least every
    // 64 KiB and every 200 ms; anything written after them, an error first, finds them
    // gone out before it.
    ULONGLONG lastWrite = GetTickCount64();
    auto report = [&](const std::wstring& line, bool failure) {
        if (m_options.quiet && !failure) return;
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
    // A fix's lines, its target and the texts the fixes share, their room kept for the next:
    // a million fixes make no texts of their own.
    std::string journalLines;
    std::wstring line;
    RemovalTarget target;
    TextsOfFix texts;
    for (const PlannedFix& fix : plan) {
        if (InterruptRequested()) {
            outcome.interrupted = true;
            break;
        }
        if (!CurrentRemovalTarget(*fix.record, target)) {
            report(L"  " + DescribeTarget(*fix.target) + L": not applied, the item can no longer be read", true);
            if (m_context.junit) m_context.junit->FixNotApplied(fix.record->problem.fixName, *fix.target);
            continue;
        }
        const std::wstring& fixName = fix.record->problem.fixName;
        if (writer) {
            if (writer->runId().empty()) writer->BeginRun("fix");
            journalLines.clear();
            store::AppendRemoveIntentLine(journalLines, texts.NameUtf8(fixName), static_cast<size_t>(target.position));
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
        const std::wstring& resultText = texts.Result(result);
        if (writer) {
            try {
                journalLines.clear();
                store::AppendResultLine(journalLines, static_cast<long>(result), texts.ResultUtf8(), error);
                writer->NoteLines(journalLines);
            } catch (const Failure& failure) {
                if (!error) error = failure.description();
            }
        }

        line.assign(L"  ");
        AppendTarget(line, target);
        line += L": ";
        line += fixName;
        line += L": result ";
        AppendDecimal(line, static_cast<long>(result));
        line += L", ";
        line += resultText;
        report(line, result != rcSuccess || error.has_value());
        if (m_context.junit) m_context.junit->Fix(fixName, target, static_cast<long>(result), resultText, error);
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

}  // namespace plov::vetro
