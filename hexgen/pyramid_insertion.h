#pragma once
// The passes that make a converted hex-dominant mesh conforming where a
// quadrilateral face of a hexahedron or prism meets the triangles of
// tetrahedra (an unconformed quad): flat tets lying on quads are removed,
// the tets on a quad are joined into a pyramid, three typical arrangements
// are rebuilt as stars of pyramids and tets around a new node, and what is
// left is split into pyramids and tets. The object keeps nothing between
// calls but the thread count; every pass that creates elements refuses
// those whose smallest scaled corner Jacobian is below its threshold.
// Where reuseQuadScans is set, the object keeps its last search for
// unconformed quads too (see there).

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/array.h"
#include "foundation/interrupt.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"

class KvHdomPyramidInsertion {
public:
    // A flat tet to delete and the quad it lies on, by search keys, with the
    // face group the quad is to take (-1 to leave it).
    struct WedgeSliverKill {
        uint32_t tetKey = 0;
        uint32_t quadKey = 0;
        int32_t faceGroupId = -1;
    };
    // One thread of the wedge-sliver search.
    struct KillWedgeSliver_ThreadInfo {
        KvHdomPyramidInsertion* owner = nullptr;
        const KvHexDominantMesh* mesh = nullptr;
        KvMeshElem3dHandle* cursor = nullptr;
        std::mutex* cursorLock = nullptr;
        KvThreadProgressCounter progress;
        KvArray<WedgeSliverKill> kills;
    };

    // Threads of the passes' searches of the whole mesh; the edits stay on
    // the calling thread in the serial order, so any count gives the same
    // mesh.
    int32_t nThread = 1;

    // The passes look for unconformed quads over the whole mesh each; with
    // this set, a search after the first takes the last one's answer for
    // every quad that the passes' own edits since cannot have changed, and
    // asks again around those edits only. Any other change of the mesh's
    // items between the searches is seen, and the whole mesh searched.
    bool reuseQuadScans = false;

    // ---- Shared pieces and the simple passes (pyramid_insertion.cpp) --------
    // Whether the element's smallest scaled corner Jacobian reaches the
    // threshold (a corner that cannot be measured fails).
    static bool PassesThreshold(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                const double* threshold);
    // The unconformed quads (those GetTriangulationOfQuad splits), in store
    // order.
    std::vector<KvMeshElem2dHandle> FindUnconformedQuads(const KvHexDominantMesh* mesh);
    // Whether FindUnconformedQuads would build on its last search.
    bool QuadScanIsCurrent(const KvHexDominantMesh* mesh) const;
    // A pass's edit, for the next search of unconformed quads: begun before
    // the mesh changes, the corners of the elements it adds or deletes
    // (and its new nodes) touched, noted when it is done.
    void BeginEditForQuadScan(const KvHexDominantMesh* mesh);
    void TouchForQuadScan(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[]);
    void TouchForQuadScan(const KvHexDominantMesh* mesh, const KvMeshElem3dList& elem);
    void EditsNotedForQuadScan(const KvHexDominantMesh* mesh);
    // Fills the store with the search keys of the unconformed quads; their
    // handles too, in store order, when asked.
    int MarkUnconformedQuads(KvMeshNodeKeyStore& store, KvHexDominantMesh* mesh,
                             std::vector<KvMeshElem2dHandle>* quads = nullptr);
    // The tet (triangular face) or pyramid (quadrilateral face) on the face
    // with the apex last, oriented against the face's element that is not
    // excluded, or like the one excluded element. 0 with a message, nothing
    // changed, when there is no such element.
    int AssembleElem3dForPyramidTransition(const KvHexDominantMesh* mesh, int& type, KvMeshNodeHandle node[5],
                                           KvMeshElem2dHandle face, KvMeshNodeHandle apex,
                                           const KvMeshElem3dList& excluded);
    // Two tets with a common apex on an unconformed quad become a pyramid.
    int JoinTetsIntoPyramid(KvHexDominantMesh* mesh, const double* threshold);
    // Deletes every tet whose four nodes are a quad face, on nThread threads;
    // the same tets for any thread count.
    int KillWedgeSliver(KvHexDominantMesh* mesh, int nThread);
    static void FindWedgeSliverOnThread(KillWedgeSliver_ThreadInfo* info);

    // ---- Rebuilds around a new node (nonconformity_patterns.cpp) -------------
    int Kill1QPattern(KvHexDominantMesh* mesh, const double* threshold);
    int Kill1QPatternAtQuad(KvHexDominantMesh* mesh, KvMeshElem2dHandle quad, const double* threshold);
    int SearchAndDestroy1QPattern(KvHexDominantMesh* mesh, KvMeshElem2dHandle quad, KvMeshNodeHandle a,
                                  KvMeshNodeHandle b, const double* threshold);
    // Replaces the cavity's elements by one element per cavity face around a
    // new node at the point: all, or nothing with the node deleted again.
    int FillCavityAroundNewNode(KvHexDominantMesh* mesh, const KvVec3& point, const KvMeshElem3dList& cavity,
                                const KvMeshElem2dList& face, const double* threshold);
    int Kill3QPattern(KvHexDominantMesh* mesh, const double* threshold);
    int Kill3QPatternAtQuad(KvHexDominantMesh* mesh, const KvMeshNodeKeyStore& store, KvMeshElem2dHandle quad,
                            const double* threshold);
    int FillBoxAroundCentreNode(KvHexDominantMesh* mesh, const KvMeshElem3dList& box, const KvMeshNodeHandle node[8],
                                int nQuad, const KvMeshElem2dHandle quad[], int nTri, const KvMeshElem2dHandle tri[],
                                const double* threshold);
    int Kill4Q2TPattern(KvHexDominantMesh* mesh, const double* threshold);
    int Kill4Q2TPatternAtQuad(KvHexDominantMesh* mesh, KvMeshNodeKeyStore& store, KvMeshElem2dHandle quad,
                              const double* threshold);
    int Terminate3QT2Pattern(KvHexDominantMesh* mesh, KvMeshNodeKeyStore& store, KvMeshElem2dHandle opposite,
                             KvMeshElem2dHandle base, const KvMeshElem2dHandle side[4], const double* threshold);

    // ---- Last resorts (unconformed_subdivision.cpp) ----------------------------
    int SubdivideUnconformedHexPrism(KvHexDominantMesh* mesh);
    int SplitUnconformedPyramid(KvHexDominantMesh* mesh);
    int MergeBackToBackPyramid(KvHexDominantMesh* mesh);

private:
    // The last search for unconformed quads, and the nodes touched since.
    struct QuadScan {
        bool valid = false;
        const KvHexDominantMesh* mesh = nullptr;
        std::vector<int64_t> state;  // of the mesh's stores after the last noted edit
        std::vector<uint32_t> slot, key;
        std::vector<uint8_t> touched;  // by node slot
        std::vector<KvMeshNodeHandle> touchedList;
    };
    QuadScan quadScan_;
};
