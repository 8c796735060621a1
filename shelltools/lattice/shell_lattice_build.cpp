// Building and editing the shell lattice: the box and the counts, the
// vertices, polygons and edge pieces of every block, and the polygon-to-cell
// table.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bounding_box.h"
#include "foundation/huge_pages.h"
#include "foundation/parallel.h"
#include "foundation/polygon_collision.h"
#include "foundation/printf.h"
#include "shell/shell_store.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

constexpr const char* kPointFormat = "%10.6lf %10.6lf %10.6lf";

// A cell count cut towards zero, kept within what a lattice can hold.
int64_t TruncCount(double c) {
    if (!(c >= 0.0)) return 0;
    return c > 1.0e9 ? 1000000000 : static_cast<int64_t>(c);
}

// Cells along an extent for a cell edge: truncated, at least 1.
int64_t CellsAlong(double extent, double edge) {
    const int64_t c = TruncCount(extent / edge);
    return c < 1 ? 1 : c;
}

}  // namespace

// What one SetDomain builds: the box, the counts and the polygons offered.
// The list form (polygons given by the caller) has messages of its own and
// restricts the shell's inside test to the listed polygons.
struct KvShellLattice::Domain {
    KvShell* shell;
    KvVec3 c1, c2;
    int64_t nx, ny, nz;
    int64_t nPolygon;
    const KvShellPolygonHandle* polygons;
    bool listForm;
};

KvShellLattice::KvShellLattice(int size) : tableSize(size), plgToCellTable(size) {
    plgToCellTable.name = "PlgToLtcCell";
    plgToCellTable.EnableAutoResizing(0, 0);
}

KvShellLattice::~KvShellLattice() {
    DropBoxGroups();
    DeleteSubLattice();
}

void KvShellLattice::DeleteSubLattice() {
    delete subLattice;
    subLattice = nullptr;
    subLatticeRange = KvLatticeBlockRange();
}

void KvShellLattice::DisablePolygonToCellTable() {
    plgToCellTableEnabled = 0;
    plgToCellTable.CleanUp();
    plgToCellTable.Resize(1);
}

void KvShellLattice::EnableAutoResizingPolygonToCellTable(int64_t minBucket, int64_t maxBucket) {
    plgToCellTable.EnableAutoResizing(minBucket, maxBucket);
}

KvShellLatticePolygonBox KvShellLatticePolygonBox::Of(const KvVec3& min, const KvVec3& max) {
    KvShellLatticePolygonBox b;
    for (int a = 0; a < 3; ++a) {
        b.lo[a] = static_cast<float>(min[a]);
        b.hi[a] = static_cast<float>(max[a]);
        if (b.lo[a] > min[a]) b.lo[a] = std::nextafter(b.lo[a], -HUGE_VALF);
        if (b.hi[a] < max[a]) b.hi[a] = std::nextafter(b.hi[a], HUGE_VALF);
    }
    return b;
}

// ---- the box and the counts ----------------------------------------------------------------------

KVRESULT KvShellLattice::SetDomain(KvShell* s, int64_t nCell) {
    KvVec3 lo, hi;
    s->GetBoundingBox(lo, hi);
    const KvVec3 e = hi - lo;
    const double tol = KvTolerance;
    // An axis the shell does not extend along gets one cell; the others share
    // the count (comparing the volume with a length would give a small part
    // in large units one cell in all).
    // An axis shorter than the cell edge gets one cell too, and the edge is
    // shared again among the rest: a needle would otherwise get the count
    // along its length many times over.
    bool shares[3];
    for (int a = 0; a < 3; ++a) shares[a] = e[a] > tol;
    double edge = 0.0;
    for (bool again = true; again;) {
        double product = 1.0;
        int wide = 0;
        for (int a = 0; a < 3; ++a)
            if (shares[a]) {
                product *= e[a];
                ++wide;
            }
        if (wide == 0) break;
        edge = std::pow(product / static_cast<double>(nCell < 1 ? 1 : nCell), 1.0 / wide);
        again = false;
        for (int a = 0; a < 3; ++a)
            if (shares[a] && e[a] < edge) {
                shares[a] = false;
                again = true;
            }
    }
    int64_t count[3] = {1, 1, 1};
    for (int a = 0; a < 3; ++a)
        if (shares[a]) count[a] = CellsAlong(e[a], edge);
    return SetDomain(s, count[0], count[1], count[2]);
}

KVRESULT KvShellLattice::SetDomain(KvShell* s, int64_t x, int64_t y, int64_t z) {
    KvVec3 lo, hi;
    s->GetBoundingBox(lo, hi);
    const KvVec3 e = hi - lo;
    const double m = 0.02 * std::fmax(e.x, std::fmax(e.y, e.z));
    const KvVec3 margin(m, m, m);
    return BuildDomain(Domain{s, lo - margin, hi + margin, x, y, z, 0, nullptr, false});
}

KVRESULT KvShellLattice::SetDomain(KvShell* s, const KvVec3& c1, const KvVec3& c2, int64_t x, int64_t y,
                                   int64_t z) {
    return BuildDomain(Domain{s, c1, c2, x, y, z, 0, nullptr, false});
}

KVRESULT KvShellLattice::SetDomain(KvShell* s, int64_t nPolygon, const KvShellPolygonHandle* polygons, int64_t x,
                                   int64_t y, int64_t z) {
    KvVec3 lo, hi;
    s->GetBoundingBox(lo, hi);
    const KvVec3 e = hi - lo;
    const double m = 0.02 * std::fmax(e.x, std::fmax(e.y, e.z));
    const KvVec3 margin(m, m, m);
    return SetDomain(s, nPolygon, polygons, lo - margin, hi + margin, x, y, z);
}

KVRESULT KvShellLattice::SetDomain(KvShell* s, int64_t nPolygon, const KvShellPolygonHandle* polygons,
                                   const KvVec3& c1, const KvVec3& c2, int64_t x, int64_t y, int64_t z) {
    return BuildDomain(Domain{s, c1, c2, x, y, z, polygons ? nPolygon : 0, polygons, true});
}

KVRESULT KvShellLattice::SetDomainForPlanarShell(KvShell* s, int64_t nCell) {
    insideOutsideInfoEnabled = 0;
    KvVec3 lo, hi;
    s->GetBoundingBox(lo, hi);
    const KvVec3 e = hi - lo;
    const int thin = e.y > e.x && e.x < e.z ? 0 : (e.y < e.z ? 1 : 2);
    const int a1 = thin == 0 ? 1 : 0;
    const int a2 = thin == 2 ? 1 : 2;
    const double h = std::sqrt(e[a1] * e[a2] / static_cast<double>((nCell < 0 ? 0 : nCell) + 1));
    int64_t count[3] = {1, 1, 1};
    for (int a : {a1, a2}) {
        if (h > 0.0) count[a] = TruncCount(e[a] / h) + 1;
        lo[a] -= 0.01 * e[a];
        hi[a] += 0.01 * e[a];
    }
    lo[thin] -= h / 2.0;
    hi[thin] += h / 2.0;
    return SetDomain(s, lo, hi, count[0], count[1], count[2]);
}

// ---- the core of every form -----------------------------------------------------------------------

KVRESULT KvShellLattice::BuildDomain(const Domain& d) {
    if (d.listForm) KvPrintf("Building Shell Lattice\n");
    if (plgToCellTableEnabled == 1) plgToCellTable.PrepareTable();
    DropPlaneTable();
    DropBoxGroups();
    DeleteSubLattice();
    shell = d.shell;
    if (!Create(d.nx, d.ny, d.nz, d.c1, d.c2)) {
        KvErrorPrintf(d.listForm ? "KvShellLattice::SetDomain()\n" : "KvShellLattice::SetDomain\n");
        KvErrorPrintf("  Cannot create lattice\n");
        return KVERR;
    }
    if (isSubLattice != 1) CollapseShellRecords();
    polygonBlockBitsOf = nullptr;
    if (polygonBlockBits.Set((GetNumBlock() + 63) / 64, nullptr)) {
        std::fill(polygonBlockBits.begin(), polygonBlockBits.end(), uint64_t(0));
        polygonBlockBitsOf = blocks;
    }
    for (int64_t z = 0; z <= nz; ++z)
        for (int64_t y = 0; y <= ny; ++y)
            for (int64_t x = 0; x <= nx; ++x)
                GetBlock(x, y, z)->side = x < nx && y < ny && z < nz ? KVUNKNOWNSIDE : KVBOUNDARY;
    if (!AddShellVertices(d.listForm)) return KVERR;

    KvPrintf("Setting Polygons\n");
    KvArray<KvShellPolygonHandle> all;
    const KvShellPolygonHandle* polygons = d.polygons;
    int64_t n = d.nPolygon;
    if (!d.listForm) {
        for (KvShellPolygonHandle p = shell->FindNextPolygon(nullptr); p; p = shell->FindNextPolygon(p))
            all.Append(p);
        polygons = all.GetArray();
        n = all.GetN();
    }
    if (plgToCellTableEnabled == 1) ReserveTable(n);
    if (!AddPolygonList(n, polygons)) return KVERR;

    if (insideOutsideInfoEnabled == 1) {
        KvShellPolygonStore store(shell);
        if (n > 0 && d.listForm) store.AddPolygon(n, polygons);
        FillUndeterminedBlocks(shell, 0, 0, 0, static_cast<int32_t>(nx - 1), static_cast<int32_t>(ny - 1),
                               static_cast<int32_t>(nz - 1), n > 0 && d.listForm ? &store : nullptr);
    }
    return KVOK;
}

namespace {

template <typename List>
void FitToContents(List& list) {
    // Within the inline room the heap block goes altogether.
    if (list.GetN() <= 1) list.Shrink();
    else list.SetCapacity(list.GetN());
}

}  // namespace

void KvShellLattice::FitListsToContents() {
    for (int64_t b = 0; b < GetNumBlock(); ++b) {
        KvShellLatticeElem& e = blocks[b];
        FitToContents(e.vtxList);
        FitToContents(e.plgList);
        FitToContents(e.plgBoxList);
        FitToContents(e.edgePieceList);
    }
}

namespace {

// Shells of at least this many polygons have their records collapsed into
// huge pages: the searches' reads then cost about a tenth less, and the
// copy (some tenths of a second for a million polygons, little once done)
// is paid back within a million searches. Smaller shells fit the address
// cache well enough.
constexpr int64_t kHugePageShellPolygons = int64_t(1) << 18;

template <typename T>
void AddPoolRanges(std::vector<std::pair<const void*, const void*>>& ranges, const KvListAllocator<T>& pool) {
    for (const KvListPreallocItem<T>* b = pool.firstBlock; b; b = b->next)
        ranges.emplace_back(b->storage, b->items + b->count);
}

}  // namespace

void KvShellLattice::CollapseShellRecords() const {
    if (!shell || shell->GetNumPolygon() < kHugePageShellPolygons) return;
    std::vector<std::pair<const void*, const void*>> ranges;
    try {
        AddPoolRanges(ranges, shell->vertexAllocator);
        AddPoolRanges(ranges, shell->polygonAllocator);
        KvCollapseIntoHugePages(std::move(ranges));
    } catch (const std::bad_alloc&) {
        // Only speed is lost.
    }
}

void KvShellLattice::ReserveTable(int64_t nPolygon) {
    // Buckets for two polygons each at once, instead of growing through
    // rehashes of everything entered so far; the bounds set still hold.
    auto& table = plgToCellTable;
    if (table.autoResize != 1) return;
    int64_t target = nPolygon / 2;
    if (table.maxBucket > 0 && target > table.maxBucket) target = table.maxBucket;
    if (target > table.nBucket) table.Resize(target);
}

KVRESULT KvShellLattice::AddShellVertices(bool listForm) {
    // The list form reports a stray vertex on the program-wide printer.
    auto report = [listForm](const std::string& line) {
        if (listForm)
            KvPrintf("%s", line.c_str());
        else
            KvErrorPrintf("%s", line.c_str());
    };
    const double tol = KvTolerance;
    allXZero = allYZero = allZZero = 1;
    KvPrintf("Set Vertices\n");
    KvProgressCounter progress;
    progress.Begin(shell->GetNumVertex());
    for (KvShellVertexHandle v = shell->FindNextVertex(nullptr); v; v = shell->FindNextVertex(v)) {
        progress.Increment();
        KvVec3 p;
        shell->GetVertexPosition(p, v);
        if (std::fabs(p.x) > tol) allXZero = 0;
        if (std::fabs(p.y) > tol) allYZero = 0;
        if (std::fabs(p.z) > tol) allZZero = 0;
        if (AddVertex(v) || isSubLattice == 1) continue;
        KvVec3 lo, hi;
        shell->GetBoundingBox(lo, hi);
        report("KvShellLattice::SetDomain()\n");
        report("  Cannot add vertex\n");
        report(std::string("Bbx ") + lo.Txt(kPointFormat) + " " + hi.Txt(kPointFormat) + "\n");
        report(std::string("Vtx ") + p.Txt(kPointFormat) + "\n");
        progress.End();
        return KVERR;
    }
    progress.End();
    return KVOK;
}

// ---- entering items ------------------------------------------------------------------------------

KVRESULT KvShellLattice::AddVertex(KvShellVertexHandle vtHd) {
    KvVec3 p;
    if (!shell || !shell->GetVertexPosition(p, vtHd)) return KVERR;
    int32_t x, y, z;
    if (!GetBlockIndex(x, y, z, p)) return KVERR;
    return GetBlock(x, y, z)->vtxList.Append(vtHd);
}

KVRESULT KvShellLattice::AddPolygonList(int64_t n, const KvShellPolygonHandle* polygons) {
    DropPlaneTable();
    KvProgressCounter progress;
    progress.Begin(n);
    if (buildThreads > 1 && n > 1) {
        const KVRESULT result = AddPolygonListInParallel(n, polygons, progress);
        progress.End();
        return result;
    }
    KVRESULT result = KVOK;
    for (int64_t i = 0; i < n; ++i) {
        progress.Increment();
        if (result != KVOK) continue;
        if (AddPolygon(polygons[i]) != KVOK) {
            KvErrorPrintf("KvShellLattice::SetDomain()\n");
            KvErrorPrintf("  Cannot add polygon\n");
            result = KVERR;
        }
    }
    progress.End();
    return result;
}

// A batch of polygons on its way into the lattice: the blocks each one
// touches, found by the lanes side by side, in polygon order.
struct KvShellLattice::BuildBatch {
    const KvShellPolygonHandle* polygons = nullptr;
    int64_t n = 0;
    // The cells of polygon i are cells[first[i]] up to cells[first[i + 1]].
    std::vector<int64_t> first;
    std::vector<KvShellLatticePolygonBox> boxes;
    std::vector<KvLatticeBlockIndex> cells;
};

// One lane: a run of the batch's polygons to place.
struct KvShellLattice::BuildLane {
    KvShellLattice* lattice = nullptr;
    BuildBatch* batch = nullptr;
    int64_t from = 0, to = 0;
    std::vector<int64_t> count;  // cells per polygon of the run
    std::vector<KvLatticeBlockIndex> cells;
};

void KvShellLattice::FindBlocksOfLane(BuildLane* lane) {
    BuildBatch& b = *lane->batch;
    lane->count.assign(static_cast<size_t>(lane->to - lane->from), 0);
    lane->cells.clear();
    KvArray<KvLatticeBlockIndex, 8> cells;
    for (int64_t i = lane->from; i < lane->to; ++i) {
        if (!lane->lattice->FindPolygonBlocks(cells, b.boxes[static_cast<size_t>(i)], b.polygons[i])) continue;
        lane->count[static_cast<size_t>(i - lane->from)] = cells.GetN();
        lane->cells.insert(lane->cells.end(), cells.begin(), cells.end());
    }
}

void KvShellLattice::ListBlocks(BuildBatch& b) {
    // In polygon order, so each block's list grows as on one thread. On the
    // calling thread: the lists' many small allocations, spread over the
    // workers, each grew its own heap page by page and the workers then
    // waited on one another in the kernel (eight lanes took three times as
    // long as one).
    for (int64_t i = 0; i < b.n; ++i)
        for (int64_t c = b.first[static_cast<size_t>(i)]; c < b.first[static_cast<size_t>(i) + 1]; ++c) {
            const KvLatticeBlockIndex& at = b.cells[static_cast<size_t>(c)];
            const int32_t place =
                ListInBlock(*GetBlock(at.x, at.y, at.z), b.polygons[i], b.boxes[static_cast<size_t>(i)]);
            if (place < 0) continue;
            MarkPolygonBlock(at.x, at.y, at.z);
            AddToCellTable(b.polygons[i], KvShellLatticeCellRef{at.x, at.y, at.z, place});
        }
}

KVRESULT KvShellLattice::AddPolygonListInParallel(int64_t n, const KvShellPolygonHandle* polygons,
                                                  KvProgressCounter& progress) {
    // In batches, so that the found blocks never take much memory.
    constexpr int64_t kBatch = int64_t(1) << 16;
    const int64_t lanes = std::min<int64_t>(buildThreads, KV_MAX_PARALLEL_THREADS);
    BuildBatch b;
    std::vector<BuildLane> lane(static_cast<size_t>(lanes));
    for (int64_t start = 0; start < n; start += kBatch) {
        b.polygons = polygons + start;
        b.n = std::min(kBatch, n - start);
        b.boxes.resize(static_cast<size_t>(b.n));
        for (int64_t k = 0; k < lanes; ++k) {
            BuildLane& r = lane[static_cast<size_t>(k)];
            r.lattice = this;
            r.batch = &b;
            r.from = b.n * k / lanes;
            r.to = b.n * (k + 1) / lanes;
        }
        KvRunInParallel(&KvShellLattice::FindBlocksOfLane, lanes, lane.data());

        b.first.assign(1, 0);
        b.cells.clear();
        for (const BuildLane& r : lane) {
            for (const int64_t c : r.count) b.first.push_back(b.first.back() + c);
            b.cells.insert(b.cells.end(), r.cells.begin(), r.cells.end());
        }
        ListBlocks(b);
        progress.Show(start + b.n);
    }
    return KVOK;
}

KVRESULT KvShellLattice::GetPolygonBlockRange(KvLatticeBlockRange& range, KvShellPolygonHandle plHd,
                                              double margin) const {
    KvArray<KvVec3, 16> corners;
    if (!shell || !shell->GetPolygonVertexPositions(corners, plHd)) return KVERR;
    KvBoundingBoxMaker3 box;
    box.Make(corners.GetN(), corners.GetArray());
    const KvVec3 grow(margin, margin, margin);
    return GetBlockIndexRange(range, box.min - grow, box.max + grow);
}

bool KvShellLattice::FindPolygonBlocks(KvArray<KvLatticeBlockIndex, 8>& cells, KvShellLatticePolygonBox& box,
                                       KvShellPolygonHandle plHd) const {
    cells.Set(0, nullptr);
    KvArray<KvVec3, 16> corners;
    if (!shell || !shell->GetPolygonVertexPositions(corners, plHd)) return false;
    return FindCornerBlocks(cells, &box, corners.GetN(), corners.GetArray(), nullptr);
}

bool KvShellLattice::FindCornerBlocks(KvArray<KvLatticeBlockIndex, 8>& cells, KvShellLatticePolygonBox* box,
                                      int64_t n, const KvVec3* corners, const KvCollisionOfPolygon* prepared) const {
    cells.Set(0, nullptr);
    KvBoundingBoxMaker3 bounds;
    bounds.Make(n, corners);
    // A polygon off the box touches none of its blocks (the block test
    // begins with this same overlap test).
    if (!KvCheckBoundingBoxOverlap3(bounds.min, bounds.max, min, max)) return false;
    KvLatticeBlockRange r;
    if (!GetBlockIndexRange(r, bounds.min, bounds.max)) return false;
    if (r.GetNumBlock() == 1 && n == 3) {
        // A triangle strictly inside one block touches that block alone: its
        // plane has block corners on both sides, and the exact test would
        // accept it at its vertex check.
        KvVec3 lo, hi;
        GetCellBox(lo, hi, r.x0, r.y0, r.z0);
        bool within = true;
        for (int a = 0; a < 3; ++a) within = within && lo[a] < bounds.min[a] && bounds.max[a] < hi[a];
        if (within) {
            if (box) *box = KvShellLatticePolygonBox::Of(bounds.min, bounds.max);
            cells.Append(KvLatticeBlockIndex{r.x0, r.y0, r.z0});
            return true;
        }
    }
    KvCollisionOfPolygon own;
    if (!prepared) {
        own.SetPolygon1(static_cast<int>(n), corners);
        own.PrecomputeProjectionOfPolygon1();
    }
    const KvCollisionOfPolygon& polygon = prepared ? *prepared : own;
    const KvCollisionOfPolygon::Polygon& p = polygon.GetPolygon1();
    if (box) *box = KvShellLatticePolygonBox::Of(p.boxMin, p.boxMax);
    for (int32_t z = r.z0; z <= r.z1; ++z)
        for (int32_t y = r.y0; y <= r.y1; ++y)
            for (int32_t x = r.x0; x <= r.x1; ++x)
                if (PolygonTouchesBlock(polygon, x, y, z)) cells.Append(KvLatticeBlockIndex{x, y, z});
    return cells.GetN() > 0;
}

bool KvShellLattice::PolygonTouchesBlock(const KvCollisionOfPolygon& polygon, int32_t x, int32_t y, int32_t z) const {
    if (!GetBlock(x, y, z)) return false;
    KvVec3 lo, hi;
    GetCellBox(lo, hi, x, y, z);
    return polygon.CheckIntersectionBetweenPolygon1AndBlock(lo, hi) == 1;
}

KVRESULT KvShellLattice::AddPolygon(KvShellPolygonHandle plHd) {
    DropPlaneTable();
    KvArray<KvLatticeBlockIndex, 8> cells;
    KvShellLatticePolygonBox box;
    if (!FindPolygonBlocks(cells, box, plHd)) return KVOK;
    for (const KvLatticeBlockIndex& c : cells) EnterPolygon(plHd, box, c.x, c.y, c.z);
    return KVOK;
}

KVRESULT KvShellLattice::AddPolygonToBlock(KvShellPolygonHandle plHd, const KvCollisionOfPolygon& polygon, int32_t x,
                                           int32_t y, int32_t z) {
    DropPlaneTable();
    if (!PolygonTouchesBlock(polygon, x, y, z)) return KVERR;
    const KvCollisionOfPolygon::Polygon& p = polygon.GetPolygon1();
    return EnterPolygon(plHd, KvShellLatticePolygonBox::Of(p.boxMin, p.boxMax), x, y, z);
}

int32_t KvShellLattice::ListInBlock(KvShellLatticeElem& block, KvShellPolygonHandle plHd,
                                    const KvShellLatticePolygonBox& box) {
    block.side = KVBOUNDARY;
    ForgetBoxGroups(&block);
    if (!block.plgList.Append(plHd)) return -1;
    if (!block.plgBoxList.Append(box)) {
        block.plgList.Alloc(block.plgList.GetN() - 1, 1);
        return -1;
    }
    return block.plgList.GetN() - 1;
}

void KvShellLattice::MarkPolygonBlock(int32_t x, int32_t y, int32_t z) {
    if (polygonBlockBitsOf != blocks) return;
    const int64_t at = GetBlockOffset(x, y, z);
    // Threads filling neighbouring z layers can share a word.
    std::atomic_ref<uint64_t>(polygonBlockBits[at >> 6]).fetch_or(uint64_t(1) << (at & 63), std::memory_order_relaxed);
}

void KvShellLattice::AddToCellTable(KvShellPolygonHandle plHd, const KvShellLatticeCellRef& ref) {
    if (plgToCellTableEnabled != 1) return;
    const uint32_t key = shell->GetSearchKey(plHd);
    plgToCellTable.AddElement(1, &key, ref);
}

KVRESULT KvShellLattice::EnterPolygon(KvShellPolygonHandle plHd, const KvShellLatticePolygonBox& box, int32_t x,
                                      int32_t y, int32_t z) {
    const int32_t place = ListInBlock(*GetBlock(x, y, z), plHd, box);
    if (place < 0) return KVERR;
    MarkPolygonBlock(x, y, z);
    AddToCellTable(plHd, KvShellLatticeCellRef{x, y, z, place});
    return KVOK;
}

KVRESULT KvShellLattice::AddEdgePiece(KvShellVertexHandle vtHd1, KvShellVertexHandle vtHd2, int32_t tag) {
    KvVec3 p1, p2;
    if (!shell || !shell->GetVertexPosition(p1, vtHd1) || !shell->GetVertexPosition(p2, vtHd2)) return KVOK;
    KvLatticeBlockList cells;
    MakeIntersectingBlockList(cells, p1, p2);
    for (int64_t i = 0; i + 2 < cells.GetN(); i += 3)
        if (KvShellLatticeElem* block = GetBlock(cells[i], cells[i + 1], cells[i + 2]))
            block->edgePieceList.Append(KvShellLatticeEdgePiece{vtHd1, vtHd2, tag});
    return KVOK;
}

// ---- taking polygons out -------------------------------------------------------------------------

KVRESULT KvShellLattice::DeletePolygon(KvShellPolygonHandle plHd) {
    DropPlaneTable();
    if (plgToCellTableEnabled != 1) {
        KvPrintf("KvShellLattice::DeletePolygon is unavailable because\n");
        KvPrintf("plgToCellTable is disabled.\n");
        return KVERR;
    }
    const uint32_t key = shell ? shell->GetSearchKey(plHd) : 0;
    const auto* records = plgToCellTable.FindElement(1, &key);
    if (!records || records->GetN() == 0) {
        KvErrorPrintf("KvShellLattice::DeletePolygon()\n");
        KvErrorPrintf("  Tried to delete a polygon that is not listed.\n");
        return KVERR;
    }
    for (const KvShellLatticeCellRef& r : *records) {
        KvShellLatticeElem* block = GetBlock(r.x, r.y, r.z);
        if (!block) {
            KvErrorPrintf("KvShellLattice::DeletePolygon()\n");
            KvErrorPrintf("  Internal Error\n");
            return KVERR;
        }
        // Polygons taken out earlier can only have moved this one forward.
        int32_t j = r.plgIdx < block->plgList.GetN() - 1 ? r.plgIdx : block->plgList.GetN() - 1;
        while (j >= 0 && block->plgList[j] != plHd) --j;
        if (j < 0) {
            KvErrorPrintf("KvShellLattice::DeletePolygon()\n");
            KvErrorPrintf("  Lattice and plgToCellTable do not match.\n");
            return KVERR;
        }
        ForgetBoxGroups(block);
        block->plgList.Delete(j);
        block->plgBoxList.Delete(j);
        if (block->plgList.GetN() == 0) emptiedBlockList.Append(KvLatticeBlockIndex{r.x, r.y, r.z});
    }
    plgToCellTable.DeleteKey(1, &key);
    return KVOK;
}

KVRESULT KvShellLattice::GetCellListOfPolygon(KvArray<KvShellLatticeCellRef>& list, KvShellPolygonHandle plHd) const {
    list.Set(0, nullptr);
    const uint32_t key = shell ? shell->GetSearchKey(plHd) : 0;
    const auto* records = plgToCellTable.FindElement(1, &key);
    if (!records) return KVERR;
    for (const KvShellLatticeCellRef& r : *records) list.Append(r);
    return KVOK;
}
