// Narrow strips between close const edges: the polygons crossed and the face
// groups made mostly of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/narrow_region.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

// A flat 4 x 4 plate with const edges along the rows y = 1 and y = 2 and one
// face group per band: below (y < 1), the strip, above (y > 2).
struct StripPlate {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;
    std::vector<KvShellPolygonHandle> band[3];
    JdShellFaceGroupHandle fg[3] = {};

    StripPlate() {
        grid.Build(shell->shl, 4);
        shell->shl.AutoComputeNormalAll(1, 1);
        for (size_t k = 0; k < grid.polygon.size(); ++k) band[std::min<size_t>(k / 8, 2)].push_back(grid.polygon[k]);
        for (int b = 0; b < 3; ++b) fg[b] = shell->AddFaceGroup(static_cast<int64_t>(band[b].size()), band[b].data(), -1);
        for (int row : {1, 2}) {
            std::vector<KvShellVertexHandle> line;
            for (int j = 0; j <= 4; ++j) line.push_back(grid.At(row, j));
            group.AddConstEdge(shell, static_cast<int64_t>(line.size()), line.data(), 0);
        }
    }
};

TEST(NarrowRegionTest, StripBetweenCloseConstEdges) {
    struct Case {
        const char* name;
        double width;
        size_t marked;
        std::vector<int> narrowBands;
    };
    const Case cases[] = {{"wider than the strip", 1.5, 8, {1}}, {"narrower than the strip", 0.5, 0, {}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StripPlate f;
        JdShellNarrowRegionInfo info;
        EXPECT_EQ(JdMarkNarrowRegion(info, f.group, f.shell, k.width), 1);
        EXPECT_EQ(static_cast<size_t>(info.narrowPolygons.GetN()), k.marked);
        for (KvShellPolygonHandle p : info.narrowPolygons) {
            EXPECT_NE(std::find(f.band[1].begin(), f.band[1].end(), p), f.band[1].end());
            EXPECT_TRUE(info.narrowPolygonKeys.IsIncluded(f.shell->shl.GetSearchKey(p)));
        }
        KvArray<JdShellFaceGroupHandle> narrow;
        EXPECT_EQ(JdFindNarrowFaceGroup(narrow, info, f.group, f.shell), 1);
        std::vector<JdShellFaceGroupHandle> expected;
        for (int b : k.narrowBands) expected.push_back(f.fg[b]);
        EXPECT_EQ(std::vector<JdShellFaceGroupHandle>(narrow.begin(), narrow.end()), expected);
        // Marking again starts from an empty record.
        JdMarkNarrowRegion(info, f.group, f.shell, 0.5);
        EXPECT_EQ(info.narrowPolygons.GetN(), 0);
        EXPECT_FALSE(info.narrowPolygonKeys.IsIncluded(f.shell->shl.GetSearchKey(f.band[1][0])));
    }
}

// Nine tenths of a face group's area marked make it narrow; eight ninths do not.
TEST(NarrowRegionTest, NarrowShareOfTheArea) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;
    grid.Build(shell->shl, 4);  // 32 triangles of area 0.5
    const KvShellPolygonHandle* p = grid.polygon.data();
    const JdShellFaceGroupHandle tenths = shell->AddFaceGroup(10, p, -1);
    const JdShellFaceGroupHandle ninths = shell->AddFaceGroup(9, p + 10, -1);
    shell->AddFaceGroup(13, p + 19, -1);
    JdShellNarrowRegionInfo info;
    for (int k = 0; k < 18; ++k)
        if (k != 9) info.narrowPolygonKeys.AddKey(shell->shl.GetSearchKey(p[k]));
    KvArray<JdShellFaceGroupHandle> narrow;
    JdFindNarrowFaceGroup(narrow, info, group, shell);
    ASSERT_EQ(narrow.GetN(), 1);
    EXPECT_EQ(narrow[0], tenths);
    EXPECT_NE(narrow[0], ninths);
}

}  // namespace
