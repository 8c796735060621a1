/*
 * Pins down how one text line of a mesh record is cut into words and how its first word selects a
 * record kind. The word vector is reused from call to call, so the comment and blank lines also
 * prove that a call clears what the last one left.
 */
#include <gtest/gtest.h>

#include <string>

#include "meshio/ms3_record.h"

TEST(Ms3Line, WordsQuotesAndLimits) {
    std::vector<std::string_view> w;
    KvMs3SplitLine("  FI 3 \"front wall\"\t x\r\n", w);
    EXPECT_EQ(w, (std::vector<std::string_view>{"FI", "3", "front wall", "x"}));
    KvMs3SplitLine("EI 1 \"open name", w);
    EXPECT_EQ(w, (std::vector<std::string_view>{"EI", "1", "open name"}));
    KvMs3SplitLine("LV 2 \"\"", w);
    EXPECT_EQ(w, (std::vector<std::string_view>{"LV", "2", ""}));
    KvMs3SplitLine("# V 0 0 0", w);
    EXPECT_TRUE(w.empty());
    KvMs3SplitLine(" \t\r", w);
    EXPECT_TRUE(w.empty());
    // "NG 0" and 300 numbers make 302 words; those past the cap are dropped, not reported.
    std::string many = "NG 0";
    for (int i = 0; i < 300; ++i) many += " " + std::to_string(i);
    KvMs3SplitLine(many, w);
    EXPECT_EQ(w.size(), KV_MS3_MAX_WORDS);
    std::string huge(100000, 'x');
    // The joined string dies with this statement, so only lengths may be compared afterwards, not
    // text viewed through w.
    KvMs3SplitLine("V " + huge, w);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].size(), huge.size());
}

TEST(Ms3Line, KeywordCaseRules) {
    // Letter case matters per keyword: FG and fg match but Fg does not. Some keywords ignore
    // trailing letters (MEXTRA is still MarkerE), while FGX shows that others must match whole.
    struct Case {
        const char* word;
        KvMs3Record record;
    } cases[] = {
        {"V", KvMs3Record::Vertex},           {"Vertex", KvMs3Record::Vertex},
        {"h", KvMs3Record::Hex},              {"D", KvMs3Record::Tri},
        {"C", KvMs3Record::Hex7},             {"c", KvMs3Record::Hex7},
        {"CX", KvMs3Record::Ignored},         {"CE", KvMs3Record::ConstEdgePairs},
        {"FG", KvMs3Record::FaceGroup},       {"fg", KvMs3Record::FaceGroup},
        {"Fg", KvMs3Record::Ignored},         {"FGX", KvMs3Record::Ignored},
        {"mC", KvMs3Record::MarkerC},         {"MEXTRA", KvMs3Record::MarkerE},
        {"mq", KvMs3Record::MarkerQ},         {"Mt", KvMs3Record::MarkerT},
        {"MN", KvMs3Record::MidNode},         {"Mn", KvMs3Record::Ignored},
        {"lV", KvMs3Record::VolumeName},      {"LVname", KvMs3Record::VolumeName},
        {"Lf", KvMs3Record::Ignored},         {"3v", KvMs3Record::VolumeOfElements},
        {"3G", KvMs3Record::Elem3dGroup},     {"3i", KvMs3Record::Elem3dGroupName},
        {"zscspli", KvMs3Record::FaceGroupSplit}, {"ZFB", KvMs3Record::FrontBack},
        {"YE", KvMs3Record::YEdge},           {"X", KvMs3Record::Ignored},
        {"", KvMs3Record::Ignored},           {"9", KvMs3Record::Ignored},
    };
    for (const auto& c : cases) EXPECT_EQ(KvMs3Keyword(c.word), c.record) << c.word;
}
