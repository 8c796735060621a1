#include "blayer/hair_reserve.h"

void KvMeshBoundaryLayerHairReserve::BuildKdTree() {
    reserveTree.CleanUp();
    // Without the block every node is allocated on its own.
    reserveTree.PreAllocateNode(reserveList.GetN());
    for (int64_t i = 0; i < reserveList.GetN(); ++i) {
        const HairReserve& r = reserveList[i];
        if (r.pos.GetN() > 0) reserveTree.Add(r.pos[0], &r);
    }
}
