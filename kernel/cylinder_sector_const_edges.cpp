// Sector const edges on cylindrical face-group pairs: the polygons are
// marked by the direction around an axis that their normals face, and the
// edges between differently marked polygons become const edges.
#include <cmath>
#include <vector>

#include "foundation/polygon_measure.h"
#include "kernel/cylinder_sectors.h"

namespace {

constexpr int32_t kSectorMark = 0xFFFF;

int32_t SectorOf(KvShellPolygonHandle p) { return p->payload.Scratch() & kSectorMark; }

}  // namespace

int JdShellGroup::ConstrainSectorBoundary(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons,
                                          JdShellEdgeSet& pairs) {
    JdShell* s = GetShell(shell);
    if (!s) return 1;
    const KvShell& shl = s->shl;
    for (int64_t k = 0; k < n; ++k) {
        const KvShellPolygonHandle p = polygons[k];
        const KvArray<KvShellVertexHandle, 4> corners = p->payload.vertexList;
        const int64_t m = corners.GetN();
        for (int64_t i = 0; i < m; ++i) {
            const KvShellPolygonHandle q = s->GetNeighborPolygon(p, i);
            if (!q || SectorOf(q) == 0) continue;
            const uint32_t keys[2] = {shl.GetSearchKey(p), shl.GetSearchKey(q)};
            if (pairs.FindElement(2, keys)) continue;
            pairs.AddElement(2, keys, 1);
            const KvShellVertexHandle piece[2] = {corners[i], corners[(i + 1) % m]};
            if (SectorOf(p) == SectorOf(q) || s->IsEdgePieceConstrained(piece[0], piece[1]) == 1) continue;
            KvShellConstEdgeHandle current = AddConstEdge(shell, 2, piece, 0);
            for (KvShellVertexHandle v : piece) {
                KvShellConstEdgeList at;
                s->FindConstEdgeFromVertex(v, at);
                if (!current || at.GetN() != 2) continue;
                const KvShellConstEdgeHandle other = at[0] == current ? at[1] : at[0];
                if (other != current && MergeConstEdge(shell, other, current)) current = other;
            }
        }
    }
    return 1;
}

int JdShellGroup::ConstrainFaceGroupPairSector(JdShellHandle shell, const JdShellFaceGroupQuad& quad,
                                               JdShellEdgeSet& pairs) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvArray<KvShellPolygonHandle> polygons, second;
    s->GetFaceGroupLivePolygon(polygons, quad.faceGroup[0]);
    s->GetFaceGroupLivePolygon(second, quad.faceGroup[1]);
    for (KvShellPolygonHandle p : second) polygons.Append(p);
    std::vector<KvVec3> normals;
    for (KvShellPolygonHandle p : polygons) normals.push_back(s->shl.GetNormalOfPolygon(p));
    KvVec3 axis;
    bool usable = KvGetLeastSquareNormal(axis, static_cast<int64_t>(normals.size()), normals.data()) == 1;
    for (const KvVec3& normal : normals)
        if (std::fabs(normal.Dot(axis)) > 0.707106781187) usable = false;
    if (!usable) {
        axis = KvVec3(0, 0, 0);
        for (const KvVec3& normal : normals) axis += normal;
        if (!(axis.Length() > KvTolerance) || axis.Normalize() != 1) return 0;
    }
    const KvVec3 u = axis.GetArbitraryPerpendicularVector(), w = axis.Cross(u);
    const KvVec3 direction[6] = {axis, u, w, axis * -1.0, u * -1.0, w * -1.0};
    for (size_t i = 0; i < normals.size(); ++i) {
        int best = 0;
        for (int k = 1; k < 6; ++k)
            if (normals[i].Dot(direction[k]) > normals[i].Dot(direction[best])) best = k;
        polygons[static_cast<int64_t>(i)]->payload.Scratch() = best + 1;
    }
    const int result = ConstrainSectorBoundary(shell, polygons.GetN(), polygons.GetArray(), pairs);
    for (KvShellPolygonHandle p : polygons) p->payload.Scratch() = 0;
    return result;
}
