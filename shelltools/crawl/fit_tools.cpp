/*
 * Geometry helpers that reduce polygon data to the few directions, points, edges or vertices that
 * carry a shape. The arc measure and the 2-D point finder work on plain arrays; the 3-D point
 * finder flattens its polygon into a frame along the normal and hands the search to the 2-D one.
 * The two set functions take adjacency from the shell's search table. The edge filter keeps its
 * marks in local hash tables, while the vertex filter marks the set in the polygons' scratch
 * words, which ShapeAt then reads, so nothing else may use those words on the shell meanwhile.
 */
#include "shelltools/crawl/fit_tools.h"

#include <algorithm>
#include <cmath>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/matrix.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/rotation.h"
#include "shell/search_table.h"

// ---- arc of 2-D directions ----

namespace {

// c is the cosine of the neighbour angle, so a larger dot means a closer direction. The upper
// limit and the cross test leave out repeats and exact opposites, for which the sign of Cross
// could not tell one side from the other.
bool AreNeighbours(const KvVec2& a, const KvVec2& b, double c) {
    const double dot = a.Dot(b);
    return c < dot && dot < 1.0 - KvTolerance && std::fabs(a.Cross(b)) > KvTolerance;
}

}  // namespace

// Looks for the two ends of the fan: a direction with neighbours on one side only is an end, one
// with neighbours on both sides is interior. With a neighbour angle of 40°, directions at 0°, 30°,
// 60° and 90° have their ends at 0° and 90° and give an arc of 90°.
double KvComputeArcAngle2(int64_t n, const KvVec2* dir, const double* neighbourAngle, int normalised) {
    if (n < 1) return 2.0 * M_PI;
    const double c = std::cos(*neighbourAngle);
    KvArray<KvVec2, 64> d;
    d.Set(n, dir);
    if (normalised != 1)
        for (KvVec2& x : d) x.Normalize();
    int64_t first = -1, start = -1;  // counterclockwise and clockwise ends
    for (int64_t i = 0; i < n; ++i) {
        bool ccw = false, cw = false;
        for (int64_t j = 0; j < n; ++j) {
            if (j == i || !AreNeighbours(d[i], d[j], c)) continue;
            (d[i].Cross(d[j]) > 0.0 ? ccw : cw) = true;
        }
        // A direction without neighbours stands apart from the rest, so there is no connected arc.
        // A single direction, or several copies of one, ends here too.
        if (!ccw && !cw) return 0.0;
        // A direction repeated by several polygons (a face of several rows)
        // is one end, not two.
        auto sameEnd = [&](int64_t end) { return end >= 0 && d[end].Dot(d[i]) >= 1.0 - KvTolerance; };
        if (cw && !ccw) {
            // A second, different counterclockwise end means that the directions fall into more
            // than one fan.
            if (first >= 0 && !sameEnd(first)) return 0.0;
            if (first < 0) first = i;
        } else if (ccw && !cw) {
            if (start >= 0 && !sameEnd(start)) return 0.0;
            if (start < 0) start = i;
        }
    }
    // With neighbours on both sides of every direction, the fan closes on itself.
    if (first < 0 && start < 0) return 2.0 * M_PI;
    if (first < 0 || start < 0) {
        KvErrorPrintf("KvComputeArcAngle2()\n");
        KvErrorPrintf("  Unexpected case.\n");
        return 0.0;
    }
    const KvVec2& f = d[first];
    const KvVec2& s = d[start];
    // Rounding can push the dot of two unit vectors just past 1, where acos gives NaN.
    const double alpha = std::acos(std::clamp(f.Dot(s), -1.0, 1.0));
    // acos gives only the angle up to π between the ends; the cross tells whether the arc is that
    // angle or the rest of the circle. Directions every 30° from 0° to 270° have f at 270° and s
    // at 0°: the cross is positive, alpha is 90° and the arc 270°.
    return f.Cross(s) > 0.0 ? 2.0 * M_PI - alpha : alpha;
}

// ---- inside point on a line ----

namespace {

struct Crossing {
    KvVec2 point;
    double t;
};

}  // namespace

// Collects the crossings of the endless line with the outline, sorts them along the direction and
// tests the midpoint of each successive pair. For the square (0,0), (2,0), (2,2), (0,2), origin
// (-1,1) and direction (1,0), the crossings at t = 1 and t = 3 give the point (1,1). The output is
// written only on success.
int KvFindInsidePointOnLine2(KvVec2& point, int64_t n, const KvVec2* polygon, const KvVec2& origin,
                             const KvVec2& direction) {
    if (n < 1) return 0;
    const KvVec2 far = origin + direction;
    KvArray<Crossing, 16> cross;
    // t is scaled by the squared length of the direction, but only its order is used, so the
    // direction need not be a unit vector.
    auto record = [&](const KvVec2& x) { cross.Append(Crossing{x, (x - origin).Dot(direction)}); };
    // A vertex on the line counts once, for both of its edges.
    auto footOnVertex = [&](const KvVec2& v, KvVec2& foot) {
        return KvGetNearestPointOnLine2(foot, origin, far, v) && (foot - v).Length() < KvTolerance;
    };
    bool skip = false;
    KvVec2 foot;
    // The last vertex is the start of edge 0. When it lies on the line it is recorded here and
    // edge 0 is skipped, just as the loop skips the edge that follows a recorded vertex.
    if (footOnVertex(polygon[n - 1], foot)) {
        record(foot);
        skip = true;
    }
    for (int64_t i = 0; i < n; ++i) {
        const KvVec2& a = polygon[i == 0 ? n - 1 : i - 1];
        const KvVec2& b = polygon[i];
        if (skip) {
            skip = false;
            continue;
        }
        KvVec2 x;
        if (footOnVertex(b, foot)) {
            record(foot);
            skip = true;
        } else if (KvGetLineIntersection2(x, a, b, origin, far) && KvCheckInBetween2(x, a, b)) {
            record(x);
        }
    }
    if (cross.GetN() >= 2)
        std::sort(cross.begin(), cross.end(), [](const Crossing& p, const Crossing& q) { return p.t < q.t; });
    for (int64_t i = 0; i + 1 < cross.GetN(); ++i) {
        // Coincident crossings enclose no stretch; the last vertex, for one, can be recorded both
        // before the loop and at its end.
        if ((cross[i + 1].point - cross[i].point).Length() < KvTolerance) continue;
        const KvVec2 m = (cross[i].point + cross[i + 1].point) / 2.0;
        // A concave outline can leave the polygon and enter it again, so a stretch between two
        // crossings may lie outside.
        if (KvCheckInsidePolyg2(m, static_cast<int>(n), polygon) == KVINSIDE) {
            point = m;
            return 1;
        }
    }
    return 0;
}

// Solves in a frame whose z axis is the polygon's normal, using x and y only, and turns the answer
// back. The frame is a rotation without a shift, so the same product serves both points and the
// direction.
int KvFindInsidePointOnLine3(KvVec3& point, int64_t n, const KvVec3* polygon, const KvVec3& origin,
                             const KvVec3& direction) {
    KvVec3 normal;
    if (n < 3 || !KvGetLargestTriangleNormal(normal, static_cast<int>(n), polygon)) return 0;
    KvAttitude3 att;
    att.SetForwardVector(normal);
    att.SetBank(0.0);
    KvMatrix3x3 toWorld, toFrame;
    att.GetMatrix(toWorld);
    toFrame = toWorld;
    if (!toFrame.Invert()) return 0;
    auto flat = [&](const KvVec3& x) {
        const KvVec3 f = toFrame * x;
        return KvVec2(f.x, f.y);
    };
    KvArray<KvVec2, 16> p2;
    for (int64_t i = 0; i < n; ++i) p2.Append(flat(polygon[i]));
    const double h = (toFrame * origin).z;
    KvVec2 found;
    if (!KvFindInsidePointOnLine2(found, n, p2.GetArray(), flat(origin), flat(direction))) return 0;
    att.Mul(point, KvVec3(found.x, found.y, h));
    return 1;
}

// ---- bent edges and shape-carrying vertices of a polygon set ----

namespace {

// The smaller key goes first, so an edge has one key whichever way round its vertices are named.
void EdgeKey(uint32_t key[2], const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    key[0] = std::min(shell.GetSearchKey(a), shell.GetSearchKey(b));
    key[1] = std::max(shell.GetSearchKey(a), shell.GetSearchKey(b));
}

}  // namespace

// Replaces whatever the array held, except without a search table, when it is left as it was.
int KvGetIncludedEdgeWithFlatEdgeFilter(KvArray<KvShellVertexHandle, 64>& edgeVertex, const KvShell& shell,
                                        int64_t n, const KvShellPolygonHandle* polygon) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvGetIncludedEdgeWithFlatEdgeFilter\n");
        KvErrorPrintf("  Search table is not attached.\n");
        return 0;
    }
    edgeVertex.Set(0, nullptr);
    KvHashTable<int> inSet(n / 4 + 1);
    for (int64_t i = 0; i < n; ++i) inSet.UpdateElement(shell.GetSearchKey(polygon[i]), 1);
    KvFixedLengthToMultiHashTable<int, 2, 1> seen(n + 1);
    for (int64_t i = 0; i < n; ++i) {
        const KvShellPolygonHandle p = polygon[i];
        const int64_t m = shell.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
        const KvVec3 np = shell.GetNormalOfPolygon(p);
        for (int64_t j = 0; j < m; ++j) {
            const KvShellPolygonHandle q = table->GetNeighborPolygon(&shell, p, j);
            if (!q || inSet.FindElement(shell.GetSearchKey(q)) != 1) continue;
            // Parallel planes give a dot of 1 or -1, and the inner fabs makes neighbours with
            // opposite normals count as flat too. A right-angled fold gives 0 and is kept.
            if (std::fabs(std::fabs(np.Dot(shell.GetNormalOfPolygon(q))) - 1.0) <= KvTolerance) continue;
            uint32_t key[2];
            EdgeKey(key, shell, v[j], v[(j + 1) % m]);
            // The same edge turns up again when the loop reaches the polygon on its other side.
            if (seen.FindElement(2, key)) continue;
            seen.AddElement(2, key, 1);
            edgeVertex.Append(v[j]);
            edgeVertex.Append(v[(j + 1) % m]);
        }
    }
    return 1;
}

namespace {

// Whether v, a vertex of the marked set (polygon scratch 1), lies where the
// surface bends, and whether the set's boundary passes it straight or turns.
struct VertexShape {
    // Marked polygons round the vertex; a bend can only show from the second one on.
    int inSet = 0;
    bool bend = false;
    bool boundary = false;
    bool corner = false;
};

// The scratch words of the polygons round v must be set before the call. One pass compares the
// normals of the marked polygons with the first of them, the next follows the edges from v that
// part a marked polygon from an unmarked one.
VertexShape ShapeAt(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle v) {
    VertexShape s;
    int64_t count = 0;
    KvShellPolygonView list;
    table.FindPolygonListByVertex(count, list, &shell, v);
    KvVec3 reference;
    for (int64_t i = 0; i < count; ++i) {
        if (list[i]->payload.Scratch() != 1) continue;
        const KvVec3 n = shell.GetNormalOfPolygon(list[i]);
        if (s.inSet++ == 0)
            reference = n;
        else if ((n - reference).Length() >= KvTolerance)
            s.bend = true;
    }
    KvArray<KvShellVertexHandle, 16> joined;
    table.GetConnectedVertexList(joined, &shell, v);
    KvVec3 first;
    KvVec3 pv;
    shell.GetVertexPosition(pv, v);
    for (KvShellVertexHandle w : joined) {
        const KvShellPolygonView users = table.FindPolygonListByEdge(&shell, v, w);
        if (!users || users->GetN() != 2) continue;
        const int marked = ((*users)[0]->payload.Scratch() == 1) + ((*users)[1]->payload.Scratch() == 1);
        // A count of 2 is an edge inside the set and 0 one outside it; only 1 lies on the outline.
        if (marked != 1) continue;
        KvVec3 pw;
        shell.GetVertexPosition(pw, w);
        KvVec3 e = pw - pv;
        e.Normalize();
        if (!s.boundary) {
            s.boundary = true;
            first = e;
        } else if (std::fabs(std::fabs(e.Dot(first)) - 1.0) > KvTolerance) {
            // Unit edges running opposite ways have a dot of -1 and pass as straight, while a
            // right angle gives 0 and lands here. One turn settles the matter.
            s.corner = true;
            break;
        }
    }
    return s;
}

}  // namespace

int KvFitPolygonToCylinder(KvArray<KvShellVertexHandle, 64>& vertex, KvShell& shell, int64_t n,
                           const KvShellPolygonHandle* polygon, int verbose) {
    vertex.Set(0, nullptr);
    // Clearing needs its own pass: polygons share vertices, so clearing while gathering would wipe
    // marks already set and append a vertex twice.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < shell.GetNumVertexOfPolygon(polygon[i]); ++j)
            shell.GetVertexListOfPolygon(polygon[i])[j]->payload.Scratch() = 0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < shell.GetNumVertexOfPolygon(polygon[i]); ++j) {
            const KvShellVertexHandle v = shell.GetVertexListOfPolygon(polygon[i])[j];
            if (v->payload.Scratch() != 0) continue;
            vertex.Append(v);
            v->payload.Scratch() = 1;
        }
    const int64_t m = vertex.GetN();
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvFitPolygonToCylinder() WARNING\n");
        KvErrorPrintf("  Search table is not attached.\n");
        KvErrorPrintf("  Flat-vertex filtering has not been performed.\n");
    } else {
        for (KvShellVertexHandle v : vertex) {
            int64_t count = 0;
            KvShellPolygonView list;
            table->FindPolygonListByVertex(count, list, &shell, v);
            // ShapeAt also looks at polygons outside the set, so old values there must go. This
            // clears the set's own polygons as well, which is why they are marked only after this
            // loop.
            for (int64_t i = 0; i < count; ++i) list[i]->payload.Scratch() = 0;
        }
        for (int64_t i = 0; i < n; ++i) polygon[i]->payload.Scratch() = 1;
        // Counting down leaves the lower, untested indices in place when a deletion shrinks the
        // array.
        for (int64_t i = vertex.GetN() - 1; i >= 0; --i) {
            const VertexShape s = ShapeAt(shell, *table, vertex[i]);
            // The shared vertex of four coplanar polygons of the set is dropped this way, as it
            // adds nothing to the shape.
            const bool interiorFlat = s.inSet > 1 && !s.boundary && !s.bend;
            const bool straightBoundary = s.boundary && !s.corner;
            if (interiorFlat || straightBoundary) vertex.DeleteBySwapping(i);
        }
    }
    if (verbose == 1)
        KvPrintf("Polygon Group includes %d vertices, and %d have been filtered.\n", static_cast<int>(m),
                 static_cast<int>(m - vertex.GetN()));
    return 1;
}
