// One packing iteration and the placement phases: the order of the store's
// calls and the constants handed to them.
#include <chrono>

#include "bubble/pack_run_steps.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"

namespace {

// Both angles are in radians: 0.5236 is 30 degrees and 2.9671 is 170 degrees.
constexpr double kAngle30 = 0.5235987755982988;
constexpr double kAngle170 = 2.9670597283903604;
constexpr double kBiasTolerance = 0.05;
constexpr double kTrimFactor = 0.99;
// Population control comes round at each positive multiple of this, and the late flag stays 0 up
// to and including it, so the first control, at iteration 40, is an early one.
constexpr int kCycle = 40;

// Both uses follow a build and a refinement of the adjacency, and the old bias is cleared before
// the new one is worked out.
void TofuBias(KvPackRunStoreOps& store) {
    store.ClearTofuBias();
    store.CalculatePopulationControlBiasTofu(kAngle30, kAngle170, kBiasTolerance);
}

// The late steps: population control on a fresh adjacency, deletions, and
// with the alignment force a second pass that removes disharmony.
void LatePopulationControl(KvPackRunStoreOps& store, KvTensorField* field, double overlap,
                           const KvBubbleSizeFactorTable* offsets, int tofu, int alignment, int type, int nThread) {
    store.BuildAdjacency(tofu, type, 0, nThread);
    store.RefineAdjacency(kTrimFactor, tofu, 0, nThread);
    if (type == KV_BUBBLE_JERRYBEAN) {
        store.PopulationControlForJerryBean(1, 1, field, overlap, nThread);
        store.AssignBubbleToThread(nThread);
    } else {
        if (alignment == 1) TofuBias(store);
        store.PopulationControlForTofu(1, 1, field, overlap, nThread);
        store.AssignBubbleToThread(nThread);
        if (alignment == 1) store.ApplyTensorFieldAll(field, offsets, 1, 1, nThread);
    }
    // Detaching has to precede deleting, since it works on the marked bubbles, which are gone
    // afterwards.
    store.DetachMarkedNeighbour();
    store.DeleteMarkedBubble();
    // The deletion above may have changed who neighbours whom, so adjacency and bias are made anew
    // before disharmony is judged.
    if (type == KV_BUBBLE_TOFU && alignment == 1) {
        store.BuildAdjacency(tofu, KV_BUBBLE_TOFU, 1, nThread);
        store.RefineAdjacency(kTrimFactor, tofu, 1, nThread);
        TofuBias(store);
        store.DeleteDisharmony(0, kAngle30, kAngle170);
        store.DetachMarkedNeighbour();
        store.DeleteMarkedBubble();
        store.ApplyTensorFieldAll(field, offsets, 1, 0, nThread);
    }
}

// Changes the bubble population, then brings thread assignment, sizes, adjacency and velocities up
// to date for the rest of the iteration that called it.
void PopulationControl(KvPackRunStoreOps& store, KvTensorField* field, double overlap,
                       const KvBubbleSizeFactorTable* offsets, int late, int tofu, int alignment, int type,
                       int nThread) {
    store.RequestAdjacencyUpdateAll();
    store.ResetDeletionState();
    if (late == 1) {
        LatePopulationControl(store, field, overlap, offsets, tofu, alignment, type, nThread);
    } else {
        if (type == KV_BUBBLE_JERRYBEAN)
            store.PopulationControlForJerryBean(0, 0, field, overlap, nThread);
        else
            store.PopulationControlForTofu(0, 0, field, overlap, nThread);
        store.AssignBubbleToThread(nThread);
    }
    // The threads are assigned again only when the elimination reports that it took bubbles away.
    if (store.EliminateRunawayBubble(nThread) > 0) store.AssignBubbleToThread(nThread);
    store.ApplyTensorFieldAll(field, offsets, 1, 0, nThread);
    // The printed time covers the adjacency build, its refinement and, for tofu with the alignment
    // force, the chain list.
    const auto t0 = std::chrono::steady_clock::now();
    store.BuildAdjacency(tofu, type, 1, nThread);
    store.RefineAdjacency(kTrimFactor, tofu, 1, nThread);
    if (type == KV_BUBBLE_TOFU && alignment == 1)
        store.MakeTofuAlignmentChainList(kAngle30, kAngle170, kBiasTolerance, nThread);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    KvPrintf("Time to compute connectivity : %.2lf\n", took.count());
    store.ClearVelocity();
}

}  // namespace

// With mode 2 and a count of 200, iterations 41 to 140 give 1, and from 141 on, where fewer than
// 60 remain, the result is 0. Asked at multiples of 40, that makes 80 and 120 late and 160 early
// again. A count under 120 has no such early tail, and mode 1 stays late once past iteration 40.
int KvPackRunLateFlag(int mode, int iteration, int count) {
    if (iteration <= kCycle) return 0;
    if (mode == 1) return 1;
    return count >= 120 && count - iteration < 60 ? 0 : 1;
}

int KvPackRunIterate(KvPackRunStoreOps& store, int iteration, KvTensorField* field, double overlapCorrection,
                     const KvBubbleSizeFactorTable* edgeBubbleOffset, int late, int tofu, int alignmentForce,
                     int bubbleType, int nThread) {
    // A null field counts as isotropic.
    store.SetIsotropic(field ? field->IsIsotropic() : 1);
    // The test for a positive iteration is needed because 0 % 40 is 0 as well, and a mode would
    // otherwise begin with a population control.
    if (iteration > 0 && iteration % kCycle == 0)
        PopulationControl(store, field, overlapCorrection, edgeBubbleOffset, late, tofu, alignmentForce, bubbleType,
                          nThread);
    store.ApplyTensorFieldAll(field, edgeBubbleOffset, 1, 0, nThread);
    // Clearing comes before the calls that build up the force, so nothing of the preceding
    // iteration's force reaches Move, which has to come last.
    store.ClearForce();
    if (bubbleType == KV_BUBBLE_TOFU) {
        store.CalculateForce(KV_BUBBLE_TOFU, 4.0, 6.0, 0.5, 6.0, nThread);
        store.AddAlignmentForce(4.0, nThread);
    } else {
        store.CalculateForce(KV_BUBBLE_JERRYBEAN, 15.0, 6.0, 0.0, 0.0, nThread);
    }
    store.AddAttractorForce(nThread);
    store.Move(0.01, nThread);
    return 1;
}

KVRESULT KvPackRunInsertEdgeBubble(KvPackRunStoreOps& store, KvTensorField* field, int bubbleType,
                                   double overlapCorrection) {
    KvPrintf("Inserting Edge Bubbles\n");
    store.AddNodeBubble(bubbleType, field);
    store.AddEdgeBubble(field, bubbleType, overlapCorrection);
    // Node bubbles are placed before the edge bubbles and relinked once those exist.
    store.RelinkNodeBubble(bubbleType, field);
    store.AssignBubbleToThread(1);
    // The returned result is that of this last call alone; the results of the steps above are not
    // looked at.
    return store.ApplyTensorFieldAll(field, nullptr, 1, 1, 1);
}

KVRESULT KvPackRunInsertFaceBubble(KvPackRunStoreOps& store, KvTensorField* field, int bubbleType,
                                   double overlapCorrection, KvBubbleInterrupt* interrupt) {
    KvPrintf("Inserting Face Bubbles\n");
    // Edge bubbles are held fixed while the faces are filled; for tofu, PackRun unfixes them again
    // after the insertion.
    store.FixEdgeBubble();
    store.AddFaceBubble(field, bubbleType, overlapCorrection, interrupt);
    KvPrintf("%lld bubbles.\n", static_cast<long long>(store.GetNumBubble()));
    store.AssignBubbleToThread(1);
    return store.ApplyTensorFieldAll(field, nullptr, 1, 1, 1);
}

KVRESULT KvPackRunInsertInteriorBubble(KvPackRunStoreOps& store, KvTensorField* field, int bubbleType, int nThread,
                                       KvBubbleInterrupt* interrupt) {
    store.FixFaceBubble();
    store.FixEdgeBubble();
    store.AddInteriorBubble(field, bubbleType, nThread, interrupt);
    store.AssignBubbleToThread(1);
    return store.ApplyTensorFieldAll(field, nullptr, 1, 1, nThread);
}

// Used after the remesh, when the vertex check finds vertices without a node bubble.
KVRESULT KvPackRunAddNodeBubbleAtVertex(KvPackRunStoreOps& store, KvTensorField* field, int bubbleType) {
    store.AddNodeBubbleAtEveryVertex(bubbleType, field);
    store.AssignBubbleToThread(1);
    return store.ApplyTensorFieldAll(field, nullptr, 1, 1, 1);
}
