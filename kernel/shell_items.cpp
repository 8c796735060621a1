// Creation, freezing, removal and lookup of a shell's const edges, face
// groups, front/back records, vertex groups and volumes. Nothing here records
// undo: the group's edits and the undo records call these.
#include <algorithm>

#include "foundation/printf.h"
#include "kernel/shell_group.h"

namespace {

// Adds an item to the list and resets its payload, so a field that the caller leaves alone holds
// its default from T{}. Null when the list creates no item, which each caller tests before
// touching the payload.
template <typename T>
KvListItem<T>* NewItem(KvListContainer<T>& list) {
    KvListItem<T>* item = list.Create();
    if (item) item->payload = T{};
    return item;
}

// Removes one occurrence of the value, the last element taking its place.
template <typename T, int N, typename S>
bool RemoveBySwapping(KvArray<T, N, S>& list, T value) {
    T* at = std::find(list.begin(), list.end(), value);
    if (at == list.end()) return false;
    // The order of the list is not kept: taking 5 out of {5, 7, 9} leaves {9, 7}. An index into
    // the list taken before the call may mean another element afterwards.
    list.DeleteBySwapping(at - list.begin());
    return true;
}

template <typename T, int N, typename S>
bool Contains(const KvArray<T, N, S>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// ---- creation ----

KvShellConstEdgeHandle JdShell::AddConstEdge(int64_t n, const KvShellVertexHandle* vertices, int loop) {
    // The edge starts without vertices; the list and the loop flag are put in by the two calls
    // that follow, both of which need the polygon shell.
    KvShellConstEdgeHandle ce = constEdge.CreateConstEdge();
    if (!ce) return nullptr;
    constEdge.ModifyConstEdgeVtList(ce, shl, n, vertices);
    constEdge.SetLoopFlag(ce, shl, loop);
    return ce;
}

// Makes a face group from polygon handles but stores their search keys. A negative id means that
// the caller has none to give, and the group keeps the default id of a fresh payload.
JdShellFaceGroupHandle JdShell::AddFaceGroup(int64_t n, const KvShellPolygonHandle* polygons, int32_t id) {
    JdShellFaceGroupHandle fg = NewItem(faceGroupList);
    if (!fg) return nullptr;
    JdShellFaceGroup& g = fg->payload;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t key = shl.GetSearchKey(polygons[i]);
        if (key == 0) continue;  // no polygon of this shell
        g.polygonKeys.Append(key);
        // The reverse of polygonKeys, read by FindFaceGroupFromPolygon. The two must change
        // together, since FreezeFaceGroup walks polygonKeys to find which entries to take out of
        // this table.
        plKeyToFaceGroup.AddElement(key, fg);
    }
    if (id >= 0) g.id = id;
    g.elemSize = 0.0;
    // Face groups, front/back records, vertex groups and volumes all draw their keys from this one
    // source. The key is stored signed and cast to unsigned for the tables.
    g.key = NextAttribKey();
    faceGroupTable.AddElement(static_cast<uint32_t>(g.key), fg);
    return fg;
}

// Adds one polygon to a live face group. Returns 0 and changes nothing when the group is not live,
// the polygon is not of this shell, or a face group has it already, be it this same one.
int JdShell::AddFaceGroupPolygon(JdShellFaceGroupHandle fg, KvShellPolygonHandle polygon) {
    if (!IsLiveFaceGroup(fg)) return 0;
    const uint32_t key = shl.GetSearchKey(polygon);
    if (key == 0) return 0;
    int64_t slot[2];
    // Only the yes or no matters here; the slot is filled because FindSlot asks for it. The test
    // must come before AddElement, or the polygon would be entered for a second group.
    if (plKeyToFaceGroup.FindSlot(key, slot)) {
        KvErrorPrintf("Error: Polygon (Key=%d) is already used by a face group.\n", static_cast<int>(key));
        return 0;
    }
    plKeyToFaceGroup.AddElement(key, fg);
    fg->payload.polygonKeys.Append(key);
    return 1;
}

// Side 0 is the front and side 1 the back; another value gives 0. The container test turns down a
// record that is not in this shell's own list.
int JdShell::AddFaceGroupToFrontBackPair(JdShellFrontBackHandle fb, int side, JdShellFaceGroupHandle fg) {
    if (!fb || !fg || fb->container != &frontBackList || (side != 0 && side != 1)) return 0;
    KvArray<int32_t, 1>& list = side == 0 ? fb->payload.front : fb->payload.back;
    // Looks at the chosen side only, so a group that is already in front can still be added to the
    // back.
    if (Contains(list, fg->payload.key)) return 0;
    list.Append(fg->payload.key);
    return 1;
}

int JdShell::AddFaceGroupToVolume(JdShellVolumeHandle volume, JdShellFaceGroupHandle fg) {
    if (!volume || !fg || volume->container != &volumeList) return 0;
    const uint32_t key = static_cast<uint32_t>(fg->payload.key);
    // Asks the table which volumes use the face group instead of searching the volume's own key
    // list. This finds duplicates only as long as both are updated together, as the next two lines
    // do.
    if (const auto* users = fgToVolumeTable.FindElement(1, &key); users && Contains(*users, volume)) return 0;
    volume->payload.faceGroupKeys.Append(fg->payload.key);
    fgToVolumeTable.AddElement(1, &key, volume);
    return 1;
}

JdShellFrontBackHandle JdShell::AddFrontBackInfo(int64_t nFront, const JdShellFaceGroupHandle* front, int64_t nBack,
                                                 const JdShellFaceGroupHandle* back) {
    JdShellFrontBackHandle fb = NewItem(frontBackList);
    if (!fb) return nullptr;
    fb->payload.key = NextAttribKey();
    frontBackTable.AddElement(static_cast<uint32_t>(fb->payload.key), fb);
    // Fills one side of the record and, for each group entered, the table that leads from a face
    // group's key to its front/back records.
    auto enter = [&](KvArray<int32_t, 1>& list, int64_t n, const JdShellFaceGroupHandle* faceGroups) {
        for (int64_t i = 0; i < n; ++i) {
            // Null handles are passed over, so a side may end up shorter than the count given.
            if (!faceGroups[i]) continue;
            list.Append(faceGroups[i]->payload.key);
            fgToFrontBackTable.AddElement(static_cast<uint32_t>(faceGroups[i]->payload.key), fb);
        }
    };
    enter(fb->payload.front, nFront, front);
    enter(fb->payload.back, nBack, back);
    return fb;
}

// Keeps search keys, not handles, in the order given. Unlike the other creators here it fills no
// lookup table; the group is just placed in vertexGroupList.
JdShellVertexGroupHandle JdShell::AddVertexGroup(int64_t n, const KvShellVertexHandle* vertices) {
    JdShellVertexGroupHandle vg = NewItem(vertexGroupList);
    if (!vg) return nullptr;
    for (int64_t i = 0; i < n; ++i) vg->payload.vertexKeys.Append(shl.GetSearchKey(vertices[i]));
    vg->payload.key = NextAttribKey();
    return vg;
}

JdShellVolumeHandle JdShell::AddVolume(int64_t n, const JdShellFaceGroupHandle* faceGroups) {
    JdShellVolumeHandle volume = NewItem(volumeList);
    if (!volume) return nullptr;
    volume->payload.key = NextAttribKey();
    volumeTable.AddElement(static_cast<uint32_t>(volume->payload.key), volume);
    for (int64_t i = 0; i < n; ++i) {
        if (!faceGroups[i]) continue;
        const uint32_t key = static_cast<uint32_t>(faceGroups[i]->payload.key);
        volume->payload.faceGroupKeys.Append(faceGroups[i]->payload.key);
        // Lets FindVolumeFromFaceGroup go from a face group to its volumes.
        // RemoveFaceGroupFromVolume takes out the same entry.
        fgToVolumeTable.AddElement(1, &key, volume);
    }
    return volume;
}

// ---- removal ----

int JdShell::FreezeConstEdge(KvShellConstEdgeHandle ce) { return ce ? constEdge.FreezeConstEdge(shl, ce) : 0; }

// Second step of removal: the edge must have gone through FreezeConstEdge, and one that is not
// frozen gives 0 and stays.
int JdShell::DeleteFrozenConstEdge(KvShellConstEdgeHandle ce) {
    return constEdge.IsFrozenConstEdgeHandle(ce) ? constEdge.DeleteConstEdge(shl, ce) : 0;
}

// Takes a group out of use without destroying it. The payload keeps its key and polygon keys,
// while both lookup tables forget the group, so its polygons are free to join another one.
int JdShell::FreezeFaceGroup(JdShellFaceGroupHandle fg) {
    if (!IsLiveFaceGroup(fg)) return 0;
    for (uint32_t key : fg->payload.polygonKeys) plKeyToFaceGroup.DeleteElement(key);
    // The item itself moves between the lists, so the handle stays valid and the next line can
    // still read the key through it.
    faceGroupList.Transfer(fg, &frozenFaceGroupList);
    faceGroupTable.DeleteElement(static_cast<uint32_t>(fg->payload.key));
    return 1;
}

int JdShell::DeleteFrozenFaceGroup(JdShellFaceGroupHandle fg) {
    // A group still in use is refused here; it has to be frozen first, because that is where its
    // table entries are removed.
    if (!fg || fg->container != &frozenFaceGroupList) return 0;
    ReleaseFaceGroup(fg, frozenFaceGroupList);
    return 1;
}

int JdShell::RemoveFaceGroupFromFrontBackPair(JdShellFrontBackHandle fb, int side, JdShellFaceGroupHandle fg) {
    if (!fb || !fg || fb->container != &frontBackList || (side != 0 && side != 1)) return 0;
    return RemoveBySwapping(side == 0 ? fb->payload.front : fb->payload.back, fg->payload.key) ? 1 : 0;
}

int JdShell::RemoveFaceGroupFromVolume(JdShellVolumeHandle volume, JdShellFaceGroupHandle fg) {
    if (!volume || !fg || volume->container != &volumeList) return 0;
    // The volume's own list decides: when the group is not in it, the function leaves before the
    // table is touched, and the two stay in step.
    if (!RemoveBySwapping(volume->payload.faceGroupKeys, fg->payload.key)) return 0;
    const uint32_t key = static_cast<uint32_t>(fg->payload.key);
    fgToVolumeTable.DeleteElement(1, &key, volume);
    return 1;
}

// ---- lookup and iteration ----

KvShellConstEdgeHandle JdShell::FindNextConstEdge(KvShellConstEdgeHandle ce) const {
    return constEdge.FindNextConstEdge(ce);
}
JdShellFaceGroupHandle JdShell::FindNextFaceGroup(JdShellFaceGroupHandle fg) const {
    return faceGroupList.FindNext(fg);
}
JdShellFaceGroupPairHandle JdShell::FindNextFaceGroupPair(JdShellFaceGroupPairHandle pair) const {
    return fgPairList.FindNext(pair);
}
JdShellFrontBackHandle JdShell::FindNextFrontBackInfo(JdShellFrontBackHandle fb) const {
    return frontBackList.FindNext(fb);
}
JdShellVertexGroupHandle JdShell::FindNextVertexGroup(JdShellVertexGroupHandle vg) const {
    return vertexGroupList.FindNext(vg);
}
JdShellVolumeHandle JdShell::FindNextVolume(JdShellVolumeHandle volume) const { return volumeList.FindNext(volume); }

// Finds groups in use only, since freezing a group removes its key from this table.
JdShellFaceGroupHandle JdShell::FindFaceGroup(uint32_t key) const { return faceGroupTable.FindElement(key); }

// Null for a polygon that is not of this shell (key 0) and for one that belongs to no face group
// in use.
JdShellFaceGroupHandle JdShell::FindFaceGroupFromPolygon(KvShellPolygonHandle polygon) const {
    const uint32_t key = shl.GetSearchKey(polygon);
    return key ? plKeyToFaceGroup.FindElement(key) : nullptr;
}

// Returns 1 in every case, also for a null group or one without volumes; the caller has to look at
// count. The pointer leads into the table's own array, so use it before volumes are added or
// changed.
int JdShell::FindVolumeFromFaceGroup(int& count, const JdShellVolumeHandle*& volumes,
                                     JdShellFaceGroupHandle fg) const {
    count = 0;
    volumes = nullptr;
    if (!fg) return 1;
    const uint32_t key = static_cast<uint32_t>(fg->payload.key);
    // The cast lets this const method call FindElement on the table; nothing is changed through
    // it.
    auto& table = const_cast<KvFixedLengthToMultiHashTable<JdShellVolumeHandle, 1, 1>&>(fgToVolumeTable);
    if (const auto* users = table.FindElement(1, &key)) {
        count = static_cast<int>(users->GetN());
        volumes = users->GetArray();
    }
    return 1;
}

int JdShell::FindConstEdgeFromEdgePiece(KvShellVertexHandle a, KvShellVertexHandle b, int64_t& count,
                                        const KvShellConstEdgeHandle*& list) const {
    return constEdge.FindConstEdgeFromEdgePiece(shl, a, b, count, list);
}

int JdShell::FindConstEdgeFromVertex(KvShellVertexHandle v, int64_t& count,
                                     const KvShellConstEdgeHandle*& list) const {
    return constEdge.FindConstEdgeFromVertex(shl, v, count, list);
}

// Collects the face groups on the polygons along the edge. Returns 1 if there is at least one, and
// 0 with an empty array otherwise.
int JdShell::FindFaceGroupFromConstEdge(KvArray<JdShellFaceGroupHandle>& out, KvShellConstEdgeHandle ce) const {
    out.Set(0, nullptr);
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    constEdge.GetConstEdge(ce, n, list);
    // Takes the vertices in neighbouring pairs: 4 vertices give the 3 pieces 0-1, 1-2 and 2-3.
    // With fewer than two vertices the loop does not run.
    for (int64_t i = 0; i + 1 < n; ++i) {
        int64_t count = 0;
        KvShellPolygonView polygons;
        searchTable.FindPolygonListByEdge(count, polygons, &shl, list[i], list[i + 1]);
        for (int64_t k = 0; k < count; ++k) {
            JdShellFaceGroupHandle fg = FindFaceGroupFromPolygon(polygons[k]);
            // Polygons along the edge often share a group, so a group is appended only the first
            // time it turns up.
            if (fg && !Contains(out, fg)) out.Append(fg);
        }
    }
    return out.GetN() > 0 ? 1 : 0;
}

// Copies the vertex list into the caller's array. On failure both outputs keep what they held,
// whereas GetConstEdgeVertexKey empties its array.
int JdShell::GetConstEdge(KvArray<KvShellVertexHandle>& out, int& loop, KvShellConstEdgeHandle ce) const {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    if (!constEdge.GetConstEdge(ce, n, list)) return 0;
    out.Set(n, list);
    loop = constEdge.IsLoop(ce);
    return 1;
}

// Hands out the list pointer from constEdge without copying it into an array of the caller, as
// GetConstEdge does.
int JdShell::GetConstEdgeVertexPointer(int64_t& count, const KvShellVertexHandle*& list, int& loop,
                                       KvShellConstEdgeHandle ce) const {
    loop = constEdge.IsLoop(ce);
    return constEdge.GetConstEdge(ce, count, list);
}

int JdShell::GetConstEdgeVertexKey(KvArray<int32_t>& out, int& loop, KvShellConstEdgeHandle ce) const {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    if (!constEdge.GetConstEdge(ce, n, list)) {
        out.Set(0, nullptr);
        return 0;
    }
    // Sets the size alone, with no source to copy from; the loop then writes each element.
    out.Set(n, nullptr);
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(shl.GetSearchKey(list[i]));
    loop = constEdge.IsLoop(ce);
    return 1;
}

void JdShell::MakeFaceGroupIdUnique() {
    // The helper gets a walk over the ids, not a list of them. Each id is passed as the field
    // itself, so it can be rewritten in place. Frozen groups are in another list and are not
    // visited.
    KvMakeIdsUnique([this](auto&& visit) {
        for (JdShellFaceGroupHandle fg = faceGroupList.first; fg; fg = fg->next) visit(fg->payload.id);
    });
}
