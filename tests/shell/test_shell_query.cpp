// Shell queries and measures: areas, volume, angles, normals, the bounding
// box, sections and finite rays.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/inside.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell/shell_lattice.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::MakeUnitCube;
using kvtest::StdoutCapture;

namespace {

// Adds new vertices on each call, so polygons made this way share no vertex even where their
// corners coincide.
KvShellPolygonHandle Polygon(KvShell& shell, const std::vector<KvVec3>& corners) {
    auto v = AddVertices(shell, corners);
    return shell.AddPolygon(static_cast<int64_t>(v.size()), v.data());
}

TEST(ShellMeasures, AreaOfPolygons) {
    struct Case {
        const char* name;
        std::vector<KvVec3> corners;
        double area;
    };
    // Degenerate polygons measure 0 instead of failing. The L lies in the plane y = 0 and splits
    // into a 2 by 1 and a 1 by 1 rectangle, so its notch must not be counted.
    const std::vector<Case> cases = {
        {"unit square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1.0},
        {"triangle with two equal corners", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 0.0},
        {"two corners", {{0, 0, 0}, {1, 0, 0}}, 0.0},
        {"non-convex L in a tilted plane", {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 1}, {1, 0, 2}, {0, 0, 2}}, 3.0},
        {"right triangle", {{0, 0, 0}, {0, 3, 0}, {0, 0, 4}}, 6.0},
    };
    for (const Case& c : cases) {
        KvShell shell;
        EXPECT_NEAR(shell.GetAreaOfPolygon(Polygon(shell, c.corners)), c.area, 1e-12) << c.name;
    }
}

TEST(ShellMeasures, VolumeOfTheUnitCubeFollowsOrientation) {
    KvShell shell;
    MakeUnitCube(shell);
    EXPECT_NEAR(shell.ComputeVolume(), 1.0, 1e-12);
    // Inverting the polygons turns the outward faces inwards, which changes the sign of the volume
    // and not its size.
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) shell.InvertPolygon(p);
    EXPECT_NEAR(shell.ComputeVolume(), -1.0, 1e-12);
    // Moving the whole cube leaves the enclosed volume as it is.
    for (auto v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        KvVec3 p;
        shell.GetVertexPosition(p, v);
        shell.ModifyVertexPosition(v, p + KvVec3(10, -3, 7));
    }
    // The volume is independent of position because the shell is closed. The tolerance is wider
    // than before, since coordinates around 10 leave larger rounding errors to cancel.
    EXPECT_NEAR(shell.ComputeVolume(), -1.0, 1e-9);
}

TEST(ShellMeasures, CornerAndDirectionCosines) {
    struct Case {
        const char* name;
        std::vector<KvVec3> corners;
        double maxCornerCos;
    };
    const double s = std::sqrt(3.0) / 2;
    // The largest cosine belongs to the sharpest corner. With no corner to measure the result is
    // -1, the lowest cosine there is. In the spike the corner at (10,0,0) decides: about 5.7
    // degrees, cosine about 0.995.
    const std::vector<Case> cases = {
        {"equilateral triangle", {{0, 0, 0}, {1, 0, 0}, {0.5, s, 0}}, 0.5},
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0.0},
        {"two corners", {{0, 0, 0}, {1, 0, 0}}, -1.0},
        // A zero-length side does not count as a corner.
        {"square with a doubled corner", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0.0},
        {"thin spike", {{0, 0, 0}, {10, 0, 0}, {0, 1, 0}}, std::cos(std::atan2(1.0, 10.0))},
    };
    for (const Case& c : cases) {
        KvShell shell;
        EXPECT_NEAR(shell.ComputeMaxCornerCos(Polygon(shell, c.corners)), c.maxCornerCos, 1e-12) << c.name;
    }
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}});
    // This is the cosine between the directions first to second and second to third, so going
    // straight on gives 1 and turning back gives -1. ComputeMaxCornerCos() above measures the
    // angle inside the corner instead, where a straight continuation would be -1.
    EXPECT_NEAR(shell.ComputeAngleCos(v[0], v[1], v[2]), 1.0, 1e-12);
    EXPECT_NEAR(shell.ComputeAngleCos(v[0], v[1], v[3]), -1.0, 1e-12);
    EXPECT_EQ(shell.ComputeAngleCos(v[0], v[3], v[1]), 1.0);  // first direction degenerate
}

TEST(ShellMeasures, EdgesOfAPolygonWrapAround) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    struct Case {
        int64_t i;
        KvShellVertexHandle a, b;
    };
    // The index is taken modulo the corner count, also below zero: with three corners 3 and -3
    // mean edge 0, and -1 means the closing edge 2. A bare % in C++ would leave -1 for the latter.
    for (const Case& c : {Case{3, v[0], v[1]}, Case{-1, v[2], v[0]}, Case{-3, v[0], v[1]}, Case{1, v[1], v[2]}}) {
        KvShellVertexHandle a = nullptr, b = nullptr;
        EXPECT_EQ(shell.GetEdgeOfPolygon(a, b, p, c.i), 1) << c.i;
        EXPECT_EQ(a, c.a) << c.i;
        EXPECT_EQ(b, c.b) << c.i;
    }
    EXPECT_DOUBLE_EQ(shell.GetEdgeLengthOfPolygon(p, -1), 5.0);
    // The polyline stops at the last vertex, 3 + 4 = 7; the loop adds the closing side of length
    // 5.
    EXPECT_DOUBLE_EQ(shell.GetPolylineLength(3, v.data()), 7.0);
    EXPECT_DOUBLE_EQ(shell.GetLoopLength(3, v.data()), 12.0);
    EXPECT_DOUBLE_EQ(shell.GetLoopLength(1, v.data()), 0.0);
    // With no corners there is no count to wrap the index by, so the edge query has to return 0
    // before any such step, and the length is 0.
    auto empty = shell.AddPolygon(0, static_cast<const KvShellVertexHandle*>(nullptr));
    KvShellVertexHandle a, b;
    EXPECT_EQ(shell.GetEdgeOfPolygon(a, b, empty, 0), 0);
    EXPECT_EQ(shell.GetEdgeLengthOfPolygon(empty, 0), 0.0);
}

TEST(ShellMeasures, CentresAndDistances) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2], v[3]});
    KvVec3 c;
    shell.GetCenterOfPolygon(c, p);
    EXPECT_EQ(c, KvVec3(2, 1, 0));
    // v[0] and v[2] are opposite corners, not a side of the polygon: just the two positions are
    // averaged.
    shell.GetCenterOfEdge(c, v[0], v[2]);
    EXPECT_EQ(c, KvVec3(2, 1, 0));
    shell.GetCenterOfVertexGroup(c, 2, v.data());
    EXPECT_EQ(c, KvVec3(2, 0, 0));
    // An empty group sets the result to zero and does not leave the previous centre in c.
    shell.GetCenterOfVertexGroup(c, 0, v.data());
    EXPECT_EQ(c, KvVec3());
    // The line runs along y = 0 and the farthest corners have y = 2. Two equal ends give no
    // direction, and the distance is then 0.
    EXPECT_DOUBLE_EQ(shell.GetMaxDistanceFromLine(p, v[0], v[1]), 2.0);
    EXPECT_DOUBLE_EQ(shell.GetMaxDistanceFromLine(p, v[0], v[0]), 0.0);
    EXPECT_DOUBLE_EQ(shell.GetEdgeLength(v[0], v[1]), 4.0);
    EXPECT_EQ(shell.GetEdgeLength(v[0], nullptr), 0.0);
}

TEST(ShellMeasures, CopiedCornerListsReportWhetherAllFitted) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2], v[3]});
    KvShellVertexHandle h[4] = {};
    // A short buffer is filled as far as it goes and the result is 0. h[2] is still null from its
    // initialisation, which shows that nothing was written past the given size.
    EXPECT_EQ(shell.GetVertexListOfPolygon(h, 2, p), 0);
    EXPECT_EQ(h[1], v[1]);
    EXPECT_EQ(h[2], nullptr);
    EXPECT_EQ(shell.GetVertexListOfPolygon(h, 4, p), 1);
    KvVec3 pos[4];
    EXPECT_EQ(shell.GetVertexListOfPolygon(pos, 4, p), 1);
    EXPECT_EQ(pos[2], KvVec3(1, 1, 0));
    // The 2 is no upper limit: the array takes all four corners.
    KvArray<KvVec3, 2> all;
    EXPECT_EQ(shell.GetPolygonVertexPositions(all, p), 1);
    EXPECT_EQ(all.GetN(), 4);
    // This overload returns the polygon's own array and not a copy.
    EXPECT_EQ(shell.GetVertexListOfPolygon(p), p->payload.vertexList.GetArray());
}

TEST(ShellMeasures, BoundingBoxIsCachedGrownAndInvalidated) {
    KvShell shell;
    KvVec3 lo(9, 9, 9), hi(9, 9, 9);
    shell.GetBoundingBox(lo, hi);
    EXPECT_EQ(lo, KvVec3());
    EXPECT_EQ(hi, KvVec3());
    // An empty shell reports a zero box but does not mark it as valid.
    EXPECT_EQ(shell.bboxValid, 0);
    auto v = AddVertices(shell, {{1, 2, 3}, {-1, 5, 0}});
    shell.GetBoundingBox(lo, hi);
    EXPECT_EQ(lo, KvVec3(-1, 2, 0));
    EXPECT_EQ(hi, KvVec3(1, 5, 3));
    shell.AddVertex(KvVec3(0, 0, 10));  // grows the valid box
    EXPECT_EQ(shell.bboxValid, 1);
    shell.GetBoundingBox(lo, hi);
    EXPECT_EQ(lo, KvVec3(-1, 0, 0));
    EXPECT_EQ(hi, KvVec3(1, 5, 10));
    // Moving a vertex may shrink the box, here by taking away x = -1 and y = 5, and that cannot be
    // worked out from the old box alone. It is dropped and rebuilt on the next request.
    shell.ModifyVertexPosition(v[1], KvVec3(0, 0, 0));
    EXPECT_EQ(shell.bboxValid, 0);
    shell.GetBoundingBox(lo, hi);
    EXPECT_EQ(lo, KvVec3(0, 0, 0));
    // The request just above made the box valid again, so the 0 after this line comes from the
    // deletion.
    shell.DeleteVertex(v[0]);
    EXPECT_EQ(shell.bboxValid, 0);
}

TEST(ShellMeasures, NormalsDihedralAnglesAndAverages) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.1}, {5, 5, 5}});
    auto t = AddPolygon(shell, {v[0], v[1], v[2]});
    auto q = AddPolygon(shell, {v[0], v[1], v[3], v[2]});
    auto bad = AddPolygon(shell, {v[0], v[1], v[1]});
    KvVec3 n;
    ASSERT_EQ(shell.ComputeNormalOfPolygon(n, t), 1);
    EXPECT_NEAR((n - KvVec3(0, 0, 1)).Length(), 0.0, 1e-12);
    ASSERT_EQ(shell.ComputeNormalOfPolygon(n, q), 1);
    // The fourth corner is lifted by 0.1, so the quadrilateral is not flat and its normal is only
    // close to +z.
    EXPECT_GT(n.z, 0.99);
    EXPECT_EQ(shell.ComputeNormalOfPolygon(n, bad), 0);
    EXPECT_EQ(shell.GetNormalOfPolygon(t), KvVec3());  // not stored

    // ComputeNormalOfPolygon() stored nothing, so the normals are set by hand. Those of q and bad
    // differ from what their corners give, which shows that the angles below come from the stored
    // normals.
    shell.SetNormalOfPolygon(t, KvVec3(0, 0, 1));
    shell.SetNormalOfPolygon(q, KvVec3(0, 0, -1));
    shell.SetNormalOfPolygon(bad, KvVec3(0, 1, 0));
    EXPECT_DOUBLE_EQ(shell.ComputeDihedralAngle(t, t), 0.0);
    EXPECT_DOUBLE_EQ(shell.ComputeDihedralAngle(t, q), M_PI);
    EXPECT_DOUBLE_EQ(shell.ComputeDihedralAngle(t, bad), M_PI / 2);
    EXPECT_DOUBLE_EQ(shell.ComputeDihedralAngle(t, nullptr), 0.0);

    {
        StdoutCapture cap;
        EXPECT_EQ(shell.GetAverageNormalAtVertex(n, v[0]), 0);
        EXPECT_EQ(cap.Take(),
                  "KvShell::GetAverageNormalAtVertex()\n  Search Table is required for this operation.\n"
                  "  Use AttachSearchTable(KvShellSearchTable *search);\n  to attach a search table.\n");
    }
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    // A result of 1 does not promise a usable direction: the sum is zero here, and also for v[4],
    // which no polygon uses. Callers need to check the length.
    ASSERT_EQ(shell.GetAverageNormalAtVertex(n, v[2]), 1);  // t and q: opposite normals cancel
    EXPECT_EQ(n, KvVec3());
    // (0,0,1) + (0,0,-1) + (0,1,0) leaves (0,1,0).
    ASSERT_EQ(shell.GetAverageNormalAtVertex(n, v[0]), 1);  // t, q and bad
    EXPECT_NEAR((n - KvVec3(0, 1, 0)).Length(), 0.0, 1e-12);
    ASSERT_EQ(shell.GetAverageNormalAtVertex(n, v[4]), 1);
    EXPECT_EQ(n, KvVec3());
}

TEST(ShellMeasures, InsidePointsAndSections) {
    KvShell shell;
    auto tri = Polygon(shell, {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}});
    auto ell = Polygon(shell, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
    KvVec3 p;
    EXPECT_EQ(shell.GetInsidePointOfPolygon(p, tri), KvVec3(1, 1, 0));
    // The average of the six corners is (1,1,0), which is the inward corner of the L and so on its
    // boundary. A point strictly inside has to be found in another way than for the triangle.
    shell.GetInsidePointOfPolygon(p, ell);
    KvArray<KvVec3, 8> corners;
    shell.GetPolygonVertexPositions(corners, ell);
    EXPECT_EQ(KvCheckInsidePolygon3(p, 6, corners.GetArray()), KVINSIDE);

    auto square = Polygon(shell, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
    KvVec3 mid(9, 9, 9);
    // The plane x = 0.5 cuts the sides at (0.5,0,0) and (0.5,2,0), and the section's centre is
    // halfway between them.
    EXPECT_EQ(shell.GetCenterOfPolygonSection(mid, square, KvPlane(KvVec3(0.5, 0, 0), KvVec3(1, 0, 0))), 1);
    EXPECT_NEAR((mid - KvVec3(0.5, 1, 0)).Length(), 0.0, 1e-12);
    EXPECT_EQ(shell.GetCenterOfPolygonSection(mid, square, KvPlane(KvVec3(5, 0, 0), KvVec3(1, 0, 0))), 0);
    // A plane through two opposite corners crosses no edge strictly inside.
    EXPECT_EQ(shell.GetCenterOfPolygonSection(mid, square, KvPlane(KvVec3(0, 0, 0), KvVec3(1, -1, 0))), 0);
}

// A candidate source that hands out a fixed list.
class FixedCandidates : public KvShellCandidateSource {
public:
    std::vector<KvShellPolygonHandle> candidates;
    // Mutable because the query it counts is a const method.
    mutable int calls = 0;
    KVRESULT GetCandidatePolygonList(KvArray<KvShellPolygonHandle>& list, int64_t n, const KvVec3*) const override {
        ++calls;
        // The ray is passed as its two end points.
        EXPECT_EQ(n, 2);
        // Empties the list first, so entries from an earlier query do not remain among the
        // candidates.
        list.Set(0, nullptr);
        for (auto p : candidates) list.Append(p);
        return KVOK;
    }
};

TEST(ShellRays, FiniteRayThroughAClosedBox) {
    KvShell shell;
    MakeUnitCube(shell);
    KvArray<KvVec3> points;
    KvArray<KvShellPolygonHandle> polygons;
    // x = 0.3, y = 0.4 lies off both diagonals of the square, so a face cut into two triangles is
    // still hit once. Points and polygons are filled in step: entry i of one belongs to entry i of
    // the other.
    ASSERT_EQ(shell.ShootFiniteRay(points, polygons, KvVec3(0.3, 0.4, -1), KvVec3(0.3, 0.4, 2), nullptr), 1);
    ASSERT_EQ(points.GetN(), 2);
    ASSERT_EQ(polygons.GetN(), 2);
    // Bottom face (z = 0) comes first in the polygon list.
    EXPECT_NEAR((points[0] - KvVec3(0.3, 0.4, 0)).Length(), 0.0, 1e-12);
    EXPECT_NEAR((points[1] - KvVec3(0.3, 0.4, 1)).Length(), 0.0, 1e-12);
    EXPECT_LT(shell.GetPolygonIdFromHandle(polygons[0]), shell.GetPolygonIdFromHandle(polygons[1]));

    // Both ends are inside the cube, so the segment meets no face although its line would. The
    // call still returns 1, and the two hits of the call before are cleared.
    ASSERT_EQ(shell.ShootFiniteRay(points, polygons, KvVec3(0.3, 0.4, 0.2), KvVec3(0.6, 0.5, 0.8), nullptr), 1);
    EXPECT_EQ(points.GetN(), 0);
    EXPECT_EQ(polygons.GetN(), 0);

    // The lattice's candidates are all that is tested.
    FixedCandidates lattice;
    lattice.candidates = {shell.GetPolygonHandleFromId(11), shell.GetPolygonHandleFromId(2),
                          shell.GetPolygonHandleFromId(3)};
    // The ray crosses the bottom as well, but of the three candidates just one at z = 1 is hit, so
    // the bottom is not reported.
    shell.ShootFiniteRay(points, polygons, KvVec3(0.3, 0.4, -1), KvVec3(0.3, 0.4, 2), &lattice);
    EXPECT_EQ(lattice.calls, 1);
    ASSERT_EQ(points.GetN(), 1);
    EXPECT_NEAR(points[0].z, 1.0, 1e-12);

    KvArray<KvVec3> only;
    shell.ShootFiniteRay(only, KvVec3(-1, 0.3, 0.6), KvVec3(3, 0, 0));
    ASSERT_EQ(only.GetN(), 2);
    EXPECT_NEAR(only[0].x, 0.0, 1e-12);
    EXPECT_NEAR(only[1].x, 1.0, 1e-12);
}

TEST(ShellRays, PolygonsThatCannotBeMeasuredArePassedOver) {
    KvShell shell;
    Polygon(shell, {{0, 0, 0}, {1, 0, 0}});                   // too few corners
    Polygon(shell, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});        // no normal
    std::vector<KvVec3> ring;
    // The ring has radius 1 around the origin, where the ray crosses z = 0, so it would count as a
    // hit if it were measured. The two polygons above also touch that point.
    for (int i = 0; i < 300; ++i) ring.emplace_back(std::cos(i * 2 * M_PI / 300), std::sin(i * 2 * M_PI / 300), 0);
    Polygon(shell, ring);                                     // too many corners
    auto hit = Polygon(shell, {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}});
    KvArray<KvVec3> points;
    KvArray<KvShellPolygonHandle> polygons;
    // Opened after the polygons are built, so the empty text shows that the ray query passes over
    // them without a message.
    StdoutCapture cap;
    shell.ShootFiniteRay(points, polygons, KvVec3(0, 0, -1), KvVec3(0, 0, 1), nullptr);
    EXPECT_EQ(cap.Take(), "");
    ASSERT_EQ(polygons.GetN(), 1);
    EXPECT_EQ(polygons[0], hit);
}

}  // namespace
