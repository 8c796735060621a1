// The sweep requests of the option words: a count of face groups, then per
// group its id or name and, for the simple sweep, its (length, layer height)
// pairs. The lines go straight to standard output.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bubble/sweep_info.h"

namespace {

bool ReadCount(const char* text, int& out) {
    if (!text) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < 0 || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool ReadNumber(const char* text, double& out) {
    if (!text) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

const char* Word(const char* const* argv, int i) { return argv[i] ? argv[i] : ""; }

// One face-group entry of a simple sweep at argv[i]; 0 when short or bad.
int ReadSimpleSweepEntry(KvHdomBatchSweepInfoList& list, int& i, int argc, const char* const* argv, bool byId) {
    const char* group = Word(argv, i);
    int n = 0;
    if (!ReadCount(argv[i + 1], n)) return 0;
    std::printf("FgId=%s nStep=%d\n", group, n);
    if (static_cast<int64_t>(argc) - (i + 2) < 2 * static_cast<int64_t>(n)) return 0;
    KvHdomBatchSweepInfo info;
    if (byId) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(group, &end, 10);
        if (end == group || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
        info.fgId = static_cast<int>(v);
    } else if (!info.fgName.Set(group)) {
        return 0;
    }
    for (int k = 0; k < n; ++k) {
        double d = 0.0, h = 0.0;
        if (!ReadNumber(argv[i + 2 + 2 * k], d) || !ReadNumber(argv[i + 3 + 2 * k], h)) return 0;
        if (!info.steps.Append(d) || !info.steps.Append(h)) return 0;
        std::printf("d=%lf h=%lf ", d, h);
    }
    if (!list.Append(info)) return 0;
    i += 2 * n + 2;
    std::printf("\n");
    return 1;
}

}  // namespace

int KvRecognizeSweepRequest(KvHdomBatchSweepInfoList& list, int& index, int argc, const char* const* argv) {
    if (index < 0 || index >= argc) return 0;
    const char* word = Word(argv, index);
    const bool simpleById = std::strcmp(word, "-simplesweepbyid") == 0;
    const bool simple = simpleById || std::strcmp(word, "-simplesweepbyname") == 0;
    const bool extrusion = std::strcmp(word, "-2dsweepbyname") == 0;
    if ((!simple && !extrusion) || index + 1 >= argc) return 0;
    int nFace = 0;
    if (!ReadCount(argv[index + 1], nFace)) return 0;
    int i = index + 2;
    std::printf(simple ? "Simple Sweep from %d faces.\n" : "Simple Extrusion from %d faces.\n", nFace);
    // Entries past the last word read nothing; stopping there keeps a huge
    // count from spinning.
    for (int f = 0; f < nFace && i < argc; ++f) {
        if (simple) {
            if (argc - i < 2) break;
            if (!ReadSimpleSweepEntry(list, i, argc, argv, simpleById)) {
                index = i;
                std::fflush(stdout);
                return 0;
            }
        } else {
            std::printf("FgId=%s\n", Word(argv, i));
            KvHdomBatchSweepInfo info;
            if (!info.fgName.Set(Word(argv, i)) || !list.Append(info)) return 0;
            ++i;
        }
    }
    std::fflush(stdout);
    index = i;
    return 1;
}
