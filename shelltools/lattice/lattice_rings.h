#pragma once
// Walking the blocks of a lattice in cubic rings around a centre block, as
// the searches for a nearby decided block or a nearby item do. Each query
// has its own order of the six faces of a ring.

#include <cstdint>

// One face of a ring: the axis it is fixed on and the side (−1 or +1).
struct KvLatticeRingFace {
    int axis;
    int sign;
};

// Calls visit(x, y, z) for every block of ring r around (cx, cy, cz): a and b
// run from −r to r (a outer), and for each pair the faces in the given order;
// a face fixes its axis at c ± r and gives a and b to the two other axes in
// increasing order. Ring 0 is the centre block alone. Blocks on the edges
// and corners of a ring are visited once per face they belong to. Stops and
// answers true as soon as visit answers true.
template <typename Visit>
bool KvVisitLatticeRing(int64_t cx, int64_t cy, int64_t cz, int64_t r, const KvLatticeRingFace (&faces)[6],
                        Visit&& visit) {
    if (r == 0) return visit(cx, cy, cz);
    const int64_t c[3] = {cx, cy, cz};
    for (int64_t a = -r; a <= r; ++a)
        for (int64_t b = -r; b <= r; ++b)
            for (const KvLatticeRingFace& f : faces) {
                int64_t at[3];
                const int u = f.axis == 0 ? 1 : 0;
                const int v = f.axis == 2 ? 1 : 2;
                at[f.axis] = c[f.axis] + f.sign * r;
                at[u] = c[u] + a;
                at[v] = c[v] + b;
                if (visit(at[0], at[1], at[2])) return true;
            }
    return false;
}
