// Changes to the items of a repository file's system dimension, written into the file's
// own text: every byte outside the items changed stays as it was, so a fix keeps the file's
// layout, never makes it larger than the file it came from, and an undo in vetro's layout
// gives back the bytes from before the fix.
#pragma once

#include "file_io.h"
#include "holder_items.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plov::store {

// The store reads and writes the platform's repository model (Repository, HolderItem,
// SaveRecord) as it is.
using namespace platform;

// Where the items of the system dimension stand in a repository file's text.
struct RepositoryLayout {
    struct Span {
        uint32_t begin = 0;  // the item's '{'
        uint32_t end = 0;    // just after its '}'
    };
    // How the items are laid out: what stands after the '[' before the first item, between
    // two items (the comma with the line break, indentation or spaces around it) and after
    // the last before the ']'. Taken from the file and kept through changes, so that a
    // removal leaves its neighbours' separators as they were and an item put in is laid out
    // as the others; none where the file's list is empty (vetro's own layout is used).
    struct Spacing {
        std::string before;
        std::string between;  // where the file shows no two items: "," and `before`
        std::string after;
    };
    size_t itemsOpen = 0;   // just after the items' '['
    size_t itemsClose = 0;  // the items' ']'
    std::optional<Spacing> spacing;
    std::vector<Span> items;
};

// One change to the items, as a save or an undo made it: an item taken out at a 1-based
// position, or put in so that it stands at that position.
struct ItemChange {
    enum class Kind { Remove, Insert };
    Kind kind = Kind::Remove;
    size_t position = 0;
    HolderItem item;
};

// Reads a content from its start to its end.
class ContentSource {
public:
    virtual ~ContentSource() = default;
    // Up to size bytes; 0 at the end.
    virtual size_t Read(char* buffer, size_t size) = 0;
};

class ContentSink {
public:
    virtual ~ContentSink() = default;
    virtual void Write(const char* data, size_t size) = 0;
};

class FileSource : public ContentSource {
public:
    // Opens the file for reading, letting others read it and replace it meanwhile.
    explicit FileSource(const std::wstring& path);
    size_t Read(char* buffer, size_t size) override;

private:
    std::wstring m_path;
    FileHandle m_file;
};

class TextSource : public ContentSource {
public:
    explicit TextSource(std::string_view text) : m_text(text) {}
    size_t Read(char* buffer, size_t size) override;

private:
    std::string_view m_text;
};

class StagedSink : public ContentSink {
public:
    explicit StagedSink(StagedReplacement& staged) : m_staged(staged) {}
    void Write(const char* data, size_t size) override { m_staged.Write(data, size); }

private:
    StagedReplacement& m_staged;
};

class TextSink : public ContentSink {
public:
    void Write(const char* data, size_t size) override { text.append(data, size); }
    std::string text;
};

// The record an item is written as: {"object": ..., "name": ..., "type": ...}.
std::string ItemRecordText(const HolderItem& item);

// Copies the content of `in`, laid out as `layout` says, to `out` with the changes applied
// in order (all removals, or all insertions), and gives the layout of what it wrote.
// inputId: the identity of everything read from `in`, which is read to its end: the
// caller compares it with the identity the layout was read from before using the result.
// Raises a Failure of number kErrChangeDoesNotFit for a position the items do not have.
RepositoryLayout WriteChangedItems(ContentSource& in, const RepositoryLayout& layout,
                                   const std::vector<ItemChange>& changes, ContentSink& out, ContentId& inputId);

}  // namespace plov::store
