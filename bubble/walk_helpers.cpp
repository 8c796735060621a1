/*
 * Supplies point tests in a polygon's face frame, a crossing count that ends a walk, and the
 * turning of a vector over a fold. Both point tests go through Classify and differ only in whether
 * the border counts.
 */
#include "bubble/walk_helpers.h"

#include <cmath>

#include "foundation/inside.h"
#include "foundation/rotation.h"

namespace kvbubble {

namespace {

KvSide Classify(const FrameView& f, const KvVec2& p) {
    if (f.n == 3) return KvCheckInsideTriangle2(p, f.q[0], f.q[1], f.q[2]);
    return KvCheckInsidePolyg2(p, f.n, f.q.GetArray());
}

}  // namespace

bool FrameView::Holds(const KvVec2& p) const {
    const KvSide side = Classify(*this, p);
    return side == KVINSIDE || side == KVBOUNDARY;
}

bool FrameView::HoldsStrictly(const KvVec2& p) const { return Classify(*this, p) == KVINSIDE; }

bool CrossingBound::Cross(KvShellPolygonHandle entered) {
    bool seen = false;
    for (KvShellPolygonHandle p : visited_)
        if (p == entered) seen = true;
    if (!seen) visited_.Append(entered);
    ++crossings_;
    // With two polygons met, the ninth crossing fails, as 9 exceeds 4 * 2.
    return crossings_ <= 1000 && crossings_ <= 4 * visited_.GetN();
}

KvVec3 TurnAcrossFold(const KvVec3& v, const KvVec3& from, const KvVec3& to) {
    KvVec3 axis = from.Cross(to);
    const double sine = axis.Length();
    // Exactly opposed normals also have a zero sine, so v comes back unturned for them too.
    if (!(sine > KvTolerance)) return v;
    // The true angle between the planes, also past a right angle.
    const KvRotation turn(axis, std::atan2(sine, from.Dot(to)));
    KvVec3 out;
    turn.Rotate(out, v);
    return out;
}

}  // namespace kvbubble
