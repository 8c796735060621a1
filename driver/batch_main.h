#pragma once
// The top of the program: the guarded process entry, the batch main that
// runs one command line from start to end, and the in-memory entry through
// which the multi-volume run runs the dispatcher once per volume.

#include "driver/batch_parameter.h"
#include "foundation/text.h"

class KvShell;
class KvShlExtInfo;
class KvTensorField;
class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshBoundaryLayerHairReserve;
class KvBubbleInterrupt;

inline constexpr int KV_BATCH_VERSION = 1;

using KvBatchMainFunction = int (*)(int argc, char** argv);

// The process entry: puts the program's own path into entry 0, makes the
// fatal exit end the process, runs the body (KvBatchMain) and answers the
// process exit status: 0 only for a run that ended with "@@@Success", else
// the result's low 8 bits, or 1 when those are 0. A thrown text is printed
// between ">>" and "<<" and ends the run as an internal error.
int KvProgramEntry(int argc, char** argv, KvBatchMainFunction body);

// One command line from start to end; the result code of the work. Command
// line errors end the process with 35000.
int KvBatchMain(int argc, char** argv);

// The dispatcher on data already in memory, with a parameter record the
// caller filled. Null pointers are allowed except for the shell and its
// attributes; the interrupt defaults to the runner's own.
int KvBatchMainInMemory(KvBatchParameter& parameter, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulkStore,
                        KvMeshBoundaryLayerHairReserve* hairReserveOut, KvShell& shell, KvShlExtInfo& shlExtInfo,
                        KvMeshBoundaryLayerHairReserve* hairReserveIn, KvTensorField* tensorField,
                        KvBubbleInterrupt* interrupt);

// When the switch is 1: "Press Enter>" and one character from standard input.
void KvWaitForEnter(int on);

// The file beside the first output that tells a later reader this run did
// not end: made only when no file of its name exists, and removed only by
// the run that made it.
class KvCrashMarker {
public:
    KvString name;  // empty while no marker of this run exists

    // The first output name without its last extension + "-InProgress.txt".
    static void MakeName(KvString& out, const char* firstOutput);

    // Creates the marker exclusively; 0 (and no marker) when a file of that
    // name exists or the file cannot be written.
    int Create(const char* firstOutput);
    // Removes the marker this run made, if any.
    void Remove();
};
