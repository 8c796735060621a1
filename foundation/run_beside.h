#pragma once
// Serial work that need not wait for parallel work run beside it.

#include <type_traits>

#include "foundation/parallel.h"

// Runs beside() on a worker while main() runs on the calling thread, and
// returns when both are done. Without a worker, both run on the calling
// thread, one after the other.
template <typename Beside, typename Main>
void KvRunBeside(Beside&& beside, Main&& main) {
    struct Job {
        void (*run)(const void*);
        const void* work;
    };
    using B = std::remove_reference_t<Beside>;
    using M = std::remove_reference_t<Main>;
    Job job[2] = {{[](const void* w) { (*const_cast<B*>(static_cast<const B*>(w)))(); }, &beside},
                  {[](const void* w) { (*const_cast<M*>(static_cast<const M*>(w)))(); }, &main}};
    KvRunInParallel(+[](Job* j) { j->run(j->work); }, 2, job);
}
