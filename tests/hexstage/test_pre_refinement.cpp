// Surface pre-refinement by reference normals: a coarse icosphere refined
// against a fine one stays a closed triangulation pass after pass with its
// normal deviation falling, a feature edge keeps its id on both halves, no
// mid node is left without a face, a quadrilateral beside a refined triangle
// leaves no hanging node, and a flat reference changes nothing. The stage
// runs the passes "-nprerefnom" asks for and refuses "-prerefnom" without a
// reference file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/pre_refinement.h"
#include "meshopt/smoother.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shelltools/refmap/srm_smoother.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/tetmesh/surface_fixtures.h"

namespace {

using kvtest::RunStage;
using kvtest::ScratchDir;

// An icosahedron subdivided `level` times onto the unit sphere.
void MakeIcosphere(KvShell& shell, int level) {
    const kvtest::Surface sphere = kvtest::Icosphere(level);
    std::vector<KvShellVertexHandle> v;
    for (const KvVec3& x : sphere.vertex) v.push_back(shell.AddVertex(x));
    for (const std::vector<int>& f : sphere.polygon) {
        const KvShellVertexHandle c[3] = {v[f[0]], v[f[1]], v[f[2]]};
        shell.AddPolygon(3, c);
    }
}

// A 3 x 3 square of cells in z = 0, two triangles each.
void MakeFlatGrid(KvShell& shell) {
    std::vector<KvShellVertexHandle> v;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) v.push_back(shell.AddVertex(KvVec3(i, j, 0)));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const KvShellVertexHandle a = v[j * 4 + i], b = v[j * 4 + i + 1], c = v[j * 4 + i + 5], d = v[j * 4 + i + 4];
            const KvShellVertexHandle t[2][3] = {{a, b, c}, {a, c, d}};
            shell.AddPolygon(3, t[0]);
            shell.AddPolygon(3, t[1]);
        }
}

struct Linked {
    KvShell shell;
    KvShlExtInfo ext;
    KvShellSearchTable table;
    Linked() {
        table.EnableAutoResizing();
        shell.AttachSearchTable(&table);
    }
    ~Linked() { shell.DetachSearchTable(); }
};

// The stage's pass loop on a mesh and a reference, with checks between.
struct Refinement {
    KvHexDominantMesh mesh;
    Linked reference, boundary;
    KvMeshSmoother smoother;
    KvShellSrmSmoother srm;

    ~Refinement() { srm.CleanUp(); }
    void Prepare() {
        reference.shell.AutoComputeNormalAll(0, 0);
        testing::internal::CaptureStdout();
        smoother.PrepareSurfaceSmoothing(&mesh, &srm, &boundary.shell, &boundary.ext, &reference.shell,
                                         &reference.ext, 1, 1);
        testing::internal::GetCapturedStdout();
    }
    void Pass(double degrees) {
        KvHdomPreRefiner refiner(&smoother, &srm);
        refiner.SetAngle(degrees * KvHdomDegree);
        refiner.MarkEdge(&mesh);
        refiner.AddMidNode(&mesh);
        refiner.SplitFullyMarkedTriangle(&mesh);
        refiner.SplitOppositeEdgePair(&mesh);
        refiner.BisectMarkedEdge(&mesh);
        Prepare();
    }
    // The smallest cosine between reference normals along an edge.
    double WorstEdgeCos() const {
        double worst = 1.0;
        for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
            const KvMeshEdge* e = mesh.GetEdge(h);
            worst = std::min(worst, smoother.GetReferenceNormalCosBetweenNodes(
                                        &mesh, e->node[0], e->node[1], const_cast<KvShellSrmSmoother*>(&srm)));
        }
        return worst;
    }
};

// Every edge between exactly two faces, every node on a face: a closed
// surface without hanging nodes or strays.
void ExpectClosedSurface(const KvHexDominantMesh& mesh) {
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h))
        ASSERT_EQ(mesh.GetEdge(h)->elem2dList.GetN(), 2) << "edge " << mesh.GetEdge(h)->searchKey;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        ASSERT_GT(mesh.GetNode(h)->elem2dList.GetN(), 0) << "node " << mesh.GetNode(h)->searchKey;
}

void LoadCoarseAgainstFine(Refinement& r) {
    KvShell coarse;
    MakeIcosphere(coarse, 1);
    ASSERT_EQ(coarse.GetNumPolygon(), 80);
    KvHexDominantMesh::LoadFromShell(r.mesh, coarse, KvShlExtInfo(), 0);
    MakeIcosphere(r.reference.shell, 4);
    ASSERT_EQ(r.reference.shell.GetNumPolygon(), 5120);
    r.Prepare();
}

TEST(PreRefinement, IcospherePassesStayClosedAndFollowTheReference) {
    Refinement r;
    LoadCoarseAgainstFine(r);
    // A feature edge: one edge of the coarse sphere carries a const-edge id.
    const KvMeshEdgeHandle feature = r.mesh.FindNextEdge(KvMeshEdgeHandle());
    const KvMeshNodeHandle end[2] = {r.mesh.GetEdge(feature)->node[0], r.mesh.GetEdge(feature)->node[1]};
    r.mesh.SetEdgeConstEdgeId(feature, 7);
    double worst = r.WorstEdgeCos();
    int32_t faces = r.mesh.GetNumElem2d();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        r.Pass(10.0);
        ExpectClosedSurface(r.mesh);
        EXPECT_GT(r.mesh.GetNumElem2d(), faces);
        const double now = r.WorstEdgeCos();
        EXPECT_GT(now, worst);
        worst = now;
        faces = r.mesh.GetNumElem2d();
        // The feature is split, not lost: its pieces carry its id and form
        // one chain between its two ends.
        EXPECT_TRUE(r.mesh.FindEdge(end[0], end[1]).IsNull());
        int withId = 0, walked = 0;
        for (KvMeshEdgeHandle h = r.mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = r.mesh.FindNextEdge(h))
            withId += r.mesh.GetEdge(h)->constEdgeId == 7;
        KvMeshNodeHandle at = end[0];
        KvMeshEdgeHandle came;
        while (at != end[1] && walked <= withId) {
            KvMeshEdgeHandle next;
            for (KvMeshEdgeHandle h : r.mesh.GetNode(at)->edgeList)
                if (h != came && r.mesh.GetEdge(h)->constEdgeId == 7) next = h;
            if (next.IsNull()) break;
            at = r.mesh.GetOtherNodeOfEdge(next, at);
            came = next;
            ++walked;
        }
        EXPECT_TRUE(at == end[1]);
        EXPECT_EQ(walked, withId);
        EXPECT_GE(withId, 2);
    }
}

// Two coarse triangles joined into one quadrilateral: the triangles around
// it are refined, the quad keeps its edges whole and nothing hangs.
TEST(PreRefinement, QuadBesideMarkedEdgesLeavesNoHangingNode) {
    Refinement r;
    LoadCoarseAgainstFine(r);
    const KvMeshEdgeHandle shared = r.mesh.FindNextEdge(KvMeshEdgeHandle());
    const KvMeshEdge* e = r.mesh.GetEdge(shared);
    KvMeshNodeHandle t0[3], t1[3];
    r.mesh.GetElem2d(e->elem2dList[0])->GetNodeList(t0);
    r.mesh.GetElem2d(e->elem2dList[1])->GetNodeList(t1);
    // Quad corners: t0 from the shared edge's far node, then t1's far node.
    int k0 = 0, k1 = 0;
    while (t0[k0] == e->node[0] || t0[k0] == e->node[1]) ++k0;
    while (t1[k1] == e->node[0] || t1[k1] == e->node[1]) ++k1;
    const KvMeshNodeHandle q[4] = {t0[k0], t0[(k0 + 1) % 3], t1[k1], t0[(k0 + 2) % 3]};
    r.mesh.DeleteElem2d(e->elem2dList[1]);
    r.mesh.DeleteElem2d(r.mesh.GetEdge(r.mesh.FindEdge(q[1], q[3]))->elem2dList[0]);
    ASSERT_FALSE(r.mesh.AddElem2d(KVMESH_QUAD, q).IsNull());
    r.Prepare();
    r.Pass(20.0);
    ExpectClosedSurface(r.mesh);
    EXPECT_EQ(r.mesh.GetNumQuad(), 1);
    EXPECT_GT(r.mesh.GetNumTri(), 78);
}

// A flat square of triangles against itself: every normal agrees, so a pass
// (even at the smallest angle) leaves the same faces on the same nodes.
TEST(PreRefinement, FlatReferenceChangesNothing) {
    Refinement r;
    KvShell flat;
    MakeFlatGrid(flat);
    KvHexDominantMesh::LoadFromShell(r.mesh, flat, KvShlExtInfo(), 0);
    MakeFlatGrid(r.reference.shell);
    r.Prepare();
    const int32_t nodes = r.mesh.GetNumNode(), faces = r.mesh.GetNumElem2d();
    r.Pass(0.0);
    EXPECT_EQ(r.mesh.GetNumNode(), nodes);
    EXPECT_EQ(r.mesh.GetNumElem2d(), faces);
}

// The stage: "-nprerefnom" more passes give more faces; the refined surface
// meshes; without a reference file the run stops with 35000 and writes nothing.
TEST(PreRefinement, StageRunsThePassesItIsAskedFor) {
    ScratchDir dir;
    KvShell coarse, fine;
    MakeIcosphere(coarse, 1);
    MakeIcosphere(fine, 4);
    ASSERT_EQ(coarse.SaveSrf((dir / "coarse.srf").c_str(), 0, nullptr, 0, nullptr), KVOK);
    ASSERT_EQ(fine.SaveSrf((dir / "fine.srf").c_str(), 0, nullptr, 0, nullptr), KVOK);
    int previous = 0;
    for (const char* passes : {"1", "2", "3"}) {
        SCOPED_TRACE(passes);
        KvHexDominantMesh mesh;
        const kvtest::StageRun r = RunStage({"-infile", dir / "coarse.srf", "-refshl", dir / "fine.srf", "-prerefnom",
                                             "10", "-nprerefnom", passes, "-deltet", "1"},
                                            &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        int boundary = 0;
        for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
             h = mesh.FindNextElem2d(h))
            boundary += mesh.IsBoundaryElem2d(h) ? 1 : 0;
        EXPECT_GT(boundary, previous);
        previous = boundary;
    }
}

TEST(PreRefinement, NeedsAReferenceFile) {
    ScratchDir dir;
    KvShell coarse;
    MakeIcosphere(coarse, 1);
    ASSERT_EQ(coarse.SaveSrf((dir / "coarse.srf").c_str(), 0, nullptr, 0, nullptr), KVOK);
    KvHexDominantMesh mesh;
    const kvtest::StageRun r = RunStage({"-infile", dir / "coarse.srf", "-prerefnom", "40", "-meminRefShl", "-deltet",
                                         "1", "-onas", dir / "out.nas", "-newlogfile", dir / "run.log"},
                                        &mesh);
    EXPECT_EQ(r.code, 35000);
    const std::string line = "ERROR 35000 -prerefnom option needs -refshl (Or --AUTOREFSHL) option.\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(kvtest::ReadFile(dir / "run.log").find(line), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.nas"));
}

}  // namespace
