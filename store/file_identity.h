// Whether two names lead to one file: by the file's identity (volume serial number and
// file index) where the file exists, so that another spelling, a link or a relative name
// is seen through, and by the full path name where it does not exist yet.
#pragma once

#include "file_io.h"
#include "system_text.h"

#include <windows.h>

#include <optional>
#include <string>

namespace plov::store {

struct FileIdentity {
    DWORD volumeSerial = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    // Under Wine, a handle made from a Unix descriptor (a shell's redirection of a
    // standard stream) has no volume it knows: its serial number reads 0. Such a handle is
    // told by its file index with its size and last write time.
    bool serialKnown = true;
    unsigned long long size = 0;
    long long lastWrite = 0;

    bool operator==(const FileIdentity& other) const noexcept {
        if (indexHigh != other.indexHigh || indexLow != other.indexLow) return false;
        if (serialKnown && other.serialKnown) return volumeSerial == other.volumeSerial;
        return size == other.size && lastWrite == other.lastWrite;
    }
};

// The identity of an open file; none for a handle that is not a file on a volume.
std::optional<FileIdentity> IdentityOf(HANDLE file) noexcept;
// The identity of the file a name leads to, opened for no access at all; none when it
// does not exist or cannot be opened.
std::optional<FileIdentity> IdentityOf(const std::wstring& path) noexcept;

// A character no Windows file name holds (\\ / : * ? " < > | and the controls): under Wine
// a Unix name with one cannot be given back to the system, which would take it for another
// name (a '\\' a subfolder's, a '*' many).
bool UnholdableInName(wchar_t c) noexcept;

// Whether the two names lead to one file, existing or not.
bool SameFile(const std::wstring& first, const std::wstring& second);

// A name that leads exactly to the file the user named, and to no other: the name itself
// where the system resolves it as given, so that messages show it; the "\\?\" form of its
// full path where the system would not (a last name ending in a dot or a space, which Win32
// drops, or a path longer than MAX_PATH). Raises a Failure naming the reason, before
// anything is read or written, where no name can be exact: the folder also holds a name
// that differs only in case (a Unix folder can, and Windows programs reach either through
// both), or a folder name ends in a dot or a space.
std::wstring ExactPath(const std::wstring& userPath);

// Opens a repository's journal as vetro's own file: never through a link (under Wine a
// Unix link looks like a file and is followed, so the name the system gives the open file
// must be the journal's own), never a file with other names (hard links), a device or a
// pipe. forWriting: opened for reading and appending, only one writer at a time; created
// when missing, with the repository's security (never by way of a link that leads
// nowhere), and only while the repository has no name but its own. For reading: an
// invalid handle when there is no journal. A handle the system could not open is invalid
// with GetLastError() telling why (another vetro holds it: ERROR_SHARING_VIOLATION);
// every other refusal raises a Failure naming the reason. created, when given, tells
// whether this call made the file.
FileHandle OpenJournalFile(const std::wstring& journalPath, bool forWriting, const std::wstring& repositoryPath,
                                     bool* created = nullptr);

}  // namespace plov::store
