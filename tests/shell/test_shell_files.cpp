// The shell writers on a disk that fills up: every one of them reports the
// failure and leaves the file that was there before as it was.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"
#include "shell_fixtures.h"
#include "tests/support/child.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(ShellFiles, AWriteThatFailsLeavesTheEarlierFile) {
    using Writer = std::function<KVRESULT(KvShell&, const char*)>;
    const struct {
        const char* what;
        Writer write;
    } writers[] = {
        {"SRF", [](KvShell& s, const char* n) { return s.SaveSrf(n, 0, nullptr, 0, nullptr); }},
        {"SRM",
         [](KvShell& s, const char* n) {
             KvShlExtInfo store;
             return KvShellSaveSrm(n, s, store);
         }},
        {"binary STL", [](KvShell& s, const char* n) { return s.SaveBinStl(n, "cube"); }},
        {"ASCII STL", [](KvShell& s, const char* n) { return s.SaveAsciiStl(n, "cube"); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        kvtest::ScratchDir dir;
        const std::string name = dir / "shell.out";
        std::ofstream(name) << "earlier\n";
        // In a child, so that the size limit stays there.
        const kvtest::ChildResult r = kvtest::RunInChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {200, 200};
            setrlimit(RLIMIT_FSIZE, &limit);
            KvShell shell;
            kvtest::MakeUnitCube(shell);
            std::_Exit(w.write(shell, name.c_str()) ? 1 : 0);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << "the failure was not reported";
        std::ifstream in(name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "earlier\n");
        EXPECT_EQ(kvtest::FolderEntries(dir.path()), std::vector<std::string>{"shell.out"});
    }
}

}  // namespace
