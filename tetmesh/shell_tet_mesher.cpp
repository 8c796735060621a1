// Tets on a shell's vertices and the table of their edges.

#include "tetmesh/shell_tet_mesher.h"

#include <new>

#include "foundation/exception.h"
#include "foundation/printf.h"

namespace {

// Keeps a doubly linked list of tets on a shell's vertices and a hash table from tet edges to the
// tets that use them. AddTetElement links a node and registers it under its six edges,
// DeleteTetElement undoes both, and the edge and face lookups answer from the table. The table is
// keyed by the sum of an edge's two vertex search keys, so a lookup takes the list for the sum and
// then the record whose pair matches. The mesher owns the tet nodes and the table; the table owns
// its lists and records but only borrows tet handles.
constexpr int kTetEdge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// The pair matches either way round, so an edge met as (7, 3) in one tet and (3, 7) in another
// shares one record.
bool SameEdge(const KvShellEdgToTetTableTetList& r, uint32_t a, uint32_t b) {
    return (r.keyA == a && r.keyB == b) || (r.keyA == b && r.keyB == a);
}

}  // namespace

KvShellEdgToTetTableEdgeList::~KvShellEdgToTetTableEdgeList() {
    for (KvShellEdgToTetTableTetList* r : records) delete r;
}

KvShellEdgToTetTable::KvShellEdgToTetTable(int64_t nBucket) : KvHashTable(nBucket) { EnableAutoResizing(); }

KvShellEdgToTetTable::~KvShellEdgToTetTable() {
    int64_t h[2];
    for (KVRESULT ok = RewindElementIterator(h); ok; ok = FindNextElement(h)) delete GetElement(h)->value;
}

KvShellEdgToTetTableTetList* KvShellEdgToTetTable::FindRecord(uint32_t keyA, uint32_t keyB) const {
    // The sum is the same for both vertex orders, and wrapping in 32 bits does no harm because
    // AddTet forms it the same way. Different edges can share a sum: keys 1 and 4 and keys 2 and 3
    // both give 5, so the pair itself is compared below.
    const KvShellEdgToTetTableEdgeList* list = FindElement(keyA + keyB);
    if (!list) return nullptr;
    for (KvShellEdgToTetTableTetList* r : list->records)
        if (SameEdge(*r, keyA, keyB)) return r;
    return nullptr;
}

// Creates the list for a key sum and the record for a key pair the first time either is met. The
// tet needs its vertices and owner set beforehand, because they are read back through GetTet.
KVRESULT KvShellEdgToTetTable::AddTet(KvShellTetMesher* mesher, KvShellTetHandle tet) {
    const KvShellVertexHandle* v = mesher->GetTet(tet);
    if (!v) return KVERR;
    for (const auto& e : kTetEdge) {
        const uint32_t ka = mesher->GetSearchKey(v[e[0]]), kb = mesher->GetSearchKey(v[e[1]]);
        const uint32_t sum = ka + kb;
        KvShellEdgToTetTableEdgeList* list = FindElement(sum);
        if (!list) {
            list = new (std::nothrow) KvShellEdgToTetTableEdgeList;
            if (!list) {
                KvExceptionHandler::Notify(1, "KvShellEdgToTetTable::AddTet()");
                return KVERR;
            }
            if (!AddElement(sum, list)) {
                delete list;
                KvErrorPrintf("KvShellEdgToTetTable::AddTet()\n");
                KvErrorPrintf("  Cannot add an element\n");
                return KVERR;
            }
        }
        KvShellEdgToTetTableTetList* record = nullptr;
        for (KvShellEdgToTetTableTetList* r : list->records)
            if (SameEdge(*r, ka, kb)) record = r;
        if (record) {
            record->tets.Append(tet);
            continue;
        }
        record = new (std::nothrow) KvShellEdgToTetTableTetList;
        if (!record) {
            KvExceptionHandler::Notify(1, "KvShellEdgToTetTable::AddTet()");
            continue;
        }
        record->keyA = ka;
        record->keyB = kb;
        record->tets.Append(tet);
        list->records.push_back(record);
    }
    return KVOK;
}

// Reverses AddTet edge by edge. The search keys are looked up afresh, so the vertices must still
// be in the shell with the keys they had at registration; otherwise the sums lead to other lists.
KVRESULT KvShellEdgToTetTable::DeletePolygon(KvShellTetMesher* mesher, KvShellTetHandle tet) {
    const KvShellVertexHandle* v = mesher->GetTet(tet);
    if (!v) return KVERR;
    const char* heading = "KvShellEdgToTetTable::DeletePolygon()\n";
    for (const auto& e : kTetEdge) {
        const uint32_t ka = mesher->GetSearchKey(v[e[0]]), kb = mesher->GetSearchKey(v[e[1]]);
        const uint32_t sum = ka + kb;
        KvShellEdgToTetTableEdgeList* list = FindElement(sum);
        if (!list) {
            KvErrorPrintf("%s", heading);
            KvErrorPrintf("  Cannot find a polygon to be deleted(2)\n");
            return KVERR;
        }
        size_t at = 0;
        while (at < list->records.size() && !SameEdge(*list->records[at], ka, kb)) ++at;
        if (at == list->records.size()) {
            KvErrorPrintf("%s", heading);
            KvErrorPrintf("  Cannot find a polygon to be deleted(1)\n");
            return KVERR;
        }
        KvShellEdgToTetTableTetList* record = list->records[at];
        int64_t i = 0;
        while (i < record->tets.GetN() && record->tets[i] != tet) ++i;
        if (i == record->tets.GetN()) {
            KvErrorPrintf("%s", heading);
            KvErrorPrintf("  Cannot find a polygon to be deleted(0) %d %d\n", static_cast<int>(record->tets.GetN()),
                          e[0]);
            for (int64_t k = 0; k < record->tets.GetN(); ++k)
                KvErrorPrintf("LIST %p\n", static_cast<void*>(record->tets[k]));
            KvErrorPrintf("WANT %p\n", static_cast<void*>(tet));
            return KVERR;
        }
        record->tets.Delete(i);
        // Other tets still use this edge. When the last one goes, so does the record, and the list
        // follows its last record, so looking up an unused edge gives null.
        if (record->tets.GetN() > 0) continue;
        delete record;
        list->records.erase(list->records.begin() + static_cast<std::ptrdiff_t>(at));
        if (!list->records.empty()) continue;
        DeleteElement(sum);
        delete list;
    }
    return KVOK;
}

const KvShellTetArray* KvShellEdgToTetTable::FindTetListByEdge(uint32_t keyA, uint32_t keyB) const {
    const KvShellEdgToTetTableTetList* r = FindRecord(keyA, keyB);
    return r ? &r->tets : nullptr;
}

const KvShellTetArray* KvShellEdgToTetTable::FindTetListByEdge(const KvShellTetMesher* mesher, KvShellVertexHandle a,
                                                               KvShellVertexHandle b) const {
    return FindTetListByEdge(mesher->GetSearchKey(a), mesher->GetSearchKey(b));
}

// Intersects the tet lists of the three edges, since a tet that has all three has the triangle as
// a face. With lists {T1, T2}, {T2, T3} and {T2}, only T2 is in all three and count is 1.
KVRESULT KvShellEdgToTetTable::FindTetListByFace(int& count, KvShellTetHandle tets[kMaxFaceTet],
                                                 const KvShellTetMesher* mesher, KvShellVertexHandle a,
                                                 KvShellVertexHandle b, KvShellVertexHandle c) const {
    count = 0;
    const KvShellTetArray* l0 = FindTetListByEdge(mesher, b, a);
    const KvShellTetArray* l1 = FindTetListByEdge(mesher, c, b);
    const KvShellTetArray* l2 = FindTetListByEdge(mesher, a, c);
    if (!l0 || !l1 || !l2) return KVOK;
    for (int64_t i = 0; i < l0->GetN(); ++i)
        for (int64_t j = 0; j < l1->GetN(); ++j) {
            if ((*l0)[i] != (*l1)[j]) continue;
            for (int64_t k = 0; k < l2->GetN(); ++k) {
                if ((*l0)[i] != (*l2)[k]) continue;
                // count goes on past the array's end, so a caller must cap it at kMaxFaceTet
                // before reading tets.
                if (count < kMaxFaceTet) tets[count] = (*l0)[i];
                ++count;
            }
        }
    return KVOK;
}

KvShellTetMesher::KvShellTetMesher(int64_t nPotentialEdgeBucket, int64_t nEdgToTetBucket)
    : KvShellWithPotentialEdge(nPotentialEdgeBucket) {
    edgToTetTable = new (std::nothrow) KvShellEdgToTetTable(nEdgToTetBucket);
}

KvShellTetMesher::~KvShellTetMesher() {
    // The tets are freed without being taken off the table, since the whole table is deleted next
    // and its destructor does not look into the handles.
    for (KvShellTetNode* t = tetList; t;) {
        KvShellTetNode* next = t->next;
        delete t;
        t = next;
    }
    tetList = tetTail = nullptr;
    delete edgToTetTable;
}

KvShellTetHandle KvShellTetMesher::AddTetElement(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c,
                                                 KvShellVertexHandle d) {
    auto* t = new (std::nothrow) KvShellTetNode;
    if (!t) {
        KvExceptionHandler::Notify(1, "KvShellTetMesher::AddTetElement()");
        return nullptr;
    }
    t->payload.vertex[0] = a;
    t->payload.vertex[1] = b;
    t->payload.vertex[2] = c;
    t->payload.vertex[3] = d;
    // The owner must be set before AddTet runs, because GetTet refuses a tet whose owner is not
    // this mesher.
    t->payload.owner = this;
    t->prev = tetTail;
    if (tetTail)
        tetTail->next = t;
    else
        tetList = t;
    tetTail = t;
    if (edgToTetTable) edgToTetTable->AddTet(this, t);
    return t;
}

const KvShellVertexHandle* KvShellTetMesher::GetTet(KvShellTetHandle tet) const {
    if (!tet) return nullptr;
    if (tet->payload.owner != this) {
        KvErrorPrintf("KvShellTetMesher::GetTet()\n");
        KvErrorPrintf("  Tried to access to a tet by the tet handle of another mesher.\n");
        return nullptr;
    }
    return tet->payload.vertex;
}

KVRESULT KvShellTetMesher::DeleteTetElement(KvShellTetHandle tet) {
    if (!GetTet(tet)) return KVERR;
    // The table comes first: it reads the tet's vertices, which are gone after the delete below.
    if (edgToTetTable) edgToTetTable->DeletePolygon(this, tet);
    if (tet->prev)
        tet->prev->next = tet->next;
    else
        tetList = tet->next;
    if (tet->next)
        tet->next->prev = tet->prev;
    else
        tetTail = tet->prev;
    delete tet;
    return KVOK;
}

// Null starts the walk and null ends it. To delete while walking, fetch the next handle before
// deleting the current one.
KvShellTetHandle KvShellTetMesher::FindNextTet(KvShellTetHandle tet) const { return tet ? tet->next : tetList; }
