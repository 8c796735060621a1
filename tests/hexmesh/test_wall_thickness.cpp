#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hexmesh/wall_thickness.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr double kThreeDegrees = 0.05235987755982988;

struct Plate {
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> node;
    static constexpr int n = 4;
    Plate(double thickness, double shift) { node = kvtest::AddThinPlate(m, n, thickness, shift); }
    KvMeshNodeHandle At(int i, int j, int k) const {
        return node[static_cast<size_t>(i + (n + 1) * (j + (n + 1) * k))];
    }
};

TEST(WallThickness, NodesOfAThinPlate) {
    struct Case {
        const char* name;
        double shift, angle;
        int i, j, k;
        bool found;
    };
    const Case cases[] = {
        {"bottom, away from the rim", -0.5, 0.0, 2, 2, 0, true},
        {"top, away from the rim", -0.5, 0.0, 2, 2, 1, true},
        {"next to the rim: only tetrahedra clear of it count", -0.5, 0.0, 1, 1, 0, true},
        {"on a square rim: sharp edges reject every tetrahedron", 0.0, kThreeDegrees, 0, 2, 0, false},
        {"on the acute side of a slanted rim", -0.5, 0.0, 4, 2, 0, false},
        {"far corner's foot on a face corner, 3 degrees", 0.0, kThreeDegrees, 2, 2, 0, true},
        {"far corner's foot well outside the face", 0.2, kThreeDegrees, 2, 2, 0, false},
        {"far corner's foot well outside the face, no angle", 0.2, 0.0, 2, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plate p(0.25, c.shift);
        double t = -1.0;
        EXPECT_EQ(KvMeshEstimateThicknessOnNode(p.m, t, p.At(c.i, c.j, c.k), &c.angle), c.found ? 1 : 0);
        EXPECT_NEAR(t, c.found ? 0.25 : 0.0, 1e-12);
    }
}

TEST(WallThickness, OnlySurfaceNodesGetAnEstimate) {
    Plate p(0.25, -0.5);
    const double angle = 0.0;
    p.m.GetNode(p.At(2, 2, 0))->SetKind(KVMESH_NODE_FIXED);
    double t = -1.0;
    EXPECT_EQ(KvMeshEstimateThicknessOnNode(p.m, t, p.At(2, 2, 0), &angle), 0);
    EXPECT_EQ(t, 0.0);
}

// Per tetrahedron: only those with exactly one face on the wall and their
// far corner on the other side span it.
TEST(WallThickness, TetrahedraAroundANode) {
    Plate p(0.25, -0.5);
    const double angle = 0.0;
    const KvMeshNodeHandle bottom = p.At(2, 2, 0);
    int spanning = 0, other = 0;
    for (KvMeshElem3dHandle e : p.m.GetNode(bottom)->elem3dList) {
        double t = -1.0;
        if (KvMeshEstimateThicknessOnTet(p.m, t, bottom, e, &angle)) {
            EXPECT_NEAR(t, 0.25, 1e-12);
            ++spanning;
        } else {
            EXPECT_EQ(t, 0.0);
            ++other;
        }
    }
    EXPECT_GT(spanning, 0);
    EXPECT_GT(other, 0);  // the tetrahedra with no face on the wall

    // A lone tetrahedron has four boundary faces and spans nothing.
    KvHexDominantMesh lone;
    const auto c = kvtest::AddNodes(lone, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0.1}});
    for (KvMeshNodeHandle h : c) lone.GetNode(h)->SetKind(KVMESH_NODE_SURFACE);
    const KvMeshElem3dHandle tet = kvtest::AddPositiveTet(lone, c[0], c[1], c[2], c[3]);
    double t = -1.0;
    EXPECT_EQ(KvMeshEstimateThicknessOnTet(lone, t, c[0], tet, &kThreeDegrees), 0);
}

// The far corner must lie on the far side of a wall: in a thick block the
// corners of a tetrahedron on one face have no opposite wall.
TEST(WallThickness, NoWallAcrossASolidBlock) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 3);
    for (KvMeshNodeHandle h : node) m.GetNode(h)->SetKind(KVMESH_NODE_SURFACE);
    double t = -1.0;
    EXPECT_EQ(KvMeshEstimateThicknessOnNode(m, t, node[1 + 4 * 1], &kThreeDegrees), 0);  // (1, 1, 0)
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Label to value of a universal result file: after the header (title,
// three NONE, load case and three header records, the first value) every
// record is a label line and a value line.
std::map<long, std::string> UnvResults(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::map<long, std::string> out;
    for (size_t i = 10; i + 1 < lines.size() && lines[i] != "    -1"; i += 2)
        out[std::stol(lines[i])] = lines[i + 1];
    return out;
}

// Every plate node is a boundary node, so node i (in store order) has
// universal label i + 1 and SRM vertex number i.
TEST(WallThicknessFiles, UniversalNodeAndElementResults) {
    Plate p(0.25, -0.5);
    kvtest::ScratchDir dir;
    ASSERT_EQ(p.m.SaveUnvNodeThickness((dir / "t.unv").c_str()), KVOK);
    const std::string nodeText = ReadAll(dir / "t.unv");
    EXPECT_EQ(nodeText.rfind("    -1\n    55\nThickness On Node\n", 0), 0u);
    const auto nodes = UnvResults(nodeText);
    auto label = [](int i, int j, int k) { return 1L + i + 5 * (j + 5 * k); };
    EXPECT_EQ(nodes.count(label(2, 2, 0)), 1u);
    EXPECT_EQ(nodes.count(label(2, 2, 1)), 1u);
    EXPECT_EQ(nodes.count(label(4, 2, 0)), 0u);  // sharp rim: no record, labels unchanged
    for (const auto& [l, v] : nodes) EXPECT_EQ(v, "  2.5000E-001") << l;

    ASSERT_EQ(p.m.SaveUnvElementThickness((dir / "k.unv").c_str()), KVOK);
    const std::string elemText = ReadAll(dir / "k.unv");
    EXPECT_EQ(elemText.rfind("    -1\n    56\nThickness On Element\n", 0), 0u);
    const auto elems = UnvResults(elemText);
    EXPECT_GT(elems.size(), 0u);
    EXPECT_LT(elems.size(), static_cast<size_t>(p.m.GetNumElem3d()));
    for (const auto& [l, v] : elems) {
        EXPECT_EQ(v, "  2.5000E-001") << l;
        EXPECT_LE(l, p.m.GetNumElem3d());
    }
    EXPECT_EQ(p.m.SaveUnvNodeThickness((dir / "none/t.unv").c_str()), KVERR);
}

TEST(WallThicknessFiles, SrmThicknessLinesAreScaled) {
    Plate p(0.25, -0.5);
    kvtest::ScratchDir dir;
    const double scale = 2.0;
    kvtest::CapturedOutput([&] {
        EXPECT_EQ(p.m.SaveSrm((dir / "t.srm").c_str(), 1, &scale), KVOK);
        EXPECT_EQ(p.m.SaveSrm((dir / "plain.srm").c_str(), 0, &scale), KVOK);
    });
    std::map<long, std::string> zt;
    std::istringstream in(ReadAll(dir / "t.srm"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ZT ", 0) != 0) continue;
        std::istringstream w(line.substr(3));
        long v = -1;
        std::string value;
        w >> v >> value;
        zt[v] = value;
    }
    auto vertex = [](int i, int j, int k) { return 0L + i + 5 * (j + 5 * k); };
    EXPECT_EQ(zt.count(vertex(2, 2, 0)), 1u);
    EXPECT_EQ(zt.count(vertex(2, 2, 1)), 1u);
    EXPECT_EQ(zt.count(vertex(0, 2, 1)), 0u);  // sharp rim
    for (const auto& [v, value] : zt) EXPECT_EQ(value, "0.500000") << v;
    EXPECT_EQ(ReadAll(dir / "plain.srm").find("ZT "), std::string::npos);
}

// The in-memory twin: one record per vertex with an estimate, scaled, and
// none in the plain form.
TEST(WallThicknessFiles, ShellExchangeCarriesScaledThickness) {
    Plate p(0.25, -0.5);
    const double scale = 3.0;
    for (int withThickness : {0, 1}) {
        SCOPED_TRACE(withThickness);
        KvShell shell;
        KvShlExtInfo store;
        kvtest::CapturedOutput([&] { KvHexDominantMesh::SaveSrmtToShell(p.m, shell, store, withThickness, &scale); });
        if (withThickness == 0) {
            EXPECT_EQ(store.vertexInfo.GetN(), 0);
            continue;
        }
        EXPECT_GT(store.vertexInfo.GetN(), 0);
        EXPECT_LT(store.vertexInfo.GetN(), p.m.GetNumNode());
        for (int64_t i = 0; i < store.vertexInfo.GetN(); ++i) {
            EXPECT_NEAR(store.vertexInfo[i].thickness, 0.75, 1e-12);
            EXPECT_EQ(static_cast<uint32_t>(store.vertexInfo[i].searchKey), shell.GetSearchKey(store.vertexInfo[i].vertex));
        }
    }
}

}  // namespace
