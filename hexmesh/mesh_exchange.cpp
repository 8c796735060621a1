// The in-memory hand-over between stages: a polygon shell with its
// extension store becomes the surface part of a mesh, and the boundary of a
// mesh is written back into a shell and a store.

#include <cstring>

#include "foundation/constants.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "hexmesh/const_edge_chain.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"
#include "hexmesh/wall_thickness.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

namespace {

constexpr uint32_t kFixedState = 0x3;

void MakeFixed(KvMeshNode* n) { n->SetKind(KVMESH_NODE_FIXED); }

}  // namespace

// Builds in dependency order: nodes from vertices, faces from polygons, then the records that
// refer to them. The local tables nodeOf, elemOf and groupOf translate shell keys and ids into
// mesh objects, so a stage must not run before the one that fills its table. An entry that cannot
// be resolved is skipped and the load goes on; the result is 1 even then.
int KvHexDominantMesh::LoadFromShell(KvHexDominantMesh& mesh, const KvShell& shell, const KvShlExtInfo& store,
                                     int append) {
    // Ids and kinds below are written into the records directly.
    if (KvMeshNodeStamps* s = KvMeshStampsFor(&mesh)) s->TouchAll();
    if (append != 1) mesh.CleanUp();
    // Const-edge records survive the clean-up; a reload takes them over
    // rather than registering a second record under the same id.
    KvHashTable<KvMeshConstEdgeItem*> kept(mesh.constEdgeList.GetN() / 4 + 1);
    // In append mode the table stays empty, so each const-edge record below goes through
    // CreateConstEdge.
    if (append != 1)
        for (KvMeshConstEdgeItem* c = mesh.FindNextConstEdge(nullptr); c; c = mesh.FindNextConstEdge(c))
            kept.UpdateElement(static_cast<uint32_t>(c->payload.id), c);

    KvHashTable<KvMeshNodeHandle> nodeOf(shell.GetNumVertex() / 4 + 1);
    KvHashTable<KvMeshElem2dHandle> elemOf(shell.GetNumPolygon() / 4 + 1);
    KvHashTable<KvMeshFaceGroupItem*> groupOf(store.faceGroup.GetN() / 4 + 1);
    // Yields a null handle for a null vertex or for one whose AddNode failed, so callers test
    // IsNull before they touch the node store.
    auto node = [&](KvShellVertexHandle v) {
        KvMeshNodeHandle h;
        if (v) nodeOf.FindElement(shell.GetSearchKey(v), &h);
        return h;
    };

    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        KvVec3 p;
        shell.GetVertexPosition(p, v);
        const KvMeshNodeHandle h = mesh.AddNode(p);
        if (!h.IsNull()) nodeOf.AddElement(shell.GetSearchKey(v), h);
    }

    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        // Besides rejecting other shapes, this bounds n for the four-entry corner array below. A
        // pentagon is reported and left out, and the remaining polygons still load.
        if (n != 3 && n != 4) {
            KvErrorPrintf("An element is neither tri or quad.\n");
            continue;
        }
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
        KvMeshNodeHandle corner[4];
        bool complete = true;
        for (int64_t k = 0; k < n; ++k) {
            corner[k] = node(v[k]);
            complete = complete && !corner[k].IsNull();
        }
        if (!complete) continue;
        // A repeated corner would make a loop edge and a face whose corners
        // cannot be rebuilt from its edges.
        bool distinct = true;
        // Compares each pair of corners once. For corners 7, 9, 7, 12 the pair a=0, b=2 matches
        // and the quad is rejected.
        for (int64_t a = 0; a < n; ++a)
            for (int64_t b = a + 1; b < n; ++b) distinct = distinct && corner[a] != corner[b];
        if (!distinct) {
            KvErrorPrintf("An element has the same vertex twice.\n");
            continue;
        }
        // This has to come before the const-edge and const-vertex stages, which turn some of these
        // nodes into fixed ones; run later, it would set them back to the surface kind.
        for (int64_t k = 0; k < n; ++k) mesh.nodeStore.Slot(corner[k])->SetKind(KVMESH_NODE_SURFACE);
        const KvMeshElem2dHandle f = mesh.AddElem2d(n == 3 ? KVMESH_TRI : KVMESH_QUAD, corner);
        // Only polygons that became faces are entered, so the face group stage silently passes
        // over the rejected ones.
        if (!f.IsNull()) elemOf.AddElement(shell.GetSearchKey(p), f);
    }

    for (const KvShlExtConstEdge& r : store.constEdge) {
        const int64_t n = r.vertex.GetN();
        if (n == 0) continue;
        // A negative id never matches a kept record. A match is removed from the table once taken,
        // so a second shell record with the same id gets its own CreateConstEdge call instead of
        // sharing this item.
        KvMeshConstEdgeItem* group = r.id >= 0 ? kept.FindElement(static_cast<uint32_t>(r.id)) : nullptr;
        if (group)
            kept.DeleteElement(static_cast<uint32_t>(r.id));
        else
            group = mesh.CreateConstEdge(r.id);
        if (!group) continue;
        group->payload.name.Set(r.label.GetText());
        KvMeshNodeHandle previous;
        int64_t begin = 0;
        // For a loop, previous starts at the last vertex, so the first step handles the closing
        // edge: a, b, c, d gives d-a, a-b, b-c, c-d. An open chain starts at index 1 and gives
        // a-b, b-c, c-d, with both end nodes made fixed.
        if (r.isLoop == 1) {
            previous = node(r.vertex[n - 1]);
        } else {
            for (KvMeshNodeHandle end : {node(r.vertex[n - 1]), node(r.vertex[0])})
                if (!end.IsNull()) MakeFixed(mesh.nodeStore.Slot(end));
            previous = node(r.vertex[0]);
            begin = 1;
        }
        for (int64_t i = begin; i < n; ++i) {
            KvMeshNodeHandle current = node(r.vertex[i]);
            // A vertex without a node is bridged by carrying the last known node forward. With a,
            // missing, c the next lookup is for the edge a-c, which is marked only if the mesh has
            // it. When the chain begins with missing vertices, previous stays null until the first
            // node turns up.
            if (current.IsNull()) current = previous;
            KvMeshEdgeHandle e;
            // Edges are looked up here, not created, so the faces must already be in the mesh. The
            // previous != current test drops the empty step left by a bridged vertex or by a loop
            // of one vertex. An edge shared by two records keeps the id of the later one.
            if (!previous.IsNull() && !current.IsNull() && previous != current && mesh.FindEdgeByNodes(e, previous, current))
                mesh.edgeStore.Slot(e)->constEdgeId = group->payload.id;
            previous = current;
        }
    }

    for (const KvShlExtFaceGroup& r : store.faceGroup) {
        KvMeshFaceGroupItem* group = mesh.CreateFaceGroup(r.id);
        if (!group) continue;
        // Keyed by the shell's id, because the front/back and volume records name their groups
        // that way. Negative ids are not entered, so no such record can refer to those groups.
        if (r.id >= 0) groupOf.AddElement(static_cast<uint32_t>(r.id), group);
        KvMeshFaceGroupProp& g = group->payload;
        g.SetName(r.label.GetText());
        g.elemSize = r.elemSize;
        g.noBubbleFlag = r.noBubble;
        g.internalFlag = r.internalFace;
        g.noMeshFlag = r.noMesh;
        g.assemblyFlag = r.assemblyInterface;
        g.nLayer = r.nLayer;
        g.firstLayerThickness = r.firstLayerThickness;
        g.layerGrowthType = r.thicknessFuncType;
        g.layerGrowthRatio = r.thicknessFuncParam;
        for (KvShellPolygonHandle p : r.polygon) {
            // The face takes the id held by the mesh's group item, so the two agree. A polygon
            // listed in several groups ends up in the last one.
            KvMeshElem2dHandle f;
            if (p && elemOf.FindElement(shell.GetSearchKey(p), &f)) mesh.elem2dStore.Slot(f)->faceGroupId = g.id;
        }
    }

    for (KvShellVertexHandle v : store.constVertex) {
        const KvMeshNodeHandle h = node(v);
        if (h.IsNull()) continue;
        KvMeshNode* n = mesh.nodeStore.Slot(h);
        // Clears the old kind bits before setting the fixed state, since or-ing onto the surface
        // kind would mix the two values. State bits outside the mask survive.
        n->state = static_cast<uint16_t>((n->state & ~KVMESH_NODE_KIND_MASK) | kFixedState | KVMESH_NODE_CONST_VERTEX);
    }

    for (const KvShlExtVertexLink& y : store.vertexLink) {
        if (y.kind < KVMESH_Y_NODE || y.kind > KVMESH_Y_FACE) continue;
        const KvMeshNodeHandle h = node(y.vertex);
        if (h.IsNull()) continue;
        KvMeshYRecordItem* item = mesh.yRecordList.Create();
        if (!item) continue;
        // Resetting the payload first gives value2 a defined content for the kinds that do not
        // copy it; only KVMESH_Y_EDGE does.
        item->payload = KvMeshYRecord{};
        item->payload.type = y.kind;
        // Stores the mesh node's search key, not the shell vertex key, so the record no longer
        // depends on the shell.
        item->payload.nodeKey = static_cast<int32_t>(mesh.nodeStore.Slot(h)->searchKey);
        item->payload.value1 = y.value1;
        if (y.kind == KVMESH_Y_EDGE) item->payload.value2 = y.value2;
    }

    for (const KvShlExtFrontBack& r : store.frontBack) {
        KvMeshFrontBackPairItem* pair = mesh.CreateFrontBackPair();
        if (!pair) continue;
        pair->payload.label = r.id;
        // Ids with no loaded group are skipped. A negative id is harmless as well: -1 becomes
        // 4294967295, which is larger than any key stored in groupOf.
        for (int id : r.front)
            if (KvMeshFaceGroupItem* g = groupOf.FindElement(static_cast<uint32_t>(id))) pair->payload.front.Append(g);
        for (int id : r.back)
            if (KvMeshFaceGroupItem* g = groupOf.FindElement(static_cast<uint32_t>(id))) pair->payload.back.Append(g);
    }

    for (const KvShlExtVolume& r : store.volume) {
        KvArray<KvMeshFaceGroupItem*, 8> groups;
        // The volume is built from the groups that resolve; an unknown id shortens the list
        // instead of rejecting the volume.
        for (int id : r.faceGroup)
            if (KvMeshFaceGroupItem* g = groupOf.FindElement(static_cast<uint32_t>(id))) groups.Append(g);
        KvMeshVolumeItem* volume = mesh.AddVolume(static_cast<int>(groups.GetN()), groups.GetArray(), r.id);
        if (volume) mesh.SetVolumeName(volume, r.label.GetText());
    }
    return 1;
}

// Replaces the contents of shell and store with the chosen faces of the mesh and the records
// attached to them. The scratch fields of nodes and 2D elements carry the selection from pass to
// pass, so their earlier values are lost. withThickness equal to 1 restricts the output to
// boundary faces and adds thickness records, which are multiplied by *scale, or by 1 when scale is
// null.
int KvHexDominantMesh::SaveSrmtToShell(KvHexDominantMesh& mesh, KvShell& shell, KvShlExtInfo& store, int withThickness,
                                       const double* scale) {
    shell.CleanUp();
    store.CleanUp();
    KvHashTable<KvShellVertexHandle> vertexOf(16);
    KvHashTable<KvShellPolygonHandle> polygonOf(16);

    // A negative scratch means not exported, and the later passes test only the sign. Nodes and
    // faces both need this reset, or values left by earlier work would select them.
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        mesh.nodeStore.Slot(h)->scratch = -1;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
        mesh.elem2dStore.Slot(h)->scratch = -1;

    int32_t nExported = 0;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        // A boundary face is exported in either mode. An interior face in group 5 is exported only
        // when withThickness is not 1, and an interior face with group -1 is left out in both
        // modes.
        if (!mesh.IsBoundaryElem2d(h) && (withThickness == 1 || f->faceGroupId < 0)) continue;
        KvMeshNodeHandle c[4];
        const int n = f->GetNodeList(c);
        // The 1 is just a mark; the next pass replaces it with a running number. Marking through
        // the faces keeps nodes that no exported face uses out of the shell.
        for (int k = 0; k < n; ++k) mesh.nodeStore.Slot(c[k])->scratch = 1;
        f->scratch = nExported++;
    }

    int32_t nVertex = 0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        KvMeshNode* n = mesh.nodeStore.Slot(h);
        if (n->scratch < 0) continue;
        // Vertices are added before polygons because the polygon pass needs their handles, which
        // it finds through the node's search key.
        vertexOf.AddElement(n->searchKey, shell.AddVertex(n->pos));
        n->scratch = nVertex++;
    }

    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        if (f->scratch < 0) continue;
        int n = 0;
        KvMeshNodeHandle c[4];
        // The marking pass needed only the set of corners, but here their order matters, as
        // AddPolygon receives the list as it stands.
        mesh.GetOrientedNodeListOfBoundaryElem2d(n, c, h);
        KvVec3 normal;
        mesh.GetBoundaryElem2dNormal(normal, h);
        KvShellVertexHandle v[4];
        bool complete = true;
        for (int k = 0; k < n; ++k) {
            v[k] = vertexOf.FindElement(mesh.nodeStore.Slot(c[k])->searchKey);
            complete = complete && v[k];
        }
        // One unresolved corner drops the polygon. The face keeps its non-negative scratch but
        // gets no polygonOf entry, which is why the face group pass checks both.
        if (!complete) {
            KvPrintf("Internal Error.  While saving to memory interface.\n");
            KvPrintf("  Location (1)\n");
            continue;
        }
        const KvShellPolygonHandle p = shell.AddPolygon(n, v);
        if (!p) continue;
        polygonOf.AddElement(f->searchKey, p);
        shell.SetNormalOfPolygon(p, normal);
        shell.SetColorOfPolygon(p, KvWhiteColor());
    }

    const double factor = scale ? *scale : 1.0;
    const double angle = 0.0;
    KvPrintf("Writing Vertex Extra Info.\n");
    KvProgressCounter progress;
    progress.Begin(mesh.GetNumNode());
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        progress.Increment();
        const KvMeshNode* n = mesh.nodeStore.Slot(h);
        if (n->scratch < 0) continue;
        KvShellVertexHandle v = vertexOf.FindElement(n->searchKey);
        double thickness = 0.0;
        // The estimate runs only for exported nodes and only on request, and a node whose estimate
        // fails gets no record. With *scale at 1000, a thickness of 0.002 is stored as 2.
        if (v && withThickness == 1 && KvMeshEstimateThicknessOnNode(mesh, thickness, h, &angle)) {
            KvShlExtVertex r;
            r.vertex = v;
            r.searchKey = static_cast<int32_t>(shell.GetSearchKey(v));
            r.thickness = thickness * factor;
            store.vertexInfo.Append(r);
        }
        // The test is on the node kind, not on KVMESH_NODE_CONST_VERTEX, so the ends of open
        // const-edge chains that LoadFromShell fixed are listed too.
        if (v && n->GetKind() == KVMESH_NODE_FIXED) store.constVertex.Append(v);
    }
    progress.End();

    // Collects the faces of each group in one pass over the elements, which saves scanning the
    // whole mesh again for every group.
    KvFixedLengthToMultiHashTable<KvMeshElem2dHandle, 1> groupFaces(mesh.GetNumFaceGroup() / 4 + 1);
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const int32_t id = mesh.elem2dStore.Slot(h)->faceGroupId;
        if (id < 0) continue;
        const uint32_t key = static_cast<uint32_t>(id);
        groupFaces.AddElement(1, &key, h);
    }
    for (KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
        const uint32_t key = static_cast<uint32_t>(g->payload.id);
        const auto* faces = groupFaces.FindElement(1, &key);
        if (!faces) continue;
        KvShlExtFaceGroup record;
        for (KvMeshElem2dHandle h : *faces) {
            KvShellPolygonHandle p;
            if (mesh.elem2dStore.Slot(h)->scratch >= 0 && polygonOf.FindElement(mesh.elem2dStore.Slot(h)->searchKey, &p))
                record.polygon.Append(p);
        }
        // With withThickness equal to 1, a group made up of interior faces has no exported polygon
        // and therefore gets no record.
        if (record.polygon.GetN() == 0) continue;
        const KvMeshFaceGroupProp& prop = g->payload;
        record.id = prop.id;
        record.elemSize = prop.elemSize;
        record.noBubble = prop.noBubbleFlag;
        record.label.Set(prop.name.GetText());
        record.nLayer = prop.nLayer;
        record.firstLayerThickness = prop.firstLayerThickness;
        record.thicknessFuncType = prop.layerGrowthType;
        record.thicknessFuncParam = prop.layerGrowthRatio;
        store.faceGroup.Append(record);
    }

    KvArray<int> ids;
    KvArray<KvMeshNodeList> chains;
    // ids and chains run in parallel: ids[i] is the const-edge id of chains[i]. Any result other
    // than 1 leaves out the const-edges, while the records after them are still written.
    if (KvMeshMakeConstEdgeChain(mesh, ids, chains, 1) == 1) {
        KvPrintf("Writing Chained Const-Edges.\n");
        KvProgressCounter chainProgress;
        chainProgress.Begin(chains.GetN());
        for (int64_t i = 0; i < chains.GetN(); ++i) {
            chainProgress.Increment();
            KvMeshNodeList& chain = chains[i];
            if (chain.GetN() == 0) continue;
            int loop = 0;
            // A closed chain repeats its first node at the end. The repeat is dropped because
            // isLoop already implies the closing edge: 5, 8, 9, 5 is written as 5, 8, 9, and
            // LoadFromShell walks it as 9-5, 5-8, 8-9. If node 5 is fixed, the chain stays open
            // with the repeat in place, so it still covers the same edges and its end is fixed
            // again on load. The length test stops a single node from matching itself.
            if (chain.GetN() > 1 && chain[0] == chain[chain.GetN() - 1] &&
                mesh.nodeStore.Slot(chain[0])->GetKind() != KVMESH_NODE_FIXED) {
                chain.Alloc(chain.GetN() - 1, 1);
                loop = 1;
            }
            KvShlExtConstEdge record;
            bool complete = true;
            for (KvMeshNodeHandle h : chain) {
                const KvMeshNode* n = mesh.nodeStore.Slot(h);
                // A single node outside the exported surface discards the whole chain; nothing is
                // bridged here, unlike on loading.
                KvShellVertexHandle v = n->scratch >= 0 ? vertexOf.FindElement(n->searchKey) : nullptr;
                if (!v) {
                    complete = false;
                    break;
                }
                record.vertex.Append(v);
            }
            if (!complete) continue;
            record.id = ids[i];
            record.isLoop = loop;
            store.constEdge.Append(record);
        }
        chainProgress.End();
    }

    // Pairs hold pointers to group items, so these are turned back into ids; the label carries the
    // id that LoadFromShell put there.
    for (KvMeshFrontBackPairItem* pair = mesh.FindNextFrontBackPair(nullptr); pair; pair = mesh.FindNextFrontBackPair(pair)) {
        KvShlExtFrontBack record;
        record.id = pair->payload.label;
        for (KvMeshFaceGroupItem* g : pair->payload.front) record.front.Append(mesh.GetFaceGroupId(g));
        for (KvMeshFaceGroupItem* g : pair->payload.back) record.back.Append(mesh.GetFaceGroupId(g));
        store.frontBack.Append(record);
    }

    store.volume.Set(0, nullptr);
    for (KvMeshVolumeItem* volume = mesh.FindNextVolume(nullptr); volume; volume = mesh.FindNextVolume(volume)) {
        KvShlExtVolume record;
        // Volumes hold group ids rather than pointers, so each id is checked against the mesh and
        // those without a group are left out. A volume with none remaining is not written.
        for (int32_t id : volume->payload.faceGroupId)
            if (mesh.FindFaceGroup(id)) record.faceGroup.Append(id);
        if (record.faceGroup.GetN() == 0) continue;
        record.id = volume->payload.label;
        record.label.Set(volume->payload.name.GetText());
        store.volume.Append(record);
    }
    return 1;
}
