// Edge collapse, coincident-vertex merging, short-edge and unused-vertex
// removal and vertex insertion, on small fixtures and on the test parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

using kvtest::ExportText;
using kvtest::HistoryText;
using kvtest::KernelOutput;
using kvtest::KernelTest;

using Handles = std::vector<KvShellVertexHandle>;

// A group with one shell built from positions and corner-index triples.
struct Solid {
    JdShellGroup group;
    JdShellHandle shell = nullptr;
    // Handles stand in the order of the points, so the corner indices in the face lists, and
    // s.v[0] and s.v[1] in the tests, name the same vertices.
    Handles v;

    // An empty face list is allowed and leaves bare vertices, so a test can reorder the vertex
    // list before it adds polygons itself.
    Solid(const std::vector<KvVec3>& points, const std::vector<std::vector<int>>& faces) {
        shell = group.CreateShell(nullptr);
        for (const KvVec3& p : points) v.push_back(shell->shl.AddVertex(p));
        for (const std::vector<int>& f : faces) {
            Handles corners;
            for (int i : f) corners.push_back(v[static_cast<size_t>(i)]);
            shell->shl.AddPolygon(static_cast<int64_t>(corners.size()), corners.data());
        }
    }
};

// A triangle soup as positions and corner-index triples: every triangle
// takes three corners of its own.
struct Soup {
    std::vector<KvVec3> points;
    std::vector<std::vector<int>> faces;

    // A corner's index is the number of points before it is pushed, so the second triangle gets
    // {3, 4, 5}. Equal positions are never shared, and there are three points for each face.
    void Triangle(const KvVec3& a, const KvVec3& b, const KvVec3& c) {
        faces.push_back({});
        for (const KvVec3& p : {a, b, c}) {
            faces.back().push_back(static_cast<int>(points.size()));
            points.push_back(p);
        }
    }
};

// The corners are copied out of the shell's own list, so a caller can edit them and hand them back
// to ModifyPolygon.
Handles Corners(const KvShell& shell, KvShellPolygonHandle p) {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    shell.GetVertexListOfPolygon(n, list, p);
    return Handles(list, list + n);
}

// The loop flag is read because the call asks for it and then dropped; tests that care about it
// ask constEdge.IsLoop.
Handles ConstEdgeList(const JdShell& s, KvShellConstEdgeHandle ce) {
    KvArray<KvShellVertexHandle> list;
    int loop = 0;
    s.GetConstEdge(list, loop, ce);
    return Handles(list.begin(), list.end());
}

TEST_F(KernelTest, CollapseDeletesTheTwoTrianglesOfTheEdge) {
    KvShellVertexHandle a = grid.At(1, 1), b = grid.At(1, 2);
    const JdShellUndoMark mark = group.GetUndoMark();
    // Vertex a has six polygons, and two of them also hold b. Those two go, taking 18 polygons to
    // 16, and the other four get b in place of a.
    EXPECT_EQ(group.CollapseEdge(shell, a, b), 1);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 16);
    EXPECT_EQ(shell->shl.GetVertexReferenceCount(a), 0);  // replaced, not deleted
    EXPECT_EQ(shell->shl.GetNumVertex(), 16);
    for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p))
        EXPECT_EQ(Corners(shell->shl, p).size(), 3u);
    // All records carry the same serial, so the deleted and the rewritten polygons belong to one
    // undo step.
    for (JdShellUndo* r = group.undoListHead; r; r = r->next) EXPECT_EQ(r->serial, 0);
    EXPECT_EQ(group.CollapseEdge(shell, nullptr, b), 0);
    group.UndoToMark(mark);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 18);
    // The vertex stayed in the shell, so undoing the polygon changes is enough to give it back its
    // six references.
    EXPECT_EQ(shell->shl.GetVertexReferenceCount(a), 6);
}

TEST_F(KernelTest, CollapseShortensOrDeletesConstEdgesThroughTheVertex) {
    KvShellVertexHandle a = grid.At(1, 1), b = grid.At(1, 2), c = grid.At(2, 2);
    struct Case {
        Handles list;
        int loop;
        Handles after;  // empty: deleted
    };
    // With a replaced by b, {a, b} has one distinct vertex left and is deleted; the loop {a, b, c}
    // shrinks to {b, c}; the last list doesn't hold b, so it keeps its length and just swaps the
    // vertex.
    const Case cases[] = {
        {{a, b}, 0, {}},
        {{a, b, c}, 1, {b, c}},
        {{grid.At(0, 0), a, grid.At(2, 1)}, 0, {grid.At(0, 0), b, grid.At(2, 1)}},
    };
    for (const Case& k : cases) {
        KvShellConstEdgeHandle ce = shell->AddConstEdge(static_cast<int64_t>(k.list.size()), k.list.data(), k.loop);
        // The mark is taken after the const edge is added, so undoing to it restores the edge as
        // it was before the collapse rather than removing it.
        const JdShellUndoMark mark = group.GetUndoMark();
        EXPECT_EQ(group.CollapseEdge(shell, a, b), 1);
        if (k.after.empty()) {
            EXPECT_FALSE(shell->IsLiveConstEdge(ce));
        } else {
            EXPECT_EQ(ConstEdgeList(*shell, ce), k.after);
            // Two vertices can't close a loop, so the flag must fall to 0 when a loop shrinks to
            // {b, c}. A list that is still longer keeps its flag.
            EXPECT_EQ(shell->constEdge.IsLoop(ce), k.after.size() == 2 ? 0 : k.loop);
        }
        group.UndoToMark(mark);
        group.ClearRedoList();
        EXPECT_EQ(ConstEdgeList(*shell, ce), k.list);
        // The undo doesn't reach back to the AddConstEdge, so the edge is taken out by hand;
        // otherwise the next case would collapse with two const edges through a.
        shell->FreezeConstEdge(ce);
    }
}

// A flat tetrahedron folds sharply at C-D: moving A onto B turns the face
// A-C-D by about 160 degrees (every edge at B keeps two polygons).
Solid Tetrahedron() {
    // A-B-C and A-D-B go with the edge A-B. A-C-D becomes B-C-D, and its normal swings from (0,
    // -0.4, -2) to (0, -0.4, 2), so it lies back to back with B-D-C. Edge counts stay at two,
    // which leaves the fold as the one reason to refuse.
    return Solid({KvVec3(0, -1, 0.2), KvVec3(0, 1, 0.2), KvVec3(-1, 0, 0), KvVec3(1, 0, 0)},
                 {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}});
}

// Flat: the edge B-X gets the two polygons of A-X beside its own one.
Solid ThreePolygonEdge() {
    // A is point 0, B point 1 and X point 2. After the collapse {1, 2, 4}, {2, 1, 5} and {1, 6, 2}
    // all use B-X. No face turns over: twice the signed area goes from 0.75 to 0.25 for the first
    // and from 0.25 to 0.15 for the second, so the edge count alone must cause the refusal.
    return Solid({KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0.5, 0.5, 0), KvVec3(0.5, -0.5, 0), KvVec3(-0.5, 1, 0),
                  KvVec3(0.9, 0.4, 0), KvVec3(1.5, 1, 0)},
                 {{0, 3, 1}, {0, 2, 4}, {2, 0, 5}, {1, 6, 2}});
}

// Every edge at the equator vertex keeps two polygons when the apex comes down.
Solid Octahedron() {
    // The apex is point 0 and moves onto point 1. Two upper faces vanish and the other two come
    // down into the plane z = 0, each turning by about 55 degrees: {0, 2, 3} goes from normal (-1,
    // 1, 1) to (0, 0, 2). The solid stays closed with six faces, so the collapse stands.
    return Solid({KvVec3(0, 0, 1), KvVec3(1, 0, 0), KvVec3(0, 1, 0), KvVec3(-1, 0, 0), KvVec3(0, -1, 0),
                  KvVec3(0, 0, -1)},
                 {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {5, 2, 1}, {5, 3, 2}, {5, 4, 3}, {5, 1, 4}});
}

TEST(EdgeCollapseTest, CheckedCollapseRollsBackFoldsAndNonManifoldEdges) {
    struct Case {
        const char* name;
        std::function<Solid()> make;
        int result;
    };
    const Case cases[] = {
        {"fold", Tetrahedron, 0},
        {"three-polygon edge", ThreePolygonEdge, 0},
        {"closed octahedron", Octahedron, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Solid s = k.make();
        // Something on the history before, which the roll-back must keep.
        s.group.SetVertexNodeConst(s.shell, s.v[2], 1);
        const std::string exported = ExportText(*s.shell);
        // The history is taken after the flag is set, so it holds that record, and a roll-back
        // that goes one step too far shows up as a difference.
        const std::string history = HistoryText(s.group);
        EXPECT_EQ(s.group.CollapseEdgeWithCheck(s.shell, s.v[0], s.v[1]), k.result);
        if (k.result == 1) {
            EXPECT_EQ(s.shell->shl.GetVertexReferenceCount(s.v[0]), 0);
            continue;
        }
        EXPECT_EQ(ExportText(*s.shell), exported);
        EXPECT_EQ(HistoryText(s.group), history);
        // A plain undo leaves its records behind for redo, which is why other tests clear them. A
        // refused collapse must leave none, or a redo could bring back the very state that was
        // rejected.
        EXPECT_EQ(s.group.redoHead, nullptr);
    }
}

// The copy of vertex (1,1) sits 1e-4 beside it (boxes take points within
// the tolerance of their faces) and carries one polygon.
struct DoubledVertex : KernelTest {
    KvShellVertexHandle copy = nullptr;
    // The base SetUp has to run first, because it makes the grid and the shell that the copy is
    // added to. The copy is therefore the later of the two vertices, and merges are expected to
    // keep (1,1).
    void SetUp() override {
        KernelTest::SetUp();
        const KvVec3 at = grid.At(1, 1)->payload.position;
        copy = shell->shl.AddVertex(at + KvVec3(1e-4, 0, 0));
        // Cells have two triangles each and three cells make a row, so cell (1,1) is number 1 * 3
        // + 1 = 4 and its first triangle is polygon 8.
        Handles corners = Corners(shell->shl, grid.polygon[8]);  // t1 of cell (1,1): starts at (1,1)
        corners[0] = copy;
        shell->shl.ModifyPolygon(grid.polygon[8], 3, corners.data());
    }
};

TEST_F(DoubledVertex, BoxesDecideWhichMergesStand) {
    const KvVec3 at = grid.At(1, 1)->payload.position;
    struct Case {
        const char* name;
        std::vector<KvVec3> boxes;
        int merged;
    };
    // Boxes are pairs of low and high corners. The copy lies at +1e-4 in x, so a box ending at
    // +4e-5 leaves it 6e-5 outside. In the last case the second box starts at +6e-5 and holds the
    // copy but not the original: being in some box is not enough, both vertices must share one.
    const Case cases[] = {
        {"no box", {}, 1},
        {"box around both", {at - KvVec3(1, 1, 1), at + KvVec3(1, 1, 1)}, 1},
        {"box holding one", {at - KvVec3(1, 1, 1), at + KvVec3(4e-5, 1, 1)}, 0},
        {"each in another box", {at - KvVec3(1, 1, 1), at + KvVec3(4e-5, 1, 1), at + KvVec3(6e-5, -1, -1),
                                 at + KvVec3(1, 1, 1)}, 0},
    };
    // The tolerance is ten times the 1e-4 gap, so distance permits the merge in each case and the
    // boxes alone decide.
    const double tolerance = 1e-3;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const JdShellUndoMark mark = group.GetUndoMark();
        int count = -1;
        // The count passed is of boxes, not corners, hence half the size of the vector. Zero boxes
        // means no restriction, as the first case shows.
        EXPECT_EQ(group.DeleteRedundantVertex(shell, count, &tolerance, static_cast<int>(k.boxes.size() / 2),
                                              k.boxes.data()),
                  1);
        EXPECT_EQ(count, k.merged);
        EXPECT_EQ(Corners(shell->shl, grid.polygon[8])[0], k.merged ? grid.At(1, 1) : copy);
        // Undoing brings the copy back into polygon 8, so each case starts from the same doubled
        // vertex.
        group.UndoToMark(mark);
        group.ClearRedoList();
        EXPECT_EQ(Corners(shell->shl, grid.polygon[8])[0], copy);
    }
}

TEST_F(DoubledVertex, MergeKeepsTheEarlierVertexItsConstEdgesAndItsFlag) {
    const KvShellVertexHandle chain[3] = {grid.At(0, 0), copy, grid.At(2, 2)};
    KvShellConstEdgeHandle ce = shell->AddConstEdge(3, chain, 0);
    // The two coincident vertices are neighbours in this loop. Once the copy becomes (1,1) the
    // repeat is dropped, leaving two vertices, and the edge can no longer be a loop.
    const KvShellVertexHandle loop[3] = {grid.At(1, 1), copy, grid.At(1, 2)};
    KvShellConstEdgeHandle closed = shell->AddConstEdge(3, loop, 1);
    // The flag is set on the vertex that will disappear, so finding it on (1,1) afterwards shows
    // that the merge carries it over.
    group.SetVertexNodeConst(shell, copy, 1);
    int count = 0;
    const double tolerance = 1e-3;
    EXPECT_EQ(group.DeleteRedundantVertex(shell, count, &tolerance, 0, nullptr), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ConstEdgeList(*shell, ce), (Handles{grid.At(0, 0), grid.At(1, 1), grid.At(2, 2)}));
    EXPECT_EQ(ConstEdgeList(*shell, closed), (Handles{grid.At(1, 1), grid.At(1, 2)}));
    EXPECT_EQ(shell->constEdge.IsLoop(closed), 0);
    EXPECT_EQ(shell->IsVertexNodeConst(grid.At(1, 1)), 1);
    // The merged vertex is moved to the frozen list rather than destroyed, which lets the history
    // bring it back.
    EXPECT_EQ(copy->container, &shell->shl.frozenVertexList);
}

TEST_F(KernelTest, ShortEdgesCollapseOnlyWhenTheirKindIsTaken) {
    // Vertex (2,2) moves to within 1e-3 of (2,1): the edge between them is short.
    shell->shl.ModifyVertexPosition(grid.At(2, 2), grid.At(2, 1)->payload.position + KvVec3(1e-3, 0, 0));
    const KvShellVertexHandle chain[2] = {grid.At(2, 1), grid.At(2, 2)};
    struct Case {
        int unconstrained, constrained, withConstEdge, collapsed;
    };
    // The two switches are independent: a short edge that lies on a const edge needs the
    // constrained one, any other short edge the unconstrained one. The third and the last case
    // offer the wrong switch and must collapse nothing.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 0}, {0, 1, 1, 1}, {0, 1, 0, 0}};
    const double limit = 0.01;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.unconstrained << k.constrained << k.withConstEdge);
        // The const edge is added before the mark, so the undo leaves it in place and it has to be
        // frozen at the end of the case.
        KvShellConstEdgeHandle ce = k.withConstEdge ? shell->AddConstEdge(2, chain, 0) : nullptr;
        const JdShellUndoMark mark = group.GetUndoMark();
        int count = -1;
        KernelOutput out;
        EXPECT_EQ(group.DeleteShortEdge(shell, count, &limit, k.unconstrained, k.constrained), 1);
        EXPECT_EQ(count, k.collapsed);
        // Unlike a bare CollapseEdge, which leaves the replaced vertex in the shell without
        // references, this call also removes it from the vertex list.
        EXPECT_EQ(shell->shl.GetNumVertex(), 16 - k.collapsed);
        EXPECT_EQ(group.GetUndoMark() == mark, k.collapsed == 0);  // no collapse, no record
        group.UndoToMark(mark);
        group.ClearRedoList();
        EXPECT_EQ(shell->shl.GetNumVertex(), 16);
        if (ce) shell->FreezeConstEdge(ce);
    }
}

TEST_F(KernelTest, UnusedVerticesGoUnlessHeld) {
    // None of the three new vertices is used by a polygon. The second is held by its node flag and
    // the third by a const edge, so either hold must be enough to keep a vertex.
    KvShellVertexHandle plain = shell->shl.AddVertex(KvVec3(9, 9, 0));
    KvShellVertexHandle held = shell->shl.AddVertex(KvVec3(9, 8, 0));
    KvShellVertexHandle onEdge = shell->shl.AddVertex(KvVec3(9, 7, 0));
    group.SetVertexNodeConst(shell, held, 1);
    const KvShellVertexHandle chain[2] = {onEdge, grid.At(0, 0)};
    shell->AddConstEdge(2, chain, 0);
    int count = -1;
    EXPECT_EQ(group.DeleteUnusedVertex(shell, count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(plain->container, &shell->shl.frozenVertexList);
    EXPECT_EQ(held->container, &shell->shl.vertexList);
    EXPECT_EQ(onEdge->container, &shell->shl.vertexList);
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(group.DeleteUnusedVertex(shell, count), 1);
    // The count still holds 1 from the first call, so a 0 shows that it is written even when
    // nothing is deleted.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(group.GetUndoMark(), mark);  // nothing to delete, nothing recorded
}

TEST_F(KernelTest, InsertingIntoAnEdgeIsOneUndoStep) {
    KvShellVertexHandle a = grid.At(1, 1), b = grid.At(1, 2), c = grid.At(2, 2);
    const KvShellVertexHandle loop[3] = {b, c, a};  // the piece a-b closes the loop
    KvShellConstEdgeHandle ce = shell->AddConstEdge(3, loop, 1);
    const std::string before = ExportText(*shell);
    // The mark comes before InsertVertex, so the undo below takes back both steps, the new vertex
    // and its insertion into the edge.
    const JdShellUndoMark mark = group.GetUndoMark();
    KvShellVertexHandle v = group.InsertVertex(shell, KvVec3(1.5, 1, 0));
    EXPECT_EQ(group.InsertVertexOnEdge(shell, a, b, v), 1);
    int64_t n = 0;
    KvShellPolygonView users;
    shell->searchTable.FindPolygonListByEdge(n, users, &shell->shl, a, v);
    EXPECT_EQ(n, 2);
    shell->searchTable.FindPolygonListByEdge(n, users, &shell->shl, v, b);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(shell->searchTable.GetNumPolygonUsingEdge(&shell->shl, a, b), 0);
    // The piece a-b runs from the last entry back to the first, so the new vertex belongs at the
    // end of the list. Code that looks at neighbouring entries alone would miss this piece.
    EXPECT_EQ(ConstEdgeList(*shell, ce), (Handles{b, c, a, v}));
    // The two polygons at the edge each gain v as a corner and are not split, since splitting both
    // triangles would give four references.
    EXPECT_EQ(shell->shl.GetVertexReferenceCount(v), 2);
    // The insertion's records share one serial, after the vertex's own.
    EXPECT_EQ(group.undoTail->serial, 1);
    EXPECT_EQ(group.undoListHead->next->serial, 1);
    // These two corners of the grid are not joined by an edge, so there is nowhere to insert and
    // the call returns 0.
    EXPECT_EQ(group.InsertVertexOnEdge(shell, grid.At(0, 0), grid.At(3, 3), v), 0);
    group.UndoToMark(mark);
    group.ClearRedoList();
    EXPECT_EQ(ExportText(*shell), before);
}

// A grid handed in as a triangle soup: every corner of its own, and the
// vertices of one position not in the order they were made.
TEST(EdgeCollapseTest, ASoupMergesIntoItsGridOntoTheFirstVertexOfEachPosition) {
    const int cells = 3;
    std::vector<KvVec3> points;
    std::vector<std::vector<int>> faces;
    // Each cell is cut along the diagonal from (0, 0) to (1, 1), and the inner pairs are corner
    // offsets within the cell.
    const int halves[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j)
            for (const auto& t : halves) {
                faces.push_back({});
                for (const auto& c : t) {
                    faces.back().push_back(static_cast<int>(points.size()));
                    points.emplace_back(i + c[0], j + c[1], 0);
                }
            }
    // Polygons wait until the vertex list has been reordered, so freezing the vertex doesn't touch
    // one that is in use.
    Solid soup(points, {});
    KvShell& shl = soup.shell->shl;
    // The first-made vertex at (1, 1) goes to the end of the list.
    const size_t moved = 2;
    shl.FreezeVertex(soup.v[moved]);
    shl.MeltVertex(soup.v[moved]);
    for (const std::vector<int>& f : faces) {
        const KvShellVertexHandle corners[3] = {soup.v[f[0]], soup.v[f[1]], soup.v[f[2]]};
        shl.AddPolygon(3, corners);
    }
    // This walks the vertex list in its current order, so "first" means first in the list and not
    // first made. Exact comparison works because the coordinates are small whole numbers.
    auto firstAt = [&](const KvVec3& p) {
        for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v))
            if (v->payload.position == p) return v;
        return KvShellVertexHandle{};
    };
    // One entry for each corner, in polygon order. Comparing it with the corners read back later
    // therefore also checks that the merge keeps the order of polygons and of their corners.
    Handles expected;
    for (const std::vector<int>& f : faces)
        for (int i : f) expected.push_back(firstAt(points[static_cast<size_t>(i)]));
    const std::string before = ExportText(*soup.shell);
    const JdShellUndoMark mark = soup.group.GetUndoMark();

    int count = 0;
    const double tolerance = 1e-6;
    KernelOutput out;
    EXPECT_EQ(soup.group.DeleteRedundantVertex(soup.shell, count, &tolerance, 0, nullptr), 1);
    // 18 triangles give 54 points and the grid has 4 * 4 = 16 positions, so 38 vertices must go.
    EXPECT_EQ(count, static_cast<int>(points.size()) - (cells + 1) * (cells + 1));
    EXPECT_EQ(shl.GetNumVertex(), (cells + 1) * (cells + 1));
    // Corner indices run on without gaps, so expected[2] belongs to point 2. If it were still the
    // moved vertex, the reordering would have had no effect and the test would prove nothing about
    // list order.
    EXPECT_NE(expected[moved], soup.v[moved]);
    Handles corners;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        for (KvShellVertexHandle v : Corners(shl, p)) corners.push_back(v);
    EXPECT_EQ(corners, expected);
    int64_t inner = 0;
    for (KvShellEdgeHandle e = nullptr; soup.shell->searchTable.FindNextEdge(&shl, e) == KVOK;)
        inner += soup.shell->searchTable.GetNumPolygonUsingEdge(e) == 2;
    // A grid of n by n cut cells has 3n² + 2n edges, 4n of them on the rim. For n = 3 that is 33 -
    // 12 = 21 edges with two polygons, which fails if any seam stayed open.
    EXPECT_EQ(inner, 3 * cells * cells - 2 * cells);
    soup.group.UndoToMark(mark);
    EXPECT_EQ(ExportText(*soup.shell), before);
}

// A merge that rewrites most polygons and deletes one that loses a corner
// in between is undone to the shell it began with and redone to the merged
// shell, both exactly.
TEST(EdgeCollapseTest, AMergeWithADeletedPolygonUndoesAndRedoesExactly) {
    Soup tris;
    tris.Triangle({0, 0, 0}, {1, 0, 0}, {1, 1, 0});
    tris.Triangle({0, 0, 0}, {1, 1, 0}, {0, 1, 0});
    // Two of its corners merge: it goes between rewrites.
    tris.Triangle({1, 0, 0}, {1, 0, 1e-9}, {1, 1, 0});
    tris.Triangle({1, 0, 0}, {2, 0, 0}, {2, 1, 0});
    tris.Triangle({1, 0, 0}, {2, 1, 0}, {1, 1, 0});
    Solid soup(tris.points, tris.faces);
    const std::string before = ExportText(*soup.shell);
    const JdShellUndoMark mark = soup.group.GetUndoMark();

    int count = 0;
    const double tolerance = 1e-6;
    KernelOutput out;
    EXPECT_EQ(soup.group.DeleteRedundantVertex(soup.shell, count, &tolerance, 0, nullptr), 1);
    // Five triangles give 15 points at six distinct positions, taking the pair 1e-9 apart as one,
    // so nine vertices merge away.
    EXPECT_EQ(count, static_cast<int>(tris.points.size()) - 6);
    EXPECT_EQ(soup.shell->shl.GetNumPolygon(), 4);
    const std::string merged = ExportText(*soup.shell);

    soup.group.UndoToMark(mark);
    EXPECT_EQ(ExportText(*soup.shell), before);
    // Each record must report success when replayed from redoHead onwards. The deleted polygon
    // sits among the rewrites, so a replay that lost its place would show in the export below.
    for (JdShellUndo* r = soup.group.redoHead; r; r = r->next) EXPECT_EQ(r->Redo(soup.group), 1);
    EXPECT_EQ(ExportText(*soup.shell), merged);
}

// A merge without history (the caller clears it right after) and a merge in
// a shell without the table of joined vertices leave what the recorded merge
// leaves once its history is cleared: the same shell, the same lists of
// polygons by vertex and the same edge walk; nothing frozen, no history.
TEST(EdgeCollapseTest, AMergeWithoutHistoryOrJoinedVerticesLeavesTheSameShell) {
    // A soup of a 3 x 3 grid, with one triangle that loses two corners to
    // one another (it goes between rewrites).
    Soup tris;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            tris.Triangle({i + 0.0, j + 0.0, 0}, {i + 1.0, j + 0.0, 0}, {i + 1.0, j + 1.0, 0});
            if (i == 1 && j == 1) tris.Triangle({1, 1, 0}, {1, 1, 1e-9}, {2, 1, 0});
            tris.Triangle({i + 0.0, j + 0.0, 0}, {i + 1.0, j + 1.0, 0}, {i + 0.0, j + 1.0, 0});
        }
    // The -1 defaults differ from the expected zeros, so an outcome that was never filled in can't
    // pass.
    struct Outcome {
        std::string text;
        std::vector<int32_t> edges, byVertex;
        int64_t frozen = -1;
        JdShellUndoMark mark = -1;
    };
    // Each run builds its own group and shell from the same soup. Results are kept as text and
    // ids, since handles of different shells can't be compared.
    auto merge = [&](bool keepHistory, bool joined) {
        JdShellGroup group;
        // The switch is set before the shell is created, and the check at the end of the run
        // confirms that the shell's table followed it.
        group.joinedVertexTables = joined;
        JdShellHandle shell = group.CreateShell(nullptr);
        KvShell& shl = shell->shl;
        Handles v;
        for (const KvVec3& p : tris.points) v.push_back(shl.AddVertex(p));
        for (const std::vector<int>& f : tris.faces) {
            const KvShellVertexHandle corners[3] = {v[f[0]], v[f[1]], v[f[2]]};
            shl.AddPolygon(3, corners);
        }
        int count = 0;
        const double tolerance = 1e-6;
        {
            KernelOutput out;
            EXPECT_EQ(group.DeleteRedundantVertex(shell, count, &tolerance, 0, nullptr, keepHistory), 1);
        }
        // Nineteen triangles give 57 points, and 16 positions remain, so 41 vertices merge.
        EXPECT_EQ(count, static_cast<int>(tris.points.size()) - 16);
        // For the recorded run this drops the history and what it kept frozen, bringing it to the
        // state that a run without history should reach by itself.
        group.ClearUndoHistory();
        Outcome o;
        o.text = ExportText(*shell);
        shl.Encache();
        for (KvShellEdgeHandle e = nullptr; shell->searchTable.FindNextEdge(&shl, e) == KVOK;) {
            KvShellVertexHandle a = nullptr, b = nullptr;
            shell->searchTable.GetEdge(&shl, a, b, e);
            // Edges are appended in the order of the walk and not sorted, so a different order
            // counts as a difference even when the set of edges is the same.
            o.edges.insert(o.edges.end(), {shl.GetVertexIdFromHandle(a), shl.GetVertexIdFromHandle(b),
                                           static_cast<int32_t>(shell->searchTable.GetNumPolygonUsingEdge(e))});
        }
        for (KvShellVertexHandle w = shl.FindNextVertex(nullptr); w; w = shl.FindNextVertex(w)) {
            int64_t n = 0;
            KvShellPolygonView list;
            shell->searchTable.FindPolygonListByVertex(n, list, &shl, w);
            // The -1 marks where a vertex's list starts. Without it, lists {3}, {4} and {3, 4}, {}
            // would flatten to the same numbers.
            o.byVertex.push_back(-1);
            for (int64_t k = 0; k < n; ++k) o.byVertex.push_back(shl.GetPolygonIdFromHandle(list[k]));
        }
        o.frozen = shl.frozenVertexList.GetN() + shl.frozenPolygonList.GetN();
        o.mark = group.GetUndoMark();
        EXPECT_EQ(shell->searchTable.HoldsJoinedVertexTable(), joined);
        return o;
    };
    const Outcome recorded = merge(true, true);
    // The reference run is checked against zero itself, so the other runs aren't merely compared
    // with a shared mistake.
    EXPECT_EQ(recorded.frozen, 0);
    EXPECT_EQ(recorded.mark, 0);
    for (const auto& [keepHistory, joined] : {std::pair{false, true}, {true, false}, {false, false}}) {
        SCOPED_TRACE(std::to_string(keepHistory) + " " + std::to_string(joined));
        const Outcome o = merge(keepHistory, joined);
        EXPECT_EQ(o.text, recorded.text);
        EXPECT_EQ(o.edges, recorded.edges);
        EXPECT_EQ(o.byVertex, recorded.byVertex);
        EXPECT_EQ(o.frozen, 0);
        EXPECT_EQ(o.mark, 0);
    }
}

// The test parts with every tenth vertex doubled 1e-9 away (and used by one
// of its polygons) come back to their own vertex count, and the STL written
// afterwards is the part again for an independent reader.
TEST(EdgeCollapseTest, TestPartsLoseTheirDoubledVertices) {
    const bool admesh = kvtest::HaveProgram("admesh");
    kvtest::ScratchDir dir;
    for (const std::string part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl";
        KvShell plain;
        ASSERT_EQ(plain.LoadStl(path.c_str()), 1);
        JdShellGroup group;
        JdShellHandle shell = group.CreateShellFromKvShell(plain, KvShlExtInfo());
        KvShell& shl = shell->shl;
        const int64_t original = shl.GetNumVertex();
        Handles vertices;
        for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) vertices.push_back(v);
        int64_t doubled = 0;
        for (size_t i = 0; i < vertices.size(); i += 10) {
            int64_t n = 0;
            KvShellPolygonView users;
            shell->searchTable.FindPolygonListByVertex(n, users, &shl, vertices[i]);
            // A vertex without polygons has none to hand over to its copy, so it is left out of
            // the expected count.
            if (n == 0) continue;
            KvShellPolygonHandle p = users[0];
            KvShellVertexHandle copy = shl.AddVertex(vertices[i]->payload.position + KvVec3(0, 1e-9, 0));
            Handles corners = Corners(shl, p);
            std::replace(corners.begin(), corners.end(), vertices[i], copy);
            shl.ModifyPolygon(p, static_cast<int64_t>(corners.size()), corners.data());
            ++doubled;
        }
        int count = 0;
        // Ten times the 1e-9 offset, so each copy is within reach of its original. The count below
        // also requires that no other vertices of the part lie that close together.
        const double tolerance = 1e-8;
        KernelOutput out;
        EXPECT_EQ(group.DeleteRedundantVertex(shell, count, &tolerance, 0, nullptr), 1);
        EXPECT_EQ(count, doubled);
        EXPECT_EQ(shl.GetNumVertex(), original);
        if (!admesh) continue;
        KvShell back;
        KvShlExtInfo ext;
        shell->ExportToKvShell(back, ext);
        const std::string out1 = dir / (part + ".stl");
        ASSERT_EQ(back.SaveBinStl(out1.c_str(), "merged"), 1);
        std::string report, reference;
        kvtest::RunCommand("admesh '" + out1 + "'", &report);
        kvtest::RunCommand("admesh '" + path + "'", &reference);
        // The number is read after the first colon that follows the label. A missing label gives
        // NaN, which fails both comparisons below, so an unexpected report can't pass unnoticed.
        auto number = [](const std::string& text, const std::string& label) {
            const size_t at = text.find(label);
            if (at == std::string::npos) return std::nan("");
            return std::stod(text.substr(text.find(':', at) + 1));
        };
        EXPECT_EQ(number(report, "Backwards edges"), 0) << report;
        // The volume is compared relative to its own size, since the parts differ in scale.
        EXPECT_NEAR(number(report, "Volume"), number(reference, "Volume"), 1e-9 * std::fabs(number(reference, "Volume")));
    }
}

}  // namespace
