// The shell search table and its five sub-tables.
#include "shell/search_table.h"

#include <new>

std::atomic<int32_t> KvShellVtxToVtxTable::nAlloc{0};
std::atomic<int32_t> KvShellPlgToPlgTable::nAlloc{0};
std::atomic<int32_t> KvShellVtxToPlgTableEntry::nAlloc{0};
std::atomic<int32_t> KvShellVtxToPlgTable::nAlloc{0};
std::atomic<int32_t> KvShellVtxToEdgTableElem::nAlloc{0};
std::atomic<int32_t> KvShellEdgToPlgTablePolygonList::nAlloc{0};
std::atomic<int32_t> KvShellEdgToPlgTableEdgeList::nAlloc{0};
std::atomic<int32_t> KvShellEdgToPlgTable::nAlloc{0};

namespace {

// A heap object, or null when storage is exhausted (or a failure is injected).
template <typename T, typename... A>
T* NewObject(A&&... args) {
    if (KvAllocationShouldFail()) return nullptr;
    return new (std::nothrow) T(static_cast<A&&>(args)...);
}

inline uint32_t KeyOf(KvShellVertexHandle v) { return v->payload.searchKey; }
inline uint32_t KeyOf(KvShellPolygonHandle p) { return p->payload.searchKey; }

// Deletes the object of every element, then empties the table.
template <typename V>
void DeleteValuesAndCleanUp(KvHashTable<V*>& table) {
    int64_t h[2];
    for (KVRESULT ok = table.RewindElementIterator(h); ok; ok = table.FindNextElement(h))
        delete table.GetElement(h)->value;
    table.CleanUp();
}

// The place of a polygon in a list, or -1.
template <typename L>
int64_t IndexOf(const L& list, KvShellPolygonHandle polygon) {
    for (int64_t i = 0; i < list.GetN(); ++i)
        if (list[i] == polygon) return i;
    return -1;
}

// Calls side(i, p, c, key) for every side of a polygon, from the corner
// before corner i (p) to corner i (c), with the side's edge hash key, until
// it returns false; false then.
template <typename F>
bool ForEachSide(KvShellPolygonHandle polygon, F side) {
    const auto& vl = polygon->payload.vertexList;
    const int64_t n = vl.GetN();
    if (n == 0) return true;
    KvShellVertexHandle p = vl[n - 1];
    for (int64_t i = 0; i < n; p = vl[i], ++i)
        if (!side(i, p, vl[i], KvShellEdgeHashKey(KeyOf(p), KeyOf(vl[i])))) return false;
    return true;
}

// Takes an entry that has become empty out of its table and deletes it.
template <typename Table, typename Entry>
void DropIfEmpty(Table& table, uint32_t key, Entry* entry) {
    if (entry->GetN() > 0) return;
    table.DeleteElement(key);
    delete entry;
}

// Hands out a list's polygons; no list gives none and 0.
template <typename L>
KVRESULT HandOut(const L* polygons, int64_t& count, const KvShellPolygonHandle*& list) {
    if (!polygons) {
        count = 0;
        list = nullptr;
        return KVERR;
    }
    count = polygons->GetN();
    list = polygons->GetArray();
    return KVOK;
}

}  // namespace

// ---------------------------------------------------------------------------
// vertex and polygon tables

KvShellVtxToVtxTable::KvShellVtxToVtxTable(int64_t n) : KvHashTable<KvShellVertexHandle>(n) {
    name = "Vtx Table";
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}
KvShellVtxToVtxTable::~KvShellVtxToVtxTable() { nAlloc.fetch_sub(1, std::memory_order_relaxed); }

KvShellPlgToPlgTable::KvShellPlgToPlgTable(int64_t n) : KvHashTable<KvShellPolygonHandle>(n) {
    name = "Plg Table";
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}
KvShellPlgToPlgTable::~KvShellPlgToPlgTable() { nAlloc.fetch_sub(1, std::memory_order_relaxed); }

KvShellVtxToPlgTableEntry::KvShellVtxToPlgTableEntry() { nAlloc.fetch_add(1, std::memory_order_relaxed); }
KvShellVtxToPlgTableEntry::~KvShellVtxToPlgTableEntry() { nAlloc.fetch_sub(1, std::memory_order_relaxed); }

KvShellVtxToPlgTable::KvShellVtxToPlgTable(int64_t n) : KvHashTable<KvShellVtxToPlgTableEntry*>(n) {
    name = "Vtx to Plg Table";
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}

KvShellVtxToPlgTable::~KvShellVtxToPlgTable() {
    FreeEntries();
    nAlloc.fetch_sub(1, std::memory_order_relaxed);
}

void KvShellVtxToPlgTable::FreeEntries() { DeleteValuesAndCleanUp(*this); }

KVRESULT KvShellVtxToPlgTable::AddPolygon(const KvShell*, KvShellPolygonHandle polygon) {
    for (const KvShellVertexHandle v : polygon->payload.vertexList) {
        const uint32_t key = KeyOf(v);
        if (KvShellVtxToPlgTableEntry* entry = FindElement(key)) {
            entry->Append(polygon);
            continue;
        }
        KvShellVtxToPlgTableEntry* entry = NewObject<KvShellVtxToPlgTableEntry>();
        if (!entry) {
            KvExceptionHandler::Notify(1, "KvShellVtxToPlgTable::AddPolygon()");
            return KVERR;
        }
        entry->Append(polygon);
        if (!AddElement(key, entry)) {
            delete entry;
            KvErrorPrintf("KvShellVtxToPlgTable::AddPolygon()\n");
            KvErrorPrintf("  Cannot add element\n");
        }
    }
    return KVOK;
}

KVRESULT KvShellVtxToPlgTable::DeletePolygon(const KvShell*, KvShellPolygonHandle polygon) {
    for (const KvShellVertexHandle v : polygon->payload.vertexList) {
        const uint32_t key = KeyOf(v);
        KvShellVtxToPlgTableEntry* entry = FindElement(key);
        if (!entry) {
            KvErrorPrintf("KvShellVtxToPlgTable::DeletePolygon()\n");
            KvErrorPrintf("  Cannot find an entry\n");
            return KVERR;
        }
        const int64_t at = IndexOf(*entry, polygon);
        if (at < 0) continue;
        entry->Delete(at);
        DropIfEmpty(*this, key, entry);
    }
    return KVOK;
}

// ---------------------------------------------------------------------------
// vertex-to-edge table

KvShellVtxToEdgTable::KvShellVtxToEdgTable(int64_t n)
    : KvFixedLengthToMultiHashTable<KvShellVtxToEdgTableElem, 1, 8>(n) {
    name = "Vtx to Edge Table";
}

KvShellVtxToEdgTable::~KvShellVtxToEdgTable() {
    KvShellVtxToEdgTableElem::nAlloc.fetch_sub(static_cast<int32_t>(nElement), std::memory_order_relaxed);
}

void KvShellVtxToEdgTable::PrepareTable() {
    KvShellVtxToEdgTableElem::nAlloc.fetch_sub(static_cast<int32_t>(nElement), std::memory_order_relaxed);
    KvFixedLengthToMultiHashTable<KvShellVtxToEdgTableElem, 1, 8>::PrepareTable();
}

KvShellVtxToEdgTableValues* KvShellVtxToEdgTable::FindEntry(KvShellVertexHandle v) {
    const uint32_t key = KeyOf(v);
    return FindElement(1, &key);
}

const KvShellVtxToEdgTableValues* KvShellVtxToEdgTable::FindEntry(KvShellVertexHandle v) const {
    const uint32_t key = KeyOf(v);
    return const_cast<KvShellVtxToEdgTable*>(this)->FindElement(1, &key);
}

namespace {

void Uncount(KVRESULT removed) {
    if (removed == KVOK) KvShellVtxToEdgTableElem::nAlloc.fetch_sub(1, std::memory_order_relaxed);
}

KvShellVtxToEdgTableElem* FindValue(KvShellVtxToEdgTableValues* values, KvShellVertexHandle v) {
    if (!values) return nullptr;
    for (auto& e : *values)
        if (e.vertex == v) return &e;
    return nullptr;
}

}  // namespace

KVRESULT KvShellVtxToEdgTable::AddEdge(const KvShell*, KvShellVertexHandle a, KvShellVertexHandle b) {
    if (KvShellVtxToEdgTableElem* ab = FindValue(FindEntry(a), b)) {
        ++ab->useCount;
        KvShellVtxToEdgTableElem* ba = FindValue(FindEntry(b), a);
        if (!ba) {
            KvErrorPrintf("KvShellVtxToEdgTable::AddEdge()\n");
            KvErrorPrintf("  Detected a conflict in the table.\n");
            return KVERR;
        }
        ++ba->useCount;
        return KVOK;
    }
    const uint32_t ka = KeyOf(a), kb = KeyOf(b);
    const bool added = AddElement(1, &ka, KvShellVtxToEdgTableElem(b, 1)) == KVOK;
    if (added) KvShellVtxToEdgTableElem::nAlloc.fetch_add(1, std::memory_order_relaxed);
    if (!added || !AddElement(1, &kb, KvShellVtxToEdgTableElem(a, 1))) {
        KvErrorPrintf("KvShellVtxToEdgTable::AddEdge()\n");
        KvErrorPrintf("  Cannot add a new element.\n");
        return KVERR;
    }
    KvShellVtxToEdgTableElem::nAlloc.fetch_add(1, std::memory_order_relaxed);
    return KVOK;
}

KVRESULT KvShellVtxToEdgTable::DeleteEdge(const KvShell*, KvShellVertexHandle a, KvShellVertexHandle b) {
    if (!FindEntry(a) || !FindEntry(b)) return KVERR;
    const uint32_t ka = KeyOf(a), kb = KeyOf(b);
    int found = 0;
    if (KvShellVtxToEdgTableElem* ab = FindValue(FindEntry(a), b)) {
        ++found;
        if (ab->useCount == 1)
            Uncount(DeleteElement(1, &ka, KvShellVtxToEdgTableElem(b, 0)));
        else
            --ab->useCount;
    }
    // The removal may have taken b's entry with it when a and b coincide.
    KvShellVtxToEdgTableValues* bValues = FindEntry(b);
    if (!bValues) {
        KvErrorPrintf("KvShellVtxToEdgTable::DeleteEdge()\n");
        KvErrorPrintf("  Vertex to edge table has inconsistency.\n");
        return KVERR;
    }
    if (KvShellVtxToEdgTableElem* ba = FindValue(bValues, a)) {
        ++found;
        if (ba->useCount == 1)
            Uncount(DeleteElement(1, &kb, KvShellVtxToEdgTableElem(a, 0)));
        else
            --ba->useCount;
    }
    return found == 2 ? KVOK : KVERR;
}

// ---------------------------------------------------------------------------
// edge-to-polygon table

KvShellEdgToPlgTableEdgeList::KvShellEdgToPlgTableEdgeList(KvListAllocator<KvShellEdgToPlgTablePolygonList>* pool)
    : KvListContainer<KvShellEdgToPlgTablePolygonList>(pool) {
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}
KvShellEdgToPlgTableEdgeList::~KvShellEdgToPlgTableEdgeList() { nAlloc.fetch_sub(1, std::memory_order_relaxed); }

KvShellEdgToPlgTable::KvShellEdgToPlgTable(int64_t n) : KvHashTable<KvShellEdgToPlgTableEdgeList*>(n) {
    name = "Edge to Plg Table";
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}

KvShellEdgToPlgTable::~KvShellEdgToPlgTable() {
    FreeEdges();
    nAlloc.fetch_sub(1, std::memory_order_relaxed);
}

void KvShellEdgToPlgTable::FreeEdges() {
    DeleteValuesAndCleanUp(*this);
    nEdge = 0;
    firstEdge = lastEdge = nullptr;
    recordPool.ReleaseUnusedBlocks();
}

KvShellEdgeHandle KvShellEdgToPlgTable::FindEdge(uint32_t k1, uint32_t k2) const {
    KvShellEdgToPlgTableEdgeList* list = FindElement(KvShellEdgeHashKey(k1, k2));
    if (!list) return nullptr;
    for (KvShellEdgeHandle e = list->first; e; e = e->next) {
        const uint32_t a = KeyOf(e->payload.vertex1), b = KeyOf(e->payload.vertex2);
        if ((a == k1 && b == k2) || (a == k2 && b == k1)) return e;
    }
    return nullptr;
}

KvShellEdgeHandle KvShellEdgToPlgTable::FindEdgeByHandles(KvShellEdgToPlgTableEdgeList* list, KvShellVertexHandle a,
                                                          KvShellVertexHandle b) const {
    for (KvShellEdgeHandle e = list->first; e; e = e->next) {
        const auto& r = e->payload;
        if ((r.vertex1 == a && r.vertex2 == b) || (r.vertex1 == b && r.vertex2 == a)) return e;
    }
    return nullptr;
}

KVRESULT KvShellEdgToPlgTable::AddPolygon(const KvShell*, KvShellPolygonHandle polygon) {
    const bool ok = ForEachSide(polygon, [&](int64_t, KvShellVertexHandle p, KvShellVertexHandle c, uint32_t key) {
        KvShellEdgToPlgTableEdgeList* list = FindElement(key);
        if (list) {
            if (KvShellEdgeHandle e = FindEdgeByHandles(list, p, c)) {
                e->payload.polygons.Append(polygon);
                return true;
            }
        } else {
            list = NewObject<KvShellEdgToPlgTableEdgeList>(&recordPool);
            if (!list) {
                KvExceptionHandler::Notify(1, "KvShellEdgToPlgTable::AddPolygon()\n");
                return false;
            }
            if (!AddElement(key, list)) {
                delete list;
                KvErrorPrintf("KvShellEdgToPlgTable::AddPolygon()\n");
                KvErrorPrintf("  Cannot add an element\n");
                return false;
            }
        }
        KvShellEdgeHandle e = list->Create();
        if (!e) {
            DropIfEmpty(*this, key, list);
            return false;
        }
        auto& r = e->payload;
        r.vertex1 = p;
        r.vertex2 = c;
        r.polygons.Set(0, nullptr);
        r.polygons.Append(polygon);
        ++nEdge;
        r.previousEdge = lastEdge;
        r.nextEdge = nullptr;
        (lastEdge ? lastEdge->payload.nextEdge : firstEdge) = e;
        lastEdge = e;
        return true;
    });
    return ok ? KVOK : KVERR;
}

KVRESULT KvShellEdgToPlgTable::DeletePolygon(const KvShell*, KvShellPolygonHandle polygon) {
    const bool ok = ForEachSide(polygon, [&](int64_t i, KvShellVertexHandle p, KvShellVertexHandle c, uint32_t key) {
        KvShellEdgToPlgTableEdgeList* list = FindElement(key);
        if (!list) {
            KvErrorPrintf("KvShellEdgToPlgTable::DeletePolygon()\n");
            KvErrorPrintf("  Cannot find a polygon to be deleted(2)\n");
            return false;
        }
        KvShellEdgeHandle e = FindEdgeByHandles(list, p, c);
        if (!e) {
            KvErrorPrintf("KvShellEdgToPlgTable::DeletePolygon()\n");
            KvErrorPrintf("  Cannot find a polygon to be deleted(1)\n");
            return false;
        }
        auto& polys = e->payload.polygons;
        const int64_t at = IndexOf(polys, polygon);
        if (at < 0) {
            KvErrorPrintf("KvShellEdgToPlgTable::DeletePolygon()\n");
            KvErrorPrintf("  Cannot find a polygon to be deleted(0) %d %d\n", static_cast<int>(polys.GetN()),
                          static_cast<int>(i));
            for (const KvShellPolygonHandle q : polys) KvErrorPrintf("LIST %d\n", static_cast<int>(KeyOf(q)));
            KvErrorPrintf("WANT %d\n", static_cast<int>(KeyOf(polygon)));
            return false;
        }
        polys.Delete(at);
        if (polys.GetN() > 0) return true;
        --nEdge;
        auto& r = e->payload;
        (r.previousEdge ? r.previousEdge->payload.nextEdge : firstEdge) = r.nextEdge;
        (r.nextEdge ? r.nextEdge->payload.previousEdge : lastEdge) = r.previousEdge;
        r.previousEdge = r.nextEdge = nullptr;
        list->Delete(e);
        DropIfEmpty(*this, key, list);
        return true;
    });
    return ok ? KVOK : KVERR;
}

// ---------------------------------------------------------------------------
// the table

KvShellSearchTable::KvShellSearchTable() : KvShellSearchTable(1024) {}

KvShellSearchTable::KvShellSearchTable(int64_t n)
    : vertexTable(n < 1 ? 1 : n),
      vertexToEdgeTable(n < 1 ? 1 : n),
      polygonTable(n < 1 ? 1 : n),
      vertexToPolygonTable(n < 1 ? 1 : n),
      edgeToPolygonTable(n < 1 ? 1 : n) {
    EnableAutoResizing();
}

KvShellSearchTable::~KvShellSearchTable() {
    if (shell) shell->DetachSearchTable();
}

void KvShellSearchTable::EnableAutoResizing(int64_t min, int64_t max) {
    vertexTable.EnableAutoResizing(min, max);
    vertexToEdgeTable.EnableAutoResizing(min, max);
    polygonTable.EnableAutoResizing(min, max);
    vertexToPolygonTable.EnableAutoResizing(min, max);
    edgeToPolygonTable.EnableAutoResizing(min, max);
}

void KvShellSearchTable::EnableAutoResizing() { EnableAutoResizing(0, 0); }

KVRESULT KvShellSearchTable::CleanUp() {
    if (shell) return KVERR;
    vertexTable.CleanUp();
    vertexToEdgeTable.PrepareTable();
    polygonTable.CleanUp();
    vertexToPolygonTable.FreeEntries();
    edgeToPolygonTable.FreeEdges();
    return KVOK;
}

KVRESULT KvShellSearchTable::AddVertex(const KvShell*, KvShellVertexHandle vertex) {
    vertexTable.AddElement(KeyOf(vertex), vertex);
    return KVOK;
}

KVRESULT KvShellSearchTable::DeleteVertex(const KvShell*, KvShellVertexHandle vertex) {
    return vertexTable.DeleteElement(KeyOf(vertex));
}

KVRESULT KvShellSearchTable::AddPolygon(const KvShell* s, KvShellPolygonHandle polygon) {
    const KVRESULT r1 = polygonTable.AddElement(KeyOf(polygon), polygon);
    const KVRESULT r2 = vertexToPolygonTable.AddPolygon(s, polygon);
    const KVRESULT r3 = edgeToPolygonTable.AddPolygon(s, polygon);
    const auto& vl = polygon->payload.vertexList;
    const int64_t n = vl.GetN();
    for (int64_t i = 0; i < n; ++i) vertexToEdgeTable.AddEdge(s, vl[i], vl[i + 1 < n ? i + 1 : 0]);
    return r1 && r2 && r3 ? KVOK : KVERR;
}

KVRESULT KvShellSearchTable::DeletePolygon(const KvShell* s, KvShellPolygonHandle polygon) {
    const KVRESULT r1 = polygonTable.DeleteElement(KeyOf(polygon));
    const KVRESULT r2 = vertexToPolygonTable.DeletePolygon(s, polygon);
    const KVRESULT r3 = edgeToPolygonTable.DeletePolygon(s, polygon);
    const auto& vl = polygon->payload.vertexList;
    const int64_t n = vl.GetN();
    for (int64_t i = 0; i < n; ++i) vertexToEdgeTable.DeleteEdge(s, vl[i], vl[i + 1 < n ? i + 1 : 0]);
    return r1 && r2 && r3 ? KVOK : KVERR;
}

KvShellVertexHandle KvShellSearchTable::FindVertex(const KvShell*, uint32_t key) const {
    return vertexTable.FindElement(key);
}

KvShellPolygonHandle KvShellSearchTable::FindPolygon(const KvShell*, uint32_t key) const {
    return polygonTable.FindElement(key);
}

KvShellVtxToPlgTableEntry* KvShellSearchTable::FindPolygonListByVertex(const KvShell* s,
                                                                       KvShellVertexHandle vertex) const {
    const uint32_t key = s ? s->GetSearchKey(vertex) : (vertex ? KeyOf(vertex) : 0);
    return key ? vertexToPolygonTable.FindElement(key) : nullptr;
}

KVRESULT KvShellSearchTable::FindPolygonListByVertex(int64_t& count, const KvShellPolygonHandle*& list,
                                                     const KvShell* s, KvShellVertexHandle vertex) const {
    const KvShellVtxToPlgTableEntry* entry = FindPolygonListByVertex(s, vertex);
    return HandOut(entry && entry->GetN() > 0 ? entry : nullptr, count, list);
}

KVRESULT KvShellSearchTable::FindPolygonListByVertexList(KvArray<KvShellPolygonHandle, 16>& result, KvShell* s,
                                                         int64_t n, const KvShellVertexHandle* vertices) const {
    result.Set(0, nullptr);
    if (n <= 0) return KVERR;
    // Candidates: every polygon at every given vertex, once per listing.
    KvArray<KvShellPolygonHandle, 64> candidates;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVtxToPlgTableEntry* entry = FindPolygonListByVertex(s, vertices[i]);
        if (!entry || entry->GetN() == 0) return KVERR;
        for (const KvShellPolygonHandle p : *entry) candidates.Append(p);
    }
    // Count the listings in the candidates' scratch words, which are saved
    // first and restored in reverse so that repeated candidates get their
    // original value back.
    const int64_t m = candidates.GetN();
    KvArray<int32_t, 64> saved;
    if (!saved.Set(m, nullptr)) return KVERR;
    for (int64_t i = 0; i < m; ++i) saved[i] = candidates[i]->payload.Scratch();
    for (int64_t i = 0; i < m; ++i) candidates[i]->payload.Scratch() = 0;
    for (int64_t i = 0; i < m; ++i) ++candidates[i]->payload.Scratch();
    for (int64_t i = 0; i < m; ++i) {
        const KvShellPolygonHandle c = candidates[i];
        const auto& corners = c->payload.vertexList;
        if (c->payload.Scratch() != n || corners.GetN() != n) continue;
        bool present = false;
        for (const KvShellPolygonHandle r : result) present = present || r == c;
        if (present) continue;
        // Every corner among the given vertices; compared directly so that no
        // vertex scratch word is touched.
        bool all = true;
        for (int64_t k = 0; k < n && all; ++k) {
            bool given = false;
            for (int64_t j = 0; j < n && !given; ++j) given = corners[k] == vertices[j];
            all = given;
        }
        if (all) result.Append(c);
    }
    for (int64_t i = m - 1; i >= 0; --i) candidates[i]->payload.Scratch() = saved[i];
    return result.GetN() > 0 ? KVOK : KVERR;
}

KVRESULT KvShellSearchTable::CheckPolygonExist(KvShell* s, int64_t n, const KvShellVertexHandle* vertices) const {
    KvArray<KvShellPolygonHandle, 16> found;
    return FindPolygonListByVertexList(found, s, n, vertices);
}

// ---------------------------------------------------------------------------
// edges

const KvArray<KvShellPolygonHandle, 2>* KvShellSearchTable::FindPolygonListByEdge(const KvShell*, uint32_t k1,
                                                                                 uint32_t k2) const {
    KvShellEdgeHandle e = edgeToPolygonTable.FindEdge(k1, k2);
    return e ? &e->payload.polygons : nullptr;
}

const KvArray<KvShellPolygonHandle, 2>* KvShellSearchTable::FindPolygonListByEdge(const KvShell* s,
                                                                                 KvShellVertexHandle a,
                                                                                 KvShellVertexHandle b) const {
    if (!a || !b) return nullptr;
    const uint32_t ka = s ? s->GetSearchKey(a) : KeyOf(a);
    const uint32_t kb = s ? s->GetSearchKey(b) : KeyOf(b);
    if (!ka || !kb) return nullptr;
    return FindPolygonListByEdge(s, ka, kb);
}

const KvArray<KvShellPolygonHandle, 2>* KvShellSearchTable::FindPolygonListByEdge(const KvShell*,
                                                                                 KvShellEdgeHandle edge) const {
    return edge ? &edge->payload.polygons : nullptr;
}

KVRESULT KvShellSearchTable::FindPolygonListByEdge(int64_t& count, const KvShellPolygonHandle*& list,
                                                   const KvShell* s, KvShellVertexHandle a,
                                                   KvShellVertexHandle b) const {
    return HandOut(FindPolygonListByEdge(s, a, b), count, list);
}

KVRESULT KvShellSearchTable::FindPolygonListByEdge(int64_t& count, const KvShellPolygonHandle*& list,
                                                   const KvShell* s, KvShellEdgeHandle edge) const {
    return HandOut(FindPolygonListByEdge(s, edge), count, list);
}

int64_t KvShellSearchTable::GetNumPolygonUsingEdge(const KvShell* s, KvShellVertexHandle a,
                                                   KvShellVertexHandle b) const {
    const KvArray<KvShellPolygonHandle, 2>* polys = FindPolygonListByEdge(s, a, b);
    return polys ? polys->GetN() : 0;
}

int64_t KvShellSearchTable::GetNumPolygonUsingEdge(const KvShell* s, uint32_t k1, uint32_t k2) const {
    const KvArray<KvShellPolygonHandle, 2>* polys = FindPolygonListByEdge(s, k1, k2);
    return polys ? polys->GetN() : 0;
}

int64_t KvShellSearchTable::GetNumPolygonUsingEdge(KvShellEdgeHandle edge) const {
    return edge ? edge->payload.polygons.GetN() : 0;
}

KvShellPolygonHandle KvShellSearchTable::NeighborAcross(const KvArray<KvShellPolygonHandle, 2>* polygons,
                                                        KvShellPolygonHandle polygon) const {
    if (!polygons || polygons->GetN() != 2) return nullptr;
    if ((*polygons)[0] == polygon) return (*polygons)[1];
    if ((*polygons)[1] == polygon) return (*polygons)[0];
    return nullptr;
}

KvShellPolygonHandle KvShellSearchTable::GetNeighborPolygon(const KvShell* s, KvShellPolygonHandle polygon,
                                                            int64_t i) const {
    const KvShellPolygon* p = s ? s->GetPolygon(polygon) : (polygon ? &polygon->payload : nullptr);
    if (!p) return nullptr;
    const int64_t n = p->vertexList.GetN();
    if (i < 0 || i >= n) return nullptr;
    const KvShellVertexHandle a = i < n - 1 ? p->vertexList[i] : p->vertexList[0];
    const KvShellVertexHandle b = i < n - 1 ? p->vertexList[i + 1] : p->vertexList[n - 1];
    return NeighborAcross(FindPolygonListByEdge(s, KeyOf(a), KeyOf(b)), polygon);
}

KvShellPolygonHandle KvShellSearchTable::GetNeighborPolygon(const KvShell* s, KvShellPolygonHandle polygon,
                                                            KvShellVertexHandle a, KvShellVertexHandle b) const {
    return NeighborAcross(FindPolygonListByEdge(s, a, b), polygon);
}

KVRESULT KvShellSearchTable::CheckPolygonNeighbor(KvShellPolygonHandle polygon, KvShellPolygonHandle other,
                                                  const KvShell* s) const {
    const KvShellPolygon* p = s ? s->GetPolygon(polygon) : (polygon ? &polygon->payload : nullptr);
    if (!p) return KVERR;
    for (int64_t i = 0; i < p->vertexList.GetN(); ++i)
        if (GetNeighborPolygon(s, polygon, i) == other) return KVOK;
    return KVERR;
}

KVRESULT KvShellSearchTable::GetEdge(const KvShell*, KvShellVertexHandle& a, KvShellVertexHandle& b,
                                     KvShellEdgeHandle edge) const {
    if (!edge) return KVERR;
    a = edge->payload.vertex1;
    b = edge->payload.vertex2;
    return KVOK;
}

KVRESULT KvShellSearchTable::GetEdge(const KvShell*, uint32_t& k1, uint32_t& k2, KvShellEdgeHandle edge) const {
    if (!edge) return KVERR;
    k1 = KeyOf(edge->payload.vertex1);
    k2 = KeyOf(edge->payload.vertex2);
    return KVOK;
}

KVRESULT KvShellSearchTable::RewindEdgeIterator(const KvShell*, KvShellEdgeHandle& edge) const {
    edge = edgeToPolygonTable.firstEdge;
    return edge ? KVOK : KVERR;
}

KVRESULT KvShellSearchTable::FindNextEdge(const KvShell*, KvShellEdgeHandle& edge) const {
    edge = edge ? edge->payload.nextEdge : edgeToPolygonTable.firstEdge;
    return edge ? KVOK : KVERR;
}

const KvShellVtxToEdgTableValues* KvShellSearchTable::FindEdgeListByVertex(const KvShell* s,
                                                                           KvShellVertexHandle vertex) const {
    const uint32_t key = s ? s->GetSearchKey(vertex) : (vertex ? KeyOf(vertex) : 0);
    if (!key) return nullptr;
    return const_cast<KvShellVtxToEdgTable&>(vertexToEdgeTable).FindElement(1, &key);
}
