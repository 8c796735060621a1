/*
 * Turns a list of corners into segment lengths and running totals, and keeps one position as a
 * segment index, a fraction along that segment and the matching point. SetPolyline stores the
 * corners and runs Prepare, which must succeed before the position can be moved. SetParameter
 * finds the place afresh from the running totals, while MoveByDistance steps on from the current
 * segment.
 */
#include "foundation/arc_length_polyline.h"

#include <cmath>

KVRESULT KvArcLengthPolyline::SetPolyline(int64_t n, const KvVec3* points, KVBOOL closed) {
    points_.Set(0, nullptr);
    if (n > 0 && points) {
        if (!points_.Set(n, points)) return KVERR;
        if (closed == 1) points_.Append(points[0]);
    }
    closed_ = closed;
    return Prepare();
}

KVRESULT KvArcLengthPolyline::Prepare() {
    if (points_.GetN() == 0) return KVERR;
    total_ = 0.0;
    lengths_.Set(0, nullptr);
    cumulative_.Set(0, nullptr);
    // Entry i is the arc length at the start of segment i: lengths 2 and 3 give 0, 2, 5.
    cumulative_.Append(0.0);
    const int64_t n = points_.GetN();
    for (int64_t i = 0; i + 1 < n; ++i) {
        double len = (points_[i + 1] - points_[i]).Length();
        lengths_.Append(len);
        total_ += len;
        cumulative_.Append(total_);
    }
    if (closed_ == 1) {
        // SetPolyline repeated the first point, so this segment is empty and
        // the walks never reach it.
        double len = (points_[0] - points_.GetEndItem()).Length();
        lengths_.Append(len);
        total_ += len;
        cumulative_.Append(total_);
    }
    position_ = points_[0];
    segment_ = 0;
    local_ = 0.0;
    // The negated test also rejects a NaN total. Emptying points_ makes later calls return early,
    // so fmod in MoveByDistance never divides by a zero total_.
    if (!(total_ >= KvTolerance)) {
        points_.Set(0, nullptr);
        return KVERR;
    }
    return KVOK;
}

void KvArcLengthPolyline::Place() {
    // Rounding in the callers' divisions can push the fraction slightly past either end.
    if (local_ < 0.0) local_ = 0.0;
    if (local_ > 1.0) local_ = 1.0;
    const KvVec3& a = points_[segment_];
    const KvVec3& b = points_[segment_ + 1];
    position_ = a + (b - a) * local_;
}

KVRESULT KvArcLengthPolyline::SetParameter(double t) {
    if (points_.GetN() < 2) return KVERR;
    if (closed_ == 1) {
        // 2.0 wraps to 0 while 1.0 stays at the end; -0.25 becomes 0.75.
        if (t > 1.0) t = std::fmod(t, 1.0);
        if (t < 0.0) t = 1.0 - std::fmod(-t, 1.0);
    } else {
        if (t < 0.0) t = 0.0;
        if (t > 1.0) t = 1.0;
    }
    if (!(t >= 0.0 && t <= 1.0)) return KVERR;  // NaN
    const double s = t * total_;
    const int64_t nc = cumulative_.GetN();
    int64_t lo = 0;
    if (s > 0.0 && nc >= 3) {
        // The last index whose cumulative length is below s.
        int64_t a = 0, b = nc - 1;
        // Rounding mid up lets a = mid shrink the range, so the loop ends. With totals 0, 2, 5 and
        // s = 2 it gives 0: a corner counts as the end of the segment before it.
        while (a < b) {
            int64_t mid = (a + b + 1) / 2;
            if (cumulative_[mid] < s)
                a = mid;
            else
                b = mid - 1;
        }
        lo = a;
    }
    // Zero-length segments hold no arc length: step past them instead of
    // dividing by their length.
    const int last = LastSegment();
    while (lo < last && !(lengths_[lo] > 0.0)) ++lo;
    segment_ = static_cast<int>(lo);
    local_ = lengths_[lo] > 0.0 ? (s - cumulative_[lo]) / lengths_[lo] : 0.0;
    Place();
    return KVOK;
}

KVRESULT KvArcLengthPolyline::MoveByDistance(double d) {
    if (points_.GetN() < 2) return KVERR;
    if (d == 0.0 || !std::isfinite(d)) return KVOK;
    // Whole rounds of a closed polyline end where they began; dropping them
    // keeps a long move from stepping segment by segment for ever.
    if (closed_ == 1 && std::fabs(d) > total_) d = std::fmod(d, total_);
    const int last = LastSegment();
    if (d > 0.0) {
        double remaining = d;
        for (;;) {
            double rest = (1.0 - local_) * lengths_[segment_];
            // A rest equal to remaining crosses the corner. With lengths 2 and 3, moving 2 from
            // the middle of segment 0 uses up 1 and stops a third into segment 1.
            if (rest > remaining) break;
            remaining -= rest;
            if (segment_ < last) {
                ++segment_;
                position_ = points_[segment_];
                local_ = 0.0;
            } else if (closed_ == 1) {
                segment_ = 0;
                position_ = points_[0];
                local_ = 0.0;
            } else {
                position_ = points_[last + 1];
                local_ = 1.0;
                return KVOK;
            }
            if (remaining <= 0.0) return KVOK;
        }
        // The loop ends only with rest above a remaining that is not negative, so this length is
        // positive.
        local_ += remaining / lengths_[segment_];
    } else {
        double remaining = -d;
        for (;;) {
            double rest = local_ * lengths_[segment_];
            // Stopping on an inner corner leaves local_ at 1 in the segment before it; a forward
            // move leaves 0 in the one after.
            if (rest > remaining) break;
            remaining -= rest;
            if (segment_ > 0) {
                --segment_;
                position_ = points_[segment_ + 1];
                local_ = 1.0;
            } else if (closed_ == 1) {
                segment_ = last;
                position_ = points_.GetEndItem();
                local_ = 1.0;
            } else {
                position_ = points_[0];
                local_ = 0.0;
                return KVOK;
            }
            if (remaining <= 0.0) return KVOK;
        }
        local_ -= remaining / lengths_[segment_];
    }
    Place();
    return KVOK;
}
