#pragma once
// Shape measures of mesh elements: numbered measures of an element given by
// its type and nodes or by its handle, corner Jacobians, tet radius ratios,
// face corner angles and the node-neighbourhood diagnostics of the
// smoothers. Every measure reads node positions afresh and changes nothing.
//
// Metric: an optional 3×3 matrix M; with it a position or edge vector v is
// measured as the solution x of M·x = v (a metric whose system is singular
// relative to its own scale leaves v as it is).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/matrix.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshopt/exact_root.h"

class KvTensorField;
class KvGradedFieldGrid;

using KvMeshQualityMeasure = int;

// The metric a size field gives the quality measures at a point: the field's
// axes with column j scaled by size j, written into m. Null (no metric) for
// no field or an isotropic one, so that such runs measure exactly as
// without a field.
const KvMatrix3x3* KvGetSizeFieldMetric(KvMatrix3x3& m, const KvTensorField* field, const KvVec3& at);
// The same at the centroid of the tet's four nodes.
const KvMatrix3x3* KvGetSizeFieldMetricOfTet(KvMatrix3x3& m, const KvTensorField* field,
                                             const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4]);

inline constexpr KvMeshQualityMeasure KVMESH_ZERO = 0;
inline constexpr KvMeshQualityMeasure KVMESH_RADIUSRATIO = 1;
inline constexpr KvMeshQualityMeasure KVMESH_BOUNDARYNORMAL = 2;
inline constexpr KvMeshQualityMeasure KVMESH_TETRASTRETCH = 3;
inline constexpr KvMeshQualityMeasure KVMESH_SCALEDJACOBIAN = 4;
inline constexpr KvMeshQualityMeasure KVMESH_EDGERATIO = 5;
inline constexpr KvMeshQualityMeasure KVMESH_EDGEHEIGHTRATIO = 6;
inline constexpr KvMeshQualityMeasure KVMESH_NUMEXTEDGE = 7;
inline constexpr KvMeshQualityMeasure KVMESH_ASPECTRATIO = 8;
inline constexpr KvMeshQualityMeasure KVMESH_DETERMINANT = 9;
inline constexpr KvMeshQualityMeasure KVMESH_MAXWARPAGE = 10;
inline constexpr KvMeshQualityMeasure KVMESH_TAPER = 13;
inline constexpr KvMeshQualityMeasure KVMESH_SURFACEAREA = 15;
inline constexpr KvMeshQualityMeasure KVMESH_ELEMENTSTRETCH = 16;
inline constexpr KvMeshQualityMeasure KVMESH_EQUIANGLESKEWNESS = 18;
inline constexpr KvMeshQualityMeasure KVMESH_SHORTESTEDGE = 22;
inline constexpr KvMeshQualityMeasure KVMESH_ORTHOGONALITY2 = 23;
inline constexpr KvMeshQualityMeasure KVMESH_FACENORMALANGLE = 24;
inline constexpr KvMeshQualityMeasure KVMESH_ORTHOGONALITY = 25;

// What no measure can give.
inline constexpr double KVMESH_QUALITY_NONE = 1e32;

// The circumradius over the inradius of a tet, KVMESH_QUALITY_NONE for one
// without an inradius above KvTolerance or without a circumsphere. The two
// spheres share the edge vectors from p0, their cross products and the
// triple product; this works them out once, each with the operations of
// KvGetInscribedSphereRadius and KvGetCircumSphere in their order, so the
// value is theirs to the bit. The flips ask for millions of ratios, many of
// them on one face (p0 p1 p2) with one fourth corner after another: what
// the face alone fixes is worked out once for all of them.
// Its roots are KvRootOf's: the same bits, without the branch to the
// library call that errno would need.
class KvTetRadiusRatioOnFace {
public:
    KvTetRadiusRatioOnFace(const KvVec3& p0, const KvVec3& p1, const KvVec3& p2)
        : p0_(p0), a_(p1 - p0), b_(p2 - p0), c3_(a_.Cross(b_)), f3_(KvRootOf(c3_.SquareLength())), aa_(a_.SquareLength()),
          bb_(b_.SquareLength()) {}
    double Ratio(const KvVec3& p3) const { return RatioUnlessBound<false>(p3, nullptr); }

    // What Below needs of the face and the threshold, made once for many
    // fourth corners.
    struct Bound {
        double tt4;   // four times the threshold squared, widened by the margin
        bool usable;  // the face is not too far out for its size
    };
    Bound MakeBound(double t) const {
        return {4.0 * t * t * (1.0 + 1e-6), p0_.SquareLength() <= 1e12 * std::max(aa_, bb_)};
    }
    // Ratio(p3) < t to the bit, for the b made with this t. Most tets asked
    // fail, and the circumradius is at least half the longest edge at p0:
    // with the inradius in hand, that shows most failures before the
    // circumsphere. The bound's rounding, and the sphere's, stay far inside
    // its margin only for a tet not too flat for that edge and a face not
    // too far out; any other tet takes the sphere.
    // In line at its callers: out of line the face is read again each time.
    [[gnu::always_inline]] bool Below(const KvVec3& p3, double t, const Bound& b) const {
        return RatioUnlessBound<true>(p3, &b) < t;
    }

private:
    // The ratio; with a bound, infinity where the bound shows it at least
    // the bound's threshold.
    template <bool kBound>
    [[gnu::always_inline]] double RatioUnlessBound(const KvVec3& p3, const Bound* b) const {
        const KvVec3 c = p3 - p0_;
        const KvVec3 c1 = b_.Cross(c), c2 = c.Cross(a_);
        const double f1 = KvRootOf(c1.SquareLength()), f2 = KvRootOf(c2.SquareLength());
        const double total = KvRootOf((c1 + c2 + c3_).SquareLength()) + f1 + f2 + f3_;
        if (total == 0.0) return KVMESH_QUALITY_NONE;
        const double triple = a_.Dot(c1);
        const double r = std::fabs(triple) / total;
        // Without an inradius the circumsphere cannot change the answer.
        if (!(r > KvTolerance)) return KVMESH_QUALITY_NONE;
        const double cc = c.SquareLength();
        if (kBound && b->usable) {
            const double m = std::max(std::max(aa_, bb_), cc);
            if (m >= b->tt4 * (r * r) && triple * triple >= 1e-12 * (m * m * m))
                return std::numeric_limits<double>::infinity();
        }
        const double t = 2.0 * triple;
        if (t == 0.0) return KVMESH_QUALITY_NONE;
        const KvVec3 center = p0_ + (c1 * aa_ + c2 * bb_ + c3_ * cc) / t;
        return KvRootOf((p0_ - center).SquareLength()) / r;
    }

    KvVec3 p0_, a_, b_, c3_;
    double f3_, aa_, bb_;
};

inline double KvTetRadiusRatio(const KvVec3& p0, const KvVec3& p1, const KvVec3& p2, const KvVec3& p3) {
    return KvTetRadiusRatioOnFace(p0, p1, p2).Ratio(p3);
}

struct KvMeshNodeQuality {
    double SJaco = 0.0;
    double Rr = 0.0;
    double Fold = 0.0;
    double ELRatio = 0.0;
    int32_t NInvTet = 0;
};

class KvMeshQuality {
public:
    // Thresholds of the node-neighbourhood diagnostics only.
    double sJacoThreshold;
    double rrThreshold;
    double foldThreshold;
    double elRatioThreshold;

    KvMeshQuality();

    // ---- Element measures ---------------------------------------------------
    double GetQualityMeasure(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                             const KvMatrix3x3* metric, KvMeshQualityMeasure measure) const;
    double GetElem3dQualityMeasure(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem, const KvMatrix3x3* metric,
                                   KvMeshQualityMeasure measure) const;
    // Measures 8 to 25.
    double GetAdditionalQualityMeasure(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                       const KvMatrix3x3* metric, KvMeshQualityMeasure measure) const;
    // The same from positions (null node handles of a list read as the
    // origin); 24 needs the mesh and gives 0 here.
    double GetAdditionalQualityMeasureOfPositions(int type, const KvVec3 pos[], const KvMatrix3x3* metric,
                                                  KvMeshQualityMeasure measure) const;

    double GetVolumeChange(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) const;
    KVRESULT GetRadiusRatioOfTet(const KvHexDominantMesh* mesh, double& value, KvMeshElem3dHandle elem,
                                 const KvMatrix3x3* metric) const;
    double GetRadiusRatioOfTetNodes(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                                    const KvMatrix3x3* metric) const;
    double GetRadiusRatioOfTetPositions(const KvVec3 pos[4], const KvMatrix3x3* metric) const;
    double GetTetraStretch(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                           const KvMatrix3x3* metric) const;
    double GetTetraStretchOfPositions(const KvVec3 pos[4], const KvMatrix3x3* metric) const;
    double GetQuadWarpCosOfPositions(const KvVec3& q0, const KvVec3& q1, const KvVec3& q2, const KvVec3& q3) const;
    // Measure 2.
    double GetBoundaryNormalAlignment(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[]) const;
    // Measure 6.
    double GetEdgeHeightRatio(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[]) const;
    // Measure 24.
    double GetFaceNormalAngle(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[]) const;
    // The same for a face given by its n corners between elements centred
    // at c0 and c1.
    double GetFaceNormalAngleBetween(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[],
                                     const KvVec3& c0, const KvVec3& c1) const;
    // The largest corner angle of a face; the smallest goes to `smallest`.
    double GetMinMaxAngleOfElem2d(double& smallest, double& largest, const KvHexDominantMesh* mesh,
                                  KvMeshElem2dHandle elem) const;
    // The same for a face given by its n corners in order.
    double GetMinMaxAngleOfNodes(double& smallest, double& largest, const KvHexDominantMesh* mesh, int n,
                                 const KvMeshNodeHandle node[]) const;

    // ---- Corner Jacobians (1, or 0 when a corner cannot be measured) --------
    KVRESULT ComputeJacobianDeterminantAtCorner(double& value, int type, const KvVec3 pos[], int corner, int scaled,
                                                const KvMatrix3x3* metric) const;
    // The edge vectors ComputeJacobianDeterminantAtCorner takes at a corner,
    // as (head, tail) corner numbers: vector k of triple i is
    // pos[end[i][k][0]] - pos[end[i][k][1]]. One triple, or four whose
    // smallest product counts (the pyramid apex, the seven-node top); 0 for
    // a corner that cannot be measured.
    static int GetCornerTriples(int type, int corner, int8_t end[4][3][2]);
    // The same for every type and corner, built once: n[type][corner] and
    // end[type][corner] (0 triples outside the solid types).
    struct CornerTripleRows {
        int8_t n[KVMESH_HEX7 + 1][KVMESH_MAX_NODE] = {};
        int8_t end[KVMESH_HEX7 + 1][KVMESH_MAX_NODE][4][3][2] = {};
    };
    static const CornerTripleRows& GetCornerTripleRows();
    // The smallest over the corners; 1e32 is written first.
    KVRESULT GetMinJacobianDeterminant(double& value, int type, const KvVec3 pos[], int scaled,
                                       const KvMatrix3x3* metric) const;
    KVRESULT ComputeJacobianDeterminant(const KvHexDominantMesh* mesh, double& value, int type,
                                        const KvMeshNodeHandle node[], int scaled, const KvMatrix3x3* metric) const;
    KVRESULT ComputeJacobianDeterminantAtNode(const KvHexDominantMesh* mesh, double& value, KvMeshElem3dHandle elem,
                                              KvMeshNodeHandle node, int scaled, const KvMatrix3x3* metric) const;
    KVRESULT GetMinJacobianDeterminantOfElem3d(const KvHexDominantMesh* mesh, double& value, KvMeshElem3dHandle elem,
                                               int scaled, const KvMatrix3x3* metric) const;
    KVRESULT GetMinJacobianDeterminantAtNode(const KvHexDominantMesh* mesh, double& value, KvMeshNodeHandle node,
                                             int scaled, const KvMatrix3x3* metric) const;
    // The same, lowered by the corners at the far end of each edge of the node.
    KVRESULT GetMinJacobianDeterminantAroundNode(const KvHexDominantMesh* mesh, double& value,
                                                 KvMeshNodeHandle node, int scaled, const KvMatrix3x3* metric) const;

    // ---- Comparison -----------------------------------------------------------
    bool IsBetterThan(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                      const KvMatrix3x3* metric, KvMeshQualityMeasure measure, double reference) const;
    static bool IsBetterValue(KvMeshQualityMeasure measure, double a, double b);

    // ---- Node measures and diagnostics ------------------------------------------
    double GetNodeQualityMeasure(const KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvMatrix3x3* metric,
                                 KvMeshQualityMeasure measure) const;
    double GetWorstElem3dQualityMeasureAroundNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle node,
                                                  const KvMatrix3x3* metric, KvMeshQualityMeasure measure) const;
    KVRESULT GetNodeSJacoRrAndInvertedTet(const KvHexDominantMesh* mesh, double& sJaco, double& rr, int32_t& nInvTet,
                                          KvMeshNodeHandle node, const KvMatrix3x3* metric) const;
    KVRESULT GetMinCornerJacobianNearNode(const KvHexDominantMesh* mesh, double& value, KvMeshElem3dHandle elem,
                                          KvMeshNodeHandle node, KvMeshNodeHandle excluded, int scaled,
                                          const KvMatrix3x3* metric) const;
    double GetEdgeLengthRatioAroundNode(KvMeshEdgeHandle pair[2], const KvHexDominantMesh* mesh,
                                        KvMeshNodeHandle node) const;
    // Mode 1 fills every field; any other mode SJaco only.
    void MeasureNodeQuality(KvMeshNodeQuality& q, const KvHexDominantMesh* mesh, KvMeshNodeHandle node,
                            int mode) const;
    void PrintNodeQuality(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
    // Measures the node into `now` and compares with `old`: 1 when nothing
    // got worse, 0 at the first violation.
    KVBOOL CheckNodeQualityViolation(KvMeshNodeQuality& now, const KvMeshNodeQuality& old,
                                     const KvHexDominantMesh* mesh, KvMeshNodeHandle node, int mode,
                                     int verbose) const;
    // Elements exposed by many boundary edges: kind 0 for more than three,
    // kind 1 for exactly two meeting at a node; 0 otherwise.
    KVRESULT ClassifyExposedElem3d(int& count, int& kind, const KvHexDominantMesh* mesh,
                                   KvMeshElem3dHandle elem) const;

    // ---- Candidates for hex-dominant meshing (mesh_quality_hdom.cpp) -----------
    // 1 when an element of the type on the nodes passes the candidate tests
    // against the thresholds, with its score (larger is better) in value.
    KVBOOL GetHdomCandidateQuality(const KvHexDominantMesh* mesh, double& value, int type,
                                   const KvMeshNodeHandle node[], const KvHdomCandidateThreshold& threshold,
                                   const KvMatrix3x3* metric) const;

    // ---- Whole-mesh reports (quality_pass.cpp, low_quality_shell.cpp) -----------
    // The surface of the elements selected by the measure and threshold,
    // written as an SRF file; count gets their number. With nothing selected
    // no file is written (an existing one is left alone). 1, or 0 when the
    // file cannot be written.
    int SaveLowQualityElemShell(const KvHexDominantMesh* mesh, int64_t& count, const char* fileName, int measure,
                                double threshold) const;
    // "-tfdqualadp": every node of the grid (and of its sub-grids) under an
    // element whose edge-height ratio r exceeds the threshold t is scaled by
    // t / r, or by minScale where t / r falls below it. 1 when an element
    // exceeded the threshold, else 0 with the grid unchanged.
    int AdaptFieldToQuality(const KvHexDominantMesh* mesh, KvGradedFieldGrid* grid, double minScale,
                            double aspectThreshold) const;

    // Positions of a node list (null handles give the origin); 0 when the
    // type has no nodes.
    static int GetPositions(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[], KvVec3 pos[]);
    // v replaced by the solution of M·v' = v when M is given and solvable.
    static void ApplyMetric(KvVec3& v, const KvMatrix3x3* metric);

private:
    // Smallest warp cosine of the used quads at a node, from 1.
    double MeasureFold(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
};
