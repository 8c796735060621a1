// Opening of sharp folds between layered wall faces.

#include "blayer/dihedral_angle_opener.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/intersection.h"
#include "foundation/key_store.h"
#include "foundation/polygon_collision.h"
#include "foundation/polygon_measure.h"

namespace {

// A node whose two folds bend by less than this can start the opening in OpenAllNodes; other nodes
// are opened when a chain from such a start reaches them.
constexpr double kStraightTurn = 0.5235987755982988;  // 30 degrees
constexpr double kCos20 = 0.939692620786;

// The edge must be live and have the given node as an end; otherwise the answer is meaningless, as
// the second end is not checked.
KvMeshNodeHandle FarNode(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle from) {
    const KvMeshEdge* e = mesh.GetEdge(edge);
    return e->node[0] == from ? e->node[1] : e->node[0];
}

// A direction divided by its length when that is at least tol; 0 when it
// is shorter.
bool UnitWhenUsable(KvVec3& v) {
    // On false the vector keeps its value. ClassifyFold then gives type 2, since a direction this
    // short decides nothing.
    const double len = v.Length();
    if (len < KvTolerance) return false;
    v /= len;
    return true;
}

}  // namespace

// Keeps a pointer to the mesh, which must outlive the opener.
KvHighDihedralAngleOpener::KvHighDihedralAngleOpener(KvHexDominantMesh& m) : edgeToOpenKey(&m), mesh(&m) {}

// The edge list, the key set and the node records describe the same folds and are emptied
// together. Registration appends to them, so a second search without this call would keep the old
// folds.
void KvHighDihedralAngleOpener::CleanUp() {
    nodeToOpen.Set(0, nullptr);
    nodeToOpen.Shrink();
    edgeToOpen.Set(0, nullptr);
    edgeToOpen.Shrink();
    edgeToOpenKey.CleanUp();
}

// A mesh without volume elements has no boundary in that sense, so all its faces take part;
// otherwise the faces inside the volume are left out.
KVBOOL KvHighDihedralAngleOpener::IsEligible(KvMeshElem2dHandle face) const {
    return mesh->GetNumElem3d() < 1 ? 1 : mesh->IsBoundaryElem2d(face);
}

// A boundary face takes the normal the mesh works out for the boundary. For other faces the
// element normal is reversed, so the node order of a surface-only mesh decides to which side the
// layers point.
KVRESULT KvHighDihedralAngleOpener::GetLayerNormal(KvVec3& normal, KvMeshElem2dHandle face) const {
    if (mesh->IsBoundaryElem2d(face)) return mesh->GetBoundaryElem2dNormal(normal, face);
    const KVRESULT ok = mesh->GetElem2dNormal(normal, face);
    normal = -normal;
    return ok;
}

KVBOOL KvHighDihedralAngleOpener::IsLayeredFaceGroup(int32_t id) const {
    if (id < 0) return 0;
    const KvMeshFaceGroupItem* g = mesh->FindFaceGroup(id);
    return g && g->payload.nLayer > 0 ? 1 : 0;
}

// The lookup goes by search key, so an edge created later, as when a node is split, is not a fold
// unless its own key is added.
bool KvHighDihedralAngleOpener::IsEdgeToOpen(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    return e && edgeToOpenKey.IsIncluded(e->searchKey);
}

// Replaces the contents of the list. The order is that of the node's edge list, so open[0] and
// open[1] mean the same edges in repeated calls as long as the node's edges do not change.
int KvHighDihedralAngleOpener::GetEdgesToOpenAtNode(KvMeshEdgeList& list, KvMeshNodeHandle node) const {
    list.Set(0, nullptr);
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return 0;
    for (KvMeshEdgeHandle e : n->edgeList)
        if (IsEdgeToOpen(e)) list.Append(e);
    return static_cast<int>(list.GetN());
}

// The count goes on past two so that callers can tell a branching edge from a plain one, but at
// most two faces are stored. Entries beyond the count are left untouched.
int KvHighDihedralAngleOpener::CountEligibleFaces(KvMeshElem2dHandle first[2], KvMeshEdgeHandle edge) const {
    int count = 0;
    for (KvMeshElem2dHandle f : mesh->GetEdge(edge)->elem2dList) {
        if (!IsEligible(f)) continue;
        if (count < 2) first[count] = f;
        ++count;
    }
    return count;
}

// ---- Finding and registering the folds ------------------------------------------

int KvHighDihedralAngleOpener::FindHighDihedralAngleEdge(double angle) {
    // The cosine falls as the angle grows, so a larger turn means a smaller dot product. For 110
    // degrees the limit is about -0.342: normals 120 degrees apart give -0.5 and qualify, 100
    // degrees gives about -0.174 and does not.
    const double limit = std::cos(angle);
    KvArray<KvMeshEdgeHandle, 16> folds;
    for (KvMeshEdgeHandle e = mesh->FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = mesh->FindNextEdge(e)) {
        KvMeshElem2dHandle face[2];
        // A border or a branching edge has no single pair of faces to measure, so it is never a
        // fold here.
        if (CountEligibleFaces(face, e) != 2) continue;
        KvVec3 n[2];
        bool layered = true;
        for (int k = 0; k < 2; ++k) {
            GetLayerNormal(n[k], face[k]);
            layered = layered && IsLayeredFaceGroup(mesh->GetElem2dFaceGroupId(face[k]));
        }
        if (layered && n[0].Dot(n[1]) < limit) folds.Append(e);
    }
    RegisterEdgeToOpen(static_cast<int>(folds.GetN()), folds.GetArray());
    // Counts the folds found by angle; edges that ExtendEdgeToOpen adds later are not in it.
    return static_cast<int>(folds.GetN());
}

// Chooses the group for the faces that will fill the gap: the lowest layered id, or the lowest id
// of all when none is layered, or -1. With ids 7 (layered), 3 (no layers) and 5 (layered) the
// answer is 5, whatever their order in the list.
void KvHighDihedralAngleOpener::SetFaceGroupOfEdgeToOpen(EdgeToOpen& edge) {
    int32_t layered = -1, any = -1;
    for (KvMeshElem2dHandle f : mesh->GetEdge(edge.edgeHd)->elem2dList) {
        const int32_t id = mesh->GetElem2dFaceGroupId(f);
        if (id < 0) continue;
        if (any < 0 || id < any) any = id;
        if (IsLayeredFaceGroup(id) && (layered < 0 || id < layered)) layered = id;
    }
    edge.faceGroupId = layered >= 0 ? layered : any;
}

// All edges go into the key set before the first node is looked at, because splitting the faces
// around a node asks which of its edges are folds.
void KvHighDihedralAngleOpener::RegisterEdgeToOpen(int n, const KvMeshEdgeHandle edges[]) {
    KvArray<KvMeshNodeHandle, 32> nodes;
    for (int i = 0; i < n; ++i) {
        const KvMeshEdge* e = mesh->GetEdge(edges[i]);
        if (!e) continue;
        edgeToOpenKey.AddKey(e->searchKey);
        nodes.Append(e->node[0]);
        nodes.Append(e->node[1]);
        EdgeToOpen record;
        record.edgeHd = edges[i];
        edgeToOpen.Append(record);
        SetFaceGroupOfEdgeToOpen(edgeToOpen.GetEnd());
    }
    // Sorting brings the repeats of a node shared by several folds next to each other, which the
    // loop below relies on.
    std::sort(nodes.begin(), nodes.end());
    // Repeats go from the end, each overwritten by the last entry.
    int64_t count = nodes.GetN();
    // Sorted A A B B C first becomes A A B C and then A C B. The order is lost, but the entries
    // past i are already free of repeats, so moving the last one down is harmless.
    for (int64_t i = count - 1; i >= 1; --i)
        if (nodes[i] == nodes[i - 1]) nodes[i] = nodes[--count];
    nodes.Set(count, nodes.GetArray());

    for (KvMeshNodeHandle v : nodes) {
        NodeToOpen record;
        record.nodeHd = v;
        SideList sides[2];
        // Both sides must hold faces, since the split also returns 1 when it has found one side
        // alone, as at the end of a fold chain.
        if (SplitElem2dAroundNode(sides, v) && sides[0].GetN() > 0 && sides[1].GetN() > 0) {
            for (int s = 0; s < 2; ++s) {
                KvVec3 sum;
                for (KvMeshElem2dHandle f : sides[s]) {
                    KvVec3 m;
                    GetLayerNormal(m, f);
                    sum += m;
                }
                sum.Normalize();
                record.sideNormal[s] = sum;
            }
            record.foldType = ClassifyFold(v, sides, record.sideNormal);
        } else {
            // Without two sides the normals come from the two faces at a fold edge; with several
            // such edges the last one wins. They are kept because OpenNode splits again, and by
            // then ExtendEdgeToOpen may have given a chain end its second fold.
            KvMeshEdgeList open;
            GetEdgesToOpenAtNode(open, v);
            for (KvMeshEdgeHandle e : open) {
                KvMeshElem2dHandle face[2];
                if (CountEligibleFaces(face, e) < 2) continue;
                GetLayerNormal(record.sideNormal[0], face[0]);
                GetLayerNormal(record.sideNormal[1], face[1]);
            }
        }
        // The mean length of the surface edges at the node sets the scale of the step in OpenNode;
        // edges inside the volume do not count. Lengths 2, 3 and 4 give 3, and no such edge gives
        // 0.
        double sum = 0.0;
        int count = 0;
        for (KvMeshEdgeHandle e : mesh->GetNode(v)->edgeList) {
            if (!mesh->IsBoundaryEdge(e) && !mesh->IsEdgeUsedOnlyByElem2d(e)) continue;
            sum += mesh->GetEdgeLength(e);
            ++count;
        }
        record.edgeLength = count > 0 ? sum / count : 0.0;
        nodeToOpen.Append(record);
    }
}

// Walks from face to face around the node, starting at a fold, and changes sides at the next fold.
// With six faces and folds before the first and after the third, side 0 gets faces 1 to 3 and side
// 1 gets 4 to 6. A result of 1 says the walk ended properly, not that both sides are filled, so
// callers check the counts too.
int KvHighDihedralAngleOpener::SplitElem2dAroundNode(SideList sides[2], KvMeshNodeHandle node) {
    sides[0].Set(0, nullptr);
    sides[1].Set(0, nullptr);
    KvMeshEdgeList open;
    if (GetEdgesToOpenAtNode(open, node) < 1) return 0;
    KvMeshEdgeHandle a = open[0];
    KvMeshElem2dHandle b;
    for (KvMeshElem2dHandle f : mesh->GetEdge(a)->elem2dList)
        if (IsEligible(f)) {
            b = f;
            break;
        }
    if (b.IsNull()) return 0;
    KvKeyStore visited(16);
    visited.EnableAutoResizing();
    visited.AddKey(mesh->GetElem2d(b)->searchKey);
    int s = 0;
    for (;;) {
        sides[s].Append(b);
        const KvMeshElem2d* face = mesh->GetElem2d(b);
        KvMeshEdgeHandle f;
        for (int k = 0; k < face->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh->GetEdge(face->edge[k]);
            // A face has two edges at the node; the one it was not entered by leads on.
            if (face->edge[k] != a && (e->node[0] == node || e->node[1] == node)) {
                f = face->edge[k];
                break;
            }
        }
        if (f.IsNull()) return 0;
        KvMeshElem2dHandle next;
        for (KvMeshElem2dHandle g : mesh->GetEdge(f)->elem2dList)
            if (IsEligible(g) && !visited.IsIncluded(mesh->GetElem2d(g)->searchKey)) {
                next = g;
                break;
            }
        if (next.IsNull()) {
            // A border, or the circle closed: go on from any edge of the node
            // with exactly one eligible face not yet seen.
            for (KvMeshEdgeHandle e : mesh->GetNode(node)->edgeList) {
                KvMeshElem2dHandle only;
                int count = 0;
                for (KvMeshElem2dHandle g : mesh->GetEdge(e)->elem2dList)
                    if (IsEligible(g) && !visited.IsIncluded(mesh->GetElem2d(g)->searchKey)) {
                        only = g;
                        ++count;
                    }
                if (count == 1) {
                    f = e;
                    next = only;
                    break;
                }
            }
            if (next.IsNull()) return 1;
            visited.AddKey(mesh->GetElem2d(next)->searchKey);
            // A jump over a border changes sides just as a fold does. This matters once a
            // neighbour has been opened, because the fold between the two nodes has then come
            // apart into two border edges.
            if (++s == 2) return 1;
        } else {
            visited.AddKey(mesh->GetElem2d(next)->searchKey);
            // The side advances just when the crossed edge is a fold. The second crossing returns
            // before the next face is stored, so no face of a third sector gets in.
            if (IsEdgeToOpen(f) && ++s == 2) return 1;
        }
        a = f;
        b = next;
    }
}

// Type 0 is a fold whose faces look towards each other, type 1 one whose faces look away from each
// other, and type 2 anything mixed or undecidable, which leaves the choice of positions to the
// intersection test.
int KvHighDihedralAngleOpener::ClassifyFold(KvMeshNodeHandle node, const SideList[2], const KvVec3 sideNormal[2]) {
    KvVec3 w = sideNormal[1] - sideNormal[0];
    if (!UnitWhenUsable(w)) return 2;
    KvMeshEdgeList open;
    if (GetEdgesToOpenAtNode(open, node) != 2) return 2;
    const KvVec3 p = mesh->GetNodePosition(node);
    const KvMeshNodeHandle a = FarNode(*mesh, open[0], node), c = FarNode(*mesh, open[1], node);
    KvVec3 u0 = p - mesh->GetNodePosition(a), u1 = mesh->GetNodePosition(c) - p;
    if (!UnitWhenUsable(u0) || !UnitWhenUsable(u1)) return 2;
    // The remaining edges are sorted by their angle around w, measured from the incoming fold
    // direction. With aw at 3.0, edges at 1.2 and 2.5 are inside and one at -0.5 is outside;
    // having both kinds gives type 2.
    const double aw = KvGetAngleAroundAxis(u1, u0, w);
    bool inside = false, outside = false;
    for (KvMeshEdgeHandle e : mesh->GetNode(node)->edgeList) {
        if (e == open[0] || e == open[1]) continue;
        const KvMeshNodeHandle x = FarNode(*mesh, e, node);
        if (x == a || x == c || x == node) continue;
        const double ah = KvGetAngleAroundAxis(mesh->GetNodePosition(x) - p, u0, w);
        (ah >= 0.0 && ah < aw ? inside : outside) = true;
    }
    if (inside && outside) return 2;
    int kind[2];
    for (int k = 0; k < 2; ++k) {
        const KvMeshEdge* e = mesh->GetEdge(open[k]);
        if (e->elem2dList.GetN() != 2) return 2;
        const KvMeshElem2dHandle f0 = e->elem2dList[0], f1 = e->elem2dList[1];
        const KvVec3 c0 = mesh->GetElem2dCenter(f0), c1 = mesh->GetElem2dCenter(f1);
        KvVec3 m0, m1;
        GetLayerNormal(m0, f0);
        GetLayerNormal(m1, f1);
        // Each normal is tested against the direction to the other face's centre. A floor centred
        // at (1,0,0) with normal +z and a wall centred at (0,0,1) with normal +x give 1 and 1, so
        // kind 0; with both normals reversed the kind is 1.
        const double d0 = m0.Dot(c1 - c0), d1 = m1.Dot(c0 - c1);
        kind[k] = d0 >= 0.0 && d1 >= 0.0 ? 0 : (d0 < 0.0 && d1 < 0.0 ? 1 : 2);
    }
    // The folds on both sides of the node must agree, or no single type holds for it.
    return kind[0] == kind[1] ? kind[0] : 2;
}

// ---- Extending open chain ends ------------------------------------------------

double KvHighDihedralAngleOpener::GetCornerAngle(KvMeshElem2dHandle face, KvMeshNodeHandle node) const {
    KvMeshNodeHandle corner[4];
    const int n = mesh->GetElem2d(face)->GetNodeList(corner);
    for (int i = 0; i < n; ++i) {
        if (corner[i] != node) continue;
        const KvVec3 p = mesh->GetNodePosition(node);
        const KvVec3 a = KvUnitVector(mesh->GetNodePosition(corner[(i + n - 1) % n]) - p);
        const KvVec3 b = KvUnitVector(mesh->GetNodePosition(corner[(i + 1) % n]) - p);
        // Rounding can push the dot product of two unit vectors just past 1, where acos would
        // return NaN.
        return std::acos(std::clamp(a.Dot(b), -1.0, 1.0));
    }
    return 0.0;
}

// Steps across the face's other edge at the node and updates both handles in place. A 0 means the
// walk cannot go on: the handles are cleared when the edge does not list the face, and stay as
// they were when no edge with exactly two faces leads on.
int KvHighDihedralAngleOpener::GetNextElem2dAroundNode(KvMeshEdgeHandle& edge, KvMeshElem2dHandle& face,
                                                       KvMeshNodeHandle node) const {
    const KvMeshElem2d* f = mesh->GetElem2d(face);
    for (int k = 0; k < f->GetNumEdge(); ++k) {
        const KvMeshEdge* e = mesh->GetEdge(f->edge[k]);
        if (f->edge[k] == edge || (e->node[0] != node && e->node[1] != node) || e->elem2dList.GetN() != 2) continue;
        const KvMeshElem2dHandle g0 = e->elem2dList[0], g1 = e->elem2dList[1];
        if (g0 != face && g1 != face) {
            edge = KvMeshEdgeHandle();
            face = KvMeshElem2dHandle();
            return 0;
        }
        edge = f->edge[k];
        face = g0 == face ? g1 : g0;
        return 1;
    }
    return 0;
}

// A node with exactly one fold is a chain end. Added edges show up in the key set at once, so the
// far node of one can be extended in turn if the walk reaches it later. It gets no node record,
// though, so it stays closed and the gap tapers to it.
void KvHighDihedralAngleOpener::ExtendEdgeToOpen() {
    for (KvMeshNodeHandle v = mesh->FindNextNode(KvMeshNodeHandle()); !v.IsNull(); v = mesh->FindNextNode(v)) {
        if (mesh->GetNode(v)->edgeList.GetN() == 0) continue;
        KvMeshEdgeList open;
        if (GetEdgesToOpenAtNode(open, v) == 1) ExtendEdgeToOpenAtEnd(v, open[0]);
    }
}

// Continues a chain by the edge that best halves the angle around the node. Four faces of 90
// degrees give crossed edges at 90, 180 and 270: the second splits 180 to 180, ratio 1, the third
// 270 to 90, ratio 0.33, so the second is taken.
int KvHighDihedralAngleOpener::ExtendEdgeToOpenAtEnd(KvMeshNodeHandle node, KvMeshEdgeHandle edge) {
    const KvMeshEdge* start = mesh->GetEdge(edge);
    if (start->elem2dList.GetN() != 2) return 0;
    const KvMeshElem2dHandle first = start->elem2dList[0];
    KvMeshEdgeHandle e = edge;
    KvMeshElem2dHandle f = first;
    double sum = 0.0;
    KvArray<KvMeshEdgeHandle, 16> crossed;
    KvArray<double, 16> sums;
    const int64_t steps = mesh->GetNode(node)->edgeList.GetN();
    // The number of edges at the node bounds the walk, so it ends even if it never gets back to
    // the start.
    for (int64_t step = 0; step < steps; ++step) {
        sum += GetCornerAngle(f, node);
        if (!GetNextElem2dAroundNode(e, f, node)) return 0;
        // Tested after the last corner angle was added, so sum holds the whole angle around the
        // node when the circle closes.
        if (e == edge || f == first) break;
        crossed.Append(e);
        sums.Append(sum);
    }
    if (crossed.GetN() < 2) return 0;
    int best = -1;
    double bestRatio = 0.0;
    for (int i = 1; i < crossed.GetN(); ++i) {
        const double lo = std::min(sums[i], sum - sums[i]), hi = std::max(sums[i], sum - sums[i]);
        if (!(hi > 0.0)) continue;
        if (lo / hi > bestRatio) {
            bestRatio = lo / hi;
            best = i;
        }
    }
    if (best < 0) return 0;
    const KvMeshEdgeHandle chosen = crossed[best];
    KvMeshEdgeList open;
    // An edge that runs into another fold is refused, so an extension never joins two chains.
    if (GetEdgesToOpenAtNode(open, FarNode(*mesh, chosen, node)) > 0) return 0;
    edgeToOpenKey.AddKey(mesh->GetEdge(chosen)->searchKey);
    EdgeToOpen record;
    record.edgeHd = chosen;
    edgeToOpen.Append(record);
    SetFaceGroupOfEdgeToOpen(edgeToOpen.GetEnd());
    return 1;
}

// ---- Opening -----------------------------------------------------------------

int KvHighDihedralAngleOpener::IsOnStraightEdgeToOpen(const NodeToOpen& record, double angle) const {
    // Compares the fold direction into the node with the one out of it. With the 30 degree limit
    // the dot product must exceed 0.866: a bend of 20 degrees gives 0.94 and passes, 45 degrees
    // gives 0.707 and fails.
    KvMeshEdgeList open;
    if (GetEdgesToOpenAtNode(open, record.nodeHd) != 2) return 0;
    const KvVec3 p = mesh->GetNodePosition(record.nodeHd);
    KvVec3 in = p - mesh->GetNodePosition(FarNode(*mesh, open[0], record.nodeHd));
    KvVec3 out = mesh->GetNodePosition(FarNode(*mesh, open[1], record.nodeHd)) - p;
    if (!(in.Length() > KvTolerance) || !(out.Length() > KvTolerance)) return 0;
    in.Normalize();
    out.Normalize();
    return in.Dot(out) > std::cos(angle) ? 1 : 0;
}

// One face of such a group is enough to keep the node closed in OpenNode.
int KvHighDihedralAngleOpener::IsOnAssemblyConstraintFaceGroup(KvMeshNodeHandle node) const {
    for (KvMeshElem2dHandle f : mesh->GetNode(node)->elem2dList) {
        const KvMeshFaceGroupItem* g = mesh->FindFaceGroup(mesh->GetElem2dFaceGroupId(f));
        if (mesh->GetElem2dFaceGroupId(f) >= 0 && g && g->payload.assemblyFlag == 1) return 1;
    }
    return 0;
}

// The table holds pointers into nodeToOpen, so no record may be appended while it is in use. Each
// straight node not yet visited starts a run in both directions along its chain.
void KvHighDihedralAngleOpener::OpenAllNodes(double distFactor) {
    KvHashTable<NodeToOpen*> table(16);
    table.EnableAutoResizing();
    for (NodeToOpen& r : nodeToOpen) table.AddElement(mesh->GetNode(r.nodeHd)->searchKey, &r);
    for (int64_t i = 0; i < nodeToOpen.GetN(); ++i) {
        NodeToOpen& r = nodeToOpen[i];
        if (r.visited || !IsOnStraightEdgeToOpen(r, kStraightTurn)) continue;
        OpenNode(r, distFactor);
        KvMeshEdgeList open;
        if (GetEdgesToOpenAtNode(open, r.nodeHd) > 2) continue;
        // The folds are read again after the node was opened, since opening changes edges. A
        // missing neighbour stays a null handle, for which the walk below does nothing.
        const KvMeshNodeHandle a = open.GetN() > 0 ? FarNode(*mesh, open[0], r.nodeHd) : KvMeshNodeHandle();
        const KvMeshNodeHandle c = open.GetN() > 1 ? FarNode(*mesh, open[1], r.nodeHd) : KvMeshNodeHandle();
        OpenAlongEdgeToOpen(table, a, distFactor);
        OpenAlongEdgeToOpen(table, c, distFactor);
    }
}

// Opens node after node along a chain and stops at a node that has no record, was visited or is
// refused. Going in order matters, as OpenNode uses the opened neighbour to tell the sides apart.
void KvHighDihedralAngleOpener::OpenAlongEdgeToOpen(const KvHashTable<NodeToOpen*>& table, KvMeshNodeHandle node,
                                                    double distFactor) {
    while (!node.IsNull()) {
        NodeToOpen* r = table.FindElement(mesh->GetNode(node)->searchKey);
        if (!r || r->visited || !OpenNode(*r, distFactor)) return;
        KvMeshEdgeList open;
        GetEdgesToOpenAtNode(open, node);
        KvMeshNodeHandle next;
        int count = 0;
        for (KvMeshEdgeHandle e : open) {
            const KvMeshNodeHandle far = FarNode(*mesh, e, node);
            const NodeToOpen* q = table.FindElement(mesh->GetNode(far)->searchKey);
            if (q && !q->visited) {
                next = far;
                ++count;
            }
        }
        // With two or more unvisited neighbours the chain branches and the walk ends; those nodes
        // wait for another start.
        node = count == 1 ? next : KvMeshNodeHandle();
    }
}

// The visited mark is set before any test, so a refused node is not tried again. The mesh stays
// unchanged until the positions are accepted, so a refusal leaves nothing to undo.
int KvHighDihedralAngleOpener::OpenNode(NodeToOpen& record, double distFactor) {
    record.visited = 1;
    const KvMeshNodeHandle v = record.nodeHd;
    if (IsOnAssemblyConstraintFaceGroup(v)) return 0;
    SideList sides[2];
    if (!SplitElem2dAroundNode(sides, v) || sides[0].GetN() == 0 || sides[1].GetN() == 0) return 0;
    // Side 0 is the side that still uses the neighbours' unsplit nodes.
    bool cut[2] = {false, false};
    // Where a neighbour is already open, its old fold edge has one face left and still has its key
    // in the set, while the copy has a new key. The side holding that old edge must keep the old
    // node here too, or the gap would cross over between the two nodes.
    for (int s = 0; s < 2; ++s)
        for (KvMeshElem2dHandle f : sides[s]) {
            const KvMeshElem2d* face = mesh->GetElem2d(f);
            for (int k = 0; k < face->GetNumEdge(); ++k) {
                const KvMeshEdge* e = mesh->GetEdge(face->edge[k]);
                if ((e->node[0] == v || e->node[1] == v) && e->elem2dList.GetN() == 1 &&
                    edgeToOpenKey.IsIncluded(e->searchKey))
                    cut[s] = true;
            }
        }
    if (cut[1] && !cut[0]) std::swap(sides[0], sides[1]);
    const KvVec3 p = mesh->GetNodePosition(v);
    KvVec3 pos[2] = {p + record.sideNormal[0] * (record.edgeLength * distFactor),
                     p + record.sideNormal[1] * (record.edgeLength * distFactor)};
    // Positions that pass the side test are taken without the intersection test. Otherwise the
    // fans are tested as they stand and once more with the positions exchanged; if they cross both
    // ways, the node stays closed.
    if (!CheckOpenPositionBySide(pos, sides, record) && !CheckOpenFanIntersection(pos, sides, record)) {
        std::swap(pos[0], pos[1]);
        if (!CheckOpenFanIntersection(pos, sides, record)) return 0;
    }
    // Side 1's faces move to a second node; the edges they shared with
    // side 0 are duplicated, the gap between them is filled later.
    mesh->SetNodePosition(v, pos[0]);
    const KvMeshNodeHandle w = mesh->AddNode(pos[1]);
    mesh->GetNode(v)->state |= KVMESH_NODE_CONST_VERTEX;
    mesh->GetNode(w)->state |= KVMESH_NODE_CONST_VERTEX;
    // Maps the old node to the new one. Just the faces of side 1 are handed over, so side 0 keeps
    // the old node.
    KvMeshKeyMap map(mesh);
    map.AddElement(mesh->GetNode(v)->searchKey, mesh->GetNode(w)->searchKey);
    KvArray<KvMeshEdgeHandle> newEdges;
    KvArray<KvMeshElem2dHandle> newFaces;
    mesh->ReplaceNodeInItems(newEdges, newFaces, 0, nullptr, static_cast<int>(sides[1].GetN()), sides[1].GetArray(), 0,
                             nullptr, map);
    // FillOpenGap tells opened nodes from closed ones by this handle.
    record.newNodeHd = w;
    return 1;
}

// Each position must lie in front of all the faces of its side. May exchange the two positions,
// also when it then returns 0.
int KvHighDihedralAngleOpener::CheckOpenPositionBySide(KvVec3 positions[2], const SideList sides[2],
                                                       const NodeToOpen& record) const {
    if (record.foldType == 2) return 0;
    for (int s = 0; s < 2; ++s)
        for (int64_t k = 0; k < sides[s].GetN(); ++k) {
            const KvMeshElem2dHandle f = sides[s][k];
            KvVec3 m;
            GetLayerNormal(m, f);
            if (m.Dot(positions[s] - mesh->GetElem2dCenter(f)) > 0.0) continue;
            // One exchange is allowed, at the very first face; a later face that disagrees means
            // no order fits.
            if (s != 0 || k != 0) return 0;
            std::swap(positions[0], positions[1]);
        }
    // Take a floor along x and a wall along z meeting at the origin, with a step of 1. Moved along
    // their own normals, the floor would end at (0,1) and the wall at (1,0), and they would cross.
    // Exchanged, the floor ends at (1,0), the wall at (0,1), and a gap opens between them.
    if (record.foldType == 0) std::swap(positions[0], positions[1]);
    return 1;
}

// Returns 1 when the fans do not cross with the node's two copies at the given positions; the mesh
// itself is not moved for the trial.
int KvHighDihedralAngleOpener::CheckOpenFanIntersection(const KvVec3 positions[2], const SideList sides[2],
                                                        const NodeToOpen& record) const {
    // The fans of both sides as triangles; a vertex is named by its node's
    // search key, the two copies of the opened node by 0 and 1 below them.
    struct Triangle {
        int64_t id[3];
        KvVec3 p[3];
    };
    KvArray<Triangle, 32> fan;
    const KvMeshNodeHandle v = record.nodeHd;
    for (int s = 0; s < 2; ++s)
        for (KvMeshElem2dHandle f : sides[s]) {
            KvMeshNodeHandle corner[4];
            const int n = mesh->GetElem2d(f)->GetNodeList(corner);
            KvMeshNodeHandle tri[3] = {corner[0], corner[1], corner[2]};
            // Of a quadrilateral, the triangle at the opened node is enough, as that is the corner
            // that moves.
            if (n != 3) {
                int at = -1;
                for (int i = 0; i < n; ++i)
                    if (corner[i] == v) at = i;
                if (at < 0) return 0;
                tri[0] = corner[(at + n - 1) % n];
                tri[1] = v;
                tri[2] = corner[(at + 1) % n];
            }
            Triangle t;
            for (int i = 0; i < 3; ++i) {
                if (tri[i] == v) {
                    // The copies get -1 and -2, which no unsigned search key can equal, so they
                    // count as different corners although both stand for one node.
                    t.id[i] = -1 - s;
                    t.p[i] = positions[s];
                } else {
                    t.id[i] = mesh->GetNode(tri[i])->searchKey;
                    t.p[i] = mesh->GetNodePosition(tri[i]);
                }
            }
            fan.Append(t);
        }
    KvCollisionOfPolygon collision;
    for (const Triangle& t : fan) {
        collision.SetPolygon1(3, t.p, KvGetLargestTriangleNormal(3, t.p));
        // Runs over ordered pairs, so the edges of both triangles are tested against the other
        // one.
        for (const Triangle& u : fan) {
            if (&u == &t) continue;
            for (int j = 0; j < 3; ++j) {
                const int64_t a = u.id[j], b = u.id[(j + 1) % 3];
                // An edge that shares a corner with the triangle touches it there anyway, which
                // would be reported as a crossing.
                if (std::find(t.id, t.id + 3, a) != t.id + 3 || std::find(t.id, t.id + 3, b) != t.id + 3) continue;
                if (collision.CheckIntersectionBetweenPolygon1AndEdge(u.p[j], u.p[(j + 1) % 3])) return 0;
            }
        }
    }
    return 1;
}

// ---- Closing the gaps ----------------------------------------------------------

void KvHighDihedralAngleOpener::FillOpenGap() {
    // Maps in both directions, because the face found on a fold edge may use either the old or the
    // new node at each end.
    KvMeshKeyMap map(mesh);
    for (const NodeToOpen& r : nodeToOpen) {
        if (r.newNodeHd.IsNull()) continue;
        const uint32_t kv = mesh->GetNode(r.nodeHd)->searchKey, kw = mesh->GetNode(r.newNodeHd)->searchKey;
        map.UpdateElement(kv, kw);
        map.UpdateElement(kw, kv);
    }
    KvArray<KvMeshElem2dHandle, 16> added;
    for (const EdgeToOpen& g : edgeToOpen) {
        const KvMeshEdge* e = mesh->GetEdge(g.edgeHd);
        if (!e) continue;
        KvMeshElem2dHandle f;
        for (KvMeshElem2dHandle h : e->elem2dList)
            if (IsEligible(h)) {
                f = h;
                break;
            }
        if (f.IsNull()) continue;
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        int at = 0;
        while (at < face->GetNumEdge() && face->edge[at] != g.edgeHd) ++at;
        // The edge is taken in the direction the face runs it, from r to m. The fillers run it
        // from m to r, so their orientation matches that of the face.
        const KvMeshNodeHandle r = face->GetNode(at), m = face->GetNode((at + 1) % face->GetNumNode());
        const KvMeshNodeHandle r2 = map.FindNode(r), m2 = map.FindNode(m);
        KvMeshNodeHandle tri[2][3];
        int nTri = 0;
        // With both ends open the gap is a quadrilateral, cut along the diagonal from m to r2.
        // With one end open a single triangle closes it to the unopened tip, and with none there
        // is no gap.
        if (!r2.IsNull() && !m2.IsNull()) {
            tri[nTri][0] = m, tri[nTri][1] = r, tri[nTri++][2] = r2;
            tri[nTri][0] = r2, tri[nTri][1] = m2, tri[nTri++][2] = m;
        } else if (!r2.IsNull() || !m2.IsNull()) {
            tri[nTri][0] = m, tri[nTri][1] = r, tri[nTri++][2] = r2.IsNull() ? m2 : r2;
        }
        for (int i = 0; i < nTri; ++i) {
            const KvMeshElem2dHandle t = mesh->AddElem2d(KVMESH_TRI, tri[i]);
            if (t.IsNull()) continue;
            mesh->SetElem2dFaceGroupId(t, g.faceGroupId);
            added.Append(t);
        }
    }
    // A filler on a layered group next to a flat face of a group without
    // layers joins that group.
    for (KvMeshElem2dHandle t : added) {
        if (!IsLayeredFaceGroup(mesh->GetElem2dFaceGroupId(t))) continue;
        KvVec3 nt;
        mesh->GetElem2dNormal(nt, t);
        const KvMeshElem2d* face = mesh->GetElem2d(t);
        for (int k = 0; k < face->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh->GetEdge(face->edge[k]);
            if (e->elem2dList.GetN() != 2) continue;
            const KvMeshElem2dHandle other = e->elem2dList[0] == t ? e->elem2dList[1] : e->elem2dList[0];
            const int32_t id = mesh->GetElem2dFaceGroupId(other);
            const KvMeshFaceGroupItem* g = id >= 0 ? mesh->FindFaceGroup(id) : nullptr;
            KvVec3 no;
            mesh->GetElem2dNormal(no, other);
            // Normals 15 degrees apart give 0.966 and the filler joins; 25 degrees gives 0.906 and
            // it stays. The first matching neighbour wins. That neighbour may itself be a filler
            // moved earlier in this loop, so the change can pass along a row of fillers.
            if (g && g->payload.nLayer == 0 && no.Dot(nt) > kCos20) {
                mesh->SetElem2dFaceGroupId(t, id);
                break;
            }
        }
    }
}
