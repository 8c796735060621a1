// Face bubbles become vertices of the boundary shell: those close to a
// vertex or side of their polygon join it, the others are meshed into
// their polygon. A polygon is replaced only once its triangulation is
// complete; until then its bubbles stay face bubbles and the shell gains
// no vertex, so a failed attempt can be retried from the same state.
#include "bubble/hole_fill.h"
#include "bubble/store.h"
#include "foundation/interrupt.h"
#include "foundation/printf.h"

namespace {

const char* kPointFormat = "%10.6lf %10.6lf %10.6lf";

// The polygon attributes every replacement polygon takes over.
struct KvBubblePolygonLook {
    KvVec3 normal;
    KvColor color{};
    int32_t faceGroupId = -1;
    uint16_t faceFlags = 0;
};

KvShellPolygonHandle AddLookingLike(KvBubbleShell& shell, int64_t n, const KvShellVertexHandle* corners,
                                    const KvBubblePolygonLook& look) {
    const KvShellPolygonHandle p = shell.AddPolygon(n, corners);
    KvBubbleFace* face = p ? shell.GetPolygon(p) : nullptr;
    if (!face) return p;
    shell.SetNormalOfPolygon(p, look.normal);
    shell.SetColorOfPolygon(p, look.color);
    face->faceGroupId = look.faceGroupId;
    face->SetFaceFlags(look.faceFlags);
    return p;
}

// Squared length of d in the bubble's metric as the side test takes it.
bool SideDistanceSquared(double& out, const KvBubble& b, const KvMatrix3x3& scaledAxes, int isotropic,
                         const KvVec3& d) {
    if (isotropic == 1) {
        out = d.SquareLength() / (b.size[0] * b.size[0]);
        return true;
    }
    KvVec3 x;
    if (!KvSolveLinearSystem3(x, scaledAxes, d)) return false;
    out = x.SquareLength();
    return true;
}

bool IsSideOf(const KvArray<KvShellVertexHandle, 8>& corners, KvShellVertexHandle a, KvShellVertexHandle b) {
    const int64_t n = corners.GetN();
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle c = corners[i], d = corners[(i + 1) % n];
        if ((c == a && d == b) || (c == b && d == a)) return true;
    }
    return false;
}

// Whether the shell already joins two corners that a new triangle would
// join across the polygon: that edge would get a third and fourth polygon.
// Two polygons that share a run of corners (the pre-remesh leaves such
// pairs on both sides of a feature line) can each cut off the same corner.
bool JoinsJoinedCorners(const KvBubbleShell& shell, const KvBubble2dAdvancingFront& mesher,
                        const KvArray<KvShellVertexHandle, 8>& corners) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return false;
    for (KvShell2dTriangleHandle t = mesher.FindNextTriangle(nullptr); t; t = mesher.FindNextTriangle(t)) {
        const auto& w = mesher.GetTriangle(t)->vertex;
        for (int i = 0; i < 3; ++i) {
            const auto a = static_cast<KvShellVertexHandle>(mesher.GetVertexPointer(w[i]));
            const auto b = static_cast<KvShellVertexHandle>(mesher.GetVertexPointer(w[(i + 1) % 3]));
            if (a && b && a != b && !IsSideOf(corners, a, b) && table->GetNumPolygonUsingEdge(&shell, a, b) > 0)
                return true;
        }
    }
    return false;
}

// A fan from one corner of a polygon without bubbles whose diagonals are
// all new to the shell and whose triangles face the polygon's way; the
// start corner, or -1 when no corner gives one.
int64_t FreeFanCorner(const KvBubbleShell& shell, const KvArray<KvShellVertexHandle, 8>& corners,
                      const KvVec3& normal) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    const int64_t n = corners.GetN();
    for (int64_t i = 0; table && i < n; ++i) {
        bool free = true;
        for (int64_t j = 2; free && j + 1 < n; ++j)
            free = table->GetNumPolygonUsingEdge(&shell, corners[i], corners[(i + j) % n]) == 0;
        for (int64_t j = 1; free && j + 1 < n; ++j) {
            const KvVec3& a = corners[i]->payload.position;
            const KvVec3 u = corners[(i + j) % n]->payload.position - a;
            const KvVec3 v = corners[(i + j + 1) % n]->payload.position - a;
            free = u.Cross(v).Dot(normal) > 0.0;
        }
        if (free) return i;
    }
    return -1;
}

}  // namespace

KVRESULT KvBubbleStore::BlendFaceBubbleIntoEdgeAndNode(int& becameNode, int& becameEdge, int& deleted,
                                                       const double* threshold, const KvBubble* watched) {
    becameNode = becameEdge = deleted = 0;
    KVRESULT all = KVOK;
    for (auto* it = bubbleList.first; it;) {
        auto* next = it->next;  // the bubble may be deleted
        KvBubble* b = &it->payload;
        int node = 0, edge = 0, gone = 0;
        if (!BlendFaceBubbleIntoEdgeAndNode(node, edge, gone, b, threshold, b == watched ? 1 : 0)) all = KVERR;
        becameNode += node;
        becameEdge += edge;
        deleted += gone;
        it = next;
    }
    return all;
}

KVRESULT KvBubbleStore::BlendFaceBubbleIntoEdgeAndNode(int& becameNode, int& becameEdge, int& deleted, KvBubble* b,
                                                       const double* threshold, int watched) {
    becameNode = becameEdge = deleted = 0;
    KvBubbleFace* face = b ? b->GetFace() : nullptr;
    if (!face || !face->handle) return KVOK;
    const double t = threshold ? *threshold : 0.0;
    const double t2 = t * t;
    const KvShellCornerList& v = face->handle->payload.vertexList;
    const int64_t n = v.GetN();
    KvMatrix3x3 scaled;
    if (isotropic != 1) b->GetScaledAxes(scaled);

    for (int64_t i = 0; i < n; ++i) {
        const KvVec3& p = v[i]->payload.position;
        if (b->GetNormalizedDistanceSquared(p, bubbleType, isotropic) > t2) continue;
        if (watched) {
            KvPrintf("Too close to a vertex.\n");
            KvPrintf("  (%s)\n", p.Txt(kPointFormat));
        }
        KvBubbleVertex* vertex = shell.GetVertex(v[i]);
        if (!vertex) return KVERR;
        if (vertex->nodeBubble) {
            DeleteBubble(b);
            deleted = 1;
            return KVOK;
        }
        MakeNodeBubble(b, vertex);
        becameNode = 1;
        return KVOK;
    }

    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle previous = v[(i + n - 1) % n], current = v[i];
        const KvVec3& a = previous->payload.position;
        const KvVec3 side = current->payload.position - a;
        const double l2 = side.SquareLength();
        if (!(l2 > KvTolerance * KvTolerance)) continue;
        const double s = (b->position - a).Dot(side) / l2;
        if (s < 0.0 || s > 1.0) continue;
        const KvVec3 foot = a + side * s;
        double d2 = 0.0;
        if (!SideDistanceSquared(d2, *b, scaled, isotropic, foot - b->position) || !(d2 < t2)) continue;
        if (watched) {
            KvPrintf("Too close to an edge.\n");
            KvPrintf("  (%s)-(%s)\n", a.Txt(kPointFormat), current->payload.position.Txt(kPointFormat));
        }
        KvBubbleEdge* edge = GetEdge(FindEdge(previous, current));
        if (edge && edge->edgeGroup && edge->edgeGroup->noBubble == 1) {
            if (watched) KvPrintf("Landed on a no-bubble edge.\n");
            DeleteBubble(b);
            deleted = 1;
            return KVOK;
        }
        if (!edge) {
            if (watched) KvPrintf("The edge info doesn't exist.  Creating one.\n");
            int64_t count = 0;
            KvShellPolygonView list;
            if (searchTable) searchTable->FindPolygonListByEdge(count, list, &shell, previous, current);
            // With no polygon on the side the table is out of step with the
            // shell: the bubble stays a face bubble.
            if (count == 0) return KVOK;
            KvArray<KvBubbleFace*, 4> faces;
            for (int64_t k = 0; k < count; ++k) {
                KvBubbleFace* other = shell.GetPolygon(list[k]);
                if (!other) return KVERR;
                faces.Append(other);
            }
            edge = CreateNewEdgeInfo(previous, current);
            if (!edge) return KVERR;
            for (KvBubbleFace* other : faces)
                if (KvBubbleEdgeArray* array = other->UseFaceEdgeArray()) array->Append(edge);
        }
        b->SetKind(KV_BUBBLE_EDGE);
        b->position = foot;
        b->boundaryLink = edge;
        becameEdge = 1;
        return KVOK;
    }
    return KVOK;
}

KVRESULT KvBubbleStore::BlendFaceBubbleIntoShell(const KvTensorField* field) {
    // The blend and the polygon decimation after it only count the sides on
    // an edge, which the polygons by vertex answer: the edge records (a
    // sixth of the store once the blend has added its triangles) are made
    // again by the table the vertex decimation rebuilds.
    if (searchTable && searchTable == shell.GetSearchTable()) {
        searchTable->DropKeyAndJoinedVertexTables();
        searchTable->DropEdgeTable();
    }
    MakeFaceBubbleList();
    KVRESULT all = KVOK;
    // The polygons there are now, walked in place: the replacements join
    // the list's end and only the polygon at hand goes.
    int64_t left = shell.GetNumPolygon();
    KvProgressCounter progress;
    progress.Begin(left);
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p && left > 0; --left) {
        const KvShellPolygonHandle next = shell.FindNextPolygon(p);
        progress.Increment();
        if (!BlendFaceBubbleIntoPolygon(field, p, 0) && !BlendFaceBubbleIntoPolygon(field, p, 1)) all = KVERR;
        p = next;
    }
    progress.End();
    ClearFaceBubbleList();
    return all;
}

KVRESULT KvBubbleStore::BlendFaceBubbleIntoPolygon(const KvTensorField* field, KvShellPolygonHandle polygon,
                                                   int secondTry) {
    KvBubbleFace* face = shell.GetPolygon(polygon);
    if (!face) return KVERR;
    // The polygon's own list goes with the polygon.
    KvArray<KvBubble*, 8> bubbles;
    const KvBubbleFaceBubbleList& listed = shell.FaceBubbles(face);
    bubbles.Set(listed.GetN(), listed.GetArray());
    KvArray<KvShellVertexHandle, 8> corners;
    const KvShellCornerList& own = polygon->payload.vertexList;
    corners.Set(own.GetN(), own.GetArray());
    const int64_t n = corners.GetN(), k = bubbles.GetN();
    if (n == 3 && k == 0) return KVOK;
    if (!advancingFront2d) return KVERR;

    KvBubblePolygonLook look;
    look.normal = shell.GetNormalOfPolygon(polygon);
    shell.GetColorOfPolygon(look.color, polygon);
    look.faceGroupId = face->faceGroupId;
    look.faceFlags = face->GetFaceFlags();
    KvBubbleHoleFill fill(*advancingFront2d, nullptr);

    // Gives each bubble its vertex; after this the polygon is replaced.
    auto commitVertices = [&](KvArray<KvShellVertexHandle, 8>& made) {
        made.Set(0, nullptr);
        for (KvBubble* b : bubbles) {
            const KvShellVertexHandle v = shell.AddVertex(b->position);
            KvBubbleVertex* vertex = v ? shell.GetVertex(v) : nullptr;
            if (!vertex) return false;
            MakeNodeBubble(b, vertex);
            made.Append(v);
        }
        return true;
    };

    KvArray<KvShellVertexHandle, 8> made;
    if (n == 3 && k == 1) {
        if (!commitVertices(made)) return KVERR;
        shell.DeletePolygon(polygon);
        for (int64_t i = 0; i < 3; ++i) {
            const KvShellVertexHandle t[3] = {corners[i], corners[(i + 1) % 3], made[0]};
            AddLookingLike(shell, 3, t, look);
        }
        return KVOK;
    }

    KvBubble2dAdvancingFront& mesher = fill.Mesher();
    KvArray<KvVec3, 8> at;
    at.Set(n, nullptr);
    for (int64_t i = 0; i < n; ++i) at[i] = corners[i]->payload.position;
    fill.AddOutline(shell, n, corners.GetArray(), at.GetArray(), false, false);
    KvArray<KvShell2dVertexHandle, 8> bubbleVertex;
    for (KvBubble* b : bubbles) bubbleVertex.Append(fill.AddLooseVertex(b->position));
    const int64_t s = KvBubbleHoleFill::LatticeSize(mesher.GetNumVertex());
    mesher.sizeField = isotropic == 1 ? nullptr : field;
    if (secondTry == 1) KvStretchAcrossLongestEdge(mesher);
    const bool begun = fill.Begin(nullptr, s) != 0;
    const bool closed = begun && fill.Run(s);

    // Loops of front edges left by the second attempt, as planar vertices.
    KvArray<KvShell2dVertexLoop, 1> loops;
    if (!closed) {
        if (secondTry != 1) return KVERR;
        KvPrintf("Non-triangular polygon remains (NPLVT=%d, NBUB=%d)\n", static_cast<int>(n), static_cast<int>(k));
        bool removed = begun;
        while (removed && mesher.GetNumEdge() > 0) {
            removed = false;
            for (KvShell2dEdgeHandle e = mesher.FindNextEdge(nullptr); e; e = mesher.FindNextEdge(e)) {
                KvShell2dVertexLoop loop;
                KvShell2dEdgeLoop edges;
                if (!mesher.FindEdgeLoop(loop, edges, e)) continue;
                loops.Append(loop);
                for (KvShell2dEdgeHandle used : edges) mesher.DeleteEdge(used);
                removed = true;
                break;
            }
        }
        if (mesher.GetNumEdge() > 0) {
            KvPrintf("Cannot assemble remaining loops. Giving up.\n");
            return KVERR;
        }
    }
    mesher.ImproveBySwappingEdges(5.0);

    // A bubble the triangles and loops do not reach lies outside the
    // polygon; its vertex would be left on its own.
    for (KvShell2dVertexHandle w : bubbleVertex) {
        bool used = mesher.GetVertexUseCount(w) > 0;
        for (KvShell2dTriangleHandle t = mesher.FindNextTriangle(nullptr); t && !used; t = mesher.FindNextTriangle(t))
            for (KvShell2dVertexHandle c : mesher.GetTriangle(t)->vertex) used = used || c == w;
        for (const KvShell2dVertexLoop& loop : loops)
            for (KvShell2dVertexHandle c : loop) used = used || c == w;
        if (!used) return KVERR;
    }

    // Triangles that would give an edge of the shell more polygons: the
    // second attempt may cut the polygon otherwise; failing that, a polygon
    // of corners alone takes a fan whose diagonals are new.
    if (JoinsJoinedCorners(shell, mesher, corners)) {
        if (secondTry != 1) return KVERR;
        KvVec3 normal;
        const int64_t start =
            k == 0 && shell.ComputeNormalOfPolygon(normal, polygon) == KVOK ? FreeFanCorner(shell, corners, normal) : -1;
        if (start >= 0) {
            shell.DeletePolygon(polygon);
            for (int64_t j = 1; j + 1 < n; ++j) {
                const KvShellVertexHandle t[3] = {corners[start], corners[(start + j) % n],
                                                  corners[(start + j + 1) % n]};
                AddLookingLike(shell, 3, t, look);
            }
            return KVOK;
        }
    }

    if (!commitVertices(made)) return KVERR;
    for (int64_t i = 0; i < k; ++i) mesher.SetVertexPointer(bubbleVertex[i], made[i]);
    KvArray<KvShellVertexHandle> triangles;
    fill.GetTriangles(triangles);
    shell.DeletePolygon(polygon);
    for (int64_t t = 0; t + 2 < triangles.GetN(); t += 3) AddLookingLike(shell, 3, &triangles[t], look);
    for (const KvShell2dVertexLoop& loop : loops) {
        KvArray<KvShellVertexHandle, 8> ring;
        for (KvShell2dVertexHandle w : loop) ring.Append(static_cast<KvShellVertexHandle>(mesher.GetVertexPointer(w)));
        AddLookingLike(shell, ring.GetN(), ring.GetArray(), look);
    }
    return KVOK;
}
