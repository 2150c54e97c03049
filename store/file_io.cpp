#include "file_io.h"

#include "utf8.h"

#include "system_text.h"
#include "test_points.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <vector>

namespace plov::store {

namespace {

constexpr uint32_t kPrime1 = 2654435761u, kPrime2 = 2246822519u, kPrime3 = 3266489917u;

uint32_t RotateLeft(uint32_t value, int bits) noexcept { return (value << bits) | (value >> (32 - bits)); }

uint32_t ReadWord(const unsigned char* bytes) noexcept {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint32_t Avalanche(uint32_t value) noexcept {
    value ^= value >> 15;
    value *= kPrime2;
    value ^= value >> 13;
    value *= kPrime3;
    value ^= value >> 16;
    return value;
}

constexpr size_t kWriteChunk = size_t(1) << 20;

}  // namespace

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

DWORD WriteError(DWORD error) noexcept {
    // Wine gives every errno it has no status for as STATUS_UNSUCCESSFUL (traced: "Converting
    // errno 27 to STATUS_UNSUCCESSFUL"): for a write that is EFBIG (a file size limit, with
    // SIGXFSZ ignored) or EDQUOT (the disk quota), no room either way.
    return error == ERROR_GEN_FAILURE && RunningUnderWine() ? ERROR_HANDLE_DISK_FULL : error;
}

DWORD ReplaceWaitMs() noexcept { return TestSetting("replace-wait", 10000); }

std::wstring HeldOpenReason() {
    return L"another program kept the file open for " + std::to_wstring((ReplaceWaitMs() + 999) / 1000) +
           L" s (a scan or an editor reading it?), and a file that is open cannot be replaced";
}

void RaiseFileFailure(DWORD error, const std::wstring& message) {
    throw Failure(HRESULT_FROM_WIN32(error), L"Repository", message + L": " + Win32Reason(error));
}

std::string ContentId::Text() const {
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%016llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(hash));
    return text;
}

bool ContentId::FromText(std::string_view text, ContentId& id) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || text.size() - colon - 1 != 16) return false;
    uint64_t size = 0, hash = 0;
    for (char c : text.substr(0, colon)) {
        if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return false;
        size = size * 10 + static_cast<uint64_t>(c - '0');
    }
    for (char c : text.substr(colon + 1)) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        hash = hash << 4 | static_cast<uint64_t>(digit);
    }
    id = {size, hash};
    return true;
}

void ContentHasher::Block(const unsigned char* block) noexcept {
    for (int lane = 0; lane < 4; ++lane)
        m_lanes[lane] = RotateLeft(m_lanes[lane] + ReadWord(block + 4 * lane) * kPrime2, 13) * kPrime1;
}

void ContentHasher::Add(const char* data, size_t size) noexcept {
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    m_size += size;
    if (m_pendingSize > 0) {
        size_t take = std::min(size, sizeof m_pending - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, bytes, take);
        m_pendingSize += take;
        bytes += take;
        size -= take;
        if (m_pendingSize < sizeof m_pending) return;
        Block(m_pending);
        m_pendingSize = 0;
    }
    for (; size >= 16; bytes += 16, size -= 16) Block(bytes);
    std::memcpy(m_pending, bytes, size);
    m_pendingSize = size;
}

ContentId ContentHasher::Finish() const noexcept {
    uint32_t high = RotateLeft(m_lanes[0], 1) + RotateLeft(m_lanes[1], 7);
    uint32_t low = RotateLeft(m_lanes[2], 12) + RotateLeft(m_lanes[3], 18);
    high += static_cast<uint32_t>(m_size);
    low += static_cast<uint32_t>(m_size >> 32) ^ kPrime3;
    for (size_t i = 0; i < m_pendingSize; ++i) {
        high = RotateLeft(high + m_pending[i] * kPrime1, 11) * kPrime2;
        low = RotateLeft(low ^ (m_pending[i] * kPrime3), 17) * kPrime1;
    }
    high = Avalanche(high ^ low * kPrime1);
    low = Avalanche(low ^ high);
    return {m_size, uint64_t(high) << 32 | low};
}

ContentId IdentifyContent(std::string_view text) noexcept {
    ContentHasher hasher;
    hasher.Add(text);
    return hasher.Finish();
}

bool RunningUnderWine() noexcept {
    static const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return underWine;
}

bool SameFileIdentity(HANDLE first, HANDLE second) noexcept {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(first, &a) || !GetFileInformationByHandle(second, &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

namespace {

// The drive a name gives, as "X:"; empty for one without.
std::wstring DriveOf(const std::wstring& name) {
    // A relative name is on the drive of its full name.
    const std::wstring full = FullPathName(name);
    const std::wstring path = full.rfind(L"\\\\?\\", 0) == 0 ? full.substr(4) : full;
    if (path.size() >= 2 && path[1] == L':' && iswalpha(path[0])) return path.substr(0, 2);
    return std::wstring();
}

// The path of an open file on its volume, "\\dir\\file" (GetFileInformationByHandleEx);
// empty when it cannot be read.
std::wstring PathOnVolume(HANDLE file) {
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 65536 * sizeof(wchar_t));
    if (!GetFileInformationByHandleEx(file, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) return std::wstring();
    const auto info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

}  // namespace

std::wstring FinalPathOfHandle(HANDLE file, const std::wstring& name) {
    // Windows gives the length it needs when the buffer is short; Wine gives 0 with
    // ERROR_MORE_DATA, and for a path longer than MAX_PATH does so whatever the buffer:
    // there the path on the volume is taken, on the drive of the name given (the callers
    // check that it leads to the file).
    constexpr size_t kLongestPath = 32768;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length != 0 && length < buffer.size()) return std::wstring(buffer.data(), length);
        const DWORD error = GetLastError();
        if (length == 0 && error != ERROR_MORE_DATA && error != ERROR_INSUFFICIENT_BUFFER)
            RaiseFileFailure(error, L"Cannot find the file " + name + L" leads to");
        if (buffer.size() > kLongestPath) {
            const std::wstring drive = DriveOf(name), onVolume = PathOnVolume(file);
            if (drive.empty() || onVolume.empty()) RaiseFileFailure(error, L"Cannot find the file " + name + L" leads to");
            return L"\\\\?\\" + drive + onVolume;
        }
        buffer.resize(std::max<size_t>(buffer.size() * 2, size_t(length) + 1));
    }
}

namespace {

FileHandle OpenForIdentity(const std::wstring& path) {
    return FileHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

std::wstring FinalPathOf(const std::wstring& path) {
    FileHandle file = OpenForIdentity(path);
    if (!file.valid()) RaiseFileFailure(GetLastError(), L"Cannot open " + path);
    const std::wstring final = FinalPathOfHandle(file.get(), path);
    FileHandle named = OpenForIdentity(final);
    if (named.valid() && SameFileIdentity(file.get(), named.get())) return final;
    // Wine names a file "a.json." as "a.json": the name given, in the folder the system
    // names, is the file's own when it leads to the very file.
    const std::wstring own = FolderOf(final) + path.substr(FolderOf(path).size());
    FileHandle ownFile = OpenForIdentity(own);
    if (ownFile.valid() && SameFileIdentity(file.get(), ownFile.get())) return own;
    throw Failure(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), L"Repository",
                  L"Cannot find the file " + path + L" leads to: the system names it " + final + L", which is another file");
}

namespace {

// A file's security descriptor, self-relative, with the parts asked for; empty when it
// cannot be read.
std::vector<unsigned char> SecurityOf(const std::wstring& path, SECURITY_INFORMATION asked) {
    DWORD needed = 0;
    GetFileSecurityW(path.c_str(), asked, nullptr, 0, &needed);
    if (needed == 0) return {};
    std::vector<unsigned char> descriptor(needed);
    if (!GetFileSecurityW(path.c_str(), asked, descriptor.data(), needed, &needed)) return {};
    return descriptor;
}

struct KnownSid {
    explicit KnownSid(WELL_KNOWN_SID_TYPE type) noexcept {
        DWORD size = sizeof bytes;
        if (!CreateWellKnownSid(type, nullptr, bytes, &size)) bytes[0] = 0;
    }
    PSID get() noexcept { return bytes[0] ? bytes : nullptr; }
    unsigned char bytes[SECURITY_MAX_SID_SIZE];
};

// The entries of a DACL under Wine, for a new file: the execute right left out, and the
// owner's entry given to `owner`.
std::vector<unsigned char> EntriesForNewFile(const ACL* dacl, PSID originalOwner, PSID owner) {
    DWORD size = sizeof(ACL);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(const_cast<ACL*>(dacl), i, &ace)) size += static_cast<ACE_HEADER*>(ace)->AceSize + GetLengthSid(owner);
    }
    std::vector<unsigned char> entries(size);
    auto acl = reinterpret_cast<ACL*>(entries.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) return {};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) continue;
        const auto header = static_cast<ACE_HEADER*>(ace);
        // Both kinds have the mask and the SID at the same place.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
        const auto entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const bool owners = originalOwner && EqualSid(originalOwner, &entry->SidStart);
        PSID sid = owners ? owner : static_cast<PSID>(&entry->SidStart);
        DWORD mask = entry->Mask;
        bool added;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            // Wine's read right comes with execute, and a read-only file's owner has no
            // write right, which a file vetro writes into needs.
            mask &= ~static_cast<DWORD>(FILE_EXECUTE | GENERIC_EXECUTE);
            if (owners) mask |= FILE_GENERIC_READ | FILE_GENERIC_WRITE;
            added = AddAccessAllowedAceEx(acl, ACL_REVISION, header->AceFlags, mask, sid);
        } else {
            added = AddAccessDeniedAceEx(acl, ACL_REVISION, header->AceFlags, mask, sid);
        }
        if (!added) return {};
    }
    return entries;
}

}  // namespace

std::vector<unsigned char> SecurityToCarry(const std::wstring& path) {
    // Elsewhere the new file gets its own owner and the DACL as it is.
    if (!RunningUnderWine()) return SecurityOf(path, DACL_SECURITY_INFORMATION);
    std::vector<unsigned char> descriptor = SecurityOf(path, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (descriptor.empty() || !GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present || !dacl ||
        !GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted))
        return descriptor;
    // The Wine server makes an entry for a descriptor's owner the user's bits and the
    // group's alike when that owner is in the caller's token, and the user's bits alone
    // when it is not: a 0600 file's copy would open to the group (0640 under umask 022).
    // The owner given is one no token holds; the file is the server's user's whatever the
    // descriptor says.
    KnownSid nobody(WinAnonymousSid);
    if (!nobody.get()) return {};
    std::vector<unsigned char> entries = EntriesForNewFile(dacl, owner, nobody.get());
    SECURITY_DESCRIPTOR carried;
    if (entries.empty() || !InitializeSecurityDescriptor(&carried, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&carried, nobody.get(), FALSE) ||
        !SetSecurityDescriptorDacl(&carried, TRUE, reinterpret_cast<ACL*>(entries.data()), FALSE))
        return {};
    DWORD size = 0;
    MakeSelfRelativeSD(&carried, nullptr, &size);
    std::vector<unsigned char> relative(size);
    if (size == 0 || !MakeSelfRelativeSD(&carried, relative.data(), &size)) return {};
    return relative;
}

bool EveryoneMayWrite(const std::wstring& path) {
    std::vector<unsigned char> descriptor = SecurityOf(path, DACL_SECURITY_INFORMATION);
    if (descriptor.empty()) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present) return false;
    // No DACL at all grants everyone everything.
    if (!dacl) return true;
    KnownSid everyone(WinWorldSid);
    if (!everyone.get()) return false;
    constexpr DWORD kWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kWrites) && EqualSid(everyone.get(), &allowed->SidStart)) return true;
    }
    return false;
}

namespace {

// The owner in a descriptor; null when it holds none.
PSID OwnerIn(std::vector<unsigned char>& descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return descriptor.empty() || !GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) ? nullptr : owner;
}

// Whether the SID is the user this program runs as: the token's user, or the owner it
// gives new files (on Windows, Administrators for an elevated administrator).
bool IsThisUser(PSID sid) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
    FileHandle token(opened);
    for (TOKEN_INFORMATION_CLASS asked : {TokenUser, TokenOwner}) {
        DWORD needed = 0;
        GetTokenInformation(token.get(), asked, nullptr, 0, &needed);
        std::vector<unsigned char> information(needed);
        if (needed == 0 || !GetTokenInformation(token.get(), asked, information.data(), needed, &needed)) continue;
        PSID own = asked == TokenUser ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                                      : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
        if (EqualSid(own, sid)) return true;
    }
    return false;
}

}  // namespace

OtherWriter OtherWriterOf(const std::wstring& written, const std::wstring& file) {
    // Whoever may write the file itself could change it without records.
    if (EveryoneMayWrite(file)) return OtherWriter::None;
    if (EveryoneMayWrite(written)) return OtherWriter::Everyone;
    std::vector<unsigned char> writtenSecurity = SecurityOf(written, OWNER_SECURITY_INFORMATION),
                               fileSecurity = SecurityOf(file, OWNER_SECURITY_INFORMATION);
    PSID owner = OwnerIn(writtenSecurity), fileOwner = OwnerIn(fileSecurity);
    // A file system that keeps no owners keeps them for neither.
    if (!owner && !fileOwner) return OtherWriter::None;
    KnownSid nobody(WinAnonymousSid);
    if (!owner || (nobody.get() && EqualSid(owner, nobody.get()))) return OtherWriter::AnotherUser;
    if (IsThisUser(owner) || (fileOwner && EqualSid(owner, fileOwner))) return OtherWriter::None;
    return OtherWriter::AnotherUser;
}

namespace {

bool IsHexGroup(std::wstring_view text) {
    return !text.empty() && text.size() <= 8 &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}


}  // namespace

std::wstring StagingStemOf(const std::wstring& fileName) {
    // ".<8 hex>-<8 hex>-<8 hex>" and the suffix: what a staged name adds to its stem.
    constexpr size_t kLongestTail = 27 + 10;
    constexpr size_t kLongestName = 255;
    const std::string utf8 = text::ToUtf8(fileName);
    if (utf8.size() + kLongestTail <= kLongestName) return fileName;
    uint32_t hash = 2166136261u;
    for (unsigned char byte : utf8) hash = (hash ^ byte) * 16777619u;
    wchar_t tag[16];
    std::swprintf(tag, 16, L"~%08lx", static_cast<unsigned long>(hash));
    // The start, cut at a character's edge, as long as leaves room for the tag and the tail.
    std::wstring start;
    size_t bytes = 0;
    for (size_t at = 0; at < fileName.size();) {
        char32_t code;
        const size_t units = text::DecodeUtf16(fileName, at, code);
        const size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + length + 9 + kLongestTail > kLongestName) break;
        start.append(fileName, at, units);
        bytes += length;
        at += units;
    }
    return start + tag;
}

bool IsStagingNameOf(const std::wstring& fileName, const std::wstring& candidate) {
    const std::wstring stem = StagingStemOf(fileName);
    const std::wstring suffix = kStagingSuffix;
    if (candidate.size() <= stem.size() + 1 + suffix.size()) return false;
    if (candidate.compare(0, stem.size() + 1, stem + L".") != 0) return false;
    if (candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    std::wstring_view middle(candidate.data() + stem.size() + 1, candidate.size() - stem.size() - 1 - suffix.size());
    const size_t first = middle.find(L'-');
    const size_t second = first == std::wstring_view::npos ? first : middle.find(L'-', first + 1);
    if (second == std::wstring_view::npos) return false;
    return IsHexGroup(middle.substr(0, first)) && IsHexGroup(middle.substr(first + 1, second - first - 1)) &&
           IsHexGroup(middle.substr(second + 1));
}

bool LockAsWriter(HANDLE file) noexcept {
    OVERLAPPED at = {};
    at.OffsetHigh = kWriterLockOffsetHigh;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}

bool WriterHoldsLock(HANDLE file) noexcept {
    OVERLAPPED at = {};
    at.OffsetHigh = kWriterLockOffsetHigh;
    if (!LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return GetLastError() == ERROR_LOCK_VIOLATION;
    UnlockFileEx(file, 0, 1, 0, &at);
    return false;
}

void RemoveStagedFilesLeftBeside(const std::wstring& target, bool onlyWriter) {
    const std::wstring folder = FolderOf(target);
    const std::wstring fileName = target.substr(folder.size());
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + StagingStemOf(fileName) + L".*" + kStagingSuffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsStagingNameOf(fileName, found.cFileName))
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG nowTicks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr ULONGLONG kMinute = 60ull * 10000000ull;
    for (const std::wstring& name : names) {
        const std::wstring path = folder + name;
        FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        // One another vetro of this prefix still writes is open without sharing.
        if (!file.valid()) continue;
        FILETIME written;
        if (!GetFileTime(file.get(), nullptr, nullptr, &written)) continue;
        const ULONGLONG writtenTicks = (static_cast<ULONGLONG>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
        if (!onlyWriter && nowTicks < writtenTicks + kMinute) continue;
        // A writer of another prefix still holds its lock.
        if (!LockAsWriter(file.get())) continue;
        file.Close();
        DeleteFileW(path.c_str());
    }
}

StagedReplacement::StagedReplacement(std::wstring target, const std::wstring& securityFrom) : m_target(std::move(target)) {
    static volatile LONG counter = 0;
    // Made with the target's attributes and security from the start, so that the rename
    // that puts it in the target's place is all there is to the replace.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD targetAttributes = GetFileAttributesW(m_target.c_str());
    const DWORD attributes = targetAttributes == INVALID_FILE_ATTRIBUTES || (targetAttributes & kKept) == 0
                                 ? FILE_ATTRIBUTE_NORMAL
                                 : targetAttributes & kKept;
    std::vector<unsigned char> security;
    if (!securityFrom.empty()) security = SecurityToCarry(securityFrom);
    else if (targetAttributes != INVALID_FILE_ATTRIBUTES) security = SecurityToCarry(m_target);
    SECURITY_ATTRIBUTES carried = {sizeof carried, security.empty() ? nullptr : security.data(), FALSE};
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t unique[64];
        std::swprintf(unique, 64, L".%lx-%lx-%lx", GetCurrentProcessId(), static_cast<unsigned long>(InterlockedIncrement(&counter)),
                      GetTickCount());
        const std::wstring folder = FolderOf(m_target);
        std::wstring staging = folder + StagingStemOf(m_target.substr(folder.size())) + unique + kStagingSuffix;
        // CREATE_NEW: a file, or a link, already under that name is never opened.
        m_file = FileHandle(CreateFileW(staging.c_str(), GENERIC_WRITE, 0, &carried, CREATE_NEW,
                                        attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (m_file.valid()) {
            m_staging = std::move(staging);
            m_buffer.reserve(kWriteChunk);
            // Held while it is written, so that no later run takes it for one a dead run left.
            LockAsWriter(m_file.get());
            return;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            RaiseFileFailure(error, L"Cannot create a new file beside " + m_target);
    }
    RaiseFileFailure(ERROR_FILE_EXISTS, L"Cannot create a new file beside " + m_target);
}

StagedReplacement::~StagedReplacement() {
    m_file.Close();
    if (!m_committed && !m_staging.empty()) DeleteFileW(m_staging.c_str());
}

void StagedReplacement::WriteOut(const char* data, size_t size) {
    for (size_t written = 0; written < size;) {
        DWORD done = 0;
        if (!WriteFile(m_file.get(), data + written, static_cast<DWORD>(std::min<size_t>(size - written, kWriteChunk)), &done,
                       nullptr))
            RaiseFileFailure(WriteError(GetLastError()), L"Cannot write " + m_staging);
        if (done == 0) RaiseFileFailure(ERROR_DISK_FULL, L"Cannot write " + m_staging);
        written += done;
    }
}

void StagedReplacement::Flush() {
    WriteOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void StagedReplacement::Write(const char* data, size_t size) {
    m_hasher.Add(data, size);
    if (m_buffer.size() + size > kWriteChunk) Flush();
    // A piece as large as the buffer goes out as it is.
    if (size >= kWriteChunk) WriteOut(data, size);
    else m_buffer.append(data, size);
}

ContentId StagedReplacement::Finish() {
    Flush();
    // On disk before it takes the target's place.
    if (!FlushFileBuffers(m_file.get()) || !m_file.Close()) RaiseFileFailure(WriteError(GetLastError()), L"Cannot write " + m_staging);
    return m_hasher.Finish();
}

void StagedReplacement::Commit() {
    // Windows refuses to replace a read-only file and Wine would replace it: refused here
    // for both.
    const DWORD attributes = GetFileAttributesW(m_target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw Failure(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"Repository",
                      L"Cannot put the new content in the place of " + m_target + L": the file is read-only");
    // One rename onto the name, never ReplaceFileW: under Wine that is three steps (the
    // target renamed away, deleted, the new file renamed in), and the name stands empty
    // between the last two.
    const bool planted = WriteFailsAt("replace");
    if (planted) RaiseFileFailure(ERROR_DISK_FULL, L"Cannot put the new content in the place of " + m_target);
    // A file that another program has open cannot be renamed onto, whatever that program
    // shares: Windows refuses it (ERROR_ACCESS_DENIED, or ERROR_SHARING_VIOLATION without
    // FILE_SHARE_DELETE), and so does the Wine server, for a handle of any access. Readers
    // (a scan, which may run during a fix) hold the file for a moment only: the rename is
    // tried again for a while.
    const DWORD waitMs = ReplaceWaitMs();
    const DWORD start = GetTickCount();
    for (DWORD pause = 2;; pause = std::min<DWORD>(pause * 2, 50)) {
        if (MoveFileExW(m_staging.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
        const DWORD error = GetLastError();
        // A folder under the name is refused as access denied too, and never lets go.
        const DWORD target = GetFileAttributesW(m_target.c_str());
        const bool openFile = target != INVALID_FILE_ATTRIBUTES && !(target & FILE_ATTRIBUTE_DIRECTORY);
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || !openFile)
            RaiseFileFailure(error, L"Cannot put the new content in the place of " + m_target);
        if (GetTickCount() - start >= waitMs)
            throw Failure(kErrHeldOpen, L"Repository",
                          L"Cannot put the new content in the place of " + m_target + L": " + HeldOpenReason());
        Sleep(pause);
    }
    m_committed = true;
    // The very moment after the rename: what the journal holds then must tell the file's content.
    ReachPoint("replaced");
}

}  // namespace plov::store
