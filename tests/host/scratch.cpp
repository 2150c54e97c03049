/*
 * Gives tests a clean directory and simple access to files, and builds or splits the texts they
 * use. FreshDirectory derives a folder from the name of the running test and empties it at the
 * start, so the files of a finished test stay for inspection until the next run. ReadBytes and
 * WriteBytes turn errors into test failures, so they must be called while a test runs. The
 * remaining functions report a failed lookup through their result.
 */
#include "scratch.h"

#include "json.h"
#include "repository_file.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vetro::testing {

namespace {

// Removes a tree, read-only files included.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    // A missing directory gives an invalid handle. The removal below then fails too, which is
    // harmless because nobody looks at its result.
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            // Following these two entries would recurse without end or climb out and delete the
            // neighbours.
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute goes first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        // The search handle keeps the directory in use, so it must be closed before the removal.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

std::wstring FreshDirectory() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised tests have slashes in their names, which Windows would take as separators:
    // "Texts/JsonFault" becomes "Texts_JsonFault".
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    std::wstring root = json::FromUtf8(HOST_TEST_SCRATCH);
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring directory = root + L"\\" + json::FromUtf8(name);
    RemoveTree(directory);
    // Fails if the old directory could not be removed completely, so leftovers do not go
    // unnoticed.
    EXPECT_TRUE(CreateDirectoryW(directory.c_str(), nullptr)) << GetLastError();
    return directory;
}

std::string ReadBytes(const std::wstring& path) {
    try {
        return platform::ReadWholeFile(path);
    } catch (const Failure& failure) {
        ADD_FAILURE() << json::ToUtf8(failure.description());
        return std::string();
    }
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << json::ToUtf8(path);
    DWORD written = 0;
    // Not a fatal check, so that the handle is still closed after a failed write.
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, bytes.size());
    CloseHandle(file);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring ExamplesDirectory() { return json::FromUtf8(VETRO_EXAMPLES_DIR); }

// The numbers in dangling start at 1 and must ascend, as one iterator passes over them once. A
// count of 3 with {2} gives items A1, A2, A3 and objects A1, A3.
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
        // Tests for empty rather than n > 1, because object 1 may be skipped and the list must not
        // begin with a comma.
        objects += (objects.empty() ? "{\"id\": " : ",\n{\"id\": ") + fields;
    }
    return "{\"version\": 1, \"project\": {\"id\": \"P\", \"name\": \"Project\"}, "
           "\"schema\": {\"id\": \"S\", \"name\": \"Schema\"},\n\"objects\": [\n" +
           objects + "],\n\"systemDimension\": {\"id\": \"D\", \"name\": \"SystemDimension\", \"items\": [\n" + items +
           "]}}\n";
}

unsigned long long LastWriteTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    // Widened before the shift, as the high half has just 32 bits.
    return (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

std::vector<std::wstring> DirectoryNames(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The order of a search depends on the file system, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// A path from the root such as /tmp/a becomes Z:\tmp\a, and others pass unchanged.
std::wstring WindowsPath(std::wstring path) {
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
    // Text after the last line break counts as a line, but a final break adds no empty one.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace vetro::testing
