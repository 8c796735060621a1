#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshopt/mesh_quality.h"

namespace {

// A mesh holding the given positions as nodes, for the measures by node list.
struct Element {
    KvHexDominantMesh mesh;
    int type;
    std::vector<KvMeshNodeHandle> node;
    Element(int t, const std::vector<KvVec3>& p) : type(t) {
        for (const KvVec3& q : p) node.push_back(mesh.AddNode(q));
    }
    double Measure(int m, const KvMatrix3x3* metric = nullptr) const {
        return KvMeshQuality().GetQualityMeasure(&mesh, type, node.data(), metric, m);
    }
};

const double kS = std::sqrt(2.0);
// Regular tet of edge 2√2, positively oriented in the mesh's convention.
const std::vector<KvVec3> kRegularTet = {{1, 1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}};
// Unit cube in the hexahedron node order (bottom face seen from below).
const std::vector<KvVec3> kUnitCube = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                       {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};

TEST(MeshQuality, ReferenceShapesGiveTheirIdealValues) {
    struct Case {
        const char* name;
        int type;
        std::vector<KvVec3> p;
        int measure;
        double expected;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {"tet radius ratio", KVMESH_TET, kRegularTet, KVMESH_RADIUSRATIO, 3.0, 1e-12},
        {"tet tetra stretch", KVMESH_TET, kRegularTet, KVMESH_TETRASTRETCH, 1.0, 1e-12},
        {"tet aspect ratio", KVMESH_TET, kRegularTet, KVMESH_ASPECTRATIO, 1.0, 1e-12},
        {"tet element stretch", KVMESH_TET, kRegularTet, KVMESH_ELEMENTSTRETCH, 1.0, 1e-5},
        {"tet edge ratio", KVMESH_TET, kRegularTet, KVMESH_EDGERATIO, 1.0, 1e-12},
        {"tet shortest edge", KVMESH_TET, kRegularTet, KVMESH_SHORTESTEDGE, 2 * kS, 1e-12},
        {"tet surface area", KVMESH_TET, kRegularTet, KVMESH_SURFACEAREA, 4 * std::sqrt(3.0) / 4 * 8, 1e-12},
        {"cube warpage", KVMESH_HEX, kUnitCube, KVMESH_MAXWARPAGE, 0.0, 1e-12},
        {"cube taper", KVMESH_HEX, kUnitCube, KVMESH_TAPER, 1.0, 1e-12},
        {"cube orthogonality", KVMESH_HEX, kUnitCube, KVMESH_ORTHOGONALITY, 0.0, 1e-12},
        {"cube orthogonality 2", KVMESH_HEX, kUnitCube, KVMESH_ORTHOGONALITY2, 0.0, 1e-12},
        {"cube element stretch", KVMESH_HEX, kUnitCube, KVMESH_ELEMENTSTRETCH, 1.0, 1e-12},
        {"cube aspect ratio", KVMESH_HEX, kUnitCube, KVMESH_ASPECTRATIO, 1.0, 1e-12},
        {"cube surface area", KVMESH_HEX, kUnitCube, KVMESH_SURFACEAREA, 6.0, 1e-12},
        {"right isosceles skewness", KVMESH_TRI, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, KVMESH_EQUIANGLESKEWNESS, 0.75,
         1e-12},
        {"equilateral skewness", KVMESH_TRI, {{0, 0, 0}, {2, 0, 0}, {1, std::sqrt(3.0), 0}},
         KVMESH_EQUIANGLESKEWNESS, 1.0, 1e-12},
        {"square skewness", KVMESH_QUAD, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, KVMESH_EQUIANGLESKEWNESS,
         1.0, 1e-12},
        {"equilateral stretch", KVMESH_TRI, {{0, 0, 5}, {0, 2, 5}, {0, 1, 5 + std::sqrt(3.0)}},
         KVMESH_ELEMENTSTRETCH, 1.0, 1e-5},
        {"rectangle stretch", KVMESH_QUAD, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, KVMESH_ELEMENTSTRETCH, 0.5,
         1e-12},
        {"zero", KVMESH_TET, kRegularTet, KVMESH_ZERO, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        Element e(c.type, c.p);
        EXPECT_NEAR(e.Measure(c.measure), c.expected, c.tolerance) << c.name;
    }
}

TEST(MeshQuality, WarpedAndTaperedHexMeasureTheirDistortion) {
    std::vector<KvVec3> p = kUnitCube;
    p[6].z = 1.5;  // lifts one top corner: the top face warps
    Element warped(KVMESH_HEX, p);
    EXPECT_GT(warped.Measure(KVMESH_MAXWARPAGE), 0.1);
    std::vector<KvVec3> q = kUnitCube;
    for (int i = 4; i < 8; ++i) q[i] = KvVec3(0.25 + 0.5 * q[i].x, 0.25 + 0.5 * q[i].y, 1);
    Element tapered(KVMESH_HEX, q);
    EXPECT_NEAR(tapered.Measure(KVMESH_TAPER), 0.25, 1e-12);
}

TEST(MeshQuality, UnsupportedNumbersAndDegenerateTetsGiveTheirDefaults) {
    Element tet(KVMESH_TET, kRegularTet);
    for (int m : {11, 12, 14, 17, 19, 20, 21, 26, 100, -1}) EXPECT_EQ(tet.Measure(m), KVMESH_QUALITY_NONE) << m;
    // Other types for the tet-only measures; degenerate tets.
    Element hex(KVMESH_HEX, kUnitCube);
    EXPECT_EQ(hex.Measure(KVMESH_RADIUSRATIO), KVMESH_QUALITY_NONE);
    EXPECT_EQ(hex.Measure(KVMESH_TETRASTRETCH), KVMESH_QUALITY_NONE);
    Element flat(KVMESH_TET, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    EXPECT_EQ(flat.Measure(KVMESH_RADIUSRATIO), KVMESH_QUALITY_NONE);
    EXPECT_EQ(flat.Measure(KVMESH_TETRASTRETCH), KVMESH_QUALITY_NONE);
    EXPECT_EQ(flat.Measure(KVMESH_ASPECTRATIO), 0.0);
    Element sliver(KVMESH_TET, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1e-7}});
    EXPECT_EQ(sliver.Measure(KVMESH_RADIUSRATIO), KVMESH_QUALITY_NONE);
    // Types a statistics measure does not cover.
    EXPECT_EQ(tet.Measure(KVMESH_TAPER), 0.0);
    EXPECT_EQ(tet.Measure(KVMESH_ORTHOGONALITY), 0.0);
    EXPECT_EQ(hex.Measure(KVMESH_EQUIANGLESKEWNESS), 0.0);
    // A coincident pair of nodes: the shortest edge counts as the tolerance.
    Element pinched(KVMESH_TET, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    EXPECT_NEAR(pinched.Measure(KVMESH_EDGERATIO), std::sqrt(2.0) / KvTolerance, 1e-3);
}

TEST(MeshQuality, ExteriorEdgeCountCannotBeTakenFromNodes) {
    Element tet(KVMESH_TET, kRegularTet);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tet.Measure(KVMESH_NUMEXTEDGE), KVMESH_QUALITY_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "const double KvMeshQuality::GetQualityMeasure()\n  KVMESH_NUMEXTEDGE cannot be measured from node.\n");
}

TEST(MeshQuality, ComparisonFollowsTheSenseOfEachMeasure) {
    struct Case {
        int measure;
        double a, b;
        bool better;
    };
    const Case cases[] = {{KVMESH_SCALEDJACOBIAN, 0.5, 0.3, true}, {KVMESH_SCALEDJACOBIAN, 0.3, 0.3, false},
                          {KVMESH_RADIUSRATIO, 4.9, 5.0, true},    {KVMESH_RADIUSRATIO, 5.0, 5.0, false},
                          {KVMESH_EDGEHEIGHTRATIO, 1, 2, true},    {KVMESH_NUMEXTEDGE, 3, 2, false},
                          {KVMESH_ZERO, 7, 1, true},               {KVMESH_ASPECTRATIO, 1, 0, false},
                          {KVMESH_ORTHOGONALITY, 0, 1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(KvMeshQuality::IsBetterValue(c.measure, c.a, c.b), c.better) << c.measure << " " << c.a;
    Element tet(KVMESH_TET, kRegularTet);
    const KvMeshQuality q;
    EXPECT_TRUE(q.IsBetterThan(&tet.mesh, KVMESH_TET, tet.node.data(), nullptr, KVMESH_RADIUSRATIO, 3.0001));
    EXPECT_FALSE(q.IsBetterThan(&tet.mesh, KVMESH_TET, tet.node.data(), nullptr, KVMESH_RADIUSRATIO, 2.9999));
    EXPECT_FALSE(q.IsBetterThan(&tet.mesh, KVMESH_TET, tet.node.data(), nullptr, KVMESH_ASPECTRATIO, 0.0));
}

TEST(MeshQuality, MetricMeasuresInUnitsOfTheLocalSize) {
    // A regular tet stretched by 3 along x is regular again in the metric
    // whose x column is 3.
    std::vector<KvVec3> p = kRegularTet;
    for (KvVec3& q : p) q.x *= 3;
    Element stretched(KVMESH_TET, p);
    KvMatrix3x3 m;
    m.LoadIdentity();
    m.v(1, 1) = 3;
    EXPECT_GT(stretched.Measure(KVMESH_RADIUSRATIO), 4.0);
    EXPECT_NEAR(stretched.Measure(KVMESH_RADIUSRATIO, &m), 3.0, 1e-12);
    EXPECT_NEAR(stretched.Measure(KVMESH_TETRASTRETCH, &m), 1.0, 1e-12);
    EXPECT_NEAR(stretched.Measure(KVMESH_ASPECTRATIO, &m), 1.0, 1e-12);
    // A metric of small entries (sizes of 1e-6, below the absolute pivot tolerance) is solved all the same.
    KvMatrix3x3 small;
    small.LoadIdentity();
    for (int i = 1; i <= 3; ++i) small.v(i, i) = 1e-6;
    small.v(1, 1) = 3e-6;
    EXPECT_NEAR(stretched.Measure(KVMESH_RADIUSRATIO, &small), 3.0, 1e-9);
    // A singular metric leaves the positions as they are.
    KvMatrix3x3 zero;
    EXPECT_NEAR(stretched.Measure(KVMESH_RADIUSRATIO, &zero), stretched.Measure(KVMESH_RADIUSRATIO), 1e-12);
}

// Radius ratio from the six edge lengths alone: circumradius by the
// opposite-edge product formula, inradius as 3 V / area with V from the
// Cayley-Menger determinant and the face areas by Heron.
long double ReferenceRadiusRatio(const KvVec3 p[4]) {
    auto len2 = [&](int i, int j) {
        long double s = 0;
        for (int a = 0; a < 3; ++a) s += ((long double)p[i][a] - p[j][a]) * ((long double)p[i][a] - p[j][a]);
        return s;
    };
    const long double d01 = len2(0, 1), d02 = len2(0, 2), d03 = len2(0, 3), d12 = len2(1, 2), d13 = len2(1, 3),
                      d23 = len2(2, 3);
    // 288 V² = Cayley-Menger determinant.
    const long double cm[5][5] = {{0, 1, 1, 1, 1},
                                  {1, 0, d01, d02, d03},
                                  {1, d01, 0, d12, d13},
                                  {1, d02, d12, 0, d23},
                                  {1, d03, d13, d23, 0}};
    long double a[5][5];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) a[i][j] = cm[i][j];
    long double det = 1;
    for (int c = 0; c < 5; ++c) {
        int piv = c;
        for (int r = c + 1; r < 5; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        if (piv != c) {
            for (int k = 0; k < 5; ++k) std::swap(a[c][k], a[piv][k]);
            det = -det;
        }
        det *= a[c][c];
        for (int r = c + 1; r < 5; ++r) {
            const long double f = a[r][c] / a[c][c];
            for (int k = c; k < 5; ++k) a[r][k] -= f * a[c][k];
        }
    }
    const long double volume = std::sqrt(det / 288);
    auto heron = [](long double x2, long double y2, long double z2) {
        const long double x = std::sqrt(x2), y = std::sqrt(y2), z = std::sqrt(z2), s = (x + y + z) / 2;
        return std::sqrt(std::max((long double)0, s * (s - x) * (s - y) * (s - z)));
    };
    const long double area = heron(d01, d12, d02) + heron(d01, d13, d03) + heron(d02, d23, d03) + heron(d12, d23, d13);
    const long double r = 3 * volume / area;
    const long double aa = std::sqrt(d01 * d23), bb = std::sqrt(d02 * d13), cc = std::sqrt(d03 * d12);
    const long double big = std::sqrt((aa + bb + cc) * (aa + bb - cc) * (aa - bb + cc) * (-aa + bb + cc)) / (24 * volume);
    return big / r;
}

TEST(MeshQuality, RadiusRatioOfRandomTetsAgreesWithAnEdgeLengthReference) {
    KvRandom rnd(99);
    const KvMeshQuality q;
    int checked = 0;
    for (int i = 0; i < 1000; ++i) {
        KvVec3 p[4];
        for (KvVec3& v : p) v = KvVec3(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit());
        const double ours = q.GetRadiusRatioOfTetPositions(p, nullptr);
        const long double ref = ReferenceRadiusRatio(p);
        if (ref > 1e4) continue;  // too flat for the reference's own precision
        ++checked;
        EXPECT_NEAR(ours / ref, 1.0, 1e-9) << i;
        // The aspect ratio is three times its inverse.
        Element e(KVMESH_TET, {p[0], p[1], p[2], p[3]});
        EXPECT_NEAR(e.Measure(KVMESH_ASPECTRATIO) * ref / 3.0, 1.0, 1e-9) << i;
    }
    EXPECT_GT(checked, 900);
}

}  // namespace
