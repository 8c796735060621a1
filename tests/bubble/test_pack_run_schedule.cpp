// The packing stage's schedule on a store double that records every call:
// which iterations run population control and which of its steps, the
// forces of each bubble type, the placement phases, and the remesh pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "bubble/pack_run_steps.h"

namespace {

// Checks the order and arguments of the calls the KvPackRun functions make, with no shell or
// bubbles behind them. A test builds a RecordingStore, hands it to one of those functions and
// compares the strings left in its calls list, as a whole sequence or by position, count or
// prefix. The overrides do no packing work: the steps log themselves and return a canned result,
// so branches of the schedule are steered through polygonRounds, freeBubbles and latticeReady, set
// before the run. The list only grows, so each run under test needs a fresh store. ScheduleTest
// holds stdout captured around its tests.
class RecordingStore final : public KvPackRunStoreOps {
public:
    // One entry per logged call, in call order, written as the name and its arguments without
    // spaces, such as "Move(0.01,8)". The expected strings in the tests must match this form
    // exactly.
    std::vector<std::string> calls;
    std::vector<int64_t> polygonRounds;  // deletions of successive DecimatePolygonAll calls
    // Answer of GetNumFreeBubble. At the default 0 the schedule sees no free bubbles left to
    // serve.
    int64_t freeBubbles = 0;
    // Answer of IsShellLatticeReady. It stays as set: PrepareShellLattice and DeleteShellLattice
    // are logged but do not change it.
    KVBOOL latticeReady = 0;

    // Turns one call into one string and appends it. An argument must be streamable and print the
    // same on each run, so overrides leave pointers out or replace them with a word or the value
    // pointed to.
    template <typename... A>
    void Log(const char* name, A... args) {
        // Default stream formatting drops trailing zeros, so 4.0 is logged as "4" and 0.5 as
        // "0.5". That is why expected strings mix whole and fractional numbers for parameters that
        // are all doubles.
        std::ostringstream s;
        s << name << "(";
        // Empty before the first argument and a comma from then on, switched inside the fold
        // below. With no arguments the fold expands to nothing and sep is not read, hence
        // maybe_unused.
        [[maybe_unused]] const char* sep = "";
        ((s << sep << args, sep = ","), ...);
        s << ")";
        calls.push_back(s.str());
    }

    void SetIsotropic(int on) override { Log("SetIsotropic", on); }
    // Log returns void, so the comma operator is what makes KVOK the returned value. The other
    // overrides that return a result use the same form.
    KVRESULT AssignBubbleToThread(int n) override { return Log("AssignBubbleToThread", n), KVOK; }
    // The offsets table is logged as a word, since its address would differ from run to run. This
    // lets the tests tell iterations, which pass the table, from placement and remeshing, which
    // pass none.
    KVRESULT ApplyTensorFieldAll(const KvTensorField*, const KvBubbleSizeFactorTable* offsets, int movable,
                                 int fixed, int n) override {
        return Log("ApplyTensorFieldAll", offsets ? "offsets" : "none", movable, fixed, n), KVOK;
    }
    // The two bubble counts are answered without logging, so asking for them does not disturb the
    // exact sequences. IsShellLatticeReady, also a query, is logged because tests count it.
    int64_t GetNumBubble() override { return 0; }
    int64_t GetNumFreeBubble() override { return freeBubbles; }
    void RequestAdjacencyUpdateAll() override { Log("RequestAdjacencyUpdateAll"); }
    void ResetDeletionState() override { Log("ResetDeletionState"); }
    KVRESULT BuildAdjacency(int e, int t, int s, int n) override { return Log("BuildAdjacency", e, t, s, n), KVOK; }
    KVRESULT RefineAdjacency(double f, int e, int d, int n) override {
        return Log("RefineAdjacency", f, e, d, n), KVOK;
    }
    KVRESULT PopulationControlForJerryBean(int a, int r, KvTensorField*, double o, int n) override {
        return Log("PopulationControlForJerryBean", a, r, o, n), KVOK;
    }
    KVRESULT PopulationControlForTofu(int a, int r, KvTensorField*, double o, int n) override {
        return Log("PopulationControlForTofu", a, r, o, n), KVOK;
    }
    void ClearTofuBias() override { Log("ClearTofuBias"); }
    KVRESULT CalculatePopulationControlBiasTofu(double, double, double) override {
        return Log("CalculatePopulationControlBiasTofu"), KVOK;
    }
    KVRESULT DeleteDisharmony(int, double, double) override { return Log("DeleteDisharmony"), KVOK; }
    KVRESULT MakeTofuAlignmentChainList(double, double, double, int) override {
        return Log("MakeTofuAlignmentChainList"), KVOK;
    }
    void DetachMarkedNeighbour() override { Log("DetachMarkedNeighbour"); }
    KVRESULT DeleteMarkedBubble() override { return Log("DeleteMarkedBubble"), KVOK; }
    // Returns 0 for no bubble eliminated, yet the late Tofu sequence still has the sizes applied
    // again right after this call.
    int64_t EliminateRunawayBubble(int n) override { return Log("EliminateRunawayBubble", n), 0; }
    KVRESULT ClearVelocity() override { return Log("ClearVelocity"), KVOK; }
    KVRESULT ClearForce() override { return Log("ClearForce"), KVOK; }
    KVRESULT CalculateForce(int t, double a, double b, double c, double d, int n) override {
        return Log("CalculateForce", t, a, b, c, d, n), KVOK;
    }
    KVRESULT AddAlignmentForce(double c, int n) override { return Log("AddAlignmentForce", c, n), KVOK; }
    KVRESULT AddAttractorForce(int n) override { return Log("AddAttractorForce", n), KVOK; }
    KVRESULT Move(double s, int n) override { return Log("Move", s, n), KVOK; }
    KVRESULT AddNodeBubble(int t, KvTensorField*) override { return Log("AddNodeBubble", t), KVOK; }
    KVRESULT AddNodeBubbleAtEveryVertex(int t, KvTensorField*) override {
        return Log("AddNodeBubbleAtEveryVertex", t), KVOK;
    }
    KVRESULT AddEdgeBubble(KvTensorField*, int t, double o) override { return Log("AddEdgeBubble", t, o), KVOK; }
    KVRESULT RelinkNodeBubble(int t, KvTensorField*) override { return Log("RelinkNodeBubble", t), KVOK; }
    KVRESULT FixEdgeBubble() override { return Log("FixEdgeBubble"), KVOK; }
    KVRESULT FixFaceBubble() override { return Log("FixFaceBubble"), KVOK; }
    KVRESULT AddFaceBubble(KvTensorField*, int t, double o, KvBubbleInterrupt*) override {
        return Log("AddFaceBubble", t, o), KVOK;
    }
    KVRESULT AddInteriorBubble(KvTensorField*, int t, int n, KvBubbleInterrupt*) override {
        return Log("AddInteriorBubble", t, n), KVOK;
    }
    // The output count is set before returning so that the caller never reads an uninitialized
    // value. The other overrides with output counts do the same.
    KVRESULT DeleteBubbleTooCloseToTheBoundary(int& c, KvTensorField*, int m) override {
        c = 0;
        return Log("DeleteBubbleTooCloseToTheBoundary", m), KVOK;
    }
    KVRESULT DeleteEdgeBubbleTooCloseToEdge(uint32_t& c, KvTensorField*, int m) override {
        c = 0;
        return Log("DeleteEdgeBubbleTooCloseToEdge", m), KVOK;
    }
    KVRESULT DeleteFaceBubbleTooCloseToEdge(uint32_t& c, KvTensorField*, int m) override {
        c = 0;
        return Log("DeleteFaceBubbleTooCloseToEdge", m), KVOK;
    }
    KVRESULT DeleteBubbleTooCloseToEachOther() override { return Log("DeleteBubbleTooCloseToEachOther"), KVOK; }
    KVRESULT ClearAdjacency() override { return Log("ClearAdjacency"), KVOK; }
    KVRESULT ReleaseAdjacencyStorage() override { return Log("ReleaseAdjacencyStorage"), KVOK; }
    KVRESULT DeleteEdgeAndFaceBubble() override { return Log("DeleteEdgeAndFaceBubble"), KVOK; }
    KVRESULT BuildVertexTrackingTable(KVBOOL o) override { return Log("BuildVertexTrackingTable", o), KVOK; }
    KVRESULT SaveBubbleTracking(KvArray<KvBubbleVertexTracking>&) override {
        return Log("SaveBubbleTracking"), KVOK;
    }
    KVRESULT RestoreBubbleTracking(const KvArray<KvBubbleVertexTracking>&) override {
        return Log("RestoreBubbleTracking"), KVOK;
    }
    KVRESULT RecordBoundaryBubbleNormalAll(KvBubbleNormalTable&) override {
        return Log("RecordBoundaryBubbleNormalAll"), KVOK;
    }
    KVRESULT OrientPolygonByBubbleNormal(const KvBubbleNormalTable&) override {
        return Log("OrientPolygonByBubbleNormal"), KVOK;
    }
    KVBOOL IsShellLatticeReady() override { return Log("IsShellLatticeReady"), latticeReady; }
    KVRESULT PrepareShellLattice(int c) override { return Log("PrepareShellLattice", c), KVOK; }
    KVRESULT ReleaseBeforeRemesh() override { return Log("ReleaseBeforeRemesh"), KVOK; }
    // Logs the value behind the pointer, which gives the tests a stable "0.01" to look for. The
    // pointer is read without a check, so the schedule has to pass a real threshold.
    KVRESULT BlendFaceBubbleIntoEdgeAndNode(int& a, int& b, int& c, const double* t) override {
        a = b = c = 0;
        return Log("BlendFaceBubbleIntoEdgeAndNode", *t), KVOK;
    }
    KVRESULT DeleteBubbleOnNoBubbleEdgeOrFace(uint32_t& c) override {
        c = 0;
        return Log("DeleteBubbleOnNoBubbleEdgeOrFace"), KVOK;
    }
    KVRESULT ConvertEdgeBubbleIntoNodeBubble(int64_t& a, int64_t& b, double t) override {
        a = b = 0;
        return Log("ConvertEdgeBubbleIntoNodeBubble", t), KVOK;
    }
    KVRESULT MapConstrainedEdgeVertexListAll() override { return Log("MapConstrainedEdgeVertexListAll"), KVOK; }
    KVRESULT MakeConstEdgeHashTable(int64_t b, int64_t l) override { return Log("MakeConstEdgeHashTable", b, l), KVOK; }
    KVRESULT DecimateShallowCurvedRegion(const KvTensorField*, int n) override {
        return Log("DecimateShallowCurvedRegion", n), KVOK;
    }
    KVRESULT BlendFaceBubbleIntoShell(KvTensorField*) override { return Log("BlendFaceBubbleIntoShell"), KVOK; }
    // Plays back polygonRounds: the first call reports element 0, the next element 1, and calls
    // past the end report 0. With {5, 2, 0, 9} the third call reports 0.
    KVRESULT DecimatePolygonAll(KvTensorField*, int64_t& deleted) override {
        // The number of earlier calls is the index of this round, so it has to be taken before
        // this call is logged; afterwards it would be one too high and skip the first element.
        const size_t round = static_cast<size_t>(std::count(calls.begin(), calls.end(), "DecimatePolygonAll()"));
        deleted = round < polygonRounds.size() ? polygonRounds[round] : 0;
        return Log("DecimatePolygonAll"), KVOK;
    }
    KVRESULT RebuildShellSearchTable() override { return Log("RebuildShellSearchTable"), KVOK; }
    KVRESULT RebuildShellSearchTableWithoutKeys() override { return Log("RebuildShellSearchTableWithoutKeys"), KVOK; }
    // Answers KVERR with nothing deleted. The remesh pass test still expects the const edge
    // decimation to be called, so the schedule has to carry on past this result.
    KVRESULT DecimateVertexAll(KvTensorField*, int64_t& d, int64_t l) override {
        d = 0;
        return Log("DecimateVertexAll", l), KVERR;
    }
    // KVERR here must not end the pass either: the search table rebuild, the garbage collection
    // and the restoring of the tracking are expected after it.
    KVRESULT DecimateConstEdgeVertexAll(int64_t& d, int64_t l) override {
        d = 0;
        return Log("DecimateConstEdgeVertexAll", l), KVERR;
    }
    KVRESULT ImproveSurfaceMeshByEdgeSwappingAll(KvTensorField*) override {
        return Log("ImproveSurfaceMeshByEdgeSwappingAll"), KVOK;
    }
    KVRESULT ConstructBoundaryStructureFromShell(int c) override {
        return Log("ConstructBoundaryStructureFromShell", c), KVOK;
    }
    KVRESULT CollectGarbage() override { return Log("CollectGarbage"), KVOK; }
    KVRESULT DeleteShellLattice() override { return Log("DeleteShellLattice"), KVOK; }
    KVRESULT CutLongerDiagonalConnection() override { return Log("CutLongerDiagonalConnection"), KVOK; }
    KVRESULT PrepareRemeshFromBubble() override { return Log("PrepareRemeshFromBubble"), KVOK; }
    KVRESULT RemeshBoundaryByFaceGroup() override { return Log("RemeshBoundaryByFaceGroup"), KVOK; }

    bool Called(const std::string& prefix) const {
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    // Compares the whole string, arguments included. "RebuildShellSearchTable()" therefore does
    // not count the calls of RebuildShellSearchTableWithoutKeys, which a prefix match on the bare
    // name would take in.
    int64_t Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

// Quiet: the steps print their progress through the program-wide printer.
class ScheduleTest : public testing::Test {
protected:
    // GoogleTest allows one stdout capture at a time, so a test of this fixture cannot start its
    // own.
    void SetUp() override { testing::internal::CaptureStdout(); }
    // Runs even when the test body stopped at a failed ASSERT, so the capture is closed before the
    // next test opens one.
    void TearDown() override { printed = testing::internal::GetCapturedStdout(); }
    std::string printed;
};

// Runs a single iteration on a new store and returns its log. The 0.25 reappears in the population
// control calls and the 8 as the last argument of the threaded steps, which is how the expected
// strings check that both are passed on.
std::vector<std::string> Iterate(int iteration, int late, int type, int alignment) {
    RecordingStore store;
    KvBubbleSizeFactorTable offsets;
    KvPackRunIterate(store, iteration, nullptr, 0.25, &offsets, late, type == KV_BUBBLE_TOFU ? 1 : 0, alignment,
                     type, 8);
    // The store is local, so the caller gets its own list and two runs can be compared side by
    // side.
    return store.calls;
}

// True if some call starts with the prefix; rfind from position 0 can match only at the start. A
// bare name ignores the arguments and also matches longer names, while a prefix ending in the
// closing bracket pins the arguments too.
bool Has(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

TEST_F(ScheduleTest, PopulationControlRunsOnEveryFortiethIterationOnly) {
    // The values sit on both sides of the multiples of 40. Iteration 0 is a multiple as well, but
    // must not run a cycle.
    for (int i : {0, 1, 39, 40, 41, 79, 80, 120}) {
        SCOPED_TRACE(i);
        const bool cycle = i == 40 || i == 80 || i == 120;
        for (int type : {KV_BUBBLE_JERRYBEAN, KV_BUBBLE_TOFU}) {
            const auto calls = Iterate(i, 1, type, 0);
            EXPECT_EQ(Has(calls, "ResetDeletionState"), cycle);
            // This prefix covers both PopulationControlForJerryBean and PopulationControlForTofu,
            // so one check serves both bubble types.
            EXPECT_EQ(Has(calls, "PopulationControlFor"), cycle);
            EXPECT_EQ(Has(calls, "EliminateRunawayBubble"), cycle);
            // Field, forces and motion every time, the motion last.
            EXPECT_TRUE(Has(calls, "ClearForce"));
            // Has would not show the order, so the last entry is compared: nothing may be logged
            // after the bubbles have moved.
            EXPECT_EQ(calls.back(), "Move(0.01,8)");
        }
    }
}

TEST_F(ScheduleTest, LateFlagFollowsModeAndCount) {
    struct Case {
        int mode, count, iteration, late;
    };
    // Edge mode gives 1 above iteration 40, up to the end. In modes 2 and 3 a count of 120 or more
    // also has an upper bound, the count less 60: for 150 that is 90, so 41 and 90 give 1 while 91
    // gives 0; for 120 it is 60, so 60 gives 1 and 61 gives 0. With a count of 119 there is no
    // upper bound, and iteration 100 still gives 1.
    const Case cases[] = {
        {1, 100, 40, 0}, {1, 100, 41, 1}, {1, 1000, 990, 1},                     // edge mode: above 40
        {2, 150, 40, 0}, {2, 150, 41, 1}, {2, 150, 90, 1}, {2, 150, 91, 0},      // last 60 of 150
        {3, 150, 120, 0}, {2, 100, 41, 1}, {2, 100, 99, 1}, {3, 119, 100, 1},   // shorter than 120
        {2, 120, 60, 1},  {2, 120, 61, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.count << " " << c.iteration);
        EXPECT_EQ(KvPackRunLateFlag(c.mode, c.iteration, c.count), c.late);
    }
    // Face count 150: iteration 80 runs the late steps, 40 and 120 the early ones.
    for (int i : {40, 80, 120}) {
        // Joins the two halves of the rule: the flag worked out for the iteration is fed into the
        // iteration itself. For 150 only 80 of the three cycle iterations lies in 41 to 90.
        const auto calls = Iterate(i, KvPackRunLateFlag(2, i, 150), KV_BUBBLE_JERRYBEAN, 0);
        // The late flag shows up as the first two arguments, 1,1 when late and 0,0 when early.
        const std::string expected = i == 80 ? "PopulationControlForJerryBean(1,1,0.25,8)"
                                              : "PopulationControlForJerryBean(0,0,0.25,8)";
        EXPECT_TRUE(Has(calls, expected)) << i;
    }
}

TEST_F(ScheduleTest, ForcesByBubbleTypeAndAlignmentSwitch) {
    // 7 is an ordinary iteration and 40 one with a population control cycle, so the forces are
    // shown to be the same in both.
    for (int i : {7, 40}) {
        for (int alignment : {0, 1}) {
            SCOPED_TRACE(testing::Message() << i << " " << alignment);
            const auto jerry = Iterate(i, 1, KV_BUBBLE_JERRYBEAN, alignment);
            EXPECT_TRUE(Has(jerry, "CalculateForce(1,15,6,0,0,8)"));
            // Jerry bean bubbles get no alignment force, even with the alignment switch on.
            EXPECT_FALSE(Has(jerry, "AddAlignmentForce"));
            const auto tofu = Iterate(i, 1, KV_BUBBLE_TOFU, alignment);
            EXPECT_TRUE(Has(tofu, "CalculateForce(2,4,6,0.5,6,8)"));
            // For Tofu the alignment force is expected with the switch at 0 as well. The switch
            // governs only the extra steps of the cycle checked below.
            EXPECT_TRUE(Has(tofu, "AddAlignmentForce(4,8)"));
            // The bias, chain and disharmony steps need both conditions: a cycle iteration and the
            // switch. Iteration 7 with alignment 1 must run none of them.
            const bool steps = i == 40 && alignment == 1;
            for (const char* step : {"CalculatePopulationControlBiasTofu", "MakeTofuAlignmentChainList",
                                     "DeleteDisharmony", "ClearTofuBias"})
                EXPECT_EQ(Has(tofu, step), steps) << step;
        }
    }
}

// The whole cycle of a late Tofu iteration with the alignment force, in order.
TEST_F(ScheduleTest, LateTofuCycleWithAlignmentRunsItsStepsInOrder) {
    // Adjacency is built three times because each deletion stage changes the bubbles: before
    // population control, before DeleteDisharmony and, after the runaways are gone, before the
    // chain list. Both times marked bubbles are detached from their neighbours before they are
    // deleted. Only the first size update after population control covers the fixed bubbles too
    // (1,1); the later ones take the movable ones alone (1,0).
    const std::vector<std::string> expected = {
        "SetIsotropic(1)",
        "RequestAdjacencyUpdateAll()",
        "ResetDeletionState()",
        "BuildAdjacency(1,2,0,8)",
        "RefineAdjacency(0.99,1,0,8)",
        "ClearTofuBias()",
        "CalculatePopulationControlBiasTofu()",
        "PopulationControlForTofu(1,1,0.25,8)",
        "AssignBubbleToThread(8)",
        "ApplyTensorFieldAll(offsets,1,1,8)",
        "DetachMarkedNeighbour()",
        "DeleteMarkedBubble()",
        "BuildAdjacency(1,2,1,8)",
        "RefineAdjacency(0.99,1,1,8)",
        "ClearTofuBias()",
        "CalculatePopulationControlBiasTofu()",
        "DeleteDisharmony()",
        "DetachMarkedNeighbour()",
        "DeleteMarkedBubble()",
        "ApplyTensorFieldAll(offsets,1,0,8)",
        "EliminateRunawayBubble(8)",
        "ApplyTensorFieldAll(offsets,1,0,8)",
        "BuildAdjacency(1,2,1,8)",
        "RefineAdjacency(0.99,1,1,8)",
        "MakeTofuAlignmentChainList()",
        "ClearVelocity()",
        "ApplyTensorFieldAll(offsets,1,0,8)",
        "ClearForce()",
        "CalculateForce(2,4,6,0.5,6,8)",
        "AddAlignmentForce(4,8)",
        "AddAttractorForce(8)",
        "Move(0.01,8)",
    };
    // Equality of the whole list also fails on an extra or repeated logged step, which prefix
    // checks would let through.
    EXPECT_EQ(Iterate(40, 1, KV_BUBBLE_TOFU, 1), expected);
}

TEST_F(ScheduleTest, PlacementPhasesFixWhatIsPlacedAndSizeOnOneThread) {
    struct Case {
        const char* what;
        std::vector<std::string> expected;
    };
    // Each phase fixes what the earlier ones placed before adding its own bubbles, then assigns
    // threads and applies the sizes so that the new bubbles are covered. The edge phase places
    // nodes first and relinks them once the edge bubbles exist. The interior phase hands its 4 to
    // the insertion and to the size update, but still assigns bubbles to one thread.
    const Case cases[] = {
        {"edge",
         {"AddNodeBubble(1)", "AddEdgeBubble(1,0.5)", "RelinkNodeBubble(1)", "AssignBubbleToThread(1)",
          "ApplyTensorFieldAll(none,1,1,1)"}},
        {"face",
         {"FixEdgeBubble()", "AddFaceBubble(1,0.5)", "AssignBubbleToThread(1)", "ApplyTensorFieldAll(none,1,1,1)"}},
        {"interior",
         {"FixFaceBubble()", "FixEdgeBubble()", "AddInteriorBubble(1,4)", "AssignBubbleToThread(1)",
          "ApplyTensorFieldAll(none,1,1,4)"}},
        {"vertex", {"AddNodeBubbleAtEveryVertex(1)", "AssignBubbleToThread(1)", "ApplyTensorFieldAll(none,1,1,1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingStore store;
        const std::string what = c.what;
        // The 1 is the bubble type and 0.5 the value expected back as the second argument of
        // AddEdgeBubble.
        if (what == "edge") KvPackRunInsertEdgeBubble(store, nullptr, 1, 0.5);
        if (what == "face") KvPackRunInsertFaceBubble(store, nullptr, 1, 0.5, nullptr);
        if (what == "interior") KvPackRunInsertInteriorBubble(store, nullptr, 1, 4, nullptr);
        if (what == "vertex") KvPackRunAddNodeBubbleAtVertex(store, nullptr, 1);
        EXPECT_EQ(store.calls, c.expected);
    }
}

TEST_F(ScheduleTest, RemeshModesAndRetries) {
    struct Case {
        int mode, retry;
        int64_t passes;
        bool lattice;  // quality mode prepares the lattice and deletes near const edges
    };
    // Mode 0 runs no pass whatever the retry count is: 3 still gives 0. In modes 1 and 2 the retry
    // count is the number of passes, and only mode 1 works with the lattice.
    for (const Case& c : {Case{0, 3, 0, false}, Case{1, 1, 1, true}, Case{1, 3, 3, true}, Case{2, 2, 2, false}}) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.retry);
        RecordingStore store;
        KvPackRunRemesh(store, c.mode, c.retry, 500, nullptr, 4);
        // Fatal on purpose: the next two checks index the list and would read past its end on a
        // shorter one.
        ASSERT_GE(store.calls.size(), 2u);
        EXPECT_EQ(store.calls[0], "ClearAdjacency()");
        EXPECT_EQ(store.calls[1], "ReleaseAdjacencyStorage()");
        // Without a remesh the edge and face bubbles are deleted once; with passes this step must
        // not appear.
        EXPECT_EQ(store.Count("DeleteEdgeAndFaceBubble()"), c.mode == 0 ? 1 : 0);
        // The tracking table is built once in each pass, so its count stands for the number of
        // passes.
        EXPECT_EQ(store.Count("BuildVertexTrackingTable(0)"), c.passes);
        EXPECT_EQ(store.Count("IsShellLatticeReady()") > 0, c.lattice);
        // latticeReady and freeBubbles are left at 0 here, so it is the readiness check at the
        // start of a pass that asks for the lattice.
        EXPECT_EQ(store.Count("PrepareShellLattice(500)") > 0, c.lattice);
        EXPECT_EQ(store.Count("DeleteFaceBubbleTooCloseToEdge(0)") > 0, c.lattice);
    }
}

// Normals are taken before anything changes the boundary and applied last;
// tracking is saved before and restored after the decimation.
TEST_F(ScheduleTest, RemeshPassOrdersTrackingNormalsAndRebuilds) {
    RecordingStore store;
    // With the lattice reported as ready the pass skips preparing it at the start, so the one
    // PrepareShellLattice call counted below has to come from the rebuild at the end.
    store.latticeReady = 1;
    // A count above zero makes the pass rebuild the lattice after the boundary; the 5 itself is
    // not checked.
    store.freeBubbles = 5;
    KvPackRunRemeshPass(store, 500, nullptr, 1, 4);
    // Gives the position of the first call with exactly this text. An absent call gives the length
    // of the list, so a missing step on the left of a comparison fails it.
    const auto at = [&](const std::string& call) {
        return std::find(store.calls.begin(), store.calls.end(), call) - store.calls.begin();
    };
    EXPECT_LT(at("SaveBubbleTracking()"), at("RecordBoundaryBubbleNormalAll()"));
    EXPECT_LT(at("RecordBoundaryBubbleNormalAll()"), at("BlendFaceBubbleIntoEdgeAndNode(0.01)"));
    // The proximity deletion reads the face frames; the blend does not.
    EXPECT_LT(at("DeleteFaceBubbleTooCloseToEdge(0)"), at("ReleaseBeforeRemesh()"));
    EXPECT_LT(at("ReleaseBeforeRemesh()"), at("BlendFaceBubbleIntoEdgeAndNode(0.01)"));
    // The lattice goes after its last reader, before the blend deletes
    // polygons it names, and comes back after the rebuilt boundary.
    EXPECT_LT(at("DeleteFaceBubbleTooCloseToEdge(0)"), at("DeleteShellLattice()"));
    EXPECT_LT(at("DeleteShellLattice()"), at("BlendFaceBubbleIntoEdgeAndNode(0.01)"));
    EXPECT_EQ(store.Count("DeleteShellLattice()"), 1);
    EXPECT_LT(at("ReleaseBeforeRemesh()"), at("ConstructBoundaryStructureFromShell(0)"));
    EXPECT_LT(at("BlendFaceBubbleIntoShell()"), at("DecimatePolygonAll()"));
    // The two rebuilds differ in their readers: the vertex decimation gets a table without keys,
    // made after the polygon decimation has changed the shell.
    EXPECT_LT(at("DecimatePolygonAll()"), at("RebuildShellSearchTableWithoutKeys()"));
    EXPECT_LT(at("RebuildShellSearchTableWithoutKeys()"), at("DecimateVertexAll(0)"));
    // The edge swapping looks triangles up by key: a full table again.
    EXPECT_LT(at("DecimateConstEdgeVertexAll(0)"), at("RebuildShellSearchTable()"));
    EXPECT_LT(at("DecimateConstEdgeVertexAll(0)"), at("ImproveSurfaceMeshByEdgeSwappingAll()"));
    EXPECT_LT(at("ConstructBoundaryStructureFromShell(0)"), at("PrepareShellLattice(500)"));
    EXPECT_LT(at("CollectGarbage()"), at("RestoreBubbleTracking()"));
    EXPECT_LT(at("RestoreBubbleTracking()"), at("OrientPolygonByBubbleNormal()"));
    EXPECT_EQ(store.Count("IsShellLatticeReady()"), 1);
    EXPECT_EQ(store.Count("PrepareShellLattice(500)"), 1);  // only the rebuild for the free bubbles
    EXPECT_EQ(store.Count("MakeConstEdgeHashTable(256,65536)"), 2);
    // Since the first full rebuild already comes after the const edge decimation, so does the
    // second.
    EXPECT_EQ(store.Count("RebuildShellSearchTable()"), 2);
    EXPECT_EQ(store.Count("RebuildShellSearchTableWithoutKeys()"), 1);
    // The pass ends by sizing movable and fixed bubbles alike. It passes 1 as the thread count
    // although the pass itself was given 4.
    EXPECT_EQ(store.calls.back(), "ApplyTensorFieldAll(none,1,1,1)");
}

// The normals are taken before the lattice goes and any bubble changes, the
// face bubbles are relinked just before the triangles are taken from the
// links, and the normals orient the rebuilt polygons before the boundary
// records are rebuilt.
TEST_F(ScheduleTest, PreRemeshRebuildsByFaceGroupBetweenNormalsAndOrientation) {
    RecordingStore store;
    KvPackRunPreRemesh(store);
    // ConstructBoundaryStructureFromShell gets 1 here, whereas the remesh pass calls it with 0.
    const std::vector<std::string> expected = {
        "RecordBoundaryBubbleNormalAll()",        "DeleteShellLattice()",
        "DeleteBubbleOnNoBubbleEdgeOrFace()",     "ConvertEdgeBubbleIntoNodeBubble(0.01)",
        "MapConstrainedEdgeVertexListAll()",      "PrepareRemeshFromBubble()",
        "CutLongerDiagonalConnection()",          "RemeshBoundaryByFaceGroup()",
        "OrientPolygonByBubbleNormal()",          "ConstructBoundaryStructureFromShell(1)"};
    EXPECT_EQ(store.calls, expected);
}

TEST_F(ScheduleTest, PolygonDecimationRepeatsUntilARoundDeletesNothing) {
    struct Case {
        std::vector<int64_t> rounds;
        int64_t calls;
    };
    // No prepared rounds means the first call already reports 0, so one call is made. With {5, 2,
    // 0, 9} the loop stops at the third call and the 9 is never reached. With 2000 rounds that
    // each delete one polygon, the loop stops at its limit of 1000.
    for (const Case& c : {Case{{}, 1}, Case{{5, 2, 0, 9}, 3}, Case{std::vector<int64_t>(2000, 1), 1000}}) {
        RecordingStore store;
        store.polygonRounds = c.rounds;
        KvPackRunDecimatePolygon(store, nullptr);
        EXPECT_EQ(store.Count("DecimatePolygonAll()"), c.calls);
    }
}

// A plain TEST, not one of the ScheduleTest fixture, because it opens its own capture to read what
// was printed.
TEST(ScheduleOutput, RemeshPassPrintsItsDuration) {
    // Mode 2 makes one pass per retry, so the expected number of duration lines equals the retry
    // count.
    for (int retry : {1, 3}) {
        RecordingStore store;
        testing::internal::CaptureStdout();
        KvPackRunRemesh(store, 2, retry, 500, nullptr, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        size_t n = 0;
        // Counts occurrences by searching again from one character past the last hit; starting at
        // the hit itself would find the same one forever.
        for (size_t at = out.find("Overall process took "); at != std::string::npos;
             at = out.find("Overall process took ", at + 1))
            ++n;
        EXPECT_EQ(n, static_cast<size_t>(retry));
    }
}

}  // namespace
