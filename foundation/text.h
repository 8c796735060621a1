#pragma once
// Strings, whole-line reading, word splitting and the case and trimming
// helpers of every text reader. All character handling is byte-based; a lead
// byte of double-byte text (129..159, 224..255) keeps the byte after it
// untouched where the helpers say so.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/array.h"
#include "foundation/types.h"

// A growable string: a char array whose items always end with a zero byte
// (its count is the length plus one). Short texts stay in the inline buffer.
class KvString : private KvArray<char, 16> {
    using Base = KvArray<char, 16>;

public:
    KvString() : Base() { Reset(); }
    explicit KvString(const char* text) : Base() {
        Reset();
        Set(text);
    }
    KvString(const KvString& other) : Base() {
        Reset();
        SetBytes(other.GetLength(), other.GetText());
    }
    KvString(KvString&& other) noexcept : Base() {
        Reset();
        Take(other);
    }
    KvString& operator=(const KvString& other) {
        if (this != &other) SetBytes(other.GetLength(), other.GetText());
        return *this;
    }
    KvString& operator=(KvString&& other) noexcept {
        Take(other);
        return *this;
    }
    ~KvString() = default;

    using Base::GetN;
    int64_t GetLength() const { return GetN() - 1; }
    const char* GetText() const { return Base::GetArray(); }
    char* GetText() { return Base::GetArray(); }
    char& operator[](int64_t i) { return Base::operator[](i); }
    const char& operator[](int64_t i) const { return Base::operator[](i); }

    // A copy of a C string; null gives the empty string.
    KVRESULT Set(const char* text);
    // At most n characters of the text, fewer when it is shorter.
    KVRESULT Set(int64_t n, const char* text);
    // Formats with no length limit; returns the length.
    int Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Reads one whole line of any length; line ends ("\n", "\r\n") removed.
    // Null when the file ended before any character.
    const char* Fgets(FILE* file);
    // Takes the other string's text and leaves it empty.
    void Take(KvString& other);
    // Cuts trailing blanks, tabs and control characters.
    void TrimTrailingBlanks();
    // Removes the leading characters of codes 1..32; 0 for an empty string.
    KVBOOL TrimLeadingBlanks();
    // Folder (up to and including the last slash, backslash or colon, so a
    // leading drive stays with it) and file name. A byte of 128 or more takes
    // the next byte with it, so the second byte of a pair never splits.
    void SeparatePathFile(KvString& folder, KvString& file) const;
    void Capitalize();
    void Uncapitalize();

    template <int N, typename S>
    KVRESULT SplitIntoWords(KvArray<KvString, N, S>& words, const char* blanks, const char* separators) const;

private:
    void Reset();
    KVRESULT SetBytes(int64_t n, const char* text);
    KVRESULT AppendBytes(int64_t n, const char* text);
};

// Splits text into words (see the rules in text.cpp's word scanner): blanks
// separate words, each separator ends one (two in a row give an empty word),
// a double-quoted word keeps its blanks and separators.
template <int N, typename S>
KVRESULT KvSplitIntoStringArray(KvArray<KvString, N, S>& words, const char* text, const char* blanks,
                                const char* separators);
template <int N, typename S>
KVRESULT KvSplitIntoStringArray(KvArray<KvString, N, S>& words, const char* text, int64_t end, const char* blanks,
                                const char* separators);

// Splits a writable line in place into at most max word pointers; a null
// follows the last word when there is room. Always 1.
KVRESULT KvSplitIntoWords(int& count, char** words, int max, char* line);

void KvCapitalize(char* text);
void KvUncapitalize(char* text);
void KvTrimTrailingBlanks(char* text);

// The value as "%lf" with trailing zeros (and a bare point) removed:
// 1.5 -> "1.5", 2.0 -> "2", 100.0 -> "100".
void KvDoubleToCompactString(KvString& out, double value);

namespace kvdetail {

inline bool IsLeadByte(unsigned char c) { return (c >= 129 && c <= 159) || c >= 224; }
inline bool IsPrintable(unsigned char c) { return c >= 32 && c <= 126; }
inline bool InSet(const char* set, char c) { return set && c != '\0' && std::strchr(set, c) != nullptr; }

// Word scanner shared by the string-array splitter (pairs = true: bytes of 128
// and more take the next byte along, everything outside 32..126 is a control
// character) and KvString::SplitIntoWords (pairs = false: only bytes below 32
// are control characters). Emits (start, length) per word.
template <typename Emit>
void ScanWords(const char* text, int64_t end, const char* blanks, const char* separators, bool pairs, Emit emit) {
    auto byte = [&](int64_t i) { return static_cast<unsigned char>(text[i]); };
    auto control = [&](int64_t i) { return pairs ? !IsPrintable(byte(i)) : byte(i) < 32; };
    auto paired = [&](int64_t i) { return pairs && byte(i) >= 128; };
    auto skipBlanks = [&](int64_t& p) {
        while (p < end && InSet(blanks, text[p])) ++p;
    };
    int64_t pos = 0;
    skipBlanks(pos);
    while (pos < end) {
        if (text[pos] == '"') {
            int64_t p = pos + 1;
            while (p < end && text[p] != '"') {
                if (paired(p)) {
                    p = p + 2 < end ? p + 2 : end;
                    continue;
                }
                if (control(p)) break;
                ++p;
            }
            emit(text + pos + 1, p - pos - 1);
            pos = p;
            if (pos < end && text[pos] == '"') ++pos;
        } else {
            int64_t p = pos;
            while (p < end) {
                if (paired(p)) {
                    p = p + 2 < end ? p + 2 : end;
                    continue;
                }
                if (InSet(blanks, text[p]) || InSet(separators, text[p]) || control(p)) break;
                ++p;
            }
            if (p > pos)
                emit(text + pos, p - pos);
            else if (InSet(separators, text[pos]))
                emit(text + pos, 0);
            pos = p;
        }
        while (pos < end && control(pos)) ++pos;
        skipBlanks(pos);
        if (pos < end && InSet(separators, text[pos])) {
            ++pos;
            skipBlanks(pos);
            if (pos >= end) emit(text + pos, 0);
        }
    }
}

// Appends one word to a string array without an intermediate copy; the spare
// string beyond the count (if any) is reused.
template <int N, typename S>
void AppendWord(KvArray<KvString, N, S>& words, const char* start, int64_t len) {
    if (!words.Alloc(words.GetN() + 1, 1)) return;
    words[words.GetN() - 1].Set(len, start);
}

// True when text lies inside one of the array's strings, which emptying or
// refilling the array may overwrite.
template <int N, typename S>
bool TextInWords(const KvArray<KvString, N, S>& words, const char* text) {
    for (S i = 0; i < words.GetN(); ++i) {
        const char* s = words[i].GetText();
        if (s && text >= s && text < s + words[i].GetN()) return true;
    }
    return false;
}

}  // namespace kvdetail

template <int N, typename S>
KVRESULT KvSplitIntoStringArray(KvArray<KvString, N, S>& words, const char* text, int64_t end, const char* blanks,
                                const char* separators) {
    if (text && kvdetail::TextInWords(words, text)) {
        KvString copy;
        copy.Set(end, text);
        return KvSplitIntoStringArray(words, copy.GetText(), copy.GetLength(), blanks, separators);
    }
    words.Set(0, nullptr);
    if (!text || end <= 0) return KVOK;
    kvdetail::ScanWords(text, end, blanks, separators, true,
                        [&](const char* start, int64_t len) { kvdetail::AppendWord(words, start, len); });
    return KVOK;
}

template <int N, typename S>
KVRESULT KvSplitIntoStringArray(KvArray<KvString, N, S>& words, const char* text, const char* blanks,
                                const char* separators) {
    return KvSplitIntoStringArray(words, text, text ? static_cast<int64_t>(std::strlen(text)) : 0, blanks,
                                  separators);
}

template <int N, typename S>
KVRESULT KvString::SplitIntoWords(KvArray<KvString, N, S>& words, const char* blanks, const char* separators) const {
    if (kvdetail::TextInWords(words, GetText())) {
        KvString copy(*this);
        return copy.SplitIntoWords(words, blanks, separators);
    }
    words.Set(0, nullptr);
    kvdetail::ScanWords(GetText(), GetLength(), blanks, separators, false,
                        [&](const char* start, int64_t len) { kvdetail::AppendWord(words, start, len); });
    return KVOK;
}
