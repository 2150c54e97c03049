// Files for the host tests: a fresh directory per test in the build tree, and whole-file
// reads and writes.
#pragma once

#include <windows.h>

#include <string>

namespace vetro::testing {

// An empty directory for the calling test, under the build tree's scratch folder.
std::wstring FreshDirectory();

std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);

// The examples folder of the source tree.
std::wstring ExamplesDirectory();

}  // namespace vetro::testing
