#include "holder_items.h"

#include "utf8.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace plov::platform {

namespace {

bool Ascii(std::string_view bytes) noexcept {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool Ascii(std::wstring_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<char16_t>(c) < 0x80; });
}

}  // namespace

// ---- StoredText

StoredText::StoredText(std::wstring_view text) {
    if (text.empty()) return;
    if (Ascii(text)) {
        char* bytes = new char[text.size()];
        std::transform(text.begin(), text.end(), bytes, [](wchar_t c) { return static_cast<char>(c); });
        Own(bytes, text.size());
        return;
    }
    *this = Copy(text::ToUtf8(text));
}

StoredText StoredText::Copy(std::string_view utf8) {
    StoredText text;
    if (utf8.empty()) return text;
    if (utf8.size() > kSizeBits) throw std::length_error("a text of more than 2^31 - 1 bytes");
    char* bytes = new char[utf8.size()];
    std::memcpy(bytes, utf8.data(), utf8.size());
    text.Own(bytes, utf8.size());
    return text;
}

void StoredText::Own(const char* bytes, size_t size) {
    m_data = bytes;
    m_sizeAndOwner = static_cast<uint32_t>(size) | kOwnerBit;
}

size_t StoredText::size() const {
    // Exactly the units CopyWide writes, for any bytes: a text's buffer is sized by it.
    if (Ascii(utf8())) return utf8().size();
    return text::FromUtf8(utf8()).size();
}

std::wstring StoredText::wide() const {
    if (Ascii(utf8())) return std::wstring(utf8().begin(), utf8().end());
    return text::FromUtf8(utf8());
}

size_t StoredText::CopyWide(wchar_t* out) const {
    // Widened as it is checked: most texts are ASCII throughout.
    size_t i = 0;
    const std::string_view bytes = utf8();
    for (; i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80; ++i)
        out[i] = static_cast<wchar_t>(bytes[i]);
    if (i == bytes.size()) return i;
    const std::wstring text = text::FromUtf8(utf8());
    std::copy(text.begin(), text.end(), out);
    return text.size();
}

bool StoredText::Equals(std::wstring_view wide) const noexcept {
    const std::string_view bytes = utf8();
    // A wide text never has more units than its UTF-8 has bytes.
    if (wide.size() > bytes.size()) return false;
    size_t i = 0;
    for (; i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80; ++i) {
        if (i >= wide.size() || static_cast<wchar_t>(bytes[i]) != wide[i]) return false;
    }
    if (i == bytes.size()) return i == wide.size();
    try {
        return text::FromUtf8(bytes) == wide;
    } catch (...) {
        return false;
    }
}

void PrintTo(const StoredText& text, std::ostream* out) { *out << '"' << text.utf8() << '"'; }

// ---- TextArena

void TextArena::TakeIn(TextArena&& other) {
    m_blocks.reserve(m_blocks.size() + other.m_blocks.size());
    for (auto& block : other.m_blocks) m_blocks.push_back(std::move(block));
    other.m_blocks.clear();
    other.m_free = nullptr;
    other.m_left = 0;
}

StoredText TextArena::AddCopy(std::string_view utf8) {
    if (utf8.size() > m_left) {
        const size_t size = std::max(kBlockBytes, utf8.size());
        m_blocks.push_back(std::make_unique<char[]>(size));
        m_free = m_blocks.back().get();
        m_left = size;
    }
    std::memcpy(m_free, utf8.data(), utf8.size());
    StoredText text = StoredText::Slice(std::string_view(m_free, utf8.size()));
    m_free += utf8.size();
    m_left -= utf8.size();
    return text;
}

// ---- HolderItems

namespace {

// How many slots past the last one looked up a lookup of the next index steps over.
constexpr size_t kSlotsStepped = 16;

}  // namespace

void HolderItems::push_back(HolderItem item) {
    m_lastIndex = kNoIndex;
    m_slots.push_back(std::move(item));
    // The flags and the tree are empty until the first removal, so there is nothing to extend yet.
    if (m_removed == 0) return;
    m_held.push_back(1);
    m_tree.PushHeld();
}

void HolderItems::EraseAt(size_t index) {
    // Must come before the flags and tree change, since the index counts the items held now.
    const size_t slot = SlotOf(index);
    m_lastIndex = kNoIndex;
    if (m_removed == 0) {
        m_held.assign(m_slots.size(), 1);
        m_tree.Reset(m_slots.size());
    }
    m_slots[slot] = HolderItem();  // lets go of the texts at once
    m_held[slot] = 0;
    m_tree.Take(slot);
    // With 10 slots the fifth removal gives 10 > 10 and changes nothing more; the sixth gives 12 >
    // 10 and compacts to 4 slots.
    ++m_removed;
    // Once half the slots are empty, a rebuild is cheaper than the lookups it saves.
    if (m_removed * 2 > m_slots.size()) Compact();
}

size_t HolderItems::SlotOf(size_t index) const {
    if (index >= size()) throw std::out_of_range("no holder item at that index");
    if (m_removed == 0) return index;
    if (index == m_lastIndex) return m_lastSlot;
    size_t slot = kNoIndex;
    if (m_lastIndex != kNoIndex && index == m_lastIndex + 1) {
        // Past a long run of removed slots the tree is the quicker way.
        const size_t limit = std::min(m_slots.size(), m_lastSlot + 1 + kSlotsStepped);
        for (size_t next = m_lastSlot + 1; next < limit; ++next) {
            if (m_held[next]) {
                slot = next;
                break;
            }
        }
    }
    // The tree counts held slots from 1: with slot 1 of three empty, index 1 asks for the second
    // held slot and gets slot 2.
    if (slot == kNoIndex) slot = m_tree.Find(index + 1);
    m_lastIndex = index;
    m_lastSlot = slot;
    return slot;
}

size_t HolderItems::NextHeld(size_t slot) const noexcept {
    if (m_removed == 0) return slot < m_slots.size() ? slot : m_slots.size();
    while (slot < m_slots.size() && !m_held[slot]) ++slot;
    return slot;
}

void HolderItems::Compact() {
    m_lastIndex = kNoIndex;
    std::vector<HolderItem> kept;
    kept.reserve(size());
    for (size_t slot = 0; slot < m_slots.size(); ++slot)
        if (m_held[slot]) kept.push_back(std::move(m_slots[slot]));
    m_slots = std::move(kept);
    m_held.clear();
    m_tree.Clear();
    m_removed = 0;
}

}  // namespace plov::platform
