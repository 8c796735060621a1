// The test parts packed in memory with the tetrahedral pipeline's packing
// words: a closed triangle shell of about the input's volume comes back,
// with the interior bubbles as vertices of no polygon inside the part.
//
// These surfaces come as bare triangles. Their feature lines reach the
// stage the way a repaired part's do: as face groups split at sharp edges,
// whose borders "-constfgboundary" turns into const edges. Without them the
// remesh rounds the sharp edges off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bubble/pack_run_main.h"
#include "driver/data_exchange.h"
#include "foundation/log_file.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/srm.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

class PackRunRealPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        KvGetBubbleLogFile().Close();
        BubbleTest::TearDown();
    }
    int Run(KvShell& in, KvShlExtInfo& inExt, KvShell& out, KvShlExtInfo& outExt, const char* interior,
            std::string& printed, const std::vector<const char*>& extra = {}) {
        KvDataExchange a, b;
        a.shell = &in;
        a.shlExtInfo = &inExt;
        b.shell = &out;
        b.shlExtInfo = &outExt;
        std::vector<const char*> words = {
            "-memin",  "-memout",          "-ntfdcell",          "125000", "-e",      "100",      "-f",
            "250",     "-i",               interior,             "-testnewfunction",  "-remeshqualitymode",
            "-srmext", "-isotropic",       "-usesublattice",     "-remeshretry",      "5",        "-autotfdv",
            "5000",    "-nthread",         "2"};
        words.insert(words.end(), extra.begin(), extra.end());
        testing::internal::CaptureStdout();
        const int code = KvPackRunMain(static_cast<int>(words.size()), words.data(), &a, &b, nullptr);
        printed = testing::internal::GetCapturedStdout();
        return code;
    }
};

// Face groups of the polygons reached from each other across edges whose
// two polygons' normals differ by less than the angle.
void MakeFaceGroupsBySharpEdges(KvShell& shell, KvShlExtInfo& ext, double degrees) {
    KvShellSearchTable table(1024);
    table.EnableAutoResizing();
    shell.AttachSearchTable(&table);
    const double limit = std::cos(degrees * 3.14159265358979323846 / 180.0);
    std::map<KvShellPolygonHandle, int> group;
    for (KvShellPolygonHandle seed = shell.FindNextPolygon(nullptr); seed; seed = shell.FindNextPolygon(seed)) {
        if (group.count(seed)) continue;
        KvShlExtFaceGroup record;
        record.id = static_cast<int32_t>(ext.faceGroup.GetN());
        std::vector<KvShellPolygonHandle> work = {seed};
        group[seed] = record.id;
        while (!work.empty()) {
            const KvShellPolygonHandle p = work.back();
            work.pop_back();
            record.polygon.Append(p);
            for (int64_t i = 0; i < shell.GetNumVertexOfPolygon(p); ++i) {
                const KvShellPolygonHandle q = table.GetNeighborPolygon(&shell, p, i);
                if (!q || group.count(q)) continue;
                KvVec3 np, nq;
                shell.ComputeNormalOfPolygon(np, p);
                shell.ComputeNormalOfPolygon(nq, q);
                if (np.Dot(nq) < limit) continue;
                group[q] = record.id;
                work.push_back(q);
            }
        }
        ext.faceGroup.Append(record);
    }
    shell.DetachSearchTable();
}

std::vector<KvShellVertexHandle> UnusedVertices(const KvShell& shell) {
    std::map<KvShellVertexHandle, int> uses;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        for (int64_t i = 0; i < shell.GetNumVertexOfPolygon(p); ++i) ++uses[shell.GetVertexListOfPolygon(p)[i]];
    std::vector<KvShellVertexHandle> unused;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
        if (!uses.count(v)) unused.push_back(v);
    return unused;
}

TEST_P(PackRunRealPartTest, InMemoryRunGivesAClosedTriangleShellAndInteriorNodes) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".srf";
    KvShell in, out, none;
    KvShlExtInfo inExt, outExt, noneExt;
    ASSERT_EQ(KvShellLoadSrm(in, inExt, path.c_str()), KVOK);
    KvShell input;
    KvShlExtInfo inputExt;
    ASSERT_EQ(KvShellLoadSrm(input, inputExt, path.c_str()), KVOK);
    std::string printed;
    const int code = Run(in, inExt, out, outExt, "250", printed);
    ASSERT_TRUE(code == 0 || code == KV_PACKRUN_VERTEX_REMAINS) << code;
    if (code == KV_PACKRUN_VERTEX_REMAINS) {
        EXPECT_NE(printed.find("!!!Warning!  Some vertices remain undeleted!!!!!\n"), std::string::npos);
    }
    std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> edgeUses;
    for (KvShellPolygonHandle p = out.FindNextPolygon(nullptr); p; p = out.FindNextPolygon(p)) {
        ASSERT_EQ(out.GetNumVertexOfPolygon(p), 3);
        const KvShellVertexHandle* c = out.GetVertexListOfPolygon(p);
        for (int i = 0; i < 3; ++i) ++edgeUses[std::minmax(c[i], c[(i + 1) % 3])];
    }
    for (const auto& [edge, uses] : edgeUses) EXPECT_EQ(uses, 2);
    EXPECT_GT(out.ComputeVolume(), 0.0);
    for (KvShellVertexHandle v : UnusedVertices(out))
        EXPECT_EQ(input.IsInsideSolid(v->payload.position, nullptr, nullptr, 0), KVINSIDE);
    Run(input, inputExt, none, noneExt, "0", printed);
    EXPECT_TRUE(UnusedVertices(none).empty());
}

// The volume sizing's count for each part. At 5000 the sphere, which has
// no feature line to keep, comes back 3 % short: its facets are chords of
// spacing a third of the radius. The walls of t13_data, 2.8 thick on
// average, leave no room inside for bubbles spaced 5.8 apart.
const char* VolumeSizing(const std::string& part) {
    if (part == "sphere-surf") return "20000";
    if (part == "t13_data") return "15000";
    return "5000";
}

// The part with its face groups split at sharp edges, and its volume.
void LoadGroupedPart(const std::string& part, KvShell& in, KvShlExtInfo& inExt, double& volume) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".srf";
    ASSERT_EQ(KvShellLoadSrm(in, inExt, path.c_str()), KVOK);
    volume = std::fabs(in.ComputeVolume());
    MakeFaceGroupsBySharpEdges(in, inExt, 30.0);
}

TEST_P(PackRunRealPartTest, FeatureLinesKeepTheVolume) {
    KvShell in, out;
    KvShlExtInfo inExt, outExt;
    double volume = 0.0;
    ASSERT_NO_FATAL_FAILURE(LoadGroupedPart(GetParam(), in, inExt, volume));
    std::string printed;
    const int code =
        Run(in, inExt, out, outExt, "250", printed, {"-constfgboundary", "-autotfdv", VolumeSizing(GetParam())});
    ASSERT_TRUE(code == 0 || code == KV_PACKRUN_VERTEX_REMAINS) << code;
    EXPECT_NEAR(std::fabs(out.ComputeVolume()), volume, 0.02 * volume);
    EXPECT_GT(UnusedVertices(out).size(), 0u);
}

// The pre-remesh rebuilds each face group from its bubbles before the
// remesh passes: the surface must still close and keep the volume.
TEST_P(PackRunRealPartTest, PreRemeshKeepsAClosedSurfaceAndTheVolume) {
    KvShell in, out;
    KvShlExtInfo inExt, outExt;
    double volume = 0.0;
    ASSERT_NO_FATAL_FAILURE(LoadGroupedPart(GetParam(), in, inExt, volume));
    std::string printed;
    const int code = Run(in, inExt, out, outExt, "250", printed,
                         {"-constfgboundary", "-autotfdv", VolumeSizing(GetParam()), "-preremesh"});
    ASSERT_TRUE(code == 0 || code == KV_PACKRUN_VERTEX_REMAINS) << code;
    ASSERT_GT(out.GetNumPolygon(), 0);
    std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> edgeUses;
    for (KvShellPolygonHandle p = out.FindNextPolygon(nullptr); p; p = out.FindNextPolygon(p)) {
        const int64_t n = out.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* c = out.GetVertexListOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) ++edgeUses[std::minmax(c[i], c[(i + 1) % n])];
    }
    // No open edge and no edge of more than two polygons anywhere.
    for (const auto& [edge, uses] : edgeUses)
        EXPECT_EQ(uses, 2) << "edge from " << edge.first->payload.position.Txt("%g %g %g") << " to "
                           << edge.second->payload.position.Txt("%g %g %g");
    EXPECT_NEAR(std::fabs(out.ComputeVolume()), volume, 0.02 * volume);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, PackRunRealPartTest, testing::Values("lever", "object", "sphere-surf", "t13_data"));

// The lever's holes and rounded ends under the direct curvature refinement:
// more polygons than without it, and still a closed surface of the volume.
TEST_F(PackRunRealPartTest, CurvatureRefinementKeepsTheLeverClosed) {
    std::vector<const char*> words = {"-constfgboundary", "-autotfdv", "5000", "-tfdgradlimit", "1.3"};
    int64_t polygons[2] = {0, 0};
    for (int refine = 0; refine < 2; ++refine) {
        SCOPED_TRACE(refine ? "-cvrefinedirect" : "plain");
        if (refine) words.insert(words.end(), {"-cvrefinedirect", "0.2", "0.5"});
        KvShell in, out;
        KvShlExtInfo inExt, outExt;
        double volume = 0.0;
        ASSERT_NO_FATAL_FAILURE(LoadGroupedPart("lever", in, inExt, volume));
        std::string printed;
        const int code = Run(in, inExt, out, outExt, "250", printed, words);
        ASSERT_TRUE(code == 0 || code == KV_PACKRUN_VERTEX_REMAINS) << code;
        std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> edgeUses;
        for (KvShellPolygonHandle p = out.FindNextPolygon(nullptr); p; p = out.FindNextPolygon(p)) {
            const int64_t n = out.GetNumVertexOfPolygon(p);
            const KvShellVertexHandle* c = out.GetVertexListOfPolygon(p);
            for (int64_t i = 0; i < n; ++i) ++edgeUses[std::minmax(c[i], c[(i + 1) % n])];
        }
        for (const auto& [edge, uses] : edgeUses) EXPECT_EQ(uses, 2);
        EXPECT_NEAR(std::fabs(out.ComputeVolume()), volume, 0.02 * volume);
        polygons[refine] = out.GetNumPolygon();
    }
    EXPECT_GT(polygons[1], polygons[0] * 5 / 4);
}

}  // namespace
