#pragma once
// Line splitting and keyword recognition of MS3 mesh files.

#include <string_view>
#include <vector>

enum class KvMs3Record {
    Ignored,
    Vertex,            // V
    Tri,               // D
    Quad,              // Q
    Tet,               // T
    Pyramid,           // R
    Prism,             // P
    Hex,               // H
    Hex7,              // C
    VolumeOfElements,  // 3V
    Elem3dGroup,       // 3G
    Elem3dGroupName,   // 3I
    MidNode,           // MN
    LoadF,             // LF
    LoadD,             // LD
    FaceGroup,         // FG
    FaceGroupShell,    // SE
    FaceGroupName,     // FI
    FaceGroupSplit,    // ZSCSPLI
    FaceGroupInflow,   // ZINFL
    FaceGroupPressure, // ZPRES
    LayerCount,        // FFL
    LayerThickness,    // FFF
    LayerFunction,     // FFT
    NodeGroup,         // NG
    MarkerC,           // MC
    MarkerE,           // ME
    MarkerQ,           // MQ
    MarkerT,           // MT
    ClassFixed,        // NN (node class 3)
    ClassEdge,         // EN (node class 2)
    ClassSurface,      // FN (node class 1)
    ConstEdge,         // GE
    ConstEdgeName,     // EI
    YNode,             // YN
    YEdge,             // YE
    YFace,             // YF
    FrontBack,         // ZFB
    VolumeFaceGroups,  // GV
    VolumeName,        // LV
    ConstEdgePairs,    // CE
};

// At most this many words of a line are taken; the rest is ignored.
inline constexpr size_t KV_MS3_MAX_WORDS = 128;

// Splits an MS3 line: blanks and tabs separate words, a word that begins
// with a double quote runs to the next one (quotes dropped), non-printing
// characters at the end are cut. Comment lines ("#" first) give no words.
void KvMs3SplitLine(std::string_view line, std::vector<std::string_view>& words);

// The record a first word names; Ignored for anything not recognised.
KvMs3Record KvMs3Keyword(std::string_view word);
