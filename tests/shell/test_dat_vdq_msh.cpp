// DAT, V/D/Q and MSH shell files: the lines each reads, what ends a read, and
// numbers from the file that name nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/constants.h"
#include "shell/shell.h"
#include "shell_fixtures.h"

using kvtest::Corners;
using kvtest::StdoutCapture;
using kvtest::TempFile;

namespace {

enum class Format { kDat, kVdq, kMsh };

KVRESULT Load(KvShell& shell, Format f, const char* path, bool merge = false) {
    switch (f) {
        case Format::kDat:
            return merge ? shell.MergeDat(path) : shell.LoadDat(path);
        case Format::kVdq:
            return merge ? shell.MergeVdq(path) : shell.LoadVdq(path);
        case Format::kMsh:
            return merge ? shell.MergeMsh(path) : shell.LoadMsh(path);
    }
    // Reached only for a value outside the enum, since each named format returns above.
    return KVERR;
}

std::string Refusal(const char* heading, int line, const std::string& reason, long long value) {
    return std::string(heading) + "\n  Line " + std::to_string(line) + " refused: " + reason + " (" +
           std::to_string(value) + ").\n";
}

// Refusals carry the Merge heading even when the test calls a Load function.
const char* const kDat = "KvShell::MergeDat()";
const char* const kVdq = "KvShell::MergeVdq()";
const char* const kMsh = "KvShell::MergeMsh()";

const std::string kSquare = "V 0 0 0\nV 1 0 0\nV 0 1 0\nV 1 1 0\n";
const std::string kMshSquare = "nofnod 4\nnod 1 0 0 0\nnod 2 1 0 0\nnod 3 0 1 0\nnod 4 1 1 0\n";

// One file loaded in one format: the result, what was printed and the counts.
struct Case {
    const char* name;
    Format format;
    std::string file;
    KVRESULT result;
    // Counts are checked after failed reads too, because whatever was read before the stop stays
    // in the shell.
    int64_t vertices;
    int64_t polygons;
    std::string printed;
};

void Check(const Case& c) {
    TempFile file(c.file);
    KvShell shell;
    StdoutCapture cap;
    const KVRESULT r = Load(shell, c.format, file.Path());
    // Taken before the checks: the framework prints failures to standard output, and they would be
    // swallowed by the capture.
    const std::string printed = cap.Take();
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
    EXPECT_EQ(shell.GetNumVertex(), c.vertices) << c.name;
    EXPECT_EQ(shell.GetNumPolygon(), c.polygons) << c.name;
}

// A line with too few words ends a DAT or V/D/Q read with 0, and what came earlier stays: the
// short vertex line leaves four vertices and one polygon. Lines with unknown keywords are passed
// over. In MSH files an element on a node within the count that never came is dropped without a
// message. A second nofnod forgets the old numbers but keeps the vertices, so 4 + 1 = 5 remain and
// the element on 0, 1 and 2 finds no nodes.
TEST(ShellTextFiles, LinesOfEachFormat) {
    // Compared as a whole with what is printed, so wording and spelling must match the printer
    // exactly.
    const std::string loadError =
        "KvShell::LoadMsh()\n  Load Error\n  Refered to undefined node or non-tri&non-quad element\n";
    const std::vector<Case> cases = {
        {"dat polygon of any size", Format::kDat, kSquare + "F 0 1 3 2\nF 1 3 2\n", 1, 4, 2, ""},
        {"dat lower case and long keywords", Format::kDat, "vertex 0 0 0\nv 1 0 0\nVERTEX 0 1 0\nface 0 1 2\n", 1, 3, 1,
         ""},
        {"dat other lines ignored", Format::kDat, "# head\nX 1 2\n\n" + kSquare + "C 1\nF 0 1 2\n", 1, 4, 1, ""},
        {"dat short vertex line ends the read", Format::kDat, kSquare + "F 0 1 2\nV 1 2\nF 1 2 3\n", 0, 4, 1, ""},
        {"dat short face line ends the read", Format::kDat, kSquare + "F 0 1\nF 1 2 3\n", 0, 4, 0, ""},
        {"vdq triangles and quadrilaterals", Format::kVdq, "# comment\n" + kSquare + "D 0 1 2\nq 0 1 3 2\n", 1, 4, 2,
         ""},
        {"vdq comment only at the start of a line", Format::kVdq, kSquare + " # D 0 1 2\nd 1 3 2\n", 1, 4, 1, ""},
        {"vdq short triangle ends the read", Format::kVdq, kSquare + "D 0 1\nD 0 1 2\n", 0, 4, 0, ""},
        {"vdq short quadrilateral ends the read", Format::kVdq, kSquare + "Q 0 1 2\n", 0, 4, 0, ""},
        {"msh nodes numbered from 1", Format::kMsh, kMshSquare + "nofel2 2\nel2 1 3 1 2 3\nel2 2 4 1 2 4 3\n", 1, 4, 2,
         ""},
        {"msh element on a node that never came", Format::kMsh, kMshSquare + "el2 1 3 0 1 2\nel2 2 3 2 4 3\n", 1, 4, 1,
         ""},
        {"msh comments", Format::kMsh, "# nodes\n" + kMshSquare + "el2 1 3 1 2 3 # el2 2 3 2 4 3\n", 1, 4, 1, ""},
        {"msh keywords are whole words", Format::kMsh, "nofnodes 4\nnod 1 0 0 0\n", 0, 0, 0,
         "KvShell::LoadTri()\n  nofnod didn't come before nod\n"},
        {"msh element of two nodes", Format::kMsh, kMshSquare + "el2 1 3 1 2 3\nel2 2 2 1 2\nel2 3 3 2 4 3\n", 0, 4, 1,
         loadError},
        {"msh second nofnod starts a new table", Format::kMsh, kMshSquare + "nofnod 2\nel2 1 3 0 1 2\nnod 1 5 5 5\n", 1,
         5, 0, ""},
    };
    for (const Case& c : cases) Check(c);
}

TEST(ShellTextFiles, CornersComeFromTheFileTable) {
    KvShell shell;
    shell.AddVertex(KvVec3(9, 9, 9));  // numbers name the file's vertices, not the shell's
    TempFile dat(kSquare + "F 1 3 2\n");
    // The shell's first vertex has id 0, so the file's vertices get ids 1 to 4 and its number n
    // becomes id n + 1. Corners 1, 3, 2 are therefore ids 2, 4, 3, in the order of the file.
    ASSERT_EQ(shell.MergeDat(dat.Path()), 1);
    auto p = shell.FindNextPolygon(nullptr);
    EXPECT_EQ(Corners(shell, p),
              (std::vector<KvShellVertexHandle>{shell.GetVertexHandleFromId(2), shell.GetVertexHandleFromId(4),
                                                shell.GetVertexHandleFromId(3)}));
    KvColor c;
    shell.GetColorOfPolygon(c, p);
    // Each reader gives its polygons a fixed colour, blue for DAT and grey for MSH below.
    EXPECT_EQ(c, KvBlueColor());
    EXPECT_EQ(shell.GetNormalOfPolygon(p), KvVec3());

    TempFile msh(kMshSquare + "el2 7 4 4 3 1 2\n");
    ASSERT_EQ(shell.MergeMsh(msh.Path()), 1);
    // Searching backwards from null gives the last polygon, the one just merged.
    p = shell.FindPrevPolygon(nullptr);
    EXPECT_EQ(Corners(shell, p),
              (std::vector<KvShellVertexHandle>{shell.GetVertexHandleFromId(8), shell.GetVertexHandleFromId(7),
                                                shell.GetVertexHandleFromId(5), shell.GetVertexHandleFromId(6)}));
    shell.GetColorOfPolygon(c, p);
    KvColor grey;
    grey.SetIntRGBA(128, 128, 128, 255);
    EXPECT_EQ(c, grey);

    // Loading empties the shell first; a missing file leaves it empty.
    ASSERT_EQ(shell.LoadDat(dat.Path()), 1);
    // The shell held 1 + 4 + 4 = 9 vertices before the load.
    EXPECT_EQ(shell.GetNumVertex(), 4);
    EXPECT_EQ(shell.LoadVdq("/nonexistent/dir/x.vdq"), 0);
    EXPECT_EQ(shell.GetNumVertex(), 0);
}

// A number that names nothing costs only its own line: it is reported, the read goes on and the
// result is still 1. The one case here that returns 0 is a refused count followed by a node line,
// which ends the read because no count is in force.
TEST(ShellTextFiles, NumbersThatNameNothingAreRefused) {
    // Node numbers from 0 up to the count itself are accepted, so 3 is out of range for a count of
    // 2. The nan vertex isn't added but keeps number 1, so the face on 0, 2 and 3 still gets the
    // right corners and only the one naming 1 is refused. For "too few words" the value is the
    // number of words on the line: "nod 1 0 0" has 4. A count of 2000000000 with three nodes must
    // work, so storage can't follow the count.
    const std::vector<Case> cases = {
        {"dat corner beyond the table", Format::kDat, kSquare + "F 0 1 7\nF 0 1 2\n", 1, 4, 1,
         Refusal(kDat, 5, "no such vertex", 7LL)},
        {"dat negative corner", Format::kDat, kSquare + "F -1 1 2\n", 1, 4, 0,
         Refusal(kDat, 5, "no such vertex", -1LL)},
        {"dat corner read before its vertex", Format::kDat, "V 0 0 0\nF 0 1 2\nV 1 0 0\nV 0 1 0\n", 1, 3, 0,
         Refusal(kDat, 2, "no such vertex", 1LL)},
        {"vdq huge corner", Format::kVdq, kSquare + "Q 0 1 99999999999 2\n", 1, 4, 0,
         Refusal(kVdq, 5, "no such vertex", 99999999999LL)},
        {"non-finite vertex keeps its number", Format::kVdq, "V 0 0 0\nV nan 0 0\nV 0 1 0\nV 1 1 0\nD 0 2 3\nD 0 1 2\n",
         1, 3, 1,
         Refusal(kVdq, 6, "no such vertex", 1LL) + kVdq + "\n  1 vertices with non-finite coordinates were refused.\n"},
        {"msh node beyond the count", Format::kMsh, "nofnod 2\nnod 1 0 0 0\nnod 3 1 0 0\n", 1, 1, 0,
         Refusal(kMsh, 3, "node number out of range", 3LL)},
        {"msh negative node", Format::kMsh, "nofnod 2\nnod -1 0 0 0\n", 1, 0, 0,
         Refusal(kMsh, 2, "node number out of range", -1LL)},
        {"msh negative count", Format::kMsh, "nofnod -5\nnod 1 0 0 0\n", 0, 0, 0,
         Refusal(kMsh, 1, "node count out of range", -5LL) + "KvShell::LoadTri()\n  nofnod didn't come before nod\n"},
        {"msh count beyond any table", Format::kMsh, "nofnod 99999999999\n", 1, 0, 0,
         Refusal(kMsh, 1, "node count out of range", 99999999999LL)},
        {"msh large count costs nothing", Format::kMsh,
         "nofnod 2000000000\nnod 1999999999 0 0 0\nnod 7 1 0 0\nnod 0 0 1 0\nel2 1 3 1999999999 7 0\n", 1, 3, 1, ""},
        {"msh element node beyond the count", Format::kMsh, kMshSquare + "el2 1 3 1 2 5\n", 1, 4, 0,
         Refusal(kMsh, 6, "node number out of range", 5LL)},
        {"msh element before any count", Format::kMsh, "el2 1 3 1 2 3\n", 1, 0, 0,
         Refusal(kMsh, 1, "node number out of range", 1LL)},
        {"msh node line without coordinates", Format::kMsh, "nofnod 2\nnod 1 0 0\n", 1, 0, 0,
         Refusal(kMsh, 2, "too few words", 4LL)},
        {"msh element without its nodes", Format::kMsh, kMshSquare + "el2 1 4 1 2 3\n", 1, 4, 0,
         Refusal(kMsh, 6, "too few words", 6LL)},
    };
    for (const Case& c : cases) Check(c);
}

TEST(ShellTextFiles, TenRefusalsAreReportedAndTheRestCounted) {
    std::string file = kSquare;
    for (int i = 0; i < 12; ++i) file += "F 0 1 " + std::to_string(50 + i) + "\n";
    // A good face after the bad ones shows that reading goes on once the printing has stopped.
    file += "F 0 1 2\n";
    TempFile dat(file);
    KvShell shell;
    StdoutCapture cap;
    const KVRESULT r = shell.LoadDat(dat.Path());
    const std::string printed = cap.Take();
    EXPECT_EQ(r, 1);
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += Refusal(kDat, 5 + i, "no such vertex", 50 + i);
    expected += "  Error count reaches 10.  No more errors will be printed.\n";
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(shell.GetNumPolygon(), 1);
}

}  // namespace
