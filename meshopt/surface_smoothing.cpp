// Smoothing of boundary nodes that keeps them on the part's surface: a shell
// mirrors the mesh boundary, the reference-shell smoother ties it to the
// surface the mesh was made from, and a node moves only by sliding its
// vertex over that shell and taking the vertex's position.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/constants.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "hexmesh/const_edge_chain.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/smoother.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shelltools/refmap/srm_smoother.h"

// Collects the faces of each group while the polygons are being made. The three vectors run in
// parallel: a group's position in them is the index stored under its id in indexOfId.
struct KvMeshSmoother::FaceGroupTable {
    KvHashTable<int32_t> indexOfId{64};
    std::vector<int32_t> id;
    // Faces of each group, with a polygon or not: the log counts them all.
    std::vector<int64_t> nFace;
    std::vector<std::vector<KvShellPolygonHandle>> polygon;

    // p is the face's polygon, null for a face the shell does not take.
    void Add(int32_t groupId, KvShellPolygonHandle p) {
        // Groups 7, 3, 7 get the indices 0, 1, 0. A new id is entered in the hash table before the
        // vectors grow, so a failed insertion returns with all three still of equal length.
        int32_t at = -1;
        if (indexOfId.FindElement(static_cast<uint32_t>(groupId), &at) != KVOK) {
            at = static_cast<int32_t>(id.size());
            if (indexOfId.AddElement(static_cast<uint32_t>(groupId), at) != KVOK) return;
            id.push_back(groupId);
            nFace.push_back(0);
            polygon.emplace_back();
        }
        ++nFace[static_cast<size_t>(at)];
        if (p) polygon[static_cast<size_t>(at)].push_back(p);
    }
};

namespace {

// A power of two, so halving from 1.0 reaches it exactly and the step loop includes it.
constexpr double kMinStep = 1.0 / 64.0;
// From this scaled Jacobian upward a move is accepted without comparing it with the state before.
constexpr double kAcceptedJacobian = 0.2;
constexpr double kAcceptedWarpCos = 0.5;
// In radians; its cosine is about 0.707, and a smaller cosine means a sharper fold.
constexpr double kSharpFoldAngle = 45.0 * std::numbers::pi / 180.0;

bool IsSelectedFace(const KvHexDominantMesh* mesh, KvMeshElem2dHandle h, int boundaryFace, int freeFace) {
    return (boundaryFace == 1 && mesh->IsBoundaryElem2d(h)) || (freeFace == 1 && mesh->IsElem2dUnusedByElem3d(h));
}

// The node's position moved back from target toward x0 to just short of the
// first facing-triangle plane the move from x0 would cross.
KvVec3 StopShortOfInversion(const KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& x0,
                            const KvVec3& s) {
    // d stays the full move from x0, while t is the end point still allowed and is pulled back
    // triangle by triangle.
    const KvVec3 d = s - x0;
    KvVec3 t = s;
    for (KvMeshElem3dHandle e : mesh->GetNode(node)->elem3dList) {
        int nTri = 0;
        KvMeshNodeHandle tri[4][3];
        if (!mesh->GetCornerGuardTriangle(nTri, tri, e, node)) continue;
        for (int k = 0; k < nTri; ++k) {
            const KvVec3 p0 = mesh->GetNodePosition(tri[k][0]);
            const KvVec3 p1 = mesh->GetNodePosition(tri[k][1]);
            const KvVec3 p2 = mesh->GetNodePosition(tri[k][2]);
            // A negative product puts t on the wrong side of the triangle's plane. Testing t
            // rather than s means that a plane the shortened move no longer crosses does not
            // change the result.
            if (!((p1 - p0).Cross(p2 - p0).Dot(t - p0) < 0.0)) continue;
            KvPlane plane;
            if (!plane.MakePlaneFromTriangle(p0, p1, p2)) continue;
            KvVec3 hit;
            // The crossing is taken on the line from x0 along d, so each cut stays on the original
            // path.
            if (plane.GetIntersection(hit, x0, d)) t = hit;
        }
    }
    // Stops at 99% of the allowed way, so the node does not land in the plane itself, where the
    // element would have no volume. When t is not ahead of x0 along d, there is no room and the
    // node stays.
    if (d.Dot(t - x0) > 0.0) return x0 * 0.01 + t * 0.99;
    return x0;
}

// A node on a sharp fold of the boundary: sliding it over the fold would
// cut the feature off when no const edge holds it (the bisector goal of a
// ridge node lies off the ridge).
bool HasSharpBoundaryEdge(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    // Normals 60 degrees apart give a cosine of 0.5, below 0.707, and count as sharp; 30 degrees
    // apart gives 0.866 and does not. The node must exist, as its record is used unchecked.
    const double sharpCos = std::cos(kSharpFoldAngle);
    for (KvMeshEdgeHandle e : mesh->GetNode(node)->edgeList)
        if (mesh->IsBoundaryEdge(e) && mesh->GetBoundaryEdgeNormalCos(e) < sharpCos) return true;
    return false;
}

// True as soon as one element around the node gives a nonzero orientation check. The node must
// exist.
bool HasInvertedElem3d(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    for (KvMeshElem3dHandle e : mesh->GetNode(node)->elem3dList)
        if (mesh->CheckElem3dOrientation(e)) return true;
    return false;
}

double NodeJacobian(const KvMeshQuality& quality, const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const double q = quality.GetNodeQualityMeasure(mesh, node, nullptr, KVMESH_SCALEDJACOBIAN);
    // A value that is not finite, or is 1e30 or more, becomes 0, so it can never reach
    // kAcceptedJacobian and pass as a good ring.
    return std::isfinite(q) && q < 1e30 ? q : 0.0;
}

// The cosine of the smallest dihedral angle among the node's tets (1 for a
// flat one). The ring's smallest scaled Jacobian can rise while another tet
// of the ring flattens further; this catches that tet.
double SmallestDihedralCosAtNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    // Each row is one of the six edges of a tet: the first two entries are its ends, the last two
    // the corners across from it.
    static constexpr int kEdge[6][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2},
                                        {1, 2, 0, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}};
    // The lowest possible cosine, so a node without tets returns -1 both before and after a move,
    // and the comparison between them holds.
    double largest = -1.0;
    for (KvMeshElem3dHandle h : mesh->GetNode(node)->elem3dList) {
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (!e || e->GetType() != KVMESH_TET) continue;
        KvMeshNodeHandle c[4];
        e->GetNodeList(c);
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) p[k] = mesh->GetNodePosition(c[k]);
        for (const auto& q : kEdge) {
            // The angle at edge (q0, q1) between the far corners q2 and q3
            // seen along the edge.
            const KvVec3 axis = p[q[1]] - p[q[0]];
            const double axis2 = axis.SquareLength();
            // An edge without length has no dihedral angle; the tet is reported as flat, the worst
            // value.
            if (!(axis2 > 0.0)) return 1.0;
            KvVec3 u = p[q[2]] - p[q[0]], v = p[q[3]] - p[q[0]];
            // Removes the part along the edge, so the angle is measured square to it. With axis
            // (0, 0, 2) and u (1, 0, 1) the factor is 2 / 4 = 0.5, which leaves u = (1, 0, 0).
            u -= axis * (u.Dot(axis) / axis2);
            v -= axis * (v.Dot(axis) / axis2);
            const double uv = std::sqrt(u.SquareLength() * v.SquareLength());
            // A far corner on the edge's own line leaves nothing to measure, and again the tet
            // counts as flat.
            if (!(uv > 0.0)) return 1.0;
            largest = std::max(largest, u.Dot(v) / uv);
        }
    }
    return largest;
}

}  // namespace

// ---- Building the boundary shell ----------------------------------------------

int KvMeshSmoother::MakeBoundaryShellVertex(KvShell* shell, const KvHexDominantMesh* mesh) {
    // The table of an earlier preparation refers to vertices of the shell as it was then, so it is
    // replaced, not extended.
    delete nodeToVertex;
    // About four entries a bucket: a bucket per entry costs a row allocation
    // per node, more than the entry itself.
    nodeToVertex = new KvHashTable<KvListItem<KvShellVertex>*>(mesh->GetNumNode() / 4 + 1);
    // Interior nodes get a vertex too, although no selected face may use it. The table is keyed by
    // the node's searchKey, the same key GetBoundaryShellVertex looks up.
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
        const KvMeshNode* rec = mesh->GetNode(h);
        KvShellVertexHandle v = shell->AddVertex(rec->pos);
        if (v) nodeToVertex->AddElement(rec->searchKey, v);
    }
    return 1;
}

// Needs the table from MakeBoundaryShellVertex, since the polygon corners are found through it.
// Groups are recorded for unselected faces as well, with a null polygon.
int KvMeshSmoother::MakeBoundaryShellPolygon(FaceGroupTable& faceGroup, KvShell* shell,
                                             const KvHexDominantMesh* mesh, int boundaryFace, int freeFace) {
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
         h = mesh->FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        KvShellPolygonHandle p = nullptr;
        if (IsSelectedFace(mesh, h, boundaryFace, freeFace)) {
            KvMeshNodeHandle c[4];
            KvShellVertexHandle v[4];
            const int k = f->GetNodeList(c);
            bool complete = true;
            for (int i = 0; i < k; ++i) {
                v[i] = GetBoundaryShellVertex(mesh, c[i]);
                // One corner without a vertex is enough to leave the face out of the shell.
                complete = complete && v[i];
            }
            p = complete ? shell->AddPolygon(k, v) : nullptr;
        }
        // A negative id means that the face belongs to no group.
        if (f->faceGroupId >= 0) faceGroup.Add(f->faceGroupId, p);
    }
    return 1;
}

namespace {

// Turns each chain of const edges into a list of shell vertices under the chain's id. The shell
// vertices must exist already.
void AddConstEdges(KvShlExtInfo* ext, KvHexDominantMesh* mesh, const KvMeshSmoother& smoother, int allEdges) {
    KvArray<int> ids;
    KvArray<KvMeshNodeList> chains;
    KvMeshMakeConstEdgeChain(*mesh, ids, chains, allEdges);
    for (int64_t i = 0; i < chains.GetN(); ++i) {
        KvMeshNodeList& chain = chains[i];
        if (chain.GetN() == 0) continue;
        const int64_t last = chain.GetN() - 1;
        KvShlExtConstEdge record;
        // A closed chain repeats its first node at the end. It stays an open record when that node
        // is of the fixed kind, and the test on last keeps a single node from being taken as a
        // loop.
        record.isLoop = last > 0 && chain[0] == chain[last] &&
                        mesh->GetNode(chain[0])->GetKind() != KVMESH_NODE_FIXED;
        // The chain A B C A has last = 3: as a loop it gives the three vertices A B C, as an open
        // chain all four entries.
        const int64_t nVertex = record.isLoop ? last : last + 1;
        for (int64_t k = 0; k < nVertex; ++k) record.vertex.Append(smoother.GetBoundaryShellVertex(mesh, chain[k]));
        record.id = ids[i];
        ext->constEdge.Append(record);
    }
}

// Carries the mesh's node, edge and face Y-records over to the shell vertices. Records of other
// types, or whose node or vertex cannot be found, are passed over.
void AddYRecords(KvShlExtInfo* ext, const KvHexDominantMesh* mesh, const KvMeshSmoother& smoother) {
    for (KvMeshYRecordItem* r = mesh->FindNextYRecord(nullptr); r; r = mesh->FindNextYRecord(r)) {
        const KvMeshYRecord& y = r->payload;
        if (y.type != KVMESH_Y_NODE && y.type != KVMESH_Y_EDGE && y.type != KVMESH_Y_FACE) continue;
        const KvMeshNodeHandle node = mesh->FindNodeFromSearchKey(static_cast<uint32_t>(y.nodeKey));
        if (node.IsNull()) continue;
        KvShellVertexHandle v = smoother.GetBoundaryShellVertex(mesh, node);
        if (!v) continue;
        KvShlExtVertexLink link;
        link.kind = y.type;
        link.vertex = v;
        link.value1 = y.value1;
        // The second value is passed on for edge records only; the other kinds get 0.
        link.value2 = y.type == KVMESH_Y_EDGE ? y.value2 : 0;
        ext->vertexLink.Append(link);
    }
}

}  // namespace

// Rebuilds the shell from the mesh, maps it onto the reference and only then writes positions
// back. Node positions change in the last step alone, so a return of 0 leaves the nodes where they
// were, though shell and shellExt have been refilled.
int KvMeshSmoother::PrepareSurfaceSmoothing(KvHexDominantMesh* mesh, KvShellSrmSmoother* srm, KvShell* shell,
                                            KvShlExtInfo* shellExt, KvShell* refShell, const KvShlExtInfo* refExt,
                                            int boundaryFace, int freeFace) {
    // The srm smoother may still be bound to the shell from an earlier
    // preparation: unbind it before the vertices it points into go.
    srm->CleanUp();
    shell->CleanUp();
    shellExt->CleanUp();
    FaceGroupTable faceGroup;
    // Vertices come before polygons, const edges and Y-records, because all of these look up their
    // vertices in nodeToVertex.
    MakeBoundaryShellVertex(shell, mesh);
    MakeBoundaryShellPolygon(faceGroup, shell, mesh, boundaryFace, freeFace);
    // Sliding crawls over the shell by its polygon normals.
    shell->AutoComputeNormalAll(0, 0);
    // The flag is 0 only when boundaryFace is 1 and freeFace is not: (1, 0) gives 0, while (1, 1)
    // and (0, 1) give 1.
    AddConstEdges(shellExt, mesh, *this, boundaryFace != 1 || freeFace == 1);

    for (size_t g = 0; g < faceGroup.id.size(); ++g) {
        if (faceGroup.nFace[g] == 0) continue;
        KvPrintf("Facd Group Id=%d (%d el2ds)\n", faceGroup.id[g], static_cast<int>(faceGroup.nFace[g]));
        KvShlExtFaceGroup record;
        record.id = faceGroup.id[g];
        for (KvShellPolygonHandle p : faceGroup.polygon[g]) record.polygon.Append(p);
        shellExt->faceGroup.Append(record);
    }
    AddYRecords(shellExt, mesh, *this);

    // The mapping steps cannot fail on their own; a reference without a
    // polygon gives nothing to map onto.
    if (refShell->GetNumPolygon() == 0) return 0;

    // The steps build on each other, projecting the const-edge vertices before the face vertices
    // and sliding last, so the first one that fails ends the preparation.
    if (srm->MapTargetToReference(*shell, *shellExt, *refShell, *refExt, nullptr) != 1) return 0;
    if (srm->ProjectConstEdgeVertex() != 1) return 0;
    if (srm->ProjectAllFaceVertex(nullptr) != 1) return 0;
    srm->MapFreeVertexByLattice();
    if (srm->SlideAllVertexOnTargetShell() != 1) return 0;
    // The inversion guard is on here. The result is not needed: 1 means that the mapping
    // succeeded, whether or not a node moved.
    TransferBoundaryShellToMesh(mesh, shell, shellExt, 0);
    return 1;
}

// Copies vertex positions to boundary nodes and to nodes without elem3d. An interior node of the
// volume has a vertex as well, but falls through both branches and keeps its place.
int KvMeshSmoother::TransferBoundaryShellToMesh(KvHexDominantMesh* mesh, KvShell* shell, KvShlExtInfo* /*shellExt*/,
                                                int direct) {
    int moved = 0;
    const double tol2 = KvTolerance * KvTolerance;
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
        KvShellVertexHandle v = GetBoundaryShellVertex(mesh, h);
        if (!v) continue;
        const KvVec3 s = KvSrmVertexPosition(*shell, v);
        if (mesh->IsBoundaryNode(h)) {
            const KvVec3 x0 = mesh->GetNodePosition(h);
            mesh->SetNodePosition(h, s);
            if (direct != 1 && HasInvertedElem3d(mesh, h)) {
                // The node goes back to x0 first, so the guard triangles are gathered with the
                // node at its starting point.
                mesh->SetNodePosition(h, x0);
                mesh->SetNodePosition(h, StopShortOfInversion(mesh, h, x0, s));
            }
            if (direct != 1 && (mesh->GetNodePosition(h) - x0).SquareLength() >= tol2) moved = 1;
        } else if (mesh->GetNode(h)->elem3dList.GetN() == 0) {
            // With no elements around the node there is nothing to invert, so the position is
            // taken as it is; such a move does not set the result.
            mesh->SetNodePosition(h, s);
        }
    }
    return moved;
}

// ---- Smoothing on the surface -------------------------------------------------

int KvMeshSmoother::SurfaceSmoothingAll(KvHexDominantMesh* mesh, KvShellSrmSmoother* srm, KvShell* shell,
                                        int boundaryNode, int freeNode) {
    int moved = 0;
    // Nodes move one after another, so each one is judged against neighbours that may already have
    // moved in this pass.
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
        const bool selected = (boundaryNode == 1 && mesh->IsBoundaryNode(h)) ||
                              (freeNode == 1 && mesh->IsNodeOnElem2dUnusedByElem3d(h));
        if (!selected || (mesh->GetNode(h)->state & KVMESH_NODE_CONST_VERTEX)) continue;
        if (SurfaceSmoothing(mesh, h, srm, shell) == 1) moved = 1;
    }
    return moved;
}

int KvMeshSmoother::SurfaceSmoothing(KvHexDominantMesh* mesh, KvMeshNodeHandle node, KvShellSrmSmoother* srm,
                                     KvShell* shell) {
    // Without a shell there is no surface to slide on, so only nodes classified as kind 3 are
    // moved, straight to the bisector point. The 1 returned then says that the step ran, not that
    // the position changed.
    if (!shell) {
        KvMeshBoundaryNodeClass kind;
        if (!mesh->ClassifyBoundaryNode(kind, node, 45.0 * std::numbers::pi / 180.0, 0.17453292519943295, 10.0, 0.0) ||
            kind.kind != 3)
            return 0;
        BisectorRelocation(mesh, node);
        return 1;
    }
    if (!srm || !GetBoundaryShellVertex(mesh, node) || HasSharpBoundaryEdge(mesh, node)) return 0;
    const KvVec3 x0 = mesh->GetNodePosition(node);
    // BisectorRelocation writes its result into the mesh. Here it serves only to find the goal:
    // the position is read and x0 restored, so that the real move goes through the shell. If it
    // finds no target, the goal is x0 itself.
    BisectorRelocation(mesh, node);
    const KvVec3 goal = mesh->GetNodePosition(node);
    mesh->SetNodePosition(node, x0);
    return MoveBoundaryNodeOnSurface(mesh, node, goal, srm, shell, 0);
}

// Tries ever shorter slides and keeps the first that passes. Node position, vertex position and
// mapping record must always change together, so each rejected try puts back all three.
int KvMeshSmoother::MoveBoundaryNodeOnSurface(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& goal,
                                              KvShellSrmSmoother* srm, KvShell* shell, int trace) {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 0;
    if (rec->elem3dList.GetN() == 0) return MoveShellOnlyNodeOnSurface(mesh, node, goal, srm, shell, trace);
    KvShellVertexHandle v = GetBoundaryShellVertex(mesh, node);
    if (!v) return 0;
    // The vertex position is saved apart from the mapping record because the two are restored by
    // separate calls.
    const KvVec3 vertex0 = KvSrmVertexPosition(*shell, v);
    KvSrmMappingRecord saved;
    srm->SaveTargetVertex(saved, v);

    KvMeshQuality quality;
    // The values to compare with have to be taken before the first slide moves the node.
    const double sJaco0 = NodeJacobian(quality, mesh, node);
    const double warp0 = GetMinQuadWarpCosAtNode(mesh, node);
    if (trace == 1) KvPrintf("sJaco0=%lf  warp0=%lf\n", sJaco0, warp0);
    const KvVec3 x0 = mesh->GetNodePosition(node);
    const double dihedralCos0 = SmallestDihedralCosAtNode(mesh, node);
    const KvVec3 d = goal - x0;
    // Seven tries at most: for a goal 8 units away the aims are 8, 4, 2, 1, 0.5, 0.25 and 0.125
    // units from x0.
    for (double u = 1.0; u >= kMinStep; u /= 2.0) {
        if (srm->SlideVertexOnTargetShell(v, x0 + d * u, trace) == 1) {
            // The node takes the place the vertex actually reached, not the aimed point, which may
            // lie off the surface.
            mesh->SetNodePosition(node, KvSrmVertexPosition(*shell, v));
            const double sJaco = NodeJacobian(quality, mesh, node);
            const double warp = GetMinQuadWarpCosAtNode(mesh, node);
            if (trace == 1) KvPrintf("sJaco=%lf  warp=%lf\n", sJaco, warp);
            // Below the accepted Jacobian a move must improve the ring: a
            // rise of its smallest Jacobian does not count when its flattest
            // tet got flatter. At or above it every dihedral angle is at
            // least asin(0.2), so the rule alone suffices there.
            const bool jacobianOk =
                sJaco >= kAcceptedJacobian ||
                (sJaco > sJaco0 && SmallestDihedralCosAtNode(mesh, node) <= dihedralCos0);
            // A warp cosine of 0.5 or less still passes when it improves: from 0.3 to 0.4 is
            // accepted, from 0.45 to 0.4 is not. A node without quads has 1.0 and passes.
            if (jacobianOk && (warp > kAcceptedWarpCos || warp > warp0)) return 1;
        }
        // Also done after a slide that failed, so that every try starts from the same vertex
        // position and mapping.
        mesh->SetNodePosition(node, x0);
        shell->ModifyVertexPosition(v, vertex0);
        srm->RestoreTargetVertex(v, saved);
    }
    return 0;
}

// For a node without elem3d: one slide to the full goal, with no shorter tries and no quality
// test, as there are no volume elements to judge.
int KvMeshSmoother::MoveShellOnlyNodeOnSurface(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& goal,
                                               KvShellSrmSmoother* srm, KvShell* shell, int trace) {
    KvShellVertexHandle v = GetBoundaryShellVertex(mesh, node);
    if (!v) return 0;
    const KvVec3 before = KvSrmVertexPosition(*shell, v);
    if (srm->SlideVertexOnTargetShell(v, goal, trace) != 1) return 0;
    const KvVec3 after = KvSrmVertexPosition(*shell, v);
    // The node follows the vertex even when the slide was shorter than the tolerance and the
    // result is 0.
    mesh->SetNodePosition(node, after);
    return (after - before).SquareLength() >= KvTolerance * KvTolerance ? 1 : 0;
}

// Null before the table is built, for an unknown node and for a node without an entry. Callers
// test for null to skip nodes the shell does not know.
KvListItem<KvShellVertex>* KvMeshSmoother::GetBoundaryShellVertex(const KvHexDominantMesh* mesh,
                                                                  KvMeshNodeHandle node) const {
    if (!nodeToVertex) return nullptr;
    // Frozen nodes are accepted too, so their vertex can still be found.
    const KvMeshNode* rec = mesh->GetNodeMaybeFrozen(node);
    if (!rec) return nullptr;
    KvShellVertexHandle v = nullptr;
    return nodeToVertex->FindElement(rec->searchKey, &v) == KVOK ? v : nullptr;
}

double KvMeshSmoother::GetMinQuadWarpCosAtNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 1.0;
    const bool anyElem3d = mesh->GetNumElem3d() > 0;
    // Starts at the value of a flat quad, which a node without quads therefore returns.
    double worst = 1.0;
    for (KvMeshElem2dHandle f : rec->elem2dList) {
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        if (!face || face->GetType() != KVMESH_QUAD) continue;
        // In a mesh with volume elements, quads that no element uses are ignored; in a pure
        // surface mesh every quad at the node counts.
        if (anyElem3d && face->elem3dList.GetN() == 0) continue;
        const double c = mesh->GetQuadWarpCos(f);
        if (c < worst) worst = c;
    }
    return worst;
}

// ---- Access to the mapping ------------------------------------------------------

int KvMeshSmoother::UpdateFaceYRecordPolygonId(KvHexDominantMesh* mesh, KvShell* shell, KvShell* refShell) {
    refShell->Encache();
    for (KvMeshYRecordItem* r = mesh->FindNextYRecord(nullptr); r; r = mesh->FindNextYRecord(r)) {
        KvMeshYRecord& y = r->payload;
        const KvMeshNodeHandle node = mesh->FindNodeFromSearchKey(static_cast<uint32_t>(y.nodeKey));
        if (node.IsNull()) continue;
        KvShellVertexHandle v = GetBoundaryShellVertex(mesh, node);
        if (!v) continue;
        // The mapping is read from the attribute attached to the shell vertex, so the shell must
        // still carry the mapping records. A vertex without one, or not mapped onto a polygon,
        // leaves its Y-record unchanged.
        const auto* mapping = static_cast<const KvSrmMappingRecord*>(shell->GetSpecialAttributeOfVertex(v));
        if (mapping && y.type == KVMESH_Y_FACE && mapping->referencePolygon)
            y.value1 = refShell->GetPolygonIdFromHandle(mapping->referencePolygon);
    }
    return 1;
}

int KvMeshSmoother::GetReferenceNormalAtNode(KvArray<KvSrmReferenceNormal>& list, const KvHexDominantMesh* mesh,
                                             KvMeshNodeHandle node, KvShellSrmSmoother* srm) const {
    KvShellVertexHandle v = GetBoundaryShellVertex(mesh, node);
    if (!v || !srm) {
        // Emptied, so that the caller does not read normals left over from another node.
        list.Set(0, nullptr);
        return 0;
    }
    return srm->GetReferenceNormalList(list, v);
}

double KvMeshSmoother::GetReferenceNormalCosBetweenNodes(const KvHexDominantMesh* mesh, KvMeshNodeHandle a,
                                                         KvMeshNodeHandle b, KvShellSrmSmoother* srm) const {
    KvArray<KvSrmReferenceNormal> la, lb;
    // Any result other than 1 at either node means there is nothing to compare, which counts as
    // full agreement.
    if (GetReferenceNormalAtNode(la, mesh, a, srm) != 1 || GetReferenceNormalAtNode(lb, mesh, b, srm) != 1)
        return 1.0;
    double worst = 1.0;
    // Every normal at a meets every normal at b, but only pairs of the same group count. If group
    // 2 gives 0.9 and group 5 occurs at a alone, the result is 0.9.
    for (const KvSrmReferenceNormal& p : la)
        for (const KvSrmReferenceNormal& q : lb)
            if (p.faceGroupId == q.faceGroupId) worst = std::min(worst, p.normal.Dot(q.normal));
    return worst;
}
