// STL files: telling the two forms apart, reading either with corner merging,
// and writing either from any shell.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/constants.h"
#include "foundation/kd_tree.h"
#include "foundation/output_file.h"
#include "foundation/polygon_division.h"
#include "foundation/printf.h"
#include "foundation/text_stream.h"
#include "shell/shell.h"
#include "shell/srf_numbers.h"

namespace {

constexpr int64_t kSampleSize = 1024;
// The last start position tried for a word. "vertex", the longest one, would take bytes 1017 to
// 1022 there and still lie inside the 1024-byte sample.
constexpr int64_t kLastWordPosition = 1017;
// The header text is followed by a 4-byte facet count, so the first facet starts at byte 84.
constexpr int64_t kHeaderSize = 80;
// Twelve 4-byte floats, for the normal and three corners, plus two trailing bytes: 48 + 2.
constexpr int64_t kFacetSize = 50;
constexpr int kTitleLimit = 249;
const char* const kDefaultBinaryTitle = "STL Created by DOROROV";

enum class StlKind { kAscii, kBinary, kUnknown };

// Compares at one position without asking for word boundaries, so "solid" is also found inside
// "endsolid". The length test comes first and keeps the comparison inside the sample.
bool WordAt(const char* sample, int64_t n, int64_t pos, const char* word) {
    const int64_t len = static_cast<int64_t>(std::strlen(word));
    return pos + len <= n && std::memcmp(sample + pos, word, static_cast<size_t>(len)) == 0;
}

// Puts the bytes together lowest first, so the result does not depend on the byte order or
// alignment rules of the machine: 0, 1, 0, 0 gives 256.
uint32_t ReadU32(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// Copies the bits through memcpy, because reading an integer through a float pointer is undefined
// in C++.
float ReadF32(const unsigned char* b) {
    const uint32_t u = ReadU32(b);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Counterpart of ReadU32, lowest byte first: 258 is stored as 2, 1, 0, 0.
void WriteU32(unsigned char* b, uint32_t u) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
}

void WriteF32(unsigned char* b, double v) {
    // Beyond the single-precision range the value is infinite, said so explicitly.
    constexpr double kMax = std::numeric_limits<float>::max();
    // Converting a double beyond the float range is undefined in C++, so the limits are tested
    // first. A NaN fails both comparisons and goes through the cast.
    const float f = v > kMax    ? std::numeric_limits<float>::infinity()
                    : v < -kMax ? -std::numeric_limits<float>::infinity()
                                : static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    WriteU32(b, u);
}

bool IsTextByte(unsigned char c) { return (c >= 32 && c < 127) || c == '\t' || c == '\r' || c == '\n'; }

// Decides the form from the first bytes of the file (n of them, already in
// lower case) and its size. Nothing past the end of the file is looked at.
StlKind DetectStlKind(const char* sample, int64_t n, int64_t fileSize) {
    // A binary file's size follows from its facet count; a header that
    // begins with "solid" does not make it ASCII.
    if (fileSize >= kHeaderSize + 4 && n >= kHeaderSize + 4) {
        const uint64_t count = ReadU32(reinterpret_cast<const unsigned char*>(sample) + kHeaderSize);
        // With 12 facets the file must have 84 + 50 * 12 = 684 bytes. The sum is done in 64 bits
        // because a large count times 50 does not fit in 32.
        if (static_cast<uint64_t>(fileSize) == static_cast<uint64_t>(kHeaderSize + 4) + kFacetSize * count)
            return StlKind::kBinary;
    }
    bool solid = false, facet = false, loop = false, vertex = false;
    for (int64_t pos = 0; pos <= kLastWordPosition && pos < n; ++pos) {
        solid = solid || WordAt(sample, n, pos, "solid");
        facet = facet || WordAt(sample, n, pos, "facet");
        loop = loop || WordAt(sample, n, pos, "loop");
        vertex = vertex || WordAt(sample, n, pos, "vertex");
    }
    // Text with facets shows the four words together near its start. If facet words appear without
    // the full set, the form is left undecided.
    if (solid && facet && loop && vertex) return StlKind::kAscii;
    if (facet || loop || vertex) return StlKind::kUnknown;
    // A solid without facets ("solid x" / "endsolid x") is plain text from
    // its first byte on; binary facets never are.
    int64_t first = 0;
    while (first < n &&
           (sample[first] == ' ' || sample[first] == '\t' || sample[first] == '\r' || sample[first] == '\n'))
        ++first;
    bool text = WordAt(sample, n, first, "solid");
    // Starting with "solid" is not enough, since a binary header may do so too. One byte outside
    // plain text anywhere in the sample rules ASCII out.
    for (int64_t i = 0; i < n && text; ++i) text = IsTextByte(static_cast<unsigned char>(sample[i]));
    if (text) return StlKind::kAscii;
    // What is left counts as binary if it has room for header and count, even when the size does
    // not match the count. ReadBinaryStl copes with that by reading to the end of the file.
    return fileSize >= kHeaderSize + 4 ? StlKind::kBinary : StlKind::kUnknown;
}

// Merges the corners of the triangles of one read: each point is looked up
// within the tolerance among the vertices this read made.
class CornerMerger {
public:
    // The search tree starts empty, so corners are merged among themselves and not with vertices
    // the shell held before the read.
    explicit CornerMerger(KvShell& shell) : shell_(shell), tol_(KvTolerance) {}

    KvShellVertexHandle Find(const KvVec3& p) {
        // The search box reaches one tolerance along each axis. It is a cube and not a sphere, so
        // a vertex on the diagonal may lie slightly farther away and still match.
        const KvVec3 d(tol_, tol_, tol_);
        found_.Set(0, nullptr);
        tree_.MakeItemList(nullptr, &found_, nullptr, p - d, p + d);
        if (found_.GetN() > 0) {
            // The earliest vertex among those in reach, whatever shape the
            // tree has taken.
            KvShellVertexHandle best = found_[0];
            for (const KvShellVertexHandle v : found_)
                if (v->payload.searchKey < best->payload.searchKey) best = v;
            return best;
        }
        KvShellVertexHandle v = shell_.AddVertex(p);
        if (!v) return nullptr;
        // If the vertex cannot be recorded it is taken out of the shell again, and the caller sees
        // null as it does when AddVertex fails.
        if (!tree_.Add(p, v) || !made_.Append(v)) {
            shell_.DeleteVertex(v);
            return nullptr;
        }
        return v;
    }

    // Deletes the vertices of this read that no polygon uses: the corners of
    // facets that were left out.
    void DropUnused() {
        // The tree goes first, because it would otherwise hold handles of vertices deleted below.
        // Only vertices in made_ are candidates, so unused ones from before the read stay.
        tree_.CleanUp();
        for (const KvShellVertexHandle v : made_)
            if (shell_.GetVertexReferenceCount(v) == 0) shell_.DeleteVertex(v);
        made_.Set(0, nullptr);
    }

private:
    KvShell& shell_;
    double tol_;
    Kv3dTree<KvShellVertexHandle> tree_;
    KvArray<KvShellVertexHandle, 16> found_;
    KvArray<KvShellVertexHandle> made_;
};

// What the readers count and report at the end.
struct StlReadCounts {
    int64_t nonFinite = 0;
    int64_t degenerate = 0;

    void Report() const {
        if (nonFinite > 0)
            KvPrintf("%lld facets with non-finite coordinates were skipped.\n", static_cast<long long>(nonFinite));
        if (degenerate > 0)
            KvPrintf("%lld facets with fewer than 3 distinct corners were skipped.\n",
                     static_cast<long long>(degenerate));
    }
};

// Makes the polygon of one facet from its merged corners; facets that do not
// span at least three distinct vertices are left out.
void MakeFacet(KvShell& shell, int64_t n, const KvShellVertexHandle* corners, const KvVec3& normal,
               StlReadCounts& counts) {
    // Stops counting at three, as more makes no difference. Corners A, B, A give 2 after merging,
    // so such a facet is skipped and counted as degenerate.
    int64_t distinct = 0;
    for (int64_t i = 0; i < n && distinct < 3; ++i) {
        bool seen = false;
        for (int64_t j = 0; j < i && !seen; ++j) seen = corners[j] == corners[i];
        if (!seen) ++distinct;
    }
    if (distinct < 3) {
        ++counts.degenerate;
        return;
    }
    // The corner list is passed on as it is, so a polygon with at least three distinct corners may
    // still contain repeated ones.
    KvShellPolygonHandle p = shell.AddPolygon(n, corners);
    if (!p) return;
    shell.SetColorOfPolygon(p, KvWhiteColor());
    shell.SetNormalOfPolygon(p, normal);
}

bool AllFinite(const KvVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Gives -1 for a pipe or another non-regular file, whose size says nothing about its content.
// MergeStl then uses the sample length instead.
int64_t FileSize(FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Reads the three numbers of words 1..3 (after the keyword); a word that is
// no number reads as 0. False when a value is not finite.
bool ReadTriple(const KvArray<KvString, 16>& words, int64_t first, KvVec3& out) {
    // ParseReal stands left of && so that the remaining numbers are still read after a bad one.
    // `first` is 2 for "facet normal x y z" and 1 for "vertex x y z".
    bool ok = true;
    for (int k = 0; k < 3; ++k) ok = kvsrf::ParseReal(words[first + k], out[k]) && ok;
    return ok;
}

// Works line by line with two states. Outside a loop it waits for a normal or "outer loop"; inside
// it collects corners until "endloop" makes the polygon. Lines that fit neither, such as
// "endfacet", are passed over.
KVRESULT ReadAsciiStl(KvShell& shell, const char* fileName) {
    KvPrintf("It looks like an ASCII stl.\n");
    FILE* file = std::fopen(fileName, "r");
    if (!file) return KVERR;
    KvProgressCounter progress;
    progress.Begin(FileSize(file));
    CornerMerger merger(shell);
    StlReadCounts counts;
    KvString line;
    KvArray<KvString, 16> words;
    KvArray<KvShellVertexHandle, 4> corners;
    KvVec3 normal;
    bool inLoop = false;
    // Set by a non-finite normal or corner and kept until "endloop", so the facet is dropped as a
    // whole and counted once.
    bool badFacet = false;
    while (line.Fgets(file)) {
        progress.Show(std::ftell(file));
        // Keywords are compared in lower case, so files in capitals are read too. An exponent such
        // as 1E3 keeps its value.
        line.Uncapitalize();
        KvSplitIntoStringArray(words, line.GetText(), " \t\r", nullptr);
        const int64_t nw = words.GetN();
        if (nw == 0) continue;
        const char* w0 = words[0].GetText();
        if (!inLoop) {
            if (nw >= 5 && std::strcmp(w0, "facet") == 0 && std::strcmp(words[1].GetText(), "normal") == 0) {
                if (!ReadTriple(words, 2, normal)) {
                    badFacet = true;
                    normal = KvVec3();
                }
            } else if (nw >= 2 && std::strcmp(w0, "outer") == 0 && std::strcmp(words[1].GetText(), "loop") == 0) {
                corners.Set(0, nullptr);
                inLoop = true;
            }
            continue;
        }
        if (nw >= 4 && std::strcmp(w0, "vertex") == 0) {
            KvVec3 p;
            if (!ReadTriple(words, 1, p)) {
                badFacet = true;
                continue;
            }
            // Once the facet is bad, no further vertices are made for it. Those made earlier are
            // removed by DropUnused unless another facet uses them.
            if (badFacet) continue;
            KvShellVertexHandle v = merger.Find(p);
            if (v) corners.Append(v);
        } else if (std::strcmp(w0, "endloop") == 0) {
            // This is a notice only: a loop with four corners still becomes a polygon with four
            // corners, while too few distinct ones are sorted out in MakeFacet.
            if (corners.GetN() != 3 && !badFacet) KvPrintf("Warning! Non-triangular polygon exists.\n");
            if (badFacet)
                ++counts.nonFinite;
            else
                MakeFacet(shell, corners.GetN(), corners.GetArray(), normal, counts);
            corners.Set(0, nullptr);
            // Clears the normal, so that a following loop without its own facet line gets zero
            // instead of the previous facet's normal.
            normal = KvVec3();
            badFacet = false;
            inLoop = false;
        }
    }
    std::fclose(file);
    // Has to wait for the last facet, because a corner left over from a skipped facet may be
    // shared by a later one.
    merger.DropUnused();
    counts.Report();
    return KVOK;
}

KVRESULT ReadBinaryStl(KvShell& shell, const char* fileName) {
    KvPrintf("It looks like a binary stl.\n");
    FILE* file = std::fopen(fileName, "rb");
    if (!file) return KVERR;
    unsigned char head[kHeaderSize + 4];
    if (std::fread(head, 1, sizeof head, file) != sizeof head) {
        std::fclose(file);
        return KVERR;
    }
    // The declared count serves the progress display and the messages. How many facets are read
    // depends on the file's length.
    const uint32_t declared = ReadU32(head + kHeaderSize);
    KvPrintf("%u Polygons\n", declared);
    KvProgressCounter progress;
    progress.Begin(declared);
    CornerMerger merger(shell);
    StlReadCounts counts;
    // Facets are taken a block at a time; a short last facet is dropped.
    constexpr int64_t kBlockFacets = 1024;
    static_assert(kBlockFacets * kFacetSize < (1 << 20));
    KvArray<unsigned char> block;
    if (!block.Set(kBlockFacets * kFacetSize, nullptr)) {
        std::fclose(file);
        return KVERR;
    }
    int64_t facets = 0;
    // Number of bytes at the front of the block that are not yet used up, carried from one read to
    // the next.
    size_t held = 0;
    for (;;) {
        const size_t got = std::fread(block.GetArray() + held, 1, static_cast<size_t>(block.GetN()) - held, file);
        held += got;
        // With 120 bytes held, two facets are processed and the remaining 20 bytes wait for the
        // next read.
        const size_t whole = held / kFacetSize;
        for (size_t f = 0; f < whole; ++f) {
            const unsigned char* b = block.GetArray() + f * kFacetSize;
            progress.Show(facets);
            ++facets;
            KvVec3 v[4];
            // Twelve bytes for each vector: v[0] is the normal and v[1] to v[3] are the corners.
            // The two bytes after them are not used.
            for (int k = 0; k < 4; ++k) v[k].Set(ReadF32(b + 12 * k), ReadF32(b + 12 * k + 4), ReadF32(b + 12 * k + 8));
            if (!AllFinite(v[0]) || !AllFinite(v[1]) || !AllFinite(v[2]) || !AllFinite(v[3])) {
                ++counts.nonFinite;
                continue;
            }
            KvShellVertexHandle corners[3];
            bool made = true;
            // Find is called for all three corners even if one fails. The facet is made only when
            // each of them has a vertex.
            for (int k = 0; k < 3; ++k) made = (corners[k] = merger.Find(v[k + 1])) != nullptr && made;
            if (made) MakeFacet(shell, 3, corners, v[0], counts);
        }
        const size_t rest = held - whole * kFacetSize;
        // memmove is used because the two ranges may overlap. The rest is shorter than one facet,
        // so the next read has room in the block and returns 0 only at the end of the file or on
        // an error.
        std::memmove(block.GetArray(), block.GetArray() + whole * kFacetSize, rest);
        held = rest;
        if (got == 0) break;
    }
    progress.End();
    KvPrintf("nPlg in the file %u\n", declared);
    KvPrintf("Actual           %lld\n", static_cast<long long>(facets));
    std::fclose(file);
    merger.DropUnused();
    counts.Report();
    return KVOK;
}

// The normal a facet of the polygon is written with: the stored one, or the
// normal of the three corners given when the stored one is zero.
KvVec3 FacetNormal(const KvVec3& stored, const KvVec3& p0, const KvVec3& p1, const KvVec3& p2, bool strict) {
    const double tol = KvTolerance;
    if (stored.Length() > tol) return stored;
    // The cross product follows the corner order, so swapping two corners turns the normal around.
    KvVec3 n = (p1 - p0).Cross(p2 - p0);
    const double len = n.Length();
    // Near-zero lengths are not divided by, and such a triangle keeps its tiny unscaled normal.
    // The two modes differ only when the length equals the tolerance.
    if (strict ? len > tol : len >= tol) n /= len;
    return n;
}

// The triangles a polygon is written as: each entry three corner positions.
// False when the polygon cannot be divided.
bool DivideForStl(const KvShell& shell, KvShellPolygonHandle polygon, KvArray<KvVec3, 16>& positions,
                  KvArray<int32_t, 16>& triangles, KvSword& sword) {
    // On success `triangles` holds three indices into `positions` per triangle, so a quadrilateral
    // cut in two yields six entries. Both arrays are the caller's and are reused from polygon to
    // polygon.
    triangles.Set(0, nullptr);
    if (!shell.GetPolygonVertexPositions(positions, polygon)) return false;
    const int64_t n = positions.GetN();
    if (n == 3) {
        const int32_t t[3] = {0, 1, 2};
        return triangles.Set(3, t) != 0;
    }
    KvArray<int32_t, 16> ids;
    if (!ids.Set(n, nullptr)) return false;
    // Corners are numbered by their place in the polygon, so the ids that come back from the
    // division index `positions` and the vertex list directly.
    for (int64_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(i);
    if (!sword.SetInitialPolygon(static_cast<int>(n), positions.GetArray(), ids.GetArray())) return false;
    sword.Triangulate(0);
    for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
        const KvArray<int32_t, 2>* piece = sword.GetVertexIdList(k);
        // Pieces that are not triangles are left out. The division counts as failed only when no
        // triangle remains.
        if (!piece || piece->GetN() != 3) continue;
        for (const int32_t id : *piece) triangles.Append(id);
    }
    return triangles.GetN() > 0;
}

void ReportNotWritten(int64_t notWritten) {
    if (notWritten > 0)
        KvPrintf("%lld polygons were not written in STL because they are not triangular.\n",
                 static_cast<long long>(notWritten));
}

// Buffered blocks of a binary file with every write checked.
class BinaryWriter {
public:
    explicit BinaryWriter(FILE* file) : file_(file) {}
    bool ok = true;

    void Put(const unsigned char* bytes, size_t n) {
        // After the first failed write nothing more is sent, and ok stays false until
        // CloseChecked.
        if (ok && std::fwrite(bytes, 1, n, file_) != n) ok = false;
    }

private:
    FILE* file_;
};

// Puts the file in place when every write went through; otherwise the
// target stays as it was.
bool CloseChecked(KvOutputFile& output, bool ok) {
    if (!ok) output.Fail();
    return output.Commit();
}

}  // namespace

KVRESULT KvShell::LoadStl(const char* fileName) {
    // Empties the shell before the file is looked at, so a failed load does not bring the old
    // content back.
    CleanUp();
    return MergeStl(fileName);
}

KVRESULT KvShell::MergeStl(const char* fileName) {
    if (!fileName) return KVERR;
    FILE* file = std::fopen(fileName, "rb");
    if (!file) return KVERR;
    const int64_t size = FileSize(file);
    char sample[kSampleSize];
    const int64_t n = static_cast<int64_t>(std::fread(sample, 1, sizeof sample, file));
    std::fclose(file);
    for (int64_t i = 0; i < n; ++i)
        if (sample[i] >= 'A' && sample[i] <= 'Z') sample[i] = static_cast<char>(sample[i] - 'A' + 'a');
    // A stream of unknown size is judged by its words alone.
    switch (DetectStlKind(sample, n, size < 0 ? n : size)) {
        case StlKind::kAscii:
            return ReadAsciiStl(*this, fileName);
        case StlKind::kBinary:
            return ReadBinaryStl(*this, fileName);
        case StlKind::kUnknown:
            break;
    }
    KvPrintf("Cannot identify the STL file (binary or ascii).\n");
    return KVERR;
}

KVRESULT KvShell::SaveBinStl(const char* fileName, const char* title) {
    KvOutputFile output;
    if (!output.Open(fileName)) return KVERR;
    FILE* file = output.GetFile();

    // Triangles first, so that the count in the header is known.
    struct Facet {
        // Corners are kept as places in the polygon's vertex list, so the shell must not change
        // between the two passes.
        KvShellPolygonHandle polygon;
        int32_t corner[3];
    };
    KvArray<Facet> divided;
    KvArray<KvVec3, 16> positions;
    KvArray<int32_t, 16> triangles;
    KvSword sword;
    int64_t nTriangle = 0, notWritten = 0;
    // Triangles are just counted here, since the writing loop finds them again. Other polygons are
    // divided now and their pieces kept. Polygons without vertices are passed over without being
    // reported.
    for (auto* it = polygonList.first; it; it = it->next) {
        const int64_t n = it->payload.vertexList.GetN();
        if (n == 3) {
            ++nTriangle;
            continue;
        }
        if (n == 0) continue;
        if (!DivideForStl(*this, it, positions, triangles, sword)) {
            ++notWritten;
            continue;
        }
        for (int64_t t = 0; t + 2 < triangles.GetN(); t += 3)
            divided.Append(Facet{it, {triangles[t], triangles[t + 1], triangles[t + 2]}});
    }

    BinaryWriter out(file);
    unsigned char head[kHeaderSize + 4];
    std::memset(head, ' ', kHeaderSize);
    KvString text;
    // The prefix keeps the header from starting with "solid", whatever the title says. Of the 80
    // bytes it takes 6, leaving 74 for the title; a shorter text is padded with blanks.
    text.Printf("binstl%.*s", kTitleLimit, title ? title : kDefaultBinaryTitle);
    std::memcpy(head, text.GetText(), static_cast<size_t>(std::min<int64_t>(text.GetLength(), kHeaderSize)));
    // Must equal the number of records the two loops below write, because readers compare the file
    // size with this count, as DetectStlKind does.
    const int64_t total = nTriangle + divided.GetN();
    WriteU32(head + kHeaderSize, static_cast<uint32_t>(total));
    out.Put(head, sizeof head);

    unsigned char facet[kFacetSize];
    auto put = [&](const KvVec3& normal, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
        const KvVec3* v[4] = {&normal, &a, &b, &c};
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 3; ++j) WriteF32(facet + 12 * k + 4 * j, (*v[k])[j]);
        facet[48] = facet[49] = 0;
        out.Put(facet, sizeof facet);
    };
    // Polygons that are triangles already are written first and the divided ones after them, so
    // the facets need not follow the order of the polygons.
    for (auto* it = polygonList.first; it && out.ok; it = it->next) {
        const KvShellPolygon& p = it->payload;
        if (p.vertexList.GetN() != 3) continue;
        const KvVec3& a = p.vertexList[0]->payload.position;
        const KvVec3& b = p.vertexList[1]->payload.position;
        const KvVec3& c = p.vertexList[2]->payload.position;
        put(FacetNormal(p.normal, a, b, c, true), a, b, c);
    }
    for (const Facet& f : divided) {
        if (!out.ok) break;
        const KvShellPolygon& p = f.polygon->payload;
        const KvVec3& a = p.vertexList[f.corner[0]]->payload.position;
        const KvVec3& b = p.vertexList[f.corner[1]]->payload.position;
        const KvVec3& c = p.vertexList[f.corner[2]]->payload.position;
        // When no normal is stored, each piece gets one from its own three corners, so the pieces
        // of a bent polygon may differ.
        put(FacetNormal(p.normal, a, b, c, false), a, b, c);
    }
    const bool ok = CloseChecked(output, out.ok);
    ReportNotWritten(notWritten);
    return ok ? KVOK : KVERR;
}

KVRESULT KvShell::SaveAsciiStl(const char* fileName, const char* title) {
    KvOutputFile output;
    if (!output.Open(fileName)) return KVERR;
    KvTextFileOutputStream out(output);
    // The & keeps just the lowest bit, so the stream calls must return 1 on success. A single 0
    // keeps ok at 0 and ends the polygon loop.
    int ok = 1;
    if (title)
        ok &= out.Printf("solid \"%s\"\n", kvsrf::QuotableLabel(KvString(title)).GetText());
    else
        ok &= out.Puts("solid STL created by DOROROV\n");
    auto facet = [&](const KvVec3& n, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
        ok &= out.Printf("facet normal %lf %lf %lf\n", n.x, n.y, n.z);
        ok &= out.Puts("outer loop\n");
        for (const KvVec3* v : {&a, &b, &c}) ok &= out.Printf("vertex %lf %lf %lf\n", v->x, v->y, v->z);
        ok &= out.Puts("endloop\n");
        ok &= out.Puts("endfacet\n");
    };
    KvArray<KvVec3, 16> positions;
    KvArray<int32_t, 16> triangles;
    KvSword sword;
    int64_t notWritten = 0;
    for (auto* it = polygonList.first; it && ok; it = it->next) {
        const KvShellPolygon& p = it->payload;
        const int64_t n = p.vertexList.GetN();
        if (n == 0) continue;
        // Triangles pass through here as well and come back unchanged as corners 0, 1, 2, so this
        // form needs no separate pass and keeps the polygon order.
        if (!DivideForStl(*this, it, positions, triangles, sword)) {
            ++notWritten;
            continue;
        }
        // One normal serves all pieces of the polygon. Without a stored one it comes from the
        // first three corners, while SaveBinStl works it out per piece.
        const KvVec3 normal = FacetNormal(p.normal, positions[0], positions[1], positions[2], true);
        for (int64_t t = 0; t + 2 < triangles.GetN(); t += 3)
            facet(normal, positions[triangles[t]], positions[triangles[t + 1]], positions[triangles[t + 2]]);
    }
    ok &= out.Puts("endsolid\n");
    // Replaces the running flag by the final result, so that an error that shows up only on
    // closing also fails the save.
    ok = CloseChecked(output, ok != 0);
    ReportNotWritten(notWritten);
    return ok ? KVOK : KVERR;
}
