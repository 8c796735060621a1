#pragma once
// The boundary-layer driver of the meshing stage: the order of the layer
// steps, the constants they get and the run's result.

class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshBoundaryLayerHairReserve;
class KvHdomBatchParameter;
class KvShell;
class KvShlExtInfo;
class KvDataExchange;

// Grows the prism and hexahedral layers on the layered wall faces of the
// mesh, hands the layer front to the exchange-out record and/or writes it,
// and fills the reserve out with the columns at assembly-constraint faces.
// 0, or 35003 when a front or intersection-check file cannot be written.
int KvHdomBatchMakeBoundaryLayer(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, void* subdivisionWork,
                                 KvMeshBoundaryLayerHairReserve* reserveOut, const KvHdomBatchParameter& param,
                                 KvShell* refShell, KvShlExtInfo* refShlExtInfo,
                                 KvMeshBoundaryLayerHairReserve* reserveIn, KvDataExchange* exOut);
