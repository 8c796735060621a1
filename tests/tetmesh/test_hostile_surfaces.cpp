// Surfaces with the defects of real CAD parts (edges shared by four faces,
// facets overlapping in a plane, a fan folded back, slivers beside long
// facets, corners collapsed onto others): the tetrahedraliser ends on each,
// with a result code when it could not restore the surface, adds no more
// recovery nodes than its allowance, and hears a stop while it recovers.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "foundation/random.h"
#include "tests/support/child.h"
#include "tests/tetmesh/surface_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace {

using kvtest::Surface;

// A box [lo, hi] with every side cut into n x n squares of two triangles,
// outward, corners shared.
Surface Box(int n, KvVec3 lo = KvVec3(0, 0, 0), KvVec3 hi = KvVec3(1, 1, 1)) {
    Surface s;
    std::map<std::array<int, 3>, int> index;
    auto vertex = [&](std::array<int, 3> g) {
        auto [it, added] = index.emplace(g, static_cast<int>(s.vertex.size()));
        if (added)
            s.vertex.push_back(KvVec3(lo.x + (hi.x - lo.x) * g[0] / n, lo.y + (hi.y - lo.y) * g[1] / n,
                                      lo.z + (hi.z - lo.z) * g[2] / n));
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    auto at = [&](int u, int v) {
                        std::array<int, 3> g{};
                        g[axis] = side * n;
                        g[a] = u;
                        g[b] = v;
                        return vertex(g);
                    };
                    const int q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
                    // (a, b, axis) is right-handed: counter-clockwise in a-b
                    // faces +axis.
                    if (side == 1) {
                        s.Add({q[0], q[1], q[2]});
                        s.Add({q[0], q[2], q[3]});
                    } else {
                        s.Add({q[0], q[2], q[1]});
                        s.Add({q[0], q[3], q[2]});
                    }
                }
        }
    return s;
}

// The surfaces joined with their coincident vertices made one.
Surface Welded(const Surface& s) {
    Surface w;
    std::map<std::array<double, 3>, int> index;
    std::vector<int> to;
    for (const KvVec3& p : s.vertex) {
        auto [it, added] = index.emplace(std::array<double, 3>{p.x, p.y, p.z}, static_cast<int>(w.vertex.size()));
        if (added) w.vertex.push_back(p);
        to.push_back(it->second);
    }
    for (size_t i = 0; i < s.polygon.size(); ++i) {
        std::vector<int> p;
        for (int v : s.polygon[i]) p.push_back(to[v]);
        w.Add(p, s.faceGroup[i]);
    }
    return w;
}

Surface Joined(const Surface& a, const Surface& b) {
    Surface s = a;
    s.Append(b);
    return s;
}

// The top side's first interior vertex moved to z.
Surface WithTopVertexAt(Surface s, double z) {
    for (KvVec3& p : s.vertex)
        if (p.z == 1.0 && p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1) {
            p.z = z;
            break;
        }
    return s;
}

// Every interior vertex of the top side pushed next to its neighbour, so
// that thin slivers lie beside long facets.
Surface WithSlivers(Surface s, int n) {
    for (KvVec3& p : s.vertex)
        if (p.z == 1.0 && p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1) p.y += (0.5 / n) * (1 - 1e-7);
    return s;
}

// A sphere of m rings whose every twentieth vertex sits on another vertex:
// recovery there splits and splits again.
Surface CollapsedSphere(int m, uint32_t seed) {
    Surface s;
    s.vertex.push_back(KvVec3(0, 0, 1));
    s.vertex.push_back(KvVec3(0, 0, -1));
    const int nu = 2 * m;
    for (int j = 1; j < m; ++j)
        for (int i = 0; i < nu; ++i) {
            const double th = M_PI * j / m, ph = 2 * M_PI * i / nu;
            s.vertex.push_back(KvVec3(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)));
        }
    auto at = [&](int j, int i) { return 2 + (j - 1) * nu + (i % nu); };
    for (int i = 0; i < nu; ++i) {
        s.Add({0, at(1, i), at(1, i + 1)});
        s.Add({1, at(m - 1, i + 1), at(m - 1, i)});
    }
    for (int j = 1; j < m - 1; ++j)
        for (int i = 0; i < nu; ++i) {
            s.Add({at(j, i), at(j + 1, i), at(j + 1, i + 1)});
            s.Add({at(j, i), at(j + 1, i + 1), at(j, i + 1)});
        }
    KvRandom rnd(seed);
    const int n = static_cast<int>(s.vertex.size());
    for (int k = 0; k < n / 20; ++k) s.vertex[rnd.Next() % n] = s.vertex[rnd.Next() % n];
    return s;
}

struct Outcome {
    int result = -1;
    int64_t added = 0;  // nodes beyond the surface's, while recovering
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
