// The SHL/TSHL parser shared by the plain shell's loader and the kernel.
#include "shell/shl.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "foundation/printf.h"
#include "foundation/text.h"

namespace {

// The order must match the names in KeywordOf, whose index is cast to this type. kNone stands last
// and so doubles as the number of names.
enum ShlKeyword { kNofVtx, kVtx, kNofEdg, kEdg, kNofFac, kOsdLop, kNofIsdLop, kFacArea, kFacGrp, kEof, kNone };

ShlKeyword KeywordOf(const KvString& word) {
    static const char* const names[] = {"nofvtx", "vtx",       "nofedg",  "edg",    "noffac",
                                        "osdlop", "nofisdlop", "facarea", "facgrp", "eof"};
    // Works on a copy, so the word in the caller's array stays as it was read.
    KvString lowered = word;
    lowered.Uncapitalize();
    for (int k = 0; k < kNone; ++k)
        if (std::strcmp(lowered.GetText(), names[k]) == 0) return static_cast<ShlKeyword>(k);
    return kNone;
}

// Numbers must be whole words: a word that is no number refuses the line
// rather than reading as 0.
bool IntOf(const KvString& word, long long& out) {
    char* end = nullptr;
    out = std::strtoll(word.GetText(), &end, 10);
    // The end test refuses an empty word and one with a tail, such as "12x". An overflowing number
    // comes back from strtoll as its largest or smallest value, which the 32-bit range then
    // refuses.
    return end != word.GetText() && *end == '\0' && out >= INT32_MIN && out <= INT32_MAX;
}

bool RealOf(const KvString& word, double& out) {
    char* end = nullptr;
    out = std::strtod(word.GetText(), &end);
    // The finite test refuses "inf" and "nan", which strtod accepts, and also "1e999", which
    // overflows to infinity.
    return end != word.GetText() && *end == '\0' && std::isfinite(out);
}

// Reads records one after another and turns the file's own numbers into shell handles through
// three maps. Edges look up vertices, faces look up edges and groups look up faces, so a record
// must stand after those it names.
class ShlParser {
public:
    ShlParser(KvShell& shell, KvShlExtInfo& store, FILE* file, const KvShlReadRules& rules)
        : shell_(shell), store_(store), file_(file), rules_(rules) {}

    void Read() {
        if (rules_.size > 0) progress_.Begin(rules_.size);
        while (NextRecord()) {
            if (rules_.size > 0) progress_.Show(std::ftell(file_));
            line_.SplitIntoWords(w_, " \t", ",");
            // The word count is tested first because a blank line has no w_[0].
            if (w_.GetN() == 0 || w_[0][0] == '#') continue;
            const ShlKeyword keyword = KeywordOf(w_[0]);
            // Tested ahead of the switch, where a break would leave just the switch and not the
            // loop.
            if (keyword == kEof) break;
            switch (keyword) {
                case kVtx: Vertex(); break;
                case kEdg: Edge(); break;
                case kOsdLop: Face(); break;
                case kFacGrp: FaceGroup(); break;
                // The table sizes only size tables; the maps grow as needed,
                // so a huge hint in a file cannot claim memory.
                default: break;
            }
        }
        if (rules_.size > 0) progress_.End();
    }

private:
    // One record: a line ending in a backslash goes on in the next line.
    bool NextRecord() {
        if (!line_.Fgets(file_)) return false;
        // Remembers the first physical line of the record, which is the one Refuse names, while
        // number_ runs on over continuation lines.
        first_ = ++number_;
        // Blanks after a backslash would hide it from the test on the last character.
        TrimTabsAndBlanks(line_);
        KvString more;
        // If the stream ends after a backslash, the record is kept as it stands, backslash
        // included.
        while (line_.GetLength() > 0 && line_[line_.GetLength() - 1] == '\\' && more.Fgets(file_)) {
            ++number_;
            // The backslash becomes a blank so that the words on both sides stay apart: "facgrp 1
            // 2 7\" followed by "8" gives "facgrp 1 2 7 8".
            line_[line_.GetLength() - 1] = ' ';
            TrimTabsAndBlanks(more);
            KvString joined;
            joined.Printf("%s%s", line_.GetText(), more.GetText());
            line_ = joined;
        }
        return true;
    }

    static void TrimTabsAndBlanks(KvString& text) {
        int64_t n = text.GetLength();
        while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
        KvString cut;
        cut.Set(n, text.GetText());
        text = cut;
    }

    // Prints the message and nothing more; skipping the record is up to the caller, which returns
    // right after it.
    void Refuse(const char* why) {
        KvErrorPrintf("%s, line %lld: %s; the record is skipped.\n", rules_.name ? rules_.name : "",
                      static_cast<long long>(first_), why);
    }

    // The count word at index i and that many numbers after it: a count
    // larger than the words present must not drive the loops.
    bool Counted(int64_t i, long long& n) {
        if (w_.GetN() <= i || !IntOf(w_[i], n) || n < 0) {
            Refuse("the count is missing or not a number");
            return false;
        }
        // The match must be exact in both directions. In "facgrp 4 3 7 8 9" there are 6 words and
        // the count is at index 2, so 6 - 2 - 1 = 3 agrees with it.
        if (w_.GetN() - i - 1 != n) {
            Refuse("the count does not match the numbers given");
            return false;
        }
        return true;
    }

    void Vertex() {
        long long id = 0;
        double p[3];
        if (w_.GetN() < 5 || !IntOf(w_[1], id) || !RealOf(w_[2], p[0]) || !RealOf(w_[3], p[1]) ||
            !RealOf(w_[4], p[2]))
            return Refuse("a vertex needs a number and three finite coordinates");
        // The number is recorded only when the shell gave a handle. emplace keeps the first entry,
        // so a repeated number adds another vertex to the shell while edges go on using the
        // earlier one.
        if (KvShellVertexHandle v = shell_.AddVertex(KvVec3(p[0], p[1], p[2]))) vertex_.emplace(id, v);
    }

    void Edge() {
        long long id = 0, a = 0, b = 0;
        if (w_.GetN() < 4 || !IntOf(w_[1], id) || !IntOf(w_[2], a) || !IntOf(w_[3], b))
            return Refuse("an edge needs three numbers");
        const auto va = vertex_.find(a), vb = vertex_.find(b);
        if (va == vertex_.end() || vb == vertex_.end()) return;
        // Every "sz" word after the vertices asks for the pair once.
        for (int64_t i = 4; i < w_.GetN(); ++i) {
            const char* word = w_[i].GetText();
            if (word[0] == 's' && word[1] == 'z') {
                // The list is flat: two entries in a row form one edge.
                store_.szEdge.Append(va->second);
                store_.szEdge.Append(vb->second);
            }
        }
        edge_.emplace(id, std::make_pair(va->second, vb->second));
    }

    void Face() {
        long long id = 0, n = 0;
        if (w_.GetN() < 2 || !IntOf(w_[1], id)) return Refuse("a face needs a number");
        if (!Counted(2, n)) return;
        KvArray<KvShellVertexHandle> corners;
        for (long long i = 1; i <= n; ++i) {
            long long e = 0;
            if (!IntOf(w_[2 + i], e)) return Refuse("an edge number is not a number");
            // The sign gives the direction of travel, the absolute value the edge. With edges 1 =
            // (10, 11), 2 = (12, 11) and 3 = (12, 10), the loop "1 -2 3" gives the corners 10, 11,
            // 12. IntOf keeps e within 32 bits, so the negation cannot overflow.
            const auto found = edge_.find(e >= 0 ? e : -e);
            if (found == edge_.end()) {
                std::printf("edId=%lld\n", e);
                return;
            }
            // Each edge gives the vertex where the loop enters it.
            corners.Append(e >= 0 ? found->second.first : found->second.second);
        }
        // Counted accepts counts from 0 to 2, so short loops are stopped here.
        if (corners.GetN() < 3) return Refuse("a face needs three edges or more");
        if (KvShellPolygonHandle p = shell_.AddPolygon(corners.GetN(), corners.GetArray())) face_.emplace(id, p);
    }

    void FaceGroup() {
        long long id = 0, n = 0;
        if (w_.GetN() < 2 || !IntOf(w_[1], id)) return Refuse("a face group needs a number");
        if (!Counted(2, n)) return;
        KvShlExtFaceGroup group;
        // Loses nothing, as IntOf has already limited the number to 32 bits.
        group.id = static_cast<int32_t>(id);
        for (long long i = 1; i <= n; ++i) {
            long long f = 0;
            if (!IntOf(w_[2 + i], f)) return Refuse("a face number is not a number");
            const auto found = face_.find(f);
            if (found == face_.end()) {
                // Nothing has reached the store yet, so returning drops the group whole. For faces
                // 1, 2 and 9 with 9 unknown, the other rule stores 1 and 2.
                if (rules_.wholeFaceGroupsOnly) return;
                continue;
            }
            group.polygon.Append(found->second);
        }
        // A group left without polygons is stored too, for instance one with count 0.
        store_.faceGroup.Append(group);
    }

    // The shell, store and rules are held by reference and must outlive the parser.
    KvShell& shell_;
    KvShlExtInfo& store_;
    FILE* file_;
    const KvShlReadRules& rules_;
    KvString line_;
    KvArray<KvString, 8> w_;
    int64_t number_ = 0;
    int64_t first_ = 0;
    KvProgressCounter progress_;
    // Keyed by the numbers in the file, which may have gaps and come in any order.
    std::unordered_map<long long, KvShellVertexHandle> vertex_;
    std::unordered_map<long long, std::pair<KvShellVertexHandle, KvShellVertexHandle>> edge_;
    std::unordered_map<long long, KvShellPolygonHandle> face_;
};

}  // namespace

// The stream is left open for the caller to close. KVOK means that reading took place, not that
// each record was used.
KVRESULT KvShellParseShl(KvShell& shell, KvShlExtInfo& store, FILE* stream, const KvShlReadRules& rules) {
    if (!stream) return KVERR;
    ShlParser(shell, store, stream, rules).Read();
    return KVOK;
}
