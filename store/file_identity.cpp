/*
 * Tells files apart by the identity the system gives them, not by spelling, and settles which file
 * a path given by the user leads to. SameFile takes an identity for each path and falls back to
 * comparing full names when neither has one. ExactPath turns a path into one that cannot reach a
 * second file, and OpenJournalFile starts from its result: its last check ignores case, which is
 * sound only because ExactPath has already refused names that differ in case alone. Refusals are
 * thrown as a Failure through Refuse, while a failed open comes back as an empty identity or an
 * invalid handle. Nothing is kept between calls.
 */
#include "file_identity.h"

#include "file_io.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace plov::store {

// One query fills everything where the system answers it. Otherwise the same fields are gathered
// from three narrower queries, and if one of those fails there is no identity at all, so a
// half-filled one is never compared.
std::optional<FileIdentity> IdentityOf(HANDLE file) noexcept {
    if (GetFileType(file) != FILE_TYPE_DISK) return std::nullopt;
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information)) {
        identity.volumeSerial = information.dwVolumeSerialNumber;
        identity.indexHigh = information.nFileIndexHigh;
        identity.indexLow = information.nFileIndexLow;
        // The size comes in two 32-bit halves, and the high one must be widened before the shift:
        // high 1 and low 5 give 4294967301.
        identity.size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
        identity.lastWrite = static_cast<long long>((static_cast<unsigned long long>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                                    information.ftLastWriteTime.dwLowDateTime);
        return identity;
    }
    // Wine cannot tell the volume of a handle made from a Unix descriptor (traced: ERROR_
    // INVALID_HANDLE from its volume query), but gives its file index, size and times.
    FILE_STANDARD_INFO standard = {};
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    identity.size = static_cast<unsigned long long>(standard.EndOfFile.QuadPart);
    identity.lastWrite = basic.LastWriteTime.QuadPart;
    // FILE_ID_INFO and its class (Windows 8 and later), spelled out for the Windows 7 headers.
    struct {
        ULONGLONG VolumeSerialNumber;
        BYTE FileId[16];
    } id = {};
    constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
    // A system that does not know this class fails the call, and the file then has no identity.
    if (!GetFileInformationByHandleEx(file, kFileIdInfo, &id, sizeof id)) return std::nullopt;
    unsigned long long index = 0;
    // The first 8 of the 16 id bytes are read as a little-endian number and split into the two
    // halves the first query would have given, so that identities from either way can be compared.
    std::memcpy(&index, id.FileId, sizeof index);
    identity.indexHigh = static_cast<DWORD>(index >> 32);
    identity.indexLow = static_cast<DWORD>(index);
    identity.volumeSerial = static_cast<DWORD>(id.VolumeSerialNumber);
    // Tested on the full 64 bits, not on the half kept above. When it is false, operator==
    // compares size and last write time in place of the serial number.
    identity.serialKnown = id.VolumeSerialNumber != 0;
    return identity;
}

std::optional<FileIdentity> IdentityOf(const std::wstring& path) noexcept {
    // No access asked: a file that others hold open without sharing is still named.
    FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Missing and impossible to open look the same to the caller. Backup semantics in the open let
    // a folder have an identity too.
    if (!file.valid()) return std::nullopt;
    return IdentityOf(file.get());
}

namespace {

constexpr const wchar_t* kLongPrefix = L"\\\\?\\";

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsInDotOrSpace(const std::wstring& name) { return !name.empty() && (name.back() == L'.' || name.back() == L' '); }

bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

// Splits at either separator and keeps empty names: "C:\a.\b" gives "C:", "a." and "b", and a path
// ending in a separator ends with an empty name. The result holds at least one name, so back() may
// be called on it.
std::vector<std::wstring> NamesOf(const std::wstring& path) {
    std::vector<std::wstring> names;
    for (size_t start = 0;;) {
        size_t end = path.find_first_of(L"\\/", start);
        names.push_back(path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return names;
        start = end + 1;
    }
}

std::wstring WithoutLongPrefix(const std::wstring& path) {
    // Tested before the shorter prefix, which this one also starts with: "\\?\UNC\server\share"
    // becomes "\\server\share", not "UNC\server\share".
    if (StartsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (StartsWith(path, kLongPrefix)) return path.substr(4);
    return path;
}

// Needs a full path, because the system does not resolve "." or "..", or turn slashes round,
// behind this prefix. "C:\a" becomes "\\?\C:\a", and "\\server\share" becomes
// "\\?\UNC\server\share".
std::wstring LongForm(const std::wstring& full) {
    if (StartsWith(full, kLongPrefix)) return full;
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return kLongPrefix + full;
}

[[noreturn]] void Refuse(DWORD error, const std::wstring& message) {
    throw Failure(HRESULT_FROM_WIN32(error), L"vetro", message);
}

// The names in the folder that the system takes for `name`: those equal to it when case
// is not told apart.
std::vector<std::wstring> NamesMatching(const std::wstring& folder, const std::wstring& name) {
    std::vector<std::wstring> matches;
    WIN32_FIND_DATAW found;
    // Every entry is listed and compared below, since asking for the name itself would not show
    // how many entries match it. A folder that cannot be listed gives no matches, which ExactPath
    // lets pass.
    HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return matches;
    do {
        if (CompareStringOrdinal(found.cFileName, -1, name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
            matches.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return matches;
}

}  // namespace

std::wstring ExactPath(const std::wstring& userPath) {
    // Devices and empty names are refused by their readers, with their own reasons.
    if (userPath.empty() || StartsWith(userPath, L"\\\\.\\")) return userPath;
    bool needsLongForm = false;
    std::wstring full;
    // Behind this prefix the system keeps trailing dots and spaces, so the path is taken as it
    // stands and only the check for names differing in case applies.
    if (StartsWith(userPath, kLongPrefix)) {
        full = userPath;
    } else {
        full = FullPathName(userPath);
        // A reserved device name such as NUL turns into a device path only here, so the test made
        // on entry is repeated.
        if (StartsWith(full, L"\\\\.\\")) return userPath;
        // Split from the user's spelling, because the full path has already lost the trailing dots
        // and spaces looked for. The loop stops before the last name, which can be kept exact and
        // is handled after it.
        const std::vector<std::wstring> names = NamesOf(userPath);
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            if (!IsDotName(names[i]) && EndsInDotOrSpace(names[i]) && !(i == 0 && names[i].size() == 2 && names[i][1] == L':'))
                Refuse(ERROR_INVALID_NAME, L"Cannot use " + userPath + L": the folder name \"" + names[i] +
                                               L"\" ends in a dot or a space, which Windows programs leave out, so "
                                               L"the name may lead to another folder; nothing was done. Rename the folder, "
                                               L"then run again");
        }
        const std::wstring& last = names.back();
        // For "D:\x\a.json." the full path reads "D:\x\a.json"; cutting it after the last
        // backslash and adding the user's last name gives "D:\x\a.json." again, which only the
        // long form can reach.
        if (!last.empty() && !IsDotName(last) && EndsInDotOrSpace(last)) {
            if (last.find_first_not_of(L". ") == std::wstring::npos)
                Refuse(ERROR_INVALID_NAME, L"Cannot use " + userPath + L": a file name of dots and spaces only names no file");
            // The full path has lost them: the file's own name is put back.
            full = full.substr(0, full.find_last_of(L'\\') + 1) + last;
            needsLongForm = true;
        }
        // MAX_PATH is 260 with the terminating null, so 259 characters still fit. Measured before
        // the prefix is added, which would count as part of the length.
        if (full.size() >= MAX_PATH) needsLongForm = true;
        full = LongForm(full);
    }
    const size_t slash = full.find_last_of(L'\\');
    const std::wstring folder = full.substr(0, slash), name = full.substr(slash + 1);
    const std::vector<std::wstring> matches = NamesMatching(folder, name);
    // No match is a file yet to be made, and one match is the file itself, perhaps in another
    // case. Two, such as "Repo.json" and "repo.json", leave it open which one is meant.
    if (matches.size() > 1) {
        std::wstring others;
        for (const std::wstring& match : matches)
            if (match != name) others += (others.empty() ? L"\"" : L", \"") + match + L"\"";
        Refuse(ERROR_INVALID_NAME, L"Cannot use " + userPath + L": its folder also holds " + others +
                                       L", a name that differs from it only in case, and Windows programs cannot tell "
                                       L"such names apart; nothing was done. Rename one of them, then run again");
    }
    return needsLongForm ? full : userPath;
}

FileHandle OpenJournalFile(const std::wstring& journalPath, bool forWriting, const std::wstring& repositoryPath,
                                     bool* created) {
    if (created) *created = false;
    std::wstring exact = ExactPath(journalPath);
    // The long form is needed whatever ExactPath returned: the folder is cut off at a backslash
    // further down, and the result is compared with a final path that has this prefix.
    if (!StartsWith(exact, kLongPrefix)) exact = LongForm(FullPathName(exact));
    const std::wstring shown = WithoutLongPrefix(journalPath);
    auto refuse = [&](DWORD error, const std::wstring& what, const std::wstring& next) {
        Refuse(error, L"The journal " + shown + L" " + what + L"; nothing was done. " + next);
    };
    if (forWriting) {
        // A new content is a new file under one name: every other name would keep the old one.
        FileHandle repository(CreateFileW(repositoryPath.c_str(), FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION information;
        // Only a link count known to be above one refuses. A repository that cannot be opened or
        // queried passes here.
        if (repository.valid() && GetFileInformationByHandle(repository.get(), &information) && information.nNumberOfLinks > 1)
            Refuse(ERROR_TOO_MANY_LINKS,
                   L"Cannot change " + WithoutLongPrefix(repositoryPath) + L": the file has " +
                       std::to_wstring(information.nNumberOfLinks) +
                       L" names (hard links), and vetro writes a fixed file in the place of one name only, which would "
                       L"leave the other names with the old content; nothing was done. Copy the file to a name of its own "
                       L"and run vetro on the copy, or remove its other names, then run again");
    }
    const DWORD access = forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Readers may read it meanwhile; no second writer may open it.
    const DWORD share = forWriting ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // A link is opened as itself, not followed, so that the attribute check further down can see
    // it.
    FileHandle file(
        CreateFileW(exact.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    bool made = false;
    if (!file.valid()) {
        const DWORD error = GetLastError();
        // A reader without a journal ends here, as does any failure other than a missing file. The
        // error is set again for the caller to read.
        if (error != ERROR_FILE_NOT_FOUND || !forWriting) {
            SetLastError(error);
            return FileHandle();
        }
        // When no security could be read, the null descriptor gives the new file the system's
        // default.
        std::vector<unsigned char> security = SecurityToCarry(repositoryPath);
        SECURITY_ATTRIBUTES carried = {sizeof carried, security.empty() ? nullptr : security.data(), FALSE};
        // CREATE_NEW: a link of that name, even one that leads nowhere, is never followed.
        file = FileHandle(CreateFileW(exact.c_str(), access, share, &carried, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        // Set by this creation alone: a file another process made first is opened below and does
        // not count as made here.
        made = file.valid();
        if (!file.valid()) {
            const DWORD createError = GetLastError();
            if (createError != ERROR_FILE_EXISTS && createError != ERROR_ALREADY_EXISTS) {
                SetLastError(createError);
                return FileHandle();
            }
            // Made meanwhile (by another vetro), or a link that leads nowhere.
            file = FileHandle(
                CreateFileW(exact.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            // The name was taken when creating and is not found when opening, which is how a link
            // without a target shows itself.
            if (!file.valid() && GetLastError() == ERROR_FILE_NOT_FOUND)
                refuse(ERROR_BAD_FILE_TYPE, L"is a name taken by something that is not a file (a link that leads nowhere?)",
                       L"Remove what holds the name, then run again");
            if (!file.valid()) return FileHandle();
        }
    }
    // From here on the checks ask the open handle, not the name, so they hold for the very file
    // that is returned even if the name changes meanwhile.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        refuse(ERROR_BAD_FILE_TYPE, L"is not a regular file (a device or a pipe)", L"Remove it, then run again");
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file.get(), &information))
        RaiseFileFailure(GetLastError(), L"Cannot open the journal " + shown);
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        refuse(ERROR_BAD_FILE_TYPE, L"is a link or a folder, not a file of vetro's own", L"Remove it, then run again");
    if (information.nNumberOfLinks > 1)
        refuse(ERROR_TOO_MANY_LINKS, L"has other names (hard links): another file would take the records",
               L"Remove its other names, then run again");
    // The name the system gives the open file is the journal's own name in its folder, or the
    // name led elsewhere.
    const size_t slash = exact.find_last_of(L'\\');
    // Links in the folder's own path are followed and accepted. If the folder leads to E:\data,
    // the name expected below starts with "\\?\E:\data", and only a journal name that leads
    // elsewhere differs from it.
    FileHandle folder(CreateFileW(exact.substr(0, slash).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) RaiseFileFailure(GetLastError(), L"Cannot open the folder of the journal " + shown);
    const std::wstring expected = FinalPathOfHandle(folder.get(), shown) + exact.substr(slash);
    const std::wstring final = FinalPathOfHandle(file.get(), shown);
    // Case aside: the folder holds no other name that differs only in case (ExactPath).
    if (CompareStringOrdinal(final.c_str(), static_cast<int>(final.size()), expected.c_str(), static_cast<int>(expected.size()),
                             TRUE) != CSTR_EQUAL)
        refuse(ERROR_BAD_FILE_TYPE, L"is a link to " + WithoutLongPrefix(final) + L", not a file of vetro's own",
               L"Remove the link, then run again");
    if (created) *created = made;
    return file;
}

// The controls are tested first, which also covers the null character that wcschr would find at
// the end of its list.
bool UnholdableInName(wchar_t c) noexcept { return c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c) != nullptr; }

bool SameFile(const std::wstring& first, const std::wstring& second) {
    std::optional<FileIdentity> a = IdentityOf(first), b = IdentityOf(second);
    if (a && b) return *a == *b;
    // One file can be identified and the other cannot, so they are taken as different without
    // comparing names.
    if (a || b) return false;
    // Neither exists yet: the same full name, compared as the file system compares names.
    const std::wstring fullFirst = FullPathName(first), fullSecond = FullPathName(second);
    return CompareStringOrdinal(fullFirst.c_str(), static_cast<int>(fullFirst.size()), fullSecond.c_str(),
                                static_cast<int>(fullSecond.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace plov::store
