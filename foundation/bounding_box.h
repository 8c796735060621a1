#pragma once
// Accumulators of the axis-aligned bounding box of 2-D or 3-D points.

#include <cstdint>

#include "foundation/vector.h"
#include "foundation/wizard.h"

namespace kvdetail {
// fmin/fmax with their NaN rule (a NaN side loses), written out so that the
// compiler inlines them.
inline double BoxLower(double a, double b) { return (b < a || a != a) ? b : a; }
inline double BoxUpper(double a, double b) { return (b > a || a != a) ? b : a; }
}  // namespace kvdetail

class KvBoundingBoxMaker2 : public KvWizard {
public:
    int first = 1;  // 1 while no point has been added
    KvVec2 min;
    KvVec2 max;

    const char* GetClassName() const override { return className; }

    // Corners at the origin, no point yet.
    void Begin() {
        min = max = KvVec2();
        first = 1;
    }
    void Begin(const KvVec2& p) {
        min = max = p;
        first = 0;
    }
    void Add(const KvVec2& p);
    // Begin with the first point and add the others; n < 1 changes nothing.
    void Make(int64_t n, const KvVec2* points);
    void Get(KvVec2& outMin, KvVec2& outMax) const {
        outMin = min;
        outMax = max;
    }

private:
    static constexpr const char* className = "KvBoundingBoxMaker2";
};

class KvBoundingBoxMaker3 : public KvWizard {
public:
    int first = 1;  // 1 while no point has been added
    KvVec3 min;
    KvVec3 max;

    const char* GetClassName() const override { return className; }

    void Begin() {
        min = max = KvVec3();
        first = 1;
    }
    void Begin(const KvVec3& p) {
        min = max = p;
        first = 0;
    }
    // Inline: the collision tests box every edge they meet.
    void Add(const KvVec3& p) {
        if (first == 1) {
            Begin(p);
            return;
        }
        for (int i = 0; i < 3; ++i) {
            min[i] = kvdetail::BoxLower(min[i], p[i]);
            max[i] = kvdetail::BoxUpper(max[i], p[i]);
        }
    }
    void Make(int64_t n, const KvVec3* points);
    void Get(KvVec3& outMin, KvVec3& outMax) const {
        outMin = min;
        outMax = max;
    }

private:
    static constexpr const char* className = "KvBoundingBoxMaker3";
};
