/*
 * Records what each polygon of a shell faces and judges and closes groups of wall polygons that
 * may form a hole. A ray starts inside its polygon and runs along the normal, or against it, to
 * the first polygon met; rays without a hit are dropped. A candidate begins with SetPolygon, then
 * MakeBoundaryLoop traces the group's rims, and the through-hole test, plane fit and capping all
 * read those rims, so they need that call first. Tracing and the through-hole test also need a
 * search table attached to the shell.
 */
#include <cstdint>

#include "foundation/constants.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/holes/hole_remover.h"
#include "shelltools/holes/hole_tools.h"
#include "shelltools/lattice/shell_lattice.h"

using namespace kvhole;

void KvShellRay::Initialize() {
    startPolygon = hitPolygon = nullptr;
    startPoint = direction = hitPoint = KvVec3();
}

namespace {

// Halfway between the corner opposite the shortest edge and that edge's middle.
KvVec3 TriangleRayStart(const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    const double ab = (b - a).Length(), bc = (c - b).Length(), ca = (a - c).Length();
    // Weights of one half and two quarters keep the start strictly inside any triangle that has
    // area. With A=(0,0), B=(3,0), C=(0,4) the lengths are ab=3, bc=5, ca=4, so the start lies
    // halfway between C and (1.5,0), at (0.75,2).
    if (ab < bc && ab < ca) return (c + (a + b) * 0.5) * 0.5;
    if (ca > bc) return (a + (b + c) * 0.5) * 0.5;
    return (b + (c + a) * 0.5) * 0.5;
}

}  // namespace

int KvShellRay::Shoot(const KvShell& shell, const KvShellLattice& lattice, KvShellPolygonHandle polygon,
                      int reverse) {
    startPolygon = polygon;
    hitPolygon = nullptr;
    KvArray<KvVec3, 16> corners;
    if (!shell.GetPolygonVertexPositions(corners, polygon)) return 0;
    if (corners.GetN() == 3)
        startPoint = TriangleRayStart(corners[0], corners[1], corners[2]);
    else
        KvGetInsidePointOfPolygon3(startPoint, static_cast<int>(corners.GetN()), corners.GetArray(), 0);
    direction = PolygonNormal(shell, polygon);
    if (reverse == 1) direction = -direction;
    const int found = lattice.FindFirstIntersection(hitPolygon, hitPoint, startPoint, direction, polygon);
    return found == 1 && hitPolygon ? 1 : 0;
}

// One item is kept ahead as a spare: polygons shoot into it until one hits, and only then is the
// next created. Ten polygons with seven hits create eight items, and the unfilled last one is
// deleted. If Create fails midway, the rays found so far stay in the list.
void KvShellMakeRayList(KvShellRayList& rays, const KvShell& shell, const KvShellLattice& lattice, int reverse) {
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    KvShellRayItem* spare = rays.Create();
    if (!spare) return;
    spare->payload.Initialize();
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        progress.Increment();
        if (spare->payload.Shoot(shell, lattice, p, reverse) != 1) continue;
        spare = rays.Create();
        if (!spare) break;
        spare->payload.Initialize();
    }
    if (spare) rays.Delete(spare);
    progress.End();
}

void KvShellHoleCandidate::CleanUp() {
    polygon.Set(0, nullptr);
    polygonKey.CleanUp();
    loop.Set(0, nullptr);
}

// The list is stored as given, repeats included, and the keys are rebuilt from it. Includes
// answers from the keys alone, so both have to change together.
void KvShellHoleCandidate::SetPolygon(const KvShell& shell, int64_t n, const KvShellPolygonHandle* polygons) {
    polygon.Set(n, polygons);
    polygonKey.CleanUp();
    polygonKey.Resize(n / 4 + 1);
    for (int64_t i = 0; i < n; ++i) polygonKey.AddKey(shell.GetSearchKey(polygons[i]));
}

void KvShellHoleCandidate::AddPolygon(const KvShell& shell, int64_t n, const KvShellPolygonHandle* polygons) {
    for (int64_t i = 0; i < n; ++i)
        if (polygonKey.AddKey(shell.GetSearchKey(polygons[i])) == 1) polygon.Append(polygons[i]);
}

bool KvShellHoleCandidate::Includes(const KvShell& shell, KvShellPolygonHandle p) const {
    return polygonKey.IsIncluded(shell.GetSearchKey(p)) == 1;
}

namespace {

using EdgeParityTable = KvFixedLengthToMultiHashTable<int, 2>;

struct HoleEdgeKeys {
    uint32_t key[2];
    HoleEdgeKeys(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b)
        : key{shell.GetSearchKey(a), shell.GetSearchKey(b)} {}
};

bool HasEdge(const EdgeParityTable& table, const HoleEdgeKeys& e) {
    const EdgeParityTable::Values* values = table.FindElement(2, e.key);
    return values && values->GetN() > 0;
}

// Calls f(a, b) for the polygon's edges (last, first), (first, second), ...
template <typename F>
void ForEachEdgeFromLast(const KvShell& shell, KvShellPolygonHandle p, F&& f) {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    if (!shell.GetVertexListOfPolygon(n, v, p) || n == 0) return;
    // Adding n - 1 before the modulo keeps the index non-negative at i = 0: a quad yields (v3,v0),
    // (v0,v1), (v1,v2), (v2,v3).
    for (int64_t i = 0; i < n; ++i) f(v[(i + n - 1) % n], v[i]);
}

}  // namespace

// Walks one rim from edge a-b and deletes each edge it uses, so the caller does not trace the same
// rim again from another edge. On a square rim, out grows from v0,v1 to v0,v1,v2,v3, and the walk
// ends when v0 comes up again, without storing it twice.
template <typename Table>
int KvShellHoleCandidate::TraceBoundaryLoop(KvArray<KvShellVertexHandle, 1>& out, const KvShell& shell,
                                            Table& table, KvShellVertexHandle a, KvShellVertexHandle b) {
    out.Set(0, nullptr);
    out.Append(a);
    out.Append(b);
    table.DeleteKey(2, HoleEdgeKeys(shell, a, b).key);
    KvArray<KvShellVertexHandle, 16> connected;
    for (;;) {
        const KvShellVertexHandle vp = out[out.GetN() - 2], vc = out[out.GetN() - 1];
        shell.GetSearchTable()->GetConnectedVertexList(connected, &shell, vc);
        KvShellVertexHandle next = nullptr;
        int count = 0;
        for (KvShellVertexHandle w : connected)
            if (w != vp && HasEdge(table, HoleEdgeKeys(shell, vc, w))) {
                next = w;
                ++count;
            }
        // Zero continuations are a dead end and two or more a branch; neither gives one clear
        // loop.
        if (count != 1) return 0;
        table.DeleteKey(2, HoleEdgeKeys(shell, vc, next).key);
        if (next == out[0]) return 1;
        out.Append(next);
    }
}

// Rims are the edges that stay in the table after the first pass, which adds an edge on one visit
// and removes it on the next. The second pass traces from each edge still present. A result of 1
// does not promise any loops: a group closed on itself has none, so callers also check the loop
// count.
int KvShellHoleCandidate::MakeBoundaryLoop(const KvShell& shell) {
    loop.Set(0, nullptr);
    const int64_t n = polygon.GetN();
    if (n == 0) return 0;
    if (!shell.GetSearchTable()) {
        KvPrintf("KvShellHoleCandidate::MakeBoundaryLoop\n");
        KvPrintf("  Need search table.\n");
        return 0;
    }
    EdgeParityTable table(n / 2 + 1);
    table.EnableAutoResizing();
    for (KvShellPolygonHandle p : polygon)
        ForEachEdgeFromLast(shell, p, [&](KvShellVertexHandle a, KvShellVertexHandle b) {
            const HoleEdgeKeys e(shell, a, b);
            if (HasEdge(table, e))
                table.DeleteKey(2, e.key);
            else
                table.AddElement(2, e.key, 0);
        });
    bool failed = false;
    for (KvShellPolygonHandle p : polygon)
        ForEachEdgeFromLast(shell, p, [&](KvShellVertexHandle a, KvShellVertexHandle b) {
            // The return leaves only this edge's callback, so failed is tested on each one. The
            // starting edge keeps the polygon's own vertex order, which sets the direction of the
            // loop and of the cap built from it.
            if (failed || !HasEdge(table, HoleEdgeKeys(shell, a, b))) return;
            KvArray<KvShellVertexHandle, 1> traced;
            if (!TraceBoundaryLoop(traced, shell, table, a, b) || traced.GetN() < 3)
                failed = true;
            else
                loop.Append(traced);
        });
    if (failed) {
        loop.Set(0, nullptr);
        return 0;
    }
    return 1;
}

namespace {

void LoopPositions(KvArray<KvVec3, 16>& points, const KvShell& shell, const KvArray<KvShellVertexHandle, 1>& loop) {
    points.Set(loop.GetN(), nullptr);
    for (int64_t i = 0; i < loop.GetN(); ++i) shell.GetVertexPosition(points[i], loop[i]);
}

KvVec3 LoopInsidePoint(const KvShell& shell, const KvArray<KvShellVertexHandle, 1>& loop) {
    KvArray<KvVec3, 16> points;
    LoopPositions(points, shell, loop);
    KvVec3 c;
    KvGetInsidePointOfPolygon3(c, static_cast<int>(points.GetN()), points.GetArray(), 0);
    return c;
}

}  // namespace

// A hole needs two rims, a point inside each that lies outside the solid, and a connection between
// the rims over the rest of the surface. The point test rejects the side wall of a peg, which also
// has two rims but surrounds material. The connection is sought by flooding from both rims over
// polygons that are not members, until one flood meets the other.
int KvShellHoleCandidate::IsThroughHole(const KvShell& shell, const KvShellLattice& lattice) const {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvPrintf("KvShellHoleCandidate::IsThroughHole\n");
        KvPrintf("  Need search table.\n");
        return 0;
    }
    if (loop.GetN() != 2) return 0;
    for (const auto& l : loop)
        if (lattice.CheckInsideSolid(LoopInsidePoint(shell, l)) != KVOUTSIDE) return 0;

    KvKeyStore visited[2];
    KvArray<KvShellPolygonHandle> front[2];
    for (int j = 0; j < 2; ++j) {
        PrepareVisitedSet(visited[j], shell.GetNumPolygon() / 4 + 1);
        const auto& l = loop[j];
        for (int64_t i = 0; i < l.GetN(); ++i) {
            int64_t count = 0;
            KvShellPolygonView list;
            table->FindPolygonListByEdge(count, list, &shell, l[(i + l.GetN() - 1) % l.GetN()], l[i]);
            if (count != 2) continue;
            const bool in0 = Includes(shell, list[0]), in1 = Includes(shell, list[1]);
            if (in0 == in1) continue;
            const KvShellPolygonHandle other = in0 ? list[1] : list[0];
            visited[j].AddKey(shell.GetSearchKey(other));
            front[j].Append(other);
        }
    }
    // The sides take turns, one polygon each, so with two separate regions the search ends once
    // the smaller is used up, without covering the larger.
    for (;;) {
        for (int s = 0; s < 2; ++s) {
            // An exhausted front means the rims are joined only through the candidate, so capping
            // them would split the surface into separate pieces.
            if (front[s].GetN() == 0) return 0;
            const int o = 1 - s;
            const KvShellPolygonHandle p = front[s][0];
            const int64_t n = shell.GetNumVertexOfPolygon(p);
            for (int64_t i = 0; i < n; ++i) {
                const KvShellPolygonHandle q = table->GetNeighborPolygon(&shell, p, i);
                if (!q) continue;
                const uint32_t key = shell.GetSearchKey(q);
                if (visited[s].IsIncluded(key) || Includes(shell, q)) continue;
                if (visited[o].IsIncluded(key)) return 1;
                front[s].Append(q);
                visited[s].AddKey(key);
            }
            front[s].DeleteBySwapping(0);
        }
    }
}

int KvShellHoleCandidate::FitBoundaryLoopPlane(double deviation[2], KvPlane plane[2], const KvShell& shell) const {
    if (loop.GetN() != 2) return 0;
    for (int j = 0; j < 2; ++j) {
        KvArray<KvVec3, 16> points;
        LoopPositions(points, shell, loop[j]);
        KvVec3 o, n;
        if (KvGetLeastSquarePlane(o, n, points.GetN(), points.GetArray()) != 1) {
            // The huge deviation marks a failed fit, since the function still returns 1; the zero
            // normal stored with it is not usable as a direction.
            deviation[j] = 1e32;
            plane[j].origin = KvVec3();
            plane[j].normal = KvVec3();
            continue;
        }
        n = NormalizeLoosely(n);
        double worst = 0.0;
        for (const KvVec3& v : points) worst = std::max(worst, std::fabs(n.Dot(v - o)));
        deviation[j] = worst;
        plane[j].origin = o;
        plane[j].normal = n;
    }
    return 1;
}

namespace {

void DeleteTriangles(KvShell& shell, const KvArray<KvShellPolygonHandle>& triangles) {
    for (KvShellPolygonHandle t : triangles) shell.DeletePolygon(t);
}

}  // namespace

// Caps each rim, collecting the new triangles so that trouble at a later rim can undo the earlier
// ones. The wall polygons are still in the shell on return; taking them out is left to the caller.
int KvShellHoleCandidate::FillBoundaryLoop(KvShell& shell, KvShellLattice& lattice, int verbose) {
    KvArray<KvShellPolygonHandle> triangles;
    for (const auto& l : loop) {
        const KvShellPolygonHandle cap = shell.AddPolygon(l.GetN(), l.GetArray());
        if (!cap) {
            DeleteTriangles(shell, triangles);
            return 0;
        }
        shell.SetColorOfPolygon(cap, KvCyanColor());
        // A three-vertex rim is already its own triangle.
        if (l.GetN() == 3) {
            triangles.Append(cap);
            continue;
        }
        KvArray<KvShellPolygonHandle> made;
        const int split = shell.Triangulate(made, cap, 1);
        if (split != 1 || made.GetN() == 0) {
            // After a failed split the cap is still a whole polygon and not yet listed in
            // triangles, so it needs its own deletion.
            if (split != 1) shell.DeletePolygon(cap);
            if (verbose == 1) KvErrorPrintf("Triangulation failure.\n");
            DeleteTriangles(shell, triangles);
            return 0;
        }
        for (KvShellPolygonHandle t : made) triangles.Append(t);
    }
    // The caps get their normals now: the later passes walk and shoot over them.
    for (KvShellPolygonHandle t : triangles) shell.AutoComputeNormal(t, 0, 0);
    // All triangles enter the lattice before the first check, so the caps are present there when
    // one another are tested.
    for (KvShellPolygonHandle t : triangles) lattice.AddPolygon(t);
    for (KvShellPolygonHandle t : triangles) {
        if (!lattice.CheckPolygonIntersection(t)) continue;
        if (verbose == 1) KvErrorPrintf("Intersection Check Failure.\n");
        for (KvShellPolygonHandle u : triangles) lattice.DeletePolygon(u);
        DeleteTriangles(shell, triangles);
        return 0;
    }
    return 1;
}
