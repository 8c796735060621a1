#pragma once
// The node numbers of a mesh file (Nastran GRID ids, Abaqus and FIDAP node
// numbers, MSH labels) to the nodes made for them. A number given again at
// the same place is dropped with a message; at another place it is a
// conflict: which point the elements meant cannot be known, and a guess
// builds overlapping or misplaced elements, so the file is refused.

#include <cstdint>

#include "foundation/hash_table.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"

class KvMeshNodeIds {
public:
    explicit KvMeshNodeIds(int64_t buckets) : table_(buckets) { table_.EnableAutoResizing(); }

    // Adds a node at p for the number, unless the number is known already.
    // `what` names the number in the messages ("GRID id", "node number").
    void Add(KvHexDominantMesh& mesh, int32_t id, const KvVec3& p, KvMeshReadReport& report, int64_t line,
             const char* what);
    // The node of the number; false when there is none.
    bool Find(int32_t id, KvMeshNodeHandle& node) const {
        return table_.FindElement(static_cast<uint32_t>(id), &node) && !node.IsNull();
    }
    // A number was given twice at two places.
    bool HasConflict() const { return conflict_; }

private:
    KvHashTable<KvMeshNodeHandle> table_;
    bool conflict_ = false;
};
