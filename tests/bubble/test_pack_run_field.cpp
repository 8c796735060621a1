// The packing stage's size field: the automatic uniform sizings, the
// exchange's own field, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bubble/pack_run_main.h"
#include "bubble/pack_run_parameter.h"
#include "bubble/store.h"
#include "driver/data_exchange.h"
#include "field/tensor_field.h"
#include "field/field_files.h"
#include "field/graded_field_grid.h"
#include "field/scalar_fields.h"
#include "field/tensor_field_grid.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::BubbleTest;

class PackFieldTest : public BubbleTest {
protected:
    // The unit cube stretched to the given sides, every polygon in face
    // group 0 (the meshed volume).
    void MakeStore(const KvVec3& sides) {
        const std::vector<KvShellVertexHandle> v = kvtest::MakeBox(store.shell, 1.0);
        for (KvShellVertexHandle h : v) {
            const KvVec3 p = h->payload.position;
            store.shell.ModifyVertexPosition(h, KvVec3(p.x * sides.x, p.y * sides.y, p.z * sides.z));
        }
        store.FindOrCreateFaceGroupProp(0);
        store.shell.ForEachFaceAttribute([&](KvBubbleFace& face) { face.faceGroupId = 0; });
    }

    // The size of the uniform field the words ask for; -1 without a field.
    double UniformSize(const std::vector<const char*>& words, KvDataExchange* in = nullptr) {
        KvPackRunParameter p;
        testing::internal::CaptureStderr();
        const int parsed = p.RecognizeCommandParameter(static_cast<int64_t>(words.size()), words.data());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(parsed, 1);
        testing::internal::CaptureStdout();
        KvTensorField* field = KvPackRunMakeTensorField(&store, p, in);
        testing::internal::GetCapturedStdout();
        if (!field) return -1.0;
        auto* uniform = dynamic_cast<KvUniformField*>(field);
        const double size = uniform ? uniform->size : -2.0;
        delete field;
        return size;
    }

    KvBubbleStore store;
};

TEST_F(PackFieldTest, AutomaticSizingsDivideTheBoundary) {
    const double h = 2.0 * std::sqrt(0.5) / std::pow(3.0, 0.25);
    struct Case {
        const char* name;
        KvVec3 sides;
        std::vector<const char*> words;
        double size;
    };
    const std::vector<Case> cases = {
        {"box with margin", {100, 50, 20}, {"-autotfdu", "10"}, 7.5},
        {"count below one", {100, 50, 20}, {"-autotfdu", "0"}, 0.6 * 125.0},
        {"area", {1, 1, 1}, {"-autotfda", "12"}, 0.6 * h},
        {"area with minimum", {1, 1, 1}, {"-autotfda", "12:N2"}, 1.2},
        {"area with maximum", {1, 1, 1}, {"-autotfda", "12:x0.5"}, 0.3},
        {"volume, Tofu", {1, 1, 1}, {"-tri", "-autotfdv", "1000"}, 0.06},
        {"volume, JerryBean", {1, 1, 1}, {"-autotfdv", "1000"}, 0.6 * 2.042 * 0.1},
        {"nodes, JerryBean", {1, 1, 1}, {"-autotfdn", "1000"}, 0.6 * 1.07 * 0.1},
        {"nodes, Tofu", {1, 1, 1}, {"-qdom", "-autotfdn", "1000"}, 0.06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.CleanUp();
        MakeStore(c.sides);
        EXPECT_NEAR(UniformSize(c.words), c.size, 1e-9);
    }
}

TEST_F(PackFieldTest, NothingToDivideGivesNoField) {
    // Every polygon in a group that is not meshed: no meshed volume.
    kvtest::MakeBox(store.shell, 1.0);
    store.shell.ForEachFaceAttribute([&](KvBubbleFace& face) { face.faceGroupId = 0; });
    store.FindOrCreateFaceGroupProp(0)->flagI = 1;
    EXPECT_EQ(UniformSize({"-autotfdv", "1000"}), -1.0);
    EXPECT_EQ(UniformSize({"-in", "a.srf"}), -1.0);
}

// Local sizes turn the automatic size into a graded grid that never grows
// past it.
TEST_F(PackFieldTest, LocalSizesGradeTheAutomaticSize) {
    MakeStore({100, 50, 20});
    KvPackRunParameter p;
    const char* words[] = {"-autotfdu", "10", "-tfdsizeinbox", "0", "0", "0", "10", "10", "10", "2",
                           "-tfdgradlimit", "1.5", "-maxsizeoverride", "50"};
    testing::internal::CaptureStderr();
    ASSERT_EQ(p.RecognizeCommandParameter(14, words), 1);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStdout();
    KvTensorField* field = KvPackRunMakeTensorField(&store, p, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetFieldType(), KV_FIELD_GRADED_GRID);
    EXPECT_NEAR(field->GetSize(KvVec3(5, 5, 5), nullptr), 1.2, 1e-9);
    EXPECT_NEAR(field->GetSize(KvVec3(90, 40, 15), nullptr), 7.5, 1e-9);
    const double between = field->GetSize(KvVec3(20, 10, 10), nullptr);
    EXPECT_GT(between, 1.2);
    EXPECT_LT(between, 7.5);
    // The option record keeps its own override.
    EXPECT_EQ(p.sizingSetting.maxSizeOverride, 50.0);
    delete field;
}

TEST_F(PackFieldTest, SizeBoxesAloneMakeTheField) {
    MakeStore({10, 10, 10});
    KvPackRunParameter p;
    const char* words[] = {"-tfdsizeinbox", "0", "0", "0", "2", "2", "2", "2", "-maxsizeoverride", "5",
                           "-tfdgradlimit", "1.5", "-ntfdcell", "1000"};
    ASSERT_EQ(p.RecognizeCommandParameter(14, words), 1);
    testing::internal::CaptureStdout();
    KvTensorField* field = KvPackRunMakeTensorField(&store, p, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(field, nullptr);
    EXPECT_NEAR(field->GetSize(KvVec3(1, 1, 1), nullptr), 1.2, 1e-9);
    EXPECT_NEAR(field->GetSize(KvVec3(10, 10, 10), nullptr), 3.0, 1e-9);
    delete field;
}

TEST_F(PackFieldTest, AssignedSizesComeFromTheExchangesShellOrTheFile) {
    MakeStore({10, 10, 10});
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
        shell.ModifyVertexPosition(v, v->payload.position * 10.0);
    KvShlExtInfo ext;
    KvShlExtFaceGroup group;
    group.polygon.Append(shell.FindNextPolygon(nullptr));  // z = 0
    group.elemSize = 1.0;
    ext.faceGroup.Append(group);
    KvDataExchange in;
    in.shell = &shell;
    in.shlExtInfo = &ext;
    const char* words[] = {"-sizefromsrm", "/nonexistent/part.srm", "-maxsizeoverride", "5",
                           "-tfdgradlimit", "1.5", "-ntfdcell", "1000"};
    KvPackRunParameter p;
    ASSERT_EQ(p.RecognizeCommandParameter(8, words), 1);
    testing::internal::CaptureStdout();
    KvTensorField* field = KvPackRunMakeTensorField(&store, p, &in);
    KvTensorField* fromFile = KvPackRunMakeTensorField(&store, p, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(field, nullptr);
    EXPECT_NEAR(field->GetSize(KvVec3(5, 5, 0), nullptr), 0.6, 1e-9);
    EXPECT_NEAR(field->GetSize(KvVec3(5, 5, 10), nullptr), 3.0, 1e-9);
    delete field;
    EXPECT_EQ(fromFile, nullptr);
}

TEST_F(PackFieldTest, TheExchangesFieldIsHandedBackItself) {
    MakeStore({1, 1, 1});
    KvUniformField shared;
    KvTensorField* slot = &shared;
    KvDataExchange in;
    in.tensorFieldSlot = &slot;
    KvPackRunParameter p;
    const char* words[] = {"-memintfd", "-autotfdu", "10"};
    ASSERT_EQ(p.RecognizeCommandParameter(3, words), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvPackRunMakeTensorField(&store, p, &in), &shared);
    testing::internal::GetCapturedStdout();
}

TEST_F(PackFieldTest, DirectionBoxTurnsTheFieldIntoAStretchedGrid) {
    MakeStore({1, 1, 1});
    KvUniformField uniform;
    uniform.SetSize(0.2);
    KvTensorField* grid = KvPackRunApplyUdaBox(&uniform, KvVec3(0, 0, 0), KvVec3(1, 1, 1), KvVec3(0, 0, 1), 2.0,
                                               &store, 1000);
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid, &uniform);
    EXPECT_EQ(grid->GetFieldType(), KV_FIELD_TENSOR_GRID);
    KvMatrix3x3 axes;
    double s[3];
    grid->GetTensor(axes, s[0], s[1], s[2], KvVec3(0.5, 0.5, 0.5), nullptr);
    EXPECT_NE(std::max({s[0], s[1], s[2]}), std::min({s[0], s[1], s[2]}));
    delete grid;
    EXPECT_EQ(KvPackRunApplyUdaBox(nullptr, KvVec3(), KvVec3(), KvVec3(0, 0, 1), 2.0, &store, 1000), nullptr);
}

// "-tfd" names a field: the uniform size is scaled by the global scaling;
// "NULL" gives no field, and the run stops for it.
TEST_F(PackFieldTest, NamedFieldTakesTheGlobalScaling) {
    MakeStore({1, 1, 1});
    EXPECT_NEAR(UniformSize({"-tfd", "U2.5"}), 2.5, 1e-12);
    EXPECT_NEAR(UniformSize({"-tfd", "u2.5", "-globalscaling", "2"}), 5.0, 1e-12);
    EXPECT_EQ(UniformSize({"-tfd", "NULL"}), -1.0);
}

// The curvature-file words choose their builder; a missing file gives no
// field.
TEST_F(PackFieldTest, CurvatureFileWordsChooseTheirField) {
    MakeStore({10, 10, 10});
    kvtest::ScratchDir dir;
    const std::string crv = dir / "part.crv";
    std::ofstream(crv) << "p2\n5 5 10\n0.1 1 0 0\n0.02 0 1 0\n";
    struct Case {
        const char* word;
        std::string file;
        int type;
    } cases[] = {
        {"-crvg", crv, KV_FIELD_GRADED_GRID},
        {"-crva", crv, KV_FIELD_TENSOR_GRID},
        {"-crvs", crv, KV_FIELD_SIZE_ON_VERTEX},
        {"-crvg", dir / "missing.crv", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        KvPackRunParameter p;
        const char* words[] = {c.word, c.file.c_str(), "-gs", "0.5", "10", "0.3", "20"};
        ASSERT_EQ(p.RecognizeCommandParameter(7, words), 1);
        store.RebuildShellSearchTable();
        std::unique_ptr<KvTensorField> field;
        {
            kvtest::StdoutCapture quiet;
            field.reset(KvPackRunMakeTensorField(&store, p, nullptr));
        }
        ASSERT_EQ(field ? field->GetFieldType() : -1, c.type);
        if (!field) continue;
        // The record at the top face's centre gives radius 10's chord there;
        // the per-vertex field gives 0.6 times it to a vertex and spreads it
        // to the box's other corners.
        const double chord = std::sqrt(5.91);
        if (auto* onVertex = dynamic_cast<KvSizeOnVertex*>(field.get())) {
            double size = 0.0;
            ASSERT_TRUE(onVertex->FindVertexSize(size, store.shell.FindNextVertex(nullptr)));
            EXPECT_NEAR(size, 0.6 * chord, 1e-9);
        } else {
            EXPECT_NEAR(field->GetSize(KvVec3(5, 5, 10), nullptr), chord, 1e-9);
        }
    }
}

// "-sizecvestim" reads the input file again: a sphere of radius 1 with a
// sagitta of 0.01 asks for sizes near sqrt(0.02) on its surface.
TEST_F(PackFieldTest, CurvatureEstimationReadsTheInputFile) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.srf";
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.LoadGeneral(path.c_str(), 0, 1), KVOK);
    }
    KvPackRunParameter p;
    const char* words[] = {"-sizecvestim", "0.01", "10", "0.01", "-nltccell", "20000"};
    ASSERT_EQ(p.RecognizeCommandParameter(6, words), 1);
    std::unique_ptr<KvTensorField> field;
    {
        kvtest::StdoutCapture quiet;
        field.reset(KvPackRunMakeTensorField(&store, p, nullptr));
    }
    ASSERT_TRUE(field);
    EXPECT_EQ(field->GetFieldType(), KV_FIELD_GRADED_GRID);
    EXPECT_NEAR(field->GetSize(KvVec3(1, 0, 0), nullptr), std::sqrt(0.0199), 0.03);
}

// A unit sphere and, well away from it, a flat 12 x 12 plate, loaded from
// a file as the stage loads its input.
class CurvatureRefineTest : public PackFieldTest {
protected:
    void SetUp() override {
        PackFieldTest::SetUp();
        KvShell part;
        kvtest::MakeIcosphere(part, 3);
        const int64_t nSphere = part.GetNumVertex();
        const std::vector<KvShellVertexHandle> plate = kvtest::MakeGrid(part, 12);
        for (KvShellVertexHandle h : plate) part.ModifyVertexPosition(h, h->payload.position + KvVec3(20, 0, 0));
        ASSERT_EQ(part.GetNumVertex(), nSphere + 144);
        ASSERT_EQ(part.SaveSrf(path.c_str(), 0, nullptr, 0, nullptr), KVOK);
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.LoadGeneral(path.c_str(), 0, 1), KVOK);
    }

    static void Parse(KvPackRunParameter& p, std::vector<const char*> words) {
        EXPECT_EQ(p.RecognizeCommandParameter(static_cast<int64_t>(words.size()), words.data()), 1);
    }

    // The field the main run builds: the curvature's sized points added to
    // a copy of the settings when the switch is on.
    std::unique_ptr<KvTensorField> Field(const std::vector<const char*>& words) {
        KvPackRunParameter p;
        Parse(p, words);
        KvTensorFieldSetting setting = p.sizingSetting;
        kvtest::StdoutCapture quiet;
        if (p.curvatureRefineDirect == 1) {
            EXPECT_EQ(KvPackRunFillCurvatureTable(&store), KVOK);
            KvPackRunRefineByCurvature(p, &store, setting);
        }
        return std::unique_ptr<KvTensorField>(KvPackRunMakeTensorField(&store, p, setting, nullptr));
    }

    kvtest::ScratchDir dir;
    const std::string path = dir / "sphere_and_plate.srf";
};

// The table holds about 1 on the sphere and 0 on the plate; only curved
// vertices become sized points, at scale / k raised to the minimum.
TEST_F(CurvatureRefineTest, CurvedVerticesBecomeSizedPoints) {
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(KvPackRunFillCurvatureTable(&store), KVOK);
    }
    int64_t nSphere = 0, nPlate = 0;
    for (const KvBubbleVertexCurvature& r : store.vertexCurvature) {
        if (r.position.x > 10.0) {
            ++nPlate;
            EXPECT_EQ(r.curvature[0], 0.0) << r.position.x << " " << r.position.y;
        } else {
            ++nSphere;
            EXPECT_NEAR(r.curvature[0], 1.0, 0.25);
        }
    }
    EXPECT_EQ(nPlate, 144);
    EXPECT_GT(nSphere, 600);

    struct Case {
        std::vector<const char*> words;
        int64_t points;
        double lo, hi;
    } cases[] = {
        {{"-tfd", "U1"}, 0, 0, 0},                                  // switch off: nothing added
        {{"-cvrefinedirect", "0.3", "0.05"}, nSphere, 0.22, 0.4},    // scale / k
        {{"-cvrefinedirect", "0.3", "0.5"}, nSphere, 0.5, 0.5},      // raised to the minimum
    };
    for (const Case& c : cases) {
        KvPackRunParameter p;
        Parse(p, c.words);
        KvTensorFieldSetting setting;
        KvPackRunRefineByCurvature(p, &store, setting);
        ASSERT_EQ(setting.pointSize.GetN(), c.points) << c.words[0] << " " << c.words.back();
        for (int64_t i = 0; i < setting.pointSize.GetN(); ++i) {
            EXPECT_GE(setting.pointSize[i].size, c.lo);
            EXPECT_LE(setting.pointSize[i].size, c.hi);
            EXPECT_LT(setting.pointSize[i].pos.x, 10.0);
        }
    }
}

// Through the main run's field, on the automatic size with a grading limit:
// the sphere gets the curvature's sizes (0.6 scale / k in the grid), the
// plate keeps the size of the run without the option.
TEST_F(CurvatureRefineTest, RefinesTheCurvedPartOnly) {
    const std::unique_ptr<KvTensorField> plain = Field({"-autotfda", "300", "-tfdgradlimit", "1.2"});
    const std::unique_ptr<KvTensorField> refined =
        Field({"-autotfda", "300", "-tfdgradlimit", "1.2", "-cvrefinedirect", "0.3", "0.05"});
    ASSERT_TRUE(plain && refined);
    const double base = plain->GetSize(KvVec3(25.5, 5.5, 0), nullptr);
    ASSERT_GT(base, 0.5);
    const KvVec3 flat[] = {{25.5, 5.5, 0}, {20, 0, 0}, {31, 11, 0}, {28.2, 3.7, 0}};
    for (const KvVec3& p : flat) {
        EXPECT_NEAR(plain->GetSize(p, nullptr), base, 1e-9 * base) << p.x << " " << p.y;
        EXPECT_NEAR(refined->GetSize(p, nullptr), base, 1e-9 * base) << p.x << " " << p.y;
    }
    const KvVec3 curved[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {-0.6, 0.8, 0}};
    for (const KvVec3& p : curved) {
        EXPECT_NEAR(plain->GetSize(p, nullptr), base, 1e-9 * base) << p.x << " " << p.y << " " << p.z;
        EXPECT_GT(refined->GetSize(p, nullptr), 0.6 * 0.22) << p.x << " " << p.y << " " << p.z;
        EXPECT_LT(refined->GetSize(p, nullptr), 0.6 * 0.4) << p.x << " " << p.y << " " << p.z;
    }
}

// A boundary that never came from a file (the stage's input from memory)
// still gets its table: a sphere of radius 2 built in the store.
TEST_F(PackFieldTest, CurvatureTableComesFromTheStoresBoundary) {
    kvtest::MakeIcosphere(store.shell, 3);
    for (KvShellVertexHandle v : kvtest::AllVertices(store.shell))
        store.shell.ModifyVertexPosition(v, v->payload.position * 2.0);
    ASSERT_TRUE(store.GetInputShellFileName().empty());
    store.vertexCurvature.push_back(KvBubbleVertexCurvature{});
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(KvPackRunFillCurvatureTable(&store), KVOK);
    }
    ASSERT_EQ(static_cast<int64_t>(store.vertexCurvature.size()), store.shell.GetNumVertex());
    for (const KvBubbleVertexCurvature& r : store.vertexCurvature) EXPECT_NEAR(r.curvature[0], 0.5, 0.125);
}

// "-savetfdg" writes a field that cannot save itself as a graded grid of
// the given cells; "-savetfd" writes only a field that can.
TEST_F(PackFieldTest, SavedFieldReadsBack) {
    MakeStore({2, 2, 2});
    kvtest::ScratchDir dir;
    const std::string path = dir / "out.tfd";
    struct Case {
        const char* word;
        bool uniformWritten;
    } cases[] = {{"-savetfdg", true}, {"-savetfd", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::remove(path.c_str());
        KvPackRunParameter p;
        std::vector<const char*> words{c.word, path.c_str()};
        if (std::string(c.word) == "-savetfdg") words.push_back("8");
        ASSERT_EQ(p.RecognizeCommandParameter(static_cast<int64_t>(words.size()), words.data()), 1);
        KvSizeOnVertex onVertex;  // a kind that cannot save itself
        EXPECT_EQ(KvPackRunSaveField(&onVertex, &store, p), c.uniformWritten ? 1 : 0);
        std::unique_ptr<KvTensorField> back(KvCreateTensorFieldFromName(path.c_str()));
        ASSERT_EQ(back != nullptr, c.uniformWritten);
        if (!back) continue;
        auto* grid = dynamic_cast<KvGradedFieldGrid*>(back.get());
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->GetNumCellX(), 2);
        // A uniform field saves itself under either word.
        KvUniformField uniform;
        uniform.SetSize(1.5);
        EXPECT_EQ(KvPackRunSaveField(&uniform, &store, p), 1);
    }
}

}  // namespace
