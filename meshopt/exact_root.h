#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// std::sqrt to the bit, always the one instruction: on paths the compiler
// judges cold, or where the argument may be negative or not a number, it
// keeps a library call for errno, which nothing here reads.
[[gnu::always_inline]] inline double KvRootOf(double x) {
#if defined(__SSE2__)
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
#else
    return std::sqrt(x);
#endif
}
