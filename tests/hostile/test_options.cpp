// Hostile option values and lists on a sound part: each is refused with its
// code before any work, or runs to a fair end.

#include <gtest/gtest.h>

#include <string>

#include "tests/hostile/corpus.h"
#include "tests/hostile/harness.h"

namespace {

using kvhostile::Case;
using kvhostile::Words;

// Stands in OptionCase::code where a run may either be refused or succeed. RunOptions then skips
// the comparison of result codes, and ExpectFairEnd alone judges the run. It must stay different
// from the real codes used in the tables, such as 0 and 35003.
constexpr int kAnyFairEnd = -1;

// One row of a table: RunOptions builds the command line around words and compares the run's
// result with code.
struct OptionCase {
    const char* what;
    Words words;  // after the input and before the outputs
    int code;     // the run's result, or kAnyFairEnd
};

// Lays out what the rows refer to by name: a sound part, an earlier out.nas, a text file that is
// no shell, and a folder to be named where a file is expected. It has to run before the snapshot,
// so that these count as present before the run.
void Prepare(const std::string& dir) {
    kvhostile::WriteFile(dir + "/part.srf", kvhostile::CubeSrf());
    kvhostile::WriteFile(dir + "/out.nas", "earlier result\n");
    kvhostile::WriteFile(dir + "/mine.txt", "a file of the user's\n");
    mkdir((dir + "/folder").c_str(), 0777);
}

// Runs one row in a scratch folder of its own, so that nothing written for one row is there for
// the next.
void RunOptions(const OptionCase& o) {
    Words w = {"--HDM", "--PHDM", "-infile", "part.srf", "-deltet", "1", "-brknmc", "1"};
    w.insert(w.end(), o.words.begin(), o.words.end());
    // The row's words are followed directly by -onas. A row that ends too early, such as
    // {"-lowqsrf", "low.srf"}, therefore has "-onas" where its next value would stand, not the end
    // of the line.
    w.insert(w.end(), {"-onas", "out.nas"});
    const Case c{o.what, w, {"out.nas", "run.log", "low.srf"}, "out.nas"};
    kvtest::ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    Prepare(dir.path());
    const kvhostile::Snapshot before = kvhostile::Take(dir.path());
    const kvhostile::Outcome r = kvhostile::Run(c.words, dir.path());
    kvhostile::ExpectFairEnd(c, r, dir.path(), before);
    if (o.code != kAnyFairEnd) {
        EXPECT_EQ(kvhostile::ResultCode(r.out), o.code) << o.what << "\n" << r.out;
    }
}

TEST(HostileOptions, NumbersThatAreNoNumbers) {
    // Text that is not wholly a finite number in range gives 35000: 99999999999 exceeds
    // 2147483647, and 1e400 exceeds the largest double, about 1.8e308. The hexadecimal 0x1.8p2 is
    // a proper number, 1.5 * 4 = 6, and passes. The two extreme scales may end either way, since
    // products of such coordinates overflow to infinity or underflow to zero.
    const OptionCase cases[] = {
        {"thread count that is no number", {"-nthread", "abc"}, 35000},
        {"threshold with a tail", {"-rrthr", "6.0abc"}, 35000},
        {"time limit not a number", {"-ltfmtimelimit", "nan"}, 35000},
        {"time limit infinite", {"-ltfmtimelimit", "inf"}, 35000},
        {"time limit negative", {"-ltfmtimelimit", "-1"}, 35000},
        {"count beyond 32 bits", {"-smthvoleq", "99999999999"}, 35000},
        {"real beyond double", {"-delexpsliver", "1e400"}, 35000},
        {"hexadecimal real", {"-rrthr", "0x1.8p2"}, 0},
        {"thread count far too high", {"-nthread", "100000"}, 0},
        {"thread count negative", {"-nthread", "-3"}, 0},
        {"negative pass count", {"-deltet", "-5"}, 0},
        {"flat scale", {"-scale", "0", "0", "0"}, 35000},
        {"mirror", {"-scale", "-1", "1", "1"}, 0},
        {"huge scale", {"-scale", "1e300", "1e300", "1e300"}, kAnyFairEnd},
        {"tiny scale", {"-scale", "1e-300", "1e-300", "1e-300"}, kAnyFairEnd},
        {"low-quality threshold that is no number", {"-lowqsrf", "low.srf", "RR:abc"}, 35000},
        {"unknown quality word", {"-tetqual", "ZZ"}, 0},
    };
    for (const OptionCase& c : cases) RunOptions(c);
}

TEST(HostileOptions, NamesThatCannotBeUsed) {
    // The expected code follows the kind of failure: 35000 for words that are wrong in themselves,
    // 35001 for a shell that is not there to be read, 35003 for an output that cannot be written
    // at that place.
    const OptionCase cases[] = {
        {"empty output name", {"-oms3", ""}, 35000},
        {"empty log name", {"-newlogfile", ""}, 35000},
        {"log that is a folder", {"-newlogfile", "folder"}, 35003},
        {"output that is a folder", {"-oms3", "folder"}, 35003},
        {"output in a missing folder", {"-oms3", "none/out.ms3"}, 35003},
        {"missing shell of elements to delete", {"-delinsideel3d", "missing.srf"}, 35001},
        {"missing reference shell", {"-refshl", "missing.srm"}, 35001},
        {"shell of elements to delete that is no shell", {"-delinsideel3d", "mine.txt"}, kAnyFairEnd},
        {"output with an unknown extension", {"-out", "x.xyz"}, 35000},
        {"word without its value", {"-lowqsrf", "low.srf"}, 35000},
        {"unknown word", {"-foo"}, 35000},
        {"process file that exists", {"-procinfofile", "mine.txt"}, 0},
        {"log appended to a file of the user's", {"-appendlogfile", "run.log"}, 0},
    };
    for (const OptionCase& c : cases) RunOptions(c);
}

// The output named as the input: the input is read whole before anything is
// written, and replaced only by the complete new mesh.
TEST(HostileOptions, OutputOverItsOwnInput) {
    kvtest::ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    kvhostile::WriteFile(dir / "part.srf", kvhostile::CubeSrf());
    // The first run makes the volume mesh that the second one reads, so the test stops here if it
    // fails.
    ASSERT_EQ(kvhostile::Run({"--HDM", "--PHDM", "-infile", "part.srf", "-deltet", "1", "-oms3", "y.ms3"}, dir.path())
                  .status,
              0);
    const Case c{"input and output one file",
                 {"--HDM", "--PHDM", "-infile", "y.ms3", "-ltfm", "1", "-oms3", "y.ms3", "-onas", "y.nas"},
                 {"y.ms3", "y.nas"},
                 "y.nas"};
    // Taken after the first run, so y.ms3 counts as a file that was there before, while y.nas does
    // not.
    const kvhostile::Snapshot before = kvhostile::Take(dir.path());
    const kvhostile::Outcome o = kvhostile::Run(c.words, dir.path());
    kvhostile::ExpectFairEnd(c, o, dir.path(), before);
    EXPECT_EQ(o.status, 0) << o.out;
    // The line break in the pattern ties the match to the start of a line, so a "T " inside a line
    // does not count.
    EXPECT_NE(kvhostile::ReadFile(dir / "y.ms3").find("\nT "), std::string::npos);
}

// The same input and options give the same files, whatever the thread count.
TEST(HostileOptions, ThreadCountDoesNotChangeTheFiles) {
    std::string written[2];
    int k = 0;
    for (const char* threads : {"1", "8"}) {
        // A new folder for each thread count, so the second run cannot find the first one's
        // out.nas.
        kvtest::ScratchDir dir;
        kvhostile::WriteFile(dir / "part.srf", kvhostile::CubeSrf());
        const kvhostile::Outcome o = kvhostile::Run({"--HDM", "--PHDM", "-infile", "part.srf", "-deltet", "2", "-ltfm",
                                                     "2", "-smthvoleq", "1", "-nthread", threads, "-onas", "out.nas"},
                                                    dir.path());
        ASSERT_EQ(o.status, 0) << o.out;
        written[k++] = kvhostile::ReadFile(dir / "out.nas");
    }
    // Two empty texts would also compare equal, so the first is checked for content.
    EXPECT_FALSE(written[0].empty());
    // Compared with == inside EXPECT_TRUE, so a difference does not print both meshes in full.
    EXPECT_TRUE(written[0] == written[1]);
}

}  // namespace
