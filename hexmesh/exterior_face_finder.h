#pragma once
// The exterior faces of a volume mesh held partly in the mesh and partly in
// a bulk store: every element face is entered into a table keyed by its
// node search keys and a face entered twice leaves again, so what stays
// belongs to one element only. A quadrilateral met by two triangles enters
// as those triangles, so that the three cancel.

#include <mutex>
#include <vector>

#include "foundation/interrupt.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/elem3d_face_walk.h"
#include "hexmesh/face_key_table.h"
#include "hexmesh/hex_dominant_mesh.h"

class KvMeshNonConformalQuadFinder;

// An exterior quadrilateral: the search keys of corners 0 and 2 (a
// diagonal), from which the corner cycle is rebuilt from the unordered key.
struct KvMeshExteriorQuad {
    uint32_t key0 = 0, key2 = 0;
};

class KvMeshExteriorFaceFinder {
public:
    // One pass, or both in one walk when both switches are 1.
    struct Make_ThreadInfo {
        KvMeshExteriorFaceFinder* finder = nullptr;
        const KvHexDominantMesh* mesh = nullptr;
        const KvBulkElem3dStore* bulk = nullptr;
        KvThreadProgressCounter progress;
        int triangleSwitch = 0;
        int quadSwitch = 0;
    };

    KvMeshBucketFaceTable<3, uint8_t> triangleTable;
    KvMeshBucketFaceTable<4, KvMeshExteriorQuad> quadTable;
    // A quadrilateral met by two triangles: the search key of the corner
    // its diagonal starts from and of the corner after it in the found
    // record (its elem2d's order, when every element is in the mesh).
    struct SplitStart {
        uint32_t first = 0;
        uint32_t next = 0;
    };
    // Those quadrilaterals by their sorted keys, when their smallest keys
    // span too long a range for the list below.
    KvMeshFaceKeyTable<4, SplitStart> nonConformalQuadTable;
    // The table's bits, asked before it for every quadrilateral face.
    KvMeshKeyBits nonConformalQuadBits;
    // The elements' corner keys, made by the non-conformal quad finder's
    // walk for the passes' walks; left made by Make for a caller that set
    // keepCornerKeys (until CleanUp), when the mesh has any quadrilateral.
    KvMeshCornerKeys cornerKeys;
    bool keepCornerKeys = false;

    KvMeshExteriorFaceFinder() = default;
    KvMeshExteriorFaceFinder(const KvMeshExteriorFaceFinder&) = delete;
    KvMeshExteriorFaceFinder& operator=(const KvMeshExteriorFaceFinder&) = delete;

    void CleanUp();
    // Fills the triangle and quadrilateral tables (call on an empty finder);
    // the two passes run on two threads when nThread >= 2. With quads given,
    // the non-conformal quadrilaterals are found with it and its records
    // stay for the caller.
    void Make(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread,
              KvMeshNonConformalQuadFinder* quads = nullptr);
    // 1 when the face on these 3 or 4 nodes is exterior; 0 otherwise.
    KVBOOL IsExteriorFace(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle node[]);
    KVBOOL IsExteriorElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle elem);
    // An elem2d for every exterior face that has none (corners in key
    // order, not outward), triangles before quadrilaterals, each in table
    // order; listed in newFace.
    void MakeExteriorElem2d(KvMeshElem2dList& newFace, KvHexDominantMesh& mesh);

    // Steps of Make.
    void AddNonConformalQuad(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread,
                             KvMeshNonConformalQuadFinder* quads = nullptr);
    void AddFace(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle node[], int triangleSwitch,
                 int quadSwitch);

private:
    // The quadrilaterals listed by smallest key (start of each key's run,
    // then the other three keys sorted and the split start, records in
    // found order): faces come in about key order, so these reads stay in
    // the cache where the table's hashed probes missed it.
    struct ListedSplit {
        uint32_t key[3];
        SplitStart start;
    };
    std::vector<uint32_t> splitRun_;
    std::vector<ListedSplit> listedSplit_;
    // Every found record came from a mesh element's elem2d: a split
    // quadrilateral of a mesh element takes its halves' order from the
    // record instead of reading its elem2d's corners.
    bool recordOrderIsElem2dOrder_ = false;

    // The split start of a quadrilateral (sorted keys), or null.
    const SplitStart* FindSplit(const uint32_t sorted[4]) const;
    bool ListSplits(const KvMeshNonConformalQuadFinder& finder, const KvHexDominantMesh& mesh);
    void ClearSplits();
    // Toggles the two halves of a split quadrilateral given in a corner
    // cycle of either orientation, in the record's order; false when its
    // keys do not fit the record.
    bool ToggleSplitInRecordOrder(const uint32_t key[4], const SplitStart& start);
    static void RunPass(Make_ThreadInfo* info);
    void EnterFace(const KvMeshWalkFace& face, int triangleSwitch, int quadSwitch);
    // EnterFace of both passes, for one walk that does both.
    void EnterFaceBoth(const KvHexDominantMesh& mesh, const KvMeshWalkFace& face);
    void ToggleTriangle(const uint32_t key[3]);
};
