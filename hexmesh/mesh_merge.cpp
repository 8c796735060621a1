/*
 * Moves a source mesh and its bulk store into a target by flattening the source into plain lists,
 * emptying it, and only then growing the target from those lists. Run in MeshMerge fixes the order
 * of the steps. The lists name a source node by its index, and targetNode_ turns that index into a
 * target handle, so nodes must be placed before edges, faces and elements. Bulk records name nodes
 * by search key instead and go through KeyToNode, which is filled once the nodes are placed.
 */
#include "hexmesh/mesh_merge.h"
#include "hexmesh/node_stamps.h"

#include <algorithm>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/kd_tree.h"
#include "foundation/key_store.h"
#include "hexmesh/exterior_face_finder.h"
#include "hexmesh/region_transfer.h"

void KvHexDominantMesh::CreateMissingFaceGroup() {
    // Faces can carry a group id that has no record. Such an id gets one at its first face, later
    // faces with the same id find it, and a negative id means no group.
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
    int32_t source;  // index into the source's node list
};

// The source mesh as plain lists, so that the mesh can be emptied before
// the target grows (the two full meshes side by side were the merge's
// peak). Corners are indices into the node list (-1: no node); every list
// is in store order.
struct SourceNode {
    KvVec3 pos;
    uint32_t key;
    int32_t kind;
};
struct SourceEdge {
    int32_t node[2];
    int32_t constEdgeId;
    int32_t nMid;  // its mid nodes follow those of the edges before it in midNode
};
struct SourceFace {
    int32_t type;
    int32_t faceGroupId;
    int32_t node[4];
};

// Source node key to target node, for the bulk records, which name their
// nodes by key: open addressing, a slot of 8 bytes.
class KeyToNode {
public:
    void Reserve(int64_t n) {
        // A power of two at least twice n, so that a mask can stand in for a modulo and at least
        // half the slots stay empty, which is what ends the probing in Add and Find. For n = 10
        // the size goes from 16 to 32 and stops, as 32 is not below 20.
        uint64_t size = 16;
        while (size < 2 * static_cast<uint64_t>(n)) size *= 2;
        slot_.assign(size, Slot{0, KVMESH_NULL_HANDLE});
        mask_ = size - 1;
    }
    // Each key once; a null node is not entered.
    void Add(uint32_t key, KvMeshNodeHandle node) {
        if (node.IsNull() || slot_.empty()) return;
        uint64_t i = Home(key);
        while (slot_[i].node != KVMESH_NULL_HANDLE) i = (i + 1) & mask_;
        slot_[i] = Slot{key, node.value};
    }
    KvMeshNodeHandle Find(uint32_t key) const {
        if (slot_.empty()) return KvMeshNodeHandle();
        for (uint64_t i = Home(key);; i = (i + 1) & mask_) {
            const Slot& s = slot_[i];
            if (s.node == KVMESH_NULL_HANDLE) return KvMeshNodeHandle();
            if (s.key == key) return KvMeshNodeHandle(s.node);
        }
    }

private:
    struct Slot {
        uint32_t key;
        uint32_t node;
    };
    // The product wraps at 64 bits and its upper half is masked, so that neighbouring keys spread
    // over the table. Key 1 gives 0x9e3779b9 there, which with 16 slots is slot 9.
    uint64_t Home(uint32_t key) const { return (key * 0x9e3779b97f4a7c15ull >> 32) & mask_; }
    std::vector<Slot> slot_;
    uint64_t mask_ = 0;
};

template <typename T>
void FreeVector(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

class MeshMerge {
public:
    MeshMerge(KvHexDominantMesh& target, KvBulkElem3dStore* targetBulk, KvHexDominantMesh& source,
              KvBulkElem3dStore* sourceBulk, double tolerance, int nThread)
        : target_(target), targetBulk_(targetBulk), source_(source), sourceBulk_(sourceBulk), tolerance_(tolerance),
          nThread_(nThread) {}

    void Run() {
        // Done for both meshes before any matching: MoveElem2ds translates a face's group id
        // through a table built from the records, so an id without a record would be lost.
        source_.CreateMissingFaceGroup();
        target_.CreateMissingFaceGroup();
        ThinSource();
        MatchFaceGroups();
        MatchConstEdges();
        // Has to come before TakeSource, as the faces made here must be in face_ for MatchNodes to
        // use their corners.
        MakeSourceExterior();
        TakeSource();
        FitBulkStores();
        // Runs while the target still holds none of the source's nodes, or the source could be
        // matched with itself.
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
    // Keyed by the id as the source uses it. The target record found there may have another id
    // when it was made by this merge.
    KvHashTable<KvMeshFaceGroupItem*> faceGroupTable_{16};
    KvHashTable<KvMeshConstEdgeItem*> constEdgeTable_{16};
    KvHashTable<int32_t> edgeIdTable_{16};
    int32_t lastEdgeId_ = 0;

    std::vector<SourceNode> node_;
    std::vector<SourceEdge> edge_;
    std::vector<int32_t> midNode_;
    std::vector<SourceFace> face_;
    // Per element: type, volume id, corner count, corners.
    std::vector<int32_t> elem3d_;
    // Per source node: its target node, once matched or added.
    std::vector<KvMeshNodeHandle> targetNode_;
    KeyToNode keyToNode_;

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
        // The target's own ids go in first, so that a source group with the same id maps to the
        // existing record, whose name and layer settings stay as they are.
        for (KvMeshFaceGroupItem* g = target_.FindNextFaceGroup(nullptr); g; g = target_.FindNextFaceGroup(g))
            faceGroupTable_.AddElement(static_cast<uint32_t>(g->payload.id), g);
        for (KvMeshFaceGroupItem* g = source_.FindNextFaceGroup(nullptr); g; g = source_.FindNextFaceGroup(g)) {
            const uint32_t id = static_cast<uint32_t>(g->payload.id);
            if (faceGroupTable_.FindElement(id)) continue;
            KvMeshFaceGroupItem* made = target_.AddFaceGroup(0, nullptr, -1);
            if (!made) continue;
            // Entered under the source's id, not the new record's, since faces are looked up by
            // the id they carried in the source.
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

    // ---- The source as lists ----------------------------------------------------------

    void MakeSourceExterior() {
        KvMeshExteriorFaceFinder finder;
        finder.Make(source_, sourceBulk_, nThread_);
        KvMeshElem2dList made;
        finder.MakeExteriorElem2d(made, source_);
    }

    // Everything later steps read of the source, then the source emptied
    // (its const-edge records stay, as CleanUp keeps them).
    void TakeSource() {
        // One entry per slot rather than per live node, because handles index slots. With live
        // slots 1, 2 and 5 their entries become 0, 1 and 2, and the others stay at -1.
        std::vector<int32_t> index(static_cast<size_t>(source_.nodeStore.nSlot), -1);
        auto indexOf = [&](KvMeshNodeHandle h) {
            return source_.nodeStore.IsLive(h) ? index[h.value] : -1;
        };
        node_.reserve(static_cast<size_t>(source_.GetNumNode()));
        for (KvMeshNodeHandle h = source_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = source_.FindNextNode(h)) {
            const KvMeshNode* s = source_.nodeStore.Slot(h);
            index[h.value] = static_cast<int32_t>(node_.size());
            node_.push_back({s->pos, s->searchKey, s->GetKind()});
        }
        edge_.reserve(static_cast<size_t>(source_.GetNumEdge()));
        for (KvMeshEdgeHandle h = source_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = source_.FindNextEdge(h)) {
            const KvMeshEdge* s = source_.edgeStore.Slot(h);
            const int nMid = s->GetNumMidNode(&source_);
            // A negative count is stored as 0, so that nMid equals the number of entries pushed
            // below and the offsets in MoveEdges stay in step.
            edge_.push_back({{indexOf(s->node[0]), indexOf(s->node[1])}, s->constEdgeId, nMid > 0 ? nMid : 0});
            for (int i = 0; i < nMid; ++i) midNode_.push_back(indexOf(s->GetMidNode(&source_, i)));
        }
        face_.reserve(static_cast<size_t>(source_.GetNumElem2d()));
        for (KvMeshElem2dHandle h = source_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
             h = source_.FindNextElem2d(h)) {
            const KvMeshElem2d* s = source_.elem2dStore.Slot(h);
            KvMeshNodeHandle c[4];
            const int n = s->GetNodeList(c);
            SourceFace f{s->GetType(), s->faceGroupId, {-1, -1, -1, -1}};
            for (int k = 0; k < n && k < 4; ++k) f.node[k] = indexOf(c[k]);
            face_.push_back(f);
        }
        for (KvMeshElem3dHandle h = source_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = source_.FindNextElem3d(h)) {
            const KvMeshElem3d* s = source_.elem3dStore.Slot(h);
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            const int n = s->GetNodeList(c);
            // Records of varying length laid end to end: a tetrahedron in volume 7 takes seven
            // entries, its type, 7, 4 and four corner indices. The count is stored so that
            // MoveElem3ds can find the next record.
            elem3d_.insert(elem3d_.end(), {s->GetType(), s->volumeId, n});
            for (int k = 0; k < n; ++k) elem3d_.push_back(indexOf(c[k]));
        }
        FreeVector(index);
        // Only now, when nothing below reads a source slot any more. The bulk records can outlive
        // this, as they hold node keys and node_ has kept the key of each node.
        source_.CleanUp();
        CompactSource();
    }

    // The source's records held exactly, and the target store sized once for
    // all it will hold: grown by doubling, its old and new blocks beside the
    // source's records would be the merge's peak.
    void FitBulkStores() {
        if (!sourceBulk_) return;
        KvBulkRecordArray* from[4] = {&sourceBulk_->tet, &sourceBulk_->prism, &sourceBulk_->pyramid, &sourceBulk_->hex};
        for (KvBulkRecordArray* a : from) a->data.SetCapacity(a->data.GetN());
        if (!targetBulk_) return;
        KvBulkRecordArray* to[4] = {&targetBulk_->tet, &targetBulk_->prism, &targetBulk_->pyramid, &targetBulk_->hex};
        // The data arrays count integers, not records. With 500 held and 300 to come, a capacity
        // of 600 is raised to 800 at once, while one of 1000 is left alone, as is a type the
        // source has none of.
        for (int t = 0; t < 4; ++t)
            if (from[t]->GetN() > 0 && to[t]->data.GetCapacity() < to[t]->data.GetN() + from[t]->data.GetN())
                to[t]->data.SetCapacity(to[t]->data.GetN() + from[t]->data.GetN());
    }

    // ---- Nodes ----------------------------------------------------------------

    // The corners of the target's exterior faces, each once, sorted by handle
    // (a corner met again would only repeat its pairs).
    void CollectTargetCandidates(KvArray<KvMeshNodeHandle>& targetNode) {
        KvMeshElem2dList made;
        KvMeshExteriorFaceFinder finder;
        finder.Make(target_, targetBulk_, nThread_);
        finder.MakeExteriorElem2d(made, target_);
        for (KvMeshElem2dHandle h = target_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
             h = target_.FindNextElem2d(h)) {
            if (!finder.IsExteriorElem2d(target_, h)) continue;
            KvMeshNodeHandle c[4];
            const int n = target_.elem2dStore.Slot(h)->GetNodeList(c);
            for (int k = 0; k < n; ++k) targetNode.Append(c[k]);
        }
        // Sorting brings equal handles together for unique: 5, 3, 5 becomes 3, 5, 5, and the array
        // is cut to two entries.
        std::sort(targetNode.begin(), targetNode.end());
        targetNode.Alloc(std::unique(targetNode.begin(), targetNode.end()) - targetNode.begin(), 1);
    }

    // Pairs nearest first: a target node goes to the nearest source node
    // that has none yet, a source node keeps its nearest free target node
    // (the smaller target key at equal distance). Source candidates are the
    // corners of the source's faces (its exterior faces made before).
    void MatchNodes() {
        // Set to null before the early return, because MoveNodes reads an entry for every source
        // node and adds a new node where it is null.
        targetNode_.assign(node_.size(), KvMeshNodeHandle());
        KvArray<KvMeshNodeHandle> targetNode;
        CollectTargetCandidates(targetNode);
        if (targetNode.GetN() == 0) return;
        KvArray<CandidatePair> pair;
        {
            Kv3dTree<KvMeshNodeHandle> tree;
            tree.PreAllocateNode(targetNode.GetN());
            for (KvMeshNodeHandle t : targetNode) tree.Add(target_.GetNodePosition(t), t);
            KvArray<KvMeshNodeHandle, 16> found;
            const KvVec3 half(tolerance_, tolerance_, tolerance_);
            std::vector<bool> asked(node_.size(), false);
            for (const SourceFace& f : face_) {
                for (int32_t s : f.node) {
                    // Skips the empty fourth corner of a triangle and nodes shared with faces
                    // already handled, so that each source node queries the tree once.
                    if (s < 0 || asked[static_cast<size_t>(s)]) continue;
                    asked[static_cast<size_t>(s)] = true;
                    const KvVec3& p = node_[static_cast<size_t>(s)].pos;
                    found.Set(0, nullptr);
                    // The query is a box, not a ball. With a tolerance of 0.1 a target node offset
                    // by (0.09, 0.09, 0) is found although it lies about 0.127 away, and its
                    // squared distance 0.0162 goes into the pair.
                    tree.MakeItemList(nullptr, &found, nullptr, p - half, p + half);
                    for (KvMeshNodeHandle t : found) {
                        const KvVec3 d = p - target_.GetNodePosition(t);
                        pair.Append({d.Dot(d), target_.nodeStore.Slot(t)->searchKey, node_[static_cast<size_t>(s)].key,
                                     t, s});
                    }
                }
            }
        }
        // The keys settle equal distances, so that the matching depends on neither the order of
        // the faces nor that of the tree's answers.
        std::sort(pair.begin(), pair.end(), [](const CandidatePair& a, const CandidatePair& b) {
            if (a.distance2 != b.distance2) return a.distance2 < b.distance2;
            if (a.targetKey != b.targetKey) return a.targetKey < b.targetKey;
            return a.sourceKey < b.sourceKey;
        });
        KvKeyStore taken(16);
        taken.EnableAutoResizing();
        for (const CandidatePair& p : pair) {
            KvMeshNodeHandle& mapped = targetNode_[static_cast<size_t>(p.source)];
            // A pair counts only while both its ends are free. Take source nodes A at x = 0 and B
            // at x = 0.3, a target node at 0.2 and a tolerance of 0.5. B's pair (0.01) comes
            // before A's (0.04), so B takes the target node and A is left for MoveNodes to add.
            if (taken.IsIncluded(p.targetKey) || !mapped.IsNull()) continue;
            mapped = p.target;
            taken.AddKey(p.targetKey);
        }
    }

    KvMeshNodeHandle MapNode(int32_t sourceNode) const {
        return sourceNode < 0 ? KvMeshNodeHandle() : targetNode_[static_cast<size_t>(sourceNode)];
    }

    void MoveNodes() {
        for (size_t i = 0; i < node_.size(); ++i) {
            const SourceNode& s = node_[i];
            KvMeshNodeHandle& n = targetNode_[i];
            // A matched node stays at the target's position but takes the source's kind below. If
            // the add fails the entry stays null, and bulk records that use the node are dropped
            // later.
            if (n.IsNull()) n = target_.AddNode(s.pos);
            if (n.IsNull()) continue;
            target_.nodeStore.Slot(n)->SetKind(s.kind);
        }
        // Built here because it needs both the finished targetNode_ and the source keys in node_,
        // which is freed next.
        if (sourceBulk_ && !sourceBulk_->IsEmpty()) {
            keyToNode_.Reserve(static_cast<int64_t>(node_.size()));
            for (size_t i = 0; i < node_.size(); ++i) keyToNode_.Add(node_[i].key, targetNode_[i]);
        }
        FreeVector(node_);
    }

    // ---- Edges and faces --------------------------------------------------------

    // The target id of a source const-edge id on edges: numbered on from the
    // target's largest edge id, past ids that already have a record, and
    // given a record named as the source's.
    int32_t EdgeConstEdgeId(int32_t c) {
        int32_t id;
        if (edgeIdTable_.FindElement(static_cast<uint32_t>(c), &id)) return id;
        // With 5 as the largest id on the target's edges and a record already at 6, the first
        // source id gets 7. Later edges with that source id are answered by the table above.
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
        // The largest id is taken before any source edge moves in. Starting from 0 keeps negative
        // ids out, so new ids begin at 1 or above.
        for (KvMeshEdgeHandle h = target_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = target_.FindNextEdge(h))
            lastEdgeId_ = std::max(lastEdgeId_, target_.edgeStore.Slot(h)->constEdgeId);
        size_t mid = 0;
        for (const SourceEdge& s : edge_) {
            const int32_t* midNode = midNode_.data() + mid;
            // Advanced before anything can skip the edge, or the edges after it would read the
            // wrong mid nodes. Counts of 2, 0 and 1 give starts 0, 2 and 2.
            mid += static_cast<size_t>(s.nMid);
            const KvMeshNodeHandle a = MapNode(s.node[0]), b = MapNode(s.node[1]);
            KvMeshEdgeHandle e = target_.FindEdge(a, b);
            if (e.IsNull()) e = target_.AddEdge(a, b);
            if (e.IsNull()) continue;
            if (s.constEdgeId >= 0) target_.edgeStore.Slot(e)->constEdgeId = EdgeConstEdgeId(s.constEdgeId);
            if (s.nMid == 0) continue;
            const KvMeshEdge* t = target_.edgeStore.Slot(e);
            // The source's mid nodes replace those of an edge the target already had; adding
            // without deleting would join both sets.
            t->DeleteMidNode(&target_);
            for (int i = 0; i < s.nMid; ++i) t->AddMidNode(&target_, MapNode(midNode[i]));
        }
        FreeVector(edge_);
        FreeVector(midNode_);
    }

    void MoveElem2ds() {
        for (const SourceFace& s : face_) {
            KvMeshNodeHandle c[4];
            for (int k = 0; k < 4; ++k) c[k] = MapNode(s.node[k]);
            // The lookup goes by the set of corners for a triangle, and for a quadrilateral also
            // by its diagonals, so a face seen from the other side is reused rather than doubled.
            KvMeshElem2dHandle f = target_.FindElem2dFromNodeList(s.type, c);
            if (f.IsNull()) f = target_.AddElem2d(s.type, c);
            if (f.IsNull() || s.faceGroupId < 0) continue;
            // The id is written from the target's record, since the group may have got a different
            // number there.
            if (const KvMeshFaceGroupItem* g = faceGroupTable_.FindElement(static_cast<uint32_t>(s.faceGroupId)))
                target_.elem2dStore.Slot(f)->faceGroupId = g->payload.id;
        }
        FreeVector(face_);
    }

    // ---- Elements -----------------------------------------------------------------

    KvMeshElem3dHandle AddElem3d(int type, const KvMeshNodeHandle node[], int32_t volumeId) {
        const KvMeshElem3dHandle e = target_.AddElem3d(type, node);
        if (!e.IsNull()) target_.elem3dStore.Slot(e)->volumeId = volumeId;
        return e;
    }

    void MoveElem3ds() {
        for (size_t i = 0; i < elem3d_.size();) {
            const int type = elem3d_[i], volumeId = elem3d_[i + 1], n = elem3d_[i + 2];
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            for (int k = 0; k < n; ++k) c[k] = MapNode(elem3d_[i + 3 + static_cast<size_t>(k)]);
            i += 3 + static_cast<size_t>(n);
            AddElem3d(type, c, volumeId);
        }
        FreeVector(elem3d_);
    }

    void MoveBulkRecords() {
        if (!sourceBulk_) return;
        KvBulkRecordArray* arrays[4] = {&sourceBulk_->tet, &sourceBulk_->prism, &sourceBulk_->pyramid,
                                        &sourceBulk_->hex};
        for (KvBulkRecordArray* a : arrays) {
            // Runs backwards so that each record can be cut off the end once it is dealt with.
            // With a width of 5, finishing record 9 leaves 45 integers, records 0 to 8. The
            // records therefore arrive in the target in reverse order.
            for (int64_t i = a->GetN() - 1; i >= 0; --i) {
                const int32_t* r = a->Record(i);
                KvMeshNodeHandle c[KvBulkRecordArray::kMaxWidth];
                bool known = r[1] != static_cast<int32_t>(KVMESH_NULL_HANDLE);  // an emptied record is skipped
                for (int k = 1; k < a->width && known; ++k) {
                    // Entry 0 of a record is the volume id and the rest are node keys, so the key
                    // at k is corner k - 1. One key without a target node drops the whole record.
                    c[k - 1] = keyToNode_.Find(static_cast<uint32_t>(r[k]));
                    known = !c[k - 1].IsNull();
                }
                if (known) {
                    // With no target store the record becomes a full element of the mesh instead.
                    if (targetBulk_)
                        targetBulk_->AddElem3d(target_, a->type, c, r[0]);
                    else
                        AddElem3d(a->type, c, r[0]);
                }
                // Taken off the end without shrinking: the target's room is
                // already there, a smaller copy of the rest would only add.
                a->data.Alloc(i * a->width, 1);
            }
        }
        sourceBulk_->Release();
    }
};

}  // namespace

int KvMeshMerge(KvHexDominantMesh& target, KvBulkElem3dStore* targetBulk, KvHexDominantMesh& source,
                KvBulkElem3dStore* sourceBulk, double tolerance, int nThread) {
    // Ids of the target's records are written directly.
    if (KvMeshNodeStamps* s = KvMeshStampsFor(&target)) s->TouchAll();
    MeshMerge(target, targetBulk, source, sourceBulk, tolerance, nThread).Run();
    return 1;
}
