/*
 * Flattens the class registrations of the registry into text lines, so that two states can be
 * compared as sets. Snapshots come from a live recursive walk or from a file saved earlier, and
 * both feed the same comparison. Keys and values that cannot be read are passed over without an
 * error, whereas file failures raise.
 */
#include "registry_snapshot.h"

#include "failure.h"
#include "utf8.h"

#include <windows.h>

#include <fstream>

namespace plov::testing {

namespace {

// The type number leads, so equal data under another type still differs: a REG_DWORD of 1 gives
// "4:01000000", its bytes in stored order.
std::wstring ValueText(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    std::wstring text = std::to_wstring(type) + L":";
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // The size is in bytes. Trailing nulls go, so a string stored with or without its
        // terminator reads the same; nulls between REG_MULTI_SZ strings stay.
        text.append(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return text;
    }
    static const wchar_t digits[] = L"0123456789ABCDEF";
    for (DWORD index = 0; index < size; ++index) {
        text += digits[data[index] >> 4];
        text += digits[data[index] & 15];
    }
    return text;
}

// The caller keeps ownership of the key handle. The key's own line goes in first, so an empty key
// still shows up.
void Walk(HKEY key, const std::wstring& path, RegistrySnapshot& snapshot) {
    snapshot.insert(path);
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // The reported lengths leave out the terminating null, which the enumeration needs room for.
    std::vector<wchar_t> name(longestName + 2);
    std::vector<BYTE> data(longestData + 2);
    for (DWORD index = 0; index < values; ++index) {
        // Both sizes are overwritten by each call, so they are reset to the full capacity every
        // time.
        DWORD nameLength = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            continue;
        snapshot.insert(path + L"\\[" + std::wstring(name.data(), nameLength) + L"]=" + ValueText(type, data, size));
    }
    std::vector<wchar_t> child(longestSubkey + 2);
    for (DWORD index = 0; index < subkeys; ++index) {
        DWORD length = static_cast<DWORD>(child.size());
        if (RegEnumKeyExW(key, index, child.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        HKEY opened = nullptr;
        if (RegOpenKeyExW(key, child.data(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
        Walk(opened, path + L"\\" + std::wstring(child.data(), length), snapshot);
        RegCloseKey(opened);
    }
}

}  // namespace

RegistrySnapshot SnapshotClassRegistrations() {
    RegistrySnapshot snapshot;
    // The two hives are walked separately, because HKEY_CLASSES_ROOT merges them and would hide
    // which one holds a key.
    const std::pair<HKEY, const wchar_t*> roots[] = {{HKEY_LOCAL_MACHINE, L"HKLM"}, {HKEY_CURRENT_USER, L"HKCU"}};
    for (const auto& [root, label] : roots) {
        HKEY classes = nullptr;
        if (RegOpenKeyExW(root, L"Software\\Classes", 0, KEY_READ, &classes) != ERROR_SUCCESS) continue;
        Walk(classes, label, snapshot);
        RegCloseKey(classes);
    }
    return snapshot;
}

void SaveSnapshot(const RegistrySnapshot& snapshot, const std::wstring& path) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    for (const std::wstring& line : snapshot) file << text::ToUtf8(line) << '\n';
    if (!file) Raise(E_FAIL, (L"cannot write " + path).c_str());
}

RegistrySnapshot LoadSnapshot(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) Raise(E_FAIL, (L"cannot read " + path).c_str());
    RegistrySnapshot snapshot;
    for (std::string line; std::getline(file, line);) snapshot.insert(text::FromUtf8(line));
    return snapshot;
}

// A changed value appears twice, as "+ " with its new text and "- " with its old; an empty result
// means equal snapshots.
std::vector<std::wstring> Differences(const RegistrySnapshot& before, const RegistrySnapshot& after) {
    std::vector<std::wstring> differences;
    for (const std::wstring& line : after) {
        if (!before.count(line)) differences.push_back(L"+ " + line);
    }
    for (const std::wstring& line : before) {
        if (!after.count(line)) differences.push_back(L"- " + line);
    }
    return differences;
}

}  // namespace plov::testing
