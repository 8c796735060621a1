#pragma once
// A planar shell that also owns triangles over its vertices, with the tables
// that find them by edge and by key, the edges that must survive, and the
// quality improvement by edge swapping. Meshers derive from it and say which
// triangles they accept and how good a triangle is.

#include <cstdint>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/node_list.h"
#include "shell2d/shell2d.h"

class KvShell2dTriangleMesher;

struct KvShell2dTriangleMesh {
    uint32_t searchKey = 0;  // from the shell's key counter
    KvShell2dVertexHandle vertex[3] = {nullptr, nullptr, nullptr};
    KvShell2dTriangleMesher* owner = nullptr;
};

using KvShell2dTriangleHandle = KvList<KvShell2dTriangleMesh>*;

// Triangles listed under the (sorted) search keys of each of their edges.
class KvShell2dTriangleMeshEdgToTriTable : public KvFixedLengthToMultiHashTable<KvShell2dTriangleHandle, 2, 2> {
public:
    using TriangleList = KvArray<KvShell2dTriangleHandle, 2>;

    explicit KvShell2dTriangleMeshEdgToTriTable(int64_t n) : KvFixedLengthToMultiHashTable(n) {}

    KVRESULT AddTriangle(KvShell2dTriangleMesher* mesher, KvShell2dTriangleHandle t);
    KVRESULT DeleteTriangle(KvShell2dTriangleMesher* mesher, KvShell2dTriangleHandle t);
    // The triangles that have the edge (a, b) in either direction, or null.
    const TriangleList* FindTriangleListByEdge(KvShell2dTriangleMesher* mesher, KvShell2dVertexHandle a,
                                               KvShell2dVertexHandle b);
};

class KvShell2dTriangleSearchTable {
public:
    KvShell2dTriangleMeshEdgToTriTable edgToTriTable;
    KvHashTable<KvShell2dTriangleHandle> keyTable;

    explicit KvShell2dTriangleSearchTable(int64_t n) : edgToTriTable(n), keyTable(n) {}
    KvShell2dTriangleSearchTable(const KvShell2dTriangleSearchTable&) = delete;
    KvShell2dTriangleSearchTable& operator=(const KvShell2dTriangleSearchTable&) = delete;

    KVRESULT AddTriangle(KvShell2dTriangleMesher* mesher, KvShell2dTriangleHandle t);
    KVRESULT DeleteTriangle(KvShell2dTriangleMesher* mesher, KvShell2dTriangleHandle t);
    // The live triangle with the key, or null.
    KvShell2dTriangleHandle FindTriangle(uint32_t key) const { return keyTable.FindElement(key); }
    void CleanUp();
};

class KvShell2dTriangleMesher : public KvShell2d {
public:
    // n: bucket count of both triangle tables.
    explicit KvShell2dTriangleMesher(int64_t n);
    ~KvShell2dTriangleMesher() override;

    // Empties the mesher for a new run (the key counter goes on).
    void CleanUp();

    // The pair of search keys joins the edges that swapping must keep.
    KVRESULT AddConstEdge(KvShell2dVertexHandle a, KvShell2dVertexHandle b);

    // --- triangles ---
    KvShell2dTriangleHandle CreateNewTriangle();
    KVRESULT DeleteTriangle(KvShell2dTriangleHandle t);
    KvShell2dTriangleHandle FindNextTriangle(KvShell2dTriangleHandle t) const;
    const KvShell2dTriangleMesh* GetTriangle(KvShell2dTriangleHandle t) const;
    int64_t GetNumTriangle() const { return KvList<KvShell2dTriangleMesh>::GetNumObject(triangleList_); }
    KvShell2dTriangleSearchTable& GetTriangleSearchTable() { return triangleSearchTable_; }
    const KvShell2dTriangleMeshEdgToTriTable::TriangleList* FindTriangleListByEdge(KvShell2dVertexHandle a,
                                                                                  KvShell2dVertexHandle b) {
        return triangleSearchTable_.edgToTriTable.FindTriangleListByEdge(this, a, b);
    }

    // --- edge swapping ---
    // Whether the edge (a, b) can be flipped; the new diagonal, the two new
    // triangles (orientation of the first old one) and the two old triangles.
    KVBOOL TestSwapEdge(KvShell2dVertexHandle newDiagonal[2], KvShell2dVertexHandle newTriangle[2][3],
                        KvShell2dTriangleHandle oldTriangle[2], KvShell2dVertexHandle a, KvShell2dVertexHandle b);
    KVRESULT SwapEdge(KvShell2dVertexHandle newDiagonal[2], KvShell2dTriangleHandle newTriangle[2],
                      KvShell2dVertexHandle a, KvShell2dVertexHandle b);
    KVRESULT ImproveBySwappingEdges(double threshold);

    // --- what a mesher accepts and how good a triangle is ---
    virtual KVBOOL IsAcceptableTriangle(KvShell2dVertexHandle a, KvShell2dVertexHandle b, KvShell2dVertexHandle c);
    // Smaller is better; 0 when it cannot be computed (a value is written anyway).
    virtual KVRESULT GetTriangleShapeMeasure(double& measure, KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                             KvShell2dVertexHandle c);

protected:
    // A triangle on the three corners, entered in both tables; null when no
    // node can be had.
    KvShell2dTriangleHandle MakeTriangle(KvShell2dVertexHandle a, KvShell2dVertexHandle b, KvShell2dVertexHandle c);

private:
    void FreeAllTriangles();

    KvShell2dTriangleHandle triangleList_ = nullptr;
    KvFixedLengthToMultiHashTable<int32_t, 2, 1> constEdgeTable_{16};
    KvShell2dTriangleSearchTable triangleSearchTable_;
};
