/*
 * Solves and inverts dense row-major matrices by elimination with row swaps, builds view
 * rotations, and manages the storage of the run-time sized KvMatrix. The shared routines
 * GaussJordanInvert and GaussSolve overwrite their inputs and reject a column whose best pivot
 * fails a PivotLimit, either absolute or relative to the largest entry. The fixed-size solvers
 * hand them local copies, while KvMatrix inverts in its own block. KvMatrix products land in a
 * temporary owned by the left operand, which the next product of that operand overwrites.
 */
#include "foundation/matrix.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "foundation/exception.h"
#include "foundation/memory.h"

namespace kvdetail {

bool PivotLimit::Fails(double p) const {
    double a = std::fabs(p);
    // A NaN pivot never passes.
    if (!(a == a)) return true;
    // The inclusive form makes an all-zero matrix fail under a relative limit: the limit is then 0
    // and so is the pivot, which a strict comparison would let through.
    return inclusive ? a <= limit : a < limit;
}

PivotLimit AbsolutePivot() { return {KvTolerance, false}; }

// Must see the matrix before elimination changes it. With a largest entry of 200 and a tolerance
// of 1e-12, pivots up to 2e-10 fail. fmax passes over NaN entries, so those are left for Fails to
// catch.
PivotLimit RelativePivot(const double* a, int count, double relativeTolerance) {
    double big = 0.0;
    for (int i = 0; i < count; ++i) big = std::fmax(big, std::fabs(a[i]));
    return {relativeTolerance * big, true};
}

// Applies the same row operations to a and to w, which starts as the identity, so that w is the
// inverse once a has become the identity. The caller supplies w with n * n entries. On failure a
// is left partly reduced.
bool GaussJordanInvert(double* a, double* w, int n, PivotLimit pivot) {
    for (int i = 0; i < n * n; ++i) w[i] = 0.0;
    for (int i = 0; i < n; ++i) w[i * n + i] = 1.0;
    auto swapRows = [n](double* x, int r1, int r2) {
        for (int c = 0; c < n; ++c) {
            double t = x[r1 * n + c];
            x[r1 * n + c] = x[r2 * n + c];
            x[r2 * n + c] = t;
        }
    };
    for (int j = 0; j < n; ++j) {
        // Swaps each time a larger entry turns up, so the largest ends in row j: a column of 1, 2,
        // 3 takes two swaps. Since w gets the same swaps, their order does not affect the inverse.
        for (int r = j + 1; r < n; ++r) {
            if (std::fabs(a[j * n + j]) < std::fabs(a[r * n + j])) {
                swapRows(a, j, r);
                swapRows(w, j, r);
            }
        }
        // Copied, because the division below turns the pivot entry itself into 1 partway along the
        // row.
        double p = a[j * n + j];
        if (pivot.Fails(p)) return false;
        for (int c = 0; c < n; ++c) {
            a[j * n + c] /= p;
            w[j * n + c] /= p;
        }
        for (int r = 0; r < n; ++r) {
            if (r == j) continue;
            double f = a[r * n + j];
            if (f == 0.0) continue;
            for (int c = 0; c < n; ++c) {
                a[r * n + c] -= f * a[j * n + c];
                w[r * n + c] -= f * w[j * n + c];
            }
        }
    }
    for (int i = 0; i < n * n; ++i) a[i] = w[i];
    return true;
}

// x holds the right-hand side on entry and the solution on success. On failure both a and x keep
// the partly eliminated values.
bool GaussSolve(double* a, double* x, int n, PivotLimit pivot) {
    for (int k = 0; k < n; ++k) {
        int best = k;
        for (int r = k + 1; r < n; ++r)
            if (std::fabs(a[r * n + k]) > std::fabs(a[best * n + k])) best = r;
        if (pivot.Fails(a[best * n + k])) return false;
        if (best != k) {
            for (int c = 0; c < n; ++c) {
                double t = a[k * n + c];
                a[k * n + c] = a[best * n + c];
                a[best * n + c] = t;
            }
            // The right-hand side has to follow the row swap, or its values would belong to other
            // equations.
            double t = x[k];
            x[k] = x[best];
            x[best] = t;
        }
        for (int r = k + 1; r < n; ++r) {
            double f = a[r * n + k] / a[k * n + k];
            for (int c = k; c < n; ++c) a[r * n + c] -= f * a[k * n + c];
            x[r] -= f * x[k];
            a[r * n + k] = 0.0;
        }
    }
    // Clears the entries above the diagonal from the last column back, leaving the division by the
    // diagonal for the end. Rows (2 1 | 5) and (0 4 | 8) give f = 0.25, so x[0] = 5 - 2 = 3, and
    // the final divisions yield 1.5 and 2.
    for (int k = n - 1; k >= 1; --k) {
        for (int r = 0; r < k; ++r) {
            double f = a[r * n + k] / a[k * n + k];
            x[r] -= f * x[k];
            a[r * n + k] = 0.0;
        }
    }
    for (int i = 0; i < n; ++i) x[i] /= a[i * n + i];
    return true;
}

void PrintMatrixIndexError(const char* owner) {
    KvErrorPrintf("%s", owner);
    KvErrorPrintf("  Index out of range.  (Note : Row/Column begins with 1\n");
}

}  // namespace kvdetail

template <>
KVRESULT KvMatrix3x3::SetFromForwardVector(const KvVec3& direction) {
    KvAttitude3 a;
    a.SetForwardVector(direction);
    // A direction alone leaves the roll about it open, so the bank is fixed at zero.
    a.SetBank(0.0);
    LoadIdentity();
    RotateByAttitude(a);
    Transpose();
    return KVOK;
}

// Solves for the vector this matrix maps to (p, w), without forming an inverse. On failure out is
// not written.
template <>
KVRESULT KvMatrix4x4::MulInverse(KvVec3& out, const KvVec3& p, double w) const {
    // With w near zero p counts as a direction: the upper-left 3x3 block is solved and the
    // translation column plays no part.
    if (w > -KvTolerance && w < KvTolerance) {
        KvMatrix3x3 l;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) l.m[r * 3 + c] = m[r * 4 + c];
        KvVec3 x;
        if (!KvSolveLinearSystem3(x, l, p)) return KVERR;
        out = x;
        return KVOK;
    }
    double b[4] = {p.x, p.y, p.z, w};
    double x[4];
    if (!KvSolveLinearSystem4(x, *this, b)) return KVERR;
    // The fourth component is dropped without dividing by it; for a bottom row of 0 0 0 1 it
    // equals w.
    out = KvVec3(x[0], x[1], x[2]);
    return KVOK;
}

template <>
KVRESULT KvMatrix4x4::SetViewFromPositionAndForward(const KvVec3& c, const KvVec3& d) {
    KvAttitude3 a;
    a.SetForwardVector(d);
    a.SetBank(0.0);
    LoadIdentity();
    RotateByAttitude(a);
    Transpose();
    // Translation −Rᵀ·c, Rᵀ being the upper-left block now.
    for (int r = 0; r < 3; ++r) m[r * 4 + 3] = -(m[r * 4 + 0] * c.x + m[r * 4 + 1] * c.y + m[r * 4 + 2] * c.z);
    return KVOK;
}

// Keeps the translation column and the bottom row of a. This equals the product with b widened to
// 4x4 when the first three entries of that bottom row are zero.
KvMatrix4x4 operator*(const KvMatrix4x4& a, const KvMatrix3x3& b) {
    KvMatrix4x4 out = a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += a.m[r * 4 + k] * b.m[k * 3 + c];
            out.m[r * 4 + c] = s;
        }
    return out;
}

// ---------------------------------------------------------------- KvMatrix

namespace {

// Reset at each call, so a value written through an earlier reference does not show up in a later
// read.
double& NoEntry() {
    static thread_local double none;
    none = 0.0;
    return none;
}

}  // namespace

KvMatrix::~KvMatrix() {
    delete temporary_;
    KvDeleteBlock(data_);
}

KvMatrix::KvMatrix(const KvMatrix& other) { Set(other.rows_, other.columns_, other.data_); }

KvMatrix& KvMatrix::operator=(const KvMatrix& other) {
    if (this != &other) Set(other.rows_, other.columns_, other.data_);
    return *this;
}

// An unchanged size keeps the block and its old values; only a new block is zeroed. A row or
// column count of zero or less leaves an empty 0 by 0 matrix and still succeeds, whereas failed
// storage leaves it empty and returns KVERR.
KVRESULT KvMatrix::Create(int rows, int columns) {
    if (data_ && rows == rows_ && columns == columns_) return KVOK;
    KvDeleteBlock(data_);
    data_ = nullptr;
    rows_ = columns_ = 0;
    if (rows <= 0 || columns <= 0) return KVOK;
    int64_t count = static_cast<int64_t>(rows) * columns;
    double* block = KvNewBlock<double>(static_cast<size_t>(count));
    if (!block) {
        KvExceptionHandler::Notify(1, "KvMatrix::Create()");
        return KVERR;
    }
    for (int64_t i = 0; i < count; ++i) block[i] = 0.0;
    data_ = block;
    rows_ = rows;
    columns_ = columns;
    return KVOK;
}

// A null source just sizes the matrix, so old values survive when the size is unchanged.
KVRESULT KvMatrix::Set(int rows, int columns, const double* source) {
    if (source && source == data_ && rows == rows_ && columns == columns_) return KVOK;
    if (!Create(rows, columns)) return KVERR;
    if (source && data_) {
        int64_t count = static_cast<int64_t>(rows_) * columns_;
        for (int64_t i = 0; i < count; ++i) data_[i] = source[i];
    }
    return KVOK;
}

KVRESULT KvMatrix::LoadIdentity() {
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) data_[static_cast<int64_t>(r) * columns_ + c] = r == c ? 1.0 : 0.0;
    return KVOK;
}

// Indices start at 1: in a 3 by 4 matrix v(2, 3) is data_[1 * 4 + 2], the element at 6. An index
// out of range prints a message and refers to the first entry, or to the dummy when the matrix is
// empty.
double& KvMatrix::v(int r, int c) {
    if (r < 1 || r > rows_ || c < 1 || c > columns_) {
        kvdetail::PrintMatrixIndexError("KvMatrix::v()\n");
        return data_ ? data_[0] : NoEntry();
    }
    return data_[static_cast<int64_t>(r - 1) * columns_ + (c - 1)];
}

KVRESULT KvMatrix::SwapRow(int a, int b) {
    if (a < 1 || a > rows_ || b < 1 || b > rows_) return KVERR;
    for (int c = 1; c <= columns_; ++c) {
        double t = v(a, c);
        v(a, c) = v(b, c);
        v(b, c) = t;
    }
    return KVOK;
}

// factor is passed by value, so it may be an entry of the very row being divided.
KVRESULT KvMatrix::DivideRow(int r, double factor) {
    if (r < 1 || r > rows_) return KVERR;
    for (int c = 1; c <= columns_; ++c) v(r, c) /= factor;
    return KVOK;
}

KVRESULT KvMatrix::SubtractRow(int r, int s, double factor) {
    if (r < 1 || r > rows_ || s < 1 || s > rows_) return KVERR;
    for (int c = 1; c <= columns_; ++c) v(r, c) -= factor * v(s, c);
    return KVOK;
}

// Inverts in place. An empty or non-square matrix, or missing work storage, leaves the entries
// alone, but a rejected pivot leaves them partly reduced.
KVRESULT KvMatrix::InvertWith(bool relative, double relativeTolerance) {
    if (!data_ || rows_ != columns_) return KVERR;
    int n = rows_;
    double* work = KvNewBlock<double>(static_cast<size_t>(n) * static_cast<size_t>(n));
    if (!work) {
        KvExceptionHandler::Notify(1, "KvMatrix::Invert()");
        return KVERR;
    }
    kvdetail::PivotLimit pivot =
        relative ? kvdetail::RelativePivot(data_, n * n, relativeTolerance) : kvdetail::AbsolutePivot();
    bool ok = kvdetail::GaussJordanInvert(data_, work, n, pivot);
    KvDeleteBlock(work);
    return ok ? KVOK : KVERR;
}

KVRESULT KvMatrix::Invert() { return InvertWith(false, 0.0); }

KVRESULT KvMatrix::InvertRelative(double relativeTolerance) { return InvertWith(true, relativeTolerance); }

// Created on first use, then kept until the destructor deletes it. When KvAllocationShouldFail()
// is true, a first call takes the same path as a failed allocation.
KvMatrix* KvMatrix::UseTemporaryMatrix() {
    if (temporary_) return temporary_;
    if (!KvAllocationShouldFail()) temporary_ = new (std::nothrow) KvMatrix;
    if (!temporary_) {
        KvErrorPrintf("KvMatrix::UseTemporaryMatrix(void)\n");
        KvErrorPrintf("Low memory warning!!!\n");
    }
    return temporary_;
}

KvMatrix& KvMatrix::operator*(const KvMatrix& b) {
    static thread_local KvMatrix failed;
    KvMatrix* t = UseTemporaryMatrix();
    if (!t) {
        // Emptied again each time, as an earlier caller had a writable reference to it.
        failed.Create(0, 0);
        return failed;
    }
    if (b.rows_ != columns_) {
        std::fputs("Warning : Invalid Matrix Multiplier.\n", stdout);
        std::fflush(stdout);
    }
    // Computed aside first: b may be this matrix's own temporary.
    KvMatrix product;
    if (!product.Create(rows_, b.columns_)) {
        failed.Create(0, 0);
        return failed;
    }
    for (int r = 1; r <= rows_; ++r)
        for (int c = 1; c <= b.columns_; ++c) {
            double s = 0.0;
            for (int k = 1; k <= columns_; ++k) s += v(r, k) * b.v(k, c);
            product.v(r, c) = s;
        }
    // Swapping hands the old block to product, which frees it on return. The temporary's own
    // temporary_ stays put, so chained products can keep using it.
    std::swap(t->rows_, product.rows_);
    std::swap(t->columns_, product.columns_);
    std::swap(t->data_, product.data_);
    return *t;
}

// ---------------------------------------------------------- free functions

KVRESULT KvInvertMatrix2x2(double out[4], const double in[4]) {
    double a = in[0], b = in[1], c = in[2], d = in[3];
    double r[4] = {1.0, 0.0, 0.0, 1.0};
    // Takes the larger of a and c as pivot. For 2 1 4 3 the rows swap, f = 0.5 and dd = -0.5, and
    // the result is 1.5 -0.5 -2 1.
    if (std::fabs(a) < std::fabs(c)) {
        std::swap(a, c);
        std::swap(b, d);
        std::swap(r[0], r[2]);
        std::swap(r[1], r[3]);
    }
    // Written as a negated comparison so that a NaN pivot fails too.
    if (!(std::fabs(a) >= KvTolerance)) return KVERR;
    double f = c / a;
    r[2] -= f * r[0];
    r[3] -= f * r[1];
    r[0] /= a;
    r[1] /= a;
    double dd = d - b * f;
    if (!(std::fabs(dd) >= KvTolerance)) return KVERR;
    r[2] /= dd;
    r[3] /= dd;
    r[0] -= (b / a) * r[2];
    r[1] -= (b / a) * r[3];
    // Written last, so in and out may be the same array and a failure leaves out untouched.
    for (int i = 0; i < 4; ++i) out[i] = r[i];
    return KVOK;
}

// Solves a*x + b*y + c = 0 and d*x + e*y + f = 0; the constants stand on the left, hence the minus
// signs. For x + y - 3 = 0 and x - y - 1 = 0 it gives x = 2, y = 1.
KVRESULT KvSolveTwoByTwoLinearEquation(double& x, double& y, double a, double b, double c, double d, double e,
                                       double f) {
    double m[4] = {a, b, d, e};
    double inv[4];
    if (!KvInvertMatrix2x2(inv, m)) return KVERR;
    x = -(inv[0] * c + inv[1] * f);
    y = -(inv[2] * c + inv[3] * f);
    return KVOK;
}

namespace {

KVRESULT Solve3(KvVec3& x, const KvMatrix3x3& a, const KvVec3& b, bool relative, double rel) {
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = a.m[i];
    double v[3] = {b.x, b.y, b.z};
    kvdetail::PivotLimit pivot = relative ? kvdetail::RelativePivot(m, 9, rel) : kvdetail::AbsolutePivot();
    bool ok = kvdetail::GaussSolve(m, v, 3, pivot);
    // On failure x holds the partly transformed values, as the elimination left them.
    x = KvVec3(v[0], v[1], v[2]);
    return ok ? KVOK : KVERR;
}

// Works on copies, so a and b stay intact and x may be the same array as b. As in Solve3, x is
// written even on failure.
KVRESULT Solve4(double x[4], const KvMatrix4x4& a, const double b[4], bool relative, double rel) {
    double m[16];
    for (int i = 0; i < 16; ++i) m[i] = a.m[i];
    double v[4] = {b[0], b[1], b[2], b[3]};
    kvdetail::PivotLimit pivot = relative ? kvdetail::RelativePivot(m, 16, rel) : kvdetail::AbsolutePivot();
    bool ok = kvdetail::GaussSolve(m, v, 4, pivot);
    for (int i = 0; i < 4; ++i) x[i] = v[i];
    return ok ? KVOK : KVERR;
}

}  // namespace

KVRESULT KvSolveLinearSystem3(KvVec3& x, const KvMatrix3x3& a, const KvVec3& b) {
    return Solve3(x, a, b, false, 0.0);
}

KVRESULT KvSolveLinearSystem4(double x[4], const KvMatrix4x4& a, const double b[4]) {
    return Solve4(x, a, b, false, 0.0);
}

// Here the pivot limit grows with the matrix, so multiplying all its entries by 1000 does not turn
// a rejected system into an accepted one, rounding aside.
KVRESULT KvSolveLinearSystem3Relative(KvVec3& x, const KvMatrix3x3& a, const KvVec3& b, double relativeTolerance) {
    return Solve3(x, a, b, true, relativeTolerance);
}

KVRESULT KvSolveLinearSystem4Relative(double x[4], const KvMatrix4x4& a, const double b[4],
                                      double relativeTolerance) {
    return Solve4(x, a, b, true, relativeTolerance);
}

// Brings each row to the same mean absolute entry, that of the whole matrix. Row means of 1, 2 and
// 6 give s = 3 and factors 3, 1.5 and 0.5.
KVRESULT KvScaleRowsOfLinearSystem3(KvMatrix3x3& a, KvVec3& b) {
    double total = 0.0;
    for (int i = 0; i < 9; ++i) total += std::fabs(a.m[i]);
    double s = total / 9.0;
    for (int k = 0; k < 3; ++k) {
        double mean = (std::fabs(a.m[k * 3]) + std::fabs(a.m[k * 3 + 1]) + std::fabs(a.m[k * 3 + 2])) / 3.0;
        // A row of nearly zero entries cannot be scaled up. Rows before it are already scaled by
        // then, together with their entries of b.
        if (!(mean >= KvTolerance)) return KVERR;
        double f = s / mean;
        for (int c = 0; c < 3; ++c) a.m[k * 3 + c] *= f;
        // Scaling the right-hand side by the same factor keeps the solution unchanged.
        b[k] *= f;
    }
    return KVOK;
}
