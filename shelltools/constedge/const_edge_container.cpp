/*
 * Keeps chains of shell vertices, here called const edges, and answers which of them run through a
 * given vertex or edge piece. Items sit in a live or a frozen list, and tables find the live ones
 * by key, by vertex and by edge piece, with a further table of the neighbours each vertex has
 * along them. A change to the vertices of a live item takes its old entries out, changes the chain
 * and enters it again, because removal recomputes the entries from the chain as it stands.
 * Freezing takes an item out of the tables but keeps its data and handle, and melting enters it
 * again. The neighbour, valence and crawl queries read these tables, so they see live items and
 * not frozen ones.
 */
#include "shelltools/constedge/const_edge_container.h"

#include <algorithm>
#include <atomic>

namespace {

// Keys are unique across every container of the program. Atomic only so that
// a stray second thread cannot hand out one key twice; the containers
// themselves are single-threaded.
std::atomic<uint32_t> nextConstEdgeKey{0};

// One pool serves the lists of all containers, which lets a node move between the live and frozen
// list. It is built on the first call, made inside a container's constructor, so it also outlives
// containers of static storage.
KvListAllocator<KvShellConstEdge>& ConstEdgePool() {
    static KvListAllocator<KvShellConstEdge> pool(255);
    return pool;
}

// What the reference getters hand out for a null handle; nothing writes it.
const double zeroValue = 0.0;

// The closing piece counts only when the chain has two distinct ends, so
// that registering, unregistering and switching the loop flag always enter
// and remove the same pieces.
bool HasClosingPiece(const KvShellConstEdge& e) {
    // With the loop flag at 1, the chain A B C has the closing piece C-A, while A B A has none
    // because its ends already coincide.
    const int64_t n = e.vertexList.GetN();
    return e.loop == 1 && n >= 2 && e.vertexList[0] != e.vertexList[n - 1];
}

KvVec3 Position(const KvShell& shell, KvShellVertexHandle v) {
    KvVec3 p;
    shell.GetVertexPosition(p, v);
    return p;
}

}  // namespace

// 16 is a starting bucket count, since the main constructor turns on automatic resizing for all
// four tables.
KvShellConstEdgeContainer::KvShellConstEdgeContainer() : KvShellConstEdgeContainer(16) {}

KvShellConstEdgeContainer::KvShellConstEdgeContainer(int nBucket)
    : keyTable(nBucket),
      vertexTable(nBucket),
      edgePieceTable(nBucket),
      neighbourTable(nBucket),
      liveList(&ConstEdgePool()),
      frozenList(&ConstEdgePool()) {
    keyTable.EnableAutoResizing();
    vertexTable.EnableAutoResizing();
    edgePieceTable.EnableAutoResizing();
    neighbourTable.EnableAutoResizing();
}

// Hands the nodes back to the shared pool. No shell is needed, because the tables are emptied as a
// whole rather than entry by entry.
KvShellConstEdgeContainer::~KvShellConstEdgeContainer() { CleanUp(); }

// ---- housekeeping ----

void KvShellConstEdgeContainer::ReleaseItem(KvShellConstEdgeHandle ce, KvListContainer<KvShellConstEdge>& list) {
    ce->payload = KvShellConstEdge{};  // gives the list and label storage back now
    list.Delete(ce);
}

// Empties both lists and all tables, and makes every handle from this container stale. The
// program-wide key counter is not reset, so const edges created afterwards do not take up the old
// keys again.
KVRESULT KvShellConstEdgeContainer::CleanUp() {
    while (liveList.first) ReleaseItem(liveList.first, liveList);
    while (frozenList.first) ReleaseItem(frozenList.first, frozenList);
    // The tables still hold handles of the nodes just released, so they have to be emptied before
    // the next lookup.
    keyTable.CleanUp();
    vertexTable.PrepareTable();
    edgePieceTable.PrepareTable();
    neighbourTable.PrepareTable();
    return KVOK;
}

// Works on the pool shared by all containers, not just on the blocks this container has used.
void KvShellConstEdgeContainer::ReleaseUnusedItemBlocks() { ConstEdgePool().ReleaseUnusedBlocks(); }

// Replaces the content with copies of the live const edges of the source; frozen ones are left
// out. The vertex handles are taken over unchanged, so shell must be the one they belong to. When
// a node cannot be had, the copies made so far stay in place and KVERR is returned.
KVRESULT KvShellConstEdgeContainer::CopyFrom(const KvShellConstEdgeContainer& source, const KvShell& shell) {
    if (&source == this) return KVOK;  // emptying first would lose the source
    CleanUp();
    for (KvShellConstEdgeHandle s = source.liveList.first; s; s = s->next) {
        KvShellConstEdgeHandle ce = CreateConstEdge();
        if (!ce) return KVERR;
        // The vertices go in before the loop flag, because SetLoopFlag leaves the flag alone on a
        // chain of fewer than two vertices.
        ModifyConstEdgeVtList(ce, shell, s->payload.vertexList.GetN(), s->payload.vertexList.GetArray());
        SetLoopFlag(ce, shell, s->payload.loop);
        CopyConstEdgeAttribute(ce, s);
        // Has to follow the attribute copy, which writes the source's own link here. Each copy
        // then points at the item it was made from, a node of the other container.
        ce->payload.link = s;
    }
    return KVOK;
}

// ---- creation, deletion, freezing ----

KvShellConstEdgeHandle KvShellConstEdgeContainer::CreateConstEdge() {
    // The new const edge has no vertices yet, so it enters the key table alone. The vertex, piece
    // and neighbour tables learn of it once ModifyConstEdgeVtList gives it a chain.
    KvShellConstEdgeHandle ce = liveList.Create();
    if (!ce) return nullptr;
    ce->payload = KvShellConstEdge{};
    // Relaxed order is enough because just the uniqueness of the number matters. Counting starts
    // at 0, so 0 is a real const edge key, unlike a shell search key of 0, which the lookups below
    // treat as no vertex.
    ce->payload.key = nextConstEdgeKey.fetch_add(1, std::memory_order_relaxed);
    keyTable.AddElement(ce->payload.key, ce);
    return ce;
}

// Accepts live and frozen handles of this container; null or a handle of another container gives
// KVERR and changes nothing.
KVRESULT KvShellConstEdgeContainer::DeleteConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce) {
    if (IsValidConstEdgeHandle(ce)) {
        // Must come before the release, since the entries to remove are worked out from the vertex
        // list that ReleaseItem wipes.
        UnregisterConstEdge(shell, ce);
        keyTable.DeleteElement(ce->payload.key);
        ReleaseItem(ce, liveList);
        return KVOK;
    }
    if (IsFrozenConstEdgeHandle(ce)) {
        // A frozen item left the tables when it was frozen, so releasing the node is enough.
        ReleaseItem(ce, frozenList);
        return KVOK;
    }
    return KVERR;
}

// Takes a live const edge out of every table while keeping its vertices, attributes and key. The
// handle stays good for MeltConstEdge.
KVRESULT KvShellConstEdgeContainer::FreezeConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce) {
    if (!IsValidConstEdgeHandle(ce)) return KVERR;
    UnregisterConstEdge(shell, ce);
    keyTable.DeleteElement(ce->payload.key);
    liveList.Transfer(ce, &frozenList);
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::MeltConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce) {
    if (!IsFrozenConstEdgeHandle(ce)) return KVERR;
    frozenList.Transfer(ce, &liveList);
    // Enters the chain as it is now, which may differ from the one that was frozen, because
    // ModifyConstEdgeVtList and SetLoopFlag also work on frozen items. The key is the same as
    // before.
    RegisterConstEdge(shell, ce);
    keyTable.AddElement(ce->payload.key, ce);
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::DeleteAllFrozenConstEdge() {
    while (frozenList.first) ReleaseItem(frozenList.first, frozenList);
    return KVOK;
}

KVBOOL KvShellConstEdgeContainer::IsValidConstEdgeHandle(KvShellConstEdgeHandle ce) const {
    // Compares the list recorded in the node with this container's own list, so no search is
    // needed and live items of other containers give 0.
    return ce && ce->container == &liveList ? 1 : 0;
}

KVBOOL KvShellConstEdgeContainer::IsFrozenConstEdgeHandle(KvShellConstEdgeHandle ce) const {
    return ce && ce->container == &frozenList ? 1 : 0;
}

// ---- vertex list and loop flag ----

KVRESULT KvShellConstEdgeContainer::ModifyConstEdgeVtList(KvShellConstEdgeHandle ce, const KvShell& shell,
                                                          int64_t n, const KvShellVertexHandle* vertices) {
    if (!ce) return KVERR;
    // Only live const edges are in the tables; a handle of another container
    // would leave entries here that nothing removes.
    const bool live = IsValidConstEdgeHandle(ce);
    if (!live && !IsFrozenConstEdgeHandle(ce)) return KVERR;
    // Runs while the old vertices are still in place; after the change their entries could no
    // longer be worked out and would stay in the tables.
    if (live) UnregisterConstEdge(shell, ce);
    // A negative count is taken as zero and empties the chain. The loop flag is kept, so
    // registering decides afresh whether the new chain has a closing piece.
    ce->payload.vertexList.Set(n > 0 ? n : 0, vertices);
    if (live) RegisterConstEdge(shell, ce);
    return KVOK;
}

// Switches the loop flag and adds or removes just the closing piece, without registering the whole
// chain again. On a chain of fewer than two vertices it returns KVOK and leaves the flag as it
// was.
KVRESULT KvShellConstEdgeContainer::SetLoopFlag(KvShellConstEdgeHandle ce, const KvShell& shell, int flag) {
    if (!ce) return KVERR;
    KvShellConstEdge& e = ce->payload;
    const int64_t n = e.vertexList.GetN();
    if (n < 2 || flag == e.loop) return KVOK;
    const bool before = HasClosingPiece(e);
    e.loop = flag;
    const bool after = HasClosingPiece(e);
    // Going from 0 to 1 on A B C adds the piece C-A; on A B A the flag changes but the tables do
    // not. For a frozen item just the flag is set, and melting enters the matching pieces.
    if (before != after && IsValidConstEdgeHandle(ce)) {
        if (after)
            AddEdgePiece(shell, ce, e.vertexList[n - 1], e.vertexList[0]);
        else
            DeleteEdgePiece(shell, ce, e.vertexList[n - 1], e.vertexList[0]);
    }
    return KVOK;
}

// Hands out the const edge's own array, not a copy, so the pointer should not be kept across a
// change of the vertex list or a deletion.
KVRESULT KvShellConstEdgeContainer::GetConstEdge(KvShellConstEdgeHandle ce, int64_t& count,
                                                 const KvShellVertexHandle*& list) const {
    if (!ce) {
        count = 0;
        list = nullptr;
        return KVERR;
    }
    count = ce->payload.vertexList.GetN();
    list = ce->payload.vertexList.GetArray();
    return KVOK;
}

int KvShellConstEdgeContainer::IsLoop(KvShellConstEdgeHandle ce) const { return ce ? ce->payload.loop : 0; }

// ---- attributes ----

int32_t KvShellConstEdgeContainer::GetConstEdgeId(KvShellConstEdgeHandle ce) const {
    return ce ? ce->payload.id : -1;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeId(KvShellConstEdgeHandle ce, int32_t id) {
    if (!ce) return KVERR;
    ce->payload.id = id;
    return KVOK;
}

uint32_t KvShellConstEdgeContainer::GetConstEdgeKey(KvShellConstEdgeHandle ce) const {
    // The null answer is the largest value rather than 0, because 0 is the first key handed out.
    return ce ? ce->payload.key : 0xFFFFFFFFu;
}

const char* KvShellConstEdgeContainer::GetConstEdgeLabel(KvShellConstEdgeHandle ce) const {
    return ce ? ce->payload.label.GetText() : nullptr;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeLabel(KvShellConstEdgeHandle ce, const char* label) {
    if (!ce) return KVERR;
    return ce->payload.label.Set(label);
}

uint32_t KvShellConstEdgeContainer::GetConstEdgeFlag(KvShellConstEdgeHandle ce) const {
    return ce ? ce->payload.flag : 0;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeCrawlThroughFlag(KvShellConstEdgeHandle ce, int flag) {
    if (!ce) return KVERR;
    // Any value other than 1 clears the bit; the other flag bits stay as they are.
    if (flag == 1)
        ce->payload.flag |= KV_CONSTEDGE_CRAWL_THROUGH;
    else
        ce->payload.flag &= ~KV_CONSTEDGE_CRAWL_THROUGH;
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeFlag(KvShellConstEdgeHandle ce, uint32_t flag) {
    if (!ce) return KVERR;
    // Replaces the whole word, including the crawl-through and not-constraint bits. The tables do
    // not store flags and the queries read them from the item each time, so nothing has to be
    // registered again.
    ce->payload.flag = flag;
    return KVOK;
}

int32_t KvShellConstEdgeContainer::GetNoBubbleFlag(KvShellConstEdgeHandle ce) const {
    return ce ? ce->payload.noBubble : 0;
}

KVRESULT KvShellConstEdgeContainer::SetNoBubbleFlag(KvShellConstEdgeHandle ce, int32_t flag) {
    if (!ce) return KVERR;
    ce->payload.noBubble = flag;
    return KVOK;
}

const double& KvShellConstEdgeContainer::GetConstEdgeElemSize(KvShellConstEdgeHandle ce) const {
    // The reference leads into the item itself and follows later changes of the size, but must not
    // be used once the item is deleted. A null handle gets the shared constant zero.
    return ce ? ce->payload.elemSize : zeroValue;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeElemSize(KvShellConstEdgeHandle ce, double size) {
    if (!ce) return KVERR;
    ce->payload.elemSize = size;
    return KVOK;
}

KvShellConstEdgeHandle KvShellConstEdgeContainer::GetConstEdgeLink(KvShellConstEdgeHandle ce) const {
    return ce ? ce->payload.link : nullptr;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeLink(KvShellConstEdgeHandle ce, KvShellConstEdgeHandle link) {
    if (!ce) return KVERR;
    // The link is a plain handle that this container does not own or follow; deleting the linked
    // item does not reset it.
    ce->payload.link = link;
    return KVOK;
}

int32_t KvShellConstEdgeContainer::GetConstEdgeNumFluidLayer(KvShellConstEdgeHandle ce) const {
    return ce ? ce->payload.numFluidLayer : 0;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeNumFluidLayer(KvShellConstEdgeHandle ce, int32_t n) {
    if (!ce) return KVERR;
    ce->payload.numFluidLayer = n;
    return KVOK;
}

const double& KvShellConstEdgeContainer::GetConstEdgeFluidFirstLayerThick(KvShellConstEdgeHandle ce) const {
    return ce ? ce->payload.fluidFirstLayerThick : zeroValue;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeFluidFirstLayerThick(KvShellConstEdgeHandle ce, double thickness) {
    if (!ce) return KVERR;
    ce->payload.fluidFirstLayerThick = thickness;
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::GetConstEdgeFluidThicknessFuncType(KvShellConstEdgeHandle ce, int32_t& type,
                                                                       double& parameter) const {
    if (!ce) {
        type = 0;
        parameter = 0.0;
        return KVERR;
    }
    type = ce->payload.fluidThicknessFuncType;
    parameter = ce->payload.fluidThicknessFuncParam;
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeFluidThicknessFuncType(KvShellConstEdgeHandle ce, int32_t type,
                                                                       double parameter) {
    if (!ce) return KVERR;
    ce->payload.fluidThicknessFuncType = type;
    ce->payload.fluidThicknessFuncParam = parameter;
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::SetConstEdgeCurvatureRatio(KvShellConstEdgeHandle ce, double ratio) {
    if (!ce) return KVERR;
    ce->payload.curvatureRatio = ratio;
    return KVOK;
}

// Copies the descriptive data but not the key, vertices or loop flag, so the tables need no update
// and the two items may belong to different containers. The id is copied too, so a copy within one
// container shares it until MakeUniqueConstEdgeId is run.
KVRESULT KvShellConstEdgeContainer::CopyConstEdgeAttribute(KvShellConstEdgeHandle destination,
                                                           KvShellConstEdgeHandle source) {
    if (!destination || !source) return KVERR;
    KvShellConstEdge& d = destination->payload;
    const KvShellConstEdge& s = source->payload;
    d.id = s.id;
    d.flag = s.flag;
    d.noBubble = s.noBubble;
    d.elemSize = s.elemSize;
    d.link = s.link;
    d.curvatureRatio = s.curvatureRatio;
    d.label = s.label;
    d.numFluidLayer = s.numFluidLayer;
    d.fluidFirstLayerThick = s.fluidFirstLayerThick;
    d.fluidThicknessFuncType = s.fluidThicknessFuncType;
    d.fluidThicknessFuncParam = s.fluidThicknessFuncParam;
    return KVOK;
}

// Tells whether a chain matches the given vertices irrespective of where a loop starts and which
// way it runs. The loop flags must be equal, and an empty list matches nothing.
KVBOOL KvShellConstEdgeContainer::IsSameVertexList(KvShellConstEdgeHandle ce, int64_t n,
                                                   const KvShellVertexHandle* vertices, int loop) const {
    if (!ce || !vertices) return 0;
    const KvShellConstEdge& e = ce->payload;
    const KvShellVertexHandle* c = e.vertexList.GetArray();
    if (n < 1 || e.vertexList.GetN() != n || e.loop != loop) return 0;
    if (loop == 0) {
        // The first vertex picks the direction. For A B C against C B A, A differs from C, so
        // entry i is compared with vertices[2 - i].
        const bool forward = c[0] == vertices[0];
        for (int64_t i = 0; i < n; ++i)
            if (c[i] != vertices[forward ? i : n - 1 - i]) return 0;
        return 1;
    }
    const KvShellVertexHandle* at = std::find(vertices, vertices + n, c[0]);
    if (at == vertices + n) return 0;
    const int64_t pos = at - vertices;
    // Needed before the next line, which reads c[1].
    if (n == 1) return 1;
    // A step of n - 1 modulo n walks backwards by one. For the loop A B C D against C B A D, pos
    // is 2 and the vertex after it is D, not B, so step is 3 and the indices run 2, 1, 0, 3, which
    // reads A B C D.
    const int64_t step = vertices[(pos + 1) % n] == c[1] ? 1 : n - 1;
    for (int64_t i = 0; i < n; ++i)
        if (c[i] != vertices[(pos + i * step) % n]) return 0;
    return 1;
}

void KvShellConstEdgeContainer::MakeUniqueConstEdgeId() {
    // The callback receives a visitor and shows it the id of each live const edge by reference, so
    // that ids can be changed in place. It rewinds first, so every pass covers the full list.
    // Frozen ids take no part.
    KvMakeIdsUnique([this](auto&& visit) {
        liveList.RewindCursor();
        while (KvShellConstEdgeHandle ce = liveList.StepCursor()) visit(ce->payload.id);
    });
    // The walk used the container's single cursor, so a caller's own StepConstEdgePointer loop
    // starts over after this call.
    liveList.RewindCursor();
}

// ---- iteration ----

KvShellConstEdgeHandle KvShellConstEdgeContainer::FindNextConstEdge(KvShellConstEdgeHandle ce) const {
    return liveList.FindNext(ce);
}

// There is one cursor per container, so two nested walks would disturb each other;
// FindNextConstEdge goes from a handle instead.
void KvShellConstEdgeContainer::RewindConstEdgePointer() { liveList.RewindCursor(); }

KvShellConstEdgeHandle KvShellConstEdgeContainer::StepConstEdgePointer() { return liveList.StepCursor(); }

// ---- table lookups ----

const KvArray<KvShellConstEdgeHandle, 2>* KvShellConstEdgeContainer::VertexEntry(const KvShell& shell,
                                                                                 KvShellVertexHandle v) const {
    const uint32_t key = shell.GetSearchKey(v);
    // A search key of 0 stands for no vertex, so it is answered with null and not looked up.
    if (key == 0) return nullptr;
    return const_cast<VertexTable&>(vertexTable).FindElement(1, &key);
}

const KvArray<KvShellConstEdgeHandle, 2>* KvShellConstEdgeContainer::PieceEntry(const KvShell& shell,
                                                                                KvShellVertexHandle a,
                                                                                KvShellVertexHandle b) const {
    const uint32_t keys[2] = {shell.GetSearchKey(a), shell.GetSearchKey(b)};
    // Both ends need a nonzero key; one missing vertex is enough to make the piece unknown.
    if (keys[0] == 0 || keys[1] == 0) return nullptr;
    return const_cast<PieceTable&>(edgePieceTable).FindElement(2, keys);
}

const KvArray<KvShellVertexHandle, 2>* KvShellConstEdgeContainer::NeighbourEntry(const KvShell& shell,
                                                                                 KvShellVertexHandle v) const {
    const uint32_t key = shell.GetSearchKey(v);
    if (key == 0) return nullptr;
    return const_cast<NeighbourTable&>(neighbourTable).FindElement(1, &key);
}

namespace {

// Turns a table entry into the count and pointer the public finders return. An entry that exists
// but holds nothing is reported like a missing one, with KVERR.
template <typename Entry>
KVRESULT PointEntry(const Entry* entry, int64_t& count, const KvShellConstEdgeHandle*& list) {
    if (!entry || entry->GetN() == 0) {
        count = 0;
        list = nullptr;
        return KVERR;
    }
    count = entry->GetN();
    list = entry->GetArray();
    return KVOK;
}

}  // namespace

// The list returned lies inside the table, so creating, changing, freezing or deleting const edges
// while looping over it can invalidate it. Copy the handles first if the loop does any of these.
KVRESULT KvShellConstEdgeContainer::FindConstEdgeFromVertex(const KvShell& shell, KvShellVertexHandle v,
                                                            int64_t& count,
                                                            const KvShellConstEdgeHandle*& list) const {
    return PointEntry(VertexEntry(shell, v), count, list);
}

KVRESULT KvShellConstEdgeContainer::FindConstEdgeFromEdgePiece(const KvShell& shell, KvShellVertexHandle a,
                                                               KvShellVertexHandle b, int64_t& count,
                                                               const KvShellConstEdgeHandle*& list) const {
    return PointEntry(PieceEntry(shell, a, b), count, list);
}

int64_t KvShellConstEdgeContainer::GetNumConstEdgeConnectedVertex(const KvShell& shell,
                                                                  KvShellVertexHandle v) const {
    const KvArray<KvShellVertexHandle, 2>* entry = NeighbourEntry(shell, v);
    return entry ? entry->GetN() : 0;
}

// Counts how many constraint branches leave the vertex: 2 for a const edge that passes through or
// is a loop, 1 for one that ends there. A vertex inside one open chain and at the end of another
// gives 3. Items flagged as not being constraints are skipped.
int KvShellConstEdgeContainer::GetConstEdgeValence(const KvShell& shell, KvShellVertexHandle v) const {
    const KvArray<KvShellConstEdgeHandle, 2>* entry = VertexEntry(shell, v);
    if (!entry) return 0;
    int valence = 0;
    for (KvShellConstEdgeHandle ce : *entry) {
        const KvShellConstEdge& e = ce->payload;
        if (e.flag & KV_CONSTEDGE_NOT_CONSTRAINT) continue;
        const int64_t n = e.vertexList.GetN();
        // Indexing is within range because an item listed under v has at least that one vertex.
        const bool end = v == e.vertexList[0] || v == e.vertexList[n - 1];
        valence += e.loop == 1 || !end ? 2 : 1;
    }
    return valence;
}

// Several const edges may share a piece, and one without any of the ignored bits is enough for 1.
// With two users, one flagged as not a constraint and one with no flags, the piece still counts.
KVBOOL KvShellConstEdgeContainer::PieceHasConstEdgeWithout(const KvShell& shell, KvShellVertexHandle a,
                                                           KvShellVertexHandle b, uint32_t ignored) const {
    const KvArray<KvShellConstEdgeHandle, 2>* entry = PieceEntry(shell, a, b);
    if (!entry) return 0;
    for (KvShellConstEdgeHandle ce : *entry)
        if ((ce->payload.flag & ignored) == 0) return 1;
    return 0;
}

KVBOOL KvShellConstEdgeContainer::IsEdgePieceConstrained(const KvShell& shell, KvShellVertexHandle a,
                                                         KvShellVertexHandle b) const {
    return PieceHasConstEdgeWithout(shell, a, b, KV_CONSTEDGE_NOT_CONSTRAINT);
}

// A stricter test than IsEdgePieceConstrained: a piece used just by crawl-through const edges is
// constrained but does not stop a crawl.
KVBOOL KvShellConstEdgeContainer::IsEdgePieceCrawlBarrier(const KvShell& shell, KvShellVertexHandle a,
                                                          KvShellVertexHandle b) const {
    return PieceHasConstEdgeWithout(shell, a, b, KV_CONSTEDGE_NOT_CONSTRAINT | KV_CONSTEDGE_CRAWL_THROUGH);
}

namespace {

// Edge i of the polygon as two vertices; false for an index out of range.
bool PolygonEdge(const KvShell& shell, KvShellPolygonHandle polygon, int64_t i, KvShellVertexHandle& a,
                 KvShellVertexHandle& b) {
    int64_t n = 0;
    const KvShellVertexHandle* c = nullptr;
    if (!shell.GetVertexListOfPolygon(n, c, polygon) || n <= 0 || i < 0 || i >= n) return false;
    a = c[i];
    // The last edge wraps round: in a quad, i = 3 gives c[3] and c[0].
    b = c[i + 1 < n ? i + 1 : 0];
    return true;
}

}  // namespace

// An index out of range or an unusable polygon gives 0, the same answer as an unconstrained edge.
KVBOOL KvShellConstEdgeContainer::IsPolygonEdgeConstrained(const KvShell& shell, KvShellPolygonHandle polygon,
                                                           int64_t i) const {
    KvShellVertexHandle a, b;
    return PolygonEdge(shell, polygon, i, a, b) ? IsEdgePieceConstrained(shell, a, b) : 0;
}

KVBOOL KvShellConstEdgeContainer::IsPolygonEdgeCrawlBarrier(const KvShell& shell, KvShellPolygonHandle polygon,
                                                            int64_t i) const {
    KvShellVertexHandle a, b;
    return PolygonEdge(shell, polygon, i, a, b) ? IsEdgePieceCrawlBarrier(shell, a, b) : 0;
}

// ---- geometric queries ----

double KvShellConstEdgeContainer::GetConstEdgeLength(const KvShell& shell, KvShellConstEdgeHandle ce) const {
    if (!ce) return 0.0;
    const KvShellConstEdge& e = ce->payload;
    const int64_t n = e.vertexList.GetN();
    double length = 0.0;
    for (int64_t i = 0; i + 1 < n; ++i) length += shell.GetEdgeLength(e.vertexList[i], e.vertexList[i + 1]);
    // The way back counts for a loop, so a loop of two vertices A and B measures A to B and B to
    // A.
    if (e.loop == 1 && n >= 2) length += shell.GetEdgeLength(e.vertexList[n - 1], e.vertexList[0]);
    return length;
}

// Finds the ends of an open chain where no other const edge carries on, tip[0] for the first
// vertex and tip[1] for the last. An end that is not free stays null, and KVERR means neither is.
// The test reads the neighbour table, so the item should be live for its own pieces to count.
KVRESULT KvShellConstEdgeContainer::GetConstEdgeFreeTip(KvShellVertexHandle tip[2], const KvShell& shell,
                                                        KvShellConstEdgeHandle ce) const {
    tip[0] = tip[1] = nullptr;
    if (!ce || ce->payload.loop == 1 || ce->payload.vertexList.GetN() < 2) return KVERR;
    const KvShellConstEdge& e = ce->payload;
    const KvShellVertexHandle first = e.vertexList[0];
    const KvShellVertexHandle last = e.vertexList[e.vertexList.GetN() - 1];
    // One neighbour means the chain's own next vertex. With chains A B C and C D, vertex C has the
    // neighbours B and D and is not free, while A is.
    if (GetNumConstEdgeConnectedVertex(shell, first) == 1) tip[0] = first;
    if (GetNumConstEdgeConnectedVertex(shell, last) == 1) tip[1] = last;
    return tip[0] || tip[1] ? KVOK : KVERR;
}

// Gives the vector from the next vertex inward to the tip, pointing out of the chain. Its length
// is that of the end piece; it is not normalized. KVERR with a zero vector is returned for a loop,
// a chain too short or a vertex that is not an end.
KVRESULT KvShellConstEdgeContainer::GetConstEdgeTipVector(KvVec3& out, const KvShell& shell,
                                                          KvShellConstEdgeHandle ce, KvShellVertexHandle tip) const {
    out = KvVec3();
    if (!ce || ce->payload.loop == 1 || ce->payload.vertexList.GetN() < 2) return KVERR;
    const KvShellConstEdge& e = ce->payload;
    const int64_t n = e.vertexList.GetN();
    if (e.vertexList[0] == tip) {
        out = Position(shell, e.vertexList[0]) - Position(shell, e.vertexList[1]);
        return KVOK;
    }
    if (e.vertexList[n - 1] == tip) {
        out = Position(shell, e.vertexList[n - 1]) - Position(shell, e.vertexList[n - 2]);
        return KVOK;
    }
    return KVERR;
}

// Walks from b to a and finds how sharply the const edges at a turn away, as the smallest cosine
// over the other neighbours. 1 is straight on, 0 a right angle and -1 a fold back. With b (0,0,0),
// a (1,0,0) and neighbours (2,0,0) and (1,1,0), the cosines are 1 and 0, so the result is 0.
double KvShellConstEdgeContainer::GetMinContinuationCos(const KvShell& shell, KvShellVertexHandle a,
                                                        KvShellVertexHandle b, KvShellConstEdgeHandle excluded) const {
    const KvVec3 pa = Position(shell, a);
    KvVec3 d = pa - Position(shell, b);
    // Coincident points have no direction to normalize, so they are answered like a vertex with
    // nothing to turn into.
    if (d.Length() <= KvTolerance) return 1.0;
    d.Normalize();
    const KvArray<KvShellVertexHandle, 2>* entry = NeighbourEntry(shell, a);
    if (!entry) return 1.0;
    double result = 1.0;
    for (KvShellVertexHandle s : *entry) {
        if (s == b) continue;
        if (excluded) {
            // A neighbour is skipped as soon as the excluded const edge uses the piece to it, even
            // if others use that piece as well.
            const KvArray<KvShellConstEdgeHandle, 2>* users = PieceEntry(shell, a, s);
            if (users && std::find(users->begin(), users->end(), excluded) != users->end()) continue;
        }
        KvVec3 t = Position(shell, s) - pa;
        if (t.Length() <= KvTolerance) continue;
        t.Normalize();
        result = std::min(result, d.x * t.x + d.y * t.y + d.z * t.z);
    }
    return result;
}

// ---- crawl stopper ----

int KvShellConstEdgeContainer::StopAtVertex(const KvShell& shell, KvShellVertexHandle v) {
    // Any live const edge piece at the vertex stops the crawl. Flags are not looked at here, so
    // crawl-through items stop it at vertices though not at edges.
    return GetNumConstEdgeConnectedVertex(shell, v) > 0 ? 1 : 0;
}

int KvShellConstEdgeContainer::StopAtEdge(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    return IsEdgePieceCrawlBarrier(shell, a, b);
}

int KvShellConstEdgeContainer::StopAtPolygon(const KvShell&, KvShellPolygonHandle) { return 0; }

// ---- table maintenance ----

void KvShellConstEdgeContainer::AddEdgePiece(const KvShell& shell, KvShellConstEdgeHandle ce, KvShellVertexHandle a,
                                             KvShellVertexHandle b) {
    const uint32_t keys[2] = {shell.GetSearchKey(a), shell.GetSearchKey(b)};
    edgePieceTable.AddElement(2, keys, ce);
    // Each end is listed as a neighbour of the other, so the connection is found from both sides.
    neighbourTable.AddElement(1, &keys[0], b);
    neighbourTable.AddElement(1, &keys[1], a);
}

void KvShellConstEdgeContainer::DeleteEdgePiece(const KvShell& shell, KvShellConstEdgeHandle ce,
                                                KvShellVertexHandle a, KvShellVertexHandle b) {
    // The keys are asked from the shell again, so the vertices must still be in it with the keys
    // they had when registered. Const edges therefore have to be taken out before their vertices
    // are deleted.
    const uint32_t keys[2] = {shell.GetSearchKey(a), shell.GetSearchKey(b)};
    edgePieceTable.DeleteElement(2, keys, ce);
    neighbourTable.DeleteElement(1, &keys[0], b);
    neighbourTable.DeleteElement(1, &keys[1], a);
}

// Enters the pieces, neighbours and vertices of a chain. Callers make sure that the item is not
// registered already.
KVRESULT KvShellConstEdgeContainer::RegisterConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce) {
    if (!ce) return KVERR;
    const KvShellConstEdge& e = ce->payload;
    const int64_t n = e.vertexList.GetN();
    if (HasClosingPiece(e)) AddEdgePiece(shell, ce, e.vertexList[n - 1], e.vertexList[0]);
    for (int64_t i = 0; i + 1 < n; ++i) AddEdgePiece(shell, ce, e.vertexList[i], e.vertexList[i + 1]);
    // Vertices are entered apart from the pieces, so a chain of a single vertex, which has no
    // pieces, can still be found from it.
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t key = shell.GetSearchKey(e.vertexList[i]);
        vertexTable.AddElement(1, &key, ce);
    }
    return KVOK;
}

// The exact counterpart of RegisterConstEdge, undoing entry by entry what that one made. A change
// to one of the two needs the same change in the other, and the vertex list and loop flag must be
// those in force when the item was registered.
KVRESULT KvShellConstEdgeContainer::UnregisterConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce) {
    if (!ce) return KVERR;
    const KvShellConstEdge& e = ce->payload;
    const int64_t n = e.vertexList.GetN();
    if (HasClosingPiece(e)) DeleteEdgePiece(shell, ce, e.vertexList[n - 1], e.vertexList[0]);
    for (int64_t i = 0; i + 1 < n; ++i) DeleteEdgePiece(shell, ce, e.vertexList[i], e.vertexList[i + 1]);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t key = shell.GetSearchKey(e.vertexList[i]);
        vertexTable.DeleteElement(1, &key, ce);
    }
    return KVOK;
}
