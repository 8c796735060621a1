/*
 * Checks three kinds of size field: one holds a size per shell vertex, one takes it from point
 * samples, and one interpolates in an octree. The vertex tests build a flat sheet, pass in
 * thicknesses from a text file or attribute records, and read sizes back by vertex or by location.
 * The octree tests link load records, verify them, build runtime cells from them and then query
 * those. Several tests capture stdout to compare a message or drop it; a capture must end before
 * the next one begins.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "field/scalar_fields.h"
#include "tests/field/tensor_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

// A flat sheet of nx × ny vertices (index i + nx·j at (i, j, 0)) in triangles.
struct Sheet : kvtest::TableShell {
    std::vector<KvShellVertexHandle> v;
    Sheet(int nx, int ny) {
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) v.push_back(shell.AddVertex(KvVec3(i, j, 0)));
        for (int j = 0; j + 1 < ny; ++j)
            for (int i = 0; i + 1 < nx; ++i) {
                // Each square is split along the diagonal from its low to its high corner, and
                // both triangles run counterclockwise seen from +z. With nx = 5 the first square
                // gives (0, 1, 6) and (0, 6, 5).
                const KvShellVertexHandle a[3] = {v[i + nx * j], v[i + 1 + nx * j], v[i + 1 + nx * (j + 1)]};
                const KvShellVertexHandle b[3] = {v[i + nx * j], v[i + 1 + nx * (j + 1)], v[i + nx * (j + 1)]};
                shell.AddPolygon(3, a);
                shell.AddPolygon(3, b);
            }
        Finish();
    }
};

// Mode "w" empties an existing file, so a test can reuse one name for several texts without
// leftovers.
std::string WriteFile(const kvtest::ScratchDir& dir, const char* name, const std::string& text) {
    const std::string path = dir / name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
}

// Loads quietly.
void Load(KvSizeOnVertex& field, Sheet& sheet, const std::string& path, int& result) {
    // Googletest permits one stdout capture at a time, so Load must not be called while a test has
    // its own capture open.
    testing::internal::CaptureStdout();
    result = field.LoadSrm(path.c_str(), &sheet.shell, 1.0);
    testing::internal::GetCapturedStdout();
}

// The size expected for thickness 2.0: 2.0 · 0.55 / 0.816497 ≈ 1.3472. QueriesByLocation uses the
// inverse ratio to choose its thicknesses.
constexpr double kThicknessTwo = 1.1 / 0.816497;

// Among the ignored lines the good record stands first: since a later line wins, a junk line taken
// for a record would replace 2.0 and show up. They cover mixed case, a longer word, a missing
// value, a non-numeric index, nan and a number beyond the double range.
TEST(SizeOnVertex, ThicknessLinesOfAnSrmFile) {
    kvtest::ScratchDir dir;
    struct Case {
        const char* name;
        std::string text;
        int result;
        double size3;  // vertex 3 after loading
    } cases[] = {
        {"ZT line", "ZT 3 2.0\n", 1, kThicknessTwo},
        {"zt line, later line wins", "zt 3 5\n\tzt\t3   2.0\n", 1, kThicknessTwo},
        {"other first words ignored", "ZT 3 2.0\nZt 3 9\nZTX 3 9\nZT 3\nZT x 9\nZT 3 nan\nZT 3 9e999\n", 1,
         kThicknessTwo},
        // An overlong line is one line: its tail is no record.
        {"overlong line", "XX " + std::string(300, 'a') + " ZT 3 9\nZT 3 2.0\n", 1, kThicknessTwo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet(5, 10);
        KvSizeOnVertex field;
        int result = -1;
        Load(field, sheet, WriteFile(dir, "t.srm", c.text), result);
        ASSERT_EQ(result, c.result);
        double s = 0;
        ASSERT_TRUE(field.FindVertexSize(s, sheet.v[3]));
        EXPECT_NEAR(s, c.size3, 1e-12);
        // The one size given reaches every vertex.
        for (KvShellVertexHandle v : sheet.v) {
            ASSERT_TRUE(field.FindVertexSize(s, v));
            EXPECT_NEAR(s, c.size3, 1e-12);
        }
    }
}

// Each refused input must return 0 and leave the table of good.srm in place. In bad.srm the first
// line is valid and only the second names index 99 on a sheet of 50 vertices, so nothing of the
// first line may survive the refusal. Vertex 1 would otherwise end up near 2.694, the size for
// thickness 4.0.
TEST(SizeOnVertex, RefusalsKeepThePreviousTable) {
    kvtest::ScratchDir dir;
    Sheet sheet(5, 10);
    KvSizeOnVertex field;
    int result = 0;
    Load(field, sheet, WriteFile(dir, "good.srm", "ZT 0 2.0\n"), result);
    ASSERT_EQ(result, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(field.LoadSrm(WriteFile(dir, "bad.srm", "ZT 1 4.0\nZT 99 2.0\n").c_str(), &sheet.shell, 1.0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Shell mismatch.\n");
    EXPECT_EQ(field.LoadSrm((dir / "missing.srm").c_str(), &sheet.shell, 1.0), 0);
    // No thickness anywhere (a part without thin walls): all sizes would be
    // zero, and a packing on them would never end.
    EXPECT_EQ(field.LoadSrm(WriteFile(dir, "none.srm", "Surf\n").c_str(), &sheet.shell, 1.0), 0);
    EXPECT_EQ(field.LoadSrm(WriteFile(dir, "zero.srm", "ZT 0 0\nZT 1 -3\n").c_str(), &sheet.shell, 1.0), 0);
    KvShlExtInfo noThickness;
    EXPECT_EQ(field.SetFromSrmAttribute(&sheet.shell, &sheet.shell, &noThickness, 1.0), 0);
    // Index 0 exists in this shell and the thickness is positive, so the refusal comes from the
    // missing search table alone.
    KvShell bare;
    bare.AddVertex(KvVec3());
    testing::internal::CaptureStdout();
    EXPECT_EQ(field.LoadSrm(WriteFile(dir, "t.srm", "ZT 0 1\n").c_str(), &bare, 1.0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvSizeOnVertex::LoadSrm()\n  SearchTable must be attached to the shell.\n");
    double s = 0;
    ASSERT_TRUE(field.FindVertexSize(s, sheet.v[1]));
    EXPECT_NEAR(s, kThicknessTwo, 1e-12);
}

TEST(SizeOnVertex, MissingSizesAreFilledFromNeighbours) {
    // Sizes at the two ends of a strip: the middle settles between them.
    Sheet sheet(9, 2);
    KvArray<KvShellVertexHandle> list;
    KvArray<double> size;
    for (size_t i = 0; i < sheet.v.size(); ++i) {
        list.Append(sheet.v[i]);
        const int x = static_cast<int>(i % 9);
        // Both rows get 1 at x = 0 and 3 at x = 8. The −2 in the middle must count as missing,
        // like zero: kept as given, it would break the lower bound of 0.99.
        size.Append(x == 0 ? 1.0 : (x == 8 ? 3.0 : (x == 4 ? -2.0 : 0.0)));
    }
    KvFillMissingVertexSize(nullptr, list, size, &sheet.shell);
    for (int j = 0; j < 2; ++j)
        for (int x = 0; x < 9; ++x) {
            EXPECT_GT(size[x + 9 * j], 0.99);
            EXPECT_LT(size[x + 9 * j], 3.01);
        }
    EXPECT_LT(size[2], size[6]);
    // No size at all: nothing changes.
    for (double& s : size) s = 0.0;
    KvFillMissingVertexSize(nullptr, list, size, &sheet.shell);
    for (double s : size) EXPECT_EQ(s, 0.0);
}

// On an edge the size is linear in the position along A to B and is not clamped: (0.5, 0.3, 0)
// gives 2 + 0.5 · 2 = 3, the y offset dropping out, and x = 1.5 gives 5. A vertex location ignores
// the point. An edge with equal ends has no length to divide by and gives the size of its vertex,
// 4.
TEST(SizeOnVertex, QueriesByLocation) {
    Sheet sheet(3, 2);
    KvShlExtInfo info;
    // Vertex 0 (0,0,0) size 2, vertex 1 (1,0,0) size 4, vertex 3 (0,1,0) size 8
    // (thickness chosen so that the sizes come out so).
    const double toThickness = 0.816497 / 0.55;
    const std::pair<int, double> given[] = {{0, 2}, {1, 4}, {3, 8}};
    for (const auto& [index, s] : given) {
        KvShlExtVertex r;
        r.vertex = sheet.v[index];
        r.thickness = s * toThickness;
        info.vertexInfo.Append(r);
    }
    KvSizeOnVertex field;
    ASSERT_EQ(field.SetFromSrmAttribute(&sheet.shell, &sheet.shell, &info, 1.0), 1);
    const auto edge = KvShellPointLocation::OnEdge(sheet.v[0], sheet.v[1]);
    const auto vertex = KvShellPointLocation::AtVertex(sheet.v[3]);
    const auto degenerate = KvShellPointLocation::OnEdge(sheet.v[1], sheet.v[1]);
    const KvShellPointLocation other{9, sheet.v[0], nullptr};
    struct Case {
        const char* name;
        KvVec3 p;
        const KvShellPointLocation* location;
        double size;
    } cases[] = {
        {"edge at A", {0, 0, 0}, &edge, 2},
        {"edge at B", {1, 0, 0}, &edge, 4},
        {"edge midpoint", {0.5, 0.3, 0}, &edge, 3},
        {"edge beyond B", {1.5, 0, 0}, &edge, 5},
        {"vertex", {7, 7, 7}, &vertex, 8},
        {"degenerate edge", {0, 0, 0}, &degenerate, 4},
        {"no location", {0, 0, 0}, nullptr, 1},
        {"unknown kind", {0, 0, 0}, &other, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(field.GetSize(c.p, c.location), c.size, 1e-9);
        KvMatrix3x3 axes;
        double s1 = 0, s2 = 0, s3 = 0;
        field.GetTensor(axes, s1, s2, s3, c.p, c.location);
        EXPECT_EQ(s1, s3);
        EXPECT_EQ(axes.v(2, 2), 1.0);
    }
    // A polygon: within the tolerance of a vertex with a size, that size.
    const KvShellPolygonHandle p = sheet.shell.FindNextPolygon(nullptr);
    const auto onPolygon = KvShellPointLocation::OnPolygon(p);
    EXPECT_NEAR(field.GetSize(KvVec3(0, 0, 0), &onPolygon), 2, 1e-9);
    // Both calls multiply the sizes and leave the shell where it is, so the same midpoint can be
    // asked again: 3 · 2 = 6, then 6 · 0.5 = 3.
    EXPECT_EQ(field.MultiplySize(2.0), 1);
    EXPECT_NEAR(field.GetSize(KvVec3(0.5, 0, 0), &edge), 6, 1e-9);
    EXPECT_EQ(field.Scale(0.5), 1);
    EXPECT_NEAR(field.GetSize(KvVec3(0.5, 0, 0), &edge), 3, 1e-9);
}

// The sheet has size 1 at each vertex. The cutter passes through z = 0 between (0.3, 0.2) and
// (0.2, 0.3), inside the first square, so its corner vertex 0 drops to 0.5, while vertex 35 at (5,
// 5, 0) is far from the cut and keeps 1.
TEST(SizeOnVertex, ScaleByIntersectionShrinksTheVerticesNearTheOtherShell) {
    Sheet sheet(6, 6);
    KvShlExtInfo info;
    for (KvShellVertexHandle v : sheet.v) {
        KvShlExtVertex r;
        r.vertex = v;
        r.thickness = 0.816497 / 0.55;
        info.vertexInfo.Append(r);
    }
    KvSizeOnVertex field;
    ASSERT_EQ(field.SetFromSrmAttribute(&sheet.shell, &sheet.shell, &info, 1.0), 1);
    KvShell cutter;
    const KvShellVertexHandle t[3] = {cutter.AddVertex({0.2, 0.2, -1}), cutter.AddVertex({0.4, 0.2, 1}),
                                      cutter.AddVertex({0.2, 0.4, 1})};
    cutter.AddPolygon(3, t);
    testing::internal::CaptureStdout();
    EXPECT_EQ(field.ScaleByIntersection(&sheet.shell, &cutter, 0.5), 1);
    testing::internal::GetCapturedStdout();
    double s = 0;
    field.FindVertexSize(s, sheet.v[0]);
    EXPECT_NEAR(s, 0.5, 1e-12);
    field.FindVertexSize(s, sheet.v[35]);
    EXPECT_NEAR(s, 1.0, 1e-12);
    KvShell away;
    const KvShellVertexHandle u[3] = {away.AddVertex({50, 50, 50}), away.AddVertex({51, 50, 50}),
                                      away.AddVertex({50, 51, 50})};
    away.AddPolygon(3, u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(field.ScaleByIntersection(&sheet.shell, &away, 0.5), 0);
    testing::internal::GetCapturedStdout();
}

// ---- samples ----------------------------------------------------------------------------------

TEST(SizeOnSamplePoint, SmallestReachingSampleTimesPointSix) {
    KvSizeOnSamplePoint f;
    f.defaultSize = 5.0;
    // The expected values fit these numbers read as radius, size, outer radius, size: 2 up to
    // distance 1, then rising linearly to 6 at distance 3. At (0, 2, 0) that is 2 + 1 / 2 · 4 = 4,
    // times 0.6 = 2.4. Past the outer radius the default applies, 5 · 0.6 = 3.
    f.sample.push_back({KvVec3(0, 0, 0), 1, 2, 3, 6});
    f.sample.push_back({KvVec3(10, 0, 0), 1, 1, 1, 1});
    // The lower z face belongs to the lattice, so (0, 0, −3) still finds the first sample. The
    // point (11, 0, 0) is at distance 1 from the second sample but gets the default.
    ASSERT_EQ(f.BuildLattice(64, KvVec3(-3, -3, -3), KvVec3(11, 3, 3)), 1);
    const struct {
        KvVec3 p;
        double size;
    } cases[] = {
        {{0.5, 0, 0}, 1.2},  {{0, 2, 0}, 2.4},     {{0, 0, -3}, 3.6}, {{3.5, 0, 0}, 3.0},
        {{10, 0.5, 0}, 0.6}, {{11, 0, 0}, 3.0},  // the upper x face is outside
        {{-1e12, 0, 0}, 3.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(f.GetSize(c.p, nullptr), c.size, 1e-12) << c.p.Txt("%g %g %g");
    EXPECT_EQ(f.IsIsotropic(), 1);
    EXPECT_EQ(f.CanSave(), 0);
    EXPECT_EQ(f.MultiplySize(2.0), 0);
    EXPECT_EQ(f.Scale(2.0), 0);
    EXPECT_NEAR(f.GetSize(KvVec3(0.5, 0, 0), nullptr), 1.2, 1e-12);
}

TEST(SizeOnSamplePoint, LatticeCountsAndDegenerateBoxes) {
    KvSizeOnSamplePoint f;
    f.defaultSize = 2.0;
    // Zero, negative and too large cell counts are refused, and a field without a lattice still
    // answers with its default, 2 · 0.6 = 1.2.
    EXPECT_EQ(f.BuildLattice(0, KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 0);
    EXPECT_EQ(f.BuildLattice(-5, KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 0);
    EXPECT_EQ(f.BuildLattice(100000001, KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 0);
    EXPECT_NEAR(f.GetSize(KvVec3(0.5, 0.5, 0.5), nullptr), 1.2, 1e-12);
    // A zero-radius sample: no volume, one cell, default answers.
    f.sample.push_back({KvVec3(1, 1, 1), 0, 3, 0, 3});
    // The box has no extent, yet the build must succeed. The sample's own size would give 3 · 0.6
    // = 1.8, so 1.2 shows that the default is used even at its centre.
    EXPECT_EQ(f.BuildLattice(1000, KvVec3(1, 1, 1), KvVec3(1, 1, 1)), 1);
    EXPECT_NEAR(f.GetSize(KvVec3(1, 1, 1), nullptr), 1.2, 1e-12);
    EXPECT_NEAR(f.GetSize(KvVec3(0, 0, 0), nullptr), 1.2, 1e-12);
}

// ---- octree -----------------------------------------------------------------------------------

// An octree over [0, 2]³ whose root has eight leaves; vertex sizes from a
// function of the position. Load records as a reader would leave them.
struct Octree {
    // Sized once, in the constructor, and not resized afterwards, because the records point at one
    // another. Record 0 is the root and record 1 + n its child n.
    std::vector<KvSizeOnOctreeLoadCell> load;
    KvSizeOnOctree field;
    KvSizeOnOctreeVertex* At(int x, int y, int z) { return field.vertex[x + 3 * y + 9 * z].get(); }
    explicit Octree(double (*size)(const KvVec3&)) : load(9) {
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x) {
                    auto v = std::make_unique<KvSizeOnOctreeVertex>();
                    v->id = x + 3 * y + 9 * z;
                    v->pos.Set(x, y, z);
                    v->size = size(v->pos);
                    field.vertex.push_back(std::move(v));
                }
        load[0].id = 100;
        load[0].hasChildren = 1;
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                for (int z = 0; z < 2; ++z) {
                    // Children and corners are numbered with x as the highest bit, unlike the
                    // vertex list, where x runs fastest. The child at (1, 0, 0) is number 4 and
                    // gets id 5.
                    const int file = 4 * x + 2 * y + z;
                    load[0].vertexRecord[file] = At(2 * x, 2 * y, 2 * z);
                    KvSizeOnOctreeLoadCell& c = load[1 + file];
                    c.id = 1 + file;
                    c.parent = &load[0];
                    load[0].childCell[file] = &c;
                    // The child's low corner is (x, y, z).
                    for (int a = 0; a < 2; ++a)
                        for (int b = 0; b < 2; ++b)
                            for (int d = 0; d < 2; ++d) c.vertexRecord[4 * a + 2 * b + d] = At(x + a, y + b, z + d);
                }
        // Checked before BuildRuntimeCell relies on the links. The second argument is the parent
        // the cell must name, null for the root. ASSERT cannot stand here, since it contains a
        // return that a constructor does not allow.
        EXPECT_EQ(KvSizeOnOctree::FinalVerificationOfLoadCell(&load[0], nullptr), 1);
        field.octree.min.Set(0, 0, 0);
        field.octree.max.Set(2, 2, 2);
        field.octree.root = new KvSizeOnOctreeCell;
        EXPECT_EQ(KvSizeOnOctree::BuildRuntimeCell(field.octree.root, &load[0]), 1);
    }
};

// Trilinear interpolation reproduces a linear function, so the sizes can be checked at points
// between the vertices, and the unequal factors expose swapped axes. At (1.2, 0.3, 1.9) it is 1 +
// 1.2 + 0.6 + 5.7 = 8.5.
double LinearSize(const KvVec3& p) { return 1 + p.x + 2 * p.y + 3 * p.z; }

TEST(SizeOnOctree, LeafCellsAndTrilinearSizes) {
    Octree o(LinearSize);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvSizeOnOctree::VerifyCoordinate(o.field.octree.min, o.field.octree.max, o.field.octree.root), 1);
    for (const KvVec3& p : {KvVec3(0.5, 0.5, 0.5), KvVec3(1.2, 0.3, 1.9), KvVec3(2, 2, 2)})
        EXPECT_NEAR(o.field.GetSize(p, nullptr), LinearSize(p), 1e-12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // On the boundary between two leaves: the upper one.
    KvVec3 lo, hi;
    const KvSizeOnOctreeCell* leaf =
        KvSizeOnOctree::FindLeafCell(o.field.octree.root, lo, hi, KvVec3(1, 0.5, 0.5), KvVec3(0, 0, 0), KvVec3(2, 2, 2));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->id, 1 + 4);
    EXPECT_EQ(lo, KvVec3(1, 0, 0));
    testing::internal::CaptureStdout();
    // A point outside the box gets 1 and a message, not an extrapolated size, which would be 9
    // here.
    EXPECT_EQ(o.field.GetSize(KvVec3(3, 1, 1), nullptr), 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvSizeOnOctree::GetSize()\n  Specified coordinate is out of range.\n");
    EXPECT_EQ(o.field.MultiplySize(2.0), 0);
    EXPECT_EQ(o.field.Scale(2.0), 0);
    EXPECT_NEAR(o.field.GetSize(KvVec3(0.5, 0.5, 0.5), nullptr), LinearSize(KvVec3(0.5, 0.5, 0.5)), 1e-12);
}

TEST(SizeOnOctree, CornersWithoutSizeDoNotCount) {
    // Only the vertex at the origin lacks a size. At (0.1, 0.1, 0.1) it holds 0.9 · 0.9 · 0.9 =
    // 0.729 of the weight, so counting it as zero would give 2 · 0.271 = 0.542. The answer 2
    // requires dividing by the weight of the sized corners.
    Octree o([](const KvVec3& p) { return p.x + p.y + p.z < 0.5 ? 0.0 : 2.0; });
    testing::internal::CaptureStdout();
    EXPECT_NEAR(o.field.GetSize(KvVec3(0.1, 0.1, 0.1), nullptr), 2.0, 1e-12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Now no corner has weight to divide by; the result is 0 and the report names the leaf at the
    // origin.
    for (auto& v : o.field.vertex) v->size = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(o.field.GetSize(KvVec3(0.1, 0.1, 0.1), nullptr), 0.0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Size becomes near zero at ", 0), 0u) << out;
    EXPECT_NE(out.find("Cell ID=1\n"), std::string::npos);
}

TEST(SizeOnOctree, VerificationFindsBrokenTrees) {
    Octree o(LinearSize);
    // The message lists the cell, the parent it names and the parent expected: 3, 5 and 100.
    o.load[3].parent = &o.load[5];
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvSizeOnOctree::FinalVerificationOfLoadCell(&o.load[0], nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvSizeOnOctree::FinalVerificationOfLoadCell()\n  Parent pointer mismatch. 3 5 100\n");
    o.load[3].parent = &o.load[0];
    o.load[0].childCell[6] = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvSizeOnOctree::FinalVerificationOfLoadCell(&o.load[0], nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvSizeOnOctree::FinalVerificationOfLoadCell()\n  Cell 100's chd[i] is NULL.\n");
    // The centre vertex is a corner of all eight leaves. The runtime cells notice the move because
    // they refer to the field's vertices instead of holding copies.
    o.At(1, 1, 1)->pos.Set(1, 1, 1.5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KvSizeOnOctree::VerifyCoordinate(o.field.octree.min, o.field.octree.max, o.field.octree.root), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("MISMATCH!\n", 0), 0u);
}

TEST(SizeOnOctree, DeepChainsAreWalkedWithoutRecursion) {
    // 20000 levels, each cell's first child refined again: a recursive walk
    // would exhaust the stack.
    const int depth = 20000;
    // Allocated in full before pointers are taken: one root and eight cells per level, 160001
    // records.
    std::vector<KvSizeOnOctreeLoadCell> load(static_cast<size_t>(8 * depth + 1));
    load[0].id = 0;
    for (int level = 0; level < depth; ++level) {
        // Picks the root, or the first child made one level earlier: level 2 refines record 9, the
        // first of records 9 to 16 from level 1.
        KvSizeOnOctreeLoadCell& parent = load[level == 0 ? 0 : 8 * (level - 1) + 1];
        parent.hasChildren = 1;
        for (int c = 0; c < 8; ++c) {
            KvSizeOnOctreeLoadCell& child = load[8 * level + 1 + c];
            child.id = 8 * level + 1 + c;
            child.parent = &parent;
            parent.childCell[c] = &child;
        }
    }
    EXPECT_EQ(KvSizeOnOctree::FinalVerificationOfLoadCell(&load[0], nullptr), 1);
    KvSizeOnOctree field;
    field.octree.root = new KvSizeOnOctreeCell;
    EXPECT_EQ(KvSizeOnOctree::BuildRuntimeCell(field.octree.root, &load[0]), 1);
    field.octree.max.Set(1, 1, 1);
    KvVec3 lo, hi;
    // Halving a side of 1 about 1075 times gives zero in a double, long before level 20000; the
    // search must still return a leaf.
    EXPECT_TRUE(KvSizeOnOctree::FindLeafCell(field.octree.root, lo, hi, KvVec3(0, 0, 0), field.octree.min,
                                             field.octree.max));
}

}  // namespace
