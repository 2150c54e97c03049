// The one writer of a repository file (RepositoryWriter), the recovery of what an earlier
// run left unwritten (DecideRecovery), and the judgement of the files staged beside the
// file (JudgeStagedFiles). The records the journal holds are told in change_log.h.
//
// The caller:
//   - makes a RepositoryWriter of the store (a file, never the built-in sample). It takes
//     the journal for writing or refuses the run, settles what an earlier run left
//     unwritten (DecideRecovery, below), and reads the file: TakeRepository gives it, and
//     log() and content() what the journal and the file hold now.
//   - begins its run (BeginRun) before its first change, and passes each save on as it is
//     made (Saved), the history that goes with it held beside (NoteLines) and written with
//     the next append, or by WriteHeldLines. An undo reads the changes of the run it takes
//     back (ChangesOfRun) and gives the items to put back (Restore).
//   - when finished saving, the caller can write the changes into the file
//     (WriteChanges), in one replace; a Failure of kErrChangesGivenUp or kErrNotWritten
//     says what became of them, and a caller that ends on a failure of its own writes them
//     first, so that they are in the file. Changes left in the journal are the next
//     writer's to settle.
//   - lets the writer go: its end writes the history held and flushes the journal.
//
// How a repository file is changed, and what a crash at any point leaves.
//
// One writer at a time: the run that holds the journal open for writing (RepositoryWriter).
// It reads the journal whole before it appends anything, so that a damaged journal, one of
// another format, or a file that is not a journal is refused untouched. Then:
//   1. Each removal a save makes is appended as "saved", in the journal file before the
//      save returns (it outlives the process), in one write with the history lines held
//      before it (the fix's "remove", the last fix's "result"), and on disk at the next
//      commit point: after
//      kFlushAfterChanges more or kFlushAfterMs, before each rewrite, and before the run
//      reports (an undo's insertions wait for step 3). The file is not touched.
//   2. The new content is staged beside the file under a name of its own,
//      "<file>.<pid>-<n>-<tick>.vetro-tmp", written whole and on disk.
//   3. "rewrite" is appended (after an undo's "restored" records, in the same write),
//      naming the staged file and the content it holds, and is on disk.
//   4. The staged file takes the file's place in one replace.
//   5. "written" is appended: the changes before it are settled, and the content it names
//      is the base of the next ones.
// A crash in 1 or 2 leaves the file as it was, with the saved changes unsettled: the next
// writer replays them (DecideRecovery: the file is their base and holds every item they
// name) and deletes the staged file, which no "rewrite" names. A crash between 3 and 5
// leaves the file holding the old content or the new: the next writer replays, or only
// appends the missing "written". A power loss loses at most the removals since the last
// flush, none of which the file holds: every rewrite comes after a flush. Read-only runs never write: they show the file as the
// journal leaves it (RepositoryStore::Load). Changes that do not fit the file are given up
// ("abandoned") and listed, never applied.
#pragma once

#include "repository_store.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plov::store {

// What a journal's unwritten changes mean for the file as it is.
enum class Recovery {
    NothingPending,  // nothing unsettled
    AlreadyWritten,  // the file holds the rewrite the journal began: only its "written" is missing
    Replay,          // the file is the content the changes apply to, and holds every item they name
    GiveUp,          // the file is another content, or does not hold what the changes name
};
struct RecoveryDecision {
    Recovery action = Recovery::NothingPending;
    std::wstring why;      // for GiveUp: in words, what does not fit
    std::string replayed;  // for Replay, from DecideRecovery: the file's text with the changes made
};
// The judgement, from the journal's state and the file: its content's identity, the items
// of its system dimension, and which objects it holds. A removal is replayed only where a
// fix would make it now, onto an item whose object the file does not hold: a journal
// written by hand or planted by another never removes a sound item.
RecoveryDecision JudgeChanges(const ChangeLogState& log, const ContentId& file, HolderItems items,
                              const std::function<bool(std::string_view objectIdUtf8)>& objectExists);
// The one decision, for the file's text as read (text, with the layout and items parsed
// from it): JudgeChanges, and for Replay the changes made on the text, so that no caller
// decides again; changes that cannot be made on it are given up.
RecoveryDecision DecideRecovery(const ChangeLogState& log, const ContentId& file, std::string text,
                                RepositoryLayout layout, HolderItems items,
                                const std::function<bool(std::string_view objectIdUtf8)>& objectExists);

// Judges the staged files beside target by the journal: a file no unsettled "rewrite" names,
// or one whose content the file or the journal holds, is deleted; the one an unsettled
// rewrite names, whole, while the file (content `file`, none when missing) is neither the
// base nor the rewrite's content, is kept and its path given.
std::optional<std::wstring> JudgeStagedFiles(const std::wstring& target, const ChangeLogState& log,
                                             const std::optional<ContentId>& file);

// The changes of a run as the file took them, in the order made, and their holder.
struct RunChanges {
    RunHolder holder;
    std::vector<ItemChange> changes;
};

// The one run that changes a repository file: it holds the journal for writing, so no
// other vetro changes the file meanwhile. Each removal saved is on disk in the journal
// when the save returns; WriteChanges puts the changes into the file in one replace, and
// does so by itself every kRewriteAfter changes.
class RepositoryWriter {
public:
    static constexpr size_t kRewriteAfter = 100000;
    // Group commit: removals are in the journal file when a save returns, and on disk at
    // the latest after this many more, or this long, and before every rewrite.
    static constexpr size_t kFlushAfterChanges = 1000;
    static constexpr DWORD kFlushAfterMs = 1000;
    // A journal larger than this, with nothing unsettled, is archived when a writer opens it.
    static constexpr unsigned long kArchiveAboveBytes = 64ul << 20;

    // Takes the journal, reads it (refusing a damaged or foreign one before anything is
    // appended), writes what an earlier run left unwritten (saying so on notes) and reads
    // the file. Raises a Failure naming the file: another vetro holds it (kErrJournalHeld),
    // the file cannot be changed, or the journal's changes do not fit it (kErrChangesGivenUp:
    // they are then given up, and listed). The file is the one the store resolved (the
    // store resolves it now if it has not yet); the writer keeps that, not the store.
    RepositoryWriter(const RepositoryStore& store, Notes notes);
    RepositoryWriter(const RepositoryWriter&) = delete;
    RepositoryWriter& operator=(const RepositoryWriter&) = delete;
    // Flushes what the journal was given.
    ~RepositoryWriter();

    const std::wstring& journalPath() const noexcept { return m_journal.path(); }
    const ChangeLogState& log() const noexcept { return m_log; }
    const ContentId& content() const noexcept { return m_base; }
    // The repository read; once.
    Repository TakeRepository() { return std::move(m_repository); }

    // Starts the journal's record of a run; every change saved after belongs to it.
    void BeginRun(const char* command, const std::string& undoes = std::string());
    const std::string& runId() const noexcept { return m_run; }
    // A change of this run at a place in the system dimension, as the journal names it.
    LoggedChange ChangeAt(ItemChange::Kind kind, size_t position, const HolderItem& item) const;

    // What a save stores: its removals, in the journal file before it returns (on disk at
    // the next commit point).
    void Saved(const SaveRecord& save);
    // The changes of the run the journal names, as the file took them (for undo): read
    // from the journal again, in the order made; room made for `expected` of them.
    RunChanges ChangesOfRun(const std::string& run, size_t expected = 0);
    // Items to put back; they go into the journal with the rewrite that writes them, once
    // the new content is staged and found to fit: an undo that cannot be written leaves
    // nothing unsettled. WriteChanges gives them back.
    void Restore(std::vector<ItemChange> insertions);
    // Records of the history (what a fix is about to do, what came of it), laid out as
    // lines (AppendRemoveIntentLine, AppendResultLine). They are held, and go into the
    // journal in the order noted with its next append: the save of the fix they belong to
    // or of the next one, a rewrite, or WriteHeldLines. A fix then costs one write.
    void NoteLines(const std::string& lines);
    // Writes the history lines held; on a failure they stay held.
    void WriteHeldLines();

    // Changes saved in the journal and not yet written into the file.
    size_t unwritten() const noexcept { return m_unwritten.size(); }
    // Changes written into the file by this writer.
    size_t written() const noexcept { return m_writtenCount; }
    // True when the file, read back, is exactly the content last written into it.
    bool FileHoldsWhatWasWritten() const;
    // A commit point: every change saved so far is on disk in the journal.
    void Commit();
    // Writes the changes saved into the file (a commit point first). When the file changed since it was read,
    // nothing is written, the changes are given up in the journal and a Failure of number
    // kErrChangesGivenUp lists them. When the file cannot be written, the changes stay in
    // the journal and a Failure of number kErrNotWritten says so.
    // Gives the changes written (none when there were none), in the order made.
    std::vector<ItemChange> WriteChanges();

private:
    void Recover(std::string& text, ContentId& content);
    // The one rewrite: stages what `produce` writes (false: its input was not what was
    // read, and nothing is done), appends `before` and "rewrite", replaces the file,
    // appends "written". Gives the content written, or none.
    std::optional<ContentId> RewriteFile(const std::function<bool(ContentSink& out)>& produce, std::string before);
    void CompleteArchive();
    void ArchiveIfLong();
    void WriteArchiveHead(const ChangeLogState& log, const std::wstring& archive);
    static constexpr size_t kHeadPieceBytes = size_t(1) << 20;
    // A test point, and a power cut there when a test asks for one.
    void Reach(const char* point);
    [[noreturn]] void GiveUp(const std::vector<LoggedChange>& changes, const std::wstring& why);
    [[noreturn]] void GiveUp(const std::string& run, size_t count,
                             const std::function<std::wstring(size_t index)>& describe, const std::wstring& why);

    // The file as the store resolved it when the writer began, and the journal taken beside
    // it (a file missing then is resolved once it is read, its journal kept).
    RepositoryFile m_file;
    Notes m_notes;
    Journal m_journal;
    ChangeLogState m_log;
    Repository m_repository;
    RepositoryLayout m_layout;
    ContentId m_base;
    std::wstring m_dimensionId;
    std::wstring m_dimensionName;
    std::string m_run;
    // Of this run, in the system dimension.
    std::vector<ItemChange> m_unwritten;
    // Changes in m_unwritten not yet in the journal (an undo's, until its rewrite).
    size_t m_unjournaled = 0;
    size_t m_writtenCount = 0;
    size_t m_unflushedChanges = 0;
    DWORD m_lastFlush = 0;
    std::string m_heldLines;  // history lines noted and not yet in the journal
};

}  // namespace plov::store
