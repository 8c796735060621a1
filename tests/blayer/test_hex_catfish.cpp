/*
 * Tests a crawler that walks over the faces of a surface mesh in straight steps. StartCrawling or
 * StartCrawlingFromNode sets the location, the current face and the direction cDir; Crawl then
 * goes on to the next edge, node or stop plane and turns cDir where the surface folds. A walk can
 * end in two ways: Crawl returns 0 at an open border edge, or returns 1 with deadEnd set. The
 * tests run mainly on a patch of free faces, which needs FreeCrawler, or on a block of hexahedra,
 * whose boundary faces are crawlable by default.
 */
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "blayer/hex_catfish.h"
#include "foundation/printf.h"

namespace {

constexpr double kEps = 1e-9;

void ExpectNear(const KvVec3& a, const KvVec3& b) {
    EXPECT_NEAR(a.x, b.x, kEps);
    EXPECT_NEAR(a.y, b.y, kEps);
    EXPECT_NEAR(a.z, b.z, kEps);
}

// An n x m patch of unit quadrilaterals, face elements only, facing +z;
// node (i, j) at (i, j, height(i, j)).
struct Patch {
    KvHexDominantMesh mesh;
    int n, m;
    std::vector<KvMeshNodeHandle> node;
    std::vector<KvMeshElem2dHandle> face;  // (i, j) at i + n j
    Patch(int n_, int m_, const std::function<double(int, int)>& height = nullptr) : n(n_), m(m_) {
        // Nodes are stored with i running fastest, which At relies on: in a 3 x 3 patch a row has
        // 4 nodes, so node (1, 1) is entry 1 + 4 = 5.
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= n; ++i) node.push_back(mesh.AddNode(KvVec3(i, j, height ? height(i, j) : 0.0)));
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i) {
                const KvMeshNodeHandle q[4] = {At(i, j), At(i + 1, j), At(i + 1, j + 1), At(i, j + 1)};
                face.push_back(mesh.AddElem2d(KVMESH_QUAD, q));
            }
    }
    KvMeshNodeHandle At(int i, int j) const { return node[static_cast<size_t>(i + (n + 1) * j)]; }
    KvMeshElem2dHandle Face(int i, int j) const { return face[static_cast<size_t>(i + n * j)]; }
};

// One hexahedral unit cube per cell of an n^3 block; node (i, j, k) at (i, j, k).
struct Block {
    KvHexDominantMesh mesh;
    int n;
    std::vector<KvMeshNodeHandle> node;
    explicit Block(int n_) : n(n_) {
        const int s = n + 1;
        for (int k = 0; k < s; ++k)
            for (int j = 0; j < s; ++j)
                for (int i = 0; i < s; ++i) node.push_back(mesh.AddNode(KvVec3(i, j, k)));
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // The first four corners go round the bottom so that their normal points down,
                    // out of the cube; the last four lie above them in the same order.
                    const KvMeshNodeHandle h[8] = {At(i, j, k),         At(i, j + 1, k),     At(i + 1, j + 1, k),
                                                   At(i + 1, j, k),     At(i, j, k + 1),     At(i, j + 1, k + 1),
                                                   At(i + 1, j + 1, k + 1), At(i + 1, j, k + 1)};
                    // This has to be an EXPECT, because the ASSERT macros contain a return and
                    // cannot be used in a constructor.
                    EXPECT_FALSE(mesh.AddElem3d(KVMESH_HEX, h).IsNull());
                }
    }
    KvMeshNodeHandle At(int i, int j, int k) const { return node[static_cast<size_t>(i + (n + 1) * (j + (n + 1) * k))]; }
    // The boundary face whose centre is c.
    KvMeshElem2dHandle FaceAt(const KvVec3& c) const {
        // A null handle starts the scan at the first face element. If no boundary face has its
        // centre at c the result is a null handle, which callers must check for.
        for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
            if (mesh.IsBoundaryElem2d(f) && (mesh.GetElem2dCenter(f) - c).Length() < kEps) return f;
        return KvMeshElem2dHandle();
    }
};

// Lets a crawler walk on faces that belong to no volume element, which it refuses by default. The
// argument itself is changed, so the returned reference can be ignored.
KvHexCatfish& FreeCrawler(KvHexCatfish& c) {
    c.crawlBoundaryElem2d = 1;
    c.crawlFreeElem2d = 1;
    return c;
}

// ---- Start ----------------------------------------------------------------------

TEST(HexCatfishStart, InitialLocationFollowsWhereThePointLies) {
    Patch p(3, 3);
    struct Case {
        KvVec3 start;
        int kind;
        KvVec3 pos;
    };
    const Case cases[] = {
        {{1.3, 1.4, 0.2}, KVMESH_LOCATION_ELEM2D, {1.3, 1.4, 0.0}},  // inside: onto the plane
        {{2.2, 2.1, 0.0}, KVMESH_LOCATION_NODE, {2, 2, 0}},         // outside near a corner
        {{1.5, 0.7, 0.0}, KVMESH_LOCATION_EDGE, {1.5, 1, 0}},       // outside, nearest the edge's foot
        {{1.0, 1.0, 0.0}, KVMESH_LOCATION_NODE, {1, 1, 0}},         // on a corner
    };
    for (const Case& c : cases) {
        KvHexCatfish crawler;
        FreeCrawler(crawler);
        // The start face covers x and y from 1 to 2. (2.2, 2.1) lies beyond two sides and goes to
        // their corner, (1.5, 0.7) beyond one side and goes to its foot at y = 1.
        ASSERT_EQ(crawler.StartCrawling(p.mesh, c.start, KvVec3(1, 0, 0), p.Face(1, 1)), 1);
        EXPECT_EQ(crawler.location.kind, c.kind);
        ExpectNear(crawler.location.pos, c.pos);
        EXPECT_EQ(crawler.path.GetN(), 1);
        EXPECT_EQ(crawler.firstStep, 1);
        EXPECT_EQ(crawler.currentElem2d, p.Face(1, 1));
    }
}

TEST(HexCatfishStart, DirectionIsProjectedButNotNormalised) {
    Patch p(1, 1);
    KvHexCatfish crawler;
    FreeCrawler(crawler);
    ASSERT_EQ(crawler.StartCrawling(p.mesh, KvVec3(0.5, 0.5, 0), KvVec3(0.3, 0, 0.4), p.Face(0, 0)), 1);
    // The direction has length 0.5; dropping its z part leaves 0.3, and this is not stretched to
    // 1.
    ExpectNear(crawler.cDir, KvVec3(0.3, 0, 0));
}

TEST(HexCatfishStart, FaceWithoutNormalOrOfTheWrongKindFails) {
    KvHexDominantMesh mesh;
    // Three nodes on a line span no area, so the triangle has no normal to project the direction
    // with.
    const KvMeshNodeHandle t[3] = {mesh.AddNode(KvVec3(0, 0, 0)), mesh.AddNode(KvVec3(1, 0, 0)),
                                   mesh.AddNode(KvVec3(2, 0, 0))};
    const KvMeshElem2dHandle flat = mesh.AddElem2d(KVMESH_TRI, t);
    KvHexCatfish crawler;
    FreeCrawler(crawler);
    KvDisableErrorPrintf();
    EXPECT_EQ(crawler.StartCrawling(mesh, KvVec3(0.5, 0, 0), KvVec3(1, 0, 0), flat), 0);
    // The switch is global, so it is turned on again once the expected failure is over; later
    // tests would lose their error output otherwise.
    KvErrorPrintfEnabled = 1;

    // Face elements are not crawlable by default.
    Patch p(2, 2);
    KvHexCatfish boundaryOnly;
    EXPECT_EQ(boundaryOnly.StartCrawlingFromNode(p.mesh, KvVec3(1, 0, 0), p.At(1, 1)), 0);
}

TEST(HexCatfishStart, FromNodePicksTheFaceAheadAndTheFirstStepCrossesIt) {
    Patch p(3, 3);
    KvHexCatfish crawler;
    FreeCrawler(crawler);
    KvVec3 d(1, 0.5, 0);
    d.Normalize();
    ASSERT_EQ(crawler.StartCrawlingFromNode(p.mesh, d, p.At(1, 1)), 1);
    EXPECT_EQ(crawler.location.kind, KVMESH_LOCATION_NODE);
    EXPECT_EQ(crawler.location.nodeHd, p.At(1, 1));
    EXPECT_EQ(crawler.currentElem2d, p.Face(1, 1));

    // The ray rises 0.5 per unit of x, from (1, 1) over (2, 1.5) to (3, 2). After a crossing
    // currentElem2d is already the face that the next step will cross.
    ASSERT_EQ(crawler.Crawl(p.mesh), 1);
    EXPECT_EQ(crawler.location.kind, KVMESH_LOCATION_EDGE);
    ExpectNear(crawler.location.pos, KvVec3(2, 1.5, 0));
    EXPECT_EQ(crawler.currentElem2d, p.Face(2, 1));
    ASSERT_EQ(crawler.Crawl(p.mesh), 1);
    EXPECT_EQ(crawler.location.kind, KVMESH_LOCATION_NODE);
    EXPECT_EQ(crawler.location.nodeHd, p.At(3, 2));
    // The border node offers no face ahead and no edge within 45 degrees:
    // the walk ends there, and the node is not recorded again.
    EXPECT_EQ(crawler.deadEnd, 1);
    EXPECT_EQ(crawler.path.GetN(), 2);
    // Crawling on from a dead end still returns 1, so a loop over Crawl must test deadEnd to stop.
    ASSERT_EQ(crawler.Crawl(p.mesh), 1);
    EXPECT_EQ(crawler.deadEnd, 1);
}

// ---- Steps over the surface -------------------------------------------------------

TEST(HexCatfishCrawl, FirstStepOffTheStartFaceOnlyPassesOn) {
    Patch p(3, 3);
    KvHexCatfish crawler;
    FreeCrawler(crawler);
    // Start on the corner (1, 1) of face (0, 0), heading away from that face.
    ASSERT_EQ(crawler.StartCrawling(p.mesh, KvVec3(1, 1, 0), KvVec3(1, 0, 0), p.Face(0, 0)), 1);
    // This step changes the current face and not the position, so a caller must allow for a step
    // of length zero; the second Crawl does the moving.
    ASSERT_EQ(crawler.Crawl(p.mesh), 1);
    EXPECT_EQ(crawler.deadEnd, 0);
    EXPECT_EQ(crawler.location.nodeHd, p.At(1, 1));
    // Straight along the edge y = 1: no face's corner takes it, the edge does.
    EXPECT_TRUE(crawler.currentElem2d == p.Face(1, 0) || crawler.currentElem2d == p.Face(1, 1));
    ASSERT_EQ(crawler.Crawl(p.mesh), 1);
    EXPECT_EQ(crawler.location.nodeHd, p.At(2, 1));
}

TEST(HexCatfishCrawl, OpenBorderEdgeIsAFailureAndNodeIsADeadEnd) {
    Patch p(2, 1);
    KvHexCatfish crawler;
    FreeCrawler(crawler);
    ASSERT_EQ(crawler.StartCrawling(p.mesh, KvVec3(0.5, 0.5, 0), KvVec3(1, 0, 0), p.Face(0, 0)), 1);
    ASSERT_EQ(crawler.Crawl(p.mesh), 1);
    ExpectNear(crawler.location.pos, KvVec3(1, 0.5, 0));
    KvDisableErrorPrintf();
    // The return value is 0 here, but location has still moved on to the border point at x = 2 and
    // can be read.
    EXPECT_EQ(crawler.Crawl(p.mesh), 0);
    KvErrorPrintfEnabled = 1;
    EXPECT_EQ(crawler.location.kind, KVMESH_LOCATION_EDGE);
    ExpectNear(crawler.location.pos, KvVec3(2, 0.5, 0));
}

TEST(HexCatfishCrawl, NonManifoldEdgeEndsTheWalk) {
    Patch p(1, 1);
    // Two more faces on the edge x = 1.
    const KvMeshNodeHandle up0 = p.mesh.AddNode(KvVec3(1, 0, 1)), up1 = p.mesh.AddNode(KvVec3(1, 1, 1));
    const KvMeshNodeHandle out0 = p.mesh.AddNode(KvVec3(2, 0, 0)), out1 = p.mesh.AddNode(KvVec3(2, 1, 0));
    // With these two the edge x = 1 has three faces, so there is no single neighbour to pass to.
    const KvMeshNodeHandle a[4] = {p.At(1, 0), up0, up1, p.At(1, 1)};
    const KvMeshNodeHandle b[4] = {p.At(1, 0), out0, out1, p.At(1, 1)};
    ASSERT_FALSE(p.mesh.AddElem2d(KVMESH_QUAD, a).IsNull());
    ASSERT_FALSE(p.mesh.AddElem2d(KVMESH_QUAD, b).IsNull());
    KvHexCatfish crawler;
    FreeCrawler(crawler);
    ASSERT_EQ(crawler.StartCrawling(p.mesh, KvVec3(0.5, 0.5, 0), KvVec3(1, 0, 0), p.Face(0, 0)), 1);
    EXPECT_EQ(crawler.Crawl(p.mesh), 1);
    EXPECT_EQ(crawler.deadEnd, 1);
    EXPECT_EQ(crawler.location.kind, KVMESH_LOCATION_EDGE);
    // Still the one entry from the start: the step moves location onto the edge, but the dead end
    // adds nothing to the path.
    EXPECT_EQ(crawler.path.GetN(), 1);
}

// Crossing a fold turns the direction by the full fold angle and keeps its
// length, also beyond 90 degrees.
TEST(HexCatfishCrawl, FoldTurnsTheDirectionByTheFoldAngle) {
    for (const double degrees : {30.0, 90.0, 120.0, 150.0}) {
        const double t = degrees * M_PI / 180.0;
        // The angle is the opening between the two faces. At 30 the second face folds back over
        // the first and the walk turns by 150 degrees, at 150 it turns by 30.
        const KvVec3 away(-std::cos(t), 0, std::sin(t));
        KvHexDominantMesh mesh;
        const KvMeshNodeHandle e0 = mesh.AddNode(KvVec3(0, 0, 0)), e1 = mesh.AddNode(KvVec3(0, 1, 0));
        const KvMeshNodeHandle a0 = mesh.AddNode(KvVec3(-1, 0, 0)), a1 = mesh.AddNode(KvVec3(-1, 1, 0));
        const KvMeshNodeHandle b0 = mesh.AddNode(away), b1 = mesh.AddNode(away + KvVec3(0, 1, 0));
        const KvMeshNodeHandle qa[4] = {a0, e0, e1, a1};
        // The shared edge runs from e0 to e1 in the first face and from e1 to e0 here, which gives
        // the two faces matching normals.
        const KvMeshNodeHandle qb[4] = {e1, e0, b0, b1};
        const KvMeshElem2dHandle fa = mesh.AddElem2d(KVMESH_QUAD, qa);
        ASSERT_FALSE(mesh.AddElem2d(KVMESH_QUAD, qb).IsNull());
        KvHexCatfish crawler;
        FreeCrawler(crawler);
        ASSERT_EQ(crawler.StartCrawling(mesh, KvVec3(-0.5, 0.5, 0), KvVec3(0.5, 0, 0), fa), 1);
        ASSERT_EQ(crawler.Crawl(mesh), 1);
        SCOPED_TRACE(degrees);
        ExpectNear(crawler.cDir, away * 0.5);
        // Straight across the second face to its far edge, the open border.
        KvDisableErrorPrintf();
        EXPECT_EQ(crawler.Crawl(mesh), 0);
        KvErrorPrintfEnabled = 1;
        ExpectNear(crawler.location.pos, away + KvVec3(0, 0.5, 0));
    }
}

TEST(HexCatfishCrawl, OverTheBoundaryOfAHexBlock) {
    Block b(1);
    KvHexCatfish crawler;
    const KvMeshElem2dHandle top = b.FaceAt(KvVec3(0.5, 0.5, 1));
    ASSERT_FALSE(top.IsNull());
    ASSERT_EQ(crawler.StartCrawling(b.mesh, KvVec3(0.5, 0.5, 1), KvVec3(1, 0, 0), top), 1);
    const KvVec3 expected[] = {{1, 0.5, 1}, {1, 0.5, 0}, {0, 0.5, 0}, {0, 0.5, 1}, {1, 0.5, 1}};
    double travelled = 0.0;
    for (const KvVec3& e : expected) {
        const KvVec3 from = crawler.location.pos;
        ASSERT_EQ(crawler.Crawl(b.mesh), 1);
        EXPECT_EQ(crawler.location.kind, KVMESH_LOCATION_EDGE);
        ExpectNear(crawler.location.pos, e);
        travelled += (crawler.location.pos - from).Length();
    }
    // Half the top face first, then four full faces: 0.5 + 4 * 1.
    EXPECT_NEAR(travelled, 4.5, kEps);
    EXPECT_NEAR(crawler.cDir.Length(), 1.0, kEps);
}

TEST(HexCatfishCrawl, StopPlaneEndsTheStepOnIt) {
    Patch p(3, 1);
    KvHexCatfish crawler;
    FreeCrawler(crawler);
    ASSERT_EQ(crawler.StartCrawling(p.mesh, KvVec3(0.5, 0.5, 0), KvVec3(1, 0, 0), p.Face(0, 0)), 1);
    crawler.useStopPlane = 1;
    // The plane x = 1.6 lies beyond the first edge, so the first step ends at x = 1 as usual; the
    // second would reach x = 2 but stops inside the face.
    crawler.stopPlane.Set(KvVec3(1.6, 0, 0), KvVec3(1, 0, 0));
    ASSERT_EQ(crawler.Crawl(p.mesh), 1);
    ExpectNear(crawler.location.pos, KvVec3(1, 0.5, 0));
    ASSERT_EQ(crawler.Crawl(p.mesh), 1);
    EXPECT_EQ(crawler.location.kind, KVMESH_LOCATION_ELEM2D);
    ExpectNear(crawler.location.pos, KvVec3(1.6, 0.5, 0));
}

// ---- Feature-line transitions -------------------------------------------------

TEST(HexCatfishTransition, ConstEdgesLeadTheWalkUnlessThreeMeet) {
    struct Case {
        int nConstEdge;  // const edges at the top node (1, 1, 2)
        KvVec3 expected;
    };
    // Heading mostly along +x, a little towards +y: along the const edge to
    // (2, 1, 2), or straight over the top face when three const edges meet.
    const Case cases[] = {{1, {2, 1, 2}}, {2, {2, 1, 2}}, {3, {2, 1.2, 2}}};
    for (const Case& c : cases) {
        Block b(2);
        auto mark = [&](int i, int j) {
            ASSERT_TRUE(b.mesh.SetEdgeConstEdgeId(b.mesh.FindEdge(b.At(1, 1, 2), b.At(i, j, 2)), 7));
        };
        // The edge to (2, 1) is about 11 degrees off the heading. The one to (0, 1) continues it
        // in a straight line, and the third to (1, 0) makes the node a junction, where the walk
        // keeps its own direction: one unit in x, 0.2 in y.
        mark(2, 1);
        if (c.nConstEdge >= 2) mark(0, 1);
        if (c.nConstEdge >= 3) mark(1, 0);
        KvHexCatfish crawler;
        KvVec3 d(1, 0.2, 0);
        ASSERT_EQ(crawler.StartCrawlingFromNode(b.mesh, d, b.At(1, 1, 2)), 1);
        crawler.useConstEdgeTransition = 1;
        ASSERT_EQ(crawler.Crawl(b.mesh), 1);
        SCOPED_TRACE(c.nConstEdge);
        ExpectNear(crawler.location.pos, c.expected);
    }
}

TEST(HexCatfishTransition, ExcludedKeysAndSwitchedOffTransitionsDoNotLead) {
    Block b(2);
    ASSERT_TRUE(b.mesh.SetEdgeConstEdgeId(b.mesh.FindEdge(b.At(1, 1, 2), b.At(2, 1, 2)), 3));
    // Variant 0 leaves the transition off; variant 1 turns it on but excludes the far node of the
    // const edge by its search key. Both walk straight on.
    for (int variant = 0; variant < 2; ++variant) {
        KvHexCatfish crawler;
        ASSERT_EQ(crawler.StartCrawlingFromNode(b.mesh, KvVec3(1, 0.2, 0), b.At(1, 1, 2)), 1);
        if (variant == 1) {
            crawler.useConstEdgeTransition = 1;
            crawler.excludedNodeKeys.AddKey(b.mesh.GetNode(b.At(2, 1, 2))->searchKey);
        }
        ASSERT_EQ(crawler.Crawl(b.mesh), 1);
        ExpectNear(crawler.location.pos, KvVec3(2, 1.2, 2));
    }
}

TEST(HexCatfishTransition, SmartTransitionFollowsASharpEdge) {
    Block b(2);
    KvHexCatfish crawler;
    // From a node on the sharp top edge x = 2, z = 2, heading along it and a
    // little up: the edge leads within 45 degrees.
    KvVec3 d(0, 1, 0.4);
    // No const edge is marked here. The heading is atan(0.4), about 22 degrees, off the edge,
    // inside the 45 degree limit.
    ASSERT_EQ(crawler.StartCrawlingFromNode(b.mesh, d, b.At(2, 1, 2)), 1);
    crawler.useSmartTransition = 1;
    ASSERT_EQ(crawler.Crawl(b.mesh), 1);
    EXPECT_EQ(crawler.location.kind, KVMESH_LOCATION_NODE);
    ExpectNear(crawler.location.pos, KvVec3(2, 2, 2));
}

}  // namespace
