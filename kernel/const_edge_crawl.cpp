/*
 * Explores the polygons beside a const edge and leaves the shell as it is. For the fans, the
 * polygons on the first piece are seeds, and each seed's list grows around one inner vertex after
 * another. For the crawl, a start point and direction are worked out in the start polygon, then
 * the crawler moves on and the const edges at its position are looked up after each move. The
 * overload taking an edge array only forwards.
 */
#include "kernel/const_edge_crawl.h"

#include <algorithm>

#include "foundation/plane.h"
#include "shell/shell_store.h"
#include "shelltools/crawl/crawler.h"

int JdShellGetPolygonFansAlongConstEdge(KvArray<KvArray<KvShellPolygonHandle, 1>>& sides, const JdShell& shell,
                                        KvShellConstEdgeHandle ce) {
    sides.Set(0, nullptr);
    KvArray<KvShellVertexHandle> v;
    int loop = 0;
    if (!shell.GetConstEdge(v, loop, ce)) return 0;
    if (loop == 1) {
        if (v.GetN() < 3) return 0;
        // Repeating the first vertex makes the closing piece an ordinary one: a, b, c becomes a,
        // b, c, a, and the fans turn around b and c.
        v.Append(v[0]);
    } else if (v.GetN() < 2) {
        return 0;
    }
    const KvShell& shl = shell.shl;
    int64_t n = 0;
    KvShellPolygonView first;
    // A first piece that no polygon uses gives 1 with no sides, not 0.
    if (!shell.searchTable.FindPolygonListByEdge(n, first, &shl, v[0], v[1]) || n == 0) return 1;
    // One store for all sides keeps a polygon out of a second list and stops a fan from turning
    // back the way it came.
    KvShellPolygonStore visited(&shl);
    sides.Set(n, nullptr);
    for (int64_t i = 0; i < n; ++i) {
        sides[i].Append(first[i]);
        visited.AddPolygon(first[i]);
    }
    for (auto& side : sides)
        for (int64_t k = 1; k + 1 < v.GetN(); ++k) {
            for (bool grew = true; grew;) {
                grew = false;
                const KvShellPolygonHandle last = side[side.GetN() - 1];
                const int64_t m = shl.GetNumVertexOfPolygon(last);
                const KvShellVertexHandle* corners = shl.GetVertexListOfPolygon(last);
                for (int64_t l = 1; l <= m && !grew; ++l) {
                    const KvShellVertexHandle e0 = corners[l - 1], e1 = corners[l % m];
                    if (e0 != v[k] && e1 != v[k]) continue;
                    // Edges to v[k - 1] and v[k + 1] are the const edge's own pieces, and not
                    // crossing them keeps the fan on its side. A fan that reaches the polygon on
                    // the piece v[k], v[k + 1] stops there, and the turn around v[k + 1] goes on
                    // from that polygon.
                    if (e0 == v[k - 1] || e0 == v[k + 1] || e1 == v[k - 1] || e1 == v[k + 1]) continue;
                    const KvShellPolygonHandle next = shell.GetNeighborPolygon(last, l - 1);
                    if (!next || visited.IsIncluded(next)) continue;
                    visited.AddPolygon(next);
                    side.Append(next);
                    grew = true;
                }
            }
        }
    return 1;
}

namespace {

// The first const edge of the list that is not excluded.
KvShellConstEdgeHandle FirstNotExcluded(int64_t n, const KvShellConstEdgeHandle* list, int64_t nExcluded,
                                        const KvShellConstEdgeHandle* excluded) {
    for (int64_t i = 0; i < n; ++i)
        if (std::find(excluded, excluded + nExcluded, list[i]) == excluded + nExcluded) return list[i];
    return nullptr;
}

// The walk's direction across the segment, and where it starts: the
// midpoint of the start point and the point where the plane through the
// start point across the segment leaves the start polygon.
bool StartOfWalk(KvVec3& from, KvVec3& direction, const KvShell& shl, KvShellVertexHandle a, KvShellVertexHandle b,
                 const KvVec3& start, KvShellPolygonHandle polygon) {
    KvVec3 pa, pb;
    shl.GetVertexPosition(pa, a);
    shl.GetVertexPosition(pb, b);
    KvVec3 e = pb - pa;
    if (e.Length() <= KvTolerance) return false;
    e = e / e.Length();
    direction = e.Cross(shl.GetNormalOfPolygon(polygon));
    // A polygon without a usable normal leaves this vector near zero; the direction is then taken
    // from the exit point below.
    if (direction.Length() >= KvTolerance) direction.Normalize();
    const KvPlane plane(start, e);
    const int64_t n = shl.GetNumVertexOfPolygon(polygon);
    const KvShellVertexHandle* v = shl.GetVertexListOfPolygon(polygon);
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle u = v[i], w = v[(i + 1) % n];
        if ((u == a && w == b) || (u == b && w == a)) continue;
        KvVec3 pu, pw, x;
        shl.GetVertexPosition(pu, u);
        shl.GetVertexPosition(pw, w);
        if (!plane.GetPenetration(x, pu, pw)) continue;
        if (direction.Length() < KvTolerance) {
            direction = x - start;
            if (!direction.Normalize()) return false;
        } else if ((x - start).Dot(direction) < 0) {
            // The cross product may point out of the polygon. A segment along (1, 0, 0) with
            // normal (0, 0, 1) gives (0, -1, 0); if x - start is (0, 2, 0), the dot product is -2
            // and the direction becomes (0, 1, 0).
            direction = -direction;
        }
        from = (x + start) * 0.5;
        return direction.Length() > KvTolerance && direction.Normalize();
    }
    return false;
}

}  // namespace

int JdShellCrawlToConstEdge(KvShellConstEdgeHandle& found, KvShellCrawler& crawler, const JdShell& shell,
                            KvShellVertexHandle a, KvShellVertexHandle b, const KvVec3& start,
                            KvShellPolygonHandle startPolygon, double distance, int64_t nExcluded,
                            const KvShellConstEdgeHandle* excluded) {
    found = nullptr;
    const KvShell& shl = shell.shl;
    KvVec3 from, direction;
    if (!StartOfWalk(from, direction, shl, a, b, start, startPolygon)) return 0;
    if (!crawler.Start(shl, from, direction, startPolygon)) return 0;
    const double step = 0.0;
    while (crawler.Crawl(shl, &step, 0)) {
        // The distance is a straight line from start, not from the midpoint where the crawler
        // began. It is tested before the lookup, so a const edge met at exactly this distance is
        // not found.
        if ((crawler.currentPosition - start).Length() >= distance) break;
        int64_t n = 0;
        const KvShellConstEdgeHandle* list = nullptr;
        if (crawler.state == KVCRAWL_ONEDGE)
            shell.FindConstEdgeFromEdgePiece(crawler.currentEdge[0], crawler.currentEdge[1], n, list);
        else if (crawler.state == KVCRAWL_ONVERTEX)
            shell.FindConstEdgeFromVertex(crawler.currentEdge[0], n, list);
        // When all const edges here are excluded, found stays null and the walk goes on.
        if (n > 0 && (found = FirstNotExcluded(n, list, nExcluded, excluded))) break;
        // Tested after the lookup, so that a const edge at the place where the crawler stopped
        // still counts.
        if (crawler.stopped) break;
        // Ends a walk that has come round to its start polygon, as on a closed tube. The count of
        // path points keeps a walk that has only just begun from ending here.
        if (crawler.currentPolygon == startPolygon && crawler.pathPoint.GetN() >= 2) break;
    }
    return found ? 1 : 0;
}

int JdShellCrawlToConstEdge(KvShellConstEdgeHandle& found, KvShellCrawler& crawler, const JdShell& shell,
                            const KvShellVertexHandle edge[2], const KvVec3& start, KvShellPolygonHandle startPolygon,
                            double distance, int64_t nExcluded, const KvShellConstEdgeHandle* excluded) {
    return JdShellCrawlToConstEdge(found, crawler, shell, edge[0], edge[1], start, startPolygon, distance, nExcluded,
                                   excluded);
}
