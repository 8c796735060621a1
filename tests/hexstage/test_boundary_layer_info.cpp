/*
 * Tests the two functions that write boundary layer values into the face groups of a mesh. The
 * fixture loads three groups with known values, sends command words through the real parser, hands
 * the parsed requests to KvHdomBatchApplyBoundaryLayerInfo and reads the groups back. The last
 * test calls KvHdomBatchSetShellExtrusionLayer, which takes no requests and derives the first
 * thickness from the mesh itself. Both functions change the mesh in place, so a test that applies
 * several request lists must restore the groups between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/boundary_layer_info.h"

namespace {

// The four layer values of a group as one comparable unit. The defaulted comparison is exact even
// for the doubles, which works because the tests compare values that are stored and read back, or
// results such as 0.5 that are exact in binary.
struct Layers {
    int nLayer;
    double first;
    int type;
    double ratio;
    bool operator==(const Layers&) const = default;
};

// GoogleTest finds this operator through the type's own namespace and uses it to print both sides
// of a failed comparison. Without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Layers& l) {
    return os << "(" << l.nLayer << ", " << l.first << ", " << l.type << ", " << l.ratio << ")";
}

// Three face groups whose names differ only by a suffix or by case, each on
// one triangle and loaded with layer values of its own.
class ThreeGroupMesh : public testing::Test {
protected:
    // The order is layer count, first thickness, growth type, growth ratio. No two groups share
    // the same set of values, so a request that lands on the wrong group is visible.
    static constexpr Layers kLoaded[3] = {{2, 0.2, 1, 1.5}, {5, 0.05, 1, 1.25}, {-1, 0.0, 0, 0.0}};
    // The ids differ from the array positions 0 to 2, so code that mistook one for the other would
    // miss the groups.
    static constexpr int kId[3] = {3, 7, 9};
    const char* const kName[3] = {"Inlet", "Inlet2", "inlet"};

    KvHexDominantMesh mesh;

    void SetUp() override {
        for (int g = 0; g < 3; ++g) {
            KvMeshNodeHandle n[3] = {mesh.AddNode(KvVec3(g, 0, 0)), mesh.AddNode(KvVec3(g + 1, 0, 0)),
                                     mesh.AddNode(KvVec3(g, 1, 0))};
            KvMeshElem2dHandle face = mesh.AddElem2d(KVMESH_TRI, n);
            KvMeshFaceGroupItem* item = mesh.AddFaceGroup(1, &face, kId[g]);
            ASSERT_NE(item, nullptr);
            KvMeshFaceGroupProp& p = item->payload;
            p.SetName(kName[g]);
            p.nLayer = kLoaded[g].nLayer;
            p.firstLayerThickness = kLoaded[g].first;
            p.layerGrowthType = kLoaded[g].type;
            p.layerGrowthRatio = kLoaded[g].ratio;
        }
    }

    // Looks the group up by id on every call, so it reports what the mesh holds now. All three ids
    // must exist, since the lookup result is dereferenced unchecked; SetUp asserts that each group
    // was made.
    Layers Of(int g) {
        const KvMeshFaceGroupProp& p = mesh.FindFaceGroup(kId[g])->payload;
        return {p.nLayer, p.firstLayerThickness, p.layerGrowthType, p.layerGrowthRatio};
    }

    // Parses the words as the stage does and applies the requests.
    void Apply(const std::vector<std::string>& words) {
        // These pointers refer to the strings in words, which the caller keeps alive until this
        // function returns.
        std::vector<const char*> argv;
        for (const std::string& w : words) argv.push_back(w.c_str());
        KvHdomBatchParameter param;
        // A failed ASSERT leaves only this helper. The calling test still goes on to compare the
        // groups and restore them, so a parse error also shows up as unexpected layer values.
        ASSERT_EQ(param.RecognizeCommandParameter(static_cast<int>(argv.size()), argv.data()), 1);
        // Capturing starts after the parse, so the empty text expected below concerns the apply
        // step alone, including the cases whose name or id matches no group.
        testing::internal::CaptureStdout();
        KvHdomBatchApplyBoundaryLayerInfo(mesh, param.blayerInfo.GetN(), param.blayerInfo.GetArray());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing is reported
    }
};

TEST_F(ThreeGroupMesh, RequestsChangeExactlyTheGroupsTheyAddress) {
    const Layers inlet{3, 0.01, 1, 1.2};
    const Layers byId{2, 0.5, 1, 1.1};
    struct Case {
        const char* what;
        std::vector<std::string> words;
        Layers expected[3];
    };
    // A request is its word followed by five values: the name or id, then count, first thickness,
    // type and ratio in the order of Layers. In the duplicate cases the rule depends on the kind:
    // for the name "inlet" the count 3 of the first request stays, while for id 9 the count 2 of
    // the last one does.
    const Case cases[] = {
        {"a name matches whole and case-sensitive",
         {"-fgnameblayer", "Inlet", "3", "0.01", "1", "1.2"},
         {inlet, kLoaded[1], kLoaded[2]}},
        {"a prefix of a name matches nothing",
         {"-fgnameblayer", "Inle", "3", "0.01", "1", "1.2"},
         {kLoaded[0], kLoaded[1], kLoaded[2]}},
        {"an id beats a name given before it",
         {"-fgnameblayer", "Inlet2", "4", "0.3", "1", "1.3", "-fgidblayer", "7", "2", "0.5", "1", "1.1"},
         {kLoaded[0], byId, kLoaded[2]}},
        {"an id beats a name given after it",
         {"-fgidblayer", "7", "2", "0.5", "1", "1.1", "-fgnameblayer", "Inlet2", "4", "0.3", "1", "1.3"},
         {kLoaded[0], byId, kLoaded[2]}},
        {"a negative id is ignored",
         {"-fgidblayer", "-7", "2", "0.5", "1", "1.1", "-fgidblayer", "-1", "2", "0.5", "1", "1.1"},
         {kLoaded[0], kLoaded[1], kLoaded[2]}},
        {"a group the mesh does not have",
         {"-fgnameblayer", "Outlet", "3", "0.01", "1", "1.2", "-fgidblayer", "42", "2", "0.5", "1", "1.1"},
         {kLoaded[0], kLoaded[1], kLoaded[2]}},
        {"zero layers override the loaded count",
         {"-fgidblayer", "3", "0", "0", "0", "0"},
         {{0, 0.0, 0, 0.0}, kLoaded[1], kLoaded[2]}},
        {"of two requests for one name the first applies",
         {"-fgnameblayer", "inlet", "3", "0.01", "1", "1.2", "-fgnameblayer", "inlet", "4", "0.3", "1", "1.3"},
         {kLoaded[0], kLoaded[1], inlet}},
        {"of two requests for one id the last applies",
         {"-fgidblayer", "9", "4", "0.3", "1", "1.3", "-fgidblayer", "9", "2", "0.5", "1", "1.1"},
         {kLoaded[0], kLoaded[1], byId}},
        {"requests for every group at once",
         {"-fgnameblayer", "Inlet", "3", "0.01", "1", "1.2", "-fgidblayer", "7", "2", "0.5", "1", "1.1",
          "-fgnameblayer", "inlet", "3", "0.01", "1", "1.2"},
         {inlet, byId, inlet}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Apply(c.words);
        for (int g = 0; g < 3; ++g) EXPECT_EQ(Of(g), c.expected[g]) << kName[g];
        // Put the loaded values back for the next case.
        for (int g = 0; g < 3; ++g) {
            // All cases run on the one mesh built by SetUp, so whatever a request wrote would
            // otherwise count as the loaded values of the next case.
            KvMeshFaceGroupProp& p = mesh.FindFaceGroup(kId[g])->payload;
            p.nLayer = kLoaded[g].nLayer;
            p.firstLayerThickness = kLoaded[g].first;
            p.layerGrowthType = kLoaded[g].type;
            p.layerGrowthRatio = kLoaded[g].ratio;
        }
    }
}

TEST_F(ThreeGroupMesh, NoRequestsChangeNothing) {
    // With a count of zero the array pointer may be null.
    KvHdomBatchApplyBoundaryLayerInfo(mesh, 0, nullptr);
    for (int g = 0; g < 3; ++g) EXPECT_EQ(Of(g), kLoaded[g]);
}

TEST(ShellExtrusionLayer, HalfTheMeanEdgeLengthOfEachGroup) {
    KvHexDominantMesh mesh;
    auto node = [&](double x, double y) { return mesh.AddNode(KvVec3(x, y, 0)); };
    // Group 4: two unit squares sharing an edge (counted once per face).
    KvMeshNodeHandle a = node(0, 0), b = node(1, 0), c = node(2, 0), d = node(2, 1), e = node(1, 1), f = node(0, 1);
    // The shared edge b-e enters the mean twice, giving 8 edge lengths of 1 over two faces. The
    // mean is 1 and the first layer is 0.5.
    KvMeshNodeHandle q1[4] = {a, b, e, f}, q2[4] = {b, c, d, e};
    KvMeshElem2dHandle squares[2] = {mesh.AddElem2d(KVMESH_QUAD, q1), mesh.AddElem2d(KVMESH_QUAD, q2)};
    KvMeshFaceGroupItem* unit = mesh.AddFaceGroup(2, squares, 4);
    // Group 6: one right triangle with legs 3 and 4.
    KvMeshNodeHandle t[3] = {node(10, 0), node(13, 0), node(10, 4)};
    KvMeshElem2dHandle tri = mesh.AddElem2d(KVMESH_TRI, t);
    KvMeshFaceGroupItem* right = mesh.AddFaceGroup(1, &tri, 6);
    // Group 8: no faces.
    KvMeshFaceGroupItem* empty = mesh.CreateFaceGroup(8);
    ASSERT_TRUE(unit && right && empty);
    empty->payload.nLayer = 4;
    empty->payload.firstLayerThickness = 0.25;
    // A request made earlier is replaced.
    unit->payload.nLayer = 7;
    // Both values differ from the 1 layer and 1.1 ratio expected afterwards, so the comparison
    // fails if the function leaves an existing request alone.
    unit->payload.layerGrowthRatio = 1.7;

    testing::internal::CaptureStdout();
    KvHdomBatchSetShellExtrusionLayer(mesh);
    const std::string out = testing::internal::GetCapturedStdout();

    // One line is printed for each group that has faces, group 4 before group 6. Group 8 prints
    // nothing.
    EXPECT_EQ(out, "First Layer=0.500000\nFirst Layer=2.000000\n");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((Layers{unit->payload.nLayer, unit->payload.firstLayerThickness, unit->payload.layerGrowthType,
                      unit->payload.layerGrowthRatio}),
              (Layers{1, 0.5, 1, 1.1}));
    EXPECT_EQ(right->payload.nLayer, 1);
    EXPECT_DOUBLE_EQ(right->payload.firstLayerThickness, 2.0);  // (3 + 4 + 5) / 3 / 2
    EXPECT_EQ(right->payload.layerGrowthType, 1);
    EXPECT_EQ(right->payload.layerGrowthRatio, 1.1);
    // The group without faces has no mean edge length and keeps its values.
    EXPECT_EQ(empty->payload.nLayer, 4);
    EXPECT_EQ(empty->payload.firstLayerThickness, 0.25);
}

}  // namespace
