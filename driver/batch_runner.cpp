#include "driver/batch_runner.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "driver/work_type.h"
#include "foundation/error.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_main.h"

int KvBatchRunner::Run(KvBatchParameter& parameter) {
    const KvWorkType* row = KvFindWorkType(parameter.workType);
    // 9 is only a keyword's answer: the parser stores 8 for it.
    if (!row || parameter.workType == KV_WORKTYPE_LAYERED_TET_NA) {
        KvErrorPrintf("Error: Unknown work type!\n");
        return KV_ERR_PARAMETER;
    }
    if (row->built) {
        switch (row->pipeline) {
            // Each pipeline joins here, and its rows in the work-type table
            // are marked built, as its stages arrive.
            case KvPipeline::CellRunOnly:
                return RunCellRunOnly(parameter);
            default:
                break;
        }
    }
    KvErrorPrintf("Error: Work type %s is not available in this build yet.\n", row->keyword);
    return KV_ERR_PARAMETER;
}

int KvBatchRunner::RunCellRunOnly(const KvBatchParameter& parameter) {
    KvHdomBatchResult result;
    const int argc = static_cast<int>(parameter.meshingList.GetN());
    const KvString* argv = parameter.meshingList.GetArray();
    const char* commandText = parameter.commandLineText.GetText();
    if (mesh)
        return KvHdomBatchMain(nullptr, &result, mesh, bulkStore, argc, argv, nullptr, nullptr, commandText, interrupt);
    auto ownMesh = std::make_unique<KvHexDominantMesh>();
    auto ownStore = std::make_unique<KvBulkElem3dStore>();
    return KvHdomBatchMain(nullptr, &result, ownMesh.get(), ownStore.get(), argc, argv, nullptr, nullptr, commandText,
                           interrupt);
}

void KvBatchRunner::MakeNames(const KvBatchParameter& parameter) {
    parameter.GetOutputFolderAndBase(outputFolder, outputBase, 0);
    parameter.MakeTemporaryDirectoryName(temporaryDirectory, outputFolder, outputBase);
    parameter.MakeLogFileName(logName, temporaryDirectory);
    KvString stem(outputBase);
    KvCutExtension(stem);
    holeRemovalFile.Printf("%s%s_rmh.srm", temporaryDirectory.GetText(), stem.GetText());
    for (const KvString& name : parameter.outputNames) std::printf("Output File Name=%s\n", name.GetText());
    std::printf("Temporary Path=%s\n", temporaryDirectory.GetText());
}

void KvBatchRunner::AppendSizeOption(KvOptionList& words, const KvBatchParameter& parameter) {
    for (const KvString& w : parameter.sizeList) words.Append(w);
}

double KvBatchRunner::EstimateTolerance(const KvVec3& minCorner, const KvVec3& maxCorner) {
    const KvVec3 d = maxCorner - minCorner;
    double size = std::fabs(d.x);
    if (std::fabs(d.y) > size) size = std::fabs(d.y);
    if (std::fabs(d.z) > size) size = std::fabs(d.z);
    double tolerance = 1e-5;
    if (!(size > 0.0) || !(size < 10000.0)) return tolerance;
    do {
        size *= 10.0;
        tolerance /= 10.0;
    } while (size < 10000.0);
    return tolerance;
}
