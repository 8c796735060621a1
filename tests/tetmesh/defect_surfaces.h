#pragma once
// Closed surfaces with the defects of real CAD parts, for the
// tetrahedraliser's recovery: boxes to weld or overlap, a fan folded back,
// slivers beside long facets, and a sphere with corners collapsed onto
// others.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/random.h"
#include "tests/tetmesh/surface_fixtures.h"

namespace kvtest {

// A box [lo, hi] with every side cut into n x n squares of two triangles,
// outward, corners shared.
inline Surface Box(int n, KvVec3 lo = KvVec3(0, 0, 0), KvVec3 hi = KvVec3(1, 1, 1)) {
    Surface s;
    std::map<std::array<int, 3>, int> index;
    auto vertex = [&](std::array<int, 3> g) {
        auto [it, added] = index.emplace(g, static_cast<int>(s.vertex.size()));
        if (added)
            s.vertex.push_back(KvVec3(lo.x + (hi.x - lo.x) * g[0] / n, lo.y + (hi.y - lo.y) * g[1] / n,
                                      lo.z + (hi.z - lo.z) * g[2] / n));
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    auto at = [&](int u, int v) {
                        std::array<int, 3> g{};
                        g[axis] = side * n;
                        g[a] = u;
                        g[b] = v;
                        return vertex(g);
                    };
                    const int q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
                    // (a, b, axis) is right-handed: counter-clockwise in a-b
                    // faces +axis.
                    if (side == 1) {
                        s.Add({q[0], q[1], q[2]});
                        s.Add({q[0], q[2], q[3]});
                    } else {
                        s.Add({q[0], q[2], q[1]});
                        s.Add({q[0], q[3], q[2]});
                    }
                }
        }
    return s;
}

// The surfaces joined with their coincident vertices made one.
inline Surface Welded(const Surface& s) {
    Surface w;
    std::map<std::array<double, 3>, int> index;
    std::vector<int> to;
    for (const KvVec3& p : s.vertex) {
        auto [it, added] = index.emplace(std::array<double, 3>{p.x, p.y, p.z}, static_cast<int>(w.vertex.size()));
        if (added) w.vertex.push_back(p);
        to.push_back(it->second);
    }
    for (size_t i = 0; i < s.polygon.size(); ++i) {
        std::vector<int> p;
        for (int v : s.polygon[i]) p.push_back(to[v]);
        w.Add(p, s.faceGroup[i]);
    }
    return w;
}

inline Surface Joined(const Surface& a, const Surface& b) {
    Surface s = a;
    s.Append(b);
    return s;
}

// The top side's first interior vertex moved to z.
inline Surface WithTopVertexAt(Surface s, double z) {
    for (KvVec3& p : s.vertex)
        if (p.z == 1.0 && p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1) {
            p.z = z;
            break;
        }
    return s;
}

// Every interior vertex of the top side pushed next to its neighbour, so
// that thin slivers lie beside long facets.
inline Surface WithSlivers(Surface s, int n) {
    for (KvVec3& p : s.vertex)
        if (p.z == 1.0 && p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1) p.y += (0.5 / n) * (1 - 1e-7);
    return s;
}

// A sphere of m rings whose every twentieth (or every nth) vertex sits on
// another vertex: recovery there splits and splits again.
inline Surface CollapsedSphere(int m, uint32_t seed, int every = 20) {
    Surface s;
    s.vertex.push_back(KvVec3(0, 0, 1));
    s.vertex.push_back(KvVec3(0, 0, -1));
    const int nu = 2 * m;
    for (int j = 1; j < m; ++j)
        for (int i = 0; i < nu; ++i) {
            const double th = M_PI * j / m, ph = 2 * M_PI * i / nu;
            s.vertex.push_back(KvVec3(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)));
        }
    auto at = [&](int j, int i) { return 2 + (j - 1) * nu + (i % nu); };
    for (int i = 0; i < nu; ++i) {
        s.Add({0, at(1, i), at(1, i + 1)});
        s.Add({1, at(m - 1, i + 1), at(m - 1, i)});
    }
    for (int j = 1; j < m - 1; ++j)
        for (int i = 0; i < nu; ++i) {
            s.Add({at(j, i), at(j + 1, i), at(j + 1, i + 1)});
            s.Add({at(j, i), at(j + 1, i + 1), at(j, i + 1)});
        }
    KvRandom rnd(seed);
    const int n = static_cast<int>(s.vertex.size());
    for (int k = 0; k < n / every; ++k) s.vertex[rnd.Next() % n] = s.vertex[rnd.Next() % n];
    return s;
}

}  // namespace kvtest
