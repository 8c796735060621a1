// Reading the guillotine threshold file.
#include "bubble/guillotine_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/text.h"
#include "foundation/text_stream.h"

namespace {

// A line counts as many words as it has, up to this cap; longer lines are
// never ranges.
constexpr int kMaxWord = 16;

// Takes the word only if strtol consumes all of it, so "2x" and "1.0" are refused. errno is
// cleared first because strtol sets it on overflow but does not reset it on success. out is
// written only when the word is accepted.
bool ReadInteger(const char* text, long& out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

// strtod accepts "inf" and "nan" and turns 1e999 into infinity, so the isfinite test is what keeps
// such bounds out of the ranges.
bool ReadFinite(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

int SplitLine(KvString& line, char* words[kMaxWord]) {
    int count = 0;
    KvSplitIntoWords(count, words, kMaxWord, line.GetText());
    return count;
}

// Everything after the first line; false refuses the file.
bool ReadRanges(KvGuillotineThreshold& out, KvTextInputStream& in, long declared) {
    KvString line;
    char* words[kMaxWord];
    while (in.Gets(line)) {
        if (SplitLine(line, words) != 2) continue;
        KvGuillotineRange r;
        // Lines past the declared count are parsed as well, so a bad bound there still refuses the
        // whole file.
        if (!ReadFinite(words[0], r.lower) || !ReadFinite(words[1], r.upper)) return false;
        out.ranges.Append(r);
    }
    // Only the declared ranges are searched, never more than were read.
    if (declared < out.ranges.GetN()) out.ranges.Alloc(declared, 1);
    return true;
}

bool ReadFile(KvGuillotineThreshold& out, FILE* file) {
    KvTextFileInputStream in(file);
    KvString line;
    char* words[kMaxWord];
    if (!in.Gets(line) || SplitLine(line, words) != 2) return false;
    long axis = 0, declared = 0;
    if (!ReadInteger(words[0], axis) || !ReadInteger(words[1], declared)) return false;
    if (axis < 0 || axis > 2 || declared < 0) return false;
    out.axis = static_cast<int>(axis);
    return ReadRanges(out, in, declared);
}

}  // namespace

// Scans in file order, so where ranges overlap the earlier one wins. With [0, 5) and [5, 9), the
// coordinate 5 gives index 1. A range whose lower bound is not below its upper holds nothing, and
// a NaN coordinate gives -1.
int64_t KvGuillotineThreshold::FindRange(double coordinate) const {
    for (int64_t j = 0; j < ranges.GetN(); ++j)
        if (ranges[j].lower <= coordinate && coordinate < ranges[j].upper) return j;
    return -1;
}

// Empties out before opening the file, so ranges of an earlier read do not survive a failure.
KVRESULT KvReadGuillotineThresholdFile(KvGuillotineThreshold& out, const char* fileName) {
    out.axis = 0;
    out.ranges.Set(0, nullptr);
    FILE* file = fileName ? std::fopen(fileName, "r") : nullptr;
    if (!file) return KVERR;
    const bool ok = ReadFile(out, file);
    std::fclose(file);
    // Drops the ranges appended before the bad line; the return below then reports KVERR through
    // the empty list.
    if (!ok) out.ranges.Set(0, nullptr);
    return out.ranges.GetN() > 0 ? KVOK : KVERR;
}

// axis is written only on success, so the caller's value survives a failure.
KVRESULT KvReadGuillotineAxis(int& axis, const char* fileName) {
    FILE* file = fileName ? std::fopen(fileName, "r") : nullptr;
    if (!file) return KVERR;
    KvTextFileInputStream in(file);
    KvString line;
    char* words[kMaxWord];
    long value = 0, ignored = 0;
    const bool ok = in.Gets(line) && SplitLine(line, words) == 2 && ReadInteger(words[0], value) &&
                    ReadInteger(words[1], ignored) && value >= 0 && value <= 2;
    std::fclose(file);
    if (!ok) return KVERR;
    axis = static_cast<int>(value);
    return KVOK;
}
