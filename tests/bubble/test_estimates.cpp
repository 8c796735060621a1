// Node-count estimates before packing: face bubbles from the metric area,
// free bubbles from the enclosed volume, the sweep layers, and the stop at
// the node limit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::FunctionField;

class EstimateTest : public kvtest::BubbleTest {
protected:
    // A box [0, 10]^3; each side's polygons get the face group of its
    // outward axis: 1 +x, 2 -x, 3 +y, 4 -y, 5 +z, 6 -z.
    void SetUp() override {
        kvtest::BubbleTest::SetUp();
        kvtest::MakeBox(store.shell, 10.0);
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
            const KvVec3 n = store.shell.GetNormalOfPolygon(p);
            const int axis = std::fabs(n.x) > 0.5 ? 0 : (std::fabs(n.y) > 0.5 ? 1 : 2);
            const double sign = axis == 0 ? n.x : (axis == 1 ? n.y : n.z);
            store.shell.GetPolygon(p)->faceGroupId = 1 + 2 * axis + (sign > 0 ? 0 : 1);
        }
    }

    KvBubbleStore store;
};

TEST_F(EstimateTest, FaceEstimateIsTheMetricAreaOverTheUnitDisk) {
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
        EXPECT_EQ(f, static_cast<int64_t>(c.expected)) << c.name;
    }
}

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
    store.FindOrCreateFaceGroupProp(2)->label.Set("left");
    store.FindOrCreateFaceGroupProp(-1)->label.Set("nameless");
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
