/*
 * Checks the MS3 text format in both directions: what SaveMs3 writes, what LoadMs3 restores, and
 * how both work with a separate store for volume elements. The main test saves a mesh holding many
 * kinds of record, loads it, saves again and expects the text to settle; the others feed short
 * handwritten files or check where long records break. Node, face and element numbers in the text
 * are positions in the file counted from 0, while group and volume ids are free numbers. Loading
 * replaces the mesh unless append is set, and then the file's ids are shifted past those in use.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/text_stream.h"
#include "hexmesh/bulk_store.h"
#include "meshio/ms3_record.h"
#include "tests/meshio/meshio_fixtures.h"

namespace {

using kvtest::TempPath;

std::string Save(KvHexDominantMesh& m) {
    TempPath file(".ms3");
    EXPECT_EQ(m.SaveMs3(file.c_str(), nullptr), KVOK);
    return kvtest::ReadFile(file.str());
}

// Reads MS3 text into the mesh (replacing it unless append); the result and
// what was printed.
KVRESULT Load(KvHexDominantMesh& m, const std::string& text, int append = 0, std::string* out = nullptr) {
    TempPath file(".ms3");
    kvtest::WriteFile(file.str(), text);
    testing::internal::CaptureStdout();
    KVRESULT r = m.LoadMs3(file.c_str(), nullptr, append);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return r;
}

// Lines per record keyword ("#" for comments, "" for empty lines).
std::map<std::string, int> RecordCounts(const std::string& text) {
    // Keyed by the text before the first blank. A line without a blank is its own key, because
    // substr then takes the whole line.
    std::map<std::string, int> count;
    for (const std::string& line : kvtest::Lines(text)) {
        if (line.empty()) {
            ++count[""];
            continue;
        }
        ++count[line.substr(0, line.find(' '))];
    }
    return count;
}

// Counts from 0 in the mesh's own walking order, starting again from the first node at each call.
// Returns a null handle when the mesh has n nodes or fewer.
KvMeshNodeHandle NthNode(const KvHexDominantMesh& m, int n) {
    KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle());
    while (n-- > 0 && !h.IsNull()) h = m.FindNextNode(h);
    return h;
}

// Node groups and Y records refer to nodes by this key and not by handle, so the mesh built below
// needs it.
uint32_t KeyOf(const KvHexDominantMesh& m, KvMeshNodeHandle h) { return m.GetNode(h)->searchKey; }

// The mixed mesh with one of every record the format carries.
void BuildRichMesh(KvHexDominantMesh& m) {
    kvtest::BuildMixedMesh(m);
    // The line feed and the carriage return are there on purpose: each is written as '$', which
    // keeps the comment on one line.
    m.SetCommandText("kvmesh --HDM\nsecond line\r");
    auto faces = kvtest::BoundaryFaces(m);
    // The two groups below take 18 and 2 faces from this list.
    ASSERT_GE(faces.size(), 20u);
    // Eighteen faces are more than one FG line takes, so this group also tests the continuation
    // line.
    KvMeshFaceGroupItem* inlet = m.AddFaceGroup(18, faces.data(), 0);
    KvMeshFaceGroupItem* wall = m.AddFaceGroup(2, faces.data() + 18, 5);
    KvMeshFaceGroupProp& p = inlet->payload;
    // The double quotes come back as single ones, since the name is written between double quotes.
    p.SetName("in \"let\"");
    p.shellElemFlag = 1;
    p.ms3Value[0] = 2.5;
    p.ms3Value[1] = 0.125;
    p.ms3Value[2] = -3.0;
    p.nLayer = 3;
    p.firstLayerThickness = 0.01;
    p.layerGrowthType = 1;
    p.layerGrowthRatio = 1.2;

    // Volume 4 is bounded by both groups and volume 7 by the wall alone.
    KvMeshFaceGroupItem* both[2] = {inlet, wall};
    KvMeshVolumeItem* volume = m.AddVolume(2, both, 4);
    m.SetVolumeName(volume, "fluid");
    m.AddVolume(1, &wall, 7);
    int i = 0;
    // Elements 0, 3, 6, 9 and 12 go to volume 7 and the other ten of the fifteen to volume 4; the
    // round-trip test counts them.
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h), ++i)
        m.GetElem3d(h)->volumeId = i % 3 == 0 ? 7 : 4;

    KvMeshNodeGroupItem* g0 = m.CreateNodeGroup();
    // Forty entries from 21 nodes, so nodes repeat within the group, and the list is too long for
    // one NG line.
    for (int k = 0; k < 40; ++k) g0->payload.nodeKey.Append(static_cast<int32_t>(KeyOf(m, NthNode(m, k % 21))));
    m.CreateNodeGroup();  // empty: takes its number, writes nothing
    KvMeshNodeGroupItem* g2 = m.CreateNodeGroup();
    g2->payload.nodeKey.Append(static_cast<int32_t>(KeyOf(m, NthNode(m, 3))));

    // Each marker list keeps its count apart from its array, so the two have to be set together.
    KvMeshMarkerLists& mk = m.markers;
    mk.nC = 3;
    for (int k = 0; k < 3; ++k) mk.c[k] = NthNode(m, k);
    mk.nE = 1;
    for (int k = 0; k < 5; ++k) mk.e[0][k] = NthNode(m, k + 1);
    mk.nQ = 1;
    mk.qLength[0] = 7;
    // Nodes 20 down to 14: the falling order would show a writer or reader that sorted the list.
    for (int k = 0; k < 7; ++k) mk.q[0][k] = NthNode(m, 20 - k);
    mk.nT = 1;
    mk.tLength[0] = 2;
    mk.t[0][0] = NthNode(m, 4);
    mk.t[0][1] = NthNode(m, 5);

    for (int k = 0; k < 21; ++k) m.GetNode(NthNode(m, k))->SetKind(k % 4);

    const int kinds[3] = {KVMESH_Y_NODE, KVMESH_Y_EDGE, KVMESH_Y_FACE};
    for (int k = 0; k < 3; ++k) {
        KvMeshYRecordItem* y = m.yRecordList.Create();
        y->payload.type = kinds[k];
        y->payload.nodeKey = static_cast<int32_t>(KeyOf(m, NthNode(m, 10 + k)));
        y->payload.value1 = 100 + k;
        // One negative value among zeros, to see that the sign survives.
        y->payload.value2 = k == 1 ? -7 : 0;
    }

    KvMeshNodeHandle loaded = NthNode(m, 12);
    // Flags 0x1 and 0x4 mark x and z of the first vector as given. The 9.0 in y has no flag, so it
    // does not count as given.
    m.SetLoading(loaded, 0x5, KvVec3(1.5, 9.0, 0.25), KvVec3());
    loaded = NthNode(m, 12);
    // The same node again, now with z of the second vector. The round-trip test expects a single
    // loading after reading back.
    m.SetLoading(loaded, 0x20, KvVec3(), KvVec3(0.0, 0.0, -2.0));

    KvMeshFrontBackPairItem* pair = m.CreateFrontBackPair();
    pair->payload.label = 3;
    pair->payload.front.Append(inlet);
    pair->payload.back.Append(wall);
    // The inlet stands on both sides of the pair, so the reader has to keep front and back apart.
    pair->payload.back.Append(inlet);

    KvMeshEdgeHandle edge = m.FindNextEdge(KvMeshEdgeHandle());
    const KvMeshEdge* e = m.GetEdge(edge);
    // A node in the middle of an edge, which belongs to the edge and not to the corner list of an
    // element.
    KvMeshNodeHandle mid = m.AddNode(KvVec3(9, 9, 9));
    e->AddMidNode(&m, mid);

    // A named const edge around one face of the inlet.
    KvMeshNodeHandle ring[4];
    const int n = m.GetElem2d(faces[0])->GetNodeList(ring);
    // The step from the last node back to the first closes the ring, so every side of the face
    // gets the id.
    for (int k = 0; k < n; ++k) {
        KvMeshEdgeHandle edge;
        ASSERT_TRUE(m.FindEdgeByNodes(edge, ring[k], ring[(k + 1) % n]));
        m.SetEdgeConstEdgeId(edge, 2);
    }
    // The edges carry just the number 2; the name is kept once, in the item with that number.
    m.CreateConstEdge(2)->payload.name.Set("ridge \"one\"");
}

}  // namespace

TEST(Ms3, RoundTripIsStableAndKeepsEveryRecord) {
    KvHexDominantMesh mesh;
    BuildRichMesh(mesh);
    const std::string first = Save(mesh);
    KvHexDominantMesh a, b;
    ASSERT_EQ(Load(a, first), KVOK);
    const std::string second = Save(a);
    ASSERT_EQ(Load(b, second), KVOK);
    const std::string third = Save(b);
    // The second and third texts are compared and not the first, which has a command line that
    // loading drops. From the second on, saving and loading must change nothing.
    EXPECT_EQ(second, third);
    // The command line is a comment: written, not read back.
    auto firstCounts = RecordCounts(first);
    EXPECT_EQ(firstCounts["#CMD:"], 1);
    firstCounts.erase("#CMD:");
    EXPECT_EQ(firstCounts, RecordCounts(second));

    // What the records restore.
    EXPECT_EQ(kvtest::SortedSolids(b), kvtest::SortedSolids(mesh));
    EXPECT_EQ(b.GetNumNode(), mesh.GetNumNode());
    auto counts = RecordCounts(first);
    EXPECT_NE(first.find("#CMD: kvmesh --HDM$second line$\n"), std::string::npos);
    EXPECT_EQ(counts["FG"], 3);  // 18 faces on two lines, 2 on one
    EXPECT_EQ(counts["SE"], 2);
    EXPECT_EQ(counts["NG"], 3);  // 40 nodes on two lines, the third group on one
    EXPECT_EQ(counts["3V"], 2);
    EXPECT_NE(first.find("FI 0 \"in 'let'\"\n"), std::string::npos);
    KvMeshFaceGroupItem* inlet = b.FindFaceGroup(0);
    ASSERT_NE(inlet, nullptr);
    EXPECT_STREQ(inlet->payload.name.GetText(), "in 'let'");
    EXPECT_EQ(inlet->payload.shellElemFlag, 1);
    EXPECT_DOUBLE_EQ(inlet->payload.ms3Value[1], 0.125);
    EXPECT_EQ(inlet->payload.nLayer, 3);
    EXPECT_EQ(inlet->payload.layerGrowthType, 1);
    KvArray<KvMeshElem2dHandle> members;
    b.GetFaceGroup(members, inlet);
    EXPECT_EQ(members.GetN(), 18);
    std::map<int, int> volumeCount;
    for (KvMeshElem3dHandle h = b.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = b.FindNextElem3d(h))
        ++volumeCount[b.GetElem3d(h)->volumeId];
    EXPECT_EQ(volumeCount, (std::map<int, int>{{4, 10}, {7, 5}}));
    EXPECT_EQ(b.volumeList.GetN(), 2);
    EXPECT_EQ(b.yRecordList.GetN(), 3);
    EXPECT_EQ(b.loadingList.GetN(), 1);
    EXPECT_EQ(b.markers.nC, 3);
    EXPECT_EQ(b.markers.nQ, 1);
    EXPECT_EQ(b.markers.qLength[0], 7);
    EXPECT_EQ(b.frontBackPairList.GetN(), 1);
    // Passing null to the FindNext calls asks for the first item.
    const KvMeshFrontBackPair& pair = b.FindNextFrontBackPair(nullptr)->payload;
    EXPECT_EQ(pair.label, 3);
    EXPECT_EQ(pair.front.GetN(), 1);
    EXPECT_EQ(pair.back.GetN(), 2);
    EXPECT_EQ(counts["GE"], 1);
    ASSERT_EQ(b.constEdgeList.GetN(), 1);
    EXPECT_STREQ(b.FindNextConstEdge(nullptr)->payload.name.GetText(), "ridge 'one'");
    int withId = 0;
    for (KvMeshEdgeHandle h = b.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = b.FindNextEdge(h))
        withId += b.GetEdgeConstEdgeId(h) == 2;
    // The ring was laid around a face with four nodes, so four edges carry the id.
    EXPECT_EQ(withId, 4);
}

TEST(Ms3, LongConstEdgeChainsGoOnWithTheirLastNode) {
    // A strip of 19 x 1 triangles pairs; the 20 nodes along y = 0 are one chain.
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> low, high;
    for (int i = 0; i < 20; ++i) {
        low.push_back(m.AddNode(KvVec3(i, 0, 0)));
        high.push_back(m.AddNode(KvVec3(i, 1, 0)));
    }
    for (int i = 0; i + 1 < 20; ++i) {
        // Both triangles of a cell share the diagonal from low[i + 1] to high[i] and turn the same
        // way.
        KvMeshNodeHandle a[3] = {low[i], low[i + 1], high[i]};
        KvMeshNodeHandle b[3] = {low[i + 1], high[i + 1], high[i]};
        m.AddElem2d(KVMESH_TRI, a);
        m.AddElem2d(KVMESH_TRI, b);
        KvMeshEdgeHandle edge;
        ASSERT_TRUE(m.FindEdgeByNodes(edge, low[i], low[i + 1]));
        // Nineteen edges between 20 nodes, all along y = 0 and joined end to end.
        m.SetEdgeConstEdgeId(edge, 6);
    }
    m.CreateConstEdge(6)->payload.name.Set("floor");
    const std::string text = Save(m);
    std::vector<std::vector<std::string_view>> ge;
    // The words collected in ge are views into these strings. The vector must therefore stay alive
    // while ge is read, and the loop must take the lines by reference.
    const auto lines = kvtest::Lines(text);
    for (const std::string& line : lines) {
        if (line.rfind("GE ", 0) != 0) continue;
        std::vector<std::string_view> w;
        KvMs3SplitLine(line, w);
        ge.push_back(w);
    }
    ASSERT_EQ(ge.size(), 2u);
    EXPECT_EQ(ge[0].size(), 18u);      // GE, id, 16 nodes
    EXPECT_EQ(ge[1].size(), 7u);       // GE, id, the 16th node again and the last 4
    // The repeated node is what keeps the chain whole: 16 nodes give 15 edges and the next 5 give
    // 4, together 19. Without the repeat, the edge between the 16th and 17th node would be lost.
    EXPECT_EQ(ge[1][2], ge[0][17]);
    KvHexDominantMesh back;
    ASSERT_EQ(Load(back, text), KVOK);
    // Shows that a load clears the const edges of the one before; otherwise the list checked below
    // could hold two.
    ASSERT_EQ(Load(back, text), KVOK);  // a second read into the same object
    int withId = 0;
    for (KvMeshEdgeHandle h = back.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = back.FindNextEdge(h))
        withId += back.GetEdgeConstEdgeId(h) == 6;
    EXPECT_EQ(withId, 19);
    ASSERT_EQ(back.constEdgeList.GetN(), 1);
    EXPECT_STREQ(back.FindNextConstEdge(nullptr)->payload.name.GetText(), "floor");
}

// A group without faces gets no FG line. Its SE line is written, but on reading neither the shell
// flag nor the name comes back; the group exists again through its layer data alone.
TEST(Ms3, FaceGroupWithoutFacesComesBackWithItsLayersOnly) {
    KvHexDominantMesh m;
    m.AddNode(KvVec3());
    KvMeshFaceGroupProp& p = m.CreateFaceGroup(9)->payload;
    p.SetName("unused");
    p.shellElemFlag = 1;
    p.nLayer = 2;
    p.firstLayerThickness = 0.5;
    const std::string text = Save(m);
    EXPECT_EQ(text.find("FG "), std::string::npos);
    EXPECT_NE(text.find("SE 9 1\n"), std::string::npos);
    KvHexDominantMesh back;
    ASSERT_EQ(Load(back, text), KVOK);
    KvMeshFaceGroupItem* g = back.FindFaceGroup(9);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->payload.name.GetLength(), 0);
    EXPECT_EQ(g->payload.shellElemFlag, 0);
    EXPECT_EQ(g->payload.nLayer, 2);
    EXPECT_EQ(g->payload.firstLayerThickness, 0.5);
}

TEST(Ms3, NodeFormatFollowsTheBoundingBoxDiagonal) {
    struct Case {
        // The other node is the origin and y and z are zero, so x is the length of the diagonal.
        // From 5 on, coordinates have six decimals; just below, at 4.999, they have ten.
        double x;
        const char* line;
    } cases[] = {{5.0, "V   5.000000   0.000000   0.000000"}, {4.999, "V   4.9990000000   0.0000000000   0.0000000000"}};
    for (const Case& c : cases) {
        KvHexDominantMesh m;
        m.AddNode(KvVec3(0, 0, 0));
        m.AddNode(KvVec3(c.x, 0, 0));
        // Index 1 is the second node's line, the one with the x under test.
        EXPECT_EQ(kvtest::Lines(Save(m))[1], c.line) << c.x;
    }
}

TEST(Ms3, VolumeListsBreakAfterThirtyTwoElements) {
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> node;
    for (int i = 0; i < 36; ++i) node.push_back(m.AddNode(KvVec3(i, i * i % 7, i % 3)));
    for (int i = 0; i < 33; ++i) {
        // Four nodes in a row for each tetrahedron, so 36 nodes give 33 elements, one more than a
        // 3V line holds.
        KvMeshNodeHandle t[4] = {node[i], node[i + 1], node[i + 2], node[i + 3]};
        KvMeshElem3dHandle h = m.AddElem3d(KVMESH_TET, t);
        ASSERT_FALSE(h.IsNull());
        m.GetElem3d(h)->volumeId = 2;
    }
    int lines = 0;
    for (const std::string& line : kvtest::Lines(Save(m))) {
        if (line.rfind("3V ", 0) != 0) continue;
        std::vector<std::string_view> w;
        KvMs3SplitLine(line, w);
        // The first line has the keyword, the volume id and 32 elements, which makes 34 words; the
        // second has the one element left over, 3 words.
        EXPECT_EQ(w.size(), lines == 0 ? 34u : 3u);
        ++lines;
    }
    EXPECT_EQ(lines, 2);
}

TEST(Ms3, ReaderKeywordsAndSmallRecords) {
    KvHexDominantMesh m;
    // "Vertex" and "v" count as V, and "mC" counts as MC, but "Fg" makes no group. The LF and LD
    // lines name the same node and share one loading.
    ASSERT_EQ(Load(m, "Vertex 1 2 3\nV 0 0 0\nv 1 0 0\nV 0 1 0\nD 1 2 3\nFg 0 0\nmC 3\nLF 2 1.5 NA 0\nLD 2 NA NA 0.25\n"),
              KVOK);
    EXPECT_EQ(m.GetNumNode(), 4);
    EXPECT_EQ(m.GetNumElem2d(), 1);
    EXPECT_EQ(m.faceGroupList.GetN(), 0);
    EXPECT_EQ(m.markers.nC, 1);
    ASSERT_EQ(m.loadingList.GetN(), 1);
    KvMeshNodeHandle node;
    int flags = 0;
    KvVec3 lf, ld;
    ASSERT_TRUE(m.GetLoading(m.FindNextLoading(nullptr), node, flags, lf, ld));
    // NA leaves a component's flag clear, while a written 0 sets it: "1.5 NA 0" gives 0x1 and 0x4,
    // and the 0.25 of LD gives 0x20.
    EXPECT_EQ(flags, 0x1 | 0x4 | 0x20);
    EXPECT_EQ(lf.x, 1.5);
    EXPECT_EQ(lf.z, 0.0);
    EXPECT_EQ(ld.z, 0.25);

    // Empty files and comment-only files give an empty mesh and success.
    for (const char* text : {"", "# only a comment\n\n   \n"}) {
        KvHexDominantMesh e;
        // The node put in first shows that an empty file still replaces the mesh.
        e.AddNode(KvVec3());
        EXPECT_EQ(Load(e, text), KVOK);
        EXPECT_EQ(e.GetNumNode(), 0);
    }
}

TEST(Ms3, HostileInputIsRefusedOrIgnored) {
    // One sound tetrahedron that the cases extend, so the new nodes start at 4 and the new
    // elements at 1.
    const std::string base = "V 0 0 0\nV 1 0 0\nV 0 1 0\nV 0 0 1\nT 0 1 2 3\n";
    // A fault in a node or in a volume element refuses the file. A fault in the other records
    // tested here costs at most that record or a part of it, and the load goes on. The H line has
    // the keyword and seven node numbers where a hexahedron needs eight.
    struct Case {
        const char* name;
        std::string text;
        KVRESULT result;
        const char* message;  // printed by the refusal, or null
    } cases[] = {
        {"long line", base + "NG 0 " + std::string(100000, '1') + "\nV 2 2 2\n", KVOK, "out of range"},
        {"long comment", base + "#" + std::string(100000, 'x') + "\n", KVOK, nullptr},
        {"MC with 20 nodes", base + "MC 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3\n", KVOK, "does not fit"},
        {"ME with 4 nodes", base + "ME 0 1 2 3\n", KVOK, "does not fit"},
        {"face serial out of range", base + "D 0 1 999999999\n", KVOK, "out-of-range"},
        {"negative face in FG", base + "D 0 1 2\nFG 0 -5\n", KVOK, "out of range"},
        {"H with 8 words", base + "V 1 1 0\nV 1 1 1\nV 1 0 1\nV 0 1 1\nH 0 1 4 2 3 6 5\n", KVERR, "too few nodes"},
        {"element node out of range", base + "T 0 1 2 4\n", KVERR, "out of range"},
        {"node without coordinates", base + "V 1 2\n", KVERR, "finite coordinates"},
        {"node not finite", base + "V 1 2 inf\n", KVERR, "finite coordinates"},
        {"group id too large", base + "D 0 1 2\nFG 2147483647 0\n", KVOK, "out of range"},
        {"3V out of range", base + "3V 1 0 5\n", KVOK, "out of range"},
        {"MN node out of range", base + "MN 0 1 7\n", KVOK, "out of range"},
        {"loading word missing", base + "LF 0 1.0\n", KVOK, "three components"},
        {"GE node out of range", base + "GE 0 0 1 -1\n", KVOK, "out of range"},
        {"Y record short", base + "YE 0 1\n", KVOK, "too few words"},
        {"ZFB without number", base + "ZFB F 0\n", KVOK, "without a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        std::string out;
        EXPECT_EQ(Load(m, c.text, 0, &out), c.result);
        // The long comment is no fault, so for it the output must not contain the reader's name at
        // all.
        if (c.message)
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("ReadMs3"), std::string::npos) << out;
        if (c.result == KVOK) {
            // The base tetrahedron has to survive whatever the extra line did.
            EXPECT_EQ(m.GetNumElem3d(), 1);
        }
    }
}

TEST(Ms3, RefusedFacesKeepTheSerialsOfTheOthers) {
    KvHexDominantMesh m;
    // Face 0 names a node that does not exist and face 1 uses one node twice. Both are refused but
    // still take their serials, so "0 1 D 3" keeps serial 2 and the FG line finds it there.
    ASSERT_EQ(Load(m, "V 0 0 0\nV 1 0 0\nV 0 1 0\nV 0 0 1\nD 0 1 9\nD 0 0 1\nD 0 1 3\nFG 4 0 1 2\n"), KVOK);
    ASSERT_EQ(m.GetNumElem2d(), 1);
    KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle());
    EXPECT_EQ(m.GetElem2d(f)->faceGroupId, 4);
    KvMeshNodeHandle node[3];
    m.GetElem2d(f)->GetNodeList(node);
    // The last node is the one at (0, 0, 1), which proves that the surviving face is the third
    // one.
    EXPECT_EQ(m.GetNodePosition(node[2]).z, 1.0);
}

TEST(Ms3, AppendShiftsIdsAndAFailedAppendChangesNothing) {
    KvHexDominantMesh m;
    ASSERT_EQ(Load(m, "V 0 0 0\nV 1 0 0\nV 0 1 0\nV 0 0 1\nT 0 1 2 3\nD 0 1 2\nFG 4 0\nGV 1 4\n"), KVOK);
    m.CreateConstEdge(6);
    const std::string before = Save(m);

    // Refused at its last line: nothing of it may arrive.
    const std::string broken = "V 5 5 5\nV 6 5 5\nV 5 6 5\nV 5 5 6\nD 0 1 2\nFG 0 0\nT 0 1 2 9\n";
    EXPECT_EQ(Load(m, broken, 1), KVERR);
    // Comparing the whole saved text also covers groups and ids, which node and element counts
    // would miss.
    EXPECT_EQ(Save(m), before);

    const std::string more =
        "V 5 5 5\nV 6 5 5\nV 5 6 5\nV 5 5 6\nT 0 1 2 3\nD 0 1 2\nD 0 1 3\nFG 0 0\nFG 1 1\nSE 1 1\n"
        "ZSCSPLI 1 2.0\nZFB F0 0\nZFB B0 1\nGV 1 0 1\nEI 0 \"x\"\n";
    // Node numbers in the appended text start at 0 again and mean the file's own nodes, not those
    // already in the mesh.
    ASSERT_EQ(Load(m, more, 1), KVOK);
    EXPECT_EQ(m.GetNumNode(), 8);
    EXPECT_EQ(m.GetNumElem3d(), 2);
    // Groups 0 and 1 of the file become 5 and 6 (one above the highest, 4).
    ASSERT_NE(m.FindFaceGroup(5), nullptr);
    ASSERT_NE(m.FindFaceGroup(6), nullptr);
    EXPECT_EQ(m.FindFaceGroup(6)->payload.shellElemFlag, 1);
    EXPECT_EQ(m.FindFaceGroup(6)->payload.ms3Value[0], 2.0);
    // Group 4 was there before and keeps its value; the 2.0 meant for the file's group 1 must
    // reach group 6 alone.
    EXPECT_EQ(m.FindFaceGroup(4)->payload.ms3Value[0], 1.0);
    // Pairs and volumes name the shifted groups too.
    const KvMeshFrontBackPair& pair = m.FindNextFrontBackPair(nullptr)->payload;
    ASSERT_EQ(pair.front.GetN(), 1);
    EXPECT_EQ(pair.front[0]->payload.id, 5);
    EXPECT_EQ(pair.back[0]->payload.id, 6);
    // Both texts use volume number 1, yet two volumes are expected: the appended one must not
    // merge with the one already there.
    EXPECT_EQ(m.volumeList.GetN(), 2);
    const KvMeshVolume& added = m.volumeList.FindNext(m.FindNextVolume(nullptr))->payload;
    EXPECT_EQ(added.faceGroupId.GetN(), 2);
    EXPECT_EQ(added.faceGroupId[0], 5);
}

TEST(Ms3, OneVolumeClaimsTheElementsWithoutOne) {
    KvHexDominantMesh m;
    ASSERT_EQ(Load(m, "V 0 0 0\nV 1 0 0\nV 0 1 0\nV 0 0 1\nV 1 1 1\nT 0 1 2 3\nT 1 2 3 4\n3V 8 1\nLV 3 \"only\"\n"),
              KVOK);
    std::vector<int> ids;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        ids.push_back(m.GetElem3d(h)->volumeId);
    // The 3V line puts element 1 in volume 8. Element 0 has no volume and gets 3, the one volume
    // that has a record of its own.
    EXPECT_EQ(ids, (std::vector<int>{3, 8}));
}

namespace {

// Like Load without append, but volume elements go into the store where it can hold them; what the
// reader prints is dropped.
KVRESULT LoadBulk(KvHexDominantMesh& m, KvBulkElem3dStore& bulk, const std::string& text) {
    TempPath file(".ms3");
    kvtest::WriteFile(file.str(), text);
    testing::internal::CaptureStdout();
    KVRESULT r = m.LoadMs3(file.c_str(), &bulk, 0);
    testing::internal::GetCapturedStdout();
    return r;
}

// Lists the volume ids by type: tetrahedra, prisms, pyramids, then hexahedra. An index here equals
// the serial in the file only when all elements are of one type; -1 stands for no volume.
std::vector<int> BulkVolumes(const KvBulkElem3dStore& b) {
    std::vector<int> v;
    for (int64_t i = 0; i < b.GetNumTet(); ++i) v.push_back(b.GetTetKey(i));
    for (int64_t i = 0; i < b.GetNumPrism(); ++i) v.push_back(b.GetPrismKey(i));
    for (int64_t i = 0; i < b.GetNumPyramid(); ++i) v.push_back(b.GetPyramidKey(i));
    for (int64_t i = 0; i < b.GetNumHex(); ++i) v.push_back(b.GetHexKey(i));
    return v;
}

}  // namespace

TEST(Ms3, BulkStoreElementsAreWrittenAndReadWithTheirVolumes) {
    KvHexDominantMesh mesh;
    kvtest::BuildMixedMesh(mesh);
    // A seven-node element stays in the mesh, volume 9; the rest go to the
    // store with volumes 1 (tetrahedra) and none (-1) for the others.
    KvMeshNodeHandle n7[7];
    // The bits of i give the corners of a unit cube, and the eighth corner, (11, 11, 11), is left
    // out.
    for (int i = 0; i < 7; ++i) n7[i] = mesh.AddNode(KvVec3(10 + i % 2, 10 + (i / 2) % 2, 10 + i / 4));
    KvMeshElem3dHandle seven = mesh.AddElem3d(KVMESH_HEX7, n7);
    ASSERT_FALSE(seven.IsNull());
    mesh.GetElem3d(seven)->volumeId = 9;
    KvBulkElem3dStore bulk;
    // The handles are gathered before anything moves, because moving takes elements out of the
    // very list that the walk follows.
    std::vector<KvMeshElem3dHandle> all;
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h))
        all.push_back(h);
    for (KvMeshElem3dHandle h : all) {
        const KvMeshElem3d* el = mesh.GetElem3d(h);
        if (el->GetType() == KVMESH_HEX7) continue;
        mesh.GetElem3d(h)->volumeId = el->GetType() == KVMESH_TET ? 1 : -1;
        ASSERT_TRUE(bulk.MoveElem3dToBulk(mesh, h));
    }
    ASSERT_EQ(mesh.GetNumElem3d(), 1);
    // Six tetrahedra, two prisms, six pyramids and one hexahedron.
    ASSERT_EQ(bulk.GetNumElem3d(), 15);
    TempPath file(".ms3");
    ASSERT_EQ(mesh.SaveMs3(file.c_str(), &bulk), KVOK);
    const std::string text = kvtest::ReadFile(file.str());

    // Into a store: the seven-node element takes its serial in the mesh, so
    // the 3V lines land on the right elements.
    KvHexDominantMesh m;
    KvBulkElem3dStore b;
    ASSERT_EQ(LoadBulk(m, b, text), KVOK);
    EXPECT_EQ(m.GetNumElem3d(), 1);
    EXPECT_EQ(m.GetElem3d(m.FindNextElem3d(KvMeshElem3dHandle()))->volumeId, 9);
    EXPECT_EQ(b.GetNumTet(), 6);
    EXPECT_EQ(b.GetNumPrism(), 2);
    EXPECT_EQ(b.GetNumPyramid(), 6);
    EXPECT_EQ(b.GetNumHex(), 1);
    // Equal lists show that ids and order survive, including the -1 of elements that no 3V line
    // names.
    EXPECT_EQ(BulkVolumes(b), BulkVolumes(bulk));

    // Without a store every element goes into the mesh.
    KvHexDominantMesh plain;
    ASSERT_EQ(Load(plain, text), KVOK);
    EXPECT_EQ(plain.GetNumElem3d(), 16);
    std::map<int, int> volumes;
    for (KvMeshElem3dHandle h = plain.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = plain.FindNextElem3d(h))
        ++volumes[plain.GetElem3d(h)->volumeId];
    // The nine without a volume are the prisms, the pyramids and the hexahedron. This text has no
    // volume record, so nothing claims them.
    EXPECT_EQ(volumes, (std::map<int, int>{{-1, 9}, {1, 6}, {9, 1}}));
}

TEST(Ms3, OneVolumeClaimsTheStoreElementsWithoutOne) {
    KvHexDominantMesh m;
    KvBulkElem3dStore b;
    ASSERT_EQ(LoadBulk(m, b, "V 0 0 0\nV 1 0 0\nV 0 1 0\nV 0 0 1\nV 1 1 1\nT 0 1 2 3\nT 1 2 3 4\nT 0 2 1 4\n"
                             "3V 2 0 1\n"),
              KVOK);
    // A 3V line alone does not make a volume that claims others, so the third tetrahedron stays at
    // -1.
    EXPECT_EQ(BulkVolumes(b), (std::vector<int>{2, 2, -1}));
    KvHexDominantMesh m2;
    KvBulkElem3dStore b2;
    ASSERT_EQ(LoadBulk(m2, b2, "V 0 0 0\nV 1 0 0\nV 0 1 0\nV 0 0 1\nV 1 1 1\nT 0 1 2 3\nT 1 2 3 4\nT 0 2 1 4\n"
                               "3V 2 0 1\nGV 5\nLV 5 \"one\"\n"),
              KVOK);
    // GV and LV describe the one volume 5, which takes the third tetrahedron; the two that already
    // have volume 2 keep it.
    EXPECT_EQ(BulkVolumes(b2), (std::vector<int>{2, 2, 5}));
}

TEST(Ms3, WriteFailuresAreReported) {
    KvHexDominantMesh m;
    m.AddNode(KvVec3());
    EXPECT_EQ(m.SaveMs3("/nonexistent-dir/x.ms3", nullptr), KVERR);
    EXPECT_EQ(m.LoadMs3("/nonexistent-dir/x.ms3", nullptr, 0), KVERR);
    // On Linux, writing to this device fails as if the disk were full. Where it cannot be opened,
    // this part is skipped.
    FILE* full = std::fopen("/dev/full", "w");
    if (full) {
        // Without a buffer the error shows during the write itself. With one, so short a text
        // could stay in memory and fail only at a later flush.
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(m.WriteMs3(full, nullptr), KVERR);
        std::fclose(full);
    }
}
