// Configuration files: which statements are stored, the words each region
// gets, and the file read in place of --CFG on the command line.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "driver/batch_parameter.h"
#include "driver/batch_runner.h"
#include "driver/zoner_config.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

namespace {

using Lines = std::vector<std::string>;

// The words of a region, blank-separated, an empty word as ''.
std::string Text(const KvZonerWords& words) {
    // An empty word still adds two quotes, so it stays visible in a comparison, and the separator
    // test on the text so far stays right after it.
    std::string text;
    for (const KvString& w : words) {
        if (!text.empty()) text += " ";
        text += w.GetLength() == 0 ? "''" : w.GetText();
    }
    return text;
}

// Parses the lines; what they printed goes to `printed` when given.
void Read(KvZonerConfig& config, const Lines& lines, std::string* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    // ParseLine is expected to return 1 for every line, comments and refused tokens included, so a
    // refusal shows only in the printed warning and in what was stored. Output is captured even
    // when the caller does not want it. Only one capture can be open at a time, so Read must not
    // be called inside another.
    for (const std::string& line : lines) EXPECT_EQ(config.ParseLine(line.c_str()), 1);
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (printed) *printed = text;
}

// Region -1 is the global one, -2 is a volume looked up by its name, and other ids are volume ids.
// The name matters for the lookup by name, as in region -2 with "a/b".
std::string RegionWords(KvZonerConfig& config, int id, const char* name = "") {
    KvZonerWords words;
    EXPECT_EQ(config.MakeOptionList(words, id, name), 1);
    return Text(words);
}

TEST(ZonerConfig, RegionsGetTheirWords) {
    struct Case {
        const char* name;
        Lines lines;
        int region;
        const char* regionName;
        std::string words;
    };
    // One thread statement reaches nine option lists and the separate --NTHREAD word. The bare
    // --APHDM at the end is the usual close of a region's words and carries no option here.
    const std::string nthread =
        "--APBUB -nthread 4 --APHDM -nthread 4 --APBUBT -nthread 4 --APHDMT -nthread 4 "
        "--APHDME -nthread 4 --APBUBC -nthread 4 --APHDML -nthread 4 --APHDMC -nthread 4 "
        "--APHDMCM -nthread 4 --NTHREAD 4 --APHDM";
    // A list's opening word appears when the configuration holds an item of that kind, whoever
    // owns it: an edge iteration set for volume 2 gives the global region a bare --APBUB. In the
    // same way a box of size 0 leaves --PSIZE with nothing after it. The last slash parts region
    // from token, so "a/b/zoner_bubble_edge_iteration" belongs to volume "a/b". A face group is
    // expanded name by name: "Walls 2 A B" with "Walls 3" gives A 3 and B 3.
    const Case cases[] = {
        {"uniform edge length",
         {"global/zoner_size_uniform_edge_length=10"},
         -1,
         "",
         "--PSIZE -tfd U6.0000000000 --APHDM"},
        {"size by face name goes to the repair stage",
         {"global/zoner_size_on_face_name=Inlet 2.5"},
         -1,
         "",
         "--PSIZE -sizefromsrm NULL --APKRN -fgnameelemsize Inlet 2.5 --APHDM"},
        {"sizes of the input switched off",
         {"global/zoner_size_use_set_in_input=0"},
         -1,
         "",
         "--PSIZE --APKRN -dontusesizeinsrf --APHDM"},
        {"a volume's packing item, seen globally", {"vid=2/zoner_bubble_edge_iteration=5"}, -1, "", "--APBUB --APHDM"},
        {"a volume's packing item, seen by the volume",
         {"vid=2/zoner_bubble_edge_iteration=5"},
         2,
         "",
         "--APBUB -e 5 --APHDM"},
        {"thread count into every list", {"global/zoner_setting_number_of_threads=4"}, -1, "", nthread},
        {"dihedral const edges switch the file's own off",
         {"global/zoner_preproc_constrain_edge_dihedral_angle=1 30"},
         -1,
         "",
         "--APKRN -nocecrawl -nocedha -cedha_add 30 --APHDM"},
        {"crawling angles sharp first",
         {"global/zoner_preproc_polygon_crawling_angle_threshold=5 45"},
         -1,
         "",
         "--APKRN -cecrawlanglethr 45 5 --APHDM"},
        {"a box below the tolerance", {"global/zoner_size_in_box_region=0 0 0 1 1 1 0"}, -1, "", "--PSIZE --APHDM"},
        {"sweep pairs not above the tolerance are dropped",
         {"global/zoner_sweep_simple_sweep_on_face_name=1 Top 0 3 2.0 4"},
         -1,
         "",
         "--APBUB -simplesweepbyname 1 Top 0 --APHDMPOST -simplesweepbyname 1 Top 0 --APHDM"},
        {"a volume by name, its name holding a slash",
         {"vname=a/b/zoner_bubble_edge_iteration=5"},
         -2,
         "a/b",
         "--APBUB -e 5 --APHDM"},
        {"escaped volume id", {"vid\\=12/zoner_bubble_face_iteration=40"}, 12, "", "--APBUB -f 40 --APHDM"},
        {"a region text with a leading blank belongs to no region",
         {" global/zoner_size_maximum=3"},
         -1,
         "",
         "--PSIZE --APHDM"},
        {"a trimmed token",
         {"global/zoner_size_maximum = 12"},
         -1,
         "",
         "--PSIZE -maxsizeoverride 12.0000000000 --APHDM"},
        {"a CFD volume splits packing and meshing lists",
         {"vid=1/zoner_setting_work_type=MKCFD", "vid=1/zoner_bubble_interior_iteration=7",
          "vid=1/zoner_bubble_use_alignment_force=1", "vid=1/zoner_postproc_smoothing_laplacian=2",
          "vid=1/zoner_postproc_output_quality_statistics=q.txt"},
         1,
         "",
         "--MKCFD --APBUB -alignmentforce --APBUBC -i 7 -alignmentforce --APHDMC -smthlaplacian 2 "
         "--APHDMCM -savetsnqualstat q.txt"},
        {"boundary layers by name and switches",
         {"global/zoner_boundary_layer_on_face_name=Wall 3 0.1 1 1.2",
          "global/zoner_boundary_layer_open_sharp_corner=2"},
         -1,
         "",
         "--APKRN -fgnameblayer Wall 3 0.1 1 1.2 --APHDML -cfdopendist 2 --APHDM"},
        {"a group of faces sized per volume",
         {"global/zoner_group_of_face_names=Walls 2 A B", "vid=1/zoner_size_on_group_of_faces=Walls 3"},
         1,
         "",
         "--PSIZE -sizefromsrm NULL --APKRN -fgnameelemsize A 3 -fgnameelemsize B 3 --APHDM"},
        {"a volume's own group hides the global one",
         {"global/zoner_group_of_face_names=Walls 1 A", "vid=1/zoner_group_of_face_names=Walls 1 C",
          "vid=1/zoner_boundary_layer_on_group_of_faces=Walls 2 0.5 0 1"},
         1,
         "",
         "--APKRN -fgnameblayer C 2 0.5 0 1 --APHDML --APHDM"},
        {"null values and values after # store nothing",
         {"global/zoner_size_maximum=NULL", "global/zoner_size_maximum=", "global/zoner_size_maximum=#12"},
         -1,
         "",
         "--APHDM"},
        {"a mixed-case null is a value",
         {"global/zoner_bubble_face_iteration=nULL"},
         -1,
         "",
         "--APBUB -f nULL --APHDM"},
        {"local gradient limits are refused, the global one stays",
         {"global/zoner_size_gradient_limit=1.2 0 0 0 1 1 1 1.1"},
         -1,
         "",
         "--PSIZE -tfdgradlimit 1.2000000000 --APHDM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Statements add up within a configuration, so each case needs a fresh one.
        KvZonerConfig config;
        Read(config, c.lines);
        EXPECT_EQ(RegionWords(config, c.region, c.regionName), c.words);
    }
}

TEST(ZonerConfig, GroupExpansionIsNotRepeated) {
    KvZonerConfig config;
    Read(config, {"global/zoner_group_of_face_names=Walls 2 A B", "vid=1/zoner_size_on_group_of_faces=Walls 3"});
    // Building the words expands the face group into single names. A second request must not add
    // the expanded sizes again.
    const std::string first = RegionWords(config, 1);
    EXPECT_EQ(RegionWords(config, 1), first);
    // The sizes made from the group belong to volume 1 alone. The global region sees only that a
    // size item exists, hence the bare --PSIZE.
    EXPECT_EQ(RegionWords(config, -1), "--PSIZE --APHDM");
}

TEST(ZonerConfig, LinesStoredOrWarnedAbout) {
    // Held in a named string because the table below keeps only a pointer to its characters, which
    // must stay valid until the last case has run.
    const std::string regionWarning =
        "Warning: In \"global/zoner_size_maxi=3\" not recognized by zoner.\n         Could not recognize region id.\n";
    struct Case {
        const char* name;
        std::string line;
        const char* printed;
        // The number of items the line leaves in each of the four lists, which is independent of
        // the warning: a layer statement with too few values is stored and still warned about.
        int64_t sizeItems, sweepItems, boundaryLayerItems, preProcItems;
    };
    // A token that is not known at all gets the warning about the region, quoting the whole line,
    // while a known but refused token or one with bad values gets the warning about the token. The
    // extrusion from a group is the one row that fills two lists.
    const Case cases[] = {
        {"comment", "#global/zoner_size_maximum=3", "", 0, 0, 0, 0},
        {"comment after blanks", "  \t#global/zoner_size_maximum=3", "", 0, 0, 0, 0},
        {"one character", "x", "", 0, 0, 0, 0},
        {"blanks", "   ", "", 0, 0, 0, 0},
        {"misspelt token", "global/zoner_size_maxi=3", regionWarning.c_str(), 0, 0, 0, 0},
        {"refused token", "global/zoner_preproc_group_triangles_from_const_edge=1",
         "Warning: Token \"zoner_preproc_group_triangles_from_const_edge\" not recognized by zoner.\n", 0, 0, 0, 0},
        {"too few layer values: stored, warned", "global/zoner_boundary_layer_on_face_id=1 2 0.1",
         "Warning: Token \"zoner_boundary_layer_on_face_id\" not recognized by zoner.\n", 0, 0, 1, 0},
        {"extrusion from a group: a size and a sweep item", "global/zoner_sweep_start_extrusion_from_group_of_faces=G",
         "", 1, 1, 0, 0},
        {"dihedral angle switched on without its angle", "global/zoner_preproc_constrain_edge_dihedral_angle=1",
         "Warning: Token \"zoner_preproc_constrain_edge_dihedral_angle\" not recognized by zoner.\n", 0, 0, 0, 1},
        {"a negative sweep pair count", "global/zoner_sweep_simple_sweep_on_face_name=-1 Top 1 2",
         "Warning: Token \"zoner_sweep_simple_sweep_on_face_name\" not recognized by zoner.\n", 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvZonerConfig config;
        std::string printed;
        Read(config, {c.line}, &printed);
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(config.sizeItems.GetN(), c.sizeItems);
        EXPECT_EQ(config.sweepItems.GetN(), c.sweepItems);
        EXPECT_EQ(config.boundaryLayerItems.GetN(), c.boundaryLayerItems);
        EXPECT_EQ(config.preProcItems.GetN(), c.preProcItems);
    }
}

TEST(ZonerConfig, WorkTypeOfARegionIsItsLastKnownName) {
    KvZonerConfig config;
    Read(config, {"vname=Housing/zoner_setting_work_type=MKHDM", "vname=Housing/zoner_setting_work_type=MKCFXHDR",
                  "vname=Housing/zoner_setting_work_type=MKNOTHING", "vid=3/zoner_setting_work_type=MKTET"});
    // Of the three statements for Housing the last names no known type and is passed over, so the
    // second, MKCFXHDR, wins over the first and gives 21.
    EXPECT_EQ(config.GetWorkType(-2, "Housing"), 21);
    EXPECT_EQ(config.GetWorkType(3, ""), 4);
    // No statement sets a type for the global region, and types set for volumes do not reach it,
    // so the answer is 0.
    EXPECT_EQ(config.GetWorkType(-1, ""), 0);
    EXPECT_EQ(config.FindToken("zoner_setting_use_advancing_front"), 111);
    EXPECT_EQ(config.FindToken("null"), 0);
}

// The global words take the place of --CFG; the file stays with the record
// for the per-volume runs.
TEST(ZonerConfig, CommandLineReadsTheGlobalWords) {
    kvtest::ScratchDir dir;
    const std::string cfg = dir / "run.cfg";
    // The file mixes global statements with one for volume 2, so that a leak of the volume's 60
    // into the run's own settings would show. The temporary stream closes here, before the command
    // line reads the file.
    std::ofstream(cfg)
        << "# settings\nglobal/zoner_setting_work_type=MKHDM\nglobal/zoner_setting_input_file_name=in.stl\n"
           "global/zoner_bubble_face_iteration=40\nvid=2/zoner_bubble_face_iteration=60\n";
    KvBatchParameter p;
    const char* argv[] = {"kvmesh", "--CFG", cfg.c_str(), "--OUT", "b.ms3"};
    ::testing::internal::CaptureStdout();
    // The count must match the five entries of argv.
    ASSERT_EQ(p.ReadCommandLine(5, argv), 1);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.workType, 5);
    EXPECT_STREQ(p.inputName.GetText(), "in.stl");
    // Two words, the option and its value, come from the global statement. A volume's words would
    // make the list longer. The size is asserted first because the next line reads the second
    // entry.
    ASSERT_EQ(p.packingAdditions.GetN(), 2);
    EXPECT_STREQ(p.packingAdditions[1].GetText(), "40");
    ASSERT_EQ(p.configurationFiles.size(), 1u);
    // The volume's words hold its own 60 and not the global 40: a region's list is made from the
    // statements of that region and is not merged with the global ones.
    EXPECT_EQ(RegionWords(*p.configurationFiles[0], 2), "--APBUB -f 60 --APHDM");
    // A result of 0 from this search means that the output starts with the text, so the listing of
    // the file comes before anything else is printed.
    EXPECT_EQ(printed.rfind("Properties file:# settings\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("End of properties file\n"), std::string::npos);
    EXPECT_NE(printed.find("Taken from CFG file: --MKHDM\n"), std::string::npos);
}

}  // namespace

namespace {

// A run's record read from its command line after a configuration file of
// these lines.
struct ConfiguredRun {
    // The directory is declared before the record and so outlives it.
    kvtest::ScratchDir dir;
    KvBatchParameter p;

    ConfiguredRun(const Lines& lines, std::vector<std::string> args) {
        const std::string cfg = dir / "run.cfg";
        std::ofstream file(cfg);
        for (const std::string& line : lines) file << line << "\n";
        // Closing writes out the buffered lines. Without it ReadCommandLine below could find an
        // empty or partial file.
        file.close();
        // The program name and --CFG go in front, so the test's own words are read after the
        // configuration file.
        args.insert(args.begin(), {"kvmesh", "--CFG", cfg});
        std::vector<const char*> argv;
        // The pointers refer to the strings in args, so args must not change from here until the
        // command line has been read.
        for (const std::string& a : args) argv.push_back(a.c_str());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(p.ReadCommandLine(static_cast<int>(argv.size()), argv.data()), 1);
        ::testing::internal::GetCapturedStdout();
    }
    std::string VolumeLine(int id, const char* name = "") const {
        KvOptionList words;
        EXPECT_EQ(p.MakeVolumeCommandLine(words, id, name), 1);
        return Text(words);
    }
};

TEST(VolumeCommandLine, VolumeSettingsFollowTheRunsWords) {
    // Volume 4 changes the work type and names an output file, the volume Pump only tunes the
    // packing. The global size, the output file and the run's --IN and --OUT must all be absent
    // from the lines below.
    ConfiguredRun run({"vid=4/zoner_setting_work_type=MKCFD", "global/zoner_size_maximum=3",
                       "vid=4/zoner_setting_output_file_name=v4.ms3", "vname=Pump/zoner_bubble_edge_iteration=9"},
                      {"--MKHDM", "--IN", "a.srf", "--OUT", "b.ms3", "--APBUB", "-x"});
    // These switches close the line of every volume here, whatever its settings.
    const std::string tail = "--APKRN -nocereconsider -noceaddbycylinderfg -noceaddbycylinder -nocefilter";
    // The global words come twice (the first file's, then within the run's
    // words); sizes, inputs and outputs of the run or the file never.
    const std::string global = "--APBUB --APHDM";
    // The leading --APBUB carries no option: it is there because the file holds a packing item,
    // the one for Pump.
    const std::string runWords = "--APBUB --APHDM --MKHDM --APBUB -x";
    // The volume's own words come after the run's, so --MKCFD follows --MKHDM, and the packing and
    // meshing lists take their CFD form, ending in --APHDMC instead of --APHDM.
    EXPECT_EQ(run.VolumeLine(4), "dummy.exe " + global + " " + runWords + " --MKCFD --APBUB --APBUBC --APHDMC " + tail);
    EXPECT_EQ(run.VolumeLine(-2, "Pump"), "dummy.exe " + global + " " + runWords + " --APBUB -e 9 --APHDM " + tail);
    EXPECT_EQ(run.p.GetVolumeWorkType(4, ""), 10);
    // Volume 5 has no statement of its own and takes the run's type, 5 for --MKHDM, where volume 4
    // gives its own 10 for --MKCFD.
    EXPECT_EQ(run.p.GetVolumeWorkType(5, ""), 5);
}

TEST(VolumeCommandLine, BoundaryLayerListsOfTheGlobalRegionThenTheVolume) {
    ConfiguredRun run(
        {"global/zoner_boundary_layer_on_face_name=Wall 3 0.1 1 1.2",
         "vid=2/zoner_boundary_layer_on_face_id=7 2 0.2 0 1", "vid=2/zoner_boundary_layer_open_sharp_corner=1"},
        {"--MKCFD"});
    KvOptionList words;
    // Both regions contribute, each with a complete set of lists, so --APKRN and --APHDML occur
    // twice and the global layers on Wall stand before the volume's layers on face 7.
    run.p.MakeVolumeBoundaryLayerOptionList(words, 2, "");
    EXPECT_EQ(
        Text(words),
        "--APKRN -fgnameblayer Wall 3 0.1 1 1.2 --APHDML --APKRN -fgidblayer 7 2 0.2 0 1 --APHDML -cfdopendist 1");
    KvBatchParameter none;
    // The words still hold the previous result. A record without configuration files must empty
    // them and not leave the old list in place.
    none.MakeVolumeBoundaryLayerOptionList(words, 2, "");
    EXPECT_EQ(words.GetN(), 0);
}

// The probe repairs the volume with its layer words: only a labelled face
// group named by the volume's settings gets layers.
TEST(VolumeCommandLine, BoundaryLayerProbeRunsTheRepairStage) {
    ConfiguredRun run({"vid=2/zoner_boundary_layer_on_face_name=Wall 3 0.1 1 1.2",
                       "vid=3/zoner_boundary_layer_on_face_name=Inlet 3 0.1 1 1.2"},
                      {"--MKCFD"});
    KvShell shell;
    KvShlExtInfo ext;
    const KvVec3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    KvShellVertexHandle v[4];
    for (int i = 0; i < 4; ++i) v[i] = shell.AddVertex(p[i]);
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    // Each face becomes a face group of its own with ids 1 to 4, and only the first is labelled
    // Wall. The groups are filled through index f, which relies on the attributes being empty at
    // the start.
    for (int f = 0; f < 4; ++f) {
        KvShellVertexHandle tri[3] = {v[faces[f][0]], v[faces[f][1]], v[faces[f][2]]};
        ext.faceGroup.Append(KvShlExtFaceGroup());
        ext.faceGroup[f].id = f + 1;
        ext.faceGroup[f].label.Set(f == 0 ? "Wall" : "Side");
        ext.faceGroup[f].polygon.Append(shell.AddPolygon(3, tri));
    }
    KvBatchRunner runner;
    ::testing::internal::CaptureStdout();
    // Volume 2 asks for layers on Wall, which one face group carries, so the answer is 1. Volume 3
    // asks for Inlet, a label no group has, so its settings alone are not enough and the answer is
    // 0. Both calls use the same surface, so the first must leave it as it was.
    const int layered = runner.VolumeHasBoundaryLayer(run.p, 2, "", shell, ext);
    const int bare = runner.VolumeHasBoundaryLayer(run.p, 3, "", shell, ext);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(layered, 1);
    EXPECT_EQ(bare, 0);
    EXPECT_EQ(ext.faceGroup[0].nLayer, 0);  // the probe's surface is its own
}

}  // namespace
