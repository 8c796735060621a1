#pragma once
// The stage log on a fresh file for one test, read back as text and removed
// at the end.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/log_file.h"

namespace kvtest {

class ScopedLog {
public:
    ScopedLog() {
        char name[] = "/tmp/kv_log_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        name_ = name;
        // Appended to, so that the lines reach the file as they are written.
        KvGetBubbleLogFile().Open(name_.c_str(), 1);
    }
    ~ScopedLog() {
        KvGetBubbleLogFile().Close();
        std::remove(name_.c_str());
    }
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;
    std::string Text() {
        std::fflush(KvGetBubbleLogFile().file);
        std::ifstream f(name_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    std::string name_;
};

}  // namespace kvtest
