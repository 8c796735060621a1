#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/random.h"
#include "hexmesh/region_transfer.h"
#include "tests/hexgen/hexgen_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tetmesh/delaunay_tet.h"

namespace {

using kvtest::AddNodes;
using kvtest::AddPositiveTet;
using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using kvtest::Convert;
using testing::HasSubstr;
using testing::IsEmpty;
using Nodes = std::vector<KvMeshNodeHandle>;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TetToHdom, CubesOfTetsBecomeOneHex) {
    struct Case {
        const char* name;
        std::function<void(KvHexDominantMesh&)> build;
    };
    const Case cases[] = {
        {"six tets around a diagonal", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 1); }},
        {"five tets", [](KvHexDominantMesh& m) { kvtest::AddCubeFiveTets(m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        c.build(m);
        const std::string out = Convert(m, 1);
        EXPECT_EQ(m.GetNumHex(), 1);
        EXPECT_EQ(m.GetNumTet(), 0);
        EXPECT_NEAR(kvtest::TotalVolume(m), 1.0, 1e-12);
        EXPECT_EQ(m.GetNumElem2d(), 6);
        EXPECT_EQ(m.GetNumEdge(), 12);
        EXPECT_TRUE(Contains(out, "Conformal.\n")) << out;
        const std::string name =
            "KvTetToHdomConverter::AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet ";
        EXPECT_THAT(out, HasSubstr(name + "91\n2014/03/04 Watch area >> \n"));
        EXPECT_THAT(out, HasSubstr("2014/03/04 Watch area << \n" + name + "118\n"));
        EXPECT_THAT(out, HasSubstr("Sorting Hex Candidates...\n"));
        EXPECT_EQ(m.GetPreserveConstEdge(), 0);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

TEST(TetToHdom, ABlockOfTwentySevenCubesBecomesTwentySevenHexes) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 3);
    ASSERT_EQ(m.GetNumTet(), 162);
    const std::string out = Convert(m, 8);
    EXPECT_EQ(m.GetNumHex(), 27);
    EXPECT_EQ(m.GetNumTet(), 0);
    EXPECT_NEAR(kvtest::TotalVolume(m), 27.0, 1e-12);
    EXPECT_TRUE(Contains(out, "Conformal.\n")) << out;
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// Whether tetrahedra on the unit cube's corners meet face to face: every
// triangle inside the cube is a face of two of them, one on its surface of
// one.
bool FaceToFace(const std::vector<std::array<int, 4>>& tet) {
    const std::vector<KvVec3> corner = kvtest::UnitCubeCorners();
    std::map<std::array<int, 3>, int> count;
    for (const auto& t : tet)
        for (int skip = 0; skip < 4; ++skip) {
            std::array<int, 3> f{};
            for (int k = 0, n = 0; k < 4; ++k)
                if (k != skip) f[n++] = t[k];
            std::sort(f.begin(), f.end());
            ++count[f];
        }
    for (const auto& [f, n] : count) {
        bool onSurface = false;
        for (int a = 0; a < 3; ++a)
            for (double side : {0.0, 1.0})
                onSurface = onSurface || (corner[f[0]][a] == side && corner[f[1]][a] == side && corner[f[2]][a] == side);
        if (n != (onSurface ? 1 : 2)) return false;
    }
    return true;
}

// Every way of cutting the unit cube into tetrahedra on its corners that
// meet face to face, as lists of corner indices: found by covering generic
// sample points, each exactly once, with tetrahedra that share no sample
// point and together hold the cube's volume.
std::vector<std::vector<std::array<int, 4>>> CubeTriangulations() {
    const std::vector<KvVec3> corner = kvtest::UnitCubeCorners();
    auto det = [](const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d) {
        return (b - a).Dot((c - a).Cross(d - a));
    };
    auto volume6 = [&](const std::array<int, 4>& t) {
        return det(corner[t[0]], corner[t[1]], corner[t[2]], corner[t[3]]);
    };
    std::vector<std::array<int, 4>> tet;
    for (int a = 0; a < 8; ++a)
        for (int b = a + 1; b < 8; ++b)
            for (int c = b + 1; c < 8; ++c)
                for (int d = c + 1; d < 8; ++d)
                    if (volume6({a, b, c, d}) != 0.0) tet.push_back({a, b, c, d});
    // Off every plane through three corners, so each point is strictly
    // inside or outside each tetrahedron.
    std::vector<KvVec3> sample;
    const int n = 8;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) sample.emplace_back((i + 0.31) / n, (j + 0.47) / n, (k + 0.13) / n);
    std::vector<std::vector<bool>> inside(tet.size(), std::vector<bool>(sample.size()));
    for (size_t t = 0; t < tet.size(); ++t)
        for (size_t s = 0; s < sample.size(); ++s) {
            // Inside when the point, put in place of each corner in turn,
            // keeps the tetrahedron's orientation.
            KvVec3 q[4] = {corner[tet[t][0]], corner[tet[t][1]], corner[tet[t][2]], corner[tet[t][3]]};
            const double whole = det(q[0], q[1], q[2], q[3]);
            bool in = true;
            for (int f = 0; f < 4 && in; ++f) {
                const KvVec3 saved = q[f];
                q[f] = sample[s];
                in = det(q[0], q[1], q[2], q[3]) * whole > 0.0;
                q[f] = saved;
            }
            inside[t][s] = in;
        }
    std::vector<std::vector<std::array<int, 4>>> found;
    std::vector<int> cover(sample.size(), 0);
    std::vector<std::array<int, 4>> chosen;
    std::function<void()> extend = [&] {
        const auto open = std::find(cover.begin(), cover.end(), 0);
        if (open == cover.end()) {
            // Tetrahedra that overlap between the samples fill more than
            // the cube.
            double sum = 0.0;
            for (const auto& t : chosen) sum += std::fabs(volume6(t));
            if (sum == 6.0 && FaceToFace(chosen)) found.push_back(chosen);
            return;
        }
        const size_t s = static_cast<size_t>(open - cover.begin());
        for (size_t t = 0; t < tet.size(); ++t) {
            if (!inside[t][s]) continue;
            bool free = true;
            for (size_t q = 0; q < sample.size() && free; ++q) free = !(inside[t][q] && cover[q] != 0);
            if (!free) continue;
            for (size_t q = 0; q < sample.size(); ++q) cover[q] += inside[t][q] ? 1 : 0;
            chosen.push_back(tet[t]);
            extend();
            chosen.pop_back();
            for (size_t q = 0; q < sample.size(); ++q) cover[q] -= inside[t][q] ? 1 : 0;
        }
    };
    extend();
    return found;
}

// Whatever cut a cube's tetrahedra follow, one of the three kinds of
// proposal must name that cube.
TEST(TetToHdom, EveryCutOfACubeIntoTetsBecomesOneHex) {
    const std::vector<std::vector<std::array<int, 4>>> cut = CubeTriangulations();
    ASSERT_EQ(cut.size(), 74u);
    for (size_t i = 0; i < cut.size(); ++i) {
        SCOPED_TRACE(i);
        KvHexDominantMesh m;
        const Nodes n = AddNodes(m, kvtest::UnitCubeCorners());
        for (const auto& t : cut[i]) ASSERT_FALSE(AddPositiveTet(m, n[t[0]], n[t[1]], n[t[2]], n[t[3]]).IsNull());
        Convert(m, 1);
        EXPECT_EQ(m.GetNumHex(), 1);
        EXPECT_EQ(m.GetNumTet(), 0);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

TEST(TetToHdom, AConstEdgeOnABoundaryFaceDiagonalKeepsItsTets) {
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        KvHexDominantMesh m;
        const Nodes b = kvtest::AddTetBlock(m, 1);
        // The bottom face z = 0 is cut along (0,0,0)-(1,1,0).
        KvMeshEdgeHandle diagonal;
        ASSERT_TRUE(m.FindEdgeByNodes(diagonal, b[0], b[3]));
        m.CreateConstEdge(0);
        m.SetEdgeConstEdgeId(diagonal, 0);
        m.SetPreserveConstEdge(keep);
        const std::string before = kvtest::DescribeElements(m);
        const int32_t nEdge = m.GetNumEdge(), nFace = m.GetNumElem2d();
        Convert(m, 2);
        EXPECT_EQ(m.GetNumHex(), 0);
        EXPECT_EQ(kvtest::DescribeElements(m), before);
        EXPECT_EQ(m.GetNumEdge(), nEdge);
        EXPECT_EQ(m.GetNumElem2d(), nFace);
        EXPECT_EQ(m.GetEdgeConstEdgeId(diagonal), 0);
        EXPECT_EQ(m.GetPreserveConstEdge(), keep);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

// A const edge inside the block along a face shared by two cubes: each cube
// may become a hex while the other still holds the edge; the last may not.
TEST(TetToHdom, AnInnerConstEdgeSurvivesWhileAnElementStillUsesIt) {
    KvHexDominantMesh m;
    const Nodes b = kvtest::AddTetBlock(m, 2);
    auto at = [&](int i, int j, int k) { return b[static_cast<size_t>(i + 3 * (j + 3 * k))]; };
    KvMeshEdgeHandle diagonal;
    ASSERT_TRUE(m.FindEdgeByNodes(diagonal, at(1, 0, 0), at(1, 1, 1)));
    m.CreateConstEdge(0);
    m.SetEdgeConstEdgeId(diagonal, 0);
    Convert(m, 1);
    EXPECT_EQ(m.GetNumHex(), 7);
    EXPECT_EQ(m.GetEdgeConstEdgeId(diagonal), 0);
    EXPECT_FALSE(m.GetEdge(diagonal)->elem3dList.GetN() == 0);
    EXPECT_NEAR(kvtest::TotalVolume(m), 8.0, 1e-12);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(TetToHdom, BoundaryTrianglesHandTheirFaceGroupToTheNewQuad) {
    KvHexDominantMesh m;
    const Nodes b = kvtest::AddTetBlock(m, 1);
    // The two triangles of the side x = 0.
    KvArray<KvMeshElem2dHandle> side;
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        KvMeshNodeHandle c[4];
        m.GetElem2d(h)->GetNodeList(c);
        bool onSide = true;
        for (int k = 0; k < 3; ++k) onSide = onSide && m.GetNodePosition(c[k]).x == 0.0;
        if (onSide) side.Append(h);
    }
    ASSERT_EQ(side.GetN(), 2);
    m.AddFaceGroup(2, side.GetArray(), 5);
    Convert(m, 1);
    ASSERT_EQ(m.GetNumHex(), 1);
    int grouped = 0;
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        KvMeshNodeHandle c[4];
        const KvMeshElem2d* f = m.GetElem2d(h);
        ASSERT_EQ(f->GetNodeList(c), 4);
        const bool onSide = m.GetNodePosition(c[0]).x == 0.0 && m.GetNodePosition(c[2]).x == 0.0;
        EXPECT_EQ(f->faceGroupId, onSide ? 5 : -1);
        grouped += onSide;
    }
    EXPECT_EQ(grouped, 1);
}

TEST(TetToHdom, TheReplacedTetsHandTheirVolumeOn) {
    for (int32_t second : {2, 3}) {
        KvHexDominantMesh m;
        kvtest::AddTetBlock(m, 1);
        int i = 0;
        for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
            m.GetElem3d(h)->volumeId = i++ == 0 ? second : 2;
        Convert(m, 1);
        ASSERT_EQ(m.GetNumHex(), 1);
        EXPECT_EQ(m.GetElem3d(m.FindNextElem3d(KvMeshElem3dHandle()))->volumeId, second == 2 ? 2 : -1);
    }
}

// A unit-cube hex and a cube of five tets beyond its face x = 1 whose near
// face shares three nodes with the hex's: with their common diagonal, or with
// the fourth node placed so that the diagonals differ.
struct HalfQuadNeighbour {
    KvHexDominantMesh m;
    KvMeshNodeHandle candidate[8];

    explicit HalfQuadNeighbour(bool commonDiagonal) {
        const Nodes h = AddNodes(m, kvtest::UnitCubeCorners());
        EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, h.data()).IsNull());
        // The hex's face at x = 1 is (3, 2, 6, 7), diagonals 3-6 and 2-7.
        const KvMeshNodeHandle p = m.AddNode(commonDiagonal ? KvVec3(1, 0, 1) : KvVec3(1, 1.5, 0.5));
        const KvMeshNodeHandle near[4] = {h[3], h[2], commonDiagonal ? h[6] : p, commonDiagonal ? p : h[6]};
        for (int k = 0; k < 4; ++k) {
            candidate[k] = near[k];
            candidate[k + 4] = m.AddNode(m.GetNodePosition(near[k]) + KvVec3(1, 0, 0));
        }
        if (m.GetVolumeFromNodeList(KVMESH_HEX, candidate) < 0)
            KvHexDominantMesh::InvertElem3dNode(KVMESH_HEX, candidate);
        kvtest::AddFiveTetsOnCube(m, Nodes(candidate, candidate + 8));
    }
};

TEST(TetToHdom, ConformityModesDecideOnAHalfSharedQuad) {
    struct Case {
        int mode;
        bool commonDiagonal;
        bool created;
    };
    const Case cases[] = {
        {0, true, false}, {1, true, true}, {1, false, true}, {2, true, true}, {2, false, false}, {3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.commonDiagonal ? " common" : " different"));
        HalfQuadNeighbour f(c.commonDiagonal);
        KvTetToHdomConverter converter;
        converter.conformityMode = c.mode;
        const std::string before = kvtest::DescribeElements(f.m);
        f.m.SetPreserveConstEdge(1);
        const KvMeshElem3dHandle made = converter.ConvertCandidate(&f.m, KVMESH_HEX, f.candidate);
        EXPECT_EQ(!made.IsNull(), c.created);
        EXPECT_EQ(f.m.GetNumHex(), c.created ? 2 : 1);
        EXPECT_EQ(f.m.GetNumTet(), c.created ? 0 : 5);
        if (!c.created) {
            EXPECT_EQ(kvtest::DescribeElements(f.m), before);
        }
        EXPECT_THAT(CheckMeshInvariants(f.m), IsEmpty());
    }
}

// The search itself refuses a candidate that clashes with a neighbour, so
// the modes differ only on hexes created earlier in the same walk; mode 3
// creates nothing.
TEST(TetToHdom, TheWholeConversionHonoursTheMode) {
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        KvHexDominantMesh m;
        kvtest::AddTetBlock(m, 1);
        Convert(m, 2, mode);
        EXPECT_EQ(m.GetNumHex(), mode == 3 ? 0 : 1);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

TEST(TetToHdom, MisusedTypesAreRefused) {
    KvHexDominantMesh m;
    const Nodes b = kvtest::AddTetBlock(m, 1);
    const KvMeshNodeHandle cube[8] = {b[0], b[2], b[3], b[1], b[4], b[6], b[7], b[5]};
    KvTetToHdomConverter converter;
    EXPECT_TRUE(converter.ConvertCandidate(&m, KVMESH_TET, cube).IsNull());
    EXPECT_EQ(CapturedOutput([&] {
                  EXPECT_EQ(converter.HexPrismRelaxedConformityTestForHdomhoopTemplate(&m, KVMESH_PYRAMID, cube), 0);
              }),
              "KvTetToHdomConverter::HexPrismRelaxedConformityTestForHdomhoopTemplate()\n"
              "  This function works only for HEX and PRISM.\n");
    EXPECT_EQ(converter.HexPrismRelaxedConformityTestForHdomhoopTemplate(&m, KVMESH_HEX, cube), 1);
    EXPECT_EQ(m.GetNumTet(), 6);
}

TEST(TetToHdom, AMeshWithoutTetsHasNoCandidates) {
    KvHexDominantMesh m;
    kvtest::AddHexBlock(m, 2);
    const std::string before = kvtest::DescribeElements(m);
    const std::string out = Convert(m, 4);
    EXPECT_THAT(out, HasSubstr("0 candidates.\n"));
    EXPECT_THAT(out, HasSubstr("Conformal.\n"));
    EXPECT_EQ(kvtest::DescribeElements(m), before);
}

// Shaken cubes give candidates of many scores and shapes, several per tet.
TEST(TetToHdom, TheResultIsTheSameForAnyThreadCount) {
    std::string first;
    for (int nThread : {0, 1, 3, 8, 40}) {
        SCOPED_TRACE(nThread);
        KvHexDominantMesh m;
        kvtest::AddShakenTetBlock(m, 5, 0.12);
        Convert(m, nThread);
        EXPECT_GT(m.GetNumHex(), 60);
        const std::string now = kvtest::DescribeElements(m);
        if (first.empty())
            first = now;
        else
            EXPECT_EQ(now, first);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

// The elements and, node by node, the order of its element and face lists:
// later steps walk those orders.
std::string DescribeElementsAndLists(const KvHexDominantMesh& m) {
    std::ostringstream s;
    s << kvtest::DescribeElements(m);
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
        const KvMeshNode* r = m.GetNode(h);
        s << h.Get() << ":";
        for (KvMeshElem3dHandle e : r->elem3dList) s << " " << e.Get();
        s << " |";
        for (KvMeshElem2dHandle f : r->elem2dList) s << " " << f.Get();
        s << "\n";
    }
    return s.str();
}

// Creation from the searched candidates takes what the search kept; it must
// make the same elements, in the same order, as creation from node lists,
// also for a candidate whose tets are gone (a turned copy of the best), and
// also when it leaves the search tables to a rebuild after it (and takes the
// quads from the hexahedra it made), made hexahedra taken back for a const
// edge included; and the same again with its rulings worked out ahead on
// threads, most of them taken, some outdated by the edits before them.
TEST(TetToHdom, SearchedCandidatesConvertAsTheirNodeLists) {
    struct Case {
        const char* name;
        std::function<void(KvHexDominantMesh&)> build;
    };
    // Every seventh edge const: some hexahedra are made and taken back.
    const auto constEdges = [](KvHexDominantMesh& m) {
        m.CreateConstEdge(0);
        int k = 0;
        for (auto h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h))
            if (++k % 7 == 0) m.SetEdgeConstEdgeId(h, 0);
    };
    const Case cases[] = {
        {"shaken block", [](KvHexDominantMesh& m) { kvtest::AddShakenTetBlock(m, 5, 0.12); }},
        {"jittered lattice", [](KvHexDominantMesh& m) { kvtest::AddJitteredLatticeDelaunay(m, 9); }},
        {"jittered lattice, const edges",
         [&](KvHexDominantMesh& m) {
             kvtest::AddJitteredLatticeDelaunay(m, 9);
             constEdges(m);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // By node lists; searched; searched, leaving the tables; the last
        // two with the rulings on threads.
        constexpr int kWays = 5;
        KvHexDominantMesh mesh[kWays];
        for (KvHexDominantMesh& m : mesh) c.build(m);
        std::string result[kWays];
        int64_t nHex[kWays] = {};
        for (int way = 0; way < kWays; ++way) {
            SCOPED_TRACE(way);
            KvHexDominantMesh& m = mesh[way];
            const bool leaving = way == 2 || way == 4;
            m.SetPreserveConstEdge(1);
            KvTetToHdomConverter converter;
            KvTetToHdomConverter::CandidateStore store[3];
            KvArray<const KvTetToHdomConverter::HexCandidate*> sorted;
            CapturedOutput([&] {
                converter.SearchHexCandidate(&m, KvHdomCandidateThreshold(), 3, store);
                KvTetToHdomConverter::SortHexCandidate(sorted, &m, 3, store);
            });
            ASSERT_GT(sorted.GetN(), 0);
            KvTetToHdomConverter::HexCandidate turned = *sorted[0];
            static constexpr int kTurn[8] = {3, 0, 1, 2, 7, 4, 5, 6};
            for (int i = 0; i < 8; ++i) turned.node[i] = sorted[0]->node[kTurn[i]];
            sorted.Append(&turned);
            KvProgressCounter progress;
            CapturedOutput([&] {
                if (way == 0) {
                    KvArray<const KvMeshNodeHandle*> node;
                    for (const auto* h : sorted) node.Append(h->node);
                    converter.ConvertCandidateList(progress, &m, nullptr, 0, KVMESH_HEX, node.GetN(), node.GetArray(),
                                                   1);
                } else {
                    converter.ConvertHexCandidateList(progress, &m, sorted.GetN(), sorted.GetArray(), leaving,
                                                      way >= 3 ? 4 : 1);
                }
            });
            EXPECT_EQ(m.staleSearchTables, 0);
            if (leaving) m.RebuildSearchTables();
            // Creation's short face-table chains end with it.
            EXPECT_FALSE(m.triangleTable.KeepsShortChains());
            EXPECT_FALSE(m.quadTable.KeepsShortChains());
            nHex[way] = m.GetNumHex();
            result[way] = DescribeElementsAndLists(m);
            EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
        }
        EXPECT_GT(nHex[0], 40);
        for (int way = 1; way < kWays; ++way) {
            EXPECT_EQ(nHex[way], nHex[0]) << way;
            EXPECT_TRUE(result[way] == result[0]) << way;
        }
    }
}

// The sort's order: best score first, equal scores by their sorted node
// keys, then by element and proposal. The unshaken block's cubes all score
// alike, so the ties decide; every kept candidate comes out once.
TEST(TetToHdom, CandidatesAreSortedByScoreThenKeysThenWhereProposed) {
    struct Case {
        const char* name;
        std::function<void(KvHexDominantMesh&)> build;
        int leastTies;
    };
    const Case cases[] = {
        {"block", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 3); }, 20},
        {"shaken block", [](KvHexDominantMesh& m) { kvtest::AddShakenTetBlock(m, 4, 0.12); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        c.build(m);
        KvTetToHdomConverter converter;
        KvTetToHdomConverter::CandidateStore store[2];
        KvArray<const KvTetToHdomConverter::HexCandidate*> sorted;
        CapturedOutput([&] {
            converter.SearchHexCandidate(&m, KvHdomCandidateThreshold(), 2, store);
            KvTetToHdomConverter::SortHexCandidate(sorted, &m, 2, store);
        });
        std::vector<const KvTetToHdomConverter::HexCandidate*> kept;
        for (const auto& s : store)
            for (int64_t k = 0; k < s.GetN(); ++k)
                if (!s[k].dropped) kept.push_back(&s[k]);
        ASSERT_GT(sorted.GetN(), 20);
        std::vector<const KvTetToHdomConverter::HexCandidate*> got(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::is_permutation(got.begin(), got.end(), kept.begin(), kept.end()));
        auto rank = [&m](const KvTetToHdomConverter::HexCandidate* h) {
            std::array<uint32_t, 8> key;
            for (int i = 0; i < 8; ++i) key[static_cast<size_t>(i)] = m.GetNode(h->node[i])->searchKey;
            std::sort(key.begin(), key.end());
            return std::make_tuple(-h->score, key, h->elemRank, h->proposalRank);
        };
        int ties = 0;
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_LT(rank(got[i - 1]), rank(got[i])) << i;
            ties += got[i - 1]->score == got[i]->score ? 1 : 0;
        }
        EXPECT_GE(ties, c.leastTies);
    }
}

TEST(TetToHdom, BulkModeWorksSliceBySliceAndPutsEverythingBack) {
    KvHexDominantMesh reference;
    kvtest::AddTetBlock(reference, 3);
    for (int64_t nodesPerBulk : {0, 16}) {
        SCOPED_TRACE(nodesPerBulk);
        KvHexDominantMesh m;
        kvtest::AddTetBlock(m, 3);
        KvBulkElem3dStore bulk;
        // Nothing but the boundary stays in the mesh.
        bulk.PushToBulk(m, 1, nullptr);
        const int64_t inMesh = m.GetNumElem3d(), inBulk = bulk.GetNumElem3d();
        ASSERT_GT(inBulk, 0);
        const std::string out = Convert(m, 4, 0, &bulk, nodesPerBulk);
        if (nodesPerBulk == 0) {
            // Only the elements in the mesh are looked at.
            EXPECT_EQ(bulk.GetNumElem3d(), inBulk);
            EXPECT_FALSE(Contains(out, "Bulk "));
            EXPECT_LE(m.GetNumElem3d(), inMesh);
            continue;
        }
        EXPECT_THAT(out, HasSubstr("Bulk 0 (i0=0 of 64)\n"));
        EXPECT_THAT(out, HasSubstr("Bulk 3 (i0=48 of 64)\n"));
        bulk.MoveAllElem3dToMesh(m);
        EXPECT_GT(m.GetNumHex(), 0);
        EXPECT_NEAR(kvtest::TotalVolume(m), 27.0, 1e-12);
        for (auto h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h))
            EXPECT_EQ(m.GetEdgeConstEdgeId(h), -1);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

}  // namespace
