/*
 * Checks the clipping of lines and segments to boxes, rectangles and half-planes, and the
 * conversion of colours between real components, clamped bytes and a 15-bit code. The clipping
 * tests walk tables in which a row holds the expected return value and, where that is 1, the two
 * expected end points; a row that misses has no points to compare. Most colour checks build the
 * expected value through the integer setter or read single components, and the last one is a round
 * trip over codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/clip.h"
#include "foundation/color.h"
#include "geometry_support.h"

namespace {

using kvtest::Near;

// Opposite corners of the unit box. KvClipInfiniteLine gets them high corner first and
// KvClipLineSegment3 low corner first, and both must clip to the same box.
const KvVec3 kLo(0, 0, 0), kHi(1, 1, 1);

// The first point is where the line enters along dir, even when the box lies behind the origin:
// from x = -5 with dir x = -2 it still enters at x = 1 and leaves at x = 0. From (0, 0.5, -1) with
// dir (1, 0, 2), z reaches 0 at half a step, giving (0.5, 0.5, 0), and x reaches 1 at a whole
// step.
TEST(ClipInfiniteLine, EntryAndExitAlongTheDirection) {
    struct Case {
        KvVec3 origin, dir;
        KVRESULT ok;
        KvVec3 first, second;
    } cases[] = {
        {{-5, 0.5, 0.5}, {1, 0, 0}, 1, {0, 0.5, 0.5}, {1, 0.5, 0.5}},
        {{-5, 0.5, 0.5}, {-2, 0, 0}, 1, {1, 0.5, 0.5}, {0, 0.5, 0.5}},
        {{0.5, 0.5, 0.5}, {1, 1, 1}, 1, {0, 0, 0}, {1, 1, 1}},       // the diagonal
        {{0, 0.5, -1}, {1, 0, 2}, 1, {0.5, 0.5, 0}, {1, 0.5, 1}},     // bottom face to an edge
        {{-5, 0.5, 2}, {1, 0, 0}, 0, {}, {}},                         // parallel to a face, outside
        {{1, 1, 1}, {1, -1, 1}, 1, {1, 1, 1}, {1, 1, 1}},             // touches a corner only
        {{5, 5, 5}, {1, 0, 0}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        // Both outputs start outside the unit box, so a call that returns 1 without writing them
        // fails the comparison.
        KvVec3 f(9, 9, 9), s(9, 9, 9);
        EXPECT_EQ(KvClipInfiniteLine(f, s, c.origin, c.dir, kHi, kLo), c.ok);
        if (c.ok) {
            EXPECT_TRUE(Near(f, c.first, 1e-12));
            EXPECT_TRUE(Near(s, c.second, 1e-12));
        }
    }
}

// The results keep the direction from a to b. From (-1, 2, 0.5) to (2, -1, 0.5) the sum x + y
// stays 1, so the segment enters at (0, 1) a third of the way along and leaves at (1, 0) after two
// thirds. The last row misses only because the segment ends at x = -1; its infinite line would
// cross the box.
TEST(ClipLineSegment3, InsideOutsideAndHalfIn) {
    struct Case {
        KvVec3 a, b;
        KVRESULT ok;
        KvVec3 first, second;
    } cases[] = {
        {{0.2, 0.2, 0.2}, {0.8, 0.7, 0.6}, 1, {0.2, 0.2, 0.2}, {0.8, 0.7, 0.6}},  // unchanged
        {{2, 0, 0}, {3, 1, 1}, 0, {}, {}},                                        // beyond x = 1
        {{0.5, 0.5, 0.5}, {2.5, 0.5, 0.5}, 1, {0.5, 0.5, 0.5}, {1, 0.5, 0.5}},    // leaves through x = 1
        {{2.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, 1, {1, 0.5, 0.5}, {0.5, 0.5, 0.5}},    // enters, ends inside
        {{-1, 0.5, 0.5}, {2, 0.5, 0.5}, 1, {0, 0.5, 0.5}, {1, 0.5, 0.5}},         // through
        {{-1, 2, 0.5}, {2, -1, 0.5}, 1, {0, 1, 0.5}, {1, 0, 0.5}},                // diagonal through
        {{-3, 0.5, 0.5}, {-0.5, 1.5, 2}, 0, {}, {}},                              // line misses
        {{-3, 0.5, 0.5}, {-1, 0.5, 0.5}, 0, {}, {}},                              // short of the box
    };
    for (const auto& c : cases) {
        KvVec3 f, s;
        EXPECT_EQ(KvClipLineSegment3(f, s, c.a, c.b, kLo, kHi), c.ok) << c.a.x << " " << c.b.x;
        if (c.ok) {
            EXPECT_TRUE(Near(f, c.first, 1e-12));
            EXPECT_TRUE(Near(s, c.second, 1e-12));
        }
    }
}

TEST(ClipLineSegment2, RectangleAndHalfPlanes) {
    KvVec2 lo(0, 0), hi(2, 1);
    struct Case {
        KvVec2 a, b;
        KVRESULT ok;
        KvVec2 first, second;
    } cases[] = {
        {{0.5, 0.5}, {1.5, 0.2}, 1, {0.5, 0.5}, {1.5, 0.2}},
        {{-1, 0.5}, {3, 0.5}, 1, {0, 0.5}, {2, 0.5}},
        {{1, -1}, {1, 3}, 1, {1, 0}, {1, 1}},
        {{1, 0.5}, {1, 5}, 1, {1, 0.5}, {1, 1}},
        {{3, 0}, {4, 1}, 0, {}, {}},
        {{-1, 2}, {3, 2}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        KvVec2 f, s;
        EXPECT_EQ(KvClipLineSegment2(f, s, c.a, c.b, hi, lo), c.ok);
        if (c.ok) {
            EXPECT_TRUE(Near(f, c.first, 1e-12));
            EXPECT_TRUE(Near(s, c.second, 1e-12));
        }
    }
    // Along the boundary within the tolerance: unchanged.
    KvVec2 p(-1, 0.5 * KvTolerance), q(5, -0.5 * KvTolerance);
    // q lies half a tolerance below the limit, yet neither end may move, hence the exact
    // comparisons. A strict cut would fall where the segment crosses y = 0, at x = 2, and lose
    // half its length.
    EXPECT_EQ(KvClipSegmentToMinY(p, q, 0), 1);
    EXPECT_EQ(p, KvVec2(-1, 0.5 * KvTolerance));
    EXPECT_EQ(q, KvVec2(5, -0.5 * KvTolerance));
    KvVec2 r(2, 4), t(0, 0);
    // The segment lies on y = 2x, so the cut at x = 1 moves r to (1, 2). The call works in place,
    // and the next one therefore sees y from 0 to 2, wholly above the maximum of -1, and returns
    // 0.
    EXPECT_EQ(KvClipSegmentToMaxX(r, t, 1), 1);
    EXPECT_EQ(r, KvVec2(1, 2));
    EXPECT_EQ(KvClipSegmentToMaxY(r, t, -1), 0);
}

// Real components scale to 255 and lose their fraction: 0.5 gives 127 from 127.5. Values outside 0
// to 1 are clamped, and alpha becomes 255.
TEST(KvColor, ComponentConversions) {
    struct Case {
        double r, g, b;
        KvColor want;
    } cases[] = {
        {0.5, 1.2, 0, {}},
        {-0.1, 0, 0, {}},
        {1, 1, 1, {}},
    };
    cases[0].want.SetIntRGBA(127, 255, 0, 255);
    cases[1].want.SetIntRGBA(0, 0, 0, 255);
    cases[2].want.SetIntRGBA(255, 255, 255, 255);
    for (const auto& c : cases) EXPECT_EQ(KvColor(c.r, c.g, c.b), c.want);

    // Converting a NaN or 1e300 directly to an integer type is undefined in C++, so the range has
    // to be settled while the value is still a double.
    KvColor nan(std::numeric_limits<double>::quiet_NaN(), 0.999, 1e300);
    EXPECT_EQ(nan.r, 0);
    EXPECT_EQ(nan.g, 254);
    EXPECT_EQ(nan.b, 255);

    KvColor c;
    c.SetIntRGBA(300, -5, 10, 1000);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 10);
    EXPECT_EQ(c.a, 255);
    c.SetIntRGBA(1, 2, 3, 4);
    // The alpha of 4 left by the call before must not survive the setter that takes no alpha.
    c.SetIntRGB(1, 2, 3);
    EXPECT_EQ(c.a, 255);
}

// Blue sits in the lowest five bits, red in the next five and green in the top five, so pure red
// is 31 << 5 = 992.
TEST(KvColor, FifteenBitCode) {
    KvColor c;
    c.Set15BitGRB(32767);
    EXPECT_EQ(c, KvColor(1.0, 1.0, 1.0));
    KvColor red(1.0, 0.0, 0.0);
    EXPECT_EQ(red.Get15BitGRB(), 992u);
    c.Set15BitGRB(992);
    EXPECT_EQ(c, red);
    c.Set15BitGRB(0x8000u | (1u << 10));  // only the low 15 bits count
    EXPECT_EQ(c.g, 8);
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.b, 0);
    EXPECT_EQ(c.a, 255);
    EXPECT_EQ(c.Get15BitGRB(), 1u << 10);
    c.SetIntRGB(252, 251, 3);  // 252 and above give 31; 3 rounds to 0
    EXPECT_EQ(c.Get15BitGRB(), (31u << 5) | (31u << 10));
    c.SetIntRGB(0, 0, 0);
    EXPECT_EQ(c.Get15BitGRB(), 0u);
}

// Green and red pass through each of their 32 levels, in opposite directions, and blue through 0
// to 15. For k = 10 the code is 10240 + 672 + 5 = 10917. A level widened to a byte must round back
// to itself.
TEST(KvColor, FifteenBitCodeSurvivesReadAndWrite) {
    for (unsigned k = 0; k < 32; ++k) {
        unsigned code = (k << 10) | ((31 - k) << 5) | (k / 2);
        KvColor c;
        c.Set15BitGRB(code);
        EXPECT_EQ(c.Get15BitGRB(), code) << "step " << k;
    }
}

}  // namespace
