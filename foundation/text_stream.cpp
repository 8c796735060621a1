#include "foundation/text_stream.h"

#include <cstdarg>
#include <cstring>

const char* KvTextFileInputStream::Gets(KvString& line) { return line.Fgets(file); }

KVRESULT KvTextFileOutputStream::Puts(const KvString& text) {
    if (!file) return KVERR;
    size_t n = static_cast<size_t>(text.GetLength());
    if (n == 0) return KVOK;
    return std::fwrite(text.GetText(), 1, n, file) == n ? KVOK : KVERR;
}

KVRESULT KvTextFileOutputStream::Puts(const char* text) {
    if (!file) return KVERR;
    if (!text || !*text) return KVOK;
    return std::fputs(text, file) >= 0 ? KVOK : KVERR;
}

// A failed write shows in the result here as for Puts, so that a writer can
// tell a full disk from success.
KVRESULT KvTextFileOutputStream::Printf(const char* fmt, ...) {
    if (!file) return KVERR;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(file, fmt, ap);
    va_end(ap);
    return n >= 0 ? KVOK : KVERR;
}
