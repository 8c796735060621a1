#include "meshio/mesh_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "foundation/printf.h"
#include "kernel/unv_records.h"

KvMeshLineReader::~KvMeshLineReader() { std::free(buffer_); }

bool KvMeshLineReader::Read(std::string& line) {
    line.clear();
    if (!file_) return false;
    // getline reads the whole line whatever its length and tells its true
    // length, zero bytes included.
    ssize_t n = ::getline(&buffer_, &capacity_, file_);
    if (n < 0) {
        if (std::ferror(file_)) failed_ = true;
        return false;
    }
    position_ += n;
    line.assign(buffer_, static_cast<size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

bool KvMeshLineReader::Rewind() {
    if (!file_) return false;
    if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
    std::clearerr(file_);
    position_ = 0;
    failed_ = false;
    return true;
}

void KvMeshSplitWords(std::string_view line, std::vector<std::string_view>& words, size_t maxWords, bool commaEnds) {
    words.clear();
    auto separates = [commaEnds](unsigned char c) {
        return c == ' ' || c == '\t' || c < 32 || c == 127 || (commaEnds && c == ',');
    };
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && words.size() < maxWords) {
        while (i < n && separates(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= n) break;
        size_t start = i;
        while (i < n && !separates(static_cast<unsigned char>(line[i]))) ++i;
        words.push_back(line.substr(start, i - start));
    }
}

namespace {

// A zero-terminated copy of a word for the C library's converters; words are
// short, so the copy is cheap, and no converter can read past the word.
bool CopyWord(std::string_view word, char* buffer, size_t size) {
    if (word.empty() || word.size() >= size) return false;
    std::memcpy(buffer, word.data(), word.size());
    buffer[word.size()] = '\0';
    return true;
}

bool ParseLong(std::string_view word, long long& out) {
    char buffer[64];
    if (!CopyWord(word, buffer, sizeof buffer)) return false;
    // strtoll accepts leading blanks; a word never has them, but a caller
    // passing a raw field must not get them silently either.
    if (buffer[0] == ' ' || buffer[0] == '\t') return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(buffer, &end, 10);
    if (errno == ERANGE || end == buffer || *end != '\0') return false;
    out = v;
    return true;
}

}  // namespace

bool KvMeshParseInt(std::string_view word, int32_t& out) {
    long long v;
    if (!ParseLong(word, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool KvMeshParseInt64(std::string_view word, int64_t& out) {
    long long v;
    if (!ParseLong(word, v)) return false;
    out = static_cast<int64_t>(v);
    return true;
}

bool KvMeshParseReal(std::string_view word, double& out) {
    char buffer[128];
    if (!CopyWord(word, buffer, sizeof buffer)) return false;
    if (buffer[0] == ' ' || buffer[0] == '\t') return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(buffer, &end);
    if (end == buffer || *end != '\0' || !std::isfinite(v)) return false;
    // Underflow to a tiny or zero value is a fine reading of a tiny number;
    // only overflow (already caught as non-finite) is refused.
    out = v;
    return true;
}

std::string KvMeshFormatExponent3(const char* fmt, double value) { return KvFormatExponent3(fmt, value); }

std::string KvMeshQuotedLabel(std::string_view label) {
    std::string out(label);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"')
            c = '\'';
        else if (u < 32 || u == 127)
            c = ' ';
    }
    return out;
}

std::string KvMeshWordLabel(std::string_view label) {
    std::string out(label);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"')
            c = '\'';
        else if (u <= 32 || u == 127 || c == '(' || c == ')')
            c = '_';
    }
    return out;
}

std::string KvMeshCompanionName(std::string_view path, const char* extension) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    std::string name(dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) ? path.substr(0, dot)
                                                                                                        : path);
    name += '.';
    name += extension;
    return name;
}

void KvMeshReadReport::Refuse(int64_t line, const char* why, std::string_view what) {
    if (++count_ > kMaxReported) return;
    std::string shown(what.substr(0, 32));
    KvErrorPrintf("%s\n", heading_);
    if (shown.empty())
        KvErrorPrintf("  Line %lld: %s.\n", static_cast<long long>(line), why);
    else
        KvErrorPrintf("  Line %lld (%s): %s.\n", static_cast<long long>(line), shown.c_str(), why);
}

void KvMeshReadReport::Finish() {
    if (count_ <= kMaxReported) return;
    KvErrorPrintf("%s\n", heading_);
    KvErrorPrintf("  %lld more records refused.\n", static_cast<long long>(count_ - kMaxReported));
}

KvMeshFileWriter::~KvMeshFileWriter() { Abandon(); }

bool KvMeshFileWriter::Open(const char* path) {
    ok_ = out_.Open(path);
    return ok_;
}

void KvMeshFileWriter::Printf(const char* fmt, ...) {
    FILE* file = out_.GetFile();
    if (!file) {
        ok_ = false;
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(file, fmt, ap);
    va_end(ap);
    if (n < 0) ok_ = false;
}

void KvMeshFileWriter::Puts(std::string_view text) {
    FILE* file = out_.GetFile();
    if (!file) {
        ok_ = false;
        return;
    }
    if (text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) ok_ = false;
}

bool KvMeshFileWriter::Close() {
    if (!out_.IsOpen()) return false;
    if (!ok_) out_.Fail();
    ok_ = out_.Commit();
    return ok_;
}

void KvMeshFileWriter::Abandon() {
    out_.Abandon();
    ok_ = false;
}

namespace {

// 5^k for k <= 32, each below 2^75: times a 53-bit significand it fits
// 128 bits.
struct TextBlockPowersOfFive {
    unsigned __int128 value[33];
    constexpr TextBlockPowersOfFive() : value() {
        value[0] = 1;
        for (int k = 1; k <= 32; ++k) value[k] = value[k - 1] * 5;
    }
};
constexpr TextBlockPowersOfFive kTextBlockFives;

// 10^k for k <= 17.
struct TextBlockPowersOfTen {
    uint64_t value[18];
    constexpr TextBlockPowersOfTen() : value() {
        value[0] = 1;
        for (int k = 1; k <= 17; ++k) value[k] = value[k - 1] * 10;
    }
};
constexpr TextBlockPowersOfTen kTextBlockTens;

// round(m * 2^e * 10^k), ties to even, for 0 <= k <= 32; false when it
// would not fit 128 bits.
bool TextBlockScaled(uint64_t& out, uint64_t m, int e, int k) {
    const unsigned __int128 product = m * kTextBlockFives.value[k];
    const int shift = e + k;
    if (shift >= 0) {
        if (shift >= 64 || (product >> (127 - shift)) != 0) return false;
        const unsigned __int128 v = product << shift;
        if (v >> 64) return false;
        out = static_cast<uint64_t>(v);
        return true;
    }
    if (shift < -127) return false;
    const int right = -shift;
    const unsigned __int128 q = product >> right;
    const unsigned __int128 rest = product - (q << right);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (right - 1);
    if (q >> 64) return false;
    out = static_cast<uint64_t>(q);
    if (rest > half || (rest == half && (out & 1))) ++out;
    return true;
}

// v < 10^8 as eight digits, leading zeros kept.
void TextBlockEight(char* p, uint32_t v) {
    const uint32_t high = v / 10000, low = v % 10000;
    std::memcpy(p, kMeshDigitPairs.digit + 2 * (high / 100), 2);
    std::memcpy(p + 2, kMeshDigitPairs.digit + 2 * (high % 100), 2);
    std::memcpy(p + 4, kMeshDigitPairs.digit + 2 * (low / 100), 2);
    std::memcpy(p + 6, kMeshDigitPairs.digit + 2 * (low % 100), 2);
}

// printf's "%.<precision>e" of a finite value with a three-digit exponent,
// digits 1 to 17, worked out exactly in integers: the library's exact
// form divides the binary value out at some 500 instructions a number,
// the largest part of writing a points file. Null when the value is out of the range done here (then
// the library's form serves).
char* TextBlockExponent(char* p, double value, int precision) {
    if (precision < 0 || precision > 16 || !std::isfinite(value)) return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits >> 63) *p++ = '-';
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    uint64_t m = bits & ((uint64_t(1) << 52) - 1);
    const int digits = precision + 1;
    int exponent = 0;
    uint64_t n = 0;
    if (biased == 0 && m == 0) {
        n = 0;
    } else {
        if (biased == 0) return nullptr;  // subnormal
        m |= uint64_t(1) << 52;
        const int e = biased - 1075;
        // (biased - 1023) * log10(2) rounded down, from a factor a little
        // below log10(2): never too high, and a low one shows in the digit
        // count of the result.
        exponent = ((biased - 1023) * 78913) >> 18;
        bool found = false;
        for (int tries = 0; tries < 3 && !found; ++tries) {
            const int k = digits - 1 - exponent;
            if (k < 0 || k > 32 || !TextBlockScaled(n, m, e, k)) return nullptr;
            if (n >= kTextBlockTens.value[digits])
                ++exponent;
            else if (n < kTextBlockTens.value[digits - 1])
                --exponent;
            else
                found = true;
        }
        if (!found) return nullptr;
        // A leading 1 and zeros may be a value just below a power of ten
        // that rounds up only at one exponent more than it needs.
        if (n == kTextBlockTens.value[digits - 1]) {
            uint64_t lower;
            const int k = digits - exponent;
            if (k > 32 || !TextBlockScaled(lower, m, e, k)) return nullptr;
            if (lower < kTextBlockTens.value[digits]) {
                n = lower;
                --exponent;
            }
        }
    }
    // All 17 places, in halves of eight: a digit at a time made one long
    // chain of divisions.
    n *= kTextBlockTens.value[17 - digits];
    char digit[17];
    digit[0] = static_cast<char>('0' + n / 10000000000000000ull);
    const uint64_t rest = n % 10000000000000000ull;
    TextBlockEight(digit + 1, static_cast<uint32_t>(rest / 100000000));
    TextBlockEight(digit + 9, static_cast<uint32_t>(rest % 100000000));
    *p++ = digit[0];
    if (digits > 1) {
        *p++ = '.';
        std::memcpy(p, digit + 1, static_cast<size_t>(digits - 1));
        p += digits - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int a = exponent < 0 ? -exponent : exponent;
    *p++ = static_cast<char>('0' + a / 100);
    std::memcpy(p, kMeshDigitPairs.digit + 2 * (a % 100), 2);
    return p + 2;
}

}  // namespace

char* KvMeshTextBlock::FormatWideInt(char* p, int64_t value) { return std::to_chars(p, p + 20, value).ptr; }

KvMeshTextBlock& KvMeshTextBlock::Int(int64_t value) {
    Commit(FormatInt(Room(), value));
    return *this;
}

KvMeshTextBlock& KvMeshTextBlock::Text(std::string_view text) {
    if (text.size() > kMargin) {
        Flush();
        out_.Puts(text);
        return *this;
    }
    char* p = Room();
    std::memcpy(p, text.data(), text.size());
    used_ += text.size();
    return *this;
}

KvMeshTextBlock& KvMeshTextBlock::Exponent3(double value, int precision) {
    char* p = Room();
    if (char* end = TextBlockExponent(p, value, precision)) {
        used_ = static_cast<size_t>(end - buffer_);
        return *this;
    }
    // to_chars writes what printf's "%.*e" writes; only the exponent widens.
    const auto res = std::to_chars(p, buffer_ + sizeof buffer_, value, std::chars_format::scientific, precision);
    if (res.ec != std::errc()) {
        char format[16];
        std::snprintf(format, sizeof format, "%%.%de", precision);
        return Text(KvMeshFormatExponent3(format, value));
    }
    char* end = res.ptr;
    if (end - p >= 4 && (end[-3] == '+' || end[-3] == '-') && end[-4] == 'e') {
        end[0] = end[-1];
        end[-1] = end[-2];
        end[-2] = '0';
        ++end;
    }
    used_ = static_cast<size_t>(end - buffer_);
    return *this;
}

void KvMeshTextBlock::Flush() {
    if (used_ > 0) out_.Puts(std::string_view(buffer_, used_));
    used_ = 0;
}
