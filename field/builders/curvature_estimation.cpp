// Size field from the curvature estimated on the shell itself: radii from
// circles fitted along const edges and from the turn of the vertex normals
// elsewhere, filtered, turned into chord lengths and graded.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "field/graded_field_grid.h"
#include "field/tensor_field.h"
#include "foundation/circle_fit.h"
#include "foundation/printf.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell_store.h"

namespace {

// Four vertices on each side of the middle one, so a fit uses at most nine points.
constexpr int kFitHalfRun = 4;
constexpr int kEdgeSamples = 7;
constexpr double kGradingLimit = 1.2;

// Holds one radius per vertex, 0 where none is known, and writes sizes from them. Mark must run
// first: it sizes the radius array, collects the feature vertices and stores the face group
// numbers that later steps read. The size methods belong after Run. The shell and ext info are
// held by reference, so both must outlive this object, and the shell's vertices must not change
// while it is in use.
class CurvatureEstimate {
public:
    // Dereferences the search table without a check; the callers make sure that the shell has one.
    CurvatureEstimate(KvShell& shell, const KvShlExtInfo& ext)
        : shell_(shell), ext_(ext), table_(*shell.GetSearchTable()), feature_(&shell) {}

    void Mark();
    void EdgeCurvature();
    void InFaceCurvature();
    void NoiseFiltering();
    void SizePerVertex(KvGradedFieldGrid& grid, double tau, double lo) const;
    void SizePerEdge(KvGradedFieldGrid& grid, double tau, double lo) const;
    // Estimation steps in order; radii per vertex id afterwards.
    void Run() {
        KvPrintf("Marking\n");
        Mark();
        KvPrintf("Edge Curvature\n");
        EdgeCurvature();
        KvPrintf("In-Face Curvature\n");
        InFaceCurvature();
        KvPrintf("Noise Filtering\n");
        NoiseFiltering();
    }
    const std::vector<double>& Radii() const { return radius_; }

private:
    KvShell& shell_;
    const KvShlExtInfo& ext_;
    const KvShellSearchTable& table_;
    // Vertices on const edges and at junctions. Their radii come from the edge fits alone; the
    // in-face estimate and the filter pass them by.
    KvShellVertexStore feature_;
    std::vector<double> radius_;

    double& Radius(KvShellVertexHandle v) { return radius_[static_cast<size_t>(shell_.GetVertexIdFromHandle(v))]; }
    double Radius(KvShellVertexHandle v) const {
        return radius_[static_cast<size_t>(shell_.GetVertexIdFromHandle(v))];
    }
    bool IsFeature(KvShellVertexHandle v) const { return feature_.IsIncluded(v) == KVOK; }
    bool HasPolygon(KvShellVertexHandle v) const {
        int64_t n = 0;
        KvShellPolygonView list;
        return table_.FindPolygonListByVertex(n, list, &shell_, v) == KVOK && n > 0;
    }
    bool IsJunction(KvShellVertexHandle v) const;
    // A smaller radius replaces a larger one; 0 means none yet.
    void Offer(KvShellVertexHandle v, double r) {
        // Offers of 5, 3 and 8 leave 3, so a vertex shared by several const edges keeps the
        // tightest fit.
        double& mine = Radius(v);
        if (mine == 0.0 || mine > r) mine = r;
    }
};

// Chord half-length of sagitta tau on a circle of radius r, at least lo.
double ChordSize(double r, double tau, double lo) {
    // With r = 2 and tau = 0.5 the half-chord is sqrt(1.75), about 1.32. Below tau the radius is
    // used directly, as the root would fail for very small radii.
    double s = r >= tau ? std::sqrt(2.0 * r * tau - tau * tau) : r;
    if (s <= lo) s = lo;
    return s;
}

// True where an edge at the vertex is not used by exactly two polygons, as on an open border, or
// where polygons of different face groups meet. The group test reads the scratch values set by
// Mark.
bool CurvatureEstimate::IsJunction(KvShellVertexHandle v) const {
    const KvShellVtxToEdgTableValues* edges = table_.FindEdgeListByVertex(&shell_, v);
    if (edges)
        for (int64_t e = 0; e < edges->GetN(); ++e)
            if (table_.GetNumPolygonUsingEdge(&shell_, v, (*edges)[e].vertex) != 2) return true;
    int64_t n = 0;
    KvShellPolygonView list;
    if (table_.FindPolygonListByVertex(n, list, &shell_, v) != KVOK || n == 0) return false;
    // Comparing with the first polygon is enough, since one mismatch proves two groups. Polygons
    // in no group share -1 and so count as one group.
    const int32_t group = list[0]->payload.Scratch();
    for (int64_t p = 1; p < n; ++p)
        if (list[p]->payload.Scratch() != group) return true;
    return false;
}

void CurvatureEstimate::Mark() {
    // Replaces whatever the polygon scratch held before, and the values are left in place
    // afterwards. A polygon listed in two groups ends up with the later number.
    shell_.SetPolygonScratchAll(-1);
    for (int64_t g = 0; g < ext_.faceGroup.GetN(); ++g)
        for (KvShellPolygonHandle p : ext_.faceGroup[g].polygon)
            if (p) p->payload.Scratch() = static_cast<int32_t>(g);
    for (const KvShlExtConstEdge& edge : ext_.constEdge)
        for (KvShellVertexHandle v : edge.vertex)
            if (v) feature_.AddVertex(v);
    // Comes after the scratch values are complete, because IsJunction compares them.
    for (KvShellVertexHandle v = shell_.FindNextVertex(nullptr); v; v = shell_.FindNextVertex(v))
        if (!IsFeature(v) && IsJunction(v)) feature_.AddVertex(v);
    radius_.assign(static_cast<size_t>(shell_.GetNumVertex()), 0.0);
}

// Fits a circle to a sliding run of vertices along each const edge and offers its radius to the
// middle vertex. A failed fit offers nothing.
void CurvatureEstimate::EdgeCurvature() {
    std::vector<KvVec3> run;
    for (const KvShlExtConstEdge& edge : ext_.constEdge) {
        const int64_t n = edge.vertex.GetN();
        for (int64_t i = 0; i < n; ++i) {
            run.clear();
            // The run is cut off at the ends: with 20 vertices, i = 10 takes 6 to 14, but i = 2
            // takes 0 to 6.
            for (int64_t l = std::max<int64_t>(0, i - kFitHalfRun); l <= std::min(n - 1, i + kFitHalfRun); ++l)
                if (edge.vertex[l]) run.push_back(edge.vertex[l]->payload.position);
            // A circle needs three points, and the middle vertex must exist to receive the radius.
            if (run.size() < 3 || !edge.vertex[i]) continue;
            KvVec3 centre, normal;
            double r = 0.0;
            if (KvFitCircleToPoints(centre, normal, r, static_cast<int64_t>(run.size()), run.data(), 0) == KVOK)
                Offer(edge.vertex[i], r);
        }
    }
}

// Estimates the radius at each vertex inside a face from how far the normal turns towards its
// neighbours. Features are left out, as are vertices with no polygon or no usable normal.
void CurvatureEstimate::InFaceCurvature() {
    std::vector<double> candidate;
    for (KvShellVertexHandle v = shell_.FindNextVertex(nullptr); v; v = shell_.FindNextVertex(v)) {
        const KvVec3 u = shell_.GetVertexNormal(v);
        if (IsFeature(v) || !HasPolygon(v) || u.Length() < KvTolerance) continue;
        const KvShellVtxToEdgTableValues* edges = table_.FindEdgeListByVertex(&shell_, v);
        if (!edges) continue;
        candidate.clear();
        for (int64_t e = 0; e < edges->GetN(); ++e) {
            const KvShellVertexHandle w = (*edges)[e].vertex;
            const KvVec3 nw = shell_.GetVertexNormal(w);
            if (nw.Length() < KvTolerance) continue;
            // Rounding can push the dot product of two unit normals just past 1, where acos would
            // return NaN.
            const double theta = std::acos(std::clamp(u.Dot(nw), -1.0, 1.0));
            const double d = (w->payload.position - v->payload.position).Length();
            // Distance over angle is the radius of an arc: 1 unit with a turn of 0.1 radians gives
            // 10. A turn below the tolerance is flat and gives no candidate.
            if (d > KvTolerance && theta > KvTolerance) candidate.push_back(d / theta);
        }
        if (candidate.empty()) continue;
        std::sort(candidate.begin(), candidate.end());
        // The second smallest is taken so that one odd neighbour cannot decide alone: 2, 9 and 10
        // give 9. A single candidate is used as it is.
        Offer(v, candidate[candidate.size() > 1 ? 1 : 0]);
    }
}

// Replaces each in-face radius by the median of itself and its known non-feature neighbours. The
// change is made in place, so vertices later in the walk see values already filtered.
void CurvatureEstimate::NoiseFiltering() {
    std::vector<double> value;
    for (KvShellVertexHandle v = shell_.FindNextVertex(nullptr); v; v = shell_.FindNextVertex(v)) {
        if (IsFeature(v) || !HasPolygon(v)) continue;
        value.clear();
        const KvShellVtxToEdgTableValues* edges = table_.FindEdgeListByVertex(&shell_, v);
        if (edges)
            for (int64_t e = 0; e < edges->GetN(); ++e) {
                const KvShellVertexHandle w = (*edges)[e].vertex;
                if (!IsFeature(w) && Radius(w) != 0.0) value.push_back(Radius(w));
            }
        // The vertex's own radius goes in even when it is 0, so the list is not empty. A vertex
        // without a radius can gain one: 0, 4 and 6 give 4. With an even count the upper middle
        // value is taken.
        value.push_back(Radius(v));
        std::sort(value.begin(), value.end());
        Radius(v) = value[value.size() / 2];
    }
}

void CurvatureEstimate::SizePerVertex(KvGradedFieldGrid& grid, double tau, double lo) const {
    for (KvShellVertexHandle v = shell_.FindNextVertex(nullptr); v; v = shell_.FindNextVertex(v))
        if (Radius(v) > 0.0) grid.LowerCellCorners(v->payload.position, ChordSize(Radius(v), tau, lo));
}

// Samples sizes along edges inside a face, so that cells between two distant vertices are refined
// too. Radii are interpolated linearly between the ends.
void CurvatureEstimate::SizePerEdge(KvGradedFieldGrid& grid, double tau, double lo) const {
    KvShellEdgeHandle edge = nullptr;
    for (KVRESULT ok = table_.RewindEdgeIterator(&shell_, edge); ok == KVOK && edge;
         ok = table_.FindNextEdge(&shell_, edge)) {
        const KvShellPolygonView polygons = table_.FindPolygonListByEdge(&shell_, edge);
        if (!polygons || polygons->GetN() != 2) continue;
        if ((*polygons)[0]->payload.Scratch() != (*polygons)[1]->payload.Scratch()) continue;
        KvShellVertexHandle a = nullptr, b = nullptr;
        if (table_.GetEdge(&shell_, a, b, edge) != KVOK || !a || !b) continue;
        // Both radii would describe const edges here and say nothing about the face between them.
        if (IsFeature(a) && IsFeature(b)) continue;
        const double r1 = Radius(a), r2 = Radius(b);
        // An unknown radius of 0 would act as a sharp bend: 0 and 8 would give 1 at the first
        // sample.
        if (r1 == 0.0 || r2 == 0.0) continue;
        const KvVec3& p1 = a->payload.position;
        const KvVec3& p2 = b->payload.position;
        for (int k = 1; k <= kEdgeSamples; ++k) {
            // Samples lie at 1/8 to 7/8 of the edge; the ends are covered by SizePerVertex. Radii
            // 2 and 10 give 6 in the middle.
            const double t = k / 8.0;
            grid.LowerCellCorners(p1 * (1.0 - t) + p2 * t, ChordSize((1.0 - t) * r1 + t * r2, tau, lo));
        }
    }
}

}  // namespace

KvGradedFieldGrid* KvTensorField::CreateGradedTensorFromCurvatureEstimation(KvShell* shell, const KvShlExtInfo* ext,
                                                                           const double& minSize,
                                                                           const double& maxSize,
                                                                           const double& tolerance, int cellCount) {
    if (!shell || !shell->GetSearchTable()) {
        KvPrintf("KvTensorField::CreateGradedTensorFromCurvatureEstimation\n");
        KvPrintf("  Requires shell search table.\n");
        return nullptr;
    }
    KvVec3 lo, hi;
    shell->GetBoundingBox(lo, hi);
    double* low[3] = {&lo.x, &lo.y, &lo.z};
    double* high[3] = {&hi.x, &hi.y, &hi.z};
    // A flat shell has no thickness along one axis, so that axis is widened by 1 each way to give
    // the grid a volume.
    for (int a = 0; a < 3; ++a)
        if (*high[a] - *low[a] < KvTolerance) {
            *low[a] -= 1.0;
            *high[a] += 1.0;
        }
    std::unique_ptr<KvGradedFieldGrid> grid(new (std::nothrow) KvGradedFieldGrid);
    if (!grid || !grid->CreateByCellCount(cellCount, lo, hi)) return nullptr;
    const double lower = 0.6 * minSize, upper = 0.6 * maxSize;
    shell->Encache();
    // Stands in for a null ext and is declared before the estimate, which keeps a reference to it.
    KvShlExtInfo none;
    CurvatureEstimate estimate(*shell, ext ? *ext : none);
    estimate.Run();
    KvPrintf("Making sizing grid\n");
    // Every node starts at the cap, which is where the upper limit enters; ChordSize applies just
    // the lower one.
    for (int64_t n = 0; n < grid->size.GetN(); ++n) grid->size[n] = upper;
    KvPrintf("Per Vertex\n");
    estimate.SizePerVertex(*grid, tolerance, lower);
    KvPrintf("Per Edge\n");
    estimate.SizePerEdge(*grid, tolerance, lower);
    KvPrintf(".\n");
    // Grading comes last because it has to see all the sizes written above.
    KvApplyGradingLimit(grid.get(), kGradingLimit, 0, nullptr);
    return grid.release();
}

// Gives one unsigned curvature per vertex id. The output is cleared first, so it is empty on
// failure. Like the grid builder, it overwrites the polygon scratch.
KVRESULT KvEstimateVertexCurvature(KvShell* shell, const KvShlExtInfo* ext, std::vector<double>& curvature) {
    curvature.clear();
    if (!shell || !shell->GetSearchTable()) return KVERR;
    shell->Encache();
    KvShlExtInfo none;
    CurvatureEstimate estimate(*shell, ext ? *ext : none);
    estimate.Run();
    // A radius of 4 gives 0.25; a vertex with no radius gets 0, the same as a flat one.
    for (double r : estimate.Radii()) curvature.push_back(r > 0.0 ? 1.0 / r : 0.0);
    return KVOK;
}
