#include "file_identity.h"

#include "file_io.h"

#include <vector>

namespace vetro::store {

std::optional<FileIdentity> IdentityOf(HANDLE file) noexcept {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

std::optional<FileIdentity> IdentityOf(const std::wstring& path) noexcept {
    // No access asked: a file that others hold open without sharing is still named.
    FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return std::nullopt;
    return IdentityOf(file.get());
}

std::wstring FullPathName(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::vector<wchar_t> full(size);
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    return std::wstring(full.data(), length);
}

bool SameFile(const std::wstring& first, const std::wstring& second) {
    std::optional<FileIdentity> a = IdentityOf(first), b = IdentityOf(second);
    if (a && b) return *a == *b;
    if (a || b) return false;
    // Neither exists yet: the same full name, compared as the file system compares names.
    const std::wstring fullFirst = FullPathName(first), fullSecond = FullPathName(second);
    return CompareStringOrdinal(fullFirst.c_str(), static_cast<int>(fullFirst.size()), fullSecond.c_str(),
                                static_cast<int>(fullSecond.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace vetro::store
