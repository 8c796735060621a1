// Connected regions, orientation repair and key-list growth.

#include <gtest/gtest.h>

#include <set>

#include "tests/hexmesh/mesh_fixtures.h"

namespace {

// The "Element not covered" lines of a run, without the progress lines.
std::string CoverageLines(const std::string& out) {
    // The search resumes one character past the last hit, and a line is copied with its newline,
    // so a run's lines can be compared as one string, in order. Without a hit the result is empty.
    std::string lines;
    for (size_t at = out.find("Element not covered="); at != std::string::npos;
         at = out.find("Element not covered=", at + 1))
        lines += out.substr(at, out.find('\n', at) - at + 1);
    return lines;
}

// A null handle starts the walk at the first element and a null handle ends it. The orientation
// check is non-zero for an inverted element and is added straight to the count.
int CountInverted(const KvHexDominantMesh& m) {
    int n = 0;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        n += m.CheckElem3dOrientation(h);
    return n;
}

TEST(Elem3dRegions, RegionsFollowFacesAndHalfQuads) {
    struct Case {
        const char* name;
        std::function<void(KvHexDominantMesh&)> build;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {"two tets on one edge",
         [](KvHexDominantMesh& m) {
             // The tets have n[0] and n[1] in common but no third node, so they share no face and
             // stay two regions of one element.
             const auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}});
             kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
             kvtest::AddPositiveTet(m, n[0], n[1], n[4], n[5]);
         },
         {1, 1}},
        {"two tets on one face",
         [](KvHexDominantMesh& m) {
             const auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}});
             kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
             kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[4]);
         },
         {2}},
        {"a hexahedron and two tets on the halves of its top",
         [](KvHexDominantMesh& m) {
             // The tets cover the triangles 4-5-6 and 4-6-7 of the hexahedron's top. Neither
             // triangle equals the quad, so a single region of three needs the walk to match a
             // quad with its halves.
             auto n = kvtest::AddNodes(m, kvtest::UnitCubeCorners());
             m.AddElem3d(KVMESH_HEX, n.data());
             const KvMeshNodeHandle apex = m.AddNode(KvVec3(0.5, 0.5, 2.0));
             kvtest::AddPositiveTet(m, n[4], n[5], n[6], apex);
             kvtest::AddPositiveTet(m, n[4], n[6], n[7], apex);
         },
         {3}},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh m;
        c.build(m);
        KvArray<KvArray<KvMeshElem3dHandle>> groups;
        EXPECT_EQ(m.GetElem3dConnectedGroups(groups), 1);
        std::vector<int> sizes;
        for (const auto& g : groups) sizes.push_back(static_cast<int>(g.GetN()));
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

TEST(Elem3dRegions, RepairTurnsTheInvertedNeighbour) {
    KvHexDominantMesh m;
    const auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {5, 5, 5},
                                        {6, 5, 5}, {5, 6, 5}, {5, 5, 6}});
    const KvMeshElem3dHandle first = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    const KvMeshElem3dHandle second = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[4]);
    // The second tet shares face n[0], n[1], n[2] with the first, so the two disagree inside one
    // region and the repair has to turn this one to fit its neighbour.
    m.InvertElem3d(second);
    // A separate inverted tet: its own region, turned positive first.
    const KvMeshElem3dHandle alone = kvtest::AddPositiveTet(m, n[5], n[6], n[7], n[8]);
    m.InvertElem3d(alone);
    ASSERT_EQ(CountInverted(m), 2);
    const std::string out = kvtest::CapturedOutput([&] { EXPECT_EQ(m.RepairFlipDirectionAll(), 1); });
    EXPECT_EQ(CountInverted(m), 0);
    EXPECT_FALSE(m.CheckElem3dOrientation(first));
    // One line is printed per region, with the number of elements still unreached: the first
    // region takes two of the three tets and leaves 1, the separate tet leaves 0.
    EXPECT_EQ(CoverageLines(out), "Element not covered=1\nElement not covered=0\n");
}

// Marks left by an earlier walk do not hide elements from a direct call.
TEST(Elem3dRegions, DirectRepairIgnoresLeftoverMarks) {
    KvHexDominantMesh m;
    const auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}});
    KvMeshElem3dHandle first = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    const KvMeshElem3dHandle second = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[4]);
    m.InvertElem3d(second);
    KvArray<KvArray<KvMeshElem3dHandle>> groups;
    m.GetElem3dConnectedGroups(groups);  // leaves every mark at 1
    // The marks now differ, 1 on the first tet and 0 on the second. The repair has to reach both
    // from the first one, whatever the marks say, to print 0 below.
    m.GetElem3d(second)->scratch = 0;
    const std::string out = kvtest::CapturedOutput([&] { EXPECT_EQ(m.RepairFlipDirection(first), 1); });
    EXPECT_EQ(CountInverted(m), 0);
    EXPECT_EQ(CoverageLines(out), "Element not covered=0\n");
}

TEST(Elem3dRegions, KeyListGrowsByOneLayer) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 3);
    // A tet of the centre cube and a key that names no element.
    KvMeshElem3dHandle centre;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull() && centre.IsNull();
         h = m.FindNextElem3d(h)) {
        const KvVec3 c = m.GetElem3dCenter(h);
        // In a block of 3 cubes a side, the middle cube spans 1 to 2 on each axis. Its corners lie
        // inside the block, so the layer around the tet is not cut off by the boundary.
        if (c.x > 1 && c.x < 2 && c.y > 1 && c.y < 2 && c.z > 1 && c.z < 2) centre = h;
    }
    ASSERT_FALSE(centre.IsNull());
    KvArray<uint32_t> keys;
    keys.Append(m.GetElem3d(centre)->searchKey);
    keys.Append(999999u);
    m.ExpandElem3dKeyList(keys);
    std::set<uint32_t> expected;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    m.GetElem3d(centre)->GetNodeList(node);
    // The expected layer is worked out separately as the union of the elements around the tet's
    // four nodes. It includes the tet itself, and the set drops those met at several nodes.
    for (int k = 0; k < 4; ++k)
        for (const KvMeshElem3dHandle u : m.GetNode(node[k])->elem3dList) expected.insert(m.GetElem3d(u)->searchKey);
    // Comparing sets ignores the order of the keys but also hides repeated ones, which is why the
    // raw count is checked as well.
    const std::set<uint32_t> got(keys.GetArray(), keys.GetArray() + keys.GetN());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(static_cast<size_t>(keys.GetN()), expected.size());  // each once, the stale key gone
}

}  // namespace
