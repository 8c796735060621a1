/*
 * Checks when a hex, prism, tet or pyramid that exists only as a list of nodes is accepted as a
 * candidate element, and what score it gets. Two helpers build shapes whose score follows from a
 * single angle, and a table runs them against default limits or limits with one field changed. The
 * corners go into a fresh mesh as nodes, with no element made on them. The verdict is the return
 * value, while the score comes back through an argument preset to -7, so a refusal that must not
 * write it can be checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "meshopt/mesh_quality.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// A hexahedron on a parallelogram with corner angle `angle` (degrees),
// height 1.
std::vector<KvVec3> ShearedHex(double angle) {
    const KvVec3 u(1, 0, 0), v(std::cos(angle * kDeg), std::sin(angle * kDeg), 0), w(0, 0, 1);
    // The base runs 0, v, u + v, u, so its right-hand normal points away from the top. Corner i +
    // 4 then lies directly above corner i.
    const KvVec3 base[4] = {KvVec3(), v, u + v, u};
    std::vector<KvVec3> p(base, base + 4);
    for (int i = 0; i < 4; ++i) p.push_back(base[i] + w);
    return p;
}

// A prism whose lateral edges lean by `angle` (degrees) from the normals.
std::vector<KvVec3> LeaningPrism(double angle) {
    // The lateral edges keep length 1 whatever the lean, so the height is cos(angle), which is
    // also the expected score: about 0.643 at 50 degrees.
    const KvVec3 top(std::sin(angle * kDeg), 0, std::cos(angle * kDeg));
    const std::vector<KvVec3> base = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    std::vector<KvVec3> p = base;
    for (const KvVec3& b : base) p.push_back(b + top);
    return p;
}

TEST(HdomCandidateQuality, HexesPrismsAndTetsAgainstTheThresholds) {
    KvHdomCandidateThreshold wide;
    wide.quadCornerAngle = 20 * kDeg;
    KvHdomCandidateThreshold strict;
    strict.scaledJacobian = 0.9;
    KvHdomCandidateThreshold tight;
    // A regular tet has the smallest possible radius ratio, 3, so a limit of 2.9 refuses even that
    // one.
    tight.radiusRatio = 2.9;
    KvHdomCandidateThreshold flatFaces;
    flatFaces.quadSourceDihedralAngle = 1 * kDeg;
    struct Case {
        const char* name;
        int type;
        std::vector<KvVec3> corner;
        KvHdomCandidateThreshold threshold;
        KVBOOL accepted;
        double score;  // checked when accepted
    };
    // An empty threshold means the default limits. At a 30 degree corner the unit edges give
    // sin(30) = 0.5; the regular tet gives 16 / 8^1.5 = 0.707 from edges of length sqrt(8). A
    // pyramid is accepted with score 0.
    const Case cases[] = {
        {"unit cube", KVMESH_HEX, kvtest::UnitCubeCorners(), {}, 1, 1.0},
        {"hex with 30 degree corners", KVMESH_HEX, ShearedHex(30), {}, 0, 0},
        {"the same with a 20 degree limit", KVMESH_HEX, ShearedHex(30), wide, 1, 0.5},
        {"hex with 60 degree corners, score below 0.9", KVMESH_HEX, ShearedHex(60), strict, 0, 0},
        {"hex with 60 degree corners", KVMESH_HEX, ShearedHex(60), {}, 1, std::sin(60 * kDeg)},
        {"upright prism", KVMESH_PRISM, LeaningPrism(0), {}, 1, 1.0},
        {"prism leaning 50 degrees", KVMESH_PRISM, LeaningPrism(50), {}, 1, std::cos(50 * kDeg)},
        {"prism leaning 70 degrees", KVMESH_PRISM, LeaningPrism(70), {}, 0, 0},
        {"regular tet", KVMESH_TET, {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {}, 1, 1 / std::sqrt(2.0)},
        {"regular tet against a ratio below 3",
         KVMESH_TET,
         {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}},
         tight,
         0,
         0},
        {"flat tet", KVMESH_TET, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1e-9}}, {}, 0, 0},
        {"pyramid", KVMESH_PYRAMID, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, 0.5, 1}}, {}, 1, 0.0},
    };
    const KvMeshQuality quality;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const std::vector<KvMeshNodeHandle> n = kvtest::AddNodes(m, c.corner);
        double value = -7.0;
        EXPECT_EQ(quality.GetHdomCandidateQuality(&m, value, c.type, n.data(), c.threshold, nullptr), c.accepted);
        if (c.accepted) {
            EXPECT_NEAR(value, c.score, 1e-12);
        }
    }
    // A tet refused by its ratio leaves the value alone.
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> n = kvtest::AddNodes(m, {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}});
    double value = -7.0;
    EXPECT_EQ(quality.GetHdomCandidateQuality(&m, value, KVMESH_TET, n.data(), tight, nullptr), 0);
    EXPECT_EQ(value, -7.0);
    // A warped hex face fails the planarity limit.
    std::vector<KvVec3> warped = kvtest::UnitCubeCorners();
    // Raising one corner by 0.2 folds its horizontal face by about 16 degrees along either
    // diagonal. The default limits let that pass, so the refusal below comes from the 1 degree
    // limit alone.
    warped[6] = warped[6] + KvVec3(0, 0, 0.2);
    KvHexDominantMesh w;
    const std::vector<KvMeshNodeHandle> wn = kvtest::AddNodes(w, warped);
    EXPECT_EQ(quality.GetHdomCandidateQuality(&w, value, KVMESH_HEX, wn.data(), {}, nullptr), 1);
    EXPECT_EQ(quality.GetHdomCandidateQuality(&w, value, KVMESH_HEX, wn.data(), flatFaces, nullptr), 0);
}

// The hex score is the smallest corner Jacobian when the corners differ (the
// score may be given up on early only when refusing); a threshold just above
// it refuses the hex and leaves the value alone.
TEST(HdomCandidateQuality, HexScoreIsTheSmallestOfUnequalCorners) {
    std::vector<KvVec3> corner = kvtest::UnitCubeCorners();
    // Moving one corner changes only the edges that meet there, so the corner Jacobians become
    // unequal.
    corner[7] = corner[7] + KvVec3(0.04, -0.06, -0.08);
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> n = kvtest::AddNodes(m, corner);
    const KvMeshQuality quality;
    double smallest = 0.0, first = 0.0;
    ASSERT_TRUE(quality.GetMinJacobianDeterminant(smallest, KVMESH_HEX, corner.data(), 1, nullptr));
    ASSERT_TRUE(quality.ComputeJacobianDeterminantAtCorner(first, KVMESH_HEX, corner.data(), 0, 1, nullptr));
    // Without this gap, a score read from corner 0 alone could pass the checks below.
    ASSERT_LT(smallest, first - 1e-3);  // the corners really differ

    KvHdomCandidateThreshold threshold;
    threshold.scaledJacobian = smallest - 1e-9;
    double value = -7.0;
    EXPECT_EQ(quality.GetHdomCandidateQuality(&m, value, KVMESH_HEX, n.data(), threshold, nullptr), 1);
    // Compared exactly: the accepted score must be the very minimum computed above, not merely
    // close to it.
    EXPECT_EQ(value, smallest);
    threshold.scaledJacobian = smallest + 1e-9;
    // The accepted call overwrote the value, so it is set again before the refusal is checked.
    value = -7.0;
    EXPECT_EQ(quality.GetHdomCandidateQuality(&m, value, KVMESH_HEX, n.data(), threshold, nullptr), 0);
    EXPECT_EQ(value, -7.0);
}

}  // namespace
