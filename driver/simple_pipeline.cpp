// The simple volume-mesh pipeline: repair, packing, post-packing check and
// meshing of one closed surface, and the runners that build each stage's
// words and exchange records.

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "driver/batch_main.h"
#include "driver/batch_runner.h"
#include "driver/data_exchange.h"
#include "driver/surface_check.h"
#include "driver/work_type.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/pooled_list.h"
#include "foundation/node_list.h"
#include "foundation/printf.h"
#include "hexstage/batch_main.h"
#include "kernel/shell_group.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell/srm.h"

namespace {

// A packing result the meshing stage may build on: success, or vertices
// left without a bubble (the outputs are still written).
constexpr int kPackingVerticesLeft = 35100;

int Count(const KvOptionList& words) { return static_cast<int>(words.GetN()); }

void NextStep(KvBubbleInterrupt* interrupt, int end, const char* label) {
    interrupt->AdvanceModuleRange(end);
    interrupt->SetTaskName(label);
    KvExitIfInterrupted(interrupt);
}

double ToleranceOf(KvShell& shell) {
    KvVec3 min, max;
    shell.GetBoundingBox(min, max);
    return KvBatchRunner::EstimateTolerance(min, max);
}

// The surface into the working shell through the kernel model, as every
// surface that enters a pipeline goes.
void ExportThroughKernel(const KvShell& source, const KvShlExtInfo& ext, KvShell& work, KvShlExtInfo& workExt) {
    JdShellGroup group;
    if (JdShellHandle copy = group.CreateShellFromKvShell(source, ext)) group.GetShell(copy)->ExportToKvShell(work, workExt);
}

void LoadThroughKernel(const char* path, KvShell& work, KvShlExtInfo& workExt) {
    JdShellGroup group;
    if (JdShellHandle loaded = group.LoadGeneral(path)) group.GetShell(loaded)->ExportToKvShell(work, workExt);
}

// The meshing stage's option word of an output type; null for a type it
// has no writer for.
const char* MeshOutputOption(KvFileType type) {
    switch (type) {
        case KV_FILETYPE_MS3: return "-oms3";
        case KV_FILETYPE_NAS: return "-onas";
        case KV_FILETYPE_STARCDINP: return "-ostarcd";
        case KV_FILETYPE_HGC:
        case KV_FILETYPE_HBS: return "-ohgc";
        default: return nullptr;
    }
}

// 0 when every output has a type the meshing stage can write, else the
// error after its message.
int CheckSimpleOutputTypes(KvBatchParameter& parameter) {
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

// 1 with const edges and face groups, 2 with face groups alone; const
// edges without face groups count as none.
int AttributeClass(const KvShlExtInfo* ext) {
    if (!ext || ext->faceGroup.GetN() == 0) return 0;
    return ext->constEdge.GetN() > 0 ? 1 : 2;
}

// "-nthread" and the --NTHREAD count, when one was given.
void AppendThreadCount(KvOptionList& words, const KvBatchParameter& parameter) {
    if (parameter.threadCount <= 0) return;
    KvString count;
    count.Printf("%d", parameter.threadCount);
    KvAppendWords(words, {"-nthread", count.GetText()});
}

struct SimpleRunData {
    std::unique_ptr<KvShell> work = std::make_unique<KvShell>();
    std::unique_ptr<KvShlExtInfo> workExt = std::make_unique<KvShlExtInfo>();
    std::unique_ptr<KvShell> packed = std::make_unique<KvShell>();
    std::unique_ptr<KvShlExtInfo> packedExt = std::make_unique<KvShlExtInfo>();
    KvTensorField* field = nullptr;
    bool ownsField = false;

    ~SimpleRunData() {
        if (ownsField) delete field;
        packedExt.reset();
        packed.reset();
        workExt.reset();
        work.reset();
    }
};

}  // namespace

int KvBatchRunner::RunSimpleVolumeMesh(KvBatchParameter& parameter) {
    SimpleRunData d;
    if (inputShell && inputShlExtInfo) {
        ExportThroughKernel(*inputShell, *inputShlExtInfo, *d.work, *d.workExt);
        KvTolerance = ToleranceOf(*inputShell);
    } else {
        if (!KvFileExist(parameter.inputName.GetText())) return KV_ERR_FILE_NOT_FOUND;
        LoadThroughKernel(parameter.inputName.GetText(), *d.work, *d.workExt);
        KvTolerance = ToleranceOf(*d.work);
    }
    if (KvCountVolumeGroups(*d.work, *d.workExt) >= 2) return RefuseUnavailable("--MULTIVOLUME");
    const int volumeId = KvFindFirstVolumeId(*d.work, *d.workExt);
    if (const int bad = CheckSimpleOutputTypes(parameter)) return bad;

    KvPrintf("Setting up defaults\n");
    parameter.MakeDefaultOutputName();
    parameter.MakeDefaultRepairList(parameter.workType, inputShell != nullptr);
    parameter.MakeDefaultPackingList(parameter.workType);
    parameter.MakeDefaultMeshingList(parameter.workType);
    parameter.MakeDefaultThicknessList();
    MakeNames(parameter);
    mkdir(temporaryDirectory.GetText(), 0777);  // an existing directory is fine

    KvWaitForEnter(parameter.keyWait);
    KvPrintf("[FixRun]\n");
    KvCheckSurfaceAtStep(parameter, *d.work, *d.workExt, 1);
    interrupt->SetModuleRange(0, 10);
    interrupt->SetTaskName("Geometry-kernel module to fix defects");
    KvExitIfInterrupted(interrupt);

    KvDataExchange repairIn, repairOut;
    const bool fromInput = inputShell && inputShlExtInfo;
    repairIn.shell = fromInput ? inputShell : d.work.get();
    repairIn.shlExtInfo = fromInput ? inputShlExtInfo : d.workExt.get();
    repairIn.hairReserve = hairReserveIn;
    repairOut.shell = d.work.get();
    repairOut.shlExtInfo = d.workExt.get();
    KvString srmName;
    if (const int repaired = RunFixRun(srmName, parameter, &repairIn, &repairOut)) {
        std::printf("FixRun Error %d\n", repaired);
        return repaired;
    }
    KvPrintf("SRM File=%s\n", srmName.GetText());
    KvCheckSurfaceAtStep(parameter, *d.work, *d.workExt, 2);
    if (d.work->GetNumPolygon() == 0) KvExitWithErrorCode(KV_ERR_EMPTY_INPUT, "");
    std::printf("KvNPreAllocListItem=%d\n", static_cast<int>(KvNPreAllocListItem.load()));
    KvWaitForEnter(parameter.keyWait);
    KvExitIfInterrupted(interrupt);

    // The hole remover joins here; the dispatcher refuses the work that
    // needs it.
    KvPrintf("[PackRun]\n");
    if (parameter.workType == KV_WORKTYPE_LAYERED_TET) {
        NextStep(interrupt, 37, "Thickness estimation");
        if (const int estimated = EstimateLayerThickness(*d.work, *d.workExt, parameter)) return estimated;
    }
    if (parameter.smoothedShellName.GetLength() > 0)
        KvShellSaveSrm(parameter.smoothedShellName.GetText(), *d.work, *d.workExt);
    KvExitIfInterrupted(interrupt);

    KvDataExchange packIn, packOut;
    packIn.shell = d.work.get();
    packIn.shlExtInfo = d.workExt.get();
    packOut.shell = d.packed.get();
    packOut.shlExtInfo = d.packedExt.get();
    if (sharedTensorField) {
        d.field = sharedTensorField;
        packIn.tensorFieldSlot = &sharedTensorField;
    } else {
        packOut.tensorFieldSlot = &d.field;
        d.ownsField = true;
    }
    NextStep(interrupt, 65, "Bubble-packing module for node generation");
    const int packed = RunPackrunForSimpleVolumeMesh(*this, parameter, &packIn, &packOut);
    // Meshing whatever a failed packing left behind would report a mesh of
    // a surface nobody asked for.
    if (packed != 0 && packed != kPackingVerticesLeft) return packed;

    KvWaitForEnter(parameter.keyWait);
    NextStep(interrupt, 80, "Geometry-kernel module to check surface mesh defects");
    KvDataExchange checkRecord;
    checkRecord.shell = d.packed.get();
    checkRecord.shlExtInfo = d.packedExt.get();
    RunPostPackingCheck(parameter, &checkRecord, &checkRecord);  // a failed check is tolerated

    KvWaitForEnter(parameter.keyWait);
    KvPrintAllocationCounters();
    KvWaitForEnter(parameter.keyWait);

    KvPrintf("[CellRun]\n");
    NextStep(interrupt, 100, "Element generation");
    KvDataExchange meshIn;
    meshIn.releaseAfterUse = 1;
    meshIn.shell = d.packed.get();
    meshIn.shlExtInfo = d.packedExt.get();
    meshIn.refShell = d.work.get();
    meshIn.refShlExtInfo = d.workExt.get();
    meshIn.tensorField = d.field;
    KvHdomBatchResult result;
    result.Clear();
    const int meshed = RunCellRunForSimpleVolumeMesh(result, parameter, &meshIn, nullptr, volumeId);
    interrupt->SetTaskName(nullptr);
    KvWaitForEnter(parameter.keyWait);
    return meshed;
}

int KvBatchRunner::RunFixRun(KvString& srmName, const KvBatchParameter& parameter, KvDataExchange* in,
                             KvDataExchange* out) {
    srmName.Printf("%s%s", temporaryDirectory.GetText(), outputBase.GetText());
    KvReplaceExtension(srmName, "srm");
    KvWaitForEnter(parameter.keyWait);
    const int attributeClass = AttributeClass(in ? in->shlExtInfo : nullptr);
    static const char* const kInputKind[] = {"SRF without constraints.\n", "SRF with constraints.\n",
                                             "SRF with face groups but no const-edges.\n"};
    KvPrintf("%s", kInputKind[attributeClass]);
    KvOptionList words;
    KvAppendWords(words, attributeClass == 0 ? parameter.repairList : parameter.repairListAttributed);
    KvAppendWords(words, parameter.repairAdditions);
    KvAppendWords(words, {"-memin", "-memout"});
    AppendThreadCount(words, parameter);
    if (attributeClass == 2) KvAppendWords(words, {"-cefromfg"});
    KvAppendWords(words, {"-cefixunused"});
    if (!stages->fixRun) return RefuseUnavailable("--KRN");
    return stages->fixRun(Count(words), words.GetArray(), in, out, interrupt);
}

int RunPackrunForSimpleVolumeMesh(KvBatchRunner& runner, const KvBatchParameter& parameter, KvDataExchange* in,
                                  KvDataExchange* out) {
    KvOptionList words;
    KvAppendWords(words, parameter.packingList);
    KvAppendWords(words, parameter.packingAdditions);
    KvOptionList outWords;
    if (out && out->IsGiven()) KvAppendWords(outWords, {"-memout"});
    if (out && out->tensorFieldSlot) KvAppendWords(outWords, {"-memouttfd"});
    if (parameter.workType == KV_WORKTYPE_LAYERED_TET) {
        KvWaitForEnter(parameter.keyWait);
        KvAppendWords(words, {"-memin"});
        KvAppendWords(words, outWords);
        KvAppendWords(words, {"-srmtMem"});
    } else {
        if (in && in->IsGiven()) KvAppendWords(words, {"-memin"});
        if (in && in->tensorFieldSlot) KvAppendWords(words, {"-memintfd"});
        KvAppendWords(words, outWords);
        KvBatchRunner::AppendSizeOption(words, parameter);
    }
    runner.AppendLogOption(words);
    if (!runner.stages->packRun) {
        const KvWorkType* row = KvFindWorkType(parameter.workType);
        return KvBatchRunner::RefuseUnavailable(row ? row->keyword : "--BUB");
    }
    const int result = runner.stages->packRun(Count(words), words.GetArray(), in, out, runner.interrupt);
    if (result != 0) std::printf("Bubble Error %d\n", result);
    return result;
}

int KvBatchRunner::RunPostPackingCheck(const KvBatchParameter& parameter, KvDataExchange* in, KvDataExchange* out) {
    if (parameter.checkList.GetN() == 0) return 0;
    KvOptionList words;
    KvAppendWords(words, parameter.checkList);
    if (in) KvAppendWords(words, {"-memin"});
    if (out) KvAppendWords(words, {"-memout"});
    AppendThreadCount(words, parameter);
    KvAppendWords(words, {"-nofinalcleanup"});
    if (!stages->fixRun) return RefuseUnavailable("--KRN");
    return stages->fixRun(Count(words), words.GetArray(), in, out, interrupt);
}

int KvBatchRunner::RunCellRunForSimpleVolumeMesh(KvHdomBatchResult& result, const KvBatchParameter& parameter,
                                                 KvDataExchange* in, KvDataExchange* out, int volumeId) {
    KvOptionList words;
    KvAppendWords(words, parameter.meshingList);
    KvAppendWords(words, parameter.meshingAdditions);
    KvAppendWords(words, parameter.postAdditions);
    if (in && in->IsGiven()) KvAppendWords(words, {"-meminShl"});
    for (int64_t i = 0; i < parameter.outputNames.GetN() && i < parameter.outputTypes.GetN(); ++i)
        if (const char* option = MeshOutputOption(parameter.outputTypes[i]))
            KvAppendWords(words, {option, parameter.outputNames[i].GetText()});
    AppendLogOption(words);
    if (in && in->refShell && in->refShlExtInfo) KvAppendWords(words, {"-meminRefShl"});
    if (volumeId >= 0) {
        KvString id;
        id.Printf("%d", volumeId);
        KvAppendWords(words, {"-assignvlident", id.GetText()});
    }
    if (!stages->cellRun) return RefuseUnavailable("--HDM");
    const int meshed = stages->cellRun(&result, mesh, bulkStore, Count(words), words.GetArray(), in, out,
                                       parameter.commandLineText.GetText(), interrupt);
    KvPrintAllocationCounters();
    if (meshed != 0) std::printf("Hdom Error %d\n", meshed);
    return meshed;
}

void KvPrintAllocationCounters() {
    // The bubble store keeps no counts of its vertex and face records.
    const struct {
        const char* format;
        int value;
    } counters[] = {
        {"KvNPreAllocListItem=%d\n", KvNPreAllocListItem.load()},
        {"KvNOldStyleListItem=%d\n", KvNOldStyleListItem.load()},
        {"NKvBubbleVertex=%d\n", 0},
        {"NKvBubbleFace=%d\n", 0},
        {"KvShellVtxToVtxTable::nAlloc=%d\n", KvShellVtxToVtxTable::nAlloc.load()},
        {"KvShellPlgToPlgTable::nAlloc=%d\n", KvShellPlgToPlgTable::nAlloc.load()},
        {"KvShellVtxToPlgTableEntry::nAlloc=%d\n", KvShellVtxToPlgTableEntry::nAlloc.load()},
        {"KvShellVtxToPlgTable::nAlloc=%d\n", KvShellVtxToPlgTable::nAlloc.load()},
        {"KvShellEdgToPlgTablePolygonList::nAlloc=%d\n", KvShellEdgToPlgTablePolygonList::nAlloc.load()},
        {"KvShellEdgToPlgTableEdgeList::nAlloc=%d\n", KvShellEdgToPlgTableEdgeList::nAlloc.load()},
        {"KvShellEdgToPlgTable::nAlloc=%d\n", KvShellEdgToPlgTable::nAlloc.load()},
        {"KvShellVtxToEdgTableElem::nAlloc=%d\n", KvShellVtxToEdgTableElem::nAlloc.load()},
    };
    for (const auto& c : counters) std::printf(c.format, c.value);
}
