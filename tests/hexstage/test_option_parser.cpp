/*
 * Checks the batch option parser from outside: lists of words go in, and the result code, the
 * exact text on stdout and the fields of a KvHdomBatchParameter are compared. Tests mostly go
 * through ParseWords, which captures stdout around one parse, and build the expected refusal with
 * ParameterError. A parameter set keeps its values between parses, so tests use a fresh one unless
 * they check what a second parse does to the first one's values. The parser also reads or writes
 * process-wide state, KvTolerance and KvErrorPrintfEnabled, so a test that changes either must put
 * it back or run in a child process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/printf.h"
#include "foundation/vector.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/option_parser.h"
#include "tests/support/child.h"

namespace {

// Angles are typed in degrees and stored in radians, so "0.5" is expected as 0.5 * kDeg, about
// 0.0087. Such fields are compared with EXPECT_DOUBLE_EQ, which forgives a last-digit difference
// between this product and the parser's.
constexpr double kDeg = std::numbers::pi / 180.0;

// `result` is 1 when the words were accepted and 0 when the parse stopped at one of them; `out` is
// the captured stdout, byte for byte.
struct Parse {
    int result;
    std::string out;
};

// Parses as the stage does (options of unbuilt steps refused), or with every
// option open when `everyOption` is set, capturing what goes to stdout.
Parse ParseWords(KvHdomBatchParameter& p, const std::vector<std::string>& words, bool everyOption = false) {
    // The pointers refer to the caller's strings, so `words` must outlive the parse. There is no
    // program name in front: index 0 is already the first option.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    const int argc = static_cast<int>(argv.size());
    testing::internal::CaptureStdout();
    int r = everyOption ? KvHdomBatchParseOptions(p, argc, argv.data(), nullptr)
                        : p.RecognizeCommandParameter(argc, argv.data());
    // The parse has finished by now, so the text is complete. Fetching it also ends the capture,
    // which must happen before the next one starts because googletest allows one stdout capture at
    // a time.
    return {r, testing::internal::GetCapturedStdout()};
}

// `word` is the option that failed, not its bad argument: "-rrthr abc" is reported as "-rrthr".
std::string ParameterError(const std::string& word) {
    return "Command parameter error (" + word + ")!\n  -h for help.\n";
}

// Reads in binary so that line ends compare byte for byte with the captured text. A file that
// cannot be opened yields an empty string rather than an error, so callers have to guard against
// that themselves.
std::string GoldenHelp() {
    std::ifstream in(std::string(KV_TEST_DATA_DIR) + "/hdom_batch_help.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HdomOptionParser, NoWordsKeepTheDefaults) {
    KvHdomBatchParameter p;
    Parse r = ParseWords(p, {});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(p.nThread, 8);
    EXPECT_TRUE(p.inFileName.empty());
}

TEST(HdomOptionParser, TheDefaultMeshingWordsParse) {
    KvHdomBatchParameter p;
    // Every option is opened so that the outcome does not depend on which steps this build leaves
    // out.
    Parse r = ParseWords(p, {"-infile", "part.srf", "-deltet", "3", "-smthexhselective", "10", "-ltfmtimelimit", "180",
                      "-deltetautoscale", "-rrthr", "6.0", "-extbdryenforce", "-smthvoleq", "1", "-delexpsliver",
                      "0.5", "-brknmc", "1", "-ltfm", "2", "-onas", "part.nas", "-nthread", "4"},
                       true);
    // An assertion, because after a refusal the fields of the later words keep their defaults and
    // the checks below would fail in a row for one cause.
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(p.inFileName, "part.srf");
    // "-deltet 3" fills two fields: the switch becomes 1 and the argument goes to the count
    // checked next. "-delexpsliver" and "-brknmc" split into a switch and a value in the same way.
    EXPECT_EQ(p.delaunayTet, 1);
    EXPECT_EQ(p.delaunayTetNLocalTfm, 3);
    EXPECT_EQ(p.smthExhSelective, 10);
    EXPECT_EQ(p.localTfmTimeLimit, 180);
    EXPECT_EQ(p.delaunayTetAutoScale, 1);
    EXPECT_EQ(p.radiusRatioThreshold, 6.0);
    EXPECT_EQ(p.extraBoundaryEnforcement, 1);
    EXPECT_EQ(p.smthVolEq, 1);
    EXPECT_EQ(p.deleteExposedSliver, 1);
    EXPECT_DOUBLE_EQ(p.exposedSliverAngle, 0.5 * kDeg);
    EXPECT_EQ(p.breakNonManifold, 1);
    EXPECT_EQ(p.breakNonManifoldMoveNode, 1);
    EXPECT_EQ(p.nLocalTfm, 2);
    EXPECT_STREQ(p.outNastranFileName.GetText(), "part.nas");
    EXPECT_EQ(p.nThread, 4);
}

TEST(HdomOptionParser, UnknownWordsAndMissingArgumentsStopTheParse) {
    // Each row begins with the word that must be refused, since the loop builds the expected
    // message from words[0].
    const std::vector<std::vector<std::string>> cases = {
        {"-uxfsrf"},                       // the argument is missing
        {"-hdomthr", "1", "2", "3", "4"},  // one of five missing
        {"-fgnameblayer", "Inlet", "3", "0.01", "1"},
        {"-INFILE", "a.srf"},              // words are case-sensitive
        {"-in", "a.srf"},                  // and never abbreviated
        {"-rrthr=6"},
        {"part.srf"},
        {""},
    };
    for (const auto& words : cases) {
        KvHdomBatchParameter p;
        Parse r = ParseWords(p, words);
        EXPECT_EQ(r.result, 0) << words[0];
        EXPECT_EQ(r.out, ParameterError(words[0])) << words[0];
    }
}

TEST(HdomOptionParser, WordsBeforeAFailureKeepTheirValues) {
    // Words are applied from left to right without rollback: "-rrthr 3" is stored before "-bogus"
    // stops the parse, and "-ltfm 4" is not reached, so nLocalTfm stays 0. After a result of 0 the
    // parameter set may be partly filled.
    KvHdomBatchParameter p;
    Parse r = ParseWords(p, {"-rrthr", "3", "-bogus", "-ltfm", "4"});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, ParameterError("-bogus"));
    EXPECT_EQ(p.radiusRatioThreshold, 3.0);
    EXPECT_EQ(p.nLocalTfm, 0);
}

TEST(HdomOptionParser, TheLastOccurrenceWinsExceptForLists) {
    KvHdomBatchParameter p;
    Parse r = ParseWords(p, {"-rrthr", "3", "-rrthr", "4", "-delinsideel3d", "a.srf", "-delinsideel3d", "b.srf",
                      "-newlogfile", "x.log", "-appendlogfile", "y.log"});
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(p.radiusRatioThreshold, 4.0);
    // This is a switch, not a count: it stays 1 after two occurrences, while the names pile up in
    // the list in the order given.
    EXPECT_EQ(p.deleteInsideElem3d, 1);
    ASSERT_EQ(p.deleteInsideElem3dSrfFileName.GetN(), 2);
    EXPECT_STREQ(p.deleteInsideElem3dSrfFileName[0].GetText(), "a.srf");
    EXPECT_STREQ(p.deleteInsideElem3dSrfFileName[1].GetText(), "b.srf");
    // "-newlogfile" and "-appendlogfile" share one name field, so the later word decides both the
    // name and whether the log is appended to.
    EXPECT_EQ(p.logFileName, "y.log");
    EXPECT_EQ(p.appendLogFile, 1);
}

TEST(HdomOptionParser, HelpPrintsTheWholeTextAndTheParseGoesOn) {
    const std::string golden = GoldenHelp();
    ASSERT_FALSE(golden.empty());

    KvHdomBatchParameter p;
    Parse r = ParseWords(p, {"-h"});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, golden);

    // Help does not change the result code: a caller sees 1, as for an ordinary parse, and "-rrthr
    // 2" after it is still stored.
    KvHdomBatchParameter q;
    r = ParseWords(q, {"-help", "-rrthr", "2"});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, golden);
    EXPECT_EQ(q.radiusRatioThreshold, 2.0);
}

TEST(HdomOptionParser, OutputNameByExtension) {
    // `field` is the member expected to receive the name, so one loop can check a different output
    // format per row.
    struct Case {
        const char* name;
        KvString KvHdomBatchParameter::*field;
    };
    using P = KvHdomBatchParameter;
    const Case cases[] = {
        {"mesh.bdf", &P::outNastranFileName}, {"dir.v2/MESH.NAS", &P::outNastranFileName},
        {"c.ms3", &P::outMs3FileName},        {"c.Ms3", &P::outMs3FileName},
        {"star.inp", &P::outStarCdFileName},  {"case.ofm", &P::outOpenFoamDirName},
    };
    for (const Case& c : cases) {
        P p;
        Parse r = ParseWords(p, {"-out", c.name}, true);
        EXPECT_EQ(r.result, 1) << c.name;
        // The extension is compared without regard to case but the name is stored as typed:
        // "dir.v2/MESH.NAS" keeps its capitals, and the earlier dot in "dir.v2" does not count.
        EXPECT_STREQ((p.*c.field).GetText(), c.name);
    }

    // Other extensions fail with their own line only; the extension runs from
    // the last dot of the whole name, upper-cased except for the byte after a
    // double-byte lead byte.
    const std::pair<const char*, const char*> failing[] = {
        {"my.dir/mesh", "Unsupported extension .DIR/MESH\n"},
        {"mesh.stl", "Unsupported extension .STL\n"},
        {"mesh", "Unsupported extension \n"},
        {"mesh.\xE0s", "Unsupported extension .\xE0s\n"},
        {"mesh.s\x81", "Unsupported extension .S\x81\n"},
    };
    for (const auto& [name, line] : failing) {
        P p;
        Parse r = ParseWords(p, {"-out", name, "-rrthr", "2"});
        EXPECT_EQ(r.result, 0) << name;
        EXPECT_EQ(r.out, line);
        // The "-rrthr 2" after the bad name must not be applied. 6.0 is the default, so finding it
        // here shows that the parse stopped at "-out".
        EXPECT_EQ(p.radiusRatioThreshold, 6.0);
    }
}

TEST(HdomOptionParser, TetQualityWord) {
    // `measure` is the value expected after the parse and `line` the exact text printed, empty
    // when the word is not recognized.
    struct Case {
        const char* word;
        int measure;
        const char* line;
    };
    const Case cases[] = {
        {"rr", 1, "Tet Quality Measure: Radius Ratio\n"},
        {"Ts", 3, "Tet Quality Measure: Tetra Stretch\n"},
        {"SJ", 2, ""},  // unknown words change nothing
        {"r\x81r", 2, ""},
        {"\xE0", 2, ""},  // a lead byte at the very end
    };
    for (const Case& c : cases) {
        KvHdomBatchParameter p;
        // 2 is a value that neither recognized word in the table produces, so a word that changes
        // nothing can be told from one that sets the measure.
        p.tetQualityMeasure = 2;
        Parse r = ParseWords(p, {"-tetqual", c.word});
        // An unknown quality word is ignored and the parse still succeeds, unlike an unknown
        // option. In "r\x81r" the byte after the lead byte 0x81 is not upper-cased, so the word
        // matches nothing and the measure stays 2.
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(p.tetQualityMeasure, c.measure) << c.word;
        EXPECT_EQ(r.out, c.line);
    }
}

TEST(HdomOptionParser, LowQualityThresholdPrefix) {
    // The argument is an optional measure prefix, a colon and a number. "RR:6" gives measure 1 and
    // threshold 6.0; "0.2" has no prefix and keeps the preset 2; ":0.5" has an empty prefix and
    // selects 4. An unknown prefix such as "QQ", or the mixed-case "Sj", leaves the measure alone
    // but its number is still stored.
    struct Case {
        const char* word;
        int measure;
        double threshold;
    };
    const Case cases[] = {
        {"RR:6", 1, 6.0},   {"0.2", 2, 0.2},    {"sj:0.3", 4, 0.3}, {"S:0.3", 4, 0.3},  {":0.5", 4, 0.5},
        {"R:7", 1, 7.0},    {"ts:2", 3, 2.0},   {"T:2", 3, 2.0},    {"E:1", 5, 1.0},    {"EL:1", 5, 1.0},
        {"eh:1.5", 6, 1.5}, {"Sj:0.1", 2, 0.1}, {"SJX:0.1", 2, 0.1}, {"QQ:0.4", 2, 0.4},
    };
    for (const Case& c : cases) {
        KvHdomBatchParameter p;
        p.lowQualityMeasure = 2;  // so that "unchanged" shows
        Parse r = ParseWords(p, {"-lowqsrf", "low.srf", c.word});
        EXPECT_EQ(r.result, 1) << c.word;
        EXPECT_EQ(p.lowQualityMeasure, c.measure) << c.word;
        EXPECT_EQ(p.lowQualityThreshold, c.threshold) << c.word;
        EXPECT_STREQ(p.lowQualitySrfFileName.GetText(), "low.srf");
    }
    KvHdomBatchParameter p;
    ASSERT_EQ(ParseWords(p, {"-lowqsrf", "low.srf", "0.2"}).result, 1);
    // On a fresh parameter set a bare number leaves the measure at its default of 4. That equals
    // what "sj" selects, which is why the loop above presets 2.
    EXPECT_EQ(p.lowQualityMeasure, 4);
    // No number after the prefix, or more than a number, is no threshold.
    for (const char* word : {"el:", "rr:6:7", "RR:x"}) {
        // "rr:6:7" is refused as a whole instead of being read as 6 or 7.
        KvHdomBatchParameter q;
        Parse r = ParseWords(q, {"-lowqsrf", "low.srf", word});
        EXPECT_EQ(r.result, 0) << word;
        EXPECT_EQ(r.out, ParameterError("-lowqsrf")) << word;
    }
}

TEST(HdomOptionParser, NumbersMustBeWholeFiniteAndFitTheirField) {
    struct Case {
        const char* option;
        const char* value;
        bool accepted;
    };
    // The limits lie between neighbouring rows: 2147483647 is the largest 32-bit int and passes,
    // one more is refused. A leading blank is allowed, trailing text is not, and "3.9" is refused
    // for an integer field rather than cut to 3. Underflow as in 1e-999 is accepted, overflow as
    // in 1e999 is not. Negative values depend on the option: "-ltfm -2" passes, "-ltfmtimelimit
    // -1" does not.
    const Case cases[] = {
        {"-rrthr", "6.0", true},          {"-rrthr", "1e-999", true},       {"-ltfm", "-2", true},
        {"-smthvoleq", " 7", true},       {"-smthvoleq", "2147483647", true}, {"-nthread", "abc", false},
        {"-rrthr", "abc", false},         {"-rrthr", "6.0abc", false},      {"-rrthr", "", false},
        {"-smthvoleq", "3.9", false},     {"-smthvoleq", "2147483648", false}, {"-smthvoleq", "-99999999999", false},
        {"-rrthr", "1e999", false},       {"-rrthr", "inf", false},         {"-rrthr", "nan", false},
        {"-ltfmtimelimit", "nan", false}, {"-ltfmtimelimit", "inf", false}, {"-ltfmtimelimit", "-1", false},
        {"-ltfmtimelimit", "0", true},    {"-ltfmtimelimit", "30", true},   {"-delexpsliver", "0.5deg", false},
        {"-brknmc", "yes", false},        {"-deltet", "3x", false},
    };
    for (const Case& c : cases) {
        KvHdomBatchParameter p;
        Parse r = ParseWords(p, {c.option, c.value});
        EXPECT_EQ(r.result, c.accepted ? 1 : 0) << c.option << " " << c.value;
        EXPECT_EQ(r.out, c.accepted ? "" : ParameterError(c.option)) << c.option << " " << c.value;
    }
    KvHdomBatchParameter p;
    ASSERT_EQ(ParseWords(p, {"-rrthr", "2.5", "-smthvoleq", "3", "-ltfm", "-2", "-ltfmtimelimit", "30"}).result, 1);
    EXPECT_EQ(p.radiusRatioThreshold, 2.5);
    EXPECT_EQ(p.smthVolEq, 3);
    EXPECT_EQ(p.nLocalTfm, -2);
    EXPECT_EQ(p.localTfmTimeLimit, 30);
}

TEST(HdomOptionParser, EmptyFileNamesAndFlatScalesAreRefused) {
    // Each row holds an option and at least one argument, because the failure text prints
    // words[1]. "-lowqsrf" carries a valid threshold so that the empty name alone causes the
    // refusal. For "-scale" a zero on one axis is enough, and "-0" counts as zero.
    const std::vector<std::vector<std::string>> refused = {
        {"-onas", ""},        {"-oms3", ""},           {"-ofdneut", ""},       {"-oabaqus2", ""},
        {"-infile", ""},      {"-newlogfile", ""},     {"-appendlogfile", ""}, {"-delinsideel3d", ""},
        {"-out", ""},         {"-lowqsrf", "", "0.2"}, {"-saveunrecovered", ""},
        {"-scale", "0", "0", "0"}, {"-scale", "1", "0", "1"}, {"-scale", "1", "1", "-0"},
        {"-scale", "1", "1", "nan"},
    };
    for (const auto& words : refused) {
        KvHdomBatchParameter p;
        Parse r = ParseWords(p, words);
        EXPECT_EQ(r.result, 0) << words[0] << " " << words[1];
        EXPECT_EQ(r.out, ParameterError(words[0].c_str())) << words[0] << " " << words[1];
    }
    // A mirror is a scale like any other.
    KvHdomBatchParameter p;
    ASSERT_EQ(ParseWords(p, {"-scale", "-1", "1", "2"}).result, 1);
    EXPECT_EQ(p.scale.x, -1.0);
    EXPECT_EQ(p.scale.z, 2.0);
}

// The CFD driver grows its layers with empty front and intersection-check
// names: nothing is written, and the words are not an error.
TEST(HdomOptionParser, LayerFilesMayBeLeftUnnamed) {
    KvHdomBatchParameter p;
    Parse r = ParseWords(p, {"-fluidlayer", "", "-fluiditsc", "", "-fluiditsc", ""});
    EXPECT_EQ(r.result, 1) << r.out;
    // The layer switch is set although its file name is empty, so an empty name here does not turn
    // the step off.
    EXPECT_EQ(p.fluidLayer, 1);
    EXPECT_EQ(p.layerIntersectionCheckFileName.GetLength(), 0);
    ASSERT_EQ(ParseWords(p, {"-fluiditsc", "itsc.srf"}).result, 1);
    EXPECT_STREQ(p.layerIntersectionCheckFileName.GetText(), "itsc.srf");
}

TEST(HdomOptionParser, ThreadCountIsClamped) {
    // Numbers outside 1 to 256 are pulled to the nearer limit instead of being refused. Even
    // 99999999999, too large for an int, becomes 256, whereas "-smthvoleq" refuses such a value.
    // Text that is no number is still an error.
    const std::pair<const char*, int> cases[] = {
        {"0", 1}, {"-4", 1}, {"1", 1}, {"12", 12}, {"256", 256}, {"1000", 256}, {"99999999999", 256},
    };
    for (const auto& [word, expected] : cases) {
        KvHdomBatchParameter p;
        ASSERT_EQ(ParseWords(p, {"-nthread", word}).result, 1) << word;
        EXPECT_EQ(p.nThread, expected) << word;
    }
}

TEST(HdomOptionParser, ValuesThatWouldWreckTheMeshAreRefused) {
    struct Case {
        std::vector<std::string> words;
        bool accepted;
    };
    // For "-tetlayer" the limit follows the cube of the argument: 100 gives 1,000,000 pieces per
    // tet and passes, 101 would give 1,030,301 and is refused.
    const Case cases[] = {
        {{"-globalunscaling", "0"}, false},  // would divide every coordinate by 0
        {{"-globalunscaling", "abc"}, false},
        {{"-globalunscaling", "-2"}, false},
        {{"-globalunscaling", "1e-6"}, false},  // not above the tolerance 1e-5
        {{"-globalunscaling", "0.001"}, true},
        {{"-globalunscaling", "1"}, true},
        {{"-tetlayer", "3"}, true},
        {{"-tetlayer", "-1"}, true},  // no subdivision
        {{"-tetlayer", "100"}, true},
        {{"-tetlayer", "101"}, false},  // a million tets per tet is the limit
        {{"-tetlayer", "2000"}, false},
    };
    const double savedTol = KvTolerance;
    // The parser compares the unscaling factor with this global, so it is pinned here: the row
    // with 1e-6 is refused because it does not exceed 1e-5.
    KvTolerance = 1e-5;
    for (const Case& c : cases) {
        KvHdomBatchParameter p;
        Parse r = ParseWords(p, c.words, true);
        EXPECT_EQ(r.result, c.accepted ? 1 : 0) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(r.out, c.accepted ? "" : ParameterError(c.words[0]));
    }
    // The loop uses EXPECT and not ASSERT, so this line is reached even when a row fails. An
    // ASSERT would leave the test early and pass the changed tolerance on to later tests. The
    // parse below runs with the restored value.
    KvTolerance = savedTol;
    KvHdomBatchParameter p;
    ASSERT_EQ(ParseWords(p, {"-globalunscaling", "0.001", "-tetlayer", "3"}, true).result, 1);
    EXPECT_EQ(p.globalUnscaling, 0.001);
    EXPECT_EQ(p.nTetLayer, 3);
}

TEST(HdomOptionParser, OptionsSettingSeveralFields) {
    using P = KvHdomBatchParameter;
    P p;
    // The options are chained in one parse, so a word that took too many or too few arguments
    // would shift the rest and fail the whole test. "-nastrandialect" takes one argument and
    // accepts even "whatever".
    Parse r = ParseWords(p, {"-assignvlident", "7", "-scale", "2", "3", "4", "-tfdt", "50", "-tfdsizelimit", "0.1", "5",
                      "-tfdqualadp", "1", "0.25", "3.5", "-tclpsv", "0.01", "-tclpsrr", "30", "-mergenode", "0.002",
                      "-subdivboundary", "0.4", "-tetnomalign", "3", "-0.5", "-hdomthr", "30", "150", "20", "40", "0.3",
                      "-kvfunc1", "1.5", "-kvfunc2", "2.5", "-nastrandialect", "whatever", "-brknmc", "0"},
                       true);
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(p.assignVolumeId, 1);
    EXPECT_EQ(p.volumeId, 7);
    EXPECT_TRUE(p.scale == KvVec3(2, 3, 4));
    EXPECT_EQ(p.tfdThicknessGrading, 1);
    EXPECT_EQ(p.tfdThicknessGridCell, 50);
    EXPECT_EQ(p.tfdSizeMin, 0.1);
    EXPECT_EQ(p.tfdSizeMax, 5.0);
    EXPECT_EQ(p.tfdQualAdpType, 1);
    EXPECT_EQ(p.tfdQualAdpMinScale, 0.25);
    EXPECT_EQ(p.tfdQualAdpAspectThr, 3.5);
    EXPECT_EQ(p.tetCollapseSmallVolume, 1);
    EXPECT_EQ(p.tetCollapseVolumeThreshold, 0.01);
    EXPECT_EQ(p.tetCollapseBadQuality, 1);
    EXPECT_EQ(p.tetCollapseQualityThreshold, 30.0);
    EXPECT_EQ(p.mergeNode, 1);
    EXPECT_EQ(p.mergeNodeTolerance, 0.002);
    EXPECT_EQ(p.subdivideBoundary, 1);
    EXPECT_EQ(p.subdivideBoundaryDistThr, 0.4);
    EXPECT_EQ(p.tetNormalAlign, 1);
    EXPECT_EQ(p.tetNormalAlignDepth, 3);
    EXPECT_EQ(p.tetNormalAlignCosThr, -0.5);
    // The first four arguments of "-hdomthr" are angles in degrees and the fifth is a plain
    // number: 30 becomes 30 * kDeg, but 0.3 is stored unchanged.
    EXPECT_DOUBLE_EQ(p.hdomThreshold.angleFromTensor, 30 * kDeg);
    EXPECT_DOUBLE_EQ(p.hdomThreshold.parallelness, 150 * kDeg);
    EXPECT_DOUBLE_EQ(p.hdomThreshold.quadSourceDihedralAngle, 20 * kDeg);
    EXPECT_DOUBLE_EQ(p.hdomThreshold.quadCornerAngle, 40 * kDeg);
    EXPECT_EQ(p.hdomThreshold.scaledJacobian, 0.3);
    EXPECT_EQ(p.hdomThreshold.radiusRatio, 20.0);
    EXPECT_EQ(p.kvFunc1, 1);
    EXPECT_EQ(p.kvFunc1Value, 1.5);
    EXPECT_EQ(p.kvFunc2, 1);
    EXPECT_EQ(p.kvFunc2Value, 2.5);
    EXPECT_EQ(p.breakNonManifold, 1);
    // The argument of "-brknmc" does not switch the step: with 0 the step is on and only the
    // node-moving flag is cleared.
    EXPECT_EQ(p.breakNonManifoldMoveNode, 0);

    // The "no" words switch off what the others switched on.
    r = ParseWords(p, {"-notclpsv", "-notclpsrr", "-nobrknmc", "-brknmc", "7", "-nobrknmc"});
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(p.tetCollapseSmallVolume, 0);
    EXPECT_EQ(p.tetCollapseBadQuality, 0);
    EXPECT_EQ(p.breakNonManifold, 0);
    EXPECT_EQ(p.breakNonManifoldMoveNode, 1);
}

// Options whose step is not built yet: parsed as they will be once the step
// lands, reached here with every option open.
TEST(HdomOptionParser, SwitchPairsClearTheirPartner) {
    using P = KvHdomBatchParameter;
    // `a` and `b` point to the two fields a row checks. A row with a single field of interest
    // names it twice or checks one that stays 0.
    struct Case {
        std::vector<std::string> words;
        int P::*a;
        int expectA;
        int P::*b;
        int expectB;
    };
    // The later option of a pair wins: "-usebulk 800 -usebulkdiv 5" ends as 0 and 5. "-deltet 0"
    // still selects its method, because the 0 is a count and not a switch. "-prerefnom" keeps an
    // earlier count of 3 but turns -2 into 1, while a later "-nprerefnom 0" stands. A second
    // "-hdomconst" of 5 or -1 is ignored without an error. The two layer options do not clear each
    // other, and the two all-hex words combine to 3 in one field.
    const Case cases[] = {
        {{"-usepyramid", "-usequalitypyramid"}, &P::usePyramid, 0, &P::useQualityPyramid, 1},
        {{"-usequalitypyramid", "-usepyramid"}, &P::usePyramid, 1, &P::useQualityPyramid, 0},
        {{"-aftet", "2", "500", "0.1", "-deltet", "0"}, &P::delaunayTet, 1, &P::advancingFrontTet, 0},
        {{"-deltet", "1", "-aftet", "2", "500", "0.1"}, &P::delaunayTet, 0, &P::advancingFrontTet, 1},
        {{"-usebulk", "800", "-usebulkdiv", "5"}, &P::nNodePerBulkTransfer, 0, &P::nBulkDivision, 5},
        {{"-usebulkdiv", "5", "-usebulk", "800"}, &P::nNodePerBulkTransfer, 800, &P::nBulkDivision, 0},
        {{"-prerefnom", "40", "-nprerefnom", "0"}, &P::nPreRefinementIteration, 0, &P::hdomConst, 0},
        {{"-nprerefnom", "3", "-prerefnom", "40"}, &P::nPreRefinementIteration, 3, &P::hdomConst, 0},
        {{"-nprerefnom", "-2", "-prerefnom", "40"}, &P::nPreRefinementIteration, 1, &P::hdomConst, 0},
        {{"-hdomconst", "2", "-hdomconst", "5"}, &P::hdomConst, 2, &P::hdomConst, 2},
        {{"-hdomconst", "1", "-hdomconst", "-1"}, &P::hdomConst, 1, &P::hdomConst, 1},
        {{"-fluidlayer", "f.srm", "-shellextlayer", "g.srm"}, &P::fluidLayer, 1, &P::shellExtLayer, 1},
        {{"-allhexsubdiv2", "-allhexsubdivlayer"}, &P::allHexSubdivision, 3, &P::allHexSubdivision, 3},
    };
    for (const Case& c : cases) {
        P p;
        Parse r = ParseWords(p, c.words, true);
        ASSERT_EQ(r.result, 1) << c.words[0] << r.out;
        EXPECT_EQ(p.*c.a, c.expectA) << c.words[0] << " " << c.words.back();
        EXPECT_EQ(p.*c.b, c.expectB) << c.words[0] << " " << c.words.back();
    }

    P p;
    ASSERT_EQ(ParseWords(p, {"-aftet", "2", "500", "0.1", "-prerefnom", "40"}, true).result, 1);
    EXPECT_EQ(p.aftSearchRangeFactor, 2.0);
    EXPECT_EQ(p.aftNLatticeCell, 500);
    EXPECT_EQ(p.aftEdgeOverlapThreshold, 0.1);
    EXPECT_DOUBLE_EQ(p.preRefinementAngle, 40 * kDeg);
}

TEST(HdomOptionParser, CountsAndAxesOfUnbuiltStepsAreChecked) {
    struct Case {
        std::vector<std::string> words;
        bool accepted;
    };
    // For "-aftet" the second argument is the checked cell count: 0 and 100000001 are refused,
    // 600000 passes. The sweep takes an origin, a direction and a face group name; a zero
    // direction is refused, and so is one as short as 1e-7, since neither gives a usable axis.
    const Case cases[] = {
        {{"-aftet", "1", "0", "0.03"}, false},
        {{"-aftet", "1", "100000001", "0.03"}, false},
        {{"-aftet", "1", "600000", "0.03"}, true},
        {{"-rotationalsweepbyname", "0", "0", "0", "0", "0", "0", "Cut"}, false},
        {{"-rotationalsweepbyname", "0", "0", "0", "0", "1e-7", "0", "Cut"}, false},
        {{"-rotationalsweepbyname", "1", "2", "3", "0", "0", "2", "Cut"}, true},
    };
    for (const Case& c : cases) {
        KvHdomBatchParameter p;
        Parse r = ParseWords(p, c.words, true);
        EXPECT_EQ(r.result, c.accepted ? 1 : 0) << c.words[0] << " " << c.words[2];
        EXPECT_EQ(r.out, c.accepted ? "" : ParameterError(c.words[0]));
        if (c.accepted && c.words[0] == "-rotationalsweepbyname") {
            EXPECT_EQ(p.rotationalSweep, 1);
            EXPECT_TRUE(p.rotationalSweepAxisOrigin == KvVec3(1, 2, 3));
            // The direction is kept as typed, with length 2, so code that needs a unit vector must
            // normalize it.
            EXPECT_TRUE(p.rotationalSweepAxisVector == KvVec3(0, 0, 2));
            EXPECT_STREQ(p.rotationalSweepFaceGroupName.GetText(), "Cut");
        }
    }
}

// Sizes of the size-field steps: a grid count that cannot be allocated and
// a scale that would leave sizes of 0 are refused.
TEST(HdomOptionParser, SizeFieldCountsAndScalesAreChecked) {
    struct Case {
        std::vector<std::string> words;
        bool accepted;
    };
    const Case cases[] = {
        {{"-tfdt", "0"}, false},
        {{"-tfdt", "100000001"}, false},
        {{"-tfdt", "80000"}, true},
        {{"-tfdqualadp", "1", "0", "3"}, false},
        {{"-tfdqualadp", "1", "-0.5", "3"}, false},
        {{"-tfdqualadp", "1", "2", "3"}, true},
    };
    for (const Case& c : cases) {
        KvHdomBatchParameter p;
        // Parsed without opening every option, so these rows also require that "-tfdt" and
        // "-tfdqualadp" are not refused as unbuilt.
        Parse r = ParseWords(p, c.words);
        EXPECT_EQ(r.result, c.accepted ? 1 : 0) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(r.out, c.accepted ? "" : ParameterError(c.words[0]));
    }
}

TEST(HdomOptionParser, OptionsOfUnbuiltStepsAreRefused) {
    // The table ends with a null pointer. When it is empty the loop body does not run, which is
    // why a list made in the test is checked afterwards.
    for (const char* const* w = KvHdomBatchOptionsNotBuilt; *w; ++w) {
        KvHdomBatchParameter p;
        // The spare arguments make sure the refusal is not caused by a missing one. The text must
        // consist of exactly two lines, so the parse may not go on to the "1"s either.
        Parse r = ParseWords(p, {*w, "1", "1", "1", "1", "1", "1", "1"});
        EXPECT_EQ(r.result, 0) << *w;
        EXPECT_EQ(r.out, std::string("Option ") + *w + " is not available in this version.\n" + ParameterError(*w));
    }
    // The build's own table may be empty: the refusal on a list of its own.
    const char* const refused[] = {"-mergems3", nullptr};
    const char* argv[] = {"-mergems3", "x.ms3"};
    KvHdomBatchParameter p;
    testing::internal::CaptureStdout();
    // The refusal list is ended by its null pointer, whereas the words are bounded by the count 2
    // and need no terminator.
    EXPECT_EQ(KvHdomBatchParseOptions(p, 2, argv, refused), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Option -mergems3 is not available in this version.\n" + ParameterError("-mergems3"));
}

// Every word of the help text is understood by the parser, or refused
// because its step is not built; a typo in either table shows here.
TEST(HdomOptionParser, EveryHelpWordIsKnown) {
    std::istringstream help(GoldenHelp());
    std::string line;
    int words = 0;
    while (std::getline(help, line)) {
        if (line.empty() || line[0] != '-') continue;
        // The word runs up to the first blank; when there is none, substr takes the whole line.
        const std::string word = line.substr(0, line.find(' '));
        ++words;
        KvHdomBatchParameter p;
        // "1" serves as a number, a name or a nonzero scale, so one list fits options of different
        // lengths. An option with fewer arguments leaves a "1" over, which is then refused as an
        // unknown word.
        std::vector<std::string> argv = {word, "1", "1", "1", "1", "1", "1", "x.ms3"};
        // The sweep words read groups of any length: an empty one here.
        if (word == "-simplesweepbyid" || word == "-simplesweepbyname" || word == "-2dsweepbyname") argv = {word, "0"};
        Parse r = ParseWords(p, argv, true);
        // The result code is not checked because leftover arguments may fail the parse. What
        // matters is that the error does not name the option itself; a complaint about "1", or the
        // extension line that "-out 1" prints, is fine.
        EXPECT_EQ(r.out.find(ParameterError(word)), std::string::npos) << word;
    }
    KvErrorPrintfEnabled = 1;  // "-silent" was among the words
    // Guards against a missing or cut help file, with which the loop would check little or nothing
    // and still pass.
    EXPECT_GT(words, 100);
    // The in-memory words are not in the help; they must be parser words.
    for (const char* const* w = KvHdomBatchOptionsNotBuilt; *w; ++w) {
        // The blank added to the word keeps a longer one from matching: "-deltet " is not found
        // inside "-deltetautoscale".
        if (GoldenHelp().find(std::string(*w) + " ") != std::string::npos) continue;
        KvHdomBatchParameter p;
        EXPECT_EQ(ParseWords(p, {*w}, true).result, 1) << *w;
    }
}

TEST(HdomOptionParser, BoundaryLayerRequestsInTheOrderGiven) {
    KvHdomBatchParameter p;
    Parse r = ParseWords(p, {"-fgidblayer", "7", "2", "0.5", "1", "1.1", "-fgnameblayer", "Inlet", "3", "0.01", "1", "1.2",
                      "-fgidblayer", "-3", "1", "0.1", "1", "1.3"});
    ASSERT_EQ(r.result, 1) << r.out;
    // An assertion, because the loop below indexes three entries.
    ASSERT_EQ(p.blayerInfo.GetN(), 3);
    struct Expected {
        int fgId;
        const char* fgName;
        int nLayer;
        double first;
        int funcType;
        double funcParam;
    };
    // A request by name has -1 as its id, yet a negative id such as -3 is also accepted from
    // "-fgidblayer". The name, not the sign of the id, tells the two kinds apart.
    const Expected expected[] = {
        {7, "", 2, 0.5, 1, 1.1},
        {-1, "Inlet", 3, 0.01, 1, 1.2},
        {-3, "", 1, 0.1, 1, 1.3},
    };
    for (int i = 0; i < 3; ++i) {
        const KvHdomBatchBoundaryLayerInfo& b = p.blayerInfo[i];
        const Expected& e = expected[i];
        EXPECT_EQ(b.fgId, e.fgId) << i;
        EXPECT_STREQ(b.fgName.GetText(), e.fgName) << i;
        EXPECT_EQ(b.nLayer, e.nLayer) << i;
        EXPECT_EQ(b.firstLayerThickness, e.first) << i;
        EXPECT_EQ(b.funcType, e.funcType) << i;
        EXPECT_EQ(b.funcParam, e.funcParam) << i;
    }

    // An id that is no number or does not fit, and a thickness that is no
    // number, refuse the request.
    for (const char* id : {"99999999999", "Wall"}) {
        KvHdomBatchParameter q;
        r = ParseWords(q, {"-fgidblayer", id, "2", "0.5", "1", "1.1"});
        EXPECT_EQ(r.result, 0) << id;
        EXPECT_EQ(r.out, ParameterError("-fgidblayer")) << id;
        // A request with a bad id leaves no half-filled entry in the list.
        EXPECT_EQ(q.blayerInfo.GetN(), 0) << id;
    }
    KvHdomBatchParameter q;
    EXPECT_EQ(ParseWords(q, {"-fgidblayer", "3", "4", "x", "1", "1.4"}).result, 0);
}

TEST(HdomOptionParser, LongNamesAreKeptWhole) {
    // Far longer than usual path names, so a fixed-size copy would show. With ".ms3" added the
    // expected length is 5000 + 4 = 5004.
    const std::string name(5000, 'n');
    KvHdomBatchParameter p;
    ASSERT_EQ(ParseWords(p, {"-infile", name, "-newlogfile", name + ".log", "-oms3", name + ".ms3"}).result, 1);
    EXPECT_EQ(p.inFileName, name);
    EXPECT_EQ(p.logFileName, name + ".log");
    EXPECT_EQ(p.outMs3FileName.GetLength(), 5004);
}

TEST(HdomOptionParser, NullWordsAreTreatedAsEmpty) {
    KvHdomBatchParameter p;
    // ParseWords cannot be used because a std::string cannot hold a null pointer. The first null
    // stands as the name for "-infile" and is refused like "", so the parse stops with the
    // option's own error.
    const char* argv[] = {"-infile", nullptr, nullptr};
    testing::internal::CaptureStdout();
    int r = p.RecognizeCommandParameter(3, argv);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, ParameterError("-infile"));
    EXPECT_TRUE(p.inFileName.empty());
}

TEST(HdomOptionParser, SilentSwitchesTheErrorPrinterOffForGood) {
    // The switch stays off for the rest of the process: tried in a child.
    auto r = kvtest::RunInChild([] {
        KvHdomBatchParameter p;
        const char* argv[] = {"-silent"};
        KvErrorPrintf("before\n");
        // std::_Exit does not flush stdio buffers, so the first line is pushed out before that
        // path can be taken.
        std::fflush(stdout);
        // Status 3 marks a refused "-silent", so the parent's check for status 0 tells it from a
        // normal end.
        if (p.RecognizeCommandParameter(1, argv) != 1) std::_Exit(3);
        KvErrorPrintf("after\n");
        // A new parameter set must not switch the printer back on, so "later" has to be missing
        // from the output just like "after".
        KvHdomBatchParameter q;
        KvErrorPrintf("later\n");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "before\n");
}

}  // namespace
