#pragma once
// Triangulates the region of a planar shell by cutting triangles off it, one
// boundary edge at a time, taking the first nearby vertex that gives a valid
// cut. The shell is consumed: a complete tessellation leaves it without edges.

#include <cstdint>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/pooled_list.h"
#include "shell2d/lattice.h"
#include "shell2d/search_table.h"
#include "shell2d/shell2d.h"

// The first and second end of the edge the triangle was made on, then the
// vertex that was chosen.
struct KvShell2dTessellatorTriangle {
    KvShell2dVertexHandle vertex[3] = {nullptr, nullptr, nullptr};
};

using KvShell2dTessellatorTriangleHandle = KvListItem<KvShell2dTessellatorTriangle>*;

class KvShell2dTessellator {
public:
    KvShell2dTessellator();
    ~KvShell2dTessellator();
    KvShell2dTessellator(const KvShell2dTessellator&) = delete;
    KvShell2dTessellator& operator=(const KvShell2dTessellator&) = delete;

    // Binds the tessellator to a shell that has a search table attached and
    // builds the lattice (n cells, or 100 per edge when n is 0).
    KVRESULT SetDomain(KvShell2d* shell, int64_t n);
    KvShell2d* GetShell() const { return shell_; }
    // 1 when a triangle was cut on the edge; radius in cells, 0 for automatic.
    KVRESULT MakeTriangleOnEdge(KvShell2dEdgeHandle edge, int64_t radius);

    // The triangles in the order they were made; null gives the first.
    KvShell2dTessellatorTriangleHandle FindNextTriangle(KvShell2dTessellatorTriangleHandle t) const {
        return triangles_.FindNext(t);
    }
    int64_t GetNumTriangle() const { return triangles_.GetN(); }
    const KvShell2dLattice& GetLattice() const { return lattice_; }

private:
    bool TryCandidate(KvShell2dEdgeHandle edge, KvShell2dVertexHandle w, KvShell2dVertexHandle v,
                      KvShell2dVertexHandle c);
    int64_t CountTriangles(KvShell2dVertexHandle a, KvShell2dVertexHandle b);

    KvFixedLengthToMultiHashTable<KvShell2dTessellatorTriangleHandle, 2, 2> edgeUseTable_{16};
    KvFixedLengthToMultiHashTable<KvShell2dTessellatorTriangleHandle, 3, 2> triangleTable_{16};
    KvListAllocator<KvShell2dTessellatorTriangle> trianglePool_{16};
    KvListContainer<KvShell2dTessellatorTriangle> triangles_{&trianglePool_};
    KvShell2d* shell_ = nullptr;
    KvShell2dSearchTable* searchTable_ = nullptr;
    KvShell2dLattice lattice_;
};
