// Shallow regions of a test part after bubble placement: the shell stays
// closed, oriented and of the same volume. The bubbles are placed, not
// iterated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/shallow_region_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

// Face groups grown over neighbours facing within 25 degrees of the
// group's first polygon.
void GroupByFacing(KvBubbleStore& store) {
    KvBubbleShell& shell = store.shell;
    // The value -1 marks a polygon as not yet grouped. Both the choice of seeds and the growing
    // below depend on it.
    shell.ForEachFaceAttribute([&](KvBubbleFace& face) { face.faceGroupId = -1; });
    int32_t group = 0;
    for (KvShellPolygonHandle seed : kvtest::AllPolygons(shell)) {
        if (shell.GetPolygon(seed)->faceGroupId >= 0) continue;
        // Neighbours are compared with the seed and not with the polygon they were reached from,
        // so a group cannot creep around a curved surface in small steps.
        const KvVec3 facing = shell.GetNormalOfPolygon(seed);
        std::vector<KvShellPolygonHandle> work = {seed};
        // A polygon gets its number before it goes on the work list, here and below, so it is
        // never put there twice.
        shell.GetPolygon(seed)->faceGroupId = group;
        while (!work.empty()) {
            const KvShellPolygonHandle p = work.back();
            work.pop_back();
            for (int64_t i = 0; i < shell.GetNumVertexOfPolygon(p); ++i) {
                const KvShellPolygonHandle q = store.searchTable->GetNeighborPolygon(&shell, p, i);
                // An edge without a neighbour ends the growth, as does a polygon that already has
                // a group. The cosine of 25 degrees is about 0.906, and a smaller product means a
                // steeper angle. A polygon turned away here stays at -1 and can join another group
                // or become a seed itself.
                if (!q || shell.GetPolygon(q)->faceGroupId >= 0 ||
                    shell.GetNormalOfPolygon(q).Dot(facing) < std::cos(25.0 * 3.14159265358979 / 180.0))
                    continue;
                shell.GetPolygon(q)->faceGroupId = group;
                work.push_back(q);
            }
        }
        ++group;
    }
}

// Node bubbles where face groups meet.
void MarkGroupBorders(KvBubbleStore& store) {
    store.shell.ForEachVertexAttribute([&](KvBubbleVertex& vertex) {
        int64_t n = 0;
        KvShellPolygonView list;
        store.searchTable->FindPolygonListByVertex(n, list, &store.shell, vertex.handle);
        // Comparing with the first polygon is enough: if none differs from it, all are of one
        // group. A vertex with no polygon or just one never enters the loop, so list[0] is not
        // read for an empty list.
        for (int64_t i = 1; i < n; ++i)
            if (store.shell.GetPolygon(list[i])->faceGroupId != store.shell.GetPolygon(list[0])->faceGroupId)
                vertex.SetNodeMark(true);
    });
}

// The remesh turns face bubbles at a group's border into node bubbles
// before this step; here they are just removed.
void DropFaceBubbleNearBorder(KvBubbleStore& store, double distance) {
    KvBubbleShell& shell = store.shell;
    // The bubbles are gathered first and deleted after the walk, because FindNextBubble needs the
    // current bubble to find the one after it.
    std::vector<KvBubble*> near;
    for (KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b)) {
        const KvBubbleFace* face = b->GetFace();
        if (!face) continue;
        const std::vector<KvShellVertexHandle> c = kvtest::Corners(shell, face->handle);
        for (size_t i = 0; i < c.size(); ++i) {
            const KvShellPolygonHandle q = store.searchTable->GetNeighborPolygon(&shell, face->handle, int64_t(i));
            // Only edges at the rim of the group are measured. An edge without a neighbour counts
            // as rim too.
            if (q && shell.GetPolygon(q)->faceGroupId == face->faceGroupId) continue;
            const KvVec3 a = c[i]->payload.position, d = c[(i + 1) % c.size()]->payload.position - a;
            // The clamp keeps the nearest point on the edge itself. For an edge from (0, 0, 0) to
            // (2, 0, 0) and a bubble at (3, 1, 0), t is 6 / 4 = 1.5 and becomes 1. The distance is
            // then taken to the corner (2, 0, 0) and is about 1.41, not the 1 to the endless line.
            const double t = std::clamp((b->position - a).Dot(d) / d.SquareLength(), 0.0, 1.0);
            if ((a + d * t - b->position).Length() < distance) {
                near.push_back(b);
                // One near edge is enough. Going on could list the bubble a second time, and it
                // would then be deleted twice.
                break;
            }
        }
    }
    for (KvBubble* b : near) store.DeleteBubble(b);
}

class ShallowRegionRealPartTest : public kvtest::BubbleTest {};

TEST_F(ShallowRegionRealPartTest, ObjectStaysClosedAndKeepsItsVolume) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/object.srf";
    KvBubbleStore store;
    KvUniformField field;
    field.SetSize(0.8);
    std::string out;
    {
        kvtest::StdoutCapture capture;
        ASSERT_EQ(store.shell.LoadSrf(path.c_str(), nullptr, nullptr), KVOK);
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
        // The order matters: borders can only be marked once the groups are numbered, and the
        // marks must be set before AddNodeBubble for the node bubbles to follow them.
        GroupByFacing(store);
        MarkGroupBorders(store);
        store.SetIsotropic(1);
        ASSERT_EQ(store.AddNodeBubble(KV_BUBBLE_JERRYBEAN, &field), KVOK);
        ASSERT_EQ(store.AddFaceBubble(&field, KV_BUBBLE_JERRYBEAN, 0.0, nullptr), KVOK);
        // The distance is half the field's size of 0.8.
        DropFaceBubbleNearBorder(store, 0.4);
        store.MakeConstEdgeHashTable(256, 65536);
        out = capture.Take();
    }
    // Volume and polygon count are taken after the placement and right before the decimation, so
    // the comparisons below measure that step alone.
    const double volume = store.shell.ComputeVolume();
    const int64_t nPolygon = store.shell.GetNumPolygon();
    // Without face bubbles the step would have no new inner vertices to build from, and the test
    // would show little.
    ASSERT_GT(store.GetNumFaceBubble(), 0);
    {
        kvtest::StdoutCapture capture;
        ASSERT_EQ(store.DecimateShallowCurvedRegion(&field, 8), KVOK);
        out = capture.Take();
    }
    EXPECT_NE(out.find("Worked"), std::string::npos) << out;
    // A changed count shows that the shell really was rebuilt; the closed surface and the volume
    // would also pass on an untouched one.
    EXPECT_NE(store.shell.GetNumPolygon(), nPolygon);
    for (const auto& [edge, count] : kvtest::EdgeUse(store.shell)) ASSERT_EQ(count, 2);
    EXPECT_NEAR(store.shell.ComputeVolume(), volume, 0.005 * std::fabs(volume));

    KV_REQUIRE_TOOL(kvtest::HaveProgram("admesh"), "admesh");
    kvtest::ScratchDir dir;
    const std::string stl = dir / "object.stl";
    ASSERT_EQ(store.shell.SaveBinStl(stl.c_str(), "object"), KVOK);
    // A binary STL file stores each triangle with its own corner coordinates, so admesh has to
    // find the neighbours again from the positions alone. That makes it a check independent of the
    // shell's own edge counts.
    const std::string report = kvtest::AdmeshReport(stl);
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Edges fixed"), "0") << report;
    EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
    // The leading "0" keeps std::stod from throwing when the report has no such figure: an empty
    // string reads as 0, and the comparison then fails with the report printed. A figure such as
    // 12.5 reads as 012.5, the same number.
    EXPECT_NEAR(std::fabs(std::stod("0" + kvtest::AdmeshFigure(report, "Volume"))), std::fabs(volume),
                0.005 * std::fabs(volume))
        << report;
}

}  // namespace
