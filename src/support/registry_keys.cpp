#include "registry_keys.h"

#include "failure.h"

#include <cwchar>

namespace plov {

void CheckRegistry(LSTATUS status) {
    if (status != ERROR_SUCCESS) Raise(HRESULT_FROM_WIN32(status));
}

RegistryKey::RegistryKey(const std::wstring& path) {
    CheckRegistry(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                  nullptr, &m_key, nullptr));
}

RegistryKey::~RegistryKey() { RegCloseKey(m_key); }

void RegistryKey::SetText(const wchar_t* name, const std::wstring& text) {
    CheckRegistry(RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
}

std::optional<std::wstring> ReadRegistryText(const std::wstring& key, const wchar_t* name) {
    DWORD size = 0;
    const DWORD types = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, types, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, types, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

void DeleteTree(const std::wstring& path) {
    // With a subkey name, the key itself goes too.
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (status != ERROR_FILE_NOT_FOUND) return CheckRegistry(status);
    // "Not found" is also what a link below the key that leads nowhere gives, and then the
    // key stays: only a key that is gone is not there.
    HKEY left = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &left);
    if (opened == ERROR_FILE_NOT_FOUND) return;
    if (opened == ERROR_SUCCESS) RegCloseKey(left);
    CheckRegistry(status);
}

}  // namespace plov
