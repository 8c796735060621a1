#pragma once
// Finds the quadrilateral faces of a volume mesh (mesh plus bulk store) that
// are met on the other side not by the same quadrilateral but by triangles,
// or a quadrilateral, that use one of its diagonals as an edge. Each is
// reported as four corners with corners 0 and 2 on that diagonal.

#include <cstdint>
#include <vector>

#include "foundation/array.h"
#include "foundation/exception.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/key_store.h"
#include "foundation/segmented_array.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/elem3d_face_walk.h"
#include "hexmesh/face_key_table.h"
#include "hexmesh/hex_dominant_mesh.h"

// Four corners of a quadrilateral.
struct KvMeshQuadCorners {
    KvMeshNodeHandle node[4];
};

class KvMeshNonConformalQuadFinder {
public:
    // A quadrilateral waiting for its partner: the search keys of its
    // corners in face order (the slot is taken out of the diagonal table by
    // key; the corners are looked up only for a match).
    struct WaitingQuad {
        uint32_t key[4] = {};
    };
    // The waiting quadrilaterals on one diagonal, in the order they came
    // (the last one taking the place of one that leaves): one in place,
    // more in a list of spilled (slots fit 32 bits: the table, at 16 bytes
    // an entry, is what the finder's time goes to).
    struct DiagonalSlots {
        int32_t slot = -1;   // the one, when spill < 0
        int32_t spill = -1;  // index into spilledSlots, or -1
    };
    // The work of one collector, run on the calling thread or the extra one.
    struct AddQllTriOrQuadInfo {
        KvMeshNonConformalQuadFinder* finder = nullptr;
        const KvHexDominantMesh* mesh = nullptr;
        const KvBulkElem3dStore* bulk = nullptr;
        int64_t nFace = 0;
        int triangle = 0;  // 1: the triangle collector, 0: the quadrilateral one, 2: both in one walk
        // 1: the faces are only gathered, to be paired afterwards in runs
        // by hash; 0: entered into the tables one by one.
        int gather = 0;
    };
    // A gathered triangle: its sorted keys and its number among the
    // triangles of the walk.
    struct GatheredTriangle {
        uint32_t key[3];
        uint32_t index;
    };

    KvMeshFaceKeyTable<2, DiagonalSlots> quadDiagonalTable;
    std::vector<std::vector<int32_t>> spilledSlots;
    std::vector<int32_t> freeSpill;
    KvSegmentedArray<WaitingQuad> quadStore;
    KvArray<int64_t> freeSlot;
    // Triangles met an odd number of times.
    KvMeshFaceKeyTable<3, uint8_t> triangleTable;
    // A found quadrilateral: its corners and their search keys (the keys a
    // caller would otherwise read back from the nodes, one miss each).
    // With them, the triangles on its diagonal and corner 1 or 3, as the
    // match walk met them on mesh elements (null when not met so), which
    // spares a caller the search of the mesh's triangle table.
    struct Found {
        KvMeshNodeHandle node[4];
        uint32_t key[4];
        KvMeshElem2dHandle half[2];
    };
    KvSegmentedArray<Found> result;
    int64_t highestSlot = 0;
    // The diagonals and the odd triangles when the matching starts.
    KvMeshKeyBits diagonalBits;
    KvMeshKeyBits triangleBits;
    // Gathered faces, and a bit per triangle of the walk, set when its key
    // set is met an odd number of times (empty when the tables were filled:
    // a bit, not a byte, so that its random writes stay in the cache).
    KvMeshHashRuns<GatheredTriangle> gatheredTriangle;
    KvMeshHashRuns<WaitingQuad> gatheredQuad;
    int64_t nGatheredTriangle = 0;
    int64_t nGatheredQuad = 0;
    std::vector<uint64_t> oddTriangle;
    // When the pairing in runs leaves at most one quadrilateral waiting on
    // each diagonal: the diagonals listed by their smaller key (start of
    // each key's run, then larger key and slot), and a bit per slot set
    // when matched. The match walk meets nodes in about key order, so these
    // reads stay in the cache where hashed probes of the table missed it.
    struct DiagonalEnd {
        uint32_t key;
        int32_t slot;
    };
    std::vector<uint32_t> diagonalStart;
    std::vector<DiagonalEnd> diagonalEnd;
    std::vector<uint64_t> matchedSlot;
    int64_t nUnmatched = 0;
    // Where Make keeps the elements' corner keys between its walks: a
    // caller's, left made for walks of its own after Make, or else the
    // finder's, freed at the end of Make.
    KvMeshCornerKeys* cornerKeys = nullptr;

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
    // The same with the corners' search keys; a corner the mesh no longer
    // knows is a null handle beside its key.
    KVRESULT GetNonConformalQuad(KvMeshNodeHandle node[4], uint32_t key[4], int64_t i) const;
    // The triangles of record i on the side of corner 1 and of corner 3.
    KVRESULT GetNonConformalQuadHalves(KvMeshElem2dHandle half[2], int64_t i) const;
    void CleanUp();
    // Frees the collection tables and keeps the records.
    void CleanUpTables();
    // Self-test on the mesh and the store (a null store: a temporary one,
    // emptied back into the mesh at the end). Prints its steps; 1 when every
    // check passed.
    KVRESULT Verify(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, int nThread);

private:
    static void Collect(AddQllTriOrQuadInfo* info);
    void RunCollectors(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread, int gather);
    // Pairs the gathered faces: the odd triangles, and the quadrilaterals
    // left waiting entered into the diagonal table. False when some
    // diagonal belongs to quadrilaterals on different corner pairs: then
    // which quadrilateral meets which depends on their order, and the faces
    // go through the tables one by one instead.
    bool PairGatheredFaces();
    void PairGatheredTriangles();
    void AddQuad(const KvMeshWalkFace& face);
    void RemoveQuad(int64_t slot);
    void AddSlot(const uint32_t diagonal[2], int64_t slot);
    void RemoveSlot(const uint32_t diagonal[2], int64_t slot);
    int64_t OnlySlot(const DiagonalSlots* d) const;
    // The slots waiting on the diagonal (sorted keys), copied: matching
    // changes the table.
    void CopySlots(KvArray<int64_t, 8>& out, const uint32_t diagonal[2]);
    void MatchEdges(const KvMeshWalkFace& face);
    // The waiting quadrilaterals as diagonal lists instead of the table;
    // false (nothing changed) when their keys spread too far for it.
    bool ListDiagonals();
    void MatchListedEdges(const KvMeshWalkFace& face);
    // The record of a matched quadrilateral: its keys only, the corners
    // filled in by FindCorners once the walk is done.
    void Report(const WaitingQuad& q, const uint32_t edge[2]);
    // Notes the face as a half of record r when it is one.
    void NoteHalf(int64_t r, const KvMeshWalkFace& face);
    // The record of each matched slot, while the diagonals are listed.
    std::vector<int32_t> recordOfSlot_;
    void FindCorners(const KvHexDominantMesh& mesh);
    KvMeshCornerKeys ownCornerKeys_;
    KvMeshCornerKeys* keys_ = nullptr;  // the keys of the Make under way
    // Verify's checks of one Make against the records of the first.
    bool CheckFirstRecords(const KvHexDominantMesh& mesh, KvFixedLengthToMultiHashTable<int, 4, 1>& quads,
                           KvKeyPairStore& diagonals);
    bool CheckSecondRecords(const KvHexDominantMesh& mesh, KvFixedLengthToMultiHashTable<int, 4, 1>& quads,
                            const KvKeyPairStore& diagonals);
};
