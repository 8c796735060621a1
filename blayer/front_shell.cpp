/*
 * Turns a mesh with layer elements on its walls into a surface shell of the front, the surface the
 * layers leave open, and can write that shell out. MakeFrontShell first notes in a Front which
 * faces belong to it and which edges become const edges, then makes vertices, polygons, face-group
 * records and const-edge records in that order, since the later steps need the handles made by the
 * earlier ones. Nodes, faces and edges are matched by search key throughout. The hair test on
 * group borders decides which zero-layer groups are handed on frozen. The mesh is changed on the
 * way: the edges of frozen groups lose their const-edge ids.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "blayer/hair_container.h"
#include "blayer/layer_groups.h"
#include "hexmesh/const_edge_chain.h"
#include "shell/ext_info.h"
#include "shell/srm.h"

namespace {

// Replaces the group's own name on the record of a layered group, whose polygons are layer tops
// and not the wall itself.
const char* const kTemporaryFaceGroup = "@#$TMP";
const char* const kTemporaryConstEdge = "$#@TMP";

// A zero-layer group on an assembly face whose border no hair may move:
// its faces and edges are handed on frozen.
bool IsFrozenZeroLayerGroup(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, const KvMeshFaceGroupProp& g,
                            const std::vector<KvMeshElem2dHandle>* faces) {
    // Other groups never count as frozen, so the costlier border search is run for assembly groups
    // alone. A null face list means there is no border to test, and the group counts as frozen.
    if (g.assemblyFlag != 1) return false;
    if (!faces) return true;
    return !hairs.HasMovableHairOnBorderOf(mesh, g.id, static_cast<int64_t>(faces->size()), faces->data());
}

// Filled while the face groups are walked and only looked up afterwards: the polygon pass asks
// faceGroup, the const-edge pass asks edgeId.
struct Front {
    // Face key -> the face group it stands for.
    KvHashTable<int> faceGroup{256};
    // Edge key -> const-edge id.
    KvHashTable<int> edgeId{256};
    // Must start above every const-edge id in the mesh, or a temporary edge would share its id
    // with a real const edge.
    int nextConstEdgeId = 0;

    bool IsFrontFace(uint32_t key) const {
        int id;
        return faceGroup.FindElement(key, &id) == KVOK;
    }
    // Without countPerEdge the whole face takes one id, with it each edge takes its own. For a
    // quad and a next id of 5, the first way gives 5 to all four edges and leaves 6; the second
    // gives 5, 6, 7, 8 and leaves 9. The id also moves on for an edge that is not found.
    void AddEdges(const KvHexDominantMesh& mesh, const KvMeshElem2d& face, bool countPerEdge) {
        for (int k = 0; k < face.GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh.GetEdgeMaybeFrozen(face.edge[k]);
            if (e) edgeId.UpdateElement(e->searchKey, nextConstEdgeId);
            if (countPerEdge) ++nextConstEdgeId;
        }
        if (!countPerEdge) ++nextConstEdgeId;
    }
};

}  // namespace

// Collects the group's faces by a scan over all faces of the mesh; a caller that already has them
// sorted by group should use HasMovableHairOnBorderOf directly.
int KvPlgHairContainer::HasMovableHairOnGroupBorder(KvHexDominantMesh& mesh, const KvMeshFaceGroupItem* group) {
    if (!group) return 0;
    KvArray<KvMeshElem2dHandle> faces;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
        if (mesh.GetElem2d(f)->faceGroupId == group->payload.id) faces.Append(f);
    return HasMovableHairOnBorderOf(mesh, group->payload.id, faces.GetN(), faces.GetArray());
}

int KvPlgHairContainer::HasMovableHairOnBorderOf(KvHexDominantMesh& mesh, int groupId, int64_t nFace,
                                                 const KvMeshElem2dHandle face[]) {
    // The sign is tested before the cast, as -1 would turn into 4294967295. A group not noted in
    // zeroLayerNeighbourGroups is answered with 0 without tracing its border.
    if (groupId < 0 || !zeroLayerNeighbourGroups.IsIncluded(static_cast<uint32_t>(groupId))) return 0;
    KvArray<KvMeshEdgeList> edgeLoops;
    KvArray<KvMeshNodeList> nodeLoops;
    mesh.GetBoundaryOfElem2dGroup(edgeLoops, nodeLoops, static_cast<int>(nFace), face);
    for (int64_t l = 0; l < nodeLoops.GetN(); ++l)
        for (int64_t i = 0; i < nodeLoops[l].GetN(); ++i) {
            // Only hairs on side 1 are looked at, and one whose tip is not fixed settles the
            // answer.
            const KvPlgHair* h = FindHair(mesh, nodeLoops[l][i], 1);
            if (h && !h->fixedTip) return 1;
        }
    return 0;
}

// Kind 0 gives the front alone, with vertices for hair tips and front corners. Any other kind
// makes a vertex of every node, and kind 1 also adds the faces that bound exactly one volume
// element. Both outputs are emptied first, and the result is 1 in all cases.
int KvPlgHairContainer::MakeFrontShell(KvShell& shell, KvShlExtInfo& info, KvHexDominantMesh& mesh, int kind) {
    shell.CleanUp();
    info.CleanUp();
    const KvPlgFacesByGroup byGroup(mesh);
    Front front;
    int maxConstEdgeId = -1, maxFaceGroupId = -1;
    for (const KvMeshConstEdgeItem* c = mesh.FindNextConstEdge(nullptr); c; c = mesh.FindNextConstEdge(c))
        maxConstEdgeId = std::max(maxConstEdgeId, c->payload.id);
    // Edges are searched as well as the const-edge items, because an edge may carry an id that has
    // no item. This has to happen before the ids of frozen groups are cleared below, so that a
    // cleared id is not given out again.
    for (KvMeshEdgeHandle e = mesh.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = mesh.FindNextEdge(e))
        maxConstEdgeId = std::max(maxConstEdgeId, mesh.GetEdge(e)->constEdgeId);
    for (const KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g))
        maxFaceGroupId = std::max(maxFaceGroupId, g->payload.id);
    front.nextConstEdgeId = maxConstEdgeId + 1;
    int nextFaceGroupId = maxFaceGroupId + 1;

    // Front faces: the tops of the layer elements, and the faces of groups
    // without layers that no element uses.
    for (KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
        const std::vector<KvMeshElem2dHandle>* faces = byGroup.Of(g->payload.id);
        if (!faces) continue;
        if (g->payload.nLayer > 0) {
            for (KvMeshElem2dHandle f : *faces) {
                const KvMeshElem2d* face = mesh.GetElem2d(f);
                // A wall face under a layer has exactly one volume element; with none there is no
                // layer on it, with two it lies inside the volume.
                if (face->elem3dList.GetN() != 1) continue;
                const KvMeshElem2dHandle top = mesh.GetOpposingFace(face->elem3dList[0], f);
                if (top.IsNull()) continue;
                const KvMeshElem2d* topFace = mesh.GetElem2d(top);
                // A top used by a second element is covered and so not part of the front. A top
                // already noted stays with the group that claimed it first.
                if (!topFace || topFace->elem3dList.GetN() != 1 || front.IsFrontFace(topFace->searchKey)) continue;
                front.faceGroup.AddElement(topFace->searchKey, g->payload.id);
                front.AddEdges(mesh, *topFace, false);
            }
        } else if (g->payload.nLayer == 0) {
            for (KvMeshElem2dHandle f : *faces) {
                const KvMeshElem2d* face = mesh.GetElem2d(f);
                // A face that carries an element is not open and is left out, even though its
                // group has no layers.
                if (face->IsUnused()) front.faceGroup.UpdateElement(face->searchKey, g->payload.id);
            }
            if (!IsFrozenZeroLayerGroup(*this, mesh, g->payload, faces)) continue;
            for (KvMeshElem2dHandle f : *faces) {
                const KvMeshElem2d* face = mesh.GetElem2d(f);
                // Takes the edges out of their old const edges in the mesh itself; they are handed
                // on under a fresh id for each edge instead. A caller that still needs the old ids
                // must save them beforehand.
                for (int k = 0; k < face->GetNumEdge(); ++k) mesh.SetEdgeConstEdgeId(face->edge[k], -1);
                front.AddEdges(mesh, *face, true);
            }
        }
    }

    // Vertices under node keys.
    KvHashTable<KvShellVertexHandle> vertexOf(256);
    // One vertex for each node key, so polygons that meet at a node share the vertex and the shell
    // hangs together. Null handles and nodes no longer found are passed over, so a hair without a
    // tip does no harm here.
    auto addVertex = [&](KvMeshNodeHandle n) {
        const KvMeshNode* node = n.IsNull() ? nullptr : mesh.GetNode(n);
        KvShellVertexHandle v = nullptr;
        if (!node || vertexOf.FindElement(node->searchKey, &v) == KVOK) return;
        vertexOf.AddElement(node->searchKey, shell.AddVertex(node->pos));
    };
    auto vertexAt = [&](KvMeshNodeHandle n) {
        KvShellVertexHandle v = nullptr;
        const KvMeshNode* node = n.IsNull() ? nullptr : mesh.GetNode(n);
        if (node) vertexOf.FindElement(node->searchKey, &v);
        return v;
    };
    if (kind == 0) {
        for (const KvPlgHairItem* h = hairList.FindNext(nullptr); h; h = hairList.FindNext(h)) addVertex(h->payload.tipNode);
        for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull();
             f = mesh.FindNextElem2d(f)) {
            const KvMeshElem2d* face = mesh.GetElem2d(f);
            if (!front.IsFrontFace(face->searchKey)) continue;
            KvMeshNodeHandle c[4];
            const int n = face->GetNodeList(c);
            for (int i = 0; i < n; ++i) addVertex(c[i]);
        }
    } else {
        for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
            addVertex(n);
    }

    // Polygons, each with the group it stands for.
    struct Polygon {
        // Group id in the mesh, or -1 for a face that is there only because it bounds the volume.
        int group;
        KvShellPolygonHandle polygon;
    };
    std::vector<Polygon> polygons;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f)) {
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        int group = -1;
        const bool isFront = front.faceGroup.FindElement(face->searchKey, &group) == KVOK;
        const bool bounds = face->elem3dList.GetN() == 1;
        if (!isFront && !(kind == 1 && bounds)) continue;
        KvMeshNodeHandle c[4];
        int n = 0;
        KvVec3 normal;
        bool hasNormal = false;
        // The node order is reversed here and the normal negated below, so the two are turned
        // together: a, b, c becomes c, b, a and a normal of (0, 0, 1) becomes (0, 0, -1). A face
        // without an oriented list keeps its own order and gets no normal set.
        if (bounds && mesh.GetOrientedNodeListOfBoundaryElem2d(n, c, f)) {
            std::reverse(c, c + n);
            hasNormal = mesh.GetBoundaryElem2dNormal(normal, f) == KVOK;
        } else {
            n = face->GetNodeList(c);
        }
        KvShellVertexHandle v[4];
        // One corner without a vertex drops the whole polygon, since a polygon cannot be made with
        // a gap in its corners.
        bool complete = n >= 3;
        for (int i = 0; i < n && complete; ++i) complete = (v[i] = vertexAt(c[i])) != nullptr;
        if (!complete) continue;
        const KvShellPolygonHandle pl = shell.AddPolygon(n, v);
        if (!pl) continue;
        if (hasNormal) shell.SetNormalOfPolygon(pl, normal * -1.0);
        polygons.push_back(Polygon{isFront ? group : -1, pl});
    }

    // Face-group records in ascending id.
    std::stable_sort(polygons.begin(), polygons.end(), [](const Polygon& a, const Polygon& b) { return a.group < b.group; });
    // Each pass handles one run of equal group ids, and the inner loop over the run is what moves
    // i on. The stable sort keeps the polygons of a group in mesh order.
    for (size_t i = 0; i < polygons.size();) {
        const int id = polygons[i].group;
        KvShlExtFaceGroup record;
        record.id = id;
        if (const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(id)) {
            const KvMeshFaceGroupProp& p = g->payload;
            if (p.name.GetLength() > 0) record.label.Set(p.name.GetText());
            record.elemSize = p.elemSize;
            record.internalFace = p.internalFlag;
            record.assemblyInterface = p.assemblyFlag;
            // The condition groups as (layered or frozen) ? 1 : 0. Both sorts of group set the
            // flag, and other groups leave it 0.
            record.noBubble = p.nLayer > 0 || IsFrozenZeroLayerGroup(*this, mesh, p, byGroup.Of(p.id)) ? 1 : 0;
            if (p.nLayer > 0) {
                // The tops get an id no mesh group has: with 7 as the highest group id the counter
                // starts at 8 and the first layered group becomes 9. The sort above went by mesh
                // id, so the final ids in the list need not ascend.
                record.id = ++nextFaceGroupId;
                record.label.Set(kTemporaryFaceGroup);
            }
        }
        for (; i < polygons.size() && polygons[i].group == id; ++i) record.polygon.Append(polygons[i].polygon);
        info.faceGroup.Append(record);
    }

    // Const edges: the front's edges, then the mesh's own chains.
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
        // Walking the mesh edges gives one two-vertex record for an edge even when two front faces
        // share it. Edges of one layer top may share an id and still get separate records.
        const KvMeshEdge* e = mesh.GetEdge(h);
        int id = -1;
        if (front.edgeId.FindElement(e->searchKey, &id) != KVOK) continue;
        const KvShellVertexHandle a = vertexAt(e->node[0]), b = vertexAt(e->node[1]);
        if (!a || !b) continue;
        KvShlExtConstEdge record;
        record.id = id;
        record.label.Set(kTemporaryConstEdge);
        record.noBubble = 1;
        record.isLoop = 0;
        record.vertex.Append(a);
        record.vertex.Append(b);
        info.constEdge.Append(record);
    }
    KvArray<int> ids;
    KvArray<KvMeshNodeList> chains;
    KvMeshMakeConstEdgeChain(mesh, ids, chains, 1);
    for (int64_t c = 0; c < chains.GetN(); ++c) {
        KvMeshNodeList& chain = chains[c];
        const int64_t n = chain.GetN();
        if (n >= 2 && chain[0] == chain[n - 1] && mesh.GetNode(chain[0])->GetKind() != KVMESH_NODE_FIXED)
            chain.Alloc(n - 1, 1);
        KvShlExtConstEdge record;
        record.id = ids[c];
        bool complete = true;
        for (int64_t i = 0; i < chain.GetN() && complete; ++i) {
            const KvShellVertexHandle v = vertexAt(chain[i]);
            complete = v != nullptr;
            if (v) record.vertex.Append(v);
        }
        // A chain is taken whole or not at all. With kind 0 this drops chains that leave the
        // front, because their nodes were given no vertices.
        if (!complete) continue;
        // Several items may carry the same id; the first with a name gives the label, and nameless
        // ones are passed over.
        for (const KvMeshConstEdgeItem* item = mesh.FindNextConstEdge(nullptr); item;
             item = mesh.FindNextConstEdge(item))
            if (item->payload.id == ids[c] && item->payload.name.GetLength() > 0) {
                record.label.Set(item->payload.name.GetText());
                break;
            }
        record.isLoop = 0;
        info.constEdge.Append(record);
    }
    return 1;
}

// The records in info hold handles into shell, so both live until the write is done. Saving has
// the same effect on the mesh as MakeFrontShell, including the cleared const-edge ids.
int KvPlgHairContainer::SaveFrontShell(KvHexDominantMesh& mesh, const char* fileName, int kind) {
    KvShell shell;
    KvShlExtInfo info;
    MakeFrontShell(shell, info, mesh, kind);
    return KvShellSaveSrm(fileName, shell, info) ? 1 : 0;
}
