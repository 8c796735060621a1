#include "bubble/bubble.h"

#include <cmath>

#include "bubble/boundary_records.h"
#include "bubble/bubble_shell.h"

void KvBubble::Initialize() {
    flags = KV_BUBBLE_INITIAL_FLAGS;
    ownerThread = -1;
    position = KvVec3();
    axes.LoadIdentity();
    SetSize(1.0);
    velocity = KvVec3();
    tofuBias[0] = tofuBias[1] = 0.0f;
    adjacency.Set(0, nullptr);
}

void KvBubbleScaleAxes(KvMatrix3x3& out, const KvMatrix3x3& axes, const double size[3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.m[r * 3 + c] = axes.m[r * 3 + c] * size[c];
}

KvMatrix3x3& KvBubble::GetScaledAxes(KvMatrix3x3& out) const {
    KvBubbleScaleAxes(out, axes, size);
    return out;
}

double KvBubbleMetricLengthSquared(const KvMatrix3x3& axes, const double size[3], const KvVec3& d) {
    KvVec3 x;
    // Axes from the size field are orthonormal; a degenerate frame is read
    // as if it were, rather than failing the measure.
    if (!KvSolveLinearSystem3(x, axes, d)) axes.MulTranspose(x, d);
    const double a = x.x / size[0], b = x.y / size[1], c = x.z / size[2];
    return a * a + b * b + c * c;
}

double KvBubble::GetNormalizedDistanceSquared(const KvVec3& p, int bubbleType, int isotropic) const {
    const KvVec3 d = p - position;
    if (isotropic == 1 && bubbleType != KV_BUBBLE_TOFU) return d.SquareLength() / (size[0] * size[0]);
    return KvBubbleMetricLengthSquared(axes, size, d);
}

KVRESULT KvGetEllipsoidRadius(double& radius, const KvMatrix3x3& axes, const double size[3], const KvVec3& direction) {
    radius = 0.0;
    KvVec3 t;
    if (!KvSolveLinearSystem3(t, axes, direction)) return KVERR;
    const KvVec3 q(t.x / size[0], t.y / size[1], t.z / size[2]);
    const double q2 = q.SquareLength();
    if (!(q2 > KvTolerance * KvTolerance)) return KVERR;
    radius = t.Length() / std::sqrt(q2);
    return KVOK;
}

void KvBubbleMakeCornerOffset(KvVec3 offset[8], const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    int k = 0;
    for (double sa : {1.0, -1.0})
        for (double sb : {-1.0, 1.0})
            for (double sc : {-1.0, 1.0}) offset[k++] = a * sa + b * sb + c * sc;
}

void KvBubble::GetBoundaryLink(KvBubbleBoundaryItem& out) const {
    out = KvBubbleBoundaryItem();
    if (const KvBubbleVertex* vertex = GetNodeVertex())
        out = KvShellPointLocation::AtVertex(vertex->handle);
    else if (const KvBubbleEdge* edge = GetEdge())
        out = KvShellPointLocation::OnEdge(edge->vertex0, edge->vertex1);
    else if (const KvBubbleFace* face = GetFace())
        out = KvShellPointLocation::OnPolygon(face->handle);
}
