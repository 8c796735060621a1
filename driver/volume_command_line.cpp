// The command line and boundary-layer words of one volume of a
// multi-volume run, from the run's words and its configuration files.

#include <cstring>

#include "driver/batch_parameter.h"
#include "driver/zoner_config.h"

// Words go in from general to particular: the first file's global options (region -1, empty name),
// the run's own arguments, then each file's options for this volume. GetVolumeWorkType lets the
// last keyword win, so changing this order changes the work type. One region list serves each call
// because MakeOptionList empties it first.
int KvBatchParameter::MakeVolumeCommandLine(KvOptionList& words, int volumeId, const char* volumeName) const {
    words.Set(0, nullptr);
    KvAppendWords(words, {"dummy.exe"});
    KvOptionList region;
    if (!configurationFiles.empty()) {
        configurationFiles.front()->MakeOptionList(region, -1, "");
        KvAppendWords(words, region);
    }
    for (const KvString& w : expandedArguments) words.Append(w);
    for (const auto& config : configurationFiles) {
        config->MakeOptionList(region, volumeId, volumeName);
        KvAppendWords(words, region);
    }
    // Sizes, inputs and outputs are the run's, never one volume's.
    for (const char* list : {"--PSIZE", "--CFG", "--OUT", "--IN"}) KvRemoveOptionWords(words, list);
    KvAppendWords(words, {"--APKRN", "-nocereconsider", "-noceaddbycylinderfg", "-noceaddbycylinder", "-nocefilter"});
    return 1;
}

int KvBatchParameter::MakeVolumeBoundaryLayerOptionList(KvOptionList& words, int volumeId,
                                                        const char* volumeName) const {
    // MakeBoundaryLayerOptionList appends without clearing, so this is the only reset of the
    // caller's list.
    words.Set(0, nullptr);
    if (configurationFiles.empty()) return 1;
    configurationFiles.front()->MakeBoundaryLayerOptionList(words, -1, "");
    for (const auto& config : configurationFiles) config->MakeBoundaryLayerOptionList(words, volumeId, volumeName);
    return 1;
}

// Builds the whole command line just to read its keywords. If two words answer 4 and then 10, the
// result is 10; words that answer 0 leave the earlier value alone.
int KvBatchParameter::GetVolumeWorkType(int volumeId, const char* volumeName) const {
    KvOptionList words;
    MakeVolumeCommandLine(words, volumeId, volumeName);
    int workType = 0;
    for (const KvString& w : words)
        if (const int t = WorkTypeOfKeyword(w.GetText())) workType = t;
    return workType;
}
