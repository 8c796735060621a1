/*
 * Formats printf-style text into a fixed stack buffer and passes it to a printer object, or to
 * standard output when there is none. The printing constructors take their printer from a shared
 * redirect pointer, while PrintTo and VPrintTo take it from the caller. Error and verbose prints
 * depend on global switches instead, and a per-thread hold can swallow errors and count them. The
 * progress counter picks up the redirect when it is built, then expects Begin before Show or
 * Increment, and paces its output by a replaceable millisecond clock.
 */
#include "foundation/printf.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/error_hold.h"

std::atomic<int> KvErrorPrintfEnabled{1};
std::atomic<int> KvVerbosePrintfEnabled{0};
std::atomic<int> KvProgressSilent{0};

namespace {

// Not owned: nothing here deletes the printer, so it must outlive its time as the redirect. The
// release store and acquire loads let another thread see the printer fully built.
std::atomic<KvPrintf*> g_redirect{nullptr};

// Formats into buf (always terminated, cut at the buffer end) and returns
// the length of the text actually held.
int FormatBounded(char* buf, const char* fmt, va_list ap) {
    int n = std::vsnprintf(buf, KV_PRINT_BUFFER_SIZE, fmt, ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text needed: for 5000 characters it gives 5000, while
    // the buffer holds 4095 and the terminator.
    if (n >= KV_PRINT_BUFFER_SIZE) n = KV_PRINT_BUFFER_SIZE - 1;
    return n;
}

void WriteStdout(const char* text) { std::fputs(text, stdout); }

void Deliver(KvPrintf* printer, char* text) {
    if (printer)
        printer->Output(text);
    else
        WriteStdout(text);
}

// The switchable printers write straight to standard output, past any
// redirection.
int PrintWhenEnabled(const std::atomic<int>& enabled, const char* fmt, va_list ap) {
    // Only the value 1 switches printing on; 2 is as silent as 0.
    if (enabled.load(std::memory_order_relaxed) != 1) return 0;
    char buf[KV_PRINT_BUFFER_SIZE];
    int n = FormatBounded(buf, fmt, ap);
    WriteStdout(buf);
    return n;
}

// A caller that closed its end of the window pipe must not take the run down
// with SIGPIPE: the signal is held back during the write and a pending one
// raised by it is consumed; the text is then dropped, as a message to a
// vanished window would be.
void WriteToWindow(int fd, const char* p, size_t left) {
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    // A SIGPIPE already pending before the write is not ours, so it must stay pending for its own
    // handler.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE && !was_pending) {
                const timespec zero{0, 0};
                // The zero timeout makes this a poll, so it cannot block if no signal is waiting.
                while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        // A pipe may accept only part of the text; the loop goes on with the rest.
        p += w;
        left -= static_cast<size_t>(w);
    }
    // Must follow the consuming step: unblocking first would deliver the pending SIGPIPE.
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

std::atomic<KvClockFunction> g_clock{nullptr};

uint32_t RealClock() {
    // Fixed by the first call, so readings count from then and not from program start.
    static const auto start = std::chrono::steady_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // Wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
}

}  // namespace

KvPrintf::KvPrintf() = default;

KvPrintf::KvPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VPrintTo(g_redirect.load(std::memory_order_acquire), fmt, ap);
    va_end(ap);
}

KvPrintf::KvPrintf(int /*flag*/, const char* fmt, ...) {
    KvPrintf* target = g_redirect.load(std::memory_order_acquire);
    char buf[KV_PRINT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    FormatBounded(buf, fmt, ap);
    va_end(ap);
    // Going to Deliver directly skips the enabled test that VPrintTo makes.
    Deliver(target, buf);
}

KvPrintf::~KvPrintf() = default;

void KvPrintf::Output(char* text) { WriteStdout(text); }

int KvPrintf::VPrintTo(KvPrintf* printer, const char* fmt, va_list ap) {
    if (printer && printer->enabled != 1) return 0;
    char buf[KV_PRINT_BUFFER_SIZE];
    int n = FormatBounded(buf, fmt, ap);
    Deliver(printer, buf);
    return n;
}

int KvPrintf::PrintTo(KvPrintf* printer, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = VPrintTo(printer, fmt, ap);
    va_end(ap);
    return n;
}

void KvPrintf::SetRedirect(KvPrintf* printer) { g_redirect.store(printer, std::memory_order_release); }

KvPrintf* KvPrintf::GetRedirect() { return g_redirect.load(std::memory_order_acquire); }

void KvWndPrintf::Output(char* text) {
    if (window < 0) {
        KvPrintf::Output(text);
        return;
    }
    // Rewrites the caller's buffer in place, so a progress text "5/10\r" reaches the window as a
    // line of its own.
    for (char* c = text; *c; ++c)
        if (*c == '\r') *c = '\n';
    WriteToWindow(window, text, std::strlen(text));
}

namespace {
thread_local int64_t* t_heldErrors = nullptr;
}  // namespace

// Holds nest like a stack through outer_, so they must end in reverse order on the thread that
// made them. Errors go to the innermost count and are not added to the outer one.
KvErrorHold::KvErrorHold() : outer_(t_heldErrors) { t_heldErrors = &count_; }

KvErrorHold::~KvErrorHold() { t_heldErrors = outer_; }

int KvErrorPrintf(const char* fmt, ...) {
    if (t_heldErrors) {
        // Counted before the switch is looked at, so held errors count even while error printing
        // is disabled.
        ++*t_heldErrors;
        return 0;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = PrintWhenEnabled(KvErrorPrintfEnabled, fmt, ap);
    va_end(ap);
    return n;
}

void KvDisableErrorPrintf() { KvErrorPrintfEnabled.store(0); }

int KvVerbosePrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = PrintWhenEnabled(KvVerbosePrintfEnabled, fmt, ap);
    va_end(ap);
    return n;
}

uint32_t KvGetProcessClock() {
    KvClockFunction clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : RealClock();
}

void KvSetProcessClock(KvClockFunction clock) { g_clock.store(clock); }

// A later SetRedirect does not reach this counter, and the printer must outlive it.
KvProgressCounter::KvProgressCounter() : printer(KvPrintf::GetRedirect()) {}

void KvProgressCounter::Begin(int64_t t) {
    total = t;
    lastTime = KvGetProcessClock();
    current = 0;
}

void KvProgressCounter::Show(int64_t n) {
    uint32_t now = KvGetProcessClock();
    // Stored before the early returns, so Increment keeps counting while output is silenced or
    // paced.
    current = n;
    if (KvProgressSilent.load(std::memory_order_relaxed) == 1) return;
    // A clock that stepped back restarts the wait; the unsigned difference below would otherwise
    // be huge and print at once.
    if (now < lastTime) {
        lastTime = now;
        return;
    }
    // With the default interval of 500, a difference of 500 ms stays quiet and 501 prints.
    if (now - lastTime <= interval) return;
    if (total != 0)
        KvPrintf::PrintTo(printer, "%d/%d%c", static_cast<int>(current), static_cast<int>(total), KvProgressEndChar);
    else
        KvPrintf::PrintTo(printer, "%d%c", static_cast<int>(current), KvProgressEndChar);
    lastTime = now;
}

void KvProgressCounter::Increment() { Show(current + 1); }

// Ignores KvProgressSilent and the interval, and prints the total on both sides whatever count was
// last shown.
void KvProgressCounter::End() {
    if (total != 0) KvPrintf::PrintTo(printer, "%d/%d\n", static_cast<int>(total), static_cast<int>(total));
    KvPrintf::PrintTo(printer, "Done!\n");
}
