#pragma once
// The size field's metric at one place, as the face and interior fills
// measure candidates with it: one size (an isotropic JerryBean fill) or the
// scaled axes M, whose column k is axis k times size k.

#include <cmath>

#include "bubble/bubble.h"
#include "field/tensor_field.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

struct KvPlacementMetric {
    bool isotropic = false;
    double size = 0.0;  // the single size, or the first of the three
    KvMatrix3x3 m;

    void Query(const KvTensorField& field, const KvVec3& p, const KvShellPointLocation* hint) {
        if (isotropic) {
            size = field.GetSize(p, hint);
            return;
        }
        KvMatrix3x3 axes;
        double s[3];
        field.GetTensor(axes, s[0], s[1], s[2], p, hint);
        KvBubbleScaleAxes(m, axes, s);
        size = s[0];
    }
    // A direction of the unit bubble taken into space.
    KvVec3 Map(const KvVec3& e) const { return isotropic ? e * size : m * e; }
    // The box around p that holds the bubble blown up `reach` times.
    void SearchBox(KvVec3& min, KvVec3& max, const KvVec3& p, double reach) const {
        if (isotropic) {
            const KvVec3 r(reach * size, reach * size, reach * size);
            min = p - r;
            max = p + r;
            return;
        }
        KvVec3 offset[8];
        KvBubbleMakeCornerOffset(offset, Column(0) * reach, Column(1) * reach, Column(2) * reach);
        min = max = p + offset[0];
        for (const KvVec3& o : offset) {
            const KvVec3 q = p + o;
            for (int k = 0; k < 3; ++k) {
                min[k] = std::fmin(min[k], q[k]);
                max[k] = std::fmax(max[k], q[k]);
            }
        }
    }
    KvVec3 Column(int k) const { return KvVec3(m.m[k], m.m[3 + k], m.m[6 + k]); }
    // d in the unit bubble's coordinates (M⁻¹d); false where the field has
    // no extent.
    bool Local(KvVec3& x, const KvVec3& d) const {
        if (isotropic) {
            if (!(size > 0.0)) return false;
            x = d / size;
            return true;
        }
        return KvSolveLinearSystem3Relative(x, m, d) != 0;
    }
};

// Largest absolute coordinate: the box measure of the Tofu tests.
inline double KvPlacementBoxNorm(const KvVec3& x) {
    return std::fmax(std::fabs(x.x), std::fmax(std::fabs(x.y), std::fabs(x.z)));
}
