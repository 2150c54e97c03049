/*
 * Turns the JSON text of a repository file into a Repository and back, and moves that text to and
 * from disk. Loading runs from ReadWholeFile to ParseRepository, where ObjectFields takes typed
 * members out of each JSON object and one IdRegister, shared by the whole parse, refuses an ID
 * used twice. The first fault ends the parse with a RepositoryFileError that gives file, line and
 * column. Saving formats the text in memory, writes it to a staging file and then moves that over
 * the target, so a failed write leaves the old file as it was.
 */
#include "repository_file.h"

#include "failure.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <utility>

namespace vetro::platform {

namespace {

using json::Value;
using Kind = json::Value::Kind;

std::wstring PlaceText(const json::Position& position) {
    return std::to_wstring(position.line) + L":" + std::to_wstring(position.column);
}

// Reads one JSON object of the file: each member once, every fault at its place.
class ObjectFields {
public:
    // Keeps references to the file name and the JSON object, so both must outlive the reader. The
    // kind is checked here once, so the other methods look up members without testing it again.
    ObjectFields(const std::wstring& fileName, const Value& object, std::string context)
        : m_fileName(fileName), m_object(object), m_context(std::move(context)) {
        if (!object.is(Kind::Object)) Fail(object, m_context + " must be an object");
    }

    [[noreturn]] void Fail(const Value& at, const std::string& message) const {
        throw RepositoryFileError(m_fileName + L":" + PlaceText(at.position()) + L": " + json::FromUtf8(message));
    }

    // The typed readers below go through here, so m_read ends up holding each name that was asked
    // for, which NoOthers depends on. A missing member has no place of its own, so the fault is
    // reported at the object that lacks it.
    const Value& Member(const char* name) {
        const Value* value = m_object.Find(name);
        if (!value) Fail(m_object, m_context + " has no \"" + name + "\"");
        m_read.insert(name);
        return *value;
    }

    std::wstring Text(const char* name) {
        const Value& value = Member(name);
        if (!value.is(Kind::String)) Fail(value, Describe(name) + " must be a string");
        return json::FromUtf8(value.text());
    }

    std::wstring Id(const char* name) {
        std::wstring id = Text(name);
        if (id.empty()) Fail(*m_object.Find(name), Describe(name) + " must not be empty");
        return id;
    }

    long Integer32(const char* name) {
        const Value& value = Member(name);
        std::optional<long long> number = value.Integer();
        // The empty optional is tested before the range. A long has 32 bits on Windows, so
        // 2147483647 passes and 2147483648 is refused before the cast could cut it.
        if (!number || *number < LONG_MIN || *number > LONG_MAX)
            Fail(value, Describe(name) + " must be a whole number from " + std::to_string(LONG_MIN) + " to " +
                            std::to_string(LONG_MAX));
        return static_cast<long>(*number);
    }

    const Value& Array(const char* name) {
        const Value& value = Member(name);
        if (!value.is(Kind::Array)) Fail(value, Describe(name) + " must be an array");
        return value;
    }

    // A misspelt member would otherwise be silently ignored.
    void NoOthers() const {
        // Must run after the last read of the object, because a member not yet asked for counts as
        // unknown.
        for (const Value::Member& member : m_object.members()) {
            if (!m_read.count(member.first)) Fail(member.second, m_context + " has an unknown member \"" + member.first + "\"");
        }
    }

    const std::string& context() const noexcept { return m_context; }

private:
    std::string Describe(const char* name) const { return "\"" + std::string(name) + "\" of " + m_context; }

    const std::wstring& m_fileName;
    const Value& m_object;
    std::string m_context;
    std::set<std::string> m_read;
};

// Every ID of the repository names one thing only.
class IdRegister {
public:
    IdRegister(const std::wstring& fileName) : m_fileName(fileName) {}

    // emplace leaves an existing entry alone, so place points to the first use and the error can
    // name both places. First means first in the order ParseRepository reads, not in the file: a
    // schema written above the project is still registered after it.
    void Add(const std::wstring& id, const Value& at) {
        auto [place, added] = m_places.emplace(id, at.position());
        if (!added)
            throw RepositoryFileError(m_fileName + L":" + PlaceText(at.position()) + L": the ID \"" + id +
                                      L"\" is already used at " + PlaceText(place->second));
    }

private:
    const std::wstring& m_fileName;
    std::map<std::wstring, json::Position> m_places;
};

// Braced members are evaluated left to right, so a fault in "id" is reported before one in "name".
// NoOthers limits this to objects with just these two members, which is why ParseRepository reads
// the system dimension, with its "items", step by step.
NamedRecord ReadNamedRecord(ObjectFields fields, IdRegister& ids, const Value& object) {
    NamedRecord record{fields.Id("id"), fields.Text("name")};
    ids.Add(record.id, *object.Find("id"));
    fields.NoOthers();
    return record;
}

// The index counts from 0 and the text from 1, so index 0 gives: object 1 of "objects".
std::string Numbered(const char* what, size_t index, const char* list) {
    return std::string(what) + " " + std::to_string(index + 1) + " of " + list;
}

Value TextValue(const std::wstring& text) { return Value::String(json::ToUtf8(text)); }

Value NamedRecordValue(const NamedRecord& record) {
    Value value = Value::Object();
    value.Set("id", TextValue(record.id));
    value.Set("name", TextValue(record.name));
    return value;
}

std::wstring Win32Reason(DWORD error) {
    std::wstring reason = SystemMessage(HRESULT_FROM_WIN32(error));
    while (!reason.empty() && reason.back() == L'.') reason.pop_back();
    return reason.empty() ? L"error " + std::to_wstring(error) : reason;
}

[[noreturn]] void RaiseFileFailure(DWORD error, const std::wstring& message) {
    throw Failure(HRESULT_FROM_WIN32(error), L"Repository", message + L": " + Win32Reason(error));
}

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) noexcept : m_handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }
    bool valid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const noexcept { return m_handle; }
    // The member is emptied before the close, so a second call or the destructor does not close
    // the handle again. The destructor drops the result; code that must know whether the close
    // succeeded has to call this itself, as WriteNewFile does.
    bool Close() noexcept {
        if (!valid()) return true;
        return CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != FALSE;
    }

private:
    HANDLE m_handle;
};

void WriteNewFile(const std::wstring& path, const std::string& text) {
    const std::wstring failure = L"Cannot write " + path;
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) RaiseFileFailure(GetLastError(), failure);
    for (size_t written = 0; written < text.size();) {
        // At most 1 MiB goes out per call, so the size fits a DWORD: 2.5 MiB of text takes three
        // calls if each writes all it is given. After a short write the next chunk starts where
        // that one stopped.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - written, 1u << 20));
        DWORD done = 0;
        if (!WriteFile(file.get(), text.data() + written, chunk, &done, nullptr) || done == 0)
            RaiseFileFailure(GetLastError(), failure);
        written += done;
    }
    // On disk before it takes the place of the old file.
    if (!FlushFileBuffers(file.get()) || !file.Close()) RaiseFileFailure(GetLastError(), failure);
}

}  // namespace

// The readers refer into document, so it has to live until the end of the function. The order of
// the reads decides which of several faults is reported.
Repository ParseRepository(std::string_view text, const std::wstring& fileName) {
    Value document;
    try {
        document = json::Parse(text);
    } catch (const json::ParseError& error) {
        throw RepositoryFileError(fileName + L":" + PlaceText(error.position()) + L": " + json::FromUtf8(error.what()));
    }

    ObjectFields top(fileName, document, "the repository");
    Repository repository;
    const Value& version = top.Member("version");
    // An empty optional is unequal to any number, so a version that is not a whole number is
    // refused here too. Checking it before the other members makes a file of another format fail
    // on its version and not on some member it lacks.
    if (version.Integer() != kRepositoryFormatVersion)
        top.Fail(version, "\"version\" must be " + std::to_string(kRepositoryFormatVersion) +
                              ", the only version of the format this program reads");

    IdRegister ids(fileName);
    repository.project = ReadNamedRecord(ObjectFields(fileName, top.Member("project"), "\"project\""), ids, top.Member("project"));
    repository.schema = ReadNamedRecord(ObjectFields(fileName, top.Member("schema"), "\"schema\""), ids, top.Member("schema"));

    const Value& objects = top.Array("objects");
    for (size_t i = 0; i < objects.items().size(); ++i) {
        const Value& object = objects.items()[i];
        ObjectFields fields(fileName, object, Numbered("object", i, "\"objects\""));
        RepositoryObject stored{fields.Id("id"), fields.Text("name"), fields.Integer32("type")};
        ids.Add(stored.id, *object.Find("id"));
        fields.NoOthers();
        repository.objects.push_back(std::move(stored));
    }

    const Value& dimensionValue = top.Member("systemDimension");
    ObjectFields dimension(fileName, dimensionValue, "\"systemDimension\"");
    repository.systemDimension.id = dimension.Id("id");
    repository.systemDimension.name = dimension.Text("name");
    ids.Add(repository.systemDimension.id, *dimensionValue.Find("id"));
    const Value& items = dimension.Array("items");
    for (size_t i = 0; i < items.items().size(); ++i) {
        ObjectFields fields(fileName, items.items()[i], Numbered("item", i, "\"systemDimension\".\"items\""));
        // The object an item refers to may be missing: that is what the scan looks for.
        HolderItem item{fields.Id("object"), fields.Text("name"), fields.Integer32("type")};
        // The item's "object" is a reference, so it is not added to ids: it would clash with the
        // very object it names.
        fields.NoOthers();
        repository.systemDimension.items.push_back(std::move(item));
    }
    dimension.NoOthers();
    top.NoOthers();
    return repository;
}

// Uses the member names that ParseRepository reads. IDs are not checked here, but they must be
// non-empty and, apart from the items' references, unique for the text to load again. Other
// holders are refused so that they are not lost without notice.
std::string FormatRepository(const Repository& repository) {
    if (!repository.holders.empty()) throw std::invalid_argument("the repository file holds no holders beside the system dimension");
    Value document = Value::Object();
    document.Set("version", Value::Number(kRepositoryFormatVersion));
    document.Set("project", NamedRecordValue(repository.project));
    document.Set("schema", NamedRecordValue(repository.schema));
    Value& objects = document.Set("objects", Value::Array());
    for (const RepositoryObject& object : repository.objects) {
        Value& value = objects.Append(Value::Object());
        value.Set("id", TextValue(object.id));
        value.Set("name", TextValue(object.name));
        value.Set("type", Value::Number(object.type));
    }
    Value& dimension = document.Set("systemDimension", NamedRecordValue({repository.systemDimension.id, repository.systemDimension.name}));
    Value& items = dimension.Set("items", Value::Array());
    for (const HolderItem& item : repository.systemDimension.items) {
        Value& value = items.Append(Value::Object());
        value.Set("object", TextValue(item.objectId));
        value.Set("name", TextValue(item.name));
        value.Set("type", Value::Number(item.type));
    }
    return json::Write(document) + "\n";
}

std::string ReadWholeFile(const std::wstring& path) {
    const std::wstring failure = L"Cannot read " + path;
    // Other readers are let in but writers are not, so the size taken below stays true during the
    // read.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) RaiseFileFailure(GetLastError(), failure);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) RaiseFileFailure(GetLastError(), failure);
    // Up to this limit the remaining size fits the DWORD that ReadFile takes.
    if (size.QuadPart > INT_MAX) RaiseFileFailure(ERROR_FILE_TOO_LARGE, failure);
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    for (size_t read = 0; read < text.size();) {
        DWORD done = 0;
        if (!ReadFile(file.get(), text.data() + read, static_cast<DWORD>(text.size() - read), &done, nullptr))
            RaiseFileFailure(GetLastError(), failure);
        if (done == 0) break;
        read += done;
    }
    return text;
}

Repository LoadRepositoryFile(const std::wstring& path) {
    std::string text;
    // Callers get one exception type for an unreadable file and for faulty text. Of the Failure
    // only the description is kept, not its error number.
    try {
        text = ReadWholeFile(path);
    } catch (const Failure& failure) {
        throw RepositoryFileError(failure.description());
    }
    return ParseRepository(text, path);
}

void SaveRepositoryFile(const std::wstring& path, const Repository& repository) {
    // Formatting comes first, so if it throws, the disk has not been touched.
    const std::string text = FormatRepository(repository);
    // Windows refuses to replace a read-only file; Wine would replace it, so the check
    // is made here for both.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw Failure(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"Repository",
                      L"Cannot save the repository to " + path + L": the file is read-only");

    // Lies in the folder of the target, so the final move is normally a rename. MoveFileExW is not
    // given the flag that would let it copy to another volume.
    const std::wstring staging = path + L".new";
    try {
        WriteNewFile(staging, text);
    } catch (const Failure& failure) {
        // The handle was opened without sharing, but it was closed when the exception left
        // WriteNewFile, so it does not block this delete.
        DeleteFileW(staging.c_str());
        throw Failure(failure.number(), failure.source(), L"Cannot save the repository to " + path + L": " + failure.description());
    }
    if (!MoveFileExW(staging.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Taken before DeleteFileW, which can overwrite the last error.
        DWORD error = GetLastError();
        DeleteFileW(staging.c_str());
        RaiseFileFailure(error, L"Cannot save the repository to " + path);
    }
}

}  // namespace vetro::platform
