#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "hexgen/pyramid_insertion.h"
#include "meshopt/mesh_quality.h"
#include "tests/hexgen/hexgen_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::AddPositiveTet;
using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using testing::HasSubstr;
using testing::IsEmpty;
using Nodes = std::vector<KvMeshNodeHandle>;

int Count(const KvHexDominantMesh& m, int type) {
    int n = 0;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        n += m.GetElem3d(h)->GetType() == type;
    return n;
}

std::string Conformity(KvHexDominantMesh& m) {
    return CapturedOutput([&] { m.CheckConformity(); });
}

// Every element positive, the relations sound.
void ExpectSound(const KvHexDominantMesh& m) {
    double smallest = 0.0;
    kvtest::TotalVolume(m, &smallest);
    EXPECT_GT(smallest, 0.0);
    const KvMeshQuality quality;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        double corner = 0.0;
        EXPECT_TRUE(quality.GetMinJacobianDeterminantOfElem3d(&m, corner, h, 1, nullptr));
        EXPECT_GT(corner, 0.0) << "element of type " << m.GetElem3d(h)->GetType();
    }
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// Six positive tets around the diagonal 0-6 of a cube given in hexahedron
// order; its face (0, 1, 2, 3) is cut along 0-2.
void AddSixTets(KvHexDominantMesh& m, const Nodes& c) {
    const int ring[6] = {1, 2, 3, 7, 4, 5};
    for (int i = 0; i < 6; ++i)
        AddPositiveTet(m, c[0], c[static_cast<size_t>(ring[i])], c[static_cast<size_t>(ring[(i + 1) % 6])], c[6]);
}

// The unit cube as a hexahedron; its top face (4, 5, 6, 7) at z = 1.
Nodes AddHex(KvHexDominantMesh& m, const KvVec3& at = KvVec3()) {
    Nodes c;
    for (const KvVec3& p : kvtest::UnitCubeCorners()) c.push_back(m.AddNode(p + at));
    EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, c.data()).IsNull());
    return c;
}

// A hexahedron with two tets on its top face, cut along 4-6, whose apexes
// stand at height h above the face centre (the second one moved aside when
// `apart`). Returns the hex's corners.
Nodes BuildHexUnderTwoTets(KvHexDominantMesh& m, double h, bool apart = false) {
    const Nodes c = AddHex(m);
    const KvMeshNodeHandle a = m.AddNode(KvVec3(0.5, 0.5, 1 + h));
    const KvMeshNodeHandle b = apart ? m.AddNode(KvVec3(0.6, 0.4, 1 + h)) : a;
    AddPositiveTet(m, c[4], c[5], c[6], a);
    AddPositiveTet(m, c[4], c[6], c[7], b);
    return c;
}

// The pyramid of BuildHexUnderTwoTets(h): its smallest scaled corner Jacobian.
double PyramidQuality(double h) {
    KvHexDominantMesh m;
    const Nodes p = AddNodes(m, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0.5, 0.5, 1 + h}});
    double v = 0.0;
    KvMeshQuality().ComputeJacobianDeterminant(&m, v, KVMESH_PYRAMID, p.data(), 1, nullptr);
    return v;
}

TEST(PyramidInsertion, TwoTetsWithOneApexOnAQuadBecomeAPyramid) {
    // The lowest apex whose pyramid scores 0.2 (about sqrt(0.02 / 0.96) at
    // the base corners), by halving down to neighbouring doubles.
    double below = 0.1, exact = 0.2;
    ASSERT_LT(PyramidQuality(below), 0.2);
    ASSERT_GE(PyramidQuality(exact), 0.2);
    while (std::nextafter(below, 1.0) < exact) {
        const double mid = below + (exact - below) / 2;
        (PyramidQuality(mid) < 0.2 ? below : exact) = mid;
    }
    struct Case {
        const char* name;
        double height;
        bool apart;
        int pyramids;
    };
    const Case cases[] = {
        {"common apex", 0.5, false, 1},
        {"quality exactly 0.2", exact, false, 1},
        {"quality just below 0.2", below, false, 0},
        {"different apexes", 0.5, true, 0},
    };
    const double threshold = 0.2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        BuildHexUnderTwoTets(m, c.height, c.apart);
        KvHdomPyramidInsertion insertion;
        const std::string out = CapturedOutput([&] { insertion.JoinTetsIntoPyramid(&m, &threshold); });
        EXPECT_THAT(out, HasSubstr(std::to_string(c.pyramids) + " Pyramids are created\n"));
        EXPECT_EQ(Count(m, KVMESH_PYRAMID), c.pyramids);
        EXPECT_EQ(Count(m, KVMESH_TET), 2 - 2 * c.pyramids);
        EXPECT_EQ(Conformity(m), c.pyramids ? "Conformal.\n" : "Non-conformal.\n");
        ExpectSound(m);
    }
}

TEST(PyramidInsertion, AQuadWithThreeTetsIsLeftAlone) {
    KvHexDominantMesh m;
    const Nodes c = BuildHexUnderTwoTets(m, 0.5);
    // A third tet on a half of the quad (an overlap no mesher makes).
    const uint32_t key[3] = {m.GetNode(c[4])->searchKey, m.GetNode(c[5])->searchKey, m.GetNode(c[6])->searchKey};
    m.triangleTable.DeleteKey(3, key);
    AddPositiveTet(m, c[4], c[5], c[6], m.AddNode(KvVec3(0.5, 0.5, 1.2)));
    m.RebuildSearchTables();
    const double threshold = 0.2;
    KvHdomPyramidInsertion insertion;
    CapturedOutput([&] { insertion.JoinTetsIntoPyramid(&m, &threshold); });
    EXPECT_EQ(Count(m, KVMESH_PYRAMID), 0);
}

// Two quads at a right angle, the top of one hexahedron and the side of
// another, with a tet on a triangle of each: whichever joins first takes
// that tet, and the other is left with one tet and stays. The same with
// the searches made ahead for the threads.
TEST(PyramidInsertion, AJoinTakesATetTheNextQuadsSearchFound) {
    std::string first;
    for (int nThread : {1, 8}) {
        SCOPED_TRACE(nThread);
        KvHexDominantMesh m;
        const Nodes low = AddHex(m);
        const KvMeshNodeHandle a = low[4], b = low[5], c = low[6], d = low[7];
        const Nodes up = AddNodes(m, {{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 2}, {-1, 1, 2}, {0, 1, 2}, {0, 0, 2}});
        const KvMeshNodeHandle side[8] = {up[0], up[1], b, a, up[2], up[3], up[4], up[5]};
        ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, side).IsNull());
        const KvMeshNodeHandle aTop = up[5], bTop = up[4];
        AddPositiveTet(m, a, b, c, aTop);  // on both quads
        AddPositiveTet(m, a, c, d, aTop);
        AddPositiveTet(m, b, bTop, aTop, c);
        const double threshold = 0.2;
        KvHdomPyramidInsertion insertion;
        insertion.nThread = nThread;
        std::string now = CapturedOutput([&] { insertion.JoinTetsIntoPyramid(&m, &threshold); });
        EXPECT_THAT(now, HasSubstr("\n1 Pyramids are created\n"));
        EXPECT_EQ(Count(m, KVMESH_PYRAMID), 1);
        EXPECT_EQ(Count(m, KVMESH_TET), 1);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
        now += kvtest::DescribeElements(m);
        if (first.empty()) first = now;
        EXPECT_EQ(now, first);
    }
}

TEST(PyramidInsertion, AssemblyNeedsOneElementToStandAgainst) {
    KvHexDominantMesh m;
    const Nodes c = BuildHexUnderTwoTets(m, 0.5);
    KvHdomPyramidInsertion insertion;
    const KvMeshNodeHandle top[4] = {c[4], c[5], c[6], c[7]};
    const KvMeshElem2dHandle quad = m.FindElem2dFromNodeList(KVMESH_QUAD, top);
    const KvMeshElem3dHandle hex = m.FindNextElem3d(KvMeshElem3dHandle());
    int type = 0;
    KvMeshNodeHandle node[5];
    KvMeshElem3dList excluded;
    ASSERT_EQ(insertion.AssembleElem3dForPyramidTransition(&m, type, node, quad, c[0], excluded), 1);
    EXPECT_EQ(type, KVMESH_PYRAMID);
    EXPECT_LT(m.GetVolumeFromNodeList(KVMESH_PYRAMID, node), 0.0);  // the apex is inside the hex
    excluded.Append(hex);
    EXPECT_EQ(CapturedOutput([&] {
                  EXPECT_EQ(insertion.AssembleElem3dForPyramidTransition(&m, type, node, quad, c[0], excluded), 1);
              }),
              "");
    EXPECT_GT(m.GetVolumeFromNodeList(KVMESH_PYRAMID, node), 0.0);  // in the hex's place
    KvMeshElem3dList both = excluded;
    const KvMeshNodeHandle lone = m.AddNode(KvVec3(3, 3, 3));
    const KvMeshNodeHandle free[3] = {lone, m.AddNode(KvVec3(4, 3, 3)), m.AddNode(KvVec3(3, 4, 3))};
    const KvMeshElem2dHandle loose = m.AddElem2d(KVMESH_TRI, free);
    EXPECT_EQ(CapturedOutput([&] {
                  EXPECT_EQ(insertion.AssembleElem3dForPyramidTransition(&m, type, node, loose, c[0], both), 0);
              }),
              "KvHdomPyramidInsertion::AssembleElem3dForPyramidTransition()\n  No reverse side el3d 0.\n");
}

// ---- Wedge slivers ---------------------------------------------------------------------

TEST(PyramidInsertion, AFlatTetOnABoundaryQuadIsKilledAndHandsOnItsFaceGroup) {
    KvHexDominantMesh m;
    const Nodes c = AddHex(m);
    const KvMeshElem3dHandle flat =
        m.AddElem3d(KVMESH_TET, std::vector<KvMeshNodeHandle>{c[4], c[5], c[6], c[7]}.data());
    ASSERT_FALSE(flat.IsNull());
    const KvMeshElem3d* r = m.GetElem3d(flat);
    m.AddFaceGroup(4, r->face, 5);
    KvHdomPyramidInsertion insertion;
    EXPECT_THAT(CapturedOutput([&] { insertion.KillWedgeSliver(&m, 3); }), HasSubstr("Done!\n1 tets are killed\n"));
    EXPECT_EQ(m.GetNumTet(), 0);
    const KvMeshNodeHandle top[4] = {c[4], c[5], c[6], c[7]};
    EXPECT_EQ(m.GetElem2dFaceGroupId(m.FindElem2dFromNodeList(KVMESH_QUAD, top)), 5);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// Flat tets on quads of a block of hexes, on the outside and between hexes.
TEST(PyramidInsertion, WedgeSliversAreTheSameForOneAndEightThreads) {
    std::string first;
    for (int nThread : {1, 8}) {
        KvHexDominantMesh m;
        kvtest::AddHexBlock(m, 3);
        KvArray<KvMeshElem2dHandle> quads;
        for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) quads.Append(h);
        for (int64_t i = 0; i < quads.GetN(); i += 3) {
            KvMeshNodeHandle q[4];
            m.GetElem2d(quads[i])->GetNodeList(q);
            m.AddElem3d(KVMESH_TET, q);
            m.SetElem2dFaceGroupId(quads[i], static_cast<int32_t>(i % 7));
        }
        const int32_t tets = m.GetNumTet();
        KvHdomPyramidInsertion insertion;
        EXPECT_THAT(CapturedOutput([&] { insertion.KillWedgeSliver(&m, nThread); }),
                    HasSubstr("\n" + std::to_string(tets) + " tets are killed\n"));
        std::string now = kvtest::DescribeElements(m);
        for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
            now += std::to_string(m.GetElem2d(h)->faceGroupId) + " ";
        if (first.empty()) first = now;
        EXPECT_EQ(now, first);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

// The whole pass order on a converted block large enough that the searches
// of the mesh are cut into pieces for the threads, with rebuilds among
// them: the same elements, nodes and positions, and the same reports in
// the same order, for any thread count.
TEST(PyramidInsertion, ThePassesGiveTheSameMeshForAnyThreadCount) {
    std::string first;
    for (int nThread : {1, 8}) {
        SCOPED_TRACE(nThread);
        KvHexDominantMesh m;
        kvtest::AddShakenTetBlock(m, 14, 0.15);
        kvtest::Convert(m, 1);
        ASSERT_GT(m.elem2dStore.nSlot, 2 * 4096);
        KvHdomPyramidInsertion insertion;
        insertion.nThread = nThread;
        const std::string out = CapturedOutput([&] {
            insertion.KillWedgeSliver(&m, nThread);
            kvtest::RunPyramidKills(insertion, m);
            insertion.MergeBackToBackPyramid(&m);
        });
        EXPECT_THAT(out, testing::Not(HasSubstr("\n0 3Q Patterns are killed.\n")));
        EXPECT_THAT(Conformity(m), testing::EndsWith("Conformal.\n"));
        // Progress lines come with the clock.
        std::string now;
        for (size_t at = 0; at < out.size();) {
            const size_t end = std::min(out.find('\n', at), out.size() - 1) + 1;
            const std::string line = out.substr(at, end - at);
            if (line.find(KvProgressEndChar) == std::string::npos) now += line;
            at = end;
        }
        now += kvtest::DescribeElements(m);
        char xyz[96];
        for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
            const KvVec3& p = m.GetNodePosition(h);
            std::snprintf(xyz, sizeof xyz, "%u %a %a %a\n", m.GetNode(h)->searchKey, p.x, p.y, p.z);
            now += xyz;
        }
        if (first.empty()) first = now;
        EXPECT_EQ(now, first);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

// ---- Rebuilds around a new node ------------------------------------------------------------

// The passes that make hexahedra and prisms with unconformed quads conform.
void RunConformingPasses(KvHexDominantMesh& m) {
    KvHdomPyramidInsertion insertion;
    CapturedOutput([&] {
        insertion.SubdivideUnconformedHexPrism(&m);
        insertion.SplitUnconformedPyramid(&m);
        insertion.MergeBackToBackPyramid(&m);
    });
}

// A hexahedron and, on its top face, a cube of six tets: the quad faces the
// two triangles of the diagonal 4-6 (1Q).
void BuildOneQ(KvHexDominantMesh& m) {
    const Nodes low = AddHex(m);
    Nodes up = {low[4], low[5], low[6], low[7]};
    for (int i = 4; i < 8; ++i)
        up.push_back(m.AddNode(m.GetNodePosition(low[static_cast<size_t>(i)]) + KvVec3(0, 0, 1)));
    AddSixTets(m, up);
}

// Three cells in a row along x over a hexahedron below the middle one:
// hexes left and right, six tets in the middle. The quad below the middle
// cell and the two beside it outline a box of tets (3Q). The tets' top is cut
// along 4-6, or along 5-7 when `turned`; `hexAbove` puts a hexahedron on it.
// Returns the middle cell's corners.
Nodes BuildThreeQ(KvHexDominantMesh& m, bool turned = false, bool hexAbove = false) {
    const Nodes below = AddHex(m, KvVec3(1, 0, -1));
    Nodes mid = {below[4], below[5], below[6], below[7]};
    for (int i = 4; i < 8; ++i)
        mid.push_back(m.AddNode(m.GetNodePosition(below[static_cast<size_t>(i)]) + KvVec3(0, 0, 1)));
    AddSixTets(m, turned ? Nodes{mid[1], mid[2], mid[3], mid[0], mid[5], mid[6], mid[7], mid[4]} : mid);
    if (hexAbove) {
        Nodes top = {mid[4], mid[5], mid[6], mid[7]};
        for (int i = 4; i < 8; ++i)
            top.push_back(m.AddNode(m.GetNodePosition(mid[static_cast<size_t>(i)]) + KvVec3(0, 0, 1)));
        EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, top.data()).IsNull());
    }
    for (double x : {0.0, 2.0}) {
        Nodes h;
        for (const KvVec3& p : kvtest::UnitCubeCorners()) {
            const KvVec3 at = p + KvVec3(x, 0, 0);
            KvMeshNodeHandle same;
            for (KvMeshNodeHandle n : mid)
                if (m.GetNodePosition(n) == at) same = n;
            h.push_back(same.IsNull() ? m.AddNode(at) : same);
        }
        EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, h.data()).IsNull());
    }
    return mid;
}

// A seven-node cell (a cube whose top edge over x = 1 is pinched to a node)
// of four tets, with a hexahedron on its base and on each of its three side
// quads (4Q2T).
void BuildFourQTwoT(KvHexDominantMesh& m) {
    const Nodes c = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0.5, 1}});
    const int tets[4][4] = {{1, 0, 2, 5}, {3, 0, 2, 6}, {4, 0, 5, 6}, {0, 2, 5, 6}};
    for (const auto& t : tets)
        AddPositiveTet(m, c[static_cast<size_t>(t[0])], c[static_cast<size_t>(t[1])], c[static_cast<size_t>(t[2])],
                       c[static_cast<size_t>(t[3])]);
    const int quad[4][4] = {{0, 1, 2, 3}, {1, 0, 4, 5}, {2, 1, 5, 6}, {6, 4, 0, 3}};
    for (const auto& q : quad) {
        KvMeshNodeHandle h[8];
        KvVec3 normal;  // out of the cell
        for (int k = 0; k < 4; ++k) {
            h[k] = c[static_cast<size_t>(q[k])];
            const KvVec3 a = m.GetNodePosition(c[static_cast<size_t>(q[k])]);
            const KvVec3 b = m.GetNodePosition(c[static_cast<size_t>(q[(k + 1) % 4])]);
            const KvVec3 d = m.GetNodePosition(c[static_cast<size_t>(q[(k + 2) % 4])]);
            normal += (b - a).Cross(d - b);
        }
        normal.Normalize();
        for (int k = 0; k < 4; ++k) h[k + 4] = m.AddNode(m.GetNodePosition(h[k]) + normal);
        if (m.GetVolumeFromNodeList(KVMESH_HEX, h) < 0) KvHexDominantMesh::InvertElem3dNode(KVMESH_HEX, h);
        EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, h).IsNull());
    }
}

using Pass = int (KvHdomPyramidInsertion::*)(KvHexDominantMesh*, const double*);

struct RebuildCase {
    const char* name;
    std::function<void(KvHexDominantMesh&)> build;
    Pass pass;
    const char* report;
    int pyramids;
};

const RebuildCase kRebuilds[] = {
    {"1Q", BuildOneQ, &KvHdomPyramidInsertion::Kill1QPattern, "1 1Q Patterns are killed.\n", 1},
    {"3Q", [](KvHexDominantMesh& m) { BuildThreeQ(m); }, &KvHdomPyramidInsertion::Kill3QPattern,
     "1 3Q Patterns are killed.\n", 3},
    {"4Q2T", BuildFourQTwoT, &KvHdomPyramidInsertion::Kill4Q2TPattern, "1 4Q2T Patterns have been killed.\n", 4},
};

// The smallest corner quality of the elements around a node.
double QualityAround(const KvHexDominantMesh& m, KvMeshNodeHandle node) {
    double low = 1e300;
    const KvMeshQuality quality;
    for (KvMeshElem3dHandle h : m.GetNode(node)->elem3dList) {
        double v = 0.0;
        quality.GetMinJacobianDeterminantOfElem3d(&m, v, h, 1, nullptr);
        low = std::min(low, v);
    }
    return low;
}

TEST(PyramidInsertion, PatternsAreRebuiltAroundANewNode) {
    for (const RebuildCase& c : kRebuilds) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        c.build(m);
        ASSERT_EQ(Conformity(m), "Non-conformal.\n");
        const int32_t nodes = m.GetNumNode();
        const double volume = kvtest::TotalVolume(m);
        const double threshold = 0.1;
        KvHdomPyramidInsertion insertion;
        EXPECT_THAT(CapturedOutput([&] { (insertion.*c.pass)(&m, &threshold); }), HasSubstr(c.report));
        EXPECT_EQ(m.GetNumNode(), nodes + 1);
        EXPECT_EQ(Count(m, KVMESH_PYRAMID), c.pyramids);
        EXPECT_EQ(Conformity(m), "Conformal.\n");
        EXPECT_NEAR(kvtest::TotalVolume(m), volume, 1e-12);
        ExpectSound(m);
    }
}

// The pass order with the searches for unconformed quads built on the last
// one, or made afresh: the same reports and mesh, whether the passes before
// the one rebuild changed nothing (1Q) or not.
TEST(PyramidInsertion, ReusedQuadSearchesGiveWhatFreshOnesGive) {
    for (const RebuildCase& c : kRebuilds) {
        SCOPED_TRACE(c.name);
        std::string fresh;
        for (bool reuse : {false, true}) {
            KvHexDominantMesh m;
            c.build(m);
            const int32_t nodes = m.GetNumNode();
            KvHdomPyramidInsertion insertion;
            insertion.reuseQuadScans = reuse;
            std::string now = CapturedOutput([&] { kvtest::RunPyramidKills(insertion, m); });
            EXPECT_EQ(m.GetNumNode(), nodes + 1);
            now += kvtest::DescribeElements(m);
            if (!reuse) fresh = now;
            EXPECT_EQ(now, fresh);
            EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
        }
    }
}

// Each rebuild pass with its searches made ahead for the threads, or in
// the walk: the same reports and mesh.
TEST(PyramidInsertion, SearchesMadeAheadGiveWhatTheWalkFinds) {
    for (const RebuildCase& c : kRebuilds) {
        SCOPED_TRACE(c.name);
        std::string walked;
        for (int nThread : {1, 8}) {
            KvHexDominantMesh m;
            c.build(m);
            const double threshold = 0.1;
            KvHdomPyramidInsertion insertion;
            insertion.nThread = nThread;
            std::string now = CapturedOutput([&] { (insertion.*c.pass)(&m, &threshold); });
            now += kvtest::DescribeElements(m);
            if (nThread == 1) walked = now;
            EXPECT_EQ(now, walked);
            EXPECT_THAT(now, HasSubstr(c.report));
        }
    }
}

// The search over the whole store, its quads fetched ahead: on a converted
// lattice with hexahedra deleted here and there (dead quad slots between
// live ones, the last slots among them), the quads GetTriangulationOfQuad
// splits, in slot order, for any thread count; the fetches ahead, asked of
// every slot and past the end, change nothing.
TEST(PyramidInsertion, TheWholeStoreSearchFindsTheSplitQuadsInSlotOrder) {
    KvHexDominantMesh m;
    kvtest::AddJitteredLatticeDelaunay(m, 10);
    kvtest::Convert(m, 1);
    int nth = 0;
    KvMeshElem3dHandle last;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        if (m.GetElem3d(h)->GetType() == KVMESH_HEX && (last = h, ++nth % 5 == 0)) m.DeleteElem3d(h);
    if (!last.IsNull() && m.GetElem3d(last)) m.DeleteElem3d(last);
    std::vector<KvMeshElem2dHandle> split;
    const int64_t nSlot = m.elem2dStore.nSlot;
    for (int64_t s = 0; s < nSlot + 4; ++s)
        for (int stage = 0; stage < KvHexDominantMesh::kQuadPrefetchStages; ++stage)
            m.PrefetchTriangulationOfQuad(KvMeshElem2dHandle(static_cast<uint32_t>(s)), stage);
    for (int64_t s = 0; s < nSlot; ++s) {
        const KvMeshElem2dHandle h(static_cast<uint32_t>(s));
        const KvMeshElem2d* f = m.elem2dStore.Slot(h);
        KvMeshNodeHandle tri[6];
        if (m.elem2dStore.IsListed(f) && f->GetType() == KVMESH_QUAD && m.GetTriangulationOfQuad(tri, h))
            split.push_back(h);
    }
    ASSERT_GT(split.size(), 20u);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    for (int nThread : {1, 3, 8}) {
        SCOPED_TRACE(nThread);
        KvHdomPyramidInsertion insertion;
        insertion.nThread = nThread;
        EXPECT_EQ(insertion.FindUnconformedQuads(&m), split);
    }
}

// A converted jittered lattice has its unconformed quads side by side, so
// a rebuild takes apart what the searches made ahead for later quads read:
// the passes with those searches still give the reports and mesh of the
// walk alone.
TEST(PyramidInsertion, SearchesMadeAheadHoldWhereRebuildsCrowd) {
    std::string walked;
    for (int nThread : {1, 8}) {
        SCOPED_TRACE(nThread);
        KvHexDominantMesh m;
        kvtest::AddJitteredLatticeDelaunay(m, 12);
        kvtest::Convert(m, 1);
        KvHdomPyramidInsertion insertion;
        insertion.nThread = nThread;
        insertion.reuseQuadScans = true;
        std::string now = CapturedOutput([&] {
            insertion.KillWedgeSliver(&m, nThread);
            kvtest::RunPyramidKills(insertion, m);
        });
        now += kvtest::DescribeElements(m);
        if (nThread == 1) walked = now;
        EXPECT_EQ(now, walked);
        EXPECT_THAT(now, HasSubstr("1Q Patterns are killed"));
    }
}

// All or nothing: a threshold just above the weakest new element leaves the
// mesh, node count included, as it was.
TEST(PyramidInsertion, ARebuildBelowTheThresholdChangesNothing) {
    for (const RebuildCase& c : kRebuilds) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh rebuilt;
        c.build(rebuilt);
        const double threshold = 0.0;
        KvHdomPyramidInsertion insertion;
        CapturedOutput([&] { (insertion.*c.pass)(&rebuilt, &threshold); });
        KvMeshNodeHandle centre;  // the newest node
        for (auto h = rebuilt.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = rebuilt.FindNextNode(h))
            if (centre.IsNull() || rebuilt.GetNode(h)->searchKey > rebuilt.GetNode(centre)->searchKey) centre = h;
        const double above = std::nextafter(QualityAround(rebuilt, centre), 2.0);

        KvHexDominantMesh m;
        c.build(m);
        const std::string before = kvtest::DescribeElements(m);
        const int32_t nodes = m.GetNumNode(), faces = m.GetNumElem2d();
        CapturedOutput([&] { (insertion.*c.pass)(&m, &above); });
        EXPECT_EQ(kvtest::DescribeElements(m), before);
        EXPECT_EQ(m.GetNumNode(), nodes);
        EXPECT_EQ(m.GetNumElem2d(), faces);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

// Twenty tets fan around the quad's diagonal: the cavity asks for 41 new
// elements.
TEST(PyramidInsertion, ALargeOneQuadCavityIsFilled) {
    KvHexDominantMesh m;
    const Nodes c = AddHex(m);
    Nodes ring = {c[5]};
    const KvVec3 mid = (m.GetNodePosition(c[4]) + m.GetNodePosition(c[6])) * 0.5;
    const KvVec3 across = m.GetNodePosition(c[5]) - mid;  // towards node 5, across the diagonal
    for (int i = 1; i < 20; ++i) {
        const double a = std::numbers::pi * i / 20;
        ring.push_back(m.AddNode(mid + across * std::cos(a) + KvVec3(0, 0, across.Length() * std::sin(a))));
    }
    ring.push_back(c[7]);
    for (size_t i = 0; i + 1 < ring.size(); ++i) AddPositiveTet(m, c[4], c[6], ring[i], ring[i + 1]);
    const KvMeshNodeHandle top[4] = {c[4], c[5], c[6], c[7]};
    const KvMeshElem2dHandle quad = m.FindElem2dFromNodeList(KVMESH_QUAD, top);
    const double volume = kvtest::TotalVolume(m);
    const double threshold = 0.0;
    KvHdomPyramidInsertion insertion;
    EXPECT_EQ(insertion.SearchAndDestroy1QPattern(&m, quad, c[4], c[6], &threshold), 1);
    EXPECT_EQ(m.GetNumTet(), 40);
    EXPECT_EQ(Count(m, KVMESH_PYRAMID), 1);
    EXPECT_NEAR(kvtest::TotalVolume(m), volume, 1e-12);
    ExpectSound(m);
}

TEST(PyramidInsertion, SideQuadsOnAdjacentBaseEdgesMakeNoBox) {
    KvHexDominantMesh m;
    const Nodes mid = BuildThreeQ(m);
    const KvMeshNodeHandle q[4] = {mid[0], mid[1], mid[2], mid[3]};
    const KvMeshElem2dHandle base = m.FindElem2dFromNodeList(KVMESH_QUAD, q);
    KvMeshEdgeHandle x2, y1;
    ASSERT_TRUE(m.FindEdgeByNodes(x2, mid[2], mid[3]));
    ASSERT_TRUE(m.FindEdgeByNodes(y1, mid[1], mid[2]));
    KvMeshElem3dList list;
    KvMeshNodeHandle node[8];
    KvMeshElem2dHandle quads[6], tris[12];
    int nQuad = 0, nTri = 0;
    EXPECT_THAT(
        CapturedOutput([&] { EXPECT_EQ(m.Find3QPattern(list, node, nQuad, quads, nTri, tris, base, x2, y1), 0); }),
        HasSubstr("KvHexDominantMesh::Assemble3QPattern()\n"
                  "  Assemble Error.  Supposed to find four vertices, but didn't find.\n"));
    KvMeshEdgeHandle x1;
    ASSERT_TRUE(m.FindEdgeByNodes(x1, mid[0], mid[1]));
    CapturedOutput([&] { EXPECT_EQ(m.Find3QPattern(list, node, nQuad, quads, nTri, tris, base, x1, x2), 1); });
    EXPECT_EQ(nQuad, 3);
    EXPECT_EQ(nTri, 6);
    EXPECT_EQ(list.GetN(), 6);
}

// The box's top is found however the tets cut it, and as the quad of a
// hexahedron on it.
TEST(PyramidInsertion, TheBoxTopIsFoundCutEitherWayOrWhole) {
    struct Case {
        const char* name;
        bool turned, hexAbove;
        int nQuad, nTri;
    };
    const Case cases[] = {
        {"cut along 4-6", false, false, 3, 6},
        {"cut along 5-7", true, false, 3, 6},
        {"a hexahedron's quad", false, true, 4, 4},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh m;
        const Nodes mid = BuildThreeQ(m, c.turned, c.hexAbove);
        const KvMeshNodeHandle q[4] = {mid[0], mid[1], mid[2], mid[3]};
        const KvMeshElem2dHandle base = m.FindElem2dFromNodeList(KVMESH_QUAD, q);
        KvMeshEdgeHandle x1, x2;
        ASSERT_TRUE(m.FindEdgeByNodes(x1, mid[0], mid[1])) << c.name;
        ASSERT_TRUE(m.FindEdgeByNodes(x2, mid[2], mid[3])) << c.name;
        KvMeshElem3dList list;
        KvMeshNodeHandle node[8];
        KvMeshElem2dHandle quads[6], tris[12];
        int nQuad = 0, nTri = 0;
        CapturedOutput([&] { EXPECT_EQ(m.Find3QPattern(list, node, nQuad, quads, nTri, tris, base, x1, x2), 1) << c.name; });
        EXPECT_EQ(nQuad, c.nQuad) << c.name;
        EXPECT_EQ(nTri, c.nTri) << c.name;
        EXPECT_EQ(list.GetN(), 6) << c.name;
    }
}

// ---- Last resorts ----------------------------------------------------------------------

TEST(PyramidInsertion, UnconformedElementsAreSplitIntoPyramidsAndTets) {
    struct Case {
        const char* name;
        std::function<void(KvHexDominantMesh&)> build;
        int pyramids, tets;
    };
    const Case cases[] = {
        // Six pyramids around the centre, the one on the top face split.
        {"hex under two tets", [](KvHexDominantMesh& m) { BuildHexUnderTwoTets(m, 0.5); }, 5, 4},
        {"prism with two tets on a side quad",
         [](KvHexDominantMesh& m) {
             const Nodes p = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}});
             EXPECT_FALSE(m.AddElem3d(KVMESH_PRISM, p.data()).IsNull());
             const KvMeshNodeHandle apex = m.AddNode(KvVec3(-0.5, 0.5, 0.5));
             AddPositiveTet(m, p[1], p[0], p[3], apex);
             AddPositiveTet(m, p[1], p[3], p[4], apex);
         },
         2, 6},
        {"a hex beside the hex", [](KvHexDominantMesh& m) { kvtest::AddHexBlock(m, 2); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        c.build(m);
        const double volume = kvtest::TotalVolume(m);
        RunConformingPasses(m);
        EXPECT_EQ(Count(m, KVMESH_PYRAMID), c.pyramids);
        EXPECT_EQ(Count(m, KVMESH_TET), c.tets);
        EXPECT_NEAR(kvtest::TotalVolume(m), volume, 1e-12);
        EXPECT_EQ(Conformity(m), "Conformal.\n");
        ExpectSound(m);
    }
}

// Where a quad of a prism faces two tets: the quad's slot, the corner (in
// the prism's face order) their diagonal starts from, and how far beyond the
// quad their common apex stands.
struct CutQuad {
    int slot, from;
    double out;
};

// A prism of the given corners with tets on the quads listed.
void BuildPrismUnderTets(KvHexDominantMesh& m, const std::vector<KvVec3>& corner, const std::vector<CutQuad>& cut) {
    const Nodes p = AddNodes(m, corner);
    ASSERT_FALSE(m.AddElem3d(KVMESH_PRISM, p.data()).IsNull());
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_PRISM, p.data());
    for (const CutQuad& c : cut) {
    const int slot = c.slot, from = c.from;
    const double out = c.out;
    KvMeshNodeHandle q[4];
    KvVec3 x[4], centre;
    for (int k = 0; k < 4; ++k) {
        q[k] = face[slot][(from + k) % 4];
        x[k] = m.GetNodePosition(q[k]);
        centre += x[k] * 0.25;
    }
    KvVec3 normal = (x[1] - x[0]).Cross(x[2] - x[0]) / (x[1] - x[0]).Cross(x[2] - x[0]).Length() +
                    (x[2] - x[0]).Cross(x[3] - x[0]) / (x[2] - x[0]).Cross(x[3] - x[0]).Length();
    normal.Normalize();
    const KvMeshNodeHandle apex = m.AddNode(centre + normal * out);
    AddPositiveTet(m, q[0], q[1], q[2], apex);
    AddPositiveTet(m, q[0], q[2], q[3], apex);
    }
}

// Strongly sheared prisms, as the prism conversion leaves them, whose quad
// still faces two triangles: split around their centroid, a tet on that
// quad would be inverted.
TEST(PyramidInsertion, ShearedPrismsAreSplitIntoPositiveElements) {
    struct Case {
        const char* name;
        std::vector<KvVec3> corner;
        std::vector<CutQuad> cut;
    };
    const Case cases[] = {
        {"no inner point sees the whole prism",
         {{0, -4.1042, 8}, {0, 0, 8}, {-31.2642, 13.6956, 8}, {-0.3618, -2.0521, 0}, {0, 0, 0}, {-47.1088, 17.6076, 0}},
         {{2, 1, 10.0}}},
        {"an inner point off the centroid sees it",
         {{1.69161, 2.31174, 2.01055},
          {0, 0, 1.15753},
          {1.69161, 1.52536, 0.24744},
          {0.36682, 2.71992, -0.50656},
          {-0.33218, 0.65616, -1.52882},
          {0.36682, 2.06999, -1.39589}},
         {{2, 0, 1.0}, {3, 1, 1.0}, {4, 0, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        BuildPrismUnderTets(m, c.corner, c.cut);
        const double volume = kvtest::TotalVolume(m);
        RunConformingPasses(m);
        EXPECT_EQ(Count(m, KVMESH_PRISM), 0);
        EXPECT_NEAR(kvtest::TotalVolume(m), volume, 1e-9 * volume);
        EXPECT_EQ(Conformity(m), "Conformal.\n");
        ExpectSound(m);
        std::printf("%s: %d pyramids %d tets\n", c.name, Count(m, KVMESH_PYRAMID), Count(m, KVMESH_TET));
    }
}

// A hexahedron whose quad shares three corners (two sides) with the cut
// quad of a prism that goes back to tets: before the walk the second quad
// on those corners makes the hexahedron's quad count as unconformed, after
// the prism is gone nothing faces it. The hexahedron comes after the prism
// in the walk and must be asked again then, not split by what the scan saw.
// (Only the relations matter for the hexahedron.)
TEST(PyramidInsertion, AnElementTheWalkChangedIsAskedAgain) {
    KvHexDominantMesh m;
    BuildPrismUnderTets(m,
                        {{0, -4.1042, 8}, {0, 0, 8}, {-31.2642, 13.6956, 8}, {-0.3618, -2.0521, 0}, {0, 0, 0},
                         {-47.1088, 17.6076, 0}},
                        {{2, 1, 10.0}});
    KvMeshElem3dHandle prism = m.FindNextElem3d(KvMeshElem3dHandle());
    while (m.GetElem3d(prism)->GetType() != KVMESH_PRISM) prism = m.FindNextElem3d(prism);
    KvMeshNodeHandle p[KVMESH_MAX_NODE], face[KVMESH_MAX_FACE][4];
    m.GetElem3d(prism)->GetNodeList(p);
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_PRISM, p);
    // The tets cut the prism's quad along corners 1-3 of its face order, so
    // no triangle is left on corners 0, 1, 2.
    const KvVec3 c0 = m.GetNodePosition(face[2][0]), c1 = m.GetNodePosition(face[2][1]),
                 c2 = m.GetNodePosition(face[2][2]);
    KvVec3 up = (c1 - c0).Cross(c2 - c1);
    up.Normalize();
    Nodes h = {face[2][0], face[2][1], face[2][2], m.AddNode(c0 + c2 - c1 + up)};
    for (int k = 0; k < 4; ++k) h.push_back(m.AddNode(m.GetNodePosition(h[static_cast<size_t>(k)]) + up * 5.0));
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, h.data());
    ASSERT_FALSE(hex.IsNull());
    ASSERT_GT(hex.value, prism.value);
    const KvMeshElem2dHandle quad = m.FindElem2dFromNodeList(KVMESH_QUAD, h.data());
    KvMeshNodeHandle tri[6];
    ASSERT_TRUE(m.GetTriangulationOfQuad(tri, quad));

    KvHdomPyramidInsertion insertion;
    CapturedOutput([&] { insertion.SubdivideUnconformedHexPrism(&m); });
    EXPECT_EQ(Count(m, KVMESH_PRISM), 0);
    EXPECT_EQ(Count(m, KVMESH_PYRAMID), 0);
    EXPECT_EQ(Count(m, KVMESH_HEX), 1);
    EXPECT_FALSE(m.GetTriangulationOfQuad(tri, quad));
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// The split of one pyramid makes the triangle its diagonal cuts through to
// its apex; a later pyramid whose base holds the diagonal's ends and that
// apex faces it from then on, though the scan before found its base
// conforming, and must be split as well. (Only the relations matter here.)
TEST(PyramidInsertion, APyramidSplitEarlierInTheWalkUnconformsTheNext) {
    KvHexDominantMesh m;
    const Nodes n = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, 0.5, 1}, {0.5, 0.5, -1},
                                 {2, 0, 1}, {2, 1, 2}});
    const KvMeshNodeHandle b0 = n[0], b1 = n[1], b2 = n[2], b3 = n[3], a = n[4], z = n[5], x = n[6], y = n[7];
    const KvMeshNodeHandle first[5] = {b0, b1, b2, b3, a};
    const KvMeshNodeHandle second[5] = {b0, x, b2, a, y};
    const KvMeshNodeHandle below[2][4] = {{b0, b1, b2, z}, {b0, b2, b3, z}};
    ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, first).IsNull());
    ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, second).IsNull());
    for (const auto& t : below) ASSERT_FALSE(m.AddElem3d(KVMESH_TET, t).IsNull());
    KvHdomPyramidInsertion insertion;
    CapturedOutput([&] { insertion.SplitUnconformedPyramid(&m); });
    EXPECT_EQ(Count(m, KVMESH_PYRAMID), 0);
    EXPECT_EQ(m.GetNumTet(), 6);
    KvMeshNodeHandle across[3] = {b0, b2, a};
    EXPECT_FALSE(m.FindElem2dFromNodeList(KVMESH_TRI, across).IsNull());
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// Two pyramids on one base become four tets around the line between their
// apexes, unless that line misses the base and a tet would be inverted.
TEST(PyramidInsertion, PyramidsBackToBackBecomeFourTets) {
    for (double shift : {0.0, 2.0}) {
        SCOPED_TRACE(shift);
        KvHexDominantMesh m;
        const Nodes b =
            AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, 0.5, 1}, {0.5 + shift, 0.5, -0.2}});
        const KvMeshNodeHandle up[5] = {b[0], b[1], b[2], b[3], b[4]};
        const KvMeshNodeHandle down[5] = {b[3], b[2], b[1], b[0], b[5]};
        ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, up).IsNull());
        ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, down).IsNull());
        const double volume = kvtest::TotalVolume(m);
        ASSERT_NEAR(volume, 1.2 / 3.0, 1e-12);
        KvHdomPyramidInsertion insertion;
        EXPECT_EQ(CapturedOutput([&] { insertion.MergeBackToBackPyramid(&m); }), "");
        const bool merged = shift == 0.0;
        EXPECT_EQ(m.GetNumTet(), merged ? 4 : 0);
        EXPECT_EQ(Count(m, KVMESH_PYRAMID), merged ? 0 : 2);
        EXPECT_NEAR(kvtest::TotalVolume(m), volume, 1e-12);
        KvMeshEdgeHandle axis;
        EXPECT_EQ(m.FindEdgeByNodes(axis, b[4], b[5]), merged ? 1 : 0);
        ExpectSound(m);
    }
}

}  // namespace
