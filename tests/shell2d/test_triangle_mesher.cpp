/*
 * Exercises the 2D triangle mesher on small hand-built meshes: first how triangles are listed,
 * looked up by edge, refused and cleared, then when a shared edge is swapped. Points go in first
 * and draw search keys from the same running sequence as triangles, so the expected keys follow
 * from creation order. Triangles come from Make, which registers them, and the tests read the
 * result back through All and Count. The swap tests call the single-edge functions directly, then
 * the improvement pass, where a table of invented measures takes the place of geometry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "planar_fixture.h"
#include "shell2d/triangle_mesher.h"

namespace {

using kvtest::AddPoints;
using Handle = KvShell2dVertexHandle;

// The corners must be set before AddTriangle, because the edge table files a triangle under its
// vertex pairs. EXPECT is used since a gtest ASSERT cannot return from a function that yields a
// handle.
KvShell2dTriangleHandle Make(KvShell2dTriangleMesher& m, Handle a, Handle b, Handle c) {
    KvShell2dTriangleHandle t = m.CreateNewTriangle();
    t->payload.vertex[0] = a;
    t->payload.vertex[1] = b;
    t->payload.vertex[2] = c;
    EXPECT_EQ(m.GetTriangleSearchTable().AddTriangle(&m, t), 1);
    return t;
}

// A null argument asks for the first triangle, and a null result ends the walk.
std::vector<KvShell2dTriangleHandle> All(const KvShell2dTriangleMesher& m) {
    std::vector<KvShell2dTriangleHandle> out;
    for (auto t = m.FindNextTriangle(nullptr); t; t = m.FindNextTriangle(t)) out.push_back(t);
    return out;
}

// An edge without triangles yields a null list rather than an empty one, so null counts as 0.
int Count(KvShell2dTriangleMesher& m, Handle a, Handle b) {
    auto* list = m.FindTriangleListByEdge(a, b);
    return list ? static_cast<int>(list->GetN()) : 0;
}

TEST(Shell2dTriangles, ListKeepsCreationOrderThroughDeletions) {
    KvShell2dTriangleMesher m(16);
    EXPECT_EQ(m.FindNextTriangle(nullptr), nullptr);
    auto v = AddPoints(m, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    auto t1 = Make(m, v[0], v[1], v[2]);
    auto t2 = Make(m, v[1], v[3], v[2]);
    auto t3 = Make(m, v[0], v[1], v[3]);
    EXPECT_EQ(All(m), (std::vector<KvShell2dTriangleHandle>{t1, t2, t3}));
    // The four points took keys 1 to 4, so t1, t2 and t3 hold 5, 6 and 7.
    EXPECT_EQ(m.GetTriangle(t2)->searchKey, 6u);  // keys continue the shell's sequence
    EXPECT_EQ(m.DeleteTriangle(t1), 1);
    EXPECT_EQ(m.FindNextTriangle(nullptr), t2);
    EXPECT_EQ(m.DeleteTriangle(t3), 1);
    EXPECT_EQ(All(m), (std::vector<KvShell2dTriangleHandle>{t2}));
    // 7 was the key of the deleted t3, so the key lookup must have forgotten it while 6 still
    // answers.
    EXPECT_EQ(m.GetTriangleSearchTable().FindTriangle(7), nullptr);
    EXPECT_EQ(m.GetTriangleSearchTable().FindTriangle(6), t2);
}

TEST(Shell2dTriangles, EdgesFindTheirTrianglesFromEitherEnd) {
    KvShell2dTriangleMesher m(4);
    auto v = AddPoints(m, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}});
    // The keys are neither rising nor falling around the triangle: 5 to 9 goes up, 9 to 2 goes
    // down. An edge lookup that depended on corner order would miss one of them.
    Handle k5 = v[4], k9 = v[8], k2 = v[1];  // vertices with search keys 5, 9 and 2
    ASSERT_EQ(m.GetSearchKey(k9), 9u);
    auto t = Make(m, k5, k9, k2);
    EXPECT_EQ(Count(m, k9, k2), 1);
    EXPECT_EQ(Count(m, k2, k9), 1);
    EXPECT_EQ(Count(m, k5, k2), 1);
    EXPECT_EQ(Count(m, k5, v[0]), 0);

    // u runs along the shared edge from k2 to k9, t from k9 to k2, yet both land in the same list.
    auto u = Make(m, k2, k9, v[0]);
    EXPECT_EQ(Count(m, k9, k2), 2);
    m.DeleteTriangle(t);
    EXPECT_EQ(Count(m, k2, k9), 1);
    EXPECT_EQ((*m.FindTriangleListByEdge(k2, k9))[0], u);
    m.DeleteTriangle(u);
    EXPECT_EQ(m.FindTriangleListByEdge(k2, k9), nullptr);
}

TEST(Shell2dTriangles, ForeignAndUnregisteredTrianglesAreRefused) {
    KvShell2dTriangleMesher mine(16), other(16);
    auto v = AddPoints(mine, {{0, 0}, {1, 0}, {0, 1}});
    auto w = AddPoints(other, {{0, 0}, {1, 0}, {0, 1}});
    Make(mine, v[0], v[1], v[2]);
    auto foreign = Make(other, w[0], w[1], w[2]);
    // GetTriangle and DeleteTriangle turn down a foreign handle silently, while FindNextTriangle
    // below also prints a message.
    testing::internal::CaptureStdout();
    EXPECT_EQ(mine.GetTriangle(foreign), nullptr);
    EXPECT_EQ(mine.DeleteTriangle(foreign), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(mine.FindNextTriangle(foreign), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvShell2dTriangleMesh::FindNextTriangle()\n  Tried to access to a triangle by a handle of another mesh\n");
    EXPECT_EQ(other.GetNumTriangle(), 1);

    // The tag shows up as the "T3" prefix in the second message expected below.
    mine.messageTag = 3;
    KvShell2dTriangleHandle bare = mine.CreateNewTriangle();  // never entered in the tables
    for (int i = 0; i < 3; ++i) bare->payload.vertex[i] = v[i];
    testing::internal::CaptureStdout();
    // The edge table is called directly, as the triangle was created but never passed to
    // AddTriangle. The failure is reported twice, by the hash table and by its caller.
    EXPECT_EQ(mine.GetTriangleSearchTable().edgToTriTable.DeleteTriangle(&mine, bare), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvFixedLengthToMultiHashTable::DeleteElement()\n  Objective not found.\n"
              "T3 KvShell2dTriangleMeshEdgToTriTable::DeleteTriangle 119  Cannot delete an element!\n");
}

TEST(Shell2dTriangles, CleanUpEmptiesEverythingAndKeysGoOn) {
    KvShell2dTriangleMesher m(16);
    auto v = AddPoints(m, {{0, 0}, {1, 0}, {0, 1}});
    m.AddConstEdge(v[0], v[1]);
    Make(m, v[0], v[1], v[2]);
    m.CleanUp();
    EXPECT_EQ(m.GetNumTriangle(), 0);
    EXPECT_EQ(m.GetNumVertex(), 0);
    auto w = AddPoints(m, {{0, 0}, {1, 0}, {0, 1}});
    // Three vertices and one triangle used keys 1 to 4, and the const edge took none. CleanUp does
    // not restart the sequence, so the new vertices get 5 to 7 and the triangle 8.
    EXPECT_EQ(m.GetSearchKey(w[0]), 5u);
    auto t = Make(m, w[0], w[1], w[2]);
    EXPECT_EQ(t->payload.searchKey, 8u);
    EXPECT_EQ(m.GetNumTriangle(), 1);
}

// A mesher whose measure is read from a table, so that the swapping rule can
// be driven case by case. Unknown triangles measure 2.
struct TableMesher : KvShell2dTriangleMesher {
    // Keys are sorted corner triples, so a triangle is found whatever corner it is named from.
    std::map<std::vector<Handle>, double> measure;
    TableMesher() : KvShell2dTriangleMesher(16) {}
    void Set(Handle a, Handle b, Handle c, double m) {
        std::vector<Handle> key = {a, b, c};
        std::sort(key.begin(), key.end());
        measure[key] = m;
    }
    KVRESULT GetTriangleShapeMeasure(double& m, Handle a, Handle b, Handle c) override {
        std::vector<Handle> key = {a, b, c};
        std::sort(key.begin(), key.end());
        auto it = measure.find(key);
        m = it == measure.end() ? 2.0 : it->second;
        return 1;
    }
};

TEST(Shell2dSwap, ConvexQuadFlipsKeepingOrientation) {
    KvShell2dTriangleMesher m(16);
    auto v = AddPoints(m, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    auto t1 = Make(m, v[0], v[1], v[2]);
    auto t2 = Make(m, v[0], v[2], v[3]);
    Handle diagonal[2], corners[2][3];
    KvShell2dTriangleHandle old[2];
    // The edge is passed as (2, 0) although t1 and t2 were built with 0 first; the end order does
    // not matter. The outputs are the new diagonal, the corners of the two new triangles and the
    // two old handles.
    ASSERT_EQ(m.TestSwapEdge(diagonal, corners, old, v[2], v[0]), 1);
    EXPECT_EQ(old[0], t1);
    EXPECT_EQ(old[1], t2);
    EXPECT_EQ(diagonal[0], v[1]);
    EXPECT_EQ(diagonal[1], v[3]);
    EXPECT_EQ((std::vector<Handle>(corners[0], corners[0] + 3)), (std::vector<Handle>{v[0], v[1], v[3]}));
    EXPECT_EQ((std::vector<Handle>(corners[1], corners[1] + 3)), (std::vector<Handle>{v[1], v[2], v[3]}));

    KvShell2dTriangleHandle made[2];
    ASSERT_EQ(m.SwapEdge(diagonal, made, v[0], v[2]), 1);
    EXPECT_EQ(m.GetNumTriangle(), 2);
    EXPECT_EQ(m.FindTriangleListByEdge(v[0], v[2]), nullptr);
    EXPECT_EQ(Count(m, v[1], v[3]), 2);
    for (auto t : All(m)) {
        const auto* r = m.GetTriangle(t);
        EXPECT_GT(kvtest::TriangleArea(r->vertex[0]->payload.projected, r->vertex[1]->payload.projected,
                                       r->vertex[2]->payload.projected),
                  0.0);
    }
    // The old pair has left the list, and the new pair stands in it in the order of made.
    EXPECT_EQ(All(m), (std::vector<KvShell2dTriangleHandle>{made[0], made[1]}));
}

struct FlipRefusal {
    const char* name;
    kvtest::Point fourth;  // the corner opposite the shared edge (0,0)-(2,2)
    bool constEdge;
};

TEST(Shell2dSwap, FlipsThatMustNotHappen) {
    // With (3, 3.5) the quad is reflex at (2, 2), so a new triangle (2,0), (2,2), (3,3.5) would
    // turn over. With (0, 3) the quad is convex, leaving the const edge as the sole reason to
    // refuse.
    const FlipRefusal cases[] = {
        {"non-convex quad", {3, 3.5}, false},
        {"midpoint of the new diagonal on the boundary", {-2, 0}, false},  // (2,0), (0,0) and (-2,0) in a line
        {"const edge", {0, 3}, true},
    };
    for (const FlipRefusal& c : cases) {
        KvShell2dTriangleMesher m(16);
        auto v = AddPoints(m, {{0, 0}, {2, 0}, {2, 2}, c.fourth});
        Make(m, v[0], v[1], v[2]);
        Make(m, v[0], v[2], v[3]);
        if (c.constEdge) m.AddConstEdge(v[2], v[0]);
        Handle diagonal[2], corners[2][3];
        KvShell2dTriangleHandle old[2];
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.TestSwapEdge(diagonal, corners, old, v[0], v[2]), 0) << c.name;
        EXPECT_EQ(m.TestSwapEdge(diagonal, corners, old, v[0], v[1]), 0) << c.name;  // one triangle only
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        KvShell2dTriangleHandle made[2];
        // SwapEdge refuses by itself too, and both old triangles stay in place.
        EXPECT_EQ(m.SwapEdge(diagonal, made, v[0], v[2]), 0) << c.name;
        EXPECT_EQ(Count(m, v[0], v[2]), 2) << c.name;
    }
}

// Triangle T = (X, Y, Z) with neighbours across (Z, X) and (X, Y); its edges
// are tried in that order. The measures of T and of the triangles each flip
// would make decide which flip, if any, is done.
struct RuleCase {
    const char* name;
    // Measure of T before a flip; larger is worse.
    double m0;
    double first[2];   // measures after flipping (Z, X)
    double second[2];  // measures after flipping (X, Y)
    int flipped;       // 0 none, 1 the first edge, 2 the second
};

TEST(Shell2dSwap, ImprovementRuleDecidesPerTriangle) {
    // A tiny gain, 5 to 4.96, ends the search, so the good second edge is not taken. A worsening,
    // 5 to 12, moves on to it instead. From 12 a gain of 0.1 is enough.
    const RuleCase cases[] = {
        {"gain too small: the triangle is left", 5, {4.96, 4.0}, {1, 1}, 0},
        {"large measures may gain little", 12, {11.9, 3}, {1, 1}, 1},
        {"both new ones better", 5, {3, 4}, {1, 1}, 1},
        {"one new one much worse: next edge", 5, {12, 1}, {3, 3}, 2},
        {"neither edge helps", 5, {12, 1}, {5, 5}, 0},
        {"small measures near the limit", 9.99, {9.95, 1}, {1, 1}, 0},
    };
    for (const RuleCase& c : cases) {
        TableMesher m;
        // W1 lies across (Z, X) and W2 across (X, Y). Both quads are convex, so geometry permits
        // either flip and the measures alone decide.
        auto v = AddPoints(m, {{0, 0}, {1, 0}, {0, 1}, {-1, 0.5}, {0.5, -1}});
        const Handle X = v[0], Y = v[1], Z = v[2], W1 = v[3], W2 = v[4];
        Make(m, X, Y, Z);
        Make(m, X, Z, W1);
        Make(m, Y, X, W2);
        m.Set(X, Y, Z, c.m0);
        m.Set(X, Y, W1, c.first[0]);
        m.Set(Y, Z, W1, c.first[1]);
        m.Set(Y, Z, W2, c.second[0]);
        m.Set(Z, X, W2, c.second[1]);
        // The neighbours keep the default measure 2, below the threshold of 3, so T is where the
        // pass begins.
        ASSERT_EQ(m.ImproveBySwappingEdges(3.0), 1);
        // Y–W1 is the diagonal the first flip creates and Z–W2 that of the second. Comparing truth
        // values also catches a flip that should not have happened.
        EXPECT_EQ(Count(m, Y, W1) == 2, c.flipped == 1) << c.name;
        EXPECT_EQ(Count(m, Z, W2) == 2, c.flipped == 2) << c.name;
        EXPECT_EQ(m.GetNumTriangle(), 3) << c.name;
    }
}

TEST(Shell2dSwap, NothingFlipsAboveTheThresholdOrOnTheBaseMesher) {
    for (bool base : {false, true}) {
        TableMesher table;
        KvShell2dTriangleMesher plain(16);
        KvShell2dTriangleMesher& m = base ? plain : static_cast<KvShell2dTriangleMesher&>(table);
        auto v = AddPoints(m, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
        Make(m, v[0], v[1], v[2]);
        Make(m, v[0], v[2], v[3]);
        // The table's 50 stays under the threshold of 60. In the base case these entries have no
        // effect, as plain does not read them.
        table.Set(v[0], v[1], v[2], 50);
        table.Set(v[0], v[2], v[3], 50);
        ASSERT_EQ(m.ImproveBySwappingEdges(base ? 1.0 : 60.0), 1);
        EXPECT_EQ(Count(m, v[0], v[2]), 2) << base;
        EXPECT_EQ(Count(m, v[1], v[3]), 0) << base;
    }
}

}  // namespace
