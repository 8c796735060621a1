/*
 * Tests the output file class that writes beside its target and puts the result in place on
 * Commit. Data passes from Open through the stdio stream to Commit, while Fail, Abandon or
 * destruction leave an existing regular target unchanged in replace mode. Append mode, devices and
 * FIFOs are written directly instead. Most tests end by listing the scratch folder, which shows
 * that no temporary file remains. Cases that change the user or end the process run in a child,
 * whose exit status carries the result back.
 */
#include "foundation/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/log_file.h"
#include "tests/support/child.h"
#include "tests/support/scratch_dir.h"

namespace {

using kvtest::FolderEntries;
using kvtest::ScratchDir;
using Names = std::vector<std::string>;

// A missing file reads as an empty string too, so the absence of a file is tested with
// FolderEntries instead.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that ends with the statement, so the file is flushed and closed before
// the caller goes on. Earlier content is replaced.
void WriteBinaryFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Success means that stdio accepted the text, possibly just into its buffer. A full device may
// therefore not show before Commit.
bool Write(KvOutputFile& out, const char* text) { return std::fputs(text, out.GetFile()) >= 0; }

// How a write ends, and what the target holds afterwards.
TEST(OutputFile, OnlyACommittedWriteReplacesTheTarget) {
    enum class End { kCommit, kFail, kAbandon, kDestroy };
    struct Case {
        const char* what;
        bool existed;
        End end;
        bool committed;
        const char* after;  // null: no file
    };
    const Case cases[] = {
        {"new file committed", false, End::kCommit, true, "new\n"},
        {"new file abandoned", false, End::kAbandon, false, nullptr},
        {"new file destroyed", false, End::kDestroy, false, nullptr},
        {"old file replaced", true, End::kCommit, true, "new\n"},
        {"old file, failed write", true, End::kFail, false, "old\n"},
        {"old file, abandoned write", true, End::kAbandon, false, "old\n"},
        {"old file, destroyed writer", true, End::kDestroy, false, "old\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string target = dir / "out.txt";
        if (c.existed) WriteBinaryFile(target, "old\n");
        {
            // The inner block ends the writer's life before the folder is examined. For kDestroy
            // this is the very event under test, as nothing else is called.
            KvOutputFile out;
            ASSERT_TRUE(out.Open(target.c_str())) << c.what;
            ASSERT_TRUE(Write(out, "new\n"));
            // Nothing reaches the target before the commit.
            if (c.existed) {
                EXPECT_EQ(ReadFile(target), "old\n") << c.what;
            }
            // After Fail the data must not be used, so the Commit that follows has to return false
            // and keep the old file.
            if (c.end == End::kFail) out.Fail();
            if (c.end == End::kCommit || c.end == End::kFail) {
                EXPECT_EQ(out.Commit(), c.committed) << c.what;
            }
            if (c.end == End::kAbandon) out.Abandon();
        }
        if (c.after) {
            EXPECT_EQ(ReadFile(target), c.after) << c.what;
            // The exact listing also proves that the temporary file is gone, after success as well
            // as after failure.
            EXPECT_EQ(FolderEntries(dir.path()), Names{"out.txt"}) << c.what;
        } else {
            EXPECT_EQ(FolderEntries(dir.path()), Names{}) << c.what;
        }
    }
}

TEST(OutputFile, TheReplacedFileKeepsItsPermissions) {
    ScratchDir dir;
    const std::string target = dir / "out.txt";
    WriteBinaryFile(target, "old\n");
    // The mode is set explicitly because the one given at creation depends on the umask. The
    // replacement is a new file and would not have 0640 by itself.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    KvOutputFile out;
    ASSERT_TRUE(out.Open(target.c_str()));
    Write(out, "new\n");
    ASSERT_TRUE(out.Commit());
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(OutputFile, ALinkIsFollowedAndStays) {
    ScratchDir dir;
    mkdir((dir / "real").c_str(), 0755);
    WriteBinaryFile(dir / "real/mesh.nas", "old\n");
    ASSERT_EQ(symlink("real/mesh.nas", (dir / "link.nas").c_str()), 0);
    // The target of this link does not exist yet. Writing through the link must create
    // real/later.nas and not put a regular file in place of the link.
    ASSERT_EQ(symlink("real/later.nas", (dir / "dangling.nas").c_str()), 0);
    for (const char* name : {"link.nas", "dangling.nas"}) {
        KvOutputFile out;
        ASSERT_TRUE(out.Open((dir / name).c_str())) << name;
        Write(out, "new\n");
        ASSERT_TRUE(out.Commit()) << name;
        struct stat st;
        // lstat describes the link itself, whereas stat would follow it and report a regular file.
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
        EXPECT_EQ(ReadFile(dir / name), "new\n") << name;
    }
    EXPECT_EQ(FolderEntries(dir / "real"), (Names{"later.nas", "mesh.nas"}));
}

// A device or a FIFO is written in place and is still there afterwards,
// also when the write fails; a FIFO nobody reads is refused at once.
TEST(OutputFile, ATargetThatIsNoRegularFileIsWrittenInPlaceAndKept) {
    ScratchDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        KvOutputFile out;
        EXPECT_FALSE(out.Open(fifo.c_str()));
        // ENXIO is what a nonblocking open for writing gives on a FIFO without a reader. A
        // blocking open would hang the test here.
        EXPECT_EQ(out.GetError(), ENXIO);
    }
    // O_NONBLOCK lets the reading end open before there is a writer. It must stay open until the
    // commit, or the FIFO would again have no reader.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        KvOutputFile out;
        ASSERT_TRUE(out.Open(fifo.c_str()));
        Write(out, "through\n");
        EXPECT_TRUE(out.Commit());
    }
    char buffer[32] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "through\n");
    close(reader);
    for (const char* device : {"/dev/null", "/dev/full"}) {
        if (access(device, W_OK) != 0) continue;
        KvOutputFile out;
        ASSERT_TRUE(out.Open(device)) << device;
        // The text amounts to 130000 bytes, enough to overflow a usual stdio buffer, so errors can
        // arise during the writes as well as at the end. /dev/full refuses the data, and Commit
        // has to report it.
        for (int i = 0; i < 10000; ++i) Write(out, "line of text\n");
        EXPECT_EQ(out.Commit(), std::string(device) == "/dev/null") << device;
        struct stat st;
        ASSERT_EQ(stat(device, &st), 0) << device;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
    }
    EXPECT_EQ(FolderEntries(dir.path()), Names{"pipe"});
}

TEST(OutputFile, TargetsThatCannotBeWrittenAreRefusedAndLeftAlone) {
    ScratchDir dir;
    mkdir((dir / "folder").c_str(), 0755);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"", ENOENT},
        {dir / "folder", EISDIR},
        {dir / "none/out.txt", ENOENT},
    };
    for (const Case& c : cases) {
        KvOutputFile out;
        EXPECT_FALSE(out.Open(c.path.c_str())) << c.path;
        EXPECT_EQ(out.GetError(), c.error) << c.path;
        std::string why;
        // The check made in advance must agree with Open on each path and also give a reason.
        EXPECT_FALSE(KvCheckOutputPath(c.path.c_str(), KvOutputFile::Mode::kReplace, &why)) << c.path;
        EXPECT_FALSE(why.empty());
    }
    // Checking a path that could be written returns true but leaves no file behind, as the listing
    // below confirms.
    EXPECT_TRUE(KvCheckOutputPath((dir / "new.txt").c_str()));
    EXPECT_EQ(FolderEntries(dir.path()), Names{"folder"});
}

// The user's protection holds: a read-only file is not replaced, and a file
// in a read-only folder cannot be replaced safely, so neither is touched.
// Tried as an ordinary user (the superuser writes through any permission).
TEST(OutputFile, ReadOnlyFilesAndFoldersAreNotReplaced) {
    ScratchDir dir;
    // Other users may write in this folder, so the refusal of locked.txt can come only from the
    // mode of the file itself.
    chmod(dir.path().c_str(), 0777);
    WriteBinaryFile(dir / "locked.txt", "old\n");
    chmod((dir / "locked.txt").c_str(), 0444);
    mkdir((dir / "ro").c_str(), 0755);
    WriteBinaryFile(dir / "ro/open.txt", "old\n");
    chmod((dir / "ro/open.txt").c_str(), 0666);
    // The folder is closed last, since the file inside has to be created first. That file remains
    // writable, so the folder alone is the obstacle.
    chmod((dir / "ro").c_str(), 0555);
    // The change of user happens in a child so that the test process keeps its own rights. Status
    // 0 means both paths were refused, 1 that one was not, and 2 that the change of user failed.
    const kvtest::ChildResult r = kvtest::RunInChild([&] {
        if (!kvtest::BecomeOrdinaryUser()) std::_Exit(2);
        int refused = 0;
        for (const std::string& path : {dir / "locked.txt", dir / "ro/open.txt"}) {
            KvOutputFile out;
            // A path counts only if the check and Open both refuse it.
            if (!KvCheckOutputPath(path.c_str()) && !out.Open(path.c_str())) ++refused;
        }
        std::_Exit(refused == 2 ? 0 : 1);
    });
    ASSERT_TRUE(r.exited);
    if (r.status == 2) GTEST_SKIP() << "skipped: cannot run as an ordinary user here";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "locked.txt"), "old\n");
    EXPECT_EQ(ReadFile(dir / "ro/open.txt"), "old\n");
    EXPECT_EQ(FolderEntries(dir / "ro"), Names{"open.txt"});
    // Write permission is restored because the entries of a read-only folder cannot be removed by
    // an ordinary user.
    chmod((dir / "ro").c_str(), 0755);
}

TEST(OutputFile, AppendingWritesInPlace) {
    ScratchDir dir;
    const std::string target = dir / "run.log";
    WriteBinaryFile(target, "old\n");
    for (bool commit : {true, false}) {
        KvOutputFile out;
        ASSERT_TRUE(out.Open(target.c_str(), KvOutputFile::Mode::kAppend));
        Write(out, "more\n");
        if (commit)
            EXPECT_TRUE(out.Commit());
        else
            out.Abandon();
    }
    // The second "more" comes from the abandoned writer: text appended in place cannot be taken
    // back, unlike in replace mode.
    EXPECT_EQ(ReadFile(target), "old\nmore\nmore\n");
    EXPECT_EQ(FolderEntries(dir.path()), Names{"run.log"});
}

// Two writers of one name, one after the other or at once: the file is
// always one of the complete versions, never a truncated mix.
TEST(OutputFile, WritersOfOneNameNeverLeaveATruncatedFile) {
    ScratchDir dir;
    const std::string target = dir / "mesh.txt";
    auto content = [](char c) { return std::string(100000, c) + "\n"; };
    KvOutputFile a, b;
    ASSERT_TRUE(a.Open(target.c_str()));
    ASSERT_TRUE(b.Open(target.c_str()));
    Write(a, content('a').c_str());
    Write(b, content('b').c_str());
    // Both writers are open on one name, and b commits first. Each commit puts that writer's
    // complete text in place, so the later one, a, decides the final content.
    ASSERT_TRUE(b.Commit());
    EXPECT_EQ(ReadFile(target), content('b'));
    ASSERT_TRUE(a.Commit());
    EXPECT_EQ(ReadFile(target), content('a'));

    std::vector<std::thread> threads;
    for (char c : {'x', 'y', 'z', 'w'})
        threads.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                // Each round uses its own writer, so the threads share nothing but the target
                // name.
                KvOutputFile out;
                if (out.Open(target.c_str()) && Write(out, content(c).c_str())) out.Commit();
            }
        });
    for (int i = 0; i < 200; ++i) {
        const std::string now = ReadFile(target);
        // Each version has 100000 equal letters and a newline, 100001 bytes in all. The size rules
        // out a truncated file.
        ASSERT_EQ(now.size(), content('a').size());
        // The first character that differs from the first letter must be the final newline, so
        // text of two writers cannot be mixed.
        ASSERT_EQ(now.find_first_not_of(now[0]), now.size() - 1);
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(FolderEntries(dir.path()), Names{"mesh.txt"});
}

// The fatal exit ends the process without destructors: the half-written
// output leaves no temporary file and the old file stays, while a log is put
// in place so that it tells what happened.
TEST(OutputFile, TheFatalExitRemovesTemporaryFilesAndKeepsTheLog) {
    ScratchDir dir;
    WriteBinaryFile(dir / "mesh.nas", "old\n");
    WriteBinaryFile(dir / "run.log", "old log\n");
    const kvtest::ChildResult r = kvtest::RunInChild([&] {
        // The fatal error has to end the process here, because the parent examines its exit
        // status.
        KvThrowOnFatalError = 0;
        // A static object outlives the block, so the output is still open and uncommitted when the
        // process ends.
        static KvOutputFile out;
        out.Open((dir / "mesh.nas").c_str());
        Write(out, "half");
        KvGetBubbleLogFile().Open((dir / "run.log").c_str(), 0);
        KvPrintf::PrintTo(&KvGetBubbleLogFile(), "LAST LINE\n");
        KvExitWithErrorCode(35004, "");
    });
    ASSERT_TRUE(r.exited);
    // The parent sees only eight bits of an exit status and 35004 does not fit, so the expected
    // value goes through the same mapping.
    EXPECT_EQ(r.status, KvExitStatusOf(35004));
    EXPECT_EQ(ReadFile(dir / "mesh.nas"), "old\n");
    // The log was neither committed nor closed by the child, yet its last line must have replaced
    // the old content.
    EXPECT_EQ(ReadFile(dir / "run.log"), "LAST LINE\n");
    EXPECT_EQ(FolderEntries(dir.path()), (Names{"mesh.nas", "run.log"}));
}

}  // namespace
