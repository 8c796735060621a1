#pragma once
// The project's random numbers: a small fixed-seed generator in place of the
// C library's rand(), so that every run repeats exactly.

#include <cstdint>

inline constexpr int KV_RAND_MAX = 32767;

class KvRandom {
public:
    explicit KvRandom(uint32_t seed = 1) : state_(seed) {}
    void Seed(uint32_t seed) { state_ = seed; }
    // 0..KV_RAND_MAX
    int Next() {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>((state_ >> 16) & 0x7fff);
    }
    // Uniform in [0, 1].
    double NextUnit() { return static_cast<double>(Next()) / KV_RAND_MAX; }

private:
    uint32_t state_;
};

// Per-thread generator behind KvRand/KvSrand: each thread starts from seed 1,
// so a thread's sequence does not depend on what other threads draw.
KvRandom& KvThreadRandom();
inline int KvRand() { return KvThreadRandom().Next(); }
inline void KvSrand(uint32_t seed) { KvThreadRandom().Seed(seed); }
