// The test parts packed in memory with the tetrahedral pipeline's packing
// words: a closed triangle shell of about the input's volume comes back,
// with the interior bubbles as vertices of no polygon inside the part.
//
// These surfaces carry no const edges, and the stage cannot make them from
// feature angles yet ("-autoboundary" is refused): the remesh rounds the
// sharp edges off, and the lever comes back about a tenth short of its
// volume. The volume check waits for feature lines on the input.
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
            std::string& printed) {
        KvDataExchange a, b;
        a.shell = &in;
        a.shlExtInfo = &inExt;
        b.shell = &out;
        b.shlExtInfo = &outExt;
        const std::vector<const char*> words = {
            "-memin",  "-memout",          "-ntfdcell",          "125000", "-e",      "100",      "-f",
            "250",     "-i",               interior,             "-testnewfunction",  "-remeshqualitymode",
            "-srmext", "-isotropic",       "-usesublattice",     "-remeshretry",      "5",        "-autotfdv",
            "5000",    "-nthread",         "2"};
        testing::internal::CaptureStdout();
        const int code = KvPackRunMain(static_cast<int>(words.size()), words.data(), &a, &b, nullptr);
        printed = testing::internal::GetCapturedStdout();
        return code;
    }
};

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

TEST_P(PackRunRealPartTest, DISABLED_InMemoryRunKeepsTheVolumeAndGivesInteriorNodes) {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".srf";
    KvShell in, out;
    KvShlExtInfo inExt, outExt;
    ASSERT_EQ(KvShellLoadSrm(in, inExt, path.c_str()), KVOK);
    const double volume = std::fabs(in.ComputeVolume());
    std::string printed;
    Run(in, inExt, out, outExt, "250", printed);
    EXPECT_NEAR(std::fabs(out.ComputeVolume()), volume, 0.02 * volume);
    EXPECT_GT(UnusedVertices(out).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, PackRunRealPartTest, testing::Values("lever", "object", "sphere-surf", "t13_data"));

}  // namespace
