/*
 * Gives a test an empty directory of its own, helpers to write and read files there, and ways to
 * check what a run left behind. Journal text passes from ReadShared through RecordsOf, whose
 * parsed records CountEvents and AfterSavedRemovals take. The latter replays removals on an item
 * list, so its result can be compared with what ItemsOf loads from the repository file.
 * FreshDirectory takes its name from the running test, so it must be called from inside one.
 */
#include "scratch.h"

#include "vetro_runner.h"

#include "json.h"
#include "repository_file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>

namespace plov::testing {

namespace fs = std::filesystem;

namespace {

// Removes a tree, read-only files included; what cannot be removed stays.
void RemoveTree(const fs::path& path) {
    std::error_code error;
    // A walk that meets a name it cannot follow (a Unix name holding a '\\', which Win32
    // reads as a folder) stops there rather than stepping on the spot.
    for (fs::recursive_directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error))
        fs::permissions(entry->path(), fs::perms::owner_write, fs::perm_options::add, error);
    // Runs even when the walk above stopped early. A path that does not exist is no error here.
    fs::remove_all(path, error);
}

// Looks only at the top level. A directory that does not exist yet counts as having no such names,
// so the first run of a test starts no shell.
bool HoldsUnixOnlyNames(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool odd = false;
    do {
        odd = odd || std::wcspbrk(found.cFileName, L"\\/:*?\"<>|") != nullptr;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return odd;
}

}  // namespace

std::wstring FreshDirectory() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) {
        // Parameterised tests have slashes in their names, which would ask for nested directories:
        // "Sizes/Store.Loads/0" becomes "Sizes_Store.Loads_0".
        if (c == '/') c = '_';
    }
    const fs::path root = text::FromUtf8(VETRO_TEST_SCRATCH);
    std::error_code error;
    fs::create_directories(root, error);
    const fs::path directory = root / text::FromUtf8(name);
    // Names Win32 cannot walk or remove (a Unix name holding '\\', ':' or '*', which a test
    // of such names leaves when it fails) go from the Unix side first.
    if (HoldsUnixOnlyNames(directory.wstring())) RunShell("rm -rf -- ./* ./.[!.]*; echo ok", directory.wstring());
    RemoveTree(directory);
    // create_directory returns false for a directory that is already there, so leftovers that
    // RemoveTree could not delete fail the test here.
    EXPECT_TRUE(fs::create_directory(directory, error)) << error.message();
    return directory.wstring();
}

std::string ReadBytes(const std::wstring& path) {
    try {
        return store::ReadWholeFile(path);
    } catch (const Failure& failure) {
        // The test fails but goes on with an empty string, so an empty result alone does not tell
        // an empty file from an unreadable one.
        ADD_FAILURE() << text::ToUtf8(failure.description());
        return std::string();
    }
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream file(fs::path(path), std::ios::binary | std::ios::trunc);
    // ASSERT_TRUE leaves only this function; the calling test runs on unless it checks for a fatal
    // failure.
    ASSERT_TRUE(file) << text::ToUtf8(path);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a late write error to light; the stream's destructor would drop it
    // silently.
    EXPECT_TRUE(file.flush()) << text::ToUtf8(path);
}

bool Exists(const std::wstring& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::wstring ExamplesDirectory() { return text::FromUtf8(VETRO_EXAMPLES_DIR); }
std::wstring FixturesDirectory() { return text::FromUtf8(VETRO_FIXTURES_DIR); }

// Numbers in dangling get an item but no object. They must be ascending, without duplicates and at
// least 1, because next moves on only at a match: with count 3, {2} gives items A1 to A3 and
// objects A1 and A3, while {3, 1} would still write object A1.
std::string ManyItemsText(size_t count, const std::vector<size_t>& dangling) {
    std::string objects, items;
    objects.reserve(count * 48);
    items.reserve(count * 52);
    auto next = dangling.begin();
    for (size_t n = 1; n <= count; ++n) {
        const std::string number = std::to_string(n);
        const std::string fields = "\"A" + number + "\", \"name\": \"Attribute " + number + "\", \"type\": 12}";
        items += (n > 1 ? ",\n{\"object\": " : "{\"object\": ") + fields;
        if (next != dangling.end() && *next == n) {
            ++next;
            continue;
        }
        // The separator depends on objects being empty, not on n, since object 1 may itself be
        // left out.
        objects += (objects.empty() ? "{\"id\": " : ",\n{\"id\": ") + fields;
    }
    return "{\"version\": 1, \"project\": {\"id\": \"P\", \"name\": \"Project\"}, "
           "\"schema\": {\"id\": \"S\", \"name\": \"Schema\"},\n\"objects\": [\n" +
           objects + "],\n\"systemDimension\": {\"id\": \"D\", \"name\": \"SystemDimension\", \"items\": [\n" + items +
           "]}}\n";
}

unsigned long long LastWriteTime(const std::wstring& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    // Zero stands for a time that could not be read. Other values are raw clock ticks, fit for
    // comparing with each other.
    return error ? 0 : static_cast<unsigned long long>(written.time_since_epoch().count());
}

std::vector<std::wstring> DirectoryNames(const std::wstring& directory) {
    std::vector<std::wstring> names;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; entry != end; entry.increment(error))
        names.push_back(entry->path().filename().wstring());
    // Directory iteration has no promised order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring WindowsPath(std::wstring path) {
    // Only a path from the Unix root is changed: "/tmp/a" becomes "Z:\tmp\a", Z: being Wine's
    // usual drive for that root.
    if (path.empty() || path[0] != L'/') return path;
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return L"Z:" + path;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Text after the last newline counts as a line, but a final newline adds no empty one:
    // "a\n\nb" gives "a", "" and "b", and "a\n" just "a".
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string ReadShared(const std::wstring& path) {
    // Sharing read, write and delete lets this open succeed while another process still has the
    // file open for writing. A file that cannot be opened reads as empty, without failing the
    // test.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[65536];
    DWORD done = 0;
    while (ReadFile(file, buffer, sizeof buffer, &done, nullptr) && done > 0) text.append(buffer, done);
    CloseHandle(file);
    return text;
}

std::vector<std::wstring> ItemsOf(const std::wstring& path) {
    std::vector<std::wstring> ids;
    for (const platform::HolderItem& item : store::LoadRepositoryFile(path).systemDimension.items) ids.push_back(item.objectId);
    return ids;
}

std::vector<std::wstring> ItemsOfText(const std::string& text) {
    std::vector<std::wstring> ids;
    for (const platform::HolderItem& item : store::ParseRepository(text, L"t.json").systemDimension.items)
        ids.push_back(item.objectId);
    return ids;
}

std::vector<json::Value> RecordsOf(const std::wstring& journal) {
    std::vector<json::Value> records;
    const std::string text = ReadShared(journal);
    // Takes only lines ended by a newline, so a record still being written at the end is left out;
    // a complete line that does not parse is skipped.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        try {
            records.push_back(json::Parse(std::string_view(text).substr(start, end - start)));
        } catch (const json::ParseError&) {
        }
    }
    return records;
}

size_t CountEvents(const std::vector<json::Value>& records, const std::string& event) {
    // Each record must have an "event" field, as the result of Find is used unchecked.
    return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                             [&](const json::Value& r) { return r.Find("event")->text() == event; }));
}

// Positions count from 1 in the list as earlier removals left it: from A, B, C, removing position
// 1 and then 2 takes A and C and leaves B.
std::vector<std::wstring> AfterSavedRemovals(std::vector<std::wstring> items, const std::vector<json::Value>& records) {
    for (const json::Value& record : records) {
        if (record.Find("event")->text() != "saved") continue;
        const size_t position = static_cast<size_t>(*record.Find("position")->Integer());
        EXPECT_LE(position, items.size()) << "a saved removal beyond the end";
        // EXPECT_LE does not stop the function, so this break keeps the indexing below inside the
        // list.
        if (position > items.size()) break;
        EXPECT_EQ(items[position - 1], text::FromUtf8(record.Find("item")->Find("id")->text()));
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(position - 1));
    }
    return items;
}

}  // namespace plov::testing
