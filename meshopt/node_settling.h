#pragma once
// Passes of a node move repeated over the same nodes, without the visits
// that cannot change anything. A move that reads the positions of no nodes
// but its neighbourhood (the nodes sharing an element, face or edge with its
// node, the node included) and writes only its node's position puts the node
// where it is again when nothing in the neighbourhood has moved since the
// node's last visit left the node in place: such a visit is skipped. A move
// that changes a position marks the neighbourhood of its node for another
// visit.
//
// Visits may run in waves on several threads (node_waves.h): two visits of
// nodes sharing an element, face or edge are ordered there, so a node's mark
// is set before, or cleared before, any neighbour visit that reads it.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"

class KvNodeSettling {
public:
    // Every node of the mesh is due for a visit. The mesh keeps its
    // topology while the object is used.
    explicit KvNodeSettling(const KvHexDominantMesh* mesh)
        : mesh_(mesh),
          n_(mesh->nodeStore.nSlot > 0 ? static_cast<size_t>(mesh->nodeStore.nSlot) : 0),
          due_(new std::atomic<uint8_t>[n_ > 0 ? n_ : 1]),
          around_(n_) {
        for (size_t i = 0; i < n_; ++i) due_[i].store(1, std::memory_order_relaxed);
    }

    // visit(node) unless it is known to leave everything as it is.
    template <class F>
    void Visit(KvMeshNodeHandle node, F& visit) {
        if (node.IsNull() || node.value >= n_) {
            visit(node);
            return;
        }
        std::atomic<uint8_t>& due = due_[node.value];
        if (!due.load(std::memory_order_relaxed)) return;
        due.store(0, std::memory_order_relaxed);
        const KvVec3 before = mesh_->GetNodePosition(node);
        visit(node);
        // Bits, not values: a move from 0 to -0 may change what follows.
        const KvVec3& after = mesh_->GetNodePosition(node);
        if (std::memcmp(&before.x, &after.x, sizeof(double)) != 0 ||
            std::memcmp(&before.y, &after.y, sizeof(double)) != 0 ||
            std::memcmp(&before.z, &after.z, sizeof(double)) != 0)
            MarkAround(node);
    }

private:
    void Mark(KvMeshNodeHandle node) {
        if (!node.IsNull() && node.value < n_) due_[node.value].store(1, std::memory_order_relaxed);
    }

    // The far ends of the node's edges are the other corners of its tets
    // and triangles; only larger elements and faces have corners beyond.
    // The topology stays, so a node's neighbourhood is found on its first
    // move and kept (a node's entry is touched by its own visits only).
    void MarkAround(KvMeshNodeHandle node) {
        Mark(node);
        Around* kept = node.value < around_.size() ? &around_[node.value] : nullptr;
        if (kept && kept->node) {
            for (uint32_t i = 0; i < kept->n; ++i) Mark(KvMeshNodeHandle(kept->node[i]));
            return;
        }
        const KvMeshNode* rec = mesh_->GetNode(node);
        if (!rec) return;
        std::vector<uint32_t> found;
        const auto mark = [&](KvMeshNodeHandle h) {
            Mark(h);
            found.push_back(h.value);
        };
        for (KvMeshEdgeHandle h : rec->edgeList) {
            const KvMeshEdge* e = mesh_->GetEdge(h);
            if (!e) continue;
            mark(e->node[0]);
            mark(e->node[1]);
        }
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        for (KvMeshElem3dHandle h : rec->elem3dList) {
            const KvMeshElem3d* e = mesh_->GetElem3d(h);
            if (!e || e->GetType() == KVMESH_TET) continue;
            const int n = e->GetNodeList(corner);
            for (int k = 0; k < n; ++k) mark(corner[k]);
        }
        for (KvMeshElem2dHandle h : rec->elem2dList) {
            const KvMeshElem2d* f = mesh_->GetElem2d(h);
            if (!f || f->GetType() == KVMESH_TRI) continue;
            const int n = f->GetNodeList(corner);
            for (int k = 0; k < n; ++k) mark(corner[k]);
        }
        if (!kept || found.size() > UINT32_MAX) return;
        kept->node.reset(new (std::nothrow) uint32_t[found.empty() ? 1 : found.size()]);
        if (!kept->node) return;
        std::copy(found.begin(), found.end(), kept->node.get());
        kept->n = static_cast<uint32_t>(found.size());
    }

    // The nodes a node's move marks, once found.
    struct Around {
        std::unique_ptr<uint32_t[]> node;
        uint32_t n = 0;
    };

    const KvHexDominantMesh* mesh_;
    size_t n_;
    std::unique_ptr<std::atomic<uint8_t>[]> due_;
    std::vector<Around> around_;
};
