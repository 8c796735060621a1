/*
 * Builds, copies and tears down shells, and keeps the tree in which a group holds them. A shell
 * ties its search table to its plain shell on construction, and its vertices and polygons point at
 * attribute records that live in the shell's own lists. Emptying a shell runs in a fixed order:
 * undo records naming it, then grouping records, then attribute pointers of frozen items, then the
 * attribute records. The group links each new shell into the tree and into a table by id, and
 * deletes descendants before their parent. Item pools are shared by all groups of the process.
 */
#include "kernel/shell_group.h"

#include <atomic>
#include <unordered_map>
#include <vector>

#include "foundation/printf.h"
#include "kernel/undo.h"

namespace {

// Shell ids are unique for the life of the process, across groups.
std::atomic<int32_t> nextShellId{0};

// Vertex and polygon records of the shell, live or frozen; null for any other item.
template <typename T>
T* OwnRecord(KvListItem<T>* item, const KvListContainer<T>& live, const KvListContainer<T>& frozen) {
    // An item knows its list, so ownership costs two comparisons and no walk. Frozen items pass
    // too, because their attributes must stay reachable while they can still be brought back.
    if (!item || (item->container != &live && item->container != &frozen)) return nullptr;
    return &item->payload;
}

}  // namespace

// Built on first use, which is when the first shell sets up its list members. The pool is
// therefore complete before that shell is, and even a shell with static storage is destroyed
// before it. The other five pools work the same way.
KvListAllocator<JdShellFaceGroup>& JdShellFaceGroupPool() {
    static KvListAllocator<JdShellFaceGroup> pool(128);
    return pool;
}
KvListAllocator<JdShellFaceGroupPair>& JdShellFaceGroupPairPool() {
    static KvListAllocator<JdShellFaceGroupPair> pool(128);
    return pool;
}
KvListAllocator<JdShellFrontBackInfo>& JdShellFrontBackPool() {
    static KvListAllocator<JdShellFrontBackInfo> pool(128);
    return pool;
}
KvListAllocator<JdShellVertexGroup>& JdShellVertexGroupPool() {
    static KvListAllocator<JdShellVertexGroup> pool(128);
    return pool;
}
KvListAllocator<JdShellVertexAttrib>& JdShellVertexAttribPool() {
    static KvListAllocator<JdShellVertexAttrib> pool(128);
    return pool;
}
KvListAllocator<JdShellPolygonAttrib>& JdShellPolygonAttribPool() {
    static KvListAllocator<JdShellPolygonAttrib> pool(128);
    return pool;
}

// Volumes and polygon extensions are missing here because each shell has pools of its own for
// them.
void JdShellResetItemPools() {
    JdShellFaceGroupPool().ReleaseUnusedBlocks();
    JdShellFaceGroupPairPool().ReleaseUnusedBlocks();
    JdShellFrontBackPool().ReleaseUnusedBlocks();
    JdShellVertexGroupPool().ReleaseUnusedBlocks();
    JdShellVertexAttribPool().ReleaseUnusedBlocks();
    JdShellPolygonAttribPool().ReleaseUnusedBlocks();
}

void JdPrintForeignShellMessage() {
    KvPrintf("JdShellGroup::GetShell()\n");
    KvPrintf("  Tried to access by different shell group's handle.\n");
}

// ---------------------------------------------------------------------------
// JdShell

JdShell::JdShell() : self(this), uniqueId(nextShellId.fetch_add(1, std::memory_order_relaxed)) {
    // Table and plain shell are joined while both are empty, so no item exists that the table has
    // not been told of.
    searchTable.EnableAutoResizing();
    shl.AttachSearchTable(&searchTable);
    faceGroupTable.name = "Face Group Table";
    plKeyToFaceGroup.name = "PlKey to FgHd";
    vertexGroupTable.name = "Vtx Group Table";
}

namespace {

// The shell's own records, before and after the attributes of its frozen
// items are cleared; the items and the search table are the caller's.
void ReleaseGroupRecords(JdShell& s) {
    // Records of this shell would name items that are about to go.
    if (s.owner) s.owner->PruneUndoRecordsOfShell(&s);
    s.constEdge.CleanUp();
    JdEmptyList(s.faceGroupList);
    JdEmptyList(s.frozenFaceGroupList);
    // The tables hold bare handles to the items just deleted, so they are emptied along with the
    // lists and nothing may look a face group up in between.
    s.faceGroupTable.CleanUp();
    s.plKeyToFaceGroup.CleanUp();
    JdEmptyList(s.fgPairList);
    JdEmptyList(s.frozenFgPairList);
    s.fgPairTable.CleanUp();
    s.fgPairTable2.CleanUp();
    JdEmptyList(s.frontBackList);
    JdEmptyList(s.frozenFrontBackList);
    s.frontBackTable.CleanUp();
    s.fgToFrontBackTable.CleanUp();
    JdEmptyList(s.vertexGroupList);
    JdEmptyList(s.frozenVertexGroupList);
    s.vertexGroupTable.CleanUp();
}

// Must run after ClearFrozenSpecialAttributes, or frozen vertices and polygons would keep pointers
// to records that are gone. Whole lists are emptied, so no polygon has to be visited to find its
// extension.
void ReleaseAttributeRecords(JdShell& s) {
    JdEmptyList(s.vertexAttribList);
    JdEmptyList(s.polygonAttribList);
    JdEmptyList(s.polygonExtraList);
    JdEmptyList(s.volumeList);
    JdEmptyList(s.frozenVolumeList);
    s.volumeTable.CleanUp();
    s.volumeTable.Resize(1);
    s.fgToVolumeTable.PrepareTable();
}

}  // namespace

// The items go with the plain shell, whose pools are let go whole when
// they hold nothing else; an emptying here would walk them one by one.
JdShell::~JdShell() {
    ReleaseGroupRecords(*this);
    ClearFrozenSpecialAttributes();
    ReleaseAttributeRecords(*this);
    // Members die in reverse order of declaration, so searchTable goes before shl. Without the
    // detachment the plain shell would still be tied to a dead table while it is destroyed.
    shl.DetachSearchTable();
}

// Blanking the record gives back its label and key storage before the item returns to the pool.
// The caller passes the list the item stands in and takes care of the lookup tables, which are not
// touched here.
void JdShell::ReleaseFaceGroup(JdShellFaceGroupHandle fg, KvListContainer<JdShellFaceGroup>& list) {
    fg->payload = JdShellFaceGroup{};
    list.Delete(fg);
}

// Frozen items outlive the attributes they name until the shell goes. Live
// ones are given back by the shell's clean-up right after, and an item taken
// again has its attribute reset, so they are not walked for it.
void JdShell::ClearFrozenSpecialAttributes() {
    // Only the pointers are cleared; the records behind them stay in the attribute lists until
    // ReleaseAttributeRecords empties those.
    for (KvShellVertexHandle v = shl.frozenVertexList.first; v; v = v->next) v->payload.ClearSpecialAttribute();
    for (KvShellPolygonHandle p = shl.frozenPolygonList.first; p; p = p->next) p->payload.ClearSpecialAttribute();
}

// Goes through the destructor's steps but empties the plain shell and leaves the search table
// attached, so the shell can be filled again. Its owner, place in the tree, id and file name stay.
KVRESULT JdShell::CleanUp() {
    ReleaseGroupRecords(*this);
    ClearFrozenSpecialAttributes();
    ReleaseAttributeRecords(*this);
    shl.CleanUp();
    return KVOK;
}

// Serves live and frozen vertices and gives null for foreign ones. The cast relies on vertices of
// a JdShell carrying no other kind of special attribute.
JdShellVertexAttrib* JdShell::FindVertexAttrib(KvShellVertexHandle vertex) const {
    const KvShellVertex* v = OwnRecord(vertex, shl.vertexList, shl.frozenVertexList);
    return v ? static_cast<JdShellVertexAttrib*>(v->GetSpecialAttribute()) : nullptr;
}

JdShellVertexAttrib* JdShell::GetVertexAttrib(KvShellVertexHandle vertex, int create) {
    JdShellVertexAttrib* a = FindVertexAttrib(vertex);
    // An existing record is returned whatever `create` says. A new one is made only for exactly 1
    // and a vertex that the plain shell accepts.
    if (a || create != 1 || !shl.GetVertex(vertex)) return a;
    KvListItem<JdShellVertexAttrib>* item = vertexAttribList.Create();
    if (!item) return nullptr;
    // Pool items are used again, so the record is set to its defaults, such as thickness -1,
    // before anyone sees it.
    item->payload = JdShellVertexAttrib{};
    // The vertex points at the payload, not at the list item; self is the way back that
    // DeleteVertexAttrib needs.
    item->payload.self = item;
    vertex->payload.SetSpecialAttribute(&item->payload);
    return &item->payload;
}

// Follows GetVertexAttrib step by step. A new record starts without an extension, so
// GetPolygonExtra still gives null after this call.
JdShellPolygonAttrib* JdShell::GetPolygonAttrib(KvShellPolygonHandle polygon, int create) {
    KvShellPolygon* p = OwnRecord(polygon, shl.polygonList, shl.frozenPolygonList);
    JdShellPolygonAttrib* a = p ? static_cast<JdShellPolygonAttrib*>(p->GetSpecialAttribute()) : nullptr;
    if (a || create != 1 || !shl.GetPolygon(polygon)) return a;
    KvListItem<JdShellPolygonAttrib>* item = polygonAttribList.Create();
    if (!item) return nullptr;
    item->payload = JdShellPolygonAttrib{};
    item->payload.self = item;
    polygon->payload.SetSpecialAttribute(&item->payload);
    return &item->payload;
}

// Never creates anything. The pointer leads to the eleven values inside the extension record and
// is good only until the polygon's attribute is deleted or the shell is emptied.
double* JdShell::GetPolygonExtra(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = OwnRecord(polygon, shl.polygonList, shl.frozenPolygonList);
    const auto* a = p ? static_cast<const JdShellPolygonAttrib*>(p->GetSpecialAttribute()) : nullptr;
    return a && a->extra ? a->extra->payload.value : nullptr;
}

void JdShell::DeleteVertexAttrib(KvShellVertexHandle vertex) {
    JdShellVertexAttrib* a = FindVertexAttrib(vertex);
    if (!a) return;
    vertex->payload.ClearSpecialAttribute();
    // The record `a` lies inside the item, so resetting the payload also wipes a->self; the item
    // has to be fetched first.
    KvListItem<JdShellVertexAttrib>* item = a->self;
    item->payload = JdShellVertexAttrib{};
    vertexAttribList.Delete(item);
}

void JdShell::DeletePolygonAttrib(KvShellPolygonHandle polygon) {
    KvShellPolygon* p = OwnRecord(polygon, shl.polygonList, shl.frozenPolygonList);
    auto* a = p ? static_cast<JdShellPolygonAttrib*>(p->GetSpecialAttribute()) : nullptr;
    if (!a) return;
    p->ClearSpecialAttribute();
    // The extension goes back before the reset below, which would wipe the only pointer to it held
    // in the record.
    if (a->extra) polygonExtraList.Delete(a->extra);
    KvListItem<JdShellPolygonAttrib>* item = a->self;
    item->payload = JdShellPolygonAttrib{};
    polygonAttribList.Delete(item);
}

// Makes this shell a copy built from the source's plain shell, const edges, face groups, vertex
// groups and dynamic model. Labels, face-group pairs, front/back records and volumes are not
// carried over. Copying a shell onto itself must stop at once, since the clean-up would empty the
// source.
KVRESULT JdShell::CopyFrom(const JdShell& source) {
    if (&source == this) return KVOK;
    CleanUp();
    // The table is off while the plain shell is replaced as a whole, and this shell's own table is
    // attached again to the finished copy.
    shl.DetachSearchTable();
    shl = source.shl;
    shl.AttachSearchTable(&searchTable);

    // Items of the copy stand at the same list positions as their sources.
    std::unordered_map<KvShellVertexHandle, KvShellVertexHandle> vertexOf;
    for (KvShellVertexHandle s = source.shl.vertexList.first, t = shl.vertexList.first; s && t;
         s = s->next, t = t->next)
        vertexOf[s] = t;
    std::unordered_map<KvShellPolygonHandle, KvShellPolygonHandle> polygonOf;
    for (KvShellPolygonHandle s = source.shl.polygonList.first, t = shl.polygonList.first; s && t;
         s = s->next, t = t->next)
        polygonOf[s] = t;
    auto mapVertices = [&](int64_t n, const KvShellVertexHandle* list) {
        std::vector<KvShellVertexHandle> out;
        // Vertices without a counterpart are dropped, so the result can be shorter than the input:
        // three handles of which one is unknown give two.
        for (int64_t i = 0; i < n; ++i)
            if (auto it = vertexOf.find(list[i]); it != vertexOf.end()) out.push_back(it->second);
        return out;
    };

    for (KvShellConstEdgeHandle s = source.FindNextConstEdge(nullptr); s; s = source.FindNextConstEdge(s)) {
        const std::vector<KvShellVertexHandle> list =
            mapVertices(s->payload.vertexList.GetN(), s->payload.vertexList.GetArray());
        KvShellConstEdgeHandle ce = AddConstEdge(static_cast<int64_t>(list.size()), list.data(), s->payload.loop);
        constEdge.SetConstEdgeElemSize(ce, s->payload.elemSize);
        constEdge.SetNoBubbleFlag(ce, s->payload.noBubble);
    }
    for (JdShellFaceGroupHandle s = source.FindNextFaceGroup(nullptr); s; s = source.FindNextFaceGroup(s)) {
        std::vector<KvShellPolygonHandle> list;
        for (uint32_t key : s->payload.polygonKeys) {
            // The stored keys are resolved in the source's own table and the handle is then mapped
            // to the copy. A key that names no polygon finds no entry in the map and is skipped.
            auto it = polygonOf.find(source.searchTable.FindPolygon(&source.shl, key));
            if (it != polygonOf.end()) list.push_back(it->second);
        }
        // The id passed is -1, so the source's id is not handed on.
        JdShellFaceGroupHandle fg = AddFaceGroup(static_cast<int64_t>(list.size()), list.data(), -1);
        if (!fg) continue;
        fg->payload.elemSize = s->payload.elemSize;
        fg->payload.noBubbleFlag = s->payload.noBubbleFlag;
    }
    for (JdShellVertexGroupHandle s = source.FindNextVertexGroup(nullptr); s; s = source.FindNextVertexGroup(s)) {
        std::vector<KvShellVertexHandle> list;
        for (uint32_t key : s->payload.vertexKeys) {
            auto it = vertexOf.find(source.searchTable.FindVertex(&source.shl, key));
            if (it != vertexOf.end()) list.push_back(it->second);
        }
        // Only the membership is rebuilt; the new group's key comes from AddVertexGroup, not from
        // the source.
        AddVertexGroup(static_cast<int64_t>(list.size()), list.data());
    }
    dynamicModel = source.dynamicModel;
    return KVOK;
}

// ---------------------------------------------------------------------------
// JdShellGroup: shells

JdShellGroup::JdShellGroup() {
    shellTable.name = "Shell Table";
    shellTable.EnableAutoResizing();
}

JdShellGroup::~JdShellGroup() {
    // The history goes before the shells, because its records name items that live in them.
    ClearUndoList();
    ClearRedoList();
    // Each shell's destructor calls back into this group to prune its records, so the list ends
    // must already be null when the tree is destroyed.
    undoTail = redoHead = undoListHead = nullptr;
    DestroyShellTree(shellTree);
    shellTree = nullptr;
    // Comes after the tree, when this group's items are back in the pools and their blocks can be
    // let go.
    JdShellResetItemPools();
    KvShellConstEdgeContainer::ReleaseUnusedItemBlocks();
    shellTable.CleanUp();
}

// Recursion goes down through the children while the loop runs along the siblings, so the depth of
// calls follows the tree's depth and not its width. Shells stay in shellTable meanwhile; the
// destructor empties it afterwards.
void JdShellGroup::DestroyShellTree(JdShellHandle shell) {
    while (shell) {
        DestroyShellTree(shell->children);
        shell->children = nullptr;
        // Read before the deletion, since the link lies inside the shell.
        JdShellHandle next = shell->nextSibling;
        delete shell;
        shell = next;
    }
}

// The handle is the shell's own address and its owner is read to check it, so it must not be that
// of a deleted shell. Null is refused silently, a foreign shell with a message.
JdShell* JdShellGroup::GetShell(JdShellHandle shell) const {
    if (!shell) return nullptr;
    if (shell->owner == this) return shell;
    JdPrintForeignShellMessage();
    return nullptr;
}

JdShellHandle JdShellGroup::CreateShell(JdShellHandle parent) {
    // A parent from another group is reported by GetShell, and the new shell then becomes a
    // top-level one instead of failing.
    if (parent && !GetShell(parent)) parent = nullptr;
    JdShell* shell = new JdShell();
    if (!joinedVertexTables) shell->searchTable.DropJoinedVertexTable();
    shell->owner = this;
    shell->parent = parent;
    // Walking the links themselves lets one loop serve an empty list and a filled one. With
    // siblings A and B it stops at B's nextSibling, so shells keep the order in which they were
    // made.
    JdShellHandle* link = parent ? &parent->children : &shellTree;
    while (*link) link = &(*link)->nextSibling;
    *link = shell;
    shellTable.AddElement(static_cast<uint32_t>(shell->uniqueId), shell);
    return shell;
}

// Moves along one level only, so children are not visited; null after the last sibling.
JdShellHandle JdShellGroup::FindNextShell(JdShellHandle shell) const {
    JdShell* s = GetShell(shell);
    return s ? s->nextSibling : nullptr;
}

int JdShellGroup::UnlinkShell(JdShellHandle shell) {
    // The link may be the head pointer or a sibling's, so taking out the first shell needs no
    // special case.
    JdShellHandle* link = shell->parent ? &shell->parent->children : &shellTree;
    while (*link && *link != shell) link = &(*link)->nextSibling;
    if (!*link) {
        KvPrintf("JdShellGroup::DeleteShell()\n");
        KvPrintf(shell->parent ? "  Shell tree structure may be broken.\n"
                               : "  Top level shell's head does not match the top of shellTree.\n");
        return 0;
    }
    *link = shell->nextSibling;
    shell->nextSibling = nullptr;
    return 1;
}

// Flag 1 deletes the shell and its subtree; any other value also deletes the siblings after it,
// never those before it.
int JdShellGroup::DeleteShell(JdShellHandle shell, int flag) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    // Later siblings go first. For A, B, C and a call on A with 0, the order is C, B, A, each
    // preceded by its own children. Passing 0 for the first child therefore clears the whole level
    // below.
    if (flag != 1 && s->nextSibling) DeleteShell(s->nextSibling, 0);
    if (s->children) DeleteShell(s->children, 0);
    // When the shell is not found in the tree the call gives 0 and keeps it, though its children
    // are gone by then.
    if (!UnlinkShell(s)) return 0;
    PruneUndoRecordsOfShell(s);
    // The id is read from the shell, so the table entry has to go before the shell does.
    shellTable.DeleteElement(static_cast<uint32_t>(s->uniqueId));
    delete s;
    return 1;
}
