/*
 * Checks the loading of two text formats, sample points and size octrees, through the factory that
 * picks a field from a file name. A fixture writes the text to a scratch file, loads it and hands
 * back the field with the printed messages; a refused file gives a null field. Valid files are
 * checked by the sizes they return, 0.6 times those in the text, and faulty ones by their message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "field/field_files.h"
#include "field/scalar_fields.h"
#include "tests/shell/shell_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

class ReadOnlyFieldFiles : public testing::Test {
protected:
    kvtest::ScratchDir dir;

    // The field the factory makes of a file holding text, and what was printed.
    std::unique_ptr<KvTensorField> Load(const std::string& text, std::string* printed = nullptr) {
        const std::string path = dir / "field.tfd";
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the factory opens the file. Each call overwrites the file of the one before.
        std::ofstream(path) << text;
        kvtest::StdoutCapture out;
        std::unique_ptr<KvTensorField> field(KvCreateTensorFieldFromName(path.c_str()));
        const std::string all = out.Take();
        if (printed) *printed = all;
        return field;
    }
};

TEST_F(ReadOnlyFieldFiles, SamplesSortTheirRadiiAndSkipOtherLines) {
    // The sample line gives a position and two pairs of radius and size. The pairs (3, 6) and (1,
    // 2) come in the wrong order and are swapped as pairs, so radius 1 keeps size 2. A lower-case
    // letter and commas are accepted.
    auto field = Load("SMP1\n100\n2.0\np, 0, 0, 0, 3, 6, 1, 2\n# note\nP 10 0 0 1 1\n");
    ASSERT_TRUE(field);
    auto* samples = dynamic_cast<KvSizeOnSamplePoint*>(field.get());
    ASSERT_NE(samples, nullptr);
    ASSERT_EQ(samples->sample.size(), 1u);  // the short line is skipped
    const KvSizeSamplePoint& s = samples->sample[0];
    EXPECT_DOUBLE_EQ(s.innerRadius, 1.0);
    EXPECT_DOUBLE_EQ(s.innerSize, 2.0);
    EXPECT_DOUBLE_EQ(s.outerRadius, 3.0);
    EXPECT_DOUBLE_EQ(s.outerSize, 6.0);
    EXPECT_DOUBLE_EQ(field->GetSize(KvVec3(0, 0, 0), nullptr), 0.6 * 2.0);
    EXPECT_DOUBLE_EQ(field->GetSize(KvVec3(50, 0, 0), nullptr), 0.6 * 2.0);  // the default

    auto empty = Load("SMP1\n100\n4.0\n");
    ASSERT_TRUE(empty);
    EXPECT_DOUBLE_EQ(empty->GetSize(KvVec3(1, 2, 3), nullptr), 0.6 * 4.0);
    EXPECT_FALSE(Load("SMP1\n100\n"));
    EXPECT_FALSE(Load("SMP1\n0\n1.0\nP 0 0 0 1 1 2 2\n"));
}

// One root cell over the unit cube; vertex id 4x + 2y + z sits at (x, y, z)
// with size 10 + id. Pieces of the text can be replaced to make it faulty.
std::string OctreeFileText(const std::string& header = "oct 1", const std::string& rootCell = "C 0 -1 0 0 0 0",
                   const std::string& vertex7 = "V 7 1 1 1 17", const std::string& extra = "") {
    std::string text = header + "\nB 1 1 1 0 0 0\n\n";
    // The bits of the id are the coordinates: id 6 is 110 in binary, so it sits at (1, 1, 0) with
    // size 16.
    for (int id = 0; id < 7; ++id)
        text += "V " + std::to_string(id) + " " + std::to_string(id >> 2) + " " + std::to_string(id >> 1 & 1) + " " +
                std::to_string(id & 1) + " " + std::to_string(10 + id) + "\n";
    // Reading ends at X. Cell 9 behind it has the parent -1 like the root, and would count as a
    // second root if it were read.
    text += vertex7 + "\n" + rootCell + "\nV 0 1 2 3 4 5 6 7\nE\n" + extra + "X\nC 9 -1 0 0 0 0\n";
    return text;
}

TEST_F(ReadOnlyFieldFiles, OctreeCornersCarryTheirSizes) {
    std::string printed;
    auto field = Load(OctreeFileText(), &printed);
    ASSERT_TRUE(field) << printed;
    EXPECT_EQ(field->GetFieldType(), KV_FIELD_SIZE_ON_OCTREE);
    EXPECT_NEAR(field->GetSize(KvVec3(0, 0, 0), nullptr), 0.6 * 10, 1e-9);
    EXPECT_NEAR(field->GetSize(KvVec3(1, 0, 0), nullptr), 0.6 * 14, 1e-9);  // id 4 is x = 1
    // The printed extremes include the factor: 0.6 * 10 = 6 and 0.6 * 17 = 10.2.
    EXPECT_NE(printed.find("Minimum size=6.000000 at"), std::string::npos);
    EXPECT_NE(printed.find("Maximum size=10.200000 at"), std::string::npos);
}

// Argument counts in the messages include the leading letter, so "V 7 1 1 1" has 5. In the case of
// the undefined parent 3, cell 1 is added so that the file still has exactly one root. The last
// case moves vertex 7 to z = 0.5, off its corner of the cell.
TEST_F(ReadOnlyFieldFiles, FaultyOctreesAreRefusedWithTheirMessage) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {OctreeFileText("OCT 2"), "  Unsupported SizeOnOctree version.\n"},
        {OctreeFileText("OCT"), "  Unsupported SizeOnOctree version.\n"},
        {OctreeFileText("OCT 1", "C 0 -1 0 0 0 1"), "  At least one chdId is missing for cell 0\n"},
        {OctreeFileText("OCT 1", "C 0 -1 0 0 0 0", "V 7 1 1 1 17", "C 1 -1 0 0 0 0\nV 0 1 2 3 4 5 6 7\nE\n"),
         "  The root cell must be defined once, but it is defined 2 times.\n"},
        {OctreeFileText("OCT 1", "C 0 -1 0 0 0 0", "V 7 1 1 1"), "  Number of arguments for V must be 6 (got 5)\n"},
        {OctreeFileText("OCT 1", "C 0 -1 0 0 0 0", "V 6 1 1 1 17"), "  Vertex 6 is defined twice.\n"},
        {OctreeFileText("OCT 1", "C 0 -1 0 0 0 1\nH 1 2 3 4 5 6 7"),
         "  Number of arguments for H inside C must be 9 (got 8)\n"},
        {OctreeFileText("OCT 1", "C 0 3 0 0 0 0", "V 7 1 1 1 17", "C 1 -1 0 0 0 0\nV 0 1 2 3 4 5 6 7\nE\n"),
         "  Cell 3 is referred by cell 0 as parent, but not defined.\n"},
        {OctreeFileText("OCT 1", "C 0 -1 0 0 0 0", "V 7 1 1 0.5 17"), "MISMATCH!\n"},
    };
    for (const Case& c : cases) {
        std::string printed;
        EXPECT_FALSE(Load(c.text, &printed)) << c.message;
        // The message is searched for within the output, so other text may surround it.
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
}

}  // namespace
