/*
 * Turns error codes into messages and carries out the fatal exit. That exit takes the exit lock,
 * prints the result line, composes the message in one shared exception object, and then either
 * throws a copy of it or runs the hooks and ends the process. The throw flag chooses between the
 * two. The hook list has its own mutex, taken after the exit lock on the ending path.
 */
#include "foundation/error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/printf.h"

// Throwing is the default; a program that wants the process to end must store 0.
std::atomic<int> KvThrowOnFatalError{1};

namespace {

// Recursive: the out-of-memory report holds it while it prints and then
// enters the fatal exit on the same thread.
std::recursive_mutex& ExitMutex() {
    static auto* m = new std::recursive_mutex;  // never destroyed: may be held at exit
    return *m;
}

std::vector<KvFatalExitHook>& Hooks() {
    static std::vector<KvFatalExitHook> hooks;
    return hooks;
}

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

// One object reused by every fatal exit; it is written only while the exit lock is held.
KvStdException& FatalException() {
    static KvStdException e;
    return e;
}

}  // namespace

const char* KvGetErrorMessage(int code) {
    if (code >= 20000 && code <= 29999) return "Interrupted.";
    switch (code) {
        case 0: return "No error.";
        case 35000: return "Parameter error.";
        case 35001: return "Input file not found.";
        case 35002: return "Error in the input.";
        case 35003: return "Cannot write to a file.";
        case 35004: return "Out of memory.";
        case 35006: return "Internal error.";
        case 35007: return "Internal error (broken memory interface).";
        case 35009: return "Empty input.";
        case 35010: return "Multi-volume model is given as a single volume.";
        case 35011: return "At least one piece of volume or surface is isolated from another.";
        case 35012:
            return "At least one of the input or intermediate surfaces is intersecting with another surface.  "
                   "Possible cause is defect in the original CAD model, too coarse tessellation, or shared "
                   "face are not fully imprinted e.g. as in duplicate surfaces.";
        case 35013:
            return "Input or intermediate tessellation is not water tight or an edge used by too many "
                   "triangles (e.g. non-manifold edges).  Possible cause can be gap in the original CAD "
                   "model, or faces shared by multiple volumes not identified correctly.";
        case 35014: return "Boundary-layers could not be matched together across volume boundary.";
        case 35100: return "Some vertices remain undeleted.";
        case 35101:
            return "Cannot generate a tensor field.  Make sure you specified element sizing option.  "
                   "This error may be seen if an empty volume is included in an assembly.";
        case 35102: return "Non triangular polygon remains.";
        case 35103: return "Too many nodes.";
        case 35200: return "Edge recovery failure.";
        case 35201: return "Face recovery failure.";
        case 35202: return "Node insertion failure.";
        default: return "Undefined exception.";
    }
}

void KvPrintResultCode(int code) {
    if (code != 0)
        KvPrintf("@@@Error Code %d\n", code);
    else
        KvPrintf("@@@Success\n");
}

int KvExitStatusOf(int code) {
    if (code == 0) return 0;
    // 35004 is 0x88BC, giving status 0xBC = 188; 35072 is 0x8900, whose low byte is 0, so it gives
    // 1.
    int low = code & 0xff;
    return low != 0 ? low : 1;
}

void KvAddFatalExitHook(KvFatalExitHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hooks().push_back(hook);
}

void KvRemoveFatalExitHook(KvFatalExitHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    auto& h = Hooks();
    // Searches from the back, so a hook registered twice loses only its latest registration; an
    // unknown hook changes nothing.
    for (size_t i = h.size(); i-- > 0;)
        if (h[i] == hook) {
            h.erase(h.begin() + static_cast<long>(i));
            break;
        }
}

KvFatalExitLock::KvFatalExitLock() {
    ExitMutex().lock();
    // Other threads may go on printing: standard output is held (always after
    // the exit lock) so that the result lines stay together and, on the
    // ending path, come last.
    flockfile(stdout);
}

KvFatalExitLock::~KvFatalExitLock() {
    // Released in the reverse of the order in which the constructor took them.
    funlockfile(stdout);
    ExitMutex().unlock();
}

void KvExitWithErrorCode(int code, const char* detail) {
    // A fatal error raised while this thread is already ending the process
    // (a hook failing, say) must not wait on itself.
    thread_local bool exiting = false;
    const bool throwing = KvThrowOnFatalError.load() == 1;
    // Leaves before any lock or hook: a failing hook runs with the non-recursive hook mutex held
    // by this very thread, and locking that again would hang.
    if (exiting && !throwing) std::_Exit(KvExitStatusOf(code));
    KvFatalExitLock lock;
    exiting = true;

    KvPrintResultCode(code);

    KvStdException& e = FatalException();
    std::snprintf(e.message, sizeof e.message, "%05d: %s", code, KvGetErrorMessage(code));
    if (detail && detail[0]) {
        size_t used = std::strlen(e.message);
        // Appends within the space left, cutting a long detail short. Code 35001 with detail
        // "a.srf" gives "35001: Input file not found.(a.srf)".
        std::snprintf(e.message + used, sizeof e.message - used, "(%s)", detail);
    }
    std::printf("[%s]\n", e.message);

    if (throwing) {
        // A copy is thrown because the shared object is overwritten by the next fatal error,
        // possibly while this one is still being handled.
        KvStdException copy = e;
        // The thread lives on after a throw, so a later fatal error on it must take the full path
        // again. Unwinding releases the exit lock.
        exiting = false;
        throw copy;
    }

    // Gets the result lines out before the hooks run, in case one of them fails.
    std::fflush(stdout);
    {
        std::lock_guard<std::mutex> hl(HookMutex());
        // The hook mutex is held throughout, so a hook must not add or remove hooks.
        for (KvFatalExitHook hook : Hooks()) hook();
    }
    // _Exit does not flush stdio, so buffered output of the open streams would otherwise be lost.
    std::fflush(nullptr);
    // Other threads may still be running: end without static destructors.
    std::_Exit(KvExitStatusOf(code));
}
