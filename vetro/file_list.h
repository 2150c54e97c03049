// The files a run of many stands for: the PATHs given, a folder's repository files in
// the order of their names, each file once, and the share of them one of several CI jobs
// takes (--shard K/N).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plov::vetro {

// One file of the run: the name shown (as given, or FOLDER\NAME, FOLDER/NAME for a folder's file), the
// name it is opened by, and the name its share is worked out from: its name in the
// folder given, or the PATH as given for a file named on its own, '\' written '/'.
struct ListedFile {
    std::wstring name;
    std::wstring path;
    std::wstring shareKey;
    // Why the file is not run, when its name is one no Windows name can hold (a Unix file
    // name with a '\\', ':' or '*', say): its path would name another file.
    std::wstring refused;
};

struct FileList {
    std::vector<ListedFile> files;
    std::vector<std::wstring> notes;  // a file named twice, a folder with no repository file
};

// The files the paths stand for, each once: a folder stands for the *.json files directly
// in it, sorted by name, the journals and vetro's temporary files left out; a file reached
// by a second name (another spelling, a link) is kept under its first.
FileList ListFiles(const std::vector<std::wstring>& paths);

bool IsFolder(const std::wstring& path);

// Whether a name ends in the suffix, capitals folded as the file system folds them.
bool NameEndsWith(const std::wstring& name, const wchar_t* suffix);

// --shard K/N: the K-th (1-based) of N disjoint shares that together hold every file.
struct Shard {
    unsigned index = 1;
    unsigned count = 1;
};
constexpr unsigned kMostShards = 1000;

// "K/N" with 1 <= K <= N <= kMostShards; none for any other text.
std::optional<Shard> ParseShard(const std::wstring& text);

// The 1-based share a file falls in: a hash of its share key alone, so that it is the same
// on every machine, in every run and whatever else is listed.
unsigned ShareOf(const std::wstring& shareKey, unsigned count) noexcept;

// The files of the list that fall in the shard, in their order.
std::vector<ListedFile> InShard(std::vector<ListedFile> files, const Shard& shard);

// The trace file of the n-th (1-based) of several files: "nightly.log" for the 2nd,
// "stock.json", is "nightly.2.stock.log".
std::wstring TraceFileOf(const std::wstring& traceFile, size_t position, const std::wstring& repository);

}  // namespace plov::vetro
