/*
 * Checks the mesh reports (properties, quality histograms and the list of boundary nodes) on
 * meshes small enough to work out by hand. The helpers build tetrahedra with known edges. The
 * tests then capture the printed report, or read the written file back, and look for literal text
 * in it. A change of wording, spacing, rounding or bin limits in a report therefore fails here.
 * Each test builds its own meshes, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/statistics.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using kvtest::CapturedOutput;

// One tetrahedron on the four points, oriented positively.
void AddTet(KvHexDominantMesh& m, const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d) {
    // C++ leaves the order of these four AddNode calls open, so node indices need not follow a to
    // d. No expectation here depends on which corner gets which index.
    kvtest::AddPositiveTet(m, m.AddNode(a), m.AddNode(b), m.AddNode(c), m.AddNode(d));
}

// Alternate corners of a cube of side 2: all six edges are 2*sqrt(2), printed as 2.83.
void AddRegularTet(KvHexDominantMesh& m) {
    AddTet(m, KvVec3(1, 1, 1), KvVec3(1, -1, -1), KvVec3(-1, 1, -1), KvVec3(-1, -1, 1));
}

// A tetrahedron whose longest edge is `ratio` times its shortest (1).
void AddTetOfAspect(KvHexDominantMesh& m, double ratio) {
    // The last two points are 1 apart, the shortest edge. The slanted edges stay below the base
    // edge only from a ratio of about 7.03 up; at 15.5 they are about 9.8.
    AddTet(m, KvVec3(0, 0, 0), KvVec3(ratio, 0, 0), KvVec3(ratio / 2, 6, 0), KvVec3(ratio / 2, 6, 1));
}

TEST(HdomStatistics, HistogramBins) {
    // Values are cut, not rounded, to a bin (18.999 gives 18) and held within 0 to 19. Infinities
    // and NaN need their own handling, since converting them to int is undefined in C++.
    const struct {
        double v;
        int bin;
    } cases[] = {{0.0, 0},  {0.99, 0},  {1.0, 1},   {-3.0, 0},   {19.0, 19}, {18.999, 18},
                 {25.0, 19}, {1e300, 19}, {HUGE_VAL, 19}, {-HUGE_VAL, 0}, {std::nan(""), 19}};
    for (const auto& c : cases) EXPECT_EQ(KvHdomBatchHistogramBin(c.v, 20), c.bin) << c.v;
}

TEST(HdomStatistics, PropertiesOfAnEmptyMesh) {
    KvHexDominantMesh mesh;
    const std::string out = CapturedOutput([&] { KvHdomBatchPrintProperties(nullptr, &mesh, nullptr); });
    // Compared through to the end of the output, so an empty mesh must print no lines per type and
    // no percentages. With no edge to measure, the minimum prints as 1e32 in the digits of its
    // nearest double.
    EXPECT_EQ(out.substr(out.find("Number of Elem3ds")),
              "Number of Elem3ds         0\n-----------------------\nDone!\nTotal Volume  =0.00\n"
              "-----------------------\nMinimum Edge Length=100000000000000005366162204393472.000000\n"
              "Maximum Edge Length=0.000000\n");
}

TEST(HdomStatistics, PropertiesCountTypesAndTruncatePercentages) {
    KvHexDominantMesh mesh;
    kvtest::AddHexBlock(mesh, 1);
    // The tets stand clear of the unit cube and share no node with it: 8 + 4 + 4 = 16 nodes. Each
    // has volume 1/6, so the total is 1.33 and the tets' part 25%. Two of three elements are
    // 66.67%, printed as 66.
    AddTet(mesh, KvVec3(5, 0, 0), KvVec3(6, 0, 0), KvVec3(5, 1, 0), KvVec3(5, 0, 1));
    AddTet(mesh, KvVec3(8, 0, 0), KvVec3(9, 0, 0), KvVec3(8, 1, 0), KvVec3(8, 0, 1));
    const std::string out = CapturedOutput([&] { KvHdomBatchPrintProperties(nullptr, &mesh, nullptr); });
    for (const char* line :
         {"Number of nodes    16\n", "Number of Elem3ds         3\n", "Number of Tets            2 ( 66%)\n",
          "Number of Hexes           1 ( 33%)\n", "Number of Prisms          0 (  0%)\n", "Total Volume  =1.33\n",
          "Tet Volume    =0.33(25.00%)\n", "Hex Volume    =1.00(75.00%)\n", "Minimum Edge Length=1.000000\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// Elements held in the reduced-memory store are part of the mesh reported:
// counted by type, and their edges, not in the mesh, give no edge lengths.
TEST(HdomStatistics, PropertiesCountTheStoredElements) {
    KvHexDominantMesh mesh;
    KvBulkElem3dStore bulk;
    kvtest::AddHexBlock(mesh, 1);
    AddTet(mesh, KvVec3(5, 0, 0), KvVec3(6, 0, 0), KvVec3(5, 1, 0), KvVec3(5, 0, 1));
    AddTet(mesh, KvVec3(8, 0, 0), KvVec3(9, 0, 0), KvVec3(8, 1, 0), KvVec3(8, 0, 1));
    // The handles are gathered first because the loop takes elements out of the mesh.
    KvMeshElem3dList all;
    mesh.GetElem3dList(all);
    for (KvMeshElem3dHandle h : all) {
        if (mesh.GetElem3d(h)->GetType() == KVMESH_TET) {
            ASSERT_TRUE(bulk.MoveElem3dToBulk(mesh, h));
        }
    }
    // Without this the counts below could come from the mesh alone and prove nothing about the
    // store.
    ASSERT_EQ(bulk.GetNumTet(), 2);
    const std::string out = CapturedOutput([&] { KvHdomBatchPrintProperties(nullptr, &mesh, &bulk); });
    for (const char* line : {"Number of Elem3ds         3\n", "Number of Tets            2 ( 66%)\n",
                             "Number of Hexes           1 ( 33%)\n", "Total Volume  =1.33\n",
                             "Average Edge Length not available with reduced-memory mode.\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("Minimum Edge Length"), std::string::npos) << out;
}

TEST(HdomStatistics, QualityHistogramsOfTetsOnly) {
    KvHexDominantMesh mesh;
    AddRegularTet(mesh);
    const std::string out = CapturedOutput([&] { KvHdomBatchShowQualityStatistics(&mesh, nullptr); });
    // A search with rfind from position 0 matches only at the very start of the output. A regular
    // tet has circumradius three times its inradius, hence 3.00 in the first bin.
    EXPECT_EQ(out.rfind("Radius ratio of Tets\n3.00 1\n3.50 0\n", 0), 0u) << out;
    EXPECT_NE(out.find("MIN:3.00  MAX:3.00  AVG:3.00\n\nScaled Jacobian of Hexes\n"), std::string::npos);
    // No hexahedra and no prisms: zero figures; no quadrilaterals: no quad
    // sections, but the empty line after the warp section.
    EXPECT_NE(out.find("1.00 0\nMIN:0.00  MAX:0.00  AVG:0.00\n\nScaled Jacobian of Prisms\n"), std::string::npos);
    EXPECT_EQ(out.find("Quad"), std::string::npos);
    EXPECT_NE(out.find("MIN:0.00  MAX:0.00  AVG:0.00\n\nTriangle Minimum Angle\n"), std::string::npos);
    // Equilateral faces: every smallest and largest angle in 60-70.
    EXPECT_NE(out.find("Triangle Minimum Angle\n 60- 50\t       0(  0%)\n"), std::string::npos) << out;
    // One tet has four faces, all of them counted in this first line.
    EXPECT_NE(out.find("Triangle Maximum Angle\n 70- 60\t       4(100%)\n"), std::string::npos) << out;
    // Edges of one length all go into the first bin.
    EXPECT_NE(out.find("Edge Length\n    2.83 to     2.83 :        6 (100%)\n"), std::string::npos) << out;
    // All edges are equal, so the aspect ratio is 1, and a bin includes its lower limit.
    EXPECT_NE(out.find(" 1 to  2 :        1 (100%)\n"), std::string::npos);
}

TEST(HdomStatistics, AspectRatioOfSixteenOrMoreIsTheLastLine) {
    // 16.0 itself already belongs to the open last line, and 17.5 must join it rather than fall
    // outside the table.
    const struct {
        double ratio;
        const char* line;
    } cases[] = {{15.5, "15 to 16 :        1 (100%)\n"}, {16.0, "16 to Inf :        1 (100%)\n"},
                 {17.5, "16 to Inf :        1 (100%)\n"}};
    for (const auto& c : cases) {
        KvHexDominantMesh mesh;
        AddTetOfAspect(mesh, c.ratio);
        const std::string out = CapturedOutput([&] { KvHdomBatchShowQualityStatistics(&mesh, nullptr); });
        EXPECT_NE(out.find(c.line), std::string::npos) << c.ratio << "\n" << out.substr(out.find("Aspect"));
    }
}

TEST(HdomStatistics, ExteriorNodeIndexListsBoundaryNodes) {
    kvtest::ScratchDir dir;
    KvHexDominantMesh mesh;
    AddRegularTet(mesh);
    ASSERT_EQ(KvHdomBatchSaveExteriorNodeIndex(nullptr, &mesh, nullptr, (dir / "i.txt").c_str()), 1);
    EXPECT_EQ(kvtest::ReadFile(dir / "i.txt"), "0\n1\n2\n3\n");

    // The middle node of a 2x2x2 block is the only interior one.
    KvHexDominantMesh block;
    // Two cells a side give 3x3x3 = 27 nodes, numbered from 0, so the centre is 9 + 3 + 1 = 13 and
    // 26 lines remain.
    kvtest::AddTetBlock(block, 2);
    ASSERT_EQ(KvHdomBatchSaveExteriorNodeIndex(nullptr, &block, nullptr, (dir / "b.txt").c_str()), 1);
    const std::string text = kvtest::ReadFile(dir / "b.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
    EXPECT_EQ(text.find("\n13\n"), std::string::npos);
    // The same mesh was saved above, so the 0 can only come from the path.
    EXPECT_EQ(KvHdomBatchSaveExteriorNodeIndex(nullptr, &mesh, nullptr, "/nonexistent/i.txt"), 0);
}

}  // namespace
