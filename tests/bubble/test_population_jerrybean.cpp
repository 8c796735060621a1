// JerryBean population control: the edge rule along a const edge, the face
// rule in a polygon's plane and the free rule in the volume, each through
// the whole control with its candidate acceptance. The examined bubble's
// neighbours are fixed, so that only the examined bubble is judged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bubble/store.h"
#include "foundation/kd_tree.h"
#include "foundation/random.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using State = KvBubbleDeletionState;

struct Neighbour {
    uint32_t kind;
    KvVec3 at;
    bool marked = false;
    bool adjacent = true;  // false: a bystander the centre does not see
};

class JerryBeanRuleTest : public kvtest::BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        store.SetIsotropic(1);
        field.SetSize(1.0);
    }
    // A strip along x from 0 to 10 in z = 0, its bottom side a const edge.
    void MakeEdgeScene() {
        std::vector<double> xs;
        for (int i = 0; i <= 10; ++i) xs.push_back(i);
        bottom = kvtest::MakeStrip(store.shell, xs);
        ASSERT_NE(kvtest::MakeConstEdge(store, 0, bottom), nullptr);
        Build();
    }
    // A square of side 10 in z = 0, one face group.
    void MakeFaceScene() {
        const auto v = kvtest::AddVertices(store.shell, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
        kvtest::AddPolygon(store.shell, {v[0], v[1], v[2]});
        kvtest::AddPolygon(store.shell, {v[0], v[2], v[3]});
        Build();
    }
    void Build() {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.ConstructBoundaryStructureFromShell(1), KVOK);
    }
    // The boundary item of the kind at p: the bottom edge record or the
    // polygon holding p.
    void* LinkAt(uint32_t kind, const KvVec3& p) {
        if (kind == KV_BUBBLE_EDGE || kind == KV_BUBBLE_NODE) {
            const int i = std::min(9, static_cast<int>(std::floor(p.x)));
            return store.GetEdge(store.FindEdge(bottom[i], bottom[i + 1]));
        }
        if (kind == KV_BUBBLE_FACE)
            for (KvShellPolygonHandle h = store.shell.FindNextPolygon(nullptr); h; h = store.shell.FindNextPolygon(h))
                if (store.shell.GetPolygon(h)->CheckInside(store.shell, p) == KVINSIDE) return store.shell.GetPolygon(h);
        return nullptr;
    }
    KvBubble* Add(uint32_t kind, const KvVec3& p) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(kind);
        b->position = p;
        // A node bubble's vertex is not read by the rules.
        b->boundaryLink = kind == KV_BUBBLE_NODE ? nullptr : LinkAt(kind, p);
        return b;
    }
    // The centre, then its neighbours (fixed), then the control.
    KvBubble* Run(uint32_t kind, const KvVec3& at, const std::vector<Neighbour>& neighbours, int additions,
                  int splitting, int nThread = 1) {
        KvBubble* centre = Add(kind, at);
        std::vector<KvBubble*> made;
        for (const Neighbour& n : neighbours) {
            KvBubble* b = Add(n.kind, n.at);
            b->SetFixed(true);
            if (n.adjacent) centre->adjacency.Append(b);
            made.push_back(b);
        }
        store.ResetDeletionState();
        for (size_t i = 0; i < neighbours.size(); ++i)
            if (neighbours[i].marked) made[i]->SetDeletionState(State::Marked);
        before = store.GetNumBubble();
        store.AssignBubbleToThread(nThread);
        EXPECT_EQ(store.PopulationControlForJerryBean(additions, splitting, &field, 0.0, nThread), KVOK);
        return centre;
    }
    // Positions of the bubbles the control added, in list order.
    std::vector<KvVec3> Added() const {
        std::vector<KvVec3> out;
        for (const KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b))
            if (b->GetDeletionState() == State::New) {
                EXPECT_EQ(b->GetPopulationMark(), 1u);
                out.push_back(b->position);
            }
        return out;
    }

    KvBubbleStore store;
    KvUniformField field;
    std::vector<KvShellVertexHandle> bottom;
    int64_t before = 0;
};

void ExpectPositions(const std::vector<KvVec3>& got, const std::vector<KvVec3>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR((got[i] - want[i]).Length(), 0.0, 1e-9) << i << ": " << got[i].x << " " << got[i].y;
}

// Bubbles of size 1 at distance d overlap by 1 - d / 2.
struct EdgeCase {
    const char* name;
    std::vector<Neighbour> neighbours;
    int additions;
    int splitting;
    bool marked;
    std::vector<KvVec3> added;
};

class EdgeRuleTest : public JerryBeanRuleTest, public testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeRuleTest, EdgeBubbleBetweenItsNeighbours) {
    const EdgeCase& c = GetParam();
    MakeEdgeScene();
    KvBubble* centre = Run(KV_BUBBLE_EDGE, KvVec3(5, 0, 0), c.neighbours, c.additions, c.splitting);
    EXPECT_EQ(centre->GetDeletionState() == State::Marked, c.marked);
    const std::vector<KvVec3> added = Added();
    ExpectPositions(added, c.added);
    for (const KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b))
        if (b->GetDeletionState() == State::New) {
            EXPECT_EQ(b->GetEdge()->edgeGroup, centre->GetEdge()->edgeGroup);
        }
}

const uint32_t kNode = KV_BUBBLE_NODE, kEdge = KV_BUBBLE_EDGE, kFace = KV_BUBBLE_FACE, kFree = KV_BUBBLE_FREE;

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeRuleTest,
    testing::Values(
        EdgeCase{"squeezedBetweenNodesStays", {{kNode, {3.6, 0, 0}}, {kNode, {6.4, 0, 0}}}, 1, 1, false, {}},
        EdgeCase{"squeezedBetweenEdgeBubbles", {{kEdge, {3.6, 0, 0}}, {kEdge, {6.4, 0, 0}}}, 1, 1, true, {}},
        EdgeCase{"squeezedBesideAMark", {{kEdge, {3.6, 0, 0}, true}, {kEdge, {6.4, 0, 0}}}, 1, 1, false, {}},
        EdgeCase{"oneSideOverlapsOneGaps", {{kEdge, {3.6, 0, 0}}, {kEdge, {7.6, 0, 0}}}, 1, 1, false, {}},
        // Face and free neighbours do not bound an edge bubble.
        EdgeCase{"squeezedByFaceAndFree",
                 {{kEdge, {3.6, 0, 0}}, {kEdge, {6.4, 0, 0}}, {kFace, {5, 0.3, 0}}, {kFree, {5, 0.3, 0.3}}},
                 1,
                 1,
                 true,
                 {}},
        EdgeCase{"gapsSplit",
                 {{kNode, {2.4, 0, 0}}, {kEdge, {7.6, 0, 0}}},
                 1,
                 1,
                 true,
                 {{5 - 0.33 * 2.6, 0, 0}, {5 + 0.33 * 2.6, 0, 0}}},
        EdgeCase{"gapsSplitNotAllowed", {{kNode, {2.4, 0, 0}}, {kEdge, {7.6, 0, 0}}}, 1, 0, false, {}},
        EdgeCase{"smallGapsStay", {{kEdge, {2.6, 0, 0}}, {kEdge, {7.4, 0, 0}}}, 1, 1, false, {}},
        EdgeCase{"wideGapsFillMidpoints",
                 {{kEdge, {2.0, 0, 0}}, {kEdge, {7.6, 0, 0}}},
                 1,
                 1,
                 false,
                 {{3.5, 0, 0}, {6.3, 0, 0}}},
        EdgeCase{"wideGapsWithoutAdditions", {{kEdge, {2.0, 0, 0}}, {kEdge, {7.4, 0, 0}}}, 0, 0, false, {}},
        EdgeCase{"loneNeighbourGetsAPartner", {{kEdge, {3.0, 0, 0}}}, 1, 1, false, {{6.8, 0, 0}}},
        EdgeCase{"loneNeighbourOverlapping", {{kEdge, {3.2, 0, 0}}}, 1, 1, false, {}},
        EdgeCase{"partnerPlaceTaken", {{kEdge, {3.0, 0, 0}}, {kEdge, {7.5, 0, 0}, false, false}}, 1, 1, false, {}}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// Face rule in the square; neighbours at distance d and the given angles
// (degrees) around the centre at (4, 6), off the square's diagonal.
struct FaceCase {
    const char* name;
    double distance;
    std::vector<double> angles;
    int additions;
    bool marked;
    std::vector<KvVec3> added;
};

class FaceRuleTest : public JerryBeanRuleTest, public testing::WithParamInterface<FaceCase> {};

TEST_P(FaceRuleTest, FaceBubbleAmongItsNeighbours) {
    const FaceCase& c = GetParam();
    MakeFaceScene();
    std::vector<Neighbour> n;
    for (double a : c.angles) {
        const double r = a * M_PI / 180.0;
        n.push_back({kFace, KvVec3(4 + c.distance * std::cos(r), 6 + c.distance * std::sin(r), 0)});
    }
    KvBubble* centre = Run(KV_BUBBLE_FACE, KvVec3(4, 6, 0), n, c.additions, c.additions);
    EXPECT_EQ(centre->GetDeletionState() == State::Marked, c.marked);
    ExpectPositions(Added(), c.added);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaceRuleTest,
    testing::Values(
        // Four compressed neighbours: the deletion branch, light overlaps.
        FaceCase{"fourCompressedNoCandidate", 1.9, {0, 90, 180, 270}, 1, false, {}},
        FaceCase{"fourSqueezedMarked", 1.0, {0, 90, 180, 270}, 1, true, {}},
        FaceCase{"threeProposeTheWidestGap", 1.9, {0, 90, 180}, 1, false, {{4, 4.5, 0}}},
        FaceCase{"oneProposesOpposite", 1.9, {30}, 1, false, {{4 - 1.5 * std::cos(M_PI / 6), 6 - 0.75, 0}}},
        FaceCase{"withoutAdditionsOnlyMarks", 1.0, {0, 120, 240}, 0, true, {}},
        FaceCase{"withoutAdditionsLightStays", 1.9, {0, 120, 240}, 0, false, {}}),
    [](const testing::TestParamInfo<FaceCase>& info) { return std::string(info.param.name); });

TEST_F(JerryBeanRuleTest, FaceCandidateOnATakenPlaceCreatesNothing) {
    MakeFaceScene();
    Run(KV_BUBBLE_FACE, KvVec3(4, 6, 0),
        {{kFace, {5.9, 6, 0}}, {kFace, {4, 7.9, 0}}, {kFace, {2.1, 6, 0}}, {kFace, {4, 4.2, 0}, false, false}}, 1, 1);
    EXPECT_TRUE(Added().empty());
    EXPECT_EQ(store.GetNumBubble(), before);
}

TEST_F(JerryBeanRuleTest, FaceNeighboursOfOtherGroupsAndFreeOnesAreNotWeighed) {
    MakeFaceScene();
    KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr);
    store.shell.GetPolygon(p)->faceGroupId = 7;  // the x > y half
    // Squeezing neighbours, all in the other group or free: no weight,
    // so nothing is marked and nothing proposed.
    KvBubble* centre = Run(KV_BUBBLE_FACE, KvVec3(4, 6, 0),
                           {{kFace, {5, 4.5, 0}}, {kFace, {6, 5.5, 0}}, {kFree, {4, 6, 0.5}}, {kFree, {3, 6, 0.5}}},
                           0, 0);
    EXPECT_EQ(centre->GetDeletionState(), State::None);
}

TEST_F(JerryBeanRuleTest, FreeBubbleRules) {
    kvtest::MakeBox(store.shell, 10.0);
    Build();
    // Alone: one candidate along +x at 1.5 radii.
    Run(kFree, KvVec3(5, 5, 5), {}, 1, 1);
    ExpectPositions(Added(), {{6.5, 5, 5}});
    // The place taken by a bubble it does not see.
    while (store.GetNumBubble() > 0) store.DeleteBubble(store.FindNextBubble(nullptr));
    Run(kFree, KvVec3(5, 5, 5), {{kFree, {6.0, 5, 5}, false, false}}, 1, 1);
    EXPECT_TRUE(Added().empty());
    // Seven compressed neighbours, one overlapping deeply: marked, with or
    // without additions; beside a marked neighbour: kept.
    for (int additions : {1, 0})
        for (bool beside : {false, true}) {
            while (store.GetNumBubble() > 0) store.DeleteBubble(store.FindNextBubble(nullptr));
            std::vector<Neighbour> n = {{kFree, {5.9, 5, 5}, beside}};
            for (int i = 0; i < 6; ++i) n.push_back({kFree, KvVec3(5, 5, 5) + KvVec3(0, std::cos(i), std::sin(i)) * 1.95});
            KvBubble* centre = Run(kFree, KvVec3(5, 5, 5), n, additions, additions);
            EXPECT_EQ(centre->GetDeletionState() == State::Marked, !beside) << additions << beside;
            EXPECT_TRUE(Added().empty());
        }
}

// A free bubble proposes the place away from its deep overlaps, else
// halfway to its farthest neighbour, else along +x; with both, the halfway
// place is its second choice.
struct FreeProposalCase {
    const char* name;
    std::vector<Neighbour> neighbours;
    std::vector<KvVec3> added;
};

class FreeProposalTest : public JerryBeanRuleTest, public testing::WithParamInterface<FreeProposalCase> {};

TEST_P(FreeProposalTest, FreeBubbleTakesItsFirstFreePlace) {
    kvtest::MakeBox(store.shell, 10.0);
    Build();
    for (int nThread : {1, 2}) {
        while (store.GetNumBubble() > 0) store.DeleteBubble(store.FindNextBubble(nullptr));
        Run(kFree, KvVec3(5, 5, 5), GetParam().neighbours, 1, 1, nThread);
        ExpectPositions(Added(), GetParam().added);
    }
}

INSTANTIATE_TEST_SUITE_P(
    JerryBean, FreeProposalTest,
    testing::Values(FreeProposalCase{"OnlyALooseNeighbour", {{kFree, {8, 5, 5}}}, {{6.5, 5, 5}}},
                    FreeProposalCase{"AwayFromTheDeepOverlap",
                                     {{kFree, {5.5, 5, 5}}, {kFree, {5, 8, 5}}},
                                     {{3.5, 5, 5}}},
                    FreeProposalCase{"AwayTakenHalfwayToTheFarthest",
                                     {{kFree, {5.5, 5, 5}}, {kFree, {5, 8, 5}}, {kFree, {3.5, 5.3, 5}, false, false}},
                                     {{5, 6.5, 5}}},
                    FreeProposalCase{"BothTaken",
                                     {{kFree, {5.5, 5, 5}},
                                      {kFree, {5, 8, 5}},
                                      {kFree, {3.5, 5.3, 5}, false, false},
                                      {kFree, {5, 6.6, 5.2}, false, false}},
                                     {}}),
    [](const testing::TestParamInfo<FreeProposalCase>& info) { return std::string(info.param.name); });

// The free candidates' places are judged against the tree on the threads
// and against the bubbles added before them on the calling thread: each
// record takes its first candidate that neither holds, in record order.
TEST_F(JerryBeanRuleTest, FreeCandidatesBlockedByEarlierAdditionsTryTheirNext) {
    kvtest::MakeBox(store.shell, 10.0);
    Build();
    using Record = KvBubbleStore::FreeBeanPopulationControlBubbleAdditionInfo;
    for (int nThread : {1, 3}) {
        while (store.GetNumBubble() > 0) store.DeleteBubble(store.FindNextBubble(nullptr));
        KvBubble* centre = Add(kFree, KvVec3(1, 1, 1));
        KvBubble* held = Add(kFree, KvVec3(5, 5, 5));
        KvBubble* marked = Add(kFree, KvVec3(5, 8, 8));
        store.ResetDeletionState();
        marked->SetDeletionState(State::Marked);
        KvBubbleTree tree;
        for (KvBubble* b : {centre, held, marked}) tree.Add(b->position, b);
        std::vector<KvBubble*> far;  // far neighbours, out of every place's reach
        std::vector<Record> records;
        // The second place is halfway from the centre to a neighbour put there.
        auto propose = [&](const KvVec3& first, const KvVec3* second = nullptr) {
            Record r;
            r.centre = centre;
            r.first = first;
            if (second) {
                far.push_back(Add(kFree, *second * 2.0 - centre->position));
                r.farthest = far.back();
            }
            records.push_back(r);
        };
        const KvVec3 atHeld(5.3, 5, 5), free1(2, 8, 2), free2(8, 2, 2);
        propose({2, 2, 2});
        propose({2.5, 2, 2}, &atHeld);  // beside the first, then the held bubble
        propose({5.5, 5, 5});
        propose({5.2, 5, 5}, &free1);   // the held bubble, then free
        propose({5, 8, 8.3});           // a marked bubble holds no place
        propose({2.2, 2.6, 2}, &free2); // beside the first, then free
        store.ResetDeletionState();
        marked->SetDeletionState(State::Marked);
        std::vector<const Record*> order;
        for (const Record& r : records) order.push_back(&r);
        EXPECT_EQ(store.AddFreeJerryBeanCandidate(tree, &field, order.data(), 6, nThread), 4) << nThread;
        ExpectPositions(Added(), {{2, 2, 2}, {2, 8, 2}, {5, 8, 8.3}, {8, 2, 2}});
    }
}

}  // namespace

// Thousands of crowded free candidates, most places wanted by several
// records: the acceptance on the threads keeps each record's answer of the
// one-by-one walk, in the same order, for any thread count.
TEST_F(JerryBeanRuleTest, CrowdedFreeCandidatesKeepTheOneByOneAnswers) {
    kvtest::MakeBox(store.shell, 10.0);
    Build();
    using Record = KvBubbleStore::FreeBeanPopulationControlBubbleAdditionInfo;
    KvRandom random(7);
    auto inBox = [&random] {
        return KvVec3(0.5 + 9.0 * random.NextUnit(), 0.5 + 9.0 * random.NextUnit(), 0.5 + 9.0 * random.NextUnit());
    };
    // Bubbles 2.5 apart leave room between them; every fifth is marked.
    std::vector<KvBubble*> held;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                held.push_back(Add(kFree, KvVec3(1.25 + 2.5 * i, 1.25 + 2.5 * j, 1.25 + 2.5 * k)));
    store.ResetDeletionState();
    for (size_t i = 0; i < held.size(); i += 5) held[i]->SetDeletionState(State::Marked);
    KvBubbleTree tree;
    for (KvBubble* b : held) tree.Add(b->position, b);
    std::vector<Record> records(3000);
    for (Record& r : records) {
        r.centre = held[static_cast<size_t>(random.Next()) % held.size()];
        r.first = inBox();
        if (random.Next() % 3 != 0) r.farthest = held[static_cast<size_t>(random.Next()) % held.size()];
    }
    std::vector<const Record*> order;
    for (const Record& r : records) order.push_back(&r);
    const int64_t n = static_cast<int64_t>(order.size());

    // The places kept, and the bubbles taken out again for the next run.
    auto keep = [this](int64_t count) {
        std::vector<KvVec3> kept = Added();
        EXPECT_EQ(static_cast<int64_t>(kept.size()), count);
        for (KvBubble* b = store.FindNextBubble(nullptr); b;) {
            KvBubble* next = store.FindNextBubble(b);
            if (b->GetDeletionState() == State::New) store.DeleteBubble(b);
            b = next;
        }
        return kept;
    };
    const std::vector<KvVec3> want = keep(store.AddFreeJerryBeanCandidateInTurn(tree, &field, order.data(), n, 1));
    ASSERT_GT(want.size(), 100u);
    size_t seconds = 0;
    for (const KvVec3& p : want)
        for (const Record& r : records)
            if (r.farthest && (r.GetCandidate(1) - p).Length() == 0.0 && (r.first - p).Length() > 0.0) ++seconds;
    EXPECT_GT(seconds, 0u) << "no record fell back to its second place";
    for (int nThread : {1, 3, 8}) {
        const std::vector<KvVec3> got = keep(store.AddFreeJerryBeanCandidate(tree, &field, order.data(), n, nThread));
        ExpectPositions(got, want);
    }
}

// A face bubble squeezed by an edge bubble is marked unless that edge
// bubble is: the mark the edge rule sets first must be seen by the face
// rule on every thread.
TEST_F(JerryBeanRuleTest, FaceRuleSeesTheEdgeRulesMarks) {
    struct Case {
        const char* what;
        double right;  // the edge centre's right neighbour along x
        bool edgeMarked;
    } cases[] = {{"edge bubble squeezed", 6.4, true}, {"edge bubble loose", 7.6, false}};
    MakeEdgeScene();
    for (const Case& c : cases)
        for (int nThread : {1, 2}) {
            while (store.GetNumBubble() > 0) store.DeleteBubble(store.FindNextBubble(nullptr));
            KvBubble* edge = Add(kEdge, KvVec3(5, 0, 0));
            KvBubble* face = Add(kFace, KvVec3(5.3, 0.6, 0));
            ASSERT_NE(face->boundaryLink, nullptr);
            for (double x : {3.6, c.right}) {
                KvBubble* n = Add(kEdge, KvVec3(x, 0, 0));
                n->SetFixed(true);
                edge->adjacency.Append(n);
            }
            edge->adjacency.Append(face);
            face->adjacency.Append(edge);
            store.ResetDeletionState();
            store.AssignBubbleToThread(nThread);
            ASSERT_EQ(store.PopulationControlForJerryBean(0, 0, &field, 0.0, nThread), KVOK);
            EXPECT_EQ(edge->GetDeletionState() == State::Marked, c.edgeMarked) << c.what << ", " << nThread;
            EXPECT_EQ(face->GetDeletionState() == State::Marked, !c.edgeMarked) << c.what << ", " << nThread;
        }
}
