#pragma once
// Spatial batches of mesh nodes that worker threads can move at the same
// time. Nodes are cut into slabs along one axis; a node whose neighbours
// (the nodes it shares an element with) all lie in its own slab is isolated
// and belongs to that slab's first-level batch. The others are cross-group
// nodes; a second cut along another axis can split them into second-level
// batches, and what is still between batches after that is left as one
// list, moved as one by one in its order (on the calling thread, or in waves
// on several: meshopt/node_waves.h).
//
// Two nodes of different batches of one level never share an element, and
// no node of a first-level batch is a neighbour of a neighbour of a node of
// another first-level batch (strict groupings), so the moves and the
// neighbourhood measures of one level never touch the same node.

#include <cstdint>
#include <vector>

#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "hexmesh/hex_dominant_mesh.h"

class KvMeshNodeGrouping {
public:
    using NodeList = KvArray<KvMeshNodeHandle, 2>;
    using GroupTable = std::vector<int32_t>;  // group by node slot, -1 for none

    KvArray<NodeList, 1> groups;     // every node of each first-level group
    KvArray<NodeList, 1> isolated;   // the isolated nodes of each group, in the order met
    KvArray<NodeList, 1> secondary;  // the isolated nodes of each secondary group
    NodeList crossGroup;             // nodes left between the batches
    // Threads the grouping may walk the mesh on; the groups do not depend on it.
    int threads = 1;

    KvMeshNodeGrouping() = default;
    ~KvMeshNodeGrouping() = default;
    KvMeshNodeGrouping(const KvMeshNodeGrouping&) = delete;
    KvMeshNodeGrouping& operator=(const KvMeshNodeGrouping&) = delete;

    // All live nodes, n slabs of equal node count along the longest side of
    // the mesh's box; a neighbour in no group makes a node cross-group.
    KVRESULT MakeGroup(const KvHexDominantMesh* mesh, int n);
    // All live nodes, n slabs of equal width between lo and hi along the axis
    // (0 x, 1 y, 2 z); nodes below lo go to group 0, at or above the last cut
    // to group n - 1.
    KVRESULT MakeGroupByRange(const KvHexDominantMesh* mesh, int n, int axis, double lo, double hi);
    // Only the given nodes (a null handle counts as the origin), n slabs of
    // equal count along the longest side of their box; neighbours outside the
    // list are ignored.
    KVRESULT MakeGroupOfNodes(const KvHexDominantMesh* mesh, int n, int64_t nNode, const KvMeshNodeHandle node[]);
    // Splits the current cross-group nodes into m secondary groups; m = 0
    // empties the secondary lists.
    KVRESULT MakeSecondaryGroup(const KvHexDominantMesh* mesh, int m);
    // n empty groups, no secondary group, no cross-group node.
    KVRESULT Reset(int n);

    int GetNumFirstLevelBatch() const { return static_cast<int>(groups.GetN()); }
    KVBOOL GetFirstLevelBatch(int64_t& nNode, const KvMeshNodeHandle*& node, int i) const;
    int GetNumSecondLevelBatch() const { return static_cast<int>(secondary.GetN()); }
    KVBOOL GetSecondLevelBatch(int64_t& nNode, const KvMeshNodeHandle*& node, int i) const;
    KVBOOL GetRemainingBatch(int64_t& nNode, const KvMeshNodeHandle*& node) const;

    // Calls f(neighbour) for every node the node shares an element with (the
    // corners of its elem3ds, the node itself included), or for a node
    // without elem3d the far ends of its edges.
    template <typename F>
    static void ForEachNeighbour(const KvHexDominantMesh* mesh, const KvMeshNode* rec, KvMeshNodeHandle self, F f);

private:
    // Slabs of equal count over the given nodes along one axis.
    void AssignByCount(const KvHexDominantMesh* mesh, int n, int axis, int64_t nNode, const KvMeshNodeHandle node[],
                       GroupTable& table);
    void ClassifyNodes(const KvHexDominantMesh* mesh, const GroupTable& table, int strict);
};

template <typename F>
void KvMeshNodeGrouping::ForEachNeighbour(const KvHexDominantMesh* mesh, const KvMeshNode* rec, KvMeshNodeHandle self,
                                          F f) {
    if (rec->elem3dList.GetN() > 0) {
        for (KvMeshElem3dHandle e : rec->elem3dList) {
            const KvMeshElem3d* el = mesh->GetElem3d(e);
            if (!el) continue;
            KvMeshNodeHandle corner[KVMESH_MAX_NODE];
            const int nc = el->GetNodeList(corner);
            for (int k = 0; k < nc; ++k)
                if (!corner[k].IsNull()) f(corner[k]);
        }
        return;
    }
    for (KvMeshEdgeHandle e : rec->edgeList) {
        const KvMeshEdge* ed = mesh->GetEdge(e);
        if (!ed) continue;
        const KvMeshNodeHandle other = ed->node[0] == self ? ed->node[1] : ed->node[0];
        if (!other.IsNull()) f(other);
    }
}
