#include "hexmesh/mesh_merge.h"

#include <algorithm>

#include "foundation/hash_table.h"
#include "foundation/kd_tree.h"
#include "foundation/key_store.h"
#include "hexmesh/exterior_face_finder.h"
#include "hexmesh/region_transfer.h"

void KvHexDominantMesh::CreateMissingFaceGroup() {
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h)) {
        const int32_t id = elem2dStore.Slot(h)->faceGroupId;
        if (id >= 0 && !FindFaceGroup(id)) CreateFaceGroup(id);
    }
}

namespace {

// A source candidate within the tolerance of a target candidate.
struct CandidatePair {
    double distance2;
    uint32_t targetKey;
    uint32_t sourceKey;
    KvMeshNodeHandle target;
};

class MeshMerge {
public:
    MeshMerge(KvHexDominantMesh& target, KvBulkElem3dStore* targetBulk, KvHexDominantMesh& source,
              KvBulkElem3dStore* sourceBulk, double tolerance, int nThread)
        : target_(target), targetBulk_(targetBulk), source_(source), sourceBulk_(sourceBulk), tolerance_(tolerance),
          nThread_(nThread) {}

    void Run() {
        source_.CreateMissingFaceGroup();
        target_.CreateMissingFaceGroup();
        ThinSource();
        MatchFaceGroups();
        MatchConstEdges();
        MatchNodes();
        MoveNodes();
        MoveEdges();
        MoveElem2ds();
        MoveElem3ds();
        MoveBulkRecords();
        source_.CleanUp();
        source_.CollectGarbage();
        source_.CompactSearchTables();
    }

private:
    KvHexDominantMesh& target_;
    KvBulkElem3dStore* targetBulk_;
    KvHexDominantMesh& source_;
    KvBulkElem3dStore* sourceBulk_;
    double tolerance_;
    int nThread_;
    KvHashTable<KvMeshFaceGroupItem*> faceGroupTable_{16};
    KvHashTable<KvMeshConstEdgeItem*> constEdgeTable_{16};
    KvHashTable<KvMeshNodeHandle> nodeTable_{16};
    KvHashTable<int32_t> edgeIdTable_{16};
    int32_t lastEdgeId_ = 0;

    void CompactSource() {
        source_.CollectGarbage();
        source_.CompactSearchTables();
    }

    // The volume elements travel as compact records: only the face-group
    // faces, const edges and nodes stay in the source mesh.
    void ThinSource() {
        if (!sourceBulk_) return;
        KvArray<KvMeshEdgeHandle> edge;
        KvArray<KvMeshElem2dHandle> face;
        KvMeshProtectBoundary(edge, face, source_);
        KvMeshPushAllToBulk(source_, sourceBulk_);
        CompactSource();
    }

    void MatchFaceGroups() {
        for (KvMeshFaceGroupItem* g = target_.FindNextFaceGroup(nullptr); g; g = target_.FindNextFaceGroup(g))
            faceGroupTable_.AddElement(static_cast<uint32_t>(g->payload.id), g);
        for (KvMeshFaceGroupItem* g = source_.FindNextFaceGroup(nullptr); g; g = source_.FindNextFaceGroup(g)) {
            const uint32_t id = static_cast<uint32_t>(g->payload.id);
            if (faceGroupTable_.FindElement(id)) continue;
            KvMeshFaceGroupItem* made = target_.AddFaceGroup(0, nullptr, -1);
            if (!made) continue;
            faceGroupTable_.AddElement(id, made);
            const KvMeshFaceGroupProp& from = g->payload;
            KvMeshFaceGroupProp& to = made->payload;
            to.name.Set(from.name.GetText());
            to.shellElemFlag = from.shellElemFlag;
            to.nLayer = from.nLayer;
            to.firstLayerThickness = from.firstLayerThickness;
            to.layerGrowthType = from.layerGrowthType;
            to.layerGrowthRatio = from.layerGrowthRatio;
        }
    }

    void MatchConstEdges() {
        for (KvMeshConstEdgeItem* c = target_.FindNextConstEdge(nullptr); c; c = target_.FindNextConstEdge(c))
            constEdgeTable_.AddElement(static_cast<uint32_t>(c->payload.id), c);
        for (KvMeshConstEdgeItem* c = source_.FindNextConstEdge(nullptr); c; c = source_.FindNextConstEdge(c)) {
            const uint32_t id = static_cast<uint32_t>(c->payload.id);
            if (constEdgeTable_.FindElement(id)) continue;
            KvMeshConstEdgeItem* made = target_.AddConstEdge(0, nullptr, -1);
            if (!made) continue;
            constEdgeTable_.AddElement(id, made);
            made->payload.name.Set(c->payload.name.GetText());
        }
    }

    // ---- Nodes ----------------------------------------------------------------

    static void AppendCorners(KvArray<KvMeshNodeHandle>& list, const KvHexDominantMesh& mesh, KvMeshElem2dHandle h) {
        KvMeshNodeHandle c[4];
        const int n = mesh.elem2dStore.Slot(h)->GetNodeList(c);
        for (int k = 0; k < n; ++k) list.Append(c[k]);
    }

    // Every corner of every source face (exterior faces made first), and the
    // corners of the target's exterior faces sorted by handle.
    void CollectCandidates(KvArray<KvMeshNodeHandle>& sourceNode, KvArray<KvMeshNodeHandle>& targetNode) {
        KvMeshElem2dList made;
        {
            KvMeshExteriorFaceFinder finder;
            finder.Make(source_, sourceBulk_, nThread_);
            finder.MakeExteriorElem2d(made, source_);
        }
        for (KvMeshElem2dHandle h = source_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
             h = source_.FindNextElem2d(h))
            AppendCorners(sourceNode, source_, h);
        KvMeshExteriorFaceFinder finder;
        finder.Make(target_, targetBulk_, nThread_);
        finder.MakeExteriorElem2d(made, target_);
        for (KvMeshElem2dHandle h = target_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
             h = target_.FindNextElem2d(h))
            if (finder.IsExteriorElem2d(target_, h)) AppendCorners(targetNode, target_, h);
        std::sort(targetNode.begin(), targetNode.end());
    }

    // Pairs nearest first: a target node goes to the nearest source node
    // that has none yet, a source node keeps its nearest free target node
    // (the smaller target key at equal distance).
    void MatchNodes() {
        KvArray<KvMeshNodeHandle> sourceNode, targetNode;
        CollectCandidates(sourceNode, targetNode);
        if (targetNode.GetN() == 0) return;
        KvArray<CandidatePair> pair;
        {
            Kv3dTree<KvMeshNodeHandle> tree;
            for (KvMeshNodeHandle t : targetNode) tree.Add(target_.GetNodePosition(t), t);
            KvArray<KvMeshNodeHandle, 16> found;
            const KvVec3 half(tolerance_, tolerance_, tolerance_);
            // A repeated candidate would only repeat its pairs.
            KvKeyStore asked(16);
            asked.EnableAutoResizing();
            for (KvMeshNodeHandle s : sourceNode) {
                const uint32_t sourceKey = source_.nodeStore.Slot(s)->searchKey;
                if (!asked.AddKey(sourceKey)) continue;
                const KvVec3& p = source_.GetNodePosition(s);
                found.Set(0, nullptr);
                tree.MakeItemList(nullptr, &found, nullptr, p - half, p + half);
                for (KvMeshNodeHandle t : found) {
                    const KvVec3 d = p - target_.GetNodePosition(t);
                    pair.Append({d.Dot(d), target_.nodeStore.Slot(t)->searchKey, sourceKey, t});
                }
            }
        }
        std::sort(pair.begin(), pair.end(), [](const CandidatePair& a, const CandidatePair& b) {
            if (a.distance2 != b.distance2) return a.distance2 < b.distance2;
            if (a.targetKey != b.targetKey) return a.targetKey < b.targetKey;
            return a.sourceKey < b.sourceKey;
        });
        KvKeyStore taken(16);
        taken.EnableAutoResizing();
        KvMeshNodeHandle known;
        for (const CandidatePair& p : pair) {
            if (taken.IsIncluded(p.targetKey) || nodeTable_.FindElement(p.sourceKey, &known)) continue;
            nodeTable_.AddElement(p.sourceKey, p.target);
            taken.AddKey(p.targetKey);
        }
    }

    KvMeshNodeHandle MapNode(KvMeshNodeHandle sourceNode) const {
        return nodeTable_.FindElement(source_.nodeStore.Slot(sourceNode)->searchKey);
    }

    void MoveNodes() {
        for (KvMeshNodeHandle h = source_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = source_.FindNextNode(h)) {
            const KvMeshNode* s = source_.nodeStore.Slot(h);
            KvMeshNodeHandle n;
            if (!nodeTable_.FindElement(s->searchKey, &n)) {
                n = target_.AddNode(s->pos);
                if (n.IsNull()) continue;
                nodeTable_.AddElement(s->searchKey, n);
            }
            target_.nodeStore.Slot(n)->SetKind(s->GetKind());
        }
    }

    // ---- Edges and faces --------------------------------------------------------

    // The target id of a source const-edge id on edges: numbered on from the
    // target's largest edge id, past ids that already have a record, and
    // given a record named as the source's.
    int32_t EdgeConstEdgeId(int32_t c) {
        int32_t id;
        if (edgeIdTable_.FindElement(static_cast<uint32_t>(c), &id)) return id;
        do {
            ++lastEdgeId_;
        } while (target_.constEdgeIdTable.FindElement(static_cast<uint32_t>(lastEdgeId_)));
        id = lastEdgeId_;
        if (KvMeshConstEdgeItem* made = target_.CreateConstEdge(id))
            if (const KvMeshConstEdgeItem* from = source_.constEdgeIdTable.FindElement(static_cast<uint32_t>(c)))
                made->payload.name.Set(from->payload.name.GetText());
        edgeIdTable_.AddElement(static_cast<uint32_t>(c), id);
        return id;
    }

    void MoveEdges() {
        lastEdgeId_ = 0;
        for (KvMeshEdgeHandle h = target_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = target_.FindNextEdge(h))
            lastEdgeId_ = std::max(lastEdgeId_, target_.edgeStore.Slot(h)->constEdgeId);
        for (KvMeshEdgeHandle h = source_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = source_.FindNextEdge(h)) {
            const KvMeshEdge* s = source_.edgeStore.Slot(h);
            const KvMeshNodeHandle a = MapNode(s->node[0]), b = MapNode(s->node[1]);
            KvMeshEdgeHandle e = target_.FindEdge(a, b);
            if (e.IsNull()) e = target_.AddEdge(a, b);
            if (e.IsNull()) continue;
            if (s->constEdgeId >= 0) target_.edgeStore.Slot(e)->constEdgeId = EdgeConstEdgeId(s->constEdgeId);
            const int nMid = s->GetNumMidNode(&source_);
            if (nMid <= 0) continue;
            const KvMeshEdge* t = target_.edgeStore.Slot(e);
            t->DeleteMidNode(&target_);
            for (int i = 0; i < nMid; ++i) {
                const KvMeshNodeHandle mid = s->GetMidNode(&source_, i);
                t->AddMidNode(&target_, mid.IsNull() ? mid : MapNode(mid));
            }
        }
    }

    void MoveElem2ds() {
        for (KvMeshElem2dHandle h = source_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
             h = source_.FindNextElem2d(h)) {
            const KvMeshElem2d* s = source_.elem2dStore.Slot(h);
            KvMeshNodeHandle c[4];
            const int n = s->GetNodeList(c);
            for (int k = 0; k < n; ++k) c[k] = MapNode(c[k]);
            KvMeshElem2dHandle f = target_.FindElem2dFromNodeList(s->GetType(), c);
            if (f.IsNull()) f = target_.AddElem2d(s->GetType(), c);
            if (f.IsNull() || s->faceGroupId < 0) continue;
            if (const KvMeshFaceGroupItem* g = faceGroupTable_.FindElement(static_cast<uint32_t>(s->faceGroupId)))
                target_.elem2dStore.Slot(f)->faceGroupId = g->payload.id;
        }
    }

    // ---- Elements -----------------------------------------------------------------

    KvMeshElem3dHandle AddElem3d(int type, const KvMeshNodeHandle node[], int32_t volumeId) {
        const KvMeshElem3dHandle e = target_.AddElem3d(type, node);
        if (!e.IsNull()) target_.elem3dStore.Slot(e)->volumeId = volumeId;
        return e;
    }

    // One by one, the source shrinking as the target grows.
    void MoveElem3ds() {
        const int64_t batch = source_.GetNumElem3d() / 10 + 1;
        int64_t deleted = 0;
        for (KvMeshElem3dHandle h = source_.FindNextElem3d(KvMeshElem3dHandle()), next; !h.IsNull(); h = next) {
            next = source_.FindNextElem3d(h);
            const KvMeshElem3d* s = source_.elem3dStore.Slot(h);
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            const int n = s->GetNodeList(c);
            for (int k = 0; k < n; ++k) c[k] = MapNode(c[k]);
            AddElem3d(s->GetType(), c, s->volumeId);
            source_.DeleteElem3d(h);
            if (++deleted % batch == 0) CompactSource();
        }
        CompactSource();
    }

    void MoveBulkRecords() {
        if (!sourceBulk_) return;
        KvBulkRecordArray* arrays[4] = {&sourceBulk_->tet, &sourceBulk_->prism, &sourceBulk_->pyramid,
                                        &sourceBulk_->hex};
        for (KvBulkRecordArray* a : arrays) {
            for (int64_t i = a->GetN() - 1; i >= 0; --i) {
                const int32_t* r = a->Record(i);
                KvMeshNodeHandle c[KvBulkRecordArray::kMaxWidth];
                bool known = r[1] != static_cast<int32_t>(KVMESH_NULL_HANDLE);  // an emptied record is skipped
                for (int k = 1; k < a->width && known; ++k) {
                    c[k - 1] = nodeTable_.FindElement(static_cast<uint32_t>(r[k]));
                    known = !c[k - 1].IsNull();
                }
                if (known) {
                    if (targetBulk_)
                        targetBulk_->AddElem3d(target_, a->type, c, r[0]);
                    else
                        AddElem3d(a->type, c, r[0]);
                }
                a->Remove(i);
            }
        }
        sourceBulk_->Release();
    }
};

}  // namespace

int KvMeshMerge(KvHexDominantMesh& target, KvBulkElem3dStore* targetBulk, KvHexDominantMesh& source,
                KvBulkElem3dStore* sourceBulk, double tolerance, int nThread) {
    MeshMerge(target, targetBulk, source, sourceBulk, tolerance, nThread).Run();
    return 1;
}
