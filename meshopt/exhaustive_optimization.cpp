#include <algorithm>
#include <mutex>

#include "foundation/array.h"
#include "foundation/parallel.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/node_grouping.h"
#include "meshopt/smoother.h"

namespace {

// One corner whose scaled Jacobian enters the single-measure node quality
// (KvMeshQuality::GetMinJacobianDeterminantAroundNode): the node's own corner
// in each of its elements, and the far end of each of its edges in each
// element on that edge.
struct CornerRef {
    int type = 0;
    int corner = -1;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    // Corner positions, read once: while the node tries its candidates only
    // its own position changes (no other thread moves a neighbour), so only
    // the slots in `moving` are written before each measure.
    KvVec3 pos[KVMESH_MAX_NODE];
    uint32_t moving = 0;
};
using CornerRefs = KvArray<CornerRef, 128>;

// The walk from the node through its edges to those corners does not change
// while the node tries its candidates, only positions do: it is done once
// per node instead of once per candidate. False where the walk fails; the
// caller then measures the plain way.
bool CollectCorners(CornerRefs& refs, const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return false;
    const auto add = [&](KvMeshElem3dHandle h, KvMeshNodeHandle at) {
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (!e) return false;
        CornerRef r;
        r.type = e->GetType();
        e->GetNodeList(r.node);
        for (int c = 0; c < e->GetNumNode(); ++c) {
            if (r.node[c] == at) r.corner = c;
            if (r.node[c] == node) r.moving |= 1u << c;
        }
        KvMeshQuality::GetPositions(mesh, r.type, r.node, r.pos);
        return r.corner >= 0 && refs.Append(r);
    };
    for (KvMeshElem3dHandle h : n->elem3dList)
        if (!add(h, node)) return false;
    for (KvMeshEdgeHandle edge : n->edgeList) {
        const KvMeshNodeHandle other = mesh->GetOtherNodeOfEdge(edge, node);
        const KvMeshEdge* e = mesh->GetEdge(edge);
        if (!e || other.IsNull()) continue;
        for (KvMeshElem3dHandle h : e->elem3dList)
            if (!add(h, other)) return false;
    }
    return true;
}

// One corner's scaled Jacobian with the node at x.
KVRESULT MeasureAt(const KvMeshQuality& quality, CornerRef& r, const KvVec3& x, double& j) {
    for (uint32_t m = r.moving; m != 0; m &= m - 1) r.pos[__builtin_ctz(m)] = x;
    return quality.ComputeJacobianDeterminantAtCorner(j, r.type, r.pos, r.corner, 1, nullptr);
}

// The node's single-measure quality from the collected corners with the
// node at x (0 where a corner cannot be measured, as the plain way).
double MinScaledJacobian(const KvMeshQuality& quality, CornerRefs& refs, const KvVec3& x) {
    double value = KVMESH_QUALITY_NONE;
    for (CornerRef& r : refs) {
        double j;
        if (!MeasureAt(quality, r, x, j)) return 0.0;
        value = std::min(value, j);
    }
    return value;
}

// The same measure for a trial position that only has to be compared with
// `bound`: with a positive bound the walk stops at the first corner below it
// (the full minimum, or the 0 of an unmeasurable corner, would be below it
// too), so a rejected trial usually costs a corner or two. The walk starts
// at `start`, the corner that stopped the previous trial, which is usually
// the worst one again; the minimum does not depend on the order.
double MinScaledJacobianAgainst(const KvMeshQuality& quality, CornerRefs& refs, const KvVec3& x, double bound,
                                int64_t& start) {
    if (!(bound > 0.0)) return MinScaledJacobian(quality, refs, x);
    const int64_t n = refs.GetN();
    double value = KVMESH_QUALITY_NONE;
    for (int64_t i = 0, k = start < n ? start : 0; i < n; ++i, k = k + 1 < n ? k + 1 : 0) {
        double j;
        if (!MeasureAt(quality, refs[k], x, j)) return 0.0;
        if (j < bound) {
            start = k;
            return j;
        }
        value = std::min(value, j);
    }
    return value;
}

}  // namespace

int KvMeshSmoother::ExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio,
                                           int trace) const {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec || !ratio) return 0;
    const double r = *ratio;
    const KvVec3 x = rec->pos;

    // Every candidate comes from the position on entry.
    KvArray<KvVec3, 64> candidate;
    candidate.Alloc(rec->edgeList.GetN() + rec->elem2dList.GetN() + rec->elem3dList.GetN(), 0);
    candidate.Set(0, nullptr);
    for (KvMeshEdgeHandle e : rec->edgeList) {
        const KvMeshEdge* ed = mesh->GetEdge(e);
        if (!ed) continue;
        const KvMeshNodeHandle other = ed->node[0] == node ? ed->node[1] : ed->node[0];
        candidate.Append(x * (1.0 - r) + mesh->GetNodePosition(other) * r);
    }
    for (KvMeshElem2dHandle f : rec->elem2dList) {
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        if (!face) continue;
        KvMeshNodeHandle corner[4];
        const int k = face->GetNodeList(corner);
        for (int i = 0; i < k; ++i) {
            if (corner[i] != node) continue;
            const KvVec3 a = mesh->GetNodePosition(corner[(i + 1) % k]);
            const KvVec3 b = mesh->GetNodePosition(corner[(i - 1 + k) % k]);
            candidate.Append(x + (a + b - x * 2.0) * r);
            break;
        }
    }
    for (KvMeshElem3dHandle e : rec->elem3dList) {
        const KvMeshElem3d* el = mesh->GetElem3d(e);
        if (!el) continue;
        if (el->GetType() == KVMESH_PYRAMID && el->GetNode(4) == node) {
            KvVec3 sum;
            for (int i = 0; i < 4; ++i) sum += mesh->GetNodePosition(el->GetNode(i)) - x;
            candidate.Append(x + sum * r);
            continue;
        }
        KvMeshNodeHandle c[3];
        if (!mesh->GetOrientedConvexCornerAtNode(c, e, node)) continue;
        const KvVec3 s = mesh->GetNodePosition(c[0]) + mesh->GetNodePosition(c[1]) + mesh->GetNodePosition(c[2]);
        candidate.Append(x + (s - x * 3.0) * r);
    }

    const int mode = useMultipleMeasure == 1 ? 1 : 0;
    KvMeshQuality quality;
    CornerRefs refs;
    if (mode == 0 && trace != 1 && CollectCorners(refs, mesh, node)) {
        // The same judgement as below: a candidate stays when the smallest
        // scaled Jacobian around the node does not drop.
        double best = MinScaledJacobian(quality, refs, mesh->GetNodePosition(node));
        int moved = 0;
        int64_t start = 0;
        for (const KvVec3& c : candidate) {
            const KvVec3 s = mesh->GetNodePosition(node);
            mesh->SetNodePosition(node, c);
            const double now = MinScaledJacobianAgainst(quality, refs, mesh->GetNodePosition(node), best, start);
            if (now < best) {
                mesh->SetNodePosition(node, s);
                continue;
            }
            best = now;
            moved = 1;
        }
        return moved;
    }
    KvMeshNodeQuality best;
    quality.MeasureNodeQuality(best, mesh, node, mode);
    if (trace == 1) quality.PrintNodeQuality(mesh, node);

    int moved = 0;
    for (const KvVec3& c : candidate) {
        const KvVec3 s = mesh->GetNodePosition(node);
        mesh->SetNodePosition(node, c);
        if (trace == 1) {
            KvPrintf("Testing=%s\n", c.Txt("%10.6lf %10.6lf %10.6lf"));
            quality.PrintNodeQuality(mesh, node);
        }
        KvMeshNodeQuality now = best;
        if (quality.CheckNodeQualityViolation(now, best, mesh, node, mode, 0)) {
            if (trace == 1) KvPrintf("Improvement!\n");
            best = now;
            moved = 1;
        } else {
            mesh->SetNodePosition(node, s);
        }
    }
    return moved;
}

int KvMeshSmoother::TryExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio,
                                              int trace) const {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (trace == 1 && rec) KvPrintf("Watch: NdKey=%d\n", static_cast<int>(rec->searchKey));
    if (!rec || rec->elem2dList.GetN() == 0) return 0;
    // Face-group and fixed nodes hold internal interfaces in place, as the
    // boundary holds the outer surface.
    if (mesh->IsBoundaryNode(node) || IsPinnedNode(mesh, node)) return 0;
    if (trace == 1) KvPrintf("Go for exhaustive.\n");
    return ExhaustiveOptimization(mesh, node, ratio, trace);
}

void KvMeshSmoother::ExhaustiveOptimizationAll_Thread(ExhaustiveOptimizationAll_ThreadInfo* info) {
    for (int64_t i = 0; i < info->nNode; ++i) {
        info->ticker.Increment();
        const KvMeshNodeHandle h = info->node[i];
        info->smoother->TryExhaustiveOptimization(info->mesh, h, &info->ratio, h == info->watchNode ? 1 : 0);
    }
}

int KvMeshSmoother::ExhaustiveOptimizationAll(KvHexDominantMesh* mesh, const double* ratio, KvMeshQuality* quality,
                                              const KvMeshNodeGrouping& grouping,
                                              const KvMeshNodeHandle* watchNode) const {
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumNode());
    std::mutex tickerMutex;
    const KvMeshNodeHandle watch = watchNode ? *watchNode : KvMeshNodeHandle();
    const double r = ratio ? *ratio : 0.0;

    const int n = grouping.GetNumFirstLevelBatch();
    KvArray<ExhaustiveOptimizationAll_ThreadInfo, 1> info;
    if (n > 0 && info.Set(n, nullptr)) {
        for (int i = 0; i < n; ++i) {
            ExhaustiveOptimizationAll_ThreadInfo& t = info[i];
            t.smoother = this;
            t.mesh = mesh;
            t.ratio = r;
            t.quality = quality;
            grouping.GetFirstLevelBatch(t.nNode, t.node, i);
            t.watchNode = watch;
            t.ticker = KvThreadProgressCounter();
            t.ticker.Begin(&progress, &tickerMutex);
        }
        KvRunInParallel(ExhaustiveOptimizationAll_Thread, info.GetN(), info.GetArray());
    }

    int64_t nRest = 0;
    const KvMeshNodeHandle* rest = nullptr;
    grouping.GetRemainingBatch(nRest, rest);
    for (int64_t i = 0; i < nRest; ++i) {
        progress.Increment();
        TryExhaustiveOptimization(mesh, rest[i], &r, rest[i] == watch ? 1 : 0);
    }
    progress.End();
    return 1;
}
