// The items of a holder, reached by position as a holder's members reach them. Taking an
// item out of the middle marks its slot empty and updates a Fenwick tree of the slots still
// held, so a removal and the position lookups after it cost O(log n) rather than moving
// every later item: repairing many references of a large holder then costs the same per
// removal whatever the holder's size. A holder from which nothing was removed is indexed
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace vetro::platform {

// One entry of a holder: a reference to a repository object by its ID. The name and the
// type code are the reference's own record of that object; they stay readable when the
// object is gone, which is what makes a reference dangling.
struct HolderItem {
    std::wstring objectId;
    std::wstring name;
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
    void BuildTree();
    void AddToTree(size_t slot, int32_t delta) noexcept;
    int64_t HeldBefore(size_t slots) const noexcept;  // items held in the first `slots` slots
    void Compact();

    std::vector<HolderItem> m_slots;
    // Only once something was removed: whether each slot still holds its item, and the
    // Fenwick tree (1-based) of those flags.
    std::vector<uint8_t> m_held;
    std::vector<int32_t> m_tree;
    size_t m_removed = 0;
};

}  // namespace vetro::platform
