#pragma once
// Reports of the meshing stage: the properties block printed at the end of
// every run, the quality histograms of "-showqualstat", the
// process-information file and the exterior-node index file. Counts are
// 64-bit and every ratio is clamped in floating point, so that degenerate
// elements (infinite or undefined measures) land in the last bin.

#include <cstdint>

#include "foundation/text.h"

class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvTensorField;
class KvHdomBatchParameter;

void KvHdomBatchPrintProperties(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk);

void KvHdomBatchSumElem3dVolume(void* context, double& tet, double& prism, double& pyramid, double& hex,
                                KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk);

// The field (may be null) gives the metric of each measure.
void KvHdomBatchShowQualityStatistics(KvHexDominantMesh* mesh, const KvTensorField* field);

// Writes "-procinfofile": created only when no file of that name exists, so
// that a mistyped name never replaces a user's file. `outName` gets the name
// only when this call created and wrote the file; the caller removes that
// file at the end of the run.
void KvHdomBatchWriteProcessInfo(KvString& outName, const KvHdomBatchParameter& param);

// One line per boundary node: its 0-based rank among the mesh's nodes. 1
// when the file was written and closed normally, 0 otherwise.
int KvHdomBatchSaveExteriorNodeIndex(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                     const char* fileName);

// The bin of a value v in [0, n): floor(v) clamped, an undefined value (NaN)
// in the last bin.
int KvHdomBatchHistogramBin(double v, int n);
