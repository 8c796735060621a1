// Surfaces with the defects of real CAD parts (edges shared by four faces,
// facets overlapping in a plane, a fan folded back, slivers beside long
// facets, corners collapsed onto others): the tetrahedraliser ends on each,
// with a result code when it could not restore the surface, adds no more
// recovery nodes than its allowance, and hears a stop while it recovers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "tests/support/child.h"
#include "tests/tetmesh/defect_surfaces.h"
#include "tetmesh/delaunay_tet.h"

namespace {

using kvtest::Box;
using kvtest::CollapsedSphere;
using kvtest::Joined;
using kvtest::Surface;
using kvtest::Welded;
using kvtest::WithSlivers;
using kvtest::WithTopVertexAt;

struct Outcome {
    int result = -1;
    int64_t added = 0;  // nodes beyond the surface's, while recovering
    int64_t work = 0;   // tets the walks made, and what they were allowed
    int64_t workLimit = 0;
    std::string console;
};

Outcome Tetrahedralise(const Surface& s, KvBubbleInterrupt* interrupt = nullptr) {
    KvHexDominantMesh mesh;
    kvtest::LoadSurface(mesh, s);
    KvDelaunayTet tet;
    KvDelaunayTetBoundary boundary;
    Outcome r;
    testing::internal::CaptureStdout();
    r.result = KvDelaunayTet::MakeConstrainedDelaunayTet(&boundary, &mesh, nullptr, 0, nullptr, &tet, interrupt, 0, 0,
                                                         0, 2);
    r.console = testing::internal::GetCapturedStdout();
    r.added = tet.recoveryNodeStart > 0 ? mesh.GetNumNode() - static_cast<int64_t>(s.vertex.size()) : 0;
    r.work = tet.recoveryWork;
    r.workLimit = tet.recoveryWorkLimit;
    return r;
}

constexpr int kRecoveryNodesPerPolygon = 4;
constexpr int kRecoveryNodesAtLeast = 100;

TEST(HostileSurfaces, RecoveryEndsWithinItsAllowance) {
    const int n = 4;
    const struct {
        const char* what;
        Surface surface;
        bool mayFail;
    } cases[] = {
        {"sound box", Box(n), false},
        {"edge shared by four faces", Welded(Joined(Box(n), Box(n, KvVec3(1, 1, 0), KvVec3(2, 2, 1)))), true},
        {"overlapping boxes", Joined(Box(n), Box(n, KvVec3(0.5, 0.3, 0.2), KvVec3(1.5, 1.3, 1.2))), true},
        {"facet overlapping a side in its plane",
         [&] {
             Surface s = Box(n);
             const int o = static_cast<int>(s.vertex.size());
             for (const KvVec3& p : {KvVec3(0.1, 0.1, 1), KvVec3(0.9, 0.2, 1), KvVec3(0.3, 0.8, 1)}) s.vertex.push_back(p);
             s.Add({o, o + 1, o + 2});
             return s;
         }(),
         true},
        {"fan folded back through the box", WithTopVertexAt(Box(n), -0.5), true},
        {"slivers beside long facets", WithSlivers(Box(n), n), true},
        {"corners collapsed onto others", CollapsedSphere(10, 5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = Tetrahedralise(c.surface);
        if (c.mayFail)
            EXPECT_TRUE(r.result == 0 || r.result == KV_ERR_EDGE_RECOVERY || r.result == KV_ERR_FACE_RECOVERY ||
                        r.result == KV_ERR_NODE_INSERTION)
                << r.result;
        else
            EXPECT_EQ(r.result, 0);
        const int64_t allowance =
            kRecoveryNodesAtLeast + kRecoveryNodesPerPolygon * static_cast<int64_t>(c.surface.polygon.size());
        EXPECT_LE(r.added, allowance + 8);  // the box corners of the insertion come on top
    }
}

// The allowance is what ends the runaway: corners collapsed onto others ask
// for ever more nodes, and recovery stops and says so.
TEST(HostileSurfaces, ARunawayRecoveryStopsAtItsAllowance) {
    const Outcome r = Tetrahedralise(CollapsedSphere(10, 5));
    EXPECT_NE(r.console.find("Boundary recovery stops: it has added "), std::string::npos);
    EXPECT_TRUE(r.result == KV_ERR_EDGE_RECOVERY || r.result == KV_ERR_FACE_RECOVERY) << r.result;
}

// Once an allowance is spent, what is left of recovery only takes what is
// already there: no walk flips its way to a dead end and no obstacle is
// removed (on a collapsed sphere of 10^5 triangles those went on for hours),
// and the run still ends with its code. The stop comes here with a third
// of the edges still to walk.
TEST(HostileSurfaces, NoWalkIsTriedOnceTheAllowanceIsSpent) {
    const Outcome r = Tetrahedralise(CollapsedSphere(12, 5, 4));
    const size_t stop = r.console.find("Boundary recovery stops: ");
    ASSERT_NE(stop, std::string::npos);
    const size_t next = r.console.find("Recovering quads.", stop);
    ASSERT_NE(next, std::string::npos);
    const std::string after = r.console.substr(stop, next - stop);
    // The walk that met the stop ends at its dead end; no other does.
    const size_t deadEnd = after.find("Could not pierce an edge.");
    if (deadEnd != std::string::npos) {
        EXPECT_EQ(after.find("Could not pierce an edge.", deadEnd + 1), std::string::npos) << after;
    }
    for (const char* attempt :
         {"An attempt for removing obstacle", "Succeeded after removing obstacles.", "is not implemented yet."})
        EXPECT_EQ(after.find(attempt), std::string::npos) << attempt;
    EXPECT_TRUE(r.result == KV_ERR_EDGE_RECOVERY || r.result == KV_ERR_FACE_RECOVERY) << r.result;
}

// Splits crowded around collapsed corners make ever more tets per node, and
// walks that dead-end delete their nodes and give the node allowance back:
// the tets the walks make end recovery first, with the edge code, and it
// says so. Sound surfaces, from a plain box to a CAD block's wide fans, stay
// well inside it.
TEST(HostileSurfaces, TheWalksStopAtTheirWorkAllowance) {
    const Outcome r = Tetrahedralise(CollapsedSphere(12, 5, 4));
    EXPECT_NE(r.console.find("Boundary recovery stops: its walks have made "), std::string::npos) << r.work;
    EXPECT_EQ(r.result, KV_ERR_EDGE_RECOVERY);
    ASSERT_GT(r.workLimit, 0);
    // The walk that meets the limit stops at its next step.
    EXPECT_GT(r.work, r.workLimit);
    EXPECT_LE(r.work, r.workLimit + r.workLimit / 100);

    const Outcome sound = Tetrahedralise(Box(6));
    EXPECT_EQ(sound.result, 0);
    EXPECT_EQ(sound.console.find("Boundary recovery stops: "), std::string::npos);
    EXPECT_LE(sound.work, sound.workLimit);
}

// Corners collapsed onto others leave points that the insertion refuses as
// coincident, and recovery takes no walk toward a node that is not there
// (such a walk heads for the origin and splits all the way).
TEST(HostileSurfaces, PointsOnOtherPointsAreRefusedAndWalkedToNever) {
    const Outcome r = Tetrahedralise(CollapsedSphere(10, 5));
    EXPECT_NE(r.console.find("a node is already there"), std::string::npos);
    EXPECT_EQ(r.console.find("NULL pointer is given"), std::string::npos);
    EXPECT_TRUE(r.result == KV_ERR_EDGE_RECOVERY || r.result == KV_ERR_FACE_RECOVERY) << r.result;
}

// A stop asked for is heard as soon as recovery begins, and then at least
// once a second, inside the walks too.
TEST(HostileSurfaces, AStopIsHeardDuringRecovery) {
    class StopNow : public KvBubbleInterruptNoProgressReport {
    public:
        int IsInterrupted() override { return 1; }
    };
    const kvtest::ChildResult c = kvtest::RunInChild([] {
        KvThrowOnFatalError = 0;
        StopNow stop;
        KvHexDominantMesh mesh;
        kvtest::LoadSurface(mesh, CollapsedSphere(10, 5));
        KvDelaunayTet tet;
        KvDelaunayTetBoundary boundary;
        KvDelaunayTet::MakeConstrainedDelaunayTet(&boundary, &mesh, nullptr, 0, nullptr, &tet, &stop, 0, 0, 0, 2);
        std::_Exit(0);
    });
    ASSERT_TRUE(c.exited);
    EXPECT_EQ(c.status, KvExitStatusOf(KV_ERR_TERMINATED));
    EXPECT_NE(c.out.find("Enumerating Unconstrained Edges."), std::string::npos);
    EXPECT_EQ(c.out.find("Recovering triangles."), std::string::npos);
}

}  // namespace
