/*
 * Checks the layer that reads and writes mesh text: the line reader, the word splitter, the
 * checked number parsers, the exponent and label formatting, and the buffered and file writers.
 * Reader cases put bytes into a temporary file and compare the lines that come back. The text
 * block cases send the same numbers through the block and through printf into two files and
 * compare the bytes, so printf is the reference. The file writer cases look at the target and its
 * folder after the writer is gone, since a target changes on a successful Close.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "meshio/mesh_file.h"
#include "meshio_fixtures.h"
#include "tests/support/child.h"
#include "tests/support/scratch_dir.h"

namespace {

struct TempFile {
    std::string path;
    explicit TempFile(const std::string& content) {
        // mkstemp overwrites the X characters in place, so this has to be a writable array, and
        // path is taken from it after the call.
        char name[] = "/tmp/kv_meshio_XXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            ssize_t n = write(fd, content.data(), content.size());
            (void)n;
            close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// Returns the lines without their ends and checks on the way that the reader stopped at the end of
// the file, not at an error. The position must equal the byte count with line ends included:
// "a\r\nb\n\nc" gives 3 characters of text but position 7.
std::vector<std::string> ReadAll(const std::string& content) {
    TempFile t(content);
    FILE* f = std::fopen(t.path.c_str(), "r");
    KvMeshLineReader reader(f);
    std::vector<std::string> lines;
    std::string line;
    while (reader.Read(line)) lines.push_back(line);
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.GetPosition(), static_cast<int64_t>(content.size()));
    std::fclose(f);
    return lines;
}

}  // namespace

TEST(MeshLineReader, LineEndsLongLinesAndZeroBytes) {
    // One input for four rules: CR LF counts as one line end, LF alone does too, an empty line is
    // kept, and a last line without an end is still delivered.
    EXPECT_EQ(ReadAll("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
    std::string longLine(100000, 'x');
    auto lines = ReadAll(longLine + "\nnext\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 100000u);
    EXPECT_EQ(lines[1], "next");
    // A zero byte does not cut the line or shift the next one.
    lines = ReadAll(std::string("a\0b\nc\n", 6));
    ASSERT_EQ(lines.size(), 2u);
    // The three bytes are 'a', zero and 'b'. The length 6 passed above is needed because a string
    // built from the bare literal would stop at the zero.
    EXPECT_EQ(lines[0].size(), 3u);
    EXPECT_EQ(lines[1], "c");
    EXPECT_TRUE(ReadAll("").empty());
}

TEST(MeshLineReader, RewindStartsOver) {
    TempFile t("one\ntwo\n");
    FILE* f = std::fopen(t.path.c_str(), "r");
    KvMeshLineReader reader(f);
    std::string line;
    // Read up to the end first, so that Rewind has to bring the reader back from the end-of-file
    // state and not merely from the middle.
    while (reader.Read(line)) {
    }
    ASSERT_TRUE(reader.Rewind());
    EXPECT_EQ(reader.GetPosition(), 0);
    ASSERT_TRUE(reader.Read(line));
    EXPECT_EQ(line, "one");
    std::fclose(f);
}

TEST(MeshSplitWords, BlanksCommasAndLimit) {
    // The vector holds views, not copies, so the characters behind them must outlive it; the
    // string literals used here do.
    std::vector<std::string_view> w;
    // With commas as separators, a run such as " ,," yields no empty words, and the carriage
    // return at the end does not stick to "x".
    KvMeshSplitWords(" \t1, 2.5 ,,x\r", w, 16, true);
    EXPECT_EQ(w, (std::vector<std::string_view>{"1", "2.5", "x"}));
    KvMeshSplitWords("1,2", w, 16, false);
    EXPECT_EQ(w, (std::vector<std::string_view>{"1,2"}));
    // The limit ends the split after two words and drops the rest. The words of the earlier call
    // are gone too, so a call replaces the vector's content.
    KvMeshSplitWords("a b c d", w, 2);
    EXPECT_EQ(w, (std::vector<std::string_view>{"a", "b"}));
}

TEST(MeshParse, CheckedConversions) {
    struct IntCase {
        const char* text;
        bool ok;
        int32_t value;
    } ints[] = {{"12", true, 12},          {"-7", true, -7},          {"+3", true, 3},
                {"2147483647", true, INT32_MAX}, {"2147483648", false, 0}, {"-2147483649", false, 0},
                {"12x", false, 0},         {"", false, 0},            {"1.5", false, 0},
                {" 1", false, 0},          {"99999999999999999999999", false, 0}};
    for (const auto& c : ints) {
        // The odd start value shows that a refused word leaves the output untouched: after "12x" v
        // must still be -99.
        int32_t v = -99;
        EXPECT_EQ(KvMeshParseInt(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }
    // Overflow and underflow are treated differently: 1e400 is refused, while 1e-400 is accepted
    // as 0. The words nan and inf are refused although strtod would take them.
    struct RealCase {
        const char* text;
        bool ok;
        double value;
    } reals[] = {{"1.5", true, 1.5}, {"-2e3", true, -2000.0}, {"1e-400", true, 0.0}, {"1e400", false, 0},
                 {"nan", false, 0},  {"inf", false, 0},       {"1.5a", false, 0},    {"", false, 0}};
    for (const auto& c : reals) {
        double v = -99;
        EXPECT_EQ(KvMeshParseReal(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    // A word taken from the middle of a line must not be read past its end.
    std::string line = "12 34";
    int32_t v = 0;
    ASSERT_TRUE(KvMeshParseInt(std::string_view(line).substr(0, 2), v));
    EXPECT_EQ(v, 12);
}

TEST(MeshFormat, ThreeDigitExponentsKeepTheWidth) {
    // The number takes 17 characters with its three-digit exponent, so three blanks fill the width
    // of 20. The usual two-digit form has four blanks, and the extra zero uses up one of them.
    EXPECT_EQ(KvMeshFormatExponent3("%20.10E", 1.0), "   1.0000000000E+000");
    EXPECT_EQ(KvMeshFormatExponent3("%20.10E", 1.0).size(), 20u);
    // Without a width there is no blank to give up, so the text grows by one character.
    EXPECT_EQ(KvMeshFormatExponent3("%e", 1e8), "1.000000e+008");
    // An exponent that already has three digits gets no further zero.
    EXPECT_EQ(KvMeshFormatExponent3("%E", -2.5e-300), "-2.500000E-300");
}

// The block's number forms give the printf forms' bytes, also across the
// block's flushes (a long run of numbers overflows one block).
namespace {

// Runs `write` with a text block on one file and a printf writer on another;
// returns the two files' bytes (block first).
template <typename Write>
std::pair<std::string, std::string> WrittenBothWays(Write write) {
    kvtest::ScratchDir dir;
    const std::string blockName = dir / "block.txt", printfName = dir / "printf.txt";
    KvMeshFileWriter viaBlock, viaPrintf;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return one.
    EXPECT_TRUE(viaBlock.Open(blockName.c_str()));
    EXPECT_TRUE(viaPrintf.Open(printfName.c_str()));
    {
        // The inner scope is needed: what the block still holds reaches viaBlock when the block is
        // destroyed, and that must come before Close.
        KvMeshTextBlock text(viaBlock);
        write(text, viaPrintf);
    }  // the block hands over the rest as it goes
    EXPECT_TRUE(viaBlock.Close());
    EXPECT_TRUE(viaPrintf.Close());
    return {kvtest::ReadFile(blockName), kvtest::ReadFile(printfName)};
}

}  // namespace

TEST(MeshTextBlock, SameBytesAsThePrintfForms) {
    // The ends of the range: negative zero must keep its sign, 5e-324 is the smallest double above
    // zero, and 9.99999999999999999e99 rounds up to 1.0000e+100 at four digits.
    const double reals[] = {0.0, -0.0, 1.0, -2.5e-300, 1e100, 9.99999999999999999e99, 123456.789, -1e-5,
                            5e-324, 1.7976931348623157e308};
    // Every digit count on both sides of its bounds.
    std::vector<int64_t> ints = {0, -1, 7, 2147483647, -2147483648LL, INT64_MAX, INT64_MIN, 12345678, 9870123, 10200304};
    // For p = 10 this adds 9, 10, 11, 19 and 89 with both signs. The bound keeps 10 * p inside 64
    // bits: the last p used is 10^17, and the step to 10^18 ends the loop without overflow.
    for (int64_t p = 10; p <= INT64_MAX / 10; p *= 10)
        for (int64_t i : {p - 1, p, p + 1, 2 * p - 1, 10 * p - 11}) ints.insert(ints.end(), {i, -i});
    const auto [block, expected] = WrittenBothWays([&](KvMeshTextBlock& text, KvMeshFileWriter& viaPrintf) {
        for (int round = 0; round < 2000; ++round) {
            for (double r : reals) {
                text.Exponent3(r, 16).Char(' ').Exponent3(r, 4).Char('\n');
                viaPrintf.Printf("%s %s\n", KvMeshFormatExponent3("%.16e", r).c_str(),
                                 KvMeshFormatExponent3("%.4e", r).c_str());
            }
            for (int64_t i : ints) {
                text.Int(i).Text(" x\n");
                viaPrintf.Printf("%lld x\n", static_cast<long long>(i));
            }
        }
    });
    // Guards the test itself: a short output might never fill the block, and the flushes would go
    // untested.
    EXPECT_GT(expected.size(), size_t(1) << 17);
    EXPECT_EQ(block, expected);
}

// The exponent forms worked out in integers round as printf does: halfway
// cases to even, values just below a power of ten to nine-nines or up to
// the next exponent, every precision; random bit patterns and grid-like
// coordinates besides.
TEST(MeshTextBlock, ExponentFormsRoundAsPrintf) {
    std::vector<std::pair<double, int>> cases;
    // Many of these are exact ties at some precision: 2.5 with no digits lies midway between 2 and
    // 3 and gives 2e+000. 1 + 2^-17 has 17 decimals ending in 5, which makes it a tie at 16
    // digits.
    for (int p = 0; p <= 16; ++p)
        for (double v : {1 + std::ldexp(1.0, -17), 1 + 3 * std::ldexp(1.0, -17), 1.25, 2.5, 0.125, 9.5, 99.5, 1e22,
                         std::ldexp(1.0, 60), 163.056778, -25.556196199999999})
            cases.emplace_back(v, p);
    // Each power is taken with its two neighbouring doubles. The one below 1000 is
    // 9.9999999999999989e+002 at 16 digits but must carry into 1.0000e+003 at four.
    for (int e = -18; e <= 18; ++e) {
        const double power = std::pow(10.0, e);
        for (double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300)})
            for (int p = 0; p <= 16; ++p) cases.emplace_back(-v, p);
    }
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) cases.emplace_back(v, 16);
        // The shift leaves 53 bits, which a double holds exactly; the exponent runs from -90 to 9.
        cases.emplace_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 100) - 90),
                           static_cast<int>(random() % 17));
        // Multiples of 0.001 from -1000 to 1000, the grid-like coordinates.
        cases.emplace_back(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 1000.0, 16);
    }
    const auto [block, expected] = WrittenBothWays([&](KvMeshTextBlock& text, KvMeshFileWriter& viaPrintf) {
        for (const auto& [v, p] : cases) {
            text.Exponent3(v, p).Char('\n');
            const std::string format = "%." + std::to_string(p) + "e";
            viaPrintf.Printf("%s\n", KvMeshFormatExponent3(format.c_str(), v).c_str());
        }
    });
    // The first line that differs, for the message.
    size_t at = 0;
    while (at < block.size() && at < expected.size() && block[at] == expected[at]) ++at;
    // The line starts after the last newline at or before the first difference. With equal files
    // both excerpts below are empty.
    const size_t line = expected.rfind('\n', at) == std::string::npos ? 0 : expected.rfind('\n', at) + 1;
    EXPECT_EQ(block.substr(line, 40), expected.substr(line, 40));
    EXPECT_EQ(block, expected);
}

TEST(MeshFormat, LabelsReadBackAsOneWord) {
    // Double quotes become single ones, because a double quote inside the label would end it early
    // when it is read back; line ends and tabs become blanks.
    EXPECT_EQ(KvMeshQuotedLabel("a \"b\"\nc\td"), "a 'b' c d");
    EXPECT_EQ(KvMeshWordLabel("front wall\n\"x\""), "front_wall_'x'");
}

// Every way a write can end: only a complete one replaces the old file, and
// nothing else is left in the folder.
TEST(MeshFileWriter, OnlyACompleteWriteReplacesTheOldFile) {
    kvtest::ScratchDir dir;
    const std::string name = dir / "mesh.txt";
    struct Case {
        const char* what;
        bool fail, close;
        bool ok;
        const char* after;
    };
    const Case cases[] = {
        {"closed", false, true, true, "1 x\n"},
        {"failed", true, true, false, "old\n"},
        {"destroyed without a close", false, false, false, "old\n"},
    };
    for (const Case& c : cases) {
        kvtest::WriteFile(name, "old\n");
        {
            // The writer is destroyed at the end of this scope, before the file is looked at; the
            // case without a Close depends on that.
            KvMeshFileWriter w;
            ASSERT_TRUE(w.Open(name.c_str()));
            w.Printf("%d %s\n", 1, "x");
            if (c.fail) w.Fail();
            if (c.close) {
                EXPECT_EQ(w.Close(), c.ok) << c.what;
            }
        }
        EXPECT_EQ(kvtest::ReadFile(name), c.after) << c.what;
        EXPECT_EQ(kvtest::FolderEntries(dir.path()), std::vector<std::string>{"mesh.txt"}) << c.what;
    }
}

TEST(MeshFileWriter, WriteBeyondTheFileSizeLimitIsAFailure) {
    kvtest::ScratchDir dir;
    const std::string name = dir / "mesh.txt";
    kvtest::WriteFile(name, "old\n");
    // In a child, so that the size limit and the ignored signal stay there.
    kvtest::ChildResult r = kvtest::RunInChild([&] {
        // By default this signal kills the process. Ignored, it lets the write return an error
        // that the writer has to notice.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {100, 100};
        setrlimit(RLIMIT_FSIZE, &lim);
        KvMeshFileWriter w;
        if (!w.Open(name.c_str())) std::_Exit(2);
        // About 49000 bytes against a limit of 100, so the failure comes from the data and not
        // from a border case.
        for (int i = 0; i < 10000; ++i) w.Printf("%d\n", i);
        // Exit code 0 means that Close reported the failure, 3 that it claimed success, 2 that the
        // open failed. _Exit runs no destructors, so the clean folder checked below must be the
        // work of the calls made up to here.
        std::_Exit(w.Close() ? 3 : 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(kvtest::ReadFile(name), "old\n");
    EXPECT_EQ(kvtest::FolderEntries(dir.path()), std::vector<std::string>{"mesh.txt"});
}
