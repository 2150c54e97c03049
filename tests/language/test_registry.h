// Arranging and reading the registry of the test prefix with the Win32 API, beside the
// component under test.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace plov::testing {

// The keys of the language settings, relative to their hive.
constexpr const wchar_t* kMakerKey = L"SOFTWARE\\Brantel";               // HKCU and HKLM
constexpr const wchar_t* kUserLanguageKey = L"SOFTWARE\\Brantel\\Language";  // HKCU
constexpr const wchar_t* kLanguagesKey = L"SOFTWARE\\Brantel\\Languages";    // HKLM

void CreateKey(HKEY root, const std::wstring& path);
void DeleteTree(HKEY root, const std::wstring& path);
bool KeyExists(HKEY root, const std::wstring& path);
// Creates the key if needed; name nullptr is the default value.
void SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text);
void SetNumber(HKEY root, const std::wstring& path, const wchar_t* name, DWORD number);
void DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name);
// Nothing when the key or the value is missing.
std::optional<std::wstring> ReadText(HKEY root, const std::wstring& path, const wchar_t* name = nullptr);

// The path of a language's subkey, relative to HKLM.
inline std::wstring LanguageKey(const std::wstring& key) { return std::wstring(kLanguagesKey) + L"\\" + key; }

}  // namespace plov::testing
