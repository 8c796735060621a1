// Face groups rebuilt along const edges on a 3 x 3 grid (two triangles a
// cell): grouping of loose polygons, splitting across a closed const edge,
// and which face group wins when two meet without a const edge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;

// Builds face groups by grid column, runs the rebuild with its output captured, and counts what
// each face group holds afterwards.
class ReconstructTest : public kvtest::KernelTest {
protected:
    JdShell& S() { return *shell; }

    // The polygons of the cells whose column is in [c0, c1).
    std::vector<KvShellPolygonHandle> Columns(int c0, int c1) const {
        // Cell (i, j) owns polygons 2(3i + j) and the one after it, so Columns(0, 1) gives 6
        // polygons, Columns(1, 3) gives 12 and Columns(0, 3) all 18.
        std::vector<KvShellPolygonHandle> out;
        for (int i = 0; i < 3; ++i)
            for (int j = c0; j < c1; ++j)
                for (int k = 0; k < 2; ++k) out.push_back(grid.polygon[static_cast<size_t>(2 * (i * 3 + j) + k)]);
        return out;
    }
    JdShellFaceGroupHandle Group(const std::vector<KvShellPolygonHandle>& p, int id) {
        return S().AddFaceGroup(static_cast<int64_t>(p.size()), p.data(), id);
    }
    // Counts live polygons only, so a face group that lost everything to another gives 0 even
    // though its handle is still at hand.
    int64_t Count(JdShellFaceGroupHandle fg) {
        KvArray<KvShellPolygonHandle> p;
        S().GetFaceGroupLivePolygon(p, fg);
        return p.GetN();
    }
    // The diagnostic lines printed, without the progress counter's.
    std::string Run() {
        // The capture has to be in place before the rebuild starts, or its lines would be missed.
        KernelOutput capture;
        EXPECT_EQ(group.ReconstructFaceGroup(shell), 1);
        const std::string out = capture.Take();
        std::string kept;
        // A last line without a newline ends at out.size(); at then becomes size + 1 and the loop
        // stops.
        for (size_t at = 0, end; at < out.size(); at = end + 1) {
            end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(at, end - at);
            // Each kept line gets its newline back, so an empty result means that nothing but
            // progress was printed.
            if (line.find("/105") == std::string::npos && line != "Done!") kept += line + "\n";
        }
        return kept;
    }
    // Every polygon is in exactly one live face group.
    void ExpectCover() {
        // The counts add up to the grid's 18 polygons and each polygon has a face group, so none
        // can be in two. This holds only while the shell has no polygons besides the grid's.
        int64_t total = 0;
        for (JdShellFaceGroupHandle fg = S().FindNextFaceGroup(nullptr); fg; fg = S().FindNextFaceGroup(fg))
            total += Count(fg);
        EXPECT_EQ(total, 18);
        for (KvShellPolygonHandle p : grid.polygon) EXPECT_NE(S().FindFaceGroupFromPolygon(p), nullptr);
    }
};

// The triangle shares no vertex with the grid, so the rebuild can't reach one from the other. The
// face groups it makes have id -1, and the grid's comes first in the list.
TEST_F(ReconstructTest, LoosePolygonsBecomeOneFaceGroupPerComponent) {
    // A lone triangle away from the grid is a second component.
    const KvShellVertexHandle v[3] = {S().shl.AddVertex(KvVec3(10, 0, 0)), S().shl.AddVertex(KvVec3(11, 0, 0)),
                                      S().shl.AddVertex(KvVec3(10, 1, 0))};
    S().shl.AddPolygon(3, v);
    Run();
    ASSERT_EQ(S().GetNumFaceGroup(), 2);
    JdShellFaceGroupHandle first = S().FindNextFaceGroup(nullptr);
    EXPECT_EQ(Count(first), 18);
    EXPECT_EQ(Count(S().FindNextFaceGroup(first)), 1);
    EXPECT_EQ(S().GetFaceGroupId(first), -1);
}

// The loop const edge encloses the centre cell, polygons 8 and 9. The larger part, 16 polygons,
// stays in the old face group, so its handle and id remain in use; the 2 inside move to a new one
// that must take over the label, the element size, and the old one's place in the volume and in
// the front-back record.
TEST_F(ReconstructTest, ClosedConstEdgeSplitsOffTheSmallerPartWithTheSettings) {
    JdShellFaceGroupHandle fg = Group(Columns(0, 3), 7);
    S().SetFaceGroupLabel(fg, "wall");
    S().SetFaceGroupElemSize(fg, 0.25);
    JdShellVolumeHandle volume = S().AddVolume(1, &fg);
    // The front list is empty and the back list holds the face group, so the new part must turn up
    // at the back only.
    JdShellFrontBackHandle fb = S().AddFrontBackInfo(0, nullptr, 1, &fg);
    const KvShellVertexHandle ring[4] = {grid.At(1, 1), grid.At(1, 2), grid.At(2, 2), grid.At(2, 1)};
    group.AddConstEdge(shell, 4, ring, 1);
    const std::string out = Run();
    EXPECT_EQ(out, "Face Group 7 needs to be split.\n");
    ASSERT_EQ(S().GetNumFaceGroup(), 2);
    JdShellFaceGroupHandle fresh = S().FindNextFaceGroup(fg);
    EXPECT_EQ(Count(fg), 16);
    EXPECT_EQ(Count(fresh), 2);  // the middle cell
    EXPECT_EQ(S().FindFaceGroupFromPolygon(grid.polygon[8]), fresh);
    EXPECT_STREQ(S().GetFaceGroupLabel(fresh), "wall");
    EXPECT_DOUBLE_EQ(S().GetFaceGroupElemSize(fresh), 0.25);
    KvArray<JdShellFaceGroupHandle> inVolume;
    S().GetVolume(inVolume, volume);
    EXPECT_EQ(inVolume.GetN(), 2);
    EXPECT_EQ(fb->payload.back.GetN(), 2);
    EXPECT_EQ(fb->payload.front.GetN(), 0);
    ExpectCover();
    // The whole rebuild goes back step by step to the single face group.
    while (group.undoTail) group.UndoToMark(group.undoTail->sequence - 1);
    EXPECT_EQ(S().GetNumFaceGroup(), 1);
    EXPECT_EQ(Count(fg), 18);
}

// Two face groups (columns 0 and 1-2) meet along x = 1 without a const
// edge: one absorbs the other.
struct MergeCase {
    const char* name;
    // A layer count of 0 means that no layer info is set for that face group, while the element
    // sizes are set in each case, 0.0 included.
    int layersA, layersB;
    double sizeA, sizeB;
    bool aWins;
};

// Takes the grid helpers from ReconstructTest and the parameter from WithParamInterface, which
// TEST_P needs.
class ReconstructMergeTest : public ReconstructTest, public testing::WithParamInterface<MergeCase> {};

// The cases fix an order of precedence: fluid layers first, then an element size, then the smaller
// index. With 2 layers on A and size 1.0 on B, A wins; with layers on both, the size decides for
// B; if that ties too, A wins because it was added first.
TEST_P(ReconstructMergeTest, WinnerTakesEveryPolygon) {
    const MergeCase& c = GetParam();
    JdShellFaceGroupHandle a = Group(Columns(0, 1), 1);
    JdShellFaceGroupHandle b = Group(Columns(1, 3), 2);
    const double first = 0.1, param = 0.0;
    if (c.layersA) group.SetFgFluidLayerInfo(shell, a, c.layersA, &first, 0, &param);
    if (c.layersB) group.SetFgFluidLayerInfo(shell, b, c.layersB, &first, 0, &param);
    S().SetFaceGroupElemSize(a, c.sizeA);
    S().SetFaceGroupElemSize(b, c.sizeB);
    // Joining face groups prints no diagnostic, unlike splitting one.
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(Count(c.aWins ? a : b), 18);
    EXPECT_EQ(Count(c.aWins ? b : a), 0);
}

INSTANTIATE_TEST_SUITE_P(Priority, ReconstructMergeTest,
                         testing::Values(MergeCase{"LayersB", 0, 3, 0.0, 0.0, false},
                                         MergeCase{"LayersAOverSizeB", 2, 0, 0.0, 1.0, true},
                                         MergeCase{"SizeB", 0, 0, 0.0, 1.0, false},
                                         MergeCase{"SizeA", 0, 0, 1.0, 0.0, true},
                                         MergeCase{"BothSizesSmallerIndex", 0, 0, 1.0, 1.0, true},
                                         MergeCase{"BothLayersSizeB", 1, 1, 0.0, 1.0, false},
                                         MergeCase{"BothLayersSmallerIndex", 1, 1, 0.0, 0.0, true}),
                         [](const testing::TestParamInfo<MergeCase>& i) { return std::string(i.param.name); });

// The line runs along x = 1 from one side of the grid to the other. A gap in it would let the two
// face groups meet and join.
TEST_F(ReconstructTest, BoundingConstEdgeKeepsFaceGroupsApart) {
    JdShellFaceGroupHandle a = Group(Columns(0, 1), 1);
    JdShellFaceGroupHandle b = Group(Columns(1, 3), 2);
    const KvShellVertexHandle line[4] = {grid.At(0, 1), grid.At(1, 1), grid.At(2, 1), grid.At(3, 1)};
    group.AddConstEdge(shell, 4, line, 0);
    Run();
    EXPECT_EQ(Count(a), 6);
    EXPECT_EQ(Count(b), 12);
}

// The same line with the crawl-through flag no longer acts as a border, so the face groups join.
// Neither has layers or an element size, so the tie goes to a, the first one added.
TEST_F(ReconstructTest, CrawlThroughConstEdgeNeitherSplitsNorSeparates) {
    JdShellFaceGroupHandle a = Group(Columns(0, 1), 1);
    JdShellFaceGroupHandle b = Group(Columns(1, 3), 2);
    const KvShellVertexHandle line[4] = {grid.At(0, 1), grid.At(1, 1), grid.At(2, 1), grid.At(3, 1)};
    KvShellConstEdgeHandle ce = group.AddConstEdge(shell, 4, line, 0);
    S().SetConstEdgeFlag(ce, KV_CONSTEDGE_CRAWL_THROUGH);
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(Count(a), 18);
    EXPECT_EQ(Count(b), 0);
}

// The 12 loose polygons touch column 0 without a const edge between, so they join its face group
// instead of forming a new one as they do when no face group exists.
TEST_F(ReconstructTest, LoosePolygonsJoinTheFaceGroupNextToThem) {
    JdShellFaceGroupHandle a = Group(Columns(0, 1), 4);
    Run();
    EXPECT_EQ(S().GetNumFaceGroup(), 1);
    EXPECT_EQ(Count(a), 18);
    ExpectCover();
}

// The shell belongs to another group, so the call must give 0 and print the refusal lines before
// doing any work.
TEST_F(ReconstructTest, ForeignShellIsRefused) {
    JdShellGroup other;
    JdShellHandle foreign = other.CreateShell(nullptr);
    KernelOutput out;
    EXPECT_EQ(group.ReconstructFaceGroup(foreign), 0);
    EXPECT_EQ(out.Take(), kvtest::kForeignShellLines);
}

}  // namespace
