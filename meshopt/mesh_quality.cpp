/*
 * Turns the node positions of a mesh element into one number for its shape, chosen by a measure
 * number. GetQualityMeasure answers the low numbers itself and hands those from KVMESH_ASPECTRATIO
 * up to GetAdditionalQualityMeasure, which loads the positions and goes on to the version working
 * on positions alone. The local helpers get edges and faces as corner numbers, so one piece of
 * code serves several element types. An optional metric is applied by solving a linear system for
 * each position. The only shared state is a hook in the bulk store, set during static
 * initialisation.
 */
#include "meshopt/mesh_quality.h"

#include "field/tensor_field.h"

#include <algorithm>
#include <cmath>

#include "foundation/plane.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/elem_type.h"

namespace {

// 2√6: the longest edge over the inradius of the regular tet.
constexpr double kTwoRootSix = 4.898979485566356;
// Inradius over longest side of the equilateral triangle and the regular tet.
constexpr double kTriangleStretch = 0.288675;
// Rounded to six digits (1 / 4.898979 = 0.204124), so a regular tet measures 1 only to about that
// accuracy.
constexpr double kTetStretch = 0.204124;

// An identity node list: given to the mesh's list builders, it makes them return corner numbers,
// which index a position array directly.
const int kCornerIndex[KVMESH_MAX_NODE] = {0, 1, 2, 3, 4, 5, 6, 7};

// Edges of the type as corner pairs: the element's edge list for 3-D types,
// the sides for faces. Returns the count (0 for unknown types).
int EdgeCorners(int type, int pair[][2]) {
    if (KvMeshIsElem2dType(type)) {
        const int n = KvMeshNumNodeTable[type];
        for (int i = 0; i < n; ++i) {
            pair[i][0] = i;
            // The modulo closes the loop: a quad gives 0-1, 1-2, 2-3 and 3-0.
            pair[i][1] = (i + 1) % n;
        }
        return n;
    }
    int n = 0;
    if (!KvHexDominantMesh::MakeEdgeListFromNodeList(n, pair, type, kCornerIndex)) return 0;
    return n;
}

// Smallest and largest squared edge length of an element.
bool EdgeRange(int type, const KvVec3 pos[], double& lo2, double& hi2) {
    int pair[KVMESH_MAX_EDGE][2];
    const int n = EdgeCorners(type, pair);
    // Neither output is written for an unknown type, so callers must test the result before using
    // them.
    if (n == 0) return false;
    lo2 = 1e300;
    hi2 = 0.0;
    for (int e = 0; e < n; ++e) {
        // Lengths stay squared here; callers take a single root at the end, often of the quotient.
        const double l2 = (pos[pair[e][1]] - pos[pair[e][0]]).SquareLength();
        lo2 = std::min(lo2, l2);
        hi2 = std::max(hi2, l2);
    }
    return true;
}


// Inradius of a tet: |6 V| over the sum of the face cross-product lengths.
bool TetInradius(const KvVec3 p[4], double& r) {
    return KvGetInscribedSphereRadius(r, p[0], p[1], p[2], p[3]) == KVOK;
}

double TriangleArea(const KvVec3& a, const KvVec3& b, const KvVec3& c) { return KvGetTriangleArea3(a, b, c); }

// Area of a face given by its corners: a triangle, or a quad as the two
// triangles of its first diagonal.
double FaceArea(int n, const KvVec3* const q[4]) {
    // With three corners q[3] is never read. A quad is cut from corner 0 to corner 2, so the area
    // of a warped quad depends on which corner comes first.
    if (n == 3) return TriangleArea(*q[0], *q[1], *q[2]);
    return TriangleArea(*q[0], *q[1], *q[2]) + TriangleArea(*q[2], *q[3], *q[0]);
}

// Faces of an element as corner lists.
int FaceCorners(int type, int size[], int corner[][4]) {
    int n = 0;
    // A type without a face list gives 0, and a loop over its faces then does nothing.
    if (!KvHexDominantMesh::MakeFaceListFromNodeList(n, size, corner, type, kCornerIndex)) return 0;
    return n;
}

// The measure the bulk store's low-quality marking asks for.
double BulkStoreQuality(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[], int measure) {
    // A default object will do, since the thresholds it carries play no part in element measures.
    // The null metric means that the marking measures plain positions.
    return KvMeshQuality().GetQualityMeasure(mesh, type, node, nullptr, measure);
}
// The comma expression exists for its assignment, which runs when this unit's statics are
// initialised; the flag itself is not read, hence the attribute. Code running in another unit's
// static initialisation cannot count on the hook being set.
[[maybe_unused]] const bool kBulkStoreQualityRegistered = (KvBulkElem3dStore::qualityMeasure = BulkStoreQuality, true);

}  // namespace

// The fold threshold is stored as a cosine, cos 20° or about 0.94, the same terms in which
// GetQuadWarpCosOfPositions answers.
KvMeshQuality::KvMeshQuality()
    : sJacoThreshold(0.2), rrThreshold(60.0), foldThreshold(std::cos(0.3490658503988659)), elRatioThreshold(0.1) {}

const KvMatrix3x3* KvGetSizeFieldMetric(KvMatrix3x3& m, const KvTensorField* field, const KvVec3& at) {
    if (!field || field->IsIsotropic() == 1) return nullptr;
    double s[3];
    field->GetTensor(m, s[0], s[1], s[2], at, nullptr);
    // The matrix is stored by rows, so the factor s[c] scales column c. With the coordinate axes
    // and sizes 2, 1, 1, an edge (2, 0, 0) is then measured as (1, 0, 0).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r * 3 + c] *= s[c];
    // The result points at the caller's own matrix, which must live as long as the metric is used.
    return &m;
}

const KvMatrix3x3* KvGetSizeFieldMetricOfTet(KvMatrix3x3& m, const KvTensorField* field,
                                             const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4]) {
    // The same test as in KvGetSizeFieldMetric, made early to save four node reads when there is
    // no metric.
    if (!field || field->IsIsotropic() == 1) return nullptr;
    KvVec3 c;
    for (int i = 0; i < 4; ++i) c += mesh->GetNodePosition(node[i]);
    return KvGetSizeFieldMetric(m, field, c * 0.25);
}

void KvMeshQuality::ApplyMetric(KvVec3& v, const KvMatrix3x3* metric) {
    if (!metric) return;
    KvVec3 x;
    // Solved into a separate vector, so that v keeps its value when the system cannot be solved.
    if (KvSolveLinearSystem3Relative(x, *metric, v)) v = x;
}

int KvMeshQuality::GetPositions(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                KvVec3 pos[]) {
    // The caller's array must hold this many positions; for a count of 0 nothing is written.
    const int n = KvHexDominantMesh::GetNumNodeFromElemType(type);
    // Live nodes are read directly: the candidate searches ask for millions
    // of positions; the accessor's checks and messages are for the rest.
    for (int i = 0; i < n; ++i)
        pos[i] = node[i].IsNull()                    ? KvVec3()
                 : mesh->nodeStore.IsLive(node[i]) ? mesh->nodeStore.Slot(node[i])->pos
                                                   : mesh->GetNodePosition(node[i]);
    return n;
}

// ---- Tet measures ---------------------------------------------------------------

double KvMeshQuality::GetRadiusRatioOfTetPositions(const KvVec3 pos[4], const KvMatrix3x3* metric) const {
    if (!metric) return KvTetRadiusRatio(pos[0], pos[1], pos[2], pos[3]);
    KvVec3 p[4] = {pos[0], pos[1], pos[2], pos[3]};
    // All four corners go through the same matrix. The map is linear, so differences of mapped
    // corners are the mapped edges.
    for (KvVec3& q : p) ApplyMetric(q, metric);
    return KvTetRadiusRatio(p[0], p[1], p[2], p[3]);
}

double KvMeshQuality::GetRadiusRatioOfTetNodes(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                                               const KvMatrix3x3* metric) const {
    KvVec3 p[4];
    GetPositions(mesh, KVMESH_TET, node, p);
    return GetRadiusRatioOfTetPositions(p, metric);
}

double KvMeshQuality::GetTetraStretchOfPositions(const KvVec3 pos[4], const KvMatrix3x3* metric) const {
    KvVec3 p[4] = {pos[0], pos[1], pos[2], pos[3]};
    for (KvVec3& q : p) ApplyMetric(q, metric);
    double r;
    // A flat tet has no usable inradius. The huge value returned loses every comparison in which
    // smaller is better, and the division below stays away from zero.
    if (!TetInradius(p, r) || r < KvTolerance) return KVMESH_QUALITY_NONE;
    double longest2 = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) longest2 = std::max(longest2, (p[j] - p[i]).SquareLength());
    // Scaled so that the regular tet gives 1: with edge 1 its inradius is 0.204124, and 0.204124 ·
    // 4.898979 = 1. Flatter or longer tets give more.
    return std::sqrt(longest2) / (r * kTwoRootSix);
}

double KvMeshQuality::GetTetraStretch(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                                      const KvMatrix3x3* metric) const {
    KvVec3 p[4];
    GetPositions(mesh, KVMESH_TET, node, p);
    return GetTetraStretchOfPositions(p, metric);
}

double KvMeshQuality::GetQuadWarpCosOfPositions(const KvVec3& q0, const KvVec3& q1, const KvVec3& q2,
                                                const KvVec3& q3) const {
    auto normal = [](const KvVec3& a, const KvVec3& b, const KvVec3& c) {
        // Both triangles of a split are taken in the quad's own winding, so a flat convex quad has
        // equal normals and a cosine of 1, while one folded onto itself goes towards -1.
        KvVec3 n = (b - a).Cross(c - a);
        n.Normalize();
        return n;
    };
    // Both diagonals are tried, as they can disagree. For (0,0,0), (1,0,0), (1,1,0), (0,1,1) the
    // first split gives 0.577 and the second 0.5, so 0.5 is returned.
    const double c0 = normal(q0, q1, q2).Dot(normal(q2, q3, q0));
    const double c1 = normal(q1, q2, q3).Dot(normal(q3, q0, q1));
    return std::min(c0, c1);
}

// ---- Comparison -------------------------------------------------------------------

bool KvMeshQuality::IsBetterValue(KvMeshQualityMeasure measure, double a, double b) {
    // The comparisons are strict: an equal value is not better, and neither is one that is not a
    // number. Measures without an order here are never better.
    switch (measure) {
    case KVMESH_SCALEDJACOBIAN:
        return a > b;
    case KVMESH_ZERO:
        // Measure 0 accepts any candidate, even one equal to the reference.
        return true;
    case KVMESH_RADIUSRATIO:
    case KVMESH_BOUNDARYNORMAL:
    case KVMESH_TETRASTRETCH:
    case KVMESH_EDGERATIO:
    case KVMESH_EDGEHEIGHTRATIO:
    case KVMESH_NUMEXTEDGE:
        return a < b;
    default:
        return false;
    }
}

bool KvMeshQuality::IsBetterThan(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                 const KvMatrix3x3* metric, KvMeshQualityMeasure measure, double reference) const {
    if (measure == KVMESH_ZERO) return true;
    // IsBetterValue would refuse these numbers anyway; leaving here saves the measuring.
    if (measure < 0 || measure >= KVMESH_ASPECTRATIO) return false;
    return IsBetterValue(measure, GetQualityMeasure(mesh, type, node, metric, measure), reference);
}

// ---- Statistics measures ------------------------------------------------------------

double KvMeshQuality::GetAdditionalQualityMeasureOfPositions(int type, const KvVec3 pos[], const KvMatrix3x3* metric,
                                                             KvMeshQualityMeasure measure) const {
    const int nNode = KvHexDominantMesh::GetNumNodeFromElemType(type);
    KvVec3 m[KVMESH_MAX_NODE];
    // Only the aspect ratio, determinant and warpage cases read these metric positions; the cases
    // after them use pos and so ignore the metric.
    for (int i = 0; i < nNode; ++i) {
        m[i] = pos[i];
        ApplyMetric(m[i], metric);
    }
    switch (measure) {
    case KVMESH_ASPECTRATIO: {
        if (type == KVMESH_TET) {
            double r;
            KvVec3 center;
            double big;
            if (!TetInradius(m, r) || !KvGetCircumSphere(center, big, m[0], m[1], m[2], m[3]) || !(big > 0.0))
                return 0.0;
            // The circumradius of a regular tet is three times its inradius, so it gives 1; the
            // value falls towards 0 as the tet flattens.
            return 3.0 * r / big;
        }
        if (type != KVMESH_PYRAMID && type != KVMESH_PRISM && type != KVMESH_HEX) return 0.0;
        double lo2, hi2;
        if (!EdgeRange(type, m, lo2, hi2) || !(hi2 > 0.0)) return 0.0;
        // Shortest over longest edge: a 1 by 1 by 4 box gives sqrt(1 / 16) = 0.25.
        return std::sqrt(lo2 / hi2);
    }
    case KVMESH_DETERMINANT: {
        // Unscaled corner Jacobians of the metric positions, largest over
        // smallest (all negative gives -0, a zero smallest no finite value).
        const int nCorner = KvMeshIsElem3dType(type) ? nNode : 0;
        // These starting values also cover faces, which have no corners to visit here: 0 / 1e32
        // gives 0.
        double lo = 1e32, hi = 0.0;
        for (int c = 0; c < nCorner; ++c) {
            double j;
            // No metric is passed because m has it already; passing it again would apply it twice.
            // Corners that cannot be measured are left out of the range.
            if (!ComputeJacobianDeterminantAtCorner(j, type, m, c, 0, nullptr)) continue;
            lo = std::min(lo, j);
            hi = std::max(hi, j);
        }
        return hi / lo;
    }
    case KVMESH_MAXWARPAGE: {
        static constexpr int kPyramid[1][4] = {{0, 1, 2, 3}};
        // Neighbouring entries must be sides of the quad, as the warp cosine splits it by position
        // in this list. The winding may go either way, since both normals then flip together.
        static constexpr int kPrism[3][4] = {{1, 0, 3, 4}, {2, 1, 4, 5}, {0, 2, 5, 3}};
        static constexpr int kHex[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {1, 0, 4, 5},
                                           {2, 1, 5, 6}, {3, 2, 6, 7}, {0, 3, 7, 4}};
        const int(*quad)[4] = nullptr;
        int nQuad = 0;
        if (type == KVMESH_PYRAMID) quad = kPyramid, nQuad = 1;
        else if (type == KVMESH_PRISM) quad = kPrism, nQuad = 3;
        else if (type == KVMESH_HEX) quad = kHex, nQuad = 6;
        // Types without quads keep the cosine 1 and so get the angle 0. The result is in radians:
        // a worst cosine of 0.5 gives 1.047.
        double b = 1.0;
        for (int f = 0; f < nQuad; ++f)
            b = std::min(b, GetQuadWarpCosOfPositions(m[quad[f][0]], m[quad[f][1]], m[quad[f][2]], m[quad[f][3]]));
        return KvClampedAcos(b);
    }
    case KVMESH_TAPER: {
        if (type != KVMESH_HEX) return 0.0;
        int size[KVMESH_MAX_FACE], corner[KVMESH_MAX_FACE][4];
        FaceCorners(type, size, corner);
        // These are positions in the face list of FaceCorners, so they depend on its order. The
        // pairs in kHexPair below are the remaining twelve and must change along with them.
        static constexpr int kOpposite[3][2] = {{0, 1}, {2, 4}, {3, 5}};
        double ratio = 1.0;
        for (const auto& o : kOpposite) {
            double area[2];
            for (int s = 0; s < 2; ++s) {
                const int* c = corner[o[s]];
                const KvVec3* q[4] = {&pos[c[0]], &pos[c[1]], &pos[c[2]], &pos[c[3]]};
                area[s] = FaceArea(4, q);
            }
            const double big = std::max(area[0], area[1]);
            // Two faces of no area say nothing about taper and are passed over. Opposite areas 1
            // and 4 give 0.25; the worst of the three pairs counts.
            if (big > 0.0) ratio = std::min(ratio, std::min(area[0], area[1]) / big);
        }
        return ratio;
    }
    case KVMESH_SURFACEAREA: {
        if (type == KVMESH_TRI) return TriangleArea(pos[0], pos[1], pos[2]);
        if (type == KVMESH_QUAD) {
            const KvVec3* q[4] = {&pos[0], &pos[1], &pos[2], &pos[3]};
            return FaceArea(4, q);
        }
        // A range test, so it relies on the numbering of the solid types between these two.
        if (type < KVMESH_TET || type > KVMESH_HEX) return 0.0;
        int size[KVMESH_MAX_FACE], corner[KVMESH_MAX_FACE][4];
        const int nFace = FaceCorners(type, size, corner);
        double area = 0.0;
        for (int f = 0; f < nFace; ++f) {
            // A triangle has no fourth corner to look up. Its slot repeats the first corner, which
            // keeps the pointer valid, and FaceArea does not read it.
            const KvVec3* q[4] = {&pos[corner[f][0]], &pos[corner[f][1]], &pos[corner[f][2]],
                                  &pos[corner[f][size[f] == 4 ? 3 : 0]]};
            area += FaceArea(size[f], q);
        }
        return area;
    }
    case KVMESH_ELEMENTSTRETCH: {
        if (type == KVMESH_TRI) {
            double longest2 = 0.0;
            for (int i = 0; i < 3; ++i) longest2 = std::max(longest2, (pos[(i + 1) % 3] - pos[i]).SquareLength());
            // The floor keeps the division below away from zero when all corners coincide.
            const double longest = std::max(std::sqrt(longest2), KvTolerance);
            double rho = 0.0;
            KvPlane plane;
            // Without a plane, as for corners in a line, rho stays 0 and so does the measure.
            if (plane.MakePlaneFromTriangle(pos[0], pos[1], pos[2])) {
                // Any orthonormal frame of the plane keeps the inradius.
                KvVec3 u = plane.normal.GetArbitraryPerpendicularVector();
                u.Normalize();
                const KvVec3 w = plane.normal.Cross(u);
                KvVec2 q[3];
                // Flattens the triangle into the plane's frame with corner 0 as origin, since the
                // inscribed circle is found in two dimensions.
                for (int i = 0; i < 3; ++i) q[i] = KvVec2((pos[i] - pos[0]).Dot(u), (pos[i] - pos[0]).Dot(w));
                KvVec2 center;
                if (!KvGetInscribedCircle2(center, rho, q[0], q[1], q[2])) rho = 0.0;
            }
            // An equilateral triangle gives 1. Sides 3, 4 and 5 have inradius 1, so the result is
            // 1 / (5 · 0.288675) = 0.693.
            return rho / (longest * kTriangleStretch);
        }
        if (type == KVMESH_TET) {
            double r, lo2, hi2;
            if (!TetInradius(pos, r) || !EdgeRange(type, pos, lo2, hi2) || !(hi2 > 0.0)) return 0.0;
            // Runs opposite to GetTetraStretch: here 1 is the regular tet and smaller values are
            // worse.
            return r / (std::sqrt(hi2) * kTetStretch);
        }
        if (type == KVMESH_QUAD || type == KVMESH_PYRAMID || type == KVMESH_PRISM || type == KVMESH_HEX) {
            double lo2, hi2;
            if (!EdgeRange(type, pos, lo2, hi2) || !(hi2 > 0.0)) return 0.0;
            return std::sqrt(lo2 / hi2);
        }
        return 0.0;
    }
    case KVMESH_EQUIANGLESKEWNESS: {
        if (type != KVMESH_TRI && type != KVMESH_QUAD) return 0.0;
        const int n = type == KVMESH_TRI ? 3 : 4;
        const double ideal = type == KVMESH_TRI ? M_PI / 3.0 : M_PI / 2.0;
        double most = 0.0, least = M_PI;
        for (int i = 0; i < n; ++i) {
            KvVec3 a = pos[(i + n - 1) % n] - pos[i], b = pos[(i + 1) % n] - pos[i];
            // An edge too short to normalise is left as it is. One of zero length gives a dot
            // product of 0 and thus counts as a right angle.
            if (a.SquareLength() > KvTolerance * KvTolerance) a /= a.Length();
            if (b.SquareLength() > KvTolerance * KvTolerance) b /= b.Length();
            const double angle = KvClampedAcos(a.Dot(b));
            most = std::max(most, angle);
            least = std::min(least, angle);
        }
        // The larger of the two deviations counts, and 1 is ideal. A triangle of 90, 45 and 45
        // degrees has 30 / 120 and 15 / 60, both 0.25, and gives 0.75.
        return 1.0 - std::max((most - ideal) / (M_PI - ideal), (ideal - least) / ideal);
    }
    case KVMESH_SHORTESTEDGE: {
        double lo2, hi2;
        if (!EdgeRange(type, pos, lo2, hi2)) return 0.0;
        return std::sqrt(lo2);
    }
    case KVMESH_ORTHOGONALITY2:
    case KVMESH_ORTHOGONALITY: {
        static constexpr int kHexPair[12][2] = {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 2}, {1, 3},
                                                {1, 4}, {1, 5}, {2, 3}, {3, 4}, {4, 5}, {5, 2}};
        // Each triangle is paired with each quad; the quads are not compared with one another, as
        // they do not meet at right angles even in a regular prism.
        static constexpr int kPrismPair[6][2] = {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}};
        if (type != KVMESH_HEX && type != KVMESH_PRISM) return 0.0;
        int size[KVMESH_MAX_FACE], corner[KVMESH_MAX_FACE][4];
        const int nFace = FaceCorners(type, size, corner);
        KvVec3 normal[KVMESH_MAX_FACE];
        for (int f = 0; f < nFace; ++f) {
            KvVec3 q[4];
            for (int k = 0; k < size[f]; ++k) q[k] = pos[corner[f][k]];
            normal[f] = KvGetLargestTriangleNormal(size[f], q);
        }
        const int(*pair)[2] = type == KVMESH_HEX ? kHexPair : kPrismPair;
        const int nPair = type == KVMESH_HEX ? 12 : 6;
        double b = 0.0;
        // The absolute value makes the direction of the normals irrelevant; only the pair farthest
        // from a right angle counts.
        for (int i = 0; i < nPair; ++i) b = std::max(b, std::fabs(normal[pair[i][0]].Dot(normal[pair[i][1]])));
        // Zero is best here: with all pairs perpendicular b is 0 and acos(1) is 0. A pair at 60
        // degrees gives acos(0.5) = 1.047, and parallel faces give π/2.
        return KvClampedAcos(1.0 - b);
    }
    case KVMESH_FACENORMALANGLE:
        return 0.0;
    default:
        return KVMESH_QUALITY_NONE;
    }
}

double KvMeshQuality::GetAdditionalQualityMeasure(const KvHexDominantMesh* mesh, int type,
                                                  const KvMeshNodeHandle node[], const KvMatrix3x3* metric,
                                                  KvMeshQualityMeasure measure) const {
    // Has to branch off before the positions are loaded, since this measure works from the mesh
    // and the version for positions answers 0.
    if (measure == KVMESH_FACENORMALANGLE) return GetFaceNormalAngle(mesh, type, node);
    KvVec3 pos[KVMESH_MAX_NODE];
    GetPositions(mesh, type, node, pos);
    return GetAdditionalQualityMeasureOfPositions(type, pos, metric, measure);
}

// ---- Dispatch -------------------------------------------------------------------------

double KvMeshQuality::GetQualityMeasure(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                        const KvMatrix3x3* metric, KvMeshQualityMeasure measure) const {
    // The metric reaches only some cases: boundary normal, edge-height ratio and edge ratio are
    // measured without it.
    switch (measure) {
    case KVMESH_ZERO:
        return 0.0;
    case KVMESH_RADIUSRATIO:
        return type == KVMESH_TET ? GetRadiusRatioOfTetNodes(mesh, node, metric) : KVMESH_QUALITY_NONE;
    case KVMESH_BOUNDARYNORMAL:
        return GetBoundaryNormalAlignment(mesh, type, node);
    case KVMESH_TETRASTRETCH:
        return type == KVMESH_TET ? GetTetraStretch(mesh, node, metric) : KVMESH_QUALITY_NONE;
    case KVMESH_SCALEDJACOBIAN: {
        double v;
        return ComputeJacobianDeterminant(mesh, v, type, node, 1, metric) ? v : KVMESH_QUALITY_NONE;
    }
    case KVMESH_EDGEHEIGHTRATIO:
        return GetEdgeHeightRatio(mesh, type, node);
    case KVMESH_EDGERATIO: {
        KvVec3 pos[KVMESH_MAX_NODE];
        GetPositions(mesh, type, node, pos);
        double lo2, hi2;
        if (!EdgeRange(type, pos, lo2, hi2)) return KVMESH_QUALITY_NONE;
        // The shorter edge is floored at KvTolerance, so a collapsed edge gives a large finite
        // ratio. Edges of 1 and 4 give 4.
        return std::sqrt(hi2) / std::max(std::sqrt(lo2), KvTolerance);
    }
    case KVMESH_NUMEXTEDGE:
        KvPrintf("const double KvMeshQuality::GetQualityMeasure()\n");
        KvPrintf("  KVMESH_NUMEXTEDGE cannot be measured from node.\n");
        return KVMESH_QUALITY_NONE;
    default:
        // The numbering has gaps: 11, for example, passes this test and gets KVMESH_QUALITY_NONE
        // from the default case further down.
        if (measure >= KVMESH_ASPECTRATIO && measure <= KVMESH_ORTHOGONALITY)
            return GetAdditionalQualityMeasure(mesh, type, node, metric, measure);
        return KVMESH_QUALITY_NONE;
    }
}
