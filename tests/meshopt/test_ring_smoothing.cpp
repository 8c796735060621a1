// Least-squares ring smoothing on small fans of faces made in code: the
// bisector step puts a node pushed off the centre of a regular fan back,
// nodes that may not move stay, a quad gives only its diagonal to the ring,
// and the edge-line target stays in the plane of coplanar faces; tiny fans
// behave like unit ones.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "meshopt/smoother.h"

namespace {

struct Fan {
    KvHexDominantMesh mesh;
    KvMeshNodeHandle centre;
    std::vector<KvMeshNodeHandle> rim;
    std::vector<KvMeshNodeHandle> far;  // quad corners across from the centre
    std::vector<KvMeshElem2dHandle> face;
    KvVec3 origin, u, v;                // the fan's plane
    double edge = 0.0;                  // rim edge length

    KvVec3 At(double x, double y) const { return origin + u * x + v * y; }
};

// n triangles (or, with quads, n quadrilaterals whose far corners are
// pushed out of shape) around a centre, rim radius `scale`, in a tilted
// plane; every node a face node.
void MakeFan(Fan& f, int n, double scale, bool quads) {
    f.origin = KvVec3(0.3, -0.2, 0.7) * scale;
    f.u = KvVec3(1, 0, 0.5);
    f.u.Normalize();
    f.v = KvVec3(0.2, 1, -0.4);
    f.v -= f.u * f.u.Dot(f.v);
    f.v.Normalize();
    f.centre = f.mesh.AddNode(f.At(0, 0));
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        f.rim.push_back(f.mesh.AddNode(f.At(scale * std::cos(a), scale * std::sin(a))));
    }
    for (int i = 0; i < n; ++i) {
        const KvMeshNodeHandle a = f.rim[i], b = f.rim[(i + 1) % n];
        if (quads) {
            const double t = 2 * std::numbers::pi * (i + 0.5) / n;
            const double r = scale * (1.3 + 0.4 * i);  // irregular far corners
            f.far.push_back(f.mesh.AddNode(f.At(r * std::cos(t), r * std::sin(t))));
            const KvMeshNodeHandle q[4] = {f.centre, a, f.far.back(), b};
            f.face.push_back(f.mesh.AddElem2d(KVMESH_QUAD, q));
        } else {
            const KvMeshNodeHandle t[3] = {f.centre, a, b};
            f.face.push_back(f.mesh.AddElem2d(KVMESH_TRI, t));
        }
        ASSERT_FALSE(f.face.back().IsNull());
    }
    for (KvMeshNodeHandle h = f.mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = f.mesh.FindNextNode(h))
        f.mesh.GetNode(h)->SetKind(KVMESH_NODE_SURFACE);
    f.edge = (f.mesh.GetNodePosition(f.rim[0]) - f.mesh.GetNodePosition(f.rim[1])).Length();
}

enum class Step { kBisectorSet, kBisectorNode, kEdgeLine };

void RunStep(Fan& f, Step step, int nExtra = 0, const KvMeshNodeHandle* extra = nullptr) {
    KvMeshSmoother smoother;
    switch (step) {
    case Step::kBisectorSet:
        KvMeshSmoother::BisectorSmoothingOfFaceSet(&f.mesh, static_cast<int64_t>(f.face.size()), f.face.data(), 1);
        break;
    case Step::kBisectorNode:
        smoother.BisectorRelocation(&f.mesh, f.centre);
        break;
    case Step::kEdgeLine:
        KvMeshSmoother::EdgeLineSmoothingOfFaceSet(&f.mesh, static_cast<int64_t>(f.face.size()), f.face.data(), 1,
                                                   nExtra, extra);
        break;
    }
}

struct ReturnCase {
    const char* name;
    int n;
    double scale;
    bool quads;
    Step step;
};

class RingReturnsToCentre : public testing::TestWithParam<ReturnCase> {};

// The pushed-off centre of a regular fan goes back in one step; the rim,
// which is the border of the face set, stays where it was.
TEST_P(RingReturnsToCentre, InOneStep) {
    const ReturnCase& c = GetParam();
    Fan f;
    MakeFan(f, c.n, c.scale, c.quads);
    f.mesh.SetNodePosition(f.centre, f.At(0.31 * c.scale, -0.17 * c.scale));
    std::vector<KvVec3> rimBefore, farBefore;
    for (KvMeshNodeHandle h : f.rim) rimBefore.push_back(f.mesh.GetNodePosition(h));
    for (KvMeshNodeHandle h : f.far) farBefore.push_back(f.mesh.GetNodePosition(h));
    RunStep(f, c.step);
    EXPECT_LT((f.mesh.GetNodePosition(f.centre) - f.At(0, 0)).Length(), 1e-12 * f.edge);
    for (size_t i = 0; i < f.rim.size(); ++i)
        EXPECT_EQ(f.mesh.GetNodePosition(f.rim[i]).x, rimBefore[i].x) << "rim node " << i;
    for (size_t i = 0; i < f.far.size(); ++i)
        EXPECT_EQ(f.mesh.GetNodePosition(f.far[i]).y, farBefore[i].y) << "far corner " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Fans, RingReturnsToCentre,
    testing::Values(ReturnCase{"SquareFan", 4, 1.0, false, Step::kBisectorSet},
                    ReturnCase{"HexagonFanStraightCorners", 6, 1.0, false, Step::kBisectorSet},
                    ReturnCase{"TinyHexagonFan", 6, 1e-4, false, Step::kBisectorSet},
                    ReturnCase{"TinySquareFan", 4, 1e-4, false, Step::kBisectorSet},
                    ReturnCase{"OctagonFanSingleNode", 8, 1.0, false, Step::kBisectorNode},
                    ReturnCase{"QuadFanDiagonalsOnly", 4, 1.0, true, Step::kBisectorSet},
                    ReturnCase{"QuadFanSingleNode", 4, 1.0, true, Step::kBisectorNode},
                    ReturnCase{"EdgeLineHexagon", 6, 1.0, false, Step::kEdgeLine},
                    ReturnCase{"EdgeLineTinyHexagon", 6, 1e-4, false, Step::kEdgeLine}),
    [](const testing::TestParamInfo<ReturnCase>& i) { return i.param.name; });

// Only face nodes move; edge and vertex nodes keep their place unless given
// as extra nodes to the edge-line smoothing.
TEST(RingSmoothing, NodeKindsDecideWhoMoves) {
    struct Case {
        int kind;
        Step step;
        bool extra;
        bool moves;
    } cases[] = {
        {KVMESH_NODE_SURFACE, Step::kBisectorSet, false, true}, {KVMESH_NODE_EDGE, Step::kBisectorSet, false, false},
        {KVMESH_NODE_FIXED, Step::kBisectorSet, false, false},  {KVMESH_NODE_EDGE, Step::kEdgeLine, false, false},
        {KVMESH_NODE_NONE, Step::kEdgeLine, true, true},
    };
    for (const Case& c : cases) {
        Fan f;
        MakeFan(f, 6, 1.0, false);
        const KvVec3 off = f.At(0.2, 0.1);
        f.mesh.SetNodePosition(f.centre, off);
        f.mesh.GetNode(f.centre)->SetKind(c.kind);
        RunStep(f, c.step, c.extra ? 1 : 0, c.extra ? &f.centre : nullptr);
        const bool moved = (f.mesh.GetNodePosition(f.centre) - off).SquareLength() > 0.0;
        EXPECT_EQ(moved, c.moves) << "kind " << c.kind << " extra " << c.extra;
    }
}

// An irregular flat fan: the edge-line target is not the centre but lies in
// the faces' plane, at unit and at tiny size alike.
TEST(RingSmoothing, EdgeLineTargetOfCoplanarFacesStaysInTheirPlane) {
    for (double scale : {1.0, 1e-4}) {
        Fan f;
        MakeFan(f, 7, scale, false);
        for (size_t i = 0; i < f.rim.size(); ++i)
            f.mesh.SetNodePosition(f.rim[i], f.At(scale * (1.0 + 0.3 * (i % 3)) * std::cos(0.9 * i),
                                                  scale * (0.8 + 0.2 * (i % 2)) * std::sin(0.9 * i)));
        f.mesh.SetNodePosition(f.centre, f.At(0.05 * scale, 0.02 * scale));
        const KvVec3 before = f.mesh.GetNodePosition(f.centre);
        RunStep(f, Step::kEdgeLine);
        const KvVec3 x = f.mesh.GetNodePosition(f.centre);
        const KvVec3 normal = f.u.Cross(f.v);
        EXPECT_LT(std::fabs((x - f.origin).Dot(normal)), 1e-12 * scale) << scale;
        EXPECT_GT((x - before).Length(), 1e-3 * scale) << scale;
    }
}

// A node whose faces do not close around it (a border node of the set, or a
// ring opened by leaving a face out) is left where it is.
TEST(RingSmoothing, OpenRingLeavesTheNode) {
    Fan f;
    MakeFan(f, 6, 1.0, false);
    const KvVec3 off = f.At(0.2, 0.1);
    f.mesh.SetNodePosition(f.centre, off);
    KvMeshSmoother::BisectorSmoothingOfFaceSet(&f.mesh, 5, f.face.data(), 1);
    EXPECT_EQ((f.mesh.GetNodePosition(f.centre) - off).SquareLength(), 0.0);
}

}  // namespace
