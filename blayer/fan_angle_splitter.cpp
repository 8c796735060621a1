// Splitting of fan-angle corners.

#include "blayer/fan_angle_splitter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/intersection.h"
#include "foundation/key_store.h"

namespace {

// Angles are radians throughout; this factor serves only the printed diagnostics.
constexpr double kRadToDeg = 57.29577951308232;

bool Contains(const KvArray<KvMeshElem2dHandle, 16>& list, KvMeshElem2dHandle f) {
    return std::find(list.begin(), list.end(), f) != list.end();
}

bool HasEnd(const KvMeshEdge& e, KvMeshNodeHandle n) { return e.node[0] == n || e.node[1] == n; }

// Search keys, not handles, mark visited faces and fix their order in the tracing methods below.
uint32_t FaceKey(const KvHexDominantMesh& mesh, KvMeshElem2dHandle f) { return mesh.GetElem2d(f)->searchKey; }

}  // namespace

// ---- Segment chains -----------------------------------------------------------

KVRESULT KvEdgeSegmentChain::Make(int n, const KvEdgeSegment seg[]) {
    // Both ends of each segment are collected and sorted, so a node joining two segments shows up
    // as an equal pair and a chain end stands alone. Segments 3-8 and 3-6 give 3, 3, 6, 8: the 3s
    // pair up, 6 differs from 8, and the walk starts at 6.
    KvArray<KvMeshNodeHandle, 32> ends;
    for (int i = 0; i < n; ++i) {
        ends.Append(seg[i].node[0]);
        ends.Append(seg[i].node[1]);
    }
    std::sort(ends.begin(), ends.end());
    for (int64_t i = 0; i < ends.GetN(); i += 2)
        if (i + 1 >= ends.GetN() || ends[i] != ends[i + 1]) return MakeFromNode(n, seg, ends[i]);
    // Reached when each end has a partner, as in a closed loop, or when there are no segments. The
    // chain is then left empty, and callers see a failure rather than an arbitrary starting point.
    segment.Set(0, nullptr);
    node.Set(0, nullptr);
    return KVERR;
}

// Walks from start, each time taking the first unused segment that touches the current node and
// stepping to its other end. On success node holds one entry more than segment. If the segments do
// not connect, KVERR comes back with the part walked so far still stored, so the result must be
// checked before the chain is used.
KVRESULT KvEdgeSegmentChain::MakeFromNode(int n, const KvEdgeSegment seg[], KvMeshNodeHandle start) {
    segment.Set(0, nullptr);
    node.Set(0, nullptr);
    node.Append(start);
    KvArray<char, 32> used;
    used.Set(n, nullptr);
    for (int i = 0; i < n; ++i) used[i] = 0;
    KvMeshNodeHandle at = start;
    for (int done = 0; done < n; ++done) {
        int next = -1;
        for (int i = 0; i < n && next < 0; ++i)
            if (!used[i] && (seg[i].node[0] == at || seg[i].node[1] == at)) next = i;
        if (next < 0) return KVERR;
        used[next] = 1;
        at = seg[next].node[0] == at ? seg[next].node[1] : seg[next].node[0];
        segment.Append(seg[next]);
        node.Append(at);
    }
    return KVOK;
}

// ---- Wall faces and the analysis of a node ------------------------------------

KVBOOL KvFanAngleNodeSplitter::IsWallFace(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) {
    // A face between two volume elements is not a wall. Faces without volume elements and boundary
    // faces of volume elements both count, so shell meshes and volume meshes go through the same
    // code.
    return mesh.IsElem2dUnusedByElem3d(face) || mesh.IsBoundaryElem2d(face) ? 1 : 0;
}

KVRESULT KvFanAngleNodeSplitter::GetWallNormal(KvVec3& normal, const KvHexDominantMesh& mesh,
                                               KvMeshElem2dHandle face) {
    return mesh.IsBoundaryElem2d(face) ? mesh.GetBoundaryElem2dNormal(normal, face) : mesh.GetElem2dNormal(normal, face);
}

// Measures how badly the walls at a node oppose each other: the smallest dot product over each
// pair of wall normals. Normals in one plane at 0, 90 and 170 degrees give cos 170, about -0.98.
// Higher is better, and fewer than two wall faces give 1.0. SplitNode compares this value before
// and after a split.
double KvFanAngleNodeSplitter::GetMinWallNormalCos(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) const {
    KvArray<KvVec3, 16> normal;
    for (KvMeshElem2dHandle f : mesh.GetNode(node)->elem2dList) {
        if (!IsWallFace(mesh, f)) continue;
        KvVec3 n;
        GetWallNormal(n, mesh, f);
        normal.Append(n);
    }
    double low = 1.0;
    for (int64_t i = 0; i < normal.GetN(); ++i)
        for (int64_t j = i + 1; j < normal.GetN(); ++j) low = std::min(low, normal[i].Dot(normal[j]));
    return low;
}

KVBOOL KvFanAngleNodeSplitter::FindOpposingFaces(OpposingPair& pair, const KvHexDominantMesh& mesh,
                                                 KvMeshNodeHandle node) const {
    const auto& faces = mesh.GetNode(node)->elem2dList;
    pair = OpposingPair();
    bool found = false;
    for (int32_t i = 0; i < faces.GetN(); ++i) {
        if (!IsWallFace(mesh, faces[i])) continue;
        KvVec3 ni;
        GetWallNormal(ni, mesh, faces[i]);
        for (int32_t j = i + 1; j < faces.GetN(); ++j) {
            if (!IsWallFace(mesh, faces[j])) continue;
            KvVec3 nj;
            GetWallNormal(nj, mesh, faces[j]);
            // The strict comparison keeps the first pair found on a tie. The limit starts at the
            // default cos of OpposingPair, and the node is rejected if no pair gets below it.
            if (!(ni.Dot(nj) < pair.cos)) continue;
            pair.face[0] = faces[i];
            pair.face[1] = faces[j];
            pair.normal[0] = ni;
            pair.normal[1] = nj;
            pair.cos = ni.Dot(nj);
            found = true;
        }
    }
    if (!found) return 0;
    KvMeshEdgeHandle shared;
    // Only the most opposed pair is considered. If its two faces share an edge there is no fan
    // between them on that side, and the node is given up instead of trying the next pair.
    if (mesh.GetSharedEdgeOfElem2ds(shared, pair.face[0], pair.face[1]) && !shared.IsNull()) return 0;
    // Ordering the pair by search key keeps the meaning of assignment 0 and 1 independent of the
    // order of the node's face list. SplitNode relies on this when it repeats a trial split after
    // Undo.
    if (FaceKey(mesh, pair.face[1]) < FaceKey(mesh, pair.face[0])) {
        std::swap(pair.face[0], pair.face[1]);
        std::swap(pair.normal[0], pair.normal[1]);
    }
    return 1;
}

// Grows each face of the pair into a group of nearly parallel wall faces, crossing only edges that
// end at the node. Each new face is compared with the neighbour it was reached from, not with the
// seed, so a group can bend gradually as long as each step stays within groupCos.
void KvFanAngleNodeSplitter::MakeOpposingGroups(FaceList group[2], const KvHexDominantMesh& mesh,
                                                KvMeshNodeHandle node, const OpposingPair& pair) const {
    KvKeyStore visited(16);
    visited.EnableAutoResizing();
    // Both seeds are marked before either group grows, so group 0 cannot absorb the seed of group
    // 1. The store is shared by both passes, which keeps the groups disjoint.
    visited.AddKey(FaceKey(mesh, pair.face[0]));
    visited.AddKey(FaceKey(mesh, pair.face[1]));
    for (int g = 0; g < 2; ++g) {
        group[g].Set(0, nullptr);
        group[g].Append(pair.face[g]);
        // The group doubles as the work queue: faces appended below are visited by this same loop,
        // so its size has to be read again on each pass.
        for (int64_t k = 0; k < group[g].GetN(); ++k) {
            const KvMeshElem2dHandle f = group[g][k];
            KvVec3 nf;
            GetWallNormal(nf, mesh, f);
            const KvMeshElem2d* face = mesh.GetElem2d(f);
            for (int i = 0; i < face->GetNumEdge(); ++i) {
                const KvMeshEdge* e = mesh.GetEdge(face->edge[i]);
                if (!HasEnd(*e, node)) continue;
                for (KvMeshElem2dHandle u : e->elem2dList) {
                    if (visited.IsIncluded(FaceKey(mesh, u)) || !IsWallFace(mesh, u)) continue;
                    KvVec3 nu;
                    GetWallNormal(nu, mesh, u);
                    if (!(nf.Dot(nu) >= groupCos)) continue;
                    group[g].Append(u);
                    visited.AddKey(FaceKey(mesh, u));
                }
            }
        }
        // Later steps depend on the order: TraceSides takes the first suitable face as its start,
        // and MoveNodeTowardSideRim uses the normal of the first face of a side.
        std::sort(group[g].begin(), group[g].end(), [&](KvMeshElem2dHandle a, KvMeshElem2dHandle b) {
            return FaceKey(mesh, a) < FaceKey(mesh, b);
        });
    }
}

// Divides the walls around the node into two sides, each one opposing group plus one fan of faces
// between the groups. Fan k is always traced from group k towards the other group, while
// assignment decides which group it is joined to. With 0, side 0 is group 0 plus the fan leaving
// group 0; with 1, it is group 1 plus that same kind of fan. A return of 0 can leave the sides
// partly filled.
KVBOOL KvFanAngleNodeSplitter::TraceSides(Side side[2], const KvHexDominantMesh& mesh, KvMeshNodeHandle node,
                                          const FaceList group[2], int assignment) const {
    // Group faces are marked first so that no fan runs back into a group, and the store is kept
    // for both traces so that the second fan cannot reuse faces of the first.
    KvKeyStore visited(16);
    visited.EnableAutoResizing();
    for (int g = 0; g < 2; ++g)
        for (KvMeshElem2dHandle f : group[g]) visited.AddKey(FaceKey(mesh, f));
    side[0].face = group[assignment];
    side[1].face = group[1 - assignment];
    side[0].edge.Set(0, nullptr);
    side[1].edge.Set(0, nullptr);
    for (int k = 0; k < 2; ++k) {
        const FaceList& other = group[1 - k];
        // Start from the first face of group k with an unvisited wall face
        // across one of its edges at the node.
        KvMeshElem2dHandle current;
        for (KvMeshElem2dHandle f : group[k]) {
            const KvMeshElem2d* face = mesh.GetElem2d(f);
            for (int i = 0; i < face->GetNumEdge() && current.IsNull(); ++i) {
                const KvMeshEdge* e = mesh.GetEdge(face->edge[i]);
                if (!HasEnd(*e, node)) continue;
                for (KvMeshElem2dHandle u : e->elem2dList)
                    if (!visited.IsIncluded(FaceKey(mesh, u)) && IsWallFace(mesh, u)) current = f;
            }
            if (!current.IsNull()) break;
        }
        if (current.IsNull()) return 0;
        for (;;) {
            KvMeshElem2dHandle next;
            KvMeshEdgeHandle through;
            bool ended = false;
            const KvMeshElem2d* face = mesh.GetElem2d(current);
            for (int i = 0; i < face->GetNumEdge() && !ended; ++i) {
                const KvMeshEdge* e = mesh.GetEdge(face->edge[i]);
                if (!HasEnd(*e, node)) continue;
                for (KvMeshElem2dHandle u : e->elem2dList) {
                    // Touching the opposite group ends the fan. This is tested before the visited
                    // check because the faces of that group are already marked and would otherwise
                    // be skipped.
                    if (Contains(other, u)) {
                        ended = true;
                        break;
                    }
                    if (visited.IsIncluded(FaceKey(mesh, u)) || !IsWallFace(mesh, u)) continue;
                    if (next.IsNull()) {
                        next = u;
                        through = face->edge[i];
                    } else if (side[k].face.GetN() != 1) {
                        return 0;
                    }
                }
            }
            if (ended) break;
            // The walk ran out of wall faces, for instance at a free edge, before reaching the
            // other group, so the two sides cannot be closed around the node.
            if (next.IsNull()) return 0;
            side[k].face.Append(next);
            side[k].edge.Append(through);
            visited.AddKey(FaceKey(mesh, next));
            current = next;
        }
    }
    return 1;
}

// Sums the signed angles between successive rays from the node to the rim of the fan, the rim
// being the edges of the fan faces that do not touch the node. Group faces are left out. Summing
// steps lets the result pass 180 degrees: three flat square quads give six steps of 45, or 270.
// Turns in opposite directions cancel.
double KvFanAngleNodeSplitter::GetFanAngleOfSide(const KvHexDominantMesh& mesh, KvMeshNodeHandle node,
                                                 const Side& side, const FaceList group[2]) const {
    KvArray<KvEdgeSegment, 16> seg;
    KvMeshElem2dHandle reference;
    for (KvMeshElem2dHandle f : side.face) {
        if (Contains(group[0], f) || Contains(group[1], f)) continue;
        reference = f;
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        for (int i = 0; i < face->GetNumEdge(); ++i) {
            const KvMeshEdge* e = mesh.GetEdge(face->edge[i]);
            if (HasEnd(*e, node)) continue;
            KvEdgeSegment s;
            s.node[0] = e->node[0];
            s.node[1] = e->node[1];
            s.edge = face->edge[i];
            seg.Append(s);
        }
    }
    KvEdgeSegmentChain chain;
    // Without fan faces, or when the rim is not one open chain, the angle is 0, which stays below
    // a positive fan limit in IsFanAngleCorner.
    if (reference.IsNull() || seg.GetN() == 0 || !chain.Make(static_cast<int>(seg.GetN()), seg.GetArray())) return 0.0;
    KvVec3 n;
    mesh.GetElem2dNormal(n, reference);
    const KvVec3 p = mesh.GetNodePosition(node);
    double angle = 0.0;
    KvVec3 prev = KvUnitVector(mesh.GetNodePosition(chain.node[0]) - p);
    for (int64_t i = 1; i < chain.node.GetN(); ++i) {
        const KvVec3 u = KvUnitVector(mesh.GetNodePosition(chain.node[i]) - p);
        // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
        // return NaN.
        const double a = std::acos(std::clamp(prev.Dot(u), -1.0, 1.0));
        // The sign depends on which end the chain started from and on the orientation of the
        // reference face, so callers should compare the magnitude only.
        angle += prev.Cross(u).Dot(n) < 0.0 ? a : -a;
        prev = u;
    }
    return angle;
}

// Runs the read-only steps in the order they need: opposing pair, groups grown from it, then sides
// traced between the groups. The outputs are usable only when the return value is nonzero.
KVBOOL KvFanAngleNodeSplitter::AnalyseNode(OpposingPair& pair, FaceList group[2], Side side[2],
                                           const KvHexDominantMesh& mesh, KvMeshNodeHandle node,
                                           int assignment) const {
    if (!mesh.GetNode(node) || !FindOpposingFaces(pair, mesh, node)) return 0;
    MakeOpposingGroups(group, mesh, node, pair);
    return TraceSides(side, mesh, node, group, assignment);
}

bool KvFanAngleNodeSplitter::IsFanAngleCorner(const KvHexDominantMesh& mesh, KvMeshNodeHandle node,
                                              double opposingAngle, double fanAngle) const {
    OpposingPair pair;
    FaceList group[2];
    Side side[2];
    if (!AnalyseNode(pair, group, side, mesh, node, 0)) return false;
    const double f0 = GetFanAngleOfSide(mesh, node, side[0], group);
    const double f1 = GetFanAngleOfSide(mesh, node, side[1], group);
    // All three conditions must hold: the pair opposes by more than opposingAngle and both fans
    // reach fanAngle. With opposingAngle at 160 degrees the limit is about -0.94, so a pair at
    // -0.97 passes. The negated comparisons also turn a NaN into a rejection.
    if (!(pair.cos < std::cos(opposingAngle)) || !(std::fabs(f0) >= fanAngle) || !(std::fabs(f1) >= fanAngle))
        return false;
    std::printf("Detected Impossible Case!\n");
    std::printf("Fan angle of side: %lf %lf\n", f0 * kRadToDeg, f1 * kRadToDeg);
    std::printf("Opposing angle: %lf\n", std::acos(std::clamp(pair.cos, -1.0, 1.0)) * kRadToDeg);
    return true;
}

// ---- Making and undoing a split ------------------------------------------------

void KvFanAngleNodeSplitter::ResetUndoRecord() {
    splitNode = KvMeshNodeHandle();
    newNode = KvMeshNodeHandle();
    newEdgeKey = -1;
    frozenFaces.Set(0, nullptr);
    newFaces.Set(0, nullptr);
    constEdgeIds.Set(0, nullptr);
    newEdgeKeys.Set(0, nullptr);
}

KvMeshElem2dHandle KvFanAngleNodeSplitter::AddFace(KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[]) {
    const int n = KvHexDominantMesh::GetNumNodeFromElemType(type);
    bool fresh[4] = {false, false, false, false};
    // Which edges are missing has to be asked before the face is added, because afterwards they
    // all exist. Only the edges this face created are recorded, so Undo leaves older ones alone.
    // The caller records the face itself in newFaces.
    for (int i = 0; i < n; ++i) fresh[i] = mesh.FindEdge(node[i], node[(i + 1) % n]).IsNull();
    const KvMeshElem2dHandle f = mesh.AddElem2d(type, node);
    if (f.IsNull()) return f;
    for (int i = 0; i < n; ++i)
        if (fresh[i]) newEdgeKeys.Append(mesh.GetEdge(mesh.FindEdge(node[i], node[(i + 1) % n]))->searchKey);
    return f;
}

// Rebuilds each face of the side with one corner exchanged, keeping corner order, face group and
// const edge ids. The handles in side are replaced as well, so the later move and gap steps work
// on the new faces.
void KvFanAngleNodeSplitter::ReplaceNodeOfSide(KvHexDominantMesh& mesh, Side& side, KvMeshNodeHandle from,
                                               KvMeshNodeHandle to) {
    for (KvMeshElem2dHandle& f : side.face) {
        const KvMeshElem2d* old = mesh.GetElem2d(f);
        const int type = old->GetType(), nEdge = old->GetNumEdge();
        const int32_t group = old->faceGroupId;
        KvMeshNodeHandle corner[4];
        const int n = old->GetNodeList(corner);
        int32_t constId[4];
        // Edges at the exchanged node become different edges in the new face and would lose their
        // const edge ids. Since corner order is kept, edge i of the new face matches edge i of the
        // old one.
        for (int i = 0; i < nEdge; ++i) constId[i] = mesh.GetEdgeConstEdgeId(old->edge[i]);
        for (int i = 0; i < n; ++i)
            if (corner[i] == from) corner[i] = to;
        // Only faces without volume elements are frozen, and Undo unfreezes exactly those recorded
        // here.
        if (old->elem3dList.GetN() == 0 && mesh.FreezeElem2d(f)) frozenFaces.Append(f);
        const KvMeshElem2dHandle made = AddFace(mesh, type, corner);
        if (made.IsNull()) continue;
        f = made;
        mesh.SetElem2dFaceGroupId(made, group);
        newFaces.Append(made);
        const KvMeshElem2d* face = mesh.GetElem2d(made);
        for (int i = 0; i < nEdge; ++i) mesh.SetEdgeConstEdgeId(face->edge[i], constId[i]);
    }
}

// Moves the node along the normal line of the side's first face, towards the place where that line
// passes a rim edge of the other faces. Fails without moving anything if the side has no other
// face with a rim edge, or if no nearest point lies within its edge. intoSide tells whether the
// move went to the inward side of the first face.
KVBOOL KvFanAngleNodeSplitter::MoveNodeTowardSideRim(KvHexDominantMesh& mesh, KvMeshNodeHandle node,
                                                     const Side& side, bool& intoSide) const {
    intoSide = false;
    if (side.face.GetN() == 0) return 0;
    const KvVec3 p = mesh.GetNodePosition(node);
    KvVec3 m;
    mesh.GetElem2dNormal(m, side.face[0]);
    bool hit = false, rim = false;
    KvVec3 at;
    for (int64_t k = 1; k < side.face.GetN(); ++k) {
        const KvMeshElem2d* face = mesh.GetElem2d(side.face[k]);
        for (int i = 0; i < face->GetNumEdge(); ++i) {
            const KvMeshEdge* e = mesh.GetEdge(face->edge[i]);
            if (HasEnd(*e, node)) continue;
            rim = true;
            const KvVec3 &a = mesh.GetNodePosition(e->node[0]), &b = mesh.GetNodePosition(e->node[1]);
            KvVec3 x, y;
            KvGetNearestPointOfTwoLines(x, y, a, b, p, p + m);
            // The nearest point is computed for infinite lines, so it counts only if it falls
            // between the ends of the rim edge. With several hits the last one is used.
            if (KvCheckInBetween3(x, a, b)) {
                at = x;
                hit = true;
            }
        }
    }
    if (!rim || !hit) return 0;
    // One sixth of the way to the rim: from 0 towards a hit at distance 6, the node goes to 1. The
    // short step keeps the node well clear of the rim.
    const KvVec3 q = (at + p * 5.0) / 6.0;
    mesh.SetNodePosition(node, q);
    KvVec3 inward;
    GetWallNormal(inward, mesh, side.face[0]);
    // GetWallNormal gives a boundary face the mesh's boundary normal but a shell face its own
    // normal, so only the former is reversed here.
    if (mesh.IsBoundaryElem2d(side.face[0])) inward = -inward;
    intoSide = (q - p).Dot(inward) >= 0.0;
    return 1;
}

// Finds the first edge of the side that has a single face and ends at either split node, and spans
// a triangle from it to the other split node. Returns a null handle when there is no such edge.
KvMeshElem2dHandle KvFanAngleNodeSplitter::CloseGapAtFreeEdge(KvHexDominantMesh& mesh, const Side& side,
                                                              KvMeshNodeHandle n, KvMeshNodeHandle c) {
    for (KvMeshElem2dHandle f : side.face) {
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        for (int i = 0; i < face->GetNumEdge(); ++i) {
            const KvMeshEdge* e = mesh.GetEdge(face->edge[i]);
            if (e->elem2dList.GetN() != 1 || !(HasEnd(*e, n) || HasEnd(*e, c))) continue;
            // The shared edge is listed in reverse so that the triangle is oriented consistently
            // with its neighbour: a face edge running from a to n gives the triangle n, a, c.
            const KvMeshNodeHandle tri[3] = {face->GetNode((i + 1) % face->GetNumNode()), face->GetNode(i),
                                             HasEnd(*e, n) ? c : n};
            return AddFace(mesh, KVMESH_TRI, tri);
        }
    }
    return KvMeshElem2dHandle();
}

// Puts a gap triangle into the face group of the neighbour whose normal agrees best with its own.
// Only edges with exactly two faces are considered, since others have no single neighbour.
void KvFanAngleNodeSplitter::InheritNeighbourFaceGroup(KvHexDominantMesh& mesh, KvMeshElem2dHandle tri) {
    KvVec3 nt;
    mesh.GetElem2dNormal(nt, tri);
    KvMeshElem2dHandle best;
    KvMeshEdgeHandle bestEdge;
    double bestDot = -1.0;
    const KvMeshElem2d* face = mesh.GetElem2d(tri);
    for (int i = 0; i < face->GetNumEdge(); ++i) {
        const KvMeshEdge* e = mesh.GetEdge(face->edge[i]);
        if (e->elem2dList.GetN() != 2) continue;
        const KvMeshElem2dHandle other = e->elem2dList[0] == tri ? e->elem2dList[1] : e->elem2dList[0];
        KvVec3 no;
        mesh.GetElem2dNormal(no, other);
        if (no.Dot(nt) > bestDot) {
            bestDot = no.Dot(nt);
            best = other;
            bestEdge = face->edge[i];
        }
    }
    if (best.IsNull()) return;
    // The edge now lies inside one face group, so its const edge id is cleared below. The old id
    // has to be saved first for Undo.
    constEdgeIds.Append({mesh.GetEdgeConstEdgeId(bestEdge), bestEdge});
    mesh.SetElem2dFaceGroupId(tri, mesh.GetElem2dFaceGroupId(best));
    mesh.SetEdgeConstEdgeId(bestEdge, -1);
}

// Performs one split: side 0 is rebuilt on a new node, side 1 keeps the old one, both nodes move
// apart and triangles close the gap. A null result leaves nothing to undo from this call: a failed
// analysis changes neither the mesh nor the undo record, and a failed move is undone here.
KvMeshNodeHandle KvFanAngleNodeSplitter::SplitNodeBySide(KvHexDominantMesh& mesh, KvMeshNodeHandle node,
                                                         int assignment, bool& movedIntoSides) {
    movedIntoSides = false;
    OpposingPair pair;
    FaceList group[2];
    Side side[2];
    if (!AnalyseNode(pair, group, side, mesh, node, assignment)) return KvMeshNodeHandle();
    ResetUndoRecord();
    splitNode = node;
    savedPosition = mesh.GetNodePosition(node);
    savedState = mesh.GetNode(node)->state;
    const KvMeshNodeHandle c = mesh.AddNode(savedPosition);
    newNode = c;
    // The new node starts at the old position, and side 0 must already refer to it when the nodes
    // are moved.
    ReplaceNodeOfSide(mesh, side[0], node, c);
    bool into0 = false, into1 = false;
    if (!MoveNodeTowardSideRim(mesh, c, side[0], into0) || !MoveNodeTowardSideRim(mesh, node, side[1], into1)) {
        std::printf("Cannot move nodes! (Check tolerance also)\n");
        Undo(mesh);
        return KvMeshNodeHandle();
    }
    const KvMeshElem2dHandle t0 = CloseGapAtFreeEdge(mesh, side[0], node, c);
    const KvMeshElem2dHandle t1 = CloseGapAtFreeEdge(mesh, side[1], node, c);
    mesh.GetNode(node)->state |= KVMESH_NODE_CONST_VERTEX;
    mesh.GetNode(c)->state |= KVMESH_NODE_CONST_VERTEX;
    // Both triangles are recorded and in place before either looks for a neighbour, since they can
    // border each other along the edge between the two split nodes.
    for (KvMeshElem2dHandle t : {t0, t1})
        if (!t.IsNull()) newFaces.Append(t);
    for (KvMeshElem2dHandle t : {t0, t1})
        if (!t.IsNull()) InheritNeighbourFaceGroup(mesh, t);
    // The joint gets its id last, because InheritNeighbourFaceGroup may pick that very edge and
    // clear its id.
    const int32_t id = mesh.GetUnusedConstEdgeId();
    const KvMeshEdgeHandle joint = mesh.FindEdge(node, c);
    if (!joint.IsNull()) {
        mesh.SetEdgeConstEdgeId(joint, id);
        newEdgeKey = mesh.GetEdge(joint)->searchKey;
    }
    movedIntoSides = into0 && into1;
    return c;
}

// Takes back the split held in the record. Const edge ids are restored while their edges still
// exist, then the new faces go, then the edges they created, and only then the new node. The
// record is emptied at the end, so a second call does nothing.
void KvFanAngleNodeSplitter::Undo(KvHexDominantMesh& mesh) {
    for (const ConstEdgeRecord& r : constEdgeIds)
        if (mesh.GetEdge(r.edge)) mesh.SetEdgeConstEdgeId(r.edge, r.id);
    for (KvMeshElem2dHandle f : newFaces) mesh.DeleteElem2d(f);
    // Edges the split made (the joint among them) go with their faces even
    // when const edges are kept; the new node can go only once they are gone.
    for (uint32_t key : newEdgeKeys) {
        const KvMeshEdgeHandle e = mesh.FindEdgeFromSearchKey(key);
        // An edge still used by another face stays, even if the split created it.
        if (!e.IsNull() && mesh.GetEdge(e)->IsUnused()) mesh.DeleteEdge(e);
    }
    for (KvMeshElem2dHandle f : frozenFaces) mesh.UnfreezeElem2d(f);
    if (!splitNode.IsNull()) {
        mesh.SetNodePosition(splitNode, savedPosition);
        mesh.GetNode(splitNode)->state = savedState;
    }
    if (!newNode.IsNull()) mesh.DeleteNode(newNode);
    if (newEdgeKey >= 0) {
        const KvMeshEdgeHandle e = mesh.FindEdgeFromSearchKey(static_cast<uint32_t>(newEdgeKey));
        if (!e.IsNull()) mesh.DeleteEdge(e);
    }
    ResetUndoRecord();
}

// Tries both assignments, undoing each trial so that the next starts from the same mesh, then
// repeats the better one for real. The final split is left in the undo record, so the caller can
// still reject it. Returns a null handle when neither trial improves the worst wall cosine.
KvMeshNodeHandle KvFanAngleNodeSplitter::SplitNode(KvHexDominantMesh& mesh, KvMeshNodeHandle node) {
    const double before = GetMinWallNormalCos(mesh, node);
    double m[2] = {-1.0, -1.0};
    bool ok[2] = {false, false}, improved[2] = {false, false};
    for (int a = 0; a < 2; ++a) {
        const KvMeshNodeHandle c = SplitNodeBySide(mesh, node, a, ok[a]);
        if (c.IsNull()) continue;
        // Must be measured before Undo, which deletes the new node. The worse of the two nodes
        // stands for the whole split.
        m[a] = std::min(GetMinWallNormalCos(mesh, c), GetMinWallNormalCos(mesh, node));
        improved[a] = m[a] > before;
        Undo(mesh);
    }
    int chosen;
    // When both trials improve, one whose nodes both moved into their sides wins over one where
    // they did not; otherwise the higher cosine decides, with 0 on a tie. For m of -0.5 and -0.2
    // the choice is 1, unless only trial 0 is ok.
    if (improved[0] && improved[1])
        chosen = ok[0] != ok[1] ? (ok[0] ? 0 : 1) : (m[0] < m[1] ? 1 : 0);
    else if (improved[0] || improved[1])
        chosen = improved[0] ? 0 : 1;
    else
        return KvMeshNodeHandle();
    bool unused = false;
    return SplitNodeBySide(mesh, node, chosen, unused);
}

int KvFanAngleNodeSplitter::SplitFanAngleNodeAll(KvHexDominantMesh& mesh, double opposingAngle, double fanAngle) {
    // The nodes are listed before any split, so nodes added by splits are not visited and each
    // original node is handled at most once.
    KvArray<KvMeshNodeHandle, 16> nodes;
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
        nodes.Append(n);
    int kept = 0;
    for (KvMeshNodeHandle n : nodes) {
        if (!IsFanAngleCorner(mesh, n, opposingAngle, fanAngle)) continue;
        const double before = GetMinWallNormalCos(mesh, n);
        const KvMeshNodeHandle c = SplitNode(mesh, n);
        if (c.IsNull()) continue;
        // A split is kept only if each of the two nodes is strictly better than the original was.
        // Undo works here because the record still belongs to this split.
        if (GetMinWallNormalCos(mesh, n) > before && GetMinWallNormalCos(mesh, c) > before)
            ++kept;
        else
            Undo(mesh);
    }
    return kept;
}
