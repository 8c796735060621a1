#pragma once
// Program-wide printer, error printer and the console progress counter.
// Every formatted print is bounded to a 4096-byte buffer (longer text is cut).

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "foundation/types.h"

inline constexpr int KV_PRINT_BUFFER_SIZE = 4096;

class KvPrintf {
public:
    int enabled = 1;

    KvPrintf();
    // Printing constructor: formats and prints through the redirect (or stdout).
    explicit KvPrintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Forced print: ignores every enabled flag. Every caller passes flag 1.
    KvPrintf(int flag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    virtual ~KvPrintf();

    KvPrintf(const KvPrintf&) = default;
    KvPrintf& operator=(const KvPrintf&) = default;

    // Receives finished text; the buffer is writable and at least len+1 long.
    virtual void Output(char* text);

    static int PrintTo(KvPrintf* printer, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static int VPrintTo(KvPrintf* printer, const char* fmt, va_list ap);
    static void SetRedirect(KvPrintf* printer);
    static KvPrintf* GetRedirect();
};

// Window printer: forwards text to a caller-supplied writable file descriptor
// (the Linux stand-in for a window), carriage returns turned into line feeds.
// With no descriptor it behaves as the plain printer.
class KvWndPrintf : public KvPrintf {
public:
    int window = -1;  // file descriptor, -1 when none

    KvWndPrintf() = default;
    void Output(char* text) override;
};

int KvErrorPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void KvDisableErrorPrintf();
int KvVerbosePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Program-wide switches. Plain integers set by the main thread between
// parallel runs.
// Atomic so that worker threads may read them while the main thread sets them.
extern std::atomic<int> KvErrorPrintfEnabled;
extern std::atomic<int> KvVerbosePrintfEnabled;
extern std::atomic<int> KvProgressSilent;
inline constexpr uint32_t KvProgressInterval = 500;
inline constexpr char KvProgressEndChar = 13;

// The process clock in milliseconds (monotonic). Tests may inject their own.
using KvClockFunction = uint32_t (*)();
uint32_t KvGetProcessClock();
void KvSetProcessClock(KvClockFunction clock);  // null restores the real clock

class KvProgressCounter {
public:
    uint32_t lastTime = 0;
    uint32_t interval = KvProgressInterval;
    int64_t total = 0;
    int64_t current = 0;
    KvPrintf* printer = nullptr;

    KvProgressCounter();
    void Begin(int64_t total);
    void Show(int64_t n);
    void Increment();
    void End();
};
