/*
 * Starts from the eight faces of the octahedron, cuts them down plane by plane, then averages what
 * is left into one direction. The order of steps in a cut matters: crossed edges get new vertices,
 * these are threaded into the polygons sharing the edge, polygons on both sides are cut back, and
 * whatever still has a negative corner is removed. Edges are found through the attached search
 * table. Cuts accumulate until the octahedron is built again.
 */
#include "blayer/octahedron_shell.h"

#include "foundation/plane.h"

KvOctahedronShell::KvOctahedronShell() {
    AttachSearchTable(&searchTable);
    MakeOctahedron();
}

// The table is a member and so is destroyed before the KvShell base; it is detached here while it
// still exists.
KvOctahedronShell::~KvOctahedronShell() { DetachSearchTable(); }

void KvOctahedronShell::MakeOctahedron() {
    CleanUp();
    const KvVec3 corner[6] = {KvVec3(1, 0, 0), KvVec3(-1, 0, 0), KvVec3(0, 1, 0),
                              KvVec3(0, -1, 0), KvVec3(0, 0, 1), KvVec3(0, 0, -1)};
    KvShellVertexHandle v[6];
    for (int i = 0; i < 6; ++i) v[i] = AddVertex(corner[i]);
    const int tri[8][3] = {{0, 2, 4}, {1, 2, 4}, {0, 3, 4}, {1, 3, 4}, {0, 2, 5}, {1, 2, 5}, {0, 3, 5}, {1, 3, 5}};
    for (const auto& t : tri) {
        const KvShellVertexHandle c[3] = {v[t[0]], v[t[1]], v[t[2]]};
        AddPolygon(3, c);
    }
    nCut = 0;
}

int KvOctahedronShell::SideOf(const KvPlane& plane, KvShellVertexHandle v) const {
    return plane.GetSideOfPlane(GetVertex(v)->position);
}

void KvOctahedronShell::CutByPlane(const KvVec3& n) {
    KvVec3 unit = n;
    if (!unit.Normalize()) return;
    const KvPlane plane(KvVec3(0, 0, 0), unit);
    KvArray<CutVertex, 16> cuts;
    AddCutVertex(plane, cuts);
    InsertCutVertex(cuts);
    TrimPolygon(plane);
    DeleteNegativeSide(plane);
    ++nCut;
}

void KvOctahedronShell::AddCutVertex(const KvPlane& plane, KvArray<CutVertex, 16>& cuts) {
    KvShellEdgeHandle edge = nullptr;
    while (searchTable.FindNextEdge(this, edge)) {
        KvShellVertexHandle a = nullptr, b = nullptr;
        if (!searchTable.GetEdge(this, a, b, edge)) continue;
        const KvVec3 pa = GetVertex(a)->position, pb = GetVertex(b)->position;
        const int sa = SideOf(plane, a), sb = SideOf(plane, b);
        KvVec3 x;
        // With normal (1, -1, 0), the edge from (1, 0, 0) to (0, 1, 0) gets a new vertex at (0.5,
        // 0.5, 0). It belongs to no polygon until InsertCutVertex places it.
        if (sa * sb < 0) {
            if (plane.GetIntersectionHighPrecision(x, pa, pb - pa)) cuts.Append(CutVertex{a, b, AddVertex(x)});
        } else if (sa == 0 && sb > 0) {
            // A vertex that counts as on the plane gets no twin; it is moved to where its edge to
            // the kept side meets the plane.
            if (plane.GetIntersectionHighPrecision(x, pa, pb - pa)) ModifyVertexPosition(a, x);
        } else if (sb == 0 && sa > 0) {
            if (plane.GetIntersectionHighPrecision(x, pb, pa - pb)) ModifyVertexPosition(b, x);
        }
    }
}

void KvOctahedronShell::InsertCutVertex(const KvArray<CutVertex, 16>& cuts) {
    for (int64_t c = 0; c < cuts.GetN(); ++c) {
        const CutVertex& cut = cuts[c];
        const KvShellPolygonView users = searchTable.FindPolygonListByEdge(this, cut.a, cut.b);
        if (!users) continue;
        // The list changes as the polygons are rewritten.
        KvArray<KvShellPolygonHandle, 4> polygons;
        users.CopyTo(polygons);
        for (int64_t p = 0; p < polygons.GetN(); ++p) {
            int64_t n = 0;
            const KvShellVertexHandle* corner = nullptr;
            if (!GetVertexListOfPolygon(n, corner, polygons[p]) || n < 3) continue;
            KvArray<KvShellVertexHandle, 16> list;
            for (int64_t i = 0; i < n; ++i) list.Append(corner[i]);
            for (int64_t i = 0; i < n; ++i) {
                const KvShellVertexHandle u = list[i], w = list[(i + 1) % n];
                // Polygons may run along a shared edge in either direction, so both orders match.
                // On the closing edge i + 1 equals n and the new vertex goes at the end.
                if ((u == cut.a && w == cut.b) || (u == cut.b && w == cut.a)) {
                    list.Insert(i + 1, cut.v);
                    ModifyPolygon(polygons[p], list.GetN(), list.GetArray());
                    break;
                }
            }
        }
    }
}

void KvOctahedronShell::TrimPolygon(const KvPlane& plane) {
    for (KvShellPolygonHandle pl = FindNextPolygon(nullptr); pl; pl = FindNextPolygon(pl)) {
        int64_t n = 0;
        const KvShellVertexHandle* corner = nullptr;
        if (!GetVertexListOfPolygon(n, corner, pl)) continue;
        int64_t lastNegative = -1, lastPositive = -1, nOn = 0, on[2] = {-1, -1};
        for (int64_t i = 0; i < n; ++i) {
            const int s = SideOf(plane, corner[i]);
            if (s < 0) lastNegative = i;
            if (s > 0) lastPositive = i;
            if (s == 0) {
                if (nOn < 2) on[nOn] = i;
                ++nOn;
            }
        }
        if (lastNegative < 0 || lastPositive < 0 || nOn != 2) continue;
        const int64_t p = on[0], q = on[1], b = lastPositive;
        KvArray<KvShellVertexHandle, 16> kept;
        // The two on-plane corners split the ring into two runs, and any positive corner tells
        // which to keep. For sides +, 0, -, 0 the on-plane corners are 1 and 3 and b is 0, outside
        // them, so corners 3, 0, 1 are kept.
        if (p < b && b < q) {
            for (int64_t i = p; i <= q; ++i) kept.Append(corner[i]);
        } else {
            for (int64_t i = q; i < n; ++i) kept.Append(corner[i]);
            for (int64_t i = 0; i <= p; ++i) kept.Append(corner[i]);
        }
        if (kept.GetN() > 2) ModifyPolygon(pl, kept.GetN(), kept.GetArray());
    }
}

void KvOctahedronShell::DeleteNegativeSide(const KvPlane& plane) {
    // One negative corner condemns a whole polygon, so straddling polygons must be trimmed before
    // this. Handles are collected first because deleting would disturb the walk.
    KvArray<KvShellPolygonHandle, 16> polygons;
    for (KvShellPolygonHandle pl = FindNextPolygon(nullptr); pl; pl = FindNextPolygon(pl)) {
        int64_t n = 0;
        const KvShellVertexHandle* corner = nullptr;
        if (!GetVertexListOfPolygon(n, corner, pl)) continue;
        for (int64_t i = 0; i < n; ++i)
            if (SideOf(plane, corner[i]) < 0) {
                polygons.Append(pl);
                break;
            }
    }
    for (int64_t i = 0; i < polygons.GetN(); ++i) DeletePolygon(polygons[i]);
    KvArray<KvShellVertexHandle, 16> vertices;
    for (KvShellVertexHandle v = FindNextVertex(nullptr); v; v = FindNextVertex(v))
        if (SideOf(plane, v) < 0) vertices.Append(v);
    for (int64_t i = 0; i < vertices.GetN(); ++i) DeleteVertex(vertices[i]);
}

int KvOctahedronShell::GetAverageDirection(KvVec3& direction) const {
    if (GetNumPolygon() == 0) return 0;
    KvVec3 sum(0, 0, 0);
    for (KvShellPolygonHandle pl = FindNextPolygon(nullptr); pl; pl = FindNextPolygon(pl)) {
        KvVec3 c;
        // Each polygon adds its centre once, whatever its area. The uncut octahedron sums to zero
        // and gives 0; its upper half sums to (0, 0, 4/3) and gives (0, 0, 1).
        GetCenterOfPolygon(c, pl);
        sum += c;
    }
    direction = sum;
    return direction.Normalize() ? 1 : 0;
}
