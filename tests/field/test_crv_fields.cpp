/*
 * Tests how curvature records in CRV files become element sizes: first the rule KvCurvatureToSize,
 * then graded and anisotropic grids over a cube, then sizes on the vertices of a flat sheet. The
 * fixtures write a small file into a scratch directory, run the loader with its output captured
 * and hand back an owned result. A sagitta of 0.3 is used throughout, so one set of chord
 * constants serves all groups. Grid nodes hold the chord itself, while vertex sizes are 0.6 times
 * the chord.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "field/builders/crv_file.h"
#include "field/graded_field_grid.h"
#include "field/scalar_fields.h"
#include "field/tensor_field_grid.h"
#include "shell/search_table.h"
#include "tests/shell/shell_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

// Both constants are the root of r² - (r - sagitta)²: 100 - 94.09 = 5.91 gives about 2.43, and
// 2500 - 2470.09 = 29.91 gives about 5.47. They lie between 0.6 and 6, so the bounds used in these
// tests do not clamp them.
const double kChord10 = std::sqrt(5.91);   // radius 10, sagitta 0.3
const double kChord50 = std::sqrt(29.91);  // radius 50

// The cube [0, 10]^3 as a shell.
void MakeCube10(KvShell& shell) {
    kvtest::MakeUnitCube(shell);
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
        shell.ModifyVertexPosition(v, v->payload.position * 10.0);
}

std::string WriteFile(const kvtest::ScratchDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a loader opens it. An existing file of that name is replaced.
    std::ofstream(path) << text;
    return path;
}

TEST(CurvatureToSize, RuleTable) {
    struct Case {
        double k1, k2, c, lo, hi;
        bool gives;
        double size, size2;
    } cases[] = {
        {0.1, 0.02, 0.0, 0.6, 6.0, true, kChord10, kChord50},
        {-0.02, -0.1, 0.0, 0.6, 6.0, true, kChord10, kChord50},  // signs and order do not matter
        {10.0, 10.0, 0.0, 0.6, 6.0, true, 0.6, 0.6},             // radius below the sagitta, raised to lo
        {0.001, 0.0, 0.0, 0.6, 6.0, true, 6.0, 6.0},             // beyond hi
        // a chord of 0.5 shrunk below c = 0.72, then clamped by lo
        {1.0 / (0.34 / 0.6), 0.0, 0.72, 0.06, 6.0, true, 0.25 * (2 / 0.72 - 0.5 / (0.72 * 0.72)), 6.0},
        {1.0 / (0.34 / 0.6), 0.0, 0.72, 0.6, 6.0, true, 0.6, 6.0},
        {0.0, 0.0, 0.0, 0.6, 6.0, false, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        double size = 0.0, size2 = 0.0;
        // Rows with c = 0 get no shrinking. With c = 0.72, the curvature 0.6 / 0.34 means radius
        // 0.567 and chord h = 0.5, which h² * (2 / c - h / c²) lowers to about 0.453; a lower
        // bound of 0.6 then lifts it again. A single zero curvature gives the upper bound, and
        // only two zeros give no size.
        ASSERT_EQ(KvCurvatureToSize(size, &size2, c.k1, c.k2, 0.3, c.c, c.lo, c.hi), c.gives) << c.k1;
        // When the rule gives no size, the outputs are left unchecked.
        if (!c.gives) continue;
        EXPECT_NEAR(size, c.size, 1e-9) << c.k1;
        EXPECT_NEAR(size2, c.size2, 1e-9) << c.k1;
    }
}

class CrvGrids : public testing::Test {
protected:
    kvtest::ScratchDir dir;
    KvShell shell;
    void SetUp() override { MakeCube10(shell); }

    std::unique_ptr<KvGradedFieldGrid> Graded(const std::string& path, double s) {
        kvtest::StdoutCapture quiet;
        // With the 10.0 passed here, nodes that no record touches read 6 * s.
        return std::unique_ptr<KvGradedFieldGrid>(
            KvTensorFieldGrid::CreateGradedTensorFromCRV(&shell, path.c_str(), s, 0.3, 10.0, 1.0, 0.0, 4, 4, 4));
    }
    std::unique_ptr<KvTensorFieldGrid> Anisotropic(const std::string& path) {
        kvtest::StdoutCapture quiet;
        return std::unique_ptr<KvTensorFieldGrid>(
            KvTensorFieldGrid::CreateAnisotropyTensorFromCRV(&shell, path.c_str(), 1.0, 0.3, 10.0, 1.0, 0.0, 4, 4, 4));
    }
};

// Current form: a record with commas, a record of zero curvature, and a
// record cut short at the end of the file.
TEST_F(CrvGrids, CurrentFormLowersTheCellOfEachRecord) {
    // The last record has no second curvature line and must be dropped; its curvature of 10 would
    // otherwise lower another cell.
    const std::string path = WriteFile(dir, "a.crv",
                                       "p2 header words\n"
                                       "5,5,5\n0.1 1 0 0\n0.02 0 1 0\n"
                                       "9 9 9\n0 1 0 0\n0 0 1 0\n"
                                       "1 1 1\n10 1 0 0\n");
    for (double s : {1.0, 2.0}) {
        auto grid = Graded(path, s);
        ASSERT_TRUE(grid);
        KvVec3 lo, hi;
        grid->GetBoundingBox(lo, hi);
        // The box is the cube widened by 0.25 on each side, and it stays the same for both values
        // of s.
        EXPECT_NEAR(lo.x, -0.25, 1e-12);
        EXPECT_NEAR(hi.z, 10.25, 1e-12);
        int i, j, k;
        // Unlike the bounding box, the lookup takes positions multiplied by s. The point 5 falls
        // exactly on the middle node plane, (5 + 0.25) / 2.625 = 2, so the test asks the grid
        // which cell it counts as.
        grid->GetCellIndex(i, j, k, KvVec3(5, 5, 5) * s);
        for (int n = 0; n < 8; ++n) {
            double v = 0.0;
            if (!grid->GetNodeSize(v, i + (n & 1), j + (n >> 1 & 1), k + (n >> 2))) continue;
            EXPECT_NEAR(v, s * kChord10, 1e-9) << s;
        }
        EXPECT_DOUBLE_EQ(grid->GetMaxSize(), s * 6.0);
        // Only one cell's corners changed.
        int lowered = 0;
        for (double v : grid->size) lowered += v < s * 6.0;
        // Eight of the 125 nodes are the corners of one cell, so neither the flat record nor the
        // cut one has left a trace.
        EXPECT_EQ(lowered, 8) << s;
    }
}

// Keyword form: a record outside the box is skipped with its values; the
// next record inherits the curvatures of the last accepted one.
TEST_F(CrvGrids, KeywordFormSkipsRecordsOutsideTheBox) {
    // The skipped record carries k1 = 10, which would give a far smaller size at (1, 1, 1) if it
    // leaked into the record after it.
    const std::string path = WriteFile(dir, "b.crv",
                                       "old\npos\n5 5 5\nk1\n0.1\nk2\n0.02\n"
                                       "pos\n50 50 50\nk1\n10\n"
                                       "pos\n1 1 1\nN\n0 0 1\n");
    auto grid = Graded(path, 1.0);
    ASSERT_TRUE(grid);
    EXPECT_NEAR(grid->GetSize(KvVec3(5, 5, 5), nullptr), kChord10, 1e-9);
    EXPECT_NEAR(grid->GetSize(KvVec3(1, 1, 1), nullptr), kChord10, 1e-9);
    EXPECT_DOUBLE_EQ(grid->GetSize(KvVec3(10.25, 10.25, 10.25), nullptr), 6.0);
}

// A long line is one line: its tail is not read as a keyword of its own.
TEST_F(CrvGrids, KeywordFormLongLineStaysOneLine) {
    // The hash, the space and 253 letters make 255 characters, just what fgets reads into a
    // 256-byte buffer. A reader that took the rest as a new line would see "pos" and accept the
    // record.
    const std::string path =
        WriteFile(dir, "l.crv", "old\n# " + std::string(253, 'x') + "pos\n5 5 5\nk1\n10\n");
    auto grid = Graded(path, 1.0);
    ASSERT_TRUE(grid);
    EXPECT_DOUBLE_EQ(grid->GetMinSize(), 6.0);
}

TEST_F(CrvGrids, AnisotropicFrameFromPrincipalDirections) {
    // The larger curvature comes second and its direction has length 2, so the loader has to both
    // reorder the pair and normalize the axis.
    const std::string path = WriteFile(dir, "c.crv", "p2\n5 5 5\n0.02 0 1 0\n0.1 2 0 0\n");
    auto grid = Anisotropic(path);
    ASSERT_TRUE(grid);
    int i, j, k;
    grid->GetCellIndex(i, j, k, KvVec3(5, 5, 5));
    KvTensorGridNode node;
    ASSERT_EQ(grid->GetNode(node, i + 1, j, k + 1), 1);
    // axis1 follows the larger curvature's direction, axis3 the normal.
    EXPECT_NEAR(node.axis1.x, 1.0, 1e-12);
    EXPECT_NEAR(node.axis2.y, 1.0, 1e-12);
    EXPECT_NEAR(node.axis3.z, 1.0, 1e-12);
    EXPECT_NEAR(node.size1, kChord10, 1e-9);
    EXPECT_NEAR(node.size2, kChord50, 1e-9);
    // The size along the normal equals the smaller of the two in-plane sizes.
    EXPECT_NEAR(node.size3, kChord10, 1e-9);
    EXPECT_EQ(grid->IsIsotropic(), 0);
    // This corner node is outside the record's cell and keeps the upper bound.
    ASSERT_EQ(grid->GetNode(node, 0, 0, 0), 1);
    EXPECT_DOUBLE_EQ(node.size2, 6.0);

    // Zero curvatures change no node, so the grid stays isotropic.
    auto flat = Anisotropic(WriteFile(dir, "d.crv", "p2\n5 5 5\n0 1 0 0\n0 0 1 0\n"));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->IsIsotropic(), 1);
}

TEST_F(CrvGrids, Failures) {
    EXPECT_FALSE(Graded(dir / "missing.crv", 1.0));
    EXPECT_FALSE(Anisotropic(dir / "missing.crv"));
    const std::string path = WriteFile(dir, "e.crv", "p2\n");
    // Declared only after the calls to Graded and Anisotropic, which hold captures of their own.
    kvtest::StdoutCapture out;
    // Zero cells along x make the creation fail after the file type has been read, hence the
    // CrvType line ahead of the error.
    EXPECT_EQ(KvTensorFieldGrid::CreateGradedTensorFromCRV(&shell, path.c_str(), 1.0, 0.3, 10.0, 1.0, 0.0, 0, 4, 4),
              nullptr);
    EXPECT_EQ(out.Take(),
              "CrvType=p2\nKvTensorFieldGrid::CreateGradedTensorFromCRV()\n  Cannot create grid.  (Out of memory?)\n");
}

// ---- per-vertex sizes -------------------------------------------------------------------------------

// A 5 × 5 vertex sheet of unit spacing in z = 0 with its search table.
class CrvVertexSizes : public testing::Test {
protected:
    kvtest::ScratchDir dir;
    KvShell shell;
    KvShellSearchTable table;
    std::vector<KvShellVertexHandle> v;

    void SetUp() override {
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i) v.push_back(shell.AddVertex(KvVec3(i, j, 0)));
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                // Vertices are stored row by row, five to a row, so a + 1 is the next in x and a +
                // 5 the next in y. Index 0 is (0, 0), 12 the centre and 24 (4, 4).
                const size_t a = static_cast<size_t>(5 * j + i);
                kvtest::AddPolygon(shell, {v[a], v[a + 1], v[a + 6]});
                kvtest::AddPolygon(shell, {v[a], v[a + 6], v[a + 5]});
            }
        shell.AttachSearchTable(&table);
    }
    // The default minSize is low enough that the 0.6 * sqrt(0.51), about 0.43, of a radius 1
    // record is not clamped.
    std::unique_ptr<KvSizeOnVertex> Load(const std::string& text, double minSize = 0.1) {
        const std::string path = WriteFile(dir, "v.crv", text);
        kvtest::StdoutCapture quiet;
        return std::unique_ptr<KvSizeOnVertex>(
            KvCreateSizeOnVertexFromCRV(&shell, path.c_str(), 1.0, 0.3, 10.0, minSize, 0.0));
    }
    double SizeAt(const KvSizeOnVertex& field, size_t i) {
        // A failed lookup leaves -1, which no expected size can match.
        double s = -1.0;
        EXPECT_TRUE(field.FindVertexSize(s, v[i]));
        return s;
    }
};

TEST_F(CrvVertexSizes, NearestVertexTakesTheRecord) {
    // Radius 1: chord sqrt(0.51). The second record near vertex 0 replaces
    // the first; the record at height 5 finds no vertex.
    auto field = Load("p2\n0.1 0.1 0\n1 0 0 0\n1 0 0 0\n"
                      "0.2 -0.1 0\n0.1 0 0 0\n0.02 0 0 0\n"
                      "4 4 0.2\n1 0 0 0\n0 0 0 0\n"
                      "2 2 5\n10 0 0 0\n0 0 0 0\n");
    ASSERT_TRUE(field);
    // The later record wins although its size is larger; keeping the minimum would leave 0.43 here
    // instead of 1.46.
    EXPECT_NEAR(SizeAt(*field, 0), 0.6 * kChord10, 1e-9);
    EXPECT_NEAR(SizeAt(*field, 24), 0.6 * std::sqrt(0.51), 1e-9);
    // No record reaches the centre vertex, so its value is filled in from the sized ones and must
    // lie strictly between them. The rejected record above it would have pushed it below both.
    const double middle = SizeAt(*field, 12);
    EXPECT_GT(middle, 0.6 * std::sqrt(0.51));
    EXPECT_LT(middle, 0.6 * kChord10);
}

TEST_F(CrvVertexSizes, NoRecordLeavesTheLowerBound) {
    // The only record is 5 above the sheet and finds no vertex, so nothing is known and the bound
    // 0.6 * 1.0 applies.
    auto field = Load("p2\n2 2 5\n10 0 0 0\n0 0 0 0\n", 1.0);
    ASSERT_TRUE(field);
    for (size_t i : {0u, 12u, 24u}) EXPECT_DOUBLE_EQ(SizeAt(*field, i), 0.6);
}

TEST_F(CrvVertexSizes, RefusedWithoutSearchTable) {
    shell.DetachSearchTable();
    const std::string path = WriteFile(dir, "w.crv", "p2\n");
    kvtest::StdoutCapture out;
    EXPECT_EQ(KvCreateSizeOnVertexFromCRV(&shell, path.c_str(), 1.0, 0.3, 10.0, 1.0, 0.0), nullptr);
    EXPECT_EQ(out.Take(), "KvSizeOnVertex::LoadSrm()\n  SearchTable must be attached to the shell.\n");
    // With the table back, the next null can only come from the missing file.
    shell.AttachSearchTable(&table);
    EXPECT_EQ(KvCreateSizeOnVertexFromCRV(&shell, (dir / "missing.crv").c_str(), 1.0, 0.3, 10.0, 1.0, 0.0), nullptr);
}

}  // namespace
