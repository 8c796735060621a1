#pragma once
// Finds the edges of a planar shell by vertex and by vertex pair. Attached to
// one shell at a time; the shell keeps it current on every edge it adds or
// deletes.

#include <cstdint>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "shell2d/shell2d.h"

// Edges listed under the search key of each of their ends.
class KvShell2dVtxToEdgTable : public KvFixedLengthToMultiHashTable<KvShell2dEdgeHandle, 1, 8> {
public:
    using EdgeList = KvArray<KvShell2dEdgeHandle, 8>;

    explicit KvShell2dVtxToEdgTable(int64_t n) : KvFixedLengthToMultiHashTable(n) {}

    KVRESULT AddEdge(KvShell2d& shell, KvShell2dEdgeHandle edge);
    KVRESULT DeleteEdge(KvShell2d& shell, KvShell2dEdgeHandle edge);
    // The edges that end at the vertex, or null when there is none.
    const EdgeList* FindEdge(KvShell2dVertexHandle vertex);
};

// Edges listed under the (sorted) search keys of their two ends.
class KvShell2dEdgeFinder : public KvFixedLengthToMultiHashTable<KvShell2dEdgeHandle, 2, 2> {
public:
    using EdgeList = KvArray<KvShell2dEdgeHandle, 2>;

    explicit KvShell2dEdgeFinder(int64_t n) : KvFixedLengthToMultiHashTable(n) {}

    KVRESULT AddEdge(KvShell2d& shell, KvShell2dEdgeHandle edge);
    KVRESULT DeleteEdge(KvShell2d& shell, KvShell2dEdgeHandle edge);
    // The edges joining the two vertices in either direction, or null.
    const EdgeList* FindEdge(KvShell2dVertexHandle a, KvShell2dVertexHandle b);
};

class KvShell2dSearchTable {
public:
    KvShell2dVtxToEdgTable vtxToEdgTable{128};
    KvShell2dEdgeFinder edgeFinder{128};
    KvHashTable<KvShell2dEdgeHandle> edgeKeyTable{16};
    KvHashTable<KvShell2dVertexHandle> vertexKeyTable{16};

    KvShell2dSearchTable();
    ~KvShell2dSearchTable();
    KvShell2dSearchTable(const KvShell2dSearchTable&) = delete;
    KvShell2dSearchTable& operator=(const KvShell2dSearchTable&) = delete;

    KVRESULT AddEdge(KvShell2d& shell, KvShell2dEdgeHandle edge);
    KVRESULT DeleteEdge(KvShell2d& shell, KvShell2dEdgeHandle edge);
    KVRESULT AddVertex(KvShell2d& shell, KvShell2dVertexHandle vertex);

    const KvShell2dEdgeFinder::EdgeList* FindEdge(KvShell2dVertexHandle a, KvShell2dVertexHandle b) {
        return edgeFinder.FindEdge(a, b);
    }
    const KvShell2dVtxToEdgTable::EdgeList* FindEdge(KvShell2dVertexHandle vertex) {
        return vtxToEdgTable.FindEdge(vertex);
    }

    // Empties all four tables; bucket counts stay.
    void CleanUp();

    // The shell the table is attached to, or null. A table feeds one shell
    // only: attaching it to a second one is refused.
    KvShell2d* GetOwner() const { return owner_; }

private:
    friend class KvShell2d;
    KvShell2d* owner_ = nullptr;
};
