// Inside-solid test and ray counting on small closed shells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/shell_store.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::StdoutCapture;

namespace {

TEST(InsideSolid, PointsAroundTheUnitCube) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    struct Case {
        const char* name;
        KvVec3 point;
        KvSide side;
    };
    // Boundary points have a coordinate of exactly 0 or 1, so no rounding is involved in placing
    // them. From (-1, 0.5, 0.5) a ray along +x would enter at (0, 0.5, 0.5), the middle of a face,
    // which lies on its diagonal however the square is split.
    const Case cases[] = {
        {"centre", KvVec3(0.5, 0.5, 0.5), KVINSIDE},
        {"off-centre", KvVec3(0.2, 0.7, 0.4), KVINSIDE},
        {"two units away", KvVec3(0.5, 2.5, 0.5), KVOUTSIDE},
        {"beside a face, level with its diagonal", KvVec3(-1, 0.5, 0.5), KVOUTSIDE},
        {"on a face", KvVec3(0.3, 0.6, 0), KVBOUNDARY},
        {"on another face", KvVec3(1, 0.25, 0.8), KVBOUNDARY},
        {"on an edge", KvVec3(1, 0, 0.5), KVBOUNDARY},
    };
    // Null for both stores means that no polygon is singled out or left out.
    for (const Case& c : cases) EXPECT_EQ(cube.IsInsideSolid(c.point, nullptr, nullptr, 0), c.side) << c.name;
}

TEST(InsideSolid, RayGrazingADiagonalIsAbandonedForTheNext) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    // Straight down from the centre the ray meets the bottom face on the
    // diagonal that splits it.
    int count = -1;
    // The ray reaches the bottom at (0.5, 0, 0.5). A hit on an edge shared by two triangles cannot
    // be counted reliably, so the answer is unknown rather than a side.
    EXPECT_EQ(cube.CountRayIntersection(count, KvVec3(0.5, 0.5, 0.5), KvVec3(0, -1, 0), nullptr, nullptr, 0),
              KVUNKNOWNSIDE);
    // The second direction: azimuth 95 and elevation -60 degrees.
    const double r = M_PI / 180.0;
    // Elevation is measured towards y. The direction is about (-0.044, -0.866, 0.498), which meets
    // y = 0 near (0.475, 0, 0.788), inside the bottom face and clear of both diagonals.
    const KvVec3 second(std::cos(-60 * r) * std::cos(95 * r), std::sin(-60 * r), std::cos(-60 * r) * std::sin(95 * r));
    EXPECT_EQ(cube.CountRayIntersection(count, KvVec3(0.5, 0.5, 0.5), second, nullptr, nullptr, 0), KVINSIDE);
    EXPECT_EQ(count, 1);
    StdoutCapture cap;
    // A last argument of 1 prints the rays. The first is expected as its start and its start plus
    // direction, so its end is (0.5, 0.5 - 1, 0.5).
    const KvSide side = cube.IsInsideSolid(KvVec3(0.5, 0.5, 0.5), nullptr, nullptr, 1);
    const std::string out = cap.Take();
    EXPECT_EQ(side, KVINSIDE);
    // Two rays were shot; the second counted one crossing.
    EXPECT_NE(out.find("(  0.500000   0.500000   0.500000)-(  0.500000  -0.500000   0.500000)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Intersect Key="), std::string::npos);
    EXPECT_NE(out.find("nVtx=3\n"), std::string::npos);
    EXPECT_NE(out.find("Counter=1\n"), std::string::npos);
}

TEST(InsideSolid, StoresChooseThePolygonsThatTakePart) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    // Straight down from p the ray meets y = 0 at (0.3, 0, 0.7), away from the middle of the face.
    const KvVec3 p(0.3, 0.6, 0.7);
    const KvVec3 down(0, -1, 0);
    int count = -1;

    // The second store lists polygons to leave out. With the whole cube in it nothing can be
    // crossed, so even the centre counts as outside.
    KvShellPolygonStore all(&cube);
    for (auto q = cube.FindNextPolygon(nullptr); q; q = cube.FindNextPolygon(q)) all.AddPolygon(q);
    EXPECT_EQ(cube.IsInsideSolid(KvVec3(0.5, 0.5, 0.5), nullptr, &all, 0), KVOUTSIDE);
    EXPECT_EQ(cube.CountRayIntersection(count, p, down, nullptr, &all, 0), KVOUTSIDE);
    EXPECT_EQ(count, 0);

    // The ray down crosses the y = 0 face only (polygons 4 and 5).
    KvShellPolygonStore bottom(&cube);
    bottom.AddPolygon(cube.GetPolygonHandleFromId(4));
    bottom.AddPolygon(cube.GetPolygonHandleFromId(5));
    EXPECT_EQ(cube.CountRayIntersection(count, p, down, &bottom, nullptr, 0), KVINSIDE);
    EXPECT_EQ(count, 1);
    // Upwards the ray leaves through the y = 1 face, which is not in the store, so it counts no
    // crossing.
    EXPECT_EQ(cube.CountRayIntersection(count, p, -down, &bottom, nullptr, 0), KVOUTSIDE);
    EXPECT_EQ(count, 0);

    // Skipping the triangle the ray meets leaves no crossing.
    EXPECT_EQ(cube.CountRayIntersection(count, p, down, nullptr, nullptr, 0), KVINSIDE);
    // Which of the two triangles is hit depends on how the face is split, so each is tried alone
    // as the only polygon taking part.
    KvShellPolygonHandle hit = nullptr;
    for (auto q : {cube.GetPolygonHandleFromId(4), cube.GetPolygonHandleFromId(5)}) {
        KvShellPolygonStore only(&cube);
        only.AddPolygon(q);
        int c = 0;
        cube.CountRayIntersection(c, p, down, &only, nullptr, 0);
        if (c == 1) hit = q;
    }
    // A null handle would skip nothing, and the check below would then fail for the wrong reason.
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(cube.CountRayIntersection(count, p, down, hit, 0), KVOUTSIDE);
    EXPECT_EQ(count, 0);
    // The cast gives the null argument the polygon handle type, so this is the overload that skips
    // one polygon. Null skips none, and the crossing is back.
    EXPECT_EQ(cube.CountRayIntersection(count, p, down, static_cast<KvShellPolygonHandle>(nullptr), 0), KVINSIDE);
}

TEST(InsideSolid, EmptyAndDegenerateShells) {
    KvShell empty;
    // Without polygons there is nothing to cross, so the answer is outside.
    EXPECT_EQ(empty.IsInsideSolid(KvVec3(), nullptr, nullptr, 0), KVOUTSIDE);

    // A polygon whose corners lie on one line takes no part.
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    // The three vertices lie on the line x = z = 0.5 below the centre, right in the path of the
    // first ray that IsInsideSolid shoots from there.
    auto v = AddVertices(cube, {{0.5, 0.1, 0.5}, {0.5, 0.2, 0.5}, {0.5, 0.3, 0.5}});
    AddPolygon(cube, {v[0], v[1], v[2]});
    // A polygon of two vertices has no plane either and must be passed over in the same way.
    AddPolygon(cube, {v[0], v[1]});
    int count = -1;
    StdoutCapture cap;
    const KvSide side = cube.CountRayIntersection(count, KvVec3(0.3, 0.6, 0.7), KvVec3(0, -1, 0), nullptr, nullptr, 1);
    const std::string out = cap.Take();
    EXPECT_EQ(side, KVINSIDE);
    EXPECT_NE(out.find("KvShell::CountRayIntersection\n  Skipping Bad polygon\n"), std::string::npos);
    EXPECT_EQ(cube.IsInsideSolid(KvVec3(0.5, 0.5, 0.5), nullptr, nullptr, 0), KVINSIDE);
}

TEST(InsideSolid, ConcaveSolid) {
    // An L-shaped prism: the notch is outside although inside the bounding box.
    KvShell shell;
    const double outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    std::vector<KvShellVertexHandle> lo, hi;
    for (const auto& o : outline) {
        lo.push_back(shell.AddVertex(KvVec3(o[0], o[1], 0)));
        hi.push_back(shell.AddVertex(KvVec3(o[0], o[1], 1)));
    }
    // The outline runs counter-clockwise seen from +z. The bottom takes it reversed so that its
    // normal points down, while the top uses it as it is.
    std::vector<KvShellVertexHandle> bottom(lo.rbegin(), lo.rend());
    shell.AddPolygon(6, bottom.data());
    shell.AddPolygon(6, hi.data());
    for (int i = 0; i < 6; ++i) {
        // The last side wraps round: for i = 5, j is 0.
        const int j = (i + 1) % 6;
        AddPolygon(shell, {lo[i], lo[j], hi[j], hi[i]});
    }
    // This point and the last one lie in the two arms of the L, so both arms are tested as well as
    // the notch.
    EXPECT_EQ(shell.IsInsideSolid(KvVec3(0.5, 1.5, 0.5), nullptr, nullptr, 0), KVINSIDE);
    EXPECT_EQ(shell.IsInsideSolid(KvVec3(1.5, 1.5, 0.5), nullptr, nullptr, 0), KVOUTSIDE);
    EXPECT_EQ(shell.IsInsideSolid(KvVec3(1.5, 0.5, 0.5), nullptr, nullptr, 0), KVINSIDE);
}

}  // namespace
