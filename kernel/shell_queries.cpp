// Questions a shell answers about its topology, flags and attributes; none
// changes the shell.
#include <algorithm>

#include "foundation/printf.h"
#include "kernel/shell_group.h"

namespace {

// Sorts by search key and drops repetitions.
template <typename Handle>
void SortUniqueByKey(KvArray<Handle>& list) {
    // std::unique drops a handle only when its neighbour is the same handle, so the repeats must
    // be brought together by the sort first. Sorting by search key instead of by address makes the
    // order of the result independent of where the elements lie in memory.
    std::sort(list.begin(), list.end(), [&](Handle x, Handle y) { return x->payload.searchKey < y->payload.searchKey; });
    Handle* end = std::unique(list.begin(), list.end());
    // Cuts the list back to the unique handles at its front; what std::unique leaves past end is
    // not part of the result.
    list.Alloc(end - list.begin(), 1);
}

}  // namespace

// Edge i runs from corner i to corner i + 1 and wraps at the end: in a polygon of four corners,
// edge 3 joins corners 3 and 0. The result is null for an index out of range, for a border edge,
// and for an edge shared by three or more polygons, where no single neighbour exists.
KvShellPolygonHandle JdShell::GetNeighborPolygon(KvShellPolygonHandle polygon, int64_t i) const {
    int64_t n = 0;
    const KvShellVertexHandle* c = nullptr;
    if (!shl.GetVertexListOfPolygon(n, c, polygon) || n <= 0 || i < 0 || i >= n) return nullptr;
    int64_t count = 0;
    KvShellPolygonView users;
    searchTable.FindPolygonListByEdge(count, users, &shl, c[i], c[(i + 1) % n]);
    if (count != 2) return nullptr;
    if (users[0] == polygon) return users[1];
    if (users[1] == polygon) return users[0];
    // Reached when the search table names two polygons for an edge of this polygon and neither of
    // them is this polygon, so table and vertex lists disagree.
    KvPrintf("JdShell::GetNeighborPolygon() const\n");
    KvPrintf("  Internal topology table is corrupted.\n");
    return nullptr;
}

int JdShell::IsEdgePieceConstrained(KvShellVertexHandle a, KvShellVertexHandle b) const {
    return constEdge.IsEdgePieceConstrained(shl, a, b);
}

// Asks the const edges whether the piece is a crawl barrier; it does not look at the face groups
// themselves, as IsFaceGroupBoundaryEdge does.
int JdShell::IsEdgePieceBoundingFaceGroup(KvShellVertexHandle a, KvShellVertexHandle b) const {
    return constEdge.IsEdgePieceCrawlBarrier(shl, a, b);
}

// Compares the face groups of each two polygons on the edge. A polygon in no group yields a null
// handle, so an edge between a grouped and an ungrouped polygon counts as a boundary, while an
// edge with a single polygon gives 0.
int JdShell::IsFaceGroupBoundaryEdge(KvShellVertexHandle a, KvShellVertexHandle b) const {
    int64_t count = 0;
    KvShellPolygonView users;
    searchTable.FindPolygonListByEdge(count, users, &shl, a, b);
    for (int64_t i = 0; i < count; ++i)
        for (int64_t j = i + 1; j < count; ++j)
            if (FindFaceGroupFromPolygon(users[i]) != FindFaceGroupFromPolygon(users[j])) return 1;
    return 0;
}

int64_t JdShell::PolygonsOnEdge(KvShellVertexHandle a, KvShellVertexHandle b) const {
    return searchTable.GetNumPolygonUsingEdge(&shl, a, b);
}

int JdShell::CanMergeBoundaryVertices(KvShellVertexHandle a, KvShellVertexHandle b) const {
    KvArray<KvShellVertexHandle, 16> nearA, nearB;
    searchTable.GetConnectedVertexList(nearA, &shl, a);
    searchTable.GetConnectedVertexList(nearB, &shl, b);
    if (nearA.GetN() == 0 || nearB.GetN() < 2) return 1;
    for (KvShellVertexHandle s : nearA) {
        if (std::find(nearB.begin(), nearB.end(), s) == nearB.end()) continue;
        // Merging a and b would turn a-s and b-s into one edge carrying the polygons of both. One
        // polygon on each gives two, which is allowed; two on one and one on the other would give
        // three.
        if (PolygonsOnEdge(a, s) >= 2 || PolygonsOnEdge(b, s) >= 2) return 0;
    }
    return 1;
}

// Putting a between b and c replaces edge b-c of its polygon by a-b and a-c. So b-c must be a
// border edge, and the other two may have at most one polygon, since each gains one.
int JdShell::CanStitchVertexToEdge(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c) const {
    if (PolygonsOnEdge(b, c) != 1 || PolygonsOnEdge(a, b) > 1 || PolygonsOnEdge(a, c) > 1) return 0;
    // The polygon on b-c must not hold a already: putting a into that edge
    // would list a twice in one polygon.
    int64_t n = 0;
    KvShellPolygonView users;
    if (!searchTable.FindPolygonListByEdge(n, users, &shl, b, c) || n != 1) return 0;
    const KvShellVertexHandle* v = nullptr;
    // n held the polygon count until here and now becomes the corner count, which bounds the
    // search below.
    if (!shl.GetVertexListOfPolygon(n, v, users[0])) return 0;
    return std::find(v, v + n, a) == v + n ? 1 : 0;
}

// Turns the masked word into exactly 1 or 0, so callers do not depend on the position of the bit.
// A vertex that is not found reads as a cleared flag.
int JdShell::VertexFlagBit(KvShellVertexHandle vertex, int32_t bit) const {
    const KvShellVertex* v = shl.GetVertex(vertex);
    return v && (v->attribute[JD_SHELL_FLAG_WORD] & bit) ? 1 : 0;
}

int JdShell::PolygonFlagBit(KvShellPolygonHandle polygon, int32_t bit) const {
    const KvShellPolygon* p = shl.GetPolygon(polygon);
    return p && (p->attribute[JD_SHELL_FLAG_WORD] & bit) ? 1 : 0;
}

int JdShell::IsRoundVertex(KvShellVertexHandle v) const { return VertexFlagBit(v, JD_VERTEX_ROUND); }
int JdShell::IsVertexNodeConst(KvShellVertexHandle v) const { return VertexFlagBit(v, JD_VERTEX_NODE_CONST); }
int JdShell::IsNoShadingPolygon(KvShellPolygonHandle p) const { return PolygonFlagBit(p, JD_POLYGON_NO_SHADING); }
int JdShell::GetPolygonZZFlag(KvShellPolygonHandle p) const { return PolygonFlagBit(p, JD_POLYGON_ZZ); }
int JdShell::GetPolygonZHFlag(KvShellPolygonHandle p) const { return PolygonFlagBit(p, JD_POLYGON_ZH); }
int JdShell::GetPolygonZUFlag(KvShellPolygonHandle p) const { return PolygonFlagBit(p, JD_POLYGON_ZU); }
int JdShell::GetPolygonZIFlag(KvShellPolygonHandle p) const { return PolygonFlagBit(p, JD_POLYGON_ZI); }
int JdShell::GetPolygonZJFlag(KvShellPolygonHandle p) const { return PolygonFlagBit(p, JD_POLYGON_ZJ); }

bool JdShell::InAssemblyInterfaceFaceGroup(KvShellPolygonHandle polygon) const {
    JdShellFaceGroupHandle fg = FindFaceGroupFromPolygon(polygon);
    return fg && fg->payload.assemblyInterfaceFlag == 1;
}

// Touching is enough: a vertex on the rim of an interface group counts even when its other
// polygons lie outside the group.
int JdShell::IsVertexOnAssemblyInterface(KvShellVertexHandle vertex) const {
    int64_t count = 0;
    KvShellPolygonView users;
    searchTable.FindPolygonListByVertex(count, users, &shl, vertex);
    for (int64_t i = 0; i < count; ++i)
        if (InAssemblyInterfaceFaceGroup(users[i])) return 1;
    return 0;
}

// A shared corner suffices, no common edge is needed. A polygon inside an interface group gives 1
// as well, because it is itself among the users of its corners.
int JdShell::IsPolygonNextToAssemblyInterface(KvShellPolygonHandle polygon) const {
    int64_t n = 0;
    const KvShellVertexHandle* c = nullptr;
    if (!shl.GetVertexListOfPolygon(n, c, polygon)) return 0;
    for (int64_t i = 0; i < n; ++i)
        if (IsVertexOnAssemblyInterface(c[i])) return 1;
    return 0;
}

// Gathers the polygons that use at least one of the vertices, not those that use all of them. A
// polygon touching two of the vertices is appended twice and reduced to one at the end. The result
// replaces what out held and follows the search keys, not the order of the input.
int JdShell::GetPolygonListOfVertices(KvArray<KvShellPolygonHandle>& out, int64_t n,
                                      const KvShellVertexHandle* vertices) const {
    out.Set(0, nullptr);
    for (int64_t i = 0; i < n; ++i) {
        int64_t count = 0;
        KvShellPolygonView users;
        searchTable.FindPolygonListByVertex(count, users, &shl, vertices[i]);
        for (int64_t k = 0; k < count; ++k) out.Append(users[k]);
    }
    SortUniqueByKey(out);
    return 1;
}

int JdShell::GetVertexListOfPolygons(KvArray<KvShellVertexHandle>& out, int64_t n,
                                     const KvShellPolygonHandle* polygons) const {
    out.Set(0, nullptr);
    for (int64_t i = 0; i < n; ++i) {
        int64_t count = 0;
        const KvShellVertexHandle* c = nullptr;
        shl.GetVertexListOfPolygon(count, c, polygons[i]);
        for (int64_t k = 0; k < count; ++k) out.Append(c[k]);
    }
    // Corners shared between polygons come out once: two triangles with a common edge append six
    // handles and leave four.
    SortUniqueByKey(out);
    return 1;
}

int JdShell::GetVertexKeyListOfPolygons(KvArray<uint32_t>& out, int64_t n,
                                        const KvShellPolygonHandle* polygons) const {
    KvArray<KvShellVertexHandle> vertices;
    GetVertexListOfPolygons(vertices, n, polygons);
    out.Set(vertices.GetN(), nullptr);
    // The vertex list is already sorted by search key and free of repeats, so the keys come out in
    // ascending order.
    for (int64_t i = 0; i < vertices.GetN(); ++i) out[i] = vertices[i]->payload.searchKey;
    return 1;
}

int JdShell::CopyConstEdgesTo(KvShellConstEdgeContainer& container) const {
    return container.CopyFrom(constEdge, shl);
}

// -1 stands for a missing shell or polygon. The cast makes the lookup go through the const
// interface of the shell.
int JdShellGroup::GetPolygonScratch(JdShellHandle shell, KvShellPolygonHandle polygon) const {
    JdShell* s = GetShell(shell);
    const KvShellPolygon* p = s ? static_cast<const KvShell&>(s->shl).GetPolygon(polygon) : nullptr;
    return p ? p->Scratch() : -1;
}

int JdShellGroup::GetVertexReferenceCount(JdShellHandle shell, KvShellVertexHandle vertex) const {
    JdShell* s = GetShell(shell);
    return s ? s->shl.GetVertexReferenceCount(vertex) : 0;
}
