#pragma once
// Cutting a line or a segment to an axis-aligned box (3-D) or rectangle
// (2-D). Boxes are given by two opposite corners in any order. The results are
// KVOK with the clipped ends when something lies in the box, else 0.

#include "foundation/types.h"
#include "foundation/vector.h"

// The points where the infinite line enters and leaves the box, ordered along
// the direction (the same point twice when the line only touches a corner).
KVRESULT KvClipInfiniteLine(KvVec3& first, KvVec3& second, const KvVec3& origin, const KvVec3& direction,
                            const KvVec3& corner1, const KvVec3& corner2);
KVRESULT KvClipLineSegment3(KvVec3& first, KvVec3& second, const KvVec3& a, const KvVec3& b, const KvVec3& corner1,
                            const KvVec3& corner2);
KVRESULT KvClipLineSegment2(KvVec2& first, KvVec2& second, const KvVec2& a, const KvVec2& b, const KvVec2& corner1,
                            const KvVec2& corner2);

// Half-plane clips in place on the segment (p, q): keep y ≤ limit, y ≥ limit,
// x ≤ limit, x ≥ limit. 0 when the segment lies wholly beyond the limit (by
// more than the tolerance).
KVRESULT KvClipSegmentToMaxY(KvVec2& p, KvVec2& q, double limit);
KVRESULT KvClipSegmentToMinY(KvVec2& p, KvVec2& q, double limit);
KVRESULT KvClipSegmentToMaxX(KvVec2& p, KvVec2& q, double limit);
KVRESULT KvClipSegmentToMinX(KvVec2& p, KvVec2& q, double limit);
