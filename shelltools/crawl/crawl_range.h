#pragma once
// Straight walks across a faceted surface, the way a ruler laid on it would
// run: from a point inside a polygon along a direction, in one or both
// senses, stopped at features (const edges, creases, sharp bends, twist,
// too much turning, the end of the surface); and the reading of such a
// two-way walk as growing stretches with the length reached and the angle
// turned on each side.
//
// Threads: the functions only read the shell, its search table and the
// const-edge container; callers on several threads keep one path record each.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "shell/shell.h"
#include "shelltools/constedge/const_edge_container.h"

using KvCrawlPolygonList = KvArray<KvShellPolygonHandle, 64>;
using KvCrawlPointList = KvArray<KvVec3, 64>;

// A walk forwards [0] and backwards [1] from one start point. Entry 0 of each
// side is the start; entry i > 0 is the point where the walk left polygon
// i − 1 and the polygon it entered there.
struct KvTwoWayCrawlPath {
    KvCrawlPolygonList pathPolygon[2];
    KvCrawlPointList pathPoint[2];
    double rotation[2] = {0.0, 0.0};
    KvVec3 startNormal;
    // The backward walk's after a two-way crawl.
    KvVec3 crawlPlaneNormal;
    KvVec3 direction;

    KvTwoWayCrawlPath() = default;
    KvTwoWayCrawlPath(const KvTwoWayCrawlPath& other) { *this = other; }
    KvTwoWayCrawlPath& operator=(const KvTwoWayCrawlPath& other);
    // Empties the lists (large ones give back their storage), zeroes both
    // rotations and the crawl-plane normal; start normal and direction stay.
    void Clear();
};

// One walk along the direction from the start point: 1 when a walk was made
// (whatever stopped it), 0 with both lists empty for a direction shorter than
// tol, one parallel to the start polygon's normal, or a crawler that cannot
// start. Angles in radians.
int KvCrawlAlongDirection(KvCrawlPolygonList& pathPolygon, KvCrawlPointList& pathPoint, double& rotation,
                          KvVec3& startNormal, KvVec3& crawlPlaneNormal, const KvShell& shell,
                          KvShellPolygonHandle startPolygon, const KvVec3& startPoint, const KvVec3& direction,
                          const double* twistAngle, const double* sharpAngle, const double* rotationLimit,
                          const KvShellConstEdgeContainer* constEdges, int verbose);

// Walks forwards and backwards (rotation limit 1.2 × sharp angle); 1 when
// both walks were made. The start points of both sides become the midpoint
// of the start polygon's chord along the direction.
int KvCrawlTwoWay(KvTwoWayCrawlPath& path, const KvShell& shell, KvShellPolygonHandle startPolygon,
                  const KvVec3& startPoint, const KvVec3& direction, const double* twistAngle,
                  const double* sharpAngle, const KvShellConstEdgeContainer* constEdges, int verbose);

// Reads a two-way walk stretch by stretch. Every sample appends two entries
// (side 0, then side 1) to each output: the corner point, the path length to
// it, the signed angle turned and the twist out of the crawl plane, and the
// path index of the corner. Always 1; at least one sample.
int KvGetCrawlRangeByAngle(KvArray<KvVec3, 64>& cornerPoint, KvArray<double, 64>& length,
                           KvArray<double, 64>& angle, KvArray<double, 64>& twist, KvArray<int, 64>& index,
                           const KvTwoWayCrawlPath& path, const KvVec3& referenceNormal, const double* sharpAngle,
                           const double* stepAngle, int verbose);
