/*
 * Fills an outline with triangles by running a planar advancing front, then hands the triangles
 * back as shell vertices. Outlines and loose vertices go in first, Begin sets the projection and
 * prepares the front, Run advances it, and GetTriangles reads the result. A map from shell search
 * key to mesher vertex lets outlines share vertices. The two free functions at the end only move
 * points.
 */
#include "bubble/hole_fill.h"

#include <cmath>

#include "foundation/types.h"

KvBubbleHoleFill::KvBubbleHoleFill(KvBubble2dAdvancingFront& mesher, const KvTensorField* field) : mesher_(mesher) {
    mesher_.CleanUp();
    mesher_.sizeField = field;
}

// Grows with the square root of the vertex count, rounded down: 100 vertices give 2 * 10 + 4 = 24,
// and none give 4.
int64_t KvBubbleHoleFill::LatticeSize(int64_t nVertex) {
    return 2 * static_cast<int64_t>(std::sqrt(static_cast<double>(nVertex))) + 4;
}

// A shell vertex already added returns its existing mesher vertex, and the new position is
// ignored.
KvShell2dVertexHandle KvBubbleHoleFill::AddVertex(const KvShell& shell, KvShellVertexHandle v, const KvVec3& at) {
    const uint32_t key = shell.GetSearchKey(v);
    if (KvShell2dVertexHandle w = planar_.FindElement(key)) return w;
    const KvShell2dVertexHandle w = mesher_.AddVertex(at, 0);
    if (!w) return nullptr;
    mesher_.SetVertexPointer(w, v);
    planar_.AddElement(key, w);
    return w;
}

KvShell2dVertexHandle KvBubbleHoleFill::AddLooseVertex(const KvVec3& at) { return mesher_.AddVertex(at, 0); }

void KvBubbleHoleFill::AddOutline(const KvShell& shell, int64_t n, const KvShellVertexHandle* v, const KvVec3* at,
                                  bool closingFirst, bool reversed) {
    KvArray<KvShell2dVertexHandle, 32> w;
    w.Alloc(n, 0);
    for (int64_t i = 0; i < n; ++i) w[i] = AddVertex(shell, v[i], at[i]);
    for (int64_t s = 0; s < n; ++s) {
        // Side s joins vertex i and i + 1; with the closing side first, side
        // 0 is the one from the last vertex to the first.
        const int64_t i = closingFirst ? (s + n - 1) % n : s;
        // With four vertices and the closing side first, i runs 3, 0, 1, 2. Reversing swaps the
        // ends of each side but not the order in which sides are added.
        KvShell2dVertexHandle a = w[i], b = w[(i + 1) % n];
        if (reversed) std::swap(a, b);
        if (a && b && a != b) mesher_.AddEdge(a, b);
    }
}

// Without a plane the projection is fitted, so the vertices must be added before this call.
KVRESULT KvBubbleHoleFill::Begin(const KvPlane* plane, int64_t cells) {
    if (plane)
        mesher_.SetProjectionPlane(*plane);
    else if (!mesher_.SetProjectionFromBestFitPlane())
        return KVERR;
    return mesher_.PrepareFront(cells, cells);
}

// The weak pair step is tried only when no pending edge advances, and any success goes back to
// advancing. The fill is complete when no edge is left.
KVBOOL KvBubbleHoleFill::Run(int64_t reach) {
    while (mesher_.AdvanceFromPendingEdges(reach) || mesher_.FindRemoveWeakEdgeVertexPair(reach)) {
    }
    return mesher_.GetNumEdge() == 0 ? 1 : 0;
}

// Each triangle appends three handles in a row. On KVERR, out may hold the triangles gathered so
// far.
KVRESULT KvBubbleHoleFill::GetTriangles(KvArray<KvShellVertexHandle>& out) const {
    out.Set(0, nullptr);
    for (KvShell2dTriangleHandle t = mesher_.FindNextTriangle(nullptr); t; t = mesher_.FindNextTriangle(t))
        for (KvShell2dVertexHandle w : mesher_.GetTriangle(t)->vertex) {
            const auto v = static_cast<KvShellVertexHandle>(mesher_.GetVertexPointer(w));
            if (!v) return KVERR;
            out.Append(v);
        }
    return KVOK;
}

// Turns each point into the plane through c while keeping its distance from c; normal must have
// unit length. With c at the origin and normal z, (3, 0, 4) becomes (5, 0, 0).
void KvBubbleFlattenRadially(int64_t n, KvVec3* points, const KvVec3& c, const KvVec3& normal) {
    for (int64_t i = 0; i < n; ++i) {
        const KvVec3 d = points[i] - c;
        const double length = d.Length();
        KvVec3 e = d - normal * normal.Dot(d);
        const double e2 = e.SquareLength();
        if (e2 > KvTolerance * KvTolerance) e = e / std::sqrt(e2);
        points[i] = c + e * length;
    }
}

void KvStretchAcrossLongestEdge(KvShell2d& mesher) {
    KvShell2dEdgeHandle longest = nullptr;
    double length = 0.0;
    for (KvShell2dEdgeHandle e = mesher.FindNextEdge(nullptr); e; e = mesher.FindNextEdge(e)) {
        KvShell2dVertexHandle a = nullptr, b = nullptr;
        if (!mesher.GetEdgeVertex(e, a, b)) continue;
        const double l = (mesher.GetVertexPosition(b) - mesher.GetVertexPosition(a)).Length();
        if (!longest || l > length) {
            longest = e;
            length = l;
        }
    }
    KvShell2dVertexHandle a = nullptr, b = nullptr;
    if (!longest || !mesher.GetEdgeVertex(longest, a, b)) return;
    const KvVec3 origin = mesher.GetVertexPosition(a);
    const KvVec3 d = mesher.GetVertexPosition(b) - origin;
    const double d2 = d.SquareLength();
    // A zero length would divide by zero below; the negated test also stops on NaN.
    if (!(d2 > 0.0)) return;
    for (KvShell2dVertexHandle v = mesher.FindNextVertex(nullptr); v; v = mesher.FindNextVertex(v)) {
        const KvVec3 p = mesher.GetVertexPosition(v);
        // The foot on the edge's line stays put and only the offset from it grows, so (2, 0.001,
        // 0) beside an edge along x from the origin moves to (2, 1, 0).
        const KvVec3 foot = origin + d * ((p - origin).Dot(d) / d2);
        mesher.SetVertexPosition(v, foot + (p - foot) * 1000.0);
    }
}
