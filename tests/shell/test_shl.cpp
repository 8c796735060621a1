// The SHL/TSHL parser: records into the shell and its store, and the lines
// it skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/shl.h"
#include "shell_fixtures.h"

using kvtest::StdoutCapture;
using kvtest::TempFile;

namespace {

std::vector<KvVec3> CornerPositions(const KvShell& shell, KvShellPolygonHandle p) {
    KvArray<KvVec3, 4> at;
    shell.GetPolygonVertexPositions(at, p);
    return std::vector<KvVec3>(at.begin(), at.end());
}

void ExpectAt(const KvVec3& p, double x, double y, double z) {
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
}

// Vertices 10-13 (one with commas, one upper-cased), a short vertex line,
// five edges (two flagged "sz", one to an undefined vertex), a triangle
// through edge 3 backwards, a triangle continued over two lines, a face
// naming the undefined edge 7, a face whose count disagrees with its
// numbers, and face groups naming a missing face; nothing after "eof".
const char* const kRecords =
    "# a comment\n"
    "nofvtx 2000000000\n"
    "vtx 10 0 0 0\nvtx,11,1,0,0\nVTX 12 0 1 0\nvtx 13 1 1 0\nvtx 14 1\n"
    "edg 1 10 11\nedg 2 11 12 szA szB\nedg 3 10 12\nedg 4 11 13 sz\nedg 5 13 12\nedg 6 10 99 sz\n"
    "osdlop 5 3 1 2 -3\n"
    "osdlop 6 3 4 5 \\\n   -2\n"
    "osdlop 7 3 1 7 3\n"
    "osdlop 8 1000000 1 2 3\n"
    "facgrp 3 1 5\nfacgrp 4 3 5 7 6\n"
    "eof\n"
    "vtx 20 5 5 5\n";

TEST(ShlParser, RecordsBecomeVerticesPolygonsAndGroups) {
    struct Case {
        const char* name;
        bool wholeFaceGroupsOnly;
        std::vector<int> groupSizes;  // polygons per face group, in file order
    };
    const Case cases[] = {
        {"missing faces left out", false, {1, 2}},
        {"groups with a missing face dropped", true, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(kRecords);
        FILE* stream = std::fopen(file.Path(), "r");
        ASSERT_NE(stream, nullptr);
        KvShell shell;
        KvShlExtInfo store;
        KvShlReadRules rules;
        rules.wholeFaceGroupsOnly = c.wholeFaceGroupsOnly;
        rules.name = "part.shl";
        StdoutCapture out;
        EXPECT_EQ(KvShellParseShl(shell, store, stream, rules), KVOK);
        const std::string printed = out.Take();
        std::fclose(stream);

        EXPECT_EQ(shell.GetNumVertex(), 4);  // the short line and the one after eof are not read
        ASSERT_EQ(shell.GetNumPolygon(), 2);
        const KvShellPolygonHandle first = shell.FindNextPolygon(nullptr);
        const std::vector<KvVec3> a = CornerPositions(shell, first), b = CornerPositions(shell, shell.FindNextPolygon(first));
        ASSERT_EQ(a.size(), 3u);
        ExpectAt(a[0], 0, 0, 0);
        ExpectAt(a[1], 1, 0, 0);
        ExpectAt(a[2], 0, 1, 0);  // edge 3 entered at its second vertex
        ASSERT_EQ(b.size(), 3u);
        ExpectAt(b[0], 1, 0, 0);
        ExpectAt(b[1], 1, 1, 0);
        ExpectAt(b[2], 0, 1, 0);  // the continued line
        EXPECT_NE(printed.find("edId=7\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("part.shl, line 7: a vertex needs"), std::string::npos) << printed;
        EXPECT_NE(printed.find("part.shl, line 18: the count does not match"), std::string::npos) << printed;

        std::vector<int> sizes;
        for (const KvShlExtFaceGroup& g : store.faceGroup) sizes.push_back(static_cast<int>(g.polygon.GetN()));
        EXPECT_EQ(sizes, c.groupSizes);
        EXPECT_EQ(store.faceGroup[0].id, 3);
        EXPECT_EQ(store.faceGroup[0].polygon[0], first);
        // Two "sz" words on edge 2, one on edge 4; edge 6 is not made.
        EXPECT_EQ(store.szEdge.GetN(), 6);
        EXPECT_TRUE(store.constEdge.GetN() == 0);
    }
}

TEST(ShlParser, NoStreamReadsNothing) {
    KvShell shell;
    KvShlExtInfo store;
    EXPECT_EQ(KvShellParseShl(shell, store, nullptr, KvShlReadRules{}), KVERR);
    EXPECT_EQ(shell.GetNumVertex(), 0);
}

}  // namespace
