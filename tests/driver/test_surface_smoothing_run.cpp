// The program's meshing stage with surface smoothing against a reference
// surface, run as the user runs it: the run must end in success and write
// its mesh.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../support/scratch_dir.h"
#include "../support/tools.h"

namespace {

TEST(SurfaceSmoothingRun, EndsInSuccess) {
    kvtest::ScratchDir dir;
    const std::string part = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.srf";
    const std::string nas = dir / "part.nas";
    std::string out;
    const int status = kvtest::RunCommand(std::string(KV_KVMESH_PATH) + " --HDM --PHDM -infile '" + part +
                                              "' -deltet 1 -refshl '" + part + "' -srfsmth -onas '" + nas +
                                              "' </dev/null",
                                          &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("No surface smoothing has been performed."), std::string::npos) << out;
    std::istringstream lines(out);
    std::string line, last, beforeLast;
    while (std::getline(lines, line)) {
        beforeLast = last;
        last = line;
    }
    EXPECT_EQ(beforeLast, "@@@Success") << out;
    EXPECT_EQ(last, "KvBubbleMain Version : 1");
    std::ifstream mesh(nas);
    std::stringstream text;
    text << mesh.rdbuf();
    EXPECT_NE(text.str().find("GRID"), std::string::npos);
}

}  // namespace
