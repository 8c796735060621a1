/*
 * Drives the advancing front mesher over small hand-checked outlines and seeded random ones, and
 * checks the triangles it leaves. A test fills a front through AddLoop and AddPoints, calls
 * PrepareFront, and lets Mesh alternate the two passes until the front runs empty; Triangles then
 * reads the result back from the same object. Narrower tests call single steps of that process,
 * such as the shape measure, the circumcircle check and the ring search, to pin their results. The
 * random meshes depend only on their seeds, so a serial and a parallel run can be compared
 * exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/parallel.h"
#include "foundation/random.h"
#include "planar_fixture.h"
#include "shell2d/advancing_front.h"

namespace {

using kvtest::AddLoop;
using kvtest::AddPoints;
using kvtest::Point;
using Handle = KvShell2dVertexHandle;

// The caller's loop: both passes for as long as either adds a triangle.
void Mesh(KvShell2dAdvancingFront& front, int64_t rings) {
    // The weak-edge pass runs only in a round where the pending pass returned 0, and a success
    // there sends control back to the pending edges. The loop ends when both return 0 in the same
    // round.
    while (front.AdvanceFromPendingEdges(rings) || front.FindRemoveWeakEdgeVertexPair(rings)) {
    }
}

std::vector<const KvShell2dTriangleMesh*> Triangles(const KvShell2dAdvancingFront& front) {
    std::vector<const KvShell2dTriangleMesh*> out;
    for (auto t = front.FindNextTriangle(nullptr); t; t = front.FindNextTriangle(t)) out.push_back(front.GetTriangle(t));
    return out;
}

double Area(const KvShell2dTriangleMesh* t) {
    return kvtest::TriangleArea(t->vertex[0]->payload.projected, t->vertex[1]->payload.projected,
                                t->vertex[2]->payload.projected);
}

bool HasCorner(const KvShell2dTriangleMesh* t, Handle v) {
    return t->vertex[0] == v || t->vertex[1] == v || t->vertex[2] == v;
}

// One outline with the count it must give: n outline corners and i inner points make n - 2 + 2i
// triangles. The square with its centre gives 4 - 2 + 2 = 4, the L shape 6 - 2 = 4.
struct OutlineCase {
    const char* name;
    std::vector<Point> outline;
    std::vector<Point> inner;
    int triangles;
};

TEST(Shell2dFront, SmallOutlinesAreFilled) {
    const OutlineCase cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {}, 1},
        {"unit square", kvtest::kUnitSquare, {}, 2},
        {"square with centre", kvtest::kUnitSquare, {{0.5, 0.5}}, 4},
        {"L shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {}, 4},
    };
    for (const OutlineCase& c : cases) {
        KvShell2dAdvancingFront front(64);
        AddLoop(front, c.outline);
        auto inner = AddPoints(front, c.inner);
        ASSERT_EQ(front.PrepareFront(10), 1) << c.name;
        Mesh(front, 10);  // rings enough to reach across the lattice
        EXPECT_EQ(front.GetNumEdge(), 0) << c.name;
        auto triangles = Triangles(front);
        ASSERT_EQ(static_cast<int>(triangles.size()), c.triangles) << c.name;
        for (auto t : triangles) {
            EXPECT_GT(Area(t), 0.0) << c.name;
            // The four triangles around the centre form a fan, so each must have the inner point
            // as a corner. Only the first inner point is looked at, so a case with more points
            // needs a different check.
            if (!inner.empty()) {
                EXPECT_TRUE(HasCorner(t, inner[0])) << c.name;
            }
        }
    }
}

TEST(Shell2dFront, TriangleOutlineTakesOneStepAndDropsTheOtherPairs) {
    KvShell2dAdvancingFront front(16);
    auto loop = AddLoop(front, {{0, 0}, {1, 0}, {0, 1}});
    ASSERT_EQ(front.PrepareFront(4), 1);
    EXPECT_EQ(front.GetNumPendingEdge(), 3);
    // One triangle uses up all three edges. The step starts from one pending edge, and the two
    // still waiting have to be dropped without being counted as weak.
    EXPECT_EQ(front.AdvanceFromPendingEdges(4), 1);
    EXPECT_EQ(front.GetNumEdge(), 0);
    EXPECT_EQ(front.GetNumPendingEdge(), 0);
    EXPECT_EQ(front.GetNumWeakEdge(), 0);  // both other pairs found no edge
    auto triangles = Triangles(front);
    ASSERT_EQ(triangles.size(), 1u);
    EXPECT_EQ(triangles[0]->vertex[0], loop.vertices[0]);
    EXPECT_EQ(triangles[0]->vertex[1], loop.vertices[1]);
    // A finished front answers 0, which is what lets the loop in Mesh end.
    EXPECT_EQ(front.AdvanceFromPendingEdges(4), 0);
}

TEST(Shell2dFront, ShapeMeasureIsCircumradiusOverInradius) {
    KvShell2dAdvancingFront front(16);
    // Points 0, 1 and 2 form an equilateral triangle of side 2, with circumradius 2/√3 and
    // inradius 1/√3, hence the ratio 2, the smallest a triangle can have. Point 3 is in line with
    // 0 and 1; point 4 makes a right triangle with legs 2 and 1, whose ratio is about 2.93.
    auto v = AddPoints(front, {{0, 0}, {2, 0}, {1, std::sqrt(3.0)}, {4, 0}, {0, 1}});
    front.UpdateProjectedPosition();  // the measure reads the stored 2-D positions
    double m = 0;
    EXPECT_EQ(front.GetTriangleShapeMeasure(m, v[0], v[1], v[2]), 1);
    EXPECT_NEAR(m, 2.0, 1e-12);
    EXPECT_EQ(front.GetTriangleShapeMeasure(m, v[0], v[1], v[3]), 0);  // collinear
    EXPECT_EQ(m, 1e32);
    EXPECT_EQ(front.GetTriangleShapeMeasure(m, v[0], v[1], v[4]), 1);
    EXPECT_NEAR(m, (std::sqrt(5.0) / 2) / ((3 - std::sqrt(5.0)) / 2), 1e-12);  // right triangle 2 × 1
}

struct CircleCase {
    const char* name;
    std::vector<Point> others;
    int acceptable;
};

// The candidate (0,0), (2,0), (0,2) has the circumcircle of centre (1,1) and
// radius √2, inside a large square outline.
TEST(Shell2dFront, EmptyCircumcircleToleratesOneVertexOnTheCircle) {
    const double r = std::sqrt(2.0);
    const double onCircle = 1 + (r - 1e-7) / std::sqrt(2.0);  // on the diagonal, within the tolerance
    // Seen from the centre (1,1), (2.5,2.5) is about 2.12 away and clear of the circle, while
    // (1.5,1.5) is about 0.71 away and well inside. The other points lie 1e-7 short of the radius,
    // one on the diagonal and one to the left: one such point is tolerated, the pair is not.
    const CircleCase cases[] = {
        {"empty", {{2.5, 2.5}}, 1},
        {"one on the circle", {{onCircle, onCircle}}, 1},
        {"one clearly inside", {{1.5, 1.5}}, 0},
        {"two on the circle", {{onCircle, onCircle}, {1 - (r - 1e-7), 1}}, 0},
    };
    for (const CircleCase& c : cases) {
        KvShell2dAdvancingFront front(16);
        AddLoop(front, {{-3, -3}, {5, -3}, {5, 5}, {-3, 5}});
        auto v = AddPoints(front, {{0, 0}, {2, 0}, {0, 2}});
        AddPoints(front, c.others);
        ASSERT_EQ(front.PrepareFront(8), 1);
        EXPECT_EQ(front.IsAcceptableTriangle(v[0], v[1], v[2]), c.acceptable) << c.name;
    }
}

// Every candidate measures the same, so the search order alone decides.
struct FlatFront : KvShell2dAdvancingFront {
    FlatFront() : KvShell2dAdvancingFront(16) {}
    KVRESULT GetTriangleShapeMeasure(double& m, Handle, Handle, Handle) override {
        m = 3.0;
        return 1;
    }
};

// Square 0..10 on a 10 × 10 lattice (cells 1.02 wide from -0.1): the front
// edge (4.5,0)-(5.5,0) has its midpoint in cell (5, 0).
TEST(Shell2dFront, RingsWidenTheSearchAndTiesKeepTheFirstFound) {
    FlatFront front;
    auto loop = AddLoop(front, {{0, 0}, {4.5, 0}, {5.5, 0}, {10, 0}, {10, 10}, {0, 10}});
    // Ring 1 spans columns 4 to 6 and reaches up to row 1, so both points come within reach
    // together. For the first, (6.5 + 0.1) / 1.02 = 6.47 gives column 6.
    auto c = AddPoints(front, {{6.5, 0.8}, {4.5, 1.5}});  // cells (6, 0) and (4, 1)
    ASSERT_EQ(front.PrepareFront(10, 10), 1);
    KvShell2dEdgeHandle edge = loop.edges[1];
    KvShell2dCandidateTriangle found;
    // Ring 0 is the midpoint's own cell. Its only vertex is an end of the edge itself and cannot
    // be the third corner, so all three modes find nothing.
    for (int mode : {0, 1, 2}) {
        EXPECT_EQ(front.IterateOnRectBoundary(found, edge, 0, mode), 0) << mode;  // cell (5, 0) holds b only
    }
    for (int mode : {1, 2}) {
        ASSERT_EQ(front.IterateOnRectBoundary(found, edge, 1, mode), 1) << mode;
        EXPECT_EQ(found.vertex[2], c[0]) << mode;  // the middle row comes before the top row
        // The new edges run a to c and c to b, so together they replace a to b and keep its
        // direction.
        EXPECT_EQ(found.nNewEdge, 2);
        EXPECT_EQ(found.newEdge[0][0], loop.vertices[1]);
        EXPECT_EQ(found.newEdge[0][1], c[0]);
        EXPECT_EQ(found.newEdge[1][0], c[0]);
        EXPECT_EQ(found.newEdge[1][1], loop.vertices[2]);
        EXPECT_EQ(found.nExistingEdge, 1);
        EXPECT_EQ(found.existingEdge[0], edge);
    }
}

TEST(Shell2dFront, EdgesNotInTheFrontStillBlock) {
    KvShell2dAdvancingFront front(16);
    auto loop = AddLoop(front, {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}});
    // The slit starts above the line (0,0)-(4,4) and ends to the right of the line (2,0)-(4,4), so
    // it cuts through the candidate below while both its ends lie outside it.
    auto slit = AddPoints(front, {{3, 3.5}, {3.5, 2.5}});
    for (auto e : {front.AddEdge(slit[0], slit[1]), front.AddEdge(slit[1], slit[0])})
        front.SetEdgeFlag(e, KV_SHELL2D_EDGE_NOT_IN_FRONT);
    ASSERT_EQ(front.PrepareFront(20), 1);
    EXPECT_EQ(front.GetNumPendingEdge(), 5);
    KvShell2dCandidateTriangle crossing;
    crossing.vertex[0] = loop.vertices[0];
    crossing.vertex[1] = loop.vertices[1];
    crossing.vertex[2] = loop.vertices[3];
    crossing.nNewEdge = 2;
    crossing.newEdge[0][0] = loop.vertices[0];
    crossing.newEdge[0][1] = loop.vertices[3];
    crossing.newEdge[1][0] = loop.vertices[3];
    crossing.newEdge[1][1] = loop.vertices[1];
    crossing.nExistingEdge = 1;
    crossing.existingEdge[0] = loop.edges[0];
    // No vertex lies inside, so the vertex test alone lets the candidate pass. The refusal on the
    // next line has to come from the slit crossing the new edges, the first of them at about
    // (3.17, 3.17).
    EXPECT_EQ(front.CheckNoVertexInsideTriangle(crossing), 1);
    EXPECT_EQ(front.CheckCandidateTriangle(crossing), 0);
}

TEST(Shell2dFront, TransparentEdgeIsConsumedFromBothSides) {
    KvShell2dAdvancingFront front(16);
    auto loop = AddLoop(front, kvtest::kUnitSquare);
    // Both diagonals split a square equally well. The transparent edge settles the choice: a split
    // along the other diagonal would leave each triangle without vertex 0 or vertex 2.
    KvShell2dEdgeHandle diagonal = front.AddEdge(loop.vertices[0], loop.vertices[2]);
    front.SetEdgeTransparent(diagonal, 1);
    ASSERT_EQ(front.PrepareFront(6), 1);
    ASSERT_EQ(front.AdvanceFromPendingEdges(6), 1);
    EXPECT_EQ(front.GetEdgeFlag(diagonal), 0);  // opaque after its first triangle
    Mesh(front, 6);
    EXPECT_EQ(front.GetNumEdge(), 0);
    auto triangles = Triangles(front);
    ASSERT_EQ(triangles.size(), 2u);
    for (auto t : triangles) EXPECT_TRUE(HasCorner(t, loop.vertices[0]) && HasCorner(t, loop.vertices[2]));
}

TEST(Shell2dFront, DegenerateShellIsRefusedAndItsEdgeReported) {
    KvShell2dAdvancingFront front(16);
    auto v = AddPoints(front, {{0, 0}, {1, 0}, {3, 0}});
    front.AddEdge(v[0], v[2]);
    EXPECT_EQ(front.PrepareFront(10), 0);
    EXPECT_EQ(front.PrepareFront(0, 0), 0);
    testing::internal::CaptureStdout();
    // Mesh runs although the preparation failed. The passes must still come to an end, reporting
    // the edge that they can neither use nor delete instead of looping over it.
    Mesh(front, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KvShell2dAdvancingFront::FindRemoveWeakEdgeVertexPair()\n  An edge cannot be deleted (1).\n"
                       "  Pos1=  0.000000   0.000000   0.000000 Pos2=  3.000000   0.000000   0.000000\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(front.GetNumEdge(), 1);
    EXPECT_EQ(front.GetNumTriangle(), 0);
}

// The loop's n vertices come out with a right before b of the given edge, and
// edge i joins vertex i and vertex i + 1.
void ExpectLoop(const KvShell2dVertexLoop& v, const KvShell2dEdgeLoop& e, KvShell2dEdgeHandle start, size_t n) {
    // A failed ASSERT leaves only this helper, not the calling test. The sizes are checked first
    // so that the indexing below stays in range.
    ASSERT_EQ(static_cast<size_t>(v.GetN()), n);
    ASSERT_EQ(static_cast<size_t>(e.GetN()), n);
    for (size_t i = 0; i < n; ++i) {
        const Handle p = v[static_cast<int64_t>(i)], q = v[static_cast<int64_t>((i + 1) % n)];
        const KvShell2dEdgeHandle f = e[static_cast<int64_t>(i)];
        EXPECT_TRUE((f->payload.vertex[0] == p && f->payload.vertex[1] == q) ||
                    (f->payload.vertex[0] == q && f->payload.vertex[1] == p))
            << i;
        if (p == start->payload.vertex[0]) {
            EXPECT_EQ(q, start->payload.vertex[1]);
        }
    }
}

TEST(Shell2dFront, EdgeLoopsAreTracedBothWays) {
    KvShell2dAdvancingFront front(16);
    auto pentagon = AddLoop(front, {{0, 0}, {2, 0}, {3, 1.5}, {1, 3}, {-1, 1.5}});
    auto far = AddPoints(front, {{5, 5}, {6, 5}, {6, 6}});
    ASSERT_EQ(front.PrepareFront(10), 1);
    KvShell2dVertexLoop v;
    KvShell2dEdgeLoop e;
    ASSERT_EQ(front.FindEdgeLoop(v, e, pentagon.edges[2]), 1);
    ExpectLoop(v, e, pentagon.edges[2], 5);
    EXPECT_EQ(v[0], pentagon.vertices[2]);

    // A third edge at vertex 2 stops the first walk; the second walk closes it.
    front.AddEdge(pentagon.vertices[2], far[0]);
    ASSERT_EQ(front.FindEdgeLoop(v, e, pentagon.edges[0]), 1);
    ExpectLoop(v, e, pentagon.edges[0], 5);
    // The expected order is now 3, 4, 0, 1, 2: still all five vertices, but with the branching
    // vertex 2 at the end.
    EXPECT_EQ(v[0], pentagon.vertices[3]);

    // An open chain has no loop.
    KvShell2dEdgeHandle open = front.AddEdge(far[0], far[1]);
    front.AddEdge(far[1], far[2]);
    EXPECT_EQ(front.FindEdgeLoop(v, e, open), 0);
    // Both lists still held the five entries of the previous loop, so a failed trace has to empty
    // them.
    EXPECT_EQ(v.GetN(), 0);
    EXPECT_EQ(e.GetN(), 0);
    EXPECT_EQ(front.FindEdgeLoop(v, e, nullptr), 0);
}

struct Outcome {
    std::vector<std::vector<double>> triangles;  // corner coordinates in order
    // Stays -1 when PrepareFront refuses the outline, which tells such a run from a finished one
    // with 0.
    int64_t edgesLeft = -1;
};

// One random outline with interior points, meshed and improved.
Outcome MeshRandomOutline(uint32_t seed, bool convex) {
    KvRandom random(seed);
    const int n = 3 + random.Next() % 25;
    auto outline = kvtest::RandomStar(random, n, convex);
    KvShell2dAdvancingFront front(64);
    AddLoop(front, outline);
    AddPoints(front, kvtest::RandomInnerPoints(random, outline, random.Next() % 12));
    Outcome out;
    if (!front.PrepareFront(12)) return out;
    Mesh(front, 12);
    front.ImproveBySwappingEdges(1.0);
    out.edgesLeft = front.GetNumEdge();
    for (auto t : Triangles(front)) {
        std::vector<double> c;
        for (Handle v : t->vertex) {
            c.push_back(v->payload.projected.x);
            c.push_back(v->payload.projected.y);
        }
        out.triangles.push_back(c);
    }
    return out;
}

// 200 random convex and non-convex outlines with interior points: the front
// runs empty, the triangles tile the outline (area, orientation, at most two
// triangles per edge) and every interior point becomes a corner; the same
// holds after edge swapping, which does not raise the worst measure.
TEST(Shell2dFront, RandomOutlinesAreTiled) {
    KvRandom seeds(99);
    for (int round = 0; round < 200; ++round) {
        // Each round has its own generator, so its outline does not depend on how many numbers
        // earlier rounds drew.
        KvRandom random(static_cast<uint32_t>(seeds.Next()) + 1);
        const bool convex = round % 2 == 0;
        const int n = 3 + random.Next() % 25;
        auto outline = kvtest::RandomStar(random, n, convex);
        KvShell2dAdvancingFront front(64);
        AddLoop(front, outline);
        const int inner = random.Next() % 12;
        const std::vector<Handle> interior = AddPoints(front, kvtest::RandomInnerPoints(random, outline, inner));
        ASSERT_EQ(front.PrepareFront(12), 1) << round;
        Mesh(front, 12);
        ASSERT_EQ(front.GetNumEdge(), 0) << round;
        const double expected = kvtest::SignedArea(outline);
        double worstBefore = 0;
        // The same checks run on the fresh mesh and again after swapping. The first pass leaves
        // its worst measure in worstBefore for the second to compare with.
        for (bool improved : {false, true}) {
            if (improved) front.ImproveBySwappingEdges(1.0);
            double worst = 0;
            for (auto t : Triangles(front)) {
                double m = 0;
                front.GetTriangleShapeMeasure(m, t->vertex[0], t->vertex[1], t->vertex[2]);
                worst = std::max(worst, m);
            }
            if (improved) {
                EXPECT_LE(worst, worstBefore) << round;  // swapping never makes the worst triangle worse
            }
            worstBefore = worst;
            double area = 0;
            std::map<std::pair<Handle, Handle>, int> perEdge;
            std::set<Handle> corners;
            for (auto t : Triangles(front)) {
                ASSERT_GT(Area(t), 0.0) << round;
                area += Area(t);
                for (int k = 0; k < 3; ++k) {
                    Handle a = t->vertex[k], b = t->vertex[(k + 1) % 3];
                    // Ordering the two handles gives neighbouring triangles the same key, although
                    // they run along their shared edge in opposite directions.
                    ++perEdge[{std::min(a, b), std::max(a, b)}];
                    corners.insert(a);
                }
            }
            EXPECT_NEAR(area, expected, 1e-9 * expected) << round;
            for (const auto& [edge, count] : perEdge) EXPECT_LE(count, 2) << round;
            for (Handle v : interior) EXPECT_EQ(corners.count(v), 1u) << round;
            // An outline of n corners gives n - 2 triangles and each inner point adds two: 5
            // corners with 3 points give 5 - 2 + 6 = 9. A swap replaces two triangles by two, so
            // the count holds in both passes.
            EXPECT_EQ(front.GetNumTriangle(), n - 2 + 2 * inner) << round;
        }
    }
}

struct FrontJob {
    uint32_t seed = 0;
    Outcome outcome;
};

// Six meshes per job, with seeds that do not overlap between jobs: job 1 uses 16 to 21, job 2 uses
// 32 to 37. The function writes only to its locals and its own job and leaves the checks to the
// caller. The triangles of all six pile up, while edgesLeft is that of the sixth mesh.
void RunFrontJob(FrontJob* job) {
    for (int k = 0; k < 6; ++k) {
        Outcome o = MeshRandomOutline(job->seed * 16 + static_cast<uint32_t>(k), k % 2 == 0);
        job->outcome.triangles.insert(job->outcome.triangles.end(), o.triangles.begin(), o.triangles.end());
        job->outcome.edgesLeft = o.edgesLeft;
    }
}

// Eight fronts meshed at the same time, one per thread, give exactly what
// the same fronts give one after another.
TEST(Shell2dFront, ParallelFrontsMatchASerialRun) {
    std::vector<FrontJob> serial(8), parallel(8);
    for (uint32_t i = 0; i < 8; ++i) serial[i].seed = parallel[i].seed = i + 1;
    for (FrontJob& job : serial) RunFrontJob(&job);
    KvRunInParallel(RunFrontJob, 8, parallel.data());
    for (size_t i = 0; i < 8; ++i) {
        // Two empty results would compare equal, so the serial run has to have produced something.
        EXPECT_FALSE(serial[i].outcome.triangles.empty());
        // The doubles are compared exactly and in order, so the same triangles in another order
        // would fail too.
        EXPECT_EQ(parallel[i].outcome.triangles, serial[i].outcome.triangles) << i;
        EXPECT_EQ(parallel[i].outcome.edgesLeft, 0) << i;
    }
}

}  // namespace
