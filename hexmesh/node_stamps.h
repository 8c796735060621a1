#pragma once
// When each node's surroundings last changed, kept by the flip passes while
// they run. A node is stamped whenever its own lists change, an edge, face
// or element at it is made, taken out or put back, a group id of one of
// those changes or it moves (then its neighbours too). A flip search that
// failed without changing the mesh reads nothing beyond the lists of its
// target's corners, the items at them and the positions of their nodes, so
// while the corners keep older stamps it would fail the same way again.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hexmesh/mesh_handle.h"

class KvHexDominantMesh;

class KvMeshNodeStamps {
public:
    explicit KvMeshNodeStamps(const KvHexDominantMesh* mesh) : mesh_(mesh) {}
    const KvHexDominantMesh* Mesh() const { return mesh_; }
    // A new instant: stamps given from now on are later than any before.
    uint64_t Tick() { return ++now_; }
    uint64_t Now() const { return now_; }
    void Touch(KvMeshNodeHandle node) {
        if (node.IsNull()) return;
        const uint32_t i = node.Get();
        if (i >= stamp_.size()) stamp_.resize(std::max<size_t>(size_t{i} + 1, 2 * stamp_.size()), 0);
        stamp_[i] = now_;
    }
    // Every node at once (an edit too wide to follow node by node).
    void TouchAll() { all_ = now_; }
    // Whether the node is unchanged since the instant.
    bool Unchanged(KvMeshNodeHandle node, uint64_t since) const {
        const uint32_t i = node.Get();
        return all_ <= since && (i >= stamp_.size() || stamp_[i] <= since);
    }

private:
    const KvHexDominantMesh* mesh_;
    uint64_t now_ = 1;
    uint64_t all_ = 0;
    std::vector<uint64_t> stamp_;
};

// The stamps of the passes running on this thread (null otherwise).
inline thread_local KvMeshNodeStamps* kvMeshNodeStamps = nullptr;

// The stamps to write for an edit of the mesh; null when none are kept.
inline KvMeshNodeStamps* KvMeshStampsFor(const KvHexDominantMesh* mesh) {
    KvMeshNodeStamps* s = kvMeshNodeStamps;
    return s && s->Mesh() == mesh ? s : nullptr;
}
