#pragma once
// A point slid over the face elements of a volume mesh, face by face: inside
// a face it goes straight to the edge or node its direction leaves by, and
// there it passes into the next face with the direction carried over the
// fold. Optional ways of leaving a node or edge along feature lines (const
// edges, sharp edges) and a stop plane are off unless switched on. The
// crawler only reads the mesh; one crawler serves one walk at a time.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "foundation/plane.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_location.h"

class KvHexCatfish {
public:
    KvMeshLocation location;
    int useStopPlane = 0;
    KvPlane stopPlane;
    int firstStep = 0;
    int deadEnd = 0;
    // The face crawled in; it stays the face last crawled in while the
    // location is a node or an edge.
    KvMeshElem2dHandle currentElem2d;
    KvArray<KvVec2, 16> outline2d;
    KvVec2 direction2d;
    KvVec2 position2d;
    int useSmartTransition = 0;
    double edgeFollowAngle = 0.0;
    double sharpFoldAngle = 0.0;
    int useConstEdgeTransition = 0;
    int crawlBoundaryElem2d = 1;
    int crawlFreeElem2d = 0;
    // In the current face's plane; never renormalised except by the node
    // fallback, which replaces it by a unit edge direction.
    KvVec3 cDir;
    KvArray<KvMeshLocation, 1> path;
    KvKeyStore excludedNodeKeys{16};
    KvKeyStore excludedEdgeKeys{16};
    int verbose = 0;

    KvHexCatfish();
    KvHexCatfish(const KvHexCatfish&) = delete;
    KvHexCatfish& operator=(const KvHexCatfish&) = delete;

    // Resets the walk and the optional switches; keeps the two crawl
    // switches and verbose.
    void Initialize();
    // 1 when the crawl starts in the face at the point (moved onto the face,
    // or onto its nearest edge or node when outside), 0 on failure.
    int StartCrawling(const KvHexDominantMesh& mesh, const KvVec3& start, const KvVec3& dir, KvMeshElem2dHandle face);
    // Starts at the node in the face (or along the edge) that leads along dir.
    int StartCrawlingFromNode(const KvHexDominantMesh& mesh, const KvVec3& dir, KvMeshNodeHandle node);
    // One step to the next edge or node and over it: 1 when made or when the
    // crawl has ended (deadEnd tells which), 0 on a failure.
    int Crawl(const KvHexDominantMesh& mesh);

    // Step operations: each fills the new location, what the point went
    // through and the distance moved. The two tries return 1 on a move.
    void MoveInFace(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation, KvMeshLocation& through,
                    double& distance);
    int TryConstEdgeTransition(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation, KvMeshLocation& through,
                               double& distance);
    int TrySmartTransition(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation, KvMeshLocation& through,
                           double& distance);
    // Takes the new location over and picks the next face; 0 on a failure.
    int MoveToNextFace(int& stopFlag, const KvMeshLocation& newLocation, const KvHexDominantMesh& mesh,
                       const KvVec3& previousNormal);

    KVBOOL IsCrawlableEdge(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge) const;
    KVBOOL IsCrawlableElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) const;

private:
    struct Frame;
    // Outward normal of a boundary face, else the face's own; 0 when none
    // of usable length.
    KVBOOL GetCrawlNormal(KvVec3& normal, const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) const;
    int FindInitialLocation(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle corner[],
                            KvMeshElem2dHandle face);
    KvMeshEdgeHandle FindStartEdgeFromNode(const KvHexDominantMesh& mesh, const KvVec3& dir, KvMeshNodeHandle node) const;
    KvMeshElem2dHandle FindStartFaceFromNode(const KvHexDominantMesh& mesh, const KvVec3& dir,
                                             KvMeshNodeHandle node) const;
    // The node reached along the edge from the current location, as a move.
    void MoveAlongEdge(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation, KvMeshLocation& through,
                       double& distance, KvMeshEdgeHandle edge, KvMeshNodeHandle target) const;
    // From an edge location: v towards the second node, then -v towards the
    // first, taken when within the follow angle or, on a sharp edge, within
    // 80 degrees. checkNode: the target must not be an excluded node.
    int FollowEdgeLocation(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation, KvMeshLocation& through,
                           double& distance, int checkNode) const;
    KVBOOL IsExcludedEdgeOrFarNode(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle from) const;
    KVBOOL LeadsAlongEdge(double along, double normalCos) const;
    int PassOverEdge(int& stopFlag, const KvHexDominantMesh& mesh, const KvVec3& previousNormal,
                     KvMeshElem2dHandle from);
    int PassOverNode(int& stopFlag, const KvHexDominantMesh& mesh, KvMeshElem2dHandle from);
    void PrintMove(const KvHexDominantMesh& mesh, const char* what, double distance) const;
};
