// The store's lattice over its boundary shell answers inside tests as the
// shell itself does, and refuses shells it cannot spread cells over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bubble/store.h"
#include "foundation/random.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

// Distance from p to the triangle abc.
double TriangleDistance(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    // The products d1 to d6 place p along ab and ac as seen from each corner. The tests below use
    // them to find which part of the triangle is nearest, a corner, an edge or the inside, and
    // return at the first that fits. The later tests rely on the earlier ones having failed.
    const KvVec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
    if (d1 <= 0 && d2 <= 0) return ap.Length();
    const KvVec3 bp = p - b;
    const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
    if (d3 >= 0 && d4 <= d3) return bp.Length();
    const double vc = d1 * d4 - d3 * d2;
    // For a = (0, 0, 0), b = (2, 0, 0), c = (0, 2, 0) and p = (0.5, -1, 0), d1 is 1, d3 is -3 and
    // vc is -8. The nearest point lies 1 / (1 + 3) = 0.25 of the way along ab, at (0.5, 0, 0), and
    // the distance is 1.
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + ab * (d1 / (d1 - d3)))).Length();
    const KvVec3 cp = p - c;
    const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
    if (d6 >= 0 && d5 <= d6) return cp.Length();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + ac * (d2 / (d2 - d6)))).Length();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).Length();
    // Here p lies over the inside. Divided by their sum, va, vb and vc become the weights of a, b
    // and c at the foot of the perpendicular.
    const double denom = 1.0 / (va + vb + vc);
    return (p - (a + ab * (vb * denom) + ac * (vc * denom))).Length();
}

// Whether p keeps farther than the gap from every polygon of the shell.
bool AwayFromSurface(const KvShell& shell, const KvVec3& p, double gap) {
    KvArray<KvVec3, 16> corners;
    for (KvShellPolygonHandle h = shell.FindNextPolygon(nullptr); h; h = shell.FindNextPolygon(h)) {
        shell.GetPolygonVertexPositions(corners, h);
        // Polygons with more than three corners are split into a fan around the first: a quad
        // gives 0-1-2 and 0-2-3. A point exactly at the gap counts as too near.
        for (int64_t i = 1; i + 1 < corners.GetN(); ++i)
            if (TriangleDistance(p, corners[0], corners[i], corners[i + 1]) <= gap) return false;
    }
    return true;
}

class LatticeOnPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<const char*> {};

TEST_P(LatticeOnPartTest, InsideTestsAgreeWithTheShell) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".srf";
    KvBubbleStore store;
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.shell.LoadSrf(path.c_str(), nullptr, nullptr), KVOK);
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
        ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    }
    const KvShellLattice* lattice = store.GetShellLattice();
    ASSERT_NE(lattice, nullptr);
    KvVec3 lo, hi;
    store.shell.GetBoundingBox(lo, hi);
    const KvVec3 e = hi - lo;
    // The gap is a thousandth of the longest side of the bounding box, so it scales with the part.
    const double gap = 1e-3 * std::max({e.x, e.y, e.z});
    // The box is widened by 5 % on each side, so that some points also fall outside the bounds of
    // the shell. A side from 0 to 10 is sampled from -0.5 to 10.5.
    const KvVec3 margin = e * 0.05;
    // A fixed seed gives the same sequence on each run, so a disagreement can be reproduced.
    KvRandom random(11);
    int tested = 0, inside = 0, disagree = 0;
    while (tested < 10000) {
        const KvVec3 p(lo.x - margin.x + (e.x + 2 * margin.x) * random.NextUnit(),
                       lo.y - margin.y + (e.y + 2 * margin.y) * random.NextUnit(),
                       lo.z - margin.z + (e.z + 2 * margin.z) * random.NextUnit());
        // Points near the surface are drawn again and not counted, so 10,000 points are really
        // compared.
        if (!AwayFromSurface(store.shell, p, gap)) continue;
        ++tested;
        const KvSide expected = store.shell.IsInsideSolid(p, nullptr, nullptr, 0);
        // The shell's own answer is the reference. The inside points are counted because a lattice
        // giving one answer everywhere would agree on a one-sided sample.
        inside += expected == KVINSIDE;
        disagree += lattice->CheckInsideSolid(p) != expected;
    }
    EXPECT_EQ(disagree, 0);
    // The sample reaches both sides.
    EXPECT_GT(inside, 100);
    EXPECT_LT(inside, 9900);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, LatticeOnPartTest, testing::Values("sphere-surf", "lever"));

class StoreLatticeTest : public kvtest::BubbleTest {};

// The corners on the x axis and on the z axis both span a box with extent in one direction only,
// and the empty shell has none at all. All three must give the same message.
TEST_F(StoreLatticeTest, AShellWithoutAreaIsRefused) {
    struct Case {
        const char* what;
        std::vector<KvVec3> corners;  // one polygon, or none
    } cases[] = {
        {"no polygon", {}},
        {"a polygon along a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        {"a polygon along the z axis", {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}}},
    };
    for (const Case& c : cases) {
        KvBubbleStore store;
        // The case without corners adds nothing, since v[0] to v[2] would not exist.
        if (!c.corners.empty()) {
            const auto v = kvtest::AddVertices(store.shell, c.corners);
            kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
        }
        kvtest::StdoutCapture out;
        EXPECT_EQ(store.PrepareShellLattice(0), KVERR) << c.what;
        EXPECT_EQ(out.Take(),
                  "Preparing Shell Lattice\n"
                  "KvBubbleStore::PrepareShellLattice()\n"
                  "  The shell is flat in more than one direction.\n")
            << c.what;
    }
}

// The first call must succeed, so that there is a lattice to drop. Moving all vertices onto the x
// axis then keeps the polygons but takes away their area. A lattice that survived the refusal
// would go on answering for the old box.
TEST_F(StoreLatticeTest, ARefusedShellLeavesNoLatticeOfTheOldOne) {
    KvBubbleStore store;
    kvtest::MakeBox(store.shell, 1.0);
    kvtest::StdoutCapture quiet;
    ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    for (KvShellVertexHandle h : kvtest::AllVertices(store.shell))
        store.shell.ModifyVertexPosition(h, KvVec3(h->payload.position.x, 0, 0));
    EXPECT_EQ(store.PrepareShellLattice(0), KVERR);
    EXPECT_EQ(store.GetShellLattice(), nullptr);
}

// The result is KVERR both without a lattice and with one, so the code cannot tell the two calls
// apart. What differs is the printed text, empty the first time, and the subLattice pointer, which
// is set after the second.
TEST_F(StoreLatticeTest, SubLatticeOnlyOverAPreparedLattice) {
    KvBubbleStore store;
    kvtest::MakeBox(store.shell, 1.0);
    {
        kvtest::StdoutCapture out;
        EXPECT_EQ(store.PrepareShellSubLattice(8), KVERR);
        EXPECT_EQ(out.Take(), "");
    }
    kvtest::StdoutCapture out;
    ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    EXPECT_EQ(store.PrepareShellSubLattice(8), KVERR);
    const std::string text = out.Take();
    // The captured text also holds what PrepareShellLattice printed, so the heading is searched
    // for and not expected at the start. Finding it also ensures that the text is long enough for
    // the last two characters to be cut out below.
    const size_t at = text.find("Preparing Shell Sub-Lattice\n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), ".\n") << text;
    EXPECT_NE(store.GetShellLattice()->subLattice, nullptr);
}

}  // namespace
