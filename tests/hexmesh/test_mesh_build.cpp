#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/memory.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using testing::IsEmpty;

std::vector<KvMeshNodeHandle> Corners(const KvHexDominantMesh& m, KvMeshElem3dHandle h) {
    KvMeshNodeHandle c[8];
    const int n = m.GetElem3d(h)->GetNodeList(c);
    return {c, c + n};
}

std::vector<KvMeshNodeHandle> Corners(const KvHexDominantMesh& m, KvMeshElem2dHandle h) {
    KvMeshNodeHandle c[4];
    const int n = m.GetElem2d(h)->GetNodeList(c);
    return {c, c + n};
}

struct Counts {
    int node, edge, elem2d, elem3d;
    bool operator==(const Counts&) const = default;
};
Counts CountsOf(const KvHexDominantMesh& m) { return {m.GetNumNode(), m.GetNumEdge(), m.GetNumElem2d(), m.GetNumElem3d()}; }
void PrintTo(const Counts& c, std::ostream* os) { *os << c.node << "/" << c.edge << "/" << c.elem2d << "/" << c.elem3d; }

// ---- The mesh object -----------------------------------------------------------

TEST(MeshObject, NewMeshFindsNothingAndCleansUp) {
    KvHexDominantMesh m;
    EXPECT_TRUE(m.FindNodeFromSearchKey(0).IsNull());
    EXPECT_TRUE(m.FindEdgeFromSearchKey(0).IsNull());
    EXPECT_TRUE(m.FindElem2dFromSearchKey(0).IsNull());
    EXPECT_TRUE(m.FindElem3dFromSearchKey(0).IsNull());
    EXPECT_EQ(m.triangleTable.nBucket, 1024);
    EXPECT_EQ(m.edgeMidNodeTable.nBucket, 16);
    EXPECT_STREQ(m.quadTable.name, "Quad");
    EXPECT_EQ(m.autoDelete, 1);
    EXPECT_EQ(m.CleanUp(), 1);
    EXPECT_EQ(CountsOf(m), (Counts{0, 0, 0, 0}));
}

TEST(MeshObject, KeysAreNeverIssuedTwiceAcrossCleanUp) {
    KvHexDominantMesh m;
    AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    m.CleanUp();
    const KvMeshNodeHandle n = m.AddNode(KvVec3(5, 5, 5));
    EXPECT_EQ(m.GetNode(n)->searchKey, 3u);
    EXPECT_TRUE(m.FindNodeFromSearchKey(0).IsNull());
    EXPECT_EQ(m.FindNodeFromSearchKey(3), n);
    EXPECT_EQ(n.value, 0u);  // the slot is reused, the key is not
}

TEST(MeshObject, Elem3dGroupTakesAKeyBetweenElements) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshNodeHandle t1[4] = {n[0], n[1], n[3], n[4]};
    const KvMeshNodeHandle t2[4] = {n[1], n[2], n[3], n[6]};
    const KvMeshElem3dHandle a = m.AddElem3d(KVMESH_TET, t1);
    KvMeshElem3dGroupItem* g = m.CreateElem3dGroup();
    const KvMeshElem3dHandle b = m.AddElem3d(KVMESH_TET, t2);
    EXPECT_EQ(m.GetElem3d(b)->searchKey, m.GetElem3d(a)->searchKey + 2);
    EXPECT_EQ(static_cast<uint32_t>(g->payload.id), m.GetElem3d(a)->searchKey + 1);
}

// Three tets round the cube's diagonal 1-6, as a triangulation hands them
// over: each face made by the first of its tets and given to the next. The
// mesh must be the one AddElem3d builds, with every face in the face table
// once (a face given twice, or made anew, would show as a repeat).
TEST(MeshObject, TetsOnKnownFacesBuildTheMeshOfLookups) {
    KvHexDominantMesh looked, known;
    auto a = AddNodes(looked, kvtest::UnitCubeCorners());
    auto b = AddNodes(known, kvtest::UnitCubeCorners());
    const int tets[3][4] = {{1, 6, 0, 3}, {1, 6, 3, 2}, {1, 6, 5, 0}};
    // Per tet, per corner: the earlier tet and its corner across that face, or -1.
    const int across[3][4][2] = {{{-1, 0}, {-1, 0}, {1, 3}, {2, 2}},
                                 {{-1, 0}, {-1, 0}, {-1, 0}, {0, 2}},
                                 {{-1, 0}, {-1, 0}, {0, 3}, {-1, 0}}};
    KvMeshElem2dHandle face[3][4];
    for (int t = 0; t < 3; ++t) {
        KvMeshNodeHandle na[4], nb[4];
        for (int k = 0; k < 4; ++k) {
            na[k] = a[tets[t][k]];
            nb[k] = b[tets[t][k]];
            const int u = across[t][k][0];
            face[t][k] = u >= 0 && u < t ? face[u][across[t][k][1]] : KvMeshElem2dHandle();
        }
        ASSERT_FALSE(looked.AddElem3d(KVMESH_TET, na).IsNull());
        ASSERT_FALSE(known.AddTetOnKnownFaces(nb, face[t]).IsNull());
        for (int k = 0; k < 4; ++k) ASSERT_FALSE(face[t][k].IsNull()) << "tet " << t << " face " << k;
    }
    EXPECT_EQ(known.GetNumElem2d(), 10);
    EXPECT_EQ(known.GetNumEdge(), looked.GetNumEdge());
    EXPECT_EQ(kvtest::DescribeMesh(known), kvtest::DescribeMesh(looked));
    EXPECT_THAT(CheckMeshInvariants(known), IsEmpty());
    EXPECT_EQ(known.GetElem2d(face[0][2])->elem3dList.GetN(), 2);
}

// The same three tets with the edges the earlier tets hold handed over, as
// a flip's commit hands them, with their faces or without: a handed edge
// must be the tet's edge in its slot and spare the new faces a lookup of
// it, and the edges no earlier tet holds (the diagonal's far sides) must
// still be made once. A slot mix-up shows as an edge of the wrong corners
// in a face, a repeat as an extra edge.
TEST(MeshObject, TetsOnKnownEdgesBuildTheMeshOfLookups) {
    for (const bool withFaces : {true, false}) {
        KvHexDominantMesh looked, known;
        auto a = AddNodes(looked, kvtest::UnitCubeCorners());
        auto b = AddNodes(known, kvtest::UnitCubeCorners());
        const int tets[3][4] = {{1, 6, 0, 3}, {1, 6, 3, 2}, {1, 6, 5, 0}};
        std::vector<KvMeshElem3dHandle> made;
        int nHanded = 0;
        for (int t = 0; t < 3; ++t) {
            KvMeshNodeHandle na[4], nb[4];
            for (int k = 0; k < 4; ++k) na[k] = a[tets[t][k]], nb[k] = b[tets[t][k]];
            KvMeshEdgeHandle edge[6];
            for (int e = 0; e < 6; ++e) {
                const KvMeshNodeHandle p = nb[KvMeshEdgeTable[KVMESH_TET][e][0]];
                const KvMeshNodeHandle q = nb[KvMeshEdgeTable[KVMESH_TET][e][1]];
                for (KvMeshElem3dHandle u : made)
                    if (edge[e].IsNull()) edge[e] = known.FindEdgeOfElem(known.GetElem3d(u), p, q);
                nHanded += edge[e].IsNull() ? 0 : 1;
            }
            KvMeshElem2dHandle face[4];
            KvMeshElem2dHandle* const asked[4] = {&face[0], &face[1], &face[2], &face[3]};
            for (int k = 0; k < 4 && withFaces; ++k) {
                const auto& row = KvMeshFaceTable[KVMESH_TET][k];
                const KvMeshNodeHandle c[3] = {nb[row[0]], nb[row[1]], nb[row[2]]};
                face[k] = known.FindElem2dFromNodeList(KVMESH_TRI, c);
            }
            ASSERT_FALSE(looked.AddElem3d(KVMESH_TET, na).IsNull());
            const KvMeshElem3dHandle h = known.AddTetOnFacesAndEdges(nb, withFaces ? asked : nullptr, edge);
            ASSERT_FALSE(h.IsNull()) << "tet " << t;
            for (int e = 0; e < 6; ++e) {
                if (!edge[e].IsNull()) {
                    EXPECT_EQ(known.GetElem3d(h)->edge[e], edge[e]) << "tet " << t << " edge " << e;
                }
            }
            made.push_back(h);
        }
        EXPECT_EQ(nHanded, 3 + 3) << withFaces;  // each later tet shares a face with the first
        EXPECT_EQ(known.GetNumEdge(), looked.GetNumEdge()) << withFaces;
        EXPECT_EQ(kvtest::DescribeMesh(known), kvtest::DescribeMesh(looked)) << withFaces;
        EXPECT_THAT(CheckMeshInvariants(known), IsEmpty()) << withFaces;
    }
}

// The star of a cube around its centre, six pyramids, added once by
// lookups and once with known faces: the cube's faces are in the mesh
// already and looked up (a null slot), the sides through the centre are
// made by the first pyramid on them and given to the second. Slots must
// map to the right faces: a side given to the wrong slot would show as a
// face of the wrong corners, one made twice as a repeat in the table.
TEST(MeshObject, PyramidsOnKnownFacesBuildTheMeshOfLookups) {
    KvHexDominantMesh looked, known;
    auto a = AddNodes(looked, kvtest::UnitCubeCorners());
    auto b = AddNodes(known, kvtest::UnitCubeCorners());
    a.push_back(looked.AddNode(KvVec3(0.5, 0.5, 0.5)));
    b.push_back(known.AddNode(KvVec3(0.5, 0.5, 0.5)));
    int nFace = 0, size[KVMESH_MAX_FACE];
    int cube[KVMESH_MAX_FACE][4];
    const int corner[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, cube, KVMESH_HEX, corner);
    for (KvHexDominantMesh* m : {&looked, &known})
        for (int f = 0; f < nFace; ++f) {
            const auto& n = m == &looked ? a : b;
            const KvMeshNodeHandle q[4] = {n[cube[f][0]], n[cube[f][1]], n[cube[f][2]], n[cube[f][3]]};
            ASSERT_FALSE(m->AddElem2d(KVMESH_QUAD, q).IsNull());
        }
    KvMeshElem2dHandle side[8][8];  // by the cube edge's corners
    for (int f = 0; f < nFace; ++f) {
        KvMeshNodeHandle na[5], nb[5];
        for (int k = 0; k < 4; ++k) {
            na[k] = a[cube[f][k]];
            nb[k] = b[cube[f][k]];
        }
        na[4] = a[8];
        nb[4] = b[8];
        KvMeshElem2dHandle* given[KVMESH_MAX_FACE] = {};
        for (int s = 1; s < 5; ++s) {
            const int p = cube[f][KvMeshFaceTable[KVMESH_PYRAMID][s][0]];
            const int q = cube[f][KvMeshFaceTable[KVMESH_PYRAMID][s][1]];
            given[s] = &side[std::min(p, q)][std::max(p, q)];
        }
        ASSERT_FALSE(looked.AddElem3d(KVMESH_PYRAMID, na).IsNull());
        const KvMeshElem3dHandle h = known.AddElem3dOnFaces(KVMESH_PYRAMID, nb, given);
        ASSERT_FALSE(h.IsNull());
        for (int s = 1; s < 5; ++s) EXPECT_EQ(*given[s], known.GetElem3d(h)->face[s]) << "face " << f;
    }
    EXPECT_EQ(known.GetNumElem2d(), 6 + 12);
    EXPECT_EQ(kvtest::DescribeMesh(known), kvtest::DescribeMesh(looked));
    EXPECT_THAT(CheckMeshInvariants(known), IsEmpty());
}

// A hexahedron made beside tets of its cube takes its edges from their
// records and must build the mesh that lookups build, whichever tets it is
// given: all five, one (the edges it lacks are looked up), or all with one
// deleted first, whose stale record names edges that went with it (they
// must be made again, not taken).
TEST(MeshObject, HexBesideItsTetsBuildsTheMeshOfLookups) {
    struct Case {
        const char* name;
        std::vector<int> near;
        int deleted;  // -1: none
    };
    const Case cases[] = {
        {"all", {0, 1, 2, 3, 4}, -1},
        {"one corner", {1}, -1},
        {"one deleted", {1, 0, 2, 3, 4}, 1},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh looked, given;
        std::vector<KvMeshElem3dHandle> near;
        for (KvHexDominantMesh* m : {&looked, &given}) {
            const auto n = kvtest::AddCubeFiveTets(*m);
            std::vector<KvMeshElem3dHandle> tet;
            for (uint32_t s = 0; s < m->elem3dStore.nSlot; ++s)
                if (m->elem3dStore.IsLive(KvMeshElem3dHandle(s))) tet.push_back(KvMeshElem3dHandle(s));
            ASSERT_EQ(tet.size(), 5u) << c.name;
            if (c.deleted >= 0) {
                ASSERT_TRUE(m->DeleteElem3d(tet[static_cast<size_t>(c.deleted)])) << c.name;
            }
            const KvMeshNodeHandle hex[8] = {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]};
            KvMeshElem3dHandle h;
            if (m == &looked) {
                h = m->AddElem3d(KVMESH_HEX, hex);
            } else {
                for (int k : c.near) near.push_back(tet[static_cast<size_t>(k)]);
                h = m->AddElem3dOnFaces(KVMESH_HEX, hex, nullptr, static_cast<int>(near.size()), near.data());
            }
            ASSERT_FALSE(h.IsNull()) << c.name;
        }
        EXPECT_EQ(kvtest::DescribeMesh(given), kvtest::DescribeMesh(looked)) << c.name;
        EXPECT_THAT(CheckMeshInvariants(given), IsEmpty()) << c.name;
    }
}

TEST(MeshObject, WrappingKeyCounterEndsTheRun) {
    KvThrowOnFatalError = 1;
    KvHexDominantMesh m;
    m.nodeKeyCounter = UINT32_MAX;
    std::string what;
    testing::internal::CaptureStdout();
    try {
        m.AddNode(KvVec3(0, 0, 0));
    } catch (const KvStdException& e) {
        what = e.what();
    }
    testing::internal::GetCapturedStdout();
    KvThrowOnFatalError = 0;
    EXPECT_THAT(what, testing::StartsWith("35006"));
}

TEST(MeshObject, QuadIsFoundOnlyInItsCyclicOrder) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const KvMeshNodeHandle a = n[0], b = n[1], c = n[2], d = n[3];
    const KvMeshNodeHandle quad[4] = {a, b, c, d};
    const KvMeshElem2dHandle q = m.AddElem2d(KVMESH_QUAD, quad);
    struct Case {
        KvMeshNodeHandle node[4];
        bool found;
    };
    const Case cases[] = {
        {{a, b, c, d}, true}, {{c, d, a, b}, true}, {{a, d, c, b}, true}, {{b, c, d, a}, true}, {{a, c, b, d}, false},
    };
    for (const Case& k : cases) EXPECT_EQ(m.FindElem2dFromNodeList(KVMESH_QUAD, k.node), k.found ? q : KvMeshElem2dHandle());
    EXPECT_TRUE(m.FindElem2dFromNodeList(KVMESH_TRI, quad).IsNull());
    EXPECT_TRUE(m.FindElem2dFromNodeList(KVMESH_TET, quad).IsNull());
}

TEST(MeshObject, FindsElementsByNodeSubsets) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshNodeHandle t1[4] = {n[0], n[1], n[3], n[4]};
    const KvMeshNodeHandle t2[4] = {n[1], n[3], n[4], n[6]};
    m.AddElem3d(KVMESH_TET, t1);
    m.AddElem3d(KVMESH_TET, t2);
    const KvMeshNodeHandle x = n[1];
    KvArray<KvMeshElem3dHandle, 128> e3;
    KvArray<KvMeshElem2dHandle, 128> e2;
    struct Case {
        std::vector<KvMeshNodeHandle> node;
        int elem3d, elem2d;
    };
    const Case cases[] = {
        {{x}, 2, 5},                 // every element of x (the two tets share one face)
        {{x, x}, 2, 5},              // x matches one corner
        {{x, x, x}, 0, 5},           // x cannot use up two corners of one element; faces may repeat it
        {{x, n[3]}, 2, 3},
        {{n[0], x, n[3], n[4]}, 1, 0},
        {{x, n[6]}, 1, 2},
    };
    for (const Case& c : cases) {
        const int k = static_cast<int>(c.node.size());
        EXPECT_EQ(m.FindElem3dIncludingNodes(e3, k, c.node.data()), c.elem3d > 0);
        EXPECT_EQ(e3.GetN(), c.elem3d) << k;
        EXPECT_EQ(m.FindElem2dIncludingNodes(e2, k, c.node.data()), c.elem2d > 0);
        EXPECT_EQ(e2.GetN(), c.elem2d) << k;
    }
    KvMeshEdgeHandle e;
    ASSERT_TRUE(m.FindEdgeByNodes(e, n[4], x));
    EXPECT_EQ(m.FindEdge(x, n[4]), e);
    KvMeshEdgeHandle untouched(99);
    EXPECT_FALSE(m.FindEdgeByNodes(untouched, n[2], x));
    EXPECT_EQ(untouched.value, 99u);
}

// A closed fan of tets around the edge hub-top: the hub holds eight times
// as many faces as a rim node, so the faces are looked for from the rim and
// must still come back in the hub's list order.
TEST(MeshObject, FacesOnNodesComeInTheFirstNodesOrderWhateverListIsSearched) {
    KvHexDominantMesh m;
    constexpr int kRim = 20;
    const KvMeshNodeHandle hub = m.AddNode(KvVec3(0, 0, 0)), top = m.AddNode(KvVec3(0, 0, 1));
    std::vector<KvMeshNodeHandle> rim;
    for (int i = 0; i < kRim; ++i) {
        const double a = 2.0 * 3.141592653589793 * i / kRim;
        rim.push_back(m.AddNode(KvVec3(std::cos(a), std::sin(a), 0.5)));
    }
    std::vector<KvMeshElem3dHandle> tet;
    const auto add = [&](int i) {
        const KvMeshNodeHandle t[4] = {hub, rim[i], rim[(i + 1) % kRim], top};
        return m.AddElem3d(KVMESH_TET, t);
    };
    for (int i = 0; i < kRim; ++i) tet.push_back(add(i));
    // Taking three tets out and back shuffles the hub's and the rim's lists
    // differently (entries leave by swapping with the last).
    for (int i : {2, 3, 4}) m.DeleteElem3d(tet[i]);
    for (int i : {4, 2, 3}) ASSERT_FALSE(add(i).IsNull());
    const auto filtered = [&](KvMeshNodeHandle list, const std::vector<KvMeshNodeHandle>& node) {
        std::vector<KvMeshElem2dHandle> out;
        for (KvMeshElem2dHandle h : m.GetNode(list)->elem2dList) {
            const auto c = Corners(m, h);
            bool all = true;
            for (KvMeshNodeHandle x : node) all = all && std::find(c.begin(), c.end(), x) != c.end();
            if (all) out.push_back(h);
        }
        return out;
    };
    const auto expected = [&](const std::vector<KvMeshNodeHandle>& node) { return filtered(node[0], node); };
    int shuffled = -1;
    for (int i = 0; i < kRim; ++i)
        if (filtered(rim[i], {hub, rim[i]}) != expected({hub, rim[i]})) shuffled = i;
    ASSERT_GE(shuffled, 0) << "the fixture no longer orders the lists differently";
    struct Case {
        std::vector<KvMeshNodeHandle> node;
        size_t n;
    };
    const Case cases[] = {
        {{hub, rim[3]}, 3},
        {{hub, rim[shuffled]}, 3},
        {{hub, rim[0], rim[kRim - 1]}, 1},  // the face across the fan's seam
        {{hub, rim[7], top}, 1},
        {{hub, rim[3], rim[9]}, 0},
        {{hub, top}, kRim},
        {{hub, KvMeshNodeHandle()}, 0},
        {{rim[5], hub}, 3},
    };
    KvArray<KvMeshElem2dHandle, 128> found;
    for (const Case& c : cases) {
        const int k = static_cast<int>(c.node.size());
        EXPECT_EQ(m.FindElem2dIncludingNodes(found, k, c.node.data()), c.n > 0);
        const std::vector<KvMeshElem2dHandle> got(found.begin(), found.end());
        EXPECT_EQ(got.size(), c.n);
        EXPECT_EQ(got, expected(c.node));
    }
}

// A 2 x 2 x 2 hex block with lists shuffled by taking hexes out and back,
// and a triangle lying on half of a used quad: every set of two to four
// corners of a hex, in every rotation, must give the faces and elements
// that hold them in the first node's list order, as a walk around it does.
TEST(MeshObject, FacesAndElementsOnCornerSetsComeInTheFirstNodesOrder) {
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> node = kvtest::AddHexBlock(m, 2);
    std::vector<KvMeshElem3dHandle> hex;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) hex.push_back(h);
    ASSERT_EQ(hex.size(), 8u);
    std::vector<std::vector<KvMeshNodeHandle>> corner;
    for (KvMeshElem3dHandle h : hex) corner.push_back(Corners(m, h));
    for (int i : {1, 4, 6}) m.DeleteElem3d(hex[static_cast<size_t>(i)]);
    for (int i : {6, 1, 4}) ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, corner[static_cast<size_t>(i)].data()).IsNull());
    const KvMeshNodeHandle half[3] = {corner[0][0], corner[0][1], corner[0][2]};
    ASSERT_FALSE(m.AddElem2d(KVMESH_TRI, half).IsNull());

    const auto holds = [](const std::vector<KvMeshNodeHandle>& c, const std::vector<KvMeshNodeHandle>& want) {
        for (KvMeshNodeHandle x : want)
            if (std::find(c.begin(), c.end(), x) == c.end()) return false;
        return true;
    };
    int several2d = 0, several3d = 0;
    KvArray<KvMeshElem2dHandle, 128> faces;
    KvArray<KvMeshElem3dHandle, 128> elems;
    for (const std::vector<KvMeshNodeHandle>& c : corner)
        for (unsigned pick = 0; pick < 256; ++pick) {
            std::vector<KvMeshNodeHandle> set;
            for (int k = 0; k < 8; ++k)
                if (pick >> k & 1u) set.push_back(c[static_cast<size_t>(k)]);
            if (set.size() < 2 || set.size() > 4) continue;
            for (size_t r = 0; r < set.size(); ++r, std::rotate(set.begin(), set.begin() + 1, set.end())) {
                std::vector<KvMeshElem2dHandle> want2d;
                for (KvMeshElem2dHandle h : m.GetNode(set[0])->elem2dList)
                    if (holds(Corners(m, h), set)) want2d.push_back(h);
                std::vector<KvMeshElem3dHandle> want3d;
                for (KvMeshElem3dHandle h : m.GetNode(set[0])->elem3dList)
                    if (holds(Corners(m, h), set)) want3d.push_back(h);
                const int n = static_cast<int>(set.size());
                EXPECT_EQ(m.FindElem2dIncludingNodes(faces, n, set.data()), !want2d.empty());
                EXPECT_EQ(std::vector<KvMeshElem2dHandle>(faces.begin(), faces.end()), want2d);
                EXPECT_EQ(m.FindElem3dIncludingNodes(elems, n, set.data()), !want3d.empty());
                EXPECT_EQ(std::vector<KvMeshElem3dHandle>(elems.begin(), elems.end()), want3d);
                several2d += want2d.size() > 1 && n > 2 ? 1 : 0;
                several3d += want3d.size() > 1 ? 1 : 0;
            }
        }
    // The fixture must reach the cases where the order has to be restored.
    EXPECT_GT(several2d, 0);
    EXPECT_GT(several3d, 0);
}

TEST(MeshObject, CleanUpKeepsConstEdgesOnly) {
    KvHexDominantMesh m;
    KvMeshConstEdgeItem* ce = m.CreateConstEdge(4);
    m.CreateFaceGroup(5);
    m.CreateNodeGroup();
    m.CreateElem3dGroup();
    m.commandLine.Set("mesh it");
    m.CleanUp();
    EXPECT_EQ(m.constEdgeIdTable.FindElement(4), ce);
    EXPECT_EQ(m.FindFaceGroup(5), nullptr);
    EXPECT_EQ(m.nodeGroupIdTable.FindElement(0), nullptr);
    EXPECT_EQ(m.elem3dGroupIdTable.nElement, 0);
    EXPECT_EQ(m.faceGroupList.GetN(), 0);
    EXPECT_EQ(m.commandLine.GetLength(), 0);
    EXPECT_EQ(m.CreateFaceGroup(-1)->payload.id, 6);  // counters survive
}

TEST(MeshObject, RebuildSizesTablesByTheirContent) {
    KvHexDominantMesh empty;
    empty.RebuildSearchTables();
    for (int64_t b : {empty.nodeKeyTable.nBucket, empty.edgeKeyTable.nBucket, empty.elem2dKeyTable.nBucket,
                      empty.elem3dKeyTable.nBucket, empty.triangleTable.nBucket, empty.quadTable.nBucket,
                      empty.faceGroupIdTable.nBucket})
        EXPECT_EQ(b, 1);

    KvHexDominantMesh m;
    for (int i = 0; i < 10; ++i) m.AddNode(KvVec3(i, 0, 0));
    m.RebuildSearchTables();
    EXPECT_EQ(m.nodeKeyTable.nBucket, 3);
    EXPECT_EQ(m.nodeKeyTable.nElement, 10);

    KvHexDominantMesh block;
    kvtest::AddHexBlock(block, 2);
    block.RebuildSearchTables();
    EXPECT_EQ(block.quadTable.nBucket, block.GetNumElem2d() / 4 + 1);
    EXPECT_THAT(CheckMeshInvariants(block), IsEmpty());
    EXPECT_EQ(block.CompactSearchTables(), 1);
    EXPECT_THAT(CheckMeshInvariants(block), IsEmpty());
}

// The rebuilt face tables against the same faces entered one by one in
// store order: every entry in its bucket and place, every value in order.
// The block has more faces than are worked on ahead at once, a crossed quad
// on a block quad's corners (two values under one tuple), a face whose keys
// lie far apart, and freed slots among the faces.
TEST(MeshObject, RebuildEntersTheFacesAsOneByOne) {
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> node = kvtest::AddHexBlock(m, 3);
    const KvMeshNodeHandle crossed[4] = {node[0], node[5], node[1], node[4]};
    ASSERT_FALSE(m.AddElem2d(KVMESH_QUAD, crossed).IsNull());
    for (int i = 0; i < 70000; ++i) m.AddNode(KvVec3(9, 9, i));
    const KvMeshNodeHandle far[3] = {node[0], node[1], m.AddNode(KvVec3(9, 9, -1))};
    ASSERT_FALSE(m.AddElem2d(KVMESH_TRI, far).IsNull());
    const KvMeshNodeHandle loose[3] = {node[60], node[61], node[56]};
    const KvMeshElem2dHandle gone = m.AddElem2d(KVMESH_TRI, loose);
    const KvMeshNodeHandle last[3] = {node[61], node[57], node[56]};
    ASSERT_FALSE(m.AddElem2d(KVMESH_TRI, last).IsNull());
    ASSERT_EQ(m.DeleteElem2d(gone), 1);

    const auto entries = [](const auto& table) {
        std::vector<std::vector<uint32_t>> out;
        table.ForEachEntry([&](const auto& e) {
            std::vector<uint32_t> row(std::begin(e.keys), std::end(e.keys));
            for (KvMeshElem2dHandle h : e.values) row.push_back(h.Get());
            out.push_back(row);
        });
        return out;
    };
    KvMeshFaceMultiTable<KvMeshElem2dHandle, 3> triangles(m.GetNumElem2d() / 4 + 1);
    KvMeshFaceMultiTable<KvMeshElem2dHandle, 4> quads(m.GetNumElem2d() / 4 + 1);
    int nTriangle = 0;
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        KvMeshNodeHandle c[4];
        const int n = m.GetElem2d(h)->GetNodeList(c);
        uint32_t key[4];
        for (int k = 0; k < n; ++k) key[k] = m.GetNode(c[k])->searchKey;
        n == 3 ? triangles.AddElement(3, key, h) : quads.AddElement(4, key, h);
        nTriangle += n == 3 ? 1 : 0;
    }
    EXPECT_EQ(nTriangle, 2);
    for (int nThread : {1, 2, 8}) {
        SCOPED_TRACE(nThread);
        m.RebuildSearchTables(nThread);
        EXPECT_EQ(entries(m.triangleTable), entries(triangles));
        EXPECT_EQ(entries(m.quadTable), entries(quads));
        EXPECT_EQ(m.quadTable.nElement, m.GetNumElem2d() - 2);
        EXPECT_EQ(m.elem2dKeyTable.nElement, m.GetNumElem2d());
    }
    const auto key = [&m](KvMeshNodeHandle h) { return m.GetNode(h)->searchKey; };
    const uint32_t tuple[4] = {key(node[0]), key(node[1]), key(node[4]), key(node[5])};
    EXPECT_EQ(m.quadTable.FindElement(4, tuple).GetN(), 2);
}

TEST(MeshObject, FaceGroupsOfTheFacesOfAnElementThatNeedNotExist) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    // Top face (7, 6, 5, 4) covered by two triangles of face group 5.
    const KvMeshNodeHandle t1[3] = {n[7], n[6], n[5]}, t2[3] = {n[7], n[5], n[4]};
    const KvMeshElem2dHandle f[2] = {m.AddElem2d(KVMESH_TRI, t1), m.AddElem2d(KVMESH_TRI, t2)};
    m.AddFaceGroup(2, f, 5);
    // Side face 2 (0, 3, 7, 4) a quadrilateral of no group.
    const KvMeshNodeHandle q[4] = {n[0], n[3], n[7], n[4]};
    m.AddElem2d(KVMESH_QUAD, q);
    int32_t id[6];
    m.GetFaceGroupIdOfFaces(id, KVMESH_HEX, n.data());
    EXPECT_EQ(std::vector<int32_t>(id, id + 6), (std::vector<int32_t>{-1, 5, -1, -1, -1, -1}));
}

TEST(MeshObject, FaceGroupsOfAnElementComeFromFacesOnThreeOfItsCorners) {
    // A grouped triangle holds element corners `on` (and, past them, a
    // corner outside the element): its group shows on the face holding
    // three of them, whichever corners those are, and nowhere when it
    // holds fewer than three.
    struct Case {
        const char* name;
        int type;
        std::vector<int> corner;  // cube corners of the element
        std::vector<int> on;      // cube corners of the triangle
        std::vector<int32_t> id;
    };
    const std::vector<Case> cases = {
        {"hex, last three corners", KVMESH_HEX, {0, 1, 2, 3, 4, 5, 6, 7}, {5, 6, 7}, {-1, 3, -1, -1, -1, -1}},
        {"hex, first three corners", KVMESH_HEX, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2}, {3, -1, -1, -1, -1, -1}},
        {"hex, two corners", KVMESH_HEX, {0, 1, 2, 3, 4, 5, 6, 7}, {6, 7}, {-1, -1, -1, -1, -1, -1}},
        {"hex, one corner", KVMESH_HEX, {0, 1, 2, 3, 4, 5, 6, 7}, {0}, {-1, -1, -1, -1, -1, -1}},
        {"tet, last three corners", KVMESH_TET, {0, 1, 3, 4}, {1, 3, 4}, {3, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        auto cube = AddNodes(m, kvtest::UnitCubeCorners());
        const KvMeshNodeHandle far[2] = {m.AddNode(KvVec3(5, 5, 5)), m.AddNode(KvVec3(6, 5, 5))};
        KvMeshNodeHandle tri[3];
        for (int k = 0; k < 3; ++k) tri[k] = k < static_cast<int>(c.on.size()) ? cube[c.on[k]] : far[k - c.on.size()];
        const KvMeshElem2dHandle f = m.AddElem2d(KVMESH_TRI, tri);
        m.AddFaceGroup(1, &f, 3);
        std::vector<KvMeshNodeHandle> node;
        for (int k : c.corner) node.push_back(cube[k]);
        std::vector<int32_t> id(c.id.size(), 99);
        m.GetFaceGroupIdOfFaces(id.data(), c.type, node.data());
        EXPECT_EQ(id, c.id);
    }
}

// ---- Adding ----------------------------------------------------------------------

TEST(MeshAdd, NodesAndEdgesTakeConsecutiveKeysAndEdgesAreUnique) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m.GetNode(n[i])->searchKey, i);
    EXPECT_EQ(m.nodeSerialCacheValid, 0);
    const KvMeshEdgeHandle e = m.AddEdge(n[0], n[1]);
    EXPECT_EQ(m.GetEdge(e)->searchKey, 0u);
    EXPECT_EQ(m.GetEdge(e)->constEdgeId, -1);
    for (auto pair : {std::pair{n[0], n[1]}, std::pair{n[1], n[0]}}) {
        KvMeshEdgeHandle again;
        EXPECT_EQ(CapturedOutput([&] { again = m.AddEdge(pair.first, pair.second); }),
                  "KvHexDominantMesh::AddEdge()\n  The edge already exists.\n");
        EXPECT_TRUE(again.IsNull());
    }
    EXPECT_EQ(m.GetNumEdge(), 1);
}

TEST(MeshAdd, TriangleMakesItsMissingEdgesFromTheLastSide) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const KvMeshNodeHandle a = n[0], b = n[1], c = n[2];
    const KvMeshNodeHandle tri[3] = {a, b, c};
    const KvMeshElem2dHandle t = m.AddElem2d(KVMESH_TRI, tri);
    ASSERT_FALSE(t.IsNull());
    // Keys 0, 1, 2 go to (c, a), (b, c), (a, b), each in that node order.
    const std::pair<KvMeshNodeHandle, KvMeshNodeHandle> expected[3] = {{c, a}, {b, c}, {a, b}};
    for (uint32_t k = 0; k < 3; ++k) {
        const KvMeshEdge* e = m.GetEdge(m.FindEdgeFromSearchKey(k));
        EXPECT_EQ(e->node[0], expected[k].first) << k;
        EXPECT_EQ(e->node[1], expected[k].second) << k;
    }
    for (auto h : n) {
        EXPECT_EQ(m.GetNode(h)->edgeList.GetN(), 2);
        EXPECT_EQ(m.GetNode(h)->elem2dList.GetN(), 1);
    }
    const KvMeshNodeHandle rotated[3] = {b, c, a};
    EXPECT_EQ(m.FindElem2dFromNodeList(KVMESH_TRI, rotated), t);
    EXPECT_EQ(Corners(m, t), (std::vector<KvMeshNodeHandle>{a, b, c}));
    EXPECT_EQ(m.GetElem2d(t)->faceGroupId, -1);
}

TEST(MeshAdd, QuadEdgesAreMadeFromTheLastSideDown) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    m.AddElem2d(KVMESH_QUAD, n.data());
    const std::pair<int, int> expected[4] = {{3, 0}, {2, 3}, {1, 2}, {0, 1}};
    for (uint32_t k = 0; k < 4; ++k) {
        const KvMeshEdge* e = m.GetEdge(m.FindEdgeFromSearchKey(k));
        EXPECT_EQ(e->node[0], n[static_cast<size_t>(expected[k].first)]);
        EXPECT_EQ(e->node[1], n[static_cast<size_t>(expected[k].second)]);
    }
}

TEST(MeshAdd, SameFaceTwiceSharesEdgesAndTheFirstIsFound) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const KvMeshElem2dHandle t1 = m.AddElem2d(KVMESH_TRI, n.data());
    const KvMeshElem2dHandle t2 = m.AddElem2d(KVMESH_TRI, n.data());
    EXPECT_NE(t1, t2);
    EXPECT_EQ(m.GetNumEdge(), 3);
    for (auto e : m.GetEdgeList()) EXPECT_EQ(m.GetEdge(e)->elem2dList.GetN(), 2);
    EXPECT_EQ(m.FindElem2dFromNodeList(KVMESH_TRI, n.data()), t1);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(MeshAdd, BadTypesAndCornerListsAreRefusedBeforeAnythingIsMade) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshNodeHandle none;
    struct Case {
        const char* what;
        std::function<bool()> add;  // true when it added something
        std::string message;
    };
    const std::string add2 = "KvHexDominantMesh::AddElem2d()\n", add3 = "KvHexDominantMesh::AddElem3d()\n";
    const std::string dead = "KvHexDominantMesh::GetNode()\n  Tried to access a node that is already deleted or frozen.\n";
    auto e2 = [&](int t, std::vector<KvMeshNodeHandle> v) { return [&m, t, v] { return !m.AddElem2d(t, v.data()).IsNull(); }; };
    auto e3 = [&](int t, std::vector<KvMeshNodeHandle> v) { return [&m, t, v] { return !m.AddElem3d(t, v.data()).IsNull(); }; };
    const Case cases[] = {
        {"elem2d type 0", e2(0, n), add2 + "  Wrong elemet type.\n"},
        {"elem2d type 3", e2(3, n), add2 + "  Wrong elemet type.\n"},
        {"elem3d type 2", e3(2, n), add3 + "  Wrong elemet type.\n"},
        {"elem3d type 8", e3(8, n), add3 + "  Wrong elemet type.\n"},
        {"repeated triangle corner", e2(KVMESH_TRI, {n[0], n[1], n[0]}), add2 + "  The same node is given twice.\n"},
        {"repeated hex corner", e3(KVMESH_HEX, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[0]}),
         add3 + "  The same node is given twice.\n"},
        {"dead quad corner", e2(KVMESH_QUAD, {n[0], n[1], n[2], KvMeshNodeHandle(77)}), dead},
        {"null tet corner", e3(KVMESH_TET, {n[0], n[1], n[2], none}),
         "KvHexDominantMesh::GetNode()\n  NULL pointer is given.\n"},
        {"loop edge", [&] { return !m.AddEdge(n[2], n[2]).IsNull(); },
         "KvHexDominantMesh::AddEdge()\n  The same node is given twice.\n"},
        {"edge to a dead node", [&] { return !m.AddEdge(n[2], KvMeshNodeHandle(50)).IsNull(); }, dead},
    };
    for (const Case& c : cases) {
        bool added = true;
        EXPECT_EQ(CapturedOutput([&] { added = c.add(); }), c.message) << c.what;
        EXPECT_FALSE(added) << c.what;
        EXPECT_EQ(CountsOf(m), (Counts{8, 0, 0, 0})) << c.what;
    }
}

TEST(MeshAdd, TetOnBareNodesThenASecondTetOnAFace) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}});
    const KvMeshNodeHandle a = n[0], b = n[1], c = n[2], d = n[3], e = n[4];
    const KvMeshNodeHandle t1[4] = {a, b, c, d};
    const KvMeshElem3dHandle h1 = m.AddElem3d(KVMESH_TET, t1);
    ASSERT_FALSE(h1.IsNull());
    EXPECT_EQ(CountsOf(m), (Counts{5, 6, 4, 1}));
    EXPECT_EQ(m.GetNumTet(), 1);
    for (int f = 0; f < 4; ++f) EXPECT_EQ(m.GetElem2d(m.GetElem3d(h1)->face[f])->elem3dList.GetN(), 1);
    for (auto edge : m.GetEdgeList()) {
        EXPECT_EQ(m.GetEdge(edge)->elem3dList.GetN(), 1);
        EXPECT_EQ(m.GetEdge(edge)->elem2dList.GetN(), 2);
    }
    EXPECT_EQ(Corners(m, h1), std::vector<KvMeshNodeHandle>(t1, t1 + 4));

    const KvMeshNodeHandle t2[4] = {a, c, b, e};
    const KvMeshElem3dHandle h2 = m.AddElem3d(KVMESH_TET, t2);
    ASSERT_FALSE(h2.IsNull());
    EXPECT_EQ(CountsOf(m), (Counts{5, 9, 7, 2}));
    const KvMeshNodeHandle shared[3] = {a, b, c};
    const KvMeshElem2dHandle s = m.FindElem2dFromNodeList(KVMESH_TRI, shared);
    const auto& users = m.GetElem2d(s)->elem3dList;
    ASSERT_EQ(users.GetN(), 2);
    EXPECT_EQ(std::set<KvMeshElem3dHandle>({users[0], users[1]}), std::set<KvMeshElem3dHandle>({h1, h2}));
    EXPECT_EQ(m.GetElem3d(h2)->face[3], s);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(MeshAdd, EveryElementTypeGivesBackItsCorners) {
    const std::vector<KvVec3> points = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                        {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    for (int type = KVMESH_TET; type <= KVMESH_HEX7; ++type) {
        KvHexDominantMesh m;
        auto n = AddNodes(m, points);
        const int c = KvMeshNumNodeTable[type];
        const KvMeshElem3dHandle h = m.AddElem3d(type, n.data());
        ASSERT_FALSE(h.IsNull()) << type;
        EXPECT_EQ(Corners(m, h), std::vector<KvMeshNodeHandle>(n.begin(), n.begin() + c)) << type;
        EXPECT_EQ(m.GetNumEdge(), KvMeshNumEdgeTable[type]) << type;
        EXPECT_EQ(m.GetNumElem2d(), KvMeshNumFaceTable[type]) << type;
        for (int f = 0; f < KvMeshNumFaceTable[type]; ++f) {
            std::vector<KvMeshNodeHandle> want;
            for (int k = 0; k < KvMeshFaceSizeTable[type][f]; ++k) want.push_back(n[static_cast<size_t>(KvMeshFaceTable[type][f][k])]);
            EXPECT_EQ(Corners(m, m.GetElem3d(h)->face[f]), want) << "type " << type << " face " << f;
        }
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty()) << type;
    }
}

TEST(MeshAdd, HexReusesExistingFacesButNotAQuadAcrossItsDiagonal) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, kvtest::UnitCubeCorners());
    // All six faces first, each in the hexahedron's own order.
    int nFace = 0, size[6];
    KvMeshNodeHandle face[6][4];
    KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_HEX, n.data());
    for (int f = 0; f < 6; ++f) m.AddElem2d(KVMESH_QUAD, face[f]);
    const Counts before = CountsOf(m);
    ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, n.data()).IsNull());
    EXPECT_EQ(CountsOf(m), (Counts{before.node, before.edge, before.elem2d, 1}));

    // A neighbour above shares face 1 of the first (7, 6, 5, 4) as its face 0
    // (4, 5, 6, 7): the same quadrilateral in the opposite direction.
    auto top = AddNodes(m, {{0, 0, 2}, {0, 1, 2}, {1, 1, 2}, {1, 0, 2}});
    const KvMeshNodeHandle above[8] = {n[4], n[5], n[6], n[7], top[0], top[1], top[2], top[3]};
    ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, above).IsNull());
    EXPECT_EQ(m.GetNumElem2d(), 11);
    EXPECT_EQ(m.GetNumEdge(), 20);

    // A neighbour below whose face 0 swaps two corners of the bottom quad:
    // one of its sides is a diagonal of the old one, so a new quad is added.
    auto low = AddNodes(m, {{0, 0, -1}, {0, 1, -1}, {1, 1, -1}, {1, 0, -1}});
    const KvMeshNodeHandle below[8] = {low[0], low[1], low[2], low[3], n[0], n[2], n[1], n[3]};
    const int quads = m.GetNumElem2d();
    ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, below).IsNull());
    EXPECT_EQ(m.GetNumElem2d(), quads + 6);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(MeshAdd, HexBlockHasEulerCharacteristicOne) {
    KvHexDominantMesh m;
    kvtest::AddHexBlock(m, 3);
    const Counts c = CountsOf(m);
    EXPECT_EQ(c, (Counts{64, 144, 108, 27}));
    EXPECT_EQ(c.node - c.edge + c.elem2d - c.elem3d, 1);
    EXPECT_EQ(m.GetNumHex(), 27);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    // Every interior face has two users, every boundary face one.
    int boundary = 0;
    for (auto f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f))
        boundary += m.GetElem2d(f)->elem3dList.GetN() == 1 ? 1 : 0;
    EXPECT_EQ(boundary, 54);
}

TEST(MeshAdd, FaceWhoseEdgeCannotBeMadeIsTakenBackWhole) {
    // The edge store holds exactly one page, so the next edge needs a new
    // page; failing that one request must leave the mesh as it was.
    bool reached = false;
    for (int pass = 0; pass < 40 && !reached; ++pass) {
        KvHexDominantMesh m;
        std::vector<KvMeshNodeHandle> row;
        for (int i = 0; i <= 4096; ++i) row.push_back(m.AddNode(KvVec3(i, 0, 0)));
        for (int i = 0; i < 4096; ++i) m.AddEdge(row[static_cast<size_t>(i)], row[static_cast<size_t>(i) + 1]);
        auto n = AddNodes(m, {{0, 1, 0}, {1, 1, 0}, {0, 2, 0}});
        const Counts before = CountsOf(m);
        KvPassAllocationsBeforeFailing = pass;
        KvFailNextAllocations = 1;
        KvMeshElem2dHandle t;
        const std::string out = CapturedOutput([&] { t = m.AddElem2d(KVMESH_TRI, n.data()); });
        KvFailNextAllocations = 0;
        KvPassAllocationsBeforeFailing = 0;
        if (out != "KvHexDominantMesh::AddEdge()\n  Out of memory.\nKvHexDominantMesh::AddElem2d()\n  Out of memory.\n")
            continue;
        reached = true;
        EXPECT_TRUE(t.IsNull());
        EXPECT_EQ(CountsOf(m), before);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
        EXPECT_FALSE(m.AddElem2d(KVMESH_TRI, n.data()).IsNull());  // and works once memory is back
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
    EXPECT_TRUE(reached);
}

TEST(MeshAdd, ElementWhoseFaceCannotBeMadeIsRefused) {
    bool reached = false;
    for (int pass = 0; pass < 60 && !reached; ++pass) {
        KvHexDominantMesh m;
        std::vector<KvMeshNodeHandle> row;
        for (int i = 0; i <= 4096; ++i) row.push_back(m.AddNode(KvVec3(i, 0, 0)));
        for (int i = 0; i < 4096; ++i) m.AddEdge(row[static_cast<size_t>(i)], row[static_cast<size_t>(i) + 1]);
        auto n = AddNodes(m, {{0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {0, 1, 1}});
        KvPassAllocationsBeforeFailing = pass;
        KvFailNextAllocations = 1;
        KvMeshElem3dHandle t;
        const std::string out = CapturedOutput([&] { t = m.AddElem3d(KVMESH_TET, n.data()); });
        KvFailNextAllocations = 0;
        KvPassAllocationsBeforeFailing = 0;
        if (out.find("KvHexDominantMesh::AddElem3d()\n  Out of memory.\n") == std::string::npos) continue;
        reached = true;
        EXPECT_TRUE(t.IsNull());
        EXPECT_EQ(m.GetNumElem3d(), 0);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
        EXPECT_FALSE(m.AddElem3d(KVMESH_TET, n.data()).IsNull());
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
    EXPECT_TRUE(reached);
}

TEST(MeshAdd, RecycledSlotsStartClean) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    const KvMeshElem2dHandle t = m.AddElem2d(KVMESH_TRI, n.data());
    m.GetElem2d(t)->faceGroupId = 9;
    m.GetElem2d(t)->state |= KVMESH_ELEM2D_PROTECTED;
    // Take the face out by hand and free its slot, as deletion will.
    for (int i = 0; i < 3; ++i) {
        m.GetEdge(m.GetElem2d(t)->edge[i])->elem2dList.Set(0, nullptr);
        m.GetNode(n[static_cast<size_t>(i)])->elem2dList.Set(0, nullptr);
    }
    uint32_t key[3] = {0, 1, 2};
    m.triangleTable.DeleteElement(3, key, t);
    m.elem2dKeyTable.DeleteElement(m.GetElem2d(t)->searchKey);
    m.elem2dStore.Delete(t);
    const KvMeshNodeHandle other[3] = {n[0], n[1], n[3]};
    const KvMeshElem2dHandle r = m.AddElem2d(KVMESH_TRI, other);
    EXPECT_EQ(r, t);
    EXPECT_EQ(m.GetElem2d(r)->faceGroupId, -1);
    EXPECT_FALSE(m.GetElem2d(r)->IsProtected());
    EXPECT_EQ(m.GetElem2d(r)->searchKey, 1u);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

}  // namespace
