// Remeshing packed bubbles from end to end: the boundary becomes a closed,
// outward triangle surface whose vertices are exactly the boundary bubbles.
// The bubbles are placed and iterated a little, not packed to the end.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bubble/store.h"
#include "tests/bubble/packing_loop.h"
#include "tests/bubble/placed_part.h"
#include "tests/bubble/remesh_steps.h"
#include "tests/bubble/shallow_region_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

// V - E + F of the shell's polygons.
int64_t EulerCharacteristic(const KvShell& shell) {
    return shell.GetNumVertex() - static_cast<int64_t>(kvtest::EdgeUse(shell).size()) + shell.GetNumPolygon();
}

// Every vertex carries a bubble, but those of a const edge that carries
// none at all: an edge shorter than the bubbles, with no bubble at either
// end, has nothing to be decimated towards.
void ExpectClosedBubbleSurface(const KvBubbleStore& store) {
    std::set<KvShellVertexHandle> bare;
    for (const auto* it = store.constEdgeList.first; it; it = it->next) {
        bool anchored = false;
        for (KvShellVertexHandle v : it->payload.vertexList) anchored = anchored || store.shell.GetVertex(v)->nodeBubble;
        if (!anchored) bare.insert(it->payload.vertexList.begin(), it->payload.vertexList.end());
    }
    if (bare.empty()) {
        EXPECT_EQ(store.CheckNodeBubbleOnEveryVertex(), KVOK);
    }
    for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v)) {
        if (!bare.count(v)) {
            EXPECT_NE(store.shell.GetVertex(v)->nodeBubble, nullptr);
        }
    }
    for (KvShellPolygonHandle p : kvtest::AllPolygons(store.shell))
        ASSERT_EQ(store.shell.GetNumVertexOfPolygon(p), 3);
    for (const auto& [edge, count] : kvtest::EdgeUse(store.shell)) ASSERT_EQ(count, 2);
}

class RemeshRealPartTest : public kvtest::BubbleTest {};

TEST_F(RemeshRealPartTest, ASphereBecomesItsBubblesAndKeepsItsVolume) {
    KvBubbleStore store;
    kvtest::MakeIcosphere(store.shell, 5);
    ASSERT_EQ(store.shell.GetNumPolygon(), 20480);
    KvUniformField field;
    field.SetSize(0.067);
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
        kvtest::FinishGroups(store, 0);
        store.SetIsotropic(1);
        store.shell.GetVertex(store.shell.FindNextVertex(nullptr))->nodeMark = 1;
        ASSERT_EQ(store.AddNodeBubble(KV_BUBBLE_JERRYBEAN, &field), KVOK);
        ASSERT_EQ(store.AddFaceBubble(&field, KV_BUBBLE_JERRYBEAN, 0.0, nullptr), KVOK);
        kvtest::PreparePacking(store, field, KV_BUBBLE_JERRYBEAN, 4);
        kvtest::RunPacking(store, field, KV_BUBBLE_JERRYBEAN, 4, 1, 20);
        kvtest::RemeshFromBubbles(store, field, 4);
    }
    ExpectClosedBubbleSurface(store);
    EXPECT_GT(store.GetNumNodeBubble(), 600);
    EXPECT_LT(store.GetNumNodeBubble(), 1000);
    EXPECT_EQ(store.GetNumFaceBubble(), 0);
    EXPECT_EQ(EulerCharacteristic(store.shell), 2);
    const double sphere = 4.0 * 3.14159265358979323846 / 3.0;
    EXPECT_GT(store.shell.ComputeVolume(), 0.0);
    EXPECT_NEAR(store.shell.ComputeVolume(), sphere, 0.03 * sphere);
}

struct PartCase {
    const char* name;
    double sizeOverSide;
};

class RemeshPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<PartCase> {};

TEST_P(RemeshPartTest, ThePartBecomesAClosedSurfaceOfItsBubbles) {
    KvUniformField field;
    std::unique_ptr<KvBubbleStore> store = kvtest::PlacedPart(GetParam().name, field, GetParam().sizeOverSide, false);
    ASSERT_NE(store, nullptr);
    KvBubbleStore& s = *store;
    const int64_t euler = EulerCharacteristic(s.shell);
    const double volume = s.shell.ComputeVolume();
    {
        kvtest::StdoutCapture quiet;
        kvtest::PreparePacking(s, field, KV_BUBBLE_JERRYBEAN, 4);
        kvtest::RunPacking(s, field, KV_BUBBLE_JERRYBEAN, 4, 1, 20);
        kvtest::RemeshFromBubbles(s, field, 4);
    }
    ExpectClosedBubbleSurface(s);
    EXPECT_EQ(EulerCharacteristic(s.shell), euler);

    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    kvtest::ScratchDir dir;
    const std::string stl = dir / "remeshed.stl";
    ASSERT_EQ(s.shell.SaveBinStl(stl.c_str(), GetParam().name), KVOK);
    const std::string report = kvtest::AdmeshReport(stl);
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Edges fixed"), "0") << report;
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
    EXPECT_NEAR(std::stod("0" + kvtest::AdmeshFigure(report, "Volume")), volume, 0.02 * std::fabs(volume)) << report;
}

INSTANTIATE_TEST_SUITE_P(Parts, RemeshPartTest, testing::Values(PartCase{"object", 0.05}, PartCase{"lever", 0.05}, PartCase{"sphere-surf", 0.03}, PartCase{"t13_data", 0.02}),
                         [](const testing::TestParamInfo<PartCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
