// Bulk-data surfaces: grid points and three- and four-node shell elements,
// read in small-field, large-field and comma free-field cards, written as
// large-field grid cards and small-field element cards.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/constants.h"
#include "foundation/output_file.h"
#include "foundation/printf.h"
#include "foundation/text_stream.h"
#include "kernel/polygon_output.h"
#include "kernel/shell_group.h"

namespace {

// Columns first..last (counted from 1) of the line, or empty.
std::string Columns(const KvString& line, int first, int last) {
    // Works on whatever part of the field the line still has: columns 9 to 16 of a line of 12
    // characters give the 4 characters from column 9 on.
    const int64_t n = line.GetLength();
    if (n < first) return std::string();
    const int64_t count = std::min<int64_t>(last, n) - first + 1;
    return std::string(line.GetText() + first - 1, static_cast<size_t>(count));
}

std::string Trimmed(const std::string& field) {
    const size_t b = field.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const size_t e = field.find_last_not_of(" \t");
    return field.substr(b, e - b + 1);
}

// A real of a bulk-data field: blank is 0; the format's short exponent
// ("1.5-3", "2+4") is taken as 1.5e-3 and 2e+4. False for text that is no
// finite number.
bool ParseReal(const std::string& field, double& out) {
    const std::string text = Trimmed(field);
    if (text.empty()) {
        out = 0.0;
        return true;
    }
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    // The number parser stops at a sign that has no E before it. For "1.5-3" it leaves 1.5 and
    // "-3", and the value becomes 1.5 times 10 to the power -3. A sign without digits is not
    // consumed, so the check below refuses the field.
    if ((*end == '+' || *end == '-') && end != text.c_str()) {
        char* tail = nullptr;
        const long exponent = std::strtol(end, &tail, 10);
        if (tail != end + 1) {
            value *= std::pow(10.0, static_cast<double>(exponent));
            end = tail;
        }
    }
    // Refuses trailing text, and also "nan", "inf" and values that the exponent has pushed out of
    // range, such as "1+400".
    if (*end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Unlike a real, a blank number is refused. A number too long for the type comes back as its
// largest value, which the upper bound turns away. On failure the output may already have been
// overwritten.
bool ParseGridNumber(const std::string& field, long long& out) {
    const std::string text = Trimmed(field);
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && out >= 0 && out <= INT32_MAX;
}

// Reads the file twice: the first pass turns grid cards into vertices, the second turns element
// cards into polygons. Elements may therefore stand before the grid points they name.
class NastranReader {
public:
    NastranReader(JdShell& shell, FILE* file, const char* path) : s_(shell), file_(file), path_(path) {}

    void Read() {
        std::fseek(file_, 0, SEEK_END);
        const int64_t length = std::ftell(file_);
        std::fseek(file_, 0, SEEK_SET);
        KvPrintf("Loading %s\n", path_);
        KvPrintf("Pass 1\n");
        progress_.Begin(length);
        number_ = 0;
        while (Next()) {
            if (std::strncmp(line_.GetText(), "GRID", 4) == 0) Grid();
        }
        progress_.End();
        KvPrintf("Pass 2\n");
        // Going back to the start also clears the end-of-file state the first pass ran into. The
        // line count starts again with it, so messages in both passes name lines of the file.
        std::fseek(file_, 0, SEEK_SET);
        progress_.Begin(length);
        number_ = 0;
        while (Next()) Element();
        progress_.End();
    }

private:
    // Both passes and the continuation of a large grid card read through here, which keeps the
    // line number and the progress in step. The previous line is overwritten, so fields still
    // needed from it must be taken out first.
    bool Next() {
        if (!line_.Fgets(file_)) return false;
        ++number_;
        progress_.Show(std::ftell(file_));
        return true;
    }

    void Refuse(const char* why) {
        KvErrorPrintf("%s, line %lld: %s; the card is skipped.\n", path_, static_cast<long long>(number_), why);
    }

    // A comma anywhere in the line selects the free-field form; otherwise an asterisk in column 5
    // selects 16-column fields over 8-column ones.
    void Grid() {
        if (std::strchr(line_.GetText(), ',')) return FreeFieldGrid();
        const bool large = line_.GetLength() > 4 && line_[4] == '*';
        long long id = 0;
        if (!ParseGridNumber(Columns(line_, 9, large ? 24 : 16), id)) return;
        double x = 0.0, y = 0.0, z = 0.0;
        bool ok = true;
        std::string cp;
        // The large form spreads over two lines: x and y end the first, z stands in columns 9 to
        // 24 of the next. A bad x or y is only remembered here, so that the continuation is still
        // consumed and not met as a card of its own.
        if (large) {
            cp = Trimmed(Columns(line_, 25, 40));
            ok = ParseReal(Columns(line_, 41, 56), x) && ParseReal(Columns(line_, 57, 72), y);
            if (!Next()) return Refuse("the grid point's continuation is missing");
            ok = ok && ParseReal(Columns(line_, 9, 24), z);
        } else {
            cp = Trimmed(Columns(line_, 17, 24));
            ok = ParseReal(Columns(line_, 25, 32), x) && ParseReal(Columns(line_, 33, 40), y) &&
                 ParseReal(Columns(line_, 41, 48), z);
        }
        if (!ok) return Refuse("a coordinate is not a finite number");
        Add(id, cp, KvVec3(x, y, z));
    }

    // "GRID,id,cp,x,y,z".
    void FreeFieldGrid() {
        KvArray<KvString, 8> words;
        line_.SplitIntoWords(words, " \t", ",");
        long long id = 0;
        if (words.GetN() < 6 || !ParseGridNumber(words[1].GetText(), id)) return Refuse("the grid card is short");
        double p[3];
        for (int k = 0; k < 3; ++k)
            if (!ParseReal(words[3 + k].GetText(), p[k])) return Refuse("a coordinate is not a finite number");
        Add(id, Trimmed(words[2].GetText()), KvVec3(p[0], p[1], p[2]));
    }

    // A coordinate system other than blank or 0 only causes a message; the position is stored as
    // read, without a transformation.
    void Add(long long id, const std::string& cp, const KvVec3& position) {
        if (!cp.empty() && cp != "0")
            KvErrorPrintf("%s, line %lld: grid %lld names coordinate system %s; it is read as the basic system.\n",
                          path_, static_cast<long long>(number_), id, cp.c_str());
        KvShellVertexHandle v = s_.shl.AddVertex(position);
        // The first vertex entered under a number keeps it. A later card with the same number
        // still adds its vertex to the shell, but elements go on using the first.
        if (v) grid_.emplace(id, v);
    }

    // Splits the line at blanks or commas, so one path serves both layouts. The two words after
    // the card name are not used; the corners start at the fourth word.
    void Element() {
        line_.SplitIntoWords(words_, " \t", ",");
        if (words_.GetN() == 0) return;
        const char* card = words_[0].GetText();
        int corners = 0;
        if (std::strcmp(card, "CQUAD4") == 0)
            corners = 4;
        else if (std::strcmp(card, "CTRIA3") == 0)
            corners = 3;
        else if (card[0] == 'C')
            return (void)KvErrorPrintf("Unknown : %s\n", card);
        else
            return;
        // Three leading words plus the corners: 7 words for a CQUAD4, 6 for a CTRIA3. Further
        // words are ignored.
        if (words_.GetN() < 3 + corners) return Refuse("the element card lists fewer grid points than it needs");
        KvShellVertexHandle v[4];
        for (int k = 0; k < corners; ++k) {
            long long id = 0;
            if (!ParseGridNumber(words_[3 + k].GetText(), id)) return;
            const auto found = grid_.find(id);
            // An element naming a grid number that was never stored is dropped whole and without a
            // message, so no polygon is made from part of its corners.
            if (found == grid_.end()) return;
            v[k] = found->second;
        }
        if (KvShellPolygonHandle p = s_.shl.AddPolygon(corners, v)) s_.shl.SetColorOfPolygon(p, KvWhiteColor());
    }

    JdShell& s_;
    FILE* file_;
    const char* path_;
    KvString line_;
    KvArray<KvString, 8> words_;
    int64_t number_ = 0;
    KvProgressCounter progress_;
    // From the file's grid numbers to the vertices made for them; filled in the first pass and
    // only looked up in the second.
    std::unordered_map<long long, KvShellVertexHandle> grid_;
};

// One element card of the given name and grid numbers.
void ElementCard(KvTextOutputStream& out, bool& ok, const char* card, int64_t element, int n, const int64_t* grid) {
    std::string line = card;
    char field[32];
    // The card name arrives padded to 8 characters, so the fields appended here start at column 9.
    // The second one, after the element number, is 1 for every element.
    std::snprintf(field, sizeof field, "%-8lld%-8d", static_cast<long long>(element), 1);
    line += field;
    for (int k = 0; k < n; ++k) {
        std::snprintf(field, sizeof field, "%-8lld", static_cast<long long>(grid[k]));
        line += field;
    }
    line += '\n';
    // The write stands before the old result in the condition, so later cards are still attempted
    // after a failure while the failure itself is kept.
    ok = out.Puts(line.c_str()) && ok;
}

}  // namespace

int JdShell::LoadNastran(const char* path) {
    // The shell is emptied before the file is tried, so a null path or a file that cannot be
    // opened leaves it empty and returns 0. A return of 1 means the file was read, even if cards
    // in it were skipped.
    CleanUp();
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return 0;
    NastranReader(*this, file, path).Read();
    std::fclose(file);
    return 1;
}

int JdShell::SaveNastran(const char* path) {
    KvOutputFile output;
    if (!path || !output.Open(path)) return 0;
    shl.Encache();
    KvTextFileOutputStream out(output);
    bool ok = true;
    // Reals in a form that always fits the 16 columns; the basic coordinate
    // system (fields left blank).
    int64_t n = 0;
    // Grid points are numbered from 1 in the order of this walk. The element cards further down
    // name grid points by number, so the numbers given to their callback have to follow the same
    // count.
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) {
        const KvVec3& p = v->payload.GetPosition();
        // The widest real, such as -1.23456789E-300, takes exactly 16 characters. The first line
        // fills columns 1 to 72, and z lands in columns 9 to 24 of the second, where the reader
        // looks for it.
        ok = out.Printf("GRID*   %-16lld%-16s%16.8E%16.8E\n*       %16.8E\n", static_cast<long long>(++n), "", p.x,
                        p.y, p.z) &&
             ok;
    }
    // Counts output elements, not polygons: a polygon put out as several elements takes several
    // numbers.
    int64_t element = 0;
    KvSword sword;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        JdForEachOutputElement(shl, p, sword, [&](int corners, const int64_t* grid) {
            ElementCard(out, ok, corners == 3 ? "CTRIA3  " : "CQUAD4  ", ++element, corners, grid);
        });
    // A write error has to be reported to the output before Commit, whose answer decides the
    // return value.
    if (!ok) output.Fail();
    return output.Commit() ? 1 : 0;
}
