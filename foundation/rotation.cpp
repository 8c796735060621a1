/*
 * Turns vectors about an axis and converts between directions and heading, pitch and bank angles
 * in radians. SetForwardVector derives angles from a direction, and Mul applies them to a vector.
 */
#include "foundation/rotation.h"

#include "foundation/matrix.h"

#include <cmath>
#include <cstdlib>

int KvAttitudeConvention = 0;

void KvRotation::Set(const KvVec3& axis_, double angle_) {
    angle = angle_;
    axis = axis_;
    axis.Normalize();
}

namespace {

// Splits v into a part along a, which stays, and a part across it, which turns; a must have unit
// length. With a = (0,0,1), t = 90 degrees and v = (1,0,5), the result is (0,1,5).
KvVec3 TurnAbout(const KvVec3& a, double t, const KvVec3& v) {
    KvVec3 vp = a * v.Dot(a);
    KvVec3 vq = v - vp;
    return vq * std::cos(t) + a.Cross(vq) * std::sin(t) + vp;
}

double ReadNumber(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

}  // namespace

KVRESULT KvRotation::Rotate(KvVec3& out, const KvVec3& v) const {
    out = TurnAbout(axis, angle, v);
    return KVOK;
}

KVRESULT KvRotation::RotateNegative(KvVec3& out, const KvVec3& v) const {
    out = TurnAbout(axis, -angle, v);
    return KVOK;
}

void KvAttitude3::Set(const char* h, const char* p, const char* b) {
    heading = ReadNumber(h);
    pitch = ReadNumber(p);
    bank = ReadNumber(b);
}

KVRESULT KvAttitude3::SetForwardVector(KvVec3 v) {
    if (!KvIsUnitLength(v)) v.Normalize();
    // Rounding can leave y just past 1, where asin would give NaN.
    if (v.y > 1.0) v.y = 1.0;
    if (v.y < -1.0) v.y = -1.0;
    if (KvAttitudeConvention == 1) {
        heading = std::atan2(v.x, -v.z);
        pitch = std::asin(-v.y);
    } else {
        // For v = (1,0,0) the heading is -90 degrees, and Mul then carries (0,0,1) onto (1,0,0).
        heading = std::atan2(-v.x, v.z);
        pitch = std::asin(v.y);
    }
    bank = 0.0;
    return KVOK;
}

KvMatrixTemplate<3, 3>& KvAttitude3::GetMatrix(KvMatrixTemplate<3, 3>& out) const {
    out.LoadIdentity();
    out.RotateByAttitude(*this);
    return out;
}

void KvAttitude3::Mul(KvVec3& out, const KvVec3& in) const {
    KvVec3 r = in;
    const double cb = std::cos(bank), sb = std::sin(bank);
    // Bank comes first, then pitch, then heading; another order gives another orientation.
    r.Set(r.x * cb - r.y * sb, r.x * sb + r.y * cb, r.z);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    r.Set(r.x, r.y * cp + r.z * sp, r.z * cp - r.y * sp);
    const double ch = std::cos(heading), sh = std::sin(heading);
    r.Set(r.x * ch - r.z * sh, r.y, r.x * sh + r.z * ch);
    out = r;
}
