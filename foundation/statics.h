#pragma once
// The program's static objects: one registry of exit-time clean-ups that
// every subsystem plugs its program-wide pools, logs and work objects into,
// so that start-up and clean-up follow one defined order (C++ gives none
// across files). Clean-ups run at a normal process exit, highest rank first
// and, within a rank, the later registration first: the reverse of start-up.
// The fatal exit ends the process without them; it flushes the open logs.

#include <new>
#include <utility>

#include "foundation/printf.h"

// Start-up order of the objects built before main; objects built on first
// use come after them.
inline constexpr int KV_STATIC_RANK_WINDOW_PRINTER = 100;
inline constexpr int KV_STATIC_RANK_LIST_POOLS = 200;  // the mesher's and the kernel's record pools
inline constexpr int KV_STATIC_RANK_JD_LOG = 300;
inline constexpr int KV_STATIC_RANK_BUBBLE_LOG = 400;
inline constexpr int KV_STATIC_RANK_CONST_EDGE_POOL = 500;
inline constexpr int KV_STATIC_RANK_ON_FIRST_USE = 1000;

using KvExitCleanUp = void (*)(void* object);

// Registers a clean-up; the first registration also arranges for the
// clean-ups to run at exit. Registrations made once they have run are not
// kept (the object then lives until the process ends).
void KvRegisterExitCleanUp(int rank, KvExitCleanUp cleanUp, void* object);

// Runs every registered clean-up once, in the order described above. Called
// at exit; calling it earlier runs them then, and not again.
void KvRunExitCleanUps();

// A program-wide object made on the heap when first asked for and destroyed
// by its exit clean-up at the given rank. Use from a function-local static:
//   static auto& pool = KvStaticObject<KvListAllocator<T>>(KV_STATIC_RANK_LIST_POOLS, 128);
template <typename T, typename... A>
T& KvStaticObject(int rank, A&&... args) {
    T* object = new T(std::forward<A>(args)...);
    KvRegisterExitCleanUp(
        rank, [](void* o) { delete static_cast<T*>(o); }, object);
    return *object;
}

// The default window printer: prints like the plain printer until the driver
// gives it a window descriptor and makes it the redirect printer. Never
// destroyed, so it may stay the redirect to the very end.
KvWndPrintf& KvGetDefaultWindowPrinter();
