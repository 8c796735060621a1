// The advancing front on closed triangulated shells made in code.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/tetmesh/surface_fixtures.h"
#include "tetmesh/bubble_advancing_front.h"

namespace {

// Six times the signed volume, positive for a tet the front may make.
double TetVolume6(const KvVec3& p0, const KvVec3& p1, const KvVec3& p2, const KvVec3& p3) {
    // The cross product takes p2 before p1, so the sign is opposite to the usual right-handed one:
    // the origin, (1,0,0), (0,1,0) and (0,0,-1) give +1, while (0,0,1) as the last corner gives
    // -1.
    return (p3 - p0).Dot((p2 - p0).Cross(p1 - p0));
}

// The surface's triangles as the front (quads split 0-2).
void LoadFront(KvShellAdvancingFront& front, const kvtest::Surface& s) {
    std::vector<KvShellVertexHandle> v;
    for (const KvVec3& p : s.vertex) v.push_back(front.AddVertex(p));
    // A fan from the first corner: four corners give 0-1-2 and 0-2-3, a triangle gives just
    // itself. Corners go through v, so polygons with a common corner share one front vertex and
    // the shell stays connected.
    for (const auto& p : s.polygon)
        for (size_t k = 1; k + 1 < p.size(); ++k) {
            const KvShellVertexHandle t[3] = {v[p[0]], v[p[k]], v[p[k + 1]]};
            front.AddPolygon(3, t);
        }
}

struct TetSummary {
    int nTet = 0;
    int nInverted = 0;
    double volume = 0.0;
};

// Volumes are summed with their sign, so an inverted tet takes its volume off the total; the tests
// therefore check nInverted along with the sum.
TetSummary Summarise(const KvShellTetMesher& m) {
    TetSummary s;
    for (KvShellTetHandle t = m.FindNextTet(nullptr); t; t = m.FindNextTet(t)) {
        const KvShellVertexHandle* v = m.GetTet(t);
        const double v6 = TetVolume6(v[0]->payload.position, v[1]->payload.position, v[2]->payload.position,
                                     v[3]->payload.position);
        ++s.nTet;
        // Written as a negated test so that a zero volume and a NaN count as inverted too.
        if (!(v6 > 0.0)) ++s.nInverted;
        s.volume += v6 / 6.0;
    }
    return s;
}

// Faces are wound outward. Only the face opposite the origin adds to Volume(), which comes to 1/6.
kvtest::Surface SingleTet() {
    kvtest::Surface s;
    s.vertex = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    s.Add({0, 2, 1});
    s.Add({0, 1, 3});
    s.Add({0, 3, 2});
    s.Add({1, 2, 3});
    return s;
}

kvtest::Surface Octahedron() {
    kvtest::Surface s;
    s.vertex = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const int f[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& t : f) s.Add({t[0], t[1], t[2]});
    return s;
}

// The unit cube with each side cut into n x n squares, two triangles each.
kvtest::Surface GridCube(int n) {
    kvtest::Surface s;
    // Grid points are keyed by integer coordinates so that sides meeting at an edge get one common
    // vertex; separate copies would leave the shell open there. For n = 3 this makes 4^3 - 2^3 =
    // 56 vertices.
    std::map<std::array<int, 3>, int> index;
    auto vertex = [&](int i, int j, int k) {
        const std::array<int, 3> key{i, j, k};
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        s.vertex.emplace_back(double(i) / n, double(j) / n, double(k) / n);
        return index[key] = static_cast<int>(s.vertex.size()) - 1;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    auto at = [&](int u, int v) {
                        int c[3];
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = u;
                        c[(axis + 2) % 3] = v;
                        return vertex(c[0], c[1], c[2]);
                    };
                    std::vector<int> q = {at(a, b), at(a + 1, b), at(a + 1, b + 1), at(a, b + 1)};
                    // The cyclic choice of axes makes the square face along +axis. That is outward
                    // on side 1 only, so on side 0 swapping two opposite corners reverses the
                    // winding.
                    if (side == 0) std::swap(q[1], q[3]);
                    s.Add({q[0], q[1], q[2]});
                    s.Add({q[2], q[3], q[0]});
                }
    return s;
}

struct FrontCase {
    const char* name;
    kvtest::Surface surface;
    bool reversed;  // the front's orientation is repaired first
};

TEST(AdvancingFront, FillsClosedShells) {
    kvtest::Surface reversedCube = kvtest::Cube();
    // Reversing each triangle turns the normals inward and makes Volume() give -1, hence the
    // absolute value in the check below; the tets must still come out positive.
    for (auto& p : reversedCube.polygon) std::reverse(p.begin(), p.end());
    const FrontCase cases[] = {
        {"tet", SingleTet(), false},
        {"octahedron", Octahedron(), false},
        {"cube", kvtest::Cube(), false},
        {"reversed cube", reversedCube, true},
        {"grid cube", GridCube(3), false},
    };
    for (const FrontCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvShellAdvancingFront front;
        LoadFront(front, c.surface);
        int result = -1;
        testing::internal::CaptureStdout();
        result = front.RunAdvancingFront(1000, 0.03);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(front.GetNumPolygon(), 0);
        const TetSummary s = Summarise(front);
        EXPECT_EQ(s.nInverted, 0);
        EXPECT_NEAR(s.volume, std::fabs(c.surface.Volume()), 1e-9);
        // The chunk filler prints this word, so its absence shows that the front closed without
        // the last fall-back.
        EXPECT_EQ(out.find("Chunk"), std::string::npos);
    }
}

TEST(AdvancingFront, SingleTetIsOneCycle) {
    KvShellAdvancingFront front;
    LoadFront(front, SingleTet());
    testing::internal::CaptureStdout();
    EXPECT_EQ(front.RunAdvancingFront(100, 0.03), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Summarise(front).nTet, 1);
    EXPECT_NE(out.find("Remaining Polygons : 0\n"), std::string::npos);
    // First and last match at one position mean that the separator is printed no more than once.
    EXPECT_EQ(out.find("--------\n"), out.rfind("--------\n"));
}

// The same field everywhere: the metric front fills the shell like the plain one.
TEST(AdvancingFront, UniformFieldFrontFills) {
    struct Uniform : KvTensorField {
        void GetTensor(KvMatrix3x3& axes, double& s1, double& s2, double& s3, const double&, const double&,
                       const double&, const KvShellPointLocation*) const override {
            // Identity axes and one value in all three directions make the field isotropic; 0.5 is
            // also the side of a GridCube(2) square.
            axes.LoadIdentity();
            s1 = s2 = s3 = 0.5;
        }
        int GetFieldType() const override { return 0; }
    } field;
    KvBubbleAdvancingFront front;
    front.tensorField = &field;
    front.SetSearchRangeFactor(1.0);
    const kvtest::Surface s = GridCube(2);
    LoadFront(front, s);
    testing::internal::CaptureStdout();
    const int result = front.RunAdvancingFront(1000, 0.03);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    const TetSummary sum = Summarise(front);
    EXPECT_EQ(sum.nInverted, 0);
    EXPECT_NEAR(sum.volume, 1.0, 1e-9);
}

}  // namespace

namespace {

TEST(AdvancingFrontTests, EdgeOverlap) {
    KvShellAdvancingFront front;
    front.edgeOverlapThreshold = 0.1;
    struct Case {
        const char* name;
        KvVec3 a0, a1, b0, b1;
        int expected;
    };
    // Seen along z, both skew pairs cross at (0.5, 0), with gaps of 0.05 and 0.2 against the
    // threshold of 0.1, so only the first overlaps. In the last row the lines also pass at 0.05,
    // but at x = 1.5, past the end of the first edge, so it does not count. Collinear and parallel
    // pairs are expected to give 0 however close they are.
    const Case cases[] = {
        {"shared end, collinear and overlapping", {0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0},
        {"coincident", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0},
        {"parallel", {0, 0, 0}, {1, 0, 0}, {0, 0.01, 0}, {1, 0.01, 0}, 0},
        {"skew, passing close", {0, 0, 0}, {1, 0, 0}, {0.5, -0.5, 0.05}, {0.5, 0.5, 0.05}, 1},
        {"skew, passing far", {0, 0, 0}, {1, 0, 0}, {0.5, -0.5, 0.2}, {0.5, 0.5, 0.2}, 0},
        {"nearest point beyond an end", {0, 0, 0}, {1, 0, 0}, {1.5, -0.5, 0.05}, {1.5, 0.5, 0.05}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(front.CheckEdgeOverlap(c.a0, c.a1, c.b0, c.b1), c.expected) << c.name;
    front.edgeOverlapThreshold = 0.04;  // halved twice: the close pair passes
    EXPECT_EQ(front.CheckEdgeOverlap(cases[3].a0, cases[3].a1, cases[3].b0, cases[3].b1), 0);
}

// A closed front around the unit tet with one more vertex, then the
// removability of the unit tet.
struct TetWithPoint {
    KvShellAdvancingFront front;
    KvShellVertexHandle v[4];
    KvShellAdvancingFront::RemoveTetInfo info;

    // Scaled by 3, the octahedron |x| + |y| + |z| = 3 encloses the unit tet without touching it.
    // The last corner lies at z = -1 so that the corner order is positive in the sense of
    // TetVolume6. All vertices are added before the front is started, and the info is built after
    // that from four loose vertices; no tet is made here.
    explicit TetWithPoint(const KvVec3& extra) {
        kvtest::Surface s = Octahedron();
        for (KvVec3& p : s.vertex) p = p * 3.0;
        LoadFront(front, s);
        const KvVec3 corner[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
        for (int i = 0; i < 4; ++i) v[i] = front.AddVertex(corner[i]);
        front.AddVertex(extra);
        testing::internal::CaptureStdout();
        front.StartAdvancingFront(1000);
        testing::internal::GetCapturedStdout();
        front.BuildRemoveTetInfo(info, v[0], v[1], v[2], v[3]);
    }
};

TEST(AdvancingFrontTests, TetRemovability) {
    struct Case {
        const char* name;
        KvVec3 extra;
        int expected;
    };
    // The far vertex has absolute coordinates summing to 4, so it lies outside even the
    // octahedron. The last row has z = 0, on the face of corners 0, 1 and 2: touching the tet
    // blocks removal just as lying inside does.
    const Case cases[] = {
        {"vertex far away", {1.5, 1.5, -1.0}, 1},
        {"vertex inside the tet", {0.1, 0.1, -0.1}, 0},
        {"vertex on a face of the tet", {0.2, 0.2, 0.0}, 0},
    };
    for (const Case& c : cases) {
        TetWithPoint t(c.extra);
        // None of the tet's faces or edges is in the front yet, so all four and all six count as
        // new.
        EXPECT_EQ(t.info.nNewTriangle, 4);
        EXPECT_EQ(t.info.nNewEdge, 6);
        EXPECT_EQ(t.front.CheckTetRemovable(t.info, 0), c.expected) << c.name;
    }
    TetWithPoint t({1.5, 1.5, -1.0});
    // One forbidden edge, named by the search keys of its ends, is enough to block a tet that is
    // otherwise removable. ResetPolygonStatus empties the list, and the answer goes back to 1.
    t.front.forbiddenEdge.Append(KvForbiddenEdge{{t.v[3]->payload.searchKey, t.v[1]->payload.searchKey}});
    EXPECT_EQ(t.front.CheckTetRemovable(t.info, 0), 0);
    t.front.ResetPolygonStatus();
    EXPECT_EQ(t.front.forbiddenEdge.GetN(), 0);
    EXPECT_EQ(t.front.CheckTetRemovable(t.info, 0), 1);
}

TEST(AdvancingFrontTests, ShapeMeasure) {
    KvShellAdvancingFront front;
    // The base corners are 2 * sqrt(2) apart, so the factor h gives a regular tet with edge 4. Its
    // circumradius is sqrt(6) and its inradius sqrt(6) / 3, a ratio of 3, the measure expected
    // below. The flat tet has no volume and must give exactly 1e32.
    const double h = std::sqrt(2.0);
    const KvVec3 regular[4] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    const KvVec3 flat[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    KvShellVertexHandle r[4], f[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = front.AddVertex(regular[i] * h);
        f[i] = front.AddVertex(flat[i]);
    }
    EXPECT_NEAR(front.GetTetShapeMeasure(r), 3.0, 1e-9);
    EXPECT_EQ(front.GetTetShapeMeasure(f), 1e32);
}

// The last fall-back puts one vertex at the centre of each chunk of front
// and one tet on each of its polygons; the polygons stay.
TEST(AdvancingFrontFallBacks, ChunksAreFilledFromTheirCentre) {
    KvShellAdvancingFront front;
    kvtest::Surface s = Octahedron();
    LoadFront(front, s);
    testing::internal::CaptureStdout();
    // The start-up output is captured separately and dropped, so that the exact comparison below
    // sees only the text of the fall-back.
    front.StartAdvancingFront(1000);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    front.FillRemainingPolygonChunks();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Chunk 0\n6 vtxs\n");
    // Eight triangles give eight tets, and the centre is the seventh vertex; the printed 6 counts
    // the corners of the chunk alone.
    EXPECT_EQ(Summarise(front).nTet, 8);
    EXPECT_EQ(front.GetNumVertex(), 7);
    EXPECT_EQ(front.GetNumPolygon(), 8);
}

}  // namespace

namespace {

// A twisted prism whose three side quads are folded inwards: no tet on its
// six vertices alone fits inside, so every fall-back runs and the front
// ends filled from its centre, reported as not closed.
TEST(AdvancingFrontFallBacks, TwistedPrismEndsInChunkFilling) {
    kvtest::Surface s;
    const double twist = 0.5;  // radians past the untwisted prism
    for (int level = 0; level < 2; ++level)
        for (int i = 0; i < 3; ++i) {
            // Level 0 gives vertices 0 to 2 at z = 0, level 1 gives 3 to 5 at z = 2 turned by
            // about 28.6 degrees, so 3 + i is the top partner of bottom corner i.
            const double a = 2.0 * M_PI * i / 3.0 + (level ? twist : 0.0);
            s.vertex.emplace_back(std::cos(a), std::sin(a), 2.0 * level);
        }
    s.Add({0, 2, 1});
    s.Add({3, 4, 5});
    for (int i = 0; i < 3; ++i) {
        // The last side wraps round: i = 2 gives j = 0 and the triangles 2-0-3 and 2-3-5.
        const int j = (i + 1) % 3;
        // The fold runs from the bottom of i to the top of j: reflex.
        s.Add({i, j, 3 + j});
        s.Add({i, 3 + j, 3 + i});
    }
    KvShellAdvancingFront front;
    LoadFront(front, s);
    testing::internal::CaptureStdout();
    const int result = front.RunAdvancingFront(1000, 0.03);
    const std::string out = testing::internal::GetCapturedStdout();
    const TetSummary sum = Summarise(front);
    // The result is 0 although the volume is filled, because the chunk filler leaves its polygons
    // in the front.
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("Reducing edge-overlap threshold.\n"), std::string::npos);
    EXPECT_NE(out.find("Chunk 0\n"), std::string::npos);
    EXPECT_GT(front.GetNumPolygon(), 0);
    // This chunk is star-shaped from its centre, so its tets are sound.
    EXPECT_EQ(sum.nInverted, 0);
    EXPECT_NEAR(sum.volume, s.Volume(), 1e-9);
}

}  // namespace

namespace {

TEST(AdvancingFrontFallBacks, EdgeAndWingVertexOfTwoTriangles) {
    KvShell shell;
    KvShellVertexHandle v[5];
    // The points lie on a parabola, so no three of them are in line and three different indices
    // always make a proper triangle.
    for (int i = 0; i < 5; ++i) v[i] = shell.AddVertex(KvVec3(i, i * i, 0));
    struct Case {
        const char* what;
        int t0[3], t1[3];
        bool ok;
        int edge[2], wing[2];
    };
    // The expected edge follows the first triangle, 1 then 2, though the second lists it as 2, 1.
    // The wings are the corners off that edge, first that of t0, then that of t1. The failing rows
    // share three corners, share one, or repeat a corner within a triangle.
    const Case cases[] = {
        {"two triangles on edge 1-2", {0, 1, 2}, {2, 1, 3}, true, {1, 2}, {0, 3}},
        {"the same triangle twice", {0, 1, 2}, {1, 2, 0}, false, {}, {}},
        {"one vertex in common", {0, 1, 2}, {2, 3, 4}, false, {}, {}},
        {"a triangle with a repeated vertex", {0, 1, 1}, {1, 0, 3}, false, {}, {}},
    };
    for (const Case& c : cases) {
        const KvShellVertexHandle t0[3] = {v[c.t0[0]], v[c.t0[1]], v[c.t0[2]]};
        const KvShellVertexHandle t1[3] = {v[c.t1[0]], v[c.t1[1]], v[c.t1[2]]};
        KvShellVertexHandle edge[2] = {}, wing[2] = {};
        const KVRESULT r = KvShellAdvancingFront::GetEdgeAndWingVertexOfTwoTriangles(edge, wing, t0, t1);
        EXPECT_EQ(r == KVOK, c.ok) << c.what;
        // Nothing is expected of the outputs on failure, so they are compared only after a
        // success.
        if (!c.ok) continue;
        EXPECT_EQ(edge[0], v[c.edge[0]]) << c.what;
        EXPECT_EQ(edge[1], v[c.edge[1]]) << c.what;
        EXPECT_EQ(wing[0], v[c.wing[0]]) << c.what;
        EXPECT_EQ(wing[1], v[c.wing[1]]) << c.what;
    }
}

}  // namespace
