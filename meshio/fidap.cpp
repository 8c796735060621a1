// FIDAP neutral files: the reader of nodes and element groups.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/hash_table.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"

namespace {

// The element kinds of a group by its GEOMETRY value and NODES count.
// Element lines carry at most nine node numbers; longer elements go on in
// continuation lines. `corner` picks the corners from the node list in the
// order the first-order reading takes them (F1, F2, ...).
struct GroupKind {
    int geometry;
    int nNode;
    int type;
    int nCorner;
    int corner[8];
    int model[8];  // model corner k is corner model[k] of that list
};

constexpr GroupKind kGroupKinds[] = {
    {1, 4, KVMESH_QUAD, 4, {0, 1, 2, 3}, {3, 2, 1, 0}},
    {2, 3, KVMESH_TRI, 3, {0, 1, 2}, {2, 1, 0}},
    {3, 8, KVMESH_HEX, 8, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 5, 4, 2, 3, 7, 6}},
    {4, 6, KVMESH_PRISM, 6, {0, 1, 2, 3, 4, 5}, {2, 1, 0, 5, 4, 3}},
    {5, 4, KVMESH_TET, 4, {0, 1, 2, 3}, {2, 1, 0, 3}},
    // Second order as the writer puts it out: corners among the mid and
    // centre nodes.
    {1, 9, KVMESH_QUAD, 4, {0, 2, 4, 6}, {3, 2, 1, 0}},
    {2, 6, KVMESH_TRI, 3, {0, 2, 4}, {2, 1, 0}},
    {3, 27, KVMESH_HEX, 8, {0, 6, 8, 2, 18, 24, 26, 20}, {0, 1, 2, 3, 4, 5, 6, 7}},
    {5, 10, KVMESH_TET, 4, {0, 5, 2, 9}, {0, 1, 2, 3}},
};

constexpr int kNodesPerLine = 9;

const GroupKind* FindKind(int geometry, int nNode) {
    for (const GroupKind& k : kGroupKinds)
        if (k.geometry == geometry && k.nNode == nNode) return &k;
    return nullptr;
}

bool Words2(const std::vector<std::string_view>& w, const char* a, const char* b) {
    return w.size() >= 2 && w[0] == a && w[1] == b;
}

bool Heading(const std::vector<std::string_view>& w, const char* upperA, const char* upperB, const char* lowerA,
             const char* lowerB) {
    return Words2(w, upperA, upperB) || Words2(w, lowerA, lowerB);
}

class FidapReader {
public:
    explicit FidapReader(KvHexDominantMesh& mesh) : mesh_(mesh) { node_.EnableAutoResizing(); }

    void Line(const std::string& line, int64_t number) {
        lineNumber_ = number;
        KvMeshSplitWords(line, w_, 64);
        if (w_.empty()) return;
        switch (state_) {
        case kNone:
            if (Heading(w_, "NODAL", "COORDINATES", "nodal", "coordinates"))
                state_ = kNodes;
            else if (Heading(w_, "ELEMENT", "GROUPS", "element", "groups"))
                state_ = kGroups;
            break;
        case kNodes:
            if (Heading(w_, "BOUNDARY", "CONDITIONS", "boundary", "conditions"))
                state_ = kNone;
            else if (Heading(w_, "ELEMENT", "GROUPS", "element", "groups"))
                state_ = kGroups;
            else if (w_.size() == 4)
                ReadNode();
            break;
        case kGroups:
            if (w_[0] == "GROUP:")
                StartGroup();
            else if (Words2(w_, "ENTITY", "NAME:"))
                name_ = w_.size() >= 3 ? std::string(w_[2]) : std::string();
            else
                ReadElementLine();
            break;
        }
    }

    void Finish() {
        EndGroup();
        report_.Finish();
    }

private:
    void ReadNode() {
        int32_t id;
        double x[3];
        if (!KvMeshParseInt(w_[0], id) || id == 0) return;  // not a node line
        if (!KvMeshParseReal(w_[1], x[0]) || !KvMeshParseReal(w_[2], x[1]) || !KvMeshParseReal(w_[3], x[2])) {
            report_.Refuse(lineNumber_, "node without three finite coordinates");
            return;
        }
        KvMeshNodeHandle existing;
        if (node_.FindElement(static_cast<uint32_t>(id), &existing)) {
            report_.Refuse(lineNumber_, "node number given twice; the first one is kept");
            return;
        }
        node_.AddElement(static_cast<uint32_t>(id), mesh_.AddNode(KvVec3(x[0], x[1], x[2])));
    }

    void StartGroup() {
        EndGroup();
        // GROUP: n ELEMENTS: n NODES: n GEOMETRY: n TYPE: n
        int32_t nNode = 0, geometry = 0;
        if (w_.size() < 8 || w_[4] != "NODES:" || w_[6] != "GEOMETRY:" || !KvMeshParseInt(w_[5], nNode) ||
            !KvMeshParseInt(w_[7], geometry)) {
            report_.Refuse(lineNumber_, "group heading without NODES and GEOMETRY");
            kind_ = nullptr;
            return;
        }
        kind_ = FindKind(geometry, nNode);
        if (!kind_) report_.Refuse(lineNumber_, "element kind of the group is not read; its elements are skipped");
    }

    void EndGroup() {
        if (!faces_.empty()) {
            KvMeshFaceGroupItem* g = mesh_.AddFaceGroup(static_cast<int>(faces_.size()), faces_.data(), -1);
            if (g) g->payload.SetName(name_.c_str());
        }
        if (!elems_.empty()) {
            KvMeshElem3dGroupItem* g = mesh_.AddElem3dGroup(static_cast<int>(elems_.size()), elems_.data());
            if (g) g->payload.name.Set(name_.c_str());
        }
        faces_.clear();
        elems_.clear();
        name_.clear();
        pending_.clear();
    }

    // Element lines: the element number and up to nine node numbers, the
    // rest of a long element on lines of nine. A line that does not fit
    // this pattern is skipped, together with the element it belongs to.
    void ReadElementLine() {
        if (!kind_) return;
        const size_t total = static_cast<size_t>(kind_->nNode) + 1;
        const size_t expected = pending_.empty() ? std::min(total, static_cast<size_t>(kNodesPerLine) + 1)
                                                 : std::min(total - pending_.size(), static_cast<size_t>(kNodesPerLine));
        if (w_.size() != expected) {
            pending_.clear();
            return;
        }
        for (std::string_view word : w_) {
            int32_t v;
            if (!KvMeshParseInt(word, v)) {
                report_.Refuse(lineNumber_, "element line with a word that is no number");
                pending_.clear();
                return;
            }
            pending_.push_back(v);
        }
        if (pending_.size() < total) return;
        KvMeshNodeHandle corner[8], node[8];
        bool found = true;
        for (int k = 0; k < kind_->nCorner && found; ++k) {
            const int32_t id = pending_[static_cast<size_t>(kind_->corner[k]) + 1];
            found = node_.FindElement(static_cast<uint32_t>(id), &corner[k]) && !corner[k].IsNull();
        }
        pending_.clear();
        if (!found) return;
        for (int k = 0; k < kind_->nCorner; ++k) node[k] = corner[kind_->model[k]];
        if (KvMeshIsElem2dType(kind_->type)) {
            KvMeshElem2dHandle f = mesh_.FindElem2dFromNodeList(kind_->type, node);
            if (f.IsNull()) f = mesh_.AddElem2d(kind_->type, node);
            if (!f.IsNull()) faces_.push_back(f);
        } else {
            KvMeshElem3dHandle e = mesh_.AddElem3d(kind_->type, node);
            if (!e.IsNull()) elems_.push_back(e);
        }
    }

    KvHexDominantMesh& mesh_;
    KvHashTable<KvMeshNodeHandle> node_{65535};
    KvMeshReadReport report_{"KvHexDominantMesh::LoadFidapNeutral()"};
    enum { kNone, kNodes, kGroups } state_ = kNone;
    const GroupKind* kind_ = nullptr;
    std::string name_;
    std::vector<int32_t> pending_;
    std::vector<KvMeshElem2dHandle> faces_;
    std::vector<KvMeshElem3dHandle> elems_;
    std::vector<std::string_view> w_;
    int64_t lineNumber_ = 0;
};

}  // namespace

KVRESULT KvHexDominantMesh::LoadFidapNeutral(const char* path) {
    CleanUp();
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return KVERR;
    FidapReader fidap(*this);
    KvMeshLineReader reader(file);
    std::string line;
    int64_t number = 0;
    while (reader.Read(line)) fidap.Line(line, ++number);
    fidap.Finish();
    const bool ok = !reader.Failed();
    std::fclose(file);
    return ok ? KVOK : KVERR;
}
