// Whether a place beside a bubble is taken, and the face services that
// keep a new face bubble on its polygon.
#include <gtest/gtest.h>

#include <vector>

#include "bubble/store.h"
#include "foundation/kd_tree.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::FunctionField;

enum What { kFree, kNode, kEdgeA, kEdgeB, kFaceG1, kFaceG2 };

struct Placed {
    What what;
    KvVec3 position;
    bool marked = false;
};

// The bottom of a strip carries const edges A (0-1-2) and B (2-3); its
// first polygon is in face group 1, its second in group 2. P is the origin.
class OccupiedTest : public kvtest::BubbleTest {
protected:
    void SetUp() override {
        kvtest::BubbleTest::SetUp();
        bottom = kvtest::MakeStrip(store.shell, {0, 1, 2, 3});
        a = kvtest::MakeConstEdge(store, 0, {bottom[0], bottom[1], bottom[2]});
        b = kvtest::MakeConstEdge(store, 0, {bottom[2], bottom[3]});
        ASSERT_TRUE(a && b);
        polygon[0] = store.shell.FindNextPolygon(nullptr);
        polygon[1] = store.shell.FindNextPolygon(polygon[0]);
        store.shell.GetPolygon(polygon[0])->faceGroupId = 1;
        store.shell.GetPolygon(polygon[1])->faceGroupId = 2;
        uniform.SetSize(1.0);
        store.SetIsotropic(1);
    }

    // A bubble of the given kind; its link need not lie where it is.
    KvBubble* Make(const Placed& p) {
        KvBubble* bubble = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        bubble->position = p.position;
        switch (p.what) {
            case kFree:
                break;
            case kNode:
                bubble->SetKind(KV_BUBBLE_NODE);
                bubble->boundaryLink = store.shell.GetVertex(bottom[1]);
                break;
            case kEdgeA:
            case kEdgeB:
                bubble->SetKind(KV_BUBBLE_EDGE);
                bubble->boundaryLink = store.GetEdge((p.what == kEdgeA ? a : b)->edgeChain[0]);
                break;
            case kFaceG1:
            case kFaceG2:
                bubble->SetKind(KV_BUBBLE_FACE);
                bubble->boundaryLink = store.shell.GetPolygon(polygon[p.what == kFaceG1 ? 0 : 1]);
                break;
        }
        if (p.marked) bubble->SetDeletionState(KvBubbleDeletionState::Marked);
        return bubble;
    }

    // The centre of the given kind (in the tree when it is placed) and the
    // other bubbles, all in one tree; whether the origin is taken.
    KVBOOL Occupied(const Placed& centre, bool centreInTree, const std::vector<Placed>& others,
                    const KvTensorField* field = nullptr) {
        KvBubbleTree tree;
        KvBubble* c = Make(centre);
        if (centreInTree) tree.Add(c->position, c);
        for (const Placed& p : others) {
            KvBubble* bubble = Make(p);
            tree.Add(bubble->position, bubble);
        }
        return store.IsPositionOccupied(KvVec3(0, 0, 0), field ? field : &uniform, tree, c);
    }

    KvBubbleStore store;
    KvUniformField uniform;
    std::vector<KvShellVertexHandle> bottom;
    KvBubbleEdgeGroup* a = nullptr;
    KvBubbleEdgeGroup* b = nullptr;
    KvShellPolygonHandle polygon[2] = {nullptr, nullptr};
};

TEST_F(OccupiedTest, RulesOfTheCentreKinds) {
    const KvVec3 far(5, 5, 5);
    const KvVec3 near(0.5, 0, 0);
    const KvVec3 at(0, 0, 0);
    struct Case {
        const char* what;
        Placed centre;
        bool centreInTree;
        std::vector<Placed> others;
        KVBOOL occupied;
    } cases[] = {
        {"node centre, a bubble 1.19 away", {kNode, far}, false, {{kFree, {0, 1.19, 0}}}, 1},
        {"node centre, a bubble 1.21 away", {kNode, far}, false, {{kFree, {0, 1.21, 0}}}, 0},
        {"free centre, a bubble 1.19 away", {kFree, far}, false, {{kFaceG2, {0, 0, -1.19}}}, 1},
        {"free centre, a bubble 1.21 away", {kFree, far}, false, {{kFaceG2, {0, 0, -1.21}}}, 0},
        {"node centre, a marked bubble at P", {kNode, far}, false, {{kEdgeA, at, true}}, 0},
        {"edge centre, a marked bubble of its edge at P", {kEdgeA, far}, false, {{kEdgeA, at, true}}, 0},
        {"edge centre, face, free and other-edge bubbles", {kEdgeA, far}, false,
         {{kFaceG1, near}, {kFree, near}, {kEdgeB, near}}, 0},
        {"edge centre, a bubble of its edge", {kEdgeA, far}, false, {{kEdgeA, near}}, 1},
        {"edge centre, a node bubble", {kEdgeA, far}, false, {{kNode, near}}, 1},
        {"face centre, one free bubble near", {kFaceG1, far}, false, {{kFree, near}}, 0},
        {"face centre, a face bubble of another group", {kFaceG1, far}, false, {{kFaceG2, near}}, 0},
        {"face centre, a face bubble of its group", {kFaceG1, far}, false, {{kFaceG1, near}}, 1},
        // Once anything is near, a node or edge bubble anywhere in the box
        // (marked or farther than 1.2) takes the place.
        {"face centre, a far node once something is near", {kFaceG1, far}, false,
         {{kFree, near}, {kNode, {1.5, 1.5, 0}}}, 1},
        {"face centre, a marked far edge bubble once something is near", {kFaceG1, far}, false,
         {{kFree, near}, {kEdgeB, {-1.9, 0, 0}, true}}, 1},
        {"face centre, a far node and nothing near", {kFaceG1, far}, false, {{kNode, {1.5, 1.5, 0}}}, 0},
        // The centre itself in the tree.
        {"node centre near P", {kNode, near}, true, {}, 1},
        {"free centre near P", {kFree, near}, true, {}, 1},
        {"edge centre near P", {kEdgeA, near}, true, {}, 1},
        {"face centre near P", {kFaceG2, near}, true, {}, 1},
        {"face centre near P, other bubbles far", {kFaceG2, near}, true, {{kFree, far}}, 1},
        {"marked node centre at P", {kNode, at, true}, true, {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Occupied(c.centre, c.centreInTree, c.others), c.occupied) << c.what;
    }
}

TEST_F(OccupiedTest, AnisotropicFieldMeasuresInItsOwnFrame) {
    // Sizes 2, 1, 1 along axes turned a quarter about z: the long axis is y.
    FunctionField turned([](KvMatrix3x3& axes, double size[3], const KvVec3&) {
        const double m[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) axes.m[i] = m[i];
        size[0] = 2.0;
        size[1] = size[2] = 1.0;
    });
    store.SetIsotropic(0);
    const KvVec3 far(9, 9, 9);
    struct Case {
        KvVec3 other;
        KVBOOL occupied;
    } cases[] = {
        {{0, 2.3, 0}, 1},    // 1.15 along the long axis
        {{0, 2.5, 0}, 0},    // 1.25
        {{1.1, 0, 0}, 1},    // 1.1 along the second axis
        {{1.3, 0, 0}, 0},    // 1.3
        {{0, 1.6, 0.8}, 1},  // (0.8, 0.8): 1.13
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Occupied({kFree, far}, false, {{kFree, c.other}}, &turned), c.occupied)
            << c.other.x << " " << c.other.y << " " << c.other.z;
    }
}

// ---- the face services ----

class FaceServiceTest : public kvtest::BubbleTest {
protected:
    KvBubbleStore store;
};

TEST_F(FaceServiceTest, InsideTestsOfTrianglesAndPolygons) {
    // A triangle and a quad in the plane z = 1, the quad with its frame.
    const auto v = kvtest::AddVertices(store.shell, {{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {4, 0, 1}, {4, 2, 1}});
    KvShellPolygonHandle triangle = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
    KvShellPolygonHandle quad = kvtest::AddPolygon(store.shell, {v[1], v[4], v[5], v[2]});
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    const KvBubbleFace* t = store.shell.GetPolygon(triangle);
    KvBubbleFace* q = store.shell.GetPolygon(quad);
    struct Case {
        const char* what;
        const KvBubbleFace* face;
        KvVec3 point;
        KvSide side;
    } cases[] = {
        {"inside the triangle", t, {1.5, 0.5, 1}, KVINSIDE},
        {"outside the triangle", t, {0.5, 1.5, 1}, KVOUTSIDE},
        {"inside the quad", q, {3, 1, 1}, KVINSIDE},
        {"inside the quad, off its plane", q, {3, 1, -2}, KVINSIDE},
        {"outside the quad", q, {5, 1, 1}, KVOUTSIDE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.face->CheckInside(store.shell, c.point), c.side) << c.what;
    // A polygon without its frame sends every point over the boundary.
    q->ClearProjectedVertex();
    EXPECT_EQ(q->CheckInside(store.shell, KvVec3(3, 1, 1)), KVOUTSIDE);
}

TEST_F(FaceServiceTest, ProjectionOntoThePlaneAndTheNormal) {
    const auto v = kvtest::AddVertices(store.shell, {{0, 0, 1}, {1, 0, 2}, {0, 1, 1}});
    KvShellPolygonHandle p = kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
    const double h = std::sqrt(0.5);
    store.shell.SetNormalOfPolygon(p, KvVec3(-h, 0, h));  // the plane z = x + 1
    const KvBubbleFace* face = store.shell.GetPolygon(p);
    EXPECT_TRUE(face->GetNormal(store.shell) == KvVec3(-h, 0, h));
    const KvVec3 projected = face->ProjectPoint(store.shell, KvVec3(3, 5, 0));
    EXPECT_NEAR(projected.z - projected.x, 1.0, 1e-12);
    EXPECT_NEAR(projected.y, 5.0, 1e-12);
    EXPECT_NEAR((projected - KvVec3(1, 5, 2)).Length(), 0.0, 1e-12);
}

}  // namespace
