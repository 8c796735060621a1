// The test parts tetrahedralised by the meshing stage, converted on eight
// threads and written as Nastran files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/hexgen/hexgen_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/support/tools.h"

namespace {

using testing::IsEmpty;

// A used triangle on the three nodes.
bool HasUsedTriangle(const KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c) {
    KvArray<KvMeshElem2dHandle, 128> found;
    const KvMeshNodeHandle t[3] = {a, b, c};
    m.FindElem2dIncludingNodes(found, 3, t);
    for (KvMeshElem2dHandle h : found) {
        const KvMeshElem2d* f = m.GetElem2d(h);
        if (f->GetType() == KVMESH_TRI && f->elem3dList.GetN() > 0) return true;
    }
    return false;
}

struct FaceCensus {
    int overused = 0;  // faces with more than two elements
    int facing = 0;    // quads of one element covered by two triangles of another
    int hanging = 0;   // quads of one element half covered
};

FaceCensus CountFaces(const KvHexDominantMesh& m) {
    FaceCensus c;
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        const KvMeshElem2d* f = m.GetElem2d(h);
        if (f->elem3dList.GetN() > 2) ++c.overused;
        if (f->GetType() != KVMESH_QUAD || f->elem3dList.GetN() != 1) continue;
        KvMeshNodeHandle q[4];
        f->GetNodeList(q);
        int covered = 0, touched = 0;
        for (int d = 0; d < 2; ++d) {
            const bool t1 = HasUsedTriangle(m, q[d], q[d + 1], q[(d + 2) % 4]);
            const bool t2 = HasUsedTriangle(m, q[(d + 2) % 4], q[(d + 3) % 4], q[d]);
            covered += t1 && t2;
            touched += t1 || t2;
        }
        if (covered == 1 && touched == 1)
            ++c.facing;
        else if (touched > 0)
            ++c.hanging;
    }
    return c;
}

// The sorted node keys of an element.
std::vector<uint32_t> Keys(const KvHexDominantMesh& m, KvMeshElem3dHandle h) {
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    const int n = m.GetElem3d(h)->GetNodeList(c);
    std::vector<uint32_t> k;
    for (int i = 0; i < n; ++i) k.push_back(m.GetNode(c[i])->searchKey);
    std::sort(k.begin(), k.end());
    return k;
}

// The volume the converted mesh stands for: its tets, and for each
// hexahedron the tets of the tet mesh that lie on its nodes and are gone
// (each counted once). It equals the tet mesh's volume when every tet is
// either kept or inside a hexahedron; `lost` counts those that are neither.
double VolumeAsTets(const KvHexDominantMesh& m, const KvHexDominantMesh& tets, int& lost, int& fewest) {
    std::set<std::vector<uint32_t>> kept;
    std::vector<std::vector<uint32_t>> hexes;
    double volume = 0.0;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        if (m.GetElem3d(h)->GetType() == KVMESH_HEX) {
            hexes.push_back(Keys(m, h));
            continue;
        }
        kept.insert(Keys(m, h));
        double v = 0.0;
        m.GetElem3dVolume(v, h);
        volume += v;
    }
    std::vector<int> inside(hexes.size(), 0);
    lost = 0;
    for (auto t = tets.FindNextElem3d(KvMeshElem3dHandle()); !t.IsNull(); t = tets.FindNextElem3d(t)) {
        const std::vector<uint32_t> k = Keys(tets, t);
        if (kept.count(k)) continue;
        size_t i = 0;
        while (i < hexes.size() && !std::includes(hexes[i].begin(), hexes[i].end(), k.begin(), k.end())) ++i;
        if (i == hexes.size()) {
            ++lost;
            continue;
        }
        ++inside[i];
        double v = 0.0;
        tets.GetElem3dVolume(v, t);
        volume += v;
    }
    fewest = inside.empty() ? 5 : *std::min_element(inside.begin(), inside.end());
    return volume;
}

TEST(TetToHdomParts, TestPartsConvertToValidPseudoConformalMeshesTheSameOnOneAndEightThreads) {
    KV_REQUIRE_TOOL(kvtest::HavePythonMeshio(), "python3-meshio");
    kvtest::ScratchDir dir;
    int hexes = 0;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string ms3 = dir / (std::string(part) + ".ms3");
        {
            KvHexDominantMesh stage;
            const kvtest::StageRun r = kvtest::RunStage(
                {"-infile", std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".srf", "-deltet", "3", "-oms3", ms3},
                &stage);
            ASSERT_EQ(r.code, 0) << r.out;
        }
        KvHexDominantMesh tets;
        testing::internal::CaptureStdout();
        ASSERT_EQ(tets.LoadGeneral(ms3.c_str(), nullptr), KVOK);
        testing::internal::GetCapturedStdout();
        std::string nastran[2];
        for (int run = 0; run < 2; ++run) {
            const int nThread = run == 0 ? 8 : 1;
            KvHexDominantMesh m;
            testing::internal::CaptureStdout();
            const KVRESULT loaded = m.LoadGeneral(ms3.c_str(), nullptr);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(loaded, KVOK);
            const int32_t tetsBefore = m.GetNumTet();
            const double volume = kvtest::TotalVolume(m);
            kvtest::Convert(m, nThread);
            nastran[run] = dir / (std::string(part) + std::to_string(nThread) + ".nas");
            ASSERT_EQ(m.SaveNastran(nastran[run].c_str(), 0), KVOK);
            if (run == 1) continue;

            double smallest = 0.0, tetVolume = 0.0;
            const double measured = kvtest::TotalVolume(m, &smallest);
            EXPECT_GT(smallest, 0.0);
            for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
                double v = 0.0;
                m.GetElem3dVolume(v, h);
                if (m.GetElem3d(h)->GetType() == KVMESH_TET) tetVolume += v;
            }
            int lost = 0, fewest = 0;
            EXPECT_NEAR(VolumeAsTets(m, tets, lost, fewest), volume, 1e-9 * volume);
            EXPECT_EQ(lost, 0);
            EXPECT_GE(fewest, 5);
            const double hexVolume = volume - tetVolume;
            hexes += m.GetNumHex();
            const FaceCensus faces = CountFaces(m);
            EXPECT_EQ(faces.overused, 0);
            EXPECT_EQ(faces.hanging, 0);
            EXPECT_EQ(m.GetNumElem3d(), m.GetNumHex() + m.GetNumTet());
            EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
            std::printf(
                "%-12s tets before %7d  hexes %6d  tets after %7d  hex volume %5.1f%%  quads facing triangles "
                "%d  volume change of warped faces %.1e\n",
                part, tetsBefore, m.GetNumHex(), m.GetNumTet(), 100.0 * hexVolume / volume, faces.facing,
                (measured - volume) / volume);
            std::string out;
            EXPECT_EQ(kvtest::RunCommand("/usr/bin/python3 -c \"import meshio, sys; m = meshio.read(sys.argv[1], "
                                         "file_format='nastran'); print(sum(len(c.data) for c in m.cells if c.type == "
                                         "'hexahedron'))\" " +
                                             nastran[run],
                                         &out),
                      0)
                << out;
            EXPECT_EQ(std::atoi(out.c_str()), m.GetNumHex()) << out;
        }
        EXPECT_EQ(kvtest::ReadFile(nastran[0]), kvtest::ReadFile(nastran[1]));
    }
    EXPECT_GT(hexes, 100);
}

}  // namespace
