#pragma once
// Walks along an open or closed polyline by arc length: a point at a fraction
// of the total length, or moved forward or backward by a distance.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/types.h"
#include "foundation/vector.h"

class KvArcLengthPolyline {
public:
    KvArcLengthPolyline() = default;

    // Copies the points (the first once more at the end when closed is 1) and
    // prepares the lengths; Prepare's result.
    KVRESULT SetPolyline(int64_t n, const KvVec3* points, KVBOOL closed);
    // Segment and cumulative lengths; the position goes to the first point.
    // 0 for no points or a total length below the tolerance (the points are
    // then dropped).
    KVRESULT Prepare();

    // The position at the fraction t of the total length (a closed polyline
    // wraps t into [0, 1], an open one clamps it). 0 for an empty polyline.
    KVRESULT SetParameter(double t);
    // Moves the position by the signed arc length d; an open polyline stops at
    // its ends, a closed one goes round. 0 for an empty polyline.
    KVRESULT MoveByDistance(double d);

    const KvVec3& GetPosition() const { return position_; }
    double GetTotalLength() const { return total_; }
    // Segment i runs from corner i to corner i + 1.
    int GetSegmentIndex() const { return segment_; }
    // 0 at the segment's start, 1 at its end.
    double GetLocalParameter() const { return local_; }
    KVBOOL IsClosed() const { return closed_; }
    int64_t GetNumPoint() const { return points_.GetN(); }

private:
    void Place();
    int LastSegment() const { return static_cast<int>(points_.GetN()) - 2; }

    KVBOOL closed_ = 0;
    KvArray<KvVec3, 1> points_;
    KvVec3 position_;
    int segment_ = 0;
    double local_ = 0.0;
    double total_ = 0.0;
    KvArray<double, 1> lengths_;
    KvArray<double, 1> cumulative_;
};
