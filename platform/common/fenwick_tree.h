// Which of n slots are still held, with the k-th held slot and the number held before a
// slot found in O(log n): a Fenwick tree (1-based) of one flag a slot. Taking a slot out
// of the middle of a long list then costs the same whatever the list's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plov::platform {

class HeldSlotTree {
public:
    HeldSlotTree() = default;
    // count slots, every one held.
    explicit HeldSlotTree(size_t count) { Reset(count); }

    void Reset(size_t count) {
        m_tree.assign(count + 1, 0);
        for (size_t node = 1; node <= count; ++node) {
            m_tree[node] += 1;
            const size_t parent = node + LowestBit(node);
            if (parent <= count) m_tree[parent] += m_tree[node];
        }
        m_held = count;
    }
    void Clear() noexcept {
        m_tree.clear();
        m_held = 0;
    }

    size_t slots() const noexcept { return m_tree.empty() ? 0 : m_tree.size() - 1; }
    size_t held() const noexcept { return m_held; }

    // The 0-based slot of the k-th (1-based) held slot; k <= held().
    size_t Find(size_t k) const noexcept {
        size_t node = 0;
        size_t step = 1;
        while (step * 2 <= slots()) step *= 2;
        for (; step; step /= 2) {
            const size_t next = node + step;
            if (next <= slots() && static_cast<size_t>(m_tree[next]) < k) {
                node = next;
                k -= static_cast<size_t>(m_tree[next]);
            }
        }
        return node;  // the held slot is tree node node + 1, which is slot node
    }

    // Marks a held 0-based slot as no longer held.
    void Take(size_t slot) noexcept {
        for (size_t node = slot + 1; node <= slots(); node += LowestBit(node)) m_tree[node] -= 1;
        --m_held;
    }

    // Appends a slot, held.
    void PushHeld() {
        // The new node covers the slots (n - lowbit(n), n]: its own flag plus the slots
        // held before it within that range.
        if (m_tree.empty()) m_tree.push_back(0);
        const size_t node = m_tree.size();
        m_tree.push_back(static_cast<int32_t>(1 + HeldBefore(node - 1) - HeldBefore(node - LowestBit(node))));
        ++m_held;
    }

    // Slots held among the first `count` slots.
    size_t HeldBefore(size_t count) const noexcept {
        int64_t held = 0;
        for (size_t node = count; node > 0; node -= LowestBit(node)) held += m_tree[node];
        return static_cast<size_t>(held);
    }

private:
    static size_t LowestBit(size_t value) noexcept { return value & (~value + 1); }

    std::vector<int32_t> m_tree;
    size_t m_held = 0;
};

}  // namespace plov::platform
