#pragma once
// Wall nodes where the wall folds back on itself: two wall faces at the node
// face nearly opposite ways and on both sides between them the wall sweeps
// almost a half turn. Such a node cannot carry one hair; it is split into two
// nodes, one per side, pulled a little apart, with the crack closed by two
// triangles and the edge between the nodes made a const edge. Every split is
// tried, undone, and made for real with the better side assignment.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"

struct KvEdgeSegment {
    KvMeshNodeHandle node[2];
    KvMeshEdgeHandle edge;
};

// Edge segments ordered into one open chain.
class KvEdgeSegmentChain {
public:
    KvArray<KvEdgeSegment, 16> segment;  // in chain order
    KvArray<KvMeshNodeHandle, 16> node;  // one more than segments

    // From the smallest node handle that ends only one segment; 0 for a
    // closed set or when the segments do not form one chain.
    KVRESULT Make(int n, const KvEdgeSegment seg[]);
    // From the given node, each time the first remaining segment (in the
    // given order) at the current node.
    KVRESULT MakeFromNode(int n, const KvEdgeSegment seg[], KvMeshNodeHandle start);
};

class KvFanAngleNodeSplitter {
public:
    struct OpposingPair {
        KvMeshElem2dHandle face[2];
        KvVec3 normal[2];
        double cos = 1.0;
    };
    using FaceList = KvArray<KvMeshElem2dHandle, 16>;
    struct Side {
        FaceList face;
        KvMeshEdgeList edge;
    };
    struct ConstEdgeRecord {
        int32_t id = -1;
        KvMeshEdgeHandle edge;
    };

    // Undo record of the last split.
    KvVec3 savedPosition;
    uint16_t savedState = 0;
    KvMeshNodeHandle splitNode;
    KvMeshNodeHandle newNode;
    int64_t newEdgeKey = -1;
    FaceList frozenFaces;
    FaceList newFaces;
    KvArray<ConstEdgeRecord, 16> constEdgeIds;
    // Search keys of the edges the split created.
    KvArray<uint32_t, 16> newEdgeKeys;
    double groupCos = 0.984807753012208;  // cos 10 degrees

    KvFanAngleNodeSplitter() = default;
    KvFanAngleNodeSplitter(const KvFanAngleNodeSplitter&) = delete;
    KvFanAngleNodeSplitter& operator=(const KvFanAngleNodeSplitter&) = delete;

    // Splits every fan-angle corner (angles in radians); the number kept.
    int SplitFanAngleNodeAll(KvHexDominantMesh& mesh, double opposingAngle, double fanAngle);
    bool IsFanAngleCorner(const KvHexDominantMesh& mesh, KvMeshNodeHandle node, double opposingAngle,
                          double fanAngle) const;
    double GetMinWallNormalCos(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) const;
    // The new node, or null when the node was left as it was.
    KvMeshNodeHandle SplitNode(KvHexDominantMesh& mesh, KvMeshNodeHandle node);
    // movedIntoSides: both moves went into their own sides.
    KvMeshNodeHandle SplitNodeBySide(KvHexDominantMesh& mesh, KvMeshNodeHandle node, int assignment,
                                     bool& movedIntoSides);
    void Undo(KvHexDominantMesh& mesh);

    KVBOOL FindOpposingFaces(OpposingPair& pair, const KvHexDominantMesh& mesh, KvMeshNodeHandle node) const;
    void MakeOpposingGroups(FaceList group[2], const KvHexDominantMesh& mesh, KvMeshNodeHandle node,
                            const OpposingPair& pair) const;
    KVBOOL TraceSides(Side side[2], const KvHexDominantMesh& mesh, KvMeshNodeHandle node, const FaceList group[2],
                      int assignment) const;
    double GetFanAngleOfSide(const KvHexDominantMesh& mesh, KvMeshNodeHandle node, const Side& side,
                             const FaceList group[2]) const;
    void ReplaceNodeOfSide(KvHexDominantMesh& mesh, Side& side, KvMeshNodeHandle from, KvMeshNodeHandle to);
    // 0 when the side offers no rim point.
    KVBOOL MoveNodeTowardSideRim(KvHexDominantMesh& mesh, KvMeshNodeHandle node, const Side& side,
                                 bool& intoSide) const;
    KvMeshElem2dHandle CloseGapAtFreeEdge(KvHexDominantMesh& mesh, const Side& side, KvMeshNodeHandle n,
                                          KvMeshNodeHandle c);
    void InheritNeighbourFaceGroup(KvHexDominantMesh& mesh, KvMeshElem2dHandle tri);

    // A face no volume element uses, or a boundary face.
    static KVBOOL IsWallFace(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face);
    // Outward normal of a boundary face, else the normal by node order.
    static KVRESULT GetWallNormal(KvVec3& normal, const KvHexDominantMesh& mesh, KvMeshElem2dHandle face);

private:
    void ResetUndoRecord();
    // The face added with its new edges noted for the undo.
    KvMeshElem2dHandle AddFace(KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[]);
    // Pair, groups and sides of the node under the assignment.
    KVBOOL AnalyseNode(OpposingPair& pair, FaceList group[2], Side side[2], const KvHexDominantMesh& mesh,
                       KvMeshNodeHandle node, int assignment) const;
};
