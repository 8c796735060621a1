#pragma once
// Text plumbing shared by the volume-mesh readers and writers: whole-line
// reading, word splitting, checked number conversion, writes that are checked
// up to the close, and the number and label forms the formats need.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/output_file.h"

// Reads lines of any length from a C stream the caller opened; the line end
// ("\n", "\r\n") is not part of the line. Does not close the stream.
class KvMeshLineReader {
public:
    explicit KvMeshLineReader(FILE* file) : file_(file) {}
    ~KvMeshLineReader();
    KvMeshLineReader(const KvMeshLineReader&) = delete;
    KvMeshLineReader& operator=(const KvMeshLineReader&) = delete;

    // False at the end of the stream (nothing read) or on a read error.
    bool Read(std::string& line);
    // True when the stream reported a read error (as opposed to its end).
    bool Failed() const { return failed_; }
    // Bytes consumed so far.
    int64_t GetPosition() const { return position_; }
    bool Rewind();

private:
    FILE* file_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    int64_t position_ = 0;
    bool failed_ = false;
};

// Splits on blanks and tabs; with commaEnds a comma also ends a word (the
// comma itself is dropped and two in a row give no empty word). Control
// characters count as blanks. At most maxWords words are taken.
void KvMeshSplitWords(std::string_view line, std::vector<std::string_view>& words, size_t maxWords,
                      bool commaEnds = false);

// Checked conversions: the whole word must be the number (an optional sign,
// digits; for reals anything strtod reads) and fit the type; reals must be
// finite. Nothing is written to out on failure.
bool KvMeshParseInt(std::string_view word, int32_t& out);
bool KvMeshParseInt64(std::string_view word, int64_t& out);
bool KvMeshParseReal(std::string_view word, double& out);

// The formatted text with every exponent widened to three digits, keeping
// the field width where leading blanks allow ("%15.4E" of 1.0 gives
// "    1.0000E+000"): the exponent form the system's files carry.
std::string KvMeshFormatExponent3(const char* fmt, double value) __attribute__((format(printf, 1, 0)));

// A label for a double-quoted field: quotes become apostrophes and control
// characters (line breaks, tabs) blanks, so that the line reads back as the
// same one word.
std::string KvMeshQuotedLabel(std::string_view label);
// A label for a blank-separated field: blanks, control characters and
// parentheses (list brackets in some formats) become underscores, quotes
// apostrophes; an empty label stays empty.
std::string KvMeshWordLabel(std::string_view label);

// The name of a file that goes with `path`: the text after the last "."
// replaced by the extension when that dot lies in the last path component,
// else "." and the extension appended ("/" is the only separator).
std::string KvMeshCompanionName(std::string_view path, const char* extension);

// Reports refused records of one read through the error printer: a heading
// line and the reason with the line number, the first few in full and the
// rest as one count at the end, so that a hostile file cannot flood the
// console.
class KvMeshReadReport {
public:
    static constexpr int kMaxReported = 20;

    explicit KvMeshReadReport(const char* heading) : heading_(heading) {}
    void Refuse(int64_t line, const char* why, std::string_view what = std::string_view());
    // Prints the count of refusals beyond the reported ones.
    void Finish();
    int64_t GetCount() const { return count_; }

private:
    const char* heading_;
    int64_t count_ = 0;
};

// An output file whose every write is checked. Open starts it; a Close that
// finds no failure (a write, the flush, the close) puts it in place of the
// target, and any failure, or destruction without Close, leaves the target as
// it was (see KvOutputFile).
class KvMeshFileWriter {
public:
    KvMeshFileWriter() = default;
    ~KvMeshFileWriter();
    KvMeshFileWriter(const KvMeshFileWriter&) = delete;
    KvMeshFileWriter& operator=(const KvMeshFileWriter&) = delete;

    bool Open(const char* path);
    bool IsOpen() const { return out_.IsOpen(); }
    FILE* GetFile() const { return out_.GetFile(); }

    void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void Puts(std::string_view text);
    // Marks the output as failed (a writer that gives up part way).
    void Fail() { ok_ = false; }
    bool IsOk() const { return ok_ && out_.IsOpen() && !std::ferror(out_.GetFile()); }

    // Flushes and closes; true when everything reached the file.
    bool Close();
    // Closes and gives the output up; the target is left as it was.
    void Abandon();

private:
    KvOutputFile out_;
    bool ok_ = true;
};

// "00" to "99", two digits a read, for the text block's number forms.
struct KvMeshDigitPairs {
    char digit[200];
    constexpr KvMeshDigitPairs() : digit() {
        for (int i = 0; i < 100; ++i) {
            digit[2 * i] = static_cast<char>('0' + i / 10);
            digit[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr KvMeshDigitPairs kMeshDigitPairs{};

// Text gathered in a block and handed to a writer in large pieces, with the
// number forms of the long record lists made without printf's format
// parsing: the same bytes as the printf forms named below.
class KvMeshTextBlock {
public:
    explicit KvMeshTextBlock(KvMeshFileWriter& out) : out_(out) {}
    ~KvMeshTextBlock() { Flush(); }
    KvMeshTextBlock(const KvMeshTextBlock&) = delete;
    KvMeshTextBlock& operator=(const KvMeshTextBlock&) = delete;

    // As "%lld".
    KvMeshTextBlock& Int(int64_t value);
    // Inline: a call per character cost more than the character.
    KvMeshTextBlock& Char(char c) {
        *Room() = c;
        ++used_;
        return *this;
    }
    KvMeshTextBlock& Text(std::string_view text);
    // As KvMeshFormatExponent3 with "%.<precision>e".
    KvMeshTextBlock& Exponent3(double value, int precision);
    void Flush();
    // Room for up to kRecord characters written through the pointer, then
    // handed back by Commit with where they end: a record of many numbers
    // made this way keeps its place in a register, where a call or a
    // character store per piece reloaded the block's count each time.
    static constexpr size_t kRecord = 360;
    char* Begin() { return Room(); }
    void Commit(char* end) { used_ = static_cast<size_t>(end - buffer_); }
    // As "%lld" at p, at most 20 characters; the end. Inline: the call
    // cost as much as the digits of the labels written a few to a line.
    static char* FormatInt(char* p, int64_t value) {
        // Labels and point numbers are below 10^8 and not negative: two
        // fixed halves of four digits beat the library's digit-count loop.
        if (value < 0 || value >= 100000000) return FormatWideInt(p, value);
        const auto v = static_cast<uint32_t>(value);
        if (v < 10000) return UpToFour(p, v);
        char* end = UpToFour(p, v / 10000);
        const uint32_t low = v % 10000;
        std::memcpy(end, kMeshDigitPairs.digit + 2 * (low / 100), 2);
        std::memcpy(end + 2, kMeshDigitPairs.digit + 2 * (low % 100), 2);
        return end + 4;
    }

private:
    // v < 10000, without leading zeros.
    static char* UpToFour(char* p, uint32_t v) {
        if (v >= 100) {
            const uint32_t high = v / 100;
            if (high >= 10) {
                std::memcpy(p, kMeshDigitPairs.digit + 2 * high, 2);
                p += 2;
            } else {
                *p++ = static_cast<char>('0' + high);
            }
            std::memcpy(p, kMeshDigitPairs.digit + 2 * (v % 100), 2);
            return p + 2;
        }
        if (v >= 10) {
            std::memcpy(p, kMeshDigitPairs.digit + 2 * v, 2);
            return p + 2;
        }
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    static char* FormatWideInt(char* p, int64_t value);
    // Room for the longest single number form.
    static constexpr size_t kMargin = 400;
    char* Room() {
        if (used_ + kMargin > sizeof buffer_) Flush();
        return buffer_ + used_;
    }

    KvMeshFileWriter& out_;
    size_t used_ = 0;
    char buffer_[1 << 16];
};
