#include "foundation/statics.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/log_file.h"

namespace {

struct CleanUp {
    int rank;
    long sequence;
    KvExitCleanUp run;
    void* object;
};

struct Registry {
    std::mutex mutex;
    std::vector<CleanUp> cleanUps;
    long sequence = 0;
    bool done = false;
};

// Never destroyed: registrations may come from any static constructor and
// the clean-ups run from an exit handler.
Registry& TheRegistry() {
    static Registry* r = new Registry;
    return *r;
}

void RunAtExit() { KvRunExitCleanUps(); }

}  // namespace

void KvRegisterExitCleanUp(int rank, KvExitCleanUp cleanUp, void* object) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&RunAtExit); });
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.done || !cleanUp) return;
    r.cleanUps.push_back({rank, r.sequence++, cleanUp, object});
}

void KvRunExitCleanUps() {
    Registry& r = TheRegistry();
    std::vector<CleanUp> todo;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.done) return;
        r.done = true;
        todo.swap(r.cleanUps);
    }
    std::sort(todo.begin(), todo.end(), [](const CleanUp& a, const CleanUp& b) {
        return a.rank != b.rank ? a.rank > b.rank : a.sequence > b.sequence;
    });
    for (const CleanUp& c : todo) c.run(c.object);
}

KvWndPrintf& KvGetDefaultWindowPrinter() {
    static KvWndPrintf* printer = new KvWndPrintf;
    return *printer;
}

namespace {

// A log's clean-up closes its file; the object itself stays, so a line
// printed later in the exit (by another static's destructor) is dropped
// rather than written through a freed object.
template <typename L>
L& MakeLog(int rank) {
    L* log = new L;
    KvRegisterExitCleanUp(
        rank, [](void* o) { static_cast<L*>(o)->Close(); }, log);
    return *log;
}

}  // namespace

JdLogFile& KvGetJdLogFile() {
    static JdLogFile& log = MakeLog<JdLogFile>(KV_STATIC_RANK_JD_LOG);
    return log;
}

KvBubbleLogFile& KvGetBubbleLogFile() {
    static KvBubbleLogFile& log = MakeLog<KvBubbleLogFile>(KV_STATIC_RANK_BUBBLE_LOG);
    return log;
}

namespace {

// The objects that exist before main, made in their start-up order. Any of
// them asked for earlier (from another file's static constructor) is made
// then; the clean-up order is fixed by rank either way.
struct StartUp {
    StartUp() {
        KvGetDefaultWindowPrinter();
        KvGetJdLogFile();
        KvGetBubbleLogFile();
    }
} g_startUp;

}  // namespace
