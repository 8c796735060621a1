/*
 * Holds one generator per thread, built on that thread's first call.
 */
#include "foundation/random.h"

KvRandom& KvThreadRandom() {
    thread_local KvRandom generator(1);
    return generator;
}
