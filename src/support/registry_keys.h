// The registrations' registry work below HKEY_CLASSES_ROOT: text values written and read,
// keys removed with everything below them. Every failure is raised as a Failure.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace plov {

// Raises the failure a registry call returned.
void CheckRegistry(LSTATUS status);

// A key below HKEY_CLASSES_ROOT open for writing; what is missing of its path is created.
class RegistryKey {
public:
    explicit RegistryKey(const std::wstring& path);
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    // name nullptr: the key's default value.
    void SetText(const wchar_t* name, const std::wstring& text);

private:
    HKEY m_key = nullptr;
};

// A text value below HKEY_CLASSES_ROOT (name nullptr: the key's default value); nothing
// when the key or the value is missing.
std::optional<std::wstring> ReadRegistryText(const std::wstring& key, const wchar_t* name = nullptr);

// Removes the key below HKEY_CLASSES_ROOT with everything below it. A key that is not there
// is no failure; a key that is still there afterwards is.
void DeleteTree(const std::wstring& path);

}  // namespace plov
