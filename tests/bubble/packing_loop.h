#pragma once
// The packing iteration as the packing stage drives it: every 40th
// iteration the adjacency is rebuilt and trimmed, the population rules run
// (Tofu), marked and runaway bubbles go and the velocities are cleared; every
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

// The cycle's store-wide steps around the rules of the bubble type (Tofu:
// the population-control pass, alignment off; JerryBean: its rules when
// asked). Without population changes the rules only mark, and no deletion
// follows. The adjacency before the rules is theirs alone: with no rules
// nothing is marked, the sweep reads no list, and the rebuild at the end
// starts from empty lists, so a cycle without rules builds it once.
// After the rules (the Tofu pass, or the JerryBean rules when asked) only
// the bubbles they added, moved or left without a neighbour are searched
// again, as the stage does: a second full build cost more than the rules.
inline void RunPopulationCycle(KvBubbleStore& store, const KvTensorField& field, int type, int nThread,
                               bool jerryBeanRules = false, bool allowChanges = true) {
    store.RequestAdjacencyUpdateAll();
    store.ResetDeletionState();
    const int changes = allowChanges ? 1 : 0;
    if (type == KV_BUBBLE_TOFU || jerryBeanRules) {
        RebuildAdjacency(store, type, nThread);
        if (type == KV_BUBBLE_TOFU)
            store.PopulationControlForTofu(changes, changes, &field, 0.0, nThread, nullptr);
        else
            store.PopulationControlForJerryBean(changes, changes, &field, 0.0, nThread);
        store.AssignBubbleToThread(nThread);
    }
    if (allowChanges) {
        store.DetachMarkedNeighbour();
        store.DeleteMarkedBubble();
    }
    if (store.EliminateRunawayBubble(nThread) > 0) store.AssignBubbleToThread(nThread);
    store.ApplyTensorFieldAll(&field, nullptr, 1, 0, nThread);
    if (type == KV_BUBBLE_TOFU || jerryBeanRules) {
        store.BuildAdjacency(EdgeModeOf(type), type, 1, nThread);
        store.RefineAdjacency(0.99, EdgeModeOf(type), 1, nThread);
    } else {
        RebuildAdjacency(store, type, nThread);
    }
    store.ClearVelocity();
}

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

// Population changes start after the 40th iteration.
inline bool AllowsPopulationChange(int i) { return i > 40; }

// A cycle changes the population after the 40th iteration, and in a
// phase of 120 iterations or more only while 60 of them remain.
inline bool AllowsPopulationChange(int i, int first, int last) {
    return i > 40 && (last - first + 1 < 120 || last - i >= 60);
}

// Iterations first .. last of the counter (the cycle runs when the
// counter is a positive multiple of 40).
inline void RunPacking(KvBubbleStore& store, const KvTensorField& field, int type, int nThread, int first,
                       int last, bool jerryBeanRules = false) {
    for (int i = first; i <= last; ++i) {
        if (IsCycleIteration(i))
            RunPopulationCycle(store, field, type, nThread, jerryBeanRules, AllowsPopulationChange(i, first, last));
        RunPackingStep(store, field, type, nThread);
    }
}

}  // namespace kvtest
