// Pieces of the multi-volume run: which volumes grow boundary layers and
// are therefore meshed first.

#include <cstring>
#include <memory>

#include "driver/batch_runner.h"
#include "driver/data_exchange.h"
#include "driver/pipeline_steps.h"
#include "foundation/interrupt.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

namespace {

// The words inside --PKRN and --APKRN lists, without the markers.
KvOptionList RepairListWords(const KvOptionList& words) {
    KvOptionList kept;
    bool inside = false;
    for (const KvString& w : words) {
        const char* text = w.GetText();
        if (std::strcmp(text, "--PKRN") == 0 || std::strcmp(text, "--APKRN") == 0)
            inside = true;
        else if (std::strncmp(text, "--", 2) == 0)
            inside = false;
        else if (inside)
            kept.Append(w);
    }
    return kept;
}

}  // namespace

int KvBatchRunner::VolumeHasBoundaryLayer(const KvBatchParameter& parameter, int volumeId, const char* volumeName,
                                          KvShell& shell, KvShlExtInfo& ext) {
    if (!stages->fixRun) return 0;
    KvOptionList lists;
    parameter.MakeVolumeBoundaryLayerOptionList(lists, volumeId, volumeName);
    KvOptionList words = RepairListWords(lists);
    KvAppendWords(words, {"-memin", "-memout"});
    auto repaired = std::make_unique<KvShell>();
    auto repairedExt = std::make_unique<KvShlExtInfo>();
    KvDataExchange in, out;
    in.shell = &shell;
    in.shlExtInfo = &ext;
    out.shell = repaired.get();
    out.shlExtInfo = repairedExt.get();
    KvBubbleInterruptNoProgressReport quiet;
    // Only what the probe's surface says counts, not whether its run succeeded.
    stages->fixRun(KvWordCount(words), words.GetArray(), &in, &out, &quiet);
    for (const KvShlExtFaceGroup& fg : repairedExt->faceGroup)
        if (fg.polygon.GetN() > 0 && fg.nLayer > 0) return 1;
    return 0;
}
