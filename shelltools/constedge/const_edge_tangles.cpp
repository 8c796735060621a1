// Const edges that wind across the surface so that the straight way between
// two of their points crosses another const edge are cut near the middle.
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/key_store.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/crawl/crawler.h"

namespace {

// Up to 16 evenly spread indices, plus the vertices where the chain turns
// back across its chord.
std::vector<int64_t> SampleIndices(const std::vector<KvVec3>& x) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<int64_t> idx;
    if (n <= 16) {
        for (int64_t i = 0; i < n; ++i) idx.push_back(i);
    } else {
        // With n = 31 the step is 2 and gives 0, 2 and so on up to 30, so both ends are included.
        // Since n is at least 17 here, no index comes twice.
        for (int64_t k = 0; k < 16; ++k) idx.push_back(k * (n - 1) / 15);
    }
    KvVec3 d = x[n - 1] - x[0];
    // A chain whose ends coincide has no chord to measure against, so it keeps the even samples.
    if (d.Length() <= KvTolerance) return idx;
    d.Normalize();
    KvVec3 line = x[1] - x[0];
    line.Normalize();
    int64_t h = -1;
    double farthest = 0.0;
    for (int64_t i = 1; i + 1 < n; ++i) {
        const KvVec3 r = x[i] - x[0];
        const double dist = (r - line * r.Dot(line)).Length();
        if (dist > farthest) {
            farthest = dist;
            h = i;
        }
    }
    if (h < 0) return idx;
    // The chord and the vertex farthest from the line of the first piece span a plane; side lies
    // in that plane at right angles to the chord. If that vertex lies on the chord, there is no
    // plane and the even samples stand.
    KvVec3 normal = d.Cross(x[h] - x[0]);
    if (!normal.Normalize()) return idx;
    KvVec3 side = normal.Cross(d);
    if (!side.Normalize()) return idx;
    bool added = false;
    for (int64_t i = 1; i + 1 < n; ++i) {
        const double o0 = i - 1 == 0 ? 0.0 : (x[i - 1] - x[0]).Dot(side);
        const double o1 = (x[i] - x[0]).Dot(side), o2 = (x[i + 1] - x[0]).Dot(side);
        // The offsets from the chord turn around at i when the two steps have opposite signs.
        // Offsets 0, 2, 1 give 2 times -1 = -2 and keep i; 0, 1, 3 give 1 times 2 = 2 and do not.
        if ((o1 - o0) * (o2 - o1) < -KvTolerance) {
            idx.push_back(i);
            added = true;
        }
    }
    if (added) {
        // unique removes only neighbouring duplicates, so the sort must come first. The caller's
        // loops also stop at the first index past z and need ascending order.
        std::sort(idx.begin(), idx.end());
        idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
    }
    return idx;
}

}  // namespace

// Crawls over the surface from one sampled point straight toward a later one. Where the crawl
// meets a piece of another const edge, the chain is marked for a cut between the two points, and
// of several marks the one nearest the start is used. KVERR also means that no cut was needed.
KVRESULT KvShellConstEdgeContainer::SplitPotentiallyTanglingConstEdge(const KvShell& shell,
                                                                      KvShellConstEdgeHandle ce) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvPrintf("KvShellConstEdgeContainer::SplitPotentiallyTanglingConstEdge()\n");
        KvPrintf("  Search Table is not attached.\n");
        return KVERR;
    }
    int64_t n = 0;
    const KvShellVertexHandle* c = nullptr;
    if (!GetConstEdge(ce, n, c) || n < 3) return KVERR;
    const std::vector<KvShellVertexHandle> chain(c, c + n);
    std::vector<KvVec3> x;
    for (KvShellVertexHandle v : chain) x.push_back(KvShellVertexPosition(shell, v));
    const std::vector<int64_t> idx = SampleIndices(x);
    std::vector<double> t(static_cast<size_t>(n), 0.0);
    for (int64_t i = 1; i < n; ++i) t[i] = t[i - 1] + (x[i] - x[i - 1]).Length();
    const double total = t[n - 1];
    // The vertex between a and b nearest the middle of the length.
    auto middleBetween = [&](int64_t a, int64_t b) {
        int64_t best = b - 1;
        double bestRatio = -1.0;
        for (int64_t m = a + 1; m < b; ++m) {
            // The ratio is 1 at the middle of the whole chain and falls toward its ends. With a
            // total of 10, a vertex at 3 gives 3/7 and one at 6 gives 4/6, so the second wins.
            const double l = t[m], r = total - t[m];
            if (!(l > 0.0 && r > 0.0)) continue;
            const double ratio = std::min(l, r) / std::max(l, r);
            if (ratio > bestRatio) {
                bestRatio = ratio;
                best = m;
            }
        }
        return best;
    };
    auto firstUser = [&](KvShellVertexHandle u, KvShellVertexHandle w) -> KvShellPolygonHandle {
        int64_t count = 0;
        if (w) {
            KvShellPolygonView list;
            table->FindPolygonListByEdge(count, list, &shell, u, w);
            return count > 0 ? list[0] : nullptr;
        }
        KvShellPolygonView list;
        table->FindPolygonListByVertex(count, list, &shell, u);
        return count > 0 ? list[0] : nullptr;
    };
    // The last index stands for no cut. A cut found nearer the start lowers z, and both loops then
    // stop at samples beyond it.
    int64_t z = n - 1;
    KvKeyStore visited(16);
    const double zero = 0.0;
    for (size_t ia = 0; ia < idx.size() && idx[ia] <= z; ++ia) {
        const int64_t a = idx[ia];
        for (size_t ib = ia + 1; ib < idx.size() && idx[ib] <= z; ++ib) {
            const int64_t b = idx[ib];
            // At least one vertex must lie between a and b, or there would be nowhere to cut.
            if (b < a + 2) continue;
            KvShellPolygonHandle startPolygon = a == 0 ? firstUser(chain[0], chain[1]) : nullptr;
            KvVec3 start = startPolygon ? (x[0] + x[1]) / 2.0 : x[a];
            if (!startPolygon) startPolygon = firstUser(chain[a], nullptr);
            if (!startPolygon) continue;
            const KvVec3 goal = b == n - 1 && firstUser(chain[n - 2], chain[n - 1]) ? (x[n - 2] + x[n - 1]) / 2.0 : x[b];
            if ((goal - start).Length() <= KvTolerance) continue;
            KvShellCrawler crawler;
            crawler.mode = KVCRAWL_TOGOAL;
            crawler.goal = goal;
            if (crawler.Start(shell, start, goal - start, startPolygon) != 1) continue;
            visited.CleanUp();
            for (;;) {
                if (crawler.Crawl(shell, &zero, 0) != 1) break;
                const KvShellVertexHandle e0 = crawler.currentEdge[0], e1 = crawler.currentEdge[1];
                if (crawler.state == KVCRAWL_ONEDGE && e0 && e1 && e0 != e1 && IsEdgePieceConstrained(shell, e0, e1)) {
                    int64_t count = 0;
                    const KvShellConstEdgeHandle* list = nullptr;
                    FindConstEdgeFromEdgePiece(shell, e0, e1, count, list);
                    if (count > 1 || (count == 1 && list[0] != ce)) z = std::min(z, middleBetween(a, b));
                }
                if (crawler.stopped == 1) break;
                // A crawl that returns to a polygon it has already visited ends here, so it cannot
                // circle a closed surface forever.
                const uint32_t key = shell.GetSearchKey(crawler.currentPolygon);
                if (visited.IsIncluded(key)) break;
                visited.AddKey(key);
            }
        }
    }
    if (z >= n - 1) return KVERR;
    KvShellConstEdgeHandle added = nullptr;
    return SplitConstEdge(added, ce, shell, chain[z]);
}

KVRESULT KvShellConstEdgeContainer::SplitAllPotentiallyTanglingConstEdge(const KvShell& shell) {
    KvPrintf("Splitting Potentially Tangling Const-Edges\n");
    KvProgressCounter progress;
    progress.Begin(GetNumConstEdge());
    bool split = false;
    RewindConstEdgePointer();
    for (KvShellConstEdgeHandle ce = StepConstEdgePointer(); ce; ce = StepConstEdgePointer()) {
        // The same handle is tested again after each split, until no crossing is found.
        progress.Increment();
        while (SplitPotentiallyTanglingConstEdge(shell, ce) == 1) split = true;
    }
    progress.End();
    return split ? KVOK : KVERR;
}
