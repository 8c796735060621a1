#include "kernel/self_intersection.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/polygon_collision.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "kernel/self_intersection_local.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// Sorts the polygons by search key, keeping each once: the result then
// depends neither on addresses nor on how the work was split.
void SortByKeyKeepingOnce(KvArray<KvShellPolygonHandle>& polygons, const KvShell& shl) {
    KvArray<uint32_t> keys;
    keys.Set(polygons.GetN(), nullptr);
    for (int64_t i = 0; i < polygons.GetN(); ++i) keys[i] = shl.GetSearchKey(polygons[i]);
    KvQuickSortAny<uint32_t, KvShellPolygonHandle>(keys.GetN(), keys.GetArray(), polygons.GetArray(), 0);
    int64_t kept = 0;
    for (int64_t i = 0; i < polygons.GetN(); ++i)
        if (i == 0 || keys[i] != keys[i - 1]) polygons[kept++] = polygons[i];
    polygons.Alloc(kept, 1);
}

}  // namespace

namespace jdsi {

int ForEachCrossingEdge(const KvShell& shl, KvShellPolygonHandle polygon, const KvCollisionOfPolygon& collision,
                        const KvShellLattice& lattice,
                        const std::function<bool(KvShellPolygonHandle, KvShellVertexHandle, KvShellVertexHandle)>& visit) {
    int64_t nOwn = 0;
    const KvShellVertexHandle* own = nullptr;
    if (!shl.GetVertexListOfPolygon(nOwn, own, polygon)) return 0;
    KvShellPolygonHandleList candidates;
    // Only the neighbours whose boxes meet the polygon's: the edge test
    // turns the others away at its box check.
    const KvCollisionOfPolygon::Polygon& own1 = collision.GetPolygon1();
    const bool listed = lattice.plgToCellTableEnabled == 1
                            ? lattice.MakePossibllyCollidingPolygonList(candidates, polygon, own1.boxMin, own1.boxMax)
                            : lattice.MakePossibllyCollidingPolygonListFromBlocks(candidates, polygon, collision);
    if (!listed) return 0;
    auto isOwn = [&](KvShellVertexHandle v) { return std::find(own, own + nOwn, v) != own + nOwn; };
    for (const KvShellPolygonHandle other : candidates) {
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        if (!shl.GetVertexListOfPolygon(n, v, other)) continue;
        for (int64_t i = 0; i < n; ++i) {
            const KvShellVertexHandle a = v[i == 0 ? n - 1 : i - 1], b = v[i];
            if (isOwn(a) || isOwn(b)) continue;
            KvVec3 pa, pb;
            shl.GetVertexPosition(pa, a);
            shl.GetVertexPosition(pb, b);
            if (!collision.CheckIntersectionBetweenPolygon1AndEdge(pa, pb)) continue;
            if (!visit(other, a, b)) return 1;
        }
    }
    return 1;
}

}  // namespace jdsi

int JdShellCheckPolygonSelfIntersection(KvArray<KvShellPolygonHandle>* out, JdShellGroup& group, JdShellHandle shell,
                                        KvShellPolygonHandle polygon, const KvCollisionOfPolygon& collision,
                                        const KvShellLattice& lattice) {
    const JdShell* s = group.GetShell(shell);
    if (out) out->Set(0, nullptr);
    if (!s) return 0;
    int found = 0;
    jdsi::ForEachCrossingEdge(s->shl, polygon, collision, lattice,
                              [&](KvShellPolygonHandle other, KvShellVertexHandle, KvShellVertexHandle) {
                                  found = 1;
                                  if (!out) return false;
                                  out->Append(other);
                                  return true;
                              });
    return found;
}

void JdShellFindSelfIntersection_ThreadMain(JdShellFindSelfIntersection_ThreadInfo* info) {
    KvCollisionOfPolygon collision;
    info->output->Set(0, nullptr);
    KvArray<KvVec3, 16> corners;
    KvArray<KvShellPolygonHandle> crossing;
    for (const KvShellPolygonHandle p : *info->slice) {
        info->progress.Increment();
        if (!info->shl->GetPolygonVertexPositions(corners, p) || corners.GetN() < 1) continue;
        collision.SetPolygon1(static_cast<int>(corners.GetN()), corners.GetArray());
        collision.PrecomputeProjectionOfPolygon1();
        if (!JdShellCheckPolygonSelfIntersection(&crossing, *info->group, info->shell, p, collision, *info->lattice))
            continue;
        info->output->Append(p);
        for (const KvShellPolygonHandle c : crossing) info->output->Append(c);
    }
}

void JdShellFindSelfIntersectionThreaded(KvArray<KvShellPolygonHandle>& result, JdShellGroup& group,
                                         JdShellHandle shell, const KvShellLattice& lattice, int nThread) {
    result.Set(0, nullptr);
    JdShell* s = group.GetShell(shell);
    if (!s) return;
    const KvShell& shl = s->shl;
    KvProgressCounter progress;
    KvDisableErrorPrintf();
    progress.Begin(shl.GetNumPolygon());

    const int n = KvClampThreadCount(nThread);
    std::vector<KvArray<KvShellPolygonHandle>> slices(n), outputs(n);
    // Each worker takes a run of neighbouring polygons: their candidates
    // share blocks, which then stay in that worker's cache (dealt out one by
    // one, every worker read every block, and 8 threads spent half as much
    // CPU again as one).
    const int64_t total = shl.GetNumPolygon();
    int64_t k = 0;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p), ++k)
        slices[std::min<int64_t>(n - 1, k * n / (total > 0 ? total : 1))].Append(p);

    std::mutex mutex;
    std::vector<JdShellFindSelfIntersection_ThreadInfo> records(n);
    for (int i = 0; i < n; ++i) {
        JdShellFindSelfIntersection_ThreadInfo& r = records[i];
        r.slice = &slices[i];
        r.output = &outputs[i];
        r.nThread = n;
        r.index = i;
        r.group = &group;
        r.shell = shell;
        r.lattice = &lattice;
        r.progress.Begin(&progress, &mutex);
        r.shl = &shl;
    }
    std::vector<std::thread> threads;
    std::vector<int> unstarted;
    threads.reserve(n);
    for (int i = 0; i < n; ++i) {
        try {
            threads.emplace_back(JdShellFindSelfIntersection_ThreadMain, &records[i]);
        } catch (const std::system_error&) {
            unstarted.push_back(i);
        }
    }
    for (int i : unstarted) JdShellFindSelfIntersection_ThreadMain(&records[i]);
    for (std::thread& t : threads) t.join();
    progress.End();

    for (const KvArray<KvShellPolygonHandle>& o : outputs)
        for (const KvShellPolygonHandle p : o) result.Append(p);
    SortByKeyKeepingOnce(result, shl);
}

namespace {

// The search asks the lattice for neighbours only: without the inside and
// outside marks it is spared the fill of the undetermined blocks, which
// leaves the polygon lists as they are. Nor does it edit the shell, so it
// works out each polygon's blocks again on its own threads instead of
// keeping the polygon-to-cell table, whose filling cost more and ran badly
// on threads (the buckets' many small allocations).
std::unique_ptr<KvShellLattice> MakeLattice(KvShell& shell, int64_t nCell, int64_t tableLimit, bool grow,
                                            bool searchOnly, int nThread = 1) {
    const int64_t buckets = std::min<int64_t>(shell.GetNumPolygon() / 4 + 1, std::max<int64_t>(tableLimit, 1));
    auto lattice = std::make_unique<KvShellLattice>(static_cast<int>(searchOnly ? 1 : buckets));
    lattice->buildThreads = KvClampThreadCount(nThread);
    if (grow) lattice->EnableAutoResizingPolygonToCellTable(buckets, 0);
    if (searchOnly) {
        lattice->DisableInsideOutsideInfo();
        lattice->DisablePolygonToCellTable();
    }
    lattice->SetDomain(&shell, nCell);
    lattice->MakeSubLattice(nCell);
    return lattice;
}

}  // namespace

std::unique_ptr<KvShellLattice> JdMakeSelfIntersectionLattice(KvShell& shell, int64_t nCell, int64_t tableLimit,
                                                              bool grow) {
    return MakeLattice(shell, nCell, tableLimit, grow, false);
}

void JdShellFindSelfIntersection(KvArray<KvShellPolygonHandle>& result, JdShellGroup& group, JdShellHandle shell,
                                 int64_t nCell, int64_t tableLimit, int nThread) {
    result.Set(0, nullptr);
    JdShell* s = group.GetShell(shell);
    if (!s) return;
    std::unique_ptr<KvShellLattice> lattice = MakeLattice(s->shl, nCell, tableLimit, false, true, nThread);
    JdShellFindSelfIntersectionThreaded(result, group, shell, *lattice, nThread);
}
