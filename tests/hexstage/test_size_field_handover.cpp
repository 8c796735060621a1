#include <gtest/gtest.h>

#include <string>

#include "driver/data_exchange.h"
#include "field/tensor_field.h"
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

}  // namespace
