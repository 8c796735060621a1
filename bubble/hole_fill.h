#pragma once
// Closing a hole of the boundary shell in the store's planar mesher: each
// outline vertex becomes one planar vertex (a vertex met twice is one), the
// outline's sides become the front, and the front runs until it closes or
// stalls. The planar vertices point back to their shell vertices.

#include <cstdint>

#include "bubble/bubble_2d_advancing_front.h"
#include "bubble/bubble_shell.h"
#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/plane.h"

class KvTensorField;

class KvBubbleHoleFill {
public:
    // Cleans the mesher and gives it the field (null measures in the plane).
    KvBubbleHoleFill(KvBubble2dAdvancingFront& mesher, const KvTensorField* field);

    // 2·⌊√n⌋ + 4: the lattice side and search reach for n planar vertices.
    static int64_t LatticeSize(int64_t nVertex);

    // The planar vertex of a shell vertex, made at `at` when first met.
    KvShell2dVertexHandle AddVertex(const KvShell& shell, KvShellVertexHandle v, const KvVec3& at);
    // A planar vertex of its own (a bubble that has no shell vertex yet).
    KvShell2dVertexHandle AddLooseVertex(const KvVec3& at);
    // Outline sides between consecutive vertices, the closing side first
    // when closingFirst; each side runs from i + 1 to i when reversed.
    // Sides whose ends are one planar vertex are left out.
    void AddOutline(const KvShell& shell, int64_t n, const KvShellVertexHandle* v, const KvVec3* at, bool closingFirst,
                    bool reversed);

    // Projection from the plane (or the best-fit plane when null) and the
    // front over a cells × cells lattice.
    KVRESULT Begin(const KvPlane* plane, int64_t cells);
    // Advances, taking weak pairs only when advancing stalls, until both
    // stall; 1 when no front edge remains.
    KVBOOL Run(int64_t reach);
    // Three shell vertices per triangle, in each triangle's order; 0 when a
    // planar vertex has no shell vertex.
    KVRESULT GetTriangles(KvArray<KvShellVertexHandle>& out) const;

    KvBubble2dAdvancingFront& Mesher() { return mesher_; }

private:
    KvBubble2dAdvancingFront& mesher_;
    KvHashTable<KvShell2dVertexHandle> planar_{16};  // by shell-vertex search key
};

// Each point p laid into the plane through c with normal n at its own
// distance from c.
void KvBubbleFlattenRadially(int64_t n, KvVec3* points, const KvVec3& c, const KvVec3& normal);

// Moves every planar vertex 1000 times farther from the line through the
// longest edge (by 3-D length, the first of equals), so that the mesher
// prefers triangles across that edge. The vertices keep their pointers.
void KvStretchAcrossLongestEdge(KvShell2d& mesher);
