#include "holder_items.h"

#include <stdexcept>

namespace vetro::platform {

namespace {

size_t LowestBit(size_t value) noexcept { return value & (~value + 1); }

}  // namespace

void HolderItems::push_back(HolderItem item) {
    m_slots.push_back(std::move(item));
    if (m_removed == 0) return;
    // The new slot's tree node covers the slots (n - lowbit(n), n]: its own flag plus the
    // items held in the slots before it within that range.
    const size_t node = m_slots.size();
    m_held.push_back(1);
    m_tree.push_back(static_cast<int32_t>(1 + HeldBefore(node - 1) - HeldBefore(node - LowestBit(node))));
}

void HolderItems::EraseAt(size_t index) {
    const size_t slot = SlotOf(index);
    if (m_removed == 0) BuildTree();
    m_slots[slot] = HolderItem();  // lets go of the texts at once
    m_held[slot] = 0;
    AddToTree(slot, -1);
    ++m_removed;
    // Once half the slots are empty, a rebuild is cheaper than the lookups it saves.
    if (m_removed * 2 > m_slots.size()) Compact();
}

size_t HolderItems::SlotOf(size_t index) const {
    if (index >= size()) throw std::out_of_range("no holder item at that index");
    if (m_removed == 0) return index;
    // Fenwick descent: the slot in which the (index + 1)-th held item sits.
    size_t node = 0;
    int64_t remaining = static_cast<int64_t>(index) + 1;
    size_t step = 1;
    while (step * 2 <= m_slots.size()) step *= 2;
    for (; step; step /= 2) {
        const size_t next = node + step;
        if (next <= m_slots.size() && m_tree[next] < remaining) {
            node = next;
            remaining -= m_tree[next];
        }
    }
    return node;  // the held item is in tree node node + 1, which is slot node
}

size_t HolderItems::NextHeld(size_t slot) const noexcept {
    if (m_removed == 0) return slot < m_slots.size() ? slot : m_slots.size();
    while (slot < m_slots.size() && !m_held[slot]) ++slot;
    return slot;
}

void HolderItems::BuildTree() {
    m_held.assign(m_slots.size(), 1);
    m_tree.assign(m_slots.size() + 1, 0);
    for (size_t node = 1; node <= m_slots.size(); ++node) {
        m_tree[node] += 1;
        const size_t parent = node + LowestBit(node);
        if (parent <= m_slots.size()) m_tree[parent] += m_tree[node];
    }
}

void HolderItems::AddToTree(size_t slot, int32_t delta) noexcept {
    for (size_t node = slot + 1; node <= m_slots.size(); node += LowestBit(node)) m_tree[node] += delta;
}

int64_t HolderItems::HeldBefore(size_t slots) const noexcept {
    int64_t held = 0;
    for (size_t node = slots; node > 0; node -= LowestBit(node)) held += m_tree[node];
    return held;
}

void HolderItems::Compact() {
    std::vector<HolderItem> kept;
    kept.reserve(size());
    for (size_t slot = 0; slot < m_slots.size(); ++slot)
        if (m_held[slot]) kept.push_back(std::move(m_slots[slot]));
    m_slots = std::move(kept);
    m_held.clear();
    m_tree.clear();
    m_removed = 0;
}

}  // namespace vetro::platform
