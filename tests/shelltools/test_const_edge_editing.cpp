// Reshaping the const-edge graph: cutting at a vertex, regrouping pieces from
// junction to junction, cutting at bends and giving shared pieces to one
// const edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shelltools/constedge/const_edge_container.h"

namespace {

// Vertices a..e along the x axis, f and g above c and e, h beside b at
// b's position (a piece of length 0).
class ConstEdgeEditingTest : public testing::Test {
protected:
    // The order matters: the position in this array is the letter used in all chains below, 0 for
    // a up to 7 for h.
    void SetUp() override {
        const KvVec3 at[] = {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(2, 0, 0), KvVec3(3, 0, 0),
                             KvVec3(4, 0, 0), KvVec3(2, 1, 0), KvVec3(4, 1, 0), KvVec3(1, 0, 0)};
        for (const KvVec3& p : at) v.push_back(shell.AddVertex(p));
    }

    // A chain given by letters, e.g. "abc".
    KvShellConstEdgeHandle Make(const std::string& letters, int loop = 0, const char* label = "") {
        // Only the letters a to h are valid, as the index is not checked. The list is set before
        // the loop flag, which needs vertices to close.
        std::vector<KvShellVertexHandle> list;
        for (char c : letters) list.push_back(v[static_cast<size_t>(c - 'a')]);
        KvShellConstEdgeHandle ce = ces.CreateConstEdge();
        ces.ModifyConstEdgeVtList(ce, shell, static_cast<int64_t>(list.size()), list.data());
        ces.SetLoopFlag(ce, shell, loop);
        ces.SetConstEdgeLabel(ce, label);
        return ce;
    }

    // The live const edges as letters, "+" after a loop, in list order.
    std::vector<std::string> Chains() const {
        // Works back from handles to letters by the position in v. A vertex the fixture did not
        // create would show as i, one past h, and so fail the comparison.
        std::vector<std::string> out;
        for (KvShellConstEdgeHandle ce = ces.FindNextConstEdge(nullptr); ce; ce = ces.FindNextConstEdge(ce)) {
            std::string text;
            for (KvShellVertexHandle x : ce->payload.vertexList)
                text += static_cast<char>('a' + (std::find(v.begin(), v.end(), x) - v.begin()));
            out.push_back(text + (ces.IsLoop(ce) ? "+" : ""));
        }
        return out;
    }

    KvShell shell;
    KvShellConstEdgeContainer ces;
    std::vector<KvShellVertexHandle> v;
};

using Names = std::vector<std::string>;

TEST_F(ConstEdgeEditingTest, SplitCutsAtInnerVerticesAndOpensLoops) {
    struct Case {
        const char* chain;
        int loop;
        char at;
        int result;
        Names after;
        bool made;
    };
    // A cut needs an inner vertex: the ends a and d, and e, which is not on the chain, leave it
    // alone. A loop has no ends, so a cut at c only opens it to c-d-a-b-c, with c at both ends.
    // That succeeds without making a second const edge.
    const Case cases[] = {
        {"abcd", 0, 'b', 1, {"ab", "bcd"}, true},
        {"abcd", 0, 'a', 0, {"abcd"}, false},
        {"abcd", 0, 'd', 0, {"abcd"}, false},
        {"abcd", 0, 'e', 0, {"abcd"}, false},
        {"abcd", 1, 'c', 1, {"cdabc"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.chain) + " at " + k.at);
        ces.CleanUp();
        KvShellConstEdgeHandle ce = Make(k.chain, k.loop, "x");
        // Starts as a valid handle, so that a null afterwards must have been written by the call
        // and was not simply left over.
        KvShellConstEdgeHandle made = ce;
        EXPECT_EQ(ces.SplitConstEdge(made, ce, shell, v[static_cast<size_t>(k.at - 'a')]), k.result);
        EXPECT_EQ(Chains(), k.after);
        EXPECT_EQ(made != nullptr, k.made);
        if (made) {
            EXPECT_STREQ(ces.GetConstEdgeLabel(made), "x");
        }
    }
    // The opened loop is listed twice under its end vertex, once per piece.
    int64_t n = 0;
    // These checks use what the last case left in the container, the opened loop c-d-a-b-c. Its
    // former closing piece d-a is now an ordinary inner piece and must still be found.
    const KvShellConstEdgeHandle* list = nullptr;
    ces.FindConstEdgeFromVertex(shell, v[2], n, list);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ces.FindConstEdgeFromEdgePiece(shell, v[3], v[0], n, list), 1);
}

TEST_F(ConstEdgeEditingTest, ReconnectChainsFromJunctionToJunction) {
    struct Piece {
        const char* chain;
        const char* label;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        int checkLabel;
        Names after;
    };
    // Pieces are joined where exactly two meet, whatever their direction. With a third piece at b
    // all chains end there, and even an existing chain through b is cut, its rest moving to the
    // end of the list. When labels are checked, x and y stay apart but an empty label joins with
    // any.
    const Case cases[] = {
        {"three pieces", {{"ab", ""}, {"bc", ""}, {"cd", ""}}, 0, {"abcd"}},
        {"pieces in any direction", {{"ba", ""}, {"cd", ""}, {"cb", ""}}, 0, {"dcba"}},
        {"a triangle", {{"ab", ""}, {"bc", ""}, {"ca", ""}}, 0, {"abc+"}},
        {"a junction at b", {{"ab", ""}, {"bc", ""}, {"cd", ""}, {"bf", ""}}, 0, {"ab", "bcd", "bf"}},
        {"a chain through a junction", {{"abcd", ""}, {"bf", ""}}, 0, {"ab", "bf", "bcd"}},
        {"different labels", {{"ab", "x"}, {"bc", "y"}}, 1, {"ab", "bc"}},
        {"one label", {{"ab", "x"}, {"bc", ""}}, 1, {"abc"}},
        {"labels not checked", {{"ab", "x"}, {"bc", "y"}}, 0, {"abc"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ces.CleanUp();
        for (const Piece& p : k.pieces) Make(p.chain, 0, p.label);
        // Keeps what the call prints out of the test log. Each capture has to be ended before the
        // next one starts, as GoogleTest allows only one at a time.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ces.ReconnectConstEdge(shell, 0, k.checkLabel), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Chains(), k.after);
    }
}

TEST_F(ConstEdgeEditingTest, BendsAboveTheAngleCutTheChain) {
    struct Case {
        const char* chain;
        double degrees;
        Names after;
    };
    // A vertex is cut when the direction turns by more than the limit: the 90 degrees at c exceed
    // 30 but not 120. A piece without length has no direction, so the turn is measured between its
    // neighbours, a-b and h-c, which are in line.
    const Case cases[] = {
        {"abcf", 30, {"abc", "cf"}},   // turns 90 degrees at c
        {"abcf", 120, {"abcf"}},
        {"abhcd", 30, {"abhcd"}},      // b-h has no length: the straight line goes on across it
        {"cdeg", 30, {"cde", "eg"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chain);
        ces.CleanUp();
        Make(k.chain);
        // The cases are written in degrees for reading, the call takes radians.
        EXPECT_EQ(ces.SplitConstEdgeAtBend(shell, k.degrees * std::numbers::pi / 180), 1);
        EXPECT_EQ(Chains(), k.after);
    }
    // A rectangle loop is opened at the corner tested first (its last vertex)
    // and cut at the three others.
    ces.CleanUp();
    // Every corner turns by 90 degrees, above the limit of 30. Opening at f gives f-c-e-g-f, and
    // the cuts at c, e and g leave the four sides in that order.
    Make("cegf", 1);
    ces.SplitConstEdgeAtBend(shell, std::numbers::pi / 6);
    EXPECT_EQ(Chains(), (Names{"fc", "ce", "eg", "gf"}));
}

TEST_F(ConstEdgeEditingTest, SharedPiecesGoToTheEarlierConstEdge) {
    struct Case {
        const char* name;
        std::vector<std::string> chains;
        Names after;
    };
    // The vertices a to e lie on one line, so nothing but the overlap keeps the chains apart. In
    // the first row c-d is in both; it stays with the first chain, and the remaining d-e is joined
    // on. In the last row nothing of the second chain is left, and it disappears.
    const Case cases[] = {
        {"overlap at the end", {"abcd", "cde"}, {"abcde"}},
        {"a piece of the later one", {"bc", "abcd"}, {"abcd"}},
        {"contained", {"abcde", "bc"}, {"abcde"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ces.CleanUp();
        for (const std::string& c : k.chains) Make(c);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ces.SplitOverlappingConstEdge(shell, std::numbers::pi / 2, 1), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Chains(), k.after);
    }
}

}  // namespace

namespace {

TEST_F(ConstEdgeEditingTest, MergeJoinsAtACommonEndOrCloses) {
    struct Case {
        const char* first;
        const char* second;  // empty: close the first
        char required;       // 0: any joint
        int result;
        Names after;
        char joint;
    };
    // The joint may be at either end of both chains. The second is turned round when needed, as
    // d-c is for a-b-c-d; if the joint is the start of the first, the first is turned, giving
    // c-b-a-d. Closing needs equal ends, and the repeated vertex is dropped: a-b-c-a becomes the
    // loop a-b-c.
    const Case cases[] = {
        {"abc", "cd", 0, 1, {"abcd"}, 'c'},
        {"abc", "dc", 0, 1, {"abcd"}, 'c'},
        {"abc", "ad", 0, 1, {"cbad"}, 'a'},
        {"abc", "da", 0, 1, {"cbad"}, 'a'},
        {"abc", "cd", 'a', 0, {"abc", "cd"}, 0},
        {"abc", "de", 0, 0, {"abc", "de"}, 0},
        {"abca", "", 0, 1, {"abc+"}, 'a'},
        {"abc", "", 0, 0, {"abc"}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.first) + " + " + k.second);
        ces.CleanUp();
        KvShellConstEdgeHandle a = Make(k.first, 0, "kept");
        KvShellConstEdgeHandle b = *k.second ? Make(k.second) : nullptr;
        // Starts as a real vertex, so the failing rows show that the call sets it to null when
        // nothing is joined.
        KvShellVertexHandle joint = v[0];
        KvShellVertexHandle required = k.required ? v[static_cast<size_t>(k.required - 'a')] : nullptr;
        EXPECT_EQ(ces.MergeConstEdge(joint, a, shell, b, required), k.result);
        EXPECT_EQ(Chains(), k.after);
        EXPECT_EQ(joint, k.joint ? v[static_cast<size_t>(k.joint - 'a')] : nullptr);
        EXPECT_STREQ(ces.GetConstEdgeLabel(a), "kept");
        // The const edge that was taken in is frozen and not deleted, so its handle can still be
        // asked about after the merge.
        if (b && k.result == 1) {
            EXPECT_TRUE(ces.IsFrozenConstEdgeHandle(b));
        }
    }
    // The closed loop is listed once under its joint, as a registered loop is.
    int64_t n = 0;
    const KvShellConstEdgeHandle* list = nullptr;
    ces.CleanUp();
    KvShellVertexHandle joint = nullptr;
    KvShellConstEdgeHandle loop = Make("abca");
    // Passing the same const edge twice closes it, just as a null second one does in the table
    // above. Left open, a-b-c-a would be listed under a once for each end.
    ASSERT_EQ(ces.MergeConstEdge(joint, loop, shell, loop, nullptr), 1);
    ces.FindConstEdgeFromVertex(shell, v[0], n, list);
    EXPECT_EQ(n, 1);
    // A loop does not take another const edge.
    KvShellConstEdgeHandle tail = Make("ad");
    // The two share vertex a, where an open chain would be joined. A loop has no end to extend, so
    // the call refuses.
    EXPECT_EQ(ces.MergeConstEdge(joint, loop, shell, tail, nullptr), 0);
    EXPECT_EQ(ces.MergeConstEdge(joint, nullptr, shell, tail, nullptr), 0);
}

}  // namespace
