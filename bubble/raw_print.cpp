/*
 * Formats into a fixed buffer and writes it to standard output; a formatting error prints nothing.
 */
#include "bubble/raw_print.h"

#include <cstdarg>
#include <cstdio>

void KvBubbleRawPrintf(const char* format, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}
