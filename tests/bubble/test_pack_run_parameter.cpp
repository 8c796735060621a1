// The packing stage's option parser: values, clamps, exclusive options,
// refused words, the final checks and the help text.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bubble/pack_run_parameter.h"

namespace {

// Feeds word lists to the packing stage's option parser and checks the return value, the printed
// text and the fields left in KvPackRunParameter. Parse is the common path: it captures both
// output streams around one call and returns them in this struct with the result, while the caller
// keeps the parameter object for inspection. Tables of cases cover accepted and refused words, and
// separate tests cover the scale file, the final checks and the help text. Each case starts from a
// fresh parameter object, because the parser changes the object it is called on.
struct Parsed {
    int result = 0;
    std::string out;
    std::string err;
};

// The list holds options only, with no program name in front. Fields are checked on p afterwards,
// so a refused parse can be examined too. Both captures are ended before returning, which lets the
// next call start its own.
Parsed Parse(KvPackRunParameter& p, const std::vector<const char*>& words) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Parsed r;
    r.result = p.RecognizeCommandParameter(static_cast<int64_t>(words.size()), words.data());
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// One row of the table below: the words to parse and a check of the resulting fields. The words
// are bare pointers, so they must outlive the row; string literals do.
struct ValueCase {
    const char* name;
    std::vector<const char*> words;
    std::function<void(const KvPackRunParameter&)> check;
};

TEST(PackRunParameter, OptionsStoreTheirValues) {
    // The rows also pin down the limits: a retry count of 0 becomes 1 and 12 becomes 10, while a
    // thread count of -4 becomes 1 and 100000 becomes 256. Such values are pulled into range and
    // the parse still succeeds.
    const std::vector<ValueCase> cases = {
        {"upper-case option", {"-E", "100"}, [](auto& p) { EXPECT_EQ(p.edgeIterations, 100); }},
        {"retry below range", {"-remeshretry", "0"}, [](auto& p) { EXPECT_EQ(p.remeshRetry, 1); }},
        {"retry above range", {"-remeshretry", "12"}, [](auto& p) { EXPECT_EQ(p.remeshRetry, 10); }},
        {"negative thread count", {"-nthread", "-4"}, [](auto& p) { EXPECT_EQ(p.nThread, 1); }},
        {"alignment force on", {"-alignmentforce"}, [](auto& p) { EXPECT_EQ(p.alignmentForce, 1); }},
        {"huge thread count", {"-nthread", "100000"}, [](auto& p) { EXPECT_EQ(p.nThread, 256); }},
        {"descriptor clears memory stop",
         {"-memstop", "5", "-msghwnd", "3"},
         [](auto& p) {
             // The two options exclude each other and the later one wins: the 5 stored by -memstop
             // is put back to 0.
             EXPECT_EQ(p.memStop, 0);
             EXPECT_EQ(p.callerWindow, 3);
         }},
        {"memory stop clears descriptor and name",
         {"-msghwnd", "5", "-msgregstr", "kv", "-memstop", "900"},
         [](auto& p) {
             // The same rule in the other direction, where the message name "kv" has to go along
             // with the window value.
             EXPECT_EQ(p.memStop, 900);
             EXPECT_EQ(p.callerWindow, 0);
             EXPECT_STREQ(p.messageName.GetText(), "");
         }},
        {"proximity on",
         {"-tfdproximity", "1", "0.5", "0.1"},
         [](auto& p) {
             // The three values are the switch, the coefficient and the minimum size, in that
             // order. With the switch at 0, the next row shows that zeros are accepted for the
             // other two, although they are refused when it is 1.
             EXPECT_EQ(p.sizingSetting.proximity, 1);
             EXPECT_EQ(p.sizingSetting.proximityCoeff, 0.5);
             EXPECT_EQ(p.sizingSetting.proximityMinSize, 0.1);
         }},
        {"proximity off takes any values",
         {"-tfdproximity", "0", "0", "0"},
         [](auto& p) { EXPECT_EQ(p.sizingSetting.proximity, 0); }},
        {"curvature estimation",
         {"-sizecvestim", "0.5", "8", "0.2"},
         [](auto& p) {
             // The kind is stored as the option word itself, with its dash, and the three numbers
             // go to the minimum size, maximum size and tolerance.
             EXPECT_STREQ(p.tensorFieldKind.GetText(), "-sizecvestim");
             EXPECT_DOUBLE_EQ(p.minSize, 0.5);
             EXPECT_DOUBLE_EQ(p.maxSize, 8.0);
             EXPECT_DOUBLE_EQ(p.errorTolerance, 0.2);
         }},
        {"curvature file",
         {"-CRVA", "part.crv"},
         [](auto& p) {
             // The option was written -CRVA; it is stored in lower case, so later code can compare
             // against one spelling.
             EXPECT_STREQ(p.tensorFieldKind.GetText(), "-crva");
             EXPECT_STREQ(p.tensorFieldSource.GetText(), "part.crv");
         }},
        {"named field",
         {"-tfd", "U2.5"},
         [](auto& p) {
             // The capital U survives: only the option word is folded to lower case, not its
             // value.
             EXPECT_STREQ(p.tensorFieldKind.GetText(), "-tfd");
             EXPECT_STREQ(p.tensorFieldSource.GetText(), "U2.5");
         }},
        {"-tri switches to Tofu",
         {"-TRI"},
         [](auto& p) {
             // -tri and -hdom choose the same bubble type and differ only in outputKind, 0 here
             // and 1 for -hdom.
             EXPECT_EQ(p.bubbleType, 2);
             EXPECT_EQ(p.outputKind, 0);
         }},
        {"-hdom asks for the quad-dominant surface",
         {"-hdom"},
         [](auto& p) {
             EXPECT_EQ(p.bubbleType, 2);
             EXPECT_EQ(p.outputKind, 1);
         }},
        {"values keep their case",
         {"-OUT", "Part.SRM", "-In", "A.srf"},
         [](auto& p) {
             // File names must not be folded, since case counts in names on many file systems.
             EXPECT_STREQ(p.outFileName.GetText(), "Part.SRM");
             EXPECT_STREQ(p.inFileName.GetText(), "A.srf");
         }},
        {"attractor file",
         {"-attractorsrf", "lines.srf"},
         [](auto& p) {
             // One option sets both the switch and the file name, so the two stay in step.
             EXPECT_EQ(p.attractor, 1);
             EXPECT_STREQ(p.attractorFileName.GetText(), "lines.srf");
         }},
        {"geodesic switch, last word wins",
         {"-dontusegeodesic", "-usegeodesic"},
         [](auto& p) { EXPECT_EQ(p.useGeodesic, 1); }},
        {"lone file name", {"part.stl"}, [](auto& p) { EXPECT_STREQ(p.inFileName.GetText(), "part.stl"); }},
        {"field from exchange",
         {"-memintfd"},
         [](auto& p) {
             // No file is named for this option, so the source gets the fixed word "MemIO" in its
             // place.
             EXPECT_EQ(p.memInTfd, 1);
             EXPECT_STREQ(p.tensorFieldSource.GetText(), "MemIO");
         }},
        {"area sizing with limits",
         {"-AUTOTFDA", "12:n2:X0.5"},
         [](auto& p) {
             // The limits stay in the source as plain text, but their form is already checked
             // during the parse: "12:Q3" is refused in the test further down.
             EXPECT_STREQ(p.tensorFieldKind.GetText(), "-autotfda");
             EXPECT_STREQ(p.tensorFieldSource.GetText(), "12:n2:X0.5");
         }},
        {"scale, overlap and lattice cells",
         {"-scaletfd", "0.5", "-overlapcorrection", "-0.1", "-nltccell", "1000"},
         [](auto& p) {
             EXPECT_EQ(p.tfdScale, 0.5);
             // A value may begin with a dash. The word after the option is taken as its value, so
             // -0.1 is not mistaken for another option.
             EXPECT_EQ(p.overlapCorrection, -0.1);
             EXPECT_EQ(p.latticeCells, 1000);
         }},
        {"cell counts by default", {"-i", "3"},
         [](auto& p) {
             // The one option given, -i, touches neither count, so these are the defaults.
             EXPECT_EQ(p.tfdCells, 320000);
             EXPECT_EQ(p.latticeCells, 125000);
         }},
        {"repeated offset id replaces",
         {"-edgebubbleoffset", "4", "0.5", "-edgebubbleoffset", "4", "0.25"},
         [](auto& p) {
             // Offsets are keyed by id: the second entry for id 4 overwrites 0.5 with 0.25, and
             // the element count stays at 1.
             EXPECT_EQ(p.edgeBubbleOffset.FindElement(4), 0.25);
             EXPECT_EQ(p.edgeBubbleOffset.nElement, 1);
         }},
        {"direction boxes accumulate",
         {"-tfdudainbox", "1", "1", "1", "0", "0", "0", "0", "0", "2", "3", "-tfdudainbox", "0", "0", "0", "1", "1",
          "1", "1", "0", "0", "2"},
         [](auto& p) {
             // Each box takes ten values: two corners, a direction and a scaling. A repeated
             // option adds a box and does not replace the first. The count is asserted because the
             // lines below index into the list.
             ASSERT_EQ(p.sizingSetting.directionBox.GetN(), 2);
             // The first box was given as corner 1 1 1 and then 0 0 0, so the corners are sorted
             // per axis into min and max.
             EXPECT_EQ(p.sizingSetting.directionBox[0].min.x, 0.0);
             EXPECT_EQ(p.sizingSetting.directionBox[0].max.x, 1.0);
             // The direction was given as 0 0 2 and comes back with length one.
             EXPECT_EQ(p.sizingSetting.directionBox[0].direction.z, 1.0);
             EXPECT_EQ(p.sizingSetting.directionBox[1].scaling, 2.0);
         }},
        {"boundary rules and the guillotine file",
         {"-AutoBoundary", "-allboundary", "-constfgboundary", "-guillotine", "Cut.txt", "-guillotinecon"},
         [](auto& p) {
             // None of these switches clears another, unlike the exclusive pair of -memstop and
             // -msghwnd.
             EXPECT_EQ(p.autoBoundary, 1);
             EXPECT_EQ(p.allBoundary, 1);
             EXPECT_EQ(p.constFgBoundary, 1);
             EXPECT_STREQ(p.guillotineFileName.GetText(), "Cut.txt");
             EXPECT_EQ(p.guillotineConstEdge, 1);
         }},
        {"local sizes",
         {"-tfdsizeinbox", "2", "0", "0", "0", "1", "1", "0.5", "-tfdsizeinhex2", "1", "0", "0", "0", "1", "0", "0",
          "1", "1", "0", "0", "1", "0", "0", "0", "1", "1", "0", "1", "1", "1", "1", "0", "1", "1", "0.25",
          "-tfdrefinefrommeshfn", "Mesh.srf", "0.1"},
         [](auto& p) {
             const KvTensorFieldSetting& s = p.sizingSetting;
             ASSERT_EQ(s.sizeBox.GetN(), 1);
             // The corners were 2 0 0 and 0 1 1, so x has to be swapped while y and z already
             // stand in order.
             EXPECT_EQ(s.sizeBox[0].min.x, 0.0);
             EXPECT_EQ(s.sizeBox[0].max.x, 2.0);
             EXPECT_EQ(s.sizeBox[0].size, 0.5);
             ASSERT_EQ(s.sizeRegion.GetN(), 1);
             // The region option takes 26 values: a leading 1, eight corners of three coordinates
             // each, and the size 0.25 at the end. With that leading 1 the region is stored as
             // KV_REGION_CYLINDER.
             EXPECT_EQ(s.sizeRegion[0].type, KV_REGION_CYLINDER);
             EXPECT_EQ(s.sizeRegion[0].value, 0.25);
             EXPECT_EQ(s.refineFromMesh, 1);
             EXPECT_STREQ(s.refineFromMeshFile.GetText(), "Mesh.srf");
             EXPECT_EQ(s.refineFromMeshMinSize, 0.1);
             EXPECT_EQ(s.HasLocalSetting(), 1);
         }},
        {"assigned sizes and their requests",
         {"-sizefromsrm", "Part.srm", "-fgidelemsize", "3", "0.5", "-cenameelemsize", "Rim", "0.25"},
         [](auto& p) {
             EXPECT_STREQ(p.tensorFieldKind.GetText(), "-sizefromsrm");
             EXPECT_STREQ(p.tensorFieldSource.GetText(), "Part.srm");
             // Requests given by id and by name share one list and keep the order in which they
             // were written.
             ASSERT_EQ(p.elemSizeRequests.GetN(), 2);
             EXPECT_EQ(p.elemSizeRequests[0].faceGroupId, 3);
             // A request fills in one way of naming its target. The others keep a mark for not
             // given: -1 for an id and an empty text for a name.
             EXPECT_EQ(p.elemSizeRequests[0].constEdgeId, -1);
             EXPECT_EQ(p.elemSizeRequests[0].elemSize, 0.5);
             EXPECT_STREQ(p.elemSizeRequests[1].constEdgeName.GetText(), "Rim");
             EXPECT_STREQ(p.elemSizeRequests[1].faceGroupName.GetText(), "");
         }},
        {"-nosizefromsrm clears the kind and keeps the file",
         {"-sizefromsrm", "part.srm", "-nosizefromsrm"},
         [](auto& p) {
             // Only the kind is emptied, so a source text that is present does not mean that a
             // field was chosen.
             EXPECT_STREQ(p.tensorFieldKind.GetText(), "");
             EXPECT_STREQ(p.tensorFieldSource.GetText(), "part.srm");
         }},
        {"missing scale file changes nothing",
         {"-scaleinfo", "/nonexistent/scale.txt"},
         [](auto& p) {
             // A scale file that cannot be opened is not an error: the parse still returns 1 and
             // the scale stays at 1.0.
             EXPECT_EQ(p.scaleInfoPresent, 0);
             EXPECT_EQ(p.scaleInfoScale, 1.0);
         }},
    };
    // A new object per row keeps the settings of one case out of the next, and the trace names the
    // row that failed.
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvPackRunParameter p;
        const Parsed r = Parse(p, c.words);
        EXPECT_EQ(r.result, 1) << r.err;
        c.check(p);
    }
}

TEST(PackRunParameter, ScaleInformationComesFromTheFirstLine) {
    const std::string name = testing::TempDir() + "pack_run_scale.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the parser opens the file.
    std::ofstream(name) << "2.5, 1 2 3\nignored\n";
    KvPackRunParameter p;
    ASSERT_EQ(Parse(p, {"-scaleinfo", name.c_str()}).result, 1);
    EXPECT_EQ(p.scaleInfoPresent, 1);
    // The line holds the scale and then the three coordinates. Commas and blanks both separate
    // them, so 2.5 is the scale and the last number, 3, is z.
    EXPECT_EQ(p.scaleInfoScale, 2.5);
    EXPECT_EQ(p.scaleInfoPoint.z, 3.0);
}

TEST(PackRunParameter, UnusableWordsStopTheParseNamingTheWordAsWritten) {
    // The rows cover missing values, words that are not numbers, values out of range and unknown
    // options. Unlike the retry and thread counts, these are refused and not pulled into range.
    const std::vector<std::vector<const char*>> cases = {
        {"-e", "-5"},
        {"-SIMPLESWEEPBYNAME", "1", "top", "1", "1.0", "0.5"},
        {"-i", "3", "-e"},
        {"-loopctrhwnd", "5"},
        {"-f", "ten"},
        {"-gs", "1", "10", "0.3", "0"},
        {"-ntfdcell", "0"},
        {"-nltccell", "100000001"},
        {"-autotfda", "12:Q3"},
        {"-autotfdu", "many"},
        {"-savetfdg", "field.tfd", "0"},
        {"-sizecvestim", "1", "ten", "0.3"},
        // a configuration without the minimum hands an empty word
        {"-cvrefinedirect", "0.3", ""},
        {"-tfdsizeinbox", "0", "0", "0", "1", "1", "1", "small"},
        {"-tfdrefinefrommeshfn", "mesh.srf"},
        // a zero minimum would drive sizes to zero
        {"-tfdproximity", "1", "0", "0"},
        {"-tfdproximity", "1", "0.5", "0"},
        {"-tfdproximity", "1", "-1", "0.1"},
        {"-tfdproximity", "1", "0.5"},
        {"-ceidelemsize", "-1", "0.5"},
        {"-globalscaling", "nan"},
        {"-msghwnd", "-1"},
        {"-NoSuchWord"},
        {"-guillotine"},
        {"-attractorsrf"},
    };
    for (const auto& words : cases) {
        SCOPED_TRACE(words[0]);
        KvPackRunParameter p;
        const Parsed r = Parse(p, words);
        // A refused word gives 0 even when the words before it were good, as in the row where -i 3
        // is followed by a bare -e.
        EXPECT_EQ(r.result, 0);
        // The word reported is the option (or the stray word) as written.
        const char* reported = std::string(words[0]) == "-i" ? "-e" : words[0];
        // The whole text is compared, so exactly one message may appear, with the word in its
        // original case: -SIMPLESWEEPBYNAME stays in capitals. For the -i row the faulty word is
        // the later -e.
        EXPECT_EQ(r.err, std::string("Unrecognized command or missing parameter ") + reported + "\n");
    }
}

TEST(PackRunParameter, FinalChecksReportEveryMissingSetting) {
    KvPackRunParameter p;
    // -b asks for the final checks; the tests above parse incomplete settings without it and
    // succeed. Alone it makes the parse fail, and the four messages arrive together, so a user
    // sees at once what is missing.
    Parsed r = Parse(p, {"-b"});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err,
              "# of iterations on faces is not set.\n"
              "Input file is not set.\n"
              "Tensor field is not set.\n"
              "Output file is not set.\n");
    // A second object, so that nothing from the failed parse is carried over.
    KvPackRunParameter q;
    // -b stands first and the settings follow it, which passes only because the checks wait until
    // the last word has been read.
    r = Parse(q, {"-b", "-f", "5", "-in", "a.srf", "-autotfdu", "10", "-out", "b.srm"});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.err, "");
}

TEST(PackRunParameter, HelpIsPrintedExactlyAndParsingGoesOn) {
    std::ifstream golden(std::string(KV_TEST_DATA_DIR) + "/pack_run_help.txt");
    // Stops here if the expected text cannot be opened, so that the output is not compared with
    // nothing.
    ASSERT_TRUE(golden.good());
    std::stringstream expected;
    expected << golden.rdbuf();
    // -H is included because option words are accepted in either case.
    for (const char* word : {"-h", "-?", "-H"}) {
        SCOPED_TRACE(word);
        KvPackRunParameter p;
        // The -e 3 behind the help word shows that help does not end the parse: the value is
        // stored and the result is 1.
        const Parsed r = Parse(p, {word, "-e", "3"});
        EXPECT_EQ(r.result, 1);
        // Compares everything sent to stdout, so a changed blank or line break in the help also
        // requires a change to the data file.
        EXPECT_EQ(r.out, expected.str());
        EXPECT_EQ(p.edgeIterations, 3);
    }
}

}  // namespace
