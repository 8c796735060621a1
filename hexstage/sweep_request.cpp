// The sweep requests of the option words; read by the reader the packing
// stage shares (bubble/sweep_info.cpp).
#include "hexstage/batch_parameter.h"

int KvHdomBatchParameter::RecognizeSweepParameter(KvHdomBatchSweepInfoList& list, int& index, int argc,
                                                  const char* const* argv) {
    return KvRecognizeSweepRequest(list, index, argc, argv);
}
