// Narrow face groups bounded by three or four const edges are removed by
// deleting bounding const edges (merging them into a neighbour), or by
// sliding the end of one long side across a short side and deleting the
// other long side. Deletions happen only where the remaining const edges
// go straight through three-way junctions and the side does not run
// through narrow polygons on both sides. Messages go straight to standard
// output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/key_store.h"
#include "kernel/compound_edit.h"
#include "kernel/const_edge_derivations.h"
#include "kernel/narrow_face_groups.h"
#include "shell/shell_store.h"

namespace {

// The cosine of 45 degrees. A larger cosine between two normals means a gentler bend.
constexpr double kFlat = 0.707106781187;

using VertexList = KvArray<KvShellVertexHandle>;

// The pieces of a const edge as vertex pairs (a loop's closing piece too).
std::vector<std::pair<KvShellVertexHandle, KvShellVertexHandle>> Pieces(const JdShell& s, KvShellConstEdgeHandle ce) {
    VertexList list;
    int loop = 0;
    s.GetConstEdge(list, loop, ce);
    std::vector<std::pair<KvShellVertexHandle, KvShellVertexHandle>> out;
    for (int64_t i = 0; i + 1 < list.GetN(); ++i) out.emplace_back(list[i], list[i + 1]);
    // A loop a, b, c gives (a,b), (b,c), (c,a). With two vertices the closing pair would only
    // repeat the single piece, hence the size test.
    if (loop && list.GetN() > 2) out.emplace_back(list[list.GetN() - 1], list[0]);
    return out;
}

bool BranchAt(const JdShell& s, KvShellConstEdgeHandle ce, KvShellVertexHandle v) {
    double cosine = 0.0;
    return JdIsConstEdgeBranchAtVertex(cosine, s, ce, v) == 1;
}

// The boundary of one face group with its measurements, all four lists indexed alike. The cases
// below take side i to run from corner i to the next corner, the last side ending at corner 0.
// Valence is the number of const edges at the corner, and like the lengths it describes the shell
// before the removal starts.
struct Loop {
    JdShellFaceGroupHandle fg = nullptr;
    KvArray<KvShellConstEdgeHandle> side;
    KvArray<KvShellVertexHandle> corner;
    std::vector<double> length;
    std::vector<int64_t> valence;
    int64_t N() const { return side.GetN(); }
};

Loop Measure(const JdShell& s, JdShellFaceGroupHandle fg, const KvArray<KvShellConstEdgeHandle>& sides,
             const KvArray<KvShellVertexHandle>& corners) {
    Loop l;
    l.fg = fg;
    l.side = sides;
    l.corner = corners;
    for (int64_t i = 0; i < sides.GetN(); ++i) {
        l.length.push_back(s.GetConstEdgeLength(sides[i]));
        l.valence.push_back(s.GetNumConstEdgeAtVertex(corners[i]));
    }
    return l;
}

// The decisions for a single face group. The constructor dereferences the shell handle, so
// RemoveWithLoop has the group look the shell up first.
class NarrowRemoval {
public:
    NarrowRemoval(JdShellGroup& group, JdShellHandle shell, const KvShellPolygonStore& polygons,
                  const KvKeyStore& narrowKeys)
        : group_(group), shell_(shell), s_(*shell), polygons_(polygons), narrowKeys_(narrowKeys) {}

    int ThreeSided(const Loop& l) {
        struct Candidate {
            int side, corner;
        };
        // Each row holds the two sides that meet the shorter of sides 1 and 2, with the corner
        // where they meet it. For lengths 10, 9, 1 the short side is 2, so side 0 is tried at
        // corner 0, then side 1 at corner 2.
        const Candidate candidates[2][2] = {{{0, 0}, {1, 2}}, {{0, 1}, {2, 2}}};
        for (const Candidate& c : candidates[l.length[1] > l.length[2] ? 0 : 1]) {
            // The cosine is not used in this case. Flat serves only as a veto on sides between two
            // narrow polygons or with more than two polygons at a piece.
            double minCos = 1.0;
            const KvShellConstEdgeHandle side = l.side[c.side];
            if (l.valence[static_cast<size_t>(c.corner)] == 3 && BranchAt(s_, side, l.corner[c.corner]) &&
                Flat(side, minCos))
                return Delete(side);
        }
        return 0;
    }

    int FourSided(const Loop& l) {
        const std::vector<double>& L = l.length;
        // Each long side must be strictly longer than both short ones: 10, 1, 9, 2 passes, while
        // 10, 3, 2, 1 and four equal sides are left alone.
        if (!(L[0] > L[1] && L[0] > L[3] && L[2] > L[1] && L[2] > L[3])) return 0;
        double m0 = 1.0, m2 = 1.0;
        // A veto on either long side usually means that the neighbour across it is narrow too, so
        // the whole strip is handled instead of this face group alone.
        if (!Flat(l.side[0], m0) || !Flat(l.side[2], m2)) return Strip(l);
        const std::vector<int64_t>& d = l.valence;
        const int key = s_.GetFaceGroupKey(l.fg);
        if (d[0] == 3 && d[1] == 3 && d[2] == 3 && d[3] == 3) {
            // The limit is 135 degrees (3/4 pi), measured between the surroundings beyond the two
            // long sides. If any two of their normals differ by that much or more, neither long
            // side is deleted.
            if (!(JdGetMaxNormalAngleBetweenConstEdges(group_, shell_, l.side[0], l.side[2], l.fg) < 2.356194490192345))
                return 0;
            // The larger minimum cosine marks the gentler side: with m0 0.98 and m2 0.90 side 0 is
            // tried first, and side 2 (2 - 0) only if side 0 is refused.
            const int flatter = m0 > m2 ? 0 : 2;
            if (JdDeleteConstEdgeBetweenStraightJunctions(group_, shell_, l.side[flatter])) {
                std::printf("Deleted fgKey %d A\n", key);
                return 1;
            }
            if (JdDeleteConstEdgeBetweenStraightJunctions(group_, shell_, l.side[2 - flatter])) {
                std::printf("Deleted fgKey %d B\n", key);
                return 1;
            }
            return 0;
        }
        // A long side can go only if both its ends are three-way, so that two const edges remain
        // to join at each. Side 2 ends at corners 2 and 3, side 0 at corners 0 and 1; counts 4, 3,
        // 3, 3 therefore choose side 2.
        if (d[2] == 3 && d[3] == 3 && (d[0] > 3 || d[1] > 3)) return DeleteFlatSide(l, 2, m2);
        if (d[0] == 3 && d[1] == 3 && (d[2] > 3 || d[3] > 3)) return DeleteFlatSide(l, 0, m0);
        // What reaches this point with two opposite three-way corners, such as counts 3, 4, 3, 4,
        // has a busy corner at one end of each long side. Neither can simply be deleted, so one
        // end is slid away first.
        const bool diagonal = (d[0] == 3 && d[2] == 3 && (d[1] > 3 || d[3] > 3)) ||
                              (d[1] == 3 && d[3] == 3 && (d[0] > 3 || d[2] > 3));
        if (m0 > kFlat && m2 > kFlat && diagonal) return JdCollapseNarrowFourSidedFaceGroup(group_, shell_, l.side, l.corner, l.valence);
        return 0;
    }

private:
    bool Flat(KvShellConstEdgeHandle ce, double& minCos) const {
        return JdGetMinDihedralCosAlongConstEdge(minCos, s_, ce, polygons_) == 1;
    }

    int Delete(KvShellConstEdgeHandle ce) { return group_.DeleteConstEdgeMergeFaceGroup(shell_, ce, 1); }

    // k is 0 or 2, which keeps corner k + 1 in range. One sharp piece is enough to refuse the
    // side: a minimum cosine of 0.5 (60 degrees) fails, 0.9 (about 26 degrees) passes.
    int DeleteFlatSide(const Loop& l, int k, double minCos) {
        if (!(minCos > kFlat)) return 0;
        const KvShellConstEdgeHandle side = l.side[k];
        // Read while the const edge still exists, because the message is printed after its
        // deletion.
        const int ceKey = static_cast<int>(s_.GetConstEdgeKey(side));
        if (!JdDeleteConstEdgeIfBranchAtBothEnds(group_, shell_, side, l.corner[k], l.corner[k + 1])) return 0;
        std::printf("Deleted ceKey %d fgKey %d\n", ceKey, s_.GetFaceGroupKey(l.fg));
        return 1;
    }

    int Strip(const Loop& l) { return JdRemoveNarrowFaceGroupStrip(group_, shell_, l.fg, l.side, narrowKeys_); }

    JdShellGroup& group_;
    JdShellHandle shell_;
    JdShell& s_;
    const KvShellPolygonStore& polygons_;
    const KvKeyStore& narrowKeys_;
};

// The side of a four-sided loop opposite side k, or -1.
int OppositeLongSide(const JdShell& s, JdShellFaceGroupHandle g, KvShellConstEdgeHandle side,
                     KvArray<KvShellConstEdgeHandle>& sides) {
    KvArray<KvShellVertexHandle> corners;
    if (!s.GetFaceGroupBoundaryLoop(sides, corners, g) || sides.GetN() != 4) return -1;
    const double l1 = s.GetConstEdgeLength(sides[1]), l2 = s.GetConstEdgeLength(sides[2]),
                 l3 = s.GetConstEdgeLength(sides[3]);
    // Side 2 must be longer than both its neighbours, for instance 9 against 1 and 2. A walk that
    // enters through a short side gets -1 below, since it would not be crossing the strip.
    if (!(l2 > l1 && l2 > l3)) return -1;
    if (sides[0] == side) return 2;
    if (sides[2] == side) return 0;
    return -1;
}

}  // namespace

// Looks up the polygons at each piece and keeps the smallest dot product of their normals. Normals
// 20 and 60 degrees apart at two pieces give 0.94 and 0.5, so the result is 0.5. After a return of
// 0 minCos covers only the pieces seen so far and must not be used.
int JdGetMinDihedralCosAlongConstEdge(double& minCos, const JdShell& shell, KvShellConstEdgeHandle ce,
                                      const KvShellPolygonStore& narrow) {
    minCos = 1.0;
    for (const auto& [a, b] : Pieces(shell, ce)) {
        int64_t n = 0;
        KvShellPolygonView users;
        shell.searchTable.FindPolygonListByEdge(n, users, &shell.shl, a, b);
        if (n > 2) return 0;
        // A piece with a single polygon has no angle to measure, so it neither lowers the cosine
        // nor vetoes the side.
        if (n != 2) continue;
        if (narrow.IsIncluded(users[0]) && narrow.IsIncluded(users[1])) return 0;
        minCos = std::min(minCos, shell.shl.GetNormalOfPolygon(users[0]).Dot(shell.shl.GetNormalOfPolygon(users[1])));
    }
    return 1;
}

int JdDeleteConstEdgeIfBranchAtBothEnds(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle ce,
                                        KvShellVertexHandle a, KvShellVertexHandle b) {
    JdShell* s = group.GetShell(shell);
    // Both ends are tested before anything is changed, so a refusal leaves the shell as it was.
    if (!s || !BranchAt(*s, ce, a) || !BranchAt(*s, ce, b)) return 0;
    group.DeleteConstEdgeMergeFaceGroup(shell, ce, 1);
    return 1;
}

int JdDeleteConstEdgeBetweenStraightJunctions(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle ce) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    VertexList list;
    int loop = 0;
    s->GetConstEdge(list, loop, ce);
    // A loop has no end vertices at which the branch test could be made.
    if (loop || list.GetN() < 2) return 0;
    return JdDeleteConstEdgeIfBranchAtBothEnds(group, shell, ce, list[0], list[list.GetN() - 1]);
}

double JdGetMaxNormalAngleBetweenConstEdges(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle a,
                                            KvShellConstEdgeHandle b, JdShellFaceGroupHandle f) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0.0;
    auto along = [&](KvShellConstEdgeHandle ce) {
        std::vector<KvVec3> normals;
        for (const auto& [x, y] : Pieces(*s, ce)) {
            int64_t n = 0;
            KvShellPolygonView users;
            s->searchTable.FindPolygonListByEdge(n, users, &s->shl, x, y);
            for (int64_t i = 0; i < n; ++i)
                if (s->FindFaceGroupFromPolygon(users[i]) != f) normals.push_back(s->shl.GetNormalOfPolygon(users[i]));
        }
        return normals;
    };
    // The largest angle belongs to the smallest cosine. If either const edge yields no normals,
    // the value stays 1 and the angle is 0.
    double smallest = 1.0;
    for (const KvVec3& na : along(a))
        for (const KvVec3& nb : along(b)) smallest = std::min(smallest, na.Dot(nb));
    // Rounding can push the dot product of two unit normals slightly past 1, where acos would
    // return NaN.
    return std::acos(std::clamp(smallest, -1.0, 1.0));
}

int JdCollapseNarrowFourSidedFaceGroup(JdShellGroup& group, JdShellHandle shell,
                                       const KvArray<KvShellConstEdgeHandle>& e, const KvArray<KvShellVertexHandle>& c,
                                       const std::vector<int64_t>& d) {
    struct Try {
        int moved, from, to, deleted;
    };
    // Each try moves the three-way end of a long side whose other end is busy, and then deletes
    // the opposite long side. Counts 3, 4, 3, 4 give two tries: side 2 slides from corner 2 to
    // corner 1 and side 0 goes, or side 0 slides from corner 0 to corner 3 and side 2 goes.
    std::vector<Try> tries;
    if (d[2] > 3 && d[3] == 3) tries.push_back({2, 3, 0, 0});
    if (d[3] > 3 && d[2] == 3) tries.push_back({2, 2, 1, 0});
    if (d[0] > 3 && d[1] == 3) tries.push_back({0, 1, 2, 2});
    if (d[1] > 3 && d[0] == 3) tries.push_back({0, 0, 3, 2});
    // All tries run with 0 as the last argument of the move before any of them is repeated with 1.
    for (int pass = 0; pass < 2; ++pass)
        for (const Try& t : tries) {
            if (!BranchAt(*shell, e[t.moved], c[t.from])) continue;
            // Each try has its own compound edit, so a failed move is closed separately before the
            // next one begins.
            JdCompoundEdit edit(group);
            VertexList added, removed;
            if (!group.MoveConstEdgeEnd(added, removed, shell, e[t.moved], c[t.from], c[t.to], pass)) {
                edit.Done(0);
                continue;
            }
            // The new course of the moved side divides the face groups first; only then does
            // deleting the other long side merge what lies on either side of it.
            group.SplitFaceGroupsByPolyline(shell, added.GetN(), added.GetArray());
            group.DeleteConstEdgeMergeFaceGroup(shell, e[t.deleted], 1);
            return edit.Done(1);
        }
    return 0;
}

int JdRemoveNarrowFaceGroupStrip(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle narrow,
                                 const KvArray<KvShellConstEdgeHandle>& sides, const KvKeyStore& narrowKeys) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    // Both walks finish before the first deletion, because they step through face groups that the
    // deletions merge. This also lets the return for a closed strip leave the shell untouched.
    std::vector<std::vector<KvShellConstEdgeHandle>> chains;
    for (int start : {0, 2}) {
        std::vector<KvShellConstEdgeHandle> chain;
        JdShellFaceGroupHandle f = narrow;
        KvShellConstEdgeHandle side = sides[start];
        for (;;) {
            chain.push_back(side);
            JdShellFaceGroupHandle g = s->GetOppositeFaceGroup(f, side);
            if (g == narrow) return 0;  // the strip closes on itself
            // The walk ends at a missing or wide neighbour, with the side just added as the outer
            // limit of the strip.
            if (!g || !narrowKeys.IsIncluded(static_cast<uint32_t>(s->GetFaceGroupKey(g)))) break;
            KvArray<KvShellConstEdgeHandle> gSides;
            const int opposite = OppositeLongSide(*s, g, side, gSides);
            if (opposite < 0) break;
            side = gSides[opposite];
            f = g;
        }
        chains.push_back(chain);
    }
    int deleted = 0;
    // The last side of each chain stays as the new boundary. If two narrow neighbours lie beyond
    // side 0, its chain has three sides and the first two go; if the neighbour is wide, the chain
    // has one side and nothing is deleted.
    for (const std::vector<KvShellConstEdgeHandle>& chain : chains)
        for (size_t i = 0; i + 1 < chain.size(); ++i) deleted |= group.DeleteConstEdgeMergeFaceGroup(shell, chain[i], 1);
    return deleted ? 1 : 0;
}

namespace {

// Runs one case of the removal on a boundary loop of n sides.
template <typename Case>
int RemoveWithLoop(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                   const KvArray<KvShellConstEdgeHandle>& sides, const KvArray<KvShellVertexHandle>& corners,
                   const KvShellPolygonStore& polygons, const KvKeyStore& narrowKeys, Case run) {
    JdShell* s = group.GetShell(shell);
    // The cases use fixed indices and Measure reads a corner for each side, so both lists must
    // have exactly n entries.
    if (!s || sides.GetN() != n || corners.GetN() != n) return 0;
    NarrowRemoval removal(group, shell, polygons, narrowKeys);
    return run(removal, Measure(*s, fg, sides, corners));
}

}  // namespace

int JdRemoveNarrowThreeSidedFaceGroup(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg,
                                      const KvArray<KvShellConstEdgeHandle>& sides,
                                      const KvArray<KvShellVertexHandle>& corners, const KvShellPolygonStore& polygons,
                                      const KvKeyStore& narrowKeys) {
    return RemoveWithLoop(group, shell, fg, 3, sides, corners, polygons, narrowKeys,
                          [](NarrowRemoval& r, const Loop& l) { return r.ThreeSided(l); });
}

int JdRemoveNarrowFourSidedFaceGroup(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg,
                                     const KvArray<KvShellConstEdgeHandle>& sides,
                                     const KvArray<KvShellVertexHandle>& corners, const KvShellPolygonStore& polygons,
                                     const KvKeyStore& narrowKeys) {
    return RemoveWithLoop(group, shell, fg, 4, sides, corners, polygons, narrowKeys,
                          [](NarrowRemoval& r, const Loop& l) { return r.FourSided(l); });
}

int JdRemoveOneNarrowFaceGroup(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                               const KvArray<KvShellConstEdgeHandle>& sides,
                               const KvArray<KvShellVertexHandle>& corners, const KvShellPolygonStore& polygons,
                               const KvKeyStore& narrowKeys) {
    if (n == 3) return JdRemoveNarrowThreeSidedFaceGroup(group, shell, fg, sides, corners, polygons, narrowKeys);
    if (n == 4) return JdRemoveNarrowFourSidedFaceGroup(group, shell, fg, sides, corners, polygons, narrowKeys);
    // Loops with any other number of sides are left as they are.
    return 0;
}

int JdRemoveNarrowFaceGroup(JdShellGroup& group, JdShellHandle shell, int64_t count,
                            const JdShellFaceGroupHandle* narrow) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    // Polygons and keys of all listed face groups are gathered before the first removal, so later
    // tests still recognise the narrow polygons after some of them have been merged into
    // neighbours.
    KvShellPolygonStore polygons(&s->shl);
    KvKeyStore keys;
    keys.EnableAutoResizing();
    std::vector<int32_t> order;
    for (int64_t i = 0; i < count; ++i) {
        KvArray<KvShellPolygonHandle> members;
        s->GetFaceGroupLivePolygon(members, narrow[i]);
        polygons.AddPolygon(members.GetN(), members.GetArray());
        const int32_t key = s->GetFaceGroupKey(narrow[i]);
        keys.AddKey(static_cast<uint32_t>(key));
        // The order is kept as keys, not handles, because a removal can do away with a face group
        // that is still waiting its turn.
        order.push_back(key);
    }
    JdCompoundEdit edit(group);
    for (int32_t key : order) {
        JdShellFaceGroupHandle fg = s->FindFaceGroup(static_cast<uint32_t>(key));
        if (!fg || !s->IsLiveFaceGroup(fg)) continue;  // merged away by an earlier removal
        KvArray<KvShellConstEdgeHandle> sides;
        KvArray<KvShellVertexHandle> corners;
        // The boundary is fetched anew for each face group, since earlier removals may have
        // deleted or joined its const edges.
        if (!s->GetFaceGroupBoundaryLoop(sides, corners, fg)) continue;
        JdRemoveOneNarrowFaceGroup(group, shell, fg, sides.GetN(), sides, corners, polygons, keys);
    }
    return edit.Done(1);
}
