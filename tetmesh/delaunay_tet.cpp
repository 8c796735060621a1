/*
 * Carries out the steps that frame boundary recovery and owns the records they share. Const edges
 * are filed by their end-node keys before the mesh is taken apart, and those keys lead back to the
 * edges at the end, since handles may not outlast the run. In between, boundary faces are copied
 * into shells whose attributes hold mesh search keys, and the box corners are removed with their
 * tets. The const-edge list owns the records while the table only points into it, so both are
 * emptied together. SetMesh must come before DeleteInitialTet, which works on the bound mesh.
 */
#include "tetmesh/delaunay_tet.h"

#include <algorithm>
#include <new>

#include "foundation/exception.h"
#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"

KvListAllocator<KvDelaunayTetConstEdge>& KvDelaunayTetConstEdgeAllocator() {
    static KvListAllocator<KvDelaunayTetConstEdge> allocator(256);
    return allocator;
}

KvDelaunayTet::KvDelaunayTet() : tolerance(KvTolerance), constEdgeList(&KvDelaunayTetConstEdgeAllocator()) {
    constEdgeTable.name = "ConstEdge Table";
    edgeToNewNode.name = "Edge to New Node";
    plgToNewNode.name = "Plg to New Node";
}

// The records go back to the shared allocator first; only then can it release the blocks they
// leave unused.
KvDelaunayTet::~KvDelaunayTet() {
    constEdgeList.CleanUp();
    KvDelaunayTetConstEdgeAllocator().ReleaseUnusedBlocks();
    DeleteKeyStores();
}

// Nulling the pointers makes a repeated call harmless: SetMesh calls this before it makes new
// stores, and the destructor calls it again.
void KvDelaunayTet::DeleteKeyStores() {
    delete recoveredEdgeKey;
    delete boundaryFaceKey;
    recoveredEdgeKey = nullptr;
    boundaryFaceKey = nullptr;
}

// The tables shrink to 16 buckets from the 1024 they are constructed with. Between emptying the
// list and emptying constEdgeTable the table's pointers are stale, so no lookup may come between.
// The key stores, the mesh binding and initialNode are kept.
KVRESULT KvDelaunayTet::CleanUp() {
    constEdgeList.CleanUp();
    KvDelaunayTetConstEdgeAllocator().ReleaseUnusedBlocks();
    constEdgeTable.CleanUp();
    constEdgeTable.Resize(16);
    edgeToNewNode.CleanUp();
    edgeToNewNode.Resize(16);
    plgToNewNode.CleanUp();
    plgToNewNode.Resize(16);
    if (mesh) mesh->scratchShell.reset();
    return KVOK;
}

// The key stores are made for one mesh, so binding replaces them. The const-edge records are left
// alone, because a run files them before the insertion step binds the mesh here.
KVRESULT KvDelaunayTet::SetMesh(KvHexDominantMesh* m) {
    mesh = m;
    DeleteKeyStores();
    recoveredEdgeKey = new (std::nothrow) KvMeshNodeKeyStore(m);
    boundaryFaceKey = new (std::nothrow) KvMeshNodeKeyStore(m);
    if (!recoveredEdgeKey || !boundaryFaceKey) KvExceptionHandler::Notify(1, "KvDelaunayTet::SetMesh()");
    edgeToNewNode.PrepareTable();
    plgToNewNode.PrepareTable();
    return KVOK;
}

// When several records share the key pair, the first is returned. The pointer leads into the
// list's own item and is good only until constEdgeList is emptied.
KvDelaunayTetConstEdge* KvDelaunayTet::FindConstEdgeRecord(uint32_t keyA, uint32_t keyB) {
    const uint32_t key[2] = {keyA, keyB};
    auto* values = constEdgeTable.FindElement(2, key);
    if (!values || values->GetN() < 1) return nullptr;
    return &(*values)[0]->payload;
}

KVRESULT KvDelaunayTet::PreserveBoundaryStructure(KvHexDominantMesh* m) {
    constEdgeList.CleanUp();
    constEdgeTable.PrepareTable();
    for (KvMeshEdgeHandle h = m->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m->FindNextEdge(h)) {
        const KvMeshEdge* e = m->GetEdge(h);
        // A negative id marks an ordinary edge, which needs no record.
        if (!e || e->constEdgeId < 0) continue;
        KvDelaunayTetConstEdgeItem* item = constEdgeList.Create();
        if (!item) break;
        KvDelaunayTetConstEdge& r = item->payload;
        r.constEdgeId = e->constEdgeId;
        const uint32_t key[2] = {m->GetNode(e->node[0])->searchKey, m->GetNode(e->node[1])->searchKey};
        // Keys are unsigned but stored signed; the cast back in RestoreConstEdgeId recovers them.
        // Key 4294967295, for example, is held as -1 and comes back as 4294967295.
        r.nodeKey[0] = static_cast<int32_t>(key[0]);
        r.nodeKey[1] = static_cast<int32_t>(key[1]);
        r.newNodeKey.Set(0, nullptr);
        constEdgeTable.AddElement(2, key, item);
    }
    return KVOK;
}

// Makes the vertices first, then looks up each face's corners by node key. With deleteFaces the
// copied faces leave the mesh, so a run must fill the quad shell before the call that deletes.
KVRESULT KvDelaunayTet::MakeBoundaryShell(KvShell* shell, KvHexDominantMesh* m, int deleteFaces, int quadsOnly) {
    const int64_t nNode = m->GetNumNode();
    // The bucket count stays within 1 to 65533: an empty mesh gets 1, and 100000 nodes get 65533.
    KvHashTable<KvShellVertexHandle> vertexOfNode(std::max<int64_t>(1, std::min<int64_t>(nNode, 65533)));
    KvProgressCounter progress;
    progress.Begin(nNode + m->GetNumElem2d());
    int64_t step = 0;
    for (KvMeshNodeHandle h = m->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m->FindNextNode(h)) {
        progress.Show(step++);
        const KvMeshNode* n = m->GetNode(h);
        if (n->elem2dList.GetN() == 0) continue;
        if (quadsOnly == 1) {
            bool quad = false;
            for (int32_t i = 0; i < n->elem2dList.GetN() && !quad; ++i) {
                const KvMeshElem2d* f = m->GetElem2d(n->elem2dList[i]);
                if (f && f->GetType() == KVMESH_QUAD) quad = true;
            }
            if (!quad) continue;
        }
        const KvShellVertexHandle v = shell->AddVertex(n->pos);
        if (!v) continue;
        vertexOfNode.AddElement(n->searchKey, v);
        v->payload.attribute[0] = static_cast<int32_t>(n->searchKey);
    }
    KvArray<KvMeshElem2dHandle> visited;
    for (KvMeshElem2dHandle h = m->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m->FindNextElem2d(h)) {
        progress.Show(step++);
        const KvMeshElem2d* f = m->GetElem2d(h);
        // A face with solids on both sides is interior; one with no solid or a single one bounds
        // the volume.
        if (f->elem3dList.GetN() >= 2) continue;
        if (quadsOnly == 1 && f->GetType() != KVMESH_QUAD) continue;
        visited.Append(h);
        KvMeshNodeHandle node[4];
        const int count = f->GetNodeList(node);
        KvShellVertexHandle vertex[4];
        bool complete = true;
        for (int i = 0; i < count; ++i) {
            const KvMeshNode* n = m->GetNode(node[i]);
            vertex[i] = n ? vertexOfNode.FindElement(n->searchKey) : nullptr;
            if (!vertex[i]) complete = false;
        }
        if (!complete) {
            KvErrorPrintf("!\n");
            continue;
        }
        const KvShellPolygonHandle p = shell->AddPolygon(count, vertex);
        if (!p) continue;
        p->payload.attribute[0] = static_cast<int32_t>(f->searchKey);
        p->payload.attribute[1] = f->faceGroupId;
    }
    progress.End();
    if (deleteFaces == 1) {
        // Deletion waits until the walk is over, because FindNextElem2d steps on from the handle
        // of the current face.
        for (int64_t i = visited.GetN() - 1; i >= 0; --i) m->DeleteElem2d(visited[i]);
        m->CollectGarbage();
    }
    return KVOK;
}

KVRESULT KvDelaunayTet::CollectBoundaryNodeKey(KvKeyStore* keys, KvShell* shell, KvHexDominantMesh* m) {
    (void)m;
    keys->Resize(std::max<int64_t>(1, shell->GetNumVertex()));
    keys->ClearKeepingBuckets();
    // Goes through polygons rather than vertices: MakeBoundaryShell also makes vertices for nodes
    // whose faces are all interior, and those are not boundary nodes.
    for (KvShellPolygonHandle p = shell->FindNextPolygon(nullptr); p; p = shell->FindNextPolygon(p)) {
        const KvShellCornerList& v = p->payload.vertexList;
        for (int64_t i = 0; i < v.GetN(); ++i) keys->AddKey(static_cast<uint32_t>(v[i]->payload.attribute[0]));
    }
    return KVOK;
}

// Collects the tets before deleting them, because each deletion changes the user lists being read.
KVRESULT KvDelaunayTet::DeleteInitialTet(KvBulkElem3dStore* bulk) {
    KvPrintf("Deleting InitialTets.\n");
    KvKeyStore seen(255);
    KvArray<KvMeshElem3dHandle> doomed;
    for (int64_t i = 0; i < initialNode.GetN(); ++i) {
        const KvMeshNode* n = mesh->GetNode(initialNode[i]);
        if (!n) continue;
        for (int32_t k = 0; k < n->elem3dList.GetN(); ++k) {
            const KvMeshElem3dHandle e = n->elem3dList[k];
            // A tet on two box corners appears in both corners' lists; AddKey succeeds only the
            // first time, so it is deleted once.
            if (seen.AddKey(mesh->GetElem3d(e)->searchKey)) doomed.Append(e);
        }
    }
    // Last collected first: the box corners use tens of thousands of these
    // tets, and each removal searches the corner's user lists from the end.
    for (int64_t i = doomed.GetN() - 1; i >= 0; --i) mesh->DeleteElem3d(doomed[i]);
    if (bulk) {
        // Bulk tets are known by node keys, not handles, so the corners' keys must be read while
        // the corner nodes still exist.
        KvKeyStore initialKey(16);
        for (int64_t i = 0; i < initialNode.GetN(); ++i)
            if (const KvMeshNode* n = mesh->GetNode(initialNode[i])) initialKey.AddKey(n->searchKey);
        for (int64_t i = bulk->GetNumTet() - 1; i >= 0; --i) {
            uint32_t key[4];
            if (!bulk->GetTetNodeKey(key, i)) continue;
            if (initialKey.IsIncluded(key[0]) || initialKey.IsIncluded(key[1]) || initialKey.IsIncluded(key[2]) ||
                initialKey.IsIncluded(key[3]))
                bulk->DeleteTet(i);
        }
    }
    // The nodes go last, after the tets that use them.
    for (int64_t i = 0; i < initialNode.GetN(); ++i) mesh->DeleteNode(initialNode[i]);
    KvPrintf("Done.\n");
    return KVOK;
}

// An edge that survived whole gets its id directly. Otherwise the id goes to each piece between
// neighbouring nodes along it, and pieces that are not mesh edges are passed over.
KVRESULT KvDelaunayTet::RestoreConstEdgeId(KvHexDominantMesh* m) {
    for (KvDelaunayTetConstEdgeItem* item = constEdgeList.FindNext(nullptr); item; item = constEdgeList.FindNext(item)) {
        const KvDelaunayTetConstEdge& r = item->payload;
        const KvMeshNodeHandle a = m->FindNodeFromSearchKey(static_cast<uint32_t>(r.nodeKey[0]));
        const KvMeshNodeHandle b = m->FindNodeFromSearchKey(static_cast<uint32_t>(r.nodeKey[1]));
        KvMeshEdgeHandle edge;
        if (!a.IsNull() && !b.IsNull() && m->FindEdgeByNodes(edge, a, b)) {
            m->SetEdgeConstEdgeId(edge, r.constEdgeId);
            continue;
        }
        // Recovery files the nodes in the direction it pierced the edge,
        // which need not be the edge's own: order them from a to b along
        // the edge, or the end pieces would lose the id.
        KvArray<KvMeshNodeHandle, 16> inner;
        KvArray<double, 16> along;
        for (int64_t i = 0; i < r.newNodeKey.GetN(); ++i) {
            const KvMeshNodeHandle n = m->FindNodeFromSearchKey(static_cast<uint32_t>(r.newNodeKey[i]));
            if (n.IsNull()) continue;
            inner.Append(n);
            // The dot product grows from a to b and needs no division by the length, as only the
            // order counts. With a at x = 0, b at x = 4 and nodes filed at x = 3 and x = 1, the
            // values are 12 and 4, so the sort swaps them. If an end is gone, the filing index
            // keeps the filed order.
            along.Append(a.IsNull() || b.IsNull() ? static_cast<double>(i)
                                                  : (m->GetNodePosition(n) - m->GetNodePosition(a))
                                                        .Dot(m->GetNodePosition(b) - m->GetNodePosition(a)));
        }
        // Insertion sort, moving both arrays in step; the strict comparison leaves equal values in
        // filed order.
        for (int64_t i = 1; i < inner.GetN(); ++i)
            for (int64_t j = i; j > 0 && along[j] < along[j - 1]; --j) {
                std::swap(along[j], along[j - 1]);
                std::swap(inner[j], inner[j - 1]);
            }
        KvArray<KvMeshNodeHandle, 16> chain;
        // A missing end is left out, so the pieces between the remaining nodes still get the id. A
        // chain of fewer than two nodes has no piece and changes nothing.
        if (!a.IsNull()) chain.Append(a);
        for (int64_t i = 0; i < inner.GetN(); ++i) chain.Append(inner[i]);
        if (!b.IsNull()) chain.Append(b);
        for (int64_t i = 0; i + 1 < chain.GetN(); ++i)
            if (m->FindEdgeByNodes(edge, chain[i], chain[i + 1])) m->SetEdgeConstEdgeId(edge, r.constEdgeId);
    }
    return KVOK;
}
