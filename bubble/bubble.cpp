#include "bubble/bubble.h"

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
    listItem = nullptr;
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

double KvBubble::GetNormalizedDistanceSquared(const KvVec3& p, int bubbleType, int isotropic) const {
    const KvVec3 d = p - position;
    if (isotropic == 1 && bubbleType != KV_BUBBLE_TOFU) return d.SquareLength() / (size[0] * size[0]);
    KvVec3 x;
    // Axes from the size field are orthonormal; a degenerate frame is read
    // as if it were, rather than failing the measure.
    if (!KvSolveLinearSystem3(x, axes, d)) axes.MulTranspose(x, d);
    const double a = x.x / size[0], b = x.y / size[1], c = x.z / size[2];
    return a * a + b * b + c * c;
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
