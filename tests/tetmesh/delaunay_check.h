#pragma once
// Independent checks of a Delaunay tetrahedralisation given as point
// positions and tets of four point indices: orientation, empty circumspheres
// by brute force over a grid of the points, and the reference tet set of the
// qhull program when it is installed.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/random.h"
#include "foundation/vector.h"

namespace kvtest {

using Tet4 = std::array<uint32_t, 4>;

inline Tet4 SortedTet(Tet4 t) {
    std::sort(t.begin(), t.end());
    return t;
}

inline std::vector<KvVec3> RandomPoints(int n, uint32_t seed, double size = 1.0) {
    KvRandom rnd(seed);
    std::vector<KvVec3> p;
    auto coord = [&] { return size * (rnd.Next() * 32768.0 + rnd.Next()) / (32768.0 * 32768.0); };
    for (int i = 0; i < n; ++i) {
        const double x = coord(), y = coord(), z = coord();
        p.emplace_back(x, y, z);
    }
    return p;
}

// Six times the signed volume in the orientation where a valid tet is positive.
inline double SignedVolume6(const KvVec3& p0, const KvVec3& p1, const KvVec3& p2, const KvVec3& p3) {
    return (p3 - p0).Dot((p2 - p0).Cross(p1 - p0));
}

// Circumsphere in long double; false for a flat tet.
inline bool Circumsphere(const KvVec3& q0, const KvVec3& q1, const KvVec3& q2, const KvVec3& q3, long double c[3],
                         long double& r2) {
    const long double a[3] = {(long double)q1.x - q0.x, (long double)q1.y - q0.y, (long double)q1.z - q0.z};
    const long double b[3] = {(long double)q2.x - q0.x, (long double)q2.y - q0.y, (long double)q2.z - q0.z};
    const long double d[3] = {(long double)q3.x - q0.x, (long double)q3.y - q0.y, (long double)q3.z - q0.z};
    auto cross = [](const long double u[3], const long double v[3], long double w[3]) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    long double bd[3], da[3], ab[3];
    cross(b, d, bd);
    cross(d, a, da);
    cross(a, b, ab);
    const long double den = 2 * (a[0] * bd[0] + a[1] * bd[1] + a[2] * bd[2]);
    if (den == 0) return false;
    const long double la = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    const long double lb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    const long double ld = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    long double off[3];
    for (int i = 0; i < 3; ++i) off[i] = (la * bd[i] + lb * da[i] + ld * ab[i]) / den;
    c[0] = q0.x + off[0];
    c[1] = q0.y + off[1];
    c[2] = q0.z + off[2];
    r2 = off[0] * off[0] + off[1] * off[1] + off[2] * off[2];
    return true;
}

// Tets whose circumsphere holds another point strictly inside, by more than
// the relative margin (of the squared radius). Returns how many.
inline int CountNonEmptySpheres(const std::vector<KvVec3>& p, const std::vector<Tet4>& tets, double relative,
                                std::string* first = nullptr) {
    // Uniform grid of the points for the candidate search.
    KvVec3 lo = p[0], hi = p[0];
    for (const KvVec3& q : p)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], q[a]);
            hi[a] = std::max(hi[a], q[a]);
        }
    const int g = std::max(1, static_cast<int>(std::cbrt(p.size() / 4.0)));
    KvVec3 cell = (hi - lo) / g;
    for (int a = 0; a < 3; ++a)
        if (cell[a] <= 0) cell[a] = 1;
    std::vector<std::vector<uint32_t>> grid(static_cast<size_t>(g) * g * g);
    auto clampIndex = [g](double f) { return std::max(0, std::min(g - 1, static_cast<int>(std::floor(f)))); };
    for (uint32_t i = 0; i < p.size(); ++i) {
        const int x = clampIndex((p[i].x - lo.x) / cell.x), y = clampIndex((p[i].y - lo.y) / cell.y),
                  z = clampIndex((p[i].z - lo.z) / cell.z);
        grid[static_cast<size_t>(x + g * (y + g * z))].push_back(i);
    }
    int bad = 0;
    for (const Tet4& t : tets) {
        long double c[3], r2;
        if (!Circumsphere(p[t[0]], p[t[1]], p[t[2]], p[t[3]], c, r2)) {
            ++bad;
            continue;
        }
        const long double r = std::sqrt(r2);
        int from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = clampIndex(static_cast<double>((c[a] - r - lo[a]) / cell[a]));
            to[a] = clampIndex(static_cast<double>((c[a] + r - lo[a]) / cell[a]));
        }
        for (int z = from[2]; z <= to[2]; ++z)
            for (int y = from[1]; y <= to[1]; ++y)
                for (int x = from[0]; x <= to[0]; ++x)
                    for (uint32_t i : grid[static_cast<size_t>(x + g * (y + g * z))]) {
                        if (i == t[0] || i == t[1] || i == t[2] || i == t[3]) continue;
                        long double d2 = 0;
                        for (int a = 0; a < 3; ++a) d2 += (p[i][a] - c[a]) * (p[i][a] - c[a]);
                        if (d2 < r2 * (1 - relative)) {
                            if (bad == 0 && first) {
                                std::ostringstream s;
                                s << "tet " << t[0] << " " << t[1] << " " << t[2] << " " << t[3] << " holds point "
                                  << i;
                                *first = s.str();
                            }
                            ++bad;
                        }
                    }
    }
    return bad;
}

// The Delaunay tets of the points by qhull ("qdelaunay Qt i"), sorted; empty
// when the program failed.
inline std::set<Tet4> QhullDelaunay(const std::vector<KvVec3>& p) {
    char in[] = "/tmp/kv_qhull_in_XXXXXX";
    const int fd = mkstemp(in);
    if (fd < 0) return {};
    close(fd);
    {
        std::ofstream f(in);
        f.precision(17);
        f << "3\n" << p.size() << "\n";
        for (const KvVec3& q : p) f << q.x << " " << q.y << " " << q.z << "\n";
    }
    const std::string out = std::string(in) + ".out";
    const std::string cmd = std::string("qdelaunay Qt i < ") + in + " > " + out + " 2>/dev/null";
    std::set<Tet4> tets;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out);
        size_t n = 0;
        f >> n;
        Tet4 t;
        for (size_t i = 0; i < n && (f >> t[0] >> t[1] >> t[2] >> t[3]); ++i) tets.insert(SortedTet(t));
    }
    std::remove(in);
    std::remove(out.c_str());
    return tets;
}

}  // namespace kvtest
