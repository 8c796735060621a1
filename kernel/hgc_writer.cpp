// The surface as HGC nodes and elements, and its const edges as the named
// boundary groups of the HBS file beside it, each segment tied to the
// element on its edge.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/file_name.h"
#include "foundation/output_file.h"
#include "foundation/text_stream.h"
#include "kernel/exponent_field.h"
#include "kernel/polygon_output.h"
#include "kernel/shell_group.h"

namespace {

// Returned by value, so c_str() on the result stays valid until the end of the Printf call that
// uses it.
std::string Field(int width, int decimals, double value) {
    KvString s;
    KvFormatExponentField(s, width, decimals, value);
    return s.GetText();
}

// Remembers whether any line failed, so the writer can print without testing each call and ask
// once at the end.
class HgcLines {
public:
    explicit HgcLines(KvOutputFile& file) : out_(file) {}
    template <typename... Args>
    void Printf(const char* fmt, Args... args) {
        // The print stands before ok_ in the condition, so later lines are still attempted after a
        // failure, and ok_ never returns to true.
        ok_ = out_.Printf(fmt, args...) && ok_;
    }
    void Puts(const std::string& text) { ok_ = out_.Puts(text.c_str()) && ok_; }
    bool Ok() const { return ok_; }

private:
    KvTextFileOutputStream out_;
    bool ok_ = true;
};

// A failed line is passed on through Fail() before Commit(), whose result decides success.
bool Finish(KvOutputFile& file, const HgcLines& lines) {
    if (!lines.Ok()) file.Fail();
    return file.Commit();
}

// A const edge's vertices, the first again at the end of a loop; empty for
// a const edge of no vertex.
KvArray<KvShellVertexHandle> SegmentList(const JdShell& s, KvShellConstEdgeHandle ce) {
    // A loop of vertices 5, 7, 9 comes out as 5, 7, 9, 5, so the number of segments is the list
    // length less one for loops and open edges alike.
    KvArray<KvShellVertexHandle> list;
    int loop = 0;
    s.GetConstEdge(list, loop, ce);
    if (loop == 1 && list.GetN() > 0) list.Append(list[0]);
    return list;
}

}  // namespace

// Returns 1 only when both files were committed. The HGC file is committed before the HBS file is
// opened, so a failure in the second leaves the first in place.
int JdShell::SaveHgc(const char* path) {
    KvOutputFile hgc;
    if (!path || !hgc.Open(path)) return 0;
    shl.Encache();
    // Polygons of other than three or four corners go as triangles; an edge
    // names the first element of its first polygon.
    std::vector<std::string> elements;
    std::unordered_map<KvShellPolygonHandle, int64_t> firstElement;
    KvSword sword;
    // Element lines are built before anything is printed, because the header needs their count and
    // a divided polygon adds more than one.
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        JdForEachOutputElement(shl, p, sword, [&](int corners, const int64_t* node) {
            const int64_t e = static_cast<int64_t>(elements.size()) + 1;
            // emplace leaves an existing entry alone, so a polygon written as elements 12, 13 and
            // 14 keeps 12.
            firstElement.emplace(p, e);
            char field[32];
            std::string line;
            std::snprintf(field, sizeof field, "%8lld", static_cast<long long>(e));
            line += field;
            std::snprintf(field, sizeof field, "%8d%8d", corners == 3 ? 211 : 221, 0);
            line += field;
            for (int k = 0; k < corners; ++k) {
                std::snprintf(field, sizeof field, "%8lld", static_cast<long long>(node[k]));
                line += field;
            }
            elements.push_back(line + "\n");
        });

    HgcLines out(hgc);
    out.Puts(".HGC File Created by TESSARIN Hex-Dominant Mesher\nNUMNP   NUMEL\n");
    out.Printf("%8lld%8lld\n", static_cast<long long>(shl.GetNumVertex()), static_cast<long long>(elements.size()));
    out.Puts("X0          Y0          Z0          CX          CY          CZ\n");
    const std::string zero = Field(10, 3, 0.0);
    out.Printf("%s  %s  %s  %s  %s  %s\n", zero.c_str(), zero.c_str(), zero.c_str(), zero.c_str(), zero.c_str(),
               zero.c_str());
    out.Puts("NODE      X                   Y                   Z\n");
    int64_t n = 0;
    // Nodes are numbered from 1 in the order of this walk. The HBS segments name a vertex by its
    // id plus one, so the two files agree only while ids follow the same order.
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) {
        const KvVec3& p = v->payload.GetPosition();
        out.Printf("%8lld  %s  %s  %s\n", static_cast<long long>(++n), Field(18, 11, p.x).c_str(),
                   Field(18, 11, p.y).c_str(), Field(18, 11, p.z).c_str());
    }
    out.Puts("ELEMENT TYPE    PROPER  G1      G2      G3      G4      G5      G6      G7      G8\n");
    for (const std::string& line : elements) out.Puts(line);
    if (!Finish(hgc, out)) return 0;

    KvString hbsName(path);
    // The boundary file takes the same name with another extension, as part.hgc gives part.hbs.
    KvReplaceExtension(hbsName, "hbs");
    KvOutputFile hbs;
    if (!hbs.Open(hbsName.GetText())) return 0;
    HgcLines bnd(hbs);
    bnd.Puts(".HBS File Created by TESSARIN Facetwork\nNUMBR\n");
    // Only const edges with a vertex make a group.
    int64_t groups = 0;
    // The const edges are walked three times: for the count, for the names and for the segments.
    // Each walk must skip the same empty ones, or the group numbers would no longer match the
    // names.
    for (KvShellConstEdgeHandle ce = FindNextConstEdge(nullptr); ce; ce = FindNextConstEdge(ce))
        if (SegmentList(*this, ce).GetN() > 0) ++groups;
    bnd.Printf("%8lld\n", static_cast<long long>(groups));
    bnd.Puts("NUMSF     NAME\n");
    int unnamed = 0;
    for (KvShellConstEdgeHandle ce = FindNextConstEdge(nullptr); ce; ce = FindNextConstEdge(ce)) {
        const KvArray<KvShellVertexHandle> list = SegmentList(*this, ce);
        if (list.GetN() == 0) continue;
        const char* label = GetConstEdgeLabel(ce);
        KvString name;
        // A null label and an empty one are treated alike. The counter advances only here, so the
        // first two unlabelled edges become UNNAMED001 and UNNAMED002 wherever they stand among
        // labelled ones.
        if (label && *label)
            name.Set(label);
        else
            name.Printf("UNNAMED%03d", ++unnamed);
        bnd.Printf("%8lld  %s\n", static_cast<long long>(list.GetN() - 1), name.GetText());
    }
    bnd.Puts("GRP NUM G1      G2      ELEMENT\n");
    int64_t g = 0;
    for (KvShellConstEdgeHandle ce = FindNextConstEdge(nullptr); ce; ce = FindNextConstEdge(ce)) {
        const KvArray<KvShellVertexHandle> list = SegmentList(*this, ce);
        if (list.GetN() == 0) continue;
        ++g;
        // A const edge of one vertex keeps its group with a segment count of 0 and writes no line
        // here.
        for (int64_t i = 0; i + 1 < list.GetN(); ++i) {
            // The element stays -1 for a segment that no polygon uses.
            int64_t element = -1;
            const KvShellPolygonView users = searchTable.FindPolygonListByEdge(&shl, list[i], list[i + 1]);
            if (users && users->GetN() > 0) {
                const auto found = firstElement.find((*users)[0]);
                if (found != firstElement.end()) element = found->second;
            }
            bnd.Printf("%4lld%4d%8d%8d%8lld\n", static_cast<long long>(g), 2, shl.GetVertexIdFromHandle(list[i]) + 1,
                       shl.GetVertexIdFromHandle(list[i + 1]) + 1, static_cast<long long>(element));
        }
    }
    return Finish(hbs, bnd) ? 1 : 0;
}
