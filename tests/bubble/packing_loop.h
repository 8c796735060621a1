#pragma once
// The packing iteration as the packing stage drives it, without
// population-control rules: every 40th iteration the adjacency is rebuilt
// and trimmed, runaway bubbles go and the velocities are cleared; every
// iteration the field sets the sizes, the forces are summed and the
// bubbles move. Shared by the packing tests and the packing benchmark.

#include "bubble/store.h"
#include "field/tensor_field.h"

namespace kvtest {

inline int EdgeModeOf(int type) { return type == KV_BUBBLE_TOFU ? 1 : 0; }

inline void RebuildAdjacency(KvBubbleStore& store, int type, int nThread) {
    store.BuildAdjacency(EdgeModeOf(type), type, 0, nThread);
    store.RefineAdjacency(0.99, EdgeModeOf(type), 0, nThread);
}

// Before the first iteration: every bubble sized by the field (placement
// leaves the sizes alone), then the first adjacency.
inline void PreparePacking(KvBubbleStore& store, const KvTensorField& field, int type, int nThread) {
    store.ApplyTensorFieldAll(&field, nullptr, 1, 1, nThread);
    RebuildAdjacency(store, type, nThread);
}

// The cycle's store-wide steps, with the JerryBean rules between the
// rebuild and the deletion walk when asked. Before population changes are
// allowed the rules only mark and no walk follows.
inline void RunPopulationCycle(KvBubbleStore& store, const KvTensorField& field, int type, int nThread,
                               bool jerryBeanRules = false, bool allowChanges = true) {
    store.RequestAdjacencyUpdateAll();
    store.ResetDeletionState();
    RebuildAdjacency(store, type, nThread);
    if (jerryBeanRules) {
        const int changes = allowChanges ? 1 : 0;
        store.PopulationControlForJerryBean(changes, changes, &field, 0.0, nThread);
        store.AssignBubbleToThread(nThread);
    }
    if (allowChanges) {
        store.DetachMarkedNeighbour();
        store.DeleteMarkedBubble();
    }
    if (store.EliminateRunawayBubble(nThread) > 0) store.AssignBubbleToThread(nThread);
    store.ApplyTensorFieldAll(&field, nullptr, 1, 0, nThread);
    RebuildAdjacency(store, type, nThread);
    store.ClearVelocity();
}

// Population changes start after the 40th iteration.
inline bool AllowsPopulationChange(int i) { return i > 40; }

// Mean over the neighbour pairs of their distance over their mean radius.
inline double MeanNormalisedDistance(const KvBubbleStore& store) {
    double sum = 0.0;
    int64_t n = 0;
    for (const auto* it = store.bubbleList.first; it; it = it->next) {
        const KvBubble& b = it->payload;
        for (const KvBubble* m : b.adjacency) {
            if (m->key < b.key) continue;
            sum += (b.position - m->position).Length() / (0.5 * (b.size[0] + m->size[0]));
            ++n;
        }
    }
    return n ? sum / static_cast<double>(n) : 0.0;
}

inline bool IsCycleIteration(int i) { return i > 0 && i % 40 == 0; }

// Field, forces and motion of one iteration.
inline void RunPackingStep(KvBubbleStore& store, const KvTensorField& field, int type, int nThread) {
    store.ApplyTensorFieldAll(&field, nullptr, 1, 0, nThread);
    store.ClearForce();
    if (type == KV_BUBBLE_TOFU) {
        store.CalculateForce(KV_BUBBLE_TOFU, 4.0, 6.0, 0.5, 6.0, nThread);
        store.AddAlignmentForce(4.0, nThread);
    } else {
        store.CalculateForce(KV_BUBBLE_JERRYBEAN, 15.0, 6.0, 0.0, 0.0, nThread);
    }
    store.AddAttractorForce(nThread);
    store.Move(0.01, nThread);
}

// Iterations first .. last of the counter (the cycle runs when the
// counter is a positive multiple of 40).
inline void RunPacking(KvBubbleStore& store, const KvTensorField& field, int type, int nThread, int first,
                       int last, bool jerryBeanRules = false) {
    for (int i = first; i <= last; ++i) {
        if (IsCycleIteration(i))
            RunPopulationCycle(store, field, type, nThread, jerryBeanRules, AllowsPopulationChange(i));
        RunPackingStep(store, field, type, nThread);
    }
}

}  // namespace kvtest
