// undo: put back the items a fix run removed, each at its position, then scan again; and
// what undo would put back (--dry-run) and the runs it can choose from (--list), reading only.
#include "repository_run.h"

#include "file_io.h"
#include "interrupt.h"
#include "count.h"

#include <algorithm>
#include <optional>

namespace plov::vetro {

namespace {

using text::Count;
using store::LoggedChange;
using store::LoggedRun;
using store::RepositoryStore;
using store::RepositoryWriter;

}  // namespace

// The fix run an undo takes back (the one --run names, or the last fix whose removals are
// in the file), when the journal and the file's content allow; else none, and why.
const LoggedRun* RepositoryRun::RunToUndo(const store::ChangeLogState& log, const store::ContentId& content,
                                          const std::wstring& journalPath, std::wstring& why) const {
    const LoggedRun* run = nullptr;
    if (m_options.undoRun) {
        run = log.FindRun(*m_options.undoRun);
        if (!run) {
            why = L"the journal " + journalPath + L" holds no run " + text::FromUtf8(*m_options.undoRun) +
                  L" (a journal that was archived keeps the older runs in " + journalPath + L".old)";
            return nullptr;
        }
        if (run->command != "fix") {
            why = L"the run " + text::FromUtf8(run->id) + L" is " +
                  (run->command == "undo" ? L"an undo" : L"a " + text::FromUtf8(run->command)) +
                  L" run; undo takes back a fix run";
            return nullptr;
        }
    } else {
        run = log.LastUndoableFix();
        if (!run) {
            why = L"the journal " + journalPath + L" holds no fix whose removals are in the file";
            return nullptr;
        }
    }
    const std::wstring runName = text::FromUtf8(run->id);
    if (!run->undoneBy.empty()) {
        why = L"the fix run " + runName + L" was undone already, by the run " + text::FromUtf8(run->undoneBy);
    } else if (run->writtenCount == 0) {
        why = L"the fix run " + runName + L" wrote no removal into the file";
    } else if (!run->end || *run->end != content) {
        why = m_store.name() + L" is not as the fix run " + runName +
              L" left it (it changed since, or a later run changed it): undo puts items back only into the file that "
              L"fix left";
    } else {
        return run;
    }
    return nullptr;
}

int RepositoryRun::Undo() {
    if (m_options.listRuns) return ListRuns();
    if (m_options.dryRun) return UndoDryRun();
    // Let go, with the changes it put back, before the file is scanned again: a scan that
    // finds a million items needs the room.
    std::optional<RepositoryWriter> writer(std::in_place, m_store, Notes());
    std::wstring why;
    const LoggedRun* run = RunToUndo(writer->log(), writer->content(), writer->journalPath(), why);
    if (!run) return Refuse(why);
    const std::wstring runName = text::FromUtf8(run->id);
    const std::string runId = run->id;
    if (InterruptRequested()) return UndoInterrupted(L"before anything was changed; " + m_store.name() + L" is as it was");

    writer->TakeRepository();  // only the file's text is changed
    store::RunChanges undone = writer->ChangesOfRun(runId, run->writtenCount);
    // The removals taken back from the last: each item goes back where it was before it.
    std::reverse(undone.changes.begin(), undone.changes.end());
    for (store::ItemChange& insertion : undone.changes) insertion.kind = store::ItemChange::Kind::Insert;
    writer->BeginRun("undo", runId);
    writer->Restore(std::move(undone.changes));
    std::vector<store::ItemChange> putBack;
    try {
        putBack = writer->WriteChanges();
    } catch (const Failure& failure) {
        return Refuse(failure.description());
    }
    if (InterruptRequested())
        return UndoInterrupted(L"after the undo was written whole into " + m_store.name());
    PrintPutBack(L"Put back ", undone.holder, putBack, runName, m_options.quiet ? L"." : L":");
    std::vector<store::ItemChange>().swap(putBack);
    writer.reset();
    OpenRepository after(m_store.Load(Notes()), SampleSaves());
    return ScanAgain(after);
}

// What undo would put back, worked out from the journal and the file as undo would find
// them, reading only: no journal line, no write, no lock but the instant's probe for a
// writer at work.
int RepositoryRun::UndoDryRun() {
    const std::wstring journalPath = m_store.Resolved().journalPath;
    RepositoryStore::Settled settled;
    try {
        settled = m_store.ReadSettled();
    } catch (const Failure& failure) {
        if (failure.number() == store::kErrJournalHeld || failure.number() == store::kErrChangesGivenUp)
            return Refuse(failure.description());
        throw;
    }
    std::wstring why;
    const LoggedRun* run = RunToUndo(settled.log, settled.content, journalPath, why);
    if (!run) return Refuse(why);
    const std::string runId = run->id;
    if (settled.recovered > 0)
        m_out.Line(L"Undo first settles the " + Count(settled.recovered, L"change", L"changes") +
                   L" an earlier run saved in the journal " + journalPath + L" and did not write into " + m_store.name() +
                   L", as vetro fix would.");
    const std::vector<LoggedChange> removed = m_store.ReadSettled(runId).log.keptRun;
    // Put back from the last removal, as undo does.
    std::vector<store::ItemChange> putBack;
    putBack.reserve(removed.size());
    for (auto removal = removed.rbegin(); removal != removed.rend(); ++removal) putBack.push_back(removal->change);
    const store::RunHolder holder =
        removed.empty() ? store::RunHolder() : store::RunHolder{removed.front().holderId, removed.front().holderName};
    PrintPutBack(L"Would put back ", holder, putBack, text::FromUtf8(runId), L" (dry run: nothing is changed):");
    return kExitClean;
}

// The runs the journal holds, oldest first, and what became of each.
int RepositoryRun::ListRuns() {
    const std::wstring journalPath = m_store.Resolved().journalPath;
    bool writerRunning = false;
    const std::optional<store::ChangeLogState> log = m_store.ReadLog(&writerRunning);
    if (!log || log->runs.empty()) {
        m_out.Line(L"No runs: " + m_store.name() + (log ? L"'s journal " + journalPath + L" holds none."
                                                         : L" has no journal (" + journalPath + L")."));
        return kExitClean;
    }
    // The run a plain undo would take back now: decided as the undo decides, on the journal
    // and the file as it would find them (none while a writer is at work).
    std::string undoable;
    if (!writerRunning) {
        try {
            const RepositoryStore::Settled settled = m_store.ReadSettled();
            std::wstring why;
            if (const LoggedRun* run = RunToUndo(settled.log, settled.content, journalPath, why)) undoable = run->id;
        } catch (const Failure&) {
            // Undo would refuse; the list says what the journal holds.
        }
    }
    std::vector<std::vector<std::wstring>> rows{{L"Run", L"Time (UTC)", L"Command", L"Changes in the file", L"Undone"}};
    for (const LoggedRun& run : log->runs) {
        const size_t unwritten = static_cast<size_t>(std::count_if(
            log->pending.begin(), log->pending.end(), [&](const LoggedChange& change) { return change.run == run.id; }));
        std::wstring changes;
        if (run.command == "fix") changes = Count(run.writtenCount, L"removal", L"removals");
        else if (run.command == "undo") changes = Count(run.writtenCount, L"item", L"items") + L" put back";
        else changes = L"writes an earlier run's";
        if (unwritten > 0) changes += L", " + std::to_wstring(unwritten) + L" saved but not written";
        std::wstring undone = L"-";
        if (run.command == "fix" && !run.undoneBy.empty()) undone = L"yes, by " + text::FromUtf8(run.undoneBy);
        else if (run.id == undoable) undone = L"no: vetro undo takes it back";
        else if (run.command == "fix" && run.writtenCount > 0) undone = L"no";
        std::wstring time = text::FromUtf8(run.time);
        if (time.size() >= 19 && time[10] == L'T') time = time.substr(0, 10) + L" " + time.substr(11, 8);
        rows.push_back({text::FromUtf8(run.id), time, text::FromUtf8(run.command), changes, undone});
    }
    m_out.Line(L"Runs in the journal " + journalPath + L" of " + m_store.name() + L", the oldest first:");
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t column = 0; column < row.size(); ++column) widths[column] = std::max(widths[column], row[column].size());
    for (const auto& row : rows) {
        std::wstring line;
        for (size_t column = 0; column < row.size(); ++column) {
            line += L"  " + row[column];
            if (column + 1 < row.size()) line += std::wstring(widths[column] - row[column].size(), L' ');
        }
        m_out.Line(line);
    }
    if (log->startsArchived) m_out.Line(L"Older runs are in the journal's archive " + journalPath + L".old.");
    if (writerRunning)
        m_errors.Line(L"vetro: another vetro is changing " + m_store.name() + L" now (it holds the journal " + journalPath +
                      L"): its run is still going on");
    return kExitClean;
}

// "Put back 3 items that the fix run RUN removed from FILE:" and the items, the last
// removal first.
void RepositoryRun::PrintPutBack(const wchar_t* verb, const store::RunHolder& holder,
                                 const std::vector<store::ItemChange>& putBack, const std::wstring& runName,
                                 const wchar_t* ending) {
    m_out.Line(verb + Count(putBack.size(), L"item", L"items") + L" that the fix run " + runName + L" removed from " +
               m_store.name() + ending);
    if (m_options.quiet) return;
    BufferedOutput listed(m_out);
    for (const store::ItemChange& insertion : putBack) listed.Line(L"  " + DescribeTarget(TargetOf(holder, insertion)));
    listed.Flush();
}

int RepositoryRun::Refuse(const std::wstring& why) {
    const bool said = why.find(L"nothing was written") != std::wstring::npos;
    Tell(L"cannot undo: " + why + (said ? L"" : L"; nothing was written"));
    return kExitFailure;
}

int RepositoryRun::UndoInterrupted(const std::wstring& when) {
    m_errors.Line(L"vetro: interrupted " + when);
    return kExitInterrupted;
}

RemovalTarget RepositoryRun::TargetOf(const store::RunHolder& holder, const store::ItemChange& change) {
    RemovalTarget target;
    target.holderId = holder.id;
    target.holderName = holder.name;
    target.position = static_cast<long>(change.position);
    target.itemId = change.item.objectId;
    target.itemName = change.item.name;
    target.itemType = change.item.type;
    return target;
}

}  // namespace plov::vetro
