/*
 * Exercises a field that stores axes and three sizes at the nodes of a box grid and blends them in
 * between. The tests that query build a grid, edit its nodes, attach a sub-grid if they need one,
 * and call PrepareAllCells before the first query. That step lines up the corner frames of a cell,
 * so node edits belong before it. A sub-grid answers inside its own box, and scaling and the
 * isotropic flag reach down to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "field/tensor_field_grid.h"
#include "tests/field/tensor_fixtures.h"

namespace {

using kvtest::ExpectOrthonormal;
using kvtest::MakeTensorGrid;

struct Tensor {
    KvMatrix3x3 axes;
    double s[3] = {0, 0, 0};
};

Tensor Query(const KvTensorField& f, const KvVec3& p) {
    Tensor t;
    f.GetTensor(t.axes, t.s[0], t.s[1], t.s[2], p, nullptr);
    return t;
}

void ExpectIdentityWithSizes(const Tensor& t, double s1, double s2, double s3) {
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_NEAR(t.axes.v(r, c), r == c ? 1.0 : 0.0, 1e-12) << r << "," << c;
    EXPECT_NEAR(t.s[0], s1, 1e-12);
    EXPECT_NEAR(t.s[1], s2, 1e-12);
    EXPECT_NEAR(t.s[2], s3, 1e-12);
}

// A one-cell grid over the unit cube, identity axes and sizes 2, 3, 4 at every
// node, with one corner changed by the case.
struct CornerCase {
    const char* name;
    std::function<void(KvTensorGridNode&)> change;
};

TEST(TensorFieldGrid, CellPreparationMatchesCornerFramesToTheFirstCorner) {
    const CornerCase cases[] = {
        {"unchanged", [](KvTensorGridNode&) {}},
        // Axes listed as (y, z, x) with their sizes: the same tensor.
        {"permuted axes",
         [](KvTensorGridNode& n) {
             // The slots now hold y, z and x with sizes 3, 4 and 2. Blending slot by slot would
             // mix x with y and 2 with 3, so preparation must first find the matching order.
             n.axis1.Set(0, 1, 0);
             n.axis2.Set(0, 0, 1);
             n.axis3.Set(1, 0, 0);
             n.size1 = 3;
             n.size2 = 4;
             n.size3 = 2;
         }},
        // −x must be turned, not averaged against +x into nothing.
        {"negated axes",
         [](KvTensorGridNode& n) {
             n.axis1.Set(-1, 0, 0);
             n.axis2.Set(0, -1, 0);
         }},
    };
    for (const CornerCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvTensorFieldGrid g;
        MakeTensorGrid(g, 1, 1, 1, KvVec3(0, 0, 0), KvVec3(1, 1, 1), 2, 3, 4);
        c.change(*g.GetGrid(1, 1, 0));
        g.PrepareAllCells();
        // The second point gives the changed corner 0.9 · 0.9 · 0.9 = 0.729 of the weight. Left
        // unturned, the negated x axis would blend to 0.271 − 0.729 = −0.458.
        for (const KvVec3& p : {KvVec3(0.5, 0.5, 0.5), KvVec3(0.9, 0.9, 0.1), KvVec3(0.2, 0.7, 0.4)})
            ExpectIdentityWithSizes(Query(g, p), 2, 3, 4);
    }
}

TEST(TensorFieldGrid, ConstantGridAnswersEverywhereAlsoFarOutside) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 1, 1, 1, KvVec3(0, 0, 0), KvVec3(1, 1, 1), 2, 3, 4);
    g.PrepareAllCells();
    // Points far outside, and even NaN, must end up in a valid cell; the nodes are alike, so it
    // does not matter which.
    for (const KvVec3& p : {KvVec3(0.5, 0.5, 0.5), KvVec3(1, 1, 1), KvVec3(-1e9, 3, 1e12), KvVec3(NAN, 0, 0)}) {
        SCOPED_TRACE(p.Txt("%g %g %g"));
        ExpectIdentityWithSizes(Query(g, p), 2, 3, 4);
        KvMatrix3x3 axes;
        double s = 0;
        g.GetTensorIsotropic(axes, s, p, nullptr);
        EXPECT_EQ(s, 2.0);
        EXPECT_EQ(g.GetSize(p, nullptr), 2.0);
    }
    EXPECT_EQ(g.GetFieldType(), KV_FIELD_TENSOR_GRID);
    EXPECT_EQ(g.CanSave(), 1);
}

TEST(TensorFieldGrid, ParallelBlendedAxesStillGiveAnOrthonormalFrame) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 2, 1, 1, KvVec3(0, 0, 0), KvVec3(2, 1, 1), 1, 1, 1);
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 1; ++j)
            for (int k = 0; k <= 1; ++k) {
                KvTensorGridNode* n = g.GetGrid(i, j, k);
                n->axis1.Set(0.6, 0.8, 0);
                // With axis 2 equal to axis 1 the blend offers no second direction. The query must
                // find one itself and keep axis 1 as the first column, (0.6, 0.8, 0).
                n->axis2 = n->axis1;
            }
    g.PrepareAllCells();
    for (const KvVec3& p : {KvVec3(0.3, 0.3, 0.3), KvVec3(1.7, 0.1, 0.9)}) {
        const Tensor t = Query(g, p);
        ExpectOrthonormal(t.axes);
        EXPECT_NEAR(t.axes.v(1, 1), 0.6, 1e-12);
        EXPECT_NEAR(t.axes.v(2, 1), 0.8, 1e-12);
    }
}

TEST(TensorFieldGrid, InterpolationBlendsSizesAndKeepsFramesOrthonormal) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 3, 2, 2, KvVec3(-1, -1, -1), KvVec3(2, 1, 1), 1, 1, 1);
    // Sizes linear in x; frames turning about z with x.
    for (int i = 0; i <= 3; ++i)
        for (int j = 0; j <= 2; ++j)
            for (int k = 0; k <= 2; ++k) {
                KvTensorGridNode* n = g.GetGrid(i, j, k);
                // Node i lies at x = i − 1. A blend of two unit vectors 0.3 rad apart is shorter
                // than 1, so the result has to be normalised again.
                const double a = 0.3 * i;
                n->axis1.Set(std::cos(a), std::sin(a), 0);
                n->axis2.Set(-std::sin(a), std::cos(a), 0);
                n->size1 = 1 + i;
                n->size2 = 2 + i;
                n->size3 = 5;
            }
    g.PrepareAllCells();
    for (double x : {-1.0, -0.25, 0.5, 1.75}) {
        const Tensor t = Query(g, KvVec3(x, 0.2, -0.3));
        ExpectOrthonormal(t.axes);
        EXPECT_NEAR(t.s[0], 1 + (x + 1), 1e-12);
        EXPECT_NEAR(t.s[1], 2 + (x + 1), 1e-12);
        EXPECT_NEAR(t.s[2], 5, 1e-12);
    }
}

TEST(TensorFieldGrid, ScaleMovesTheGridAndMultipliesTheSizesOfTheChain) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 2, 2, 2, KvVec3(0, 0, 0), KvVec3(4, 4, 4), 1, 1, 1);
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j)
            for (int k = 0; k <= 2; ++k) {
                KvTensorGridNode* n = g.GetGrid(i, j, k);
                n->size1 = 1 + i + j;
                n->size2 = 2 + k;
                n->size3 = 3 + i * k;
            }
    auto* sub = new KvTensorFieldGrid;
    MakeTensorGrid(*sub, 1, 1, 1, KvVec3(0, 0, 0), KvVec3(1, 1, 1), 7, 8, 9);
    g.SetSubGrid(sub);
    g.PrepareAllCells();
    // The first point lies in the sub-grid's box and gets 7, 8, 9; the other two are answered by
    // the outer grid.
    const KvVec3 points[] = {{0.5, 0.5, 0.5}, {1.3, 2.9, 3.1}, {3.9, 0.2, 2.2}};
    std::vector<Tensor> before;
    for (const KvVec3& p : points) before.push_back(Query(g, p));
    EXPECT_EQ(g.Scale(2.0), 1);
    // Scale stretches the boxes along with the sizes, so the old answer turns up doubled at twice
    // the point: the first one moves to (1, 1, 1) and gives 14, 16, 18. The prepared cells stay
    // usable without another PrepareAllCells.
    for (size_t i = 0; i < before.size(); ++i)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(Query(g, points[i] * 2.0).s[a], 2 * before[i].s[a], 1e-12);
    EXPECT_EQ(g.MultiplySize(0.5), 1);
    for (size_t i = 0; i < before.size(); ++i)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(Query(g, points[i] * 2.0).s[a], before[i].s[a], 1e-12);
}

TEST(TensorFieldGrid, SubGridAnswersInsideItsBoxAndWithinTheTolerance) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 2, 2, 2, KvVec3(0, 0, 0), KvVec3(4, 4, 4), 1, 1, 1);
    auto* sub = new KvTensorFieldGrid;
    MakeTensorGrid(*sub, 1, 1, 1, KvVec3(1, 1, 1), KvVec3(2, 2, 2), 5, 6, 7);
    g.SetSubGrid(sub);
    g.PrepareAllCells();
    EXPECT_EQ(Query(g, KvVec3(1.5, 1.5, 1.5)).s[2], 7.0);
    EXPECT_EQ(Query(g, KvVec3(2 + 0.5 * KvTolerance, 1.5, 1.5)).s[2], 7.0);
    EXPECT_EQ(Query(g, KvVec3(2 + 2 * KvTolerance, 1.5, 1.5)).s[2], 1.0);
}

TEST(TensorFieldGrid, NodeAccessOutOfRange) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 2, 3, 4, KvVec3(0, 0, 0), KvVec3(1, 1, 1), 1, 1, 1);
    g.GetGrid(0, 0, 0)->size1 = 42;
    testing::internal::CaptureStdout();
    // With 2 cells in x the node indices run from 0 to 2, so 3 is one too many. GetGrid then
    // returns node (0, 0, 0) instead of null, and writing through that pointer would change a real
    // node.
    const KvTensorGridNode* n = g.GetGrid(3, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KvTensorFieldGrid::GetGrid()\n  Index out of range.\n");
    EXPECT_EQ(n, g.GetGrid(0, 0, 0));
    KvTensorGridNode copy;
    // A failed GetNode must leave the −1 in copy, and a failed SetNode must not put it into a
    // node.
    copy.size1 = -1;
    const int outside[3][3] = {{-1, 0, 0}, {0, 4, 0}, {0, 0, 5}};
    for (const auto& ijk : outside) {
        EXPECT_EQ(g.GetNode(copy, ijk[0], ijk[1], ijk[2]), 0);
        EXPECT_EQ(g.SetNode(copy, ijk[0], ijk[1], ijk[2]), 0);
    }
    EXPECT_EQ(copy.size1, -1);
    EXPECT_EQ(g.GetNode(copy, 2, 3, 4), 1);
    EXPECT_EQ(copy.size1, 1);
    EXPECT_EQ(g.GetNode(copy, 0, 0, 0), 1);
    EXPECT_EQ(copy.size1, 42);
}

TEST(TensorFieldGrid, CreationRefusalsAndFarCellIndices) {
    KvTensorFieldGrid g;
    EXPECT_EQ(g.Create(0, 1, 1, KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 0);
    EXPECT_EQ(g.GetNumNode(), 0);
    // Three times 2^20 cells multiply to 2^60, more than an int can count; the grid must stay
    // empty.
    EXPECT_EQ(g.Create(1 << 20, 1 << 20, 1 << 20, KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 0);
    EXPECT_EQ(g.GetNumCellX(), 0);
    // Corners in any order.
    ASSERT_EQ(g.Create(2, 2, 2, KvVec3(4, 4, 4), KvVec3(0, 0, 0)), 1);
    EXPECT_EQ(g.min, KvVec3(0, 0, 0));
    int i = 0, j = 0, k = 0;
    // Cells are 2 wide, so 3.9 falls in cell 1. Far coordinates are clamped to ±2^30, as
    // converting a double beyond the int range is undefined.
    g.GetCellIndex(i, j, k, KvVec3(-1e300, 1e300, 3.9));
    EXPECT_EQ(i, -(1 << 30));
    EXPECT_EQ(j, 1 << 30);
    EXPECT_EQ(k, 1);
}

TEST(TensorFieldGrid, IsotropicFlagFollowsTheSizesDownTheChain) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 2, 2, 2, KvVec3(0, 0, 0), KvVec3(1, 1, 1), 1, 1, 1);
    auto* sub = new KvTensorFieldGrid;
    MakeTensorGrid(*sub, 1, 1, 1, KvVec3(0, 0, 0), KvVec3(0.5, 0.5, 0.5), 1, 1, 1);
    g.SetSubGrid(sub);
    g.UpdateIsotropicFlag();
    EXPECT_EQ(g.IsIsotropic(), 1);
    // One update on g refreshes both flags, yet each grid judges its own nodes: the 1.001 here
    // makes only the sub-grid anisotropic, and half a tolerance in g still counts as equal.
    sub->GetGrid(1, 0, 1)->size3 = 1.001;
    g.GetGrid(2, 1, 0)->size2 = 1 + 0.5 * KvTolerance;
    g.UpdateIsotropicFlag();
    EXPECT_EQ(g.IsIsotropic(), 1);
    EXPECT_EQ(sub->IsIsotropic(), 0);
    g.GetGrid(2, 1, 0)->size3 = 1.001;
    g.UpdateIsotropicFlag();
    EXPECT_EQ(g.IsIsotropic(), 0);
}

TEST(TensorFieldGrid, ConcurrentQueriesGiveTheOneThreadAnswers) {
    KvTensorFieldGrid g;
    MakeTensorGrid(g, 4, 4, 4, KvVec3(0, 0, 0), KvVec3(1, 1, 1), 1, 2, 3);
    for (int i = 0; i <= 4; ++i) {
        // On the line j = k = 2 axis 1 becomes z and axis 3 becomes −x, so cells touching it hold
        // frames that differ from corner to corner.
        g.GetGrid(i, 2, 2)->axis1.Set(0, 0, 1);
        g.GetGrid(i, 2, 2)->axis3.Set(-1, 0, 0);
    }
    g.PrepareAllCells();
    std::vector<KvVec3> points;
    for (int n = 0; n < 200; ++n) points.emplace_back(0.005 * n, 0.37, 0.41 + 0.001 * n);
    std::vector<double> expected;
    for (const KvVec3& p : points) expected.push_back(Query(g, p).axes.v(1, 1) + Query(g, p).s[1]);
    // One counter per thread, so no two threads write the same variable; they are read after the
    // join.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t n = 0; n < points.size(); ++n) {
                const Tensor q = Query(g, points[n]);
                // The comparison can be exact because the grid is unchanged and the same point
                // takes the same steps in any thread.
                if (q.axes.v(1, 1) + q.s[1] != expected[n]) ++wrong[t];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
