// The passes that raise the hex share beyond the plain conversion: forcing
// candidates blocked by a clashing face, building distorted ones and
// smoothing them into shape, and prisms from the tetrahedra left.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hexgen/hex_forcing.h"
#include "hexmesh/candidate_face_tests.h"
#include "meshopt/mesh_quality.h"
#include "tests/hexgen/forcing_fixtures.h"
#include "tests/hexgen/hexgen_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using kvtest::DescribeMesh;
using kvtest::ForcingNodes;
using testing::IsEmpty;

using kvtest::kDefault;
using kvtest::kForcing;

// A unit hexahedron on [0,1]^3 and, beside it on x 1..2, a cell of six
// tetrahedra whose corner at (1,1,1) is a node D of its own, moved to
// (1.2,1,1); a gap tetrahedron joins D to the hexahedron's corner Z. The
// cell's face on x = 1 shares three nodes with the hexahedron's quad: a
// single class-2 face. With `twoSides` a second hexahedron on x 2..3 clashes
// in the same way with the cell's face on x = 2.
struct BlockedCell {
    ForcingNodes cell;  // the candidate, hexahedron order
};
BlockedCell AddBlockedCell(KvHexDominantMesh& m, bool twoSides) {
    const ForcingNodes left = kvtest::AddNodes(m, kvtest::UnitCubeCorners());
    kvtest::AddHex(m, left);
    // The hexahedron's corner is on the surface: a collapse keeps it in place.
    kvtest::SetClass(m, left[6], 1);
    // Cell corner (i, j, k) at (1 + i, 1 - j, k): the six tets around its
    // diagonal split its faces on x = 1 and x = 2 along the diagonal
    // through j = 0, k = 0 and j = 1, k = 1.
    auto at = [](int i, int j, int k) { return static_cast<size_t>(i + 2 * (j + 2 * k)); };
    ForcingNodes c(8);
    c[at(0, 1, 0)] = left[3];
    c[at(0, 0, 0)] = left[2];
    c[at(0, 1, 1)] = left[7];
    c[at(0, 0, 1)] = m.AddNode(KvVec3(1.2, 1, 1));
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            if (!(twoSides && j == 0 && k == 1)) c[at(1, j, k)] = m.AddNode(KvVec3(2, 1 - j, k));
    if (twoSides) c[at(1, 0, 1)] = m.AddNode(KvVec3(1.8, 1, 1));
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& p : perm) {
        int v[3] = {0, 0, 0};
        KvMeshNodeHandle t[4];
        t[0] = c[at(0, 0, 0)];
        for (int s = 0; s < 3; ++s) {
            ++v[p[s]];
            t[s + 1] = c[at(v[0], v[1], v[2])];
        }
        EXPECT_FALSE(kvtest::AddPositiveTet(m, t[0], t[1], t[2], t[3]).IsNull());
    }
    // The gap between the moved corner and the hexahedron's.
    EXPECT_FALSE(kvtest::AddPositiveTet(m, left[2], left[7], left[6], c[at(0, 0, 1)]).IsNull());
    if (twoSides) {
        const KvMeshNodeHandle z = m.AddNode(KvVec3(2, 1, 1));
        const ForcingNodes far = kvtest::AddNodes(m, {{3, 1, 0}, {3, 0, 0}, {3, 1, 1}, {3, 0, 1}});
        kvtest::AddHex(m, {c[at(1, 1, 0)], c[at(1, 0, 0)], far[0], far[1], c[at(1, 1, 1)], z, far[2], far[3]});
        EXPECT_FALSE(kvtest::AddPositiveTet(m, c[at(1, 0, 0)], c[at(1, 1, 1)], z, c[at(1, 0, 1)]).IsNull());
    }
    return {{c[at(0, 1, 0)], c[at(0, 0, 0)], c[at(1, 0, 0)], c[at(1, 1, 0)], c[at(0, 1, 1)], c[at(0, 0, 1)],
             c[at(1, 0, 1)], c[at(1, 1, 1)]}};
}

int CountFrozen(const KvHexDominantMesh& m) { return static_cast<int>(m.elem3dStore.GetNumFrozen()); }

TEST(HexForcing, ASingleClashingFaceIsRepairedAndTheConversionThenBuildsTheHexahedron) {
    KvHexDominantMesh m;
    AddBlockedCell(m, false);
    const double volume = kvtest::TotalVolume(m);
    const int hexes = m.GetNumHex();
    EXPECT_THAT(CapturedOutput([&] { EXPECT_EQ(kForcing.ForceHexForAllTet(&m, &kDefault), 1); }),
                testing::Not(testing::HasSubstr("Problematic")));
    EXPECT_EQ(CountFrozen(m), 0);
    kvtest::Convert(m, 1);
    EXPECT_GE(m.GetNumHex(), hexes + 1);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    double smallest = 0.0;
    EXPECT_NEAR(kvtest::TotalVolume(m, &smallest), volume, 1e-12);
    EXPECT_GT(smallest, 0.0);
}

TEST(HexForcing, CandidatesThatNeedNoRepairOrCannotBeRepairedLeaveTheMeshAsItWas) {
    struct Case {
        const char* name;
        std::function<ForcingNodes(KvHexDominantMesh&)> build;
    };
    const Case cases[] = {
        {"six fine faces", [](KvHexDominantMesh& m) { return kvtest::AddCubeFiveTets(m); }},
        {"two clashing faces", [](KvHexDominantMesh& m) { return AddBlockedCell(m, true).cell; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const ForcingNodes cell = c.build(m);
        const std::vector<std::string> before = DescribeMesh(m);
        EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(kForcing.ForceHex(&m, cell.data(), &kDefault, 0), 0); }), "");
        EXPECT_EQ(DescribeMesh(m), before);
    }
}

TEST(HexForcing, VerboseDiagnosticsNameTheProblemFace) {
    KvHexDominantMesh m;
    const BlockedCell b = AddBlockedCell(m, true);
    const std::string out = CapturedOutput([&] { kForcing.ForceHex(&m, b.cell.data(), &kDefault, 1); });
    EXPECT_THAT(out, testing::HasSubstr("SHARETHREENODES\n"));
    EXPECT_THAT(out, testing::HasSubstr("nProblem=2\n"));
}

// ---- Hex creation by smoothing ----------------------------------------------------------

// A 2 x 2 x 2 tet block whose middle node is moved by `shift`; the
// candidate is the unit cube at the origin, the middle node its corner 6.
// The surface nodes are surface-class: the ring smoothing may move them all.
ForcingNodes AddDistortedBlock(KvHexDominantMesh& m, const KvVec3& shift) {
    const auto n = kvtest::AddTetBlock(m, 2);
    for (KvMeshNodeHandle h : n)
        if (m.IsBoundaryNode(h)) kvtest::SetClass(m, h, 1);
    m.SetNodePosition(n[13], KvVec3(1, 1, 1) + shift);
    return {n[0], n[3], n[4], n[1], n[9], n[12], n[13], n[10]};
}

// A 3 x 3 x 3 tet block whose node (2,2,2) is moved by `shift`; the
// candidate is the middle cube, all of its nodes inside the block.
ForcingNodes AddDistortedInnerCell(KvHexDominantMesh& m, const KvVec3& shift) {
    const auto n = kvtest::AddTetBlock(m, 3);
    auto at = [&](int i, int j, int k) { return n[static_cast<size_t>(i + 4 * (j + 4 * k))]; };
    m.SetNodePosition(at(2, 2, 2), KvVec3(2, 2, 2) + shift);
    return {at(1, 1, 1), at(1, 2, 1), at(2, 2, 1), at(2, 1, 1), at(1, 1, 2), at(1, 2, 2), at(2, 2, 2), at(2, 1, 2)};
}

bool EveryElementAroundPasses(const KvHexDominantMesh& m, const ForcingNodes& node) {
    const KvMeshQuality quality;
    for (KvMeshNodeHandle n : node)
        for (KvMeshElem3dHandle h : m.GetNode(n)->elem3dList) {
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            const KvMeshElem3d* e = m.GetElem3d(h);
            e->GetNodeList(c);
            double score = 0.0;
            if (quality.GetHdomCandidateQuality(&m, score, e->GetType(), c, kDefault, nullptr) != 1) return false;
        }
    return true;
}

TEST(HexCreationBySmoothing, TheHexahedronStaysWithGoodNeighboursOrEveryNodeGoesBackExactly) {
    struct Case {
        const char* name;
        ForcingNodes (*build)(KvHexDominantMesh&, const KvVec3&);
        KvVec3 shift;
        int expected;
    };
    const Case cases[] = {
        {"already good: the converter builds it", AddDistortedInnerCell, {0, 0, 0}, 0},
        {"inner corner pulled in", AddDistortedInnerCell, {-0.5, -0.5, -0.5}, 1},
        {"inner corner pushed sideways", AddDistortedInnerCell, {0.7, 0, 0}, 1},
        // The ring smoothing moves the block's surface nodes and the
        // hexahedron still fails: every one of them goes back.
        {"seven corners on the surface", AddDistortedBlock, {-0.5, -0.5, -0.5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const ForcingNodes cell = c.build(m, c.shift);
        const std::vector<std::string> before = DescribeMesh(m);
        const double volume = kvtest::TotalVolume(m);
        ASSERT_EQ(kForcing.CreateHexBySmoothing(&m, cell.data(), &kDefault), c.expected);
        EXPECT_EQ(CountFrozen(m), 0);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
        if (c.expected == 0) {
            EXPECT_EQ(DescribeMesh(m), before);
            continue;
        }
        EXPECT_EQ(m.GetNumHex(), 1);
        KvMeshElem3dList made;
        m.FindElem3dMadeOfNodes(made, 8, cell.data());
        ASSERT_EQ(made.GetN(), 1);
        EXPECT_EQ(m.GetElem3d(made[0])->GetType(), KVMESH_HEX);
        EXPECT_TRUE(EveryElementAroundPasses(m, cell));
        EXPECT_NEAR(kvtest::TotalVolume(m), volume, 1e-9);
    }
}

TEST(HexCreationBySmoothing, AWalkThatCreatesNothingSaysSo) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    const std::vector<std::string> before = DescribeMesh(m);
    EXPECT_THAT(CapturedOutput([&] { kForcing.CreateHexBySmoothingForAllTet(&m, &kDefault); }),
                testing::EndsWith("0 hexes have been created.\n"));
    EXPECT_EQ(DescribeMesh(m), before);
}

// ---- Prisms ---------------------------------------------------------------------------

std::string ConvertToPrisms(KvHexDominantMesh& m) {
    KvTetToHdomConverter converter;
    return CapturedOutput([&] {
        EXPECT_EQ(converter.AutomaticConversionFromTetMeshToPrismBasedOnTet(&m, nullptr, 0, kDefault, 1), 1);
    });
}

TEST(PrismConversion, APrismCutIntoThreeTetsBecomesOnePrism) {
    KvHexDominantMesh m;
    const ForcingNodes n = kvtest::AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}});
    kvtest::AddPrismAsTets(m, n);
    const double volume = kvtest::TotalVolume(m);
    const std::string out = ConvertToPrisms(m);
    // Every tet holding a triangle and a side edge proposes the prism.
    EXPECT_THAT(out, testing::ContainsRegex("[1-9][0-9]* candidates\\.\n"));
    EXPECT_EQ(m.GetNumPrism(), 1);
    EXPECT_EQ(m.GetNumElem3d(), 1);
    EXPECT_NEAR(kvtest::TotalVolume(m), volume, 1e-12);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(PrismConversion, ElementsOtherThanTetsProposeNothing) {
    for (const kvtest::TypeCase& c : kvtest::PositiveElements()) {
        if (c.type == KVMESH_TET || c.type == KVMESH_HEX7) continue;
        SCOPED_TRACE(c.type);
        KvHexDominantMesh m;
        const ForcingNodes n = kvtest::AddNodes(m, c.corner);
        const KvMeshElem3dHandle e = m.AddElem3d(c.type, n.data());
        KvArray<double> key;
        KvArray<KvTetToHdomConverter::PrismCandidate> candidate;
        int count = -1;
        EXPECT_EQ(KvTetToHdomConverter().MakePrismCandidateAroundTet(&m, count, key, candidate, e, kDefault), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(candidate.GetN(), 0);
        const std::vector<std::string> before = DescribeMesh(m);
        EXPECT_THAT(ConvertToPrisms(m), testing::HasSubstr("0 candidates.\n"));
        EXPECT_EQ(DescribeMesh(m), before);
    }
}

// The six faces of a candidate tested against one table of the elements
// around its eight corners must find, face by face, what a quad test of
// the face alone finds: problem faces, their order and every field of the
// finding. Every candidate around every tetrahedron of meshes that show
// each kind of clash is compared, and each also with a repeated corner.
TEST(CandidateFaceTests, TheSharedCornerTableFindsWhatEachFaceAloneFinds) {
    struct Case {
        const char* name;
        std::function<void(KvHexDominantMesh&)> build;
    };
    const Case cases[] = {
        {"blocked cell", [](KvHexDominantMesh& m) { AddBlockedCell(m, false); }},
        {"cell blocked on two sides", [](KvHexDominantMesh& m) { AddBlockedCell(m, true); }},
        {"tet block", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 2); }},
    };
    const auto same = [](const KvPotentialHexQuadInfo& a, const KvPotentialHexQuadInfo& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    std::set<int> kinds;
    int64_t nSideAnswer[2] = {}, nCap = 0, nShear = 0;
    static uint64_t token = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        c.build(m);
        int64_t nCandidate = 0;
        // Never the same twice: the tables kept on the thread outlive the meshes.
        const uint64_t meshToken = ++token;
        for (KvMeshElem3dHandle t = m.FindNextElem3d({}); !t.IsNull(); t = m.FindNextElem3d(t)) {
            if (m.GetElem3d(t)->GetType() != KVMESH_TET) continue;
            const uint64_t tetToken = ++token;
            for (int j = 0; j < 10; ++j) {
                KvMeshHexNodeList list;
                if ((j < 4 ? m.GetPotentialHexNodeAroundTetFace(list, t, j)
                           : m.GetPotentialHexNodeAroundTetEdge(list, t, j - 4)) != KVOK)
                    continue;
                for (int64_t g = 0; g + 8 <= list.GetN(); g += 8) {
                    KvMeshNodeHandle node[8];
                    std::copy(&list[g], &list[g] + 8, node);
                    for (int repeat = 0; repeat < 2; ++repeat) {
                        if (repeat == 1) node[6] = node[0];
                        int nFace = 0, size[KVMESH_MAX_FACE];
                        KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
                        ASSERT_TRUE(KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_HEX, node));
                        KvPotentialHexQuadInfo alone[6], shared[6];
                        int aloneProblem[6], sharedProblem[6], nAlone = 0;
                        std::string aloneOut, sharedOut;
                        aloneOut = CapturedOutput([&] {
                            for (int f = 0; f < 6; ++f)
                                if (!m.TestQuadOfPotentialHexOrPrism(&alone[f], face[f], {})) aloneProblem[nAlone++] = f;
                        });
                        // A table kept from the candidates before (of this
                        // tetrahedron, or of every one so far, refilled
                        // when full) must answer as a fresh one.
                        for (const uint64_t keep : {uint64_t{0}, tetToken, meshToken}) {
                            SCOPED_TRACE(keep);
                            int nShared = 0;
                            KvMeshHexFaceHints hints;
                            sharedOut = CapturedOutput([&] {
                                nShared =
                                    KvMeshTestQuadsOfPotentialHex(m, shared, sharedProblem, node, face, &hints, keep);
                            });
                            ASSERT_EQ(nShared, nAlone) << "candidate " << g / 8 << " repeat " << repeat;
                            // The forcing skips the unshear of a face said to have
                            // no used quad on a side: it must never miss one.
                            for (int f = 0; f < 6; ++f) {
                                bool onSide = false;
                                for (int k = 0; k < 4; ++k) {
                                    KvMeshEdgeHandle e;
                                    if (!m.FindEdgeByNodes(e, face[f][k], face[f][(k + 1) % 4])) continue;
                                    for (KvMeshElem2dHandle h : m.GetEdge(e)->elem2dList) {
                                        const KvMeshElem2d* q = m.GetElem2d(h);
                                        onSide =
                                            onSide || (q->GetType() == KVMESH_QUAD && q->elem3dList.GetN() > 0);
                                    }
                                }
                                EXPECT_TRUE(hints.sideQuad[f] || !onSide) << "face " << f;
                                ++nSideAnswer[hints.sideQuad[f] ? 1 : 0];
                            }
                            // The used quads on three corners the unshear starts from.
                            for (int i = 0; i < nAlone; ++i) {
                                const int f = aloneProblem[i];
                                ASSERT_EQ(hints.shearKnown[f], repeat == 0 && hints.sideQuad[f]);
                                if (!hints.shearKnown[f]) continue;
                                for (int c = 0; c < 4; ++c) {
                                    const KvMeshNodeHandle three[3] = {face[f][c], face[f][(c + 1) % 4],
                                                                       face[f][(c + 2) % 4]};
                                    KvArray<KvMeshElem2dHandle, 128> found;
                                    m.FindElem2dIncludingNodes(found, 3, three);
                                    int n = 0;
                                    KvMeshElem2dHandle one;
                                    for (KvMeshElem2dHandle h : found) {
                                        const KvMeshElem2d* q = m.GetElem2d(h);
                                        if (q->GetType() != KVMESH_QUAD || q->elem3dList.GetN() == 0) continue;
                                        one = h;
                                        ++n;
                                    }
                                    EXPECT_EQ(hints.nShearQuad[f][c], std::min(n, 2))
                                        << "face " << f << " corner " << c;
                                    if (n == 1) {
                                        EXPECT_EQ(hints.shearQuad[f][c], one);
                                    }
                                    nShear += n;
                                }
                            }
                            // The cap the peel of a half-exposed face starts from.
                            for (int i = 0; i < nAlone; ++i) {
                                const int f = aloneProblem[i];
                                if (alone[f].problem != KvPotentialHexQuadInfo::HALFEXPOSURE) continue;
                                const auto onlyTriangle = [&](int a, int b, int c, int users) {
                                    const KvMeshNodeHandle tri[3] = {face[f][a % 4], face[f][b % 4], face[f][c % 4]};
                                    KvArray<KvMeshElem2dHandle, 128> found;
                                    if (!m.FindElem2dIncludingNodes(found, 3, tri) || found.GetN() != 1) return false;
                                    const KvMeshElem2d* t = m.GetElem2d(found[0]);
                                    return t->GetType() == KVMESH_TRI && t->elem3dList.GetN() == users;
                                };
                                int cap = -1;
                                for (int t = 0; t < 4 && cap < 0; ++t)
                                    if (onlyTriangle(t, t + 1, t + 2, 2) && onlyTriangle(t, t + 2, t + 3, 1)) cap = t;
                                if (repeat == 0) {
                                    EXPECT_EQ(hints.halfCap[f], cap) << "face " << f;
                                    nCap += cap >= 0 ? 1 : 0;
                                } else {
                                    EXPECT_EQ(hints.halfCap[f], KvMeshHexFaceHints::kUnknown);
                                }
                            }
                            EXPECT_EQ(sharedOut, aloneOut);
                            for (int i = 0; i < nAlone; ++i) {
                                ASSERT_EQ(sharedProblem[i], aloneProblem[i]);
                                EXPECT_TRUE(same(shared[aloneProblem[i]], alone[aloneProblem[i]])) << "face " << i;
                                kinds.insert(alone[aloneProblem[i]].problem);
                            }
                        }
                        ++nCandidate;
                    }
                }
            }
        }
        EXPECT_GT(nCandidate, 0);
    }
    EXPECT_GT(nSideAnswer[0], 0);
    EXPECT_GT(nSideAnswer[1], 0);
    EXPECT_GT(nCap, 0);
    EXPECT_GT(nShear, 0);
    // Each kind of clash the forcing repairs was met.
    for (int kind : {int(KvPotentialHexQuadInfo::SHARETHREENODES), int(KvPotentialHexQuadInfo::SHAREDIAGONAL),
                     int(KvPotentialHexQuadInfo::EDGEBECOMESDIAGONAL), int(KvPotentialHexQuadInfo::HALFEXPOSURE)})
        EXPECT_TRUE(kinds.count(kind)) << kind;
}

}  // namespace
