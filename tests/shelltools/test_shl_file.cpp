// SHL/TSHL files into a plain shell: const edges derived along the borders
// between face groups, and what the loader leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shelltools/constedge/shl_file.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Face {
    std::vector<int> corners;  // indices into the points
    int group;                 // 0: in no face group
};

// The file text: one edge record per polygon side, run the way the first
// polygon using it runs; faces and groups numbered from 1.
std::string ShlText(const std::vector<KvVec3>& points, const std::vector<Face>& faces) {
    std::string text;
    char line[160];
    for (size_t i = 0; i < points.size(); ++i) {
        std::snprintf(line, sizeof line, "vtx %zu %.17g %.17g %.17g\n", i + 1, points[i].x, points[i].y,
                      points[i].z);
        text += line;
    }
    std::map<std::pair<int, int>, int> edge;
    std::string loops;
    std::map<int, std::vector<int>> groups;
    for (size_t f = 0; f < faces.size(); ++f) {
        const std::vector<int>& c = faces[f].corners;
        loops += "osdlop " + std::to_string(f + 1) + " " + std::to_string(c.size());
        for (size_t i = 0; i < c.size(); ++i) {
            const int a = c[i] + 1, b = c[(i + 1) % c.size()] + 1;
            if (!edge.count({a, b})) {
                const int id = static_cast<int>(edge.size() / 2) + 1;
                text += "edg " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b) + "\n";
                edge[{a, b}] = id;
                edge[{b, a}] = -id;
            }
            loops += " " + std::to_string(edge[{a, b}]);
        }
        loops += "\n";
        if (faces[f].group != 0) groups[faces[f].group].push_back(static_cast<int>(f) + 1);
    }
    text += loops;
    for (const auto& [id, members] : groups) {
        text += "facgrp " + std::to_string(id) + " " + std::to_string(members.size());
        for (int f : members) text += " " + std::to_string(f);
        text += "\n";
    }
    return text + "eof\n";
}

// A strip of two quads meeting along x = 0.3.
std::vector<KvVec3> Strip() {
    return {KvVec3(0, 0, 0), KvVec3(0.3, 0, 0), KvVec3(1, 0, 0),
            KvVec3(0, 1, 0), KvVec3(0.3, 1, 0), KvVec3(1, 1, 0)};
}

// A hexagon fan (centre 0, ring 1-6) inside a ring of six quads (outer ring 7-12).
std::vector<KvVec3> Rings() {
    std::vector<KvVec3> p = {KvVec3(0, 0, 0)};
    for (double r : {1.0, 2.0}) {
        for (int k = 0; k < 6; ++k) {
            const double t = k * std::numbers::pi / 3;
            p.push_back(KvVec3(r * std::cos(t), r * std::sin(t), 0));
        }
    }
    return p;
}

std::vector<Face> RingFaces(int inner, int outer) {
    std::vector<Face> f;
    for (int k = 0; k < 6; ++k) f.push_back({{0, 1 + k, 1 + (k + 1) % 6}, inner});
    for (int k = 0; k < 6; ++k) f.push_back({{1 + k, 7 + k, 7 + (k + 1) % 6, 1 + (k + 1) % 6}, outer});
    return f;
}

// The const edges as the file's vertex numbers (1-based, as positions in
// the point list), a loop marked with a trailing 0.
std::vector<std::vector<int>> Lines(const KvShell& shell, const KvShlExtInfo& store,
                                    const std::vector<KvVec3>& points) {
    std::vector<std::vector<int>> out;
    for (const KvShlExtConstEdge& e : store.constEdge) {
        std::vector<int> ids;
        for (KvShellVertexHandle v : e.vertex) {
            KvVec3 p;
            shell.GetVertexPosition(p, v);
            for (size_t i = 0; i < points.size(); ++i)
                if (points[i].x == p.x && points[i].y == p.y && points[i].z == p.z)
                    ids.push_back(static_cast<int>(i) + 1);
        }
        // Direction and start are the container's affair: an open line is
        // read from its smaller end, a loop from its smallest vertex towards
        // the smaller neighbour.
        if (e.isLoop == 1) {
            std::rotate(ids.begin(), std::min_element(ids.begin(), ids.end()), ids.end());
            if (ids.size() > 2 && ids[1] > ids.back()) std::reverse(ids.begin() + 1, ids.end());
            ids.push_back(0);
        } else if (!ids.empty() && ids.front() > ids.back()) {
            std::reverse(ids.begin(), ids.end());
        }
        out.push_back(ids);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ShlFile, ConstEdgesFollowFaceGroupBorders) {
    struct Case {
        const char* name;
        std::vector<KvVec3> points;
        std::vector<Face> faces;
        std::vector<std::vector<int>> lines;
    };
    // Two triangles on either side of o-a-b, which turns back by more than
    // 90 degrees at a: the border is cut there.
    const std::vector<KvVec3> bent = {KvVec3(0, 0, 0), KvVec3(2, 1, 0), KvVec3(0, 2, 0), KvVec3(3, -1, 0),
                                      KvVec3(3, 3, 0)};
    // Three triangles on the edge 1-2 (a fin): the first two in one group.
    const std::vector<KvVec3> fin = {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0), KvVec3(0, -1, 0),
                                     KvVec3(0, 0, 1)};
    const Case cases[] = {
        {"a straight border", Strip(), {{{0, 1, 4, 3}, 1}, {{1, 2, 5, 4}, 2}}, {{2, 5}}},
        {"one face group", Strip(), {{{0, 1, 4, 3}, 1}, {{1, 2, 5, 4}, 1}}, {}},
        {"no face groups", Strip(), {{{0, 1, 4, 3}, 0}, {{1, 2, 5, 4}, 0}}, {}},
        {"a group against no group", Strip(), {{{0, 1, 4, 3}, 0}, {{1, 2, 5, 4}, 7}}, {{2, 5}}},
        {"a closed border", Rings(), RingFaces(1, 2), {{2, 3, 4, 5, 6, 7, 0}}},
        {"a sharp turn", bent, {{{0, 1, 2}, 1}, {{0, 3, 1}, 2}, {{1, 4, 2}, 2}}, {{1, 2}, {2, 3}}},
        {"three polygons on an edge", fin, {{{0, 1, 2}, 1}, {{1, 0, 3}, 1}, {{0, 1, 4}, 2}}, {{1, 2}}},
    };
    kvtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "part.shl";
        std::ofstream(path) << ShlText(c.points, c.faces);
        KvShell shell;
        KvShlExtInfo store;
        ASSERT_EQ(KvShellLoadShl(shell, store, path.c_str()), KVOK);
        EXPECT_EQ(shell.GetNumPolygon(), static_cast<int64_t>(c.faces.size()));
        EXPECT_EQ(Lines(shell, store, c.points), c.lines);
        for (const KvShlExtConstEdge& e : store.constEdge) EXPECT_EQ(e.id, -1);
    }
}

TEST(ShlFile, TheReadLeavesTheShellsSearchTableAsItFoundIt) {
    kvtest::ScratchDir dir;
    const std::string path = dir / "part.tshl";
    std::ofstream(path) << ShlText(Strip(), {{{0, 1, 4, 3}, 1}, {{1, 2, 5, 4}, 2}});
    {
        KvShell shell;
        KvShlExtInfo store;
        ASSERT_EQ(KvShellLoadShl(shell, store, path.c_str()), KVOK);
        EXPECT_EQ(shell.GetSearchTable(), nullptr);
        EXPECT_EQ(store.constEdge.GetN(), 1);
    }
    {
        KvShell shell;
        KvShellSearchTable table;
        shell.AttachSearchTable(&table);
        KvShlExtInfo store;
        FILE* stream = std::fopen(path.c_str(), "r");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(KvShellReadShl(shell, store, stream), KVOK);
        std::fclose(stream);
        EXPECT_EQ(shell.GetSearchTable(), &table);
        EXPECT_EQ(store.constEdge.GetN(), 1);
        EXPECT_EQ(table.GetNumEdge(), 7u);
        shell.DetachSearchTable();
    }
}

TEST(ShlFile, AFileThatDoesNotOpenEmptiesShellAndStore) {
    KvShell shell;
    KvShlExtInfo store;
    shell.AddVertex(KvVec3(0, 0, 0));
    store.faceGroup.Append(KvShlExtFaceGroup{});
    EXPECT_EQ(KvShellLoadShl(shell, store, "/nonexistent/part.shl"), KVERR);
    EXPECT_EQ(shell.GetNumVertex(), 0);
    EXPECT_EQ(store.faceGroup.GetN(), 0);
    EXPECT_EQ(KvShellReadShl(shell, store, nullptr), KVERR);
}

}  // namespace
