/*
 * Sets the defaults that are computed or copied from the program-wide tolerance, and works out the
 * node count per bulk transfer.
 */
#include "hexstage/batch_parameter.h"

#include "foundation/interrupt.h"

KvHdomBatchParameter::KvHdomBatchParameter()
    : nThread(KvGetDefaultNumberOfThreads()),
      smallElemVolumeThreshold(KvTolerance),
      shortEdgeLengthThreshold(KvTolerance),
      mergeNodeTolerance(KvTolerance) {
    hdomThreshold.angleFromTensor = 45.0 * KvHdomDegree;
    hdomThreshold.parallelness = 180.0 * KvHdomDegree;
    hdomThreshold.quadSourceDihedralAngle = 45.0 * KvHdomDegree;
    hdomThreshold.quadCornerAngle = 35.0 * KvHdomDegree;
    hdomThreshold.scaledJacobian = 0.4;
    hdomThreshold.radiusRatio = 20.0;
}

int64_t KvHdomBatchParameter::GetNodePerBulkTransfer(int64_t nNode) const {
    if (nNodePerBulkTransfer >= 1) return nNodePerBulkTransfer;
    // The + 1 keeps the result above 0: 10 nodes in 3 divisions give 4, 2 nodes in 4 give 1.
    if (nBulkDivision >= 1) return nNode / nBulkDivision + 1;
    return 0;
}
