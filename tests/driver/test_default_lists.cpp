// The default stage words of each work type, and whether the stages'
// parsers take them.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/batch_parameter.h"
#include "driver/work_type.h"
#include "foundation/printf.h"
#include "bubble/pack_run_parameter.h"
#include "hexstage/batch_parameter.h"
#include "kernel/fixrun_parameter.h"
#include "tests/driver/option_words.h"

namespace {

using Words = std::vector<std::string>;

// Replaces the whole list: it is emptied first, so default words or earlier ones cannot remain in
// front of the new ones.
void SetList(KvOptionList& list, const std::string& text) {
    list.Set(0, nullptr);
    for (const std::string& w : kvtest::SplitWords(text)) {
        KvString s(w.c_str());
        list.Append(s);
    }
}

// Shared by those packing lists that have the words in this order. The lists of types 10, 19, 25
// and 27 put -remeshretry 5 before -usesublattice and are written out in full, because the
// comparison depends on order.
const std::string kCommonTail = "-remeshqualitymode -srmext -isotropic -usesublattice -remeshretry 5";
// The number in the name is the count of words, values included: seven options with a value make
// 14, and -deltetautoscale and -extbdryenforce make 16.
const std::string kMeshing16 =
    "-deltet 3 -smthexhselective 10 -ltfmtimelimit 180 -deltetautoscale -rrthr 6.0 -extbdryenforce -smthvoleq 1 "
    "-delexpsliver 0.5 -brknmc 1";
const std::string kMeshing15 =  // without -extbdryenforce
    "-deltet 3 -smthexhselective 10 -ltfmtimelimit 180 -deltetautoscale -rrthr 6.0 -smthvoleq 1 "
    "-delexpsliver 0.5 -brknmc 1";

TEST(DefaultLists, EachWorkTypeGetsItsWords) {
    // The member pointer says which list of the parameter object a row looks at, so one loop can
    // check repair, packing, meshing, thickness and interior lists alike.
    struct Case {
        const char* name;
        std::function<void(KvBatchParameter&)> prepare;  // user words, then the default call
        KvOptionList KvBatchParameter::*list;
        std::string words;
    };
    using P = KvBatchParameter;
    const Case cases[] = {
        {"packing 4", [](P& p) { p.MakeDefaultPackingList(4); }, &P::packingList,
         "-ntfdcell 320000 -e 100 -f 250 -i 250 -testnewfunction " + kCommonTail},
        {"packing 26, own lattice cells",
         [](P& p) {
             // Takes the place of the 320000 that the other rows show after -ntfdcell. It has to
             // be set before the default call, which builds the list from it.
             p.latticeCells.Set("1000");
             p.MakeDefaultPackingList(26);
         },
         &P::packingList, "-ntfdcell 1000 -e 250 -f 250 -i 250 -testnewfunction " + kCommonTail + " -hdom -adjtfd"},
        {"packing 8", [](P& p) { p.MakeDefaultPackingList(8); }, &P::packingList,
         "-e 200 -f 250 -testnewfunction " + kCommonTail},
        {"packing 13 has none", [](P& p) { p.MakeDefaultPackingList(13); }, &P::packingList, ""},
        {"packing 3 has none", [](P& p) { p.MakeDefaultPackingList(3); }, &P::packingList, ""},
        {"packing 22", [](P& p) { p.MakeDefaultPackingList(22); }, &P::packingList,
         "-ntfdcell 320000 -e 279 -f 479 -i 0 -testnewfunction -alignmentforce " + kCommonTail + " -hdom -adjtfd"},
        {"packing 27", [](P& p) { p.MakeDefaultPackingList(27); }, &P::packingList,
         "-ntfdcell 320000 -e 250 -f 750 -remeshqualitymode -srmext -isotropic -remeshretry 5 -usesublattice -qdom "
         "-adjtfd -alignmentforce"},
        {"packing 10", [](P& p) { p.MakeDefaultPackingList(10); }, &P::packingList,
         "-ntfdcell 320000 -e 250 -f 250 -remeshqualitymode -srmext -isotropic -remeshretry 5 -usesublattice"},
        {"packing 25", [](P& p) { p.MakeDefaultPackingList(25); }, &P::packingList,
         "-ntfdcell 320000 -e 250 -f 250 -remeshqualitymode -srmext -isotropic -remeshretry 5 -usesublattice"},
        {"packing 19", [](P& p) { p.MakeDefaultPackingList(19); }, &P::packingList,
         "-ntfdcell 320000 -e 250 -f 250 -remeshqualitymode -srmext -isotropic -remeshretry 5 -usesublattice "
         "-qdom -adjtfd"},
        {"a one-word packing list stays",
         [](P& p) {
             // A single word from the user is enough to keep the defaults out; nothing is appended
             // to it either.
             SetList(p.packingList, "-hdom");
             p.MakeDefaultPackingList(5);
         },
         &P::packingList, "-hdom"},
        {"repair, plain", [](P& p) { p.MakeDefaultRepairList(4, 1); }, &P::repairList, "-silent"},
        {"repair 14", [](P& p) { p.MakeDefaultRepairList(14, 1); }, &P::repairListAttributed, "-silent -cfdinvert"},
        {"repair keeps the user's words",
         [](P& p) {
             SetList(p.repairListAttributed, "-x");
             p.MakeDefaultRepairList(5, 1);
         },
         &P::repairListAttributed, "-x"},
        {"fluid repair appends to the user's words",
         [](P& p) {
             // Type 10 adds its words behind the user's instead of leaving the list alone. The
             // -silent in the result is the user's: the row for type 24, which starts without
             // words, ends up without it.
             SetList(p.repairList, "-silent");
             p.MakeDefaultRepairList(10, 1);
         },
         &P::repairList, "-silent -reorient -cfdinvert -expandblayer"},
        {"fluid repair, attributed list", [](P& p) { p.MakeDefaultRepairList(24, 1); }, &P::repairListAttributed,
         "-reorient -cfdinvert -expandblayer"},
        {"meshing 4", [](P& p) { p.MakeDefaultMeshingList(4); }, &P::meshingList, kMeshing16 + " -ltfm 2"},
        {"meshing 5", [](P& p) { p.MakeDefaultMeshingList(5); }, &P::meshingList, kMeshing16 + " -ltfm 2 -hdom"},
        {"meshing 6", [](P& p) { p.MakeDefaultMeshingList(6); }, &P::meshingList,
         kMeshing16 + " -ltfm 2 -hdom -useprism"},
        {"meshing 7", [](P& p) { p.MakeDefaultMeshingList(7); }, &P::meshingList,
         kMeshing16 + " -ltfm 2 -hdom -useprism -usepyramid"},
        {"meshing 8 with 3 layers",
         [](P& p) {
             // The layer count ends up as the value of -tetlayer, so 3 gives "-tetlayer 3" behind
             // the 15 common words.
             p.layerCount = 3;
             p.MakeDefaultMeshingList(8);
         },
         &P::meshingList, kMeshing15 + " -tetlayer 3"},
        {"meshing 27 drops the user's words",
         [](P& p) {
             // The opposite of the packing and repair rows that keep the user's words: for type 27
             // the meshing list comes out empty even though it was filled beforehand.
             SetList(p.meshingList, "-deltet 3");
             p.MakeDefaultMeshingList(27);
         },
         &P::meshingList, ""},
        {"meshing 22 has none", [](P& p) { p.MakeDefaultMeshingList(22); }, &P::meshingList, ""},
        {"thickness packing", [](P& p) { p.MakeDefaultThicknessList(); }, &P::thicknessPackingList,
         "-e 200 -f 250 -testnewfunction " + kCommonTail},
        {"thickness meshing", [](P& p) { p.MakeDefaultThicknessList(); }, &P::thicknessMeshingList,
         "-deltet 1 -ltfmtimelimit 180 -deltetautoscale -rrthr 40.0 -refacegroup -brknmc 1"},
        {"interior packing 10", [](P& p) { p.MakeDefaultCfdList(10); }, &P::interiorPackingList,
         "-usesublattice -constfgboundary -remeshqualitymode -srmext -isotropic -remeshretry 5 -e 150 -f 150 -i 150"},
        {"interior packing 14", [](P& p) { p.MakeDefaultCfdList(14); }, &P::interiorPackingList,
         "-usesublattice -constfgboundary -remeshqualitymode -srmext -isotropic -remeshretry 5 -hdom -e 250 -f 250 "
         "-i 250 -scaletfd 0.5"},
        {"interior meshing 10", [](P& p) { p.MakeDefaultCfdList(10); }, &P::interiorMeshingList,
         "-deltet 2 -smthexhselective 10 -smthvoleq 1 -rrthr 6 -deltetautoscale -extbdryenforce"},
        {"interior meshing 15", [](P& p) { p.MakeDefaultCfdList(15); }, &P::interiorMeshingList,
         "-deltet 2 -smthexhselective 10 -smthvoleq 1 -rrthr 6 -deltetautoscale -extbdryenforce -hdom -useprism"},
        {"interior meshing 17", [](P& p) { p.MakeDefaultCfdList(17); }, &P::interiorMeshingList,
         "-deltet 2 -smthexhselective 10 -smthvoleq 1 -rrthr 6 -deltetautoscale -extbdryenforce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvBatchParameter p;
        p.inputName.Set("in.stl");
        // Runs after the input name is set, so every row starts from the same state: a new object
        // with that name and nothing else changed.
        c.prepare(p);
        // Compares word by word and in order. Splitting the expected text the same way makes the
        // breaks between the joined string pieces irrelevant.
        EXPECT_EQ(kvtest::OptionWords(p.*c.list), kvtest::SplitWords(c.words));
    }
}

// Asks for two things: that the parser takes the words, and that none of the options it reports is
// listed as not built. The second matters because the parser can accept an option that the stage
// does not carry out.
bool RepairParserTakes(const Words& words) {
    // Holds the stage words alone, with no program name in front, and borrows their characters
    // from words for the duration of the call.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    KvFixRunParameter p;
    std::vector<std::string> options;
    // "-silent" switches the error printer off for good: the later tests
    // of this program read its lines.
    const int errorPrinter = KvErrorPrintfEnabled.load();
    const int taken = p.RecognizeCommandParameter(static_cast<int>(argv.size()), argv.data(), 1, 1, &options);
    KvErrorPrintfEnabled.store(errorPrinter);
    if (!taken) return false;
    // The table of names ends with a null pointer, which stops the inner loop. One match is enough
    // to refuse the whole list.
    for (const std::string& o : options)
        for (const char* const* r = KvFixRunOptionsNotBuilt; *r; ++r)
            if (o == *r) return false;
    return true;
}

// Only a return value of 1 counts as taken here and in the packing check below, whereas the repair
// check accepts any value but 0.
bool MeshingParserTakes(const Words& words) {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    KvHdomBatchParameter p;
    return p.RecognizeCommandParameter(static_cast<int>(argv.size()), argv.data()) == 1;
}

bool PackingParserTakes(const Words& words) {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    KvPackRunParameter p;
    return p.RecognizeCommandParameter(static_cast<int64_t>(argv.size()), argv.data()) == 1;
}

// The words each simple work type hands the three stages by default, as
// the stage runners complete them (with a log file and a shared size field
// left out: those only add words the parsers take alike).
struct StageDefaultWords {
    Words repair, packing, meshing;
};

// Builds the default lists on a fresh object and copies them out before adding the words of the
// stage runners, so the additions touch only the copies. The work type is passed to each call and
// never stored in the object.
StageDefaultWords DefaultStageWords(int type) {
    KvBatchParameter p;
    p.inputName.Set("in.stl");
    // Gives layered work types a count to put behind -tetlayer; for type 8 that makes "-tetlayer
    // 2".
    p.layerCount = 2;
    p.MakeDefaultRepairList(type, 1);
    p.MakeDefaultPackingList(type);
    p.MakeDefaultMeshingList(type);
    StageDefaultWords w{kvtest::OptionWords(p.repairList), kvtest::OptionWords(p.packingList), kvtest::OptionWords(p.meshingList)};
    for (const char* word : {"-memin", "-memout", "-cefixunused"}) w.repair.push_back(word);
    for (const char* word : {"-memin", "-memout", "-memouttfd"}) w.packing.push_back(word);
    // No --PSIZE was read for this object, so these are the default size words. They go behind the
    // packing defaults and are parsed together with them.
    for (const KvString& word : p.sizeList) w.packing.push_back(word.GetText());
    for (const char* word : {"-meminShl", "-oms3", "out.ms3", "-meminRefShl"}) w.meshing.push_back(word);
    return w;
}

TEST(DefaultLists, BuiltSimpleWorkTypesAreTakenByTheirStages) {
    int built = 0;
    // Numbers without a row in the table are skipped, and so are types that are not built or that
    // use another pipeline. The null test has to come first, since the other two read the row.
    for (int type = 1; type <= 28; ++type) {
        const KvWorkType* row = KvFindWorkType(type);
        if (!row || !row->built || row->pipeline != KvPipeline::Simple) continue;
        SCOPED_TRACE(row->keyword);
        const StageDefaultWords w = DefaultStageWords(type);
        EXPECT_TRUE(RepairParserTakes(w.repair));
        EXPECT_TRUE(PackingParserTakes(w.packing));
        EXPECT_TRUE(MeshingParserTakes(w.meshing));
        ++built;
    }
    // Keeps the test from passing with nothing checked: if no row matched the filter, the loop
    // would run without a single expectation. One, one and three types give the 5.
    EXPECT_GE(built, 5);  // --MKTET, --MKTOFUPACKEDTET and the three hex-dominant work types at least
}

}  // namespace
