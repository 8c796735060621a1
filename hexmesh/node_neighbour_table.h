#pragma once
// Every node's neighbours in one flat array, in the order of its edge list,
// for read-only passes that ask for the same nodes' neighbours many times:
// reading them through the records costs one scattered edge record per
// neighbour. Valid until the mesh's edges change.

#include <cstdint>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"

class KvMeshNodeNeighbourTable {
public:
    // Fills the table from the mesh's live nodes on up to nThread threads;
    // a node that GetNode refuses gets no neighbours. False when out of
    // memory (the table is then empty).
    bool Build(const KvHexDominantMesh& mesh, int nThread);

    struct Span {
        const uint32_t* from;
        const uint32_t* to;
        const uint32_t* begin() const { return from; }
        const uint32_t* end() const { return to; }
        int64_t GetN() const { return to - from; }
    };
    // The handle values of the nodes joined to the node by an edge.
    Span Of(uint32_t node) const {
        if (node + uint64_t{1} >= start_.size()) return {nullptr, nullptr};
        const uint32_t* base = neighbour_.data();
        return {base + start_[node], base + start_[node + 1]};
    }
    // One above the largest value listed (0 for none): a caller that marks
    // values in an array this long needs no check per look-up.
    uint32_t Bound() const { return bound_; }
    // The most neighbours any node has: a caller sizes its lists once.
    int64_t Most() const { return most_; }
    // Different for every Build: what a thread keeps from one search is
    // known stale in the next.
    uint64_t Serial() const { return serial_; }

private:
    std::vector<int64_t> start_;
    std::vector<uint32_t> neighbour_;
    uint32_t bound_ = 0;
    int64_t most_ = 0;
    uint64_t serial_ = 0;
};

// Asked by the face search each time it fixes more of a group's nodes
// (handle values in the group's order; known: the bits of the nodes set,
// added: of those just set): false leaves out every group that holds them,
// for a caller that would refuse them all anyway. Its answer must depend
// on the nodes alone.
class KvMeshHexGroupTest {
public:
    virtual bool Passes(uint32_t known, uint32_t added, const uint32_t node[8]) = 0;
    // After Passes said false: the places whose nodes alone decided it, so
    // that the search leaves out unasked every group holding the same nodes
    // there. All eight when the test cannot tell.
    virtual uint32_t RefusedOn() const { return 0xFFu; }

protected:
    ~KvMeshHexGroupTest() = default;
};

// GetPotentialHexNodeAroundTetFace with the neighbours read from the table,
// which must have been built from the mesh as it is: the same list, less
// the groups the test (if any) leaves out, in the same order.
KVRESULT KvMeshGetPotentialHexNodeAroundTetFace(const KvHexDominantMesh& mesh, const KvMeshNodeNeighbourTable& table,
                                                KvMeshHexNodeList& list, KvMeshElem3dHandle tet, int k,
                                                KvMeshHexGroupTest* test = nullptr);

// GetPotentialHexNodeAroundTetEdge for a search that holds the table: the
// same list, the tets' corners kept per thread while the table lives.
KVRESULT KvMeshGetPotentialHexNodeAroundTetEdge(const KvHexDominantMesh& mesh, const KvMeshNodeNeighbourTable& table,
                                                KvMeshHexNodeList& list, KvMeshElem3dHandle tet, int edgeIndex);
