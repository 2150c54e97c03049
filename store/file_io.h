// The file operations a repository file's changes are made of: reading and writing whole
// chunks, the identity of a file's content, and putting a new content in a file's place
// atomically without changing what the file is (its name, the link that leads to it, its
// attributes and security).
#pragma once

#include "failure.h"
#include "store_failure.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plov::store {

class FileHandle {
public:
    FileHandle() noexcept = default;
    explicit FileHandle(HANDLE handle) noexcept : m_handle(handle) {}
    FileHandle(FileHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            Close();
            m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~FileHandle() { Close(); }
    bool valid() const noexcept { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const noexcept { return m_handle; }
    bool Close() noexcept {
        if (!valid()) return true;
        return CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != FALSE;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The folder part of a path with its last separator ("d\\" of "d\\a.json"); empty for a
// bare name.
std::wstring FolderOf(const std::wstring& path);
// The error of a write that failed, as Win32Reason should tell it: under Wine a file size
// limit or a disk quota reached comes as ERROR_GEN_FAILURE, which is made
// ERROR_HANDLE_DISK_FULL (told as disk full, or a file size limit).
DWORD WriteError(DWORD error) noexcept;
// How long a replace waits for the other programs that have the file open to let it go
// (StagedReplacement::Commit), and the reason given when they do not.
DWORD ReplaceWaitMs() noexcept;
std::wstring HeldOpenReason();
// Raises a Failure "<message>: <reason>" for a Win32 error.
[[noreturn]] void RaiseFileFailure(DWORD error, const std::wstring& message);

// The size and a 64-bit hash of a content: what tells whether a file still holds what was
// read from it. Not a cryptographic hash: it tells changes apart, not adversaries.
struct ContentId {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const ContentId& other) const noexcept { return size == other.size && hash == other.hash; }
    bool operator!=(const ContentId& other) const noexcept { return !(*this == other); }
    // "<size>:<16 hex digits>", and back; false for a text of another form.
    std::string Text() const;
    static bool FromText(std::string_view text, ContentId& id);
};

// Hashes a content given in pieces of any size; the same content gives the same id
// however it is cut.
class ContentHasher {
public:
    void Add(const char* data, size_t size) noexcept;
    void Add(std::string_view text) noexcept { Add(text.data(), text.size()); }
    ContentId Finish() const noexcept;

private:
    void Block(const unsigned char* block) noexcept;

    uint32_t m_lanes[4] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};
    unsigned char m_pending[16] = {};
    size_t m_pendingSize = 0;
    uint64_t m_size = 0;
};

ContentId IdentifyContent(std::string_view text) noexcept;

// The path of the file a path leads to, following symbolic links, as the file system
// names it, of any length; raises a Failure naming the path. Where the system's name for
// it leads elsewhere (Wine names a file whose name ends in a dot or a space without it),
// the name given is the file's own when it names the file itself; otherwise a Failure.
std::wstring FinalPathOf(const std::wstring& path);
// The system's name of an open file (GetFinalPathNameByHandleW, of any length); raises a
// Failure naming `name`.
std::wstring FinalPathOfHandle(HANDLE file, const std::wstring& name);
// Whether two open handles are one file (volume serial number and file index).
bool SameFileIdentity(HANDLE first, HANDLE second) noexcept;
// True under Wine, whose file system is a Unix one seen through Win32 names.
bool RunningUnderWine() noexcept;

// The security of an existing file to give a new file made in its place: its DACL, as a
// self-relative security descriptor; empty when it cannot be read. Under Wine a DACL is
// a Unix mode: the execute right is left out, so that a data file never gains execute
// bits, and the owner's entry gives the new file's user bits alone, never its group's
// (which the DACL of a file does not show).
std::vector<unsigned char> SecurityToCarry(const std::wstring& path);

// Whether the file's DACL lets everyone write it (Everyone allowed to write its data or to
// change its security), as Wine maps a Unix mode that gives others write. False when the
// security cannot be read.
bool EveryoneMayWrite(const std::wstring& path);

// Who else than those who may write `file` may have written `written` (a file vetro takes
// records from that change `file`): no one; every user, the DACL letting everyone write it
// while `file`'s does not; or another user, its owner being neither the user this program
// runs as nor `file`'s owner. Owners are told apart as the system tells them: under Wine
// every file of a Unix user other than the Wine server's reads as owned by Anonymous
// Logon, which names no user and so matches no one.
enum class OtherWriter { None, Everyone, AnotherUser };
OtherWriter OtherWriterOf(const std::wstring& written, const std::wstring& file);

// A new content for a file, written beside it under a name of its own and then put in its
// place in one step. The new file is always created fresh (never an existing file or what
// a link there leads to), with the attributes and security of the file it replaces; the
// replace is one rename onto the name, so the name holds the old content or the new one
// and never nothing, and a link to the target stays a link.
class StagedReplacement {
public:
    // target: the file to replace, a final path (FinalPathOf), or a file to create.
    // securityFrom: the file whose security the new file gets, the target's own when
    // empty. Raises a Failure.
    explicit StagedReplacement(std::wstring target, const std::wstring& securityFrom = std::wstring());
    StagedReplacement(const StagedReplacement&) = delete;
    StagedReplacement& operator=(const StagedReplacement&) = delete;
    // Deletes the new file unless it took the target's place.
    ~StagedReplacement();

    const std::wstring& stagingPath() const noexcept { return m_staging; }
    void Write(const char* data, size_t size);
    void Write(std::string_view text) { Write(text.data(), text.size()); }
    // Everything written is on disk; nothing may be written after.
    ContentId Finish();
    // Puts the new file in the target's place in one rename, waiting a while (ReplaceWaitMs)
    // for programs that have the target open. Raises a Failure, the target untouched, when
    // it has become read-only, or of number kErrHeldOpen when it stayed open.
    void Commit();

private:
    void WriteOut(const char* data, size_t size);
    void Flush();

    std::wstring m_target;
    std::wstring m_staging;
    FileHandle m_file;
    std::string m_buffer;
    ContentHasher m_hasher;
    bool m_committed = false;
};

// The suffix of the names StagedReplacement gives its new files.
constexpr const wchar_t* kStagingSuffix = L".vetro-tmp";

// What the names StagedReplacement gives the new files of fileName begin with: fileName
// itself, or, where fileName with the rest of such a name would be longer than a file
// name may be (255 UTF-8 bytes, as ext4 and most file systems allow), its start and a
// hash of the whole: "<start>~<8 hex digits>".
std::wstring StagingStemOf(const std::wstring& fileName);
// Whether a name in the file's folder is one StagedReplacement gives a new content of the
// file named fileName: "<stem>.<hex>-<hex>-<hex>.vetro-tmp", exactly.
bool IsStagingNameOf(const std::wstring& fileName, const std::wstring& candidate);

// The lock a writer holds on its file for as long as it writes it (the journal's one
// writer, a staged file being written): exclusive, on one byte far beyond any file's end,
// so that no read or write of the file meets it. A byte range lock is the file system's
// record lock (fcntl under Wine): every Wine server keeps it, unlike a share mode, and the
// system lets it go when the process ends. False, GetLastError() telling why, when another
// holds it.
bool LockAsWriter(HANDLE file) noexcept;
// That byte: 2^62, the high half of its offset.
constexpr DWORD kWriterLockOffsetHigh = 0x40000000;
// Whether a writer holds that lock now, for a reader (a handle open for reading will do):
// there is no asking without taking, so a shared lock on the byte is taken and let go at
// once. A writer starting in that instant meets it: Journal::ForWriting tries again.
bool WriterHoldsLock(HANDLE file) noexcept;

// Removes the files a vetro that ended before it was done left staged beside target (the
// names StagedReplacement gives, IsStagingNameOf): never one whose writer still holds its
// lock, nor a name of another pattern; with onlyWriter false (others may stage files there
// now), nor one written in the last minute, which may be a writer's between its last write
// and its rename. For the outputs and the journal's archive (whose one writer holds the
// journal); the repository's own are judged by its journal (JudgeStagedFiles).
void RemoveStagedFilesLeftBeside(const std::wstring& target, bool onlyWriter);

}  // namespace plov::store
