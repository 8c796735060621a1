// Boundary-aligned node frames of a tensor grid. Workers orient the nodes
// near the shell from the nearest polygon and const-edge segment; the
// calling thread then grows the oriented region layer by layer. All frames
// are computed aside and written into the grids only once every grid of the
// chain has succeeded, so a failure leaves the field untouched.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "field/tensor_field_grid.h"
#include "foundation/interrupt.h"
#include "foundation/printf.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// The working copy of one node's axes. A flag of 1 means oriented and usable by neighbours; 0
// means the axes are still the ones the grid had, or were computed in the sweep now running.
struct NodeFrame {
    KvVec3 axis1, axis2, axis3;
    int32_t flag = 0;
};

// What the workers of one grid share. The grid, lattices and shell are only read, and frame needs
// no lock because each worker writes the nodes of its own slab; the other shared state goes
// through the mutexes or the atomic.
struct AlignmentShared {
    const KvTensorFieldGrid* grid = nullptr;
    std::vector<NodeFrame>* frame = nullptr;
    std::mutex errorMutex;
    std::mutex counterMutex;
    std::mutex progressMutex;
    // Counted under counterMutex by the workers and read by FillUnfilled once they have been
    // joined.
    int64_t unfilled = 0;
    // Read by every worker before each step while another may clear it.
    std::atomic<int> goOn{1};
    const KvShellLattice* polygonLattice = nullptr;
    const KvShellLattice* edgeLattice = nullptr;
    KvProgressCounter progress;
    const KvShell* shell = nullptr;
};

struct AdjustOrientationForBoundaryAlignment_ThreadInfo {
    AlignmentShared* shared = nullptr;
    KvThreadProgressCounter counter;
    // The worker's block is half-open, from up to but excluding to. It is a slab along splitAxis
    // and covers the full node range of the other two axes.
    int splitAxis = 0;
    int64_t from[3] = {0, 0, 0};
    int64_t to[3] = {0, 0, 0};
};

// Axis 1 along n, axis 2 along t turned into the plane across n.
void FrameFromNormalAndTangent(NodeFrame& f, const KvVec3& n, const KvVec3& t) {
    // With n a unit vector, c × n is t without its part along n. For n = (0, 0, 1) and t = (1, 0,
    // 1) / √2, axis 2 becomes (1, 0, 0) and axis 3 (0, 1, 0). A t parallel to n would leave both
    // without a direction.
    KvVec3 c = n.Cross(t);
    KvVec3 b = c.Cross(n);
    b.Normalize();
    c.Normalize();
    f.axis1 = n;
    f.axis2 = b;
    f.axis3 = c;
}

// Checks the eight lattice cells that meet at a grid node. The lattice starts one cell before the
// grid, so node x lies between lattice cells x and x + 1; node 0 touches cells 0 and 1, and node
// nx touches the last two.
bool NearSurface(const KvShellLattice& lattice, int64_t x, int64_t y, int64_t z) {
    for (int c = 0; c < 8; ++c) {
        const KvShellLatticeElem* b = lattice.GetBlock(x + (c & 1), y + ((c >> 1) & 1), z + (c >> 2));
        if (b && b->plgList.GetN() > 0) return true;
    }
    return false;
}

void ReportNodeError(AlignmentShared& s, const char* line1, const char* line2) {
    // The lock keeps the lines of one message together. Workers already in an error may still
    // print theirs before they notice goOn.
    std::lock_guard<std::mutex> lock(s.errorMutex);
    KvErrorPrintf("KvCreateTensorFieldFromShell3()\n");
    KvErrorPrintf("%s", line1);
    if (line2) KvErrorPrintf("%s", line2);
    s.goOn = 0;
}

// One near-surface node; false after reporting an error.
bool OrientNode(AlignmentShared& s, NodeFrame& f, const KvVec3& p) {
    const double eps = KvTolerance;
    double distance = 0.0;
    KvVec3 nearest;
    const KvShellPolygonHandle plHd = s.polygonLattice->FindNearestPolygon(distance, nearest, p, 0, 0);
    KvVec3 n;
    if (plHd) n = s.shell->GetNormalOfPolygon(plHd);
    // Written as a negated comparison so that a NaN length fails too.
    if (!plHd || !(n.Length() >= eps)) {
        ReportNodeError(s, "  Cannot find nearest polygon.\n", nullptr);
        return false;
    }
    // Both the edge search and FrameFromNormalAndTangent are given the normal at unit length.
    n = n / n.Length();
    KvShellVertexHandle piece[2] = {nullptr, nullptr};
    int32_t tag = 0;
    KvVec3 t;
    if (s.edgeLattice->FindNearestEdgePiece(piece, tag, distance, nearest, p, n) && piece[0] && piece[1]) {
        KvVec3 a, b;
        s.shell->GetVertexPosition(a, piece[0]);
        s.shell->GetVertexPosition(b, piece[1]);
        t = b - a;
    }
    // Reached without a usable direction when no edge piece was found or its two ends coincide.
    if (!(t.Length() > eps)) {
        ReportNodeError(s, "  Cannot find 2nd principle axis.\n", "  No constrained edge is defined.\n");
        return false;
    }
    t = t / t.Length();
    FrameFromNormalAndTangent(f, n, t);
    f.flag = 1;
    return true;
}

void KvCreateTensorFieldFromShell3(AdjustOrientationForBoundaryAlignment_ThreadInfo* info) {
    AlignmentShared& s = *info->shared;
    const KvTensorFieldGrid& g = *s.grid;
    for (int64_t x = info->from[0]; x < info->to[0]; ++x) {
        // Progress counts node layers along the split axis, so the total given in StartWorkers is
        // the node count of that axis.
        if (info->splitAxis == 0) info->counter.Increment();
        for (int64_t y = info->from[1]; y < info->to[1]; ++y) {
            if (s.goOn != 1) return;
            if (info->splitAxis == 1) info->counter.Increment();
            for (int64_t z = info->from[2]; z < info->to[2]; ++z) {
                if (s.goOn != 1) return;
                if (info->splitAxis == 2) info->counter.Increment();
                NodeFrame& f = (*s.frame)[g.NodeIndex(int(x), int(y), int(z))];
                // A node with no polygon in the surrounding cells keeps its old axes and flag 0,
                // and is left for FillUnfilled.
                if (!NearSurface(*s.polygonLattice, x, y, z)) {
                    std::lock_guard<std::mutex> lock(s.counterMutex);
                    ++s.unfilled;
                    continue;
                }
                KvVec3 p;
                g.GetNodePosition(p, int(x), int(y), int(z));
                // OrientNode has already cleared goOn, so the other workers stop at their next
                // check.
                if (!OrientNode(s, f, p)) return;
            }
        }
    }
}

// The polygon lattice's cells are the grid's cells shifted by one; the edge
// lattice has about 16 cells per segment over the same box.
bool BuildLattices(KvShellLattice& polygons, KvShellLattice& edges, const KvTensorFieldGrid& g, KvShell* shell,
                   int64_t nSegment, const KvShellVertexHandle* segment, int isSubLattice) {
    // One extra cell on each side, matched by the + 2 in the counts, keeps the lattice spacing
    // equal to the grid's and gives border nodes a full set of eight cells.
    const KvVec3 widen = g.xStep + g.yStep + g.zStep;
    const KvVec3 lo = g.min - widen, hi = g.max + widen;
    KvArray<KvShellPolygonHandle> list;
    // Polygons without a usable normal are left out; as the nearest one, such a polygon would make
    // OrientNode fail.
    for (KvShellPolygonHandle p = shell->FindNextPolygon(nullptr); p; p = shell->FindNextPolygon(p))
        if (shell->GetNormalOfPolygon(p).Length() >= KvTolerance) list.Append(p);
    for (KvShellLattice* l : {&polygons, &edges}) {
        l->DisablePolygonToCellTable();
        l->DisableInsideOutsideInfo();
        l->SetIsSubLattice(isSubLattice);
    }
    if (!polygons.SetDomain(shell, list.GetN(), list.GetArray(), lo, hi, g.nx + 2, g.ny + 2, g.nz + 2))
        return false;
    const KvVec3 e = hi - lo;
    // Cell edge length for about 16 cells per segment; the + 1 avoids dividing by zero when there
    // are no segments. For an 8 × 8 × 8 box and one segment it is cbrt(512 / 32) ≈ 2.52, so 8 /
    // 2.52 truncates to 3 and each axis gets 4 cells.
    const double edge = std::cbrt(e.x * e.y * e.z / ((nSegment + 1) * 16.0));
    int64_t count[3];
    for (int a = 0; a < 3; ++a) {
        const double c = edge > 0.0 ? e[a] / edge : 0.0;
        // The limit is applied before the conversion to an integer, and the + 1 gives a thin or
        // flat axis at least one cell.
        count[a] = (c < 1e6 ? static_cast<int64_t>(c) : 1000000) + 1;
    }
    if (!edges.SetDomain(shell, 0, nullptr, lo, hi, count[0], count[1], count[2])) return false;
    for (int64_t i = 0; i < nSegment; ++i) edges.AddEdgePiece(segment[2 * i], segment[2 * i + 1], 0);
    return true;
}

void StartWorkers(AlignmentShared& s, int nThread) {
    const KvTensorFieldGrid& g = *s.grid;
    const int64_t n[3] = {g.nx + 1, g.ny + 1, g.nz + 1};
    // Picks an axis with the most cells; on a tie the later one wins.
    const int split = g.nx > g.ny && g.nx > g.nz ? 0 : (g.ny > g.nz ? 1 : 2);
    // Sized once before the threads start, because each thread keeps a pointer to its element.
    std::vector<AdjustOrientationForBoundaryAlignment_ThreadInfo> info(static_cast<size_t>(nThread));
    for (int i = 0; i < nThread; ++i) {
        auto& r = info[i];
        r.shared = &s;
        r.counter.Begin(&s.progress, &s.progressMutex);
        r.splitAxis = split;
        for (int a = 0; a < 3; ++a) r.to[a] = n[a];
        // Neighbouring slabs share a bound, so no layer is skipped or done twice: 10 layers on 4
        // threads split at 0, 2, 5, 7, 10. With more threads than layers some slabs are empty.
        r.from[split] = i * n[split] / nThread;
        r.to[split] = (i + 1) * n[split] / nThread;
    }
    KvPrintf("Calculating Directionality.\n");
    s.progress.Begin(std::max(n[0], std::max(n[1], n[2])));
    std::vector<std::thread> threads;
    threads.reserve(info.size());
    for (auto& r : info) threads.emplace_back(KvCreateTensorFieldFromShell3, &r);
    // Joining here lets the caller read goOn, the frames and the unfilled count without locks.
    for (std::thread& t : threads) t.join();
    s.progress.End();
}

// Of the neighbour's six signed axes, the one closest to d (the first of
// equal ones).
KvVec3 ClosestSignedAxis(const NodeFrame& f, const KvVec3& d) {
    const KvVec3 axes[6] = {f.axis1, f.axis2, f.axis3, -f.axis1, -f.axis2, -f.axis3};
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (axes[i].Dot(d) > axes[best].Dot(d)) best = i;
    return axes[best];
}

// One layer of the front: the frame of an unfilled node from its filled
// neighbours; false when none is filled.
bool FrameFromNeighbours(NodeFrame& out, const KvTensorFieldGrid& g, const std::vector<NodeFrame>& frame, int x,
                         int y, int z) {
    static const int step[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    KvVec3 d1, d2;
    int count = 0;
    for (const auto& s : step) {
        const int i = x + s[0], j = y + s[1], k = z + s[2];
        if (!g.HasNode(i, j, k)) continue;
        const NodeFrame& f = frame[g.NodeIndex(i, j, k)];
        if (f.flag != 1) continue;
        // The first filled neighbour sets the reference directions that the later ones are matched
        // to.
        if (count++ == 0) {
            d1 = f.axis1;
            d2 = f.axis2;
            continue;
        }
        // Matching before adding keeps equal frames from cancelling. With d1 = (1, 0, 0) and a
        // neighbour whose axis2 is (-1, 0, 0), the reversed axis2 is added and the sum is (2, 0,
        // 0).
        d1 += ClosestSignedAxis(f, d1);
        d2 += ClosestSignedAxis(f, d2);
    }
    if (count == 0) return false;
    d1.Normalize();
    d2.Normalize();
    // The two sums need not be perpendicular, so d1 is kept and d2 is reduced to its part across
    // it.
    KvVec3 c = d1.Cross(d2);
    KvVec3 e = c.Cross(d1);
    e.Normalize();
    c.Normalize();
    out.axis1 = d1;
    out.axis2 = e;
    out.axis3 = c;
    return true;
}

void FillUnfilled(AlignmentShared& s) {
    const KvTensorFieldGrid& g = *s.grid;
    std::vector<NodeFrame>& frame = *s.frame;
    KvPrintf("Filling Unfilled Blocks.\n");
    s.progress.Begin(s.unfilled);
    int64_t filled = 0;
    std::vector<int64_t> remembered;
    while (filled < s.unfilled) {
        s.progress.Show(filled);
        remembered.clear();
        for (int x = 0; x <= g.nx; ++x)
            for (int y = 0; y <= g.ny; ++y)
                for (int z = 0; z <= g.nz; ++z) {
                    const int64_t n = g.NodeIndex(x, y, z);
                    if (frame[n].flag == 1) continue;
                    // The frame is written at once but its flag stays 0, so nodes later in this
                    // sweep do not use it. In a row of five with only the first oriented, four
                    // sweeps fill the rest.
                    if (FrameFromNeighbours(frame[n], g, frame, x, y, z)) remembered.push_back(n);
                }
        // Happens when no node was oriented at all, as otherwise some unfilled node borders a
        // filled one. The nodes then keep their old axes and flag 0, and the call still succeeds.
        if (remembered.empty()) break;
        // Marked after the sweep, so that a sweep grows the region by one layer.
        for (int64_t n : remembered) frame[n].flag = 1;
        filled += static_cast<int64_t>(remembered.size());
    }
    s.progress.End();
}

// The new frames of one grid of the chain; false on a node error.
bool ComputeFrames(std::vector<NodeFrame>& frame, const KvTensorFieldGrid& g, KvShell* shell, int64_t nSegment,
                   const KvShellVertexHandle* segment, int nThread, int isSubLattice) {
    // Starting from the grid's present axes means a node that is never oriented gets its own axes
    // back at the final write.
    frame.assign(static_cast<size_t>(g.GetNumNode()), NodeFrame());
    for (int x = 0; x <= g.nx; ++x)
        for (int y = 0; y <= g.ny; ++y)
            for (int z = 0; z <= g.nz; ++z) {
                const KvTensorGridNode* d = g.GetGrid(x, y, z);
                NodeFrame& f = frame[g.NodeIndex(x, y, z)];
                f.axis1 = d->axis1;
                f.axis2 = d->axis2;
                f.axis3 = d->axis3;
            }
    KvShellLattice polygons(256), edges(256);
    if (!BuildLattices(polygons, edges, g, shell, nSegment, segment, isSubLattice)) return false;
    AlignmentShared s;
    s.grid = &g;
    s.frame = &frame;
    s.polygonLattice = &polygons;
    s.edgeLattice = &edges;
    s.shell = shell;
    StartWorkers(s, nThread);
    if (s.goOn != 1) return false;
    FillUnfilled(s);
    return true;
}

}  // namespace

int KvTensorFieldGrid::AdjustOrientationForBoundaryAlignment(KvShell* shell, int64_t nSegment,
                                                             const KvShellVertexHandle* segment, int nThread,
                                                             int isSubLattice) {
    // No segments is accepted here, but a node near the shell will then fail for lack of an edge.
    if (!shell || nSegment < 0 || (nSegment > 0 && !segment)) return 0;
    const int threads = KvClampThreadCount(nThread);
    std::vector<std::vector<NodeFrame>> frames;
    int a = isSubLattice;
    // The caller's isSubLattice applies to this grid; the sub-grids below it use 1.
    for (const KvTensorFieldGrid* g = this; g; g = g->subGrid.get(), a = 1) {
        if (g->GetNumNode() == 0) return 0;
        frames.emplace_back();
        if (!ComputeFrames(frames.back(), *g, shell, nSegment, segment, threads, a)) return 0;
    }
    size_t index = 0;
    // Nothing can fail from here on. The cached corner axes are not touched, so the cells have to
    // be prepared again before the next query.
    for (KvTensorFieldGrid* g = this; g; g = g->subGrid.get(), ++index) {
        const std::vector<NodeFrame>& frame = frames[index];
        for (int64_t n = 0; n < g->nNode; ++n) {
            KvTensorGridNode& d = g->node[n];
            d.axis1 = frame[n].axis1;
            d.axis2 = frame[n].axis2;
            d.axis3 = frame[n].axis3;
            d.flag = frame[n].flag;
        }
    }
    return 1;
}
