/*
 * Reads curvature files record by record and turns a pair of curvatures into element sizes. The
 * reader's constructor picks the file form from the first line, measures the file and goes back to
 * its start; ReadAll then hands control to the parser for that form, which calls the given
 * function for each record it accepts. ReadAll does not rewind, so one reader serves one pass. The
 * conversion to sizes uses no reader state and can be called on its own.
 */
#include "field/builders/crv_file.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/array.h"
#include "foundation/printf.h"
#include "foundation/text.h"

namespace {

constexpr int kFirstLineLength = 255;

// A radius's size by the chord, the shrinking below c and the clamp.
double RadiusToSize(double r, double tau, double c, double lo, double hi) {
    // With r = 10 and tau = 0.1 this is sqrt(1.99), about 1.41. Below tau the radius itself is
    // used, since the root's argument turns negative once r is under tau / 2. Both branches give
    // tau at r = tau, so there is no jump.
    double size = r >= tau ? std::sqrt(2.0 * r * tau - tau * tau) : r;
    // Size 1 with c = 2 becomes 1 * (1 - 0.25) = 0.75. At size = c the formula gives c again, so
    // the curve stays continuous.
    if (size < c) size = size * size * (2.0 / c - size / (c * c));
    if (size < lo)
        size = lo;
    else if (size > hi)
        size = hi;
    return size;
}

// A missing word counts as 0, so short lines still give a full record.
double Word(const KvArray<KvString, 8>& w, int64_t i) { return i < w.GetN() ? std::atof(w[i].GetText()) : 0.0; }

// The first word of a keyword-form line.
bool IsKeyword(const char* line, const char* word) {
    while (*line == ' ' || *line == '\t') ++line;
    // The character after the word must be a blank or an end, so "k1" does not match a line
    // starting with "k10".
    const size_t n = std::strlen(word);
    return std::strncmp(line, word, n) == 0 &&
           (line[n] == '\0' || line[n] == ' ' || line[n] == '\t' || line[n] == '\n' || line[n] == '\r');
}

const char* Text(const KvString& s) { return s.GetText() ? s.GetText() : ""; }

bool InBox(const KvVec3& p, const KvVec3& lo, const KvVec3& hi) {
    const double e = KvTolerance;
    return p.x >= lo.x - e && p.x <= hi.x + e && p.y >= lo.y - e && p.y <= hi.y + e && p.z >= lo.z - e &&
           p.z <= hi.z + e;
}

}  // namespace

bool KvCurvatureToSize(double& size, double* size2, double k1, double k2, double tau, double c, double lo,
                       double hi) {
    double a = std::fabs(k1), b = std::fabs(k2);
    if (a < KvTolerance && b < KvTolerance) return false;
    // Raising a flat direction to the tolerance avoids dividing by zero: k1 = 0 and k2 = 0.5 give
    // size from radius 2 and size2 from a huge radius, normally held at hi.
    if (a < KvTolerance) a = KvTolerance;
    if (b < KvTolerance) b = KvTolerance;
    size = RadiusToSize(1.0 / std::fmax(a, b), tau, c, lo, hi);
    if (size2) *size2 = RadiusToSize(1.0 / std::fmin(a, b), tau, c, lo, hi);
    return true;
}

KvCrvReader::KvCrvReader(const char* fileName) {
    file_ = fileName ? std::fopen(fileName, "r") : nullptr;
    if (!file_) return;
    char first[kFirstLineLength + 1] = "";
    if (!std::fgets(first, sizeof first, file_)) first[0] = '\0';
    // Two characters settle the form, so cutting a long first line does no harm. An empty file
    // counts as the older form.
    current_ = first[0] == 'p' && first[1] == '2';
    // The length feeds the progress display. The rewind puts the first line back in front of the
    // parsers.
    std::fseek(file_, 0, SEEK_END);
    fileSize_ = std::ftell(file_);
    std::rewind(file_);
}

KvCrvReader::~KvCrvReader() {
    if (file_) std::fclose(file_);
}

void KvCrvReader::PrintVariant() const { KvPrintf(current_ ? "CrvType=p2\n" : "CrvType=old\n"); }

void KvCrvReader::ReadAll(const KvVec3& boxMin, const KvVec3& boxMax, bool readDirections,
                          const std::function<void(const KvCrvRecord&)>& apply) {
    if (!file_) return;
    if (current_)
        ReadCurrent(apply);
    else
        ReadKeyword(boxMin, boxMax, readDirections, apply);
}

void KvCrvReader::ReadCurrent(const std::function<void(const KvCrvRecord&)>& apply) {
    KvProgressCounter progress;
    progress.Begin(fileSize_);
    KvString line;
    line.Fgets(file_);  // the header
    for (;;) {
        KvArray<KvString, 8> w[3];
        int nRead = 0;
        for (; nRead < 3 && line.Fgets(file_); ++nRead) line.SplitIntoWords(w[nRead], " \t", ",");
        // An incomplete record at the end of the file is dropped.
        if (nRead < 3) break;
        progress.Show(std::ftell(file_));
        // One line without words discards its record, and reading goes on with the next three
        // lines.
        if (w[0].GetN() == 0 || w[1].GetN() == 0 || w[2].GetN() == 0) continue;
        KvCrvRecord r;
        r.position.Set(Word(w[0], 0), Word(w[0], 1), Word(w[0], 2));
        // The curvature comes first and its direction after it: "0.5 1 0 0" is k1 = 0.5 along (1,
        // 0, 0).
        r.k1 = Word(w[1], 0);
        r.t1.Set(Word(w[1], 1), Word(w[1], 2), Word(w[1], 3));
        r.k2 = Word(w[2], 0);
        r.t2.Set(Word(w[2], 1), Word(w[2], 2), Word(w[2], 3));
        apply(r);
    }
    progress.End();
}

// A record has no end mark, so it is held in r until the next "pos" or the end of the file shows
// that it is complete.
void KvCrvReader::ReadKeyword(const KvVec3& boxMin, const KvVec3& boxMax, bool readDirections,
                              const std::function<void(const KvCrvRecord&)>& apply) {
    KvProgressCounter progress;
    progress.Begin(fileSize_);
    // Whole lines: a long line cut into pieces could make a piece read as a
    // keyword of its own.
    KvString line, value;
    KvCrvRecord r;
    bool accepted = false;
    auto next = [&]() { return value.Fgets(file_) != nullptr; };
    while (line.Fgets(file_)) {
        progress.Show(std::ftell(file_));
        const char* text = line.GetText() ? line.GetText() : "";
        if (IsKeyword(text, "pos")) {
            if (accepted) apply(r);
            accepted = false;
            if (!next()) break;
            double p[3] = {0.0, 0.0, 0.0};
            std::sscanf(Text(value), "%lf%lf%lf", &p[0], &p[1], &p[2]);
            r.position.Set(p[0], p[1], p[2]);
            accepted = InBox(r.position, boxMin, boxMax);
        } else if (IsKeyword(text, "k1") || IsKeyword(text, "k2")) {
            // The value line is consumed before the accepted test, so a rejected record's values
            // are not taken for keywords.
            if (!next() || !accepted) continue;
            std::sscanf(Text(value), "%lf", IsKeyword(text, "k1") ? &r.k1 : &r.k2);
        } else if (IsKeyword(text, "T1") || IsKeyword(text, "T2")) {
            if (!next() || !accepted || !readDirections) continue;
            KvVec3& t = IsKeyword(text, "T1") ? r.t1 : r.t2;
            double d[3] = {0.0, 0.0, 0.0};
            if (std::sscanf(Text(value), "%lf%lf%lf", &d[0], &d[1], &d[2]) > 0) t.Set(d[0], d[1], d[2]);
        } else if (IsKeyword(text, "N")) {
            // The normal is not stored, but its value line still has to be passed over.
            next();
        }
    }
    // No "pos" follows the last record, so it is handed over here.
    if (accepted) apply(r);
    progress.End();
}
