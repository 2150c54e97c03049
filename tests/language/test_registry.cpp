/*
 * Arranges and inspects registry keys with direct Win32 calls, so that a test can check a
 * component's effect without going through that component. Apart from DeleteTree, each helper
 * opens its own handle through Key and closes it on return, so no handle is shared between calls.
 * The setters and CreateKey create a missing key, while the others only open an existing one. A
 * failed ASSERT ends the helper but not the test that called it.
 */
#include "test_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace plov::testing {

namespace {

class Key {
public:
    // Failure is kept as a null handle, which each caller must check. Full access is asked for
    // even to read, so a key the account may only read looks missing to KeyExists and ReadText.
    Key(HKEY root, const std::wstring& path, bool create) {
        LONG error = create ? RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr)
                            : RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &m_key);
        if (error != ERROR_SUCCESS) m_key = nullptr;
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    HKEY get() const noexcept { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

void CreateKey(HKEY root, const std::wstring& path) {
    Key key(root, path, true);
    ASSERT_NE(key.get(), nullptr) << "cannot create the test key";
}

void DeleteTree(HKEY root, const std::wstring& path) {
    LONG error = RegDeleteTreeW(root, path.c_str());
    if (error == ERROR_SUCCESS) error = RegDeleteKeyW(root, path.c_str());
    // Not found is accepted from either call, so deleting an absent tree succeeds.
    EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) << "cannot delete a test key: " << error;
}

bool KeyExists(HKEY root, const std::wstring& path) {
    Key key(root, path, false);
    return key.get() != nullptr;
}

void SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    Key key(root, path, true);
    ASSERT_NE(key.get(), nullptr);
    // The size is in bytes and includes the terminator: "7" is stored as (1 + 1) * 2 = 4 bytes.
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void SetNumber(HKEY root, const std::wstring& path, const wchar_t* name, DWORD number) {
    Key key(root, path, true);
    ASSERT_NE(key.get(), nullptr);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
              ERROR_SUCCESS);
}

void DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    Key key(root, path, false);
    ASSERT_NE(key.get(), nullptr);
    ASSERT_EQ(RegDeleteValueW(key.get(), name), ERROR_SUCCESS);
}

std::optional<std::wstring> ReadText(HKEY root, const std::wstring& path, const wchar_t* name) {
    Key key(root, path, false);
    if (!key.get()) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    // This first query fetches only type and size; a value that is not REG_SZ, such as a number,
    // reads as nothing.
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // The extra zero element ends the text even if it was stored without a terminator. For "7" in
    // 4 bytes that makes 3 elements.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(text.data());
}

}  // namespace plov::testing
