// The stage's tet-to-hex conversion steps: the words that switch them on,
// their console order in a run, the structured block they convert, and the
// slice-by-slice runs through a reduced-memory store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "hexmesh/bulk_store.h"
#include "hexstage/improvement_steps.h"
#include "tests/hexgen/forcing_fixtures.h"
#include "tests/hexgen/hexgen_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/support/child.h"

namespace {

using kvtest::CapturedOutput;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Where each line first appears in the text (npos when it does not).
std::vector<size_t> Positions(const std::string& out, const std::vector<std::string>& lines) {
    // The first occurrence counts. A missing line yields npos, the largest size_t, which could sit
    // at the end of the list and still look sorted, so the tests check for npos separately before
    // relying on the order.
    std::vector<size_t> at;
    for (const std::string& l : lines) at.push_back(out.find(l));
    return at;
}

TEST(HdomConversionSteps, TheConversionWordsAreAcceptedAndTheLaterPyramidWordWins) {
    using P = KvHdomBatchParameter;
    struct Case {
        std::vector<const char*> words;
        int hdom, pyramid, quality, forcing, prism;
    };
    const Case cases[] = {
        {{"-hdom"}, 1, 0, 0, 0, 0},
        {{"-usepyramid"}, 0, 1, 0, 0, 0},
        {{"-usequalitypyramid"}, 0, 0, 1, 0, 0},
        {{"-usepyramid", "-usequalitypyramid"}, 0, 0, 1, 0, 0},
        {{"-usequalitypyramid", "-usepyramid", "-hdom"}, 1, 1, 0, 0, 0},
        {{"-hdompp"}, 0, 0, 0, 1, 0},
        {{"-useprism"}, 0, 0, 0, 0, 1},
    };
    // The two pyramid words clear each other's switch, so at most one of usePyramid and
    // useQualityPyramid is on after parsing. With "-usequalitypyramid" before "-usepyramid" only
    // the latter remains, and "-hdom" after them disturbs neither.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        P p;
        std::string out = CapturedOutput([&] {
            EXPECT_EQ(p.RecognizeCommandParameter(static_cast<int>(c.words.size()), c.words.data()), 1);
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(p.hdom, c.hdom);
        EXPECT_EQ(p.usePyramid, c.pyramid);
        EXPECT_EQ(p.useQualityPyramid, c.quality);
        EXPECT_EQ(p.hdomPostProcess, c.forcing);
        EXPECT_EQ(p.usePrism, c.prism);
    }
    for (const char* word : {"-hdompp", "-useprism", "-allhexsubdiv1", "-allhexsubdiv2", "-allhexsubdivlayer"})
        EXPECT_FALSE(kvtest::StageRefuses(word)) << word;
}

TEST(HdomConversionSteps, AllHexWordsSubdivideTheStageMeshOrLeaveItWhenNoLayerFits) {
    struct Case {
        const char* word;
        int hexes, tets;
    };
    // Six tets of one cube: the mid-point mode makes 24 hexes; the reduced
    // mode finds no boundary layer of prisms or hexes and changes nothing.
    for (const Case& c : {Case{"-allhexsubdiv1", 24, 0}, Case{"-allhexsubdiv2", 0, 6}}) {
        SCOPED_TRACE(c.word);
        KvHexDominantMesh mesh;
        kvtest::AddTetBlock(mesh, 1);
        const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", c.word}, &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(mesh.GetNumHex(), c.hexes);
        EXPECT_EQ(mesh.GetNumTet(), c.tets);
        // Hexes and tets must make up the whole mesh, which rules out prisms or pyramids left over
        // from the subdivision. In the first mode each of the 6 tets yields 4 hexes, hence 24.
        EXPECT_EQ(mesh.GetNumElem3d(), c.hexes + c.tets);
    }
}

TEST(HdomConversionSteps, ForcingLoopsAloneStillConvertAndCountAfterEveryPass) {
    KvHexDominantMesh mesh;
    kvtest::AddShakenTetBlock(mesh, 3, 0.1);
    const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", "-hdompp"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("Converting tet to hex\n")));
    // The block has 3 x 3 x 3 cubes of 6 tets, so the count before the first pass reads nTet=162.
    const std::vector<size_t> at =
        Positions(r.out, {"@@@Module Progress 50\n", "nHex=0 nTet=162\n", " hexes have been created.\n",
                          "Sorting Hex Candidates...\n", "nHex=", "@@@Module Progress 65\n"});
    EXPECT_THAT(at, Not(testing::Contains(std::string::npos))) << r.out;
    // The last two entries are left out of the order check. The search for "nHex=" already matches
    // inside "nHex=0 nTet=162", so its position comes before the lines that follow it in the list.
    // Those two entries are only required to be present.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end() - 2)) << r.out;
    EXPECT_GT(mesh.GetNumHex(), 0);
    // Elements frozen during the forcing loops must all be released by the end of the run.
    EXPECT_EQ(mesh.elem3dStore.GetNumFrozen(), 0);
}

// A prism of three tets whose quad face on x = 1 shares three nodes with the
// quad of a hexahedron beside it: only a conversion without the conformity
// test builds it.
int PrismsMade(int mode, bool throughStage) {
    KvHexDominantMesh m;
    const auto hex = kvtest::AddNodes(m, kvtest::UnitCubeCorners());
    kvtest::AddHex(m, hex);
    const auto more = kvtest::AddNodes(m, {{2, 0, 0}, {1.2, 1, 1}, {2, 0, 1}});
    // The tets take hex[3], hex[2] and hex[7] from the cube, but (1.2, 1, 1) stands in for the
    // fourth corner of its quad. The two quads therefore share three nodes without being the same
    // face.
    kvtest::AddPrismAsTets(m, {hex[3], hex[2], more[0], hex[7], more[1], more[2]});
    CapturedOutput([&] {
        if (throughStage) {
            KvHdomBatchParameter p;
            p.usePrism = 1;
            // Both paths receive the same mode value. Here it goes into hdomConst, below straight
            // into the converter, so a different prism count shows whether the stage step passes
            // it on to the prisms.
            p.hdomConst = mode;
            KvHdomBatchMakePrismAndPyramid(p, &m, nullptr, nullptr);
        } else {
            KvTetToHdomConverter converter;
            converter.conformityMode = mode;
            converter.AutomaticConversionFromTetMeshToPrismBasedOnTet(&m, nullptr, 0, KvHdomCandidateThreshold(), 1);
        }
    });
    return m.GetNumPrism();
}

TEST(HdomConversionSteps, PrismsKeepTheConformityTestWhateverHdomconstSays) {
    // The two direct conversions prove that the mesh can tell the modes apart: mode 1 builds the
    // prism and mode 0 refuses it. Only then does a count of 0 through the stage with mode 1 mean
    // that the conformity test stayed on.
    ASSERT_EQ(PrismsMade(1, false), 1);
    ASSERT_EQ(PrismsMade(0, false), 0);
    EXPECT_EQ(PrismsMade(1, true), 0);
}

TEST(HdomConversionSteps, StageRunsTheStepsInTheirOrder) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> ordered;  // in this order
        std::vector<std::string> absent;
    };
    // The two joining messages differ only in wording, "unconformities" against
    // "non-conformities". The first belongs to the -usepyramid path and the second to
    // -usequalitypyramid, so finding one and not the other tells which path ran.
    const std::string join = "Kill unconformities by joining tets.\n";
    const std::string quality = "Kill non-conformities by joining tets.\n";
    const std::string slivers = "Killing slivers sticking on a quad face of a hex or a prism.\n";
    const Case cases[] = {
        {{"-hdom"},
         {"@@@Module Progress 50\n", "Converting tet to hex\n", "@@@Module Progress 65\n"},
         {slivers, join, quality}},
        {{"-hdom", "-usepyramid"},
         {"@@@Module Progress 75\n", slivers, "Pyramid Open\n", join,
          "Subdividing remaining non-conformal hexes and prisms\n", "@@@Module Progress 90\n"},
         {quality}},
        {{"-hdom", "-usequalitypyramid"},
         {"@@@Module Progress 75\n", quality, "@@@Module Progress 90\n"},
         {slivers, "Pyramid Open\n", join}},
        {{}, {"@@@Module Progress 90\n"}, {"Converting tet to hex\n", slivers, quality}},
    };
    for (const Case& c : cases) {
        // The last case has no words, and back() on an empty vector is undefined, hence the
        // separate label.
        SCOPED_TRACE(c.words.empty() ? "no conversion words" : c.words.back());
        KvHexDominantMesh mesh;
        // The mesh is built anew for each case because the stage converts it in place.
        kvtest::AddShakenTetBlock(mesh, 3, 0.1);
        std::vector<std::string> words = {"-memIOMesh"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const kvtest::StageRun r = kvtest::RunStage(words, &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        const std::vector<size_t> at = Positions(r.out, c.ordered);
        EXPECT_THAT(at, Not(testing::Contains(std::string::npos))) << r.out;
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.out;
        for (const std::string& line : c.absent) EXPECT_THAT(r.out, Not(HasSubstr(line)));
        // The wedge-sliver kill ends every run.
        EXPECT_THAT(r.out.substr(r.out.find("@@@Module Progress 75\n")), HasSubstr(" tets are killed\n"));
    }
}

// Elements by type, and the smallest corner volume.
std::map<int, int> TypeCount(const KvHexDominantMesh& m) {
    // Indexing the map creates a type's entry at 0 on first use, so types that do not occur have
    // no key at all. Comparing with a map that holds only KVMESH_HEX therefore excludes every
    // other type.
    std::map<int, int> n;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        ++n[m.GetElem3d(h)->GetType()];
    return n;
}

TEST(HdomConversionSteps, AStructuredBlockBecomesHexahedra) {
    struct Case {
        std::vector<std::string> words;
        double shake;
    };
    const Case cases[] = {
        {{"-hdom"}, 0.0},
        {{"-hdom", "-usepyramid"}, 0.15},
        {{"-hdom", "-usequalitypyramid"}, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back() + " " + std::to_string(c.shake));
        KvHexDominantMesh mesh;
        kvtest::AddShakenTetBlock(mesh, 3, c.shake);
        std::vector<std::string> words = {"-memIOMesh"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const kvtest::StageRun r = kvtest::RunStage(words, &mesh);
        ASSERT_EQ(r.code, 0) << r.out;
        // Hexahedra on shaken nodes have warped faces: their volume is not
        // quite that of the tets they replace.
        if (c.shake == 0.0) {
            EXPECT_THAT(r.out, HasSubstr("Total Volume  =27.00\n"));
        }
        double smallest = 0.0;
        // The block is 3 x 3 x 3 unit cubes. Moved nodes may shift the sum by up to 0.3, about one
        // percent, while the unshaken block has to match to rounding.
        EXPECT_NEAR(kvtest::TotalVolume(mesh, &smallest), 27.0, c.shake == 0.0 ? 1e-9 : 0.3);
        EXPECT_GT(smallest, 0.0);
        EXPECT_THAT(kvtest::CheckMeshInvariants(mesh), IsEmpty());
        const std::map<int, int> n = TypeCount(mesh);
        if (c.shake == 0.0) {
            // Without shaking every cube must be recovered, which leaves exactly 27 hexes and no
            // tets.
            EXPECT_EQ(n, (std::map<int, int>{{KVMESH_HEX, 27}}));
        }
        EXPECT_GT(mesh.GetNumHex(), 0);
        // Only the -usepyramid run is held to full conformity here.
        if (c.words.back() == "-usepyramid") {
            EXPECT_EQ(CapturedOutput([&] { mesh.CheckConformity(); }), "Conformal.\n");
        }
    }
}

// ---- Slices of a reduced-memory store ------------------------------------------------

// Every element as its type and sorted node keys, sorted: equal lists mean
// the same elements whatever their order and handles.
std::vector<std::string> ElementSet(const KvHexDominantMesh& m) {
    std::vector<std::string> set;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = m.GetElem3d(h)->GetNodeList(c);
        std::vector<uint32_t> key;
        // Handles may differ after elements have moved through the bulk store, so nodes are
        // identified by searchKey. This relies on both meshes being built by the same sequence of
        // calls. Sorting the keys drops the node order, so an inverted element would look equal
        // here; the invariant check in the test deals with the mesh separately.
        for (int i = 0; i < n; ++i) key.push_back(m.GetNode(c[i])->searchKey);
        std::sort(key.begin(), key.end());
        std::string s = std::to_string(m.GetElem3d(h)->GetType()) + ":";
        for (uint32_t k : key) s += " " + std::to_string(k);
        set.push_back(s);
    }
    std::sort(set.begin(), set.end());
    return set;
}

// A 10 x 10 x 10 block of hexahedra (1331 nodes) with, on every top quad,
// two tets with one apex above it; with `slivers`, also a flat tet on every
// third quad of the block.
void BuildCappedBlock(KvHexDominantMesh& m, bool slivers) {
    const std::vector<KvMeshNodeHandle> node = kvtest::AddHexBlock(m, 10);
    if (slivers) {
        // The quad handles are collected first, so that adding tets does not happen in the middle
        // of a walk over the mesh.
        KvArray<KvMeshElem2dHandle> quads;
        for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) quads.Append(h);
        for (int64_t i = 0; i < quads.GetN(); i += 3) {
            // The four corners of one quad lie in a plane, so a tet made from them has no volume
            // and sticks to the quad as a sliver.
            KvMeshNodeHandle q[4];
            m.GetElem2d(quads[i])->GetNodeList(q);
            m.AddElem3d(KVMESH_TET, q);
        }
    }
    // Index into the top layer of the 11 x 11 x 11 nodes: at(0, 0) is 11 * 110 = 1210 and at(10,
    // 10) is 1330, the last node of the block.
    auto at = [&](int i, int j) { return node[static_cast<size_t>(i + 11 * (j + 11 * 10))]; };
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) {
            // The two tets split the quad along the diagonal from (i, j) to (i + 1, j + 1), so the
            // hex below shows one quad where they show two triangles. The 100 apexes bring the
            // node count from 1331 to 1431.
            const KvMeshNodeHandle apex = m.AddNode(KvVec3(i + 0.5, j + 0.5, 10.5));
            kvtest::AddPositiveTet(m, at(i, j), at(i + 1, j), at(i + 1, j + 1), apex);
            kvtest::AddPositiveTet(m, at(i, j), at(i + 1, j + 1), at(i, j + 1), apex);
        }
}

using Step = void (*)(KvHexDominantMesh*, KvBulkElem3dStore*, int64_t nodesPerSlice, KvBubbleInterrupt*);

// Adapts the prism and pyramid step to the signature of Step. A null bulk store with 0 nodes per
// slice works on the whole mesh at once; otherwise the slice size goes in as the explicit transfer
// size.
void PyramidStep(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerSlice,
                 KvBubbleInterrupt* interrupt) {
    KvHdomBatchParameter param;
    param.useQualityPyramid = 1;
    param.nNodePerBulkTransfer = static_cast<int>(nodesPerSlice);
    param.nThread = 4;
    KvHdomBatchMakePrismAndPyramid(param, mesh, bulk, interrupt);
}

// The same adapter for the sliver step, which takes its slice size as an argument and not from the
// parameters. Both use 4 threads.
void SliverStep(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerSlice,
                KvBubbleInterrupt* interrupt) {
    KvHdomBatchKillWedgeSliver(nodesPerSlice, mesh, bulk, interrupt, 4);
}

// Counts matches that do not overlap, continuing after the end of each one. The text searched for
// must not be empty, or the position would not advance and the loop would not end.
int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST(HdomConversionSteps, SlicedRunsVisitEverySliceOnceAndGiveTheUnslicedElements) {
    struct Case {
        const char* name;
        Step step;
        const char* perSlice;  // the line each slice prints once
    };
    const Case cases[] = {
        {"joining tets", PyramidStep, "Pyramids are created\n"},
        {"wedge slivers", SliverStep, "tets are killed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh whole;
        BuildCappedBlock(whole, true);
        CapturedOutput([&] { c.step(&whole, nullptr, 0, nullptr); });
        // If the step left the block unchanged, the comparison of sliced and unsliced results
        // further down would prove nothing, so the reference run must differ from a freshly built
        // block.
        ASSERT_NE(ElementSet(whole), [&] {
            KvHexDominantMesh before;
            BuildCappedBlock(before, true);
            return ElementSet(before);
        }());

        KvHexDominantMesh m;
        BuildCappedBlock(m, true);
        KvBulkElem3dStore bulk;
        // Moves every element into the bulk store. The mesh keeps its nodes but has no 3D elements
        // until the step brings them back slice by slice.
        bulk.PushToBulk(m, 0, nullptr);
        ASSERT_EQ(m.GetNumElem3d(), 0);
        const std::string out = CapturedOutput([&] { c.step(&m, &bulk, 1000, nullptr); });
        // With 1000 nodes per slice, 1431 nodes need two slices, and each prints its line once. A
        // count of 1 would mean a skipped slice, 3 an extra one.
        EXPECT_EQ(Occurrences(out, c.perSlice), 2) << out;  // 1431 nodes
        // After the last slice the elements must be back in the store and the mesh empty again.
        // The counts are compared before everything is moved into the mesh for the element by
        // element check.
        EXPECT_EQ(m.GetNumElem3d(), 0);
        EXPECT_EQ(bulk.GetNumElem3d(), whole.GetNumElem3d());
        bulk.MoveAllElem3dToMesh(m);
        EXPECT_EQ(ElementSet(m), ElementSet(whole));
        // An id of -1 means the edge belongs to no const edge, so any mark put on edges while
        // slicing must be gone by the end.
        for (auto h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h))
            EXPECT_EQ(m.GetEdgeConstEdgeId(h), -1);
        EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
    }
}

// An interrupt that answers yes from its first question on.
class StopNow : public KvBubbleInterrupt {
public:
    // The base class asks for both methods; progress is of no interest here and is dropped.
    void ShowProgress(const char*, int) override {}
    int IsInterrupted() override { return 1; }
};

TEST(HdomConversionSteps, AnInterruptEndsASlicedPyramidRunAfterTheFirstSlice) {
    // The interrupt ends the process with an exit status, so the run takes place in a child
    // process and the test examines its status and output.
    const kvtest::ChildResult c = kvtest::RunInChild([] {
        // With throwing turned off the fatal error exits the child, which is what the status check
        // below expects.
        KvThrowOnFatalError = 0;
        KvHexDominantMesh m;
        BuildCappedBlock(m, false);
        KvBulkElem3dStore bulk;
        bulk.PushToBulk(m, 0, nullptr);
        StopNow stop;
        PyramidStep(&m, &bulk, 1000, &stop);
        // Reached only if the step returns in spite of the interrupt. The parent looks for this
        // text and fails if it is there.
        std::printf("not stopped\n");
    });
    ASSERT_TRUE(c.exited);
    EXPECT_EQ(c.status, KvExitStatusOf(35008));
    // The interrupt answers yes from the start, yet the first slice still completes and prints its
    // line. The count of 1 also shows that the second slice was not begun.
    EXPECT_EQ(Occurrences(c.out, "Pyramids are created\n"), 1) << c.out;
    EXPECT_THAT(c.out, HasSubstr("@@@Error Code 35008\n"));
    EXPECT_THAT(c.out, Not(HasSubstr("not stopped")));
}

}  // namespace

// ---- Test parts ------------------------------------------------------------------------

TEST(HdomConversionSteps, TestPartsConvertTheSameOnOneAndEightThreadsAndConformWithPyramids) {
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    kvtest::ScratchDir dir;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        const std::string base = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part;
        // Plain conversion, with pyramids, and the conforming variant's words.
        for (const int variant : {0, 1, 2}) {
            // Variant 0 is the plain conversion, 1 adds -usepyramid, and 2 adds -useprism on top
            // of that.
            const bool pyramids = variant > 0;
            SCOPED_TRACE(std::string(part) + (pyramids ? " -usepyramid" : "") + (variant == 2 ? " -useprism" : ""));
            std::string written[2];
            for (int run = 0; run < 2; ++run) {
                const std::string nThread = run == 0 ? "1" : "8";
                // Part, thread count and variant all go into the name, for example lever8v2.nas,
                // so that no run overwrites a file that is compared later.
                written[run] = dir / (std::string(part) + nThread + "v" + std::to_string(variant) + ".nas");
                std::vector<std::string> words = {"-infile", base + ".srf", "-deltet", "3", "-ltfm", "2", "-hdom",
                                                  "-nthread", nThread, "-nastrancpyram", "-onas", written[run]};
                if (pyramids) words.push_back("-usepyramid");
                if (variant == 2) words.push_back("-useprism");
                // No -memIOMesh here: the input comes from the surface file, and the mesh passed
                // in receives the result so that its conformity can be checked.
                KvHexDominantMesh mesh;
                const kvtest::StageRun r = kvtest::RunStage(words, &mesh);
                ASSERT_EQ(r.code, 0) << r.out;
                if (run == 1 && pyramids) {
                    EXPECT_EQ(CapturedOutput([&] { mesh.CheckConformity(); }), "Conformal.\n");
                }
            }
            // Comparing the whole files means that even the order of nodes and elements may not
            // depend on the number of threads. The checker then needs to look at only one of the
            // two.
            EXPECT_EQ(kvtest::ReadFile(written[0]), kvtest::ReadFile(written[1]));
            const std::string verdict = kvtest::CheckerVerdict(check + " " + written[1] + " --surface " + base + ".stl");
            // Without pyramids the only faces without a partner are quads
            // lying against two triangles.
            const std::string result = verdict.substr(std::min(verdict.find("result:"), verdict.size()));
            // When the checker prints no "result:" line, the min above turns npos into the length
            // of the text. The result is then empty and the verdict is reported here, where substr
            // would otherwise have thrown.
            ASSERT_FALSE(result.empty()) << verdict;
            for (const char* fault : {"not closed", "inverted", "against the mesh's orientation"})
                EXPECT_THAT(result, Not(HasSubstr(fault)));
            // A full pass is demanded only with pyramids. The plain conversion leaves quads
            // against pairs of triangles, so it is tested just for the absence of the faults
            // listed above.
            if (pyramids) {
                EXPECT_THAT(verdict, HasSubstr("result: PASS")) << verdict;
            }
            // An additional check when gmsh is installed: it has to read the written file and save
            // it in its own format, with -0 telling it not to mesh anything.
            if (variant == 2 && kvtest::HaveProgram("gmsh")) {
                std::string out;
                EXPECT_EQ(kvtest::RunCommand("gmsh -0 " + written[1] + " -o " + written[1] + ".msh", &out), 0) << out;
            }
        }
    }
}
