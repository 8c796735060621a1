#pragma once
// A simple-sweep request as the packing and the hex-dominant stages parse
// it: a face group by id (name empty) or by name (id -1), and the
// (length, layer height) pairs of its segments, flattened.

#include "foundation/array.h"
#include "foundation/text.h"

class KvHdomBatchSweepInfo {
public:
    int fgId = -1;
    KvString fgName;
    KvArray<double> steps;
};

using KvHdomBatchSweepInfoList = KvArray<KvHdomBatchSweepInfo, 1>;

// One "-simplesweepbyid", "-simplesweepbyname" or "-2dsweepbyname" group at
// argv[index] read into the list (sweep_info.cpp): 1 with the index past
// the group; 0 for any other word or a group that does not read, the index
// then at the word where reading stopped.
int KvRecognizeSweepRequest(KvHdomBatchSweepInfoList& list, int& index, int argc, const char* const* argv);
