// Work types that run one stage alone on the user's words: no defaults, no
// names, no temporary directory, no surface check.

#include <memory>
#include <vector>

#include "bubble/store.h"
#include "driver/batch_runner.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_main.h"

namespace {

// The stage entries take an int word count, so the list's own count is narrowed here.
int Count(const KvOptionList& words) { return static_cast<int>(words.GetN()); }

// The hole remover takes C strings, its words from the first on.
int CallHoleRemover(KvStageEntries::HoleRemover entry, const KvOptionList& words, KvShell* shell,
                    KvShlExtInfo* ext) {
    // The pointers refer into the strings of the word list, so that list must stay alive and
    // unchanged until the entry returns. An empty word is passed as "" and keeps its place, so the
    // count and the positions still match the list.
    std::vector<const char*> argv;
    for (const KvString& w : words) argv.push_back(w.GetLength() > 0 ? w.GetText() : "");
    return entry(Count(words), argv.data(), shell, ext);
}

}  // namespace

// Both exchange records are null, so the stage has the user's words alone to tell it where its
// input and output are.
int KvBatchRunner::RunPackRunOnly(const KvBatchParameter& parameter) {
    if (!stages->packRunWithStore) return RefuseUnavailable("--BUB");
    auto store = std::make_unique<KvBubbleStore>();
    const int result = stages->packRunWithStore(store.get(), Count(parameter.packingList),
                                                parameter.packingList.GetArray(), nullptr, nullptr, interrupt);
    // The store belongs to this method, not to the stage, so it is emptied here after the run, and
    // its shell's garbage is collected after that. The result is held in a variable because both
    // steps come between the run and the return.
    store->CleanUp();
    store->GetShell()->CollectGarbage();
    return result;
}

int KvBatchRunner::RunFixRunOnly(const KvBatchParameter& parameter) {
    if (!stages->fixRun) return RefuseUnavailable("--KRN");
    return stages->fixRun(Count(parameter.repairList), parameter.repairList.GetArray(), nullptr, nullptr,
                          interrupt);
}

int KvBatchRunner::RunCellRunOnly(const KvBatchParameter& parameter) {
    if (!stages->cellRun) return RefuseUnavailable("--HDM");
    KvHdomBatchResult result;
    const int argc = Count(parameter.meshingList);
    const KvString* argv = parameter.meshingList.GetArray();
    const char* commandText = parameter.commandLineText.GetText();
    // With a mesh on the runner the stage works on that mesh and its bulk store, so what it builds
    // outlives this call. Otherwise a mesh and store are made here and freed on return.
    if (mesh) return stages->cellRun(&result, mesh, bulkStore, argc, argv, nullptr, nullptr, commandText, interrupt);
    auto ownMesh = std::make_unique<KvHexDominantMesh>();
    auto ownStore = std::make_unique<KvBulkElem3dStore>();
    return stages->cellRun(&result, ownMesh.get(), ownStore.get(), argc, argv, nullptr, nullptr, commandText,
                           interrupt);
}

int KvBatchRunner::RunHoleRemoverOnly(const KvBatchParameter& parameter) {
    if (!stages->holeRemover) return RefuseUnavailable("--RMVHOLE");
    return CallHoleRemover(stages->holeRemover, parameter.holeRemovalWords, nullptr, nullptr);
}

// Unlike the stand-alone form above, this one adds the file words itself and hands the new file
// name on through srmName.
int KvBatchRunner::RunHoleRemover(KvString& srmName, const KvBatchParameter& parameter, KvShell* shell,
                                  KvShlExtInfo* ext) {
    if (!stages->holeRemover) return RefuseUnavailable("--RMVHOLE");
    KvOptionList words(parameter.holeRemovalWords);
    // A shell without attributes, or attributes without a shell, counts as the file case: both
    // pointers are then passed as null and the -in and -out words are added. The words are a copy,
    // because the parameter record is const and must not collect the additions.
    const bool inMemory = shell && ext;
    if (!inMemory) KvAppendWords(words, {"-in", srmName.GetText(), "-out", holeRemovalFile.GetText()});
    const int result =
        CallHoleRemover(stages->holeRemover, words, inMemory ? shell : nullptr, inMemory ? ext : nullptr);
    srmName = holeRemovalFile;
    return result;
}

// Runs the meshing stage on two fixed options instead of the user's list. It takes a fresh mesh
// and store even when the runner holds a mesh, so showing the properties does not touch that one.
int KvBatchRunner::ShowProperty(const KvBatchParameter& parameter) {
    if (!stages->cellRun) return RefuseUnavailable("--SHOWPROP");
    KvOptionList words;
    KvAppendWords(words, {"-infile", parameter.inputName.GetText(), "-usebulk", "80000"});
    KvHdomBatchResult result;
    auto ownMesh = std::make_unique<KvHexDominantMesh>();
    auto ownStore = std::make_unique<KvBulkElem3dStore>();
    return stages->cellRun(&result, ownMesh.get(), ownStore.get(), Count(words), words.GetArray(), nullptr, nullptr,
                           parameter.commandLineText.GetText(), interrupt);
}
