// The shell search table: items by key, polygons by vertex and edge, use
// counts, neighbours, the edge walk, and agreement with a fresh table after
// long runs of random edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/random.h"
#include "shell/search_key_table.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::StdoutCapture;

namespace {

std::vector<KvShellPolygonHandle> PolygonsOnEdge(const KvShellSearchTable& t, const KvShell& s, KvShellVertexHandle a,
                                                 KvShellVertexHandle b) {
    int64_t n = 0;
    KvShellPolygonView list;
    t.FindPolygonListByEdge(n, list, &s, a, b);
    return std::vector<KvShellPolygonHandle>(list.begin(), list.end());
}

// Ten vertices with keys 1..10, on a circle so that any triangle is proper.
struct TenVertices {
    KvShell shell;
    KvShellSearchTable table;
    std::vector<KvShellVertexHandle> v;  // v[k] has key k; v[0] unused
    TenVertices() {
        v.push_back(nullptr);
        for (int k = 1; k <= 10; ++k) v.push_back(shell.AddVertex(KvVec3(std::cos(k), std::sin(k), 0)));
        shell.AttachSearchTable(&table);
    }
};

// Two shells with the same vertices that then take the same edits, one
// under the table being tried and one under a full table; their handles
// differ, so they are compared by id or list position.
struct TwinShells {
    KvShell shell, copy;
    std::vector<KvShellVertexHandle> v, w;
    TwinShells(KvRandom& rng, int nVertex) {
        for (int i = 0; i < nVertex; ++i) {
            const KvVec3 at(rng.NextUnit(), rng.NextUnit(), 0);
            v.push_back(shell.AddVertex(at));
            w.push_back(copy.AddVertex(at));
        }
    }
    static std::vector<KvShellVertexHandle> Corners(const std::vector<KvShellVertexHandle>& of,
                                                    const std::vector<int>& ids) {
        std::vector<KvShellVertexHandle> c;
        for (int i : ids) c.push_back(of[static_cast<size_t>(i)]);
        return c;
    }
    // The polygon of ids made on both, or a polygon at a random place
    // changed to it or deleted.
    void Edit(KvRandom& rng, const std::vector<int>& ids) {
        const int64_t n = static_cast<int64_t>(ids.size());
        const int op = static_cast<int>(rng.Next() % 4);
        if (op < 2 || shell.GetNumPolygon() < 4) {
            shell.AddPolygon(n, Corners(v, ids).data());
            copy.AddPolygon(n, Corners(w, ids).data());
            return;
        }
        const int32_t at = static_cast<int32_t>(rng.Next() % static_cast<uint32_t>(shell.GetNumPolygon()));
        KvShellPolygonHandle p = shell.FindNextPolygon(nullptr), q = copy.FindNextPolygon(nullptr);
        for (int32_t k = 0; k < at; ++k) p = shell.FindNextPolygon(p), q = copy.FindNextPolygon(q);
        if (op == 2) {
            ASSERT_EQ(shell.ModifyPolygon(p, n, Corners(v, ids).data()), 1);
            ASSERT_EQ(copy.ModifyPolygon(q, n, Corners(w, ids).data()), 1);
        } else {
            shell.DeletePolygon(p);
            copy.DeletePolygon(q);
        }
    }
};

TEST(SearchTableEdges, EdgeHashKeySharedByDifferentEdges) {
    EXPECT_EQ(KvShellEdgeHashKey(5, 9), 19u);
    EXPECT_EQ(KvShellEdgeHashKey(9, 5), 19u);
    EXPECT_EQ(KvShellEdgeHashKey(1, 5), 7u);
    EXPECT_EQ(KvShellEdgeHashKey(2, 3), 7u);
    EXPECT_EQ(KvShellEdgeHashKey(0xffffffffu, 2), 3u);  // wraps

    TenVertices f;
    auto p = AddPolygon(f.shell, {f.v[1], f.v[5], f.v[8]});
    auto q = AddPolygon(f.shell, {f.v[2], f.v[3], f.v[9]});
    // One edge list holds both edges of hash key 7.
    KvShellEdgToPlgTableEdgeList* list = f.table.edgeToPolygonTable.FindElement(7);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(f.table.edgeToPolygonTable.GetNumEdgeOfKey(*list), 2);
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, f.v[5], f.v[1]), std::vector<KvShellPolygonHandle>{p});
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, f.v[2], f.v[3]), std::vector<KvShellPolygonHandle>{q});
    EXPECT_EQ(f.table.GetNumPolygonUsingEdge(&f.shell, 3u, 2u), 1);
    EXPECT_EQ(f.table.GetNumPolygonUsingEdge(&f.shell, f.v[1], f.v[3]), 0);
    EXPECT_EQ(f.table.GetNumPolygonUsingEdge(&f.shell, 1u, 2u), 0);
    // Deleting one keeps the other findable.
    f.shell.DeletePolygon(p);
    EXPECT_EQ(f.table.edgeToPolygonTable.GetNumEdgeOfKey(*f.table.edgeToPolygonTable.FindElement(7)), 1);
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, f.v[3], f.v[2]), std::vector<KvShellPolygonHandle>{q});
}

// Three edges of hash key 10, (1,8), (2,6) and (3,4), taken away in every
// order: whichever of the key's chain goes, the others stay found.
TEST(SearchTableEdges, EdgesOfOneKeyLeaveInAnyOrder) {
    std::vector<int> order = {0, 1, 2};
    do {
        TenVertices f;
        auto& v = f.v;
        const std::pair<int, int> ends[3] = {{1, 8}, {2, 6}, {3, 4}};
        KvShellPolygonHandle p[3];
        for (int i = 0; i < 3; ++i) p[i] = AddPolygon(f.shell, {v[ends[i].first], v[ends[i].second], v[10]});
        KvShellEdgToPlgTable& edges = f.table.edgeToPolygonTable;
        ASSERT_EQ(edges.GetNumEdgeOfKey(*edges.FindElement(10)), 3);
        std::set<int> live = {0, 1, 2};
        for (int gone : order) {
            f.shell.DeletePolygon(p[gone]);
            live.erase(gone);
            const KvShellEdgToPlgTableEdgeList* list = edges.FindElement(10);
            ASSERT_EQ(list ? edges.GetNumEdgeOfKey(*list) : 0, static_cast<int32_t>(live.size()));
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[ends[i].second], v[ends[i].first]),
                          live.count(i) ? std::vector<KvShellPolygonHandle>{p[i]} : std::vector<KvShellPolygonHandle>{});
            uint32_t walked = 0;
            for (KvShellEdgeHandle e = nullptr; f.table.FindNextEdge(&f.shell, e);) ++walked;
            EXPECT_EQ(walked, 3u * live.size());
            EXPECT_EQ(f.table.GetNumEdge(), walked);
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// Polygons on one edge past the two kept in place, and back: the list keeps
// registration order through the growth and the removals.
TEST(SearchTableEdges, ManyPolygonsOnOneEdge) {
    TenVertices f;
    auto& v = f.v;
    std::vector<KvShellPolygonHandle> model;
    for (int round = 0; round < 2; ++round) {
        for (int k = 3; k <= 10; ++k) model.push_back(AddPolygon(f.shell, {v[1], v[2], v[k]}));
        EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[2], v[1]), model);
        // Every other one, then from the front.
        for (size_t i = 1; i < model.size(); i += 1) {
            f.shell.DeletePolygon(model[i]);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
            EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[1], v[2]), model);
        }
        while (model.size() > static_cast<size_t>(round)) {
            f.shell.DeletePolygon(model.front());
            model.erase(model.begin());
            EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[1], v[2]), model);
        }
    }
    EXPECT_EQ(f.table.GetNumPolygonUsingEdge(&f.shell, v[1], v[2]), 1);
}

// The table names polygons by their place in the shell's pool: a block of
// polygons given back by garbage collection and taken again by new polygons
// must leave every edge's list naming the polygons on it.
TEST(SearchTableEdges, EdgeListsNameTheirPolygonsAcrossCollectedPoolBlocks) {
    TenVertices f;
    auto& v = f.v;
    std::vector<KvShellPolygonHandle> first, second;
    for (int i = 0; i < 200; ++i) first.push_back(AddPolygon(f.shell, {v[1], v[2], v[3 + i % 8]}));
    for (int i = 0; i < 200; ++i) second.push_back(AddPolygon(f.shell, {v[4], v[5], v[6 + i % 5]}));
    // The first polygons' blocks empty out and go; new polygons take them again.
    for (KvShellPolygonHandle p : first) f.shell.DeletePolygon(p);
    f.shell.CollectGarbage();
    std::vector<KvShellPolygonHandle> third;
    for (int i = 0; i < 150; ++i) third.push_back(AddPolygon(f.shell, {v[1], v[7], v[2 + i % 3]}));
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[4], v[5]), second);
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[7], v[1]), third);
    std::vector<KvShellPolygonHandle> on2;  // the first polygons left it
    for (size_t i = 0; i < third.size(); i += 3) on2.push_back(third[i]);
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[2], v[7]), on2);
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[1], v[2]), on2);
    EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, second[0], v[5], v[6]), nullptr);  // five on that side
}

TEST(SearchTableEdges, BoundaryManifoldAndNonManifoldEdges) {
    TenVertices f;
    auto& v = f.v;
    auto a = AddPolygon(f.shell, {v[1], v[2], v[3]});
    auto b = AddPolygon(f.shell, {v[2], v[1], v[4]});
    // Boundary edge: one polygon, no neighbour.
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[2], v[3]).size(), 1u);
    EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, a, 1), nullptr);
    // Shared edge: each is the other's neighbour.
    EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, a, 0), b);
    EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, b, 0), a);
    EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, a, v[1], v[2]), b);
    EXPECT_EQ(f.table.CheckPolygonNeighbor(a, b, &f.shell), 1);
    EXPECT_EQ(f.table.CheckPolygonNeighbor(b, a, &f.shell), 1);
    EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, a, 3), nullptr);
    EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, a, -1), nullptr);
    // Side n-1 is (0, n-1): the closing side.
    auto c = AddPolygon(f.shell, {v[3], v[5], v[1]});
    EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, a, 2), c);
    // A third polygon on (1,2) makes it non-manifold: listed in registration
    // order, no neighbour across it.
    auto d = AddPolygon(f.shell, {v[1], v[2], v[6]});
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[1], v[2]), (std::vector<KvShellPolygonHandle>{a, b, d}));
    for (auto p : {a, b, d}) EXPECT_EQ(f.table.GetNeighborPolygon(&f.shell, p, 0), nullptr);
    EXPECT_EQ(f.table.CheckPolygonNeighbor(a, b, &f.shell), 0);
    // The edge keeps the side of the polygon that created it.
    KvShellEdgeHandle e = f.table.edgeToPolygonTable.FindEdge(2, 1);
    KvShellVertexHandle x, y;
    ASSERT_EQ(f.table.GetEdge(&f.shell, x, y, e), 1);
    EXPECT_EQ(x, v[1]);
    EXPECT_EQ(y, v[2]);
    EXPECT_EQ(f.table.GetEdge(&f.shell, x, y, nullptr), 0);
}

TEST(SearchTableEdges, EdgesComeAndGoWithTheirPolygonsInTheWalk) {
    TenVertices f;
    auto& v = f.v;
    auto a = AddPolygon(f.shell, {v[1], v[2], v[3]});
    auto b = AddPolygon(f.shell, {v[2], v[1], v[4]});
    EXPECT_EQ(f.table.GetNumEdge(), 5u);
    auto walk = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        KvShellEdgeHandle e = nullptr;
        while (f.table.FindNextEdge(&f.shell, e)) {
            uint32_t k1, k2;
            f.table.GetEdge(&f.shell, k1, k2, e);
            edges.emplace_back(k1, k2);
        }
        return edges;
    };
    // Creation order: a's sides (3,1), (1,2), (2,3), then b's new ones.
    using E = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(walk(), (E{{3, 1}, {1, 2}, {2, 3}, {4, 2}, {1, 4}}));
    f.shell.DeletePolygon(a);
    EXPECT_EQ(f.table.GetNumEdge(), 3u);
    EXPECT_EQ(PolygonsOnEdge(f.table, f.shell, v[1], v[2]), std::vector<KvShellPolygonHandle>{b});
    EXPECT_EQ(walk(), (E{{1, 2}, {4, 2}, {1, 4}}));
    // Only b, which runs 2 to 1, is left to give the ends their handles.
    KvShellVertexHandle x, y;
    ASSERT_EQ(f.table.GetEdge(&f.shell, x, y, f.table.edgeToPolygonTable.FindEdge(2, 1)), 1);
    EXPECT_EQ(x, v[1]);
    EXPECT_EQ(y, v[2]);
    f.shell.DeletePolygon(b);
    EXPECT_EQ(f.table.GetNumEdge(), 0u);
    KvShellEdgeHandle e = nullptr;
    EXPECT_EQ(f.table.RewindEdgeIterator(&f.shell, e), 0);
    EXPECT_EQ(f.table.FindNextEdge(&f.shell, e), 0);
    EXPECT_EQ(f.table.edgeToPolygonTable.nElement, 0);
}

TEST(SearchTableEdges, UseCountsFollowTheSides) {
    TenVertices f;
    auto& v = f.v;
    auto a = AddPolygon(f.shell, {v[1], v[2], v[3]});
    auto b = AddPolygon(f.shell, {v[2], v[1], v[4]});
    auto count = [&](KvShellVertexHandle x, KvShellVertexHandle y) {
        const KvShellVtxToEdgTableValues* values = f.table.FindEdgeListByVertex(&f.shell, x);
        if (!values) return -1;
        for (const auto& e : *values)
            if (e.vertex == y) return static_cast<int>(e.useCount);
        return 0;
    };
    EXPECT_EQ(count(v[1], v[2]), 2);
    EXPECT_EQ(count(v[2], v[1]), 2);
    EXPECT_EQ(count(v[1], v[3]), 1);
    EXPECT_EQ(f.table.vertexToEdgeTable.nElement, 10);  // twice the 5 vertex pairs
    KvArray<KvShellVertexHandle, 16> joined;
    f.table.GetConnectedVertexList(joined, &f.shell, v[1]);
    EXPECT_EQ(joined.GetN(), 3);
    f.shell.DeletePolygon(a);
    EXPECT_EQ(count(v[1], v[2]), 1);
    EXPECT_EQ(count(v[3], v[1]), -1);
    f.shell.DeletePolygon(b);
    EXPECT_EQ(f.table.FindEdgeListByVertex(&f.shell, v[1]), nullptr);
    EXPECT_EQ(f.table.vertexToEdgeTable.nElement, 0);
    KvArray<KvShellVertexHandle, 1> none;
    none.Append(v[1]);
    EXPECT_EQ(f.table.GetConnectedVertexList(none, &f.shell, v[1]), 1);
    EXPECT_EQ(none.GetN(), 0);
}

// A hub joined to more vertices than its entry holds in place: removals
// move the last joined vertex into the gap while the list spills over and
// after it fits in place again.
TEST(SearchTableEdges, JoinedVerticesOfABusyHubKeepTheirOrderAcrossSpilling) {
    TenVertices f;
    auto& v = f.v;
    std::vector<KvShellPolygonHandle> fan(10, nullptr);
    for (int k = 1; k <= 8; ++k) fan[k] = AddPolygon(f.shell, {v[10], v[k], v[k + 1]});
    auto joined = [&] {
        std::vector<std::pair<KvShellVertexHandle, int>> out;
        if (const KvShellVtxToEdgTableValues* values = f.table.FindEdgeListByVertex(&f.shell, v[10]))
            for (const auto& e : *values) out.emplace_back(e.vertex, static_cast<int>(e.useCount));
        return out;
    };
    using J = std::vector<std::pair<KvShellVertexHandle, int>>;
    EXPECT_EQ(joined(), (J{{v[1], 1}, {v[2], 2}, {v[3], 2}, {v[4], 2}, {v[5], 2}, {v[6], 2}, {v[7], 2}, {v[8], 2},
                           {v[9], 1}}));
    f.shell.DeletePolygon(fan[1]);
    EXPECT_EQ(joined(), (J{{v[9], 1}, {v[2], 1}, {v[3], 2}, {v[4], 2}, {v[5], 2}, {v[6], 2}, {v[7], 2}, {v[8], 2}}));
    f.shell.DeletePolygon(fan[8]);
    f.shell.DeletePolygon(fan[7]);
    EXPECT_EQ(joined(), (J{{v[7], 1}, {v[2], 1}, {v[3], 2}, {v[4], 2}, {v[5], 2}, {v[6], 2}}));
    KvArray<KvShellVertexHandle, 1> around;
    f.table.GetConnectedVertexList(around, &f.shell, v[10]);
    EXPECT_EQ(std::vector<KvShellVertexHandle>(around.begin(), around.end()),
              (std::vector<KvShellVertexHandle>{v[7], v[2], v[3], v[4], v[5], v[6]}));
}

TEST(SearchTableVertices, PolygonsAroundAVertex) {
    TenVertices f;
    auto& v = f.v;
    int64_t n = 5;
    KvShellPolygonView list(&f.shell.polygonList.first, 1);
    // A vertex on no polygon: no entry, but found by its key.
    EXPECT_EQ(f.table.FindPolygonListByVertex(n, list, &f.shell, v[7]), 0);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(list == nullptr);
    EXPECT_EQ(f.table.FindVertex(&f.shell, 7), v[7]);
    // A polygon listing a vertex twice is listed twice there.
    auto a = AddPolygon(f.shell, {v[1], v[2], v[1], v[3]});
    auto b = AddPolygon(f.shell, {v[1], v[3], v[4]});
    ASSERT_EQ(f.table.FindPolygonListByVertex(n, list, &f.shell, v[1]), 1);
    EXPECT_EQ(std::vector<KvShellPolygonHandle>(list.begin(), list.end()), (std::vector<KvShellPolygonHandle>{a, a, b}));
    EXPECT_EQ(f.table.FindPolygon(&f.shell, f.shell.GetSearchKey(b)), b);
    f.shell.DeletePolygon(a);
    ASSERT_EQ(f.table.FindPolygonListByVertex(n, list, &f.shell, v[1]), 1);
    EXPECT_EQ(n, 1);
    f.shell.DeletePolygon(b);
    EXPECT_TRUE(f.table.FindPolygonListByVertex(&f.shell, v[1]) == nullptr);
    EXPECT_EQ(f.table.vertexToPolygonTable.nElement, 0);
    EXPECT_EQ(f.table.FindPolygon(&f.shell, 12), nullptr);
}

TEST(SearchTableVertices, PolygonWithoutCornersIsOnlyInThePolygonTable) {
    TenVertices f;
    auto p = f.shell.AddPolygon(0, static_cast<const KvShellVertexHandle*>(nullptr));
    EXPECT_EQ(f.table.FindPolygon(&f.shell, f.shell.GetSearchKey(p)), p);
    EXPECT_EQ(f.table.GetNumEdge(), 0u);
    EXPECT_EQ(f.table.vertexToPolygonTable.nElement, 0);
    EXPECT_EQ(f.shell.DeletePolygon(p), 1);
    EXPECT_EQ(f.table.polygonTable.nElement, 0);
}

TEST(SearchTableVertices, PolygonsByVertexSetLeaveEveryScratchWordAlone) {
    TenVertices f;
    auto& v = f.v;
    auto t1 = AddPolygon(f.shell, {v[1], v[2], v[3]});
    auto t2 = AddPolygon(f.shell, {v[3], v[2], v[1]});
    AddPolygon(f.shell, {v[1], v[2], v[3], v[4]});
    AddPolygon(f.shell, {v[1], v[5], v[1], v[2]});  // repeats a vertex
    AddPolygon(f.shell, {v[2], v[6], v[7]});
    int32_t mark = 100;
    for (auto it = f.shell.FindNextVertex(nullptr); it; it = f.shell.FindNextVertex(it)) it->payload.Scratch() = mark++;
    for (auto it = f.shell.FindNextPolygon(nullptr); it; it = f.shell.FindNextPolygon(it)) it->payload.Scratch() = mark++;
    KvArray<int> vs, ps;
    f.shell.GetVertexScratchList(vs);
    f.shell.GetPolygonScratchList(ps);

    struct Case {
        std::vector<KvShellVertexHandle> given;
        std::vector<KvShellPolygonHandle> found;
    };
    const std::vector<Case> cases = {
        {{v[1], v[2], v[3]}, {t1, t2}},
        {{v[3], v[1], v[2]}, {t1, t2}},
        {{v[1], v[2], v[5]}, {}},
        {{v[1], v[2], v[8]}, {}},  // v[8] is on no polygon
        {{v[2], v[6]}, {}},
    };
    for (const Case& c : cases) {
        KvArray<KvShellPolygonHandle, 16> result;
        const KVRESULT r = f.table.FindPolygonListByVertexList(result, &f.shell, static_cast<int64_t>(c.given.size()),
                                                               c.given.data());
        EXPECT_EQ(r, c.found.empty() ? 0 : 1);
        EXPECT_EQ(std::vector<KvShellPolygonHandle>(result.begin(), result.end()), c.found);
        EXPECT_EQ(f.table.CheckPolygonExist(&f.shell, static_cast<int64_t>(c.given.size()), c.given.data()), r);
        KvArray<int> vs2, ps2;
        f.shell.GetVertexScratchList(vs2);
        f.shell.GetPolygonScratchList(ps2);
        EXPECT_TRUE(std::equal(vs.begin(), vs.end(), vs2.begin(), vs2.end()));
        EXPECT_TRUE(std::equal(ps.begin(), ps.end(), ps2.begin(), ps2.end()));
    }
}

TEST(SearchTableLife, CleanUpOnlyWhileDetachedAndShellCleanUpKeepsItAttached) {
    TenVertices f;
    auto& v = f.v;
    AddPolygon(f.shell, {v[1], v[2], v[3]});
    EXPECT_EQ(f.table.CleanUp(), 0);
    EXPECT_EQ(f.table.GetNumEdge(), 3u);
    f.shell.CleanUp();
    EXPECT_EQ(f.shell.GetSearchTable(), &f.table);
    EXPECT_EQ(f.table.shell, &f.shell);
    EXPECT_EQ(f.table.GetNumEdge(), 0u);
    EXPECT_EQ(f.table.vertexTable.nElement, 0);
    EXPECT_EQ(f.table.FindVertex(&f.shell, 1), nullptr);
    auto w = AddVertices(f.shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddPolygon(f.shell, {w[0], w[1], w[2]});
    EXPECT_EQ(f.table.FindVertex(&f.shell, 1), w[0]);
    EXPECT_EQ(f.table.GetNumEdge(), 3u);
}

// Lists spilled to heap blocks and records given back before: emptying the
// whole shell frees them all, and the table serves the next contents as a
// fresh one.
TEST(SearchTableLife, ShellCleanUpWithSpilledListsLeavesAFreshTable) {
    KvShell shell;
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    const int32_t entries = KvShellVtxToPlgTableEntry::nAlloc, joined = KvShellVtxToEdgTableElem::nAlloc,
                  keyLists = KvShellEdgToPlgTableEdgeList::nAlloc;
    for (int round = 0; round < 3; ++round) {
        std::vector<KvShellVertexHandle> rim;
        const KvShellVertexHandle hub = shell.AddVertex(KvVec3(0, 0, 0));
        for (int k = 0; k < 9; ++k) rim.push_back(shell.AddVertex(KvVec3(std::cos(k), std::sin(k), 0)));
        std::vector<KvShellPolygonHandle> fan;
        for (int k = 0; k < 8; ++k) fan.push_back(AddPolygon(shell, {hub, rim[k], rim[k + 1]}));
        const KvShellVertexHandle apex = shell.AddVertex(KvVec3(0, 0, 1));
        // Two more on the edge hub-rim[0], which then holds three.
        AddPolygon(shell, {rim[0], hub, apex});
        AddPolygon(shell, {hub, rim[0], apex});
        shell.DeletePolygon(AddPolygon(shell, {rim[2], rim[5], apex}));

        int64_t n = 0;
        KvShellPolygonView around;
        table.FindPolygonListByVertex(n, around, &shell, hub);
        ASSERT_EQ(n, 10) << round;
        EXPECT_TRUE(std::equal(fan.begin(), fan.end(), around.begin())) << round;
        EXPECT_EQ(PolygonsOnEdge(table, shell, hub, rim[0]).size(), 3u) << round;
        EXPECT_EQ(PolygonsOnEdge(table, shell, rim[0], hub).size(), 3u) << round;
        const KvShellVtxToEdgTableValues* hubJoined = table.FindEdgeListByVertex(&shell, hub);
        ASSERT_NE(hubJoined, nullptr);
        EXPECT_EQ(hubJoined->GetN(), 10) << round;
        EXPECT_EQ(table.GetNumEdge(), 9u + 8u + 2u) << round;

        shell.CleanUp();
        EXPECT_EQ(table.GetNumEdge(), 0u);
        EXPECT_EQ(table.FindPolygonListByEdge(&shell, 1, 2), nullptr);
        EXPECT_EQ(KvShellVtxToPlgTableEntry::nAlloc, entries) << round;
        EXPECT_EQ(KvShellVtxToEdgTableElem::nAlloc, joined) << round;
        EXPECT_EQ(KvShellEdgToPlgTableEdgeList::nAlloc, keyLists) << round;
    }
}

TEST(SearchTableLife, LiveInstanceCountersReturnToTheirStart) {
    const int32_t vv = KvShellVtxToVtxTable::nAlloc, pp = KvShellPlgToPlgTable::nAlloc,
                  ve = KvShellVtxToPlgTableEntry::nAlloc, vp = KvShellVtxToPlgTable::nAlloc,
                  rec = KvShellEdgToPlgTablePolygonList::nAlloc, el = KvShellEdgToPlgTableEdgeList::nAlloc,
                  ep = KvShellEdgToPlgTable::nAlloc, elem = KvShellVtxToEdgTableElem::nAlloc;
    {
        TenVertices f;
        auto& v = f.v;
        // A polygon added and deleted again leaves no element behind.
        KvShellPolygonHandle gone = AddPolygon(f.shell, {v[3], v[2], v[4]});
        f.shell.DeletePolygon(gone);
        AddPolygon(f.shell, {v[1], v[2], v[3]});
        EXPECT_EQ(KvShellVtxToVtxTable::nAlloc - vv, 1);
        EXPECT_EQ(KvShellEdgToPlgTable::nAlloc - ep, 1);
        EXPECT_EQ(KvShellVtxToPlgTableEntry::nAlloc - ve, 3);
        EXPECT_EQ(KvShellEdgToPlgTableEdgeList::nAlloc - el, 3);
        EXPECT_EQ(KvShellEdgToPlgTablePolygonList::nAlloc - rec, 16);  // one pool block
        EXPECT_EQ(KvShellVtxToEdgTableElem::nAlloc - elem, 6);  // each side from both ends
    }
    EXPECT_EQ(KvShellVtxToVtxTable::nAlloc, vv);
    EXPECT_EQ(KvShellPlgToPlgTable::nAlloc, pp);
    EXPECT_EQ(KvShellVtxToPlgTableEntry::nAlloc, ve);
    EXPECT_EQ(KvShellVtxToPlgTable::nAlloc, vp);
    EXPECT_EQ(KvShellEdgToPlgTablePolygonList::nAlloc, rec);
    EXPECT_EQ(KvShellEdgToPlgTableEdgeList::nAlloc, el);
    EXPECT_EQ(KvShellEdgToPlgTable::nAlloc, ep);
    EXPECT_EQ(KvShellVtxToEdgTableElem::nAlloc, elem);
}

TEST(SearchTableLife, TablesGrowWithTheShell) {
    KvShell shell;
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    std::vector<KvShellVertexHandle> v;
    for (int i = 0; i < 80; ++i)
        for (int j = 0; j < 80; ++j) v.push_back(shell.AddVertex(KvVec3(i, j, 0)));
    for (int i = 0; i + 1 < 80; ++i)
        for (int j = 0; j + 1 < 80; ++j) {
            auto a = v[static_cast<size_t>(i * 80 + j)], b = v[static_cast<size_t>(i * 80 + j + 1)],
                 c = v[static_cast<size_t>((i + 1) * 80 + j)], d = v[static_cast<size_t>((i + 1) * 80 + j + 1)];
            AddPolygon(shell, {a, c, d});
            AddPolygon(shell, {a, d, b});
        }
    EXPECT_GT(table.vertexTable.nBucket, 1024);
    EXPECT_GT(table.edgeToPolygonTable.nBucket, 1024);
    EXPECT_GT(table.vertexToEdgeTable.nBucket, 1024);
    EXPECT_EQ(table.GetNumEdge(), 79u * 80 * 2 + 79u * 79);
}

// A 4-byte value whose zero marks an empty slot: the 8-byte slots that
// the look-ups compare several at a time.
struct SmallNullMarkedValue {
    uint32_t v;
    static constexpr bool kNullMarksEmpty = true;
    bool IsNull() const { return v == 0; }
    bool operator<(const SmallNullMarkedValue& o) const { return v < o.v; }
    bool operator==(const SmallNullMarkedValue& o) const { return v == o.v; }
};
static_assert(sizeof(KvShellKeyTable<SmallNullMarkedValue>::Slot) == 8);

// The same with keys mixed once more before they find their home, as the
// edge table's are: growth, probes and removals must all agree on homes.
struct SmallMixedValue {
    uint32_t v;
    static constexpr bool kNullMarksEmpty = true;
    static constexpr bool kMixedKeys = true;
    bool IsNull() const { return v == 0; }
    bool operator<(const SmallMixedValue& o) const { return v < o.v; }
    bool operator==(const SmallMixedValue& o) const { return v == o.v; }
};
static_assert(sizeof(KvShellKeyTable<SmallMixedValue>::Slot) == 8);

// The key table against a plain multimap through growth, shrinking and
// removals inside long probe runs (few distinct homes force the runs to
// wrap around the end of the slots).
template <typename V>
void CheckKeyTableAgainstAMultimap(uint32_t keyRange, int steps) {
    SCOPED_TRACE(keyRange);
    KvShellKeyTable<V> table(1);
    std::multimap<uint32_t, V> model;
    KvRandom rng(keyRange);
    for (int step = 0; step < steps; ++step) {
        const uint32_t key = static_cast<uint32_t>(rng.Next()) % keyRange;
        // More adds than removals first, then the other way round.
        const bool add = rng.Next() % 100 < (step < steps / 2 ? 70 : 30);
        if (add) {
            V value{};
            if constexpr (std::is_same_v<V, int>)
                value = step;
            else
                value.v = static_cast<uint32_t>(step + 1);
            ASSERT_EQ(table.AddElement(key, value), 1);
            model.emplace(key, value);
        } else {
            auto it = model.lower_bound(key);
            if (it != model.end() && it->first != key) it = model.end();
            ASSERT_EQ(table.DeleteElement(key), it == model.end() ? 0 : 1);
            // The first one stored goes first.
            if (it != model.end()) model.erase(it);
        }
        auto it = model.lower_bound(key);
        if (it != model.end() && it->first != key) it = model.end();
        const V* found = table.FindValue(key);
        ASSERT_EQ(found != nullptr, it != model.end()) << "step " << step;
        if (found) {
            ASSERT_EQ(*found, it->second) << "step " << step;
        }
    }
    ASSERT_EQ(table.nElement, static_cast<int64_t>(model.size()));
    std::multiset<V> values, expected;
    table.ForEach([&](V v) { values.insert(v); });
    for (const auto& kv : model) expected.insert(kv.second);
    EXPECT_EQ(values, expected);
    for (const auto& kv : model) EXPECT_EQ(table.FindValue(kv.first) != nullptr, true);
    EXPECT_LE(4 * table.nElement, 3 * table.nBucket);
}

TEST(SearchKeyTable, AddsAndRemovalsAgreeWithAMultimap) {
    struct Case {
        uint32_t keyRange;
        int steps;
    };
    for (const Case c : {Case{40, 4000}, Case{5000, 20000}, Case{0xffffffffu, 20000}}) {
        CheckKeyTableAgainstAMultimap<int>(c.keyRange, c.steps);
        CheckKeyTableAgainstAMultimap<SmallNullMarkedValue>(c.keyRange, c.steps);
        CheckKeyTableAgainstAMultimap<SmallMixedValue>(c.keyRange, c.steps);
    }
}

// Emptied for a few keys to come back, a large table gives up most of its
// slots at once; emptied for many, it keeps them. Either way the keys added
// back are found and the old ones are not.
TEST(SearchKeyTable, EmptiedForTheKeysToComeBack) {
    for (const int64_t keep : {0, 10, 3000}) {
        SCOPED_TRACE(keep);
        KvShellKeyTable<SmallNullMarkedValue> table(1);
        for (uint32_t key = 1; key <= 4000; ++key) table.AddElement(key, SmallNullMarkedValue{key});
        const int64_t full = table.nBucket;
        table.CleanUpFor(keep);
        EXPECT_EQ(table.nElement, 0);
        if (keep < 100)
            EXPECT_LT(table.nBucket, full / 16);
        else
            EXPECT_EQ(table.nBucket, full);
        for (uint32_t key = 1; key <= 4000; key += 97) EXPECT_EQ(table.FindValue(key), nullptr);
        for (uint32_t key = 1; key <= static_cast<uint32_t>(keep); ++key)
            table.AddElement(key * 31u, SmallNullMarkedValue{key});
        for (uint32_t key = 1; key <= static_cast<uint32_t>(keep); ++key) {
            const SmallNullMarkedValue* v = table.FindValue(key * 31u);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->v, key);
        }
        EXPECT_LE(4 * table.nElement, 3 * table.nBucket);
    }
}

TEST(SearchKeyTable, KeyZeroAndAnEmptiedTable) {
    KvShellKeyTable<int> table(4);
    EXPECT_EQ(table.FindValue(0), nullptr);
    EXPECT_EQ(table.DeleteElement(0), 0);
    table.AddElement(0, 5);
    table.AddElement(16, 6);
    ASSERT_NE(table.FindValue(0), nullptr);
    EXPECT_EQ(*table.FindValue(0), 5);
    table.CleanUp();
    EXPECT_EQ(table.nElement, 0);
    EXPECT_EQ(table.FindValue(16), nullptr);
    EXPECT_EQ(table.FindElement(0), 0);
}

// A find-or-add must put a new key where a look-up followed by an add puts
// it, so that a table's slots (and the order its walk sees) do not depend
// on which of the two made it; a refused or unmade value leaves it alone.
TEST(SearchKeyTable, FindOrAddPlacesKeysAsLookUpAndAddDo) {
    for (const uint32_t keyRange : {40u, 5000u, 0xffffffffu}) {
        KvShellKeyTable<int*> once(1), twice(1);
        std::map<uint32_t, int*> model;
        std::vector<int> values(6000);
        KvRandom rng(keyRange);
        for (int step = 0; step < 6000; ++step) {
            const uint32_t key = static_cast<uint32_t>(rng.Next()) % keyRange;
            int* made = &values[static_cast<size_t>(step)];
            bool added = false, called = false;
            int** found = once.FindOrAdd(key, [&] { called = true; return made; }, added);
            ASSERT_NE(found, nullptr);
            const auto it = model.find(key);
            ASSERT_EQ(added, it == model.end()) << step;
            ASSERT_EQ(called, added) << step;
            if (!added) {
                ASSERT_EQ(*found, it->second) << step;
                continue;
            }
            model.emplace(key, made);
            if (!twice.FindValue(key)) twice.AddElement(key, made);
            // Some removals, so that later keys fill gaps of shifted runs.
            if (step % 7 == 6) {
                const uint32_t gone = model.begin()->first;
                ASSERT_EQ(once.DeleteElement(gone), 1);
                ASSERT_EQ(twice.DeleteElement(gone), 1);
                model.erase(model.begin());
            }
        }
        std::vector<int*> a, b;
        once.ForEach([&](int* v) { a.push_back(v); });
        twice.ForEach([&](int* v) { b.push_back(v); });
        EXPECT_EQ(a, b);
        EXPECT_EQ(once.nBucket, twice.nBucket);
        const int64_t before = once.nElement;
        bool added = true;
        // No key reaches the top one: the null is refused.
        EXPECT_EQ(once.FindOrAdd(0xffffffffu, [] { return static_cast<int*>(nullptr); }, added), nullptr);
        EXPECT_FALSE(added);
        EXPECT_EQ(once.nElement, before);
    }
}

// Pools past some megabytes cut their blocks from chunks on huge pages:
// numbers stay consecutive and reused last-given-first, every record is
// its own, and records are destroyed with the pool (and with a swapped one).
TEST(SearchNumberedPool, RecordsOfLargePoolsKeepTheirNumbersAndGoWithThePool) {
    using Record = KvShellEdgToPlgTablePolygonList;
    const int32_t live = Record::nAlloc;
    {
        KvShellNumberedPool<Record> pool, other;
        // Well past the bytes kept in plain blocks.
        const uint32_t n = static_cast<uint32_t>(3 * kKvPlainBytesBeforeHugePages / sizeof(Record));
        std::vector<Record*> records;
        for (uint32_t k = 1; k <= n; ++k) {
            Record* r = nullptr;
            ASSERT_EQ(pool.Take(r), k);
            ASSERT_EQ(pool.At(k), r);
            r->key1 = k;
            records.push_back(r);
        }
        for (uint32_t k = 1; k <= n; k += 4099) ASSERT_EQ(pool.At(k)->key1, k);
        pool.Give(n / 2);
        pool.Give(7);
        Record* r = nullptr;
        EXPECT_EQ(pool.Take(r), 7u);
        EXPECT_EQ(pool.Take(r), n / 2);
        EXPECT_EQ(pool.Take(r), n + 1);
        EXPECT_GE(Record::nAlloc - live, static_cast<int32_t>(n));
        pool.Swap(other);
        EXPECT_EQ(pool.GetCapacity(), 0);
        EXPECT_EQ(other.At(n)->key1, n);
        EXPECT_TRUE(other.ReleaseAllIfListed(other.GetLive()));
        EXPECT_EQ(Record::nAlloc, live);
        for (uint32_t k = 1; k <= n; ++k) ASSERT_EQ(other.Take(r), k);
    }
    EXPECT_EQ(Record::nAlloc, live);
}

// Values through spilling, block growth and shrinking back to the place, by
// both removals: a short list must read as a plain vector edited the same
// way.
struct ListValue {
    int64_t tag;  // pointer-sized, as a place must hold a block's address
    int32_t extra;
};

template <typename List>
void EditListAsAVector(unsigned seed) {
    KvRandom rng(seed);
    List list;
    std::vector<int64_t> model;
    auto agree = [&](int step) {
        ASSERT_EQ(list.GetN(), static_cast<int32_t>(model.size())) << step;
        ASSERT_GE(list.GetCapacity(), list.GetN()) << step;
        size_t i = 0;
        for (const ListValue& v : static_cast<const List&>(list)) {
            ASSERT_LT(i, model.size()) << step;
            ASSERT_EQ(v.tag, model[i]) << step << " at " << i;
            ASSERT_EQ(v.extra, static_cast<int32_t>(model[i] * 3)) << step;
            ASSERT_EQ(list[static_cast<int64_t>(i)].tag, model[i]) << step;
            ++i;
        }
        ASSERT_EQ(i, model.size()) << step;
        if constexpr (requires(const List& l) { l.FindIf([](const ListValue&) { return true; }); }) {
            for (size_t k = 0; k < model.size(); ++k)
                ASSERT_EQ(list.FindIf([&](const ListValue& v) { return v.tag == model[k]; }), static_cast<int64_t>(k))
                    << step;
            ASSERT_EQ(list.FindIf([](const ListValue& v) { return v.tag == 0; }), -1) << step;
        }
    };
    int64_t next = 1;
    for (int step = 0; step < 20000; ++step) {
        // Waves of growth and decline through sizes 0 to about 40.
        const int wave = (step / 400) % 2;
        const int r = rng.Next() % 100;
        if (model.empty() || r < (wave == 0 ? 60 : 35)) {
            ASSERT_EQ(list.Append(ListValue{next, static_cast<int32_t>(next * 3)}), 1);
            model.push_back(next++);
        } else {
            const int64_t at = rng.Next() % static_cast<int>(model.size());
            if (r % 2) {
                ASSERT_EQ(list.DeleteBySwapping(at), 1);
                model[at] = model.back();
                model.pop_back();
            } else {
                ASSERT_EQ(list.Delete(at), 1);
                model.erase(model.begin() + at);
            }
        }
        agree(step);
        if (step % 997 == 0) {
            // A move leaves the source empty and the values in order.
            List moved;
            moved = std::move(list);
            EXPECT_EQ(list.GetN(), 0);
            list = std::move(moved);
            agree(step);
        }
    }
    EXPECT_EQ(list.Delete(static_cast<int64_t>(model.size())), 0);
    EXPECT_EQ(list.DeleteBySwapping(-1), 0);
}

TEST(SearchShortLists, EditsAgreeWithAVectorAcrossTheSpill) {
    EditListAsAVector<KvShellSmallList<ListValue, 1>>(7);
    EditListAsAVector<KvShellSmallList<ListValue, 3>>(8);
    EditListAsAVector<KvShellSplitList<ListValue, 2>>(9);
    EditListAsAVector<KvShellSplitList<ListValue, 6>>(10);
}

// The number list of a vertex's polygons through its spill to the heap, the
// block's growth and shrinking, and back to the place: it must read as a
// plain vector edited the same way, and contiguously.
TEST(SearchShortLists, NumberListEditsAgreeWithAVector) {
    KvRandom rng(11);
    KvShellNumberList list;
    std::vector<uint32_t> model;
    uint32_t next = 1;
    for (int step = 0; step < 20000; ++step) {
        const int wave = (step / 400) % 2;  // sizes 0 to about 40 and back
        const int r = rng.Next() % 100;
        if (model.empty() || r < (wave == 0 ? 60 : 35)) {
            ASSERT_EQ(list.Append(next), 1);
            model.push_back(next++);
        } else {
            const int64_t at = rng.Next() % static_cast<int>(model.size());
            ASSERT_EQ(list.Delete(at), 1);
            model.erase(model.begin() + at);
        }
        ASSERT_EQ(std::vector<uint32_t>(list.GetArray(), list.GetArray() + list.GetN()), model) << step;
        if (!model.empty()) {
            ASSERT_EQ(list.IndexOf(model.back()), static_cast<int64_t>(model.size()) - 1) << step;
        }
        if (step % 997 == 0) {
            KvShellNumberList moved;
            moved = std::move(list);
            EXPECT_EQ(list.GetN(), 0);
            list = std::move(moved);
            ASSERT_EQ(std::vector<uint32_t>(list.begin(), list.end()), model) << step;
        }
    }
    EXPECT_EQ(list.IndexOf(0), -1);
    EXPECT_EQ(list.Delete(static_cast<int64_t>(model.size())), 0);
}

// A vertex's list moves between its slot (one polygon) and an entry (more):
// every count from none to past the spill and back must keep the order.
TEST(SearchTableVertices, PolygonsOfAVertexKeepTheirOrderThroughEveryCount) {
    KvShell shell;
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    const KvShellVertexHandle hub = shell.AddVertex(KvVec3(0, 0, 0));
    std::vector<KvShellVertexHandle> rim;
    for (int k = 0; k < 13; ++k) rim.push_back(shell.AddVertex(KvVec3(std::cos(k), std::sin(k), 0)));
    std::vector<KvShellPolygonHandle> model;
    auto agree = [&](const char* what) {
        const KvShellPolygonView at = table.FindPolygonListByVertex(&shell, hub);
        EXPECT_EQ(std::vector<KvShellPolygonHandle>(at.begin(), at.end()), model) << what << " " << model.size();
        EXPECT_EQ(static_cast<bool>(at), !model.empty()) << what;
    };
    for (int k = 0; k < 12; ++k) {
        model.push_back(AddPolygon(shell, {hub, rim[k], rim[k + 1]}));
        agree("added");
    }
    // Out of the middle, the front and the end, down to none.
    for (size_t pick : {5u, 0u, 9u, 3u, 0u, 6u, 2u, 1u, 3u, 0u, 1u, 0u}) {
        ASSERT_LT(pick, model.size());
        shell.DeletePolygon(model[pick]);
        model.erase(model.begin() + static_cast<int64_t>(pick));
        agree("deleted");
    }
    EXPECT_EQ(table.vertexToPolygonTable.nElement, 0);
    // A polygon listing the hub twice is there twice, also as its first.
    model.push_back(AddPolygon(shell, {hub, rim[0], hub, rim[1]}));
    model.push_back(model.back());
    agree("twice");
    model.push_back(AddPolygon(shell, {hub, rim[2], rim[3]}));
    shell.DeletePolygon(model[0]);
    model.erase(model.begin(), model.begin() + 2);
    agree("single again");
}

// Most entries freed: moving the rest into fresh storage keeps every list,
// for vertices of many polygons (a grid) and of three at most (a strip,
// whose entries are kept apart).
TEST(SearchTableProperty, RepackedVertexEntriesKeepTheirLists) {
    struct Shape {
        const char* name;
        int rows, columns;  // cells; a strip of one row has two triangles a cell
    };
    // 5,041 and 6,002 vertices: past a pool's first blocks.
    for (const Shape& shape : {Shape{"grid", 70, 70}, Shape{"strip", 1, 3000}}) {
        SCOPED_TRACE(shape.name);
        KvShell shell;
        KvShellSearchTable table;
        shell.AttachSearchTable(&table);
        std::vector<KvShellVertexHandle> grid;
        for (int i = 0; i <= shape.rows; ++i)
            for (int j = 0; j <= shape.columns; ++j) grid.push_back(shell.AddVertex(KvVec3(i, j, 0)));
        auto at = [&](int i, int j) { return grid[static_cast<size_t>(i * (shape.columns + 1) + j)]; };
        std::vector<KvShellPolygonHandle> polygons;
        for (int i = 0; i < shape.rows; ++i)
            for (int j = 0; j < shape.columns; ++j) {
                polygons.push_back(AddPolygon(shell, {at(i, j), at(i + 1, j), at(i + 1, j + 1)}));
                polygons.push_back(AddPolygon(shell, {at(i, j), at(i + 1, j + 1), at(i, j + 1)}));
            }
        // All but every eighth run of 2 x 70 polygons goes.
        for (size_t k = 0; k < polygons.size(); ++k)
            if ((k / 140) % 8 != 0) shell.DeletePolygon(polygons[k]);
        // Polygons are listed at a vertex in the order they came, which is
        // the shell's order here.
        auto agree = [&](const char* what) {
            std::map<KvShellVertexHandle, std::vector<KvShellPolygonHandle>> expected;
            for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
                for (auto v : p->payload.vertexList) expected[v].push_back(p);
            for (KvShellVertexHandle v : grid) {
                const KvShellPolygonView list = table.FindPolygonListByVertex(&shell, v);
                ASSERT_EQ(std::vector<KvShellPolygonHandle>(list.begin(), list.end()), expected[v]) << what;
            }
        };
        agree("deleted");
        table.ReleaseFreedEntries();
        agree("moved");
        // Edits after the move find their entries.
        for (size_t k = 0; k < polygons.size(); k += 2 * 8 * 70) shell.DeletePolygon(polygons[k]);
        AddPolygon(shell, {at(0, 0), at(shape.rows, shape.columns), at(0, shape.columns)});
        AddPolygon(shell, {at(0, 1), at(1, 1), at(0, 2)});
        agree("edited");
    }
}

// ---------------------------------------------------------------------------
// Random edits: the table kept up to date edit by edit must answer as a table
// freshly attached to a copy of the shell.

// What a table says about a shell, in list positions so that two shells with
// the same content compare equal. Lists whose order depends on the history of
// edits (re-registration by ModifyPolygon) are compared as sorted lists.
struct TableView {
    uint32_t nEdge = 0;
    std::map<std::pair<int, int>, std::vector<int>> polygonsOnEdge;          // edge (ids sorted) -> polygon ids
    std::map<std::pair<int, int>, std::pair<int, int>> neighbours;          // (polygon, side) -> (neighbour or -1, 0)
    std::map<int, std::vector<std::pair<int, int>>> joined;                 // vertex -> (vertex, use count)
    std::map<int, std::vector<int>> polygonsAtVertex;
    std::vector<int> keysFound;  // every live key found again by the table
    bool operator==(const TableView&) const = default;
};

TableView View(KvShell& s, const KvShellSearchTable& t) {
    s.Encache();
    TableView view;
    view.nEdge = t.GetNumEdge();
    KvShellEdgeHandle e = nullptr;
    while (t.FindNextEdge(&s, e)) {
        KvShellVertexHandle a, b;
        t.GetEdge(&s, a, b, e);
        int ia = s.GetVertexIdFromHandle(a), ib = s.GetVertexIdFromHandle(b);
        std::vector<int> ps;
        for (auto p : *t.FindPolygonListByEdge(&s, a, b)) ps.push_back(s.GetPolygonIdFromHandle(p));
        std::sort(ps.begin(), ps.end());
        view.polygonsOnEdge[{std::min(ia, ib), std::max(ia, ib)}] = ps;
    }
    for (auto p = s.FindNextPolygon(nullptr); p; p = s.FindNextPolygon(p)) {
        const int ip = s.GetPolygonIdFromHandle(p);
        for (int64_t i = 0; i < s.GetNumVertexOfPolygon(p); ++i) {
            auto q = t.GetNeighborPolygon(&s, p, i);
            view.neighbours[{ip, static_cast<int>(i)}] = {q ? s.GetPolygonIdFromHandle(q) : -1, 0};
        }
        if (t.FindPolygon(&s, s.GetSearchKey(p)) == p) view.keysFound.push_back(ip);
    }
    for (auto v = s.FindNextVertex(nullptr); v; v = s.FindNextVertex(v)) {
        const int iv = s.GetVertexIdFromHandle(v);
        if (t.FindVertex(&s, s.GetSearchKey(v)) == v) view.keysFound.push_back(-1 - iv);
        if (auto* values = t.FindEdgeListByVertex(&s, v)) {
            auto& j = view.joined[iv];
            for (const auto& el : *values) j.emplace_back(s.GetVertexIdFromHandle(el.vertex), el.useCount);
            std::sort(j.begin(), j.end());
        }
        int64_t n = 0;
        KvShellPolygonView list;
        if (t.FindPolygonListByVertex(n, list, &s, v)) {
            auto& ps = view.polygonsAtVertex[iv];
            for (int64_t i = 0; i < n; ++i) ps.push_back(s.GetPolygonIdFromHandle(list[i]));
            std::sort(ps.begin(), ps.end());
        }
    }
    return view;
}

TEST(SearchTableProperty, RandomEditsKeepTheTableEqualToAFreshOne) {
    KvShell shell;
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    KvRandom rng(7);
    std::vector<KvShellPolygonHandle> frozenPolygons;
    std::vector<KvShellVertexHandle> frozenVertices;
    auto randomLive = [&](auto first, int64_t count) {
        auto h = first;
        for (int64_t k = rng.Next() % count; k > 0; --k) h = h->next;
        return h;
    };
    auto listedByFrozen = [&](KvShellVertexHandle v) {
        for (auto p : frozenPolygons)
            for (auto c : p->payload.vertexList)
                if (c == v) return true;
        return false;
    };
    auto randomCorners = [&](std::vector<KvShellVertexHandle>& c) {
        c.clear();
        const int n = 3 + rng.Next() % 3;
        for (int i = 0; i < n; ++i) c.push_back(randomLive(shell.vertexList.first, shell.GetNumVertex()));
    };
    StdoutCapture cap;
    std::vector<KvShellVertexHandle> corners;
    for (int batch = 0; batch < 20; ++batch) {
        for (int step = 0; step < 500; ++step) {
            const int op = rng.Next() % 10;
            if (shell.GetNumVertex() < 8 || op == 0) {
                shell.AddVertex(KvVec3(rng.NextUnit(), rng.NextUnit(), rng.NextUnit()));
            } else if (op <= 2) {
                randomCorners(corners);
                shell.AddPolygon(static_cast<int64_t>(corners.size()), corners.data());
            } else if (op == 3 && shell.GetNumPolygon() > 0) {
                randomCorners(corners);
                shell.ModifyPolygon(randomLive(shell.polygonList.first, shell.GetNumPolygon()),
                                    static_cast<int64_t>(corners.size()), corners.data());
            } else if (op == 4 && shell.GetNumPolygon() > 0) {
                shell.DeletePolygon(randomLive(shell.polygonList.first, shell.GetNumPolygon()));
            } else if (op == 5 && shell.GetNumPolygon() > 0) {
                auto p = randomLive(shell.polygonList.first, shell.GetNumPolygon());
                shell.FreezePolygon(p);
                frozenPolygons.push_back(p);
            } else if (op == 6 && !frozenPolygons.empty()) {
                // Melt only a polygon whose corners are all live (callers keep that order).
                const size_t k = static_cast<size_t>(rng.Next()) % frozenPolygons.size();
                auto p = frozenPolygons[k];
                bool live = true;
                for (auto c : p->payload.vertexList) live = live && c->container == &shell.vertexList;
                if (live) {
                    shell.MeltPolygon(p);
                    frozenPolygons.erase(frozenPolygons.begin() + static_cast<long>(k));
                }
            } else if (op == 7) {
                auto v = randomLive(shell.vertexList.first, shell.GetNumVertex());
                if (shell.GetVertexReferenceCount(v) == 0 && !listedByFrozen(v)) shell.DeleteVertex(v);
            } else if (op == 8) {
                auto v = randomLive(shell.vertexList.first, shell.GetNumVertex());
                if (shell.GetVertexReferenceCount(v) == 0) {
                    shell.FreezeVertex(v);
                    frozenVertices.push_back(v);
                }
            } else if (op == 9 && !frozenVertices.empty()) {
                const size_t k = static_cast<size_t>(rng.Next()) % frozenVertices.size();
                shell.MeltVertex(frozenVertices[k]);
                frozenVertices.erase(frozenVertices.begin() + static_cast<long>(k));
            }
        }
        KvShell copy(shell);
        KvShellSearchTable fresh;
        copy.AttachSearchTable(&fresh);
        const TableView kept = View(shell, table), rebuilt = View(copy, fresh);
        ASSERT_EQ(kept.nEdge, rebuilt.nEdge) << "batch " << batch;
        ASSERT_TRUE(kept == rebuilt) << "batch " << batch;
        ASSERT_EQ(kept.keysFound.size(), static_cast<size_t>(shell.GetNumVertex() + shell.GetNumPolygon()));
    }
    EXPECT_EQ(cap.Take(), "");
    EXPECT_GT(shell.GetNumPolygon(), 50);
}


// Everything a caller may walk in order: the edge walk with each edge's
// polygons, and each vertex's polygons and joined vertices.
struct OrderedView {
    std::vector<std::tuple<KvShellVertexHandle, KvShellVertexHandle, std::vector<KvShellPolygonHandle>>> edges;
    std::map<KvShellVertexHandle, std::vector<KvShellPolygonHandle>> polygonsAt;
    std::map<KvShellVertexHandle, std::vector<std::pair<KvShellVertexHandle, int>>> joined;
    bool operator==(const OrderedView&) const = default;
};

OrderedView Ordered(const KvShell& s, const KvShellSearchTable& t) {
    OrderedView view;
    KvShellEdgeHandle e = nullptr;
    while (t.FindNextEdge(&s, e)) {
        KvShellVertexHandle a, b;
        t.GetEdge(&s, a, b, e);
        const auto ps = t.FindPolygonListByEdge(&s, e);
        view.edges.emplace_back(a, b, std::vector<KvShellPolygonHandle>(ps->begin(), ps->end()));
    }
    for (auto v = s.FindNextVertex(nullptr); v; v = s.FindNextVertex(v)) {
        int64_t n = 0;
        KvShellPolygonView list;
        if (t.FindPolygonListByVertex(n, list, &s, v)) view.polygonsAt[v].assign(list.begin(), list.end());
        if (const auto* values = t.FindEdgeListByVertex(&s, v))
            for (const auto& el : *values) view.joined[v].emplace_back(el.vertex, el.useCount);
    }
    return view;
}

// A changed polygon must leave every list in the order that taking it out
// and entering it again gives: callers walk these lists and their results
// depend on the order.
TEST(SearchTableProperty, ModifiedPolygonsLeaveTheOrderOfARemovalAndReentry) {
    KvShell shell;
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    KvShellSearchTable reference;  // fed by hand: out with the old corners, in with the new
    KvRandom rng(11);
    std::vector<KvShellVertexHandle> v;
    for (int i = 0; i < 12; ++i) {
        v.push_back(shell.AddVertex(KvVec3(rng.NextUnit(), rng.NextUnit(), 0)));
        reference.AddVertex(&shell, v.back());
    }
    auto randomPolygon = [&] {
        auto p = shell.polygonList.first;
        for (int64_t k = rng.Next() % shell.GetNumPolygon(); k > 0; --k) p = p->next;
        return p;
    };
    auto pick = [&] { return v[static_cast<size_t>(rng.Next() % v.size())]; };
    for (int step = 0; step < 3000; ++step) {
        const int op = rng.Next() % 6;
        if (shell.GetNumPolygon() < 4 || op <= 1) {
            std::vector<KvShellVertexHandle> c;
            for (int i = 3 + rng.Next() % 2; i > 0; --i) c.push_back(pick());
            auto p = shell.AddPolygon(static_cast<int64_t>(c.size()), c.data());
            reference.AddPolygon(&shell, p);
        } else if (op <= 4) {
            // Most changes keep some corners: one replaced, rotated, or a corner added or dropped.
            auto p = randomPolygon();
            std::vector<KvShellVertexHandle> c(p->payload.vertexList.begin(), p->payload.vertexList.end());
            const size_t k = static_cast<size_t>(rng.Next()) % c.size();
            if (op == 2)
                c[k] = pick();
            else if (op == 3)
                std::rotate(c.begin(), c.begin() + 1, c.end());
            else if (c.size() > 3 && rng.Next() % 2)
                c.erase(c.begin() + static_cast<long>(k));
            else
                c.insert(c.begin() + static_cast<long>(k), pick());
            reference.DeletePolygon(&shell, p);
            ASSERT_EQ(shell.ModifyPolygon(p, static_cast<int64_t>(c.size()), c.data()), 1);
            reference.AddPolygon(&shell, p);
        } else {
            auto p = randomPolygon();
            reference.DeletePolygon(&shell, p);
            shell.DeletePolygon(p);
        }
        if (step % 100 == 99) {
            ASSERT_TRUE(Ordered(shell, table) == Ordered(shell, reference)) << "step " << step;
        }
    }
    EXPECT_EQ(table.GetNumEdge(), reference.GetNumEdge());
    EXPECT_EQ(table.vertexToEdgeTable.nElement, reference.vertexToEdgeTable.nElement);
}

// Every edge in walk order: its ends and polygons by list position (the
// caller fills the shell's position caches).
std::vector<std::vector<int32_t>> EdgeRowsByPosition(const KvShell& s, const KvShellSearchTable& t) {
    std::vector<std::vector<int32_t>> out;
    KvShellEdgeHandle e = nullptr;
    while (t.FindNextEdge(&s, e)) {
        KvShellVertexHandle a, b;
        t.GetEdge(&s, a, b, e);
        std::vector<int32_t> row = {s.GetVertexIdFromHandle(a), s.GetVertexIdFromHandle(b)};
        for (KvShellPolygonHandle p : *t.FindPolygonListByEdge(&s, e)) row.push_back(s.GetPolygonIdFromHandle(p));
        out.push_back(row);
    }
    return out;
}

// A table that dropped its key tables (and, lean, its joined-vertex table
// too) must keep what it still holds in the order a full table keeps it
// through any edits, a new attachment included, and must refuse the rest
// aloud rather than answer from stale lists.
TEST(SearchTableProperty, DroppedTablesLeaveTheRestAsAFullTableHasIt) {
    struct Case {
        const char* name;
        bool lean;  // the joined-vertex table dropped as well
    };
    for (const Case& c : {Case{"key and joined-vertex tables", true}, Case{"key tables", false}}) {
        SCOPED_TRACE(c.name);
        KvRandom rng(5);
        TwinShells twins(rng, 16);
        KvShell &shell = twins.shell, &copy = twins.copy;
        const std::vector<KvShellVertexHandle>& v = twins.v;
        KvShellSearchTable lean, full;
        shell.AttachSearchTable(&lean);
        copy.AttachSearchTable(&full);
        if (c.lean)
            lean.DropKeyAndJoinedVertexTables();
        else
            lean.DropKeyTables();
        EXPECT_FALSE(lean.HoldsKeyTables());
        EXPECT_EQ(lean.HoldsKeyAndJoinedVertexTables(), !c.lean);
        EXPECT_EQ(lean.vertexTable.nElement + lean.polygonTable.nElement, 0);
        // The same edits on both shells: polygons made, changed and deleted.
        for (int step = 0; step < 300; ++step) {
            std::vector<int> ids;
            const size_t n = 3 + rng.Next() % 2;
            while (ids.size() < n) {
                const int id = static_cast<int>(rng.Next() % 16);
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
            ASSERT_NO_FATAL_FAILURE(twins.Edit(rng, ids));
        }
        // Handles differ between the shells: compare by list position.
        shell.Encache();
        copy.Encache();
        auto positions = [&c](const KvShell& s, const KvShellSearchTable& t) {
            std::vector<std::vector<int32_t>> out = EdgeRowsByPosition(s, t);
            for (auto x = s.FindNextVertex(nullptr); x; x = s.FindNextVertex(x)) {
                int64_t n = 0;
                KvShellPolygonView list;
                std::vector<int32_t> row = {-1, s.GetVertexIdFromHandle(x)};
                if (t.FindPolygonListByVertex(n, list, &s, x))
                    for (int64_t i = 0; i < n; ++i) row.push_back(s.GetPolygonIdFromHandle(list[i]));
                out.push_back(row);
                if (c.lean) continue;
                std::vector<int32_t> joined = {-2, s.GetVertexIdFromHandle(x)};
                if (const KvShellVtxToEdgTableValues* values = t.FindEdgeListByVertex(&s, x))
                    for (int64_t i = 0; i < values->GetN(); ++i) {
                        joined.push_back(s.GetVertexIdFromHandle((*values)[i].vertex));
                        joined.push_back((*values)[i].useCount);
                    }
                out.push_back(joined);
            }
            return out;
        };
        EXPECT_EQ(positions(shell, lean), positions(copy, full));
        EXPECT_GT(shell.GetNumPolygon(), 20);

        StdoutCapture cap;
        EXPECT_EQ(lean.FindVertex(&shell, shell.GetSearchKey(v[0])), nullptr);
        EXPECT_EQ(lean.FindPolygon(&shell, shell.GetSearchKey(shell.FindNextPolygon(nullptr))), nullptr);
        EXPECT_EQ(lean.FindEdgeListByVertex(&shell, v[0]) == nullptr, c.lean);
        EXPECT_NE(cap.Take().find("dropped"), std::string::npos);
        EXPECT_EQ(lean.vertexTable.nElement + lean.polygonTable.nElement, 0);
        EXPECT_EQ(lean.vertexToEdgeTable.nElement, c.lean ? 0 : full.vertexToEdgeTable.nElement);

        // Attached anew, the table keeps what it dropped dropped and agrees
        // with a full one attached anew.
        shell.DetachSearchTable();
        shell.AttachSearchTable(&lean);
        copy.DetachSearchTable();
        copy.AttachSearchTable(&full);
        EXPECT_EQ(lean.vertexTable.nElement + lean.polygonTable.nElement, 0);
        EXPECT_EQ(lean.vertexToEdgeTable.nElement, c.lean ? 0 : full.vertexToEdgeTable.nElement);
        EXPECT_EQ(positions(shell, lean), positions(copy, full));
    }
}

// Without the edge table the sides on an edge are counted at one end: the
// counts agree with a full table's through polygons made, changed and
// deleted, polygons that pass a corner twice and edges of three polygons;
// every other edge query finds nothing, also once attached anew.
TEST(SearchTableProperty, EdgeSidesCountedWithoutTheEdgeTableAgreeWithAFullTable) {
    KvRandom rng(11);
    TwinShells twins(rng, 12);
    KvShell &shell = twins.shell, &copy = twins.copy;
    const std::vector<KvShellVertexHandle>&v = twins.v, &w = twins.w;
    KvShellSearchTable byVertex, full;
    shell.AttachSearchTable(&byVertex);
    copy.AttachSearchTable(&full);
    byVertex.DropKeyAndJoinedVertexTables();
    byVertex.DropEdgeTable();
    EXPECT_FALSE(byVertex.HoldsEdgeTable());
    auto agree = [&] {
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 12; ++b) {
                const int64_t want = full.GetNumPolygonUsingEdge(&copy, w[a], w[b]);
                ASSERT_EQ(byVertex.GetNumPolygonUsingEdge(&shell, v[a], v[b]), want) << a << " " << b;
                ASSERT_EQ(byVertex.GetNumPolygonUsingEdge(&shell, shell.GetSearchKey(v[a]), shell.GetSearchKey(v[b])),
                          want);
            }
    };
    int64_t manySides = 0;
    for (int step = 0; step < 400; ++step) {
        // Four corners at most out of twelve, a corner now and then twice
        // (never next to itself): sides repeat and edges crowd.
        std::vector<int> ids;
        const size_t n = 3 + rng.Next() % 2;
        while (ids.size() < n) {
            const int id = static_cast<int>(rng.Next() % 12);
            if (!ids.empty() && ids.back() == id) continue;
            if (ids.size() + 1 == n && ids.front() == id) continue;
            ids.push_back(id);
        }
        ASSERT_NO_FATAL_FAILURE(twins.Edit(rng, ids));
        if (step % 25 == 0) agree();
        for (int a = 0; a < 12; ++a) manySides = std::max(manySides, full.GetNumPolygonUsingEdge(&copy, w[a], w[(a + 1) % 12]));
    }
    agree();
    EXPECT_GE(manySides, 3);
    EXPECT_EQ(byVertex.GetNumEdge(), 0u);
    EXPECT_EQ(byVertex.edgeToPolygonTable.recordPool.GetCapacity(), 0);
    EXPECT_GT(full.GetNumEdge(), 0u);

    StdoutCapture cap;
    EXPECT_EQ(byVertex.FindPolygonListByEdge(&shell, v[0], v[1]), nullptr);
    EXPECT_EQ(byVertex.GetNeighborPolygon(&shell, shell.FindNextPolygon(nullptr), 0), nullptr);
    EXPECT_NE(cap.Take().find("dropped"), std::string::npos);
    KvShellEdgeHandle e = nullptr;
    EXPECT_EQ(byVertex.RewindEdgeIterator(&shell, e), KVERR);

    shell.DetachSearchTable();
    shell.AttachSearchTable(&byVertex);
    EXPECT_FALSE(byVertex.HoldsEdgeTable());
    EXPECT_EQ(byVertex.GetNumEdge(), 0u);
    agree();
}

// Edge records given back and entered again from the polygon list must be
// the ones a table holding them all along has: the same walk, each edge's
// ends in the same order and its polygons in the same order, whatever
// first needs them (the walk, the edge count, or an edit, among them
// corners turned in place, which the table is not told of; a count of the
// sides on an edge does not), and through the edits after. A table no
// longer as entering its list makes it keeps its records.
TEST(SearchTableProperty, DeferredEdgeRecordsAreEnteredAsAFullTableHoldsThem) {
    enum class First { kQuery, kWalk, kCount, kAdd, kDelete, kModify, kTurn };
    struct Case {
        const char* name;
        First first;
    };
    const Case cases[] = {{"query", First::kQuery},   {"walk", First::kWalk},     {"count", First::kCount},
                          {"added polygon", First::kAdd}, {"deleted polygon", First::kDelete},
                          {"changed polygon", First::kModify}, {"turned corners", First::kTurn}};
    auto walk = [](KvShell& s, const KvShellSearchTable& t) {
        s.Encache();
        return EdgeRowsByPosition(s, t);
    };
    auto nth = [](KvShell& s, int k) {
        KvShellPolygonHandle p = s.FindNextPolygon(nullptr);
        while (k-- > 0) p = s.FindNextPolygon(p);
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvRandom rng(23);
        TwinShells twins(rng, 10);
        KvShell &shell = twins.shell, &copy = twins.copy;
        const std::vector<KvShellVertexHandle>&v = twins.v, &w = twins.w;
        KvShellSearchTable deferred, full;
        shell.AttachSearchTable(&deferred);
        copy.AttachSearchTable(&full);
        // Polygons added after the attachment, a corner now and then twice:
        // edges of one side, of two and of three or more.
        for (int k = 0; k < 40; ++k) {
            std::vector<int> ids;
            const size_t n = 3 + rng.Next() % 2;
            while (ids.size() < n) {
                const int id = static_cast<int>(rng.Next() % 10);
                if ((!ids.empty() && ids.back() == id) || (ids.size() + 1 == n && ids.front() == id)) continue;
                ids.push_back(id);
            }
            shell.AddPolygon(static_cast<int64_t>(n), TwinShells::Corners(v, ids).data());
            copy.AddPolygon(static_cast<int64_t>(n), TwinShells::Corners(w, ids).data());
        }
        ASSERT_TRUE(deferred.DeferEdgeTable());
        EXPECT_TRUE(deferred.EdgeTableDeferred());
        EXPECT_EQ(deferred.edgeToPolygonTable.recordPool.GetCapacity(), 0);
        EXPECT_EQ(deferred.edgeToPolygonTable.nElement, 0);

        const std::vector<int> tri = {0, 1, 2};
        switch (c.first) {
            case First::kQuery:
                EXPECT_EQ(deferred.GetNumPolygonUsingEdge(&shell, v[3], v[4]),
                          full.GetNumPolygonUsingEdge(&copy, w[3], w[4]));
                break;
            case First::kWalk: {
                KvShellEdgeHandle e = nullptr;
                EXPECT_EQ(deferred.RewindEdgeIterator(&shell, e), KVOK);
                break;
            }
            case First::kCount:
                EXPECT_EQ(deferred.GetNumEdge(), full.GetNumEdge());
                break;
            case First::kAdd:
                shell.AddPolygon(3, TwinShells::Corners(v, tri).data());
                copy.AddPolygon(3, TwinShells::Corners(w, tri).data());
                break;
            case First::kDelete:
                shell.DeletePolygon(nth(shell, 5));
                copy.DeletePolygon(nth(copy, 5));
                break;
            case First::kModify:
                ASSERT_EQ(shell.ModifyPolygon(nth(shell, 7), 3, TwinShells::Corners(v, tri).data()), KVOK);
                ASSERT_EQ(copy.ModifyPolygon(nth(copy, 7), 3, TwinShells::Corners(w, tri).data()), KVOK);
                break;
            case First::kTurn:
                shell.InvertPolygon(nth(shell, 3));
                copy.InvertPolygon(nth(copy, 3));
                break;
        }
        // A count is worked out without the records, and a polygon at the
        // list's end leaves them as entering the list makes them.
        EXPECT_EQ(deferred.EdgeTableDeferred(), c.first == First::kQuery || c.first == First::kAdd);
        EXPECT_EQ(walk(shell, deferred), walk(copy, full));
        for (int step = 0; step < 60; ++step) {
            std::vector<int> ids;
            while (ids.size() < 3) {
                const int id = static_cast<int>(rng.Next() % 10);
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
            ASSERT_NO_FATAL_FAILURE(twins.Edit(rng, ids));
        }
        EXPECT_EQ(walk(shell, deferred), walk(copy, full));
        // Edited other than at the list's end, the records are kept.
        EXPECT_FALSE(deferred.DeferEdgeTable());
        EXPECT_GT(deferred.edgeToPolygonTable.recordPool.GetLive(), 0);
    }
}

// Edge records put off from the attachment: until the walk, an edge handle
// or an edit needs them, the polygons on an edge are worked out from those
// at one end and must be a full table's, in its order, for every kind of
// edge (open, shared, crowded, of a polygon with a corner twice), a list
// of more than two polygons included.
TEST(SearchTableProperty, EdgeRecordsPutOffAtAttachmentAnswerAsAFullTable) {
    KvRandom rng(41);
    TwinShells twins(rng, 12);
    KvShell &shell = twins.shell, &copy = twins.copy;
    const std::vector<KvShellVertexHandle>&v = twins.v, &w = twins.w;
    auto addBoth = [&](const std::vector<int>& ids) {
        shell.AddPolygon(static_cast<int64_t>(ids.size()), TwinShells::Corners(v, ids).data());
        copy.AddPolygon(static_cast<int64_t>(ids.size()), TwinShells::Corners(w, ids).data());
    };
    auto randomPolygon = [&] {
        std::vector<int> ids;
        const size_t n = 3 + rng.Next() % 2;
        while (ids.size() < n) {
            const int id = static_cast<int>(rng.Next() % 12);
            if ((!ids.empty() && ids.back() == id) || (ids.size() + 1 == n && ids.front() == id)) continue;
            ids.push_back(id);
        }
        return ids;
    };
    for (int k = 0; k < 30; ++k) addBoth(randomPolygon());
    KvShellSearchTable deferred, full;
    EXPECT_TRUE(deferred.DeferEdgeTable());
    shell.AttachSearchTable(&deferred);
    copy.AttachSearchTable(&full);
    // Polygons at the list's end after the attachment leave them put off.
    for (int k = 0; k < 10; ++k) addBoth(randomPolygon());
    ASSERT_TRUE(deferred.EdgeTableDeferred());
    EXPECT_EQ(deferred.edgeToPolygonTable.recordPool.GetCapacity(), 0);

    shell.Encache();
    copy.Encache();
    auto ids = [](KvShell& s, const KvShellPolygonView& list) {
        std::vector<int32_t> out;
        if (list)
            for (KvShellPolygonHandle p : list) out.push_back(s.GetPolygonIdFromHandle(p));
        return out;
    };
    int crowded[2] = {-1, -1};
    int64_t shared = 0;
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 12; ++b) {
            SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
            const KvShellPolygonView want = full.FindPolygonListByEdge(&copy, w[a], w[b]);
            EXPECT_EQ(deferred.GetNumPolygonUsingEdge(&shell, v[a], v[b]), want.GetN());
            EXPECT_EQ(deferred.GetNumPolygonUsingEdge(&shell, shell.GetSearchKey(v[a]), shell.GetSearchKey(v[b])),
                      want.GetN());
            if (want.GetN() > 2) {
                crowded[0] = a, crowded[1] = b;
                continue;
            }
            shared += want.GetN() == 2;
            const KvShellPolygonView got = deferred.FindPolygonListByEdge(&shell, v[a], v[b]);
            EXPECT_EQ(static_cast<bool>(got), static_cast<bool>(want));
            EXPECT_EQ(ids(shell, got), ids(copy, want));
            EXPECT_EQ(ids(shell, deferred.FindPolygonListByEdge(&shell, shell.GetSearchKey(v[a]),
                                                                shell.GetSearchKey(v[b]))),
                      ids(copy, want));
        }
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr), q = copy.FindNextPolygon(nullptr); p;
         p = shell.FindNextPolygon(p), q = copy.FindNextPolygon(q)) {
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellPolygonHandle across = deferred.GetNeighborPolygon(&shell, p, i);
            const KvShellPolygonHandle want = full.GetNeighborPolygon(&copy, q, i);
            EXPECT_EQ(across ? shell.GetPolygonIdFromHandle(across) : -1,
                      want ? copy.GetPolygonIdFromHandle(want) : -1);
            const auto& c = p->payload.vertexList;
            const auto& d = q->payload.vertexList;
            const KvShellPolygonHandle byEnds = deferred.GetNeighborPolygon(&shell, p, c[i], c[(i + 1) % n]);
            const KvShellPolygonHandle wantByEnds = full.GetNeighborPolygon(&copy, q, d[i], d[(i + 1) % n]);
            EXPECT_EQ(byEnds ? shell.GetPolygonIdFromHandle(byEnds) : -1,
                      wantByEnds ? copy.GetPolygonIdFromHandle(wantByEnds) : -1);
        }
    }
    EXPECT_GT(shared, 0);
    ASSERT_GE(crowded[0], 0);
    EXPECT_TRUE(deferred.EdgeTableDeferred());
    EXPECT_EQ(deferred.edgeToPolygonTable.recordPool.GetCapacity(), 0);

    // A view of polygons worked out holds them: a copy keeps them when the
    // view it came from is given another edge.
    KvShellPolygonHandle p0 = shell.FindNextPolygon(nullptr);
    const auto& c0 = p0->payload.vertexList;
    KvShellPolygonView first = deferred.FindPolygonListByEdge(&shell, c0[0], c0[1]);
    const KvShellPolygonView kept = first;
    const std::vector<int32_t> before = ids(shell, kept);
    first = deferred.FindPolygonListByEdge(&shell, c0[1], c0[2]);
    EXPECT_EQ(ids(shell, kept), before);
    EXPECT_EQ(ids(shell, *kept), before);

    const KvShellPolygonView many = deferred.FindPolygonListByEdge(&shell, v[crowded[0]], v[crowded[1]]);
    EXPECT_TRUE(deferred.EdgeTableDeferred());
    EXPECT_EQ(ids(shell, many), ids(copy, full.FindPolygonListByEdge(&copy, w[crowded[0]], w[crowded[1]])));
    EXPECT_EQ(deferred.GetNumEdge(), full.GetNumEdge());
    KvShellEdgeHandle e = nullptr, f = nullptr;
    while (full.FindNextEdge(&copy, f)) {
        ASSERT_EQ(deferred.FindNextEdge(&shell, e), KVOK);
        EXPECT_EQ(ids(shell, deferred.FindPolygonListByEdge(&shell, e)),
                  ids(copy, full.FindPolygonListByEdge(&copy, f)));
    }
    // A new attachment puts them off again.
    shell.DetachSearchTable();
    shell.AttachSearchTable(&deferred);
    EXPECT_TRUE(deferred.EdgeTableDeferred());
}

// Each edge's polygons by the ids of its ends (lower first), in the table's
// order: what any walk order leaves the same.
std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> EdgeListsByEnds(KvShell& s, const KvShellSearchTable& t) {
    s.Encache();
    std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> out;
    for (const std::vector<int32_t>& row : EdgeRowsByPosition(s, t))
        out[{std::min(row[0], row[1]), std::max(row[0], row[1])}] = std::vector<int32_t>(row.begin() + 2, row.end());
    return out;
}

// Edge records kept off through edits: every answer on an edge (its
// polygons in order, their number, a neighbour) is a full table's after
// each kind of edit the remesh makes (new polygons at the list's end,
// changed, deleted, frozen and melted or deleted frozen, a vertex deleted),
// with polygons of a corner twice and edges of three or more polygons,
// while no record is held. The walk then enters them with each edge's
// polygons as the full table has them, and later edits keep it so.
TEST(SearchTableProperty, EdgeRecordsKeptOffThroughEditsAnswerAsAFullTable) {
    KvRandom rng(57);
    TwinShells twins(rng, 9);
    KvShell &shell = twins.shell, &copy = twins.copy;
    const std::vector<KvShellVertexHandle>&v = twins.v, &w = twins.w;
    KvShellSearchTable deferred, full;
    shell.AttachSearchTable(&deferred);
    copy.AttachSearchTable(&full);
    auto randomPolygon = [&](int from) {
        std::vector<int> ids;
        const size_t n = 3 + rng.Next() % 2;
        while (ids.size() < n) {
            const int id = from + static_cast<int>(rng.Next() % static_cast<uint32_t>(9 - from));
            if ((!ids.empty() && ids.back() == id) || (ids.size() + 1 == n && ids.front() == id)) continue;
            ids.push_back(id);
        }
        return ids;
    };
    for (int k = 0; k < 30; ++k) {
        const std::vector<int> ids = randomPolygon(0);
        shell.AddPolygon(static_cast<int64_t>(ids.size()), TwinShells::Corners(v, ids).data());
        copy.AddPolygon(static_cast<int64_t>(ids.size()), TwinShells::Corners(w, ids).data());
    }
    ASSERT_TRUE(deferred.DeferEdgeTableThroughEdits());
    auto nth = [](KvShell& s, uint32_t k) {
        KvShellPolygonHandle p = s.FindNextPolygon(nullptr);
        while (k-- > 0) p = s.FindNextPolygon(p);
        return p;
    };
    int from = 0;  // vertices below it are deleted
    int64_t crowded = 0, shared = 0;
    auto compare = [&] {
        shell.Encache();
        copy.Encache();
        auto ids = [](KvShell& s, const KvShellPolygonView& list) {
            std::vector<int32_t> out;
            if (list)
                for (KvShellPolygonHandle p : list) out.push_back(s.GetPolygonIdFromHandle(p));
            return out;
        };
        for (int a = from; a < 9; ++a)
            for (int b = from; b < 9; ++b) {
                const KvShellPolygonView want = full.FindPolygonListByEdge(&copy, w[a], w[b]);
                crowded += want.GetN() > 2;
                shared += want.GetN() == 2;
                ASSERT_EQ(ids(shell, deferred.FindPolygonListByEdge(&shell, v[a], v[b])), ids(copy, want))
                    << a << " " << b;
                ASSERT_EQ(deferred.GetNumPolygonUsingEdge(&shell, v[a], v[b]), want.GetN());
            }
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr), q = copy.FindNextPolygon(nullptr); p;
             p = shell.FindNextPolygon(p), q = copy.FindNextPolygon(q))
            for (int64_t i = 0; i < shell.GetNumVertexOfPolygon(p); ++i) {
                const KvShellPolygonHandle across = deferred.GetNeighborPolygon(&shell, p, i);
                const KvShellPolygonHandle want = full.GetNeighborPolygon(&copy, q, i);
                ASSERT_EQ(across ? shell.GetPolygonIdFromHandle(across) : -1,
                          want ? copy.GetPolygonIdFromHandle(want) : -1);
            }
    };
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        const uint32_t op = rng.Next() % 6;
        if (op < 4) {
            ASSERT_NO_FATAL_FAILURE(twins.Edit(rng, randomPolygon(from)));
        } else {
            const uint32_t at = rng.Next() % static_cast<uint32_t>(shell.GetNumPolygon());
            KvShellPolygonHandle p = nth(shell, at), q = nth(copy, at);
            ASSERT_EQ(shell.FreezePolygon(p), KVOK);
            ASSERT_EQ(copy.FreezePolygon(q), KVOK);
            if (op == 4) {
                ASSERT_EQ(shell.MeltPolygon(p), KVOK);
                ASSERT_EQ(copy.MeltPolygon(q), KVOK);
            } else {
                ASSERT_EQ(shell.DeleteFrozenPolygon(p), KVOK);
                ASSERT_EQ(copy.DeleteFrozenPolygon(q), KVOK);
            }
        }
        if (step == 60) {
            // Vertex 0 goes with its polygons.
            for (KvShell* s : {&shell, &copy}) {
                const KvShellVertexHandle gone = s == &shell ? v[0] : w[0];
                for (KvShellPolygonHandle p = s->FindNextPolygon(nullptr), next; p; p = next) {
                    next = s->FindNextPolygon(p);
                    const auto& c = p->payload.vertexList;
                    if (std::find(c.begin(), c.end(), gone) != c.end()) s->DeletePolygon(p);
                }
                ASSERT_EQ(s->DeleteVertex(gone), KVOK);
            }
            from = 1;
        }
        ASSERT_NO_FATAL_FAILURE(compare());
        ASSERT_TRUE(deferred.EdgeTableDeferred());
        ASSERT_EQ(deferred.edgeToPolygonTable.recordPool.GetCapacity(), 0);
    }
    EXPECT_GT(crowded, 0);
    EXPECT_GT(shared, 0);
    EXPECT_EQ(deferred.GetNumEdge(), full.GetNumEdge());
    EXPECT_FALSE(deferred.EdgeTableDeferred());
    EXPECT_EQ(EdgeListsByEnds(shell, deferred), EdgeListsByEnds(copy, full));
    for (int step = 0; step < 40; ++step) ASSERT_NO_FATAL_FAILURE(twins.Edit(rng, randomPolygon(from)));
    EXPECT_EQ(EdgeListsByEnds(shell, deferred), EdgeListsByEnds(copy, full));
    // Records not as entered are not given back.
    EXPECT_FALSE(deferred.DeferEdgeTableThroughEdits());
}

// The first edge queries after the deferral may come from several threads
// at once: one enters the records and every thread gets a full table's
// answers. A detached table finds no edge; attached anew it holds them.
TEST(SearchTableLife, DeferredEdgeRecordsAnswerQueriesOnSeveralThreads) {
    KvRandom rng(31);
    TwinShells twins(rng, 12);
    KvShell &shell = twins.shell, &copy = twins.copy;
    KvShellSearchTable deferred, full;
    shell.AttachSearchTable(&deferred);
    copy.AttachSearchTable(&full);
    for (int k = 0; k < 60; ++k) {
        const std::vector<int> ids = {k % 12, (k * 5 + 1) % 12, (k * 7 + 3) % 12};
        if (ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2]) continue;
        shell.AddPolygon(3, TwinShells::Corners(twins.v, ids).data());
        copy.AddPolygon(3, TwinShells::Corners(twins.w, ids).data());
    }
    std::vector<int64_t> want;
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 12; ++b) want.push_back(full.GetNumPolygonUsingEdge(&copy, twins.w[a], twins.w[b]));
    ASSERT_TRUE(deferred.DeferEdgeTable());
    std::vector<std::vector<int64_t>> got(4);
    std::vector<std::thread> threads;
    for (auto& counts : got)
        threads.emplace_back([&, out = &counts] {
            for (int a = 0; a < 12; ++a)
                for (int b = 0; b < 12; ++b)
                    out->push_back(deferred.GetNumPolygonUsingEdge(&shell, twins.v[a], twins.v[b]));
        });
    for (std::thread& t : threads) t.join();
    for (const auto& counts : got) EXPECT_EQ(counts, want);
    EXPECT_EQ(deferred.GetNumEdge(), full.GetNumEdge());

    ASSERT_TRUE(deferred.DeferEdgeTable());
    shell.DetachSearchTable();
    StdoutCapture cap;
    EXPECT_EQ(deferred.FindPolygonListByEdge(&shell, twins.v[0], twins.v[1]), nullptr);
    EXPECT_NE(cap.Take().find("dropped"), std::string::npos);
    shell.AttachSearchTable(&deferred);
    EXPECT_FALSE(deferred.EdgeTableDeferred());
    EXPECT_EQ(deferred.GetNumEdge(), full.GetNumEdge());
}

// Key tables put off until the first look-up by key answer as tables kept
// all along: items that came, went, or were frozen and melted meanwhile,
// items held before the deferral (not listed twice), and edits after the
// tables are made.
TEST(SearchTableLife, DeferredKeyTablesAnswerAsKeptOnes) {
    TenVertices f;
    KvShell& s = f.shell;
    KvShellPolygonHandle kept = AddPolygon(s, {f.v[1], f.v[2], f.v[3]});
    f.table.DeferKeyTables();
    EXPECT_TRUE(f.table.KeyTablesDeferred());
    KvShellPolygonHandle gone = AddPolygon(s, {f.v[4], f.v[5], f.v[6]});
    KvShellPolygonHandle late = AddPolygon(s, {f.v[2], f.v[3], f.v[7]});
    KvShellVertexHandle added = s.AddVertex(KvVec3(5, 5, 0));
    const uint32_t goneKey = s.GetSearchKey(gone), v10Key = s.GetSearchKey(f.v[10]);
    s.DeletePolygon(gone);
    s.DeleteVertex(f.v[10]);
    s.FreezeVertex(f.v[9]);
    s.FreezeVertex(f.v[8]);
    s.MeltVertex(f.v[8]);
    EXPECT_EQ(f.table.vertexTable.nElement + f.table.polygonTable.nElement, 0);

    for (KvShellVertexHandle v = s.FindNextVertex(nullptr); v; v = s.FindNextVertex(v))
        EXPECT_EQ(f.table.FindVertex(&s, s.GetSearchKey(v)), v);
    EXPECT_FALSE(f.table.KeyTablesDeferred());
    EXPECT_EQ(f.table.vertexTable.nElement, s.GetNumVertex());
    EXPECT_EQ(f.table.polygonTable.nElement, 2);
    EXPECT_EQ(f.table.FindVertex(&s, s.GetSearchKey(added)), added);
    EXPECT_EQ(f.table.FindVertex(&s, v10Key), nullptr);
    EXPECT_EQ(f.table.FindVertex(&s, s.GetSearchKey(f.v[9])), nullptr);
    EXPECT_EQ(f.table.FindPolygon(&s, s.GetSearchKey(kept)), kept);
    EXPECT_EQ(f.table.FindPolygon(&s, s.GetSearchKey(late)), late);
    EXPECT_EQ(f.table.FindPolygon(&s, goneKey), nullptr);

    // Made, the tables follow the edits again.
    const uint32_t keptKey = s.GetSearchKey(kept);
    s.DeletePolygon(kept);
    KvShellPolygonHandle fresh = AddPolygon(s, {f.v[1], f.v[5], f.v[6]});
    EXPECT_EQ(f.table.FindPolygon(&s, keptKey), nullptr);
    EXPECT_EQ(f.table.FindPolygon(&s, s.GetSearchKey(fresh)), fresh);
    EXPECT_EQ(f.table.polygonTable.nElement, 2);

    // Dropped tables stay dropped; a detached table finds nothing and makes
    // its tables from the shell it is attached to next.
    KvShellSearchTable dropped, detached;
    KvShell other;
    dropped.DropKeyTables();
    dropped.DeferKeyTables();
    EXPECT_FALSE(dropped.KeyTablesDeferred());
    detached.DeferKeyTables();
    EXPECT_EQ(detached.FindVertex(&other, 1), nullptr);
    EXPECT_TRUE(detached.KeyTablesDeferred());
    KvShellVertexHandle first = other.AddVertex(KvVec3(0, 0, 0));
    other.AttachSearchTable(&detached);
    EXPECT_EQ(detached.FindVertex(&other, other.GetSearchKey(first)), first);
    other.DetachSearchTable();
}

}  // namespace

namespace {

// A merged triangle soup: most vertex entries were given back to the pools;
// moving the rest into storage of their size must keep every list and its
// order, and the table must go on taking edits.
TEST(SearchTableProperty, ReleasingFreedEntriesKeepsEveryListAndItsOrder) {
    KvShell shell;
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    constexpr int kCells = 30;  // 5,400 soup corners: more than a pool's first blocks
    std::map<std::pair<int, int>, KvShellVertexHandle> first;
    std::vector<std::vector<KvShellVertexHandle>> merged;
    std::vector<KvShellPolygonHandle> polygons;
    auto corner = [&](int i, int j, std::vector<KvShellVertexHandle>& to) {
        KvShellVertexHandle v = shell.AddVertex(KvVec3(i, j, 0));
        first.emplace(std::make_pair(i, j), v);
        to.push_back(first[{i, j}]);
        return v;
    };
    for (int i = 0; i < kCells; ++i)
        for (int j = 0; j < kCells; ++j)
            for (int half = 0; half < 2; ++half) {
                std::vector<KvShellVertexHandle> to;
                const int c[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
                KvShellVertexHandle soup[3];
                for (int k = 0; k < 3; ++k) soup[k] = corner(i + c[half][k][0], j + c[half][k][1], to);
                polygons.push_back(shell.AddPolygon(3, soup));
                merged.push_back(to);
            }
    for (size_t k = 0; k < polygons.size(); ++k) ASSERT_EQ(shell.ModifyPolygon(polygons[k], 3, merged[k].data()), 1);

    const OrderedView before = Ordered(shell, table);
    ASSERT_EQ(before.joined.size(), static_cast<size_t>((kCells + 1) * (kCells + 1)));
    table.ReleaseFreedEntries();
    EXPECT_TRUE(Ordered(shell, table) == before);
    table.ReleaseFreedEntries();  // nothing left to give back
    EXPECT_TRUE(Ordered(shell, table) == before);

    // Edits after the move, checked against a table attached afresh.
    for (size_t k = 0; k < polygons.size(); k += 3) shell.DeletePolygon(polygons[k]);
    KvShellVertexHandle fan[3] = {first[{0, 0}], first[{kCells, kCells}], first[{0, kCells}]};
    shell.AddPolygon(3, fan);
    KvShell copy;
    KvShellSearchTable fresh;
    copy.AttachSearchTable(&fresh);
    std::map<KvShellVertexHandle, KvShellVertexHandle> to;
    for (auto v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
        to[v] = copy.AddVertex(v->payload.position);
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        std::vector<KvShellVertexHandle> c;
        for (auto v : p->payload.vertexList) c.push_back(to[v]);
        copy.AddPolygon(static_cast<int64_t>(c.size()), c.data());
    }
    EXPECT_TRUE(View(shell, table) == View(copy, fresh));
}

}  // namespace

namespace {

// A shell for a mass merge: copies of a dozen positions, polygons of three
// to five of them (distinct vertices, some at one position, so that a few
// lose corners or go), and the merge's map onto the first vertex at each
// position. Built the same from a seed, keys included.
struct MergeCase {
    KvShell shell;
    KvShellSearchTable table;
    std::map<KvShellVertexHandle, KvShellVertexHandle> to;
    std::vector<KvShellPolygonHandle> polygons;
    std::vector<uint64_t> bits;
    KvShellDroppedKeys dropped;

    // deferAt: the polygon from which on the joined vertices are only
    // noted (-1: never).
    explicit MergeCase(unsigned seed, int deferAt = -1) {
        KvRandom rng(seed);
        shell.AttachSearchTable(&table);
        std::map<int, KvShellVertexHandle> first;
        std::vector<KvShellVertexHandle> all;
        for (int i = 0; i < 60; ++i) {
            const int at = static_cast<int>(rng.Next() % 12);
            all.push_back(shell.AddVertex(KvVec3(at % 4, at / 4, 0)));
            first.emplace(at, all.back());
            to[all.back()] = first[at];
        }
        for (int k = 0; k < 90; ++k) {
            if (k == deferAt) table.DeferJoinedVertices();
            std::vector<KvShellVertexHandle> c;
            const size_t n = 3 + rng.Next() % 3;
            while (c.size() < n) {
                // Every third polygon mostly on vertices that stay.
                KvShellVertexHandle v = all[rng.Next() % all.size()];
                if (k % 3 == 0) v = to[v];
                if (std::find(c.begin(), c.end(), v) == c.end()) c.push_back(v);
            }
            polygons.push_back(shell.AddPolygon(static_cast<int64_t>(c.size()), c.data()));
        }
        uint32_t limit = 0;
        for (const auto& [v, r] : to) limit = std::max(limit, shell.GetSearchKey(v) + 1);
        bits.assign(limit / 64 + 1, 0);
        for (const auto& [v, r] : to)
            if (r != v) bits[shell.GetSearchKey(v) / 64] |= uint64_t(1) << (shell.GetSearchKey(v) % 64);
        dropped = {bits.data(), limit};
    }
    // The merged corners of p without neighbours repeated (cyclic); empty
    // when none changes.
    std::vector<KvShellVertexHandle> Merged(KvShellPolygonHandle p) {
        std::vector<KvShellVertexHandle> c;
        bool changed = false;
        for (KvShellVertexHandle v : p->payload.vertexList) {
            changed |= to[v] != v;
            if (c.empty() || c.back() != to[v]) c.push_back(to[v]);
        }
        while (c.size() > 1 && c.back() == c.front()) c.pop_back();
        return changed ? c : std::vector<KvShellVertexHandle>{};
    }
    // Rewrites every polygon that changes in list order, deleting those left
    // with fewer than three corners; `skip` says which keep their corners.
    template <typename F>
    void Rewrite(F skip) {
        for (KvShellPolygonHandle p : polygons) {
            const std::vector<KvShellVertexHandle> c = Merged(p);
            if (c.empty() || skip(p)) continue;
            if (c.size() < 3)
                shell.DeletePolygon(p);
            else
                ASSERT_EQ(shell.ModifyPolygon(p, static_cast<int64_t>(c.size()), c.data()), 1);
        }
    }
    // Every ordered list of the table in list positions.
    std::vector<std::vector<int32_t>> Positions() {
        shell.Encache();
        const OrderedView view = Ordered(shell, table);
        std::vector<std::vector<int32_t>> out;
        for (const auto& [a, b, ps] : view.edges) {
            out.push_back({shell.GetVertexIdFromHandle(a), shell.GetVertexIdFromHandle(b)});
            for (KvShellPolygonHandle p : ps) out.back().push_back(shell.GetPolygonIdFromHandle(p));
        }
        for (const auto& [v, ps] : view.polygonsAt) {
            out.push_back({-1, shell.GetVertexIdFromHandle(v)});
            for (KvShellPolygonHandle p : ps) out.back().push_back(shell.GetPolygonIdFromHandle(p));
        }
        for (const auto& [v, joined] : view.joined) {
            out.push_back({-2, shell.GetVertexIdFromHandle(v)});
            for (const auto& [w, uses] : joined) {
                out.back().push_back(shell.GetVertexIdFromHandle(w));
                out.back().push_back(uses);
            }
        }
        std::sort(out.begin() + static_cast<long>(view.edges.size()), out.end());  // the edge walk keeps its order
        return out;
    }
};

// Rewrites made after the merged vertices were dropped from the table must
// leave every list as the rewrites one by one leave it, orders and use
// counts included: later steps walk these lists.
TEST(SearchTableMerge, DroppingTheMergedVerticesFirstLeavesTheListsOfRewritesOneByOne) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        MergeCase dropping(seed), oneByOne(seed);
        StdoutCapture cap;
        dropping.table.BeginDrop(dropping.dropped);
        dropping.Rewrite([](KvShellPolygonHandle) { return false; });
        dropping.table.EndDrop();
        oneByOne.Rewrite([](KvShellPolygonHandle) { return false; });
        EXPECT_EQ(cap.Take(), "");
        EXPECT_EQ(dropping.Positions(), oneByOne.Positions());
        EXPECT_EQ(dropping.table.GetNumEdge(), oneByOne.table.GetNumEdge());
        EXPECT_EQ(dropping.table.vertexToEdgeTable.nElement, oneByOne.table.vertexToEdgeTable.nElement);
        EXPECT_EQ(dropping.table.vertexToPolygonTable.nElement, oneByOne.table.vertexToPolygonTable.nElement);
        EXPECT_LT(dropping.shell.GetNumPolygon(), 90);  // some polygons went
    }
}

// Joined vertices noted while polygons come, and entered at the merge
// (only at the vertices it keeps) or at the first other edit, leave every
// list as entering them at once does: from the first polygon on, or on top
// of entries already there.
TEST(SearchTableMerge, DeferredJoinedVerticesLeaveTheListsOfATableKeptAllAlong) {
    struct Case {
        int deferAt;
        bool dropping;
    };
    for (const Case c : {Case{0, true}, Case{40, true}, Case{0, false}, Case{40, false}})
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "from " << c.deferAt << (c.dropping ? " dropping" : "") << " seed "
                                            << seed);
            MergeCase deferred(seed, c.deferAt), kept(seed);
            EXPECT_TRUE(deferred.table.JoinedVerticesDeferred());
            StdoutCapture cap;
            for (MergeCase* m : {&deferred, &kept}) {
                if (c.dropping) m->table.BeginDrop(m->dropped);
                m->Rewrite([](KvShellPolygonHandle) { return false; });
                if (c.dropping) m->table.EndDrop();
            }
            EXPECT_EQ(cap.Take(), "");
            EXPECT_FALSE(deferred.table.JoinedVerticesDeferred());
            EXPECT_EQ(deferred.Positions(), kept.Positions());
            EXPECT_EQ(deferred.table.vertexToEdgeTable.nElement, kept.table.vertexToEdgeTable.nElement);
        }
    // A query enters the notes as well; a shell clean-up drops them with
    // everything else.
    MergeCase queried(7, 0), kept(7);
    for (KvShellVertexHandle v = queried.shell.FindNextVertex(nullptr), w = kept.shell.FindNextVertex(nullptr); v;
         v = queried.shell.FindNextVertex(v), w = kept.shell.FindNextVertex(w)) {
        const KvShellVtxToEdgTableValues* a = queried.table.FindEdgeListByVertex(&queried.shell, v);
        const KvShellVtxToEdgTableValues* b = kept.table.FindEdgeListByVertex(&kept.shell, w);
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a) {
            EXPECT_EQ(a->GetN(), b->GetN());
        }
    }
    EXPECT_EQ(queried.Positions(), kept.Positions());
    MergeCase cleaned(7, 0);
    cleaned.shell.CleanUp();
    KvShellVertexHandle x = cleaned.shell.AddVertex(KvVec3(0, 0, 0));
    KvShellVertexHandle y = cleaned.shell.AddVertex(KvVec3(1, 0, 0));
    KvShellVertexHandle z = cleaned.shell.AddVertex(KvVec3(0, 1, 0));
    AddPolygon(cleaned.shell, {x, y, z});
    EXPECT_EQ(cleaned.table.vertexToEdgeTable.nElement, 0);
    const KvShellVtxToEdgTableValues* joined = cleaned.table.FindEdgeListByVertex(&cleaned.shell, y);
    ASSERT_NE(joined, nullptr);
    ASSERT_EQ(joined->GetN(), 2);
    EXPECT_EQ((*joined)[0].vertex, x);
    EXPECT_EQ((*joined)[1].vertex, z);
    EXPECT_EQ(cleaned.table.vertexToEdgeTable.nElement, 6);
}

// A polygon whose rewrite failed keeps its merged corners: given back to
// the table, they leave it as a table made afresh for the shell.
TEST(SearchTableMerge, APolygonLeftUnchangedWhileDroppingIsWholeInTheTableAgain) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        MergeCase m(seed);
        StdoutCapture cap;
        m.table.BeginDrop(m.dropped);
        int k = 0, kept = 0;
        m.Rewrite([&](KvShellPolygonHandle p) {
            if (++k % 4 != 0) return false;
            EXPECT_EQ(m.table.RestoreDroppedCorners(&m.shell, p), KVOK);
            ++kept;
            return true;
        });
        m.table.EndDrop();
        EXPECT_EQ(cap.Take(), "");
        EXPECT_GT(kept, 5);
        KvShell copy(m.shell);
        KvShellSearchTable fresh;
        copy.AttachSearchTable(&fresh);
        EXPECT_TRUE(View(m.shell, m.table) == View(copy, fresh));
    }
}

// A table attached to a shell that has polygons enters their joined
// vertices only when first reached: whatever reaches it first (a query, an
// edit it is told of, corners turned in place, a mass merge) must leave
// every list as entering them at the attachment did, orders included.
TEST(SearchTableMerge, JoinedVerticesPutOffAtAttachmentLeaveTheListsOfATableFilledAtOnce) {
    struct Case {
        const char* name;
        void (*edit)(MergeCase&);
    };
    const Case cases[] = {
        {"query", [](MergeCase&) {}},
        {"turn", [](MergeCase& m) { m.shell.InvertPolygon(m.polygons[45]); }},
        {"rewrite", [](MergeCase& m) {
             const KvShellVertexHandle* c = m.polygons[45]->payload.vertexList.GetArray();
             const KvShellVertexHandle rotated[3] = {c[2], c[0], c[1]};
             ASSERT_EQ(m.shell.ModifyPolygon(m.polygons[45], 3, rotated), KVOK);
         }},
        {"delete", [](MergeCase& m) { m.shell.DeletePolygon(m.polygons[45]); }},
        {"add", [](MergeCase& m) {
             const KvShellVertexHandle* c = m.polygons[45]->payload.vertexList.GetArray();
             const KvShellVertexHandle back[3] = {c[2], c[1], c[0]};
             ASSERT_NE(m.shell.AddPolygon(3, back), nullptr);
         }},
        {"freeze and melt", [](MergeCase& m) {
             m.shell.FreezePolygon(m.polygons[45]);
             m.shell.MeltPolygon(m.polygons[45]);
         }},
        {"note", [](MergeCase& m) {
             m.table.DeferJoinedVertices();
             m.shell.InvertPolygon(m.polygons[20]);
             const KvShellVertexHandle* c = m.polygons[45]->payload.vertexList.GetArray();
             const KvShellVertexHandle back[3] = {c[2], c[1], c[0]};
             ASSERT_NE(m.shell.AddPolygon(3, back), nullptr);
         }},
        {"merge", [](MergeCase& m) {
             m.table.BeginDrop(m.dropped);
             m.Rewrite([](KvShellPolygonHandle) { return false; });
             m.table.EndDrop();
         }},
    };
    for (const Case& c : cases)
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            MergeCase late(seed), filled(seed);
            StdoutCapture cap;
            for (MergeCase* m : {&late, &filled}) {
                m->shell.DetachSearchTable();
                m->shell.AttachSearchTable(&m->table);
            }
            // A query right after the attachment fills the reference at once.
            ASSERT_NE(filled.table.FindEdgeListByVertex(&filled.shell, filled.polygons[0]->payload.vertexList[0]),
                      nullptr);
            EXPECT_EQ(late.table.vertexToEdgeTable.nElement, 0);
            c.edit(late);
            c.edit(filled);
            EXPECT_EQ(cap.Take(), "");
            EXPECT_EQ(late.Positions(), filled.Positions());
            EXPECT_EQ(late.table.vertexToEdgeTable.nElement, filled.table.vertexToEdgeTable.nElement);
        }
    // Detached before anything reached them, they are gone: a query says so
    // and finds nothing, and an attachment fills the table again.
    MergeCase detached(4);
    detached.shell.DetachSearchTable();
    detached.shell.AttachSearchTable(&detached.table);
    detached.shell.DetachSearchTable();
    const KvShellVertexHandle v = detached.polygons[0]->payload.vertexList[0];
    StdoutCapture cap;
    EXPECT_EQ(detached.table.FindEdgeListByVertex(&detached.shell, v), nullptr);
    EXPECT_NE(cap.Take(), "");
    detached.shell.AttachSearchTable(&detached.table);
    EXPECT_NE(detached.table.FindEdgeListByVertex(&detached.shell, v), nullptr);
}

// Removing many keys in one sweep leaves the others where a look-up finds
// them, with or without the slots halving.
TEST(SearchKeyTable, RemovingManyKeysInOneSweepKeepsTheRestFound) {
    for (const int kept : {1, 3, 7}) {
        SCOPED_TRACE(kept);
        KvShellKeyTable<uint64_t> table(16);
        for (uint32_t key = 0; key < 4000; ++key) table.AddElement(key * 7919u, key + 1);
        int64_t asked = 0;
        table.RemoveIf([&](uint32_t key, uint64_t value) { return value % 8 >= static_cast<uint64_t>(kept) && key != 0; },
                       [&](uint32_t, uint64_t) { ++asked; });
        EXPECT_GT(asked, 0);
        int64_t left = 0;
        for (uint32_t key = 0; key < 4000; ++key) {
            const uint64_t* v = table.FindValue(key * 7919u);
            const bool stays = (key + 1) % 8 < static_cast<uint64_t>(kept) || key == 0;
            ASSERT_EQ(v != nullptr, stays) << key;
            if (v) {
                EXPECT_EQ(*v, key + 1);
            }
            left += stays;
        }
        EXPECT_EQ(table.nElement, left);
    }
}

}  // namespace
