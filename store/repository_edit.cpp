#include "repository_edit.h"

#include "fenwick_tree.h"
#include "json.h"

#include <algorithm>
#include <cstring>

namespace plov::store {

namespace {

// The input read once from start to end, hashed on the way, copied or passed over.
class SpliceInput {
public:
    explicit SpliceInput(ContentSource& source) : m_source(source), m_buffer(size_t(1) << 20) {}

    // Copies (out given) or passes over (out null) everything before the offset.
    void MoveTo(uint64_t offset, ContentSink* out) {
        // An offset already reached does nothing, so callers may ask for the current place again.
        // Input that ends before the offset stops the move without an error.
        while (m_offset < offset) {
            if (m_at == m_size && !Fill()) return;
            size_t take = static_cast<size_t>(std::min<uint64_t>(offset - m_offset, m_size - m_at));
            if (out) out->Write(m_buffer.data() + m_at, take);
            m_at += take;
            m_offset += take;
        }
    }
    // No input reaches this offset: the loop ends when Fill gets no more bytes.
    void MoveToEnd(ContentSink* out) { MoveTo(UINT64_MAX, out); }
    // The id covers the whole input, so what was not yet asked for is still read here, without
    // being written.
    ContentId Finish() {
        MoveToEnd(nullptr);
        return m_hasher.Finish();
    }

private:
    // Hashes a piece as it is read, before any of it is copied or passed over, so removed items
    // count in the id too.
    bool Fill() {
        m_size = m_source.Read(m_buffer.data(), m_buffer.size());
        m_at = 0;
        m_hasher.Add(m_buffer.data(), m_size);
        return m_size > 0;
    }

    ContentSource& m_source;
    std::vector<char> m_buffer;
    size_t m_size = 0, m_at = 0;
    // Offset in the whole input of the next byte to hand out, while m_at is its place in the
    // buffer.
    uint64_t m_offset = 0;
    ContentHasher m_hasher;
};

// What is written and where it lands.
class CountingSink : public ContentSink {
public:
    explicit CountingSink(ContentSink& out) : m_out(out) {}
    void Write(const char* data, size_t size) override {
        m_out.Write(data, size);
        m_written += size;
    }
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Also the offset at which the next byte written will land, which is how spans of the new
    // layout are taken.
    uint64_t written() const noexcept { return m_written; }

private:
    ContentSink& m_out;
    uint64_t m_written = 0;
};

// An entry of the items written: an item of the input (its place in the layout) or an
// inserted one (its place in the changes). In one word: a fix of a million items holds a
// million of them beside the layouts of the file read and of the file written.
struct Entry {
    uint32_t inserted : 1;
    uint32_t index : 31;
};

Entry EntryOf(bool inserted, size_t index) { return {inserted, static_cast<uint32_t>(index)}; }

std::vector<Entry> EntriesAfter(size_t count, const std::vector<ItemChange>& changes) {
    bool removals = std::all_of(changes.begin(), changes.end(), [](const ItemChange& c) { return c.kind == ItemChange::Kind::Remove; });
    bool insertions = std::all_of(changes.begin(), changes.end(), [](const ItemChange& c) { return c.kind == ItemChange::Kind::Insert; });
    if (!removals && !insertions) throw std::invalid_argument("removals and insertions are written in separate steps");
    std::vector<Entry> entries;
    if (removals) {
        HeldSlotTree held(count);
        std::vector<uint8_t> removed(count, 0);
        for (const ItemChange& change : changes) {
            if (change.position < 1 || change.position > held.held())
                throw Failure(kErrChangeDoesNotFit, L"vetro",
                              L"a removal at position " + std::to_wstring(change.position) + L" of " +
                                  std::to_wstring(held.held()) + L" items");
            size_t slot = held.Find(change.position);
            removed[slot] = 1;
            held.Take(slot);
        }
        entries.reserve(held.held());
        for (size_t i = 0; i < count; ++i)
            if (!removed[i]) entries.push_back(EntryOf(false, i));
        return entries;
    }
    // Insertions: the last one stands where it was put; each earlier one at the free place
    // its position names among those the later ones leave.
    size_t total = count + changes.size();
    for (size_t j = 0; j < changes.size(); ++j) {
        if (changes[j].position < 1 || changes[j].position > count + j + 1)
            throw Failure(kErrChangeDoesNotFit, L"vetro",
                          L"an insertion at position " + std::to_wstring(changes[j].position) + L" of " +
                              std::to_wstring(count + j) + L" items");
    }
    HeldSlotTree free(total);
    std::vector<int64_t> insertedAt(total, -1);
    for (size_t j = changes.size(); j-- > 0;) {
        size_t slot = free.Find(changes[j].position);
        insertedAt[slot] = static_cast<int64_t>(j);
        free.Take(slot);
    }
    entries.reserve(total);
    for (size_t slot = 0, original = 0; slot < total; ++slot) {
        if (insertedAt[slot] >= 0) entries.push_back(EntryOf(true, static_cast<size_t>(insertedAt[slot])));
        else entries.push_back(EntryOf(false, original++));
    }
    return entries;
}

}  // namespace

FileSource::FileSource(const std::wstring& path)
    : m_path(path),
      m_file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {
    if (!m_file.valid()) RaiseFileFailure(GetLastError(), L"Cannot read " + path);
}

size_t FileSource::Read(char* buffer, size_t size) {
    DWORD done = 0;
    // The cap keeps the size within a DWORD; a shorter read is fine, as the caller goes on until
    // it gets 0.
    if (!ReadFile(m_file.get(), buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &done, nullptr))
        RaiseFileFailure(GetLastError(), L"Cannot read " + m_path);
    return done;
}

size_t TextSource::Read(char* buffer, size_t size) {
    size_t take = std::min(size, m_text.size());
    std::memcpy(buffer, m_text.data(), take);
    m_text.remove_prefix(take);
    return take;
}

std::string ItemRecordText(const HolderItem& item) {
    json::Value record = json::Value::Object();
    record.Set("object", json::Value::String(text::ToUtf8(item.objectId)));
    record.Set("name", json::Value::String(text::ToUtf8(item.name)));
    record.Set("type", json::Value::Number(item.type));
    return json::Write(record, json::Layout::OneLine);
}

RepositoryLayout WriteChangedItems(ContentSource& source, const RepositoryLayout& layout,
                                   const std::vector<ItemChange>& changes, ContentSink& sink, ContentId& inputId) {
    const size_t count = layout.items.size();
    // Done before anything is written: a bad position throws with the sink untouched.
    const std::vector<Entry> entries = EntriesAfter(count, changes);
    SpliceInput in(source);
    CountingSink out(sink);
    RepositoryLayout written;
    auto span = [&](uint64_t begin) {
        RepositoryLayout::Span s;
        s.begin = static_cast<uint32_t>(begin);
        return s;
    };

    // A list read empty is laid out as vetro writes it.
    const RepositoryLayout::Spacing spacing =
        layout.spacing ? *layout.spacing : RepositoryLayout::Spacing{"\n      ", ",\n      ", "\n    "};
    // Kept even when every item is removed, so a later insertion into the empty list can still
    // follow the file's own spacing.
    written.spacing = layout.spacing;
    auto writeInserted = [&](const Entry& entry) {
        RepositoryLayout::Span s = span(out.written());
        out.Write(ItemRecordText(changes[entry.index].item));
        s.end = static_cast<uint32_t>(out.written());
        written.items.push_back(s);
    };

    // Taken when all items go or there were none; whatever stood between the brackets is dropped,
    // even if there are no changes.
    if (entries.empty() || count == 0) {
        // No item to copy the layout around: the list is written anew ("[]" when empty).
        in.MoveTo(layout.itemsOpen, &out);
        in.MoveTo(layout.itemsClose, nullptr);
        written.itemsOpen = static_cast<size_t>(out.written());
        if (!entries.empty()) {
            written.spacing = spacing;
            for (size_t k = 0; k < entries.size(); ++k) {
                out.Write(k == 0 ? spacing.before : spacing.between);
                writeInserted(entries[k]);
            }
            out.Write(spacing.after);
        }
        written.itemsClose = static_cast<size_t>(out.written());
        in.MoveToEnd(&out);
        inputId = in.Finish();
        return written;
    }

    // Copies the spacing before the first item as well, so whichever item now comes first takes it
    // over.
    in.MoveTo(layout.items[0].begin, &out);
    written.itemsOpen = layout.itemsOpen;
    written.items.reserve(entries.size());
    // The input item whose end the input stands at, if the last one written was one.
    bool afterInputItem = false;
    size_t lastInput = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry& entry = entries[k];
        if (entry.inserted) {
            if (k > 0) out.Write(spacing.between);
            writeInserted(entry);
            afterInputItem = false;
            continue;
        }
        const RepositoryLayout::Span& original = layout.items[entry.index];
        if (k > 0) {
            // With item 1 of 0, 1, 2 removed, the separator after 0 is copied up to where 1
            // begins, then 1 and its own separator are passed over. There is a next item to index,
            // since the current entry lies after lastInput.
            if (afterInputItem) {
                // The separator that follows the item written, as the file has it, then past
                // the items removed.
                in.MoveTo(layout.items[lastInput + 1].begin, &out);
            } else {
                out.Write(spacing.between);
            }
        }
        // Passes over removed items, and also the original separator when inserted items stand
        // before this one, as spacing.between was written in its stead.
        in.MoveTo(original.begin, nullptr);
        RepositoryLayout::Span s = span(out.written());
        in.MoveTo(original.end, &out);
        s.end = static_cast<uint32_t>(out.written());
        written.items.push_back(s);
        afterInputItem = true;
        lastInput = entry.index;
    }
    // Drops items removed from the end, with their separators, so no comma is left before the
    // closing bracket.
    in.MoveTo(layout.items[count - 1].end, nullptr);
    uint64_t suffixStart = out.written();
    in.MoveToEnd(&out);
    // The tail is copied unchanged, so the bracket keeps its distance from the last input item's
    // end: end 90, close 95 and a tail starting at 120 give 125.
    written.itemsClose = static_cast<size_t>(suffixStart + (layout.itemsClose - layout.items[count - 1].end));
    // Known only once all output is written; comparing it with the content the layout was read
    // from is left to the caller.
    inputId = in.Finish();
    return written;
}

}  // namespace plov::store
