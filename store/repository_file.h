// The repository file: a Repository as a JSON text (format in docs/repository-format.md),
// read with every fault reported at its place, and saved atomically.
#pragma once

#include "failure.h"
#include "file_io.h"
#include "json.h"
#include "repository.h"
#include "repository_edit.h"
#include "store_failure.h"

#include <cstdint>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plov::store {

constexpr long long kRepositoryFormatVersion = 1;
// The most a repository file may hold, so that the largest file loads, is scanned and is
// saved again within the address space of a 32-bit process (figures in
// docs/repository-format.md).
constexpr size_t kMaxRepositoryFileBytes = size_t(256) << 20;
// The most an ID or a name may hold, in bytes of UTF-8.
constexpr size_t kMaxRepositoryTextBytes = 65536;
// The most objects, and the most items of the system dimension, a file may hold.
constexpr size_t kMaxRepositoryListEntries = 1000000;

// A repository file that cannot be read or does not describe a repository raises a Failure
// of number kErrRepositoryFile. The message names the file and, for a fault in its text,
// the line and column.

// How a text is read: the objects of a file of at least objectsAsideFrom bytes are read on a
// thread of their own while the rest is read; the outcome is the same, a failure included.
struct ReadThreads {
    size_t objectsAsideFrom = size_t(1) << 20;
};
constexpr ReadThreads kOneThread{SIZE_MAX};

// fileName is only used in messages; layout, when given, receives where the items stand.
Repository ParseRepository(std::string_view text, const std::wstring& fileName, RepositoryLayout* layout = nullptr,
                           const ReadThreads& threads = ReadThreads());
// The same, the repository keeping the text, whose texts it then holds where they are
// rather than as copies.
Repository ParseKeepingRepository(std::string&& text, const std::wstring& fileName, RepositoryLayout* layout = nullptr);
// Raises std::invalid_argument for a repository the file cannot hold: further holders
// beside the system dimension.
std::string FormatRepository(const Repository& repository);

// Raises a Failure of kErrRepositoryFile; layout and content, when given, receive where the
// items stand and the identity of the content read.
Repository LoadRepositoryFile(const std::wstring& path, RepositoryLayout* layout = nullptr, ContentId* content = nullptr);

// Writes the whole repository in the writer's layout to a new file beside the one path
// leads to and puts it in that file's place (StagedReplacement), so that an interrupted
// save leaves the previous file whole. A read-only file is not replaced. Raises a Failure
// that names the file and the reason.
void SaveRepositoryFile(const std::wstring& path, const Repository& repository);

// Raises a Failure when the file may not be replaced: it is read-only.
void CheckReplaceable(const std::wstring& path);

// A file opened to be read (others may read it meanwhile, and a fix may replace it): a
// regular file, never a device. Raises a Failure naming it as `shown` (where given) whose
// message says what is wrong with the name or the file and what to do.
FileHandle OpenToRead(const std::wstring& path, const std::wstring& shown = std::wstring());

// The whole content of a file; raises a Failure that names the file (as `shown` where
// given: the name the user gave rather than the one it is opened by).
std::string ReadWholeFile(const std::wstring& path, const std::wstring& shown = std::wstring());
// The whole repository file, at most kMaxRepositoryFileBytes (a larger one is refused
// before it is read); raises a Failure of kErrRepositoryFile naming it as `shown`.
std::string ReadRepositoryText(const std::wstring& path, const std::wstring& shown = std::wstring());

}  // namespace plov::store
