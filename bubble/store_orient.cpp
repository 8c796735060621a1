// Orientation of the polygons a remesh made: from the normals recorded at
// their node bubbles first, then spread from oriented neighbours.
#include "bubble/store.h"
#include "foundation/polygon_measure.h"

namespace {

bool HasNormal(const KvShell& shell, KvShellPolygonHandle p) {
    return shell.GetNormalOfPolygon(p).SquareLength() >= KvTolerance * KvTolerance;
}

// The polygon's normal from its corners as they now run.
bool OwnNormal(KvVec3& normal, const KvShell& shell, KvShellPolygonHandle p) {
    KvArray<KvVec3, 8> points;
    if (!shell.GetPolygonVertexPositions(points, p)) return false;
    return KvGetLargestTriangleNormal(normal, static_cast<int>(points.GetN()), points.GetArray()) != 0;
}

// 1: o runs from l to t, 0: from t to l, -1: o lacks the edge.
int RunsAlong(const KvShell& shell, KvShellPolygonHandle o, KvShellVertexHandle l, KvShellVertexHandle t) {
    const KvShellCornerList& v = shell.GetPolygon(o)->vertexList;
    const int64_t n = v.GetN();
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle a = v[i], b = v[(i + 1) % n];
        if (a == l && b == t) return 1;
        if (a == t && b == l) return 0;
    }
    return -1;
}

}  // namespace

KVRESULT KvBubbleStore::OrientPolygonByBubbleNormal(const KvBubbleNormalTable& table) {
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        if (HasNormal(shell, p)) continue;
        KvVec3 sum;
        for (KvShellVertexHandle v : p->payload.vertexList) {
            const KvBubbleVertex* vertex = shell.GetVertex(v);
            const KvBubble* bubble = vertex ? vertex->nodeBubble : nullptr;
            KvVec3 recorded;
            if (bubble && table.FindElement(bubble->key, &recorded)) sum += recorded;
        }
        if (!(sum.Length() > KvTolerance)) continue;
        sum.Normalize();
        KvVec3 normal;
        if (!OwnNormal(normal, shell, p)) continue;
        if (normal.Dot(sum) < 0.0) {
            shell.InvertPolygon(p);
            normal = -normal;
        }
        shell.SetNormalOfPolygon(p, normal);
    }

    for (bool stored = true; stored;) {
        stored = false;
        for (KvShellPolygonHandle s = shell.FindNextPolygon(nullptr); s; s = shell.FindNextPolygon(s)) {
            if (HasNormal(shell, s)) continue;
            const int64_t n = s->payload.vertexList.GetN();
            // The closing edge first. Only an oriented neighbour is followed,
            // and the first one decides: following unoriented ones, or
            // letting later edges turn the polygon again, would set its
            // order by list position rather than by its surroundings.
            for (int64_t i = 0; i < n && !HasNormal(shell, s); ++i) {
                const KvShellCornerList& v = s->payload.vertexList;
                const KvShellVertexHandle l = v[(i + n - 1) % n], t = v[i];
                const KvShellPolygonHandle o = searchTable ? searchTable->GetNeighborPolygon(&shell, s, l, t) : nullptr;
                if (!o || !HasNormal(shell, o)) continue;
                const int along = RunsAlong(shell, o, l, t);
                if (along < 0) continue;
                if (along == 1) shell.InvertPolygon(s);
                KvVec3 normal;
                if (!OwnNormal(normal, shell, s)) continue;
                shell.SetNormalOfPolygon(s, normal);
                stored = true;
            }
        }
    }
    return 1;
}
