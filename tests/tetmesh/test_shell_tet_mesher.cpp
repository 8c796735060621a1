// Tets on a shell and the table of their edges.

#include <gtest/gtest.h>

#include "tetmesh/shell_tet_mesher.h"

namespace {

// Vertices 0, 1 and 2 span a triangle in the plane z = 0, with vertex 3 above it and vertex 4
// below, so the two tets meet in that one face and nowhere else.
struct TwoTets {
    KvShellTetMesher mesher{64, 16};
    KvShellVertexHandle v[5];
    KvShellTetHandle t0, t1;

    TwoTets() {
        const KvVec3 p[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int i = 0; i < 5; ++i) v[i] = mesher.AddVertex(p[i]);
        t0 = mesher.AddTetElement(v[0], v[1], v[2], v[3]);
        // Vertex 4 lies on the other side of the base from vertex 3, so the base is listed as 0,
        // 2, 1; that gives t1 the same orientation sign as t0.
        t1 = mesher.AddTetElement(v[0], v[2], v[1], v[4]);  // shares the face (0, 1, 2)
    }
    // The lookup has to return 1 even when no tet uses the face, with the number found in n.
    // Starting n at -1 keeps a lookup that never wrote it apart from one that found nothing.
    int CountOnFace(int a, int b, int c, KvShellTetHandle* out = nullptr) {
        KvShellTetHandle found[KvShellEdgToTetTable::kMaxFaceTet];
        int n = -1;
        EXPECT_EQ(mesher.GetEdgToTetTable()->FindTetListByFace(n, found, &mesher, v[a], v[b], v[c]), 1);
        if (out && n > 0) *out = found[0];
        return n;
    }
};

TEST(ShellTetMesher, EdgesAndFacesListTheirTets) {
    TwoTets s;
    const KvShellEdgToTetTable* table = s.mesher.GetEdgToTetTable();
    // The shared face's edges list both tets, in the order of addition.
    for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {2, 0}}) {
        // The ends go in as b, a, the reverse of the pair, so the lookup may not depend on their
        // order.
        const KvShellTetArray* list = table->FindTetListByEdge(&s.mesher, s.v[b], s.v[a]);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetN(), 2);
        EXPECT_EQ((*list)[0], s.t0);
        EXPECT_EQ((*list)[1], s.t1);
    }
    // An edge that no tet uses gives a null list, not an empty one.
    EXPECT_EQ(table->FindTetListByEdge(&s.mesher, s.v[3], s.v[4]), nullptr);
    EXPECT_EQ(s.CountOnFace(2, 1, 0), 2);
    EXPECT_EQ(s.CountOnFace(0, 1, 3), 1);
    // Edge (1, 3) belongs to t0 and edge (1, 4) to t1, but no tet has all three vertices.
    EXPECT_EQ(s.CountOnFace(1, 3, 4), 0);
    // Keys 1 + 4 and 2 + 3 share a sum but stay apart.
    const uint32_t k[4] = {s.mesher.GetSearchKey(s.v[0]), s.mesher.GetSearchKey(s.v[1]),
                           s.mesher.GetSearchKey(s.v[2]), s.mesher.GetSearchKey(s.v[3])};
    // This equality is what makes the two lookups below a collision test. Edge (0, 3) is in t0
    // alone and edge (1, 2) in both tets, so mixed-up lists would show as wrong counts.
    ASSERT_EQ(k[0] + k[3], k[1] + k[2]);
    EXPECT_EQ(table->FindTetListByEdge(k[0], k[3])->GetN(), 1);
    EXPECT_EQ(table->FindTetListByEdge(k[1], k[2])->GetN(), 2);
}

TEST(ShellTetMesher, DeletingKeepsListAndTableInStep) {
    TwoTets s;
    EXPECT_EQ(s.mesher.DeleteTetElement(s.t0), 1);
    EXPECT_EQ(s.mesher.FindNextTet(nullptr), s.t1);
    EXPECT_EQ(s.mesher.FindNextTet(s.t1), nullptr);
    const KvShellEdgToTetTable* table = s.mesher.GetEdgToTetTable();
    // Only t0 used this edge, so its list goes with the tet, while edge (0, 1) on the shared face
    // keeps t1.
    EXPECT_EQ(table->FindTetListByEdge(&s.mesher, s.v[0], s.v[3]), nullptr);
    EXPECT_EQ(table->FindTetListByEdge(&s.mesher, s.v[0], s.v[1])->GetN(), 1);
    KvShellTetHandle found = nullptr;
    EXPECT_EQ(s.CountOnFace(0, 1, 2, &found), 1);
    EXPECT_EQ(found, s.t1);
    EXPECT_EQ(s.mesher.DeleteTetElement(s.t1), 1);
    EXPECT_EQ(s.mesher.FindNextTet(nullptr), nullptr);
    EXPECT_EQ(table->FindTetListByEdge(&s.mesher, s.v[0], s.v[1]), nullptr);
    EXPECT_EQ(table->nElement, 0);
}

TEST(ShellTetMesher, RefusesForeignAndNullHandles) {
    // Both meshers are built alike, so b.t0 has an exact counterpart in a and only its owner can
    // give it away.
    TwoTets a, b;
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.mesher.GetTet(b.t0), nullptr);
    EXPECT_EQ(a.mesher.DeleteTetElement(b.t0), 0);
    const std::string err = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Tried to access to a tet by the tet handle of another mesher."), std::string::npos);
    EXPECT_EQ(a.mesher.GetTet(nullptr), nullptr);
    EXPECT_EQ(a.mesher.DeleteTetElement(nullptr), 0);
    EXPECT_EQ(b.mesher.FindNextTet(nullptr), b.t0);  // nothing changed
}

}  // namespace
