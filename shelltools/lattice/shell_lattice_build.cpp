// Building and editing the shell lattice: the box and the counts, the
// vertices, polygons and edge pieces of every block, and the polygon-to-cell
// table.
#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/bounding_box.h"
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

KvShellLattice::~KvShellLattice() { DeleteSubLattice(); }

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
    DeleteSubLattice();
    shell = d.shell;
    if (!Create(d.nx, d.ny, d.nz, d.c1, d.c2)) {
        KvErrorPrintf(d.listForm ? "KvShellLattice::SetDomain()\n" : "KvShellLattice::SetDomain\n");
        KvErrorPrintf("  Cannot create lattice\n");
        return KVERR;
    }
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
    KvProgressCounter progress;
    progress.Begin(n);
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

KVRESULT KvShellLattice::GetPolygonBlockRange(KvLatticeBlockRange& range, KvShellPolygonHandle plHd,
                                              double margin) const {
    KvArray<KvVec3, 16> corners;
    if (!shell || !shell->GetPolygonVertexPositions(corners, plHd)) return KVERR;
    KvBoundingBoxMaker3 box;
    box.Make(corners.GetN(), corners.GetArray());
    const KvVec3 grow(margin, margin, margin);
    return GetBlockIndexRange(range, box.min - grow, box.max + grow);
}

KVRESULT KvShellLattice::AddPolygon(KvShellPolygonHandle plHd) {
    KvArray<KvVec3, 16> corners;
    if (!shell || !shell->GetPolygonVertexPositions(corners, plHd)) return KVOK;
    KvBoundingBoxMaker3 box;
    box.Make(corners.GetN(), corners.GetArray());
    // A polygon off the box touches none of its blocks (the block test
    // begins with this same overlap test).
    if (!KvCheckBoundingBoxOverlap3(box.min, box.max, min, max)) return KVOK;
    KvLatticeBlockRange r;
    if (!GetBlockIndexRange(r, box.min, box.max)) return KVOK;
    if (r.GetNumBlock() == 1 && corners.GetN() == 3) {
        // A triangle strictly inside one block touches that block alone: its
        // plane has block corners on both sides, and the exact test would
        // accept it at its vertex check.
        KvVec3 lo, hi;
        GetCellBox(lo, hi, r.x0, r.y0, r.z0);
        bool within = true;
        for (int a = 0; a < 3; ++a) within = within && lo[a] < box.min[a] && box.max[a] < hi[a];
        if (within) {
            EnterPolygon(plHd, KvShellLatticePolygonBox::Of(box.min, box.max), r.x0, r.y0, r.z0);
            return KVOK;
        }
    }
    KvCollisionOfPolygon polygon;
    polygon.SetPolygon1(static_cast<int>(corners.GetN()), corners.GetArray());
    polygon.PrecomputeProjectionOfPolygon1();
    for (int32_t z = r.z0; z <= r.z1; ++z)
        for (int32_t y = r.y0; y <= r.y1; ++y)
            for (int32_t x = r.x0; x <= r.x1; ++x) AddPolygonToBlock(plHd, polygon, x, y, z);
    return KVOK;
}

KVRESULT KvShellLattice::AddPolygonToBlock(KvShellPolygonHandle plHd, const KvCollisionOfPolygon& polygon, int32_t x,
                                           int32_t y, int32_t z) {
    KvShellLatticeElem* block = GetBlock(x, y, z);
    if (!block) return KVERR;
    KvVec3 lo, hi;
    GetCellBox(lo, hi, x, y, z);
    if (polygon.CheckIntersectionBetweenPolygon1AndBlock(lo, hi) != 1) return KVERR;
    const KvCollisionOfPolygon::Polygon& p = polygon.GetPolygon1();
    return EnterPolygon(plHd, KvShellLatticePolygonBox::Of(p.boxMin, p.boxMax), x, y, z);
}

KVRESULT KvShellLattice::EnterPolygon(KvShellPolygonHandle plHd, const KvShellLatticePolygonBox& box, int32_t x,
                                      int32_t y, int32_t z) {
    KvShellLatticeElem* block = GetBlock(x, y, z);
    block->side = KVBOUNDARY;
    if (!block->plgList.Append(plHd)) return KVERR;
    if (polygonBlockBitsOf == blocks) {
        const int64_t at = GetBlockOffset(x, y, z);
        polygonBlockBits[at >> 6] |= uint64_t(1) << (at & 63);
    }
    if (!block->plgBoxList.Append(box)) {
        block->plgList.Alloc(block->plgList.GetN() - 1, 1);
        return KVERR;
    }
    if (plgToCellTableEnabled == 1) {
        const uint32_t key = shell->GetSearchKey(plHd);
        plgToCellTable.AddElement(1, &key, KvShellLatticeCellRef{x, y, z, block->plgList.GetN() - 1});
    }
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
