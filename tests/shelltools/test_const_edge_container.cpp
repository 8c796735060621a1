// Const-edge container: tables, freezing, attributes and lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shelltools/constedge/const_edge_container.h"

namespace {

using Handles = std::vector<KvShellVertexHandle>;

// Vertices a, b, c, d, e at the corners of a unit square and its centre; a
// triangle fan over them gives the polygon-edge tests something to ask.
class ConstEdgeTest : public testing::Test {
protected:
    // The corners a, b, c, d run round a unit square in the plane z = 0, and e lies beyond b on
    // the x axis. So a-b-e is straight, b-c stands at a right angle to it, and the diagonal a-c
    // has length sqrt(2); the length and direction checks below rest on these positions.
    void SetUp() override {
        a = shell.AddVertex(KvVec3(0, 0, 0));
        b = shell.AddVertex(KvVec3(1, 0, 0));
        c = shell.AddVertex(KvVec3(1, 1, 0));
        d = shell.AddVertex(KvVec3(0, 1, 0));
        e = shell.AddVertex(KvVec3(2, 0, 0));
    }

    // The list goes in before the loop flag because the flag needs something to close: on a const
    // edge with fewer than two vertices SetLoopFlag leaves it at 0. Without a container argument
    // the const edge lands in the fixture's ces. Results of the calls are not checked here.
    KvShellConstEdgeHandle Make(const Handles& list, int loop = 0, KvShellConstEdgeContainer* into = nullptr) {
        KvShellConstEdgeContainer& target = into ? *into : ces;
        KvShellConstEdgeHandle ce = target.CreateConstEdge();
        target.ModifyConstEdgeVtList(ce, shell, static_cast<int64_t>(list.size()), list.data());
        target.SetLoopFlag(ce, shell, loop);
        return ce;
    }

    // Sorted by handle so that tests do not depend on the order in the table. Duplicates stay, so
    // a neighbour reached through two const edges appears twice. Expected lists must be written in
    // the same handle order, which the tests here take to be the order of creation.
    Handles Neighbours(KvShellVertexHandle v) const {
        KvArray<KvShellVertexHandle> out;
        ces.GetConstEdgeConnectedVertex(out, shell, v);
        Handles h(out.begin(), out.end());
        std::sort(h.begin(), h.end());
        return h;
    }

    // Gives the number of entries under the piece p-q. The tests ask for pieces in both
    // directions, such as (b, a) for a chain a-b-c, since direction plays no part in the lookup.
    int64_t PieceUsers(KvShellVertexHandle p, KvShellVertexHandle q) const {
        int64_t n = 0;
        const KvShellConstEdgeHandle* list = nullptr;
        ces.FindConstEdgeFromEdgePiece(shell, p, q, n, list);
        return n;
    }

    int64_t VertexUsers(KvShellVertexHandle v) const {
        int64_t n = 0;
        const KvShellConstEdgeHandle* list = nullptr;
        ces.FindConstEdgeFromVertex(shell, v, n, list);
        return n;
    }

    // Everything the tables say about the five vertices, for before/after comparisons.
    std::vector<int64_t> TableState() const {
        // Seven numbers for each vertex: its users, its neighbour count and five piece counts, 35
        // in all. The pairs include both directions and p with itself. Only counts are kept, not
        // handles, so two states can be equal although the const edges have changed places in the
        // list.
        std::vector<int64_t> s;
        const Handles all{a, b, c, d, e};
        for (KvShellVertexHandle p : all) {
            s.push_back(VertexUsers(p));
            s.push_back(ces.GetNumConstEdgeConnectedVertex(shell, p));
            for (KvShellVertexHandle q : all) s.push_back(PieceUsers(p, q));
        }
        return s;
    }

    // Declared before the container, so it is destroyed after it: members go in reverse order. The
    // vertex handles below come from this shell.
    KvShell shell;
    KvShellConstEdgeContainer ces;
    KvShellVertexHandle a, b, c, d, e;
};

TEST_F(ConstEdgeTest, NewConstEdgeHasDefaultsAndIsInNoTable) {
    KvShellConstEdgeHandle first = ces.CreateConstEdge();
    KvShellConstEdgeHandle second = ces.CreateConstEdge();
    // Only the difference between keys is checked, never a fixed value, because the counter keeps
    // running from one container to the next and so from test to test.
    EXPECT_EQ(ces.GetConstEdgeKey(second), ces.GetConstEdgeKey(first) + 1);
    EXPECT_EQ(ces.GetConstEdgeId(second), -1);
    EXPECT_STREQ(ces.GetConstEdgeLabel(second), "");
    EXPECT_EQ(ces.GetConstEdgeFlag(second), 0u);
    EXPECT_EQ(ces.IsLoop(second), 0);
    EXPECT_EQ(ces.GetConstEdgeElemSize(second), 0.0);
    EXPECT_EQ(ces.GetConstEdgeLink(second), nullptr);
    // A null start gives the first const edge and the last one gives null, which is what lets a
    // plain for loop walk the list.
    EXPECT_EQ(ces.FindNextConstEdge(nullptr), first);
    EXPECT_EQ(ces.FindNextConstEdge(first), second);
    EXPECT_EQ(ces.FindNextConstEdge(second), nullptr);
    EXPECT_EQ(ces.GetNumConstEdge(), 2);
    // The key table knows a const edge from its creation, while the vertex table has nothing to
    // enter until a vertex list is set.
    EXPECT_EQ(ces.keyTable.FindElement(ces.GetConstEdgeKey(second)), second);
    EXPECT_EQ(ces.vertexTable.nElement, 0);
}

TEST_F(ConstEdgeTest, KeysComeFromOneCounterAcrossContainers) {
    KvShellConstEdgeContainer other;
    // The middle key is taken from the other container. With a counter in each container, k3 would
    // follow k1 directly and the last check would fail.
    const uint32_t k1 = ces.GetConstEdgeKey(ces.CreateConstEdge());
    const uint32_t k2 = ces.GetConstEdgeKey(other.CreateConstEdge());
    const uint32_t k3 = ces.GetConstEdgeKey(ces.CreateConstEdge());
    EXPECT_EQ(k2, k1 + 1);
    EXPECT_EQ(k3, k2 + 1);
}

TEST_F(ConstEdgeTest, OpenChainNeighboursValenceAndTips) {
    KvShellConstEdgeHandle ce = Make({a, b, c});
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell, a), 1);
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell, b), 2);
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell, c), 1);
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell, d), 0);
    EXPECT_EQ(ces.GetConstEdgeValence(shell, a), 1);
    EXPECT_EQ(ces.GetConstEdgeValence(shell, b), 2);
    EXPECT_EQ(ces.GetConstEdgeValence(shell, c), 1);
    KvShellVertexHandle tip[2];
    // The result tells that the chain has free tips, and the array then holds the first and the
    // last vertex in list order.
    EXPECT_EQ(ces.GetConstEdgeFreeTip(tip, shell, ce), 1);
    EXPECT_EQ(tip[0], a);
    EXPECT_EQ(tip[1], c);
    EXPECT_EQ(PieceUsers(b, a), 1);
    // Both vertices lie on the chain but are not adjacent in it, so there is no piece a-c as long
    // as the chain is open.
    EXPECT_EQ(PieceUsers(a, c), 0);
    EXPECT_DOUBLE_EQ(ces.GetConstEdgeLength(shell, ce), 2.0);
}

TEST_F(ConstEdgeTest, LoopFlagEntersAndRemovesTheClosingPiece) {
    KvShellConstEdgeHandle ce = Make({a, b, c});
    // Kept as the reference for the end of the test: clearing the flag must take out exactly what
    // setting it entered, no more and no less.
    const std::vector<int64_t> open = TableState();
    EXPECT_EQ(ces.SetLoopFlag(ce, shell, 1), 1);
    EXPECT_EQ(PieceUsers(c, a), 1);
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell, a), 2);
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell, c), 2);
    EXPECT_EQ(ces.GetConstEdgeValence(shell, a), 2);
    KvShellVertexHandle tip[2];
    EXPECT_EQ(ces.GetConstEdgeFreeTip(tip, shell, ce), 0);
    // Two sides of length 1 plus the closing piece c-a, which is the diagonal of the square.
    EXPECT_DOUBLE_EQ(ces.GetConstEdgeLength(shell, ce), 2.0 + std::sqrt(2.0));
    EXPECT_EQ(ces.SetLoopFlag(ce, shell, 0), 1);
    EXPECT_EQ(TableState(), open);

    // One vertex: nothing to close, the flag stays.
    KvShellConstEdgeHandle single = Make({d});
    // The call reports success although it changes nothing, so a caller who needs to know whether
    // the const edge is closed has to ask IsLoop.
    EXPECT_EQ(ces.SetLoopFlag(single, shell, 1), 1);
    EXPECT_EQ(ces.IsLoop(single), 0);
}

TEST_F(ConstEdgeTest, UnregisteringALoopWithRepeatedEndsRemovesWhatWasEntered) {
    // a-b-a: first and last equal, so the closing piece is never entered.
    KvShellConstEdgeHandle ce = Make({a, b, a}, 1);
    EXPECT_EQ(PieceUsers(a, a), 0);
    // Two entries from one const edge: a-b and b-a are the same piece, and the chain runs along it
    // twice.
    EXPECT_EQ(PieceUsers(a, b), 2);
    EXPECT_EQ(ces.DeleteConstEdge(shell, ce), 1);
    // Removal has to follow the same rule as entry. If it looked for a closing piece a-a that was
    // never entered, or missed one of the two a-b entries, the sum of the three table sizes would
    // show it or the call would fail.
    EXPECT_EQ(ces.vertexTable.nElement + ces.edgePieceTable.nElement + ces.neighbourTable.nElement, 0);
}

TEST_F(ConstEdgeTest, SharedPieceIsListedOncePerConstEdge) {
    KvShellConstEdgeHandle first = Make({a, b, c});
    KvShellConstEdgeHandle second = Make({b, c, d});
    EXPECT_EQ(PieceUsers(c, b), 2);
    // c appears twice because b-c belongs to both const edges and each of them enters its own
    // neighbours. In the same way c counts three below: b from the first, b and d from the second.
    EXPECT_EQ(Neighbours(b), (Handles{a, c, c}));
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell, c), 3);
    EXPECT_EQ(ces.DeleteConstEdge(shell, first), 1);
    // Deleting one user of a shared piece takes out only its own entry. The other const edge still
    // holds b-c, while a-b, which had no second user, is gone.
    EXPECT_EQ(PieceUsers(b, c), 1);
    EXPECT_EQ(PieceUsers(a, b), 0);
    EXPECT_EQ(Neighbours(b), (Handles{c}));
    KvArray<KvShellConstEdgeHandle> users;
    EXPECT_EQ(ces.FindConstEdgeFromVertex(shell, c, users), 1);
    ASSERT_EQ(users.GetN(), 1);
    EXPECT_EQ(users[0], second);
    // A lookup without a hit empties the output array, so the entry left from the call before does
    // not survive.
    EXPECT_EQ(ces.FindConstEdgeFromVertex(shell, a, users), 0);
    EXPECT_EQ(users.GetN(), 0);
}

TEST_F(ConstEdgeTest, FlagBitsDecideConstraintAndBarrier) {
    struct Case {
        uint32_t flag;
        int constrained, barrier, stopAtVertex, valence;
    };
    // The not-constraint bit switches off the constraint, the barrier and the valence together,
    // and the crawl-through bit only the barrier. StopAtVertex stays 1 in every row: it depends on
    // b lying on a const edge, not on these bits.
    const Case cases[] = {
        {0, 1, 1, 1, 2},
        {KV_CONSTEDGE_NOT_CONSTRAINT, 0, 0, 1, 0},
        {KV_CONSTEDGE_CRAWL_THROUGH, 1, 0, 1, 2},
        {KV_CONSTEDGE_NOT_CONSTRAINT | KV_CONSTEDGE_CRAWL_THROUGH, 0, 0, 1, 0},
    };
    // Edge i runs from corner i to the next one, so 0 is a-b, 1 is b-c and 2 is c-a. The polygon
    // belongs to the shell and therefore outlives the CleanUp in each round.
    KvShellPolygonHandle triangle = shell.AddPolygon(3, Handles{a, b, c}.data());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flag);
        // Const edges of the round before would lie on the same pieces and their flags would mix
        // into the answers, so each row starts with an empty container.
        ces.CleanUp();
        KvShellConstEdgeHandle ce = Make({a, b, c});
        ces.SetConstEdgeFlag(ce, k.flag);
        EXPECT_EQ(ces.IsEdgePieceConstrained(shell, b, a), k.constrained);
        EXPECT_EQ(ces.IsEdgePieceCrawlBarrier(shell, a, b), k.barrier);
        EXPECT_EQ(ces.StopAtEdge(shell, a, b), k.barrier);
        EXPECT_EQ(ces.StopAtVertex(shell, b), k.stopAtVertex);
        EXPECT_EQ(ces.GetConstEdgeValence(shell, b), k.valence);
        EXPECT_EQ(ces.IsPolygonEdgeConstrained(shell, triangle, 0), k.constrained);
        EXPECT_EQ(ces.IsPolygonEdgeCrawlBarrier(shell, triangle, 1), k.barrier);
        EXPECT_EQ(ces.IsPolygonEdgeConstrained(shell, triangle, 2), 0);  // (c, a) is no piece
        // An edge index outside 0 to 2 gives 0, just like an edge without a const edge on it.
        EXPECT_EQ(ces.IsPolygonEdgeConstrained(shell, triangle, 3), 0);
        EXPECT_EQ(ces.IsPolygonEdgeConstrained(shell, triangle, -1), 0);
        EXPECT_EQ(ces.StopAtPolygon(shell, triangle), 0);
    }
    EXPECT_EQ(ces.StopAtVertex(shell, d), 0);
}

TEST_F(ConstEdgeTest, CrawlThroughSetterKeepsOtherBits) {
    KvShellConstEdgeHandle ce = Make({a, b});
    ces.SetConstEdgeFlag(ce, 0x11);
    // Sets the bit 0x2 and leaves the others: 0x11 becomes 0x13. The value 5 further down clears
    // the bit again, so the setter does not take every nonzero value as on.
    ces.SetConstEdgeCrawlThroughFlag(ce, 1);
    EXPECT_EQ(ces.GetConstEdgeFlag(ce), 0x13u);
    ces.SetConstEdgeCrawlThroughFlag(ce, 5);
    EXPECT_EQ(ces.GetConstEdgeFlag(ce), 0x11u);
}

TEST_F(ConstEdgeTest, FreezeAndMeltKeepKeyAndListAndRestoreLookups) {
    KvShellConstEdgeHandle first = Make({a, b, c});
    KvShellConstEdgeHandle second = Make({c, d});
    // Two states are recorded: this one with both const edges live, and later one with the first
    // frozen. Melting must lead back to the one, deleting the frozen const edge must leave the
    // other.
    const std::vector<int64_t> both = TableState();
    const uint32_t key = ces.GetConstEdgeKey(first);

    EXPECT_EQ(ces.FreezeConstEdge(shell, first), 1);
    // A second freeze is refused, since the const edge is no longer in the live list.
    EXPECT_EQ(ces.FreezeConstEdge(shell, first), 0);
    EXPECT_EQ(ces.IsFrozenConstEdgeHandle(first), 1);
    EXPECT_EQ(ces.IsValidConstEdgeHandle(first), 0);
    // Frozen const edges are not counted, and their key is not found in the key table either,
    // though the const edge itself keeps it for the melt.
    EXPECT_EQ(ces.GetNumConstEdge(), 1);
    EXPECT_EQ(ces.keyTable.FindElement(key), nullptr);
    EXPECT_EQ(PieceUsers(a, b), 0);
    const std::vector<int64_t> frozen = TableState();

    EXPECT_EQ(ces.MeltConstEdge(shell, second), 0);  // live, not frozen
    EXPECT_EQ(ces.MeltConstEdge(shell, first), 1);
    // The vertex list stayed with the frozen const edge, so melting can enter it again without
    // help from the caller. Its old place in the list is not restored: it now comes after the
    // second one.
    EXPECT_EQ(TableState(), both);
    EXPECT_EQ(ces.GetConstEdgeKey(first), key);
    EXPECT_EQ(ces.keyTable.FindElement(key), first);
    EXPECT_EQ(ces.FindNextConstEdge(second), first);  // back at the end
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    ASSERT_EQ(ces.GetConstEdge(first, n, list), 1);
    EXPECT_EQ(Handles(list, list + n), (Handles{a, b, c}));

    // Deleting a frozen const edge leaves the tables alone.
    ces.FreezeConstEdge(shell, first);
    // Its entries left the tables at the freeze. Taking them out again here would disturb those of
    // the second const edge, which shares vertex c.
    EXPECT_EQ(ces.DeleteConstEdge(shell, first), 1);
    EXPECT_EQ(TableState(), frozen);
    EXPECT_EQ(ces.frozenList.GetN(), 0);
}

TEST_F(ConstEdgeTest, DeleteRefusesHandlesOfNeitherList) {
    KvShellConstEdgeContainer other;
    // A good, live handle, but of another container. Each call on ces must look it up in its own
    // lists and refuse it instead of working on it.
    KvShellConstEdgeHandle foreign = Make({a, b}, 0, &other);
    // Gives ces some entries of its own, so that the comparison of states does not run on empty
    // tables.
    Make({c, d});
    const std::vector<int64_t> before = TableState();
    EXPECT_EQ(ces.DeleteConstEdge(shell, nullptr), 0);
    EXPECT_EQ(ces.DeleteConstEdge(shell, foreign), 0);
    EXPECT_EQ(ces.FreezeConstEdge(shell, foreign), 0);
    EXPECT_EQ(ces.ModifyConstEdgeVtList(foreign, shell, 2, Handles{d, e}.data()), 0);
    EXPECT_EQ(TableState(), before);
    EXPECT_EQ(other.IsValidConstEdgeHandle(foreign), 1);
}

TEST_F(ConstEdgeTest, DeleteAllFrozenKeepsTheLive) {
    KvShellConstEdgeHandle first = Make({a, b});
    KvShellConstEdgeHandle second = Make({b, c});
    ces.FreezeConstEdge(shell, first);
    EXPECT_EQ(ces.DeleteAllFrozenConstEdge(), 1);
    EXPECT_EQ(ces.frozenList.GetN(), 0);
    EXPECT_EQ(ces.FindNextConstEdge(nullptr), second);
    EXPECT_EQ(PieceUsers(b, c), 1);
}

TEST_F(ConstEdgeTest, ModifyingTheListMovesItsTableEntries) {
    // As a loop this also has the closing piece c-a. The new list keeps the flag, so c-a must go
    // and e-c must come in, which is why e is a neighbour of c below.
    KvShellConstEdgeHandle ce = Make({a, b, c}, 1);
    EXPECT_EQ(ces.ModifyConstEdgeVtList(ce, shell, 3, Handles{c, d, e}.data()), 1);
    EXPECT_EQ(ces.IsLoop(ce), 1);
    EXPECT_EQ(PieceUsers(a, b), 0);
    EXPECT_EQ(PieceUsers(c, a), 0);
    EXPECT_EQ(PieceUsers(e, c), 1);
    EXPECT_EQ(Neighbours(c), (Handles{d, e}));
    EXPECT_EQ(ces.ModifyConstEdgeVtList(nullptr, shell, 0, nullptr), 0);
}

TEST_F(ConstEdgeTest, NullHandlesGiveDefaults) {
    // Both outputs start with values that are clearly not the defaults, so the checks show that
    // the call resets them even though it returns 0.
    int64_t n = 7;
    const KvShellVertexHandle* list = &a;
    EXPECT_EQ(ces.GetConstEdge(nullptr, n, list), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ces.IsLoop(nullptr), 0);
    EXPECT_EQ(ces.GetConstEdgeId(nullptr), -1);
    // Null here, whereas a const edge without a label gives an empty string; callers that compare
    // or print labels have to tell the two apart.
    EXPECT_EQ(ces.GetConstEdgeLabel(nullptr), nullptr);
    EXPECT_EQ(ces.GetConstEdgeElemSize(nullptr), 0.0);
    EXPECT_EQ(ces.GetConstEdgeFluidFirstLayerThick(nullptr), 0.0);
    int32_t type = 3;
    double parameter = 3.0;
    EXPECT_EQ(ces.GetConstEdgeFluidThicknessFuncType(nullptr, type, parameter), 0);
    EXPECT_EQ(ces.SetConstEdgeId(nullptr, 4), 0);
    EXPECT_EQ(ces.SetConstEdgeLabel(nullptr, "x"), 0);
    EXPECT_EQ(ces.SetLoopFlag(nullptr, shell, 1), 0);
    EXPECT_EQ(ces.GetConstEdgeLength(shell, nullptr), 0.0);
    EXPECT_EQ(ces.IsSameVertexList(nullptr, 1, &a, 0), 0);
    EXPECT_EQ(ces.RegisterConstEdge(shell, nullptr), 0);
    EXPECT_EQ(ces.UnregisterConstEdge(shell, nullptr), 0);
}

TEST_F(ConstEdgeTest, AttributeSetIsCopiedAcrossContainers) {
    KvShellConstEdgeContainer other;
    KvShellConstEdgeHandle source = Make({a, b, c}, 1);
    ces.SetConstEdgeId(source, 12);
    ces.SetConstEdgeLabel(source, "rim");
    ces.SetConstEdgeFlag(source, 3);
    // Kept apart from the flag word: the copy still reads 3 there and reports this flag through
    // its own getter.
    ces.SetNoBubbleFlag(source, 1);
    ces.SetConstEdgeElemSize(source, 0.25);
    ces.SetConstEdgeNumFluidLayer(source, 4);
    ces.SetConstEdgeFluidFirstLayerThick(source, 0.01);
    ces.SetConstEdgeFluidThicknessFuncType(source, 2, 1.2);
    ces.SetConstEdgeCurvatureRatio(source, 0.5);
    // Linked to itself to show that the link is copied as it stands: the copy points to the
    // source, not to itself.
    ces.SetConstEdgeLink(source, source);
    KvShellConstEdgeHandle copy = Make({d}, 0, &other);
    EXPECT_EQ(KvShellConstEdgeContainer::CopyConstEdgeAttribute(copy, source), 1);
    EXPECT_EQ(other.GetConstEdgeId(copy), 12);
    EXPECT_STREQ(other.GetConstEdgeLabel(copy), "rim");
    EXPECT_EQ(other.GetConstEdgeFlag(copy), 3u);
    EXPECT_EQ(other.GetNoBubbleFlag(copy), 1);
    EXPECT_EQ(other.GetConstEdgeElemSize(copy), 0.25);
    EXPECT_EQ(other.GetConstEdgeNumFluidLayer(copy), 4);
    EXPECT_EQ(other.GetConstEdgeFluidFirstLayerThick(copy), 0.01);
    int32_t type = 0;
    double parameter = 0.0;
    EXPECT_EQ(other.GetConstEdgeFluidThicknessFuncType(copy, type, parameter), 1);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(parameter, 1.2);
    EXPECT_EQ(copy->payload.curvatureRatio, 0.5);
    EXPECT_EQ(other.GetConstEdgeLink(copy), source);
    // Not part of the set: key, loop flag and list.
    EXPECT_NE(other.GetConstEdgeKey(copy), ces.GetConstEdgeKey(source));
    EXPECT_EQ(other.IsLoop(copy), 0);
    EXPECT_EQ(copy->payload.vertexList.GetN(), 1);
}

TEST_F(ConstEdgeTest, IsSameVertexListTable) {
    struct Case {
        Handles stored;
        int storedLoop;
        Handles given;
        int loop;
        int same;
    };
    // Loops match from any starting vertex and in both directions: c, b, a, d is a, b, c, d walked
    // backwards, while a, c, b, d has other neighbours. Open chains match only as they stand or
    // fully reversed. A different length or loop flag is a mismatch even with the same vertices.
    const std::vector<Case> cases = {
        {{a, b, c, d}, 1, {c, b, a, d}, 1, 1},
        {{a, b, c, d}, 1, {a, c, b, d}, 1, 0},
        {{a, b, c, d}, 1, {c, d, a, b}, 1, 1},
        {{a, b, c, d}, 1, {e, b, c, d}, 1, 0},
        {{a, b, c}, 0, {c, b, a}, 0, 1},
        {{a, b, c}, 0, {a, b, c}, 0, 1},
        {{a, b, c}, 0, {b, a, c}, 0, 0},
        {{a, b, c}, 0, {a, b, c}, 1, 0},
        {{a, b, c}, 0, {a, b}, 0, 0},
        {{a}, 1, {a}, 1, 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& k = cases[i];
        ces.CleanUp();
        KvShellConstEdgeHandle ce = Make(k.stored);
        // Written directly because SetLoopFlag would not close the single vertex of the last row.
        ce->payload.loop = k.storedLoop;  // the tables are not asked here
        EXPECT_EQ(ces.IsSameVertexList(ce, static_cast<int64_t>(k.given.size()), k.given.data(), k.loop), k.same);
    }
}

TEST_F(ConstEdgeTest, MakeUniqueConstEdgeIdTable) {
    struct Case {
        std::vector<int32_t> ids, expected;
    };
    // The first holder of a valid id keeps it; negative and repeated ids get the lowest number no
    // one holds, in list order. In the last row 2 and 0 are kept, so -7 becomes 1 and the second 2
    // becomes 3, although the 0 comes later in the list.
    const std::vector<Case> cases = {
        {{5, 5, -1, 0}, {5, 1, 2, 0}},
        {{-1, -1, -1}, {0, 1, 2}},
        {{0, 1, 2}, {0, 1, 2}},
        {{2, -7, 2, 0}, {2, 1, 3, 0}},
    };
    for (const Case& k : cases) {
        ces.CleanUp();
        for (int32_t id : k.ids) ces.SetConstEdgeId(ces.CreateConstEdge(), id);
        ces.MakeUniqueConstEdgeId();
        std::vector<int32_t> got;
        for (KvShellConstEdgeHandle ce = ces.FindNextConstEdge(nullptr); ce; ce = ces.FindNextConstEdge(ce))
            got.push_back(ces.GetConstEdgeId(ce));
        EXPECT_EQ(got, k.expected);
        EXPECT_EQ(ces.StepConstEdgePointer(), ces.FindNextConstEdge(nullptr));  // cursor rewound
    }
}

TEST_F(ConstEdgeTest, CursorWrapsAndSeesEdgesAppendedDuringTheWalk) {
    KvShellConstEdgeHandle first = ces.CreateConstEdge();
    KvShellConstEdgeHandle second = ces.CreateConstEdge();
    ces.RewindConstEdgePointer();
    EXPECT_EQ(ces.StepConstEdgePointer(), first);
    // Created while the cursor stands on the first const edge. The walk still reaches it, so a
    // loop that appends const edges will also visit the new ones.
    KvShellConstEdgeHandle third = ces.CreateConstEdge();
    EXPECT_EQ(ces.DeleteConstEdge(shell, second), 1);  // the cursor moves on past it
    EXPECT_EQ(ces.StepConstEdgePointer(), third);
    // Null comes once at the end and the next step starts again at the first, so a walk that stops
    // at null leaves the cursor ready for another.
    EXPECT_EQ(ces.StepConstEdgePointer(), nullptr);
    EXPECT_EQ(ces.StepConstEdgePointer(), first);
}

TEST_F(ConstEdgeTest, CopyFromSkipsFrozenAndLinksEveryCopy) {
    KvShellConstEdgeHandle open = Make({a, b, c});
    KvShellConstEdgeHandle frozen = Make({c, d});
    KvShellConstEdgeHandle loop = Make({b, c, d}, 1);
    ces.SetConstEdgeLabel(loop, "ring");
    ces.FreezeConstEdge(shell, frozen);

    KvShellConstEdgeContainer copy(255);
    copy.CreateConstEdge();  // dropped by the copy
    EXPECT_EQ(copy.CopyFrom(ces, shell), 1);
    ASSERT_EQ(copy.GetNumConstEdge(), 2);
    KvShellConstEdgeHandle c1 = copy.FindNextConstEdge(nullptr);
    KvShellConstEdgeHandle c2 = copy.FindNextConstEdge(c1);
    // Each copy links back to the const edge it came from, in list order. The frozen one between
    // them has no copy, so positions in the two full sets need not agree.
    EXPECT_EQ(copy.GetConstEdgeLink(c1), open);
    EXPECT_EQ(copy.GetConstEdgeLink(c2), loop);
    EXPECT_NE(copy.GetConstEdgeKey(c1), ces.GetConstEdgeKey(open));
    EXPECT_EQ(copy.IsSameVertexList(c2, 3, Handles{b, c, d}.data(), 1), 1);
    EXPECT_STREQ(copy.GetConstEdgeLabel(c2), "ring");
    EXPECT_EQ(copy.GetNumConstEdgeConnectedVertex(shell, b), 4);  // a, c of the chain; c, d of the loop
    EXPECT_EQ(copy.frozenList.GetN(), 0);
    // A copy begins by dropping what the target holds, so copying onto itself must be caught
    // before that or the source would be lost.
    EXPECT_EQ(copy.CopyFrom(copy, shell), 1);  // onto itself: unchanged
    EXPECT_EQ(copy.GetNumConstEdge(), 2);
}

TEST_F(ConstEdgeTest, TipVectorAndContinuation) {
    KvShellConstEdgeHandle ce = Make({a, b, e});  // straight along +x
    KvVec3 v;
    // The vector points out of the chain: at a it runs from b to a, at e from b to e. An inner
    // vertex such as b is no tip and gives 0 with a default vector.
    EXPECT_EQ(ces.GetConstEdgeTipVector(v, shell, ce, a), 1);
    EXPECT_EQ(v, KvVec3(-1, 0, 0));
    EXPECT_EQ(ces.GetConstEdgeTipVector(v, shell, ce, e), 1);
    EXPECT_EQ(v, KvVec3(1, 0, 0));
    EXPECT_EQ(ces.GetConstEdgeTipVector(v, shell, ce, b), 0);
    EXPECT_EQ(v, KvVec3());

    // Coming from a into b: straight on to e, a right angle to c, a fold
    // back to f; an excluded const edge and a piece as short as the
    // tolerance do not count.
    EXPECT_DOUBLE_EQ(ces.GetMinContinuationCos(shell, b, a, nullptr), 1.0);
    KvShellConstEdgeHandle corner = Make({b, c});
    // The smallest cosine over all continuations counts: b-e gives 1 and b-c gives 0. The piece
    // back to a is left out, otherwise it would give -1 already in the check before. Passing the
    // corner as excluded brings the result back to 1.
    EXPECT_NEAR(ces.GetMinContinuationCos(shell, b, a, nullptr), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(ces.GetMinContinuationCos(shell, b, a, corner), 1.0);
    // Halfway between a and b, so b-f runs straight back against the incoming direction and gives
    // -1.
    KvShellVertexHandle f = shell.AddVertex(KvVec3(0.5, 0, 0));
    KvShellVertexHandle g = shell.AddVertex(KvVec3(1, 0, 1e-7));
    Make({b, f});
    Make({b, g});
    EXPECT_DOUBLE_EQ(ces.GetMinContinuationCos(shell, b, a, nullptr), -1.0);
    EXPECT_DOUBLE_EQ(ces.GetMinContinuationCos(shell, b, b, nullptr), 1.0);  // no incoming direction
}

TEST_F(ConstEdgeTest, CleanUpAndBlockReleaseLeaveNothingBehind) {
    // Every third const edge is frozen, 200 of 600, so CleanUp has to empty both lists. All of
    // them share the same vertices, which makes the table entries long as well.
    for (int i = 0; i < 600; ++i) {
        KvShellConstEdgeHandle ce = Make({a, b, c, d});
        ces.SetConstEdgeLabel(ce, "a label longer than the inline buffer of a string");
        if (i % 3 == 0) ces.FreezeConstEdge(shell, ce);
    }
    EXPECT_EQ(ces.CleanUp(), 1);
    EXPECT_EQ(ces.GetNumConstEdge(), 0);
    EXPECT_EQ(ces.frozenList.GetN(), 0);
    EXPECT_EQ(ces.keyTable.nElement + ces.vertexTable.nElement + ces.edgePieceTable.nElement +
                  ces.neighbourTable.nElement,
              0);
    // Called when CleanUp has given all items of this container back, so that blocks without items
    // in use can go. It is static, as the pool serves all containers.
    KvShellConstEdgeContainer::ReleaseUnusedItemBlocks();
    // The pool still hands out items after its blocks went.
    KvShellConstEdgeHandle again = Make({a, b});
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell, a), 1);
    EXPECT_STREQ(ces.GetConstEdgeLabel(again), "");
}

}  // namespace
