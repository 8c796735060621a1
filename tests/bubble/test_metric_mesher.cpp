// The store's planar mesher judging triangles in the size field's metric.
#include <gtest/gtest.h>

#include <cmath>

#include "bubble/bubble_2d_advancing_front.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

class MetricMesherTest : public kvtest::BubbleTest {
protected:
    // The planar shell keeps its identity projection, so plane and space
    // coordinates agree and the numbers below stay exact.
    KvShell2dVertexHandle Add(double x, double y) { return mesher.AddVertex(KvVec3(x, y, 0.0), 0); }

    KvBubble2dAdvancingFront mesher{64};
    // Halves lengths along x: the square [0,2]×[0,1] is a unit square.
    kvtest::FunctionField stretched{kvtest::FunctionField::Constant(2.0, 1.0, 1.0)};
};

TEST_F(MetricMesherTest, ShapeMeasureIsTakenInTheMetric) {
    const double h = std::sqrt(3.0) / 2.0;
    // Equilateral once x is halved.
    KvShell2dVertexHandle a = Add(0.0, 0.0), b = Add(2.0, 0.0), c = Add(1.0, h);
    mesher.UpdateProjectedPosition();
    double plain = 0.0, metric = 0.0;
    ASSERT_EQ(mesher.GetTriangleShapeMeasure(plain, a, b, c), KVOK);
    EXPECT_GT(plain, 2.5);
    mesher.sizeField = &stretched;
    ASSERT_EQ(mesher.GetTriangleShapeMeasure(metric, a, b, c), KVOK);
    EXPECT_NEAR(metric, 2.0, 1e-12);

    // Sizes that cannot be inverted make the triangle the worst there is.
    kvtest::FunctionField flat(kvtest::FunctionField::Constant(2.0, 0.0, 1.0));
    mesher.sizeField = &flat;
    EXPECT_EQ(mesher.GetTriangleShapeMeasure(metric, a, b, c), KVERR);
    EXPECT_EQ(metric, 1e32);
    // A degenerate triangle too.
    KvShell2dVertexHandle d = Add(4.0, 0.0);
    mesher.sizeField = &stretched;
    EXPECT_EQ(mesher.GetTriangleShapeMeasure(metric, a, b, d), KVERR);
    EXPECT_EQ(metric, 1e32);
}

// Corners of a metric unit square: the fourth lies exactly on the metric
// circumcircle of the other three.
TEST_F(MetricMesherTest, AVertexOnTheMetricCircumcircleRejects) {
    struct Case {
        const char* name;
        double fourthX;
        bool field;
        KVBOOL accepted;
    };
    const Case cases[] = {
        {"on the circle, metric", 0.0, true, 0},
        {"just outside, metric", -1e-6, true, 1},
        {"inside, metric", 0.2, true, 0},
        // The plane test lets one vertex on the circle (within the
        // tolerance) pass.
        {"on the circle, plane", 0.0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesher.CleanUp();
        mesher.sizeField = nullptr;
        KvShell2dVertexHandle a = Add(0.0, 0.0), b = Add(2.0, 0.0), t = Add(2.0, 1.0);
        Add(c.fourthX, 1.0);
        // A frame around the square so that every corner lies in the lattice.
        Add(-1.0, -1.0);
        Add(3.0, 2.0);
        ASSERT_EQ(mesher.PrepareFront(4), KVOK);
        if (c.field) mesher.sizeField = &stretched;
        EXPECT_EQ(mesher.IsAcceptableTriangle(a, b, t), c.accepted);
    }
}

TEST_F(MetricMesherTest, WithoutAFieldBothTestsAreThePlaneOnes) {
    KvShell2dAdvancingFront plain(64);
    KvShell2dVertexHandle p[4], q[4];
    const double xy[4][2] = {{0.0, 0.0}, {3.0, 0.2}, {0.7, 1.1}, {1.2, 0.4}};
    for (int k = 0; k < 4; ++k) {
        p[k] = Add(xy[k][0], xy[k][1]);
        q[k] = plain.AddVertex(KvVec3(xy[k][0], xy[k][1], 0.0), 0);
    }
    ASSERT_EQ(mesher.PrepareFront(3), KVOK);
    ASSERT_EQ(plain.PrepareFront(3), KVOK);
    double m0 = 0.0, m1 = 0.0;
    mesher.GetTriangleShapeMeasure(m0, p[0], p[1], p[2]);
    plain.GetTriangleShapeMeasure(m1, q[0], q[1], q[2]);
    EXPECT_EQ(m0, m1);
    EXPECT_EQ(mesher.IsAcceptableTriangle(p[0], p[1], p[2]), plain.IsAcceptableTriangle(q[0], q[1], q[2]));
    EXPECT_EQ(mesher.IsAcceptableTriangle(p[0], p[1], p[3]), plain.IsAcceptableTriangle(q[0], q[1], q[3]));
}

}  // namespace
