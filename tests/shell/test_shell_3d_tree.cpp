// The shell's vertex kd-tree and coincident-vertex merging.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "shell/shell.h"
#include "shell/shell_3d_tree.h"
#include "shell/shell_store.h"
#include "shell_fixtures.h"

using kvtest::AddVertices;
using kvtest::StdoutCapture;

namespace {

// Runs the table build with its progress output swallowed. The shell takes the tolerance by
// pointer, so the address of this function's own copy is passed and the caller's value can't
// change.
KVRESULT BuildTable(KvShell& shell, double t) {
    StdoutCapture cap;
    return shell.BuildVertexRepresentativeTable(&t);
}

// Turns a vertex list into a set so that tests can compare it without relying on the order the
// tree yields. Duplicates vanish here, which is why a test that cares about them must also check
// GetN of the list.
std::set<KvShellVertexHandle> AsSet(const KvShellVertexBoxList& list) {
    return std::set<KvShellVertexHandle>(list.begin(), list.end());
}

TEST(VertexRepresentative, CoincidentVerticesMapToTheFirstInListOrder) {
    KvShell shell;
    auto v = AddVertices(shell, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {5, 5, 5}});
    // The first-made vertex moves to the end of the list: order b, c, lone, a.
    shell.FreezeVertex(v[0]);
    // Melting appends to the end of the list, so v[1] is now first and must become the
    // representative, though v[0] has the lowest key.
    shell.MeltVertex(v[0]);
    ASSERT_EQ(BuildTable(shell, KvTolerance), KVOK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i]->payload.GetRepresentative(shell), v[1]) << i;
    EXPECT_EQ(v[3]->payload.GetRepresentative(shell), v[3]);
    // A vertex made after the build has no entry in the table, even at a merged position, so its
    // representative is null rather than itself.
    auto later = shell.AddVertex(KvVec3(1, 1, 1));
    EXPECT_EQ(later->payload.GetRepresentative(shell), nullptr);
    shell.CleanUp();
    // Key 1 belonged to v[0], which had an entry before the clean-up.
    EXPECT_EQ(shell.representativeTable.FindElement(1), nullptr);
}

// The box around a vertex at p covers [p - t, p + t) on each axis. With t = 0.5 and a gap of 0.5,
// the box of the first vertex is [-0.5, 0.5) and misses the second, but the box of the second is
// [0, 1) and holds the first. With a gap of 0.75 the second box starts at 0.25, so neither finds
// the other.
TEST(VertexRepresentative, TheSearchBoxIsHalfOpen) {
    struct Case {
        const char* name;
        double gap;
        bool merged;
    };
    const Case cases[] = {
        {"half the box apart: found from the second", 0.5, true},
        {"within the box", 0.3, true},
        {"beyond the box", 0.75, false},
    };
    for (const Case& c : cases) {
        KvShell shell;
        auto v = AddVertices(shell, {{0, 0, 0}, {c.gap, 0, 0}});
        ASSERT_EQ(BuildTable(shell, 0.5), KVOK) << c.name;
        EXPECT_EQ(v[0]->payload.GetRepresentative(shell), v[0]) << c.name;
        EXPECT_EQ(v[1]->payload.GetRepresentative(shell), c.merged ? v[0] : v[1]) << c.name;
    }
}

TEST(VertexRepresentative, ChainsEndAtAVertexThatRepresentsItself) {
    // A cloud where boxes overlap in chains: every representative stands for
    // itself and comes no later in the list than what it represents.
    KvShell shell;
    // A fixed seed keeps the cloud, and so the merges, the same on each run.
    KvRandom random(5);
    for (int i = 0; i < 400; ++i)
        shell.AddVertex(KvVec3(random.NextUnit() * 4, random.NextUnit() * 4, random.NextUnit() * 0.5));
    ASSERT_EQ(BuildTable(shell, 0.3), KVOK);
    // The ids compared below are positions in the vertex list, so a smaller id means earlier in
    // the list.
    shell.Encache();
    int merged = 0;
    for (auto v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvShellVertexHandle r = v->payload.GetRepresentative(shell);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->payload.GetRepresentative(shell), r);
        EXPECT_LE(shell.GetVertexIdFromHandle(r), shell.GetVertexIdFromHandle(v));
        merged += r != v;
    }
    // Guards against a cloud so sparse that the checks above would hold with each vertex simply
    // representing itself.
    EXPECT_GT(merged, 100);
}

// The merging rule over every pair of vertices: in list order, a vertex that
// still represents itself gives the first vertex in its half-open box to every
// vertex in the box; chains are then followed to their ends.
std::vector<size_t> RepresentativesByEveryPair(const std::vector<KvVec3>& p, double t) {
    std::vector<size_t> to(p.size());
    // Each vertex starts as its own representative. Later assignments store only the first index
    // found in a box, so to[j] <= j holds throughout and following a chain must end.
    for (size_t i = 0; i < p.size(); ++i) to[i] = i;
    // A comparison with NaN is false, so a vertex without a position is in no box, not even its
    // own.
    auto inBox = [](const KvVec3& q, const KvVec3& lo, const KvVec3& hi) {
        return lo.x <= q.x && q.x < hi.x && lo.y <= q.y && q.y < hi.y && lo.z <= q.z && q.z < hi.z;
    };
    for (size_t i = 0; i < p.size(); ++i) {
        // A vertex that was already given to another one doesn't search. It can come to represent
        // itself again, though: at x = 0, 0.2 and 0.4 with t = 0.3, the first takes the second,
        // then the box of the third, from 0.1 to 0.7, finds the second first and gives both to it.
        if (to[i] != i) continue;
        const KvVec3 lo = p[i] - KvVec3(t, t, t), hi = p[i] + KvVec3(t, t, t);
        std::vector<size_t> found;
        for (size_t j = 0; j < p.size(); ++j)
            if (inBox(p[j], lo, hi)) found.push_back(j);
        // One hit is the vertex itself, which changes nothing. The list can also be empty, when a
        // coordinate is NaN or so large that adding t rounds away and lo equals hi; front() below
        // must not be reached then.
        if (found.size() < 2) continue;
        for (size_t j : found) to[j] = found.front();
    }
    // Shortens each chain by jumping to the representative's representative until that one stands
    // for itself.
    for (size_t i = 0; i < p.size(); ++i)
        while (to[to[i]] != to[i]) to[i] = to[to[i]];
    return to;
}

TEST(VertexRepresentative, EveryCloudMergesAsThePairwiseRuleSays) {
    struct Case {
        const char* name;
        double tolerance;
        std::function<std::vector<KvVec3>()> cloud;
        bool merges = true;
    };
    // The cloud is centred on zero in x and y and only a tenth as deep in z, which keeps it dense
    // enough to merge.
    auto randomCloud = [](int n, double size, unsigned seed) {
        KvRandom random(seed);
        std::vector<KvVec3> points;
        for (int i = 0; i < n; ++i)
            points.emplace_back((random.NextUnit() - 0.5) * size, (random.NextUnit() - 0.5) * size,
                                random.NextUnit() * 0.1 * size);
        return points;
    };
    // Points on multiples of the tolerance: box faces meet points exactly,
    // and cell borders (four tolerances apart) fall on them too.
    auto onTheLattice = [] {
        std::vector<KvVec3> points;
        // Multiples of 0.25 and 0.125 are exact in binary, so a point one tolerance away lies
        // exactly on a box face: the one at -0.25 is inside, the one at +0.25 outside.
        const double t = 0.25;
        for (int i = -6; i <= 6; ++i)
            for (int j = -3; j <= 3; ++j)
                for (int k = 0; k < 2; ++k) points.emplace_back(i * t, j * t * 0.5, k * t);
        return points;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"a cloud in chains", 0.3, [&] { return randomCloud(600, 8.0, 5); }},
        {"coincident triples", 1e-5,
         [&] {
             std::vector<KvVec3> points = randomCloud(200, 2.0, 7), copies;
             // The shift of 4e-6 on two axes is below the tolerance of 1e-5, so a copy falls in
             // the box of its original.
             for (const KvVec3& q : points) copies.push_back(q + KvVec3(0, 4e-6, -4e-6));
             points.insert(points.end(), copies.rbegin(), copies.rend());
             // The first 50 points now occur three times, with a copy ahead of the original in the
             // list, so that the copy has to be the representative. The other 150 occur twice.
             points.insert(points.begin(), copies.begin(), copies.begin() + 50);
             return points;
         }},
        {"on the lattice", 0.25, onTheLattice},
        {"a far vertex", 0.3,
         [&] {
             std::vector<KvVec3> points = randomCloud(300, 4.0, 9);
             // At 1e300 the tolerance is lost in rounding, so this vertex has an empty box and
             // stays on its own, while it stretches the extent of the cloud enormously.
             points.insert(points.begin() + 100, KvVec3(0, 1e300, 0));
             return points;
         }},
        {"a vertex without a position", 0.3,
         [&] {
             std::vector<KvVec3> points = randomCloud(300, 4.0, 11);
             points.insert(points.begin() + 7, KvVec3(nan, 0, 0));
             return points;
         }},
        {"where the reach rounds away", 1e-5,
         [&] {
             std::vector<KvVec3> points;
             // Neighbouring doubles near 1e12 are about 1.2e-4 apart, so adding or subtracting
             // 1e-5 gives the same x back. The box is empty and nothing merges, not even points
             // with equal coordinates such as those for i = 0 and i = 15.
             for (int i = 0; i < 40; ++i) points.emplace_back(1e12 + (i % 5) * 1e-4, 1.0, i % 3 * 4e-6);
             return points;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<KvVec3> points = c.cloud();
        KvShell shell;
        const auto v = AddVertices(shell, points);
        ASSERT_EQ(BuildTable(shell, c.tolerance), KVOK);
        const std::vector<size_t> expected = RepresentativesByEveryPair(points, c.tolerance);
        int merged = 0, wrong = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            merged += expected[i] != i;
            wrong += v[i]->payload.GetRepresentative(shell) != v[expected[i]];
        }
        EXPECT_EQ(wrong, 0);
        std::vector<KvShellVertexHandle> list;
        {
            StdoutCapture cap;
            // The case is const and the call wants a pointer to a modifiable tolerance, hence the
            // copy.
            double t = c.tolerance;
            ASSERT_EQ(shell.FindVertexRepresentatives(list, &t), KVOK);
        }
        ASSERT_EQ(list.size(), v.size());
        for (size_t i = 0; i < v.size(); ++i) wrong += list[i] != v[expected[i]];
        EXPECT_EQ(wrong, 0);
        // Ensures that the cases meant to merge really do, and that the one where the box is empty
        // doesn't.
        EXPECT_EQ(merged > 0, c.merges);
    }
}

TEST(Shell3dTree, StoresChooseTheVerticesAndCornersMayComeInAnyOrder) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 2, 2}});
    KvShellVertexStore pair(&shell);
    pair.AddVertex(v[1]);
    pair.AddVertex(v[3]);
    struct Case {
        const char* name;
        const KvShellVertexStore* include;
        const KvShellVertexStore* exclude;
        std::set<KvShellVertexHandle> inUnitBox;  // [0, 1.5)^3
        // Counts what the tree holds in all, so it includes v[4] at (2, 2, 2), which lies outside
        // the box: the tree without the pair holds v[0], v[2] and v[4].
        int64_t held;
    };
    const Case cases[] = {
        {"all", nullptr, nullptr, {v[0], v[1], v[2], v[3]}, 5},
        {"only the pair", &pair, nullptr, {v[1], v[3]}, 2},
        {"all but the pair", nullptr, &pair, {v[0], v[2]}, 3},
    };
    for (const Case& c : cases) {
        KvShell3dTree tree;
        std::string printed;
        {
            StdoutCapture cap;
            EXPECT_EQ(tree.Build(shell, c.include, c.exclude), KVOK) << c.name;
            printed = cap.Take();
        }
        // A find result of 0 means that the output starts with these lines.
        EXPECT_EQ(printed.find("Building KDTree\n  Shuffling\n"), 0u) << c.name;
        EXPECT_NE(printed.find("  Adding Node Points\n"), std::string::npos) << c.name;
        EXPECT_EQ(tree.GetN(), c.held) << c.name;
        KvShellVertexBoxList found;
        found.Append(v[4]);  // emptied first
        ASSERT_EQ(tree.MakeVertexList(found, KvVec3(0, 0, 0), KvVec3(1.5, 1.5, 1.5)), KVOK);
        EXPECT_EQ(AsSet(found), c.inUnitBox) << c.name;
        // The same box with its corners exchanged must give the same vertices.
        ASSERT_EQ(tree.MakeVertexList(found, KvVec3(1.5, 1.5, 1.5), KvVec3(0, 0, 0)), KVOK);
        EXPECT_EQ(AsSet(found), c.inUnitBox) << c.name;
        // The set comparison hides duplicates; this count would show a vertex that was listed
        // twice.
        EXPECT_EQ(found.GetN(), static_cast<int64_t>(c.inUnitBox.size())) << c.name;
    }
}

}  // namespace
