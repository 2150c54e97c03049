// The items of a holder, reached by position as a holder's members reach them. Taking an
// item out of the middle marks its slot empty and updates a Fenwick tree of the slots still
// held (HeldSlotTree), so a removal and the position lookups after it cost O(log n) rather
// than moving every later item: repairing many references of a large holder then costs the
// same per removal whatever the holder's size. A holder from which nothing was removed is
// indexed directly.
//
// The texts of a repository (StoredText) are UTF-8. A repository read from a file keeps
// them as slices of its own TextArena, so that loading a million items makes no
// allocation per text; a text made in code, or copied, owns its bytes.
#pragma once

#include "fenwick_tree.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plov::platform {

// A text of the repository, as UTF-8. Compares with wide text as the wide text it stands
// for, and gives it (wide(), or where a std::wstring is wanted) only when asked. A wide
// text with an unpaired surrogate is kept with U+FFFD in its place, as the file keeps it.
class StoredText {
public:
    StoredText() noexcept = default;
    StoredText(std::wstring_view text);
    StoredText(const std::wstring& text) : StoredText(std::wstring_view(text)) {}
    StoredText(const wchar_t* text) : StoredText(std::wstring_view(text)) {}
    // A text whose bytes stay where they are, in an arena that outlives every use of it.
    static StoredText Slice(std::string_view utf8) noexcept {
        StoredText text;
        text.m_data = utf8.data();
        text.m_sizeAndOwner = static_cast<uint32_t>(utf8.size()) & kSizeBits;
        return text;
    }
    // A text that owns a copy of these bytes.
    static StoredText Copy(std::string_view utf8);

    // A copy owns its bytes, so that it may outlive the repository it was copied from.
    StoredText(const StoredText& other) : StoredText(Copy(other.utf8())) {}
    StoredText(StoredText&& other) noexcept : m_data(other.m_data), m_sizeAndOwner(other.m_sizeAndOwner) {
        other.m_data = nullptr, other.m_sizeAndOwner = 0;
    }
    StoredText& operator=(const StoredText& other) {
        if (this != &other) *this = Copy(other.utf8());
        return *this;
    }
    StoredText& operator=(StoredText&& other) noexcept {
        if (this != &other) {
            Release();
            m_data = other.m_data, m_sizeAndOwner = other.m_sizeAndOwner;
            other.m_data = nullptr, other.m_sizeAndOwner = 0;
        }
        return *this;
    }
    ~StoredText() { Release(); }

    std::string_view utf8() const noexcept { return {m_data, m_sizeAndOwner & kSizeBits}; }
    bool empty() const noexcept { return (m_sizeAndOwner & kSizeBits) == 0; }
    // The length of the wide text, in UTF-16 code units.
    size_t size() const;
    std::wstring wide() const;
    operator std::wstring() const { return wide(); }
    // Writes the wide text to out, which holds at least size() units; gives size().
    size_t CopyWide(wchar_t* out) const;

    friend bool operator==(const StoredText& a, const StoredText& b) noexcept { return a.utf8() == b.utf8(); }
    friend bool operator!=(const StoredText& a, const StoredText& b) noexcept { return !(a == b); }
    friend bool operator==(const StoredText& a, std::wstring_view b) noexcept { return a.Equals(b); }
    friend bool operator==(std::wstring_view a, const StoredText& b) noexcept { return b.Equals(a); }
    friend bool operator!=(const StoredText& a, std::wstring_view b) noexcept { return !a.Equals(b); }
    friend bool operator!=(std::wstring_view a, const StoredText& b) noexcept { return !b.Equals(a); }
    friend bool operator==(const StoredText& a, const std::wstring& b) noexcept { return a.Equals(b); }
    friend bool operator==(const std::wstring& a, const StoredText& b) noexcept { return b.Equals(a); }
    friend bool operator!=(const StoredText& a, const std::wstring& b) noexcept { return !a.Equals(b); }
    friend bool operator!=(const std::wstring& a, const StoredText& b) noexcept { return !b.Equals(a); }
    friend bool operator==(const StoredText& a, const wchar_t* b) noexcept { return a.Equals(b); }
    friend bool operator==(const wchar_t* a, const StoredText& b) noexcept { return b.Equals(a); }
    friend bool operator!=(const StoredText& a, const wchar_t* b) noexcept { return !a.Equals(b); }
    friend bool operator!=(const wchar_t* a, const StoredText& b) noexcept { return !b.Equals(a); }

    // For test output: the text as UTF-8.
    friend void PrintTo(const StoredText& text, std::ostream* out);

private:
    bool Equals(std::wstring_view wide) const noexcept;
    void Release() noexcept {
        if (m_sizeAndOwner & kOwnerBit) delete[] m_data;
        m_data = nullptr, m_sizeAndOwner = 0;
    }

    // A text owns its bytes when it is a copy (kOwnerBit). The length and that flag share
    // one word: a repository read from a file holds two texts per item and per object, a
    // million of each.
    static constexpr uint32_t kOwnerBit = 0x80000000u, kSizeBits = ~kOwnerBit;
    // Gives this text its own bytes, of which it takes charge.
    void Own(const char* bytes, size_t size);

    const char* m_data = nullptr;
    uint32_t m_sizeAndOwner = 0;
};

// Where a repository read from a file keeps its texts: large blocks, each filled once and
// never moved, let go all together. A copy of an arena is empty: the texts of a copied
// repository own their bytes.
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena&) noexcept {}
    // The texts assigned over this arena's own are copies that own their bytes.
    TextArena& operator=(const TextArena&) noexcept {
        m_source.reset();
        m_sourceView = std::string_view();
        m_blocks.clear();
        m_free = nullptr;
        m_left = 0;
        return *this;
    }
    TextArena(TextArena&&) noexcept = default;
    TextArena& operator=(TextArena&&) noexcept = default;

    // Inline: a large file's texts are nearly all slices of its source, two per entry.
    StoredText Add(std::string_view utf8) {
        if (utf8.empty()) return StoredText();
        if (InSource(utf8)) return StoredText::Slice(utf8);
        return AddCopy(utf8);
    }
    // Keeps a text that the texts added next may lie in, such as the file they are read
    // from: those are then slices of it rather than copies.
    void KeepSource(std::unique_ptr<std::string> source) noexcept {
        m_source = std::move(source);
        m_sourceView = m_source ? std::string_view(*m_source) : std::string_view();
    }
    // For an arena filled beside this one (on another thread) and then taken in by it
    // (TakeIn): the texts that lie in this one's source are slices of it there too.
    void ShareSource(const TextArena& owner) noexcept { m_sourceView = owner.m_sourceView; }
    // Keeps the blocks of an arena that shares this one's source, and with them its texts.
    void TakeIn(TextArena&& other);

private:
    static constexpr size_t kBlockBytes = size_t(1) << 20;

    StoredText AddCopy(std::string_view utf8);

    bool InSource(std::string_view utf8) const noexcept {
        if (m_sourceView.empty()) return false;
        const char* begin = m_sourceView.data();
        return utf8.data() >= begin && utf8.data() + utf8.size() <= begin + m_sourceView.size();
    }

    std::unique_ptr<std::string> m_source;
    std::string_view m_sourceView;  // m_source's text, or the one of the arena shared (ShareSource)
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    size_t m_left = 0;
};

// One entry of a holder: a reference to a repository object by its ID. The name and the
// type code are the reference's own record of that object; they stay readable when the
// object is gone, which is what makes a reference dangling.
struct HolderItem {
    StoredText objectId;
    StoredText name;
    long type = 0;
};

class HolderItems {
public:
    template <class Item, class Owner>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = HolderItem;
        using difference_type = std::ptrdiff_t;
        using pointer = Item*;
        using reference = Item&;

        Iterator(Owner* owner, size_t slot) : m_owner(owner), m_slot(owner->NextHeld(slot)) {}
        reference operator*() const { return m_owner->m_slots[m_slot]; }
        pointer operator->() const { return &m_owner->m_slots[m_slot]; }
        Iterator& operator++() {
            m_slot = m_owner->NextHeld(m_slot + 1);
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_slot == other.m_slot; }
        bool operator!=(const Iterator& other) const { return m_slot != other.m_slot; }

    private:
        Owner* m_owner;
        size_t m_slot;
    };
    using iterator = Iterator<HolderItem, HolderItems>;
    using const_iterator = Iterator<const HolderItem, const HolderItems>;

    size_t size() const noexcept { return m_slots.size() - m_removed; }
    bool empty() const noexcept { return size() == 0; }

    // The item at a 0-based index among the items held.
    HolderItem& operator[](size_t index) { return m_slots[SlotOf(index)]; }
    const HolderItem& operator[](size_t index) const { return m_slots[SlotOf(index)]; }

    void push_back(HolderItem item);
    void reserve(size_t count) { m_slots.reserve(count); }
    // Takes out the item at a 0-based index; the items after it move up one position.
    void EraseAt(size_t index);

    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, m_slots.size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_slots.size()); }

private:
    size_t SlotOf(size_t index) const;
    size_t NextHeld(size_t slot) const noexcept;
    void Compact();

    std::vector<HolderItem> m_slots;
    // Only once something was removed: whether each slot still holds its item, and the
    // tree of those flags.
    std::vector<uint8_t> m_held;
    HeldSlotTree m_tree;
    size_t m_removed = 0;
    // The last index looked up and its slot: a walk asks for the items in order, and the
    // next one is then the next held slot, a step or two on rather than a search of the
    // tree. A holder is used by one thread at a time, as the objects over it are.
    mutable size_t m_lastIndex = kNoIndex;
    mutable size_t m_lastSlot = 0;
    static constexpr size_t kNoIndex = static_cast<size_t>(-1);
};

}  // namespace plov::platform

namespace plov::text {

// A repository text for a JSON string: its own bytes. (A template, so that a wide text
// still goes to the converting ToUtf8 without ambiguity.)
template <class Text, std::enable_if_t<std::is_same_v<Text, platform::StoredText>, int> = 0>
std::string ToUtf8(const Text& text) {
    return std::string(text.utf8());
}

}  // namespace plov::text
