// Part files that bring their meshing settings along: PAR (face groups of
// facets, each after a block of settings) and PA2 (planar outlines, each
// after a block of settings, as const edges; closed outlines are filled).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/constants.h"
#include "foundation/kd_tree.h"
#include "foundation/printf.h"
#include "kernel/feature_lines.h"
#include "kernel/shell_group.h"

namespace {

// atoi and atof as the settings lines are read: text that is no number (or
// no finite number) gives 0.
int IntOf(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int>(value);
}
double RealOf(const char* text) {
    const double value = std::strtod(text, nullptr);
    return std::isfinite(value) ? value : 0.0;
}

// A coordinate word; false for text that is no finite number.
bool Coordinate(const KvString& word, double& out) {
    char* end = nullptr;
    out = std::strtod(word.GetText(), &end);
    return end != word.GetText() && std::isfinite(out);
}

struct BlockSettings {
    KvString name;
    int numLayer = 0;
    double firstLayer = 0.0;
    int funcType = 0;
    double funcParam = 0.0;
    double elemSize = 0.0;

    // Header lines 1 to 4 (after the name); 1 when the line was one of them.
    bool Take(int c, const KvString& line, const char* noun) {
        switch (c) {
            case 0:
                name = line;
                KvPrintf("%s: %s\n", noun, name.GetText());
                return true;
            case 1:
                numLayer = IntOf(line.GetText());
                KvPrintf("NumLayer     : %d\n", numLayer);
                return true;
            case 2:
                firstLayer = RealOf(line.GetText());
                KvPrintf("1st Layer    : %lf\n", firstLayer);
                return true;
            case 3: {
                KvArray<KvString, 4> words;
                line.SplitIntoWords(words, " \t", ",");
                funcType = words.GetN() >= 2 ? IntOf(words[0].GetText()) : 0;
                funcParam = words.GetN() >= 2 ? RealOf(words[1].GetText()) : 0.0;
                KvPrintf("Thick Func   : %d %lf\n", funcType, funcParam);
                return true;
            }
            case 4:
                elemSize = RealOf(line.GetText());
                KvPrintf("Elem Size    : %lf\n", elemSize);
                return true;
            default:
                return false;
        }
    }
};

// Reads prepared lines and merges coincident points over the whole file.
class PartFileReader {
public:
    PartFileReader(JdShell& shell, FILE* file, const char* path) : s_(shell), file_(file), path_(path) {}

    // The next line with its leading control characters and blanks and its
    // trailing non-printing characters cut; false at the end of the file.
    bool Next() {
        if (!line_.Fgets(file_)) return false;
        ++number_;
        line_.TrimLeadingBlanks();
        line_.TrimTrailingBlanks();
        return true;
    }
    const KvString& Line() const { return line_; }
    // The line lowered and split into words.
    const KvArray<KvString, 8>& Words() {
        KvString lowered = line_;
        lowered.Uncapitalize();
        lowered.SplitIntoWords(words_, " \t", ",");
        return words_;
    }

    void Warn(const char* why) {
        KvErrorPrintf("%s, line %lld: %s; the line is skipped.\n", path_, static_cast<long long>(number_), why);
    }

    // The vertex at the point, an earlier one within the tolerance when
    // there is one.
    KvShellVertexHandle Point(const KvVec3& p) {
        const KvVec3 t(KvTolerance, KvTolerance, KvTolerance);
        KvArray<KvShellVertexHandle, 4> near;
        tree_.MakeItemList(nullptr, &near, nullptr, p - t, p + t);
        if (near.GetN() > 0) return near[0];
        KvShellVertexHandle v = s_.shl.AddVertex(p);
        if (v) tree_.Add(p, v);
        return v;
    }

private:
    JdShell& s_;
    FILE* file_;
    const char* path_;
    KvString line_;
    KvArray<KvString, 8> words_;
    int64_t number_ = 0;
    Kv3dTree<KvShellVertexHandle> tree_;
};

void ApplyToFaceGroup(JdShell& s, JdShellFaceGroupHandle fg, const BlockSettings& b) {
    if (!fg) return;
    s.SetFaceGroupLabel(fg, b.name.GetText());
    s.SetFaceGroupElemSize(fg, b.elemSize);
    JdShellFaceGroup& g = fg->payload;
    g.numFluidLayer = b.numLayer;
    g.firstLayerThickness = b.firstLayer;
    g.thicknessFuncType = b.funcType;
    g.thicknessFuncParam = b.funcParam;
}

void ApplyToConstEdge(JdShell& s, KvShellConstEdgeHandle ce, const BlockSettings& b) {
    if (!ce) return;
    s.SetConstEdgeLabel(ce, b.name.GetText());
    s.SetConstEdgeElemSize(ce, b.elemSize);
    s.SetConstEdgeNumFluidLayer(ce, b.numLayer);
    s.SetConstEdgeFluidFirstLayerThick(ce, b.firstLayer);
    s.SetConstEdgeFluidThicknessFuncType(ce, b.funcType, b.funcParam);
}

// The facet's vertices without repeats in a row (the last against the
// first too): what merging left of it.
void DropRepeats(KvArray<KvShellVertexHandle>& list) {
    for (int64_t i = list.GetN() - 1; i >= 1; --i)
        if (list[i] == list[i - 1]) list.Delete(i);
    while (list.GetN() > 1 && list[list.GetN() - 1] == list[0]) list.Delete(list.GetN() - 1);
}

// Every closed loop of const-edge pieces not filled yet becomes one polygon
// facing +z, also a loop made of several const edges.
void FillClosedOutlines(JdShell& s) {
    JdShellFeatureEdgeCriterion pieces;
    pieces.mode = 5;
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce)) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        s.GetConstEdge(list, loop, ce);
        if (list.GetN() < 2) continue;
        if (s.searchTable.GetNumPolygonUsingEdge(&s.shl, list[0], list[1]) > 0) continue;
        KvArray<KvShellVertexHandle> outline;
        if (s.FindFeatureLoop(outline, list[0], list[1], pieces) != 1) continue;
        if (KvShellPolygonHandle p = s.shl.AddPolygon(outline.GetN(), outline.GetArray()))
            s.shl.SetNormalOfPolygon(p, KvVec3(0, 0, 1));
    }
}

}  // namespace

int JdShell::LoadPar(const char* path) {
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return 0;
    PartFileReader in(*this, file, path);
    in.Next();  // the file's header line
    BlockSettings block;
    bool inSolid = false;
    int c = 0;
    int64_t made = 0;
    KvVec3 normal(0, 0, 0);
    KvArray<KvShellVertexHandle> facet;
    KvArray<KvShellPolygonHandle> polygons;
    while (in.Next()) {
        if (!inSolid) {
            if (in.Line().GetLength() == 0) continue;
            if (block.Take(c, in.Line(), "FaceGroupName")) {
                ++c;
                continue;
            }
            inSolid = std::strncmp(in.Line().GetText(), "solid", 5) == 0;
            continue;
        }
        const KvArray<KvString, 8>& w = in.Words();
        if (w.GetN() == 0) continue;
        const char* key = w[0].GetText();
        if (std::strcmp(key, "facet") == 0) {
            for (int64_t i = 1; i + 3 < w.GetN(); ++i) {
                if (std::strcmp(w[i].GetText(), "normal") != 0) continue;
                double n[3];
                if (Coordinate(w[i + 1], n[0]) && Coordinate(w[i + 2], n[1]) && Coordinate(w[i + 3], n[2]))
                    normal = KvVec3(n[0], n[1], n[2]);
                break;
            }
            facet.Set(0, nullptr);
        } else if (std::strcmp(key, "vertex") == 0) {
            double p[3];
            if (w.GetN() < 4 || !Coordinate(w[1], p[0]) || !Coordinate(w[2], p[1]) || !Coordinate(w[3], p[2])) {
                in.Warn("a vertex needs three finite coordinates");
                continue;
            }
            if (KvShellVertexHandle v = in.Point(KvVec3(p[0], p[1], p[2]))) facet.Append(v);
        } else if (std::strcmp(key, "endfacet") == 0) {
            DropRepeats(facet);
            if (facet.GetN() < 3) {
                in.Warn("a facet has fewer than three distinct corners");
                facet.Set(0, nullptr);
                continue;
            }
            KvShellPolygonHandle p = shl.AddPolygon(facet.GetN(), facet.GetArray());
            if (!p) continue;
            shl.SetNormalOfPolygon(p, normal);
            shl.SetColorOfPolygon(p, KvPaletteColor(static_cast<int>((made + 1) % 8)));
            polygons.Append(p);
            facet.Set(0, nullptr);
        } else if (std::strcmp(key, "endsolid") == 0 ||
                   (std::strcmp(key, "end") == 0 && w.GetN() >= 2 && std::strcmp(w[1].GetText(), "solid") == 0)) {
            ApplyToFaceGroup(*this, AddFaceGroup(polygons.GetN(), polygons.GetArray(), -1), block);
            polygons.Set(0, nullptr);
            ++made;
            inSolid = false;
            c = 0;
        }
    }
    std::fclose(file);
    MakeConstEdgeFromFaceGroup();
    SetFileName(path);
    return 1;
}

int JdShell::LoadPa2(const char* path) {
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return 0;
    PartFileReader in(*this, file, path);
    in.Next();  // the file's header line
    BlockSettings block;
    bool inPoints = false;
    int c = 0;
    int64_t left = 0;
    KvArray<KvShellVertexHandle> outline;
    while (in.Next()) {
        if (!inPoints) {
            if (in.Line().GetLength() == 0) continue;
            if (block.Take(c, in.Line(), "ConstEdgeName") || c == 5 || c == 6) {
                ++c;
                continue;
            }
            const char first = in.Line()[0];
            if (first < '0' || first > '9') continue;
            left = IntOf(in.Line().GetText());
            // A block of no points is an empty outline: the next block follows.
            if (left <= 0) {
                in.Warn("an outline of no points");
                c = 0;
                continue;
            }
            inPoints = true;
            outline.Set(0, nullptr);
            continue;
        }
        const KvArray<KvString, 8>& w = in.Words();
        if (w.GetN() < 2) continue;
        double x = 0.0, y = 0.0;
        if (!Coordinate(w[0], x) || !Coordinate(w[1], y)) {
            in.Warn("a point needs two finite coordinates");
        } else if (KvShellVertexHandle v = in.Point(KvVec3(x, y, 0.0))) {
            outline.Append(v);
        }
        if (--left > 0) continue;
        int loop = 0;
        if (outline.GetN() >= 2 && outline[outline.GetN() - 1] == outline[0]) {
            outline.Delete(outline.GetN() - 1);
            loop = 1;
        }
        if (outline.GetN() > 0) ApplyToConstEdge(*this, AddConstEdge(outline.GetN(), outline.GetArray(), loop), block);
        inPoints = false;
        c = 0;
    }
    std::fclose(file);
    FillClosedOutlines(*this);
    return 1;
}
