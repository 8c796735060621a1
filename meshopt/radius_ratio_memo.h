#pragma once
// Radius ratios of candidate tets by their corners and the corners'
// positions. The searches test the same candidates again and again: the
// chains redo a flip's tests after every step elsewhere, and a pass retries
// the tets an earlier pass gave up on. The ratio is a function of the four
// positions alone, so an entry whose corners and positions are bitwise those
// asked gives exactly the value the arithmetic would. Direct-mapped: a
// collision replaces the entry. Many repeats come a pass later, beyond
// what a 2 MB table keeps (a third of the look-ups found their entry);
// 8 MB, made on the thread's first look-up, finds two thirds. The look-up
// is kept in line and short, the ratio worked out apart.

#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/vector.h"
#include "hexmesh/mesh_handle.h"
#include "meshopt/mesh_quality.h"

class KvRadiusRatioMemo {
    static_assert(sizeof(KvMeshNodeHandle) == sizeof(uint32_t) && sizeof(KvVec3) == 3 * sizeof(uint64_t));

public:
    // Two words of corner handles first, then the ratio and the positions'
    // bits: two cache lines, of which a look-up that finds other corners
    // reads the first only.
    struct alignas(64) Entry {
        uint64_t key[2] = {KvMeshNodeHandle().Get(), 0};
        double ratio = 0.0;
        uint64_t bits[12] = {};
    };

    // The ratio of the tet on the corners (live, at the positions given).
    [[gnu::always_inline]] static double Ratio(const KvMeshNodeHandle n[4], const KvVec3* const p[4]) {
        uint64_t k0, k1;
        std::memcpy(&k0, n, sizeof k0);
        std::memcpy(&k1, n + 2, sizeof k1);
        Entry* table = table_;
        if (!table) [[unlikely]]
            table = Make();
        // The handles' two words both pick the slot and name the entry.
        Entry& e = table[Index(k0, k1)];
        if (e.key[0] == k0 && e.key[1] == k1) {
            // Bitwise, as the arithmetic would see them.
            uint64_t differ = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 3; ++j) differ |= e.bits[3 * i + j] ^ Word(*p[i], j);
            if (differ == 0) return e.ratio;
        }
        return Fill(e, n, p);
    }

    // Starts loading the entry of the corners, for a look-up a little later:
    // a flip tests its new tets one after the other, each in a table far
    // larger than the caches.
    [[gnu::always_inline]] static void Prefetch(const KvMeshNodeHandle n[4]) {
        const Entry* table = table_;
        if (!table) return;
        uint64_t k0, k1;
        std::memcpy(&k0, n, sizeof k0);
        std::memcpy(&k1, n + 2, sizeof k1);
        const Entry* e = table + Index(k0, k1);
        __builtin_prefetch(e);
        __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
    }

private:
    static constexpr int kBits = 16;
    static uint64_t Index(uint64_t k0, uint64_t k1) {
        return ((k0 * 0x9e3779b97f4a7c15ull) ^ (k1 * 0xc2b2ae3d27d4eb4full)) >> (64 - kBits);
    }
    static uint64_t Word(const KvVec3& v, int j) {
        uint64_t w;
        std::memcpy(&w, reinterpret_cast<const char*>(&v) + j * sizeof w, sizeof w);
        return w;
    }
    [[gnu::noinline]] static double Fill(Entry& e, const KvMeshNodeHandle n[4], const KvVec3* const p[4]) {
        const double r = KvTetRadiusRatio(*p[0], *p[1], *p[2], *p[3]);
        std::memcpy(e.key, n, sizeof e.key);
        for (int i = 0; i < 4; ++i) std::memcpy(e.bits + 3 * i, p[i], sizeof(KvVec3));
        e.ratio = r;
        return r;
    }
    // The thread's table, made on its first look-up. Look-ups read the
    // plain pointer; the owner only frees the table when the thread ends.
    [[gnu::noinline]] static Entry* Make() {
        thread_local std::unique_ptr<Entry[]> owner;
        owner.reset(new Entry[size_t{1} << kBits]);
        return table_ = owner.get();
    }
    static inline thread_local Entry* table_ = nullptr;
};
