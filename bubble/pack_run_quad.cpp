/*
 * Raises the quad share in five phases of store operations. Phases run in fixed order, and each
 * repeats its operation until it returns zero, so an operation that keeps returning nonzero would
 * never let its phase end.
 */
#include "bubble/pack_run_main.h"
#include "bubble/store.h"
#include "foundation/printf.h"

void KvPackRunRaiseQuadShare(KvBubbleStore& store, int allQuad) {
    KvPrintf("Phase 1\n");
    while (store.AbsorbTrianglesIntoQuad()) {
    }
    KvPrintf("Phase 2\n");
    while (store.CollapseTrianglePairEdge()) {
    }
    KvPrintf("Phase 3\n");
    while (store.ConvertTwoTriangleStarAll()) {
    }
    KvPrintf("Phase 4\n");
    if (allQuad == 1) {
        // After a success the chain restarts at its first operation; the strip move is tried only
        // once both others return zero.
        while (store.EliminateTrianglePairByChainAll() || store.FlipTriangleAndEliminate() ||
               store.MoveTriangleAlongQuadStrip()) {
        }
    } else {
        while (store.MoveTriangleAlongQuadStrip()) {
        }
    }
    KvPrintf("Phase 5\n");
    while (store.SplitHexagonStarAll()) {
    }
}
