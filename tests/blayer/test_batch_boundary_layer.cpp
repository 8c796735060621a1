#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blayer/batch_boundary_layer.h"
#include "hexstage/boundary_layer_hook.h"
#include "tests/blayer/layer_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

// The stage's entry for the layers, installed for one test.
class EntryScope {
public:
    explicit EntryScope(KvHdomBatchBoundaryLayerEntry entry) : saved_(KvHdomBatchGetBoundaryLayerEntry()) {
        KvHdomBatchSetBoundaryLayerEntry(entry);
    }
    ~EntryScope() { KvHdomBatchSetBoundaryLayerEntry(saved_); }

private:
    KvHdomBatchBoundaryLayerEntry saved_;
};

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
    ASSERT_EQ(mesh.LoadGeneral(KV_TEST_DATA_DIR "/surfaces/sphere-surf.srf", nullptr), 1);
    std::vector<KvMeshElem2dHandle> faces;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
        faces.push_back(f);
    MakeGroup(mesh, 1, faces, nLayer, 0.05, 1, 1.2);
}

TEST(BoundaryLayerDriver, StageGrowsValidPrismLayersOnAPart) {
    EntryScope entry(KvHdomBatchMakeBoundaryLayer);
    kvtest::ScratchDir dir;
    KvHexDominantMesh mesh;
    LoadSphere(mesh, 3);
    const int nFace = mesh.GetNumElem2d();
    const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", "-fluidlayer", "", "-onas", dir / "layer.nas"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(mesh.GetNumPrism(), 3 * nFace);
    EXPECT_EQ(mesh.GetNumElem3d(), 3 * nFace);
    // The smoothing sweeps report themselves on standard output.
    EXPECT_NE(r.out.find("0/20\n"), std::string::npos);
    EXPECT_NE(r.out.find("19/20\n"), std::string::npos);
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    const std::string verdict = kvtest::CheckerVerdict(check + " '" + dir / "layer.nas" + "'");
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

}  // namespace
