// The stage words a work type gets when the user leaves a list empty.
// They are part of the program's outward behaviour: a run that names only
// the work type, the input and the outputs passes exactly these words.

#include <cstring>
#include <initializer_list>

#include "driver/batch_parameter.h"
#include "driver/surface_check.h"
#include "driver/work_type.h"

namespace {

// Builds the stage word lists that depend on the work type number. A function fills its own lists
// on the parameter object: as a rule it leaves a list alone that already holds words, and
// otherwise appends a common base and then extra words for groups of types. The texts of
// latticeCells and layerCount go into the lists at once, so both must be set before the calls. The
// functions do not read each other's lists, so their order among themselves is free.
void Append(KvOptionList& list, std::initializer_list<const char*> words) { KvAppendWords(list, words); }

bool IsIn(int type, std::initializer_list<int> types) {
    for (int t : types)
        if (t == type) return true;
    return false;
}

}  // namespace

void KvBatchParameter::MakeDefaultPackingList(int type) {
    // One word from the user is enough to keep the whole list as it is; the defaults are not
    // merged in. Types 12 and 13 pass the range test but get no words either.
    if (packingList.GetN() > 0 || type < 4 || type > 28) return;
    const char* cells = latticeCells.GetText();
    KvOptionList& l = packingList;
    if (type == 4) {
        Append(l, {"-ntfdcell", cells, "-e", "100", "-f", "250", "-i", "250", "-testnewfunction",
                   "-remeshqualitymode", "-srmext", "-isotropic", "-usesublattice", "-remeshretry", "5"});
    } else if (IsIn(type, {5, 6, 7, 26})) {
        Append(l, {"-ntfdcell", cells, "-e", "250", "-f", "250", "-i", "250", "-testnewfunction",
                   "-remeshqualitymode", "-srmext", "-isotropic", "-usesublattice", "-remeshretry", "5", "-hdom",
                   "-adjtfd"});
    } else if (type == 8) {
        Append(l, {"-e", "200", "-f", "250", "-testnewfunction", "-remeshqualitymode", "-srmext", "-isotropic",
                   "-usesublattice", "-remeshretry", "5"});
    } else if (IsIn(type, {12, 13})) {
        return;
    } else if (type == 22) {
        Append(l, {"-ntfdcell", cells, "-e", "279", "-f", "479", "-i", "0", "-testnewfunction", "-alignmentforce",
                   "-remeshqualitymode", "-srmext", "-isotropic", "-usesublattice", "-remeshretry", "5", "-hdom",
                   "-adjtfd"});
    } else if (IsIn(type, {27, 28})) {
        Append(l, {"-ntfdcell", cells, "-e", "250", "-f", "750", "-remeshqualitymode", "-srmext", "-isotropic",
                   "-remeshretry", "5", "-usesublattice", "-qdom", "-adjtfd", "-alignmentforce"});
    } else {
        // Reached by types 9 to 11, 14 to 21 and 23 to 25. Type 9, for example, stops at this
        // base, while 11 also gets "-qdom" and "-adjtfd" below.
        Append(l, {"-ntfdcell", cells, "-e", "250", "-f", "250", "-remeshqualitymode", "-srmext", "-isotropic",
                   "-remeshretry", "5", "-usesublattice"});
        if (IsIn(type, {11, 14, 15, 16, 17, 18, 19, 20, 21})) Append(l, {"-qdom", "-adjtfd"});
    }
}

void KvBatchParameter::MakeDefaultRepairList(int type, int inputInMemory) {
    if (!inputInMemory) {
        KvString kind;
        KvIdentifyInputFile(kind, inputName.GetText());
    }
    // There is no emptiness test here: fluid types add these words behind whatever the lists hold,
    // so a second call would add them again.
    if (KvIsFluidWorkType(type)) {
        for (KvOptionList* list : {&repairList, &repairListAttributed})
            Append(*list, {"-reorient", "-cfdinvert", "-expandblayer"});
        return;
    }
    // Both lists are filled because the choice comes later: RunFixRun takes repairList for a
    // surface without face groups and repairListAttributed for one with them. Each is tested on
    // its own, so a user may fill just one.
    for (KvOptionList* list : {&repairList, &repairListAttributed}) {
        if (list->GetN() > 0) continue;
        Append(*list, {"-silent"});
        if (type == 14) Append(*list, {"-cfdinvert"});
    }
}

void KvBatchParameter::MakeDefaultMeshingList(int type) {
    if (type == 22) return;
    if (type == 27) {
        // Type 27 drops even the user's words, so this has to stand before the emptiness test.
        meshingList.Set(0, nullptr);
        return;
    }
    if (meshingList.GetN() > 0) return;
    Append(meshingList, {"-deltet", "3", "-smthexhselective", "10", "-ltfmtimelimit", "180", "-deltetautoscale",
                         "-rrthr", "6.0", "-extbdryenforce", "-smthvoleq", "1", "-delexpsliver", "0.5", "-brknmc",
                         "1"});
    // The extras add up by type: 5 gets "-ltfm 2 -hdom", 6 gets "-useprism" on top of that, and 7
    // "-useprism -usepyramid".
    if (type != 8) Append(meshingList, {"-ltfm", "2"});
    if (IsIn(type, {5, 6, 7})) Append(meshingList, {"-hdom"});
    if (type == 6) Append(meshingList, {"-useprism"});
    if (type == 7) Append(meshingList, {"-useprism", "-usepyramid"});
    if (type == 8) {
        layerCountText.Printf("%d", layerCount);
        Append(meshingList, {"-tetlayer", layerCountText.GetText()});
        // Type 8 takes the common base without its "-extbdryenforce". The list was empty on entry,
        // so this filter can only drop the default word, not one the user gave.
        KvOptionList kept;
        for (const KvString& w : meshingList)
            if (std::strcmp(w.GetText(), "-extbdryenforce") != 0) kept.Append(w);
        meshingList = std::move(kept);
    }
}

void KvBatchParameter::MakeDefaultThicknessList() {
    if (thicknessPackingList.GetN() == 0)
        Append(thicknessPackingList, {"-e", "200", "-f", "250", "-testnewfunction", "-remeshqualitymode", "-srmext",
                                      "-isotropic", "-usesublattice", "-remeshretry", "5"});
    if (thicknessMeshingList.GetN() == 0)
        Append(thicknessMeshingList,
               {"-deltet", "1", "-ltfmtimelimit", "180", "-deltetautoscale", "-rrthr", "40.0", "-refacegroup",
                "-brknmc", "1"});
}

void KvBatchParameter::MakeDefaultCfdList(int type) {
    if (interiorPackingList.GetN() == 0) {
        Append(interiorPackingList, {"-usesublattice", "-constfgboundary", "-remeshqualitymode", "-srmext",
                                     "-isotropic", "-remeshretry", "5"});
        // Types 17 and 18 get "-hdom" here but not in the meshing list below, so the two type
        // lists are not interchangeable.
        if (IsIn(type, {11, 14, 15, 16, 17, 18, 19, 20, 21, 28})) {
            Append(interiorPackingList, {"-hdom", "-e", "250", "-f", "250", "-i", "250"});
            if (KvIsAllHexLayerWorkType(type)) Append(interiorPackingList, {"-scaletfd", "0.5"});
        } else {
            Append(interiorPackingList, {"-e", "150", "-f", "150", "-i", "150"});
        }
    }
    if (interiorMeshingList.GetN() == 0) {
        Append(interiorMeshingList, {"-deltet", "2", "-smthexhselective", "10", "-smthvoleq", "1", "-rrthr", "6",
                                     "-deltetautoscale", "-extbdryenforce"});
        if (IsIn(type, {11, 14, 15, 16, 19, 20, 21, 28})) Append(interiorMeshingList, {"-hdom"});
        if (IsIn(type, {15, 16, 20, 21})) Append(interiorMeshingList, {"-useprism"});
    }
}
