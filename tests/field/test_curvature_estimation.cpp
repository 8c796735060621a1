#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "field/graded_field_grid.h"
#include "field/tensor_field.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "tests/shell/shell_fixtures.h"

namespace {

// Chord half-length of sagitta 0.3 on radius r.
double Chord(double r) { return std::sqrt(2.0 * r * 0.3 - 0.09); }

// An open cylinder of radius r about the z axis, nu segments round and nv
// rows up to height h, quads split into triangles, with vertex normals.
std::vector<std::vector<KvShellVertexHandle>> MakeCylinder(KvShell& shell, double r, int nu, int nv, double h) {
    std::vector<std::vector<KvShellVertexHandle>> v(static_cast<size_t>(nv + 1));
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const double a = 2.0 * M_PI * i / nu;
            v[j].push_back(shell.AddVertex(KvVec3(r * std::cos(a), r * std::sin(a), h * j / nv)));
        }
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const int n = (i + 1) % nu;
            kvtest::AddPolygon(shell, {v[j][i], v[j][n], v[j + 1][n]});
            kvtest::AddPolygon(shell, {v[j][i], v[j + 1][n], v[j + 1][i]});
        }
    shell.AutoComputeNormalAll(1, 1);
    shell.AutoComputeVertexNormalAll(1);
    return v;
}

struct Estimated {
    KvShellSearchTable table;
    std::unique_ptr<KvGradedFieldGrid> grid;

    Estimated(KvShell& shell, const KvShlExtInfo* ext, double minSize, double maxSize, int cells) {
        shell.AttachSearchTable(&table);
        kvtest::StdoutCapture quiet;
        grid.reset(KvTensorField::CreateGradedTensorFromCurvatureEstimation(&shell, ext, minSize, maxSize, 0.3,
                                                                             cells));
    }
};

TEST(CurvatureEstimation, CylinderSizeIsTheChordOfItsRadius) {
    struct Case {
        double minSize;
        double expected;
    } cases[] = {{0.1, Chord(10.0)}, {5.0, 3.0}};  // the lower bound 0.6 × 5 wins over 2.431
    for (const Case& c : cases) {
        KvShell shell;
        auto v = MakeCylinder(shell, 10.0, 96, 6, 12.0);
        Estimated e(shell, nullptr, c.minSize, 10.0, 8000);
        ASSERT_TRUE(e.grid);
        for (int i : {0, 17, 50}) {
            const KvVec3& p = v[3][static_cast<size_t>(i)]->payload.position;
            EXPECT_NEAR(e.grid->GetSize(p, nullptr), c.expected, 0.03) << c.minSize << " vertex " << i;
        }
        // Far from the surface the grid keeps the upper bound or what grading
        // leaves of it, never more.
        EXPECT_LE(e.grid->GetMaxSize(), 6.0 + 1e-9);
    }
}

// A flat fan whose rim is a const edge along a circle of radius 5: the rim's
// middle vertex gets the fitted circle's chord when the const edge has three
// vertices; two vertices fit no circle and leave the upper bound.
TEST(CurvatureEstimation, ConstEdgeRadiusFromFittedCircle) {
    struct Case {
        int nConstEdgeVertex;
        double expected;
    } cases[] = {{3, Chord(5.0)}, {2, 6.0}};
    for (const Case& c : cases) {
        KvShell shell;
        std::vector<KvVec3> points{KvVec3(0, 0, 0)};
        for (double a : {-0.3, 0.0, 0.3}) points.push_back(KvVec3(5 * std::cos(a), 5 * std::sin(a), 0));
        auto v = kvtest::AddVertices(shell, points);
        kvtest::AddPolygon(shell, {v[0], v[1], v[2]});
        kvtest::AddPolygon(shell, {v[0], v[2], v[3]});
        shell.AutoComputeNormalAll(1, 1);
        shell.AutoComputeVertexNormalAll(1);
        KvShlExtInfo ext;
        ext.constEdge.Append(KvShlExtConstEdge());
        for (int n = 0; n < c.nConstEdgeVertex; ++n) ext.constEdge[0].vertex.Append(v[static_cast<size_t>(1 + n)]);
        Estimated e(shell, &ext, 0.1, 10.0, 1000);
        ASSERT_TRUE(e.grid);
        EXPECT_NEAR(e.grid->GetSize(v[2]->payload.position, nullptr), c.expected, 1e-6) << c.nConstEdgeVertex;
        // The shell has no thickness: the box was widened by 1 each way.
        KvVec3 lo, hi;
        e.grid->GetBoundingBox(lo, hi);
        EXPECT_DOUBLE_EQ(lo.z, -1.0);
        EXPECT_DOUBLE_EQ(hi.z, 1.0);
    }
}

TEST(CurvatureEstimation, RefusedWithoutSearchTable) {
    KvShell shell;
    kvtest::MakeUnitCube(shell);
    kvtest::StdoutCapture out;
    EXPECT_EQ(KvTensorField::CreateGradedTensorFromCurvatureEstimation(&shell, nullptr, 1.0, 10.0, 0.3, 100),
              nullptr);
    EXPECT_EQ(out.Take(), "KvTensorField::CreateGradedTensorFromCurvatureEstimation\n  Requires shell search table.\n");
}

// Two face groups meeting along a fold make the fold's vertices features:
// they get no in-face radius, and edges between the groups are not sampled.
// A flat sheet split into two groups along a straight line therefore stays
// at the upper bound everywhere.
TEST(CurvatureEstimation, FlatShellKeepsTheUpperBound) {
    KvShell shell;
    std::vector<KvShellVertexHandle> v;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) v.push_back(shell.AddVertex(KvVec3(i, j, 0)));
    KvShlExtInfo ext;
    ext.faceGroup.Append(KvShlExtFaceGroup());
    ext.faceGroup.Append(KvShlExtFaceGroup());
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const size_t a = static_cast<size_t>(4 * j + i);
            KvShlExtFaceGroup& g = ext.faceGroup[i < 2 ? 0 : 1];
            g.polygon.Append(kvtest::AddPolygon(shell, {v[a], v[a + 1], v[a + 5]}));
            g.polygon.Append(kvtest::AddPolygon(shell, {v[a], v[a + 5], v[a + 4]}));
        }
    shell.AutoComputeNormalAll(1, 1);
    shell.AutoComputeVertexNormalAll(1);
    Estimated e(shell, &ext, 0.1, 10.0, 500);
    ASSERT_TRUE(e.grid);
    EXPECT_DOUBLE_EQ(e.grid->GetMinSize(), 6.0);
    EXPECT_DOUBLE_EQ(e.grid->GetMaxSize(), 6.0);
    // The polygons carry their group's index afterwards.
    EXPECT_EQ(ext.faceGroup[1].polygon[0]->payload.Scratch(), 1);
}

}  // namespace
