// Making an edge disappear by merging one of its nodes into the other:
// choosing the collapse, the collapse with a volume test, and node removal
// that prepares the neighbourhood when the plain collapse is refused.

#include <cmath>
#include <cstdio>

#include "foundation/intersection.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/save_list.h"

namespace {

// Two separate routes to merging an edge's ends. GetEdgeCollapsePoint only chooses: it filters
// candidate positions through the topology and inversion tests and keeps the one that turns the
// boundary normals least. The RemoveNode methods change the mesh: RemoveNodeStep collapses at once
// if IsTetCollapseAllowed agrees, otherwise it splits a blocking edge or moves the going node and
// improves the tets around it, then recurses with one level less. Tets replaced on the way stay
// frozen in a list handed down the levels, so a failed level can restore them and the collapsing
// level can delete them.
int CountBoundaryFacesOtherThan(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshElem2dHandle a,
                                KvMeshElem2dHandle b) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    // A missing edge counts as zero faces, which the pinch test, wanting exactly one, takes as a
    // refusal.
    if (!e) return 0;
    int n = 0;
    for (KvMeshElem2dHandle f : e->elem2dList)
        if (f != a && f != b && mesh->IsBoundaryElem2d(f)) ++n;
    return n;
}

// A vector no longer than the tolerance comes back unchanged instead of being divided by a
// near-zero length, so callers must not assume a unit result.
KvVec3 UnitIfPossible(KvVec3 v) {
    const double tol = KvTolerance;
    if (v.SquareLength() > tol * tol) v = v / v.Length();
    return v;
}

// When the normal found is within the tolerance it stays short, so its dot product with another
// normal is close to 0 and GetEdgeCollapseNormalChange scores the face as strongly turned.
KvVec3 TriangleNormal(const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    const KvVec3 p[3] = {a, b, c};
    KvVec3 n;
    KvGetLargestTriangleNormal(n, 3, p);
    return UnitIfPossible(n);
}

// The smallest height of a tet (three times its volume over its largest
// face): a tet is flat when this is below the tolerance, whatever its size.
double SmallestHeight(const KvVec3 p[4], double volume) {
    // Row k lists the three corners other than k, the face opposite corner k. Only areas are taken
    // from it, so the winding has no effect here.
    const int face[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
    double largest = 0.0;
    for (const auto& f : face) {
        const double a = 0.5 * (p[f[1]] - p[f[0]]).Cross(p[f[2]] - p[f[0]]).Length();
        if (a > largest) largest = a;
    }
    // Volume is area times height over 3, so the largest face has the smallest height. A tet with
    // three perpendicular unit edges has volume 1/6 and largest face 0.866, giving 0.5 / 0.866 =
    // 0.577. The sign of the volume passes through, and a tet whose faces all have zero area gives
    // 0 rather than a division by zero.
    return largest > 0.0 ? 3.0 * volume / largest : 0.0;
}

}  // namespace

int KvMeshLocalTransformation::IsEdgeCollapseTopologyValid(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                           KvMeshNodeHandle going) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    const KvMeshNodeHandle staying = mesh->GetOtherNodeOfEdge(edge, going);
    if (staying.IsNull()) return 0;
    // An interior edge may only lose an interior node: if the going node were on the boundary, the
    // surface would be dragged inwards to the staying node.
    if (!mesh->IsBoundaryEdge(edge)) return mesh->IsBoundaryNode(going) ? 0 : 1;

    // Looks for a triangle inside the mesh whose three sides are all boundary edges. Collapsing
    // the edge would lay its other two sides on each other and so join two stretches of surface
    // across the interior.
    if (mesh->IsBoundaryNode(going) && mesh->IsBoundaryNode(staying)) {
        for (KvMeshElem2dHandle f : e->elem2dList) {
            const KvMeshElem2d* face = mesh->GetElem2d(f);
            if (!face || face->GetType() != KVMESH_TRI || mesh->IsBoundaryElem2d(f)) continue;
            bool allBoundary = true;
            for (int k = 0; k < 3 && allBoundary; ++k) allBoundary = mesh->IsBoundaryEdge(face->edge[k]) != 0;
            if (allBoundary) return 0;
        }
    }

    KvMeshElem2dHandle bf[2];
    int nb = 0;
    for (KvMeshElem2dHandle f : e->elem2dList)
        if (mesh->IsBoundaryElem2d(f)) {
            // Only the first two faces are stored while the count goes on, so a third cannot
            // overrun the array. With any count other than two the neighbour test below is
            // skipped.
            if (nb < 2) bf[nb] = f;
            ++nb;
        }
    if (nb == 2) {
        // A boundary neighbour common to both ends that is not the far node
        // of one of the two triangles would pinch the surface.
        const KvMeshNodeHandle first = e->node[0], second = e->node[1];
        const KvMeshNode* r0 = mesh->GetNode(first);
        const KvMeshNode* r1 = mesh->GetNode(second);
        if (!r0 || !r1) return 0;
        for (KvMeshEdgeHandle g0 : r0->edgeList) {
            if (g0 == edge || !mesh->IsBoundaryEdge(g0)) continue;
            const KvMeshNodeHandle o = mesh->GetOtherNodeOfEdge(g0, first);
            for (KvMeshEdgeHandle g1 : r1->edgeList) {
                if (g1 == edge || !mesh->IsBoundaryEdge(g1)) continue;
                if (mesh->GetOtherNodeOfEdge(g1, second) != o) continue;
                // Take a neighbour o shared by both ends. If o is the far node of a boundary
                // triangle on the edge, that triangle is left out of the count and one boundary
                // face remains on each side edge, which passes. If o is some other node, both
                // boundary faces of a side edge are counted, giving 2, and the collapse is
                // refused.
                if (CountBoundaryFacesOtherThan(mesh, g0, bf[0], bf[1]) != 1 ||
                    CountBoundaryFacesOtherThan(mesh, g1, bf[0], bf[1]) != 1)
                    return 0;
            }
        }
    }
    return 1;
}

// Tries the point on the real mesh by moving one end at a time. A tet without the edge holds at
// most one of its ends, so moving that end alone already gives its shape after the collapse. Tets
// on the edge are skipped because they vanish.
int KvMeshLocalTransformation::IsEdgeCollapseFreeOfInversion(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                             const KvVec3& point) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    const KvMeshNodeHandle end[2] = {e->node[0], e->node[1]};
    for (KvMeshNodeHandle n : end) {
        const KvMeshNode* rec = mesh->GetNode(n);
        if (!rec) return 0;
        const KvVec3 saved = rec->pos;
        mesh->SetNodePosition(n, point);
        int ok = 1;
        for (KvMeshElem3dHandle x : rec->elem3dList) {
            if (mesh->IsElem3dUsingEdge(x, edge)) continue;
            if (mesh->CheckElem3dOrientation(x) == 1) {
                ok = 0;
                break;
            }
        }
        // The position is put back before the verdict is looked at, so a refusal leaves the mesh
        // as it was and the second end is tried with the first in its old place.
        mesh->SetNodePosition(n, saved);
        if (!ok) return 0;
    }
    return 1;
}

// Returns the smallest dot product between old and new normals over the boundary faces that
// survive: 1 means no turn, 0 a quarter turn, negative a face folding over. With no such face it
// stays 1. Positions are replaced in local copies, so no node moves.
double KvMeshLocalTransformation::GetEdgeCollapseNormalChange(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                              const KvVec3& point) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 1.0;
    const KvMeshNodeHandle end[2] = {e->node[0], e->node[1]};
    double c = 1.0;
    for (KvMeshNodeHandle n : end) {
        const KvMeshNode* rec = mesh->GetNode(n);
        if (!rec) continue;
        for (KvMeshElem2dHandle f : rec->elem2dList) {
            if (!mesh->IsBoundaryElem2d(f)) continue;
            const KvMeshElem2d* face = mesh->GetElem2d(f);
            bool hasEdge = false;
            for (int k = 0; k < face->GetNumEdge(); ++k) hasEdge = hasEdge || face->edge[k] == edge;
            // A triangle holding the edge disappears in the collapse and has no later normal to
            // compare.
            if (hasEdge) continue;
            KvMeshNodeHandle corner[4];
            const int nc = face->GetNodeList(corner);
            KvVec3 before[4], after[4];
            for (int k = 0; k < nc; ++k) {
                before[k] = mesh->GetNodePosition(corner[k]);
                after[k] = corner[k] == end[0] || corner[k] == end[1] ? point : before[k];
            }
            if (nc == 3) {
                const double d = TriangleNormal(before[0], before[1], before[2])
                                     .Dot(TriangleNormal(after[0], after[1], after[2]));
                if (d < c) c = d;
            } else if (nc == 4) {
                // A quad need not be flat, so it is judged by the triangle at each run of three
                // corners, and the worst one counts. For j = 3 the corners are 3, 0 and 1.
                for (int j = 0; j < 4; ++j) {
                    const int a = j, b = (j + 1) % 4, d3 = (j + 2) % 4;
                    const double d = TriangleNormal(before[a], before[b], before[d3])
                                         .Dot(TriangleNormal(after[a], after[b], after[d3]));
                    if (d < c) c = d;
                }
            }
        }
    }
    return c;
}

// The point is written only when a candidate passes, but going and staying may already be set when
// 0 is returned. The point can differ from the staying node's position, so the two nodes alone do
// not tell where the merged node belongs.
int KvMeshLocalTransformation::GetEdgeCollapsePoint(KvVec3& point, KvMeshNodeHandle& going,
                                                    KvMeshNodeHandle& staying, KvHexDominantMesh* mesh,
                                                    KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e || !mesh->IsEdgeUsedOnlyByTet(edge)) return 0;
    const KvMeshNodeHandle a = e->node[0], b = e->node[1];
    const KvVec3 pa = mesh->GetNodePosition(a), pb = mesh->GetNodePosition(b);
    const bool onBoundary = mesh->IsBoundaryEdge(edge) != 0;
    const bool aOn = mesh->IsBoundaryNode(a) != 0, bOn = mesh->IsBoundaryNode(b) != 0;

    KvVec3 candidate[3];
    int nCandidate = 0;
    // Neither end is tied to its place here, so both ends and the midpoint are tried. In the cases
    // below a boundary node meets an interior one, and the boundary node has to stay where it is.
    if (onBoundary || (!aOn && !bOn)) {
        candidate[0] = pa;
        candidate[1] = pb;
        candidate[2] = (pa + pb) * 0.5;
        nCandidate = 3;
        going = a;
        staying = b;
    } else if (aOn && bOn) {
        // An interior edge between two boundary nodes: merging them would pinch the surface
        // together through the mesh.
        return 0;
    } else if (aOn) {
        candidate[0] = pa;
        nCandidate = 1;
        going = b;
        staying = a;
    } else {
        candidate[0] = pb;
        nCandidate = 1;
        going = a;
        staying = b;
    }
    if (!IsEdgeCollapseTopologyValid(mesh, edge, going)) return 0;

    bool found = false;
    double best = 0.0;
    for (int i = 0; i < nCandidate; ++i) {
        if (!IsEdgeCollapseFreeOfInversion(mesh, edge, candidate[i])) continue;
        const double score = GetEdgeCollapseNormalChange(mesh, edge, candidate[i]);
        // The strict comparison lets the earlier candidate win a tie. Between two interior nodes
        // there are no boundary faces, every score is 1, and the first candidate free of inversion
        // is taken, starting with pa.
        if (!found || score > best) {
            point = candidate[i];
            best = score;
            found = true;
        }
    }
    return found ? 1 : 0;
}

// Works the collapse out on copied node lists, with the staying node fixed, and changes nothing in
// the mesh. A negative threshold turns off only the comparison of total volumes; the test for flat
// tets still applies.
int KvMeshLocalTransformation::IsTetCollapseAllowed(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                    KvMeshNodeHandle going, double threshold) const {
    const KvMeshNodeHandle staying = mesh->GetOtherNodeOfEdge(edge, going);
    if (staying.IsNull()) return 0;
    const KvMeshNode* rec = mesh->GetNode(going);
    const KvMeshEdge* joining = mesh->GetEdge(edge);
    if (!rec || !joining) return 0;
    // What the reassignment refuses: anything but tets and triangles on the
    // edge.
    for (KvMeshElem3dHandle x : joining->elem3dList)
        if (mesh->GetElem3d(x)->GetType() != KVMESH_TET) return 0;
    for (KvMeshElem2dHandle f : joining->elem2dList)
        if (mesh->GetElem2d(f)->GetType() != KVMESH_TRI) return 0;
    const double tol = KvTolerance;
    double oldTotal = 0.0, newTotal = 0.0;
    for (KvMeshElem3dHandle x : rec->elem3dList) {
        const KvMeshElem3d* el = mesh->GetElem3d(x);
        // The collapse re-cuts tetrahedra only.
        if (!el || el->GetType() != KVMESH_TET) return 0;
        double v = 0.0;
        if (mesh->GetElem3dVolume(v, x)) oldTotal += v;
        KvMeshNodeHandle n[4];
        el->GetNodeList(n);
        bool vanishes = false;
        for (KvMeshNodeHandle h : n) vanishes = vanishes || h == staying;
        // A tet with both ends vanishes: its volume is in the old total but not in the new one,
        // and the stretched neighbours have to make up for it.
        if (vanishes) continue;
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) {
            if (n[k] == going) n[k] = staying;
            p[k] = mesh->GetNodePosition(n[k]);
        }
        const double nv = mesh->GetVolumeFromNodeList(KVMESH_TET, n);
        // Flat is judged by the height above the largest face, a length.
        if (SmallestHeight(p, nv) < tol) return 0;
        newTotal += nv;
    }
    if (threshold >= 0.0) {
        if (oldTotal != 0.0) {
            // With an old total of 10 and a new one of 9.8 the change is 0.02, refused at a
            // threshold of 0.01 and accepted at 0.05. An old total of zero cannot be divided by,
            // so then only a new total of zero passes.
            if (std::fabs(newTotal / oldTotal - 1.0) > threshold) return 0;
        } else if (newTotal != 0.0) {
            return 0;
        }
    }
    return 1;
}

int KvMeshLocalTransformation::TetCollapseEdge(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                               KvMeshNodeHandle going, double threshold) const {
    const KvMeshNode* rec = mesh->GetNode(going);
    // The reassignment carries live elements over to the other end; a
    // frozen element of the going node would keep counts on the wrong node.
    if (!rec || rec->nFrozenElem3d > 0) return 0;
    if (!IsTetCollapseAllowed(mesh, edge, going, threshold)) return 0;
    if (!mesh->ReassignNode(going, mesh->GetOtherNodeOfEdge(edge, going))) {
        KvPrintf("KvHexDominantMesh::ReassignNode failed.\n");
        KvPrintf("  Most likely to be an implementation error.\n");
        return 0;
    }
    return 1;
}

// Splits an edge of the blocking tet so the collapse may get through. It finds the one tet u on
// the collapsing edge that shares a face with the blocking tet, then the one edge at the going
// node to split. Each refusal comes with both lists empty and newNode null. The lists come in the
// order old, new, the reverse of ImproveTetAroundNode.
int KvMeshLocalTransformation::InsertNodeForEdgeCollapse(KvHexDominantMesh* mesh, KvMeshNodeHandle& newNode,
                                                         KvMeshElem3dList& oldTet, KvMeshElem3dList& newTet,
                                                         KvMeshEdgeHandle edge, KvMeshNodeHandle going,
                                                         KvMeshElem3dHandle tet) const {
    oldTet.Set(0, nullptr);
    newTet.Set(0, nullptr);
    newNode = KvMeshNodeHandle();
    const KvMeshNodeHandle staying = mesh->GetOtherNodeOfEdge(edge, going);
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (staying.IsNull() || !e) return 0;

    KvMeshElem3dHandle u;
    KvMeshElem2dHandle shared;
    int nFound = 0;
    for (KvMeshElem3dHandle x : e->elem3dList) {
        const KvMeshElem2dHandle f = mesh->GetSharedFaceOfElem3d(x, tet);
        if (f.IsNull()) continue;
        if (++nFound == 2) {
            printf("Two possible t1\n");
            return 0;
        }
        u = x;
        shared = f;
    }
    if (nFound == 0) return 0;

    const KvMeshElem3d* t = mesh->GetElem3d(tet);
    if (!t) return 0;
    KvMeshEdgeHandle e1;
    nFound = 0;
    for (int k = 0; k < t->GetNumEdge(); ++k) {
        const KvMeshEdgeHandle g = t->edge[k];
        const KvMeshEdge* ge = mesh->GetEdge(g);
        if (!ge || (ge->node[0] != going && ge->node[1] != going)) continue;
        // If the shared face is going, p, q and the blocking tet's last corner is r, the edges
        // going-p and going-q also belong to u, which leaves going-r as the edge to split.
        if (mesh->IsElem3dUsingEdge(u, g)) continue;
        if (++nFound == 2) {
            printf("Two possible e1\n");
            return 0;
        }
        e1 = g;
    }
    if (nFound == 0) return 0;

    const KvMeshEdge* g = mesh->GetEdge(e1);
    const KvVec3 a = mesh->GetNodePosition(g->node[0]), b = mesh->GetNodePosition(g->node[1]);
    KvVec3 q, other;
    if (!KvGetNearestPointOfTwoLines(q, other, a, b, mesh->GetNodePosition(staying), mesh->GetElem2dCenter(shared)))
        return 0;
    // The nearest point is taken on the endless line through a and b, so it can fall beyond the
    // ends, where it would not split the edge.
    if (!KvCheckInBetween3(q, a, b)) return 0;
    newNode = mesh->AddNode(q);
    if (newNode.IsNull()) return 0;
    mesh->InsertNodeOnEdge(oldTet, newTet, newNode, e1);
    return 1;
}

int KvMeshLocalTransformation::RemoveNodeByEdgeCollapse(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                        KvMeshNodeHandle going, double threshold,
                                                        int insertion) const {
    return RemoveNodeByEdgeCollapseMultiStep(mesh, edge, going, threshold, insertion, 3);
}

int KvMeshLocalTransformation::RemoveNodeByEdgeCollapseMultiStep(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                                 KvMeshNodeHandle going, double threshold,
                                                                 int insertion, int depth) const {
    KvMeshElem3dList pending;
    return RemoveNodeStep(mesh, edge, going, threshold, insertion, depth, pending);
}

// The tets replaced on the way to a collapse are deleted just before the
// collapse, once it is sure to succeed: the reassignment of the going node
// must not meet frozen elements that still use it, and a failure further
// down must still be able to bring them back.
int KvMeshLocalTransformation::RemoveNodeStep(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle going,
                                              double threshold, int insertion, int depth,
                                              const KvMeshElem3dList& pending) const {
    // Every use tests IsTetCollapseAllowed first, because deleting the frozen tets here takes away
    // what the levels above would need for an undo.
    auto collapse = [&](const KvMeshElem3dList& replaced) {
        // Frozen elements of the going node that are not ours would block
        // the collapse after we had dropped what the levels above can undo.
        int ours = 0;
        for (KvMeshElem3dHandle t : replaced) {
            const KvMeshElem3d* r = mesh->IsElem3dFrozen(t) ? mesh->GetElem3dMaybeFrozen(t) : nullptr;
            if (!r) continue;
            KvMeshNodeHandle n[KVMESH_MAX_NODE];
            const int nn = r->GetNodeList(n);
            for (int k = 0; k < nn; ++k) ours += n[k] == going;
        }
        const KvMeshNode* g = mesh->GetNode(going);
        // If the going node has three frozen elements and the replaced list accounts for two, the
        // third belongs to someone else. Stopping here, before any deletion, leaves the undo
        // possible.
        if (!g || g->nFrozenElem3d > ours) return 0;
        for (KvMeshElem3dHandle t : replaced)
            if (mesh->IsElem3dFrozen(t)) mesh->DeleteFrozenElem3d(t);
        return TetCollapseEdge(mesh, edge, going, threshold);
    };
    if (IsTetCollapseAllowed(mesh, edge, going, threshold)) return collapse(pending);
    // Starting from depth 3, the node can be moved at depths 3, 2 and 1; at depth 0 only the plain
    // collapse is tried.
    if (depth < 1) return 0;
    const KvMeshNodeHandle staying = mesh->GetOtherNodeOfEdge(edge, going);
    if (staying.IsNull()) return 0;
    const KvVec3 p = mesh->GetNodePosition(going);
    KvVec3 d = mesh->GetNodePosition(staying) - p;
    d.Normalize();

    KvMeshElem3dHandle tet;
    int noLimit = 1;
    KvVec3 exit;
    mesh->FindNodeMovementLimit(tet, noLimit, exit, going, d, 0.0, nullptr);
    // Without a limit, or without a tet that sets it, there is nothing to split or to move up
    // against.
    if (noLimit || tet.IsNull()) return 0;

    if (insertion == 1) {
        KvMeshNodeHandle inserted;
        KvMeshElem3dList oldTet, newTet;
        if (InsertNodeForEdgeCollapse(mesh, inserted, oldTet, newTet, edge, going, tet)) {
            if (IsTetCollapseAllowed(mesh, edge, going, threshold)) {
                // A copy, since the caller's list must still describe only its own levels if this
                // attempt fails.
                KvMeshElem3dList replaced(pending);
                for (KvMeshElem3dHandle t : oldTet) replaced.Append(t);
                if (collapse(replaced)) {
                    printf("Node Insertion Works!\n");
                    return 1;
                }
            }
            // The undo comes before the node is deleted, as the new tets use the inserted node
            // until the old ones are back. Control then goes on to the moving step.
            KvMeshUndoTetReplacement(mesh, newTet.GetN(), newTet.GetArray(), oldTet.GetN(), oldTet.GetArray());
            mesh->DeleteNode(inserted);
        }
    }

    // Brings the going node up to the limit on its way to the staying node, so the swaps that
    // follow work on the tets as they stand there.
    mesh->SetNodePosition(going, exit);
    KvMeshLocalTransformation improver;
    KvMeshElem3dList oldTet, newTet;
    const double tol = KvTolerance;
    // Gives 1 only if at least one tet was replaced. Otherwise this level gives up and the node
    // returns to p.
    int ok = improver.ImproveTetAroundNode(mesh, newTet, oldTet, going, KVMESH_RADIUSRATIO, 100.0, tol, tol, 2);
    // The swaps may have replaced the edge itself: look it up again by its
    // ends.
    KvMeshEdgeHandle again;
    if (ok && !mesh->FindEdgeByNodes(again, going, staying)) ok = 0;
    if (ok) {
        KvMeshElem3dList replaced(pending);
        for (KvMeshElem3dHandle t : oldTet) replaced.Append(t);
        // The old tets of this level join the list, so whichever deeper level collapses the edge
        // deletes them too.
        ok = RemoveNodeStep(mesh, again, going, threshold, insertion, depth - 1, replaced);
    }
    if (!ok) {
        // A deeper level that failed has already undone its own changes, so this level takes back
        // only its swaps and then its move, in the reverse of the order they were made.
        KvMeshUndoTetReplacement(mesh, newTet.GetN(), newTet.GetArray(), oldTet.GetN(), oldTet.GetArray());
        mesh->SetNodePosition(going, p);
        return 0;
    }
    // Printed by each level that moved the node, so a collapse reached after two moves prints it
    // twice.
    printf("Multi Step Works!\n");
    return 1;
}
