#pragma once
// Fills a planar region with triangles whose corners are the region's own
// vertices. The shell's edges are the front: a front edge takes a nearby
// third vertex, the triangle's missing sides join the front and its existing
// sides leave it, until no edge is left.

#include <cstdint>

#include "foundation/array.h"
#include "shell2d/lattice.h"
#include "shell2d/search_table.h"
#include "shell2d/triangle_mesher.h"

// A triangle found for a front edge, before it is committed.
struct KvShell2dCandidateTriangle {
    KvShell2dVertexHandle vertex[3] = {nullptr, nullptr, nullptr};  // front edge's ends, then the third
    int32_t nNewEdge = 0;
    KvShell2dVertexHandle newEdge[3][2] = {};  // sides the shell lacks, as (from, to)
    int32_t nExistingEdge = 0;
    KvShell2dEdgeHandle existingEdge[3] = {nullptr, nullptr, nullptr};
};

struct KvShell2dVertexPair {
    KvShell2dVertexHandle first = nullptr;
    KvShell2dVertexHandle second = nullptr;
};

using KvShell2dVertexLoop = KvArray<KvShell2dVertexHandle, 128>;
using KvShell2dEdgeLoop = KvArray<KvShell2dEdgeHandle, 128>;

class KvShell2dAdvancingFront : public KvShell2dTriangleMesher {
public:
    // Candidate search modes of IterateOnRectBoundary.
    static constexpr int kFirstAcceptable = 0;
    static constexpr int kBest = 1;
    static constexpr int kFirstValid = 2;

    // n: bucket count of the triangle tables.
    explicit KvShell2dAdvancingFront(int64_t n);
    ~KvShell2dAdvancingFront() override;

    // Lattice of n cells along the longer side of the 2-D box (or nx × ny),
    // search table attached, every advanceable edge queued. 1 when the lattice
    // was built.
    KVRESULT PrepareFront(int64_t n);
    KVRESULT PrepareFront(int64_t nx, int64_t ny);

    // 1 when at least one triangle was added; r rings of cells are searched.
    KVRESULT AdvanceFromPendingEdges(int64_t r);
    KVRESULT FindRemoveWeakEdgeVertexPair(int64_t r);

    KVRESULT IterateOnRectBoundary(KvShell2dCandidateTriangle& out, KvShell2dEdgeHandle edge, int64_t r, int mode);
    KVBOOL CheckCandidateTriangle(const KvShell2dCandidateTriangle& candidate);
    KVBOOL CheckNoVertexInsideTriangle(const KvShell2dCandidateTriangle& candidate);
    KvShell2dTriangleHandle AddCandidateTriangle(const KvShell2dCandidateTriangle& candidate);
    KvShell2dTriangleHandle AddTriangleWithNeighbourVertex(KvShell2dEdgeHandle edge);
    // The closed chain of edges through the edge, following vertices with
    // exactly two edges; a comes right before b of the edge (a, b).
    KVRESULT FindEdgeLoop(KvShell2dVertexLoop& vertices, KvShell2dEdgeLoop& edges, KvShell2dEdgeHandle edge);

    KvShell2dLattice& GetLattice() { return lattice_; }
    int64_t GetNumPendingEdge() const { return pendingEdges_.GetN(); }
    int64_t GetNumWeakEdge() const { return weakEdges_.GetN(); }

    // Empty circumcircle (one vertex on the circle within the tolerance
    // allowed).
    KVBOOL IsAcceptableTriangle(KvShell2dVertexHandle a, KvShell2dVertexHandle b, KvShell2dVertexHandle c) override;
    // Circumradius over inradius: 2 for an equilateral triangle.
    KVRESULT GetTriangleShapeMeasure(double& measure, KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                     KvShell2dVertexHandle c) override;

private:
    KVRESULT Prepare(int64_t nx, int64_t ny);
    // The table in use: the front's own, unless another was attached first.
    KvShell2dSearchTable* Table() { return GetSearchTable() ? GetSearchTable() : &searchTable_; }
    KvShell2dEdgeHandle FirstEdge(KvShell2dVertexHandle a, KvShell2dVertexHandle b);
    void FillCandidate(KvShell2dCandidateTriangle& out, KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                       KvShell2dVertexHandle c);
    // Cell of p by truncation, within the lattice's box and grid.
    bool CellOf(const KvVec2& p, int64_t& column, int64_t& row) const;

    KvShell2dLattice lattice_;
    KvShell2dSearchTable searchTable_;
    KvArray<KvShell2dVertexPair, 2> pendingEdges_;
    KvArray<KvShell2dVertexPair, 2> weakEdges_;
};
