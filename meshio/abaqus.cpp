// Abaqus input files: the reader of nodes and solid elements.

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/hash_table.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"

namespace {

struct SolidKind {
    const char* name;  // compared over its own length, so suffixed names (C3D8R) match
    int type;
    int nCorner;
    int corner[8];  // model corner k is element-line node corner[k] (0 = A1)
};

// First-order names are compared over four characters, second-order ones
// over five, so that C3D10 is not read as C3D1-anything.
constexpr SolidKind kSolidKinds[] = {
    {"C3D20", KVMESH_HEX, 8, {4, 5, 6, 7, 0, 1, 2, 3}},
    {"C3D10", KVMESH_TET, 4, {0, 1, 3, 2}},
    {"C3D15", KVMESH_PRISM, 6, {3, 4, 5, 0, 1, 2}},
    {"C3D13", KVMESH_PYRAMID, 5, {0, 3, 2, 1, 4}},
    {"C3D8", KVMESH_HEX, 8, {4, 5, 6, 7, 0, 1, 2, 3}},
    {"C3D4", KVMESH_TET, 4, {0, 1, 3, 2}},
    {"C3D6", KVMESH_PRISM, 6, {3, 4, 5, 0, 1, 2}},
    {"C3D5", KVMESH_PYRAMID, 5, {0, 3, 2, 1, 4}},
};

std::string Upper(std::string_view word) {
    std::string out(word);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        // A double-byte character passes whole.
        if ((c >= 129 && c <= 159) || c >= 224) {
            ++i;
            continue;
        }
        out[i] = static_cast<char>(std::toupper(c));
    }
    return out;
}

const SolidKind* ElementKind(const std::vector<std::string_view>& words) {
    for (size_t i = 1; i < words.size(); ++i) {
        std::string w = Upper(words[i]);
        if (w.rfind("TYPE=", 0) != 0) continue;
        std::string_view name = std::string_view(w).substr(5);
        for (const SolidKind& k : kSolidKinds)
            if (name.substr(0, std::char_traits<char>::length(k.name)) == k.name) return &k;
    }
    return nullptr;
}

}  // namespace

KVRESULT KvHexDominantMesh::LoadAbaqusInp(const char* path) {
    CleanUp();
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return KVERR;
    KvHashTable<KvMeshNodeHandle> nodeTable(256);
    nodeTable.EnableAutoResizing();
    KvMeshReadReport report("KvHexDominantMesh::LoadAbaqusInp()");
    KvMeshLineReader reader(file);
    std::string line;
    std::vector<std::string_view> w;
    enum { kNone, kNodes, kElements } state = kNone;
    const SolidKind* kind = nullptr;
    bool continued = false;  // the previous data line ended with a comma
    int64_t lineNumber = 0;
    while (reader.Read(line)) {
        ++lineNumber;
        KvMeshSplitWords(line, w, 64, true);
        if (w.empty()) continue;
        if (w[0][0] == '*') {
            continued = false;
            // "**" is a comment, also inside a data block.
            if (w[0].size() > 1 && w[0][1] == '*') continue;
            const std::string keyword = Upper(w[0]);
            kind = nullptr;
            if (keyword == "*NODE") {
                state = kNodes;
            } else if (keyword == "*ELEMENT" && (kind = ElementKind(w)) != nullptr) {
                state = kElements;
            } else {
                state = kNone;
            }
            continue;
        }
        // An element line that ends with a comma goes on in the next line,
        // which holds no element of its own.
        const bool isContinuation = continued;
        const size_t end = line.find_last_not_of(" \t\r");
        continued = state == kElements && end != std::string::npos && line[end] == ',';
        if (isContinuation) continue;
        if (state == kNodes) {
            if (w.size() < 4) continue;
            int32_t id;
            double x[3];
            if (!KvMeshParseInt(w[0], id) || !KvMeshParseReal(w[1], x[0]) || !KvMeshParseReal(w[2], x[1]) ||
                !KvMeshParseReal(w[3], x[2])) {
                report.Refuse(lineNumber, "node without a number and three finite coordinates");
                continue;
            }
            KvMeshNodeHandle existing;
            if (nodeTable.FindElement(static_cast<uint32_t>(id), &existing)) {
                report.Refuse(lineNumber, "node number given twice; the first one is kept");
                continue;
            }
            nodeTable.AddElement(static_cast<uint32_t>(id), AddNode(KvVec3(x[0], x[1], x[2])));
        } else if (state == kElements) {
            if (static_cast<int>(w.size()) < kind->nCorner + 1) continue;
            KvMeshNodeHandle a[8], node[8];
            bool found = true;
            for (int k = 0; k < kind->nCorner && found; ++k) {
                int32_t id;
                found = KvMeshParseInt(w[static_cast<size_t>(k) + 1], id) &&
                        nodeTable.FindElement(static_cast<uint32_t>(id), &a[k]) && !a[k].IsNull();
            }
            if (!found) continue;  // unknown nodes: skipped without a message
            for (int k = 0; k < kind->nCorner; ++k) node[k] = a[kind->corner[k]];
            AddElem3d(kind->type, node);
        }
    }
    const bool ok = !reader.Failed();
    std::fclose(file);
    report.Finish();
    return ok ? KVOK : KVERR;
}
