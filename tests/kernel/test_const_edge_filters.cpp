// The const-edge filters on flat fixtures: a fan whose two const edges
// leave the centre 10 degrees apart, a const edge stepping around one
// triangle corner of the 3 x 3 grid, a needle that doubles back, and two
// three-way junctions a short piece apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/degrees.h"

namespace {

using Vertices = std::vector<KvShellVertexHandle>;

class ConstEdgeFilterTest : public kvtest::KernelTest {
protected:
    Vertices List(KvShellConstEdgeHandle ce) {
        KvArray<KvShellVertexHandle> l;
        int loop = 0;
        shell->GetConstEdge(l, loop, ce);
        return Vertices(l.begin(), l.end());
    }
    KvShellConstEdgeHandle Add(const Vertices& v) {
        return group.AddConstEdge(shell, static_cast<int64_t>(v.size()), v.data(), 0);
    }
};

TEST_F(ConstEdgeFilterTest, StraighteningCutsTheCornerAndMovesTheTriangle) {
    shell->shl.AutoComputeNormalAll(1, 1);
    // Above y = 1 and left of x = 1: one face group; the two cells below
    // y = 1 right of x = 1: the other.
    std::vector<KvShellPolygonHandle> lower(grid.polygon.begin() + 2, grid.polygon.begin() + 6), upper;
    for (KvShellPolygonHandle p : grid.polygon)
        if (std::find(lower.begin(), lower.end(), p) == lower.end()) upper.push_back(p);
    JdShellFaceGroupHandle up = shell->AddFaceGroup(static_cast<int64_t>(upper.size()), upper.data(), 1);
    shell->AddFaceGroup(static_cast<int64_t>(lower.size()), lower.data(), 2);
    KvShellConstEdgeHandle e = Add({grid.At(0, 1), grid.At(1, 1), grid.At(1, 2), grid.At(1, 3)});
    KvShellConstEdgeHandle shortOne = Add({grid.At(2, 0), grid.At(2, 1)});
    const double p = 60 * kvtest::kDeg, q = 60 * kvtest::kDeg;
    EXPECT_EQ(group.StraightenConstEdgeAll(shell, &p, &q), 1);
    EXPECT_EQ(List(e), (Vertices{grid.At(0, 1), grid.At(1, 2), grid.At(1, 3)}));
    EXPECT_EQ(List(shortOne), (Vertices{grid.At(2, 0), grid.At(2, 1)}));
    // The triangle cut off by the diagonal is now on the upper side.
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[3]), up);
    EXPECT_NE(shell->FindFaceGroupFromPolygon(grid.polygon[2]), up);
    // Nothing is left to straighten.
    EXPECT_EQ(group.StraightenConstEdgeAll(shell, &p, &q), 0);
}

TEST_F(ConstEdgeFilterTest, StraighteningKeepsCornersWithinTheLimits) {
    KvShellConstEdgeHandle e = Add({grid.At(0, 1), grid.At(1, 1), grid.At(1, 2), grid.At(1, 3)});
    const double p = 60 * kvtest::kDeg, wide = 100 * kvtest::kDeg, q = 60 * kvtest::kDeg;
    // Without normals the surface counts as folded everywhere.
    EXPECT_EQ(group.StraightenConstEdgeAll(shell, &p, &q), 0);
    shell->shl.AutoComputeNormalAll(1, 1);
    // A right angle does not turn by more than 100 degrees.
    EXPECT_EQ(group.StraightenConstEdgeAll(shell, &p, &wide), 0);
    EXPECT_EQ(List(e).size(), 4u);
}

TEST(ConstEdgeWedge, NarrowPieceMovesToTheWidestNeighbour) {
    // A flat fan round s: the rim at 0, 10, 60, 120, 180, 240 and 300 degrees.
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& shl = shell->shl;
    const KvShellVertexHandle s = shl.AddVertex(KvVec3(0, 0, 0));
    std::vector<KvShellVertexHandle> rim;
    for (double a : {0, 10, 60, 120, 180, 240, 300})
        rim.push_back(shl.AddVertex(KvVec3(std::cos(a * kvtest::kDeg), std::sin(a * kvtest::kDeg), 0)));
    for (size_t i = 0; i < rim.size(); ++i) {
        const KvShellVertexHandle t[3] = {s, rim[i], rim[(i + 1) % rim.size()]};
        shl.AddPolygon(3, t);
    }
    shl.AutoComputeNormalAll(1, 1);
    const KvShellVertexHandle a[2] = {s, rim[0]}, b[2] = {s, rim[1]}, c[2] = {rim[0], rim[6]};
    group.AddConstEdge(shell, 2, a, 0);
    group.AddConstEdge(shell, 2, b, 0);
    group.AddConstEdge(shell, 2, c, 0);
    const double p = 60 * kvtest::kDeg, q = 30 * kvtest::kDeg;
    const JdShellUndoMark mark = group.GetUndoMark();
    // The piece to 0 degrees goes to 300 degrees. Pieces of different
    // sources are not chained, so only vertex lists change: the write-back
    // reports no const edge added or deleted.
    EXPECT_EQ(group.FilterConstEdgeWedge(shell, &p, &q), 0);
    auto around = [&] {
        KvArray<KvShellVertexHandle> joined;
        shell->constEdge.GetConstEdgeConnectedVertex(joined, shl, s);
        return std::set<KvShellVertexHandle>(joined.begin(), joined.end());
    };
    EXPECT_EQ(around(), (std::set<KvShellVertexHandle>{rim[1], rim[6]}));
    EXPECT_EQ(shell->GetNumConstEdge(), 3);
    const JdShellUndoMark after = group.GetUndoMark();
    EXPECT_EQ(group.FilterConstEdgeWedge(shell, &p, &q), 0);  // nothing narrow is left
    EXPECT_EQ(group.GetUndoMark(), after);
    group.UndoToMark(mark);
    EXPECT_EQ(around(), (std::set<KvShellVertexHandle>{rim[0], rim[1]}));
}

// Flat triangles on z = 0 from position lists, in one group's shell.
struct FlatShell {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    Vertices v;

    explicit FlatShell(std::initializer_list<std::pair<double, double>> points) {
        for (const auto& [x, y] : points) v.push_back(shell->shl.AddVertex(KvVec3(x, y, 0)));
    }
    void Triangles(std::initializer_list<std::array<int, 3>> triangles) {
        for (const auto& t : triangles) {
            const KvShellVertexHandle c[3] = {v[t[0]], v[t[1]], v[t[2]]};
            shell->shl.AddPolygon(3, c);
        }
        shell->shl.AutoComputeNormalAll(1, 1);
    }
    void Chain(std::initializer_list<int> indices) {
        Vertices list;
        for (int i : indices) list.push_back(v[i]);
        group.AddConstEdge(shell, static_cast<int64_t>(list.size()), list.data(), 0);
    }
    std::set<std::vector<int>> Lines() {
        std::set<std::vector<int>> out;
        for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce)) {
            KvArray<KvShellVertexHandle> l;
            int loop = 0;
            shell->GetConstEdge(l, loop, ce);
            std::vector<int> line;
            for (KvShellVertexHandle h : l) line.push_back(static_cast<int>(std::find(v.begin(), v.end(), h) - v.begin()));
            if (line.front() > line.back()) std::reverse(line.begin(), line.end());
            out.insert(line);
        }
        return out;
    }
};

TEST(ConstEdgeFoldBack, NeedleIsCutToItsBase) {
    // p - x - r - y - q where r lies 10 units out and x, y 0.2 apart: the
    // chain runs out to r and back within 2 degrees.
    FlatShell f({{0, 0}, {0, 0.2}, {10, 0.1}, {5, -3}, {5, 3}, {-5, 0}, {-5, 0.2}});
    enum { x, y, r, s1, s2, p, q };
    f.Triangles({{x, r, y}, {x, s1, r}, {r, s2, y}, {p, s1, x}, {y, s2, q}, {p, x, y}, {p, y, q}});
    f.Chain({p, x, r, y, q});
    const JdShellUndoMark mark = f.group.GetUndoMark();
    kvtest::KernelOutput quiet;
    f.group.FixConstEdgeFoldBack(f.shell);
    EXPECT_EQ(f.Lines(), (std::set<std::vector<int>>{{p, x, y, q}}));
    EXPECT_EQ(f.group.FixConstEdgeFoldBack(f.shell), 0);  // nothing left to cut
    f.group.UndoToMark(mark);
    EXPECT_EQ(f.Lines(), (std::set<std::vector<int>>{{p, x, r, y, q}}));
}

TEST(ConstEdgeJunctionPair, TwoCloseJunctionsBecomeOne) {
    // A line L - a - b - R with a branch down from a and one up from b,
    // a and b 0.05 apart: one branch turns onto the other junction.
    FlatShell f({{0, 2}, {2, 2}, {2.05, 2}, {4, 2}, {2, 0}, {2.05, 4}});
    enum { L, a, b, R, down, up };
    f.Triangles({{L, down, a}, {down, b, a}, {down, R, b}, {L, a, up}, {a, b, up}, {b, R, up}});
    f.Chain({L, a});
    f.Chain({a, b});
    f.Chain({b, R});
    f.Chain({down, a});
    f.Chain({b, up});
    const JdShellUndoMark mark = f.group.GetUndoMark();
    const auto before = f.Lines();
    kvtest::KernelOutput quiet;
    f.group.FixConstEdgeJunctionPair(f.shell);
    auto valence = [&](KvShellVertexHandle h) {
        KvArray<KvShellVertexHandle> joined;
        f.shell->constEdge.GetConstEdgeConnectedVertex(joined, f.shell->shl, h);
        return joined.GetN();
    };
    // One four-way junction is left where there were two three-way ones.
    EXPECT_EQ(std::max(valence(f.v[a]), valence(f.v[b])), 4);
    EXPECT_EQ(std::min(valence(f.v[a]), valence(f.v[b])), 2);
    f.group.UndoToMark(mark);
    EXPECT_EQ(f.Lines(), before);
}

}  // namespace
