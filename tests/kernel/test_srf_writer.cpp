// The kernel's SRF writer: a shell carrying every extension line reads back
// through the SRM reader and writes again alike; the line forms of the
// awkward cases; failed writes leave nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::KernelOutput;

// Saves shells as SRF text and checks the text itself, mostly by searching for whole lines with
// their line breaks. One test fills the shell with attributes, saves it, loads the file into a
// second group and expects the second save to match the first character for character. The others
// pin what that comparison can't show: lines not read back, records left out, wrapping, cleaned
// labels, renumbered face groups and the shell's state after a failed save. The file numbers
// vertices, polygons and const edges from 0, while face groups and volumes go by their ids.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Adds a scratch directory for the written files and short access to the grid by running index, in
// which vertex 4*i+j is grid point (i,j).
class SrfWriterTest : public kvtest::KernelTest {
protected:
    // Writes the shell and gives the file's text; the writer's messages are
    // checked once.
    std::string Save(JdShell& s, const std::string& name) {
        const std::string path = dir / name;
        KernelOutput capture;
        EXPECT_EQ(s.SaveSrf(path.c_str()), 1);
        // The exact text matters: a warning printed during a save would fail every test that goes
        // through here.
        EXPECT_EQ(capture.Take(), "Saving " + path + "\nDone.\n");
        return kvtest::ReadWholeFile(path);
    }

    // The index is also the number the element gets in the file, so V(5) shows up as 5 in the
    // expected lines.
    KvShellVertexHandle V(int i) const { return grid.vertex[static_cast<size_t>(i)]; }
    KvShellPolygonHandle P(int i) const { return grid.polygon[static_cast<size_t>(i)]; }
    JdShellFaceGroupHandle FaceGroup(int first, int count, int32_t id) {
        return shell->AddFaceGroup(count, grid.polygon.data() + first, id);
    }

    // Every attribute the reader carries back.
    void Decorate() {
        // Each attribute goes on a different element or gets a different value where possible, so
        // a line written for the wrong element or with swapped values can't match.
        JdShell& s = *shell;
        s.SetRoundVertex(V(0), 1);
        group.SetVertexNodeConst(shell, V(1), 1);
        group.SetVertexNodeConst(shell, V(9), 1);
        s.GetVertexAttrib(V(2), 1)->thickness = 0.25;
        JdShellVertexAttrib* a = s.GetVertexAttrib(V(3), 1);
        // The kind selects the keyword and how many values follow it: 1 gives "YN 3 7", 2 gives
        // "YE 4 5 6" with the second value, and 3 gives "YF 5 9".
        a->yKind = 1;
        a->yValue = 7;
        a = s.GetVertexAttrib(V(4), 1);
        a->yKind = 2;
        a->yValue = 5;
        a->yValue2 = 6;
        a = s.GetVertexAttrib(V(5), 1);
        a->yKind = 3;
        a->yValue = 9;
        s.SetNoShadingPolygon(P(0), 1);
        // The file holds opacity, so a transparency of 64 is written as 255 - 64 = 191.
        group.SetPolygonTransparency(shell, P(1), 64);
        s.SetPolygonZZFlag(P(2), 1);
        s.GetPolygonAttrib(P(3), 1)->elemSize = 0.5;
        s.GetPolygonAttrib(P(3), 1)->thickness = 0.125;
        KvColor orange;
        orange.SetIntRGBA(255, 128, 0, 64);
        group.SetColorOfPolygon(shell, P(5), orange);

        const KvShellVertexHandle rim[4] = {V(0), V(1), V(5), V(4)};
        // A loop is written with GL and LL, an open const edge with GE and LE; both kinds share
        // one numbering, so the loop is 0 and the line after it 1.
        KvShellConstEdgeHandle loop = s.AddConstEdge(4, rim, 1);
        s.SetConstEdgeLabel(loop, "rim");
        s.SetConstEdgeElemSize(loop, 0.5);
        s.SetConstEdgeFlag(loop, 2);
        s.SetConstEdgeNoBubbleFlag(loop, 1);
        s.SetConstEdgeNumFluidLayer(loop, 3);
        s.SetConstEdgeFluidFirstLayerThick(loop, 0.01);
        s.SetConstEdgeFluidThicknessFuncType(loop, 1, 1.2);
        const KvShellVertexHandle line[3] = {V(1), V(2), V(3)};
        s.SetConstEdgeLabel(s.AddConstEdge(3, line, 0), "edge");

        // Ids 3 and 5 differ from the groups' positions 0 and 1, so a line that used the position
        // instead of the id would be noticed.
        JdShellFaceGroupHandle top = FaceGroup(0, 9, 3);
        JdShellFaceGroupHandle bottom = FaceGroup(9, 9, 5);
        s.SetFaceGroupLabel(top, "top");
        s.SetFaceGroupElemSize(top, 2.0);
        s.SetFaceGroupInternalFaceFlag(top, 1);
        s.SetFaceGroupNoMeshFlag(top, 1);
        s.SetFaceGroupNoBubbleFlag(top, 1);
        top->payload.numFluidLayer = 2;
        top->payload.firstLayerThickness = 0.02;
        top->payload.thicknessFuncType = 1;
        top->payload.thicknessFuncParam = 1.1;
        s.AddFrontBackInfo(1, &top, 1, &bottom);
        const JdShellFaceGroupHandle both[2] = {top, bottom};
        JdShellVolumeHandle volume = s.AddVolume(2, both);
        s.SetVolumeId(volume, 1);
        volume->payload.label.Set("body");
    }

    kvtest::ScratchDir dir;
};

TEST_F(SrfWriterTest, EveryExtensionLineReadsBackAndWritesAlike) {
    Decorate();
    const std::string first = Save(*shell, "a.srf");
    for (const char* line : {"SURF\n", "V 0 0 0 R\n", "F\nB\nV 0 1 5\n", "C 255 128 0\n", "ZT 2 0.250000\n",
                             "YN 3 7\n", "YE 4 5 6\n", "YF 5 9\n", "LL 0 \"rim\"\nGL 0 0 1 5 4\nZE 0 0.500000\n",
                             "ZEFLG 0 2\nZNBE 0\nZEFL 0 3\nZEFF 0 0.0100000000\nZEFT 0 1 1.2000000000\n",
                             "LE 1 \"edge\"\nGE 1 1 2 3\n", "GF 3 0 1 2 3 4 5 6 7 8\nZF 3 2.000000\nLF 3 \"top\"\n",
                             "ZFFL 3 2\nZFFF 3 0.0200000000\nZFFT 3 1 1.1000000000\nZFI 3\nZFN 3\nZNBF 3\n",
                             "ZFB F0 3\nZFB B0 5\n", "CV 1 9\n", "ZP 3 0.500000\nZPT 3 0.125000\n",
                             "ZA 1 191 2 255 3 255\n", "ZZ 2\n", "GV 1 3 5\nLV 1 \"body\"\n"})
        EXPECT_TRUE(Contains(first, line)) << line;
    // A successful save takes over the path as the shell's file name and clears the modified mark.
    EXPECT_EQ(shell->fileName, dir / "a.srf");
    EXPECT_EQ(shell->modified, 0);

    JdShellGroup other;
    KernelOutput quiet;
    JdShellHandle back = other.LoadGeneral((dir / "a.srf").c_str());
    quiet.Take();
    ASSERT_NE(back, nullptr);
    // Comparing whole texts also covers lines not listed above: anything lost or changed on the
    // way in would alter the second file.
    EXPECT_EQ(Save(*back, "b.srf"), first);
}

// Lines the reader does not take back are still written as the keywords say.
TEST_F(SrfWriterTest, PairsMarksAndThicknessLines) {
    // The third face group has an id but no polygons. It takes part in a pair, two front lists and
    // a volume below, and must not show up in any of them.
    JdShellFaceGroupHandle a = FaceGroup(0, 2, 3), b = FaceGroup(2, 2, 5), empty = FaceGroup(4, 0, 8);
    a->payload.gtValue = 0.75;
    // The first pair is written. The second names the empty face group and the third pairs a group
    // with itself, so both are dropped.
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{a, empty}, std::pair{b, b}}) {
        KvListItem<JdShellFaceGroupPair>* pair = shell->fgPairList.Create();
        // The pair stores face-group keys, in slots 1 and 2, while the file gives ids: the writer
        // has to translate them.
        pair->payload.value[1] = x->payload.key;
        pair->payload.value[2] = y->payload.key;
    }
    // The empty group is taken out and the rest of the list is kept, which leaves "ZFB F0 3".
    const JdShellFaceGroupHandle front[2] = {empty, a};
    shell->AddFrontBackInfo(2, front, 0, nullptr);
    shell->AddFrontBackInfo(1, &empty, 0, nullptr);  // nothing left: no record
    // Records are numbered as they are written. The one before this left nothing and used up no
    // number, so this one is B1, not B2.
    shell->AddFrontBackInfo(0, nullptr, 1, &b);
    const JdShellFaceGroupHandle all[3] = {a, empty, b};
    shell->SetVolumeId(shell->AddVolume(3, all), 2);
    // Among the lines checked here, this flag comes out as "ZL 4", with the polygon's number in
    // the file.
    group.SetPolygonBit20Flag(shell, P(4), 1);
    const std::string text = Save(*shell, "a.srf");
    EXPECT_TRUE(Contains(text, "ZFGT 3 0.750000\n"));
    EXPECT_TRUE(Contains(text, "ZFP 3 5\n"));
    EXPECT_FALSE(Contains(text, "ZFP 3 8\n"));
    EXPECT_FALSE(Contains(text, "ZFP 5 5\n"));
    EXPECT_TRUE(Contains(text, "ZFB F0 3\nZFB B1 5\n"));
    EXPECT_TRUE(Contains(text, "ZL 4\n"));
    EXPECT_TRUE(Contains(text, "GV 2 3 5\n"));  // only face groups in the file
    EXPECT_FALSE(Contains(text, "GF 8"));
}

TEST_F(SrfWriterTest, LineForms) {
    struct Case {
        const char* name;
        std::function<void(JdShell&)> build;
        // The "=" form also proves that nothing else is written, which a search for a part can't
        // show.
        std::vector<std::string> lines;  // expected in the text; a lone "=..." is the whole text
    };
    // The y value alternates between 0 and 1, so the points don't fall on one line and can also
    // serve as polygon corners.
    auto vertices = [](JdShell& s, int n) {
        std::vector<KvShellVertexHandle> v;
        for (int i = 0; i < n; ++i) v.push_back(s.shl.AddVertex(KvVec3(i, i % 2, 0)));
        return v;
    };
    // The upper bound is excluded: numbers("GE 0", 32, 40) ends in 39.
    auto numbers = [](const char* head, int from, int to) {
        std::string line = head;
        for (int i = from; i < to; ++i) line += " " + std::to_string(i);
        return line + "\n";
    };
    const Case cases[] = {
        {"empty shell", [](JdShell&) {}, {"=SURF\n"}},
        {"short reals", [](JdShell& s) { s.shl.AddVertex(KvVec3(1, 0.5, -2)); }, {"=SURF\nV 1 0.5 -2\n"}},
        {"40-vertex const edge",
         [&](JdShell& s) {
             // A line takes 32 vertices at most. The other 8 go on a second line that repeats both
             // the keyword and the const edge's number, so the two are read as one.
             auto v = vertices(s, 40);
             s.AddConstEdge(40, v.data(), 0);
         },
         {numbers("GE 0", 0, 32) + numbers("GE 0", 32, 40)}},
        {"33-vertex polygon",
         [&](JdShell& s) {
             // Polygons wrap at 32 too: the 33rd vertex stands alone on its own V line, and the
             // normal follows after the last of them.
             auto v = vertices(s, 33);
             s.shl.AddPolygon(33, v.data());
         },
         {"F\n" + numbers("V", 0, 32) + "V 32\nN "}},
        {"loop with its first vertex repeated",
         [&](JdShell& s) {
             auto v = vertices(s, 3);
             // As a loop the list closes by itself, so the repeated first vertex is dropped. As an
             // open const edge the same list keeps it, since without it the closing piece would be
             // lost.
             const KvShellVertexHandle closed[4] = {v[0], v[1], v[2], v[0]};
             s.AddConstEdge(4, closed, 1);
             s.AddConstEdge(4, closed, 0);
         },
         {"GL 0 0 1 2\n", "GE 1 0 1 2 0\n"}},
        {"label with a quote and a line break",
         [&](JdShell& s) {
             auto v = vertices(s, 2);
             // The quote would end the label early, and the line break would turn the rest into a
             // GE line of its own. They become an apostrophe and a space, which keeps the label on
             // one line.
             s.SetConstEdgeLabel(s.AddConstEdge(2, v.data(), 0), "a\"b\nGE 7 0 1");
         },
         {"LE 0 \"a'b GE 7 0 1\"\nGE 0 0 1\n"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        JdShellGroup g;
        // Each case gets its own group and shell, so numbers start at 0 and whole-text comparisons
        // see no leftovers.
        JdShellHandle s = g.CreateShell(nullptr);
        k.build(*s);
        const std::string text = Save(*s, "x.srf");
        for (const std::string& line : k.lines) {
            if (line[0] == '=')
                EXPECT_EQ(text, line.substr(1));
            else
                EXPECT_TRUE(Contains(text, line)) << line << "\n" << text;
        }
    }
}

TEST_F(SrfWriterTest, DuplicateFaceGroupIdsMadeUniqueInFileAndShell) {
    // The first face group with an id keeps it and the later one gets another, here 0. The file
    // needs this because its other lines refer to face groups by id alone.
    JdShellFaceGroupHandle a = FaceGroup(0, 1, 3), b = FaceGroup(1, 1, 3);
    const std::string text = Save(*shell, "x.srf");
    EXPECT_TRUE(Contains(text, "GF 3 0\nGF 0 1\n"));
    // Saving changes the shell as well, so ids in memory and in the file agree afterwards; code
    // that remembered the old id of the second group has to ask again.
    EXPECT_EQ(shell->GetFaceGroupId(a), 3);
    EXPECT_EQ(shell->GetFaceGroupId(b), 0);
}

TEST_F(SrfWriterTest, LabelReadsBackAsOneLabel) {
    const KvShellVertexHandle piece[2] = {V(0), V(1)};
    // Carriage return and line feed are replaced one by one, hence the two spaces in the expected
    // label.
    shell->SetConstEdgeLabel(shell->AddConstEdge(2, piece, 0), "say \"hi\"\r\nZNBE 0");
    const std::string text = Save(*shell, "x.srf");
    KvShell back;
    KvShlExtInfo ext;
    ASSERT_EQ(KvShellLoadSrm(back, ext, (dir / "x.srf").c_str()), 1);
    ASSERT_EQ(ext.constEdge.GetN(), 1);
    // Had the line break survived, "ZNBE 0" would have been read as a line setting the no-bubble
    // flag of const edge 0.
    EXPECT_EQ(ext.constEdge[0].noBubble, 0);
    EXPECT_STREQ(ext.constEdge[0].label.GetText(), "say 'hi'  ZNBE 0");
}

TEST_F(SrfWriterTest, FailedWritesLeaveNothing) {
    shell->SetFileName("kept.srf");
    shell->modified = 1;
    // The first path can't be opened because its directory doesn't exist. The second opens, but
    // writing to it fails as on a full disk, and with buffered output that may not show until the
    // data is flushed.
    for (const char* path : {"/nonexistent/x.srf", "/dev/full"}) {
        SCOPED_TRACE(path);
        KernelOutput quiet;
        EXPECT_EQ(shell->SaveSrf(path), 0);
        // The name and the modified mark may change only after the write has succeeded; otherwise
        // the shell would count as saved and the edits could be lost.
        EXPECT_EQ(shell->fileName, "kept.srf");
        EXPECT_EQ(shell->modified, 1);
    }
    EXPECT_NE(access("/nonexistent/x.srf", F_OK), 0);
}

}  // namespace
