// What the journal's records mean for the repository file beside it.
//
// A run that changes the file (fix, undo, or the recovery of an earlier run's changes)
// first appends "run" with the identity of the file's content it starts from. Every change
// a save makes is appended as "saved" (a removal) or "restored" (an item put back), on disk
// before the save returns: from then on the change is kept, whatever happens. The file is
// rewritten when the run's changes are done: "rewrite" names the content about to take its
// place, before it does; "written" follows once it has. "abandoned" drops the changes saved
// since the last "written", which the file can no longer take; the run reports them.
// "remove" and "result" are the history a person reads: what a fix was about to do, and
// what came of it.
#pragma once

#include "json.h"
#include "plugin_client.h"

#include "file_io.h"
#include "repository_edit.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vetro::console {

// A change as the journal holds it.
struct LoggedChange {
    std::string run;
    std::wstring holderId;
    std::wstring holderName;
    platform::ItemChange change;
};

struct LoggedRun {
    std::string id;
    std::string command;  // "fix", "undo" or "recover"
    std::string undoes;   // for an undo: the run it undoes
    // The changes of the run that the file took, in the order they were made.
    std::vector<LoggedChange> written;
    // The content the file had when the run's last change went in.
    std::optional<platform::ContentId> end;
    std::string undoneBy;
};

// The journal read from its start.
struct ChangeLogState {
    // Changes saved that no "written" follows: the file may or may not hold them.
    std::vector<LoggedChange> pending;
    // The content the pending changes apply to.
    std::optional<platform::ContentId> base;
    // A rewrite begun after them: the content it was to give the file.
    std::optional<platform::ContentId> rewriting;
    std::vector<LoggedRun> runs;

    const LoggedRun* FindRun(const std::string& id) const;
};

// Raises a Failure naming the journal for a record that does not read as one.
ChangeLogState ReadChangeLog(const std::vector<json::Value>& records, const std::wstring& journalPath);

json::Value RunRecord(const std::string& run, const char* command, const platform::ContentId& base,
                      const std::string& undoes = std::string());
json::Value ChangeRecord(const LoggedChange& change);
json::Value RewriteRecord(const std::string& run, const platform::ContentId& content);
json::Value WrittenRecord(const std::string& run, const platform::ContentId& content);
json::Value AbandonedRecord(const std::string& run, const std::string& reason, size_t changes);
json::Value RemoveIntentRecord(const std::string& run, const std::wstring& fixName, const RemovalTarget& target);
json::Value ResultRecord(const std::string& run, const RemovalTarget& target, ResultCode result,
                         const std::optional<std::wstring>& error);

// What the change took out or put back, as a fix's target.
RemovalTarget TargetOf(const LoggedChange& change);
// "removed SystemDimension item 4 (ATT-WEEK "Week", type 12)", or "put back ...".
std::wstring DescribeChange(const LoggedChange& change);

}  // namespace vetro::console
