// Edge bubbles along the const edges: each const edge is walked from both
// ends at once, a bubble diameter per step, so that the two walks meet in
// the middle with a small overlap.
#include <cmath>
#include <cstdio>

#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/arc_length_polyline.h"
#include "foundation/error.h"
#include "foundation/printf.h"

namespace {

// The field's metric at one point: a size (isotropic JerryBean) or the
// scaled axes M, whose column k is axis k times size k.
struct Metric {
    bool isotropic = false;
    double size = 0.0;
    KvMatrix3x3 m;

    void Query(const KvTensorField& field, const KvVec3& p, const KvBubbleEdge& on) {
        const KvShellPointLocation hint = KvShellPointLocation::OnEdge(on.vertex0, on.vertex1);
        if (isotropic) {
            size = field.GetSize(p, &hint);
            return;
        }
        double s[3];
        KvMatrix3x3 axes;
        field.GetTensor(axes, s[0], s[1], s[2], p, &hint);
        KvBubbleScaleAxes(m, axes, s);
    }
    // M⁻¹v; the zero vector where the field has no extent.
    KvVec3 Local(const KvVec3& v) const {
        KvVec3 u;
        if (!KvSolveLinearSystem3Relative(u, m, v)) return KvVec3();
        return u;
    }
    // Centre to surface of the bubble here, along d.
    KvVec3 Radius(KvVec3 d, int type) const {
        if (isotropic) {
            d.Normalize();
            return d * size;
        }
        KvVec3 u = Local(d);
        u.Normalize();
        if (type == KV_BUBBLE_TOFU) {
            // Out to the surface of the cube [-1, 1]^3 along u.
            const double big = std::fmax(std::fabs(u.x), std::fmax(std::fabs(u.y), std::fabs(u.z)));
            u = 2.0 * big <= 1.0 ? u * 2.0 : u / big;
        }
        return m * u;
    }
    // Length of v in this metric: 2 for two bubbles that just touch.
    double Measure(const KvVec3& v, int type) const {
        if (isotropic) return v.Length() / size;
        const KvVec3 u = Local(v);
        if (type == KV_BUBBLE_TOFU) return std::fmax(std::fabs(u.x), std::fmax(std::fabs(u.y), std::fabs(u.z)));
        return u.Length();
    }
};

// One of the two walks, over the const edge's vertex positions in its own
// sense; segment j of the reversed walk is chain edge (n - 1 - j).
struct Walker {
    KvArray<KvVec3> points;
    KvArcLengthPolyline line;
    Metric metric;
    bool reversed = false;
    bool moved = false;

    int64_t Edge(int64_t nEdge) const {
        int64_t j = line.GetSegmentIndex();
        if (j < 0) j = 0;
        if (j >= nEdge) j = nEdge - 1;
        return reversed ? nEdge - 1 - j : j;
    }
    KvVec3 Direction() const {
        const int64_t j = line.GetSegmentIndex();
        return j + 1 < points.GetN() ? points[j + 1] - points[j] : KvVec3();
    }
};

}  // namespace

KVRESULT KvBubbleStore::AddEdgeBubbleOnConstEdge(int64_t& count, double& closingOverlap, const double& shrink,
                                                 KvBubbleEdgeGroup* constEdge, KvTensorField* field, int type,
                                                 int trialOnly) {
    count = 0;
    closingOverlap = 0.0;
    const KvBubbleEdgeGroup& group = *constEdge;
    const int64_t n = group.vertexList.GetN();
    const bool loop = group.isLoop == 1;
    const int64_t nEdge = group.edgeChain.GetN();
    if (n < 2 || nEdge != (loop ? n : n - 1)) return KVOK;

    // Both walks are open polylines; a loop's repeat their common start at
    // the end, so that every segment is a chain edge.
    Walker walker[2];
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 p;
        shell.GetVertexPosition(p, group.vertexList[i]);
        walker[0].points.Append(p);
    }
    if (loop) walker[0].points.Append(walker[0].points[0]);
    const int64_t m = walker[0].points.GetN();
    for (int64_t i = 0; i < m; ++i) walker[1].points.Append(walker[0].points[m - 1 - i]);
    walker[1].reversed = true;
    for (Walker& w : walker) {
        w.line.SetPolyline(w.points.GetN(), w.points.GetArray(), 0);
        w.metric.isotropic = isotropic == 1 && type == KV_BUBBLE_JERRYBEAN;
        w.metric.Query(*field, w.line.GetPosition(), *GetEdge(group.edgeChain[w.Edge(nEdge)]));
    }
    double remaining = walker[0].line.GetTotalLength();

    int64_t nodes = GetNumBubble();
    auto place = [&](const KvVec3& p, KvBubbleEdge* edge) -> KVRESULT {
        if (trialOnly != 1) {
            KvBubble* bubble = CreateBubble(type);
            if (!bubble) {
                KvErrorPrintf("KvBubbleStore::AddEdgeBubbleOnConstEdge()\n");
                KvErrorPrintf("  Out of memory.\n");
                return KVERR;
            }
            bubble->position = p;
            bubble->SetKind(KV_BUBBLE_EDGE);
            bubble->boundaryLink = edge;
        }
        ++count;
        if (++nodes > nodeLimit) {
            char detail[128];
            std::snprintf(detail, sizeof detail, "Exceeded %lld nodes.", static_cast<long long>(nodeLimit));
            KvExitWithErrorCode(KV_BUBBLE_ERR_TOO_MANY_NODES, detail);
        }
        return KVOK;
    };
    if (loop && !place(walker[0].points[0], GetEdge(group.edgeChain[0]))) return KVERR;

    bool anyMoved = true;
    while (anyMoved && remaining > 0.0) {
        walker[0].moved = walker[1].moved = false;
        for (int w = 0; w < 2; ++w) {
            Walker& me = walker[w];
            const double step = 2.0 * (1.0 - shrink) * me.metric.Radius(me.Direction(), type).Length();
            remaining -= step;
            if (remaining < 0.0 || step < KvTolerance) break;
            me.line.MoveByDistance(step);
            KvBubbleEdge* edge = GetEdge(group.edgeChain[me.Edge(nEdge)]);
            me.metric.Query(*field, me.line.GetPosition(), *edge);
            const double h = me.metric.Measure(walker[0].line.GetPosition() - walker[1].line.GetPosition(), type);
            closingOverlap = (2.0 - h) * 0.5;
            me.moved = true;
            if (!place(me.line.GetPosition(), edge)) return KVERR;
        }
        anyMoved = walker[0].moved || walker[1].moved;
    }
    return KVOK;
}

KVRESULT KvBubbleStore::AddEdgeBubble(KvTensorField* field, int type, double overlapCorrection) {
    for (auto* it = constEdgeList.first; it; it = it->next) {
        KvBubbleEdgeGroup* group = &it->payload;
        if (group->edgeBubblesGiven == 1) continue;
        double best = 1e32;
        double chosen = overlapCorrection + 0.1;
        for (int k = 0; k <= 20; k += 4) {
            const double trial = k / 100.0;
            int64_t count = 0;
            double overlap = 0.0;
            if (!AddEdgeBubbleOnConstEdge(count, overlap, trial, group, field, type, 1)) return KVERR;
            if (std::fabs(best - 0.1) > std::fabs(overlap - 0.1)) {
                best = overlap;
                chosen = trial;
            }
        }
        int64_t count = 0;
        double overlap = 0.0;
        if (!AddEdgeBubbleOnConstEdge(count, overlap, chosen, group, field, type, 0)) return KVERR;
    }
    return KVOK;
}

int64_t KvBubbleStore::EstimateNumEdgeBubble(KvTensorField* field, int type) {
    int64_t total = 0;
    for (auto* it = constEdgeList.first; it; it = it->next) {
        int64_t count = 0;
        double overlap = 0.0;
        AddEdgeBubbleOnConstEdge(count, overlap, 0.1, &it->payload, field, type, 1);
        total += count;
    }
    return total;
}
