// The no-bubble flag on the face groups of fillet pairs' middle strips.
#include <gtest/gtest.h>

#include "foundation/pooled_list.h"
#include "kernel/fillet_no_bubble.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

// The fields of a fillet pair record that the step reads, and the fillet
// polygons it must not read.
struct PairRecord {
    KvArray<KvShellPolygonHandle> polygonsA, polygonsB, middlePolygons;
};

class FilletNoBubbleTest : public kvtest::KernelTest {
protected:
    // Face groups of the grid's three columns.
    void SetUp() override {
        KernelTest::SetUp();
        for (int j = 0; j < 3; ++j) {
            std::vector<KvShellPolygonHandle> p;
            // Each grid cell holds two consecutive polygons, cells running row by row, so column 1
            // collects polygons 2, 3, 8, 9, 14 and 15.
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 2; ++k) p.push_back(grid.polygon[static_cast<size_t>(2 * (i * 3 + j) + k)]);
            column[j] = shell->AddFaceGroup(6, p.data(), j);
        }
        // A nonzero starting value makes a missing reset show up: the empty-list test expects 0 in
        // every polygon afterwards.
        for (KvShellPolygonHandle p : grid.polygon) p->payload.Scratch() = 7;
    }
    JdShellFaceGroupHandle column[3] = {};
    // Declared before the list that takes its address, so it is built first and destroyed last.
    KvListAllocator<PairRecord> pool{128};
    KvListContainer<PairRecord> pairs{&pool};
};

TEST_F(FilletNoBubbleTest, OnlyMiddleStripFaceGroupsAreFlagged) {
    KvListItem<PairRecord>* pair = pairs.Create();
    pair->payload.polygonsA.Append(grid.polygon[0]);   // column 0
    pair->payload.polygonsB.Append(grid.polygon[4]);   // column 2
    // One polygon out of the column's six is enough to flag the whole face group.
    pair->payload.middlePolygons.Append(grid.polygon[2]);  // column 1
    // Taken after SetUp has added the face groups, so the undo below takes back the flag but keeps
    // the groups it is read from.
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(JdMarkFilletFaceGroupNoBubble(group, shell, pairs), 1);
    EXPECT_EQ(shell->GetFaceGroupNoBubbleFlag(column[0]), 0);
    EXPECT_EQ(shell->GetFaceGroupNoBubbleFlag(column[1]), 1);
    EXPECT_EQ(shell->GetFaceGroupNoBubbleFlag(column[2]), 0);
    group.UndoToMark(mark);
    EXPECT_EQ(shell->GetFaceGroupNoBubbleFlag(column[1]), 0);
}

TEST_F(FilletNoBubbleTest, EmptyListResetsTheMarksOnly) {
    // Having no pairs counts as success, so the result is still 1.
    EXPECT_EQ(JdMarkFilletFaceGroupNoBubble(group, shell, pairs), 1);
    for (JdShellFaceGroupHandle fg : column) EXPECT_EQ(shell->GetFaceGroupNoBubbleFlag(fg), 0);
    for (KvShellPolygonHandle p : grid.polygon) EXPECT_EQ(p->payload.Scratch(), 0);
    JdShellGroup other;
    // Starts capturing before the two refused calls, a shell of another group and a null one,
    // whose messages are compared at the end.
    kvtest::KernelOutput out;
    EXPECT_EQ(JdMarkFilletFaceGroupNoBubble(group, other.CreateShell(nullptr), pairs), 0);
    EXPECT_EQ(JdMarkFilletFaceGroupNoBubble(group, nullptr, pairs), 0);
    EXPECT_EQ(out.Take(), kvtest::kForeignShellLines);
}

}  // namespace
