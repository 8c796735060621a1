// The threaded self-intersection search: a table of small crossings checked
// against a brute-force oracle, thread counts, and the test parts (with
// tetgen -d as a second judge where it is installed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "foundation/printf.h"
#include "kernel/self_intersection.h"
#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

using kvtest::Box;
using kvtest::Moved;
using kvtest::Triangles;
using Keys = std::set<uint32_t>;

// The oracle's answer as search keys of the shell built from the triangles
// in their order.
Keys OracleKeys(const KvShell& shl, const Triangles& triangles) {
    // Entry i is the key of the i-th polygon visited. The oracle answers with triangle indices, so
    // this works only while the shell holds one polygon per triangle and visits them in the order
    // of the list.
    std::vector<uint32_t> keys;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        keys.push_back(shl.GetSearchKey(p));
    Keys found;
    for (size_t i : kvtest::CrossingTriangles(triangles)) found.insert(keys[i]);
    return found;
}

// A coarser lattice than the stage's keeps these small cases quick; the
// test parts below use the stage's.
std::vector<KvShellPolygonHandle> Find(JdShellGroup& group, JdShellHandle shell, int nThread) {
    KvArray<KvShellPolygonHandle> found;
    // Captures what the search prints until the function returns, which keeps the test log short.
    kvtest::KernelOutput quiet;
    JdShellFindSelfIntersection(found, group, shell, 4096, 4096, nThread);
    return std::vector<KvShellPolygonHandle>(found.begin(), found.end());
}

// A set drops repeats and order, so a polygon listed twice looks the same as one listed once.
// Tests that care about repeats compare the size of the list as well.
Keys KeysOf(const KvShell& shl, const std::vector<KvShellPolygonHandle>& polygons) {
    Keys keys;
    for (KvShellPolygonHandle p : polygons) keys.insert(shl.GetSearchKey(p));
    return keys;
}

class SelfIntersectionTest : public testing::Test {
protected:
    void TearDown() override { KvErrorPrintfEnabled = 1; }  // the search silences it for good

    std::vector<KvShellPolygonHandle> Search(int nThread) { return Find(group, shell, nThread); }
    // The leading :: is needed: inside the class the plain name finds this member, which hides the
    // free function of two arguments.
    Keys KeysOf(const std::vector<KvShellPolygonHandle>& polygons) { return ::KeysOf(shell->shl, polygons); }

    JdShellGroup group;
    // The initializer calls group, so group must stay declared above shell; members are
    // initialized in the order of their declaration.
    JdShellHandle shell = group.CreateShell(nullptr);
};

TEST_F(SelfIntersectionTest, SmallCrossingsAgreeWithTheOracle) {
    const Triangles cube = Box(0, 1);
    Triangles twoCubes = cube;
    for (const auto& t : Moved(Box(0.5, 1.5), KvVec3(0, 0.5, 0.5))) twoCubes.push_back(t);
    Triangles cubeAndSideBySide = cube;
    for (const auto& t : Box(1, 2)) cubeAndSideBySide.push_back(t);
    struct Case {
        const char* name;
        Triangles triangles;
        bool crosses;
    };
    const Case cases[] = {
        {"one closed cube", cube, false},
        {"two cubes sharing a side", cubeAndSideBySide, false},
        {"two triangles folded onto each other over their edge",
         {{KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0)}, {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0.2, 0.8, 0)}},
         false},
        {"two cubes through each other", twoCubes, true},
    };
    // Each case builds its own group and shell, so polygons of an earlier case cannot turn up in
    // the next search.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        JdShellGroup g;
        JdShellHandle s = g.CreateShell(nullptr);
        kvtest::AddMerged(s->shl, k.triangles);
        const Keys oracle = OracleKeys(s->shl, k.triangles);
        // Holds the oracle itself against the expectation written in the table. Without this, an
        // oracle and a search that both found nothing would agree on the crossing cubes and pass.
        EXPECT_EQ(oracle.empty(), !k.crosses);
        const std::vector<KvShellPolygonHandle> found = Find(g, s, 4);
        EXPECT_EQ(::KeysOf(s->shl, found), oracle);
        // The comparison of sets above cannot see repeats; equal sizes rule them out.
        EXPECT_EQ(found.size(), oracle.size()) << "a polygon is listed twice";
    }
}

// One pair of polygons meets at three separate points here, so a search that lists a polygon for
// every hit would return more than two entries. The two share no vertex, so all contact comes from
// edges passing through the triangle.
TEST_F(SelfIntersectionTest, TrianglePiercedByThreeEdgesOfOneQuadIsListedOnce) {
    KvShell& shl = shell->shl;
    const KvShellVertexHandle t[3] = {shl.AddVertex(KvVec3(0.2, -1, 0)), shl.AddVertex(KvVec3(3, -1, 0)),
                                      shl.AddVertex(KvVec3(0.2, 5, 0))};
    const KvShellPolygonHandle triangle = shl.AddPolygon(3, t);
    // A zigzag quad: its edges cross z = 0 at (0.5, 0), (1, 0.5), (0.5, 3),
    // all inside the triangle, and at (0, 2.5), outside it.
    const KvShellVertexHandle q[4] = {shl.AddVertex(KvVec3(0, 0, 1)), shl.AddVertex(KvVec3(1, 0, -1)),
                                      shl.AddVertex(KvVec3(1, 1, 1)), shl.AddVertex(KvVec3(0, 5, -1))};
    const KvShellPolygonHandle quad = shl.AddPolygon(4, q);
    const std::vector<KvShellPolygonHandle> found = Search(2);
    const Keys keys = KeysOf(found);
    // Stops here on a wrong count: the key checks below show that both polygons are present, but
    // not that each is there once.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(keys.count(shl.GetSearchKey(triangle)));
    EXPECT_TRUE(keys.count(shl.GetSearchKey(quad)));
}

// The run with one worker is the reference. It is checked against the oracle first, so the later
// runs, which must equal it exactly, are shown to be right and not merely alike.
TEST_F(SelfIntersectionTest, ResultDoesNotDependOnTheThreadCount) {
    Triangles soup = Box(0, 1);
    for (const auto& t : Moved(Box(0.5, 1.5), KvVec3(0, 0.5, 0.5))) soup.push_back(t);
    for (const auto& t : Moved(Box(0.25, 1.25), KvVec3(0, -0.4, 0.3))) soup.push_back(t);
    kvtest::AddMerged(shell->shl, soup);
    const std::vector<KvShellPolygonHandle> one = Search(1);
    // An empty reference would let every later comparison pass without testing anything.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(KeysOf(one), OracleKeys(shell->shl, soup));
    // 0 and below run one worker; more workers than polygons leave some idle;
    // beyond 256 the count is clamped.
    for (int n : {0, -3, 2, 8, 100, 100000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Search(n), one);  // same polygons in the same order
    }
}

TEST_F(SelfIntersectionTest, EmptyShellAndForeignShell) {
    EXPECT_TRUE(Search(4).empty());
    JdShellGroup other;
    JdShellHandle foreign = other.CreateShell(nullptr);
    kvtest::AddMerged(foreign->shl, Box(0, 1));
    KvArray<KvShellPolygonHandle> found;
    // A leftover entry put in on purpose: the final count of 0 then proves that the search empties
    // the list even for a shell of another group, rather than leaving it untouched.
    found.Append(nullptr);
    kvtest::KernelOutput quiet;
    JdShellFindSelfIntersection(found, group, foreign, 200000, 4096, 2);
    EXPECT_EQ(found.GetN(), 0);
}

TEST_F(SelfIntersectionTest, SearchSwitchesTheErrorPrinterOff) {
    kvtest::AddMerged(shell->shl, Box(0, 1));
    // Switched on first, so that the 0 read after the search can only come from the search.
    // TearDown switches it on again for the tests that follow.
    KvErrorPrintfEnabled = 1;
    Search(1);
    EXPECT_EQ(KvErrorPrintfEnabled.load(), 0);
}

// OFF text of a kernel shell, for tetgen.
void WriteOff(const std::string& path, KvShell& shl) {
    std::ofstream out(path);
    // 17 significant digits bring a double back unchanged, so tetgen judges the same coordinates
    // as the search.
    out.precision(17);
    // The third number is the edge count of the OFF header, written as 0 here rather than counted.
    out << "OFF\n" << shl.GetNumVertex() << " " << shl.GetNumPolygon() << " 0\n";
    int index = 0;  // the file's vertex numbers, kept in the scratch words
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) {
        KvVec3 p;
        shl.GetVertexPosition(p, v);
        out << p.x << " " << p.y << " " << p.z << "\n";
        // Numbers start at 0, as OFF faces expect, and follow the order in which the positions are
        // written. This overwrites the scratch word of each vertex, and the loop must finish
        // before the polygon loop reads the numbers back.
        v->payload.Scratch() = index++;
    }
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        shl.GetVertexListOfPolygon(n, v, p);
        // Each face line starts with its own corner count, so polygons with more than three
        // corners can be written too.
        out << n;
        for (int64_t i = 0; i < n; ++i) out << " " << v[i]->payload.Scratch();
        out << "\n";
    }
}

TEST_F(SelfIntersectionTest, TestPartsDoNotIntersectThemselves) {
    kvtest::ScratchDir dir;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        JdShellGroup g;
        JdShellHandle s = g.LoadGeneral((std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl").c_str());
        ASSERT_NE(s, nullptr);
        KvArray<KvShellPolygonHandle> found;
        {
            // The inner block ends the capture right after the search, before the checks and the
            // tetgen run.
            kvtest::KernelOutput quiet;
            JdShellFindSelfIntersection(found, g, s, 200000, 4096, 4);
        }
        EXPECT_EQ(found.GetN(), 0);
        // Without tetgen the part still counts as tested, since the search result has been checked
        // already; only the second opinion is skipped.
        if (!kvtest::HaveProgram("tetgen")) continue;
        const std::string off = dir / (std::string(part) + ".off");
        WriteOff(off, s->shl);
        std::string report;
        kvtest::RunCommand("tetgen -d " + off, &report);
        // The verdict is read from the text tetgen prints, and the whole report is shown if the
        // expected sentence is not in it.
        EXPECT_NE(report.find("No faces are intersecting"), std::string::npos) << report;
    }
}

}  // namespace
