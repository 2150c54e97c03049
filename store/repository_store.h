// The store's interface to its users: where the repository of a run comes from (a
// repository file with its journal, or the sample built into the program, changed in
// memory only), what the journal's unwritten changes mean for the file, and the one writer
// that changes a file. It knows nothing of how its notes and failures are shown: notes go
// to a callback, failures are Failures (store_failure.h gives the numbers).
#pragma once

#include "change_log.h"
#include "failure.h"
#include "journal.h"
#include "metadata_standin.h"
#include "repository.h"
#include "repository_edit.h"
#include "store_failure.h"

#include <functional>
#include <optional>
#include <string>

namespace plov::store {

// A line the store has for the user: what it did, or what it shows.
using Notes = std::function<void(const std::wstring& line)>;

// What a journal's unwritten changes mean for the file as it is.
enum class Recovery {
    NothingPending,  // nothing unsettled
    AlreadyWritten,  // the file holds the rewrite the journal began: only its "written" is missing
    Replay,          // the file is the content the changes apply to, and holds every item they name
    GiveUp,          // the file is another content, or does not hold what the changes name
};
struct RecoveryDecision {
    Recovery action = Recovery::NothingPending;
    std::wstring why;  // for GiveUp: in words, what does not fit
};
// The one decision, from the journal's state and the file: its content's identity, the
// items of its system dimension, and which objects it holds. A removal is replayed only
// where a fix would make it now, onto an item whose object the file does not hold: a
// journal written by hand or planted by another never removes a sound item.
RecoveryDecision DecideRecovery(const ChangeLogState& log, const ContentId& file, HolderItems items,
                                const std::function<bool(std::string_view objectIdUtf8)>& objectExists);
// Why the changes, made in order, do not fit the items (a removal applies only where the
// item at its position is the very one it names: object, name and type); none when they fit.
std::optional<std::wstring> MisfitOf(const std::vector<LoggedChange>& changes, HolderItems items);

// The changes as the layout-keeping rewrite takes them.
std::vector<ItemChange> ChangesOf(const std::vector<LoggedChange>& logged);
// A text with changes of any kinds applied in memory, each run of one kind in one pass;
// layout follows. Raises ItemChangeError.
std::string ChangedText(std::string text, RepositoryLayout& layout, const std::vector<ItemChange>& changes);

class RepositoryStore {
public:
    static RepositoryStore File(std::wstring path);
    static RepositoryStore BuiltInSample();

    // The file as the user named it, or "the built-in sample".
    const std::wstring& name() const noexcept { return m_name; }
    bool isFile() const noexcept { return !m_path.empty(); }
    // The name that leads exactly to the file (ExactPath): the one to open it by.
    const std::wstring& path() const noexcept { return m_path; }
    // Beside the file the name leads to (a link's target); none for the built-in sample.
    std::optional<std::wstring> journalPath() const;
    // The file the name leads to; raises a Failure when there is none.
    std::wstring FinalPath() const;
    // Raises a RepositoryFileError that says what is wrong when the file cannot be opened to
    // be read (a device's name, a name Windows cannot hold, access denied ...), so that it is
    // told before its journal is looked for. A missing file passes with missingToo false.
    void CheckReadable(bool missingToo = true) const;

    // The repository as the journal leaves it, reading only: the journal's unwritten
    // changes that fit the file are applied in memory and a line on `notes` says so (and
    // that the file itself still holds what they change); changes that do not fit are not
    // applied, and a line says that. Never writes. Raises a Failure. unwritten, when given,
    // is told how many changes the repository holds that the file does not yet, and whether
    // a writer at work now holds them (it writes them itself when it is done).
    struct Unwritten {
        size_t changes = 0;
        bool writerRunning = false;
    };
    Repository Load(const Notes& notes, Unwritten* unwritten = nullptr) const;

    // The journal's state, reading only (also while a writer holds it), with the changes of
    // keepRun as the file took them; none when there is no journal. writerRunning, when
    // given, is told whether a writer holds the journal now. Raises a Failure for a journal
    // a writer would refuse to read (damaged, not a journal, one every user may write).
    std::optional<ChangeLogState> ReadLog(bool* writerRunning = nullptr, const std::string& keepRun = std::string()) const;

    // What the next writer starts from, worked out reading only: the journal's state and
    // the file's content once it has settled what an earlier run left unwritten (written
    // them, or completed the journal's record of them), and how many changes that writes.
    struct Settled {
        ChangeLogState log;
        ContentId content;
        size_t recovered = 0;
    };
    // Raises a Failure: a writer holds the journal (kErrJournalHeld), the changes left do
    // not fit the file (kErrChangesGivenUp: the writer would give them up), the file cannot
    // be read.
    Settled ReadSettled(const std::string& keepRun = std::string()) const;

    // The built-in sample: the text it was last saved as.
    void SaveSample(const Repository& repository);

private:
    RepositoryStore(std::wstring path, std::wstring name, std::string text)
        : m_path(std::move(path)), m_name(std::move(name)), m_text(std::move(text)) {}

    std::wstring m_path;
    std::wstring m_name;
    std::string m_text;  // the built-in sample as last saved
};

// The text of the sample repository built into the program.
std::string BuiltInSampleText();
// The whole repository file, at most kMaxRepositoryFileBytes; raises RepositoryFileError.
std::string ReadRepositoryText(const std::wstring& path, const std::wstring& name);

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
// does so by itself every kRewriteAfter changes. write_protocol.cpp says how.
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
    // they are then given up, and listed).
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
    [[noreturn]] void GiveUp(const std::string& run, size_t count, const std::function<std::wstring(size_t index)>& describe,
                             const std::wstring& why);

    const RepositoryStore& m_store;
    Notes m_notes;
    Journal m_journal;
    std::wstring m_finalPath;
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
