// Whether a candidate tet may be cut off the unmeshed region, and the
// geometric tests of new edges and triangles against the front.

#include <cmath>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/plane.h"
#include "foundation/polygon_collision.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "tetmesh/advancing_front.h"

namespace {

// Returns false so that a failing check can print its reason and leave in a single return
// statement; false becomes 0 in the KVBOOL callers. Text appears when verbose is exactly 1, so 0
// and also 2 stay silent.
bool Reject(int verbose, const char* line1, const char* line2) {
    if (verbose == 1) {
        KvPrintf("%s", line1);
        KvPrintf("%s", line2);
    }
    return false;
}

// Compares handles, not positions, so two distinct vertices at the same place do not match. The
// tests below use it to leave out polygons that touch an edge merely because they share its end.
bool HasVertex(const KvShellPolygon& p, KvShellVertexHandle v) {
    for (const KvShellVertexHandle w : p.vertexList)
        if (w == v) return true;
    return false;
}

// Resizes out to the polygon's vertex count and then overwrites every element, so one array can be
// reused from polygon to polygon without leftovers. False means the resize failed and out must not
// be used.
bool Corners(KvArray<KvVec3, 16>& out, const KvShellPolygon& p) {
    if (!out.Set(p.vertexList.GetN(), nullptr)) return false;
    for (int64_t i = 0; i < p.vertexList.GetN(); ++i) out[i] = p.vertexList[i]->payload.position;
    return true;
}

}  // namespace

// A forbidden edge is a pair of search keys, and the tet is forbidden when both keys of one pair
// occur among its four vertices. Any two corners of a tet are joined by an edge, so finding both
// ends is enough. With keys 10, 20, 30 and 40 at the corners, the pair (20, 40) forbids the tet
// while (20, 50) gives found = 1 and does not.
bool KvShellAdvancingFront::IsForbidden(const KvShellVertexHandle v[4]) const {
    for (const KvForbiddenEdge& e : forbiddenEdge) {
        int found = 0;
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 4; ++i)
                if (v[i]->payload.searchKey == e.key[k]) {
                    ++found;
                    // Stops after the first match so that one key adds at most 1 to found, even if
                    // two corners carry the same search key.
                    break;
                }
        if (found == 2) return true;
    }
    return false;
}

// Returns 1 when the tet passes every test, 0 otherwise. Tests on the tet itself run first, then
// the search for enclosed vertices, and last the polygon loops, which cost the most. Rejections
// are reported through verbose, but a failed search prints its message whatever verbose is.
KVBOOL KvShellAdvancingFront::CheckTetRemovable(const RemoveTetInfo& info, int verbose) {
    const char* heading = "KvShellAdvancingFront::CheckTetRemovable()\n";
    if (IsForbidden(info.vertex)) return Reject(verbose, "Tet is not removable\n", "because the tet will have invalid edge.\n");
    KvVec3 p[4];
    for (int i = 0; i < 4; ++i) GetVertexPosition(p[i], info.vertex[i]);
    // A tet built on front vertices can lie on the outer side of the front, for example across a
    // concave part, where there is nothing to cut off. The centroid stands in for the whole tet
    // here; the edge and triangle tests below deal with tets that cross the front.
    if (lattice->CheckInsideSolid((p[0] + p[1] + p[2] + p[3]) / 4.0) != KVINSIDE)
        return Reject(verbose, "Tet is not removable\n", "because the center of the tet is not inside the front.\n");
    // Builds the axis-aligned box of the four corners. After padding, the same box serves both the
    // vertex search and the polygon search, so a change to it affects all the tests that follow.
    KvVec3 lo = p[0], hi = p[0];
    for (int i = 1; i < 4; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::fmin(lo[a], p[i][a]);
            hi[a] = std::fmax(hi[a], p[i][a]);
        }
    const KvVec3 grow(edgeOverlapThreshold, edgeOverlapThreshold, edgeOverlapThreshold);
    lo -= grow;
    hi += grow;
    KvShellVertexBoxList near;
    if (!vertexTree.MakeVertexList(near, lo, hi)) {
        KvPrintf("%s", heading);
        KvPrintf("  KdTree cannot find vertices that may interfare.\n");
        return 0;
    }
    if (CheckTetIncludeAnotherVertex(info, near.GetN(), near.GetArray()))
        return Reject(verbose, "Tet is not removable\n", "because one or more vertices is enclosed by the tet.\n");
    KvShellPolygonHandleList polygons;
    if (!lattice->MakePossibllyCollidingPolygonList(polygons, lo, hi)) {
        KvPrintf("%s", heading);
        KvPrintf("  Cannot find possibly colliding polygons.\n");
        return 0;
    }
    KvArray<KvVec3, 16> corner;
    for (const KvShellPolygonHandle plHd : polygons) {
        const KvShellPolygon* poly = GetPolygon(plHd);
        if (!poly || !Corners(corner, *poly) || corner.GetN() < 3) continue;
        KvPlane plane;
        // The plane comes from the first three corners, while the inside test further down uses
        // the full corner list, so polygons with more than three vertices are covered too.
        if (!plane.MakePlaneFromTriangle(corner[0], corner[1], corner[2])) continue;
        // Each new edge gets two tests against this polygon: whether it passes through the
        // interior, and whether it runs across or very near one of the sides. The second is needed
        // because a near miss just outside a side does not penetrate the polygon.
        for (int e = 0; e < info.nNewEdge; ++e) {
            const KvShellVertexHandle a = info.newEdge[e][0], b = info.newEdge[e][1];
            const KvVec3 &pa = a->payload.position, &pb = b->payload.position;
            KvVec3 x;
            // A polygon that owns either end of the edge meets the edge at that vertex, which is
            // legitimate contact and would otherwise count as penetration. For the rest, x
            // receives the point where the edge crosses the plane, and a crossing exactly on the
            // boundary counts as a hit because the comparison is with KVOUTSIDE.
            if (!HasVertex(*poly, a) && !HasVertex(*poly, b) && plane.GetPenetration(x, pa, pb) &&
                KvCheckInsidePolygon3(x, static_cast<int>(corner.GetN()), corner.GetArray()) != KVOUTSIDE)
                return Reject(verbose, "Tet is not removable.\n", "because an edge is intersecting with another polygon.\n");
            const int64_t m = corner.GetN();
            for (int64_t k = 0; k < m; ++k) {
                // The modulo closes the loop: with m = 3 the sides are (0,1), (1,2) and (2,0).
                const KvShellVertexHandle q0 = poly->vertexList[k], q1 = poly->vertexList[(k + 1) % m];
                // Sides that share an end with the new edge meet it there by construction, so they
                // are passed over. This is decided per side, so the other sides of the same
                // polygon are still tested.
                if (q0 == a || q0 == b || q1 == a || q1 == b) continue;
                if (CheckEdgeOverlap(pa, pb, corner[k], corner[(k + 1) % m]))
                    return Reject(verbose, "Tet is not removable.\n", "because an edge is overlaping with another polygon.\n");
            }
        }
    }
    for (int t = 0; t < info.nNewTriangle; ++t) {
        const KvVec3 tri[3] = {info.newTriangle[t][0]->payload.position, info.newTriangle[t][1]->payload.position,
                               info.newTriangle[t][2]->payload.position};
        KvCollisionOfPolygon collision;
        collision.SetPolygon1(3, tri);
        for (const KvShellPolygonHandle plHd : polygons) {
            bool deleted = false;
            // Polygons listed as deleted disappear when the tet is cut off, so contact between
            // them and a new triangle is no obstacle. Leaving them in would reject tets because of
            // faces they are about to replace.
            for (int d = 0; d < info.nDeletedPolygon; ++d) deleted = deleted || info.deletedPolygon[d] == plHd;
            const KvShellPolygon* poly = GetPolygon(plHd);
            if (deleted || !poly || !Corners(corner, *poly)) continue;
            collision.SetPolygon2(static_cast<int>(corner.GetN()), corner.GetArray());
            // CheckCollision returns 0 when the two polygons do collide, so the comparison must
            // not be turned round. Polygon 1 stays set for the whole inner loop and polygon 2 is
            // replaced on each pass.
            if (collision.CheckCollision() == 0)
                return Reject(verbose, "Tet is not removable.\n", "because new triangle is intersecting with an existing one.\n");
        }
    }
    return 1;
}

// Returns 1 as soon as one of the n candidate vertices, other than the tet's own corners, is not
// outside the tet. The candidates come from the caller's box search, so the answer covers no more
// than that list.
KVBOOL KvShellAdvancingFront::CheckTetIncludeAnotherVertex(const RemoveTetInfo& info, int64_t n,
                                                           const KvShellVertexHandle* vertices) {
    for (int i = 0; i < 4; ++i) {
        KvVec3 p;
        if (!GetVertexPosition(p, info.vertex[i])) {
            KvPrintf("KvShellAdvancingFront::CheckTetIncludeAnotherVertex()\n");
            KvPrintf("  Invalid Vertex Handle is passed to this function.\n");
            return 0;
        }
    }
    // Places the shared templateTet on these four vertices. It must happen before the
    // IsInsideSolid calls below, which would otherwise test against the tet of an earlier call;
    // the position is member state and is left changed on return.
    if (!MoveTemplateTet(info.vertex)) {
        KvPrintf("KvShellAdvancingFront::CheckTetIncludeAnotherVertex()\n");
        KvPrintf("  Internal error (1)\n");
        return 0;
    }
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle v = vertices[i];
        // The tet's own corners lie on its surface and would count as included under the test
        // below, so they have to be skipped first.
        if (v == info.vertex[0] || v == info.vertex[1] || v == info.vertex[2] || v == info.vertex[3]) continue;
        // Anything but KVOUTSIDE counts, so a vertex lying on a face or an edge of the tet blocks
        // it as well as one strictly inside.
        if (templateTet.IsInsideSolid(v->payload.position, nullptr, nullptr, 0) != KVOUTSIDE) return 1;
    }
    return 0;
}

// Finds whether two edges cross or nearly cross away from their ends. It takes the nearest points
// of the two infinite lines, requires both to fall within their segments, and then compares the
// gap with a limit that grows with edge length.
KVBOOL KvShellAdvancingFront::CheckEdgeOverlap(const KvVec3& a0, const KvVec3& a1, const KvVec3& b0,
                                               const KvVec3& b1) const {
    const double t2 = KvTolerance * KvTolerance;
    auto close = [t2](const KvVec3& p, const KvVec3& q) { return (p - q).SquareLength() < t2; };
    // The same edge, in either direction, is a shared edge rather than an overlap. Callers rely on
    // this when they test a triangle's edge against neighbours that already contain it.
    if ((close(a0, b0) && close(a1, b1)) || (close(a0, b1) && close(a1, b0))) return 0;
    KvVec3 pa, pb;
    if (!KvGetNearestPointOfTwoLines(pa, pb, a0, a1, b0, b1)) return 0;
    // Nearest points at an end mean that the edges meet or approach at a tip, as two edges of a
    // common vertex do, and this is allowed.
    if (close(pa, a0) || close(pa, a1) || close(pb, b0) || close(pb, b1)) return 0;
    if (!KvCheckInBetween3(pa, a0, a1) || !KvCheckInBetween3(pb, b0, b1)) return 0;
    const double h = edgeOverlapThreshold;
    const double longer = std::fmax((a1 - a0).SquareLength(), (b1 - b0).SquareLength());
    // The threshold is a fraction of the longer edge, and everything is kept squared to avoid
    // square roots. With h = 0.1 and a longer edge of length 2, longer is 4 and the limit is 0.01
    // * 4 = 0.04, so gaps below 0.2 count as overlap.
    return (pa - pb).SquareLength() < h * h * longer ? 1 : 0;
}

// Delaunay-style test: returns 1 when no other vertex lies strictly inside the sphere through the
// four corners. A tet with no circumsphere, such as a flat one, gives 0.
KVBOOL KvShellAdvancingFront::CheckTetCircumSphereEmpty(const KvShellVertexHandle v[4]) {
    const KvVec3 p[4] = {v[0]->payload.position, v[1]->payload.position, v[2]->payload.position,
                         v[3]->payload.position};
    KvVec3 c;
    double r = 0.0;
    if (!KvGetCircumSphere(c, r, p)) return 0;
    // This cube encloses the sphere, so its corners hold vertices that are outside the sphere; the
    // distance test in the loop sorts them out.
    const KvVec3 box[2] = {c - KvVec3(r, r, r), c + KvVec3(r, r, r)};
    KvShellVertexHandleList near;
    lattice->MakePossibllyIncludedVertexList(near, 2, box);
    for (const KvShellVertexHandle w : near) {
        if (w == v[0] || w == v[1] || w == v[2] || w == v[3]) continue;
        // The tolerance lets vertices on the sphere pass. Without it, rounding would decide cases
        // such as the eight corners of a cube, which all share one circumsphere.
        if ((w->payload.position - c).Length() < r - KvTolerance) return 0;
    }
    return 1;
}

// Ratio of circumradius to inradius, where lower is better: a regular tet gives 3, the smallest
// possible value, and flatter tets grow without limit. Degenerate tets get 1e32 so that they rank
// behind usable ones without a separate error path.
double KvShellAdvancingFront::GetTetShapeMeasure(const KvShellVertexHandle v[4]) {
    const KvVec3 p[4] = {v[0]->payload.position, v[1]->payload.position, v[2]->payload.position,
                         v[3]->payload.position};
    KvVec3 c, ci;
    double r = 0.0, ri = 0.0;
    if (!KvGetCircumSphere(c, r, p) || !KvGetInscribedSphere(ci, ri, p) || !(ri > 0.0)) return 1e32;
    return r / ri;
}

// Returns 1 when the segment from a to b passes through a polygon that contains neither of them.
// Touching the polygon's boundary counts as passing through.
KVBOOL KvShellAdvancingFront::CheckEdgePenetration(KvShellVertexHandle a, KvShellVertexHandle b) const {
    const KvVec3 seg[2] = {a->payload.position, b->payload.position};
    KvShellPolygonHandleList polygons;
    lattice->MakePossibllyCollidingPolygonList(polygons, 2, seg);
    KvArray<KvVec3, 16> corner;
    for (const KvShellPolygonHandle plHd : polygons) {
        const KvShellPolygon* poly = GetPolygon(plHd);
        if (!poly || HasVertex(*poly, a) || HasVertex(*poly, b) || !Corners(corner, *poly)) continue;
        KvPlane plane;
        KvVec3 x;
        // Uses a plane fitted to all corners, so a slightly warped polygon is represented by its
        // whole outline rather than by three chosen corners.
        if (!plane.MakeBestFitPlane(corner.GetN(), corner.GetArray()) || !plane.GetPenetration(x, seg[0], seg[1]))
            continue;
        if (KvCheckInsidePolygon3(x, static_cast<int>(corner.GetN()), corner.GetArray()) != KVOUTSIDE) return 1;
    }
    return 0;
}

// Returns 1 when the triangle collides with a nearby polygon, apart from those already attached to
// one of its three edges. A polygon that shares just a single vertex is still tested.
KVBOOL KvShellAdvancingFront::CheckTriangleIntersection(KvShellVertexHandle a, KvShellVertexHandle b,
                                                        KvShellVertexHandle c) const {
    KvVec3 tri[3];
    if (!GetVertexPosition(tri[0], a) || !GetVertexPosition(tri[1], b) || !GetVertexPosition(tri[2], c)) {
        KvPrintf("KvShellAdvancingFront::CheckTriangleIntersection()\n");
        KvPrintf("  Invalid Vertex Handle is passed to this function.\n");
        return 0;
    }
    const KvShellVertexHandle v[3] = {a, b, c};
    // Gathers the neighbours across all three edges before testing. A polygon may be entered twice
    // if it holds two of the edges, which does no harm because the list is used for membership
    // alone.
    KvArray<KvShellPolygonHandle, 16> onEdge;
    for (int i = 0; i < 3; ++i) {
        int64_t n = 0;
        KvShellPolygonView list;
        if (searchTable.FindPolygonListByEdge(n, list, this, v[i], v[(i + 1) % 3]))
            for (int64_t k = 0; k < n; ++k) onEdge.Append(list[k]);
    }
    KvShellPolygonHandleList polygons;
    lattice->MakePossibllyCollidingPolygonList(polygons, 3, tri);
    KvCollisionOfPolygon collision;
    collision.SetPolygon1(3, tri);
    KvArray<KvVec3, 16> corner;
    for (const KvShellPolygonHandle plHd : polygons) {
        bool skip = false;
        for (const KvShellPolygonHandle e : onEdge) skip = skip || e == plHd;
        const KvShellPolygon* poly = GetPolygon(plHd);
        if (skip || !poly || !Corners(corner, *poly)) continue;
        collision.SetPolygon2(static_cast<int>(corner.GetN()), corner.GetArray());
        if (collision.CheckCollision() == 0) return 1;
    }
    return 0;
}

// First half of the neighbour test: tells whether the triangle's plane is parallel to that of the
// new one. As the caller passes polygons that share an edge with the new triangle, parallel also
// means coplanar. The normal must have unit length.
KVBOOL KvShellAdvancingFront::CheckNewTriangleOverlap1(const KvVec3& normal, KvShellPolygonHandle polygon) const {
    const KvShellPolygon* poly = GetPolygon(polygon);
    if (!poly || poly->vertexList.GetN() != 3) {
        KvPrintf("KvShellAdvancingFront::CheckNewTriangleOverlap1()\n");
        KvPrintf("  Non-triangle polygon exists!\n");
        return 0;
    }
    KvArray<KvVec3, 16> corner;
    Corners(corner, *poly);
    KvVec3 m;
    if (!KvGetLargestTriangleNormal(m, 3, corner.GetArray())) return 0;
    // The inner fabs ignores winding: a dot product of 1 or -1 gives 0 and passes, while planes at
    // 60 degrees give |0.5 - 1| = 0.5 and fail.
    return std::fabs(std::fabs(normal.Dot(m)) - 1.0) <= KvTolerance ? 1 : 0;
}

// Second half of the neighbour test: for two triangles on the edge e0-e1, tells whether their
// third vertices lie on the same side of it. The answer means overlap only for coplanar triangles,
// so CheckNewTriangleOverlap1 is asked first.
KVBOOL KvShellAdvancingFront::CheckNewTriangleOverlap(const KvShellVertexHandle triangle[3], KvShellVertexHandle e0,
                                                      KvShellVertexHandle e1, KvShellPolygonHandle polygon) const {
    const char* heading = "KvShellAdvancingFront::CheckNewTriangleOverlap()\n";
    // Finds the vertex that is neither e0 nor e1, and succeeds only if each end occurs once and
    // one vertex remains. The counts are handed back so that the error messages can show what was
    // wrong.
    auto other = [&](int& n0, int& n1, int& nOther, KvShellVertexHandle& q, int n, const KvShellVertexHandle* v) {
        n0 = n1 = nOther = 0;
        for (int i = 0; i < n; ++i) {
            if (v[i] == e0)
                ++n0;
            else if (v[i] == e1)
                ++n1;
            else {
                ++nOther;
                q = v[i];
            }
        }
        return n0 == 1 && n1 == 1 && nOther == 1;
    };
    int n0, n1, nOther;
    KvShellVertexHandle q = nullptr, s = nullptr;
    if (!other(n0, n1, nOther, q, 3, triangle)) {
        KvPrintf("%s", heading);
        KvPrintf("  Internal Error(1) %d %d %d\n", n0, n1, nOther);
        return 0;
    }
    const KvShellPolygon* poly = GetPolygon(polygon);
    if (!poly || poly->vertexList.GetN() != 3) {
        KvPrintf("%s", heading);
        KvPrintf("  Non-Triangle polygon exists!\n");
        return 0;
    }
    if (!other(n0, n1, nOther, s, 3, poly->vertexList.GetArray())) {
        KvPrintf("%s", heading);
        KvPrintf("  Internal Error(3) %d %d %d\n", n0, n1, nOther);
        return 0;
    }
    const KvVec3 p0 = e0->payload.position, d = e1->payload.position - p0;
    // Both cross products are normal to the plane, and they agree in sign when s and q are on the
    // same side. With p0 at the origin, d = (1,0,0) and s = (0,1,0), q = (0,2,0) gives 2 and
    // overlap, while q = (0,-1,0) gives -1 and none.
    return d.Cross(s->payload.position - p0).Dot(d.Cross(q->payload.position - p0)) > -KvTolerance ? 1 : 0;
}

// Returns 1 when the triangle would lie on top of the front. Neighbours across its edges are
// checked for folding back onto it, then its edges are checked for crossing polygon sides nearby.
KVBOOL KvShellAdvancingFront::CheckNewTriangleOverlapWithFront(KvShellVertexHandle a, KvShellVertexHandle b,
                                                               KvShellVertexHandle c) const {
    const KvShellVertexHandle v[3] = {a, b, c};
    const KvVec3 p[3] = {a->payload.position, b->payload.position, c->payload.position};
    KvVec3 normal;
    // A triangle with no usable normal is reported as overlapping, so a degenerate candidate is
    // turned down.
    if (!KvGetLargestTriangleNormal(normal, 3, p)) return 1;
    for (int i = 0; i < 3; ++i) {
        int64_t n = 0;
        KvShellPolygonView list;
        if (!searchTable.FindPolygonListByEdge(n, list, this, v[i], v[(i + 1) % 3])) continue;
        for (int64_t k = 0; k < n; ++k)
            if (CheckNewTriangleOverlap1(normal, list[k]) && CheckNewTriangleOverlap(v, v[i], v[(i + 1) % 3], list[k]))
                return 1;
    }
    KvArray<KvVec3, 16> corner;
    for (int i = 0; i < 3; ++i) {
        const KvVec3 seg[2] = {p[i], p[(i + 1) % 3]};
        KvShellPolygonHandleList polygons;
        // Neighbours are not filtered out here, because CheckEdgeOverlap itself dismisses
        // identical edges and edges that meet at an end.
        lattice->MakePossibllyCollidingPolygonList(polygons, 2, seg);
        for (const KvShellPolygonHandle plHd : polygons) {
            const KvShellPolygon* poly = GetPolygon(plHd);
            if (!poly || !Corners(corner, *poly)) continue;
            const int64_t m = corner.GetN();
            for (int64_t k = 0; k < m; ++k)
                if (CheckEdgeOverlap(seg[0], seg[1], corner[k], corner[(k + 1) % m])) return 1;
        }
    }
    return 0;
}
