// The fuzzer's own random numbers: splitmix64, so that a seed gives the same calls on
// every machine and with every standard library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plov::testing {

class FuzzRandom {
public:
    explicit FuzzRandom(uint64_t seed) noexcept : m_state(seed) {}

    uint64_t Next() noexcept {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1; 0 for a bound of 0.
    size_t Below(size_t bound) noexcept { return bound ? static_cast<size_t>(Next() % bound) : 0; }
    // True in about percent of a hundred draws.
    bool Percent(unsigned percent) noexcept { return Below(100) < percent; }
    template <class T, size_t N>
    const T& PickFrom(const T (&choices)[N]) noexcept {
        return choices[Below(N)];
    }

private:
    uint64_t m_state;
};

// The seed of one round of a run, so that a round can be replayed on its own.
inline uint64_t RoundSeed(uint64_t runSeed, uint64_t round) noexcept {
    return FuzzRandom(runSeed ^ (round * 0xD1B54A32D192ED03ull)).Next();
}

}  // namespace plov::testing
