#pragma once
// Finds the quadrilateral faces of a volume mesh (mesh plus bulk store) that
// are met on the other side not by the same quadrilateral but by triangles,
// or a quadrilateral, that use one of its diagonals as an edge. Each is
// reported as four corners with corners 0 and 2 on that diagonal.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/exception.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/key_store.h"
#include "foundation/segmented_array.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"

struct KvMeshWalkFace;

// Four corners of a quadrilateral.
struct KvMeshQuadCorners {
    KvMeshNodeHandle node[4];
};

class KvMeshNonConformalQuadFinder {
public:
    // A quadrilateral waiting for its partner: corners in face order and
    // their search keys (the slot is taken out of the diagonal table by key).
    struct WaitingQuad {
        KvMeshNodeHandle node[4];
        uint32_t key[4] = {};
    };
    // The work of one collector, run on the calling thread or the extra one.
    struct AddQllTriOrQuadInfo {
        KvMeshNonConformalQuadFinder* finder = nullptr;
        const KvHexDominantMesh* mesh = nullptr;
        const KvBulkElem3dStore* bulk = nullptr;
        int64_t nFace = 0;
        int triangle = 0;  // 1: the triangle collector, 0: the quadrilateral one
    };

    KvFixedLengthToMultiHashTable<int64_t, 2> quadDiagonalTable{16};
    KvSegmentedArray<WaitingQuad> quadStore;
    KvArray<int64_t> freeSlot;
    KvFixedLengthToMultiHashTable<int, 3, 1> triangleTable{16};
    KvSegmentedArray<KvMeshQuadCorners> result;
    int64_t highestSlot = 0;

    KvMeshNonConformalQuadFinder() = default;
    KvMeshNonConformalQuadFinder(const KvMeshNonConformalQuadFinder&) = delete;
    KvMeshNonConformalQuadFinder& operator=(const KvMeshNonConformalQuadFinder&) = delete;

    // Collects every face on two threads when nThread >= 2 (on the caller
    // alone when the extra one cannot be started), then matches. Elements
    // whose search key is in excludedKey and bulk records whose global index
    // is in excludedIndex take part in the collection but not in the matching.
    void Make(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread,
              const KvKeyStore* excludedKey = nullptr, const KvKeyStore* excludedIndex = nullptr);
    int64_t GetNumNonConformalQuad() const { return result.GetN(); }
    KVRESULT GetNonConformalQuad(KvMeshNodeHandle node[4], int64_t i) const;
    void CleanUp();
    // Self-test on the mesh and the store (a null store: a temporary one,
    // emptied back into the mesh at the end). Prints its steps; 1 when every
    // check passed.
    KVRESULT Verify(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, int nThread);

private:
    static void Collect(AddQllTriOrQuadInfo* info);
    void AddQuad(const KvMeshWalkFace& face);
    void RemoveQuad(int64_t slot);
    void MatchEdges(const KvMeshWalkFace& face);
    // Verify's checks of one Make against the records of the first.
    bool CheckFirstRecords(const KvHexDominantMesh& mesh, KvFixedLengthToMultiHashTable<int, 4, 1>& quads,
                           KvKeyPairStore& diagonals);
    bool CheckSecondRecords(const KvHexDominantMesh& mesh, KvFixedLengthToMultiHashTable<int, 4, 1>& quads,
                            const KvKeyPairStore& diagonals);
};
