// The repair stage's option record and parser.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/printf.h"
#include "kernel/fixrun_parameter.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;
using Words = std::vector<std::string>;

// The angle options are typed in degrees while the record holds radians, so expected angles are
// written as degrees times this factor: "-kft 0.5" must be stored as 0.5 * kDegree, about 0.0087.
constexpr double kDegree = 3.141592653589793 / 180.0;

// What one parse leaves behind. The tests make a new one for each parse, so every parse starts
// from the default record and an empty option list.
struct Parsed {
    KvFixRunParameter param;
    int result = 0;
    std::string printed;
    std::vector<std::string> options;
};

// "-silent" switches the error printer off for the process; every test
// here gets it back.
class FixRunParameterTest : public testing::Test {
protected:
    // GoogleTest runs this even after a failed ASSERT, so a switched-off printer cannot swallow
    // the messages that a later test compares.
    void TearDown() override { KvErrorPrintfEnabled = 1; }

    // With input and output left at 0 the parser does not demand file names, which lets a row test
    // a single option. RequiredInputAndOutput passes 1 for both.
    static void Parse(Parsed& out, const Words& words, int input = 0, int output = 0) {
        // The pointers refer to the strings in `words`, which the caller keeps alive and unchanged
        // for the whole call.
        std::vector<const char*> argv;
        for (const std::string& w : words) argv.push_back(w.c_str());
        KernelOutput capture;
        out.result = out.param.RecognizeCommandParameter(static_cast<int>(argv.size()), argv.data(), input, output,
                                                         &out.options);
        out.printed = capture.Take();
    }
};

TEST_F(FixRunParameterTest, DefaultsLeaveEveryRepairStepOffButTheClearing) {
    const KvFixRunParameter p;
    EXPECT_EQ(p.nThread, 4);
    EXPECT_EQ(p.runRepair, 1);
    EXPECT_EQ(p.repair.clearUndo, 1);
    // With switches of 0 or 1, the sum is 0 only when all of them are off.
    EXPECT_EQ(p.repair.reorient + p.repair.autoStitch + p.repair.deleteShortEdge + p.repair.deleteRedundantVertex +
                  p.repair.resolveSelfIntersection + p.repair.delDanglingVolume,
              0);
    EXPECT_DOUBLE_EQ(p.repair.autoStitchAngle, 4 * kDegree);  // the values stay
    EXPECT_DOUBLE_EQ(p.repair.shortEdgeTol, 1e-8);
    EXPECT_DOUBLE_EQ(p.ceCrawlSharpAngle, 45 * kDegree);
    EXPECT_DOUBLE_EQ(p.ceCrawlCurvatureRatio, 2.0);
}

TEST_F(FixRunParameterTest, OptionTable) {
    struct Row {
        const char* name;
        Words words;
        int result;
        std::string printed;
        // Null in the rows whose result is 0: for those only the return value and the message are
        // compared.
        std::function<void(const KvFixRunParameter&)> check;
    };
    const std::string kftWarning =
        "Warning: -kft option's parameter has been changed from radius-ratio to minimum angle.\n"
        "         It is supposed to be about 0.0 to 0.5 degree.\n"
        "         20.000000 is too big, and therefore ignored.\n";
    const Row rows[] = {
        {"thread count at least 1", {"-NTHREAD", "0"}, 1, "", [](auto& p) { EXPECT_EQ(p.nThread, 1); }},
        {"thread count at most 256", {"-nthread", "100000"}, 1, "", [](auto& p) { EXPECT_EQ(p.nThread, 256); }},
        {"thread count not a number", {"-nthread", "many"}, 0, "Command parameter error (-nthread).\n", nullptr},
        {"output by extension", {"-out", "a.Srf"}, 1, "",
         [](auto& p) {
             // The extension is matched without regard to case, so ".Srf" selects SRF, but the
             // file name keeps the case it was typed in.
             EXPECT_EQ(p.outFileType, KV_FIXRUN_OUT_SRF);
             EXPECT_STREQ(p.outFileName.GetText(), "a.Srf");
         }},
        {"STL and Nastran extensions", {"-out", "b.stl", "-out", "c.bdf"}, 1, "",
         [](auto& p) { EXPECT_EQ(p.outFileType, KV_FIXRUN_OUT_NASTRAN); }},
        {"no extension", {"-out", "mesh"}, 0, "Unsupported extension \n", nullptr},
        {"unknown extension", {"-out", "mesh.obj"}, 0, "Unsupported extension .OBJ\n", nullptr},
        {"typed outputs ignore the name", {"-ostl", "x.srf"}, 1, "",
         [](auto& p) { EXPECT_EQ(p.outFileType, KV_FIXRUN_OUT_STL); }},
        {"too few values at the end", {"-memin", "-cft", "3"}, 0, "Command parameter error (-cft).\n", nullptr},
        {"flat-triangle angle too big", {"-kft", "20"}, 1, kftWarning,
         [](auto& p) {
             // Too large an angle is not a parse error. The result stays 1 and the step is
             // switched on, but with angle 0.0 instead of the 20 that was typed.
             EXPECT_EQ(p.repair.killFlatTriangle, 1);
             EXPECT_EQ(p.repair.flatTriangleAngle, 0.0);
         }},
        {"flat-triangle angle in degrees", {"-kft", "0.5"}, 1, "",
         [](auto& p) { EXPECT_DOUBLE_EQ(p.repair.flatTriangleAngle, 0.5 * kDegree); }},
        {"switch without value, last", {"-cedha", "30", "-nocedha"}, 1, "",
         [](auto& p) {
             // "-nocedha" resets only the mode; the 30 degrees stored by the earlier "-cedha" stay
             // in the record.
             EXPECT_EQ(p.ceDhaMode, 0);
             EXPECT_DOUBLE_EQ(p.ceDhaAngle, 30 * kDegree);
         }},
        {"names add up", {"-delce_name", "Rim", "-delce_name", "hub"}, 1, "",
         [](auto& p) {
             // ASSERT leaves the lambda when the count is wrong, so the indexing below never runs
             // past the end of the list.
             ASSERT_EQ(p.ceDeleteNameList.GetN(), 2);
             EXPECT_STREQ(p.ceDeleteNameList[0].GetText(), "Rim");
             EXPECT_STREQ(p.ceDeleteNameList[1].GetText(), "hub");
         }},
        {"tolerance not a number", {"-dse", "abc"}, 0, "Command parameter error (-dse).\n", nullptr},
        {"tolerance with trailing text", {"-drv", "1e-3x"}, 0, "Command parameter error (-drv).\n", nullptr},
        {"tolerance not finite", {"-drv", "inf"}, 0, "Command parameter error (-drv).\n", nullptr},
        {"id not a number", {"-ceidelemsize", "abc", "2"}, 0, "Command parameter error (-ceidelemsize).\n", nullptr},
        {"repair switches and values", {"-reorient", "-dse", "1e-6", "-drv", "2e-4", "-duv", "-delovlpplg"}, 1, "",
         [](auto& p) {
             // "-dse" and "-drv" switch their step on as well as setting its tolerance, so all
             // five switches count towards the sum.
             EXPECT_EQ(p.repair.reorient + p.repair.deleteShortEdge + p.repair.deleteRedundantVertex +
                           p.repair.deleteUnusedVertex + p.repair.delOverlapPolygon,
                       5);
             EXPECT_DOUBLE_EQ(p.repair.shortEdgeTol, 1e-6);
             EXPECT_DOUBLE_EQ(p.repair.redundantVertexTol, 2e-4);
         }},
        {"angles in degrees", {"-foldthr", "170", "150", "2", "-autostitch", "4"}, 1, "",
         [](auto& p) {
             // Of the three values 170, 150 and 2, the second is the low dihedral angle.
             EXPECT_DOUBLE_EQ(p.repair.foldLowDihedralAngle, 150 * kDegree);
             EXPECT_DOUBLE_EQ(p.repair.autoStitchAngle, 4 * kDegree);
         }},
        {"per-name entries", {"-fgnameelemsize", "wall", "2.5", "-fgidblayer", "7", "3", "0.1", "1", "1.2"}, 1, "",
         [](auto& p) {
             ASSERT_EQ(p.elemSizeList.GetN(), 1);
             EXPECT_STREQ(p.elemSizeList[0].fgName.GetText(), "wall");
             // An entry made by name carries id -1, and an entry made by id carries the number
             // typed, as the 7 below.
             EXPECT_EQ(p.elemSizeList[0].fgId, -1);
             ASSERT_EQ(p.bLayerList.GetN(), 1);
             EXPECT_EQ(p.bLayerList[0].fgId, 7);
             EXPECT_EQ(p.bLayerList[0].nLayer, 3);
         }},
        {"log files", {"-appendlogfile", "run.log"}, 1, "", [](auto& p) { EXPECT_EQ(p.appendLogFile, 1); }},
        {"no longer supported", {"-globalscaling", "2"}, 0,
         "-globalscaling option is no longer supported!\nCommand parameter error (-globalscaling).\n", nullptr},
        {"unknown word", {"-frobnicate"}, 0, "Command parameter error (-frobnicate).\n", nullptr},
        {"a very long word", {"-" + std::string(600, 'x')}, 0, "Command parameter error (-" + std::string(600, 'x') + ").\n",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made inside the loop so that switches and list entries from one row cannot show up in
        // the next.
        Parsed parsed;
        Parse(parsed, row.words);
        EXPECT_EQ(parsed.result, row.result);
        EXPECT_EQ(parsed.printed, row.printed);
        // Calling an empty std::function throws, so the rows without a check have to be skipped
        // here.
        if (row.check) row.check(parsed.param);
    }
}

TEST_F(FixRunParameterTest, RequiredInputAndOutput) {
    struct Row {
        Words words;
        int result;
        std::string printed;
    };
    // The input is checked first, and only one message is printed: an empty word list reports the
    // missing input and says nothing of the output. "-testconstedgeexist" and "-separatevolumes"
    // satisfy the output requirement without naming an output file.
    const Row rows[] = {
        {{}, 0, "Input file is not specified.\n"},
        {{"-infile", "a.stl"}, 0, "Output file is not specified.\n"},
        {{"-memin", "-memout"}, 1, ""},
        {{"-infile", "a.stl", "-testconstedgeexist"}, 1, ""},
        {{"-infile", "a.stl", "-separatevolumes"}, 1, ""},
        {{"-infile", "a.stl", "-ocvi", "a.cvi"}, 1, ""},
    };
    for (const Row& row : rows) {
        Parsed parsed;
        Parse(parsed, row.words, 1, 1);
        EXPECT_EQ(parsed.result, row.result);
        EXPECT_EQ(parsed.printed, row.printed);
    }
}

TEST_F(FixRunParameterTest, HelpIsPrintedAndParsingGoesOn) {
    std::ifstream golden(std::string(KV_TEST_DATA_DIR) + "/fixrun_help.txt");
    std::stringstream text;
    text << golden.rdbuf();
    // A file that cannot be opened leaves the text empty. Stopping here reports that directly
    // instead of as a puzzling mismatch further down.
    ASSERT_FALSE(text.str().empty());
    Parsed alone;
    // "-h" does not end the parse. The help comes out first, then the check for required files
    // still runs and makes the result 0.
    Parse(alone, {"-h"}, 1, 1);
    EXPECT_EQ(alone.result, 0);
    EXPECT_EQ(alone.printed, text.str() + "Input file is not specified.\n");
    Parsed more;
    // With input and output both given, the same "-h" parses successfully and prints nothing
    // besides the help.
    Parse(more, {"-h", "-infile", "a.stl", "-memout"}, 1, 1);
    EXPECT_EQ(more.result, 1);
    EXPECT_EQ(more.printed, text.str());
}

TEST_F(FixRunParameterTest, TheWordsTakenAreListedLowerCased) {
    Parsed parsed;
    Parse(parsed, {"-Infile", "Part.STL", "-DSE", "1e-6", "-silent"});
    // Only the option words are listed, in the order given; their values "Part.STL" and "1e-6" are
    // left out. Lower-casing applies to this list and not to the stored file name.
    EXPECT_EQ(parsed.options, (std::vector<std::string>{"-infile", "-dse", "-silent"}));
    EXPECT_STREQ(parsed.param.inFileName.GetText(), "Part.STL");
    EXPECT_EQ(KvErrorPrintfEnabled.load(), 0);
}

}  // namespace
