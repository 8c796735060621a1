/*
 * Checks the settings object that collects size, grading, direction and proximity requests for a
 * tensor field, together with the eight-corner regions it stores. A region gets its type first and
 * its corners through Set(), which fills a bounding box and a closed shell; IsInside() then
 * answers by the type. The other tests fill a setting through its Add and Set methods and read the
 * public arrays back, looking at corner order, deep copies, what Initialize() leaves in place and
 * which requests count as local. The two corner tables below are shared by the tests and are never
 * changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "field/tensor_field_setting.h"

namespace {

// The unit cube with its corners in the order a user might give them for a
// cylinder along x: corner 0 to 1 runs along x.
const KvVec3 kCube[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

// A hexahedron leaning along x: its top face is shifted by 1.
const KvVec3 kLeaning[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}};

// The type is stored unchecked, so the cases can hand in values that match no shape. The region is
// returned by value, which is enough because each region has a shell of its own.
KvTensorFieldRegion Region(int type, const KvVec3 corner[8]) {
    KvTensorFieldRegion r;
    r.type = type;
    r.Set(corner);
    return r;
}

// One table covers the three shapes and two unknown types. The unknown types 3 and -1 must answer
// 0 even at the centre of the cube, where each real shape answers 1.
TEST(TensorFieldRegion, InsideTestsByShape) {
    struct Case {
        int type;
        const KvVec3* corner;
        KvVec3 p;
        int inside;
    };
    // The leaning solid at height z covers x from z to z + 1, so at z = 0.9 it spans 0.9 to 1.9:
    // 1.4 is inside and 0.2 is not. The cylinder has radius 0.5 round the line y = z = 0.5; the
    // point (0.5, 0.05, 0.05) lies 0.45·√2 = 0.64 from it. For the ellipsoid, (0.9, 0.9, 0.5)
    // gives 0.8² + 0.8² = 1.28, which is more than 1, while (0.95, 0.5, 0.5) gives 0.81.
    const Case cases[] = {
        {KV_REGION_HEXAHEDRON, kCube, {0.5, 0.5, 0.5}, 1},
        {KV_REGION_HEXAHEDRON, kCube, {1, 0.5, 0.5}, 1},  // on a face
        {KV_REGION_HEXAHEDRON, kCube, {1.1, 0.5, 0.5}, 0},
        {KV_REGION_HEXAHEDRON, kLeaning, {1.4, 0.5, 0.9}, 1},
        {KV_REGION_HEXAHEDRON, kLeaning, {0.2, 0.5, 0.9}, 0},  // in the box, not in the solid
        {KV_REGION_CYLINDER, kCube, {0.5, 0.5, 0.5}, 1},
        {KV_REGION_CYLINDER, kCube, {0.5, 0.99, 0.5}, 1},
        {KV_REGION_CYLINDER, kCube, {0.02, 0.5, 0.5}, 1},  // near an end cap
        {KV_REGION_CYLINDER, kCube, {0.5, 0.05, 0.05}, 0},  // beyond the radius from the axis
        {KV_REGION_CYLINDER, kCube, {1.1, 0.5, 0.5}, 0},
        {KV_REGION_ELLIPSOID, kCube, {0.5, 0.5, 0.5}, 1},
        {KV_REGION_ELLIPSOID, kCube, {0.95, 0.5, 0.5}, 1},
        {KV_REGION_ELLIPSOID, kCube, {1, 1, 1}, 0},
        {KV_REGION_ELLIPSOID, kCube, {0.9, 0.9, 0.5}, 0},
        {3, kCube, {0.5, 0.5, 0.5}, 0},
        {-1, kCube, {0.5, 0.5, 0.5}, 0},
    };
    for (const Case& c : cases) {
        // All cases share one expectation, so the trace is what tells which row failed.
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.p.Txt("%g %g %g"));
        EXPECT_EQ(Region(c.type, c.corner).IsInside(c.p), c.inside);
    }
}

// The top face of the leaning solid reaches x = 2, so the box must come from all eight corners and
// not just from the first four.
TEST(TensorFieldRegion, SetBuildsTheClosedHexahedronAndItsBox) {
    KvTensorFieldRegion r = Region(KV_REGION_HEXAHEDRON, kLeaning);
    EXPECT_EQ(r.min, KvVec3(0, 0, 0));
    EXPECT_EQ(r.max, KvVec3(2, 1, 1));
    EXPECT_EQ(r.shell.GetNumVertex(), 8);
    EXPECT_EQ(r.shell.GetNumPolygon(), 6);
    // Setting again replaces the shell rather than adding to it.
    r.Set(kCube);
    // Eight vertices for six faces means that neighbouring faces share their corners. Had the
    // second Set() added to the first, the counts would be 16 and 12.
    EXPECT_EQ(r.shell.GetNumVertex(), 8);
    EXPECT_EQ(r.shell.GetNumPolygon(), 6);
    EXPECT_EQ(r.max, KvVec3(1, 1, 1));
    // Passing nullptr starts the walk and a null handle ends it. A length of 1 shows that each
    // face has a usable normal after the second Set().
    for (KvShellPolygonHandle p = r.shell.FindNextPolygon(nullptr); p; p = r.shell.FindNextPolygon(p)) {
        KvVec3 n;
        r.shell.GetNormalOfPolygon(n, p);
        EXPECT_NEAR(n.Length(), 1.0, 1e-12);
    }
}

// Pins down what HasLocalSetting() counts. A global grading limit alone leaves it at 0, and
// proximity counts only while it is switched on.
TEST(TensorFieldSetting, OnlySizeRequestsProximityAndMeshRefinementCountAsLocal) {
    KvTensorFieldSetting s;
    EXPECT_EQ(s.HasLocalSetting(), 0);
    s.SetGradLimit(1.2);
    EXPECT_EQ(s.HasLocalSetting(), 0);
    s.SetProximity(1, 0.5, 0.1);
    EXPECT_EQ(s.HasLocalSetting(), 1);
    EXPECT_EQ(s.proximityCoeff, 0.5);
    EXPECT_EQ(s.proximityMinSize, 0.1);
    s.SetProximity(0, 0.5, 0.1);
    EXPECT_EQ(s.HasLocalSetting(), 0);
    // A nonzero switch is stored as 1, so the field can be compared with 1 whatever the caller
    // passed.
    s.SetProximity(7, 0.5, 0.1);
    EXPECT_EQ(s.proximity, 1);

    using Add = std::function<void(KvTensorFieldSetting&)>;
    // Each row makes a single request on a fresh setting, so the answer can come from that request
    // alone. Grading regions, direction boxes and the size cap must not count.
    struct Case {
        const char* what;
        Add add;
        int local;
    };
    const Case cases[] = {
        {"point size", [](KvTensorFieldSetting& b) { b.AddPointSize({1, 2, 3}, 0.5); }, 1},
        {"size box", [](KvTensorFieldSetting& b) { b.AddSizeBox({0, 0, 0}, {1, 1, 1}, 0.5); }, 1},
        {"size region", [](KvTensorFieldSetting& b) { b.AddSizeRegion(kCube, 0.5); }, 1},
        {"mesh refinement", [](KvTensorFieldSetting& b) { b.SetRefineFromMesh("m.srf", 0.1); }, 1},
        {"grading region", [](KvTensorFieldSetting& b) { b.AddGradLimitRegion(kCube, 1.1); }, 0},
        {"direction box", [](KvTensorFieldSetting& b) { b.AddDirectionBox({0, 0, 0}, {1, 1, 1}, {0, 0, 1}, 2); }, 0},
        {"size cap", [](KvTensorFieldSetting& b) { b.SetMaxSizeOverride(4); }, 0},
    };
    for (const Case& c : cases) {
        KvTensorFieldSetting b;
        c.add(b);
        EXPECT_EQ(b.HasLocalSetting(), c.local) << c.what;
    }
}

// Callers may give two opposite corners of a box in any order; the stored min and max are sorted
// for each component separately.
TEST(TensorFieldSetting, BoxesAreStoredByTheirCornersInEitherOrder) {
    KvTensorFieldSetting s;
    s.AddSizeBox({10, 10, 10}, {0, 0, 0}, 2);
    // Only y is reversed here: corners (0, 5, 0) and (1, 0, 1) become min (0, 0, 0) and max (1, 5,
    // 1). Swapping the two corners as a whole would not be enough.
    s.AddSizeBox({0, 5, 0}, {1, 0, 1}, 3);
    ASSERT_EQ(s.sizeBox.GetN(), 2);
    EXPECT_EQ(s.sizeBox[0].min, KvVec3(0, 0, 0));
    EXPECT_EQ(s.sizeBox[0].max, KvVec3(10, 10, 10));
    EXPECT_EQ(s.sizeBox[0].size, 2.0);
    EXPECT_EQ(s.sizeBox[1].min, KvVec3(0, 0, 0));
    EXPECT_EQ(s.sizeBox[1].max, KvVec3(1, 5, 1));

    s.AddDirectionBox({0, 0, 0}, {1, 1, 1}, {0, 0, 5}, 2);
    // A usable direction is stored with unit length, as (0, 0, 5) becomes (0, 0, 1). One of length
    // 1e-9 is kept as given, so readers of the box cannot count on a unit vector.
    s.AddDirectionBox({1, 1, 1}, {0, 0, 0}, {0, 1e-9, 0}, 3);
    ASSERT_EQ(s.directionBox.GetN(), 2);
    EXPECT_EQ(s.directionBox[0].max, KvVec3(1, 1, 1));
    EXPECT_EQ(s.directionBox[0].direction, KvVec3(0, 0, 1));
    EXPECT_EQ(s.directionBox[0].scaling, 2.0);
    EXPECT_EQ(s.directionBox[1].min, KvVec3(0, 0, 0));
    EXPECT_EQ(s.directionBox[1].direction, KvVec3(0, 1e-9, 0)) << "too short to normalise";

    // Regions keep their type and value; the form without a type is plain.
    s.AddGradLimitRegion(kCube, 1.1);
    s.AddGradLimitRegion(KV_REGION_ELLIPSOID, kCube, 1.3);
    s.AddSizeRegion(KV_REGION_CYLINDER, kCube, 0.25);
    ASSERT_EQ(s.gradLimitRegion.GetN(), 2);
    EXPECT_EQ(s.gradLimitRegion[0].type, KV_REGION_HEXAHEDRON);
    EXPECT_EQ(s.gradLimitRegion[1].type, KV_REGION_ELLIPSOID);
    EXPECT_EQ(s.gradLimitRegion[1].value, 1.3);
    ASSERT_EQ(s.sizeRegion.GetN(), 1);
    EXPECT_EQ(s.sizeRegion[0].type, KV_REGION_CYLINDER);
    EXPECT_EQ(s.sizeRegion[0].value, 0.25);
    // The shell is built from the corners for a cylinder too, so it has the six faces of the
    // hexahedron and not a round surface.
    EXPECT_EQ(s.sizeRegion[0].shell.GetNumPolygon(), 6);
}

// Regions hold a shell, so a copy has to duplicate it. The test alters the copy in three ways, by
// new corners, a new value and an emptied shell, and then finds the source unchanged.
TEST(TensorFieldSetting, CopiedRegionsAreIndependent) {
    KvTensorFieldSetting source;
    source.AddSizeRegion(kCube, 0.5);
    source.AddSizeRegion(kLeaning, 0.7);
    KvTensorFieldSetting copy;
    copy = source;
    ASSERT_EQ(copy.sizeRegion.GetN(), 2);
    EXPECT_EQ(copy.sizeRegion[1].IsInside({1.4, 0.5, 0.9}), 1);
    copy.sizeRegion[0].Set(kLeaning);
    copy.sizeRegion[0].value = 9;
    copy.sizeRegion[1].shell.CleanUp();
    EXPECT_EQ(source.sizeRegion[0].value, 0.5);
    EXPECT_EQ(source.sizeRegion[0].IsInside({0.5, 0.5, 0.5}), 1);
    EXPECT_EQ(source.sizeRegion[0].max, KvVec3(1, 1, 1));
    EXPECT_EQ(source.sizeRegion[1].shell.GetNumPolygon(), 6);
    EXPECT_EQ(source.sizeRegion[1].IsInside({1.4, 0.5, 0.9}), 1);

    // The copy constructor is checked apart from assignment, and in the other direction: here the
    // source is emptied and the copy must keep its faces.
    const KvTensorFieldSetting constructed(source);
    source.sizeRegion[0].shell.CleanUp();
    EXPECT_EQ(constructed.sizeRegion[0].shell.GetNumPolygon(), 6);
}

// Initialize() is not a full reset. Everything is filled first, so that a member which is still
// set afterwards was really kept and not just empty from the start.
TEST(TensorFieldSetting, InitializeKeepsDirectionBoxesExcludedGroupsAndRefinementSize) {
    KvTensorFieldSetting s;
    s.SetGradLimit(1.2);
    s.SetMaxSizeOverride(3);
    s.AddGradLimitRegion(kCube, 1.1);
    s.AddSizeBox({0, 0, 0}, {1, 1, 1}, 2);
    s.AddSizeRegion(kCube, 2);
    s.AddPointSize({0, 0, 0}, 2);
    s.AddDirectionBox({0, 0, 0}, {1, 1, 1}, {1, 0, 0}, 2);
    s.SetProximity(1, 0.5, 0.1);
    s.AddProximityExcludedFaceGroup("inlet");
    s.SetRefineFromMesh("mesh.srf", 0.3);
    s.Initialize();
    EXPECT_EQ(s.gradLimit, 0.0);
    EXPECT_EQ(s.maxSizeOverride, 0.0);
    EXPECT_EQ(s.gradLimitRegion.GetN(), 0);
    EXPECT_EQ(s.sizeBox.GetN(), 0);
    EXPECT_EQ(s.sizeRegion.GetN(), 0);
    EXPECT_EQ(s.pointSize.GetN(), 0);
    EXPECT_EQ(s.proximity, 0);
    // The two proximity values go back to 1, not to 0 like the limits above.
    EXPECT_EQ(s.proximityCoeff, 1.0);
    EXPECT_EQ(s.proximityMinSize, 1.0);
    EXPECT_EQ(s.refineFromMesh, 0);
    EXPECT_STREQ(s.refineFromMeshFile.GetText(), "");
    EXPECT_EQ(s.HasLocalSetting(), 0);
    // These three outlive Initialize(), so a setting that is used again still carries its
    // direction boxes, excluded groups and refinement size.
    EXPECT_EQ(s.directionBox.GetN(), 1);
    EXPECT_EQ(s.proximityExcludedFaceGroup.GetN(), 1);
    EXPECT_EQ(s.refineFromMeshMinSize, 0.3);
    // A region added after emptying is built afresh.
    s.AddSizeRegion(kLeaning, 4);
    ASSERT_EQ(s.sizeRegion.GetN(), 1);
    EXPECT_EQ(s.sizeRegion[0].shell.GetNumPolygon(), 6);
    // The point lies inside the cube that was added before Initialize() but outside the leaning
    // solid. A shell left over from the old region would answer 1.
    EXPECT_EQ(s.sizeRegion[0].IsInside({0.2, 0.5, 0.9}), 0);
}

TEST(TensorFieldSetting, ExcludedFaceGroupTableHoldsExactlyTheNames) {
    KvTensorFieldSetting s;
    s.AddProximityExcludedFaceGroup("wall");
    s.AddProximityExcludedFaceGroup("Inlet");
    KvSortedStringTable table;
    // The table is filled beforehand with a list ended by nullptr, to show that making it again
    // drops the old names.
    const char* stale[] = {"old", nullptr};
    table.Make(stale, nullptr);
    ASSERT_EQ(s.MakeExcludedFaceGroupTable(table), KVOK);
    EXPECT_EQ(table.FindIndex("old"), -1);
    // The index follows the order of adding: "wall" is 0 although "Inlet" sorts before it in
    // ASCII. Case matters too, so "inlet" is not found.
    EXPECT_EQ(table.FindIndex("wall"), 0);
    EXPECT_EQ(table.FindIndex("Inlet"), 1);
    EXPECT_EQ(table.FindIndex("inlet"), -1);
}

}  // namespace
