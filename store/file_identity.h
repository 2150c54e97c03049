// Whether two names lead to one file: by the file's identity (volume serial number and
// file index) where the file exists, so that another spelling, a link or a relative name
// is seen through, and by the full path name where it does not exist yet.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace vetro::store {

struct FileIdentity {
    DWORD volumeSerial = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    bool operator==(const FileIdentity& other) const noexcept {
        return volumeSerial == other.volumeSerial && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

// The identity of an open file; none for a handle that is not a file on a volume.
std::optional<FileIdentity> IdentityOf(HANDLE file) noexcept;
// The identity of the file a name leads to, opened for no access at all; none when it
// does not exist or cannot be opened.
std::optional<FileIdentity> IdentityOf(const std::wstring& path) noexcept;

// Whether the two names lead to one file, existing or not.
bool SameFile(const std::wstring& first, const std::wstring& second);

// The full path name of a name, as the system resolves it against the current directory.
std::wstring FullPathName(const std::wstring& path);

}  // namespace vetro::store
