// Size-field measures of the advancing front.

#include "tetmesh/bubble_advancing_front.h"

#include <algorithm>

#include "foundation/plane.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"

namespace {

// The image of p in the frame: solve frame (y, w) = (p, 1).
bool IntoFrame(KvVec3& y, const KvMatrix4x4& frame, const KvVec3& p) {
    double x[4];
    const double b[4] = {p.x, p.y, p.z, 1.0};
    if (!KvSolveLinearSystem4(x, frame, b)) return false;
    // The fourth unknown is dropped: the frame's last row is (0, 0, 0, 1), so it comes out as 1.
    y = KvVec3(x[0], x[1], x[2]);
    return true;
}

}  // namespace

// Builds the linear map from metric space, where the desired element size is one unit in all
// directions, to real space. Callers must make sure that tensorField is set, as it is used here
// without a test.
KvMatrix3x3 KvBubbleAdvancingFront::GetMetricMap(const KvVec3& x) const {
    KvMatrix3x3 axes;
    double s[3] = {1.0, 1.0, 1.0};
    tensorField->GetTensor(axes, s[0], s[1], s[2], x.x, x.y, x.z, nullptr);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) axes.v(r, c) *= s[c - 1];
    return axes;
}

// Gives the point whose metric-space image is the circumcentre of the triangle. The corners are
// taken into metric space, the centre is found there as the meeting point of three planes, and the
// result is mapped back. Without a tensor field the base class decides.
KVRESULT KvBubbleAdvancingFront::GetReferencePointOfPolygon(KvVec3& point, KvShellPolygonHandle polygon) {
    if (!tensorField) return KvShellAdvancingFront::GetReferencePointOfPolygon(point, polygon);
    KvVec3 p[3];
    if (!GetTrianglePositions(p, polygon)) return KVERR;
    const KvMatrix3x3 m = GetMetricMap((p[0] + p[1] + p[2]) / 3.0);
    KvVec3 q[3];
    for (int i = 0; i < 3; ++i)
        if (!KvSolveLinearSystem3(q[i], m, p[i])) return KVERR;
    KvPlane plane;
    KvMatrix3x3 a;
    bool ok = plane.MakePlaneFromTriangle(q[0], q[1], q[2]) == KVOK;
    // The rows are the normals of two perpendicular bisector planes and of the triangle's own
    // plane. Collinear corners make the rows dependent, and the function then ends in KVERR.
    const KvVec3 r0 = q[1] - q[0], r1 = q[2] - q[1], r2 = plane.normal;
    const KvVec3 row[3] = {r0, r1, r2};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a.m[r * 3 + c] = row[r][c];
    ok = ok && a.Invert() == KVOK;
    if (!ok) {
        KvErrorPrintf("KvBubbleAdvancingFront::GetReferencePointOfPolygon()\n");
        KvErrorPrintf("  !\n");
        return KVERR;
    }
    // Each entry is a row's normal dotted with a point on its plane. For q = (0,0,0), (2,0,0),
    // (0,2,0) the first two are 2 and 0, so 2x = 2 and -2x + 2y = 0 give the centre (1, 1, 0).
    const KvVec3 rhs(r0.Dot((q[0] + q[1]) * 0.5), r1.Dot((q[1] + q[2]) * 0.5), r2.Dot(plane.origin));
    KvVec3 z;
    for (int r = 0; r < 3; ++r) z[r] = a.m[r * 3] * rhs.x + a.m[r * 3 + 1] * rhs.y + a.m[r * 3 + 2] * rhs.z;
    // The map has no translation, so multiplying by the same m that was solved against brings the
    // centre back to real coordinates.
    for (int r = 0; r < 3; ++r) point[r] = m.m[r * 3] * z.x + m.m[r * 3 + 1] * z.y + m.m[r * 3 + 2] * z.z;
    return KVOK;
}

// Maps a metric-space cube of half-width searchRangeFactor around x into real space and returns
// the axis-aligned box of its eight corners. The box therefore stretches where the field asks for
// larger elements.
KVRESULT KvBubbleAdvancingFront::GetSearchRangeAtPoint(KvVec3& min, KvVec3& max, const KvVec3& x) const {
    const KvMatrix3x3 m = GetMetricMap(x);
    const double f = searchRangeFactor;
    for (int k = 0; k < 8; ++k) {
        // The three bits of k choose the signs: k = 5 is binary 101 and gives (f, -f, f).
        const KvVec3 d((k & 1) ? f : -f, (k & 2) ? f : -f, (k & 4) ? f : -f);
        KvVec3 p = x;
        for (int r = 0; r < 3; ++r) p[r] += m.m[r * 3] * d.x + m.m[r * 3 + 1] * d.y + m.m[r * 3 + 2] * d.z;
        // Starts both bounds from a real corner, so what the caller passed in has no influence.
        if (k == 0) min = max = p;
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], p[a]);
            max[a] = std::max(max[a], p[a]);
        }
    }
    return KVOK;
}

KVRESULT KvBubbleAdvancingFront::GetSearchRangeOfPolygon(KvVec3& min, KvVec3& max, KvShellPolygonHandle polygon) {
    if (!tensorField) return KvShellAdvancingFront::GetSearchRangeOfPolygon(min, max, polygon);
    const KvShellPolygon* r = GetPolygon(polygon);
    if (!r || r->vertexList.GetN() == 0) return KVERR;
    KvVec3 c;
    // At most the first 16 vertices are averaged. The sum and the divisor must use this same
    // capped count.
    const int64_t n = std::min<int64_t>(r->vertexList.GetN(), 16);
    for (int64_t i = 0; i < n; ++i) c += r->vertexList[i]->payload.position;
    return GetSearchRangeAtPoint(min, max, c / static_cast<double>(n));
}

// Builds the frame that takes metric coordinates to real ones with the tet's centroid as origin,
// and the images of the corners under its inverse. The frame is returned so that other points can
// be brought into the same space, as the circumsphere test does.
KVRESULT KvBubbleAdvancingFront::MakeMetricTransformOfTet(KvMatrix4x4& frame, KvVec3 image[4],
                                                          const KvShellVertexHandle v[4]) const {
    KvVec3 p[4];
    for (int i = 0; i < 4; ++i) p[i] = v[i]->payload.position;
    const KvVec3 c = (p[0] + p[1] + p[2] + p[3]) / 4.0;
    const KvMatrix3x3 m = GetMetricMap((p[0] + p[1] + p[3]) / 3.0);
    frame.LoadIdentity();
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) frame.m[r * 4 + k] = m.m[r * 3 + k];
        frame.m[r * 4 + 3] = c[r];
    }
    for (int i = 0; i < 4; ++i)
        if (!IntoFrame(image[i], frame, p[i])) return KVERR;
    return KVOK;
}

// Same question as the base version, asked in metric space, where the sphere corresponds to an
// ellipsoid in real space. Candidates come from the search range around the centroid, not from the
// sphere's own extent.
KVBOOL KvBubbleAdvancingFront::CheckTetCircumSphereEmpty(const KvShellVertexHandle v[4]) {
    if (!tensorField) return KvShellAdvancingFront::CheckTetCircumSphereEmpty(v);
    KvMatrix4x4 frame;
    KvVec3 q[4], centre;
    double r = 0.0;
    if (!MakeMetricTransformOfTet(frame, q, v) || !KvGetCircumSphere(centre, r, q)) return 0;
    const KvVec3 g = (v[0]->payload.position + v[1]->payload.position + v[2]->payload.position +
                      v[3]->payload.position) /
                     4.0;
    KvVec3 lo, hi;
    GetSearchRangeAtPoint(lo, hi, g);
    KvShellVertexBoxList near;
    if (!vertexTree.MakeVertexList(near, lo, hi) || near.GetN() == 0) return 1;
    for (const KvShellVertexHandle w : near) {
        if (w == v[0] || w == v[1] || w == v[2] || w == v[3]) continue;
        KvVec3 y;
        // Other vertices must go through the tet's own frame, not a metric of their own, or their
        // distances could not be compared with r.
        if (!IntoFrame(y, frame, w->payload.position)) continue;
        const double d = (y - centre).Length();
        if (d < r - KvTolerance || d < (1.0 - sphereToleranceRatio) * r) return 0;
    }
    return 1;
}

// With a tensor field the measure is the metric-space circumradius, so it reflects size as well as
// shape: a regular tet with unit edges there gives about 0.612. The base version returns a ratio,
// so values from the two branches are not comparable.
double KvBubbleAdvancingFront::GetTetShapeMeasure(const KvShellVertexHandle v[4]) {
    if (!tensorField) return KvShellAdvancingFront::GetTetShapeMeasure(v);
    KvMatrix4x4 frame;
    KvVec3 q[4], centre;
    double r = 0.0;
    if (!MakeMetricTransformOfTet(frame, q, v) || !KvGetCircumSphere(centre, r, q)) return 1e32;
    return r;
}
