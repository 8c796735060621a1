// The simple volume-mesh pipeline: repair, packing, post-packing check and
// meshing of one closed surface, and the runners that build each stage's
// words and exchange records.

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "driver/batch_main.h"
#include "driver/batch_runner.h"
#include "driver/data_exchange.h"
#include "driver/pipeline_steps.h"
#include "driver/surface_check.h"
#include "driver/work_type.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/memory.h"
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

// How far the packed surface's enclosed volume may stray from the surface
// it was packed from. Sizes far above the part's feature sizes (the
// thickness sizes of the layered work type on a part without feature lines)
// can cut whole walls off while the stage reports 0 or only 35100.
constexpr double kPackedVolumeTolerance = 0.1;

// 0 when the packed surface keeps the volume; else the packing's own code,
// or 35006 when it reported none, after saying how much is left. An empty
// packed surface is left to the meshing stage, which refuses it itself.
int RefuseLostVolume(double inputVolume, const KvShell& packed, int packingResult) {
    if (packed.GetNumPolygon() == 0 || !(inputVolume > 0.0)) return 0;
    const double volume = std::fabs(packed.ComputeVolume());
    if (std::fabs(volume - inputVolume) <= kPackedVolumeTolerance * inputVolume) return 0;
    KvPrintf("The packed surface encloses %.1f%% of the input's volume.\n", 100.0 * volume / inputVolume);
    return packingResult != 0 ? packingResult : KV_ERR_INTERNAL;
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
    if (const int loaded = KvLoadWorkingSurface(*this, parameter, *d.work, *d.workExt)) return loaded;
    if (KvCountVolumeGroups(*d.work, *d.workExt) >= 2) return RunMultiVolumeMesh(parameter);
    const int volumeId = KvFindFirstVolumeId(*d.work, *d.workExt);
    if (const int bad = KvCheckMeshOutputTypes(parameter)) return bad;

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
    const char* label = "Geometry-kernel module to fix defects";
    KvString srmName;
    if (const int repaired = KvRepairWorkingSurface(srmName, *this, parameter, *d.work, *d.workExt, label))
        return repaired;
    std::printf("KvNPreAllocListItem=%d\n", static_cast<int>(KvNPreAllocListItem.load()));
    KvWaitForEnter(parameter.keyWait);
    KvExitIfInterrupted(interrupt);

    // The holes go before packing; a failed removal leaves the surface as it
    // is, and the run goes on with it.
    if (parameter.holeRemoval) RunHoleRemover(srmName, parameter, d.work.get(), d.workExt.get());
    KvPrintf("[PackRun]\n");
    // Taken before the thickness estimation, which replaces the surface:
    // a loss there counts too.
    const double inputVolume = std::fabs(d.work->ComputeVolume());
    if (parameter.workType == KV_WORKTYPE_LAYERED_TET) {
        KvNextPipelineStep(interrupt, 37, "Thickness estimation");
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
    KvNextPipelineStep(interrupt, 65, "Bubble-packing module for node generation");
    const int packed = RunPackrunForSimpleVolumeMesh(*this, parameter, &packIn, &packOut);
    // Meshing whatever a failed packing left behind would report a mesh of
    // a surface nobody asked for.
    if (packed != 0 && packed != KV_PACKING_VERTICES_LEFT) return packed;
    if (const int lost = RefuseLostVolume(inputVolume, *d.packed, packed)) return lost;

    KvWaitForEnter(parameter.keyWait);
    KvNextPipelineStep(interrupt, 80, "Geometry-kernel module to check surface mesh defects");
    KvDataExchange checkRecord;
    checkRecord.shell = d.packed.get();
    checkRecord.shlExtInfo = d.packedExt.get();
    RunPostPackingCheck(parameter, &checkRecord, &checkRecord);  // a failed check is tolerated

    KvWaitForEnter(parameter.keyWait);
    KvPrintAllocationCounters();
    KvWaitForEnter(parameter.keyWait);

    KvPrintf("[CellRun]\n");
    // The meshing stage's peak is the run's: what the earlier stages freed
    // need not count towards it.
    KvReturnFreedMemory();
    KvReleaseCodePages();
    KvNextPipelineStep(interrupt, 100, "Element generation");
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
    return stages->fixRun(KvWordCount(words), words.GetArray(), in, out, interrupt);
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
    const int result = runner.stages->packRun(KvWordCount(words), words.GetArray(), in, out, runner.interrupt);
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
    return stages->fixRun(KvWordCount(words), words.GetArray(), in, out, interrupt);
}

int KvBatchRunner::RunCellRunForSimpleVolumeMesh(KvHdomBatchResult& result, const KvBatchParameter& parameter,
                                                 KvDataExchange* in, KvDataExchange* out, int volumeId) {
    KvOptionList words;
    KvAppendWords(words, parameter.meshingList);
    KvAppendWords(words, parameter.meshingAdditions);
    KvAppendWords(words, parameter.postAdditions);
    if (in && in->IsGiven()) KvAppendWords(words, {"-meminShl"});
    KvAppendMeshOutputs(words, parameter);
    AppendLogOption(words);
    if (in && in->refShell && in->refShlExtInfo) KvAppendWords(words, {"-meminRefShl"});
    if (volumeId >= 0) {
        KvString id;
        id.Printf("%d", volumeId);
        KvAppendWords(words, {"-assignvlident", id.GetText()});
    }
    if (!stages->cellRun) return RefuseUnavailable("--HDM");
    const int meshed = stages->cellRun(&result, mesh, bulkStore, KvWordCount(words), words.GetArray(), in, out,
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
