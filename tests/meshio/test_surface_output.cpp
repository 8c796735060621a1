/*
 * Checks the SRM and SRF surface writers of the hex-dominant mesh against its own boundary faces.
 * Each test builds a small mesh, saves it to a temporary path, and then examines the text line by
 * line or loads it back into a KvShell. Expected polygon numbers, volumes and normals are computed
 * from the same mesh, so a writer and a reader sharing one mistake would still differ from them.
 * Groups, node kinds and const-edge ids must be set before the save, since the file reflects the
 * mesh at that moment.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hexmesh/bulk_store.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"
#include "tests/meshio/meshio_fixtures.h"
#include "tests/meshio/writer_fixtures.h"

namespace {

using kvtest::TempPath;

// The EXPECT sits inside the captured call and does not stop the test, so after a failed save the
// text is still read and returned. Whatever the writer prints is swallowed and not checked.
std::string SaveSrm(KvHexDominantMesh& m, const TempPath& file, int withThickness = 0) {
    const double scale = 1.0;
    kvtest::CapturedOutput([&] { EXPECT_EQ(m.SaveSrm(file.c_str(), withThickness, &scale), KVOK); });
    return kvtest::ReadFile(file.str());
}

// The lines that start with the keyword (followed by a blank).
std::vector<std::string> LinesOf(const std::string& text, const std::string& keyword) {
    // The blank added to the keyword keeps group numbers apart: "GF 3" matches "GF 3 12" but not
    // "GF 30 12".
    std::vector<std::string> out;
    for (const std::string& line : kvtest::Lines(text))
        if (line.rfind(keyword + " ", 0) == 0) out.push_back(line);
    return out;
}

size_t WordCount(const std::string& line) {
    std::istringstream s(line);
    size_t n = 0;
    for (std::string w; s >> w;) ++n;
    return n;
}

// Every polygon edge is met once in each direction: a closed surface whose
// polygons agree in orientation.
bool ClosedAndConsistent(const KvShell& shell) {
    // Counts each polygon side as an ordered pair of vertex ids; a triangle 0 1 2 adds (0,1),
    // (1,2) and (2,0), the modulo closing the loop. A shell without polygons passes, so callers
    // must check the polygon count too.
    std::map<std::pair<int32_t, int32_t>, int> directed;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const auto& v = p->payload.vertexList;
        for (int64_t k = 0; k < v.GetN(); ++k)
            ++directed[{shell.GetVertexIdFromHandle(v[k]), shell.GetVertexIdFromHandle(v[(k + 1) % v.GetN()])}];
    }
    for (const auto& [edge, n] : directed) {
        // A count above 1 means two polygons run along the side in the same direction, and a
        // missing reverse pair means an open rim. Either one fails the surface.
        auto back = directed.find({edge.second, edge.first});
        if (n != 1 || back == directed.end() || back->second != 1) return false;
    }
    return true;
}

struct Fixture {
    const char* name;
    std::function<void(KvHexDominantMesh&)> build;
};

const Fixture kFixtures[] = {
    {"tet block", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 2); }},
    {"hex block", [](KvHexDominantMesh& m) { kvtest::AddHexBlock(m, 2); }},
    {"hex, pyramid and tets", [](KvHexDominantMesh& m) { kvtest::AddHexPyramidTets(m); }},
    {"all four kinds", [](KvHexDominantMesh& m) { kvtest::BuildMixedMesh(m); }},
};

}  // namespace

// The SRM of each fixture read back by the shell's reader is a closed,
// outward surface of the mesh's volume; admesh agrees on its STL.
TEST(SurfaceOutput, SrmIsTheClosedOutwardBoundary) {
    const bool admesh = kvtest::HaveProgram("admesh");
    for (const Fixture& fx : kFixtures) {
        SCOPED_TRACE(fx.name);
        KvHexDominantMesh m;
        fx.build(m);
        // Groups the faces in the plane x = 0 under id 2, so the file has exactly one label to
        // read back.
        kvtest::AddPlaneGroups(m, {{0, 0.0, 2, "left"}});
        TempPath file(".srm");
        SaveSrm(m, file);
        KvShell shell;
        KvShlExtInfo store;
        ASSERT_EQ(KvShellLoadSrm(shell, store, file.c_str()), KVOK);
        // Must hold besides the closedness test, which an empty shell would pass.
        EXPECT_EQ(shell.GetNumPolygon(), static_cast<int64_t>(kvtest::BoundaryFaces(m).size()));
        EXPECT_TRUE(ClosedAndConsistent(shell));
        EXPECT_NEAR(shell.ComputeVolume(), kvtest::TotalVolume(m), 1e-12);
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
            EXPECT_NEAR(shell.GetPolygon(p)->normal.Length(), 1.0, 1e-9);
        ASSERT_EQ(store.faceGroup.GetN(), 1);
        EXPECT_STREQ(store.faceGroup[0].label.GetText(), "left");
        // Without admesh the remaining fixtures still go through the checks above; the tool is
        // asked for only after the loop.
        if (!admesh) continue;
        TempPath stl(".stl");
        ASSERT_EQ(shell.SaveAsciiStl(stl.c_str(), "srm"), KVOK);
        const std::string report = kvtest::AdmeshReport(stl.str());
        EXPECT_EQ(kvtest::AdmeshFigure(report, "Total disconnected facets"), "0") << report;
        EXPECT_EQ(kvtest::AdmeshFigure(report, "Backwards edges"), "0") << report;
    }
    KV_REQUIRE_TOOL(admesh, "admesh");
}

// Face-group lists 16 to a line, the group's attribute lines, an interior
// grouped face, fixed nodes and front/back pairs.
TEST(SurfaceOutput, SrmFaceGroupsAndTheirAttributes) {
    KvHexDominantMesh m;
    kvtest::AddHexBlock(m, 3);
    const auto boundary = kvtest::BoundaryFaces(m);
    // 3 x 3 faces on each of six sides make 54; the slices taken below reach index 32.
    ASSERT_EQ(boundary.size(), 54u);
    // 17 faces are one more than a line holds, so group 3 must spill a single number onto a second
    // line.
    KvMeshFaceGroupItem* g3 = m.AddFaceGroup(17, boundary.data(), 3);
    // Exactly 16 faces, starting after those of group 3: the line is full and no empty second one
    // may follow.
    m.AddFaceGroup(16, boundary.data() + 17, 5);
    KvMeshFaceGroupProp& p = g3->payload;
    // The double quotes would end the quoted label early; the LF line is expected to carry single
    // quotes in their place.
    p.SetName("a \"b\"");
    p.elemSize = 2.5;
    p.noBubbleFlag = 1;
    p.nLayer = 2;
    p.firstLayerThickness = 0.1;
    p.layerGrowthType = 1;
    p.layerGrowthRatio = 1.2;
    KvMeshElem2dHandle inner;
    // Stops at the first face used by two volume elements, which is an interior one.
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull() && inner.IsNull(); h = m.FindNextElem2d(h))
        if (m.GetElem2d(h)->elem3dList.GetN() == 2) inner = h;
    m.AddFaceGroup(1, &inner, 9);
    // The first node in store order has number 0 in the file, hence the "CV 0" line expected
    // below.
    m.GetNode(m.FindNextNode(KvMeshNodeHandle()))->SetKind(KVMESH_NODE_FIXED);
    KvMeshFrontBackPairItem* pair = m.CreateFrontBackPair();
    // Only the front side is filled, so the ZFB line is expected to name the pair and group 3 and
    // nothing more.
    pair->payload.front.Append(g3);

    TempPath file(".srm");
    const std::string text = SaveSrm(m, file);
    const auto gf3 = LinesOf(text, "GF 3");
    ASSERT_EQ(gf3.size(), 2u);
    // Two words for the keyword and group id, then the polygon numbers.
    EXPECT_EQ(WordCount(gf3[0]), 2u + 16u);
    EXPECT_EQ(WordCount(gf3[1]), 2u + 1u);
    const auto gf5 = LinesOf(text, "GF 5");
    ASSERT_EQ(gf5.size(), 1u);
    EXPECT_EQ(WordCount(gf5[0]), 2u + 16u);
    // Polygons are numbered in face order over the written faces.
    std::map<KvMeshElem2dHandle, int> number;
    // Since C++17 the right side of an assignment is evaluated first, so size() is read before
    // operator[] inserts the handle and numbering starts at 0. The interior face takes a number
    // too, because its group causes it to be written.
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        if (m.GetElem2d(h)->elem3dList.GetN() == 1 || h == inner) number[h] = static_cast<int>(number.size());
    std::string expected5 = "GF 5";
    // Indices 17 to 32 are the slice given to group 5, in the order it was handed over.
    for (size_t i = 17; i < 33; ++i) expected5 += " " + std::to_string(number[boundary[i]]);
    EXPECT_EQ(gf5[0], expected5);
    EXPECT_EQ(LinesOf(text, "GF 9"), std::vector<std::string>{"GF 9 " + std::to_string(number[inner])});
    // The line breaks around each text make it match a whole line, so extra words at either end
    // would fail.
    for (const char* line : {"\nZF 3 2.5000000000\n", "\nZNBF 3\n", "\nLF 3 \"a 'b'\"\n", "\nZFFL 3 2\n",
                             "\nZFFF 3 0.1000000000\n", "\nZFFT 3 1 1.2000000000\n", "\nCV 0\n", "\nE\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(LinesOf(text, "ZFB"), std::vector<std::string>{"ZFB F" + std::to_string(pair->payload.id) + " 3"});
    EXPECT_EQ(text.rfind("SURF\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 3), "\nE\n");

    // The interior face: stored order, no normal; the reader sees the label.
    KvShell shell;
    KvShlExtInfo store;
    ASSERT_EQ(KvShellLoadSrm(shell, store, file.c_str()), KVOK);
    // The 54 boundary faces and the one grouped interior face.
    ASSERT_EQ(shell.GetNumPolygon(), 55);
    KvShellPolygonHandle at = shell.FindNextPolygon(nullptr);
    // Steps from polygon 0 to the interior face's number, which relies on the reader keeping the
    // file's polygon order.
    for (int i = 0; i < number[inner]; ++i) at = shell.FindNextPolygon(at);
    const KvShellPolygon* last = shell.GetPolygon(at);
    EXPECT_EQ(last->normal.Length(), 0.0);
    KvMeshNodeHandle c[4];
    m.GetElem2d(inner)->GetNodeList(c);
    // Compared exactly and corner by corner, so a reversed or rotated vertex order fails as well.
    for (int k = 0; k < 4; ++k) {
        const KvVec3& a = m.GetNodePosition(c[k]);
        const KvVec3& b = last->vertexList[k]->payload.position;
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
    }
    EXPECT_STREQ(store.faceGroup[0].label.GetText(), "a 'b'");

    // The thickness form writes the boundary only.
    TempPath thick(".srm");
    const std::string t = SaveSrm(m, thick, 1);
    EXPECT_TRUE(LinesOf(t, "GF 9").empty());
    KvShell thickShell;
    KvShlExtInfo thickStore;
    ASSERT_EQ(KvShellLoadSrm(thickShell, thickStore, thick.c_str()), KVOK);
    EXPECT_EQ(thickShell.GetNumPolygon(), 54);
}

// Closed const-edge chains: GE with the first node repeated when it starts
// at a fixed node, GL without the repeat otherwise; a chain through a node
// that is not written is left out.
TEST(SurfaceOutput, SrmConstEdgeChains) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddHexBlock(m, 2);
    // Nodes of the 2 x 2 x 2 block lie in a 3 x 3 x 3 grid with i running fastest: (2, 1, 0) is 2
    // + 3 * 1 = 5.
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 3 * (j + 3 * k))]; };
    // The rim of one layer, walked in order; in the bottom layer these are nodes 0 1 2 5 8 7 6 3.
    const int ring[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    m.CreateConstEdge(1);
    m.CreateConstEdge(2);
    m.CreateConstEdge(3);
    for (int r = 0; r < 8; ++r) {
        const int* a = ring[r];
        const int* b = ring[(r + 1) % 8];
        m.SetEdgeConstEdgeId(m.FindEdge(at(a[0], a[1], 0), at(b[0], b[1], 0)), 1);
        m.SetEdgeConstEdgeId(m.FindEdge(at(a[0], a[1], 2), at(b[0], b[1], 2)), 2);
    }
    // Chain 3 starts at the block's centre node (1, 1, 1), which lies on no boundary face and so
    // is not written.
    m.SetEdgeConstEdgeId(m.FindEdge(at(1, 1, 1), at(1, 1, 2)), 3);
    m.GetNode(at(0, 0, 0))->SetKind(KVMESH_NODE_FIXED);
    // Leaves no fixed node on the top ring, so chain 2 must take the GL form.
    for (int r = 0; r < 8; ++r) m.GetNode(at(ring[r][0], ring[r][1], 2))->SetKind(KVMESH_NODE_SURFACE);

    TempPath file(".srm");
    const std::string text = SaveSrm(m, file);
    const auto ge = LinesOf(text, "GE 1");
    ASSERT_EQ(ge.size(), 1u);
    // Either way round the ring, from the fixed node back to it.
    EXPECT_TRUE(ge[0] == "GE 1 0 1 2 5 8 7 6 3 0" || ge[0] == "GE 1 0 3 6 7 8 5 2 1 0") << ge[0];
    const auto gl = LinesOf(text, "GL 2");
    ASSERT_EQ(gl.size(), 1u);
    // Skips the five characters of "GL 2 ". Without a fixed node the start of the ring is not
    // prescribed, so only the count and distinctness of the numbers are tested.
    std::istringstream words(gl[0].substr(5));
    std::set<int> distinct;
    int n = 0;
    for (int v; words >> v; ++n) distinct.insert(v);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_TRUE(LinesOf(text, "GE 3").empty());
    EXPECT_TRUE(LinesOf(text, "GL 3").empty());
}

// Calls the writer directly because the helper above expects success. The directory does not
// exist, so the file cannot be opened.
TEST(SurfaceOutput, SrmThatCannotBeWritten) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    const double scale = 1.0;
    EXPECT_EQ(m.SaveSrm("/nonexistent/x.srm", 0, &scale), KVERR);
}

// The exposed faces without a face group as SRF: none leaves no file and
// any file of that name as it was; one is written; an unwritable name is an
// error, told apart from having nothing to write.
TEST(SurfaceOutput, UnusedExposedFaces) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    const auto boundary = kvtest::BoundaryFaces(m);
    // Puts the whole boundary into group 0, which shows that 0 counts as a group and only a
    // negative id as none.
    m.AddFaceGroup(static_cast<int>(boundary.size()), boundary.data(), 0);
    TempPath file(".srf");
    // Starts at a value no count can have, so the call must really set it to 0.
    int64_t count = -1;
    EXPECT_EQ(m.SaveUnusedExposedFaceSrf(file.c_str(), count), KVOK);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(kvtest::FileExists(file.str()));
    kvtest::WriteFile(file.str(), "mine\n");
    EXPECT_EQ(m.SaveUnusedExposedFaceSrf(file.c_str(), count), KVOK);
    EXPECT_EQ(kvtest::ReadFile(file.str()), "mine\n");

    // Takes one face out of its group, leaving exactly one to write.
    m.SetElem2dFaceGroupId(boundary[3], -1);
    EXPECT_EQ(m.SaveUnusedExposedFaceSrf(file.c_str(), count), KVOK);
    EXPECT_EQ(count, 1);
    const std::string text = kvtest::ReadFile(file.str());
    EXPECT_EQ(text.rfind("Surf\nV ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 3), "E\n\n");
    KvShell shell;
    ASSERT_EQ(shell.LoadSrf(file.c_str(), nullptr, nullptr), KVOK);
    EXPECT_EQ(shell.GetNumPolygon(), 1);
    // Only the triangle's own corners are written, not the other nodes of the mesh.
    EXPECT_EQ(shell.GetNumVertex(), 3);
    KvVec3 normal;
    // The normal read back must match the mesh's own boundary normal, so a triangle written the
    // wrong way round fails.
    m.GetBoundaryElem2dNormal(normal, boundary[3]);
    const KvShellPolygon* p = shell.GetPolygon(shell.FindNextPolygon(nullptr));
    EXPECT_NEAR((p->normal - normal).Length(), 0.0, 1e-6);

    EXPECT_EQ(m.SaveUnusedExposedFaceSrf("/nonexistent/x.srf", count), KVERR);
}
