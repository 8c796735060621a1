#pragma once
// Small dense linear algebra of the geometry: fixed-size matrices (3×3 for
// rotations and normal equations, 4×4 for affine transforms), the
// variable-size KvMatrix and the 2×2, 3×3 and 4×4 solvers.
//
// Singularity: the plain forms refuse a pivot whose magnitude is below
// KvTolerance, whatever the scale of the matrix. The ...Relative forms refuse
// a pivot not above relativeTolerance × (largest entry magnitude), for systems
// whose entries are far from unit size.

#include <cmath>
#include <cstdint>

#include "foundation/printf.h"
#include "foundation/rotation.h"
#include "foundation/types.h"
#include "foundation/vector.h"

inline constexpr double KV_DEFAULT_RELATIVE_PIVOT = 1e-12;

namespace kvdetail {

// Pivot rule of the eliminations: a pivot p fails when |p| < limit, or when
// |p| <= limit if inclusive.
struct PivotLimit {
    double limit;
    bool inclusive;
    bool Fails(double p) const;
};

PivotLimit AbsolutePivot();
PivotLimit RelativePivot(const double* a, int count, double relativeTolerance);

// Gauss-Jordan inversion in place of an n×n row-major matrix (partial
// pivoting; the first row holding the largest magnitude is the pivot).
// work must hold n·n doubles. On failure the matrix is partly reduced.
bool GaussJordanInvert(double* a, double* work, int n, PivotLimit pivot);

// Solves a·x = x in place (x holds b on entry), a n×n row-major, modified.
bool GaussSolve(double* a, double* x, int n, PivotLimit pivot);

void PrintMatrixIndexError(const char* owner);

}  // namespace kvdetail

template <int R, int C>
class KvMatrixTemplate {
    static_assert(R > 0 && C > 0, "matrix shape must be positive");

public:
    // Row-major: row r, column c (from 1) is m[(r − 1)·C + (c − 1)].
    double m[R * C] = {};

    // Entry of row r and column c, both counted from 1. Out of range: a
    // message and the first entry.
    double& v(int r, int c) {
        if (r < 1 || r > R || c < 1 || c > C) {
            kvdetail::PrintMatrixIndexError("KvMatrixTemplate::v()\n");
            return m[0];
        }
        return m[(r - 1) * C + (c - 1)];
    }
    double v(int r, int c) const { return const_cast<KvMatrixTemplate*>(this)->v(r, c); }

    void LoadIdentity()
        requires(R == C)
    {
        for (int i = 0; i < R * C; ++i) m[i] = 0.0;
        for (int i = 0; i < R; ++i) m[i * C + i] = 1.0;
    }

    KVRESULT Transpose()
        requires(R == C)
    {
        for (int r = 0; r < R; ++r)
            for (int c = r + 1; c < C; ++c) {
                double t = m[r * C + c];
                m[r * C + c] = m[c * C + r];
                m[c * C + r] = t;
            }
        return KVOK;
    }

    KVRESULT SwapRow(int a, int b) {
        if (a < 1 || a > R || b < 1 || b > R) return KVERR;
        for (int c = 0; c < C; ++c) {
            double t = m[(a - 1) * C + c];
            m[(a - 1) * C + c] = m[(b - 1) * C + c];
            m[(b - 1) * C + c] = t;
        }
        return KVOK;
    }
    KVRESULT DivideRow(int r, double factor) {
        if (r < 1 || r > R) return KVERR;
        for (int c = 0; c < C; ++c) m[(r - 1) * C + c] /= factor;
        return KVOK;
    }
    // Row r −= factor × row s.
    KVRESULT SubtractRow(int r, int s, double factor) {
        if (r < 1 || r > R || s < 1 || s > R) return KVERR;
        for (int c = 0; c < C; ++c) m[(r - 1) * C + c] -= factor * m[(s - 1) * C + c];
        return KVOK;
    }

    // In place; 0 when a pivot is below the tolerance (the matrix is then
    // left partly reduced and must not be used).
    KVRESULT Invert()
        requires(R == C)
    {
        double work[R * C];
        return kvdetail::GaussJordanInvert(m, work, R, kvdetail::AbsolutePivot()) ? KVOK : KVERR;
    }
    KVRESULT InvertRelative(double relativeTolerance = KV_DEFAULT_RELATIVE_PIVOT)
        requires(R == C)
    {
        double work[R * C];
        return kvdetail::GaussJordanInvert(m, work, R, kvdetail::RelativePivot(m, R * C, relativeTolerance)) ? KVOK
                                                                                                             : KVERR;
    }

    KvMatrixTemplate& operator*=(const KvMatrixTemplate& p)
        requires(R == C)
    {
        double out[R * C];
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                double s = 0.0;
                for (int k = 0; k < C; ++k) s += m[r * C + k] * p.m[k * C + c];
                out[r * C + c] = s;
            }
        for (int i = 0; i < R * C; ++i) m[i] = out[i];
        return *this;
    }

    // --- 3×3 ---

    KvVec3 operator*(const KvVec3& v3) const
        requires(R == 3 && C == 3)
    {
        return {m[0] * v3.x + m[1] * v3.y + m[2] * v3.z, m[3] * v3.x + m[4] * v3.y + m[5] * v3.z,
                m[6] * v3.x + m[7] * v3.y + m[8] * v3.z};
    }
    // Mᵀ·v (for a rotation, the inverse rotation); out may be v.
    KVRESULT MulTranspose(KvVec3& out, const KvVec3& v3) const
        requires(R == 3 && C == 3)
    {
        KvVec3 r(m[0] * v3.x + m[3] * v3.y + m[6] * v3.z, m[1] * v3.x + m[4] * v3.y + m[7] * v3.z,
                 m[2] * v3.x + m[5] * v3.y + m[8] * v3.z);
        out = r;
        return KVOK;
    }
    // Carries world vectors into the frame of the attitude made from the
    // direction (the direction goes to the convention's forward axis).
    // 3×3 only (defined for that size alone; clang cannot match a
    // constrained declaration with the explicit specialization below).
    KVRESULT SetFromForwardVector(const KvVec3& direction);

    // --- 3×3 and 4×4 rotations: M := M · factor, updating two columns ---

    // M := M · Rz(t).
    KVRESULT RotateXTowardY(double t)
        requires(R == C && R >= 3)
    {
        TurnColumns(0, 1, t);
        return KVOK;
    }
    // M := M · Ry(−t).
    KVRESULT RotateXTowardZ(double t)
        requires(R == C && R >= 3)
    {
        TurnColumns(0, 2, t);
        return KVOK;
    }
    // M := M · Rx(−t).
    KVRESULT RotateZTowardY(double t)
        requires(R == C && R >= 3)
    {
        TurnColumns(2, 1, t);
        return KVOK;
    }
    // M := M · R(attitude) = M · Ry(−heading) · Rx(−pitch) · Rz(bank).
    KVRESULT RotateByAttitude(const KvAttitude3& a)
        requires(R == C && R >= 3)
    {
        RotateXTowardZ(a.heading);
        RotateZTowardY(a.pitch);
        RotateXTowardY(a.bank);
        return KVOK;
    }
    // The same, returning the matrix for chaining.
    KvMatrixTemplate& Rotate(const KvAttitude3& a)
        requires(R == C && R >= 3)
    {
        RotateByAttitude(a);
        return *this;
    }

    // --- 4×4 transforms of column vectors (x, y, z, w) ---

    // L·p + w·t (L the upper-left 3×3, t the translation column); the
    // translation is left out when |w| < tol.
    void MulAffine(KvVec3& out, const KvVec3& p, double w) const
        requires(R == 4 && C == 4)
    {
        KvVec3 r(m[0] * p.x + m[1] * p.y + m[2] * p.z, m[4] * p.x + m[5] * p.y + m[6] * p.z,
                 m[8] * p.x + m[9] * p.y + m[10] * p.z);
        if (!(w > -KvTolerance && w < KvTolerance)) r += KvVec3(m[3], m[7], m[11]) * w;
        out = r;
    }
    // The x with M·x = (p, w) (the 3×3 system L·x = p when |w| < tol). 0 when
    // the system is singular; out is then left as it was. out may be p.
    // 4×4 only, as the next one.
    KVRESULT MulInverse(KvVec3& out, const KvVec3& p, double w) const;
    // Identity, turned by the attitude of d with bank 0, transposed, and
    // translated so that a world point p maps to Rᵀ(p − c).
    KVRESULT SetViewFromPositionAndForward(const KvVec3& c, const KvVec3& d);

private:
    // New column a = cos·a + sin·b, new column b = cos·b − sin·a.
    void TurnColumns(int a, int b, double t) {
        double cs = std::cos(t), sn = std::sin(t);
        for (int r = 0; r < R; ++r) {
            double ca = m[r * C + a], cb = m[r * C + b];
            m[r * C + a] = cs * ca + sn * cb;
            m[r * C + b] = cs * cb - sn * ca;
        }
    }
};

using KvMatrix3x3 = KvMatrixTemplate<3, 3>;
using KvMatrix4x4 = KvMatrixTemplate<4, 4>;

// A's upper-left 3×3 times B, with A's translation column and last row.
KvMatrix4x4 operator*(const KvMatrix4x4& a, const KvMatrix3x3& b);

template <>
KVRESULT KvMatrix3x3::SetFromForwardVector(const KvVec3& direction);
template <>
KVRESULT KvMatrix4x4::MulInverse(KvVec3& out, const KvVec3& p, double w) const;
template <>
KVRESULT KvMatrix4x4::SetViewFromPositionAndForward(const KvVec3& c, const KvVec3& d);

// Variable-size matrix of the bubble advancing front.
class KvMatrix {
public:
    KvMatrix() = default;
    ~KvMatrix();
    KvMatrix(const KvMatrix& other);
    KvMatrix& operator=(const KvMatrix& other);

    int GetNumRow() const { return rows_; }
    int GetNumColumn() const { return columns_; }
    const double* GetData() const { return data_; }

    // Same shape: nothing happens (entries kept). Otherwise new storage of
    // rows·columns entries (set to 0); a non-positive size empties the matrix.
    // 0 when storage fails (the matrix is then empty).
    KVRESULT Create(int rows, int columns);
    KVRESULT Set(int rows, int columns, const double* source);
    KVRESULT LoadIdentity();

    // Entry of row r and column c from 1; out of range: a message and the
    // first entry.
    double& v(int r, int c);
    double v(int r, int c) const { return const_cast<KvMatrix*>(this)->v(r, c); }

    KVRESULT SwapRow(int a, int b);
    KVRESULT DivideRow(int r, double factor);
    KVRESULT SubtractRow(int r, int s, double factor);

    // Gauss-Jordan in place; 0 when a pivot is below the tolerance, when the
    // matrix is not square or empty, or when the work storage fails.
    KVRESULT Invert();
    KVRESULT InvertRelative(double relativeTolerance = KV_DEFAULT_RELATIVE_PIVOT);

    // The product matrix, created empty on first use; null when it cannot be
    // allocated.
    KvMatrix* UseTemporaryMatrix();

    // A·B computed into A's temporary matrix and returned as a reference to
    // it (the next product overwrites it). When the temporary cannot be had
    // the result is an empty matrix (0 rows).
    KvMatrix& operator*(const KvMatrix& b);

private:
    KVRESULT InvertWith(bool relative, double relativeTolerance);

    int rows_ = 0;
    int columns_ = 0;
    double* data_ = nullptr;
    KvMatrix* temporary_ = nullptr;
};

// Inverse of the row-major 2×2 matrix in; 0 when a pivot is below the
// tolerance. out may be in.
KVRESULT KvInvertMatrix2x2(double out[4], const double in[4]);

// Solves a·x + b·y + c = 0 and d·x + e·y + f = 0.
KVRESULT KvSolveTwoByTwoLinearEquation(double& x, double& y, double a, double b, double c, double d, double e,
                                       double f);

// A·x = b by elimination with partial pivoting; x may be b.
KVRESULT KvSolveLinearSystem3(KvVec3& x, const KvMatrix3x3& a, const KvVec3& b);
KVRESULT KvSolveLinearSystem4(double x[4], const KvMatrix4x4& a, const double b[4]);
KVRESULT KvSolveLinearSystem3Relative(KvVec3& x, const KvMatrix3x3& a, const KvVec3& b,
                                      double relativeTolerance = KV_DEFAULT_RELATIVE_PIVOT);
KVRESULT KvSolveLinearSystem4Relative(double x[4], const KvMatrix4x4& a, const double b[4],
                                      double relativeTolerance = KV_DEFAULT_RELATIVE_PIVOT);

// Balances the rows of A·x = b before an inversion; 0 as soon as a row's mean
// absolute value is below the tolerance (that row and those after stay
// unscaled).
KVRESULT KvScaleRowsOfLinearSystem3(KvMatrix3x3& a, KvVec3& b);
