#pragma once
// Hairs handed from one volume of a multi-volume run to the next: the node
// positions of each hair that ran along a face shared with a neighbour, and
// a kd-tree over their roots.

#include "foundation/array.h"
#include "foundation/kd_tree.h"
#include "foundation/vector.h"

class KvMeshBoundaryLayerHairReserve {
public:
    struct HairReserve {
        // Root, the middle nodes outwards, tip.
        KvArray<KvVec3, 1> pos;
    };

    KvArray<HairReserve, 1> reserveList;
    // Keyed by each reserve's root; valid until reserveList next grows.
    Kv3dTree<const HairReserve*> reserveTree;

    KvMeshBoundaryLayerHairReserve() = default;
    KvMeshBoundaryLayerHairReserve(const KvMeshBoundaryLayerHairReserve&) = delete;
    KvMeshBoundaryLayerHairReserve& operator=(const KvMeshBoundaryLayerHairReserve&) = delete;

    // Rebuilds the tree from the list; reserves without positions stay out.
    void BuildKdTree();
    // The reserves whose root p lies in the box q - tol <= p < q + tol.
    template <int N, typename S>
    void FindReserveAt(KvArray<const HairReserve*, N, S>& found, const KvVec3& q) const {
        const KvVec3 t(KvTolerance, KvTolerance, KvTolerance);
        reserveTree.MakeItemList(nullptr, &found, nullptr, q - t, q + t);
    }
};
