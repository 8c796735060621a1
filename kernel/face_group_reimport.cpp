// Face groups of a remeshed surface put back into the kernel shell, and the
// gaps this leaves along their boundaries closed.
#include "kernel/face_group_reimport.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/random.h"
#include "kernel/compound_edit.h"
#include "kernel/feature_lines.h"
#include "kernel/undo.h"

namespace {

const KvVec3& At(KvShellVertexHandle v) { return v->payload.GetPosition(); }

bool HasVertex(const KvShell& shl, KvShellPolygonHandle p, KvShellVertexHandle v) {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    shl.GetVertexListOfPolygon(n, list, p);
    return std::find(list, list + n, v) != list + n;
}

// The open-edge chain from a through b: exactly a, b and one more vertex.
KvShellVertexHandle ThirdOfChain(const JdShell& s, KvShellVertexHandle a, KvShellVertexHandle b) {
    JdShellFeatureEdgeCriterion open;
    open.mode = 0;
    KvArray<KvShellVertexHandle> chain;
    if (!s.TestFeatureEdge(chain, a, b, open) || chain.GetN() != 3) return nullptr;
    return chain[2];
}

void RemoveFromFaceGroup(JdShellGroup& group, JdShell& s, JdShellFaceGroupHandle fg, KvShellPolygonHandle p) {
    // The undo record is added just when the polygon really was removed, so undoing does not add a
    // membership that was not there.
    if (s.RemovePolygonFromFaceGroup(fg, p) == 1) group.AddUndo(new JdShellUndoRemoveFaceGroupPolygon(fg, p), &s);
}

// The wedge triangle (h, a, b), oriented against the polygon across its
// first open edge that no const edge covers; nothing when there is none.
void FillWedge(JdShellGroup& group, JdShell& s, KvShellVertexHandle h, KvShellVertexHandle a, KvShellVertexHandle b) {
    KvShellVertexHandle t[3] = {h, a, b};
    for (int e = 0; e < 3; ++e) {
        const KvShellVertexHandle p = t[e], q = t[(e + 1) % 3];
        // A piece under a const edge is passed over, so the triangle takes its orientation and
        // attributes from a neighbour across an unconstrained edge.
        if (s.IsEdgePieceConstrained(p, q)) continue;
        const KvShellPolygonView users = s.searchTable.FindPolygonListByEdge(&s.shl, p, q);
        if (!users || users->GetN() != 1) continue;
        const KvShellPolygonHandle neighbour = (*users)[0];
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        s.shl.GetVertexListOfPolygon(n, list, neighbour);
        // Neighbours must run along their shared edge in opposite directions. If this one also
        // goes from p to q, the swap turns (h, a, b) into (a, h, b), which reverses the three
        // edges.
        for (int64_t i = 0; i < n; ++i)
            if (list[i] == p && list[(i + 1) % n] == q) std::swap(t[0], t[1]);
        KvShellPolygonHandle made = group.InsertPolygon(&s, 3, t);
        if (!made) return;
        group.CopyPolygonAttrib(&s, neighbour, made);
        group.ComputeNormalOfPolygon(&s, made);
        return;
    }
}

}  // namespace

// Extends the open edge (a, b) by one vertex at each end, giving a path of three open edges.
// Returns 0 when the edge does not have exactly one polygon, or when the open chain on either side
// is not three vertices long.
int JdFindBoundaryPathAroundEdge(JdBoundaryGap& gap, JdShellHandle shell, KvShellVertexHandle a,
                                 KvShellVertexHandle b) {
    const JdShell& s = *shell;
    if (s.searchTable.GetNumPolygonUsingEdge(&s.shl, a, b) != 1) return 0;
    gap = {ThirdOfChain(s, b, a), a, b, ThirdOfChain(s, a, b)};
    return gap.x && gap.y ? 1 : 0;
}

// Finds a vertex connected to both ends of the path by face-group boundary edges, and takes the
// one nearest to the middle of the edge (a, b). Squared distances are enough for the comparison,
// and the first of two equal ones stays.
int JdFindGapApexVertex(JdGapApex& apex, JdShellHandle shell, const JdBoundaryGap& gap) {
    const JdShell& s = *shell;
    KvArray<KvShellVertexHandle> nearY, nearX;
    s.searchTable.GetConnectedVertexList(nearY, &s.shl, gap.y);
    s.searchTable.GetConnectedVertexList(nearX, &s.shl, gap.x);
    const KvVec3 mid = (At(gap.a) + At(gap.b)) * 0.5;
    KvShellVertexHandle best = nullptr;
    double bestDistance = 0.0;
    for (KvShellVertexHandle n : nearY) {
        if (std::find(nearX.begin(), nearX.end(), n) == nearX.end()) continue;
        if (!s.IsFaceGroupBoundaryEdge(gap.y, n) || !s.IsFaceGroupBoundaryEdge(gap.x, n)) continue;
        const double d = (At(n) - mid).SquareLength();
        if (!best || d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    // Written even when nothing was found, with null in the middle, so the return value must be
    // checked before the apex is used.
    apex = {gap.y, best, gap.x};
    return best ? 1 : 0;
}

// Divides the polygons around the apex by whether their normals point along the direction from
// gap.a to gap.b, then checks that each side reaches a different end of the path. On success sideA
// is the side that reaches apex.y.
int JdSplitPolygonListAtApex(KvArray<KvShellPolygonHandle>& sideA, KvArray<KvShellPolygonHandle>& sideB,
                             JdShellHandle shell, const JdBoundaryGap& gap, const JdGapApex& apex) {
    const JdShell& s = *shell;
    sideA.Set(0, nullptr);
    sideB.Set(0, nullptr);
    KvVec3 d = At(gap.b) - At(gap.a);
    // The sorting below looks just at the sign of a dot product, so leaving a very short d
    // unscaled does not change the sides.
    if (d.Length() >= KvTolerance) d = d * (1.0 / d.Length());
    int64_t count = 0;
    KvShellPolygonView around;
    s.searchTable.FindPolygonListByVertex(count, around, &s.shl, apex.n);
    for (int64_t i = 0; i < count; ++i) (s.shl.GetNormalOfPolygon(around[i]).Dot(d) > 0 ? sideA : sideB).Append(around[i]);
    if (sideA.GetN() == 0 || sideB.GetN() == 0) return 0;
    // Tells whether some polygon of the side has the one vertex without the other; a polygon with
    // both says nothing about which end the side belongs to.
    auto touches = [&](const KvArray<KvShellPolygonHandle>& side, KvShellVertexHandle one, KvShellVertexHandle other) {
        for (KvShellPolygonHandle p : side)
            if (HasVertex(s.shl, p, one) && !HasVertex(s.shl, p, other)) return 1;
        return 0;
    };
    const int yA = touches(sideA, apex.y, apex.x), xA = touches(sideA, apex.x, apex.y);
    const int yB = touches(sideB, apex.y, apex.x), xB = touches(sideB, apex.x, apex.y);
    std::printf("%d %d\n", yA, xA);
    std::printf("%d %d\n", yB, xB);
    // The flags yA, xA, yB, xB must be 1, 0, 0, 1. The mirrored case 0, 1, 1, 0 is accepted below
    // after swapping the sides.
    if (yA == 1) return xA != 1 && yB != 1 && xB == 1 ? 1 : 0;
    if (xA == 1 && yB == 1 && xB != 1) {
        std::swap(sideA, sideB);
        return 1;
    }
    return 0;
}

// Finds the vertices whose edge to the apex has a polygon of sideA and one of sideB. These are the
// places where the sheet opens when the two sides are moved to different vertices.
int JdFindSeamVertexAtApex(KvArray<KvShellVertexHandle>& seam, JdShellHandle shell,
                           const KvArray<KvShellPolygonHandle>& sideA, const KvArray<KvShellPolygonHandle>& sideB,
                           const JdGapApex& apex) {
    const JdShell& s = *shell;
    std::vector<KvShellVertexHandle> found;
    const std::unordered_set<KvShellPolygonHandle> inA(sideA.begin(), sideA.end()), inB(sideB.begin(), sideB.end());
    for (KvShellPolygonHandle p : sideA) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        s.shl.GetVertexListOfPolygon(n, list, p);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellVertexHandle u = list[i], w = list[(i + 1) % n];
            // Of each polygon's edges, just those that touch the apex can be part of the seam.
            if (u != apex.n && w != apex.n) continue;
            const KvShellVertexHandle h = u == apex.n ? w : u;
            const KvShellPolygonView users = s.searchTable.FindPolygonListByEdge(&s.shl, apex.n, h);
            if (!users) continue;
            bool a = false, b = false;
            for (KvShellPolygonHandle q : *users) {
                a = a || inA.count(q);
                b = b || inB.count(q);
            }
            if (a && b) found.push_back(h);
        }
    }
    // Sorted by search key: the same order for every run.
    std::sort(found.begin(), found.end(), [&](KvShellVertexHandle l, KvShellVertexHandle r) {
        return s.shl.GetSearchKey(l) < s.shl.GetSearchKey(r);
    });
    // std::unique drops repeats that stand next to each other, so it relies on the sort above.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    seam.Set(0, nullptr);
    for (KvShellVertexHandle h : found) seam.Append(h);
    return 1;
}

// Polygons are not edited in place: a new one is made with the vertex exchanged, takes over the
// attributes, and then the old one leaves its face group and is deleted. The handles in list are
// therefore stale afterwards.
int JdReplaceVertexOfPolygonList(JdShellGroup& group, JdShellHandle shell, const KvArray<KvShellPolygonHandle>& list,
                                 KvShellVertexHandle oldVertex, KvShellVertexHandle newVertex) {
    JdShell& s = *shell;
    for (KvShellPolygonHandle p : list) {
        int64_t n = 0;
        const KvShellVertexHandle* corners = nullptr;
        s.shl.GetVertexListOfPolygon(n, corners, p);
        KvArray<KvShellVertexHandle> replaced;
        for (int64_t i = 0; i < n; ++i) replaced.Append(corners[i] == oldVertex ? newVertex : corners[i]);
        KvShellPolygonHandle made = group.InsertPolygon(shell, replaced.GetN(), replaced.GetArray());
        if (made) group.CopyPolygonAttrib(shell, p, made);
        if (JdShellFaceGroupHandle fg = s.FindFaceGroupFromPolygon(p)) RemoveFromFaceGroup(group, s, fg, p);
        group.DeletePolygon(shell, p);
    }
    return 1;
}

// Looks at each edge of the group's polygons for a gap. The first gap found at a polygon is closed
// by moving sideA from the apex to gap.a, collapsing the apex with gap.b, mending the const edge
// and filling the wedges.
int JdCloseFaceGroupBoundaryGap(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    KvArray<KvShellPolygonHandle> polygons;
    // A snapshot: polygons that the edits below add are not visited in this call.
    s->GetFaceGroupLivePolygon(polygons, fg);
    for (KvShellPolygonHandle p : polygons) {
        if (s->shl.IsFrozenPolygon(p)) continue;
        KvArray<KvShellVertexHandle> corners;
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        s->shl.GetVertexListOfPolygon(n, list, p);
        corners.Set(n, list);
        for (int64_t i = 0; i < n; ++i) {
            JdBoundaryGap gap;
            JdGapApex apex;
            KvArray<KvShellPolygonHandle> sideA, sideB;
            KvArray<KvShellVertexHandle> seam;
            // The order matters, as each test reads what the one before it filled in. A failed
            // test goes on to the next edge with nothing changed.
            if (!JdFindBoundaryPathAroundEdge(gap, shell, corners[i], corners[(i + 1) % n]) ||
                !JdFindGapApexVertex(apex, shell, gap) || !JdSplitPolygonListAtApex(sideA, sideB, shell, gap, apex))
                continue;
            // The seam must be read while the polygons of sideA still exist and still use the
            // apex.
            JdFindSeamVertexAtApex(seam, shell, sideA, sideB, apex);
            for (KvShellPolygonHandle q : sideA) group.SetColorOfPolygon(shell, q, KvColor(0.0, 1.0, 0.0));
            for (KvShellPolygonHandle q : sideB) group.SetColorOfPolygon(shell, q, KvColor(1.0, 1.0, 0.0));
            JdReplaceVertexOfPolygonList(group, shell, sideA, apex.n, gap.a);
            // With sideA gone from the apex, the collapse takes the polygons still there to gap.b.
            group.CollapseEdge(shell, apex.n, gap.b);
            KvArray<KvShellConstEdgeHandle> along;
            if (s->FindConstEdgeFromEdgePiece(gap.y, gap.b, along) && along.GetN() == 1) {
                KvArray<KvShellVertexHandle> vertices;
                int loop = 0;
                s->GetConstEdge(vertices, loop, along[0]);
                for (int64_t k = 0; k + 1 < vertices.GetN(); ++k) {
                    const bool pair = (vertices[k] == gap.y && vertices[k + 1] == gap.b) ||
                                      (vertices[k] == gap.b && vertices[k + 1] == gap.y);
                    if (!pair) continue;
                    // The boundary now passes through gap.a as well: (y, b) becomes (y, a, b), and
                    // (b, y) becomes (b, a, y).
                    vertices.Insert(k + 1, gap.a);
                    group.ModifyConstEdgeVtList(shell, along[0], vertices.GetN(), vertices.GetArray(), loop);
                    break;
                }
            }
            // Each seam vertex is now joined to gap.a on one side and gap.b on the other, which
            // leaves a triangular opening.
            for (KvShellVertexHandle h : seam) FillWedge(group, *s, h, gap.a, gap.b);
            break;  // this polygon's corners have changed
        }
    }
    return 1;
}

// Rebuilds one face group from the remeshed polygons: corners are matched to shell vertices by
// position, a polygon already on those vertices is reused, and others are inserted. Old polygons
// are deleted last, so that unchanged ones keep their handles.
int JdReplaceOneFaceGroupPolygon(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg,
                                 KvShell3dTree& tree, const KvShell& remeshed, const KvShlExtInfo& ext,
                                 const KvArray<KvShellPolygonHandle, 1>& polygons) {
    (void)ext;
    JdShell& s = *shell;
    const KvVec3 t(KvTolerance, KvTolerance, KvTolerance);
    KvArray<KvShellPolygonHandle> kept;
    int inserted = 0, deleted = 0;
    for (KvShellPolygonHandle p : polygons) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        if (!remeshed.GetVertexListOfPolygon(n, list, p)) continue;
        KvArray<KvShellVertexHandle> matched;
        for (int64_t i = 0; i < n; ++i) {
            const KvVec3& at = At(list[i]);
            KvArray<KvShellVertexHandle> near;
            KvShellVertexHandle v = nullptr;
            // The box reaches KvTolerance from the corner along each axis, and the first vertex in
            // it is taken, not the nearest.
            if (tree.MakeItemList(nullptr, &near, nullptr, at - t, at + t) && near.GetN() > 0) {
                v = near[0];
            } else {
                v = group.InsertVertex(shell, at);
                // A new vertex also goes into the tree, so that the next polygon with this corner
                // finds it instead of making a second one at the same place.
                if (v) tree.Add(at, v);
            }
            if (v) matched.Append(v);
        }
        // Corners without a vertex were left out above, so a shorter list means this polygon
        // cannot be built as it was.
        if (matched.GetN() != n) continue;
        KvArray<KvShellPolygonHandle, 16> same;
        KvShellPolygonHandle use = nullptr;
        if (s.searchTable.FindPolygonListByVertexList(same, &s.shl, n, matched.GetArray()))
            for (KvShellPolygonHandle q : same)
                if (s.shl.GetNumVertexOfPolygon(q) == n) {
                    use = q;
                    break;
                }
        if (!use) {
            use = group.InsertPolygon(shell, n, matched.GetArray());
            if (!use) continue;
            group.AddFaceGroupPolygon(shell, fg, use);
            ++inserted;
        }
        kept.Append(use);
    }
    const std::unordered_set<KvShellPolygonHandle> keep(kept.begin(), kept.end());
    // This list is read after the insertions and so includes the new polygons; keep is what
    // protects them from deletion.
    KvArray<KvShellPolygonHandle> old;
    s.GetFaceGroupLivePolygon(old, fg);
    for (KvShellPolygonHandle p : old) {
        if (keep.count(p)) continue;
        group.DeletePolygon(shell, p);
        ++deleted;
    }
    std::printf("Inserted %d  Deleted %d\n", inserted, deleted);
    return 1;
}

// Replaces the face groups whose id is both in ids and in ext, as one compound edit. The groups
// share one vertex tree, so neighbouring groups find the same vertices along their common
// boundary.
int JdReplaceFaceGroupPolygon(JdShellGroup& group, JdShellHandle shell, const KvArray<int32_t>& ids,
                              const KvShell& remeshed, const KvShlExtInfo& ext) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    std::vector<KvShellVertexHandle> vertices;
    for (KvShellVertexHandle v = s->shl.FindNextVertex(nullptr); v; v = s->shl.FindNextVertex(v)) vertices.push_back(v);
    // A random insertion order keeps the tree shallow; the generator is the
    // project's own, so the order is the same for every run.
    const uint64_t n = vertices.size();
    for (uint64_t i = 0; i < n; ++i) {
        // Above 32767 vertices, four draws are combined as digits in base 32768: draws of 0, 0, 2
        // and 5 give 2 * 32768 + 5 = 65541.
        uint64_t r = static_cast<uint64_t>(KvRand());
        if (n > 32767)
            for (int k = 0; k < 3; ++k) r = r * 32768 + static_cast<uint64_t>(KvRand());
        std::swap(vertices[i], vertices[r % n]);
    }
    KvShell3dTree tree;
    for (KvShellVertexHandle v : vertices) tree.Add(At(v), v);
    // If two face groups have the same id, the later one in the shell's order is used.
    std::unordered_map<int32_t, JdShellFaceGroupHandle> table;
    for (int32_t id : ids)
        for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg))
            if (s->GetFaceGroupId(fg) == id) table[id] = fg;
    JdCompoundEdit edit(group);
    for (const KvShlExtFaceGroup& record : ext.faceGroup) {
        const auto found = table.find(record.id);
        if (found == table.end()) continue;
        JdReplaceOneFaceGroupPolygon(group, shell, found->second, tree, remeshed, ext, record.polygon);
        // The gaps of one group are closed before the next group is replaced, so the next one
        // starts from the mended boundary.
        JdCloseFaceGroupBoundaryGap(group, shell, found->second);
    }
    return edit.Done(1);
}
