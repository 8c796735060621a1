#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hexmesh/bulk_store.h"
#include "meshio/mesh_file.h"
#include "meshio/quality_statistics.h"
#include "tests/meshio/meshio_fixtures.h"
#include "tests/meshio/writer_fixtures.h"

namespace {

using kvtest::TempPath;

// The two lines of one accumulator.
std::string Csv(const KvQualityMeasureStatistics& s, const char* name) {
    TempPath file(".csv");
    KvMeshFileWriter out;
    EXPECT_TRUE(out.Open(file.c_str()));
    s.WriteCsv(out, name);
    EXPECT_TRUE(out.Close());
    return kvtest::ReadFile(file.str());
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string x; std::getline(s, x, ',');) f.push_back(x);
    return f;
}

// The statistics line of a measure, split into fields: [2] range minimum,
// [3] range maximum, [4] nSample, [5] min, [6] max, [7] mean, [8] nBin,
// then the bins.
std::vector<std::string> MeasureLine(const std::string& csv, const std::string& name) {
    const auto lines = kvtest::Lines(csv);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind("QM," + name + ",", 0) == 0) return Fields(lines[i + 1]);
    ADD_FAILURE() << name;
    return std::vector<std::string>(10);
}

std::string SaveCsv(KvHexDominantMesh& m, KvBulkElem3dStore* bulk) {
    TempPath file(".csv");
    const std::string out = kvtest::CapturedOutput([&] { EXPECT_EQ(m.SaveQualityStatistics(file.c_str(), bulk), KVOK); });
    return kvtest::ReadFile(file.str());
}

}  // namespace

TEST(QualityStatistics, SamplesExtremesAndBins) {
    struct Case {
        const char* name;
        double lo, hi;
        int nBin;
        std::vector<double> samples;
        std::string line;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // A value of exactly the range maximum counts in the last bin, one
        // below the range in the first.
        {"range ends", 0, 1, 4, {1.0, 0.0, -0.5, 0.3}, ",,0.000000,1.000000,4,-0.500000,1.000000,0.200000,4,2,1,0,1,0\n"},
        // Negative samples only: the maximum is the largest of them.
        {"all negative", 0, 0, 0, {-3.0, -1.0, -2.0}, ",,0.000000,0.000000,3,-3.000000,-1.000000,-2.000000,0,0\n"},
        {"no sample", 3, 40, 2, {}, ",,3.000000,40.000000,0,0.000000,0.000000,0.000000,2,0,0,0\n"},
        // An undefined sample counts in the last bin rather than anywhere.
        {"undefined", 0, 1, 2, {nan, 0.25}, ",,0.000000,1.000000,2,0.250000,0.250000,nan,2,1,1,0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvQualityMeasureStatistics s;
        s.SetHistogram(c.lo, c.hi, c.nBin);
        for (double x : c.samples) s.Add(x);
        const auto lines = kvtest::Lines(Csv(s, "M"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1] + "\n", c.line);
    }
    KvQualityMeasureStatistics rr;
    rr.SetHistogram(3, 40, 10);
    EXPECT_EQ(kvtest::Lines(Csv(rr, "Tet Radius Ratio"))[0],
              "QM,Tet Radius Ratio,RangeMin,RangeMax,nSample,min,max,avg,nBin,3.000000,6.700000,10.400000,14.100000,"
              "17.800000,21.500000,25.200000,28.900000,32.600000,36.300000,40.000000");
    KvQualityMeasureStatistics none;
    EXPECT_EQ(kvtest::Lines(Csv(none, "Determinant"))[0], "QM,Determinant,RangeMin,RangeMax,nSample,min,max,avg,nBin,0.000000");
}

TEST(QualityStatistics, UnitCubeHexAndTetOnlyMeshes) {
    KvHexDominantMesh hex;
    kvtest::AddHexBlock(hex, 1);
    const std::string h = SaveCsv(hex, nullptr);
    const auto lines = kvtest::Lines(h);
    ASSERT_EQ(lines.size(), 2u + 2u * 15u);
    EXPECT_EQ(lines[0], "MS,Mesh Statistics,Nodes,Edges,Faces,Elem3ds,Tets,Prisms,Pyramids,Hexes,Total Volume,Tet Volume,"
                        "Hex Volume,Prism Volume,Pyramid Volume");
    EXPECT_EQ(lines[1], ",,8,12,6,1,0,0,0,1,1.000000,0.000000,1.000000,0.000000,0.000000");
    const auto sj = MeasureLine(h, "Hex Scaled Jacobian");
    EXPECT_EQ(sj[4], "1");
    EXPECT_EQ(sj[5], "1.000000");
    EXPECT_EQ(sj[6], "1.000000");
    EXPECT_EQ(sj.back(), "0");
    EXPECT_EQ(sj[sj.size() - 2], "1");  // the last bin
    EXPECT_EQ(MeasureLine(h, "Min Face Corner Angle")[5], "90.000000");

    KvHexDominantMesh tets;
    kvtest::AddTetBlock(tets, 1);
    const std::string t = SaveCsv(tets, nullptr);
    for (const char* name : {"Determinant", "Max Warpage", "Taper", "Orthogonality", "Hex Scaled Jacobian",
                             "Prism Scaled Jacobian"})
        EXPECT_EQ(MeasureLine(t, name)[4], "0") << name;
    for (const char* name : {"Surface Area", "Tet Radius Ratio", "Aspect Ratio", "Volume Change", "Element Stretch"})
        EXPECT_EQ(MeasureLine(t, name)[4], "6") << name;
    // 12 boundary and 6 inner faces; the normal angle only for inner ones.
    EXPECT_EQ(MeasureLine(t, "Equi-Angle Skewness")[4], "18");
    EXPECT_EQ(MeasureLine(t, "Face Normal Angle")[4], "6");
    EXPECT_EQ(kvtest::Lines(t)[1], ",,8,19,18,6,6,0,0,0,1.000000,1.000000,0.000000,0.000000,0.000000");
}

// The same mesh, held in the mesh or handed over through the store a slab
// of nodes at a time, gives the same file whatever the slab width; every
// element is still there afterwards, in the mesh or back in the store, and
// the face groups stay on their faces. The block is large enough for the
// mesh to reuse the slots of faces and edges that went back to the store.
TEST(QualityStatistics, TheStoreGivesTheSameFileForAnyTransferLimit) {
    struct Fixture {
        const char* name;
        std::function<void(KvHexDominantMesh&)> build;
    };
    const Fixture fixtures[] = {
        {"all four kinds", [](KvHexDominantMesh& m) { kvtest::BuildMixedMesh(m); }},
        {"tet block", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 6); }},
        // Volume change and face normal angle look across the hexahedron's
        // side into the tetrahedra on it; the seven-node element stays in
        // the mesh beside the store's elements.
        {"quad met by triangles",
         [](KvHexDominantMesh& m) {
             kvtest::AddHexPyramidTets(m, true);
             kvtest::AddSevenNodeElementApart(m, KvVec3(5, 0, 0));
         }},
    };
    for (const Fixture& fx : fixtures) {
        auto build = [&](KvHexDominantMesh& m) {
            fx.build(m);
            kvtest::AddPlaneGroups(m, {{0, 0.0, 4, "side"}});
        };
        KvHexDominantMesh held;
        build(held);
        const std::string expected = SaveCsv(held, nullptr);
        int groupFaces = 0;
        for (KvMeshElem2dHandle h = held.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = held.FindNextElem2d(h))
            groupFaces += held.GetElem2dFaceGroupId(h) == 4;
        ASSERT_GT(groupFaces, 0);
        for (int64_t limit : {int64_t{1}, int64_t{7}, int64_t{40}, int64_t{1000000000}}) {
            SCOPED_TRACE(std::string(fx.name) + " " + std::to_string(limit));
            KvHexDominantMesh m;
            build(m);
            KvBulkElem3dStore bulk;
            bulk.PushToBulk(m, 0, nullptr);
            ASSERT_EQ(m.GetNumElem3d(), held.GetNumElem3d() - bulk.GetNumElem3d());
            bulk.SetTransferSize(limit);
            EXPECT_EQ(SaveCsv(m, &bulk), expected);
            EXPECT_EQ(m.GetNumElem3d() + bulk.GetNumElem3d(), held.GetNumElem3d());
            bulk.MoveAllElem3dToMesh(m);
            int after = 0;
            for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
                after += m.GetElem2dFaceGroupId(h) == 4;
            EXPECT_EQ(after, groupFaces);
            EXPECT_EQ(kvtest::SortedSolids(m), kvtest::SortedSolids(held));
        }
    }
}

TEST(QualityStatistics, UnwritablePathFails) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    EXPECT_EQ(m.SaveQualityStatistics("/nonexistent/x.csv", nullptr), KVERR);
}
