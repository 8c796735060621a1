// Cylindrical-surface detection: user-marked and obvious sets first, then a
// crawl search on several threads, then grouping and trimming.
#include "shelltools/cylinder/cylindrical_surface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/intersection.h"
#include "foundation/parallel.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/crawl/max_curvature.h"

namespace {

// Builds a list of fitted cylinders in stages that hand polygons on through their marks, then
// turns the list into const edges. User sets come first, then regions bounded by const edges, and
// the crawl search takes seeds whose mark is 0, which the second stage sets on regions that did
// not fit as a whole. In the search, worker lanes fit seeds without touching marks, and the
// calling thread alone accepts fits and marks their polygons. Grouping then links the cylinders by
// raw pointers, so the list items must stay alive until the edges are laid.
constexpr double kMinFullArc = 200.0 * M_PI / 180.0;
// Minimum arc for a cylinder without a head to stay in the list, stricter than the 200° that
// decides whether a piece keeps its head.
constexpr double kKeptArc = 270.0 * M_PI / 180.0;

// Marks are read and set by all search threads without a lock.
std::atomic_ref<int32_t> AtomicMark(KvShellPolygonHandle p) { return std::atomic_ref<int32_t>(p->payload.Scratch()); }
int32_t GetMark(KvShellPolygonHandle p) { return AtomicMark(p).load(std::memory_order_relaxed); }
void SetMark(KvShellPolygonHandle p, int32_t m) { AtomicMark(p).store(m, std::memory_order_relaxed); }

template <typename List>
void SetMarks(const List& polygons, int32_t m) {
    for (KvShellPolygonHandle p : polygons) SetMark(p, m);
}

// When the list cannot create an item, the cylinder is dropped silently.
void Append(KvFittingCylinderList& list, const KvFittingCylinder& c) {
    if (auto* item = list.Create()) item->payload = c;
}

}  // namespace

// Two pieces count as one surface when their axes are nearly parallel, the thinner one's axis runs
// inside the wider one, and their extents along the axis overlap. The radii may differ.
int KvFittingCylinder::IsSameCylinder(const KvFittingCylinder& other, const double* angleTolerance) const {
    // The absolute value lets axes of opposite direction match. With a tolerance of 5° the cosine
    // must reach about 0.996.
    if (std::fabs(axis.Dot(other.axis)) < std::cos(*angleTolerance)) return 0;
    // The larger radius gives the more generous bound, so the answer does not depend on which
    // cylinder is asked, except that equal radii pick this one.
    const KvFittingCylinder& q = other.radius > radius ? other : *this;
    const KvFittingCylinder& r = other.radius > radius ? *this : other;
    KvVec3 qAxis = q.axis;
    if (std::fabs(qAxis.Length() - 1.0) > KvTolerance) qAxis.Normalize();
    // Checking at both ends of q catches an axis that starts inside and drifts out. If the axis
    // misses the end plane, the two do not match.
    for (double z : {q.zMin, q.zMax}) {
        const KvPlane plane(q.origin + q.axis * z, qAxis);
        KvVec3 x, f;
        if (!plane.GetIntersection(x, r.origin, r.axis)) return 0;
        if (!KvGetNearestPointOnLine3(f, q.origin, q.origin + q.axis, x)) return 0;
        if ((x - f).Length() > q.radius) return 0;
    }
    // Ends and middles are tested both ways round, since either segment may lie wholly within the
    // other. Extents of 0 to 10 and 4 to 6 match through the second one's ends.
    const KvVec3 e1 = origin + axis * zMin, e2 = origin + axis * zMax;
    const KvVec3 f1 = other.origin + other.axis * other.zMin, f2 = other.origin + other.axis * other.zMax;
    return KvCheckInBetween3(f1, e1, e2) || KvCheckInBetween3(f2, e1, e2) ||
                   KvCheckInBetween3((f1 + f2) / 2.0, e1, e2) || KvCheckInBetween3(e1, f1, f2) ||
                   KvCheckInBetween3(e2, f1, f2) || KvCheckInBetween3((e1 + e2) / 2.0, f1, f2)
               ? 1
               : 0;
}

// Splits the user's polygons into connected sets and fits one cylinder to each. Must run after the
// marks are reset to −1 and before the obvious cases, which would take a leftover −2 as a seed.
int KvAddUserMarkedCylinder(KvShellConstEdgeContainer&, KvFittingCylinderList& list, KvShell& shell, int64_t nUser,
                            const KvShellPolygonHandle* userPolygon) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return 0;
    for (int64_t i = 0; i < nUser; ++i) SetMark(userPolygon[i], -2);
    int count = 0;
    // With the checks skipped, a minimum arc of 0 rejects nothing and the deviation is not tested,
    // so the user's choice stands whenever an axis and a circle can be computed.
    const double minArc = 0.0, neighbour = M_PI, deviation = 0.0;
    for (KvShellPolygonHandle seed = shell.FindNextPolygon(nullptr); seed; seed = shell.FindNextPolygon(seed)) {
        if (GetMark(seed) != -2) continue;
        std::vector<KvShellPolygonHandle> group;
        KvArray<KvShellPolygonHandle, 16> work;
        // Marked on entering the queue, not on leaving it, so that a polygon reached from two
        // neighbours is queued once.
        SetMark(seed, 1);
        work.Append(seed);
        while (work.GetN() > 0) {
            const KvShellPolygonHandle p = work[0];
            group.push_back(p);
            for (int64_t j = 0; j < shell.GetNumVertexOfPolygon(p); ++j) {
                const KvShellPolygonHandle q = table->GetNeighborPolygon(&shell, p, j);
                if (!q || GetMark(q) != -2) continue;
                SetMark(q, 1);
                work.Append(q);
            }
            work.DeleteBySwapping(0);
        }
        // Sets of one or two polygons give no cylinder, yet their marks stay 1, so the crawl
        // search does not start from them. The same holds for sets whose fit fails.
        if (group.size() <= 2) continue;
        KvFittingCylinder c;
        if (KvTestPolygonGroupFitCylinder(c, shell, static_cast<int64_t>(group.size()), group.data(), &minArc,
                                          &neighbour, &deviation, 1, 0) == 1) {
            Append(list, c);
            count += static_cast<int>(group.size());
        }
    }
    KvPrintf("%d Polygons are pre-marked by the user.\n", count);
    return 1;
}

// Takes whole regions enclosed by const edges and sorts them into flat, cylindrical and undecided.
// nPreMarked counts the polygons of the first two kinds.
int KvAddObviousCylinder(KvShellConstEdgeContainer& constEdges, int& nPreMarked, KvFittingCylinderList& list,
                         KvShell& shell, const double* minArcAngle, const double* coneAngle) {
    KvPrintf("(Taking obvious cases)\n");
    nPreMarked = 0;
    // Limits for the fit of a whole region: 36° for the neighbour angle and 20° for how far a
    // normal may lean towards the axis.
    const double neighbour = M_PI / 5.0, deviation = M_PI / 9.0;
    // A cone angle of 60° lets normals stray up to 30° from their mean.
    const double cone = std::cos(*coneAngle * 0.5);
    KvArray<KvShellPolygonHandle, 64> group;
    for (KvShellPolygonHandle seed = shell.FindNextPolygon(nullptr); seed; seed = shell.FindNextPolygon(seed)) {
        if (GetMark(seed) >= 0) continue;
        if (!constEdges.MakePolygonGroupBoundedByConstEdge(group, shell, seed)) continue;
        KvVec3 m;
        for (KvShellPolygonHandle p : group) m += shell.GetNormalOfPolygon(p);
        // The normals of a closed ring cancel out and leave no mean direction, so such a region
        // skips the flat test and goes straight to the fit.
        if (m.SquareLength() > KvTolerance * KvTolerance) {
            m.Normalize();
            bool flat = true;
            for (KvShellPolygonHandle p : group) flat = flat && shell.GetNormalOfPolygon(p).Dot(m) >= cone;
            if (flat) {
                // A region this flat is marked as taken although it yields no cylinder, which
                // keeps the crawls from starting there.
                SetMarks(group, 1);
                nPreMarked += static_cast<int>(group.GetN());
                continue;
            }
        }
        KvFittingCylinder c;
        if (KvTestPolygonGroupFitCylinder(c, shell, group.GetN(), group.GetArray(), minArcAngle, &neighbour,
                                          &deviation, 0, 0) == 1) {
            Append(list, c);
            SetMarks(group, 1);
            nPreMarked += static_cast<int>(group.GetN());
        } else {
            // A mark of 0 hands the region to the crawl search.
            SetMarks(group, 0);
        }
    }
    return 1;
}

// Each seed is fitted in two stages: a crawl finds the direction of strongest curvature, then
// longer walks both ways along it supply the points for the cylinder. With 4 lanes and 10 seeds,
// lane 1 handles seeds 1, 5 and 9.
void KvFindCylindricalSurfaceListThread(KvFindCylindricalSurfaceList_ThreadInfo* info) {
    const KvShell& shell = *info->shell;
    KvTwoWayCrawlPath& path = info->path;
    KvCrawlCurvature& curvature = info->curvature;
    for (int64_t i = info->lane; i < info->nSeed; i += info->lanes) {
        info->progress.Increment();
        const KvShellPolygonHandle p = info->seeds[i];
        KvFittingCylinder& cylinder = info->fits[i];
        // The array is reused for the next window, so an old success has to be cleared before any
        // early continue.
        info->fitted[i] = 0;
        double minCurvature = 0.0;
        KvFindMaxCurvatureCrawl(path, curvature, minCurvature, shell, p, &info->twistAngle, &info->sharpAngle,
                                &info->stepAngle, info->constEdges, 0);
        if (path.pathPoint[0].GetN() < 1 || path.pathPoint[1].GetN() < 1) continue;
        // Redo both walks for a full turn: forwards up to 2π, backwards the
        // rest of the turn plus one step.
        const KvVec3 start = path.pathPoint[0][0];
        // Direction, start point and polygon are copied out first, because the walks below refill
        // the lists they come from.
        const KvVec3 d = path.direction;
        const KvShellPolygonHandle startPolygon = path.pathPolygon[0][0];
        const double fullTurn = 2.0 * M_PI;
        KvCrawlAlongDirection(path.pathPolygon[0], path.pathPoint[0], path.rotation[0], path.startNormal,
                              path.crawlPlaneNormal, shell, startPolygon, start, d, &info->twistAngle,
                              &info->sharpAngle, &fullTurn, info->constEdges, 0);
        // Uses the rotation just written by the forward walk, so the order of the two walks
        // matters. With a step of 10° and 150° turned forwards, 220° remain.
        const double rest = info->stepAngle + fullTurn - path.rotation[0];
        KvCrawlAlongDirection(path.pathPolygon[1], path.pathPoint[1], path.rotation[1], path.startNormal,
                              path.crawlPlaneNormal, shell, startPolygon, start, -d, &info->twistAngle,
                              &info->sharpAngle, &rest, info->constEdges, 0);
        if (KvFitCylinderToCrawl(cylinder, path, shell, &info->minAngle, &info->stepAngle, 0) != 1) continue;
        // Replaces the arc summed along the walk with one measured over the edges of the collected
        // polygons.
        cylinder.RecomputeCircumAngle(shell);
        info->fitted[i] = 1;
    }
}

// A seed is skipped once an earlier seed's cylinder has taken it, so the
// result is defined by trying the seeds one by one in polygon order. The
// lanes fit a window of seeds at once; the window's fits are then taken in
// seed order, and a seed that an earlier fit of the same window took is
// passed over, its fit unused. Every thread count thus keeps the one-thread
// cylinders, in the one-thread order (the grouping's stable sort sees it).
int KvFindCylindricalSurfaceList(KvFittingCylinderList& list, KvShell& shell, const double* twistAngle,
                                 const double* sharpAngle, const double* minAngle, const double* stepAngle,
                                 const KvShellConstEdgeContainer* constEdges, int nThread) {
    if (nThread < 1) nThread = 1;
    KvProgressCounter progress;
    std::mutex progressMutex;
    progress.Begin(shell.GetNumPolygon());
    const int64_t nPolygon = shell.GetNumPolygon();
    // Reports an even split, for instance 3, 3, 2 and 2 for 10 polygons on 4 threads. The real
    // distribution follows the windows below.
    for (int t = 0; t < nThread; ++t)
        printf("Thread %d : %d polygons.\n", t,
               static_cast<int>(nPolygon / nThread + (t < nPolygon % nThread ? 1 : 0)));
    // A fit taken marks its neighbours, whose fits in the same window are
    // then wasted: the window is one seed per lane after a fit and doubles
    // while none is taken, so that runs of seeds that fit nothing still keep
    // the lanes busy between the joins. One lane gains nothing by a wider
    // window and tries one seed at a time.
    const int64_t narrowest = nThread, widest = nThread == 1 ? 1 : 32 * static_cast<int64_t>(nThread);
    int64_t window = narrowest;
    std::vector<KvShellPolygonHandle> seeds;
    // Sized for the widest window and not resized afterwards, because the lanes keep raw pointers
    // into both arrays.
    std::vector<KvFittingCylinder> fits(static_cast<size_t>(widest));
    std::vector<char> fitted(static_cast<size_t>(widest));
    std::vector<KvFindCylindricalSurfaceList_ThreadInfo> info(static_cast<size_t>(nThread));
    for (int t = 0; t < nThread; ++t) {
        KvFindCylindricalSurfaceList_ThreadInfo& r = info[static_cast<size_t>(t)];
        r.shell = &shell;
        r.twistAngle = *twistAngle;
        r.sharpAngle = *sharpAngle;
        r.minAngle = *minAngle;
        r.stepAngle = *stepAngle;
        r.constEdges = constEdges;
        r.fits = fits.data();
        r.fitted = fitted.data();
        r.lane = t;
        r.lanes = nThread;
        r.progress.Begin(&progress, &progressMutex);
    }
    for (KvShellPolygonHandle next = shell.FindNextPolygon(nullptr); next;) {
        seeds.clear();
        // Polygons with another mark do not use up room in the window, and next is left at the
        // first polygon not yet looked at.
        for (; next && static_cast<int64_t>(seeds.size()) < window; next = shell.FindNextPolygon(next))
            if (GetMark(next) == 0) seeds.push_back(next);
        if (seeds.empty()) break;
        for (KvFindCylindricalSurfaceList_ThreadInfo& r : info) {
            r.seeds = seeds.data();
            r.nSeed = static_cast<int64_t>(seeds.size());
        }
        // With fewer seeds than threads the surplus lanes are not started; lane t then handles
        // just seed t.
        const int lanes = static_cast<int>(std::min<int64_t>(nThread, static_cast<int64_t>(seeds.size())));
        if (lanes == 1)
            KvFindCylindricalSurfaceListThread(info.data());
        else
            KvRunInParallel(KvFindCylindricalSurfaceListThread, lanes, info.data());
        bool taken = false;
        for (size_t i = 0; i < seeds.size(); ++i) {
            // The marks were 0 when the window was filled, so a nonzero one here comes from a fit
            // accepted earlier in this loop.
            if (!fitted[i] || GetMark(seeds[i]) != 0) continue;
            SetMarks(fits[i].polygonList, 1);
            Append(list, fits[i]);
            taken = true;
        }
        // With 4 threads the window grows 4, 8, 16 and so on up to 128, and drops back to 4 after
        // a fit.
        window = taken ? narrowest : std::min(widest, 2 * window);
    }
    progress.End();
    return 1;
}

// Old links are cleared first, so the grouping can be repeated on the same list.
int KvMakeCylinderGroup(KvFittingCylinderList& list, const KvShell&, const double* angleTolerance) {
    std::vector<KvListItem<KvFittingCylinder>*> items;
    for (auto* it = list.FindNext(nullptr); it; it = list.FindNext(it)) {
        it->payload.groupHead = nullptr;
        it->payload.groupMember.Set(0, nullptr);
        items.push_back(it);
    }
    // The ascending order guarantees that a head is no wider than its members and comes before
    // them, which rules out cycles.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto* a, const auto* b) { return a->payload.arcAngle < b->payload.arcAngle; });
    list.Reorder(static_cast<int64_t>(items.size()), items.data());
    for (size_t j = 0; j < items.size(); ++j)
        for (size_t k = j + 1; k < items.size(); ++k) {
            KvFittingCylinder& head = items[j]->payload;
            KvFittingCylinder& c = items[k]->payload;
            // The first match wins and gives a cylinder a single head. If arcs of 90°, 120° and
            // 200° all match, 90° heads both others; if 90° and 200° do not match, 200° hangs
            // under 120°.
            if (c.groupHead || head.IsSameCylinder(c, angleTolerance) != 1) continue;
            c.groupHead = &head;
            head.groupMember.Append(&c);
        }
    return 1;
}

namespace {

// Pass A of the trimming: a piece whose group never reaches 200° leaves it.
void DetachSmallGroupPieces(KvFittingCylinderList& list) {
    for (auto* it = list.FindNext(nullptr); it; it = list.FindNext(it)) {
        KvFittingCylinder& c = it->payload;
        // Measures the piece and the heads above it, not its siblings or its members.
        double widest = c.arcAngle;
        for (const KvFittingCylinder* h = c.groupHead; h; h = h->groupHead) widest = std::max(widest, h->arcAngle);
        if (widest >= kMinFullArc || !c.groupHead) continue;
        KvArray<KvFittingCylinder*, 2>& siblings = c.groupHead->groupMember;
        // A cylinder is entered once under one head, so the search can stop at the first hit.
        for (int64_t i = 0; i < siblings.GetN(); ++i)
            if (siblings[i] == &c) {
                siblings.Delete(i);
                break;
            }
        for (KvFittingCylinder* m : c.groupMember) m->groupHead = nullptr;
        c.groupHead = nullptr;
    }
}

// Pass B: ungrouped pieces of less than 270° leave the list; their records
// stay valid in `removed` so that group tops among them still serve.
void RemoveSmallLoneCylinders(KvFittingCylinderList& list, KvFittingCylinderList& removed) {
    for (auto* it = list.FindNext(nullptr); it;) {
        // Fetched before the transfer, since the item then no longer belongs to this list.
        auto* next = list.FindNext(it);
        // A piece of 250° goes when it has no head and stays when it has one.
        if (it->payload.arcAngle < kKeptArc && !it->payload.groupHead) list.Transfer(it, &removed);
        it = next;
    }
}

}  // namespace

// The stages depend on one another through marks and links, so their order is fixed. The result is
// that of the edge laying, and finding no cylinder is not a failure in itself.
int KvMakeCylindricalSurfaceList(KvShellConstEdgeContainer& constEdges, KvShell& shell, int64_t nUser,
                                 const KvShellPolygonHandle* userPolygon, const double* stepAngle,
                                 const double* sharpAngle, const double* twistAngle, const double* minAngle,
                                 int nThread) {
    if (!shell.GetSearchTable()) return 0;
    KvListAllocator<KvFittingCylinder> pool(16);
    KvFittingCylinderList list(&pool), removed(&pool);
    KvPrintf("<< Making List of Cylindrical Surfaces >>\n");
    KvPrintf("(Taking obvious cases)\n");
    // Scratch words may hold values from other work, and the stages below rely on −1 for a polygon
    // not looked at.
    shell.SetPolygonScratchAll(-1);
    KvAddUserMarkedCylinder(constEdges, list, shell, nUser, userPolygon);
    int nPreMarked = 0;
    // A whole region needs 200° of arc to be obvious, while the crawl search accepts minAngle. The
    // same minAngle also serves as the cone angle of the flat test.
    const double minArc = kMinFullArc;
    KvAddObviousCylinder(constEdges, nPreMarked, list, shell, &minArc, minAngle);
    KvPrintf("%d polygons have been pre-marked.\n", nPreMarked);
    KvPrintf("%d cylindrical surfaces have been found by pre-marking.\n", static_cast<int>(list.GetN()));
    KvFindCylindricalSurfaceList(list, shell, twistAngle, sharpAngle, minAngle, stepAngle, &constEdges, nThread);
    KvPrintf("Making Groups of Cylindrical Surfaces.\n");
    const double groupAngle = 5.0 * M_PI / 180.0;
    KvMakeCylinderGroup(list, shell, &groupAngle);
    KvPrintf("Trimming Cylindrical Surfaces.\n");
    DetachSmallGroupPieces(list);
    RemoveSmallLoneCylinders(list, removed);
    // Must come before both clean-ups, as it follows head and member pointers into either list.
    const int result = KvConstrainCylindricalSurfaceEdge(constEdges, shell, list);
    list.CleanUp();
    removed.CleanUp();
    return result;
}
