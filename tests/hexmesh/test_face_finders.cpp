// The non-conformal quadrilateral finder and the exterior face finder.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "foundation/parallel.h"
#include "hexmesh/exterior_face_finder.h"
#include "hexmesh/non_conformal_quad_finder.h"
#include "hexmesh/region_transfer.h"
#include "tests/hexmesh/merge_fixtures.h"

using namespace kvtest;

namespace {

using Quad = std::vector<KvMeshNodeHandle>;

std::vector<Quad> FindNonConformal(const KvHexDominantMesh& m, const KvBulkElem3dStore* bulk, int nThread,
                                   const KvKeyStore* key = nullptr, const KvKeyStore* index = nullptr) {
    KvMeshNonConformalQuadFinder f;
    f.Make(m, bulk, nThread, key, index);
    std::vector<Quad> out;
    for (int64_t i = 0; i < f.GetNumNonConformalQuad(); ++i) {
        KvMeshNodeHandle q[4];
        EXPECT_TRUE(f.GetNonConformalQuad(q, i));
        out.emplace_back(q, q + 4);
    }
    return out;
}

// fn(split, tetsInBulk, nThread) for each way of splitting the hex's top,
// of holding the tets, and of collecting.
template <typename Fn>
void ForEachHexUnderTetsCase(Fn fn) {
    for (int split : {0, 1})
        for (bool tetsInBulk : {false, true})
            for (int nThread : {1, 4}) {
                SCOPED_TRACE("split " + std::to_string(split) + (tetsInBulk ? " bulk" : " mesh") + " threads " +
                             std::to_string(nThread));
                fn(split, tetsInBulk, nThread);
            }
}

}  // namespace

// A quadrilateral met by two triangles is reported once, starting from an
// end of the diagonal the triangles share, wherever the elements are held
// and however many threads collect.
TEST(NonConformalQuadFinder, QuadMetByTwoTrianglesIsReportedFromTheirDiagonal) {
    ForEachHexUnderTetsCase([](int split, bool tetsInBulk, int nThread) {
        KvHexDominantMesh m;
        KvBulkElem3dStore bulk;
        const HexUnderTets f = AddHexUnderTets(m, tetsInBulk ? &bulk : nullptr, split);
        const KvMeshNodeHandle* q = f.quad;
        const Quad expected = split == 0 ? Quad{q[0], q[1], q[2], q[3]} : Quad{q[1], q[2], q[3], q[0]};
        const std::vector<Quad> records = FindNonConformal(m, &bulk, nThread);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], expected);
    });
}

// A found quad carries the triangles on its diagonal as the mesh's own
// search finds them, side of corner 1 first; triangles of stored tets have
// no elem2d to carry.
TEST(NonConformalQuadFinder, RecordCarriesTheHalvesMetOnMeshElements) {
    ForEachHexUnderTetsCase([](int split, bool tetsInBulk, int nThread) {
        KvHexDominantMesh m;
        KvBulkElem3dStore bulk;
        AddHexUnderTets(m, tetsInBulk ? &bulk : nullptr, split);
        KvMeshNonConformalQuadFinder f;
        f.Make(m, &bulk, nThread);
        ASSERT_EQ(f.GetNumNonConformalQuad(), 1);
        KvMeshNodeHandle q[4];
        KvMeshElem2dHandle half[2];
        ASSERT_TRUE(f.GetNonConformalQuad(q, 0));
        ASSERT_TRUE(f.GetNonConformalQuadHalves(half, 0));
        EXPECT_FALSE(f.GetNonConformalQuadHalves(half, 1));
        const KvMeshNodeHandle side[2][3] = {{q[0], q[1], q[2]}, {q[2], q[3], q[0]}};
        for (int k = 0; k < 2; ++k) {
            if (tetsInBulk) {
                EXPECT_TRUE(half[k].IsNull());
            } else {
                EXPECT_FALSE(half[k].IsNull());
                EXPECT_EQ(half[k], m.FindElem2dFromNodeList(KVMESH_TRI, side[k]));
            }
        }
    });
}

// Only tetrahedra in the mesh, the hexahedron in the store: its quad is
// still found (a mesh of tetrahedra alone has none to find).
TEST(NonConformalQuadFinder, QuadOfAStoredHexBesideTetsInTheMesh) {
    for (int split : {0, 1})
        for (int nThread : {1, 2}) {
            SCOPED_TRACE("split " + std::to_string(split) + " threads " + std::to_string(nThread));
            KvHexDominantMesh m;
            const HexUnderTets f = AddHexUnderTets(m, nullptr, split);
            EXPECT_EQ(FindNonConformal(m, nullptr, nThread).size(), 1u);
            KvBulkElem3dStore bulk;
            ASSERT_TRUE(bulk.MoveElem3dToBulk(m, f.hex));
            const std::vector<Quad> records = FindNonConformal(m, &bulk, nThread);
            ASSERT_EQ(records.size(), 1u);
            const KvMeshNodeHandle* q = f.quad;
            const std::set<KvMeshNodeHandle> diagonal = {records[0][0], records[0][2]};
            const std::set<KvMeshNodeHandle> shared =
                split == 0 ? std::set<KvMeshNodeHandle>{q[0], q[2]} : std::set<KvMeshNodeHandle>{q[1], q[3]};
            EXPECT_EQ(diagonal, shared);
            EXPECT_TRUE(FindNonConformal(m, nullptr, nThread).empty());  // the tets alone
        }
}

TEST(NonConformalQuadFinder, QuadsMetByTheSameQuadOrByNothingAreNotReported) {
    KvHexDominantMesh block;
    AddHexBlock(block, 2);
    EXPECT_TRUE(FindNonConformal(block, nullptr, 2).empty());

    KvHexDominantMesh single;
    AddHexBlock(single, 1);
    EXPECT_TRUE(FindNonConformal(single, nullptr, 1).empty());

    // Half of the block in the store: the shared quads still pair up.
    KvHexDominantMesh half;
    AddHexBlock(half, 2);
    KvBulkElem3dStore bulk;
    KvMeshElem3dHandle h = half.FindNextElem3d(KvMeshElem3dHandle());
    for (int moved = 0; moved < 4; ++moved) {
        const KvMeshElem3dHandle next = half.FindNextElem3d(h);
        ASSERT_TRUE(bulk.MoveElem3dToBulk(half, h));
        h = next;
    }
    EXPECT_TRUE(FindNonConformal(half, &bulk, 2).empty());
}

// Exclusions narrow only the matching: the triangles alone still find the
// quad, and nothing is found once every element is excluded.
TEST(NonConformalQuadFinder, ExcludedElementsCollectButDoNotMatch) {
    KvHexDominantMesh inMesh;
    const HexUnderTets f = AddHexUnderTets(inMesh, nullptr, 0);
    KvKeyStore hexOnly(16), all(16);
    hexOnly.AddKey(inMesh.GetElem3dSearchKey(f.hex));
    for (KvMeshElem3dHandle h = inMesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = inMesh.FindNextElem3d(h))
        all.AddKey(inMesh.GetElem3dSearchKey(h));
    EXPECT_EQ(FindNonConformal(inMesh, nullptr, 1, &hexOnly).size(), 1u);
    EXPECT_TRUE(FindNonConformal(inMesh, nullptr, 1, &all).empty());

    KvHexDominantMesh m;
    KvBulkElem3dStore bulk;
    const HexUnderTets g = AddHexUnderTets(m, &bulk, 0);
    KvKeyStore hexKey(16), bothRecords(16);
    hexKey.AddKey(m.GetElem3dSearchKey(g.hex));
    bothRecords.AddKey(0);
    bothRecords.AddKey(1);
    EXPECT_EQ(FindNonConformal(m, &bulk, 1, &hexKey).size(), 1u);
    EXPECT_TRUE(FindNonConformal(m, &bulk, 1, &hexKey, &bothRecords).empty());
}

// Quads on one diagonal, held in the store, with a tetrahedron whose faces
// share that diagonal. The same quad three times leaves one waiting; a
// quad on the same diagonal but other corners keeps every one of them
// waiting, since none is alone on that diagonal to be taken away.
TEST(NonConformalQuadFinder, QuadsSharingADiagonalWaitInTheOrderTheyCame) {
    struct Case {
        const char* name;
        bool crossing;  // the second hex's quad: a-e-c-f instead of a-b-c-d
        size_t records;
    };
    for (const Case& c : {Case{"same quad thrice", false, 1}, Case{"crossing quad", true, 3}})
        for (int nThread : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(nThread));
            KvHexDominantMesh m;
            KvBulkElem3dStore bulk;
            int placed = 0;
            auto node = [&m, &placed] {
                ++placed;
                return m.AddNode(KvVec3(placed, placed % 3, placed % 5));
            };
            const KvMeshNodeHandle a = node(), b = node(), cc = node(), d = node(), e = node(), f = node();
            const KvMeshNodeHandle quads[3][4] = {{a, b, cc, d}, {a, c.crossing ? e : b, cc, c.crossing ? f : d},
                                                  {a, b, cc, d}};
            for (const auto& q : quads) {
                const KvMeshNodeHandle hex[8] = {q[0], q[1], q[2], q[3], node(), node(), node(), node()};
                ASSERT_TRUE(bulk.AddElem3d(m, KVMESH_HEX, hex, -1));
            }
            const KvMeshNodeHandle tet[4] = {a, cc, node(), node()};
            ASSERT_TRUE(bulk.AddElem3d(m, KVMESH_TET, tet, -1));
            const std::vector<Quad> records = FindNonConformal(m, &bulk, nThread);
            ASSERT_EQ(records.size(), c.records);
            for (const Quad& r : records) EXPECT_TRUE(r[0] == a || r[0] == cc);  // from the shared diagonal
            if (c.crossing) {
                EXPECT_TRUE(records[1][1] == e || records[1][1] == f);
            }
        }
}

TEST(NonConformalQuadFinder, CollectsOnTheCallerWhenNoThreadCanBeStarted) {
    KvHexDominantMesh m;
    const HexUnderTets f = AddHexUnderTets(m, nullptr, 1);
    KvFailNextThreadStarts = 1;
    const std::vector<Quad> records = FindNonConformal(m, nullptr, 2);
    EXPECT_EQ(KvFailNextThreadStarts.load(), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], f.quad[1]);
}

// The self-test passes on a hexahedron beside tetrahedra. Without a store
// the elements are all back in the mesh afterwards; a given store keeps
// what the test pushed into it.
TEST(NonConformalQuadFinder, SelfTestPasses) {
    for (bool withStore : {false, true}) {
        KvHexDominantMesh m;
        KvBulkElem3dStore bulk;
        AddHexUnderTets(m, nullptr, 0);
        KVRESULT ok = KVERR;
        const std::string out =
            CapturedOutput([&] { ok = KvMeshNonConformalQuadFinder().Verify(m, withStore ? &bulk : nullptr, 2); });
        EXPECT_TRUE(ok) << out;
        EXPECT_NE(out.find("Number of non-conformal quads agreed.\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Testing bulk data structure.\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Verification passed.\n"), std::string::npos) << out;
        EXPECT_EQ(m.GetNumElem3d() + bulk.GetNumElem3d(), 3);
        if (!withStore) {
            EXPECT_NEAR(TotalVolume(m), 1.0 + 1.0 / 3.0, 1e-12);
        }
    }
}

// ---- Exterior faces -----------------------------------------------------------------

namespace {

// Two unit hexahedra side by side; the second in the store when one is
// given, its corners listed from another corner when rotated.
void AddHexPair(KvHexDominantMesh& m, KvBulkElem3dStore* bulk, bool rotated) {
    std::vector<KvVec3> p;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) p.emplace_back(i, j, k);
    const std::vector<KvMeshNodeHandle> n = AddNodes(m, p);
    auto hex = [&](int i0, int turn, KvMeshNodeHandle h[8]) {
        const std::vector<KvVec3> unit = UnitCubeCorners();
        for (int k = 0; k < 8; ++k) {
            const KvVec3& c = unit[static_cast<size_t>((k + turn) % 4 + (k / 4) * 4)];
            h[k] = n[static_cast<size_t>(i0 + static_cast<int>(c.x) + 3 * (static_cast<int>(c.y) + 2 * static_cast<int>(c.z)))];
        }
    };
    KvMeshNodeHandle first[8], second[8];
    hex(0, 0, first);
    hex(1, rotated ? 1 : 0, second);
    EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, first).IsNull());
    if (bulk)
        EXPECT_TRUE(bulk->AddElem3d(m, KVMESH_HEX, second, -1));
    else
        EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, second).IsNull());
}

int CountOfSize(const KeyTupleSet& s, size_t n) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [n](const KeyTuple& k) { return k.size() == n; }));
}

}  // namespace

// What stays exterior, the same for thread counts 0, 1 and 8.
TEST(ExteriorFaceFinder, FacesEnteredTwiceCancel) {
    struct Case {
        const char* what;
        std::function<void(KvHexDominantMesh&, KvBulkElem3dStore&)> build;
        int nTriangle;
        int nQuad;
    };
    auto tets = [](KvHexDominantMesh& m, int n) {
        const auto p = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}});
        for (int i = 0; i < n; ++i) AddPositiveTet(m, p[0], p[1], p[2], p[3 + i]);
    };
    const Case cases[] = {
        {"one tet", [&](KvHexDominantMesh& m, KvBulkElem3dStore&) { tets(m, 1); }, 4, 0},
        {"two tets on a face", [&](KvHexDominantMesh& m, KvBulkElem3dStore&) { tets(m, 2); }, 6, 0},
        {"hex beside hex", [](KvHexDominantMesh& m, KvBulkElem3dStore&) { AddHexPair(m, nullptr, false); }, 0, 10},
        {"hex beside a stored hex", [](KvHexDominantMesh& m, KvBulkElem3dStore& b) { AddHexPair(m, &b, false); }, 0,
         10},
        {"hex beside a stored hex listed from another corner",
         [](KvHexDominantMesh& m, KvBulkElem3dStore& b) { AddHexPair(m, &b, true); }, 0, 10},
        {"quad against two tets", [](KvHexDominantMesh& m, KvBulkElem3dStore&) { AddHexUnderTets(m, nullptr, 0); }, 4,
         5},
        {"quad against two stored tets",
         [](KvHexDominantMesh& m, KvBulkElem3dStore& b) { AddHexUnderTets(m, &b, 1); }, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvHexDominantMesh m;
        KvBulkElem3dStore bulk;
        c.build(m, bulk);
        const KeyTupleSet one = FindExteriorKeys(m, &bulk, 1);
        EXPECT_EQ(CountOfSize(one, 3), c.nTriangle);
        EXPECT_EQ(CountOfSize(one, 4), c.nQuad);
        EXPECT_EQ(FindExteriorKeys(m, &bulk, 0), one);
        EXPECT_EQ(FindExteriorKeys(m, &bulk, 8), one);
    }
}

// The quadrilateral met by two triangles and those triangles are all
// interior, and the finder keeps no table of them after Make.
TEST(ExteriorFaceFinder, QuadAgainstTwoTrianglesIsNotExterior) {
    for (int split : {0, 1}) {
        KvHexDominantMesh m;
        const HexUnderTets f = AddHexUnderTets(m, nullptr, split);
        KvMeshExteriorFaceFinder finder;
        const std::string out = CapturedOutput([&] { finder.Make(m, nullptr, 2); });
        EXPECT_EQ(out, "KvMeshExteriorFaceFinder::Make 54\nKvMeshExteriorFaceFinder::Make 86\n");
        const KvMeshNodeHandle* q = f.quad;
        const KvMeshNodeHandle half[2][3] = {{q[0], q[1], q[2]}, {q[1], q[2], q[3]}};
        EXPECT_FALSE(finder.IsExteriorFace(m, 4, q));
        EXPECT_FALSE(finder.IsExteriorFace(m, 3, half[split]));
        const KvMeshNodeHandle side[3] = {q[0], q[1], f.apex};
        EXPECT_TRUE(finder.IsExteriorFace(m, 3, side));
        EXPECT_EQ(finder.nonConformalQuadTable.GetN(), 0);
    }
}

// The exterior of a block of tets is a sphere: V - E + F = 2.
TEST(ExteriorFaceFinder, ClosedTetBallHasASphereForExterior) {
    for (bool inBulk : {false, true}) {
        KvHexDominantMesh m;
        AddTetBlock(m, 3);
        KvBulkElem3dStore bulk;
        if (inBulk) KvMeshPushAllToBulk(m, &bulk);
        const KeyTupleSet faces = FindExteriorKeys(m, &bulk, 2);
        std::set<uint32_t> vertices;
        std::set<std::pair<uint32_t, uint32_t>> edges;
        for (const KeyTuple& t : faces) {
            ASSERT_EQ(t.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                vertices.insert(t[i]);
                edges.insert({std::min(t[i], t[(i + 1) % 3]), std::max(t[i], t[(i + 1) % 3])});
            }
        }
        EXPECT_EQ(faces.size(), 6u * 9 * 2);
        EXPECT_EQ(static_cast<int>(vertices.size() + faces.size()) - static_cast<int>(edges.size()), 2);
    }
}

// Faces are made only where none exists; made faces are exterior.
TEST(ExteriorFaceFinder, MakesTheMissingExteriorFacesOnly) {
    KvHexDominantMesh m;
    AddTetBlock(m, 2);
    KvBulkElem3dStore bulk;
    KvMeshPushAllToBulk(m, &bulk);
    ASSERT_EQ(m.GetNumElem2d(), 0);
    KvMeshExteriorFaceFinder f;
    CapturedOutput([&] { f.Make(m, &bulk, 1); });
    KvMeshElem2dList made;
    f.MakeExteriorElem2d(made, m);
    EXPECT_EQ(made.GetN(), 6 * 4 * 2);
    EXPECT_EQ(m.GetNumElem2d(), 6 * 4 * 2);
    for (KvMeshElem2dHandle h : made) EXPECT_TRUE(f.IsExteriorElem2d(m, h));
    f.MakeExteriorElem2d(made, m);
    EXPECT_EQ(made.GetN(), 0);

    // A stored hexahedron: its quads are made with a diagonal as corners 0, 2.
    KvHexDominantMesh h;
    KvBulkElem3dStore hexStore;
    AddHexPair(h, &hexStore, true);
    KvMeshExteriorFaceFinder g;
    CapturedOutput([&] { g.Make(h, &hexStore, 2); });
    g.MakeExteriorElem2d(made, h);
    EXPECT_EQ(made.GetN(), 5);
    for (KvMeshElem2dHandle q : made) {
        EXPECT_EQ(h.GetElem2d(q)->GetType(), KVMESH_QUAD);
        EXPECT_NEAR(h.GetElem2dArea(q), 1.0, 1e-12);
    }
}

// A quadrilateral that is really a triangle, and faces with too few or too
// many corners.
TEST(ExteriorFaceFinder, DegenerateFaces) {
    KvHexDominantMesh m;
    const auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}});
    KvMeshExteriorFaceFinder f;
    const KvMeshNodeHandle quad[4] = {n[0], n[1], n[1], n[2]};
    f.AddFace(m, 4, quad, 1, 1);
    const KvMeshNodeHandle tri[3] = {n[0], n[1], n[2]};
    EXPECT_TRUE(f.IsExteriorFace(m, 3, tri));
    EXPECT_EQ(f.quadTable.GetN(), 0);
    const KvMeshNodeHandle flat[3] = {n[3], n[3], n[4]};
    f.AddFace(m, 3, flat, 1, 1);
    EXPECT_EQ(f.triangleTable.GetN(), 1);
    EXPECT_FALSE(f.IsExteriorFace(m, 2, tri));
    const KvMeshNodeHandle five[5] = {n[0], n[1], n[2], n[3], n[4]};
    EXPECT_FALSE(f.IsExteriorFace(m, 5, five));
    // The same triangle again, listed from another corner, cancels.
    const KvMeshNodeHandle again[3] = {n[2], n[0], n[1]};
    f.AddFace(m, 3, again, 1, 0);
    EXPECT_FALSE(f.IsExteriorFace(m, 3, tri));
}

namespace {

// The finder's tables in their walk order, quads with their stored diagonal.
std::vector<KeyTuple> OrderedTables(const KvHexDominantMesh& m, const KvBulkElem3dStore* bulk, int nThread) {
    KvMeshExteriorFaceFinder f;
    CapturedOutput([&] { f.Make(m, bulk, nThread); });
    std::vector<KeyTuple> out;
    f.triangleTable.ForEach([&](const auto& e) { out.emplace_back(std::begin(e.key), std::end(e.key)); });
    f.quadTable.ForEach([&](const auto& e) {
        out.emplace_back(std::begin(e.key), std::end(e.key));
        out.push_back({e.value.key0, e.value.key2});
    });
    return out;
}

}  // namespace

// One walk on one thread, two passes on two: the same tables in the same
// order. Each hex's top elem2d, made before the hex, runs the other way
// round from the element's face, and a tet stands on the top's diagonal
// only: the quad is split, both halves stay exterior, and as its corner
// keys lie 48 apart the halves share a bucket, so their order shows which
// corner order they went in by (the elem2d's, as in the triangle pass).
TEST(ExteriorFaceFinder, TableOrderIsTheSameForOneAndTwoThreads) {
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "tets in the store" : "all in the mesh");
        KvHexDominantMesh m;
        KvBulkElem3dStore bulk;
        int spare = 0;
        for (int i = 0; i < 4; ++i) {
            std::vector<KvMeshNodeHandle> c;
            for (const KvVec3& p : UnitCubeCorners()) {
                c.push_back(m.AddNode(p + KvVec3(3.0 * i, 0, 0)));
                if (p.z > 0)  // keys 48 apart: the halves' key sums meet in one bucket of 1, 2, 3, 4, 8 or 16
                    for (int k = 0; k < 47; ++k) m.AddNode(KvVec3(-10.0 - spare++, 0, 0));
            }
            const KvMeshNodeHandle top[4] = {c[4 + i], c[4 + (i + 1) % 4], c[4 + (i + 2) % 4], c[4 + (i + 3) % 4]};
            ASSERT_FALSE(m.AddElem2d(KVMESH_QUAD, top).IsNull());
            ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, c.data()).IsNull());
            const KvMeshNodeHandle p = m.AddNode(KvVec3(3.0 * i + 0.5, 0.5, 2.0));
            const KvMeshNodeHandle q = m.AddNode(KvVec3(3.0 * i + 0.6, 0.4, 2.5));
            PlacePositiveTet(m, stored ? &bulk : nullptr, c[4 + i % 2], c[6 + i % 2], p, q);
        }
        const std::vector<KeyTuple> one = OrderedTables(m, &bulk, 1);
        ASSERT_EQ(one.size(), 4u * (2 + 4 + 2 * 5));
        EXPECT_EQ(std::count_if(one.begin(), one.end(), [](const KeyTuple& k) { return k.size() == 3; }), 4 * 6);
        EXPECT_EQ(OrderedTables(m, &bulk, 2), one);
        EXPECT_EQ(OrderedTables(m, &bulk, 0), one);
        // The half on the corner after the diagonal's start in the elem2d's
        // order (the found record's) went in, and so stays, first.
        const std::vector<Quad> found = FindNonConformal(m, &bulk, 1);
        ASSERT_EQ(found.size(), 4u);
        auto place = [&](const Quad& q, int a, int b, int c) {
            KeyTuple t = {m.GetNode(q[a])->searchKey, m.GetNode(q[b])->searchKey, m.GetNode(q[c])->searchKey};
            std::sort(t.begin(), t.end());
            return std::find(one.begin(), one.end(), t) - one.begin();
        };
        for (const Quad& q : found) EXPECT_LT(place(q, 0, 1, 2), place(q, 2, 3, 0));
    }
}
