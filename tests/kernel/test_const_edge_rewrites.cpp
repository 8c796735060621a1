// Whole-shell const-edge rewrites: unused vertices, reconsideration and
// regrouping by name, each checked against its printed lines, its result and
// one undo that restores the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/const_edge_rewrites.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;

// The lines of the clean-up's own messages (the regrouping's progress lines
// left out).
std::string FixLines(const std::string& printed) {
    // Walks the text one line at a time and keeps each line's newline, so the result compares
    // directly with expected strings such as "Fixed wrap-around\n".
    std::string kept;
    for (size_t at = 0; at < printed.size();) {
        const size_t end = printed.find('\n', at);
        const std::string line = printed.substr(at, end - at + 1);
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a prefix test; "1 const edges have been fixed." would not be kept.
        if (line.rfind("Fixed ", 0) == 0) kept += line;
        at = end == std::string::npos ? printed.size() : end + 1;
    }
    return kept;
}

// Const edges written as letters (A = grid vertex 0, B = 1, ...); a loop in
// parentheses; a label after a colon.
struct ConstEdgeLetters {
    const char* letters;
    // The defaults let a case give only the letters: {"FG"} is an open, unlabelled const edge.
    int loop = 0;
    const char* label = "";
};

// Cases are written and compared as letters: Add turns them into const edges, RunAndUndo runs one
// rewrite and rolls it back, and Describe turns the outcome into letters again.
class ConstEdgeRewriteTest : public kvtest::KernelTest {
protected:
    // Letter 'G' is index 6, which is vertex (1, 2). The index is not range-checked, so cases must
    // stay within the grid's letters.
    KvShellVertexHandle Letter(char c) const { return grid.vertex[static_cast<size_t>(c - 'A')]; }

    // Must run before RunAndUndo takes its undo mark; the rollback then ends at these const edges
    // and does not remove them.
    void Add(const std::vector<ConstEdgeLetters>& edges) {
        for (const ConstEdgeLetters& edge : edges) {
            std::vector<KvShellVertexHandle> list;
            for (const char* c = edge.letters; *c; ++c) list.push_back(Letter(*c));
            KvShellConstEdgeHandle ce = shell->AddConstEdge(static_cast<int64_t>(list.size()), list.data(), edge.loop);
            shell->SetConstEdgeLabel(ce, edge.label);
        }
    }

    // Joins the const edges with "|" in the shell's iteration order, so expected strings fix that
    // order and each list's direction as well as the vertices. Labels do not appear.
    std::string Describe() const {
        std::string text;
        for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce)) {
            KvArray<KvShellVertexHandle> list;
            int loop = 0;
            shell->GetConstEdge(list, loop, ce);
            std::string letters;
            for (KvShellVertexHandle v : list)
                letters += static_cast<char>('A' + (std::find(grid.vertex.begin(), grid.vertex.end(), v) -
                                                    grid.vertex.begin()));
            if (!text.empty()) text += "|";
            text += loop == 1 ? "(" + letters + ")" : letters;
        }
        return text;
    }

    // The state right after the rewrite, taken before the undo; recorded tells whether the undo
    // mark moved.
    struct Outcome {
        int result;
        std::string printed, after;
        bool recorded;
    };

    // Runs the rewrite, then checks that one undo step gives the input back.
    template <typename Run>
    Outcome RunAndUndo(Run run) {
        // The exported text serves for the before and after comparison because Describe leaves out
        // labels.
        const std::string before = kvtest::ExportText(*shell);
        const JdShellUndoMark mark = group.GetUndoMark();
        Outcome o{};
        KernelOutput capture;
        o.result = run();
        o.printed = capture.Take();
        // The result and the mark have to be read before UndoToMark, which puts the input back.
        o.after = Describe();
        o.recorded = group.GetUndoMark() != mark;
        group.UndoToMark(mark);
        EXPECT_EQ(kvtest::ExportText(*shell), before);
        return o;
    }
};

// Grid of 3 x 3 cells: vertex (i, j) is letter 4 i + j. Deleting polygon 4
// (cell (0, 2), upper triangle) leaves D = (0, 3) without a polygon.
TEST_F(ConstEdgeRewriteTest, UnusedConstEdgeVertices) {
    struct Case {
        const char* name;
        std::vector<ConstEdgeLetters> constEdges;
        int fixed;
        const char* after;
    };
    // With D unused, the loop CDH shrinks to C and H, too few for a loop, so it comes back open.
    // DH would keep a single vertex and disappears altogether. BCDHL still has four vertices and
    // stays a loop.
    const Case cases[] = {
        {"loop of three loses one", {{"CDH", 1}}, 1, "CH"},
        {"keeps one vertex", {{"DH"}}, 1, ""},
        {"longer chain keeps its loop flag", {{"BCDHL", 1}}, 1, "(BCHL)"},
        {"nothing to fix", {{"FG"}, {"BC"}}, 0, "FG|BC"},
    };
    // Done once for all cases, since each pass replaces only the const edges and undoes only its
    // own rewrite.
    ASSERT_EQ(group.DeletePolygon(shell, grid.polygon[4]), 1);
    // Drops the record of the polygon deletion, so no later undo can give D its polygon back.
    group.ClearUndoHistory();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) shell->constEdge.DeleteConstEdge(shell->shl, ce);
        Add(k.constEdges);
        const Outcome o = RunAndUndo([&] { return JdDeleteUnusedConstEdgeVertex(group, shell); });
        // The result is 1 even when nothing needed fixing; the printed count and the undo record
        // tell the cases apart.
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.printed, std::to_string(k.fixed) + " const edges have been fixed.\n");
        EXPECT_EQ(o.after, k.after);
        // A run that fixes nothing must leave the undo mark where it was.
        EXPECT_EQ(o.recorded, k.fixed > 0);
    }
}

TEST_F(ConstEdgeRewriteTest, Reconsideration) {
    struct Case {
        const char* name;
        std::vector<ConstEdgeLetters> constEdges;
        double degrees;
        const char* after;
        const char* printed;
        int result;
    };
    // In ABCBAD the way out to C is retraced up to the start, so the leading AB goes and CBAD
    // stays. In ABCGK the line turns by 90 degrees at C: a limit of 180 keeps it whole, a limit of
    // 30 cuts it there. The result is 1 just where the number of const edges changes, so a
    // shortened list alone gives 0.
    const Case cases[] = {
        {"fold-back at the start", {{"ABCBAD"}}, 180, "CBAD", "Fixed wrap-around\n", 0},
        {"fold-back at the end", {{"DEABCBA"}}, 180, "DEABC", "Fixed wrap-around\n", 0},
        {"fold onto the first piece", {{"ABA"}}, 180, "BA", "Fixed wrap-around\n", 0},
        {"complete go-around", {{"ABCABCD"}}, 180, "ABCD", "Fixed complete go around\n", 0},
        {"partial go-around", {{"ABCAB"}}, 180, "ABCA", "Fixed partial go around\n", 0},
        {"loop going around twice", {{"ABCABC", 1}}, 180, "(ABC)", "Fixed complete go around\n", 0},
        // The fold does not reach an end; the chain is then cut where it branches.
        {"fold in the middle", {{"ABCDCBE"}}, 180, "AB|BC|CDC|CB|BE", "", 1},
        {"overlap regrouped", {{"ABCD"}, {"CDH"}}, 180, "ABCDH", "", 1},
        {"corner kept at pi", {{"ABCGK"}}, 180, "ABCGK", "", 0},
        {"corner cut at 30 degrees", {{"ABCGK"}}, 30, "ABC|CGK", "", 1},
        {"nothing to do", {{"AB"}, {"FGK", 1}}, 180, "AB|(FGK)", "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) shell->constEdge.DeleteConstEdge(shell->shl, ce);
        Add(k.constEdges);
        const Outcome o =
            RunAndUndo([&] { return JdReconsiderConstEdge(group, shell, k.degrees * std::numbers::pi / 180); });
        EXPECT_EQ(o.after, k.after);
        EXPECT_EQ(FixLines(o.printed), k.printed);
        EXPECT_EQ(o.result, k.result);
        // RunAndUndo has already rolled back, so Describe gives the input here: a record is
        // expected exactly when the rewrite changed the letters.
        EXPECT_EQ(o.recorded, o.after != Describe());
    }
}

TEST_F(ConstEdgeRewriteTest, RegroupingByName) {
    struct Case {
        const char* name;
        std::vector<ConstEdgeLetters> constEdges;
        const char* after;
        int result;
    };
    // DC is turned round to continue ABC. Two empty labels do not count as a match. Where three
    // ends meet at C the continuation is ambiguous and nothing is joined. ABCA closes into a loop
    // without its repeated A, yet the result stays 0 because no const edges were joined.
    const Case cases[] = {
        {"same label end to end", {{"ABC", 0, "x"}, {"DC", 0, "x"}}, "ABCD", 1},
        {"chain of three pieces", {{"AB", 0, "x"}, {"CD", 0, "x"}, {"BC", 0, "x"}}, "DCBA", 1},
        {"labels differ", {{"ABC", 0, "x"}, {"CD", 0, "y"}}, "ABC|CD", 0},
        {"no labels", {{"ABC"}, {"CD"}}, "ABC|CD", 0},
        {"three meet", {{"ABC", 0, "x"}, {"CD", 0, "x"}, {"CG", 0, "x"}}, "ABC|CD|CG", 0},
        {"end on the middle of another", {{"AB", 0, "x"}, {"FBC", 0, "x"}}, "AB|FBC", 0},
        {"ends coincide", {{"ABCA", 0, "x"}}, "(ABC)", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) shell->constEdge.DeleteConstEdge(shell->shl, ce);
        Add(k.constEdges);
        const Outcome o = RunAndUndo([&] { return JdRegroupConstEdgeByName(group, shell); });
        EXPECT_EQ(o.after, k.after);
        EXPECT_EQ(o.result, k.result);
        // Both lines are printed even when nothing is joined.
        EXPECT_EQ(o.printed, "Re-grouping const-edge by name.\nDone.\n");
    }
}

// The write-back of a working copy: what the copy lost goes, the first copy
// of a const edge rewrites it, further copies and new ones are added.
TEST_F(ConstEdgeRewriteTest, WorkingCopyWrittenBack) {
    struct Case {
        const char* name;
        // Changes the working copy only; the shell is passed for its vertices and stays untouched
        // until the write-back.
        std::function<void(KvShellConstEdgeContainer&, const KvShell&)> edit;
        const char* after;
        int result;
        std::string history;  // the record classes, in order
    };
    // Returns the vector by value; the edits hold it in a local so that data() stays valid during
    // the call.
    auto list = [&](const char* letters) {
        std::vector<KvShellVertexHandle> out;
        for (const char* c = letters; *c; ++c) out.push_back(Letter(*c));
        return out;
    };
    // Before any edit this is the copy of ABCD, the const edge labelled "kept".
    auto first = [](KvShellConstEdgeContainer& w) { return w.FindNextConstEdge(nullptr); };
    const Case cases[] = {
        {"unchanged", [](KvShellConstEdgeContainer&, const KvShell&) {}, "ABCD|FG", 0, ""},
        {"reversed counts as unchanged",
         [&](KvShellConstEdgeContainer& w, const KvShell& shl) {
             // The same vertices in the opposite direction leave no record, and the shell keeps
             // its own order ABCD.
             auto v = list("DCBA");
             w.ModifyConstEdgeVtList(first(w), shl, 4, v.data());
         },
         "ABCD|FG", 0, ""},
        {"vertex list changed",
         [&](KvShellConstEdgeContainer& w, const KvShell& shl) {
             auto v = list("ABC");
             w.ModifyConstEdgeVtList(first(w), shl, 3, v.data());
         },
         "ABC|FG", 0, "JdShellUndoModifyConstEdgeVtList\n"},
        {"split into three",
         [&](KvShellConstEdgeContainer& w, const KvShell& shl) {
             // Cutting at C leaves ABC first and makes CD; cutting that first piece at B leaves AB
             // and makes BC. AB therefore rewrites the original in place, while CD and BC are
             // added after FG in the order they were made.
             KvShellConstEdgeHandle made = nullptr;
             w.SplitConstEdge(made, first(w), shl, Letter('C'));
             w.SplitConstEdge(made, first(w), shl, Letter('B'));
         },
         "AB|FG|CD|BC", 1,
         "JdShellUndoModifyConstEdgeVtList\nJdShellUndoAddConstEdge\nJdShellUndoAddConstEdge\n"},
        {"one removed, one new",
         [&](KvShellConstEdgeContainer& w, const KvShell& shl) {
             // The deleted copy makes the shell lose ABCD, and the newly created const edge has no
             // counterpart there, so it is added. The deletion is recorded before the addition.
             w.DeleteConstEdge(shl, first(w));
             auto v = list("JK");
             w.ModifyConstEdgeVtList(w.CreateConstEdge(), shl, 2, v.data());
         },
         "FG|JK", 1, "JdShellUndoDeleteConstEdge\nJdShellUndoAddConstEdge\n"},
        {"no-bubble flag only",
         [&](KvShellConstEdgeContainer& w, const KvShell&) { w.SetNoBubbleFlag(first(w), 1); }, "ABCD|FG", 0,
         "JdShellUndoModifyConstEdge\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) shell->constEdge.DeleteConstEdge(shell->shl, ce);
        Add({{"ABCD", 0, "kept"}, {"FG"}});
        // Must follow Add, so that the history read below holds nothing but the write-back's
        // records.
        group.ClearUndoHistory();
        KvShellConstEdgeContainer work(16);
        shell->CopyConstEdgesTo(work);
        k.edit(work, shell->shl);
        // Counted inside the run, because afterwards the undo has restored the input and its
        // single "kept" label.
        int labelled = 0;
        const Outcome o = RunAndUndo([&] {
            const int result = group.ApplyConstEdgeContainer(shell, work);
            for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce))
                labelled += std::string(shell->GetConstEdgeLabel(ce)) == "kept";
            return result;
        });
        EXPECT_EQ(o.after, k.after);
        EXPECT_EQ(o.result, k.result);
        std::string history;
        // Read after the rollback: undone records remain reachable from the list head, so the
        // expected history still names them.
        for (JdShellUndo* r = group.undoListHead; r; r = r->next) history += std::string(r->GetClassName()) + "\n";
        EXPECT_EQ(history, k.history);
        // Pieces of a split const edge keep its attributes.
        EXPECT_EQ(labelled, std::string(k.name) == "split into three" ? 3 : std::string(k.after).find("ABC") == 0);
    }
}

TEST_F(ConstEdgeRewriteTest, ForeignShellChangesNothing) {
    JdShellGroup other;
    JdShellHandle alien = other.CreateShell(nullptr);
    // Keeps whatever the rejected calls print out of the test output; only the results are
    // checked.
    KernelOutput capture;
    EXPECT_EQ(JdReconsiderConstEdge(group, alien, std::numbers::pi), 0);
    EXPECT_EQ(JdRegroupConstEdgeByName(group, alien), 0);
    EXPECT_EQ(JdDeleteUnusedConstEdgeVertex(group, alien), 0);
    // A null shell is turned down with 0, just like one that belongs to another group.
    EXPECT_EQ(JdReconsiderConstEdge(group, nullptr, std::numbers::pi), 0);
}

}  // namespace
