#include "hexstage/batch_parameter.h"

#include "foundation/interrupt.h"

KvHdomBatchParameter::KvHdomBatchParameter()
    : nThread(KvGetDefaultNumberOfThreads()),
      smallElemVolumeThreshold(KvTolerance),
      shortEdgeLengthThreshold(KvTolerance),
      mergeNodeTolerance(KvTolerance) {}

int64_t KvHdomBatchParameter::GetNodePerBulkTransfer(int64_t nNode) const {
    if (nNodePerBulkTransfer >= 1) return nNodePerBulkTransfer;
    if (nBulkDivision >= 1) return nNode / nBulkDivision + 1;
    return 0;
}
