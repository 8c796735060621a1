#pragma once
// Small helpers shared by the hole-removal passes.

#include <cmath>
#include <cstdint>

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "foundation/plane.h"
#include "foundation/polygon_relation.h"
#include "foundation/vector.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shelltools/crawl/crawler.h"

class KvShellLattice;
class KvShellHoleCandidate;

namespace kvhole {

// Takes the wall of a closed hole out of the lattice and the shell.
void RemoveWall(KvShell& shell, KvShellLattice& lattice, const KvShellHoleCandidate& c);

// A key set of 16 buckets that grows up to max(16, limit) buckets.
inline void PrepareVisitedSet(KvKeyStore& set, int64_t limit) {
    set.EnableAutoResizing(16, limit > 16 ? limit : 16);
}

// The axis normalised only when its length is off 1 by more than the tolerance.
inline KvVec3 NormalizeLoosely(KvVec3 v) {
    if (std::fabs(v.Length() - 1.0) > KvTolerance) v.Normalize();
    return v;
}

// Normalises v; false when its length is not above the tolerance.
inline bool NormalizeStrictly(KvVec3& v) {
    if (!(v.Length() > KvTolerance)) return false;
    v.Normalize();
    return true;
}

// An inside point of the polygon through its vertex positions (flag 0).
inline KvVec3 PolygonInsidePoint(const KvShell& shell, KvShellPolygonHandle p) {
    KvArray<KvVec3, 16> corners;
    KvVec3 point;
    if (!shell.GetPolygonVertexPositions(corners, p)) return point;
    KvGetInsidePointOfPolygon3(point, static_cast<int>(corners.GetN()), corners.GetArray(), 0);
    return point;
}

inline KvVec3 PolygonNormal(const KvShell& shell, KvShellPolygonHandle p) {
    KvVec3 n;
    shell.GetNormalOfPolygon(n, p);
    return n;
}

// Whether every vertex of p lies within the radius of c (squared distances).
inline bool PolygonWithin(const KvShell& shell, KvShellPolygonHandle p, const KvVec3& c, double radius) {
    KvArray<KvVec3, 16> corners;
    shell.GetPolygonVertexPositions(corners, p);
    for (const KvVec3& v : corners)
        if ((v - c).SquareLength() > radius * radius) return false;
    return true;
}

// A crawler in plane mode on (origin, normal), started at p on g toward d.
inline bool StartPlaneCrawler(KvShellCrawler& crawler, const KvShell& shell, const KvVec3& origin,
                              const KvVec3& normal, const KvVec3& p, const KvVec3& d, KvShellPolygonHandle g) {
    crawler.mode = KVCRAWL_ALONGPLANE;
    crawler.cuttingPlane.Set(origin, normal);
    return crawler.Start(shell, p, d, g) == 1;
}

// One step into the next polygon; false when it failed or was stopped.
inline bool StepOnce(KvShellCrawler& crawler, const KvShell& shell, int verbose = 0) {
    const double zero = 0.0;
    return crawler.Crawl(shell, &zero, verbose) == 1 && crawler.stopped != 1;
}

// The other polygon across edge i of p (from vertex i to i + 1), or null.
inline KvShellPolygonHandle Neighbor(const KvShell& shell, KvShellPolygonHandle p, int64_t i) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    return table ? table->GetNeighborPolygon(&shell, p, i) : nullptr;
}

}  // namespace kvhole
