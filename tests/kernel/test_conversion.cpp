// Conversion between kernel shells and plain shells with their extension
// data: round trips through SRM text and the test parts, the documented
// changes, and records that name missing items.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/shell_group.h"
#include "shell/srm.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace {

using kvtest::KernelOutput;
using kvtest::SrmText;

// A plain 3 x 3 grid with one extension record of every kind the SRM text
// carries.
struct PlainFixture {
    // The extension records hold handles into this very shell, so the two belong together and are
    // handed to the import as a pair.
    KvShell shell;
    KvShlExtInfo ext;
    kvtest::GridShell grid;

    // usedKeys vertices are made and deleted first, so that most of the
    // shell's keys belong to no item.
    explicit PlainFixture(int usedKeys = 0) {
        // A deleted vertex leaves its key behind unused, so the grid built next starts behind a
        // gap of this many keys.
        for (int i = 0; i < usedKeys; ++i) shell.DeleteVertex(shell.AddVertex(KvVec3(i, 0, 0)));
        grid.Build(shell, 3);
        for (size_t i = 0; i < grid.polygon.size(); ++i) {
            shell.SetNormalOfPolygon(grid.polygon[i], KvVec3(0, 0, 1));
            // The red part runs through ten steps and repeats, so neighbouring triangles differ
            // and a color that landed on the wrong one would show in the text.
            shell.SetColorOfPolygon(grid.polygon[i], KvColor(0.1 * static_cast<double>(i % 10), 0.5, 0.25));
        }
        // Nearly all optional fields are filled with values of their own, so that a field lost or
        // swapped on the way changes the SRM text.
        KvShlExtConstEdge open;
        open.id = 3;
        open.vertex.Append(grid.At(0, 0));
        open.vertex.Append(grid.At(0, 1));
        open.vertex.Append(grid.At(0, 2));
        open.label.Set("rim");
        open.elemSize = 0.5;
        open.noBubble = 1;
        open.nLayer = 2;
        open.firstLayerThickness = 0.01;
        open.thicknessFuncType = 1;
        open.thicknessFuncParam = 1.2;
        ext.constEdge.Append(open);
        KvShlExtConstEdge loop;
        loop.id = 4;
        loop.isLoop = 1;
        // Names its four corners once, without repeating the first; isLoop carries the closing
        // piece.
        for (auto v : {grid.At(1, 1), grid.At(1, 2), grid.At(2, 2), grid.At(2, 1)}) loop.vertex.Append(v);
        ext.constEdge.Append(loop);

        KvShlExtFaceGroup fg;
        fg.id = 7;
        for (int i = 0; i < 4; ++i) fg.polygon.Append(grid.polygon[static_cast<size_t>(i)]);
        fg.label.Set("wall");
        fg.elemSize = 0.75;
        fg.noBubble = fg.internalFace = fg.noMesh = fg.assemblyInterface = fg.subject = 1;
        fg.nLayer = 3;
        fg.firstLayerThickness = 0.02;
        fg.thicknessFuncType = 2;
        fg.thicknessFuncParam = 1.5;
        ext.faceGroup.Append(fg);
        // Has only an id and one polygon, so a group with its other fields left at their defaults
        // makes the trip beside the full one.
        KvShlExtFaceGroup plain;
        plain.id = 8;
        plain.polygon.Append(grid.polygon[10]);
        ext.faceGroup.Append(plain);

        KvShlExtVertex zt;
        zt.vertex = grid.At(3, 3);
        zt.thickness = 0.3;
        ext.vertexInfo.Append(zt);

        // Returns a reference into polygonInfo. A later Append may move the elements, so the
        // callers below finish with one entry before they ask for the next.
        auto polygonEntry = [&](size_t i) -> KvShlExtPolygon& {
            KvShlExtPolygon r;
            r.polygon = grid.polygon[i];
            ext.polygonInfo.Append(r);
            return ext.polygonInfo[ext.polygonInfo.GetN() - 1];
        };
        polygonEntry(5).SetZA(100);
        polygonEntry(6).SetZZ(1);
        KvShlExtPolygon& flags = polygonEntry(7);
        flags.SetZH(1);
        flags.SetZU(1);
        flags.SetZI(1);
        flags.SetZJ(1);
        flags.valueZP = 0.4;
        flags.valueZPT = 0.2;
        KvShlExtPolygon& triple = polygonEntry(8);
        // The triple lives in a list of its own and the polygon entry stores just its index, so a
        // conversion has to carry both and keep them matched.
        triple.pointTripleIndex = ext.pointTriple.Add();
        KvPointTriple* t = ext.pointTriple.Get(triple.pointTripleIndex);
        t->point[0].Set(1, 2, 3);
        t->point[1].Set(4, 5, 6);
        t->point[2].Set(7, 8, 9);
        t->value[0] = 10;
        t->value[1] = 11;

        // Kinds 1, 2 and 3 get the vertices 1, 2 and 3 and the values 10, 20 and 30. Only kind 2
        // has a second value.
        for (int kind = 1; kind <= 3; ++kind) {
            KvShlExtVertexLink link;
            link.kind = kind;
            link.vertex = grid.vertex[static_cast<size_t>(kind)];
            link.value1 = 10 * kind;
            link.value2 = kind == 2 ? 99 : 0;
            ext.vertexLink.Append(link);
        }
        ext.roundVertex.Append(grid.vertex[4]);
        ext.constVertex.Append(grid.vertex[5]);
        ext.markedPolygon.Append(grid.polygon[11]);
        KvShlExtVolume volume;
        volume.id = 2;
        volume.label.Set("body");
        // A volume names its face groups by id, not by handle; 7 and 8 are the two groups made
        // above.
        volume.faceGroup.Append(7);
        volume.faceGroup.Append(8);
        ext.volume.Append(volume);
    }
};

TEST(ConversionTest, SrmRoundTripKeepsEveryRecordKind) {
    // The texts are compared because the handles in the records differ from shell to shell. The
    // way is fixture, text, file, plain shell, kernel shell, plain shell and text again, so a loss
    // in the loader or in either conversion shows up.
    PlainFixture f;
    const std::string original = SrmText(f.shell, f.ext);
    kvtest::ScratchDir dir;
    const std::string path = dir / "fixture.srm";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(path) << original;
    KvShell loaded;
    KvShlExtInfo loadedExt;
    ASSERT_EQ(KvShellLoadSrm(loaded, loadedExt, path.c_str()), 1);

    JdShellGroup group;
    JdShellHandle shell = group.CreateShellFromKvShell(loaded, loadedExt);
    ASSERT_NE(shell, nullptr);
    KvShell back;
    KvShlExtInfo backExt;
    EXPECT_EQ(shell->ExportToKvShell(back, backExt), 1);
    EXPECT_EQ(SrmText(back, backExt), original);
}

// Import finds the source's items by their keys, whether the keys are
// dense or mostly left by deleted items.
TEST(ConversionTest, RoundTripDoesNotDependOnTheSourcesKeys) {
    // Builds the fixture, imports and exports it in a fresh group for every call. A failed import
    // or export returns an empty string.
    auto roundTrip = [](int usedKeys) {
        PlainFixture f(usedKeys);
        JdShellGroup group;
        JdShellHandle shell = group.CreateShellFromKvShell(f.shell, f.ext);
        KvShell back;
        KvShlExtInfo backExt;
        if (!shell || shell->ExportToKvShell(back, backExt) != 1) return std::string();
        return SrmText(back, backExt);
    };
    const std::string dense = roundTrip(0);
    // Without this check, runs that all failed would compare equal as empty strings.
    ASSERT_FALSE(dense.empty());
    for (int usedKeys : {1, 5000, 20000}) EXPECT_EQ(roundTrip(usedKeys), dense) << usedKeys << " keys used before";
}

TEST(ConversionTest, InMemoryRoundTripAndItsDocumentedChanges) {
    // The edits that follow set up values the conversion keeps, changes or drops; the expectations
    // below take them up one by one.
    PlainFixture f;
    f.ext.constEdge[0].flagZEFLG = 3;
    f.ext.constEdge[1].vertex.Append(f.grid.At(1, 1));  // a loop that repeats its first vertex
    f.ext.constEdge[1].id = 3;                           // duplicate of the open one
    f.ext.faceGroup[1].valueZFGT = 2.0;
    f.ext.vertexInfo[0].thickness = -1.0;
    KvShlExtPolygon opaque;
    opaque.polygon = f.grid.polygon[9];
    opaque.SetZA(255);
    f.ext.polygonInfo.Append(opaque);
    f.ext.modelName.Set("model");
    KvShlExtFrontBack fb;
    fb.id = 40;
    fb.front.Append(7);
    fb.back.Append(99);  // unknown: dropped
    f.ext.frontBack.Append(fb);

    JdShellGroup group;
    JdShellHandle shell = group.CreateShellFromKvShell(f.shell, f.ext);
    KvShell back;
    KvShlExtInfo ext;
    shell->ExportToKvShell(back, ext);

    EXPECT_EQ(back.GetNumVertex(), f.shell.GetNumVertex());
    EXPECT_EQ(back.GetNumPolygon(), f.shell.GetNumPolygon());
    ASSERT_EQ(ext.constEdge.GetN(), 2);
    EXPECT_EQ(ext.constEdge[0].flagZEFLG, 3);
    EXPECT_EQ(ext.constEdge[0].id, 3);
    // Both const edges came in with id 3. The first keeps it and the second is left with 0.
    EXPECT_EQ(ext.constEdge[1].id, 0);
    // The loop came in with five entries, the last equal to the first; the repeated one is
    // removed.
    EXPECT_EQ(ext.constEdge[1].vertex.GetN(), 4);
    EXPECT_EQ(ext.faceGroup[1].valueZFGT, 0.0);
    // The fixture's single entry was given a thickness of -1 above, and a negative thickness
    // leaves no entry.
    EXPECT_EQ(ext.vertexInfo.GetN(), 0);
    // The entries belong to polygons 5, 6, 7, 8 and 9 in this order, so index 1 is the one with
    // only ZZ set and index 4 the opaque one.
    ASSERT_EQ(ext.polygonInfo.GetN(), 5);
    EXPECT_EQ(ext.polygonInfo[0].GetZA(), 100);
    EXPECT_EQ(ext.polygonInfo[1].GetZA(), 0);  // an entry without ZA reads back fully transparent
    EXPECT_EQ(ext.polygonInfo[4].GetZA(), 255);
    EXPECT_EQ(ext.modelName.GetLength(), 0);
    ASSERT_EQ(ext.frontBack.GetN(), 1);
    // The record survives without its id, and the unknown 99 costs it only that member. Const
    // edges and face groups with a missing member are dropped whole instead, as the test of
    // missing items shows.
    EXPECT_EQ(ext.frontBack[0].id, 0);
    EXPECT_EQ(ext.frontBack[0].front.GetN(), 1);
    EXPECT_EQ(ext.frontBack[0].back.GetN(), 0);
    ASSERT_EQ(ext.vertexLink.GetN(), 3);
    EXPECT_EQ(ext.vertexLink[1].value2, 99);
    // The link was made on the grid's vertex 2. It has to name the exported shell's own vertex at
    // that place, not the handle of the source.
    EXPECT_EQ(ext.vertexLink[1].vertex, back.GetVertexHandleFromId(2));
    ASSERT_EQ(ext.volume.GetN(), 1);
    EXPECT_EQ(std::vector<int>(ext.volume[0].faceGroup.begin(), ext.volume[0].faceGroup.end()),
              (std::vector<int>{7, 8}));
    EXPECT_STREQ(ext.volume[0].label.GetText(), "body");
}

TEST(ConversionTest, NoShadingBitsAndKeepingContents) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;
    grid.Build(shell->shl, 1);
    shell->SetNoShadingPolygon(grid.polygon[0], 1);
    // Sets a second bit on the polygon that already has the no-shading bit, so both are in the
    // same flag word.
    grid.polygon[0]->payload.attribute[JD_SHELL_FLAG_WORD] |= JD_POLYGON_BIT20;
    const KvShellVertexHandle chain[2] = {grid.At(0, 0), grid.At(1, 1)};
    shell->AddConstEdge(2, chain, 0);
    KvShell plain;
    KvShlExtInfo ext;
    shell->ExportToKvShell(plain, ext);
    // Two entries for one marked polygon: it is listed once for each of its two bits.
    EXPECT_EQ(ext.markedPolygon.GetN(), 2);

    JdShellHandle again = group.CreateShellFromKvShell(plain, ext);
    // Compared with the whole word: both entries come back as the no-shading bit, and bit 20 is
    // not restored.
    EXPECT_EQ(again->shl.FindNextPolygon(nullptr)->payload.attribute[JD_SHELL_FLAG_WORD], JD_POLYGON_NO_SHADING);
    // The last argument decides about the present contents. With 1 the import adds to them, 2 + 2
    // triangles and 1 + 1 const edges; with 0 below it replaces them and 2 triangles remain.
    EXPECT_EQ(again->ImportKvShell(plain, ext, 1), 1);
    EXPECT_EQ(again->shl.GetNumPolygon(), 4);
    EXPECT_EQ(again->GetNumConstEdge(), 2);
    EXPECT_EQ(again->ImportKvShell(plain, ext, 0), 1);
    EXPECT_EQ(again->shl.GetNumPolygon(), 2);
}

TEST(ConversionTest, RecordsNamingMissingItemsAreSkippedWithOneMessage) {
    KvShell plain;
    kvtest::GridShell grid;
    grid.Build(plain, 2);
    // Lives until the end of the test, so its vertex is a valid handle that merely belongs to
    // another shell.
    KvShell elsewhere;
    KvShellVertexHandle stranger = elsewhere.AddVertex(KvVec3());
    // The handle is kept past the deletion to serve as a stale member of a face group below.
    KvShellPolygonHandle gone = grid.polygon[7];
    plain.DeletePolygon(gone);
    KvShlExtInfo ext;
    KvShlExtConstEdge bad;
    bad.vertex.Append(grid.At(0, 0));
    bad.vertex.Append(stranger);
    ext.constEdge.Append(bad);
    KvShlExtConstEdge good;
    good.vertex.Append(grid.At(0, 0));
    good.vertex.Append(grid.At(0, 1));
    ext.constEdge.Append(good);
    KvShlExtFaceGroup badGroup;
    badGroup.polygon.Append(nullptr);
    ext.faceGroup.Append(badGroup);
    KvShlExtFaceGroup deletedMember;
    deletedMember.polygon.Append(grid.polygon[0]);
    deletedMember.polygon.Append(gone);
    ext.faceGroup.Append(deletedMember);
    KvShlExtVertexLink link;
    link.kind = 1;
    link.vertex = stranger;
    ext.vertexLink.Append(link);
    KvShlExtVolume volume;
    // No face group has the id 5, so the volume refers to nothing.
    volume.faceGroup.Append(5);
    ext.volume.Append(volume);

    JdShellGroup group;
    // Has to exist before the import starts, or the message would not be captured.
    KernelOutput out;
    JdShellHandle shell = group.CreateShellFromKvShell(plain, ext);
    // The five are the const edge with the foreign vertex, the group with a null polygon, the
    // group with the deleted one, the vertex link and the volume. They are counted into one line
    // of output.
    EXPECT_EQ(out.Take(), "5 records refer to missing items; skipped.\n");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->GetNumConstEdge(), 1);
    // The second group is dropped whole although its polygon 0 is still there.
    EXPECT_EQ(shell->GetNumFaceGroup(), 0);
    EXPECT_EQ(shell->volumeList.GetN(), 0);
    // The 2 x 2 grid has 8 triangles, less the deleted one; skipped records take no geometry with
    // them.
    EXPECT_EQ(shell->shl.GetNumPolygon(), 7);
}

// The test parts go through the kernel and back unchanged; the STL of the
// round trip is closed and oriented for an independent reader.
TEST(ConversionTest, TestPartsRoundTrip) {
    const std::string parts[] = {"lever", "object", "sphere-surf", "t13_data"};
    kvtest::ScratchDir dir;
    // If admesh is not installed, the comparison in memory still runs and only the STL reports are
    // left out.
    const bool admesh = kvtest::HaveProgram("admesh");
    for (const std::string& part : parts) {
        for (const char* extension : {".srf", ".stl"}) {
            SCOPED_TRACE(part + extension);
            const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + extension;
            KvShell plain;
            KvShlExtInfo ext;
            if (std::string(extension) == ".srf")
                ASSERT_EQ(KvShellLoadSrm(plain, ext, path.c_str()), 1);
            else
                ASSERT_EQ(plain.LoadStl(path.c_str()), 1);
            JdShellGroup group;
            JdShellHandle shell = group.CreateShellFromKvShell(plain, ext);
            KvShell back;
            KvShlExtInfo backExt;
            shell->ExportToKvShell(back, backExt);
            // The counts are asserted first because the loops below walk both shells in step and
            // stop when either ends, which would hide surplus items.
            ASSERT_EQ(back.GetNumVertex(), plain.GetNumVertex());
            ASSERT_EQ(back.GetNumPolygon(), plain.GetNumPolygon());
            bool same = true;
            // Positions are compared exactly, without a tolerance, since the conversion must not
            // alter a coordinate.
            for (KvShellVertexHandle a = plain.FindNextVertex(nullptr), b = back.FindNextVertex(nullptr); a && b;
                 a = plain.FindNextVertex(a), b = back.FindNextVertex(b))
                same &= a->payload.position == b->payload.position;
            for (KvShellPolygonHandle a = plain.FindNextPolygon(nullptr), b = back.FindNextPolygon(nullptr); a && b;
                 a = plain.FindNextPolygon(a), b = back.FindNextPolygon(b)) {
                same &= a->payload.vertexList.GetN() == b->payload.vertexList.GetN();
                // Testing `same` in the condition ends the loop at the first difference and keeps
                // the index inside b's list when the two polygons have different vertex counts.
                for (int64_t i = 0; same && i < a->payload.vertexList.GetN(); ++i)
                    same &= a->payload.vertexList[i]->payload.position == b->payload.vertexList[i]->payload.position;
            }
            EXPECT_TRUE(same);
            if (!admesh || std::string(extension) != ".stl") continue;
            const std::string out = dir / (part + ".stl");
            ASSERT_EQ(back.SaveBinStl(out.c_str(), "round trip"), 1);
            std::string original, report;
            kvtest::RunCommand("admesh '" + path + "'", &original);
            kvtest::RunCommand("admesh '" + out + "'", &report);
            // Takes the word after the first colon behind the label: "Volume : 12.5" gives "12.5".
            // A report without the label gives "missing", which fails the comparison with "0"
            // below.
            auto number = [](const std::string& text, const std::string& label) {
                const size_t at = text.find(label);
                if (at == std::string::npos) return std::string("missing");
                size_t b = text.find_first_not_of(' ', text.find(':', at) + 1);
                return text.substr(b, text.find_first_of(" \n", b) - b);
            };
            EXPECT_EQ(number(report, "Backwards edges"), "0") << report;
            // Compared as printed text, so the volumes agree to the digits admesh writes.
            EXPECT_EQ(number(report, "Volume"), number(original, "Volume")) << report;
        }
    }
}

}  // namespace
