// Const edges whose straight way over the surface crosses another const edge
// are cut near the middle of their length.
#include <gtest/gtest.h>

#include <vector>

#include "shelltools/constedge/const_edge_container.h"
#include "tests/shelltools/surface_shapes.h"

namespace {

// Builds one const edge from (column, row) grid positions, in the order given. The returned handle
// stays useful after a cut, because a test can read back through it whatever the const edge has
// kept.
KvShellConstEdgeHandle Chain(KvShellConstEdgeContainer& ce, const kvtest::Plate& p,
                             const std::vector<std::pair<int, int>>& at) {
    std::vector<KvShellVertexHandle> v;
    for (auto [i, j] : at) v.push_back(p.V(i, j));
    const KvShellConstEdgeHandle h = ce.CreateConstEdge();
    ce.ModifyConstEdgeVtList(h, p.shell, static_cast<int64_t>(v.size()), v.data());
    return h;
}

// Runs the split over every const edge and returns its count. Stdout is captured and dropped, so
// only the result matters here.
int Split(KvShellConstEdgeContainer& ce, const KvShell& shell) {
    testing::internal::CaptureStdout();
    const int r = ce.SplitAllPotentiallyTanglingConstEdge(shell);
    testing::internal::GetCapturedStdout();
    return r;
}

// A U of 13 vertices: down column 1, along row 1, up column 5. It is 12 edges long while its ends
// (1,5) and (5,5) lie only 4 apart, and index 6, at (3,1), is the middle.
const std::vector<std::pair<int, int>> kU = {{1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}, {2, 1}, {3, 1},
                                            {4, 1}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}};

TEST(TanglingConstEdges, UAroundAnotherConstEdgeIsCutOnceAtItsMiddle) {
    kvtest::Plate p(7, 7);
    KvShellConstEdgeContainer ce;
    const KvShellConstEdgeHandle u = Chain(ce, p, kU);
    // Column 3 from row 2 to row 6 meets the straight way between the U's ends at (3,5), yet
    // shares no vertex with the U, whose base passes below it at (3,1).
    Chain(ce, p, {{3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}});
    ASSERT_EQ(Split(ce, p.shell), 1);
    EXPECT_EQ(ce.GetNumConstEdge(), 3);
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    ce.GetConstEdge(u, n, v);
    // The handle u keeps the first part, indexes 0 to 6, and the cut vertex is its last one.
    ASSERT_EQ(n, 7);
    EXPECT_EQ(v[6], p.V(3, 1));
    // A second pass must find nothing: the straight way from (1,5) to (3,1) reaches column 3 only
    // at row 1, below the other const edge.
    EXPECT_EQ(Split(ce, p.shell), 0);
}

TEST(TanglingConstEdges, NothingInTheWayMeansNoCut) {
    kvtest::Plate p(7, 7);
    KvShellConstEdgeContainer ce;
    Chain(ce, p, kU);
    // Row 0 runs below the U's base, well away from the straight way along row 5, so length and
    // shape alone must not cause a cut.
    Chain(ce, p, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}});
    EXPECT_EQ(Split(ce, p.shell), 0);
    EXPECT_EQ(ce.GetNumConstEdge(), 2);

    KvShell bare;
    testing::internal::CaptureStdout();
    // The bare shell has no search table, so the call must refuse with 0 and say why.
    EXPECT_EQ(ce.SplitPotentiallyTanglingConstEdge(bare, ce.FindNextConstEdge(nullptr)), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("  Search Table is not attached.\n"), std::string::npos);
}

}  // namespace
