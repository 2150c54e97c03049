/*
 * Turns the given paths into the list of files to run and picks one shard's share of it. ListFiles
 * expands a folder, without its subfolders, into sorted repository names, drops a file that is
 * already listed, and leaves notes for the user. Every entry carries a share key, which InShard
 * hashes through ShareOf. For a file found in a folder the key is the bare name, so its share does
 * not depend on where the folder lies. TraceFileOf gives each file of a run a trace name of its
 * own.
 */
#include "file_list.h"

#include "file_identity.h"
#include "file_io.h"
#include "utf8.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

namespace plov::vetro {

namespace {

constexpr const wchar_t* kJournalSuffix = L".journal";
constexpr const wchar_t* kRepositorySuffix = L".json";

// The folder's file as the user would have typed it: joined by the separator the folder's
// name uses last ("ci/repos" gives "ci/repos/sales.json"), a backslash when it has none.
std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
    // After a colon nothing is inserted: "C:" gives "C:sales.json", relative to the drive's
    // current folder, where a backslash would name its root.
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':')) return folder + name;
    const size_t separator = folder.find_last_of(L"\\/");
    return folder + (separator != std::wstring::npos && folder[separator] == L'/' ? L"/" : L"\\") + name;
}

std::vector<std::wstring> RepositoryFilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(InFolder(folder, L"*").c_str(), &found);
    // A search that cannot start gives an empty list, just as a folder without a match does.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // A journal ends in .journal and a save's temporary file in .vetro-tmp; neither is
        // a repository, whatever stands before.
        if (!NameEndsWith(name, kRepositorySuffix) || NameEndsWith(name, kJournalSuffix) ||
            name.find(store::kStagingSuffix) != std::wstring::npos)
            continue;
        names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The system promises no order, so the names are sorted without regard to case. Names that
    // differ only in case, possible in a case-sensitive folder, are then ordered by their exact
    // characters: a.json, B.json, b.json.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        const int folded = CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE);
        return folded != CSTR_EQUAL ? folded == CSTR_LESS_THAN : a < b;
    });
    return names;
}

std::wstring ShareKeyOf(std::wstring path) {
    // Backslashes go first, so that a leading ".\" is also found and removed: ".\ci\a.json" and
    // "ci/a.json" share one key. Letter case is kept, and so is "..".
    std::replace(path.begin(), path.end(), L'\\', L'/');
    while (path.rfind(L"./", 0) == 0) path.erase(0, 2);
    return path;
}

}  // namespace

bool NameEndsWith(const std::wstring& name, const wchar_t* suffix) {
    const size_t length = std::wcslen(suffix);
    // The comparison is ordinal and ignores case, so "SALES.JSON" ends with ".json" whatever the
    // user's locale.
    return name.size() >= length && CompareStringOrdinal(name.c_str() + name.size() - length, static_cast<int>(length),
                                                         suffix, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path whose attributes cannot be read is no folder, so ListFiles keeps a missing path in
    // the list as a file.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileList ListFiles(const std::vector<std::wstring>& paths) {
    FileList list;
    // Runs parallel to list.files: whatever adds to one must add to the other, or the index below
    // would compare the wrong entries.
    std::vector<std::optional<store::FileIdentity>> identities;
    auto add = [&](const std::wstring& path, std::wstring shareKey) {
        const std::optional<store::FileIdentity> identity = store::IdentityOf(path);
        for (size_t index = 0; index < list.files.size(); ++index) {
            // A file with an identity is compared only by identity. One without is compared by
            // path, and only with entries that have none either.
            const bool same = identity ? identities[index] && *identities[index] == *identity
                                       : !identities[index] && store::SameFile(path, list.files[index].path);
            if (same) {
                // The same path given twice is dropped without a word; only a different spelling
                // earns a note.
                if (path != list.files[index].path)
                    list.notes.push_back(path + L" is the same file as " + list.files[index].name + L"; it is run once");
                return;
            }
        }
        list.files.push_back({path, path, std::move(shareKey), {}});
        identities.push_back(identity);
    };
    for (const std::wstring& path : paths) {
        if (!IsFolder(path)) {
            add(path, ShareKeyOf(path));
            continue;
        }
        const std::vector<std::wstring> names = RepositoryFilesIn(path);
        if (names.empty()) list.notes.push_back(L"the folder " + path + L" holds no repository file (*.json)");
        for (const std::wstring& name : names) {
            if (std::any_of(name.begin(), name.end(), store::UnholdableInName)) {
                // Never opened: the name, given back to the system, leads elsewhere.
                const std::wstring shown = InFolder(path, name);
                // The entry stays in the list with an empty path and the reason, so it still has a
                // key and falls into a share like the others.
                list.files.push_back({shown, std::wstring(), name,
                                      L"the name " + shown + L" holds a character no Windows file name can hold "
                                      L"(\\ / : * ? \" < > | or a control), and given back to the system it names "
                                      L"another file; it was not run. Rename the file, then run again"});
                identities.push_back(std::nullopt);
                continue;
            }
            add(InFolder(path, name), name);
        }
    }
    return list;
}

std::optional<Shard> ParseShard(const std::wstring& text) {
    const size_t slash = text.find(L'/');
    if (slash == std::wstring::npos) return std::nullopt;
    auto number = [](const std::wstring& digits) -> std::optional<unsigned> {
        // At most four digits, so the conversion cannot overflow. Signs and blanks are refused,
        // and so is a second slash, which would land in the count: "1/2/3" gives none.
        if (digits.empty() || digits.size() > 4 || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
            return std::nullopt;
        return static_cast<unsigned>(std::wcstoul(digits.c_str(), nullptr, 10));
    };
    const std::optional<unsigned> index = number(text.substr(0, slash)), count = number(text.substr(slash + 1));
    // The index counts from 1 up to the count, so "0/4" and "5/4" are refused.
    if (!index || !count || *index < 1 || *count < 1 || *index > *count || *count > kMostShards) return std::nullopt;
    return Shard{*index, *count};
}

unsigned ShareOf(const std::wstring& shareKey, unsigned count) noexcept {
    // FNV-1a over the key's UTF-8: the same bytes on every platform and in every run.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : text::ToUtf8(shareKey)) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    // The remainder runs from 0 to count - 1, and adding 1 matches the shard's index: with a count
    // of 4, remainder 3 is share 4. Changing the hash or the key would move files between shares,
    // so runs that split one list must agree on both.
    return count == 0 ? 1 : static_cast<unsigned>(hash % count) + 1;
}

std::vector<ListedFile> InShard(std::vector<ListedFile> files, const Shard& shard) {
    // For a given count a key has exactly one share, so shards 1 to N together cover the list
    // without overlap. The files kept stay in order.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const ListedFile& file) { return ShareOf(file.shareKey, shard.count) != shard.index; }),
                files.end());
    return files;
}

// Puts the position and the repository's stem before the extension: "out/trace.json", 2 and
// "ci/sales.json" give "out/trace.2.sales.json". The position keeps the names apart when two
// folders hold files of the same name.
std::wstring TraceFileOf(const std::wstring& traceFile, size_t position, const std::wstring& repository) {
    const size_t slash = repository.find_last_of(L"\\/:");
    std::wstring stem = slash == std::wstring::npos ? repository : repository.substr(slash + 1);
    if (NameEndsWith(stem, kRepositorySuffix)) stem.resize(stem.size() - std::wcslen(kRepositorySuffix));
    const size_t traceSlash = traceFile.find_last_of(L"\\/:");
    const size_t nameStart = traceSlash == std::wstring::npos ? 0 : traceSlash + 1;
    size_t dot = traceFile.rfind(L'.');
    // A dot in a folder's name or at the start of the file's own name begins no extension, so the
    // addition goes at the end: "v1.2/trace" becomes "v1.2/trace.1.sales".
    if (dot == std::wstring::npos || dot <= nameStart) dot = traceFile.size();
    return traceFile.substr(0, dot) + L"." + std::to_wstring(position) + L"." + stem + traceFile.substr(dot);
}

}  // namespace plov::vetro
