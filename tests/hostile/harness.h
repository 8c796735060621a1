#pragma once
// Runs the built program as a user or a calling program would, in a folder of
// its own, with a time limit, and judges how the run ended: success only
// with "@@@Success" and a mesh the independent checker passes, otherwise one
// of the documented codes; no sanitizer report; no file that was there
// before changed, except the run's own outputs when it wrote them; nothing
// left behind that the run did not name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace kvhostile {

using Words = std::vector<std::string>;

// The codes a run may end with on hostile input: the stage's parameter,
// missing-file, input and write errors, and the tetrahedralisation's three.
inline const std::set<int>& DocumentedCodes() {
    static const std::set<int> codes = {35000, 35001, 35002, 35003, 35200, 35201, 35202};
    return codes;
}

struct Limits {
    int seconds = 120;          // the run is killed after this and fails
    rlim_t fileSize = 0;        // RLIMIT_FSIZE in bytes, 0 for none
    bool ordinaryUser = false;  // drop the superuser's rights first
};

struct Outcome {
    bool timedOut = false;
    bool exited = false;
    int status = -1;
    std::string out, err;
};

inline void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// kvmesh with the words, in `folder`.
inline Outcome Run(const Words& words, const std::string& folder, const Limits& limits = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    SetCloseOnExec(out[0]);
    SetCloseOnExec(err[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (chdir(folder.c_str()) != 0) _exit(126);
        if (limits.fileSize > 0) {
            // Writes beyond the limit fail instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit r = {limits.fileSize, limits.fileSize};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (limits.ordinaryUser && geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
            // A build under a private folder is out of that user's reach.
            if (access(KV_KVMESH_PATH, X_OK) != 0) _exit(125);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("kvmesh"));
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(KV_KVMESH_PATH, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            o.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            (&p == &fds[0] ? o.out : o.err).append(buffer, static_cast<size_t>(n));
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    o.exited = WIFEXITED(st);
    o.status = o.exited ? WEXITSTATUS(st) : -1;
    return o;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry under the folder by its path relative to it: the content of a
// regular file, the kind of anything else (a FIFO or device is never read).
using Snapshot = std::map<std::string, std::string>;

inline Snapshot Take(const std::string& folder) {
    Snapshot s;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        const std::string name = std::filesystem::relative(e.path(), folder).string();
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode))
            s[name] = ReadFile(e.path().string());
        else
            s[name] = S_ISDIR(st.st_mode) ? "<folder>" : S_ISLNK(st.st_mode) ? "<link>" : "<special>";
    }
    return s;
}

// The code of the "@@@Error Code" line, 0 after "@@@Success", -1 with neither.
inline int ResultCode(const std::string& out) {
    const std::string head = "@@@Error Code ";
    const size_t at = out.rfind(head);
    if (at != std::string::npos) return std::atoi(out.c_str() + at + head.size());
    return out.find("@@@Success\n") != std::string::npos ? 0 : -1;
}

// The checker's verdict on a mesh file, "" when the checker is missing.
// Many runs write the same mesh: each content is judged once.
inline std::string CheckerVerdict(const std::string& path) {
    static const std::string check = kvtest::MeshCheckCommand();
    static std::map<std::string, std::string> judged;
    if (check.empty()) return "";
    const std::string content = ReadFile(path);
    const auto it = judged.find(content);
    if (it != judged.end()) return it->second;
    std::string verdict;
    kvtest::RunCommand(check + " " + path, &verdict);
    return judged[content] = verdict;
}

struct Case {
    std::string what;
    Words words;
    Words outputs;   // names the run may write (relative to its folder)
    std::string mesh;  // the output the checker judges after a success ("" for none)
};

// The verdict on one run in `folder`, taken against the snapshot from before.
inline void ExpectFairEnd(const Case& c, const Outcome& o, const std::string& folder, const Snapshot& before) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(o.timedOut) << "over the time limit\n" << o.out.substr(o.out.size() > 4000 ? o.out.size() - 4000 : 0);
    for (const char* report : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(o.err.find(report), std::string::npos) << o.err;
    ASSERT_TRUE(o.exited) << "ended by a signal\n" << o.err;
    const int code = ResultCode(o.out);
    if (o.status == 0) {
        EXPECT_EQ(code, 0) << o.out;
        if (!c.mesh.empty()) {
            const std::string verdict = CheckerVerdict(folder + "/" + c.mesh);
            EXPECT_TRUE(verdict.empty() || verdict.find("result: PASS") != std::string::npos) << verdict;
        }
    } else {
        EXPECT_TRUE(DocumentedCodes().count(code)) << "code " << code << "\n" << o.out;
        EXPECT_EQ(o.status, (code & 0xff) ? (code & 0xff) : 1);
    }
    // The files that were there are there still and as they were, but for
    // the run's own outputs once it reached its writers (a writer that fails
    // leaves its file as it was: the disk tests look at that one).
    const Snapshot after = Take(folder);
    const std::set<std::string> outputs(c.outputs.begin(), c.outputs.end());
    const bool wrote = o.out.find("@@@Module Progress 99\n") != std::string::npos;
    for (const auto& [name, content] : before) {
        const auto it = after.find(name);
        ASSERT_NE(it, after.end()) << name << " is gone";
        if (wrote && outputs.count(name)) continue;
        EXPECT_TRUE(it->second == content) << name << " changed";
    }
    for (const auto& [name, content] : after)
        EXPECT_TRUE(before.count(name) || outputs.count(name)) << name << " was left behind";
}

// Runs the case in a fresh folder prepared by `prepare` and judges it.
template <typename Prepare>
void RunCase(const Case& c, Prepare prepare, const Limits& limits = {}) {
    kvtest::ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    prepare(dir.path());
    const Snapshot before = Take(dir.path());
    const Outcome o = Run(c.words, dir.path(), limits);
    ExpectFairEnd(c, o, dir.path(), before);
}

}  // namespace kvhostile
