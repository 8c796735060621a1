#pragma once
// The stages as the driver calls them: one table of entries, so that a run
// can be driven with stand-ins for any stage. A null entry is a stage this
// build does not have; the runner refuses the work that needs it.

#include "foundation/text.h"

class KvDataExchange;
class KvBubbleInterrupt;
class KvBubbleStore;
class KvHdomBatchResult;
class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvShell;
class KvShlExtInfo;

struct KvStageEntries {
    // Repair and packing stages: (word count, words, exchange-in,
    // exchange-out, interrupt); either record may be null.
    using ShortStage = int (*)(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                               KvBubbleInterrupt* interrupt);
    // The packing stage on a store the caller owns and cleans up.
    using PackWithStore = int (*)(KvBubbleStore* store, int argc, const KvString* argv, KvDataExchange* in,
                                  KvDataExchange* out, KvBubbleInterrupt* interrupt);
    // The meshing stage; a null mesh makes it run on a mesh and store of its
    // own that are gone when it returns.
    using MeshingStage = int (*)(KvHdomBatchResult* result, KvHexDominantMesh* mesh, KvBulkElem3dStore* store,
                                 int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                                 const char* commandText, KvBubbleInterrupt* interrupt);

    // The hole remover: (word count, words, shell and attributes or both null).
    using HoleRemover = int (*)(int argc, const char* const argv[], KvShell* shell, KvShlExtInfo* ext);

    ShortStage fixRun = nullptr;
    ShortStage packRun = nullptr;
    PackWithStore packRunWithStore = nullptr;
    MeshingStage cellRun = nullptr;
    HoleRemover holeRemover = nullptr;
};

// The stages linked into this build.
const KvStageEntries& KvDefaultStageEntries();
