#include "tetmesh/exact_orientation.h"

#include <algorithm>
#include <cmath>

namespace {

// x + y = a + b exactly, x the rounded sum.
inline void TwoSum(double a, double b, double& x, double& y) {
    x = a + b;
    const double bv = x - a, av = x - bv;
    y = (a - av) + (b - bv);
}

// A value held exactly as a sum of doubles whose magnitudes do not overlap,
// smallest first and without zeros: its sign is the sign of its last part.
class Expansion {
public:
    // Adds b, keeping the parts exact and non-overlapping.
    void Add(double b) {
        double q = b;
        int m = 0;
        for (int i = 0; i < n_; ++i) {
            double sum, err;
            TwoSum(q, part_[i], sum, err);
            q = sum;
            if (err != 0.0) part_[m++] = err;
        }
        if (q != 0.0) part_[m++] = q;
        n_ = m;
    }
    int Sign() const { return n_ == 0 ? 0 : (part_[n_ - 1] > 0.0 ? 1 : -1); }

private:
    // The 24 products of three coordinates give four parts each.
    double part_[96];
    int n_ = 0;
};

// The exact value of the 4 × 4 determinant with rows (p, 1), (a, 1),
// (b, 1), (c, 1), which equals (p − a)·((b − a) × (c − a)): the sum of its
// 24 products of three coordinates, each split exactly into four doubles.
int ExactSign(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    const KvVec3* row[4] = {&p, &a, &b, &c};
    int column[4] = {0, 1, 2, 3};  // column 3 holds the ones
    Expansion sum;
    do {
        int inversions = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (column[i] > column[j]) ++inversions;
        double f[3];
        int k = 0;
        for (int r = 0; r < 4; ++r)
            if (column[r] != 3) f[k++] = (*row[r])[column[r]];
        if (inversions % 2 == 1) f[0] = -f[0];
        const double h = f[0] * f[1], l = std::fma(f[0], f[1], -h);
        const double hh = h * f[2], hl = std::fma(h, f[2], -hh);
        const double lh = l * f[2], ll = std::fma(l, f[2], -lh);
        sum.Add(ll);
        sum.Add(lh);
        sum.Add(hl);
        sum.Add(hh);
    } while (std::next_permutation(column, column + 4));
    return sum.Sign();
}

}  // namespace

int KvExactOrientationSign(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    const KvVec3 u = p - a, v = b - a, w = c - a;
    const double m0 = v.y * w.z - v.z * w.y, m1 = v.z * w.x - v.x * w.z, m2 = v.x * w.y - v.y * w.x;
    const double det = u.x * m0 + u.y * m1 + u.z * m2;
    // A bound on the rounding error of det, differences included (the
    // classic one is (7 + 56ε)ε times this sum of magnitudes, ε = 2⁻⁵³).
    const double permanent = std::fabs(u.x) * (std::fabs(v.y * w.z) + std::fabs(v.z * w.y)) +
                             std::fabs(u.y) * (std::fabs(v.z * w.x) + std::fabs(v.x * w.z)) +
                             std::fabs(u.z) * (std::fabs(v.x * w.y) + std::fabs(v.y * w.x));
    const double bound = 1.0e-15 * permanent;
    if (det > bound) return 1;
    if (det < -bound) return -1;
    return ExactSign(p, a, b, c);
}
