/*
 * Checks output names against the repositories of a run and throws on a clash, so returning
 * normally means the name passed. RefuseOutputName looks first at the spelling of the name, then
 * at whether it reaches the same file as a repository, its journal or archive, or a standard
 * stream. RefuseForgottenReportName looks instead at the first bytes of an existing file.
 */
#include "output_names.h"

#include "failure.h"
#include "file_identity.h"
#include "file_io.h"
#include "repository_store.h"

#include <windows.h>

#include <cwchar>
#include <string_view>
#include <optional>

namespace plov::vetro {

namespace {

constexpr const wchar_t* kJournalSuffix = L".journal";
constexpr const wchar_t* kArchiveSuffix = L".journal.old";

bool Holds(const std::wstring& text, const wchar_t* part) {
    const size_t length = std::wcslen(part);
    // Adding to the left side, not subtracting from the size, keeps a part longer than the text
    // from wrapping the unsigned arithmetic; the loop then does not run.
    for (size_t at = 0; at + length <= text.size(); ++at) {
        // Ordinal and without regard to case, so a reserved name in capitals is found too.
        if (CompareStringOrdinal(text.c_str() + at, static_cast<int>(length), part, static_cast<int>(length), TRUE) ==
            CSTR_EQUAL)
            return true;
    }
    return false;
}

// A repository reached through a link has its journal beside the file the link leads to.
// A name that cannot be resolved exactly (a folder that also holds the name in another
// case, say) gives the journal beside the name: that file's own run says what is wrong.
std::wstring JournalBesideTarget(const ListedFile& file) {
    try {
        return store::RepositoryStore::File(file.path).Resolved().journalPath;
    } catch (const Failure&) {
        return file.path + kJournalSuffix;
    }
}

}  // namespace

void RefuseOutputName(const wchar_t* option, const std::wstring& path, const std::vector<ListedFile>& repositories) {
    // It throws, so the first check that fails gives the reason shown and the later ones are not
    // reached.
    auto refuse = [&](const std::wstring& why) {
        throw Failure(E_INVALIDARG, L"vetro", std::wstring(option) + L" " + path + L": " + why + L"; nothing was run");
    };
    if (NameEndsWith(path, kJournalSuffix) || NameEndsWith(path, kArchiveSuffix))
        refuse(L"a name ending in .journal or .journal.old is kept for the journals of repositories");
    if (Holds(path, store::kStagingSuffix))
        refuse(L"a name holding " + std::wstring(store::kStagingSuffix) + L" is kept for the files a save of a repository makes");
    for (const ListedFile& file : repositories) {
        if (store::SameFile(path, file.path)) refuse(L"that is the repository " + file.name);
        const std::wstring journal = JournalBesideTarget(file);
        // Through a link there are two candidates, one beside the name given and one beside the
        // link's target; both are refused.
        for (const std::wstring& kept : {file.path + kJournalSuffix, journal})
            if (store::SameFile(path, kept)) refuse(L"that is the journal of " + file.name);
        for (const std::wstring& kept : {file.path + kArchiveSuffix, journal + L".old"})
            if (store::SameFile(path, kept)) refuse(L"that is the journal archive of " + file.name);
    }
    // Comparing identities catches a stream redirected to this file under any spelling. A path or
    // stream that has no identity matches nothing.
    const std::optional<store::FileIdentity> identity = store::IdentityOf(path);
    for (DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        std::optional<store::FileIdentity> output = store::IdentityOf(GetStdHandle(stream));
        if (identity && output && *identity == *output)
            refuse(stream == STD_OUTPUT_HANDLE ? L"that is where standard output goes" : L"that is where standard error goes");
    }
}

void RefuseForgottenReportName(const std::wstring& path, bool attached) {
    if (attached) return;
    // Sharing read, write and delete lets this look succeed beside other handles that allow
    // reading, and does not block them.
    store::FileHandle file(CreateFileW(store::ExactPath(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;  // not there yet, or not a file: the report's own checks say
    char head[64];
    DWORD read = 0;
    if (!ReadFile(file.get(), head, sizeof head, &read, nullptr)) return;
    std::string_view text(head, read);
    // A UTF-8 byte order mark would hide the brace: EF BB BF, a line feed and '{' become two
    // characters, and the brace is found at index 1.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    const size_t first = text.find_first_not_of(" \t\r\n");
    // An empty file, or one whose first 64 bytes are all blank, gives npos and is let through.
    if (first == std::string_view::npos || text[first] != '{') return;
    throw Failure(E_INVALIDARG, L"vetro",
                  L"--junit " + path +
                      L": the file exists and holds JSON, as a repository does (a JUnit report is XML): was it meant as a "
                      L"repository? The report's name comes first (--junit REPORT.xml REPOSITORY...), or write --junit=" +
                      path + L" to replace the file with the report; nothing was run");
}

}  // namespace plov::vetro
