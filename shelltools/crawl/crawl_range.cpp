// Directional walks over a shell and the stretch-by-stretch reading of a
// two-way walk that the curvature and cylinder tools fit to.
#include "shelltools/crawl/crawl_range.h"

#include <algorithm>
#include <cmath>

#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "shelltools/crawl/crawler.h"

namespace {

constexpr double kDegree = 180.0 / M_PI;

// Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN; the
// clamp turns that into an angle of 0 or pi.
double ClampedAcos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

// What the step just made by the crawler means for the walk.
enum class StepVerdict { Go, StopAfter, End };

// Limits and running values of one walk. The limits are stored as sine and cosine so that a step
// can be compared by dot products without computing its angle.
struct WalkState {
    double sinTwist;
    double cosSharp;
    double rotationLimit;
    KvVec3 planeNormal;
    // Unit direction of the last measured step. It is the zero vector until there is one, which
    // MeasureStep reads as having nothing to compare with.
    KvVec3 prev;
    double rotation = 0.0;
};

// On an edge both entries of currentEdge name the piece to look up; on a vertex only the first
// entry is used. Inside a polygon no const edge can be met.
bool StepMeetsConstEdge(const KvShellCrawler& c, const KvShell& shell, const KvShellConstEdgeContainer* ce) {
    if (!ce) return false;
    if (c.state == KVCRAWL_ONEDGE) return ce->IsEdgePieceConstrained(shell, c.currentEdge[0], c.currentEdge[1]) == 1;
    if (c.state == KVCRAWL_ONVERTEX) return ce->GetNumConstEdgeConnectedVertex(shell, c.currentEdge[0]) > 0;
    return false;
}

// Bending, twist and turning of the step from lastPoint to the crawler's
// newest point.
StepVerdict MeasureStep(WalkState& w, const KvShellCrawler& c, const KvVec3& lastPoint, int verbose) {
    const KvVec3 newPoint = c.pathPoint[c.pathPoint.GetN() - 1];
    KvVec3 step = newPoint - lastPoint;
    // A step without length has no direction, so it passes untested and prev keeps the last real
    // direction.
    if (!step.Normalize()) return StepVerdict::Go;
    const bool hasPrev = w.prev.SquareLength() >= KvSquaredTolerance();
    // The cosine is below the limit when the bend is larger than the sharp angle. The step's turn
    // is then not added to rotation, although its point is already in the crawler's path.
    if (hasPrev && w.prev.Dot(step) < w.cosSharp) {
        if (verbose == 1) {
            KvPrintf("Terminated by Sharp Bending %s\n", newPoint.Txt(KV_VEC3_PRINT_FORMAT));
            KvPrintf("Angle %lf deg\n", ClampedAcos(w.prev.Dot(step)) * kDegree);
        }
        return StepVerdict::End;
    }
    // Both vectors have unit length, so this is the sine of the angle by which the step leaves the
    // crawl plane. With a twist limit of 10 degrees it may reach about 0.174 to either side.
    const double outOfPlane = step.Dot(w.planeNormal);
    if (std::fabs(outOfPlane) > w.sinTwist) {
        if (verbose == 1) KvPrintf("Terminated by Twist %lf\n", ClampedAcos(outOfPlane) * kDegree);
        return StepVerdict::End;
    }
    StepVerdict verdict = StepVerdict::Go;
    if (hasPrev) {
        const double a = ClampedAcos(w.prev.Dot(step));
        // Turns about the plane normal count positive and opposite ones negative, so a wavy path
        // can cancel out and go on where a steady bend reaches the limit.
        w.rotation += w.prev.Cross(step).Dot(w.planeNormal) >= 0.0 ? a : -a;
        if (std::fabs(w.rotation) >= w.rotationLimit) {
            if (verbose == 1) KvPrintf("Terminated by Rotation %lf\n", w.rotation * kDegree);
            verdict = StepVerdict::StopAfter;
        }
    } else if (verbose == 1) {
        KvPrintf("Too Short Edge.\n");
    }
    w.prev = step;
    return verdict;
}

// One crawler step and its examination: true while the walk goes on.
bool WalkOneStep(WalkState& w, KvShellCrawler& c, const KvShell& shell, const KvShellConstEdgeContainer* ce,
                 int verbose) {
    // The last polygon and point are taken before Crawl, which appends to both lists. The point is
    // a copy, so it stays valid if the list moves.
    const int64_t n = c.pathPoint.GetN();
    const KvShellPolygonHandle lastPolygon = n > 0 ? c.pathPolygon[n - 1] : nullptr;
    const KvVec3 lastPoint = n > 0 ? c.pathPoint[n - 1] : KvVec3();
    const double zero = 0.0;
    if (c.Crawl(shell, &zero, 0) != 1) return false;
    bool stop = false;
    // Without an earlier polygon there is nothing to compare, so the first entry of the path is
    // not measured.
    if (lastPolygon) {
        if (StepMeetsConstEdge(c, shell, ce)) stop = true;
        const KvShellPolygonHandle entered = c.pathPolygon[c.pathPolygon.GetN() - 1];
        // This compares the polygons' normals, while MeasureStep compares step directions. A walk
        // along a fold can pass one test and fail the other.
        if (shell.GetNormalOfPolygon(lastPolygon).Dot(shell.GetNormalOfPolygon(entered)) < w.cosSharp) {
            if (verbose == 1) KvPrintf("Terminated by Sharp Corner\n");
            stop = true;
        }
        const StepVerdict v = MeasureStep(w, c, lastPoint, verbose);
        if (v == StepVerdict::End) return false;
        if (v == StepVerdict::StopAfter) stop = true;
    }
    if (c.stopped == 1) {
        if (verbose == 1) KvPrintf("Terminated by Dead End (plId=%d)\n", shell.GetPolygonIdFromHandle(c.currentPolygon));
        return false;
    }
    return !stop;
}

}  // namespace

KvTwoWayCrawlPath& KvTwoWayCrawlPath::operator=(const KvTwoWayCrawlPath& other) {
    if (this == &other) return *this;
    for (int k = 0; k < 2; ++k) {
        pathPolygon[k] = other.pathPolygon[k];
        pathPoint[k] = other.pathPoint[k];
    }
    rotation[0] = other.rotation[0];
    rotation[1] = other.rotation[1];
    startNormal = other.startNormal;
    crawlPlaneNormal = other.crawlPlaneNormal;
    direction = other.direction;
    return *this;
}

// startNormal and direction keep their values; the lists, the rotations and the plane normal are
// reset.
void KvTwoWayCrawlPath::Clear() {
    // Emptying a list whose capacity is above twice its 64 inline items
    // gives the heap block back.
    for (int k = 0; k < 2; ++k) {
        pathPolygon[k].Set(0, nullptr);
        pathPoint[k].Set(0, nullptr);
    }
    rotation[0] = rotation[1] = 0.0;
    crawlPlaneNormal = KvVec3();
}

// Walks straight from startPoint in the plane spanned by the start polygon's normal and direction,
// until a step fails a limit, meets a const edge or cannot be made. The three angle pointers must
// not be null. A return of 0 means that the walk could not start, and both lists are then empty.
int KvCrawlAlongDirection(KvCrawlPolygonList& pathPolygon, KvCrawlPointList& pathPoint, double& rotation,
                          KvVec3& startNormal, KvVec3& crawlPlaneNormal, const KvShell& shell,
                          KvShellPolygonHandle startPolygon, const KvVec3& startPoint, const KvVec3& direction,
                          const double* twistAngle, const double* sharpAngle, const double* rotationLimit,
                          const KvShellConstEdgeContainer* constEdges, int verbose) {
    // The cosine of 90 degrees minus the twist angle is the sine of the twist angle, the form that
    // MeasureStep compares with.
    WalkState w{std::cos(M_PI / 2.0 - *twistAngle), std::cos(*sharpAngle), *rotationLimit, {}, {}};
    auto refuse = [&]() {
        pathPolygon.Set(0, nullptr);
        pathPoint.Set(0, nullptr);
        return 0;
    };
    KvVec3 d = direction;
    if (d.SquareLength() <= KvSquaredTolerance()) return refuse();
    d.Normalize();
    startNormal = shell.GetNormalOfPolygon(startPolygon);
    crawlPlaneNormal = startNormal.Cross(d);
    // A direction along the polygon's normal spans no plane with it, so the walk is refused.
    if (!crawlPlaneNormal.Normalize()) return refuse();
    w.planeNormal = crawlPlaneNormal;
    rotation = 0.0;

    KvShellCrawler crawler;
    crawler.mode = KVCRAWL_STRAIGHT;
    if (crawler.Start(shell, startPoint, d, startPolygon) != 1) return refuse();
    while (WalkOneStep(w, crawler, shell, constEdges, verbose)) {
    }
    rotation = w.rotation;
    // The point of the step that ended the walk is copied too, whatever the reason for stopping.
    pathPoint.Set(crawler.pathPoint.GetN(), crawler.pathPoint.GetArray());
    pathPolygon.Set(crawler.pathPolygon.GetN(), crawler.pathPolygon.GetArray());
    return 1;
}

int KvCrawlTwoWay(KvTwoWayCrawlPath& path, const KvShell& shell, KvShellPolygonHandle startPolygon,
                  const KvVec3& startPoint, const KvVec3& direction, const double* twistAngle,
                  const double* sharpAngle, const KvShellConstEdgeContainer* constEdges, int verbose) {
    // Each side may turn a little further than the sharp angle: 60 degrees there allows 72 here.
    const double rotationLimit = 1.2 * *sharpAngle;
    const int forward = KvCrawlAlongDirection(path.pathPolygon[0], path.pathPoint[0], path.rotation[0],
                                              path.startNormal, path.crawlPlaneNormal, shell, startPolygon,
                                              startPoint, direction, twistAngle, sharpAngle, &rotationLimit,
                                              constEdges, verbose);
    // This second walk overwrites startNormal and crawlPlaneNormal. Its direction is reversed, so
    // the plane normal left in path points the other way than in the forward walk. The stretch
    // reader takes only the absolute value of dot products with it, so the sign does no harm
    // there.
    const int backward = KvCrawlAlongDirection(path.pathPolygon[1], path.pathPoint[1], path.rotation[1],
                                               path.startNormal, path.crawlPlaneNormal, shell, startPolygon,
                                               startPoint, -direction, twistAngle, sharpAngle, &rotationLimit,
                                               constEdges, verbose);
    path.direction = direction;
    if (forward != 1 || backward != 1) return 0;
    if (path.pathPoint[0].GetN() >= 2 && path.pathPoint[1].GetN() >= 2) {
        // The shared start moves to the midpoint of the two neighbouring points. With (1,0,0) and
        // (-3,0,0) it becomes (-1,0,0), and the first steps of the two sides are then opposite and
        // equally long, here 2 each. The range reader takes its initial directions from these
        // steps.
        const KvVec3 m = (path.pathPoint[0][1] + path.pathPoint[1][1]) / 2.0;
        path.pathPoint[0][0] = m;
        path.pathPoint[1][0] = m;
    }
    return 1;
}

// ---- reading a two-way walk stretch by stretch ----

namespace {

// One side of the walk: the corner indices i0 ≤ i1 ≤ i2, their points and
// path lengths, the first direction d, the chord direction c, the angle
// turned a and the twist t.
struct RangeSide {
    const KvCrawlPointList* path = nullptr;
    int64_t n = 0;
    int64_t idx[3] = {0, 0, 0};
    KvVec3 p[3];
    // Path length from the start to each corner, summed over the segments; the chords between
    // corners are not used for it.
    double len[3] = {0.0, 0.0, 0.0};
    KvVec3 d, c;
    double a = 0.0, t = 0.0;
    // Stays false for an empty side or one whose points all coincide with the first within the
    // tolerance. Such a side counts as exhausted from the beginning.
    bool hasDirection = false;
    // Filled by FindNextStretch and used up by Shift, so the first must run again before the same
    // side is shifted again.
    int64_t nextIdx = 0;
    double nextLen = 0.0;

    const KvVec3& P(int64_t j) const { return (*path)[j]; }
    // Once the middle corner is the last point, another shift would bring nothing new.
    bool Exhausted() const { return !hasDirection || idx[1] >= n - 1; }

    // Points closer to the start than the tolerance give no reliable direction and are passed
    // over. The middle and outer corners are both put on the first point that is far enough away.
    void FindInitialDirection() {
        if (n > 0) p[0] = p[1] = p[2] = P(0);
        for (int64_t j = 1; j < n; ++j) {
            idx[1] = idx[2] = j;
            p[1] = p[2] = P(j);
            const KvVec3 s = P(j) - P(0);
            if (s.Length() > KvTolerance) {
                d = s / s.Length();
                c = d;
                len[1] = len[2] = s.Length();
                hasDirection = true;
                return;
            }
        }
    }

    // Moves the middle corner along the nearly straight beginning and stops before the first
    // segment that turns too far. c then holds that segment's direction, which FindSecondCorner
    // follows.
    void FindFirstCorner(int k, double cosStep, int verbose) {
        KvVec3 prev = d;
        for (int64_t j = idx[1] + 1; j < n; ++j) {
            const KvVec3 s = P(j) - p[1];
            const double l = s.Length();
            if (l > KvTolerance) {
                const KvVec3 u = s / l;
                const double deg = ClampedAcos(u.Dot(d)) * kDegree;
                // The test against d catches slow bending: with a step of 10 degrees, segments at
                // 4, 8 and 12 degrees stop at the third. The test against prev catches a swing
                // such as +6 to -6 degrees, where neither is far from d.
                if (u.Dot(d) < cosStep || u.Dot(prev) < cosStep) {
                    c = u;
                    if (verbose == 1) KvPrintf("First Corner [%d] at %d, %lf degree\n", k, static_cast<int>(j - 1), deg);
                    return;
                }
                if (verbose == 1) KvPrintf("Corner [%d] at %d, %lf degree\n", k, static_cast<int>(j - 1), deg);
                prev = u;
            }
            p[1] = p[2] = P(j);
            idx[1] = idx[2] = j;
            len[1] += l;
            len[2] += l;
        }
    }

    // Moves the outer corner on from the first one while the segments stay within the step angle
    // of c. Segments shorter than the tolerance add their length without a test of direction.
    void FindSecondCorner(double cosStep) {
        for (int64_t j = idx[2] + 1; j < n; ++j) {
            const KvVec3 s = P(j) - p[2];
            const double l = s.Length();
            if (l > KvTolerance && (s / l).Dot(c) < cosStep) return;
            len[2] += l;
            p[2] = P(j);
            idx[2] = j;
        }
    }

    // Signed angle from `from` to the unit vector u in the plane of the
    // reference normal.
    double SignedAngle(const KvVec3& from, const KvVec3& u, const KvVec3& normal) const {
        const double a0 = ClampedAcos(u.Dot(from));
        // The axis is built from this side's own first direction. The two sides have opposite
        // directions, so bending away from the reference normal is positive on both and their
        // angles can be added.
        return from.Cross(u).Dot(normal.Cross(d)) < 0.0 ? -a0 : a0;
    }

    // Needs p[0] to hold the other side's first corner already, so that the chord spans the middle
    // one. With p[0]=(-1,0), p[1]=(1,0), p[2]=(2,-1) and the normal (0,1), the chord is (3,-1) and
    // the angle is about 18.4 degrees, although the path itself turns by 45.
    void SetInitialAngle(const KvVec3& normal, const KvVec3& planeNormal) {
        KvVec3 chord = p[2] - p[0];
        c = chord;
        if (!hasDirection || !chord.Normalize()) return;
        c = chord;
        a = SignedAngle(d, c, normal);
        t = std::fabs(c.Dot(planeNormal));
    }

    // The end of the stretch that follows i2.
    void FindNextStretch(double cosStep) {
        // These values stand when the outer corner is already the last point. The following shift
        // then moves the middle corner there, so that the end of the path still becomes a sample.
        nextIdx = idx[2];
        nextLen = len[2];
        if (idx[2] >= n - 1) return;
        KvVec3 q = P(idx[2]);
        KvVec3 stretch;
        bool haveStretch = false;
        for (int64_t j = idx[2] + 1; j < n; ++j) {
            const KvVec3 s = P(j) - q;
            const double l = s.Length();
            if (l > KvTolerance) {
                const KvVec3 u = s / l;
                // The first segment of usable length sets the direction for the whole stretch, and
                // later ones are compared with it, not with each other.
                if (!haveStretch) {
                    stretch = u;
                    haveStretch = true;
                } else if (u.Dot(stretch) < cosStep) {
                    return;
                }
            }
            nextIdx = j;
            nextLen += l;
            q = P(j);
        }
    }

    // Slides the three corners outward by one stretch. The copies must run from the inner entry to
    // the outer one, or a value would be overwritten before it is passed on.
    void Shift(const KvVec3& normal, const KvVec3& planeNormal) {
        idx[0] = idx[1];
        idx[1] = idx[2];
        idx[2] = nextIdx;
        p[0] = p[1];
        p[1] = p[2];
        p[2] = P(nextIdx);
        len[0] = len[1];
        len[1] = len[2];
        len[2] = nextLen;
        KvVec3 chord = p[2] - p[0];
        // A chord without length has no direction, so the angle, the twist and c stay as they
        // were.
        if (!chord.Normalize()) return;
        // The angle is a running sum of the turns between successive chords, so it can go beyond
        // 180 degrees.
        a += SignedAngle(c, chord, normal);
        c = chord;
        t = std::fabs(c.Dot(planeNormal));
    }
};

// Appends side 0 and then side 1, which makes entries 2i and 2i + 1 of every output list belong to
// the same sample.
template <typename T, typename F>
void AppendPair(KvArray<T, 64>& out, const RangeSide* s, F get) {
    out.Append(get(s[0]));
    out.Append(get(s[1]));
}

void PrintInitialState(const RangeSide* s) {
    KvPrintf("Initial Indices\n");
    for (int k = 0; k < 2; ++k)
        KvPrintf("  [%d] -> %d %d %d\n", k, static_cast<int>(s[k].idx[0]), static_cast<int>(s[k].idx[1]),
                 static_cast<int>(s[k].idx[2]));
    KvPrintf("Initial Lengths (%lf)\n", s[0].len[1] + s[1].len[1]);
    for (int k = 0; k < 2; ++k) KvPrintf("  [%d] -> %lf %lf %lf\n", k, s[k].len[0], s[k].len[1], s[k].len[2]);
    KvPrintf("Initial Angles\n");
    for (int k = 0; k < 2; ++k) KvPrintf("  [%d] -> %lf\n", k, s[k].a * kDegree);
    KvPrintf("Initial Twists\n");
    for (int k = 0; k < 2; ++k) KvPrintf("  [%d] -> %lf\n", k, s[k].t);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) KvPrintf("p[%d][%d]=(%s)\n", k, i, s[k].p[i].Txt(KV_VEC3_PRINT_FORMAT));
    for (int k = 0; k < 2; ++k)
        KvPrintf("p[%d][2]-p[%d][0] (%s)\n", k, k, KvUnitVector(s[k].p[2] - s[k].p[0]).Txt(KV_VEC3_PRINT_FORMAT));
}

// The side that has progressed less beyond its first corner moves.
int ChooseSide(const RangeSide* s, const double* base, int verbose) {
    // Length from the initial first corner to the present outer corner, so a long straight
    // beginning does not count as progress.
    const double g0 = s[0].len[2] - base[0], g1 = s[1].len[2] - base[1];
    int side;
    // The caller stops when both sides are exhausted, so side 0 still has something left when this
    // case is chosen.
    if (s[1].Exhausted()) {
        side = 0;
        if (verbose == 1) KvPrintf("Case 1 (Ran out of direction 1)\n");
    } else if (s[0].Exhausted()) {
        side = 1;
        if (verbose == 1) KvPrintf("Case 2 (Ran out of direction 0)\n");
    } else if (g1 > g0) {
        // The side that lags is moved: with 2 on side 0 and 3 on side 1, side 0 goes. Equal
        // progress moves side 1.
        side = 0;
        if (verbose == 1) KvPrintf("Case 3 %lf %lf\n", g0, g1);
    } else {
        side = 1;
        if (verbose == 1) KvPrintf("Case 4 %lf %lf\n", g0, g1);
    }
    return side;
}

}  // namespace

// Reads both sides of the walk outward together and records the corner, length, angle, twist and
// index of each side after every move. The five lists are emptied first and always have the same
// even number of entries, at least two.
int KvGetCrawlRangeByAngle(KvArray<KvVec3, 64>& cornerPoint, KvArray<double, 64>& length,
                           KvArray<double, 64>& angle, KvArray<double, 64>& twist, KvArray<int, 64>& index,
                           const KvTwoWayCrawlPath& path, const KvVec3& referenceNormal, const double* sharpAngle,
                           const double* stepAngle, int verbose) {
    cornerPoint.Set(0, nullptr);
    length.Set(0, nullptr);
    angle.Set(0, nullptr);
    twist.Set(0, nullptr);
    index.Set(0, nullptr);
    const double cosStep = std::cos(*stepAngle);
    const KvVec3& planeNormal = path.crawlPlaneNormal;
    if (verbose == 1) {
        KvPrintf("KvGetCrawlRangeByAngle\n");
        KvPrintf("sharpAngleThr=%lf, stepAngleThr=%lf\n", *sharpAngle * kDegree, *stepAngle * kDegree);
    }
    RangeSide s[2];
    for (int k = 0; k < 2; ++k) {
        s[k].path = &path.pathPoint[k];
        s[k].n = path.pathPoint[k].GetN();
        s[k].FindInitialDirection();
        if (s[k].hasDirection) s[k].FindFirstCorner(k, cosStep, verbose);
        if (s[k].hasDirection) s[k].FindSecondCorner(cosStep);
    }
    const KvVec3 crossed0 = s[1].p[1], crossed1 = s[0].p[1];
    // The inner corner of each side becomes the first corner of the other one, so the first chords
    // reach across the start. This has to happen before SetInitialAngle reads them.
    s[0].p[0] = crossed0;
    s[1].p[0] = crossed1;
    for (int k = 0; k < 2; ++k) {
        s[k].SetInitialAngle(referenceNormal, planeNormal);
        if (verbose == 1) {
            KvPrintf("Ref[%d]=(%s)\n", k, s[k].d.Txt(KV_VEC3_PRINT_FORMAT));
            KvPrintf("Cur[%d]=(%s)\n", k, s[k].c.Txt(KV_VEC3_PRINT_FORMAT));
        }
    }
    if (verbose == 1) PrintInitialState(s);

    auto appendSample = [&]() {
        AppendPair(cornerPoint, s, [](const RangeSide& r) { return r.p[1]; });
        AppendPair(length, s, [](const RangeSide& r) { return r.len[1]; });
        AppendPair(angle, s, [](const RangeSide& r) { return r.a; });
        AppendPair(twist, s, [](const RangeSide& r) { return r.t; });
        AppendPair(index, s, [](const RangeSide& r) { return static_cast<int>(r.idx[1]); });
    };
    // This sample is taken before any limit is tested, so callers may read the last pair without
    // checking for empty lists.
    appendSample();
    const double base[2] = {s[0].len[1], s[1].len[1]};
    const double sharp = *sharpAngle;
    int moved = -1;
    // The combined turn or that of one side alone can end the reading. The test comes after the
    // sample is stored: with a limit of 90 degrees, 40 and 45 go on, and a move to 52 and 45 is
    // recorded and then ends the loop.
    while (sharp > std::fabs(s[0].a + s[1].a) && sharp > std::fabs(s[0].a) && sharp > std::fabs(s[1].a)) {
        if (s[0].Exhausted() && s[1].Exhausted()) break;
        if (verbose == 1) {
            KvPrintf("----\n");
            KvPrintf(" [0] %lf [1] %lf\n", s[0].len[1] - base[0], s[1].len[1] - base[1]);
        }
        for (int k = 0; k < 2; ++k) {
            // In the first round both sides need their next stretch; later only the side that has
            // just moved has an outdated one.
            if (moved < 0 || moved == k) s[k].FindNextStretch(cosStep);
            if (verbose == 1) {
                KvPrintf("nextL[%d]=%lf nextIdx[%d]=%d\n", k, s[k].nextLen, k, static_cast<int>(s[k].nextIdx));
                KvPrintf("idx[%d][0]=%d idx[%d][1]=%d idx[%d][2]=%d\n", k, static_cast<int>(s[k].idx[0]), k,
                         static_cast<int>(s[k].idx[1]), k, static_cast<int>(s[k].idx[2]));
            }
        }
        moved = ChooseSide(s, base, verbose);
        s[moved].Shift(referenceNormal, planeNormal);
        if (verbose == 1)
            KvPrintf("Next Step %d (IDX %d %d) Angle (%lf %lf)\n", moved, static_cast<int>(s[0].idx[1]),
                     static_cast<int>(s[1].idx[1]), s[0].a * kDegree, s[1].a * kDegree);
        // Only one side has moved, so the other side's values are repeated in the new pair.
        appendSample();
    }
    return 1;
}
