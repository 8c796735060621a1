/*
 * Checks the card layer beneath the Nastran loader: text lines are joined into cards with numbered
 * fields, and field text is converted to and from reals. Cards keep their fields as text, so
 * layout and number parsing are tested apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "meshio/nastran_card.h"

namespace {

std::vector<KvNastranCard> ReadCards(const std::string& text) {
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    // Reading starts at the current position, which is the end after the write, and C requires a
    // reposition between writing and reading.
    std::rewind(f);
    KvMeshLineReader lines(f);
    KvNastranCardReader reader(lines);
    std::vector<KvNastranCard> cards;
    KvNastranCard card;
    while (reader.Next(card)) cards.push_back(card);
    std::fclose(f);
    return cards;
}

}  // namespace

TEST(NastranCard, FixedFreeAndLargeFieldsWithContinuations) {
    const std::string text =
        "$ comment\n"
        "GRID           1       0  1.5-3   2.0     -3.E+2  \n"
        "GRID*   2                               1.0             2.0             *A\n"
        "*A      3.0\n"
        "GRID,3,,4.,5.,6.\n"
        "CHEXA   1       7       1       2       3       4       5       6       +\n"
        "+       7       8\n"
        "CHEXA,2,7,1,2,3,4,5,6,+\n"
        "+,7,8\n"
        "CHEXA   3       7       1       2       3       4       5       6\n"
        "        7       8\n"
        "\n"
        "ctetra\t4\t7\t1\t2\t3\t4\n"
        "+ orphan continuation\n"
        "ENDDATA\n";
    auto cards = ReadCards(text);
    // Three GRID, three CHEXA, one CTETRA and ENDDATA make eight; comments, blank lines and
    // continuations add no card.
    ASSERT_EQ(cards.size(), 8u);
    EXPECT_EQ(cards[0].name, "GRID");
    EXPECT_EQ(cards[0].Field(2), "1");
    EXPECT_EQ(cards[0].Field(3), "0");
    EXPECT_EQ(cards[0].Field(4), "1.5-3");
    EXPECT_EQ(cards[0].Field(6), "-3.E+2");
    EXPECT_EQ(cards[1].name, "GRID");
    EXPECT_EQ(cards[1].Field(2), "2");
    EXPECT_EQ(cards[1].Field(3), "");
    EXPECT_EQ(cards[1].Field(4), "1.0");
    // A large-field line holds fields 2 to 5, so the first value of its continuation is field 6.
    EXPECT_EQ(cards[1].Field(6), "3.0");
    EXPECT_EQ(cards[2].Field(4), "4.");
    EXPECT_EQ(cards[2].Field(6), "6.");
    for (int c = 3; c <= 5; ++c) {
        EXPECT_EQ(cards[c].name, "CHEXA") << c;
        EXPECT_EQ(cards[c].Field(5), "2") << c;
        EXPECT_EQ(cards[c].Field(9), "6") << c;
        // The first line ends at field 9, and the continuation resumes at 10 without counting its
        // marker, whether that is a plus or blanks.
        EXPECT_EQ(cards[c].Field(10), "7") << c;
        EXPECT_EQ(cards[c].Field(11), "8") << c;
    }
    EXPECT_EQ(cards[6].name, "CTETRA");
    EXPECT_EQ(cards[6].Field(7), "4");
    EXPECT_EQ(cards[7].name, "ENDDATA");
    // Asking for a field past the end gives empty text.
    EXPECT_EQ(cards[7].Field(2), "");
}

TEST(NastranCard, FreeFieldOnOneLineKeepsEveryGridPoint) {
    // Here the tenth entry is data, whereas in "CHEXA,2,...,6,+" it is a continuation mark.
    auto cards = ReadCards("CHEXA,1,1,1,2,3,4,5,6,7,8\n");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].Field(10), "7");
    EXPECT_EQ(cards[0].Field(11), "8");
}

TEST(NastranCard, RealForms) {
    // A sign after the digits starts an exponent: "-.5+2" is -0.5 times 100, or -50. Overflow,
    // trailing text and an exponent without digits are refused.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {{"1.5", true, 1.5},      {"1.5-3", true, 1.5e-3}, {"-.5+2", true, -50.0},
                 {"1.5E-3", true, 1.5e-3}, {"2.D3", true, 2000.0}, {"7", true, 7.0},
                 {" 3.0 ", true, 3.0},    {"1.5-", false, 0},      {"1..5", false, 0},
                 {"abc", false, 0},       {"", false, 0},          {"1.0E+999", false, 0},
                 {"1.5-3x", false, 0},    {"-", false, 0}};
    for (const auto& c : cases) {
        double v = 0;
        EXPECT_EQ(KvNastranParseReal(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(NastranCard, Real16FitsAndKeepsPrecision) {
    // Written with its e, -9.87654321e-300 fills exactly 16 columns.
    for (double v : {1.234567e-7, -1.5e9, 0.0, -0.0, 1.0, 123456789.123, -9.87654321e-300, 1.0e300,
                     -4.9e-324}) {
        std::string s = KvNastranFormatReal16(v);
        EXPECT_EQ(s.size(), 16u) << v;
        double back = 0;
        ASSERT_TRUE(KvNastranParseReal(s, back)) << s;
        // Zeros cannot be divided by, and -4.9e-324 is subnormal with too few significant bits for
        // a 1e-9 bound, so these need only parse.
        if (std::fabs(v) > 1e-300) {
            EXPECT_LE(std::fabs(back - v) / std::fabs(v), 1e-9) << s;
        }
    }
}
