/*
 * Exercises KvCreateGradedTensorFromAssignedSize, which turns sizes put on face groups and const
 * edges into a graded size grid. Most tests make a SizedCube, write elemSize into its groups or
 * edges or pass requests, call Build and read sizes back at points of the cube. Build also keeps
 * the printed output for the test that looks at it. Expected sizes are 0.6 times the assigned
 * ones: 1.0 reads back as 0.6, and the cap of 10 as 6. The flat-shell test sets up its own shell
 * and makes the call itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "field/builders/assigned_size.h"

namespace {

// A cube of side `side` from the origin, one quad face group per face
// (labels "f0".."f5"), and one open const edge along each of the four edges at x = 0
// parallel to z, y and so on (ids 10..13 in list order).
struct SizedCube {
    KvShell shell;
    KvShlExtInfo ext;
    std::vector<KvShellVertexHandle> v;

    explicit SizedCube(double side) {
        // Bits 0, 1 and 2 of i pick x, y and z, so v[6] is (0, side, side). The corner numbers in
        // quads and ends rely on this order.
        for (int i = 0; i < 8; ++i) v.push_back(shell.AddVertex(KvVec3(i & 1, (i >> 1) & 1, (i >> 2) & 1) * side));
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (int f = 0; f < 6; ++f) {
            const KvShellVertexHandle q[4] = {v[quads[f][0]], v[quads[f][1]], v[quads[f][2]], v[quads[f][3]]};
            KvShlExtFaceGroup group;
            group.id = f;
            group.label.Set(("f" + std::to_string(f)).c_str());
            group.polygon.Append(shell.AddPolygon(4, q));
            ext.faceGroup.Append(group);
        }
        // Together the four edges outline the face x = 0, with corners 0, 2, 4 and 6, so a size on
        // that face meets the edges' own sizes along its rim.
        const int ends[4][2] = {{0, 4}, {0, 2}, {2, 6}, {4, 6}};
        for (int e = 0; e < 4; ++e) {
            KvShlExtConstEdge edge;
            // Ids start at 10 so that none equals a list position, 0 to 3; the request test needs
            // the two to differ.
            edge.id = 10 + e;
            edge.vertex.Append(v[ends[e][0]]);
            edge.vertex.Append(v[ends[e][1]]);
            ext.constEdge.Append(edge);
        }
    }

    // The position of the face group whose polygon is centred at c.
    int GroupAt(const KvVec3& c) const {
        for (int f = 0; f < static_cast<int>(ext.faceGroup.GetN()); ++f) {
            KvVec3 centre;
            shell.GetCenterOfPolygon(centre, ext.faceGroup[f].polygon[0]);
            if ((centre - c).Length() < 1e-9) return f;
        }
        // ADD_FAILURE marks the test failed but lets the function return a value; 0 keeps the
        // caller's indexing in range.
        ADD_FAILURE() << "no face centred there";
        return 0;
    }

    std::unique_ptr<KvGradedFieldGrid> Build(const KvTensorFieldSetting& setting, int nCell,
                                             const std::vector<KvElemSizeRequest>& requests = {}) {
        // gtest allows one stdout capture at a time, so this one must be closed by
        // GetCapturedStdout before another Build starts.
        testing::internal::CaptureStdout();
        KvGradedFieldGrid* g = KvCreateGradedTensorFromAssignedSize(
            &shell, &ext, setting, 1.0, nCell, 0, static_cast<int64_t>(requests.size()), requests.data());
        log = testing::internal::GetCapturedStdout();
        // The caller owns the grid; a null result becomes an empty pointer, which the tests check
        // for.
        return std::unique_ptr<KvGradedFieldGrid>(g);
    }

    // Output of the latest Build only, since each call overwrites it.
    std::string log;
};

// A fast completion: the cap everywhere, graded toward the assigned sizes.
KvTensorFieldSetting CappedSetting() {
    KvTensorFieldSetting s;
    s.SetMaxSizeOverride(10.0);
    s.SetGradLimit(2.0);
    return s;
}

TEST(AssignedSize, CellCountsFollowTheTarget) {
    SizedCube cube(100.0);
    cube.ext.faceGroup[0].elemSize = 5.0;
    auto g = cube.Build(CappedSetting(), 320000);
    ASSERT_TRUE(g);
    // The cube root of 320000 is about 68.4; 69 cells per axis make 328509, slightly above the
    // target.
    EXPECT_EQ(g->nx, 69);
    EXPECT_EQ(g->ny, 69);
    EXPECT_EQ(g->nz, 69);
}

TEST(AssignedSize, EveryReachedNodeEndsAtTheSmallestRadius) {
    SizedCube cube(10.0);
    for (KvShlExtConstEdge& e : cube.ext.constEdge) e.elemSize = 2.0;
    const int side = cube.GroupAt(KvVec3(0, 5, 5));  // the face holding every const edge
    cube.ext.faceGroup[side].elemSize = 1.0;
    auto g = cube.Build(CappedSetting(), 1000);
    ASSERT_TRUE(g);
    // The point lies on a const edge of size 2 and on the rim of the face of size 1, so 0.6 must
    // win over 1.2.
    EXPECT_NEAR(g->GetSize(KvVec3(0, 0, 5), nullptr), 0.6, 1e-9);
    // Size 0 counts as unassigned, so the rebuilt grid shows the edge's 1.2 here instead of a
    // zero.
    cube.ext.faceGroup[side].elemSize = 0.0;
    g = cube.Build(CappedSetting(), 1000);
    EXPECT_NEAR(g->GetSize(KvVec3(0, 0, 5), nullptr), 1.2, 1e-9);
    EXPECT_GT(g->GetSize(KvVec3(0, 5, 5), nullptr), 1.2);
    // Every face group reports itself, sized or not.
    for (int f = 0; f < 6; ++f) EXPECT_NE(cube.log.find("FcId=" + std::to_string(f) + " "), std::string::npos) << f;
}

TEST(AssignedSize, RequestsFindTheirItemByPositionOrExactLabel) {
    struct Case {
        const char* name;
        KvElemSizeRequest request;
        KvVec3 at;
        double size;
    };
    // An index of -1 and an empty name leave that way of choosing unused. The size 0.5 reads back
    // as 0.3 where the request lands.
    auto request = [](int ce, int fg, const char* ceName, const char* fgName) {
        KvElemSizeRequest r;
        r.constEdgeId = ce;
        r.faceGroupId = fg;
        r.constEdgeName.Set(ceName);
        r.faceGroupName.Set(fgName);
        r.elemSize = 0.5;
        return r;
    };
    // The position found on this throwaway cube holds for the later ones, because the constructor
    // adds the faces in a fixed order. It is 5, so the labels are f5 and F5.
    const int far = SizedCube(10.0).GroupAt(KvVec3(10, 5, 5));
    const std::string label = "f" + std::to_string(far), upper = "F" + std::to_string(far);
    const std::vector<Case> cases = {
        // position 3 is the edge of id 13, from (0, 0, 10) to (0, 10, 10)
        {"const edge by position", request(3, -1, "", ""), KvVec3(0, 5, 10), 0.3},
        {"const edge position is not its id", request(13, -1, "", ""), KvVec3(0, 5, 10), 6.0},
        {"face group by label", request(-1, -1, "", label.c_str()), KvVec3(10, 5, 5), 0.3},
        {"labels match exactly", request(-1, -1, "", upper.c_str()), KvVec3(10, 5, 5), 6.0},
        {"face group by position", request(-1, far, "", ""), KvVec3(10, 5, 5), 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SizedCube cube(10.0);
        cube.ext.faceGroup[cube.GroupAt(KvVec3(5, 5, 0))].elemSize = 20.0;  // a known size elsewhere
        KvTensorFieldSetting setting;
        setting.SetMaxSizeOverride(10.0);
        setting.SetGradLimit(100.0);
        auto g = cube.Build(setting, 1000, {c.request});
        ASSERT_TRUE(g);
        // A request that matches nothing leaves the cap at the point, 0.6 * 10 = 6; the sized
        // bottom face would give 12, so it cannot pull the value lower.
        EXPECT_NEAR(g->GetSize(c.at, nullptr), c.size, 1e-9);
    }
}

TEST(AssignedSize, NothingKnownGivesNoGrid) {
    SizedCube cube(10.0);
    KvTensorFieldSetting none;
    EXPECT_FALSE(cube.Build(none, 1000));
    KvTensorFieldSetting zeroBox;
    // A box of size 0 does not count as a known size, so the result is still null.
    zeroBox.AddSizeBox(KvVec3(0, 0, 0), KvVec3(1, 1, 1), 0.0);
    EXPECT_FALSE(cube.Build(zeroBox, 1000));
}

// A flat part away from z = 0 still gets its sizes.
TEST(AssignedSize, AFlatShellGetsOneLayerAroundItself) {
    KvShell shell;
    KvShellVertexHandle v[4] = {shell.AddVertex(KvVec3(0, 0, 5)), shell.AddVertex(KvVec3(10, 0, 5)),
                                shell.AddVertex(KvVec3(10, 10, 5)), shell.AddVertex(KvVec3(0, 10, 5))};
    KvShellPolygonHandle p = shell.AddPolygon(4, v);
    KvShlExtInfo ext;
    KvShlExtFaceGroup group;
    group.polygon.Append(p);
    group.elemSize = 1.0;
    ext.faceGroup.Append(group);
    testing::internal::CaptureStdout();
    std::unique_ptr<KvGradedFieldGrid> g(
        KvCreateGradedTensorFromAssignedSize(&shell, &ext, CappedSetting(), 1.0, 100, 0, 0, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(g);
    EXPECT_NE(log.find("2D Mode\n"), std::string::npos);
    EXPECT_EQ(g->nz, 1);
    // With a single layer the target of 100 cells is shared by two axes, about 10 each, and the
    // grid ends up with 11 along x.
    EXPECT_EQ(g->nx, 11);
    EXPECT_NEAR(g->GetSize(KvVec3(5, 5, 5), nullptr), 0.6, 1e-9);
}

}  // namespace
