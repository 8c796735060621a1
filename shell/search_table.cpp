// The shell search table and its five sub-tables.
#include "shell/search_table.h"

#include <new>


// The counts of the table classes follow their constructors and destructors; the counts of
// entries, elements and edge lists follow what the tables hold. They are changed with relaxed
// order because no other memory is published through them.
std::atomic<int32_t> KvShellVtxToVtxTable::nAlloc{0};
std::atomic<int32_t> KvShellPlgToPlgTable::nAlloc{0};
// Counts vertices that have a slot in the vertex-to-polygon table, not pooled entry records:
// AddPolygon raises it when a key is added, even while the one polygon's number sits in the slot
// itself. FreeEntries takes the whole of nElement off at once.
KvLiveCount KvShellVtxToPlgTableEntry::nAlloc;
std::atomic<int32_t> KvShellVtxToPlgTable::nAlloc{0};
// Counts joined vertices, so an edge between two vertices counts twice, once in the list of either
// end.
KvLiveCount KvShellVtxToEdgTableElem::nAlloc;
std::atomic<int32_t> KvShellEdgToPlgTablePolygonList::nAlloc{0};
// Counts hash keys in use, not edges: edges of different vertex pairs whose keys hash alike share
// one slot and one count.
KvLiveCount KvShellEdgToPlgTableEdgeList::nAlloc;
std::atomic<int32_t> KvShellEdgToPlgTable::nAlloc{0};

namespace {

inline uint32_t KeyOf(KvShellVertexHandle v) { return v->payload.searchKey; }
inline uint32_t KeyOf(KvShellPolygonHandle p) { return p->payload.searchKey; }

// The place of a polygon in a list, or -1.
template <typename L>
int64_t IndexOf(const L& list, KvShellPolygonHandle polygon) {
    for (int64_t i = 0; i < list.GetN(); ++i)
        if (list[i] == polygon) return i;
    return -1;
}

// Calls side(i, p, c, key) for every side of a corner list, from the corner
// before corner i (p) to corner i (c), with the side's edge hash key, until
// it returns false; false then.
template <typename F>
bool ForEachSide(int64_t n, const KvShellVertexHandle* vl, F side) {
    // An empty list has no side, and vl[n - 1] below would read before the array.
    if (n == 0) return true;
    KvShellVertexHandle p = vl[n - 1];
    // p takes corner i before i moves on. Corners a, b, c give the sides c-a, a-b, b-c, numbered
    // 0, 1, 2, so side i ends at corner i.
    for (int64_t i = 0; i < n; p = vl[i], ++i)
        if (!side(i, p, vl[i], KvShellEdgeHashKey(KeyOf(p), KeyOf(vl[i])))) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// vertex and polygon tables

KvShellVtxToVtxTable::KvShellVtxToVtxTable(int64_t n) : KvShellKeyTable<KvShellVertexHandle>(n) {
    name = "Vtx Table";
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}
KvShellVtxToVtxTable::~KvShellVtxToVtxTable() { nAlloc.fetch_sub(1, std::memory_order_relaxed); }

KvShellPlgToPlgTable::KvShellPlgToPlgTable(int64_t n) : KvShellKeyTable<KvShellPolygonHandle>(n) {
    name = "Plg Table";
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}
KvShellPlgToPlgTable::~KvShellPlgToPlgTable() { nAlloc.fetch_sub(1, std::memory_order_relaxed); }

KvShellVtxToPlgTable::KvShellVtxToPlgTable(int64_t n) : KvShellKeyTable<KvShellRecordNumber>(n) {
    name = "Vtx to Plg Table";
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}

KvShellVtxToPlgTable::~KvShellVtxToPlgTable() {
    // FreeEntries reads nElement of the base table and empties it, so it runs here in the body,
    // before the base class is destroyed.
    FreeEntries();
    nAlloc.fetch_sub(1, std::memory_order_relaxed);
}

// Makes a small entry of one or two polygon numbers and returns the word for the slot, or 0 when
// no record can be had. A slot word without kEntry is a polygon number itself, kEntry alone marks
// a number of entryPool, and kEntry with kSmall one of smallPool. A b of 0 means no second
// polygon, so 0 cannot stand for a polygon here.
uint32_t KvShellVtxToPlgTable::NewEntry(uint32_t a, uint32_t b) {
    KvShellVtxToPlgTableSmallEntry* entry = nullptr;
    const uint32_t number = smallPool.Take(entry);
    // A number that already has one of the mark bits could not be told from its marked form, so
    // the record goes back and the call fails as if the pool were empty. A number of 0 passes this
    // line, as there is nothing to give back.
    if (number & (kEntry | kSmall)) smallPool.Give(number);  // past the marked numbers' range
    if (!number || (number & (kEntry | kSmall))) return 0;
    entry->Append(a);
    if (b) entry->Append(b);
    return number | kEntry | kSmall;
}

// Appends p to the entry that r names; the caller has made sure that kEntry is set. A small entry
// that is full is exchanged for one of entryPool, which changes r.number, so a copy of the slot
// word taken before the call is stale after it. On false the slot and the old entry are as they
// were.
bool KvShellVtxToPlgTable::AppendToEntry(KvShellRecordNumber& r, uint32_t p) {
    if (!(r.number & kSmall)) return entryPool.At(r.number & ~kEntry)->Append(p) == KVOK;
    const uint32_t smallNumber = r.number & ~(kEntry | kSmall);
    KvShellVtxToPlgTableSmallEntry* small = smallPool.At(smallNumber);
    if (!small->IsFull()) {
        small->Append(p);
        return true;
    }
    // The larger record is taken before the small one is touched, so that failing here loses no
    // polygon.
    KvShellVtxToPlgTableEntry* entry = nullptr;
    const uint32_t number = entryPool.Take(entry);
    if (number & (kEntry | kSmall)) entryPool.Give(number, entry);  // past the marked numbers' range
    if (!number || (number & (kEntry | kSmall))) return false;
    for (int32_t i = 0; i < small->GetN(); ++i) entry->Append((*small)[i]);  // within the entry's place
    entry->Append(p);
    // The small record goes back once its numbers are copied, and the slot is switched to the new
    // number with kSmall off, which sends later calls to entryPool.
    small->Clear();
    smallPool.Give(smallNumber, small);
    r.number = number | kEntry;
    return true;
}

void KvShellVtxToPlgTable::FreeEntries() {
    // The keys are counted off while nElement still tells how many there are; CleanUp below
    // empties the table.
    KvShellVtxToPlgTableEntry::nAlloc.fetch_sub(static_cast<int32_t>(nElement), std::memory_order_relaxed);
    // Every entry in use is listed: the pools go whole.
    entryPool.ReleaseAllIfListed(entryPool.GetLive());
    smallPool.ReleaseAllIfListed(smallPool.GetLive());
    CleanUp();
    // Forgotten so that the next AddPolygon takes the pool from the polygon it is given, which may
    // belong to another shell.
    polygonPool_ = nullptr;
}

KVRESULT KvShellVtxToPlgTable::AddPolygon(const KvShell* shell, KvShellPolygonHandle polygon) {
    const auto& vl = polygon->payload.vertexList;
    return AddPolygon(shell, polygon, vl.GetN(), vl.GetArray());
}

// Lists the polygon once per corner, so one that meets a vertex at two corners is listed there
// twice, the two listings side by side. The corners are an argument of their own because
// RestoreDroppedCorners enters a single corner. When an entry cannot be made or grown it returns
// KVERR at that corner, and the corners before it stay entered.
KVRESULT KvShellVtxToPlgTable::AddPolygon(const KvShell*, KvShellPolygonHandle polygon, int64_t n,
                                          const KvShellVertexHandle* corners) {
    if (n == 0) return KVOK;
    if (!polygonPool_) polygonPool_ = polygon->GetBlock()->allocator;
    const uint32_t p = KvShellPolygonPool::NumberOf(polygon);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t key = KeyOf(corners[i]);
        // A vertex's first polygon goes in the slot where the search ended
        // (in an entry when its number would read as marked).
        bool added = false;
        // Stays 0 unless the function handed to FindOrAdd takes an entry. That function runs for a
        // missing key, so when no slot could be had this number tells which entry to give back.
        uint32_t made = 0;
        KvShellRecordNumber* r =
            FindOrAdd(key, [&] { return KvShellRecordNumber{p & kEntry ? made = NewEntry(p, 0) : p}; }, added);
        if (!r) {
            if (made) GiveBack(made & ~kEntry);
            KvErrorPrintf("KvShellVtxToPlgTable::AddPolygon()\n");
            KvErrorPrintf("  Cannot add element\n");
            continue;
        }
        if (added) {
            KvShellVtxToPlgTableEntry::nAlloc.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // The slot holds a bare polygon number. NewEntry works on the pools and not on the key
        // table, so r still points at the slot when the marked number is written over the old one.
        // On failure the first polygon keeps its slot.
        if (!(r->number & kEntry)) {
            // The second polygon: both move to an entry.
            const uint32_t entry = NewEntry(r->number, p);
            if (!entry) {
                KvExceptionHandler::Notify(1, "KvShellVtxToPlgTable::AddPolygon()");
                return KVERR;
            }
            r->number = entry;
            continue;
        }
        if (!AppendToEntry(*r, p)) {
            KvExceptionHandler::Notify(1, "KvShellVtxToPlgTable::AddPolygon()");
            return KVERR;
        }
    }
    return KVOK;
}

KVRESULT KvShellVtxToPlgTable::DeletePolygon(const KvShell* shell, KvShellPolygonHandle polygon) {
    const auto& vl = polygon->payload.vertexList;
    return DeletePolygon(shell, polygon, vl.GetN(), vl.GetArray());
}

// Takes out one listing per corner, the mirror of AddPolygon. With corners a, a, b the entry of a
// is [p, p]: the first corner leaves [p], which moves back into the slot, and the second finds the
// bare p and deletes the key. A corner where p is not listed is passed over, while a vertex
// without a slot ends the call with KVERR.
KVRESULT KvShellVtxToPlgTable::DeletePolygon(const KvShell*, KvShellPolygonHandle polygon, int64_t n,
                                             const KvShellVertexHandle* corners, const KvShellDroppedKeys& dropped) {
    const uint32_t p = KvShellPolygonPool::NumberOf(polygon);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t key = KeyOf(corners[i]);
        // Drop has already removed the slots of these vertices, so looking one up would be
        // reported as a missing entry.
        if (dropped.Holds(key)) continue;
        KvShellRecordNumber* r = FindValue(key);
        if (!r) {
            KvErrorPrintf("KvShellVtxToPlgTable::DeletePolygon()\n");
            KvErrorPrintf("  Cannot find an entry\n");
            return KVERR;
        }
        if (!(r->number & kEntry)) {
            if (r->number != p) continue;
            DeleteElement(key);
            KvShellVtxToPlgTableEntry::nAlloc.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        // kSmall is left in the number: it picks the pool here, and the calls to GiveBack in this
        // class pass their numbers in this form.
        const uint32_t number = r->number & ~kEntry;
        int32_t left = 0;
        uint32_t first = 0;
        if (number & kSmall) {
            KvShellVtxToPlgTableSmallEntry* small = smallPool.At(number & ~kSmall);
            const int64_t at = small->IndexOf(p);
            if (at < 0) continue;
            small->Delete(at);
            left = small->GetN();
            first = left > 0 ? (*small)[0] : 0;
        } else {
            KvShellVtxToPlgTableEntry* entry = entryPool.At(number);
            const int64_t at = entry->IndexOf(p);
            if (at < 0) continue;
            entry->Delete(at);
            left = entry->GetN();
            first = left > 0 ? (*entry)[0] : 0;
        }
        // A last polygon whose number has the kEntry bit stays in its entry, since in the slot it
        // would be read as an entry's number. An entry of entryPool that shrinks to two or more
        // polygons also stays where it is; it is not moved back to a small one.
        if (left == 1 && !(first & kEntry)) {
            // One polygon left: back into the slot.
            r->number = first;
            GiveBack(number);
        } else if (left == 0) {
            // The number was copied out of the slot above, because r must not be read once its key
            // is deleted.
            DeleteElement(key);
            GiveBack(number);
            KvShellVtxToPlgTableEntry::nAlloc.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    return KVOK;
}

// Removes all dropped vertices in one pass over the slots instead of one search per corner. The
// first function gives the entry back at the moment it answers yes, so a record must not be asked
// about twice. The second only prefetches entries that will be given back and changes nothing.
void KvShellVtxToPlgTable::Drop(const KvShellDroppedKeys& dropped) {
    int64_t gone = 0;
    RemoveIf(
        [&](uint32_t key, const KvShellRecordNumber& r) {
            if (!dropped.Holds(key)) return false;
            if (r.number & kEntry) GiveBack(r.number & ~kEntry);
            ++gone;
            return true;
        },
        [&](uint32_t key, const KvShellRecordNumber& r) {
            if ((r.number & kEntry) && dropped.Holds(key))
                __builtin_prefetch((r.number & kSmall) ? static_cast<const void*>(smallPool.At(r.number & ~(kEntry | kSmall)))
                                                       : static_cast<const void*>(entryPool.At(r.number & ~kEntry)),
                                   1);
        });
    KvShellVtxToPlgTableEntry::nAlloc.fetch_sub(gone, std::memory_order_relaxed);
}

namespace {

// Moves a table's pooled entries into the fewest blocks, when at most a
// third of the pool is in use (a shell that lost most of its vertices); the
// pool keeps freed records for itself otherwise. Entries keep their values
// and their table places; only their numbers change.
// Only values whose bits under `mask` are `mark` name an entry of the pool;
// its number is the rest.
template <typename Values, typename Pool, typename Table>
bool Repack(Pool& pool, Table& table, uint32_t mask = 0, uint32_t mark = 0) {
    // Small pools are left alone, as there is little to win. With a capacity of 4096, 1365 live
    // records are repacked (3 * 1365 = 4095), but 1366 are not (4098).
    const int64_t live = pool.GetLive(), capacity = pool.GetCapacity();
    if (capacity < 4096 || 3 * live > capacity) return false;
    Pool fresh;
    // All the room is taken before the first record moves, so a failure here leaves the pool and
    // the table as they were.
    if (!fresh.Grow(live)) return false;
    table.ForEachValue([&](KvShellRecordNumber& r) {
        // With the default mask and mark of 0 this lets all values through, which suits a table
        // whose values are plain entry numbers. The vertex-to-polygon table needs the test to pass
        // over bare polygon numbers and entries of its other pool.
        if ((r.number & mask) != mark) return;
        decltype(pool.At(0)) moved = nullptr;
        const uint32_t number = fresh.Take(moved);  // cannot fail after the growth
        // The casts move just the list of values and leave the record's other fields to the pool.
        // The move also hands over the list's heap block and empties the old list, so destroying
        // the old pool does not free a block that the new record now owns.
        static_cast<Values&>(*moved) = std::move(static_cast<Values&>(*pool.At(r.number & ~mask)));
        r.number = number | mark;
    });
    pool.Swap(fresh);  // the old blocks go with `fresh`
    return true;
}

}  // namespace

bool KvShellVtxToPlgTable::RepackEntries() {
    // Both calls test the same two bits and differ in the mark: both bits name a small entry,
    // kEntry alone a large one. A bare polygon number matches neither and keeps its value.
    const bool small = Repack<KvShellVtxToPlgTableSmallEntry>(smallPool, *this, kEntry | kSmall, kEntry | kSmall);
    // The new call stands left of the || so that it runs whatever the small pool gave; the other
    // way round, a repacked small pool would keep the large one from being tried.
    return Repack<KvShellNumberList>(entryPool, *this, kEntry | kSmall, kEntry) || small;
}

// ---------------------------------------------------------------------------
// vertex-to-edge table

bool KvShellVtxToEdgTable::RepackEntries() {
    // The values of this key table are entry numbers without marks, so the default mask and mark
    // apply.
    return Repack<KvShellVtxToEdgTableValues>(entryPool, entries);
}

KvShellVtxToEdgTable::KvShellVtxToEdgTable(int64_t n) : entries(n) { entries.name = name; }

KvShellVtxToEdgTable::~KvShellVtxToEdgTable() { PrepareTable(); }

// Empties the table, first by letting the pool go as a whole. When the pool declines, the entries
// are cleared and given back one at a time, which must be done while the key table still lists
// their numbers. nElement counts joined vertices here and entries.nElement the vertices that have
// a list.
void KvShellVtxToEdgTable::PrepareTable() {
    KvShellVtxToEdgTableElem::nAlloc.fetch_sub(static_cast<int32_t>(nElement), std::memory_order_relaxed);
    if (entryPool.ReleaseAllIfListed(entries.nElement)) {
        entries.CleanUp();
        nElement = 0;
        return;
    }
    entries.ForEach([&](const KvShellRecordNumber& r) {
        // Cleared before it is given back, so that the list's heap block is freed and the record
        // carries no values into the pool.
        entryPool.At(r.number)->Clear();
        entryPool.Give(r.number);
    });
    entries.CleanUp();
    nElement = 0;
    entryPool.ReleaseIfUnused();
}

void KvShellVtxToEdgTable::ReleaseStorage() {
    PrepareTable();
    // PrepareTable returns early when the pool went as a whole and skips its own call of
    // ReleaseIfUnused, so the call is made here for both ways out.
    entryPool.ReleaseIfUnused();
    entries.ReleaseSlots();
}

// The key table gives a record number and the pool turns it into an address; a vertex without
// edges has no key and gives null. The address goes stale when RepackEntries moves the records.
KvShellVtxToEdgTableEntry* KvShellVtxToEdgTable::FindEntry(uint32_t key) const {
    const KvShellRecordNumber* r = entries.FindValue(key);
    return r ? entryPool.At(r->number) : nullptr;
}

KvShellVtxToEdgTableValues* KvShellVtxToEdgTable::FindEntry(KvShellVertexHandle v) { return FindEntry(KeyOf(v)); }

const KvShellVtxToEdgTableValues* KvShellVtxToEdgTable::FindEntry(KvShellVertexHandle v) const {
    return FindEntry(KeyOf(v));
}

namespace {

// The place of `joined` in a vertex's list, or -1.
inline __attribute__((always_inline)) int64_t IndexOfJoined(const KvShellVtxToEdgTableValues& values,
                                                            KvShellVertexHandle joined) {
    return values.FindIf([joined](const KvShellVtxToEdgTableElem& e) { return e.vertex == joined; });
}

// Gives a pointer into the list itself, so that callers can change the use count in place. It must
// not be kept across an append or a removal on the same list, as both can move values.
inline __attribute__((always_inline)) KvShellVtxToEdgTableElem* FindValue(KvShellVtxToEdgTableValues* values,
                                                                          KvShellVertexHandle v) {
    if (!values) return nullptr;
    const int64_t i = IndexOfJoined(*values, v);
    return i < 0 ? nullptr : &(*values)[i];
}

}  // namespace

// Adds `joined` with one use at the end of v's list, making the entry when
// v has none.
KVRESULT KvShellVtxToEdgTable::Append(KvShellVertexHandle v, KvShellVertexHandle joined,
                                      KvShellVtxToEdgTableEntry* entry) {
    const uint32_t key = KeyOf(v);
    bool made = false;
    uint32_t number = 0;
    // A caller that has already looked the entry up passes it and saves the search. Otherwise
    // FindOrAdd either finds the key, and the entry is read from its number, or takes a fresh
    // record that `entry` then points at.
    if (!entry) {
        const KvShellRecordNumber* r =
            entries.FindOrAdd(key, [&] { return KvShellRecordNumber{number = entryPool.Take(entry)}; }, made);
        if (!r) {
            if (number) entryPool.Give(number);
            return KVERR;
        }
        if (!made) entry = entryPool.At(r->number);
    }
    // On failure an entry made just above is undone, key first and record after, so that no vertex
    // is left with an empty list. An entry that was there before is kept.
    if (!entry->Append(KvShellVtxToEdgTableElem(joined, 1))) {
        if (made) {  // no entry without a value
            entries.DeleteElement(key);
            entryPool.Give(number);
        }
        return KVERR;
    }
    ++nElement;
    KvShellVtxToEdgTableElem::nAlloc.fetch_add(1, std::memory_order_relaxed);
    return KVOK;
}

// Takes the first `joined` out of v's list (the last one moves into its
// place); an entry left empty goes.
KVRESULT KvShellVtxToEdgTable::Remove(KvShellVertexHandle v, KvShellVertexHandle joined) {
    const uint32_t key = KeyOf(v);
    const uint32_t number = entries.FindElement(key).number;
    KvShellVtxToEdgTableEntry* entry = entryPool.At(number);
    const int64_t at = entry ? IndexOfJoined(*entry, joined) : -1;
    if (at < 0) {
        KvErrorPrintf("KvShellVtxToEdgTable::DeleteEdge()\n");
        KvErrorPrintf("  Objective not found.\n");
        return KVERR;
    }
    entry->DeleteBySwapping(at);
    // The element counts drop by one joined vertex. If the list is now empty, the key is deleted
    // before the record goes back, so that no slot names a free record; the number was copied at
    // the start for that.
    --nElement;
    KvShellVtxToEdgTableElem::nAlloc.fetch_sub(1, std::memory_order_relaxed);
    if (entry->GetN() == 0) {
        entries.DeleteElement(key);
        entry->Clear();
        entryPool.Give(number);
    }
    return KVOK;
}

// Records the edge at both ends with the same use count. For two triangles on the edge a-b, the
// first call puts b in a's list and a in b's with one use, and the second raises both counts to 2.
// Finding b at a but not a at b means that the two ends disagree, which is reported.
KVRESULT KvShellVtxToEdgTable::AddEdge(const KvShell*, KvShellVertexHandle a, KvShellVertexHandle b) {
    KvShellVtxToEdgTableEntry* ea = FindEntry(KeyOf(a));
    if (KvShellVtxToEdgTableElem* ab = FindValue(ea, b)) {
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
    // The entry of a from the search above is used again, while the entry of b is looked up inside
    // Append. When a and b are one vertex, that second search finds the entry the first Append
    // made, and the vertex ends up listed twice in its own list.
    if (!Append(a, b, ea) || !Append(b, a)) {
        KvErrorPrintf("KvShellVtxToEdgTable::AddEdge()\n");
        KvErrorPrintf("  Cannot add a new element.\n");
        return KVERR;
    }
    return KVOK;
}

// One use fewer of the joined vertex at `at` of the key's entry; the last
// one goes as in Remove.
inline __attribute__((always_inline)) void KvShellVtxToEdgTable::DropUse(uint32_t key, uint32_t number,
                                                                       KvShellVtxToEdgTableEntry* entry,
                                                                       int64_t at) {
    // More than one use left: the count drops and the list keeps its shape. Otherwise the value
    // goes, and with the last value the entry too. The key and the record number are taken by
    // value because the slot they came from may be deleted here.
    if (KvShellVtxToEdgTableElem& e = (*entry)[at]; e.useCount != 1) {
        --e.useCount;
        return;
    }
    entry->DeleteBySwapping(at);
    --nElement;
    KvShellVtxToEdgTableElem::nAlloc.fetch_sub(1, std::memory_order_relaxed);
    if (entry->GetN() > 0) return;
    entries.DeleteElement(key);
    entry->Clear();
    entryPool.Give(number);
}

KVRESULT KvShellVtxToEdgTable::DeleteEdge(const KvShell*, KvShellVertexHandle a, KvShellVertexHandle b) {
    // Two vertices of their own: each entry is looked up once (the removal
    // from a's entry leaves b's record where it is).
    if (KeyOf(a) != KeyOf(b)) {
        const KvShellRecordNumber* ra = entries.FindValue(KeyOf(a));
        const KvShellRecordNumber* rb = entries.FindValue(KeyOf(b));
        KvShellVtxToEdgTableEntry* ea = ra ? entryPool.At(ra->number) : nullptr;
        KvShellVtxToEdgTableEntry* eb = rb ? entryPool.At(rb->number) : nullptr;
        if (!ea || !eb) return KVERR;
        // Both numbers are copied before anything is removed. Dropping the last use at a deletes
        // its key from the slot table that ra and rb point into, so neither may be read after the
        // first DropUse.
        const uint32_t na = ra->number, nb = rb->number;
        // Both places are looked up before either list changes. The lists belong to different
        // entries, so removing from a's leaves the place found in b's right. If one end lacks the
        // other, the end that has it still loses its use and the result is KVERR.
        const int64_t ab = IndexOfJoined(*ea, b), ba = IndexOfJoined(*eb, a);
        if (ab >= 0) DropUse(KeyOf(a), na, ea, ab);
        if (ba >= 0) DropUse(KeyOf(b), nb, eb, ba);
        return ab >= 0 && ba >= 0 ? KVOK : KVERR;
    }
    if (!FindEntry(a) || !FindEntry(b)) return KVERR;
    // From here a and b have the same key, as for a side with both ends at one vertex. AddEdge
    // made two values in the one list, [v:1, v:1]. The first step removes one and the second finds
    // and removes the other, so a full removal counts 2.
    int found = 0;
    if (KvShellVtxToEdgTableElem* ab = FindValue(FindEntry(a), b)) {
        ++found;
        if (ab->useCount == 1)
            Remove(a, b);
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
            Remove(b, a);
        else
            --ba->useCount;
    }
    return found == 2 ? KVOK : KVERR;
}

// Drops the use at a's end alone. DeleteCorners calls it when the other end was dropped and its
// list went with it. The record of a is looked up once and its number handed on, so DropUse need
// not search again.
KVRESULT KvShellVtxToEdgTable::DeleteEdgeAt(KvShellVertexHandle a, KvShellVertexHandle b) {
    const KvShellRecordNumber* r = entries.FindValue(KeyOf(a));
    KvShellVtxToEdgTableEntry* entry = r ? entryPool.At(r->number) : nullptr;
    const int64_t at = entry ? IndexOfJoined(*entry, b) : -1;
    if (at < 0) return KVERR;
    DropUse(KeyOf(a), r->number, entry, at);
    return KVOK;
}

// The one-sided form of AddEdge, for a side whose other end still has its record of a. Calling
// AddEdge there would count the use at that end twice.
KVRESULT KvShellVtxToEdgTable::AddEdgeAt(KvShellVertexHandle a, KvShellVertexHandle b) {
    KvShellVtxToEdgTableEntry* entry = FindEntry(KeyOf(a));
    if (KvShellVtxToEdgTableElem* ab = FindValue(entry, b)) {
        ++ab->useCount;
        return KVOK;
    }
    return Append(a, b, entry);
}

void KvShellVtxToEdgTable::Drop(const KvShellDroppedKeys& dropped) {
    int64_t gone = 0;
    entries.RemoveIf(
        [&](uint32_t key, const KvShellRecordNumber& r) {
            if (!dropped.Holds(key)) return false;
            KvShellVtxToEdgTableEntry* entry = entryPool.At(r.number);
            // Read before Clear, and counted in values rather than keys, because nElement counts
            // joined vertices. The lists of the vertices that stay still name the dropped ones;
            // those uses go later, through DeleteEdgeAt, when the polygons are taken out.
            gone += entry->GetN();
            entry->Clear();
            entryPool.Give(r.number);
            return true;
        },
        [&](uint32_t key, const KvShellRecordNumber& r) {
            if (dropped.Holds(key)) __builtin_prefetch(entryPool.At(r.number), 1);
        });
    nElement -= gone;
    KvShellVtxToEdgTableElem::nAlloc.fetch_sub(gone, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// edge-to-polygon table

KvShellEdgToPlgTable::KvShellEdgToPlgTable(int64_t n) : KvShellKeyTable<KvShellEdgToPlgTableEdgeList>(n) {
    name = "Edge to Plg Table";
    nAlloc.fetch_add(1, std::memory_order_relaxed);
}

KvShellEdgToPlgTable::~KvShellEdgToPlgTable() {
    FreeEdges();
    nAlloc.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

// Empties a record and gives it back to its pool.
template <typename Pool>
void GiveRecord(Pool& pool, KvShellEdgeHandle e, uint32_t number) {
    // The link nextInKey is left to the callers, which set it to 0 first. It matters because
    // AddSideOf does not write that field for the first edge of a key, and a stale link there
    // would tie foreign edges into the key's chain.
    e->key1 = e->key2 = 0;
    e->polygons.Clear();
    e->previousEdge = e->nextEdge = 0;
    pool.Give(number, e);
}

}  // namespace

void KvShellEdgToPlgTable::FreeEdges() {
    // When the pool can be released as a whole, the records need no visit and the bookkeeping is
    // reset in one go. The first and last edge are kept both as address and as number, and the two
    // forms must be reset together.
    if (recordPool.ReleaseAllIfListed(nEdge)) {
        KvShellEdgToPlgTableEdgeList::nAlloc.fetch_sub(static_cast<int32_t>(nElement), std::memory_order_relaxed);
        CleanUp();
        nEdge = 0;
        firstEdge = lastEdge = nullptr;
        firstNumber_ = lastNumber_ = 0;
        polygonPool_ = nullptr;
        return;
    }
    // Along the edge chain, which numbers every record.
    for (uint32_t number = firstNumber_; number;) {
        const KvShellEdgeHandle e = recordPool.At(number);
        // Read first, because GiveRecord sets nextEdge to 0 before the record goes back.
        const uint32_t next = e->nextEdge;
        e->nextInKey = 0;
        GiveRecord(recordPool, e, number);
        number = next;
    }
    ForEach([&](const KvShellEdgToPlgTableEdgeList&) {
        KvShellEdgToPlgTableEdgeList::nAlloc.fetch_sub(1, std::memory_order_relaxed);
    });
    CleanUp();
    nEdge = 0;
    firstEdge = lastEdge = nullptr;
    firstNumber_ = lastNumber_ = 0;
    polygonPool_ = nullptr;
    recordPool.ReleaseIfUnused();
}

// Walks the chain of one hash key. Number 0 ends a chain, as the pool gives null for it. The count
// can exceed one when different vertex pairs share a hash key.
int32_t KvShellEdgToPlgTable::GetNumEdgeOfKey(const KvShellEdgToPlgTableEdgeList& list) const {
    int32_t n = 0;
    for (KvShellEdgeHandle e = recordPool.At(list.first); e; e = recordPool.At(e->nextInKey)) ++n;
    return n;
}

KvShellEdgToPlgTableEdgeList* KvShellEdgToPlgTable::FindElement(uint32_t key) const { return FindValue(key); }

KvShellEdgeHandle KvShellEdgToPlgTable::FindEdge(uint32_t k1, uint32_t k2) const {
    const KvShellEdgToPlgTableEdgeList* list = FindElement(KvShellEdgeHashKey(k1, k2));
    if (!list) return nullptr;
    // The hash key only narrows the search: edges of other vertex pairs may be in the same chain,
    // so both vertex keys are compared. Either direction matches, so the polygons on both sides of
    // an edge meet in one record.
    for (KvShellEdgeHandle e = recordPool.At(list->first); e; e = recordPool.At(e->nextInKey)) {
        if ((e->key1 == k1 && e->key2 == k2) || (e->key1 == k2 && e->key2 == k1)) return e;
    }
    return nullptr;
}

namespace {

// The edge of the vertex keys a and b in a key's chain and the one before it
// (null when it is the first); null when absent.
template <typename Pool>
KvShellEdgeHandle FindInChain(const Pool& pool, const KvShellEdgToPlgTableEdgeList* list, uint32_t a, uint32_t b,
                              KvShellEdgeHandle& before) {
    // `before` trails one step behind e. It stays null when the match is the first in the chain,
    // which tells the caller that the slot and not another edge points at it.
    before = nullptr;
    for (KvShellEdgeHandle e = pool.At(list->first); e; before = e, e = pool.At(e->nextInKey))
        if ((e->key1 == a && e->key2 == b) || (e->key1 == b && e->key2 == a)) return e;
    return nullptr;
}

// The corner of a polygon with the search key; null when none has it.
KvShellVertexHandle CornerWithKey(KvShellPolygonHandle polygon, uint32_t key) {
    for (const KvShellVertexHandle v : polygon->payload.vertexList)
        if (KeyOf(v) == key) return v;
    return nullptr;
}

}  // namespace

KVRESULT KvShellEdgToPlgTable::AddPolygon(const KvShell* shell, KvShellPolygonHandle polygon) {
    const auto& vl = polygon->payload.vertexList;
    return AddPolygon(shell, polygon, vl.GetN(), vl.GetArray());
}

KVRESULT KvShellEdgToPlgTable::AddPolygon(const KvShell*, KvShellPolygonHandle polygon, int64_t n,
                                          const KvShellVertexHandle* corners) {
    if (n == 0) return KVOK;
    // The polygon's number is worked out once, not once a side.
    if (!polygonPool_) polygonPool_ = polygon->GetBlock()->allocator;
    const uint32_t p = KvShellPolygonPool::NumberOf(polygon);
    // The key is carried from side to side, so that the key of a corner is read once rather than
    // for both of its sides. Starting from the last corner gives the closing side first. The test
    // for n == 0 above keeps this read inside the array.
    uint32_t previous = KeyOf(corners[n - 1]);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t key = KeyOf(corners[i]);
        // Stops at the first side that cannot be entered; the sides entered before it stay in the
        // table.
        if (!AddSideOf(p, previous, key, KvShellEdgeHashKey(previous, key))) return KVERR;
        previous = key;
    }
    return KVOK;
}

bool KvShellEdgToPlgTable::AddSide(KvShellPolygonHandle polygon, uint32_t k1, uint32_t k2, uint32_t key) {
    if (!polygonPool_) polygonPool_ = polygon->GetBlock()->allocator;
    return AddSideOf(KvShellPolygonPool::NumberOf(polygon), k1, k2, key);
}

// Enters one side and meets one of three cases: the hash key is new and gets a slot with a new
// record, the edge is known and gains the polygon, or the key is taken by another vertex pair and
// a new record joins its chain. New records also go to the end of the chain through all edges.
inline bool KvShellEdgToPlgTable::AddSideOf(uint32_t polygon, uint32_t k1, uint32_t k2, uint32_t key) {
    // A key's first edge makes its slot where the search ended.
    KvShellEdgeHandle e = nullptr;
    uint32_t number = 0;
    bool added = false;
    KvShellEdgToPlgTableEdgeList* list =
        FindOrAdd(key, [&] { return KvShellEdgToPlgTableEdgeList{number = recordPool.Take(e)}; }, added);
    if (!list) {
        // Without a number the pool had no record to give. With one the record was taken but no
        // slot could be had, so the record goes back.
        if (!number) return false;
        recordPool.Give(number);
        KvErrorPrintf("KvShellEdgToPlgTable::AddPolygon()\n");
        KvErrorPrintf("  Cannot add an element\n");
        return false;
    }
    if (added) {
        KvShellEdgToPlgTableEdgeList::nAlloc.fetch_add(1, std::memory_order_relaxed);
    } else {
        KvShellEdgeHandle before;
        // A polygon with two sides on the same edge is appended twice, once per side. The lists
        // built from a vertex's polygons follow the same rule.
        if (KvShellEdgeHandle found = FindInChain(recordPool, list, k1, k2, before)) {
            found->polygons.Append(polygon);
            return true;
        }
        number = recordPool.Take(e);
        if (!number) return false;
        // New edges go second in their key's chain; the chain's order is
        // not seen outside (the vertex pair picks one edge).
        KvShellEdgeHandle head = recordPool.At(list->first);
        // A chain h, x becomes h, e, x. The slot goes on naming h, so just the two links change.
        e->nextInKey = head->nextInKey;
        head->nextInKey = number;
    }
    e->key1 = k1;
    e->key2 = k2;
    e->polygons.Clear();
    e->polygons.Append(polygon);
    ++nEdge;
    // The edge joins the end of the chain through all edges, so that chain runs in the order in
    // which the edges were first entered. RewindEdgeIterator and FindNextEdge follow it.
    e->previousEdge = lastNumber_;
    e->nextEdge = 0;
    if (lastEdge)
        lastEdge->nextEdge = number;
    else
        firstEdge = e, firstNumber_ = number;
    // The address and the number of the last edge change together: the address is used to link the
    // next edge in, and the number is what that edge stores as its previousEdge.
    lastEdge = e;
    lastNumber_ = number;
    return true;
}

KVRESULT KvShellEdgToPlgTable::DeletePolygon(const KvShell* shell, KvShellPolygonHandle polygon) {
    const auto& vl = polygon->payload.vertexList;
    return DeletePolygon(shell, polygon, vl.GetN(), vl.GetArray());
}

KVRESULT KvShellEdgToPlgTable::DeletePolygon(const KvShell*, KvShellPolygonHandle polygon, int64_t n,
                                             const KvShellVertexHandle* corners, const KvShellDroppedKeys& dropped) {
    // Handles one side at a time and stops at the first one that is not found; sides taken out
    // before that stay out. The corners come as an argument because the polygon may already hold
    // new ones when it is being changed.
    const bool ok = ForEachSide(n, corners, [&](int64_t i, KvShellVertexHandle p, KvShellVertexHandle c, uint32_t key) {
        // Drop removed the records of all edges with a dropped end, so there is nothing to look up
        // for such a side.
        if (dropped.Holds(KeyOf(p)) || dropped.Holds(KeyOf(c))) return true;
        KvShellEdgToPlgTableEdgeList* list = FindElement(key);
        if (!list) {
            KvErrorPrintf("KvShellEdgToPlgTable::DeletePolygon()\n");
            KvErrorPrintf("  Cannot find a polygon to be deleted(2)\n");
            return false;
        }
        KvShellEdgeHandle before;
        const KvShellEdgeHandle e = FindInChain(recordPool, list, KeyOf(p), KeyOf(c), before);
        if (!e) {
            KvErrorPrintf("KvShellEdgToPlgTable::DeletePolygon()\n");
            KvErrorPrintf("  Cannot find a polygon to be deleted(1)\n");
            return false;
        }
        auto& polys = e->polygons;
        const int64_t at = polys.IndexOf(KvShellPolygonPool::NumberOf(polygon));
        if (at < 0) {
            KvErrorPrintf("KvShellEdgToPlgTable::DeletePolygon()\n");
            KvErrorPrintf("  Cannot find a polygon to be deleted(0) %d %d\n", static_cast<int>(polys.GetN()),
                          static_cast<int>(i));
            for (const KvShellPolygonHandle q : PolygonsOf(e)) KvErrorPrintf("LIST %d\n", static_cast<int>(KeyOf(q)));
            KvErrorPrintf("WANT %d\n", static_cast<int>(KeyOf(polygon)));
            return false;
        }
        // Takes out one listing, that of this side, and keeps the order of the rest.
        // SidesFromVertexList counts on the polygons at an edge having the same order as those at
        // its vertices, so moving the last number into the gap would break that match.
        polys.Delete(at);
        if (polys.GetN() > 0) return true;
        --nEdge;
        const uint32_t number = NumberOf(e);
        // The edge has lost its last polygon and leaves the chain through all edges. Its
        // neighbours are read from the record now, as GiveRecord clears both links. A missing
        // neighbour means that the edge was the first or the last, and then the table's own end
        // moves.
        const KvShellEdgeHandle previous = recordPool.At(e->previousEdge), next = recordPool.At(e->nextEdge);
        if (previous)
            previous->nextEdge = e->nextEdge;
        else
            firstEdge = next, firstNumber_ = e->nextEdge;
        if (next)
            next->previousEdge = e->previousEdge;
        else
            lastEdge = previous, lastNumber_ = e->previousEdge;
        // The key goes with its last edge, before its slot would read as
        // empty.
        if (before) {
            // In a key's chain h, x, y, removing x links h to y, and removing h makes x the first
            // in the slot. Only an edge alone in its chain takes the key with it.
            before->nextInKey = e->nextInKey;
        } else if (e->nextInKey) {
            list->first = e->nextInKey;
        } else {
            DeleteElement(key);
            KvShellEdgToPlgTableEdgeList::nAlloc.fetch_sub(1, std::memory_order_relaxed);
        }
        e->nextInKey = 0;
        GiveRecord(recordPool, e, number);
        return true;
    });
    return ok ? KVOK : KVERR;
}

void KvShellEdgToPlgTable::Drop(const KvShellDroppedKeys& dropped) {
    // Along the edge chain, which numbers every record in order.
    KvShellEdgeHandle last = nullptr;
    uint32_t lastNumber = 0;
    int64_t gone = 0;
    for (uint32_t number = firstNumber_; number;) {
        const KvShellEdgeHandle e = recordPool.At(number);
        const uint32_t next = e->nextEdge;
        // Either end being dropped is enough for the edge to go. The number of the next edge was
        // read before this, since the record's links are cleared when it is given back.
        if (dropped.Holds(e->key1) || dropped.Holds(e->key2)) {
            e->nextInKey = 0;
            GiveRecord(recordPool, e, number);
            ++gone;
        } else {
            // An edge that stays is linked to the last one that stayed, so the chain is mended in
            // the same walk. With edges 1, 2, 3, 4 and the middle two dropped, edge 4 gets 1 as
            // its previous edge and edge 1 gets 4 as its next.
            e->previousEdge = lastNumber;
            if (last)
                last->nextEdge = number;
            else
                firstEdge = e, firstNumber_ = number;
            last = e;
            lastNumber = number;
        }
        number = next;
    }
    // With nothing dropped, the walk has written back the links that were there, and the chains of
    // the hash keys still hold.
    if (gone == 0) return;
    nEdge -= static_cast<uint32_t>(gone);
    if (last)
        last->nextEdge = 0;
    else
        firstEdge = nullptr, firstNumber_ = 0;
    lastEdge = last;
    lastNumber_ = lastNumber;
    // The key chains are made again from the edges left: fewer than were
    // there, so that the slots need no growth. A mass merge leaves few.
    KvShellEdgToPlgTableEdgeList::nAlloc.fetch_sub(nElement, std::memory_order_relaxed);
    // The chains of the hash keys may still lead through records just given back, so the slots are
    // emptied and filled anew from the chain through all edges, which is whole again.
    CleanUpFor(nEdge);
    for (uint32_t number = firstNumber_; number;) {
        const KvShellEdgeHandle e = recordPool.At(number);
        bool added = false;
        KvShellEdgToPlgTableEdgeList* list = FindOrAdd(
            KvShellEdgeHashKey(e->key1, e->key2), [&] { return KvShellEdgToPlgTableEdgeList{number}; }, added);
        if (added) {
            KvShellEdgToPlgTableEdgeList::nAlloc.fetch_add(1, std::memory_order_relaxed);
            // The record still carries its link from the old chain, so a first edge must have it
            // cleared here; the others have it overwritten below.
            e->nextInKey = 0;
        } else if (list) {
            KvShellEdgeHandle head = recordPool.At(list->first);
            e->nextInKey = head->nextInKey;
            head->nextInKey = number;
        }
        number = e->nextEdge;
    }
}

// ---------------------------------------------------------------------------
// the table

KvShellSearchTable::KvShellSearchTable() : KvShellSearchTable(1024) {}

// n counts buckets of about four items each.
KvShellSearchTable::KvShellSearchTable(int64_t n)
    : vertexTable(n < 1 ? 1 : n / 4),
      vertexToEdgeTable(n < 1 ? 1 : n / 4),
      polygonTable(n < 1 ? 1 : n / 4),
      vertexToPolygonTable(n < 1 ? 1 : n / 4),
      edgeToPolygonTable(n < 1 ? 1 : n / 4) {
    EnableAutoResizing();
}

KvShellSearchTable::~KvShellSearchTable() {
    // The shell is told, so that it does not go on using a table that is being destroyed.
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

// Repacking moves entry records to new addresses, so lists handed out by FindEdgeListByVertex
// before this call must not be used after it. The edge table is not repacked.
void KvShellSearchTable::ReleaseFreedEntries() {
    vertexToPolygonTable.RepackEntries();
    vertexToEdgeTable.RepackEntries();
}

KVRESULT KvShellSearchTable::CleanUp() {
    // An attached table has to match its shell, so it can be emptied only once it is detached.
    if (shell) return KVERR;
    vertexTable.CleanUp();
    vertexToEdgeTable.PrepareTable();
    // Nothing is left to be made from a shell, so both marks go; otherwise a later edit would take
    // the emptied tables for ones still to be filled. The wish to note joined vertices
    // (joinedDeferred_) stays as it was, and just the notes themselves are cleared.
    joinedFromShell_.store(false, std::memory_order_relaxed);
    edgesFromShell_.store(false, std::memory_order_relaxed);
    edgesAsEntered_ = false;
    ForgetLongEdgeLists();
    deferredCounts_.clear();
    deferredCorners_.clear();
    polygonTable.CleanUp();
    vertexToPolygonTable.FreeEntries();
    edgeToPolygonTable.FreeEdges();
    return KVOK;
}

void KvShellSearchTable::PrefetchCorners(int64_t n, const KvShellVertexHandle* corners) const {
    if (n == 0) return;
    // Noted joined vertices are entered later, all at once.
    const bool joined = !lean_ && !JoinedVerticesDeferred() && !joinedFromShell_.load(std::memory_order_relaxed);
    const bool edges = !edgesDropped_ && !edgesFromShell_.load(std::memory_order_relaxed);
    // The sides are formed as the edge table's AddPolygon forms them, from the corner before to
    // the corner, so the slots fetched early are the ones it will ask for. Tables that are dropped
    // or put off are passed over, as they will not be written.
    uint32_t previous = KeyOf(corners[n - 1]);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t key = KeyOf(corners[i]);
        vertexToPolygonTable.PrefetchHome(key);
        if (joined) vertexToEdgeTable.PrefetchSlot(key);
        if (edges) edgeToPolygonTable.PrefetchHome(KvShellEdgeHashKey(previous, key));
        previous = key;
    }
}

void KvShellSearchTable::DropKeyAndJoinedVertexTables() {
    DropKeyTables();
    DropJoinedVertexTable();
}

void KvShellSearchTable::DropJoinedVertexTable() {
    lean_ = true;
    joinedDeferred_.store(false, std::memory_order_relaxed);
    joinedFromShell_.store(false, std::memory_order_relaxed);
    // Swapping with an empty vector gives the memory back at once; clear() would keep the
    // capacity.
    std::vector<uint32_t>().swap(deferredCounts_);
    std::vector<KvShellVertexHandle>().swap(deferredCorners_);
    vertexToEdgeTable.ReleaseStorage();
}

void KvShellSearchTable::DropKeyTables() {
    keysDropped_ = true;
    keysDeferred_.store(false, std::memory_order_relaxed);
    vertexTable.ReleaseSlots();
    polygonTable.ReleaseSlots();
}

void KvShellSearchTable::DropEdgeTable() {
    // After this FindPolygonListByEdge reports the drop and finds nothing, but
    // GetNumPolygonUsingEdge still answers, as it can count sides from the polygons at a vertex.
    edgesDropped_ = true;
    edgesFromShell_.store(false, std::memory_order_relaxed);
    edgesAsEntered_ = false;
    ForgetLongEdgeLists();
    edgeToPolygonTable.FreeEdges();
    edgeToPolygonTable.ReleaseSlots();
}

// Hands its flag back, so that a query can test for a dropped table, print the message and leave
// in one condition.
bool KvShellSearchTable::ReportDropped(const char* heading, bool dropped) const {
    if (!dropped) return false;
    KvErrorPrintf("%s\n", heading);
    KvErrorPrintf("  The table was dropped.\n");
    return true;
}

KVRESULT KvShellSearchTable::AddVertex(const KvShell*, KvShellVertexHandle vertex) {
    if (KeepsKeys()) vertexTable.AddElement(KeyOf(vertex), vertex);
    return KVOK;
}

KVRESULT KvShellSearchTable::DeleteVertex(const KvShell*, KvShellVertexHandle vertex) {
    return KeepsKeys() ? vertexTable.DeleteElement(KeyOf(vertex)) : KVOK;
}

KVRESULT KvShellSearchTable::AddPolygon(const KvShell* s, KvShellPolygonHandle polygon) {
    const KVRESULT r1 = KeepsKeys() ? polygonTable.AddElement(KeyOf(polygon), polygon) : KVOK;
    // AddCorners stands before r1 so that it runs even when the polygon table has failed; the
    // other tables then still know the polygon.
    return AddCorners(s, polygon) && r1 ? KVOK : KVERR;
}

KVRESULT KvShellSearchTable::DeletePolygon(const KvShell* s, KvShellPolygonHandle polygon) {
    const KVRESULT r1 = KeepsKeys() ? polygonTable.DeleteElement(KeyOf(polygon)) : KVOK;
    const auto& vl = polygon->payload.vertexList;
    return DeleteCorners(s, polygon, vl.GetN(), vl.GetArray()) && r1 ? KVOK : KVERR;
}

// Expects the polygon to hold its new corners already: AddCorners reads them from the polygon,
// while the old ones must come as an argument to be taken out. Removing and adding again moves the
// polygon to the end of the lists at its vertices.
KVRESULT KvShellSearchTable::ModifyPolygon(const KvShell* s, KvShellPolygonHandle polygon, int64_t nOld,
                                           const KvShellVertexHandle* oldCorners) {
    // The polygon keeps its key, so its place in the polygon table stays.
    const KVRESULT r1 = DeleteCorners(s, polygon, nOld, oldCorners);
    return AddCorners(s, polygon) && r1 ? KVOK : KVERR;
}

KVRESULT KvShellSearchTable::AddCorners(const KvShell* s, KvShellPolygonHandle polygon, bool joined, bool edges) {
    const auto& vl = polygon->payload.vertexList;
    const int64_t n = vl.GetN();
    const KVRESULT r2 = vertexToPolygonTable.AddPolygon(s, polygon, n, vl.GetArray());
    // A polygon at the list's end leaves the records as entering the list
    // makes them: records put off stay so, and take its sides when entered.
    const bool atEnd = shell && polygon == shell->polygonList.last;
    // The arrays behind long edge lists were built from the polygons as they stood, so views of
    // them that queries gave out end with this edit.
    ForgetLongEdgeLists();
    // Edge records that are put off can stay so if a later walk of the polygon list meets this
    // polygon last, or if they were put off through edits. Otherwise they are made now without
    // this polygon, which the call to AddPolygon below then enters, so that its sides are not
    // entered twice.
    if (edgesFromShell_.load(std::memory_order_relaxed)) {
        if (atEnd || edgesThroughEdits_)
            edges = false;
        else
            EnterEdgesFromShell(polygon);
    }
    // Holds as long as polygons have come in the order of the shell's list. One addition elsewhere
    // ends it, since walking the list would then give the edges and their polygons in another
    // order.
    edgesAsEntered_ = edgesAsEntered_ && atEnd;
    const KVRESULT r3 = edgesDropped_ || !edges ? KVOK : edgeToPolygonTable.AddPolygon(s, polygon, n, vl.GetArray());
    if (!joined) return r2 && r3 ? KVOK : KVERR;
    // Enters the joined vertices of all other polygons first; this one is left out there and
    // follows below, so its sides get one use and not two.
    if (joinedFromShell_.load(std::memory_order_relaxed)) EnterJoinedVerticesFromShell(polygon);
    if (!lean_ && JoinedVerticesDeferred()) {
        // A note is the corner count in one array and the corners in the other, end to end. A
        // triangle and a quad give the counts 3 and 4 and seven corners, read back in the same
        // order.
        deferredCounts_.push_back(static_cast<uint32_t>(n));
        deferredCorners_.insert(deferredCorners_.end(), vl.begin(), vl.end());
    } else if (!lean_)
        for (int64_t i = 0; i < n; ++i) vertexToEdgeTable.AddEdge(s, vl[i], vl[i + 1 < n ? i + 1 : 0]);
    return r2 && r3 ? KVOK : KVERR;
}

KVRESULT KvShellSearchTable::DeleteCorners(const KvShell* s, KvShellPolygonHandle polygon, int64_t n,
                                           const KvShellVertexHandle* vl) {
    const KVRESULT r2 = vertexToPolygonTable.DeletePolygon(s, polygon, n, vl, dropped_);
    ForgetLongEdgeLists();
    // The sides to be taken out must be there first. The records are made with this polygon's old
    // corners, given as vl, because its own list may already hold the new ones. Records put off
    // through edits are left alone.
    if (edgesFromShell_.load(std::memory_order_relaxed) && !edgesThroughEdits_)
        EnterEdgesFromShell(nullptr, polygon, n, vl);
    edgesAsEntered_ = false;
    // The flag is read again because the lines above may just have made the records.
    const bool edges = !edgesDropped_ && !edgesFromShell_.load(std::memory_order_relaxed);
    const KVRESULT r3 = edges ? edgeToPolygonTable.DeletePolygon(s, polygon, n, vl, dropped_) : KVOK;
    if (joinedFromShell_.load(std::memory_order_relaxed)) EnterJoinedVerticesFromShell(nullptr, polygon, n, vl);
    if (!lean_) {
        // A polygon cannot be struck from the notes, so they are entered in the table before its
        // sides are removed.
        if (JoinedVerticesDeferred()) EnterDeferredJoinedVertices();
        for (int64_t i = 0; i < n; ++i) {
            const KvShellVertexHandle a = vl[i], b = vl[i + 1 < n ? i + 1 : 0];
            // A dropped vertex lost its whole list in BeginDrop. If one end is dropped, just the
            // other end still counts the side, and if both are, nothing is left to take off.
            const bool aGone = dropped_.Holds(KeyOf(a)), bGone = dropped_.Holds(KeyOf(b));
            if (!aGone && !bGone)
                vertexToEdgeTable.DeleteEdge(s, a, b);
            else if (!aGone)
                vertexToEdgeTable.DeleteEdgeAt(a, b);
            else if (!bGone)
                vertexToEdgeTable.DeleteEdgeAt(b, a);
        }
    }
    return r2 && r3 ? KVOK : KVERR;
}

void KvShellSearchTable::BeginDrop(const KvShellDroppedKeys& dropped) {
    BeforeCornersTurn();
    // Kept beyond this call, as later calls of DeleteCorners use it to pass over what the tables
    // drop here in one sweep, and RestoreDroppedCorners uses it to tell what to put back.
    dropped_ = dropped;
    vertexToPolygonTable.Drop(dropped);
    if (!edgesDropped_) edgeToPolygonTable.Drop(dropped);
    if (!lean_) vertexToEdgeTable.Drop(dropped);
    // Notes are entered with the dropped vertices left out, which gives the state the table would
    // have had if the sides had been entered before the drop.
    if (!lean_ && JoinedVerticesDeferred()) EnterDeferredJoinedVertices(dropped);
}

// Puts back for one polygon just what BeginDrop swept away. What a vertex that stayed still holds
// is not entered again, as that would count it twice. A failure is remembered but does not stop
// the remaining corners.
KVRESULT KvShellSearchTable::RestoreDroppedCorners(const KvShell* s, KvShellPolygonHandle polygon) {
    const auto& vl = polygon->payload.vertexList;
    const int64_t n = vl.GetN();
    bool ok = true;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle a = vl[i], b = vl[i + 1 < n ? i + 1 : 0];
        const bool aGone = dropped_.Holds(KeyOf(a)), bGone = dropped_.Holds(KeyOf(b));
        // A list of one corner lists the polygon at that vertex and no other.
        if (aGone) ok &= vertexToPolygonTable.AddPolygon(s, polygon, 1, &vl[i]) == KVOK;
        // An edge record went if either end was dropped, so the side is entered again in both
        // cases. A side between two vertices that stayed still has its record.
        if ((aGone || bGone) && !edgesDropped_)
            ok &= edgeToPolygonTable.AddSide(polygon, KeyOf(a), KeyOf(b), KvShellEdgeHashKey(KeyOf(a), KeyOf(b)));
        if (lean_) continue;
        // With both ends dropped, both lists lost the side. With a alone dropped, b still lists a,
        // so just the list of a gains b again.
        if (aGone && bGone)
            ok &= vertexToEdgeTable.AddEdge(s, a, b) == KVOK;
        else if (aGone)
            ok &= vertexToEdgeTable.AddEdgeAt(a, b) == KVOK;
        else if (bGone)
            ok &= vertexToEdgeTable.AddEdgeAt(b, a) == KVOK;
    }
    return ok ? KVOK : KVERR;
}

void KvShellSearchTable::DeferKeyTables() {
    if (keysDropped_ || KeyTablesDeferred()) return;
    // What they hold now is made again with the rest.
    vertexTable.ReleaseSlots();
    polygonTable.ReleaseSlots();
    // From now on the first FindVertex or FindPolygon fills both tables from the shell's lists,
    // through MakeDeferredKeyTables.
    keysDeferred_.store(true, std::memory_order_relaxed);
}

void KvShellSearchTable::DeferJoinedVertices(int64_t polygons) {
    if (lean_ || JoinedVerticesDeferred()) return;
    // The notes follow the polygons listed now.
    if (joinedFromShell_.load(std::memory_order_relaxed)) EnterJoinedVerticesFromShell();
    // Room asked for is only mapped, not touched: a soup's triangles are
    // noted without the copies of a growing array.
    if (polygons > 0) {
        deferredCounts_.reserve(static_cast<size_t>(polygons));
        // Three corners are reckoned for a polygon: 1000 polygons reserve 1000 counts and 3000
        // corners. Polygons with more corners still fit, as the array then grows.
        deferredCorners_.reserve(3 * static_cast<size_t>(polygons));
    }
    joinedDeferred_.store(true, std::memory_order_relaxed);
}

void KvShellSearchTable::EnterDeferredJoinedVertices(const KvShellDroppedKeys& dropped) const {
    std::lock_guard<std::mutex> hold(keysMaking_);
    // Callers test the flag before they hold the lock, so two queries can arrive together. The
    // second waits, finds the flag down and returns without entering the sides again.
    if (!joinedDeferred_.load(std::memory_order_relaxed)) return;
    // Entered in a query, as if entered all along: the notes are the table's own state.
    auto* self = const_cast<KvShellSearchTable*>(this);
    KvShellVtxToEdgTable& joined = self->vertexToEdgeTable;
    // Each side as AddCorners enters it; at a dropped vertex only the other
    // end's count, as a merge that drops it leaves that end.
    const KvShellVertexHandle* vl = deferredCorners_.data();
    for (const uint32_t n : deferredCounts_) {
        for (uint32_t i = 0; i < n; ++i) {
            const KvShellVertexHandle a = vl[i], b = vl[i + 1 < n ? i + 1 : 0];
            const bool aGone = dropped.Holds(KeyOf(a)), bGone = dropped.Holds(KeyOf(b));
            if (!aGone && !bGone)
                joined.AddEdge(shell, a, b);
            else if (!aGone)
                joined.AddEdgeAt(a, b);
            else if (!bGone)
                joined.AddEdgeAt(b, a);
        }
        vl += n;
    }
    std::vector<uint32_t>().swap(self->deferredCounts_);
    std::vector<KvShellVertexHandle>().swap(self->deferredCorners_);
    // Stored last and with release order, so that a thread that reads false with acquire order
    // also sees the filled table.
    joinedDeferred_.store(false, std::memory_order_release);
}

void KvShellSearchTable::EnterShellItems() {
    for (auto* it = shell->vertexList.first; it; it = it->next) AddVertex(shell, it);
    // If the shell has polygons, their joined vertices are left out of the loop and a flag is
    // raised instead; the first query or edit that needs them walks the polygon list.
    const bool putOff = !lean_ && !JoinedVerticesDeferred() && shell->polygonList.first;
    // Edge records put off are as entering the list makes them.
    const bool edgesOff = edgesOnDemand_ && !edgesDropped_;
    for (auto* it = shell->polygonList.first; it; it = it->next) {
        if (KeepsKeys()) polygonTable.AddElement(KeyOf(it), it);
        AddCorners(shell, it, !putOff, !edgesOff);
    }
    // Raised after the loop, not before, so that it speaks of polygons the shell already holds.
    if (putOff) joinedFromShell_.store(true, std::memory_order_release);
    // Set after the loop because AddCorners clears it for polygons that are not the last of the
    // list, which is the case for most of those entered here. The loop did follow the list's
    // order, so the mark is true.
    edgesAsEntered_ = !edgesDropped_;
    if (edgesOff) edgesFromShell_.store(true, std::memory_order_release);
}

bool KvShellSearchTable::DeferEdgeTable() {
    if (EdgeTableDeferred()) return true;
    // Without a shell there is nothing to put off yet. The wish is noted, and EnterShellItems
    // takes it up when it enters a shell's items.
    if (!shell && !edgesDropped_) {
        edgesOnDemand_ = true;
        return true;
    }
    // The records may be thrown away only if walking the shell's polygon list would make the same
    // ones in the same order. After other edits the call returns false and the records stay in
    // use.
    if (edgesDropped_ || !edgesAsEntered_ || !shell) return false;
    edgeToPolygonTable.FreeEdges();
    edgeToPolygonTable.ReleaseSlots();
    edgesFromShell_.store(true, std::memory_order_release);
    return true;
}

void KvShellSearchTable::EnterEdgesFromShell(KvShellPolygonHandle added, KvShellPolygonHandle changed, int64_t nOld,
                                             const KvShellVertexHandle* oldCorners) const {
    std::lock_guard<std::mutex> hold(keysMaking_);
    // A detached table's polygons are unknown: it finds no edge until an
    // attachment enters them anew.
    if (!edgesFromShell_.load(std::memory_order_relaxed) || !shell) return;
    // Entered in a query, as if held all along: the table's own state.
    auto* self = const_cast<KvShellSearchTable*>(this);
    // Edits kept them off (the polygon list no longer gives their order).
    if (!edgesAsEntered_) {
        EnterEdgesFromVertexLists();
        edgesFromShell_.store(false, std::memory_order_release);
        return;
    }
    KvShellEdgToPlgTable& edges = self->edgeToPolygonTable;
    for (KvShellPolygonHandle p = shell->polygonList.first; p; p = p->next) {
        // `added` is about to be entered by the caller and is left out. `changed` is entered with
        // its old corners, because the caller goes on to remove exactly those sides.
        if (p == added) continue;
        const bool old = p == changed;
        edges.AddPolygon(shell, p, old ? nOld : p->payload.vertexList.GetN(),
                         old ? oldCorners : p->payload.vertexList.GetArray());
    }
    edgesFromShell_.store(false, std::memory_order_release);
}

void KvShellSearchTable::EnterEdgesFromVertexLists() const {
    // An edge's polygons are those at either end in their order there, a
    // polygon once per side on the edge (see SidesFromVertexList); each
    // edge is entered at its end of the lower key, a side with both ends
    // at one vertex there too.
    KvShellEdgToPlgTable& edges = const_cast<KvShellSearchTable*>(this)->edgeToPolygonTable;
    const KvShellPolygonPool* pool = vertexToPolygonTable.PolygonPool();
    for (KvShellVertexHandle v = shell->vertexList.first; v; v = v->next) {
        const uint32_t kv = KeyOf(v);
        int32_t m = 0;
        const uint32_t* at = vertexToPolygonTable.NumbersAt(kv, m);
        for (int32_t i = 0; i < m; ++i) {
            // A polygon with two corners at v is listed there twice in a row. Its sides are all
            // looked at on the first listing, so the second is skipped.
            if (i > 0 && at[i] == at[i - 1]) continue;
            const KvShellPolygonHandle p = pool->ItemOf(at[i]);
            const auto& c = p->payload.vertexList;
            const int64_t n = c.GetN();
            uint32_t previous = n > 0 ? KeyOf(c[n - 1]) : 0;
            for (int64_t k = 0; k < n; ++k) {
                const uint32_t key = KeyOf(c[k]);
                // This picks one end per edge. The side 5-9 is taken at vertex 5 and refused at 9,
                // where neither half of the test holds. A side 5-5 passes the first half alone, so
                // it is entered once.
                if ((previous == kv && key >= kv) || (key == kv && previous > kv))
                    edges.AddSide(p, previous, key, KvShellEdgeHashKey(previous, key));
                previous = key;
            }
        }
    }
}

bool KvShellSearchTable::DeferEdgeTableThroughEdits() {
    if (!DeferEdgeTable()) return false;
    // From now on edits leave the edge records put off. Such an edit can clear edgesAsEntered_,
    // and EnterEdgesFromShell then builds the records from the polygons at the vertices instead of
    // the polygon list.
    edgesThroughEdits_ = true;
    return true;
}

void KvShellSearchTable::EnterJoinedVerticesFromShell(KvShellPolygonHandle added, KvShellPolygonHandle changed,
                                                      int64_t nOld, const KvShellVertexHandle* oldCorners) const {
    std::lock_guard<std::mutex> hold(keysMaking_);
    if (!joinedFromShell_.load(std::memory_order_relaxed)) return;
    // Entered in a query, as if entered all along: the table's own state.
    auto* self = const_cast<KvShellSearchTable*>(this);
    KvShellVtxToEdgTable& joined = self->vertexToEdgeTable;
    // A detached table's polygons are unknown; only an attachment fills it again.
    if (shell)
        for (KvShellPolygonHandle p = shell->polygonList.first; p; p = p->next) {
            if (p == added) continue;
            const auto& vl = p->payload.vertexList;
            // A polygon that is being changed is entered with the corners it had, which the caller
            // takes out again right after; its own list may already be the new one.
            const int64_t n = p == changed ? nOld : vl.GetN();
            const KvShellVertexHandle* corners = p == changed ? oldCorners : vl.GetArray();
            for (int64_t i = 0; i < n; ++i) joined.AddEdge(shell, corners[i], corners[i + 1 < n ? i + 1 : 0]);
        }
    joinedFromShell_.store(false, std::memory_order_release);
}

void KvShellSearchTable::MakeDeferredKeyTables() const {
    std::lock_guard<std::mutex> hold(keysMaking_);
    // A detached table holds nothing: it is made once a shell is attached.
    if (!keysDeferred_.load(std::memory_order_relaxed) || !shell) return;
    // Made in a query, as if kept all along: the tables are the table's own state.
    auto& vertices = const_cast<KvShellVtxToVtxTable&>(vertexTable);
    auto& polygons = const_cast<KvShellPlgToPlgTable&>(polygonTable);
    // Room for all vertices is asked for first, so that the table need not grow step by step while
    // it is filled.
    vertices.Reserve(shell->GetNumVertex());
    for (KvShellVertexHandle v = shell->vertexList.first; v; v = v->next) vertices.AddElement(KeyOf(v), v);
    polygons.Reserve(shell->GetNumPolygon());
    for (KvShellPolygonHandle p = shell->polygonList.first; p; p = p->next) polygons.AddElement(KeyOf(p), p);
    // Lowered once both tables are full, with release order for readers that do not take the lock.
    // Without a shell the function returned earlier and the flag stays up, so that a shell
    // attached later is still read.
    keysDeferred_.store(false, std::memory_order_release);
}

KvShellVertexHandle KvShellSearchTable::FindVertex(const KvShell*, uint32_t key) const {
    if (ReportDropped("KvShellSearchTable::FindVertex()", keysDropped_)) return nullptr;
    if (KeyTablesDeferred()) MakeDeferredKeyTables();
    return vertexTable.FindElement(key);
}

KvShellPolygonHandle KvShellSearchTable::FindPolygon(const KvShell*, uint32_t key) const {
    if (ReportDropped("KvShellSearchTable::FindPolygon()", keysDropped_)) return nullptr;
    if (KeyTablesDeferred()) MakeDeferredKeyTables();
    return polygonTable.FindElement(key);
}

KvShellPolygonView KvShellSearchTable::FindPolygonListByVertex(const KvShell* s, KvShellVertexHandle vertex) const {
    // A key of 0 stands for no vertex and gives an empty view.
    const uint32_t key = s ? s->GetSearchKey(vertex) : (vertex ? KeyOf(vertex) : 0);
    return key ? vertexToPolygonTable.PolygonsAt(key) : nullptr;
}

KVRESULT KvShellSearchTable::FindPolygonListByVertex(int64_t& count, KvShellPolygonView& list, const KvShell* s,
                                                     KvShellVertexHandle vertex) const {
    list = FindPolygonListByVertex(s, vertex);
    count = list.GetN();
    return list ? KVOK : KVERR;
}

// Finds the polygons whose corners are the n given vertices, in any order. It gathers the polygons
// at the vertices, counts how often a polygon came up and then checks the corners of those with n
// listings. The counts are kept in the polygons' own scratch words, so the query writes to the
// shell while it runs.
KVRESULT KvShellSearchTable::FindPolygonListByVertexList(KvArray<KvShellPolygonHandle, 16>& result, KvShell* s,
                                                         int64_t n, const KvShellVertexHandle* vertices) const {
    result.Set(0, nullptr);
    if (n <= 0) return KVERR;
    // Candidates: every polygon at every given vertex, once per listing.
    KvArray<KvShellPolygonHandle, 64> candidates;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellPolygonView at = FindPolygonListByVertex(s, vertices[i]);
        // A vertex without polygons settles the question, as no polygon can have it as a corner.
        if (!at) return KVERR;
        for (const KvShellPolygonHandle p : at) candidates.Append(p);
    }
    // Count the listings in the candidates' scratch words, which are saved
    // first and restored in reverse so that repeated candidates get their
    // original value back.
    const int64_t m = candidates.GetN();
    KvArray<int32_t, 64> saved;
    // Returns before a scratch word has been changed, so nothing needs to be restored.
    if (!saved.Set(m, nullptr)) return KVERR;
    for (int64_t i = 0; i < m; ++i) saved[i] = candidates[i]->payload.Scratch();
    // Zeroing is a pass of its own: a polygon is among the candidates several times, and clearing
    // it while counting would lose listings already counted.
    for (int64_t i = 0; i < m; ++i) candidates[i]->payload.Scratch() = 0;
    for (int64_t i = 0; i < m; ++i) ++candidates[i]->payload.Scratch();
    for (int64_t i = 0; i < m; ++i) {
        const KvShellPolygonHandle c = candidates[i];
        const auto& corners = c->payload.vertexList;
        if (c->payload.Scratch() != n || corners.GetN() != n) continue;
        // A match comes up n times among the candidates, so it is looked for in the result before
        // it is added.
        bool present = false;
        for (const KvShellPolygonHandle r : result) present = present || r == c;
        if (present) continue;
        // Every corner among the given vertices; compared directly so that no
        // vertex scratch word is touched.
        bool all = true;
        // The count alone does not prove a match when a vertex is given twice. For the vertices a,
        // a, b, a triangle a, b, x is listed three times and has three corners, but x is not among
        // those given.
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

KvShellPolygonView KvShellSearchTable::FindPolygonListByEdge(const KvShell*, uint32_t k1, uint32_t k2) const {
    if (ReportDropped("KvShellSearchTable::FindPolygonListByEdge()", edgesDropped_)) return nullptr;
    if (EdgeTableDeferred()) {
        if (ReportDropped("KvShellSearchTable::FindPolygonListByEdge()", !shell)) return nullptr;
        // The records stay put off: the answer is read from the polygons at k1. Up to two numbers,
        // which covers an edge between two polygons, are carried in the view itself and need no
        // memory of their own.
        uint32_t first[2];
        const int64_t n = SidesFromVertexList(k1, k2, first);
        // The records hold no edge without a side.
        if (n == 0) return nullptr;
        if (n <= 2)
            return KvShellPolygonView(static_cast<int32_t>(n), first[0], n > 1 ? first[1] : 0u,
                                      vertexToPolygonTable.PolygonPool());
        // Rare (an edge of a non-manifold shell): kept until the next edit,
        // as the records' list would be.
        std::unique_ptr<uint32_t[]> all(new (std::nothrow) uint32_t[static_cast<size_t>(n)]);
        if (!all) {
            KvExceptionHandler::Notify(1, "KvShellSearchTable::FindPolygonListByEdge()");
            return nullptr;
        }
        // A second walk, now with an array of the size that the first walk counted.
        SidesFromVertexList(k1, k2, first, all.get());
        // The address is taken before the array is handed to longEdgeLists_. Moving a unique_ptr
        // moves the ownership and not the array, so the view's pointer stays good.
        const uint32_t* numbers = all.get();
        // Queries are const and may run side by side, so the shared list of arrays is changed
        // under the lock.
        std::lock_guard<std::mutex> hold(keysMaking_);
        longEdgeLists_.push_back(std::move(all));
        return KvShellPolygonView(numbers, static_cast<int32_t>(n), vertexToPolygonTable.PolygonPool());
    }
    KvShellEdgeHandle e = edgeToPolygonTable.FindEdge(k1, k2);
    return e ? edgeToPolygonTable.PolygonsOf(e) : nullptr;
}

KvShellPolygonView KvShellSearchTable::FindPolygonListByEdge(const KvShell* s, KvShellVertexHandle a,
                                                                 KvShellVertexHandle b) const {
    if (!a || !b) return nullptr;
    const uint32_t ka = s ? s->GetSearchKey(a) : KeyOf(a);
    const uint32_t kb = s ? s->GetSearchKey(b) : KeyOf(b);
    if (!ka || !kb) return nullptr;
    return FindPolygonListByEdge(s, ka, kb);
}

KvShellPolygonView KvShellSearchTable::FindPolygonListByEdge(const KvShell*, KvShellEdgeHandle edge) const {
    return edge ? edgeToPolygonTable.PolygonsOf(edge) : nullptr;
}

KVRESULT KvShellSearchTable::FindPolygonListByEdge(int64_t& count, KvShellPolygonView& list, const KvShell* s,
                                                   KvShellVertexHandle a, KvShellVertexHandle b) const {
    list = FindPolygonListByEdge(s, a, b);
    count = list.GetN();
    return list ? KVOK : KVERR;
}

KVRESULT KvShellSearchTable::FindPolygonListByEdge(int64_t& count, KvShellPolygonView& list, const KvShell* s,
                                                   KvShellEdgeHandle edge) const {
    list = FindPolygonListByEdge(s, edge);
    count = list.GetN();
    return list ? KVOK : KVERR;
}

int64_t KvShellSearchTable::SidesFromVertexList(uint32_t k1, uint32_t k2, uint32_t first[2], uint32_t* all) const {
    // The polygons at a vertex and on an edge come in the same order: both
    // lists take a polygon at their end when it is added (entering the
    // polygon list adds them in its order; a change is a removal and an
    // addition) and keep the rest in order when one goes; a corner turn
    // changes neither. The edge's list is thus the vertex's with each
    // polygon once per side it has on the edge; a polygon's listings at the
    // vertex follow one another (entered at once).
    int32_t m = 0;
    const uint32_t* at = vertexToPolygonTable.NumbersAt(k1, m);
    const KvShellPolygonPool* pool = vertexToPolygonTable.PolygonPool();
    int64_t count = 0;
    for (int32_t i = 0; i < m; ++i) {
        if (i > 0 && at[i] == at[i - 1]) continue;
        const auto& c = pool->ItemOf(at[i])->payload.vertexList;
        const int64_t n = c.GetN();
        uint32_t previous = n > 0 ? KeyOf(c[n - 1]) : 0;
        for (int64_t k = 0; k < n; ++k) {
            const uint32_t key = KeyOf(c[k]);
            if ((previous == k1 && key == k2) || (previous == k2 && key == k1)) {
                // `first` takes the first two numbers, while the count runs on, so a caller can
                // tell two sides from more. With `all`, which must have room for the full count,
                // every number is kept.
                if (count < 2) first[count] = at[i];
                if (all) all[count] = at[i];
                ++count;
            }
            previous = key;
        }
    }
    return count;
}

int64_t KvShellSearchTable::CountSidesAt(uint32_t k1, uint32_t k2) const {
    // Counts the sides on an edge from the polygons at k1, without any edge record. It therefore
    // also answers after the edge table was dropped, at the cost of looking through the corners of
    // all polygons at that vertex.
    const KvShellPolygonView at = vertexToPolygonTable.PolygonsAt(k1);
    int64_t count = 0;
    for (int32_t i = 0; i < at.GetN(); ++i) {
        const KvShellPolygonHandle p = at[i];
        // A polygon listed once per corner at k1 has its sides counted once.
        bool seen = false;
        for (int32_t j = 0; j < i && !seen; ++j) seen = at[j] == p;
        if (seen) continue;
        const auto& c = p->payload.vertexList;
        const int64_t n = c.GetN();
        uint32_t previous = n > 0 ? KeyOf(c[n - 1]) : 0;
        for (int64_t k = 0; k < n; ++k) {
            const uint32_t key = KeyOf(c[k]);
            // The comparison adds 1 or 0. For a triangle with the keys 7, 4, 9 and the edge 4-9,
            // the sides 9-7 and 7-4 add nothing and 4-9 adds one.
            count += (previous == k1 && key == k2) || (previous == k2 && key == k1);
            previous = key;
        }
    }
    return count;
}

int64_t KvShellSearchTable::GetNumPolygonUsingEdge(const KvShell* s, KvShellVertexHandle a,
                                                   KvShellVertexHandle b) const {
    // Counting works on the polygons at the vertex, so records that are dropped or put off are
    // neither needed nor made for it.
    if (edgesDropped_ || (EdgeTableDeferred() && shell)) {
        if (!a || !b) return 0;
        const uint32_t ka = s ? s->GetSearchKey(a) : KeyOf(a);
        const uint32_t kb = s ? s->GetSearchKey(b) : KeyOf(b);
        return ka && kb ? CountSidesAt(ka, kb) : 0;
    }
    const KvShellPolygonView polys = FindPolygonListByEdge(s, a, b);
    return polys ? polys->GetN() : 0;
}

int64_t KvShellSearchTable::GetNumPolygonUsingEdge(const KvShell* s, uint32_t k1, uint32_t k2) const {
    if (edgesDropped_ || (EdgeTableDeferred() && shell)) return k1 && k2 ? CountSidesAt(k1, k2) : 0;
    const KvShellPolygonView polys = FindPolygonListByEdge(s, k1, k2);
    return polys ? polys->GetN() : 0;
}

int64_t KvShellSearchTable::GetNumPolygonUsingEdge(KvShellEdgeHandle edge) const {
    return edge ? edge->polygons.GetN() : 0;
}

KvShellPolygonHandle KvShellSearchTable::NeighborAcross(const KvShellPolygonView& polygons,
                                                        KvShellPolygonHandle polygon) const {
    // Just an edge with exactly two listings has a polygon across. A border edge has one, and with
    // three or more there is no single answer. A polygon that lies on the edge with two of its own
    // sides is given back as its own neighbour.
    if (polygons.GetN() != 2) return nullptr;
    if (polygons[0] == polygon) return polygons[1];
    if (polygons[1] == polygon) return polygons[0];
    return nullptr;
}

KvShellPolygonHandle KvShellSearchTable::GetNeighborPolygon(const KvShell* s, KvShellPolygonHandle polygon,
                                                            int64_t i) const {
    const KvShellPolygon* p = s ? s->GetPolygon(polygon) : (polygon ? &polygon->payload : nullptr);
    if (!p) return nullptr;
    const int64_t n = p->vertexList.GetN();
    if (i < 0 || i >= n) return nullptr;
    // Side i runs from corner i to the next. The last side closes the polygon: in a quad, side 3
    // joins corners 0 and 3. Its ends come in reverse order here, which does no harm because edges
    // match in either direction.
    const KvShellVertexHandle a = i < n - 1 ? p->vertexList[i] : p->vertexList[0];
    const KvShellVertexHandle b = i < n - 1 ? p->vertexList[i + 1] : p->vertexList[n - 1];
    return NeighborOnEdge(s, polygon, KeyOf(a), KeyOf(b));
}

KvShellPolygonHandle KvShellSearchTable::GetNeighborPolygon(const KvShell* s, KvShellPolygonHandle polygon,
                                                            KvShellVertexHandle a, KvShellVertexHandle b) const {
    if (!a || !b || !EdgeTableDeferred()) return NeighborAcross(FindPolygonListByEdge(s, a, b), polygon);
    const uint32_t ka = s ? s->GetSearchKey(a) : KeyOf(a);
    const uint32_t kb = s ? s->GetSearchKey(b) : KeyOf(b);
    return ka && kb ? NeighborOnEdge(s, polygon, ka, kb) : nullptr;
}

KvShellPolygonHandle KvShellSearchTable::NeighborOnEdge(const KvShell* s, KvShellPolygonHandle polygon, uint32_t k1,
                                                        uint32_t k2) const {
    // Put-off records stay so: an edge of more than two polygons has no
    // neighbour across.
    if (!EdgeTableDeferred() || !shell || edgesDropped_)
        return NeighborAcross(FindPolygonListByEdge(s, k1, k2), polygon);
    uint32_t first[2];
    // The same rule as in NeighborAcross, applied to numbers read from the vertex list. `first`
    // holds both only when the count is exactly 2, so it is not read otherwise.
    if (SidesFromVertexList(k1, k2, first) != 2) return nullptr;
    const KvShellPolygonPool* pool = vertexToPolygonTable.PolygonPool();
    const KvShellPolygonHandle p0 = pool->ItemOf(first[0]), p1 = pool->ItemOf(first[1]);
    if (p0 == polygon) return p1;
    if (p1 == polygon) return p0;
    return nullptr;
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
    // The record holds vertex keys and no handles, so the vertices are looked for among the
    // corners of the edge's first polygon. An edge without a polygon could not be answered.
    if (!edge || edge->polygons.GetN() == 0) return KVERR;
    const KvShellPolygonHandle on = edgeToPolygonTable.PolygonsOf(edge)[0];
    a = CornerWithKey(on, edge->key1);
    b = CornerWithKey(on, edge->key2);
    return KVOK;
}

KVRESULT KvShellSearchTable::GetEdge(const KvShell*, uint32_t& k1, uint32_t& k2, KvShellEdgeHandle edge) const {
    if (!edge) return KVERR;
    k1 = edge->key1;
    k2 = edge->key2;
    return KVOK;
}

KVRESULT KvShellSearchTable::RewindEdgeIterator(const KvShell*, KvShellEdgeHandle& edge) const {
    // Walking all edges needs the chain through the records, so records that were put off are made
    // here; a query for a single edge can do without them.
    if (EdgeTableDeferred()) EnterEdgesFromShell();
    edge = edgeToPolygonTable.firstEdge;
    return edge ? KVOK : KVERR;
}

KVRESULT KvShellSearchTable::FindNextEdge(const KvShell*, KvShellEdgeHandle& edge) const {
    // A handle in hand is a record that has been made. Only a walk that starts with null can meet
    // records still put off.
    if (!edge && EdgeTableDeferred()) EnterEdgesFromShell();
    edge = edgeToPolygonTable.GetNextEdge(edge);
    return edge ? KVOK : KVERR;
}

const KvShellVtxToEdgTableValues* KvShellSearchTable::FindEdgeListByVertex(const KvShell* s,
                                                                           KvShellVertexHandle vertex) const {
    const uint32_t key = s ? s->GetSearchKey(vertex) : (vertex ? KeyOf(vertex) : 0);
    if (!key || ReportDropped("KvShellSearchTable::FindEdgeListByVertex()", lean_)) return nullptr;
    // The acquire order pairs with the release store that ends EnterJoinedVerticesFromShell: a
    // thread that finds the flag down sees the finished table. Without a shell there is nothing to
    // fill it from, which is reported.
    if (joinedFromShell_.load(std::memory_order_acquire)) {
        if (ReportDropped("KvShellSearchTable::FindEdgeListByVertex()", !shell)) return nullptr;
        EnterJoinedVerticesFromShell();
    }
    if (JoinedVerticesDeferred()) EnterDeferredJoinedVertices();
    return vertexToEdgeTable.FindEntry(vertex);
}
