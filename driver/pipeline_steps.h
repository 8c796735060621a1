#pragma once
// Steps the simple and the CFD pipelines share: loading the input into the
// working surface, the output-type check, the repair of the working
// surface, and the meshing stage's output words.

#include "driver/batch_parameter.h"

class KvShell;
class KvShlExtInfo;
class KvBatchRunner;
class KvBubbleInterrupt;

// A packing result later steps may build on besides 0: vertices left without
// a bubble (the surface and outputs are still there).
inline constexpr int KV_PACKING_VERTICES_LEFT = 35100;

inline int KvWordCount(const KvOptionList& words) { return static_cast<int>(words.GetN()); }

// Moves the progress to the next step's end, names it, and ends the run
// when it was interrupted.
void KvNextPipelineStep(KvBubbleInterrupt* interrupt, int end, const char* label);

// The tolerance the runner estimates from the surface's bounding box.
double KvShellTolerance(KvShell& shell);

// The runner's input surface, or the --IN file, through the kernel model
// into the working surface, and the tolerance from it. 0, or 35001 when the
// file does not exist; a file that does not load leaves the surface empty.
int KvLoadWorkingSurface(KvBatchRunner& runner, const KvBatchParameter& parameter, KvShell& work,
                         KvShlExtInfo& workExt);

// 0 when every output has a type the meshing stage can write, else 35000
// after the message.
int KvCheckMeshOutputTypes(KvBatchParameter& parameter);
// The meshing stage's output option and name of every output, in order.
void KvAppendMeshOutputs(KvOptionList& words, const KvBatchParameter& parameter);

// The surface checks around the repair stage, which repairs the working
// surface in place (from the runner's input surface when it has one) and
// names its SRM file. 0, or the repair stage's result after "FixRun Error
// %d"; a surface left without polygons ends the run with 35009.
int KvRepairWorkingSurface(KvString& srmName, KvBatchRunner& runner, const KvBatchParameter& parameter,
                           KvShell& work, KvShlExtInfo& workExt, const char* label);
