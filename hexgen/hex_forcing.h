#pragma once
// Hex forcing: local edits that make room for a hexahedron the conversion
// could not build. Every edit is tentative: old elements are frozen rather
// than deleted, new ones and every overwritten value are logged in a change
// record, and only the forcing driver ends a record's life by committing or
// undoing it. The class keeps nothing between calls.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "hexmesh/candidate_face_tests.h"
#include "hexmesh/hdom_candidate_threshold.h"
#include "hexmesh/hex_dominant_mesh.h"

// What the face test found wrong with a candidate face.
using KvHdomForcingFaceClass = KvPotentialHexQuadInfo;

// A value overwritten by an edit: the item and the value it had (8 bytes).
template <typename H>
struct KvHdomForcingSavedId {
    H handle;
    int32_t value = -1;
};
static_assert(sizeof(KvHdomForcingSavedId<KvMeshEdgeHandle>) == 8);

// Lists of the records: 32 items inline; emptying a list that grew beyond
// 64 items gives its heap storage back.
template <typename T>
using KvHdomForcingList = KvArray<T, 32>;

// The log of an edit that replaces elements.
struct KvHdomForcingElemChange {
    KvHdomForcingList<KvMeshElem3dHandle> frozen;
    KvHdomForcingList<KvMeshElem3dHandle> created;

    void Reset() {
        frozen.Set(0, nullptr);
        created.Set(0, nullptr);
    }
};

// The log of an edge collapse chain.
struct KvHdomForcingCollapseRecord {
    KvHdomForcingList<KvMeshNodeHandle> nodeToDelete;  // merged away, deleted on commit
    KvHdomForcingElemChange elemChange;
    KvHdomForcingList<KvMeshNodeHandle> movedNode;
    KvHdomForcingList<KvVec3> oldPosition;  // one per moved node
    KvHdomForcingList<KvHdomForcingSavedId<KvMeshElem2dHandle>> oldFaceGroupId;
    KvHdomForcingList<KvHdomForcingSavedId<KvMeshEdgeHandle>> oldConstEdgeId;

    void Reset() {
        nodeToDelete.Set(0, nullptr);
        elemChange.Reset();
        movedNode.Set(0, nullptr);
        oldPosition.Set(0, nullptr);
        oldFaceGroupId.Set(0, nullptr);
        oldConstEdgeId.Set(0, nullptr);
    }
};

// The log of one edge split.
struct KvHdomForcingSplitRecord {
    KvMeshNodeHandle newNode;
    KvHdomForcingList<KvMeshElem3dHandle> frozen;
    KvHdomForcingList<KvMeshElem3dHandle> created;

    void CleanUp() {
        newNode = KvMeshNodeHandle();
        frozen.Set(0, nullptr);
        created.Set(0, nullptr);
    }
};

// The log of one half-exposure fix: the moved node with its old position and
// class, the frozen tetrahedra and the face groups overwritten.
struct KvHdomForcingNodeMoveRecord {
    KvVec3 position;
    int nodeClass = 0;
    KvMeshNodeHandle node;
    KvHdomForcingList<KvMeshElem3dHandle> frozen;
    KvHdomForcingList<KvHdomForcingSavedId<KvMeshElem2dHandle>> oldFaceGroupId;

    void CleanUp() {
        position = KvVec3();
        nodeClass = 0;
        node = KvMeshNodeHandle();
        frozen.Set(0, nullptr);
        oldFaceGroupId.Set(0, nullptr);
    }
    int Undo(KvHexDominantMesh* mesh) const;
};

// Edges waiting in a collapse chain; the last one is taken first.
using KvHdomForcingEdgeStack = KvArray<KvMeshEdgeHandle, 1>;

// Twelve node handles: three tetrahedra of a split prism.
using KvHdomForcingTetNodeList = KvArray<KvMeshNodeHandle, 12>;

class KvHdomHexForcing {
public:
    // ---- Forcing walk and per-candidate driver (hex_forcing_driver.cpp) -------
    // One pass over the tetrahedra present at its start: for each, the first
    // candidate around it that ForceHex makes buildable. Always 1; no
    // element is left frozen.
    int ForceHexForAllTet(KvHexDominantMesh* mesh, const KvHdomCandidateThreshold* threshold) const;
    // 1 when the candidate's faces were made consistent and it is conformed,
    // assemblable and good enough (every edit committed); 0 with the mesh as
    // before. Diagnostics only with verbose 1.
    int ForceHex(KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8], const KvHdomCandidateThreshold* threshold,
                 int verbose) const;
    // The collapse chain of one edge; a failed chain is undone and the
    // record reset.
    int CollapseEdgeForHex(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record, KvMeshEdgeHandle edge,
                           const KvHdomCandidateThreshold* threshold) const;

    // ---- Hex creation by smoothing (hex_smoothing_creation.cpp) ---------------
    // One pass like ForceHexForAllTet with CreateHexBySmoothing; prints the
    // number of hexahedra made. Always 1.
    int CreateHexBySmoothingForAllTet(KvHexDominantMesh* mesh, const KvHdomCandidateThreshold* threshold) const;
    // Builds a conformed, assemblable candidate that fails only the quality
    // test and smooths the nodes around it; 1 when every element around then
    // passes, else 0 with the mesh as before, positions bit for bit.
    int CreateHexBySmoothing(KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8],
                             const KvHdomCandidateThreshold* threshold) const;

    // ---- Change records (hex_forcing_record.cpp) ------------------------------
    int CommitElemChange(KvHexDominantMesh* mesh, const KvHdomForcingElemChange& change) const;
    int UndoElemChange(KvHexDominantMesh* mesh, const KvHdomForcingElemChange& change) const;
    // Puts back every saved value, unfreezes, deletes what was created and
    // moves the nodes back, each list from its last entry.
    int UndoCollapse(KvHexDominantMesh* mesh, const KvHdomForcingCollapseRecord& record) const;

    // ---- Unshearing a hex column (hex_forcing_unshear.cpp) --------------------
    // 1 when a column of hexahedra whose end quad overlaps half of the face
    // was rebuilt so that the face is the end of a hexahedron.
    // nQuadOn and quadOn, when given, are the face's nShearQuad and
    // shearQuad hints (KvMeshHexFaceHints).
    int UnshearFace(KvHexDominantMesh* mesh, KvHdomForcingElemChange& change, const KvHdomForcingFaceClass* faceClass,
                    const KvMeshNodeHandle face[4], const KvHdomCandidateThreshold* threshold,
                    const int* nQuadOn = nullptr, const KvMeshElem2dHandle* quadOn = nullptr) const;
    // 0 leaves the mesh as it was and the record reset.
    int UnshearHexColumn(KvHexDominantMesh* mesh, KvHdomForcingElemChange& change, KvMeshElem2dHandle quad,
                         KvMeshNodeHandle d, KvMeshNodeHandle b, KvMeshNodeHandle fourth,
                         const KvHdomCandidateThreshold* threshold) const;
    // Three tetrahedra of a prism (bottom 0 1 2, node k+3 above node k) that
    // keep the side diagonals edges with volume users already make.
    int SplitPrismIntoTet(const KvHexDominantMesh* mesh, KvHdomForcingTetNodeList& tet,
                          const KvMeshNodeHandle prism[6]) const;
    // 0 when no split into three tetrahedra matches the diagonals.
    int SplitPrismIntoTetByDiagonal(const KvHexDominantMesh* mesh, KvHdomForcingTetNodeList& tet,
                                    const KvMeshNodeHandle prism[6], int nDiagonal,
                                    const KvMeshNodeHandle diagonal[][2]) const;

    // ---- Edge collapse chain (hex_forcing_collapse.cpp) -----------------------
    // Merges the second node of each edge taken from the stack into its
    // first, with the follow-up collapses the merges call for. On 0 the mesh
    // is left half done: the caller undoes the record.
    int CollapseEdgeChain(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record, KvHdomForcingEdgeStack& stack,
                          const KvHdomCandidateThreshold* threshold) const;
    int IsEdgeCollapsible(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, int verbose) const;
    int SplitElem2dNodeLists(const KvHexDominantMesh* mesh, int& nShared, KvMeshNodeHandle shared[4], int& nFirst,
                             KvMeshNodeHandle first[4], int& nSecond, KvMeshNodeHandle second[4],
                             KvMeshElem2dHandle face1, KvMeshElem2dHandle face2) const;

    // ---- Edge split for a hex corner (hex_forcing_split.cpp) ------------------
    // Puts a new node on the edge at the position, in place of the end
    // corner p of the hexahedra around it. 0 leaves the mesh as it was.
    int SplitEdgeForHex(KvHexDominantMesh* mesh, KvHdomForcingSplitRecord& record, KvMeshEdgeHandle edge,
                        const KvVec3& position, KvMeshNodeHandle p, const KvHdomCandidateThreshold* threshold) const;
    int UndoSplitEdge(KvHexDominantMesh* mesh, const KvHdomForcingSplitRecord& record) const;

    // ---- Half-exposed face fix (hex_forcing_peel.cpp) -------------------------
    // Peels the boundary tetrahedron that covers half of the face, moving
    // the face's inner node onto the boundary. 0 leaves the mesh as it was.
    // cap, when known, is the face's halfCap hint (KvMeshHexFaceHints).
    int FixHalfExposedFace(KvHexDominantMesh* mesh, KvHdomForcingNodeMoveRecord& record, const KvMeshNodeHandle face[4],
                           const KvHdomCandidateThreshold* threshold, int cap = KvMeshHexFaceHints::kUnknown) const;
    int PeelBoundaryTetAtNode(KvHexDominantMesh* mesh, KvHdomForcingNodeMoveRecord& record, KvMeshNodeHandle node,
                              const KvMeshNodeHandle face[4], const KvHdomCandidateThreshold* threshold) const;

private:
    // The candidate after a repair, when it is now buildable.
    int IsBuildable(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8],
                    const KvHdomCandidateThreshold* threshold) const;
    // hints (may be null) as KvMeshTestQuadsOfPotentialHex gives them.
    int ClassifyFaces(const KvHexDominantMesh* mesh, KvHdomForcingFaceClass faceClass[6], int problem[6],
                      const KvMeshNodeHandle node[8], const KvMeshNodeHandle face[6][4], int verbose,
                      KvMeshHexFaceHints* hints = nullptr) const;
    // Steps of ForceHex for one remaining class-2 face; 1 when committed.
    int CollapseForHex(KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8], const KvHdomForcingFaceClass& face,
                       const KvHdomCandidateThreshold* threshold, int verbose, const KvArray<KvHdomForcingElemChange, 1>& elemLog,
                       const KvArray<KvHdomForcingNodeMoveRecord, 1>& moveLog) const;
    int SplitForHex(KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8], const KvMeshNodeHandle face[4],
                    KvMeshNodeHandle w, const KvHdomCandidateThreshold* threshold, int verbose,
                    const KvArray<KvHdomForcingElemChange, 1>& elemLog,
                    const KvArray<KvHdomForcingNodeMoveRecord, 1>& moveLog) const;
    void CommitLogs(KvHexDominantMesh* mesh, const KvArray<KvHdomForcingElemChange, 1>& elemLog,
                    const KvArray<KvHdomForcingNodeMoveRecord, 1>& moveLog) const;

    // Steps 5 to 11 of one collapse: 0 on a refusal.
    int CollapseOneEdge(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record, KvHdomForcingEdgeStack& stack,
                        KvMeshEdgeHandle edge) const;
    int RebuildElemOnNode(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record, KvMeshElem3dHandle elem,
                          KvMeshNodeHandle from, KvMeshNodeHandle to) const;
    int PushFollowUpEdges(KvHexDominantMesh* mesh, KvHdomForcingEdgeStack& stack, KvMeshNodeHandle node) const;
    int CheckElemAtNode(KvHexDominantMesh* mesh, KvHdomForcingCollapseRecord& record, KvMeshNodeHandle node,
                        const KvHdomCandidateThreshold* threshold) const;
    int SplitElemAroundEdge(KvHexDominantMesh* mesh, KvHdomForcingSplitRecord& record, KvMeshElem3dHandle elem,
                            KvMeshNodeHandle u, KvMeshNodeHandle v, KvMeshNodeHandle p) const;
    int AddGapTet(KvHexDominantMesh* mesh, KvHdomForcingSplitRecord& record, KvMeshElem3dHandle hex, int face,
                  KvMeshNodeHandle p, KvMeshNodeHandle r) const;
};
