#pragma once
// A polygon shell that carries tets on its own vertices, with a table that
// answers which tets use an edge (a vertex pair) or a triangle. The
// advancing front cuts tets off such a shell.

#include <cstdint>
#include <vector>

#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/types.h"
#include "shell/search_table.h"
#include "shell/shell.h"

class KvShellTetMesher;

// A shell with a vertex-to-edge table beside it that no mesher reads yet.
class KvShellWithPotentialEdge : public KvShell {
public:
    KvShellVtxToEdgTable potentialEdgeTable;

    explicit KvShellWithPotentialEdge(int64_t nBucket) : potentialEdgeTable(nBucket) {}
};

struct KvShellTet {
    KvShellVertexHandle vertex[4] = {nullptr, nullptr, nullptr, nullptr};
    KvShellTetMesher* owner = nullptr;
};

// One node of the mesher's tet list; its address is the tet's handle.
struct KvShellTetNode {
    KvShellTet payload;
    KvShellTetNode* prev = nullptr;
    KvShellTetNode* next = nullptr;
};
using KvShellTetHandle = KvShellTetNode*;
using KvShellTetArray = KvArray<KvShellTetHandle, 4>;

// One edge: the search keys of its two vertices (unordered) and its tets in
// order of registration.
struct KvShellEdgToTetTableTetList {
    uint32_t keyA = 0;
    uint32_t keyB = 0;
    KvShellTetArray tets;
};

// The edges whose key sums are equal.
struct KvShellEdgToTetTableEdgeList {
    std::vector<KvShellEdgToTetTableTetList*> records;
    ~KvShellEdgToTetTableEdgeList();
};

class KvShellEdgToTetTable : public KvHashTable<KvShellEdgToTetTableEdgeList*> {
public:
    explicit KvShellEdgToTetTable(int64_t nBucket);
    ~KvShellEdgToTetTable();
    KvShellEdgToTetTable(const KvShellEdgToTetTable&) = delete;
    KvShellEdgToTetTable& operator=(const KvShellEdgToTetTable&) = delete;

    KVRESULT AddTet(KvShellTetMesher* mesher, KvShellTetHandle tet);
    // Takes the tet off its six edges.
    KVRESULT DeletePolygon(KvShellTetMesher* mesher, KvShellTetHandle tet);
    const KvShellTetArray* FindTetListByEdge(const KvShellTetMesher* mesher, KvShellVertexHandle a,
                                             KvShellVertexHandle b) const;
    const KvShellTetArray* FindTetListByEdge(uint32_t keyA, uint32_t keyB) const;
    // Always 1; count is the number of tets with all three edges of the
    // triangle, of which the first 16 are written.
    static constexpr int kMaxFaceTet = 16;
    KVRESULT FindTetListByFace(int& count, KvShellTetHandle tets[kMaxFaceTet], const KvShellTetMesher* mesher,
                               KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c) const;

private:
    KvShellEdgToTetTableTetList* FindRecord(uint32_t keyA, uint32_t keyB) const;
};

class KvShellTetMesher : public KvShellWithPotentialEdge {
public:
    KvShellTetNode* tetList = nullptr;
    KvShellEdgToTetTable* edgToTetTable = nullptr;

    KvShellTetMesher(int64_t nPotentialEdgeBucket, int64_t nEdgToTetBucket);
    ~KvShellTetMesher() override;
    KvShellTetMesher(const KvShellTetMesher&) = delete;
    KvShellTetMesher& operator=(const KvShellTetMesher&) = delete;

    KvShellTetHandle AddTetElement(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c,
                                   KvShellVertexHandle d);
    // The four vertices, or null for a null handle or another mesher's tet.
    const KvShellVertexHandle* GetTet(KvShellTetHandle tet) const;
    KVRESULT DeleteTetElement(KvShellTetHandle tet);
    KvShellTetHandle FindNextTet(KvShellTetHandle tet) const;
    KvShellEdgToTetTable* GetEdgToTetTable() const { return edgToTetTable; }

private:
    KvShellTetNode* tetTail = nullptr;
};
