#pragma once
// The boundary-layer driver lives in a library above the meshing stage; the
// program installs it here and the stage's main run calls it at progress 65
// when "-fluidlayer" or "-shellextlayer" asks for layers.

class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshBoundaryLayerHairReserve;
class KvHdomBatchParameter;
class KvShell;
class KvShlExtInfo;
class KvDataExchange;

// mesh, bulk store or null, all-hex subdivision work object or null, hair
// reserve out or null, options, reference shell and its attributes (or
// null), hair reserve in or null, exchange-out record or null. Returns 0 or
// the run's error code.
using KvHdomBatchBoundaryLayerEntry = int (*)(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, void* subdivisionWork,
                                              KvMeshBoundaryLayerHairReserve* reserveOut,
                                              const KvHdomBatchParameter& param, KvShell* refShell,
                                              KvShlExtInfo* refShlExtInfo, KvMeshBoundaryLayerHairReserve* reserveIn,
                                              KvDataExchange* exOut);

// Installed once before any stage runs; null removes it.
void KvHdomBatchSetBoundaryLayerEntry(KvHdomBatchBoundaryLayerEntry entry);
KvHdomBatchBoundaryLayerEntry KvHdomBatchGetBoundaryLayerEntry();
