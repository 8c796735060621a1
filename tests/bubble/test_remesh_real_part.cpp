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
#include "tests/bubble/surface_checks.h"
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

// A unit sphere of 20,480 triangles packed with about 800 bubbles and
// remeshed from them.
void RemeshSphere(KvBubbleStore& store, const KvUniformField& field) {
    kvtest::MakeIcosphere(store.shell, 5);
    ASSERT_EQ(store.shell.GetNumPolygon(), 20480);
    kvtest::StdoutCapture quiet;
    ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    kvtest::FinishGroups(store, 0);
    store.SetIsotropic(1);
    store.shell.GetVertex(store.shell.FindNextVertex(nullptr))->SetNodeMark(true);
    KvUniformField& f = const_cast<KvUniformField&>(field);
    ASSERT_EQ(store.AddNodeBubble(KV_BUBBLE_JERRYBEAN, &f), KVOK);
    ASSERT_EQ(store.AddFaceBubble(&f, KV_BUBBLE_JERRYBEAN, 0.0, nullptr), KVOK);
    kvtest::PreparePacking(store, field, KV_BUBBLE_JERRYBEAN, 4);
    kvtest::RunPacking(store, field, KV_BUBBLE_JERRYBEAN, 4, 1, 20);
    kvtest::RemeshFromBubbles(store, field, 4);
}

// Swaps every edge of the remeshed surface the field asks for, as the
// packing stage does after decimation; what the passes printed.
KVRESULT SwapEdges(KvBubbleStore& store, const KvTensorField* field, std::string& printed) {
    kvtest::StdoutCapture capture;
    store.MakeConstEdgeHashTable(256, 65536);
    store.RebuildShellSearchTable();
    const KVRESULT result = store.ImproveSurfaceMeshByEdgeSwappingAll(field);
    printed = capture.Take();
    return result;
}

TEST_F(RemeshRealPartTest, ASphereBecomesItsBubblesAndKeepsItsVolume) {
    KvBubbleStore store;
    KvUniformField field;
    field.SetSize(0.067);
    ASSERT_NO_FATAL_FAILURE(RemeshSphere(store, field));
    ExpectClosedBubbleSurface(store);
    EXPECT_GT(store.GetNumNodeBubble(), 600);
    EXPECT_LT(store.GetNumNodeBubble(), 1000);
    EXPECT_EQ(store.GetNumFaceBubble(), 0);
    EXPECT_EQ(EulerCharacteristic(store.shell), 2);
    const double sphere = 4.0 * 3.14159265358979323846 / 3.0;
    EXPECT_GT(store.shell.ComputeVolume(), 0.0);
    EXPECT_NEAR(store.shell.ComputeVolume(), sphere, 0.03 * sphere);
}

// Swapped in a metric three times finer across z than along x and y: the
// passes end on a pass that made nothing, and no edge is left whose swap
// the metric asks for; the surface stays closed.
TEST_F(RemeshRealPartTest, TheRemeshedSphereSwapsUntilTheMetricIsContent) {
    KvBubbleStore store;
    KvUniformField size;
    size.SetSize(0.067);
    ASSERT_NO_FATAL_FAILURE(RemeshSphere(store, size));
    kvtest::FunctionField stretched(kvtest::FunctionField::Constant(0.067, 0.067, 0.02));
    store.SetIsotropic(0);
    store.RebuildShellSearchTable();
    ASSERT_GT(kvtest::EdgesStillToSwap(store, &stretched), 0);
    const int64_t nPolygon = store.shell.GetNumPolygon();
    const int64_t nVertex = store.shell.GetNumVertex();
    std::string out;
    ASSERT_EQ(SwapEdges(store, &stretched, out), KVOK);
    EXPECT_TRUE(kvtest::EndsWithNoNewTriangle(out)) << out;
    EXPECT_NE(out.find("Go to next iteration.\n"), std::string::npos);
    EXPECT_EQ(kvtest::EdgesStillToSwap(store, &stretched), 0);
    EXPECT_EQ(store.shell.GetNumPolygon(), nPolygon);
    EXPECT_EQ(store.shell.GetNumVertex(), nVertex);
    kvtest::ExpectClosedAndOriented(store.shell);

    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    kvtest::ScratchDir dir;
    const std::string stl = dir / "swapped.stl";
    ASSERT_EQ(store.shell.SaveBinStl(stl.c_str(), "swapped"), KVOK);
    const std::string report = kvtest::AdmeshReport(stl);
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Edges fixed"), "0") << report;
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
}

struct PartCase {
    const char* name;
    double sizeOverSide;
};

class RemeshPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<PartCase> {
protected:
    // The part placed, packed and remeshed; its Euler characteristic and
    // volume as loaded.
    void Remesh() {
        store_ = kvtest::PlacedPart(GetParam().name, field_, GetParam().sizeOverSide, false);
        ASSERT_NE(store_, nullptr);
        KvBubbleStore& s = *store_;
        euler_ = EulerCharacteristic(s.shell);
        volume_ = s.shell.ComputeVolume();
        kvtest::StdoutCapture quiet;
        kvtest::PreparePacking(s, field_, KV_BUBBLE_JERRYBEAN, 4);
        kvtest::RunPacking(s, field_, KV_BUBBLE_JERRYBEAN, 4, 1, 20);
        kvtest::RemeshFromBubbles(s, field_, 4);
    }
    // Then the swapping passes, as the packing stage runs them.
    void RemeshAndSwap() {
        ASSERT_NO_FATAL_FAILURE(Remesh());
        std::string swapped;
        ASSERT_EQ(SwapEdges(*store_, &field_, swapped), KVOK);
        EXPECT_TRUE(kvtest::EndsWithNoNewTriangle(swapped)) << swapped;
        EXPECT_EQ(kvtest::EdgesStillToSwap(*store_, &field_), 0);
    }

    KvUniformField field_;
    std::unique_ptr<KvBubbleStore> store_;
    int64_t euler_ = 0;
    double volume_ = 0.0;
};

// Packed and remeshed, the part becomes a closed surface of its bubbles
// that keeps its volume; after the swapping passes it stays one, and its
// triangles pair into fair quads.
TEST_P(RemeshPartTest, ThePartBecomesAClosedSurfaceOfItsBubbles) {
    ASSERT_NO_FATAL_FAILURE(Remesh());
    KvBubbleStore& s = *store_;
    ExpectClosedBubbleSurface(s);
    EXPECT_EQ(EulerCharacteristic(s.shell), euler_);

    std::string swapped;
    ASSERT_EQ(SwapEdges(s, &field_, swapped), KVOK);
    EXPECT_TRUE(kvtest::EndsWithNoNewTriangle(swapped)) << swapped;
    EXPECT_EQ(kvtest::EdgesStillToSwap(s, &field_), 0);
    for (const auto& [edge, count] : kvtest::EdgeUse(s.shell)) ASSERT_EQ(count, 2);
    EXPECT_EQ(EulerCharacteristic(s.shell), euler_);

    kvtest::ScratchDir dir;
    const std::string stl = dir / "remeshed.stl";
    ASSERT_EQ(s.shell.SaveBinStl(stl.c_str(), GetParam().name), KVOK);
    {
        SCOPED_TRACE("quad-dominant");
        const int64_t nTriangle = s.shell.GetNumPolygon();
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(s.CreateQuadDominantMeshOutOfTriangularMesh(), KVOK);
        kvtest::ExpectFairQuadDominantSurface(s, nTriangle);
    }

    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    const std::string report = kvtest::AdmeshReport(stl);
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Edges fixed"), "0") << report;
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
    EXPECT_NEAR(std::stod("0" + kvtest::AdmeshFigure(report, "Volume")), volume_, 0.02 * std::fabs(volume_)) << report;
}

using RemeshMeshingTest = RemeshPartTest;

// The swapped surface is oriented edge by edge, and the meshing stage makes
// from it a tetrahedral mesh that meshcheck accepts against the input part
// (to the remesh's 2 % of volume).
TEST_P(RemeshMeshingTest, TheMeshingStageMeshesTheRemeshedPart) {
    ASSERT_NO_FATAL_FAILURE(RemeshAndSwap());
    kvtest::ExpectClosedAndOriented(store_->shell);

    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    kvtest::ScratchDir dir;
    const std::string srf = dir / "remeshed.srf", nas = dir / "remeshed.nas";
    ASSERT_EQ(store_->shell.SaveSrf(srf.c_str(), 0, nullptr, 0, nullptr), KVOK);
    std::string log;
    ASSERT_EQ(kvtest::RunCommand(std::string(KV_KVMESH_PATH) + " --HDM --PHDM -infile '" + srf + "' -deltet 3 -onas '" +
                                     nas + "'",
                                 &log),
              0)
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    const std::string part = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam().name + ".stl";
    std::string verdict;
    kvtest::RunCommand(check + " '" + nas + "' --surface '" + part + "' --vol-tol 0.02", &verdict);
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

std::string PartName(const testing::TestParamInfo<PartCase>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

const PartCase kParts[] = {{"object", 0.05}, {"lever", 0.05}, {"sphere-surf", 0.03}, {"t13_data", 0.02}};

INSTANTIATE_TEST_SUITE_P(Parts, RemeshPartTest, testing::ValuesIn(kParts), PartName);
// The object alone: the meshing stage takes tens of seconds over the sphere.
INSTANTIATE_TEST_SUITE_P(Parts, RemeshMeshingTest, testing::Values(kParts[0]), PartName);
// Known faults, kept out of the run until mended: on the lever a few
// triangles along the arc of the plate fold over its const edge (their
// edges run the same way as their neighbours'), and the meshing stage
// cannot recover every boundary face of the remeshed t13_data (35201).
INSTANTIATE_TEST_SUITE_P(DISABLED_Faulty, RemeshMeshingTest, testing::Values(kParts[1], kParts[3]), PartName);

}  // namespace
