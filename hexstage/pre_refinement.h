#pragma once
// Refinement of the boundary triangles, before the volume is meshed, where
// one edge spans too large a turn of the reference surface: marked edges get
// a mid node, a triangle with three marked edges becomes four, two triangles
// with opposite marked edges beside a shared marked edge become four without
// splitting it, and every other marked edge is bisected on all its triangles.
// One refiner serves one pass.

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "hexmesh/hex_dominant_mesh.h"

class KvMeshSmoother;
class KvShellSrmSmoother;

class KvHdomPreRefiner {
public:
    KvMeshSmoother* meshSmoother;
    KvShellSrmSmoother* referenceSmoother;
    KvArray<KvMeshEdgeHandle, 1> markedEdge;
    double cosThreshold = 0.766044443119;  // cos 40 degrees

    KvHdomPreRefiner(KvMeshSmoother* meshSmoother, KvShellSrmSmoother* referenceSmoother)
        : meshSmoother(meshSmoother), referenceSmoother(referenceSmoother) {}

    void SetAngle(double angle);
    // Edges whose reference normals at the two ends differ by more than the
    // angle. Edges beside a quadrilateral or a triangle that a volume element
    // uses are left out: refining them would leave a hanging node. Returns 1.
    int MarkEdge(KvHexDominantMesh* mesh);
    void AddMidNode(KvHexDominantMesh* mesh);
    void SplitFullyMarkedTriangle(KvHexDominantMesh* mesh);
    void SplitOppositeEdgePair(KvHexDominantMesh* mesh);
    // Bisects the marked edges, longest first, then deletes the marked edges
    // and mid nodes that no face uses any more.
    void BisectMarkedEdge(KvHexDominantMesh* mesh);
    int BisectEdge(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle mid);

private:
    KvKeyStore markedKey;
    KvArray<uint32_t> markedKeyOrder;
    // Keys of every edge that got a mid node, for the clean-up at the end.
    KvArray<uint32_t> midNodeEdgeKey;

    void RememberMarkedKeys(const KvHexDominantMesh* mesh);
    void RebuildMarkedEdge(const KvHexDominantMesh* mesh);
    void SortMarkedEdgeByLength(const KvHexDominantMesh* mesh);
    KvMeshNodeHandle MidNodeOfKey(const KvHexDominantMesh* mesh, uint32_t edgeKey) const;
    bool IsMarked(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge) const;
    bool TrySplitPair(KvHexDominantMesh* mesh, KvMeshEdgeHandle e);
    void DeleteLeftovers(KvHexDominantMesh* mesh);
};
