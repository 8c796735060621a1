// The steps that turn the improved tet mesh into a hex-dominant one: the
// tet-to-hex conversion with the "-hdompp" loops, prisms, the pyramid passes with the smoothing that follows
// them, and the kill of flat tets on quads that ends every run. With a
// reduced-memory store the pyramid passes and the sliver kill work slice by
// slice of nodes along the longest axis.

#include <algorithm>

#include "foundation/interrupt.h"
#include "foundation/printf.h"
#include "foundation/run_beside.h"
#include "hexgen/hex_forcing.h"
#include "hexgen/pyramid_insertion.h"
#include "hexgen/tet_to_hdom_converter.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/region_transfer.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/improvement_steps.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/node_grouping.h"
#include "meshopt/node_settling.h"
#include "meshopt/node_waves.h"
#include "meshopt/smoother.h"

namespace {

constexpr int kSmoothingPasses = 10;
// Each "-hdompp" loop ends after this many passes even while it still gains.
constexpr int kMaxForcingPasses = 100;
constexpr double kOpenThreshold = 0.1;  // smallest scaled Jacobian of a rebuilt element
constexpr double kJoinThreshold = 0.2;  // of a pyramid joined from two tets
// Node groups of the smoothing after the pyramid passes. The order in which
// nodes move follows the groups, so their number is fixed rather than the
// thread count: the mesh is then the same for any "-nthread".
constexpr int kSmoothingGroups = 8;

// Runs `work`(first coordinate, last coordinate) once per slice of the node
// keys sorted along the longest axis, with the slice's elements pulled out
// of the store and pushed back after; `perSlice`() is asked before each
// slice. The interrupt is polled after each slice's work, before its
// elements go back.
template <class PerSlice, class Work>
void ForEachSlice(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvBubbleInterrupt* interrupt, int& axis,
                  PerSlice perSlice, Work work) {
    KvArray<uint32_t> key;
    KvArray<double> coordinate;
    axis = mesh->GetLongestAxis();
    KvMeshMakeNodeKeyListSortedByAxis(key, coordinate, *mesh, axis);
    for (int64_t first = 0; first < key.GetN();) {
        const int64_t size = perSlice();
        // A slice of no nodes would never end the walk.
        if (size < 1) break;
        const int64_t last = std::min<int64_t>(first + size, key.GetN()) - 1;
        KvArray<uint32_t> border;
        bulk->PullNodeRangeFromBulk(nullptr, border, *mesh, key.GetN(), key.GetArray(), first, last);
        work(coordinate[first], coordinate[last]);
        KvExitIfInterrupted(interrupt);
        bulk->PushBackToBulk(border, *mesh);
        mesh->RebuildSearchTables();
        first = last + 1;
    }
}

// The apex of every pyramid, once per pyramid in element order (an apex of
// several pyramids moves as often).
void CollectPyramidApexes(KvArray<KvMeshNodeHandle>& apex, const KvHexDominantMesh* mesh) {
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (e->GetType() == KVMESH_PYRAMID) apex.Append(e->GetNode(4));
    }
}

// Linear-programming steps for the apexes inside the volume, in the waves
// planned for them (one by one where none could be planned).
void SmoothPyramidApexes(KvHexDominantMesh* mesh, const KvMeshSmoother& smoother, int normalise,
                         KvMeshSmoother::NodeTopologyCache* faces, const KvArray<KvMeshNodeHandle>& apex,
                         const KvNodeWaves& waves, bool planned) {
    const auto inside = [mesh](KvMeshNodeHandle n) { return !mesh->IsBoundaryNode(n); };
    const auto lp = [&](KvMeshNodeHandle n) { smoother.LinearProgramming(mesh, n, 0, normalise, faces); };
    // A step reads its node's elements only; once they rest, so does the node.
    KvNodeSettling settling(mesh);
    const auto step = [&](KvMeshNodeHandle n) { settling.Visit(n, lp); };
    for (int pass = 0; pass < kSmoothingPasses; ++pass)
        if (planned)
            waves.Visit(step);
        else
            for (KvMeshNodeHandle n : apex)
                if (inside(n)) step(n);
}

// The corners of the pyramids that are not on the boundary, each once, in
// handle order. A corner of several pyramids is asked about once: the
// question walks every face around an inner node.
void CollectPyramidCorners(KvArray<KvMeshNodeHandle>& node, const KvHexDominantMesh* mesh) {
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (e->GetType() != KVMESH_PYRAMID) continue;
        for (int i = 0; i < 5; ++i) node.Append(e->GetNode(i));
    }
    std::sort(node.begin(), node.end());
    const auto end = std::unique(node.begin(), node.end());
    const auto inner =
        std::remove_if(node.begin(), end, [mesh](KvMeshNodeHandle n) { return mesh->IsBoundaryNode(n); });
    node.Alloc(inner - node.begin(), 1);
}

// The smoothing after the pyramid passes: pyramid apexes and corners, then
// exhaustive optimisation of every node, grouped for the threads.
void SmoothAfterPyramids(KvHexDominantMesh* mesh, int axis, double lo, double hi, int nThread) {
    KvMeshSmoother smoother;
    smoother.waveThreads = std::max(nThread, 1);
    // Every pass here moves nodes only: the apexes' facing triangles are
    // read once for both rounds.
    KvMeshSmoother::NodeTopologyCache faces(mesh);
    KvArray<KvMeshNodeHandle> apex;
    const auto apexes = [&] {
        CollectPyramidApexes(apex, mesh);
        // Both rounds visit the same apexes over the same topology: their
        // waves are found once.
        KvNodeWaves apexWaves;
        const bool apexPlanned = apexWaves.Plan(mesh, apex.GetN(), apex.GetArray(), nThread,
                                                [mesh](KvMeshNodeHandle n) { return !mesh->IsBoundaryNode(n); });
        SmoothPyramidApexes(mesh, smoother, 0, &faces, apex, apexWaves, apexPlanned);
        SmoothPyramidApexes(mesh, smoother, 1, &faces, apex, apexWaves, apexPlanned);
    };
    KvArray<KvMeshNodeHandle> corner;
    KvNodeWaves waves;
    bool planned = false;
    const auto every = [](KvMeshNodeHandle) { return true; };
    const auto corners = [&] {
        CollectPyramidCorners(corner, mesh);
        planned = waves.Plan(mesh, corner.GetN(), corner.GetArray(), nThread, every);
    };
    // The corners and their waves follow from the topology alone, which the
    // apexes' rounds leave as it is: they are found while the apexes move.
    if (nThread > 1) {
        KvRunBeside(corners, apexes);
    } else {
        apexes();
        corners();
    }
    // The passes move nodes only: each node's element lists are read once.
    KvMeshSmoother::NodeTopologyCache lists(mesh);
    const auto volume = [&](KvMeshNodeHandle n) { smoother.VolumeEqualization(mesh, n, 1, 0, &lists); };
    KvNodeSettling settling(mesh);
    const auto equalise = [&](KvMeshNodeHandle n) { settling.Visit(n, volume); };
    for (int pass = 0; pass < kSmoothingPasses; ++pass)
        if (planned)
            waves.Visit(equalise);
        else
            for (KvMeshNodeHandle n : corner) equalise(n);
    KvMeshQuality quality;
    KvMeshNodeGrouping grouping;
    grouping.threads = nThread;
    if (axis < 0)
        grouping.MakeGroup(mesh, kSmoothingGroups);
    else
        grouping.MakeGroupByRange(mesh, kSmoothingGroups, axis, lo, hi);
    const double step = 0.03;
    smoother.ExhaustiveOptimizationPasses(mesh, &step, &quality, grouping, nullptr, kSmoothingPasses);
}

}  // namespace

void KvHdomBatchConvertTetToHex(const KvHdomBatchParameter& param, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                KvBubbleInterrupt* interrupt) {
    const int64_t perSlice = param.GetNodePerBulkTransfer(mesh->GetNumNode());
    KvTetToHdomConverter converter;
    converter.conformityMode = param.hdomConst;
    const auto convert = [&] {
        converter.AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet(
            mesh, bulk, perSlice, param.hdomThreshold, param.nThread);
    };
    if (param.hdom) {
        KvPrintf("Converting tet to hex\n");
        convert();
        mesh->conformityFlag = 0;
    }
    if (!param.hdomPostProcess) return;
    KvPrintf("nHex=%d nTet=%d\n", mesh->GetNumHex(), mesh->GetNumTet());
    // The conversions inside the loops leave the conformity flag as it is.
    const int conformity = mesh->conformityFlag;
    const KvHdomHexForcing forcing;
    const auto loop = [&](auto pass) {
        for (int n = 0; n < kMaxForcingPasses; ++n) {
            const int32_t hex = mesh->GetNumHex(), tet = mesh->GetNumTet();
            pass();
            convert();
            mesh->conformityFlag = conformity;
            KvPrintf("nHex=%d nTet=%d\n", mesh->GetNumHex(), mesh->GetNumTet());
            KvExitIfInterrupted(interrupt);
            if (mesh->GetNumHex() <= hex && mesh->GetNumTet() >= tet) break;
        }
    };
    loop([&] { forcing.CreateHexBySmoothingForAllTet(mesh, &param.hdomThreshold); });
    loop([&] { forcing.ForceHexForAllTet(mesh, &param.hdomThreshold); });
}

void KvHdomBatchInsertPyramid(const KvHdomBatchParameter& /*param*/, KvHexDominantMesh* mesh,
                              KvBulkElem3dStore* /*bulk*/, int qualityOnly, KvBubbleInterrupt* /*interrupt*/,
                              int nThread, int axis, double lo, double hi) {
    KvHdomPyramidInsertion insertion;
    insertion.nThread = nThread;
    insertion.reuseQuadScans = true;
    const double join = kJoinThreshold, open = kOpenThreshold;
    if (qualityOnly == 1) {
        KvPrintf("Kill non-conformities by joining tets.\n");
        insertion.JoinTetsIntoPyramid(mesh, &join);
        return;
    }
    KvPrintf("Killing slivers sticking on a quad face of a hex or a prism.\n");
    insertion.KillWedgeSliver(mesh, nThread);
    KvPrintf("Pyramid Open\n");
    insertion.Kill3QPattern(mesh, &open);
    insertion.Kill4Q2TPattern(mesh, &open);
    insertion.Kill1QPattern(mesh, &open);
    KvPrintf("Kill unconformities by joining tets.\n");
    insertion.JoinTetsIntoPyramid(mesh, &join);
    KvPrintf("Subdividing remaining non-conformal hexes and prisms\n");
    insertion.SubdivideUnconformedHexPrism(mesh);
    insertion.SplitUnconformedPyramid(mesh);
    insertion.MergeBackToBackPyramid(mesh);
    SmoothAfterPyramids(mesh, axis, lo, hi, nThread);
}

void KvHdomBatchMakePrismAndPyramid(const KvHdomBatchParameter& param, KvHexDominantMesh* mesh,
                                    KvBulkElem3dStore* bulk, KvBubbleInterrupt* interrupt) {
    if (param.usePrism) {
        // "-hdomconst" does not apply to prisms.
        KvTetToHdomConverter converter;
        converter.AutomaticConversionFromTetMeshToPrismBasedOnTet(
            mesh, bulk, param.GetNodePerBulkTransfer(mesh->GetNumNode()), param.hdomThreshold, param.nThread);
    }
    if (!param.usePyramid && !param.useQualityPyramid) return;
    if (!bulk) {
        KvHdomBatchInsertPyramid(param, mesh, nullptr, param.useQualityPyramid, interrupt, param.nThread, -1, 0.0,
                                 0.0);
        return;
    }
    int axis = -1;
    ForEachSlice(
        mesh, bulk, interrupt, axis, [&] { return param.GetNodePerBulkTransfer(mesh->GetNumNode()); },
        [&](double lo, double hi) {
            KvHdomBatchInsertPyramid(param, mesh, bulk, param.useQualityPyramid, interrupt, param.nThread, axis, lo,
                                     hi);
        });
}

void KvHdomBatchKillWedgeSliver(int64_t nodesPerSlice, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                KvBubbleInterrupt* interrupt, int nThread) {
    KvHdomPyramidInsertion insertion;
    if (!bulk) {
        insertion.KillWedgeSliver(mesh, nThread);
        return;
    }
    int axis = -1;
    ForEachSlice(
        mesh, bulk, interrupt, axis, [&] { return nodesPerSlice; },
        [&](double, double) { insertion.KillWedgeSliver(mesh, nThread); });
}
