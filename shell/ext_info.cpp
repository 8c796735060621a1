// The shell extension store: resetting, id assignment and keeping references
// valid across edits that delete items.
#include "shell/ext_info.h"

#include "foundation/key_store.h"

// ---------------------------------------------------------------------------
// records

void KvShlExtConstEdge::Initialize() {
    // The id -1 reads as missing to AssignIds, so a record reset here gets a number at the next
    // AssignMissingId.
    id = -1;
    noBubble = 0;
    elemSize = 0.0;
    vertex.Set(0, nullptr);
    label.Set("");
    isLoop = 0;
    flagZEFLG = 0;
    nLayer = 0;
    firstLayerThickness = 0.0;
    thicknessFuncType = 0;
    thicknessFuncParam = 0.0;
}

// polygonKey keeps its old entries, so EncacheSearchKey has to refill it before
// RemoveDeletedReference walks it beside the emptied polygon list.
void KvShlExtFaceGroup::Initialize() {
    id = -1;
    noBubble = 0;
    elemSize = 0.0;
    polygon.Set(0, nullptr);
    label.Set("");
    internalFace = 0;
    noMesh = 0;
    assemblyInterface = 0;
    subject = 0;
    valueZFGT = 0.0;
    nLayer = 0;
    firstLayerThickness = 0.0;
    thicknessFuncType = 0;
    thicknessFuncParam = 0.0;
}

// ---------------------------------------------------------------------------
// point triples

KvPointTripleStore::~KvPointTripleStore() {
    for (KvPointTriple* b : blocks_) KvDeleteBlock(b);
}

int64_t KvPointTripleStore::Add() {
    // A count of 255 still falls in block 0, while 256 asks for block 1. After Reset the kept
    // blocks pass the test below and nothing is allocated.
    const int64_t block = count_ / kBlockSize;
    if (block >= blocks_.GetN()) {
        KvPointTriple* b = KvNewBlock<KvPointTriple>(kBlockSize);
        if (!b) {
            KvExceptionHandler::Notify(1, "KvPointTripleStore::Add()");
            return -1;
        }
        // When the list does not take the block nothing else owns it, so it is deleted here;
        // count_ has not changed yet.
        if (!blocks_.Append(b)) {
            KvDeleteBlock(b);
            return -1;
        }
    }
    // The count goes up before Get, which refuses an index at or above it. Initialize clears what
    // an earlier use left in a kept block.
    const int64_t i = count_++;
    Get(i)->Initialize();
    return i;
}

KvPointTriple* KvPointTripleStore::Get(int64_t i) {
    // The -1 that Add returns on failure gives null here, as does an index from before a Reset
    // that has not been handed out again. Index 300 is entry 44 of block 1.
    if (i < 0 || i >= count_) return nullptr;
    return &blocks_[i / kBlockSize][i % kBlockSize];
}

const KvPointTriple* KvPointTripleStore::Get(int64_t i) const {
    return const_cast<KvPointTripleStore*>(this)->Get(i);
}

// ---------------------------------------------------------------------------
// the store

namespace {

template <typename A>
void Free(A& list) {
    list.Set(0, nullptr);
    list.Shrink();
}

}  // namespace

// The triples go together with polygonInfo, whose records hold indices into them: after Reset an
// old index would give null, or another polygon's triple once Add has run again.
void KvShlExtInfo::CleanUp() {
    constEdge.Set(0, nullptr);
    faceGroup.Set(0, nullptr);
    vertexInfo.Set(0, nullptr);
    polygonInfo.Set(0, nullptr);
    vertexLink.Set(0, nullptr);
    roundVertex.Set(0, nullptr);
    constVertex.Set(0, nullptr);
    markedPolygon.Set(0, nullptr);
    szEdge.Set(0, nullptr);
    frontBack.Set(0, nullptr);
    volume.Set(0, nullptr);
    modelName.Set("");
    roundVertexKey.Set(0, nullptr);
    constVertexKey.Set(0, nullptr);
    markedPolygonKey.Set(0, nullptr);
    pointTriple.Reset();
}

void KvShlExtInfo::Release() {
    Free(constEdge);
    Free(faceGroup);
    Free(vertexInfo);
    Free(polygonInfo);
    Free(vertexLink);
    Free(frontBack);
    Free(roundVertex);
    Free(constVertex);
    Free(markedPolygon);
    Free(szEdge);
    modelName.Set("");
    pointTriple.Reset();
}

namespace {

// Gives every record a unique non-negative id: duplicates after the first
// and missing ids take the smallest free ids in list order.
template <typename A>
void AssignIds(A& records) {
    // The first pass collects the ids to keep before the second hands out new ones, so a new id
    // cannot collide with one further down the list. Ids 3, -1, 3, 0 become 3, 1, 2, 0.
    KvKeyStore used(16);
    for (auto& r : records) {
        if (r.id < 0) continue;
        if (used.IsIncluded(static_cast<uint32_t>(r.id)))
            r.id = -1;
        else
            used.AddKey(static_cast<uint32_t>(r.id));
    }
    int32_t candidate = 0;
    for (auto& r : records) {
        if (r.id >= 0) continue;
        while (used.IsIncluded(static_cast<uint32_t>(candidate))) ++candidate;
        // Stepping past the id just given is enough to keep it unique, so it need not enter the
        // key store.
        r.id = candidate++;
    }
}

// Makes keys parallel to handles, entry for entry, which DropMissing relies on. The second loop
// bound guards against a key list that did not reach the size asked for.
template <int N, typename H>
void FillKeys(const KvShell& shell, KvArray<int, 2>& keys, const KvArray<H, N>& handles) {
    keys.Set(handles.GetN(), nullptr);
    for (int64_t i = 0; i < handles.GetN() && i < keys.GetN(); ++i)
        keys[i] = static_cast<int>(shell.GetSearchKey(handles[i]));
}

// Removes entries whose cached key is gone from both lists, walking from
// the last; `keepOrder` closes each gap by shifting instead of moving the
// last entry in.
template <int N, typename H>
void DropMissing(KvArray<H, N>& handles, KvArray<int, 2>& keys, const KvKeyStore& live, bool keepOrder) {
    // Walking down means that the entry swapped into a gap has already been checked. With keys 5,
    // 9, 7 and 5 gone, swapping leaves 7, 9 and shifting leaves 9, 7. Both lists get the same
    // deletion, so they stay parallel.
    for (int64_t i = keys.GetN() - 1; i >= 0; --i) {
        if (live.IsIncluded(static_cast<uint32_t>(keys[i]))) continue;
        if (keepOrder) {
            handles.Delete(i);
            keys.Delete(i);
        } else {
            handles.DeleteBySwapping(i);
            keys.DeleteBySwapping(i);
        }
    }
}

template <typename A>
void DropRecordsWithMissingKey(A& records, const KvKeyStore& live) {
    for (int64_t i = records.GetN() - 1; i >= 0; --i)
        if (!live.IsIncluded(static_cast<uint32_t>(records[i].searchKey))) records.DeleteBySwapping(i);
}

}  // namespace

// Edges and groups are numbered apart, so a const edge and a face group may carry the same id.
KVRESULT KvShlExtInfo::AssignMissingId() {
    AssignIds(constEdge);
    AssignIds(faceGroup);
    return KVOK;
}

// Has to run while all the handles are still valid, before the edit that deletes items. The keys
// then stand in for the handles when RemoveDeletedReference decides what is left.
KVRESULT KvShlExtInfo::EncacheSearchKey(const KvShell& shell) {
    for (auto& e : constEdge) FillKeys(shell, e.vertexKey, e.vertex);
    for (auto& g : faceGroup) FillKeys(shell, g.polygonKey, g.polygon);
    for (auto& r : vertexInfo) r.searchKey = static_cast<int32_t>(shell.GetSearchKey(r.vertex));
    for (auto& r : polygonInfo) r.searchKey = static_cast<int32_t>(shell.GetSearchKey(r.polygon));
    for (auto& r : vertexLink) r.searchKey = static_cast<int32_t>(shell.GetSearchKey(r.vertex));
    FillKeys(shell, roundVertexKey, roundVertex);
    FillKeys(shell, constVertexKey, constVertex);
    FillKeys(shell, markedPolygonKey, markedPolygon);
    return KVOK;
}

// Works from the cached keys and does not follow the stored handles, which may name deleted items.
// Without a preceding EncacheSearchKey the key lists may be empty, and DropMissing then keeps
// every handle.
KVRESULT KvShlExtInfo::RemoveDeletedReference(const KvShell& shell) {
    KvKeyStore vertices(shell.GetNumVertex() / 4 + 1), polygons(shell.GetNumPolygon() / 4 + 1);
    for (auto v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) vertices.AddKey(v->payload.searchKey);
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        polygons.AddKey(p->payload.searchKey);
    // A const edge is a polyline: the remaining vertices keep their order.
    for (int64_t i = constEdge.GetN() - 1; i >= 0; --i) {
        DropMissing(constEdge[i].vertex, constEdge[i].vertexKey, vertices, true);
        // A record left with no items is dropped, and so is one that had none before the edit.
        if (constEdge[i].vertex.GetN() == 0) constEdge.DeleteBySwapping(i);
    }
    for (int64_t i = faceGroup.GetN() - 1; i >= 0; --i) {
        DropMissing(faceGroup[i].polygon, faceGroup[i].polygonKey, polygons, false);
        if (faceGroup[i].polygon.GetN() == 0) faceGroup.DeleteBySwapping(i);
    }
    DropRecordsWithMissingKey(vertexInfo, vertices);
    DropRecordsWithMissingKey(polygonInfo, polygons);
    DropRecordsWithMissingKey(vertexLink, vertices);
    DropMissing(roundVertex, roundVertexKey, vertices, false);
    DropMissing(constVertex, constVertexKey, vertices, false);
    DropMissing(markedPolygon, markedPolygonKey, polygons, false);
    return KVOK;
}
