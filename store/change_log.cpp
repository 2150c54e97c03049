/*
 * Turns the store's journal records into a state that tells which runs were made, which changes
 * are still pending and what content the file should have, and makes the records that are read
 * back that way. ChangeLogReader::Add takes records strictly in file order, because a change may
 * lean on the run record before it, and a written or abandoned record settles what was pending.
 * ReadChangeLog feeds it the whole journal, while ReadUnsettledChanges tries to start from the
 * last settled point and falls back to the whole. On the writing side, shared templates give a
 * record the same shape whether it becomes a JSON value or a line of text.
 */
#include "change_log.h"

#include "decimal_text.h"
#include "journal.h"
#include "store_failure.h"

#include <iterator>

namespace plov::store {

namespace {

using json::Value;

// Names written here are the ones FindEvent looks up, so renaming one makes existing journals
// unreadable or turns their records into skipped history. The change kind in the last column is
// read by ChangeLogReader::Add for saved and restored alone; in the other rows it has no effect
// there.
constexpr EventEntry kEvents[] = {
    {Event::Run, "run", false, ItemChange::Kind::Remove},
    {Event::Saved, "saved", true, ItemChange::Kind::Remove},
    {Event::Restored, "restored", true, ItemChange::Kind::Insert},
    {Event::Rewrite, "rewrite", false, ItemChange::Kind::Remove},
    {Event::Written, "written", false, ItemChange::Kind::Remove},
    {Event::Abandoned, "abandoned", false, ItemChange::Kind::Remove},
    {Event::Remove, "remove", false, ItemChange::Kind::Remove},
    {Event::Result, "result", false, ItemChange::Kind::Remove},
    {Event::Cut, "cut", false, ItemChange::Kind::Remove},
    {Event::Archived, "archived", false, ItemChange::Kind::Remove},
};

// Inverse of the last column of kEvents: Remove gives "saved", Insert gives "restored". Both must
// agree, or a change would be read back as its opposite.
const EventEntry& ChangeEvent(ItemChange::Kind kind) noexcept {
    return EntryOf(kind == ItemChange::Kind::Remove ? Event::Saved : Event::Restored);
}

// Reads the members of one record; a member missing or of another kind raises a Failure.
class RecordReader {
public:
    // Keeps references to both arguments, so a reader must not outlive the record or the path it
    // was made with.
    RecordReader(const Value& record, const std::wstring& journalPath) : m_record(record), m_path(journalPath) {}

    // The object is passed in so that nested objects such as "item" go through the same check as
    // the record itself. The reference returned points into the record.
    const Value& Member(const Value& object, const char* name, Value::Kind kind) const {
        const Value* member = object.Find(name);
        if (!member || !member->is(kind)) Fail(name);
        return *member;
    }
    std::string Text(const char* name) const { return Member(m_record, name, Value::Kind::String).text(); }
    // For members a record may lack: a missing one and one that is not a string both give an empty
    // text instead of a Failure.
    std::string TextOr(const char* name) const {
        const Value* member = m_record.Find(name);
        return member && member->is(Value::Kind::String) ? member->text() : std::string();
    }
    // A text that does not parse as a content id is refused with the same message as a missing
    // member.
    ContentId Content(const char* name) const {
        ContentId id;
        if (!ContentId::FromText(Text(name), id)) Fail(name);
        return id;
    }
    // A JSON number that has no integer value is refused too, not rounded.
    long long Integer(const Value& object, const char* name) const {
        std::optional<long long> number = Member(object, name, Value::Kind::Number).Integer();
        if (!number) Fail(name);
        return *number;
    }
    // A change of format 1 names its run and holder; one of format 2 is of the run begun
    // last, which names the holder.
    LoggedChange Change(ItemChange::Kind kind, const std::string& currentRun,
                        const std::optional<RunHolder>& currentHolder) const {
        LoggedChange logged;
        // A "run" that is present but not a string is damage; it does not fall back to the current
        // run.
        if (const Value* run = m_record.Find("run")) {
            if (!run->is(Value::Kind::String)) Fail("run");
            logged.run = run->text();
        } else {
            // Empty when no run record was read before this change, so there is nothing the change
            // could belong to.
            if (currentRun.empty()) Fail("run");
            logged.run = currentRun;
        }
        if (m_record.Find("holder")) {
            const Value& holder = Member(m_record, "holder", Value::Kind::Object);
            logged.holderId = text::FromUtf8(Member(holder, "id", Value::Kind::String).text());
            logged.holderName = text::FromUtf8(Member(holder, "name", Value::Kind::String).text());
        } else {
            if (!currentHolder) Fail("holder");
            logged.holderId = currentHolder->id;
            logged.holderName = currentHolder->name;
        }
        logged.change.kind = kind;
        long long position = Integer(m_record, "position");
        // Positions count from 1. The test must come before the cast, since -1 as a size_t would
        // become a huge valid-looking position.
        if (position < 1) Fail("position");
        logged.change.position = static_cast<size_t>(position);
        const Value& item = Member(m_record, "item", Value::Kind::Object);
        // Kept as the UTF-8 the journal holds, as a repository keeps its texts.
        logged.change.item.objectId = StoredText::Copy(Member(item, "id", Value::Kind::String).text());
        logged.change.item.name = StoredText::Copy(Member(item, "name", Value::Kind::String).text());
        logged.change.item.type = static_cast<long>(Integer(item, "type"));
        return logged;
    }
    // Names the event and the member: a saved record with position 0 is reported as a "saved"
    // record that has no valid "position".
    [[noreturn]] void Fail(const char* member) const {
        throw Failure(kErrJournalDamaged, L"vetro",
                      L"The journal " + m_path + L" is damaged: a \"" + text::FromUtf8(EventOr()) +
                          L"\" record has no valid \"" + text::FromUtf8(member) + L"\"; nothing was done");
    }
    // Must not call Fail, which calls it; a record without a readable event is named "?" instead.
    std::string EventOr() const {
        const Value* event = m_record.Find("event");
        return event && event->is(Value::Kind::String) ? event->text() : std::string("?");
    }

private:
    const Value& m_record;
    const std::wstring& m_path;
};

// A record is written through one of two outs: as a value (ValueOut) or straight as the
// line json::Write would make of that value (LineOut), which spares a fix, writing three
// records, the making of their values. Both take the same calls, so that each record's
// shape is written down once.
class ValueOut {
public:
    // Taken by value so that the string can be moved into the record.
    void Text(const char* name, std::string text) { Top().Set(name, Value::String(std::move(text))); }
    void Text(const char* name, std::string_view text) { Text(name, std::string(text)); }
    void Text(const char* name, const std::wstring& text) { Text(name, text::ToUtf8(text)); }
    void Number(const char* name, long long number) { Top().Set(name, Value::Number(number)); }
    // Keeps a pointer to the new object inside its parent. Until Close, calls go to the innermost
    // open object only, so the parent gets no further member while that pointer is in use.
    void Open(const char* name) { m_open.push_back(&Top().Set(name, Value::Object())); }
    void Close() { m_open.pop_back(); }
    // Empties the writer: call it once, last, when each Open has had its Close.
    Value Take() { return std::move(m_record); }

private:
    Value& Top() { return m_open.empty() ? m_record : *m_open.back(); }

    Value m_record = Value::Object();
    std::vector<Value*> m_open;
};

// Appends to a string the caller owns and never clears it, so several records can be gathered in
// one string. The constructor writes the opening brace and End the closing one with the line feed;
// without End the line stays incomplete.
class LineOut {
public:
    explicit LineOut(std::string& out) : m_out(out) { m_out += '{'; }
    void Text(const char* name, std::string_view text) {
        Name(name);
        json::AppendString(m_out, text);
    }
    // The view refers to a temporary string, which lives until the inner call has returned.
    void Text(const char* name, const std::wstring& text) { Text(name, std::string_view(text::ToUtf8(text))); }
    void Number(const char* name, long long number) {
        Name(name);
        AppendDecimal(m_out, number);
    }
    void Open(const char* name) {
        Name(name);
        m_out += '{';
        // The nested object's first member takes no comma. Writing that member sets the flag to
        // false again, so the member after Close gets its comma; an object opened here therefore
        // needs at least one member.
        m_first = true;
    }
    void Close() { m_out += '}'; }
    void End() { m_out += "}\n"; }

private:
    // The single space after the colon matters: ReadUnsettledChanges searches lines for the event
    // name with exactly this spacing.
    void Name(const char* name) {
        if (!m_first) m_out += ", ";
        m_first = false;
        json::AppendString(m_out, name);
        m_out += ": ";
    }

    std::string& m_out;
    bool m_first = true;
};

// The run is left out when empty, as in an archived record, which belongs to no run.
template <class Out>
void WriteHead(Out& out, Event event, const std::string& run) {
    out.Text("time", UtcTimestamp());
    out.Text("event", std::string(EntryOf(event).name));
    if (!run.empty()) out.Text("run", run);
}

// A change as format 2 writes it: the run and the holder are the run's.
template <class Out>
void WriteChange(Out& out, ItemChange::Kind kind, size_t position, const HolderItem& item) {
    // Removing an item of type 7 at position 3 gives {"event": "saved", "position": 3, "item":
    // {"id": "A1", "name": "Ledger", "type": 7}}.
    out.Text("event", std::string(ChangeEvent(kind).name));
    out.Number("position", static_cast<long long>(position));
    // An item's texts are kept as UTF-8, the journal's own encoding: written as they are.
    out.Open("item");
    out.Text("id", item.objectId.utf8());
    out.Text("name", item.name.utf8());
    out.Number("type", static_cast<long long>(item.type));
    out.Close();
}

// Carries no run or time of its own; ChangeLogReader::Add passes over it as history.
template <class Out>
void WriteRemoveIntent(Out& out, const std::string& fixName, size_t position) {
    out.Text("event", std::string(EntryOf(Event::Remove).name));
    out.Text("fix", fixName);
    out.Number("position", static_cast<long long>(position));
}

template <class Out>
void WriteResult(Out& out, long result, const std::string& outcome, const std::optional<std::wstring>& error) {
    out.Text("event", std::string(EntryOf(Event::Result).name));
    out.Number("result", static_cast<long long>(result));
    out.Text("outcome", outcome);
    // Tests whether an error was given, not whether it has text: an empty error is still written.
    if (error) out.Text("error", *error);
}

// The callable fills a fresh ValueOut; passing the same Write function to AppendLine gives the
// same record as text.
template <class Write>
Value AsValue(Write&& write) {
    ValueOut out;
    write(out);
    return out.Take();
}

// Three calls with the same string leave three complete lines in it, ready to be written together.
template <class Write>
void AppendLine(std::string& lines, Write&& write) {
    LineOut out(lines);
    write(out);
    out.End();
}

// Starts a record with its head; the caller then sets the members particular to the event.
Value Record(Event event, const std::string& run) {
    return AsValue([&](ValueOut& out) { WriteHead(out, event, run); });
}

Value Text(const std::wstring& text) { return Value::String(text::ToUtf8(text)); }

}  // namespace

// Null for an unknown name, which Add treats as history except in the first record.
const EventEntry* FindEvent(std::string_view name) noexcept {
    for (const EventEntry& entry : kEvents)
        if (name == entry.name) return &entry;
    return nullptr;
}

// An event without a row would come back as the run entry, so a new Event needs its row in
// kEvents.
const EventEntry& EntryOf(Event event) noexcept {
    for (const EventEntry& entry : kEvents)
        if (entry.event == event) return entry;
    return kEvents[0];
}

// The pointer goes into runs and holds only until that vector changes.
const LoggedRun* ChangeLogState::FindRun(const std::string& id) const {
    for (const LoggedRun& run : runs)
        if (run.id == id) return &run;
    return nullptr;
}

// Searches from the newest run back. With fix A (2 changes written), fix B (abandoned, 0 written)
// and an undo of A that was written, B fails on its count and A on undoneBy, so an earlier fix or
// null is returned.
const LoggedRun* ChangeLogState::LastUndoableFix() const {
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        if (run->command == "fix" && run->writtenCount > 0 && run->undoneBy.empty()) return &*run;
    return nullptr;
}

// Going backward also means that the latest run wins if an id occurs twice. The pointer must be
// used before another run is added to the vector.
LoggedRun* ChangeLogReader::RunOf(const std::string& id) {
    // The run of a change is nearly always the last one.
    for (auto run = m_state.runs.rbegin(); run != m_state.runs.rend(); ++run)
        if (run->id == id) return &*run;
    return nullptr;
}

// Applies one record to the state. Changes gather in pending until a written record credits them
// to their runs or an abandoned one drops them.
void ChangeLogReader::Add(const Value& record) {
    RecordReader read(record, m_path);
    // Read leniently: a record without an event gives an empty name, finds no entry and is judged
    // below like an unknown one.
    const EventEntry* entry = FindEvent(read.TextOr("event"));
    const bool first = m_records++ == 0;
    if (first && !entry)
        throw Failure(kErrJournalDamaged, L"vetro",
                      L"The journal " + m_path + L" is not a journal of vetro: its first line is not one of its records; "
                      L"nothing was done. Move it away if it is another program's file, then run again");
    // The entry cannot be null here, since a first record without one has just been refused.
    if (first && entry->event == Event::Archived) m_state.startsArchived = true;
    // Lines of another kind are history this program does not read.
    if (!entry) return;
    ChangeLogState& state = m_state;
    switch (entry->event) {
    case Event::Run: {
        const Value* format = record.Find("format");
        // A run without "format" counts as the oldest format. One that is present but yields no
        // integer stays empty and is refused with the formats out of range.
        std::optional<long long> number = format ? format->Integer() : std::optional<long long>(kOldestJournalFormat);
        if (!number || *number < kOldestJournalFormat || *number > kJournalFormat)
            throw Failure(kErrJournalDamaged, L"vetro",
                          L"The journal " + m_path + L" is of a format this vetro does not know (\"format\": " +
                              (format ? text::FromUtf8(json::Write(*format, json::Layout::OneLine)) : std::wstring()) +
                              L"); nothing was done: use the vetro that wrote it");
        LoggedRun run;
        run.id = read.Text("run");
        run.time = read.TextOr("time");
        run.command = read.Text("command");
        run.undoes = read.TextOr("undoes");
        ContentId base = read.Content("file");
        run.start = base;
        // With changes still pending, the base stays the content they started from; a new run must
        // not replace it.
        if (state.pending.empty()) state.base = base;
        // Copied before the run is moved into the list below.
        m_currentRun = run.id;
        // Clears the holder of the run before. Otherwise a change that names no holder would be
        // put down to that one instead of being refused.
        m_currentHolder.reset();
        if (record.Find("holder")) {
            const Value& holder = read.Member(record, "holder", Value::Kind::Object);
            m_currentHolder = RunHolder{text::FromUtf8(read.Member(holder, "id", Value::Kind::String).text()),
                                        text::FromUtf8(read.Member(holder, "name", Value::Kind::String).text())};
        }
        state.runs.push_back(std::move(run));
        break;
    }
    case Event::Saved:
    case Event::Restored:
        // From a settled point on, a change that does not name its run may be of one begun before it.
        if (m_fromSettled && m_currentRun.empty() && !record.Find("run")) throw RunNotRead{};
        // The kind comes from the event's row in kEvents: Remove for saved, Insert for restored.
        state.pending.push_back(read.Change(entry->change, m_currentRun, m_currentHolder));
        break;
    case Event::Rewrite:
        // Stays set if no written or abandoned record follows, which shows a rewrite whose outcome
        // was not recorded.
        state.rewriting = read.Content("file");
        state.rewritingStaged = text::FromUtf8(read.TextOr("staged"));
        break;
    // Settles each pending change. With three changes of one run pending, that run's writtenCount
    // grows by 3: it counts changes, not writes.
    case Event::Written: {
        ContentId content = read.Content("file");
        bool keptSome = false;
        for (LoggedChange& change : state.pending) {
            LoggedRun* run = RunOf(change.run);
            // The run may be absent when reading began at a settled point; its change is then
            // neither counted nor kept.
            if (!run) continue;
            run->end = content;
            ++run->writtenCount;
            // Marked only once a change of the undoing run is written, so an abandoned undo leaves
            // the fix open to be undone.
            if (!run->undoes.empty())
                if (LoggedRun* undone = RunOf(run->undoes)) undone->undoneBy = run->id;
            // An empty m_keepRun keeps nothing. The change is moved from below, so its run has to
            // be compared first.
            if (m_keepRun.empty() || change.run != m_keepRun) continue;
            keptSome = true;
            if (m_kept)
                m_kept(std::move(change));
            else
                state.keptRun.push_back(std::move(change));
        }
        // Called once per written record, after the kept changes it settled have been handed over.
        if (keptSome && m_keptWritten) m_keptWritten(content);
        state.pending.clear();
        state.rewriting.reset();
        state.rewritingStaged.clear();
        state.base = content;
        break;
    }
    case Event::Abandoned:
        state.pending.clear();
        state.rewriting.reset();
        state.rewritingStaged.clear();
        // After an abandoned rewrite the base is unknown until a later run or written record
        // states the content.
        state.base.reset();
        break;
    default: break;  // history only
    }
}

// Reads every record. Changes of keepRun that were written go to the kept callback, or into
// keptRun of the state when there is none.
ChangeLogState ReadChangeLog(Journal& journal, const std::string& keepRun, KeptChange kept, KeptWritten keptWritten) {
    ChangeLogReader reader(journal.path(), keepRun, std::move(kept), std::move(keptWritten));
    journal.ReadRecords([&](const Value& record) { reader.Add(record); });
    return reader.Finish();
}

// For callers that need only what is still pending. With run A, saved, written, run B, saved, the
// search backward stops at written, and reading forward finds run B with one pending change. The
// state then lacks the earlier runs, so it does not serve to look up a run or the last undoable
// fix.
ChangeLogState ReadUnsettledChanges(Journal& journal) {
    // Back from the end, naming each record by its event alone (as json::Write writes it):
    // the records after the settled point are read whole on the way forward.
    constexpr std::string_view kEventMark = "\"event\": \"";
    std::optional<unsigned long long> settled;
    // Stays false unless the first line is a record with a known event. The short way skips that
    // line, so the full read must be the one to judge a foreign file.
    bool readable = false;
    if (const std::optional<std::string> first = journal.FirstLine(64 * 1024)) {
        try {
            const Value record = json::Parse(*first);
            const Value* event = record.is(Value::Kind::Object) ? record.Find("event") : nullptr;
            readable = event && event->is(Value::Kind::String) && FindEvent(event->text());
        } catch (const json::ParseError&) {
        }
    }
    if (readable) {
        // The call stands left of && because the callback may set readable to false; the flag has
        // to be read after the walk.
        readable = journal.ReadLinesBackward([&](std::string_view line, unsigned long long at) {
            if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
            // A text that quotes this mark cannot match, because JSON writes the quotes inside a
            // string with backslashes.
            const size_t mark = line.find(kEventMark);
            const size_t nameEnd = mark == std::string_view::npos ? mark : line.find('"', mark + kEventMark.size());
            // A line whose event cannot be picked out this way, such as one with other spacing,
            // ends the short way in favour of the full read.
            if (nameEnd == std::string_view::npos) {
                readable = false;
                return false;
            }
            // The mark has 10 characters. Found at 1 with the closing quote at 16, it gives a name
            // from 11 of length 16 - 1 - 10 = 5, as in "saved".
            const EventEntry* entry = FindEvent(line.substr(mark + kEventMark.size(), nameEnd - mark - kEventMark.size()));
            if (entry && (entry->event == Event::Written || entry->event == Event::Abandoned)) {
                // The first hit from the end is the last settled point, so the walk stops here.
                settled = at;
                return false;
            }
            return true;
        }) && readable;
    }
    // Without a settled record everything may be pending, and the whole journal is read.
    if (readable && settled) {
        try {
            ChangeLogReader reader(journal.path());
            reader.StartAtSettledPoint();
            journal.ReadRecords([&](const Value& record) { reader.Add(record); }, *settled);
            return reader.Finish();
        } catch (const ChangeLogReader::RunNotRead&) {
        } catch (const Failure&) {
            // Read again from the start, which names the line in its refusal.
        }
    }
    return ReadChangeLog(journal);
}

// The reader requires "run", "command" and "file". The holder may be left out only for a run
// without changes: change records made here do not name it, and reading them without one fails.
Value RunRecord(const std::string& run, const char* command, const ContentId& base, const std::string& undoes,
                const std::optional<RunHolder>& holder) {
    Value record = Record(Event::Run, run);
    record.Set("format", Value::Number(kJournalFormat));
    record.Set("command", Value::String(command));
    if (!undoes.empty()) record.Set("undoes", Value::String(undoes));
    record.Set("file", Value::String(base.Text()));
    if (holder) {
        // Set gives back the object now inside the record, so the two members are filled in place.
        Value& named = record.Set("holder", Value::Object());
        named.Set("id", Text(holder->id));
        named.Set("name", Text(holder->name));
    }
    return record;
}

// Names neither run nor holder, so it has to follow its run record in the journal before another
// run begins.
Value ChangeRecord(const ItemChange& change) {
    return AsValue([&](ValueOut& out) { WriteChange(out, change.kind, change.position, change.item); });
}

void AppendChangeLine(std::string& lines, ItemChange::Kind kind, size_t position, const HolderItem& item) {
    AppendLine(lines, [&](LineOut& out) { WriteChange(out, kind, position, item); });
}

// Has to precede the written or abandoned record that settles it, since either clears what this
// one sets in the state.
Value RewriteRecord(const std::string& run, const ContentId& content, const std::wstring& stagedName) {
    Value record = Record(Event::Rewrite, run);
    record.Set("file", Value::String(content.Text()));
    record.Set("staged", Text(stagedName));
    return record;
}

// Until this record is read, the changes before it count as pending; its content then becomes the
// base.
Value WrittenRecord(const std::string& run, const ContentId& content) {
    Value record = Record(Event::Written, run);
    record.Set("file", Value::String(content.Text()));
    return record;
}

// The reason and the count are for people reading the journal: Add uses only the event itself.
Value AbandonedRecord(const std::string& run, const std::string& reason, size_t changes) {
    Value record = Record(Event::Abandoned, run);
    record.Set("reason", Value::String(reason));
    record.Set("changes", Value::Number(static_cast<long long>(changes)));
    return record;
}

// Meant as a journal's first record; Add sets startsArchived only when it stands there.
Value ArchivedRecord(const std::wstring& archiveName) {
    Value record = Record(Event::Archived, std::string());
    record.Set("archive", Text(archiveName));
    return record;
}

Value RemoveIntentRecord(const std::string& fixName, size_t position) {
    return AsValue([&](ValueOut& out) { WriteRemoveIntent(out, fixName, position); });
}

// Text form of RemoveIntentRecord, for joining with the change and result lines in one string.
void AppendRemoveIntentLine(std::string& lines, const std::string& fixName, size_t position) {
    AppendLine(lines, [&](LineOut& out) { WriteRemoveIntent(out, fixName, position); });
}

// Without an error the member is left out altogether, which differs from an empty text.
Value ResultRecord(long result, const std::string& outcome, const std::optional<std::wstring>& error) {
    return AsValue([&](ValueOut& out) { WriteResult(out, result, outcome, error); });
}

void AppendResultLine(std::string& lines, long result, const std::string& outcome, const std::optional<std::wstring>& error) {
    AppendLine(lines, [&](LineOut& out) { WriteResult(out, result, outcome, error); });
}

// With holder Main, position 3, id A1, name Ledger and type 7 this gives: Main item 3 (A1
// "Ledger", type 7).
std::wstring DescribeItemAt(const std::wstring& holderName, size_t position, const HolderItem& item) {
    return holderName + L" item " + DecimalText(position) + L" (" + item.objectId.wide() + L" \"" + item.name.wide() + L"\", type " +
           DecimalText(item.type) + L")";
}

// Puts the deed before the item's description, so the same removal reads: removed Main item 3 (A1
// "Ledger", type 7).
std::wstring DescribeChange(const LoggedChange& change) {
    return std::wstring(change.change.kind == ItemChange::Kind::Remove ? L"removed " : L"put back ") +
           DescribeItemAt(change.holderName, change.change.position, change.change.item);
}

}  // namespace plov::store
