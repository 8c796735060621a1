/*
 * Keeps the mesh's groupings and attachments: const edges, face groups, node and element groups,
 * volumes, front-back pairs, nodal loadings and mid nodes. Membership is stored in two ways. An
 * edge or face carries the id of its one group, so listing a face group means scanning the mesh,
 * while element groups, node groups and volumes hold lists of keys or ids. Records live in list
 * containers, and those looked up by id or key are also entered in a hash table, so creation and
 * deletion must keep both in step. Changes to edge or face group ids are also reported to the node
 * stamps, if the mesh has any.
 */
#include <climits>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"
#include "hexmesh/mesh_internal.h"

namespace {

// The id a const edge or face group takes: a negative id takes the counter;
// the counter then stays above every id used. INT_MAX is refused: no id
// could follow it, and later automatic ids would turn negative ("none").
bool TakeGroupId(int32_t& id, int32_t& counter, const char* heading) {
    // With the counter at 5, id -1 becomes 5 and the counter 6. An explicit 20 then moves it to
    // 21, and an explicit 3 leaves it there.
    if (id < 0) id = counter;
    if (id == INT_MAX) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  The id is out of range.\n");
        return false;
    }
    // The addition cannot overflow, because INT_MAX was refused above.
    if (id >= counter) counter = id + 1;
    return true;
}

// Takes a record from the list and resets it. The caller still has to give it an id and enter it
// in any table that should find it.
template <typename T>
KvListItem<T>* NewItem(KvListContainer<T>& list, const char* heading) {
    KvListItem<T>* item = list.Create();
    if (!item) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Out of memory.\n");
        return nullptr;
    }
    item->payload = T{};  // a reused item still holds its old record
    return item;
}

}  // namespace

// ---- Creation ---------------------------------------------------------------

KvMeshConstEdgeItem* KvHexDominantMesh::CreateConstEdge(int32_t id) {
    const char* heading = "KvHexDominantMesh::CreateConstEdge()\n";
    // The counter moves before the record is allocated, so a failed allocation skips an id instead
    // of handing it out again. Nothing here looks for an existing group with the same id;
    // AddConstEdge does that first.
    if (!TakeGroupId(id, constEdgeIdCounter, heading)) return nullptr;
    KvMeshConstEdgeItem* item = NewItem(constEdgeList, heading);
    if (!item) return nullptr;
    item->payload.id = id;
    constEdgeIdTable.AddElement(static_cast<uint32_t>(id), item);
    return item;
}

KvMeshFaceGroupItem* KvHexDominantMesh::CreateFaceGroup(int32_t id) {
    const char* heading = "KvHexDominantMesh::CreateFaceGroup()\n";
    if (!TakeGroupId(id, faceGroupIdCounter, heading)) return nullptr;
    KvMeshFaceGroupItem* item = NewItem(faceGroupList, heading);
    if (!item) return nullptr;
    item->payload.id = id;
    faceGroupIdTable.AddElement(static_cast<uint32_t>(id), item);
    return item;
}

KvMeshNodeGroupItem* KvHexDominantMesh::CreateNodeGroup() {
    KvMeshNodeGroupItem* item = NewItem(nodeGroupList, "KvHexDominantMesh::CreateNodeGroup()\n");
    if (!item) return nullptr;
    item->payload.id = nodeGroupIdCounter++;
    nodeGroupIdTable.AddElement(static_cast<uint32_t>(item->payload.id), item);
    return item;
}

KvMeshElem3dGroupItem* KvHexDominantMesh::CreateElem3dGroup() {
    KvMeshElem3dGroupItem* item = NewItem(elem3dGroupList, "KvHexDominantMesh::CreateElem3dGroup()\n");
    if (!item) return nullptr;
    // The id is drawn from elem3dKeyCounter and not from a counter of its own, so creating a group
    // uses up a key and group ids need not be consecutive.
    item->payload.id = static_cast<int32_t>(kvmesh::IssueKey(elem3dKeyCounter, "elem3d search keys exhausted"));
    elem3dGroupIdTable.AddElement(static_cast<uint32_t>(item->payload.id), item);
    return item;
}

KvMeshFrontBackPairItem* KvHexDominantMesh::CreateFrontBackPair() {
    KvMeshFrontBackPairItem* item = NewItem(frontBackPairList, "KvHexDominantMesh::CreateFrontBackPair()\n");
    // Pairs, like volumes, are entered in no id table here; they are reached through the list or
    // the returned pointer.
    if (item) item->payload.id = frontBackPairIdCounter++;
    return item;
}

KvMeshVolumeItem* KvHexDominantMesh::CreateVolume() {
    KvMeshVolumeItem* item = NewItem(volumeList, "KvHexDominantMesh::CreateVolume()\n");
    if (item) item->payload.id = volumeIdCounter++;
    return item;
}

// Makes the single loading record a node may have. It returns null if the node is unknown or
// already loaded; SetLoading is the call that merges into an existing record.
KvMeshLoadingItem* KvHexDominantMesh::CreateLoading(KvMeshNodeHandle node, int flags, const KvVec3& lf,
                                                     const KvVec3& ld) {
    const KvMeshNode* n = GetNode(node);
    if (!n || loadingTable.FindElement(n->searchKey)) return nullptr;
    KvMeshLoadingItem* item = NewItem(loadingList, "KvHexDominantMesh::CreateLoading()\n");
    if (!item) return nullptr;
    KvMeshLoading& l = item->payload;
    l.flags = flags;
    // The node is remembered by search key, so users of the record look it up again and notice
    // when it has been deleted.
    l.nodeKey = static_cast<int32_t>(n->searchKey);
    l.lf = lf;
    l.ld = ld;
    l.self = item;
    // The list is about to gain a member, so serial numbers cached for the old list no longer
    // hold.
    loadingSerialCacheValid = 0;
    loadingTable.AddElement(n->searchKey, item);
    return item;
}

// ---- Assignment ---------------------------------------------------------------

KvMeshConstEdgeItem* KvHexDominantMesh::AddConstEdge(int n, const KvMeshEdgeHandle edge[], int32_t id) {
    KvMeshConstEdgeItem* group = id >= 0 ? constEdgeIdTable.FindElement(static_cast<uint32_t>(id)) : nullptr;
    if (!group) group = CreateConstEdge(id);
    if (!group) return nullptr;
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->TouchAll();
    for (int i = 0; i < n; ++i)
        if (KvMeshEdge* e = GetEdge(edge[i])) e->constEdgeId = group->payload.id;
    return group;
}

// Works as AddConstEdge does, for faces: an existing group is extended, and a face leaves its
// former group because its single id is overwritten.
KvMeshFaceGroupItem* KvHexDominantMesh::AddFaceGroup(int n, const KvMeshElem2dHandle elem[], int32_t id) {
    KvMeshFaceGroupItem* group = id >= 0 ? FindFaceGroup(id) : nullptr;
    if (!group) group = CreateFaceGroup(id);
    if (!group) return nullptr;
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->TouchAll();
    for (int i = 0; i < n; ++i)
        if (KvMeshElem2d* f = GetElem2d(elem[i])) f->faceGroupId = group->payload.id;
    return group;
}

// Membership is kept in the group as element keys, not on the elements, so an element can belong
// to several groups. The group is created even if no handle proves valid.
KvMeshElem3dGroupItem* KvHexDominantMesh::AddElem3dGroup(int n, const KvMeshElem3dHandle elem[]) {
    KvMeshElem3dGroupItem* group = CreateElem3dGroup();
    if (!group) return nullptr;
    // The added 1 keeps the table size above zero for short lists.
    KvHashTable<int> seen(n / 4 + 1);
    for (int i = 0; i < n; ++i) {
        const KvMeshElem3d* e = GetElem3d(elem[i]);
        int dummy;
        // Drops unknown handles and repeats: elements with keys 7, 9, 7 are stored as 7, 9.
        if (!e || seen.FindElement(e->searchKey, &dummy)) continue;
        seen.AddElement(e->searchKey, 1);
        group->payload.elemKey.Append(static_cast<int32_t>(e->searchKey));
    }
    return group;
}

KVRESULT KvHexDominantMesh::AddFaceGroupToVolume(KvMeshVolumeItem* volume, int n, KvMeshFaceGroupItem* const group[]) {
    if (!volume) return KVERR;
    // A null group is stored as -1 instead of being skipped, so the appended entries line up with
    // the caller's array. Repeated calls add to the list.
    for (int i = 0; i < n; ++i) volume->payload.faceGroupId.Append(group[i] ? group[i]->payload.id : -1);
    return KVOK;
}

KvMeshVolumeItem* KvHexDominantMesh::AddVolume(int n, KvMeshFaceGroupItem* const group[], int32_t label) {
    KvMeshVolumeItem* volume = CreateVolume();
    if (!volume) return nullptr;
    volume->payload.label = label;
    AddFaceGroupToVolume(volume, n, group);
    return volume;
}

// Creates or updates a node's loading. The node argument is also an output: it is set to null if
// the node is unknown or an existing record fails its check, and otherwise names the loaded node.
KVRESULT KvHexDominantMesh::SetLoading(KvMeshNodeHandle& node, int flags, const KvVec3& lf, const KvVec3& ld) {
    const KvMeshNode* n = GetNode(node);
    if (!n) {
        node = KvMeshNodeHandle();
        return KVERR;
    }
    KvMeshLoadingItem* item = loadingTable.FindElement(n->searchKey);
    // A new record stores both vectors whole, including components whose flag is not set.
    if (!item) return CreateLoading(node, flags, lf, ld) ? KVOK : KVERR;
    KvMeshNodeHandle found;
    // The record must belong to this mesh's list and its stored key must still lead to a node.
    if (item->container != &loadingList || !nodeKeyTable.FindElement(static_cast<uint32_t>(item->payload.nodeKey), &found)) {
        node = KvMeshNodeHandle();
        return KVERR;
    }
    node = found;
    KvMeshLoading& l = item->payload;
    // Shifting the X flag by k selects component k, which relies on the X, Y and Z bits being
    // adjacent. Unflagged components keep their values: adding an LF Y load to a record with LF X
    // changes lf[1] alone, and both flags are then set.
    for (int k = 0; k < 3; ++k) {
        if (flags & (KVMESH_LOAD_LF_X << k)) l.lf[k] = lf[k];
        if (flags & (KVMESH_LOAD_LD_X << k)) l.ld[k] = ld[k];
    }
    l.flags |= flags;
    return KVOK;
}

// Writes the id as given, without creating a group or checking that one exists. Just the edge's
// two end nodes are stamped, where AddConstEdge stamps all nodes.
KVRESULT KvHexDominantMesh::SetEdgeConstEdgeId(KvMeshEdgeHandle edge, int32_t id) {
    KvMeshEdge* e = GetEdge(edge);
    if (!e) return KVERR;
    e->constEdgeId = id;
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->Touch(e->node[0]), s->Touch(e->node[1]);
    return KVOK;
}

KVRESULT KvHexDominantMesh::SetElem2dFaceGroupId(KvMeshElem2dHandle elem, int32_t id) {
    KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return KVERR;
    f->faceGroupId = id;
    // Stamps the face's corners, so a change to one face does not mark the whole mesh as changed.
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) {
        KvMeshNodeHandle c[4];
        const int nc = f->GetNodeList(c);
        for (int i = 0; i < nc; ++i) s->Touch(c[i]);
    }
    return KVOK;
}

void KvHexDominantMesh::SetVolumeName(KvMeshVolumeItem* volume, const char* text) {
    if (volume) volume->payload.name.Set(text);
}

// ---- Queries ----------------------------------------------------------------

const char* KvHexDominantMesh::GetFaceGroupName(KvString& text, const KvMeshFaceGroupItem* g) const {
    if (!g) return nullptr;
    text = g->payload.name;
    return text.GetText();
}

int32_t KvHexDominantMesh::GetEdgeConstEdgeId(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = GetEdge(edge);
    // -1 stands both for an edge without a group and for an unknown edge.
    return e ? e->constEdgeId : -1;
}

int32_t KvHexDominantMesh::GetElem2dFaceGroupId(KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = GetElem2d(elem);
    return f ? f->faceGroupId : -1;
}

// Looks at the ids carried by edges, not at the group records, so a group without edges goes
// unnoticed. Edge ids -1, 3 and 7 give 8; if no id is above 0 the result is 1.
int32_t KvHexDominantMesh::GetUnusedConstEdgeId() const {
    int32_t largest = 0;
    for (KvMeshEdgeHandle h = FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = FindNextEdge(h))
        if (edgeStore.Slot(h)->constEdgeId > largest) largest = edgeStore.Slot(h)->constEdgeId;
    // At INT_MAX the addition would overflow, so the value stays put; TakeGroupId refuses that id.
    return largest < INT_MAX ? largest + 1 : largest;
}

KVRESULT KvHexDominantMesh::GetFaceGroup(KvArray<KvMeshElem2dHandle>& list, const KvMeshFaceGroupItem* g) const {
    KvPrintf("KvHexDominantMesh::GetFaceGroup : potentially a slow operation.\n");
    // The list is emptied before the group is checked, so after an error it holds no earlier
    // result.
    list.Set(0, nullptr);
    if (!g) return KVERR;
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h))
        if (elem2dStore.Slot(h)->faceGroupId == g->payload.id) list.Append(h);
    return KVOK;
}

KVRESULT KvHexDominantMesh::GetNodeGroupNodeList(KvArray<KvMeshNodeHandle>& list, const KvMeshNodeGroupItem* g) const {
    list.Set(0, nullptr);
    if (!g) return KVERR;
    for (int32_t key : g->payload.nodeKey) {
        KvMeshNodeHandle h;
        // Keys of deleted nodes are skipped, so the list can be shorter than the group's key
        // array.
        if (nodeKeyTable.FindElement(static_cast<uint32_t>(key), &h)) list.Append(h);
    }
    return KVOK;
}

KVRESULT KvHexDominantMesh::GetLoading(const KvMeshLoadingItem* loading, KvMeshNodeHandle& node, int& flags, KvVec3& lf,
                                       KvVec3& ld) const {
    node = KvMeshNodeHandle();
    // Refuses a loading held by another list before its contents are used. On either failure
    // flags, lf and ld keep the caller's values.
    if (!loading || loading->container != &loadingList) return KVERR;
    const KvMeshLoading& l = loading->payload;
    if (!nodeKeyTable.FindElement(static_cast<uint32_t>(l.nodeKey), &node)) return KVERR;
    flags = l.flags;
    lf = l.lf;
    ld = l.ld;
    return KVOK;
}

double KvMeshFaceGroupProp::GetTotalLayerThickness() const {
    // For growth type 1 each layer is layerGrowthRatio times as thick as the one before: three
    // layers starting at 1 with ratio 2 total 1 + 2 + 4 = 7. Other types use equal layers, 3 in
    // the same case. Summing in a loop also handles ratio 1, where the closed formula would divide
    // by zero.
    if (layerGrowthType != 1) return nLayer * firstLayerThickness;
    double sum = 0.0, t = firstLayerThickness;
    for (int i = 0; i < nLayer; ++i, t *= layerGrowthRatio) sum += t;
    return sum;
}

// ---- Mid nodes --------------------------------------------------------------

namespace {

// Gives the one record for a key, creating it with an empty node list on first use. It enters the
// table only after allocation succeeds, so a failure leaves no null entry behind.
template <typename T>
KvListItem<T>* FindOrCreateMidNode(KvHashTable<KvListItem<T>*>& table, KvListContainer<T>& list, uint32_t key,
                                   const char* heading) {
    KvListItem<T>* item = table.FindElement(key);
    if (item) return item;
    item = NewItem(list, heading);
    if (item) table.AddElement(key, item);
    return item;
}

// Removes the record alone; the mid nodes it names stay in the mesh.
template <typename T>
void DeleteMidNodeRecord(KvHashTable<KvListItem<T>*>& table, KvListContainer<T>& list, uint32_t key) {
    // Most meshes have no mid nodes: every deleted edge and face asks.
    if (table.nElement == 0) return;
    KvListItem<T>* item = table.FindElement(key);
    if (!item) return;
    item->payload.node.Set(0, nullptr);
    // List items are reused, so the array's memory is given back now instead of staying with an
    // idle item.
    item->payload.node.Shrink();
    // The table entry goes first, so no lookup can return an item already handed back to the list.
    table.DeleteElement(key);
    list.Delete(item);
}

}  // namespace

KvMeshEdgeMidNodeItem* KvHexDominantMesh::FindOrCreateEdgeMidNode(uint32_t edgeKey) {
    return FindOrCreateMidNode(edgeMidNodeTable, edgeMidNodeList, edgeKey, "KvHexDominantMesh::FindOrCreateEdgeMidNode()\n");
}

KvMeshEl2dMidNodeItem* KvHexDominantMesh::FindOrCreateEl2dMidNode(uint32_t elemKey) {
    return FindOrCreateMidNode(el2dMidNodeTable, el2dMidNodeList, elemKey, "KvHexDominantMesh::FindOrCreateEl2dMidNode()\n");
}

void KvHexDominantMesh::DeleteEdgeMidNode(uint32_t edgeKey) { DeleteMidNodeRecord(edgeMidNodeTable, edgeMidNodeList, edgeKey); }

void KvHexDominantMesh::DeleteEl2dMidNode(uint32_t elemKey) { DeleteMidNodeRecord(el2dMidNodeTable, el2dMidNodeList, elemKey); }

KVRESULT KvHexDominantMesh::SetEdgeMidNodeList(uint32_t edgeKey, int n, const KvMeshNodeHandle node[]) {
    KvMeshEdgeMidNodeItem* item = FindOrCreateEdgeMidNode(edgeKey);
    if (!item) return KVERR;
    // An empty list clears the record but does not remove it, and creates one if there was none.
    // GetNumMidNode returns 0 either way.
    if (n <= 0) return item->payload.node.Set(0, nullptr);
    return item->payload.node.Set(n, node);
}

// Can be const because the mid nodes live in the mesh's table under this edge's search key, not in
// the edge. The mesh passed in must therefore be the one that owns the edge. This call appends,
// while SetMidNode replaces the whole list.
KVRESULT KvMeshEdge::AddMidNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const {
    KvMeshEdgeMidNodeItem* item = mesh->FindOrCreateEdgeMidNode(searchKey);
    return item ? item->payload.node.Append(node) : KVERR;
}

KVRESULT KvMeshEdge::SetMidNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const {
    KvMeshEdgeMidNodeItem* item = mesh->FindOrCreateEdgeMidNode(searchKey);
    return item ? item->payload.node.Set(1, &node) : KVERR;
}

void KvMeshEdge::DeleteMidNode(KvHexDominantMesh* mesh) const { mesh->DeleteEdgeMidNode(searchKey); }

int KvMeshEdge::GetNumMidNode(const KvHexDominantMesh* mesh) const {
    // Looks in the table directly, so asking does not create a record.
    const KvMeshEdgeMidNodeItem* item = mesh->edgeMidNodeTable.FindElement(searchKey);
    return item ? static_cast<int>(item->payload.node.GetN()) : 0;
}

KvMeshNodeHandle KvMeshEdge::GetMidNode(const KvHexDominantMesh* mesh, int i) const {
    const KvMeshEdgeMidNodeItem* item = mesh->edgeMidNodeTable.FindElement(searchKey);
    if (!item || i < 0 || i >= item->payload.node.GetN()) return KvMeshNodeHandle();
    return item->payload.node[i];
}

// Mirrors the edge version, but uses the separate face table, so an edge and a face with equal
// search keys do not clash.
KVRESULT KvMeshElem2d::AddMidNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const {
    KvMeshEl2dMidNodeItem* item = mesh->FindOrCreateEl2dMidNode(searchKey);
    return item ? item->payload.node.Append(node) : KVERR;
}

KVRESULT KvMeshElem2d::SetMidNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const {
    KvMeshEl2dMidNodeItem* item = mesh->FindOrCreateEl2dMidNode(searchKey);
    return item ? item->payload.node.Set(1, &node) : KVERR;
}

int KvMeshElem2d::GetNumMidNode(const KvHexDominantMesh* mesh) const {
    const KvMeshEl2dMidNodeItem* item = mesh->el2dMidNodeTable.FindElement(searchKey);
    return item ? static_cast<int>(item->payload.node.GetN()) : 0;
}

KvMeshNodeHandle KvMeshElem2d::GetMidNode(const KvHexDominantMesh* mesh, int i) const {
    const KvMeshEl2dMidNodeItem* item = mesh->el2dMidNodeTable.FindElement(searchKey);
    if (!item || i < 0 || i >= item->payload.node.GetN()) return KvMeshNodeHandle();
    return item->payload.node[i];
}

KvMeshNodeHandle KvHexDominantMesh::CreateMidNodeOnEdge(KvMeshEdgeHandle edge, int n) {
    if (n != 1) {
        KvErrorPrintf("KvHexDominantMesh::CreateMidNodeOnEdge()\n");
        KvErrorPrintf("  Currently nMidNode must be 1.\n");
        return KvMeshNodeHandle();
    }
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return KvMeshNodeHandle();
    const KvVec3 mid = (nodeStore.Slot(e->node[0])->pos + nodeStore.Slot(e->node[1])->pos) * 0.5;
    const KvMeshNodeHandle node = AddNode(mid);
    if (node.IsNull()) return node;
    // Replaces the edge's earlier list. A mid node already recorded there is no longer referenced
    // by the record but remains in the mesh.
    e->SetMidNode(this, node);
    return node;
}

KvMeshNodeHandle KvHexDominantMesh::CreateMidNodeOnElem2d(KvMeshElem2dHandle elem, int n) {
    if (n != 1) {
        KvErrorPrintf("KvHexDominantMesh::CreateMidNodeOnElem2d()\n");
        KvErrorPrintf("  Currently nMidNode is limited to 1.\n");
        return KvMeshNodeHandle();
    }
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return KvMeshNodeHandle();
    KvMeshNodeHandle corner[4];
    const int c = f->GetNodeList(corner);
    if (c == 0) return KvMeshNodeHandle();
    KvVec3 sum;
    for (int i = 0; i < c; ++i) {
        const KvMeshNode* r = GetNode(corner[i]);
        // All corners are checked before AddNode runs, so a missing corner leaves the mesh
        // unchanged.
        if (!r) return KvMeshNodeHandle();
        sum += r->pos;
    }
    const KvMeshNodeHandle node = AddNode(sum / static_cast<double>(c));
    if (node.IsNull()) return node;
    f->SetMidNode(this, node);
    return node;
}

// Gives a midpoint node to every edge that has none, so a repeated call fills in just the edges
// still without one. New handles are appended to created without emptying it. After a failure it
// also holds the nodes made before the stop, and they stay in the mesh.
KVRESULT KvHexDominantMesh::CreateMidNodeOnAllEdges(KvArray<KvMeshNodeHandle>& created) {
    for (KvMeshEdgeHandle h = FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = FindNextEdge(h)) {
        const KvMeshEdge* e = edgeStore.Slot(h);
        if (e->GetNumMidNode(this) > 0) continue;
        const KvVec3 mid = (nodeStore.Slot(e->node[0])->pos + nodeStore.Slot(e->node[1])->pos) * 0.5;
        const KvMeshNodeHandle node = AddNode(mid);
        if (node.IsNull()) return KVERR;
        e->AddMidNode(this, node);
        created.Append(node);
    }
    return KVOK;
}

// ---- Deletion ---------------------------------------------------------------

KVRESULT KvHexDominantMesh::DeleteFaceGroup(KvMeshFaceGroupItem* g, int clear) {
    if (!g) return faceGroupList.Delete(g);
    const int32_t id = g->payload.id;
    // The id was copied and the table entry is dropped while g is still valid; the record itself
    // is deleted last.
    kvmesh::RemoveTableEntry(faceGroupIdTable, static_cast<uint32_t>(id), g);
    if (clear == 1) {
        if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->TouchAll();
        KvPrintf("KvHexDominantMesh::DeleteFaceGroup : potentially slow.\n");
        for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h))
            if (elem2dStore.Slot(h)->faceGroupId == id) elem2dStore.Slot(h)->faceGroupId = -1;
    }
    return faceGroupList.Delete(g);
}
