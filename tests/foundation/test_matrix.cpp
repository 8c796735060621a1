/*
 * Exercises the fixed-size and run-time-sized matrices, the linear solvers and the attitude
 * rotations by checking results against independently computed ones. The random tests draw
 * diagonally dominant systems from a seeded generator, solve them, and measure the error by
 * putting the solution back into the system. Other tests fix the edge rules: which pivots are
 * refused, which outputs may also be inputs, and what bad indices, mismatched shapes or a failed
 * allocation give. Routines signal success with 1 and refusal with 0. Entries are reached either
 * through m, row by row from 0, or through v(row, column), which counts from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/matrix.h"
#include "foundation/memory.h"
#include "foundation/random.h"
#include "geometry_support.h"

namespace {

using kvtest::Near;

// Off the diagonal an entry lies between -1 and 1, while a diagonal one is 2u + N, so for N = 3 it
// is at least 3 against at most 2 for the rest of its row. That dominance keeps the matrix
// regular, and the later row swap changes no more than the sign of the determinant. Callers may
// therefore demand that every solve succeeds.
template <int N>
KvMatrixTemplate<N, N> RandomWellConditioned(KvRandom& rng) {
    // Random entries in [−1, 1] plus a dominant diagonal.
    KvMatrixTemplate<N, N> a;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) a.m[r * N + c] = 2.0 * rng.NextUnit() - 1.0 + (r == c ? N + 1.0 : 0.0);
    // Shuffle rows so that pivoting has work to do.
    a.SwapRow(1, 1 + rng.Next() % N);
    return a;
}

// Returns |a·x − b| / |b|, so one limit serves systems of very different scale. b must not be the
// zero vector, because den would then be 0. Both a and b must still be the system that was solved.
template <int N>
double RelativeResidual(const KvMatrixTemplate<N, N>& a, const double* x, const double* b) {
    double num = 0.0, den = 0.0;
    for (int r = 0; r < N; ++r) {
        double s = 0.0;
        for (int c = 0; c < N; ++c) s += a.m[r * N + c] * x[c];
        num += (s - b[r]) * (s - b[r]);
        den += b[r] * b[r];
    }
    return std::sqrt(num / den);
}

TEST(LinearSolve, RandomWellConditionedSystemsSolveAndInvert) {
    KvRandom rng(11);
    for (int i = 0; i < 1000; ++i) {
        KvMatrix3x3 a3 = RandomWellConditioned<3>(rng);
        KvVec3 b3(rng.NextUnit() * 10 - 5, rng.NextUnit() * 10 - 5, rng.NextUnit() * 10 - 5);
        KvVec3 x3;
        ASSERT_EQ(KvSolveLinearSystem3(x3, a3, b3), 1);
        double xs[3] = {x3.x, x3.y, x3.z}, bs[3] = {b3.x, b3.y, b3.z};
        EXPECT_LT(RelativeResidual<3>(a3, xs, bs), 1e-9);
        // Invert works in place, so a copy is inverted and a3 stays available.
        KvMatrix3x3 inv = a3;
        ASSERT_EQ(inv.Invert(), 1);
        KvVec3 y3 = inv * b3;
        // The limit grows with the length of x3 but never falls below 1e-9, which keeps it usable
        // when the solution is close to zero.
        EXPECT_TRUE(Near(y3, x3, 1e-9 * (1 + x3.Length())));

        KvMatrix4x4 a4 = RandomWellConditioned<4>(rng);
        double b4[4], x4[4];
        for (double& v : b4) v = rng.NextUnit() * 10 - 5;
        ASSERT_EQ(KvSolveLinearSystem4(x4, a4, b4), 1);
        EXPECT_LT(RelativeResidual<4>(a4, x4, b4), 1e-9);
        // prod starts as a4 and becomes a4·inv4, which must be the identity. The entries are of
        // order 1, so an absolute limit is enough.
        KvMatrix4x4 prod = a4;
        KvMatrix4x4 inv4 = a4;
        ASSERT_EQ(inv4.Invert(), 1);
        prod *= inv4;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(prod.m[r * 4 + c], r == c ? 1.0 : 0.0, 1e-12);
    }
}

// Every solver refuses a pivot of 0.5·tol and accepts 2·tol.
TEST(LinearSolve, PivotThresholdIsTheTolerance) {
    const double tol = KvTolerance;
    // The first value must be refused and the second accepted by each routine below, which pins
    // the limit between the two.
    for (double p : {0.5 * tol, 2 * tol}) {
        const KVRESULT expect = p > tol ? 1 : 0;
        SCOPED_TRACE(p);

        KvMatrix3x3 a3;
        a3.LoadIdentity();
        // The rest of the matrix is the identity, so p is the sole nonzero entry of its row and
        // column. No row swap can bring up a larger pivot, and the outcome depends on p alone. The
        // 4x4 and 5x5 cases place p at an inner position instead of the last one.
        a3.v(3, 3) = p;
        KvMatrix3x3 i3 = a3;
        EXPECT_EQ(i3.Invert(), expect);
        KvVec3 x;
        EXPECT_EQ(KvSolveLinearSystem3(x, a3, KvVec3(1, 1, 1)), expect);

        KvMatrix4x4 a4;
        a4.LoadIdentity();
        a4.v(2, 2) = p;
        KvMatrix4x4 i4 = a4;
        EXPECT_EQ(i4.Invert(), expect);
        double b[4] = {1, 1, 1, 1}, x4[4];
        EXPECT_EQ(KvSolveLinearSystem4(x4, a4, b), expect);

        KvMatrix big;
        ASSERT_EQ(big.Create(5, 5), 1);
        big.LoadIdentity();
        big.v(4, 4) = p;
        EXPECT_EQ(big.Invert(), expect);

        double m2[4] = {1, 0, 0, p}, inv2[4];
        EXPECT_EQ(KvInvertMatrix2x2(inv2, m2), expect);
        // p now comes first on the diagonal. The determinant is p in both arrangements, so the
        // position must not change the answer.
        double m2b[4] = {p, 0, 0, 1};
        EXPECT_EQ(KvInvertMatrix2x2(inv2, m2b), expect);
    }
}

TEST(LinearSolve, RelativeFormsAcceptSmallScaleSystemsButNotSingularOnes) {
    // Entries around 1e-8 (volumes of small elements): every pivot is far
    // below the absolute tolerance, yet the system is perfectly regular.
    KvRandom rng(5);
    for (int i = 0; i < 50; ++i) {
        KvMatrix3x3 a = RandomWellConditioned<3>(rng);
        KvMatrix4x4 a4 = RandomWellConditioned<4>(rng);
        // Diagonal entries of 3 to 5 become 3e-8 to 5e-8. Scaling the whole matrix leaves the
        // ratios between its entries alone, and those are what the relative forms have to judge
        // by.
        for (double& v : a.m) v *= 1e-8;
        for (double& v : a4.m) v *= 1e-8;
        KvVec3 b(1e-8, 2e-8, -3e-8), x;
        // The absolute form must refuse the very system that the relative form solves on the next
        // line.
        EXPECT_EQ(KvSolveLinearSystem3(x, a, b), 0);
        ASSERT_EQ(KvSolveLinearSystem3Relative(x, a, b), 1);
        double xs[3] = {x.x, x.y, x.z}, bs[3] = {b.x, b.y, b.z};
        EXPECT_LT(RelativeResidual<3>(a, xs, bs), 1e-9);
        double b4[4] = {1e-8, 0, 3e-8, -1e-8}, x4[4];
        ASSERT_EQ(KvSolveLinearSystem4Relative(x4, a4, b4), 1);
        EXPECT_LT(RelativeResidual<4>(a4, x4, b4), 1e-9);

        KvMatrix3x3 inv = a;
        EXPECT_EQ(inv.Invert(), 0);
        // inv is loaded again so that the second attempt does not depend on what the refused
        // Invert left in it.
        inv = a;
        ASSERT_EQ(inv.InvertRelative(), 1);
        // Matrix and right side are both around 1e-8, so x is of ordinary size and a limit
        // relative to its length is meaningful.
        EXPECT_TRUE(Near(inv * b, x, 1e-9 * x.Length()));
    }
    KvMatrix3x3 singular;
    // The second row is twice the first, so the matrix is singular at any scale. A relative test
    // must not mistake this for a matrix that is merely small.
    double rows[9] = {1e-8, 2e-8, 3e-8, 2e-8, 4e-8, 6e-8, 1e-8, 0, 1e-8};
    for (int i = 0; i < 9; ++i) singular.m[i] = rows[i];
    KvVec3 x;
    EXPECT_EQ(KvSolveLinearSystem3Relative(x, singular, KvVec3(1, 1, 1)), 0);
    EXPECT_EQ(singular.InvertRelative(), 0);
    // A matrix of zeros offers no magnitude to compare a pivot with, and it must be refused rather
    // than divided by.
    KvMatrix3x3 zero;
    EXPECT_EQ(zero.InvertRelative(), 0);
    KvMatrix dyn;
    dyn.Set(3, 3, rows);
    EXPECT_EQ(dyn.InvertRelative(), 0);
}

TEST(LinearSolve, SimpleCasesAndInPlaceSolutions) {
    KvMatrix3x3 id;
    id.LoadIdentity();
    KvMatrix3x3 inv = id;
    ASSERT_EQ(inv.Invert(), 1);
    // Exact comparison is possible because inverting the identity involves nothing but zeros and
    // ones.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(inv.m[i], id.m[i]);

    // Three entries are set and the others are taken to be zero from construction. The first
    // column then holds no pivot at all, whichever rows are swapped.
    KvMatrix3x3 zeroColumn;
    zeroColumn.v(1, 2) = 1;
    zeroColumn.v(2, 3) = 1;
    zeroColumn.v(3, 2) = 2;
    EXPECT_EQ(zeroColumn.Invert(), 0);

    KvMatrix3x3 a;
    double rows[9] = {0, 2, 1, 1, 0, 0, 3, 1, 4};  // needs a row swap at once
    for (int i = 0; i < 9; ++i) a.m[i] = rows[i];
    KvVec3 xb(3, 1, 8);  // solution (1, 1, 1)
    // xb is both right side and result, so the solver has to take in the whole right side before
    // it writes the solution. Check by rows: 2 + 1 = 3, 1 = 1, 3 + 1 + 4 = 8.
    ASSERT_EQ(KvSolveLinearSystem3(xb, a, xb), 1);
    EXPECT_TRUE(Near(xb, KvVec3(1, 1, 1), 1e-12));

    double x = 0, y = 0;
    // The six numbers are two equations of the form a·x + b·y + c = 0, with the constant on the
    // left side. Here x − 2 = 0 and y − 3 = 0, hence (2, 3).
    ASSERT_EQ(KvSolveTwoByTwoLinearEquation(x, y, 1, 0, -2, 0, 1, -3), 1);
    EXPECT_DOUBLE_EQ(x, 2);
    EXPECT_DOUBLE_EQ(y, 3);
    ASSERT_EQ(KvSolveTwoByTwoLinearEquation(x, y, 0, 2, -4, 3, 1, -5), 1);  // rows swapped inside
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 2);
    // The lines are parallel: 1·4 − 2·2 = 0, so there is no single solution.
    EXPECT_EQ(KvSolveTwoByTwoLinearEquation(x, y, 1, 2, 0, 2, 4, 0), 0);

    // The determinant is 4·6 − 7·2 = 10, which gives the inverse (6, −7, −2, 4) / 10. Working in
    // place requires that all four entries are read before one is overwritten.
    double m2[4] = {4, 7, 2, 6};
    ASSERT_EQ(KvInvertMatrix2x2(m2, m2), 1);  // out may be in
    EXPECT_NEAR(m2[0], 0.6, 1e-12);
    EXPECT_NEAR(m2[1], -0.7, 1e-12);
    EXPECT_NEAR(m2[2], -0.2, 1e-12);
    EXPECT_NEAR(m2[3], 0.4, 1e-12);
}

TEST(LinearSolve, RowBalancingKeepsTheSolution) {
    KvMatrix3x3 a;
    double rows[9] = {1000, 2000, 0, 0, 0.01, 0.02, 3, 0, 1};
    for (int i = 0; i < 9; ++i) a.m[i] = rows[i];
    // b is computed from the unscaled matrix, since the scaling below changes a and b together.
    // Its value is (−3000, 0.04, 6).
    KvVec3 want(1, -2, 3), b = a * want;
    ASSERT_EQ(KvScaleRowsOfLinearSystem3(a, b), 1);
    for (int r = 1; r <= 3; ++r) {
        double mean = (std::fabs(a.v(r, 1)) + std::fabs(a.v(r, 2)) + std::fabs(a.v(r, 3))) / 3;
        // Each row is brought to the mean absolute entry of the whole original matrix, 3004.03 / 9
        // or about 333.78. The first row, with mean 1000, shrinks, and the second, with mean 0.01,
        // grows. Multiplying b by the same factors keeps the solution.
        EXPECT_NEAR(mean, (3000 + 0.03 + 4) / 9.0, 1e-9);
    }
    KvVec3 x;
    ASSERT_EQ(KvSolveLinearSystem3(x, a, b), 1);
    EXPECT_TRUE(Near(x, want, 1e-9));

    KvMatrix3x3 flat;
    // A row of zeros has mean 0 and no factor can lift it, so scaling stops there. The overall
    // mean is 18 / 9 = 2, so a scaled third row would hold 2 instead of 5.
    double frows[9] = {1, 1, 1, 0, 0, 0, 5, 5, 5};
    for (int i = 0; i < 9; ++i) flat.m[i] = frows[i];
    KvVec3 fb(1, 1, 1);
    EXPECT_EQ(KvScaleRowsOfLinearSystem3(flat, fb), 0);
    EXPECT_EQ(flat.v(3, 1), 5.0);  // rows after the flat one stay unscaled
    EXPECT_EQ(fb.z, 1.0);
}

TEST(KvMatrix4x4, AffineTransformAndItsInverse) {
    const double tol = KvTolerance;
    KvMatrix4x4 m;
    m.LoadIdentity();
    m.RotateByAttitude(KvAttitude3(0.3, -0.7, 1.1));
    m.v(1, 4) = 5;
    m.v(2, 4) = -2;
    m.v(3, 4) = 0.5;
    KvVec3 p(1, 2, 3), q;
    // The last argument weighs the translation: 1 transforms a point, 0 a direction.
    m.MulAffine(q, KvVec3(0, 0, 0), 1);
    EXPECT_EQ(q, KvVec3(5, -2, 0.5));
    m.MulAffine(q, KvVec3(0, 0, 0), 0);
    EXPECT_EQ(q, KvVec3(0, 0, 0));
    // A weight below the tolerance counts as 0, so no small remnant of the translation shows up.
    m.MulAffine(q, KvVec3(0, 0, 0), 0.5 * tol);
    EXPECT_EQ(q, KvVec3(0, 0, 0));

    m.MulAffine(q, p, 1);
    KvVec3 back;
    ASSERT_EQ(m.MulInverse(back, q, 1), 1);
    EXPECT_TRUE(Near(back, p, 1e-12));
    m.MulAffine(q, p, 0);
    ASSERT_EQ(m.MulInverse(q, q, 0), 1);  // out may be p
    EXPECT_TRUE(Near(q, p, 1e-12));

    KvMatrix4x4 flat;
    flat.LoadIdentity();
    // This flattens z, so no inverse exists. The call must report that and leave the output vector
    // as it was, for points and directions alike.
    flat.v(3, 3) = 0;
    KvVec3 untouched(7, 8, 9);
    EXPECT_EQ(flat.MulInverse(untouched, p, 1), 0);
    EXPECT_EQ(flat.MulInverse(untouched, p, 0), 0);
    EXPECT_EQ(untouched, KvVec3(7, 8, 9));
}

// Rx, Ry, Rz as written in the definition of an attitude.
KvMatrix3x3 Factor(char axis, double t) {
    KvMatrix3x3 r;
    double c = std::cos(t), s = std::sin(t);
    double x[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    double y[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    double z[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    // A letter other than 'x' or 'y' selects the z table.
    const double* src = axis == 'x' ? x : axis == 'y' ? y : z;
    for (int i = 0; i < 9; ++i) r.m[i] = src[i];
    return r;
}

TEST(KvMatrix4x4, ElementaryAndAttitudeRotationsMultiplyFromTheRight) {
    KvAttitude3 att(0.4, -1.2, 2.5);
    KvMatrix3x3 base;
    double rows[9] = {1, 2, 0, -1, 3, 1, 0.5, 0, 2};
    for (int i = 0; i < 9; ++i) base.m[i] = rows[i];

    // The reference is base·Ry(−heading)·Rx(−pitch)·Rz(bank). Applied to a column vector, the bank
    // acts first and base last. The 3x3 and the 4x4 routine must both reproduce this order and
    // these signs.
    KvMatrix3x3 want = base;
    want *= Factor('y', -att.heading);
    want *= Factor('x', -att.pitch);
    want *= Factor('z', att.bank);

    KvMatrix3x3 got3 = base;
    got3.Rotate(att);
    KvMatrix4x4 got4;
    // The identity supplies the last row and column, and the loop then overwrites the upper left
    // 3x3 part. Row strides differ, 4 against 3, so the entries cannot be copied in one run.
    got4.LoadIdentity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) got4.m[r * 4 + c] = base.m[r * 3 + c];
    got4.RotateByAttitude(att);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got3.m[r * 3 + c], want.m[r * 3 + c], 1e-12);
            EXPECT_NEAR(got4.m[r * 4 + c], want.m[r * 3 + c], 1e-12);
        }
    EXPECT_EQ(got4.v(4, 4), 1.0);

    KvMatrix4x4 e;
    e.LoadIdentity();
    e.RotateXTowardY(M_PI / 2);  // Rz: x goes to y
    KvVec3 out;
    e.MulAffine(out, KvVec3(1, 0, 0), 1);
    EXPECT_TRUE(Near(out, KvVec3(0, 1, 0), 1e-12));
    // The rotations multiply onto what the matrix already holds, so each check starts again from
    // the identity.
    e.LoadIdentity();
    e.RotateXTowardZ(M_PI / 2);  // Ry(−t): x goes to z
    e.MulAffine(out, KvVec3(1, 0, 0), 1);
    EXPECT_TRUE(Near(out, KvVec3(0, 0, 1), 1e-12));
    e.LoadIdentity();
    e.RotateZTowardY(M_PI / 2);  // Rx(−t): z goes to y
    e.MulAffine(out, KvVec3(0, 0, 1), 1);
    EXPECT_TRUE(Near(out, KvVec3(0, 1, 0), 1e-12));
}

TEST(KvMatrix4x4, ViewMapsObserverToOriginAndForwardToTheConventionAxis) {
    KvRandom rng(3);
    for (int convention = 0; convention <= 1; ++convention) {
        kvtest::ConventionGuard guard(convention);
        // Forward maps to −z under convention 1 and to +z under convention 0.
        KvVec3 axis(0, 0, convention == 1 ? -1 : 1);
        for (int i = 0; i < 50; ++i) {
            KvVec3 c(1, 2, 3);
            KvVec3 d(rng.NextUnit() - 0.5, rng.NextUnit() - 0.5, rng.NextUnit() - 0.5);
            // A drawn vector too short to normalize has no direction, so that round is skipped.
            if (!d.Normalize()) continue;
            KvMatrix4x4 view;
            ASSERT_EQ(view.SetViewFromPositionAndForward(c, d), 1);
            KvVec3 out;
            view.MulAffine(out, c, 1);
            EXPECT_TRUE(Near(out, KvVec3(0, 0, 0), 1e-12));
            // d has length 1, so the point one unit ahead of the observer lands exactly on the
            // unit axis.
            view.MulAffine(out, c + d, 1);
            EXPECT_TRUE(Near(out, axis, 1e-12));

            KvMatrix3x3 local;
            // A vector four times as long must give the same rotation, because only its direction
            // counts.
            ASSERT_EQ(local.SetFromForwardVector(d * 4.0), 1);
            EXPECT_TRUE(Near(local * d, axis, 1e-12));
            KvVec3 back;
            // The transpose of a rotation is its inverse, so it takes the axis back to d.
            local.MulTranspose(back, axis);
            EXPECT_TRUE(Near(back, d, 1e-12));
        }
    }
}

TEST(KvMatrix4x4, ProductWithThreeByThreeKeepsTranslation) {
    KvMatrix4x4 a;
    a.LoadIdentity();
    a.v(1, 1) = 2;
    a.v(1, 4) = 7;
    a.v(3, 4) = -1;
    KvMatrix3x3 b = Factor('z', M_PI / 2);
    // b acts on a vector before a does, so the translation of a is not rotated. In the opposite
    // order (1, 0, 0) would first become (9, 0, −1) and end at (0, 9, −1).
    KvMatrix4x4 p = a * b;
    KvVec3 out;
    p.MulAffine(out, KvVec3(1, 0, 0), 1);  // rotate to y, then a: (0, 1, 0) + t
    EXPECT_TRUE(Near(out, KvVec3(7, 1, -1), 1e-12));
    p.MulAffine(out, KvVec3(0, 1, 0), 1);  // to −x, doubled by a
    EXPECT_TRUE(Near(out, KvVec3(5, 0, -1), 1e-12));
    EXPECT_EQ(p.v(4, 4), 1.0);
}

TEST(MatrixIndex, OutOfRangeGoesToFirstEntryWithMessage) {
    KvMatrix3x3 a;
    a.LoadIdentity();
    testing::internal::CaptureStdout();
    // Row 0 does not exist. Without a check the offset would be (0 − 1)·3 + (2 − 1) = −2, which
    // lies before the storage.
    double& e = a.v(0, 2);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(&e, &a.m[0]);
    EXPECT_EQ(text, "KvMatrixTemplate::v()\n  Index out of range.  (Note : Row/Column begins with 1\n");
    EXPECT_EQ(a.SwapRow(1, 4), 0);
    EXPECT_EQ(a.DivideRow(0, 2.0), 0);
    EXPECT_EQ(a.SubtractRow(1, 5, 1.0), 0);

    KvMatrix empty;
    testing::internal::CaptureStdout();
    empty.v(1, 1) = 3;  // no storage: nothing is written anywhere
    text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "KvMatrix::v()\n  Index out of range.  (Note : Row/Column begins with 1\n");
}

TEST(KvMatrix, CreateKeepsEntriesOfTheSameShape) {
    KvMatrix m;
    ASSERT_EQ(m.Create(2, 3), 1);
    m.v(2, 3) = 42;
    ASSERT_EQ(m.Create(2, 3), 1);
    EXPECT_EQ(m.v(2, 3), 42);
    // The element count is still 6, but the shape differs, so only the new dimensions are checked
    // and not the old entries.
    ASSERT_EQ(m.Create(3, 2), 1);
    EXPECT_EQ(m.GetNumRow(), 3);
    EXPECT_EQ(m.GetNumColumn(), 2);
    KvMatrix copy;
    copy = m;
    // Assigning a matrix to itself must not release or clear it first.
    copy = copy;
    EXPECT_EQ(copy.GetNumRow(), 3);
    // A size of zero is a valid request that succeeds and leaves the matrix without storage.
    EXPECT_EQ(m.Create(0, 5), 1);
    EXPECT_EQ(m.GetNumRow(), 0);
    EXPECT_EQ(m.GetData(), nullptr);
}

TEST(KvMatrix, ProductGoesToTheTemporaryAndChains) {
    double av[6] = {1, 2, 3, 4, 5, 6};  // 2×3
    double bv[6] = {1, 0, 0, 1, 1, 1};  // 3×2
    KvMatrix a, b;
    a.Set(2, 3, av);
    b.Set(3, 2, bv);
    // The product lives in a temporary that belongs to the left operand, and the reference leads
    // there. First entry: 1·1 + 2·0 + 3·1 = 4.
    KvMatrix& p = a * b;
    EXPECT_EQ(&p, a.UseTemporaryMatrix());
    ASSERT_EQ(p.GetNumRow(), 2);
    ASSERT_EQ(p.GetNumColumn(), 2);
    EXPECT_EQ(p.v(1, 1), 4);
    EXPECT_EQ(p.v(1, 2), 5);
    EXPECT_EQ(p.v(2, 1), 10);
    EXPECT_EQ(p.v(2, 2), 11);
    // The right operand may be the left one's own temporary.
    KvMatrix sq;
    double sv[4] = {1, 1, 0, 1};
    sq.Set(2, 2, sv);
    KvMatrix& s2 = sq * sq;
    // s2 is the temporary that this product is written to, so its entries must be read before they
    // are replaced. The upper right entry counts the factors: 2 in the square, 3 in the cube.
    KvMatrix& s3 = sq * s2;
    EXPECT_EQ(s3.v(1, 2), 3);
    EXPECT_EQ(s3.v(2, 2), 1);

    KvMatrix inv;
    double iv[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    inv.Set(3, 3, iv);
    KvMatrix orig = inv;
    ASSERT_EQ(inv.Invert(), 1);
    KvMatrix& ident = orig * inv;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_NEAR(ident.v(r, c), r == c ? 1 : 0, 1e-12);
    KvMatrix notSquare;
    notSquare.Set(2, 3, av);
    EXPECT_EQ(notSquare.Invert(), 0);
}

TEST(KvMatrix, MismatchedProductWarnsAndNoTemporaryGivesEmptyResult) {
    KvMatrix a, b;
    double v[4] = {1, 2, 3, 4};
    a.Set(2, 2, v);
    b.Set(1, 2, v);
    testing::internal::CaptureStdout();
    (void)(a * b);
    std::string text = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text and permits more after it.
    EXPECT_EQ(text.rfind("Warning : Invalid Matrix Multiplier.\n", 0), 0u);

    KvMatrix c;
    c.Set(2, 2, v);
    // c is filled before the failure is armed, so that the failure strikes the temporary needed by
    // the product. The counter goes back to 0 afterwards to keep later tests unaffected.
    KvFailNextAllocations = 1;
    testing::internal::CaptureStdout();
    KvMatrix& r = c * c;
    text = testing::internal::GetCapturedStdout();
    KvFailNextAllocations = 0;
    EXPECT_EQ(text, "KvMatrix::UseTemporaryMatrix(void)\nLow memory warning!!!\n");
    // Even without memory the caller gets a usable reference, to a matrix with no rows.
    EXPECT_EQ(r.GetNumRow(), 0);
}

}  // namespace

TEST(AttitudeRotation, MatrixAndMulAgree) {
    KvMatrix3x3 m;
    KvAttitude3(0, 0, 0).GetMatrix(m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(m.m[r * 3 + c], r == c ? 1.0 : 0.0);
    KvVec3 v(1, 0, 0);
    // Input and output are the same vector, so Mul must not read a component it has already
    // replaced. A heading of a quarter turn takes x to z.
    KvAttitude3(M_PI / 2, 0, 0).Mul(v, v);
    EXPECT_NEAR((v - KvVec3(0, 0, 1)).Length(), 0.0, 1e-15);
    const KvAttitude3 a(0.3, -0.7, 1.1);
    a.GetMatrix(m);
    const KvVec3 in(0.2, -1.5, 0.8);
    KvVec3 out;
    a.Mul(out, in);
    EXPECT_NEAR((out - m * in).Length(), 0.0, 1e-14);
}
