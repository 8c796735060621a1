#include "foundation/log_file.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/error.h"

namespace {

// One lock for every log: logs are written by the stages' main threads, and
// the only other party is the fatal exit flushing them from any thread.
std::mutex& LogMutex() {
    static std::mutex* m = new std::mutex;  // outlives every static log
    return *m;
}

std::vector<KvLogFile*>& OpenLogs() {
    static auto* logs = new std::vector<KvLogFile*>;
    return *logs;
}

void FlushOpenLogs() {
    std::lock_guard<std::mutex> lock(LogMutex());
    for (KvLogFile* log : OpenLogs())
        if (log->file) std::fflush(log->file);
}

void RegisterFlushHookOnce() {
    static std::once_flag once;
    std::call_once(once, [] { KvAddFatalExitHook(&FlushOpenLogs); });
}

void CloseLocked(KvLogFile* log, KvOutputFile& output) {
    output.Commit();
    log->file = nullptr;
    auto& logs = OpenLogs();
    logs.erase(std::remove(logs.begin(), logs.end(), log), logs.end());
}

}  // namespace

KvLogFile::~KvLogFile() { Close(); }

KVRESULT KvLogFile::Open(const char* name, int mode) {
    RegisterFlushHookOnce();
    std::lock_guard<std::mutex> lock(LogMutex());
    if (file) CloseLocked(this, output_);
    if (!output_.Open(name, mode == 1 ? KvOutputFile::Mode::kAppend : KvOutputFile::Mode::kReplace))
        return KVERR;
    output_.CommitOnFatalExit();
    file = output_.GetFile();
    OpenLogs().push_back(this);
    return KVOK;
}

KVRESULT KvLogFile::Close() {
    std::lock_guard<std::mutex> lock(LogMutex());
    if (!file) return KVERR;
    CloseLocked(this, output_);
    return KVOK;
}

void KvLogFile::Output(char* text) {
    std::lock_guard<std::mutex> lock(LogMutex());
    if (file) std::fputs(text, file);
}
