#pragma once
// Stage log files: printers that write into an optional open file. A line
// printed while no file is open is dropped. Open logs are flushed by the
// fatal exit, so a run that ends there still leaves its log on disk. A new
// log replaces a file of that name only when it is closed (a log to append
// to is written in place), so no earlier file is ever lost to it.

#include <cstdio>

#include "foundation/output_file.h"
#include "foundation/printf.h"

class KvLogFile : public KvPrintf {
public:
    FILE* file = nullptr;

    KvLogFile() = default;
    ~KvLogFile() override;
    KvLogFile(const KvLogFile&) = delete;
    KvLogFile& operator=(const KvLogFile&) = delete;

    // Closes any open file, then opens `name` for appending when mode is 1,
    // else from empty. 1 when a file is now open.
    KVRESULT Open(const char* name, int mode);
    // 1 when a file was open and is now closed, else 0.
    KVRESULT Close();
    void Output(char* text) override;

private:
    KvOutputFile output_;
};

// The geometry-kernel repair stage's log.
class JdLogFile : public KvLogFile {};

// The log of the bubble-packing and hex-dominant meshing stages.
class KvBubbleLogFile : public KvLogFile {};

// The program-wide instances, with no file open until a stage opens one;
// closed by their exit clean-ups (foundation/statics.cpp).
JdLogFile& KvGetJdLogFile();
KvBubbleLogFile& KvGetBubbleLogFile();
