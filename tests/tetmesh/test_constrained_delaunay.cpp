/*
 * Runs MakeConstrainedDelaunayTet from end to end on surfaces made in code and checks its result
 * code, its log and the tets it leaves. Each test hands a surface, and perhaps interior points and
 * options, to MainRun, whose constructor loads the mesh, runs the tetrahedraliser with log and
 * stdout captured, and keeps the outcome for the test to read. Results are checked against the
 * surface by volume, and between two runs by sets of node search keys.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/log_file.h"
#include "foundation/random.h"
#include "hexmesh/bulk_store.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/tetmesh/surface_fixtures.h"
#include "tests/support/scoped_log.h"
#include "tetmesh/delaunay_tet.h"

namespace {

using kvtest::ScopedLog;

struct Options {
    int nThread = 1;
    int autoScale = 0;
    int fastSideCheck = 0;
    // Null runs without a store. Otherwise the caller owns the store and can read the tets from it
    // after the run.
    KvBulkElem3dStore* bulk = nullptr;
    int64_t bulkSize = 0;
};

struct MainRun {
    kvtest::Surface surface;
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    KvDelaunayTetBoundary boundary;
    std::vector<KvMeshNodeHandle> node;
    std::vector<uint32_t> key;
    int result = -1;
    std::string console, log;

    MainRun(const kvtest::Surface& s, const std::vector<KvVec3>& interior = {}, const Options& o = Options())
        : surface(s) {
        node = kvtest::LoadSurface(mesh, s);
        for (KvMeshNodeHandle n : node) key.push_back(mesh.GetNode(n)->searchKey);
        // Surface nodes go in first; interior nodes follow and are not listed in node or key.
        for (const KvVec3& p : interior) mesh.AddNode(p);
        ScopedLog scoped;
        testing::internal::CaptureStdout();
        result = KvDelaunayTet::MakeConstrainedDelaunayTet(&boundary, &mesh, o.bulk, o.bulkSize, nullptr, &tet,
                                                           nullptr, o.autoScale, o.fastSideCheck, 0, o.nThread);
        console = testing::internal::GetCapturedStdout();
        // The text has to be read here, while scoped is still alive; it ends with the constructor.
        log = scoped.Text();
    }
    double Volume(double* smallest = nullptr) const {
        // With no tets in the mesh the sum is 0 and smallest stays at 1e300.
        double sum = 0, low = 1e300;
        for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
             e = mesh.FindNextElem3d(e)) {
            double v;
            mesh.GetElem3dVolume(v, e);
            sum += v;
            low = std::min(low, v);
        }
        if (smallest) *smallest = low;
        return sum;
    }
    std::set<std::vector<uint32_t>> TetSet(const KvBulkElem3dStore* bulk = nullptr) const {
        std::set<std::vector<uint32_t>> out = kvtest::TetKeySet(mesh);
        // A null store skips the loop and leaves the mesh's own tets. Keys are sorted so that a
        // tet is the same entry whatever its corner order, and one found in both places counts
        // once.
        for (int64_t i = 0; bulk && i < bulk->GetNumTet(); ++i) {
            uint32_t k[4];
            bulk->GetTetNodeKey(k, i);
            std::vector<uint32_t> v(k, k + 4);
            std::sort(v.begin(), v.end());
            out.insert(v);
        }
        return out;
    }
};

std::vector<KvVec3> InteriorPoints(int n, double radius, uint32_t seed) {
    KvRandom rnd(seed);
    std::vector<KvVec3> p;
    while (static_cast<int>(p.size()) < n) {
        const KvVec3 q(2 * rnd.NextUnit() - 1, 2 * rnd.NextUnit() - 1, 2 * rnd.NextUnit() - 1);
        // Points outside the ball of 0.9 are drawn again, so the loop may run more than n times.
        // With radius 1 the points stay inside Icosphere(1), whose flat faces come no nearer the
        // centre than about 0.93.
        if (q.Length() < 0.9) p.push_back(q * radius);
    }
    return p;
}

TEST(ConstrainedDelaunay, MainRunLogsItsPhasesInOrder) {
    const kvtest::Surface s = kvtest::Icosphere(2);
    MainRun run(s, InteriorPoints(500, 1.0, 3));
    EXPECT_EQ(run.result, 0) << run.log;
    const char* phase[] = {"*Start Delaunay Tetrahedrization.\n", "*Preserving  boundary structure.\n",
                           "*Reconstructing Topological Information\n", "*Edge Recovery\n", "*Face Recovery\n",
                           "*Deleting Exterior Tets.\n"};
    size_t at = 0;
    for (const char* line : phase) {
        const size_t found = run.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << run.log;
        // Searching on from just past the last match is what checks the order; a phase logged too
        // early is not found.
        at = found + 1;
    }
    EXPECT_EQ(run.log.find("ERROR"), std::string::npos);
    EXPECT_EQ(run.log.find("DELTETAUTOSCALE"), std::string::npos);
    double smallest;
    EXPECT_NEAR(run.Volume(&smallest), s.Volume(), 1e-9 * s.Volume());
    EXPECT_GT(smallest, 0.0);
    // Nothing is left over: no frozen tets, no unused faces or edges, no box corner.
    EXPECT_EQ(run.mesh.elem3dStore.nFrozen, 0);
    for (KvMeshElem2dHandle f = run.mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull();
         f = run.mesh.FindNextElem2d(f))
        EXPECT_GT(run.mesh.GetElem2d(f)->elem3dList.GetN(), 0);
    // Icosphere(2) has 162 vertices, so 662 nodes are expected: none lost, and none added by the
    // recovery.
    EXPECT_EQ(run.mesh.GetNumNode(), static_cast<int32_t>(s.vertex.size()) + 500);
    EXPECT_THAT(kvtest::CheckMeshInvariants(run.mesh), testing::IsEmpty());
}

TEST(ConstrainedDelaunay, ResultCodes) {
    {
        // An open surface: its faces do not close, every tet is tested by itself.
        kvtest::Surface s = kvtest::Cube();
        // The cube has 12 triangles, of which 11 stay. faceGroup runs parallel to polygon, so both
        // must lose their last entry.
        s.polygon.pop_back();
        s.faceGroup.pop_back();
        MainRun run(s);
        EXPECT_EQ(run.result, 35201);
        EXPECT_NE(run.log.find("*Could not mark all boundary triangles.  Going exhaustive method.\n"),
                  std::string::npos);
        EXPECT_NE(run.log.find("ERROR 35201 \"Face Recovery Failure.\"\n"), std::string::npos);
        EXPECT_EQ(run.log.find("ERROR 35200"), std::string::npos);
    }
    {
        // A duplicated interior node: reported after the recovery results, and
        // no node is left without elements.
        std::vector<KvVec3> interior = InteriorPoints(50, 1.0, 8);
        // The 51st point repeats the eighth exactly, so one of the two cannot be inserted.
        interior.push_back(interior[7]);
        MainRun run(kvtest::Icosphere(1), interior);
        EXPECT_EQ(run.result, 35202);
        EXPECT_NE(run.log.find("ERROR 35202 \"Node Insertion Failure.\"\nFAILEDNODE 0 "), std::string::npos);
        for (KvMeshNodeHandle n = run.mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = run.mesh.FindNextNode(n))
            EXPECT_GT(run.mesh.GetNode(n)->elem3dList.GetN(), 0);
    }
    {
        // Interior nodes outside the surface lose their tets with the exterior
        // and do not stay behind as loose nodes.
        MainRun run(kvtest::Icosphere(1), {KvVec3(5, 0, 0), KvVec3(0.1, 0.2, 0.3)});
        EXPECT_EQ(run.result, 0);
        // Icosphere(1) has 12 corners and 30 edge midpoints. Of the two interior nodes only the
        // one near the centre stays, which makes 43.
        EXPECT_EQ(run.mesh.GetNumNode(), 12 + 30 + 1);
    }
}

TEST(ConstrainedDelaunay, ConstEdgesKeepTheirIds) {
    kvtest::Surface s = kvtest::TwistedCube();
    // Chain 0 is the closed bottom ring with four edges, chain 1 a single top edge; the chain
    // index is the id expected on each edge.
    s.constEdge = {{0, 1, 2, 3, 0}, {4, 5}};
    MainRun run(s);
    EXPECT_EQ(run.result, 0) << run.log;
    int checked = 0;
    for (size_t c = 0; c < s.constEdge.size(); ++c)
        for (size_t k = 0; k + 1 < s.constEdge[c].size(); ++k) {
            const KvMeshNodeHandle a = run.node[s.constEdge[c][k]], b = run.node[s.constEdge[c][k + 1]];
            const KvMeshEdgeHandle e = run.mesh.FindEdge(a, b);
            // Two nodes no longer joined by a single edge are passed over; the count below makes
            // sure that at least one edge was compared.
            if (e.IsNull()) continue;
            ++checked;
            EXPECT_EQ(run.mesh.GetEdge(e)->constEdgeId, static_cast<int32_t>(c));
        }
    EXPECT_GT(checked, 0);
}

TEST(ConstrainedDelaunay, AutoScaleRestoresEveryNodeExactly) {
    // A small part: the shortest edge of 0.001 scales by 1000.
    kvtest::Surface s = kvtest::TwistedPrism();
    for (KvVec3& p : s.vertex) p = p * 0.002;
    const double volume = s.Volume();  // before the shift, which would cost digits
    for (KvVec3& p : s.vertex) p = p + KvVec3(5, 6, 7);
    Options o;
    o.autoScale = 1;
    MainRun run(s, {}, o);
    EXPECT_EQ(run.result, 0) << run.log;
    EXPECT_NE(run.log.find("DELTETAUTOSCALE "), std::string::npos);
    // The comparison is exact, not near: undoing the scale must leave no rounding error in any
    // surface node.
    for (size_t i = 0; i < s.vertex.size(); ++i) EXPECT_EQ(run.mesh.GetNodePosition(run.node[i]), s.vertex[i]);
    EXPECT_NEAR(run.Volume(), volume, 1e-9 * volume);
}

TEST(ConstrainedDelaunay, BulkStoreGivesTheSameTets) {
    kvtest::Surface s = kvtest::Icosphere(2);
    const std::vector<KvVec3> interior = InteriorPoints(300, 1.0, 5);
    MainRun plain(s, interior);
    KvBulkElem3dStore bulk;
    Options o;
    o.bulk = &bulk;
    o.bulkSize = 40;
    // Both runs load the same nodes in the same order, so their tets can be compared by search
    // key. Neither the mesh nor the store holds the full set here, hence the union below.
    MainRun stored(s, interior, o);
    EXPECT_EQ(stored.result, 0) << stored.log;
    EXPECT_NE(stored.console.find("Bulk 0 "), std::string::npos);
    // The mesh keeps the elements near the boundary, the rest waits in the store.
    EXPECT_GT(bulk.GetNumTet(), 0);
    EXPECT_EQ(stored.TetSet(&bulk), plain.TetSet());
}

}  // namespace
