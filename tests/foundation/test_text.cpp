/*
 * Checks the string class, the free text functions and the file text streams. Most tests run a
 * table of inputs and expected texts, often passing the same input through a free function and the
 * matching KvString method. Recurring themes are double-byte characters, whose second byte must
 * not be taken for a letter, blank or separator, and strings that are their own source or target.
 * Files are in-memory buffers, temporary files or device files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/text.h"
#include "foundation/text_stream.h"

namespace {

// An in-memory file holding the given bytes.
struct MemFile {
    // Declared before the file handle and kept as a member, because fmemopen reads straight from
    // this buffer for as long as the file is open.
    std::string data;
    FILE* f;
    explicit MemFile(std::string bytes) : data(std::move(bytes)) {
        // fmemopen may refuse a size of zero, so an empty input is read from /dev/null instead.
        f = data.empty() ? std::fopen("/dev/null", "rb") : fmemopen(data.data(), data.size(), "rb");
    }
    ~MemFile() {
        if (f) std::fclose(f);
    }
};

// Every line Fgets returns until the end of the file.
std::vector<std::string> ReadAll(const std::string& bytes) {
    MemFile mem(bytes);
    std::vector<std::string> lines;
    KvString line;
    while (const char* text = line.Fgets(mem.f)) {
        // The returned pointer must be the string's own text, and the stored length must agree
        // with the terminator.
        EXPECT_EQ(text, line.GetText());
        EXPECT_EQ(std::strlen(text), size_t(line.GetLength()));
        lines.emplace_back(text);
    }
    // The call that meets the end of the file returns null and must also leave the string empty,
    // not holding the last line.
    EXPECT_EQ(line.GetLength(), 0);
    return lines;
}

// Copies by stored length rather than up to the terminator, so a wrong length shows up in the
// comparison.
template <int N>
std::vector<std::string> Words(const KvArray<KvString, N>& words) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < words.GetN(); ++i) out.emplace_back(words[i].GetText(), size_t(words[i].GetLength()));
    return out;
}

using Lines = std::vector<std::string>;

TEST(StringFgets, ReadsWholeLinesWithAnyLineEnd) {
    // With its carriage return this line makes 254 characters, as long as the run of 'p' in the
    // piece-sized case. The 600-character line takes more than two such pieces.
    const std::string s253(253, 'q');
    const std::string s600(600, 'w');
    struct Case {
        const char* name;
        std::string input;
        Lines expected;
    };
    const Case cases[] = {
        {"empty file gives no line", "", {}},
        {"unterminated last line", "a\nb", {"a", "b"}},
        {"long line read whole", s600 + "\nx\n", {s600, "x"}},
        {"long unterminated line", s600, {s600}},
        {"crlf alone is an empty line", "\r\n", {""}},
        {"crlf like lf", "x\r\n\r\ny\r\n", {"x", "", "y"}},
        // The first piece ends in the carriage return, the line feed comes in
        // the next piece: still one line.
        {"crlf split across pieces", s253 + "\r\nz", {s253, "z"}},
        {"piece-sized line", std::string(254, 'p') + "\n", {std::string(254, 'p')}},
        {"trailing carriage returns go", "a\r\r\n", {"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.input), c.expected) << c.name;
}

TEST(StringFgets, OutOfMemoryShortensTheLineButKeepsTheNextOne) {
    MemFile mem(std::string(100, 'a') + "\nnext\n");
    KvString line;
    KvFailNextAllocations = 1;
    ASSERT_NE(line.Fgets(mem.f), nullptr);
    KvFailNextAllocations = 0;
    // The text that found no room is dropped, but the rest of the line is still read from the
    // file; otherwise the next call would return leftover 'a's instead of "next".
    EXPECT_LT(line.GetLength(), 100);
    EXPECT_STREQ(line.Fgets(mem.f), "next");
}

TEST(StringSplit, StringArrayTable) {
    struct Case {
        const char* text;
        Lines expected;
    };
    const Case cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"a , b", {"a", "b"}},
        {"  a \t b  ", {"a", "b"}},
        {"\"x, y\",z", {"x, y", "z"}},
        {"\"\" b", {"", "b"}},
        {"\"open word, to the end", {"open word, to the end"}},
        {"", {}},
        {" \t ", {}},
        {"a\x01" "b", {"a", "b"}},
        // A byte of 128 or more takes the next byte into the word, even a comma.
        {"\x82,x", {"\x82,x"}},
        {"a\x7f" "b", {"a", "b"}},
    };
    for (const Case& c : cases) {
        KvArray<KvString, 16> words;
        // The third argument lists blanks, which collapse and vanish at the ends; the fourth lists
        // delimiters, each of which separates two words. So "a , b" gives two words while "a,,b"
        // gives three, the middle one empty.
        KvSplitIntoStringArray(words, c.text, " \t", ",");
        EXPECT_EQ(Words(words), c.expected) << c.text;
    }
}

// Compared with the free function, the method keeps 0x7f inside a word and lets a control byte end
// a word even between quotes, which is why the closing quote stays in the last expected word.
TEST(StringSplit, StringMethodDiffersOnlyInControlBytes) {
    struct Case {
        const char* text;
        Lines expected;
    };
    const Case cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"\"x, y\",z", {"x, y", "z"}},
        {"a\x01" "b", {"a", "b"}},
        // Bytes of 128 and more are ordinary characters here, not pairs.
        {"\x82,x", {"\x82", "x"}},
        {"a\x7f" "b", {"a\x7f" "b"}},
        {"\"q\x01r\"", {"q", "r\""}},
    };
    for (const Case& c : cases) {
        KvString s(c.text);
        KvArray<KvString, 1> words;
        s.SplitIntoWords(words, " \t", ",");
        EXPECT_EQ(Words(words), c.expected) << c.text;
    }
}

TEST(StringSplit, SplittingAnElementOfTheResultArray) {
    KvArray<KvString, 1> words;
    KvSplitIntoStringArray(words, "first word is long enough for the heap,b", " ", "");
    // Only blanks separate here, so the comma stays in the eighth word, "heap,b".
    ASSERT_EQ(words.GetN(), 8);
    // The source text lives in the array that receives the result, so it must survive until the
    // last word is cut from it.
    words[7].SplitIntoWords(words, "", ",");
    EXPECT_EQ(Words(words), (Lines{"heap", "b"}));
    // The same overlap through the free function, where only a bare pointer into the first element
    // is passed.
    KvSplitIntoStringArray(words, words[0].GetText(), "", "");
    EXPECT_EQ(Words(words), (Lines{"heap"}));
}

// The words are pointers into the line buffer, which the split cuts up by writing terminators. A
// null pointer follows the last word only if there is room: three words with a maximum of 4 set
// ptrs[3] to null, with a maximum of 3 they leave it alone.
TEST(StringSplit, InPlaceWordPointers) {
    struct Case {
        const char* line;
        int max;
        Lines expected;
        bool nullAfter;
    };
    const Case cases[] = {
        {"a b c", 2, {"a", "b"}, false},
        {"a b c", 4, {"a", "b", "c"}, true},
        {"a b c", 3, {"a", "b", "c"}, false},
        {"  one\t\"two words\"  three \r\n", 8, {"one", "two words", "three"}, true},
        {"\"unclosed rest", 4, {"unclosed rest"}, true},
        {"\"\" x", 4, {"", "x"}, true},
        {"end\t\t", 4, {"end"}, true},
        {" \t \n", 4, {}, true},
    };
    for (const Case& c : cases) {
        std::string buf = c.line;
        char* ptrs[10];
        // The address of the array itself is neither null nor a place in the line, so an untouched
        // slot can be told from a written one.
        for (char*& p : ptrs) p = reinterpret_cast<char*>(&ptrs);  // sentinel
        int count = -1;
        EXPECT_EQ(KvSplitIntoWords(count, ptrs, c.max, buf.data()), 1);
        Lines got(ptrs, ptrs + count);
        EXPECT_EQ(got, c.expected) << c.line;
        if (c.nullAfter)
            EXPECT_EQ(ptrs[count], nullptr) << c.line;
        else
            EXPECT_EQ(ptrs[count], reinterpret_cast<char*>(&ptrs)) << c.line;
    }
}

// In "\x82" "aB" the lead byte claims the 'a', so upper-casing leaves it while lower-casing still
// changes the 'B' after it.
TEST(StringCase, DoubleByteSecondByteIsNeverChanged) {
    struct Case {
        const char* in;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        {"abXY", "ABXY", "abxy"},
        {"a\x82" "aB", "A\x82" "aB", "a\x82" "ab"},
        {"\xe0" "Zz", "\xe0" "ZZ", "\xe0" "Zz"},
        {"\xa0" "a", "\xa0" "A", "\xa0" "a"},  // 160..223 are single bytes
        {"b\x9f", "B\x9f", "b\x9f"},           // a lead byte at the end ends the work
    };
    for (const Case& c : cases) {
        std::string up = c.in, low = c.in;
        KvCapitalize(up.data());
        KvUncapitalize(low.data());
        EXPECT_EQ(up, c.upper) << c.in;
        EXPECT_EQ(low, c.lower) << c.in;
        KvString s(c.in);
        s.Capitalize();
        EXPECT_STREQ(s.GetText(), c.upper);
        s.Set(c.in);
        s.Uncapitalize();
        EXPECT_STREQ(s.GetText(), c.lower);
    }
}

TEST(StringTrim, TrailingBlanksTabsAndControlsGo) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"ab \t\r\n", "ab"},
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {"x\x82 ", "x\x82 "},  // the blank is the second byte of a pair
        {"x\x82", "x"},        // a lone lead byte at the end is not printable
        {"x\xa5 ", "x"},
    };
    for (const Case& c : cases) {
        std::string buf = c.in;
        KvTrimTrailingBlanks(buf.data());
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
        // Removed characters are all overwritten with zeros, not just cut off by one terminator:
        // "ab \t\r\n" must end in four zero bytes.
        for (size_t i = std::strlen(c.out); i < buf.size(); ++i) EXPECT_EQ(buf[i], '\0');
        KvString s(c.in);
        s.TrimTrailingBlanks();
        EXPECT_STREQ(s.GetText(), c.out);
        EXPECT_EQ(s.GetLength(), int64_t(std::strlen(c.out)));
    }
}

// The text is that of %lf, six decimals, with trailing zeros and then a bare point removed. So
// 10.250000 becomes "10.25", 100.000000 keeps the zeros before its point, and -1e-7 rounds to
// -0.000000 and leaves "-0".
TEST(StringCompactDouble, TrailingZerosAndPointGo) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.5, "1.5"}, {2.0, "2"}, {10.25, "10.25"}, {100.0, "100"}, {0.0, "0"},
        {-3.5, "-3.5"}, {1e-7, "0"}, {-1e-7, "-0"},
    };
    for (const Case& c : cases) {
        KvString s;
        KvDoubleToCompactString(s, c.value);
        EXPECT_STREQ(s.GetText(), c.text) << c.value;
    }
    // Rounding ties and specials must match the printf form files carried so far.
    for (double v : {0.0000005, 0.0000015, 1.0000005, 2.5e-7, 123456.7890125, -0.0,
                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        KvString s, printed;
        KvDoubleToCompactString(s, v);
        printed.Printf("%lf", v);
        std::string expect = printed.GetText();
        // Infinity and NaN print without a point and must pass through unshortened.
        if (expect.find('.') != std::string::npos) {
            // For "2.000000" this leaves "2.", and the next line takes the point away.
            expect.erase(expect.find_last_not_of('0') + 1);
            if (expect.back() == '.') expect.pop_back();
        }
        EXPECT_EQ(s.GetText(), expect) << v;
    }
    KvString big;
    KvDoubleToCompactString(big, -1e308);
    // 1e308 has 309 digits before the point; the sign makes 310.
    EXPECT_EQ(big.GetLength(), 310);
    EXPECT_EQ(std::string(big.GetText(), 3), "-10");
}

TEST(String, SetPrintfAndTake) {
    KvString s;
    // The count includes the terminator, so an empty string has one element and length 0.
    EXPECT_EQ(s.GetN(), 1);
    EXPECT_STREQ(s.GetText(), "");
    s.Set(3, "abcdef");
    EXPECT_STREQ(s.GetText(), "abc");
    // The count is an upper limit: copying stops at the terminator of a shorter text.
    s.Set(10, "ab");
    EXPECT_STREQ(s.GetText(), "ab");
    s.Set(nullptr);
    EXPECT_EQ(s.GetLength(), 0);

    const std::string longText(1000, 'z');
    EXPECT_EQ(s.Printf("<%s>", longText.c_str()), 1002);
    EXPECT_EQ(std::string(s.GetText()), "<" + longText + ">");
    // The string may be its own argument, also when the result outgrows it.
    EXPECT_EQ(s.Printf("%s%s", s.GetText(), s.GetText()), 2004);
    EXPECT_EQ(s.GetLength(), 2004);
    s.Set("short");
    // Source and target overlap, and the source starts inside the string being replaced.
    s.Set(s.GetText() + 1);
    EXPECT_STREQ(s.GetText(), "hort");

    KvString heap(longText.c_str()), inl("tiny");
    KvString a, b;
    // Take is tried with a long and a short text; either way the source must end up as a valid
    // empty string.
    a.Take(heap);
    b.Take(inl);
    EXPECT_EQ(std::string(a.GetText()), longText);
    EXPECT_STREQ(b.GetText(), "tiny");
    EXPECT_STREQ(heap.GetText(), "");
    EXPECT_STREQ(inl.GetText(), "");
    KvString moved(std::move(a));
    EXPECT_STREQ(a.GetText(), "");
    EXPECT_EQ(moved.GetLength(), 1000);
}

TEST(String, ArrayOfStringsCopiesTextsAlsoFromItself) {
    KvArray<KvString, 1> words;
    words.Append(KvString("a text longer than sixteen bytes"));
    // The argument refers to an element of the array that has to grow, so its text must stay
    // readable until the copy is made.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(words.Append(words[0]), 1);
    for (int64_t i = 0; i < words.GetN(); ++i) EXPECT_STREQ(words[i].GetText(), "a text longer than sixteen bytes");
    words[0].Set("changed");
    EXPECT_STREQ(words[1].GetText(), "a text longer than sixteen bytes");
    KvArray<KvString, 1> copy = words;
    // Clearing the original element must not reach the copied array.
    words.Set(0, nullptr);
    EXPECT_STREQ(copy[0].GetText(), "changed");
    EXPECT_EQ(copy.GetN(), 41);
}

TEST(TextStream, WritesAndReadsBackThroughTheFile) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    KvTextFileOutputStream out(f);
    KvString greeting("hello");
    EXPECT_EQ(out.Puts(greeting), 1);
    EXPECT_EQ(out.Puts(" world\n"), 1);
    EXPECT_EQ(out.Printf("%d %s\r\n", 42, "x"), 1);
    // C requires repositioning between writing and reading on the same stream; rewind also pushes
    // buffered output into the file.
    std::rewind(f);
    KvTextFileInputStream in(f);
    KvTextInputStream& base = in;
    KvString line;
    EXPECT_STREQ(base.Gets(line), "hello world");
    EXPECT_STREQ(base.Gets(line), "42 x");
    EXPECT_EQ(base.Gets(line), nullptr);
    std::fclose(f);
}

TEST(TextStream, WriteErrorsShowInTheResult) {
    FILE* f = std::fopen("/dev/full", "w");
    if (!f) GTEST_SKIP() << "no /dev/full";
    // /dev/full refuses writes, but with buffering the error would appear only at a later flush.
    // Unbuffered, each call meets it at once.
    std::setvbuf(f, nullptr, _IONBF, 0);
    KvTextFileOutputStream out(f);
    EXPECT_EQ(out.Puts(KvString("data")), 0);
    EXPECT_EQ(out.Puts("data"), 0);
    EXPECT_EQ(out.Printf("%s", "data"), 0);
    std::fclose(f);
}

}  // namespace

// The result is 0 only for the string that was empty to begin with; "x", which loses nothing,
// still gives 1, as does a string trimmed to nothing.
TEST(StringTrim, LeadingBlanksAndControlsGo) {
    struct Case {
        const char* in;
        const char* out;
        int result;
    };
    const Case cases[] = {
        {"", "", 0},
        {"   ", "", 1},
        {" \t\x01\x1f x y ", "x y ", 1},
        {"x", "x", 1},
        {"\x82 a", "\x82 a", 1},  // bytes above 127 are kept
    };
    for (const Case& c : cases) {
        KvString s(c.in);
        EXPECT_EQ(s.TrimLeadingBlanks(), c.result) << c.in;
        EXPECT_STREQ(s.GetText(), c.out);
        EXPECT_EQ(s.GetLength(), int64_t(std::strlen(c.out)));
    }
    KvString heap("      a text long enough to live outside the inline buffer");
    heap.TrimLeadingBlanks();
    EXPECT_STREQ(heap.GetText(), "a text long enough to live outside the inline buffer");
}

// The cut comes after the last slash, backslash or colon, and the folder keeps that separator, so
// folder and file joined give the input again.
TEST(StringPath, SeparatePathFile) {
    struct Case {
        const char* in;
        const char* folder;
        const char* file;
    };
    const Case cases[] = {
        {"out.ms3", "", "out.ms3"},
        {"dir/sub/out.ms3", "dir/sub/", "out.ms3"},
        {"C:\\work\\part.b\\mesh", "C:\\work\\part.b\\", "mesh"},
        {"C:mesh.ms3", "C:", "mesh.ms3"},
        {"dir/", "dir/", ""},
        {"", "", ""},
        // The second byte of a pair is 0x5c (a backslash) and does not split.
        {"d/\x83\\x.ms3", "d/", "\x83\\x.ms3"},
    };
    for (const Case& c : cases) {
        // The outputs start with old text to show that an empty part clears them.
        KvString s(c.in), folder("old"), file("old");
        s.SeparatePathFile(folder, file);
        EXPECT_STREQ(folder.GetText(), c.folder) << c.in;
        EXPECT_STREQ(file.GetText(), c.file) << c.in;
    }
    KvString self("a/b.srf"), other;
    // The folder replaces the source itself, so the file name must not be read from text that is
    // already shortened.
    self.SeparatePathFile(self, other);
    EXPECT_STREQ(self.GetText(), "a/");
    EXPECT_STREQ(other.GetText(), "b.srf");
}
