// Files for the host tests: a fresh directory per test in the build tree, and whole-file
// reads and writes.
#pragma once

#include "json.h"

#include <string>
#include <vector>

namespace plov::testing {

// An empty directory for the calling test, under the build tree's scratch folder.
std::wstring FreshDirectory();

std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);

// The examples folder of the source tree.
std::wstring ExamplesDirectory();
// The files these tests keep beside their sources (tests/vetro).
std::wstring FixturesDirectory();

// A repository file's text with count items, one per line, the item at position n
// referring to the object "A<n>" named "Attribute <n>"; the objects of the positions in
// dangling (1-based, ascending) are left out.
std::string ManyItemsText(size_t count, const std::vector<size_t>& dangling);

// The last time the file was written, to compare with another such time; 0 when it
// cannot be read.
unsigned long long LastWriteTime(const std::wstring& path);

// Under Wine a path of the Unix side is reached through drive Z:.
std::wstring WindowsPath(std::wstring path);

// The lines of a text, without their line ends; a last line without one too.
std::vector<std::string> Lines(const std::string& text);

// The names in a directory, "." and ".." left out, in the order of the name.
std::vector<std::wstring> DirectoryNames(const std::wstring& directory);

// A file's whole text, also while a fix holds it open for writing; empty when there is none.
std::string ReadShared(const std::wstring& path);

// The object IDs of the items of a repository file, and of a repository's text.
std::vector<std::wstring> ItemsOf(const std::wstring& path);
std::vector<std::wstring> ItemsOfText(const std::string& text);

// The whole lines of a journal that are records (a line cut by a crash is not).
std::vector<json::Value> RecordsOf(const std::wstring& journal);
size_t CountEvents(const std::vector<json::Value>& records, const std::string& event);
// The items left when the journal's saved removals are made in order; each removal must
// name the item at its position.
std::vector<std::wstring> AfterSavedRemovals(std::vector<std::wstring> items, const std::vector<json::Value>& records);

}  // namespace plov::testing
