// Node-count estimates before packing: face bubbles from the metric area,
// free bubbles from the enclosed volume, the sweep layers, and the stop at
// the node limit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::FunctionField;

// Each test starts from the same closed box of twelve triangles, with area 600 and volume 1000,
// split into six face groups. The expected numbers below are worked out from these figures, so a
// change to the box or to the group numbering changes them all.
class EstimateTest : public kvtest::BubbleTest {
protected:
    // A box [0, 10]^3; each side's polygons get the face group of its
    // outward axis: 1 +x, 2 -x, 3 +y, 4 -y, 5 +z, 6 -z.
    void SetUp() override {
        kvtest::BubbleTest::SetUp();
        kvtest::MakeBox(store.shell, 10.0);
        kvtest::StdoutCapture quiet;
        // The loop below writes the group of each polygon after this call, so the tests see the
        // axis numbering whatever ids the call leaves behind.
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
            const KvVec3 n = store.shell.GetNormalOfPolygon(p);
            // The box is axis-aligned, so exactly one component of a unit normal passes 0.5. The
            // normal (0, -1, 0) gives axis 1 and a negative sign, hence group 1 + 2 + 1 = 4.
            const int axis = std::fabs(n.x) > 0.5 ? 0 : (std::fabs(n.y) > 0.5 ? 1 : 2);
            const double sign = axis == 0 ? n.x : (axis == 1 ? n.y : n.z);
            store.shell.GetPolygon(p)->faceGroupId = 1 + 2 * axis + (sign > 0 ? 0 : 1);
        }
    }

    KvBubbleStore store;
};

TEST_F(EstimateTest, FaceEstimateIsTheMetricAreaOverTheUnitDisk) {
    // With size 2 along x, the four sides that run along x shrink from 100 to 50 each while the
    // two x sides keep 100, which gives 4 * 50 + 2 * 100 = 400. Taking the size away on the top
    // drops one side of 100 and leaves 500.
    struct Case {
        const char* name;
        FunctionField::Tensor tensor;
        double expected;
    } cases[] = {
        {"unit size", FunctionField::Constant(1, 1, 1), 600.0 / M_PI},
        {"size 2 along x", FunctionField::Constant(2, 1, 1), 400.0 / M_PI},
        // No metric where the field has no extent: those polygons add nothing.
        {"no extent on the top",
         [](KvMatrix3x3& axes, double size[3], const KvVec3& p) {
             axes.LoadIdentity();
             const double s = p.z > 9.0 ? 0.0 : 1.0;
             size[0] = size[1] = size[2] = s;
         },
         500.0 / M_PI},
    };
    for (const Case& c : cases) {
        FunctionField field(c.tensor);
        const int64_t f = store.EstimateNumFaceBubble(&field);
        EXPECT_NEAR(static_cast<double>(f), c.expected, 0.01 * c.expected) << c.name;
        // The estimate is cut, not rounded: 600 / pi is 190.98 and must come out as 190. The
        // tolerance above would accept 191 as well.
        EXPECT_EQ(f, static_cast<int64_t>(c.expected)) << c.name;
    }
}

// The lattice holds about one polygon a cell, leaves internal faces out
// and carries the const-edge segments under their const edge's id.
TEST_F(EstimateTest, ShellLatticeOverTheBoundary) {
    store.FindOrCreateFaceGroupProp(5)->flagI = 1;  // the top is an internal face
    const auto corners = kvtest::AllVertices(store.shell);
    // This one segment is the only const edge, so each edge piece found in the lattice must have
    // these two corners as its ends.
    KvBubbleEdgeGroup* edge = kvtest::MakeConstEdge(store, 0, {corners[0], corners[4]});
    ASSERT_NE(edge, nullptr);
    edge->id = 17;
    kvtest::StdoutCapture out;
    ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    const std::string text = out.Take();
    EXPECT_EQ(text.rfind("Preparing Shell Lattice\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "\n.\n") << text;
    const KvShellLattice* lattice = store.GetShellLattice();
    ASSERT_NE(lattice, nullptr);
    // 13 = 12 polygons + 1; cell edge (1000 / 13)^(1/3) = 4.25.
    EXPECT_EQ(lattice->nx, 5);
    // The box spans 10 / 4.25 = 2.35 cells, cut to 2, and three more cells are added on each axis.
    EXPECT_EQ(lattice->ny, 5);
    EXPECT_EQ(lattice->nz, 5);
    int64_t pieces = 0, top = 0;
    for (int64_t i = 0; i < lattice->GetNumBlock(); ++i) {
        const KvShellLatticeElem& block = lattice->blocks[i];
        for (const KvShellLatticeEdgePiece& p : block.edgePieceList) {
            EXPECT_EQ(p.tag, 17);
            // Either direction along the segment is accepted.
            EXPECT_TRUE((p.vtHd1 == corners[0] && p.vtHd2 == corners[4]) ||
                        (p.vtHd1 == corners[4] && p.vtHd2 == corners[0]));
            ++pieces;
        }
        for (KvShellPolygonHandle p : block.plgList) top += store.shell.GetPolygon(p)->faceGroupId == 5;
    }
    // Without this check an empty lattice would pass, because the tag and corner checks in the
    // loop run only for pieces that exist. The exact number is left open, since one segment may be
    // listed in several blocks.
    EXPECT_GT(pieces, 0);
    EXPECT_EQ(top, 0);
}

// A flat strip has no volume to take a cube root of, so the cell edge comes from the area instead:
// 4 / 9 per cell, or 0.667 along a side. The length gives 4 / 0.667 = 6 cells and the width 1 /
// 0.667 = 1 whole cell, plus three each.
TEST(ShellLatticeTest, AFlatShellGetsThreeCellsAcross) {
    KvBubbleStore store;
    kvtest::MakeStrip(store.shell, {0, 1, 2, 3, 4});
    kvtest::StdoutCapture quiet;
    ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    // 9 = 8 polygons + 1; cell edge sqrt(4 / 9).
    EXPECT_EQ(store.GetShellLattice()->nx, 6 + 3);
    EXPECT_EQ(store.GetShellLattice()->ny, 1 + 3);
    // The strip has no extent in z, so only the three added cells remain.
    EXPECT_EQ(store.GetShellLattice()->nz, 3);
}

// Both fields must give the same count. The mean is taken only over cells whose bubble has a
// volume, while the whole 1000 is still divided by it, so emptying a corner of the box leaves the
// result at 216.
TEST_F(EstimateTest, FreeEstimateIsTheVolumeOverTheMeanBubble) {
    struct Case {
        const char* name;
        FunctionField::Tensor tensor;
    } cases[] = {
        {"unit size", FunctionField::Constant(1, 1, 1)},
        // Cells whose bubble has no volume are left out.
        {"no extent in one corner",
         [](KvMatrix3x3& axes, double size[3], const KvVec3& p) {
             axes.LoadIdentity();
             const double s = p.x + p.y + p.z < 10.0 ? 0.0 : 1.0;
             size[0] = size[1] = size[2] = s;
         }},
    };
    for (const Case& c : cases) {
        FunctionField field(c.tensor);
        kvtest::StdoutCapture out;
        const int64_t v = store.EstimateNumFreeBubble(&field, 0);
        const std::string text = out.Take();
        // 1000 / (1 / 0.216), rounded either way by the mean.
        EXPECT_NEAR(static_cast<double>(v), 216.0, 1.0) << c.name;
        EXPECT_NE(text.find("totalVol=1000.000000 avgBubble=4.629630\n"), std::string::npos) << c.name << text;
        // A division by the volume of an empty bubble would show up in the printed figures as inf
        // or nan.
        EXPECT_EQ(text.find("inf"), std::string::npos) << c.name << text;
        EXPECT_EQ(text.find("nan"), std::string::npos) << c.name << text;
        // The line before sums the cells' volumes over their bubbles'.
        const size_t end = text.find("totalVol=");
        ASSERT_NE(end, std::string::npos) << c.name;
        // The character at end - 1 is the newline closing the previous line, so the search starts
        // one before it to find where that line begins. If there is no earlier newline, npos + 1
        // wraps to 0, the start of the text.
        const size_t begin = text.rfind('\n', end - 2) + 1;
        EXPECT_GT(std::stod(text.substr(begin, end - begin)), 0.0) << c.name << text;
    }
}

// A flat strip encloses nothing, so the sum over the cells is zero. The estimate then returns 1
// rather than dividing by it, and the line with the total volume is not printed.
TEST(FreeEstimateTest, NoInsideCellGivesOne) {
    KvBubbleStore store;
    kvtest::MakeStrip(store.shell, {0, 1, 2});
    KvUniformField unit;
    kvtest::StdoutCapture out;
    EXPECT_EQ(store.EstimateNumFreeBubble(&unit, 0), 1);
    const std::string text = out.Take();
    EXPECT_NE(text.find(".\n0.000000\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("totalVol"), std::string::npos) << text;
}

TEST_F(EstimateTest, NodeCountCheckPrintsTheEstimatesAndStopsPastTheLimit) {
    const auto corners = kvtest::AllVertices(store.shell);
    for (int i = 0; i < 4; ++i) kvtest::MakeConstEdge(store, 0, {corners[i], corners[i + 4]});
    KvUniformField unit;
    store.SetIsotropic(1);
    kvtest::StdoutCapture out;
    const int64_t f = store.EstimateNumFaceBubble(&unit);
    const int64_t e = store.EstimateNumEdgeBubble(&unit, KV_BUBBLE_JERRYBEAN);
    const int64_t v = store.EstimateNumFreeBubble(&unit, 0);
    // The output of the three direct calls is dropped here, so the text examined below comes from
    // the check alone.
    out.Take();
    EXPECT_EQ(f, 190);
    EXPECT_EQ(e, 20);
    // The free count may round either way, so the limit is built from the value just returned
    // instead of a fixed number.
    const int64_t sum = f + e + v;

    // A sum equal to the limit is still accepted. This call runs in the test's own process, so a
    // stop here would end the whole test program.
    store.nodeLimit = sum;
    kvtest::StdoutCapture printed;
    store.CheckEstimatedNodeCount(&unit, KV_BUBBLE_JERRYBEAN, 0);
    const std::string text = printed.Take();
    EXPECT_NE(text.find("Estimated # of face bubbles 190\nEstimated # of edge bubbles 20\nEstimated # of free "
                        "bubbles " +
                        std::to_string(v) + "\n"),
              std::string::npos)
        << text;

    // One less than the sum is enough to stop the run, which together with the call above fixes
    // the comparison as strictly greater. The call goes to a child process because it does not
    // return.
    store.nodeLimit = sum - 1;
    const kvtest::ChildResult r =
        kvtest::RunFatalInChild([&] { store.CheckEstimatedNodeCount(&unit, KV_BUBBLE_JERRYBEAN, 0); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, KvExitStatusOf(35103));
    EXPECT_NE(r.out.find("@@@Error Code 35103"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("((Estimated node count exceed " + std::to_string(sum - 1) +
                         ", estimated=" + std::to_string(sum) + "))"),
              std::string::npos)
        << r.out;
}

// The steps are pairs of a depth and a layer thickness: {5, 0.5, 3, 1} means 5 / 0.5 + 3 / 1 = 13
// layers.
struct SweepRequest {
    int id;
    const char* name;
    std::vector<double> steps;
};

KvHdomBatchSweepInfoList Requests(const std::vector<SweepRequest>& list) {
    KvHdomBatchSweepInfoList out;
    for (const SweepRequest& r : list) {
        KvHdomBatchSweepInfo info;
        info.fgId = r.id;
        info.fgName.Set(r.name);
        info.steps.Set(static_cast<int64_t>(r.steps.size()), r.steps.data());
        out.Append(info);
    }
    return out;
}

TEST_F(EstimateTest, SweepLayersCountAlongTheGroupsAxes) {
    // Group 2 is the side facing -x, so a request for "left" must count exactly like one for id 2.
    store.FindOrCreateFaceGroupProp(2)->label.Set("left");
    // This record has a name but a negative id. A request that names it must use its own id
    // instead, which is why {1, "nameless"} still counts along x.
    store.FindOrCreateFaceGroupProp(-1)->label.Set("nameless");
    // Groups facing +x and +y count towards the first two figures and the rest fall to z. The
    // unknown name "right" leaves id -1, which no polygon has, so its 3 layers join the 1 of group
    // 5 to give 4. An axis without layers makes the product 0.
    struct Case {
        const char* name;
        std::vector<SweepRequest> requests;
        const char* line;
    } cases[] = {
        {"no requests", {}, "0x0x0=0\n"},
        {"one axis only", {{1, "", {10, 1}}}, "10x0x0=0\n"},
        {"three axes",
         {{1, "", {10, 1}}, {3, "", {5, 0.5, 3, 1}}, {5, "", {4, 2}}},
         "10x13x2=260\n"},
        // Signed normals: a group facing -x counts towards z.
        {"group facing -x", {{1, "", {3, 1}}, {3, "", {2, 1}}, {2, "", {5, 1}}}, "3x2x5=30\n"},
        {"group by name", {{1, "", {3, 1}}, {3, "", {2, 1}}, {-1, "left", {5, 1}}}, "3x2x5=30\n"},
        {"unknown name falls back to the id", {{-1, "right", {3, 1}}, {3, "", {2, 1}}, {5, "", {1, 1}}}, "0x2x4=0\n"},
        {"a name whose id is negative", {{1, "nameless", {3, 1}}, {3, "", {2, 1}}, {5, "", {1, 1}}}, "3x2x1=6\n"},
        {"odd value and thin layers dropped", {{1, "", {3, 1, 7}}, {3, "", {2, 1e-300, 2, 1}}, {5, "", {1, 1}}},
         "3x2x1=6\n"},
    };
    for (const Case& c : cases) {
        const KvHdomBatchSweepInfoList requests = Requests(c.requests);
        kvtest::StdoutCapture out;
        store.CheckMultiLayerNodeCount(requests);
        EXPECT_EQ(out.Take(), c.line) << c.name;
    }
}

// Every estimate stops the run with 35103 once it passes the node limit;
// counts too large for 64 bits are held at the largest one.
TEST_F(EstimateTest, EstimatesPastTheNodeLimitStopTheRun) {
    // The first case passes its limit with 10 * 10 * 2 = 200. In the second each axis alone asks
    // for about 1e303 layers, so the count must be held at the 64-bit maximum before it is
    // compared and printed, since an overflow could slip under the limit.
    struct Case {
        const char* name;
        int64_t limit;
        std::vector<SweepRequest> requests;
        const char* detail;
    } cases[] = {
        {"sweep", 100, {{1, "", {10, 1}}, {3, "", {10, 1}}, {5, "", {2, 1}}},
         "((Estimated node count from multi-layer exceed 100, estimated=200))"},
        {"sweep past 64 bits", 52428800, {{1, "", {1e300, 1e-3}}, {3, "", {1e300, 1e-3}}, {5, "", {1e300, 1e-3}}},
         "((Estimated node count from multi-layer exceed 52428800, estimated=9223372036854775807))"},
    };
    for (const Case& c : cases) {
        store.nodeLimit = c.limit;
        const KvHdomBatchSweepInfoList requests = Requests(c.requests);
        const kvtest::ChildResult r = kvtest::RunFatalInChild([&] { store.CheckMultiLayerNodeCount(requests); });
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, KvExitStatusOf(35103)) << c.name;
        EXPECT_NE(r.out.find("@@@Error Code 35103"), std::string::npos) << c.name << r.out;
        EXPECT_NE(r.out.find(c.detail), std::string::npos) << c.name << r.out;
    }
}

}  // namespace
