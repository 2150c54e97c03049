// undo: put back the items a fix run removed, each at its position, then scan again.
#include "repository_run.h"

#include "file_io.h"
#include "interrupt.h"

#include <algorithm>
#include <optional>

namespace plov::vetro {

namespace {

using store::Count;
using store::LoggedRun;
using store::RepositoryWriter;

}  // namespace

int RepositoryRun::Undo() {
    // Let go, with the changes it put back, before the file is scanned again: a scan that
    // finds a million items needs the room.
    std::optional<RepositoryWriter> writer(std::in_place, m_store, Notes());
    const store::ChangeLogState& log = writer->log();
    const LoggedRun* run = nullptr;
    if (m_options.undoRun) {
        run = log.FindRun(*m_options.undoRun);
        if (!run)
            return Refuse(L"the journal " + writer->journalPath() + L" holds no run " + json::FromUtf8(*m_options.undoRun) +
                          L" (a journal that was archived keeps the older runs in " + writer->journalPath() + L".old)");
        if (run->command != "fix")
            return Refuse(L"the run " + json::FromUtf8(run->id) + L" is " +
                          (run->command == "undo" ? L"an undo" : L"a " + json::FromUtf8(run->command)) +
                          L" run; undo takes back a fix run");
    } else {
        run = log.LastUndoableFix();
        if (!run) return Refuse(L"the journal " + writer->journalPath() + L" holds no fix whose removals are in the file");
    }
    const std::wstring runName = json::FromUtf8(run->id);
    const std::string runId = run->id;
    if (!run->undoneBy.empty())
        return Refuse(L"the fix run " + runName + L" was undone already, by the run " + json::FromUtf8(run->undoneBy));
    if (run->writtenCount == 0) return Refuse(L"the fix run " + runName + L" wrote no removal into the file");
    if (!run->end || *run->end != writer->content())
        return Refuse(m_store.name() + L" is not as the fix run " + runName +
                      L" left it (it changed since, or a later run changed it): undo puts items back only into "
                      L"the file that fix left");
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
    m_out.Line(L"Put back " + Count(putBack.size(), L"item", L"items") + L" that the fix run " + runName +
               L" removed from " + m_store.name() + L":");
    BufferedOutput listed(m_out);
    for (const store::ItemChange& insertion : putBack) listed.Line(L"  " + DescribeTarget(TargetOf(undone.holder, insertion)));
    listed.Flush();
    std::vector<store::ItemChange>().swap(putBack);
    writer.reset();
    OpenRepository after(m_store.Load(Notes()), SampleSaves());
    return ScanAgain(after);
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
