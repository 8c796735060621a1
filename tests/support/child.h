#pragma once
// Runs a function in a forked child and collects its standard output and
// exit status, for code that ends the process (the fatal exit).

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace kvtest {

struct ChildResult {
    bool exited = false;  // ended by exit, not by a signal
    int status = -1;      // exit status when exited
    std::string out;      // everything written to stdout
};

inline ChildResult RunInChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        body();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    close(fds[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.exited = WIFEXITED(st);
    if (r.exited) r.status = WEXITSTATUS(st);
    return r;
}

// In a child: drops the superuser's rights (to the user "nobody"), so that
// permissions hold; true when the process now runs as an ordinary user.
inline bool BecomeOrdinaryUser() {
    if (geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 && geteuid() == kNobody;
}

}  // namespace kvtest
