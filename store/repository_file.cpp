#include "repository_file.h"

#include "failure.h"
#include "file_identity.h"
#include "file_io.h"
#include "system_text.h"
#include "test_points.h"
#include "thread.h"
#include "utf8.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plov::store {

namespace {

using json::Value;
using Kind = json::Value::Kind;

std::wstring PlaceText(const json::Position& position) {
    return std::to_wstring(position.line) + L":" + std::to_wstring(position.column);
}

// The file read from start to end. Each record (an object of the file) is read member by
// member and each list item by item, so that nothing is held beside the repository but the
// record being read, and a member of the wrong kind is refused before its value is read,
// however large it is.
class FileReader {
public:
    FileReader(std::string_view text, const std::wstring& fileName) : m_text(text), m_json(text), m_fileName(fileName) {}

    // at: a byte offset of the text; its line and column are worked out only here.
    [[noreturn]] void Fail(size_t at, const std::string& message) const {
        throw Failure(kErrRepositoryFile, L"vetro",
                      m_fileName + L":" + PlaceText(m_json.PositionOf(at)) + L": " + text::FromUtf8(message));
    }
    std::wstring PlaceOf(size_t at) const { return PlaceText(m_json.PositionOf(at)); }

    json::Reader& json() noexcept { return m_json; }
    const json::Reader& json() const noexcept { return m_json; }
    std::string_view text() const noexcept { return m_text; }
    // The text being read, its capacity kept from one record to the next.
    std::string& textScratch() noexcept { return m_textRead; }
    const std::wstring& fileName() const noexcept { return m_fileName; }

private:
    std::string_view m_text;
    json::Reader m_json;
    const std::wstring& m_fileName;
    std::string m_textRead;
};

// What a record is called in messages: "\"project\"", or "item 3 of \"systemDimension\".\"items\"";
// made into text only for a message.
struct Context {
    const char* what;
    size_t index = 0;         // 0-based
    const char* list = nullptr;

    std::string Text() const {
        if (!list) return what;
        return std::string(what) + " " + std::to_string(index + 1) + " of " + list;
    }
};

// Member names are a few bytes: compared in place rather than through a call of the
// library's memcmp, a million times a file.
bool SameName(std::string_view read, std::string_view known) noexcept {
    if (read.size() != known.size()) return false;
    for (size_t index = 0; index < read.size(); ++index) {
        if (read[index] != known[index]) return false;
    }
    return true;
}

// One JSON object of the file: only the members it knows, each at most once, every fault
// at its place.
class Record {
public:
    // members: a list that outlives the record.
    template <size_t N>
    Record(FileReader& file, Context context, const std::string_view (&members)[N])
        : m_file(file), m_context(context), m_members(members), m_count(N), m_text(file.textScratch()) {
        m_start = file.json().NextOffset();
        if (file.json().NextKind() != Kind::Object) m_file.Fail(m_start, m_context.Text() + " must be an object");
        file.json().BeginObject();
    }

    // The record another reader reads, taken up at the value of one of its members (the
    // reader resumed there: json::Reader::ResumeInside), for that value alone.
    template <size_t N>
    Record(FileReader& file, Context context, const std::string_view (&members)[N], size_t member)
        : m_file(file), m_context(context), m_members(members), m_count(N), m_text(file.textScratch()) {
        m_name = members[member];
        m_seen = 1u << member;
    }

    // The place among the members of the next member, whose value is read next; false at
    // the end of the record.
    bool Next(size_t& member) {
        size_t namePosition = 0;
        if (!m_file.json().NextMemberView(m_name, namePosition, m_nameRead)) return false;
        auto known = std::find_if(m_members, m_members + m_count, [&](std::string_view name) { return SameName(m_name, name); });
        if (known == m_members + m_count)
            m_file.Fail(m_file.json().NextOffset(),
                        m_context.Text() + " has an unknown member \"" + std::string(m_name) + "\"");
        member = static_cast<size_t>(known - m_members);
        if (m_seen & (1u << member))
            m_file.Fail(namePosition, "the member \"" + std::string(m_name) + "\" appears twice");
        m_seen |= 1u << member;
        return true;
    }

    // At the end: every member is there.
    void RequireAll() const {
        for (size_t member = 0; member < m_count; ++member) {
            if (!(m_seen & (1u << member)))
                m_file.Fail(m_start, m_context.Text() + " has no \"" + std::string(m_members[member]) + "\"");
        }
    }

    // The text is kept with the repository's own texts.
    StoredText Text(Repository& repository) {
        size_t at = m_file.json().NextOffset();
        if (m_file.json().NextKind() != Kind::String) m_file.Fail(at, Describe() + " must be a string");
        const std::string_view text = m_file.json().ReadTextView(m_text);
        if (text.size() > kMaxRepositoryTextBytes)
            m_file.Fail(at, Describe() + " is longer than " + std::to_string(kMaxRepositoryTextBytes) +
                                " bytes of UTF-8, the most a text of the file may hold");
        return repository.KeepText(text);
    }

    StoredText Id(Repository& repository, size_t& at) {
        at = m_file.json().NextOffset();
        StoredText id = Text(repository);
        if (id.empty()) m_file.Fail(at, Describe() + " must not be empty");
        return id;
    }

    long Integer32() {
        size_t at = m_file.json().NextOffset();
        auto fail = [&] {
            m_file.Fail(at, Describe() + " must be a whole number from " + std::to_string(LONG_MIN) + " to " +
                                std::to_string(LONG_MAX));
        };
        if (m_file.json().NextKind() != Kind::Number) fail();
        std::optional<long long> number = m_file.json().ReadInteger(m_text);
        if (!number || *number < LONG_MIN || *number > LONG_MAX) fail();
        return static_cast<long>(*number);
    }

    // Begins reading the member's value as a list; each entry is read after NextEntry.
    void BeginList() {
        size_t at = m_file.json().NextOffset();
        if (m_file.json().NextKind() != Kind::Array) m_file.Fail(at, Describe() + " must be an array");
        m_file.json().BeginArray();
    }

    // True when the list has another entry; index: the number of entries read before it.
    bool NextEntry(size_t index, const char* entries) {
        if (!m_file.json().NextItem()) return false;
        if (index == kMaxRepositoryListEntries)
            m_file.Fail(m_file.json().NextOffset(), Describe() + " holds more than " +
                                                          std::to_string(kMaxRepositoryListEntries) + " " + entries +
                                                          ", the most a repository file may hold");
        return true;
    }

private:
    // The member being read.
    std::string Describe() const { return "\"" + std::string(m_name) + "\" of " + m_context.Text(); }

    FileReader& m_file;
    Context m_context;
    const std::string_view* m_members;
    size_t m_count;
    size_t m_start = 0;
    std::string_view m_name;  // the member being read: a view of the text, or of m_nameRead
    std::string m_nameRead;
    std::string& m_text;
    unsigned m_seen = 0;
};

// Every ID of the repository names one thing only. The IDs are checked together once the
// whole file has been read (a fault of the text after a repeated ID is reported first), in
// the order of the file, by putting them into the repository's own index, sized for all of
// them at once: the first ID met again is the earliest second use. Objects read aside
// (ObjectsAside) are indexed there, after the IDs read before them; the check then goes on
// from where that left off.
class IdRegister {
public:
    // place: objects[place], the last object read, or one of the repository's places of
    // the project, the schema and the system dimension; at: the byte offset of the ID.
    // The ID's hash is made here, while its text was just read.
    void Add(const Repository& repository, uint32_t place, size_t at) {
        if (place < Repository::kDimensionPlace) {
            m_objectIds.push_back({static_cast<uint32_t>(at), IdTable::Hash(repository.objects[place].id.utf8())});
            return;
        }
        m_named[m_namedCount++] = {m_objectsAside ? kAfterObjectsAside : repository.objects.size(), place, at};
    }

    void ReserveObjects(size_t count) { m_objectIds.reserve(count); }

    // The objects are read aside into part, with the IDs read before them (given to part's
    // register): IDs added here meanwhile come after them all.
    void SetObjectsAside(const Repository& repository, Repository& part, IdRegister& partIds) {
        m_objectsAside = true;
        partIds.m_namedCount = m_namedCount;
        std::copy(m_named, m_named + m_namedCount, partIds.m_named);
        part.project.id = repository.project.id;
        part.schema.id = repository.schema.id;
        part.systemDimension.id = repository.systemDimension.id;
    }
    // The objects read aside, their IDs and how far part's check came.
    void TakeObjectIds(IdRegister&& part) {
        const size_t objects = part.m_objectIds.size();
        m_objectIds = std::move(part.m_objectIds);
        m_nextObject = part.m_nextObject;
        m_nextNamed = part.m_nextNamed;
        m_reserved = part.m_reserved;
        for (size_t n = 0; n < m_namedCount; ++n)
            if (m_named[n].objectsBefore == kAfterObjectsAside) m_named[n].objectsBefore = objects;
        m_objectsAside = false;
    }

    // Indexes the IDs not indexed yet; raises for the first one met again.
    void Check(Repository& repository, const FileReader& file) {
        if (!m_reserved) repository.ReserveIds(m_objectIds.size() + kNamedPlaces);
        m_reserved = true;
        // The index is far larger than the caches: each object's slot is asked for some
        // objects ahead of its addition, where the processor has SSE's prefetch.
        const size_t ahead = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) ? 32 : 0;
        for (size_t object = m_nextObject; object < m_nextObject + ahead && object < m_objectIds.size(); ++object)
            repository.PrefetchIdSlot(m_objectIds[object].hash);
        for (uint32_t object = static_cast<uint32_t>(m_nextObject); object <= m_objectIds.size(); ++object) {
            for (; m_nextNamed < m_namedCount && m_named[m_nextNamed].objectsBefore == object;) {
                const Named& named = m_named[m_nextNamed++];
                if (const uint32_t first = repository.IndexId(named.place); first != IdTable::kNone)
                    Repeated(repository, file, first, named.at);
            }
            if (object == m_objectIds.size()) break;
            if (ahead && object + ahead < m_objectIds.size())
                repository.PrefetchIdSlot(m_objectIds[object + ahead].hash);
            const ObjectId& id = m_objectIds[object];
            m_nextObject = object + 1;
            if (const uint32_t first = repository.IndexId(object, id.hash); first != IdTable::kNone)
                Repeated(repository, file, first, id.at);
        }
    }

private:
    struct Named {
        size_t objectsBefore;  // the objects read before it
        uint32_t place;
        size_t at;
    };

    [[noreturn]] void Repeated(const Repository& repository, const FileReader& file, uint32_t first, size_t at) const {
        size_t firstAt = 0;
        std::string_view id;
        if (first < Repository::kDimensionPlace) {
            firstAt = m_objectIds[first].at;
            id = repository.objects[first].id.utf8();
        } else {
            for (size_t n = 0; n < m_namedCount; ++n)
                if (m_named[n].place == first) firstAt = m_named[n].at;
            id = first == Repository::kProjectPlace  ? repository.project.id.utf8()
                 : first == Repository::kSchemaPlace ? repository.schema.id.utf8()
                                                     : repository.systemDimension.id.utf8();
        }
        file.Fail(at, "the ID \"" + std::string(id) + "\" is already used at " + text::ToUtf8(file.PlaceOf(firstAt)));
    }

    struct ObjectId {
        uint32_t at;    // where the object's ID is
        uint32_t hash;  // IdTable::Hash of it
    };

    static constexpr size_t kNamedPlaces = 3;  // the project's, the schema's, the system dimension's
    static constexpr size_t kAfterObjectsAside = SIZE_MAX;

    std::vector<ObjectId> m_objectIds;
    Named m_named[kNamedPlaces] = {};  // as read
    size_t m_namedCount = 0;
    bool m_objectsAside = false;
    // How far Check came: the next object and the next of m_named to index.
    size_t m_nextObject = 0;
    size_t m_nextNamed = 0;
    bool m_reserved = false;
};

// Views, so that a member's name is told by its length first.
constexpr std::string_view kNamedMembers[] = {"id", "name"};
constexpr std::string_view kObjectMembers[] = {"id", "name", "type"};
constexpr std::string_view kItemMembers[] = {"object", "name", "type"};
constexpr std::string_view kDimensionMembers[] = {"id", "name", "items"};
constexpr std::string_view kTopMembers[] = {"version", "project", "schema", "objects", "systemDimension"};

void ReadNamedRecord(FileReader& file, const char* context, Repository& repository, NamedRecord& named,
                     IdRegister& ids, uint32_t place) {
    Record record(file, {context}, kNamedMembers);
    size_t idAt = 0;
    for (size_t member; record.Next(member);) {
        if (member == 0) named.id = record.Id(repository, idAt);
        else named.name = record.Text(repository);
    }
    record.RequireAll();
    ids.Add(repository, place, idAt);
}

// An entry in the shape the writer gives it, {"id": "A1", "name": "Item 1", "type": 12}
// ("object" first for an item): its three members in this order, strings of printable
// ASCII without escapes, the first not empty, none longer than a text may be, a whole
// number of 32 bits without fraction or exponent. Read from the text at once, without the
// reader's steps; any other entry, faulty or not, is left to the reading member by member
// from its start, which reads the same entries so and reports each fault at its place.
struct CommonEntry {
    std::string_view first, name;
    size_t firstAt = 0;  // the byte offset of the first member's value
    long type = 0;
    size_t end = 0;  // just past the '}'
};

bool ReadCommonEntry(std::string_view text, size_t at, const std::string_view (&members)[3],
                     CommonEntry& entry) noexcept {
    const size_t size = text.size();
    auto space = [&] {
        while (at < size && json::IsSpace(text[at])) ++at;
    };
    auto byte = [&](char c) {
        if (at >= size || text[at] != c) return false;
        ++at;
        return true;
    };
    // The member's name and the ':' after it, the first member's after the '{', the
    // others' after a ','.
    auto member = [&](char before, std::string_view name) {
        space();
        if (!byte(before)) return false;
        space();
        if (!byte('"') || size - at < name.size() || !SameName(text.substr(at, name.size()), name)) return false;
        at += name.size();
        if (!byte('"')) return false;
        space();
        if (!byte(':')) return false;
        space();
        return true;
    };
    auto plainString = [&](std::string_view& value) {
        if (!byte('"')) return false;
        const size_t end = json::PlainRunEnd(text, at);
        if (end >= size || text[end] != '"' || end - at > kMaxRepositoryTextBytes) return false;
        value = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    auto isDigit = [&](size_t place) { return place < size && text[place] >= '0' && text[place] <= '9'; };
    if (!member('{', members[0])) return false;
    entry.firstAt = at;
    if (!plainString(entry.first) || entry.first.empty()) return false;
    if (!member(',', members[1]) || !plainString(entry.name) || !member(',', members[2])) return false;
    const bool negative = byte('-');
    const size_t digits = at;
    long long number = 0;
    // Ten digits at most: any more are out of range, or a leading zero; a fraction or an
    // exponent is not the '}' looked for after the number.
    for (; isDigit(at) && at - digits < 11; ++at) number = number * 10 + (text[at] - '0');
    if (at == digits || at - digits > 10 || (text[digits] == '0' && at - digits > 1)) return false;
    if (negative) number = -number;
    if (number < LONG_MIN || number > LONG_MAX) return false;
    entry.type = static_cast<long>(number);
    space();
    if (!byte('}')) return false;
    entry.end = at;
    return true;
}

// One entry of a list of objects or items: members, their first the ID or the object
// referred to; firstAt: where that is.
void ReadEntry(FileReader& file, const Context& context, const std::string_view (&members)[3], Repository& repository,
               StoredText& first, StoredText& name, long& type, size_t& firstAt) {
    CommonEntry entry;
    if (ReadCommonEntry(file.text(), file.json().Offset(), members, entry)) {
        first = repository.KeepText(entry.first);
        name = repository.KeepText(entry.name);
        type = entry.type;
        firstAt = entry.firstAt;
        file.json().PassTo(entry.end);
        return;
    }
    Record record(file, context, members);
    for (size_t member; record.Next(member);) {
        if (member == 0) first = record.Id(repository, firstAt);
        else if (member == 1) name = record.Text(repository);
        else type = record.Integer32();
    }
    record.RequireAll();
}

// The least text an entry of a list takes. A list is given room at its first entry for as
// many as the rest of the text can hold, so that it is never moved as it grows (room it
// leaves unused is address space only, no memory is taken for it).
constexpr size_t kLeastObjectBytes = sizeof(R"({"id":"x","name":"","type":0})") - 1;
constexpr size_t kLeastItemBytes = sizeof(R"({"object":"x","name":"","type":0})") - 1;

size_t EntriesAtMost(const FileReader& file, size_t leastBytes) {
    const size_t left = file.text().size() - file.json().Offset();
    return std::min(kMaxRepositoryListEntries, left / leastBytes + 1);
}

void ReadObjects(FileReader& file, Record& top, Repository& repository, IdRegister& ids) {
    top.BeginList();
    for (size_t i = 0; top.NextEntry(i, "objects"); ++i) {
        if (i == 0) {
            const size_t most = EntriesAtMost(file, kLeastObjectBytes);
            repository.objects.reserve(most);
            ids.ReserveObjects(most);
        }
        RepositoryObject object;
        size_t idAt = 0;
        ReadEntry(file, {"object", i, "\"objects\""}, kObjectMembers, repository, object.id, object.name, object.type,
                  idAt);
        repository.objects.push_back(std::move(object));
        ids.Add(repository, static_cast<uint32_t>(repository.objects.size() - 1), idAt);
    }
}

void ReadItems(FileReader& file, Record& dimension, Repository& repository, RepositoryLayout* layout) {
    Holder& holder = repository.systemDimension;
    dimension.BeginList();
    if (layout) layout->itemsOpen = file.json().Offset();
    for (size_t i = 0; dimension.NextEntry(i, "items"); ++i) {
        const size_t begin = file.json().NextOffset();
        if (i == 0) {
            const size_t most = EntriesAtMost(file, kLeastItemBytes);
            holder.items.reserve(most);
            if (layout) layout->items.reserve(most);
        }
        if (layout && i == 0) {
            std::string before(file.text().substr(layout->itemsOpen, begin - layout->itemsOpen));
            layout->spacing = RepositoryLayout::Spacing{before, "," + before, std::string()};
        }
        if (layout && i == 1)
            layout->spacing->between = std::string(
                file.text().substr(layout->items[0].end, begin - layout->items[0].end));
        // The object an item refers to may be missing: that is what the scan looks for.
        HolderItem item;
        size_t unused = 0;
        ReadEntry(file, {"item", i, "\"systemDimension\".\"items\""}, kItemMembers, repository, item.objectId,
                  item.name, item.type, unused);
        holder.items.push_back(std::move(item));
        if (layout) layout->items.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(file.json().Offset())});
    }
    if (layout) {
        layout->itemsClose = file.json().Offset() - 1;
        if (layout->spacing)
            layout->spacing->after =
                std::string(file.text().substr(layout->items.back().end, layout->itemsClose - layout->items.back().end));
    }
}

void ReadSystemDimension(FileReader& file, Repository& repository, IdRegister& ids, RepositoryLayout* layout) {
    Holder& holder = repository.systemDimension;
    Record record(file, {"\"systemDimension\""}, kDimensionMembers);
    size_t idAt = 0;
    for (size_t member; record.Next(member);) {
        if (member == 0) holder.id = record.Id(repository, idAt);
        else if (member == 1) holder.name = record.Text(repository);
        else ReadItems(file, record, repository, layout);
    }
    record.RequireAll();
    ids.Add(repository, Repository::kDimensionPlace, idAt);
}

constexpr size_t kObjectsMember = 3;

// The objects of a large file, read on a thread of their own while the reader goes on with
// what follows them (the system dimension, as the writer puts it): the reader passes their
// list, seeing only its strings and brackets, and this reads it meanwhile, as the reader
// itself would have, into a repository of its own. What goes wrong in the list comes before
// anything after it in the file, so its failure is the one raised. Where no thread can be
// had, the list is read when it is asked for.
class ObjectsAside {
public:
    // begin: where the list starts, depth containers in.
    ObjectsAside(const FileReader& file, const Repository& repository, IdRegister& ids, size_t begin, size_t depth)
        : m_text(file.text()), m_fileName(file.fileName()), m_begin(begin), m_depth(depth) {
        repository.ShareSourceWith(m_part);
        ids.SetObjectsAside(repository, m_part, m_ids);
        try {
            m_thread.emplace(L"to read the objects", [this] { Read(); });
        } catch (const Failure&) {
            // Read when asked for.
        }
    }
    ObjectsAside(const ObjectsAside&) = delete;
    ObjectsAside& operator=(const ObjectsAside&) = delete;

    // Passes the list with the reader while it is read here, so that the reader goes on after
    // it; where the reader cannot pass it (the text ends first, say), it goes on where the list
    // was read to end, or raises what its reading raised.
    void PassWith(FileReader& file) {
        if (file.json().PassContainer()) {
            m_end = file.json().Offset();
            return;
        }
        RaiseItsFailure();
        m_end = m_readEnd;
        file.json().PassTo(m_end);
    }

    // Waits for the objects and puts them into the repository, their IDs, indexed, into
    // ids; raises what their reading raised.
    void Join(Repository& repository, IdRegister& ids) {
        Wait();
        if (m_failure) std::rethrow_exception(m_failure);
        // A list the reader passed is one that reads to the same end.
        if (m_readEnd != m_end) throw std::logic_error("the objects read aside end elsewhere than the list passed");
        repository.TakeObjectsOf(std::move(m_part));
        ids.TakeObjectIds(std::move(m_ids));
    }
    // Waits; raises what the reading of the objects raised, if anything.
    void RaiseItsFailure() {
        Wait();
        if (m_failure) std::rethrow_exception(m_failure);
    }
    // Raises for an ID the objects' check met again: once the whole file has been read, as
    // the check is made.
    void RaiseRepeatedId() const {
        if (m_repeated) std::rethrow_exception(m_repeated);
    }

private:
    void Read() noexcept {
        try {
            FileReader file(m_text, m_fileName);
            file.json().ResumeInside(m_begin, m_depth);
            Record top(file, {"the repository"}, kTopMembers, kObjectsMember);
            ReadObjects(file, top, m_part, m_ids);
            m_readEnd = file.json().Offset();
            try {
                m_ids.Check(m_part, file);
            } catch (const Failure&) {
                m_repeated = std::current_exception();
            }
        } catch (...) {
            m_failure = std::current_exception();
        }
        m_read = true;
    }

    void Wait() {
        if (m_waited) return;
        m_waited = true;
        if (m_thread) {
            try {
                m_thread->Join();
            } catch (const Failure&) {
                // The system ended the thread before it ran: read here.
            }
        }
        if (!m_read) Read();
    }

    std::string_view m_text;
    const std::wstring& m_fileName;
    size_t m_begin, m_depth;
    size_t m_end = 0;  // where the reader passed the list to
    Repository m_part;
    IdRegister m_ids;
    std::exception_ptr m_failure;
    std::exception_ptr m_repeated;
    size_t m_readEnd = 0;
    bool m_read = false;
    bool m_waited = false;
    std::optional<Thread> m_thread;  // last: it ends before what it reads into goes
};

Repository ReadRepository(FileReader& file, RepositoryLayout* layout, std::unique_ptr<std::string> source,
                          const ReadThreads& threads) {
    Repository repository;
    if (source) repository.KeepSource(std::move(source));
    IdRegister ids;
    std::optional<ObjectsAside> aside;
    try {
        Record top(file, {"the repository"}, kTopMembers);
        for (size_t member; top.Next(member);) {
            switch (member) {
            case 0: {
                size_t at = file.json().NextOffset();
                if (file.json().NextKind() != Kind::Number ||
                    file.json().ReadValue().Integer() != kRepositoryFormatVersion)
                    file.Fail(at, "\"version\" must be " + std::to_string(kRepositoryFormatVersion) +
                                      ", the only version of the format this program reads");
                break;
            }
            case 1:
                ReadNamedRecord(file, "\"project\"", repository, repository.project, ids, Repository::kProjectPlace);
                break;
            case 2:
                ReadNamedRecord(file, "\"schema\"", repository, repository.schema, ids, Repository::kSchemaPlace);
                break;
            case kObjectsMember: {
                const size_t begin = file.json().NextOffset(), depth = file.json().Depth();
                const Kind kind = file.json().NextKind();
                if (file.text().size() >= threads.objectsAsideFrom && (kind == Kind::Array || kind == Kind::Object)) {
                    aside.emplace(file, repository, ids, begin, depth);
                    aside->PassWith(file);
                } else {
                    ReadObjects(file, top, repository, ids);
                }
                break;
            }
            default: ReadSystemDimension(file, repository, ids, layout); break;
            }
        }
        if (aside) aside->Join(repository, ids);
        top.RequireAll();
        file.json().End();
    } catch (...) {
        if (aside) aside->RaiseItsFailure();
        throw;
    }
    if (aside) aside->RaiseRepeatedId();
    ids.Check(repository, file);
    return repository;
}

std::wstring LimitText() {
    return std::to_wstring(kMaxRepositoryFileBytes) + L" (" + std::to_wstring(kMaxRepositoryFileBytes >> 20) + L" MiB)";
}

std::wstring TooLargeMessage(const std::wstring& fileName, unsigned long long size) {
    return fileName + L": the file holds " + std::to_wstring(size) + L" bytes, more than the " + LimitText() +
           L" a repository file may hold";
}

Value TextValue(const StoredText& text) { return Value::String(std::string(text.utf8())); }

// One record of the file as the writer puts it, on one line.
void AppendRecord(std::string& out, std::initializer_list<std::pair<const char*, Value>> members) {
    Value record = Value::Object();
    for (const auto& [name, value] : members) record.Set(name, value);
    out += json::Write(record, json::Layout::OneLine);
}

// A list of records, one per line, indented by the given number of spaces.
template <class List, class Append>
void AppendList(std::string& out, const List& list, size_t indent, Append append) {
    if (list.size() == 0) {
        out += "[]";
        return;
    }
    out += "[";
    bool first = true;
    for (const auto& entry : list) {
        out += first ? "\n" : ",\n";
        first = false;
        out.append(indent + 2, ' ');
        append(entry);
    }
    out += "\n";
    out.append(indent, ' ');
    out += "]";
}

Repository ParseRepository(std::string_view text, const std::wstring& fileName, RepositoryLayout* layout,
                           std::unique_ptr<std::string> source, const ReadThreads& threads) {
    if (text.size() > kMaxRepositoryFileBytes)
        throw Failure(kErrRepositoryFile, L"vetro", TooLargeMessage(fileName, text.size()));
    try {
        FileReader file(text, fileName);
        if (layout) *layout = RepositoryLayout();
        return ReadRepository(file, layout, std::move(source), threads);
    } catch (const json::ParseError& error) {
        throw Failure(kErrRepositoryFile, L"vetro",
                      fileName + L":" + PlaceText(error.position()) + L": " + text::FromUtf8(error.what()));
    }
}

}  // namespace

Repository ParseRepository(std::string_view text, const std::wstring& fileName, RepositoryLayout* layout,
                           const ReadThreads& threads) {
    return ParseRepository(text, fileName, layout, nullptr, threads);
}

Repository ParseKeepingRepository(std::string&& text, const std::wstring& fileName, RepositoryLayout* layout) {
    // The text is moved to the heap first, so that it stays where the reader reads it.
    auto source = std::make_unique<std::string>(std::move(text));
    const std::string_view view = *source;
    return ParseRepository(view, fileName, layout, std::move(source), ReadThreads());
}

std::string FormatRepository(const Repository& repository) {
    if (!repository.holders.empty()) throw std::invalid_argument("the repository file holds no holders beside the system dimension");
    // Written record by record: a whole document as one Value would take many times the
    // memory of the text.
    size_t estimate = 256;
    for (const RepositoryObject& object : repository.objects) estimate += 40 + object.id.utf8().size() + object.name.utf8().size();
    for (const HolderItem& item : repository.systemDimension.items)
        estimate += 50 + item.objectId.utf8().size() + item.name.utf8().size();
    std::string out;
    out.reserve(estimate);
    out += "{\n  \"version\": " + std::to_string(kRepositoryFormatVersion) + ",\n  \"project\": ";
    AppendRecord(out, {{"id", TextValue(repository.project.id)}, {"name", TextValue(repository.project.name)}});
    out += ",\n  \"schema\": ";
    AppendRecord(out, {{"id", TextValue(repository.schema.id)}, {"name", TextValue(repository.schema.name)}});
    out += ",\n  \"objects\": ";
    AppendList(out, repository.objects, 2, [&](const RepositoryObject& object) {
        AppendRecord(out, {{"id", TextValue(object.id)}, {"name", TextValue(object.name)}, {"type", Value::Number(object.type)}});
    });
    const Holder& dimension = repository.systemDimension;
    out += ",\n  \"systemDimension\": {\n    \"id\": " + json::Write(TextValue(dimension.id)) +
           ",\n    \"name\": " + json::Write(TextValue(dimension.name)) + ",\n    \"items\": ";
    AppendList(out, dimension.items, 4, [&](const HolderItem& item) {
        AppendRecord(out, {{"object", TextValue(item.objectId)}, {"name", TextValue(item.name)}, {"type", Value::Number(item.type)}});
    });
    out += "\n  }\n}\n";
    return out;
}

namespace {

constexpr size_t kLongestName = 255;      // characters of a file or folder name (and UTF-8 bytes, on most Unix file systems)
constexpr size_t kLongestUnixPath = 4095; // bytes of a path a Unix system call takes (PATH_MAX less its NUL)

std::wstring StartOf(const std::wstring& name) { return name.size() <= 24 ? name : name.substr(0, 20) + L"..."; }

// What is wrong with a name that the system cannot open (error), in words, with what to do;
// the system's reason where the name itself is not at fault.
std::wstring UnopenableReason(const std::wstring& path, DWORD error) {
    std::wstring rest = path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path;
    if (rest.size() >= 2 && rest[1] == L':') rest.erase(0, 2);
    for (wchar_t c : rest) {
        if (c == L'\\' || c == L'/' || !UnholdableInName(c)) continue;
        const std::wstring shown = c < 0x20 ? L"a control character" : L"\"" + std::wstring(1, c) + L"\"";
        return L"the name holds " + shown + L", which no Windows file name can hold (\\ / : * ? \" < > | and the control "
               L"characters), so no Windows program can open it; nothing was done. Rename the file, then run again";
    }
    // Under Wine the Unix system's ENAMETOOLONG comes as a general failure (an errno Wine has
    // no status for).
    if (RunningUnderWine() && error == ERROR_GEN_FAILURE) {
        std::wstring full = FullPathName(path);
        if (full.rfind(L"\\\\?\\", 0) == 0) full.erase(0, 4);
        const size_t bytes = text::ToUtf8(full).size() - (full.size() >= 2 && full[1] == L':' ? 2 : 0);
        if (bytes > kLongestUnixPath)
            return L"its full path is " + std::to_wstring(bytes) + L" bytes long, more than the " +
                   std::to_wstring(kLongestUnixPath) + L" a path may have on the Unix system under Wine; nothing was "
                   L"done. Move the file to a shorter path, then run again";
    }
    for (size_t start = 0; start <= rest.size();) {
        const size_t end = std::min(rest.find_first_of(L"\\/", start), rest.size());
        const std::wstring name = rest.substr(start, end - start);
        if (name.size() > kLongestName || text::ToUtf8(name).size() > kLongestName)
            return L"the name \"" + StartOf(name) + L"\" on its path is " + std::to_wstring(name.size()) +
                   L" characters long, more than the " + std::to_wstring(kLongestName) +
                   L" a file or folder name may have, so there is no such file; nothing was done. Check the path, then run "
                   L"again";
        start = end + 1;
    }
    if (error == ERROR_ACCESS_DENIED)
        return L"access denied: this user may not read the file, or may not open a folder on its path; nothing was done. "
               L"Let this user read it (its permissions and its folders'), then run again";
    if (error == ERROR_CANT_RESOLVE_FILENAME)
        return L"it is a symbolic link that leads round in a loop (or through too many links) and never to a file; nothing "
               L"was done. Point the link at a file, then run again";
    return Win32Reason(error);
}

}  // namespace

FileHandle OpenToRead(const std::wstring& path, const std::wstring& shown) {
    if (path.empty())
        throw Failure(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), L"Repository", L"No file name was given (an empty name)");
    const std::wstring failure = L"Cannot read " + (shown.empty() ? path : shown);
    // "aux.json" or "CON" is a device to every Windows program (the system's full name of it
    // is "\\.\AUX"), never the file of that name a Unix folder may hold.
    const std::wstring full = path.rfind(L"\\\\", 0) == 0 ? std::wstring() : FullPathName(path);
    if (full.rfind(L"\\\\.\\", 0) == 0) {
        std::wstring device = full.substr(4);
        for (wchar_t& c : device) c = static_cast<wchar_t>(towupper(c));
        throw Failure(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), L"Repository",
                      failure + L": Windows keeps the name " + device + L" for a device, with any extension, so no "
                      L"Windows program can open a file of that name; nothing was done. Rename the file, then run again");
    }
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw Failure(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"Repository", failure + L": it is a folder, not a file");
    // Others may read the file meanwhile, and a fix may put a new content in its place.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        throw Failure(HRESULT_FROM_WIN32(error), L"Repository", failure + L": " + UnopenableReason(path, error));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        throw Failure(HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE), L"Repository",
                      failure + L": it is not a regular file (a device, a pipe or a console)");
    return file;
}

namespace {

// The whole content of a file of at most maximumBytes; a larger one is refused as a
// repository file too large, before it is read.
std::string ReadFileOfAtMost(const std::wstring& path, size_t maximumBytes, const std::wstring& shown) {
    const std::wstring failure = L"Cannot read " + (shown.empty() ? path : shown);
    FileHandle file = OpenToRead(path, shown);
    ReachPoint("read");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) RaiseFileFailure(GetLastError(), failure);
    if (static_cast<unsigned long long>(size.QuadPart) > maximumBytes)
        throw Failure(kErrRepositoryFile, L"vetro",
                      TooLargeMessage(shown.empty() ? path : shown, static_cast<unsigned long long>(size.QuadPart)));
    if (size.QuadPart > INT_MAX) RaiseFileFailure(ERROR_FILE_TOO_LARGE, failure);
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    size_t read = 0;
    while (read < text.size()) {
        DWORD done = 0;
        if (!ReadFile(file.get(), text.data() + read, static_cast<DWORD>(text.size() - read), &done, nullptr))
            RaiseFileFailure(GetLastError(), failure);
        if (done == 0) break;
        read += done;
    }
    // A file cut short while it was read ends where its reading ended.
    text.resize(read);
    return text;
}

}  // namespace

std::string ReadWholeFile(const std::wstring& path, const std::wstring& shown) {
    return ReadFileOfAtMost(path, SIZE_MAX, shown);
}

std::string ReadRepositoryText(const std::wstring& path, const std::wstring& shown) {
    try {
        return ReadFileOfAtMost(path, kMaxRepositoryFileBytes, shown);
    } catch (const Failure& failure) {
        if (failure.number() == kErrRepositoryFile) throw;
        throw Failure(kErrRepositoryFile, L"vetro", failure.description());
    }
}

Repository LoadRepositoryFile(const std::wstring& path, RepositoryLayout* layout, ContentId* content) {
    std::string text = ReadRepositoryText(path);
    if (content) *content = IdentifyContent(text);
    return ParseKeepingRepository(std::move(text), path, layout);
}

void SaveRepositoryFile(const std::wstring& path, const Repository& repository) {
    const std::string text = FormatRepository(repository);
    // A file this program could not read again is not written.
    if (text.size() > kMaxRepositoryFileBytes)
        throw Failure(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), L"Repository",
                      L"Cannot save the repository to " + path + L": it would take " + std::to_wstring(text.size()) +
                          L" bytes, more than the " + LimitText() + L" a repository file may hold");
    CheckReplaceable(path);
    try {
        const bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        StagedReplacement staged(exists ? FinalPathOf(path) : path);
        staged.Write(text);
        staged.Finish();
        staged.Commit();
    } catch (const Failure& failure) {
        throw Failure(failure.number(), failure.source(), L"Cannot save the repository to " + path + L": " + failure.description());
    }
}

void CheckReplaceable(const std::wstring& path) {
    // Windows refuses to replace a read-only file; Wine would replace it, so the check is
    // made here for both.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw Failure(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"Repository",
                      L"Cannot save the repository to " + path + L": the file is read-only");
}

}  // namespace plov::store
