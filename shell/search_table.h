#pragma once
// The search table of a shell: items by search key, polygons around a vertex
// and on an edge, vertices joined to a vertex, and the walk over all edges.
// The shell tells an attached table of every edit; query results point into
// the table and stay valid until the next edit of the shell.

#include <atomic>
#include <cstdint>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/pooled_list.h"
#include "shell/shell.h"

// ---- vertex and polygon tables ----

class KvShellVtxToVtxTable : public KvHashTable<KvShellVertexHandle> {
public:
    static std::atomic<int32_t> nAlloc;
    explicit KvShellVtxToVtxTable(int64_t n);
    ~KvShellVtxToVtxTable();
    KvShellVtxToVtxTable(const KvShellVtxToVtxTable&) = delete;
    KvShellVtxToVtxTable& operator=(const KvShellVtxToVtxTable&) = delete;
};

class KvShellPlgToPlgTable : public KvHashTable<KvShellPolygonHandle> {
public:
    static std::atomic<int32_t> nAlloc;
    explicit KvShellPlgToPlgTable(int64_t n);
    ~KvShellPlgToPlgTable();
    KvShellPlgToPlgTable(const KvShellPlgToPlgTable&) = delete;
    KvShellPlgToPlgTable& operator=(const KvShellPlgToPlgTable&) = delete;
};

// The polygons that use one vertex, once per listing, in registration order.
class KvShellVtxToPlgTableEntry : public KvArray<KvShellPolygonHandle, 1> {
public:
    static std::atomic<int32_t> nAlloc;
    KvShellVtxToPlgTableEntry();
    ~KvShellVtxToPlgTableEntry();
    KvShellVtxToPlgTableEntry(const KvShellVtxToPlgTableEntry&) = delete;
    KvShellVtxToPlgTableEntry& operator=(const KvShellVtxToPlgTableEntry&) = delete;
};

class KvShellVtxToPlgTable : public KvHashTable<KvShellVtxToPlgTableEntry*> {
public:
    static std::atomic<int32_t> nAlloc;
    explicit KvShellVtxToPlgTable(int64_t n);
    ~KvShellVtxToPlgTable();
    KvShellVtxToPlgTable(const KvShellVtxToPlgTable&) = delete;
    KvShellVtxToPlgTable& operator=(const KvShellVtxToPlgTable&) = delete;

    KVRESULT AddPolygon(const KvShell* shell, KvShellPolygonHandle polygon);
    KVRESULT DeletePolygon(const KvShell* shell, KvShellPolygonHandle polygon);
    // Frees every entry and empties the table, keeping its bucket count.
    void FreeEntries();
};

// ---- vertex-to-edge table ----

// One vertex joined to another by polygon sides, with the number of sides.
// Plain data, so that the bucket arrays of the table move by memmove when
// they grow (they are copied and rebuilt millions of times on big shells).
struct KvShellVtxToEdgTableElem {
    // Elements held by all vertex-to-edge tables; the tables count them.
    static std::atomic<int32_t> nAlloc;
    KvShellVertexHandle vertex = nullptr;
    int32_t useCount = 0;

    KvShellVtxToEdgTableElem() = default;
    KvShellVtxToEdgTableElem(KvShellVertexHandle v, int32_t count) : vertex(v), useCount(count) {}
    bool operator==(const KvShellVtxToEdgTableElem& o) const { return vertex == o.vertex; }
};

using KvShellVtxToEdgTableValues = KvArray<KvShellVtxToEdgTableElem, 8>;

class KvShellVtxToEdgTable : public KvFixedLengthToMultiHashTable<KvShellVtxToEdgTableElem, 1, 8> {
public:
    explicit KvShellVtxToEdgTable(int64_t n);
    ~KvShellVtxToEdgTable();
    KvShellVtxToEdgTable(const KvShellVtxToEdgTable&) = delete;
    KvShellVtxToEdgTable& operator=(const KvShellVtxToEdgTable&) = delete;
    // Empties the table (keeping its bucket count), uncounting its elements.
    void PrepareTable();

    // Counts or uncounts one polygon side joining a and b.
    KVRESULT AddEdge(const KvShell* shell, KvShellVertexHandle a, KvShellVertexHandle b);
    KVRESULT DeleteEdge(const KvShell* shell, KvShellVertexHandle a, KvShellVertexHandle b);
    KvShellVtxToEdgTableValues* FindEntry(KvShellVertexHandle v);
    const KvShellVtxToEdgTableValues* FindEntry(KvShellVertexHandle v) const;
};

// ---- edge-to-polygon table ----

struct KvShellEdgToPlgTablePolygonList;
using KvShellEdgeHandle = KvListItem<KvShellEdgToPlgTablePolygonList>*;

// One edge: the side that created it and every polygon side on it.
struct KvShellEdgToPlgTablePolygonList {
    static std::atomic<int32_t> nAlloc;
    KvShellVertexHandle vertex1 = nullptr;
    KvShellVertexHandle vertex2 = nullptr;
    KvArray<KvShellPolygonHandle, 2> polygons;
    KvShellEdgeHandle previousEdge = nullptr;
    KvShellEdgeHandle nextEdge = nullptr;

    KvShellEdgToPlgTablePolygonList() { nAlloc.fetch_add(1, std::memory_order_relaxed); }
    ~KvShellEdgToPlgTablePolygonList() { nAlloc.fetch_sub(1, std::memory_order_relaxed); }
    KvShellEdgToPlgTablePolygonList(const KvShellEdgToPlgTablePolygonList&) = delete;
    KvShellEdgToPlgTablePolygonList& operator=(const KvShellEdgToPlgTablePolygonList&) = delete;
};

// The edges that share one edge hash key.
class KvShellEdgToPlgTableEdgeList : public KvListContainer<KvShellEdgToPlgTablePolygonList> {
public:
    static std::atomic<int32_t> nAlloc;
    explicit KvShellEdgToPlgTableEdgeList(KvListAllocator<KvShellEdgToPlgTablePolygonList>* pool);
    ~KvShellEdgToPlgTableEdgeList();
};

// Edge hash key of two vertex search keys; the same for both orders.
inline uint32_t KvShellEdgeHashKey(uint32_t k1, uint32_t k2) {
    const uint32_t lo = k1 < k2 ? k1 : k2;
    return k1 + k2 + (lo & 1023u);
}

class KvShellEdgToPlgTable : public KvHashTable<KvShellEdgToPlgTableEdgeList*> {
public:
    static std::atomic<int32_t> nAlloc;
    KvListAllocator<KvShellEdgToPlgTablePolygonList> recordPool{16};
    uint32_t nEdge = 0;
    KvShellEdgeHandle firstEdge = nullptr;
    KvShellEdgeHandle lastEdge = nullptr;

    explicit KvShellEdgToPlgTable(int64_t n);
    ~KvShellEdgToPlgTable();
    KvShellEdgToPlgTable(const KvShellEdgToPlgTable&) = delete;
    KvShellEdgToPlgTable& operator=(const KvShellEdgToPlgTable&) = delete;

    KVRESULT AddPolygon(const KvShell* shell, KvShellPolygonHandle polygon);
    KVRESULT DeletePolygon(const KvShell* shell, KvShellPolygonHandle polygon);
    // The edge of two vertices found by their search keys, or null.
    KvShellEdgeHandle FindEdge(uint32_t k1, uint32_t k2) const;
    // Frees every edge list, gives the records back and empties the chain.
    void FreeEdges();

private:
    KvShellEdgeHandle FindEdgeByHandles(KvShellEdgToPlgTableEdgeList* list, KvShellVertexHandle a,
                                        KvShellVertexHandle b) const;
};

// ---- the table ----

class KvShellSearchTable {
public:
    KvShell* shell = nullptr;
    KvShellVtxToVtxTable vertexTable;
    KvShellVtxToEdgTable vertexToEdgeTable;
    KvShellPlgToPlgTable polygonTable;
    KvShellVtxToPlgTable vertexToPolygonTable;
    KvShellEdgToPlgTable edgeToPolygonTable;

    KvShellSearchTable();
    explicit KvShellSearchTable(int64_t n);
    ~KvShellSearchTable();
    KvShellSearchTable(const KvShellSearchTable&) = delete;
    KvShellSearchTable& operator=(const KvShellSearchTable&) = delete;

    void SetShell(KvShell* s) { shell = s; }
    KVRESULT CleanUp();
    void EnableAutoResizing(int64_t min, int64_t max);
    void EnableAutoResizing();

    // Notifications from the shell.
    KVRESULT AddVertex(const KvShell* s, KvShellVertexHandle vertex);
    KVRESULT DeleteVertex(const KvShell* s, KvShellVertexHandle vertex);
    KVRESULT AddPolygon(const KvShell* s, KvShellPolygonHandle polygon);
    KVRESULT DeletePolygon(const KvShell* s, KvShellPolygonHandle polygon);

    // Items by key and polygons by vertex.
    KvShellVertexHandle FindVertex(const KvShell* s, uint32_t key) const;
    KvShellPolygonHandle FindPolygon(const KvShell* s, uint32_t key) const;
    KVRESULT FindPolygonListByVertex(int64_t& count, const KvShellPolygonHandle*& list, const KvShell* s,
                                     KvShellVertexHandle vertex) const;
    KvShellVtxToPlgTableEntry* FindPolygonListByVertex(const KvShell* s, KvShellVertexHandle vertex) const;
    KVRESULT FindPolygonListByVertexList(KvArray<KvShellPolygonHandle, 16>& result, KvShell* s, int64_t n,
                                         const KvShellVertexHandle* vertices) const;
    KVRESULT CheckPolygonExist(KvShell* s, int64_t n, const KvShellVertexHandle* vertices) const;

    // Edges.
    KVRESULT FindPolygonListByEdge(int64_t& count, const KvShellPolygonHandle*& list, const KvShell* s,
                                   KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVRESULT FindPolygonListByEdge(int64_t& count, const KvShellPolygonHandle*& list, const KvShell* s,
                                   KvShellEdgeHandle edge) const;
    const KvArray<KvShellPolygonHandle, 2>* FindPolygonListByEdge(const KvShell* s, KvShellEdgeHandle edge) const;
    const KvArray<KvShellPolygonHandle, 2>* FindPolygonListByEdge(const KvShell* s, KvShellVertexHandle a,
                                                                 KvShellVertexHandle b) const;
    const KvArray<KvShellPolygonHandle, 2>* FindPolygonListByEdge(const KvShell* s, uint32_t k1, uint32_t k2) const;
    int64_t GetNumPolygonUsingEdge(const KvShell* s, KvShellVertexHandle a, KvShellVertexHandle b) const;
    int64_t GetNumPolygonUsingEdge(const KvShell* s, uint32_t k1, uint32_t k2) const;
    int64_t GetNumPolygonUsingEdge(KvShellEdgeHandle edge) const;
    KvShellPolygonHandle GetNeighborPolygon(const KvShell* s, KvShellPolygonHandle polygon, int64_t i) const;
    KvShellPolygonHandle GetNeighborPolygon(const KvShell* s, KvShellPolygonHandle polygon, KvShellVertexHandle a,
                                            KvShellVertexHandle b) const;
    KVRESULT CheckPolygonNeighbor(KvShellPolygonHandle polygon, KvShellPolygonHandle other, const KvShell* s) const;
    KVRESULT GetEdge(const KvShell* s, KvShellVertexHandle& a, KvShellVertexHandle& b, KvShellEdgeHandle edge) const;
    KVRESULT GetEdge(const KvShell* s, uint32_t& k1, uint32_t& k2, KvShellEdgeHandle edge) const;
    uint32_t GetNumEdge() const { return edgeToPolygonTable.nEdge; }
    KVRESULT RewindEdgeIterator(const KvShell* s, KvShellEdgeHandle& edge) const;
    KVRESULT FindNextEdge(const KvShell* s, KvShellEdgeHandle& edge) const;
    const KvShellVtxToEdgTableValues* FindEdgeListByVertex(const KvShell* s, KvShellVertexHandle vertex) const;
    template <int N, typename S>
    KVRESULT GetConnectedVertexList(KvArray<KvShellVertexHandle, N, S>& result, const KvShell* s,
                                    KvShellVertexHandle vertex) const;

private:
    KvShellPolygonHandle NeighborAcross(const KvArray<KvShellPolygonHandle, 2>* polygons,
                                        KvShellPolygonHandle polygon) const;
};

template <int N, typename S>
KVRESULT KvShellSearchTable::GetConnectedVertexList(KvArray<KvShellVertexHandle, N, S>& result, const KvShell* s,
                                                    KvShellVertexHandle vertex) const {
    const KvShellVtxToEdgTableValues* values = FindEdgeListByVertex(s, vertex);
    if (!values || values->GetN() == 0) {
        result.Set(0, nullptr);
        return KVOK;
    }
    if (!result.Set(static_cast<S>(values->GetN()), nullptr)) return KVOK;
    for (int64_t i = 0; i < values->GetN(); ++i) result[static_cast<S>(i)] = (*values)[i].vertex;
    return KVOK;
}

// The polygons at v, copied (the table's list changes with the shell); none
// when there is no table or v is not in it.
template <int N, typename S>
void KvPolygonsAtVertex(KvArray<KvShellPolygonHandle, N, S>& out, const KvShellSearchTable* table,
                        const KvShell& shell, KvShellVertexHandle v) {
    out.Set(0, nullptr);
    int64_t n = 0;
    const KvShellPolygonHandle* list = nullptr;
    if (table && table->FindPolygonListByVertex(n, list, &shell, v)) out.Set(n, list);
}
