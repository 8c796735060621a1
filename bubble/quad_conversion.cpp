// Quad-dominant and all-quad surfaces from the remeshed triangles: pairs of
// triangles become quads, best-shaped first; then every polygon is split
// into quads through its centre and the midpoints of its sides.
#include <cmath>

#include "bubble/store.h"
#include "bubble/surface_quad.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "foundation/segmented_array.h"
#include "foundation/sort.h"
#include "shell2d/shell2d.h"
#include "shelltools/crawl/polygon_group.h"

namespace {

// A square of 0.1 as the doubles compute it: below it a quad is scaled up
// before the planar diagonal test.
constexpr double kSmallSquareDistance = 0.1 * 0.1;
constexpr double kFoldCosine = 0.173648;      // about 80 degrees
constexpr double kCornerCosineLimit = 0.8;    // corners of about 36.87 to 143.13 degrees
constexpr int64_t kMidpointBuckets = 65535;

using KvBubbleMidpointTable = KvFixedLengthToMultiHashTable<KvShellVertexHandle, 2, 1>;

void Positions(KvVec3 p[4], const KvShell& shell, const KvShellVertexHandle quad[4]) {
    for (int i = 0; i < 4; ++i) shell.GetVertexPosition(p[i], quad[i]);
}

// 1 when the diagonal P1–P3 lies inside the outline P0..P3, seen in the
// best-fit plane of the four points.
KVBOOL DiagonalP1P3IsInside(const KvVec3 p[4]) {
    KvShell2d outline;
    KvShell2dVertexHandle v[4];
    for (int i = 0; i < 4; ++i) v[i] = outline.AddVertex(p[i], 0);
    KvShell2dEdgeHandle e[4];
    for (int i = 0; i < 4; ++i) e[i] = outline.AddEdge(v[i], v[(i + 1) % 4]);
    if (!outline.SetProjectionFromBestFitPlane()) return 0;
    return outline.TwoEdgeTriangleIsRemovable(e[1], e[2], nullptr);
}

// The absolute cosine of every corner's exterior angle, summed; -1 when a
// corner is sharper or flatter than the limit allows.
double CornerScore(const KvVec3 p[4]) {
    KvVec3 e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = p[(i + 1) % 4] - p[i];
        e[i].Normalize();
    }
    double score = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double c = std::fabs(e[i].Dot(e[(i + 1) % 4]));
        if (c > kCornerCosineLimit) return -1.0;
        score += c;
    }
    return score;
}

void PairKeys(uint32_t keys[2], const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    keys[0] = shell.GetSearchKey(a);
    keys[1] = shell.GetSearchKey(b);
}

// The midpoint vertex of (a, b) when the table holds exactly one; null
// otherwise.
KvShellVertexHandle FindMidpoint(KvBubbleMidpointTable& table, const KvShell& shell, KvShellVertexHandle a,
                                 KvShellVertexHandle b) {
    uint32_t keys[2];
    PairKeys(keys, shell, a, b);
    const auto* values = table.FindElement(2, keys);
    return values && values->GetN() == 1 ? (*values)[0] : nullptr;
}

KvShellVertexHandle AddMidpoint(KvBubbleMidpointTable& table, KvShell& shell, KvShellVertexHandle a,
                                KvShellVertexHandle b) {
    KvVec3 pa, pb;
    shell.GetVertexPosition(pa, a);
    shell.GetVertexPosition(pb, b);
    const KvShellVertexHandle m = shell.AddVertex((pa + pb) * 0.5);
    uint32_t keys[2];
    PairKeys(keys, shell, a, b);
    if (m) table.AddElement(2, keys, m);
    return m;
}

}  // namespace

KVBOOL KvBubbleStore::CheckQuadShape(const KvShellVertexHandle quad[4]) const {
    KvVec3 p[4];
    Positions(p, shell, quad);
    double nearest = HUGE_VAL;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const double d = (p[j] - p[i]).SquareLength();
            if (d < nearest) nearest = d;
        }
    if (nearest < kSmallSquareDistance) {
        // The planar tests work to the global tolerance: give a small quad
        // the size at which they see its shape.
        const double d = std::sqrt(nearest);
        if (d < KvTolerance) return 0;
        const KvVec3 origin = p[0];
        for (KvVec3& x : p) x = (x - origin) * (0.1 / d);
    }
    KvVec3 atQ0 = (p[0] - p[3]).Cross(p[1] - p[0]);
    KvVec3 atQ2 = (p[2] - p[1]).Cross(p[3] - p[2]);
    if (!atQ0.Normalize() || !atQ2.Normalize()) return 0;
    if (atQ0.Dot(atQ2) < kFoldCosine) return 0;
    return DiagonalP1P3IsInside(p);
}

KVBOOL KvBubbleStore::CheckQuadConvexity(const KvShellVertexHandle quad[4]) const {
    KvVec3 p[4];
    Positions(p, shell, quad);
    for (int k = 0; k < 5; ++k) {
        KvPlane plane;
        const KVRESULT made = k < 4 ? plane.MakePlaneFromTriangle(p[k], p[(k + 1) % 4], p[(k + 2) % 4])
                                    : plane.MakeBestFitPlane(4, p);
        if (!made) return 0;
        KvVec3 q[4];
        for (int i = 0; i < 4; ++i) plane.GetNearestPoint(q[i], p[i]);
        const KvVec3 n = (q[1] - q[0]).Cross(q[2] - q[1]);
        for (int i = 1; i < 4; ++i) {
            const KvVec3 turn = (q[(i + 1) % 4] - q[i]).Cross(q[(i + 2) % 4] - q[(i + 1) % 4]);
            if (turn.Dot(n) < 0.0) return 0;
        }
    }
    return 1;
}

KVRESULT KvBubbleStore::CreateQuadDominantMeshOutOfTriangularMesh() {
    if (!constEdgePairTable) {
        KvErrorPrintf("KvBubbleStore::CreateQuadDominantMeshOutOfTriangularMesh()\n");
        KvErrorPrintf("  This function works only after surface remeshing.\n");
        return KVERR;
    }
    const KvShellSearchTable* table = shell.GetSearchTable();
    KvShellEdgeHandle edge = nullptr;
    if (!table || !table->RewindEdgeIterator(&shell, edge)) return KVOK;
    KvPrintf("MakeQuadDominantMesh\n");
    KvProgressCounter progress;
    progress.Begin(table->GetNumEdge());

    // Records stay where they are made; the sort moves scores and pointers.
    KvSegmentedArray<KvBubbleQuadCandidate> candidates;
    KvArray<double, 1> scores;
    do {
        progress.Increment();
        KvBubbleQuadCandidate c;
        table->GetEdge(&shell, c.edge[0], c.edge[1], edge);
        if (IsConstEdgePiece(c.edge[0], c.edge[1])) continue;
        if (!KvShellMakeQuadForSwapping(c.quad, c.triangle, shell, c.edge[0], c.edge[1])) continue;
        if (!CheckQuadShape(c.quad) || !CheckQuadConvexity(c.quad)) continue;
        KvVec3 p[4];
        Positions(p, shell, c.quad);
        const double score = CornerScore(p);
        if (score < 0.0) continue;
        if (!candidates.Append(c) || !scores.Append(score)) return KVERR;
    } while (table->FindNextEdge(&shell, edge));
    progress.End();

    KvArray<KvBubbleQuadCandidate*, 1> order;
    if (!order.Alloc(candidates.GetN(), 0)) return KVERR;
    for (int64_t i = 0; i < candidates.GetN(); ++i) order[i] = &candidates[i];
    KvPrintf("  Sorting ...\n");
    KvSortDoubleWithKnownRange(scores.GetN(), scores.GetArray(), order.GetArray());
    KvPrintf("  Making elements...\n");
    return CreateQuadFromCandidateList(order.GetN(), order.GetArray());
}

KVRESULT KvBubbleStore::CreateQuadFromCandidateList(int64_t n, KvBubbleQuadCandidate* const* candidates) {
    for (int64_t i = 0; i < n; ++i) {
        const KvBubbleQuadCandidate& c = *candidates[i];
        KvShellVertexHandle quad[4];
        KvShellPolygonHandle triangle[2];
        // Fails once either triangle has joined a better quad.
        if (!KvShellMakeQuadForSwapping(quad, triangle, shell, c.edge[0], c.edge[1])) continue;
        const KvBubbleFace* face = shell.GetPolygon(triangle[0]);
        const int32_t group = face ? face->faceGroupId : -1;
        const uint16_t flags = face ? face->GetFaceFlags() : 0;
        shell.DeletePolygon(triangle[0]);
        shell.DeletePolygon(triangle[1]);
        if (KvBubbleFace* made = shell.GetPolygon(shell.AddPolygon(4, quad))) {
            made->faceGroupId = group;
            made->SetFaceFlags(flags);
        }
    }
    return KVOK;
}

KVRESULT KvBubbleStore::ConvertQuadDominantToAllQuad() {
    KvBubbleMidpointTable midpoints(kMidpointBuckets);
    midpoints.EnableAutoResizing();
    // The edges first: new vertices must not disturb the table's walk.
    KvArray<KvShellVertexHandle, 2> ends;
    if (const KvShellSearchTable* table = shell.GetSearchTable()) {
        KvShellEdgeHandle edge = nullptr;
        for (bool more = table->RewindEdgeIterator(&shell, edge); more; more = table->FindNextEdge(&shell, edge)) {
            KvShellVertexHandle a = nullptr, b = nullptr;
            table->GetEdge(&shell, a, b, edge);
            ends.Append(a);
            ends.Append(b);
        }
    }
    for (int64_t i = 0; i + 1 < ends.GetN(); i += 2) AddMidpoint(midpoints, shell, ends[i], ends[i + 1]);

    KvArray<KvShellVertexHandle, 8> corner, middle;
    KvShellPolygonHandle previous = nullptr;
    for (KvShellPolygonHandle p = shell.FindPrevPolygon(nullptr); p; p = previous) {
        previous = shell.FindPrevPolygon(p);
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        if (n < 3) {  // no area to split
            shell.DeletePolygon(p);
            continue;
        }
        const KvShellVertexHandle* list = shell.GetVertexListOfPolygon(p);
        corner.Set(n, list);
        // A side whose pair holds several vertices cannot say which to use.
        bool ambiguous = false;
        for (int64_t i = 0; i < n && !ambiguous; ++i) {
            uint32_t keys[2];
            PairKeys(keys, shell, corner[i], corner[(i + 1) % n]);
            const auto* values = midpoints.FindElement(2, keys);
            ambiguous = values && values->GetN() > 1;
        }
        if (ambiguous) {
            KvErrorPrintf("KVRESULT KvBubble::ConvertQuadDominantToAllQuad(void)\n");
            KvErrorPrintf("  Internal Error\n");
            continue;
        }
        // Every side split before the centre is added: no neighbour is left
        // with a hanging node, no centre without its quads.
        middle.Set(n, nullptr);
        for (int64_t i = 0; i < n; ++i) {
            KvShellVertexHandle m = FindMidpoint(midpoints, shell, corner[i], corner[(i + 1) % n]);
            if (!m) m = AddMidpoint(midpoints, shell, corner[i], corner[(i + 1) % n]);
            if (!m) return KVERR;
            middle[i] = m;
        }
        KvVec3 centre;
        shell.GetCenterOfPolygon(centre, p);
        const KvBubbleFace* face = shell.GetPolygon(p);
        const int32_t group = face ? face->faceGroupId : -1;
        const uint16_t flags = face ? face->GetFaceFlags() : 0;
        const KvShellVertexHandle v = shell.AddVertex(centre);
        if (!v) return KVERR;
        for (int64_t i = 0; i < n; ++i) {
            const KvShellVertexHandle quad[4] = {corner[i], middle[i], v, middle[(i + n - 1) % n]};
            if (KvBubbleFace* made = shell.GetPolygon(shell.AddPolygon(4, quad))) {
                made->faceGroupId = group;
                made->SetFaceFlags(flags);
            }
        }
        shell.DeletePolygon(p);
    }

    KvArray<KvShellVertexHandle, 2> refined;
    for (auto* it = constEdgeList.first; it; it = it->next) {
        KvBubbleEdgeGroup& group = it->payload;
        const int64_t k = group.vertexList.GetN();
        if (k < 2) continue;
        refined.Set(0, nullptr);
        for (int64_t i = 0; i < k; ++i) {
            refined.Append(group.vertexList[i]);
            if (i + 1 == k && group.isLoop != 1) break;
            if (KvShellVertexHandle m = FindMidpoint(midpoints, shell, group.vertexList[i], group.vertexList[(i + 1) % k]))
                refined.Append(m);
        }
        group.vertexList = refined;
        RefreshEdgeConstBasedOnStoredVertexList(&group);
    }
    return KVOK;
}
