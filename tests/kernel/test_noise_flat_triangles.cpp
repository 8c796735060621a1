// Noise flat triangles ("-knt"): a needle lying flat in a tilted surface
// loses its short side, a cap has its long side swapped; const edges and
// face groups follow.
#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "kernel/noise_flat_triangles.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using Vertices = std::vector<KvShellVertexHandle>;

const double kHalfDegree = 0.5 * std::numbers::pi / 180;

// A flat triangle T = (v0, v1, v2) in z = 0 with the neighbours K across
// (v0, v1) and L across (v2, v0) both on the tilted plane z = -0.8 y (the
// flat triangle's own plane differs by 39 degrees), M across (v1, v2) flat.
struct NoiseFixture {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellVertexHandle v0, v1, v2, kv, lv;
    KvShellPolygonHandle t, k, l, m;

    NoiseFixture(const KvVec3& p1, const KvVec3& p2, const KvVec3& kAt, const KvVec3& lAt) {
        KvShell& s = shell->shl;
        v0 = s.AddVertex({0, 0, 0});
        v1 = s.AddVertex(p1);
        v2 = s.AddVertex(p2);
        kv = s.AddVertex(kAt);
        lv = s.AddVertex(lAt);
        const KvShellVertexHandle mv = s.AddVertex({11, 0, 0});
        const KvShellVertexHandle pt[] = {v0, v1, v2}, pk[] = {v1, v0, kv}, pl[] = {v0, v2, lv}, pm[] = {v2, v1, mv};
        t = s.AddPolygon(3, pt);
        k = s.AddPolygon(3, pk);
        l = s.AddPolygon(3, pl);
        m = s.AddPolygon(3, pm);
        s.AutoComputeNormalAll(1, 1);
    }
};

// The needle: tip at v0 (0.34 degrees), long sides to v1 = (10, -0.03) and v2 = (10, 0.03).
NoiseFixture Needle() { return NoiseFixture({10, -0.03, 0}, {10, 0.03, 0}, {5, -3, 2.4}, {5, 3, -2.4}); }
// The cap: v2 close to the long side (v0, v1).
NoiseFixture Cap() { return NoiseFixture({10, 0, 0}, {5, 0.02, 0}, {5, -5, 4}, {2, 3, -2.4}); }

TEST(NoiseFlatTriangleTest, NeedleLosesItsShortSide) {
    NoiseFixture f = Needle();
    const KvShellVertexHandle along[] = {f.lv, f.v2, f.v1, f.kv};
    f.group.AddConstEdge(f.shell, 4, along, 0);
    EXPECT_EQ(JdShellKillNoiseFlatTriangle(f.group, f.shell, &kHalfDegree, 0), 1);
    EXPECT_EQ(f.shell->shl.GetNumPolygon(), 2);  // T and M went with the short side
    EXPECT_EQ(f.shell->shl.GetNumVertex(), 5);
    EXPECT_TRUE(f.shell->shl.IsFrozenPolygon(f.t));
    // The const edge passes the merged vertex once.
    KvArray<KvShellVertexHandle> list;
    int loop = 0;
    f.shell->GetConstEdge(list, loop, f.shell->FindNextConstEdge(nullptr));
    EXPECT_EQ(list.GetN(), 3);
}

TEST(NoiseFlatTriangleTest, CapHasItsLongSideSwapped) {
    NoiseFixture f = Cap();
    const KvShellVertexHandle side[] = {f.v0, f.v1};
    const KvShellConstEdgeHandle ce = f.group.AddConstEdge(f.shell, 2, side, 0);
    const KvShellPolygonHandle tp[] = {f.t}, kp[] = {f.k};
    f.shell->AddFaceGroup(1, tp, 1);
    const JdShellFaceGroupHandle fgK = f.shell->AddFaceGroup(1, kp, 2);
    EXPECT_EQ(JdShellKillNoiseFlatTriangle(f.group, f.shell, &kHalfDegree, 0), 1);
    const KvShell& s = f.shell->shl;
    EXPECT_EQ(f.shell->searchTable.GetNumPolygonUsingEdge(&s, f.v0, f.v1), 0);
    EXPECT_EQ(f.shell->searchTable.GetNumPolygonUsingEdge(&s, f.v2, f.kv), 2);
    // The const edge detours through the cap's middle vertex (the shorter
    // way), and both new triangles join the face group of the partner, the
    // old triangle without that vertex.
    KvArray<KvShellVertexHandle> list;
    int loop = 0;
    f.shell->GetConstEdge(list, loop, ce);
    EXPECT_EQ(Vertices(list.begin(), list.end()), (Vertices{f.v0, f.v2, f.v1}));
    EXPECT_EQ(f.shell->FindFaceGroupFromPolygon(f.t), fgK);
    EXPECT_EQ(f.shell->FindFaceGroupFromPolygon(f.k), fgK);
}

TEST(NoiseFlatTriangleTest, TrianglesLeftAlone) {
    struct Case {
        const char* name;
        NoiseFixture (*make)();
        double angle;
        int64_t deadline;
    };
    const Case cases[] = {
        {"corners wider than the angle", Needle, 0.1 * std::numbers::pi / 180, 0},
        {"deadline past", Needle, kHalfDegree, 1},
        {"neighbours not tilted", [] { return NoiseFixture({10, -0.03, 0}, {10, 0.03, 0}, {5, -3, 0}, {5, 3, 0}); },
         kHalfDegree, 0},
        {"tilted by 20 degrees only",
         [] { return NoiseFixture({10, -0.03, 0}, {10, 0.03, 0}, {5, -3, 1.09}, {5, 3, -1.09}); }, kHalfDegree, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NoiseFixture f = k.make();
        const std::string before = kvtest::ExportText(*f.shell);
        EXPECT_EQ(JdShellKillNoiseFlatTriangle(f.group, f.shell, &k.angle, k.deadline), 0);
        EXPECT_EQ(kvtest::ExportText(*f.shell), before);
    }
}

}  // namespace
