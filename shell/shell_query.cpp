// Read-only side of the shell: single items and geometric measures.
#include <algorithm>
#include <cmath>

#include "foundation/bounding_box.h"
#include "foundation/inside.h"
#include "foundation/polygon_relation.h"
#include "foundation/intersection.h"
#include "foundation/polygon_measure.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell/shell_lattice.h"

namespace {

// Sizes the corner array in CrossPolygon; polygons with more corners are not hit by finite rays.
constexpr int kMaxRayPolygonCorners = 256;

}  // namespace

// ---------------------------------------------------------------------------
// single items

KVRESULT KvShell::GetVertexPosition(KvVec3& out, KvShellVertexHandle vertex) const {
    const KvShellVertex* v = GetVertex(vertex);
    if (!v) return KVERR;
    out = v->position;
    return KVOK;
}

int64_t KvShell::GetNumVertexOfPolygon(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    return p ? p->vertexList.GetN() : 0;
}

// Hands out the polygon's own array without copying, so the pointer must not be kept across a
// change to that vertex list. A polygon without vertices gives KVERR, like an unknown one.
KVRESULT KvShell::GetVertexListOfPolygon(int64_t& count, const KvShellVertexHandle*& list,
                                         KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p) {
        count = 0;
        list = nullptr;
        return KVERR;
    }
    count = p->vertexList.GetN();
    list = p->vertexList.GetArray();
    return count > 0 && list ? KVOK : KVERR;
}

const KvShellVertexHandle* KvShell::GetVertexListOfPolygon(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    return p ? p->vertexList.GetArray() : nullptr;
}

// Writes at most n handles and returns KVERR if the polygon has more. With n = 3 and five corners,
// three are written and the result is KVERR; with n = 8, five are written, the rest stay untouched
// and the result is KVOK.
KVRESULT KvShell::GetVertexListOfPolygon(KvShellVertexHandle* out, int64_t n, KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    const int64_t count = p->vertexList.GetN();
    const int64_t m = std::min(n, count);
    for (int64_t i = 0; i < m; ++i) out[i] = p->vertexList[i];
    return n >= count ? KVOK : KVERR;
}

KVRESULT KvShell::GetVertexListOfPolygon(KvVec3* out, int64_t n, KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    const int64_t count = p->vertexList.GetN();
    const int64_t m = std::min(n, count);
    // Stops at the first vertex that cannot be resolved, leaving the positions before it already
    // written.
    for (int64_t i = 0; i < m; ++i)
        if (!GetVertexPosition(out[i], p->vertexList[i])) return KVERR;
    return n >= count ? KVOK : KVERR;
}

int32_t KvShell::GetVertexReferenceCount(KvShellVertexHandle vertex) const {
    const KvShellVertex* v = GetVertex(vertex);
    // -1 tells an unknown vertex from one that has a count of 0.
    return v ? v->referenceCount : -1;
}

KVRESULT KvShell::GetNormalOfPolygon(KvVec3& out, KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    out = p->normal;
    return KVOK;
}

// A default vector stands for an unknown polygon here; the overload with a result code is the one
// that can tell this from a stored zero normal.
KvVec3 KvShell::GetNormalOfPolygon(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    return p ? p->normal : KvVec3();
}

KVRESULT KvShell::GetColorOfPolygon(KvColor& out, KvShellPolygonHandle polygon) const {
    // Checked first, so that an unknown polygon leaves out unchanged and is reported.
    if (!GetPolygon(polygon)) return KVERR;
    out = GetColorOfPolygon(polygon);
    return KVOK;
}

KVRESULT KvShell::GetEdgeOfPolygon(KvShellVertexHandle& a, KvShellVertexHandle& b, KvShellPolygonHandle polygon,
                                   int64_t i) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    const int64_t n = p->vertexList.GetN();
    if (n == 0) return KVERR;
    // Any index wraps around the polygon, negative ones too, since % keeps the sign in C++. With
    // four corners, i = -1 gives (-1 + 4) % 4 = 3, the closing edge from corner 3 to corner 0, and
    // i = 5 gives edge 1.
    const int64_t k = ((i % n) + n) % n;
    a = p->vertexList[k];
    b = p->vertexList[(k + 1) % n];
    return KVOK;
}

// ---------------------------------------------------------------------------
// measures

double KvShell::GetEdgeLength(KvShellVertexHandle a, KvShellVertexHandle b) const {
    KvVec3 pa, pb;
    // An unresolved vertex gives 0.0, the same as two vertices in one place, so the sums below
    // simply lose that segment.
    if (!GetVertexPosition(pa, a) || !GetVertexPosition(pb, b)) return 0.0;
    return (pb - pa).Length();
}

double KvShell::GetEdgeLengthOfPolygon(KvShellPolygonHandle polygon, int64_t i) const {
    KvShellVertexHandle a, b;
    if (!GetEdgeOfPolygon(a, b, polygon, i)) return 0.0;
    return GetEdgeLength(a, b);
}

double KvShell::GetPolylineLength(int64_t n, const KvShellVertexHandle* vertices) const {
    if (n < 2) return 0.0;
    double sum = 0.0;
    for (int64_t i = 0; i + 1 < n; ++i) sum += GetEdgeLength(vertices[i], vertices[i + 1]);
    return sum;
}

double KvShell::GetLoopLength(int64_t n, const KvShellVertexHandle* vertices) const {
    if (n < 2) return 0.0;
    // The closing segment is added to the open length. Two vertices therefore count their distance
    // twice, there and back.
    return GetPolylineLength(n, vertices) + GetEdgeLength(vertices[n - 1], vertices[0]);
}

void KvShell::GetCenterOfEdge(KvVec3& out, KvShellVertexHandle a, KvShellVertexHandle b) const {
    KvVec3 pa, pb;
    if (!GetVertexPosition(pa, a) || !GetVertexPosition(pb, b)) {
        out = KvVec3();
        return;
    }
    out = (pa + pb) / 2.0;
}

void KvShell::GetCenterOfVertexGroup(KvVec3& out, int64_t n, const KvShellVertexHandle* vertices) const {
    out = KvVec3();
    if (n <= 0) return;
    KvVec3 sum;
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 p;
        if (GetVertexPosition(p, vertices[i])) sum += p;
    }
    // This is the mean of the vertices, not the centre of the area: a vertex listed twice weighs
    // double, and extra vertices along one side pull the result towards it.
    out = sum / static_cast<double>(n);
}

void KvShell::GetCenterOfPolygon(KvVec3& out, KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p || p->vertexList.GetN() == 0) {
        out = KvVec3();
        return;
    }
    GetCenterOfVertexGroup(out, p->vertexList.GetN(), p->vertexList.GetArray());
}

double KvShell::GetAreaOfPolygon(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p || p->vertexList.GetN() < 3) return 0.0;
    const int64_t n = p->vertexList.GetN();
    KvVec3 p0;
    GetVertexPosition(p0, p->vertexList[0]);
    KvVec3 s;
    // Fans triangles out from corner 0 and adds their cross products as vectors before taking the
    // length, so at a concave corner the reversed triangle subtracts. A unit square gives two
    // products of length 1 in the same direction, sum 2, area 1.
    for (int64_t i = 1; i + 1 < n; ++i) {
        KvVec3 a, b;
        GetVertexPosition(a, p->vertexList[i]);
        GetVertexPosition(b, p->vertexList[i + 1]);
        s += (a - p0).Cross(b - p0);
    }
    return s.Length() / 2.0;
}

void KvShell::GetBoundingBox(KvVec3& min, KvVec3& max) {
    // The box is cached, which is why this query is not const. Code that moves, adds or removes
    // vertices has to clear bboxValid, or the old box is returned.
    if (bboxValid) {
        min = bboxMin;
        max = bboxMax;
        return;
    }
    // An empty shell yields a zero box that is not cached, so the first vertex needs no special
    // care.
    if (vertexList.GetN() == 0) {
        min = max = KvVec3();
        return;
    }
    KvBoundingBoxMaker3 maker;
    for (auto* it = vertexList.first; it; it = it->next) maker.Add(it->payload.position);
    bboxMin = maker.min;
    bboxMax = maker.max;
    bboxValid = 1;
    min = bboxMin;
    max = bboxMax;
}

double KvShell::ComputeAngleCos(KvShellVertexHandle v0, KvShellVertexHandle v1, KvShellVertexHandle v2) const {
    KvVec3 p0, p1, p2;
    GetVertexPosition(p0, v0);
    GetVertexPosition(p1, v1);
    GetVertexPosition(p2, v2);
    // The cosine is that of the turn at v1, not of the inner angle: going straight on gives 1, a
    // right angle 0 and doubling back -1. A side without length counts as straight on.
    KvVec3 d1 = p1 - p0, d2 = p2 - p1;
    if (!d1.Normalize() || !d2.Normalize()) return 1.0;
    return d1.Dot(d2);
}

namespace {

// Finds the cosine of the sharpest inner angle, since a larger cosine means a smaller angle. A
// square gives 0 and an equilateral triangle 0.5. The result -1 stands for a straight line or for
// no corner that could be measured.
double MaxCornerCos(int64_t n, const KvVec3* p) {
    if (n < 3) return -1.0;
    const double tol = KvTolerance;
    double result = -1.0;
    // Starting with the side into the last point lets the first round measure the corner there, so
    // the loop closes without a special case.
    KvVec3 d = p[n - 1] - p[n - 2];
    if (d.SquareLength() > tol * tol) d.Normalize();
    KvVec3 q = p[n - 1];
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 e = p[i] - q;
        const bool eLong = e.SquareLength() > tol * tol;
        if (eLong) e.Normalize();
        // The corner lies at q, between the side d into it and the side e out of it. A side that
        // is too short was not normalized and fails one of the two checks, so the corners at both
        // its ends are skipped.
        if (KvIsUnitLength(d) && eLong) result = std::max(result, -d.Dot(e));
        d = e;
        q = p[i];
    }
    return result;
}

}  // namespace

double KvShell::ComputeMaxCornerCos(int64_t n, const KvShellVertexHandle* vertices) const {
    if (n < 3) return -1.0;
    KvArray<KvVec3, 16> pos;
    // The positions are gathered in one array for MaxCornerCos; if there is no memory for it, the
    // answer is the same -1 as for too few vertices.
    if (!pos.Set(n, nullptr)) return -1.0;
    for (int64_t i = 0; i < n; ++i) GetVertexPosition(pos[i], vertices[i]);
    return MaxCornerCos(n, pos.GetArray());
}

double KvShell::ComputeMaxCornerCos(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return -1.0;
    return ComputeMaxCornerCos(p->vertexList.GetN(), p->vertexList.GetArray());
}

double KvShell::ComputeDihedralAngle(KvShellPolygonHandle p1, KvShellPolygonHandle p2) const {
    KvVec3 n1, n2;
    if (!GetNormalOfPolygon(n1, p1) || !GetNormalOfPolygon(n2, p2)) return 0.0;
    // Measures the angle between the stored normals, not the one enclosed by the faces: coplanar
    // neighbours give 0, two faces of a cube pi/2, and a polygon folded back onto the other pi.
    // The limits below keep rounding from handing acos a value outside its range.
    const double d = n1.Dot(n2);
    if (d <= -1.0) return M_PI;
    if (d >= 1.0) return 0.0;
    return std::acos(d);
}

// Works from the positions and leaves the stored normal alone. A triangle has a single plane, so
// one cross product settles it. With more corners, which need not be flat, a least-squares plane
// is tried first and the largest triangle is the fallback.
KVRESULT KvShell::ComputeNormalOfPolygon(KvVec3& out, KvShellPolygonHandle polygon) const {
    KvArray<KvVec3, 16> pos;
    if (!GetPolygonVertexPositions(pos, polygon)) {
        out = KvVec3();
        return KVERR;
    }
    const int64_t n = pos.GetN();
    if (n == 3) {
        out = (pos[1] - pos[0]).Cross(pos[2] - pos[0]);
        return out.Normalize();
    }
    if (KvGetLeastSquareNormal(out, n, pos.GetArray())) return KVOK;
    if (KvGetLargestTriangleNormal(out, static_cast<int>(n), pos.GetArray())) return KVOK;
    out = KvVec3();
    return KVERR;
}

// Adds signed tetrahedra from the origin to the fan triangles of each polygon. The triangle
// (1,0,0), (0,1,0), (0,0,1) has a x b = (1,1,1), so it adds 1/6. The parts outside the body cancel
// only if the shell is closed and its polygons are wound alike; turning all of them round flips
// the sign.
double KvShell::ComputeVolume() const {
    double sum = 0.0;
    for (auto* it = polygonList.first; it; it = it->next) {
        const auto& vl = it->payload.vertexList;
        const int64_t n = vl.GetN();
        if (n < 3) continue;
        const KvVec3 p0 = vl[0]->payload.position;
        for (int64_t i = 1; i + 1 < n; ++i) {
            const KvVec3 a = vl[i]->payload.position - p0;
            const KvVec3 b = vl[i + 1]->payload.position - p0;
            sum += p0.Dot(a.Cross(b)) / 6.0;
        }
    }
    return sum;
}

KVRESULT KvShell::GetAverageNormalAtVertex(KvVec3& out, KvShellVertexHandle vertex) const {
    if (!searchTable) {
        KvErrorPrintf("KvShell::GetAverageNormalAtVertex()\n");
        KvErrorPrintf("  Search Table is required for this operation.\n");
        KvErrorPrintf("  Use AttachSearchTable(KvShellSearchTable *search);\n");
        KvErrorPrintf("  to attach a search table.\n");
        return KVERR;
    }
    int64_t count = 0;
    KvShellPolygonView list;
    // The table supplies the polygons around the vertex, and their stored normals are added with
    // equal weight, whatever their size or angle.
    searchTable->FindPolygonListByVertex(count, list, this, vertex);
    out = KvVec3();
    // A vertex without polygons is no error: out is zero and the result is KVOK.
    if (count == 0) return KVOK;
    for (int64_t i = 0; i < count; ++i) out += list[i]->payload.normal;
    out.Normalize();
    return KVOK;
}

KvVec3 KvShell::GetInsidePointOfPolygon(KvVec3& out, KvShellPolygonHandle polygon) const {
    KvArray<KvVec3, 16> pos;
    // The centre of a triangle lies inside it. With more corners a concave outline can leave the
    // centre outside, so those go to the general search. If the positions cannot be read, the
    // centre serves as the fallback, and it is zero for an unknown polygon.
    if (!GetPolygonVertexPositions(pos, polygon) || pos.GetN() == 3) {
        GetCenterOfPolygon(out, polygon);
        return out;
    }
    KvGetInsidePointOfPolygon3(out, static_cast<int>(pos.GetN()), pos.GetArray(), 0);
    return out;
}

// Needs exactly two crossings of the outline with the plane, and leaves out unchanged otherwise. A
// unit square cut at x = 0.5 is hit at (0.5, 0) and (0.5, 1), giving the centre (0.5, 0.5).
KVRESULT KvShell::GetCenterOfPolygonSection(KvVec3& out, KvShellPolygonHandle polygon, const KvPlane& plane) const {
    KvArray<KvVec3, 16> pos;
    if (!GetPolygonVertexPositions(pos, polygon)) return KVERR;
    const int64_t n = pos.GetN();
    KvVec3 hit[2];
    int found = 0;
    for (int64_t i = 0; i < n; ++i) {
        const KvVec3& a = i == 0 ? pos[n - 1] : pos[i - 1];
        const KvVec3& b = i == 0 ? pos[0] : pos[i];
        KvVec3 x;
        if (!plane.GetPenetration(x, a, b)) continue;
        // A third crossing means the cut is not one plain segment, so no single centre is given.
        if (found == 2) return KVERR;
        hit[found++] = x;
    }
    if (found != 2) return KVERR;
    out = (hit[0] + hit[1]) / 2.0;
    return KVOK;
}

double KvShell::GetMaxDistanceFromLine(KvShellPolygonHandle polygon, KvShellVertexHandle a,
                                       KvShellVertexHandle b) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p || p->vertexList.GetN() == 0) return 0.0;
    KvVec3 pa, pb;
    GetVertexPosition(pa, a);
    GetVertexPosition(pb, b);
    double best = 0.0;
    // Looking at the corners is enough: distance from a line is convex, so no point along a side
    // is farther than the farther of its two ends.
    for (const KvShellVertexHandle v : p->vertexList) {
        KvVec3 q;
        GetVertexPosition(q, v);
        best = std::max(best, KvGetPointLineDistance3(pa, pb, q));
    }
    return best;
}

// ---------------------------------------------------------------------------
// finite rays

namespace {

// Appends the crossing of segment p1-p2 with the polygon, when there is one.
bool CrossPolygon(KvVec3& out, const KvShellPolygon& polygon, const KvVec3& p1, const KvVec3& p2) {
    const int64_t n = polygon.vertexList.GetN();
    // This bound must hold before the copy below, which fills a fixed array on the stack.
    if (n < 3 || n > kMaxRayPolygonCorners) return false;
    KvVec3 corners[kMaxRayPolygonCorners];
    for (int64_t i = 0; i < n; ++i) corners[i] = polygon.vertexList[i]->payload.position;
    return KvGetSegmentPolygonCrossing3(out, static_cast<int>(n), corners, p1, p2);
}

}  // namespace

// Entry i of points lies on polygon i of polygons. The hits come in the order of the candidates,
// not by distance from p1, so a caller that wants the nearest one has to compare. The lattice only
// narrows down which polygons are tested.
KVRESULT KvShell::ShootFiniteRay(KvArray<KvVec3>& points, KvArray<KvShellPolygonHandle>& polygons, const KvVec3& p1,
                                 const KvVec3& p2, const KvShellCandidateSource* lattice) const {
    points.Set(0, nullptr);
    polygons.Set(0, nullptr);
    KvArray<KvShellPolygonHandle> candidates;
    if (lattice) {
        const KvVec3 ends[2] = {p1, p2};
        lattice->GetCandidatePolygonList(candidates, 2, ends);
    } else {
        candidates.Set(static_cast<int64_t>(polygonList.GetN()), nullptr);
        int64_t i = 0;
        // The bound on i stops the copy at the room the array really has, should Set not have
        // provided it all.
        for (auto* it = polygonList.first; it && i < candidates.GetN(); it = it->next) candidates[i++] = it;
    }
    for (const KvShellPolygonHandle c : candidates) {
        const KvShellPolygon* p = GetPolygon(c);
        // Candidates may come from a lattice built earlier, so a handle the shell no longer
        // resolves is passed over.
        if (!p) continue;
        KvVec3 x;
        if (!CrossPolygon(x, *p, p1, p2)) continue;
        points.Append(x);
        polygons.Append(c);
    }
    return KVOK;
}

KVRESULT KvShell::ShootFiniteRay(KvArray<KvVec3>& points, const KvVec3& start, const KvVec3& vector) const {
    points.Set(0, nullptr);
    // The vector gives the length as well as the direction: from z = 0 with a vector of (0, 0, 2),
    // a polygon at z = 3 is not reached. This form tests the live polygons without a lattice and
    // returns the points unsorted.
    const KvVec3 end = start + vector;
    for (auto* it = polygonList.first; it; it = it->next) {
        KvVec3 x;
        if (CrossPolygon(x, it->payload, start, end)) points.Append(x);
    }
    return KVOK;
}
