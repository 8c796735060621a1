// Triangulating a polygon in place, finding twins over the same vertices, and
// replacing an edge by a chain of vertices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::Corners;
using kvtest::StdoutCapture;

namespace {

// Checks the shell operations that rewrite or compare polygons: triangulation, the search for
// polygons over the same vertices, and the replacement of an edge by a chain. Each test builds a
// small shell from points and compares corners, vertex reference counts or search table answers
// with known values. The search table matters in two ways: some operations refuse to work until
// one is attached, and an attached table must follow the changes made to the shell. TotalArea
// confirms that the triangles cover the source polygon.
double TotalArea(const KvShell& shell, const KvArray<KvShellPolygonHandle>& polygons) {
    double a = 0;
    for (const KvShellPolygonHandle p : polygons) a += shell.GetAreaOfPolygon(p);
    return a;
}

TEST(Triangulate, ConvexQuadrilateralKeepsItsRecordOnBothTriangles) {
    KvShell shell;
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    auto quad = AddPolygon(shell, {v[0], v[1], v[2], v[3]});
    KvColor red;
    red.SetIntRGBA(255, 0, 0, 7);
    shell.SetColorOfPolygon(quad, red);
    // The length of 2 is deliberate input: finding (0, 0, 2) on the triangles shows that the
    // normal was copied, neither computed again nor scaled to unit length.
    shell.SetNormalOfPolygon(quad, KvVec3(0, 0, 2));
    for (int k = 0; k < 5; ++k) quad->payload.attribute[k] = 10 + k;

    KvArray<KvShellPolygonHandle> out;
    ASSERT_EQ(shell.Triangulate(out, quad, 1), KVOK);
    ASSERT_EQ(out.GetN(), 2);
    EXPECT_EQ(shell.GetNumPolygon(), 2);
    // The source was deleted on request, and its old handle must now look up as null.
    EXPECT_EQ(shell.GetPolygon(quad), nullptr);
    for (const KvShellPolygonHandle t : out) {
        EXPECT_EQ(shell.GetNumVertexOfPolygon(t), 3);
        KvColor c;
        shell.GetColorOfPolygon(c, t);
        EXPECT_EQ(c, red);
        EXPECT_EQ(shell.GetNormalOfPolygon(t), KvVec3(0, 0, 2));
        for (int k = 0; k < 5; ++k) EXPECT_EQ(t->payload.attribute[k], 10 + k);
    }
    EXPECT_DOUBLE_EQ(TotalArea(shell, out), 1.0);
    // The first corner pair visited joins the diagonal: corners 0 and 2 gain a reference.
    EXPECT_EQ(shell.GetVertexReferenceCount(v[0]), 2);
    EXPECT_EQ(shell.GetVertexReferenceCount(v[1]), 1);
    EXPECT_EQ(shell.GetVertexReferenceCount(v[2]), 2);
    EXPECT_EQ(shell.GetVertexReferenceCount(v[3]), 1);
    // Both triangles use the diagonal from corner 0 to corner 2, and none uses the other one. The
    // table was attached before the change, so this also shows that it was kept up to date.
    EXPECT_EQ(table.GetNumPolygonUsingEdge(&shell, v[0], v[2]), 2);
    EXPECT_EQ(table.GetNumPolygonUsingEdge(&shell, v[1], v[3]), 0);
}

TEST(Triangulate, RepeatedCornersAndWhatIsLeft) {
    struct Case {
        const char* name;
        std::vector<int> corners;  // of the points below
        int deleteSource;
        KVRESULT result;
        int64_t triangles;
        int64_t polygonsAfter;
        double area;
    };
    // P, Q, R, S: a unit square; T, U: a notch making an L with the square's neighbour.
    const std::vector<KvVec3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0},
                                        {2, 2, 0}, {0, 2, 0}, {2, 1, 0}, {1, 2, 0}};
    // Repeats are dropped before anything is decided: {0, 1, 1, 2, 3, 0} becomes the square 0, 1,
    // 2, 3, including the repeat across the closing side. {0, 1, 1, 0} shrinks to two corners,
    // which is a success with no triangles. The L has six corners, so 6 - 2 = 4 triangles with
    // area 3. When the result is KVERR the source stays, even with deleteSource set.
    const std::vector<Case> cases = {
        {"triangle is left to the caller", {0, 1, 2}, 1, KVERR, 0, 1, 0},
        {"repeats removed first", {0, 1, 1, 2, 3, 0}, 1, KVOK, 2, 2, 1.0},
        {"two corners left, source deleted", {0, 1, 1, 0}, 1, KVOK, 0, 0, 0},
        {"two corners left, source kept", {0, 1, 1, 0}, 0, KVOK, 0, 1, 0},
        {"source kept when asked", {0, 1, 2, 3}, 0, KVOK, 2, 3, 1.0},
        {"L-shaped hexagon", {0, 4, 7, 2, 8, 6}, 1, KVOK, 4, 4, 3.0},
        {"corners on one line", {0, 1, 4, 1}, 1, KVERR, 0, 1, 0},
    };
    for (const Case& c : cases) {
        KvShell shell;
        auto v = AddVertices(shell, points);
        std::vector<KvShellVertexHandle> corners;
        for (int i : c.corners) corners.push_back(v[static_cast<size_t>(i)]);
        auto p = shell.AddPolygon(static_cast<int64_t>(corners.size()), corners.data());
        KvArray<KvShellPolygonHandle> out;
        out.Append(nullptr);  // emptied first
        StdoutCapture cap;
        const KVRESULT r = shell.Triangulate(out, p, c.deleteSource);
        const std::string printed = cap.Take();
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(out.GetN(), c.triangles) << c.name;
        EXPECT_EQ(shell.GetNumPolygon(), c.polygonsAfter) << c.name;
        EXPECT_DOUBLE_EQ(TotalArea(shell, out), c.area) << c.name;
        // The message is expected only where dividing was tried and failed; for the plain triangle
        // just the result is checked.
        if (c.result == KVERR && c.corners.size() > 3) {
            EXPECT_EQ(printed, "KVRESULT KvShell::Triangulate()\n  Triangulation failed.\n") << c.name;
        }
        // The counts are worked out afresh by visiting every corner of every polygon. A vertex
        // counts once per corner, not once per polygon: with {0, 1, 1, 0} kept, points 0 and 1
        // each have 2 references.
        for (int64_t i = 0; i < shell.GetNumVertex(); ++i) {
            int refs = 0;
            for (auto q = shell.FindNextPolygon(nullptr); q; q = shell.FindNextPolygon(q))
                for (auto w : Corners(shell, q)) refs += w == shell.GetVertexHandleFromId(static_cast<int32_t>(i));
            EXPECT_EQ(shell.GetVertexReferenceCount(shell.GetVertexHandleFromId(static_cast<int32_t>(i))), refs)
                << c.name;
        }
    }
}

TEST(Triangulate, HandleOfAnotherShellIsRefused) {
    KvShell a, b;
    auto v = AddVertices(b, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    auto quad = AddPolygon(b, {v[0], v[1], v[2], v[3]});
    KvArray<KvShellPolygonHandle> out;
    StdoutCapture cap;
    // Shell a has no polygons of its own, and the handle belongs to b. The call must fail in a and
    // leave b's polygon in place although deletion was asked for.
    const KVRESULT r = a.Triangulate(out, quad, 1);
    const std::string printed = cap.Take();
    EXPECT_EQ(r, KVERR);
    EXPECT_EQ(printed, "KvShell::GetPolygon()\n  Trying to access to a polygon by a handle for another shell!!\n");
    EXPECT_EQ(b.GetNumPolygon(), 1);
}

TEST(OverlappingPolygon, TwinsOverTheSameVertices) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    auto t = AddPolygon(shell, {v[0], v[1], v[2]});
    auto other = AddPolygon(shell, {v[1], v[3], v[2]});
    {
        StdoutCapture cap;
        const int r = shell.IsOverlappingPolygon(t);
        EXPECT_EQ(cap.Take(), "KvShell::IsOverlappingPolygon()\n  Search table required.\n");
        // Without a table the answer is 0, the same as for "no twin", so only the printed message
        // tells the two apart.
        EXPECT_EQ(r, 0);
    }
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    EXPECT_EQ(shell.IsOverlappingPolygon(t), 0);
    // The twin lists the vertices in the opposite order, so neither direction nor starting corner
    // matters. The polygon called other shares just the edge between v[1] and v[2] with t and is
    // no twin.
    auto twin = AddPolygon(shell, {v[2], v[1], v[0]});
    EXPECT_EQ(shell.IsOverlappingPolygon(t), 1);
    EXPECT_EQ(shell.IsOverlappingPolygon(twin), 1);
    EXPECT_EQ(shell.IsOverlappingPolygon(other), 0);
    // A polygon over a subset of the vertices is no twin.
    shell.DeletePolygon(twin);
    AddPolygon(shell, {v[0], v[1], v[2], v[3]});
    EXPECT_EQ(shell.IsOverlappingPolygon(t), 0);
}

TEST(ReplaceShellEdge, ChainGoesInTheDirectionEachPolygonRunsTheEdge) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 0}});
    const KvShellVertexHandle a = v[0], b = v[1], x = v[4];
    auto up = AddPolygon(shell, {a, b, v[2]});
    auto down = AddPolygon(shell, {b, a, v[3]});
    // The chain includes both ends of the edge it replaces, so three entries insert one new
    // vertex.
    const KvShellVertexHandle chain[3] = {a, x, b};
    {
        StdoutCapture cap;
        const int r = KvReplaceShellEdge(shell, a, b, 3, chain);
        EXPECT_EQ(cap.Take(), "KvReplaceShellEdge()\n  This function requires search table.\n");
        EXPECT_EQ(r, 0);
    }
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    // v[2] and v[3] are corners of different triangles, so no polygon has an edge between them and
    // the call returns 0.
    EXPECT_EQ(KvReplaceShellEdge(shell, v[2], v[3], 3, chain), 0);  // no such edge
    ASSERT_EQ(KvReplaceShellEdge(shell, a, b, 3, chain), 1);
    // The first triangle runs from a to b and takes the chain as given; the second runs from b to
    // a and takes it reversed. Using one order for both would make the second polygon double back
    // on itself.
    EXPECT_EQ(Corners(shell, up), (std::vector<KvShellVertexHandle>{a, x, b, v[2]}));
    EXPECT_EQ(Corners(shell, down), (std::vector<KvShellVertexHandle>{b, x, a, v[3]}));
    EXPECT_EQ(shell.GetVertexReferenceCount(x), 2);
    // The old edge has to vanish from the table, and each half must be found in both polygons, so
    // that they still meet without a gap.
    EXPECT_EQ(table.GetNumPolygonUsingEdge(&shell, a, b), 0);
    EXPECT_EQ(table.GetNumPolygonUsingEdge(&shell, a, x), 2);
    EXPECT_EQ(table.GetNumPolygonUsingEdge(&shell, x, b), 2);
}

}  // namespace
