#pragma once
// Shells, random points and brute-force answers for the ray, nearest and
// crawl tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/inside.h"
#include "foundation/plane.h"
#include "shell/shell.h"
#include "tests/tetmesh/surface_fixtures.h"

namespace kvtest {

// Runs f with standard output captured (building a lattice prints progress).
template <typename F>
auto Quietly(F&& f) {
    testing::internal::CaptureStdout();
    auto result = f();
    testing::internal::GetCapturedStdout();
    return result;
}

using Rng = std::mt19937;

inline double Unit(Rng& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

inline KvVec3 RandomPoint(Rng& rng, const KvVec3& lo, const KvVec3& hi) {
    return KvVec3(lo.x + (hi.x - lo.x) * Unit(rng), lo.y + (hi.y - lo.y) * Unit(rng), lo.z + (hi.z - lo.z) * Unit(rng));
}

inline KvVec3 RandomDirection(Rng& rng) {
    for (;;) {
        const KvVec3 d = RandomPoint(rng, KvVec3(-1, -1, -1), KvVec3(1, 1, 1));
        const double l = d.Length();
        if (l > 0.1 && l <= 1.0) return d / l;
    }
}

// The icosphere of the tetrahedraliser's tests, with polygon normals set.
inline void AddIcosphere(KvShell& shell, int level, double r = 1.0, const KvVec3& c = KvVec3()) {
    const Surface sphere = Icosphere(level, r, c);
    std::vector<KvShellVertexHandle> h;
    for (const KvVec3& x : sphere.vertex) h.push_back(shell.AddVertex(x));
    for (const std::vector<int>& f : sphere.polygon) {
        const KvShellVertexHandle t[3] = {h[f[0]], h[f[1]], h[f[2]]};
        shell.AddPolygon(3, t);
    }
    shell.AutoComputeNormalAll(0, 0);
}

inline std::vector<KvVec3> PolygonCorners(const KvShell& shell, KvShellPolygonHandle p) {
    KvArray<KvVec3, 16> c;
    shell.GetPolygonVertexPositions(c, p);
    return std::vector<KvVec3>(c.GetArray(), c.GetArray() + c.GetN());
}

// The live polygons of a shell with their corners read once.
struct Polygons {
    std::vector<KvShellPolygonHandle> handle;
    std::vector<std::vector<KvVec3>> corners;
    size_t size() const { return handle.size(); }
    KvShellPolygonHandle operator[](size_t i) const { return handle[i]; }
};

inline Polygons AllPolygonsWithCorners(const KvShell& shell) {
    Polygons all;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        all.handle.push_back(p);
        all.corners.push_back(PolygonCorners(shell, p));
    }
    return all;
}

// The lattice's hit rule applied to every polygon: the crossing of the
// polygon's fitted plane ahead of the origin (within tol), inside or on the
// polygon; the nearest wins. Returns the polygon and its distance.
inline KvShellPolygonHandle BruteForceFirstHit(double& distance, const Polygons& all, const KvVec3& o,
                                               const KvVec3& d) {
    const double tol = KvTolerance;
    KvVec3 u = d;
    u.Normalize();
    KvShellPolygonHandle best = nullptr;
    double best2 = 0.0;
    for (size_t i = 0; i < all.size(); ++i) {
        const KvShellPolygonHandle p = all[i];
        const std::vector<KvVec3>& c = all.corners[i];
        if (std::none_of(c.begin(), c.end(), [&](const KvVec3& v) { return (v - o).Dot(u) > -tol; })) continue;
        KvPlane plane;
        KvVec3 x;
        if (!plane.MakeBestFitPlane(static_cast<int64_t>(c.size()), c.data()) || !plane.GetIntersection(x, o, u))
            continue;
        if ((x - o).Dot(u) <= -tol) continue;
        const KvSide s = c.size() == 3 ? KvCheckInsideTriangle3(x, c[0], c[1], c[2])
                                       : KvCheckInsidePolygon3(x, static_cast<int>(c.size()), c.data(), plane.normal);
        if (s != KVINSIDE && s != KVBOUNDARY) continue;
        const double d2 = (x - o).SquareLength();
        if (!best || d2 < best2) {
            best = p;
            best2 = d2;
        }
    }
    distance = std::sqrt(best2);
    return best;
}

// Exact distance from q to the triangle (a, b, c), by the regions of its
// corners and edges.
inline double TriangleDistance(const KvVec3& q, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    const KvVec3 ab = b - a, ac = c - a, ap = q - a;
    const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
    if (d1 <= 0 && d2 <= 0) return (q - a).Length();
    const KvVec3 bp = q - b;
    const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
    if (d3 >= 0 && d4 <= d3) return (q - b).Length();
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return (q - (a + ab * (d1 / (d1 - d3)))).Length();
    const KvVec3 cp = q - c;
    const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
    if (d6 >= 0 && d5 <= d6) return (q - c).Length();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return (q - (a + ac * (d2 / (d2 - d6)))).Length();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return (q - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).Length();
    const double den = 1.0 / (va + vb + vc);
    return (q - (a + ab * (vb * den) + ac * (vc * den))).Length();
}

inline double DistanceToCorners(const std::vector<KvVec3>& c, const KvVec3& q) {
    double best = HUGE_VAL;
    for (size_t i = 1; i + 1 < c.size(); ++i) best = std::min(best, TriangleDistance(q, c[0], c[i], c[i + 1]));
    return best;
}

inline double DistanceToPolygon(const KvShell& shell, KvShellPolygonHandle p, const KvVec3& q) {
    return DistanceToCorners(PolygonCorners(shell, p), q);
}

// The least distance to the polygons (those with the scratch value when given).
inline double BruteForceNearestDistance(const Polygons& all, const KvVec3& q, const int* scratch) {
    double best = HUGE_VAL;
    for (size_t i = 0; i < all.size(); ++i)
        if (!scratch || all[i]->payload.Scratch() == *scratch) best = std::min(best, DistanceToCorners(all.corners[i], q));
    return best;
}

inline bool OnPolygon(const KvShell& shell, KvShellPolygonHandle p, const KvVec3& x) {
    return p && DistanceToPolygon(shell, p, x) < 1e-9;
}

}  // namespace kvtest
