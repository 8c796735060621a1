// FIDAP neutral files: the reader of nodes and element groups.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"
#include "meshio/node_ids.h"

namespace {

// The element kinds of a group by its GEOMETRY value and NODES count.
// Element lines carry at most nine node numbers; longer elements go on in
// continuation lines. `corner` picks the corners from the node list in the
// order the first-order reading takes them (F1, F2, ...).
struct GroupKind {
    // Geometry and node count together form the lookup key, since neither is enough alone: six
    // nodes are a prism under geometry 4 but a second-order triangle under geometry 2.
    int geometry;
    int nNode;
    int type;
    int nCorner;
    // Positions in the element's node list, counted from 0 without the element number. In the
    // 27-node hexahedron position i + 3j + 9k runs over a 3 by 3 by 3 grid, so the corners sit
    // where i, j and k are 0 or 2: 6 is (0, 2, 0) and 26 is (2, 2, 2).
    int corner[8];
    // Undoes the order in which the writer puts the corners. A first-order hexahedron is written
    // as m0 m1 m4 m5 m3 m2 m7 m6, so model corner 2 is found at position 5 and model corner 4 at
    // position 2. A change here needs the matching change in SolidLine or FaceLine.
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

// Gives null for a pair the table lacks; StartGroup then has the element lines of that group
// skipped.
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
    explicit FidapReader(KvHexDominantMesh& mesh) : mesh_(mesh) {}

    // Handles one line according to the section the reader is in. Headings lead from kNone to
    // kNodes or kGroups, but nothing leads out of kGroups, so the nodes must come before the
    // element groups. Blank lines end at once because the cases read w_[0] without a test.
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
            // Leaving the node state matters: a line of four words under this heading would
            // otherwise go to ReadNode.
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

    bool HasConflict() const { return node_.HasConflict(); }

    // Must be called after the last line. A group enters the mesh when the next heading arrives,
    // and the last group has no heading after it.
    void Finish() {
        EndGroup();
        report_.Finish();
    }

private:
    // A first word that is no integer, or is 0, is passed over silently, while a usable number
    // with bad coordinates is reported. Neither adds a node.
    void ReadNode() {
        int32_t id;
        double x[3];
        if (!KvMeshParseInt(w_[0], id) || id == 0) return;  // not a node line
        if (!KvMeshParseReal(w_[1], x[0]) || !KvMeshParseReal(w_[2], x[1]) || !KvMeshParseReal(w_[3], x[2])) {
            report_.Refuse(lineNumber_, "node without three finite coordinates");
            return;
        }
        node_.Add(mesh_, id, KvVec3(x[0], x[1], x[2]), report_, lineNumber_, "node number");
    }

    // Stores the previous group first, while name_ and the element lists still belong to it. The
    // new kind holds until the next GROUP: line, so a group collects either faces or solids, not
    // both.
    void StartGroup() {
        EndGroup();
        // GROUP: n ELEMENTS: n NODES: n GEOMETRY: n TYPE: n
        int32_t nNode = 0, geometry = 0;
        // The words are tested at fixed places, counted from 0: NODES: is word 4 with its count at
        // 5, GEOMETRY: is word 6 with its value at 7. The ELEMENTS: count is not compared with the
        // lines that follow, and TYPE: may be absent.
        if (w_.size() < 8 || w_[4] != "NODES:" || w_[6] != "GEOMETRY:" || !KvMeshParseInt(w_[5], nNode) ||
            !KvMeshParseInt(w_[7], geometry)) {
            report_.Refuse(lineNumber_, "group heading without NODES and GEOMETRY");
            kind_ = nullptr;
            return;
        }
        kind_ = FindKind(geometry, nNode);
        if (!kind_) report_.Refuse(lineNumber_, "element kind of the group is not read; its elements are skipped");
    }

    // Turns the collected elements into a mesh group and resets the state. Clearing name_ keeps a
    // group without an ENTITY NAME: line from taking over the previous name, and clearing pending_
    // drops an element cut off by the heading.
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
        // An empty pending_ marks the start of an element. With 27 nodes the total is 28 words, so
        // the lines must hold 10, 9 and 9; with 10 nodes they hold 10 and 1; with 8 nodes a single
        // line holds 9.
        const size_t expected = pending_.empty() ? std::min(total, static_cast<size_t>(kNodesPerLine) + 1)
                                                 : std::min(total - pending_.size(), static_cast<size_t>(kNodesPerLine));
        // After a mismatch the next line is judged as a first line again. Leftover continuation
        // lines of a 27-node element have 9 words where 10 are expected, so they are skipped too.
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
            // Position 0 of pending_ is the element number, hence the 1 added. Mid and centre
            // nodes are not looked up, so a second-order element enters the mesh with its corners
            // alone.
            const int32_t id = pending_[static_cast<size_t>(kind_->corner[k]) + 1];
            found = node_.Find(id, corner[k]);
        }
        pending_.clear();
        // The search stops at the first unknown node number and leaves the later corners unset, so
        // the code below must not run.
        if (!found) return;
        for (int k = 0; k < kind_->nCorner; ++k) node[k] = corner[kind_->model[k]];
        if (KvMeshIsElem2dType(kind_->type)) {
            // A face the mesh already has joins the group as it is, instead of being added a
            // second time.
            KvMeshElem2dHandle f = mesh_.FindElem2dFromNodeList(kind_->type, node);
            if (f.IsNull()) f = mesh_.AddElem2d(kind_->type, node);
            if (!f.IsNull()) faces_.push_back(f);
        } else {
            KvMeshElem3dHandle e = mesh_.AddElem3d(kind_->type, node);
            if (!e.IsNull()) elems_.push_back(e);
        }
    }

    KvHexDominantMesh& mesh_;
    // Translates the file's node numbers to mesh handles. ReadNode fills it and ReadElementLine
    // asks it, so an element can use only nodes read before it.
    KvMeshNodeIds node_{65535};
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

// Empties the mesh first, so the old content is gone even when the path is null or the file cannot
// be opened. A failed read or a conflict in the node numbers gives KVERR, but what was read stays
// in the mesh.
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
    const bool ok = !reader.Failed() && !fidap.HasConflict();
    std::fclose(file);
    return ok ? KVOK : KVERR;
}

// ---- Writing ----------------------------------------------------------------

namespace {

struct WrittenGroup {
    int kind;  // KVMESH_HEX, KVMESH_PRISM, KVMESH_TET, KVMESH_QUAD, KVMESH_TRI
    std::string name;
    std::vector<KvMeshElem3dHandle> solids;
    std::vector<KvMeshElem2dHandle> faces;
    int64_t Count() const { return static_cast<int64_t>(solids.size() + faces.size()); }
};

// Gives a printf format, not finished text: WriteGroup passes it to snprintf with the group
// number, so each string must keep exactly one int conversion. Group 3 with hexahedra becomes
// EL3D_GRP03_HEX.
const char* EntitySuffix(int kind) {
    switch (kind) {
    case KVMESH_HEX: return "EL3D_GRP%02d_HEX";
    case KVMESH_PRISM: return "EL3D_GRP%02d_WEDGE";
    case KVMESH_TET: return "EL3D_GRP%02d_TET";
    case KVMESH_QUAD: return "EL2D_GRP%02d_QUAD";
    default: return "EL2D_GRP%02d_TRI";
    }
}

class FidapWriter {
public:
    FidapWriter(KvHexDominantMesh& mesh, KvMeshFileWriter& out, int order) : mesh_(mesh), out_(out), order_(order) {}

    void Write();

private:
    // File numbers start at 1. WriteNodes counts the nodes as it walks them instead of calling
    // this, so that walk must follow the serial index for element lines to name the right nodes.
    int64_t NodeNumber(KvMeshNodeHandle h) const { return static_cast<int64_t>(mesh_.GetNodeSerialIndex(h)) + 1; }
    // Reads the number MakeSecondOrderNodes left on the edge, so that step must have run. The
    // answer is 0 when the mesh has no such edge or no written element needs it.
    int64_t Mid(KvMeshNodeHandle a, KvMeshNodeHandle b) const {
        KvMeshEdgeHandle edge;
        if (!mesh_.FindEdgeByNodes(edge, a, b)) return 0;
        const KvMeshEdge* e = mesh_.GetEdge(edge);
        return e ? e->scratch : 0;
    }
    int64_t Centre(KvMeshElem2dHandle f) const {
        const KvMeshElem2d* face = mesh_.GetElem2d(f);
        return face ? face->scratch : 0;
    }
    void CollectGroups();
    void MakeSecondOrderNodes();
    void WriteHeader();
    void WriteNodes();
    void WriteGroup(const WrittenGroup& g, int64_t& element, int number);
    void SolidLine(int64_t element, KvMeshElem3dHandle h);
    void FaceLine(int64_t element, KvMeshElem2dHandle h);
    void NodeLine(int64_t element, const std::vector<int64_t>& node, bool wrap);

    KvHexDominantMesh& mesh_;
    KvMeshFileWriter& out_;
    int order_;
    std::vector<WrittenGroup> groups_;
    std::vector<std::pair<int64_t, KvVec3>> extraNode_;  // second-order nodes, numbered after the mesh's
    std::vector<int64_t> bodyCentre_;                    // by elem3d serial, 0 for none
};

// Sorts the elements into groups of one kind, because a group heading has a single NODES and
// GEOMETRY value. A mesh group of hexahedra and prisms becomes two file groups with the same name,
// told apart by number and suffix.
void FidapWriter::CollectGroups() {
    // The group of each element: the last elem3d group that lists it.
    std::vector<int> groupOf(static_cast<size_t>(mesh_.GetNumElem3d()), -1);
    std::vector<const KvMeshElem3dGroupItem*> elemGroups;
    for (auto* g = mesh_.FindNextElem3dGroup(nullptr); g; g = mesh_.FindNextElem3dGroup(g)) {
        const int index = static_cast<int>(elemGroups.size());
        elemGroups.push_back(g);
        for (int32_t key : g->payload.elemKey) {
            const KvMeshElem3dHandle h = mesh_.FindElem3dFromSearchKey(static_cast<uint32_t>(key));
            const int32_t s = h.IsNull() ? -1 : mesh_.elem3dStore.GetSerialIndex(h);
            if (s >= 0) groupOf[static_cast<size_t>(s)] = index;
        }
    }
    const int solidKinds[3] = {KVMESH_HEX, KVMESH_PRISM, KVMESH_TET};
    // Round -1 gathers the solids that no group lists, under an empty name, so they are written
    // too and come first.
    for (int group = -1; group < static_cast<int>(elemGroups.size()); ++group) {
        for (int kind : solidKinds) {
            WrittenGroup g{kind, group < 0 ? std::string() : std::string(elemGroups[static_cast<size_t>(group)]->payload.name.GetText()), {}, {}};
            for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h)) {
                const KvMeshElem3d* el = mesh_.GetElem3d(h);
                if (el && el->GetType() == kind && groupOf[static_cast<size_t>(mesh_.elem3dStore.GetSerialIndex(h))] == group)
                    g.solids.push_back(h);
            }
            if (!g.solids.empty()) groups_.push_back(std::move(g));
        }
    }
    // Faces are matched by their own faceGroupId. A face whose id fits no face group is not
    // written, unlike an ungrouped solid.
    for (auto* fg = mesh_.FindNextFaceGroup(nullptr); fg; fg = mesh_.FindNextFaceGroup(fg)) {
        for (int kind : {KVMESH_QUAD, KVMESH_TRI}) {
            WrittenGroup g{kind, fg->payload.name.GetText(), {}, {}};
            for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h)) {
                const KvMeshElem2d* f = mesh_.GetElem2d(h);
                if (f && f->GetType() == kind && f->faceGroupId == fg->payload.id) g.faces.push_back(h);
            }
            if (!g.faces.empty()) groups_.push_back(std::move(g));
        }
    }
}

// Second-order nodes live only in the file: numbers after the mesh's nodes,
// kept in the scratch words of edges and faces while writing (0: none). A
// mid node the mesh already carries is used as it is.
void FidapWriter::MakeSecondOrderNodes() {
    for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h))
        if (KvMeshEdge* e = mesh_.GetEdge(h)) e->scratch = 0;
    for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h))
        if (KvMeshElem2d* f = mesh_.GetElem2d(h)) f->scratch = 0;
    bodyCentre_.assign(static_cast<size_t>(mesh_.GetNumElem3d()), 0);
    if (order_ != 2) return;

    // Numbering takes two passes. First -1 marks what the written elements need, so an edge shared
    // by several elements counts once; then edges, faces and bodies are numbered in that order. A
    // single hexahedron with 8 nodes and no mid nodes gets 9 to 20 on its edges, 21 to 26 on its
    // faces and 27 in its body.
    auto markEdge = [&](KvMeshNodeHandle a, KvMeshNodeHandle b) {
        KvMeshEdgeHandle edge;
        if (mesh_.FindEdgeByNodes(edge, a, b))
            if (KvMeshEdge* e = mesh_.GetEdge(edge)) e->scratch = -1;
    };
    auto markFace = [&](KvMeshElem2dHandle f) {
        if (KvMeshElem2d* face = f.IsNull() ? nullptr : mesh_.GetElem2d(f); face && face->GetType() == KVMESH_QUAD)
            face->scratch = -1;
    };
    for (const WrittenGroup& g : groups_) {
        for (KvMeshElem3dHandle h : g.solids) {
            const KvMeshElem3d* el = mesh_.GetElem3d(h);
            KvMeshNodeHandle m[KVMESH_MAX_NODE];
            el->GetNodeList(m);
            for (int k = 0; k < el->GetNumEdge(); ++k)
                markEdge(m[KvMeshEdgeTable[el->GetType()][k][0]], m[KvMeshEdgeTable[el->GetType()][k][1]]);
            // Of the second-order solids written here, only the hexahedron has nodes on its faces.
            if (el->GetType() == KVMESH_HEX)
                for (int k = 0; k < 6; ++k) markFace(el->face[k]);
        }
        for (KvMeshElem2dHandle h : g.faces) {
            const KvMeshElem2d* f = mesh_.GetElem2d(h);
            KvMeshNodeHandle n[4];
            const int k = f->GetNodeList(n);
            for (int i = 0; i < k; ++i) markEdge(n[i], n[(i + 1) % k]);
            markFace(h);
        }
    }
    int64_t next = static_cast<int64_t>(mesh_.GetNumNode()) + 1;
    auto average = [&](int n, const KvMeshNodeHandle* node) {
        KvVec3 c;
        for (int i = 0; i < n; ++i) {
            const KvVec3& p = mesh_.GetNodePosition(node[i]);
            c = KvVec3(c.x + p.x, c.y + p.y, c.z + p.z);
        }
        return KvVec3(c.x / n, c.y / n, c.z / n);
    };
    for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h)) {
        KvMeshEdge* e = mesh_.GetEdge(h);
        if (!e || e->scratch != -1) continue;
        // WriteNodes already lists a mid node the mesh carries, so it keeps its own number; adding
        // it to extraNode_ would put the same point into the file twice.
        const KvMeshNodeHandle mid = e->GetNumMidNode(&mesh_) > 0 ? e->GetMidNode(&mesh_, 0) : KvMeshNodeHandle();
        if (!mid.IsNull() && mesh_.GetNodeSerialIndex(mid) >= 0) {
            e->scratch = static_cast<int32_t>(NodeNumber(mid));
            continue;
        }
        extraNode_.emplace_back(next, average(2, e->node));
        e->scratch = static_cast<int32_t>(next++);
    }
    for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h)) {
        KvMeshElem2d* f = mesh_.GetElem2d(h);
        if (!f || f->scratch != -1) continue;
        const KvMeshNodeHandle centre = f->GetNumMidNode(&mesh_) > 0 ? f->GetMidNode(&mesh_, 0) : KvMeshNodeHandle();
        if (!centre.IsNull() && mesh_.GetNodeSerialIndex(centre) >= 0) {
            f->scratch = static_cast<int32_t>(NodeNumber(centre));
            continue;
        }
        KvMeshNodeHandle n[4];
        // Four entries are filled because markFace sets -1 on quadrilaterals only.
        f->GetNodeList(n);
        extraNode_.emplace_back(next, average(4, n));
        f->scratch = static_cast<int32_t>(next++);
    }
    for (const WrittenGroup& g : groups_) {
        for (KvMeshElem3dHandle h : g.solids) {
            const KvMeshElem3d* el = mesh_.GetElem3d(h);
            if (el->GetType() != KVMESH_HEX) continue;
            KvMeshNodeHandle m[KVMESH_MAX_NODE];
            el->GetNodeList(m);
            extraNode_.emplace_back(next, average(8, m));
            bodyCentre_[static_cast<size_t>(mesh_.elem3dStore.GetSerialIndex(h))] = next++;
        }
    }
}

// The counts are known only after CollectGroups and MakeSecondOrderNodes. Elements are summed over
// the groups, since written faces count as elements while faces outside the groups do not.
void FidapWriter::WriteHeader() {
    int64_t nElem = 0;
    for (const WrittenGroup& g : groups_) nElem += g.Count();
    out_.Puts("** FIDAP NEUTRAL FILE      \nKELD PRODUCT\nVERSION    7.00\n");
    // A fixed date: the same mesh gives the same file, whenever it is written.
    out_.Puts("'01/01/70'  '00:00:00'\n");
    out_.Puts("   NO. OF NODES   NO. ELEMENTS NO. ELT GROUPS          NDFCD          NDFVL\n");
    out_.Printf("%15lld%15lld%15lld%15d%15d\n", static_cast<long long>(mesh_.GetNumNode() + extraNode_.size()),
                static_cast<long long>(nElem), static_cast<long long>(groups_.size()), 3, 3);
    out_.Puts("   STEADY/TRANS     TURB. FLAG FREE SURF FLAG    COMPR. FLAG   RESULTS ONLY\n");
    out_.Printf("%15d%15d%15d%15d\n", 0, 0, 0, 0);
    out_.Puts("TEMPERATURE/SPECIES FLAGS\n 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    out_.Puts("PRESSURE FLAGS - IDCTS, IPENY MPDF\n");
    out_.Printf("%10d%10d%10d\n", 0, 0, 0);
}

void FidapWriter::WriteNodes() {
    out_.Puts("NODAL COORDINATES\n");
    auto line = [&](int64_t k, const KvVec3& p) {
        out_.Printf("%10lld%s%s%s\n", static_cast<long long>(k), KvMeshFormatExponent3("%20.10E", p.x).c_str(),
                    KvMeshFormatExponent3("%20.10E", p.y).c_str(), KvMeshFormatExponent3("%20.10E", p.z).c_str());
    };
    int64_t k = 0;
    for (KvMeshNodeHandle h = mesh_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh_.FindNextNode(h))
        line(++k, mesh_.GetNodePosition(h));
    for (const auto& [number, p] : extraNode_) line(number, p);
}

// With wrap a new line starts after nine nodes, indented by the eight characters of the element
// number: 27 nodes fill three lines, and 10 nodes leave one for the second. ReadElementLine
// expects this pattern, so a caller without wrap must pass nine nodes at most.
void FidapWriter::NodeLine(int64_t element, const std::vector<int64_t>& node, bool wrap) {
    out_.Printf("%8lld", static_cast<long long>(element));
    for (size_t i = 0; i < node.size(); ++i) {
        if (wrap && i > 0 && i % 9 == 0) out_.Puts("\n        ");
        out_.Printf("%8lld", static_cast<long long>(node[i]));
    }
    out_.Puts("\n");
}

void FidapWriter::SolidLine(int64_t element, KvMeshElem3dHandle h) {
    const KvMeshElem3d* el = mesh_.GetElem3d(h);
    KvMeshNodeHandle m[KVMESH_MAX_NODE];
    el->GetNodeList(m);
    auto n = [&](int i) { return NodeNumber(m[i]); };
    auto mid = [&](int a, int b) { return Mid(m[a], m[b]); };
    std::vector<int64_t> node;
    if (el->GetType() == KVMESH_HEX) {
        if (order_ == 1) {
            node = {n(0), n(1), n(4), n(5), n(3), n(2), n(7), n(6)};
        } else {
            // Takes a slot of el->face, so the list below relies on the slot order: 0 is the face
            // of corners 0 to 3, 1 that of corners 4 to 7, and 2 that of corners 0, 3, 7 and 4.
            auto ctr = [&](int face) { return Centre(el->face[face]); };
            // The first grid direction runs from corner 0 to 3, the second from 0 to 1 and the
            // third from 0 to 4. The body centre falls on position 1 + 3 + 9 = 13.
            node = {n(0),      mid(0, 3), n(3),      mid(0, 1), ctr(0),    mid(2, 3), n(1),      mid(1, 2), n(2),
                    mid(0, 4), ctr(2),    mid(3, 7), ctr(5),    bodyCentre_[static_cast<size_t>(mesh_.elem3dStore.GetSerialIndex(h))],
                    ctr(3),    mid(1, 5), ctr(4),    mid(2, 6), n(4),      mid(7, 4), n(7),      mid(4, 5), ctr(1),
                    mid(6, 7), n(5),      mid(5, 6), n(6)};
        }
    } else if (el->GetType() == KVMESH_PRISM) {
        node = {n(2), n(1), n(0), n(5), n(4), n(3)};
    } else if (order_ == 1) {
        node = {n(2), n(1), n(0), n(3)};
    } else {
        // Corners 0, 1, 2 and 3 land on positions 0, 5, 2 and 9, where the reader's 10-node entry
        // looks for them.
        node = {n(0), mid(0, 2), n(2), mid(0, 1), mid(1, 2), n(1), mid(0, 3), mid(2, 3), mid(1, 3), n(3)};
    }
    NodeLine(element, node, order_ == 2);
}

// A boundary face is written against its oriented node list, another face along it. A first-order
// boundary triangle O0 O1 O2 thus gives O2 O1 O0.
void FidapWriter::FaceLine(int64_t element, KvMeshElem2dHandle h) {
    int k = 0;
    KvMeshNodeHandle o[4];
    const bool boundary = mesh_.GetOrientedNodeListOfBoundaryElem2d(k, o, h) == KVOK;
    std::vector<int64_t> node;
    if (order_ == 1) {
        for (int i = 0; i < k; ++i) node.push_back(NodeNumber(o[boundary ? k - 1 - i : i]));
    } else if (boundary) {
        // O0, mid(Ok,O0), Ok, mid(Ok-1,Ok), Ok-1, ..., O1, mid(O0,O1)
        node.push_back(NodeNumber(o[0]));
        // Corners must fall on even positions, where the reader picks them. The test on i keeps
        // O0, already written in front, from appearing twice.
        for (int i = k - 1; i >= 0; --i) {
            node.push_back(Mid(o[i], o[(i + 1) % k]));
            if (i > 0) node.push_back(NodeNumber(o[i]));
        }
    } else {
        for (int i = 0; i < k; ++i) {
            node.push_back(NodeNumber(o[i]));
            node.push_back(Mid(o[i], o[(i + 1) % k]));
        }
    }
    if (order_ == 2 && k == 4) node.push_back(Centre(h));
    NodeLine(element, node, false);
}

void FidapWriter::WriteGroup(const WrittenGroup& g, int64_t& element, int number) {
    // The suffix 1 or 2 stands for the order. The node counts must equal what SolidLine and
    // FaceLine put out, and together with the geometry they need an entry in kGroupKinds, or the
    // file cannot be read back.
    struct Kind {
        int kind, nodes1, nodes2, geometry, type1, type2;
    };
    static const Kind kinds[] = {{KVMESH_HEX, 8, 27, 3, 3, 3},
                                 {KVMESH_PRISM, 6, 6, 4, 4, 4},
                                 {KVMESH_TET, 4, 10, 5, 5, 5},
                                 {KVMESH_QUAD, 4, 9, 1, 1, 1},
                                 {KVMESH_TRI, 3, 6, 2, 2, 17}};
    const Kind* k = &kinds[0];
    for (const Kind& c : kinds)
        if (c.kind == g.kind) k = &c;
    out_.Printf("GROUP:%9d ELEMENTS:%10lld NODES:%13d GEOMETRY:%5d TYPE:%4d\n", number,
                static_cast<long long>(g.Count()), order_ == 2 ? k->nodes2 : k->nodes1, k->geometry,
                order_ == 2 ? k->type2 : k->type1);
    char entity[64];
    std::snprintf(entity, sizeof entity, EntitySuffix(g.kind), number);
    const std::string name = KvMeshWordLabel(g.name);
    // The reader takes a single word after NAME:, so label and suffix are joined: the label inlet
    // on group 2 with quadrilaterals gives inlet_EL2D_GRP02_QUAD.
    if (name.empty())
        out_.Printf("ENTITY NAME:   %s\n", entity);
    else
        out_.Printf("ENTITY NAME:   %s_%s\n", name.c_str(), entity);
    // The counter belongs to the caller, so element numbers run on from group to group, starting
    // at 1.
    for (KvMeshElem3dHandle h : g.solids) SolidLine(++element, h);
    for (KvMeshElem2dHandle h : g.faces) FaceLine(++element, h);
}

// The order of the steps is fixed. CollectGroups decides what is written, MakeSecondOrderNodes
// numbers what those groups need, and the header and node list depend on both.
void FidapWriter::Write() {
    mesh_.Encache();
    CollectGroups();
    MakeSecondOrderNodes();
    WriteHeader();
    WriteNodes();
    out_.Puts("BOUNDARY CONDITIONS\n");
    out_.Printf("%10d%10d%10d%s\n", 0, 0, 0, KvMeshFormatExponent3("%20.10E", 0.0).c_str());
    out_.Puts("ELEMENT GROUPS\n");
    int64_t element = 0;
    int number = 0;
    for (const WrittenGroup& g : groups_) WriteGroup(g, element, ++number);
}

}  // namespace

// The order and the element kinds are checked before the file is opened, so a refused save does
// not touch the path.
KVRESULT KvHexDominantMesh::SaveFidapNeutral(const char* path, int order) {
    if (order != 1 && order != 2) {
        KvErrorPrintf("KvHexDominantMesh::SaveFidapNeutral()\n");
        KvErrorPrintf("  Order must be 1 or 2.\n");
        return KVERR;
    }
    // Kinds the format has no group for are refused rather than left out of
    // a file that would then report success with holes.
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        const KvMeshElem3d* el = GetElem3d(h);
        if (!el) continue;
        if (el->GetType() == KVMESH_PYRAMID || el->GetType() == KVMESH_HEX7) {
            KvErrorPrintf("KvHexDominantMesh::SaveFidapNeutral()\n");
            KvErrorPrintf("  Pyramids and seven-node elements cannot be written.\n");
            return KVERR;
        }
        if (el->GetType() == KVMESH_PRISM && order == 2) {
            KvPrintf("Quadratic prism has not been implemented.\n");
            return KVERR;
        }
    }
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    FidapWriter(*this, out, order).Write();
    return out.Close() ? KVOK : KVERR;
}
