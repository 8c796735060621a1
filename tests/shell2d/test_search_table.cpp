/*
 * Checks the search table that a shell keeps up to date while it is attached. Attaching fills the
 * table with the edges the shell already has; after that, adding and deleting through the shell
 * updates it, and detaching freezes its contents. The early tests settle who may own whom and
 * which of the two may be destroyed first, the middle ones what a lookup returns, and the last
 * compares the table with a plain scan through thousands of random edits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/random.h"
#include "planar_fixture.h"
#include "shell2d/search_table.h"

namespace {

using kvtest::AddLoop;
using kvtest::AddPoints;

// A lookup that finds nothing gives a null list, which becomes an empty vector here, so results
// can be compared without a null check at each call. The template lets it take whatever list type
// a lookup returns.
template <typename List>
std::vector<KvShell2dEdgeHandle> Edges(const List* list) {
    std::vector<KvShell2dEdgeHandle> out;
    if (list)
        for (KvShell2dEdgeHandle e : *list) out.push_back(e);
    return out;
}

TEST(Shell2dSearchTable, SecondAttachIsRefusedAndTheFirstTableStays) {
    KvShell2d shell;
    KvShell2dSearchTable first, second;
    ASSERT_EQ(shell.AttachSearchTable(&first), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(shell.AttachSearchTable(&second), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvShell2d::AttachSearchTable()\n  SearchTable is already attached\n");
    EXPECT_EQ(shell.GetSearchTable(), &first);
    EXPECT_EQ(shell.DetachSearchTable(), 1);
    EXPECT_EQ(shell.DetachSearchTable(), 0);
}

TEST(Shell2dSearchTable, OneTableFeedsOneShellOnly) {
    KvShell2d a, b;
    KvShell2dSearchTable table;
    ASSERT_EQ(a.AttachSearchTable(&table), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.AttachSearchTable(&table), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(b.GetSearchTable(), nullptr);
    a.DetachSearchTable();
    EXPECT_EQ(b.AttachSearchTable(&table), 1);
}

TEST(Shell2dSearchTable, TableAndShellMayGoInEitherOrder) {
    auto table = std::make_unique<KvShell2dSearchTable>();
    {
        KvShell2d shell;
        AddLoop(shell, kvtest::kUnitSquare);
        shell.AttachSearchTable(table.get());
    }  // the shell goes first: the table is free again
    EXPECT_EQ(table->GetOwner(), nullptr);
    KvShell2d shell;
    ASSERT_EQ(shell.AttachSearchTable(table.get()), 1);
    table.reset();  // the table goes first: the shell forgets it
    EXPECT_EQ(shell.GetSearchTable(), nullptr);
    // With the table destroyed, these additions would write through a dangling pointer if the
    // shell had not dropped it.
    AddLoop(shell, kvtest::kUnitSquare);
    EXPECT_EQ(shell.GetNumEdge(), 4);
}

TEST(Shell2dSearchTable, FindsEdgesFromEitherEndAndKeepsParallelEdgesInOrder) {
    KvShell2d shell;
    auto loop = AddLoop(shell, kvtest::kUnitSquare);
    KvShell2dEdgeHandle twin = shell.AddEdge(loop.vertices[1], loop.vertices[0]);
    KvShell2dSearchTable table;
    ASSERT_EQ(shell.AttachSearchTable(&table), 1);
    // Starts at 1 because edge 0 has a twin and is checked separately below.
    for (int i = 1; i < 4; ++i) {
        KvShell2dVertexHandle a = loop.vertices[i], b = loop.vertices[(i + 1) % 4];
        EXPECT_EQ(Edges(table.FindEdge(a, b)), std::vector<KvShell2dEdgeHandle>{loop.edges[i]});
        EXPECT_EQ(Edges(table.FindEdge(b, a)), std::vector<KvShell2dEdgeHandle>{loop.edges[i]});
    }
    const std::vector<KvShell2dEdgeHandle> both = {loop.edges[0], twin};
    EXPECT_EQ(Edges(table.FindEdge(loop.vertices[0], loop.vertices[1])), both);
    EXPECT_EQ(Edges(table.FindEdge(loop.vertices[1], loop.vertices[0])), both);
    EXPECT_EQ(table.FindEdge(loop.vertices[0], loop.vertices[2]), nullptr);  // a diagonal
    // Vertex 0 has edge 0, edge 3 and the twin.
    EXPECT_EQ(Edges(table.FindEdge(loop.vertices[0])).size(), 3u);
}

TEST(Shell2dSearchTable, LastEdgeOfAVertexTakesItsEntryAlong) {
    KvShell2d shell;
    KvShell2dSearchTable table;
    shell.AttachSearchTable(&table);
    auto v = AddPoints(shell, {{0, 0}, {1, 0}, {2, 0}});
    KvShell2dEdgeHandle e1 = shell.AddEdge(v[0], v[1]);
    KvShell2dEdgeHandle e2 = shell.AddEdge(v[1], v[2]);
    shell.DeleteEdge(e1);
    // The lookup has to give null and not an empty list, so the entry itself must go with the last
    // edge. Vertex 1 keeps its entry, since e2 still ends there.
    EXPECT_EQ(table.FindEdge(v[0]), nullptr);
    EXPECT_EQ(table.FindEdge(v[0], v[1]), nullptr);
    EXPECT_EQ(Edges(table.FindEdge(v[1])), std::vector<KvShell2dEdgeHandle>{e2});
    EXPECT_EQ(table.edgeKeyTable.FindElement(shell.GetEdgeSearchKey(e2)), e2);
}

TEST(Shell2dSearchTable, ReattachedTableIsRebuiltAndHoldsOnlyLaterVertices) {
    KvShell2d shell;
    auto loop = AddLoop(shell, kvtest::kUnitSquare);
    KvShell2dSearchTable table;
    shell.AttachSearchTable(&table);
    EXPECT_EQ(table.vertexKeyTable.nElement, 0);  // vertices from before the attachment
    KvShell2dVertexHandle late = shell.AddVertex(KvVec3(0.5, 0.5, 0), 0);
    EXPECT_EQ(table.vertexKeyTable.FindElement(shell.GetSearchKey(late)), late);

    shell.DetachSearchTable();
    shell.DeleteEdge(loop.edges[2]);  // unseen by the detached table
    // The frozen table still lists an edge that no longer exists. The test only asks whether there
    // is a list and does not touch the handles in it.
    EXPECT_NE(table.FindEdge(loop.vertices[2], loop.vertices[3]), nullptr);
    shell.AttachSearchTable(&table);
    EXPECT_EQ(table.FindEdge(loop.vertices[2], loop.vertices[3]), nullptr);
    EXPECT_EQ(table.edgeKeyTable.nElement, 3);
    // Attaching again starts from an empty vertex table, so even the vertex registered during the
    // first attachment is gone.
    EXPECT_EQ(table.vertexKeyTable.nElement, 0);
}

TEST(Shell2dSearchTable, UnregisteredEdgeIsReportedAndTheRestGoesOn) {
    KvShell2d shell;
    auto loop = AddLoop(shell, {{0, 0}, {1, 0}, {0, 1}});
    KvShell2dSearchTable table;
    shell.AttachSearchTable(&table);
    shell.DetachSearchTable();
    KvShell2dEdgeHandle stray = shell.AddEdge(loop.vertices[0], loop.vertices[2]);
    shell.AttachSearchTable(&table);
    // Takes the edge out of the finder only, while the key table still holds it. The full deletion
    // below then has to report the missing entry and return 0.
    table.edgeFinder.DeleteEdge(shell, stray);  // make the tables disagree
    testing::internal::CaptureStdout();
    EXPECT_EQ(table.DeleteEdge(shell, stray), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KvShell2dEdgeFinder::DeleteEdge()\n  Tried to delete an unregistered edge.\n"),
              std::string::npos);
    // The outline edges 0 and 2 still meet at vertex 0. Edge 2 joins the same two vertices as the
    // stray one and must not be removed in its place.
    EXPECT_EQ(table.FindEdge(loop.vertices[0]) ? Edges(table.FindEdge(loop.vertices[0])).size() : 0u, 2u);
}

// A random run of additions and deletions (with parallel edges and
// self-loops) against a plain scan of the shell's edges.
TEST(Shell2dSearchTable, AgreesWithAScanOfTheShellThroughRandomEdits) {
    KvShell2d shell;
    KvShell2dSearchTable table;
    shell.AttachSearchTable(&table);
    std::vector<KvShell2dVertexHandle> v;
    for (int i = 0; i < 12; ++i) v.push_back(shell.AddVertex(KvVec3(i, i * i, 0), 0));
    std::vector<KvShell2dEdgeHandle> live;
    KvRandom random(17);
    for (int step = 0; step < 3000; ++step) {
        // Two steps in three add an edge, so about 1000 are alive at the end. Twelve vertices
        // allow only 78 different pairs, self-loops included, so parallel edges are plentiful.
        if (live.empty() || random.Next() % 3 != 0) {
            live.push_back(shell.AddEdge(v[random.Next() % 12], v[random.Next() % 12]));
        } else {
            const size_t k = static_cast<size_t>(random.Next()) % live.size();
            ASSERT_EQ(shell.DeleteEdge(live[k]), 1);
            live.erase(live.begin() + static_cast<long>(k));
        }
        if (step % 100 != 99) continue;
        for (int a = 0; a < 12; ++a) {
            std::vector<KvShell2dEdgeHandle> atA;
            // A self-loop has the same vertex at both ends and is pushed twice, so the table must
            // list it twice at that vertex as well.
            for (KvShell2dEdgeHandle e : live)
                for (KvShell2dVertexHandle end : e->payload.vertex)
                    if (end == v[a]) atA.push_back(e);
            auto got = Edges(table.FindEdge(v[a]));
            std::sort(got.begin(), got.end());
            std::sort(atA.begin(), atA.end());
            ASSERT_EQ(got, atA);
            for (int b = 0; b < 12; ++b) {
                std::vector<KvShell2dEdgeHandle> joining;
                // Here a self-loop counts once, since the condition is tested once for each edge,
                // so a lookup with a equal to b must return it a single time.
                for (KvShell2dEdgeHandle e : live)
                    if ((e->payload.vertex[0] == v[a] && e->payload.vertex[1] == v[b]) ||
                        (e->payload.vertex[0] == v[b] && e->payload.vertex[1] == v[a]))
                        joining.push_back(e);
                auto pair = Edges(table.FindEdge(v[a], v[b]));
                std::sort(pair.begin(), pair.end());
                std::sort(joining.begin(), joining.end());
                ASSERT_EQ(pair, joining);
            }
        }
        ASSERT_EQ(table.edgeKeyTable.nElement, static_cast<int64_t>(live.size()));
    }
}

}  // namespace
