// Loading files into kernel shells: type by name or content, the thin
// loaders' undo record, merging a second file, and point lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::KernelOutput;

// Binary mode writes the line ends unchanged. The stream is a temporary that closes at the end of
// the statement, so the file is complete before a loader opens it, and an existing file is
// overwritten.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Three vertices and one triangle. The header line takes five characters, so kSrf + 5 below is the
// same text without it.
const char* const kSrf = "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nF\nV 0 1 2\nE\n";

// The ending of the name decides first, in upper, lower or mixed case; if it is no known type, the
// content is examined and the finding printed. part.txt holds SRF text and loads the second way.
TEST(ShellLoadingTest, TypeByNameOrByContent) {
    kvtest::ScratchDir dir;
    WriteText(dir / "part.txt", kSrf);
    WriteText(dir / "part.srm", kSrf);
    WriteText(dir / "PART.SRM", kSrf);
    WriteText(dir / "part.Srm", kSrf);
    WriteText(dir / "partsrf", kSrf);
    WriteText(dir / "bad.dat", std::string("SURF\n") + (kSrf + 5));
    kvtest::WriteStl(dir / "cube.stl", kvtest::Box(0, 1));
    WriteText(dir / "ascii.xyz",
              "solid a\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
              " endloop\nendfacet\nendsolid a\n");
    WriteText(dir / "words.xyz", "solid facet loop but no corner word\n");
    struct Case {
        std::string name;
        int64_t polygons;  // -1: no shell
        std::string printed;
    };
    const Case cases[] = {
        {"part.txt", 1, "Identified it SRF\n"},
        {"part.srm", 1, ""},
        {"PART.SRM", 1, ""},
        {"part.Srm", 1, ""},
        {"partsrf", 1, ""},  // no dot needed
        {"bad.dat", 1, "Identified it SRF\n"},
        {"cube.stl", 12, ""},
        {"ascii.xyz", 1, "Identified as ASCII STL\n"},
        {"words.xyz", -1, ""},
        {"missing.stl", -1, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        JdShellGroup group;
        KernelOutput out;
        JdShellHandle shell = group.LoadGeneral((dir / k.name).c_str());
        const std::string printed = out.Take();
        // Looks for the expected text anywhere in the output, so further messages from the loader
        // do not fail the case.
        EXPECT_NE(printed.find(k.printed), std::string::npos) << printed;
        ASSERT_EQ(shell != nullptr, k.polygons >= 0);
        if (!shell) {
            EXPECT_EQ(group.GetShellTree(), nullptr);  // a failed load leaves no shell
            continue;
        }
        EXPECT_EQ(shell->shl.GetNumPolygon(), k.polygons);
        EXPECT_EQ(shell->modified, 0);
        EXPECT_EQ(shell->fileName, dir / k.name);
    }
    // Three characters: nothing is opened (a file of that name is not read).
    WriteText("abc", kSrf);
    JdShellGroup group;
    EXPECT_EQ(group.LoadGeneral("abc"), nullptr);
    std::remove("abc");
    EXPECT_EQ(group.LoadGeneral(nullptr), nullptr);
    // A word without a reader, or a file that does not open: no shell is left.
    EXPECT_EQ(group.LoadFile((dir / "part.srm").c_str(), "XYZ"), nullptr);
    for (const char* word : {"PAR", "PA2", "SHL", "TSHL", "NAS", "DNM", "BPP"})
        EXPECT_EQ(group.LoadFile((dir / "none").c_str(), word), nullptr) << word;
    EXPECT_EQ(group.GetShellTree(), nullptr);
}

TEST(ShellLoadingTest, AsciiStlSniffingLooksAtTheFirstKilobyte) {
    kvtest::ScratchDir dir;
    const std::string words = "solid x facet loop vertex";
    struct Case {
        std::string text;
        int ascii;
    };
    // What counts is where a word starts. After 1000 blanks the words begin at 1000, 1006, 1012
    // and 1017 and are seen; after 1013 blanks "loop" begins at 1019, past the limit, so the
    // answer is 0 although "facet" began in time.
    const Case cases[] = {
        {words, 1},
        {"SOLID FACET LOOP VERTEX", 1},
        {"solid facet loop", 0},
        {std::string(1017, ' ') + "loop solid facet vertex", 0},   // "loop" starts at 1017: seen; the rest past 1018
        {std::string(1000, ' ') + "solid facet loop vertex", 1},
        {std::string(1013, ' ') + "facet loop solid vertex", 0},
    };
    for (const Case& k : cases) {
        WriteText(dir / "f", k.text);
        EXPECT_EQ(JdIsAsciiStlFile((dir / "f").c_str()), k.ascii) << k.text.size();
    }
    EXPECT_EQ(JdIsAsciiStlFile((dir / "none").c_str()), 0);
}

TEST(ShellLoadingTest, OneUndoTakesTheWholeLoadBack) {
    kvtest::ScratchDir dir;
    kvtest::WriteStl(dir / "cube.stl", kvtest::Box(0, 1));
    JdShellGroup group;
    JdShellHandle shell = group.LoadFile((dir / "cube.stl").c_str(), "STL");
    ASSERT_NE(shell, nullptr);
    // The 12 triangles have 36 corners, but equal points are joined, which leaves the 8 corners of
    // the box.
    EXPECT_EQ(shell->shl.GetNumVertex(), 8);
    ASSERT_EQ(group.undoListHead, group.undoTail);
    EXPECT_STREQ(group.undoTail->GetClassName(), "JdShellUndoAddMultiVertexPolygon");
    // Going back to mark 0 undoes the single record, which covers vertices and polygons together;
    // the shell itself stays and is merely empty.
    group.UndoToMark(0);
    EXPECT_EQ(shell->shl.GetNumVertex(), 0);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 0);
}

TEST(ShellLoadingTest, MergingAddsOneStepAndKeepsIds) {
    kvtest::ScratchDir dir;
    const std::string grouped =
        "surf\nV 0 0 0\nV 1 0 0\nV 0 1 0\nV 1 1 0\nF\nV 0 1 2\nE\nF\nV 1 3 2\nE\nGF 0 0\nGF 1 1\n";
    WriteText(dir / "a.srf", grouped);
    WriteText(dir / "b.srf", grouped);
    WriteText(dir / "b.xyz", grouped);
    JdShellGroup group;
    JdShellHandle shell = group.LoadGeneral((dir / "a.srf").c_str());
    ASSERT_NE(shell, nullptr);
    // Taken after the first load, so undoing to this mark takes back the merge and leaves the 4
    // vertices and 2 polygons of a.srf.
    const JdShellUndoMark mark = group.GetUndoMark();
    // b.xyz holds the same text as b.srf, but a merge does not accept it on its content, as
    // LoadGeneral does for part.txt above.
    EXPECT_EQ(group.MergeFile(shell, (dir / "b.xyz").c_str()), 0);
    EXPECT_EQ(group.MergeFile(shell, "b.s"), 0);
    EXPECT_EQ(group.GetUndoMark(), mark);
    EXPECT_EQ(group.MergeFile(shell, (dir / "b.srf").c_str()), 1);
    EXPECT_EQ(shell->shl.GetNumVertex(), 8);  // the seam is not merged
    std::vector<int32_t> ids;
    for (JdShellFaceGroupHandle fg = shell->FindNextFaceGroup(nullptr); fg; fg = shell->FindNextFaceGroup(fg))
        ids.push_back(shell->GetFaceGroupId(fg));
    // The merged groups keep the ids from their file even though 0 and 1 are already in use, so
    // ids may repeat after a merge.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(shell->fileName, dir / "a.srf");
    group.UndoToMark(mark);
    EXPECT_EQ(shell->shl.GetNumVertex(), 4);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 2);
}

// A row gives a vertex only if it has exactly five fields, split by blanks or commas, and the last
// three are the coordinates. Rows 1 and 2 both give (3, 4, 5), the rows with six, four and no
// fields are dropped, and in row 6 abc reads as 0, giving (0, 1, 2).
TEST(ShellLoadingTest, PointListsGiveVerticesOnly) {
    kvtest::ScratchDir dir;
    WriteText(dir / "p.bpp",
              "1 2 3.0 4.0 5.0\n1,2,3.0,4.0,5.0\n1 2 3 4 5 6\n1 2 3 4\n\n7 8 abc 1 2\n9 9 inf 1 2\n9 9 1e999 1 2\n");
    JdShellGroup group;
    KernelOutput out;
    JdShellHandle shell = group.LoadGeneral((dir / "p.bpp").c_str());
    const std::string printed = out.Take();
    ASSERT_NE(shell, nullptr);
    std::vector<KvVec3> points;
    for (KvShellVertexHandle v = shell->shl.FindNextVertex(nullptr); v; v = shell->shl.FindNextVertex(v))
        points.push_back(v->payload.position);
    EXPECT_EQ(points, (std::vector<KvVec3>{KvVec3(3, 4, 5), KvVec3(3, 4, 5), KvVec3(0, 1, 2)}));
    EXPECT_EQ(shell->shl.GetNumPolygon(), 0);
    // Unlike the STL load above, reading a point list adds no undo record.
    EXPECT_EQ(group.undoListHead, nullptr);
    // inf, and 1e999, which overflows a double, are refused with a message. The empty fifth line
    // is counted, so the number matches the line in the file.
    EXPECT_NE(printed.find("line 7: a coordinate is not a finite number"), std::string::npos) << printed;
    EXPECT_NE(printed.find("line 8:"), std::string::npos);
    EXPECT_EQ(group.LoadFile((dir / "none.bpp").c_str(), "BPP"), nullptr);
}

}  // namespace
