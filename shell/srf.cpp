// SRF surface files: the line parser with its reading state, the file reader
// and the writer.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

#include "foundation/exception.h"
#include "foundation/key_store.h"
#include "foundation/output_file.h"
#include "shell/shell.h"
#include "shell/srf_numbers.h"

namespace kvsrf {

// Only the start of the word has to be a number, so "12abc" gives 12. An overflow such as "1e999"
// becomes infinity and is refused.
bool ParseReal(std::string_view word, double& out) {
    const std::string copy(word);  // the C converters need a terminated word
    const char* text = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // A word that is no number reads as 0; anything that does not end as a
    // finite value is refused.
    out = end == text ? 0.0 : v;
    return std::isfinite(out);
}

// A word without leading digits gives 0 and "3.7" gives 3. Overflow yields the largest or smallest
// long long, so callers must check or clamp the range themselves.
long long ParseInteger(std::string_view word) {
    const std::string copy(word);
    const char* text = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    return end == text ? 0 : v;
}

// Clamps before narrowing to int, so that a huge value cannot wrap into the range: 300 gives 255
// and -5 gives 0.
int ClampByte(long long v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

// A label as it can stand inside double quotes and be read back as written:
// quotes become apostrophes, line breaks and other control characters
// blanks, and a double-byte lead byte without its second byte a '?'.
KvString QuotableLabel(const KvString& label) {
    KvString out(label);
    const int64_t n = out.GetLength();
    for (int64_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        // A byte of 128 or more is taken as the first of a pair, and the index steps over the
        // second one so that it is not tested as a character of its own. Replacements are one for
        // one, so the length stays the same.
        if (c >= 128) {
            if (i + 1 < n)
                ++i;
            else
                out[i] = '?';
        } else if (c == '"') {
            out[i] = '\'';
        } else if (c < 32 || c == 127) {
            out[i] = ' ';
        }
    }
    return out;
}

}  // namespace kvsrf

namespace {

// The closing notice in ReportBadCorner spells out this number in its text, so change both
// together.
constexpr int kMaxReportedCornerErrors = 10;

// Looks at the very first character, not the first word. The cast is needed because toupper is
// undefined for negative char values.
char FirstUpper(const char* line) { return static_cast<char>(std::toupper(static_cast<unsigned char>(line[0]))); }

bool BeginsWithR(const KvString& w) { return w.GetLength() > 0 && (w[0] == 'R' || w[0] == 'r'); }

// The first words of a line into the array and the count of all of them. A
// shell record needs at most seven, so a line of millions of words costs no
// array of millions of strings.
constexpr int64_t kKeptWords = 8;

// The result may exceed the size of the array: a line of 20 words returns 20 but stores 8. Callers
// must not index words by the returned count.
int64_t SplitLeadingWords(KvArray<KvString, 16>& words, const char* line) {
    words.Set(0, nullptr);
    int64_t n = 0;
    kvsrf::ForEachWord(line, [&](const char* start, int64_t length) {
        if (n++ < kKeptWords) kvdetail::AppendWord(words, start, length);
    });
    return n;
}

}  // namespace

// Starts a reading that adds to what the shell already holds. State left from an earlier reading
// is discarded, and the pointer is cleared before the allocation so that a failure leaves null and
// not a dangling pointer.
KVRESULT KvShell::BegimMergeSrf() {
    delete srfState;
    srfState = nullptr;
    KvShellSrfReadState* state = KvAllocationShouldFail() ? nullptr : new (std::nothrow) KvShellSrfReadState;
    if (!state) {
        KvExceptionHandler::Notify(1, "KvShell::BegimMergeSrf()");
        return KVERR;
    }
    state->color.SetIntRGBA(0, 0, 0, 255);
    srfState = state;
    return KVOK;
}

// The state is allocated before the shell is emptied, so a failed allocation leaves the old
// contents in place.
KVRESULT KvShell::BeginReadSrf() {
    if (!BegimMergeSrf()) return KVERR;
    CleanUp();
    return KVOK;
}

// Frees the reading state, including the table from file indices to vertices; ReadSrfOneLine then
// refuses lines until the next begin call.
KVRESULT KvShell::EndReadSrf() {
    if (!srfState) return KVERR;
    delete srfState;
    srfState = nullptr;
    return KVOK;
}

// Needs a reading in progress, as srfState is used unchecked. The count runs over the whole
// reading, not per face; the tenth error prints its message and then the notice, and later ones
// are just counted.
void KvShell::ReportBadCorner(int64_t index) {
    KvShellSrfReadState& s = *srfState;
    ++s.errorCount;
    if (s.errorCount > kMaxReportedCornerErrors) return;
    KvString message;
    message.Printf("Vertex %lld referred from a polygon doesn't exist.\n", static_cast<long long>(index));
    std::printf("%s\n", message.GetText());
    if (s.errorCount == kMaxReportedCornerErrors)
        std::printf("Error count reaches 10.  No more errors will be printed.\n");
}

// Works as a two-state machine: F enters a face and E leaves it, and the same letter can mean
// different things in each state. Outside a face V gives a position, inside it lists corner
// indices. KVERR means the line was not used; the caller decides whether to go on.
KVRESULT KvShell::ReadSrfOneLine(const char* line, KvShellPolygonList* marked,
                                 KvShellVertexList* rlist) {
    if (!srfState || !line) return KVERR;
    if (line[0] == '#') return KVOK;
    KvShellSrfReadState& s = *srfState;
    const int64_t nw = SplitLeadingWords(s.words, line);
    if (nw == 0) return KVOK;
    const auto& w = s.words;
    const char key = FirstUpper(line);

    if (s.inFace) {
        switch (key) {
            case 'B':
                s.marked = 1;
                return KVOK;
            case 'C':
                // The number of words selects the form: "C 255 0 0" has four and is read as RGB,
                // while two or three words mean one packed value in the second word.
                if (nw >= 5) {
                    s.color.SetIntRGBA(kvsrf::ClampByte(kvsrf::ParseInteger(w[1])),
                                       kvsrf::ClampByte(kvsrf::ParseInteger(w[2])),
                                       kvsrf::ClampByte(kvsrf::ParseInteger(w[3])),
                                       kvsrf::ClampByte(kvsrf::ParseInteger(w[4])));
                } else if (nw == 4) {
                    s.color.SetIntRGB(kvsrf::ClampByte(kvsrf::ParseInteger(w[1])),
                                      kvsrf::ClampByte(kvsrf::ParseInteger(w[2])),
                                      kvsrf::ClampByte(kvsrf::ParseInteger(w[3])));
                } else if (nw >= 2) {
                    // The mask keeps the low 15 bits, so 32773 is read as 5.
                    s.color.Set15BitGRB(static_cast<int>(kvsrf::ParseInteger(w[1]) & 0x7fff));
                } else {
                    return KVERR;  // no value: refused rather than taken from elsewhere
                }
                return KVOK;
            case 'N': {
                if (nw != 7 && nw != 4) return KVOK;
                // In the seven-word form the normal comes last, after three numbers that are
                // skipped; WriteSrf puts the polygon's center there. Other word counts leave the
                // normal as it was.
                const int first = nw == 7 ? 4 : 1;
                // Parsed into a local, so that a refused number does not leave a half-changed
                // normal in the state.
                KvVec3 n;
                for (int k = 0; k < 3; ++k)
                    if (!kvsrf::ParseReal(w[first + k], n[k])) return KVERR;
                s.normal = n;
                return KVOK;
            }
            case 'V': {
                int64_t k = 0;
                // Scans the line again because s.words holds just the first eight words and a face
                // may have more corners. Corners add up over several V lines.
                kvsrf::ForEachWord(line, [&](const char* start, int64_t length) {
                    if (k++ == 0) return;
                    const long long i = kvsrf::ParseInteger(std::string_view(start, static_cast<size_t>(length)));
                    // Indices count from 0 over the vertices of this reading, not of the shell, so
                    // in a merge index 0 is the first vertex read now. An index out of range is
                    // reported and left out, and the other corners are kept.
                    if (i >= 0 && i < s.fileVertices.GetN())
                        s.corners.Append(s.fileVertices[static_cast<int64_t>(i)]);
                    else
                        ReportBadCorner(i);
                });
                return KVOK;
            }
            case 'E':
                // A face with fewer than three valid corners makes no polygon, yet the line counts
                // as accepted.
                if (s.corners.GetN() >= 3) {
                    KvShellPolygonHandle p = AddPolygon(s.corners.GetN(), s.corners.GetArray());
                    if (p) {
                        s.currentPolygon = p;
                        s.filePolygons.Append(p);
                        SetNormalOfPolygon(p, s.normal);
                        SetColorOfPolygon(p, s.color);
                        if (marked && s.marked == 1) marked->Append(p);
                    }
                }
                s.inFace = 0;
                return KVOK;
            default:
                return KVERR;
        }
    }

    switch (key) {
        // Neither letter changes the state: this covers the SURF heading and the final E that
        // WriteSrf puts out. Lines after such an E are still read.
        case 'E':
        case 'S':
            return KVOK;
        case 'F':
            // Each setting of a face is reset here, so nothing carries over from the face before
            // when its own B, C or N line is absent.
            s.inFace = 1;
            s.corners.Set(0, nullptr);
            s.normal = KvVec3();
            s.marked = 0;
            s.color.SetIntRGBA(128, 128, 128, 255);
            return KVOK;
        case 'V': {
            if (nw < 4) return KVERR;  // missing coordinates are not made up
            // All three coordinates are parsed before AddVertex, so a refused line adds no vertex.
            KvVec3 p;
            for (int k = 0; k < 3; ++k)
                if (!kvsrf::ParseReal(w[1 + k], p[k])) return KVERR;
            KvShellVertexHandle v = AddVertex(p);
            if (!v) return KVERR;
            // The position in this list is the index that later corner lines use, so a vertex must
            // be read before the faces that name it.
            s.fileVertices.Append(v);
            if (nw >= 5 && BeginsWithR(w[4]) && rlist) rlist->Append(v);
            return KVOK;
        }
        default:
            return KVERR;
    }
}

// Both result lists are emptied first, even when the reading then fails. On failure midway, the
// geometry read so far stays in the shell.
KVRESULT KvShell::ReadSrf(FILE* file, KvShellPolygonList* marked, KvShellVertexList* rlist) {
    if (marked) marked->Set(0, nullptr);
    if (rlist) rlist->Set(0, nullptr);
    if (!file || !BeginReadSrf()) return KVERR;
    KvString line;
    KvString first;
    while (line.Fgets(file)) {
        if (ReadSrfOneLine(line.GetText(), marked, rlist)) continue;
        // Only the first word decides what the line is.
        bool any = false;
        kvdetail::ScanWords(line.GetText(), line.GetLength(), " \t", ",", true, [&](const char* start, int64_t n) {
            if (!any) first.Set(n, start);
            any = true;
        });
        if (!any) continue;
        first.Capitalize();
        // A refused line is passed over if its first word starts with one of these letters. A bare
        // "C" inside a face is therefore skipped, while a V line with two coordinates ends the
        // reading.
        switch (first.GetLength() > 0 ? first[0] : '\0') {
            case 'C':
            case 'G':
            case 'L':
            case 'M':
            case 'X':
            case 'Y':
            case 'Z':
                continue;
            default:
                EndReadSrf();
                return KVERR;
        }
    }
    EndReadSrf();
    return KVOK;
}

// When the file cannot be opened, the shell and both lists stay untouched. Once open, the file is
// closed whatever ReadSrf returns.
KVRESULT KvShell::LoadSrf(const char* fileName, KvShellPolygonList* marked,
                          KvShellVertexList* rlist) {
    if (!fileName) return KVERR;
    FILE* file = std::fopen(fileName, "r");
    if (!file) return KVERR;
    const KVRESULT r = ReadSrf(file, marked, rlist);
    std::fclose(file);
    return r;
}

KVRESULT KvShell::WriteSrf(KvTextOutputStream& out, int64_t nB, const KvShellPolygonHandle* bPolygons, int64_t nR,
                           const KvShellVertexHandle* rVertices) {
    // The extra one keeps the size argument above zero for an empty list.
    KvKeyStore bKeys(nB + 1), rKeys(nR + 1);
    for (int64_t i = 0; i < nB; ++i) bKeys.AddKey(GetSearchKey(bPolygons[i]));
    for (int64_t i = 0; i < nR; ++i) rKeys.AddKey(GetSearchKey(rVertices[i]));
    Encache();
    // Results are combined with a bitwise and, so one zero clears ok for good. Writing still runs
    // to the end, and the failure shows in the return value.
    int ok = out.Puts("SURF\n");
    for (auto* it = vertexList.first; it; it = it->next) {
        const KvVec3& p = it->payload.position;
        if (rKeys.IsIncluded(it->payload.searchKey))
            ok &= out.Printf("V %lf %lf %lf R\n", p.x, p.y, p.z);
        else
            ok &= out.Printf("V %lf %lf %lf\n", p.x, p.y, p.z);
    }
    for (auto* it = polygonList.first; it; it = it->next) {
        const KvShellPolygon& p = it->payload;
        ok &= out.Puts("F\n");
        if (bKeys.IsIncluded(p.searchKey)) ok &= out.Puts("B\n");
        const int64_t n = p.vertexList.GetN();
        for (int64_t i = 0; i < n; ++i) {
            // Breaks the corners into lines of eight: ten corners give one line of eight and one
            // of two, which the reader joins again.
            if (i % 8 == 0) ok &= out.Puts("V");
            ok &= out.Printf(" %d", GetVertexIdFromHandle(p.vertexList[i]));
            if (i % 8 == 7 || i == n - 1) ok &= out.Puts("\n");
        }
        // One packed number, so the reader takes its 15-bit branch and finer color steps are not
        // kept.
        ok &= out.Printf("C %d\n", GetColorOfPolygon(it).Get15BitGRB());
        KvVec3 c;
        GetCenterOfPolygon(c, it);
        ok &= out.Printf("N %lf %lf %lf %lf %lf %lf\n", c.x, c.y, c.z, p.normal.x, p.normal.y, p.normal.z);
        ok &= out.Puts("E\n");
    }
    ok &= out.Puts("E\n");
    return ok ? KVOK : KVERR;
}

KVRESULT KvShell::SaveSrf(const char* fileName, int64_t nB, const KvShellPolygonHandle* bPolygons, int64_t nR,
                          const KvShellVertexHandle* rVertices) {
    KvOutputFile output;
    if (!output.Open(fileName)) return KVERR;
    KvTextFileOutputStream out(output);
    // A failed write is recorded through Fail before Commit gives the final result.
    if (!WriteSrf(out, nB, bPolygons, nR, rVertices)) output.Fail();
    // Buffered writes fail only when flushed: a full disk shows here.
    return output.Commit() ? KVOK : KVERR;
}
