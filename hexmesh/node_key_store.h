#pragma once
// Sets and maps of search keys bound to one mesh: the way node sets and
// item correspondences are handed between operations so that they survive
// edits (handles are reused, keys never are).

#include <cstdint>

#include "foundation/hash_table.h"
#include "foundation/key_store.h"
#include "hexmesh/mesh_handle.h"

class KvHexDominantMesh;

// A set of node search keys of the bound mesh (some users keep keys of other
// kinds in it; the set does not check). The mesh is not owned.
class KvMeshNodeKeyStore : public KvKeyStore {
public:
    const KvHexDominantMesh* mesh;

    explicit KvMeshNodeKeyStore(const KvHexDominantMesh* m) : KvKeyStore(16), mesh(m) { EnableAutoResizing(); }

    // 1 when the search key of the live element is in the set.
    KVBOOL IsElem3dIncluded(KvMeshElem3dHandle elem) const;
    // Takes the live face's search key out of the set.
    void DeleteElem2dKey(KvMeshElem2dHandle elem);
};

// A map from one search key to another, for one kind of item of the bound
// mesh; a second entry for a key replaces the first (UpdateElement).
class KvMeshKeyMap : public KvHashTable<uint32_t> {
public:
    const KvHexDominantMesh* mesh;

    explicit KvMeshKeyMap(const KvHexDominantMesh* m) : KvHashTable<uint32_t>(16), mesh(m) { EnableAutoResizing(); }

    // The item of the bound mesh whose key the given live item's key maps
    // to; null without an entry or when that item no longer exists.
    KvMeshNodeHandle FindNode(KvMeshNodeHandle node) const;
    KvMeshEdgeHandle FindEdge(KvMeshEdgeHandle edge) const;
    KvMeshElem2dHandle FindElem2d(KvMeshElem2dHandle elem) const;
};
