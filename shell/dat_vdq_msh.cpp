// Three small text formats of polygon shells that are only read: DAT (vertex
// and polygon lines), V/D/Q (vertex, triangle and quadrilateral lines) and
// MSH (node and element lines). Vertex numbers are positions in the file's
// own vertex table; every number used as an index is checked against it.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/constants.h"
#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "shell/shell.h"
#include "shell/srf_numbers.h"

namespace {

constexpr int kMaxReportedLines = 10;
constexpr int64_t kDatWords = 1024;
constexpr int64_t kVdqWords = 16;
constexpr int64_t kMshWords = 32;

using Words = KvArray<KvString, 16>;

// One read: the lines, their words and the refusals it reports.
class ShellTextReader {
public:
    ShellTextReader(const char* heading, const char* fileName) : heading_(heading) {
        file_ = fileName ? std::fopen(fileName, "r") : nullptr;
    }
    ~ShellTextReader() {
        if (file_) std::fclose(file_);
        if (nonFinite_ > 0)
            KvErrorPrintf("%s\n  %lld vertices with non-finite coordinates were refused.\n", heading_,
                          static_cast<long long>(nonFinite_));
    }
    ShellTextReader(const ShellTextReader&) = delete;
    ShellTextReader& operator=(const ShellTextReader&) = delete;

    bool Opened() const { return file_ != nullptr; }
    int64_t LineNumber() const { return lineNumber_; }

    // The next line, cut at the first byte in cut (when given), split into at
    // most limit words; false at the end of the file.
    bool Next(Words& words, int64_t limit, const char* cut) {
        if (!line_.Fgets(file_)) return false;
        ++lineNumber_;
        if (cut) {
            char* at = std::strpbrk(line_.GetText(), cut);
            if (at) *at = '\0';
        }
        KvSplitIntoStringArray(words, line_.GetText(), " \t", nullptr);
        if (words.GetN() > limit) words.Alloc(limit, 1);
        return true;
    }
    const char* Line() const { return line_.GetText(); }

    // A refused line, reported for the first ten of a read.
    void Refuse(const char* reason, long long value) {
        ++refused_;
        if (refused_ > kMaxReportedLines) return;
        KvErrorPrintf("%s\n", heading_);
        KvErrorPrintf("  Line %lld refused: %s (%lld).\n", static_cast<long long>(lineNumber_), reason, value);
        if (refused_ == kMaxReportedLines)
            KvErrorPrintf("  Error count reaches 10.  No more errors will be printed.\n");
    }
    void CountNonFinite() { ++nonFinite_; }

private:
    const char* heading_;
    FILE* file_ = nullptr;
    KvString line_;
    int64_t lineNumber_ = 0;
    int64_t refused_ = 0;
    int64_t nonFinite_ = 0;
};

char Keyword(const Words& words) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(words[0].GetText()[0])));
}

// A vertex at the three numbers from word first on, or null when one of them
// is not finite.
KvShellVertexHandle AddVertexFromWords(KvShell& shell, ShellTextReader& reader, const Words& words, int64_t first) {
    KvVec3 p;
    bool finite = true;
    for (int k = 0; k < 3; ++k) finite = kvsrf::ParseReal(words[first + k], p[k]) && finite;
    if (!finite) {
        reader.CountNonFinite();
        return nullptr;
    }
    return shell.AddVertex(p);
}

// The vertices named by words [first, first + n) of the table; false (the
// line refused) when a number names no vertex.
bool CornersFromTable(ShellTextReader& reader, const Words& words, int64_t first, int64_t n,
                      const KvArray<KvShellVertexHandle>& table, KvArray<KvShellVertexHandle, 16>& corners) {
    if (!corners.Set(n, nullptr)) {
        KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
        return false;
    }
    for (int64_t i = 0; i < n; ++i) {
        const long long k = kvsrf::ParseInteger(words[first + i]);
        if (k < 0 || k >= table.GetN() || !table[k]) {
            reader.Refuse("no such vertex", k);
            return false;
        }
        corners[i] = table[k];
    }
    return true;
}

void AddBluePolygon(KvShell& shell, const KvArray<KvShellVertexHandle, 16>& corners) {
    KvShellPolygonHandle p = shell.AddPolygon(corners.GetN(), corners.GetArray());
    if (p) shell.SetColorOfPolygon(p, KvBlueColor());
}

}  // namespace

KVRESULT KvShell::MergeDat(const char* fileName) {
    ShellTextReader reader("KvShell::MergeDat()", fileName);
    if (!reader.Opened()) return KVERR;
    KvArray<KvShellVertexHandle> table;
    KvArray<KvShellVertexHandle, 16> corners;
    Words words;
    while (reader.Next(words, kDatWords, nullptr)) {
        if (words.GetN() == 0) continue;
        switch (Keyword(words)) {
            case 'V':
                if (words.GetN() < 4) return KVERR;
                // A refused vertex keeps its number, so later ones keep theirs.
                table.Append(AddVertexFromWords(*this, reader, words, 1));
                break;
            case 'F':
                if (words.GetN() < 4) return KVERR;
                if (CornersFromTable(reader, words, 1, words.GetN() - 1, table, corners))
                    AddBluePolygon(*this, corners);
                break;
            default:
                break;
        }
    }
    return KVOK;
}

KVRESULT KvShell::LoadDat(const char* fileName) {
    CleanUp();
    return MergeDat(fileName);
}

KVRESULT KvShell::MergeVdq(const char* fileName) {
    ShellTextReader reader("KvShell::MergeVdq()", fileName);
    if (!reader.Opened()) return KVERR;
    KvArray<KvShellVertexHandle> table;
    KvArray<KvShellVertexHandle, 16> corners;
    Words words;
    while (reader.Next(words, kVdqWords, nullptr)) {
        if (reader.Line()[0] == '#' || words.GetN() == 0) continue;
        switch (Keyword(words)) {
            case 'V':
                if (words.GetN() < 4) return KVERR;
                table.Append(AddVertexFromWords(*this, reader, words, 1));
                break;
            case 'D':
                if (words.GetN() < 4) return KVERR;
                if (CornersFromTable(reader, words, 1, 3, table, corners)) AddBluePolygon(*this, corners);
                break;
            case 'Q':
                if (words.GetN() < 5) return KVERR;
                if (CornersFromTable(reader, words, 1, 4, table, corners)) AddBluePolygon(*this, corners);
                break;
            default:
                break;
        }
    }
    return KVOK;
}

KVRESULT KvShell::LoadVdq(const char* fileName) {
    CleanUp();
    return MergeVdq(fileName);
}

KVRESULT KvShell::MergeMsh(const char* fileName) {
    ShellTextReader reader("KvShell::MergeMsh()", fileName);
    if (!reader.Opened()) return KVERR;
    // Node numbers 0..n of the last nofnod line. The table holds only the
    // nodes that come, so a large n costs nothing until they do.
    bool haveTable = false;
    long long n = 0;
    KvHashTable<KvShellVertexHandle> nodes(16);
    KvArray<KvShellVertexHandle, 16> corners;
    Words words;
    while (reader.Next(words, kMshWords, "#")) {
        const int64_t nw = words.GetN();
        if (nw == 0) continue;
        const char* key = words[0].GetText();
        if (std::strcmp(key, "nofnod") == 0) {
            const long long count = nw >= 2 ? kvsrf::ParseInteger(words[1]) : -1;
            if (count < 0 || count >= INT32_MAX) {
                reader.Refuse("node count out of range", count);
                continue;
            }
            nodes.CleanUp();
            n = count;
            haveTable = true;
        } else if (std::strcmp(key, "nod") == 0) {
            if (!haveTable) {
                KvErrorPrintf("KvShell::LoadTri()\n");
                KvErrorPrintf("  nofnod didn't come before nod\n");
                return KVERR;
            }
            if (nw < 5) {
                reader.Refuse("too few words", static_cast<long long>(nw));
                continue;
            }
            const long long i = kvsrf::ParseInteger(words[1]);
            if (i < 0 || i > n) {
                reader.Refuse("node number out of range", i);
                continue;
            }
            KvShellVertexHandle v = AddVertexFromWords(*this, reader, words, 2);
            if (v) nodes.UpdateElement(static_cast<uint32_t>(i), v);
        } else if (std::strcmp(key, "el2") == 0) {
            const long long k = nw >= 3 ? kvsrf::ParseInteger(words[2]) : 0;
            if (k != 3 && k != 4) {
                KvErrorPrintf("KvShell::LoadMsh()\n");
                KvErrorPrintf("  Load Error\n");
                KvErrorPrintf("  Refered to undefined node or non-tri&non-quad element\n");
                return KVERR;
            }
            if (nw < 3 + k) {
                reader.Refuse("too few words", static_cast<long long>(nw));
                continue;
            }
            corners.Set(k, nullptr);
            bool inRange = true, defined = true;
            for (int64_t c = 0; c < k && inRange; ++c) {
                const long long i = kvsrf::ParseInteger(words[3 + c]);
                if (!haveTable || i < 0 || i > n) {
                    reader.Refuse("node number out of range", i);
                    inRange = false;
                    break;
                }
                corners[c] = nodes.FindElement(static_cast<uint32_t>(i));
                defined = defined && corners[c];
            }
            // An element on a node that never came is passed over.
            if (inRange && defined) AddPolygon(k, corners.GetArray());
        }
    }
    return KVOK;
}

KVRESULT KvShell::LoadMsh(const char* fileName) {
    CleanUp();
    return MergeMsh(fileName);
}
