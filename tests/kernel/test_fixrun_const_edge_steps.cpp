// The repair stage's const-edge and face-group option words, run in memory
// on small boxes: each word reaches its step and the result comes back
// through the exchange-out record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/data_exchange.h"
#include "foundation/error.h"
#include "kernel/fixrun_main.h"
#include "shell/ext_info.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

using kvtest::Box;

struct StageResult {
    int result = -1;
    std::string out;
    KvShell shell;
    KvShlExtInfo ext;
};

// Runs the stage on the shell (with its extension data) and keeps what it hands back.
void RunInMemory(StageResult& r, KvShell& shell, KvShlExtInfo& ext, std::vector<std::string> words) {
    words.insert(words.begin(), {"-memin", "-memout"});
    std::vector<KvString> strings;
    for (const std::string& w : words) strings.emplace_back(w.c_str());
    KvDataExchange in, out;
    in.shell = &shell;
    in.shlExtInfo = &ext;
    out.shell = &r.shell;
    out.shlExtInfo = &r.ext;
    kvtest::KernelOutput capture;
    r.result = KvFixRunMain(static_cast<int>(strings.size()), strings.data(), &in, &out, nullptr);
    r.out = capture.Take();
}

TEST(FixRunConstEdgeSteps, RefaceGroupPutsEveryPolygonInAFaceGroup) {
    KvShell box;
    KvShlExtInfo ext;
    kvtest::AddMerged(box, Box(0, 1));
    StageResult plain, regrouped;
    RunInMemory(plain, box, ext, {});
    RunInMemory(regrouped, box, ext, {"-refacegroup"});
    EXPECT_EQ(plain.result, 0);
    EXPECT_EQ(regrouped.result, 0) << regrouped.out;
    EXPECT_EQ(plain.ext.faceGroup.GetN(), 0);
    ASSERT_EQ(regrouped.ext.faceGroup.GetN(), 1);
}

TEST(FixRunConstEdgeSteps, NormalHistogramGivesSidesAndEdges) {
    KvShell box;
    KvShlExtInfo ext;
    kvtest::AddMerged(box, Box(0, 1));
    box.AutoComputeNormalAll(1, 1);
    StageResult r;
    RunInMemory(r, box, ext, {"-cevhist", "6"});
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_NE(r.out.find("Extracting Constrained-Edges by Normal Histogram.\n"), std::string::npos);
    EXPECT_EQ(r.ext.constEdge.GetN(), 12);
    EXPECT_EQ(r.ext.faceGroup.GetN(), 6);
}

// A box whose first six triangles form one face group and the last six another.
void TwoFaceGroupBox(KvShell& shell, KvShlExtInfo& ext) {
    JdShellGroup group;
    JdShellHandle s = group.CreateShell(nullptr);
    kvtest::AddMerged(s->shl, Box(0, 1));
    std::vector<KvShellPolygonHandle> p;
    for (KvShellPolygonHandle q = s->shl.FindNextPolygon(nullptr); q; q = s->shl.FindNextPolygon(q)) p.push_back(q);
    s->AddFaceGroup(6, p.data(), 1);
    s->AddFaceGroup(6, p.data() + 6, 2);
    s->ExportToKvShell(shell, ext);
}

TEST(FixRunConstEdgeSteps, FaceGroupBoundaryGetsConstEdges) {
    KvShell box;
    KvShlExtInfo ext;
    TwoFaceGroupBox(box, ext);
    StageResult plain, added;
    RunInMemory(plain, box, ext, {});
    RunInMemory(added, box, ext, {"-ceaddfgboundary"});
    EXPECT_EQ(added.result, 0) << added.out;
    EXPECT_EQ(plain.ext.constEdge.GetN(), 0);
    EXPECT_GT(added.ext.constEdge.GetN(), 0);
}

TEST(FixRunConstEdgeSteps, SplitLoopOpensTheBoundaryRing) {
    // The box's side face groups meet the top and bottom ones along two
    // rings; -cesplitloop cuts each ring of four into four pieces.
    JdShellGroup group;
    JdShellHandle s = group.CreateShell(nullptr);
    kvtest::AddMerged(s->shl, Box(0, 1));
    std::vector<KvShellPolygonHandle> p;
    for (KvShellPolygonHandle q = s->shl.FindNextPolygon(nullptr); q; q = s->shl.FindNextPolygon(q)) p.push_back(q);
    s->AddFaceGroup(2, p.data(), 1);      // z = 0
    s->AddFaceGroup(2, p.data() + 2, 2);  // z = 1
    s->AddFaceGroup(8, p.data() + 4, 3);  // the sides
    KvShell box;
    KvShlExtInfo ext;
    s->ExportToKvShell(box, ext);
    StageResult rings, split;
    RunInMemory(rings, box, ext, {"-ceaddfgboundary"});
    RunInMemory(split, box, ext, {"-ceaddfgboundary", "-cesplitloop"});
    EXPECT_EQ(split.result, 0) << split.out;
    EXPECT_EQ(rings.ext.constEdge.GetN(), 2);
    EXPECT_EQ(split.ext.constEdge.GetN(), 8);
}

TEST(FixRunConstEdgeSteps, FeatureLineWordsReachTheirSteps) {
    // On the box: the dihedral words find its twelve edges and the face
    // groups between them; the others run on those edges and keep them.
    struct Case {
        std::vector<std::string> words;
        const char* printed;
        int64_t constEdges;  // -1: not checked
    };
    const Case cases[] = {
        {{"-cedha", "30"}, "Extracting Constrained-Edges by Dihedral Angle Threshold.\n", 12},
        {{"-cedha_add", "30"}, "Extracting Constrained-Edges by Dihedral Angle Threshold.\n", 12},
        {{"-cedha", "30", "-cefilter"}, "", 12},
        {{"-cedha", "30", "-cesplittangle"}, "Splitting Potentially Tangling Const-Edges\n", 12},
        {{"-cecrawl"}, "Extracting Constrained-Edges by Polygon Crawling.\n", -1},
        {{"-cecrawl_add", "-cecrawlanglethr", "40", "5", "-cecrawlcvratiothr", "3"},
         "Extracting Constrained-Edges by Polygon Crawling.\n", -1},
        {{"-ceaddbycylinder"}, "Adding Constrained-Edges by Cylinder Detection.\n", -1},
        {{"-cedha", "30", "-ceaddbycylinderfg"}, "", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + (c.words.size() > 2 ? " " + c.words[2] : std::string()));
        KvShell box;
        KvShlExtInfo ext;
        kvtest::AddMerged(box, Box(0, 1));
        box.AutoComputeNormalAll(1, 1);
        StageResult r;
        RunInMemory(r, box, ext, c.words);
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_NE(r.out.find(c.printed), std::string::npos);
        if (c.constEdges >= 0) {
            EXPECT_EQ(r.ext.constEdge.GetN(), c.constEdges);
            EXPECT_EQ(r.ext.faceGroup.GetN(), 6);
        }
    }
}

}  // namespace
