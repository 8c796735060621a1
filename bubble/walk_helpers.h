#pragma once
// Pieces shared by the walks over the boundary shell (the face move, the
// slide): a polygon seen through its face frame, the coincidence test of
// the frame and the bound on the number of crossings.

#include <cstdint>

#include "bubble/bubble_shell.h"
#include "foundation/array.h"
#include "foundation/vector.h"
#include "shell/shell.h"

namespace kvbubble {

inline bool Coincide(const KvVec2& a, const KvVec2& b) {
    return (a - b).SquareLength() < KvTolerance * KvTolerance;
}

// A polygon's corners in its face frame beside their vertex handles.
struct FrameView {
    const KvBubbleFace* face = nullptr;
    int n = 0;
    KvArray<KvVec2, 8> q;
    const KvShellVertexHandle* v = nullptr;

    explicit FrameView(const KvBubbleFace* f) : face(f) {
        if (!f || !f->handle) return;
        n = static_cast<int>(f->GetProjectedVertices(q));
        v = f->handle->payload.vertexList.GetArray();
    }
    bool Empty() const { return n == 0; }
    int Next(int i) const { return i + 1 == n ? 0 : i + 1; }
    // Position of the vertex in the polygon, -1 when absent.
    int IndexOf(KvShellVertexHandle h) const {
        for (int i = 0; i < n; ++i)
            if (v[i] == h) return i;
        return -1;
    }
    // Index i of the side (i, i + 1) joining a and b either way, -1 when absent.
    int SideOf(KvShellVertexHandle a, KvShellVertexHandle b) const {
        for (int i = 0; i < n; ++i)
            if (SideJoins(i, a, b)) return i;
        return -1;
    }
    bool SideTouches(int i, KvShellVertexHandle h) const { return v[i] == h || v[Next(i)] == h; }
    bool SideJoins(int i, KvShellVertexHandle a, KvShellVertexHandle b) const {
        const KvShellVertexHandle c = v[i], d = v[Next(i)];
        return (c == a && d == b) || (c == b && d == a);
    }
    // Inside or on the border of the polygon.
    bool Holds(const KvVec2& p) const;
    // Strictly inside the polygon.
    bool HoldsStrictly(const KvVec2& p) const;
};

// A walk that crosses polygon sides a bounded number of times: a crossing
// through a vertex consumes no distance, so without a bound a walk could
// bounce between two polygons for ever.
class CrossingBound {
public:
    explicit CrossingBound(KvShellPolygonHandle start) { visited_.Append(start); }
    // False once the walk has crossed 1000 times, or 4 times as often as
    // it has met polygons; the crossing into the polygon is counted.
    bool Cross(KvShellPolygonHandle entered);

private:
    KvArray<KvShellPolygonHandle, 16> visited_;
    int64_t crossings_ = 0;
};

// v turned about the common line of two planes with the unit normals
// from and to, by the angle between them; v itself when the normals are
// parallel within the tolerance.
KvVec3 TurnAcrossFold(const KvVec3& v, const KvVec3& from, const KvVec3& to);

}  // namespace kvbubble
