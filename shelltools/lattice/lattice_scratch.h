#pragma once
// Scratch sets of the lattice queries. The queries run on many threads at
// once and each needs a set of the polygons (or edge pieces) it has already
// looked at; a set is borrowed from a per-thread pool for the length of one
// query, so that nothing is shared and nothing is allocated per call.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/flat_key_set.h"

// Polygons and blocks this far (in tolerances) from a point or a ray cannot
// touch it; they are passed over before their plane is made.
inline constexpr double kKvLatticeReachInTolerances = 4.0;

// The key of an edge piece: its two vertices' search keys, smaller first.
inline uint64_t KvLatticePieceKey(uint32_t a, uint32_t b) {
    return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

// A set from the calling thread's pool, empty, for the life of this object.
class KvLatticeScratchKeySet {
public:
    KvLatticeScratchKeySet();
    ~KvLatticeScratchKeySet();
    KvLatticeScratchKeySet(const KvLatticeScratchKeySet&) = delete;
    KvLatticeScratchKeySet& operator=(const KvLatticeScratchKeySet&) = delete;

    int Add(uint64_t key) { return set_->Add(key); }

private:
    KvFlatKeySet<uint64_t>* set_;
};
