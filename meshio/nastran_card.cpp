/*
 * Turns the lines of a bulk data file into cards and the field texts into numbers. Next() looks
 * one line ahead through Fetch(): a card is complete only when a line that does not continue it
 * has been read or the input ends, and that line waits in pending_ for the next call. The three
 * line forms end up in one flat list of fields, so users of a card need not know how it was laid
 * out. The number functions work on single fields and keep no state.
 */
#include "meshio/nastran_card.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::string_view Trim(std::string_view s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// Fixed-column lines may use tabs for alignment: expand them to the next
// multiple of eight columns.
std::string ExpandTabs(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 16);
    for (char c : line) {
        if (c == '\t') {
            // A tab yields at least one blank, even at a multiple of eight. "GRID", a tab and "1"
            // put the 1 in column 9.
            do out.push_back(' ');
            while (out.size() % 8 != 0);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool IsBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

bool IsFreeField(std::string_view line) { return line.find(',') != std::string_view::npos; }

// The first field of a line, as the continuation test sees it.
std::string_view FirstField(std::string_view line) {
    if (IsFreeField(line)) return Trim(line.substr(0, line.find(',')));
    return line.substr(0, line.size() < 8 ? line.size() : 8);
}

bool IsContinuation(std::string_view line) {
    if (line.empty()) return false;
    if (line[0] == '+' || line[0] == '*' || line[0] == ',') return true;
    return IsBlank(FirstField(line));
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Appends the data fields of one physical line. `large` tells the field
// width of a fixed-column line; every line contributes a whole line's worth
// of fields (8 small, 4 large), blank ones included, so that the fields of
// its continuation land in their places.
void AppendFields(std::vector<std::string>& fields, std::string_view line, bool large) {
    const size_t slots = large ? 4 : 8;
    if (IsFreeField(line)) {
        std::vector<std::string_view> tokens;
        size_t start = 0;
        for (;;) {
            size_t comma = line.find(',', start);
            tokens.push_back(Trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                       : comma - start)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        // Token 0 is the name or continuation field, so data starts at 1. Missing tokens become
        // empty fields.
        size_t k = 1;
        for (; k <= slots; ++k) fields.emplace_back(k < tokens.size() ? tokens[k] : std::string_view());
        // A field after the slots is the continuation mark when it looks like
        // one; writers that put a whole card on one line give data there.
        if (k < tokens.size()) {
            std::string_view mark = tokens[k];
            bool isMark = mark.empty() || mark[0] == '+' || mark[0] == '*';
            // In "CHEXA,1,1,4,3,2,1,8,7,6,5" the ninth data token, 6, is no mark, so it is kept
            // and becomes field 10, where ReadSolid looks for G7.
            if (!isMark) fields.emplace_back(mark);
            for (++k; k < tokens.size(); ++k) fields.emplace_back(tokens[k]);
        }
        return;
    }
    const size_t width = large ? 16 : 8;
    for (size_t k = 0; k < slots; ++k) {
        // Small fields start at offsets 8 to 64, large ones at 8, 24, 40 and 56, so columns from
        // 73 on are not read. Past the end of a short line the fields are empty.
        size_t col = 8 + k * width;
        std::string_view field = col < line.size() ? line.substr(col, width) : std::string_view();
        fields.emplace_back(Trim(field));
    }
}

}  // namespace

bool KvNastranCardReader::Fetch() {
    std::string line;
    while (reader_.Read(line)) {
        ++lineNumber_;
        if (!line.empty() && line[0] == '$') continue;
        if (IsBlank(line)) continue;
        // Free-field lines keep their tabs, since Trim removes those around a token.
        pending_ = IsFreeField(line) ? line : ExpandTabs(line);
        pendingLine_ = lineNumber_;
        hasPending_ = true;
        return true;
    }
    hasPending_ = false;
    return false;
}

bool KvNastranCardReader::Next(KvNastranCard& card) {
    card.name.clear();
    card.fields.clear();
    for (;;) {
        if (!hasPending_ && !Fetch()) return false;
        if (!IsContinuation(pending_)) break;
        hasPending_ = false;  // a continuation without its card
    }
    std::string head = std::move(pending_);
    hasPending_ = false;
    // Copied now, because the Fetch() calls below overwrite pendingLine_ with the numbers of later
    // lines.
    card.line = pendingLine_;
    std::string name = Upper(FirstField(head));
    name = std::string(Trim(name));
    bool large = !name.empty() && name.back() == '*';
    if (large) name.pop_back();
    card.name = name;
    AppendFields(card.fields, head, large);
    // Each continuation chooses its own width by a leading "*", whatever the head line used. At
    // the end of the input Fetch() fails, and the card gathered so far is still returned.
    while (Fetch() && IsContinuation(pending_)) {
        AppendFields(card.fields, pending_, pending_[0] == '*');
        hasPending_ = false;
    }
    return true;
}

bool KvNastranCardReader::Rewind() {
    // Without this, a line read ahead before the rewind would come out as the first card.
    hasPending_ = false;
    lineNumber_ = 0;
    return reader_.Rewind();
}

bool KvNastranParseInt(std::string_view field, int32_t& out) { return KvMeshParseInt(Trim(field), out); }

// Rewrites the field in the C form with an "e" and leaves the conversion to KvMeshParseReal:
// "1.5-3" and "1.5D-3" both become "1.5e-3".
bool KvNastranParseReal(std::string_view field, double& out) {
    std::string_view s = Trim(field);
    if (s.empty() || s.size() > 64) return false;
    std::string text;
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') text.push_back(s[i++]);
    size_t digits = 0;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
        if (s[i] != '.') ++digits;
        text.push_back(s[i++]);
    }
    if (digits == 0 || std::count(text.begin(), text.end(), '.') > 1) return false;
    if (i < s.size()) {
        char c = s[i];
        if (c == 'E' || c == 'e' || c == 'D' || c == 'd') ++i;
        else if (c != '+' && c != '-') return false;
        text.push_back('e');
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) text.push_back(s[i++]);
        size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            text.push_back(s[i++]);
            ++expDigits;
        }
        if (expDigits == 0 || i != s.size()) return false;
    }
    return KvMeshParseReal(text, out);
}

std::string KvNastranFormatReal16(double value) {
    char buffer[64];
    // Takes the highest precision that fits: 1.5 gives " 1.500000000E+00" at precision 9, while
    // -1.0E+100 would need 17 characters there and gets precision 8.
    for (int precision = 9; precision >= 1; --precision) {
        int n = std::snprintf(buffer, sizeof buffer, "%16.*E", precision, value);
        if (n > 0 && n <= 16) return std::string(buffer, static_cast<size_t>(n));
    }
    return std::string(16, ' ');
}
