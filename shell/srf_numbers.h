#pragma once
// Number words and labels of the shell text files. Decimal conversions where text after
// the number is ignored and a word that is no number reads as 0.

#include "foundation/text.h"

namespace kvsrf {

// False when the value is not finite (refused as a coordinate or normal).
bool ParseReal(const KvString& word, double& out);
long long ParseInteger(const KvString& word);
int ClampByte(long long v);
// The label with quotes, line breaks and other control characters replaced,
// so that it stands inside double quotes and reads back as written.
KvString QuotableLabel(const KvString& label);

}  // namespace kvsrf
