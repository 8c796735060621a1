// Attractor lines: the pull of one segment, the lattice that finds the
// segments near a point, the segments of an attractor shell's const edges
// and the pull added to face bubbles during packing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bubble/attractor.h"
#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

// Checks attractor lines from a single segment up to the force on a packed bubble. A segment pulls
// a point towards its nearest point, weaker with distance, and reports KVERR when the point is out
// of reach. The store spreads segments over a lattice, so Create has to come before AddSegment,
// and a query then sums the segments near the point. The last two tests feed the store from the
// const edges of a shell and let it act on the forces of a bubble store.
class AttractorTest : public kvtest::BubbleTest {};

// The expected pulls follow 15 * size * (1 - d / (2 * size)), with d the distance to the segment
// and 2 the reach factor passed in. Size 1 at d = 0.5 gives 15 * 0.75 = 11.25; size 2 at d = 1
// gives 30 * 0.75 = 22.5. A point on the segment is in reach but has no direction, so the result
// is KVOK with a zero pull.
TEST_F(AttractorTest, PullOfOneSegment) {
    const KvBubbleAttractorSegment s{0, KvVec3(0, 0, 0), KvVec3(10, 0, 0)};
    struct Case {
        const char* what;
        KvVec3 c;
        double size;
        KVRESULT result;
        KvVec3 pull;
    } cases[] = {
        {"half a size away", {5, 0.5, 0}, 1.0, KVOK, {0, -11.25, 0}},
        {"size scales reach and strength", {5, 0, 1}, 2.0, KVOK, {0, 0, -(1 - 0.25) * 30}},
        {"beyond the ends the end point pulls", {-1, 0, 0}, 1.0, KVOK, {7.5, 0, 0}},
        {"on the segment: no direction", {3, 0, 0}, 1.0, KVOK, {0, 0, 0}},
        {"just out of reach", {5, 2.0001, 0}, 1.0, KVERR, {0, 0, 0}},
        {"no size", {5, 0.5, 0}, 0.0, KVERR, {0, 0, 0}},
    };
    for (const Case& k : cases) {
        // Starts nonzero so that the KVERR cases also show that the pull is reset to zero.
        KvVec3 pull(9, 9, 9);
        EXPECT_EQ(s.GetAttraction(pull, k.c, k.size, 2.0), k.result) << k.what;
        EXPECT_NEAR((pull - k.pull).Length(), 0.0, 1e-12) << k.what;
    }
}

TEST_F(AttractorTest, SegmentsNearAPointAreSummedOnce) {
    KvBubbleAttractorStore store;
    ASSERT_EQ(store.Create(1000, KvVec3(0, 0, 0), KvVec3(10, 10, 10)), KVOK);
    // A long segment through many cells, and one across it.
    ASSERT_EQ(store.AddSegment(KvVec3(0.5, 5, 5), KvVec3(9.5, 5, 5)), KVOK);
    // Passes one unit above the first segment at x = 5, y = 5. Halfway between them both pull with
    // 11.25 in opposite directions and cancel; at z = 4.5 the distances are 0.5 and 1.5, and 11.25
    // + 3.75 = 15.
    ASSERT_EQ(store.AddSegment(KvVec3(5, 0.5, 6), KvVec3(5, 9.5, 6)), KVOK);
    struct Case {
        const char* what;
        KvVec3 c;
        KVRESULT result;
        KvVec3 pull;
    } cases[] = {
        // Two cells wide around the point: the long segment is listed in
        // every one of them but pulls once.
        {"near the first only", {2, 5.5, 5}, KVOK, {0, -11.25, 0}},
        {"between both", {5, 5, 5.5}, KVOK, {0, 0, -11.25 + 11.25}},
        {"below both", {5, 5, 4.5}, KVOK, {0, 0, 11.25 + 15 * (1 - 0.75)}},
        {"far from both", {2, 2, 2}, KVERR, {0, 0, 0}},
        {"outside the lattice", {-50, 5, 5}, KVERR, {0, 0, 0}},
        {"just outside, still in reach", {-0.5, 5, 5}, KVOK, {15 * (1 - 0.5), 0, 0}},
    };
    for (const Case& k : cases) {
        KvVec3 pull;
        EXPECT_EQ(store.GetAttraction(pull, k.c, 1.0), k.result) << k.what;
        EXPECT_NEAR((pull - k.pull).Length(), 0.0, 1e-9) << k.what;
    }
    // Counts segments as added, however many cells list them.
    EXPECT_EQ(store.GetNumSegment(), 2);
}

TEST_F(AttractorTest, FlatAndDegenerateBoxesGetAUsableLattice) {
    struct Case {
        const char* what;
        KvVec3 lo, hi;
    } cases[] = {
        {"lines in an axis plane", {0, 0, 0}, {10, 10, 0}},
        {"one straight line", {0, 3, 3}, {10, 3, 3}},
        {"a line shorter than the cells asked for", {0, 3, 3}, {1, 3, 3}},
        {"one point", {2, 2, 2}, {2, 2, 2}},
    };
    for (const Case& k : cases) {
        KvBubbleAttractorStore store;
        ASSERT_EQ(store.Create(20000, k.lo, k.hi), KVOK) << k.what;
        EXPECT_GE(store.lattice.nx, 1);
        EXPECT_LE(store.lattice.nx * store.lattice.ny * store.lattice.nz, 20000) << k.what;
        ASSERT_EQ(store.AddSegment(k.lo, k.hi), KVOK) << k.what;
        KvVec3 pull;
        // The point lies 0.5 above the lower corner, where the segment starts, and all the boxes
        // are flat in z. The pull is therefore 11.25 straight down in every case, even for the
        // segment of zero length.
        EXPECT_EQ(store.GetAttraction(pull, k.lo + KvVec3(0, 0, 0.5), 1.0), KVOK) << k.what;
        EXPECT_NEAR(pull.z, -11.25, 1e-9) << k.what;
        // A huge size reaches every cell without overflowing the ranges.
        EXPECT_EQ(store.GetAttraction(pull, k.lo, 1e300), KVOK) << k.what;
    }
    KvBubbleAttractorStore store;
    const double inf = HUGE_VAL;
    // A box without finite extent is refused, and a refused segment must not raise the count.
    EXPECT_EQ(store.Create(100, KvVec3(0, 0, 0), KvVec3(inf, 1, 1)), KVERR);
    EXPECT_EQ(store.AddSegment(KvVec3(0, 0, 0), KvVec3(NAN, 0, 0)), KVERR);
    EXPECT_EQ(store.GetNumSegment(), 0);
}

// Four vertices give three segments when open and four as a loop. At size 0.5 the reach is 1: the
// probe is 0.25 from the closing side and at least 2 from the others, so it is pulled only if that
// side exists.
TEST_F(AttractorTest, ConstEdgesOfAShellBecomeSegments) {
    KvShell shell;
    KvShlExtInfo ext;
    const auto v = kvtest::AddVertices(shell, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
    struct Case {
        const char* what;
        int loop;
        int64_t segments;
        // A point beside the closing side (from the last vertex to the first).
        KVRESULT pulledAtClosingSide;
    } cases[] = {{"open", 0, 3, KVERR}, {"loop", 1, 4, KVOK}};
    for (const Case& k : cases) {
        // The shell data is shared by both cases; without emptying it the loop case would also
        // count the three open segments.
        ext.constEdge.Set(0, nullptr);
        KvShlExtConstEdge edge;
        for (KvShellVertexHandle h : v) edge.vertex.Append(h);
        edge.isLoop = k.loop;
        ext.constEdge.Append(edge);
        KvBubbleAttractorStore store;
        ASSERT_EQ(store.Create(200000, KvVec3(0, 0, 0), KvVec3(4, 4, 0)), KVOK);
        ASSERT_EQ(store.AddConstEdgeOfShell(shell, ext), KVOK);
        EXPECT_EQ(store.GetNumSegment(), k.segments) << k.what;
        KvVec3 pull;
        EXPECT_EQ(store.GetAttraction(pull, KvVec3(0.25, 2, 0), 0.5), k.pulledAtClosingSide) << k.what;
    }
}

TEST_F(AttractorTest, FaceBubblesArePulledDuringPacking) {
    KvBubbleStore store;
    auto bubble = [&](uint32_t kind, const KvVec3& p) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(kind);
        b->position = p;
        b->size[0] = b->size[1] = b->size[2] = 1.0;
        // A nonzero starting force tells a pull that is added from one that overwrites.
        store.MotionOf(*b).force = KvVec3(1, 1, 1);
        return b;
    };
    KvBubble* face = bubble(KV_BUBBLE_FACE, {5, 0.5, 0});
    // Same place and size as the face bubble, so only the kind can account for a different result.
    KvBubble* free = bubble(KV_BUBBLE_FREE, {5, 0.5, 0});
    ASSERT_EQ(store.attractorStore.Create(1000, KvVec3(0, 0, 0), KvVec3(10, 1, 1)), KVOK);
    store.attractorStore.AddSegment(KvVec3(0, 0, 0), KvVec3(10, 0, 0));

    // Not switched on: nothing is added.
    store.AddAttractorForce(4);
    // The zero tolerance demands a force that is exactly unchanged.
    EXPECT_NEAR((store.MotionOf(*face).force - KvVec3(1, 1, 1)).Length(), 0.0, 0.0);
    store.attractorPresent = 1;
    store.AddAttractorForce(4);
    EXPECT_NEAR((store.MotionOf(*face).force - KvVec3(1, 1 - 11.25, 1)).Length(), 0.0, 1e-12);
    EXPECT_NEAR((store.MotionOf(*free).force - KvVec3(1, 1, 1)).Length(), 0.0, 0.0);
}

}  // namespace
