// Through-hole removal: the candidate's loops and through-hole test, each
// pass on its own, and the work-type entry with its options and files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "foundation/error.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "shelltools/holes/hole_remover.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tests/shelltools/hole_fixtures.h"

namespace {

// The volume once the hole is closed. The 16-sided opening has an area of 8 sin 22.5°, about
// 3.061, and the block is 1 deep there, so the holed block measures about 12.939.
constexpr double kBlockVolume = 16.0;
// The block with the 16-facet hole of radius 1 taken out.
const double kHoledVolume = kBlockVolume - 8.0 * std::sin(M_PI / 8.0);

// Checks that each polygon edge is used by exactly two polygons. One user means an open rim, and
// three mean an extra sheet, such as a cap added while the wall is still there. A shell with no
// polygons also passes, so callers check the volume as well.
bool IsClosed(const KvShell& shell) {
    // The table answers how many polygons share an edge, so the shell must have one before this is
    // called.
    const KvShellSearchTable* table = shell.GetSearchTable();
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        shell.GetVertexListOfPolygon(n, v, p);
        for (int64_t i = 0; i < n; ++i)
            if (table->GetNumPolygonUsingEdge(&shell, v[i], v[(i + 1) % n]) != 2) return false;
    }
    return true;
}

struct Lattice {
    // EXPECT is used because gtest's ASSERT returns from the function and cannot be used in a
    // constructor.
    KvShellLattice lattice{256};
    explicit Lattice(KvShell& shell) { EXPECT_EQ(lattice.SetDomain(&shell, 8000), 1); }
};

// The pointers refer to the text inside the given strings, so those strings must outlive the
// result and stay unchanged while it is in use.
std::vector<const char*> Words(const std::vector<std::string>& words) {
    std::vector<const char*> out;
    for (const std::string& w : words) out.push_back(w.c_str());
    return out;
}

// Passing a shell makes the entry work on it in place, so callers inspect the same shape
// afterwards. The words hold options only, with no program name in front.
int RunInMemory(kvtest::HoleShape& s, const std::vector<std::string>& words) {
    KvShlExtInfo ext;
    const auto argv = Words(words);
    return KvShellHoleRemoverMain(static_cast<int>(argv.size()), argv.data(), &s.shell, &ext);
}

TEST(HoleCandidate, LoopsOfAWallAndOfAClosedSurface) {
    kvtest::HoledBlock block;
    KvShellHoleCandidate wall;
    wall.SetPolygon(block.shell, static_cast<int64_t>(block.wall.size()), block.wall.data());
    ASSERT_EQ(wall.MakeBoundaryLoop(block.shell), 1);
    // A wall that runs right through has two rims, one at each face, and each has as many corners
    // as the hole has facets.
    ASSERT_EQ(wall.loop.GetN(), 2);
    for (const auto& l : wall.loop) EXPECT_EQ(l.GetN(), 16);
    double deviation[2];
    KvPlane plane[2];
    ASSERT_EQ(wall.FitBoundaryLoopPlane(deviation, plane, block.shell), 1);
    for (int j = 0; j < 2; ++j) {
        EXPECT_LT(deviation[j], 1e-9);
        EXPECT_NEAR(std::fabs(plane[j].normal.z), 1.0, 1e-9);
    }

    std::vector<KvShellPolygonHandle> all;
    for (KvShellPolygonHandle p = block.shell.FindNextPolygon(nullptr); p; p = block.shell.FindNextPolygon(p))
        all.push_back(p);
    KvShellHoleCandidate closed;
    closed.SetPolygon(block.shell, static_cast<int64_t>(all.size()), all.data());
    // With all polygons chosen there is no boundary edge. That counts as success with no loops,
    // unlike the 0 returned when a rim cannot be traced.
    EXPECT_EQ(closed.MakeBoundaryLoop(block.shell), 1);
    EXPECT_EQ(closed.loop.GetN(), 0);
    Lattice l(block.shell);
    // Without two rims there is nothing to pass through, so the answer is no even though the loops
    // were made.
    EXPECT_EQ(closed.IsThroughHole(block.shell, l.lattice), 0);
}

TEST(HoleCandidate, RimsTouchingAtAVertexCannotBeTraced) {
    // Two triangles sharing only a vertex: that vertex has four boundary edges.
    kvtest::TabledShell s;
    const KvShellVertexHandle o = s.shell.AddVertex(KvVec3(0, 0, 0));
    const KvShellVertexHandle a = s.shell.AddVertex(KvVec3(1, 0, 0)), b = s.shell.AddVertex(KvVec3(0, 1, 0));
    const KvShellVertexHandle c = s.shell.AddVertex(KvVec3(-1, 0, 0)), d = s.shell.AddVertex(KvVec3(0, -1, 0));
    const KvShellVertexHandle t1[3] = {o, a, b}, t2[3] = {o, c, d};
    const KvShellPolygonHandle p[2] = {s.shell.AddPolygon(3, t1), s.shell.AddPolygon(3, t2)};
    s.Finish();
    KvShellHoleCandidate c2;
    c2.SetPolygon(s.shell, 2, p);
    // The failure leaves no partly traced loop behind.
    EXPECT_EQ(c2.MakeBoundaryLoop(s.shell), 0);
    EXPECT_EQ(c2.loop.GetN(), 0);
}

TEST(HoleCandidate, ThroughHoleTest) {
    struct Case {
        const char* name;
        bool shaft;
        int expected;
    };
    // The shaft's side is a band whose rim centres lie in material.
    for (const Case& k : {Case{"hole wall", false, 1}, Case{"shaft side", true, 0}}) {
        SCOPED_TRACE(k.name);
        kvtest::HoledBlock block;
        kvtest::Shaft shaft;
        // Both arms need a common type, so one is cast to the base. The result is a reference, and
        // the lattice and candidate below work on the shape itself and not on a copy.
        kvtest::HoleShape& s = k.shaft ? static_cast<kvtest::HoleShape&>(shaft) : block;
        Lattice l(s.shell);
        KvShellHoleCandidate c;
        c.SetPolygon(s.shell, static_cast<int64_t>(s.wall.size()), s.wall.data());
        ASSERT_EQ(c.MakeBoundaryLoop(s.shell), 1);
        // Both shapes give two loops, so the number of rims cannot tell them apart and the answer
        // depends on the through-hole test itself.
        ASSERT_EQ(c.loop.GetN(), 2);
        EXPECT_EQ(c.IsThroughHole(s.shell, l.lattice), k.expected);
    }
}

TEST(HoleCandidate, FillingTheRimsClosesTheSolid) {
    kvtest::HoledBlock block;
    Lattice l(block.shell);
    KvShellHoleCandidate c;
    c.SetPolygon(block.shell, static_cast<int64_t>(block.wall.size()), block.wall.data());
    ASSERT_EQ(c.MakeBoundaryLoop(block.shell), 1);
    const int64_t before = block.shell.GetNumPolygon();
    ASSERT_EQ(c.FillBoundaryLoop(block.shell, l.lattice, 0), 1);
    // A rim of 16 corners is filled with 16 - 2 = 14 triangles, and there are two rims. Filling
    // adds the caps but leaves the wall in place.
    EXPECT_EQ(block.shell.GetNumPolygon(), before + 2 * 14);
    // Until the wall is deleted, a rim edge is shared by the outer face, the wall and the cap, and
    // the closed check would count three users.
    for (KvShellPolygonHandle p : block.wall) block.shell.DeletePolygon(p);
    block.shell.AutoComputeNormalAll(0, 0);
    EXPECT_TRUE(IsClosed(block.shell));
    EXPECT_NEAR(block.shell.ComputeVolume(), kBlockVolume, 1e-9);
}

TEST(HoleCandidate, ThreeVertexRimIsClosedByItsOwnTriangle) {
    kvtest::HoledBlock block(3, 1);
    Lattice l(block.shell);
    KvShellHoleCandidate c;
    c.SetPolygon(block.shell, static_cast<int64_t>(block.wall.size()), block.wall.data());
    ASSERT_EQ(c.MakeBoundaryLoop(block.shell), 1);
    ASSERT_EQ(c.loop.GetN(), 2);
    // By the same rule a rim of three corners needs 3 - 2 = 1 triangle, so two rims add two
    // polygons.
    const int64_t before = block.shell.GetNumPolygon();
    EXPECT_EQ(c.FillBoundaryLoop(block.shell, l.lattice, 0), 1);
    EXPECT_EQ(block.shell.GetNumPolygon(), before + 2);
}

TEST(HoleRemover, ShortRaysAreTheHoleWall) {
    kvtest::HoledBlock block;
    Lattice l(block.shell);
    KvShellRayList rays;
    KvShellMakeRayList(rays, block.shell, l.lattice, 0);
    KvShellHoleRemover remover;
    remover.SetShell(&block.shell, &rays);
    remover.MakeShortRayPolygonList(3.0);
    // The hole is 2 across, so a limit of 3 takes in its wall. The exact count, together with the
    // key check below, shows that no outer face has slipped into the list.
    EXPECT_EQ(remover.shortRayPolygon.GetN(), static_cast<int64_t>(block.wall.size()));
    for (KvShellPolygonHandle p : block.wall) EXPECT_EQ(remover.shortRayKey.IsIncluded(block.shell.GetSearchKey(p)), 1);
}

TEST(HoleRemover, NarrowestDirectionOnAHoleWallIsItsAxis) {
    kvtest::HoledBlock block(16, 2);
    KvKeyStore allowed(16);
    // Only the wall's keys are allowed, which keeps the search from running out over the block's
    // faces.
    for (KvShellPolygonHandle p : block.wall) allowed.AddKey(block.shell.GetSearchKey(p));
    KvShellCrawler crawler[2];
    KvVec3 direction;
    double length = 0.0;
    KvShellPolygonHandle g = block.wall[0];
    KvArray<KvVec3, 16> corners;
    block.shell.GetPolygonVertexPositions(corners, g);
    // The mean of the first three corners lies inside a convex polygon, so the search starts on
    // the facet and not on its edge.
    const KvVec3 start = (corners[0] + corners[1] + corners[2]) / 3.0;
    ASSERT_EQ(KvShellFindNarrowestDirection(crawler, direction, length, block.shell, g, start, allowed, 0), 1);
    EXPECT_GT(std::fabs(direction.z), 0.999);
    // Along the axis the wall is 1 long, while the way around it is about 6.24, so the shorter
    // direction is the axis.
    EXPECT_NEAR(length, 1.0, 0.05);
}

// One pass by itself on the holed block: the hole goes, the solid stays closed.
void ExpectHoleRemoved(kvtest::HoledBlock& block) {
    EXPECT_TRUE(IsClosed(block.shell));
    // The block with its hole is closed too, so the check above would pass on an untouched shape.
    // The volume is what tells 16 from about 12.939.
    EXPECT_NEAR(block.shell.ComputeVolume(), kBlockVolume, 1e-9);
}

TEST(HoleRemover, FirstPassClosesAStraightHole) {
    kvtest::HoledBlock block;
    Lattice l(block.shell);
    KvShellRayList rays;
    KvShellMakeRayList(rays, block.shell, l.lattice, 0);
    KvShellHoleRemover remover;
    // The steps build on each other: the remover needs the shell and its rays, then the short-ray
    // list, and only then can candidates be sought, tested and removed.
    remover.SetShell(&block.shell, &rays);
    remover.MakeShortRayPolygonList(3.0);
    remover.FindHoleCandidate(3.0);
    ASSERT_EQ(remover.candidate.GetN(), 1);
    remover.DeleteNonThroughHoleCandidate(l.lattice);
    KvArray<KvShellPolygonHandle> removal;
    KvKeyStore used;
    EXPECT_EQ(remover.RemoveHole(removal, used, block.shell, l.lattice), 1);
    // The removal list names the wall's polygons and nothing else. The caps added over the rims
    // are not part of it.
    EXPECT_EQ(removal.GetN(), static_cast<int64_t>(block.wall.size()));
    block.shell.AutoComputeNormalAll(0, 0);
    ExpectHoleRemoved(block);
}

TEST(HoleRemover, SecondPassClosesAStraightHole) {
    kvtest::HoledBlock block;
    Lattice l(block.shell);
    // This pass needs only the lattice and the diameter limit, so no ray list or remover is
    // prepared.
    KvShellRemoveHoleByVisibility(block.shell, l.lattice, 3.0);
    block.shell.AutoComputeNormalAll(0, 0);
    ExpectHoleRemoved(block);
}

TEST(HoleRemover, ThirdPassClosesAStraightHole) {
    // Its rings run around the axis and bridges only fill gaps in them, so
    // the wall is one row deep.
    kvtest::HoledBlock block(16, 1);
    Lattice l(block.shell);
    KvShellRayList rays;
    KvShellMakeRayList(rays, block.shell, l.lattice, 0);
    KvShellHoleRemover remover;
    remover.SetShell(&block.shell, &rays);
    remover.MakeShortRayPolygonList(3.0);
    // The remover comes in with its short-ray list made, but no candidates have been sought, so
    // this pass has to find the hole by itself.
    KvShellRemoveHoleByAxisCrawling(block.shell, l.lattice, remover, 3.0, 4.0);
    block.shell.AutoComputeNormalAll(0, 0);
    ExpectHoleRemoved(block);
}

TEST(HoleRemover, RingHelpers) {
    const KvVec3 same[3] = {KvVec3(1, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0)};
    // The first two points coincide, so that side has no direction. The answer is then a huge
    // width, far above the diameter limits used here, and not zero, which would look like a very
    // narrow ring.
    EXPECT_EQ(KvGetRingWidth(3, same), 1e32);
    std::vector<KvVec3> circle;
    for (int i = 0; i < 16; ++i) circle.emplace_back(std::cos(M_PI * i / 8), std::sin(M_PI * i / 8), 0.0);
    // Opposite corners are 2 apart and opposite sides about 1.962, so the tolerance accepts a
    // width measured either way.
    EXPECT_NEAR(KvGetRingWidth(16, circle.data()), 2.0, 0.05);
    KvVec3 centre;
    ASSERT_EQ(KvGetRingCenter(centre, 16, circle.data(), KvVec3(0, 0, 1)), 1);
    EXPECT_NEAR(centre.Length(), 0.0, 1e-9);
}

TEST(HoleRemover, WhatIsKeptAsItIs) {
    struct Case {
        const char* name;
        bool through;
        const char* diameter;
    };
    // The first hole is 2 across and exceeds its limit of 1.5. The second is under its limit of 3,
    // so only its closed end keeps it.
    for (const Case& k : {Case{"hole wider than the limit", true, "1.5"}, Case{"blind hole", false, "3"}}) {
        SCOPED_TRACE(k.name);
        kvtest::HoledBlock block(16, 2, k.through);
        const double volume = block.shell.ComputeVolume();
        const int64_t polygons = block.shell.GetNumPolygon();
        // Leaving a hole alone is not an error, so the result is still 0.
        EXPECT_EQ(RunInMemory(block, {"-diameter", k.diameter}), 0);
        EXPECT_EQ(block.shell.GetNumPolygon(), polygons);
        EXPECT_NEAR(block.shell.ComputeVolume(), volume, 1e-9);
    }
}

TEST(HoleRemoverMain, RemovesAThroughHoleInMemory) {
    // A surface read without normal lines has zero normals to start with.
    for (const bool withNormals : {true, false}) {
        SCOPED_TRACE(withNormals ? "normals set" : "normals missing");
        kvtest::HoledBlock block;
        // Confirms that the hole is there at the start, so the full volume afterwards is the work
        // of the call.
        EXPECT_NEAR(block.shell.ComputeVolume(), kHoledVolume, 1e-9);
        if (!withNormals)
            for (KvShellPolygonHandle p = block.shell.FindNextPolygon(nullptr); p; p = block.shell.FindNextPolygon(p))
                block.shell.SetNormalOfPolygon(p, KvVec3());
        // With a shell in memory the output name has no effect. The same entry refuses a name that
        // is not SRF or SRM when it works on files.
        EXPECT_EQ(RunInMemory(block, {"-diameter", "3", "-out", "ignored.txt"}), 0);
        ExpectHoleRemoved(block);
        // A unit normal has length 1 and a missing one 0, so 0.5 separates them without depending
        // on rounding. The new caps are checked along with the old faces.
        for (KvShellPolygonHandle p = block.shell.FindNextPolygon(nullptr); p; p = block.shell.FindNextPolygon(p))
            EXPECT_GT(block.shell.GetNormalOfPolygon(p).Length(), 0.5);
    }
}

TEST(HoleRemoverMain, Options) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int recognized;
        double diameter;
    };
    const Case cases[] = {
        {"defaults", {}, 1, 10.0},
        {"all three", {"-in", "a.srf", "-out", "b.srm", "-diameter", "2.5"}, 1, 2.5},
        {"last diameter counts", {"-diameter", "1", "-diameter", "4"}, 1, 4.0},
        {"unknown word", {"-radius", "1"}, 0, 10.0},
        {"case matters", {"-IN", "a.srf"}, 0, 10.0},
        {"value missing", {"-in"}, 0, 10.0},
        {"diameter not a number", {"-diameter", "wide"}, 0, 10.0},
        {"diameter with a tail", {"-diameter", "3mm"}, 0, 10.0},
        {"diameter zero", {"-diameter", "0"}, 0, 10.0},
        {"diameter negative", {"-diameter", "-2"}, 0, 10.0},
        {"diameter infinite", {"-diameter", "inf"}, 0, 10.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Made anew for each case, so an option from one row cannot carry over into the next.
        KvShellHoleRemoverParameter parameter;
        const auto argv = Words(k.words);
        EXPECT_EQ(parameter.RecognizeCommandParameter(static_cast<int>(argv.size()), argv.data()), k.recognized);
        // The diameter is compared only when the words are accepted. For refused rows the 10.0 in
        // the table is not checked.
        if (k.recognized) {
            EXPECT_EQ(parameter.diameter, k.diameter);
        }
    }
}

class HoleRemoverFiles : public ::testing::Test {
protected:
    kvtest::ScratchDir scratch;
    // Members are initialized in the order they are declared, so scratch has to stay above this
    // line.
    std::string dir = scratch.path();
    std::string Path(const char* name) const { return scratch / name; }
    // Without a shell the entry reads and writes the files named by the words, the opposite of
    // RunInMemory.
    int Run(const std::vector<std::string>& words) {
        const auto argv = Words(words);
        return KvShellHoleRemoverMain(static_cast<int>(argv.size()), argv.data(), nullptr, nullptr);
    }
    // The holed block written to a file of the given name.
    std::string WriteBlock(const char* name) {
        kvtest::HoledBlock block;
        const std::string path = Path(name);
        // The name alone chooses the format: STL when it contains .stl, otherwise SRM.
        if (std::string(name).find(".stl") != std::string::npos) {
            EXPECT_EQ(block.shell.SaveAsciiStl(path.c_str(), "block"), 1);
        } else {
            KvShlExtInfo ext;
            EXPECT_EQ(KvShellSaveSrm(path.c_str(), block.shell, ext), 1);
        }
        return path;
    }
    // Loads the file into a new shell, so the volume is that of what was written and not of
    // anything left in memory.
    double VolumeOf(const std::string& path) {
        KvShell shell;
        KvShlExtInfo ext;
        EXPECT_EQ(KvShellLoadSrm(shell, ext, path.c_str()), 1);
        return shell.ComputeVolume();
    }
};

TEST_F(HoleRemoverFiles, SrmAndStlInputsAreWrittenWithoutTheHole) {
    for (const char* in : {"in.srm", "in.stl"}) {
        SCOPED_TRACE(in);
        const std::string input = WriteBlock(in), output = Path("out.srm");
        // Both rounds write to the same name. Without this, the file from the SRM round could pass
        // for the result of the STL round.
        std::remove(output.c_str());
        EXPECT_EQ(Run({"-in", input, "-out", output, "-diameter", "3"}), 0);
        EXPECT_NEAR(VolumeOf(output), kBlockVolume, 1e-6);
    }
}

TEST_F(HoleRemoverFiles, Errors) {
    // A real input, so the rows that use it fail because of their option or output and not because
    // of a missing file.
    const std::string input = WriteBlock("err.srm");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int result;
    };
    // An empty word list is valid and leaves the defaults, so it fails later for want of an input
    // file. A bad option is refused as a parameter error even though its input exists.
    const Case cases[] = {
        {"no words", {}, KV_ERR_FILE_NOT_FOUND},
        {"bad option", {"-in", input, "-wide"}, KV_ERR_PARAMETER},
        {"missing input", {"-in", Path("none.srm"), "-out", Path("x.srm")}, KV_ERR_FILE_NOT_FOUND},
        {"input of another type", {"-in", Path("in.ms3"), "-out", Path("x.srm")}, KV_ERR_FILE_NOT_FOUND},
        {"output not SRF or SRM", {"-in", input, "-out", Path("x.stl")}, KV_ERR_WRITE},
        {"output cannot be written", {"-in", input, "-out", dir + "/no_such_dir/x.srm"}, KV_ERR_WRITE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(Run(k.words), k.result);
    }
    // Opening for reading works only on an existing file, so a null result shows that the refused
    // output left nothing behind.
    FILE* f = std::fopen(Path("x.stl").c_str(), "r");
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
}

}  // namespace
