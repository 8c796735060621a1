// Abaqus input files: the reader of nodes and solid elements, and the
// writer of first- or second-order models with sets, surfaces and sections.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/hash_table.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"
#include "meshio/node_ids.h"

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
    KvMeshNodeIds nodeTable(256);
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
            nodeTable.Add(*this, id, KvVec3(x[0], x[1], x[2]), report, lineNumber, "node number");
        } else if (state == kElements) {
            if (static_cast<int>(w.size()) < kind->nCorner + 1) continue;
            KvMeshNodeHandle a[8], node[8];
            bool found = true;
            for (int k = 0; k < kind->nCorner && found; ++k) {
                int32_t id;
                found = KvMeshParseInt(w[static_cast<size_t>(k) + 1], id) && nodeTable.Find(id, a[k]);
            }
            if (!found) continue;  // unknown nodes: skipped without a message
            for (int k = 0; k < kind->nCorner; ++k) node[k] = a[kind->corner[k]];
            AddElem3d(kind->type, node);
        }
    }
    const bool ok = !reader.Failed() && !nodeTable.HasConflict();
    std::fclose(file);
    report.Finish();
    return ok ? KVOK : KVERR;
}

// ---- Writing ----------------------------------------------------------------

namespace {

// Corner orders of the element lines (model corners in the order written)
// and the edges whose mid nodes follow them at second order.
struct WrittenKind {
    int type;
    const char* name[2];  // first and second order
    int nCorner;
    int corner[8];
    int nMid;
    int mid[12][2];  // model corners of each mid node's edge
};

constexpr WrittenKind kHexKind = {KVMESH_HEX, {"C3D8", "C3D20"}, 8, {0, 3, 2, 1, 4, 7, 6, 5}, 12,
                                  {{0, 3}, {3, 2}, {2, 1}, {1, 0}, {4, 7}, {7, 6}, {6, 5}, {5, 4}, {0, 4}, {3, 7}, {2, 6}, {1, 5}}};
constexpr WrittenKind kTetKind = {KVMESH_TET, {"C3D4", "C3D10"}, 4, {0, 2, 1, 3}, 6,
                                  {{0, 2}, {2, 1}, {1, 0}, {0, 3}, {2, 3}, {1, 3}}};
constexpr WrittenKind kPrismKind = {KVMESH_PRISM, {"C3D6", "C3D15"}, 6, {0, 2, 1, 3, 5, 4}, 9,
                                    {{0, 2}, {2, 1}, {1, 0}, {3, 5}, {5, 4}, {4, 3}, {0, 3}, {2, 5}, {1, 4}}};
// A pyramid is the hexahedron's kin: its base is written like a hexahedron's
// bottom face, its apex last.
constexpr WrittenKind kPyramidKind = {KVMESH_PYRAMID, {"C3D5", "C3D13"}, 5, {0, 3, 2, 1, 4}, 8,
                                      {{0, 3}, {3, 2}, {2, 1}, {1, 0}, {0, 4}, {3, 4}, {2, 4}, {1, 4}}};

// Surface label S1.. of each face slot of the model's element tables.
int SurfaceLabel(int type, int face) {
    static const int tet[4] = {3, 2, 4, 1};
    switch (type) {
    case KVMESH_TET: return face >= 0 && face < 4 ? tet[face] : 0;
    case KVMESH_PRISM:
    case KVMESH_HEX:
    case KVMESH_PYRAMID: return face >= 0 && face < KvMeshNumFaceTable[type] ? face + 1 : 0;
    default: return 0;
    }
}

// Abaqus data lines carry at most 16 entries: an element line goes on in a
// continuation line after the number and 15 nodes.
constexpr int kEntriesPerLine = 16;

class AbaqusWriter {
public:
    // Triangles are always written with three nodes (S3R): their order,
    // order[0], is only checked by the caller.
    AbaqusWriter(KvHexDominantMesh& mesh, KvMeshFileWriter& out, const int order[5])
        : mesh_(mesh), out_(out), quadOrder_(order[1]), tetOrder_(order[2]), hexOrder_(order[3]),
          prismOrder_(order[4]) {}

    bool Write();

private:
    int OrderOf(int type) const {
        switch (type) {
        case KVMESH_TET: return tetOrder_;
        case KVMESH_PRISM: return prismOrder_;
        case KVMESH_HEX:
        case KVMESH_PYRAMID: return hexOrder_;
        default: return 1;
        }
    }
    int64_t NodeNumber(KvMeshNodeHandle h) const { return static_cast<int64_t>(mesh_.GetNodeSerialIndex(h)) + 1; }
    // The number of the mid node of the edge between a and b; 0 when none.
    int64_t MidNumber(KvMeshNodeHandle a, KvMeshNodeHandle b) const {
        KvMeshEdgeHandle edge;
        if (!mesh_.FindEdgeByNodes(edge, a, b)) return 0;
        const KvMeshEdge* e = mesh_.GetEdge(edge);
        return e && e->scratch > 0 ? e->scratch : 0;
    }
    void NumberList(const std::vector<int64_t>& numbers, int perLine) {
        for (size_t i = 0; i < numbers.size(); ++i) {
            out_.Printf("%6lld", static_cast<long long>(numbers[i]));
            const bool end = (i + 1) % static_cast<size_t>(perLine) == 0 || i + 1 == numbers.size();
            out_.Puts(end ? "\n" : ",");
        }
    }
    void ElementLine(int64_t number, const std::vector<int64_t>& node) {
        out_.Printf("%5lld", static_cast<long long>(number));
        for (size_t i = 0; i < node.size(); ++i) {
            if (i > 0 && i % kEntriesPerLine == kEntriesPerLine - 1) out_.Puts(",\n");
            out_.Printf(i % kEntriesPerLine == kEntriesPerLine - 1 ? "%6lld" : ",%6lld",
                        static_cast<long long>(node[i]));
        }
        out_.Puts("\n");
    }
    void MarkMidEdges();
    void WriteNodes();
    bool WriteSolids(const WrittenKind& kind);
    bool WriteShells();
    bool WriteSurfaces();
    void WriteNodeSets();

    KvHexDominantMesh& mesh_;
    KvMeshFileWriter& out_;
    int quadOrder_, tetOrder_, hexOrder_, prismOrder_;
    struct Group {
        KvMeshFaceGroupItem* item;
        std::vector<KvMeshElem2dHandle> faces;
        std::vector<int64_t> shells;  // numbers of the shell elements written for it
    };
    std::vector<Group> groups_;  // face groups with faces, in face-group order
    std::vector<std::pair<int64_t, KvVec3>> extraNode_;  // writer-local mid nodes
    int64_t nWrittenSolid_ = 0;
};

// Mid nodes exist only in the file: an edge that needs one and has none in
// the mesh gets a number after the mesh's nodes; the mesh is not changed.
// Edge scratch words hold the numbers while writing (0: none).
void AbaqusWriter::MarkMidEdges() {
    for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h))
        if (KvMeshEdge* e = mesh_.GetEdge(h)) e->scratch = 0;
    auto need = [&](KvMeshNodeHandle a, KvMeshNodeHandle b) {
        KvMeshEdgeHandle edge;
        if (!mesh_.FindEdgeByNodes(edge, a, b)) return;
        if (KvMeshEdge* e = mesh_.GetEdge(edge)) e->scratch = -1;
    };
    for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h)) {
        const KvMeshElem3d* el = mesh_.GetElem3d(h);
        if (!el || !KvMeshIsElem3dType(el->GetType()) || OrderOf(el->GetType()) != 2) continue;
        KvMeshNodeHandle m[KVMESH_MAX_NODE];
        el->GetNodeList(m);
        for (int k = 0; k < KvMeshNumEdgeTable[el->GetType()]; ++k)
            need(m[KvMeshEdgeTable[el->GetType()][k][0]], m[KvMeshEdgeTable[el->GetType()][k][1]]);
    }
    if (quadOrder_ == 2) {
        for (const Group& g : groups_) {
            if (g.item->payload.shellElemFlag != 1) continue;
            for (KvMeshElem2dHandle f : g.faces) {
                const KvMeshElem2d* face = mesh_.GetElem2d(f);
                if (!face || face->GetType() != KVMESH_QUAD) continue;
                KvMeshNodeHandle n[4];
                face->GetNodeList(n);
                for (int k = 0; k < 4; ++k) need(n[k], n[(k + 1) % 4]);
            }
        }
    }
    int64_t next = static_cast<int64_t>(mesh_.GetNumNode()) + 1;
    for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h)) {
        KvMeshEdge* e = mesh_.GetEdge(h);
        if (!e || e->scratch != -1) continue;
        // A mid node the mesh already carries (a live node) is used as it is.
        const KvMeshNodeHandle mid = e->GetNumMidNode(&mesh_) > 0 ? e->GetMidNode(&mesh_, 0) : KvMeshNodeHandle();
        if (!mid.IsNull() && mesh_.GetNodeSerialIndex(mid) >= 0) {
            e->scratch = static_cast<int32_t>(NodeNumber(mid));
            continue;
        }
        const KvVec3& a = mesh_.GetNodePosition(e->node[0]);
        const KvVec3& b = mesh_.GetNodePosition(e->node[1]);
        extraNode_.emplace_back(next, KvVec3((a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5));
        e->scratch = static_cast<int32_t>(next++);
    }
}

void AbaqusWriter::WriteNodes() {
    // Thirteen digits: five decimals would merge the nodes of small parts.
    // A field stays within 20 characters, the most some solvers read of it.
    auto line = [&](int64_t k, const KvVec3& p) {
        out_.Printf("%7lld,%s,%s,%s\n", static_cast<long long>(k), KvMeshFormatExponent3("%.12E", p.x).c_str(),
                    KvMeshFormatExponent3("%.12E", p.y).c_str(), KvMeshFormatExponent3("%.12E", p.z).c_str());
    };
    int64_t k = 0;
    for (KvMeshNodeHandle h = mesh_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh_.FindNextNode(h))
        line(++k, mesh_.GetNodePosition(h));
    for (const auto& [number, p] : extraNode_) line(number, p);
}

bool AbaqusWriter::WriteSolids(const WrittenKind& kind) {
    const int order = OrderOf(kind.type);
    bool head = false;
    for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h)) {
        const KvMeshElem3d* el = mesh_.GetElem3d(h);
        if (!el || el->GetType() != kind.type) continue;
        if (!head) {
            out_.Printf("*Element, type=%s\n", kind.name[order - 1]);
            head = true;
        }
        KvMeshNodeHandle m[KVMESH_MAX_NODE];
        el->GetNodeList(m);
        std::vector<int64_t> node;
        for (int k = 0; k < kind.nCorner; ++k) node.push_back(NodeNumber(m[kind.corner[k]]));
        if (order == 2) {
            for (int k = 0; k < kind.nMid; ++k) {
                const int64_t mid = MidNumber(m[kind.mid[k][0]], m[kind.mid[k][1]]);
                if (mid <= 0) return false;
                node.push_back(mid);
            }
        }
        ElementLine(static_cast<int64_t>(mesh_.elem3dStore.GetSerialIndex(h)) + 1, node);
        ++nWrittenSolid_;
    }
    return true;
}

bool AbaqusWriter::WriteShells() {
    int64_t number = static_cast<int64_t>(mesh_.GetNumElem3d());
    // Shell numbers by face, in the scratch word of each face (0: none).
    for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h))
        if (KvMeshElem2d* f = mesh_.GetElem2d(h)) f->scratch = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const int type = pass == 0 ? KVMESH_TRI : KVMESH_QUAD;
        // The block line only when elements follow: an empty block of a
        // kind a solver lacks (S3R in CalculiX) would stop the whole deck.
        bool head = false;
        for (Group& g : groups_) {
            if (g.item->payload.shellElemFlag != 1) continue;
            for (KvMeshElem2dHandle h : g.faces) {
                KvMeshElem2d* f = mesh_.GetElem2d(h);
                if (!f || f->GetType() != type) continue;
                int n = 0;
                KvMeshNodeHandle corner[4];
                if (mesh_.IsBoundaryElem2d(h)) {
                    // The face as its element sees it, the normal pointing out.
                    if (!mesh_.GetOrientedNodeListOfBoundaryElem2d(n, corner, h)) return false;
                } else {
                    n = f->GetNodeList(corner);
                }
                std::vector<int64_t> node;
                for (int k = 0; k < n; ++k) node.push_back(NodeNumber(corner[k]));
                if (type == KVMESH_QUAD && quadOrder_ == 2) {
                    for (int k = 0; k < 4; ++k) {
                        const int64_t mid = MidNumber(corner[k], corner[(k + 1) % 4]);
                        if (mid <= 0) {
                            KvErrorPrintf("Error while writing a quad.\n");
                            return false;
                        }
                        node.push_back(mid);
                    }
                }
                if (!head) {
                    out_.Puts(pass == 0        ? "*Element, type=S3R\n"
                              : quadOrder_ == 2 ? "*Element, type=S8R\n"
                                                : "*Element, type=S4R\n");
                    head = true;
                }
                ElementLine(++number, node);
                f->scratch = static_cast<int32_t>(number);
                g.shells.push_back(number);
            }
        }
    }
    return true;
}

bool AbaqusWriter::WriteSurfaces() {
    int n = 0;
    for (const Group& g : groups_) {
        ++n;
        std::vector<int64_t> side[7];
        std::vector<int64_t> flat;
        for (KvMeshElem2dHandle h : g.faces) {
            const KvMeshElem2d* f = mesh_.GetElem2d(h);
            if (!f) continue;
            if (f->elem3dList.GetN() == 0) {
                if (f->scratch <= 0) {
                    KvErrorPrintf("ID not found for el2d key %d\n", static_cast<int>(f->searchKey));
                    return false;
                }
                flat.push_back(f->scratch);
                continue;
            }
            const KvMeshElem3dHandle eh = f->elem3dList[0];
            const KvMeshElem3d* el = mesh_.GetElem3d(eh);
            if (!el) continue;
            for (int k = 0; k < el->GetNumFace(); ++k) {
                if (el->face[k] != h) continue;
                const int label = SurfaceLabel(el->GetType(), k);
                if (label > 0) side[label].push_back(static_cast<int64_t>(mesh_.elem3dStore.GetSerialIndex(eh)) + 1);
                break;
            }
        }
        for (int k = 1; k <= 6; ++k) {
            if (side[k].empty()) continue;
            out_.Printf("*Elset, elset=ElemForFaceGroup%03d_S%d, internal, instance=kvmeshinst\n", n, k);
            NumberList(side[k], 16);
        }
        if (!flat.empty()) {
            out_.Printf("*Elset, elset=ElemForFaceGroup%03d_2D, internal, instance=kvmeshinst\n", n);
            NumberList(flat, 16);
        }
        out_.Printf("*Surface, type=ELEMENT, name=Surface%03d\n", n);
        for (int k = 1; k <= 6; ++k)
            if (!side[k].empty()) out_.Printf("ElemForFaceGroup%03d_S%d, S%d\n", n, k, k);
        if (!flat.empty()) out_.Printf("ElemForFaceGroup%03d_2D, 1\n", n);
    }
    return true;
}

void AbaqusWriter::WriteNodeSets() {
    int n = 0;
    for (const Group& g : groups_) {
        ++n;
        std::vector<int64_t> nodes;
        for (KvMeshElem2dHandle h : g.faces) {
            const KvMeshElem2d* f = mesh_.GetElem2d(h);
            if (!f) continue;
            KvMeshNodeHandle corner[4];
            const int k = f->GetNodeList(corner);
            for (int i = 0; i < k; ++i) {
                nodes.push_back(NodeNumber(corner[i]));
                if (const int64_t mid = MidNumber(corner[i], corner[(i + 1) % k]); mid > 0) nodes.push_back(mid);
            }
        }
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        if (nodes.empty()) continue;
        out_.Printf("*NSET, NSET=NodeForFaceGroup%03d, instance=kvmeshinst\n", n);
        NumberList(nodes, 16);
    }
    int j = 0;
    for (auto* g = mesh_.FindNextNodeGroup(nullptr); g; g = mesh_.FindNextNodeGroup(g)) {
        ++j;
        KvArray<KvMeshNodeHandle> list;
        if (!mesh_.GetNodeGroupNodeList(list, g) || list.GetN() == 0) continue;
        std::vector<int64_t> nodes;
        for (int64_t i = 0; i < list.GetN(); ++i) nodes.push_back(NodeNumber(list[i]));
        out_.Printf("*Nset, nset=NodeSet%03d, internal, instance=kvmeshinst\n", j);
        NumberList(nodes, 16);
    }
}

bool AbaqusWriter::Write() {
    // Face groups in face-group order, each with its faces in face order; a
    // group without faces gets no number.
    std::map<int32_t, std::vector<KvMeshElem2dHandle>> faces;
    for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h))
        if (const KvMeshElem2d* f = mesh_.GetElem2d(h); f && f->faceGroupId >= 0) faces[f->faceGroupId].push_back(h);
    for (auto* g = mesh_.FindNextFaceGroup(nullptr); g; g = mesh_.FindNextFaceGroup(g)) {
        auto it = faces.find(g->payload.id);
        if (it == faces.end()) continue;
        groups_.push_back(Group{g, std::move(it->second), {}});
        faces.erase(it);  // a second record of the same id gets no faces
    }

    out_.Puts("*Heading\n** Job name: ilt0 Model name: Model-1\n**\n** PARTS\n**\n*Part, name=kvmeshpart\n*End Part\n"
              "**\n** ASSEMBLY\n**\n*Assembly, name=Assembly\n**  \n*Instance, name=kvmeshinst, part=kvmeshpart\n"
              "*Node\n");
    mesh_.Encache();
    MarkMidEdges();
    WriteNodes();
    for (const WrittenKind* kind : {&kHexKind, &kTetKind, &kPrismKind, &kPyramidKind})
        if (!WriteSolids(*kind)) return false;
    if (!WriteShells()) return false;

    const int64_t nSolid = mesh_.GetNumElem3d();
    if (nWrittenSolid_ == nSolid) {
        out_.Printf("*Elset, elset=SOLIDELEM, internal, generate\n     1,%7lld,      1\n", static_cast<long long>(nSolid));
    } else {
        // Some element numbers are not used (elements of no kind): list the
        // written ones.
        std::vector<int64_t> numbers;
        for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h))
            if (const KvMeshElem3d* el = mesh_.GetElem3d(h); el && KvMeshIsElem3dType(el->GetType()))
                numbers.push_back(static_cast<int64_t>(mesh_.elem3dStore.GetSerialIndex(h)) + 1);
        out_.Puts("*Elset, elset=SOLIDELEM, internal\n");
        NumberList(numbers, 16);
    }
    out_.Puts("*Solid Section, elset=SOLIDELEM, material=Steel\n1.,\n");
    bool anyShell = false;
    int k = 0;
    for (const Group& g : groups_) {
        if (g.shells.empty()) continue;
        anyShell = true;
        ++k;
        out_.Printf("*Elset, elset=SHELLELEM%03d, internal\n", k);
        NumberList(g.shells, 8);
        out_.Printf("*Shell Section, elset=SHELLELEM%03d, material=wall\n0.15,5\n", k);
    }
    out_.Puts("*End Instance\n");
    if (!WriteSurfaces()) return false;
    WriteNodeSets();
    out_.Puts("*End Assembly\n*Material, Name=Steel\n*Elastic\n210000, 0.3\n");
    // The shell sections' material must be defined for the deck to be read.
    if (anyShell) out_.Puts("*Material, Name=wall\n*Elastic\n210000, 0.3\n");
    return true;
}

}  // namespace

KVRESULT KvHexDominantMesh::SaveAbaqusInp(const char* path, int triOrder, int quadOrder, int tetOrder, int hexOrder,
                                          int prismOrder) {
    const int order[5] = {triOrder, quadOrder, tetOrder, hexOrder, prismOrder};
    for (int o : order) {
        if (o != 1 && o != 2) {
            KvErrorPrintf("Order must be 1 or 2\n");
            return KVERR;
        }
    }
    // Seven-node elements have no Abaqus kind; leaving them out would leave
    // holes in a file that reports success.
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        if (const KvMeshElem3d* el = GetElem3d(h); el && el->GetType() == KVMESH_HEX7) {
            KvErrorPrintf("KvHexDominantMesh::SaveAbaqusInp()\n");
            KvErrorPrintf("  Seven-node elements cannot be written.\n");
            return KVERR;
        }
    }
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    AbaqusWriter writer(*this, out, order);
    if (!writer.Write()) {
        out.Abandon();
        return KVERR;
    }
    return out.Close() ? KVOK : KVERR;
}
