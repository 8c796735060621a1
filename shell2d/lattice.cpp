/*
 * Keeps a uniform grid over a shell's 2-D box, in which each cell lists the vertices and edges
 * that fall in it and holds a state: inside, outside, boundary or undecided. Building runs in a
 * fixed order: the grid is allocated, projected positions are refreshed, vertices and edges are
 * registered, and the cells without opaque edges are then filled region by region. Point tests
 * read the cell's state first and turn to nearby edges, then to the whole shell, only when the
 * state does not decide. Later changes to the shell reach the grid through the add and delete
 * calls, which find their cells from the current projected positions, so an item has to be removed
 * before it is moved.
 */
#include "shell2d/lattice.h"

#include <cmath>

#include "foundation/bounding_box.h"
#include "foundation/clip.h"
#include "foundation/intersection.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "foundation/sort.h"

namespace {

// Largest cell count per axis: keeps (n + 1)² and every index sum far from
// the limits of 64-bit integers.
constexpr double kMaxCellsPerAxis = 1 << 30;

double SquareDistance(const KvVec2& a, const KvVec2& b) { return (a - b).SquareLength(); }



// The sorted, duplicate-free list of the items, by search key.
template <typename H, int N>
void SortByKeyAndUnique(KvArray<H, N>& items) {
    // Items with equal search keys count as the same item, so keys have to be unique within the
    // list. Keys 3, 1, 3, 2 sort to 1, 2, 3, 3 and leave three items.
    const int64_t n = items.GetN();
    if (n < 2) return;
    KvArray<uint32_t, N> keys;
    // If the key array cannot be allocated, the list stays as it was, unsorted and with its
    // duplicates.
    if (!keys.Alloc(n, 0)) return;
    for (int64_t i = 0; i < n; ++i) keys[i] = items[i]->payload.searchKey;
    KvQuickSortAny(n, keys.GetArray(), items.GetArray(), 0);
    int64_t m = 1;
    for (int64_t i = 1; i < n; ++i)
        if (keys[i] != keys[m - 1]) {
            // m never passes i, so compacting in place overwrites no entry that is still to be
            // read; keys[m - 1] is the last key kept.
            keys[m] = keys[i];
            items[m++] = items[i];
        }
    items.Alloc(m, 1);
}

}  // namespace

// Back to the empty state. With cells null, look-ups fail instead of using the zero cell sizes,
// and the shell is only forgotten, not freed.
void KvShell2dLattice::CleanUp() {
    KvDeleteBlock(cells);
    cells = nullptr;
    min = max = KvVec2();
    nx = ny = 0;
    cellWidth = cellHeight = 0.0;
    shell = nullptr;
}

// Allocates the grid alone: the shell stays null, so inside tests answer KVUNKNOWNSIDE until Build
// sets it. The corners may be any two opposite ones.
KVRESULT KvShell2dLattice::Create(int64_t nx_, int64_t ny_, const KvVec2& corner1, const KvVec2& corner2) {
    CleanUp();
    KvVec2 lo(std::fmin(corner1.x, corner2.x), std::fmin(corner1.y, corner2.y));
    KvVec2 hi(std::fmax(corner1.x, corner2.x), std::fmax(corner1.y, corner2.y));
    // A rectangle without extent would give cells of size 0, and every look-up
    // would divide by it.
    if (nx_ < 1 || ny_ < 1 || nx_ > kMaxCellsPerAxis || ny_ > kMaxCellsPerAxis) return KVERR;
    // The negated comparisons also refuse NaN extents, which a plain <= 0.0 test would let
    // through.
    if (!(hi.x - lo.x > 0.0) || !(hi.y - lo.y > 0.0) || !std::isfinite(hi.x - lo.x) || !std::isfinite(hi.y - lo.y))
        return KVERR;
    // One spare column and row are allocated, so a row's stride is nx + 1, not nx; GetCell has to
    // use the same stride.
    cells = KvNewBlock<KvShell2dLatticeCell>(static_cast<size_t>(nx_ + 1) * static_cast<size_t>(ny_ + 1));
    if (!cells) {
        KvExceptionHandler::Notify(1, "KvShell2dLattice::Create()");
        return KVERR;
    }
    // The fields are set only after the allocation succeeded, so a failure leaves the lattice
    // empty as CleanUp made it.
    min = lo;
    max = hi;
    nx = nx_;
    ny = ny_;
    cellWidth = (hi.x - lo.x) / static_cast<double>(nx_);
    cellHeight = (hi.y - lo.y) / static_cast<double>(ny_);
    return KVOK;
}

// Clears before asking for the box, so that a shell without one also leaves an empty lattice.
KVRESULT KvShell2dLattice::SetDomain(KvShell2d* s, int64_t n) {
    CleanUp();
    if (!s) return KVERR;
    KvVec2 lo, hi;
    if (!s->GetBoundingBox(lo, hi)) return KVERR;
    return SetDomain(s, n, lo, hi);
}

KVRESULT KvShell2dLattice::SetDomain(KvShell2d* s, int64_t n, const KvVec2& corner1, const KvVec2& corner2) {
    CleanUp();  // a refused lattice is empty, never the old one over another shell
    if (!s) return KVERR;
    KvVec2 lo(std::fmin(corner1.x, corner2.x), std::fmin(corner1.y, corner2.y));
    KvVec2 hi(std::fmax(corner1.x, corner2.x), std::fmax(corner1.y, corner2.y));
    const double w = hi.x - lo.x, h = hi.y - lo.y;
    // A box without width or height (one vertex, collinear vertices) encloses
    // no region; it would make the cell size 0.
    if (!(w >= KvTolerance) || !(h >= KvTolerance) || !std::isfinite(w) || !std::isfinite(h)) return KVERR;
    if (n < 1) n = 1;
    // n is a target for the total number of cells, and d is the side of a square cell that would
    // give it. For w = 4, h = 1 and n = 16, d is 0.5, and the next two counts are 8 + 1 = 9 and 2
    // + 1 = 3, so 27 cells. The added 1 keeps both counts at least 1 for a very thin box.
    const double d = std::sqrt(w * h / static_cast<double>(n));
    const double fx = std::floor(w / d) + 1.0, fy = std::floor(h / d) + 1.0;
    // Checked while still in floating point, because converting an oversized or NaN value to an
    // integer is undefined.
    if (!(fx <= kMaxCellsPerAxis) || !(fy <= kMaxCellsPerAxis)) return KVERR;
    return Build(s, static_cast<int64_t>(fx), static_cast<int64_t>(fy), lo, hi);
}

// Takes the cell counts as given; Create refuses those below 1 or above the limit.
KVRESULT KvShell2dLattice::SetDomainXY(KvShell2d* s, int64_t nx_, int64_t ny_) {
    CleanUp();
    if (!s) return KVERR;
    KvVec2 lo, hi;
    if (!s->GetBoundingBox(lo, hi)) return KVERR;
    const double w = hi.x - lo.x, h = hi.y - lo.y;
    if (!(w >= KvTolerance) || !(h >= KvTolerance)) return KVERR;
    return Build(s, nx_, ny_, lo, hi);
}

KVRESULT KvShell2dLattice::Build(KvShell2d* s, int64_t nx_, int64_t ny_, const KvVec2& boxMin, const KvVec2& boxMax) {
    // Scaling about the centre by 1.02 widens the box by 1% of its size on each side: 0 to 100
    // becomes -1 to 101. GetCellIndex excludes the maximum, so without the margin a vertex on the
    // right or top side of the box would belong to no cell.
    const KvVec2 centre = (boxMin + boxMax) * 0.5;
    const KvVec2 lo = centre + (boxMin - centre) * 1.02;
    const KvVec2 hi = centre + (boxMax - centre) * 1.02;
    if (!Create(nx_, ny_, lo, hi)) return KVERR;
    shell = s;
    // Registration reads projected positions, so they must be current before the first AddVertex.
    s->UpdateProjectedPosition();
    for (KvShell2dVertexHandle v = s->FindNextVertex(nullptr); v; v = s->FindNextVertex(v)) AddVertex(v);
    // Edges come before the fill: the cells they mark KVBOUNDARY are the walls that stop it.
    for (KvShell2dEdgeHandle e = s->FindNextEdge(nullptr); e; e = s->FindNextEdge(e)) AddEdge(e);
    FillUndecidedCells();
    return KVOK;
}

// Runs the costly polygon test once per connected region of undecided cells, at the centre of the
// first one met, and spreads the answer to the rest. No opaque edge passes through these cells, so
// the side cannot change between neighbours. Transparent edges do not mark cells, and the fill
// goes straight through them.
void KvShell2dLattice::FillUndecidedCells() {
    struct Index {
        int64_t column, row;
    };
    KvArray<Index, 64> stack;
    for (int64_t i = 0; i < ny; ++i) {
        for (int64_t j = 0; j < nx; ++j) {
            if (GetCell(j, i)->state != KVUNKNOWNSIDE) continue;
            const int side = shell->CheckInsidePolygon(GetCellCenter(j, i), 0);
            if (side == KVUNKNOWNSIDE) {
                KvErrorPrintf("Warning!\n");
                KvErrorPrintf("  At least one block is indeterminable.\n");
                // The cell stays undecided for now; if a later cell of the same region gets an
                // answer, the fill from there reaches this one too.
                continue;
            }
            stack.Alloc(0, 0);
            if (!stack.Append(Index{j, i})) return;
            // An explicit stack instead of recursion, since a region may hold a great many cells.
            while (stack.GetN() > 0) {
                const Index c = stack[stack.GetN() - 1];
                stack.Alloc(stack.GetN() - 1, 1);
                KvShell2dLatticeCell* cell = GetCell(c.column, c.row);
                // Drops indices beyond the grid, walls, and cells pushed more than once by
                // different neighbours, which is also what makes the loop end.
                if (!cell || cell->state != KVUNKNOWNSIDE) continue;
                cell->state = side;
                // Only the four side neighbours are pushed; a diagonal step could slip between two
                // boundary cells that touch at a corner. If the stack cannot grow, the remaining
                // cells stay undecided.
                if (!stack.Append(Index{c.column + 1, c.row}) || !stack.Append(Index{c.column - 1, c.row}) ||
                    !stack.Append(Index{c.column, c.row + 1}) || !stack.Append(Index{c.column, c.row - 1}))
                    return;
            }
        }
    }
}

// --- cell access ---

bool KvShell2dLattice::GetCellIndex(const KvVec2& p, int64_t& column, int64_t& row) const {
    if (!cells) return false;
    // The box is half open: the minimum belongs to the grid, the maximum does not. NaN coordinates
    // fail the test as well.
    if (!(p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y)) return false;
    column = static_cast<int64_t>(std::floor((p.x - min.x) / cellWidth));
    row = static_cast<int64_t>(std::floor((p.y - min.y) / cellHeight));
    // Rounding may put a point just below the maximum into the next column.
    if (column >= nx) column = nx - 1;
    if (row >= ny) row = ny - 1;
    if (column < 0) column = 0;
    if (row < 0) row = 0;
    return true;
}

// Null for an index outside the grid, which the neighbour walks rely on. With nx = 4 the stride is
// 5, so column 2, row 3 is element 2 + 3 * 5 = 17.
KvShell2dLatticeCell* KvShell2dLattice::GetCell(int64_t column, int64_t row) const {
    if (!cells || !InGrid(column, row)) return nullptr;
    return &cells[column + row * (nx + 1)];
}

KvVec2 KvShell2dLattice::GetCellCenter(int64_t column, int64_t row) const {
    return KvVec2(min.x + (static_cast<double>(column) + 0.5) * cellWidth,
                  min.y + (static_cast<double>(row) + 0.5) * cellHeight);
}

void KvShell2dLattice::GetCellRect(int64_t column, int64_t row, KvVec2& lo, KvVec2& hi) const {
    lo.Set(min.x + static_cast<double>(column) * cellWidth, min.y + static_cast<double>(row) * cellHeight);
    hi.Set(min.x + static_cast<double>(column + 1) * cellWidth, min.y + static_cast<double>(row + 1) * cellHeight);
}

// --- registration ---

KVRESULT KvShell2dLattice::AddVertex(KvShell2dVertexHandle v) {
    int64_t c, r;
    if (!v || !GetCellIndex(KvShell2dProjected(v), c, r)) return KVERR;
    // A vertex is filed in the one cell that holds its projected position.
    return GetCell(c, r)->vertices.Append(v);
}

// Files the edge in every cell its segment passes, not just those of its ends. An edge with either
// end outside the grid is refused whole.
KVRESULT KvShell2dLattice::AddEdge(KvShell2dEdgeHandle e) {
    if (!e) return KVERR;
    const KvVec2& a = KvShell2dProjected(e->payload.vertex[0]);
    const KvVec2& b = KvShell2dProjected(e->payload.vertex[1]);
    int64_t c0, r0, c1, r1;
    if (!GetCellIndex(a, c0, r0) || !GetCellIndex(b, c1, r1)) return KVERR;
    const bool transparent = (e->payload.flag & KV_SHELL2D_EDGE_TRANSPARENT) != 0;
    // The rectangle of cells spanned by the two ends holds all candidates; clipping then drops
    // those the segment misses. Ends in cells (1, 1) and (3, 2) give six cells to clip against.
    for (int64_t i = std::min(r0, r1); i <= std::max(r0, r1); ++i) {
        for (int64_t j = std::min(c0, c1); j <= std::max(c0, c1); ++j) {
            KvVec2 lo, hi, p, q;
            GetCellRect(j, i, lo, hi);
            if (!KvClipLineSegment2(p, q, a, b, lo, hi)) continue;
            KvShell2dLatticeCell* cell = GetCell(j, i);
            cell->edges.Append(e);
            // An opaque edge splits the cell, so no single side holds for it any more. A
            // transparent edge leaves the state alone.
            if (!transparent) cell->state = KVBOUNDARY;
        }
    }
    return KVOK;
}

KVRESULT KvShell2dLattice::DeleteVertex(KvShell2dVertexHandle v) {
    int64_t c, r;
    // The cell is looked up from the current projected position, which must still be the one used
    // when the vertex was added.
    if (!v || !GetCellIndex(KvShell2dProjected(v), c, r)) return KVERR;
    auto& list = GetCell(c, r)->vertices;
    for (int64_t k = list.GetN() - 1; k >= 0; --k)
        if (list[k] == v) list.Delete(k);
    return KVOK;
}

// Repeats the cell walk of AddEdge, so the end positions and the transparent flag must be
// unchanged since then. newState is the side given to cells that lose their last opaque edge; the
// caller has to know it, as nothing is tested here.
KVRESULT KvShell2dLattice::DeleteEdge(KvShell2dEdgeHandle e, int newState) {
    if (!e) return KVERR;
    const KvVec2& a = KvShell2dProjected(e->payload.vertex[0]);
    const KvVec2& b = KvShell2dProjected(e->payload.vertex[1]);
    int64_t c0, r0, c1, r1;
    if (!GetCellIndex(a, c0, r0) || !GetCellIndex(b, c1, r1)) return KVERR;
    const bool transparent = (e->payload.flag & KV_SHELL2D_EDGE_TRANSPARENT) != 0;
    for (int64_t i = std::min(r0, r1); i <= std::max(r0, r1); ++i) {
        for (int64_t j = std::min(c0, c1); j <= std::max(c0, c1); ++j) {
            KvVec2 lo, hi, p, q;
            GetCellRect(j, i, lo, hi);
            if (!KvClipLineSegment2(p, q, a, b, lo, hi)) continue;
            KvShell2dLatticeCell* cell = GetCell(j, i);
            auto& list = cell->edges;
            int found = 0;
            // Walks backwards so that a deletion does not shift entries still to be visited. All
            // copies are removed, and a second one is reported.
            for (int64_t k = list.GetN() - 1; k >= 0; --k) {
                if (list[k] != e) continue;
                list.Delete(k);
                if (++found == 2) {
                    KvErrorPrintf("KvShell2dLattice::DeleteEdge()\n");
                    KvErrorPrintf("  Doubly registered edge is found..\n");
                    KvErrorPrintf("  %d %d\n", static_cast<int>(e->payload.vertex[0]->payload.searchKey),
                                  static_cast<int>(e->payload.vertex[1]->payload.searchKey));
                }
            }
            if (found == 0) {
                KvPrintf("KvShell2dLattice::DeleteEdge()\n");
                KvPrintf("  Edge not found.\n");
                continue;
            }
            // A transparent edge never made the cell a boundary, so its removal must not change
            // the state.
            if (transparent) continue;
            bool opaqueLeft = false;
            for (KvShell2dEdgeHandle other : list)
                if ((other->payload.flag & KV_SHELL2D_EDGE_TRANSPARENT) == 0) opaqueLeft = true;
            // While another opaque edge passes the cell it stays KVBOUNDARY; transparent ones do
            // not hold it there.
            if (!opaqueLeft) cell->state = newState;
        }
    }
    return KVOK;
}

KVRESULT KvShell2dLattice::SetTriangleOutside(KvShell2d*, KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                              KvShell2dVertexHandle c) {
    if (!a || !b || !c || !cells) return KVERR;
    const KvVec2 pa = KvShell2dProjected(a), pb = KvShell2dProjected(b), pc = KvShell2dProjected(c);
    KvBoundingBoxMaker2 box;
    box.Add(pa);
    box.Add(pb);
    box.Add(pc);
    KvVec2 lo, hi;
    box.Get(lo, hi);
    int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    if (!GetCellIndex(lo, c0, r0)) c0 = r0 = 0;
    if (!GetCellIndex(hi, c1, r1)) c1 = r1 = 0;
    for (int64_t i = std::min(r0, r1); i <= std::max(r0, r1); ++i) {
        for (int64_t j = std::min(c0, c1); j <= std::max(c0, c1); ++j) {
            KvShell2dLatticeCell* cell = GetCell(j, i);
            // Only cells already marked inside can change, judged by their centre. Boundary cells
            // keep their state until DeleteEdge takes their last opaque edge away.
            if (cell->state == KVINSIDE && KvCheckInsideTriangle2(GetCellCenter(j, i), pa, pb, pc) == KVINSIDE)
                cell->state = KVOUTSIDE;
        }
    }
    return KVOK;
}

// --- inside tests ---

int KvShell2dLattice::CheckInsidePolygon(const KvVec2& p, int verbose) const {
    // Tries the cheapest source first: the cell's state, then a single edge against a decided
    // neighbour, then counting crossings towards a nearby decided cell, and last the test over the
    // whole shell.
    if (!shell || !cells) return KVUNKNOWNSIDE;
    int64_t c0, r0;
    if (!GetCellIndex(p, c0, r0)) c0 = r0 = 0;
    const KvShell2dLatticeCell* cell = GetCell(c0, r0);
    if (cell->state == KVINSIDE || cell->state == KVOUTSIDE) {
        if (verbose == 1) KvPrintf("(*)\n");
        return cell->state;
    }
    // With a single opaque edge in the cell, the side of p follows from whether p and the centre
    // of a decided neighbour lie on the same side of the edge's line.
    if (cell->edges.GetN() == 1 && (cell->edges[0]->payload.flag & KV_SHELL2D_EDGE_TRANSPARENT) == 0) {
        const KvVec2& a = KvShell2dProjected(cell->edges[0]->payload.vertex[0]);
        const KvVec2& b = KvShell2dProjected(cell->edges[0]->payload.vertex[1]);
        KvVec2 foot;
        KvGetNearestPointOnLine2(foot, a, b, p);
        if (KvCoincide(foot, p)) {
            if (verbose == 1) KvPrintf("(0)\n");
            return KVBOUNDARY;
        }
        const int64_t dc[4] = {1, -1, 0, 0};
        const int64_t dr[4] = {0, 0, 1, -1};
        const KvVec2 ab = b - a;
        for (int k = 0; k < 4; ++k) {
            const KvShell2dLatticeCell* n = GetCell(c0 + dc[k], r0 + dr[k]);
            if (!n || (n->state != KVINSIDE && n->state != KVOUTSIDE)) continue;
            // The sign of each cross product tells the side of the line. For an edge along the x
            // axis with ab = (1, 0), a centre at height 1 and p at height 0.2 give 1 * 0.2 = 0.2,
            // the same side; p at -0.2 gives -0.2, the opposite side. A product within the
            // tolerance decides nothing, and the next neighbour is tried.
            const double c1 = ab.Cross(GetCellCenter(c0 + dc[k], r0 + dr[k]) - a);
            const double c2 = ab.Cross(p - a);
            if (c1 * c2 > KvTolerance) {
                if (verbose == 1) KvPrintf("(1)\n");
                return n->state;
            }
            // 1 - state swaps inside and outside, which relies on the two constants being 0 and 1.
            if (c1 * c2 < -KvTolerance) return 1 - n->state;
        }
    }
    const int side = SophisticatedCheckInsidePolygonWhenTheCellIsMarkedAsBoundary(p, verbose);
    if (side != KVUNKNOWNSIDE) {
        if (verbose == 1) KvPrintf("(2)\n");
        return side;
    }
    if (verbose == 1) KvPrintf("(3)\n");
    return shell->CheckInsidePolygon(p, verbose);
}

// Joins p to the centre of a nearby decided cell and counts the opaque edges crossed between them:
// an even count means the same side, an odd one the other. Targets whose count would be doubtful
// are dropped for the next one. KVUNKNOWNSIDE means no target gave an answer, and the caller then
// falls back on the whole shell.
int KvShell2dLattice::SophisticatedCheckInsidePolygonWhenTheCellIsMarkedAsBoundary(const KvVec2& p,
                                                                                   int verbose) const {
    int64_t c0, r0;
    if (!shell || !GetCellIndex(p, c0, r0)) return KVUNKNOWNSIDE;
    if (verbose == 1) KvPrintf("----\n");
    const double tol2 = KvTolerance * KvTolerance;
    const int64_t stepC[4] = {1, 0, -1, 0};
    const int64_t stepR[4] = {0, 1, 0, -1};
    int64_t dc = 0, dr = 0;
    int tried = 0;
    KvShell2dEdgeList edges;
    // Walks a square spiral around p's cell so that near targets come first. Leg lengths run 1, 1,
    // 2, 2, 3, and so on, which gives the offsets (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1,
    // -1), (0, -1).
    for (int64_t leg = 0;; ++leg) {
        const int64_t length = leg / 2 + 1;
        const int dir = static_cast<int>(leg % 4);
        for (int64_t s = 0; s < length; ++s) {
            dc += stepC[dir];
            dr += stepR[dir];
            // Ends the otherwise endless spiral. In a long, narrow grid the short axis triggers it
            // first, so distant cells along the long axis may go untried.
            if (std::llabs(dc) >= nx + 1 || std::llabs(dr) >= ny + 1) return KVUNKNOWNSIDE;
            const KvShell2dLatticeCell* target = GetCell(c0 + dc, r0 + dr);
            if (!target || (target->state != KVINSIDE && target->state != KVOUTSIDE)) continue;
            // At most four decided cells are tried; meeting a fifth gives up.
            if (tried++ == 4) return KVUNKNOWNSIDE;

            const KvVec2 centre = GetCellCenter(c0 + dc, r0 + dr);
            if (verbose == 1) KvPrintf("%8f %8f %8f %8f\n", p.x, p.y, centre.x, centre.y);
            // Each edge once, whichever cells it passes: a repeated edge
            // would be counted twice and flip the parity.
            edges.Alloc(0, 0);
            // The segment from p to the centre stays within this rectangle of cells, so an edge
            // that crosses it is listed in one of them. Both corner cells are in the grid, hence
            // GetCell is not null here.
            for (int64_t i = std::min(r0, r0 + dr); i <= std::max(r0, r0 + dr); ++i)
                for (int64_t j = std::min(c0, c0 + dc); j <= std::max(c0, c0 + dc); ++j)
                    for (KvShell2dEdgeHandle e : GetCell(j, i)->edges) {
                        if (e->payload.flag & KV_SHELL2D_EDGE_TRANSPARENT) continue;
                        bool seen = false;
                        for (KvShell2dEdgeHandle f : edges) seen = seen || f == e;
                        if (!seen) edges.Append(e);
                    }
            if (edges.GetN() == 0) {
                KvErrorPrintf("KvShell2dLattice::SophisticatedCheckInsidePolygonWhenTheCellIsMarkedAsBoundary()\n");
                KvErrorPrintf("  Edge not found\n");
                return KVUNKNOWNSIDE;
            }
            int counter = 0;
            bool abandoned = false;
            for (KvShell2dEdgeHandle e : edges) {
                const KvShell2dVertexHandle va = e->payload.vertex[0], vb = e->payload.vertex[1];
                const KvVec2& a = KvShell2dProjected(va);
                const KvVec2& b = KvShell2dProjected(vb);
                if (KvCoincide(p, a) || KvCoincide(p, b)) return KVBOUNDARY;
                const double length2 = SquareDistance(a, b);
                // An edge shorter than the tolerance has no usable direction and is left out of
                // the count.
                if (length2 < tol2) continue;
                if (verbose == 1)
                    KvPrintf("%d %d %8f %8f %8f %8f\n", static_cast<int>(va->payload.searchKey),
                             static_cast<int>(vb->payload.searchKey), a.x, a.y, b.x, b.y);
                KvVec2 x;
                // x is where the two infinite lines meet, so whether it lies on the segments still
                // has to be checked below.
                if (KvGetLineIntersection2(x, a, b, p, centre)) {
                    if (verbose == 1) KvPrintf("%s\n", x.Txt("%10.6lf %10.6lf"));
                    if (KvCoincide(x, p) && KvCheckInBetween2(x, a, b)) return KVBOUNDARY;
                    // A line through a vertex meets both edges that share it, and the count could
                    // come out as none, one or two. Another target is tried instead of guessing.
                    if (KvCoincide(x, a) || KvCoincide(x, b)) {
                        if (verbose == 1) KvPrintf("N-1\n");
                        abandoned = true;
                        break;
                    }
                    // Intersections behind p, away from the centre, cannot be crossings.
                    if ((x - p).Dot(centre - p) > 0.0) {
                        // The lengths are squared, so 1/10000 means within 1% of the edge's length
                        // from an end: 0.1 for an edge of length 10. Such a near miss of a vertex
                        // is as doubtful as a hit.
                        if (SquareDistance(x, a) < length2 / 10000.0 || SquareDistance(x, b) < length2 / 10000.0) {
                            if (verbose == 1) KvPrintf("N-2\n");
                            abandoned = true;
                            break;
                        }
                        if (KvCheckInBetween2(x, a, b) && KvCheckInBetween2(x, p, centre)) {
                            if (verbose == 1) KvPrintf("+ %lf %lf\n", x.x, x.y);
                            ++counter;
                            continue;
                        }
                    }
                    if (verbose == 1) KvPrintf("- %lf %lf\n", x.x, x.y);
                } else if (KvGetSegmentRelation2(a, b, p, centre) != 4) {
                    if (verbose == 1) KvPrintf("N-3\n");
                    abandoned = true;
                    break;
                }
            }
            if (abandoned) continue;
            if (verbose == 1) {
                KvPrintf("BX BY(%d %d),Offset (%d %d)\n", static_cast<int>(c0), static_cast<int>(r0),
                         static_cast<int>(dc), static_cast<int>(dr));
                KvPrintf("  Counter=%d\n", counter);
            }
            // With an outside target, 3 crossings give inside and 2 give outside.
            return counter % 2 == 1 ? 1 - target->state : target->state;
        }
    }
}

// --- rectangle queries ---

bool KvShell2dLattice::GetRectCells(const KvVec2& corner1, const KvVec2& corner2, int64_t& c0, int64_t& r0,
                                    int64_t& c1, int64_t& r1) const {
    if (!cells) return false;
    // Refused only when both corners lie beyond the same side of the box; a rectangle that
    // overlaps it in part is cut to it.
    if ((corner1.x < min.x && corner2.x < min.x) || (corner1.x > max.x && corner2.x > max.x) ||
        (corner1.y < min.y && corner2.y < min.y) || (corner1.y > max.y && corner2.y > max.y))
        return false;
    // Pulls the corners in by the tolerance, since GetCellIndex would refuse a point on the
    // maximum. On a 10 by 10 grid of unit cells starting at 0, and a tolerance far below 1,
    // corners (2.5, 3.5) and (-4, 12) give columns 0 to 2 and rows 3 to 9.
    auto clamp = [&](const KvVec2& p) {
        return KvVec2(std::fmin(std::fmax(p.x, min.x + KvTolerance), max.x - KvTolerance),
                      std::fmin(std::fmax(p.y, min.y + KvTolerance), max.y - KvTolerance));
    };
    if (!GetCellIndex(clamp(corner1), c0, r0) || !GetCellIndex(clamp(corner2), c1, r1)) return false;
    if (c0 > c1) std::swap(c0, c1);
    if (r0 > r1) std::swap(r0, r1);
    return true;
}

// Returns the edges of all cells the rectangle touches, so some may lie outside the rectangle
// itself and a caller needing an exact answer has to test them. The list is emptied first and
// stays empty on failure.
KVRESULT KvShell2dLattice::GetEdgeListInRect(KvShell2dEdgeList& out, const KvVec2& corner1,
                                             const KvVec2& corner2) const {
    out.Alloc(0, 0);
    int64_t c0, r0, c1, r1;
    if (!GetRectCells(corner1, corner2, c0, r0, c1, r1)) return KVERR;
    for (int64_t i = r0; i <= r1; ++i)
        for (int64_t j = c0; j <= c1; ++j)
            for (KvShell2dEdgeHandle e : GetCell(j, i)->edges) out.Append(e);
    // An edge is listed in each cell it passes, so a long one is collected several times. Sorting
    // also makes the order depend on the search keys rather than on the cell layout.
    SortByKeyAndUnique(out);
    return KVOK;
}

// Works by whole cells like the edge query, so vertices just outside the rectangle can be
// included.
KVRESULT KvShell2dLattice::GetVertexListInRect(KvShell2dVertexList& out, const KvVec2& corner1,
                                               const KvVec2& corner2) const {
    out.Alloc(0, 0);
    int64_t c0, r0, c1, r1;
    if (!GetRectCells(corner1, corner2, c0, r0, c1, r1)) return KVERR;
    for (int64_t i = r0; i <= r1; ++i)
        for (int64_t j = c0; j <= c1; ++j)
            for (KvShell2dVertexHandle v : GetCell(j, i)->vertices) out.Append(v);
    SortByKeyAndUnique(out);
    return KVOK;
}
