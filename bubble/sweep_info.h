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
