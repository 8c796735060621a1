#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "meshopt/mesh_quality.h"
#include "tests/hexgen/hexgen_fixtures.h"

namespace {

using Candidate = KvTetToHdomConverter::HexCandidate;
using HexCornerNodes = std::array<KvMeshNodeHandle, 8>;

// The 24 rotations of the unit cube as node permutations of the hexahedron
// order: every signed permutation of the axes with determinant +1, applied
// about the centre.
std::vector<std::array<int, 8>> CubeRotations() {
    const std::vector<KvVec3> corner = kvtest::UnitCubeCorners();
    std::vector<std::array<int, 8>> out;
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const int parity[6] = {1, -1, -1, 1, 1, -1};
    for (int p = 0; p < 6; ++p)
        for (int signs = 0; signs < 8; ++signs) {
            int det = parity[p];
            for (int a = 0; a < 3; ++a) det *= (signs >> a & 1) ? -1 : 1;
            if (det != 1) continue;
            std::array<int, 8> map{};
            for (int i = 0; i < 8; ++i) {
                KvVec3 q;
                for (int a = 0; a < 3; ++a) {
                    const double c = corner[static_cast<size_t>(i)][perm[p][a]] - 0.5;
                    q[a] = ((signs >> a & 1) ? -c : c) + 0.5;
                }
                for (int j = 0; j < 8; ++j)
                    if (corner[static_cast<size_t>(j)] == q) map[static_cast<size_t>(i)] = j;
            }
            out.push_back(map);
        }
    return out;
}

TEST(HexCandidateSearch, SameHexUnderTheTwentyFourRotationsOnly) {
    HexCornerNodes a;
    for (uint32_t i = 0; i < 8; ++i) a[i] = KvMeshNodeHandle(10 + i);
    const std::vector<std::array<int, 8>> rotations = CubeRotations();
    ASSERT_EQ(rotations.size(), 24u);
    std::set<std::array<int, 8>> distinct(rotations.begin(), rotations.end());
    EXPECT_EQ(distinct.size(), 24u);
    for (const auto& r : rotations) {
        HexCornerNodes b;
        for (int i = 0; i < 8; ++i) b[static_cast<size_t>(r[static_cast<size_t>(i)])] = a[static_cast<size_t>(i)];
        EXPECT_EQ(KvTetToHdomConverter::IsSameHexCandidate(a.data(), b.data()), 1);
    }
    const int mirror[8] = {4, 5, 6, 7, 0, 1, 2, 3};
    const int other[8] = {0, 1, 2, 3, 5, 6, 7, 4};  // the same nodes, the top turned
    HexCornerNodes m, o, foreign = a;
    for (int i = 0; i < 8; ++i) {
        m[static_cast<size_t>(i)] = a[static_cast<size_t>(mirror[i])];
        o[static_cast<size_t>(i)] = a[static_cast<size_t>(other[i])];
    }
    foreign[5] = KvMeshNodeHandle(99);
    EXPECT_EQ(KvTetToHdomConverter::IsSameHexCandidate(a.data(), m.data()), 0);
    EXPECT_EQ(KvTetToHdomConverter::IsSameHexCandidate(a.data(), o.data()), 0);
    EXPECT_EQ(KvTetToHdomConverter::IsSameHexCandidate(a.data(), foreign.data()), 0);
    EXPECT_EQ(KvTetToHdomConverter::IsSameHexCandidate(foreign.data(), a.data()), 0);
}

using Found = std::set<std::tuple<int32_t, int32_t, std::vector<uint32_t>, double>>;

// The candidates kept by a search on the given number of threads.
Found Search(const KvHexDominantMesh& m, int nThread, const KvHdomCandidateThreshold& threshold = {}) {
    KvTetToHdomConverter converter;
    std::unique_ptr<KvTetToHdomConverter::CandidateStore[]> store(new KvTetToHdomConverter::CandidateStore[nThread]);
    kvtest::CapturedOutput([&] { converter.SearchHexCandidate(&m, threshold, nThread, store.get()); });
    Found out;
    for (int t = 0; t < nThread; ++t)
        for (int64_t k = 0; k < store[t].GetN(); ++k) {
            const Candidate& c = store[t][k];
            if (c.dropped) continue;
            std::vector<uint32_t> key;
            for (KvMeshNodeHandle h : c.node) key.push_back(m.GetNode(h)->searchKey);
            out.insert({c.elemRank, c.proposalRank, key, c.score});
        }
    return out;
}

// Every tet of a cube of six proposes the cube; only the first element's
// proposal is kept, on any number of threads.
// The table of published candidates answers by the hash alone: every
// candidate added with it is met, across growth and among collisions, and
// the walk stops at the first the caller accepts.
TEST(HexCandidateSearch, PublishedTableMeetsEveryCandidateOfAHash) {
    using Table = KvTetToHdomConverter::DuplicateTable;
    std::vector<Candidate> c(300);
    HexCornerNodes n;
    for (int i = 0; i < 8; ++i) n[static_cast<size_t>(i)] = KvMeshNodeHandle(static_cast<uint32_t>(10 + i));
    HexCornerNodes turned = n;
    std::rotate(turned.begin(), turned.begin() + 3, turned.end());
    EXPECT_EQ(Table::HashOf(n.data()), Table::HashOf(turned.data()));
    n[7] = KvMeshNodeHandle(99);
    EXPECT_NE(Table::HashOf(n.data()), Table::HashOf(turned.data()));

    // Hashes of few values: many candidates share each, and the slots they
    // probe run into one another's.
    Table table;
    auto hashOf = [](size_t i) { return uint64_t{i % 7} << 40; };
    for (size_t i = 0; i < c.size(); ++i) {
        c[i].elemRank = static_cast<int32_t>(i);
        ASSERT_TRUE(table.Add(hashOf(i), &c[i]));
    }
    for (uint64_t h = 0; h < 8; ++h) {
        std::vector<int32_t> met;
        EXPECT_FALSE(table.Any(h << 40, [&met](const Candidate* x) {
            met.push_back(x->elemRank);
            return false;
        }));
        std::sort(met.begin(), met.end());
        std::vector<int32_t> want;
        for (size_t i = 0; i < c.size(); ++i)
            if (hashOf(i) == h << 40) want.push_back(static_cast<int32_t>(i));
        EXPECT_EQ(met, want) << h;
    }
    int calls = 0;
    EXPECT_TRUE(table.Any(hashOf(3), [&calls](const Candidate* x) {
        ++calls;
        return x->elemRank % 7 == 3;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(Table().Any(0, [](const Candidate*) { return true; }));
}

TEST(HexCandidateSearch, AHexProposedByManyElementsIsKeptOnceFromTheFirst) {
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> b = kvtest::AddTetBlock(m, 1);
    const KvMeshNodeHandle cube[8] = {b[0], b[2], b[3], b[1], b[4], b[6], b[7], b[5]};
    const Found one = Search(m, 1);
    int copies = 0;
    for (const auto& [rank, proposal, key, score] : one) {
        KvMeshNodeHandle h[8];
        for (int i = 0; i < 8; ++i) h[i] = m.FindNodeFromSearchKey(key[static_cast<size_t>(i)]);
        if (!KvTetToHdomConverter::IsSameHexCandidate(cube, h)) continue;
        ++copies;
        EXPECT_EQ(rank, 0);
        EXPECT_DOUBLE_EQ(score, 1.0);
    }
    EXPECT_GE(copies, 1);
    for (int nThread : {2, 6, 8}) EXPECT_EQ(Search(m, nThread), one) << nThread;
}

TEST(HexCandidateSearch, ShakenBlocksKeepTheSameCandidatesOnAnyNumberOfThreads) {
    KvHexDominantMesh m;
    kvtest::AddShakenTetBlock(m, 4, 0.15);
    const Found one = Search(m, 1);
    EXPECT_GT(one.size(), 64u);
    for (int nThread : {2, 5, 8}) EXPECT_EQ(Search(m, nThread), one) << nThread;
}

// A hundred thousand tets: the threads meet the same hexahedra often.
TEST(HexCandidateSearch, ALargeMeshIsSearchedAlikeOnEightThreads) {
    KvHexDominantMesh m;
    kvtest::AddShakenTetBlock(m, 26, 0.15);
    ASSERT_GT(m.GetNumTet(), 100000);
    const Found eight = Search(m, 8);
    EXPECT_GT(eight.size(), 10000u);
    EXPECT_EQ(Search(m, 1), eight);
}

// The search by its definition, one element after another: every proposal
// numbered, kept when it passes the quality, assembly and conformity tests
// and no earlier element kept the same hexahedron.
Found SearchByDefinition(const KvHexDominantMesh& m, const KvHdomCandidateThreshold& threshold) {
    const KvMeshQuality quality;
    std::vector<std::pair<int32_t, HexCornerNodes>> kept;
    Found out;
    int32_t rank = 0;
    for (auto e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e), ++rank) {
        if (m.GetElem3d(e)->GetType() != KVMESH_TET) continue;
        std::vector<KvMeshNodeHandle> proposed;
        KvMeshHexNodeList list;
        for (int k = 0; k < 4; ++k) {
            m.GetPotentialHexNodeAroundTetFace(list, e, k);
            proposed.insert(proposed.end(), list.begin(), list.end());
        }
        for (int k = 0; k < 6; ++k) {
            m.GetPotentialHexNodeAroundTetEdge(list, e, k);
            proposed.insert(proposed.end(), list.begin(), list.end());
        }
        m.GetPotentialHexNodeAroundTet(list, e);
        proposed.insert(proposed.end(), list.begin(), list.end());
        for (size_t g = 0; g + 8 <= proposed.size(); g += 8) {
            const KvMeshNodeHandle* node = &proposed[g];
            double score = 0.0;
            if (!quality.GetHdomCandidateQuality(&m, score, KVMESH_HEX, node, threshold, nullptr) ||
                !m.IsHexPrismAssemblable(KVMESH_HEX, node) || !m.IsHexPrismConformed(KVMESH_HEX, node))
                continue;
            bool earlier = false;
            for (const auto& [r, other] : kept)
                earlier = earlier || (r < rank && KvTetToHdomConverter::IsSameHexCandidate(other.data(), node));
            if (earlier) continue;
            HexCornerNodes h;
            std::copy(node, node + 8, h.begin());
            kept.emplace_back(rank, h);
            std::vector<uint32_t> key;
            for (KvMeshNodeHandle n : h) key.push_back(m.GetNode(n)->searchKey);
            out.insert({rank, static_cast<int32_t>(g / 8), key, score});
        }
    }
    return out;
}

// Proposal ranks only order one element's candidates: each becomes its
// place among the element's kept ones.
Found InProposalOrder(const Found& found) {
    Found out;
    int32_t element = -1, place = 0;
    for (const auto& [rank, proposal, key, score] : found) {
        place = rank == element ? place + 1 : 0;
        element = rank;
        out.insert({rank, place, key, score});
    }
    return out;
}

// Shaken cubes give faces whose candidates all fail at the tet's own corner
// and faces whose candidates pass; the shaken grid of five tets per cube has
// inner tets, whose two candidates per row share their first node only.
// The same grid turned half a turn lies against its mesh order: the search,
// which walks the elements by place, meets later elements' copies of a
// hexahedron first. Thresholds on both sides of the default.
TEST(HexCandidateSearch, TheSearchKeepsWhatItsDefinitionKeeps) {
    KvHexDominantMesh block, grid, turned;
    kvtest::AddShakenTetBlock(block, 3, 0.3);
    auto shaken = [](int i, int j, int k) {
        const double s = 0.2 * std::sin(7.0 * i + 3.0 * j + 5.0 * k);
        return KvVec3(i + s, j - s, k + 0.5 * s);
    };
    kvtest::AddTetGrid(grid, 3, 3, 3, shaken);
    kvtest::AddTetGrid(turned, 3, 3, 3, [&](int i, int j, int k) {
        const KvVec3 p = shaken(i, j, k);
        return KvVec3(-p.x, -p.y, p.z);
    });
    for (const KvHexDominantMesh* m : {&block, &grid, &turned})
        for (double jacobian : {0.2, 0.4, 0.7}) {
            KvHdomCandidateThreshold threshold;
            threshold.scaledJacobian = jacobian;
            const Found expected = InProposalOrder(SearchByDefinition(*m, threshold));
            EXPECT_FALSE(expected.empty()) << jacobian;
            for (int nThread : {1, 4})
                EXPECT_EQ(InProposalOrder(Search(*m, nThread, threshold)), expected) << jacobian << " " << nThread;
        }
}

TEST(HexCandidateSearch, GeneratorsLookOnlyAtTetsAndOnlyKeepPassingCandidates) {
    KvHexDominantMesh m;
    kvtest::AddHexBlock(m, 1);
    KvTetToHdomConverter converter;
    KvTetToHdomConverter::CandidateStore store;
    const KvMeshElem3dHandle hex = m.FindNextElem3d(KvMeshElem3dHandle());
    const KvHdomCandidateThreshold threshold;
    EXPECT_EQ(converter.MakeHexCandidateAroundTetFace(&m, hex, threshold, &store), 1);
    EXPECT_EQ(converter.MakeHexCandidateAroundTetEdge(&m, hex, threshold, &store), 1);
    EXPECT_EQ(converter.MakeHexCandidateAroundTet(&m, hex, threshold, &store), 1);
    EXPECT_EQ(store.GetN(), 0);

    KvHexDominantMesh cube;
    kvtest::AddTetBlock(cube, 1);
    KvHdomCandidateThreshold strict;
    strict.scaledJacobian = 1.01;
    EXPECT_TRUE(Search(cube, 3, strict).empty());
    EXPECT_FALSE(Search(cube, 3).empty());
}

}  // namespace
