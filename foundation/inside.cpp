/*
 * Decides how points, segments and directions lie to boxes, triangles and polygons, within
 * tolerances. Planar polygons beyond triangles are settled by counting the edges a ray from the
 * point crosses, with a new ray when one passes too close to a corner. Polygons in space are
 * rotated until their normal points along z and handed to the planar code. The turn and diagonal
 * tests are templates that serve plane and space through small overloads. No state is kept between
 * calls.
 */
#include "foundation/inside.h"

#include <cmath>

#include "foundation/array.h"
#include "foundation/intersection.h"
#include "foundation/plane.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"

namespace {

// std::fmin and std::fmax as the library gives them (the second value on a
// tie, so -0 and +0 come out alike; the number when the other is NaN), in
// line: the bounding boxes of the point tests called the library per
// coordinate.
double Min(double x, double y) { return x < y || y != y ? x : y; }
double Max(double x, double y) { return x > y || y != y ? x : y; }

// 92 degrees: successive fall-back rays never line up with earlier ones.
constexpr double kTrialTurn = 1.605702911834783;
constexpr int kMaxTrials = 256;

// Turns a direction onto +z: Rx(pitch)·Ry(heading), with heading
// atan2(−n.x, n.z) and pitch asin(n.y); the x and y of the image.
class PlaneFrame {
public:
    // n must have unit length, as the pitch comes from its y alone. The clamp absorbs rounding:
    // asin of a value just over 1 would be NaN.
    explicit PlaneFrame(const KvVec3& n) {
        double h = std::atan2(-n.x, n.z);
        double ny = n.y > 1.0 ? 1.0 : (n.y < -1.0 ? -1.0 : n.y);
        double p = std::asin(ny);
        ch_ = std::cos(h);
        sh_ = std::sin(h);
        cp_ = std::cos(p);
        sp_ = std::sin(p);
    }
    // A rotation without a shift, so it serves directions as well as points and keeps the sense of
    // turning about n. The depth along n is dropped.
    KvVec2 Map(const KvVec3& v) const {
        double x = ch_ * v.x + sh_ * v.z;
        double z = -sh_ * v.x + ch_ * v.z;
        return {x, cp_ * v.y - sp_ * z};
    }

private:
    double ch_, sh_, cp_, sp_;
};

enum class Trial { Inside, Outside, Boundary, Failed };

// Counts the edges that the ray from p along d crosses; an odd count means inside. Gives Failed
// when an edge leaves the count in doubt, so that the caller tries another ray.
Trial RunTrial(const KvVec2& p, const KvVec2& d, int n, const KvVec2* c, double averageEdge) {
    int crossings = 0;
    const double shortEdge2 = (averageEdge / 100.0) * (averageEdge / 100.0);
    for (int j = 0; j < n; ++j) {
        const KvVec2& a = c[j];
        const KvVec2& b = c[(j + 1) % n];
        if (KvCoincide(p, a) || KvCoincide(p, b)) return Trial::Boundary;
        if ((a - p).Dot(d) < 0.0 && (b - p).Dot(d) < 0.0) continue;
        if (KvCoincide(a, b)) continue;
        KvVec2 x;
        if (KvGetLineIntersection2(x, p, p + d, a, b)) {
            if (KvCoincide(x, p) && KvCheckInBetween2(x, b, a)) return Trial::Boundary;
            if ((x - p).Dot(d) <= 0.0) continue;
            // Squares are compared with squares: on an edge of length 10, a crossing within 0.1 of
            // a corner fails the trial.
            double l = (b - a).SquareLength();
            // A ray passing this close to a corner cannot be counted reliably.
            if ((x - a).SquareLength() < l / 10000.0 || (x - b).SquareLength() < l / 10000.0) return Trial::Failed;
            if (KvCheckInBetween2(x, a, b)) {
                if (l < shortEdge2) return Trial::Failed;
                ++crossings;
            }
        } else if (KvCheckSameLine2(p, d, a, b - a)) {
            return Trial::Failed;
        }
    }
    return (crossings % 2 == 1) ? Trial::Inside : Trial::Outside;
}

// The turn at a corner: a scalar in the plane, a vector in space.
double Turn(const KvVec2& e, const KvVec2& f) { return e.Cross(f); }
KvVec3 Turn(const KvVec3& e, const KvVec3& f) { return e.Cross(f); }
bool ClearTurn(double t) { return std::fabs(t) > KvTolerance; }
bool ClearTurn(const KvVec3& t) { return t.SquareLength() > KvSquaredTolerance(); }
double Agreement(double a, double b) { return a * b; }
double Agreement(const KvVec3& a, const KvVec3& b) { return a.Dot(b); }

// Compares the turn at each corner with the first clear one and returns 0 at the first opposite
// turn. Straight and repeated corners do not count, and fewer than four corners left after
// trimming pass at once. A five-pointed star drawn in one stroke passes too, since it turns the
// same way throughout.
template <typename V>
KVBOOL TurnsOneWay(int n, const V* c) {
    if (n <= 3) return 1;
    int s = 0, e = n;
    while (e - s > 3 && KvCoincide(c[s], c[s + 1])) ++s;
    if (e - s < 4) return 1;
    while (e - s > 3 && KvCoincide(c[e - 2], c[e - 1])) --e;
    if (e - s < 4) return 1;
    if (KvCoincide(c[e - 1], c[s])) --e;
    if (e - s < 4) return 1;
    const V* q = c + s;
    const int m = e - s;
    V prev = q[m - 1] - q[m - 2];
    bool haveReference = false;
    decltype(Turn(prev, prev)) reference{};
    for (int k = 0; k < m; ++k) {
        V f = q[k] - q[(k + m - 1) % m];
        if (f.SquareLength() < KvSquaredTolerance()) continue;
        auto t = Turn(prev, f);
        prev = f;
        if (!ClearTurn(t)) continue;
        if (!haveReference) {
            reference = t;
            haveReference = true;
        } else if (Agreement(t, reference) < 0.0) {
            return 0;
        }
    }
    return 1;
}

KvSide SideOf(const KvVec2& p, int n, const KvVec2* c) { return KvCheckInsidePolyg2(p, n, c); }
KvSide SideOf(const KvVec3& p, int n, const KvVec3* c) { return KvCheckInsidePolygon3(p, n, c); }
int RelationOf(const KvVec2& a1, const KvVec2& a2, const KvVec2& b1, const KvVec2& b2) {
    return KvGetSegmentRelation2(a1, a2, b1, b2);
}
int RelationOf(const KvVec3& a1, const KvVec3& a2, const KvVec3& b1, const KvVec3& b2) {
    return KvGetSegmentRelation3(a1, a2, b1, b2);
}

// The midpoint must be strictly inside, which also refuses a diagonal along the border. That alone
// would not do, since a diagonal can leave through a notch and come back, so its relation to each
// edge is checked too.
template <typename V>
KVBOOL DiagonalInside(int n, const V* c, int i, int j) {
    if (n <= 3 || i == j) return 0;
    if (i < 0 || i >= n || j < 0 || j >= n) return 0;
    if (i == (j + 1) % n || j == (i + 1) % n) return 0;
    if (SideOf((c[i] + c[j]) * 0.5, n, c) != KVINSIDE) return 0;
    for (int k = 0; k < n; ++k) {
        int r = RelationOf(c[k], c[(k + 1) % n], c[i], c[j]);
        if (r != 3 && r != 4) return 0;
    }
    return 1;
}

}  // namespace

// A point up to KvTolerance outside still counts. The negated comparison makes a NaN coordinate
// give 0.
KVBOOL KvCheckInsideBoundingBox2(const KvVec2& p, const KvVec2& min, const KvVec2& max) {
    const double tol = KvTolerance;
    for (int i = 0; i < 2; ++i)
        if (!(p[i] >= min[i] - tol && p[i] <= max[i] + tol)) return 0;
    return 1;
}

KVBOOL KvCheckInsideBoundingBox3(const KvVec3& p, const KvVec3& min, const KvVec3& max) {
    const double tol = KvTolerance;
    for (int i = 0; i < 3; ++i)
        if (!(p[i] >= min[i] - tol && p[i] <= max[i] + tol)) return 0;
    return 1;
}

KVBOOL KvCheckBoundingBoxOverlap3(const KvVec3& min1, const KvVec3& max1, const KvVec3& min2, const KvVec3& max2) {
    const double tol = KvTolerance;
    for (int i = 0; i < 3; ++i)
        if (!(min2[i] - tol <= max1[i] && min1[i] - tol <= max2[i])) return 0;
    return 1;
}

// Once the border is ruled out, p is inside when no two of the three cross products have opposite
// signs, whichever way the corners run. For corners (0,0), (4,0), (0,4), the point (1,1) gives 4,
// 8, 4 and is inside; (5,1) gives 4 and -8 first and is outside.
KvSide KvCheckInsideTriangle2(const KvVec2& p, const KvVec2& t0, const KvVec2& t1, const KvVec2& t2) {
    if (KvCoincide(p, t0) || KvCoincide(p, t1) || KvCoincide(p, t2)) return KVBOUNDARY;
    const KvVec2* t[3] = {&t0, &t1, &t2};
    for (int e = 0; e < 3; ++e) {
        const KvVec2& a = *t[e];
        const KvVec2& b = *t[(e + 1) % 3];
        if (KvCheckInBetween2(p, a, b) && KvGetPointLineDistance2(a, b, p) <= KvTolerance) return KVBOUNDARY;
    }
    double c01 = (t0 - p).Cross(t1 - p);
    double c12 = (t1 - p).Cross(t2 - p);
    double c20 = (t2 - p).Cross(t0 - p);
    if (c12 * c01 >= 0.0 && c20 * c12 >= 0.0 && c20 * c01 >= 0.0) return KVINSIDE;
    return KVOUTSIDE;
}

// As in the plane, with the directions of the cross products compared by dot products. p is
// expected in the triangle's plane; its distance from it is not measured.
KvSide KvCheckInsideTriangle3(const KvVec3& p, const KvVec3& t0, const KvVec3& t1, const KvVec3& t2) {
    if (KvCoincide(p, t0) || KvCoincide(p, t1) || KvCoincide(p, t2)) return KVBOUNDARY;
    const KvVec3* t[3] = {&t0, &t1, &t2};
    for (int e = 0; e < 3; ++e) {
        const KvVec3& a = *t[e];
        const KvVec3& b = *t[(e + 1) % 3];
        if (KvCheckInBetween3(p, a, b) && KvGetPointLineDistance3(a, b, p) <= KvTolerance) return KVBOUNDARY;
    }
    KvVec3 c01 = (t0 - p).Cross(t1 - p);
    KvVec3 c12 = (t1 - p).Cross(t2 - p);
    KvVec3 c20 = (t2 - p).Cross(t0 - p);
    if (c12.Dot(c01) >= 0.0 && c20.Dot(c12) >= 0.0 && c20.Dot(c01) >= 0.0) return KVINSIDE;
    return KVOUTSIDE;
}

// Settles the easy cases first: triangle, corner, bounding box. Then rays are aimed at the middles
// of the four longest edges, far from those edges' corners, and after that turned step by step.
KvSide KvCheckInsidePolyg2(const KvVec2& p, int n, const KvVec2* c) {
    if (n < 1 || !c) return KVUNKNOWNSIDE;
    if (n == 3) return KvCheckInsideTriangle2(p, c[0], c[1], c[2]);

    KvVec2 min = c[0], max = c[0];
    for (int i = 0; i < n; ++i) {
        if (KvCoincide(p, c[i])) return KVBOUNDARY;
        min.x = Min(min.x, c[i].x);
        min.y = Min(min.y, c[i].y);
        max.x = Max(max.x, c[i].x);
        max.y = Max(max.y, c[i].y);
    }
    const double tol = KvTolerance;
    if (p.x < min.x - tol || p.x > max.x + tol || p.y < min.y - tol || p.y > max.y + tol) return KVOUTSIDE;

    // The four longest edges, longest first; edge i runs from corner i − 1 to i.
    int listed[4];
    double listedLength[4];
    int nListed = 0;
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        double len = (c[i] - c[(i + n - 1) % n]).Length();
        total += len;
        // Insertion into a list kept longest first: lengths 3, 5, 4, 1, 6 leave 6, 5, 4, 3, the 1
        // falling off the end. On equal lengths the earlier edge stays ahead.
        int at = nListed;
        for (int k = 0; k < nListed; ++k)
            if (listedLength[k] < len) {
                at = k;
                break;
            }
        if (at >= 4) continue;
        int last = nListed < 4 ? nListed : 3;
        for (int k = last; k > at; --k) {
            listed[k] = listed[k - 1];
            listedLength[k] = listedLength[k - 1];
        }
        listed[at] = i;
        listedLength[at] = len;
        if (nListed < 4) ++nListed;
    }
    const double average = total / n;

    double theta = 0.0;
    for (int k = 0; k < kMaxTrials; ++k) {
        KvVec2 d;
        if (k < nListed) {
            int e = listed[k];
            d = (c[e] + c[(e + n - 1) % n]) * 0.5 - p;
            // p sits on the middle of this edge, which gives no direction to aim in; a later ray
            // has to find the boundary.
            if (d.SquareLength() < KvSquaredTolerance()) continue;
        } else {
            d = KvVec2(std::cos(theta), std::sin(theta));
        }
        switch (RunTrial(p, d, n, c, average)) {
            case Trial::Inside:
                return KVINSIDE;
            case Trial::Outside:
                return KVOUTSIDE;
            case Trial::Boundary:
                return KVBOUNDARY;
            case Trial::Failed:
                // Aimed rays that fail turn the angle too: after four failures the first free ray
                // starts at 368 degrees, that is at 8.
                theta += kTrialTurn;
                break;
        }
    }
    KvErrorPrintf("KvCheckInsidePolyg2\nWarning (Probably shrunk polygon)\n");
    return KVUNKNOWNSIDE;
}

namespace {

// Finds the polygon's plane and asks KvCheckInsidePolyg2 there. With given null the normal comes
// from the corners. The height of p over the plane is lost in the mapping, so p is judged by its
// foot on the plane.
KvSide InsidePolygon3(const KvVec3& p, int n, const KvVec3* c, const KvVec3* given) {
    if (n < 1 || !c) return KVUNKNOWNSIDE;
    KvVec3 min = c[0], max = c[0];
    for (int i = 0; i < n; ++i) {
        if (KvCoincide(p, c[i])) return KVBOUNDARY;
        for (int a = 0; a < 3; ++a) {
            min[a] = Min(min[a], c[i][a]);
            max[a] = Max(max[a], c[i][a]);
        }
    }
    if (!p.CheckInsideSphereOfDiameter(min, max)) return KVOUTSIDE;

    KvVec3 normal;
    if (given) {
        normal = *given;
    } else if (n == 3) {
        normal = (c[1] - c[0]).Cross(c[2] - c[0]);
        if (normal.SquareLength() <= KvSquaredTolerance()) return KVUNKNOWNSIDE;
        normal /= normal.Length();
    } else if (!KvGetLeastSquareNormal(normal, n, c) && !KvGetLargestTriangleNormal(normal, n, c)) {
        return KVUNKNOWNSIDE;
    }

    PlaneFrame frame(normal);
    KvArray<KvVec2, 32> planar;
    if (!planar.Set(n, nullptr)) return KVUNKNOWNSIDE;
    for (int i = 0; i < n; ++i) planar[i] = frame.Map(c[i]);
    return KvCheckInsidePolyg2(frame.Map(p), n, planar.GetArray());
}

}  // namespace

KvSide KvCheckInsidePolygon3(const KvVec3& p, int n, const KvVec3* corners) {
    return InsidePolygon3(p, n, corners, nullptr);
}

// The normal must have unit length, as it reaches PlaneFrame unchanged; one of nearly zero length
// counts as not given.
KvSide KvCheckInsidePolygon3(const KvVec3& p, int n, const KvVec3* corners, const KvVec3& normal) {
    if (normal.SquareLength() < KvSquaredTolerance()) return InsidePolygon3(p, n, corners, nullptr);
    return InsidePolygon3(p, n, corners, &normal);
}

KVBOOL KvCheckPolygonTurnsOneWay2(int n, const KvVec2* corners) { return TurnsOneWay(n, corners); }

KVBOOL KvCheckPolygonTurnsOneWay3(int n, const KvVec3* corners) { return TurnsOneWay(n, corners); }

// With strict other than 1 the turn test decides alone. With 1, the diagonals between clearly
// turning corners must also run inside, which refuses a star that turns one way yet winds twice.
KVBOOL KvCheckConvexPolygon3(int n, const KvVec3* c, int strict) {
    if (strict != 1) return KvCheckPolygonTurnsOneWay3(n, c);
    if (n <= 3) return 1;
    if (!KvCheckPolygonTurnsOneWay3(n, c)) return 0;
    // A corner turns clearly when both its edges normalise and their unit
    // vectors are not parallel.
    auto turnsClearly = [&](int i) {
        KvVec3 in = c[i] - c[(i + n - 1) % n];
        KvVec3 out = c[(i + 1) % n] - c[i];
        if (!in.Normalize() || !out.Normalize()) return false;
        return in.Cross(out).SquareLength() >= KvSquaredTolerance();
    };
    for (int i = 0; i < n; ++i) {
        if (!turnsClearly(i)) continue;
        for (int j = 0; j < n; ++j) {
            if (j == i || j == (i + n - 1) % n || j == (i + 1) % n) continue;
            if (!turnsClearly(j)) continue;
            if (!KvCheckDiagonalInsidePolygon3(n, c, i, j)) return 0;
        }
    }
    return 1;
}

KVBOOL KvCheckDiagonalInsidePolygon2(int n, const KvVec2* corners, int i, int j) {
    return DiagonalInside(n, corners, i, j);
}

KVBOOL KvCheckDiagonalInsidePolygon3(int n, const KvVec3* corners, int i, int j) {
    return DiagonalInside(n, corners, i, j);
}

// Tells whether dir, starting at corner a, points into the polygon: 1 if so, 0 if not, 2 when
// undecided or along an edge at the corner. Walks the other corners as seen from a and counts how
// often the line of sight sweeps over dir; odd means into. In the square (0,0), (4,0), (4,4),
// (0,4) with a = 0, dir (2,1) is swept once, between the second and third corners, and gives 1.
int KvCheckDirectionIntoPolygon2(int n, const KvVec2* c, int a, const KvVec2& dir) {
    if (n < 1 || a < 0 || a >= n) return 2;
    const KvVec2& b = c[a];
    int k0 = -1;
    KvVec2 u;
    for (int k = 1; k < n; ++k) {
        KvVec2 w = c[(a + k) % n] - b;
        if (!KvCoincide(c[(a + k) % n], b)) {
            u = w / w.Length();
            k0 = k;
            break;
        }
    }
    // Every corner coincides with corner a: there is no first edge.
    if (k0 < 0) return 2;
    KvVec2 d = dir;
    if (d.SquareLength() >= KvSquaredTolerance()) d /= d.Length();
    if ((d - u).SquareLength() < KvSquaredTolerance()) return 2;

    int crossings = 0;
    // 0 while the line of sight is off the ray; 1 or 2 while it rests on it, having come by a left
    // or a right turn.
    int state = 0;
    for (int k = k0; k < n; ++k) {
        KvVec2 w = c[(a + k) % n] - b;
        if (w.SquareLength() <= KvSquaredTolerance()) continue;
        KvVec2 v = w / w.Length();
        bool onRay = (v - d).SquareLength() < KvSquaredTolerance();
        if (state == 0) {
            if (onRay) {
                state = u.Cross(v) > 0.0 ? 1 : 2;
            } else if (d.Dot(u) > v.Dot(u) && u.Cross(v) * u.Cross(d) > 0.0) {
                ++crossings;
            }
        } else if (!onRay) {
            // Leaving the ray on the far side counts as one crossing; turning back to the side it
            // came from counts none.
            if (state == 1 && u.Cross(v) > 0.0) ++crossings;
            if (state == 2 && u.Cross(v) < 0.0) ++crossings;
            state = 0;
        }
        u = v;
    }
    // The walk ended on the ray, so dir runs along the last edge back to a.
    if (state != 0) return 2;
    return crossings % 2 == 1 ? 1 : 0;
}

// Does the planar test in the polygon's plane, where the part of d along the normal drops out. A
// normal that cannot be normalised gives 2.
int KvCheckDirectionIntoPolygonCorner(int n, const KvVec3* corners, const KvVec3& normal, int a, const KvVec3& d) {
    KvVec3 nv = normal;
    if (!nv.Normalize()) return 2;
    if (n < 1 || a < 0 || a >= n) return 2;
    PlaneFrame frame(nv);
    KvArray<KvVec2, 32> planar;
    if (!planar.Set(n, nullptr)) return 2;
    for (int i = 0; i < n; ++i) planar[i] = frame.Map(corners[i]);
    return KvCheckDirectionIntoPolygon2(n, planar.GetArray(), a, frame.Map(d));
}

// Meets the segment with the plane through the first corner, then tests that point against the
// polygon. A hit on the border counts, an undecided side does not. out is written only on success.
bool KvGetSegmentPolygonCrossing3(KvVec3& out, int n, const KvVec3* corners, const KvVec3& p1, const KvVec3& p2) {
    if (n < 3) return false;
    KvVec3 normal;
    if (!KvGetLargestTriangleNormal(normal, n, corners)) return false;
    if (!KvIsUnitLength(normal)) normal.Normalize();
    KvPlane plane;
    plane.origin = corners[0];
    plane.normal = normal;
    KvVec3 x;
    if (!plane.GetPenetration(x, p1, p2)) return false;
    const KvSide side = KvCheckInsidePolygon3(x, n, corners);
    if (side != KVINSIDE && side != KVBOUNDARY) return false;
    out = x;
    return true;
}
