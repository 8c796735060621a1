// The shell model: handles, keys, hooks, iteration, and every edit with its
// side effects on reference counts, the search table and the bounding box.
#include "shell/shell.h"

#include <cstring>
#include <new>

#include "shell/search_table.h"

namespace {

// Ones go to indices 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix; the other twelve become
// zero.
void SetIdentity(double m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// Whether the pool's live items are exactly those the two lists hold.
template <typename T>
bool PoolHoldsOnly(const KvListAllocator<T>& pool, const KvListContainer<T>& a, const KvListContainer<T>& b) {
    // Membership is judged by totals alone, with no walk over the items: 5 live and 2 frozen
    // polygons against 7 live pool items means nobody else uses the pool, while an eighth live
    // item belongs to some other list. The sum is widened to 64 bits before the addition so that
    // two large counts cannot overflow.
    int64_t live = 0;
    for (const KvListPreallocItem<T>* block = pool.firstBlock; block; block = block->next) live += block->live;
    return live == int64_t(a.count) + b.count;
}

// Takes every item off the pool's books and out of the lists without
// touching the items, for the pool to free its blocks whole.
template <typename T>
void ForgetItems(KvListAllocator<T>& pool, KvListContainer<T>& a, KvListContainer<T>& b) {
    // With the live counts at zero the pool takes the blocks for unused, so a later
    // ReleaseUnusedBlocks can free them. The items are unreachable through the lists from here on,
    // so this suits a shell that is going away.
    for (KvListPreallocItem<T>* block = pool.firstBlock; block; block = block->next) block->live = 0;
    for (KvListContainer<T>* list : {&a, &b}) {
        list->Decache();
        list->first = list->last = nullptr;
        // The cursors are cleared along with the ends, since they would otherwise point into
        // blocks that are about to be freed.
        list->forwardCursor = list->backwardCursor = nullptr;
        list->count = 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// corner lists

KVRESULT KvShellCornerList::SetAway(int64_t n, const T* source) {
    // The count is stored as 32 bits, so a larger or negative one is refused before the list is
    // touched.
    if (n < 0 || n > INT32_MAX) return KVERR;
    const int32_t m = static_cast<int32_t>(n);
    // When the new count needs the same room as the present one, the heap block is reused and
    // nothing can fail. Otherwise Move builds the list elsewhere.
    if (OnHeap() && Room(m) == Room(GetN())) {
        T* items = Heap();
        // The source may be part of this very block, as when a polygon is modified with its own
        // corners, so the copy has to allow for overlap.
        if (source)
            std::memmove(static_cast<void*>(items), source, sizeof(T) * static_cast<size_t>(m));
        else
            for (int32_t i = 0; i < m; ++i) items[i] = nullptr;
        place_[kPlace - 1] = Tag(m, kOnHeap);
        return KVOK;
    }
    return Move(m, source, source ? m : 0);
}

// Builds the new list completely before the old storage is given up. The first keep items come
// from the source and the rest become null. This order lets the source alias the old list, and it
// leaves the old corners intact when the allocation fails, which ModifyPolygon relies on to
// restore its counts.
KVRESULT KvShellCornerList::Move(int32_t n, const T* source, int32_t keep) {
    T buffer[kPlace];
    T* to = n > kPlace ? KvNewBlock<T>(static_cast<size_t>(Room(n))) : buffer;
    if (!to) return KVERR;
    for (int32_t i = 0; i < n; ++i) to[i] = i < keep ? source[i] : nullptr;
    // The source may live in the old block, so that block can go only after the copying loop
    // above.
    ReleaseHeap();
    if (n > kPlace) {
        // A list on the heap uses the in-place slots for bookkeeping: the first carries the
        // block's address, the last the tagged count.
        place_[0] = std::bit_cast<T>(to);
        place_[kPlace - 1] = Tag(n, kOnHeap);
        return KVOK;
    }
    for (int32_t i = 0; i < n; ++i) place_[i] = buffer[i];
    // A list of exactly kPlace corners fills each slot, so there is no room for a tag and writing
    // one would overwrite the last corner. Shorter lists leave the last slot free for it.
    if (n != kPlace) place_[kPlace - 1] = Tag(n, kInPlace);
    return KVOK;
}

// ---------------------------------------------------------------------------
// polygon colours

KVRESULT KvShellPolygonColors::Set(uint32_t number, const KvColor& color) {
    // The upper bits of the pool number choose a page and the lower ones a place in it, so memory
    // is spent just on the ranges of numbers where a colour was set.
    const uint32_t page = number >> kPageShift;
    if (page >= static_cast<uint32_t>(pages_.GetN())) {
        const int64_t had = pages_.GetN();
        if (!pages_.Alloc(static_cast<int64_t>(page) + 1, 1)) return KVERR;
        // Entries gained by growing are set to null, which marks a page not made yet; the test
        // below depends on it.
        for (int64_t i = had; i < pages_.GetN(); ++i) pages_[i] = nullptr;
    }
    if (!pages_[page]) {
        KvColor* made = KvNewBlock<KvColor>(size_t(1) << kPageShift);
        if (!made) return KVERR;
        // A new page starts out grey, because the other polygons that share it have had no colour
        // set and must go on reading as grey.
        for (uint32_t i = 0; i <= kPageMask; ++i) made[i] = Grey();
        pages_[page] = made;
    }
    pages_[page][number & kPageMask] = color;
    return KVOK;
}

// The pages are freed before the array is emptied, since the array holds the pointers to them.
void KvShellPolygonColors::Clear() {
    for (KvColor* page : pages_) KvDeleteBlock(page);
    pages_.Set(0, nullptr);
}

// ---------------------------------------------------------------------------
// construction

KvShell::KvShell() { SetIdentity(matrix); }

// The default constructor runs first because the assignment begins with CleanUp, which needs
// members that are already in a valid state.
KvShell::KvShell(const KvShell& other) : KvShell() { *this = other; }

KvShell::~KvShell() {
    // The table is not deleted here, as the shell does not own it; it is told to forget the shell
    // so that it keeps no pointer to a destroyed object. The test avoids the error message
    // DetachSearchTable prints when there is no table.
    if (searchTable) DetachSearchTable();
    delete srfState;
    srfState = nullptr;
    // Pools that hold only this shell's items go whole: the blocks' item
    // destructors free the corner lists, and no item is unlinked and
    // chained into a free list on its way out (a walk all over memory).
    if (PoolHoldsOnly(vertexAllocator, vertexList, frozenVertexList) &&
        PoolHoldsOnly(polygonAllocator, polygonList, frozenPolygonList)) {
        // Both lists of each pool are empty after this, so the CleanUp calls below find nothing to
        // do. They do their work when the pool also serves items outside these lists.
        ForgetItems(vertexAllocator, vertexList, frozenVertexList);
        ForgetItems(polygonAllocator, polygonList, frozenPolygonList);
    }
    auto dropCorners = [](KvShellPolygonHandle it) { it->payload.vertexList.Set(0, nullptr); };
    polygonList.CleanUp(dropCorners);
    frozenPolygonList.CleanUp(dropCorners);
    vertexList.CleanUp();
    frozenVertexList.CleanUp();
    polygonAllocator.ReleaseUnusedBlocks();
    vertexAllocator.ReleaseUnusedBlocks();
}

// Rebuilds the other shell's live items through AddVertex and AddPolygon, so counts, keys, hooks
// and an attached table follow as for any edit. Keys are dealt afresh, and frozen items and
// special attribute pointers are not copied. Corners are translated by list position: a polygon on
// the source's vertices 0, 4 and 7 is built on this shell's vertices 0, 4 and 7.
KvShell& KvShell::operator=(const KvShell& other) {
    if (this == &other) return *this;
    // Only the other shell's id caches change.
    const_cast<KvShell&>(other).Encache();
    CleanUp();
    for (auto* it = other.vertexList.first; it; it = it->next) {
        KvShellVertexHandle v = AddVertex(it->payload.position);
        if (!v) break;
        std::memcpy(v->payload.attribute, it->payload.attribute, sizeof v->payload.attribute);
    }
    // The polygons below look up their corners by id, so the ids of the new vertices are cached
    // once they have been added.
    Encache();
    KvArray<int32_t, 16> ids;
    for (auto* it = other.polygonList.first; it; it = it->next) {
        const KvShellPolygon& src = it->payload;
        const int64_t n = src.vertexList.GetN();
        if (!ids.Set(n, nullptr)) break;
        for (int64_t i = 0; i < n; ++i) ids[i] = other.vertexList.GetId(src.vertexList[i]);
        KvShellPolygonHandle p = AddPolygon(n, ids.GetArray());
        if (!p) continue;
        p->payload.normal = src.normal;
        // Colours are filed by pool number, and a copy may sit at another number than its source,
        // so each colour is read by the source's handle and stored under the new number. An
        // uncoloured source skips this and makes no pages.
        if (!other.polygonColors_.IsEmpty())
            polygonColors_.Set(KvListAllocator<KvShellPolygon>::NumberOf(p), other.GetColorOfPolygon(it));
        std::memcpy(p->payload.attribute, src.attribute, sizeof p->payload.attribute);
    }
    std::memcpy(matrix, other.matrix, sizeof matrix);
    return *this;
}

// ---------------------------------------------------------------------------
// hooks

KVRESULT KvShell::AttachSpecialAttributeToNewVertex(KvShellVertex*, KvShellVertexHandle) { return KVOK; }
// Called from CreatePolygon when the key is dealt but the corners are not yet set, so an override
// sees an empty corner list.
KVRESULT KvShell::AttachSpecialAttributeToNewPolygon(KvShellPolygon*, KvShellPolygonHandle) { return KVOK; }
KVRESULT KvShell::DetachSpecialAttributeBeforeDeletingVertex(KvShellVertex*) { return KVOK; }
// Called while the polygon's corner list is still in place, so an override can read the record
// before it is emptied.
KVRESULT KvShell::DetachSpecialAttributeBeforeDeletingPolygon(KvShellPolygon*) { return KVOK; }
// Called by CompactPolygonPool for a polygon that has a new address, so that an attribute which
// refers back to its polygon can be brought up to date.
KVRESULT KvShell::MoveSpecialAttributeOfPolygon(KvShellPolygon*, KvShellPolygonHandle) { return KVOK; }

// ---------------------------------------------------------------------------
// handle access

KvShellVertex* KvShell::CheckVertex(KvShellVertexHandle vertex, const char* heading) const {
    if (!vertex) return nullptr;
    // The container tells live items of this shell from the rest. A frozen vertex belongs to
    // frozenVertexList and is refused too, which is what keeps the editing methods off frozen
    // items. The handle is read to find this out, so it must not name an item whose memory is
    // gone.
    if (vertex->container != &vertexList) {
        KvErrorPrintf("%s\n", heading);
        KvErrorPrintf("  Trying to access to a vertex by a handle for another shell!!\n");
        return nullptr;
    }
    return &vertex->payload;
}

// Follows the same rule as CheckVertex: null gives null silently, while a frozen or foreign
// polygon also prints the caller's heading.
KvShellPolygon* KvShell::CheckPolygon(KvShellPolygonHandle polygon, const char* heading) const {
    if (!polygon) return nullptr;
    if (polygon->container != &polygonList) {
        KvErrorPrintf("%s\n", heading);
        KvErrorPrintf("  Trying to access to a polygon by a handle for another shell!!\n");
        return nullptr;
    }
    return &polygon->payload;
}

KvShellVertex* KvShell::GetVertex(KvShellVertexHandle vertex) { return CheckVertex(vertex, "KvShell::GetVertex()"); }
const KvShellVertex* KvShell::GetVertex(KvShellVertexHandle vertex) const {
    return CheckVertex(vertex, "KvShell::GetVertex() const");
}
KvShellPolygon* KvShell::GetPolygon(KvShellPolygonHandle polygon) {
    return CheckPolygon(polygon, "KvShell::GetPolygon()");
}
const KvShellPolygon* KvShell::GetPolygon(KvShellPolygonHandle polygon) const {
    return CheckPolygon(polygon, "KvShell::GetPolygon() const");
}

uint32_t KvShell::GetSearchKey(KvShellVertexHandle vertex) const {
    const KvShellVertex* v = GetVertex(vertex);
    // Zero means no such vertex; CleanUp restarts the keys at 1, so they count up from above it.
    return v ? v->searchKey : 0;
}

uint32_t KvShell::GetSearchKey(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    return p ? p->searchKey : 0;
}

void KvShell::GetMatrix(double out[16]) const { std::memcpy(out, matrix, sizeof matrix); }

KVBOOL KvShell::IsFrozenPolygon(KvShellPolygonHandle polygon) const {
    // The container is compared directly, because GetPolygon refuses frozen polygons and would
    // print an error for them.
    return polygon && polygon->container == &frozenPolygonList ? 1 : 0;
}

// ---------------------------------------------------------------------------
// special attributes

void* KvShell::GetSpecialAttributeOfVertex(KvShellVertexHandle vertex) {
    KvShellVertex* v = GetVertex(vertex);
    return v ? v->specialAttribute : nullptr;
}
const void* KvShell::GetSpecialAttributeOfVertex(KvShellVertexHandle vertex) const {
    const KvShellVertex* v = GetVertex(vertex);
    return v ? v->specialAttribute : nullptr;
}
void* KvShell::GetSpecialAttributeOfPolygon(KvShellPolygonHandle polygon) {
    KvShellPolygon* p = GetPolygon(polygon);
    return p ? p->specialAttribute : nullptr;
}
const void* KvShell::GetSpecialAttributeOfPolygon(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    return p ? p->specialAttribute : nullptr;
}
KVRESULT KvShell::SetSpecialAttributeOfVertex(KvShellVertexHandle vertex, void* attribute) {
    KvShellVertex* v = GetVertex(vertex);
    if (!v) return KVERR;
    // Just the pointer is replaced: an attribute stored before is neither freed nor handed back,
    // so the caller must deal with it first.
    v->specialAttribute = attribute;
    return KVOK;
}
KVRESULT KvShell::SetSpecialAttributeOfPolygon(KvShellPolygonHandle polygon, void* attribute) {
    KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    p->specialAttribute = attribute;
    return KVOK;
}

// ---------------------------------------------------------------------------
// iteration and list positions

KvShellVertexHandle KvShell::FindNextVertex(KvShellVertexHandle vertex) const {
    // Null starts the walk and null also ends it, so a loop can pass each result back until null
    // returns. A caller that deletes while walking must fetch the next handle before deleting the
    // current one.
    if (!vertex) return vertexList.first;
    return GetVertex(vertex) ? vertex->next : nullptr;
}
KvShellPolygonHandle KvShell::FindNextPolygon(KvShellPolygonHandle polygon) const {
    if (!polygon) return polygonList.first;
    return GetPolygon(polygon) ? polygon->next : nullptr;
}
KvShellVertexHandle KvShell::FindPrevVertex(KvShellVertexHandle vertex) const {
    // Walking backwards, null starts at the last vertex and is returned again after the first.
    if (!vertex) return vertexList.last;
    return GetVertex(vertex) ? vertex->previous : nullptr;
}
KvShellPolygonHandle KvShell::FindPrevPolygon(KvShellPolygonHandle polygon) const {
    if (!polygon) return polygonList.last;
    return GetPolygon(polygon) ? polygon->previous : nullptr;
}

KVRESULT KvShell::Encache() {
    polygonList.Encache();
    vertexList.Encache();
    return KVOK;
}

KVRESULT KvShell::GetVertexIdListOfPolygon(int32_t polygonId, int32_t* ids, int64_t n) const {
    if (polygonId < 0 || polygonId >= polygonList.GetN()) return KVERR;
    KvShellPolygonHandle p = polygonList.GetItemFromId(polygonId);
    if (!p) return KVERR;
    const auto& list = p->payload.vertexList;
    // Writes no more than n ids. A polygon of 5 corners with n of 3 fills three ids and returns
    // KVERR to show that the list was cut; with n of 8 it fills five, leaves the other three
    // places untouched and returns KVOK.
    const int64_t m = list.GetN() < n ? list.GetN() : n;
    for (int64_t i = 0; i < m; ++i) ids[i] = vertexList.GetId(list[i]);
    return list.GetN() <= n ? KVOK : KVERR;
}

KVRESULT KvShell::SetPolygonScratchAll(int value) {
    // Frozen polygons are in another list and keep their scratch value.
    for (auto* it = polygonList.first; it; it = it->next) it->payload.Scratch() = value;
    return KVOK;
}

// ---------------------------------------------------------------------------
// representative table

KVRESULT KvShellVertex::SetRepresentative(KvShell& shell, KvShellVertexHandle vertex) {
    // Entries go by search key, not by address. A null vertex removes the entry instead of storing
    // null.
    if (vertex) return shell.representativeTable.UpdateElement(searchKey, vertex);
    return shell.representativeTable.DeleteElement(searchKey);
}

// ---------------------------------------------------------------------------
// creation

KvShellVertexHandle KvShell::AddVertex(const KvVec3& position) {
    KvShellVertexHandle item = vertexList.Create();
    if (!item) return nullptr;
    KvShellVertex& v = item->payload;
    // An item can come back from the pool's free list with its former contents, so the fields are
    // set again here.
    std::memset(v.attribute, 0, sizeof v.attribute);
    v.specialAttribute = nullptr;
    v.referenceCount = 0;
    v.searchKey = nextSearchKey++;
    // The hook runs before the position is stored, so an override can use the key and the handle
    // but not the position.
    AttachSpecialAttributeToNewVertex(&v, item);
    v.position = position;
    // The table is told after the position is in place, so it is handed a finished vertex.
    if (searchTable) searchTable->AddVertex(this, item);
    // A new vertex can only enlarge a valid box, so the box is stretched instead of dropped: with
    // a maximum x of 4, a vertex at x 6 moves it to 6. An invalid box is left for a later
    // recalculation.
    if (bboxValid) {
        for (int k = 0; k < 3; ++k) {
            if (position[k] < bboxMin[k]) bboxMin[k] = position[k];
            if (position[k] > bboxMax[k]) bboxMax[k] = position[k];
        }
    }
    return item;
}

void KvShell::ResetPolygonRecord(KvShellPolygon& p) {
    std::memset(p.attribute, 0, sizeof p.attribute);
    p.searchKey = 0;
    p.specialAttribute = nullptr;
    // A reused record may still hold the corners of its former polygon; they are released here
    // without touching any reference count.
    p.vertexList.Set(0, nullptr);
    p.normal = KvVec3();
}

void KvShell::DecrementReferenceCounts(const KvShellPolygon& p) {
    // A vertex listed twice by one polygon is counted twice, here and in IncrementReferenceCounts,
    // so the two stay in balance. A negative count is reported but not corrected.
    for (const KvShellVertexHandle v : p.vertexList) {
        if (--v->payload.referenceCount < 0) {
            KvErrorPrintf("KvShellVertex::DecrementReferenceCount(void)\n");
            KvErrorPrintf("  Reference count became negative\n");
        }
    }
}

void KvShell::IncrementReferenceCounts(const KvShellPolygon& p) {
    // Each corner is used without a null test, so callers must have checked the handles
    // beforehand.
    for (const KvShellVertexHandle v : p.vertexList) ++v->payload.referenceCount;
}

// Takes its handles as already checked; both AddPolygon overloads do that before calling it.
KvShellPolygonHandle KvShell::CreatePolygon(int64_t n, const KvShellVertexHandle* vertices) {
    KvShellPolygonHandle item = polygonList.Create();
    if (!item) return nullptr;
    KvShellPolygon& p = item->payload;
    ResetPolygonRecord(p);
    // The pool number may have belonged to a deleted polygon whose colour is still on file, and
    // the new polygon must not inherit it.
    if (!polygonColors_.IsEmpty()) polygonColors_.Reset(KvListAllocator<KvShellPolygon>::NumberOf(item));
    p.searchKey = nextSearchKey++;
    AttachSpecialAttributeToNewPolygon(&p, item);
    // A count of zero skips the storage and still yields a polygon, one without corners.
    if (n > 0 && !p.vertexList.Set(n, vertices)) {
        // Storage ran out and the handler let the run go on: take the item back.
        DetachSpecialAttributeBeforeDeletingPolygon(&p);
        // The reference counts have not been raised and the table has not been told at this point,
        // so there is nothing else to undo. The key that was dealt is simply not used.
        polygonList.Delete(item);
        return nullptr;
    }
    IncrementReferenceCounts(p);
    ++cornerEdits;
    if (searchTable) searchTable->AddPolygon(this, item);
    return item;
}

KvShellPolygonHandle KvShell::AddPolygon(int64_t n, const KvShellVertexHandle* vertices) {
    if (n < 0) return nullptr;
    // A polygon may only list live vertices of this shell: anything else would
    // corrupt another shell's reference counts and the search table.
    for (int64_t i = 0; i < n; ++i)
        if (!GetVertex(vertices[i])) return nullptr;
    return CreatePolygon(n, vertices);
}

KvShellPolygonHandle KvShell::AddPolygon(int64_t n, const int32_t* vertexIds) {
    if (n < 0) return nullptr;
    KvArray<KvShellVertexHandle, 16> handles;
    if (!handles.Set(n, nullptr)) return nullptr;
    for (int64_t i = 0; i < n; ++i) {
        handles[i] = vertexList.GetItemFromId(vertexIds[i]);
        // One id without a vertex rejects the whole polygon, before anything in the shell has
        // changed.
        if (!handles[i]) return nullptr;
    }
    return CreatePolygon(n, handles.GetArray());
}

// ---------------------------------------------------------------------------
// changes

KVRESULT KvShell::ModifyPolygon(KvShellPolygonHandle polygon, int64_t n, const KvShellVertexHandle* vertices) {
    KvShellPolygon* p = GetPolygon(polygon);
    // The handle, the count and each corner are checked before the first change, so a bad argument
    // leaves the polygon as it was.
    if (!p || n < 0) return KVERR;
    for (int64_t i = 0; i < n; ++i)
        if (!GetVertex(vertices[i])) return KVERR;
    // The table is told the old corners: a short list (nearly every one) is
    // set aside on the stack. The new list may alias the old one, which the
    // corner list's Set takes as it is.
    const int64_t nOld = p->vertexList.GetN();
    KvShellVertexHandle shortOld[16];
    KvArray<KvShellVertexHandle> longOld;
    const KvShellVertexHandle* old = shortOld;
    if (nOld <= 16) {
        p->vertexList.CopyTo(shortOld);
    } else {
        // This copy is made before the counts change, so running out of storage here needs no
        // undoing.
        if (!longOld.Set(nOld, p->vertexList.GetArray())) return KVERR;
        old = longOld.GetArray();
    }
    // The old corners give up their counts while they are still listed, and the new ones are
    // counted after Set. Going from A, B, C to A, B, D lowers C by one, raises D by one and leaves
    // A and B where they were.
    DecrementReferenceCounts(*p);
    if (!p->vertexList.Set(n, vertices)) {
        // Storage ran out: the old corners stay, and so does the table.
        IncrementReferenceCounts(*p);
        return KVERR;
    }
    IncrementReferenceCounts(*p);
    ++cornerEdits;
    // The polygon already lists its new corners, so the table gets the old ones separately to find
    // what it had entered.
    if (searchTable) searchTable->ModifyPolygon(this, polygon, nOld, old);
    return KVOK;
}

KVRESULT KvShell::ModifyVertexPosition(KvShellVertexHandle vertex, const KvVec3& position) {
    KvShellVertex* v = GetVertex(vertex);
    if (!v) return KVERR;
    v->position = position;
    // The old position may have defined an edge of the box, so moving the vertex can shrink it;
    // stretching would not be enough.
    bboxValid = 0;
    return KVOK;
}

KVRESULT KvShell::SetNormalOfPolygon(KvShellPolygonHandle polygon, const KvVec3& normal) {
    KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    p->normal = normal;
    return KVOK;
}

KVRESULT KvShell::SetColorOfPolygon(KvShellPolygonHandle polygon, const KvColor& color) {
    if (!GetPolygon(polygon)) return KVERR;
    // Polygons without a stored colour read as grey, so setting grey on an uncoloured shell needs
    // no page. Once there are pages, grey has to be written, as it may replace another colour.
    if (polygonColors_.IsEmpty() && KvShellPolygonColors::IsGrey(color)) return KVOK;
    return polygonColors_.Set(KvListAllocator<KvShellPolygon>::NumberOf(polygon), color);
}

KVRESULT KvShell::InvertPolygon(KvShellPolygonHandle polygon) {
    KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    // The table is told while the corners still stand in their old order, so this call must stay
    // ahead of the reversal.
    if (searchTable) searchTable->BeforeCornersTurn();
    // The corners 1, 2, 3 become 3, 2, 1. The same vertices stay listed, so reference counts do
    // not change, and the normal is negated below to match the new direction.
    p->vertexList.Reverse();
    ++cornerEdits;
    p->normal = -p->normal;
    return KVOK;
}

// ---------------------------------------------------------------------------
// removal

KVRESULT KvShell::DeletePolygon(KvShellPolygonHandle polygon) {
    KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    DecrementReferenceCounts(*p);
    // The table and the hook both get the polygon with its corners still listed, so the list may
    // be emptied only after them.
    if (searchTable) searchTable->DeletePolygon(this, polygon);
    DetachSpecialAttributeBeforeDeletingPolygon(p);
    p->vertexList.Set(0, nullptr);
    polygonList.Delete(polygon);
    return KVOK;
}

KVRESULT KvShell::DeleteVertex(KvShellVertexHandle vertex) {
    KvShellVertex* v = GetVertex(vertex);
    if (!v) return KVERR;
    // A vertex can go only when no live polygon lists it, so the polygons using it must be deleted
    // or modified first.
    if (v->referenceCount >= 1) {
        KvErrorPrintf("KvShell::DeleteVertex\n");
        KvErrorPrintf("  Tried to delete a Vertex in use\n");
        return KVERR;
    }
    if (searchTable) searchTable->DeleteVertex(this, vertex);
    DetachSpecialAttributeBeforeDeletingVertex(v);
    vertexList.Delete(vertex);
    // The vertex may have been on the edge of the box, which can then shrink.
    bboxValid = 0;
    return KVOK;
}

KVRESULT KvShell::FreezePolygon(KvShellPolygonHandle polygon) {
    KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return KVERR;
    // A frozen polygon keeps its corner list but no longer counts as a user of those vertices;
    // MeltPolygon raises the counts again.
    DecrementReferenceCounts(*p);
    if (searchTable) searchTable->DeletePolygon(this, polygon);
    // The item changes lists and is not copied, so the same handle serves for melting or deleting
    // it later.
    polygonList.Transfer(polygon, &frozenPolygonList);
    return KVOK;
}

KVRESULT KvShell::FreezeVertex(KvShellVertexHandle vertex) {
    KvShellVertex* v = GetVertex(vertex);
    if (!v) return KVERR;
    if (v->referenceCount >= 1) {
        KvErrorPrintf("KvShell::FreezeVertex\n");
        KvErrorPrintf("  Tried to delete a Vertex in use\n");
        return KVERR;
    }
    if (searchTable) searchTable->DeleteVertex(this, vertex);
    vertexList.Transfer(vertex, &frozenVertexList);
    bboxValid = 0;
    return KVOK;
}

KVRESULT KvShell::MeltPolygon(KvShellPolygonHandle polygon) {
    if (!polygon) {
        KvErrorPrintf("KvShell::MeltPolygon()\n");
        KvErrorPrintf("  NULL pointer is passed.\n");
        return KVERR;
    }
    if (polygon->container != &frozenPolygonList) {
        KvErrorPrintf("KvShell::MeltPolygon()\n");
        KvErrorPrintf("  Not a frozen polygon of the shell.\n");
        return KVERR;
    }
    // The polygon joins the live list before the table hears of it, because GetPolygon refuses it
    // while it is frozen. Its corners are then counted without a check, so those vertices must
    // still exist.
    frozenPolygonList.Transfer(polygon, &polygonList);
    IncrementReferenceCounts(polygon->payload);
    ++cornerEdits;
    if (searchTable) searchTable->AddPolygon(this, polygon);
    return KVOK;
}

KVRESULT KvShell::MeltVertex(KvShellVertexHandle vertex) {
    if (!vertex) {
        KvErrorPrintf("KvShell::MeltVertex()\n");
        KvErrorPrintf("  NULL pointer is given.\n");
        return KVERR;
    }
    if (vertex->container != &frozenVertexList) {
        KvErrorPrintf("KvShell::MeltVertex()\n");
        KvErrorPrintf("  Not a vertex of the shell.\n");
        return KVERR;
    }
    frozenVertexList.Transfer(vertex, &vertexList);
    // This follows the transfer for the same reason as in MeltPolygon: until then the vertex does
    // not pass as a live one.
    if (searchTable) searchTable->AddVertex(this, vertex);
    bboxValid = 0;
    return KVOK;
}

KVRESULT KvShell::DeleteFrozenPolygon(KvShellPolygonHandle polygon) {
    // No counts are lowered and no table is told here, since FreezePolygon did both when the
    // polygon left the live list.
    if (!polygon || polygon->container != &frozenPolygonList) return KVERR;
    // As for every other deletion: a derived shell's attribute goes too.
    DetachSpecialAttributeBeforeDeletingPolygon(&polygon->payload);
    polygon->payload.vertexList.Set(0, nullptr);
    frozenPolygonList.Delete(polygon);
    return KVOK;
}

KVRESULT KvShell::DeleteFrozenVertex(KvShellVertexHandle vertex) {
    if (!vertex || vertex->container != &frozenVertexList) return KVERR;
    frozenVertexList.Delete(vertex);
    return KVOK;
}

KVRESULT KvShell::DeleteAllFrozenPolygon() {
    // The hooks run for the whole list before the first corner list is emptied, so an override can
    // still read the corners of any frozen polygon.
    for (auto* it = frozenPolygonList.first; it; it = it->next)
        DetachSpecialAttributeBeforeDeletingPolygon(&it->payload);
    for (auto* it = frozenPolygonList.first; it; it = it->next) it->payload.vertexList.Set(0, nullptr);
    frozenPolygonList.CleanUp();
    return KVOK;
}

void KvShell::CleanUp() {
    // Polygons go before vertices, so a polygon's hook can still reach its corner vertices.
    // Reference counts are not lowered one by one, as the live vertices are removed right after.
    polygonList.CleanUp([this](KvShellPolygonHandle it) {
        DetachSpecialAttributeBeforeDeletingPolygon(&it->payload);
        it->payload.vertexList.Set(0, nullptr);
    });
    vertexList.CleanUp([this](KvShellVertexHandle it) { DetachSpecialAttributeBeforeDeletingVertex(&it->payload); });
    if (searchTable) {
        KvShellSearchTable* table = searchTable;
        table->SetShell(nullptr);
        // AttachSearchTable refuses a shell that already has a table, so the pointer is cleared
        // first. Taking the table off and attaching it again empties it in one go, without a
        // deletion for each item.
        searchTable = nullptr;
        table->CleanUp();
        AttachSearchTable(table);
    }
    ++cornerEdits;
    nextSearchKey = 1;
    polygonColors_.Clear();
    // Keys are dealt again from 1.
    vertexNormals_.clear();
    vertexNormals_.shrink_to_fit();
    bboxValid = 0;
    // Representatives are filed under search keys, and the keys start over, so an entry left
    // behind would turn up for a new vertex with the same key.
    representativeTable.CleanUp();
    representativeTable.Resize(1);
}

KVRESULT KvShell::CollectGarbage() {
    // Gives back blocks without moving any item, so handles stay valid, unlike with
    // CompactPolygonPool.
    vertexAllocator.ReleaseUnusedBlocks();
    polygonAllocator.ReleaseUnusedBlocks();
    return KVOK;
}

KVRESULT KvShell::CompactPolygonPool() {
    // The table and a file being read name polygons by number or address.
    if (searchTable || srfState) return KVERR;
    // Colours go by pool number: they are taken along, and room for them
    // is had before anything moves.
    struct Colored {
        KvShellPolygonHandle polygon;
        KvColor color;
    };
    std::vector<Colored> colors;
    const bool colored = !polygonColors_.IsEmpty();
    if (colored) {
        try {
            // Space for each polygon, live and frozen, is reserved up front, so that adding to the
            // vector during the move cannot run out of memory halfway.
            colors.reserve(static_cast<size_t>(polygonList.GetN()) + static_cast<size_t>(frozenPolygonList.GetN()));
        } catch (const std::bad_alloc&) {
            return KVERR;
        }
    }
    // Live and frozen polygons share one pool, so both lists are passed for their items to be
    // moved. Handles taken before this call may no longer name the same polygons.
    KvListContainer<KvShellPolygon>* lists[] = {&polygonList, &frozenPolygonList};
    const KVRESULT result =
        polygonAllocator.Compact(lists, 2, [&](const KvListItem<KvShellPolygon>* from, KvShellPolygonHandle to) {
            MoveSpecialAttributeOfPolygon(&to->payload, to);
            if (colored) {
                // The colour is looked up by the old number, which works because the colour pages
                // are not changed until the move is over. Grey ones are left out, since a missing
                // colour reads as grey.
                const KvColor c = polygonColors_.Get(KvListAllocator<KvShellPolygon>::NumberOf(from));
                if (!KvShellPolygonColors::IsGrey(c)) colors.push_back({to, c});
            }
        });
    if (!result || !colored) return result;
    // The old entries are cleared first: a freed number could otherwise keep its colour and pass
    // it to the polygon now at that number.
    polygonColors_.Clear();
    for (const Colored& c : colors)
        if (!polygonColors_.Set(KvListAllocator<KvShellPolygon>::NumberOf(c.polygon), c.color)) return KVERR;
    return KVOK;
}

// ---------------------------------------------------------------------------
// search table

KVRESULT KvShell::AttachSearchTable(KvShellSearchTable* table) {
    if (searchTable) {
        KvErrorPrintf("KvShell::AttachSearchTable()\n");
        KvErrorPrintf("  Search table is already attached.\n");
        return KVERR;
    }
    if (!table) return KVERR;
    // One table serves one shell: feeding it a second one would mix their keys.
    if (table->shell && table->shell != this) {
        KvErrorPrintf("KvShell::AttachSearchTable()\n");
        KvErrorPrintf("  Search table is attached to another shell.\n");
        return KVERR;
    }
    table->CleanUp();
    // EnterShellItems takes no shell argument, so the table must know its shell first, and it must
    // be empty so that entries from earlier use do not mix with these.
    table->SetShell(this);
    searchTable = table;
    table->EnterShellItems();
    return KVOK;
}

KVRESULT KvShell::DetachSearchTable() {
    if (!searchTable) {
        KvErrorPrintf("KvShell::DetachSearchTable()\n");
        KvErrorPrintf("  Search table is not attached.\n");
        return KVERR;
    }
    // The table's entries are left as they are; attaching it again clears them before use.
    searchTable->SetShell(nullptr);
    searchTable = nullptr;
    return KVOK;
}
