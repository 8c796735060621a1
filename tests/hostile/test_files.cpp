// Hostile files of every format the meshing stage reads, each given to the
// program as its input: every run ends fairly (see harness.h).

#include <gtest/gtest.h>

#include <string>

#include "tests/hostile/corpus.h"
#include "tests/hostile/harness.h"

namespace {

using kvhostile::Case;
using kvhostile::File;
using kvhostile::Words;

// A surface is tetrahedralised; a volume mesh is taken as it is (the
// tetrahedraliser refuses volume elements) and improved.
Words Options(const std::string& input, bool surface) {
    Words w = {"--HDM", "--PHDM", "-infile", input, "-autotolerance"};
    if (surface) w.insert(w.end(), {"-deltet", "2"});
    w.insert(w.end(), {"-ltfm", "2", "-smthvoleq", "1", "-delexpsliver", "0.5", "-brknmc", "1", "-onas", "out.nas",
                       "-oms3", "out.ms3", "-newlogfile", "run.log"});
    return w;
}

void RunCorpus(const std::string& name, const std::string& valid, bool surface) {
    std::vector<File> files = {{"valid", valid}};
    for (File& f : kvhostile::Hostile(valid)) files.push_back(std::move(f));
    for (const File& f : files) {
        const Case c{name + ", " + f.what, Options(name, surface), {"out.nas", "out.ms3", "run.log"}, "out.nas"};
        kvhostile::RunCase(c, [&](const std::string& dir) {
            kvhostile::WriteFile(dir + "/" + name, f.text);
            // An earlier run's result, which a failed run must leave as it is.
            kvhostile::WriteFile(dir + "/out.nas", "earlier result\n");
        });
    }
}

// The stage's own outputs of the cube, made once by the program itself.
class OwnOutputs : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new kvtest::ScratchDir;
        kvhostile::WriteFile(*folder_ / "cube.srf", kvhostile::CubeSrf());
        const kvhostile::Outcome o =
            kvhostile::Run({"--HDM", "--PHDM", "-infile", "cube.srf", "-deltet", "1", "-oms3", "cube.ms3", "-onas",
                            "cube.nas", "-oabaqus2", "cube.inp", "-ofdneut", "cube.fdneut"},
                           folder_->path());
        ASSERT_EQ(o.status, 0) << o.out;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string Read(const char* name) { return kvhostile::ReadFile(*folder_ / name); }
    static kvtest::ScratchDir* folder_;
};

kvtest::ScratchDir* OwnOutputs::folder_ = nullptr;

TEST(HostileFiles, Srf) { RunCorpus("part.srf", kvhostile::CubeSrf(), true); }
TEST(HostileFiles, Srm) { RunCorpus("part.srm", kvhostile::CubeSrm(), true); }
TEST(HostileFiles, Msh) { RunCorpus("part.msh", kvhostile::CubeMsh(), false); }
TEST(HostileFiles, Fgrid) { RunCorpus("part.fgrid", kvhostile::CubeFgrid(), false); }
TEST_F(OwnOutputs, Ms3) { RunCorpus("part.ms3", Read("cube.ms3"), false); }
TEST_F(OwnOutputs, Nastran) { RunCorpus("part.nas", Read("cube.nas"), false); }
TEST_F(OwnOutputs, Abaqus) { RunCorpus("part.inp", Read("cube.inp"), false); }
TEST_F(OwnOutputs, Fidap) { RunCorpus("part.fdneut", Read("cube.fdneut"), false); }

}  // namespace
