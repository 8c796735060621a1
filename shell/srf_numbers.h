#pragma once
// Number words and labels of the shell text files. Decimal conversions where text after
// the number is ignored and a word that is no number reads as 0.

#include <cstring>
#include <string_view>

#include "foundation/text.h"

namespace kvsrf {

// False when the value is not finite (refused as a coordinate or normal).
bool ParseReal(std::string_view word, double& out);
long long ParseInteger(std::string_view word);
inline bool ParseReal(const KvString& word, double& out) {
    return ParseReal(std::string_view(word.GetText(), static_cast<size_t>(word.GetLength())), out);
}
inline long long ParseInteger(const KvString& word) {
    return ParseInteger(std::string_view(word.GetText(), static_cast<size_t>(word.GetLength())));
}
// Calls visit(start, length) for every word of the line, as the string-array
// splitter would cut it with blanks and tabs, without keeping the words: a
// long line costs no memory beyond itself.
template <typename Visit>
void ForEachWord(const char* line, Visit visit) {
    kvdetail::ScanWords(line, line ? static_cast<int64_t>(std::strlen(line)) : 0, " \t", nullptr, true, visit);
}
int ClampByte(long long v);
// The label with quotes, line breaks and other control characters replaced,
// so that it stands inside double quotes and reads back as written.
KvString QuotableLabel(const KvString& label);

}  // namespace kvsrf
