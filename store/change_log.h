// What the journal's records mean for the repository file beside it.
//
// A run that changes the file (fix, undo, or the recovery of an earlier run's changes)
// first appends "run" with the journal's format and the identity of the file's content it
// starts from. Every change a save makes is appended as "saved" (a removal) or "restored"
// (an item put back), naming the holder, the position and the item there. The file is
// rewritten when the run's changes are done: "rewrite" names the staged file and the
// content about to take the file's place, before it does; "written" follows once it has,
// and from then on the changes before it are settled and the content it names is the base
// of the next ones. "abandoned" gives up the changes saved since the last "written", which
// the file can no longer take. "remove" and "result" are the history a person reads: what
// a fix was about to do, and what came of it; "cut" closes a line an interrupted append
// left; "archived" begins a journal whose older history was moved to its archive.
//
// Every record is one JSON object on a line: "time", "event", "run", and for a change or
// a fix's target "holder" {"id", "name"}, "position" and "item" {"id", "name", "type"}.
#pragma once

#include "json.h"

#include "file_io.h"
#include "repository_edit.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plov::store {

class Journal;

// The format of the journal this program reads and writes; a "run" record names it.
constexpr long long kJournalFormat = 1;

enum class Event { Run, Saved, Restored, Rewrite, Written, Abandoned, Remove, Result, Cut, Archived };

// The one table of the journal's events: their names, and the change a change event is.
struct EventEntry {
    Event event;
    const char* name;
    bool isChange;
    ItemChange::Kind change;
};
const EventEntry* FindEvent(std::string_view name) noexcept;
const EventEntry& EntryOf(Event event) noexcept;

// A change as the journal holds it; also the target of a fix in its history.
struct LoggedChange {
    std::string run;
    std::wstring holderId;
    std::wstring holderName;
    ItemChange change;
};

struct LoggedRun {
    std::string id;
    std::string time;     // when it began, as its "run" record says
    std::string command;  // "fix", "undo" or "recover"
    std::string undoes;   // for an undo: the run it undoes
    // The content the run started from.
    std::optional<ContentId> start;
    // How many changes of the run the file took.
    size_t writtenCount = 0;
    // The content the file had when the run's last change went in.
    std::optional<ContentId> end;
    std::string undoneBy;
};

// The journal read from its start.
struct ChangeLogState {
    // Changes saved that no "written" follows: the file may or may not hold them.
    std::vector<LoggedChange> pending;
    // The content the pending changes apply to.
    std::optional<ContentId> base;
    // A rewrite begun after them: the content it was to give the file, and the name (in
    // the file's folder) of the staged file that held it.
    std::optional<ContentId> rewriting;
    std::wstring rewritingStaged;
    std::vector<LoggedRun> runs;
    // The journal begins with "archived": an archive left it, its history in the archive.
    bool startsArchived = false;
    // The changes the file took of the run asked for when reading, in the order made.
    std::vector<LoggedChange> keptRun;

    const LoggedRun* FindRun(const std::string& id) const;
    // The latest fix whose removals are in the file and that no undo took back.
    const LoggedRun* LastUndoableFix() const;
};

// Reads the journal's records one at a time; memory for the pending changes, a line per
// run and the changes of `keepRun`, not for the history.
class ChangeLogReader {
public:
    ChangeLogReader(std::wstring journalPath, std::string keepRun = std::string())
        : m_path(std::move(journalPath)), m_keepRun(std::move(keepRun)) {}
    // Raises a Failure of number kErrJournalDamaged for a record that does not read as one,
    // a first record that is not one of this journal's, or a format it does not know.
    void Add(const json::Value& record);
    ChangeLogState Finish() { return std::move(m_state); }

private:
    LoggedRun* RunOf(const std::string& id);

    std::wstring m_path;
    std::string m_keepRun;
    ChangeLogState m_state;
    size_t m_records = 0;
};

// The whole journal, streamed.
ChangeLogState ReadChangeLog(Journal& journal, const std::string& keepRun = std::string());

json::Value RunRecord(const std::string& run, const char* command, const ContentId& base,
                      const std::string& undoes = std::string());
json::Value ChangeRecord(const LoggedChange& change);
json::Value RewriteRecord(const std::string& run, const ContentId& content, const std::wstring& stagedName);
json::Value WrittenRecord(const std::string& run, const ContentId& content);
json::Value AbandonedRecord(const std::string& run, const std::string& reason, size_t changes);
json::Value ArchivedRecord(const std::wstring& archiveName);
json::Value RemoveIntentRecord(const std::string& fixName, const LoggedChange& target);
json::Value ResultRecord(const LoggedChange& target, long result, const std::string& outcome,
                         const std::optional<std::wstring>& error);
// The same records appended to lines as the journal writes them (json::Write, one line,
// and the line break), without making their values: a fix writes three.
void AppendChangeLine(std::string& lines, const LoggedChange& change);
void AppendRemoveIntentLine(std::string& lines, const std::string& fixName, const LoggedChange& target);
void AppendResultLine(std::string& lines, const LoggedChange& target, long result, const std::string& outcome,
                      const std::optional<std::wstring>& error);

// "SystemDimension item 4 (ATT-WEEK "Week", type 12)".
std::wstring DescribeItemAt(const std::wstring& holderName, size_t position, const HolderItem& item);
// "removed SystemDimension item 4 (ATT-WEEK "Week", type 12)", or "put back ...".
std::wstring DescribeChange(const LoggedChange& change);

}  // namespace plov::store
