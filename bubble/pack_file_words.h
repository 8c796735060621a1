#pragma once
// Words and numbers of the packing stage's small text files (.msh, EBI,
// BPP). The files come from users and other runs, so every number is read
// with a checked conversion: the whole word must be the number, and a
// coordinate must be finite.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/text.h"

namespace kvpackfile {

// The words of a line cut at the given blanks, a double-quoted word kept
// whole; views into the line, valid while it is.
inline void SplitLine(std::vector<std::string_view>& words, const KvString& line, const char* blanks) {
    words.clear();
    const char* text = line.GetText();
    kvdetail::ScanWords(text, line.GetLength(), blanks, nullptr, false, [&](const char* start, int64_t length) {
        words.emplace_back(start, static_cast<size_t>(length));
    });
}

inline bool ParseInteger(std::string_view word, long long& out) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const char* end = word.data() + word.size();
    const auto r = std::from_chars(word.data(), end, out);
    return !word.empty() && r.ec == std::errc() && r.ptr == end;
}

inline bool ParseInt32(std::string_view word, int32_t& out) {
    long long v = 0;
    if (!ParseInteger(word, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

inline bool ParseFinite(std::string_view word, double& out) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const char* end = word.data() + word.size();
    const auto r = std::from_chars(word.data(), end, out);
    return !word.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// Three finite numbers from words [first, first + 3).
inline bool ParsePoint(const std::vector<std::string_view>& words, size_t first, double out[3]) {
    for (size_t k = 0; k < 3; ++k)
        if (first + k >= words.size() || !ParseFinite(words[first + k], out[k])) return false;
    return true;
}

}  // namespace kvpackfile
