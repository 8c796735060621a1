// The mesh loader: reader chosen by the file name's extension, and the MSH
// and FGRID volume readers.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "foundation/text.h"
#include "foundation/text_stream.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"
#include "meshio/mesh_file.h"
#include "meshio/node_ids.h"

namespace {

// The text from the last "." of the whole name, lower-cased; empty without a dot.
std::string Extension(const char* name) {
    std::string_view n(name ? name : "");
    // The search covers the whole path, so a dot in a folder name counts when the file name has
    // none: "run.1/mesh" gives ".1/mesh", which LoadGeneral treats as an unknown type.
    const size_t dot = n.rfind('.');
    if (dot == std::string_view::npos) return std::string();
    KvString ext;
    ext.Set(static_cast<int64_t>(n.size() - dot), n.data() + dot);
    ext.Uncapitalize();
    return std::string(ext.GetText(), static_cast<size_t>(ext.GetLength()));
}

}  // namespace

// Picks the reader by extension. The bulk store reaches the MS3 branch alone; the other formats
// put their elements into the mesh itself. A null name gives an empty extension and ends in the
// unknown-type branch, so it does not get as far as fopen here.
KVRESULT KvHexDominantMesh::LoadGeneral(const char* name, KvBulkElem3dStore* bulk) {
    const std::string ext = Extension(name);
    KVRESULT result = KVERR;
    if (ext == ".ms3" || ext == ".dat") {
        KvPrintf("Loading .MS3\n");
        FILE* file = std::fopen(name, "r");
        if (!file) return KVERR;
        KvTextFileInputStream stream(file);
        result = ReadMs3(stream, bulk, 0);
        // A read error can end the line loop just as the end of the file does, so the stream's
        // error flag is tested before the file is closed and overrides a result that looked good.
        if (std::ferror(file)) result = KVERR;
        std::fclose(file);
    } else if (ext == ".msh") {
        KvPrintf("Loading .MSH\n");
        result = LoadMsh(name);
    } else if (ext == ".srf" || ext == ".srm") {
        KvPrintf("Loading .SRF/.SRM\n");
        result = LoadSrfOrSrm(name, 0);
    } else if (ext == ".fdneut") {
        KvPrintf("Loading FIDAP FDNEUT\n");
        result = LoadFidapNeutral(name);
    } else if (ext == ".inp") {
        KvPrintf("Loading Abaqus INP\n");
        result = LoadAbaqusInp(name);
    } else if (ext == ".nas") {
        KvPrintf("Loading Nastran\n");
        result = LoadNastran(name);
    } else if (ext == ".fgrid") {
        KvPrintf("Loading FGRID\n");
        result = LoadFgrid(name);
    } else {
        KvErrorPrintf("KvHexDominantMesh::LoadGeneral\n");
        KvErrorPrintf("  Unknown file type.\n");
        return KVERR;
    }
    // The name is recorded after a successful read only, so a failed load does not claim the file
    // as the source of the mesh.
    if (result) fileName.Set(name);
    return result;
}

// ---- SRF and SRM ------------------------------------------------------------

KVRESULT KvHexDominantMesh::LoadSrfOrSrm(const char* name, int append) {
    // The file is first read into a temporary shell with its extra data beside it, and
    // LoadFromShell then builds the mesh from the two. The append value is handed on unchanged to
    // that second step.
    KvShell shell;
    KvShlExtInfo store;
    KVRESULT result = KVERR;
    if (KvShellLoadSrm(shell, store, name)) result = LoadFromShell(*this, shell, store, append) ? KVOK : KVERR;
    // Reached on failure too, so a partly read shell is emptied in the same way as one that was
    // converted.
    shell.CleanUp();
    shell.CollectGarbage();
    return result;
}

// ---- MSH --------------------------------------------------------------------

namespace {

// One row per element kind, found by the node count of the line. For the pyramid {3, 2, 1, 0, 4},
// a line with labels a b c d e gives the corners d c b a e: the base runs the other way round and
// the apex stays last.
struct MshKind {
    int nNode;
    int type;
    int order[8];  // model corner k is label F(order[k] + 1) of the line
};

// The labels' corners in the model's order; every kind is the line's
// element seen from the other side.
constexpr MshKind kMshKinds[] = {
    {4, KVMESH_TET, {1, 0, 2, 3}},
    {5, KVMESH_PYRAMID, {3, 2, 1, 0, 4}},
    {6, KVMESH_PRISM, {2, 1, 0, 5, 4, 3}},
    {8, KVMESH_HEX, {3, 2, 1, 0, 7, 6, 5, 4}},
};

}  // namespace

// The mesh is emptied before the file is opened, so a name that cannot be opened leaves an empty
// mesh behind. Refused lines are reported and skipped; they do not make the load fail.
KVRESULT KvHexDominantMesh::LoadMsh(const char* name) {
    CleanUp();
    FILE* file = name ? std::fopen(name, "r") : nullptr;
    if (!file) return KVERR;
    KvMeshNodeIds label(65533);
    KvMeshReadReport report("KvHexDominantMesh::LoadMsh()");
    KvMeshLineReader reader(file);
    std::string line;
    std::vector<std::string_view> w;
    int64_t number = 0;
    while (reader.Read(line)) {
        ++number;
        KvMeshSplitWords(line, w, 64);
        if (w.empty()) continue;
        if (w[0] == "nod" || w[0] == "NOD") {
            int32_t id;
            double x[3];
            if (w.size() < 5 || !KvMeshParseInt(w[1], id) || !KvMeshParseReal(w[2], x[0]) ||
                !KvMeshParseReal(w[3], x[1]) || !KvMeshParseReal(w[4], x[2])) {
                report.Refuse(number, "node without a label and three finite coordinates");
                continue;
            }
            label.Add(*this, id, KvVec3(x[0], x[1], x[2]), report, number, "node label");
        } else if (w[0] == "el3" || w[0] == "EL3") {
            int32_t n;
            // The word after the keyword is not read; the count is the third word and the labels
            // start at the fourth.
            if (w.size() < 3 || !KvMeshParseInt(w[2], n)) {
                report.Refuse(number, "element without a node count");
                continue;
            }
            // The count alone decides the kind, so 4, 5, 6 and 8 are the accepted values. A line
            // with 7 nodes, for example, is named in a message and skipped.
            const MshKind* kind = nullptr;
            for (const MshKind& k : kMshKinds)
                if (k.nNode == n) kind = &k;
            if (!kind) {
                KvErrorPrintf("Ignored unknown element type. %d\n", n);
                continue;
            }
            // This test has to follow the search for the kind: by now n is one of the table's
            // counts, so the sum is positive and the cast is sound. A hexahedron needs 3 + 8 = 11
            // words.
            if (w.size() < static_cast<size_t>(3 + n)) {
                report.Refuse(number, "element with fewer labels than its node count");
                continue;
            }
            KvMeshNodeHandle node[8];
            // Labels are looked up as the line is read, so a node line must stand above the
            // elements that use it. The loop stops at the first label that is unreadable or
            // unknown, and the whole element is then dropped.
            bool found = true;
            for (int k = 0; k < n && found; ++k) {
                int32_t id;
                found = KvMeshParseInt(w[static_cast<size_t>(3 + kind->order[k])], id) && label.Find(id, node[k]);
            }
            if (found) AddElem3d(kind->type, node);  // unknown labels: skipped without a message
        }
    }
    // A read error or a label conflict turns the load into a failure, though the nodes and
    // elements made so far stay in the mesh.
    const bool ok = !reader.Failed() && !label.HasConflict();
    std::fclose(file);
    report.Finish();
    return ok ? KVOK : KVERR;
}

// ---- FGRID ------------------------------------------------------------------

namespace {

// Numbers of the FGRID blocks. A block may run over any number of lines
// and ends at a line end: numbers left on its last line are not used.
class FgridBlocks {
public:
    explicit FgridBlocks(KvMeshLineReader& reader) : reader_(reader) {}

    // Reads lines until at least n numbers have come since the call; false
    // at the end of the file or at a word that is not a number.
    template <typename T, typename Parse>
    bool Read(std::vector<T>& out, size_t n, Parse parse) {
        out.clear();
        std::string line;
        std::vector<std::string_view> w;
        // With n = 0 the loop does not run and no line is consumed, so a block with a zero count
        // must have no line of its own in the file.
        while (out.size() < n) {
            if (!reader_.Read(line)) return false;
            KvMeshSplitWords(line, w, SIZE_MAX, true);
            // The whole line is parsed, including words beyond the n that are needed, so an
            // unreadable word at the end of a block's last line fails the block as well.
            for (std::string_view word : w) {
                T v;
                if (!parse(word, v)) return false;
                out.push_back(v);
            }
        }
        // Cuts the surplus of the last line. For n = 3 and lines holding 2 and 4 numbers, six are
        // gathered, three are kept, and the next block starts on a fresh line.
        out.resize(n);
        return true;
    }

private:
    KvMeshLineReader& reader_;
};

bool ParseIndex(std::string_view w, int64_t& v) { return KvMeshParseInt64(w, v); }
bool ParseCoordinate(std::string_view w, double& v) { return KvMeshParseReal(w, v); }

}  // namespace

// Reads the counts, then the blocks in fixed order: all x, all y, all z, triangle corners,
// triangle ids, tetrahedron corners. The present mesh is kept until the header has been accepted;
// a fault after that leaves a partly built mesh and returns KVERR.
KVRESULT KvHexDominantMesh::LoadFgrid(const char* name) {
    FILE* file = name ? std::fopen(name, "r") : nullptr;
    if (!file) return KVERR;
    KvMeshLineReader reader(file);
    std::string line;
    std::vector<std::string_view> w;
    int64_t n = 0, nTri = 0, nTet = 0;
    if (!reader.Read(line)) {
        std::fclose(file);
        return KVERR;
    }
    KvMeshSplitWords(line, w, 3, true);
    // The INT32_MAX limit also keeps the products below in range: 4 * nTet is at most about 8.6e9,
    // far inside 64 bits.
    if (w.size() < 3 || !KvMeshParseInt64(w[0], n) || !KvMeshParseInt64(w[1], nTri) ||
        !KvMeshParseInt64(w[2], nTet) || n < 0 || nTri < 0 || nTet < 0 || n > INT32_MAX || nTri > INT32_MAX ||
        nTet > INT32_MAX) {
        std::fclose(file);
        return KVERR;
    }
    CleanUp();
    // The header's counts only say how far to read: storage grows with the
    // numbers that really come, so a false header cannot reserve memory.
    FgridBlocks blocks(reader);
    bool ok = true;
    auto fail = [&](const char* why) {
        KvErrorPrintf("KvHexDominantMesh::LoadFgrid()\n");
        KvErrorPrintf("  %s.\n", why);
        ok = false;
    };
    std::vector<double> x, y, z;
    if (!blocks.Read(x, static_cast<size_t>(n), ParseCoordinate) ||
        !blocks.Read(y, static_cast<size_t>(n), ParseCoordinate) ||
        !blocks.Read(z, static_cast<size_t>(n), ParseCoordinate))
        fail("Coordinates missing or unreadable");
    std::vector<KvMeshNodeHandle> node;
    // One entry per coordinate triple, whatever AddNode returns, so that node[i] stays the file's
    // node i + 1.
    for (size_t i = 0; ok && i < x.size(); ++i) node.push_back(AddNode(KvVec3(x[i], y[i], z[i])));

    std::vector<int64_t> index;
    std::vector<KvMeshElem2dHandle> tri;
    if (ok && !blocks.Read(index, static_cast<size_t>(3 * nTri), ParseIndex)) fail("Triangles missing or unreadable");
    for (size_t t = 0; ok && t < static_cast<size_t>(nTri); ++t) {
        KvMeshNodeHandle corner[3];
        for (int k = 0; k < 3; ++k) {
            // File numbers start at 1: number 1 becomes index 0, and number 0 becomes -1 and is
            // refused.
            const int64_t i = index[3 * t + static_cast<size_t>(k)] - 1;
            if (i < 0 || i >= n) {
                fail("Triangle node number out of range");
                break;
            }
            corner[k] = node[static_cast<size_t>(i)];
        }
        if (ok) tri.push_back(AddElem2d(KVMESH_TRI, corner));
    }

    std::vector<int64_t> id;
    if (ok && !blocks.Read(id, static_cast<size_t>(nTri), ParseIndex)) fail("Boundary ids missing or unreadable");
    if (ok) {
        std::vector<std::pair<int64_t, size_t>> order;
        // Triangles with a negative id, or with INT32_MAX, stay in the mesh but join no group.
        // Position t ties the id to its triangle, which is why tri also holds the null handles.
        for (size_t t = 0; t < tri.size(); ++t)
            if (!tri[t].IsNull() && id[t] >= 0 && id[t] < INT32_MAX) order.emplace_back(id[t], t);
        // Sorting by id and then by position brings each group together in file order. Ids 7, 3, 7
        // give the pairs (3,1), (7,0), (7,2): group 3 gets triangle 1, and group 7 gets triangles
        // 0 and 2.
        std::sort(order.begin(), order.end());
        for (size_t i = 0; i < order.size();) {
            std::vector<KvMeshElem2dHandle> run;
            size_t j = i;
            for (; j < order.size() && order[j].first == order[i].first; ++j) run.push_back(tri[order[j].second]);
            AddFaceGroup(static_cast<int>(run.size()), run.data(), static_cast<int32_t>(order[i].first));
            i = j;
        }
    }

    if (ok && !blocks.Read(index, static_cast<size_t>(4 * nTet), ParseIndex)) fail("Tetrahedra missing or unreadable");
    for (size_t t = 0; ok && t < static_cast<size_t>(nTet); ++t) {
        KvMeshNodeHandle corner[4];
        for (int k = 0; k < 4; ++k) {
            const int64_t i = index[4 * t + static_cast<size_t>(k)] - 1;
            if (i < 0 || i >= n) {
                fail("Tetrahedron node number out of range");
                break;
            }
            corner[k] = node[static_cast<size_t>(i)];
        }
        if (!ok) break;
        // Exchanging two corners turns the orientation of the tetrahedron round: file corners a b
        // c d are added as a b d c.
        std::swap(corner[2], corner[3]);
        AddElem3d(KVMESH_TET, corner);
    }
    if (reader.Failed()) ok = false;
    std::fclose(file);
    return ok ? KVOK : KVERR;
}
