// The repair stage's topology clean-ups, the loop merge, and the kernel's
// vertex-run replacement, ring walk and structural edits they lean on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/facet_cleanup.h"
#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::ExportText;
using kvtest::KernelOutput;

using Handles = std::vector<KvShellVertexHandle>;

// A group whose shell has vertices 0..9 on a line; polygons and const edges
// are given as index lists.
struct Numbered {
    JdShellGroup group;
    JdShellHandle shell = nullptr;
    Handles v;

    // The y values are (i * i) % 7, that is 0 1 4 2 2 4 1 0 1 4. Since x = i, no two vertices
    // coincide until a test moves one.
    Numbered() {
        shell = group.CreateShell(nullptr);
        for (int i = 0; i < 10; ++i) v.push_back(shell->shl.AddVertex(KvVec3(i, i * i % 7, 0)));
    }
    Handles Of(const std::vector<int>& list) const {
        Handles out;
        for (int i : list) out.push_back(v[static_cast<size_t>(i)]);
        return out;
    }
    // Adds to the shell directly and not through the group, so building a test's polygons leaves
    // no undo record.
    KvShellPolygonHandle Polygon(const std::vector<int>& list) {
        const Handles h = Of(list);
        return shell->shl.AddPolygon(static_cast<int64_t>(h.size()), h.data());
    }
    KvShellConstEdgeHandle ConstEdge(const std::vector<int>& list, int loop) {
        const Handles h = Of(list);
        return shell->AddConstEdge(static_cast<int64_t>(h.size()), h.data(), loop);
    }
    // Writes one digit per vertex, so {1, 2, 5} reads "125". That is unambiguous only because
    // there are ten vertices; a handle that isn't in v would show up as "10".
    std::string Text(const Handles& list) const {
        std::string t;
        for (KvShellVertexHandle h : list) t += std::to_string(std::find(v.begin(), v.end(), h) - v.begin());
        return t;
    }
    // Live polygons as index strings in list order.
    std::vector<std::string> Polygons() const {
        std::vector<std::string> out;
        for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p))
            out.push_back(Text(Handles(p->payload.vertexList.begin(), p->payload.vertexList.end())));
        return out;
    }
    // A trailing "+" marks a loop, so "567" and "567+" differ in the closing piece from 7 to 5.
    std::vector<std::string> ConstEdges() const {
        std::vector<std::string> out;
        for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce))
            out.push_back(Text(Handles(ce->payload.vertexList.begin(), ce->payload.vertexList.end())) +
                          (ce->payload.loop ? "+" : ""));
        return out;
    }
};

using Strings = std::vector<std::string>;

// The run between two visits to a vertex becomes a polygon of its own: 1 2 3 4 2 5 gives 1 2 5 and
// 2 3 4. In 1 2 3 2 1 4 the outer repeat leaves 1 4, and 1 2 3 2 splits again into 1 2 and 2 3.
// Pieces with too few corners, such as the lone 2, are kept here, and 1 2 1 stays whole.
TEST(FacetCleanupTest, PolygonsThroughAVertexTwiceAreSplit) {
    struct Case {
        std::vector<int> polygon;
        Strings after;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 2, 5}, {"125", "234"}},
        {{1, 2, 2, 3}, {"123", "2"}},
        {{1, 2, 1}, {"121"}},
        {{1, 2, 3, 2, 1, 4}, {"14", "12", "23"}},
    };
    for (const Case& k : cases) {
        Numbered f;
        JdShellFaceGroupHandle fg = nullptr;
        KvShellPolygonHandle p = f.Polygon(k.polygon);
        fg = f.shell->AddFaceGroup(1, &p, 3);
        EXPECT_EQ(JdShellSplitPolygonAtRepeatedVertex(f.group, f.shell), 1);
        EXPECT_EQ(f.Polygons(), k.after);
        // The pieces keep the polygon's face group.
        EXPECT_EQ(fg->payload.polygonKeys.GetN(), static_cast<int64_t>(k.after.size()));
    }
}

// Neighbouring repeats go, and the last vertex counts as a neighbour of the first in polygons and
// loops: 4 4 5 6 4 becomes 4 5 6. A polygon left with fewer than three corners is deleted, as 1 2
// 1 and 7 are. The loop 5 6 5 keeps two vertices and so becomes an open const edge, and 8 8
// shrinks to one vertex and is deleted.
TEST(FacetCleanupTest, RepeatedVerticesGoFromPolygonsAndConstEdges) {
    Numbered f;
    f.Polygon({1, 2, 2, 3});
    f.Polygon({1, 2, 1});
    f.Polygon({4, 4, 5, 6, 4});
    f.Polygon({7});
    f.ConstEdge({5, 5, 6, 7, 7}, 0);
    f.ConstEdge({5, 6, 7, 5}, 1);
    f.ConstEdge({5, 6, 5}, 1);
    f.ConstEdge({8, 8}, 0);
    f.ConstEdge({1, 2, 3}, 0);
    // Taken once the shell is filled, so that going back to it restores the repeats and not an
    // empty shell.
    const JdShellUndoMark mark = f.group.GetUndoMark();
    EXPECT_EQ(JdShellDeleteRepeatedVertex(f.group, f.shell), 1);
    EXPECT_EQ(f.Polygons(), (Strings{"123", "456"}));
    EXPECT_EQ(f.ConstEdges(), (Strings{"567", "567+", "56", "123"}));
    // One undo step, and an unchanged const edge is not rewritten.
    for (JdShellUndo* r = f.group.undoListHead; r; r = r->next) EXPECT_EQ(r->serial, 0);
    f.group.UndoToMark(mark);
    EXPECT_EQ(f.ConstEdges(), (Strings{"55677", "5675+", "565+", "88", "123"}));
}

// 2 3 1 is 1 2 3 started elsewhere and so has the same direction, while 3 2 1 runs the other way.
// JdShellDeleteDoubledPolygon keeps the first of a set that agrees in direction and deletes the
// whole set when directions are mixed; JdShellDeleteOverlappingPolygon keeps the first in both
// cases. Polygons with different corner counts are not twins.
TEST(FacetCleanupTest, TwinsOfOneDirectionKeepTheFirstMixedOnesAllGo) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> polygons;
        Strings doubled;      // left by JdShellDeleteDoubledPolygon
        Strings overlapping;  // left by JdShellDeleteOverlappingPolygon
    };
    const Case cases[] = {
        {"a repeated facet", {{1, 2, 3}, {2, 3, 1}, {3, 4, 5}}, {"123", "345"}, {"123", "345"}},
        {"a double wall", {{1, 2, 3}, {3, 2, 1}, {3, 4, 5}}, {"345"}, {"123", "345"}},
        {"three, one turned", {{1, 2, 3}, {1, 2, 3}, {3, 2, 1}}, {}, {"123"}},
        {"a quad and a triangle", {{1, 2, 3, 4}, {1, 2, 3}}, {"1234", "123"}, {"1234", "123"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Both searches delete polygons, so each one gets a fresh shell filled with the same list.
        for (int keep = 0; keep < 2; ++keep) {
            Numbered f;
            for (const auto& p : k.polygons) f.Polygon(p);
            const int64_t before = static_cast<int64_t>(k.polygons.size());
            const int deleted = keep ? JdShellDeleteOverlappingPolygon(f.group, f.shell)
                                     : JdShellDeleteDoubledPolygon(f.group, f.shell);
            const Strings& left = keep ? k.overlapping : k.doubled;
            EXPECT_EQ(f.Polygons(), left);
            // The return value is the number of polygons deleted: for the double wall 3 - 1 = 2
            // with one search and 3 - 2 = 1 with the other.
            EXPECT_EQ(deleted, before - static_cast<int64_t>(left.size()));
        }
    }
}

// Twins among thousands of polygons, whose corner hashes spread over every
// part of the search: each copy goes and every first one stays.
TEST(FacetCleanupTest, TwinsAreFoundAmongManyPolygons) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& shl = shell->shl;
    // 60 x 60 cells give 61 * 61 = 3721 vertices and 7200 triangles; a copy of every 37th makes
    // 195 twins.
    constexpr int n = 60;
    Handles v;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) v.push_back(shl.AddVertex(KvVec3(i, j, 0)));
    auto at = [&](int i, int j) { return v[static_cast<size_t>(i * (n + 1) + j)]; };
    std::vector<Handles> triangles;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    std::vector<KvShellPolygonHandle> originals;
    // All originals are added before the first copy, so in each pair of twins the original is the
    // one to keep.
    for (const Handles& t : triangles) originals.push_back(shl.AddPolygon(3, t.data()));
    int copies = 0;
    for (size_t k = 0; k < triangles.size(); k += 37, ++copies) {
        const Handles& t = triangles[k];
        // Turning the corners by one place keeps the direction but changes the starting vertex, so
        // comparing the lists place by place would miss the copy.
        const KvShellVertexHandle turned[3] = {t[1], t[2], t[0]};
        shl.AddPolygon(3, turned);
    }
    EXPECT_EQ(JdShellDeleteDoubledPolygon(group, shell), copies);
    std::vector<KvShellPolygonHandle> left;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) left.push_back(p);
    // Compares handles as well as order, so it would fail if a copy had survived in place of its
    // original.
    EXPECT_EQ(left, originals);
}

// A clean-up that found a shell clean is spared until an edit could spoil
// it: each edit here comes after a first run that found nothing, through
// another way of changing the corners, and the second run must see it.
TEST(FacetCleanupTest, EditsAfterACleanRunAreSeenByTheNextRun) {
    using Scan = int (*)(JdShellGroup&, JdShellHandle);
    // Polygons are written as digit strings, as Numbered gives them back. The first scan must
    // leave start as it is; edit then spoils the shell, and after is what the second scan must
    // leave.
    struct Case {
        const char* name;
        Strings start;
        Scan first, second;
        std::function<void(Numbered&)> edit;
        Strings after;
    };
    // Gives the live polygon number k, counting from 0. It doesn't check for the end of the list,
    // so k must be below the number of live polygons.
    auto polygon = [](Numbered& f, int k) {
        KvShellPolygonHandle p = f.shell->shl.FindNextPolygon(nullptr);
        while (k-- > 0) p = f.shell->shl.FindNextPolygon(p);
        return p;
    };
    // Edits go through the group, unlike the setup in Numbered, so they are recorded and can be
    // undone.
    auto insert = [](Numbered& f, const std::vector<int>& list) {
        const Handles h = f.Of(list);
        return f.group.InsertPolygon(f.shell, static_cast<int64_t>(h.size()), h.data());
    };
    auto modify = [&](Numbered& f, int k, const std::vector<int>& list) {
        const Handles h = f.Of(list);
        f.group.ModifyPolygon(f.shell, polygon(f, k), static_cast<int64_t>(h.size()), h.data());
    };
    const Scan doubled = JdShellDeleteDoubledPolygon, overlapping = JdShellDeleteOverlappingPolygon,
               repeated = JdShellDeleteRepeatedVertex, split = JdShellSplitPolygonAtRepeatedVertex;
    // In the second case polygon 1 turns from 3 4 5 into 3 2 1, the reverse of 1 2 3, so both go
    // and nothing is left. The case with two different searches shows that a clean result of one
    // must not stand for the other: 3 2 1 is new to the overlapping search.
    const Case cases[] = {
        {"a twin made", {"123", "345"}, doubled, doubled, [&](Numbered& f) { insert(f, {2, 3, 1}); }, {"123", "345"}},
        {"corners rewritten into a double wall", {"123", "345"}, doubled, doubled,
         [&](Numbered& f) { modify(f, 1, {3, 2, 1}); }, {}},
        {"vertices merged",
         {"123", "423"},
         doubled,
         doubled,
         [](Numbered& f) {
             int merged = 0;
             // Vertex 4 moves onto vertex 1 and the two are merged, which turns 4 2 3 into a twin
             // of 1 2 3 without any polygon being edited directly.
             f.group.ModifyVertexPosition(f.shell, f.v[4], f.v[1]->payload.position);
             f.group.DeleteRedundantVertex(f.shell, merged, &KvTolerance, 0, nullptr);
             ASSERT_EQ(merged, 1);
         },
         {"123"}},
        {"a deletion undone",
         {"123"},
         doubled,
         doubled,
         [&](Numbered& f) {
             KvShellPolygonHandle twin = insert(f, {2, 3, 1});
             // The mark comes after the twin is inserted, so the undo below reverses only its
             // deletion. The search in between finds the shell clean, and the undo must make that
             // result void.
             const JdShellUndoMark mark = f.group.GetUndoMark();
             f.group.DeletePolygon(f.shell, twin);
             ASSERT_EQ(JdShellDeleteDoubledPolygon(f.group, f.shell), 0);
             f.group.UndoToMark(mark);
         },
         {"123"}},
        {"one twin search spares the other", {"123", "345"}, doubled, overlapping,
         [&](Numbered& f) { insert(f, {3, 2, 1}); }, {"123", "345"}},
        {"a repeat written in", {"123", "345"}, repeated, repeated, [&](Numbered& f) { modify(f, 1, {3, 4, 4, 5}); },
         {"123", "345"}},
        {"a polygon through a vertex twice made", {"123"}, split, split,
         [&](Numbered& f) { insert(f, {1, 2, 3, 4, 2, 5}); }, {"123", "125", "234"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Numbered f;
        for (const std::string& p : k.start) {
            std::vector<int> list;
            // One character is one vertex index, which works because the indices stop at 9.
            for (char c : p) list.push_back(c - '0');
            f.Polygon(list);
        }
        k.first(f.group, f.shell);
        // Makes sure the first run found nothing; otherwise the second run would not be the one
        // that follows a clean result.
        ASSERT_EQ(f.Polygons(), k.start);
        k.edit(f);
        k.second(f.group, f.shell);
        EXPECT_EQ(f.Polygons(), k.after);
    }
}

// Deleting the double wall takes the last polygons from 1 and 2, so they leave the const edge and
// 0 1 2 3 4 becomes 0 3 4. Vertex 0 never had a polygon and stays: what counts is losing the last
// one, not having none.
TEST(FacetCleanupTest, VerticesADoubleWallLeavesUnusedLeaveTheirConstEdges) {
    Numbered f;
    f.Polygon({1, 2, 3});
    f.Polygon({3, 2, 1});
    f.Polygon({3, 4, 5});
    KvShellConstEdgeHandle ce = f.ConstEdge({0, 1, 2, 3, 4}, 0);
    EXPECT_EQ(JdShellDeleteDoubledPolygon(f.group, f.shell), 2);
    // 1 and 2 are used by nothing now; 3 still by the last triangle.
    EXPECT_EQ(f.ConstEdges(), (Strings{"034"}));
    // The const edge is edited in place, so its handle must outlive the removal.
    EXPECT_TRUE(f.shell->IsLiveConstEdge(ce));
}

// Every visit to the vertex goes: 2 1 2 3 4 becomes 1 3 4. A loop of three left with two vertices
// turns into an open const edge, one with three left stays a loop, and a const edge left with a
// single vertex is deleted.
TEST(FacetCleanupTest, RemovingAVertexFromConstEdges) {
    struct Case {
        std::vector<int> list;
        int loop;
        Strings after;
    };
    const Case cases[] = {
        {{1, 2, 3}, 1, {"13"}},
        {{1, 2}, 0, {}},
        {{2, 1, 2, 3, 4}, 0, {"134"}},
        {{1, 2, 3, 4}, 1, {"134+"}},
    };
    for (const Case& k : cases) {
        Numbered f;
        f.ConstEdge(k.list, k.loop);
        EXPECT_EQ(f.group.RemoveVertexFromConstEdge(f.shell, f.v[2]), 1);
        EXPECT_EQ(f.ConstEdges(), k.after);
    }
    Numbered f;
    // A vertex on no const edge is a success with nothing to do, and it must not leave an empty
    // step in the undo list.
    EXPECT_EQ(f.group.RemoveVertexFromConstEdge(f.shell, f.v[2]), 1);  // on no const edge
    EXPECT_EQ(f.group.undoListHead, nullptr);
}

// The old run is also found backwards, and the new one then goes in backwards: in 0 2 1 3 the run
// 1 2 becomes 7 6 5. In a loop it may cross the end of the list: 2 3 4 1 holds 1 2 there and
// becomes 5 6 7 3 4. Only the first match is replaced, and without a match the call gives 0 and
// changes nothing.
TEST(FacetCleanupTest, RunsOfVerticesAreReplacedAtTheirFirstPlace) {
    struct Case {
        std::vector<int> list;
        int loop;
        std::vector<int> oldRun, newRun;
        int result;
        Strings after;
    };
    // Vertices: A=0 X=1 Y=2 B=3 C=4, P=5 Q=6 R=7.
    const Case cases[] = {
        {{0, 1, 2, 3}, 0, {1, 2}, {5, 6, 7}, 1, {"05673"}},
        {{0, 2, 1, 3}, 0, {1, 2}, {5, 6, 7}, 1, {"07653"}},
        {{2, 3, 4, 1}, 1, {1, 2}, {5, 6, 7}, 1, {"56734+"}},
        {{0, 1, 2, 3, 1, 2}, 0, {1, 2}, {5}, 1, {"05312"}},
        {{0, 3, 4}, 0, {1, 2}, {5, 6}, 0, {"034"}},
    };
    for (const Case& k : cases) {
        Numbered f;
        KvShellConstEdgeHandle ce = f.ConstEdge(k.list, k.loop);
        const Handles o = f.Of(k.oldRun), n = f.Of(k.newRun);
        EXPECT_EQ(f.group.ReplaceVertexSequenceOfConstEdge(f.shell, ce, static_cast<int64_t>(o.size()), o.data(),
                                                            static_cast<int64_t>(n.size()), n.data()),
                  k.result);
        EXPECT_EQ(f.ConstEdges(), k.after);
    }
    // Through the edge piece of the run's first two vertices, in every const edge on it.
    Numbered f;
    // The first const edge holds 1 2 forwards and the second backwards, so they become 0 5 6 3 and
    // 4 6 5; 3 4 lacks the piece and stays as it is.
    f.ConstEdge({0, 1, 2, 3}, 0);
    f.ConstEdge({4, 2, 1}, 0);
    f.ConstEdge({3, 4}, 0);
    const Handles o = f.Of({1, 2}), n = f.Of({5, 6});
    EXPECT_EQ(f.group.ReplaceVertexSequenceInConstEdges(f.shell, 2, o.data(), 2, n.data()), 1);
    EXPECT_EQ(f.ConstEdges(), (Strings{"0563", "465", "34"}));
    // A run of one vertex has no first edge piece to search by, so the call gives 0.
    EXPECT_EQ(f.group.ReplaceVertexSequenceInConstEdges(f.shell, 1, o.data(), 2, n.data()), 0);
}

// Merging joins the two loops into one ring without the shared edge: 0 1 2 and 1 0 3 give 3 1 2 0.
// Passing the edge as 1, 0 gives the same ring from another start, 1 2 0 3.
TEST(FacetCleanupTest, LoopsOfTwoPolygonsMergeAlongTheirEdge) {
    Numbered f;
    // a=0 b=1 c=2 d=3 e=4
    struct Case {
        const char* name;
        std::vector<int> loop1, loop2;
        int e0, e1;  // -1: found
        int result;
        std::string merged;
    };
    // Loops that share more than one edge leave a spike. 0 1 2 4 and 1 0 4 3 join to 1 2 4 0 4 3,
    // where 4 0 4 goes out and back; without it the ring is 3 1 2 4. With 0 1 2 3 and 1 0 3 2 the
    // ring would fold down to 1 2, which is no polygon, so that merge is refused.
    const Case cases[] = {
        {"two triangles", {0, 1, 2}, {1, 0, 3}, -1, -1, 1, "3120"},
        {"edge given", {0, 1, 2}, {1, 0, 3}, 0, 1, 1, "3120"},
        {"edge given the other way", {0, 1, 2}, {1, 0, 3}, 1, 0, 1, "1203"},
        {"a spike across the end", {0, 1, 2, 3}, {1, 0, 3, 2}, 0, 1, 0, ""},
        {"a spike folded away", {0, 1, 2, 4}, {1, 0, 4, 3}, 0, 1, 1, "3124"},
        {"no shared edge", {0, 1, 2}, {3, 4, 2}, -1, -1, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Handles a = f.Of(k.loop1), b = f.Of(k.loop2);
        // The two ends of the shared edge are counted once in the merged loop, so the sum of both
        // lengths is always enough room.
        std::vector<KvShellVertexHandle> buffer(a.size() + b.size());
        // Starts below zero so that a refused merge reads as an empty string, whether or not the
        // call sets the count.
        int64_t n = -1;
        EXPECT_EQ(JdMergeVertexLoopAlongEdge(n, buffer.data(), static_cast<int64_t>(a.size()), a.data(),
                                             static_cast<int64_t>(b.size()), b.data(),
                                             k.e0 < 0 ? nullptr : f.v[static_cast<size_t>(k.e0)],
                                             k.e1 < 0 ? nullptr : f.v[static_cast<size_t>(k.e1)]),
                  k.result);
        const std::string merged = n > 0 ? f.Text(Handles(buffer.begin(), buffer.begin() + n)) : "";
        EXPECT_EQ(merged, k.merged);
    }
}

// The shell is a closed octahedron in which the bottom faces for i = 2 and i = 4 are turned over,
// so neighbours disagree until the repair.
TEST(FacetCleanupTest, OrientationRepairIsOneUndoStepAndKeepsWhatItChanged) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    Handles v;
    for (const KvVec3& p : {KvVec3(0, 0, 1), KvVec3(1, 0, 0), KvVec3(0, 1, 0), KvVec3(-1, 0, 0), KvVec3(0, -1, 0),
                            KvVec3(0, 0, -1)})
        v.push_back(shell->shl.AddVertex(p));
    for (int i = 1; i <= 4; ++i) {
        const KvShellVertexHandle top[3] = {v[0], v[i], v[i % 4 + 1]};
        // Every other bottom face runs the wrong way.
        KvShellVertexHandle bottom[3] = {v[5], v[i % 4 + 1], v[i]};
        if (i % 2 == 0) std::swap(bottom[1], bottom[2]);
        shell->shl.AddPolygon(3, top);
        shell->shl.AddPolygon(3, bottom);
    }
    shell->shl.AutoComputeNormalAll(1, 1);
    const std::string before = ExportText(*shell);
    {
        KernelOutput out;
        EXPECT_EQ(group.RepairPolygonOrientationAssumingClosedShell(shell), 1);
    }
    // The check runs on a copy with a search table of its own, so it can't change the shell or add
    // to the undo list examined below.
    KvShell copy(shell->shl);
    KvShellSearchTable table;
    copy.AttachSearchTable(&table);
    KvArray<KvShellPolygonHandle> again;
    {
        KernelOutput out;
        copy.RepairPolygonOrientationAssumingClosedShell(again);
    }
    // The second repair lists the polygons it had to turn, so an empty list proves that the first
    // one left them all consistent.
    EXPECT_EQ(again.GetN(), 0);  // consistent now
    // The first and the last record carry the same serial, so one undo step covers every face the
    // repair turned.
    EXPECT_EQ(group.undoListHead->serial, group.undoTail->serial);
    group.UndoToMark(0);
    EXPECT_EQ(ExportText(*shell), before);
}

// Kernel accessors given a handle of another shell print the two refusal
// lines and give a neutral value; null handles are refused silently.
TEST(FacetCleanupTest, ForeignHandlesAreRefusedWithTwoLines) {
    // Two separate groups: handles made in theirs are then passed to the shell of mine.
    Numbered mine, theirs;
    JdShellFaceGroupHandle fg = theirs.shell->AddFaceGroup(0, nullptr, 4);
    KvShellConstEdgeHandle ce = theirs.ConstEdge({1, 2}, 0);
    JdShell& s = *mine.shell;
    const std::string fgLine = "  Tried to access a face group with a fg-handle of another shell.\n";
    const std::string ceLine = "  Tried to access a const edge with a ce-handle of another shell.\n";
    // All results are read as double so that ids, flags and sizes fit one table; the label row
    // turns its pointer into 1.0 or 0.0.
    struct Row {
        std::function<double()> call;
        double neutral;
        std::string lines;
    };
    // The neutral value is -1 for ids and 0 for the rest. An empty string means the call refuses
    // without printing, which some do for a foreign handle as well. The printed name has to match
    // to the letter, and a few come without parentheses.
    const Row rows[] = {
        {[&] { return s.GetFaceGroupId(fg); }, -1, "JdShell::GetFaceGroupId()\n" + fgLine},
        {[&] { return s.GetFaceGroupLabel(fg) ? 1.0 : 0.0; }, 0, "JdShell::GetFaceGroupLabel()\n" + fgLine},
        {[&] { return s.GetFaceGroupAssemblyInterfaceFlag(fg); }, 0,
         "JdShell::GetFaceGroupAssemblyInterfaceFlag\n" + fgLine},
        {[&] { return s.GetFaceGroupThickness(fg); }, 0, ""},
        {[&] { return s.GetFaceGroupFluidFirstLayerThickness(fg); }, 0,
         "JdShell::GetFaceGroupFluidFirstLayerThickness()\n" + fgLine},
        {[&] { return s.SetFaceGroupNoMeshFlag(fg, 1); }, 0, "JdShell::SetFaceGroupNoMeshFlag\n" + fgLine},
        {[&] { return s.SetFaceGroupPolygon(fg, 0, nullptr); }, 0, ""},
        {[&] { return s.GetConstEdgeElemSize(ce); }, 0, "JdShell::GetConstEdgeElemSize()\n" + ceLine},
        {[&] { return s.SetConstEdgeNoBubbleFlag(ce, 1); }, 0, "JdShell::SetConstEdgeNoBubbleFlag()\n" + ceLine},
        {[&] { return s.SetConstEdgeFlag(ce, 3); }, 0, ""},
        {[&] { return s.SetConstEdgeFlag(nullptr, 3); }, 0, ""},
        {[&] { return s.SetConstEdgeLabel(ce, "x"); }, 0, ""},
        {[&] { return s.GetConstEdgeId(nullptr); }, -1, ""},
    };
    // Rows carry no name, so the index tells which one failed. Each row has its own capture, which
    // keeps its lines apart from those of the others.
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        KernelOutput out;
        EXPECT_EQ(rows[i].call(), rows[i].neutral);
        EXPECT_EQ(out.Take(), rows[i].lines);
    }
    // The setters above passed flag 3, the label "x" and no-mesh flag 1 to these foreign handles;
    // the values must still be the initial ones, so a refusal happens before anything is written.
    EXPECT_EQ(theirs.shell->GetConstEdgeFlag(ce), 0u);
    EXPECT_STREQ(theirs.shell->GetConstEdgeLabel(ce), "");
    EXPECT_EQ(theirs.shell->GetFaceGroupNoMeshFlag(fg), 0);
}

TEST(FacetCleanupTest, RingWalkGoesBothWaysAlongConstEdges) {
    // Vertex 0 in the middle of a fan over 1..6; const edges 1-2-3 and 6-5
    // run between its neighbours, and 0-4 joins 4 to the centre.
    Numbered f;
    // i % 6 + 1 leads from 6 back to 1, so the fan closes around vertex 0.
    for (int i = 1; i <= 6; ++i) f.Polygon({0, i, i % 6 + 1});
    // This container stands apart from the shell's own const edges. The walk takes it as an
    // argument and follows what is in it.
    KvShellConstEdgeContainer ces;
    auto chain = [&](const std::vector<int>& list) {
        const Handles h = f.Of(list);
        KvShellConstEdgeHandle ce = ces.CreateConstEdge();
        ces.ModifyConstEdgeVtList(ce, f.shell->shl, static_cast<int64_t>(h.size()), h.data());
    };
    chain({1, 2, 3, 4});
    chain({6, 5});
    chain({0, 4});
    KvArray<KvShellVertexHandle> out;
    // From 2 the walk takes in 1 on one side and 3 on the other. The start vertex is not in the
    // result, and neither is 4, which the chain reaches but which 0-4 joins to the centre.
    EXPECT_EQ(f.shell->WalkVertexRingAlongConstEdge(out, f.v[0], f.v[2], ces), 1);
    EXPECT_EQ(f.Text(Handles(out.begin(), out.end())), "13");
    // From 6 there is a const edge to 5 but none to 1, so the walk goes one way only and ends at
    // 5, from which no const edge leads on to 4.
    EXPECT_EQ(f.shell->WalkVertexRingAlongConstEdge(out, f.v[0], f.v[6], ces), 1);
    EXPECT_EQ(f.Text(Handles(out.begin(), out.end())), "5");
    // Vertex 9 is used by no polygon, so it has no ring to walk and the call gives 0.
    EXPECT_EQ(f.shell->WalkVertexRingAlongConstEdge(out, f.v[9], f.v[6], ces), 0);  // no neighbours
}

}  // namespace
