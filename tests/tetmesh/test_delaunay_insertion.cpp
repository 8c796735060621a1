/*
 * Runs the unconstrained Delaunay driver on random point clouds and checks the mesh it leaves
 * behind. RunDriver turns the points into mesh nodes, captures the console around the driver call
 * and leaves mesh, result and text in a DriverRun for the assertions. One test expects a silent
 * log and tets that fill the box spanned by eight added corners. The other repeats a point and
 * expects one logged failure with the rest of the mesh intact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log_file.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/tetmesh/delaunay_check.h"
#include "tests/support/scoped_log.h"
#include "tetmesh/delaunay_tet.h"

namespace {

using kvtest::ScopedLog;

struct DriverRun {
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    std::vector<KvMeshNodeHandle> node;
    int result = -1;
    std::string console;
};

void RunDriver(DriverRun& run, const std::vector<KvVec3>& p) {
    for (const KvVec3& q : p) run.node.push_back(run.mesh.AddNode(q));
    testing::internal::CaptureStdout();
    run.result = KvDelaunayTet::MakeUnconstrainedDelaunayTet(&run.mesh, &run.tet, nullptr, nullptr, 0);
    run.console = testing::internal::GetCapturedStdout();
}

// The sum is signed, so an inverted tet would lower it and could hide behind an overlap; the
// caller therefore counts inverted tets separately. SignedVolume6 gives six times the volume,
// hence the division.
double TotalVolume(const KvHexDominantMesh& mesh) {
    double v = 0;
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        KvMeshNodeHandle n[8];
        mesh.GetElem3d(e)->GetNodeList(n);
        v += kvtest::SignedVolume6(mesh.GetNodePosition(n[0]), mesh.GetNodePosition(n[1]),
                                   mesh.GetNodePosition(n[2]), mesh.GetNodePosition(n[3])) /
             6.0;
    }
    return v;
}

TEST(DelaunayInsertionDriver, TetsAndBoxCornersGoToTheMesh) {
    ScopedLog log;
    DriverRun run;
    const std::vector<KvVec3> p = kvtest::RandomPoints(400, 21, 10.0);
    RunDriver(run, p);
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.console.find("Transferring tets.\n"), std::string::npos);
    EXPECT_EQ(log.Text(), "");
    // The eight box corners are new mesh nodes listed as initial nodes.
    ASSERT_EQ(run.tet.initialNode.GetN(), 8);
    EXPECT_EQ(run.mesh.GetNumNode(), 408);
    // The extreme start values lose to the first corner's coordinates, so hi - lo ends as the
    // extents of the box.
    KvVec3 lo(1e30, 1e30, 1e30), hi(-1e30, -1e30, -1e30);
    for (int i = 0; i < 8; ++i) {
        const KvVec3& c = run.mesh.GetNodePosition(run.tet.initialNode[i]);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
    // Every tet is valid and together they fill the box exactly.
    double inverted = 0;
    for (KvMeshElem3dHandle e = run.mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
         e = run.mesh.FindNextElem3d(e)) {
        KvMeshNodeHandle n[8];
        run.mesh.GetElem3d(e)->GetNodeList(n);
        if (kvtest::SignedVolume6(run.mesh.GetNodePosition(n[0]), run.mesh.GetNodePosition(n[1]),
                                  run.mesh.GetNodePosition(n[2]), run.mesh.GetNodePosition(n[3])) <= 0)
            ++inverted;
    }
    EXPECT_EQ(inverted, 0);
    const KvVec3 s = hi - lo;
    EXPECT_NEAR(TotalVolume(run.mesh), s.x * s.y * s.z, 1e-9 * s.x * s.y * s.z);
    EXPECT_THAT(kvtest::CheckMeshInvariants(run.mesh), testing::IsEmpty());
}

TEST(DelaunayInsertionDriver, DuplicatedNodeIsReportedAndTheOtherTetsKept) {
    ScopedLog log;
    DriverRun run;
    std::vector<KvVec3> p = kvtest::RandomPoints(300, 5, 2.0);
    // The 301st point has exactly the coordinates of p[17], so one of the two cannot be inserted.
    p.push_back(p[17]);
    RunDriver(run, p);
    EXPECT_EQ(run.result, 35202);
    const std::string text = log.Text();
    // The whole log is compared, so a second failure or any extra line would break the test as
    // well. The coordinates go through the same Txt format.
    const std::string expected = std::string("ERROR 35202 \"Node Insertion Failure.\"\nFAILEDNODE 0 ") +
                                 p[17].Txt("%10.6lf %10.6lf %10.6lf") + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_GT(run.mesh.GetNumElem3d(), 1000);
    // The node that was not inserted is not left behind without elements.
    EXPECT_EQ(run.mesh.GetNumNode(), 300 + 8);
    for (KvMeshNodeHandle n = run.mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = run.mesh.FindNextNode(n))
        EXPECT_GT(run.mesh.GetNode(n)->elem3dList.GetN(), 0);
    EXPECT_THAT(kvtest::CheckMeshInvariants(run.mesh), testing::IsEmpty());
}

}  // namespace
