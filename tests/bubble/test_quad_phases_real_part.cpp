// The test parts packed from their files and written as quad-dominant and
// all-quad surfaces, with and without the quad-raising phases: the surface
// stays closed and consistently turned, keeps the part's volume, and holds
// no folded or flat polygon; the phases raise the share of quads.
#include <gtest/gtest.h>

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

struct SurfaceFigures {
    int64_t triangles = 0, quads = 0, others = 0;
    int64_t openOrMisturned = 0;  // directed edges without exactly one opposite
    int64_t folded = 0;           // corners turning against the polygon's normal, or no area
    double volume = 0.0;
    double quadArea = 0.0, area = 0.0;
    double QuadShare() const { return double(2 * quads) / double(2 * quads + triangles); }
};

SurfaceFigures Measure(const KvShell& shell) {
    SurfaceFigures f;
    std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> directed;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* c = shell.GetVertexListOfPolygon(p);
        (n == 3 ? f.triangles : n == 4 ? f.quads : f.others)++;
        for (int64_t i = 0; i < n; ++i) ++directed[{c[i], c[(i + 1) % n]}];
        KvVec3 normal;
        std::vector<KvVec3> x(n);
        for (int64_t i = 0; i < n; ++i) shell.GetVertexPosition(x[i], c[i]);
        for (int64_t i = 0; i < n; ++i) normal += x[i].Cross(x[(i + 1) % n]);
        f.area += 0.5 * normal.Length();
        if (n == 4) f.quadArea += 0.5 * normal.Length();
        if (normal.Length() < 1e-12) {
            ++f.folded;
            continue;
        }
        for (int64_t i = 0; i < n; ++i) {
            const KvVec3 turn = (x[i] - x[(i + n - 1) % n]).Cross(x[(i + 1) % n] - x[i]);
            if (turn.Dot(normal) <= 0.0) {
                ++f.folded;
                break;
            }
        }
    }
    for (const auto& [edge, count] : directed)
        if (count != 1 || directed.count({edge.second, edge.first}) != 1 || directed.at({edge.second, edge.first}) != 1)
            ++f.openOrMisturned;
    f.volume = shell.ComputeVolume();
    return f;
}

class QuadPhaseRealPartTest : public kvtest::BubbleTest, public testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        KvGetBubbleLogFile().Close();
        BubbleTest::TearDown();
    }
    SurfaceFigures Run(const std::vector<const char*>& extra) {
        const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".srf";
        KvShell out;
        KvShlExtInfo outExt;
        KvDataExchange b;
        b.shell = &out;
        b.shlExtInfo = &outExt;
        std::vector<const char*> words = {"-infile", path.c_str(), "-memout", "-e", "100", "-f", "250",
                                          "-remeshqualitymode", "-isotropic", "-autotfdv", "5000", "-nthread", "2"};
        words.insert(words.end(), extra.begin(), extra.end());
        testing::internal::CaptureStdout();
        const int code = KvPackRunMain(static_cast<int>(words.size()), words.data(), nullptr, &b, nullptr);
        printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(code == 0 || code == KV_PACKRUN_VERTEX_REMAINS) << code;
        return Measure(out);
    }
    double InputVolume() {
        const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + GetParam() + ".srf";
        KvShell in;
        KvShlExtInfo ext;
        EXPECT_EQ(KvShellLoadSrm(in, ext, path.c_str()), KVOK);
        return in.ComputeVolume();
    }
    std::string printed;
};

TEST_P(QuadPhaseRealPartTest, PhasesRaiseTheQuadShareOnASoundSurface) {
    const double volume = InputVolume();
    const SurfaceFigures plain = Run({"-qdom"});
    const SurfaceFigures raised = Run({"-qdom", "-qdomfilter"});
    for (const char* phase : {"Phase 1\n", "Phase 2\n", "Phase 3\n", "Phase 4\n", "Phase 5\n"})
        EXPECT_NE(printed.find(phase), std::string::npos) << phase;
    EXPECT_GT(raised.QuadShare(), plain.QuadShare());
    EXPECT_EQ(raised.others, 0);
    EXPECT_EQ(raised.openOrMisturned, 0);
    EXPECT_EQ(raised.folded, 0);
    // The rewrites and the fitting onto the input keep the volume of the
    // paired surface (which, without feature lines, has the part's sharp
    // edges rounded): the fit neither slides vertices off the creases nor
    // cuts deeper across them.
    EXPECT_NEAR(raised.volume, plain.volume, 0.005 * std::fabs(plain.volume));
    EXPECT_NEAR(plain.volume, volume, 0.05 * std::fabs(volume));
}

TEST_P(QuadPhaseRealPartTest, AllQuadSurfaceIsSound) {
    const double volume = InputVolume();
    double plainVolume = 0.0;
    for (bool filter : {false, true}) {
        SCOPED_TRACE(filter ? "with the phases" : "plain");
        const SurfaceFigures all = filter ? Run({"-quad", "-qdomfilter"}) : Run({"-quad"});
        EXPECT_GT(all.quads, 0);
        EXPECT_EQ(all.triangles + all.others, 0);
        EXPECT_EQ(all.openOrMisturned, 0);
        EXPECT_EQ(all.folded, 0);
        if (!filter) plainVolume = all.volume;
        EXPECT_NEAR(all.volume, filter ? plainVolume : volume, (filter ? 0.005 : 0.05) * std::fabs(volume));
    }
}

// Packed with Tofu bubbles and paired, most of a part's surface is quads
// (88-97 % of the area on these parts), closed and turned one way.
TEST_P(QuadPhaseRealPartTest, MostOfTheSurfaceIsInQuads) {
    const SurfaceFigures f = Run({"-qdom"});
    EXPECT_GE(f.quadArea, 0.6 * f.area) << f.quads << " quads, " << f.triangles << " triangles";
    EXPECT_EQ(f.openOrMisturned, 0);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, QuadPhaseRealPartTest, testing::Values("lever", "object", "sphere-surf", "t13_data"));

}  // namespace
