// Re-importing a remeshed face group into the kernel shell: coincident
// vertices reused, identical polygons kept, the rest replaced, one undo step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/vector.h"
#include "kernel/face_group_reimport.h"
#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;

// The shell starts as a 2 x 2 grid: 9 vertices and 8 triangles, all in face group 7, which is also
// the one id listed for re-import.
class ReimportTest : public testing::Test {
protected:
    // One test calls this again to start over. It makes a new shell in the same group but appends
    // to ids and builds into grid, so the caller has to reset both first.
    void SetUp() override {
        shell = group.CreateShell(nullptr);
        grid.Build(shell->shl, 2);
        KvArray<KvShellPolygonHandle> all;
        for (KvShellPolygonHandle p : grid.polygon) all.Append(p);
        shell->AddFaceGroup(all.GetN(), all.GetArray(), 7);
        ids.Append(7);
    }

    // The remeshed surface: the grid's corners (one moved by `shift` on x),
    // as two triangles per cell or one quadrilateral per cell.
    std::string Reimport(bool quads, double shift = 0.0) {
        KvShell remeshed;
        KvShlExtInfo ext;
        std::vector<KvShellVertexHandle> v;
        // The shift applies to the centre vertex (1,1) alone, which each of the four cells uses.
        for (int i = 0; i <= 2; ++i)
            for (int j = 0; j <= 2; ++j)
                v.push_back(remeshed.AddVertex(KvVec3(j + (i == 1 && j == 1 ? shift : 0.0), i, 0)));
        auto at = [&](int i, int j) { return v[static_cast<size_t>(i * 3 + j)]; };
        // The record's id ties the remeshed polygons to the shell's face group; it has to match
        // both that face group and an entry in ids.
        KvShlExtFaceGroup record;
        record.id = 7;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                if (quads) {
                    const KvShellVertexHandle q[4] = {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)};
                    record.polygon.Append(remeshed.AddPolygon(4, q));
                    continue;
                }
                const KvShellVertexHandle t1[3] = {at(i, j), at(i, j + 1), at(i + 1, j + 1)};
                // Both triangles use the diagonal (i,j)-(i+1,j+1), as the grid does. The other
                // diagonal would give different polygons, and nothing would count as unchanged.
                const KvShellVertexHandle t2[3] = {at(i, j), at(i + 1, j + 1), at(i + 1, j)};
                record.polygon.Append(remeshed.AddPolygon(3, t1));
                record.polygon.Append(remeshed.AddPolygon(3, t2));
            }
        ext.faceGroup.Append(record);
        KernelOutput out;
        JdReplaceFaceGroupPolygon(group, shell, ids, remeshed, ext);
        return out.Take();
    }

    JdShellGroup group;
    JdShellHandle shell = nullptr;
    kvtest::GridShell grid;
    KvArray<int32_t> ids;
};

// With the same corners and the same diagonals each of the 8 triangles finds its match, so none is
// inserted or deleted and the text stays the same.
TEST_F(ReimportTest, UnchangedFaceGroupKeepsEverything) {
    const std::string before = kvtest::ExportText(*shell);
    EXPECT_NE(Reimport(false).find("Inserted 0  Deleted 0\n"), std::string::npos);
    EXPECT_EQ(kvtest::ExportText(*shell), before);
}

TEST_F(ReimportTest, RemeshedFaceGroupReplacesThePolygons) {
    const std::string before = kvtest::ExportText(*shell);
    // Four quadrilaterals take the place of eight triangles.
    EXPECT_NE(Reimport(true).find("Inserted 4  Deleted 8\n"), std::string::npos);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 4);
    EXPECT_EQ(shell->shl.GetNumVertex(), 9);  // every corner reused
    KvArray<KvShellPolygonHandle> members;
    shell->GetFaceGroupLivePolygon(members, shell->FindNextFaceGroup(nullptr));
    EXPECT_EQ(members.GetN(), 4);
    // One undo step takes the whole re-import back.
    group.UndoToMark(0);
    EXPECT_EQ(kvtest::ExportText(*shell), before);
}

// Half the tolerance lets the centre fall on the old vertex, which leaves 9. Twice the tolerance
// makes a new vertex; the old centre stays live although no polygon uses it now, which makes 10.
TEST_F(ReimportTest, VerticesMergeOnlyWithinTheTolerance) {
    struct Case {
        double shift;
        int64_t vertices;
    };
    for (const Case& k : {Case{0.5 * KvTolerance, 9}, Case{2.0 * KvTolerance, 10}}) {
        SCOPED_TRACE(k.shift);
        // SetUp adds to what is there, so the grid and the id list are emptied before it runs
        // again.
        grid = kvtest::GridShell();
        ids.Set(0, nullptr);
        SetUp();
        Reimport(true, k.shift);
        int64_t live = 0;
        for (KvShellVertexHandle v = shell->shl.FindNextVertex(nullptr); v; v = shell->shl.FindNextVertex(v)) ++live;
        EXPECT_EQ(live, k.vertices);
    }
}

// A listed id that the remeshed surface does not carry leaves its face
// group untouched.
TEST_F(ReimportTest, IdsNotInTheRemeshedSurfaceAreLeftAlone) {
    // Only 8 is listed, while the shell's face group and the remeshed record both carry 7. Nothing
    // matches, so nothing is printed or changed.
    ids.Set(0, nullptr);
    ids.Append(8);
    const std::string before = kvtest::ExportText(*shell);
    EXPECT_EQ(Reimport(true), "");
    EXPECT_EQ(kvtest::ExportText(*shell), before);
}

}  // namespace
