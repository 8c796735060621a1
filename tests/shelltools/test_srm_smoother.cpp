// The reference-shell smoother: mapping records, const-edge and face
// projection, sliding over polygons and along const edges, bisector
// smoothing, and the special-attribute pointers it borrows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shelltools/refmap/srm_smoother.h"
#include "tests/shelltools/srm_fixtures.h"

namespace {

using kvtest::SrmGrid;
using kvtest::SrmSide;

std::vector<KvVec3> Positions(const SrmSide& s) {
    std::vector<KvVec3> x;
    for (KvShellVertexHandle h : s.v) x.push_back(s.Position(h));
    return x;
}

void ExpectSame(const std::vector<KvVec3>& a, const std::vector<KvVec3>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
        EXPECT_EQ(a[i].z, b[i].z) << i;
    }
}

void ExpectNear(const KvVec3& got, const KvVec3& want, double eps = 1e-9) {
    EXPECT_LE((got - want).Length(), eps) << got.x << " " << got.y << " " << got.z;
}

const KvSrmMappingRecord* RecordOf(const SrmSide& s, KvShellVertexHandle h) {
    return static_cast<const KvSrmMappingRecord*>(s.shell.GetSpecialAttributeOfVertex(h));
}

template <typename F>
std::string Printed(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

void AllInOneFaceGroup(SrmSide& s) { s.FaceGroup(0, s.p); }

// ---- mapping as a whole ----

// A target that is the reference itself, every vertex tied to its twin, has
// nothing to move: mapping, projection, sliding and smoothing leave every
// coordinate as it was.
TEST(SrmSmoother, IdentityTargetMovesNothing) {
    SrmGrid ref(4, 0.0), tgt(4, 0.0);
    AllInOneFaceGroup(ref);
    AllInOneFaceGroup(tgt);
    std::vector<KvShellVertexHandle> rim, trim;
    for (int i = 0; i <= 4; ++i) rim.push_back(ref.At(i, 0)), trim.push_back(tgt.At(i, 0));
    ref.ConstEdge(5, rim, 0);
    tgt.ConstEdge(5, trim, 0);
    for (size_t k = 0; k < tgt.v.size(); ++k) tgt.Link(KVSRM_MAP_VERTEX, tgt.v[k], static_cast<int>(k));
    const std::vector<KvVec3> before = Positions(tgt);

    KvShellSrmSmoother s;
    Printed([&] {
        EXPECT_EQ(s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr), 1);
        EXPECT_EQ(s.ProjectConstEdgeVertex(), 1);
        EXPECT_EQ(s.ProjectAllFaceVertex(nullptr), 1);
        EXPECT_EQ(s.MapFreeVertexByLattice(), 1);
        EXPECT_EQ(s.SlideAllVertexOnTargetShell(), 1);
        for (int pass = 0; pass < 5; ++pass) EXPECT_EQ(s.SmoothAllVertex(), 1);
    });
    ExpectSame(Positions(tgt), before);
    for (KvShellVertexHandle h : tgt.v) {
        ASSERT_NE(RecordOf(tgt, h), nullptr);
        EXPECT_EQ(RecordOf(tgt, h)->referencePolygon, nullptr);
    }
}

// The marks left on both shells: the link index and linked flag of target
// vertices, the face group of polygons (the last group listing one wins),
// and a face-linked vertex's record naming the reference polygon.
TEST(SrmSmoother, MappingMarksLinksFaceGroupsAndRecords) {
    SrmGrid ref(2, 0.0), tgt(2, 0.0);
    ref.FaceGroup(4, {ref.p[0], ref.p[1]});
    ref.FaceGroup(6, {ref.p[1], ref.p[2]});
    tgt.FaceGroup(9, {tgt.p[3]});
    tgt.Link(KVSRM_MAP_FACE, tgt.At(1, 1), 2);
    tgt.Link(KVSRM_MAP_FACE, tgt.At(2, 2), 999);  // no such polygon
    KvShellSrmSmoother s;
    s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
    const int wantRef[8] = {4, 6, 6, -1, -1, -1, -1, -1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(s.GetReferencePolygonFaceGroup(ref.p[static_cast<size_t>(k)]), wantRef[k]);
    EXPECT_EQ(tgt.shell.GetPolygon(tgt.p[3])->Scratch(), 9);
    EXPECT_EQ(tgt.shell.GetPolygon(tgt.p[0])->Scratch(), -1);
    EXPECT_EQ(tgt.shell.GetVertex(tgt.At(1, 1))->Scratch(), 1);
    EXPECT_EQ(tgt.shell.GetVertex(tgt.At(1, 1))->attribute[KV_SRM_LINK_WORD], 0);
    EXPECT_EQ(tgt.shell.GetVertex(tgt.At(2, 2))->attribute[KV_SRM_LINK_WORD], 1);
    EXPECT_EQ(tgt.shell.GetVertex(tgt.At(0, 0))->Scratch(), 0);
    EXPECT_EQ(tgt.shell.GetVertex(tgt.At(0, 0))->attribute[KV_SRM_LINK_WORD], -1);
    EXPECT_EQ(RecordOf(tgt, tgt.At(1, 1))->referencePolygon, ref.p[2]);
    EXPECT_EQ(RecordOf(tgt, tgt.At(2, 2))->referencePolygon, nullptr);
    EXPECT_EQ(RecordOf(tgt, tgt.At(0, 0))->segmentIndex, -1);
    EXPECT_EQ(s.mappingRecord.GetN(), static_cast<int64_t>(tgt.v.size()));

    const std::string trace = Printed([&] { s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, tgt.At(1, 1)); });
    EXPECT_NE(trace.find("on RefPlId 2\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("NRefPlVt=3\n"), std::string::npos) << trace;
}

// ---- const edges ----

TEST(SrmSmoother, ConstEdgeWithoutPartnerIsReportedAndLeftAlone) {
    SrmSide ref, tgt;
    ref.Add({0, 0, 0});
    ref.Add({1, 0, 0});
    ref.ConstEdge(3, {ref.v[0], ref.v[1]}, 0);
    tgt.Add({0, 0.5, 0});
    tgt.Add({0.5, 0.5, 0});
    tgt.Add({1, 0.5, 0});
    tgt.ConstEdge(7, {tgt.v[0], tgt.v[1], tgt.v[2]}, 0);
    tgt.ConstEdge(3, {tgt.v[0], tgt.v[1]}, 0);
    ref.Finish();
    tgt.Finish();
    const std::vector<KvVec3> before = Positions(tgt);
    KvShellSrmSmoother s;
    std::string out = Printed([&] {
        s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
        EXPECT_EQ(s.MakeConstEdgeMatchingTable(), 0);
        s.ProjectConstEdgeVertex();
    });
    EXPECT_NE(out.find("Const-edge 7 cannot find a matching const edge.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("successfully"), std::string::npos);
    // The second target const edge has a partner but its two vertices are on
    // the unmatched one too; only the matched one moves them.
    const KvSrmMappingRecord* r = RecordOf(tgt, tgt.v[2]);
    EXPECT_EQ(r->referenceConstEdge, nullptr);
    EXPECT_EQ(tgt.Position(tgt.v[2]).y, before[2].y);

    SrmSide ref2;
    ref2.Add({0, 0, 0});
    ref2.Add({1, 0, 0});
    ref2.ConstEdge(7, {ref2.v[0], ref2.v[1]}, 0);
    ref2.ConstEdge(3, {ref2.v[0], ref2.v[1]}, 0);
    ref2.Finish();
    out = Printed([&] {
        s.MapTargetToReference(tgt.shell, tgt.ext, ref2.shell, ref2.ext, nullptr);
        EXPECT_EQ(s.MakeConstEdgeMatchingTable(), 1);
    });
    EXPECT_NE(out.find("Const-edge matching table is made successfully.\n"), std::string::npos);
}

// A closed target const edge over a closed reference one: every free vertex
// lands on the nearest point of the reference polygon (a corner when the
// corner is nearer than any segment), its record naming the segment.
TEST(SrmSmoother, ClosedConstEdgeProjectsOntoNearestPointOfReferenceLoop) {
    SrmSide ref, tgt;
    const int m = 12;
    std::vector<KvShellVertexHandle> loop;
    for (int k = 0; k < m; ++k) {
        const double a = 2 * M_PI * k / m;
        loop.push_back(ref.Add({std::cos(a), std::sin(a), 0}));
    }
    ref.ConstEdge(1, loop, 1);
    std::vector<KvShellVertexHandle> tloop;
    for (int k = 0; k < 19; ++k) {
        const double a = 2 * M_PI * (k + 0.3) / 19;
        tloop.push_back(tgt.Add({1.1 * std::cos(a), 0.95 * std::sin(a), 0.05 * (k % 3 - 1)}));
    }
    // Straight out from reference corner 3 and one linked to segment 7-8.
    tloop.push_back(tgt.Add({1.5 * std::cos(2 * M_PI * 3 / m), 1.5 * std::sin(2 * M_PI * 3 / m), 0}));
    tloop.push_back(tgt.Add({0, 0, 3}));
    tgt.Link(KVSRM_MAP_EDGE, tloop.back(), 8, 7);
    tgt.ConstEdge(1, tloop, 1);
    ref.Finish();
    tgt.Finish();
    KvShellSrmSmoother s;
    Printed([&] {
        s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
        s.ProjectConstEdgeVertex();
    });
    std::vector<KvVec3> R;
    for (KvShellVertexHandle h : loop) R.push_back(ref.Position(h));
    for (size_t i = 0; i + 1 < tloop.size(); ++i) {
        SCOPED_TRACE(i);
        const KvVec3 x = tgt.Position(tloop[i]);
        double best = 1e9;
        for (int j = 0; j < m; ++j) best = std::min(best, kvtest::SegmentDistance(x, R[j], R[(j + 1) % m]));
        EXPECT_LT(best, 1e-12);
        const KvSrmMappingRecord* r = RecordOf(tgt, tloop[i]);
        ASSERT_GE(r->segmentIndex, 0);
        EXPECT_EQ(r->referenceConstEdge, s.referenceConstEdge.FindNextConstEdge(nullptr));
        EXPECT_LT(kvtest::SegmentDistance(x, R[r->segmentIndex], R[(r->segmentIndex + 1) % m]), 1e-12);
    }
    EXPECT_EQ(tgt.Position(tloop[19]), R[3]);
    EXPECT_EQ(RecordOf(tgt, tloop[20])->segmentIndex, 7);
    EXPECT_EQ(tgt.Position(tloop[20]).z, 3.0);
}

// An open target const edge projects each free vertex only onto the
// reference segments between the anchors before and after it; a free vertex
// with no anchor on one side stays.
TEST(SrmSmoother, OpenConstEdgeProjectsBetweenItsAnchors) {
    SrmSide ref;
    // Reference polyline along x, ids 0..5.
    std::vector<KvShellVertexHandle> line;
    for (int k = 0; k <= 5; ++k) line.push_back(ref.Add({static_cast<double>(k), 0, 0}));
    ref.ConstEdge(2, line, 0);
    ref.Finish();
    struct Case {
        const char* name;
        int startLink;  // YN id of the first target vertex, or -1 for free
        int endSegment;  // YE segment (k, k+1) of the last, or -1 for YN to id 5
        KvVec3 free;     // the free middle vertex
        KvVec3 want;
    } cases[] = {
        {"YN at both ends: whole polyline", 0, -1, {4.6, 0.4, 0}, {4.6, 0, 0}},
        {"anchored on segment 2: nearest within 0..2", 0, 2, {4.6, 0.4, 0}, {3, 0, 0}},
        {"no anchor before it: stays", -1, 2, {1.5, 0.4, 0}, {1.5, 0.4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SrmSide tgt;
        tgt.Add({-1, 1, 0});
        tgt.Add(c.free);
        tgt.Add({6, 1, 0});
        if (c.startLink >= 0) tgt.Link(KVSRM_MAP_VERTEX, tgt.v[0], c.startLink);
        if (c.endSegment >= 0) tgt.Link(KVSRM_MAP_EDGE, tgt.v[2], c.endSegment + 1, c.endSegment);
        else tgt.Link(KVSRM_MAP_VERTEX, tgt.v[2], 5);
        tgt.ConstEdge(2, tgt.v, 0);
        tgt.Finish();
        KvShellSrmSmoother s;
        Printed([&] {
            s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
            s.ProjectConstEdgeVertex();
        });
        ExpectNear(tgt.Position(tgt.v[1]), c.want, 1e-12);
        ExpectNear(tgt.Position(tgt.v[0]), {-1, 1, 0}, 0);
        if (c.endSegment >= 0) {
            EXPECT_EQ(RecordOf(tgt, tgt.v[2])->segmentIndex, c.endSegment);
        }
    }
}

// ---- face vertices ----

struct LiftedGrid {
    SrmGrid ref{6, 0.0};
    SrmGrid tgt{6, 0.25};
    KvShellSrmSmoother s;
    void Map() {
        Printed([&] { s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr); });
    }
};

// A face vertex two rings from a face-linked vertex is found at depth 2
// (not at depth 1), and is crawled onto the reference below it.
TEST(SrmSmoother, FaceVertexTwoRingsFromAFaceLinkIsProjected) {
    LiftedGrid g;
    AllInOneFaceGroup(g.ref);
    AllInOneFaceGroup(g.tgt);
    g.tgt.Link(KVSRM_MAP_FACE, g.tgt.At(1, 1), g.ref.CellPolygonId(1, 1));
    g.Map();
    const KvShellVertexHandle v = g.tgt.At(3, 3);
    EXPECT_EQ(g.s.FindNearestFixedVertex(g.tgt.shell, g.tgt.ext, v, 1, 1, 1, 1), nullptr);
    EXPECT_EQ(g.s.FindNearestFixedVertex(g.tgt.shell, g.tgt.ext, v, 1, 1, 1, 2), g.tgt.At(1, 1));
    EXPECT_EQ(g.s.FindNearestFixedVertex(g.tgt.shell, g.tgt.ext, v, 1, 1, 0, 5), nullptr);
    EXPECT_EQ(g.s.ProjectBackFaceVertex(v, nullptr), 1);
    ExpectNear(g.tgt.Position(v), {3, 3, 0});
    const KvSrmMappingRecord* r = RecordOf(g.tgt, v);
    ASSERT_NE(r->referencePolygon, nullptr);
    KvArray<KvVec3, 8> corners;
    g.s.GetPolygonPositionList(g.ref.shell, corners, r->referencePolygon);
    EXPECT_NE(KvCheckInsidePolygon3(g.tgt.Position(v), 3, corners.GetArray()), KVOUTSIDE);
    EXPECT_EQ(g.s.ProjectBackFaceVertex(v, nullptr), 0);  // same polygon again

    const std::string trace = Printed([&] { g.s.ProjectBackFaceVertex(g.tgt.At(2, 3), g.tgt.At(2, 3)); });
    EXPECT_NE(trace.find("fgId=0\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("KVSRM_MAP_FACE plId 14\n"), std::string::npos) << trace;
}

// Whether a free face vertex can be projected, by what lies around it.
TEST(SrmSmoother, FaceVertexThatCannotBeProjectedStays) {
    struct Case {
        const char* name;
        bool split;      // two face groups meeting along x = 3
        int linkI;       // the one face-linked vertex (linkI, 3), or -1 for none
        int vertexI;     // the vertex tried: (vertexI, 3)
        int wantGroup;
    } cases[] = {
        {"on the border of two face groups", true, 1, 3, -1},
        {"no linked vertex within five rings", false, -1, 3, 0},
        {"linked polygon of another face group", true, 5, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiftedGrid g;
        for (SrmGrid* s : {&g.ref, &g.tgt}) {
            std::vector<KvShellPolygonHandle> left, right;
            for (int j = 0; j < 6; ++j)
                for (int i = 0; i < 6; ++i)
                    for (int k = 0; k < 2; ++k)
                        (c.split && i >= 3 ? right : left).push_back(s->p[static_cast<size_t>(s->CellPolygonId(i, j) + k)]);
            s->FaceGroup(0, left);
            if (c.split) s->FaceGroup(1, right);
        }
        if (c.linkI >= 0) g.tgt.Link(KVSRM_MAP_FACE, g.tgt.At(c.linkI, 3), g.ref.CellPolygonId(c.linkI, 3));
        g.Map();
        const KvShellVertexHandle v = g.tgt.At(c.vertexI, 3);
        EXPECT_EQ(g.s.GetTargetVertexFaceGroup(v), c.wantGroup);
        EXPECT_EQ(g.s.ProjectBackFaceVertex(v, nullptr), 0);
        ExpectNear(g.tgt.Position(v), {static_cast<double>(c.vertexI), 3, 0.25}, 0);
    }
}

// ---- sliding over the surface ----

TEST(SrmSmoother, SurfaceSlideFollowsTheReferenceAndIgnoresTheNormalPart) {
    // A roof: two planes meeting along x = 3 at a right angle.
    SrmGrid ref(6, 0.0);
    for (int j = 0; j <= 6; ++j)
        for (int i = 4; i <= 6; ++i) ref.shell.ModifyVertexPosition(ref.At(i, j), {3, static_cast<double>(j), i - 3.0});
    ref.shell.AutoComputeNormalAll(1, 1);
    SrmGrid tgt(6, 0.0);
    AllInOneFaceGroup(ref);
    AllInOneFaceGroup(tgt);
    tgt.Link(KVSRM_MAP_FACE, tgt.At(1, 1), ref.CellPolygonId(1, 1));
    KvShellSrmSmoother s;
    Printed([&] {
        s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
        s.ProjectAllFaceVertex(nullptr);
    });
    const KvShellVertexHandle v = tgt.At(2, 2);
    ASSERT_NE(RecordOf(tgt, v)->referencePolygon, nullptr);
    const KvVec3 start = tgt.Position(v);
    ExpectNear(start, {2, 2, 0});
    s.SlideVertexOnTargetShell(v, start + KvVec3(0, 0, 5), 0);
    EXPECT_EQ(tgt.Position(v), start);  // straight above: no in-plane part
    s.SlideVertexOnTargetShell(v, {2.5, 2.25, 7}, 0);
    ExpectNear(tgt.Position(v), {2.5, 2.25, 0});
    // Over the fold: up the wall to the point of it nearest the goal.
    s.SlideVertexOnTargetShell(v, {4.5, 2.25, 1.5}, 0);
    const KvVec3 x = tgt.Position(v);
    ExpectNear(x, {3, 2.25, 1.5});
    const std::string trace = Printed([&] { s.SlideVertexOnTargetShell(v, x + KvVec3(0, 0.1, 0), 1); });
    EXPECT_EQ(trace.rfind("Watch! SlideVertexOnTargetShell\n", 0), 0u) << trace;
}

// Two face groups meeting along x = 3. A vertex of group 0 whose record
// lies in a group-1 polygon on that border slides along the border: it ends
// on the border with its record back in a polygon of its own group. Slid
// over the border, nothing stops it and the record follows it across.
TEST(SrmSmoother, SurfaceSlideEndingOnAFaceGroupBorderKeepsTheOwnGroup) {
    struct Case {
        const char* name;
        KvVec3 goal;
        int wantGroup;
    } cases[] = {
        {"along the border", {3, 2.7, 0}, 0},
        {"over the border", {3.5, 2.7, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SrmGrid ref(6, 0.0), tgt(6, 0.0);
        std::vector<KvShellPolygonHandle> left, right;
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i)
                for (int k = 0; k < 2; ++k)
                    (i >= 3 ? right : left).push_back(ref.p[static_cast<size_t>(ref.CellPolygonId(i, j) + k)]);
        ref.FaceGroup(0, left);
        ref.FaceGroup(1, right);
        AllInOneFaceGroup(tgt);
        const KvShellVertexHandle v = tgt.At(3, 3);
        tgt.shell.ModifyVertexPosition(v, {3, 2.5, 0});
        tgt.Link(KVSRM_MAP_FACE, v, ref.CellPolygonId(3, 2) + 1);  // the upper triangle of cell (3, 2)
        KvShellSrmSmoother s;
        Printed([&] { s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr); });
        ASSERT_EQ(s.GetReferencePolygonFaceGroup(RecordOf(tgt, v)->referencePolygon), 1);
        const std::string trace = Printed([&] { s.SlideVertexOnTargetShell(v, c.goal, 1); });
        EXPECT_EQ(trace.find("Relocated\n") != std::string::npos, c.wantGroup == 0) << trace;
        ExpectNear(tgt.Position(v), c.goal);
        EXPECT_EQ(s.GetReferencePolygonFaceGroup(RecordOf(tgt, v)->referencePolygon), c.wantGroup);
    }
}

// ---- sliding along const edges ----

// A free const-edge vertex at (0.5, 0.2) projected onto the open reference
// chain (0,0)-(1,0)-(2,0)-(2,1) (segment 0), then slid toward goals.
TEST(SrmSmoother, EdgeSlideWalksSegmentsAndStopsWhereTheChainEnds) {
    SrmSide ref, tgt;
    for (KvVec3 x : {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(2, 0, 0), KvVec3(2, 1, 0)}) ref.Add(x);
    ref.ConstEdge(4, ref.v, 0);
    ref.Finish();
    tgt.Add({0, 0, 0});
    tgt.Add({0.5, 0.2, 0});
    tgt.Add({2, 1, 0});
    tgt.Link(KVSRM_MAP_VERTEX, tgt.v[0], 0);
    tgt.Link(KVSRM_MAP_VERTEX, tgt.v[2], 3);
    tgt.ConstEdge(4, tgt.v, 0);
    tgt.Finish();
    KvShellSrmSmoother s;
    Printed([&] {
        s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
        s.ProjectConstEdgeVertex();
    });
    const KvShellVertexHandle v = tgt.v[1];
    ExpectNear(tgt.Position(v), {0.5, 0, 0}, 0);
    KvSrmMappingRecord saved;
    ASSERT_EQ(s.SaveTargetVertex(saved, v), 1);
    EXPECT_EQ(saved.segmentIndex, 0);
    const KvVec3 start = tgt.Position(v);
    struct Case {
        const char* name;
        KvVec3 goal;
        KvVec3 want;
        int segment;
    } cases[] = {
        {"foot on the next segment", {1.5, 0.3, 0}, {1.5, 0, 0}, 1},
        {"between two segments' feet: the shared vertex", {2.5, -0.5, 0}, {2, 0, 0}, 2},
        {"past the last vertex: stays", {3, 3, 0}, {0.5, 0, 0}, 0},
        {"before the first vertex: stays", {-1, 0, 0}, {0.5, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tgt.shell.ModifyVertexPosition(v, start);
        ASSERT_EQ(s.RestoreTargetVertex(v, saved), 1);
        EXPECT_EQ(s.SlideVertexOnTargetShell(v, c.goal, 0), 1);
        ExpectNear(tgt.Position(v), c.want, 1e-12);
        EXPECT_EQ(RecordOf(tgt, v)->segmentIndex, c.segment);
    }
    // An index past the open chain is reported and clamped.
    KvSrmMappingRecord bad = saved;
    bad.segmentIndex = 7;
    s.RestoreTargetVertex(v, bad);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    s.SlideVertexOnTargetShell(v, {2, 0.5, 0}, 0);
    const std::string err = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Warning: nCeVt=4 curIdx=7\n"), std::string::npos) << err;
    ExpectNear(tgt.Position(v), {2, 0.5, 0}, 1e-12);
}

// On a closed reference const edge the walk wraps past the last segment.
TEST(SrmSmoother, EdgeSlideOnALoopWrapsAround) {
    SrmSide ref, tgt;
    for (KvVec3 x : {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(1, 1, 0), KvVec3(0, 1, 0)}) ref.Add(x);
    ref.ConstEdge(1, ref.v, 1);
    ref.Finish();
    for (KvVec3 x : {KvVec3(-0.2, 0.5, 0), KvVec3(0.5, 1.2, 0), KvVec3(1.2, 0.5, 0)}) tgt.Add(x);
    tgt.ConstEdge(1, tgt.v, 1);
    tgt.Finish();
    KvShellSrmSmoother s;
    Printed([&] {
        s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
        s.ProjectConstEdgeVertex();
    });
    const KvShellVertexHandle v = tgt.v[0];
    ExpectNear(tgt.Position(v), {0, 0.5, 0}, 1e-12);
    EXPECT_EQ(RecordOf(tgt, v)->segmentIndex, 3);
    s.SlideVertexOnTargetShell(v, {0.5, -0.2, 0}, 0);
    ExpectNear(tgt.Position(v), {0.5, 0, 0}, 1e-12);
    EXPECT_EQ(RecordOf(tgt, v)->segmentIndex, 0);
}

// ---- smoothing ----

// A centre vertex placed off the middle of a flat ring goes back to the
// middle; a vertex with two polygons around it cannot be smoothed.
TEST(SrmSmoother, SmoothedPositionIsTheCentreOfARegularRing) {
    struct Case {
        const char* name;
        int sides;   // ring vertices
        bool quads;  // quadrilaterals (ring of 2·sides around the centre; far corners not in the ring)
        int polygons;
        int want;
    } cases[] = {
        {"six triangles", 6, false, 6, 1},
        {"four quadrilaterals", 4, true, 4, 1},
        {"two triangles on a boundary", 6, false, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SrmSide t;
        const KvShellVertexHandle centre = t.Add({0.3, -0.2, 0});
        const int ring = c.quads ? 2 * c.sides : c.sides;
        std::vector<KvShellVertexHandle> r;
        for (int k = 0; k < ring; ++k) {
            const double a = 2 * M_PI * k / ring;
            const double radius = c.quads && k % 2 ? std::sqrt(2.0) : 1.0;
            r.push_back(t.Add({radius * std::cos(a), radius * std::sin(a), 0}));
        }
        for (int k = 0; k < c.polygons; ++k) {
            if (c.quads) t.Polygon({centre, r[2 * k], r[2 * k + 1], r[(2 * k + 2) % ring]});
            else t.Polygon({centre, r[k], r[(k + 1) % ring]});
        }
        t.Finish();
        KvShellSrmSmoother s;
        KvVec3 out(9, 9, 9);
        EXPECT_EQ(s.ComputeSmoothedPosition(out, t.shell, centre), c.want);
        if (c.want) ExpectNear(out, {0, 0, 0}, 1e-12);
    }
}

// A ring whose corners lie on one line gives parallel bisectors: the
// system is singular, "!" is printed and the vertex is not smoothed.
TEST(SrmSmoother, SingularBisectorSystemIsRefused) {
    SrmSide t;
    const KvShellVertexHandle v = t.Add({0, 1, 0});
    const KvShellVertexHandle a = t.Add({-1, 0, 0}), b = t.Add({0, 0, 0}), c = t.Add({1, 0, 0});
    t.Polygon({v, a, b});
    t.Polygon({v, b, c});
    t.Polygon({v, c, a});
    t.Finish();
    KvShellSrmSmoother s;
    KvVec3 out;
    int result = -1;
    EXPECT_EQ(Printed([&] { result = s.ComputeSmoothedPosition(out, t.shell, v); }), "!\n");
    EXPECT_EQ(result, 0);
}

// Five passes over a jittered, lifted grid whose rim is tied to the flat
// reference: every vertex ends on the plane and the jitter shrinks.
TEST(SrmSmoother, SmoothingPassesStayOnAFlatReference) {
    SrmGrid ref(6, 0.0), tgt(6, 0.0);
    AllInOneFaceGroup(ref);
    AllInOneFaceGroup(tgt);
    double jitter = 0.0;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 6; ++i) {
            if (tgt.OnBorder(i, j)) {
                tgt.Link(KVSRM_MAP_VERTEX, tgt.At(i, j), ref.Id(i, j));
                continue;
            }
            const KvVec3 d(0.2 * std::sin(3.0 * i + 5.0 * j), 0.2 * std::cos(7.0 * i + 2.0 * j), 0.1);
            tgt.shell.ModifyVertexPosition(tgt.At(i, j), KvVec3(i, j, 0) + d);
            jitter += std::hypot(d.x, d.y);
        }
    KvShellSrmSmoother s;
    Printed([&] {
        s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
        s.ProjectConstEdgeVertex();
        s.ProjectAllFaceVertex(nullptr);
        s.MapFreeVertexByLattice();
        s.SlideAllVertexOnTargetShell();
        for (int pass = 0; pass < 5; ++pass) s.SmoothAllVertex();
    });
    double after = 0.0;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 6; ++i) {
            const KvVec3 x = tgt.Position(tgt.At(i, j));
            EXPECT_LT(std::fabs(x.z), KvTolerance) << i << " " << j;
            after += std::hypot(x.x - i, x.y - j);
        }
    EXPECT_LT(after, 0.5 * jitter);
}

// ---- records, normals, pointers ----

TEST(SrmSmoother, ReferenceNormalsByWhatTheVertexLiesOn) {
    LiftedGrid g;
    AllInOneFaceGroup(g.ref);
    g.ref.FaceGroup(3, {g.ref.p[static_cast<size_t>(g.ref.CellPolygonId(0, 0))]});
    AllInOneFaceGroup(g.tgt);
    g.tgt.Link(KVSRM_MAP_VERTEX, g.tgt.At(1, 1), g.ref.Id(1, 1));
    g.tgt.Link(KVSRM_MAP_FACE, g.tgt.At(3, 3), g.ref.CellPolygonId(3, 3));
    g.ref.ConstEdge(8, {g.ref.At(0, 0), g.ref.At(1, 0), g.ref.At(2, 0)}, 0);
    g.tgt.ConstEdge(8, {g.tgt.At(0, 0), g.tgt.At(1, 0), g.tgt.At(2, 0)}, 0);
    g.tgt.Link(KVSRM_MAP_VERTEX, g.tgt.At(0, 0), g.ref.Id(0, 0));
    g.tgt.Link(KVSRM_MAP_VERTEX, g.tgt.At(2, 0), g.ref.Id(2, 0));
    g.Map();
    Printed([&] { g.s.ProjectConstEdgeVertex(); });
    struct Case {
        const char* name;
        KvShellVertexHandle v;
        size_t entries;
        int firstGroup;
    } cases[] = {
        {"face-linked: its polygon", g.tgt.At(3, 3), 1, 0},
        {"on a const-edge segment: the polygons of that edge", g.tgt.At(1, 0), 1, 3},
        {"vertex-linked: the polygons around its twin", g.tgt.At(1, 1), 6, 3},
        {"nothing known", g.tgt.At(4, 4), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvArray<KvSrmReferenceNormal> list;
        EXPECT_EQ(g.s.GetReferenceNormalList(list, c.v), 1);
        ASSERT_EQ(static_cast<size_t>(list.GetN()), c.entries);
        if (c.entries == 0) continue;
        EXPECT_EQ(list[0].faceGroupId, c.firstGroup);
        ExpectNear(list[0].normal, {0, 0, 1}, 1e-12);
    }
}

// The smoother borrows every target vertex's special-attribute pointer and
// gives the earlier one back when it is destroyed, also after mapping twice;
// a pointer the caller set meanwhile is left to the caller.
TEST(SrmSmoother, SpecialAttributesComeBackOnDestruction) {
    SrmGrid ref(3, 0.0), tgt(3, 0.0);
    std::vector<int> mine(tgt.v.size());
    for (size_t k = 0; k < tgt.v.size(); ++k)
        if (k % 3) tgt.shell.SetSpecialAttributeOfVertex(tgt.v[k], &mine[k]);
    int other = 0;
    KvShellVertexHandle late = nullptr;
    {
        KvShellSrmSmoother s;
        Printed([&] {
            s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
            s.MapTargetToReference(tgt.shell, tgt.ext, ref.shell, ref.ext, nullptr);
        });
        for (size_t k = 0; k < tgt.v.size(); ++k)
            EXPECT_EQ(tgt.shell.GetSpecialAttributeOfVertex(tgt.v[k]), &s.mappingRecord[static_cast<int64_t>(k)]);
        tgt.shell.SetSpecialAttributeOfVertex(tgt.v[4], &other);
        late = tgt.shell.AddVertex({9, 9, 9});
        KvSrmMappingRecord copy;
        EXPECT_EQ(s.SaveTargetVertex(copy, late), 0);
        EXPECT_EQ(s.RestoreTargetVertex(late, copy), 0);
        EXPECT_EQ(s.SaveTargetVertex(copy, tgt.v[4]), 0);
    }
    for (size_t k = 0; k < tgt.v.size(); ++k) {
        const void* want = k == 4 ? static_cast<void*>(&other) : k % 3 ? static_cast<void*>(&mine[k]) : nullptr;
        EXPECT_EQ(tgt.shell.GetSpecialAttributeOfVertex(tgt.v[k]), want) << k;
    }
    EXPECT_EQ(tgt.shell.GetSpecialAttributeOfVertex(late), nullptr);
}

TEST(SrmSmoother, FixedVertexSearchNeedsTheTargetSearchTable) {
    SrmSide t;
    const KvShellVertexHandle a = t.Add({0, 0, 0});
    KvShellSrmSmoother s;
    const std::string out = Printed([&] { EXPECT_EQ(s.FindNearestFixedVertex(t.shell, t.ext, a, 1, 1, 1, 3), nullptr); });
    EXPECT_EQ(out, "KvShellSrmSmoother::FindNearestFixedVertex()\n  Search table is needed.\n");
}

}  // namespace
