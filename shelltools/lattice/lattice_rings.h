#pragma once
// Walking the blocks of a lattice in cubic rings around a centre block, as
// the searches for a nearby decided block or a nearby item do. Each query
// has its own order of the six faces of a ring.

#include <algorithm>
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
// answers true as soon as visit answers true. Only the blocks that exist (0
// to top on each axis) are visited, in that order: a search from far outside,
// or along a long thin lattice, visits only the lattice's blocks.
template <typename Visit>
bool KvVisitLatticeRingInside(int64_t cx, int64_t cy, int64_t cz, int64_t r, const KvLatticeRingFace (&faces)[6],
                              const int64_t (&top)[3], Visit&& visit) {
    const int64_t c[3] = {cx, cy, cz};
    auto inside = [&](int axis, int64_t at) { return at >= 0 && at <= top[axis]; };
    if (r == 0) return inside(0, cx) && inside(1, cy) && inside(2, cz) && visit(cx, cy, cz);
    // Per face: the fixed index and the ranges of a and b that stay inside.
    struct Live {
        bool on;
        int u, v;
        int64_t fixed, a0, a1, b0, b1;
    } live[6];
    int64_t a0 = r + 1, a1 = -r - 1, b0 = r + 1, b1 = -r - 1;
    for (int f = 0; f < 6; ++f) {
        Live& l = live[f];
        l.u = faces[f].axis == 0 ? 1 : 0;
        l.v = faces[f].axis == 2 ? 1 : 2;
        l.fixed = c[faces[f].axis] + faces[f].sign * r;
        l.a0 = std::max(-r, -c[l.u]);
        l.a1 = std::min(r, top[l.u] - c[l.u]);
        l.b0 = std::max(-r, -c[l.v]);
        l.b1 = std::min(r, top[l.v] - c[l.v]);
        l.on = inside(faces[f].axis, l.fixed) && l.a0 <= l.a1 && l.b0 <= l.b1;
        if (!l.on) continue;
        a0 = std::min(a0, l.a0);
        a1 = std::max(a1, l.a1);
        b0 = std::min(b0, l.b0);
        b1 = std::max(b1, l.b1);
    }
    for (int64_t a = a0; a <= a1; ++a)
        for (int64_t b = b0; b <= b1; ++b)
            for (int f = 0; f < 6; ++f) {
                const Live& l = live[f];
                if (!l.on || a < l.a0 || a > l.a1 || b < l.b0 || b > l.b1) continue;
                int64_t at[3];
                at[faces[f].axis] = l.fixed;
                at[l.u] = c[l.u] + a;
                at[l.v] = c[l.v] + b;
                if (visit(at[0], at[1], at[2])) return true;
            }
    return false;
}
