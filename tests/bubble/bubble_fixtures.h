#pragma once
// Stores over small shells shared by the bubble tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/inside.h"
#include "foundation/rotation.h"
#include "foundation/vector.h"
#include "tests/shell/shell_fixtures.h"
#include "tests/support/child.h"

namespace kvtest {

// Every bubble test runs with the tolerance and the attitude convention
// the packing stage sets.
class BubbleTest : public testing::Test {
protected:
    void SetUp() override {
        savedTolerance_ = KvTolerance;
        savedConvention_ = KvAttitudeConvention;
        KvTolerance = 1e-5;
        KvAttitudeConvention = 1;
    }
    void TearDown() override {
        KvTolerance = savedTolerance_;
        KvAttitudeConvention = savedConvention_;
    }

private:
    // Taken at construction too, so that a fixture whose SetUp skips this
    // one cannot leave the tolerance at 0 for the tests after it.
    double savedTolerance_ = KvTolerance;
    int savedConvention_ = KvAttitudeConvention;
};

inline std::vector<KvShellVertexHandle> ConstEdgeVertices(const KvBubbleEdgeGroup& group) {
    return std::vector<KvShellVertexHandle>(group.vertexList.begin(), group.vertexList.end());
}

inline KvBubbleEdgeGroup* MakeConstEdge(KvBubbleStore& store, int loop, std::vector<KvShellVertexHandle> v) {
    return store.CreateNewConstEdge(loop, static_cast<int64_t>(v.size()), v.data());
}

// A unit square split into two triangles in z = 0 (face group 1) and a wall
// folded up along its x = 1 side (face group 2); the seam between the two
// triangles (bordering group 1 only) and the fold (bordering both) are const
// edges.
class FoldedSquareTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        v = AddVertices(store.shell, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}});
        low = AddPolygon(store.shell, {v[0], v[1], v[2]});
        high = AddPolygon(store.shell, {v[0], v[2], v[3]});
        wall = AddPolygon(store.shell, {v[1], v[4], v[5], v[2]});
        store.shell.SetNormalOfPolygon(low, KvVec3(0, 0, 1));
        store.shell.SetNormalOfPolygon(high, KvVec3(0, 0, 1));
        store.shell.SetNormalOfPolygon(wall, KvVec3(-1, 0, 0));
        store.shell.GetPolygon(low)->faceGroupId = 1;
        store.shell.GetPolygon(high)->faceGroupId = 1;
        store.shell.GetPolygon(wall)->faceGroupId = 2;
        seam = MakeConstEdge(store, 0, {v[0], v[2]});
        fold = MakeConstEdge(store, 0, {v[1], v[2]});
        ASSERT_TRUE(seam && fold);
    }

    KvBubbleStore store;
    std::vector<KvShellVertexHandle> v;
    KvShellPolygonHandle low = nullptr, high = nullptr, wall = nullptr;
    KvBubbleEdgeGroup* seam = nullptr;
    KvBubbleEdgeGroup* fold = nullptr;
};

// The triangle of the store's shell that holds the point.
inline KvShellPolygonHandle PolygonAt(KvBubbleStore& store, const KvVec3& p) {
    for (KvShellPolygonHandle h = store.shell.FindNextPolygon(nullptr); h; h = store.shell.FindNextPolygon(h)) {
        KvArray<KvVec3, 4> c;
        store.shell.GetPolygonVertexPositions(c, h);
        if (c.GetN() != 3) continue;
        const KvVec3 n = store.shell.GetNormalOfPolygon(h);
        if (std::fabs(n.Dot(p - c[0])) > 1e-12) continue;
        if (KvCheckInsideTriangle3(p, c[0], c[1], c[2]) == KVINSIDE) return h;
    }
    return nullptr;
}

inline std::vector<KvBubbleEdgeGroup*> ConstEdges(KvBubbleStore& store) {
    std::vector<KvBubbleEdgeGroup*> out;
    for (auto* it = store.constEdgeList.first; it; it = it->next) out.push_back(&it->payload);
    return out;
}

// A fan around a centre vertex (returned last) over a ring of n vertices on
// the unit circle; the triangle over ring side i is left out when skip[i].
inline std::vector<KvShellVertexHandle> MakeFan(KvShell& shell, int n, const std::vector<bool>& skip = {}) {
    std::vector<KvShellVertexHandle> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * 3.14159265358979323846 * i / n;
        ring.push_back(shell.AddVertex(KvVec3(std::cos(a), std::sin(a), 0.0)));
    }
    KvShellVertexHandle centre = shell.AddVertex(KvVec3(0.0, 0.0, 0.0));
    for (int i = 0; i < n; ++i)
        if (skip.empty() || !skip[i]) AddPolygon(shell, {centre, ring[i], ring[(i + 1) % n]});
    ring.push_back(centre);
    return ring;
}

inline std::vector<KvShellVertexHandle> AllVertices(const KvShell& shell) {
    std::vector<KvShellVertexHandle> v;
    for (KvShellVertexHandle h = shell.FindNextVertex(nullptr); h; h = shell.FindNextVertex(h)) v.push_back(h);
    return v;
}

// The unit cube of the shell tests scaled to [0, e]^3; its corners in the
// order x fastest.
inline std::vector<KvShellVertexHandle> MakeBox(KvShell& shell, double e) {
    MakeUnitCube(shell);
    const std::vector<KvShellVertexHandle> v = AllVertices(shell);
    for (KvShellVertexHandle h : v) shell.ModifyVertexPosition(h, h->payload.position * e);
    return v;
}

// An n by n grid of unit squares' corners, id x + n·y, each square split by
// its diagonal from (x, y) to (x + 1, y + 1).
inline std::vector<KvShellVertexHandle> MakeGrid(KvShell& shell, int n) {
    std::vector<KvShellVertexHandle> v;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) v.push_back(shell.AddVertex(KvVec3(x, y, 0)));
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int a = x + n * y;
            AddPolygon(shell, {v[a], v[a + 1], v[a + 1 + n]});
            AddPolygon(shell, {v[a], v[a + 1 + n], v[a + n]});
        }
    return v;
}

inline std::vector<KvShellVertexHandle> Pick(const std::vector<KvShellVertexHandle>& v,
                                             std::initializer_list<int> ids) {
    std::vector<KvShellVertexHandle> out;
    for (int i : ids) out.push_back(v[i]);
    return out;
}

// A live edge bubble on a boundary edge record.
inline KvBubble* AddEdgeBubble(KvBubbleStore& store, KvBubbleEdge* edge, const KvVec3& p) {
    KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    b->SetKind(KV_BUBBLE_EDGE);
    b->boundaryLink = edge;
    b->position = p;
    return b;
}

// Runs a body that must end the process through the fatal exit (which
// would otherwise throw inside the test process).
inline ChildResult RunFatalInChild(const std::function<void()>& body) {
    return RunInChild([&] {
        KvThrowOnFatalError = 0;
        body();
    });
}

// A strip of triangles in the plane z = 0 between y = 0 and y = 1, its
// bottom vertices at the given x; returns the bottom vertices in order.
inline std::vector<KvShellVertexHandle> MakeStrip(KvShell& shell, const std::vector<double>& xs) {
    std::vector<KvShellVertexHandle> bottom, top;
    for (double x : xs) {
        bottom.push_back(shell.AddVertex(KvVec3(x, 0.0, 0.0)));
        top.push_back(shell.AddVertex(KvVec3(x, 1.0, 0.0)));
    }
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        AddPolygon(shell, {bottom[i], bottom[i + 1], top[i + 1]});
        AddPolygon(shell, {bottom[i], top[i + 1], top[i]});
    }
    return bottom;
}

// An icosahedron subdivided `level` times onto the unit sphere,
// counter-clockwise seen from outside.
inline void MakeIcosphere(KvShell& shell, int level) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<KvVec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (KvVec3& p : v) p.Normalize();
    std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                         {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                         {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                         {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (int l = 0; l < level; ++l) {
        std::map<std::pair<int, int>, int> mid;
        auto middle = [&](int a, int b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            if (auto it = mid.find(key); it != mid.end()) return it->second;
            KvVec3 m = (v[a] + v[b]) * 0.5;
            m.Normalize();
            v.push_back(m);
            return mid[key] = static_cast<int>(v.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& t3 : f) {
            const int a = middle(t3[0], t3[1]), b = middle(t3[1], t3[2]), c = middle(t3[2], t3[0]);
            next.push_back({t3[0], a, c});
            next.push_back({t3[1], b, a});
            next.push_back({t3[2], c, b});
            next.push_back({a, b, c});
        }
        f.swap(next);
    }
    std::vector<KvShellVertexHandle> h;
    for (const KvVec3& p : v) h.push_back(shell.AddVertex(p));
    for (const auto& t3 : f) AddPolygon(shell, {h[t3[0]], h[t3[1]], h[t3[2]]});
}

// A field given by a function of the position: axes (column k is axis k)
// and three sizes.
class FunctionField : public KvTensorField {
public:
    using Tensor = std::function<void(KvMatrix3x3& axes, double size[3], const KvVec3& p)>;

    explicit FunctionField(Tensor f) : f_(std::move(f)) {}
    // The identity axes with the given sizes everywhere.
    static Tensor Constant(double s0, double s1, double s2) {
        return [=](KvMatrix3x3& axes, double size[3], const KvVec3&) {
            axes.LoadIdentity();
            size[0] = s0;
            size[1] = s1;
            size[2] = s2;
        };
    }

    using KvTensorField::GetSize;
    using KvTensorField::GetTensor;
    void GetTensor(KvMatrix3x3& axes, double& s1, double& s2, double& s3, const double& x, const double& y,
                   const double& z, const KvShellPointLocation*) const override {
        double size[3] = {1.0, 1.0, 1.0};
        f_(axes, size, KvVec3(x, y, z));
        s1 = size[0];
        s2 = size[1];
        s3 = size[2];
    }
    int GetFieldType() const override { return 0; }

private:
    Tensor f_;
};

// A fixed node bubble on the vertex, linked both ways.
inline KvBubble* AddNodeBubbleAt(KvBubbleStore& store, KvShellVertexHandle v) {
    KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    KvBubbleVertex* vertex = store.shell.GetVertex(v);
    b->SetKind(KV_BUBBLE_NODE);
    b->SetFixed(true);
    b->boundaryLink = vertex;
    b->position = v->payload.position;
    vertex->nodeBubble = b;
    return b;
}

}  // namespace kvtest
