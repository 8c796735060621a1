/*
 * Stores, formats, reads, trims and splits byte strings that may contain double-byte characters. A
 * KvString is an array holding the text and its terminating zero, so methods that change the
 * length resize the array to length plus one. Set, Printf and the leading trim go through
 * SetBytes, which copes with a source inside the string itself, while Fgets builds its line with
 * AppendBytes. The free functions at the end do similar work on plain char buffers in place and
 * share the same case and trimming helpers.
 */
#include "foundation/text.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>

namespace {

// Length of the text once trailing blanks, tabs and control characters are
// cut; a double-byte pair counts as one kept character.
int64_t KeptLength(const char* text, int64_t len) {
    int64_t kept = 0;
    int64_t i = 0;
    while (i < len) {
        auto c = static_cast<unsigned char>(text[i]);
        // Both bytes are stepped over together, so the second is never judged as a blank or
        // control character of its own. Blanks between kept characters stay: "a b  " gives 3.
        if (kvdetail::IsLeadByte(c) && i + 1 < len) {
            i += 2;
            kept = i;
            continue;
        }
        ++i;
        if (kvdetail::IsPrintable(c) && c != ' ') kept = i;
    }
    return kept;
}

template <bool Upper>
void ChangeCase(char* text, int64_t len) {
    for (int64_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // The second byte of a pair may have the value of an ASCII letter, and changing it would
        // turn the pair into another character.
        if (kvdetail::IsLeadByte(c)) {
            if (i + 1 >= len) return;
            ++i;
            continue;
        }
        if (Upper && c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 'a' + 'A');
        if (!Upper && c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

void KvString::Reset() {
    Base::Alloc(1, 0);  // never fails: fits the inline buffer or the current block
    Base::operator[](0) = '\0';
}

KVRESULT KvString::SetBytes(int64_t n, const char* text) {
    if (n < 0 || !text) n = 0;
    const char* own = GetText();
    // The source lies in this string's own array, which the Alloc below may overwrite or release,
    // so the bytes go through a separate string first. If that copy fails, this string keeps its
    // text; a failure further down empties it.
    if (n > 0 && own && text >= own && text < own + GetN()) {
        KvString copy;
        if (!copy.SetBytes(n, text)) return KVERR;
        Take(copy);
        return KVOK;
    }
    if (!Base::Alloc(n + 1, 0)) {
        Reset();
        return KVERR;
    }
    if (n > 0) std::memmove(GetText(), text, static_cast<size_t>(n));
    GetText()[n] = '\0';
    return KVOK;
}

KVRESULT KvString::AppendBytes(int64_t n, const char* text) {
    if (n <= 0) return KVOK;
    int64_t len = GetLength();
    if (!Base::Alloc(len + n + 1, 1)) return KVERR;
    std::memcpy(GetText() + len, text, static_cast<size_t>(n));
    GetText()[len + n] = '\0';
    return KVOK;
}

KVRESULT KvString::Set(const char* text) {
    return SetBytes(text ? static_cast<int64_t>(std::strlen(text)) : 0, text);
}

KVRESULT KvString::Set(int64_t n, const char* text) {
    // n is an upper limit: the copy stops at an earlier terminator, and text needs none within the
    // first n bytes.
    if (!text || n <= 0) return SetBytes(0, nullptr);
    return SetBytes(static_cast<int64_t>(strnlen(text, static_cast<size_t>(n))), text);
}

int KvString::Printf(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        // An encoding error, not a short buffer: a larger one would not help.
        va_end(again);
        Reset();
        return 0;
    }
    // n is the full length needed without the terminator, so 255 characters still fit and 256 take
    // the block below. That second pass needs its own argument list, because the first one has
    // used up ap.
    if (n < static_cast<int>(sizeof small)) {
        va_end(again);
        SetBytes(n, small);
        return static_cast<int>(GetLength());
    }
    // Formatted into a block of its own: an argument may be this string.
    char* block = KvNewBlock<char>(static_cast<size_t>(n) + 1);
    if (!block) {
        va_end(again);
        KvExceptionHandler::Notify(1, "KvString::Printf()");
        Reset();
        return 0;
    }
    std::vsnprintf(block, static_cast<size_t>(n) + 1, fmt, again);
    va_end(again);
    SetBytes(n, block);
    KvDeleteBlock(block);
    return static_cast<int>(GetLength());
}

const char* KvString::Fgets(FILE* file) {
    Reset();
    if (!file) return nullptr;
    char piece[255];
    bool any = false;
    // Only a line feed ends a line: a piece that happens to end in a carriage
    // return is the first half of a "\r\n" split by the piece size.
    while (std::fgets(piece, sizeof piece, file)) {
        any = true;
        size_t n = std::strlen(piece);
        AppendBytes(static_cast<int64_t>(n), piece);
        if (n > 0 && piece[n - 1] == '\n') break;
    }
    // Null means that nothing was read. An empty line has set any and returns an empty text, so
    // callers can tell it from the end of the file.
    if (!any) return nullptr;
    int64_t len = GetLength();
    while (len > 0 && (GetText()[len - 1] == '\n' || GetText()[len - 1] == '\r')) --len;
    GetText()[len] = '\0';
    Base::Alloc(len + 1, 1);
    return GetText();
}

void KvString::Take(KvString& other) {
    // Taking from itself would end with the Reset below and lose the text.
    if (this == &other) return;
    Base::operator=(std::move(static_cast<Base&>(other)));
    if (GetN() < 1) Reset();
    other.Reset();
}

void KvString::TrimTrailingBlanks() {
    int64_t kept = KeptLength(GetText(), GetLength());
    GetText()[kept] = '\0';
    Base::Alloc(kept + 1, 1);
}

KVBOOL KvString::TrimLeadingBlanks() {
    int64_t len = GetLength();
    if (len == 0) return 0;
    int64_t skip = 0;
    while (skip < len) {
        auto c = static_cast<unsigned char>(GetText()[skip]);
        if (c < 1 || c > 32) break;
        ++skip;
    }
    // The source is this string's own tail, which SetBytes handles: "  ab" has skip 2 and keeps 2
    // bytes. A text of blanks only becomes empty and still returns 1; 0 is for a text that was
    // empty already.
    if (skip > 0) SetBytes(len - skip, GetText() + skip);
    return 1;
}

void KvString::SeparatePathFile(KvString& folder, KvString& file) const {
    const char* text = GetText();
    const int64_t len = GetLength();
    int64_t split = 0;  // length of the folder part
    for (int64_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 128) {
            ++i;  // the next byte belongs to this character
            continue;
        }
        if (c == '/' || c == '\\' || c == ':') split = i + 1;
    }
    // Both outputs may be this string: take the file part before the folder.
    KvString f, d;
    f.SetBytes(len - split, text + split);
    d.SetBytes(split, text);
    folder.Take(d);
    file.Take(f);
}

void KvString::Capitalize() { ChangeCase<true>(GetText(), GetLength()); }

void KvString::Uncapitalize() { ChangeCase<false>(GetText(), GetLength()); }

// Cuts line in place and points words into it, so the words last only as long as that buffer.
// Quotes keep blanks together and are dropped: a "b c" d gives three words, the second being b c.
// An unclosed quote runs to the end of the line.
KVRESULT KvSplitIntoWords(int& count, char** words, int max, char* line) {
    count = 0;
    if (!line) {
        if (max > 0) words[0] = nullptr;
        return KVOK;
    }
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    size_t len = std::strlen(line);
    while (len > 0 && !kvdetail::IsPrintable(static_cast<unsigned char>(line[len - 1]))) line[--len] = '\0';
    while (*p) {
        char* start;
        char* q;
        if (*p == '"') {
            start = p + 1;
            q = start;
            while (*q && *q != '"') ++q;
        } else {
            start = p;
            q = p;
            while (*q && *q != ' ' && *q != '\t') ++q;
        }
        if (*q) {
            *q++ = '\0';
            while (*q == ' ' || *q == '\t') ++q;
        }
        // Further words are dropped without an error, and a full array gets no closing null, so
        // callers must go by count.
        if (count >= max) return KVOK;
        words[count++] = start;
        p = q;
    }
    if (count < max) words[count] = nullptr;
    return KVOK;
}

void KvCapitalize(char* text) {
    if (text) ChangeCase<true>(text, static_cast<int64_t>(std::strlen(text)));
}

void KvUncapitalize(char* text) {
    if (text) ChangeCase<false>(text, static_cast<int64_t>(std::strlen(text)));
}

void KvTrimTrailingBlanks(char* text) {
    if (!text) return;
    int64_t len = static_cast<int64_t>(std::strlen(text));
    int64_t kept = KeptLength(text, len);
    std::memset(text + kept, 0, static_cast<size_t>(len - kept));
}

void KvDoubleToCompactString(KvString& out, double value) {
    // to_chars gives the digits "%lf" gives, without the format parsing and
    // the second pass that made this a hot spot of the file writers.
    char text[400];
    const auto res = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    int64_t len = res.ec == std::errc() ? res.ptr - text : 0;
    if (len == 0) {
        out.Printf("%lf", value);
        len = out.GetLength();
        std::memcpy(text, out.GetText(), static_cast<size_t>(std::min<int64_t>(len, sizeof text)));
    }
    // Zeros are cut only after a decimal point, so the ones in a whole number survive: 100.000000
    // becomes 100, 2.500000 becomes 2.5, and 0.0000004, already rounded to 0.000000, becomes 0.
    if (std::memchr(text, '.', static_cast<size_t>(len))) {
        while (len > 0 && text[len - 1] == '0') --len;
        if (len > 0 && text[len - 1] == '.') --len;
    }
    // to_chars writes no terminator, so the length has to be passed along.
    out.Set(len, text);
}
