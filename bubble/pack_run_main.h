#pragma once
// The bubble-packing stage as a callable batch program: option words in, a
// surface from the exchange-in record or a file, the size field, the
// packing modes, and the result (one vertex per bubble) out through the
// exchange-out record or files.

#include <cstdint>

#include "foundation/text.h"
#include "foundation/vector.h"

class KvDataExchange;
class KvBubbleInterrupt;
class KvBubbleStore;
class KvTensorField;
class KvTensorFieldSetting;
class KvPackRunParameter;

// Results of the stage besides 0 and the common error codes.
inline constexpr int KV_PACKRUN_VERTEX_REMAINS = 35100;  // outputs still written
inline constexpr int KV_PACKRUN_NO_FIELD = 35101;
inline constexpr int KV_PACKRUN_DEBUG_STOP = 20000;

// The stage's entry for the driver's word lists, on a store of its own.
// Either record and the interrupt may be null.
int KvPackRunMain(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                  KvBubbleInterrupt* interrupt);
int KvPackRunMain(int argc, const char* const* argv, KvDataExchange* in, KvDataExchange* out,
                  KvBubbleInterrupt* interrupt);
// The same on the caller's store, which keeps what the run left in it.
int KvPackRunWithStore(KvBubbleStore* store, int argc, const KvString* argv, KvDataExchange* in,
                       KvDataExchange* out, KvBubbleInterrupt* interrupt);
int KvPackRunWithNewStore(int argc, const char* const* argv, KvDataExchange* in, KvDataExchange* out,
                          KvBubbleInterrupt* interrupt);
// Handler, options, log and process-information file around KvPackRun.
int KvPackRunProcess(KvBubbleStore* store, int argc, const char* const* argv, KvDataExchange* in,
                     KvDataExchange* out, KvBubbleInterrupt* interrupt);
int KvPackRun(KvBubbleStore* store, const KvPackRunParameter& param, KvDataExchange* in, KvDataExchange* out,
              KvBubbleInterrupt* interrupt);

// The five quad-raising phases on a paired surface, each repeated while it
// changes the shell. For an all-quad surface phase 4 also chains and flips.
void KvPackRunRaiseQuadShare(KvBubbleStore& store, int allQuad);

// Estimated megabytes of a run with the given number of bubbles.
int64_t KvPackRunEstimateMemory(int64_t nBubble);

// ---- size field ----
// The field the options ask for over the store's boundary: the exchange's
// own field ("-memintfd"), a new one, or null.
KvTensorField* KvPackRunMakeTensorField(KvBubbleStore* store, const KvPackRunParameter& param, KvDataExchange* in);
// The same with other sizing settings in place of the record's.
KvTensorField* KvPackRunMakeTensorField(KvBubbleStore* store, const KvPackRunParameter& param,
                                        const KvTensorFieldSetting& setting, KvDataExchange* in);
// The store's per-vertex curvature table, estimated on the store's
// boundary with the estimator "-sizecvestim" uses.
KVRESULT KvPackRunFillCurvatureTable(KvBubbleStore* store);
// With the direct refinement switch: a sized point of scale / k (at least
// the minimum) at every vertex of the curvature table whose larger
// curvature k is not 0, added to the given settings.
void KvPackRunRefineByCurvature(const KvPackRunParameter& param, const KvBubbleStore* store,
                                KvTensorFieldSetting& setting);
// The field with the record's local size settings written in: the field
// itself when it is a graded grid, else a new grid (the old field deleted).
// Null when no grid can be laid over the boundary.
KvTensorField* KvPackRunApplySizingSetting(KvTensorField* field, KvBubbleStore* store,
                                          const KvPackRunParameter& param);
// The field as a graded grid over the boundary's box; the field itself when
// it is one. A replaced field is deleted unless `keepOld`.
KvTensorField* KvPackRunResample(KvBubbleStore* store, KvTensorField* field, int keepOld);
// "-savetfdg": the field itself when it can be saved, else sampled into a
// graded grid of the given cells over the boundary's box; "-savetfd": only a
// field that can save itself. 1 when a file was written whole.
int KvPackRunSaveField(const KvTensorField* field, KvBubbleStore* store, const KvPackRunParameter& param);
// A tensor grid whose orientations follow the const edges; null for null.
// The caller deletes the old field when a new one comes back.
KvTensorField* KvPackRunAdjustFieldOrientation(KvTensorField* field, KvBubbleStore* store, int nCell,
                                               int nThread);
// A tensor grid stretched by `scaling` along `direction` inside the box;
// null for null. The caller deletes the old field when a new one comes back.
KvTensorField* KvPackRunApplyUdaBox(KvTensorField* field, const KvVec3& boxMin, const KvVec3& boxMax,
                                    const KvVec3& direction, double scaling, KvBubbleStore* store, int nCell);
