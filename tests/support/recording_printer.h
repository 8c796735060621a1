#pragma once
// A printer that keeps what is printed through it, and a guard that sends
// printing there for one scope.

#include <string>
#include <vector>

#include "foundation/printf.h"

namespace kvtest {

struct RecordingPrinter : KvPrintf {
    std::vector<std::string> texts;
    void Output(char* text) override { texts.emplace_back(text); }
    std::string Joined() const {
        std::string all;
        for (const std::string& t : texts) all += t;
        return all;
    }
};

struct RedirectGuard {
    explicit RedirectGuard(KvPrintf* p) { KvPrintf::SetRedirect(p); }
    ~RedirectGuard() { KvPrintf::SetRedirect(nullptr); }
    RedirectGuard(const RedirectGuard&) = delete;
    RedirectGuard& operator=(const RedirectGuard&) = delete;
};

}  // namespace kvtest
