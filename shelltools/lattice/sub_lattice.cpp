// The sub-lattice: when most polygons crowd into a small part of the box, a
// second, finer lattice over that part answers the queries there. The region
// search prints its diagnostic lines straight to standard output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/sort.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// Caps a 64-bit figure at INT32_MAX for the %d prints and the int outputs. There is no lower cap,
// so it suits counts and percentages that are never negative.
int AsInt(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int>(v); }

// Percentage of part in whole, in 64 bits; 0 for an empty whole.
int64_t Percent(int64_t part, int64_t whole) { return whole > 0 ? part * 100 / whole : 0; }

}  // namespace

// The bar rises five points for each point of volume: a region of 3% of the volume needs more than
// 40% of the polygons, one of 14% more than 95%. From 15% on the bar is 100, so no true percentage
// can pass.
bool KvShellLattice::IsDenseRegion(int64_t polygonPercent, int64_t volumePercent) {
    return polygonPercent > (volumePercent + 5) * 5;
}

// A polygon is listed in more than one block when it spans them, so adding up list lengths would
// overcount. Both ends of the range are inclusive.
int64_t KvShellLattice::CountDistinctPolygons(const KvLatticeBlockRange& r) const {
    // One bit per search key: the region may hold most of the shell.
    std::vector<uint64_t> seen(shell->nextSearchKey / 64 + 1, 0);
    int64_t count = 0;
    for (int64_t z = r.z0; z <= r.z1; ++z)
        for (int64_t y = r.y0; y <= r.y1; ++y)
            for (int64_t x = r.x0; x <= r.x1; ++x)
                if (const KvShellLatticeElem* b = GetBlock(x, y, z))
                    for (const KvShellPolygonHandle p : b->plgList) {
                        // Key 130, for example, falls in word 2, bit 2. A key past the bitmap is
                        // left out of the count.
                        const uint32_t key = shell->GetSearchKey(p);
                        if (key / 64 >= seen.size()) continue;
                        const uint64_t bit = uint64_t(1) << (key % 64);
                        // The bit must be read before the next line sets it, or nothing would ever
                        // count as new.
                        count += (seen[key / 64] & bit) == 0;
                        seen[key / 64] |= bit;
                    }
    return count;
}

// Takes the box around the occupied blocks, strips its outer layer, peels empty slabs, widens the
// rest again and tests its density. The percentages stay 0 on failure and the box corners are set
// only on success, but range is already written when the density test turns it down.
KVRESULT KvShellLattice::SubLatticeSimpleTest(KvLatticeBlockRange& range, KvVec3& boxMin, KvVec3& boxMax,
                                              int& polygonPercent, int& volumePercent) const {
    polygonPercent = volumePercent = 0;
    if (nx < 1 || ny < 1 || nz < 1 || !shell) return KVERR;
    // Seeding with the middle block means the box always contains it. With nx = 10 and polygons
    // only in x = 7..9, the span starts as 5..9.
    int64_t lo[3] = {nx / 2, ny / 2, nz / 2};
    int64_t hi[3] = {nx / 2, ny / 2, nz / 2};
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t x = 0; x < nx; ++x) {
                if (GetBlock(x, y, z)->plgList.GetN() == 0) continue;
                const int64_t at[3] = {x, y, z};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], at[a]);
                    hi[a] = std::max(hi[a], at[a]);
                }
            }
    // One layer goes from each end, so the span must cover at least four blocks on every axis to
    // pass the check below: 2..5 becomes 3..4 and passes, 2..4 becomes 3..3 and fails.
    for (int a = 0; a < 3; ++a) {
        ++lo[a];
        --hi[a];
    }
    if (!(lo[0] < hi[0] && lo[1] < hi[1] && lo[2] < hi[2])) return KVERR;

    // Peel slabs without polygons off every side until none is left.
    auto slab = [&](int axis, int64_t at) {
        // lo and hi are captured by reference, so each call sees the box as peeled so far. A
        // polygon in several blocks is added several times, which does no harm as only a sum of 0
        // matters.
        int64_t sum = 0;
        int64_t from[3] = {lo[0], lo[1], lo[2]}, to[3] = {hi[0], hi[1], hi[2]};
        from[axis] = to[axis] = at;
        for (int64_t z = from[2]; z <= to[2]; ++z)
            for (int64_t y = from[1]; y <= to[1]; ++y)
                for (int64_t x = from[0]; x <= to[0]; ++x) sum += GetBlock(x, y, z)->plgList.GetN();
        return sum;
    };
    // A pass takes at most one slab off each side, hence the repeat; it ends because every change
    // shrinks the box.
    for (bool changed = true; changed;) {
        changed = false;
        for (int a = 0; a < 3; ++a) {
            const int64_t s0 = slab(a, lo[a]), s1 = slab(a, hi[a]);
            if (s0 == 0 && lo[a] < hi[a]) {
                ++lo[a];
                changed = true;
            }
            // The bounds are compared again because lo may just have moved. With 3..4 and both
            // slabs empty, lo becomes 4 and hi must stay.
            if (s1 == 0 && lo[a] < hi[a]) {
                --hi[a];
                changed = true;
            }
        }
    }
    // Snap to the faces one block away, then take one block more on each side.
    for (int a = 0; a < 3; ++a) {
        const int64_t n = GetCount(a);
        if (lo[a] == 1) lo[a] = 0;
        if (hi[a] == n - 2) hi[a] = n - 1;
        if (lo[a] > 0) --lo[a];
        if (hi[a] < n - 1) ++hi[a];
    }
    range = KvLatticeBlockRange{static_cast<int32_t>(lo[0]), static_cast<int32_t>(lo[1]), static_cast<int32_t>(lo[2]),
                                static_cast<int32_t>(hi[0]), static_cast<int32_t>(hi[1]), static_cast<int32_t>(hi[2])};
    const int64_t p = Percent(CountDistinctPolygons(range), shell->GetNumPolygon());
    const int64_t v = Percent(range.GetNumBlock(), nx * ny * nz);
    std::printf("Sub-Lattice Simple Test\n");
    std::printf("%d%% of polygons are concentrated in %d%% of the bounding volume.\n", AsInt(p), AsInt(v));
    if (!IsDenseRegion(p, v)) return KVERR;
    polygonPercent = AsInt(p);
    volumePercent = AsInt(v);
    GetRangeBox(boxMin, boxMax, range);
    return KVOK;
}

// Fills list with four numbers per block, x, y, z and polygon count, fullest block first. A
// lattice without blocks gives an empty list and still KVOK.
KVRESULT KvShellLattice::MakeBlockListSortedByPolygonCount(KvArray<int32_t>& list) const {
    list.Set(0, nullptr);
    const int64_t n = nx * ny * nz;
    if (n < 1) return KVOK;
    KvArray<int64_t> count, index;
    count.Set(n, nullptr);
    index.Set(n, nullptr);
    int64_t i = 0;
    for (int64_t x = 0; x < nx; ++x)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t z = 0; z < nz; ++z, ++i) {
                count[i] = GetBlock(x, y, z)->plgList.GetN();
                // Packs the block position into one number that the sort can carry along with its
                // count. With ny = 4 and nz = 5, block (2, 3, 1) becomes 56, and the divisions
                // below give back 56 / 20 = 2, 56 / 5 % 4 = 3 and 56 % 5 = 1.
                index[i] = (x * ny + y) * nz + z;
            }
    int64_t least = count[0], most = count[0];
    for (const int64_t c : count) {
        least = std::min(least, c);
        most = std::max(most, c);
    }
    KvQuickSortRange<int64_t, int64_t>(n, count.GetArray(), index.GetArray(), least, most);
    list.Set(4 * n, nullptr);
    // Reads the sorted arrays from the back to put the largest count first.
    for (int64_t k = 0; k < n; ++k) {
        const int64_t at = index[n - 1 - k];
        list[4 * k] = static_cast<int32_t>(at / (ny * nz));
        list[4 * k + 1] = static_cast<int32_t>(at / nz % ny);
        list[4 * k + 2] = static_cast<int32_t>(at % nz);
        list[4 * k + 3] = static_cast<int32_t>(count[n - 1 - k]);
    }
    return KVOK;
}

// Tries the simple test first and only then grows a box greedily from the fullest blocks.
KVRESULT KvShellLattice::FindDenseRegion(KvLatticeBlockRange& range, KvVec3& boxMin, KvVec3& boxMax,
                                         int& polygonPercent, int& volumePercent) const {
    if (SubLatticeSimpleTest(range, boxMin, boxMax, polygonPercent, volumePercent)) return KVOK;
    polygonPercent = volumePercent = 0;
    if (!shell) return KVERR;
    KvArray<int32_t> sorted;
    MakeBlockListSortedByPolygonCount(sorted);
    // Because the list runs from full to empty, the first zero count ends the occupied blocks.
    int64_t listed = 0, total = 0;
    while (4 * listed < sorted.GetN() && sorted[4 * listed + 3] > 0) total += sorted[4 * listed++ + 3];
    if (listed == 0 || total < 1) return KVERR;

    // Grow a box from the fullest block while the blocks stay full and the
    // box stays within a tenth of the lattice.
    const int64_t cells = nx * ny * nz;
    KvLatticeBlockRange r{sorted[0], sorted[1], sorted[2], sorted[0], sorted[1], sorted[2]};
    int64_t sum = sorted[3], taken = 1;
    for (int64_t k = 1; k < listed; ++k) {
        const int32_t x = sorted[4 * k], y = sorted[4 * k + 1], z = sorted[4 * k + 2];
        const int64_t c = sorted[4 * k + 3];
        // The smallest box holding both r and the next block, so one distant block can enlarge it
        // greatly. The first block that breaks a limit ends the growth; later ones are not tried.
        const KvLatticeBlockRange candidate{std::min(r.x0, x), std::min(r.y0, y), std::min(r.z0, z),
                                            std::max(r.x1, x), std::max(r.y1, y), std::max(r.z1, z)};
        if (candidate.GetNumBlock() > cells / 10) {
            std::printf("Exceeds 10%% of # of total cells (%d,%d)\n", AsInt(cells / 10),
                        AsInt(candidate.GetNumBlock()));
            break;
        }
        // The average is per block taken, not per block of the box. With 900 entries in 3 blocks
        // the floor is 30, so a block of 29 stops the growth; an average below 10 gives a floor of
        // 0, which never does.
        if (c < sum / taken / 10) {
            std::printf("Drop below 10%% of average (%d)\n", AsInt(sum / taken / 10));
            break;
        }
        r = candidate;
        sum += c;
        ++taken;
    }
    std::printf("Range (%d %d %d)-(%d %d %d)\n", r.x0, r.y0, r.z0, r.x1, r.y1, r.z1);
    const int64_t volume = r.GetNumBlock();
    // A lattice of fewer than 20 blocks always ends here, since a single block already reaches
    // cells / 10.
    if (volume >= cells / 10) return KVERR;
    const int64_t p = Percent(CountDistinctPolygons(r), shell->GetNumPolygon());
    const int64_t v = Percent(volume, cells);
    std::printf("%d%% of polygons are concentrated in %d%% of the bounding volume.\n", AsInt(p), AsInt(v));
    if (!IsDenseRegion(p, v)) return KVERR;
    range = r;
    polygonPercent = AsInt(p);
    volumePercent = AsInt(v);
    GetRangeBox(boxMin, boxMax, range);
    return KVOK;
}

// Divides the dense region into nearly cubic cells, aiming at about nCell of them, and replaces
// the current sub-lattice. Without a dense region it returns KVERR and leaves the current one in
// place.
KVRESULT KvShellLattice::MakeSubLattice(int64_t nCell) {
    KvLatticeBlockRange range;
    KvVec3 lo, hi;
    int polygonPercent = 0, volumePercent = 0;
    if (!FindDenseRegion(range, lo, hi, polygonPercent, volumePercent)) return KVERR;
    const KvVec3 e(std::fabs(hi.x - lo.x), std::fabs(hi.y - lo.y), std::fabs(hi.z - lo.z));
    // The edge of a cube holding one nCell-th of the region's volume. A 4 x 2 x 1 region with
    // nCell = 64 gives 0.5, and so 9, 5 and 3 cells below. A flat region gives 0 and keeps one
    // cell per axis.
    const double edge = std::cbrt(e.x * e.y * e.z / static_cast<double>(nCell < 1 ? 1 : nCell));
    int64_t count[3] = {1, 1, 1};
    for (int a = 0; a < 3; ++a)
        if (edge > 0.0 && e[a] / edge < 1.0e9) count[a] = static_cast<int64_t>(e[a] / edge) + 1;
    DeleteSubLattice();
    subLattice = new KvShellLattice(tableSize);
    subLatticeRange = range;
    // The settings are copied before SetDomain so that they are in force while it runs.
    subLattice->plgToCellTableEnabled = plgToCellTableEnabled;
    subLattice->buildThreads = buildThreads;
    subLattice->insideOutsideInfoEnabled = insideOutsideInfoEnabled;
    subLattice->SetIsSubLattice(1);
    subLattice->SetDomain(shell, lo, hi, count[0], count[1], count[2]);
    subLattice->planeTable = planeTable;
    return KVOK;
}
