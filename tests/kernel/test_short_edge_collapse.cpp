// Boundary-preserving short-edge collapse ("-bpdse") on a unit cube whose
// edge carries an extra vertex close to one corner.
#include <gtest/gtest.h>

#include <string>

#include "driver/data_exchange.h"
#include "kernel/fixrun_main.h"
#include "kernel/short_edge_collapse.h"
#include "shell/ext_info.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/printer_switches.h"

namespace {

using kvtest::KernelOutput;

// Merges the ends of edges shorter than a given distance and checks which vertex survives, where
// it ends up and that the surface stays closed. Most tests start from a cube with one short edge,
// run the whole collapse and compare counts and positions; one calls the marking step alone to
// read its record, and the last goes through the command-line stage. Handles of removed vertices
// can't be relied on afterwards, so survivors are looked up by position with a linear scan that
// returns the first vertex within 1e-12, or null.
KvShellVertexHandle VertexAt(const KvShell& s, const KvVec3& at) {
    for (KvShellVertexHandle v = s.FindNextVertex(nullptr); v; v = s.FindNextVertex(v))
        if ((v->payload.GetPosition() - at).Length() < 1e-12) return v;
    return nullptr;
}

// The cube with a vertex at (gap, 0, 0) on its edge from the origin along x.
struct NotchedCube {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellVertexHandle corner, near, far;

    // A gap of 0.001 leaves one edge below the distance of 0.01 used in most tests; the cube's
    // other edges are far longer.
    explicit NotchedCube(double gap) {
        kvtest::AddMerged(shell->shl, kvtest::Box(0, 1));
        shell->shl.AutoComputeNormalAll(1, 1);
        corner = VertexAt(shell->shl, {0, 0, 0});
        far = VertexAt(shell->shl, {1, 0, 0});
        near = group.InsertVertex(shell, {gap, 0, 0});
        // Splitting the edge also splits the two triangles on it, so the cube goes from 8 vertices
        // and 12 polygons to 9 and 14.
        group.InsertVertexOnEdge(shell, corner, far, near);
        group.ClearUndoHistory();
    }
};

TEST(ShortEdgeCollapseTest, ShortEdgeGoesAndTheCubeCloses) {
    NotchedCube f(0.001);
    // The const edge runs along the split edge and uses both ends of the short piece, so the
    // collapse has to shorten it from three vertices to two instead of leaving a repeated one.
    const KvShellVertexHandle line[] = {f.far, f.near, f.corner};
    f.group.AddConstEdge(f.shell, 3, line, 0);
    // Starting at -1, a value no run should give, shows that the function sets the count itself,
    // also when nothing collapses.
    int count = -1;
    KernelOutput out;
    EXPECT_EQ(JdCollapseShortEdges(count, f.group, f.shell, 0.01), 1);
    const std::string text = out.Take();
    EXPECT_NE(text.find("Marking Collapsible Edges.\n1/1\nDone!\nCollapsing Short Edges.\n1/1\nDone!\n"),
              std::string::npos);
    EXPECT_EQ(count, 1);
    // The two triangles on the short edge vanish with it, 14 down to 12, and the volume of 1 shows
    // that the cube is still closed and keeps its shape.
    EXPECT_EQ(f.shell->shl.GetNumVertex(), 8);
    EXPECT_EQ(f.shell->shl.GetNumPolygon(), 12);
    EXPECT_NEAR(f.shell->shl.ComputeVolume(), 1.0, 1e-9);
    // The survivor stays at its own place: the first candidate wins ties.
    KvArray<KvShellVertexHandle> list;
    int loop = 0;
    f.shell->GetConstEdge(list, loop, f.shell->FindNextConstEdge(nullptr));
    ASSERT_EQ(list.GetN(), 2);
    EXPECT_EQ(list[0], f.far);
    const KvVec3 kept = list[1]->payload.GetPosition();
    EXPECT_TRUE(kept == KvVec3(0, 0, 0) || kept == KvVec3(0.001, 0, 0));
}

TEST(ShortEdgeCollapseTest, NodeConstrainedVerticesStay) {
    struct Case {
        const char* name;
        bool fixNear, fixCorner;
        int collapsed;
        KvVec3 survivorAt;
    };
    // A fixed vertex must keep its place, so the survivor sits wherever the fixed one was. With
    // both fixed neither can give way, the edge stays and all nine vertices remain.
    const Case cases[] = {
        {"the near vertex fixed", true, false, 1, {0.001, 0, 0}},
        {"the corner fixed", false, true, 1, {0, 0, 0}},
        {"both fixed", true, true, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NotchedCube f(0.001);
        if (k.fixNear) f.group.SetVertexNodeConst(f.shell, f.near, 1);
        if (k.fixCorner) f.group.SetVertexNodeConst(f.shell, f.corner, 1);
        int count = -1;
        KernelOutput out;
        EXPECT_EQ(JdCollapseShortEdges(count, f.group, f.shell, 0.01), k.collapsed);
        EXPECT_EQ(count, k.collapsed);
        EXPECT_EQ(f.shell->shl.GetNumVertex(), k.collapsed ? 8 : 9);
        if (k.collapsed) {
            EXPECT_NE(VertexAt(f.shell->shl, k.survivorAt), nullptr);
        }
    }
}

TEST(ShortEdgeCollapseTest, NoEdgeBelowTheDistancePrintsNothing) {
    // The edge must be shorter than the distance, not equal to it: at 0.001 the edge of length
    // 0.001 is left alone. With no edge to treat, even the progress headings are not printed.
    for (double distance : {0.0, 0.001}) {
        NotchedCube f(0.001);
        int count = -1;
        KernelOutput out;
        EXPECT_EQ(JdCollapseShortEdges(count, f.group, f.shell, distance), 0);
        EXPECT_EQ(out.Take(), "");
        EXPECT_EQ(count, 0);
        EXPECT_EQ(f.shell->shl.GetNumVertex(), 9);
    }
}

TEST(ShortEdgeCollapseTest, NoCandidateThatLetsAnEdgePierceIsTaken) {
    // The short edge (P, Q) beside a needle: the needle's vertical edge
    // passes through the triangle (Q, R, S) once Q sits at P's place, but
    // not with Q at its own place or at the midpoint.
    for (bool needle : {false, true}) {
        SCOPED_TRACE(needle ? "with the needle" : "without");
        JdShellGroup group;
        JdShellHandle shell = group.CreateShell(nullptr);
        KvShell& s = shell->shl;
        // P and Q are 0.005 apart, below the 0.01 used for the full run further down. The small
        // triangle (P, Q, t) disappears in the collapse, so what matters is where the big one's
        // corner Q goes.
        const KvShellVertexHandle p = s.AddVertex({-0.005, 0, 0}), q = s.AddVertex({0, 0, 0}),
                                  r = s.AddVertex({1, 0, 0}), t = s.AddVertex({0, 1, 0});
        const KvShellVertexHandle big[] = {q, r, t}, small[] = {p, q, t};
        s.AddPolygon(3, big);
        s.AddPolygon(3, small);
        if (needle) {
            // At y = 0.1 the big triangle's left side lies at x = -0.0045 with its corner at P, so
            // the vertical edge at x = -0.004 goes through it. With the corner at Q that side is
            // at x = 0, and at the midpoint near -0.00225, so the edge passes outside.
            const KvShellVertexHandle n[] = {s.AddVertex({-0.004, 0.1, -1}), s.AddVertex({-0.004, 0.1, 1}),
                                             s.AddVertex({-0.004, 0.5, 0})};
            s.AddPolygon(3, n);
        }
        s.AutoComputeNormalAll(1, 1);
        KernelOutput out;
        KvShellLattice lattice(16);
        lattice.DisableInsideOutsideInfo();
        // The lattice has to hold this shell before the marking step, which is handed it for its
        // trial positions.
        lattice.SetDomain(&s, 1000);
        JdShortEdgeRecord record;
        // The record names its vertices by search key, not by handle.
        record.vertexKeyA = s.GetSearchKey(p);
        record.vertexKeyB = s.GetSearchKey(q);
        ASSERT_EQ(JdMarkCollapsibleEdge(record, lattice, group, shell), 1);
        // Which vertex survives and where it goes are separate results: P survives in both runs,
        // but with the needle it moves to Q's place.
        EXPECT_EQ(record.survivorKey, s.GetSearchKey(p));
        EXPECT_EQ(record.removedKey, s.GetSearchKey(q));
        EXPECT_EQ(record.score, 1.0);
        // All flat: the first candidate (P's own place) wins unless pierced.
        EXPECT_EQ(record.position, needle ? KvVec3(0, 0, 0) : KvVec3(-0.005, 0, 0));
        // The trials left the shell and the lattice as they were.
        EXPECT_EQ(s.GetNumPolygon(), needle ? 3 : 2);
        int count = -1;
        // The marking above was a trial, so the full collapse still finds the same edge. With the
        // needle, no vertex may be left at P's old place.
        EXPECT_EQ(JdCollapseShortEdges(count, group, shell, 0.01), 1);
        if (needle) {
            EXPECT_EQ(VertexAt(s, {-0.005, 0, 0}), nullptr);
        }
    }
}

TEST(ShortEdgeCollapseTest, StageStepSumsThePasses) {
    NotchedCube f(0.001);
    // The stage works on plain shells with their extension data beside them, so the cube is
    // exported first and the outcome lands in a separate shell.
    KvShell plain, result;
    KvShlExtInfo ext, resultExt;
    f.shell->ExportToKvShell(plain, ext);
    KvDataExchange in, outRecord;
    in.shell = &plain;
    in.shlExtInfo = &ext;
    outRecord.shell = &result;
    outRecord.shlExtInfo = &resultExt;
    // The two memory words make the stage take its input from, and leave its result in, the
    // records passed to it instead of files.
    const char* const words[] = {"-memin", "-memout", "-bpdse", "0.01"};
    kvtest::PrinterSwitchesGuard switches;  // the stage may switch the error printer off for good
    KernelOutput out;
    EXPECT_EQ(KvFixRunMain(4, words, &in, &outRecord, nullptr), 0);
    const std::string text = out.Take();
    // The closing line gives the total number of collapsed edges after the progress of the pass.
    EXPECT_NE(text.find("Collapsing Short Edges.\n1/1\nDone!\n1 deleted.\n"), std::string::npos) << text;
    EXPECT_EQ(result.GetNumVertex(), 8);
}

}  // namespace
