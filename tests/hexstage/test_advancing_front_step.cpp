// "-aftet" and "-tetlayer" through the meshing stage.

#include <gtest/gtest.h>

#include <string>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/advancing_front_step.h"
#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

using kvtest::RunStage;
using kvtest::ScratchDir;

int CountInverted(const KvHexDominantMesh& mesh) {
    int n = 0;
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h))
        n += mesh.CheckElem3dOrientation(h);
    return n;
}

// The cube surface filled by the front, and the same with its tets cut in
// eight; the checker compares both with the surface.
TEST(HdomAdvancingFrontStep, CubeIsFilledAndPassesTheChecker) {
    ScratchDir dir;
    const std::string check = kvtest::MeshCheckCommand();
    kvtest::WriteCubeStl(dir / "cube.stl");
    const std::string cube = std::string(KV_TEST_DATA_DIR) + "/cube.srf";
    struct Case {
        std::vector<std::string> words;
        int factor;  // tets per front tet
    };
    const Case cases[] = {
        {{"-aftet", "1.0", "1000", "0.03"}, 1},
        {{"-aftet", "1.0", "1000", "0.03", "-tetlayer", "2"}, 8},
        {{"-deltet", "1", "-tetlayer", "3"}, 27},
    };
    int frontTets = 0;
    for (const Case& c : cases) {
        std::vector<std::string> words = {"-infile", cube, "-onas", dir / "c.nas"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(words.back());
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = RunStage(words, &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(CountInverted(mesh), 0);
        EXPECT_NEAR(kvtest::TotalVolume(mesh), 1.0, 1e-9);
        if (c.words[0] == "-aftet") {
            if (c.factor == 1) frontTets = mesh.GetNumElem3d();
            EXPECT_EQ(mesh.GetNumElem3d(), frontTets * c.factor);
        }
        if (check.empty()) continue;
        const std::string verdict = kvtest::CheckerVerdict(check + " " + (dir / "c.nas") + " --surface " + (dir / "cube.stl"));
        EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
    }
}

// A front that cannot close is an error of the step, not a mesh.
TEST(HdomAdvancingFrontStep, UnclosableFrontIsReported) {
    KvHexDominantMesh mesh;
    const double twist = 0.5;
    std::vector<KvMeshNodeHandle> n;
    for (int level = 0; level < 2; ++level)
        for (int i = 0; i < 3; ++i) {
            const double a = 2.0 * M_PI * i / 3.0 + (level ? twist : 0.0);
            n.push_back(mesh.AddNode(KvVec3(std::cos(a), std::sin(a), 2.0 * level)));
        }
    auto tri = [&](int a, int b, int c) {
        const KvMeshNodeHandle t[3] = {n[a], n[b], n[c]};
        mesh.AddElem2d(KVMESH_TRI, t);
    };
    tri(0, 2, 1);
    tri(3, 4, 5);
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        tri(i, j, 3 + j);
        tri(i, 3 + j, 3 + i);
    }
    testing::internal::CaptureStdout();
    const int closed = KvHdomBatchMakeTetByAdvancingFront(&mesh, nullptr, 1.0, 1000, 0.03);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(closed, 0);
    EXPECT_GT(mesh.GetNumElem3d(), 0);
}

}  // namespace

namespace {

// Against the sphere grown by a tenth, every boundary edge of the sphere's
// mesh is far: each gets a node, moved out onto the reference unless that
// would invert an element; a threshold above every distance changes nothing.
TEST(HdomSubdivideBoundaryStep, NewBoundaryNodesGoOntoTheReference) {
    ScratchDir dir;
    const std::string sphere = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.srf";
    const std::string grown = dir / "grown.srf";
    {
        KvShell shell;
        ASSERT_EQ(shell.LoadSrf(sphere.c_str(), nullptr, nullptr), 1);
        for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
            shell.ModifyVertexPosition(v, v->payload.position * 1.1);
        ASSERT_EQ(shell.SaveSrf(grown.c_str(), 0, nullptr, 0, nullptr), 1);
    }
    KvHexDominantMesh plain, refined, untouched;
    ASSERT_EQ(RunStage({"-infile", sphere, "-deltet", "1"}, &plain).code, 0);
    const kvtest::StageRun r = RunStage({"-infile", sphere, "-deltet", "1", "-refshl", grown, "-subdivboundary", "0.01"}, &refined);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Subdividing surface elements.\n"), std::string::npos);
    EXPECT_GT(refined.GetNumNode(), plain.GetNumNode());
    EXPECT_EQ(CountInverted(refined), 0);
    // Nodes moved outwards onto the sphere: the volume grows.
    EXPECT_GT(kvtest::TotalVolume(refined), kvtest::TotalVolume(plain));
    ASSERT_EQ(RunStage({"-infile", sphere, "-deltet", "1", "-refshl", grown, "-subdivboundary", "10.0"}, &untouched).code, 0);
    EXPECT_EQ(untouched.GetNumNode(), plain.GetNumNode());
    EXPECT_EQ(untouched.GetNumElem3d(), plain.GetNumElem3d());
}

}  // namespace
