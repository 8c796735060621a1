// The packing stage's store operations, forwarded to the store.
#include "bubble/pack_run_store_ops.h"

#include <algorithm>
#include <cstdint>

#include "field/tensor_field.h"

using Fwd = KvPackRunStoreForwarder;

void Fwd::SetIsotropic(int on) { store_.SetIsotropic(on); }
KVRESULT Fwd::AssignBubbleToThread(int nThread) { return store_.AssignBubbleToThread(nThread); }
KVRESULT Fwd::ApplyTensorFieldAll(const KvTensorField* field, const KvBubbleSizeFactorTable* sizeFactor,
                                  int applyToMovable, int applyToFixed, int nThread) {
    // Without a field there is nothing to size the bubbles by, so the store is left untouched and
    // the call still counts as a success. KvPackRunRemeshPass relies on this: it ends with this
    // call without testing its field.
    if (!field) return KVOK;
    return store_.ApplyTensorFieldAll(field, sizeFactor, applyToMovable, applyToFixed, nThread);
}
int64_t Fwd::GetNumBubble() { return store_.GetNumBubble(); }
// The remesh pass builds the shell lattice again after its boundary changes only when this is
// above zero.
int64_t Fwd::GetNumFreeBubble() { return store_.GetNumFreeBubble(); }

void Fwd::RequestAdjacencyUpdateAll() { store_.RequestAdjacencyUpdateAll(); }
void Fwd::ResetDeletionState() { store_.ResetDeletionState(); }
KVRESULT Fwd::BuildAdjacency(int edgeMode, int type, int searchMode, int nThread) {
    return store_.BuildAdjacency(edgeMode, type, searchMode, nThread);
}
KVRESULT Fwd::RefineAdjacency(double factor, int edgeMode, int dirtyOnly, int nThread) {
    return store_.RefineAdjacency(factor, edgeMode, dirtyOnly, nThread);
}
KVRESULT Fwd::PopulationControlForJerryBean(int addition, int relocation, KvTensorField* field, double overlap,
                                            int nThread) {
    return store_.PopulationControlForJerryBean(addition, relocation, field, overlap, nThread);
}
KVRESULT Fwd::PopulationControlForTofu(int addition, int relocation, KvTensorField* field, double overlap,
                                       int nThread) {
    // The store takes one more argument here than for JerryBean; this interface does not expose it
    // and passes null.
    return store_.PopulationControlForTofu(addition, relocation, field, overlap, nThread, nullptr);
}
void Fwd::ClearTofuBias() { store_.ClearTofuBias(); }
KVRESULT Fwd::CalculatePopulationControlBiasTofu(double angle, double maxAngle, double tolerance) {
    // The store takes the angles and the tolerance by address. These are the addresses of this
    // call's own copies, valid only until it returns, and a value written through them would not
    // reach the caller. KVOK comes back whatever happens in the store, so the result tells the
    // caller nothing.
    store_.CalculatePopulationControlBiasTofu(&angle, &maxAngle, &tolerance, nullptr);
    return KVOK;
}
KVRESULT Fwd::DeleteDisharmony(int mode, double angle, double maxAngle) {
    // Angles go by address of the local copies, as for the bias calculation, but here the store's
    // own result is returned.
    return store_.DeleteDisharmony(mode, &angle, &maxAngle, nullptr);
}
KVRESULT Fwd::MakeTofuAlignmentChainList(double angle, double maxAngle, double tolerance, int nThread) {
    return store_.MakeTofuAlignmentChainList(angle, maxAngle, tolerance, nThread);
}
void Fwd::DetachMarkedNeighbour() { store_.DetachMarkedNeighbour(); }
KVRESULT Fwd::DeleteMarkedBubble() { return store_.DeleteMarkedBubble(); }
int64_t Fwd::EliminateRunawayBubble(int nThread) { return store_.EliminateRunawayBubble(nThread); }
KVRESULT Fwd::ClearVelocity() { return store_.ClearVelocity(); }

KVRESULT Fwd::ClearForce() { return store_.ClearForce(); }
KVRESULT Fwd::CalculateForce(int type, double coefficient, double damping, double subCoefficient, double fifth,
                             int nThread) {
    return store_.CalculateForce(type, coefficient, damping, subCoefficient, fifth, nThread);
}
KVRESULT Fwd::AddAlignmentForce(double coefficient, int nThread) {
    return store_.AddAlignmentForce(coefficient, nThread);
}
KVRESULT Fwd::AddAttractorForce(int nThread) { return store_.AddAttractorForce(nThread); }
KVRESULT Fwd::Move(double step, int nThread) { return store_.Move(step, nThread); }

KVRESULT Fwd::AddNodeBubble(int type, KvTensorField* field) { return store_.AddNodeBubble(type, field); }
KVRESULT Fwd::AddNodeBubbleAtEveryVertex(int type, KvTensorField* field) {
    // A null handle starts the walk and a null handle ends it, so an empty shell adds nothing. The
    // next vertex is looked up from the current one after the add, so adding a bubble must leave
    // that vertex handle valid. The result of each single add is dropped and KVOK is returned.
    for (KvShellVertexHandle v = store_.shell.FindNextVertex(nullptr); v; v = store_.shell.FindNextVertex(v))
        store_.AddNodeBubble(v, type, field);
    return KVOK;
}
KVRESULT Fwd::AddEdgeBubble(KvTensorField* field, int type, double overlapCorrection) {
    return store_.AddEdgeBubble(field, type, overlapCorrection);
}
KVRESULT Fwd::RelinkNodeBubble(int type, KvTensorField* field) { return store_.RelinkNodeBubble(type, field); }
KVRESULT Fwd::FixEdgeBubble() { return store_.FixEdgeBubble(); }
KVRESULT Fwd::FixFaceBubble() { return store_.FixFaceBubble(); }
KVRESULT Fwd::AddFaceBubble(KvTensorField* field, int type, double overlapCorrection,
                            KvBubbleInterrupt* interrupt) {
    return store_.AddFaceBubble(field, type, overlapCorrection, interrupt);
}
KVRESULT Fwd::AddInteriorBubble(KvTensorField* field, int type, int nThread, KvBubbleInterrupt* interrupt) {
    return store_.AddInteriorBubble(field, type, nThread, interrupt);
}

KVRESULT Fwd::DeleteBubbleTooCloseToTheBoundary(int& count, KvTensorField* field, int mode) {
    return store_.DeleteBubbleTooCloseToTheBoundary(count, field, mode);
}
KVRESULT Fwd::DeleteEdgeBubbleTooCloseToEdge(uint32_t& count, KvTensorField* field, int mode) {
    return store_.DeleteEdgeBubbleTooCloseToEdge(count, field, mode);
}
KVRESULT Fwd::DeleteFaceBubbleTooCloseToEdge(uint32_t& count, KvTensorField* field, int mode) {
    return store_.DeleteFaceBubbleTooCloseToEdge(count, field, mode);
}
KVRESULT Fwd::DeleteBubbleTooCloseToEachOther() { return store_.DeleteBubbleTooCloseToEachOther(); }

KVRESULT Fwd::ClearAdjacency() { return store_.ClearAdjacency(); }
KVRESULT Fwd::ReleaseAdjacencyStorage() { return store_.ReleaseAdjacencyStorage(); }
// KvPackRunRemesh calls this in place of the passes when the mode is 0, after it has cleared the
// adjacency.
KVRESULT Fwd::DeleteEdgeAndFaceBubble() { return store_.DeleteEdgeAndFaceBubble(); }
KVRESULT Fwd::BuildVertexTrackingTable(KVBOOL overwrite) { return store_.BuildVertexTrackingTable(overwrite); }
// The table belongs to the caller. The remesh pass fills it right after BuildVertexTrackingTable,
// before any bubble or polygon is deleted, and hands it to RestoreBubbleTracking once garbage has
// been collected.
KVRESULT Fwd::SaveBubbleTracking(KvArray<KvBubbleVertexTracking>& table) {
    return store_.SaveBubbleTracking(table);
}
KVRESULT Fwd::RestoreBubbleTracking(const KvArray<KvBubbleVertexTracking>& table) {
    return store_.RestoreBubbleTracking(table);
}
// Has to run while the old surface still stands: the table is the only record of the former
// normals that OrientPolygonByBubbleNormal gets once the polygons have been replaced.
KVRESULT Fwd::RecordBoundaryBubbleNormalAll(KvBubbleNormalTable& table) {
    return store_.RecordBoundaryBubbleNormalAll(table);
}
KVRESULT Fwd::OrientPolygonByBubbleNormal(const KvBubbleNormalTable& table) {
    return store_.OrientPolygonByBubbleNormal(table);
}
KVBOOL Fwd::IsShellLatticeReady() { return store_.IsShellLatticeReady(); }
KVRESULT Fwd::PrepareShellLattice(int cellCount) { return store_.PrepareShellLattice(cellCount); }
KVRESULT Fwd::ReleaseBeforeRemesh() { return store_.ReleaseBeforeRemesh(); }
KVRESULT Fwd::BlendFaceBubbleIntoEdgeAndNode(int& becameNode, int& becameEdge, int& deleted,
                                             const double* threshold) {
    // The threshold goes on as the caller's own pointer, unlike in
    // ConvertEdgeBubbleIntoNodeBubble, where it is a value. It must stay valid for the whole call;
    // the remesh passes the address of a constant.
    return store_.BlendFaceBubbleIntoEdgeAndNode(becameNode, becameEdge, deleted, threshold, nullptr);
}
KVRESULT Fwd::DeleteBubbleOnNoBubbleEdgeOrFace(uint32_t& count) {
    return store_.DeleteBubbleOnNoBubbleEdgeOrFace(count);
}
KVRESULT Fwd::ConvertEdgeBubbleIntoNodeBubble(int64_t& converted, int64_t& deleted, double threshold) {
    return store_.ConvertEdgeBubbleIntoNodeBubble(converted, deleted, threshold, nullptr);
}
// Both remesh paths call this right after converting edge bubbles into node bubbles, so that the
// constrained edges' vertex lists are made from the converted state.
KVRESULT Fwd::MapConstrainedEdgeVertexListAll() { return store_.MapConstrainedEdgeVertexListAll(); }
// The remesh pass builds this table twice with the same arguments: before the shallow-region
// decimation, and again after the vertex decimations, which remove vertices on the const edges.
KVRESULT Fwd::MakeConstEdgeHashTable(int64_t nBucket, int64_t limit) {
    return store_.MakeConstEdgeHashTable(nBucket, limit);
}
KVRESULT Fwd::DecimateShallowCurvedRegion(const KvTensorField* field, int nThread) {
    return store_.DecimateShallowCurvedRegion(field, nThread);
}
KVRESULT Fwd::BlendFaceBubbleIntoShell(KvTensorField* field) { return store_.BlendFaceBubbleIntoShell(field); }
KVRESULT Fwd::DecimatePolygonAll(KvTensorField* field, int64_t& deleted) {
    // The store counts in int, the interface in int64_t. The caller's value is overwritten, not
    // added to, and is set even when the result is a failure. KvPackRunDecimatePolygon ignores the
    // result and stops on a count below 1, so a call that leaves this at 0 ends its loop.
    int n = 0;
    const KVRESULT r = store_.DecimatePolygonAll(field, n);
    deleted = n;
    return r;
}
KVRESULT Fwd::RebuildShellSearchTable() { return store_.RebuildShellSearchTable(); }
KVRESULT Fwd::RebuildShellSearchTableWithoutKeys() {
    // The reduced table serves the vertex decimations of the remesh pass; RebuildShellSearchTable
    // then makes the full one before edge swapping starts.
    return store_.RebuildShellSearchTable(KvBubbleStore::SearchTableScope::kNoKeys, true);
}
// The store counts in int; a larger limit is no limit there either.
static int ClampLimit(int64_t limit) { return static_cast<int>(std::min<int64_t>(limit, INT32_MAX)); }

KVRESULT Fwd::DecimateVertexAll(KvTensorField* field, int64_t& deleted, int64_t limit) {
    int n = 0;
    // A limit of 5000000000 reaches the store as 2147483647, where a plain cast could have turned
    // it into an unrelated number. The remesh pass sends 0, which goes through unchanged.
    const KVRESULT r = store_.DecimateVertexAll(field, n, ClampLimit(limit));
    deleted = n;
    return r;
}
KVRESULT Fwd::DecimateConstEdgeVertexAll(int64_t& deleted, int64_t limit) {
    int n = 0;
    const KVRESULT r = store_.DecimateConstEdgeVertexAll(n, ClampLimit(limit));
    // Overwrites the caller's count as well. The remesh pass depends on that: it reuses one
    // variable for both vertex decimations and prints it after each, so adding here would report
    // the first count twice.
    deleted = n;
    return r;
}
KVRESULT Fwd::ImproveSurfaceMeshByEdgeSwappingAll(KvTensorField* field) {
    return store_.ImproveSurfaceMeshByEdgeSwappingAll(field);
}
KVRESULT Fwd::ConstructBoundaryStructureFromShell(int computeNormals) {
    // KvPackRunPreRemesh asks for normals with 1; the remesh pass sends 0.
    return store_.ConstructBoundaryStructureFromShell(computeNormals);
}
KVRESULT Fwd::CollectGarbage() {
    // Two collections are run, the shell's first and then the store's, and only the second one's
    // result reaches the caller.
    store_.shell.CollectGarbage();
    return store_.CollectGarbage();
}

// The remesh deletes the lattice before it deletes polygons, because the lattice refers to them;
// keeping it past that point would leave it naming polygons that are gone.
KVRESULT Fwd::DeleteShellLattice() { return store_.DeleteShellLattice(); }
// Runs between the next two operations, not before them: PrepareRemeshFromBubble links the
// neighbours, this cuts the crossing links, and RemeshBoundaryByFaceGroup then takes its triangles
// from what is left.
KVRESULT Fwd::CutLongerDiagonalConnection() { return store_.CutLongerDiagonalConnection(); }
KVRESULT Fwd::PrepareRemeshFromBubble() { return store_.PrepareRemeshFromBubble(); }
KVRESULT Fwd::RemeshBoundaryByFaceGroup() { return store_.RemeshBoundaryByFaceGroup(); }
