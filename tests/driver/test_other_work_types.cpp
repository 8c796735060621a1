// Work types outside the hex-dominant and CFD families, run as the user runs
// them: the program on a small part, judged by the repository's mesh checker.
// The parts are made by the scripts beside them in tests/data and kept tiny
// so that each run stays short.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../support/scratch_dir.h"
#include "../support/tools.h"

namespace {

const std::string kData = KV_TEST_DATA_DIR;

// The main packing's and the thickness estimation's packing's extra words.
#define KV_ONE_PACKING_THREAD "--APBUB -nthread 1 --APBUBT -nthread 1"

struct EndToEndCase {
    const char* name;
    const char* words;    // work type and its own words
    const char* input;    // under tests/data
    const char* surface;  // the input's closed outer surface, for the checker
    const char* kinds;    // element kinds the mesh must hold, by meshio's names
    const char* volTol;   // relative volume tolerance of the checker
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.name; }

std::string Tail(const std::string& text) { return text.substr(text.size() > 2000 ? text.size() - 2000 : 0); }

class OtherWorkTypeRun : public testing::TestWithParam<EndToEndCase> {};

TEST_P(OtherWorkTypeRun, GivesAClosedMeshOfThePartsVolume) {
    const EndToEndCase& c = GetParam();
    kvtest::ScratchDir dir;
    const std::string nas = dir / "p.nas";
    std::string out;
    const int status = kvtest::RunCommand(std::string(KV_KVMESH_PATH) + " " + c.words + " --IN '" + kData + "/" +
                                              c.input + "' --OUT '" + nas + "' </dev/null",
                                          &out);
    EXPECT_EQ(status, 0) << Tail(out);
    EXPECT_NE(out.find("\n@@@Success\n"), std::string::npos) << Tail(out);

    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    std::string report;
    kvtest::RunCommand(check + " '" + nas + "' --surface '" + kData + "/" + c.surface + "' --vol-tol " + c.volTol,
                      &report);
    EXPECT_NE(report.find("\nresult: PASS"), std::string::npos) << report;
    EXPECT_EQ(kvtest::ReportFigure(report, "boundary_edges_not_shared_by_two_faces"), 0.0) << report;
    std::string error;
    auto count = kvtest::MeshioCellCounts(nas, &error);
    for (std::string kinds = c.kinds; !kinds.empty();) {
        const size_t space = kinds.find(' ');
        const std::string kind = kinds.substr(0, space);
        EXPECT_GT(count[kind], 0) << kind << error;
        kinds = space == std::string::npos ? "" : kinds.substr(space + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, OtherWorkTypeRun,
    testing::Values(
        // One layer of hexahedra swept about the axis, prisms where the cut
        // face touches the axis. Its straight edges span the 30 degrees by
        // a chord: sin(30)/(pi/6) of the wedge's volume, 4.5 % short.
        EndToEndCase{"SolidOfRevolution",
                     "--MKSOLIDOFREVOLUTION --APHDM -rotationalsweepbyname 0 0 0 0 0 1 source --PSIZE -autotfdv 500",
                     "revolution/wedge.srm", "revolution/wedge.stl", "hexahedron wedge", "0.05"},
        // At 10 degrees the finer cut face meets the axis with triangles too:
        // tetrahedra and pyramids there, the pyramids written as hexahedra
        // with one apex node, as the default Nastran output does. One
        // packing thread keeps the run short on a loaded machine.
        EndToEndCase{"SolidOfRevolutionThin",
                     "--MKSOLIDOFREVOLUTION --APHDM -rotationalsweepbyname 0 0 0 0 0 1 source --PSIZE -autotfdv 500 "
                     "--APBUB -nthread 1",
                     "revolution/wedge10.srm", "revolution/wedge10.stl", "hexahedron wedge tetra", "0.02"},
        // Two boxes sharing a face: meshed volume by volume and merged into
        // one conforming mesh.
        EndToEndCase{"TwoTouchingVolumes", "--MKTET --PSIZE -autotfdv 2000", "assembly/two_boxes.srm",
                     "assembly/two_boxes.stl", "tetra", "0.02"},
        // Layered tetrahedra sized by the estimated wall thickness: about one
        // element through the washer's 5 mm wall, so its rims hold only as
        // feature lines, which the washer does not carry: the repair stage
        // makes them from the dihedral angle. One packing thread: on a part
        // this small the threads cost more than they save.
        EndToEndCase{"LayeredTet", "--MKLRTET 1 --APKRN -cedha 30 " KV_ONE_PACKING_THREAD " --PSIZE -autotfdv 2000",
                     "../../samples/washer.srf", "../../samples/washer.stl", "tetra", "0.02"},
        EndToEndCase{"LayeredTetTwoLayers",
                     "--MKLRTETNA 2 --APKRN -cedha 30 " KV_ONE_PACKING_THREAD " --PSIZE -autotfdv 2000",
                     "../../samples/washer.srf", "../../samples/washer.stl", "tetra", "0.02"},
        // The lever with its sharp edges as feature lines. Much coarser
        // ("-autotfdv 2000") the tetrahedralisation still fails on it.
        EndToEndCase{"LayeredTetLever",
                     "--MKLRTET 1 --APKRN -cedha 30 " KV_ONE_PACKING_THREAD " --PSIZE -autotfdv 5000",
                     "surfaces/lever.srf", "surfaces/lever.stl", "tetra", "0.02"}),
    [](const testing::TestParamInfo<EndToEndCase>& info) { return std::string(info.param.name); });

// Without feature lines the thickness-sized packing cuts the washer's rims
// off and keeps well under half its volume: the run must say so, not mesh it.
TEST(LayeredRun, PartWithoutFeatureLinesEndsWithThePackingsError) {
    kvtest::ScratchDir dir;
    const std::string nas = dir / "p.nas";
    std::string out;
    const std::string words = "--MKLRTET 1 " KV_ONE_PACKING_THREAD " --PSIZE -autotfdv 2000";
    const int status = kvtest::RunCommand(std::string(KV_KVMESH_PATH) + " " + words + " --IN '" + kData +
                                              "/../../samples/washer.srf' --OUT '" + nas + "' </dev/null",
                                          &out);
    EXPECT_NE(status, 0) << Tail(out);
    EXPECT_EQ(out.find("@@@Success"), std::string::npos) << Tail(out);
    EXPECT_NE(out.find("\n@@@Error Code 35100\n"), std::string::npos) << Tail(out);
    EXPECT_NE(out.find("The packed surface encloses "), std::string::npos) << Tail(out);
}

}  // namespace
