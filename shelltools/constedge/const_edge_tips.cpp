// Free tips of const edges: where a tip should continue, and extending it
// along the straightest shell edges to another tip.
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/constedge/const_edge_container.h"

namespace {


// A possible join between two free tips: path runs from the tip of source to the tip of target,
// both ends included. score is the largest bend met on the way, in radians, so a smaller score is
// a smoother join.
struct KvConstEdgeTipCandidate {
    KvArray<KvShellVertexHandle, 64> path;
    double score = 0.0;
    KvShellConstEdgeHandle source = nullptr;
    KvShellConstEdgeHandle target = nullptr;
};

}  // namespace

// Cosine of the angle between a and b as seen along n, which must have unit length for the
// subtraction to remove the whole normal part. With n=(0,0,1), a=(1,0,1) and b=(1,0,-1) both
// flatten to (1,0,0) and the answer is 1, although a and b are perpendicular in space. A vector
// parallel to n flattens to nothing and gives 0, the same as a right angle.
double KvGetProjectedAngleCos(const KvVec3& n, const KvVec3& a, const KvVec3& b) {
    KvVec3 pa = a - n * n.Dot(a), pb = b - n * n.Dot(b);
    if (!pa.Normalize() || !pb.Normalize()) return 0.0;
    return pa.Dot(pb);
}

// Searches over the shell edges from start, keeping in best the shortest length known for a vertex
// and queueing the vertex again when a shorter way to it turns up. found and length hold the
// nearest accepted vertex so far and prune what is still queued.
KVRESULT KvShellConstEdgeContainer::FindNearestConstEdgeVertex(KvShellVertexHandle& found, double& length,
                                                               const KvShell& shell, KvShellVertexHandle start,
                                                               int64_t nExcluded,
                                                               const KvShellConstEdgeHandle* excluded,
                                                               int searchType) const {
    found = nullptr;
    length = 0.0;
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return KVERR;
    KvHashTable<double> best(shell.GetNumVertex() / 4 + 1);
    best.UpdateElement(shell.GetSearchKey(start), 0.0);
    std::vector<KvShellVertexHandle> work{start};
    const KvVec3 p0 = KvShellVertexPosition(shell, start);
    KvArray<KvShellVertexHandle, 16> joined;
    // The body appends to work, which may move its storage, so the loop goes by index and reads
    // the size afresh.
    for (size_t w = 0; w < work.size(); ++w) {
        const KvShellVertexHandle c = work[w];
        double u = 0.0;
        best.FindElement(shell.GetSearchKey(c), &u);
        if (found && u + KvTolerance > length) continue;
        const KvVec3 pc = KvShellVertexPosition(shell, c);
        table->GetConnectedVertexList(joined, &shell, c);
        for (KvShellVertexHandle n : joined) {
            const KvVec3 pn = KvShellVertexPosition(shell, n);
            // Steps that come closer to start in a straight line are not taken, so length is the
            // shortest among outward paths, which can be longer than the shortest way over all
            // edges.
            if ((pn - p0).SquareLength() < (pc - p0).SquareLength()) continue;
            const double e = u + (pn - pc).Length();
            const uint32_t key = shell.GetSearchKey(n);
            double stored = 0.0;
            if (best.FindElement(key, &stored)) {
                // The gain must exceed the tolerance, otherwise rounding could queue paths of
                // equal length again and again.
                if (!(e + KvTolerance < stored)) continue;
                best.DeleteElement(key);
            }
            if (found && !(e < length)) continue;
            int64_t count = 0;
            const KvShellConstEdgeHandle* list = nullptr;
            FindConstEdgeFromVertex(shell, n, count, list);
            if (count > 0) {
                bool skip = false;
                for (int64_t i = 0; i < count && !skip; ++i)
                    for (int64_t j = 0; j < nExcluded && !skip; ++j) skip = list[i] == excluded[j];
                // 0 takes any vertex on a const edge, 1 a junction of three or more, 2 a vertex
                // used by exactly one. Any other value accepts nothing.
                const bool accepted = searchType == 0 || (searchType == 1 && count > 2) || (searchType == 2 && count == 1);
                if (!skip && accepted) {
                    found = n;
                    length = e;
                }
                // Accepted or not, a vertex on a const edge ends this branch: it enters neither
                // best nor work, so no path runs through it.
                continue;
            }
            best.UpdateElement(key, e);
            work.push_back(n);
        }
    }
    return found ? KVOK : KVERR;
}

// Greedy walk from start that takes the straightest edge at each vertex and succeeds on reaching a
// vertex that has a const edge. start itself is not tested, so it may be a tip. budget is the
// total turning allowed, in radians. After KVERR path may still hold the part already walked.
KVRESULT KvShellConstEdgeContainer::MakeSmoothExtensionPath(KvArray<KvShellVertexHandle, 64>& path,
                                                            const KvShell& shell, KvShellVertexHandle start,
                                                            const KvVec3& direction, double budget) const {
    path.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return KVERR;
    path.Append(start);
    KvVec3 d = direction;
    d.Normalize();
    KvShellVertexHandle c = start;
    KvArray<KvShellVertexHandle, 16> joined;
    // A straight edge ring (a cylinder rim) never spends the budget: the walk
    // ends when it comes back to a vertex or has taken a step per vertex.
    KvHashTable<int> passed(shell.GetNumVertex() / 4 + 1);
    passed.UpdateElement(shell.GetSearchKey(start), 1);
    const int64_t maxSteps = shell.GetNumVertex();
    // The budget is looked at before a step, not after it. With 0.5 left and turns of 0.3 and 0.4
    // the second step is still made; it counts if it lands on a const edge, otherwise the walk
    // ends there.
    for (int64_t step = 0; budget > 0.0 && step < maxSteps; ++step) {
        KvVec3 normal;
        // With a normal the turn is measured within the surface, so following a curved shell
        // straight ahead costs little. Without one the angle in space is used.
        const bool haveNormal = shell.GetAverageNormalAtVertex(normal, c) && normal.Normalize();
        const KvVec3 pc = KvShellVertexPosition(shell, c);
        table->GetConnectedVertexList(joined, &shell, c);
        KvShellVertexHandle next = nullptr;
        double bestCos = -1.0;
        KvVec3 nextDir;
        for (KvShellVertexHandle n : joined) {
            KvVec3 s = KvShellVertexPosition(shell, n) - pc;
            if (s.Length() <= KvTolerance) continue;
            s.Normalize();
            const double cs = haveNormal ? KvGetProjectedAngleCos(normal, d, s) : d.Dot(s);
            // The first usable neighbour is taken whatever its cosine, so next is null only when
            // no edge has a usable length. Equal cosines keep the earlier neighbour.
            if (!next || cs > bestCos) {
                next = n;
                bestCos = cs;
                nextDir = s;
            }
        }
        if (!next) return KVERR;
        // The edge just walked is also in joined, with a cosine near -1. At a dead end it is the
        // best one left, and this test turns that step back into a failure.
        if (passed.FindElement(shell.GetSearchKey(next)) == 1) return KVERR;
        passed.UpdateElement(shell.GetSearchKey(next), 1);
        budget -= std::acos(std::clamp(bestCos, -1.0, 1.0));
        d = nextDir;
        path.Append(next);
        c = next;
        if (GetNumConstEdgeConnectedVertex(shell, c) > 0) return KVOK;
    }
    return KVERR;
}

// Follows the smooth extension from the free tip of ce and accepts it only if it arrives at a
// vertex of a single other end, nearly in line with that end. minCos and path are written on
// success alone, so a caller's values survive a failure.
KVRESULT KvShellConstEdgeContainer::FindSmoothTipToTipPath(double& minCos, KvArray<KvShellVertexHandle, 64>& path,
                                                           const KvShell& shell, KvShellConstEdgeHandle ce,
                                                           KvShellVertexHandle tip, double bendThreshold,
                                                           double budget, int verbose) const {
    KvVec3 t;
    if (!GetConstEdgeTipVector(t, shell, ce, tip) || !t.Normalize()) return KVERR;
    if (verbose == 1) {
        KvPrintf("Tip Vector=(%s)\n", t.Txt(KV_VEC3_PRINT_FORMAT));
        KvPrintf("Bend Angle Threshold=%lf deg\n", bendThreshold * 180.0 / M_PI);
    }
    KvArray<KvShellVertexHandle, 64> p;
    if (!MakeSmoothExtensionPath(p, shell, tip, t, budget) || p.GetN() < 2) return KVERR;
    if (verbose == 1) {
        KvPrintf("Smooth Extension Path\n");
        for (KvShellVertexHandle v : p) KvPrintf("(%s)\n", KvShellVertexPosition(shell, v).Txt(KV_VEC3_PRINT_FORMAT));
    }
    // The bends here are angles in space, unlike the projected ones of the walk, and the first
    // compares the tip vector with the first edge. They only lower minCos; bendThreshold is
    // applied to the arrival alone.
    double m = 1.0;
    KvVec3 prev = t;
    for (int64_t i = 1; i < p.GetN(); ++i) {
        KvVec3 s = KvShellVertexPosition(shell, p[i]) - KvShellVertexPosition(shell, p[i - 1]);
        if (!s.Normalize()) continue;
        m = std::min(m, prev.Dot(s));
        prev = s;
    }
    const KvShellVertexHandle last = p[p.GetN() - 1];
    int64_t count = 0;
    const KvShellConstEdgeHandle* list = nullptr;
    FindConstEdgeFromVertex(shell, last, count, list);
    if (count != 1 || GetNumConstEdgeConnectedVertex(shell, last) != 1) return KVERR;
    KvVec3 f;
    if (!GetConstEdgeTipVector(f, shell, list[0], last) || !f.Normalize()) return KVERR;
    // The tip vector of the reached const edge faces the incoming path, hence the minus sign.
    // Arriving along (1,0,0) at a tip vector of (-1,0,0) gives 1, no bend at all.
    const double arrival = -prev.Dot(f);
    // Cosines fall as angles grow: with a threshold of 45 degrees the limit is about 0.707, and an
    // arrival of 0.5, which is 60 degrees, is refused.
    if (arrival < std::cos(bendThreshold)) return KVERR;
    minCos = std::min(m, arrival);
    path = p;
    return KVOK;
}

namespace {

// Candidates from both free tips of ce.
void CollectTipToTipCandidate(std::vector<KvConstEdgeTipCandidate>& out, const KvShellConstEdgeContainer& ce,
                              KvShellConstEdgeHandle e, const KvShell& shell, double bend, double budget,
                              int reverseTest, int verbose) {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    // A loop has no free tips, and reading both ends needs at least two vertices.
    if (ce.IsLoop(e) == 1 || !ce.GetConstEdge(e, n, v) || n < 2) return;
    for (KvShellVertexHandle t : {v[0], v[n - 1]}) {
        if (verbose == 1) {
            KvPrintf("Tip VtKey=%d\n", static_cast<int>(shell.GetSearchKey(t)));
            KvPrintf("Const Edge Count=%d\n", static_cast<int>(ce.GetNumConstEdgeConnectedVertex(shell, t)));
        }
        double minCos = 1.0;
        KvArray<KvShellVertexHandle, 64> path;
        if (ce.GetNumConstEdgeConnectedVertex(shell, t) != 1 ||
            !ce.FindSmoothTipToTipPath(minCos, path, shell, e, t, bend, budget, verbose))
            continue;
        const KvShellVertexHandle last = path[path.GetN() - 1];
        int64_t count = 0;
        const KvShellConstEdgeHandle* list = nullptr;
        ce.FindConstEdgeFromVertex(shell, last, count, list);
        if (count != 1) {
            if (verbose == 1) KvPrintf("Missed Reverse Test 1\n");
            continue;
        }
        const KvShellConstEdgeHandle f = list[0];
        // The greedy walk need not give the same route both ways. This test asks that the walk
        // from the reached tip comes back to t; the vertices in between are not compared.
        if (reverseTest == 1) {
            double backCos = 1.0;
            KvArray<KvShellVertexHandle, 64> back;
            // back may be indexed only after a successful search, which guarantees at least two
            // vertices, so the order of the two conditions matters.
            if (!ce.FindSmoothTipToTipPath(backCos, back, shell, f, last, bend, budget, verbose) ||
                back[back.GetN() - 1] != t) {
                if (verbose == 1) KvPrintf("Missed Reverse Test 2\n");
                continue;
            }
        }
        const double score = std::acos(std::clamp(minCos, -1.0, 1.0));
        if (verbose == 1) {
            KvPrintf("ok\n");
            KvPrintf("Max Bend Angle %lf\n", score * 180.0 / M_PI);
        }
        KvConstEdgeTipCandidate c;
        c.path = path;
        c.score = score;
        c.source = e;
        c.target = f;
        out.push_back(c);
    }
}

}  // namespace

// Gathers the joins for all const edges first, filters and ranks them, and only then changes the
// container. Every search therefore sees the same const edges, and the iteration is not disturbed
// by edits. KVOK means that at least one const edge was extended.
KVRESULT KvShellConstEdgeContainer::ConnectTipToTip(const KvShell& shell, double bendThreshold, double budget,
                                                    int reverseTest, int mutualTest, int verbose) {
    std::vector<KvConstEdgeTipCandidate> candidates;
    for (KvShellConstEdgeHandle e = FindNextConstEdge(nullptr); e; e = FindNextConstEdge(e))
        CollectTipToTipCandidate(candidates, *this, e, shell, bendThreshold, budget, reverseTest, verbose);
    if (mutualTest == 1) {
        // Each end must have the other as its nearest vertex on a single const edge, its own const
        // edge left out. A join between the two tips of one const edge fails here, because its far
        // end lies on the excluded edge.
        auto mutual = [&](const KvConstEdgeTipCandidate& c) {
            const KvShellVertexHandle first = c.path[0], last = c.path[c.path.GetN() - 1];
            KvShellVertexHandle v = nullptr;
            double l = 0.0;
            return FindNearestConstEdgeVertex(v, l, shell, first, 1, &c.source, 2) && v == last &&
                   FindNearestConstEdgeVertex(v, l, shell, last, 1, &c.target, 2) && v == first;
        };
        std::erase_if(candidates, [&](const KvConstEdgeTipCandidate& c) { return !mutual(c); });
    }
    // Smoother joins go first, since an extension can use up a tip that a later candidate wanted.
    // The stable sort keeps ties in the order of collection.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const KvConstEdgeTipCandidate& a, const KvConstEdgeTipCandidate& b) { return a.score < b.score; });
    bool extended = false;
    // The call stands left of the || so that it runs for every candidate, even after one has
    // succeeded. Candidates may be out of date by now, and the extension checks the ends and the
    // inner vertices again.
    for (const KvConstEdgeTipCandidate& c : candidates)
        extended = ExtendConstEdgeAlongPath(shell, c.path.GetN(), c.path.GetArray()) || extended;
    return extended ? KVOK : KVERR;
}

// Lengthens the const edge that ends at path[0] up to path[n - 1]. The const edge at the far end
// must exist but is not changed, so the two meet there without being merged.
KVRESULT KvShellConstEdgeContainer::ExtendConstEdgeAlongPath(const KvShell& shell, int64_t n,
                                                             const KvShellVertexHandle* path) {
    if (n < 2) return KVERR;
    // The single open const edge that ends at v, or null.
    auto endingAt = [&](KvShellVertexHandle v) -> KvShellConstEdgeHandle {
        int64_t count = 0;
        const KvShellConstEdgeHandle* list = nullptr;
        FindConstEdgeFromVertex(shell, v, count, list);
        if (count != 1 || IsLoop(list[0]) == 1) return nullptr;
        const KvArray<KvShellVertexHandle, 1>& l = list[0]->payload.vertexList;
        return l.GetN() > 0 && (l[0] == v || l[l.GetN() - 1] == v) ? list[0] : nullptr;
    };
    const KvShellConstEdgeHandle a = endingAt(path[0]);
    if (!a || !endingAt(path[n - 1])) return KVERR;
    // Only the vertices strictly between the ends are tested; with n of 2 there are none. A const
    // edge on one of them would be crossed by the extension.
    for (int64_t i = 1; i + 1 < n; ++i) {
        int64_t count = 0;
        const KvShellConstEdgeHandle* list = nullptr;
        FindConstEdgeFromVertex(shell, path[i], count, list);
        if (count > 0) return KVERR;
    }
    const KvArray<KvShellVertexHandle, 1>& old = a->payload.vertexList;
    const int64_t m = old.GetN();
    std::vector<KvShellVertexHandle> joined;
    // The path continues the list at its back. The shared vertex is dropped once: 1 2 3 with path
    // 3 4 5 becomes 1 2 3 4 5.
    if (old[m - 1] == path[0]) {
        joined.assign(old.begin(), old.end() - 1);
        joined.insert(joined.end(), path, path + n);
    } else {
        // Here path[0] is the front of the list, so the path goes in reversed: 5 6 7 with path 5 4
        // 3 becomes 3 4 5 6 7.
        joined.assign(path, path + n);
        std::reverse(joined.begin(), joined.end());
        joined.insert(joined.end(), old.begin() + 1, old.end());
    }
    return ModifyConstEdgeVtList(a, shell, static_cast<int64_t>(joined.size()), joined.data());
}

// Uses the container's own step pointer, so a caller that is in the middle of a
// StepConstEdgePointer loop loses its place. The length limit itself is not included.
KVRESULT KvShellConstEdgeContainer::FindShortConstEdgeHair(KvArray<KvShellConstEdgeHandle, 16>& out,
                                                           const KvShell& shell, double length) {
    out.Set(0, nullptr);
    RewindConstEdgePointer();
    for (KvShellConstEdgeHandle e = StepConstEdgePointer(); e; e = StepConstEdgePointer()) {
        KvShellVertexHandle tip[2];
        if (GetConstEdgeFreeTip(tip, shell, e) && GetConstEdgeLength(shell, e) < length) out.Append(e);
    }
    return out.GetN() > 0 ? KVOK : KVERR;
}
