#pragma once
// Stores over small shells shared by the bubble tests.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "foundation/rotation.h"
#include "foundation/vector.h"
#include "tests/shell/shell_fixtures.h"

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
    double savedTolerance_ = 0.0;
    int savedConvention_ = 0;
};

inline std::vector<KvShellVertexHandle> ConstEdgeVertices(const KvBubbleEdgeGroup& group) {
    return std::vector<KvShellVertexHandle>(group.vertexList.begin(), group.vertexList.end());
}

inline KvBubbleEdgeGroup* MakeConstEdge(KvBubbleStore& store, int loop, std::vector<KvShellVertexHandle> v) {
    return store.CreateNewConstEdge(loop, static_cast<int64_t>(v.size()), v.data());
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

// A live edge bubble on a boundary edge record.
inline KvBubble* AddEdgeBubble(KvBubbleStore& store, KvBubbleEdge* edge, const KvVec3& p) {
    KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    b->SetKind(KV_BUBBLE_EDGE);
    b->boundaryLink = edge;
    b->position = p;
    return b;
}

}  // namespace kvtest
