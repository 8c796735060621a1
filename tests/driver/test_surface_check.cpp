// The surface check that ends a run on defects, the volume-group count and
// first volume id, and the identification of an input file's kind.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/child.h"
#include "../support/scratch_dir.h"
#include "driver/batch_parameter.h"
#include "driver/surface_check.h"
#include "foundation/error.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

namespace {

// Each call makes three vertices of its own, so triangles added this way never share an edge, even
// where their coordinates agree, and every one of their edges is open.
void AddTriangle(KvShell& shell, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    KvShellVertexHandle v[3] = {shell.AddVertex(a), shell.AddVertex(b), shell.AddVertex(c)};
    shell.AddPolygon(3, v);
}

// Pairs of triangles, each pair crossing through the other's interior, set
// apart along x.
void AddCrossingPairs(KvShell& shell, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        // Pair i spans x to x + 1 and the next one starts at x + 2, so only the two triangles of
        // one pair can meet.
        const double x = 2.0 * i;
        AddTriangle(shell, {x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0});
        // This triangle stands in the plane y = 0.2 and cuts z = 0 from x + 0.2 to x + 0.4, well
        // inside the flat triangle, so the crossing does not depend on touching edges or corners.
        AddTriangle(shell, {x + 0.1, 0.2, -0.5}, {x + 0.5, 0.2, -0.5}, {x + 0.3, 0.2, 0.5});
    }
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct CheckRun {
    // True when the child's output lacks the marker printed after the check. A crash would look
    // the same, so tests that expect an end compare the status too.
    bool ended = false;
    int status = 0;
    std::string out;
};

CheckRun CheckAtStep(const KvShell& shell, int nonManifoldLevel, int selfIntersectionLevel, int step) {
    KvShlExtInfo ext;
    KvBatchParameter p;
    p.nonManifoldCheck = nonManifoldLevel;
    p.selfIntersectionCheck = selfIntersectionLevel;
    p.threadCount = 2;
    // A check that finds defects ends its process, so it runs in a child and the test reads the
    // outcome from the child's status and output.
    const kvtest::ChildResult child = kvtest::RunInChild([&] {
        KvThrowOnFatalError.store(0);
        KvCheckSurfaceAtStep(p, shell, ext, step);
        std::printf("returned\n");
    });
    return {child.out.find("returned\n") == std::string::npos, child.status, child.out};
}

TEST(SurfaceCheck, SelfIntersectionsEndTheRunWithTheirPositions) {
    struct Case {
        int pairs;
        bool truncated;
    };
    // 120 pairs exceed the 100 positions that get printed, so that case must show the notice about
    // the limit, and the single pair must not.
    for (const Case c : {Case{1, false}, Case{120, true}}) {
        SCOPED_TRACE(c.pairs);
        KvShell shell;
        AddCrossingPairs(shell, c.pairs);
        const CheckRun r = CheckAtStep(shell, 0, 1, 1);
        ASSERT_TRUE(r.ended) << r.out;
        EXPECT_EQ(r.status, KvExitStatusOf(35012));
        // The notice about the first 100 also ends in " intersections.", so this finds the count
        // only because the count line is printed first. With the order reversed, std::stoi would
        // be handed words and throw.
        const size_t line = r.out.find(" intersections.\n");
        ASSERT_NE(line, std::string::npos) << r.out;
        const size_t start = r.out.rfind('\n', line) + 1;  // 0 when it is the first line
        const int found = std::stoi(r.out.substr(start, line - start));
        // The count may exceed the number of pairs, so the pairs are only a lower bound and the
        // number of printed positions is derived from the count itself.
        EXPECT_GE(found, c.pairs);
        EXPECT_EQ(CountOf(r.out, "Intersection at ("), std::min(found, 100));
        // The position is the centre of the first pair's flat triangle, (0 + 1 + 0) / 3 in x and
        // in y, and not a point on the line where the two cross.
        EXPECT_NE(r.out.find("Intersection at (  0.333333   0.333333   0.000000)\n"), std::string::npos);
        EXPECT_EQ(r.out.find("Showing only first 100 detected intersections.\n") != std::string::npos,
                  c.truncated);
        EXPECT_NE(r.out.find("@@@Error Code 35012\n"), std::string::npos);
    }
}

TEST(SurfaceCheck, EachLevelRunsAtItsOwnStepOnly) {
    KvShell open;  // one triangle: three hanging edges
    AddTriangle(open, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    struct Case {
        int nonManifold, selfIntersection, step;
        bool ends;
    };
    // Level 1 acts at step 1 and level 2 at step 2, while level 3 acts at neither. The last row
    // turns on the other check, which lets an open surface pass.
    const Case cases[] = {
        {2, 0, 1, false}, {2, 0, 2, true}, {1, 0, 1, true}, {1, 0, 2, false},
        {3, 0, 1, false}, {3, 0, 2, false}, {0, 1, 1, false},  // no self-intersection to report
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nonManifold << "/" << c.selfIntersection << " at " << c.step);
        const CheckRun r = CheckAtStep(open, c.nonManifold, c.selfIntersection, c.step);
        EXPECT_EQ(r.ended, c.ends) << r.out;
        if (!c.ends) continue;
        // Open edges end the run with 35013, self-intersections with 35012, so the status tells
        // which check stopped it.
        EXPECT_EQ(r.status, KvExitStatusOf(35013));
        EXPECT_NE(r.out.find("3 hanging or non-manifold edges.\n"), std::string::npos) << r.out;
        EXPECT_EQ(CountOf(r.out, "Hanging edge at ("), 3);
        EXPECT_EQ(r.out.find("Showing only first 100.\n"), std::string::npos);
    }
}

TEST(SurfaceCheck, SelfIntersectionsAreReportedBeforeOpenEdges) {
    KvShell shell;
    AddCrossingPairs(shell, 1);  // open as well as crossing
    // Both checks are on at the same step and both would find something. The first one ends the
    // process, so nothing about edges may appear in the output.
    const CheckRun r = CheckAtStep(shell, 1, 1, 1);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, KvExitStatusOf(35012));
    EXPECT_EQ(r.out.find("hanging or non-manifold"), std::string::npos);
}

// A tetrahedron's four polygons in face groups (id, polygon indices) and
// volumes (id, face-group ids).
struct Attributed {
    // The attributes hold handles of polygons in this very shell, so the two are built and kept
    // together.
    KvShell shell;
    KvShlExtInfo ext;
    Attributed(const std::vector<std::pair<int, std::vector<int>>>& faceGroups,
               const std::vector<std::pair<int, std::vector<int>>>& volumes) {
        KvShellVertexHandle v[4] = {shell.AddVertex({0, 0, 0}), shell.AddVertex({1, 0, 0}),
                                    shell.AddVertex({0, 1, 0}), shell.AddVertex({0, 0, 1})};
        const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
        std::vector<KvShellPolygonHandle> polygons;
        // The faces share the four vertices, so every edge belongs to two of them and the surface
        // is closed, unlike one built with AddTriangle.
        for (const auto& f : faces) {
            KvShellVertexHandle tri[3] = {v[f[0]], v[f[1]], v[f[2]]};
            polygons.push_back(shell.AddPolygon(3, tri));
        }
        for (const auto& [id, members] : faceGroups) {
            KvShlExtFaceGroup fg;
            fg.id = id;
            // The index is not checked, so the members of a face group must lie in 0 to 3.
            for (int m : members) fg.polygon.Append(polygons[m]);
            ext.faceGroup.Append(fg);
        }
        for (const auto& [id, groups] : volumes) {
            KvShlExtVolume vol;
            vol.id = id;
            // Ids go in unchecked, which lets a case name a face group that does not exist, such
            // as 9.
            for (int g : groups) vol.faceGroup.Append(g);
            ext.volume.Append(vol);
        }
    }
};

TEST(VolumeGroups, OnlyVolumesWithPolygonsCount) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::vector<int>>> faceGroups, volumes;
        int count, firstId;
    };
    // A volume counts once one of its face groups has a polygon. Volume 6 with groups 9 and 1
    // counts through group 1, while volume 5 with group 9 alone is passed over, so the first id is
    // 6. With no such volume the id is -1.
    const Case cases[] = {
        {"no attributes", {}, {}, 0, -1},
        {"face groups, no volume", {{1, {0, 1, 2, 3}}}, {}, 0, -1},
        {"one volume", {{1, {0, 1, 2, 3}}}, {{5, {1}}}, 1, 5},
        {"two volumes", {{1, {0, 1}}, {2, {2, 3}}}, {{5, {1}}, {6, {2}}}, 2, 5},
        {"volume of an empty face group", {{1, {0, 1, 2, 3}}, {2, {}}}, {{5, {2}}, {6, {1}}}, 1, 6},
        {"volume naming a missing face group", {{1, {0, 1, 2, 3}}}, {{5, {9}}, {6, {9, 1}}}, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attributed a(c.faceGroups, c.volumes);
        EXPECT_EQ(KvCountVolumeGroups(a.shell, a.ext), c.count);
        EXPECT_EQ(KvFindFirstVolumeId(a.shell, a.ext), c.firstId);
    }
}

TEST(InputIdentification, ExtensionFirstThenTheFirstLine) {
    kvtest::ScratchDir dir;
    struct Case {
        const char* file;
        const char* firstLine;  // null: no file
        KvFileType kind;
        const char* name;
        const char* printed;
    };
    // The .dat rows fall to the first line, where surf in either case means SRF and anything else,
    // even an absent file, means STL. The other rows have no file at all, so the extension alone
    // must decide, and nothing is printed.
    const Case cases[] = {
        {"part.dat", "surf 1\n", KV_FILETYPE_SRF, "SRF", "Identified it SRF\n"},
        {"part2.dat", "SURF\n", KV_FILETYPE_SRF, "SRF", "Identified it SRF\n"},
        {"part3.dat", "solid x\n", KV_FILETYPE_STL, "STL", "Identified as ASCII STL\n"},
        {"part4.dat", "\x81surf\n", KV_FILETYPE_STL, "STL", "Identified as ASCII STL\n"},
        {"missing.dat", nullptr, KV_FILETYPE_STL, "STL", "Identified as ASCII STL\n"},
        {"part.srm", nullptr, KV_FILETYPE_SRM, "SRM", ""},
        {"part.obj", nullptr, KV_FILETYPE_OBJ, "", ""},
        {"part.TSHL", nullptr, KV_FILETYPE_TSHL, "TSHL", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the file is identified.
        if (c.firstLine) std::ofstream(path) << c.firstLine << "rest\n";
        // The old text must be replaced even when the kind has no name to give, as for the OBJ
        // row, which expects an empty string.
        KvString name("stale");
        ::testing::internal::CaptureStdout();
        const KvFileType kind = KvIdentifyInputFile(name, path.c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(kind, c.kind);
        EXPECT_STREQ(name.GetText(), c.name);
    }
}

}  // namespace
