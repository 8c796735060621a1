#pragma once
// Opens sharp folds between layered wall faces before any hair is made: a
// node on a fold whose two sides' layer normals differ by more than the
// angle is split in two (itself moved a little along one side's normal, a
// new node along the other's), one side's faces go to the new node, and the
// narrow gap is closed with triangles. Works on a mesh of face elements only
// (every face is eligible) or on a volume mesh (boundary faces only).

#include <cstdint>

#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"

class KvHighDihedralAngleOpener {
public:
    struct NodeToOpen {
        KvMeshNodeHandle nodeHd;
        KvMeshNodeHandle newNodeHd;
        KvVec3 sideNormal[2];
        double edgeLength = 0.0;
        int visited = 0;
        // 0 concave seen from the layer side, 1 convex, 2 undecided.
        int foldType = 2;
    };
    struct EdgeToOpen {
        KvMeshEdgeHandle edgeHd;
        int faceGroupId = -1;
    };
    using SideList = KvArray<KvMeshElem2dHandle, 16>;

    KvArray<NodeToOpen, 1> nodeToOpen;
    // Search keys of the edges to open.
    KvMeshNodeKeyStore edgeToOpenKey;
    KvArray<EdgeToOpen, 1> edgeToOpen;
    KvHexDominantMesh* mesh;

    explicit KvHighDihedralAngleOpener(KvHexDominantMesh& mesh);
    KvHighDihedralAngleOpener(const KvHighDihedralAngleOpener&) = delete;
    KvHighDihedralAngleOpener& operator=(const KvHighDihedralAngleOpener&) = delete;

    void CleanUp();
    // Finds and registers the fold edges; their number.
    int FindHighDihedralAngleEdge(double angle);
    // Extends each open chain end by the edge that divides the angle around
    // the end node most evenly.
    void ExtendEdgeToOpen();
    void OpenAllNodes(double distFactor);
    void FillOpenGap();

    void RegisterEdgeToOpen(int n, const KvMeshEdgeHandle edges[]);
    void SetFaceGroupOfEdgeToOpen(EdgeToOpen& edge);
    int SplitElem2dAroundNode(SideList sides[2], KvMeshNodeHandle node);
    int ClassifyFold(KvMeshNodeHandle node, const SideList sides[2], const KvVec3 sideNormal[2]);
    int ExtendEdgeToOpenAtEnd(KvMeshNodeHandle node, KvMeshEdgeHandle edge);
    double GetCornerAngle(KvMeshElem2dHandle face, KvMeshNodeHandle node) const;
    int GetNextElem2dAroundNode(KvMeshEdgeHandle& edge, KvMeshElem2dHandle& face, KvMeshNodeHandle node) const;
    int IsOnStraightEdgeToOpen(const NodeToOpen& record, double angle) const;
    int IsOnAssemblyConstraintFaceGroup(KvMeshNodeHandle node) const;
    int OpenNode(NodeToOpen& record, double distFactor);
    void OpenAlongEdgeToOpen(const KvHashTable<NodeToOpen*>& table, KvMeshNodeHandle node, double distFactor);
    int CheckOpenPositionBySide(KvVec3 positions[2], const SideList sides[2], const NodeToOpen& record) const;
    int CheckOpenFanIntersection(const KvVec3 positions[2], const SideList sides[2], const NodeToOpen& record) const;

    // Any face of a mesh without volume elements, else boundary faces only.
    KVBOOL IsEligible(KvMeshElem2dHandle face) const;
    // Outward normal of a boundary face, else the face's own normal reversed.
    KVRESULT GetLayerNormal(KvVec3& normal, KvMeshElem2dHandle face) const;
    KVBOOL IsLayeredFaceGroup(int32_t id) const;

private:
    bool IsEdgeToOpen(KvMeshEdgeHandle edge) const;
    // The node's edges that are to be opened, in the node's edge order.
    int GetEdgesToOpenAtNode(KvMeshEdgeList& list, KvMeshNodeHandle node) const;
    int CountEligibleFaces(KvMeshElem2dHandle first[2], KvMeshEdgeHandle edge) const;
};
