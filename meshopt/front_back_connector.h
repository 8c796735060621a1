#pragma once
// Reconnects the tets of a thin region between a front and a back surface
// (a front/back pair of face groups) so that tets standing on one side reach
// the other side, and swaps away edges from a side node to a node on
// neither side. The flips' own acceptance tests decide; nothing is undone.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshopt/local_transformation.h"

class KvMeshFrontBackConnector {
public:
    KvKeyStore sideNode[2]{KvKeyStore(16), KvKeyStore(16)};  // node keys: 0 front, 1 back
    KvArray<KvMeshNodeHandle> sideNodeList[2];
    KvMeshLocalTransformation ltfm;
    KvKeyStore crossEdge{16};  // keys of edges joining a front and a back node

    KvMeshFrontBackConnector();
    KvMeshFrontBackConnector(const KvMeshFrontBackConnector&) = delete;
    KvMeshFrontBackConnector& operator=(const KvMeshFrontBackConnector&) = delete;

    void ClearCrossEdge();
    int CollectPairNode(KvHexDominantMesh* mesh, const KvMeshFrontBackPair* pair);
    void CollectCrossEdge(KvHexDominantMesh* mesh);
    int CollectOpenFace(KvArray<KvMeshElem2dHandle> openFace[2], KvHexDominantMesh* mesh,
                        const KvMeshFrontBackPair* pair);
    void ConnectOpenFace(const KvArray<KvMeshElem2dHandle> openFace[2], KvHexDominantMesh* mesh);
    int IsOpenFace(KvMeshElem2dHandle face, int side, KvHexDominantMesh* mesh);
    int ConnectFace(KvMeshElem2dHandle face, int side, KvHexDominantMesh* mesh);
    void RemoveInnerEdge(KvHexDominantMesh* mesh);
    int SwapEdgeToCross(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, int side);

private:
    bool OnSide(const KvHexDominantMesh* mesh, KvMeshNodeHandle node, int side) const;
    // One end on the front, the other on the back.
    bool JoinsSides(const KvHexDominantMesh* mesh, KvMeshNodeHandle a, KvMeshNodeHandle b) const;
    int SwapBoundaryEdgeAcross(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge);
};
