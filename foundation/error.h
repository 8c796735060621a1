#pragma once
// Error codes, the result line and the fatal-error exit.

#include <atomic>
#include <exception>

inline constexpr int KV_ERR_PARAMETER = 35000;
inline constexpr int KV_ERR_FILE_NOT_FOUND = 35001;
inline constexpr int KV_ERR_INPUT = 35002;
inline constexpr int KV_ERR_WRITE = 35003;
inline constexpr int KV_ERR_MEMORY = 35004;
inline constexpr int KV_ERR_INTERNAL = 35006;
inline constexpr int KV_ERR_MEMORY_INTERFACE = 35007;
inline constexpr int KV_ERR_TERMINATED = 35008;
inline constexpr int KV_ERR_EMPTY_INPUT = 35009;
inline constexpr int KV_ERR_EDGE_RECOVERY = 35200;
inline constexpr int KV_ERR_FACE_RECOVERY = 35201;
inline constexpr int KV_ERR_NODE_INSERTION = 35202;

class KvStdException : public std::exception {
public:
    char message[4096];

    KvStdException() { message[0] = '\0'; }
    const char* what() const noexcept override { return message; }
};

// 1: the fatal exit throws a KvStdException; 0: it ends the process.
extern std::atomic<int> KvThrowOnFatalError;

// The table message of a code ("No error.", "Interrupted.", ...).
const char* KvGetErrorMessage(int code);

// "@@@Error Code %d\n", or "@@@Success\n" for 0, through the program-wide printer.
void KvPrintResultCode(int code);

// The process exit status for a run result: 0 for 0, else the low 8 bits of
// the code, or 1 when those are 0, so that no failure ever reads as success.
int KvExitStatusOf(int code);

// Things to flush before the process ends on the fatal path (open logs).
// Hooks run in registration order on the exiting thread.
using KvFatalExitHook = void (*)();
void KvAddFatalExitHook(KvFatalExitHook hook);
void KvRemoveFatalExitHook(KvFatalExitHook hook);

// Held by whoever is ending the run (the fatal exit, the out-of-memory
// report): the first holder prints and ends the process, later callers wait.
// Takes the exit lock, then standard output; recursive on one thread.
class KvFatalExitLock {
public:
    KvFatalExitLock();
    ~KvFatalExitLock();
    KvFatalExitLock(const KvFatalExitLock&) = delete;
    KvFatalExitLock& operator=(const KvFatalExitLock&) = delete;
};

// Fatal-error exit. Concurrent callers are serialised: the first one prints
// and ends the process; the others wait for it.
[[noreturn]] void KvExitWithErrorCode(int code, const char* detail);
