#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

#include "hexmesh/node_neighbour_table.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::AddNodes;
using kvtest::AddPositiveTet;
using kvtest::CapturedOutput;
using Nodes = std::vector<KvMeshNodeHandle>;

constexpr double kDeg = std::numbers::pi / 180.0;

// Whether the eight nodes from list[at] are the unit cube: every hexahedron
// edge of unit length and the volume 1 (positive or mirrored).
bool IsUnitCube(const KvHexDominantMesh& m, const KvMeshHexNodeList& list, int64_t at, bool positive = true) {
    const KvMeshNodeHandle* h = &list[at];
    for (const auto& e : KvMeshEdgeTable[KVMESH_HEX]) {
        if (e[0] == e[1]) break;
        if (std::fabs(m.GetDistanceBetweenNodes(h[e[0]], h[e[1]]) - 1.0) > 1e-12) return false;
    }
    const double v = m.GetVolumeFromNodeList(KVMESH_HEX, h);
    return std::fabs((positive ? v : std::fabs(v)) - 1.0) < 1e-12;
}

int TetCorner(const KvHexDominantMesh& m, KvMeshElem3dHandle tet, KvMeshNodeHandle node) {
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    m.GetElem3d(tet)->GetNodeList(c);
    for (int k = 0; k < 4; ++k)
        if (c[k] == node) return k;
    return -1;
}

int TetEdge(const KvHexDominantMesh& m, KvMeshElem3dHandle tet, KvMeshNodeHandle a, KvMeshNodeHandle b) {
    const KvMeshElem3d* r = m.GetElem3d(tet);
    for (int e = 0; e < 6; ++e) {
        const KvMeshEdge* edge = m.GetEdge(r->edge[e]);
        if ((edge->node[0] == a && edge->node[1] == b) || (edge->node[0] == b && edge->node[1] == a)) return e;
    }
    return -1;
}

std::vector<KvMeshElem3dHandle> Elements(const KvHexDominantMesh& m) {
    std::vector<KvMeshElem3dHandle> out;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) out.push_back(h);
    return out;
}

TEST(HexCandidate, SixTetsAroundADiagonalGiveTheCubeFromEveryTet) {
    KvHexDominantMesh m;
    const Nodes b = kvtest::AddTetBlock(m, 1);
    const KvMeshNodeHandle low = b[0], high = b[7];
    for (KvMeshElem3dHandle tet : Elements(m)) {
        const int e = TetEdge(m, tet, low, high);
        ASSERT_GE(e, 0);
        KvMeshHexNodeList list;
        ASSERT_EQ(m.GetPotentialHexNodeAroundTetEdge(list, tet, e), KVOK);
        ASSERT_EQ(list.GetN(), 16);
        // The tet edge is the diagonal 2-4 of both.
        for (int64_t at : {0, 8}) {
            const std::set<KvMeshNodeHandle> ends = {list[at + 2], list[at + 4]};
            EXPECT_EQ(ends, (std::set<KvMeshNodeHandle>{low, high}));
        }
        EXPECT_NE(IsUnitCube(m, list, 0), IsUnitCube(m, list, 8));
        // The other edges of the tet have fewer than six tets.
        for (int other = 0; other < 6; ++other) {
            if (other == e) continue;
            ASSERT_EQ(m.GetPotentialHexNodeAroundTetEdge(list, tet, other), KVOK);
            EXPECT_EQ(list.GetN(), 0);
        }
    }
}

TEST(HexCandidate, ARingWithAPyramidGivesNothing) {
    KvHexDominantMesh m;
    const Nodes b = kvtest::AddTetBlock(m, 1);
    // Two neighbouring tets of the ring become one pyramid.
    const std::vector<KvMeshElem3dHandle> tets = Elements(m);
    KvMeshElem3dHandle first = tets[0], second;
    KvMeshNodeHandle shared, own[2];
    for (KvMeshElem3dHandle t : tets) {
        const KvMeshElem2dHandle face = m.GetSharedFaceOfElem3d(first, t);
        if (t == first || face.IsNull()) continue;
        second = t;
        KvMeshNodeHandle c[4];
        m.GetElem2d(face)->GetNodeList(c);
        for (int k = 0; k < 3; ++k)
            if (c[k] != b[0] && c[k] != b[7]) shared = c[k];
        own[0] = m.GetTetNodeOppositeToFace(first, face);
        own[1] = m.GetTetNodeOppositeToFace(second, face);
        break;
    }
    ASSERT_FALSE(second.IsNull());
    m.DeleteElem3d(first);
    m.DeleteElem3d(second);
    KvMeshNodeHandle pyramid[5] = {b[0], own[0], b[7], own[1], shared};
    if (m.GetVolumeFromNodeList(KVMESH_PYRAMID, pyramid) < 0)
        KvHexDominantMesh::InvertElem3dNode(KVMESH_PYRAMID, pyramid);
    ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, pyramid).IsNull());
    for (KvMeshElem3dHandle tet : Elements(m)) {
        const int e = TetEdge(m, tet, b[0], b[7]);
        if (m.GetElem3d(tet)->GetType() != KVMESH_TET || e < 0) continue;
        KvMeshHexNodeList list;
        EXPECT_EQ(m.GetPotentialHexNodeAroundTetEdge(list, tet, e), KVOK);
        EXPECT_EQ(list.GetN(), 0);
    }
}

TEST(HexCandidate, ACornerTetProposesItsCubeThroughTheFaceOppositeItsCorner) {
    KvHexDominantMesh m;
    const Nodes n = kvtest::AddCubeFiveTets(m);
    KvMeshElem3dList around;
    const KvMeshNodeHandle corner[4] = {n[1], n[0], n[2], n[5]};
    m.FindElem3dMadeOfNodes(around, 4, corner);
    ASSERT_EQ(around.GetN(), 1);
    const KvMeshElem3dHandle tet = around[0];
    const int k = TetCorner(m, tet, n[1]);
    KvMeshHexNodeList list;
    ASSERT_EQ(m.GetPotentialHexNodeAroundTetFace(list, tet, k), KVOK);
    ASSERT_EQ(list.GetN() % 8, 0);
    bool found = false;
    for (int64_t at = 0; at < list.GetN(); at += 8) {
        EXPECT_EQ(list[at], n[1]);
        found = found || IsUnitCube(m, list, at);
    }
    EXPECT_TRUE(found);
    // The faces through the corner lie on the cube's surface.
    for (int face = 0; face < 4; ++face) {
        if (face == k) continue;
        ASSERT_EQ(m.GetPotentialHexNodeAroundTetFace(list, tet, face), KVOK);
        EXPECT_EQ(list.GetN(), 0);
    }
}

// The cube with a flat tet on its diagonal plane 0-2-6-4, the prism on each
// side cut into three tets that meet it along different diagonals.
TEST(HexCandidate, AFlatMiddleTetProposesTheCubeFirst) {
    KvHexDominantMesh m;
    const Nodes h = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle flat = AddPositiveTet(m, h[0], h[2], h[4], h[6]);
    const int tets[6][4] = {{0, 1, 2, 6}, {0, 1, 6, 5}, {0, 5, 6, 4}, {2, 3, 0, 4}, {2, 3, 4, 7}, {2, 7, 4, 6}};
    for (const auto& t : tets) ASSERT_FALSE(AddPositiveTet(m, h[t[0]], h[t[1]], h[t[2]], h[t[3]]).IsNull());
    KvMeshHexNodeList list;
    ASSERT_EQ(m.GetPotentialHexNodeAroundTet(list, flat), 1);
    ASSERT_EQ(list.GetN(), 16);
    EXPECT_TRUE(IsUnitCube(m, list, 0, false));
    EXPECT_FALSE(IsUnitCube(m, list, 8, false));
    // A tet whose edges do not have four tets each gives nothing.
    EXPECT_EQ(m.GetPotentialHexNodeAroundTet(list, Elements(m).back()), 0);
    EXPECT_EQ(list.GetN(), 0);
}

TEST(HexCandidate, NonTetsGiveNothing) {
    KvHexDominantMesh m;
    kvtest::AddHexBlock(m, 1);
    const KvMeshElem3dHandle hex = m.FindNextElem3d(KvMeshElem3dHandle());
    KvMeshHexNodeList list;
    list.Append(KvMeshNodeHandle(0));
    EXPECT_EQ(m.GetPotentialHexNodeAroundTet(list, hex), 0);
    EXPECT_EQ(list.GetN(), 0);
    EXPECT_EQ(m.GetPotentialHexNodeAroundTetFace(list, hex, 0), KVOK);
    EXPECT_EQ(list.GetN(), 0);
    EXPECT_EQ(m.GetPotentialHexNodeAroundTetEdge(list, hex, 0), KVOK);
    EXPECT_EQ(list.GetN(), 0);
}

// The neighbours of a node in the order of its edge list.
Nodes NeighbourList(const KvHexDominantMesh& m, KvMeshNodeHandle n) {
    Nodes out;
    for (KvMeshEdgeHandle e : m.GetNode(n)->edgeList) out.push_back(m.GetOtherNodeOfEdge(e, n));
    return out;
}

bool Joined(const KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b) { return !m.FindEdge(a, b).IsNull(); }

// The face candidates of tet face k as plain nested loops: from face
// (a, b, c) opposite P, x joined to a and b, y to a and c, z to b and c, and
// w to x, y and z, all eight distinct; x and y in a's edge order, z in b's,
// w in x's.
Nodes FaceCandidatesByDefinition(const KvHexDominantMesh& m, KvMeshElem3dHandle tet, int k) {
    Nodes out;
    const KvMeshElem3d* r = m.GetElem3d(tet);
    if (m.GetElem2d(r->face[k])->elem3dList.GetN() != 2) return out;
    KvMeshNodeHandle t[4];
    r->GetNodeList(t);
    static constexpr int kFace[4][3] = {{2, 1, 3}, {0, 2, 3}, {1, 0, 3}, {1, 2, 0}};
    const KvMeshNodeHandle P = t[k], a = t[kFace[k][0]], b = t[kFace[k][1]], c = t[kFace[k][2]];
    auto in = [](const Nodes& used, KvMeshNodeHandle h) {
        return std::find(used.begin(), used.end(), h) != used.end();
    };
    for (KvMeshNodeHandle x : NeighbourList(m, a)) {
        if (x == b || !Joined(m, x, b) || in({P, a, b, c}, x)) continue;
        for (KvMeshNodeHandle y : NeighbourList(m, a)) {
            if (y == c || !Joined(m, y, c) || in({P, a, b, c, x}, y)) continue;
            for (KvMeshNodeHandle z : NeighbourList(m, b)) {
                if (z == c || !Joined(m, z, c) || in({P, a, b, c, x, y}, z)) continue;
                for (KvMeshNodeHandle w : NeighbourList(m, x))
                    if (w != y && Joined(m, w, y) && Joined(m, w, z) && !in({P, a, b, c, x, y, z}, w))
                        out.insert(out.end(), {P, b, x, a, c, z, w, y});
            }
        }
    }
    return out;
}

// A 3x3x3 tet grid shaken so that no two corners sit on one plane by chance.
void AddShakenGrid(KvHexDominantMesh& mesh) {
    kvtest::AddTetGrid(mesh, 3, 3, 3, [](int i, int j, int k) {
        const double s = 0.05 * std::sin(7.0 * i + 3.0 * j + 5.0 * k);
        return KvVec3(i + s, j - s, k + 0.5 * s);
    });
}

// A fan of tets around one edge: beside every ring node two nodes joined to
// it and to both ends, and one node joined to all of those and the ring, so
// that the fan's faces have candidates too. The ends share three
// neighbours per ring node.
void AddFan(KvHexDominantMesh& fan, int nRing) {
    const Nodes axis = AddNodes(fan, {{0, 0, 0}, {0, 0, 1}});
    Nodes ring;
    for (int i = 0; i < nRing; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / nRing;
        ring.push_back(fan.AddNode(KvVec3(std::cos(angle), std::sin(angle), 0.5)));
    }
    for (int i = 0; i < nRing; ++i)
        ASSERT_FALSE(AddPositiveTet(fan, axis[0], axis[1], ring[i], ring[(i + 1) % nRing]).IsNull());
    const KvMeshNodeHandle hub = fan.AddNode(KvVec3(0, 0, 3));
    for (int i = 0; i < nRing; ++i) {
        fan.AddEdge(hub, ring[i]);
        for (int twin = 0; twin < 2; ++twin) {
            const KvMeshNodeHandle side = fan.AddNode(KvVec3(i, twin, 2));
            for (KvMeshNodeHandle to : {axis[0], axis[1], ring[i], hub}) fan.AddEdge(side, to);
        }
    }
}

// The search keeps the y's and z's of a face in the marks themselves when
// they are few (the shaken grid, where the corners have a handful of common
// neighbours), in a table of entries when there are more (the fan of 8),
// and scans neighbour lists beyond 64 (the fan of 40).
TEST(HexCandidate, FaceCandidatesAreAllCornerQuadruplesInNeighbourOrder) {
    KvHexDominantMesh grid, fan, smallFan;
    AddShakenGrid(grid);
    ASSERT_NO_FATAL_FAILURE(AddFan(fan, 40));
    ASSERT_NO_FATAL_FAILURE(AddFan(smallFan, 8));
    const KvHexDominantMesh* meshes[] = {&grid, &fan, &smallFan};
    int64_t found[3] = {0, 0, 0};
    for (int which = 0; which < 3; ++which) {
        const KvHexDominantMesh& m = *meshes[which];
        // The search threads read the neighbours from a table instead.
        KvMeshNodeNeighbourTable table;
        ASSERT_TRUE(table.Build(m, 3));
        for (KvMeshElem3dHandle tet : Elements(m))
            for (int k = 0; k < 4; ++k) {
                KvMeshHexNodeList list, fromTable;
                ASSERT_EQ(m.GetPotentialHexNodeAroundTetFace(list, tet, k), KVOK);
                const Nodes expected = FaceCandidatesByDefinition(m, tet, k);
                EXPECT_EQ(Nodes(list.begin(), list.end()), expected);
                ASSERT_EQ(KvMeshGetPotentialHexNodeAroundTetFace(m, table, fromTable, tet, k), KVOK);
                EXPECT_EQ(Nodes(fromTable.begin(), fromTable.end()), expected);
                found[which] += list.GetN() / 8;
            }
    }
    EXPECT_GT(found[0], 100);
    EXPECT_GT(found[1], 100);
    EXPECT_GT(found[2], 10);
}

// A test that judges some places of a group together: it refuses a group
// whose node values there sum to a multiple of the modulus. Told, the
// search may leave out unasked the groups that agree there.
class SumRule final : public KvMeshHexGroupTest {
public:
    SumRule(uint32_t places, uint32_t modulus, bool tells)
        : places_(places), modulus_(modulus), tells_(tells) {}
    bool Refuses(const KvMeshNodeHandle* node) const {
        uint32_t raw[8];
        for (int i = 0; i < 8; ++i) raw[i] = node[i].Get();
        return Refuses(raw);
    }
    bool Passes(uint32_t known, uint32_t, const uint32_t node[8]) override {
        return (known & places_) != places_ || !Refuses(node);
    }
    uint32_t RefusedOn() const override { return tells_ ? places_ : 0xFFu; }

private:
    bool Refuses(const uint32_t node[8]) const {
        uint32_t sum = 0;
        for (int i = 0; i < 8; ++i)
            if ((places_ >> i & 1u) != 0) sum += node[i];
        return sum % modulus_ == 0;
    }
    uint32_t places_, modulus_;
    bool tells_;
};

// Whatever places the test judges, the face search leaves out the groups it
// refuses and no other, the rest in their order; also when the test tells
// which places refused, so that the search skips the groups agreeing there.
// The fan's faces meet the same w with several y's and z's.
TEST(HexCandidate, TheFaceSearchLeavesOutJustTheGroupsItsTestRefuses) {
    KvHexDominantMesh grid, fan;
    AddShakenGrid(grid);
    ASSERT_NO_FATAL_FAILURE(AddFan(fan, 8));
    // Places in the group's order P, b, x, a, c, z, w, y.
    const struct {
        uint32_t places, modulus;
    } kRule[] = {
        {0x1Bu, 3},              // the tet's own four
        {1u << 2 | 1u << 7, 4},  // x and y
        {1u << 2 | 1u << 5, 3},  // x and z
        {1u << 5 | 1u << 7, 3},  // z and y
        {1u << 6, 5},            // w alone
        {1u << 2 | 1u << 6, 3},  // x and w
        {1u << 5 | 1u << 6, 3},  // z and w
        {1u << 7 | 1u << 6, 3},  // y and w
        {0xFFu, 3},              // all eight
    };
    KvMeshNodeNeighbourTable gridTable, fanTable;
    ASSERT_TRUE(gridTable.Build(grid, 2));
    ASSERT_TRUE(fanTable.Build(fan, 2));
    const std::pair<const KvHexDominantMesh*, const KvMeshNodeNeighbourTable*> kMesh[] = {{&grid, &gridTable},
                                                                                          {&fan, &fanTable}};
    for (const auto& rule : kRule)
        for (const bool tells : {false, true}) {
            SumRule test(rule.places, rule.modulus, tells);
            int64_t kept = 0, refused = 0;
            for (const auto& [m, table] : kMesh)
                for (KvMeshElem3dHandle tet : Elements(*m))
                    for (int k = 0; k < 4; ++k) {
                        KvMeshHexNodeList all, some;
                        ASSERT_EQ(KvMeshGetPotentialHexNodeAroundTetFace(*m, *table, all, tet, k), KVOK);
                        ASSERT_EQ(KvMeshGetPotentialHexNodeAroundTetFace(*m, *table, some, tet, k, &test), KVOK);
                        Nodes expected;
                        for (int64_t g = 0; g + 8 <= all.GetN(); g += 8)
                            if (test.Refuses(&all[g]))
                                ++refused;
                            else
                                expected.insert(expected.end(), &all[g], &all[g] + 8);
                        EXPECT_EQ(Nodes(some.begin(), some.end()), expected) << rule.places << ' ' << tells;
                        kept += static_cast<int64_t>(expected.size()) / 8;
                    }
            EXPECT_GT(kept, 0) << rule.places << ' ' << tells;
            EXPECT_GT(refused, 0) << rule.places << ' ' << tells;
        }
}

// The table searches keep tets' corners between calls: each table's
// searches give what the records give, also after a table of another mesh
// whose tets take the same handles on other nodes.
TEST(HexCandidate, TableSearchesGiveTheRecordsListsFromTableToTable) {
    KvHexDominantMesh grid, block, shifted;
    AddShakenGrid(grid);
    kvtest::AddTetBlock(block, 2);
    AddNodes(shifted, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    kvtest::AddTetBlock(shifted, 2);
    int64_t found = 0;
    for (const KvHexDominantMesh* m : {&grid, &block, &shifted, &block}) {
        KvMeshNodeNeighbourTable table;
        ASSERT_TRUE(table.Build(*m, 2));
        for (KvMeshElem3dHandle tet : Elements(*m)) {
            KvMeshHexNodeList fromRecords, fromTable;
            for (int e = 0; e < 6; ++e) {
                ASSERT_EQ(m->GetPotentialHexNodeAroundTetEdge(fromRecords, tet, e), KVOK);
                ASSERT_EQ(KvMeshGetPotentialHexNodeAroundTetEdge(*m, table, fromTable, tet, e), KVOK);
                EXPECT_EQ(Nodes(fromTable.begin(), fromTable.end()), Nodes(fromRecords.begin(), fromRecords.end()));
                found += fromRecords.GetN() / 8;
            }
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(m->GetPotentialHexNodeAroundTetFace(fromRecords, tet, k), KVOK);
                ASSERT_EQ(KvMeshGetPotentialHexNodeAroundTetFace(*m, table, fromTable, tet, k), KVOK);
                EXPECT_EQ(Nodes(fromTable.begin(), fromTable.end()), Nodes(fromRecords.begin(), fromRecords.end()));
            }
        }
    }
    EXPECT_GT(found, 0);
}

// The faces of one tet share what they read: asked in any order, mixed
// with other tets' faces and with searches of another table between them,
// each face gives what it gives asked alone.
TEST(HexCandidate, FaceSearchesInAnyOrderGiveWhatEachGivesAlone) {
    KvHexDominantMesh grid, fan, other;
    AddShakenGrid(grid);
    ASSERT_NO_FATAL_FAILURE(AddFan(fan, 8));
    kvtest::AddTetBlock(other, 2);
    KvMeshNodeNeighbourTable otherTable;
    ASSERT_TRUE(otherTable.Build(other, 1));
    const KvMeshElem3dHandle otherTet = Elements(other).front();
    int64_t found = 0;
    for (const KvHexDominantMesh* m : {&grid, &fan}) {
        KvMeshNodeNeighbourTable table;
        ASSERT_TRUE(table.Build(*m, 1));
        const std::vector<KvMeshElem3dHandle> tets = Elements(*m);
        std::vector<std::pair<KvMeshElem3dHandle, int>> order;
        for (size_t i = 0; i < tets.size(); ++i)
            for (int k : {2, 0, 3, 1}) {
                order.emplace_back(tets[i], k);
                if (i > 0) order.emplace_back(tets[i - 1], (k + 1) % 4);
            }
        for (size_t i = 0; i < order.size(); ++i) {
            const auto [tet, k] = order[i];
            KvMeshHexNodeList list, between;
            ASSERT_EQ(KvMeshGetPotentialHexNodeAroundTetFace(*m, table, list, tet, k), KVOK);
            EXPECT_EQ(Nodes(list.begin(), list.end()), FaceCandidatesByDefinition(*m, tet, k));
            found += list.GetN() / 8;
            if (i % 5 == 0) {
                ASSERT_EQ(KvMeshGetPotentialHexNodeAroundTetFace(other, otherTable, between, otherTet, k), KVOK);
            }
        }
    }
    EXPECT_GT(found, 100);
}

TEST(HexCandidate, CommonNeighboursOfTheCubeDiagonalAreTheOtherSixCorners) {
    KvHexDominantMesh m;
    const Nodes b = kvtest::AddTetBlock(m, 1);
    KvMeshHexNodeList list;
    ASSERT_EQ(m.FindCommonNeighbourNode(list, b[0], b[7]), KVOK);
    const std::set<KvMeshNodeHandle> got(list.begin(), list.end());
    EXPECT_EQ(list.GetN(), 6);
    EXPECT_EQ(got, (std::set<KvMeshNodeHandle>{b[1], b[2], b[3], b[4], b[5], b[6]}));
    // Two corners of the bottom face share the corners joined to both.
    ASSERT_EQ(m.FindCommonNeighbourNode(list, b[1], b[2]), KVOK);
    EXPECT_EQ(std::set<KvMeshNodeHandle>(list.begin(), list.end()), (std::set<KvMeshNodeHandle>{b[0], b[3], b[7]}));
}

// ---- Face checks ----------------------------------------------------------------------

// A hexahedron on a parallelogram with corner angle `angle` (degrees) and
// height 1.
std::vector<KvVec3> ShearedHex(double angle) {
    const KvVec3 u(1, 0, 0), v(std::cos(angle * kDeg), std::sin(angle * kDeg), 0), w(0, 0, 1);
    const KvVec3 base[4] = {KvVec3(), v, u + v, u};
    std::vector<KvVec3> p(base, base + 4);
    for (int i = 0; i < 4; ++i) p.push_back(base[i] + w);
    return p;
}

// The unit cube with node 6 lifted by half: the top face folds along a
// diagonal by 35 degrees, its corner normals part by 35 and 37.
std::vector<KvVec3> LiftedCorner() {
    std::vector<KvVec3> p = kvtest::UnitCubeCorners();
    p[6] = p[6] + KvVec3(0, 0, 0.5);
    return p;
}

// Every node in one plane, the top face an arrowhead inside the bottom one:
// split along 4-6 its halves fold back on each other by 180 degrees.
std::vector<KvVec3> FlatHex() {
    return {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.2, 0.2, 0}, {0.6, 0.4, 0}, {0.8, 0.8, 0}, {0.8, 0.2, 0}};
}

TEST(HexCandidate, FaceChecksAgainstTheirAngles) {
    struct Case {
        const char* name;
        std::vector<KvVec3> pos;
        double angle;
        KVBOOL warp, cornerAngle, cornerNormal;
    };
    const Case cases[] = {
        {"cube at 30", kvtest::UnitCubeCorners(), 30 * kDeg, 1, 1, 1},
        {"25 degree corners at 30", ShearedHex(25), 30 * kDeg, 1, 0, 1},
        {"155 degree corners at 30", ShearedHex(155), 30 * kDeg, 1, 0, 1},
        {"35 degree corners at 30", ShearedHex(35), 30 * kDeg, 1, 1, 1},
        {"lifted corner at 20", LiftedCorner(), 20 * kDeg, 0, 1, 0},
        {"lifted corner at 45", LiftedCorner(), 45 * kDeg, 1, 1, 1},
        {"folded flat at 45", FlatHex(), 45 * kDeg, 1, 0, 0},
        {"folded flat at 180", FlatHex(), 180 * kDeg, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KvHexDominantMesh::CheckFaceWarp(KVMESH_HEX, c.pos.data(), c.angle, nullptr), c.warp);
        EXPECT_EQ(KvHexDominantMesh::CheckHexFaceCornerAngle(c.pos.data(), c.angle, nullptr), c.cornerAngle);
        EXPECT_EQ(KvHexDominantMesh::CheckFaceCornerNormal(KVMESH_HEX, c.pos.data(), c.angle, nullptr), c.cornerNormal);
        KvHexDominantMesh m;
        const Nodes n = AddNodes(m, c.pos);
        EXPECT_EQ(m.CheckFaceCornerNormalOfNodeList(KVMESH_HEX, n.data(), c.angle, nullptr), c.cornerNormal);
    }
}

// The quads of the checks, each in the order they walk it.
constexpr int kQuad[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {1, 0, 4, 5}, {2, 1, 5, 6}, {3, 2, 6, 7}, {0, 3, 7, 4}};

KvVec3 Unit(KvVec3 v) {
    v.Normalize();
    return v;
}

// The smallest absolute cosine between the unit normals of a quad's halves,
// along either diagonal, over the six quads.
double SmallestFoldCosine(const std::vector<KvVec3>& pos) {
    double least = 1.0;
    for (const auto& q : kQuad)
        for (int d = 0; d < 2; ++d) {
            const KvVec3 &a = pos[q[d]], &b = pos[q[d + 1]], &c = pos[q[(d + 2) % 4]], &e = pos[q[(d + 3) % 4]];
            const double dot = Unit((b - a).Cross(c - a)).Dot(Unit((e - c).Cross(a - c)));
            least = std::min(least, std::fabs(std::clamp(dot, -1.0, 1.0)));
        }
    return least;
}

// The largest absolute cosine between the unit sides at a quad corner.
double LargestCornerCosine(const std::vector<KvVec3>& pos) {
    double most = 0.0;
    for (const auto& q : kQuad)
        for (int k = 0; k < 4; ++k) {
            const KvVec3 u = Unit(pos[q[(k + 1) % 4]] - pos[q[k]]), v = Unit(pos[q[(k + 2) % 4]] - pos[q[(k + 1) % 4]]);
            most = std::max(most, std::fabs(std::clamp(u.Dot(v), -1.0, 1.0)));
        }
    return most;
}

// At angles whose cosines straddle a quad's own cosine by a few units in the
// last place, the checks judge as the unit vectors do.
TEST(HexCandidate, FaceChecksAtTheirLimitsFollowTheUnitVectors) {
    // Folded and sheared, so that each shape has both limits.
    std::vector<KvVec3> shapes[] = {LiftedCorner(), ShearedHex(35), ShearedHex(70)};
    shapes[1][6] = shapes[1][6] + KvVec3(0, 0, 0.3);
    shapes[2][5] = shapes[2][5] + KvVec3(0.1, 0, -0.2);
    for (const std::vector<KvVec3>& p : shapes) {
        const double fold = SmallestFoldCosine(p), corner = LargestCornerCosine(p);
        int passes[2][2] = {};
        for (int k = -6; k <= 6; ++k) {
            SCOPED_TRACE(k);
            double atFold = std::acos(fold), atCorner = std::acos(corner);
            for (int i = 0; i < std::abs(k); ++i) {
                atFold = std::nextafter(atFold, k < 0 ? 0.0 : 4.0);
                atCorner = std::nextafter(atCorner, k < 0 ? 0.0 : 4.0);
            }
            const KVBOOL warp = fold >= std::cos(atFold) ? 1 : 0;
            const KVBOOL corners = corner <= std::cos(atCorner) ? 1 : 0;
            EXPECT_EQ(KvHexDominantMesh::CheckFaceWarp(KVMESH_HEX, p.data(), atFold, nullptr), warp);
            // Side by side, in their own orders, the quads give the same verdict.
            KVBOOL sides = 1;
            for (const auto& q : kQuad) {
                const KvVec3 side[4] = {p[q[0]], p[q[1]], p[q[2]], p[q[3]]};
                sides = sides && KvHexDominantMesh::CheckQuadWarp(side, atFold) ? 1 : 0;
            }
            EXPECT_EQ(sides, warp);
            EXPECT_EQ(KvHexDominantMesh::CheckHexFaceCornerAngle(p.data(), atCorner, nullptr), corners);
            ++passes[0][warp];
            ++passes[1][corners];
        }
        // Both verdicts are met near each limit.
        EXPECT_GT(passes[0][0], 0);
        EXPECT_GT(passes[0][1], 0);
        EXPECT_GT(passes[1][0], 0);
        EXPECT_GT(passes[1][1], 0);
    }
}

TEST(HexCandidate, FaceChecksOfOtherShapes) {
    // A degenerate face never passes, whatever the angle.
    std::vector<KvVec3> p = kvtest::UnitCubeCorners();
    p[1] = p[0];
    EXPECT_EQ(KvHexDominantMesh::CheckFaceWarp(KVMESH_HEX, p.data(), 180 * kDeg, nullptr), 0);
    EXPECT_EQ(KvHexDominantMesh::CheckFaceCornerNormal(KVMESH_HEX, p.data(), 180 * kDeg, nullptr), 0);
    // A prism's three quads; a tet has none.
    const std::vector<KvVec3> prism = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0.6, 1}};
    EXPECT_EQ(KvHexDominantMesh::CheckFaceWarp(KVMESH_PRISM, prism.data(), 20 * kDeg, nullptr), 0);
    EXPECT_EQ(KvHexDominantMesh::CheckFaceWarp(KVMESH_PRISM, prism.data(), 60 * kDeg, nullptr), 1);
    EXPECT_EQ(KvHexDominantMesh::CheckFaceWarp(KVMESH_TET, p.data(), 1 * kDeg, nullptr), 1);
    // A metric that squeezes z by ten flattens the lifted corner's folds.
    const std::vector<KvVec3> lifted = LiftedCorner();
    KvMatrix3x3 m;
    m.LoadIdentity();
    m.v(3, 3) = 10.0;
    EXPECT_EQ(KvHexDominantMesh::CheckFaceWarp(KVMESH_HEX, lifted.data(), 20 * kDeg, nullptr), 0);
    EXPECT_EQ(KvHexDominantMesh::CheckFaceWarp(KVMESH_HEX, lifted.data(), 20 * kDeg, &m), 1);
}

}  // namespace
