// Volume groups and the extraction of one volume into a shell of its own,
// on three boxes: two that share their common side, one apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "kernel/fixrun_main.h"
#include "kernel/shell_group.h"
#include "kernel/volume_extraction.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/printer_switches.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::Box;
using kvtest::KernelOutput;

// Fixture with one shell that holds three unit boxes as volumes. The face groups are cut from the
// polygon list by position, so the order in which SetUp appends triangles and the offsets it
// passes to AddFaceGroup must change together.
class VolumeTest : public testing::Test {
protected:
    void SetUp() override {
        shell = group.CreateShell(nullptr);
        kvtest::Triangles all = Box(0, 1);
        const kvtest::Triangles right = Box(1, 2);
        // Triangles 8 and 9 of the right box are left out: they lie on x = 1, where triangles 10
        // and 11 of the left box already stand, and that one pair serves both volumes. The list
        // ends up with 12 + 10 + 12 = 34 triangles.
        for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11}) all.push_back(right[static_cast<size_t>(k)]);
        for (const kvtest::Triangle& t : kvtest::Moved(Box(0, 1), KvVec3(10, 0, 0))) all.push_back(t);
        kvtest::AddMerged(shell->shl, all);
        std::vector<KvShellPolygonHandle> p;
        for (KvShellPolygonHandle q = shell->shl.FindNextPolygon(nullptr); q; q = shell->shl.FindNextPolygon(q))
            p.push_back(q);
        // The offsets follow from the order above: 0 to 9 left, 10 and 11 common, 12 to 21 right,
        // 22 to 33 apart. The last argument is the group's id.
        left = shell->AddFaceGroup(10, p.data(), 1);
        common = shell->AddFaceGroup(2, p.data() + 10, 5);
        // Set to 1 so that the 0 expected in the extracted shell shows a change and not a default.
        shell->SetFaceGroupInternalFaceFlag(common, 1);
        rightFg = shell->AddFaceGroup(10, p.data() + 12, 2);
        apart = shell->AddFaceGroup(12, p.data() + 22, 3);
        // The handle common stands in two lists; this is what joins vol[0] and vol[1] into one
        // volume group.
        const JdShellFaceGroupHandle v1[2] = {left, common}, v2[2] = {rightFg, common}, v3[1] = {apart};
        vol[0] = shell->AddVolume(2, v1);
        vol[1] = shell->AddVolume(2, v2);
        vol[2] = shell->AddVolume(1, v3);
        for (int i = 0; i < 3; ++i) shell->SetVolumeId(vol[i], i);  // ids tell them apart in a file
    }

    // Scans the vertices for one within 1e-12 of p and gives null when there is none. The result
    // goes straight into AddConstEdge, so ask for corners of the boxes only.
    KvShellVertexHandle VertexAt(const KvVec3& p) const {
        for (KvShellVertexHandle v = shell->shl.FindNextVertex(nullptr); v; v = shell->shl.FindNextVertex(v))
            if ((v->payload.GetPosition() - p).Length() < 1e-12) return v;
        return nullptr;
    }

    JdShellGroup group;
    JdShellHandle shell = nullptr;
    JdShellFaceGroupHandle left = nullptr, common = nullptr, rightFg = nullptr, apart = nullptr;
    JdShellVolumeHandle vol[3] = {};
};

TEST_F(VolumeTest, GroupsThroughSharedFaceGroups) {
    KvArray<KvArray<JdShellVolumeHandle>> groups;
    EXPECT_EQ(JdMakeVolumeGroupList(groups, group, shell), 1);
    ASSERT_EQ(groups.GetN(), 2);
    ASSERT_EQ(groups[0].GetN(), 2);
    EXPECT_EQ(groups[0][0], vol[0]);
    EXPECT_EQ(groups[0][1], vol[1]);
    ASSERT_EQ(groups[1].GetN(), 1);
    EXPECT_EQ(groups[1][0], vol[2]);
}

TEST_F(VolumeTest, ExtractionWithInterfaceAndConstEdgePieces) {
    // A loop round the y = 0 sides of both boxes, and a const edge with only
    // one vertex on the left box.
    const KvVec3 ring[6] = {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(2, 0, 0),
                            KvVec3(2, 0, 1), KvVec3(1, 0, 1), KvVec3(0, 0, 1)};
    KvShellVertexHandle loop[6];
    for (int i = 0; i < 6; ++i) loop[i] = VertexAt(ring[i]);
    // Positions 0, 1, 4 and 5 of the ring lie on the left box. The ring is closed, so 5 runs on
    // into 0 and they form one run 4, 5, 0, 1; a search that stopped at the end of the list would
    // find two pieces.
    shell->AddConstEdge(6, loop, 1);
    const KvShellVertexHandle stub[2] = {VertexAt(KvVec3(2, 1, 0)), VertexAt(KvVec3(1, 1, 0))};
    shell->AddConstEdge(2, stub, 0);
    const std::string before = kvtest::ExportText(*shell);

    KvArray<JdShellFaceGroupHandle> shared;
    JdShellHandle out = JdExtractVolumeAsShell(shared, group, shell, vol[0]);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kvtest::ExportText(*shell), before);  // the source is only read
    EXPECT_EQ(out->shl.GetNumVertex(), 8);
    EXPECT_EQ(out->shl.GetNumPolygon(), 12);
    ASSERT_EQ(out->GetNumFaceGroup(), 2);
    ASSERT_EQ(shared.GetN(), 1);
    EXPECT_EQ(out->GetFaceGroupId(shared[0]), 5);
    EXPECT_EQ(out->GetFaceGroupInternalFaceFlag(shared[0]), 0);  // two volumes list it
    // The ring's part on the left box, wrapping past its first vertex: one
    // open const edge (1,0,1) (0,0,1) (0,0,0) (1,0,0); the stub is not copied.
    ASSERT_EQ(out->GetNumConstEdge(), 1);
    KvArray<KvShellVertexHandle> list;
    int isLoop = -1;
    out->GetConstEdge(list, isLoop, out->FindNextConstEdge(nullptr));
    ASSERT_EQ(list.GetN(), 4);
    EXPECT_EQ(isLoop, 0);
    EXPECT_EQ(list[0]->payload.GetPosition(), KvVec3(1, 0, 1));
    EXPECT_EQ(list[3]->payload.GetPosition(), KvVec3(1, 0, 0));
    EXPECT_NEAR(out->shl.ComputeVolume(), 1.0, 1e-12);  // closed and outward

    // A volume alone keeps its internal faces' flag and shares nothing.
    shell->SetFaceGroupInternalFaceFlag(apart, 1);
    JdShellHandle alone = JdExtractVolumeAsShell(shared, group, shell, vol[2]);
    ASSERT_NE(alone, nullptr);
    // The array still held one group from the first call, so a count of 0 also shows that the call
    // empties it.
    EXPECT_EQ(shared.GetN(), 0);
    EXPECT_EQ(alone->GetFaceGroupInternalFaceFlag(alone->FindNextFaceGroup(nullptr)), 1);
}

TEST_F(VolumeTest, StageWritesOneFilePerVolumeBesideTheOutput) {
    kvtest::PrinterSwitchesGuard switches;
    kvtest::ScratchDir dir;
    ASSERT_EQ(shell->SaveSrf((dir / "assembly.srf").c_str()), 1);
    const std::string out = dir / "o.srf";
    // The list starts with an option, with no program name before it. Slot 2 stays null until the
    // input path exists as a string; both strings must outlive the two runs, since argv holds bare
    // pointers into them.
    const char* argv[] = {"-silent", "-infile", nullptr, "-separatevolumes", "-out", out.c_str()};
    const std::string in = dir / "assembly.srf";
    argv[2] = in.c_str();
    {
        KernelOutput capture;
        EXPECT_EQ(KvFixRunMain(6, argv, nullptr, nullptr, nullptr), 0);
    }
    for (const char* name : {"VOL00000.srf", "VOL00001.srf", "VOL00002.srf"}) {
        KvShell back;
        KvShlExtInfo ext;
        ASSERT_EQ(KvShellLoadSrm(back, ext, (dir / name).c_str()), 1) << name;
        // The common pair is written with both boxes that touch it, so these two files also hold
        // 10 + 2 triangles.
        EXPECT_EQ(back.GetNumPolygon(), 12) << name;
    }
    // A second run does not overwrite them.
    const auto stamp = std::filesystem::last_write_time(dir / "VOL00000.srf");
    {
        KernelOutput capture;
        EXPECT_EQ(KvFixRunMain(6, argv, nullptr, nullptr, nullptr), KV_ERR_WRITE);
    }
    EXPECT_EQ(std::filesystem::last_write_time(dir / "VOL00000.srf"), stamp);
}

}  // namespace
