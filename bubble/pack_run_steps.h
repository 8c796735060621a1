#pragma once
// The packing stage's iteration, placement phases, remesh pass and output
// files. The schedule is written against KvPackRunStoreOps, so that the
// real run and a recording double take the same calls.

#include <cstdint>

#include "bubble/pack_run_store_ops.h"

class KvBubbleInterrupt;
class KvBubbleStore;
class KvTensorField;

// 1 when the iteration runs the late population-control steps: above
// iteration 40, except in the last 60 iterations of a face or interior mode
// of 120 iterations or more. mode: 1 edge, 2 face, 3 interior.
int KvPackRunLateFlag(int mode, int iteration, int count);

// One packing iteration; 1.
int KvPackRunIterate(KvPackRunStoreOps& store, int iteration, KvTensorField* field, double overlapCorrection,
                     const KvBubbleSizeFactorTable* edgeBubbleOffset, int late, int tofu, int alignmentForce,
                     int bubbleType, int nThread);

// The placement phases; each returns its last call's result.
KVRESULT KvPackRunInsertEdgeBubble(KvPackRunStoreOps& store, KvTensorField* field, int bubbleType,
                                   double overlapCorrection);
KVRESULT KvPackRunInsertFaceBubble(KvPackRunStoreOps& store, KvTensorField* field, int bubbleType,
                                   double overlapCorrection, KvBubbleInterrupt* interrupt);
KVRESULT KvPackRunInsertInteriorBubble(KvPackRunStoreOps& store, KvTensorField* field, int bubbleType, int nThread,
                                       KvBubbleInterrupt* interrupt);
KVRESULT KvPackRunAddNodeBubbleAtVertex(KvPackRunStoreOps& store, KvTensorField* field, int bubbleType);

// ---- remesh ----
// Rounds of polygon decimation stop here even when a round still deletes.
inline constexpr int kKvPackRunMaxDecimationRound = 1000;

// One remesh pass over the boundary (quality: 1 prepares the lattice and
// deletes face bubbles near const edges first).
// Rebuilds the boundary from the bubbles face group by face group before
// the remesh passes; the new polygons are oriented from the normals the
// bubbles saw before. 1.
KVRESULT KvPackRunPreRemesh(KvPackRunStoreOps& store);
void KvPackRunRemeshPass(KvPackRunStoreOps& store, int latticeCells, KvTensorField* field, int quality,
                         int nThread);
KVRESULT KvPackRunBlendBubble(KvPackRunStoreOps& store, KvTensorField* field, int nThread);
void KvPackRunDecimatePolygon(KvPackRunStoreOps& store, KvTensorField* field);
// The remesh of the main run: mode 0 keeps the input surface and drops the
// edge and face bubbles; modes 1 (quality) and 2 (quick) run the pass
// `retry` times.
void KvPackRunRemesh(KvPackRunStoreOps& store, int remeshMode, int retry, int latticeCells, KvTensorField* field,
                     int nThread);

// ---- output files; 1 written, 0 not (nothing half-written is left) ----
int KvPackRunSaveSrm(KvBubbleStore& store, const char* fileName);
int KvPackRunSaveStl(KvBubbleStore& store, const char* fileName, int binary);
int KvPackRunSaveMs3(KvBubbleStore& store, const char* fileName);
int KvPackRunSaveUnvMesh(KvBubbleStore& store, const char* fileName);
int KvPackRunSaveUnvFaceGroup(KvBubbleStore& store, const char* fileName);
int KvPackRunSaveUnvDiameter(KvBubbleStore& store, const char* fileName);
