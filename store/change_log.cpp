#include "change_log.h"

#include "journal.h"
#include "store_failure.h"

#include <iterator>

namespace plov::store {

namespace {

using json::Value;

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

const EventEntry& ChangeEvent(ItemChange::Kind kind) noexcept {
    return EntryOf(kind == ItemChange::Kind::Remove ? Event::Saved : Event::Restored);
}

// Reads the members of one record; a member missing or of another kind raises a Failure.
class RecordReader {
public:
    RecordReader(const Value& record, const std::wstring& journalPath) : m_record(record), m_path(journalPath) {}

    const Value& Member(const Value& object, const char* name, Value::Kind kind) const {
        const Value* member = object.Find(name);
        if (!member || !member->is(kind)) Fail(name);
        return *member;
    }
    std::string Text(const char* name) const { return Member(m_record, name, Value::Kind::String).text(); }
    std::string TextOr(const char* name) const {
        const Value* member = m_record.Find(name);
        return member && member->is(Value::Kind::String) ? member->text() : std::string();
    }
    ContentId Content(const char* name) const {
        ContentId id;
        if (!ContentId::FromText(Text(name), id)) Fail(name);
        return id;
    }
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
        if (position < 1) Fail("position");
        logged.change.position = static_cast<size_t>(position);
        const Value& item = Member(m_record, "item", Value::Kind::Object);
        logged.change.item.objectId = json::FromUtf8(Member(item, "id", Value::Kind::String).text());
        logged.change.item.name = json::FromUtf8(Member(item, "name", Value::Kind::String).text());
        logged.change.item.type = static_cast<long>(Integer(item, "type"));
        return logged;
    }
    [[noreturn]] void Fail(const char* member) const {
        throw Failure(kErrJournalDamaged, L"vetro",
                      L"The journal " + m_path + L" is damaged: a \"" + json::FromUtf8(EventOr()) +
                          L"\" record has no valid \"" + json::FromUtf8(member) + L"\"; nothing was done");
    }
    std::string EventOr() const {
        const Value* event = m_record.Find("event");
        return event && event->is(Value::Kind::String) ? event->text() : std::string("?");
    }

private:
    const Value& m_record;
    const std::wstring& m_path;
};

Value Record(Event event, const std::string& run) {
    Value record = Value::Object();
    record.Set("time", Value::String(UtcTimestamp()));
    record.Set("event", Value::String(EntryOf(event).name));
    if (!run.empty()) record.Set("run", Value::String(run));
    return record;
}

Value Text(const std::wstring& text) { return Value::String(json::ToUtf8(text)); }

// The one shape of a change's, or a fix's, target in every record.
void SetTarget(Value& record, const LoggedChange& target) {
    Value& holder = record.Set("holder", Value::Object());
    holder.Set("id", Text(target.holderId));
    holder.Set("name", Text(target.holderName));
    record.Set("position", Value::Number(static_cast<long long>(target.change.position)));
    Value& item = record.Set("item", Value::Object());
    item.Set("id", Text(target.change.item.objectId));
    item.Set("name", Text(target.change.item.name));
    item.Set("type", Value::Number(static_cast<long long>(target.change.item.type)));
}

}  // namespace

const EventEntry* FindEvent(std::string_view name) noexcept {
    for (const EventEntry& entry : kEvents)
        if (name == entry.name) return &entry;
    return nullptr;
}

const EventEntry& EntryOf(Event event) noexcept {
    for (const EventEntry& entry : kEvents)
        if (entry.event == event) return entry;
    return kEvents[0];
}

const LoggedRun* ChangeLogState::FindRun(const std::string& id) const {
    for (const LoggedRun& run : runs)
        if (run.id == id) return &run;
    return nullptr;
}

const LoggedRun* ChangeLogState::LastUndoableFix() const {
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        if (run->command == "fix" && run->writtenCount > 0 && run->undoneBy.empty()) return &*run;
    return nullptr;
}

LoggedRun* ChangeLogReader::RunOf(const std::string& id) {
    // The run of a change is nearly always the last one.
    for (auto run = m_state.runs.rbegin(); run != m_state.runs.rend(); ++run)
        if (run->id == id) return &*run;
    return nullptr;
}

void ChangeLogReader::Add(const Value& record) {
    RecordReader read(record, m_path);
    const EventEntry* entry = FindEvent(read.TextOr("event"));
    if (m_records++ == 0 && !entry)
        throw Failure(kErrJournalDamaged, L"vetro",
                      L"The journal " + m_path + L" is not a journal of vetro: its first line is not one of its records; "
                      L"nothing was done. Move it away if it is another program's file, then run again");
    // Lines of another kind are history this program does not read.
    if (!entry) return;
    ChangeLogState& state = m_state;
    switch (entry->event) {
    case Event::Run: {
        const Value* format = record.Find("format");
        std::optional<long long> number = format ? format->Integer() : std::optional<long long>(kJournalFormat);
        if (!number || *number != kJournalFormat)
            throw Failure(kErrJournalDamaged, L"vetro",
                          L"The journal " + m_path + L" is of a format this vetro does not know (\"format\": " +
                              (format ? json::FromUtf8(json::Write(*format, json::Layout::OneLine)) : std::wstring()) +
                              L"); nothing was done: use the vetro that wrote it");
        LoggedRun run;
        run.id = read.Text("run");
        run.command = read.Text("command");
        run.undoes = read.TextOr("undoes");
        ContentId base = read.Content("file");
        run.start = base;
        if (state.pending.empty()) state.base = base;
        state.runs.push_back(std::move(run));
        break;
    }
    case Event::Saved:
    case Event::Restored: state.pending.push_back(read.Change(entry->change)); break;
    case Event::Rewrite:
        state.rewriting = read.Content("file");
        state.rewritingStaged = json::FromUtf8(read.TextOr("staged"));
        break;
    case Event::Written: {
        ContentId content = read.Content("file");
        for (LoggedChange& change : state.pending) {
            LoggedRun* run = RunOf(change.run);
            if (!run) continue;
            run->end = content;
            ++run->writtenCount;
            if (!run->undoes.empty())
                if (LoggedRun* undone = RunOf(run->undoes)) undone->undoneBy = run->id;
            if (!m_keepRun.empty() && change.run == m_keepRun) state.keptRun.push_back(std::move(change));
        }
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
        state.base.reset();
        break;
    default: break;  // history only
    }
}

ChangeLogState ReadChangeLog(Journal& journal, const std::string& keepRun) {
    ChangeLogReader reader(journal.path(), keepRun);
    journal.ReadRecords([&](const Value& record) { reader.Add(record); });
    return reader.Finish();
}

Value RunRecord(const std::string& run, const char* command, const ContentId& base, const std::string& undoes) {
    Value record = Record(Event::Run, run);
    record.Set("format", Value::Number(kJournalFormat));
    record.Set("command", Value::String(command));
    if (!undoes.empty()) record.Set("undoes", Value::String(undoes));
    record.Set("file", Value::String(base.Text()));
    return record;
}

Value ChangeRecord(const LoggedChange& change) {
    Value record = Record(ChangeEvent(change.change.kind).event, change.run);
    SetTarget(record, change);
    return record;
}

Value RewriteRecord(const std::string& run, const ContentId& content, const std::wstring& stagedName) {
    Value record = Record(Event::Rewrite, run);
    record.Set("file", Value::String(content.Text()));
    record.Set("staged", Text(stagedName));
    return record;
}

Value WrittenRecord(const std::string& run, const ContentId& content) {
    Value record = Record(Event::Written, run);
    record.Set("file", Value::String(content.Text()));
    return record;
}

Value AbandonedRecord(const std::string& run, const std::string& reason, size_t changes) {
    Value record = Record(Event::Abandoned, run);
    record.Set("reason", Value::String(reason));
    record.Set("changes", Value::Number(static_cast<long long>(changes)));
    return record;
}

Value ArchivedRecord(const std::wstring& archiveName) {
    Value record = Record(Event::Archived, std::string());
    record.Set("archive", Text(archiveName));
    return record;
}

Value RemoveIntentRecord(const std::string& fixName, const LoggedChange& target) {
    Value record = Record(Event::Remove, target.run);
    record.Set("fix", Value::String(fixName));
    SetTarget(record, target);
    return record;
}

Value ResultRecord(const LoggedChange& target, long result, const std::string& outcome,
                   const std::optional<std::wstring>& error) {
    Value record = Record(Event::Result, target.run);
    SetTarget(record, target);
    record.Set("result", Value::Number(static_cast<long long>(result)));
    record.Set("outcome", Value::String(outcome));
    if (error) record.Set("error", Text(*error));
    return record;
}

std::wstring DescribeItemAt(const std::wstring& holderName, size_t position, const HolderItem& item) {
    return holderName + L" item " + std::to_wstring(position) + L" (" + item.objectId.wide() + L" \"" + item.name.wide() + L"\", type " +
           std::to_wstring(item.type) + L")";
}

std::wstring DescribeChange(const LoggedChange& change) {
    return std::wstring(change.change.kind == ItemChange::Kind::Remove ? L"removed " : L"put back ") +
           DescribeItemAt(change.holderName, change.change.position, change.change.item);
}

}  // namespace plov::store
