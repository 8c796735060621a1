// The size field near the end of the stage's run: a field named by "-tfd",
// the thickness-based grid of "-tfdt", the quality adaptation, the
// gradation limit and the saved field.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "field/field_files.h"
#include "field/graded_field_grid.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/size_field_steps.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using kvtest::RunStage;
using kvtest::ScratchDir;

// Two plates of one layer of tets, 0.25 thick at x in [0, 4] and 0.5 thick
// at x in [10, 14].
struct TwoPlates {
    KvHexDominantMesh m;
    TwoPlates() {
        for (const double t : {0.25, 0.5}) {
            const double x0 = t < 0.3 ? 0.0 : 10.0;
            auto node = kvtest::AddTetGrid(m, 4, 4, 1, [&](int i, int j, int k) {
                return KvVec3(x0 + i - 0.5 * k, j - 0.5 * k, k * t);
            });
            for (KvMeshNodeHandle h : node) m.GetNode(h)->SetKind(KVMESH_NODE_SURFACE);
        }
    }
};

// The values at the corners of the grid cell that holds p (a node of a
// plate: the corners it lowers).
std::vector<double> CellCorners(const KvGradedFieldGrid& g, const KvVec3& p) {
    int i = 0, j = 0, k = 0;
    g.GetCellIndex(i, j, k, p);
    std::vector<double> v;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                double s = 0.0;
                if (g.GetNodeSize(s, i + a, j + b, k + c)) v.push_back(s);
            }
    return v;
}

TEST(ThicknessGrading, GridHoldsTheThinnestWallNearEachPoint) {
    struct Case {
        const char* name;
        double minSize, maxSize;
        double thin, thick;  // near the thin plate; near the thick one and where no node reaches
    };
    const Case cases[] = {
        {"no limits", 0.0, 1e32, 0.25, 0.5},
        {"raised to the minimum", 0.3, 1e32, 0.3, 0.5},
        {"lowered to the maximum", 0.0, 0.4, 0.25, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoPlates plates;
        KvGradedFieldGrid g;
        const double angle = 0.0;
        ASSERT_EQ(KvMeshMakeThicknessBasedGrading(plates.m, g, 2000, &angle, &c.minSize, &c.maxSize), 1);
        for (double s : CellCorners(g, KvVec3(2, 2, 0))) EXPECT_NEAR(s, c.thin, 1e-9);
        for (double s : CellCorners(g, KvVec3(12, 2, 0))) EXPECT_NEAR(s, c.thick, 1e-9);
        for (double s : CellCorners(g, KvVec3(7, 2, 0))) EXPECT_NEAR(s, c.thick, 1e-9);
        EXPECT_NEAR(g.GetMinSize(), c.thin, 1e-9);
        EXPECT_NEAR(g.GetMaxSize(), c.thick, 1e-9);
    }
}

// A solid block has no wall: every point is the largest thickness, 0, held
// to the minimum.
TEST(ThicknessGrading, NoWallGivesTheMinimumEverywhere) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 2);
    KvGradedFieldGrid g;
    const double angle = 0.0, lo = 0.7, hi = 9.0;
    ASSERT_EQ(KvMeshMakeThicknessBasedGrading(m, g, 100, &angle, &lo, &hi), 1);
    EXPECT_EQ(g.GetMinSize(), 0.7);
    EXPECT_EQ(g.GetMaxSize(), 0.7);
}

TEST(GradedFieldConversion, GradedGridIsKeptOtherFieldsAreSampled) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 2);
    KvGradedFieldGrid graded;
    ASSERT_EQ(graded.Create(2, 2, 2, KvVec3(), KvVec3(1, 1, 1)), 1);
    EXPECT_EQ(KvHdomBatchMakeGradedField(m, &graded), &graded);
    KvUniformField uniform;
    uniform.SetSize(1.5);
    std::unique_ptr<KvGradedFieldGrid> sampled(KvHdomBatchMakeGradedField(m, &uniform));
    ASSERT_TRUE(sampled);
    EXPECT_GT(sampled->GetNumNode(), 80000);
    EXPECT_EQ(sampled->GetMinSize(), 1.5);
    EXPECT_EQ(sampled->GetMaxSize(), 1.5);
    KvVec3 lo, hi;
    sampled->GetBoundingBox(lo, hi);
    EXPECT_TRUE(lo == KvVec3(0, 0, 0) && hi == KvVec3(2, 2, 2));
    EXPECT_EQ(KvHdomBatchMakeGradedField(m, nullptr), nullptr);
}

const std::string kSurfaces = std::string(KV_TEST_DATA_DIR) + "/surfaces/";

// The field a run saved, read back.
std::unique_ptr<KvTensorField> SavedField(const std::string& name) {
    return std::unique_ptr<KvTensorField>(KvCreateTensorFieldFromName(name.c_str()));
}

const KvGradedFieldGrid* AsGraded(const std::unique_ptr<KvTensorField>& f) {
    return f && f->GetFieldType() == KV_FIELD_GRADED_GRID ? static_cast<const KvGradedFieldGrid*>(f.get()) : nullptr;
}

// The t13 part's walls are about 2 thick: the thickness grid holds that,
// raised to the lower size limit where thinner; the mesh written beside it
// passes the checker.
TEST(StageSizeField, ThicknessGridOfAThinWalledPart) {
    ScratchDir dir;
    KvHexDominantMesh mesh;
    const kvtest::StageRun r =
        RunStage({"-infile", kSurfaces + "t13_data.srf", "-deltet", "1", "-tfdt", "20000", "-tfdsizelimit", "1.95",
                  "30", "-savetfd", dir / "t13.tfd", "-onas", dir / "t13.nas"},
                 &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    const auto field = SavedField(dir / "t13.tfd");
    const KvGradedFieldGrid* g = AsGraded(field);
    ASSERT_NE(g, nullptr);
    EXPECT_NEAR(g->GetMinSize(), 1.95, 1e-6);
    EXPECT_GT(g->GetMaxSize(), 2.0);
    EXPECT_LT(g->GetMaxSize(), 3.0);

    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    const std::string verdict =
        kvtest::CheckerVerdict(check + " " + (dir / "t13.nas") + " --surface " + kSurfaces + "t13_data.stl");
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

// A uniform field named by "-tfd": the quality adaptation turns it into a
// graded grid, shrinks it where elements are stretched and says so in the
// result record; the gradation limit then lowers sizes next to the shrunk
// ones. Without adaptation the field is saved as it was.
TEST(StageSizeField, QualityAdaptationAndGradationLimit) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int flag;
        bool graded;
    };
    const Case cases[] = {
        {"adapted", {"-tfdqualadp", "1", "0.5", "1.2"}, 1, true},
        {"nothing above the threshold", {"-tfdqualadp", "1", "0.5", "1e9"}, 0, true},
        {"another type does nothing", {"-tfdqualadp", "2", "0.5", "1.2"}, 0, false},
        {"adapted, then limited", {"-tfdqualadp", "1", "0.5", "1.2", "-tfdgradlimit", "1.05"}, 1, true},
    };
    double adaptedSum = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::vector<std::string> words = {"-infile", kSurfaces + "sphere-surf.srf", "-deltet", "1", "-tfd", "U0.4"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.insert(words.end(), {"-savetfd", dir / "f.tfd"});
        KvHexDominantMesh mesh;
        KvHdomBatchResult result;
        const kvtest::StageRun r = RunStage(words, &mesh, nullptr, nullptr, &result);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(result.flag[0], c.flag);
        const auto field = SavedField(dir / "f.tfd");
        ASSERT_TRUE(field);
        const KvGradedFieldGrid* g = AsGraded(field);
        ASSERT_EQ(g != nullptr, c.graded);
        if (!g) {
            EXPECT_EQ(field->GetFieldType(), KV_FIELD_UNIFORM);
            continue;
        }
        double sum = 0.0;
        for (int64_t i = 0; i < g->GetNumNode(); ++i) sum += g->size[i];
        if (c.flag == 0) {
            EXPECT_NEAR(g->GetMinSize(), 0.4, 1e-9);
            EXPECT_NEAR(g->GetMaxSize(), 0.4, 1e-9);
        } else if (c.words.size() == 4) {
            EXPECT_NEAR(g->GetMaxSize(), 0.4, 1e-9);
            EXPECT_LT(g->GetMinSize(), 0.4);
            EXPECT_GE(g->GetMinSize(), 0.2 - 1e-12);
            adaptedSum = sum;
        } else {
            EXPECT_LT(sum, adaptedSum);
        }
    }
}

TEST(StageSizeField, FieldsThatCannotBeHadAreErrors) {
    ScratchDir dir;
    kvtest::WriteFile(dir / "bad.tfd", "not a field\n");
    const std::string cube = std::string(KV_TEST_DATA_DIR) + "/cube.srf";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"missing field file", {"-tfd", dir / "none.tfd"}, 35001, "is not found.\n"},
        {"unreadable field file", {"-tfd", dir / "bad.tfd"}, 35002, "Cannot load size field"},
        {"nothing to save", {"-savetfd", dir / "f.tfd"}, 35003, "No size field to save.\n"},
        {"save into a missing directory", {"-tfd", "U1", "-savetfd", dir / "no/f.tfd"}, 35003, "Cannot write to"},
        {"NULL asks for no field", {"-tfd", "NULL"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"-infile", cube, "-deltet", "1"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = RunStage(words, &mesh);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

}  // namespace
