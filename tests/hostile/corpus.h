#pragma once
// The harness's corpus, made in code: a small valid file of every format the
// meshing stage reads (a unit cube as a surface or as five tetrahedra, and
// the stage's own outputs), and the hostile files made from each: empty,
// truncated, binary noise, line ends of another system, long lines, every
// record twice, and numbers replaced by NaN, infinity, out-of-range,
// negative and non-numeric words.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kvhostile {

struct File {
    std::string what;
    std::string text;
};

// The corners of the unit cube, corner k at (k & 1, k >> 1 & 1, k >> 2 & 1).
inline double CubeCoordinate(int k, int axis) { return (k >> axis) & 1; }

// Five tetrahedra that fill the unit cube, each listed right-handed.
inline std::vector<std::vector<int>> CubeTets() {
    std::vector<std::vector<int>> tets = {{0, 1, 2, 4}, {3, 2, 1, 7}, {5, 4, 7, 1}, {6, 7, 4, 2}, {1, 2, 4, 7}};
    for (auto& t : tets) {
        double p[4][3];
        for (int i = 0; i < 4; ++i)
            for (int a = 0; a < 3; ++a) p[i][a] = CubeCoordinate(t[i], a);
        double u[3], v[3], w[3];
        for (int a = 0; a < 3; ++a) {
            u[a] = p[1][a] - p[0][a];
            v[a] = p[2][a] - p[0][a];
            w[a] = p[3][a] - p[0][a];
        }
        const double triple =
            u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
        if (triple < 0) std::swap(t[2], t[3]);
    }
    return tets;
}

// The cube's surface: two outward triangles per side.
inline std::string CubeSrf(const std::string& extension = "") {
    std::string s = "SURF\n";
    for (int k = 0; k < 8; ++k)
        s += "V " + std::to_string(k & 1) + " " + std::to_string((k >> 1) & 1) + " " + std::to_string((k >> 2) & 1) + "\n";
    const int side[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : side) {
        s += "F\nV " + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + "\nE\n";
        s += "F\nV " + std::to_string(q[2]) + " " + std::to_string(q[3]) + " " + std::to_string(q[0]) + "\nE\n";
    }
    return s + "E\n" + extension;
}

// Face groups, a const edge, thicknesses and a volume after the shell.
inline std::string CubeSrm() {
    return CubeSrf("GF 0 0 1 2 3\nGF 1 4 5 6 7 8 9 10 11\nLF 0 \"bottom\"\nGE 0 0 1 3\nLE 0 \"rim\"\nZT 0 0.5 1 0.5\n"
                   "GV 1 0 1\nLV 1 \"part\"\nM \"cube\"\n");
}

inline std::string CubeMsh() {
    std::string s;
    for (int k = 0; k < 8; ++k)
        s += "nod " + std::to_string(k + 1) + " " + std::to_string(k & 1) + " " + std::to_string((k >> 1) & 1) + " " +
             std::to_string((k >> 2) & 1) + "\n";
    int id = 0;
    for (const auto& t : CubeTets())
        s += "el3 " + std::to_string(++id) + " 4 " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " +
             std::to_string(t[2] + 1) + " " + std::to_string(t[3] + 1) + "\n";
    return s;
}

// Counts, then the x, y and z blocks, no triangles, the tetrahedra (1-based).
inline std::string CubeFgrid() {
    const auto tets = CubeTets();
    std::string s = "8 0 " + std::to_string(tets.size()) + "\n";
    for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < 8; ++k) s += std::to_string(static_cast<int>(CubeCoordinate(k, a))) + " ";
        s += "\n";
    }
    for (const auto& t : tets)
        s += std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + " " +
             std::to_string(t[3] + 1) + "\n";
    return s;
}

// The position of the first number word at or after `from`, and its length;
// npos when there is none.
inline std::pair<size_t, size_t> NumberWordFrom(const std::string& text, size_t from) {
    auto separates = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; };
    size_t i = from;
    while (i < text.size() && !separates(text[i])) ++i;  // to the end of the word we are in
    while (i < text.size()) {
        while (i < text.size() && separates(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !separates(text[i])) ++i;
        const std::string word = text.substr(start, i - start);
        char* end = nullptr;
        if (!word.empty()) {
            std::strtod(word.c_str(), &end);
            if (end && *end == '\0') return {start, i - start};
        }
    }
    return {std::string::npos, 0};
}

// The hostile files made from a valid one.
inline std::vector<File> Hostile(const std::string& valid) {
    std::vector<File> files = {{"empty", ""}};
    for (int k : {1, 2}) files.push_back({"cut at " + std::to_string(k) + "/3", valid.substr(0, valid.size() * k / 3)});
    std::string crlf;
    for (char c : valid) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    files.push_back({"CRLF line ends", crlf});
    std::string noise = valid.substr(0, valid.size() / 2);
    uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245u + 12345u;
        noise += static_cast<char>((state >> 16) & 0xff);
    }
    files.push_back({"binary noise", noise});
    const size_t firstLine = valid.find('\n') + 1;
    std::string numbers, letters;
    for (int i = 0; i < 200000; ++i) numbers += " 1";
    letters.assign(400000, 'x');
    files.push_back({"long line of numbers", valid.substr(0, firstLine) + "V" + numbers + "\n" + valid.substr(firstLine)});
    files.push_back({"long line of letters", valid.substr(0, firstLine) + letters + "\n" + valid.substr(firstLine)});
    files.push_back({"every record twice", valid + valid});
    const char* values[] = {"nan", "1e400", "-1", "0", "2147483648", "x"};
    for (double at : {0.0, 0.45, 0.8}) {
        const auto [start, length] = NumberWordFrom(valid, static_cast<size_t>(valid.size() * at));
        if (start == std::string::npos) continue;
        for (const char* v : values) {
            std::string text = valid;
            text.replace(start, length, v);
            files.push_back({"number at " + std::to_string(static_cast<int>(at * 100)) + "% as " + v, text});
        }
    }
    return files;
}

}  // namespace kvhostile
