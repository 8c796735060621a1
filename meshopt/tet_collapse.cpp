// Tet collapse: a bad or small tet is squeezed to nothing by bringing two of
// its parts together at one new node; every tet around is rebuilt on it.

#include <algorithm>
#include <utility>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/save_list.h"

namespace {

// Corner pairs of the six tet edges; an index 0 to 5 into this table names an edge in the tables
// below and in TetView's e and be, so changing the order here breaks kOppositeEdge and
// kOppositeFaceEdge.
constexpr int kTetEdge[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
// Pairs of edges that share no corner. Entry {0, 5} is corners 0-1 against 2-3, {2, 4} is 2-0
// against 1-3, and {1, 3} is 1-2 against 0-3.
constexpr int kOppositeEdge[3][2] = {{0, 5}, {2, 4}, {1, 3}};
// The edges of the face opposite each node, in the order they are tried.
constexpr int kOppositeFaceEdge[4][3] = {{1, 5, 4}, {2, 3, 5}, {0, 4, 3}, {0, 1, 2}};
// Row i holds the three corners other than i, so face i is the one opposite node i. TetView's f
// and bf use the same numbering.
constexpr int kTetFace[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
// Node kind that collapses avoid moving: candidates that would merge two such nodes are not made,
// and the quality-driven collapse skips any candidate that would merge one.
constexpr int kVertexNode = 3;
// Limit on the sorted candidates looked at per tet. One that is skipped as not movable still uses
// up a place.
constexpr int kMaxTried = 6;

// A volume below this is flat: the length tolerance cubed, so that the test
// scales with the model like the lengths it is made of.
double FlatVolume() { return KvTolerance * KvTolerance * KvTolerance; }

// A handle with no live node behind it counts as an ordinary node, so callers need no check of
// their own.
bool IsVertexNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle n) {
    const KvMeshNode* r = mesh->GetNode(n);
    return r && r->GetKind() == kVertexNode;
}

// True when at least one edge at the node carries a constant-edge id. Ids from 0 up are real and a
// negative one means none, a rule the id code further down relies on too.
bool HasConstEdge(const KvHexDominantMesh* mesh, KvMeshNodeHandle n) {
    const KvMeshNode* r = mesh->GetNode(n);
    if (!r) return false;
    for (KvMeshEdgeHandle e : r->edgeList)
        if (mesh->GetEdgeConstEdgeId(e) >= 0) return true;
    return false;
}

// The tet with its edges and faces in tet numbering and their boundary flags.
struct TetView {
    // Corner handles in the order the mesh stores them; all the index tables above refer to these
    // positions.
    KvMeshNodeHandle n[4];
    // A handle stays null when the mesh has no such edge, and its be flag is then false.
    KvMeshEdgeHandle e[6];
    // f[i] lies opposite n[i]. It can be null, as a triangle is looked up rather than created, and
    // bf[i] is then false.
    KvMeshElem2dHandle f[4];
    KvVec3 p[4];
    bool bn[4] = {}, be[6] = {}, bf[4] = {}, vertex[4] = {};

    // Fills the view for a live tet and returns false for a null handle, a missing element or
    // another element type. The type test must come before GetNodeList, because n has room for
    // four nodes only. The view is a snapshot: it is not updated when the mesh changes.
    bool Load(const KvHexDominantMesh* mesh, KvMeshElem3dHandle tet) {
        if (tet.IsNull()) return false;
        const KvMeshElem3d* el = mesh->GetElem3d(tet);
        if (!el || el->GetType() != KVMESH_TET) return false;
        el->GetNodeList(n);
        for (int i = 0; i < 4; ++i) {
            p[i] = mesh->GetNodePosition(n[i]);
            // Only a result of exactly 1 counts as boundary, here and for the edges and faces
            // below.
            bn[i] = mesh->IsBoundaryNode(n[i]) == 1;
            vertex[i] = IsVertexNode(mesh, n[i]);
        }
        for (int j = 0; j < 6; ++j) {
            mesh->FindEdgeByNodes(e[j], n[kTetEdge[j][0]], n[kTetEdge[j][1]]);
            be[j] = !e[j].IsNull() && mesh->IsBoundaryEdge(e[j]) == 1;
        }
        for (int i = 0; i < 4; ++i) {
            const KvMeshNodeHandle c[3] = {n[kTetFace[i][0]], n[kTetFace[i][1]], n[kTetFace[i][2]]};
            f[i] = mesh->FindElem2dFromNodeList(KVMESH_TRI, c);
            bf[i] = !f[i].IsNull() && mesh->IsBoundaryElem2d(f[i]) == 1;
        }
        return true;
    }
    bool EdgeHasNode(int j, int i) const { return kTetEdge[j][0] == i || kTetEdge[j][1] == i; }
    KvVec3 FaceCentroid(int i) const {
        return (p[kTetFace[i][0]] + p[kTetFace[i][1]] + p[kTetFace[i][2]]) / 3.0;
    }
};

KvTetCollapseCandidate MakeCandidate(int type) {
    KvTetCollapseCandidate c;
    c.type = type;
    return c;
}

// Offers the up to three ways to bring two opposite edges together. Each edge is split at its
// point nearest the other edge, and the two points are to meet at the target.
void AddEdgeEdgeCandidates(const TetView& t, int& count, KvTetCollapseCandidate out[]) {
    for (const auto& pair : kOppositeEdge) {
        const int i = pair[0], j = pair[1];
        // With both edges on the boundary, the merge would join two places of the surface, so the
        // pair is skipped. This also means that at most one of the two is a boundary edge when the
        // target is chosen below.
        if (t.be[i] && t.be[j]) continue;
        const int a1 = kTetEdge[i][0], a2 = kTetEdge[i][1], b1 = kTetEdge[j][0], b2 = kTetEdge[j][1];
        if (a1 == b1 || a1 == b2 || a2 == b1 || a2 == b2) {
            KvErrorPrintf("!!! Check edgeEdge table !!!\n");
            continue;
        }
        KvVec3 pa, pb;
        if (!KvGetNearestPointOfTwoLines(pa, pb, t.p[a1], t.p[a2], t.p[b1], t.p[b2])) continue;
        // The nearest points are found on endless lines, so each must also fall between the ends
        // of its own edge, or there would be nothing to split there.
        if (!KvCheckInBetween3(pa, t.p[a1], t.p[a2]) || !KvCheckInBetween3(pb, t.p[b1], t.p[b2])) continue;
        KvTetCollapseCandidate c = MakeCandidate(TETCOLLAPSE_EDGEEDGE);
        c.edge = t.e[i];
        c.edge2 = t.e[j];
        c.p = pa;
        c.q = pb;
        // A boundary edge keeps its own point so that the surface does not move; two interior
        // edges meet halfway.
        c.target = t.be[i] ? pa : t.be[j] ? pb : (pa + pb) * 0.5;
        c.key = (pa - c.target).SquareLength();
        out[count++] = c;
    }
}

// A boundary node may only slide along the boundary: the first triangle on
// the edge that holds the node must be a boundary face.
bool NodeSlidesOnBoundary(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle node) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return false;
    for (KvMeshElem2dHandle f : e->elem2dList) {
        const KvMeshElem2d* r = mesh->GetElem2d(f);
        if (!r || r->GetType() != KVMESH_TRI) continue;
        KvMeshNodeHandle c[4];
        r->GetNodeList(c);
        // Of the triangles on the edge, the one that also holds the node is the tet's face
        // spanning both, and its flag alone decides the answer.
        if (c[0] != node && c[1] != node && c[2] != node) continue;
        return mesh->IsBoundaryElem2d(f) == 1;
    }
    return false;
}

// Offers each node against the three edges of its opposite face, up to twelve candidates. The edge
// stays in place and the node travels to the foot of its perpendicular on the edge, so the key is
// the squared length of that move.
void AddNodeEdgeCandidates(const KvHexDominantMesh* mesh, const TetView& t, int& count,
                           KvTetCollapseCandidate out[]) {
    for (int i = 0; i < 4; ++i) {
        for (int j : kOppositeFaceEdge[i]) {
            if (t.EdgeHasNode(j, i)) {
                KvErrorPrintf("!!! Check nodeEdge table !!!\n");
                continue;
            }
            if (t.bn[i] && !NodeSlidesOnBoundary(mesh, t.e[j], t.n[i])) continue;
            const KvVec3& a = t.p[kTetEdge[j][0]];
            const KvVec3& b = t.p[kTetEdge[j][1]];
            KvVec3 x;
            // A foot outside the edge's ends is refused, since the edge could not be split there.
            if (!KvGetNearestPointOnLine3(x, a, b, t.p[i]) || !KvCheckInBetween3(x, a, b)) continue;
            KvTetCollapseCandidate c = MakeCandidate(TETCOLLAPSE_NODEEDGE);
            c.node = t.n[i];
            c.edge2 = t.e[j];
            c.p = t.p[i];
            c.q = c.target = x;
            c.key = (c.target - c.p).SquareLength();
            out[count++] = c;
        }
    }
}

// Offers each free interior node against the face opposite it. The foot of the perpendicular only
// decides whether the node faces the triangle; the meeting point is the face's centroid, and the
// key is the squared distance from node to centroid.
void AddNodeFaceCandidates(const TetView& t, int& count, KvTetCollapseCandidate out[]) {
    for (int i = 0; i < 4; ++i) {
        // A boundary node drawn into the opposite face would take the surface with it, and a
        // vertex node must keep its place.
        if (t.bn[i] || t.vertex[i]) continue;
        const int* fc = kTetFace[i];
        if (fc[0] == i || fc[1] == i || fc[2] == i) {
            KvErrorPrintf("!!! Check nodeFace table !!!\n");
            continue;
        }
        KvPlane plane;
        KvVec3 x;
        // A degenerate triangle gives no plane, so there is no foot to test and the candidate is
        // dropped.
        if (!plane.MakePlaneFromTriangle(t.p[fc[0]], t.p[fc[1]], t.p[fc[2]]) || !plane.GetNearestPoint(x, t.p[i]))
            continue;
        if (KvCheckInsideTriangle3(x, t.p[fc[0]], t.p[fc[1]], t.p[fc[2]]) != KVINSIDE) continue;
        KvTetCollapseCandidate c = MakeCandidate(TETCOLLAPSE_NODEFACE);
        c.node = t.n[i];
        c.face = t.f[i];
        c.p = t.p[i];
        c.q = x;
        c.target = t.FaceCentroid(i);
        c.key = (c.target - c.p).SquareLength();
        out[count++] = c;
    }
}

// Offers each edge for shrinking to one point. The point is chosen so that whichever end is more
// tied down stays where it is and the other one comes to it.
void AddEdgeCandidates(const KvHexDominantMesh* mesh, const TetView& t, int& count, KvTetCollapseCandidate out[]) {
    for (int j = 0; j < 6; ++j) {
        const int a = kTetEdge[j][0], b = kTetEdge[j][1];
        // An interior edge between two boundary nodes runs through the solid; shrinking it would
        // pinch the surface together, so it is left out.
        if (!t.be[j] && t.bn[a] && t.bn[b]) continue;
        // Only one of two vertex nodes could keep its position, so such an edge is never offered.
        if (t.vertex[a] && t.vertex[b]) continue;
        const KvVec3 mid = (t.p[a] + t.p[b]) * 0.5;
        KvVec3 target = mid;
        if (t.bn[a] && t.bn[b]) {
            // On a boundary edge, an end is held if it is a vertex node or lies on a constant
            // edge. With one end held the target is that end; with both or neither held it remains
            // the midpoint.
            const bool fa = t.vertex[a] || HasConstEdge(mesh, t.n[a]);
            const bool fb = t.vertex[b] || HasConstEdge(mesh, t.n[b]);
            if (fa != fb) target = fb ? t.p[b] : t.p[a];
        } else if (t.bn[a]) {
            target = t.p[a];
        } else if (t.bn[b]) {
            target = t.p[b];
        }
        KvTetCollapseCandidate c = MakeCandidate(TETCOLLAPSE_EDGE);
        c.edge = t.e[j];
        c.node = t.n[a];
        c.node2 = t.n[b];
        c.p = t.p[a];
        c.q = t.p[b];
        c.target = target;
        c.key = (c.target - c.q).SquareLength();
        out[count++] = c;
    }
}

// Offers faces for shrinking to one point, normally the centroid. The three corners are read from
// the mesh's own triangle, so their order may differ from the row in kTetFace.
void AddFaceCandidates(const KvHexDominantMesh* mesh, const TetView& t, int& count, KvTetCollapseCandidate out[]) {
    for (int i = 0; i < 4; ++i) {
        const KvMeshElem2d* r = mesh->GetElem2d(t.f[i]);
        if (!r) continue;
        KvMeshNodeHandle c[4];
        r->GetNodeList(c);
        if (!t.bf[i]) {
            bool exposed = true;
            for (int j = 0; j < 6; ++j)
                if (!t.EdgeHasNode(j, i)) exposed = exposed && t.be[j];
            for (int k = 0; k < 3; ++k) exposed = exposed && t.bn[kTetFace[i][k]];
            if (!exposed) continue;
        }
        int nVertex = 0;
        KvVec3 target = t.FaceCentroid(i);
        for (int k = 0; k < 3; ++k)
            if (IsVertexNode(mesh, c[k])) {
                ++nVertex;
                // A single vertex node on the face pulls the target onto itself, so that the
                // merged node lands where the vertex was.
                target = mesh->GetNodePosition(c[k]);
            }
        // Two or three vertex nodes cannot all keep their places at one point, so the face is
        // dropped.
        if (nVertex >= 2) continue;
        KvTetCollapseCandidate cand = MakeCandidate(TETCOLLAPSE_FACE);
        cand.face = t.f[i];
        cand.p = mesh->GetNodePosition(c[0]);
        cand.q = mesh->GetNodePosition(c[1]);
        cand.target = target;
        // The farthest corner sets the key, so a face ranks by the longest move it would force on
        // a node.
        for (int k = 0; k < 3; ++k)
            cand.key = std::max(cand.key, (mesh->GetNodePosition(c[k]) - target).SquareLength());
        out[count++] = cand;
    }
}

// An id to give to an item made on the new node: an edge from `other`, or
// the triangle on `node`.
struct NotedEdge {
    // The end that outlives the collapse. The edge is found again later from this node and the new
    // one, because the old edge handle does not survive the rebuild.
    KvMeshNodeHandle other;
    int32_t id = -1;
};
struct NotedFace {
    // Room for a triangle only, so NoteIds must check the element type before it fills this.
    KvMeshNodeHandle node[3];
    int32_t id = -1;
};

// One collapse in progress: its lists, and where each step began so that a
// refusal unwinds the steps last first.
class CollapseEdit {
public:
    // Empties all six caller-owned lists, so that a collapse refused before its first change also
    // hands back empty lists. They are held by reference and must outlive this object.
    CollapseEdit(const KvMeshLocalTransformation& ltfm, KvHexDominantMesh* mesh, KvMeshNodeList& newNode,
                 KvMeshNodeList& mergedNode, KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet,
                 KvMeshEdgeIdSaveList& edgeSave, KvMeshFaceIdSaveList& faceSave)
        : ltfm_(ltfm), mesh_(mesh), newNode_(newNode), mergedNode_(mergedNode), newTet_(newTet), oldTet_(oldTet),
          edgeSave_(edgeSave), faceSave_(faceSave) {
        newNode_.Set(0, nullptr);
        mergedNode_.Set(0, nullptr);
        newTet_.Set(0, nullptr);
        oldTet_.Set(0, nullptr);
        edgeSave_.Set(0, nullptr);
        faceSave_.Set(0, nullptr);
    }

    // Remembers the node so that RollBack can delete it. Nodes made directly through the mesh
    // would be left behind after a refusal.
    KvMeshNodeHandle AddNode(const KvVec3& pos) {
        const KvMeshNodeHandle n = mesh_->AddNode(pos);
        if (!n.IsNull()) added_.Append(n);
        return n;
    }

    // Puts n on the edge and replaces the tets around it. What was replaced and made is recorded
    // even when the call fails, because RollBack can undo only what is in the lists.
    bool SplitEdge(KvMeshEdgeHandle edge, KvMeshNodeHandle n) {
        KvMeshElem3dList o, m;
        BeginStep();
        const bool ok = mesh_->InsertNodeOnEdge(o, m, n, edge) == KVOK;
        Append(o, m);
        // A split that made no tet, or left a null among the made ones, counts as failed even if
        // the mesh call reported success.
        return ok && AllMade(m);
    }

    bool SplitTri(KvMeshElem2dHandle face, KvMeshNodeHandle n) {
        KvMeshElem3dList o, m;
        BeginStep();
        const bool ok = mesh_->InsertNodeOnTriangle(o, m, n, face) == KVOK;
        Append(o, m);
        return ok && AllMade(m);
    }

    // Merges `from` into `to` along their edge; ring gets the nodes around
    // that edge first.
    bool CollapseInto(KvMeshNodeList& ring, KvMeshNodeHandle from, KvMeshNodeHandle to) {
        KvMeshEdgeHandle e;
        if (!mesh_->FindEdgeByNodes(e, from, to)) return false;
        // The ring has to be read before the merge, as the edge is gone afterwards;
        // IsManifoldAround uses it to know which edges of the merged node to check.
        mesh_->GetNodeAroundEdge(ring, e);
        KvMeshElem3dList o, m;
        KvMeshEdgeIdSaveList es;
        KvMeshFaceIdSaveList fs;
        BeginStep();
        const int ok = ltfm_.CollapseEdgeToNode(mesh_, m, o, es, fs, e, from);
        Append(o, m);
        // The saved ids are kept beside the tets because undoing the tets alone would not bring
        // back ids that the merge wrote over.
        for (const KvMeshEdgeIdSave& s : es) edgeSave_.Append(s);
        for (const KvMeshFaceIdSave& s : fs) faceSave_.Append(s);
        return ok == 1;
    }

    void Freeze(KvMeshElem3dHandle t) {
        // A tet can be reached through several edges or faces. The frozen test keeps it from
        // entering oldTet_ twice, which would make the undo melt it twice.
        if (mesh_->IsElem3dFrozen(t) || !mesh_->GetElem3d(t)) return;
        mesh_->FreezeElem3d(t);
        oldTet_.Append(t);
    }

    // Every tet still using `node` is rebuilt with n in its place.
    bool RebuildOnNode(KvMeshNodeHandle node, KvMeshNodeHandle n) {
        const KvMeshNode* r = mesh_->GetNode(node);
        if (!r) return false;
        KvMeshElem3dList users;
        // Works on a copy, since adding and freezing tets below changes the node's own list during
        // the walk.
        users.Set(r->elem3dList.GetN(), r->elem3dList.GetArray());
        for (KvMeshElem3dHandle x : users) {
            const KvMeshElem3d* el = mesh_->GetElem3d(x);
            if (!el || el->GetType() != KVMESH_TET) return false;
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            el->GetNodeList(c);
            // Only the handle at the matching position changes, so the corner order, and with it
            // the orientation, is kept: (a, b, c, d) rebuilt on a becomes (n, b, c, d).
            for (int k = 0; k < 4; ++k)
                if (c[k] == node) c[k] = n;
            const KvMeshElem3dHandle made = mesh_->AddElem3d(KVMESH_TET, c);
            if (made.IsNull()) return false;
            // Listed before the next tet is tried, so that a failure halfway still lets RollBack
            // delete the tets already made.
            newTet_.Append(made);
            Freeze(x);
        }
        return true;
    }

    // Records the constant-edge and face-group ids around a node while its edges and triangles
    // still exist, with every node of `replaced` already swapped for n in the triangles. ApplyIds
    // later looks the items up by these nodes. Nothing in the mesh is changed.
    void NoteIds(KvArray<NotedEdge, 16>& edges, KvArray<NotedFace, 16>& faces, KvMeshNodeHandle node,
                 const KvMeshNodeHandle replaced[], int nReplaced, KvMeshNodeHandle n) const {
        const KvMeshNode* r = mesh_->GetNode(node);
        if (!r) return;
        for (KvMeshEdgeHandle e : r->edgeList) {
            const int32_t id = mesh_->GetEdgeConstEdgeId(e);
            if (id >= 0) edges.Append({mesh_->GetOtherNodeOfEdge(e, node), id});
        }
        for (KvMeshElem2dHandle f : r->elem2dList) {
            const KvMeshElem2d* fr = mesh_->GetElem2d(f);
            // Triangles without a group are skipped, and so are elements that are not triangles,
            // whose nodes might not fit in NotedFace.
            if (!fr || fr->faceGroupId < 0 || fr->GetType() != KVMESH_TRI) continue;
            NotedFace nf;
            fr->GetNodeList(nf.node);
            for (KvMeshNodeHandle& x : nf.node)
                for (int k = 0; k < nReplaced; ++k)
                    if (x == replaced[k]) x = n;
            nf.id = fr->faceGroupId;
            faces.Append(nf);
        }
    }

    // Second half of NoteIds, to be run once the new tets stand. An edge or triangle that no
    // longer exists, such as one that shrank away in the collapse, is not found and its id is
    // dropped.
    void ApplyIds(const KvArray<NotedEdge, 16>& edges, const KvArray<NotedFace, 16>& faces, KvMeshNodeHandle n) {
        for (const NotedEdge& x : edges) {
            KvMeshEdgeHandle e;
            if (mesh_->FindEdgeByNodes(e, x.other, n)) mesh_->SetEdgeConstEdgeId(e, x.id);
        }
        for (const NotedFace& x : faces) {
            const KvMeshElem2dHandle f = mesh_->FindElem2dFromNodeList(KVMESH_TRI, x.node);
            if (!f.IsNull()) mesh_->SetElem2dFaceGroupId(f, x.id);
        }
    }

    // The ring holds the nodes that surrounded the collapsed item, so the edges from n to them are
    // where sheets may have been glued together. Each must be manifold, and then n itself.
    bool IsManifoldAround(KvMeshNodeHandle n, const KvMeshNodeList& ring) const {
        for (KvMeshNodeHandle r : ring)
            if (!mesh_->IsManifoldEdgeBetweenNodes(n, r)) return false;
        return mesh_->IsManifoldNode(n) == 1;
    }

    // Brings the mesh back to its state before the collapse and empties the caller's lists. It
    // returns 0 so that a helper can end with it directly.
    int RollBack() {
        KvMeshRestoreSavedId(mesh_, edgeSave_.GetN(), edgeSave_.GetArray(), faceSave_.GetN(), faceSave_.GetArray());
        // Adds a closing mark so that step s spans from entry s to entry s + 1. With new tets
        // starting at 0 and 4 and 10 tets in all, the marks become 0, 4, 10 and the steps hold 4
        // and 6. With no step begun there is one mark and the loop does not run.
        BeginStep();
        // Goes backwards because a later step may have replaced tets made by an earlier one. Those
        // must be melted again before the earlier step can delete them.
        for (int64_t s = stepNew_.GetN() - 2; s >= 0; --s)
            KvMeshUndoTetReplacement(mesh_, stepNew_[s + 1] - stepNew_[s], newTet_.GetArray() + stepNew_[s],
                                     stepOld_[s + 1] - stepOld_[s], oldTet_.GetArray() + stepOld_[s]);
        // Nodes go last, when the tets built on them have been removed.
        for (int64_t i = added_.GetN() - 1; i >= 0; --i) KvMeshDeleteNodeAndUnusedEdges(mesh_, added_[i]);
        newNode_.Set(0, nullptr);
        mergedNode_.Set(0, nullptr);
        newTet_.Set(0, nullptr);
        oldTet_.Set(0, nullptr);
        edgeSave_.Set(0, nullptr);
        faceSave_.Set(0, nullptr);
        return 0;
    }

    KvHexDominantMesh* Mesh() const { return mesh_; }
    KvMeshNodeList& NewNode() { return newNode_; }
    KvMeshNodeList& MergedNode() { return mergedNode_; }
    // A step that is one unit for the undo (its new tets are deleted before
    // its old ones melt).
    void BeginStep() {
        // Stores the current list lengths as the start of the step, so it must be called before
        // the step appends anything.
        stepNew_.Append(newTet_.GetN());
        stepOld_.Append(oldTet_.GetN());
    }

private:
    // Null entries mark tets that could not be made; they are left out so that the undo and the
    // caller see only real tets.
    void Append(const KvMeshElem3dList& o, const KvMeshElem3dList& m) {
        for (KvMeshElem3dHandle t : o) oldTet_.Append(t);
        for (KvMeshElem3dHandle t : m)
            if (!t.IsNull()) newTet_.Append(t);
    }
    static bool AllMade(const KvMeshElem3dList& m) {
        for (KvMeshElem3dHandle t : m)
            if (t.IsNull()) return false;
        return m.GetN() > 0;
    }

    const KvMeshLocalTransformation& ltfm_;
    KvHexDominantMesh* mesh_;
    KvMeshNodeList& newNode_;
    KvMeshNodeList& mergedNode_;
    KvMeshElem3dList& newTet_;
    KvMeshElem3dList& oldTet_;
    KvMeshEdgeIdSaveList& edgeSave_;
    KvMeshFaceIdSaveList& faceSave_;
    // Nodes made by this collapse, and so the only ones that RollBack may delete.
    KvMeshNodeList added_;
    // Start offsets of each step in newTet_ and oldTet_, kept in parallel. They stay valid only
    // while those lists grow at the end, which is why the lists are not thinned out until
    // FinishTetCollapse.
    KvArray<int64_t, 8> stepNew_, stepOld_;
};

// Gives the id of a split edge a-b to its halves a-n and b-n. A negative id means that the edge
// had none, and a half that no longer exists is passed over.
void CarryConstId(KvHexDominantMesh* mesh, int32_t id, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle n) {
    if (id < 0) return;
    for (KvMeshNodeHandle end : {a, b}) {
        KvMeshEdgeHandle e;
        if (mesh->FindEdgeByNodes(e, end, n)) mesh->SetEdgeConstEdgeId(e, id);
    }
}

// Splits both edges with two new nodes at the same spot and then merges one into the other. For
// tet (0, 1, 2, 3) with edges 0-1 and 2-3, the first split gives (F, 1, 2, 3) and (0, F, 2, 3);
// the second leaves four tets that all hold F and S, so merging F into S removes them all.
int CollapseEdgeEdge(CollapseEdit& x, const KvTetCollapseCandidate& c) {
    KvHexDominantMesh* mesh = x.Mesh();
    const KvMeshEdge* e1 = mesh->GetEdge(c.edge);
    const KvMeshEdge* e2 = mesh->GetEdge(c.edge2);
    if (!e1 || !e2) return 0;
    // End nodes and ids are copied now because the splits do away with both edges, and
    // CarryConstId needs them at the end.
    const KvMeshNodeHandle a1 = e1->node[0], a2 = e1->node[1], b1 = e2->node[0], b2 = e2->node[1];
    const int32_t id1 = e1->constEdgeId, id2 = e2->constEdgeId;
    const KvMeshNodeHandle first = x.AddNode(c.target), second = x.AddNode(c.target);
    if (first.IsNull() || second.IsNull()) return x.RollBack();
    if (!x.SplitEdge(c.edge, first)) return x.RollBack();
    KvMeshEdgeHandle edge2;
    // The first split may have rebuilt what lies around the second edge, so that edge is looked up
    // again by its ends instead of using c.edge2.
    if (!mesh->FindEdgeByNodes(edge2, b1, b2) || !x.SplitEdge(edge2, second)) return x.RollBack();
    KvMeshNodeList ring;
    if (!x.CollapseInto(ring, first, second)) return x.RollBack();
    x.NewNode().Append(second);
    x.MergedNode().Append(first);
    if (!x.IsManifoldAround(second, ring)) return x.RollBack();
    // Runs after the last check that can refuse, so RollBack never has to take these ids back.
    CarryConstId(mesh, id1, a1, a2, second);
    CarryConstId(mesh, id2, b1, b2, second);
    return 1;
}

// Splits the edge at n and merges the existing node into it. With node 0 and edge 2-3, tet (0, 1,
// 2, 3) becomes (0, 1, n, 3) and (0, 1, 2, n); both hold 0 and n, so the merge removes them.
int CollapseNodeEdge(CollapseEdit& x, const KvTetCollapseCandidate& c) {
    KvHexDominantMesh* mesh = x.Mesh();
    const KvMeshEdge* e2 = mesh->GetEdge(c.edge2);
    if (!e2 || !mesh->GetNode(c.node)) return 0;
    const KvMeshNodeHandle b1 = e2->node[0], b2 = e2->node[1];
    const int32_t id = e2->constEdgeId;
    const KvMeshNodeHandle n = x.AddNode(c.target);
    if (n.IsNull() || !x.SplitEdge(c.edge2, n)) return x.RollBack();
    KvMeshNodeList ring;
    if (!x.CollapseInto(ring, c.node, n)) return x.RollBack();
    x.NewNode().Append(n);
    x.MergedNode().Append(c.node);
    if (!x.IsManifoldAround(n, ring)) return x.RollBack();
    CarryConstId(mesh, id, b1, b2, n);
    return 1;
}

// Splits the face at n and merges the opposite node into it. With node 0, the tet becomes (0, n,
// 2, 3), (0, 1, n, 3) and (0, 1, 2, n), which all hold 0 and n and vanish together.
int CollapseNodeFace(CollapseEdit& x, const KvTetCollapseCandidate& c) {
    KvHexDominantMesh* mesh = x.Mesh();
    if (!mesh->GetElem2d(c.face) || !mesh->GetNode(c.node)) return 0;
    KvArray<NotedEdge, 16> edges;
    KvArray<NotedFace, 16> faces;
    const KvMeshNodeHandle none;
    // No node is swapped here, as only the edge notes are kept: the face notes are thrown away on
    // the next line. The edges must be noted now, while c.node still has them.
    x.NoteIds(edges, faces, c.node, &none, 0, none);
    faces.Set(0, nullptr);
    const KvMeshNodeHandle n = x.AddNode(c.target);
    if (n.IsNull()) return x.RollBack();
    x.NewNode().Append(n);
    if (!x.SplitTri(c.face, n)) return x.RollBack();
    KvMeshNodeList ring;
    if (!x.CollapseInto(ring, c.node, n)) return x.RollBack();
    x.MergedNode().Append(c.node);
    if (!x.IsManifoldAround(n, ring)) return x.RollBack();
    x.ApplyIds(edges, faces, n);
    return 1;
}

// The edge and face kinds: the collapsing nodes are replaced by n in every
// tet around them; the tets holding two of them vanish.
int CollapseToPoint(CollapseEdit& x, const KvTetCollapseCandidate& c) {
    KvHexDominantMesh* mesh = x.Mesh();
    KvMeshNodeHandle node[3];
    int nNode = 0;
    KvMeshNodeList ring;
    if (c.type == TETCOLLAPSE_EDGE) {
        const KvMeshEdge* e = mesh->GetEdge(c.edge);
        if (!e) return 0;
        node[0] = c.node;
        node[1] = c.node2;
        nNode = 2;
    } else {
        const KvMeshElem2d* f = mesh->GetElem2d(c.face);
        if (!f || f->GetType() != KVMESH_TRI) return 0;
        // Fits in node[3] only because the triangle type was checked just before.
        f->GetNodeList(node);
        nNode = 3;
    }
    const KvMeshNodeHandle n = x.AddNode(c.target);
    if (n.IsNull()) return x.RollBack();
    // Ring and ids are both read while the old tets are live; freezing them below changes what can
    // be found around the nodes.
    if (c.type == TETCOLLAPSE_EDGE)
        mesh->GetNodeAroundEdge(ring, c.edge);
    else
        mesh->GetNodeAroundElem2d(ring, c.face);
    KvArray<NotedEdge, 16> edges;
    KvArray<NotedFace, 16> faces;
    for (int k = 0; k < nNode; ++k) {
        const KvMeshNodeHandle self[1] = {node[k]};
        // For an edge, only the node being visited is swapped, so triangle (a, b, c) on edge a-b
        // is noted from a as (n, b, c). No such triangle exists once b is merged too, so its id
        // falls away, while triangles that survive are matched.
        x.NoteIds(edges, faces, node[k], c.type == TETCOLLAPSE_EDGE ? self : node, c.type == TETCOLLAPSE_EDGE ? 1 : 3,
                  n);
    }
    // The freezing and the rebuilding form one step, so that the undo deletes all new tets before
    // it melts the old ones.
    x.BeginStep();
    auto freezeUsers = [&](const auto& users) {
        // Freezing a tet can take it out of the list being walked, so the handles are copied
        // first.
        KvMeshElem3dList copy;
        copy.Set(users.GetN(), users.GetArray());
        for (KvMeshElem3dHandle t : copy) x.Freeze(t);
    };
    // Tets holding two or more of the merging nodes must be frozen before the rebuild. Otherwise
    // (a, b, c, d) on edge a-b would be rebuilt as (n, b, c, d) and then as (n, n, c, d), a tet
    // without volume.
    if (c.type == TETCOLLAPSE_EDGE) {
        freezeUsers(mesh->GetEdge(c.edge)->elem3dList);
    } else {
        freezeUsers(mesh->GetElem2d(c.face)->elem3dList);
        // Tets that touch only one edge of the face also hold two merging nodes, so the face's own
        // tets are not enough. Freezing those first may leave an edge without a live tet, hence
        // the lookup that accepts frozen ones.
        for (int k = 0; k < 3; ++k) {
            KvMeshEdgeHandle e;
            if (mesh->FindEdgeByNodes(e, node[k], node[(k + 1) % 3]))
                freezeUsers(mesh->GetEdgeMaybeFrozen(e)->elem3dList);
        }
    }
    for (int k = 0; k < nNode; ++k)
        if (!x.RebuildOnNode(node[k], n)) return x.RollBack();
    x.NewNode().Append(n);
    for (int k = 0; k < nNode; ++k) x.MergedNode().Append(node[k]);
    if (!x.IsManifoldAround(n, ring)) return x.RollBack();
    x.ApplyIds(edges, faces, n);
    return 1;
}

// True for an empty list, and false as soon as one node does not report exactly 1.
bool IsOnBoundary(const KvHexDominantMesh* mesh, const KvMeshNodeList& nodes) {
    for (KvMeshNodeHandle n : nodes)
        if (mesh->IsBoundaryNode(n) != 1) return false;
    return true;
}

// What one tet's collapses are judged by.
struct CollapseTest {
    // Chooses between the two rules in IsCollapseGood; measure is read only when this is true.
    bool byQuality = true;
    KvMeshQualityMeasure measure = KVMESH_RADIUSRATIO;
    double limit = 0.0;  // the removed tet's measure, or its volume
};

// Accepts a collapse only if every new tet beats the removed one. A smaller quality measure is
// better: with a limit of 40, a new tet at 39.9 passes and one at 40 does not. In volume mode each
// new tet must be larger than the removed one by at least the flat volume.
bool IsCollapseGood(const KvHexDominantMesh* mesh, const KvMeshElem3dList& newTet, const CollapseTest& test) {
    KvMeshQuality quality;
    for (KvMeshElem3dHandle t : newTet) {
        double v = 0.0;
        mesh->GetElem3dVolume(v, t);
        if (!test.byQuality) {
            // Written as a negated test so that a volume that is not a number is refused as well.
            if (!(v >= test.limit + FlatVolume())) return false;
            continue;
        }
        // Quality alone is not enough: an inverted tet has a negative volume and is turned down
        // here before its measure is asked for.
        if (!(v >= FlatVolume())) return false;
        if (!(quality.GetElem3dQualityMeasure(mesh, t, nullptr, test.measure) < test.limit)) return false;
    }
    return true;
}

}  // namespace

// Lists the possible collapses of one tet, unsorted and without touching the mesh. The array needs
// room for 3 edge-edge, 12 node-edge, 4 node-face, 6 edge and 4 face candidates, 29 in all. It
// returns 1 even when no candidate is found; 0 means that the handle is not a live tet.
int KvMeshLocalTransformation::MakeTetCollapseCandidate(KvHexDominantMesh* mesh, int& count,
                                                        KvTetCollapseCandidate candidate[KVTETCOLLAPSE_MAX_CANDIDATE],
                                                        KvMeshElem3dHandle tet) const {
    count = 0;
    TetView t;
    if (!t.Load(mesh, tet)) return 0;
    AddEdgeEdgeCandidates(t, count, candidate);
    AddNodeEdgeCandidates(mesh, t, count, candidate);
    AddNodeFaceCandidates(t, count, candidate);
    AddEdgeCandidates(mesh, t, count, candidate);
    AddFaceCandidates(mesh, t, count, candidate);
    return 1;
}

// Orders by rising key, so that the collapse with the smallest squared move comes first. Lists of
// none or one are left as they are.
int KvMeshLocalTransformation::SortTetCollapseCandidate(int count, KvTetCollapseCandidate candidate[]) const {
    if (count < 2) return 1;
    // Stable, so that equal keys keep the enumeration order on every run.
    std::stable_sort(candidate, candidate + count,
                     [](const KvTetCollapseCandidate& a, const KvTetCollapseCandidate& b) { return a.key < b.key; });
    return 1;
}

// Tells whether a collapse leaves all vertex nodes alone. It is stricter than the candidate
// makers, which allow one vertex node on an edge or a face and aim at it.
int KvMeshLocalTransformation::IsTetCollapseCandidateMovable(KvHexDominantMesh* mesh,
                                                             const KvTetCollapseCandidate& c) const {
    switch (c.type) {
    case TETCOLLAPSE_EDGEEDGE:
        // Only the two nodes added by the collapse itself are merged, so no existing node can be
        // moved.
        return 1;
    case TETCOLLAPSE_NODEEDGE:
    case TETCOLLAPSE_NODEFACE:
        return IsVertexNode(mesh, c.node) ? 0 : 1;
    case TETCOLLAPSE_EDGE:
        return IsVertexNode(mesh, c.node) || IsVertexNode(mesh, c.node2) ? 0 : 1;
    case TETCOLLAPSE_FACE: {
        const KvMeshElem2d* f = mesh->GetElem2d(c.face);
        if (!f) return 0;
        KvMeshNodeHandle n[4];
        f->GetNodeList(n);
        for (int k = 0; k < 3; ++k)
            if (IsVertexNode(mesh, n[k])) return 0;
        return 1;
    }
    default:
        return 0;
    }
}

// Carries out one candidate. On 0 the mesh is as before and the lists are empty. On 1 the new tets
// are live, while the old ones are only frozen and the merged nodes still exist, so the caller
// must either delete them or undo the collapse with these lists.
int KvMeshLocalTransformation::TetCollapse(KvHexDominantMesh* mesh, KvMeshNodeList& newNode,
                                           KvMeshNodeList& mergedNode, KvMeshElem3dList& newTet,
                                           KvMeshElem3dList& oldTet, KvMeshEdgeIdSaveList& edgeSave,
                                           KvMeshFaceIdSaveList& faceSave, const KvTetCollapseCandidate& c) const {
    CollapseEdit x(*this, mesh, newNode, mergedNode, newTet, oldTet, edgeSave, faceSave);
    int ok = 0;
    switch (c.type) {
    case TETCOLLAPSE_EDGEEDGE:
        ok = CollapseEdgeEdge(x, c);
        break;
    case TETCOLLAPSE_NODEEDGE:
        ok = CollapseNodeEdge(x, c);
        break;
    case TETCOLLAPSE_NODEFACE:
        ok = CollapseNodeFace(x, c);
        break;
    case TETCOLLAPSE_EDGE:
    case TETCOLLAPSE_FACE:
        ok = CollapseToPoint(x, c);
        break;
    default:
        break;
    }
    if (!ok) return 0;
    FinishTetCollapse(mesh, newTet, oldTet, edgeSave, faceSave);
    return 1;
}

// Tidies the lists of a collapse made in several steps so that they describe one single
// replacement: new tets that are live, old tets from before the collapse, and one saved id per
// edge or face. After this, one undo call is enough.
void KvMeshLocalTransformation::FinishTetCollapse(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet,
                                                  KvMeshElem3dList& oldTet, KvMeshEdgeIdSaveList& edgeSave,
                                                  KvMeshFaceIdSaveList& faceSave) const {
    // The saved edges and faces stay flagged while the in-between tets are deleted below, and the
    // flag is cleared in the last two loops, which decide themselves what to delete.
    for (const KvMeshEdgeIdSave& s : edgeSave)
        if (KvMeshEdge* r = mesh->GetEdgeMaybeFrozen(s.edge)) r->state |= KVMESH_EDGE_PROTECTED;
    for (const KvMeshFaceIdSave& s : faceSave)
        if (KvMeshElem2d* r = mesh->GetElem2dMaybeFrozen(s.elem)) r->state |= KVMESH_ELEM2D_PROTECTED;
    // A tet made by one step and replaced by a later one is neither.
    for (int64_t i = newTet.GetN() - 1; i >= 0; --i) {
        for (int64_t j = 0; j < oldTet.GetN(); ++j) {
            if (oldTet[j] != newTet[i]) continue;
            mesh->DeleteFrozenElem3d(newTet[i]);
            oldTet.Delete(j);
            newTet.Delete(i);
            break;
        }
    }
    // Keep the value from before the collapse: the first pair of a handle.
    auto keepFirst = [](auto& list, auto handleOf) {
        // If one edge was saved with id 5 and later again with -1, the entry with 5 stays. Taking
        // the later one would restore a value from the middle of the collapse.
        for (int64_t i = list.GetN() - 1; i > 0; --i)
            for (int64_t j = 0; j < i; ++j)
                if (handleOf(list[j]) == handleOf(list[i])) {
                    list.Delete(i);
                    break;
                }
    };
    keepFirst(edgeSave, [](const KvMeshEdgeIdSave& s) { return s.edge; });
    keepFirst(faceSave, [](const KvMeshFaceIdSave& s) { return s.elem; });
    for (int64_t i = faceSave.GetN() - 1; i >= 0; --i) {
        KvMeshElem2d* r = mesh->GetElem2dMaybeFrozen(faceSave[i].elem);
        if (!r) continue;
        r->state &= ~KVMESH_ELEM2D_PROTECTED;
        // An item that nothing uses any more is deleted along with its entry, since a later
        // restore would otherwise look for a handle that is gone.
        if (r->IsUnused()) {
            mesh->DeleteElem2d(faceSave[i].elem);
            faceSave.Delete(i);
        }
    }
    for (int64_t i = edgeSave.GetN() - 1; i >= 0; --i) {
        KvMeshEdge* r = mesh->GetEdgeMaybeFrozen(edgeSave[i].edge);
        if (!r) continue;
        r->state &= ~KVMESH_EDGE_PROTECTED;
        if (r->IsUnused()) {
            mesh->DeleteEdge(edgeSave[i].edge);
            edgeSave.Delete(i);
        }
    }
}

namespace {

// Tries the six best candidates of one tet; keeps the first good one.
int CollapseOneTet(const KvMeshLocalTransformation& ltfm, KvHexDominantMesh* mesh, KvArray<uint32_t>& out,
                   KvMeshElem3dHandle tet, const CollapseTest& test, int boundaryOnly) {
    out.Set(0, nullptr);
    // Candidates hold handles taken from the mesh as it is now, so every refused try must be fully
    // undone before the next one is started.
    KvTetCollapseCandidate cand[KVTETCOLLAPSE_MAX_CANDIDATE];
    int count = 0;
    if (!ltfm.MakeTetCollapseCandidate(mesh, count, cand, tet)) return 0;
    ltfm.SortTetCollapseCandidate(count, cand);
    for (int i = 0; i < std::min(count, kMaxTried); ++i) {
        // Applies in quality mode only. In volume mode a vertex node may be merged, with the new
        // node placed by the candidate's target.
        if (test.byQuality && !ltfm.IsTetCollapseCandidateMovable(mesh, cand[i])) continue;
        KvMeshNodeList newNode, mergedNode;
        KvMeshElem3dList newTet, oldTet;
        KvMeshEdgeIdSaveList edgeSave;
        KvMeshFaceIdSaveList faceSave;
        // A refused collapse has already been rolled back, so nothing needs undoing before the
        // next candidate.
        if (!ltfm.TetCollapse(mesh, newNode, mergedNode, newTet, oldTet, edgeSave, faceSave, cand[i])) continue;
        const bool good = IsCollapseGood(mesh, newTet, test) && (boundaryOnly == 1 || IsOnBoundary(mesh, newNode));
        if (good) {
            // Search keys are handed out instead of handles, so that the caller can ask later
            // whether a tet still exists.
            for (KvMeshElem3dHandle t : newTet) out.Append(mesh->GetElem3dSearchKey(t));
            // The point of no return: the old tets go first, and then the merged nodes that they
            // were holding.
            for (KvMeshElem3dHandle t : oldTet) mesh->DeleteFrozenElem3d(t);
            for (KvMeshNodeHandle n : mergedNode) KvMeshDeleteNodeAndUnusedEdges(mesh, n);
            return 1;
        }
        // Same order as in RollBack: ids, then tets, then nodes. A single undo call does it,
        // because FinishTetCollapse has removed the tets that were in both lists.
        KvMeshRestoreSavedId(mesh, edgeSave.GetN(), edgeSave.GetArray(), faceSave.GetN(), faceSave.GetArray());
        KvMeshUndoTetReplacement(mesh, newTet.GetN(), newTet.GetArray(), oldTet.GetN(), oldTet.GetArray());
        for (KvMeshNodeHandle n : newNode) KvMeshDeleteNodeAndUnusedEdges(mesh, n);
        // In an edge-edge collapse the merged node was added by the collapse too, so it has to go.
        // In the other kinds the merged nodes belong to the mesh and have just got their tets
        // back.
        if (cand[i].type == TETCOLLAPSE_EDGEEDGE && mergedNode.GetN() > 0)
            KvMeshDeleteNodeAndUnusedEdges(mesh, mergedNode[0]);
    }
    return 0;
}

// One pass over the listed tets that the test picks as bad.
template <class IsBad, class CollapseOne>
int CollapsePass(const KvHexDominantMesh* mesh, KvArray<uint32_t>& out, const KvArray<uint32_t>& key, IsBad isBad,
                 CollapseOne collapseOne) {
    // Emptied before key is read, so out must not be the same array as key.
    out.Set(0, nullptr);
    KvArray<uint32_t> bad;
    for (uint32_t k : key) {
        const KvMeshElem3dHandle h = mesh->FindElem3dFromSearchKey(k);
        // The bad tets are picked once, before any collapse; tets made during the pass are not
        // tried again in it.
        if (!h.IsNull() && isBad(h)) bad.Append(k);
    }
    KvProgressCounter progress;
    progress.Begin(bad.GetN());
    int any = 0;
    KvArray<uint32_t> made;
    for (uint32_t k : bad) {
        progress.Increment();
        // An earlier collapse in this pass may have removed the tet, so each key is looked up
        // again and passed over when it finds nothing.
        const KvMeshElem3dHandle h = mesh->FindElem3dFromSearchKey(k);
        if (h.IsNull() || !collapseOne(made, h)) continue;
        any = 1;
        // Keys are only added, so a tet made early and removed by a later collapse of the same
        // pass still has its key in out. Readers must expect keys that find nothing.
        for (uint32_t m : made) out.Append(m);
    }
    progress.End();
    return any;
}

}  // namespace

int KvMeshLocalTransformation::TetCollapseOneByQuality(KvHexDominantMesh* mesh, KvArray<uint32_t>& out,
                                                       KvMeshElem3dHandle tet, KvMeshQualityMeasure measure,
                                                       int boundaryOnly) const {
    out.Set(0, nullptr);
    const KvMeshElem3d* el = tet.IsNull() ? nullptr : mesh->GetElem3d(tet);
    if (!el || el->GetType() != KVMESH_TET) return 0;
    CollapseTest test;
    test.measure = measure;
    // The tet's own measure is the bar, so a collapse is kept only if every tet it makes is better
    // than the one it removes.
    test.limit = KvMeshQuality().GetElem3dQualityMeasure(mesh, tet, nullptr, measure);
    return CollapseOneTet(*this, mesh, out, tet, test, boundaryOnly);
}

int KvMeshLocalTransformation::TetCollapseOneByVolume(KvHexDominantMesh* mesh, KvArray<uint32_t>& out,
                                                      KvMeshElem3dHandle tet, int boundaryOnly) const {
    out.Set(0, nullptr);
    const KvMeshElem3d* el = tet.IsNull() ? nullptr : mesh->GetElem3d(tet);
    if (!el || el->GetType() != KVMESH_TET) return 0;
    CollapseTest test;
    test.byQuality = false;
    // The limit keeps its initial 0 if the call does not set it, and new tets then need only
    // exceed the flat volume.
    mesh->GetElem3dVolume(test.limit, tet);
    return CollapseOneTet(*this, mesh, out, tet, test, boundaryOnly);
}

// Runs one pass over the tets whose measure is strictly above the threshold; one exactly at it is
// left alone. Returns 1 if at least one tet was collapsed. The threshold pointer is read for each
// tet found, so it must not be null.
int KvMeshLocalTransformation::TetCollapseByQuality(KvHexDominantMesh* mesh, KvArray<uint32_t>& out,
                                                    const KvArray<uint32_t>& key, KvMeshQualityMeasure measure,
                                                    const double* threshold, int boundaryOnly) const {
    const KvMeshQuality quality;
    return CollapsePass(
        mesh, out, key,
        [&](KvMeshElem3dHandle h) { return *threshold < quality.GetElem3dQualityMeasure(mesh, h, nullptr, measure); },
        [&](KvArray<uint32_t>& made, KvMeshElem3dHandle h) {
            return TetCollapseOneByQuality(mesh, made, h, measure, boundaryOnly);
        });
}

// Like the quality pass, but it picks tets whose volume is strictly below the threshold. Inverted
// tets have negative volume and are therefore picked by any threshold of zero or more.
int KvMeshLocalTransformation::TetCollapseByVolume(KvHexDominantMesh* mesh, KvArray<uint32_t>& out,
                                                   const KvArray<uint32_t>& key, const double* threshold,
                                                   int boundaryOnly) const {
    return CollapsePass(
        mesh, out, key,
        [&](KvMeshElem3dHandle h) {
            double v = 0.0;
            mesh->GetElem3dVolume(v, h);
            return v < *threshold;
        },
        [&](KvArray<uint32_t>& made, KvMeshElem3dHandle h) { return TetCollapseOneByVolume(mesh, made, h, boundaryOnly); });
}
