/*
 * Prepares a pipeline's working surface and the output words of its meshing stage. The input, from
 * memory or from a file, reaches the working surface by way of the kernel model and sets the
 * global KvTolerance; the repair then writes its result into the same surface. Failures come back
 * as codes, while an interruption or a repaired surface without polygons ends the run from inside.
 */
#include "driver/pipeline_steps.h"

#include <cstdio>

#include "driver/batch_main.h"
#include "driver/batch_runner.h"
#include "driver/data_exchange.h"
#include "driver/surface_check.h"
#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "foundation/printf.h"
#include "kernel/shell_group.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

namespace {

// The meshing stage's option word of an output type; null for a type it
// has no writer for.
const char* MeshOutputOption(KvFileType type) {
    // The output check and the word builder both go through this switch, so a type added here is
    // accepted and written alike. HGC and HBS share one word.
    switch (type) {
        case KV_FILETYPE_MS3: return "-oms3";
        case KV_FILETYPE_NAS: return "-onas";
        case KV_FILETYPE_STARCDINP: return "-ostarcd";
        case KV_FILETYPE_HGC:
        case KV_FILETYPE_HBS: return "-ohgc";
        default: return nullptr;
    }
}

}  // namespace

double KvShellTolerance(KvShell& shell) {
    KvVec3 min, max;
    shell.GetBoundingBox(min, max);
    return KvBatchRunner::EstimateTolerance(min, max);
}

void KvNextPipelineStep(KvBubbleInterrupt* interrupt, int end, const char* label) {
    interrupt->AdvanceModuleRange(end);
    interrupt->SetTaskName(label);
    KvExitIfInterrupted(interrupt);
}

// Every surface that enters a pipeline goes through the kernel model.
int KvLoadWorkingSurface(KvBatchRunner& runner, const KvBatchParameter& parameter, KvShell& work,
                         KvShlExtInfo& workExt) {
    JdShellGroup group;
    if (runner.inputShell && runner.inputShlExtInfo) {
        if (JdShellHandle copy = group.CreateShellFromKvShell(*runner.inputShell, *runner.inputShlExtInfo))
            group.GetShell(copy)->ExportToKvShell(work, workExt);
        // Measured on the handed-in surface, not on work, so it does not depend on the kernel copy
        // having succeeded.
        KvTolerance = KvShellTolerance(*runner.inputShell);
        return 0;
    }
    if (!KvFileExist(parameter.inputName.GetText())) return KV_ERR_FILE_NOT_FOUND;
    if (JdShellHandle loaded = group.LoadGeneral(parameter.inputName.GetText()))
        group.GetShell(loaded)->ExportToKvShell(work, workExt);
    // Has to follow the export, since work does not hold the loaded geometry before it.
    KvTolerance = KvShellTolerance(work);
    return 0;
}

int KvCheckMeshOutputTypes(KvBatchParameter& parameter) {
    if (parameter.CheckOutputType() != 1) {
        KvErrorPrintf("Cannot identify output file type.\n");
        return KV_ERR_PARAMETER;
    }
    for (const KvFileType type : parameter.outputTypes) {
        if (!MeshOutputOption(type)) {
            KvErrorPrintf("Unsupported output file type.\n");
            return KV_ERR_PARAMETER;
        }
    }
    return 0;
}

void KvAppendMeshOutputs(KvOptionList& words, const KvBatchParameter& parameter) {
    // Names and types are paired by index, and the shorter list ends the loop. A type without a
    // writer is skipped together with its name.
    for (int64_t i = 0; i < parameter.outputNames.GetN() && i < parameter.outputTypes.GetN(); ++i)
        if (const char* option = MeshOutputOption(parameter.outputTypes[i]))
            KvAppendWords(words, {option, parameter.outputNames[i].GetText()});
}

int KvRepairWorkingSurface(KvString& srmName, KvBatchRunner& runner, const KvBatchParameter& parameter,
                           KvShell& work, KvShlExtInfo& workExt, const char* label) {
    KvCheckSurfaceAtStep(parameter, work, workExt, 1);
    runner.interrupt->SetModuleRange(0, 10);
    runner.interrupt->SetTaskName(label);
    KvExitIfInterrupted(runner.interrupt);

    KvDataExchange in, out;
    // A handed-in surface counts only with both shell and attributes. It then goes to the repair
    // stage directly, not as the copy in work, but the result still lands in work.
    const bool fromInput = runner.inputShell && runner.inputShlExtInfo;
    in.shell = fromInput ? runner.inputShell : &work;
    in.shlExtInfo = fromInput ? runner.inputShlExtInfo : &workExt;
    in.hairReserve = runner.hairReserveIn;
    out.shell = &work;
    out.shlExtInfo = &workExt;
    if (const int repaired = runner.RunFixRun(srmName, parameter, &in, &out)) {
        std::printf("FixRun Error %d\n", repaired);
        return repaired;
    }
    KvPrintf("SRM File=%s\n", srmName.GetText());
    KvCheckSurfaceAtStep(parameter, work, workExt, 2);
    // A repair result of 0 does not prove that polygons are left, so they are counted before the
    // pipeline goes on.
    if (work.GetNumPolygon() == 0) KvExitWithErrorCode(KV_ERR_EMPTY_INPUT, "");
    return 0;
}
