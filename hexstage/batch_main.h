#pragma once
// Entries of the hex-dominant meshing stage. The driver calls the stage like
// a program of its own: option words (no program name in front), the mesh
// and element store to work on, the in-memory exchange records and the
// run-wide interrupt object. Each entry returns 0 or an error code.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/text.h"

class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvDataExchange;
class KvBubbleInterrupt;

// What the stage reports besides its return code.
class KvHdomBatchResult {
public:
    int flag[3] = {0, 0, 0};
    // flag[0]: the quality adaptation of the size field changed the field.
    // flag[1]: "-lowqsrf" wrote at least one element.
    // flag[2]: "-uxfsrf" wrote at least one face.

    KvHdomBatchResult() = default;
    void Clear() { flag[0] = flag[1] = flag[2] = 0; }
};

// The main run. `context` is handed on unchanged and never read. The bulk
// store and both exchange records may be null; `commandText` (may be null)
// is recorded in the mesh for the MS3 writer; `interrupt` (may be null)
// receives the progress points and is asked after each whether to stop.
int KvHdomBatchMain(void* context, KvHdomBatchResult* result, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                    int argc, const char* const* argv, KvDataExchange* exIn, KvDataExchange* exOut,
                    const char* commandText, KvBubbleInterrupt* interrupt);
int KvHdomBatchMain(void* context, KvHdomBatchResult* result, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                    int argc, const KvString* argv, KvDataExchange* exIn, KvDataExchange* exOut,
                    const char* commandText, KvBubbleInterrupt* interrupt);
int KvHdomBatchMain(void* context, KvHdomBatchResult* result, int argc, const KvString* argv,
                    KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvDataExchange* exIn, KvDataExchange* exOut,
                    const char* commandText, KvBubbleInterrupt* interrupt);

// The main run on a mesh of its own, which is gone when the call returns:
// the result lives on only in the files and exchange records it wrote.
int KvHdomBatchMainWithNewMesh(void* context, KvHdomBatchResult* result, int argc, const char* const* argv,
                               KvDataExchange* exIn, KvDataExchange* exOut, const char* commandText,
                               KvBubbleInterrupt* interrupt);
int KvHdomBatchMainWithNewMesh(void* context, KvHdomBatchResult* result, int argc, const KvString* argv,
                               KvDataExchange* exIn, KvDataExchange* exOut, const char* commandText,
                               KvBubbleInterrupt* interrupt);
