#include "foundation/rotation.h"

#include <cmath>
#include <cstdlib>

int KvAttitudeConvention = 0;

void KvRotation::Set(const KvVec3& axis_, double angle_) {
    angle = angle_;
    axis = axis_;
    axis.Normalize();
}

namespace {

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
    if (v.y > 1.0) v.y = 1.0;
    if (v.y < -1.0) v.y = -1.0;
    if (KvAttitudeConvention == 1) {
        heading = std::atan2(v.x, -v.z);
        pitch = std::asin(-v.y);
    } else {
        heading = std::atan2(-v.x, v.z);
        pitch = std::asin(v.y);
    }
    bank = 0.0;
    return KVOK;
}
