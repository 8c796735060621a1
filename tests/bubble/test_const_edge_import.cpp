// Const edges of a second surface file laid onto the boundary shell, on a
// 5 by 5 grid (vertex id x + 5y, diagonals from (x, y) to (x + 1, y + 1)),
// and the packing stage's "-constbyfile" and sweep words.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bubble/pack_run_main.h"
#include "bubble/pack_run_parameter.h"
#include "bubble/store.h"
#include "driver/data_exchange.h"
#include "foundation/error.h"
#include "foundation/log_file.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "shelltools/constedge/shl_file.h"
#include "tests/bubble/bubble_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using Piece = std::pair<int, int>;  // vertex ids, smaller first

// The polylines as const-edge records of a file shell holding only their points.
struct LineFile {
    // The records in ext hold handles into this shell, so the two must be kept together for as
    // long as ext is read.
    KvShell shell;
    KvShlExtInfo ext;

    // Every call makes vertices of its own. Lines that meet at a point share its position but no
    // handle, so joining them has to go by where they land on the boundary.
    void Add(const std::vector<KvVec3>& points, int loop = 0) {
        KvShlExtConstEdge record;
        record.isLoop = loop;
        for (const KvVec3& p : points) record.vertex.Append(shell.AddVertex(p));
        ext.constEdge.Append(record);
    }
};

class ConstEdgeImportTest : public kvtest::BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        Reset();
    }
    // Importing changes the store, so each case that expects a plain grid starts from a new one.
    // The handles in v belong to the old shell and must be renewed with it.
    void Reset() {
        store = std::make_unique<KvBubbleStore>();
        v = kvtest::MakeGrid(store->shell, 5);
    }
    // Returns -1 for a vertex that is not part of the grid; in Pieces that would show up as a pair
    // no case expects.
    int Id(KvShellVertexHandle h) const {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == h) return static_cast<int>(i);
        return -1;
    }
    // Collects the edges of the const-edge chains regardless of chain order and direction.
    std::set<Piece> Pieces() const {
        std::set<Piece> pieces;
        for (auto* it = store->constEdgeList.first; it; it = it->next) {
            const KvBubbleEdgeGroup& g = it->payload;
            const int64_t n = g.vertexList.GetN();
            // A closed chain doesn't repeat its first vertex, so 8 vertices make 8 pieces and the
            // modulo leads the last back to the first. An open chain of n vertices has n - 1.
            for (int64_t i = 0; i < (g.isLoop == 1 ? n : n - 1); ++i) {
                const int a = Id(g.vertexList[i]), b = Id(g.vertexList[(i + 1) % n]);
                pieces.insert({std::min(a, b), std::max(a, b)});
            }
        }
        return pieces;
    }
    std::set<int> Marked() const {
        std::set<int> marked;
        for (size_t i = 0; i < v.size(); ++i)
            if (store->shell.GetVertex(v[i])->IsNodeMarked()) marked.insert(static_cast<int>(i));
        return marked;
    }
    // Row(2, 0, 4) gives {10, 11}, {11, 12}, {12, 13} and {13, 14}: the grid line y = 2 from x = 0
    // to x = 4.
    static std::set<Piece> Row(int y, int x0, int x1) {
        std::set<Piece> pieces;
        for (int x = x0; x < x1; ++x) pieces.insert({x + 5 * y, x + 1 + 5 * y});
        return pieces;
    }

    std::unique_ptr<KvBubbleStore> store;
    std::vector<KvShellVertexHandle> v;
};

TEST_F(ConstEdgeImportTest, PolylinesBecomeChainsOfShellEdges) {
    struct Case {
        const char* name;
        std::vector<KvVec3> points;
        int loop;
        std::set<Piece> pieces;
        std::set<int> marked;
    };
    // Points go to grid vertices: (1, 1) is 6, (3, 1) is 8, (3, 3) is 18. The second case starts
    // at (-0.3, 2.2, 0.4), which still lands on vertex 10. A single point has no piece, so it adds
    // no chain and marks no vertex, yet the import succeeds.
    const Case cases[] = {
        {"on the edges", {KvVec3(0, 2, 0), KvVec3(4, 2, 0)}, 0, Row(2, 0, 4), {10, 11, 12, 13, 14}},
        {"off the edges", {KvVec3(-0.3, 2.2, 0.4), KvVec3(4.2, 1.8, -0.4)}, 0, Row(2, 0, 4), {10, 11, 12, 13, 14}},
        {"an open line", {KvVec3(1, 1, 0), KvVec3(3, 1, 0), KvVec3(3, 3, 0)}, 0, {{6, 7}, {7, 8}, {8, 13}, {13, 18}},
         {6, 7, 8, 13, 18}},
        // A loop also runs back from its last point to its first (here along
        // the diagonals).
        {"a loop", {KvVec3(1, 1, 0), KvVec3(3, 1, 0), KvVec3(3, 3, 0)}, 1,
         {{6, 7}, {7, 8}, {8, 13}, {13, 18}, {12, 18}, {6, 12}}, {6, 7, 8, 12, 13, 18}},
        {"a single point", {KvVec3(2, 2, 0)}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        LineFile file;
        file.Add(c.points, c.loop);
        kvtest::StdoutCapture printed;
        // Axis 0 with bounds of 1e32 either way leaves every point in range, so no line is cut.
        EXPECT_EQ(store->ImportConstEdgeFromShell(file.shell, file.ext, 1, 0, -1e32, 1e32), KVOK);
        // The text only has to start with this line. The number counts the records in the file, so
        // it is 1 for the single point too.
        EXPECT_EQ(printed.Take().rfind("1 Const edges\n", 0), 0u);
        EXPECT_EQ(Pieces(), c.pieces);
        EXPECT_EQ(Marked(), c.marked);
        for (auto* it = store->constEdgeList.first; it; it = it->next) {
            EXPECT_EQ(it->payload.noBubble, 1);
            EXPECT_EQ(it->payload.isLoop, c.loop);  // a ring comes back closed
        }
    }
}

TEST_F(ConstEdgeImportTest, PiecesAlreadyConstrainedAreNotAddedAgain) {
    // Occupies the middle pieces 11-12 and 12-13 before the import.
    ASSERT_NE(kvtest::MakeConstEdge(*store, 0, {v[11], v[12], v[13]}), nullptr);
    LineFile file;
    file.Add({KvVec3(0, 2, 0), KvVec3(4, 2, 0)});
    file.Add({KvVec3(2, 2, 0), KvVec3(3, 2, 0)});  // on the old const edge only
    // The first line covers vertices 10 to 14, but only 10-11 and 13-14 are new. They don't touch,
    // so they become two chains.
    kvtest::StdoutCapture printed;
    ASSERT_EQ(store->ImportConstEdgeFromShell(file.shell, file.ext, 1, 0, -1e32, 1e32), KVOK);
    EXPECT_EQ(Pieces(), Row(2, 0, 4));
    int64_t imported = 0;
    // Imported chains carry noBubble 1 and the older one adds 0, so the sum is the number of
    // imported chains.
    for (auto* it = store->constEdgeList.first; it; it = it->next) imported += it->payload.noBubble;
    EXPECT_EQ(imported, 2);  // (0,2)-(1,2) and (3,2)-(4,2)
    EXPECT_EQ(Marked(), (std::set<int>{10, 11, 12, 13, 14}));
}

// Two-point lines that close a ring: every piece comes back, the ring as
// one loop.
TEST_F(ConstEdgeImportTest, PiecesClosingARingKeepTheClosingPiece) {
    // The corners are given twice, as separate vertices of the file shell, and must still be
    // joined.
    LineFile file;
    file.Add({KvVec3(1, 1, 0), KvVec3(3, 1, 0)});
    file.Add({KvVec3(3, 1, 0), KvVec3(3, 3, 0)});
    file.Add({KvVec3(3, 3, 0), KvVec3(1, 3, 0)});
    file.Add({KvVec3(1, 3, 0), KvVec3(1, 1, 0)});
    kvtest::StdoutCapture printed;
    ASSERT_EQ(store->ImportConstEdgeFromShell(file.shell, file.ext, 1, 0, -1e32, 1e32), KVOK);
    const std::set<Piece> ring = {{6, 7},   {7, 8},   {8, 13},  {13, 18}, {17, 18},
                                  {16, 17}, {11, 16}, {6, 11}};
    EXPECT_EQ(Pieces(), ring);
    // Four records of two pieces each end up in one closed chain with the 8 ring vertices, the
    // first one not repeated at the end.
    ASSERT_EQ(store->constEdgeList.GetN(), 1);
    EXPECT_EQ(store->constEdgeList.first->payload.isLoop, 1);
    EXPECT_EQ(store->constEdgeList.first->payload.vertexList.GetN(), 8);
}

TEST_F(ConstEdgeImportTest, OnlyPointsInRangeCount) {
    // Along x: a run is mapped up to the first point past it.
    LineFile file;
    file.Add({KvVec3(0, 2, 0), KvVec3(1, 2, 0), KvVec3(2, 2, 0), KvVec3(3, 2, 0), KvVec3(4, 2, 0)});
    kvtest::StdoutCapture printed;
    // The bounds are given larger first and are still taken as 0 to 2.5. Points 0, 1 and 2 lie
    // inside and 3 is the first one past, so the line runs from vertex 10 to 13 and the piece
    // 13-14 is left out.
    ASSERT_EQ(store->ImportConstEdgeFromShell(file.shell, file.ext, 1, 0, 2.5, 0), KVOK);
    EXPECT_EQ(Pieces(), Row(2, 0, 3));
}

TEST_F(ConstEdgeImportTest, GuillotineFileGivesTheAxisAndTheShellExtent) {
    kvtest::ScratchDir dir;
    const std::string name = dir / "guillotine.txt";
    LineFile file;
    // The grid ends at x = 4, which is out of range: the climb up x = 4 is cut.
    file.Add({KvVec3(0, 2, 0), KvVec3(4, 2, 0), KvVec3(4, 4, 0)});
    struct Case {
        const char* text;
        KVRESULT result;
        std::set<Piece> pieces;
    };
    // The first number is the axis, and 3 and -1 are refused. A file with one number or none is
    // refused as well.
    const Case cases[] = {
        {"3 1\n", KVERR, {}},
        {"-1 1\n", KVERR, {}},
        {"0\n", KVERR, {}},
        {"", KVERR, {}},
        {"0 7\n", KVOK, Row(2, 0, 4)},  // last: it changes the store
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the import reads it. Opening it also discards the text of the case before.
        std::ofstream(name) << c.text;
        kvtest::StdoutCapture printed;
        EXPECT_EQ(store->ImportConstEdgeWithGuillotine(file.shell, file.ext, 1, name.c_str()), c.result);
        // A refused file must leave the store as it was, which is why the cases can share one
        // store without a Reset.
        EXPECT_EQ(Pieces(), c.pieces);
    }
    EXPECT_EQ(store->ImportConstEdgeWithGuillotine(file.shell, file.ext, 1, (dir / "none.txt").c_str()), KVERR);
}

TEST(ConstEdgeImport, AnEmptyBoundaryFailsAndAddsNothing) {
    KvBubbleStore store;
    LineFile file;
    file.Add({KvVec3(0, 0, 0), KvVec3(1, 0, 0)});
    kvtest::StdoutCapture printed;
    // The line itself is fine; with no boundary vertices there is nothing to lay it on, and that
    // is an error, not an empty success.
    EXPECT_EQ(store.ImportConstEdgeFromShell(file.shell, file.ext, 1, 0, -1e32, 1e32), KVERR);
    EXPECT_EQ(store.constEdgeList.GetN(), 0);
}

// Const-edge vertex positions of a result, for comparing two runs (read while
// the result's shell lives).
std::vector<std::vector<std::array<double, 3>>> LinePoints(const KvShlExtInfo& ext) {
    // Copies coordinates and not handles, so that results can be compared after their shells are
    // gone.
    std::vector<std::vector<std::array<double, 3>>> lines;
    for (const KvShlExtConstEdge& e : ext.constEdge) {
        lines.emplace_back();
        for (KvShellVertexHandle v : e.vertex)
            lines.back().push_back({v->payload.position.x, v->payload.position.y, v->payload.position.z});
    }
    return lines;
}

// The unit cube through the stage in memory, with the extra words; the
// positions of the result's const edges when asked for.
int RunCube(const std::vector<std::string>& extra, KvShlExtInfo& outExt,
            std::vector<std::vector<std::array<double, 3>>>* lines = nullptr) {
    // outShell ends with this function, so the vertex handles left in outExt may not be followed
    // by the caller. Counts can still be read from outExt; positions have to come through lines.
    KvShell shell, outShell;
    KvShlExtInfo ext;
    kvtest::MakeUnitCube(shell);
    KvDataExchange in, out;
    in.shell = &shell;
    in.shlExtInfo = &ext;
    out.shell = &outShell;
    out.shlExtInfo = &outExt;
    // With "-memin" and "-memout" the stage takes its surface from in and leaves its result in
    // out, so no files are needed for either.
    std::vector<const char*> words = {"-memin", "-memout", "-f", "2", "-autotfdu", "4", "-nthread", "2"};
    // The pointers refer to the strings in extra, which outlive the call below.
    for (const std::string& w : extra) words.push_back(w.c_str());
    testing::internal::CaptureStdout();
    const int code = KvPackRunMain(static_cast<int>(words.size()), words.data(), &in, &out, nullptr);
    testing::internal::GetCapturedStdout();
    // The log file is reached through a global function and outlives the run, so it is closed here
    // before another run starts.
    KvGetBubbleLogFile().Close();
    // Has to happen before the return, while outShell still holds the vertices.
    if (lines) *lines = LinePoints(outExt);
    return code;
}

// A strip of two quads under the cube whose face groups meet along x = 0.3.
const char* const kStripShl =
    "vtx 1 0 0 0\nvtx 2 0.3 0 0\nvtx 3 1 0 0\nvtx 4 0 1 0\nvtx 5 0.3 1 0\nvtx 6 1 1 0\n"
    "edg 1 1 2\nedg 2 2 5\nedg 3 5 4\nedg 4 4 1\nedg 5 2 3\nedg 6 3 6\nedg 7 6 5\n"
    "osdlop 1 4 1 2 3 4\nosdlop 2 4 5 6 7 -2\n"
    "facgrp 1 1 1\nfacgrp 2 1 2\neof\n";

// SRF, SHL and TSHL files are all read: the faceted files give the border
// between their face groups, imposed as the same line given in an SRF file.
TEST(ConstEdgeImport, TheStageImposesTheFileLines) {
    kvtest::ScratchDir dir;
    // The upper-case ending is on purpose: the stage has to accept it like a lower-case one.
    const std::string shl = dir / "strip.shl", tshl = dir / "strip.TSHL", srf = dir / "strip.srf";
    std::ofstream(shl) << kStripShl;
    std::ofstream(tshl) << kStripShl;
    {
        KvShell shell;
        KvShlExtInfo ext;
        kvtest::StdoutCapture printed;
        ASSERT_EQ(KvShellLoadShl(shell, ext, shl.c_str()), KVOK);
        // The strip's two face groups share one side, between vertices 2 and 5, so loading gives
        // exactly one const edge. Saving it makes the SRF file carry the same line.
        ASSERT_EQ(ext.constEdge.GetN(), 1);
        ASSERT_EQ(KvShellSaveSrm(srf.c_str(), shell, ext), KVOK);
    }
    KvShlExtInfo plain, fromSrf;
    // A run without the file shows that the cube alone gives no const edges, so those found later
    // come from the file.
    const int without = RunCube({}, plain);
    // Vertices that remain unplaced are an accepted outcome here; other codes are not.
    EXPECT_TRUE(without == 0 || without == KV_PACKRUN_VERTEX_REMAINS) << without;
    EXPECT_EQ(plain.constEdge.GetN(), 0);
    std::vector<std::vector<std::array<double, 3>>> srfLines;
    const int with = RunCube({"-constbyfile", srf}, fromSrf, &srfLines);
    EXPECT_TRUE(with == 0 || with == KV_PACKRUN_VERTEX_REMAINS) << with;
    // Without this check, two empty results would pass as equal below.
    EXPECT_FALSE(srfLines.empty());
    for (const std::string& name : {shl, tshl}) {
        SCOPED_TRACE(name);
        KvShlExtInfo faceted;
        std::vector<std::vector<std::array<double, 3>>> shlLines;
        EXPECT_EQ(RunCube({"-constbyfile", name}, faceted, &shlLines), with);
        // The comparison is exact, bit for bit apart from signed zeros, so the run must give the
        // same positions again even with two threads.
        EXPECT_EQ(shlLines, srfLines);
    }
}

TEST(ConstEdgeImport, TheStageRefusesFilesItCannotRead) {
    kvtest::ScratchDir dir;
    // This file exists, so its refusal must come from its ending and not from a failed open.
    std::ofstream(dir / "lines.txt") << "x\n";
    struct Case {
        std::string name;
        int status;
    };
    // A name without a known ending is a parameter error. One with a known ending but no file
    // behind it is reported as not found.
    const Case cases[] = {
        {dir / "lines.txt", KV_ERR_PARAMETER},
        {dir / "lines", KV_ERR_PARAMETER},
        {dir / "none.srf", KV_ERR_FILE_NOT_FOUND},
        {dir / "none.shl", KV_ERR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal ends the process, so the run is put into a child whose exit status can be
        // read.
        const kvtest::ChildResult r = kvtest::RunFatalInChild([&] {
            KvShlExtInfo ext;
            RunCube({"-constbyfile", c.name}, ext);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, KvExitStatusOf(c.status));
    }
}

TEST(ConstEdgeImport, SweepWordsAreTakenAsWrittenOnly) {
    struct Case {
        std::vector<const char*> words;
        int taken;
        int requests;
    };
    // In the first case one name is followed by 2 pairs, (1.0, 0.25) and (0.5, 0.5). In the
    // second, id 3 has 1 pair, (2.0, 0.5), and id 7 has 0, which makes 2 requests. The third
    // differs from a valid word only in its capitals.
    const Case cases[] = {
        {{"-simplesweepbyname", "1", "wall", "2", "1.0", "0.25", "0.5", "0.5", "-f", "2"}, 1, 1},
        {{"-simplesweepbyid", "2", "3", "1", "2.0", "0.5", "7", "0", "-f", "2"}, 1, 2},
        {{"-SimpleSweepByName", "1", "wall", "0"}, 0, 0},
        {{"-simplesweepbyname", "1", "wall", "2", "1.0"}, 0, 0},  // pairs missing
        {{"-simplesweepbyid", "1", "top", "0"}, 0, 0},            // not an id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        KvPackRunParameter p;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int taken = p.RecognizeCommandParameter(static_cast<int64_t>(c.words.size()), c.words.data());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(taken, c.taken);
        if (c.taken == 1) {
            EXPECT_EQ(p.sweepRequests.GetN(), c.requests);
            // The "-f 2" after the sweep words is read correctly only if the parser consumed
            // exactly the words of the sweep.
            EXPECT_EQ(p.faceIterations, 2);
        }
    }
}

// Polygon edges of a shell by their end points, the smaller first, with the
// number of polygons using each.
using Segment = std::pair<std::array<double, 3>, std::array<double, 3>>;

// Sides are matched by exact coordinates, not by handles. Two polygons count as neighbours when
// their corners agree in every coordinate, and on a closed surface each side comes out at 2.
std::map<Segment, int> EdgeUses(const KvShell& shell) {
    std::map<Segment, int> uses;
    KvArray<KvVec3, 4> p;
    for (KvShellPolygonHandle g = shell.FindNextPolygon(nullptr); g; g = shell.FindNextPolygon(g)) {
        shell.GetPolygonVertexPositions(p, g);
        for (int64_t i = 0; i < p.GetN(); ++i) {
            const KvVec3 &a = p[i], &b = p[(i + 1) % p.GetN()];
            std::array<double, 3> x{a.x, a.y, a.z}, y{b.x, b.y, b.z};
            // Ordering the end points makes a side the same key whichever way a polygon runs along
            // it.
            ++uses[x < y ? Segment(x, y) : Segment(y, x)];
        }
    }
    return uses;
}

// The shell as an SHL file: one edge record per polygon side, run in
// the direction of the first polygon that uses it; each polygon in the face
// group its function gives.
template <typename GroupOf>
void WriteShl(const std::string& path, const KvShell& shell, GroupOf groupOf) {
    std::ofstream out(path);
    // 17 digits let a double survive the way through text unchanged, which the exact comparison of
    // outline positions later depends on.
    out.precision(17);
    std::map<KvShellVertexHandle, int> vid;
    for (KvShellVertexHandle h = shell.FindNextVertex(nullptr); h; h = shell.FindNextVertex(h)) {
        // Numbering starts at 1. For edges this is needed, since a use against the edge's
        // direction is written as a negative id and 0 has no sign.
        const int id = static_cast<int>(vid.size()) + 1;
        vid[h] = id;
        out << "vtx " << id << ' ' << h->payload.position.x << ' ' << h->payload.position.y << ' '
            << h->payload.position.z << '\n';
    }
    std::map<std::pair<int, int>, int> eid;  // directed pair to signed edge id
    // Polygon lines are held back here while edge lines go straight to the file, so that the edges
    // come before the polygons that refer to them.
    std::ostringstream faces;
    std::map<int, std::vector<int>> groups;
    int fid = 0;
    for (KvShellPolygonHandle g = shell.FindNextPolygon(nullptr); g; g = shell.FindNextPolygon(g)) {
        const auto& corners = g->payload.vertexList;
        faces << "osdlop " << ++fid << ' ' << corners.GetN();
        for (int64_t i = 0; i < corners.GetN(); ++i) {
            const int a = vid[corners[i]], b = vid[corners[(i + 1) % corners.GetN()]];
            if (!eid.count({a, b})) {
                // Each edge puts two entries into the map, one for each direction, so half its
                // size is the number of edges so far: 6 entries mean 3 edges, and the next id is
                // 4.
                const int id = static_cast<int>(eid.size() / 2) + 1;
                out << "edg " << id << ' ' << a << ' ' << b << '\n';
                eid[{a, b}] = id;
                // A neighbour that runs along the side the other way finds this entry and writes
                // the negative id instead of a second edge record.
                eid[{b, a}] = -id;
            }
            faces << ' ' << eid[{a, b}];
        }
        faces << '\n';
        groups[groupOf(g)].push_back(fid);
    }
    out << faces.str();
    for (const auto& [id, members] : groups) {
        out << "facgrp " << id << ' ' << members.size();
        for (int f : members) out << ' ' << f;
        out << '\n';
    }
    out << "eof\n";
}

// The lever's bottom outline (edges of the plane at its lowest z used by one
// polygon lying in that plane), given as two-point lines of an SRF file and
// as the border between the bottom's face group and the rest in an SHL file
// of the lever; packing the lever with either keeps a closed surface and puts
// every outline edge back as a const-edge piece, closed outlines included.
TEST(ConstEdgeImport, LeverBottomOutlineIsImposed) {
    const std::string srf = std::string(KV_TEST_DATA_DIR) + "/surfaces/lever.srf";
    KvShell lever;
    KvShlExtInfo leverExt;
    ASSERT_EQ(KvShellLoadSrm(lever, leverExt, srf.c_str()), KVOK);
    double bottom = 1e32;
    for (KvShellVertexHandle h = lever.FindNextVertex(nullptr); h; h = lever.FindNextVertex(h)) {
        KvVec3 p;
        lever.GetVertexPosition(p, h);
        bottom = std::min(bottom, p.z);
    }
    std::map<Segment, int> inBottom;
    KvArray<KvVec3, 4> p;
    // Leaves the polygon's corners in p as a side effect, and the loop below reads them from
    // there.
    auto isBottom = [&](KvShellPolygonHandle g) {
        lever.GetPolygonVertexPositions(p, g);
        // The exact comparison works because bottom was copied from one of these very z values.
        return std::all_of(p.begin(), p.end(), [&](const KvVec3& q) { return q.z == bottom; });
    };
    for (KvShellPolygonHandle g = lever.FindNextPolygon(nullptr); g; g = lever.FindNextPolygon(g)) {
        // This call also loads p for the polygon g, so the test can't be moved behind the loop
        // that follows.
        if (!isBottom(g)) continue;
        for (int64_t i = 0; i < p.GetN(); ++i) {
            const KvVec3 &a = p[i], &b = p[(i + 1) % p.GetN()];
            std::array<double, 3> x{a.x, a.y, a.z}, y{b.x, b.y, b.z};
            ++inBottom[x < y ? Segment(x, y) : Segment(y, x)];
        }
    }
    std::set<Segment> want;
    // A side between two bottom polygons is counted twice. A count of 1 means that the plane's
    // outline runs there, around holes too.
    for (const auto& [s, n] : inBottom)
        if (n == 1) want.insert(s);
    // Guards against an outline that is empty or tiny, with which the comparisons below would
    // prove little.
    ASSERT_GT(want.size(), 20u);

    kvtest::ScratchDir dir;
    const std::string lines = dir / "outline.srf", faceted = dir / "lever.shl";
    {
        LineFile file;
        for (const Segment& s : want)
            file.Add({KvVec3(s.first[0], s.first[1], s.first[2]), KvVec3(s.second[0], s.second[1], s.second[2])});
        ASSERT_EQ(KvShellSaveSrm(lines.c_str(), file.shell, file.ext), KVOK);
    }
    // The loader turns the border between group 1 and group 2 into const edges, which is the same
    // outline as in the SRF file.
    WriteShl(faceted, lever, [&](KvShellPolygonHandle g) { return isBottom(g) ? 1 : 2; });

    for (const std::string& name : {lines, faceted}) {
        SCOPED_TRACE(name);
        // The surface is loaded anew for each file, so the second run doesn't start from anything
        // the first one left behind.
        KvShell in, outShell;
        KvShlExtInfo inExt, outExt;
        ASSERT_EQ(KvShellLoadSrm(in, inExt, srf.c_str()), KVOK);
        KvDataExchange ein, eout;
        ein.shell = &in;
        ein.shlExtInfo = &inExt;
        eout.shell = &outShell;
        eout.shlExtInfo = &outExt;
        std::vector<const char*> words = {"-memin", "-memout", "-f",   "2",    "-nthread",     "2",
                                          "-tfdsizeinbox", "-1000", "-1000", "-1000", "1000", "1000",
                                          "1000", "10", "-constbyfile", name.c_str()};
        testing::internal::CaptureStdout();
        const int code = KvPackRunMain(static_cast<int>(words.size()), words.data(), &ein, &eout, nullptr);
        testing::internal::GetCapturedStdout();
        KvGetBubbleLogFile().Close();
        ASSERT_TRUE(code == 0 || code == KV_PACKRUN_VERTEX_REMAINS) << code;

        const std::map<Segment, int> uses = EdgeUses(outShell);
        // Every side used by exactly two polygons means the surface is closed, with no gap or
        // extra sheet along the imposed lines.
        EXPECT_TRUE(std::all_of(uses.begin(), uses.end(), [](const auto& u) { return u.second == 2; }));
        std::set<Segment> imposed;
        for (const KvShlExtConstEdge& e : outExt.constEdge) {
            const int64_t n = e.vertex.GetN();
            // An open chain of n vertices gives n - 1 pieces. A loop of more than two also gets
            // the one from last to first: with n = 8, i runs to 7. For a loop of two that piece
            // would be the first one again, so it is left out.
            for (int64_t i = 0; i + 1 < n || (e.isLoop && n > 2 && i < n); ++i) {
                KvVec3 a, b;
                outShell.GetVertexPosition(a, e.vertex[i]);
                outShell.GetVertexPosition(b, e.vertex[(i + 1) % n]);
                std::array<double, 3> x{a.x, a.y, a.z}, y{b.x, b.y, b.z};
                const Segment s = x < y ? Segment(x, y) : Segment(y, x);
                // A chain may not just pass over the surface: each of its pieces has to be a side
                // that polygons really use.
                EXPECT_TRUE(uses.count(s)) << "not a polygon edge";
                imposed.insert(s);
            }
        }
        // Together with the two loops below this makes the sets equal. The coordinates are
        // compared exactly, so the outline vertices must keep their positions and no outline edge
        // may be split by a new vertex.
        EXPECT_EQ(imposed.size(), want.size());
        for (const Segment& s : want) EXPECT_TRUE(imposed.count(s)) << "an outline edge is missing";
        for (const Segment& s : imposed) EXPECT_TRUE(want.count(s)) << "not an outline edge";
    }
}

}  // namespace
