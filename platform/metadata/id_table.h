// The table through which the IDs of a repository are found: open addressing with linear
// probing. A slot holds a place (a number the owner gives, + 1; 0: empty) and the hash of
// the ID there, so that a lookup in a large repository touches the slot and the one entry it
// names, and most probes compare no text. The table keeps no copy of the IDs: the owner
// gives the ID of a place when one is compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plov::platform {

// SSE's prefetch, only for a processor that has it (IsProcessorFeaturePresent's
// PF_XMMI_INSTRUCTIONS_AVAILABLE): the build targets older ones too, for which
// __builtin_prefetch makes no instruction at all.
inline void PrefetchLine(const void* line) noexcept {
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(line)));
}

class IdTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    static uint32_t Hash(std::string_view id) noexcept {
        uint32_t hash = 2166136261u;  // FNV-1a
        for (char c : id) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        return hash;
    }

    // Room for count entries without growing.
    void Reset(size_t count) {
        size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        m_slots.assign(capacity, Slot());
        m_count = 0;
    }
    bool empty() const noexcept { return m_slots.empty(); }

    // Adds place under id, unless an entry of the same ID is there: then gives that entry's
    // place and adds nothing; else kNone. idOf(place) gives the ID of a place.
    template <class IdOf>
    uint32_t Add(std::string_view id, uint32_t place, IdOf&& idOf) {
        return AddHashed(id, Hash(id), place, idOf);
    }

    // Add with the ID's hash made beforehand (Hash(id)), when the ID's text was at hand:
    // the text is then read again only when another entry has the same hash.
    template <class IdOf>
    uint32_t AddHashed(std::string_view id, uint32_t hash, uint32_t place, IdOf&& idOf) {
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        const size_t mask = m_slots.size() - 1;
        size_t slot = hash & mask;
        for (; m_slots[slot].placePlusOne; slot = (slot + 1) & mask) {
            const Slot& taken = m_slots[slot];
            if (taken.hash == hash && idOf(taken.placePlusOne - 1) == id) return taken.placePlusOne - 1;
        }
        m_slots[slot] = {hash, place + 1};
        ++m_count;
        return kNone;
    }

    // Asks the processor for the slot an ID of this hash is looked for first, so that a
    // run of additions in a table larger than the caches waits for few of them (see
    // PrefetchLine).
    void Prefetch(uint32_t hash) const noexcept {
        if (!m_slots.empty()) PrefetchLine(&m_slots[hash & (m_slots.size() - 1)]);
    }

    // The place of id, or kNone.
    template <class IdOf>
    uint32_t Find(std::string_view id, IdOf&& idOf) const {
        if (m_slots.empty()) return kNone;
        const uint32_t hash = Hash(id);
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = hash & mask; m_slots[slot].placePlusOne; slot = (slot + 1) & mask) {
            const Slot& taken = m_slots[slot];
            if (taken.hash == hash && idOf(taken.placePlusOne - 1) == id) return taken.placePlusOne - 1;
        }
        return kNone;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t placePlusOne = 0;
    };

    void Grow() {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 16 : old.size() * 2, Slot());
        const size_t mask = m_slots.size() - 1;
        for (const Slot& entry : old) {
            if (!entry.placePlusOne) continue;
            size_t slot = entry.hash & mask;
            while (m_slots[slot].placePlusOne) slot = (slot + 1) & mask;
            m_slots[slot] = entry;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

}  // namespace plov::platform
