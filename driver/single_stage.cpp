// Work types that run one stage alone on the user's words: no defaults, no
// names, no temporary directory, no surface check.

#include <memory>

#include "bubble/store.h"
#include "driver/batch_runner.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_main.h"

namespace {

int Count(const KvOptionList& words) { return static_cast<int>(words.GetN()); }

}  // namespace

int KvBatchRunner::RunPackRunOnly(const KvBatchParameter& parameter) {
    if (!stages->packRunWithStore) return RefuseUnavailable("--BUB");
    auto store = std::make_unique<KvBubbleStore>();
    const int result = stages->packRunWithStore(store.get(), Count(parameter.packingList),
                                                parameter.packingList.GetArray(), nullptr, nullptr, interrupt);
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
    if (mesh) return stages->cellRun(&result, mesh, bulkStore, argc, argv, nullptr, nullptr, commandText, interrupt);
    auto ownMesh = std::make_unique<KvHexDominantMesh>();
    auto ownStore = std::make_unique<KvBulkElem3dStore>();
    return stages->cellRun(&result, ownMesh.get(), ownStore.get(), argc, argv, nullptr, nullptr, commandText,
                           interrupt);
}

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
