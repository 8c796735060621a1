// The repair stage's const-edge and face-group option words, run in memory
// on small boxes: each word reaches its step and the result comes back
// through the exchange-out record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/data_exchange.h"
#include "foundation/error.h"
#include "kernel/fixrun_main.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"
#include "tests/support/printer_switches.h"
#include "tests/support/scratch_dir.h"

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
    kvtest::PrinterSwitchesGuard switches;  // the stage may switch the error printer off for good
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

// A box whose first six triangles are one face group, with a const edge
// along one piece of each of the first two triangles, labelled "a" and "b".
void LabelledBox(KvShell& shell, KvShlExtInfo& ext) {
    JdShellGroup group;
    JdShellHandle s = group.CreateShell(nullptr);
    kvtest::AddMerged(s->shl, Box(0, 1));
    std::vector<KvShellPolygonHandle> p;
    for (KvShellPolygonHandle q = s->shl.FindNextPolygon(nullptr); q; q = s->shl.FindNextPolygon(q)) p.push_back(q);
    s->AddFaceGroup(6, p.data(), 1);
    const char* labels[] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
        KvShellVertexHandle ends[2];
        s->shl.GetEdgeOfPolygon(ends[0], ends[1], p[static_cast<size_t>(i) * 3], 0);
        group.SetConstEdgeLabel(s, group.AddConstEdge(s, 2, ends, 0), labels[i]);
    }
    s->ExportToKvShell(shell, ext);
}

int CountFlagged(const KvShlExtInfo& ext, bool faceGroups, int32_t KvShlExtFaceGroup::*fgFlag,
                 int32_t KvShlExtConstEdge::*ceFlag) {
    int n = 0;
    if (faceGroups) {
        for (const KvShlExtFaceGroup& fg : ext.faceGroup) n += fg.*fgFlag == 1;
    } else {
        for (const KvShlExtConstEdge& ce : ext.constEdge) n += ce.*ceFlag == 1;
    }
    return n;
}

TEST(FixRunConstEdgeSteps, DeletionWordsRemoveTheirConstEdges) {
    // Both pieces are one unit long with two free tips each.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> kept;  // labels left, in order
    };
    const Case cases[] = {
        {{}, {"a", "b"}},
        {{"-cedeleteall"}, {}},
        {{"-delce_name", "a"}, {"b"}},
        {{"-delce_name", "b", "-delce_name", "a"}, {}},
        {{"-delce_name", "A"}, {"a", "b"}},  // labels match case-sensitively
        {{"-cedelshorthair", "2"}, {}},
        {{"-cedelshorthair", "0.5"}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& w : c.words) trace += w + " ";
        SCOPED_TRACE(trace);
        KvShell box;
        KvShlExtInfo ext;
        LabelledBox(box, ext);
        StageResult r;
        RunInMemory(r, box, ext, c.words);
        EXPECT_EQ(r.result, 0) << r.out;
        std::vector<std::string> kept;
        for (const KvShlExtConstEdge& ce : r.ext.constEdge) kept.emplace_back(ce.label.GetText());
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(FixRunConstEdgeSteps, InvertWordsFlipTheShell) {
    struct Case {
        std::vector<std::string> words;
        double sign;
    };
    const Case cases[] = {{{}, 1.0}, {{"-invert"}, -1.0}, {{"-cfdinvert"}, -1.0}, {{"-invert", "-cfdinvert"}, 1.0}};
    KvShell box;
    KvShlExtInfo ext;
    kvtest::AddMerged(box, Box(0, 1));
    box.AutoComputeNormalAll(1, 1);
    const double volume = box.ComputeVolume();
    const KvVec3 normal = box.GetNormalOfPolygon(box.FindNextPolygon(nullptr));
    ASSERT_NE(volume, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? "none" : c.words.back());
        StageResult r;
        RunInMemory(r, box, ext, c.words);
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_NEAR(r.shell.ComputeVolume(), c.sign * volume, 1e-12);
        const KvVec3 after = r.shell.GetNormalOfPolygon(r.shell.FindNextPolygon(nullptr));
        EXPECT_NEAR(after.x, c.sign * normal.x, 1e-12);
        EXPECT_NEAR(after.y, c.sign * normal.y, 1e-12);
        EXPECT_NEAR(after.z, c.sign * normal.z, 1e-12);
    }
}

TEST(FixRunConstEdgeSteps, GlobalAttributeWordsMarkEveryItem) {
    // The box has 18 edges; two carry const edges, one face group holds
    // half of its triangles.
    using Fg = KvShlExtFaceGroup;
    using Ce = KvShlExtConstEdge;
    struct Case {
        const char* word;
        int64_t constEdges, faceGroups;
        int noBubbleCe, noBubbleFg, interior;
    };
    const Case cases[] = {
        {"", 2, 1, 0, 0, 0},
        {"-ceall", 18, 1, 0, 0, 0},
        {"-fgmakeallinterior", 2, 1, 0, 0, 1},
        {"-cemakenobuball", 2, 1, 2, 0, 0},
        {"-fgmakenobuball", 2, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        KvShell box;
        KvShlExtInfo ext;
        LabelledBox(box, ext);
        StageResult r;
        RunInMemory(r, box, ext, c.word[0] ? std::vector<std::string>{c.word} : std::vector<std::string>{});
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(r.ext.constEdge.GetN(), c.constEdges);
        EXPECT_EQ(r.ext.faceGroup.GetN(), c.faceGroups);
        EXPECT_EQ(CountFlagged(r.ext, false, nullptr, &Ce::noBubble), c.noBubbleCe);
        EXPECT_EQ(CountFlagged(r.ext, true, &Fg::noBubble, nullptr), c.noBubbleFg);
        EXPECT_EQ(CountFlagged(r.ext, true, &Fg::internalFace, nullptr), c.interior);
    }
}

TEST(FixRunConstEdgeSteps, PolygonsWithoutFaceGroupAreFencedIn) {
    KvShell box;
    KvShlExtInfo ext;
    LabelledBox(box, ext);
    StageResult r;
    RunInMemory(r, box, ext, {"-constnofgplg"});
    ASSERT_EQ(r.result, 0) << r.out;
    // The six loose triangles get a no-bubble face group each.
    ASSERT_EQ(r.ext.faceGroup.GetN(), 7);
    for (int64_t i = 0; i < r.ext.faceGroup.GetN(); ++i)
        EXPECT_EQ(r.ext.faceGroup[i].noBubble, i == 0 ? 0 : 1);
    // Every edge of a loose triangle is one no-bubble const edge of two
    // vertices; the given const edges are cut where they meet them.
    std::set<std::pair<KvShellVertexHandle, KvShellVertexHandle>> fenced;
    for (const KvShlExtConstEdge& ce : r.ext.constEdge) {
        ASSERT_EQ(ce.vertex.GetN(), 2);
        if (ce.label.GetLength() == 0) {
            EXPECT_EQ(ce.noBubble, 1);
        }
        fenced.insert(std::minmax(ce.vertex[0], ce.vertex[1]));
    }
    EXPECT_EQ(fenced.size(), static_cast<size_t>(r.ext.constEdge.GetN()));
    KvShell& shl = r.shell;
    for (int64_t g = 1; g < r.ext.faceGroup.GetN(); ++g) {
        ASSERT_EQ(r.ext.faceGroup[g].polygon.GetN(), 1);
        for (int64_t i = 0; i < 3; ++i) {
            KvShellVertexHandle a = nullptr, b = nullptr;
            shl.GetEdgeOfPolygon(a, b, r.ext.faceGroup[g].polygon[0], i);
            EXPECT_EQ(fenced.count(std::minmax(a, b)), 1u);
        }
    }
}

TEST(FixRunConstEdgeSteps, PreservedFaceGroupsSurviveTheRebuild) {
    // -refacegroup alone joins the two face groups (no const edge parts
    // them); with -preservefg they come back with their labels and sizes.
    KvShell box;
    KvShlExtInfo ext;
    TwoFaceGroupBox(box, ext);
    ext.faceGroup[0].label = KvString("lid");
    ext.faceGroup[0].elemSize = 0.25;
    ext.faceGroup[1].label = KvString("wall");
    ext.faceGroup[1].noBubble = 1;
    StageResult joined, kept;
    RunInMemory(joined, box, ext, {"-refacegroup"});
    RunInMemory(kept, box, ext, {"-refacegroup", "-preservefg"});
    ASSERT_EQ(kept.result, 0) << kept.out;
    // Face groups left empty by the rebuild are not counted.
    auto filled = [](const StageResult& r) {
        std::map<std::string, const KvShlExtFaceGroup*> byLabel;
        for (const KvShlExtFaceGroup& fg : r.ext.faceGroup)
            if (fg.polygon.GetN() > 0) byLabel[fg.label.GetText()] = &fg;
        return byLabel;
    };
    EXPECT_EQ(filled(joined).size(), 1u);
    auto byLabel = filled(kept);
    ASSERT_EQ(byLabel.size(), 2u);
    ASSERT_EQ(byLabel.count("lid"), 1u);
    ASSERT_EQ(byLabel.count("wall"), 1u);
    EXPECT_EQ(byLabel["lid"]->polygon.GetN(), 6);
    EXPECT_EQ(byLabel["lid"]->elemSize, 0.25);
    EXPECT_EQ(byLabel["lid"]->noBubble, 0);
    EXPECT_EQ(byLabel["wall"]->polygon.GetN(), 6);
    EXPECT_EQ(byLabel["wall"]->noBubble, 1);
    EXPECT_GT(kept.ext.constEdge.GetN(), 0);  // the border they are kept apart by
}

TEST(FixRunConstEdgeSteps, ScaleStretchesEachAxis) {
    struct Case {
        std::vector<std::string> words;
        KvVec3 corner;
    };
    const Case cases[] = {
        {{"-scale", "2", "3", "4"}, KvVec3(2, 3, 4)},
        {{"-scale", "1", "1", "1"}, KvVec3(1, 1, 1)},
        {{"-scale", "-1", "1", "1"}, KvVec3(0, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[1]);
        KvShell box;
        KvShlExtInfo ext;
        kvtest::AddMerged(box, Box(0, 1));
        StageResult r;
        RunInMemory(r, box, ext, c.words);
        ASSERT_EQ(r.result, 0) << r.out;
        KvVec3 lo, hi;
        r.shell.GetBoundingBox(lo, hi);
        EXPECT_EQ(hi.x, c.corner.x);
        EXPECT_EQ(hi.y, c.corner.y);
        EXPECT_EQ(hi.z, c.corner.z);
    }
}

TEST(FixRunConstEdgeSteps, OpenAndNonManifoldEdgesGetConstEdges) {
    // The box without its first face (an open rim of four edges), and the
    // closed box with a fin on one edge (three polygons there, two open
    // fin edges).
    auto pairsOf = [](const KvShlExtInfo& ext) {
        std::set<std::pair<KvShellVertexHandle, KvShellVertexHandle>> pieces;
        for (const KvShlExtConstEdge& ce : ext.constEdge) {
            for (int64_t i = 0; i + 1 < ce.vertex.GetN(); ++i) pieces.insert(std::minmax(ce.vertex[i], ce.vertex[i + 1]));
            if (ce.isLoop == 1 && ce.vertex.GetN() > 2) pieces.insert(std::minmax(ce.vertex[0], ce.vertex[ce.vertex.GetN() - 1]));
        }
        return pieces;
    };
    auto edgesNotShared = [](KvShell& shl) {
        std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> uses;
        for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
            for (int64_t i = 0; i < shl.GetNumVertexOfPolygon(p); ++i) {
                KvShellVertexHandle a = nullptr, b = nullptr;
                shl.GetEdgeOfPolygon(a, b, p, i);
                ++uses[std::minmax(a, b)];
            }
        std::set<std::pair<KvShellVertexHandle, KvShellVertexHandle>> odd;
        for (const auto& [edge, n] : uses)
            if (n != 2) odd.insert(edge);
        return odd;
    };
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open ? "open box" : "box with a fin");
        KvShell box;
        KvShlExtInfo ext;
        kvtest::AddMerged(box, Box(0, 1));
        KvShellPolygonHandle first = box.FindNextPolygon(nullptr);
        if (open) {
            box.DeletePolygon(box.FindNextPolygon(first));
            box.DeletePolygon(first);
        } else {
            KvShellVertexHandle a = nullptr, b = nullptr;
            box.GetEdgeOfPolygon(a, b, first, 0);
            KvShellVertexHandle fin[3] = {a, b, box.AddVertex(KvVec3(5, 5, 5))};
            box.AddPolygon(3, fin);
        }
        StageResult plain, added;
        RunInMemory(plain, box, ext, {});
        RunInMemory(added, box, ext, {"-ceaddnonmanifold"});
        ASSERT_EQ(added.result, 0) << added.out;
        EXPECT_EQ(plain.ext.constEdge.GetN(), 0);
        const auto expected = edgesNotShared(added.shell);
        EXPECT_EQ(expected.size(), open ? 4u : 3u);
        EXPECT_EQ(pairsOf(added.ext), expected);
        if (open) {
            EXPECT_EQ(added.ext.constEdge.GetN(), 1);  // the rim, chained
        }
    }
}

TEST(FixRunConstEdgeSteps, ExternalFileConstEdgesLandOnTheShell) {
    // The file holds a larger box whose const edge runs along two of the
    // working box's edges, scaled: the import follows it by distance.
    kvtest::ScratchDir dir;
    const std::string file = dir / "lines.srf";
    {
        JdShellGroup group;
        JdShellHandle s = group.CreateShell(nullptr);
        kvtest::AddMerged(s->shl, Box(-0.1, 1.1));
        KvShellVertexHandle line[3] = {nullptr, nullptr, nullptr};
        const KvVec3 want[3] = {KvVec3(-0.1, 0, 0), KvVec3(1.1, 0, 0), KvVec3(1.1, 1, 0)};
        for (KvShellVertexHandle v = s->shl.FindNextVertex(nullptr); v; v = s->shl.FindNextVertex(v))
            for (int i = 0; i < 3; ++i)
                if ((v->payload.position - want[i]).Length() < 1e-9) line[i] = v;
        ASSERT_TRUE(line[0] && line[1] && line[2]);
        group.AddConstEdge(s, 3, line, 0);
        KvShell plain;
        KvShlExtInfo ext;
        s->ExportToKvShell(plain, ext);
        ASSERT_EQ(KvShellSaveSrm(file.c_str(), plain, ext), KVOK);
    }
    struct Case {
        std::string name;
        int64_t constEdges;
    };
    const Case cases[] = {{file, 2}, {dir / "missing.srf", 0}};  // a file that does not load is skipped
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShell box;
        KvShlExtInfo ext;
        kvtest::AddMerged(box, Box(0, 1));
        StageResult r;
        RunInMemory(r, box, ext, {"-ceextsrf", c.name});
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(r.ext.constEdge.GetN(), c.constEdges);
        EXPECT_EQ(r.shell.GetNumPolygon(), 12);  // the loaded shell is not written out
    }
}

// A segment as its two end points, the smaller first, so that lines from two
// shells over the same points compare equal.
using Segment = std::pair<std::array<double, 3>, std::array<double, 3>>;

Segment MakeSegment(const KvVec3& a, const KvVec3& b) {
    std::array<double, 3> p{a.x, a.y, a.z}, q{b.x, b.y, b.z};
    return p < q ? Segment(p, q) : Segment(q, p);
}

std::set<Segment> ConstSegments(const KvShell& shell, const KvShlExtInfo& ext) {
    std::set<Segment> out;
    for (const KvShlExtConstEdge& e : ext.constEdge) {
        const int64_t n = e.vertex.GetN();
        for (int64_t i = 0; i + 1 < n || (e.isLoop && n > 2 && i < n); ++i) {
            KvVec3 a, b;
            shell.GetVertexPosition(a, e.vertex[i]);
            shell.GetVertexPosition(b, e.vertex[(i + 1) % n]);
            out.insert(MakeSegment(a, b));
        }
    }
    return out;
}

// Polygon edges not shared by exactly two polygons.
int64_t OpenEdgeCount(const KvShell& shell) {
    std::map<Segment, int> uses;
    KvArray<KvVec3, 4> p;
    for (KvShellPolygonHandle g = shell.FindNextPolygon(nullptr); g; g = shell.FindNextPolygon(g)) {
        shell.GetPolygonVertexPositions(p, g);
        for (int64_t i = 0; i < p.GetN(); ++i) ++uses[MakeSegment(p[i], p[(i + 1) % p.GetN()])];
    }
    return std::count_if(uses.begin(), uses.end(), [](const auto& u) { return u.second != 2; });
}

// Feature lines of the lever, written out in both file kinds, come back onto
// the same lever edge for edge, and the surface stays closed.
TEST(FixRunConstEdgeSteps, LeverFeatureLinesComeBackFromEitherFileKind) {
    const std::string stl = std::string(KV_TEST_DATA_DIR) + "/surfaces/lever.stl";
    kvtest::ScratchDir dir;
    StageResult source;
    {
        KvShell lever;
        KvShlExtInfo ext;
        ASSERT_EQ(lever.LoadStl(stl.c_str()), KVOK);
        RunInMemory(source, lever, ext, {"-cedha", "30"});
        ASSERT_EQ(source.result, 0) << source.out;
    }
    const std::set<Segment> want = ConstSegments(source.shell, source.ext);
    ASSERT_GT(want.size(), 100u);
    for (const char* kind : {"lines.srf", "lines.srm"}) {
        SCOPED_TRACE(kind);
        const std::string file = dir / kind;
        ASSERT_EQ(KvShellSaveSrm(file.c_str(), source.shell, source.ext), KVOK);
        KvShell lever;
        KvShlExtInfo ext;
        ASSERT_EQ(lever.LoadStl(stl.c_str()), KVOK);
        StageResult r;
        RunInMemory(r, lever, ext, {"-ceextsrf", file});
        ASSERT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(ConstSegments(r.shell, r.ext), want);
        EXPECT_EQ(OpenEdgeCount(r.shell), 0);
        EXPECT_EQ(r.shell.GetNumPolygon(), source.shell.GetNumPolygon());
    }
}

}  // namespace
