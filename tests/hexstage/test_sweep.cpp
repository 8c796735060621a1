// Sweep requests as the option words give them, and the simple sweep that
// grows layers from named face groups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "hexmesh/bulk_store.h"
#include "hexstage/batch_sweep.h"
#include "hexstage/option_parser.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using kvtest::CapturedOutput;
using testing::HasSubstr;
using testing::IsEmpty;

// The parser's return value together with the text it printed; in the tests below 1 stands for
// accepted words and 0 for a parameter error.
struct Parsed {
    int result;
    std::string out;
};

// Feeds the words straight to the parser, with no program name in front, and leaves the parsed
// values in p. The pointers in argv refer to the strings in words, so they hold just while words
// is alive and unchanged.
Parsed Parse(KvHdomBatchParameter& p, const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    testing::internal::CaptureStdout();
    const int r = p.RecognizeCommandParameter(static_cast<int>(argv.size()), argv.data());
    // Text still in the stdio buffer has to reach the captured stream before the capture is read
    // back.
    std::fflush(stdout);
    return {r, testing::internal::GetCapturedStdout()};
}

// The words give a count of groups, then per group its name or id, a number of segments, and that
// many pairs of length and layer height. Both options add to one list, so two groups by name and
// one by id make three entries in the order given.
TEST(SweepRequests, GroupsAreReadInOrderWithTheirSteps) {
    KvHdomBatchParameter p;
    const Parsed r = Parse(p, {"-simplesweepbyname", "2", "wall", "2", "1.0", "0.25", "0.5", "0.5", "top", "0",
                               "-simplesweepbyid", "1", "7", "1", "2", "1", "-nthread", "2"});
    ASSERT_EQ(r.result, 1) << r.out;
    // The echo prints numbers with six decimals and one header per option. A group with no
    // segments still ends its empty list of pairs with a line break, hence the blank line after
    // "top".
    EXPECT_EQ(r.out,
              "Simple Sweep from 2 faces.\nFgId=wall nStep=2\nd=1.000000 h=0.250000 d=0.500000 h=0.500000 \n"
              "FgId=top nStep=0\n\nSimple Sweep from 1 faces.\nFgId=7 nStep=1\nd=2.000000 h=1.000000 \n");
    ASSERT_EQ(p.sweepInfo.GetN(), 3);
    EXPECT_STREQ(p.sweepInfo[0].fgName.GetText(), "wall");
    // A group asked for by name keeps the id -1; the one asked for by id carries that id instead.
    EXPECT_EQ(p.sweepInfo[0].fgId, -1);
    // Segments are stored flat as length, height, length, height, so two segments make four values
    // and steps[1] is the first layer height.
    EXPECT_EQ(p.sweepInfo[0].steps.GetN(), 4);
    EXPECT_EQ(p.sweepInfo[0].steps[1], 0.25);
    EXPECT_EQ(p.sweepInfo[1].steps.GetN(), 0);
    EXPECT_EQ(p.sweepInfo[2].fgId, 7);
    EXPECT_EQ(p.sweepInfo[2].steps[0], 2.0);
    EXPECT_EQ(p.nThread, 2);
    EXPECT_EQ(p.sweep2d, 0);
}

TEST(SweepRequests, ShortOrMalformedGroupsAreParameterErrors) {
    struct Case {
        std::vector<std::string> words;
        const char* named;
    };
    // A missing, non-numeric or negative group count is blamed on the option word, while trouble
    // inside a group is blamed on that group. In the fourth case "wall" announces two segments,
    // which need four numbers, but only two follow.
    const Case cases[] = {
        {{"-simplesweepbyname"}, "-simplesweepbyname"},
        {{"-simplesweepbyname", "x"}, "-simplesweepbyname"},
        {{"-simplesweepbyname", "-1"}, "-simplesweepbyname"},
        {{"-simplesweepbyname", "1", "wall", "2", "1.0", "0.5"}, "wall"},
        {{"-simplesweepbyname", "1", "wall", "1", "1.0", "abc"}, "wall"},
        {{"-simplesweepbyname", "1", "wall", "-3"}, "wall"},
        {{"-simplesweepbyid", "1", "seven", "1", "1.0", "0.5"}, "seven"},
    };
    for (const Case& c : cases) {
        KvHdomBatchParameter p;
        const Parsed r = Parse(p, c.words);
        EXPECT_EQ(r.result, 0) << c.words.size();
        EXPECT_THAT(r.out, HasSubstr(std::string("Command parameter error (") + c.named + ")!\n")) << r.out;
    }
    // Entries past the end of the words read nothing: a huge count stops
    // there.
    KvHdomBatchParameter p;
    // Missing whole groups are accepted, unlike the cases above where a group has begun and its
    // numbers run out.
    const Parsed r = Parse(p, {"-simplesweepbyname", "2000000000"});
    EXPECT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(p.sweepInfo.GetN(), 0);
}

// A unit cube of one hexahedron whose top face (z = 1) is group 4, named
// "wall"; the top face's handle.
KvMeshElem2dHandle CubeWithTopGroup(KvHexDominantMesh& m) {
    // Nodes 4 to 7 of the unit cube are the corners at z = 1, which is why they are picked for the
    // top face below.
    const std::vector<KvMeshNodeHandle> n = kvtest::AddNodes(m, kvtest::UnitCubeCorners());
    m.AddElem3d(KVMESH_HEX, n.data());
    const KvMeshNodeHandle top[4] = {n[4], n[5], n[6], n[7]};
    // Adding the hexahedron has already made its faces, so the top one is looked up by its nodes
    // and not added a second time.
    const KvMeshElem2dHandle face = m.FindElem2dFromNodeList(KVMESH_QUAD, top);
    m.GetFaceGroupProp(m.AddFaceGroup(1, &face, 4))->name.Set("wall");
    return face;
}

// Builds by hand an entry like those the parser makes, with steps as alternating lengths and layer
// heights. The tests give either a name with id -1, or an empty name with a real id.
KvHdomBatchSweepInfo Request(const char* name, int id, const std::vector<double>& steps) {
    KvHdomBatchSweepInfo r;
    r.fgName.Set(name);
    r.fgId = id;
    for (double s : steps) r.steps.Append(s);
    return r;
}

// Heights of the elements, bottom to top, by their lowest z.
std::vector<double> LayerHeights(const KvHexDominantMesh& m) {
    // Pairs of lowest z and height sort by position first, so the result does not depend on the
    // order in which the mesh hands out its elements.
    std::vector<std::pair<double, double>> span;
    // A null handle asks for the first element, and a null result marks the end of the walk.
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        KvVec3 lo, hi;
        m.GetElem3dBoundingBox(lo, hi, h);
        span.push_back({lo.z, hi.z - lo.z});
    }
    std::sort(span.begin(), span.end());
    std::vector<double> out;
    for (auto [z, h] : span) out.push_back(h);
    return out;
}

// Compares sizes first, so the index into expected stays in range. The tolerance absorbs rounding
// from heights such as 1/3 that are found by subtracting coordinates.
MATCHER_P(HeightsNear, expected, "") {
    if (arg.size() != expected.size()) return false;
    for (size_t i = 0; i < arg.size(); ++i)
        if (std::fabs(arg[i] - expected[i]) > 1e-12) return false;
    return true;
}

TEST(SimpleSweep, SegmentsGrowLayersOfTruncatedCountOutwardFromTheGroup) {
    struct Case {
        std::vector<double> steps;
        std::vector<double> heights;  // the cube first
    };
    const double third = 1.0 / 3.0;
    // The layer count is length over height, cut to a whole number, and the length is then shared
    // out evenly. So 1.0 with 0.3 gives 3.33, hence 3 layers of 1/3, and the segment still ends
    // exactly at its full length.
    const Case cases[] = {
        {{1.0, 0.25, 0.5, 0.5}, {1, 0.25, 0.25, 0.25, 0.25, 0.5}},
        {{1.0, 0.3}, {1, third, third, third}},
        // Nothing for a length at the tolerance, a layer higher than the
        // segment, a zero or negative layer height, or a lone length.
        {{1e-6, 1e-7, 0.5, 1.0, 1.0, 0.0, 1.0, -0.5, 1.0}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps.size());
        KvHexDominantMesh m;
        const KvMeshElem2dHandle old = CubeWithTopGroup(m);
        KvHdomBatchSweepInfoList list;
        list.Append(Request("wall", -1, c.steps));
        KvHdomBatchSimpleSweep(m, nullptr, 0, list);
        EXPECT_THAT(LayerHeights(m), HeightsNear(c.heights));
        EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
        double smallest = 0.0;
        kvtest::TotalVolume(m, &smallest);
        // A positive smallest volume shows that no grown element is inverted or flat, which the
        // heights alone would not reveal.
        EXPECT_GT(smallest, 0.0);
        // The last case grows nothing, so there is no new top face to look for.
        if (c.heights.size() > 1) {
            // The group has moved up to the last layer's top face.
            EXPECT_EQ(m.GetElem2dFaceGroupId(old), -1);
            KvArray<KvMeshElem2dHandle> group;
            m.GetFaceGroup(group, m.FindFaceGroup(4));
            int onTop = 0;
            for (auto f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f))
                onTop += m.GetElem2dFaceGroupId(f) == 4 && m.GetElem2dCenter(f).z > 1.0;
            // Exactly one face may carry group 4 above the cube. A higher number would mean that
            // the top of a layer in between had kept the group.
            EXPECT_EQ(onTop, 1);
        }
    }
}

TEST(SimpleSweep, RequestsWithOneDirectionGoTogetherOnTheFirstRequestsSteps) {
    // A second cube beside the first, its top face in group 5: the same
    // direction, so the second request's own steps are not used.
    KvHexDominantMesh m;
    CubeWithTopGroup(m);
    std::vector<KvVec3> corner = kvtest::UnitCubeCorners();
    // Shifting by one in x puts the second cube against the first, with both top faces at z = 1
    // and facing the same way.
    for (KvVec3& c : corner) c.x += 1.0;
    const std::vector<KvMeshNodeHandle> n = kvtest::AddNodes(m, corner);
    m.AddElem3d(KVMESH_HEX, n.data());
    const KvMeshNodeHandle top[4] = {n[4], n[5], n[6], n[7]};
    const KvMeshElem2dHandle face = m.FindElem2dFromNodeList(KVMESH_QUAD, top);
    m.AddFaceGroup(1, &face, 5);
    KvHdomBatchSweepInfoList list;
    list.Append(Request("wall", -1, {1.0, 0.5}));
    // On its own this request would give three layers of height 1. It names its group by id, since
    // group 5 has no name.
    list.Append(Request("", 5, {3.0, 1.0}));
    KvHdomBatchSimpleSweep(m, nullptr, 0, list);
    // Two cubes of height 1 come first, then two layers of 0.5 above both of them. Layers of
    // height 1 further along would show that the second request's steps had been used.
    EXPECT_THAT(LayerHeights(m), HeightsNear(std::vector<double>{1, 1, 0.5, 0.5, 0.5, 0.5}));
}

// A length of 3.0 at height 1.0 makes three layers. Two go to the store, and the third stays in
// the mesh beside the original cube.
TEST(SimpleSweep, WithAStoreOnlyTheLastLayerOfASegmentStaysInTheMesh) {
    KvHexDominantMesh m;
    CubeWithTopGroup(m);
    KvBulkElem3dStore bulk;
    KvHdomBatchSweepInfoList list;
    list.Append(Request("wall", -1, {3.0, 1.0}));
    KvHdomBatchSimpleSweep(m, &bulk, 0, list);
    EXPECT_EQ(bulk.GetNumElem3d(), 2);
    ASSERT_EQ(m.GetNumElem3d(), 2);
    EXPECT_THAT(LayerHeights(m), HeightsNear(std::vector<double>{1, 1}));
    KvVec3 lo, hi;
    m.GetBoundingBox(lo, hi);
    // The cube and any of the layers have height 1, so the heights cannot tell which layer was
    // kept. An upper bound of 1 + 3 = 4 shows that it is the outermost.
    EXPECT_NEAR(hi.z, 4.0, 1e-12);
}

TEST(SimpleSweep, ATinyLayerHeightIsRefusedWithAMessageInsteadOfGrowingWithoutBound) {
    KvHexDominantMesh m;
    CubeWithTopGroup(m);
    KvHdomBatchSweepInfoList list;
    // 1.0 over 1e-9 would ask for a thousand million layers.
    list.Append(Request("wall", -1, {1.0, 1e-9}));
    const std::string out = CapturedOutput([&] { KvHdomBatchSimpleSweep(m, nullptr, 0, list); });
    EXPECT_THAT(out, HasSubstr("skipped"));
    EXPECT_EQ(m.GetNumElem3d(), 1);
}

TEST(SimpleSweep, StageRunsTheSweepWords) {
    KvHexDominantMesh mesh;
    CubeWithTopGroup(mesh);
    const kvtest::StageRun r =
        kvtest::RunStage({"-memIOMesh", "-simplesweepbyname", "1", "wall", "1", "2.0", "1.0"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Simple Sweep from 1 faces.\n"));
    // The original cube and the two layers from 2.0 / 1.0, found in the same mesh object that was
    // handed to the stage.
    EXPECT_EQ(mesh.GetNumHex(), 3);
}

}  // namespace

namespace {

// Faces in the plane y = 0 (x >= 0) as the source group "src", and one
// triangle turned 30 degrees about the z axis on the axis edge from (0,0,0) to
// (0,0,1) as the matching group "cut". Corners are (x, z) pairs.
struct Wedge {
    KvHexDominantMesh mesh;
    // Handles in the order of the faces given, gathered first so that the group can be made from
    // them in one call.
    std::vector<KvMeshElem2dHandle> source;

    // Reuses a node that already lies at the position and adds one otherwise. Without this,
    // neighbouring faces would not share nodes, and the matching face would not meet the source on
    // the same axis edge. It searches all nodes, which is fine for these few.
    KvMeshNodeHandle NodeAt(const KvVec3& p) {
        for (auto h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
            if ((mesh.GetNodePosition(h) - p).Length() < 1e-12) return h;
        return mesh.AddNode(p);
    }
    // The number of corners picks the type: four make a quad, anything else is taken as a
    // triangle.
    KvMeshElem2dHandle Face(const std::vector<KvVec3>& corner) {
        std::vector<KvMeshNodeHandle> n;
        for (const KvVec3& c : corner) n.push_back(NodeAt(c));
        return mesh.AddElem2d(n.size() == 4 ? KVMESH_QUAD : KVMESH_TRI, n.data());
    }
    // Turns the (x, z) pairs into points with y = 0 and makes them group 1. With withMatch false
    // there is no group 2, so a test can check its absence or add a matching face elsewhere on the
    // axis.
    explicit Wedge(const std::vector<std::vector<std::pair<double, double>>>& faces, bool withMatch = true) {
        for (const auto& f : faces) {
            std::vector<KvVec3> corner;
            for (auto [x, z] : f) corner.push_back(KvVec3(x, 0, z));
            source.push_back(Face(corner));
        }
        mesh.GetFaceGroupProp(mesh.AddFaceGroup(static_cast<int>(source.size()), source.data(), 1))->name.Set("src");
        if (!withMatch) return;
        const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
        // The third corner lies 2 from the axis at 30 degrees, about (1.73, 1, 0); the turning
        // angle is read from this face.
        const KvMeshElem2dHandle match = Face({{0, 0, 0}, {0, 0, 1}, {2 * c, 2 * s, 0}});
        mesh.GetFaceGroupProp(mesh.AddFaceGroup(1, &match, 2))->name.Set("cut");
    }
};

std::string Revolve(Wedge& w, const char* name) {
    return CapturedOutput(
        [&] { KvHdomBatchRotationalSweep(w.mesh, KvVec3(0, 0, 0), KvVec3(0, 0, 1), name); });
}

TEST(RotationalSweep, FacesOnAndOffTheAxisTurnIntoTheirElements) {
    struct Case {
        std::vector<std::vector<std::pair<double, double>>> faces;
        int tet, pyramid, prism, hex;
    };
    // Nodes on the axis do not move, so they count once in the new element. A quad with two of
    // them gives 4 + 2 = 6 nodes, a prism, and a triangle with two gives 3 + 1 = 4, a tetrahedron.
    // A quad with one would have 7 nodes, which fits no element, so it becomes a pyramid and a
    // prism.
    const Case cases[] = {
        // A quad with an edge on the axis, and one away from it.
        {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {2, 0}, {2, 1}, {1, 1}}}, 0, 0, 1, 1},
        // A triangle with an edge on the axis, a quad with one node on it.
        {{{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {2, 1}, {1, 2}}}, 1, 1, 1, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        Wedge w(c.faces);
        const std::string out = Revolve(w, "src");
        for (const char* line : {"Source Face src\n", "Matching Face cut\n", "Angle=30.00 degree\n"})
            EXPECT_THAT(out, HasSubstr(line));
        EXPECT_EQ(w.mesh.GetNumTet(), c.tet);
        EXPECT_EQ(w.mesh.GetNumPyramid(), c.pyramid);
        EXPECT_EQ(w.mesh.GetNumPrism(), c.prism);
        EXPECT_EQ(w.mesh.GetNumHex(), c.hex);
        double smallest = 0.0;
        kvtest::TotalVolume(w.mesh, &smallest);
        EXPECT_GT(smallest, 0.0);
        // The turned faces form the matching group; the old cut face is gone.
        int inCut = 0;
        for (auto f = w.mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = w.mesh.FindNextElem2d(f))
            if (w.mesh.GetElem2dFaceGroupId(f) == 2) {
                ++inCut;
                // A face left over from before the sweep would bound no element and show 0 here.
                EXPECT_EQ(w.mesh.GetElem2d(f)->elem3dList.GetN(), 1);
            }
        // In the second case the quad with one node on the axis is split into two triangles, so
        // its turned side counts two faces: 2 + 1 = 3.
        EXPECT_EQ(inCut, static_cast<int>(c.faces.size()) + (i == 1 ? 1 : 0));
    }
}

TEST(RotationalSweep, AQuadWithItsDiagonalOnTheAxisBecomesTwoTetrahedra) {
    // A quad across the axis from (0,0) to (0,2), and beside it a triangle on
    // the axis edge from (0,2) to (0,3) where the matching face meets it.
    Wedge w({{{0, 0}, {1, 1}, {0, 2}, {-1, 1}}, {{0, 2}, {1, 1}, {0, 3}}}, false);
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    // The corner (c, s, 1) is the source corner (1, 1) turned by 30 degrees, so the matching face
    // is the exact image of the triangle above the quad.
    const KvMeshElem2dHandle match = w.Face({{0, 0, 2}, {0, 0, 3}, {c, s, 1}});
    w.mesh.GetFaceGroupProp(w.mesh.AddFaceGroup(1, &match, 2))->name.Set("cut");
    Revolve(w, "src");
    // The axis diagonal cuts the quad into two triangles with an edge on the axis, one tetrahedron
    // each, and the triangle beside it gives the third.
    EXPECT_EQ(w.mesh.GetNumTet(), 3);
    EXPECT_EQ(w.mesh.GetNumElem3d(), 3);
    double smallest = 0.0;
    kvtest::TotalVolume(w.mesh, &smallest);
    EXPECT_GT(smallest, 0.0);
}

TEST(RotationalSweep, StageRunsTheRevolutionWord) {
    Wedge w({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {2, 0}, {2, 1}, {1, 1}}});
    // The six numbers are two points on the axis. The second is at z = 2 here, and the angle still
    // comes out as 30 degrees, so the distance between the points does not matter.
    const kvtest::StageRun r =
        kvtest::RunStage({"-memIOMesh", "-rotationalsweepbyname", "0", "0", "0", "0", "0", "2", "src"}, &w.mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Angle=30.00 degree\n"));
    EXPECT_EQ(w.mesh.GetNumHex(), 1);
    EXPECT_EQ(w.mesh.GetNumPrism(), 1);
}

TEST(RotationalSweep, MissingSourceOrMatchEndsTheRunWith35203) {
    struct Case {
        const char* name;
        bool withMatch;
        const char* detail;
    };
    const Case cases[] = {
        {"nothing", true, "Cannot find a source for solid of revolution."},
        {"src", false, "Cannot find a matching face for solid of revolution."},
    };
    for (const Case& c : cases) {
        Wedge w({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, c.withMatch);
        // Makes a fatal error arrive as an exception that the test can catch. The switch is
        // global, so it is set back below before the next case or test runs.
        KvThrowOnFatalError = 1;
        // Stays empty when nothing is thrown, and the check for the code then fails.
        std::string what;
        testing::internal::CaptureStdout();
        try {
            KvHdomBatchRotationalSweep(w.mesh, KvVec3(0, 0, 0), KvVec3(0, 0, 1), c.name);
        } catch (const KvStdException& e) {
            what = e.what();
        }
        // The text is not needed, but the capture must be closed before another one can start.
        testing::internal::GetCapturedStdout();
        KvThrowOnFatalError = 0;
        EXPECT_THAT(what, testing::StartsWith("35203")) << c.name;
        EXPECT_THAT(what, HasSubstr(c.detail)) << c.name;
    }
}

}  // namespace

namespace {

// A column of three unit hexes along z: bottom face group 1 "inlet", top
// face group 2 "outlet", side faces group 3 "wall".
void Column(KvHexDominantMesh& m) {
    // Four nodes per level, so corner i of level k is n[4 * k + i]. Hexahedron 1 takes nodes 4 to
    // 11 and shares its lower four with hexahedron 0.
    std::vector<KvMeshNodeHandle> n;
    for (int k = 0; k <= 3; ++k)
        for (KvVec3 c : {KvVec3(0, 0, k), KvVec3(0, 1, k), KvVec3(1, 1, k), KvVec3(1, 0, k)}) n.push_back(m.AddNode(c));
    for (int k = 0; k < 3; ++k) {
        KvMeshNodeHandle hex[8];
        for (int i = 0; i < 8; ++i) hex[i] = n[static_cast<size_t>(4 * k + i)];
        m.AddElem3d(KVMESH_HEX, hex);
    }
    std::vector<KvMeshElem2dHandle> groups[3];
    for (auto f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
        // Faces between two hexahedra belong to both and are left out, so just the outside of the
        // column is grouped.
        if (m.GetElem2d(f)->elem3dList.GetN() != 1) continue;
        const double z = m.GetElem2dCenter(f).z;
        // Exact comparison works because the end faces have all corners at the same small whole z.
        // Side faces have centres at 0.5, 1.5 and 2.5 and fall through to the wall.
        groups[z == 0.0 ? 0 : z == 3.0 ? 1 : 2].push_back(f);
    }
    const char* names[3] = {"inlet", "outlet", "wall"};
    for (int g = 0; g < 3; ++g)
        m.GetFaceGroupProp(m.AddFaceGroup(static_cast<int>(groups[g].size()), groups[g].data(), g + 1))
            ->name.Set(names[g]);
}

TEST(Extrusion2d, OneEndIsSweptAcrossTheBodyAndTheFarEndKeepsItsGroup) {
    KvHexDominantMesh mesh;
    Column(mesh);
    const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", "-2dsweepbyname", "1", "outlet"}, &mesh);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Simple Extrusion from 1 faces.\nFgId=outlet\n"));
    EXPECT_THAT(r.out, HasSubstr("FgId 2 mapped to 1\n"));
    // The three stacked hexahedra are replaced by a single one that spans the whole column.
    ASSERT_EQ(mesh.GetNumElem3d(), 1);
    const KvMeshElem3dHandle hex = mesh.FindNextElem3d(KvMeshElem3dHandle());
    KvVec3 lo, hi;
    mesh.GetElem3dBoundingBox(lo, hi, hex);
    EXPECT_NEAR(lo.z, 0.0, 1e-12);
    EXPECT_NEAR(hi.z, 3.0, 1e-12);
    double v = 0.0;
    mesh.GetElem3dVolume(v, hex);
    EXPECT_NEAR(v, 3.0, 1e-12);
    // End faces at their old places with their groups, the sides in the wall
    // group; no face of the old mesh is left.
    std::vector<std::pair<int, double>> grouped;
    for (auto f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f)) {
        EXPECT_EQ(mesh.GetElem2d(f)->elem3dList.GetN(), 1);
        grouped.push_back({mesh.GetElem2dFaceGroupId(f), mesh.GetElem2dCenter(f).z});
    }
    std::sort(grouped.begin(), grouped.end());
    // Sorted by group and then height: one inlet, one outlet and four sides. The side centres are
    // all at 1.5 because each side now runs from 0 to 3, where the old mesh had twelve shorter
    // side faces.
    const std::vector<std::pair<int, double>> expected = {{1, 0.0}, {2, 3.0}, {3, 1.5}, {3, 1.5}, {3, 1.5}, {3, 1.5}};
    EXPECT_EQ(grouped, expected);
}

}  // namespace
