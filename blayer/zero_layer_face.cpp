// Faces of groups without layers where they meet the layer: moved onto the
// hair tips, then retriangulated (planar groups) or smoothed.

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "blayer/hair_container.h"
#include "blayer/layer_groups.h"
#include "foundation/error.h"
#include "foundation/printf.h"
#include "meshopt/smoother.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell2d/lattice.h"
#include "shell2d/search_table.h"
#include "shell2d/shell2d.h"
#include "shell2d/tessellator.h"
#include "shelltools/refmap/srm_smoother.h"

namespace {

// Replaces faces of unlayered groups that stand on hair roots by faces on the hair tips, then
// repairs the mesh quality around them. Reconnecting comes first and also clears the faces
// standing between reserved hairs and hands const edge ids to the hairs. Both smoothing routines
// then offer each planar group to the same retriangulation, which refills the group's boundary
// loops. Where it does not apply, one routine smooths the marked faces in place and the other
// slides free nodes along a reference surface. Face marks travel in the scratch field, and faces
// due for deletion are remembered by search key.
constexpr int kSpreadRings = 6;
constexpr int kSmoothPasses = 10;
constexpr int64_t kInsideLatticeCells = 10000;
constexpr int64_t kTessellationRadius = 100;

// A face for which no group is found gives false, so ungrouped faces are neither reconnected nor
// marked.
bool IsZeroLayerFace(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) {
    const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, face);
    return g && g->nLayer == 0;
}

bool IsZeroLayerGroup(const KvMeshFaceGroupItem* g) { return g && g->payload.nLayer == 0; }

bool IsFixedNode(const KvMeshNode* n) { return n && (n->state & KVMESH_NODE_CONST_VERTEX) != 0; }

// -1 for an edge a layered face uses: it lies under the layer now.
int32_t ConstEdgeIdToKeep(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge) {
    const KvMeshEdge* e = mesh.GetEdge(edge);
    if (!e) return -1;
    for (KvMeshElem2dHandle f : e->elem2dList)
        if (KvPlgIsLayeredFace(mesh, f)) return -1;
    return e->constEdgeId;
}

// The column of a reserved hair: root, mid nodes, tip.
std::vector<KvMeshNodeHandle> Column(const KvPlgHair& h) {
    // The root-to-tip order matters: ReconnectZeroLayerFaceElem2d pairs equal indices of two
    // columns to find the faces between them. Two mid nodes give four entries and so three
    // segments.
    std::vector<KvMeshNodeHandle> c{h.rootNode};
    for (int64_t i = 0; i < h.midNodes.GetN(); ++i) c.push_back(h.midNodes[i]);
    c.push_back(h.tipNode);
    return c;
}

// The mid node is required because the caller reads midNodes[0] without a further test.
bool IsReservedColumn(const KvPlgHair* h) { return h && h->fixedTip == 1 && h->midNodes.GetN() > 0; }

// Only notes the key and leaves the mesh alone, so the caller can go on walking edges. The same
// face may be noted more than once.
void NoteFaceIfPresent(std::vector<uint32_t>& keys, const KvHexDominantMesh& mesh, int type,
                       const KvMeshNodeHandle node[]) {
    const KvMeshElem2dHandle f = mesh.FindElem2dFromNodeList(type, node);
    if (!f.IsNull()) keys.push_back(mesh.GetElem2d(f)->searchKey);
}

// Sorting makes the order in which vertices later enter the shell independent of the order of the
// faces. Two triangles sharing an edge give six keys, of which four remain.
std::vector<uint32_t> SortedCornerKeys(const KvHexDominantMesh& mesh, int64_t nFace, const KvMeshElem2dHandle face[]) {
    std::vector<uint32_t> keys;
    for (int64_t i = 0; i < nFace; ++i) {
        const KvMeshElem2d* f = mesh.GetElem2d(face[i]);
        if (!f) continue;
        KvMeshNodeHandle c[4];
        const int n = f->GetNodeList(c);
        for (int k = 0; k < n; ++k)
            if (const KvMeshNode* node = mesh.GetNode(c[k])) keys.push_back(node->searchKey);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// The plane coordinates of p in the shell's projection.
bool ToPlane(KvVec2& out, const KvShell2d& shell, const KvVec3& p) {
    // The third coordinate is dropped, so a node slightly off the fitted plane still gets a place
    // in the lattice.
    KvVec3 q;
    if (!shell.GetProjectionMatrix().MulInverse(q, p, 1.0)) return false;
    out.Set(q.x, q.y);
    return true;
}

// The point's cell and the eight around it are all inside the region.
bool IsWellInside(const KvShell2dLattice& lattice, const KvVec2& p) {
    int64_t column = 0, row = 0;
    if (!lattice.GetCellIndex(p, column, row)) return false;
    for (int64_t dr = -1; dr <= 1; ++dr)
        for (int64_t dc = -1; dc <= 1; ++dc) {
            // The grid test has to come before GetCell: for a point in a border cell of the grid,
            // some of the nine cells fall outside, and such a point counts as not well inside.
            if (!lattice.InGrid(column + dc, row + dr)) return false;
            const KvShell2dLatticeCell* cell = lattice.GetCell(column + dc, row + dr);
            if (!cell || cell->state != KVINSIDE) return false;
        }
    return true;
}

// Passes over the shell's edges until one cuts nothing or no edge is left.
void Tessellate(KvShell2d& shell, KvShell2dTessellator& tess) {
    while (shell.GetNumEdge() > 0) {
        bool cut = false;
        shell.ResetEdgeCursor();
        while (KvShell2dEdgeHandle e = shell.NextEdgeCursor())
            if (tess.MakeTriangleOnEdge(e, kTessellationRadius)) cut = true;
        // A pass without a cut would only repeat itself. The edges then left in the shell are how
        // the caller learns that the region was not filled.
        if (!cut) break;
    }
}

// The faces of a group, or only those with the work mark 1.
std::vector<KvMeshElem2dHandle> FacesOfGroup(const KvHexDominantMesh& mesh, const KvMeshFaceGroupItem* g,
                                             bool markedOnly) {
    KvArray<KvMeshElem2dHandle> all;
    mesh.GetFaceGroup(all, g);
    std::vector<KvMeshElem2dHandle> out;
    for (int64_t i = 0; i < all.GetN(); ++i)
        if (!markedOnly || mesh.GetElem2d(all[i])->scratch == 1) out.push_back(all[i]);
    return out;
}

// Work mark 1 on zero-layer faces with at most one volume user that meet a
// volume element along an edge, then spread six rings through faces of the
// same group that have no volume element.
void MarkFacesNearVolume(KvHexDominantMesh& mesh) {
    // Marks are only ever added below, so values left in scratch by earlier work must be cleared
    // first or they would pass for marks.
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
        mesh.GetElem2d(f)->scratch = 0;
    auto candidate = [&](KvMeshElem2dHandle f) {
        // A face with two volume users lies between volume elements and is not free to be
        // smoothed, so it neither gets a mark nor takes part in the spreading.
        return mesh.GetElem2d(f)->elem3dList.GetN() <= 1 && IsZeroLayerFace(mesh, f);
    };
    for (KvMeshElem3dHandle v = mesh.FindNextElem3d(KvMeshElem3dHandle()); !v.IsNull(); v = mesh.FindNextElem3d(v)) {
        const KvMeshElem3d* e3 = mesh.GetElem3d(v);
        // Going by edges also catches a face that merely touches a volume element along one edge
        // without being one of its sides.
        for (int k = 0; k < e3->GetNumEdge(); ++k)
            if (const KvMeshEdge* e = mesh.GetEdge(e3->edge[k]))
                for (KvMeshElem2dHandle f : e->elem2dList)
                    if (candidate(f)) mesh.GetElem2d(f)->scratch = 1;
    }
    for (int ring = 0; ring < kSpreadRings; ++ring) {
        // A ring's faces are collected first and marked afterwards. Marked at once, they would
        // pass the mark on within the same ring, and the extent would depend on the walk's order.
        std::vector<KvMeshElem2dHandle> reached;
        for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
             h = mesh.FindNextElem2d(h)) {
            const KvMeshElem2d* f = mesh.GetElem2d(h);
            if (f->scratch == 1 || !candidate(h)) continue;
            for (int k = 0; k < f->GetNumEdge(); ++k) {
                const KvMeshEdge* e = mesh.GetEdge(f->edge[k]);
                // An edge with one face has no neighbour to ask, and one with three or more is a
                // junction of surfaces, where the spreading stops.
                if (!e || e->elem2dList.GetN() != 2) continue;
                const KvMeshElem2dHandle other = e->elem2dList[0] == h ? e->elem2dList[1] : e->elem2dList[0];
                const KvMeshElem2d* g = mesh.GetElem2d(other);
                // The mark is taken only from a neighbour that has no volume element itself. A
                // marked face that is the side of a volume element therefore passes nothing on.
                if (g->elem3dList.GetN() == 0 && g->faceGroupId == f->faceGroupId && g->scratch == 1) {
                    reached.push_back(h);
                    break;
                }
            }
        }
        for (KvMeshElem2dHandle h : reached) mesh.GetElem2d(h)->scratch = 1;
    }
}

}  // namespace

int KvPlgHairContainer::IsZeroLayerConstEdgeInGroupSet(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge,
                                                       const KvKeyStore& groups) const {
    const KvMeshEdge* e = mesh.GetEdge(edge);
    if (!e) return 0;
    // Counts faces, not distinct groups: two faces of one group in the set are enough for 1.
    int inSet = 0;
    for (KvMeshElem2dHandle f : e->elem2dList) {
        // One layered face rules the edge out, however many faces of the set have been counted
        // before it.
        if (KvPlgIsLayeredFace(mesh, f)) return 0;
        const int32_t id = mesh.GetElem2d(f)->faceGroupId;
        if (id >= 0 && groups.IsIncluded(static_cast<uint32_t>(id))) ++inSet;
    }
    return inSet >= 2 ? 1 : 0;
}

int KvPlgHairContainer::FindZeroLayerConstEdgeAtTip(KvMeshEdgeList& list, const KvHexDominantMesh& mesh,
                                                    const KvPlgHair& hair, const KvKeyStore& groups) const {
    // Emptied before the tip is looked up, so that a return of 0 also leaves no edges from an
    // earlier hair in the list.
    list.Set(0, nullptr);
    const KvMeshNode* tip = hair.tipNode.IsNull() ? nullptr : mesh.GetNode(hair.tipNode);
    if (!tip) return 0;
    for (KvMeshEdgeHandle e : tip->edgeList)
        if (mesh.GetEdge(e)->constEdgeId >= 0 && IsZeroLayerConstEdgeInGroupSet(mesh, e, groups)) list.Append(e);
    return list.GetN() > 0 ? 1 : 0;
}

// Works in a fixed order: faces move to the tips, faces between reserved hairs are noted, hairs
// take over const edge ids, and the noted faces go last. The const edge test counts the faces at
// an edge, so deleting the noted ones sooner could change its answer.
void KvPlgHairContainer::ReconnectZeroLayerFaceElem2d(KvHexDominantMesh& mesh) {
    // Taken first: the new faces join the store while the old ones go.
    std::vector<KvMeshElem2dHandle> faces;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
        if (IsZeroLayerFace(mesh, f)) faces.push_back(f);
    for (KvMeshElem2dHandle h : faces) {
        const KvMeshElem2d* f = mesh.GetElem2d(h);
        KvMeshNodeHandle old[4], node[4];
        const int n = f->GetNodeList(old);
        std::copy(old, old + 4, node);
        bool moved = false;
        // Only corners with an ordinary hair move; those on a fixedTip hair keep their node. A
        // quad r0 r1 n2 n3 with ordinary hairs at its first two corners becomes t0 t1 n2 n3.
        for (int k = 0; k < n; ++k)
            if (const KvPlgHair* hair = FindHair(mesh, node[k], 1); hair && !hair->fixedTip && !hair->tipNode.IsNull()) {
                node[k] = hair->tipNode;
                moved = true;
            }
        if (!moved) continue;
        int32_t constEdgeId[4] = {-1, -1, -1, -1};
        // Must be read before the old face goes, while its edges can still be looked up. Entry k
        // belongs to the edge from corner k to k + 1, and the last one wraps round to corner 0,
        // which is how the ids are put back on the new face.
        for (int k = 0; k < n; ++k) constEdgeId[k] = ConstEdgeIdToKeep(mesh, mesh.FindEdge(old[k], old[(k + 1) % n]));
        KvVec3 normal;
        // Normals are stored by face key. The new face has a key of its own, so the entry is taken
        // out under the old key and added again under the new one.
        wallFaceNormals.FindElement(f->searchKey, &normal);
        wallFaceNormals.DeleteElement(f->searchKey);
        // Type and group are copied out now because f must not be read once DeleteElem2d has
        // removed its face.
        const int type = f->GetType();
        const int32_t groupId = f->faceGroupId;
        mesh.DeleteElem2d(h);
        const KvMeshElem2dHandle made = mesh.AddElem2d(type, node);
        if (made.IsNull()) continue;
        wallFaceNormals.AddElement(mesh.GetElem2d(made)->searchKey, normal);
        mesh.SetElem2dFaceGroupId(made, groupId);
        for (int k = 0; k < n; ++k) mesh.SetEdgeConstEdgeId(mesh.FindEdge(node[k], node[(k + 1) % n]), constEdgeId[k]);
    }

    std::vector<uint32_t> doomed;
    for (KvMeshEdgeHandle eh = mesh.FindNextEdge(KvMeshEdgeHandle()); !eh.IsNull(); eh = mesh.FindNextEdge(eh)) {
        const KvMeshEdge* e = mesh.GetEdge(eh);
        const KvPlgHair* a = FindHair(mesh, e->node[0], 1);
        const KvPlgHair* b = FindHair(mesh, e->node[1], 1);
        if (!IsReservedColumn(a) || !IsReservedColumn(b)) continue;
        // Two quads on the same root edge: the lowest one, up to the first mid nodes, and one
        // spanning the full height from roots to tips.
        const KvMeshNodeHandle first[4] = {a->rootNode, a->midNodes[0], b->midNodes[0], b->rootNode};
        const KvMeshNodeHandle full[4] = {a->rootNode, a->tipNode, b->tipNode, b->rootNode};
        const KvMeshElem2dHandle q1 = mesh.FindElem2dFromNodeList(KVMESH_QUAD, first);
        const KvMeshElem2dHandle q2 = mesh.FindElem2dFromNodeList(KVMESH_QUAD, full);
        // The lowest quad is noted for deletion below, so its group passes to the full-height
        // quad. That one survives: with columns r m t, only r-m and m-t quads are noted, never
        // r-t.
        if (!q1.IsNull() && !q2.IsNull()) mesh.SetElem2dFaceGroupId(q2, mesh.GetElem2d(q1)->faceGroupId);
        const std::vector<KvMeshNodeHandle> ca = Column(*a), cb = Column(*b);
        // The shorter column sets the limit. Columns of four and three nodes are compared for e =
        // 0 and 1, and the longer one's last segment has no partner.
        for (size_t e = 0; e + 1 < ca.size() && e + 1 < cb.size(); ++e) {
            const KvMeshNodeHandle quad[4] = {ca[e], ca[e + 1], cb[e + 1], cb[e]};
            // Both ways of splitting the quad: the first two triangles share the diagonal ca[e] to
            // cb[e + 1], the last two ca[e + 1] to cb[e].
            const KvMeshNodeHandle tri[4][3] = {{ca[e], ca[e + 1], cb[e + 1]},
                                                {cb[e + 1], cb[e], ca[e]},
                                                {ca[e + 1], cb[e + 1], cb[e]},
                                                {cb[e], ca[e], ca[e + 1]}};
            NoteFaceIfPresent(doomed, mesh, KVMESH_QUAD, quad);
            for (const auto& t : tri) NoteFaceIfPresent(doomed, mesh, KVMESH_TRI, t);
        }
    }

    for (KvPlgHairItem* item = hairList.FindNext(nullptr); item; item = hairList.FindNext(item)) {
        KvPlgHair& hair = item->payload;
        KvMeshEdgeList edges;
        if (!FindZeroLayerConstEdgeAtTip(edges, mesh, hair, zeroLayerNeighbourGroups)) continue;
        if (hair.hairEdge.IsNull()) {
            // A hair always gets its edge when it is made; without one the
            // layer cannot carry the const edge on.
            std::printf("%s %d\n", "KvPlgHairContainer::ReconnectZeroLayerFaceElem2d", 2543);
            std::fflush(stdout);
            KvExitWithErrorCode(KV_ERR_INTERNAL, nullptr);
        }
        // When several edges at the tip qualify, the first in the tip node's edge list decides.
        // Hairs without such an edge were skipped above and keep the id they had.
        hair.constEdgeId = mesh.GetEdgeConstEdgeId(edges[0]);
    }

    // A key noted twice finds no face the second time, which the null test passes over.
    for (uint32_t key : doomed) {
        const KvMeshElem2dHandle f = mesh.FindElem2dFromSearchKey(key);
        if (!f.IsNull()) mesh.DeleteElem2d(f);
    }
}

// Keeps retriangulation away from groups where it could lose a fixed node: it reuses inner corners
// only where IsWellInside holds, so one close to the boundary might drop out of the faces.
int KvPlgHairContainer::HasFixedInteriorNode(const KvHexDominantMesh& mesh, const KvMeshFaceGroupItem* /*group*/,
                                             int64_t nFace, const KvMeshElem2dHandle face[]) const {
    std::unordered_set<uint32_t> inList;
    for (int64_t i = 0; i < nFace; ++i)
        if (const KvMeshElem2d* f = mesh.GetElem2d(face[i])) inList.insert(f->searchKey);
    for (int64_t i = 0; i < nFace; ++i) {
        const KvMeshElem2d* f = mesh.GetElem2d(face[i]);
        if (!f) continue;
        KvMeshNodeHandle c[4];
        const int n = f->GetNodeList(c);
        for (int k = 0; k < n; ++k) {
            const KvMeshNode* node = mesh.GetNode(c[k]);
            if (!IsFixedNode(node)) continue;
            // A node is interior if all its faces are in the list. With one of six faces outside
            // it lies on the border, where being fixed does no harm, since loop nodes are all
            // reused.
            bool inside = true;
            for (KvMeshElem2dHandle g : node->elem2dList)
                if (!inList.count(mesh.GetElem2d(g)->searchKey)) inside = false;
            if (inside) return 1;
        }
    }
    return 0;
}

// Returns 1 once the faces are replaced. Each return of 0 comes before the first change to the
// mesh, so the caller can still use its face list and smooth instead.
int KvPlgHairContainer::RetriangulatePlanarFaceGroup(KvHexDominantMesh& mesh, const KvMeshFaceGroupItem* group,
                                                     int64_t nFace, const KvMeshElem2dHandle face[],
                                                     const KvVec3& normal) {
    const int32_t groupId = mesh.GetFaceGroupId(group);
    KvPrintf("Retriangulating %d\n", groupId);
    KvArray<KvMeshEdgeList> edgeLoop;
    KvArray<KvMeshNodeList> nodeLoop;
    if (!mesh.GetBoundaryOfElem2dGroup(edgeLoop, nodeLoop, static_cast<int>(nFace), face)) return 0;

    KvShell2d shell;
    for (int64_t l = 0; l < nodeLoop.GetN(); ++l) {
        const KvMeshNodeList& loop = nodeLoop[l];
        std::vector<KvShell2dVertexHandle> v;
        // Each vertex carries its node's search key as its value; this is the only way back from a
        // shell triangle to mesh nodes later on.
        for (int64_t i = 0; i < loop.GetN(); ++i)
            v.push_back(shell.AddVertex(mesh.GetNodePosition(loop[i]), static_cast<int>(mesh.GetNode(loop[i])->searchKey)));
        // The modulo closes the loop: with four vertices the last edge runs from v[3] to v[0].
        for (size_t i = 0; i < v.size(); ++i) shell.AddEdge(v[i], v[(i + 1) % v.size()]);
    }
    if (shell.GetNumEdge() == 0 || !shell.SetProjectionFromBestFitPlane()) return 0;
    {
        KvShell2dLattice lattice;
        if (!lattice.SetDomain(&shell, kInsideLatticeCells)) return 0;
        // The loop nodes are among these keys too. The inside test is what keeps them from
        // entering the shell a second time.
        for (uint32_t key : SortedCornerKeys(mesh, nFace, face)) {
            const KvVec3& p = mesh.GetNodePosition(mesh.FindNodeFromSearchKey(key));
            KvVec2 q;
            if (ToPlane(q, shell, p) && IsWellInside(lattice, q)) shell.AddVertex(p, static_cast<int>(key));
        }
    }

    KvShell2dSearchTable table;
    shell.AttachSearchTable(&table);
    KvShell2dTessellator tess;
    if (tess.SetDomain(&shell, 0)) Tessellate(shell, tess);
    // The table is declared after the shell and so destroyed before it; the shell must let go of
    // it first, also when SetDomain failed.
    shell.DetachSearchTable();
    if (shell.GetNumEdge() != 0 || tess.GetNumTriangle() == 0) return 0;

    // All triangles are translated before the mesh is touched, so a corner without a node can
    // still end in a plain 0.
    std::vector<std::array<KvMeshNodeHandle, 3>> triangles;
    for (auto t = tess.FindNextTriangle(nullptr); t; t = tess.FindNextTriangle(t)) {
        std::array<KvMeshNodeHandle, 3> tri;
        for (int k = 0; k < 3; ++k) {
            tri[k] = mesh.FindNodeFromSearchKey(static_cast<uint32_t>(shell.GetVertexValue(t->payload.vertex[k])));
            if (tri[k].IsNull()) return 0;
        }
        // Turns each triangle to the side of the given normal. Corners (0,0,0), (0,1,0), (1,0,0)
        // have the cross product (0,0,-1); against a normal of (0,0,1) that gives -1, and the
        // first two corners are swapped.
        const KvVec3 p0 = mesh.GetNodePosition(tri[0]);
        if ((mesh.GetNodePosition(tri[1]) - p0).Cross(mesh.GetNodePosition(tri[2]) - p0).Dot(normal) < 0.0)
            std::swap(tri[0], tri[1]);
        triangles.push_back(tri);
    }
    // The new faces go in while the old ones still stand, so an edge used by both has a face
    // throughout.
    for (const auto& tri : triangles) {
        const KvMeshElem2dHandle made = mesh.AddElem2d(KVMESH_TRI, tri.data());
        if (!made.IsNull()) mesh.SetElem2dFaceGroupId(made, groupId);
    }
    // By key: the old faces' handles stay valid, but a key names one face.
    std::vector<uint32_t> old;
    for (int64_t i = 0; i < nFace; ++i)
        if (const KvMeshElem2d* f = mesh.GetElem2d(face[i])) old.push_back(f->searchKey);
    for (uint32_t key : old) {
        const KvMeshElem2dHandle f = mesh.FindElem2dFromSearchKey(key);
        if (!f.IsNull()) mesh.DeleteElem2d(f);
    }
    return 1;
}

void KvPlgHairContainer::SmoothZeroLayerFace(KvHexDominantMesh& mesh) {
    KvPrintf("Smoothing Zero-Layer Face\n");
    MarkFacesNearVolume(mesh);
    // Every group's list is taken before any smoothing: the smoother writes
    // the face scratch that holds the marks.
    std::vector<std::pair<const KvMeshFaceGroupItem*, std::vector<KvMeshElem2dHandle>>> work;
    for (const KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g))
        if (IsZeroLayerGroup(g)) work.emplace_back(g, FacesOfGroup(mesh, g, true));
    for (auto& [g, list] : work) {
        if (list.empty()) continue;
        const int32_t id = g->payload.id;
        PlanarFaceGroupCache plane;
        // The order of the tests matters: retriangulation changes the mesh and therefore comes
        // last, after the group is known to be in the set, free of fixed interior nodes and
        // planar. Only its success skips the smoothing below.
        if (zeroLayerNeighbourGroups.IsIncluded(static_cast<uint32_t>(id)) &&
            !HasFixedInteriorNode(mesh, g, static_cast<int64_t>(list.size()), list.data()) &&
            planarFaceGroupCache.FindElement(static_cast<uint32_t>(id), &plane) == KVOK &&
            RetriangulatePlanarFaceGroup(mesh, g, static_cast<int64_t>(list.size()), list.data(), plane.normal))
            continue;
        KvPrintf("Smoothing n=%d\n", static_cast<int>(list.size()));
        KvMeshSmoother::BisectorSmoothingOfFaceSet(&mesh, static_cast<int64_t>(list.size()), list.data(), kSmoothPasses);
    }
    KvPrintf("Done\n");
}

// Unlike SmoothZeroLayerFace, this takes whole groups rather than marked faces, and a group that
// cannot be retriangulated is not smoothed by itself: its free nodes slide on the reference with
// all the others.
void KvPlgHairContainer::SmoothZeroLayerFaceOnReference(KvHexDominantMesh& mesh, KvShell& refShell,
                                                        const KvShlExtInfo& refExt, int iterations) {
    std::unordered_set<uint32_t> keep;  // interior nodes of retriangulated groups
    for (const KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
        if (!IsZeroLayerGroup(g)) continue;
        const std::vector<KvMeshElem2dHandle> list = FacesOfGroup(mesh, g, false);
        if (list.empty()) continue;
        const int32_t id = g->payload.id;
        PlanarFaceGroupCache plane;
        if (!zeroLayerNeighbourGroups.IsIncluded(static_cast<uint32_t>(id)) ||
            HasFixedInteriorNode(mesh, g, static_cast<int64_t>(list.size()), list.data()) ||
            planarFaceGroupCache.FindElement(static_cast<uint32_t>(id), &plane) != KVOK)
            continue;
        KvArray<KvMeshEdgeList> edgeLoop;
        KvArray<KvMeshNodeList> nodeLoop;
        // The loops and the interior keys must be taken now, because a successful retriangulation
        // deletes the faces in the list.
        mesh.GetBoundaryOfElem2dGroup(edgeLoop, nodeLoop, static_cast<int>(list.size()), list.data());
        std::unordered_set<uint32_t> onLoop;
        for (int64_t l = 0; l < nodeLoop.GetN(); ++l)
            for (int64_t i = 0; i < nodeLoop[l].GetN(); ++i) onLoop.insert(mesh.GetNode(nodeLoop[l][i])->searchKey);
        std::vector<uint32_t> interior;
        for (uint32_t key : SortedCornerKeys(mesh, static_cast<int64_t>(list.size()), list.data()))
            if (!onLoop.count(key)) interior.push_back(key);
        // Only success adds the keys to keep. After a failure the old faces remain and their
        // interior nodes are left free to slide.
        if (RetriangulatePlanarFaceGroup(mesh, g, static_cast<int64_t>(list.size()), list.data(), plane.normal))
            keep.insert(interior.begin(), interior.end());
    }

    std::vector<std::pair<KvMeshNodeHandle, KvVec3>> tips;
    std::unordered_set<uint32_t> tipKeys;
    for (const KvPlgHairItem* item = hairList.FindNext(nullptr); item; item = hairList.FindNext(item)) {
        const KvMeshNodeHandle t = item->payload.tipNode;
        if (t.IsNull() || !mesh.GetNode(t)) continue;
        // Position and key serve different ends: the position is put back after the set-up, the
        // key bars the tip from the sliding loop.
        tips.emplace_back(t, mesh.GetNodePosition(t));
        tipKeys.insert(mesh.GetNode(t)->searchKey);
    }
    KvMeshSmoother smoother;
    KvShell shell;
    KvShellSearchTable searchTable;
    searchTable.EnableAutoResizing();
    shell.AttachSearchTable(&searchTable);
    KvShlExtInfo shellExt;
    // Declared after the shell it maps: its clean-up writes to that shell.
    KvShellSrmSmoother srm;
    const int ready = smoother.PrepareSurfaceSmoothing(&mesh, &srm, &shell, &shellExt, &refShell, &refExt, 0, 1);
    // The set-up maps every boundary node onto the reference; the tips stay
    // where the hairs put them.
    for (const auto& [t, pos] : tips) {
        // The mesh and the shell vertex both get the saved position, so that the two agree. This
        // happens before ready is tested, so the tips are restored even if the set-up fails.
        mesh.SetNodePosition(t, pos);
        KvShellVertexHandle v = nullptr;
        if (smoother.nodeToVertex && smoother.nodeToVertex->FindElement(mesh.GetNode(t)->searchKey, &v) == KVOK && v)
            shell.ModifyVertexPosition(v, pos);
    }
    // Without a mapped surface there is nothing to slide on.
    if (ready != 1) return;
    for (int it = 0; it < iterations; ++it)
        for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n)) {
            // Nodes of volume elements, frozen or present, stay put because moving them would
            // distort the volume mesh, and a node without faces has no surface to slide on.
            const KvMeshNode* r = mesh.GetNode(n);
            if (tipKeys.count(r->searchKey) || IsFixedNode(r) || r->elem3dList.GetN() > 0 || r->nFrozenElem3d > 0 ||
                r->elem2dList.GetN() == 0 || keep.count(r->searchKey))
                continue;
            smoother.SurfaceSmoothing(&mesh, n, &srm, &shell);
        }
}
