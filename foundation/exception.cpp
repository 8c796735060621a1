#include "foundation/exception.h"

#include "foundation/error.h"
#include "foundation/printf.h"

namespace {
std::atomic<KvExceptionHandler*> g_handler{nullptr};
}

void KvExceptionHandler::SetHandler(KvExceptionHandler* handler) { g_handler.store(handler); }

KvExceptionHandler* KvExceptionHandler::GetHandler() { return g_handler.load(); }

void KvExceptionHandler::Notify(int code, const char* text) {
    if (KvExceptionHandler* h = g_handler.load()) h->Handle(code, text);
}

void KvBubbleExceptionHandler::Handle(int code, const char* text) {
    if (code != 1) return;
    // Workers can run out of memory together, or one of them while another
    // ends the run: the first reports and ends it, the others wait here, so
    // the sequence is printed once and whole. A failure while this thread is
    // already reporting is left to the outer call.
    thread_local bool reporting = false;
    if (reporting) return;
    KvFatalExitLock lock;
    reporting = true;
    struct Reset {
        ~Reset() { reporting = false; }
    } reset;
    KvPrintf("%s\n", text ? text : "");
    KvPrintf("  Out of memory.  Cannot continue.  Terminating the program.");
    if (log) KvPrintf::PrintTo(log, "ERROR %d \"Out of Memory.\"\n", KV_ERR_MEMORY);
    KvPrintf("\n@@@Error Out of Memory\n");
    KvExitWithErrorCode(KV_ERR_MEMORY, "");
}
