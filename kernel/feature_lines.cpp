/*
 * Searches a shell without changing it, for lines of feature edges, closed loops of them and
 * connected polygon regions. Lines are followed vertex by vertex: one predicate decides whether a
 * vertex pair is a feature edge, and a helper picks the only way onward. A loop is either one line
 * that returns to its start or two lines from the same start that meet at the same end. Regions
 * grow from a seed through neighbours that pass a second predicate, with a visited table keeping
 * each polygon from being taken twice.
 */
#include "kernel/feature_lines.h"

#include <algorithm>
#include <cmath>

#include "foundation/hash_table.h"
#include "kernel/polygon_list_utilities.h"
#include "kernel/shell_group.h"

namespace {

// The criterion with its cosines taken once.
class EdgeTest {
public:
    // Shell and criterion are held by reference and must outlive the test. The cosines are copies,
    // so changing an angle in the criterion afterwards has no effect here.
    EdgeTest(const JdShell& s, const JdShellFeatureEdgeCriterion& c)
        : s_(s), c_(c), cos1_(std::cos(c.angle1)), cos2_(std::cos(c.angle2)), cos3_(std::cos(c.angle3)) {}

    bool operator()(KvShellVertexHandle a, KvShellVertexHandle b) const {
        const KvShell& shl = s_.shl;
        // Modes 5 and 6 ask the const edges before the polygon lookup below, so in mode 5 a piece
        // counts whatever polygons use it.
        if (c_.mode == 5) return s_.constEdge.IsEdgePieceConstrained(shl, a, b) == 1;
        if (c_.mode == 6)
            return s_.constEdge.IsEdgePieceConstrained(shl, a, b) != 1 && s_.IsFaceGroupBoundaryEdge(a, b) == 1;
        const KvShellPolygonView users = s_.searchTable.FindPolygonListByEdge(&shl, a, b);
        if (!users) return false;
        const int64_t n = users->GetN();
        switch (c_.mode) {
            case 0:
                return n == 1;
            case 1:
                // A smaller dot product means a sharper edge: with angle1 at 30 degrees the limit
                // is 0.866, so normals 45 degrees apart (0.707) pass and normals 20 degrees apart
                // (0.940) do not.
                return n == 2 && NormalDot(*users) < cos1_;
            case 2:
                return n > 2;
            case 3: {
                if (n != 2) return false;
                // A sharp angle between the normals is enough by itself; only flatter edges go on
                // to the folding check with the other two angles.
                if (NormalDot(*users) < cos1_) return true;
                int count = 0;
                KvShellPolygonHandle list[2];
                return JdCheckFoldingEdge(count, list, shl, s_.searchTable, a, b, &cos2_, &cos3_) == 1;
            }
            case 4: {
                if (!c_.edgeSet) return false;
                // The set is looked up by the search keys of the two end vertices, not by their
                // handles.
                const uint32_t keys[2] = {shl.GetSearchKey(a), shl.GetSearchKey(b)};
                return c_.edgeSet->FindElement(2, keys) != nullptr;
            }
            default:
                return false;
        }
    }

private:
    // Reads the first two users without a check, so callers must first make sure that the edge has
    // two polygons.
    double NormalDot(const KvShellPolygonView& users) const {
        return s_.shl.GetNormalOfPolygon(users[0]).Dot(s_.shl.GetNormalOfPolygon(users[1]));
    }

    const JdShell& s_;
    const JdShellFeatureEdgeCriterion& c_;
    double cos1_, cos2_, cos3_;
};

// The next vertex of the line after `current` (come from `previous`), or
// null where the line ends (open end or branch).
KvShellVertexHandle NextOnLine(const JdShell& s, const JdShellFeatureEdgeCriterion& c, const EdgeTest& test,
                               KvShellVertexHandle previous, KvShellVertexHandle current) {
    KvArray<KvShellVertexHandle, 16> around;
    if (c.mode == 5) {
        s.constEdge.GetConstEdgeConnectedVertex(around, s.shl, current);
        // The vertex just left is one of the neighbours here, so a line that goes on has exactly
        // two: one means an open end, three or more a branch.
        if (around.GetN() != 2) return nullptr;
        if (around[0] != previous) return around[0];
        return around[1] != previous ? around[1] : nullptr;
    }
    s.searchTable.GetConnectedVertexList(around, &s.shl, current);
    KvShellVertexHandle candidate = nullptr;
    for (KvShellVertexHandle w : around) {
        // The previous vertex is skipped before counting, so here a single match is the way onward
        // and a second one is a branch.
        if (w == previous || !test(current, w)) continue;
        if (candidate) return nullptr;  // the line branches here
        candidate = w;
    }
    return candidate;
}

// The sharpest corner's cosine; -1 for fewer than three vertices.
double SharpestCornerCos(const KvShell& shl, KvShellPolygonHandle p) {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    if (!shl.GetVertexListOfPolygon(n, v, p) || n < 3) return -1.0;
    double sharpest = -1.0;
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 here, before, after;
        shl.GetVertexPosition(here, v[i]);
        shl.GetVertexPosition(before, v[(i + n - 1) % n]);
        shl.GetVertexPosition(after, v[(i + 1) % n]);
        KvVec3 d1 = before - here, d2 = after - here;
        // A side no longer than the tolerance stays unnormalized, which avoids dividing by almost
        // nothing; its dot product stays near 0, so the corner counts as about a right angle.
        if (d1.Length() > KvTolerance) d1.Normalize();
        if (d2.Length() > KvTolerance) d2.Normalize();
        // The cosine rises as a corner narrows, so the maximum belongs to the smallest angle: a
        // 3-4-5 triangle has 0, 0.6 and 0.8 and gives 0.8.
        sharpest = std::max(sharpest, d1.Dot(d2));
    }
    return sharpest;
}

// Decides whether a polygon belongs to a region. The scratch modes read marks that the caller must
// have set before growing, and the seed is judged differently from its neighbours in mode 3 only.
class RegionTest {
public:
    RegionTest(const KvShell& shl, const JdShellRegionGrowCriterion& c)
        : shl_(shl), c_(c), cosAngle_(std::cos(c.angle)), cosAngle2_(std::cos(c.angle2)) {}

    bool operator()(KvShellPolygonHandle p, bool seed) const {
        if (shl_.GetSearchKey(p) == 0) return false;
        switch (c_.mode) {
            case 0: {
                KvColor color;
                shl_.GetColorOfPolygon(color, p);
                return color.r == c_.color.r && color.g == c_.color.g && color.b == c_.color.b;
            }
            case 1:
                return p->payload.Scratch() == c_.value;
            case 2:
                return p->payload.Scratch() != c_.value;
            case 3:
                // The comparison turns round after the seed. With a 30 degree angle (0.866), an
                // equilateral triangle (0.5) can start a region but not join one, while a triangle
                // with a 10 degree corner (0.985) can only join.
                return seed ? cosAngle_ > SharpestCornerCos(shl_, p) : SharpestCornerCos(shl_, p) > cosAngle_;
            case 4:
                return Facing(p);
            case 5:
                return Facing(p) && p->payload.Scratch() == c_.value;
            default:
                return false;
        }
    }

private:
    // The direction is used as given, so it must have unit length for angle2 to act as an angle.
    bool Facing(KvShellPolygonHandle p) const { return shl_.GetNormalOfPolygon(p).Dot(c_.direction) > cosAngle2_; }

    const KvShell& shl_;
    const JdShellRegionGrowCriterion& c_;
    double cosAngle_, cosAngle2_;
};

}  // namespace

// Follows the line from a through b only, never backwards from a. If the first edge fails the
// criterion, the result is 0 and the output keeps its old content.
int JdShell::TestFeatureEdge(KvArray<KvShellVertexHandle>& out, KvShellVertexHandle a, KvShellVertexHandle b,
                             const JdShellFeatureEdgeCriterion& criterion) const {
    const EdgeTest test(*this, criterion);
    if (!test(a, b)) return 0;
    out.Set(0, nullptr);
    out.Append(a);
    KvShellVertexHandle previous = a, current = b;
    // A line can pass every edge at most once; the bound only guards
    // against a table that contradicts itself.
    const int64_t limit = static_cast<int64_t>(searchTable.GetNumEdge()) + constEdge.GetNumConstEdge() + 2;
    for (int64_t step = 0; current && step <= limit; ++step) {
        out.Append(current);
        // A closed line ends with its first vertex repeated, as in a, b, c, a; an open one ends at
        // its last vertex.
        if (out.GetN() >= 2 && out[out.GetN() - 1] == out[0]) return 1;
        KvShellVertexHandle next = NextOnLine(*this, criterion, test, previous, current);
        previous = current;
        current = next;
    }
    return 1;
}

int JdShell::FindFeatureLoop(KvArray<KvShellVertexHandle>& out, KvShellVertexHandle a, KvShellVertexHandle b,
                             const JdShellFeatureEdgeCriterion& criterion) const {
    out.Set(0, nullptr);
    KvArray<KvShellVertexHandle> trace;
    if (!TestFeatureEdge(trace, a, b, criterion) || trace.GetN() < 3) return 0;
    const KvShellVertexHandle end = trace[trace.GetN() - 1];
    // Drops the last vertex, which is either the repeated start or the meeting point that the
    // second line adds again.
    out.Set(trace.GetN() - 1, trace.GetArray());
    if (end == trace[0]) return 1;
    KvArray<KvShellVertexHandle, 16> around;
    KvArray<KvShellVertexHandle> back;
    searchTable.GetConnectedVertexList(around, &shl, a);
    for (KvShellVertexHandle c : around) {
        if (c == b || !TestFeatureEdge(back, a, c, criterion)) continue;
        if (back[back.GetN() - 1] != end) continue;
        // The second line is added backwards without its start: a, b, c, d and a, e, d give the
        // loop a, b, c, d, e.
        for (int64_t i = back.GetN() - 1; i >= 1; --i) out.Append(back[i]);
        return 1;
    }
    out.Set(0, nullptr);
    return 0;
}

int JdShell::GrowPolygonRegion(KvArray<KvShellPolygonHandle>& out, KvShellPolygonHandle seed,
                               const JdShellRegionGrowCriterion& criterion) const {
    out.Set(0, nullptr);
    const RegionTest test(shl, criterion);
    KvHashTable<int> visited(256);
    KvArray<KvShellPolygonHandle> work, gathered;
    work.Append(seed);
    visited.AddElement(shl.GetSearchKey(seed), 1);
    if (!test(seed, true)) return 0;
    auto gather = [&](KvShellPolygonHandle q) {
        if (!q) return;
        const uint32_t key = shl.GetSearchKey(q);
        if (visited.FindElement(key)) return;
        // Marked when first met, even if the test then rejects it, so each polygon is tested at
        // most once.
        visited.AddElement(key, 1);
        gathered.Append(q);
    };
    // Reaching maxCount cuts the region short, yet the result is still 1.
    while (work.GetN() > 0 && (criterion.maxCount == 0 || out.GetN() < criterion.maxCount)) {
        const KvShellPolygonHandle p = work[0];
        out.Append(p);
        gathered.Set(0, nullptr);
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        shl.GetVertexListOfPolygon(n, v, p);
        for (int64_t i = 0; i < n; ++i) {
            if (criterion.neighborMode == 0) {
                gather(GetNeighborPolygon(p, i));
                continue;
            }
            int64_t count = 0;
            KvShellPolygonView users;
            searchTable.FindPolygonListByVertex(count, users, &shl, v[i]);
            for (int64_t k = 0; k < count; ++k) gather(users[k]);
        }
        for (KvShellPolygonHandle q : gathered)
            if (test(q, false)) work.Append(q);
        // The polygon stays at the front while its neighbours are appended behind it, and only now
        // leaves the list.
        work.DeleteBySwapping(0);
    }
    return 1;
}
