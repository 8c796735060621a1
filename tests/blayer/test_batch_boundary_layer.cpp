/*
 * Runs the meshing stage on small meshes held in memory and checks the boundary layers it makes.
 * Each test first installs a layer entry, or none, through a scope object that puts the earlier
 * one back, then builds a mesh with a face group that asks for layers. The stage gets its option
 * words and works on that same mesh, so the tests compare element counts in it afterwards with
 * counts worked out from the input. Exit codes, captured output and written files are checked as
 * well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blayer/batch_boundary_layer.h"
#include "driver/data_exchange.h"
#include "hexstage/boundary_layer_hook.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tests/blayer/layer_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

// The stage's entry for the layers, installed for one test.
class EntryScope {
public:
    // The entry is global to the process, so the earlier one is read in the initializer, before
    // the body replaces it. The destructor puts it back even when a failed ASSERT leaves the test
    // early.
    explicit EntryScope(KvHdomBatchBoundaryLayerEntry entry) : saved_(KvHdomBatchGetBoundaryLayerEntry()) {
        KvHdomBatchSetBoundaryLayerEntry(entry);
    }
    ~EntryScope() { KvHdomBatchSetBoundaryLayerEntry(saved_); }

private:
    KvHdomBatchBoundaryLayerEntry saved_;
};

// With no entry installed, a request for layers must end in an error and not in a mesh without
// them. Both option words are tried, each on a fresh mesh whose group asks for two layers.
TEST(BoundaryLayerDriver, StageWithoutTheLayerLibraryRefusesToPretend) {
    EntryScope none(nullptr);
    for (const char* word : {"-fluidlayer", "-shellextlayer"}) {
        KvHexDominantMesh mesh;
        kvtest::FlatPatch p = MakeFlatPatch(mesh, 1, true);
        MakeGroup(mesh, 1, p.face, 2);
        const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", word, ""}, &mesh);
        EXPECT_EQ(r.code, 35000) << word;
        EXPECT_NE(r.out.find("Boundary layers are not available in this program.\n"), std::string::npos) << word;
    }
}

// The coarse sphere of the test data, every face in one group of the given
// layer count; its faces point outwards, so the layers grow outwards.
void LoadSphere(KvHexDominantMesh& mesh, int nLayer) {
    // A failed ASSERT_EQ returns from the function it stands in, which therefore has to return
    // void; the mesh is filled through the reference.
    ASSERT_EQ(mesh.LoadGeneral(KV_TEST_DATA_DIR "/surfaces/sphere-surf.srf", nullptr), 1);
    std::vector<KvMeshElem2dHandle> faces;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
        faces.push_back(f);
    MakeGroup(mesh, 1, faces, nLayer, 0.05, 1, 1.2);
}

// Each wall face must give one prism per layer, hence 3 * nFace. The equal count of all 3D
// elements shows that no other kind was made.
TEST(BoundaryLayerDriver, StageGrowsValidPrismLayersOnAPart) {
    EntryScope entry(KvHdomBatchMakeBoundaryLayer);
    kvtest::ScratchDir dir;
    KvHexDominantMesh mesh;
    LoadSphere(mesh, 3);
    // Counted before the run, so the expected numbers rest on the input and not on what the stage
    // leaves in the mesh.
    const int nFace = mesh.GetNumElem2d();
    const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", "-fluidlayer", "", "-onas", dir / "layer.nas"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(mesh.GetNumPrism(), 3 * nFace);
    EXPECT_EQ(mesh.GetNumElem3d(), 3 * nFace);
    // The smoothing sweeps report themselves on standard output.
    EXPECT_NE(r.out.find("0/20\n"), std::string::npos);
    EXPECT_NE(r.out.find("19/20\n"), std::string::npos);
    const std::string check = kvtest::MeshCheckCommand();
    // Stands after the count and output checks, so these don't depend on the external checker
    // being installed.
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    const std::string verdict = kvtest::CheckerVerdict(check + " '" + dir / "layer.nas" + "'");
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

TEST(BoundaryLayerDriver, AllHexLayerWordTurnsTheWallIntoQuadsAndTheLayersIntoHexes) {
    EntryScope entry(KvHdomBatchMakeBoundaryLayer);
    KvHexDominantMesh mesh;
    kvtest::FlatPatch p = MakeFlatPatch(mesh, 2, true);
    MakeGroup(mesh, 1, p.face, 2);
    // Has to be read before the run, which turns the wall triangles into quads. The split 2 x 2
    // grid has 8 triangles, so two layers over three quads each make 48 hexes.
    const int nTri = mesh.GetNumElem2d();
    const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", "-fluidlayer", "", "-allhexsubdivlayer"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    // Each wall triangle becomes three quads, each quad a column of hexes.
    EXPECT_EQ(mesh.GetNumHex(), 2 * 3 * nTri);
    EXPECT_EQ(mesh.GetNumElem3d(), mesh.GetNumHex());
}

TEST(BoundaryLayerDriver, FrontFilesAndTheExchangeRecord) {
    EntryScope entry(KvHdomBatchMakeBoundaryLayer);
    kvtest::ScratchDir dir;
    struct Case {
        const char* name;
        std::string front;
        std::string check;
        int code;
        const char* message;
    };
    // The folder "none" is not created here, so a path inside it can't be written. Each failing
    // case spoils one of the two files and leaves the other path good.
    const Case cases[] = {
        {"both written", dir / "front.srm", dir / "check.srm", 0, nullptr},
        {"front unwritable", dir / "none/front.srm", dir / "check.srm", 35003, "Save Error (Front)!\n"},
        {"check unwritable", dir / "front.srm", dir / "none/check.srm", 35003,
         "Save Error (Intersection Check Srf)!\n"},
    };
    for (const Case& c : cases) {
        // The cases share one folder, and a file left by an earlier case would satisfy the
        // existence checks below. Removing a file that isn't there is no error.
        std::filesystem::remove(dir / "front.srm");
        std::filesystem::remove(dir / "check.srm");
        KvHexDominantMesh mesh;
        kvtest::FlatPatch p = MakeFlatPatch(mesh, 2, false);
        MakeGroup(mesh, 1, p.face, 2);
        KvShell front;
        KvShlExtInfo frontInfo;
        KvDataExchange out;
        // The exchange record holds only pointers, so both objects are declared ahead of the run
        // and outlive it.
        out.layerFrontShell = &front;
        out.layerFrontShlExtInfo = &frontInfo;
        const kvtest::StageRun r = kvtest::RunStage(
            {"-memIOMesh", "-fluidlayer", c.front, "-fluiditsc", c.check, "-newlogfile", dir / "run.log"}, &mesh,
            nullptr, nullptr, nullptr, &out);
        EXPECT_EQ(r.code, c.code) << c.name << r.out;
        // A null message marks the case that succeeds, which has no error text or log entry to
        // look for.
        if (c.message) {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name;
            EXPECT_NE(kvtest::ReadFile(dir / "run.log").find("ERROR 35003 \"File Write Error\""), std::string::npos)
                << c.name;
        }
        // Whatever failed, the other file and the layers are made.
        EXPECT_EQ(std::filesystem::exists(dir / "front.srm"), c.front == dir / "front.srm") << c.name;
        // The path comparison gives the expected answer for each case: with "front unwritable",
        // c.check is the plain path, so the check file must exist while the front file must not.
        EXPECT_EQ(std::filesystem::exists(dir / "check.srm"), c.check == dir / "check.srm") << c.name;
        // Four wall quads with two layers each make 8 hexes, and the front keeps one polygon per
        // wall quad, so 4.
        EXPECT_EQ(mesh.GetNumHex(), 8) << c.name;
        EXPECT_EQ(front.GetNumPolygon(), 4) << c.name;
    }
}

// The split 2 x 2 grid has 8 triangles and its group asks for 3 layers. Eight prisms therefore
// mean one layer per face, where the group's own request would give 24.
TEST(BoundaryLayerDriver, ShellExtrusionGivesEveryGroupOneLayer) {
    EntryScope entry(KvHdomBatchMakeBoundaryLayer);
    kvtest::ScratchDir dir;
    KvHexDominantMesh mesh;
    kvtest::FlatPatch p = MakeFlatPatch(mesh, 2, true);
    MakeGroup(mesh, 1, p.face, 3);
    // Both words: the name given last is the front's, the shell-extrusion
    // request wins over the group's own.
    const kvtest::StageRun r = kvtest::RunStage(
        {"-memIOMesh", "-fluidlayer", dir / "a.srm", "-shellextlayer", dir / "b.srm"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(mesh.GetNumPrism(), 8);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.srm"));
    EXPECT_TRUE(std::filesystem::exists(dir / "b.srm"));
    // No hair was shortened, so none can grow back: one round of sweeps.
    size_t sweeps = 0;
    // The text "10/20" also ends in "0/20", so a match counts only at the start of a line. Testing
    // at == 0 first keeps the look at the preceding character inside the string.
    for (size_t at = r.out.find("0/20\n"); at != std::string::npos; at = r.out.find("0/20\n", at + 1))
        if (at == 0 || r.out[at - 1] == '\n') ++sweeps;
    EXPECT_EQ(sweeps, 1u);
}

}  // namespace
