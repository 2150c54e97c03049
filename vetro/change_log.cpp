/*
 * Replays the journal's records into the state of the repository file, and builds the records that
 * later replays read. ReadChangeLog goes through the records in order, taking members out through
 * RecordReader; changes gather in pending until a "written" hands them to their runs or an
 * "abandoned" drops them. The record builders are the other side of the same format, so a member
 * renamed in one must be renamed in the other. A damaged record that the replay needs raises a
 * Failure, and no partial state is returned.
 */
#include "change_log.h"

#include "journal.h"
#include "report.h"

namespace vetro::console {

namespace {

using json::Value;
using platform::ContentId;
using platform::ItemChange;

// Reads the members of one record; a member missing or of another kind raises a Failure.
class RecordReader {
public:
    RecordReader(const Value& record, const std::wstring& journalPath) : m_record(record), m_path(journalPath) {}

    // Takes the object to look in, so that it serves both the record and the objects nested in it,
    // such as "holder" and "item".
    const Value& Member(const Value& object, const char* name, Value::Kind kind) const {
        const Value* member = object.Find(name);
        if (!member || !member->is(kind)) Fail(name);
        return *member;
    }
    std::string Text(const char* name) const { return Member(m_record, name, Value::Kind::String).text(); }
    // For members that may rightly be absent, as "undoes" in the record of a fix: missing or of
    // another kind reads as empty, without a Failure.
    std::string TextOr(const char* name) const {
        const Value* member = m_record.Find(name);
        return member && member->is(Value::Kind::String) ? member->text() : std::string();
    }
    ContentId Content(const char* name) const {
        ContentId id;
        if (!ContentId::FromText(Text(name), id)) Fail(name);
        return id;
    }
    // A number that has no integer value is refused just like a missing one.
    long long Integer(const Value& object, const char* name) const {
        std::optional<long long> number = Member(object, name, Value::Kind::Number).Integer();
        if (!number) Fail(name);
        return *number;
    }
    LoggedChange Change(ItemChange::Kind kind) const {
        LoggedChange logged;
        logged.run = Text("run");
        const Value& holder = Member(m_record, "holder", Value::Kind::Object);
        logged.holderId = json::FromUtf8(Member(holder, "id", Value::Kind::String).text());
        logged.holderName = json::FromUtf8(Member(holder, "name", Value::Kind::String).text());
        logged.change.kind = kind;
        long long position = Integer(m_record, "position");
        // Positions count from 1. The check comes before the cast, because -1 cast to size_t would
        // become a huge position.
        if (position < 1) Fail("position");
        logged.change.position = static_cast<size_t>(position);
        const Value& item = Member(m_record, "item", Value::Kind::Object);
        logged.change.item.objectId = json::FromUtf8(Member(item, "id", Value::Kind::String).text());
        logged.change.item.name = json::FromUtf8(Member(item, "name", Value::Kind::String).text());
        logged.change.item.type = static_cast<long>(Integer(item, "type"));
        return logged;
    }

private:
    // Does not return, which lets the callers use the member right after the check. The message
    // names the event and the member, as: a "saved" record has no valid "position".
    [[noreturn]] void Fail(const char* member) const {
        throw Failure(HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), L"vetro",
                      L"The journal " + m_path + L" is damaged: a \"" + json::FromUtf8(TextOrEvent()) +
                          L"\" record has no valid \"" + json::FromUtf8(member) + L"\"; nothing was done");
    }
    // Must not use Text: a missing "event" would lead back into Fail and from there here again,
    // without end.
    std::string TextOrEvent() const {
        const Value* event = m_record.Find("event");
        return event && event->is(Value::Kind::String) ? event->text() : std::string("?");
    }

    // Both are references, so a reader may not outlive the record and the path it was made from.
    const Value& m_record;
    const std::wstring& m_path;
};

// The members common to all records built here; the time is taken when the record is built, not
// when it is appended.
Value Record(const char* event, const std::string& run) {
    Value record = Value::Object();
    record.Set("time", Value::String(UtcTimestamp()));
    record.Set("event", Value::String(event));
    record.Set("run", Value::String(run));
    return record;
}

}  // namespace

RemovalTarget TargetOf(const LoggedChange& change) {
    RemovalTarget target;
    target.holderId = change.holderId;
    target.holderName = change.holderName;
    target.position = static_cast<long>(change.change.position);
    target.itemId = change.change.item.objectId;
    target.itemName = change.change.item.name;
    target.itemType = change.change.item.type;
    return target;
}

// The pointer leads into runs and holds only while that vector is left unchanged; null when no run
// has the id.
const LoggedRun* ChangeLogState::FindRun(const std::string& id) const {
    for (const LoggedRun& run : runs)
        if (run.id == id) return &run;
    return nullptr;
}

// For example, "run" r1 with content A, two "saved" and a "written" with content B leave r1 with
// two written changes and end B, nothing pending, and base B. Without the "written", both changes
// stay pending on base A.
ChangeLogState ReadChangeLog(const std::vector<Value>& records, const std::wstring& journalPath) {
    ChangeLogState state;
    // Holds places, not pointers, since runs may move its elements as it grows.
    std::map<std::string, size_t> runPlace;
    for (const Value& record : records) {
        RecordReader read(record, journalPath);
        // A record without a readable event matches no branch below and is passed over.
        const std::string event = read.TextOr("event");
        if (event == "run") {
            LoggedRun run;
            run.id = read.Text("run");
            run.command = read.Text("command");
            run.undoes = read.TextOr("undoes");
            ContentId base = read.Content("file");
            // Changes still pending were made against the earlier base. A later run, such as a
            // recovery, must not replace it, or they would be matched to the wrong content.
            if (state.pending.empty()) state.base = base;
            runPlace[run.id] = state.runs.size();
            state.runs.push_back(std::move(run));
        } else if (event == "saved" || event == "restored") {
            state.pending.push_back(read.Change(event == "saved" ? ItemChange::Kind::Remove : ItemChange::Kind::Insert));
        } else if (event == "rewrite") {
            state.rewriting = read.Content("file");
        } else if (event == "written") {
            ContentId content = read.Content("file");
            // Pending changes may come from more than one run, so each goes to the run it names,
            // not to the run of the "written" record.
            for (LoggedChange& change : state.pending) {
                auto place = runPlace.find(change.run);
                // A change whose run has no "run" record cannot be credited to one; it is dropped
                // when pending is cleared.
                if (place == runPlace.end()) continue;
                LoggedRun& run = state.runs[place->second];
                run.end = content;
                // Set only as a change of the undo is written, so an undo that changed nothing in
                // the file leaves the earlier run open to another.
                if (!run.undoes.empty()) {
                    auto undone = runPlace.find(run.undoes);
                    if (undone != runPlace.end()) state.runs[undone->second].undoneBy = run.id;
                }
                run.written.push_back(std::move(change));
            }
            state.pending.clear();
            state.rewriting.reset();
            // The content just written is what the next changes start from.
            state.base = content;
        } else if (event == "abandoned") {
            state.pending.clear();
            state.rewriting.reset();
            // No content is known to fit any more; the next "run" record supplies a new base.
            state.base.reset();
        }
        // "remove", "result", "cut" and the lines of older journals are history only.
    }
    return state;
}

Value RunRecord(const std::string& run, const char* command, const ContentId& base, const std::string& undoes) {
    Value record = Record("run", run);
    record.Set("command", Value::String(command));
    // Left out when empty, which ReadChangeLog reads back as empty through TextOr.
    if (!undoes.empty()) record.Set("undoes", Value::String(undoes));
    record.Set("file", Value::String(base.Text()));
    return record;
}

// The counterpart of RecordReader::Change: the members added by SetTargetMembers must be the ones
// it asks for, or the next reading of the journal fails.
Value ChangeRecord(const LoggedChange& change) {
    Value record = Record(change.change.kind == ItemChange::Kind::Remove ? "saved" : "restored", change.run);
    SetTargetMembers(record, TargetOf(change));
    return record;
}

// Read back as rewriting, until a "written" or "abandoned" record clears it.
Value RewriteRecord(const std::string& run, const ContentId& content) {
    Value record = Record("rewrite", run);
    record.Set("file", Value::String(content.Text()));
    return record;
}

Value WrittenRecord(const std::string& run, const ContentId& content) {
    Value record = Record("written", run);
    record.Set("file", Value::String(content.Text()));
    return record;
}

// The replay acts on the event alone; the reason and the number of changes are for people reading
// the journal.
Value AbandonedRecord(const std::string& run, const std::string& reason, size_t changes) {
    Value record = Record("abandoned", run);
    record.Set("reason", Value::String(reason));
    record.Set("changes", Value::Number(static_cast<long long>(changes)));
    return record;
}

Value RemoveIntentRecord(const std::string& run, const std::wstring& fixName, const RemovalTarget& target) {
    Value record = Record("remove", run);
    record.Set("fix", Value::String(json::ToUtf8(fixName)));
    SetTargetMembers(record, target);
    return record;
}

// "holder" is plain text here but an object in a change record. The replay does not read "result"
// records, so the two forms do not clash.
Value ResultRecord(const std::string& run, const RemovalTarget& target, ResultCode result,
                   const std::optional<std::wstring>& error) {
    Value record = Record("result", run);
    record.Set("holder", Value::String(json::ToUtf8(target.holderId)));
    record.Set("position", Value::Number(target.position));
    record.Set("result", Value::Number(result));
    record.Set("outcome", Value::String(json::ToUtf8(FixResultText(result))));
    if (error) record.Set("error", Value::String(json::ToUtf8(*error)));
    return record;
}

std::wstring DescribeChange(const LoggedChange& change) {
    return std::wstring(change.change.kind == ItemChange::Kind::Remove ? L"removed " : L"put back ") +
           DescribeTarget(TargetOf(change));
}

}  // namespace vetro::console
