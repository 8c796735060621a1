#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/polygon_measure.h"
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

// The one-pass ratio must be the two spheres' ratio to the bit, flat and
// degenerate tets included: the flips compare it against thresholds, and a
// last-bit difference would flip some of their decisions.
TEST(MeshQuality, OnePassRadiusRatioIsTheTwoSpheresRatioToTheBit) {
    const auto bySpheres = [](const KvVec3 p[4]) {
        double r, big;
        KvVec3 center;
        if (KvGetInscribedSphereRadius(r, p[0], p[1], p[2], p[3]) != KVOK) return KVMESH_QUALITY_NONE;
        if (KvGetCircumSphere(center, big, p[0], p[1], p[2], p[3]) != KVOK) return KVMESH_QUALITY_NONE;
        return r > KvTolerance ? big / r : KVMESH_QUALITY_NONE;
    };
    KvRandom rnd(7);
    const KvVec3 far(1e5, -3e4, 2e5);
    for (int i = 0; i < 4000; ++i) {
        KvVec3 p[4];
        for (KvVec3& v : p) v = KvVec3(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit());
        switch (i % 5) {
            case 1: p[3] = (p[0] + p[1] + p[2]) * (1.0 / 3.0) + KvVec3(0, 0, 1e-9 * rnd.NextUnit()); break;  // flat
            case 2: p[3] = p[0]; break;                                                                      // repeated corner
            case 3: p[2] = p[0] * 0.5 + p[1] * 0.5; break;                                                   // three in a line
            case 4: for (KvVec3& v : p) v = far + v * 1e-3; break;                                           // small, far out
            default: break;
        }
        const double expected = bySpheres(p);
        const double got = KvTetRadiusRatio(p[0], p[1], p[2], p[3]);
        ASSERT_EQ(std::memcmp(&expected, &got, sizeof(double)), 0) << i << ": " << expected << " vs " << got;
        // One face serving several fourth corners in turn.
        const KvTetRadiusRatioOnFace face(p[0], p[1], p[2]);
        for (const KvVec3& apex : {p[3], p[0] + p[1] - p[2], p[3] * 2.0}) {
            const KvVec3 q[4] = {p[0], p[1], p[2], apex};
            const double want = bySpheres(q), have = face.Ratio(apex);
            ASSERT_EQ(std::memcmp(&want, &have, sizeof(double)), 0) << i << ": " << want << " vs " << have;
        }
    }
}

// The threshold test turns most tets away by a bound before the circumsphere: it
// must answer as the ratio does, at thresholds a last bit away from the
// ratio itself too, for slivers, flat and far-out tets.
TEST(MeshQuality, BelowAThresholdAnswersAsTheRatioToTheLastBit) {
    KvRandom rnd(11);
    const KvVec3 far(1e5, -3e4, 2e5);
    int turnedAway = 0;
    for (int i = 0; i < 4000; ++i) {
        KvVec3 p[4];
        for (KvVec3& v : p) v = KvVec3(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit());
        const double lift = std::pow(10.0, -1.0 - 9.0 * rnd.NextUnit());
        switch (i % 6) {
            case 1: p[3] = (p[0] + p[1] + p[2]) * (1.0 / 3.0) + KvVec3(0, 0, lift); break;  // flat
            case 2: p[3] = p[0] + (p[1] - p[0]) * 0.5 + KvVec3(lift, 0, 0); break;  // near an edge of the face
            case 3: p[2] = p[0] * 0.5 + p[1] * 0.5; break;                          // three in a line
            case 4: for (KvVec3& v : p) v = far + v * 1e-3; break;                  // small, far out
            case 5: p[3] = p[2] + p[1] - p[0] + KvVec3(0, 0, lift); break;          // sliver on a square
            default: break;
        }
        const KvTetRadiusRatioOnFace face(p[0], p[1], p[2]);
        const double ratio = face.Ratio(p[3]);
        const double around[] = {ratio, std::nextafter(ratio, 0.0), std::nextafter(ratio, 1e300), 3.0, 6.0, 1e3};
        for (double t : around) {
            const bool below = face.Below(p[3], t, face.MakeBound(t));
            ASSERT_EQ(below, ratio < t) << i << ": ratio " << ratio << " threshold " << t;
            turnedAway += !below;
        }
    }
    EXPECT_GT(turnedAway, 4000);
}

}  // namespace

namespace {

TEST(MeshQualityJacobian, IdealShapesAndOrientation) {
    struct Case {
        const char* name;
        int type;
        std::vector<KvVec3> p;
        int measure;
        double expected;
    };
    std::vector<KvVec3> flipped = kUnitCube;
    for (int i = 0; i < 4; ++i) std::swap(flipped[i], flipped[i + 4]);
    const std::vector<Case> cases = {
        {"tet scaled Jacobian", KVMESH_TET, kRegularTet, KVMESH_SCALEDJACOBIAN, 1.0 / std::sqrt(2.0)},
        {"cube scaled Jacobian", KVMESH_HEX, kUnitCube, KVMESH_SCALEDJACOBIAN, 1.0},
        {"cube determinant", KVMESH_HEX, kUnitCube, KVMESH_DETERMINANT, 1.0},
        {"inverted cube scaled Jacobian", KVMESH_HEX, flipped, KVMESH_SCALEDJACOBIAN, -1.0},
        {"tet edge-height ratio", KVMESH_TET, kRegularTet, KVMESH_EDGEHEIGHTRATIO, 2.0 / std::sqrt(3.0)},
        {"cube edge-height ratio", KVMESH_HEX, kUnitCube, KVMESH_EDGEHEIGHTRATIO, 1.0},
    };
    for (const Case& c : cases) {
        Element e(c.type, c.p);
        EXPECT_NEAR(e.Measure(c.measure), c.expected, 1e-12) << c.name;
    }
    // At corner 0 of the cube the unscaled Jacobian is 1, and -1 the other way round.
    const KvMeshQuality q;
    double j;
    ASSERT_EQ(q.ComputeJacobianDeterminantAtCorner(j, KVMESH_HEX, kUnitCube.data(), 0, 0, nullptr), KVOK);
    EXPECT_DOUBLE_EQ(j, 1.0);
    ASSERT_EQ(q.ComputeJacobianDeterminantAtCorner(j, KVMESH_HEX, flipped.data(), 0, 0, nullptr), KVOK);
    EXPECT_DOUBLE_EQ(j, -1.0);
    // A face has no corner row: the measure cannot be taken.
    Element tri(KVMESH_TRI, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(tri.Measure(KVMESH_SCALEDJACOBIAN), KVMESH_QUALITY_NONE);
    testing::internal::GetCapturedStdout();
}

TEST(MeshQualityJacobian, PyramidApexIsItsWorstCornerTetAndIgnoresTheMetric) {
    // Square base, apex pulled sideways over one base edge.
    const std::vector<KvVec3> p = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.9, 0.5, 0.4}};
    const KvMeshQuality q;
    double apex;
    ASSERT_EQ(q.ComputeJacobianDeterminantAtCorner(apex, KVMESH_PYRAMID, p.data(), 4, 1, nullptr), KVOK);
    const int row[4][3] = {{3, 0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 0}};
    double worst = 1e32;
    for (const auto& r : row) {
        KvVec3 e[3];
        for (int k = 0; k < 3; ++k) e[k] = KvUnitVector(p[r[k]] - p[4]);
        worst = std::min(worst, e[2].Dot(e[0].Cross(e[1])));
    }
    EXPECT_DOUBLE_EQ(apex, worst);
    KvMatrix3x3 m;
    m.LoadIdentity();
    m.v(3, 3) = 5.0;
    double withMetric;
    ASSERT_EQ(q.ComputeJacobianDeterminantAtCorner(withMetric, KVMESH_PYRAMID, p.data(), 4, 1, &m), KVOK);
    EXPECT_DOUBLE_EQ(withMetric, apex);
    // The base corners do take the metric.
    double base, baseMetric;
    q.ComputeJacobianDeterminantAtCorner(base, KVMESH_PYRAMID, p.data(), 0, 1, nullptr);
    q.ComputeJacobianDeterminantAtCorner(baseMetric, KVMESH_PYRAMID, p.data(), 0, 1, &m);
    EXPECT_NE(base, baseMetric);
}

TEST(MeshQualityJacobian, ScaledJacobianOfRandomTetsAgreesWithVolumeOverEdgeProducts) {
    KvRandom rnd(5);
    const KvMeshQuality q;
    for (int i = 0; i < 1000; ++i) {
        KvVec3 p[4];
        for (KvVec3& v : p) v = KvVec3(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit());
        const double v6 = (p[3] - p[0]).Dot((p[2] - p[0]).Cross(p[1] - p[0]));
        // At every corner the scaled Jacobian is 6 V over the product of its three edges.
        double expected = 1e32;
        for (int c = 0; c < 4; ++c) {
            double prod = 1;
            for (int k = 0; k < 4; ++k)
                if (k != c) prod *= (p[k] - p[c]).Length();
            expected = std::min(expected, v6 / prod);
        }
        double ours;
        ASSERT_EQ(q.GetMinJacobianDeterminant(ours, KVMESH_TET, p, 1, nullptr), KVOK);
        EXPECT_NEAR(ours, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << i;
    }
}

// Two tets on the triangle (0,1,2): apex 3 above, apex 4 below and twice as far.
struct TwoTets {
    KvHexDominantMesh mesh;
    std::vector<KvMeshNodeHandle> n;
    KvMeshElem3dHandle up, down;
    TwoTets() {
        for (const KvVec3& p : std::vector<KvVec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 1}, {0.2, 0.2, -2}})
            n.push_back(mesh.AddNode(p));
        const KvMeshNodeHandle a[4] = {n[0], n[2], n[1], n[3]};
        const KvMeshNodeHandle b[4] = {n[0], n[1], n[2], n[4]};
        up = mesh.AddElem3d(KVMESH_TET, a);
        down = mesh.AddElem3d(KVMESH_TET, b);
    }
};

TEST(MeshQualityOfMesh, MeasuresByHandleAndOfFaces) {
    TwoTets t;
    ASSERT_FALSE(t.up.IsNull());
    ASSERT_FALSE(t.down.IsNull());
    const KvMeshQuality q;
    double ratio;
    ASSERT_EQ(q.GetRadiusRatioOfTet(&t.mesh, ratio, t.up, nullptr), KVOK);
    EXPECT_EQ(ratio, q.GetElem3dQualityMeasure(&t.mesh, t.up, nullptr, KVMESH_RADIUSRATIO));
    // Each tet has the three edges of the shared triangle inside the union
    // and three on the outside: all six lie on boundary faces.
    EXPECT_EQ(q.GetElem3dQualityMeasure(&t.mesh, t.up, nullptr, KVMESH_NUMEXTEDGE), 6.0);
    // The neighbour across the shared face is twice as big.
    EXPECT_NEAR(q.GetVolumeChange(&t.mesh, t.up), 2.0, 1e-12);
    EXPECT_NEAR(q.GetVolumeChange(&t.mesh, t.down), 0.5, 1e-12);
    // The line through the two centres against the shared face's normal.
    const KvMeshNodeHandle shared[3] = {t.n[0], t.n[1], t.n[2]};
    const KvVec3 c0 = (KvVec3(0, 0, 0) + KvVec3(1, 0, 0) + KvVec3(0, 1, 0) + KvVec3(0.2, 0.2, 1)) / 4;
    const KvVec3 c1 = (KvVec3(0, 0, 0) + KvVec3(1, 0, 0) + KvVec3(0, 1, 0) + KvVec3(0.2, 0.2, -2)) / 4;
    EXPECT_NEAR(q.GetQualityMeasure(&t.mesh, KVMESH_TRI, shared, nullptr, KVMESH_FACENORMALANGLE),
                std::acos(std::fabs(KvUnitVector(c1 - c0).z)), 1e-12);
    // A face on the outside has one element: no angle.
    const KvMeshNodeHandle outer[3] = {t.n[0], t.n[1], t.n[3]};
    EXPECT_EQ(q.GetQualityMeasure(&t.mesh, KVMESH_TRI, outer, nullptr, KVMESH_FACENORMALANGLE), 0.0);
    // Wrong elements for the radius ratio are refused with their message.
    KvHexDominantMesh hexMesh;
    std::vector<KvMeshNodeHandle> h;
    for (const KvVec3& p : kUnitCube) h.push_back(hexMesh.AddNode(p));
    const KvMeshElem3dHandle hex = hexMesh.AddElem3d(KVMESH_HEX, h.data());
    double kept = -7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.GetRadiusRatioOfTet(&hexMesh, kept, hex, nullptr), KVERR);
    EXPECT_EQ(q.GetRadiusRatioOfTet(&hexMesh, kept, KvMeshElem3dHandle(), nullptr), KVERR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvMeshQuality::GetRadiusRatioOfTet()\n  Non-tet element.\n"
              "KvMeshQuality::GetRadiusRatioOfTet()\n  Elem3d not found.\n");
    EXPECT_EQ(kept, -7);
    // Face corner angles of a right isosceles triangle.
    KvHexDominantMesh faceMesh;
    const KvMeshNodeHandle f[3] = {faceMesh.AddNode(KvVec3(0, 0, 0)), faceMesh.AddNode(KvVec3(1, 0, 0)),
                                   faceMesh.AddNode(KvVec3(0, 1, 0))};
    const KvMeshElem2dHandle face = faceMesh.AddElem2d(KVMESH_TRI, f);
    double smallest, largest;
    EXPECT_NEAR(q.GetMinMaxAngleOfElem2d(smallest, largest, &faceMesh, face), M_PI / 2, 1e-12);
    EXPECT_NEAR(smallest, M_PI / 4, 1e-12);
}

TEST(MeshQualityOfMesh, BoundaryNormalAlignmentOfALoneTet) {
    Element tet(KVMESH_TET, kRegularTet);
    const KvMeshElem3dHandle e = tet.mesh.AddElem3d(KVMESH_TET, tet.node.data());
    ASSERT_FALSE(e.IsNull());
    // Faces of a regular tet meet with normals at -1/3.
    EXPECT_NEAR(tet.Measure(KVMESH_BOUNDARYNORMAL), -1.0 / 3.0, 1e-12);
    // Nodes without boundary faces give -1.
    Element free(KVMESH_TET, kRegularTet);
    EXPECT_EQ(free.Measure(KVMESH_BOUNDARYNORMAL), -1.0);
}

TEST(MeshQualityOfMesh, NodeDiagnosticsReportWhatGotWorse) {
    TwoTets t;
    const KvMeshQuality q;
    KvMeshNodeQuality before, after;
    q.MeasureNodeQuality(before, &t.mesh, t.n[3], 1);
    EXPECT_EQ(before.NInvTet, 0);
    EXPECT_EQ(before.SJaco, 1.0);  // tets leave it alone
    EXPECT_GT(before.Rr, 3.0);
    EXPECT_EQ(before.Fold, 1.0);
    // The apex's edges all lie in one tet: no pair qualifies.
    EXPECT_EQ(before.ELRatio, 1.0);
    // Pushing the apex through the shared face inverts its tet.
    t.mesh.SetNodePosition(t.n[3], KvVec3(0.2, 0.2, -0.5));
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.CheckNodeQualityViolation(after, before, &t.mesh, t.n[3], 1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Violation A\n");
    EXPECT_EQ(after.NInvTet, 1);
    // Back to where it was: no violation, and nothing printed without verbose.
    t.mesh.SetNodePosition(t.n[3], KvVec3(0.2, 0.2, 1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.CheckNodeQualityViolation(after, before, &t.mesh, t.n[3], 1, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A stretched neighbourhood raises the radius ratio above its threshold.
    t.mesh.SetNodePosition(t.n[3], KvVec3(0.2, 0.2, 0.002));
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.CheckNodeQualityViolation(after, before, &t.mesh, t.n[3], 1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Violation D\n");
}

TEST(MeshQualityOfMesh, ScaledJacobianAroundNodesOfAHexBlock) {
    KvHexDominantMesh mesh;
    std::vector<KvMeshNodeHandle> h;
    for (const KvVec3& p : kUnitCube) h.push_back(mesh.AddNode(p));
    const KvMeshElem3dHandle hex = mesh.AddElem3d(KVMESH_HEX, h.data());
    const KvMeshQuality q;
    double v;
    ASSERT_EQ(q.GetMinJacobianDeterminantOfElem3d(&mesh, v, hex, 1, nullptr), KVOK);
    EXPECT_DOUBLE_EQ(v, 1.0);
    // Pulling node 6 inward lowers the corners whose rows hold it.
    mesh.SetNodePosition(h[6], KvVec3(0.6, 0.6, 0.6));
    ASSERT_EQ(q.ComputeJacobianDeterminantAtNode(&mesh, v, hex, h[6], 1, nullptr), KVOK);
    double around;
    ASSERT_EQ(q.GetMinJacobianDeterminantAroundNode(&mesh, around, h[1], 1, nullptr), KVOK);
    double at;
    ASSERT_EQ(q.GetMinJacobianDeterminantAtNode(&mesh, at, h[1], 1, nullptr), KVOK);
    // Corner 1 does not reach node 6, but corner 2 at the far end of its
    // edge does.
    EXPECT_DOUBLE_EQ(at, 1.0);
    EXPECT_LT(around, 1.0);
    EXPECT_EQ(q.GetNodeQualityMeasure(&mesh, h[1], nullptr, KVMESH_SCALEDJACOBIAN), around);
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.ComputeJacobianDeterminantAtNode(&mesh, v, hex, KvMeshNodeHandle(12345), 1, nullptr), KVERR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KvMeshQuality::ComputeJacobianDeterminant()\n  The node is not included in the element.\n");
}

}  // namespace
