// Outputs that cannot be written: a full disk (a file size limit), a
// read-only folder, a device that takes no data, a FIFO nobody reads. The run
// ends with 35003, the earlier file survives, and nothing is removed that the
// run did not make.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "tests/hostile/corpus.h"
#include "tests/hostile/harness.h"

namespace {

using kvhostile::Case;
using kvhostile::Words;

Words Meshing(const Words& outputs) {
    Words w = {"--HDM", "--PHDM", "-infile", "part.srf", "-deltet", "1", "-brknmc", "1"};
    w.insert(w.end(), outputs.begin(), outputs.end());
    return w;
}

TEST(HostileDisk, AFullDiskLeavesTheEarlierFiles) {
    const Case c{"file size limit of 1 kB", Meshing({"-onas", "out.nas", "-oms3", "out.ms3"}), {"out.nas", "out.ms3"}, ""};
    kvhostile::Limits limits;
    limits.fileSize = 1024;
    kvtest::ScratchDir dir;
    kvhostile::WriteFile(dir / "part.srf", kvhostile::CubeSrf());
    kvhostile::WriteFile(dir / "out.nas", "earlier result\n");
    kvhostile::WriteFile(dir / "out.ms3", "earlier result\n");
    const kvhostile::Snapshot before = kvhostile::Take(dir.path());
    const kvhostile::Outcome o = kvhostile::Run(c.words, dir.path(), limits);
    kvhostile::ExpectFairEnd(c, o, dir.path(), before);
    EXPECT_EQ(kvhostile::ResultCode(o.out), 35003) << o.out;
    EXPECT_EQ(kvhostile::ReadFile(dir / "out.nas"), "earlier result\n");
}

// Run as an ordinary user, for whom the folder's protection holds.
TEST(HostileDisk, AReadOnlyFolderIsRefusedBeforeTheWork) {
    kvtest::ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    kvhostile::WriteFile(dir / "part.srf", kvhostile::CubeSrf());
    chmod((dir / "part.srf").c_str(), 0644);
    mkdir((dir / "ro").c_str(), 0755);
    kvhostile::WriteFile(dir / "ro/out.nas", "earlier result\n");
    chmod((dir / "ro/out.nas").c_str(), 0666);
    chmod((dir / "ro").c_str(), 0555);
    kvhostile::Limits limits;
    limits.ordinaryUser = true;
    const Case c{"read-only folder", Meshing({"-onas", "ro/out.nas"}), {"ro/out.nas"}, ""};
    const kvhostile::Snapshot before = kvhostile::Take(dir.path());
    const kvhostile::Outcome o = kvhostile::Run(c.words, dir.path(), limits);
    chmod((dir / "ro").c_str(), 0755);
    if (o.exited && o.status == 125) GTEST_SKIP() << "skipped: cannot run as an ordinary user here";
    kvhostile::ExpectFairEnd(c, o, dir.path(), before);
    EXPECT_EQ(kvhostile::ResultCode(o.out), 35003) << o.out;
    EXPECT_EQ(o.out.find("Loading"), std::string::npos) << "refused only after the work";
}

// A private copy of the device that is always full (made with mknod, which
// needs the superuser), a FIFO nobody reads, and the null device: written in
// place, never removed or replaced.
TEST(HostileDisk, DevicesAndFifosAreWrittenInPlaceAndKept) {
    kvtest::ScratchDir dir;
    kvhostile::WriteFile(dir / "part.srf", kvhostile::CubeSrf());
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    const bool device = mknod((dir / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    struct Target {
        const char* name;
        int code;
    };
    std::vector<Target> targets = {{"pipe", 35003}};
    if (device) targets.push_back({"full", 35003});
    if (access("/dev/null", W_OK) == 0) targets.push_back({"/dev/null", 0});
    for (const Target& t : targets) {
        const Case c{t.name, Meshing({"-onas", t.name, "-oms3", "out.ms3"}), {"out.ms3"}, "out.ms3"};
        const kvhostile::Snapshot before = kvhostile::Take(dir.path());
        kvhostile::Limits limits;
        limits.seconds = 60;  // a write that waited for a reader would end here
        const kvhostile::Outcome o = kvhostile::Run(c.words, dir.path(), limits);
        kvhostile::ExpectFairEnd(c, o, dir.path(), before);
        EXPECT_EQ(kvhostile::ResultCode(o.out), t.code) << t.name << "\n" << o.out;
        const std::string path = t.name[0] == '/' ? t.name : dir / t.name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << t.name;
        EXPECT_FALSE(S_ISREG(st.st_mode)) << t.name;
    }
    if (!device) GTEST_SKIP() << "skipped: the private full device needs the superuser to make it";
}

}  // namespace
