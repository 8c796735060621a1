/*
 * Moves elements between a mesh and four arrays of integer records, and answers questions about
 * stored elements by turning their node search keys back into mesh nodes. Adding writes the keys
 * and PutIntoMesh looks them up again, so a record can return only while the mesh knows all its
 * nodes. Removing a record moves another into its place, whereas emptying one only marks it, which
 * matters to code that holds indices. A regional round goes through PullNodeRangeFromBulk, work on
 * the mesh, then PushBackToBulk with the same list of edge keys, which lifts the temporary
 * constraints before the elements go back.
 */
#include "hexmesh/bulk_store.h"

#include <cmath>
#include <cstring>

#include "foundation/parallel.h"

namespace {

// The mark overwrites the first node key, so an emptied record can no longer be restored, though
// its volume id in slot 0 is still there.
constexpr int32_t kEmptied = static_cast<int32_t>(KVMESH_NULL_HANDLE);

bool IsEmptied(const int32_t* record) { return record[1] == kEmptied; }

// One share of the threaded tetrahedron test. Workers only read (the set,
// the records of their share and the mesh's node table) and note what they
// select; the calling thread then moves the selection in record order, so
// that the result does not depend on the number of threads or their timing.
struct PopShare {
    const KvBulkRecordArray* tets = nullptr;
    const KvKeyStore* set = nullptr;
    int nShare = 0;
    int64_t begin = 0;
    int64_t end = 0;
    // Written by one worker only, so no lock is needed; the indices come out in ascending order.
    KvArray<int64_t> selected;
};

// Counting stops as soon as nShare keys are found: with nShare 2 and the first two nodes in the
// set, the other two are not looked up. An nShare of 5 selects nothing, as a tetrahedron has four
// nodes.
void TestShare(PopShare* s) {
    for (int64_t i = s->begin; i < s->end; ++i) {
        const int32_t* r = s->tets->Record(i);
        if (IsEmptied(r)) continue;
        int count = 0;
        for (int k = 1; k <= 4 && count < s->nShare; ++k) count += s->set->IsIncluded(static_cast<uint32_t>(r[k]));
        if (count >= s->nShare) s->selected.Append(i);
    }
}

}  // namespace

// Null until something registers a measure; MarkNodeOfLowQualityElem3d then returns at once.
KvBulkElem3dStore::QualityMeasure KvBulkElem3dStore::qualityMeasure = nullptr;

// ---- Record arrays -----------------------------------------------------------------

KVRESULT KvBulkRecordArray::Append(const int32_t* record) {
    // Counted in ints, not records: with width 5 and three records stored, the new one starts at
    // 15.
    const int64_t at = data.GetN();
    if (!data.Alloc(at + width, 1)) return KVERR;
    std::memcpy(&data[at], record, sizeof(int32_t) * static_cast<size_t>(width));
    return KVOK;
}

// Removing record 2 of 5 moves record 4 into place 2, so order is not kept and an index held by a
// caller may name another element afterwards. The index must be in range; the delete methods of
// the store check that first.
void KvBulkRecordArray::Remove(int64_t i) {
    const int64_t last = GetN() - 1;
    if (i != last) std::memcpy(Record(i), Record(last), sizeof(int32_t) * static_cast<size_t>(width));
    data.Alloc(last * width, 1);
    data.Shrink();
}

// ---- Life cycle ---------------------------------------------------------------------

void KvBulkElem3dStore::CleanUp() {
    for (int a = 0; a < 4; ++a) Arrays(a)->data.Set(0, nullptr);
}

// Unlike CleanUp, this also shrinks the arrays after emptying them.
void KvBulkElem3dStore::Release() {
    for (int a = 0; a < 4; ++a) {
        Arrays(a)->data.Set(0, nullptr);
        Arrays(a)->data.Shrink();
    }
}

KvBulkRecordArray* KvBulkElem3dStore::ArrayOfType(int type) {
    switch (type) {
    case KVMESH_TET: return &tet;
    case KVMESH_PRISM: return &prism;
    case KVMESH_PYRAMID: return &pyramid;
    case KVMESH_HEX: return &hex;
    default: return nullptr;
    }
}

// Takes the size of each array off g until it fits: with 10 tetrahedra and 4 prisms, g = 12 gives
// prism 2. Emptied records count too, and i is left alone when null is returned.
const KvBulkRecordArray* KvBulkElem3dStore::Locate(int64_t g, int64_t& i) const {
    if (g < 0) return nullptr;
    for (int a = 0; a < 4; ++a) {
        const KvBulkRecordArray* arr = Arrays(a);
        if (g < arr->GetN()) {
            i = g;
            return arr;
        }
        g -= arr->GetN();
    }
    return nullptr;
}

// ---- Adding and removing ------------------------------------------------------------

KVRESULT KvBulkElem3dStore::AddElem3d(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                      int32_t volumeId, int64_t& index) {
    KvBulkRecordArray* a = ArrayOfType(type);
    if (!a) return KVERR;
    // The record is completed here before anything is appended, so an unknown node leaves the
    // store as it was.
    int32_t record[KvBulkRecordArray::kMaxWidth];
    record[0] = volumeId;
    for (int k = 1; k < a->width; ++k) {
        const KvMeshNode* n = mesh.GetNode(node[k - 1]);
        if (!n) return KVERR;
        record[k] = static_cast<int32_t>(n->searchKey);
    }
    // This is the index within the array of that type, not the global index that Locate expects.
    index = a->GetN();
    return a->Append(record);
}

KVRESULT KvBulkElem3dStore::AddElem3d(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                      int32_t volumeId) {
    int64_t index;
    return AddElem3d(mesh, type, node, volumeId, index);
}

KVRESULT KvBulkElem3dStore::CopyElem3dFromMesh(const KvHexDominantMesh& mesh, KvMeshElem3dHandle elem) {
    const KvMeshElem3d* r = mesh.GetElem3d(elem);
    if (!r) return KVERR;
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    r->GetNodeList(c);
    return AddElem3d(mesh, r->GetType(), c, r->volumeId);
}

KVRESULT KvBulkElem3dStore::MoveElem3dToBulk(KvHexDominantMesh& mesh, KvMeshElem3dHandle elem) {
    if (!CopyElem3dFromMesh(mesh, elem)) return KVERR;
    mesh.DeleteElem3d(elem);
    return KVOK;
}

void KvBulkElem3dStore::EmptyRecord(int32_t* record) { record[1] = kEmptied; }

bool KvBulkElem3dStore::IsEmptiedRecord(const int32_t* record) { return IsEmptied(record); }

void KvBulkElem3dStore::RemoveEmptied() {
    for (int a = 0; a < 4; ++a) {
        KvBulkRecordArray* arr = Arrays(a);
        // Going down, the record that Remove brings into place i comes from a place already looked
        // at, so none is missed.
        for (int64_t i = arr->GetN() - 1; i >= 0; --i)
            if (IsEmptied(arr->Record(i))) arr->Remove(i);
    }
}

// Clearing the same index again succeeds too, since Locate does not look at the mark.
KVRESULT KvBulkElem3dStore::ClearElem3d(int64_t g) {
    int64_t i = 0;
    KvBulkRecordArray* a = Locate(g, i);
    if (!a) return KVERR;
    a->Record(i)[1] = kEmptied;
    return KVOK;
}

// ---- Reading and writing records ------------------------------------------------------

KVRESULT KvBulkElem3dStore::Nodes(const KvBulkRecordArray& a, KvMeshNodeHandle node[], const KvHexDominantMesh& mesh,
                                  int64_t i) {
    const int32_t* r = a.Record(i);
    if (IsEmptied(r)) return KVERR;
    // A key the mesh no longer knows yields a null handle, yet the call still succeeds, so callers
    // have to check the handles.
    for (int k = 1; k < a.width; ++k) node[k - 1] = mesh.FindNodeFromSearchKey(static_cast<uint32_t>(r[k]));
    return KVOK;
}

KVRESULT KvBulkElem3dStore::GetElem3d(int& type, KvMeshNodeHandle node[], const KvHexDominantMesh& mesh, int64_t g) const {
    type = 0;
    int64_t i = 0;
    const KvBulkRecordArray* a = Locate(g, i);
    if (!a || !Nodes(*a, node, mesh, i)) return KVERR;
    type = a->type;
    return KVOK;
}

// The pointer leads into the store itself, so a later removal can put another element's record
// under it.
const int32_t* KvBulkElem3dStore::GetElem3dRecord(int& type, int64_t g) const {
    type = 0;
    int64_t i = 0;
    const KvBulkRecordArray* a = Locate(g, i);
    if (!a || IsEmptied(a->Record(i))) return nullptr;
    type = a->type;
    return a->Record(i);
}

int32_t KvBulkElem3dStore::GetElem3dKey(int64_t g) const {
    int64_t i = 0;
    const KvBulkRecordArray* a = Locate(g, i);
    if (!a || IsEmptied(a->Record(i))) return -1;
    return a->Record(i)[0];
}

KVRESULT KvBulkElem3dStore::SetElem3dKey(int64_t g, int32_t volumeId) {
    int64_t i = 0;
    KvBulkRecordArray* a = Locate(g, i);
    if (!a || IsEmptied(a->Record(i))) return KVERR;
    a->Record(i)[0] = volumeId;
    return KVOK;
}

// Here i counts within one type. KVOK comes back even when the type or index fits nothing, so the
// result does not tell whether the id was written.
KVRESULT KvBulkElem3dStore::SetElem3dKeyByType(int type, int64_t i, int32_t volumeId) {
    KvBulkRecordArray* a = ArrayOfType(type);
    if (a && a->InRange(i)) a->Record(i)[0] = volumeId;
    return KVOK;
}

// The index is not checked and must be below GetNumTet.
KVRESULT KvBulkElem3dStore::GetTetNodeKey(uint32_t key[4], int64_t i) const {
    const int32_t* r = tet.Record(i);
    if (IsEmptied(r)) return KVERR;
    for (int k = 0; k < 4; ++k) key[k] = static_cast<uint32_t>(r[k + 1]);
    return KVOK;
}

// ---- Node keys ---------------------------------------------------------------------------

void KvBulkElem3dStore::RemapNodeKey(const KvMeshKeyMap& map) {
    for (int a = 0; a < 4; ++a) {
        KvBulkRecordArray* arr = Arrays(a);
        for (int64_t i = 0; i < arr->GetN(); ++i) {
            int32_t* r = arr->Record(i);
            for (int k = 1; k < arr->width; ++k) {
                uint32_t to;
                // Each key is looked up once, so chains are not followed: with 5 to 7 and 7 to 9
                // in the map, a 5 becomes 7. Swapping two keys therefore works. Keys absent from
                // the map stay.
                if (map.FindElement(static_cast<uint32_t>(r[k]), &to)) r[k] = static_cast<int32_t>(to);
            }
        }
    }
}

void KvBulkElem3dStore::MakeNodeKeyStore(KvKeyStore& set) const {
    // What the set held before is dropped, whereas AddNodeKeyToStore adds to it.
    set.CleanUp();
    set.EnableAutoResizing();
    for (int a = 0; a < 4; ++a) {
        const KvBulkRecordArray* arr = Arrays(a);
        for (int64_t i = 0; i < arr->GetN(); ++i)
            for (int k = 1; k < arr->width; ++k) set.AddKey(static_cast<uint32_t>(arr->Record(i)[k]));
    }
}

void KvBulkElem3dStore::AddNodeKeyToStore(KvKeyStore& set) const {
    for (int a = 0; a < 4; ++a) {
        const KvBulkRecordArray* arr = Arrays(a);
        for (int64_t i = 0; i < arr->GetN(); ++i) {
            const int32_t* r = arr->Record(i);
            if (IsEmptied(r)) continue;
            for (int k = 1; k < arr->width; ++k) set.AddKey(static_cast<uint32_t>(r[k]));
        }
    }
}

// Shared walk of the three marking methods: select gets the type, the node handles and the raw
// record of each element that is not emptied, and when it agrees all nodes of that element are
// marked, not just the ones that caused it.
template <typename Select>
void KvBulkElem3dStore::Mark(KvMeshNodeKeyStore& set, const KvHexDominantMesh& mesh, Select select) const {
    for (int a = 0; a < 4; ++a) {
        const KvBulkRecordArray* arr = Arrays(a);
        for (int64_t i = arr->GetN() - 1; i >= 0; --i) {
            KvMeshNodeHandle node[KVMESH_MAX_NODE];
            if (!Nodes(*arr, node, mesh, i) || !select(arr->type, node, arr->Record(i))) continue;
            // The width includes the volume id, so the node count is one less. Null handles have
            // no node to read a key from.
            for (int k = 0; k < arr->width - 1; ++k)
                if (!node[k].IsNull()) set.AddKey(mesh.nodeStore.Slot(node[k])->searchKey);
        }
    }
}

void KvBulkElem3dStore::MarkNodeOfShortEdgeElem3d(KvMeshNodeKeyStore& set, const KvHexDominantMesh& mesh,
                                                  double length) const {
    Mark(set, mesh, [&](int type, const KvMeshNodeHandle* node, const int32_t*) {
        return mesh.GetShortestEdgeLengthFromNodeList(type, node) < length;
    });
}

void KvBulkElem3dStore::MarkNodeOfLowQualityElem3d(KvMeshNodeKeyStore& set, const KvHexDominantMesh& mesh, int measure,
                                                   double threshold, const KvKeyStore* filter) const {
    if (!qualityMeasure) return;
    Mark(set, mesh, [&](int type, const KvMeshNodeHandle* node, const int32_t* record) {
        // With a filter, only elements having at least one node key in it are measured; the cheap
        // key test spares the others the quality call.
        if (filter) {
            bool touches = false;
            for (int k = 1; k <= KvMeshNumNodeTable[type] && !touches; ++k)
                touches = filter->IsIncluded(static_cast<uint32_t>(record[k]));
            if (!touches) return false;
        }
        // A larger value means worse here, so elements above the threshold are the ones marked.
        return qualityMeasure(&mesh, type, node, measure) > threshold;
    });
}

void KvBulkElem3dStore::MarkNodeOfSmallVolumeElem3d(KvMeshNodeKeyStore& set, const KvHexDominantMesh& mesh,
                                                    double volume) const {
    Mark(set, mesh, [&](int type, const KvMeshNodeHandle* node, const int32_t*) {
        return mesh.GetVolumeFromNodeList(type, node) < volume;
    });
}

// ---- Transfers ---------------------------------------------------------------------------

bool KvBulkElem3dStore::PutIntoMesh(const KvBulkRecordArray& a, const int32_t* record, KvHexDominantMesh& mesh,
                                    KvMeshElem3dList* list) {
    if (IsEmptied(record)) return false;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    // All nodes are resolved before the mesh is touched, so a missing one leaves no half-made
    // element behind.
    for (int k = 1; k < a.width; ++k) {
        node[k - 1] = mesh.FindNodeFromSearchKey(static_cast<uint32_t>(record[k]));
        if (node[k - 1].IsNull()) return false;  // a node the mesh no longer knows
    }
    const KvMeshElem3dHandle h = mesh.AddElem3d(a.type, node);
    if (h.IsNull()) return false;
    // The mesh call takes no volume id, so it is set on the new element afterwards.
    mesh.elem3dStore.Slot(h)->volumeId = record[0];
    if (list) list->Append(h);
    return true;
}

void KvBulkElem3dStore::MoveAllElem3dToMesh(KvHexDominantMesh& mesh) {
    bool kept = false;
    for (int a = 0; a < 4; ++a) {
        KvBulkRecordArray* arr = Arrays(a);
        // Counts the refused records, which close up towards the front in their old order. If only
        // records 1 and 3 of 4 are refused, they move to places 0 and 1 and the array is cut to
        // two. Since left never passes i, no unread record is overwritten.
        int64_t left = 0;
        for (int64_t i = 0; i < arr->GetN(); ++i) {
            const int32_t* r = arr->Record(i);
            if (IsEmptied(r) || PutIntoMesh(*arr, r, mesh, nullptr)) continue;
            // Kept for another try rather than lost.
            if (left != i) std::memcpy(arr->Record(left), r, sizeof(int32_t) * static_cast<size_t>(arr->width));
            ++left;
        }
        arr->data.Alloc(left * arr->width, 1);
        kept = kept || left > 0;
    }
    // Memory is given back only when all four arrays ended up empty.
    if (!kept) Release();
}

void KvBulkElem3dStore::PullElem3dTouchingNodeKeyStore(KvMeshElem3dList* list, KvHexDominantMesh& mesh,
                                                       const KvKeyStore& set, int mask) {
    for (int a = 0; a < 4; ++a) {
        KvBulkRecordArray* arr = Arrays(a);
        if (!(mask & arr->mask)) continue;
        for (int64_t i = arr->GetN() - 1; i >= 0; --i) {
            const int32_t* r = arr->Record(i);
            if (IsEmptied(r)) continue;
            bool touches = false;
            for (int k = 1; k < arr->width && !touches; ++k) touches = set.IsIncluded(static_cast<uint32_t>(r[k]));
            // The record is removed only after the mesh took the element, because r points at the
            // very place that Remove overwrites.
            if (touches && PutIntoMesh(*arr, r, mesh, list)) arr->Remove(i);
        }
    }
}

void KvBulkElem3dStore::PullElem3dAroundYRecordNode(KvMeshElem3dList* list, KvHexDominantMesh& mesh) {
    KvKeyStore set(16);
    // All keys are gathered before the pull starts, so the walk over the Y records is over when
    // the mesh begins to change.
    for (KvMeshYRecordItem* y = mesh.FindNextYRecord(nullptr); y; y = mesh.FindNextYRecord(y))
        set.AddKey(static_cast<uint32_t>(y->payload.nodeKey));
    PullElem3dTouchingNodeKeyStore(list, mesh, set, KVBULK_ALL);
}

void KvBulkElem3dStore::PullNodeRangeFromBulk(KvMeshElem3dList* list, KvArray<uint32_t>& edgeKey,
                                              KvHexDominantMesh& mesh, int64_t n, const uint32_t key[], int64_t first,
                                              int64_t last) {
    if (n <= 0) return;
    // For n = 10 and the range 3 to 5 this gives 2 to 6; at the ends it is clamped, so 0 to 9
    // stays 0 to 9.
    const int64_t lo = first - 1 > 0 ? first - 1 : 0;
    const int64_t hi = last + 1 < n - 1 ? last + 1 : n - 1;
    KvKeyStore set(16);
    for (int64_t i = lo; i <= hi; ++i) set.AddKey(key[i]);
    int32_t id = mesh.GetUnusedConstEdgeId();
    // The pull has to come before the edge loop, which can only constrain edges that already exist
    // in the mesh.
    PullElem3dTouchingNodeKeyStore(list, mesh, set, KVBULK_ALL);
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
        KvMeshEdge* e = mesh.edgeStore.Slot(h);
        // Edges that are const already keep their id and do not enter edgeKey, so PushBackToBulk
        // will not free them.
        if (e->constEdgeId >= 0) continue;
        // An edge stays free only if both ends are in the widened range; one with a single end
        // inside is fixed as well.
        if (set.IsIncluded(mesh.nodeStore.Slot(e->node[0])->searchKey) &&
            set.IsIncluded(mesh.nodeStore.Slot(e->node[1])->searchKey))
            continue;
        e->constEdgeId = id++;
        edgeKey.Append(e->searchKey);
    }
}

void KvBulkElem3dStore::RemoveSmallVolumeElem3d(KvHexDominantMesh& mesh, double volume, int discard) {
    for (int a = 0; a < 4; ++a) {
        KvBulkRecordArray* arr = Arrays(a);
        for (int64_t i = arr->GetN() - 1; i >= 0; --i) {
            KvMeshNodeHandle node[KVMESH_MAX_NODE];
            if (!Nodes(*arr, node, mesh, i)) continue;
            if (!(mesh.GetVolumeFromNodeList(arr->type, node) < volume)) continue;
            // With discard 1 the element is simply dropped. Otherwise it moves into the mesh, and
            // stays in the store if the mesh refuses it.
            if (discard != 1 && !PutIntoMesh(*arr, arr->Record(i), mesh, nullptr)) continue;
            arr->Remove(i);
        }
    }
}

void KvBulkElem3dStore::PushToBulk(KvHexDominantMesh& mesh, int skipConstrained, const KvMeshNodeKeyStore* keep) {
    KvArray<KvMeshElem2dHandle> protectedFace;
    KvArray<KvMeshEdgeHandle> protectedEdge;
    // Marks faces with a group and const edges as protected so that they outlast the elements
    // deleted below. Those already protected are not listed, so the clean-up at the end does not
    // strip a mark set elsewhere.
    if (skipConstrained != 1) {
        for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
            KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
            if (f->faceGroupId < 0 || f->IsProtected()) continue;
            f->state |= KVMESH_ELEM2D_PROTECTED;
            protectedFace.Append(h);
        }
        for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
            KvMeshEdge* e = mesh.edgeStore.Slot(h);
            if (e->constEdgeId < 0 || e->IsProtected()) continue;
            e->state |= KVMESH_EDGE_PROTECTED;
            protectedEdge.Append(h);
        }
    }
    KvMeshElem3dHandle next = mesh.FindNextElem3d(KvMeshElem3dHandle());
    while (!next.IsNull()) {
        const KvMeshElem3dHandle h = next;
        // The next handle is fetched first, because moving h to the store deletes it from the mesh
        // and the walk could not go on from it.
        next = mesh.FindNextElem3d(h);
        if (keep && keep->IsElem3dIncluded(h)) continue;
        if (skipConstrained == 1 && mesh.IsElem3dTouchingConstraint(h)) continue;
        MoveElem3dToBulk(mesh, h);
    }
    for (KvMeshElem2dHandle h : protectedFace) mesh.elem2dStore.Slot(h)->state &= ~KVMESH_ELEM2D_PROTECTED;
    for (KvMeshEdgeHandle h : protectedEdge) mesh.edgeStore.Slot(h)->state &= ~KVMESH_EDGE_PROTECTED;
}

void KvBulkElem3dStore::PushBackToBulk(const KvArray<uint32_t>& edgeKey, KvHexDominantMesh& mesh) {
    for (uint32_t key : edgeKey) {
        // Edges were noted by search key, not by handle, and those that vanished during the work
        // are skipped.
        const KvMeshEdgeHandle h = mesh.FindEdgeFromSearchKey(key);
        if (!h.IsNull()) mesh.edgeStore.Slot(h)->constEdgeId = -1;
    }
    // The temporary ids must be cleared before this call: with 1 passed, elements touching a
    // constraint stay in the mesh, and the ones around the fixed edges would be held back.
    PushToBulk(mesh, 1, nullptr);
}

void KvBulkElem3dStore::PopFromBulkAndDeleteFromNodeKeyStore_NShare(KvMeshElem3dList* list, KvHexDominantMesh& mesh,
                                                                   const KvKeyStore& set, int nShare, int nThread,
                                                                   int mask) {
    if (mask & KVBULK_TET) {
        const int64_t total = tet.GetN();
        int64_t n = nThread < 1 ? 1 : nThread;
        if (n > KV_MAX_PARALLEL_THREADS) n = KV_MAX_PARALLEL_THREADS;
        // No more shares than records, but at least one, so that an empty array does not lead to a
        // division by zero below.
        if (n > total) n = total > 0 ? total : 1;
        KvArray<PopShare> share;
        if (share.Alloc(n, 0)) {
            // With 10 records and 3 shares the ranges are 0 to 3, 3 to 6 and 6 to 10. Each begins
            // where the one before ends, so no record is tested twice or left out.
            for (int64_t i = 0; i < n; ++i) {
                PopShare& s = share[i];
                s.tets = &tet;
                s.set = &set;
                s.nShare = nShare;
                s.begin = i * total / n;  // 64-bit: no overflow for any count and thread number
                s.end = (i + 1) * total / n;
                s.selected.Set(0, nullptr);
            }
            KvRunInParallel<PopShare>(TestShare, n, share.GetArray());
            // Accepted records are only marked in this loop, since removing one would shift others
            // and spoil the indices still waiting in the selections. The loop after it takes them
            // out, along with any emptied earlier.
            for (int64_t i = 0; i < n; ++i)
                for (int64_t t : share[i].selected)
                    if (PutIntoMesh(tet, tet.Record(t), mesh, list)) tet.Record(t)[1] = kEmptied;
            for (int64_t i = tet.GetN() - 1; i >= 0; --i)
                if (IsEmptied(tet.Record(i))) tet.Remove(i);
        }
    }
    // The other types are tested on the calling thread, from the last record down, so each
    // accepted one can be removed at once.
    for (KvBulkRecordArray* arr : {&prism, &pyramid, &hex}) {
        if (!(mask & arr->mask)) continue;
        for (int64_t i = arr->GetN() - 1; i >= 0; --i) {
            const int32_t* r = arr->Record(i);
            if (IsEmptied(r)) continue;
            int count = 0;
            for (int k = 1; k < arr->width; ++k) count += set.IsIncluded(static_cast<uint32_t>(r[k]));
            if (count >= nShare && PutIntoMesh(*arr, r, mesh, list)) arr->Remove(i);
        }
    }
}
