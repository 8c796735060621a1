#pragma once
// Puts the program-wide printer switches back when a scope ends: a stage
// run with "-silent" leaves the error printer off for the rest of the
// process, and later tests in the same executable read its lines.

#include "foundation/printf.h"

namespace kvtest {

class PrinterSwitchesGuard {
public:
    PrinterSwitchesGuard()
        : error_(KvErrorPrintfEnabled.load()),
          verbose_(KvVerbosePrintfEnabled.load()),
          progressSilent_(KvProgressSilent.load()) {}
    ~PrinterSwitchesGuard() {
        KvErrorPrintfEnabled.store(error_);
        KvVerbosePrintfEnabled.store(verbose_);
        KvProgressSilent.store(progressSilent_);
    }
    PrinterSwitchesGuard(const PrinterSwitchesGuard&) = delete;
    PrinterSwitchesGuard& operator=(const PrinterSwitchesGuard&) = delete;

private:
    int error_;
    int verbose_;
    int progressSilent_;
};

}  // namespace kvtest
