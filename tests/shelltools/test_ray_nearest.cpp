// First hit of a ray and nearest polygon or edge piece through the shell
// lattice, against brute force over every polygon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/inside.h"
#include "foundation/plane.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/shelltools/lattice_fixtures.h"
#include "tests/shelltools/query_fixtures.h"

namespace {

struct Ray {
    const char* name;
    KvVec3 o, d;
    bool skipPlusX;  // skip the two triangles of the x = 1 face
    int result;
    bool hit;
    KvVec3 point;
};

TEST(ShellLatticeRay, CubeCases) {
    KvShell shell;
    const std::vector<KvShellPolygonHandle> box = kvtest::AddBox(shell, KvVec3(0, 0, 0), KvVec3(1, 1, 1));
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 1000); }));
    // AddBox lists the x = 1 face last.
    const KvShellPolygonHandle plusX[2] = {box[10], box[11]};
    const Ray rays[] = {
        {"centre along +x", {0.5, 0.5, 0.5}, {1, 0, 0}, false, 1, true, {1, 0.5, 0.5}},
        {"a long direction", {0.5, 0.5, 0.5}, {1000, 0, 0}, false, 1, true, {1, 0.5, 0.5}},
        {"a short direction", {0.5, 0.5, 0.5}, {1e-7, 0, 0}, false, 1, true, {1, 0.5, 0.5}},
        {"+x face skipped", {0.5, 0.5, 0.5}, {1, 0, 0}, true, 1, false, {}},
        {"outside, pointing away", {2, 0.5, 0.5}, {1, 0, 0}, false, 1, false, {}},
        {"outside, pointing at it", {-3, 0.3, 0.6}, {1, 0, 0}, false, 1, true, {0, 0.3, 0.6}},
        {"outside, slanted entry", {-1, -1, 0.25}, {1, 1, 0}, false, 1, true, {0, 0, 0.25}},
        {"missing the box", {-3, 5, 0.5}, {1, 0, 0}, false, 1, false, {}},
        {"corner to corner", {0.1, 0.2, 0.3}, {-1, -1, -1}, false, 1, true, {0, 0.1, 0.2}},
        {"zero direction", {0.5, 0.5, 0.5}, {0, 0, 0}, false, 0, false, {}},
    };
    for (const Ray& r : rays) {
        SCOPED_TRACE(r.name);
        KvShellPolygonHandle hit = box[0];
        KvVec3 point(9, 9, 9);
        EXPECT_EQ(lattice.FindFirstIntersection(hit, point, r.o, r.d, r.skipPlusX ? 2 : 0, plusX), r.result);
        EXPECT_EQ(hit != nullptr, r.hit);
        if (!r.hit) continue;
        EXPECT_NEAR((point - r.point).Length(), 0.0, 1e-12);
        EXPECT_TRUE(kvtest::OnPolygon(shell, hit, point));
    }
    // The single-polygon form skips just that polygon.
    KvShellPolygonHandle hit = nullptr;
    KvVec3 point;
    ASSERT_TRUE(lattice.FindFirstIntersection(hit, point, KvVec3(0.5, 0.4, 0.3), KvVec3(1, 0, 0), box[11]));
    EXPECT_EQ(hit, box[10]);
    ASSERT_TRUE(lattice.FindFirstIntersection(hit, point, KvVec3(0.5, 0.4, 0.3), KvVec3(1, 0, 0), box[10]));
    EXPECT_EQ(hit, nullptr);
}

// Rays from random points of a lattice against brute force: with and
// without stopping early, and on a shell whose dense part has a sub-lattice.
void ExpectRaysMatchBruteForce(KvShell& shell, KvShellLattice& lattice, const KvVec3& lo, const KvVec3& hi, int n,
                               uint32_t seed) {
    kvtest::Rng random(seed);
    const kvtest::Polygons all = kvtest::AllPolygonsWithCorners(shell);
    int hits = 0;
    for (int i = 0; i < n; ++i) {
        const KvVec3 o = kvtest::RandomPoint(random, lo, hi);
        const KvVec3 d = kvtest::RandomDirection(random);
        KvShellPolygonHandle p = nullptr;
        KvVec3 x;
        ASSERT_TRUE(lattice.FindFirstIntersection(p, x, o, d, nullptr));
        double expected = 0.0;
        const KvShellPolygonHandle q = kvtest::BruteForceFirstHit(expected, all, o, d);
        ASSERT_EQ(p != nullptr, q != nullptr) << "ray " << i;
        if (!p) continue;
        ++hits;
        ASSERT_NEAR((x - o).Length(), expected, 1e-9 * std::max(1.0, expected)) << "ray " << i;
    }
    EXPECT_GT(hits, n / 4);
}

TEST(ShellLatticeRay, MatchesBruteForceWithAndWithoutEarlyExit) {
    KvShell shell;
    kvtest::AddIcosphere(shell, 4);
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 4000); }));
    for (const int early : {1, 0}) {
        SCOPED_TRACE(early ? "early exit" : "full walk");
        lattice.rayEarlyExit = early;
        ExpectRaysMatchBruteForce(shell, lattice, KvVec3(-1.5, -1.5, -1.5), KvVec3(1.5, 1.5, 1.5), 2000, 7);
    }
}

TEST(ShellLatticeRay, SubLatticeHitsMatchBruteForce) {
    // A small dense sphere in a corner of a large sparse box: the sphere
    // gets a sub-lattice, and rays start inside its box, beside it and far away.
    KvShell shell;
    kvtest::AddBox(shell, KvVec3(0, 0, 0), KvVec3(20, 20, 20));
    kvtest::AddIcosphere(shell, 4, 1.0, KvVec3(3, 3, 3));
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 8000); }));
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.MakeSubLattice(8000); }));
    ASSERT_NE(lattice.subLattice, nullptr);
    ExpectRaysMatchBruteForce(shell, lattice, KvVec3(1.5, 1.5, 1.5), KvVec3(4.5, 4.5, 4.5), 2000, 11);
    ExpectRaysMatchBruteForce(shell, lattice, KvVec3(0.5, 0.5, 0.5), KvVec3(19.5, 19.5, 19.5), 1000, 12);
}

TEST(ShellLatticeRay, RealPartsMatchBruteForceFromInsidePoints) {
    for (const char* part : {"t13_data", "lever"}) {
        SCOPED_TRACE(part);
        KvShell shell;
        ASSERT_EQ(kvtest::Quietly([&] {
                      return shell.LoadStl((std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl").c_str());
                  }),
                  KVOK);
        KvShellLattice lattice(256);
        ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 20000); }));
        const kvtest::Polygons all = kvtest::AllPolygonsWithCorners(shell);
        KvVec3 lo, hi;
        shell.GetBoundingBox(lo, hi);
        kvtest::Rng random(21);
        int rays = 0;
        while (rays < 10000) {
            const KvVec3 o = kvtest::RandomPoint(random, lo, hi);
            if (lattice.CheckInsideSolid(o) != KVINSIDE) continue;
            ++rays;
            const KvVec3 d = kvtest::RandomDirection(random);
            KvShellPolygonHandle p = nullptr;
            KvVec3 x;
            ASSERT_TRUE(lattice.FindFirstIntersection(p, x, o, d, nullptr));
            double expected = 0.0;
            ASSERT_NE(kvtest::BruteForceFirstHit(expected, all, o, d), nullptr) << "ray " << rays;
            ASSERT_NE(p, nullptr) << "ray " << rays;  // from inside a closed part every ray hits
            ASSERT_NEAR((x - o).Length(), expected, 1e-9 * expected) << "ray " << rays;
        }
    }
}

TEST(ShellLatticeNearest, IcosphereMatchesBruteForceInsideNearAndFarOutside) {
    KvShell shell;
    kvtest::AddIcosphere(shell, 4);  // 5120 triangles
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 2000); }));
    const kvtest::Polygons all = kvtest::AllPolygonsWithCorners(shell);
    kvtest::Rng random(3);
    // The lattice box is about 2.04 wide; points reach three widths beyond it.
    const double band[3][2] = {{0.5, 1.0}, {0.9, 1.2}, {1.2, 8.0}};
    for (int i = 0; i < 10000; ++i) {
        const double r = band[i % 3][0] + (band[i % 3][1] - band[i % 3][0]) * kvtest::Unit(random);
        const KvVec3 q = kvtest::RandomDirection(random) * r;
        double distance = -1.0;
        KvVec3 nearest;
        const KvShellPolygonHandle p = lattice.FindNearestPolygon(distance, nearest, q, 0, 0);
        ASSERT_NE(p, nullptr);
        const double expected = kvtest::BruteForceNearestDistance(all, q, nullptr);
        ASSERT_NEAR(distance, expected, 1e-9) << "point " << i << " at " << r;
        ASSERT_NEAR((nearest - q).Length(), distance, 1e-9);
        ASSERT_NEAR(kvtest::DistanceToPolygon(shell, p, q), distance, 1e-9);
    }
}

TEST(ShellLatticeNearest, RestrictFlagIgnoresOtherScratchValues) {
    KvShell shell;
    kvtest::AddIcosphere(shell, 3);
    const kvtest::Polygons all = kvtest::AllPolygonsWithCorners(shell);
    // Every tenth polygon is marked; the rest keep scratch 0.
    for (size_t i = 0; i < all.size(); i += 10) all[i]->payload.Scratch() = 5;
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 1000); }));
    kvtest::Rng random(4);
    for (int i = 0; i < 500; ++i) {
        const KvVec3 q = kvtest::RandomDirection(random) * (0.8 + 0.4 * kvtest::Unit(random));
        double distance = 0.0;
        KvVec3 nearest;
        const KvShellPolygonHandle p = lattice.FindNearestPolygon(distance, nearest, q, 1, 5);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->payload.Scratch(), 5);
        const int five = 5;
        ASSERT_NEAR(distance, kvtest::BruteForceNearestDistance(all, q, &five), 1e-9);
    }
    double distance = 0.0;
    KvVec3 nearest;
    EXPECT_EQ(lattice.FindNearestPolygon(distance, nearest, KvVec3(0, 0, 1.5), 1, 7), nullptr);
}

// The search passes over blocks that held no polygon when it was built:
// one entered later into such a block must still be found, and once taken
// out again the box around it answers.
TEST(ShellLatticeNearest, PolygonEnteredIntoAnEmptyBlockAfterTheBuild) {
    KvShell shell;
    kvtest::AddBox(shell, KvVec3(0, 0, 0), KvVec3(1, 1, 1));
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 1000); }));
    const KvShellVertexHandle corner[3] = {shell.AddVertex(KvVec3(0.45, 0.45, 0.5)),
                                           shell.AddVertex(KvVec3(0.55, 0.45, 0.5)),
                                           shell.AddVertex(KvVec3(0.5, 0.55, 0.5))};
    const KvShellPolygonHandle inner = shell.AddPolygon(3, corner);
    ASSERT_TRUE(lattice.AddPolygon(inner));
    const KvVec3 q(0.5, 0.48, 0.53);
    double distance = 0.0;
    KvVec3 nearest;
    EXPECT_EQ(lattice.FindNearestPolygon(distance, nearest, q, 0, 0), inner);
    EXPECT_NEAR(distance, 0.03, 1e-12);
    ASSERT_TRUE(lattice.DeletePolygon(inner));
    const KvShellPolygonHandle p = lattice.FindNearestPolygon(distance, nearest, q, 0, 0);
    EXPECT_NE(p, nullptr);
    EXPECT_NE(p, inner);
    EXPECT_NEAR(distance, 0.47, 1e-12);
}

// A coarse lattice lists hundreds of polygons per block, so the search
// passes over runs of them on one box; taking polygons out shifts the rest
// of a list across those runs, and entering them again fills the lists up
// to their old lengths: none may be lost for it.
TEST(ShellLatticeNearest, PolygonsTakenOutOfCrowdedBlocksAndEnteredAgain) {
    KvShell shell;
    kvtest::AddIcosphere(shell, 4);
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 64); }));
    const kvtest::Polygons all = kvtest::AllPolygonsWithCorners(shell);
    for (size_t i = 1; i < all.size(); i += 40) ASSERT_TRUE(lattice.DeletePolygon(all[i]));
    for (size_t i = 1; i < all.size(); i += 40) ASSERT_TRUE(lattice.AddPolygon(all[i]));
    kvtest::Rng random(8);
    for (int i = 0; i < 3000; ++i) {
        const KvVec3 q = kvtest::RandomDirection(random) * (0.7 + 0.6 * kvtest::Unit(random));
        double distance = -1.0;
        KvVec3 nearest;
        ASSERT_NE(lattice.FindNearestPolygon(distance, nearest, q, 0, 0), nullptr);
        ASSERT_NEAR(distance, kvtest::BruteForceNearestDistance(all, q, nullptr), 1e-9) << "point " << i;
    }
}

// A crowded block's polygons are read in groups of nearby boxes, made by
// the first search that reads the block: among polygons at the same
// distance the one listed first still answers, and groups made before an
// edit must not answer for the block after it.
TEST(ShellLatticeNearest, CrowdedBlockAnswersAsItsList) {
    // One far triangle listed first, then a fan of 32 around the origin in
    // a shuffled order: from above the origin the fan's triangles all lie
    // at the same distance, and the first of them in the list answers.
    KvShell shell;
    kvtest::AddTriangle(shell, KvVec3(4, 0, 0), KvVec3(5, 0, 0), KvVec3(4.5, 1, 0));
    std::vector<KvShellPolygonHandle> fan;
    constexpr int kFan = 32;
    for (int k = 0; k < kFan; ++k) {
        const int i = (k * 13) % kFan;
        const double a0 = 2.0 * M_PI * i / kFan, a1 = 2.0 * M_PI * (i + 1) / kFan;
        fan.push_back(kvtest::AddTriangle(shell, KvVec3(0, 0, 0), KvVec3(std::cos(a0), std::sin(a0), 0),
                                          KvVec3(std::cos(a1), std::sin(a1), 0)));
    }
    KvShellLattice lattice(16);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 1, 1, 1); }));
    for (int pass = 0; pass < 2; ++pass) {
        double distance = 0.0;
        KvVec3 nearest;
        EXPECT_EQ(lattice.FindNearestPolygon(distance, nearest, KvVec3(0, 0, 0.1), 0, 0), fan[0]) << "pass " << pass;
        EXPECT_DOUBLE_EQ(distance, 0.1);
    }
}

TEST(ShellLatticeNearest, CrowdedBlocksEditedAfterSearches) {
    KvShell shell;
    kvtest::AddIcosphere(shell, 4);
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 64); }));
    kvtest::Rng random(10);
    std::vector<KvVec3> points;
    for (int i = 0; i < 1500; ++i) points.push_back(kvtest::RandomDirection(random) * (0.7 + 0.6 * kvtest::Unit(random)));
    auto expectBruteForce = [&](const char* stage) {
        const kvtest::Polygons all = kvtest::AllPolygonsWithCorners(shell);
        for (size_t i = 0; i < points.size(); ++i) {
            double distance = -1.0;
            KvVec3 nearest;
            ASSERT_NE(lattice.FindNearestPolygon(distance, nearest, points[i], 0, 0), nullptr) << stage;
            ASSERT_NEAR(distance, kvtest::BruteForceNearestDistance(all, points[i], nullptr), 1e-9)
                << stage << ", point " << i;
        }
    };
    expectBruteForce("before the edit");
    // Taken out of the lattice and the shell: a stale group would still
    // offer them.
    const kvtest::Polygons before = kvtest::AllPolygonsWithCorners(shell);
    for (size_t i = 0; i < before.size(); i += 3) {
        ASSERT_TRUE(lattice.DeletePolygon(before[i]));
        shell.DeletePolygon(before[i]);
    }
    // New triangles just off the sphere: a stale group would miss them.
    for (size_t i = 0; i < points.size(); i += 50) {
        const KvVec3 c = points[i] / points[i].Length() * 1.02;
        ASSERT_TRUE(lattice.AddPolygon(kvtest::AddTriangle(shell, c, c + KvVec3(0.01, 0, 0), c + KvVec3(0, 0.01, 0))));
    }
    expectBruteForce("after the edit");
    // Built again over another shell, the groups of the first build go.
    KvShell other;
    kvtest::AddIcosphere(other, 4, 0.5);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&other, 64); }));
    const kvtest::Polygons small = kvtest::AllPolygonsWithCorners(other);
    for (size_t i = 0; i < points.size(); ++i) {
        double distance = -1.0;
        KvVec3 nearest;
        ASSERT_NE(lattice.FindNearestPolygon(distance, nearest, points[i], 0, 0), nullptr);
        ASSERT_NEAR(distance, kvtest::BruteForceNearestDistance(small, points[i], nullptr), 1e-9) << "point " << i;
    }
}

// The facet normals of a real part stray from the corners' planes, so the
// foot points measured on them can fall outside the polygons' boxes: every
// point, near the part or far from it, still gets an answer.
TEST(ShellLatticeNearest, StoredNormalsOffTheCornersPlanes) {
    KvShell shell;
    ASSERT_EQ(kvtest::Quietly([&] {
                  return shell.LoadStl((std::string(KV_TEST_DATA_DIR) + "/surfaces/lever.stl").c_str());
              }),
              KVOK);
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 20000); }));
    KvVec3 lo, hi;
    shell.GetBoundingBox(lo, hi);
    const KvVec3 mid = (lo + hi) * 0.5;
    kvtest::Rng random(9);
    for (int i = 0; i < 4000; ++i) {
        const KvVec3 q = mid + (kvtest::RandomPoint(random, lo, hi) - mid) * 2.0;
        double distance = -1.0;
        KvVec3 nearest;
        ASSERT_NE(lattice.FindNearestPolygon(distance, nearest, q, 0, 0), nullptr) << "point " << i;
        ASSERT_TRUE(std::isfinite(distance));
    }
}

TEST(ShellLatticeNearest, EmptyLatticeAndFlatShell) {
    KvShell empty;
    KvShellLattice none(16);
    double distance = 0.0;
    KvVec3 nearest;
    EXPECT_EQ(none.FindNearestPolygon(distance, nearest, KvVec3(), 0, 0), nullptr);

    // A sheet in z = 0: the flat axis is not searched, yet points far above
    // and beside it find the right triangle.
    KvShell sheet;
    const KvShellPolygonHandle t = kvtest::AddTriangle(sheet, KvVec3(0, 0, 0), KvVec3(4, 0, 0), KvVec3(0, 4, 0));
    kvtest::AddTriangle(sheet, KvVec3(6, 6, 0), KvVec3(8, 6, 0), KvVec3(6, 8, 0));
    KvShellLattice lattice(16);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomainForPlanarShell(&sheet, 400); }));
    struct Case {
        KvVec3 q;
        double distance;
        KvVec3 nearest;
    } cases[] = {
        {{1, 1, 5}, 5.0, {1, 1, 0}},            // above the triangle: the foot
        {{-3, -4, 0}, 5.0, {0, 0, 0}},          // beyond its corner: the corner
        {{1, 1, -30}, 30.0, {1, 1, 0}},         // far below
        {{3, 3, 0}, std::sqrt(2.0), {2, 2, 0}},  // beside the long edge
    };
    for (const Case& c : cases) {
        const KvShellPolygonHandle p = lattice.FindNearestPolygon(distance, nearest, c.q, 0, 0);
        EXPECT_EQ(p, t);
        EXPECT_NEAR(distance, c.distance, 1e-12);
        EXPECT_NEAR((nearest - c.nearest).Length(), 0.0, 1e-12);
    }
}

TEST(ShellLatticeNearest, EdgePieces) {
    KvShell shell;
    kvtest::AddBox(shell, KvVec3(0, 0, 0), KvVec3(1, 1, 1));
    KvShellLattice lattice(16);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 1000); }));
    // Pieces along the four edges of the bottom face, tagged 0..3.
    std::vector<KvShellVertexHandle> v;
    for (KvShellVertexHandle h = shell.FindNextVertex(nullptr); h; h = shell.FindNextVertex(h)) v.push_back(h);
    const int ring[4] = {0, 1, 3, 2};  // (0,0,0) (1,0,0) (1,1,0) (0,1,0)
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(lattice.AddEdgePiece(v[ring[i]], v[ring[(i + 1) % 4]], i));

    struct Case {
        const char* name;
        KvVec3 q, dir;
        int result, tag;
        double distance;
    } cases[] = {
        {"on the middle of a piece", {0.5, 0, 0}, {}, 1, 0, 0.0},
        {"near piece 1", {0.9, 0.5, 0.3}, {}, 1, 1, std::sqrt(0.01 + 0.09)},
        {"along piece 0 it is filtered out", {0.6, 0.01, 0}, {1, 0, 0}, 1, 1, 0.4},
        {"above piece 3", {0, 0.3, 0.5}, {}, 1, 3, 0.5},
        {"outside the box", {5, 5, 5}, {}, 0, -1, 1.0e32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShellVertexHandle piece[2] = {v[0], v[0]};
        int32_t tag = 99;
        double distance = -1;
        KvVec3 nearest;
        EXPECT_EQ(lattice.FindNearestEdgePiece(piece, tag, distance, nearest, c.q, c.dir), c.result);
        EXPECT_EQ(tag, c.tag);
        EXPECT_NEAR(distance, c.distance, 1e-12);
        if (c.result != 1) {
            EXPECT_EQ(piece[0], nullptr);
        }
    }
}

// On a shell of triangles without stored normals the search may take the
// short way; it must answer exactly as the long way, equal distances
// included (points on corners and edge midpoints have many nearest
// triangles, of which the long way's order picks one).
TEST(ShellLatticeNearest, ShortWayAnswersAsTheLongWay) {
    struct Case {
        const char* name;
        int level;
        int64_t cells;  // coarse: crowded blocks read by groups; fine: short lists
        int restrict;
        double offset;  // far out, single precision keeps few digits of a corner
    };
    const Case cases[] = {
        {"crowded blocks", 4, 64, 0, 0.0},
        {"short lists", 3, 4000, 0, 0.0},
        {"restricted", 4, 200, 1, 0.0},
        {"crowded blocks far from the origin", 4, 64, 0, 3.0e4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShell shell;
        const KvVec3 shift(c.offset, -0.5 * c.offset, 0.25 * c.offset);
        const kvtest::Surface sphere = kvtest::Icosphere(c.level);
        std::vector<KvShellVertexHandle> v;
        for (const KvVec3& x : sphere.vertex) v.push_back(shell.AddVertex(x + shift));
        int k = 0;
        for (const std::vector<int>& f : sphere.polygon) {
            const KvShellVertexHandle t[3] = {v[f[0]], v[f[1]], v[f[2]]};
            shell.AddPolygon(3, t)->payload.Scratch() = k++ % 3;
        }
        KvShellLattice lattice(256);
        ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, c.cells); }));
        kvtest::Rng random(7);
        std::vector<KvVec3> points;
        for (size_t i = 0; i < 3000; ++i) {
            const KvVec3& a = sphere.vertex[i % sphere.vertex.size()];
            const KvVec3& b = sphere.vertex[(i * 7 + 1) % sphere.vertex.size()];
            switch (i % 6) {
                case 0: points.push_back(a); break;
                case 1: points.push_back(a * (1.0 + 0.3 * kvtest::Unit(random))); break;
                case 2: points.push_back((a + sphere.vertex[(i + 1) % sphere.vertex.size()]) * 0.5); break;
                case 3: points.push_back(kvtest::RandomDirection(random) * (0.7 + 0.6 * kvtest::Unit(random))); break;
                case 4: points.push_back(kvtest::RandomDirection(random) * (1.5 + 3.0 * kvtest::Unit(random))); break;
                default: points.push_back((a + b) * 0.5); break;
            }
        }
        // Beyond one face of the lattice's box only: the rings start
        // outside it on that axis and inside it on the others.
        for (int i = 0; i < 300; ++i) {
            KvVec3 p = kvtest::RandomDirection(random) * 0.8;
            p[i % 3] = (i % 2 == 0 ? 1.0 : -1.0) * (1.05 + 2.0 * kvtest::Unit(random));
            points.push_back(p);
        }
        for (KvVec3& p : points) p += shift;
        struct Answer {
            KvShellPolygonHandle p;
            double distance;
            KvVec3 nearest;
        };
        auto ask = [&](int64_t quickAfter) {
            lattice.nearestQuickAfter = quickAfter;
            std::vector<Answer> answers;
            for (size_t i = 0; i < points.size(); ++i) {
                Answer a{nullptr, -1.0, KvVec3()};
                a.p = lattice.FindNearestPolygon(a.distance, a.nearest, points[i], c.restrict, static_cast<int>(i % 3));
                answers.push_back(a);
            }
            return answers;
        };
        const std::vector<Answer> longWay = ask(-1);
        const std::vector<Answer> shortWay = ask(0);
        for (size_t i = 0; i < points.size(); ++i) {
            ASSERT_EQ(shortWay[i].p, longWay[i].p) << "point " << i;
            ASSERT_EQ(shortWay[i].distance, longWay[i].distance) << "point " << i;
            ASSERT_EQ(shortWay[i].nearest.x, longWay[i].nearest.x) << "point " << i;
            ASSERT_EQ(shortWay[i].nearest.y, longWay[i].nearest.y) << "point " << i;
            ASSERT_EQ(shortWay[i].nearest.z, longWay[i].nearest.z) << "point " << i;
        }
    }
}

// A face square to an axis gives boxes without extent along it, and
// points just over shared edges and corners tie their triangles or
// part them by less than the rounding of the corners the short way keeps
// (the grid is jittered in its plane, so that corners lie inside their
// boxes' spans, not on their bounds).
TEST(ShellLatticeNearest, ShortWayAnswersAsTheLongWayOnAxisFacesAndNearTies) {
    KvShell shell;
    constexpr int kGrid = 24;
    auto at = [](int i, int j, int face) {
        const double u = (i + 0.3 * std::sin(1.7 * i + 2.3 * j)) / kGrid;
        const double v = (j + 0.3 * std::cos(2.9 * i - 1.1 * j)) / kGrid;
        return face == 0 ? KvVec3(u, v, 0.0) : KvVec3(0.37 * u - 0.61 * v, u, v);
    };
    const KvVec3 tilted = KvVec3(1.0, -0.37, 0.61) / std::sqrt(1.0 + 0.37 * 0.37 + 0.61 * 0.61);
    for (int face = 0; face < 2; ++face)
        for (int i = 0; i < kGrid; ++i)
            for (int j = 0; j < kGrid; ++j) {
                kvtest::AddTriangle(shell, at(i, j, face), at(i + 1, j, face), at(i + 1, j + 1, face));
                kvtest::AddTriangle(shell, at(i, j, face), at(i + 1, j + 1, face), at(i, j + 1, face));
            }
    KvShellLattice lattice(256);
    ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, 8); }));
    kvtest::Rng random(3);
    std::vector<KvVec3> points;
    const double heights[] = {0.0, 1.0e-12, 1.0e-9, 1.0e-7, 1.0e-5, 1.0e-3, 0.1};
    for (int k = 0; k < 600; ++k) {
        const int i = 1 + k % (kGrid - 1), j = 1 + (k * 7) % (kGrid - 1), face = k % 2;
        // A corner, a shared edge's midpoint, a point just off that edge.
        const KvVec3 base = k % 3 == 0   ? at(i, j, face)
                            : k % 3 == 1 ? (at(i, j, face) + at(i + 1, j + 1, face)) * 0.5
                                         : at(i, j, face) * 0.5 + at(i + 1, j + 1, face) * (0.5 - 1.0e-7) +
                                               at(i + 1, j, face) * 1.0e-7;
        const KvVec3 up = face == 0 ? KvVec3(0, 0, 1) : tilted;
        for (const double h : heights) points.push_back(base + up * (k % 4 == 3 ? -h : h));
    }
    for (int k = 0; k < 300; ++k) points.push_back(kvtest::RandomPoint(random, KvVec3(-0.2, -0.2, -0.2), KvVec3(1.2, 1.2, 1.2)));
    auto ask = [&](int64_t quickAfter, size_t i, double& distance, KvVec3& nearest) {
        lattice.nearestQuickAfter = quickAfter;
        return lattice.FindNearestPolygon(distance, nearest, points[i], 0, 0);
    };
    for (size_t i = 0; i < points.size(); ++i) {
        double dLong = -1.0, dShort = -1.0;
        KvVec3 xLong, xShort;
        const KvShellPolygonHandle pLong = ask(-1, i, dLong, xLong);
        const KvShellPolygonHandle pShort = ask(0, i, dShort, xShort);
        ASSERT_EQ(pShort, pLong) << "point " << i;
        ASSERT_EQ(dShort, dLong) << "point " << i;
        ASSERT_EQ(xShort.x, xLong.x) << "point " << i;
        ASSERT_EQ(xShort.y, xLong.y) << "point " << i;
        ASSERT_EQ(xShort.z, xLong.z) << "point " << i;
    }
}

// The short way reads a block's polygons from the groups the searches made
// for it, not from its list: polygons taken out of the lattice (still in
// the shell) and new ones entered after those searches must count as they
// do in the lists, in crowded blocks and in blocks of a few polygons (each
// edit follows searches that made the groups anew).
// With the groups cut from huge pages, those the edits drop stay in the
// arena until half of it is dead and all groups are made again.
TEST(ShellLatticeNearest, ShortWayAfterEditsAnswersAsTheLongWay) {
    for (const int64_t cells : {int64_t(64), int64_t(4000)})
        for (const bool arena : {false, true}) {
            SCOPED_TRACE(std::to_string(cells) + (arena ? " cells, arena" : " cells"));
            KvShell shell;
            kvtest::AddIcosphere(shell, 3);
            KvShellLattice lattice(256);
            if (arena) lattice.boxGroupArenaBlocks = 0;
            ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, cells); }));
            kvtest::Rng random(12);
            std::vector<KvVec3> points;
            for (int i = 0; i < 1500; ++i)
                points.push_back(kvtest::RandomDirection(random) * (0.8 + 0.4 * kvtest::Unit(random)));
            std::vector<KvShellPolygonHandle> out;
            auto expectSame = [&](const char* stage) {
                // The lattice's polygons: the shell's less those taken out.
                kvtest::Polygons listed;
                const kvtest::Polygons all = kvtest::AllPolygonsWithCorners(shell);
                for (size_t i = 0; i < all.size(); ++i)
                    if (std::find(out.begin(), out.end(), all[i]) == out.end()) {
                        listed.handle.push_back(all.handle[i]);
                        listed.corners.push_back(all.corners[i]);
                    }
                for (size_t i = 0; i < points.size(); ++i) {
                    double dLong = -1.0, dShort = -1.0;
                    KvVec3 xLong, xShort;
                    lattice.nearestQuickAfter = -1;
                    const KvShellPolygonHandle pLong = lattice.FindNearestPolygon(dLong, xLong, points[i], 0, 0);
                    lattice.nearestQuickAfter = 0;
                    const KvShellPolygonHandle pShort = lattice.FindNearestPolygon(dShort, xShort, points[i], 0, 0);
                    ASSERT_EQ(pShort, pLong) << stage << ", point " << i;
                    ASSERT_EQ(dShort, dLong) << stage << ", point " << i;
                    ASSERT_EQ(xShort.x, xLong.x) << stage << ", point " << i;
                    ASSERT_NEAR(dShort, kvtest::BruteForceNearestDistance(listed, points[i], nullptr), 1e-9)
                        << stage << ", point " << i;
                }
            };
            expectSame("before the edit");
            const kvtest::Polygons all = kvtest::AllPolygonsWithCorners(shell);
            for (size_t i = 0; i < all.size(); i += 3) {
                ASSERT_TRUE(lattice.DeletePolygon(all[i]));
                out.push_back(all[i]);
            }
            expectSame("after taking out");
            for (size_t i = 0; i < points.size(); i += 30) {
                const KvVec3 c = points[i] / points[i].Length() * 1.01;
                ASSERT_TRUE(lattice.AddPolygon(kvtest::AddTriangle(shell, c, c + KvVec3(0.02, 0, 0), c + KvVec3(0, 0.02, 0))));
            }
            expectSame("after entering");
        }
}

// What one thread finds for a fixed list of points: the nearest polygon and
// the first hit along a direction from each.
std::vector<KvShellPolygonHandle> QueryAll(const KvShellLattice& lattice, const std::vector<KvVec3>& points) {
    std::vector<KvShellPolygonHandle> found;
    for (size_t i = 0; i < points.size(); ++i) {
        double distance = 0.0;
        KvVec3 x;
        found.push_back(lattice.FindNearestPolygon(distance, x, points[i], 0, 0));
        KvShellPolygonHandle p = nullptr;
        lattice.FindFirstIntersection(p, x, points[i], points[(i + 1) % points.size()] - points[i], nullptr);
        found.push_back(p);
    }
    return found;
}

TEST(ShellLatticeQueries, ThreadsGetTheSingleThreadAnswers) {
    // With stored normals the nearest search takes the long way; without,
    // the short one, the threads looking the shell over together (and, on
    // the coarse lattice, making the groups of the crowded blocks).
    struct Case {
        const char* name;
        bool normals;
        int level;
        int64_t cells;
    };
    const Case cases[] = {{"stored normals", true, 3, 1000},
                          {"no stored normals", false, 3, 1000},
                          {"no stored normals, crowded blocks", false, 5, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShell shell;
        kvtest::AddIcosphere(shell, c.level);
        if (!c.normals)
            for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
                p->payload.normal = KvVec3();
        KvShellLattice reference(256), lattice(256);
        ASSERT_TRUE(kvtest::Quietly([&] { return reference.SetDomain(&shell, c.cells); }));
        ASSERT_TRUE(kvtest::Quietly([&] { return lattice.SetDomain(&shell, c.cells); }));
        reference.nearestQuickAfter = -1;
        lattice.nearestQuickAfter = 0;
        kvtest::Rng random(5);
        std::vector<KvVec3> points;
        for (int i = 0; i < 2000; ++i)
            points.push_back(kvtest::RandomDirection(random) * (1.5 * kvtest::Unit(random)));
        const std::vector<KvShellPolygonHandle> single = QueryAll(reference, points);
        std::vector<std::vector<KvShellPolygonHandle>> got(8);
        std::vector<std::thread> threads;
        for (auto& g : got) threads.emplace_back([&, out = &g] { *out = QueryAll(lattice, points); });
        for (std::thread& t : threads) t.join();
        for (const auto& g : got) EXPECT_EQ(g, single);
    }
}

// On a coarse lattice the threads make the groups of the crowded blocks
// between them, racing for the same blocks (and for the arena's chunks).
TEST(ShellLatticeQueries, ThreadsMakingTheGroupsGetTheSingleThreadAnswers) {
    for (const bool arena : {false, true}) {
        SCOPED_TRACE(arena ? "arena" : "plain");
        KvShell shell;
        kvtest::AddIcosphere(shell, 5);
        KvShellLattice reference(256), shared(256);
        if (arena) shared.boxGroupArenaBlocks = 0;
        ASSERT_TRUE(kvtest::Quietly([&] { return reference.SetDomain(&shell, 64); }));
        ASSERT_TRUE(kvtest::Quietly([&] { return shared.SetDomain(&shell, 64); }));
        kvtest::Rng random(6);
        std::vector<KvVec3> points;
        for (int i = 0; i < 2000; ++i) points.push_back(kvtest::RandomDirection(random) * (1.5 * kvtest::Unit(random)));
        const std::vector<KvShellPolygonHandle> single = QueryAll(reference, points);
        std::vector<std::vector<KvShellPolygonHandle>> got(8);
        std::vector<std::thread> threads;
        for (auto& g : got) threads.emplace_back([&, out = &g] { *out = QueryAll(shared, points); });
        for (std::thread& t : threads) t.join();
        for (const auto& g : got) EXPECT_EQ(g, single);
    }
}

}  // namespace
