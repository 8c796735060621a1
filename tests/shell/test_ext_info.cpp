// The shell extension store: ids, cached keys, dropping references to
// deleted items, resetting, point triples and polygon flags.
#include <gtest/gtest.h>

#include <vector>

#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;

namespace {

// Ids come back in storage order, so comparing the result checks the position of records as well
// as their values. It works for each list type here whose elements have an id member.
template <typename A>
std::vector<int> Ids(const A& records) {
    std::vector<int> ids;
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

TEST(ExtInfoIds, MissingAndRepeatedIdsTakeTheSmallestFreeOnes) {
    struct Case {
        std::vector<int> in, out;
    };
    // In {3, -1, 3, 0} the first 3 and the 0 keep their ids. The -1 gets 1, the smallest id not in
    // use, and the second 3 gets 2. An id counts as missing when it is negative, as -7 shows, and
    // the empty list stays empty.
    const std::vector<Case> cases = {
        {{3, -1, 3, 0}, {3, 1, 2, 0}},
        {{1, 1, 1}, {1, 0, 2}},
        {{-1, -1}, {0, 1}},
        {{5, 2, -7}, {5, 2, 0}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        KvShlExtInfo store;
        for (int id : c.in) {
            KvShlExtConstEdge e;
            e.id = id;
            store.constEdge.Append(e);
            KvShlExtFaceGroup g;
            g.id = id;
            store.faceGroup.Append(g);
        }
        // Both lists hold the same ids and must end with the same result, so const edges and face
        // groups are numbered independently: an id used in one list is still free in the other.
        store.AssignMissingId();
        EXPECT_EQ(Ids(store.constEdge), c.out);
        EXPECT_EQ(Ids(store.faceGroup), c.out);
    }
}

// A strip of polygons along a line of vertices, with a const edge on the line.
struct Strip {
    // The handles in v, p and the store all refer to this shell, so deleting from it is what makes
    // the store's references stale.
    KvShell shell;
    KvShlExtInfo store;
    std::vector<KvShellVertexHandle> v;
    std::vector<KvShellPolygonHandle> p;
    Strip() {
        for (int i = 0; i < 6; ++i) v.push_back(shell.AddVertex(KvVec3(i, 0, 0)));
        // The second row follows the first in v, so v[i + 6] lies directly above v[i].
        for (int i = 0; i < 6; ++i) v.push_back(shell.AddVertex(KvVec3(i, 1, 0)));
        // Neighbouring polygons share an upright edge: p[1] has corners 1, 2, 8, 7 and p[2] has 2,
        // 3, 9, 8.
        for (int i = 0; i < 5; ++i) p.push_back(AddPolygon(shell, {v[i], v[i + 1], v[i + 7], v[i + 6]}));
        KvShlExtConstEdge e;
        e.id = 4;
        for (int i = 0; i < 5; ++i) e.vertex.Append(v[i]);  // a-b-c-d-e
        store.constEdge.Append(e);
        // Group 1 holds a single polygon, so deleting p[2] empties it, while deleting p[1] only
        // shrinks group 0.
        KvShlExtFaceGroup g0, g1, g2;
        g0.id = 0;
        g0.polygon.Append(p[0]);
        g0.polygon.Append(p[1]);
        g1.id = 1;
        g1.polygon.Append(p[2]);
        g2.id = 2;
        g2.polygon.Append(p[3]);
        g2.polygon.Append(p[4]);
        store.faceGroup.Append(g0);
        store.faceGroup.Append(g1);
        store.faceGroup.Append(g2);
        // Each of the vertices 1, 2 and 3 gets one info record and one link, so deleting v[2] must
        // take exactly one from each list.
        for (int i : {1, 2, 3}) {
            KvShlExtVertex r;
            r.vertex = v[i];
            r.thickness = i;
            store.vertexInfo.Append(r);
            KvShlExtVertexLink l;
            l.kind = KVSRM_MAP_VERTEX;
            l.vertex = v[i];
            l.value1 = i;
            store.vertexLink.Append(l);
        }
        KvShlExtPolygon r;
        r.polygon = p[2];
        store.polygonInfo.Append(r);
        // v[8] sits above v[2] and touches the same two polygons, but it is not deleted by the
        // tests, so it tells a dropped vertex from one that merely lost its polygons.
        store.roundVertex.Append(v[2]);
        store.roundVertex.Append(v[8]);
        store.constVertex.Append(v[2]);
        // One marked polygon goes and one stays when p[1] and p[2] are deleted.
        store.markedPolygon.Append(p[2]);
        store.markedPolygon.Append(p[4]);
    }
};

TEST(ExtInfoReferences, DeletingAnInteriorVertexKeepsTheConstEdgeInOrder) {
    Strip s;
    // Keys are cached before the deletion, so the later checks show whether the key arrays stay in
    // step with the vertex arrays.
    s.store.EncacheSearchKey(s.shell);
    EXPECT_EQ(s.store.constEdge[0].vertexKey.GetN(), 5);
    EXPECT_EQ(s.store.constEdge[0].vertexKey[2], static_cast<int>(s.shell.GetSearchKey(s.v[2])));
    // Remove the polygons around vertex c, then c itself.
    s.shell.DeletePolygon(s.p[1]);
    s.shell.DeletePolygon(s.p[2]);
    // The remaining expectations depend on v[2] being gone, so a failed deletion ends the test
    // here.
    ASSERT_TRUE(s.shell.DeleteVertex(s.v[2]));
    s.store.RemoveDeletedReference(s.shell);

    const auto& e = s.store.constEdge[0];
    EXPECT_EQ(std::vector<KvShellVertexHandle>(e.vertex.begin(), e.vertex.end()),
              (std::vector<KvShellVertexHandle>{s.v[0], s.v[1], s.v[3], s.v[4]}));
    EXPECT_EQ(e.vertexKey.GetN(), 4);
    // Index 2 held the key of v[2] before. With v[2] taken out, v[3] moves down to that index and
    // its key must move too.
    EXPECT_EQ(e.vertexKey[2], static_cast<int>(s.shell.GetSearchKey(s.v[3])));
    // Group 1 lost its only polygon: the last group takes its place.
    EXPECT_EQ(Ids(s.store.faceGroup), (std::vector<int>{0, 2}));
    EXPECT_EQ(s.store.faceGroup[0].polygon.GetN(), 1);
    EXPECT_EQ(s.store.vertexInfo.GetN(), 2);
    EXPECT_EQ(s.store.vertexLink.GetN(), 2);
    for (const auto& l : s.store.vertexLink) EXPECT_NE(l.vertex, s.v[2]);
    EXPECT_EQ(s.store.polygonInfo.GetN(), 0);
    // The count is asserted because the next line reads element 0.
    ASSERT_EQ(s.store.roundVertex.GetN(), 1);
    EXPECT_EQ(s.store.roundVertex[0], s.v[8]);
    EXPECT_EQ(s.store.roundVertexKey.GetN(), 1);
    EXPECT_EQ(s.store.constVertex.GetN(), 0);
    ASSERT_EQ(s.store.markedPolygon.GetN(), 1);
    EXPECT_EQ(s.store.markedPolygon[0], s.p[4]);
}

TEST(ExtInfoReferences, ConstEdgeWithoutVerticesIsRemoved) {
    Strip s;
    KvShlExtConstEdge other;
    other.id = 9;
    // v[11] is in the upper row, which this test leaves in place, so const edge 9 must survive
    // while const edge 4 loses all five of its vertices.
    other.vertex.Append(s.v[11]);
    s.store.constEdge.Append(other);
    s.store.EncacheSearchKey(s.shell);
    // Polygons go before the vertices they use. This also empties all three face groups, so none
    // may remain below.
    for (auto p : s.p) s.shell.DeletePolygon(p);
    for (int i = 0; i < 5; ++i) s.shell.DeleteVertex(s.v[i]);
    s.store.RemoveDeletedReference(s.shell);
    EXPECT_EQ(Ids(s.store.constEdge), std::vector<int>{9});
    EXPECT_EQ(s.store.faceGroup.GetN(), 0);
}

TEST(ExtInfoReset, CleanUpEmptiesAllAndReleaseKeepsVolumes) {
    Strip s;
    // These records fill lists that Strip does not touch, so finding them empty after Release
    // means something was removed.
    KvShlExtVolume vol;
    vol.id = 1;
    vol.faceGroup.Append(0);
    s.store.volume.Append(vol);
    s.store.modelName.Set("part");
    s.store.pointTriple.Add();
    s.store.szEdge.Append(s.v[0]);
    KvShlExtFrontBack fb;
    s.store.frontBack.Append(fb);

    s.store.Release();
    EXPECT_EQ(s.store.constEdge.GetN(), 0);
    EXPECT_EQ(s.store.faceGroup.GetN(), 0);
    EXPECT_EQ(s.store.vertexInfo.GetN(), 0);
    EXPECT_EQ(s.store.roundVertex.GetN(), 0);
    EXPECT_EQ(s.store.szEdge.GetN(), 0);
    EXPECT_EQ(s.store.frontBack.GetN(), 0);
    EXPECT_EQ(s.store.pointTriple.GetN(), 0);
    EXPECT_STREQ(s.store.modelName.GetText(), "");
    // Volumes outlive Release although the face groups are gone. CleanUp is the call that drops
    // them too.
    EXPECT_EQ(s.store.volume.GetN(), 1);
    s.store.CleanUp();
    EXPECT_EQ(s.store.volume.GetN(), 0);
}

TEST(ExtInfoRecords, DefaultsAndInitialisation) {
    KvShlExtVertex v;
    EXPECT_EQ(v.thickness, -1.0);
    KvShlExtConstEdge e;
    e.id = 3;
    e.elemSize = 2;
    e.label.Set("x");
    // Initialize resets id, elemSize and label but does not clear vertexKey, so a record that is
    // reused still carries its old keys.
    e.vertexKey.Append(7);
    e.Initialize();
    EXPECT_EQ(e.id, -1);
    EXPECT_EQ(e.elemSize, 0.0);
    EXPECT_STREQ(e.label.GetText(), "");
    EXPECT_EQ(e.vertexKey.GetN(), 1);  // left alone
    KvShlExtPolygon p;
    p.valueZPT = 4;
    p.flags = 0xffff;
    p.Initialize();
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.pointTripleIndex, -1);
    // The value set above survives Initialize, unlike flags and pointTripleIndex.
    EXPECT_EQ(p.valueZPT, 4.0);
}

TEST(ExtInfoRecords, PolygonFlagsHaveTheirOwnBits) {
    struct Case {
        const char* name;
        void (KvShlExtPolygon::*set)(int);
        int (KvShlExtPolygon::*get)() const;
        uint32_t bit;
    };
    const std::vector<Case> cases = {
        {"ZZ", &KvShlExtPolygon::SetZZ, &KvShlExtPolygon::GetZZ, 0x100},
        {"ZI", &KvShlExtPolygon::SetZI, &KvShlExtPolygon::GetZI, 0x200},
        {"ZJ", &KvShlExtPolygon::SetZJ, &KvShlExtPolygon::GetZJ, 0x400},
        {"ZH", &KvShlExtPolygon::SetZH, &KvShlExtPolygon::GetZH, 0x800},
        {"ZU", &KvShlExtPolygon::SetZU, &KvShlExtPolygon::GetZU, 0x1000},
    };
    for (const Case& c : cases) {
        KvShlExtPolygon p;
        // ZA occupies the low eight bits, so 300 is stored as 300 - 256 = 44. Without that cut the
        // ninth bit of 300 would spill into 0x100, the ZZ flag.
        p.SetZA(300);
        (p.*c.set)(1);
        // Comparing the whole word shows that no other bit changed. For ZI it is 0x200 | 44 =
        // 0x22c.
        EXPECT_EQ(p.flags, c.bit | 44u) << c.name;
        EXPECT_EQ((p.*c.get)(), 1) << c.name;
        (p.*c.set)(2);  // anything but 1 clears
        EXPECT_EQ((p.*c.get)(), 0) << c.name;
        EXPECT_EQ(p.GetZA(), 44) << c.name;
    }
}

TEST(ExtInfoRecords, PointTriplesNeverMoveAndAreReused) {
    KvPointTripleStore store;
    // An index outside the entries in use, negative or too large, gives null.
    EXPECT_EQ(store.Get(-1), nullptr);
    EXPECT_EQ(store.Get(0), nullptr);
    std::vector<KvPointTriple*> seen;
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(store.Add(), i);
        // The address is recorded straight after each Add and compared once all 600 exist, so
        // growth that relocated earlier entries would show up.
        seen.push_back(store.Get(i));
        seen.back()->value[0] = i;
    }
    for (int i = 0; i < 600; ++i) EXPECT_EQ(store.Get(i), seen[static_cast<size_t>(i)]);
    EXPECT_EQ(store.Get(600), nullptr);
    // Reset puts every index out of use but keeps the storage: the next Add returns index 0 at the
    // same address. A pointer kept across Reset therefore refers to an entry that may be handed
    // out again.
    store.Reset();
    EXPECT_EQ(store.Get(0), nullptr);
    ASSERT_EQ(store.Add(), 0);
    EXPECT_EQ(store.Get(0), seen[0]);
    EXPECT_EQ(store.Get(0)->value[0], 0.0);  // initialised again
}

}  // namespace
