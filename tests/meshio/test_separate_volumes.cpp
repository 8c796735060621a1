#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hexmesh/bulk_store.h"
#include "tests/meshio/meshio_fixtures.h"
#include "tests/meshio/writer_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Read {
    int nodes = -1;
    std::map<int, int> count;
};

Read ReadBack(const std::string& path) {
    KvHexDominantMesh m;
    Read r;
    const std::string out = kvtest::CapturedOutput([&] { EXPECT_EQ(m.LoadMs3(path.c_str(), nullptr, 0), KVOK); });
    r.nodes = m.GetNumNode();
    r.count = kvtest::CountByType(m);
    EXPECT_EQ(kvtest::CountNonPositive(m), 0);
    return r;
}

// The hexahedron is volume 3, the pyramid and tetrahedra beside it volume 7.
void SetVolumes(KvHexDominantMesh& m) {
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        KvMeshElem3d* e = m.GetElem3d(h);
        e->volumeId = e->GetType() == KVMESH_HEX ? 3 : 7;
    }
}

}  // namespace

// One file per volume in ascending volume id, beside each other in the
// folder; a node on the shared side is in both; a hexahedron held in the
// store comes out once.
TEST(SeparateVolumes, OneFilePerVolume) {
    for (bool hexInStore : {false, true}) {
        SCOPED_TRACE(hexInStore);
        kvtest::ScratchDir dir;
        KvHexDominantMesh m;
        kvtest::AddHexPyramidTets(m);
        SetVolumes(m);
        KvBulkElem3dStore bulk;
        if (hexInStore)
            for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
                if (m.GetElem3d(h)->GetType() == KVMESH_HEX) {
                    ASSERT_EQ(bulk.MoveElem3dToBulk(m, h), KVOK);
                    break;
                }
        const std::string out = kvtest::CapturedOutput([&] { EXPECT_EQ(m.SaveSeparateVolumes(dir.path().c_str(), &bulk), 1); });
        EXPECT_EQ(out, dir / "VOL00000.ms3\n" + (dir / "VOL00001.ms3\n"));
        const Read hex = ReadBack(dir / "VOL00000.ms3");
        EXPECT_EQ(hex.nodes, 8);
        EXPECT_EQ(hex.count, (std::map<int, int>{{KVMESH_HEX, 1}}));
        const Read rest = ReadBack(dir / "VOL00001.ms3");
        EXPECT_EQ(rest.nodes, 9);
        // The four nodes of the shared side are in both files.
        EXPECT_EQ(hex.nodes + rest.nodes, m.GetNumNode() + 4);
        EXPECT_EQ(rest.count, (std::map<int, int>{{KVMESH_TET, 10}, {KVMESH_PYRAMID, 1}}));
        const std::string text = kvtest::ReadFile(dir / "VOL00000.ms3");
        EXPECT_EQ(text.find("H "), text.rfind("H "));
        EXPECT_NE(text.find("V   0.000000   0.000000   0.000000\n"), std::string::npos);
        EXPECT_FALSE(kvtest::FileExists(dir / "VOL00002.ms3"));
    }
}

// Elements of the mesh without a volume come first; store elements without
// one are written nowhere, though their run still gives its (empty) file.
TEST(SeparateVolumes, ElementsWithoutAVolume) {
    kvtest::ScratchDir dir;
    KvHexDominantMesh m;
    kvtest::AddHexPyramidTets(m);
    SetVolumes(m);
    KvMeshElem3dHandle tet;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        if (m.GetElem3d(h)->GetType() == KVMESH_TET) tet = h;
    KvBulkElem3dStore bulk;
    m.GetElem3d(tet)->volumeId = -5;
    ASSERT_EQ(bulk.MoveElem3dToBulk(m, tet), KVOK);
    m.GetElem3d(m.FindNextElem3d(KvMeshElem3dHandle()))->volumeId = -1;  // the hexahedron
    kvtest::CapturedOutput([&] { EXPECT_EQ(m.SaveSeparateVolumes(dir.path().c_str(), &bulk), 1); });
    EXPECT_EQ(kvtest::ReadFile(dir / "VOL00000.ms3"), "");
    EXPECT_EQ(ReadBack(dir / "VOL00001.ms3").count, (std::map<int, int>{{KVMESH_HEX, 1}}));
    EXPECT_EQ(ReadBack(dir / "VOL00002.ms3").count, (std::map<int, int>{{KVMESH_TET, 9}, {KVMESH_PYRAMID, 1}}));
}

TEST(SeparateVolumes, AFileThatCannotBeWrittenIsAnError) {
    KvHexDominantMesh m;
    kvtest::AddHexPyramidTets(m);
    SetVolumes(m);
    kvtest::CapturedOutput([&] { EXPECT_EQ(m.SaveSeparateVolumes("/nonexistent", nullptr), 0); });
}
