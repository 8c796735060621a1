// Field files (TFD1, GRD1, UNI1 and the format sniffer) and the factory
// that turns a "-tfd" name into a field.

#include "field/field_files.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "field/graded_field_grid.h"
#include "field/scalar_fields.h"
#include "field/tensor_field_grid.h"
#include "foundation/printf.h"

namespace {

// Longer lines lose their tail, so whatever a reader needs from a line must stand in its first
// 1023 characters.
constexpr int kGridLineLength = 1023;
// Words beyond this count are dropped; the longest record read here, a TFD1 node, needs 12.
constexpr int kGridWords = 32;


// A null name gives the same empty pointer as a file that cannot be opened, so callers need a
// single test.
KvFilePtr OpenRead(const char* name) { return KvFilePtr(name ? std::fopen(name, "r") : nullptr); }

// One line of at most maxLength characters (the rest of a longer line is
// skipped), without its line end. False at the end of the file.
bool ReadLine(std::string& line, std::FILE* f, int maxLength) {
    line.clear();
    int c = 0;
    // Tells an empty line from the end of the file: "\n" gives true with empty text, and a last
    // line without a newline still gives true once.
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') return true;
        // Characters past the limit are still consumed, so that the next call starts at the next
        // line and not in the middle of this one.
        if (static_cast<int>(line.size()) < maxLength) line.push_back(static_cast<char>(c));
    }
    return any;
}

// Runs of separators give no empty words: " 1  2\r" becomes "1" and "2". Counting '\r' as a
// separator lets files with CR LF line ends be read too.
std::vector<std::string> SplitWords(const std::string& line, int maxWords) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && static_cast<int>(words.size()) < maxWords) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // Only separators were left; without this test a trailing blank would add an empty word
        // and upset the callers' word counts.
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Trailing blanks, tabs and control characters cut; bytes above 127 (parts
// of double-byte characters) are kept.
std::string TrimRight(std::string s) {
    while (!s.empty()) {
        // Where char is signed, a byte above 127 would be negative, pass the test for < 0x20 and
        // be cut.
        const unsigned char c = static_cast<unsigned char>(s.back());
        if (c == ' ' || c == '\t' || c < 0x20 || c == 0x7f)
            s.pop_back();
        else
            break;
    }
    return s;
}

// A word that does not start with a number gives 0.0, so the readers below detect missing words,
// not malformed ones.
double ToDouble(const std::string& w) { return std::atof(w.c_str()); }

// Counts and box of a grid file (lines 2 and 3 of the file or of its
// sub-grid block). Prints its message after the heading and gives false.
bool ReadGridHeader(std::FILE* f, const char* heading, bool subGrid, int n[3], KvVec3& lo, KvVec3& hi) {
    std::string line;
    std::vector<std::string> w;
    if (ReadLine(line, f, kGridLineLength)) w = SplitWords(line, kGridWords);
    // With fewer than three words all the counts become 0, so a missing line, a short line and a
    // bad count all end in the one message below.
    for (int a = 0; a < 3; ++a) n[a] = w.size() >= 3 ? std::atoi(w[static_cast<size_t>(a)].c_str()) : 0;
    // A negative count is refused as 0 is: no grid has it.
    if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Must specify the number of blocks%s.\n", subGrid ? " (Sub-grid)" : "");
        return false;
    }
    // If the next read fails, the words of the counts line must not be left to pass for a bounding
    // box.
    w.clear();
    if (ReadLine(line, f, kGridLineLength)) w = SplitWords(line, kGridWords);
    if (w.size() < 6) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Cannot read bounding box%s.\n", subGrid ? "  (Sub-grid)" : "");
        return false;
    }
    lo.Set(ToDouble(w[0]), ToDouble(w[1]), ToDouble(w[2]));
    hi.Set(ToDouble(w[3]), ToDouble(w[4]), ToDouble(w[5]));
    return true;
}

void PrintDataError(const char* heading, const char* tag, size_t words, const int n[3], int64_t index) {
    KvErrorPrintf("%s", heading);
    KvErrorPrintf("  %s data error.\n", tag);
    KvErrorPrintf("  ac=%d\n", static_cast<int>(words));
    KvErrorPrintf("  nx,ny,nz=%d,%d,%d\n", n[0], n[1], n[2]);
    KvErrorPrintf("  i=%d\n", static_cast<int>(index));
}

// The tag line must be exactly tag after its trailing blanks are cut.
bool ReadTag(std::FILE* f, const char* heading, const char* tag) {
    std::string line;
    if (!ReadLine(line, f, kGridLineLength)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Cannot read a filetype tag.\n");
        return false;
    }
    // Only the right end is trimmed, so a blank before the tag makes it unknown.
    if (TrimRight(line) != tag) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Unknown filetype tag.\n");
        return false;
    }
    return true;
}

// The node sizes of a graded grid, in storage order.
bool ReadGradedNodes(KvGradedFieldGrid& grid, std::FILE* f, const char* heading, const int n[3]) {
    std::string line;
    int64_t index = 0;
    // i runs fastest, as in NodeIndex and WriteGradedBlock; all three must keep the same order or
    // sizes land on the wrong nodes.
    for (int k = 0; k <= n[2]; ++k)
        for (int j = 0; j <= n[1]; ++j)
            for (int i = 0; i <= n[0]; ++i, ++index) {
                // Declared anew for each node, so a failed read leaves it empty and is caught
                // below. A blank line between nodes counts as missing data too.
                std::vector<std::string> w;
                if (ReadLine(line, f, kGridLineLength)) w = SplitWords(line, kGridWords);
                if (w.empty()) {
                    PrintDataError(heading, "GRD1", w.size(), n, index);
                    return false;
                }
                grid.SetNodeSize(i, j, k, ToDouble(w[0]));
            }
    return true;
}

bool ReadGradedBlock(KvGradedFieldGrid& grid, std::FILE* f, const char* heading, bool subGrid) {
    int n[3];
    KvVec3 lo, hi;
    if (!ReadGridHeader(f, heading, subGrid, n, lo, hi)) return false;
    // The nodes must exist before they are read, because SetNodeSize stores nothing outside the
    // created range.
    if (!grid.Create(n[0], n[1], n[2], lo, hi)) return false;
    return ReadGradedNodes(grid, f, heading, n);
}

void WriteGridHeader(std::FILE* f, int nx, int ny, int nz, const KvVec3& lo, const KvVec3& hi) {
    // These two lines are what ReadGridHeader expects: three counts, then the six box coordinates,
    // low corner first.
    std::fprintf(f, "%d %d %d\n", nx, ny, nz);
    std::fprintf(f, "%lf %lf %lf %lf %lf %lf\n", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
}

// Writes one size a line, in the order ReadGradedNodes takes them. The fixed marks are not
// written, so after a reload no node is fixed.
void WriteGradedBlock(std::FILE* f, const KvGradedFieldGrid& g) {
    WriteGridHeader(f, g.nx, g.ny, g.nz, g.min, g.max);
    for (int k = 0; k <= g.nz; ++k)
        for (int j = 0; j <= g.ny; ++j)
            for (int i = 0; i <= g.nx; ++i) {
                double s = 0.0;
                g.GetNodeSize(s, i, j, k);
                std::fprintf(f, "%lf\n", s);
            }
}

// 0 when the file could not be written whole.
int Finish(KvFilePtr f) { return std::fclose(f.release()) == 0 ? 1 : 0; }

// The length test comes first because s.size() - n is unsigned and would wrap round for a text
// shorter than the tail.
bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The unique_ptr owns the field until its loader reports success, so a field that failed halfway
// is deleted here. After release the caller owns it.
template <typename T>
KvTensorField* LoadOrNull(std::unique_ptr<T> field, int (T::*load)(const char*), const char* name) {
    if (!((*field).*load)(name)) return nullptr;
    return field.release();
}

}  // namespace

int KvGetTensorFieldFileType(const char* fileName) {
    KvFilePtr f = OpenRead(fileName);
    if (!f) return 0;
    std::string line;
    if (!ReadLine(line, f.get(), 255)) return 0;
    // The first line is enough to tell the format; the chosen loader opens the file again from its
    // start.
    f.reset();
    line = TrimRight(line);
    if (line == "TFD1" || line == "tfd1") return 1;
    if (line == "GRD1" || line == "grd1") return 2;
    // Only the first three characters count here, so "OCT" followed by anything is accepted. A
    // shorter or empty line simply compares unequal.
    if (line.compare(0, 3, "OCT") == 0 || line.compare(0, 3, "oct") == 0) return 3;
    if (line == "SMP1") return 5;
    if (line == "UNI1") return 6;
    return 0;
}

KvTensorField* KvCreateTensorFieldFromName(const char* name) {
    const std::string text = name ? name : "";
    // The suffix is tested before the "U" form, so "U1.tfd" is taken as a file and not as a
    // uniform size.
    if (EndsWith(text, ".tfd") || EndsWith(text, ".TFD")) {
        // The content of the file, not its name, chooses the class. Each case must pair the type
        // number with the loader of that same format.
        switch (KvGetTensorFieldFileType(name)) {
        case 1:
            return LoadOrNull(std::make_unique<KvTensorFieldGrid>(), &KvTensorFieldGrid::LoadTfd, name);
        case 2:
            return LoadOrNull(std::make_unique<KvGradedFieldGrid>(), &KvGradedFieldGrid::LoadTfd, name);
        case 6:
            return LoadOrNull(std::make_unique<KvUniformField>(), &KvUniformField::LoadUni, name);
        case 3:
            return LoadOrNull(std::make_unique<KvSizeOnOctree>(), &KvSizeOnOctree::Load, name);
        case 5:
            return LoadOrNull(std::make_unique<KvSizeOnSamplePoint>(), &KvSizeOnSamplePoint::LoadSmp, name);
        default:
            return nullptr;
        }
    }
    // Asking for no field is a valid request, so it gives null without the message for unknown
    // names.
    if (text == "NULL" || text == "null") return nullptr;
    if (!text.empty() && (text[0] == 'U' || text[0] == 'u')) {
        // Skips the letter: "U0.5" gives 0.5, while "Ux" gives 0 and is refused below.
        const double size = std::atof(text.c_str() + 1);
        // Written as a negation so that NaN, for which every comparison is false, is refused as
        // well.
        if (!(size > KvTolerance)) return nullptr;
        auto field = std::make_unique<KvUniformField>();
        field->SetSize(size);
        return field.release();
    }
    KvPrintf("Unknown Tensor field [%s]\n", text.c_str());
    return nullptr;
}

int KvUniformField::Save(const char* fileName) const {
    KvFilePtr f(fileName ? std::fopen(fileName, "w") : nullptr);
    if (!f) return 0;
    std::fprintf(f.get(), "UNI1\n%lf\n", size);
    // Buffered text may reach the disk only on closing, so Finish closes the file itself to see
    // the result, which KvFileCloser would discard.
    return Finish(std::move(f));
}

int KvUniformField::LoadUni(const char* fileName) {
    KvFilePtr f = OpenRead(fileName);
    if (!f) return 0;
    std::string first, second;
    // The tag line is read only to step past it. If either line is missing, the old size stays.
    if (!ReadLine(first, f.get(), kGridLineLength) || !ReadLine(second, f.get(), kGridLineLength)) return 0;
    size = std::atof(second.c_str());
    return 1;
}

int KvTensorFieldGrid::Save(const char* fileName) const {
    KvFilePtr f(fileName ? std::fopen(fileName, "w") : nullptr);
    if (!f) return 0;
    std::fprintf(f.get(), "TFD1\n");
    WriteGridHeader(f.get(), nx, ny, nz, min, max);
    // Each node becomes one line of twelve numbers: for each of its three axes the direction's x,
    // y and z, then the size along it.
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const KvTensorGridNode* g = GetGrid(i, j, k);
                const KvVec3* axis[3] = {&g->axis1, &g->axis2, &g->axis3};
                const double s[3] = {g->size1, g->size2, g->size3};
                for (int l = 0; l < 3; ++l)
                    std::fprintf(f.get(), "%lf %lf %lf %lf ", axis[l]->x, axis[l]->y, axis[l]->z, s[l]);
                // The blank left before the line end does no harm, as SplitWords makes no word of
                // it.
                std::fprintf(f.get(), "\n");
            }
    return Finish(std::move(f));
}

int KvTensorFieldGrid::LoadTfd(const char* fileName) {
    static const char* const kHeading = "KvTensorFieldGrid::LoadTfd()\n";
    KvFilePtr f = OpenRead(fileName);
    if (!f) return 0;
    int n[3];
    KvVec3 lo, hi;
    // The order of the calls is the order of the lines in the file, and || stops at the first one
    // that fails.
    if (!ReadTag(f.get(), kHeading, "TFD1") || !ReadGridHeader(f.get(), kHeading, false, n, lo, hi)) return 0;
    if (!Create(n[0], n[1], n[2], lo, hi)) return 0;
    // Assumed until a node disproves it below; sizes 1, 1, 2 at a single node are enough to clear
    // it for the whole grid.
    isotropic = 1;
    std::string line;
    int64_t index = 0;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i, ++index) {
                std::vector<std::string> w;
                if (ReadLine(line, f.get(), kGridLineLength)) w = SplitWords(line, kGridWords);
                // Three axes of four numbers each; further words are ignored.
                if (w.size() < 12) {
                    PrintDataError(kHeading, "TFD1", w.size(), n, index);
                    return 0;
                }
                KvTensorGridNode* g = GetGrid(i, j, k);
                KvVec3* axis[3] = {&g->axis1, &g->axis2, &g->axis3};
                double* s[3] = {&g->size1, &g->size2, &g->size3};
                for (int l = 0; l < 3; ++l) {
                    // Axis l starts at word 4l: for l = 1, words 4 to 6 are axis2 and word 7 is
                    // size2.
                    axis[l]->Set(ToDouble(w[4 * l]), ToDouble(w[4 * l + 1]), ToDouble(w[4 * l + 2]));
                    *s[l] = ToDouble(w[4 * l + 3]);
                }
                if (isotropic && (std::fabs(g->size2 - g->size1) > KvTolerance ||
                                  std::fabs(g->size3 - g->size1) > KvTolerance))
                    isotropic = 0;
            }
    // Comes last, since only now are the nodes and the isotropic flag final.
    PrepareAllCells();
    return 1;
}

int KvGradedFieldGrid::Save(const char* fileName) const {
    KvFilePtr f(fileName ? std::fopen(fileName, "w") : nullptr);
    if (!f) return 0;
    std::fprintf(f.get(), "GRD1\n");
    WriteGradedBlock(f.get(), *this);
    // One level is written, which matches the single SUBGRID block that LoadTfd reads.
    if (subGrid) {
        std::fprintf(f.get(), "SUBGRID\n");
        WriteGradedBlock(f.get(), *subGrid);
    }
    return Finish(std::move(f));
}

int KvGradedFieldGrid::LoadTfd(const char* fileName) {
    static const char* const kHeading = "KvGradedFieldGrid::LoadTfd()\n";
    KvFilePtr f = OpenRead(fileName);
    if (!f) return 0;
    // Reads straight into this grid. Once the header is accepted, Create drops the old nodes and
    // sub-grid, so a later failure does not bring them back.
    if (!ReadTag(f.get(), kHeading, "GRD1") || !ReadGradedBlock(*this, f.get(), kHeading, false)) return 0;
    std::string line;
    // The sub-grid is optional: the end of the file or any other line here still means success.
    // Comparing seven characters lets a trailing '\r' pass.
    if (!ReadLine(line, f.get(), kGridLineLength) || line.compare(0, 7, "SUBGRID") != 0) return 1;
    // Attached only when read whole; if its block fails, the partial sub-grid is deleted and 0 is
    // returned, though the main grid keeps its loaded nodes.
    auto sub = std::make_unique<KvGradedFieldGrid>();
    if (!ReadGradedBlock(*sub, f.get(), kHeading, true)) return 0;
    SetSubGrid(sub.release());
    return 1;
}
