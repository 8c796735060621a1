#pragma once
// The edits of nodes' face lists, put off: a long run of mesh edits that
// never reads those lists (hexahedra made on known faces) logs them here,
// and they are made afterwards, node by node on several threads. Each
// node's edits keep their order, so its list ends as if made at once.

#include <cstdint>
#include <vector>

#include "hexmesh/mesh_handle.h"

class KvHexDominantMesh;

class KvMeshNodeFaceListLog {
public:
    // nLane: how many threads the replay may run on (a power of two is
    // taken, at least 1); nNode: the node slots, known to come.
    KvMeshNodeFaceListLog(int nLane, int64_t nNode) : pending_(static_cast<size_t>(nNode > 0 ? nNode : 0), 0) {
        while (2 * nLane_ <= static_cast<size_t>(nLane < 1 ? 1 : nLane)) nLane_ *= 2;
        lane_.resize(nLane_);
    }
    // False when the face's handle cannot be logged: the caller makes the
    // edit itself after a Replay.
    bool Log(KvMeshNodeHandle node, KvMeshElem2dHandle face, bool remove) {
        if (face.Get() >> 31 != 0) return false;
        // Runs of neighbouring nodes share a lane: their records share
        // cache lines, which then stay with one thread.
        const size_t lane = (node.Get() >> 4) & (nLane_ - 1);
        lane_[lane].push_back({node.Get(), face.Get() | (remove ? kRemoved : 0u)});
        if (node.Get() >= pending_.size()) pending_.resize(node.Get() + 1 + pending_.size() / 2, 0);
        pending_[node.Get()] = 1;
        return true;
    }
    // Whether an edit of the node's list waits in the log.
    bool Pending(KvMeshNodeHandle node) const { return node.Get() < pending_.size() && pending_[node.Get()] != 0; }
    bool Empty() const {
        for (const auto& l : lane_)
            if (!l.empty()) return false;
        return true;
    }
    // Makes the logged edits on the mesh and empties the log.
    void Replay(KvHexDominantMesh& mesh);

private:
    static constexpr uint32_t kRemoved = 1u << 31;
    struct Entry {
        uint32_t node, face;  // face's top bit: taken out rather than added
    };
    size_t nLane_ = 1;
    std::vector<std::vector<Entry>> lane_;
    std::vector<uint8_t> pending_;  // per node slot
};
