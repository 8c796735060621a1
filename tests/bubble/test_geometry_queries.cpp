// Geometry of one bubble: the reach of its ellipsoid, the corners of its
// box, its boundary normal and face groups, the frame of an edge bubble
// beside a face bubble.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

// The matrix is stored row by row, so entry r of column j goes to m[r * 3 + j]; the y of c0, for
// instance, lands in m[3]. The columns are taken as given, neither normalised nor checked, which
// lets a test pass a zero column on purpose.
KvMatrix3x3 FrameFromColumns(const KvVec3& c0, const KvVec3& c1, const KvVec3& c2) {
    KvMatrix3x3 m;
    const KvVec3 c[3] = {c0, c1, c2};
    for (int j = 0; j < 3; ++j)
        for (int r = 0; r < 3; ++r) m.m[r * 3 + j] = c[j][r];
    return m;
}

// Inverse of FrameFromColumns for one column; j must be 0, 1 or 2.
KvVec3 Column(const KvMatrix3x3& m, int j) { return KvVec3(m.m[j], m.m[3 + j], m.m[6 + j]); }

// Compares by the length of the difference, so one tolerance covers all three components; a
// failure prints only a, the computed vector.
void ExpectNear(const KvVec3& a, const KvVec3& b, const char* what) {
    EXPECT_NEAR((a - b).Length(), 0.0, 1e-12) << what << ": " << a.x << " " << a.y << " " << a.z;
}

class GeometryQueryTest : public kvtest::BubbleTest {};

// The expected radius is 1 / sqrt(sum of (u_i / size_i)^2) for the unit direction u. For the
// diagonal case the sum is (1 + 1/4 + 1/9) / 3 = 49/108, which gives a radius of about 1.485.
TEST_F(GeometryQueryTest, EllipsoidRadiusAlongADirection) {
    const double c = std::cos(0.5), s = std::sin(0.5);
    // A frame turned by 0.5 radians about z. It must stay orthonormal: only then do the components
    // in along, divided by the length of d, describe a unit direction.
    const KvVec3 u(c, s, 0), v(-s, c, 0), w(0, 0, 1);
    const KvMatrix3x3 identity = FrameFromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const KvMatrix3x3 turned = FrameFromColumns(u, v, w);
    struct Case {
        const char* what;
        KvMatrix3x3 axes;
        double size[3];
        // The direction by its components along the axes (any length).
        double along[3];
    } cases[] = {
        {"first axis", identity, {1, 2, 3}, {1, 0, 0}},
        {"third axis, long direction", identity, {1, 2, 3}, {0, 0, 40}},
        {"diagonal", identity, {1, 2, 3}, {1, 1, 1}},
        {"turned frame, second axis", turned, {0.5, 4, 2}, {0, -2, 0}},
        {"turned frame, oblique", turned, {0.5, 4, 2}, {0.3, -0.2, 0.9}},
    };
    for (const Case& k : cases) {
        // Building d from the axes means its components in the frame are known beforehand, so the
        // expected value needs no matrix inverse.
        const KvVec3 d = Column(k.axes, 0) * k.along[0] + Column(k.axes, 1) * k.along[1] +
                         Column(k.axes, 2) * k.along[2];
        const double len = d.Length();
        double sum = 0.0;
        for (int i = 0; i < 3; ++i) sum += std::pow(k.along[i] / len / k.size[i], 2);
        double radius = -1.0;
        ASSERT_EQ(KvGetEllipsoidRadius(radius, k.axes, k.size, d), KVOK) << k.what;
        EXPECT_NEAR(radius, 1.0 / std::sqrt(sum), 1e-12) << k.what;
    }
    // No answer for a direction too short for the radii, nor for flat axes.
    const double size[3] = {1, 1, 1};
    double radius = -1.0;
    EXPECT_EQ(KvGetEllipsoidRadius(radius, identity, size, KvVec3(1e-7, 0, 0)), KVERR);
    // With a zero third column no combination of the axes can reach the z part of (1, 1, 1).
    const KvMatrix3x3 flat = FrameFromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 0});
    EXPECT_EQ(KvGetEllipsoidRadius(radius, flat, size, KvVec3(1, 1, 1)), KVERR);
}

TEST_F(GeometryQueryTest, CornerOffsetsInTheirOrder) {
    KvVec3 corner[8];
    // The magnitudes 1, 10 and 100 differ, so a swapped axis shows up as well as a wrong sign. The
    // third axis changes sign fastest and the first slowest, starting from plus: corner 5 is (-1,
    // -10, 100).
    KvBubbleMakeCornerOffset(corner, KvVec3(1, 0, 0), KvVec3(0, 10, 0), KvVec3(0, 0, 100));
    const KvVec3 expected[8] = {{1, -10, -100},  {1, -10, 100},  {1, 10, -100},  {1, 10, 100},
                                {-1, -10, -100}, {-1, -10, 100}, {-1, 10, -100}, {-1, 10, 100}};
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(corner[i] == expected[i]) << i;
}

// Boundary bubbles on the folded square.
class BoundaryBubbleTest : public kvtest::FoldedSquareTest {
protected:
    // The link is untyped, so the caller must pair it with the kind: a polygon for a face bubble,
    // an edge for an edge bubble.
    KvBubble* Bubble(uint32_t kind, void* link, const KvVec3& p = KvVec3()) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_TOFU);
        b->SetKind(kind);
        b->boundaryLink = link;
        b->position = p;
        return b;
    }
    KvBubble* Face(KvShellPolygonHandle p) { return Bubble(KV_BUBBLE_FACE, store.shell.GetPolygon(p)); }
    KvBubble* Edge(KvBubbleEdgeGroup* g) { return Bubble(KV_BUBBLE_EDGE, store.GetEdge(g->edgeChain[0])); }
    // The bubble is made through the store and read back from the vertex, which records it as its
    // node bubble.
    KvBubble* Node(int i) {
        store.AddNodeBubble(v[i], KV_BUBBLE_TOFU, nullptr);
        return store.shell.GetVertex(v[i])->nodeBubble;
    }
};

TEST_F(BoundaryBubbleTest, NormalAtABubble) {
    // On the fold the normals (0, 0, 1) and (-1, 0, 0) add up to (-1, 0, 1), of length sqrt(2), so
    // each nonzero component becomes sqrt(0.5).
    const double h = std::sqrt(0.5);
    struct Case {
        const char* what;
        KvBubble* bubble;
        KVRESULT result;
        KvVec3 normal;
    } cases[] = {
        {"face bubble", Face(wall), KVOK, {-1, 0, 0}},
        {"edge bubble on a flat seam", Edge(seam), KVOK, {0, 0, 1}},
        {"edge bubble on the fold", Edge(fold), KVOK, {-h, 0, h}},
        {"node inside the flat part", Node(0), KVOK, {0, 0, 1}},
        {"node on the fold", Node(1), KVOK, {-h, 0, h}},
        {"free bubble", Bubble(KV_BUBBLE_FREE, nullptr), KVERR, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starting from 9s shows that a refused query still sets the normal to zero, as the free
        // bubble's row expects.
        KvVec3 n(9, 9, 9);
        EXPECT_EQ(store.GetBubbleNormal(n, c.bubble), c.result) << c.what;
        ExpectNear(n, c.normal, c.what);
    }
    // Normals that cancel give no normal.
    store.shell.SetNormalOfPolygon(high, KvVec3(0, 0, -1));
    KvVec3 n;
    // Picks the seam bubble by its place in the table, so reordering the rows would break this
    // check.
    EXPECT_EQ(store.GetBubbleNormal(n, cases[1].bubble), KVERR);
}

TEST_F(BoundaryBubbleTest, FaceGroupsOfABubble) {
    struct Case {
        const char* what;
        KvBubble* bubble;
        std::vector<int32_t> on;
    } cases[] = {
        {"face bubble", Face(low), {1}},
        {"edge bubble on the fold", Edge(fold), {1, 2}},
        {"node at a corner of the wall", Node(4), {2}},
        {"node on the fold", Node(2), {1, 2}},
        {"free bubble", Bubble(KV_BUBBLE_FREE, nullptr), {}},
    };
    for (const Case& c : cases)
        for (int32_t id = -1; id <= 3; ++id) {
            // Groups -1, 0 and 3 appear in no row, so they must give 0 for every bubble, the free
            // one included.
            const bool on = std::find(c.on.begin(), c.on.end(), id) != c.on.end();
            EXPECT_EQ(store.IsBubbleOnFaceGroup(c.bubble, id), on ? 1 : 0) << c.what << " group " << id;
        }
}

TEST_F(BoundaryBubbleTest, EdgeFaceFrame) {
    KvBubble* face = Face(low);
    KvBubble* edge = Edge(fold);  // from v1 (1, 0, 0) to v2 (1, 1, 0)
    KvMatrix3x3 frame;
    ASSERT_EQ(store.GetEdgeFaceFrame(frame, face, edge), KVOK);
    // The third column is the cross product in this order: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
    // Swapping the factors would flip its sign.
    ExpectNear(Column(frame, 0), {0, 0, 1}, "normal");
    ExpectNear(Column(frame, 1), {0, 1, 0}, "edge");
    ExpectNear(Column(frame, 2), {-1, 0, 0}, "normal x edge");

    // The argument order counts: the face bubble comes first, and the same pair swapped is
    // refused.
    EXPECT_EQ(store.GetEdgeFaceFrame(frame, edge, face), KVERR);
    EXPECT_EQ(store.GetEdgeFaceFrame(frame, face, Face(high)), KVERR);
    EXPECT_EQ(store.GetEdgeFaceFrame(frame, face, Node(0)), KVERR);
    // An edge without length has no direction.
    store.shell.ModifyVertexPosition(v[2], KvVec3(1, 0, 0));
    // Both ends of the fold are now at (1, 0, 0). The move comes last because the checks above
    // need the fold at its full length.
    EXPECT_EQ(store.GetEdgeFaceFrame(frame, face, edge), KVERR);
}

TEST_F(BoundaryBubbleTest, GeodesicNeighbourNeedsTwoFaceBubbles) {
    KvVec3 p, end;
    EXPECT_EQ(store.GetGeodesicNeighbourPosition(p, end, Face(low), Edge(fold)), KVERR);
}

}  // namespace
