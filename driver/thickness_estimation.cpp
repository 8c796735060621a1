// The layered-tetrahedral work type's thickness estimation: pack, remove
// self-intersections, tetrahedralise and write the mesh boundary with its
// per-vertex layer thickness back into the surface, all in memory.

#include <cstdio>
#include <memory>

#include "driver/batch_main.h"
#include "driver/batch_runner.h"
#include "driver/data_exchange.h"
#include "driver/pipeline_steps.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_main.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

namespace {


// The record borrows both pointers; its other fields keep their defaults until the caller sets
// them.
KvDataExchange Record(KvShell* shell, KvShlExtInfo* ext) {
    KvDataExchange r;
    r.shell = shell;
    r.shlExtInfo = ext;
    return r;
}

// Carries the surface through the four steps. The caller's shell is packed into packed_, which is
// repaired in place and then meshed into mesh_ and store_; the last step writes from that mesh
// back into the caller's shell. The object keeps references to the runner, the parameters and the
// surface, so it must not outlive them.
class ThicknessEstimation {
public:
    ThicknessEstimation(KvBatchRunner& runner, const KvBatchParameter& parameter, KvShell& shell, KvShlExtInfo& ext)
        : runner_(runner), parameter_(parameter), shell_(shell), ext_(ext) {}

    int Run();

private:
    int Pack();
    int RemoveSelfIntersections();
    int Tetrahedralise();
    int WriteThickness();
    int Mesh(const KvOptionList& words, KvDataExchange* in, KvDataExchange* out);
    // The interrupt is looked at after the wait, so a stop requested while the program waits for
    // Enter takes effect before the next step begins.
    void Pause() {
        KvWaitForEnter(parameter_.keyWait);
        KvExitIfInterrupted(runner_.interrupt);
    }

    KvBatchRunner& runner_;
    const KvBatchParameter& parameter_;
    KvShell& shell_;
    KvShlExtInfo& ext_;
    std::unique_ptr<KvShell> packed_ = std::make_unique<KvShell>();
    std::unique_ptr<KvShlExtInfo> packedExt_ = std::make_unique<KvShlExtInfo>();
    std::unique_ptr<KvHexDominantMesh> mesh_ = std::make_unique<KvHexDominantMesh>();
    std::unique_ptr<KvBulkElem3dStore> store_ = std::make_unique<KvBulkElem3dStore>();
    KvHdomBatchResult result_;
};

// Each step runs only on a good result of the one before: a later step on
// a failed step's leftovers would hand the main packing thicknesses of a
// surface nobody asked for.
int ThicknessEstimation::Run() {
    if (const int packed = Pack()) return packed;
    KvExitIfInterrupted(runner_.interrupt);
    Pause();
    if (const int repaired = RemoveSelfIntersections()) return repaired;
    Pause();
    if (const int meshed = Tetrahedralise()) return meshed;
    Pause();
    const int written = WriteThickness();
    KvExitIfInterrupted(runner_.interrupt);
    return written;
}

int ThicknessEstimation::Pack() {
    KvOptionList words;
    KvAppendWords(words, parameter_.thicknessPackingList);
    KvAppendWords(words, parameter_.thicknessPackingAdditions);
    // The user's words come first, then the additions, and the words that route input and output
    // through memory follow them.
    KvAppendWords(words, {"-memin", "-memout"});
    KvBatchRunner::AppendSizeOption(words, parameter_);
    runner_.AppendLogOption(words);
    KvDataExchange in = Record(&shell_, &ext_), out = Record(packed_.get(), packedExt_.get());
    const int result = runner_.stages->packRun(KvWordCount(words), words.GetArray(), &in, &out, runner_.interrupt);
    if (result != 0) std::printf("Bubble Error %d\n", result);
    // Leftover vertices are still printed as an error number but do not stop the estimation; any
    // other nonzero result does.
    return result == KV_PACKING_VERTICES_LEFT ? 0 : result;
}

int ThicknessEstimation::RemoveSelfIntersections() {
    KvOptionList words;
    KvAppendWords(words, {"-memin", "-memout", "-rsi"});
    // The same record serves as input and output, so the repaired surface replaces the packed one
    // and the meshing step picks it up from there.
    KvDataExchange record = Record(packed_.get(), packedExt_.get());
    const int result =
        runner_.stages->fixRun(KvWordCount(words), words.GetArray(), &record, &record, runner_.interrupt);
    if (result != 0) std::printf("FixRun Error %d\n", result);
    return result;
}

// Meshes the packed surface and passes the caller's surface along as the reference. No output
// record is needed, because the result stays in mesh_ and store_ for the writing step.
int ThicknessEstimation::Tetrahedralise() {
    KvOptionList words;
    KvAppendWords(words, parameter_.thicknessMeshingList);
    KvAppendWords(words, parameter_.thicknessMeshingAdditions);
    KvAppendWords(words, {"-meminShl"});
    runner_.AppendLogOption(words);
    KvAppendWords(words, {"-meminRefShl"});
    KvDataExchange in = Record(packed_.get(), packedExt_.get());
    in.refShell = &shell_;
    in.refShlExtInfo = &ext_;
    return Mesh(words, &in, nullptr);
}

// The mesh boundary with its thickness replaces the surface handed in.
int ThicknessEstimation::WriteThickness() {
    KvOptionList words;
    KvAppendWords(words, {"-memIOMesh", "-memoutSrmt"});
    KvAppendWords(words, parameter_.thicknessEstimationAdditions);
    // The caller's surface becomes an output only here, after the earlier steps have succeeded.
    // There is no input record, since the stage is given the mesh that the previous step filled.
    KvDataExchange out = Record(&shell_, &ext_);
    return Mesh(words, nullptr, &out);
}

int ThicknessEstimation::Mesh(const KvOptionList& words, KvDataExchange* in, KvDataExchange* out) {
    // The result object is shared by both meshing calls, so it is cleared before each one and the
    // second does not start with entries of the first.
    result_.Clear();
    const int result = runner_.stages->cellRun(&result_, mesh_.get(), store_.get(), KvWordCount(words),
                                               words.GetArray(), in, out, parameter_.commandLineText.GetText(),
                                               runner_.interrupt);
    if (result != 0) std::printf("Hdom Error %d\n", result);
    return result;
}

}  // namespace

int KvBatchRunner::EstimateLayerThickness(KvShell& shell, KvShlExtInfo& ext, const KvBatchParameter& parameter) {
    // The three entries are tested before any work starts, so a run cannot get through packing and
    // then find a later stage unavailable.
    if (!stages->packRun || !stages->fixRun || !stages->cellRun) return RefuseUnavailable("--MKLRTET");
    ThicknessEstimation estimation(*this, parameter, shell, ext);
    return estimation.Run();
}
