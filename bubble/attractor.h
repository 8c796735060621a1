#pragma once
// Lines that pull face bubbles towards them: the straight segments of an
// attractor shell's const edges, registered in a uniform lattice so that a
// query only looks at the segments near the point asked about.
//
// Filled once on the stage's thread before packing, then only read.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/segmented_array.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shelltools/lattice/lattice3d.h"

struct KvBubbleAttractorSegment {
    int32_t kind = 0;  // 0: a straight segment, the only kind there is
    KvVec3 p1;
    KvVec3 p2;

    // 1 with the pull on a bubble of size x at c: towards the nearest point
    // of the segment, 15·x at the segment falling linearly to nothing at
    // reach·x from it. 0 and no pull beyond that or for a vanishing size.
    KVRESULT GetAttraction(KvVec3& pull, const KvVec3& c, double x, double reach) const;
};

class KvBubbleAttractorStore {
public:
    // Segment numbers registered in one lattice cell.
    using Cell = KvArray<int64_t, 1>;

    int64_t nSegment = 0;
    KvSegmentedArray<KvBubbleAttractorSegment, 256> segments;
    KvLattice3d<Cell> lattice;
    double reach = 2.0;

    KvBubbleAttractorStore();
    KvBubbleAttractorStore(const KvBubbleAttractorStore&) = delete;
    KvBubbleAttractorStore& operator=(const KvBubbleAttractorStore&) = delete;

    // A lattice of about n cells over the box; segments added before are not
    // registered in it. 0 for a box that is not finite or cells that cannot
    // be had (the store then has no cells).
    KVRESULT Create(int64_t n, const KvVec3& boxMin, const KvVec3& boxMax);
    // The segments of every const edge of ext, closing ones of loops too.
    KVRESULT AddConstEdgeOfShell(const KvShell& shell, const KvShlExtInfo& ext);
    // 0 for end points that are not finite (nothing stored).
    KVRESULT AddSegment(const KvVec3& p1, const KvVec3& p2);
    // 1 with the summed pull of the segments near c; 0 and (0, 0, 0) when
    // none pulls.
    KVRESULT GetAttraction(KvVec3& pull, const KvVec3& c, double x) const;

    int64_t GetNumSegment() const { return nSegment; }
    const KvBubbleAttractorSegment& GetSegment(int64_t i) const { return segments[i]; }

private:
    // Inclusive cell range of [lo, hi] on one axis, clamped to 0..n.
    bool GetCellRange(int64_t& first, int64_t& last, int axis, double lo, double hi) const;
};
