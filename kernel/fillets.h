#pragma once
// Fillets of the repair stage: which polygons are removable fillets (a
// curved strip with room behind it), fillet pairs (two fillets of similar
// radius and axis on either side of a narrow middle strip over a thin
// solid), and the fillet slayer, which removes the const edges that split
// such a pair into separate face regions.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/pooled_list.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

class KvShellLattice;
class KvShellCrawler;
struct KvTwoWayCrawlPath;
struct KvCrawlCurvature;

// One fillet pair, found from its seed polygon on fillet A.
struct JdFilletPair {
    KvShellPolygonHandle seed = nullptr;
    // Across fillet A from its outer end to the middle strip, and across
    // fillet B from the middle strip to its outer end.
    KvArray<KvVec3, 1> pathA;
    KvArray<KvVec3, 1> pathB;
    // Unit crawl directions: at A's outer end (into A), at A's middle end,
    // at B's middle end (into B), at B's outer end (out of B).
    KvVec3 dirA0, dirA1, dirB0, dirB1;
    KvArray<KvShellPolygonHandle> polygonsA;
    KvArray<KvShellPolygonHandle> polygonsB;
    KvVec3 axis;
    double curvatureA = 0.0;
    double curvatureB = 0.0;
    // The last polygon reached at each outer end and the distinct one before it.
    KvShellPolygonHandle outerA[2] = {nullptr, nullptr};
    KvShellPolygonHandle outerB[2] = {nullptr, nullptr};
    // Across the unflagged middle strip; polygon i lies between points i and i + 1.
    KvArray<KvVec3, 1> middlePath;
    KvArray<KvShellPolygonHandle> middlePolygons;

    void CleanUp();
};

using JdFilletPairList = KvListContainer<JdFilletPair>;

// ---- removable-fillet marking ----

// 1 when the polygon is curved (cross-section curvature K above the
// tolerance) and the three segments of length about 2/K shot behind it from
// its cross section meet nothing but the polygon itself.
int JdIsRemovableFillet(KvTwoWayCrawlPath& crossSection, KvCrawlCurvature& arc, const KvShell& shell,
                        KvShellPolygonHandle polygon, const KvShellLattice& lattice);
// Sets every polygon's fillet flag to the test's verdict. 1; 0 for a null or foreign shell.
int JdMarkRemovableFillet(JdShellGroup& group, JdShellHandle shell, const KvShellLattice& lattice);
// Makes the flag uniform over each region bounded by the const edges: set
// where flagged polygons hold more than half of its area. 1; 0 for a null
// or foreign shell.
int JdUnifyFilletFlagByRegion(JdShellGroup& group, JdShellHandle shell);

// ---- fillet pair search ----

// Empties the list and appends one record per flagged polygon that makes a
// pair over a thin solid. Always 1.
int JdFindFilletPairs(JdFilletPairList& list, const KvShell& shell, const KvShellLattice& lattice);
// Up to two candidates (one per side of the seed's cross section), packed
// from index 0. 1 when count > 0.
int JdMakeFilletPair(int& count, JdFilletPair pairs[2], const KvShell& shell, KvShellPolygonHandle polygon);
// Across the run of flagged polygons through the point, both ways. 1 on success.
int JdCrawlAcrossFillet(KvArray<KvVec3, 1>& path, KvArray<KvShellPolygonHandle>& polygons, KvVec3 dirs[2],
                        KvShellPolygonHandle outerStart[2], KvShellPolygonHandle outerEnd[2], const KvShell& shell,
                        const KvVec3& point, const KvVec3& direction, KvShellPolygonHandle polygon);
// From the seed over its fillet and the unflagged strip after it into the
// next flagged polygon (the entry). Fills the pair's middle path. 1 when a
// flagged polygon was entered.
int JdCrawlToNextFillet(KvVec3& entryPoint, KvVec3& entryDirection, KvShellPolygonHandle& entryPolygon,
                        JdFilletPair& pair, const KvShell& shell, const KvVec3& point, const KvVec3& direction,
                        KvShellPolygonHandle seed);

// ---- fillet slayer ----

// Type 1: merges the regions of each pair's fillets and middle strip and
// tidies the const edges left. Type 2: removes the const edges on the outer
// boundaries of both fillets. Both: 1 when a const edge was deleted or
// added; 0 otherwise and for a null or foreign shell.
int JdSlayFillet(JdShellGroup& group, JdShellHandle shell, const JdFilletPairList& list);
int JdSlayFillet2(JdShellGroup& group, JdShellHandle shell, const JdFilletPairList& list);
