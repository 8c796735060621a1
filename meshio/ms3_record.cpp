/*
 * Cuts one text line into words and maps a word to a record type, so that a caller can split a
 * line and then classify a word from it. Neither step keeps state between calls. The words are
 * views into the caller's line, so they stay valid only as long as that text does. Unknown or
 * empty keywords give Ignored rather than an error.
 */
#include "meshio/ms3_record.h"

#include <cctype>

namespace {

// Bytes of 128 and above count as printable, so non-ASCII text at the end of a line survives the
// trim.
bool IsPrintable(unsigned char c) { return c >= 32 && c != 127; }

// Exactly the keyword, written all in upper case or all in lower case.
bool SameCaseMatch(std::string_view word, std::string_view upper) {
    // Equal lengths make the shared index below valid for both views, and rule out prefix matches.
    if (word.size() != upper.size()) return false;
    bool allUpper = true;
    bool allLower = true;
    for (size_t i = 0; i < word.size(); ++i) {
        unsigned char w = static_cast<unsigned char>(word[i]);
        unsigned char u = static_cast<unsigned char>(upper[i]);
        if (w != u) allUpper = false;
        // Digits have no case, so "3v" passes as lower case and "3V" as upper, while "Fg" clears
        // both flags.
        if (w != static_cast<unsigned char>(std::tolower(u))) allLower = false;
    }
    return allUpper || allLower;
}

struct Keyword {
    const char* text;
    KvMs3Record record;
};

// Reached only after the prefix rules in KvMs3Keyword, so an entry starting with a letter handled
// there, such as V or T, would not be found.
constexpr Keyword kExactKeywords[] = {
    {"3V", KvMs3Record::VolumeOfElements},
    {"3G", KvMs3Record::Elem3dGroup},
    {"3I", KvMs3Record::Elem3dGroupName},
    {"MN", KvMs3Record::MidNode},
    {"LF", KvMs3Record::LoadF},
    {"LD", KvMs3Record::LoadD},
    {"FG", KvMs3Record::FaceGroup},
    {"SE", KvMs3Record::FaceGroupShell},
    {"FI", KvMs3Record::FaceGroupName},
    {"ZSCSPLI", KvMs3Record::FaceGroupSplit},
    {"ZINFL", KvMs3Record::FaceGroupInflow},
    {"ZPRES", KvMs3Record::FaceGroupPressure},
    {"FFL", KvMs3Record::LayerCount},
    {"FFF", KvMs3Record::LayerThickness},
    {"FFT", KvMs3Record::LayerFunction},
    {"NG", KvMs3Record::NodeGroup},
    {"NN", KvMs3Record::ClassFixed},
    {"EN", KvMs3Record::ClassEdge},
    {"FN", KvMs3Record::ClassSurface},
    {"GE", KvMs3Record::ConstEdge},
    {"EI", KvMs3Record::ConstEdgeName},
    {"YN", KvMs3Record::YNode},
    {"YE", KvMs3Record::YEdge},
    {"YF", KvMs3Record::YFace},
    {"ZFB", KvMs3Record::FrontBack},
    {"GV", KvMs3Record::VolumeFaceGroups},
    {"CE", KvMs3Record::ConstEdgePairs},
};

}  // namespace

void KvMs3SplitLine(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    if (!line.empty() && line[0] == '#') return;
    // Trims a trailing CR, LF or tab; trailing spaces are left for the skip loop.
    size_t end = line.size();
    while (end > 0 && !IsPrintable(static_cast<unsigned char>(line[end - 1]))) --end;
    size_t i = 0;
    while (i < end && words.size() < KV_MS3_MAX_WORDS) {
        while (i < end && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= end) break;
        if (line[i] == '"') {
            size_t start = i + 1;
            size_t close = line.find('"', start);
            // An unclosed quote takes the rest of the trimmed line.
            if (close == std::string_view::npos || close > end) close = end;
            // Quotes are dropped and blanks inside kept: V "a b" gives V and a b. An empty pair
            // still yields an empty word, keeping later positions unchanged.
            words.push_back(line.substr(start, close - start));
            i = close < end ? close + 1 : end;
        } else {
            size_t start = i;
            while (i < end && line[i] != ' ' && line[i] != '\t') ++i;
            words.push_back(line.substr(start, i - start));
        }
    }
}

KvMs3Record KvMs3Keyword(std::string_view word) {
    if (word.empty()) return KvMs3Record::Ignored;
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    // For these letters the first character alone decides, in either case, so "Vx" is also a
    // Vertex.
    switch (first) {
    case 'V': return KvMs3Record::Vertex;
    case 'D': return KvMs3Record::Tri;
    case 'Q': return KvMs3Record::Quad;
    case 'T': return KvMs3Record::Tet;
    case 'R': return KvMs3Record::Pyramid;
    case 'P': return KvMs3Record::Prism;
    case 'H': return KvMs3Record::Hex;
    default: break;
    }
    // Matched whole so that "CE" can still reach the table.
    if (word == "C" || word == "c") return KvMs3Record::Hex7;
    if (word.size() >= 2) {
        const char second = static_cast<char>(std::toupper(static_cast<unsigned char>(word[1])));
        // Other second letters fall through, which lets "MN" match in the table.
        if (first == 'M') {
            switch (second) {
            case 'C': return KvMs3Record::MarkerC;
            case 'E': return KvMs3Record::MarkerE;
            case 'Q': return KvMs3Record::MarkerQ;
            case 'T': return KvMs3Record::MarkerT;
            default: break;
            }
        }
        if (first == 'L' && second == 'V') return KvMs3Record::VolumeName;
    }
    for (const Keyword& k : kExactKeywords)
        if (SameCaseMatch(word, k.text)) return k.record;
    return KvMs3Record::Ignored;
}
