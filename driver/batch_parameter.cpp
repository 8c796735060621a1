/*
 * Holds the parts of the parameter record that do not parse: its defaults, the types and names of
 * the outputs, the names derived from the first output, and the word-list helpers. Output types
 * and output names are parallel lists matched by index. CheckOutputType should come before
 * MakeDefaultOutputName, because a missing name gets its extension from the type. The folder and
 * base from GetOutputFolderAndBase feed MakeTemporaryDirectoryName, whose result in turn feeds
 * MakeLogFileName.
 */
#include "driver/batch_parameter.h"

#include <cstring>

#include "driver/work_type.h"

KvBatchParameter::KvBatchParameter() { Reset(); }

void KvBatchParameter::Reset() {
    configurationFiles.clear();
    inputName.Set("");
    smoothedShellName.Set("");
    outputNames.Set(0, nullptr);
    outputTypes.Set(0, nullptr);
    expandedArguments.Set(0, nullptr);
    threadCount = 0;
    logName.Set("");
    logInTemporaryDirectory = 0;
    workType = KV_WORKTYPE_NONE;
    layerCount = 0;
    layerCountText.Set("");
    for (KvOptionList* list :
         {&packingList, &packingAdditions, &sizeList, &meshingList, &meshingAdditions, &repairList,
          &repairAdditions, &repairListAttributed, &thicknessPackingList, &thicknessPackingAdditions, &checkList,
          &thicknessMeshingList, &thicknessMeshingAdditions, &thicknessEstimationAdditions, &interiorPackingList,
          &interiorPackingAdditions, &cfdLayerAdditions, &interiorMeshingList, &interiorMeshingAdditions,
          &mergeAdditions, &postAdditions, &holeRemovalWords})
        list->Set(0, nullptr);
    sizeListGiven = 0;
    // Must follow the loop above, which empties sizeList along with the other lists. sizeListGiven
    // stays 0, so these words can be told from ones the user gave.
    KvAppendWords(sizeList, {"-autotfdv", "100000"});
    holeRemoval = 0;
    latticeCells.Set("320000");
    nonManifoldCheck = 0;
    selfIntersectionCheck = 0;
    stopOnDisconnect = 0;
    keyWait = 0;
    keyWaitAtEnd = 0;
    coreMesh = 0;
}

int KvBatchParameter::CheckOutputType() {
    int result = 1;
    // Stops at the shorter of the two lists. An unknown extension turns the answer to 0 but does
    // not end the loop, so later outputs still get their types.
    for (int64_t i = 0; i < outputTypes.GetN() && i < outputNames.GetN(); ++i) {
        if (outputTypes[i] != KV_FILETYPE_NONE) continue;
        if (outputNames[i].GetLength() > 0) {
            outputTypes[i] = KvIdentifyFileTypeByExtension(outputNames[i].GetText());
            if (outputTypes[i] == KV_FILETYPE_NONE) result = 0;
        } else {
            outputTypes[i] = KV_FILETYPE_MS3;
        }
    }
    return result;
}

void KvBatchParameter::MakeDefaultOutputName() {
    // Indexed by the file type's value: type 8, which CheckOutputType gives an unnamed output,
    // picks "ms3". Entries must keep this order, and a type outside 1 to 18 gets an empty
    // extension.
    static const char* const kExtension[] = {"",    "srf", "srm", "dnm", "fld", "stp", "yfs",
                                             "msh", "ms3", "stl", "bmp", "png", "s2d", "par",
                                             "nas", "inp", "inp", "hgc", "hgc"};
    constexpr int kLast = static_cast<int>(sizeof kExtension / sizeof kExtension[0]) - 1;
    for (int64_t i = 0; i < outputNames.GetN(); ++i) {
        if (outputNames[i].GetLength() > 0) continue;
        KvFileType type = i < outputTypes.GetN() ? outputTypes[i] : KV_FILETYPE_NONE;
        KvString name(inputName);
        KvReplaceExtension(name, type >= 1 && type <= kLast ? kExtension[type] : "");
        outputNames[i].Take(name);
    }
}

int KvBatchParameter::GetOutputFolderAndBase(KvString& folder, KvString& base, int64_t i) const {
    if (i >= 0 && i < outputNames.GetN() && outputNames[i].GetLength() > 0) {
        outputNames[i].SeparatePathFile(folder, base);
        if (folder.GetLength() == 0) folder.Set("./");
    } else {
        folder.Set("./");
        base.Set("");
    }
    return 1;
}

// The parts are joined without a separator, so the folder must already end in one, as "./" does.
// With folder "out/", base "part.ms3" and a suffix "_x" the result is "out/part_x/". A work type
// without a table row adds no suffix.
void KvBatchParameter::MakeTemporaryDirectoryName(KvString& out, const KvString& folder,
                                                  const KvString& base) const {
    KvString stem(base);
    KvCutExtension(stem);
    const KvWorkType* row = KvFindWorkType(workType);
    KvString name;
    name.Printf("%s%s%s/", folder.GetText(), stem.GetText(), row ? row->suffix : "");
    out.Take(name);
}

void KvBatchParameter::MakeLogFileName(KvString& out, const KvString& temporaryDirectory) const {
    if (logInTemporaryDirectory) {
        KvString name;
        name.Printf("%slogfile.txt", temporaryDirectory.GetText());
        out.Take(name);
    } else {
        // May be empty; KvBatchRunner::AppendLogOption then adds no log words.
        out = logName;
    }
}

void KvAppendWords(KvOptionList& list, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        KvString word(w);
        list.Append(word);
    }
}

// Pass two different lists: the loop reads words while list grows.
void KvAppendWords(KvOptionList& list, const KvOptionList& words) {
    for (const KvString& w : words) list.Append(w);
}

// Removing "--IN" from "--IN a -x --OUT b --IN c" leaves "--OUT b": the single-dash "-x" counts as
// a value and goes too. The match is tested before the "--" check, so a repeated option keeps the
// removal going. A null word changes nothing.
void KvRemoveOptionWords(KvOptionList& list, const char* word) {
    if (!word) return;
    KvOptionList kept;
    bool removing = false;
    for (const KvString& w : list) {
        if (std::strcmp(w.GetText(), word) == 0) {
            removing = true;
            continue;
        }
        if (removing && std::strncmp(w.GetText(), "--", 2) == 0) removing = false;
        if (!removing) kept.Append(w);
    }
    list = std::move(kept);
}

// Scans from the end, so a separator met before any dot ends the search: "a.b/part" stays whole,
// while "part.tar.gz" becomes "part.tar". A name that starts with its only dot becomes empty.
void KvCutExtension(KvString& name) {
    const char* text = name.GetText();
    for (int64_t i = name.GetLength() - 1; i >= 0; --i) {
        char c = text[i];
        if (c == '/' || c == '\\' || c == ':') return;
        if (c == '.') {
            // Built in a separate string because text still points into name.
            KvString cut;
            cut.Set(i, text);
            name.Take(cut);
            return;
        }
    }
}
