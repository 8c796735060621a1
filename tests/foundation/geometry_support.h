/*
 * Gives the geometry tests two guards that change a global setting for the length of a scope, and
 * comparisons of vectors within a distance that print both values on failure.
 */
#pragma once
// Helpers shared by the geometry tests.

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/rotation.h"
#include "foundation/vector.h"

namespace kvtest {

// Sets the program-wide tolerance for one test and puts the old value back.
class ToleranceGuard {
public:
    explicit ToleranceGuard(double tol) : saved_(KvTolerance) { KvTolerance = tol; }
    ~ToleranceGuard() { KvTolerance = saved_; }

private:
    double saved_;
};

// Works like the tolerance guard. Nested guards unwind in reverse order, so the outermost value
// comes back last, also when an ASSERT leaves the test early.
class ConventionGuard {
public:
    explicit ConventionGuard(int c) : saved_(KvAttitudeConvention) { KvAttitudeConvention = c; }
    ~ConventionGuard() { KvAttitudeConvention = saved_; }

private:
    int saved_;
};

// Success needs the distance to be at most eps, so a NaN in either vector fails.
inline ::testing::AssertionResult Near(const KvVec3& a, const KvVec3& b, double eps) {
    if ((a - b).Length() <= eps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

inline ::testing::AssertionResult Near(const KvVec2& a, const KvVec2& b, double eps) {
    if ((a - b).Length() <= eps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ") vs (" << b.x << ", " << b.y << ")";
}

}  // namespace kvtest
