// The CFD pipeline: repair, surface packing, check, boundary layers, repair
// and packing of the layer front, interior elements, and the merge of the
// interior into the layer mesh.

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "driver/batch_main.h"
#include "driver/batch_runner.h"
#include "driver/cfd_pipeline.h"
#include "driver/data_exchange.h"
#include "driver/pipeline_steps.h"
#include "driver/surface_check.h"
#include "driver/work_type.h"
#include "field/tensor_field.h"
#include "foundation/node_list.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_main.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"

namespace {

// Owns one shell and its extended info, as the input or the result of a step. Both objects exist
// from construction, so a record can be taken before anything is loaded.
struct Surface {
    std::unique_ptr<KvShell> shell = std::make_unique<KvShell>();
    std::unique_ptr<KvShlExtInfo> ext = std::make_unique<KvShlExtInfo>();

    // The record only borrows: its pointers stay good while this Surface lives, and what a stage
    // writes through them lands here.
    KvDataExchange Record() const {
        KvDataExchange r;
        r.shell = shell.get();
        r.shlExtInfo = ext.get();
        return r;
    }
    // Empties the contents but keeps both objects, so pointers handed out earlier by Record still
    // point at live ones.
    void Empty() {
        shell->CleanUp();
        ext->Release();
    }
};

// Every stage failure ends the run with its code (after its line); only
// the packing's vertices left without a bubble are let through, as in the
// simple pipeline.
int Failed(int result, const char* format) {
    if (result != 0) std::printf(format, result);
    return result == KV_PACKING_VERTICES_LEFT ? 0 : result;
}

// State of one run. The surfaces hand the work from step to step: PackSurface fills surface_ from
// work_, GrowLayers turns that into layers and front_, PackInterior fills interior_ from front_,
// MeshInterior reads interior_, and Merge joins interiorMesh_ into layerMesh_. work_ is kept to
// the end, as reference shell and for the final save.
class CfdRun {
public:
    CfdRun(KvBatchRunner& runner, KvBatchParameter& parameter) : runner_(runner), p_(parameter) {}
    // A field shared by the runner outlives the run, so only one that the surface packing left
    // here is deleted.
    ~CfdRun() {
        if (ownsField_) delete field_;
    }
    CfdRun(const CfdRun&) = delete;
    CfdRun& operator=(const CfdRun&) = delete;

    int Run();

private:
    int Prepare();
    int PackSurface();
    int GrowLayers();
    int RepairFront();
    int PackInterior();
    int MeshInterior();
    int Merge();
    void Pause() {
        KvWaitForEnter(p_.keyWait);
        KvExitIfInterrupted(runner_.interrupt);
    }
    int Mesh(KvHexDominantMesh* mesh, KvBulkElem3dStore* store, const KvOptionList& words, KvDataExchange* in,
             KvDataExchange* out);

    KvBatchRunner& runner_;
    KvBatchParameter& p_;
    Surface work_, surface_, front_, interior_;
    std::unique_ptr<KvHexDominantMesh> ownLayerMesh_;
    std::unique_ptr<KvBulkElem3dStore> ownLayerStore_;
    // Point at the runner's mesh and store or at the two owned above, as Prepare decides.
    // layerStore_ is null when the runner brings a mesh without a store.
    KvHexDominantMesh* layerMesh_ = nullptr;
    KvBulkElem3dStore* layerStore_ = nullptr;
    std::unique_ptr<KvHexDominantMesh> interiorMesh_ = std::make_unique<KvHexDominantMesh>();
    std::unique_ptr<KvBulkElem3dStore> interiorStore_ = std::make_unique<KvBulkElem3dStore>();
    // Its address is the slot handed to the packing stage. The interior steps and Merge use the
    // same field, so it has to live until the run is over.
    KvTensorField* field_ = nullptr;
    bool ownsField_ = false;
    // With a negative id Merge assigns no volume identifier.
    int volumeId_ = -1;
    KvString volumeText_;
    KvString srmName_;
    KvHdomBatchResult result_;
};

int CfdRun::Run() {
    if (const int prepared = Prepare()) return prepared;
    KvReportConstEdgeConvexity(*work_.shell, *work_.ext);
    std::printf("KvNPreAllocListItem=%d\n", static_cast<int>(KvNPreAllocListItem.load()));
    Pause();
    // The order is fixed: each step reads what an earlier one left in the members. The first
    // nonzero code returns at once, which skips the merge and the save below.
    for (int (CfdRun::*step)() : {&CfdRun::PackSurface, &CfdRun::GrowLayers, &CfdRun::RepairFront,
                                   &CfdRun::PackInterior, &CfdRun::MeshInterior}) {
        if (const int failed = (this->*step)()) return failed;
        KvWaitForEnter(p_.keyWait);
    }
    // The merge's code is kept and returned last, so the shell is saved and the task name cleared
    // even when merging fails.
    const int merged = Merge();
    if (p_.smoothedShellName.GetLength() > 0) KvShellSaveSrm(p_.smoothedShellName.GetText(), *work_.shell, *work_.ext);
    runner_.interrupt->SetTaskName(nullptr);
    return merged;
}

int CfdRun::Prepare() {
    if (const int loaded = KvLoadWorkingSurface(runner_, p_, *work_.shell, *work_.ext)) return loaded;
    if (KvCountVolumeGroups(*work_.shell, *work_.ext) >= 2) return runner_.RunMultiVolumeMesh(p_);
    if (const int bad = KvCheckMeshOutputTypes(p_)) return bad;
    p_.MakeDefaultOutputName();
    p_.MakeDefaultRepairList(p_.workType, runner_.inputShell != nullptr);
    p_.MakeDefaultPackingList(p_.workType);
    p_.MakeDefaultMeshingList(p_.workType);
    p_.MakeDefaultCfdList(p_.workType);
    runner_.MakeNames(p_);
    mkdir(runner_.temporaryDirectory.GetText(), 0777);  // an existing directory is fine
    // Read before the repair works on the shell; the text form is what Merge later puts among its
    // words.
    volumeId_ = KvFindFirstVolumeId(*work_.shell, *work_.ext);
    volumeText_.Printf("%d", volumeId_);
    // With a mesh from the runner the result outlives this run; otherwise it sits in the owned
    // pair and is destroyed with the run.
    if (runner_.mesh) {
        layerMesh_ = runner_.mesh;
        layerStore_ = runner_.bulkStore;
    } else {
        ownLayerMesh_ = std::make_unique<KvHexDominantMesh>();
        ownLayerStore_ = std::make_unique<KvBulkElem3dStore>();
        layerMesh_ = ownLayerMesh_.get();
        layerStore_ = ownLayerStore_.get();
    }
    return KvRepairWorkingSurface(srmName_, runner_, p_, *work_.shell, *work_.ext,
                                  "Geometry kernel module to fix defects");
}

// The surface's size field: the runner's shared one, or the one this
// packing leaves in the slot for the later steps.
int CfdRun::PackSurface() {
    KvOptionList words;
    KvAppendWords(words, p_.packingList);
    KvAppendWords(words, p_.packingAdditions);
    if (runner_.sharedTensorField) field_ = runner_.sharedTensorField;
    // With a shared field the slot is already filled and the packing reads it. Without one field_
    // is still null, and the packing is asked to store its field there.
    KvAppendWords(words, {runner_.sharedTensorField ? "-memintfd" : "-memouttfd", "-memin", "-memout"});
    // A --PSIZE list wins: the file named by srmName_ gives the sizes only for a fluid work type
    // with sizeListGiven at 0.
    if (p_.sizeListGiven == 0 && KvIsFluidWorkType(p_.workType)) {
        KvAppendWords(words, {"-sizefromsrm", srmName_.GetText()});
    } else {
        KvBatchRunner::AppendSizeOption(words, p_);
    }
    runner_.AppendLogOption(words);
    KvDataExchange in = work_.Record(), out = surface_.Record();
    in.tensorFieldSlot = out.tensorFieldSlot = &field_;
    KvNextPipelineStep(runner_.interrupt, 30, "Bubble packing module for surface mesh generation");
    const int packed = runner_.stages->packRun(KvWordCount(words), words.GetArray(), &in, &out, runner_.interrupt);
    // Settled before the packing's code is judged, so a field left by a failed packing is still
    // deleted by the destructor.
    ownsField_ = !runner_.sharedTensorField && field_ != nullptr;
    return Failed(packed, "Bubble Error %d\n");
}

// The check of the packed surface is tolerated as in the simple pipeline;
// then the layers grow from the surface and leave their front.
int CfdRun::GrowLayers() {
    KvNextPipelineStep(runner_.interrupt, 50, "Geometry kernel module to check surface mesh defects");
    // One record serves as input and output, so the check works on surface_ in place.
    KvDataExchange check = surface_.Record();
    runner_.RunPostPackingCheck(p_, &check, &check);
    KvWaitForEnter(p_.keyWait);

    KvOptionList words;
    KvAppendWords(words, {"-meminShl", "-memIOMesh", "-meminRefShl"});
    if (KvIsFluidWorkType(p_.workType)) {
        KvAppendWords(words, {"-fluidlayer", "", "-fluiditsc", ""});
        if (p_.workType >= 17 && p_.workType <= 21) KvAppendWords(words, {"-allhexsubdivlayer"});
    }
    if (p_.workType == 14) KvAppendWords(words, {"-shellextlayer", "", "-allhexsubdivlayer"});
    KvAppendWords(words, {"-fluiditsc", ""});
    KvAppendWords(words, p_.cfdLayerAdditions);
    KvDataExchange in = surface_.Record(), out;
    // No later step reads surface_, so the stage may release it. work_ goes along as reference and
    // is needed again by the merge of type 14 and by the final save.
    in.releaseAfterUse = 1;
    in.refShell = work_.shell.get();
    in.refShlExtInfo = work_.ext.get();
    in.hairReserve = runner_.hairReserveIn;
    // The output record names just the front and the hair reserve; the layer elements go straight
    // into layerMesh_ and layerStore_.
    out.layerFrontShell = front_.shell.get();
    out.layerFrontShlExtInfo = front_.ext.get();
    out.hairReserve = runner_.hairReserveOut;
    // A mesh lent by the runner may still hold earlier elements. Merge must not clean it again,
    // since it adds to what this step builds.
    layerMesh_->CleanUp();
    if (layerStore_) layerStore_->CleanUp();
    KvNextPipelineStep(runner_.interrupt, 60, "Boundary-layer generator");
    if (const int grown = Mesh(layerMesh_, layerStore_, words, &in, &out)) return grown;
    layerMesh_->CollectGarbage();
    layerMesh_->CompactSearchTables();
    surface_.Empty();
    return 0;
}

// Repairs front_ in place, with one record as input and output, so that PackInterior starts from
// the repaired front.
int CfdRun::RepairFront() {
    KvOptionList words;
    KvAppendWords(words, {"-memin", "-memout"});
    if (KvIsFluidWorkType(p_.workType)) KvAppendWords(words, {"-triangulate"});
    KvAppendWords(words, {"-reorient", "-ceaddfgboundary"});
    KvDataExchange record = front_.Record();
    return Failed(runner_.stages->fixRun(KvWordCount(words), words.GetArray(), &record, &record, runner_.interrupt),
                  "FixRun Error %d\n");
}

// Packs the space bounded by the front. The sizes come from field_ through the slot, so
// PackSurface must have run before.
int CfdRun::PackInterior() {
    KvOptionList words;
    KvAppendWords(words, {"-memin", "-memout", "-memintfd", "-nltccell", p_.latticeCells.GetText()});
    KvAppendWords(words, p_.interiorPackingList);
    KvAppendWords(words, p_.interiorPackingAdditions);
    KvDataExchange in = front_.Record(), out = interior_.Record();
    in.tensorFieldSlot = &field_;
    KvNextPipelineStep(runner_.interrupt, 80, "Bubble-packing module for interior node generation");
    const int packed = runner_.stages->packRun(KvWordCount(words), words.GetArray(), &in, &out, runner_.interrupt);
    // Emptied whatever the code is: the stage has returned and no later step reads the front.
    front_.Empty();
    front_.shell->CollectGarbage();
    return Failed(packed, "Bubble Error %d\n");
}

// The elements go to interiorMesh_ and interiorStore_, apart from the layers, hence no output
// record.
int CfdRun::MeshInterior() {
    KvOptionList words;
    KvAppendWords(words, {"-meminShl"});
    KvAppendWords(words, p_.interiorMeshingList);
    KvAppendWords(words, p_.interiorMeshingAdditions);
    KvDataExchange in = interior_.Record();
    in.releaseAfterUse = 1;
    // Passed as a plain pointer and not as the slot, so the stage cannot put another field into
    // field_.
    in.tensorField = field_;
    KvNextPipelineStep(runner_.interrupt, 98, "Interior-element generation");
    return Mesh(interiorMesh_.get(), interiorStore_.get(), words, &in, nullptr);
}

// Here the layer mesh is the target and the interior mesh the input, so the layers stay where they
// are and the interior is brought to them.
int CfdRun::Merge() {
    KvOptionList words;
    KvAppendWords(words, {"-memIOMesh"});
    KvAppendMeshOutputs(words, p_);
    KvAppendWords(words, {"-ltfm", "2", "-rrthr", "6", "-deltemporaryfg", "-delinsidece", "-3dmesh"});
    KvAppendWords(words, p_.mergeAdditions);
    KvAppendWords(words, p_.postAdditions);
    if (volumeId_ >= 0) KvAppendWords(words, {"-assignvlident", volumeText_.GetText()});
    KvDataExchange in;
    in.mesh = interiorMesh_.get();
    in.bulkStore = interiorStore_->IsEmpty() ? nullptr : interiorStore_.get();
    in.tensorField = field_;
    // This type needs the repaired input surface once more; the words and the two reference
    // pointers belong together.
    if (p_.workType == 14) {
        in.refShell = work_.shell.get();
        in.refShlExtInfo = work_.ext.get();
        KvAppendWords(words, {"-meminRefShl", "-srfsmth"});
    }
    if (p_.workType == 16 || p_.workType == 18 || p_.workType == 21) KvAppendWords(words, {"-usepyramid"});
    KvNextPipelineStep(runner_.interrupt, 100, "Merging interior and boundary-layer elements");
    return Mesh(layerMesh_, layerStore_, words, &in, nullptr);
}

// The one call behind layers, interior and merge. They share result_, which is therefore cleared
// before each call and ends up describing the last one.
int CfdRun::Mesh(KvHexDominantMesh* mesh, KvBulkElem3dStore* store, const KvOptionList& words, KvDataExchange* in,
                 KvDataExchange* out) {
    result_.Clear();
    const int meshed = runner_.stages->cellRun(&result_, mesh, store, KvWordCount(words), words.GetArray(), in, out,
                                               p_.commandLineText.GetText(), runner_.interrupt);
    return Failed(meshed, "Hdom Error %d\n");
}

}  // namespace

int KvBatchRunner::RunCfdVolumeMesh(KvBatchParameter& parameter) {
    // Checked up front because the steps call the three stages without testing them; a run could
    // otherwise pack a surface it has no way to mesh.
    if (!stages->fixRun || !stages->packRun || !stages->cellRun) {
        const KvWorkType* row = KvFindWorkType(parameter.workType);
        return RefuseUnavailable(row ? row->keyword : "");
    }
    CfdRun run(*this, parameter);
    return run.Run();
}
