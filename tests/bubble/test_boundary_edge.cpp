// Const edges added by rule before placement (open boundaries, every open
// edge, face-group borders, guillotine planes) and the feature-edge chains
// of a region remesh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bubble/pack_run_main.h"
#include "bubble/store.h"
#include "driver/data_exchange.h"
#include "foundation/log_file.h"
#include "shell/ext_info.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::BubbleTest;
using Handles = std::vector<KvShellVertexHandle>;
using Ids = std::vector<int>;

class BoundaryEdgeTest : public BubbleTest {};

// A const edge reduced to plain values. The ordering lets lists of chains be sorted, so a
// comparison does not depend on the order in which the store made them.
struct Chain {
    int loop = 0;
    Ids ids;
    bool operator<(const Chain& o) const { return loop != o.loop ? loop < o.loop : ids < o.ids; }
    bool operator==(const Chain& o) const { return loop == o.loop && ids == o.ids; }
};

// The vertex ids of a chain read from whichever end (and, for a loop, from
// whichever vertex) gives the smallest sequence.
Chain Canonical(int loop, Ids ids) {
    // Collects the possible readings and returns the smallest. The open chain 8, 7 becomes 7, 8;
    // the loop 9, 10, 6, 5 becomes 5, 6, 10, 9, since 6 is smaller than 9 as the second entry.
    std::vector<Ids> readings;
    const size_t n = ids.size();
    for (int pass = 0; pass < 2; ++pass) {
        // An open chain can start at its end alone, giving two readings over both passes. A loop
        // of n vertices may start anywhere, giving 2 * n, so it needs at least one vertex for a
        // smallest reading to exist.
        for (size_t s = 0; s < (loop ? n : 1); ++s) {
            Ids r;
            for (size_t i = 0; i < n; ++i) r.push_back(ids[(s + i) % n]);
            readings.push_back(r);
        }
        std::reverse(ids.begin(), ids.end());
    }
    return {loop, *std::min_element(readings.begin(), readings.end())};
}

// The id of a vertex is its index in the list the mesh maker returned, which lets the expected
// chains be written as small numbers.
std::map<KvShellVertexHandle, int> IdOf(const Handles& v) {
    std::map<KvShellVertexHandle, int> id;
    for (size_t i = 0; i < v.size(); ++i) id[v[i]] = static_cast<int>(i);
    return id;
}

std::vector<Chain> Chains(KvBubbleStore& store, const Handles& v) {
    const std::map<KvShellVertexHandle, int> id = IdOf(v);
    std::vector<Chain> out;
    for (KvBubbleEdgeGroup* g : kvtest::ConstEdges(store)) {
        Ids ids;
        // A chain through a vertex that is not in v makes at() throw, so it fails the test instead
        // of slipping through with a made-up id.
        for (KvShellVertexHandle h : g->vertexList) ids.push_back(id.at(h));
        out.push_back(Canonical(g->isLoop, ids));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Expected chains pass through the same normal form as the found ones, so the tables may list them
// in whatever direction and order reads best.
std::vector<Chain> Sorted(std::vector<Chain> c) {
    for (Chain& x : c) x = Canonical(x.loop, x.ids);
    std::sort(c.begin(), c.end());
    return c;
}

// The group is picked from the mean of the corners. For the convex polygons used here it lies
// strictly inside, so a test such as c.x < 1 never has to decide a point on the dividing line.
void SetGroups(KvBubbleStore& store, const std::function<int(const KvVec3&)>& groupOfCentroid) {
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
        KvVec3 c;
        for (KvShellVertexHandle h : p->payload.vertexList) c = c + h->payload.position;
        store.shell.GetPolygon(p)->faceGroupId = groupOfCentroid(c * (1.0 / p->payload.vertexList.GetN()));
    }
}

TEST_F(BoundaryEdgeTest, OpenEdgeChainsBecomeConstEdges) {
    struct Case {
        const char* what;
        std::function<Handles(KvShell&)> make;
        // The ids of const edges that exist before the scan. Their sides are no longer free, so a
        // rim that would close into a loop is left as an open chain.
        std::vector<Ids> given;  // const edges before the run
        std::vector<Chain> expected;
    };
    // In the grid of three, the ids run 0 to 2, 3 to 5 and 6 to 8 by row, and 4 is the centre.
    // With 0, 1, 2 already taken, the rest of the rim runs from 2 round to 0.
    const Case cases[] = {
        {"the rim of a grid is one loop", [](KvShell& s) { return kvtest::MakeGrid(s, 3); }, {},
         {{1, {0, 1, 2, 5, 8, 7, 6, 3}}}},
        {"a const edge on the rim leaves an open chain",
         [](KvShell& s) { return kvtest::MakeGrid(s, 3); },
         {{0, 1, 2}},
         {{0, {0, 1, 2}}, {0, {2, 5, 8, 7, 6, 3, 0}}}},
        {"two rims give two loops",
         [](KvShell& s) {
             Handles v = kvtest::MakeGrid(s, 3);
             const Handles w = kvtest::MakeGrid(s, 3);
             // The second grid is appended behind the nine vertices of the first, so its ids are
             // those of the first plus 9: the loop 0, 1, 2, 5 becomes 9, 10, 11, 14.
             v.insert(v.end(), w.begin(), w.end());
             return v;
         },
         {},
         {{1, {0, 1, 2, 5, 8, 7, 6, 3}}, {1, {9, 10, 11, 14, 17, 16, 15, 12}}}},
        {"a closed box has no open edge", [](KvShell& s) { return kvtest::MakeBox(s, 1.0); }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvBubbleStore store;
        const Handles v = c.make(store.shell);
        std::vector<Chain> expected = c.expected;
        for (const Ids& g : c.given) {
            Handles h;
            for (int i : g) h.push_back(v[i]);
            ASSERT_NE(kvtest::MakeConstEdge(store, 0, h), nullptr);
        }
        kvtest::StdoutCapture printed;
        EXPECT_EQ(store.AutoCreateBoundaryEdgeForSurfaceRemesh(), KVOK);
        EXPECT_NE(printed.Take().find("Extracting Boundary Edge\n"), std::string::npos);
        EXPECT_EQ(Chains(store, v), Sorted(expected));
        // This goes over the given const edge as well, so the one made by the fixture must carry
        // the same id and flags as those made by the scan.
        for (KvBubbleEdgeGroup* g : kvtest::ConstEdges(store)) {
            EXPECT_EQ(g->id, -1);
            EXPECT_EQ(g->noBubble, 0);
            EXPECT_EQ(g->snapToVertex, 0);
        }
    }
}

TEST_F(BoundaryEdgeTest, EveryOpenEdgeAloneAndEveryVertexMarked) {
    for (int noBubble : {0, 1}) {
        SCOPED_TRACE(noBubble);
        KvBubbleStore store;
        const Handles v = kvtest::MakeGrid(store.shell, 3);
        EXPECT_EQ(store.ConstrainAllBoundaryEdge(noBubble), KVOK);
        // The rim is the same as in the test above, but here its eight sides are expected as eight
        // separate chains of two vertices, none of them joined into a loop.
        EXPECT_EQ(Chains(store, v), Sorted({{0, {0, 1}}, {0, {1, 2}}, {0, {2, 5}}, {0, {5, 8}}, {0, {7, 8}},
                                            {0, {6, 7}}, {0, {3, 6}}, {0, {0, 3}}}));
        // The argument has to reach each const edge unchanged, which is why both values are tried.
        for (KvBubbleEdgeGroup* g : kvtest::ConstEdges(store)) EXPECT_EQ(g->noBubble, noBubble);
        // The centre vertex lies on no open edge and is marked all the same.
        for (KvShellVertexHandle h : v) EXPECT_TRUE(store.shell.GetVertex(h)->IsNodeMarked());
    }
}

TEST_F(BoundaryEdgeTest, FaceGroupBordersBecomeConstEdges) {
    struct Case {
        const char* what;
        std::function<int(const KvVec3&)> group;
        std::vector<Chain> expected;
    };
    // A 4 by 4 grid of vertices, id x + 4 y.
    const Case cases[] = {
        {"one straight border", [](const KvVec3& c) { return c.x < 1 ? 1 : 2; }, {{0, {1, 5, 9, 13}}}},
        {"a border round an inner square",
         [](const KvVec3& c) { return c.x > 1 && c.x < 2 && c.y > 1 && c.y < 2 ? 1 : 2; },
         {{1, {5, 6, 10, 9}}}},
        {"three groups meeting at a vertex end the chains there",
         [](const KvVec3& c) { return c.x < 1 ? 1 : (c.y < 1 ? 2 : 3); },
         {{0, {1, 5}}, {0, {5, 9, 13}}, {0, {5, 6, 7}}}},
        {"one group has no border", [](const KvVec3&) { return 4; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvBubbleStore store;
        const Handles v = kvtest::MakeGrid(store.shell, 4);
        SetGroups(store, c.group);
        kvtest::StdoutCapture printed;
        EXPECT_EQ(store.ConstrainFaceGroupBoundaryEdge(), KVOK);
        EXPECT_EQ(Chains(store, v), Sorted(c.expected));
    }
}

TEST_F(BoundaryEdgeTest, WithoutSearchTableTheScansRefuse) {
    // All three scans share one refusal with the same text, which names the first of them
    // whichever was called.
    const std::function<KVRESULT(KvBubbleStore&)> scans[] = {
        [](KvBubbleStore& s) { return s.AutoCreateBoundaryEdgeForSurfaceRemesh(); },
        [](KvBubbleStore& s) { return s.ConstrainAllBoundaryEdge(1); },
        [](KvBubbleStore& s) { return s.ConstrainFaceGroupBoundaryEdge(); },
    };
    for (const auto& scan : scans) {
        KvBubbleStore store;
        kvtest::MakeGrid(store.shell, 3);
        // Taken off after the grid is built, so the mesh itself is complete and the missing table
        // is the sole reason to refuse.
        store.shell.DetachSearchTable();
        kvtest::StdoutCapture printed;
        EXPECT_EQ(scan(store), KVERR);
        EXPECT_EQ(printed.Take(),
                  "Extracting Boundary Edge\n"
                  "KvBubbleStore::AutoCreateBoundaryEdgeForSurfaceRemesh()\n"
                  "  KvShellSearchTable is not prepared.\n");
        EXPECT_EQ(store.constEdgeList.GetN(), 0);
        // The table belongs to the store and is put back before the store goes out of scope.
        store.shell.AttachSearchTable(store.searchTable);
    }
}

// A strip between a zigzag at x = 2 ± 0.1 (vertices 0, 2, 4, 6, 8, the
// first at 2.1) and the line x = 5 (vertices 1, 3, 5, 7, 9).
Handles MakeZigzagStrip(KvShell& shell) {
    Handles v;
    // Each step adds one vertex on the left and one on the right, so even ids lie on the zigzag
    // and odd ids on the line.
    for (int i = 0; i < 5; ++i) {
        v.push_back(shell.AddVertex(KvVec3(i % 2 == 0 ? 2.1 : 1.9, i, 0)));
        v.push_back(shell.AddVertex(KvVec3(5, i, 0)));
    }
    // Each band between two steps is split into two triangles; for i = 0 they are 0, 1, 3 and 0,
    // 3, 2. The open edges are then four on the zigzag, four on the line and the two ends 0-1 and
    // 8-9.
    for (int i = 0; i < 4; ++i) {
        kvtest::AddPolygon(shell, {v[2 * i], v[2 * i + 1], v[2 * i + 3]});
        kvtest::AddPolygon(shell, {v[2 * i], v[2 * i + 3], v[2 * i + 2]});
    }
    return v;
}

class GuillotineEdgeTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        v = MakeZigzagStrip(store.shell);
        // The process id keeps test processes that run side by side from writing to the same file.
        file = testing::TempDir() + std::to_string(getpid()) + "_guillotine.txt";
    }
    void TearDown() override {
        std::remove(file.c_str());
        BubbleTest::TearDown();
    }
    // The stream is a temporary that is closed at the end of the statement, so the text is on disk
    // before the store opens the file.
    void Write(const std::string& text) { std::ofstream(file) << text; }

    KvBubbleStore store;
    Handles v;
    std::string file;
};

TEST_F(GuillotineEdgeTest, OpenEdgesAcrossRangesAreCutOneByOneOrAsOneChain) {
    // The line x = 5 lies in no range: its edges and the two ends stay.
    Write("0 2\n0 2\n2 3\n");
    kvtest::StdoutCapture printed;
    // With 0 as the last argument each zigzag edge that crosses x = 2, going from 2.1 to 1.9 or
    // back, becomes a const edge of its own and is closed to bubbles.
    EXPECT_EQ(store.ConstrainGuillotineEdge(file.c_str(), 0), KVOK);
    EXPECT_EQ(printed.Take().rfind("Extracting Boundary Edge\n", 0), 0u);
    EXPECT_EQ(Chains(store, v), Sorted({{0, {0, 2}}, {0, {2, 4}}, {0, {4, 6}}, {0, {6, 8}}}));
    for (KvBubbleEdgeGroup* g : kvtest::ConstEdges(store)) {
        EXPECT_EQ(g->noBubble, 1);
        EXPECT_EQ(g->snapToVertex, 1);
    }

    // A fresh strip is needed because the first one already has const edges on the zigzag. With 1
    // the same four edges form one chain, and that chain does admit bubbles.
    KvBubbleStore chained;
    const Handles w = MakeZigzagStrip(chained.shell);
    EXPECT_EQ(chained.ConstrainGuillotineEdge(file.c_str(), 1), KVOK);
    EXPECT_EQ(Chains(chained, w), Sorted({{0, {0, 2, 4, 6, 8}}}));
    const KvBubbleEdgeGroup* g = kvtest::ConstEdges(chained)[0];
    EXPECT_EQ(g->noBubble, 0);
    EXPECT_EQ(g->snapToVertex, 1);
}

TEST_F(GuillotineEdgeTest, AFileWithoutRangeChangesNothing) {
    // The same store serves all four texts, so a refused file must leave nothing behind for the
    // next one.
    for (const char* text : {"", "0 2\n", "0 2 1\n0 2\n", "3 1\n0 2\n"}) {
        SCOPED_TRACE(text);
        Write(text);
        kvtest::StdoutCapture printed;
        EXPECT_EQ(store.ConstrainGuillotineEdge(file.c_str(), 1), KVERR);
        // Not even the heading is printed, so the file has to be read and refused before the
        // search for open edges begins.
        EXPECT_EQ(printed.Take(), "");
        EXPECT_EQ(store.constEdgeList.GetN(), 0);
    }
    EXPECT_EQ(store.ConstrainGuillotineEdge("/nonexistent/guillotine.txt", 0), KVERR);
}

// A 3 by 3 grid of vertices with the left column of squares in group 1.
class FeatureEdgeTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        v = kvtest::MakeGrid(store.shell, 3);
        SetGroups(store, [](const KvVec3& c) { return c.x < 1 ? 1 : 0; });
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
            (store.shell.GetPolygon(p)->faceGroupId == 1 ? left : right).push_back(p);
    }
    // The order of the chain is kept as found, because the tests below also check where each chain
    // starts and ends.
    Ids IdsOf(const KvBubbleChainVertexList& chain) {
        const std::map<KvShellVertexHandle, int> id = IdOf(v);
        Ids ids;
        for (KvShellVertexHandle h : chain) ids.push_back(id.at(h));
        return ids;
    }
    // A vertex without an entry gives an empty list. Repeated neighbours are kept, since the
    // number of entries shows from how many sides an edge was met.
    Ids NeighboursIn(const KvBubbleFeatureEdgeTable& table, int vertex) {
        const std::map<KvShellVertexHandle, int> id = IdOf(v);
        const uint32_t key = store.shell.GetSearchKey(v[vertex]);
        Ids out;
        if (const auto* values = table.FindElement(1, &key))
            for (KvShellVertexHandle h : *values) out.push_back(id.at(h));
        std::sort(out.begin(), out.end());
        return out;
    }

    KvBubbleStore store;
    Handles v;
    std::vector<KvShellPolygonHandle> left, right;
};

TEST_F(FeatureEdgeTest, OpenSidesAndGroupBordersAreFeatureEdges) {
    KvBubbleFeatureEdgeTable table;
    KvArray<KvShellVertexHandle> edges;
    edges.Append(v[4]);  // kept: new pairs are appended
    EXPECT_EQ(store.MakeFeatureEdgeTable(table, edges, static_cast<int64_t>(right.size()), right.data()), KVOK);
    // The right column's outline: four open sides and two on the border.
    EXPECT_EQ(edges.GetN(), 1 + 2 * 6);
    EXPECT_EQ(NeighboursIn(table, 1), (Ids{2, 4}));
    EXPECT_EQ(NeighboursIn(table, 4), (Ids{1, 7}));
    EXPECT_EQ(NeighboursIn(table, 5), (Ids{2, 8}));
    EXPECT_EQ(NeighboursIn(table, 3), Ids{});

    // The table is emptied first; a border met from both sides counts twice.
    std::vector<KvShellPolygonHandle> all = left;
    all.insert(all.end(), right.begin(), right.end());
    store.MakeFeatureEdgeTable(table, edges, static_cast<int64_t>(all.size()), all.data());
    // The edges 1-4 and 4-7 are now met from the left and from the right column, so each neighbour
    // appears twice. The edges 3-4 and 4-5 lie inside one group and give no entry.
    EXPECT_EQ(NeighboursIn(table, 4), (Ids{1, 1, 7, 7}));
    EXPECT_EQ(NeighboursIn(table, 2), (Ids{1, 5}));
}

TEST_F(FeatureEdgeTest, ChainsRunToTheOtherTableOrRoundTheLoop) {
    KvBubbleFeatureEdgeTable rightTable, leftTable, none;
    KvArray<KvShellVertexHandle> edges;
    // Both calls append to the same list of pairs, which is not looked at here; the two tables are
    // what the search uses.
    store.MakeFeatureEdgeTable(rightTable, edges, static_cast<int64_t>(right.size()), right.data());
    store.MakeFeatureEdgeTable(leftTable, edges, static_cast<int64_t>(left.size()), left.data());
    KvBubbleChainVertexList chains[2];

    // Both ways round the right column's rim back to the start.
    ASSERT_EQ(store.FindBoundaryChain(chains, v[5], rightTable, none), KVOK);
    std::vector<Ids> got = {IdsOf(chains[0]), IdsOf(chains[1])};
    std::sort(got.begin(), got.end());
    // Which way round comes first is not fixed, so the two results are sorted before comparing.
    // The start appears at both ends, giving seven entries for six vertices.
    EXPECT_EQ(got, (std::vector<Ids>{{5, 2, 1, 4, 7, 8, 5}, {5, 8, 7, 4, 1, 2, 5}}));

    // Both ways to the nearest vertex the left column's edges reach.
    ASSERT_EQ(store.FindBoundaryChain(chains, v[8], rightTable, leftTable), KVOK);
    got = {IdsOf(chains[0]), IdsOf(chains[1])};
    std::sort(got.begin(), got.end());
    // The outline of the left column contains 1 and 7 but not 5 or 2. One way therefore passes 5
    // and 2 and stops at 1, while the other stops at 7 after a single step; the vertex reached is
    // part of the chain.
    EXPECT_EQ(got, (std::vector<Ids>{{8, 5, 2, 1}, {8, 7}}));

    // Not on table A, or a branch at the start: refused, both lists empty.
    EXPECT_EQ(store.FindBoundaryChain(chains, v[3], rightTable, none), KVERR);
    EXPECT_EQ(chains[0].GetN() + chains[1].GetN(), 0);
}

TEST_F(FeatureEdgeTest, AChainThatRunsDeadComesBackEmpty) {
    // An open path 0-1-2 of feature edges: from 1 both ways end at a vertex
    // with one neighbour.
    KvBubbleFeatureEdgeTable path, none;
    const uint32_t k0 = store.shell.GetSearchKey(v[0]), k1 = store.shell.GetSearchKey(v[1]),
                   k2 = store.shell.GetSearchKey(v[2]);
    // Each edge is entered under both of its ends, as the search looks up the neighbours of the
    // vertex it has reached.
    path.AddElement(1, &k0, v[1]);
    path.AddElement(1, &k1, v[0]);
    path.AddElement(1, &k1, v[2]);
    path.AddElement(1, &k2, v[1]);
    KvBubbleChainVertexList chains[2];
    // A dead end is not an error: the call succeeds and the empty lists carry the news, unlike the
    // KVERR for a start that is not on the table.
    EXPECT_EQ(store.FindBoundaryChain(chains, v[1], path, none), KVOK);
    EXPECT_EQ(chains[0].GetN(), 0);
    EXPECT_EQ(chains[1].GetN(), 0);
}

// The stage's words pick the rule: the unit cube with one face group per
// side, and the same cube without its top.
TEST_F(BoundaryEdgeTest, TheStageAddsTheConstEdgesItsWordsAskFor) {
    struct Case {
        const char* word;
        bool open;
        int64_t constEdges;
        const char* printed;
    };
    // The closed cube has 12 edges between its six groups, and three groups meet at each corner,
    // so none of them join. Without the top there is one open rim of four edges: a single loop
    // under one word, four const edges under the other. The last word asks for no rule and gets
    // none.
    const Case cases[] = {
        {"-constfgboundary", false, 12, "Extracting Boundary Edge\n"},
        {"-autoboundary", true, 1, "Auto Create Face Group.\n"},
        {"-allboundary", true, 4, "Extracting Boundary Edge\n"},
        {"-isotropic", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        KvShell shell, outShell;
        KvShlExtInfo ext, outExt;
        kvtest::MakeUnitCube(shell);
        std::vector<KvShellPolygonHandle> polygons;
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
            polygons.push_back(p);
        // The cube's triangles come two a side, the top (z = 1) second.
        if (c.open) {
            // Taking out both triangles of the top leaves a hole with four open edges; the face
            // groups are filled in for the closed cube alone.
            shell.DeletePolygon(polygons[2]);
            shell.DeletePolygon(polygons[3]);
        } else {
            // Goes through the triangles in pairs, so polygons 0 and 1 form group 0, 2 and 3 form
            // group 1, and so on up to group 5.
            for (size_t i = 0; i < polygons.size(); i += 2) {
                KvShlExtFaceGroup group;
                group.id = static_cast<int32_t>(i / 2);
                group.polygon.Append(polygons[i]);
                group.polygon.Append(polygons[i + 1]);
                ext.faceGroup.Append(group);
            }
        }
        // The exchange objects hold pointers to the locals above, so these must live until the run
        // is over and its results have been checked.
        KvDataExchange in, out;
        in.shell = &shell;
        in.shlExtInfo = &ext;
        out.shell = &outShell;
        out.shlExtInfo = &outExt;
        const std::vector<const char*> words = {"-memin", "-memout", "-f", "2", "-autotfdu", "4", "-nthread", "2",
                                                c.word};
        testing::internal::CaptureStdout();
        const int code = KvPackRunMain(static_cast<int>(words.size()), words.data(), &in, &out, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        // The log file is reached through a global accessor and is closed after each pass, before
        // the next run starts.
        KvGetBubbleLogFile().Close();
        // Both results are accepted, because the subject is the const edges that were added and
        // not whether the remesh used up all the old vertices.
        EXPECT_TRUE(code == 0 || code == KV_PACKRUN_VERTEX_REMAINS) << code;
        EXPECT_EQ(outExt.constEdge.GetN(), c.constEdges);
        // An empty text means that the heading must be absent: the search is then for the boundary
        // heading, and the line below expects it not to be found.
        const std::string expected = *c.printed ? c.printed : "Extracting Boundary Edge\n";
        EXPECT_EQ(printed.find(expected) != std::string::npos, *c.printed != '\0');
    }
}

}  // namespace
