// The shell crawler. A step runs across the current polygon in its own 2-D
// frame (or, along a cutting plane, in space) to the exit edge or vertex and
// hands over to the polygon beyond it.
#include "shelltools/crawl/crawler.h"

#include <cmath>
#include <cstdio>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "foundation/rotation.h"
#include "shell/search_table.h"

namespace {

// Stands for "no exit found" in Exit::E. It equals the allowance Crawl gives a single step, so no
// exit at an ordinary distance counts as running out of distance there.
constexpr double kNoExit = 1.0e32;
// Starting bar for the edge fallback in TransitionAcrossVertex. It is the cosine of 45°, and the
// comparison against it is strict.
constexpr double kEdgeCos = 0.707107;


void NeedNormals(const char* heading) {
    KvErrorPrintf("%s", heading);
    KvErrorPrintf("  Normal vectors of the polygons must be set for this function.\n");
}

// The unit normal of a polygon; false for a zero normal.
bool UnitNormal(KvVec3& n, const KvShell& shell, KvShellPolygonHandle p) {
    // Cleared first, so that a lookup that leaves n untouched reads as a zero normal and fails the
    // length test below.
    n = KvVec3();
    shell.GetNormalOfPolygon(n, p);
    if (n.SquareLength() < KvSquaredTolerance()) return false;
    n.Normalize();
    return true;
}

// The frame of a polygon with unit normal n: u ⊥ n, w = u × n.
void MakeFrame(KvVec3& u, KvVec3& w, const KvVec3& n) {
    // The choice of u is arbitrary, so 2-D coordinates mean something only while corners, position
    // and direction all go through the same frame. For n = (0,0,1) and u = (1,0,0), w is (0,-1,0).
    u = n.GetArbitraryPerpendicularVector();
    if (u.Length() > KvTolerance) u.Normalize();
    w = u.Cross(n);
}

// Nothing is subtracted, so the same formula serves points and directions. The height along the
// normal is lost, and whoever goes back to space must add it again, as Start does.
KvVec2 ToFrame(const KvVec3& u, const KvVec3& w, const KvVec3& p) { return KvVec2(u.Dot(p), w.Dot(p)); }

int Id(const KvShell& shell, KvShellVertexHandle v) { return shell.GetVertexIdFromHandle(v); }

}  // namespace

int KvCheckDirectionInsidePolygonCorner3(int n, const KvVec3* positions, const KvVec3& normal, int j,
                                         const KvVec3& direction) {
    // The foundation turns the corner into the normal's plane and asks the
    // 2-D corner test.
    return KvCheckDirectionIntoPolygonCorner(n, positions, normal, j, direction);
}

// The polygon a step runs across.
struct KvShellCrawler::Facet {
    // Load fills k, c and position, with position[i] belonging to c[i]. The normal and the frame
    // are left to the caller, through UnitNormal and MakeFrame. The vertex list is only pointed to
    // and not released here.
    int64_t k = 0;
    const KvShellVertexHandle* c = nullptr;
    KvArray<KvVec3, 32> position;
    KvVec3 n, u, w;

    // False when the polygon has no vertices.
    bool Load(const KvShell& shell, KvShellPolygonHandle p) {
        if (!shell.GetVertexListOfPolygon(k, c, p) || k < 1 || !position.Set(k, nullptr)) return false;
        for (int64_t i = 0; i < k; ++i) shell.GetVertexPosition(position[i], c[i]);
        return true;
    }
    // Wraps at the last corner: with k = 4, index 3 is followed by 0.
    int64_t Next(int64_t i) const { return i + 1 < k ? i + 1 : 0; }
};

// Where a step leaves the polygon: a vertex (a = b), an edge at parameter t,
// or nothing.
struct KvShellCrawler::Exit {
    // A null a means that nothing was found. The test a == b is what sends Crawl to the vertex or
    // to the edge transition, so both must be set together.
    KvShellVertexHandle a = nullptr;
    KvShellVertexHandle b = nullptr;
    // Runs from 0 at a to 1 at b, so swapping the two ends without replacing t by 1 - t would move
    // the crossing point.
    double t = 0.0;
    // Squared distance of the nearest candidate so far. The start value is the square of kNoExit,
    // so an exit at an ordinary distance beats it.
    double best = 1.0e64;
    // The plain distance, filled in by Crawl from best once the search is over. The searches
    // compare squares only.
    double E = kNoExit;

    // Overwrites without comparing. The caller must have checked d2 against best first, and the
    // same holds for Edge.
    void Vertex(KvShellVertexHandle v, double d2) {
        a = b = v;
        t = 0.0;
        best = d2;
    }
    void Edge(KvShellVertexHandle p, KvShellVertexHandle q, double param, double d2) {
        a = p;
        b = q;
        t = param;
        best = d2;
    }
};

KvShellCrawler::KvShellCrawler() {
    cuttingPlane.origin = KvVec3();
    cuttingPlane.normal = KvVec3(0.0, 0.0, 1.0);
    Initialize();
}

// Resets the state of the walk but not its settings: mode, goal, cutting plane, stopper and vector
// function keep their values, so they may be set before Start, which calls this first.
void KvShellCrawler::Initialize() {
    currentPolygon = nullptr;
    currentPosition = KvVec3();
    currentDirection = KvVec3();
    state = KVCRAWL_INPOLYGON;
    currentEdge[0] = currentEdge[1] = nullptr;
    stopped = 0;
    pathPoint.Set(0, nullptr);
    pathPolygon.Set(0, nullptr);
    firstStep = 1;
}

// Adds the straight pieces between recorded points. Fewer than two points give 0, and a point
// recorded twice in a row adds nothing.
double KvShellCrawler::GetPathLength() const {
    double length = 0.0;
    for (int64_t i = 1; i < pathPoint.GetN(); ++i) length += (pathPoint[i] - pathPoint[i - 1]).Length();
    return length;
}

// Both lists grow together here, which keeps entry i of one matched to entry i of the other. Code
// that empties one must empty the other.
void KvShellCrawler::Record() {
    pathPoint.Append(currentPosition);
    pathPolygon.Append(currentPolygon);
}

// ---- start ---------------------------------------------------------------------------------------

void KvShellCrawler::CalculateInitialState(KvVec2& q, const KvShellVertexHandle* c, int64_t k, bool& ok) {
    ok = true;
    const KvArray<KvVec2, 32>& g = polygon2d;
    // Only a point strictly inside keeps its coordinates. On the border or outside, q is moved to
    // a corner or an edge below, and Start builds the position from the moved q.
    if (k >= 1 && KvCheckInsidePolyg2(q, static_cast<int>(k), g.GetArray()) == KVINSIDE) {
        state = KVCRAWL_INPOLYGON;
        return;
    }
    // An infinite start value means "no candidate". If no edge has its foot between its ends, e
    // stays infinite and the nearest corner wins.
    double b = HUGE_VAL, e = HUGE_VAL;
    int64_t dv = -1, de = -1;
    KvVec2 foot;
    for (int64_t i = 0; i < k; ++i) {
        const double d2 = (g[i] - q).SquareLength();
        if (d2 < b) {
            b = d2;
            dv = i;
        }
        const KvVec2& p1 = g[i];
        // Wraps by hand because Start fills polygon2d with k corners only. The closing extra
        // corner exists only after SetUpPolygonFrame.
        const KvVec2& p2 = g[i + 1 < k ? i + 1 : 0];
        KvVec2 f;
        if (!KvGetNearestPointOnLine2(f, p1, p2, q) || !KvCheckInBetween2(f, p1, p2)) continue;
        const double f2 = (f - q).SquareLength();
        if (f2 < e) {
            e = f2;
            de = i;
            foot = f;
        }
    }
    // For the unit square, q = (1.3, 1.4) has no foot within an edge, so it snaps to corner (1,
    // 1). For q = (1.2, 0.5) the corner is 0.29 away squared and the foot (1, 0.5) only 0.04, so
    // the edge wins. A corner within tolerance wins even when a foot is nearer.
    if (dv >= 0 && (b < e || b < KvSquaredTolerance())) {
        q = g[dv];
        state = KVCRAWL_ONVERTEX;
        // The same vertex in both slots marks a vertex, matching the a == b convention of Exit.
        currentEdge[0] = currentEdge[1] = c[dv];
    } else if (de >= 0 && b > e) {
        q = foot;
        state = KVCRAWL_ONEDGE;
        currentEdge[0] = c[de];
        currentEdge[1] = c[de + 1 < k ? de + 1 : 0];
    } else {
        ok = false;
    }
}

// Places the crawler on polygon p and records entry 0. The search table, a nonzero normal and at
// least one corner are required. A return of 0 leaves the path lists empty, since Record runs
// last.
int KvShellCrawler::Start(const KvShell& shell, const KvVec3& s3, const KvVec3& d3, KvShellPolygonHandle p) {
    Initialize();
    if (!shell.GetSearchTable()) {
        KvErrorPrintf("KvShellCrawler\n");
        KvErrorPrintf("  Search table is needed for this function.\n");
        return 0;
    }
    currentPolygon = p;
    stopped = 0;
    Facet f;
    const bool loaded = f.Load(shell, p);
    if (!UnitNormal(f.n, shell, p)) {
        NeedNormals("KvShellCrawler\n");
        return 0;
    }
    MakeFrame(f.u, f.w, f.n);
    bool ok = loaded && polygon2d.Set(f.k, nullptr);
    KvVec3 m;
    for (int64_t i = 0; ok && i < f.k; ++i) {
        polygon2d[i] = ToFrame(f.u, f.w, f.position[i]);
        m += f.position[i];
    }
    KvVec2 q = ToFrame(f.u, f.w, s3);
    if (ok) {
        // Mean height of the corners along the normal. Adding it back puts the start point on the
        // polygon's plane even when s3 lies above or below it.
        const double h = f.n.Dot(m / static_cast<double>(f.k));
        CalculateInitialState(q, f.c, f.k, ok);
        if (ok) currentPosition = f.u * q.x + f.w * q.y + f.n * h;
    }
    if (!ok) {
        KvErrorPrintf("KvShellCrawler\n");
        KvErrorPrintf("  Cannot calculate the initial state.\n");
        return 0;
    }
    KvVec3 d;
    if (mode == KVCRAWL_ALONGPLANE) {
        // The cutting plane meets the polygon's plane along the cross product of their normals.
        // Parallel planes have no such line and end the start with 0. The sign is chosen to agree
        // with d3.
        d = f.n.Cross(cuttingPlane.normal);
        if (!d.Normalize()) return 0;
        if (d.Dot(d3) <= 0.0) d = -d;
    } else {
        // Projects d3 into the polygon without making it unit length. In goal mode too, the first
        // polygon is crossed along d3, because headings towards the goal are set at crossings.
        d = f.u * f.u.Dot(d3) + f.w * f.w.Dot(d3);
    }
    currentDirection = d;
    Record();
    firstStep = 1;
    return 1;
}

// ---- one step ------------------------------------------------------------------------------------

void KvShellCrawler::SetUpPolygonFrame(const KvShell& shell, const Facet& f) {
    // One corner more than the polygon has, the first one repeated, so that FindExit can read
    // polygon2d[i + 1] without wrapping.
    polygon2d.Set(f.k + 1, nullptr);
    for (int64_t i = 0; i < f.k; ++i) polygon2d[i] = ToFrame(f.u, f.w, f.position[i]);
    polygon2d[f.k] = polygon2d[0];
    position2d = ToFrame(f.u, f.w, currentPosition);
    KvVec3 field;
    // A field vector replaces the heading but is flipped to agree with it: field (-1,0,0) under
    // heading (1,0,0) gives (1,0,0). A field defined only up to sign therefore cannot turn the
    // walk back.
    if (vectorFunction && vectorFunction->GetPolygonVector(field, shell, currentPolygon, currentPosition) == 1)
        currentDirection = field.Dot(currentDirection) <= 0.0 ? -field : field;
    direction2d = ToFrame(f.u, f.w, currentDirection);
}

namespace {

// Whether edge i of the polygon is excluded from the exit search: the edge
// the crawler is on, or an edge at the vertex it is on.
bool OnCurrentEdge(uint32_t state, const KvShellVertexHandle edge[2], KvShellVertexHandle a, KvShellVertexHandle b) {
    // Both orders are compared because the neighbour may list the shared edge the other way round.
    // Without the exclusion the search would find the crawler's own place at distance zero and the
    // walk would not advance.
    if (state == KVCRAWL_ONEDGE) return (a == edge[0] && b == edge[1]) || (a == edge[1] && b == edge[0]);
    if (state == KVCRAWL_ONVERTEX) return a == edge[0] || b == edge[0];
    return false;
}

}  // namespace

// Treats the heading as a ray in the polygon's frame and keeps the nearest hit over the edges.
// Only the sign of the dot products and the line itself matter, so r need not have unit length.
void KvShellCrawler::FindExit(Exit& exit, const KvShell& shell, const Facet& f, int verbose) {
    const double tol2 = KvSquaredTolerance();
    const KvVec2 p = position2d, r = direction2d;
    for (int64_t i = 0; i < f.k; ++i) {
        const int64_t j = f.Next(i);
        if (OnCurrentEdge(state, currentEdge, f.c[i], f.c[j])) continue;
        const KvVec2& g0 = polygon2d[i];
        const KvVec2& g1 = polygon2d[i + 1];
        const char* taken = nullptr;
        // The two ends first: a heading through a corner leaves by the
        // corner, never by an edge ending within tol of it.
        const int64_t ends[2] = {i, j};
        const KvVec2* endAt[2] = {&g0, &g1};
        for (int e = 0; e < 2; ++e) {
            const KvVec2& g = *endAt[e];
            KvVec2 foot;
            // A corner counts when it is not behind p and lies within tolerance of the heading's
            // line.
            if ((g - p).Dot(r) < 0.0 || !KvGetNearestPointOnLine2(foot, p, p + r, g) ||
                (foot - g).SquareLength() >= tol2)
                continue;
            const double d2 = (p - foot).SquareLength();
            if (d2 < exit.best) {
                exit.Vertex(f.c[ends[e]], d2);
                taken = "vertex";
            }
        }
        KvVec2 x;
        if (KvGetLineIntersection2(x, p, p + r, g0, g1) && (x - p).Dot(r) >= 0.0 && KvCheckInBetween2(x, g0, g1)) {
            const double d2 = (p - x).SquareLength();
            // The strict comparison keeps the first of two equal hits, so a corner already taken
            // is not replaced by an edge crossing at the same distance.
            if (d2 < exit.best) {
                if ((x - g0).SquareLength() < tol2) {
                    exit.Vertex(f.c[i], d2);
                    taken = "vertex";
                } else if ((x - g1).SquareLength() < tol2) {
                    exit.Vertex(f.c[j], d2);
                    taken = "vertex";
                } else {
                    // In the square (0,0), (4,0), (4,4), (0,4), from (1,1) along (1,0), edge
                    // (4,0)-(4,4) is hit at (4,1): t = 1/4 and d2 = 9. The opposite edge is hit at
                    // (0,1), behind p, and is rejected.
                    exit.Edge(f.c[i], f.c[j], (x - g0).Length() / (g1 - g0).Length(), d2);
                    taken = "edge";
                }
            }
        }
        if (verbose == 1 && taken) {
            if (exit.a == exit.b)
                std::printf("Vertex %d \n", Id(shell, exit.a));
            else
                std::printf("Edge %d %d\n", Id(shell, f.c[i]), Id(shell, f.c[j]));
        }
        if (verbose == 1) std::printf("NEXTEDGE\n");
    }
}

// Does the work of FindExit in space, with the cutting plane in place of the 2-D ray. Of the
// points where the plane meets the border, those behind the heading are dropped and the nearest is
// kept.
void KvShellCrawler::FindExitAlongPlane(Exit& exit, const KvShell& shell, const Facet& f, int verbose) {
    const double tol2 = KvSquaredTolerance();
    const KvVec3 P = currentPosition, D = currentDirection;
    for (int64_t i = 0; i < f.k; ++i) {
        const int64_t j = f.Next(i);
        if (OnCurrentEdge(state, currentEdge, f.c[i], f.c[j])) continue;
        const KvVec3& A = f.position[i];
        const KvVec3& B = f.position[j];
        auto endOnPlane = [&](const KvVec3& X) {
            return (X - P).Dot(D) >= 0.0 && cuttingPlane.GetSideOfPlane(X) == 0 && (P - X).SquareLength() < exit.best;
        };
        if (endOnPlane(A)) {
            exit.Vertex(f.c[i], (P - A).SquareLength());
            if (verbose == 1) std::printf("Vertex %d \n", Id(shell, f.c[i]));
        } else if (endOnPlane(B)) {
            exit.Vertex(f.c[j], (P - B).SquareLength());
            if (verbose == 1) std::printf("Vertex %d \n", Id(shell, f.c[j]));
        } else {
            KvVec3 X;
            const int found = cuttingPlane.GetIntersection(X, A, B - A);
            const bool between = found && KvCheckInBetween3(X, A, B);
            if (verbose == 1) {
                std::printf("%d\n", found);
                std::printf("%s %s\n", A.Txt(KV_VEC3_PRINT_FORMAT), B.Txt(KV_VEC3_PRINT_FORMAT));
                std::printf("%s\n", X.Txt(KV_VEC3_PRINT_FORMAT));
                std::printf("%lf\n", (X - P).Dot(D));
                std::printf("%d\n", between ? 1 : 0);
                std::printf("%lf\n", (P - X).SquareLength());
            }
            const double d2 = (P - X).SquareLength();
            // The flag found must be tested along with d2, because X holds no intersection when
            // the plane and the edge do not meet.
            if (found && (X - P).Dot(D) >= 0.0 && between && d2 < exit.best) {
                if ((X - A).SquareLength() < tol2)
                    exit.Vertex(f.c[i], d2);
                else if ((X - B).SquareLength() < tol2)
                    exit.Vertex(f.c[j], d2);
                else
                    exit.Edge(f.c[i], f.c[j], (X - A).Length() / (B - A).Length(), d2);
                if (verbose == 1 && exit.a == exit.b) std::printf("Vertex %d \n", Id(shell, exit.a));
            }
        }
        if (verbose == 1) std::printf("NEXTEDGE\n");
    }
}

// ---- crossing ------------------------------------------------------------------------------------

KvVec3 KvShellCrawler::FoldHeading(const KvVec3& nOld, const KvVec3& nNew) const {
    // The cross product is the hinge axis, and the rotation that carries nOld to nNew is applied
    // to the heading. From (0,0,1) to (1,0,0) the axis is (0,1,0) and the angle 90°, so heading
    // (1,0,0) becomes (0,0,-1). With no usable axis the heading stays unchanged.
    const KvVec3 x = nOld.Cross(nNew);
    if (x.SquareLength() <= KvSquaredTolerance()) return currentDirection;
    // The true fold angle: asin(|x|) would fold anything beyond 90° short.
    KvVec3 turned;
    KvRotation(x, std::atan2(x.Length(), nOld.Dot(nNew))).Rotate(turned, currentDirection);
    return turned;
}

int KvShellCrawler::TransitionAcrossEdge(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b, double t,
                                         const KvVec3& nOld) {
    // Asked before anything is changed, so a stop here leaves position and polygon as they were
    // when the step began.
    if (stopper && stopper->StopAtEdge(shell, a, b) == 1) {
        stopped = 1;
        return 0;
    }
    KvVec3 pa, pb;
    shell.GetVertexPosition(pa, a);
    shell.GetVertexPosition(pb, b);
    // Computed from the edge's own ends, so the point lies on the edge in space: t = 0.25 between
    // (4,0,0) and (4,4,0) gives (4,1,0).
    currentPosition = pa * (1.0 - t) + pb * t;
    currentEdge[0] = a;
    currentEdge[1] = b;
    int64_t n = 0;
    KvShellPolygonView list;
    shell.GetSearchTable()->FindPolygonListByEdge(n, list, &shell, a, b);
    // A border edge has one polygon and a branching edge more than two. In both cases there is no
    // single "other side", and the walk ends on the edge with the old polygon still current.
    if (n != 2) {
        stopped = 1;
        return 0;
    }
    currentPolygon = list[0] == currentPolygon ? list[1] : list[0];
    KvVec3 nNew;
    if (!UnitNormal(nNew, shell, currentPolygon)) {
        NeedNormals("KvShellCrawler::Crawl() (transition across an edge)\n");
        return 0;
    }
    if (mode == KVCRAWL_STRAIGHT) {
        currentDirection = FoldHeading(nOld, nNew);
    } else if (mode == KVCRAWL_TOGOAL) {
        // Points straight at the goal, possibly out of the new polygon's plane. The next step
        // removes the part along the normal.
        KvVec3 d = goal - currentPosition;
        if (d.Normalize())
            currentDirection = d;
        else
            stopped = 1;
    } else {
        KvVec3 s = nNew.Cross(cuttingPlane.normal);
        if (!s.Normalize()) {
            stopped = 1;
        } else {
            const KvVec3 hinge = nOld.Cross(nNew);
            if (hinge.SquareLength() <= KvSquaredTolerance()) {
                if (s.Dot(currentDirection) <= 0.0) s = -s;
            } else {
                // Leave the hinge on the new side as the old heading came to it.
                const KvVec3 h = KvUnitVector(hinge);
                // Each factor tells on which side of the hinge a heading points, so a negative
                // product means s runs back. With normals (0,0,1) then (1,0,0), h = (0,1,0), old
                // heading (1,0,0) and s = (0,0,1), the factors are 1 and -1, and s becomes
                // (0,0,-1). A plain dot product with the old heading would be 0 here and decide
                // nothing.
                if (nNew.Dot(h.Cross(s)) * nOld.Dot(h.Cross(currentDirection)) < 0.0) s = -s;
            }
            currentDirection = s;
        }
    }
    state = KVCRAWL_ONEDGE;
    return 1;
}

// Looks among the other polygons at v for one whose corner takes the turned heading, preferring
// the one whose plane is most nearly parallel to the current heading. If there is none it falls
// back to an edge. Polygon and state change only once a choice is made.
int KvShellCrawler::TransitionAcrossVertex(const KvShell& shell, KvShellVertexHandle v, const KvVec3& nOld) {
    if (stopper && stopper->StopAtVertex(shell, v) == 1) {
        stopped = 1;
        return 0;
    }
    shell.GetVertexPosition(currentPosition, v);
    currentEdge[0] = currentEdge[1] = v;
    const KvShellSearchTable& table = *shell.GetSearchTable();
    int64_t n = 0;
    KvShellPolygonView list;
    table.FindPolygonListByVertex(n, list, &shell, v);
    KvShellPolygonHandle chosen = nullptr;
    KvVec3 heading;
    double best = 1.0;
    KvArray<KvVec3, 32> corners;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellPolygonHandle P = list[i];
        // The polygon being left is no candidate, so this search cannot send the walk straight
        // back into it.
        if (P == currentPolygon) continue;
        KvVec3 nP;
        if (!UnitNormal(nP, shell, P)) {
            NeedNormals("KvShellCrawler::Crawl() (transition across a vertex)\n");
            return 0;
        }
        // 0 when the heading lies in the candidate's plane, 1 when it is perpendicular to it. On a
        // tie the later polygon in the list is still tested and may replace the earlier one.
        const double o = std::fabs(nP.Dot(currentDirection));
        if (chosen && o > best) continue;
        KvVec3 hd;
        if (mode == KVCRAWL_STRAIGHT) {
            hd = FoldHeading(nOld, nP);
        } else if (mode == KVCRAWL_ALONGPLANE) {
            KvVec3 s = nP.Cross(cuttingPlane.normal);
            if (s.Normalize())
                currentDirection = s.Dot(currentDirection) <= 0.0 ? -s : s;
            else
                stopped = 1;
            hd = currentDirection;
        } else {
            hd = goal - currentPosition;
            if (!hd.Normalize()) {
                stopped = 1;
                hd = KvVec3();
            }
        }
        int64_t k = 0;
        const KvShellVertexHandle* c = nullptr;
        if (!shell.GetVertexListOfPolygon(k, c, P) || !shell.GetPolygonVertexPositions(corners, P)) continue;
        for (int64_t j = 0; j < k; ++j)
            if (c[j] == v && KvCheckDirectionInsidePolygonCorner3(static_cast<int>(k), corners.GetArray(), nP,
                                                                   static_cast<int>(j), hd) == 1) {
                chosen = P;
                heading = hd;
                best = o;
            }
    }
    if (!chosen) {
        // No polygon takes the heading: go on along an edge within 45° of it.
        KvArray<KvShellVertexHandle, 32> joined;
        table.GetConnectedVertexList(joined, &shell, v);
        KvVec3 dir = currentDirection;
        dir.Normalize();
        double cosBest = kEdgeCos;
        KvShellVertexHandle pick = nullptr;
        for (const KvShellVertexHandle w : joined) {
            KvVec3 e;
            shell.GetVertexPosition(e, w);
            e -= currentPosition;
            if (e.Dot(dir) <= KvTolerance) continue;
            if (e.Length() > KvTolerance) e.Normalize();
            // Each pick raises the bar, so the edge closest to the heading is left at the end.
            // Edges at 40° and 30° have cosines 0.766 and 0.866 and the second wins, while one at
            // 50° (0.643) is refused.
            if (e.Dot(dir) > cosBest) {
                pick = w;
                cosBest = e.Dot(dir);
            }
        }
        int64_t m = 0;
        KvShellPolygonView along;
        if (pick && table.FindPolygonListByEdge(m, along, &shell, v, pick) && m > 0) {
            // A polygon that contains the picked edge will do, as the next step projects the
            // heading into its plane.
            chosen = along[0];
            heading = currentDirection;
        }
    }
    if (!chosen) {
        // The position is already the vertex, so the walk ends there with the old polygon current.
        stopped = 1;
        return 0;
    }
    currentPolygon = chosen;
    currentDirection = heading;
    state = KVCRAWL_ONVERTEX;
    return 1;
}

// ---- the walk ------------------------------------------------------------------------------------

int KvShellCrawler::Crawl(const KvShell& shell, const double* distance, int verbose) {
    if (!shell.GetSearchTable()) {
        KvErrorPrintf("KvShellCrawler\n");
        KvErrorPrintf("  Search table is needed for this function.\n");
        return 0;
    }
    const double tol = KvTolerance;
    // A distance within tolerance of zero asks for one step: on to the next crossing and into the
    // polygon beyond, however far that is. The pointer is read without a check and must not be
    // null. A negative distance beyond tolerance skips the loop and only records the current
    // place.
    const bool oneStep = std::fabs(*distance) <= tol;
    double remaining = oneStep ? 1.0e32 : *distance;
    // Smallest distance to the goal so far, against which progress is measured after each
    // crossing.
    double g0 = mode == KVCRAWL_TOGOAL ? (goal - currentPosition).Length() : 0.0;
    int noProgress = 0;
    if (verbose == 1) {
        std::printf("Current State %d\n", static_cast<int>(state));
        std::printf("Current Pl Key %d\n", static_cast<int>(shell.GetSearchKey(currentPolygon)));
        std::printf("Current Pos %s\n", currentPosition.Txt(KV_VEC3_PRINT_FORMAT));
        std::printf("Current Dir %s\n", currentDirection.Txt(KV_VEC3_PRINT_FORMAT));
    }
    Facet f;
    while (remaining > tol) {
        const KvShellPolygonHandle startPolygon = currentPolygon;
        if (!f.Load(shell, currentPolygon) || !UnitNormal(f.n, shell, currentPolygon)) {
            NeedNormals("KvShellCrawler() (initial)\n");
            return 0;
        }
        MakeFrame(f.u, f.w, f.n);
        SetUpPolygonFrame(shell, f);
        // After a crossing the heading may lean out of the new plane. The plane search and the
        // moves below use it in space, so the part along the normal has to go.
        currentDirection -= f.n * f.n.Dot(currentDirection);
        if (verbose == 1) {
            std::printf("Dist Remain %lf  State %d  PlId %d\n", remaining, static_cast<int>(state),
                        shell.GetPolygonIdFromHandle(currentPolygon));
            const KvVec3 inPlane = f.u * direction2d.x + f.w * direction2d.y;
            KvPrintf("Dir %s (%s)\n", currentDirection.Txt(KV_VEC3_PRINT_FORMAT), inPlane.Txt(KV_VEC3_PRINT_FORMAT));
        }
        Exit exit;
        if (mode == KVCRAWL_ALONGPLANE)
            FindExitAlongPlane(exit, shell, f, verbose);
        else
            FindExit(exit, shell, f, verbose);
        if (exit.a) exit.E = std::sqrt(exit.best);
        if (verbose == 1)
            std::printf("Moved %lf %d %d\n", exit.E, static_cast<int>(shell.GetSearchKey(exit.a)),
                        static_cast<int>(shell.GetSearchKey(exit.b)));

        // The exit search leaves out the edge or vertex the crawler stands on, so a heading that
        // points out of the start polygon there finds nothing. The step then crosses that very
        // edge or vertex at zero distance.
        if (firstStep == 1 && !exit.a && (state == KVCRAWL_ONEDGE || state == KVCRAWL_ONVERTEX)) {
            // The heading leaves by the start edge or vertex itself.
            if (verbose == 1) std::printf("First step\n");
            exit.a = currentEdge[0];
            exit.b = currentEdge[1];
            exit.t = 0.0;
            if (state == KVCRAWL_ONEDGE) {
                KvVec3 pa, pb;
                shell.GetVertexPosition(pa, exit.a);
                shell.GetVertexPosition(pb, exit.b);
                const double l = (pb - pa).Length();
                // Recovers the parameter from the position so that the transition puts the crawler
                // back on the same point. An edge of zero length gives 0.
                exit.t = l > 0.0 ? (currentPosition - pa).Length() / l : 0.0;
            }
            exit.E = 0.0;
            // Drops the entry made by Start, so that the path begins with the polygon the walk
            // really enters.
            pathPoint.Set(0, nullptr);
            pathPolygon.Set(0, nullptr);
        } else if (exit.a) {
            // With 5 to go and exits 3 and then 4 ahead, the first crossing leaves 2, and the walk
            // then ends 2 into the second polygon. The heading is made unit length first because
            // it is scaled by a distance.
            if (exit.E > remaining) {
                if (verbose == 1) std::printf("Run out of distance\n");
                currentDirection.Normalize();
                currentPosition += currentDirection * remaining;
                state = KVCRAWL_INPOLYGON;
                break;
            }
            if (mode == KVCRAWL_TOGOAL) {
                currentDirection.Normalize();
                // Distance along the heading to the point nearest the goal. If the exit lies
                // beyond it, the walk ends in this polygon. It counts as stopped unless that point
                // is the goal within tolerance.
                const double a = (goal - currentPosition).Dot(currentDirection);
                if (exit.E > a) {
                    if (verbose == 1) std::printf("Passed near point of the goal.\n");
                    KvVec3 pa, pb;
                    shell.GetVertexPosition(pa, exit.a);
                    shell.GetVertexPosition(pb, exit.b);
                    const double tol2 = tol * tol;
                    if ((pa - goal).SquareLength() < tol2 || (pb - goal).SquareLength() < tol2)
                        currentPosition = goal;
                    else
                        currentPosition += currentDirection * a;
                    state = KVCRAWL_INPOLYGON;
                    if ((currentPosition - goal).SquareLength() >= tol2) stopped = 1;
                    break;
                }
            }
            remaining -= exit.E;
        } else {
            remaining -= exit.E;
            stopped = 1;
            break;
        }

        // The old normal is passed along because the transitions replace currentPolygon and still
        // need the plane the heading came from.
        const int crossed = exit.a == exit.b ? TransitionAcrossVertex(shell, exit.a, f.n)
                                             : TransitionAcrossEdge(shell, exit.a, exit.b, exit.t, f.n);
        // A transition gives 0 for two reasons: with stopped set the walk ended normally and its
        // last place is still recorded, otherwise a normal was missing and the call fails.
        if (crossed != 1) {
            if (stopped == 1) break;
            return 0;
        }
        if (mode == KVCRAWL_TOGOAL) {
            const double d = (currentPosition - goal).Length();
            if (d * d < tol * tol) break;
            // A crossing must bring the goal nearer by at least the tolerance. The count is not
            // reset by later progress, so the second failure within one call ends the walk: from
            // 10, distances 12, 9, 9.5 stop at 9.5.
            if (g0 - d < tol) {
                if (++noProgress >= 2) {
                    stopped = 1;
                    break;
                }
            } else {
                g0 = d;
            }
        }
        if (stopper && stopper->StopAtPolygon(shell, currentPolygon) == 1) {
            stopped = 1;
            break;
        }
        // A step of no length that stays in the same polygon would repeat without end.
        if (exit.E < tol && currentPolygon == startPolygon) {
            stopped = 1;
            break;
        }
        // Reached after a completed crossing, so the entry pairs the crossing point with the
        // polygon entered there.
        Record();
        firstStep = 0;
        // A single step returns here, before the closing Record could add its place a second time.
        if (std::fabs(*distance) < tol) return 1;
    }
    // Records the final place for the breaks above, which leave the loop before their own entry is
    // made.
    Record();
    return 1;
}
