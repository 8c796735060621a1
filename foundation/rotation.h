#pragma once
// Rotations about an axis and attitudes (heading, pitch, bank).

#include "foundation/types.h"
#include "foundation/vector.h"

// Which local axis is an attitude's forward direction: 0 = +z, 1 = −z. The
// batch main and the packing stage set 1 before any geometry runs.
extern int KvAttitudeConvention;

class KvRotation {
public:
    double angle = 0.0;  // radians
    KvVec3 axis;         // unit length once set

    KvRotation() = default;
    KvRotation(const KvVec3& axis_, double angle_) { Set(axis_, angle_); }
    // The axis is normalised; one too short to normalise stays as given.
    void Set(const KvVec3& axis_, double angle_);

    // v turned by +angle about the axis (right-handed); out may be v.
    KVRESULT Rotate(KvVec3& out, const KvVec3& v) const;
    // v turned by −angle.
    KVRESULT RotateNegative(KvVec3& out, const KvVec3& v) const;
};

template <int R, int C>
class KvMatrixTemplate;

// An orientation: the rotation R = Ry(−heading) · Rx(−pitch) · Rz(bank)
// carrying the local axes into the world.
class KvAttitude3 {
public:
    double heading = 0.0;
    double pitch = 0.0;
    double bank = 0.0;

    KvAttitude3() = default;
    template <KvArithmetic A, KvArithmetic B, KvArithmetic C>
    KvAttitude3(A h, B p, C b)
        : heading(static_cast<double>(h)), pitch(static_cast<double>(p)), bank(static_cast<double>(b)) {}
    // Decimal texts; a text that is no number gives 0.
    KvAttitude3(const char* h, const char* p, const char* b) { Set(h, p, b); }

    void Set(double h, double p, double b) {
        heading = h;
        pitch = p;
        bank = b;
    }
    void Set(const char* h, const char* p, const char* b);
    void SetBank(double b) { bank = b; }

    // Heading and pitch such that the forward axis of KvAttitudeConvention
    // maps onto the direction; bank 0. Returns 1.
    KVRESULT SetForwardVector(KvVec3 direction);
    // The rotation as a matrix: identity · Ry(−heading) · Rx(−pitch) · Rz(bank).
    KvMatrixTemplate<3, 3>& GetMatrix(KvMatrixTemplate<3, 3>& out) const;
    // out = R · in, carrying a vector from the attitude's frame into the
    // world; out may be in.
    void Mul(KvVec3& out, const KvVec3& in) const;
};
