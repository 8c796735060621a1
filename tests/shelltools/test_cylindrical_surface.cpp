// Cylindrical-surface detection and the const edges laid on the surfaces
// found, on faceted tubes with and without a flange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shelltools/cylinder/cylindrical_surface.h"
#include "tests/shelltools/surface_shapes.h"
#include "tests/support/degrees.h"

namespace {

// A tube standing on a flat ring (radius 1 to 2 in z = 0): no const edges,
// so the tube is not an obvious case and has to be found by crawling.
struct Boss : kvtest::Tube {
    std::vector<KvShellPolygonHandle> flange;
    Boss() : kvtest::Tube(24, 3, 1.0, 0.5) {
        // The table is detached while vertices and polygons are added, and Finish() is run again
        // once the flange is complete.
        shell.DetachSearchTable();
        std::vector<KvShellVertexHandle> outer;
        for (int i = 0; i < around; ++i) {
            const double t = 2.0 * M_PI * i / around;
            outer.push_back(shell.AddVertex(KvVec3(2 * std::cos(t), 2 * std::sin(t), 0)));
        }
        // The outer index wraps, so for i = 23 the next outer vertex is 0. V() is handed the
        // column 24 unwrapped and has to accept it.
        for (int i = 0; i < around; ++i)
            flange.push_back(
                Quad(V(i + 1, 0), V(i, 0), outer[static_cast<size_t>(i)], outer[static_cast<size_t>((i + 1) % around)]));
        Finish();
    }
};

// Held as named members because the detection functions take their angles by address.
struct Angles {
    double step = 5 * kvtest::kDeg, sharp = 45 * kvtest::kDeg, twist = 45 * kvtest::kDeg, min = 120 * kvtest::kDeg;
};

// The printed text is captured even when the caller passes no out, which keeps the test log quiet.
int Detect(KvShellConstEdgeContainer& ce, KvShell& shell, int nThread, std::string* out = nullptr) {
    Angles a;
    testing::internal::CaptureStdout();
    const int r = KvMakeCylindricalSurfaceList(ce, shell, 0, nullptr, &a.step, &a.sharp, &a.twist, &a.min, nThread);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return r;
}

// The live const edges: each with its vertex count and crawl-through flag.
void ExpectAxialConstEdges(const KvShellConstEdgeContainer& ce, const kvtest::Tube& t, int64_t count) {
    EXPECT_EQ(ce.GetNumConstEdge(), count);
    for (KvShellConstEdgeHandle h = ce.FindNextConstEdge(nullptr); h; h = ce.FindNextConstEdge(h)) {
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        ce.GetConstEdge(h, n, v);
        // A line along the whole tube passes one vertex more than there are rings: 5 vertices for
        // 4 rings.
        EXPECT_EQ(n, t.rings + 1);
        EXPECT_NE(ce.GetConstEdgeFlag(h) & KV_CONSTEDGE_CRAWL_THROUGH, 0u);
        // Every piece runs along the axis.
        for (int64_t i = 0; i + 1 < n; ++i) {
            KvVec3 a, b;
            t.shell.GetVertexPosition(a, v[i]);
            t.shell.GetVertexPosition(b, v[i + 1]);
            // Equal x and y at both ends leave z as the one coordinate that may change.
            EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), 0.0, 1e-12);
        }
    }
}

TEST(CylinderDetection, FullTubeIsAnObviousCaseCutIntoSixSectors) {
    kvtest::Tube t(24, 4, 1.0, 0.5);
    KvShellConstEdgeContainer ce;
    std::string out;
    ASSERT_EQ(Detect(ce, t.shell, 1, &out), 1);
    // All 24 * 4 = 96 facets are marked in advance, so this tube needs no crawling. Its six const
    // edges cut the 24 columns into sectors of 4 facets, or 60 degrees.
    EXPECT_NE(out.find("96 polygons have been pre-marked.\n"), std::string::npos);
    EXPECT_NE(out.find("1 cylindrical surfaces have been found by pre-marking.\n"), std::string::npos);
    ExpectAxialConstEdges(ce, t, 6);
    // Detection works with the polygons' scratch values and must leave them at 0 for the next
    // user.
    for (KvShellPolygonHandle p : t.f) EXPECT_EQ(p->payload.Scratch(), 0);
}

TEST(CylinderDetection, TubeOnAFlangeIsFoundByCrawlingOnAnyThreadCount) {
    for (int nThread : {0, 1, 3}) {
        SCOPED_TRACE(nThread);
        Boss b;
        KvShellConstEdgeContainer ce;
        std::string out;
        ASSERT_EQ(Detect(ce, b.shell, nThread, &out), 1);
        EXPECT_NE(out.find("0 cylindrical surfaces have been found by pre-marking.\n"), std::string::npos);
        // A thread count below 1 is treated as one thread, so for 0 the output must still show
        // thread 0.
        const int lanes = nThread < 1 ? 1 : nThread;
        for (int t = 0; t < lanes; ++t)
            EXPECT_NE(out.find("Thread " + std::to_string(t) + " : "), std::string::npos);
        // No line for the next number up, so no extra thread ran.
        EXPECT_EQ(out.find("Thread " + std::to_string(lanes) + " : "), std::string::npos);
        // The same six axial lines as on the free tube; a const edge on the flange would break
        // either the count or the direction check.
        ExpectAxialConstEdges(ce, b, 6);
    }
}

// What the crawl search keeps, told by polygon index so that runs on fresh
// shells compare: per cylinder its polygons, arc and radius, in list order.
struct Found {
    std::vector<size_t> polygons;
    double arc, radius;
    // Compares the doubles exactly and the polygons in list order, so a cylinder with the same
    // facets gathered in another order counts as different.
    bool operator==(const Found&) const = default;
};

std::vector<Found> CrawlSearch(int nThread) {
    kvtest::Tube t(32, 6, 1.0, 0.25);
    // The search is called directly here, so the scratch values are cleared by hand beforehand.
    t.shell.SetPolygonScratchAll(0);
    // An empty container, so no const edge limits the crawling.
    KvShellConstEdgeContainer none;
    // Declared before the list that draws on it, so the pool is destroyed after the list.
    KvListAllocator<KvFittingCylinder> pool(16);
    KvFittingCylinderList list(&pool);
    Angles a;
    testing::internal::CaptureStdout();
    // The angles go in as twist, sharp, min, step, while KvMakeCylindricalSurfaceList() takes
    // step, sharp, twist, min. All are pointers to double, so a swapped pair would still compile.
    KvFindCylindricalSurfaceList(list, t.shell, &a.twist, &a.sharp, &a.min, &a.step, &none, nThread);
    testing::internal::GetCapturedStdout();
    std::vector<Found> found;
    for (auto* it = list.FindNext(nullptr); it; it = list.FindNext(it)) {
        Found c{{}, it->payload.arcAngle, it->payload.radius};
        // Handles differ from one shell to the next, but the position in t.f does not, since the
        // tube is built the same way each time.
        for (KvShellPolygonHandle p : it->payload.polygonList)
            c.polygons.push_back(static_cast<size_t>(std::find(t.f.begin(), t.f.end(), p) - t.f.begin()));
        found.push_back(c);
    }
    list.CleanUp();
    return found;
}

// A seed taken by an earlier seed's cylinder is not tried, so the threads
// must not let a later seed's fit in first or next to it.
TEST(CylinderDetection, CrawlSearchKeepsTheOneThreadCylindersOnAnyThreadCount) {
    const std::vector<Found> serial = CrawlSearch(1);
    // Without this, two empty results would compare equal and the test would show nothing.
    ASSERT_FALSE(serial.empty());
    // Repeated because thread timing varies between runs, and a wrong order of acceptance may show
    // up in just some of them.
    for (int nThread : {2, 3, 4, 8})
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(testing::Message() << nThread << " threads, run " << run);
            EXPECT_TRUE(CrawlSearch(nThread) == serial);
        }
}

TEST(CylinderDetection, NoSearchTable) {
    KvShell bare;
    KvShellConstEdgeContainer ce;
    Angles a;
    // Both entry points report 0 when the shell has no search table.
    EXPECT_EQ(KvMakeCylindricalSurfaceList(ce, bare, 0, nullptr, &a.step, &a.sharp, &a.twist, &a.min, 1), 0);
    KvListAllocator<KvFittingCylinder> pool(16);
    KvFittingCylinderList list(&pool);
    EXPECT_EQ(KvConstrainCylindricalSurfaceEdge(ce, bare, list), 0);
}

// zMin and zMax are measured along the axis from origin, so an origin at z = 5 with the range -1
// to 1 covers 4 to 6. The arc angle is left for the caller to set.
KvFittingCylinder Cylinder(const KvVec3& origin, const KvVec3& axis, double radius, double zMin, double zMax) {
    KvFittingCylinder c;
    c.origin = origin;
    c.axis = KvUnitVector(axis);
    c.radius = radius;
    c.zMin = zMin;
    c.zMax = zMax;
    return c;
}

TEST(CylinderDetection, SameCylinder) {
    const double tolerance = 5 * kvtest::kDeg;
    const KvFittingCylinder big = Cylinder(KvVec3(0, 0, 0), KvVec3(0, 0, 1), 2.0, -1, 1);
    struct Case {
        const char* name;
        KvFittingCylinder other;
        int same;
    };
    // Against the radius 2 and range -1 to 1 of the big cylinder: the thin one covers 0.5 to 2.5
    // and overlaps; the tilt is atan(0.05), about 2.9 degrees and within the 5 allowed; an axis
    // 2.5 away lies outside; the crossing axes are 45 degrees apart.
    const Case cases[] = {
        {"thin one inside, overlapping", Cylinder(KvVec3(0.5, 0, 1.5), KvVec3(0, 0, 1), 0.5, -1, 1), 1},
        {"slightly tilted", Cylinder(KvVec3(0, 0, 0), KvVec3(0.05, 0, 1), 1.0, -0.5, 0.5), 1},
        {"axis outside the radius", Cylinder(KvVec3(2.5, 0, 0), KvVec3(0, 0, 1), 0.5, -1, 1), 0},
        {"crossing axes", Cylinder(KvVec3(0, 0, 0), KvVec3(1, 0, 1), 1.0, -1, 1), 0},
        {"ranges apart", Cylinder(KvVec3(0, 0, 5), KvVec3(0, 0, 1), 1.0, -1, 1), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(big.IsSameCylinder(c.other, &tolerance), c.same) << c.name;
        // The answer must not depend on which of the two cylinders is asked.
        EXPECT_EQ(c.other.IsSameCylinder(big, &tolerance), c.same) << c.name;
    }
}

TEST(CylinderDetection, GroupsAreHeadedByTheSmallestArc) {
    // Supplies the shell argument; the cylinders below are given no polygons.
    kvtest::Tube t(12, 1, 1.0, 1.0);
    KvListAllocator<KvFittingCylinder> pool(16);
    KvFittingCylinderList list(&pool);
    const double arcs[3] = {5.0, 2.0, 4.0};
    for (double arc : arcs) {
        KvFittingCylinder c = Cylinder(KvVec3(0, 0, 0), KvVec3(0, 0, 1), 1.0, -1, 1);
        c.arcAngle = arc;
        list.Create()->payload = c;
    }
    const double tolerance = 5 * kvtest::kDeg;
    ASSERT_EQ(KvMakeCylinderGroup(list, t.shell, &tolerance), 1);
    std::vector<KvFittingCylinder*> order;
    // Collected after grouping, because that reorders the list: the arcs go in as 5, 2, 4 and come
    // out as 2, 4, 5.
    for (auto* it = list.FindNext(nullptr); it; it = list.FindNext(it)) order.push_back(&it->payload);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0]->arcAngle, 2.0);
    EXPECT_EQ(order[2]->arcAngle, 5.0);
    // A null groupHead marks the head itself. The others point to it, and its member list counts
    // those two but not the head.
    EXPECT_EQ(order[0]->groupHead, nullptr);
    EXPECT_EQ(order[1]->groupHead, order[0]);
    EXPECT_EQ(order[2]->groupHead, order[0]);
    EXPECT_EQ(order[0]->groupMember.GetN(), 2);
}

// A half tube constrained directly: sector borders at 90° and 150° of the
// normals' angle; with the half starting one facet earlier the lone facet
// below 30° joins its neighbour sector instead of getting a border.
TEST(CylinderConstraint, HalfTubeSectors) {
    // Twelve facets of 15 degrees make the half. Starting at 2, the first normal is at 2.5 * 15 =
    // 37.5 degrees; starting at 1, it is at 22.5, the one facet below 30.
    for (int from : {2, 1}) {
        SCOPED_TRACE(from);
        kvtest::Tube t(24, 2, 1.0, 0.5);
        KvListAllocator<KvFittingCylinder> pool(16);
        KvFittingCylinderList list(&pool);
        KvFittingCylinder c = Cylinder(KvVec3(0, 0, 0), KvVec3(0, 0, 1), 1.0, 0, 1);
        c.arcAngle = M_PI;
        for (int j = 0; j < t.rings; ++j)
            for (int i = from; i < from + 12; ++i) c.polygonList.Append(t.F(i, j));
        list.Create()->payload = c;
        KvShellConstEdgeContainer ce;
        testing::internal::CaptureStdout();
        ASSERT_EQ(KvConstrainCylindricalSurfaceEdge(ce, t.shell, list), 1);
        testing::internal::GetCapturedStdout();
        ExpectAxialConstEdges(ce, t, 2);
        // Column 2 stands at 2 * 15 = 30 degrees. It gets no border in either run: it is the rim
        // of the half in one and would cut off the lone facet in the other.
        EXPECT_FALSE(ce.IsEdgePieceConstrained(t.shell, t.V(2, 0), t.V(2, 1)));
        // Columns 6 and 10 stand at 90 and 150 degrees, one sector of 60 degrees apart.
        EXPECT_TRUE(ce.IsEdgePieceConstrained(t.shell, t.V(6, 0), t.V(6, 1)));
        EXPECT_TRUE(ce.IsEdgePieceConstrained(t.shell, t.V(10, 0), t.V(10, 1)));
    }
}

}  // namespace
