// Fluent ascii mesh files: cortex variables naming the face-group zones,
// the header sections, one mixed cell section, one face section per zone
// and the nodes.

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/printf.h"
#include "foundation/text.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"

namespace {

// Table order settles part matches: periodic-shadow-1 also contains periodic, but periodic-shadow
// stands earlier and gives 8. The short stems come last, so interface-2 gives 24 and not the 2 of
// inte.
struct FluentZoneTypeName {
    const char* name;
    int code;
};

// Looked up in this order: an exact match first, then the first name that
// occurs anywhere in the label.
constexpr FluentZoneTypeName kZoneTypes[] = {
    {"interior", 2},          {"wall", 3},          {"pressure-inlet", 4},  {"inlet-vent", 4},
    {"intake-fan", 4},        {"pressure-outlet", 5}, {"exhaust-fan", 5},   {"outlet-vent", 5},
    {"symmetry", 7},          {"periodic-shadow", 8}, {"pressure-far-field", 9}, {"velocity-inlet", 10},
    {"periodic", 12},         {"fan", 14},          {"porous-jump", 14},    {"radiator", 14},
    {"mass-flow-inlet", 20},  {"interface", 24},    {"parent", 31},         {"outflow", 36},
    {"axis", 37},             {"inte", 2},          {"inle", 4},            {"outl", 5},
    {"symm", 7},
};

constexpr int kFluentInterior = 2;
constexpr int kFluentWall = 3;
// Zone 1 is the cells and zone 2 the ungrouped interior faces, so face group 0 becomes zone 3.
constexpr int kFluentZoneIdOffset = 3;
constexpr int kInteriorZoneId = 2;
// Sort keys of the faces without a face group, below every group id.
constexpr int32_t kUngroupedInterior = -2;
constexpr int32_t kUngroupedBoundary = -1;

// The kind word of a zone type code: the first table name with that code.
const char* FluentZoneTypeWord(int code) {
    // Several names share a code, so the word can differ from the label: intake-fan has code 4,
    // which comes back as pressure-inlet.
    for (const FluentZoneTypeName& t : kZoneTypes)
        if (t.code == code) return t.name;
    return "wall";
}

int FluentCellType(int type) {
    switch (type) {
    case KVMESH_TET: return 2;
    case KVMESH_PYRAMID: return 5;
    case KVMESH_PRISM: return 6;
    case KVMESH_HEX: return 4;
    default: return 0;
    }
}

// A blank and the number in lower-case hexadecimal.
void AppendHex(std::string& text, uint32_t v) {
    char digit[9];
    int n = 0;
    // Runs once even for 0, which must give a digit. The digits come out lowest first and are
    // turned round below: 26 gives a, then 1, and is written as 1a.
    do {
        digit[n++] = "0123456789abcdef"[v & 0xf];
        v >>= 4;
    } while (v != 0);
    text += ' ';
    while (n > 0) text += digit[--n];
}

// One face as written: the zone it belongs to, its nodes in the written
// order (right-hand normal toward c0) and its two cells, c0 never 0.
struct FluentFace {
    int32_t key;
    KvMeshElem2dHandle handle;
    int n;
    uint32_t node[4];
    // Cell numbers start at 1; c1 is 0 when there is no cell on the other side.
    int32_t c0, c1;
};

// A run of faces with equal keys.
struct FluentZone {
    int32_t key;
    // These positions index order_, not faces_, so the faces are reached through At().
    size_t first, last;  // positions in the sorted list, last included
};

class FluentWriter {
public:
    FluentWriter(KvHexDominantMesh& mesh, KvMeshFileWriter& out) : mesh_(mesh), out_(out) {}

    // CollectFaces builds the zones that the later steps walk, so it comes first. When it finds no
    // usable face, nothing has been written yet.
    bool Write() {
        if (!CollectFaces()) return false;
        WriteCortexVariables();
        WriteHeader();
        WriteCells();
        for (const FluentZone& z : zones_) WriteFaceZone(z);
        WriteNodes();
        WriteZoneNames();
        return true;
    }

private:
    bool CollectFaces() {
        int64_t unused = 0;
        faces_.reserve(static_cast<size_t>(mesh_.GetNumElem2d()));
        for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h)) {
            const KvMeshElem2d* f = mesh_.GetElem2d(h);
            if (!f) continue;
            int32_t reversed = 0, same = 0;
            mesh_.GetFluentFaceCells(reversed, same, h);
            if (reversed == 0 && same == 0) {
                // A face without a cell has no place in the format.
                ++unused;
                continue;
            }
            FluentFace face;
            face.handle = h;
            KvMeshNodeHandle c[4];
            face.n = f->GetNodeList(c);
            for (int k = 0; k < face.n; ++k) face.node[k] = static_cast<uint32_t>(mesh_.GetNodeSerialIndex(c[k]) + 1);
            // The stored order's normal points away from the same-order cell.
            if (reversed != 0) {
                face.c0 = reversed;
                face.c1 = same;
            } else {
                // Turning the nodes round makes the normal point to the one cell there is, so that
                // cell can stand in c0: 1 2 3 4 becomes 4 3 2 1.
                std::reverse(face.node, face.node + face.n);
                face.c0 = same;
                face.c1 = 0;
            }
            // A group id decides even for a face between two cells; ungrouped faces are split by
            // whether c1 is set.
            if (f->faceGroupId >= 0)
                face.key = f->faceGroupId;
            else
                face.key = face.c1 != 0 ? kUngroupedInterior : kUngroupedBoundary;
            faces_.push_back(face);
        }
        if (unused > 0) {
            KvErrorPrintf("KvHexDominantMesh::WriteFluent()\n");
            KvErrorPrintf("  %lld faces used by no element are left out.\n", static_cast<long long>(unused));
        }
        if (faces_.empty()) return false;
        SortByZone();
        return true;
    }

    // The faces in ascending key order, mesh order within a key (few keys,
    // many faces: counted, not compared).
    void SortByZone() {
        // The map holds the count of each key, then its start position, which moves up as faces
        // are placed. Keys 5, -1, 5, 0 give the counts 1, 1, 2 for -1, 0, 5, then the starts 0, 1,
        // 2 and the order_ 1, 3, 0, 2.
        std::map<int32_t, size_t> start;
        for (const FluentFace& f : faces_) ++start[f.key];
        size_t at = 0;
        for (auto& [key, n] : start) {
            zones_.push_back({key, at, at + n - 1});
            const size_t count = n;
            n = at;
            at += count;
        }
        order_.resize(faces_.size());
        for (size_t i = 0; i < faces_.size(); ++i) order_[start[faces_[i].key]++] = static_cast<uint32_t>(i);
        // The zones ascend, so the last key is the largest; it is negative when no face has a
        // group. faces_ must not be empty here.
        largestGroup_ = zones_.back().key;
    }

    const FluentFace& At(size_t position) const { return faces_[order_[position]]; }

    int ZoneId(int32_t key) const {
        if (key == kUngroupedInterior) return kInteriorZoneId;
        // The wall zone of ungrouped faces takes the id after every other.
        if (key == kUngroupedBoundary) return std::max(largestGroup_ + kFluentZoneIdOffset, kInteriorZoneId) + 1;
        return key + kFluentZoneIdOffset;
    }

    int ZoneType(const FluentZone& z) const {
        if (z.key == kUngroupedInterior) return kFluentInterior;
        if (z.key == kUngroupedBoundary) return kFluentWall;
        return mesh_.GetFluentZoneType(z.key, At(z.first).handle);
    }

    // Nodes shared by faces count once: two quadrilaterals with a common edge give 8 entries but 6
    // nodes.
    int64_t CountDistinctNodes(const FluentZone& z) const {
        std::vector<uint32_t> node;
        for (size_t i = z.first; i <= z.last; ++i) node.insert(node.end(), At(i).node, At(i).node + At(i).n);
        std::sort(node.begin(), node.end());
        return std::unique(node.begin(), node.end()) - node.begin();
    }

    void WriteCortexVariables() {
        struct Entry {
            int32_t id;
            int surface;
            std::string name;
            int64_t nFace, nNode;
        };
        std::vector<Entry> entry;  // descending face-group id
        out_.Puts("(0 \"Cortex variables:\")\n(38 ((\n(surfaces/groups (");
        // Ungrouped faces, and ids for which the mesh has no group, get no cortex entry, though
        // their faces are still written as zones.
        for (auto z = zones_.rbegin(); z != zones_.rend(); ++z) {
            if (z->key < 0) continue;
            if (!mesh_.FindFaceGroup(z->key)) continue;
            const std::string name = GroupName(z->key);
            out_.Printf("%s(%s (%d))", entry.empty() ? "" : " ", name.c_str(), z->key);
            // The largest group id gets surface 4200 and smaller ids lie below it: if 5 is the
            // largest, group 0 gets 4195.
            entry.push_back({z->key, z->key - largestGroup_ + 4200, name,
                             static_cast<int64_t>(z->last - z->first + 1), CountDistinctNodes(*z)});
        }
        out_.Puts("))\n(cx-virtual-id-list (");
        for (auto e = entry.rbegin(); e != entry.rend(); ++e)
            out_.Printf("%s%d", e == entry.rbegin() ? "" : " ", e->surface);
        out_.Puts("))\n(cx-surface-id-map (");
        for (size_t i = 0; i < entry.size(); ++i)
            out_.Printf("%s(%d %d)", i ? " " : "", entry[i].id, entry[i].surface);
        out_.Puts("))\n(cx-surface-def-list (");
        for (size_t i = 0; i < entry.size(); ++i)
            out_.Printf("%s(%d () (zone-surface %d %d) #f)", i ? " " : "", entry[i].surface, entry[i].surface,
                        entry[i].id + kFluentZoneIdOffset);
        out_.Puts("))\n(cx-surface-list #(");
        for (size_t i = 0; i < entry.size(); ++i)
            out_.Printf("%s(%d ((zid %d) (type zone-surf) (name %s) (status active) (facet-info (0 0 %lld %lld))))",
                        i ? " " : "", entry[i].id, entry[i].id + kFluentZoneIdOffset, entry[i].name.c_str(),
                        static_cast<long long>(entry[i].nFace), static_cast<long long>(entry[i].nNode));
        // Fills the list up to 128 places; from 128 entries on nothing is added.
        for (size_t i = entry.size(); i < 128; ++i) out_.Puts(" #f");
        out_.Puts("))\n)))\n\n");
    }

    // Counts in these sections are hexadecimal, so 26 cells appear as 1a. The face count comes
    // from faces_ and not from the mesh, because faces without a cell were left out.
    void WriteHeader() {
        out_.Puts("(0 \"Dimensions:\")\n(2 3)\n\n(0 \"Grid:\")\n");
        out_.Printf("(12 (0 1 %x 0))\n", static_cast<unsigned>(mesh_.GetNumElem3d()));
        out_.Printf("(13 (0 1 %x 0))\n", static_cast<unsigned>(faces_.size()));
        out_.Printf("(10 (0 1 %x 0 3))\n\n", static_cast<unsigned>(mesh_.GetNumNode()));
    }

    void WriteCells() {
        out_.Printf("(12 (%x 1 %x 1 0)\n(\n", 1u, static_cast<unsigned>(mesh_.GetNumElem3d()));
        std::string line;
        int onLine = 0;
        for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h)) {
            const KvMeshElem3d* e = mesh_.GetElem3d(h);
            if (onLine > 0) line += ' ';
            // A cell's place in this list is its number, which the face lines quote as serial
            // index plus 1, so the walk must follow the serial index. An element that cannot be
            // fetched still takes a place, as 0.
            line += std::to_string(FluentCellType(e ? e->GetType() : 0));
            if (++onLine == 32) {
                line += '\n';
                out_.Puts(line);
                line.clear();
                onLine = 0;
            }
        }
        out_.Puts(line);
        out_.Puts("))\n\n\n");
    }

    void WriteFaceZone(const FluentZone& z) {
        // Face numbers start at 1 and run on from zone to zone: positions 2 to 3 are written as 3
        // 4.
        out_.Printf("(13 (%x %x %x %x 0) \n(\n", static_cast<unsigned>(ZoneId(z.key)), static_cast<unsigned>(z.first + 1),
                    static_cast<unsigned>(z.last + 1), static_cast<unsigned>(ZoneType(z)));
        std::string text;
        for (size_t i = z.first; i <= z.last; ++i) {
            const FluentFace& f = At(i);
            text += static_cast<char>('0' + f.n);
            for (int k = 0; k < f.n; ++k) AppendHex(text, f.node[k]);
            AppendHex(text, static_cast<uint32_t>(f.c0));
            AppendHex(text, static_cast<uint32_t>(f.c1));
            text += '\n';
            // Writing in portions keeps the text of a large zone from growing in memory.
            if (text.size() > (1u << 16)) {
                out_.Puts(text);
                text.clear();
            }
        }
        out_.Puts(text);
        out_.Puts("))\n\n");
    }

    void WriteNodes() {
        out_.Printf("\n(10 (%x 1 %x %x %x)\n(\n", 1u, static_cast<unsigned>(mesh_.GetNumNode()), 1u, 3u);
        std::string line;
        for (KvMeshNodeHandle h = mesh_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh_.FindNextNode(h)) {
            const KvVec3& p = mesh_.GetNodePosition(h);
            // Seventeen significant digits are enough to give a double back exactly.
            line = KvMeshFormatExponent3("%.16e", p.x);
            line += ' ';
            line += KvMeshFormatExponent3("%.16e", p.y);
            line += ' ';
            line += KvMeshFormatExponent3("%.16e", p.z);
            line += '\n';
            out_.Puts(line);
        }
        out_.Puts("))\n");
    }

    // The name of the face group's zone in the cortex list and the zone
    // sections.
    std::string GroupName(int32_t id) const {
        const KvMeshFaceGroupItem* g = mesh_.FindFaceGroup(id);
        std::string name = g ? KvMeshWordLabel(g->payload.name.GetText()) : std::string();
        // A group without a usable label is named after its id, so group 7 becomes Face0007.
        if (name.empty()) {
            char fallback[32];
            std::snprintf(fallback, sizeof fallback, "Face%04d", id);
            name = fallback;
        }
        return name;
    }

    // A name and a kind per zone, which readers need to tell the zones
    // apart; a name met twice gets its zone id added.
    void WriteZoneNames() {
        // The cell zone has this name already, so a face group called fluid gets its zone id
        // added.
        std::set<std::string> used = {"fluid"};
        out_.Printf("\n(45 (%d fluid fluid)())\n", 1);
        for (const FluentZone& z : zones_) {
            const int id = ZoneId(z.key);
            std::string name = z.key == kUngroupedInterior   ? "interior"
                               : z.key == kUngroupedBoundary ? "default-wall"
                                                             : GroupName(z.key);
            if (!used.insert(name).second) {
                name += '-';
                name += std::to_string(id);
                used.insert(name);
            }
            // Zone ids are decimal here but hexadecimal in the face sections: zone 12 appears
            // there as c. If wall is already taken, that zone is called wall-12.
            out_.Printf("(45 (%d %s %s)())\n", id, FluentZoneTypeWord(ZoneType(z)), name.c_str());
        }
    }

    KvHexDominantMesh& mesh_;
    KvMeshFileWriter& out_;
    std::vector<FluentFace> faces_;
    std::vector<uint32_t> order_;  // face positions by zone
    std::vector<FluentZone> zones_;
    int32_t largestGroup_ = -1;
};

}  // namespace

// The group's label decides the type if it holds a known name. Otherwise the first face stands for
// the whole zone: with exactly one cell it makes a wall, else an interior.
int KvHexDominantMesh::GetFluentZoneType(int32_t faceGroupId, KvMeshElem2dHandle firstFace) const {
    if (faceGroupId < 0) return kFluentInterior;
    if (const KvMeshFaceGroupItem* g = FindFaceGroup(faceGroupId)) {
        std::string label(g->payload.name.GetText());
        KvUncapitalize(label.data());
        for (const FluentZoneTypeName& t : kZoneTypes)
            if (label == t.name) return t.code;
        // A part of the label is enough: inlet pipe contains inle and gives 4.
        for (const FluentZoneTypeName& t : kZoneTypes)
            if (label.find(t.name) != std::string::npos) return t.code;
    }
    const KvMeshElem2d* f = GetElem2d(firstFace);
    return f && f->elem3dList.GetN() == 1 ? kFluentWall : kFluentInterior;
}

// Sorts the cells of a face by whether they list its nodes in the stored order or against it.
// Results are serial indices plus 1, so 0 means no cell was found for that direction.
void KvHexDominantMesh::GetFluentFaceCells(int32_t& reversedCell, int32_t& sameCell, KvMeshElem2dHandle face) const {
    reversedCell = sameCell = 0;
    const KvMeshElem2d* f = GetElem2d(face);
    if (!f) return;
    KvMeshNodeHandle m[4];
    const int n = f->GetNodeList(m);
    for (KvMeshElem3dHandle e : f->elem3dList) {
        const KvMeshElem3d* r = GetElem3d(e);
        const int slot = r ? r->FindFaceSlot(face) : -1;
        int nSeen = 0;
        KvMeshNodeHandle seen[4];
        bool found = false;
        if (slot >= 0 && r->GetFaceNodeList(nSeen, seen, slot) && nSeen == n) {
            for (int k = 0; k < n && !found; ++k) {
                // Two neighbouring nodes settle the direction. For the face A B C D, a cell
                // listing C D A B has B after A, the same order, and one listing B A D C has B
                // before A, the reversed order.
                if (seen[k] != m[0]) continue;
                if (seen[(k + 1) % n] == m[1]) {
                    sameCell = GetElem3dSerialIndex(e) + 1;
                    found = true;
                } else if (seen[(k + n - 1) % n] == m[1]) {
                    reversedCell = GetElem3dSerialIndex(e) + 1;
                    found = true;
                }
            }
        }
        // The cell is left out of both results, and the loop goes on with the next one.
        if (!found) KvPrintf("Warning!  Left or Right could not be determined.\n");
    }
}

// The caller opens and closes the writer, so after KVERR the caller must also give up the file, as
// SaveFluent does with Abandon().
KVRESULT KvHexDominantMesh::WriteFluent(KvMeshFileWriter& out) {
    if (GetNumElem2d() == 0) return KVERR;
    Encache();
    return FluentWriter(*this, out).Write() ? KVOK : KVERR;
}

KVRESULT KvHexDominantMesh::SaveFluent(const char* path) {
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    if (!WriteFluent(out)) {
        out.Abandon();
        return KVERR;
    }
    return out.Close() ? KVOK : KVERR;
}
