// Inside/outside of the shell lattice: side marks flood-filled over the
// blocks without polygons at the end of building, and the test of a point,
// which answers at once in a decided block and by short rays to the nearest
// decided blocks in a block that holds polygons.
#include <algorithm>

#include "foundation/bounding_box.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "shell/shell_store.h"
#include "shelltools/lattice/lattice_rings.h"
#include "shelltools/lattice/lattice_scratch.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// Order in which the faces of a ring are searched for a decided block.
constexpr KvLatticeRingFace kDecidedBlockFaces[6] = {{2, -1}, {2, 1}, {1, -1}, {1, 1}, {0, -1}, {0, 1}};
// Face neighbours in the order the fill and the fix look at them.
constexpr int kStep[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// Counted per tested point, over the rays of one CheckInsideBoundaryBlock call.
constexpr int kMaxRayFailures = 10;

// KVBOUNDARY and KVUNKNOWNSIDE are both undecided: neither can be handed on to a neighbour or
// serve as the far end of a ray.
bool Decided(KvSide s) { return s == KVINSIDE || s == KVOUTSIDE; }
// Meant for a decided side; anything other than KVINSIDE comes back as KVINSIDE.
KvSide Opposite(KvSide s) { return s == KVINSIDE ? KVOUTSIDE : KVINSIDE; }

bool InsideOrOn(KvSide s) { return s == KVINSIDE || s == KVBOUNDARY; }

}  // namespace

// ---- the fill ------------------------------------------------------------------------------------

KVRESULT KvShellLattice::FillUndeterminedBlocks(KvShell* s, int32_t x0, int32_t y0, int32_t z0, int32_t x1,
                                                int32_t y1, int32_t z1, const KvShellPolygonStore* store) {
    KvPrintf("Filling Undetermined Blocks\n");
    KvProgressCounter progress;
    // Both bounds are inclusive, hence the + 1: x0 = 2 to x1 = 5 is four columns. The product is
    // taken in 64 bits.
    progress.Begin(int64_t(x1 - x0 + 1) * int64_t(y1 - y0 + 1) * int64_t(z1 - z0 + 1));
    for (int32_t z = z0; z <= z1; ++z)
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                // Counted before the skip below, so the count reaches the announced total even
                // where earlier floods have marked most blocks.
                progress.Increment();
                const KvShellLatticeElem* block = GetBlock(x, y, z);
                if (!block || block->side != KVUNKNOWNSIDE) continue;
                // One shell test decides the whole connected region.
                FloodFillUndeterminedBlock(x, y, z, s->IsInsideSolid(GetCellCenter(x, y, z), store, nullptr, 0));
            }
    progress.End();
    return KVOK;
}

// Gives the side to the unknown blocks connected to the start through faces. Blocks with any other
// mark, boundary ones included, stop the spread; the range given to FillUndeterminedBlocks does
// not.
KVRESULT KvShellLattice::FloodFillUndeterminedBlock(int32_t x, int32_t y, int32_t z, KvSide side) {
    KvShellLatticeElem* start = GetBlock(x, y, z);
    // An unknown side must be turned away: marking with it would change nothing, and neighbours
    // would be pushed over and over without end.
    if (side == KVUNKNOWNSIDE || !start || start->side != KVUNKNOWNSIDE) return KVOK;
    KvArray<KvLatticeBlockIndex, 4096> stack;
    // Blocks are marked when they are pushed, not when they are popped, so none gets onto the
    // stack twice.
    start->side = side;
    if (!stack.Append(KvLatticeBlockIndex{x, y, z})) {
        RecursiveFill(x, y, z, side, 64);
        return KVOK;
    }
    while (stack.GetN() > 0) {
        // A copy, since the slot is given up on the next line and the pushes below may reuse it.
        const KvLatticeBlockIndex b = stack[stack.GetN() - 1];
        stack.Alloc(stack.GetN() - 1, 1);
        for (const auto& d : kStep) {
            const int32_t px = b.x + d[0], py = b.y + d[1], pz = b.z + d[2];
            KvShellLatticeElem* n = GetBlock(px, py, pz);
            if (!n || n->side != KVUNKNOWNSIDE) continue;
            n->side = side;
            // Without room for the stack, a fill of limited depth goes on
            // from here; blocks beyond its reach stay undecided.
            if (!stack.Append(KvLatticeBlockIndex{px, py, pz})) RecursiveFill(px, py, pz, side, 64);
        }
    }
    return KVOK;
}

// Marks the block without looking at its present side, so the caller must have checked it. The
// depth bounds the use of the call stack: with 64 the start is marked at 64 and the last blocks at
// 1, at most 63 steps away.
void KvShellLattice::RecursiveFill(int64_t x, int64_t y, int64_t z, KvSide side, int depth) {
    KvShellLatticeElem* b = GetBlock(x, y, z);
    if (!b || depth <= 0) return;
    b->side = side;
    for (const auto& d : kStep) {
        const KvShellLatticeElem* n = GetBlock(x + d[0], y + d[1], z + d[2]);
        if (n && n->side == KVUNKNOWNSIDE) RecursiveFill(x + d[0], y + d[1], z + d[2], side, depth - 1);
    }
}

// ---- the test of a point -------------------------------------------------------------------------

// Only polygons of fewer than ten corners are kept: their fit never prints,
// so the rays print what they printed before.
constexpr int64_t kMostKeptCorners = 9;

// Fits the planes ahead of the queries into a table indexed by search key, where state 1 is a
// usable plane and 2 a failed fit. The planes come from the vertex positions at this moment, so
// the table has to be dropped or made again once the shell's geometry changes. Without a table the
// queries still work, fitting a plane when they need one.
bool KvShellLattice::MakePlaneTable() {
    // Done first, so that an early return leaves no table of an older state behind.
    DropPlaneTable();
    if (!shell) return false;
    // One counter hands out the keys of vertices and polygons alike.
    const int64_t nKey = shell->nextSearchKey;
    // The table has an entry for each key up to the counter, used or not. When the counter has run
    // far ahead of what the shell still holds, the table is not worth its memory: 100 polygons and
    // 50 vertices allow keys up to 4 * 150 + 1024 = 1624.
    if (nKey > 4 * (shell->GetNumPolygon() + shell->GetNumVertex()) + 1024) return false;
    auto table = std::make_shared<std::vector<KvShellLatticePlane>>(static_cast<size_t>(nKey));
    KvArray<KvVec3, 16> corners;
    for (KvShellPolygonHandle plHd = shell->FindNextPolygon(nullptr); plHd; plHd = shell->FindNextPolygon(plHd)) {
        const uint32_t key = plHd->payload.searchKey;
        if (key >= table->size() || plHd->payload.vertexList.GetN() > kMostKeptCorners ||
            !GetCorners(corners, plHd))
            continue;
        KvShellLatticePlane& e = (*table)[key];
        e.state = e.plane.MakeBestFitPlane(corners.GetN(), corners.GetArray()) ? 1 : 2;
    }
    // Stored only once complete; the sub-lattice shares this table rather than fitting the same
    // polygons again.
    planeTable = std::move(table);
    if (subLattice) subLattice->planeTable = planeTable;
    return true;
}

void KvShellLattice::DropPlaneTable() {
    planeTable.reset();
    if (subLattice) subLattice->DropPlaneTable();
}

// Null means only that no plane is kept, not that the polygon has none; callers then fit it
// themselves. The pointer leads into the table and is good only while the table lives.
const KvShellLatticePlane* KvShellLattice::KeptPlane(KvShellPolygonHandle plHd) const {
    if (!planeTable || !plHd || !shell || plHd->container != &shell->polygonList) return nullptr;
    const uint32_t key = plHd->payload.searchKey;
    // A polygon added after the table was made can have a key past its end.
    if (key >= planeTable->size()) return nullptr;
    const KvShellLatticePlane& e = (*planeTable)[key];
    return e.state == 1 ? &e : nullptr;
}

bool KvShellLattice::InSubLatticeBox(const KvVec3& p) const {
    return subLattice && KvCheckInsideBoundingBox3(p, subLattice->min, subLattice->max);
}

// Asks the sub-lattice first, then the mark of the point's block, and shoots rays only in a
// boundary block.
KvSide KvShellLattice::CheckInsideSolid(const KvVec3& p) const {
    if (insideOutsideInfoEnabled != 1) {
        KvErrorPrintf("KvShellLattice::CheckInsideSolid()\n");
        KvErrorPrintf("  Inside/Outside information is disabled.\n");
        return KVUNKNOWNSIDE;
    }
    if (InSubLatticeBox(p)) {
        // An unknown answer from the sub-lattice is not final; this lattice's own blocks are tried
        // next.
        const KvSide s = subLattice->CheckInsideSolid(p);
        if (s != KVUNKNOWNSIDE) return s;
    }
    int32_t x, y, z;
    // Beyond the main lattice a point is outside the solid. Beyond a sub-lattice nothing is known,
    // and the unknown side sends the caller back to its own blocks.
    if (!GetBlockIndex(x, y, z, p)) return isSubLattice == 1 ? KVUNKNOWNSIDE : KVOUTSIDE;
    switch (GetBlock(x, y, z)->side) {
        case KVINSIDE:
            return KVINSIDE;
        case KVOUTSIDE:
            return KVOUTSIDE;
        case KVBOUNDARY:
            return CheckInsideBoundaryBlock(p, x, y, z);
        default:
            break;
    }
    KvErrorPrintf("KvShellLattice::CheckInsideSolid()\n");
    KvErrorPrintf("  Error : Undetermined Cell Remains!\n");
    // A sub-lattice leaves the undecided block to its parent; the main lattice falls back on the
    // test against the whole shell.
    if (isSubLattice == 1 || !shell) return KVUNKNOWNSIDE;
    return shell->IsInsideSolid(p, nullptr, nullptr, 0);
}

// Goes straight to the rays: the block's mark and the sub-lattice are not consulted, and a point
// beyond the lattice gives KVUNKNOWNSIDE, not KVOUTSIDE.
KvSide KvShellLattice::SophisticatedCheckInsideSolidWhenTheCellIsMarkedAsBoundary(const KvVec3& p) const {
    int32_t x, y, z;
    if (!GetBlockIndex(x, y, z, p)) return KVUNKNOWNSIDE;
    return CheckInsideBoundaryBlock(p, x, y, z);
}

// Copies the vertex positions in polygon order. Fails for a polygon of another shell, for one
// without vertices and when the array cannot be sized; the corners are then not to be used.
bool KvShellLattice::GetCorners(KvArray<KvVec3, 16>& corners, KvShellPolygonHandle plHd) const {
    if (!plHd || !shell || plHd->container != &shell->polygonList) return false;
    const auto& vertices = plHd->payload.vertexList;
    if (vertices.GetN() == 0 || !corners.Set(vertices.GetN(), nullptr)) return false;
    for (int64_t i = 0; i < vertices.GetN(); ++i) corners[i] = vertices[i]->payload.position;
    return true;
}

// Runs from cheap to dear: the polygon's box, the plane, then the outline. A point on an edge
// counts as on the polygon, and a polygon to which no plane can be fitted is passed over.
bool KvShellLattice::IsOnPolygonOfBlock(const KvVec3& p, const KvShellLatticeElem& block) const {
    const double reach = kKvLatticeReachInTolerances * KvTolerance;
    KvArray<KvVec3, 16> corners;
    for (int32_t i = 0; i < block.plgList.GetN(); ++i) {
        if (block.plgBoxList[i].IsApart(p, p, reach) || !GetCorners(corners, block.plgList[i])) continue;
        const KvShellLatticePlane* kept = KeptPlane(block.plgList[i]);
        KvPlane plane;
        if (kept) plane = kept->plane;
        else if (!plane.MakeBestFitPlane(corners.GetN(), corners.GetArray())) continue;
        if (plane.CheckOnPlane(p) &&
            InsideOrOn(KvCheckInsidePolygon3(p, static_cast<int>(corners.GetN()), corners.GetArray())))
            return true;
    }
    return false;
}

// Settles the point on a polygon first, since a ray starting on the surface has no sound parity.
// Then rays go to decided blocks in rings of growing distance, and the first one with a clear
// count gives the answer.
KvSide KvShellLattice::CheckInsideBoundaryBlock(const KvVec3& p, int32_t cx, int32_t cy, int32_t cz) const {
    if (IsOnPolygonOfBlock(p, *GetBlock(cx, cy, cz))) return KVBOUNDARY;
    // Two block indices differ by at most the longest side less one, so the rings r < n reach the
    // whole lattice: 5 x 3 x 2 blocks need rings 1 to 4.
    const int64_t n = std::max(nx, std::max(ny, nz));
    int failures = 0;
    KvSide answer = KVUNKNOWNSIDE;
    const auto shoot = [&](int64_t x, int64_t y, int64_t z) {
        const KvShellLatticeElem* target = GetBlock(x, y, z);
        // Returning false keeps the ring walk going, true ends it. A block that cannot be a target
        // is not counted as a failure.
        if (!target || !Decided(target->side)) return false;
        answer = ShootFiniteRay(p, cx, cy, cz, static_cast<int32_t>(x), static_cast<int32_t>(y),
                                static_cast<int32_t>(z), target->side);
        if (answer != KVUNKNOWNSIDE) return true;
        // The tenth failure ends the walk with the answer still unknown, which the code after the
        // loop reports.
        if (++failures < kMaxRayFailures) return false;
        KvErrorPrintf("Failed 10 times.  Giving Up.\n");
        return true;
    };
    // Only the lattice's own blocks: a long, thin lattice (one far vertex)
    // would otherwise have each ring walk a cube's shell of missing blocks.
    const int64_t top[3] = {nx - 1, ny - 1, nz - 1};
    for (int64_t r = 1; r < n; ++r)
        if (KvVisitLatticeRingInside(cx, cy, cz, r, kDecidedBlockFaces, top, shoot)) break;
    if (answer != KVUNKNOWNSIDE) return answer;
    KvErrorPrintf("KvShellLattice::SophisticatedCheckInsideSolidWhenTheCellIsMarkedAsBoundary()\n");
    KvErrorPrintf("  Reached dead end!\n");
    return KVUNKNOWNSIDE;
}

// Starts from the known side at the target and turns it over once for each polygon crossed on the
// segment. A single doubtful polygon spoils the parity, so the whole ray then gives KVUNKNOWNSIDE
// and the caller tries another target.
KvSide KvShellLattice::ShootFiniteRay(const KvVec3& p, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                                      int32_t z1, KvSide side) const {
    const KvVec3 t = GetCellCenter(x1, y1, z1);
    // The polygons of the blocks between the point and the target, each
    // once. Only the blocks the segment passes can hold a polygon it meets,
    // and a polygon whose box the segment keeps clear of is passed over
    // before its vertices are read; so is one whose kept plane the segment
    // does not cross.
    const KvLatticeBlockRange r{std::min(x0, x1), std::min(y0, y1), std::min(z0, z1),
                                std::max(x0, x1), std::max(y0, y1), std::max(z0, z1)};
    const double reach = kKvLatticeReachInTolerances * KvTolerance;
    KvLatticeBlockList cells;
    MakeIntersectingBlockList(cells, p, t);
    KvLatticeScratchKeySet seen;
    KvArray<KvVec3, 16> corners;
    int crossings = 0;
    // The list is flat, three indices to a block.
    for (int64_t c = 0; c + 2 < cells.GetN(); c += 3) {
        // Both ends are blocks of this lattice, so any block within their range exists and
        // GetBlock needs no null check below.
        if (!r.Contains(cells[c], cells[c + 1], cells[c + 2])) continue;
        const KvShellLatticeElem* block = GetBlock(cells[c], cells[c + 1], cells[c + 2]);
        for (int32_t i = 0; i < block->plgList.GetN(); ++i) {
            const KvShellPolygonHandle plHd = block->plgList[i];
            // A polygon listed in several blocks must count once: counted twice, its crossing
            // would cancel out and the side would come out wrong.
            if (block->plgBoxList[i].IsApartFromSegment(p, t - p, reach) || !seen.Add(plHd->payload.searchKey))
                continue;
            int hit = 0;
            KvVec3 crossing;
            const KvShellLatticePlane* kept = KeptPlane(plHd);
            if (kept && !kept->plane.GetPenetration(crossing, p, t)) continue;
            if (!GetCorners(corners, plHd)) {
                KvErrorPrintf("KvShellLattice::ShootFiniteRay()\n");
                KvErrorPrintf("  Cannot get polygon vertices\n");
                return KVUNKNOWNSIDE;
            }
            if (!RayMeetsPolygon(hit, crossing, corners.GetN(), corners.GetArray(), p, t,
                                 kept ? &kept->plane : nullptr))
                return KVUNKNOWNSIDE;
            crossings += hit;
        }
    }
    // With an outside target, 3 crossings put the point inside and 2 leave it outside.
    return crossings % 2 == 0 ? side : Opposite(side);
}

KVRESULT KvShellLattice::CalculatePolygonRayIntersection(int& hit, KvVec3& point, int64_t n, const KvVec3* vertices,
                                                         const KvVec3& a, const KvVec3& b) const {
    return RayMeetsPolygon(hit, point, n, vertices, a, b, nullptr);
}

// A clear miss is KVOK with hit 0, a clear crossing KVOK with hit 1, and KVERR means the ray
// cannot be used, whatever hit says. The point is set as soon as the plane is met, even if that is
// outside the polygon.
KVRESULT KvShellLattice::RayMeetsPolygon(int& hit, KvVec3& point, int64_t n, const KvVec3* vertices, const KvVec3& a,
                                         const KvVec3& b, const KvPlane* known) const {
    hit = 0;
    if (n <= 0 || !vertices) return KVERR;
    const double tol = KvTolerance;
    const KvVec3 ab = b - a;
    bool ahead = false;
    // A polygon wholly behind a cannot be hit. With a at the origin and b at (10, 0, 0), corners
    // at x = -1 give -10 and the polygon is dropped; one corner at x = 1 gives 10 and keeps it.
    for (int64_t i = 0; i < n && !ahead; ++i) ahead = (vertices[i] - a).Dot(ab) > -tol;
    if (!ahead) return KVOK;
    KvPlane fitted;
    const KvPlane* plane = known;
    if (!plane && fitted.MakeBestFitPlane(n, vertices)) plane = &fitted;
    if (plane) {
        KvVec3 x;
        if (!plane->GetPenetration(x, a, b)) return KVOK;
        point = x;
        switch (KvCheckInsidePolygon3(x, static_cast<int>(n), vertices)) {
            case KVBOUNDARY:
                // The segment grazes an edge or a corner: no reliable count.
                hit = 1;
                return KVERR;
            case KVINSIDE:
                hit = 1;
                return KVOK;
            default:
                return KVOK;
        }
    }
    // A polygon without a plane: any of its edges near the segment spoils it.
    const double tol2 = tol * tol;
    // Each edge runs from the previous corner to this one; i = 0 takes the last corner and so
    // closes the outline.
    for (int64_t i = 0; i < n; ++i) {
        const KvVec3& p = vertices[i == 0 ? n - 1 : i - 1];
        const KvVec3& q = vertices[i];
        bool bad = (p - a).SquareLength() < tol2 || (p - b).SquareLength() < tol2 || (q - a).SquareLength() < tol2 ||
                   (q - b).SquareLength() < tol2;
        if (!bad) {
            // Parallel lines give a point of each too; their distance counts alike.
            KvVec3 u, v;
            KvGetNearestPointOfTwoLines(u, v, p, q, a, b);
            bad = (u - v).SquareLength() < tol2;
        }
        if (bad) {
            KvErrorPrintf("KvShellLattice::CalculatePolygonRayIntersection()\n");
            KvErrorPrintf("  The ray hits a bad polygon\n");
            return KVERR;
        }
    }
    // No edge came near the segment, so the planeless polygon counts as not hit.
    return KVOK;
}

// ---- blocks emptied by deletion ------------------------------------------------------------------

KVRESULT KvShellLattice::FixIndeterminantCell() {
    // Backwards, so that a deletion disturbs only entries already handled. A block settled here
    // can also serve as the decided neighbour of one that comes later in the loop.
    for (int64_t i = emptiedBlockList.GetN() - 1; i >= 0; --i) {
        const KvLatticeBlockIndex e = emptiedBlockList[i];
        KvShellLatticeElem* block = GetBlock(e.x, e.y, e.z);
        // The block is gone or holds polygons again, so it is no longer an emptied one.
        if (!block || block->plgList.GetN() > 0) {
            emptiedBlockList.Delete(i);
            continue;
        }
        const KvShellLatticeElem* decided = nullptr;
        for (const auto& d : kStep) {
            const KvShellLatticeElem* n = GetBlock(e.x + d[0], e.y + d[1], e.z + d[2]);
            if (n && Decided(n->side)) {
                decided = n;
                break;
            }
        }
        // No polygon lies in the emptied block to part it from a decided face neighbour, so the
        // side carries over without a ray.
        if (decided) {
            block->side = decided->side;
            emptiedBlockList.Delete(i);
            continue;
        }
        const KvSide s = CheckInsideSolid(GetCellCenter(e.x, e.y, e.z));
        if (s == KVBOUNDARY || s == KVUNKNOWNSIDE) {
            KvErrorPrintf("KvShellLattice::FixIndeterminantCell()\n");
            KvErrorPrintf("  Cannot fix an indeterminant cell %d %d %d\n", e.x, e.y, e.z);
            KvErrorPrintf("  SIDE=%s\n", s == KVBOUNDARY ? "BOUNDARY" : "UNKNOWN");
        }
        // A boundary result leaves the block's mark and its entry for a later call. An unknown one
        // is written to the block and the entry dropped; CheckInsideSolid then treats the block as
        // undetermined.
        if (s == KVBOUNDARY) continue;
        block->side = s;
        emptiedBlockList.Delete(i);
    }
    // KVERR tells the caller that some emptied blocks are still listed.
    return emptiedBlockList.GetN() == 0 ? KVOK : KVERR;
}
