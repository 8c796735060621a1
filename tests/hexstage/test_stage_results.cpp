// The stage's result tells the truth about its mesh: a volume mesh read back
// from any of the stage's own files, a mirror, and surfaces that give no
// volume end in a valid mesh or in a coded failure, never in success with a
// mesh a solver would refuse.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/mesh_defects.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using kvtest::RunStage;
using kvtest::ScratchDir;

const std::string kCube = std::string(KV_TEST_DATA_DIR) + "/cube.srf";

void ExpectValidMesh(const KvHexDominantMesh& mesh, double volume, const std::string& what) {
    const KvHdomBatchMeshDefects d = KvHdomBatchFindMeshDefects(mesh);
    EXPECT_FALSE(d.Any(true)) << what << ": " << d.nElem3d << " elements, " << d.invertedOrFlat << " inverted, "
                          << d.overSharedFaces << " over-shared faces, " << d.openEdges << " open edges";
    EXPECT_NEAR(kvtest::TotalVolume(mesh), volume, 1e-9) << what;
}

// The tetrahedralised cube written in every format the stage writes, then
// each file given back: tetrahedralising it again would put new tets beside
// the old ones, so that is refused; read as it is, it is the same valid mesh.
TEST(StageResults, OwnOutputsReadBackGiveAMeshOrARefusal) {
    ScratchDir dir;
    const std::string check = kvtest::MeshCheckCommand();
    kvtest::WriteCubeStl(dir / "cube.stl");
    {
        KvHexDominantMesh mesh;
        const kvtest::StageRun r =
            RunStage({"-infile", kCube, "-deltet", "1", "-oms3", dir / "c.ms3", "-onas", dir / "c.nas", "-oabaqus2",
                      dir / "c.inp", "-ofdneut", dir / "c.fdneut"},
                     &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
    }
    for (const char* name : {"c.ms3", "c.nas", "c.inp", "c.fdneut"}) {
        SCOPED_TRACE(name);
        const std::string again = dir / (std::string("again-") + name + ".nas");
        KvHexDominantMesh refused;
        const kvtest::StageRun r =
            RunStage({"-infile", dir / name, "-deltet", "1", "-brknmc", "1", "-onas", again}, &refused);
        EXPECT_EQ(r.code, 35000);
        EXPECT_NE(r.out.find("-deltet needs a surface: the input holds volume elements.\n"), std::string::npos);
        EXPECT_EQ(access(again.c_str(), F_OK), -1);

        KvHexDominantMesh mesh;
        const kvtest::StageRun s = RunStage({"-infile", dir / name, "-brknmc", "1", "-onas", again}, &mesh);
        ASSERT_EQ(s.code, 0) << s.out;
        ExpectValidMesh(mesh, 1.0, name);
        if (check.empty()) continue;
        const std::string verdict = kvtest::CheckerVerdict(check + " " + again + " --surface " + (dir / "cube.stl"));
        EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
    }
}

// A volume mesh file that is no mesh is an input error, also when every one
// of its lines could be read; bodies that only touch along an edge are a
// mesh, which the run parts.
TEST(StageResults, ABrokenVolumeMeshReadAsItIsIsAnInputError) {
    ScratchDir dir;
    const std::string nodes = "nod 1 0 0 0\nnod 2 1 0 0\nnod 3 0 1 0\nnod 4 0 0 1\nnod 5 0.2 0.2 0.8\nnod 6 0 0 -1\n";
    const struct {
        const char* what;
        std::string text;
        int code;
    } cases[] = {
        // The file's corner order (see the MSH reader) turned round.
        {"inverted tet", nodes + "el3 1 4 2 1 3 4\n", 35002},
        {"three tets on one face", nodes + "el3 1 4 1 2 3 4\nel3 2 4 1 2 3 5\nel3 3 4 2 1 3 6\n", 35002},
        {"two tets touching along an edge",
         "nod 1 0 0 0\nnod 2 1 0 0\nnod 3 0 1 0\nnod 4 0 0 1\nnod 5 -1 0 0\nnod 6 0 -1 0\n"
         "el3 1 4 1 2 3 4\nel3 2 4 1 4 5 6\n",
         0},
    };
    for (const auto& c : cases) {
        kvtest::WriteFile(dir / "broken.msh", c.text);
        KvHexDominantMesh mesh;
        const kvtest::StageRun r =
            RunStage({"-infile", dir / "broken.msh", "-brknmc", "1", "-onas", dir / "out.nas"}, &mesh);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
        const bool refused = r.out.find("The volume mesh of the input is broken: ") != std::string::npos;
        EXPECT_EQ(refused, c.code != 0) << c.what;
        // Parting takes elements away at the edge: the rest is a mesh.
        if (c.code == 0) {
            EXPECT_FALSE(KvHdomBatchFindMeshDefects(mesh).Any(true)) << c.what;
        }
    }
}

TEST(StageResults, MirrorsKeepTheMeshValidAndEmptyResultsFail) {
    ScratchDir dir;
    // Four corners at one point: a closed surface that holds no volume. Only
    // one of them becomes a node, so its edges cannot be recovered.
    kvtest::WriteFile(dir / "point.srf",
                      "SURF\nV 1 1 1\nV 1 1 1\nV 1 1 1\nV 1 1 1\nF\nV 0 1 2\nE\nF\nV 0 3 1\nE\nF\nV 1 3 2\nE\nF\nV 0 2 "
                      "3\nE\nE\n");
    struct Case {
        const char* what;
        std::vector<std::string> words;
        int code;
        double volume;  // of a valid result
        const char* line;
    };
    const Case cases[] = {
        {"mirror in x", {"-infile", kCube, "-scale", "-1", "1", "1"}, 0, 1.0, nullptr},
        {"mirror in x and y", {"-infile", kCube, "-scale", "-1", "-1", "1"}, 0, 1.0, nullptr},
        {"mirror and stretch", {"-infile", kCube, "-scale", "2", "-1", "3"}, 0, 6.0, nullptr},
        {"mirror in all three", {"-infile", kCube, "-scale", "-1", "-1", "-1"}, 0, 1.0, nullptr},
        {"flat scale", {"-infile", kCube, "-scale", "0", "0", "0"}, 35000, 0.0, "Command parameter error (-scale)!"},
        {"no volume", {"-infile", dir / "point.srf"}, 35200, 0.0, "No volume element was made.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        for (const char* w : {"-deltet", "1", "-ltfm", "2", "-smthvoleq", "1", "-brknmc", "1"}) words.push_back(w);
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = RunStage(words, &mesh);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
        if (c.line) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what;
        }
        if (c.code == 0) ExpectValidMesh(mesh, c.volume, c.what);
    }
}

}  // namespace
