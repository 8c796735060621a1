/*
 * Checks what happens to process-wide objects at exit and that the shared constants keep their
 * values and addresses. Clean-ups are registered with a rank and run once, either by an explicit
 * call or by a normal exit. As they tear down state of the whole process, those tests run in a
 * child and are judged by its printed output. The constants are only read, so they are tested
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/constants.h"
#include "foundation/log_file.h"
#include "foundation/pooled_list.h"
#include "foundation/statics.h"
#include "tests/support/child.h"

namespace {

// Has the signature of a clean-up; the registered pointer is its text and must stay valid until
// the clean-ups run.
void Say(void* text) { KvPrintf("%s\n", static_cast<const char*>(text)); }

TEST(StaticObjects, CleanUpsRunOnceInReverseStartUpOrder) {
    auto r = kvtest::RunInChild([] {
        static const char* names[] = {"e", "b", "f", "c", "a"};
        const int ranks[] = {KV_STATIC_RANK_CONST_EDGE_POOL, KV_STATIC_RANK_LIST_POOLS, KV_STATIC_RANK_ON_FIRST_USE,
                             KV_STATIC_RANK_LIST_POOLS, KV_STATIC_RANK_WINDOW_PRINTER};
        for (int i = 0; i < 5; ++i) KvRegisterExitCleanUp(ranks[i], &Say, const_cast<char*>(names[i]));
        KvRunExitCleanUps();
        // Registered after the run, so the second run must print nothing, neither this text nor
        // the earlier five again.
        KvRegisterExitCleanUp(KV_STATIC_RANK_ON_FIRST_USE, &Say, const_cast<char*>("late"));
        KvRunExitCleanUps();
    });
    ASSERT_TRUE(r.exited);
    // Ranks decide first; b and c share one rank, and there the later registration, c, runs first.
    EXPECT_EQ(r.out, "f\ne\nc\nb\na\n");
}

TEST(StaticObjects, NormalExitRunsTheCleanUps) {
    auto r = kvtest::RunInChild([] {
        KvRegisterExitCleanUp(KV_STATIC_RANK_ON_FIRST_USE, &Say, const_cast<char*>("cleaned"));
        std::fflush(nullptr);
        // No explicit run of the clean-ups here: std::exit alone must trigger them, and the status
        // 3 must survive.
        std::exit(3);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "cleaned\n");
}

TEST(StaticObjects, PoolPluggedInOutlivedByItsListAndLogClosedAtExit) {
    // The process id keeps test runs going on side by side from sharing one log file.
    const std::string path = testing::TempDir() + "kv_statics_" + std::to_string(getpid()) + ".log";
    auto r = kvtest::RunInChild([&] {
        KvBubbleLogFile& log = KvGetBubbleLogFile();
        log.Open(path.c_str(), 0);
        KvPrintf::PrintTo(&log, "END\n");
        static auto& pool = KvStaticObject<KvListAllocator<int>>(KV_STATIC_RANK_LIST_POOLS, 4);
        KvListContainer<int> list(&pool);
        // Blocks hold 4 items, so the six items split 4 and 2.
        for (int i = 0; i < 6; ++i) list.Create();  // two blocks, both in use
        for (int i = 0; i < 2; ++i) list.Delete(list.FindNext(nullptr));  // the first block holds 2 live items
        for (int i = 0; i < 2; ++i) list.Delete(list.FindNext(nullptr));  // the first block is unused now
        const int before = KvNPreAllocListItem;
        KvRunExitCleanUps();  // the pool goes: its unused block is freed, the other detached
        KvPrintf("%d %d %s\n", before, KvNPreAllocListItem.load(), log.file ? "open" : "closed");
        list.CleanUp();  // the list outlives its pool
        KvPrintf("%d\n", KvNPreAllocListItem.load());
    });
    ASSERT_TRUE(r.exited);
    // Two blocks exist before the clean-ups. The emptied one is freed with the pool, leaving 1,
    // and the list frees the detached one with its last two items, leaving 0.
    EXPECT_EQ(r.out, "2 1 closed\n0\n");
    // Read only after the child has ended, so the text must have reached the file through the
    // closing at exit.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "END\n");
    std::remove(path.c_str());
}

TEST(StaticObjects, DefaultWindowPrinterHasNoWindow) {
    KvWndPrintf& w = KvGetDefaultWindowPrinter();
    EXPECT_EQ(&w, &KvGetDefaultWindowPrinter());
    EXPECT_EQ(w.window, -1);
    EXPECT_EQ(w.enabled, 1);
    EXPECT_EQ(KvGetJdLogFile().file, nullptr);
}

TEST(SharedConstants, ValuesAndIdentity) {
    struct Case {
        const KvVec3& (*get)();
        double x, y, z;
    };
    const Case cases[] = {{&KvOrigin, 0, 0, 0}, {&KvXVec, 1, 0, 0}, {&KvYVec, 0, 1, 0}, {&KvZVec, 0, 0, 1},
                          {&KvXYZVec, 1, 1, 1}};
    for (const Case& c : cases) {
        // Two calls must give the same object, so callers may keep its address.
        EXPECT_EQ(&c.get(), &c.get());
        EXPECT_EQ(c.get().x, c.x);
        EXPECT_EQ(c.get().y, c.y);
        EXPECT_EQ(c.get().z, c.z);
    }
    EXPECT_EQ(KvXYVec2().x, 1.0);
    EXPECT_EQ(KvXYVec2().y, 1.0);
    EXPECT_EQ(KvZeroAttitude().heading, 0.0);
    EXPECT_EQ(KvZeroAttitude().pitch, 0.0);
    EXPECT_EQ(KvZeroAttitude().bank, 0.0);
    const KvMatrix3x3* m = KvUnitMatrix3x3();
    ASSERT_EQ(m, KvUnitMatrix3x3());
    // Rows and columns count from 1, not 0.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(m->v(r, c), r == c ? 1.0 : 0.0);
}

TEST(SharedConstants, ColoursAndPalette) {
    // Components are given as fractions from 0 to 1 but stored up to 255, as the white colour
    // shows.
    EXPECT_EQ(KvBlueColor(), KvColor(0, 0, 255 / 255.0));
    EXPECT_EQ(KvWhiteColor().r, 255);
    EXPECT_EQ(KvWhiteColor().a, 255);
    EXPECT_EQ(&KvYellowColor(), &KvYellowColor());
    struct Case {
        int index;
        KvColor expect;
    };
    const KvColor dark(0.25, 0.25, 0.25);
    // Index -1 gives the dark grey, not the lighter grey of index 7, so negative indices do not
    // count back from the end.
    const Case cases[] = {{9, KvColor(0, 0, 1)}, {16, dark},           {-1, dark},
                          {2, KvColor(1, 0, 0)}, {7, KvColor(0.75, 0.75, 0.75)}, {-8, dark}};
    for (const Case& c : cases) EXPECT_EQ(KvPaletteColor(c.index), c.expect) << c.index;
}

}  // namespace
