// The remesh of the boundary from the packed bubbles: blending, decimation
// down to the bubbles, edge swapping, and the rebuilt boundary records.
#include <chrono>

#include "bubble/pack_run_steps.h"
#include "bubble/raw_print.h"
#include "foundation/printf.h"

namespace {

constexpr double kConvertThreshold = 0.01;

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void ConvertEdgeBubbles(KvPackRunStoreOps& store) {
    KvPrintf("<<Converting edge bubbles into node bubbles>>\n");
    int64_t converted = 0, deleted = 0;
    store.ConvertEdgeBubbleIntoNodeBubble(converted, deleted, kConvertThreshold);
    KvPrintf("%lld bubbles became node bubbles.\n", static_cast<long long>(converted));
    KvPrintf("%lld bubbles have been deleted.\n", static_cast<long long>(deleted));
}

void DeleteOnNoBubbleItems(KvPackRunStoreOps& store) {
    uint32_t count = 0;
    store.DeleteBubbleOnNoBubbleEdgeOrFace(count);
    KvPrintf("%u bubbles have been deleted because they were on no-bubble edge or face.\n", count);
}

}  // namespace

KVRESULT KvPackRunBlendBubble(KvPackRunStoreOps& store, KvTensorField* field, int nThread) {
    // Nothing from here to the rebuilt boundary records reads a face frame
    // or a list position, and the blend's peak holds half as many polygons
    // again.
    store.ReleaseBeforeRemesh();
    KvPrintf("<<Blending face bubbles in edges/nodes>>\n");
    int becameNode = 0, becameEdge = 0, deleted = 0;
    store.BlendFaceBubbleIntoEdgeAndNode(becameNode, becameEdge, deleted, &kConvertThreshold);
    KvPrintf("%d bubbles became node bubbles.\n", becameNode);
    KvPrintf("%d bubbles became edge bubbles.\n", becameEdge);
    KvPrintf("%d bubbles are deleted.\n", deleted);
    DeleteOnNoBubbleItems(store);
    ConvertEdgeBubbles(store);
    KvPrintf("<<Re-making vertex list of constrained edge>>\n");
    store.MapConstrainedEdgeVertexListAll();
    KvPrintf("<<Decimating Shallow Curved Region>>\n");
    store.MakeConstEdgeHashTable(256, 65536);
    store.DecimateShallowCurvedRegion(field, nThread);
    KvPrintf("<<Blending face bubbles>>\n");
    return store.BlendFaceBubbleIntoShell(field);
}

void KvPackRunDecimatePolygon(KvPackRunStoreOps& store, KvTensorField* field) {
    KvPrintf("<<Decimating Polygons>>\n");
    for (int round = 1;; ++round) {
        int64_t deleted = 0;
        store.DecimatePolygonAll(field, deleted);
        KvPrintf("%lld polygons have been deleted.\n", static_cast<long long>(deleted));
        if (deleted < 1) return;
        // A decimation that keeps finding polygons must not hold the run.
        if (round >= kKvPackRunMaxDecimationRound) {
            KvPrintf("Polygon decimation stopped after %d rounds.\n", round);
            return;
        }
        KvPrintf("Go to next try.\n");
    }
}

KVRESULT KvPackRunPreRemesh(KvPackRunStoreOps& store) {
    KvBubbleNormalTable normals;
    store.RecordBoundaryBubbleNormalAll(normals);
    store.DeleteShellLattice();
    DeleteOnNoBubbleItems(store);
    ConvertEdgeBubbles(store);
    KvPrintf("<<Re-making vertex list of constrained edge>>\n");
    store.MapConstrainedEdgeVertexListAll();
    // The triangles come from the adjacency: the face bubbles are linked to
    // all their surface neighbours first, then crossing diagonals are cut.
    store.PrepareRemeshFromBubble();
    store.CutLongerDiagonalConnection();
    store.RemeshBoundaryByFaceGroup();
    store.OrientPolygonByBubbleNormal(normals);
    store.ConstructBoundaryStructureFromShell(1);
    return KVOK;
}

void KvPackRunRemeshPass(KvPackRunStoreOps& store, int latticeCells, KvTensorField* field, int quality,
                         int nThread) {
    KvArray<KvBubbleVertexTracking> tracking;
    const auto start = std::chrono::steady_clock::now();
    store.BuildVertexTrackingTable(0);
    store.SaveBubbleTracking(tracking);
    // The normals the bubbles saw before the boundary changes orient the
    // polygons made from them.
    KvBubbleNormalTable normals;
    store.RecordBoundaryBubbleNormalAll(normals);
    if (quality == 1) {
        if (store.IsShellLatticeReady() != 1) store.PrepareShellLattice(latticeCells);
        uint32_t count = 0;
        store.DeleteFaceBubbleTooCloseToEdge(count, field, 0);
    }
    // The blend deletes polygons the lattice names, and the vertex
    // decimation wants them moved into fewer pool blocks; whatever reads the
    // lattice after the pass finds it built again for the free bubbles.
    store.DeleteShellLattice();
    KvPackRunBlendBubble(store, field, nThread);
    KvPackRunDecimatePolygon(store, field);
    store.RebuildShellSearchTableWithoutKeys();
    int64_t deleted = 0;
    KvPrintf("<<Decimating vertices>>\n");
    store.DecimateVertexAll(field, deleted, 0);
    KvPrintf("%lld vertices have been deleted.\n", static_cast<long long>(deleted));
    KvPrintf("<<Decimating vertices on edges>>\n");
    store.DecimateConstEdgeVertexAll(deleted, 0);
    KvPrintf("%lld vertices have been deleted.\n", static_cast<long long>(deleted));
    store.MakeConstEdgeHashTable(256, 65536);
    store.RebuildShellSearchTable();
    KvPrintf("<<Improving surface triangles>>\n");
    store.ImproveSurfaceMeshByEdgeSwappingAll(field);
    store.ConstructBoundaryStructureFromShell(0);
    if (store.GetNumFreeBubble() > 0) store.PrepareShellLattice(latticeCells);
    store.RebuildShellSearchTable();
    store.CollectGarbage();
    store.RestoreBubbleTracking(tracking);
    store.OrientPolygonByBubbleNormal(normals);
    KvPrintf("Overall process took %lld ms.\n", static_cast<long long>(MillisecondsSince(start)));
    store.AssignBubbleToThread(1);
    store.ApplyTensorFieldAll(field, nullptr, 1, 1, 1);
}

void KvPackRunRemesh(KvPackRunStoreOps& store, int remeshMode, int retry, int latticeCells, KvTensorField* field,
                     int nThread) {
    store.ClearAdjacency();
    // The remesh reads no adjacency and the next build fills the lists
    // anew, so their storage (about a sixth of the store) need not sit
    // under the remesh's peak.
    store.ReleaseAdjacencyStorage();
    if (remeshMode == 0) {
        store.DeleteEdgeAndFaceBubble();
        return;
    }
    for (int i = 0; i < retry; ++i) KvPackRunRemeshPass(store, latticeCells, field, remeshMode == 1 ? 1 : 0, nThread);
}
