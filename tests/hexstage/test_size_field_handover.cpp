#include <gtest/gtest.h>

#include <string>

#include "driver/data_exchange.h"
#include "field/tensor_field.h"
#include "field/tensor_field_grid.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

// The default road hands the stage a uniform field, which carries no
// directions: the stage meshes as if it had been given none.
TEST(HdomBatchMain, UniformFieldHandedInMeshesAsWithoutAField) {
    kvtest::ScratchDir dir;
    const std::string base = std::string(KV_TEST_DATA_DIR) + "/surfaces/lever";
    KvHexDominantMesh plain;
    const kvtest::StageRun without = kvtest::RunStage({"-infile", base + ".srf", "-deltet", "1"}, &plain);
    ASSERT_EQ(without.code, 0) << without.out;

    KvUniformField uniform;
    uniform.SetSize(2.5);
    KvDataExchange exIn;
    exIn.tensorField = &uniform;
    KvHexDominantMesh mesh;
    const kvtest::StageRun with =
        kvtest::RunStage({"-infile", base + ".srf", "-deltet", "1", "-onas", dir / "lever.nas"}, &mesh, nullptr, &exIn);
    ASSERT_EQ(with.code, 0) << with.out;
    EXPECT_GT(mesh.GetNumElem3d(), 0);
    EXPECT_EQ(mesh.GetNumElem3d(), plain.GetNumElem3d());
    EXPECT_EQ(uniform.size, 2.5);

    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    const std::string verdict = kvtest::CheckerVerdict(check + " " + (dir / "lever.nas") + " --surface " + base + ".stl");
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

// A grid over the unit sphere's neighbourhood with identity axes and the
// sizes 1, 1, s3 everywhere.
void SphereGrid(KvTensorFieldGrid& g, double s3) {
    ASSERT_EQ(g.Create(4, 4, 4, KvVec3(-1.5, -1.5, -1.5), KvVec3(1.5, 1.5, 1.5)), 1);
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j)
            for (int k = 0; k <= 4; ++k) g.GetGrid(i, j, k)->size3 = s3;
    g.PrepareAllCells();
    g.UpdateIsotropicFlag();
}

// A grid stretched along z is taken: the insertion runs with guard nodes and
// the metric sphere test, and the mesh still passes the checker. An
// isotropic grid is ignored, so its tets are the plain run's.
TEST(HdomBatchMain, TensorGridHandedInMeshesInItsMetric) {
    kvtest::ScratchDir dir;
    const std::string base = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf";
    KvHexDominantMesh plain;
    const kvtest::StageRun without = kvtest::RunStage({"-infile", base + ".srf", "-deltet", "1"}, &plain);
    ASSERT_EQ(without.code, 0) << without.out;
    EXPECT_EQ(without.out.find("\nV "), std::string::npos);

    KvTensorFieldGrid isotropic;
    SphereGrid(isotropic, 1.0);
    ASSERT_EQ(isotropic.IsIsotropic(), 1);
    KvDataExchange isoIn;
    isoIn.tensorField = &isotropic;
    KvHexDominantMesh same;
    const kvtest::StageRun iso =
        kvtest::RunStage({"-infile", base + ".srf", "-deltet", "1"}, &same, nullptr, &isoIn);
    ASSERT_EQ(iso.code, 0) << iso.out;
    EXPECT_EQ(same.GetNumElem3d(), plain.GetNumElem3d());
    EXPECT_EQ(same.GetNumNode(), plain.GetNumNode());

    KvTensorFieldGrid stretched;
    SphereGrid(stretched, 3.0);
    ASSERT_EQ(stretched.IsIsotropic(), 0);
    KvDataExchange exIn;
    exIn.tensorField = &stretched;
    KvHexDominantMesh mesh;
    const kvtest::StageRun with = kvtest::RunStage(
        {"-infile", base + ".srf", "-deltet", "1", "-onas", dir / "sphere.nas"}, &mesh, nullptr, &exIn);
    ASSERT_EQ(with.code, 0) << with.out;
    EXPECT_NE(with.out.find("\nV "), std::string::npos) << "no guard nodes were inserted";
    EXPECT_GT(mesh.GetNumElem3d(), 0);

    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    const std::string verdict =
        kvtest::CheckerVerdict(check + " " + (dir / "sphere.nas") + " --surface " + base + ".stl");
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

}  // namespace
