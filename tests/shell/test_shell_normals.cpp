// Normals computed from positions, the throw-away edge list and the
// star-shape test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shell/edge_list.h"
#include "shell/shell.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::StdoutCapture;

namespace {

// The length of the difference is tested, so one tolerance bounds all three components at once.
void ExpectNear(const KvVec3& a, const KvVec3& b, const char* what) {
    EXPECT_NEAR((a - b).Length(), 0.0, 1e-12) << what << ": " << a.Txt("%g %g %g") << " vs " << b.Txt("%g %g %g");
}

TEST(AutoComputeNormal, StoredNormalsAndTheirSide) {
    struct Case {
        const char* name;
        KvVec3 stored;
        // With 0 a usable stored normal stays as it is and the call returns 0.
        int replace;
        // When a stored normal is replaced, 0 turns the new one to the side the old one pointed
        // to; 1 leaves it as the winding gives it.
        int ignoreOld;
        int result;
        KvVec3 after;
    };
    // The triangle below runs counter-clockwise seen from +z.
    const Case cases[] = {
        {"no stored normal", KvVec3(), 0, 0, 1, KvVec3(0, 0, 1)},
        {"stored normal kept", KvVec3(0, 3, 0), 0, 0, 0, KvVec3(0, 3, 0)},
        {"replaced on the old side", KvVec3(0.1, 0, -2), 1, 0, 1, KvVec3(0, 0, -1)},
        {"replaced whatever the old side", KvVec3(0.1, 0, -2), 1, 1, 1, KvVec3(0, 0, 1)},
        {"replaced on the same side", KvVec3(0, 0, 5), 1, 0, 1, KvVec3(0, 0, 1)},
        {"shorter than the tolerance counts as none", KvVec3(0, 0, -1e-6), 0, 0, 1, KvVec3(0, 0, 1)},
    };
    // The winding gives (2,0,0) x (0,3,0) = (0,0,6), so the computed unit normal is (0,0,1). The
    // stored (0.1,0,-2) has a dot product of -2 with it, hence (0,0,-1) while the old side counts
    // and (0,0,1) once it is ignored.
    for (const Case& c : cases) {
        KvShell shell;
        auto v = AddVertices(shell, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}});
        auto t = AddPolygon(shell, {v[0], v[1], v[2]});
        shell.SetNormalOfPolygon(t, c.stored);
        EXPECT_EQ(shell.AutoComputeNormal(t, c.replace, c.ignoreOld), c.result) << c.name;
        ExpectNear(shell.GetNormalOfPolygon(t), c.after, c.name);
    }
}

TEST(AutoComputeNormal, AllPolygonsAreVisitedWhateverTheResults) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // Two corners give no normal, which makes the combined result 0. This polygon is added first,
    // so a pass that stopped at a failure would leave b and c without normals.
    auto a = AddPolygon(shell, {v[0], v[1]});
    auto b = AddPolygon(shell, {v[0], v[2], v[1]});
    auto c = AddPolygon(shell, {v[0], v[1], v[2], v[2]});
    EXPECT_EQ(shell.AutoComputeNormalAll(0, 0), 0);
    EXPECT_EQ(shell.GetNormalOfPolygon(a), KvVec3());
    ExpectNear(shell.GetNormalOfPolygon(b), KvVec3(0, 0, -1), "triangle");
    ExpectNear(shell.GetNormalOfPolygon(c), KvVec3(0, 0, 1), "quadrilateral with a repeated corner");

    KvShell other;
    auto w = AddVertices(other, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto foreign = AddPolygon(other, {w[0], w[1], w[2]});
    StdoutCapture cap;
    // A handle from another shell gives a message on stdout and the result 0, even with both flags
    // set.
    const int r = shell.AutoComputeNormal(foreign, 1, 1);
    EXPECT_EQ(cap.Take(),
              "KvShell::GetPolygon() const\n  Trying to access to a polygon by a handle for another shell!!\n");
    EXPECT_EQ(r, 0);
}

TEST(AutoComputeVertexNormal, SumsOfTheFacesAroundEachVertex) {
    // A closed tetrahedron with its face normals.
    KvShell tet;
    auto v = AddVertices(tet, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // The faces are wound to point outwards: (0,0,-1), (0,-1,0), (-1,0,0) and a multiple of
    // (1,1,1). At vertex 0 the sum is therefore (-1,-1,-1) before scaling.
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& f : faces) AddPolygon(tet, {v[f[0]], v[f[1]], v[f[2]]});
    // The face normals must be in place first, because the expected sums below are read from them.
    ASSERT_EQ(tet.AutoComputeNormalAll(1, 1), 1);
    ASSERT_EQ(tet.AutoComputeVertexNormalAll(0), 1);
    for (int i = 0; i < 4; ++i) {
        KvVec3 sum;
        for (auto p = tet.FindNextPolygon(nullptr); p; p = tet.FindNextPolygon(p))
            for (auto w : kvtest::Corners(tet, p))
                if (w == v[i]) sum += tet.GetNormalOfPolygon(p);
        ExpectNear(tet.GetVertexNormal(v[i]), sum / sum.Length(), "tetrahedron corner");
    }

    // Weighted by corner angle: 90 degrees under one face, 45 under the other.
    KvShell fan;
    auto u = AddVertices(fan, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}});
    auto flat = AddPolygon(fan, {u[0], u[1], u[2]});
    auto wall = AddPolygon(fan, {u[0], u[4], u[3]});
    fan.SetNormalOfPolygon(flat, KvVec3(0, 0, 1));
    fan.SetNormalOfPolygon(wall, KvVec3(1, 0, 0));
    fan.AutoComputeVertexNormalAll(1);
    // The weights are angles in radians. Scaling to unit length leaves only their ratio, so the
    // direction is (1,0,2) / sqrt(5).
    const KvVec3 weighted = KvVec3(M_PI / 4, 0, M_PI / 2);
    ExpectNear(fan.GetVertexNormal(u[0]), weighted / weighted.Length(), "angle-weighted");
    fan.AutoComputeVertexNormalAll(0);
    ExpectNear(fan.GetVertexNormal(u[0]), KvVec3(1, 0, 1) / std::sqrt(2.0), "plain");
    // A vertex used by no polygon keeps a zero normal.
    fan.AddVertex(KvVec3(5, 5, 5));
    // The pass runs again after the vertex is added, so the zero is a computed outcome and not
    // just a missing computation. FindPrevVertex(nullptr) starts at the end of the list and yields
    // the new vertex.
    fan.AutoComputeVertexNormalAll(1);
    EXPECT_EQ(fan.GetVertexNormal(fan.FindPrevVertex(nullptr)), KvVec3());
}

// The normals are kept by search key: a vertex made after the computation,
// or one that takes a key again after the shell is cleaned up, must not
// read a normal that was given to another vertex.
TEST(AutoComputeVertexNormal, NoNormalForVerticesMadeAfterwards) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto t = AddPolygon(shell, {v[0], v[1], v[2]});
    shell.SetNormalOfPolygon(t, KvVec3(0, 0, 1));
    ASSERT_EQ(shell.AutoComputeVertexNormalAll(0), 1);
    ASSERT_EQ(shell.GetVertexNormal(v[2]), KvVec3(0, 0, 1));
    EXPECT_EQ(shell.GetVertexNormal(shell.AddVertex(KvVec3(2, 2, 2))), KvVec3());
    EXPECT_EQ(shell.GetVertexNormal(nullptr), KvVec3());

    shell.CleanUp();
    // Same positions in the same order with no new computation, so a normal surviving the clean-up
    // would show here.
    auto again = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    for (auto w : again) EXPECT_EQ(shell.GetVertexNormal(w), KvVec3());
}

TEST(ShellEdgeList, EdgesOfTwoTriangles) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    auto t1 = AddPolygon(shell, {v[0], v[1], v[2]});
    auto t2 = AddPolygon(shell, {v[2], v[1], v[3]});
    KvShellEdgeList list;
    ASSERT_EQ(list.Build(&shell), 1);
    ASSERT_EQ(list.nEdge, 5);
    KvShellEdgeListEdge* shared = nullptr;
    // An edge keeps the direction of the polygon that brought it in, here t1 going from v[1] to
    // v[2]. With a last argument of 0 the reversed pair is not found; with 1 it is.
    EXPECT_EQ(list.FindEdge(shared, v[2], v[1], 0), 0);
    EXPECT_EQ(shared, nullptr);
    ASSERT_EQ(list.FindEdge(shared, v[2], v[1], 1), 1);
    EXPECT_EQ(shared->vertex[0], v[1]);
    EXPECT_EQ(shared->vertex[1], v[2]);
    ASSERT_EQ(shared->polygons.GetN(), 2);
    EXPECT_EQ(shared->polygons[0], t1);
    EXPECT_EQ(shared->polygons[1], t2);
    for (int32_t i = 0; i < list.nEdge; ++i) {
        ASSERT_NE(list.GetEdge(i), nullptr);
        EXPECT_EQ(list.GetEdge(i)->number, i);
    }
    // Edges are numbered as they are first met: 0 to 2 are the sides of t1, the shared side of t2
    // keeps number 1, and the next side of t2 becomes 3.
    EXPECT_EQ(list.GetEdge(3)->vertex[0], v[1]);
    EXPECT_EQ(list.GetEdge(3)->vertex[1], v[3]);
    StdoutCapture cap;
    EXPECT_EQ(list.GetEdge(5), nullptr);
    EXPECT_EQ(cap.Take(), "KvShellEdgeList::GetEdge()\n  Edge not found\n");
}

// A list with few buckets, so that many edges share one, numbers and finds
// the edges of a grid of triangles as the full-size list does.
TEST(ShellEdgeList, FewBucketsListTheSameEdges) {
    KvShell shell;
    std::vector<KvVec3> points;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 6; ++i) points.push_back(KvVec3(i, j, 0));
    auto v = AddVertices(shell, points);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
            const int a = i + 7 * j, b = a + 1, c = a + 7, d = c + 1;
            AddPolygon(shell, {v[a], v[b], v[d]});
            AddPolygon(shell, {v[a], v[d], v[c]});
        }
    KvShellEdgeList full, few(1);
    ASSERT_EQ(full.Build(&shell), 1);
    ASSERT_EQ(few.Build(&shell), 1);
    // The requested single bucket is raised to 16. With 120 edges that is 7.5 per bucket on
    // average, so a lookup has to tell apart edges in the same bucket.
    EXPECT_EQ(few.bucketCount, 16);
    ASSERT_EQ(few.nEdge, full.nEdge);
    // 42 edges along the rows, 42 along the columns and one diagonal for each of the 36 squares.
    ASSERT_EQ(full.nEdge, 6 * 7 * 2 + 36);
    for (int32_t i = 0; i < full.nEdge; ++i) {
        const KvShellEdgeListEdge* e = full.GetEdge(i);
        const KvShellEdgeListEdge* f = few.GetEdge(i);
        ASSERT_TRUE(e && f);
        EXPECT_EQ(f->vertex[0], e->vertex[0]);
        EXPECT_EQ(f->vertex[1], e->vertex[1]);
        EXPECT_EQ(f->polygons.GetN(), e->polygons.GetN());
        KvShellEdgeListEdge* found = nullptr;
        ASSERT_EQ(few.FindEdge(found, e->vertex[1], e->vertex[0], 1), 1);
        EXPECT_EQ(found->number, i);
    }
}

// An L-shaped prism: its outline (0,0) (2,0) (2,1) (1,1) (1,2) (0,2), from z = 0 to 1.
void MakeLPrism(KvShell& shell) {
    const double outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    std::vector<KvShellVertexHandle> lo, hi;
    for (const auto& o : outline) {
        lo.push_back(shell.AddVertex(KvVec3(o[0], o[1], 0)));
        hi.push_back(shell.AddVertex(KvVec3(o[0], o[1], 1)));
    }
    // The outline runs counter-clockwise seen from +z, so it is reversed here to make the bottom
    // face -z. The sides run forward along lo and back along hi, which makes them face outwards
    // too.
    std::vector<KvShellVertexHandle> bottom(lo.rbegin(), lo.rend());
    shell.AddPolygon(6, bottom.data());
    shell.AddPolygon(6, hi.data());
    for (int i = 0; i < 6; ++i) {
        const int j = (i + 1) % 6;
        AddPolygon(shell, {lo[i], lo[j], hi[j], hi[i]});
    }
}

TEST(StarShape, WhatCanBeSeenFromAPoint) {
    KvShell cube;
    kvtest::MakeUnitCube(cube);
    KvShell prism;
    MakeLPrism(prism);
    struct Case {
        const char* name;
        KvShell* shell;
        KvVec3 point;
        int result;
    };
    // From (1.8, 0.5) the line to (1, 1.5) on the inner wall of the other arm crosses the side y =
    // 1 at x = 1.4, so that wall is hidden. From the shared square no such line leaves the prism.
    const Case cases[] = {
        {"cube from its centre", &cube, KvVec3(0.5, 0.5, 0.5), 1},
        {"cube from near a corner", &cube, KvVec3(0.1, 0.9, 0.05), 1},
        {"cube from outside", &cube, KvVec3(2, 0.5, 0.5), 0},
        {"L from the square both arms share", &prism, KvVec3(0.5, 0.5, 0.5), 1},
        {"L from the end of one arm", &prism, KvVec3(1.8, 0.5, 0.5), 0},
    };
    for (const Case& c : cases) {
        // The scratch values get a distinct number per vertex before the call and must read the
        // same afterwards, so callers can keep data there across IsStarShape().
        int k = 0;
        for (auto v = c.shell->FindNextVertex(nullptr); v; v = c.shell->FindNextVertex(v))
            v->payload.Scratch() = 7 + k++;
        EXPECT_EQ(c.shell->IsStarShape(c.point), c.result) << c.name;
        k = 0;
        for (auto v = c.shell->FindNextVertex(nullptr); v; v = c.shell->FindNextVertex(v))
            EXPECT_EQ(v->payload.Scratch(), 7 + k++) << c.name;
    }
}

TEST(StarShape, EdgePassingThroughTheFanOfAnother) {
    // Two triangles seen from the origin: the far one's vertices are all
    // visible past the near one, but an edge of the near one cuts across the
    // fan of the far one.
    KvShell shell;
    auto v = AddVertices(shell, {{-1, 5, -1}, {1, 5, -1}, {0, 5, 2}, {-2, 2, 0.1}, {2, 2, 0.1}, {0, 2, 0.2}});
    AddPolygon(shell, {v[0], v[1], v[2]});
    AddPolygon(shell, {v[3], v[4], v[5]});
    // Projected from the origin onto y = 1, the far triangle spans z from -0.2 to 0.4 and the near
    // one is a thin strip from 0.05 to 0.1 across it, so they overlap although no far corner is
    // covered. From z = -3 the strip lies at 1.55 to 1.6, above the far one at 0.4 to 1.0.
    EXPECT_EQ(shell.IsStarShape(KvVec3(0, 0, 0)), 0);
    EXPECT_EQ(shell.IsStarShape(KvVec3(0, 0, -3)), 1);
}

}  // namespace
