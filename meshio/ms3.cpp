// MS3 mesh files: the system's own text form of a hex-dominant mesh with
// every attribute the mesh model carries. The writer and the reader follow
// one record table; what the writer puts out, the reader restores.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "foundation/text_stream.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/const_edge_chain.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"
#include "meshio/ms3_record.h"

namespace {

// The writer's line forms for lists of numbers.
constexpr int kPerLineFaceGroup = 16;
// These limits shape the written lines only. The reader takes lists of other lengths, and a list
// split over several lines is joined again because the head is repeated and the reader adds to the
// record it already has.
constexpr int kPerLineNodeGroup = 32;
constexpr int kPerLineVolumeList = 32;
constexpr int kPerLineNodeClass = 16;
constexpr int kPerLineGroupIds = 16;
// Must be at least 2. Continuation lines start with the last node of the line before, so with 1
// the loop in WriteConstEdges would not advance.
constexpr int kPerLineConstEdge = 16;

// Stands in one of three states: type 0 with nothing behind it, a handle into the mesh, or an
// index into the bulk store. The last is recognised by bulkIndex >= 0.
struct Elem3dRef {
    int32_t type = 0;               // 0: no element under this serial
    KvMeshElem3dHandle handle;      // a mesh element
    int64_t bulkIndex = -1;         // or an element of the bulk store (index within its type)
};

}  // namespace

// Read state of one MS3 read: serial tables and the tables from file ids to
// the records made for them.
struct KvMeshLoadMs3Variable {
    // A serial is the position in these three vectors, counted from 0 in file order. An object
    // that could not be made keeps its place as an empty entry, since leaving it out would shift
    // the later serials.
    std::vector<KvMeshNodeHandle> node;
    std::vector<KvMeshElem2dHandle> elem2d;
    std::vector<Elem3dRef> elem3d;
    // Keyed by the id after the append offset has been added, as is the const-edge table below.
    KvHashTable<KvMeshFaceGroupItem*> faceGroup{255};
    KvHashTable<KvMeshConstEdgeItem*> constEdge{255};
    // Keyed by the file's own number without an offset. The table starts empty for each read, so
    // the first line with a number makes a new record, and later lines with that number add to it.
    KvHashTable<KvMeshNodeGroupItem*> nodeGroup{255};
    KvHashTable<KvMeshFrontBackPairItem*> frontBackPair{16};
    KvHashTable<KvMeshElem3dGroupItem*> elem3dGroup{255};
    KvHashTable<KvMeshVolumeItem*> volume{16};
    // Both offsets stay 0 unless ReadMs3 is appending.
    int32_t faceGroupOffset = 0;
    int32_t constEdgeOffset = 0;
    int64_t lineNumber = 0;
    KvMeshReadReport report{"KvHexDominantMesh::ReadMs3()"};

    KvMeshLoadMs3Variable() {
        faceGroup.EnableAutoResizing();
        constEdge.EnableAutoResizing();
        nodeGroup.EnableAutoResizing();
        frontBackPair.EnableAutoResizing();
        elem3dGroup.EnableAutoResizing();
        volume.EnableAutoResizing();
    }
};

namespace {

using Words = std::vector<std::string_view>;

// Only reports, with the current line number. Whether the line is skipped or the read ends is
// decided by the caller.
void Refuse(KvMeshLoadMs3Variable& st, const char* why, std::string_view keyword) {
    st.report.Refuse(st.lineNumber, why, keyword);
}

bool ParseInt(std::string_view w, int32_t& v) { return KvMeshParseInt(w, v); }

// A node serial of the file: in range and naming a node that was made.
bool NodeAt(const KvMeshLoadMs3Variable& st, std::string_view w, KvMeshNodeHandle& node) {
    // True with a null handle means that the serial is in range but its node could not be made, so
    // callers have to test the handle as well as the result.
    int64_t s;
    if (!KvMeshParseInt64(w, s) || s < 0 || s >= static_cast<int64_t>(st.node.size())) return false;
    node = st.node[static_cast<size_t>(s)];
    return true;
}

// Every word from `first` on is a node serial in range; the handles (null
// for a node that could not be made) go to out.
bool NodeList(const KvMeshLoadMs3Variable& st, const Words& w, size_t first, std::vector<KvMeshNodeHandle>& out) {
    // On failure out holds the part read before the bad word, so it must not be used then. With no
    // words from first on, the result is true and the list empty.
    out.clear();
    for (size_t i = first; i < w.size(); ++i) {
        KvMeshNodeHandle h;
        if (!NodeAt(st, w[i], h)) return false;
        out.push_back(h);
    }
    return true;
}

// The serials are those of the D and Q lines above this one; a face that comes later in the file
// is still out of range. Null handles are passed on.
bool Elem2dList(const KvMeshLoadMs3Variable& st, const Words& w, size_t first, std::vector<KvMeshElem2dHandle>& out) {
    out.clear();
    for (size_t i = first; i < w.size(); ++i) {
        int64_t s;
        if (!KvMeshParseInt64(w[i], s) || s < 0 || s >= static_cast<int64_t>(st.elem2d.size())) return false;
        out.push_back(st.elem2d[static_cast<size_t>(s)]);
    }
    return true;
}

// As for faces, an element has to stand above the line that names it. Entries of type 0 are passed
// on, and the users of the list skip them.
bool Elem3dList(const KvMeshLoadMs3Variable& st, const Words& w, size_t first, std::vector<Elem3dRef>& out) {
    out.clear();
    for (size_t i = first; i < w.size(); ++i) {
        int64_t s;
        if (!KvMeshParseInt64(w[i], s) || s < 0 || s >= static_cast<int64_t>(st.elem3d.size())) return false;
        out.push_back(st.elem3d[static_cast<size_t>(s)]);
    }
    return true;
}

// A face-group or const-edge id of the file, shifted by the append offset;
// ids must stay below INT32_MAX after the shift.
bool ShiftedId(std::string_view w, int32_t offset, int32_t& id) {
    int32_t v;
    if (!ParseInt(w, v) || v < 0) return false;
    // The sum is formed in 64 bits so that the test itself cannot overflow. With an offset of 5,
    // file id 3 becomes 8.
    if (static_cast<int64_t>(v) + offset >= INT32_MAX) return false;
    id = v + offset;
    return true;
}

template <typename T>
T* Lookup(const KvHashTable<T*>& table, int32_t id) {
    // Starts as null, which is the answer callers test for when the id has no record.
    T* item = nullptr;
    table.FindElement(static_cast<uint32_t>(id), &item);
    return item;
}

// Takes an id that has already been shifted. The new group is entered in the table at once, so a
// continuation line finds it instead of making a second one. Null means that the group could not
// be made, and nothing is entered then.
KvMeshFaceGroupItem* FindOrCreateFaceGroup(KvHexDominantMesh& mesh, KvMeshLoadMs3Variable& st, int32_t id) {
    KvMeshFaceGroupItem* g = Lookup(st.faceGroup, id);
    if (g) return g;
    g = mesh.CreateFaceGroup(id);
    if (g) st.faceGroup.AddElement(static_cast<uint32_t>(id), g);
    return g;
}

// The label goes before the id when it is not negative. The writer and the single-volume step of
// ReadMs3 both use this function, so they agree on a volume's number.
int32_t VolumeNumber(const KvMeshVolumeItem* v) { return v->payload.label >= 0 ? v->payload.label : v->payload.id; }

// Any record other than the first two gives the surface class, so this may be called for the three
// node-class records only.
int NodeClassOf(KvMs3Record r) {
    return r == KvMs3Record::ClassFixed ? KVMESH_NODE_FIXED
           : r == KvMs3Record::ClassEdge ? KVMESH_NODE_EDGE
                                         : KVMESH_NODE_SURFACE;
}

// The 0 for other records serves CheckMs3 as its test for "not an element line".
int Elem3dTypeOf(KvMs3Record r) {
    switch (r) {
    case KvMs3Record::Tet: return KVMESH_TET;
    case KvMs3Record::Pyramid: return KVMESH_PYRAMID;
    case KvMs3Record::Prism: return KVMESH_PRISM;
    case KvMs3Record::Hex: return KVMESH_HEX;
    case KvMs3Record::Hex7: return KVMESH_HEX7;
    default: return 0;
    }
}

// The element lines are the only records whose faults end the read: a
// wrong word count or a node serial out of range.
bool ParseElem3dLine(KvMeshLoadMs3Variable& st, int type, const Words& w, int64_t nNode, int64_t serial[]) {
    // Shared by ReadElem3d and CheckMs3, so the dry run and the real read judge a line alike.
    // nNode is the count of nodes read so far, which means that an element can use only nodes
    // above it. Words after the last corner are not looked at.
    const int n = KvMeshNumNodeTable[type];
    if (static_cast<int>(w.size()) < n + 1) {
        Refuse(st, "too few nodes for the element", w[0]);
        return false;
    }
    for (int k = 0; k < n; ++k) {
        if (!KvMeshParseInt64(w[k + 1], serial[k]) || serial[k] < 0 || serial[k] >= nNode) {
            Refuse(st, "node serial out of range", w[0]);
            return false;
        }
    }
    return true;
}

bool ReadElem3d(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, KvMeshLoadMs3Variable& st, KvMs3Record r,
                const Words& w) {
    // Turns the serials into handles and puts the element into the bulk store if there is one, or
    // otherwise into the mesh. False comes from a malformed line alone; an element that could not
    // be made still returns true.
    const int type = Elem3dTypeOf(r);
    int64_t serial[KVMESH_MAX_NODE];
    if (!ParseElem3dLine(st, type, w, static_cast<int64_t>(st.node.size()), serial)) return false;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    bool anyNull = false;
    for (int k = 0; k < KvMeshNumNodeTable[type]; ++k) {
        node[k] = st.node[static_cast<size_t>(serial[k])];
        anyNull = anyNull || node[k].IsNull();
    }
    Elem3dRef ref;
    if (anyNull) {
        // a node that could not be made: no element under this serial
    } else if (bulk && type != KVMESH_HEX7) {
        // Into the store with no volume until a 3V line gives one.
        int64_t index = -1;
        // The -1 is the "no volume" value that the end of ReadMs3 looks for. If the store refuses
        // the element, ref keeps type 0.
        if (bulk->AddElem3d(mesh, type, node, -1, index)) {
            ref.type = type;
            ref.bulkIndex = index;
        }
    } else {
        // Reached without a store, and for the seven-node type even with one, so a read with a
        // store can still add elements to the mesh.
        ref.handle = mesh.AddElem3d(type, node);
        if (!ref.handle.IsNull()) ref.type = type;
    }
    // Done for failed elements too: 3V and group lines count element lines, not elements made.
    st.elem3d.push_back(ref);
    return true;
}

// A node that cannot be read would shift every later node serial: the
// file is refused instead.
bool ParseVertex(KvMeshLoadMs3Variable& st, const Words& w, double x[3]) {
    // Shared with CheckMs3. Words after the third coordinate are not read.
    if (w.size() >= 4 && KvMeshParseReal(w[1], x[0]) && KvMeshParseReal(w[2], x[1]) && KvMeshParseReal(w[3], x[2]))
        return true;
    Refuse(st, "node without three finite coordinates", w[0]);
    return false;
}

bool ReadVertex(KvHexDominantMesh& mesh, KvMeshLoadMs3Variable& st, const Words& w) {
    double x[3];
    if (!ParseVertex(st, w, x)) return false;
    // The result goes in unchecked, so a node that could not be made holds its serial with a null
    // handle.
    st.node.push_back(mesh.AddNode(KvVec3(x[0], x[1], x[2])));
    return true;
}

void ReadElem2d(KvHexDominantMesh& mesh, KvMeshLoadMs3Variable& st, KvMs3Record r, const Words& w) {
    const int type = r == KvMs3Record::Tri ? KVMESH_TRI : KVMESH_QUAD;
    const size_t n = static_cast<size_t>(KvMeshNumNodeTable[type]);
    KvMeshElem2dHandle face;
    std::vector<KvMeshNodeHandle> node;
    // A refused face keeps its serial (with no element) so that later
    // serials stay aligned with the file.
    if (w.size() < n + 1 || !NodeList(st, Words(w.begin(), w.begin() + static_cast<long>(n) + 1), 1, node)) {
        Refuse(st, "face with missing or out-of-range nodes", w[0]);
    } else if (std::none_of(node.begin(), node.end(), [](KvMeshNodeHandle h) { return h.IsNull(); })) {
        // A face that is already in the mesh is reused, so two lines naming the same face get two
        // serials that lead to one face.
        face = mesh.FindElem2dFromNodeList(type, node.data());
        if (face.IsNull()) face = mesh.AddElem2d(type, node.data());
    }
    st.elem2d.push_back(face);
}

// The line is a node serial followed by three components. LoadF fills bits 0 to 2 of the flags and
// the first vector; the other record fills bits 3 to 5 and the second vector.
void ReadLoading(KvHexDominantMesh& mesh, KvMeshLoadMs3Variable& st, KvMs3Record r, const Words& w) {
    KvMeshNodeHandle node;
    if (w.size() < 5 || !NodeAt(st, w[1], node)) {
        Refuse(st, "loading without a node and three components", w[0]);
        return;
    }
    const int shift = r == KvMs3Record::LoadF ? 0 : 3;
    int flags = 0;
    double v[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
        std::string_view c = w[2 + k];
        // A word beginning with N, such as the NA that the writer puts out, leaves its flag bit
        // clear: "not set" is kept apart from a set value of 0.
        if (!c.empty() && (c[0] == 'N' || c[0] == 'n')) continue;
        if (!KvMeshParseReal(c, v[k])) {
            Refuse(st, "unreadable loading component", w[0]);
            return;
        }
        // The second component of the second kind of record, for example, sets 1 << (1 + 3) = 16.
        flags |= 1 << (k + shift);
    }
    // Tested after the components, so that an unreadable one is reported even when the node could
    // not be made.
    if (node.IsNull()) return;
    KvVec3 vec(v[0], v[1], v[2]);
    KvVec3 zero;
    mesh.SetLoading(node, flags, shift == 0 ? vec : zero, shift == 0 ? zero : vec);
}

// Appends at most `capacity` nodes as one marker record; the marker lists
// have fixed sizes, so a record that does not fit is refused whole.
bool ReadMarker(KvHexDominantMesh& mesh, KvMeshLoadMs3Variable& st, KvMs3Record r, const Words& w) {
    // Nothing is stored until the whole list has been read and found free of null nodes, so a
    // refused record leaves the marker lists as they were.
    std::vector<KvMeshNodeHandle> node;
    if (!NodeList(st, w, 1, node) ||
        std::any_of(node.begin(), node.end(), [](KvMeshNodeHandle h) { return h.IsNull(); })) {
        Refuse(st, "marker with an out-of-range node", w[0]);
        return false;
    }
    KvMeshMarkerLists& m = mesh.markers;
    const int n = static_cast<int>(node.size());
    switch (r) {
    case KvMs3Record::MarkerC:
        if (n > KvMeshMarkerLists::kMaxC) break;
        // This list is replaced, while the three others gain one record per line. WriteMarkers
        // therefore puts the whole list on one line.
        m.nC = n;
        std::copy(node.begin(), node.end(), m.c);
        return true;
    case KvMs3Record::MarkerE:
        if (n != KvMeshMarkerLists::kENode || m.nE >= KvMeshMarkerLists::kMaxE) break;
        std::copy(node.begin(), node.end(), m.e[m.nE++]);
        return true;
    case KvMs3Record::MarkerQ:
        if (n < 1 || n > KvMeshMarkerLists::kMaxRecordNode || m.nQ >= KvMeshMarkerLists::kMaxQ) break;
        // The length has to be stored before the next line moves the counter on; both must use the
        // same slot.
        m.qLength[m.nQ] = n;
        std::copy(node.begin(), node.end(), m.q[m.nQ++]);
        return true;
    case KvMs3Record::MarkerT:
        if (n < 1 || n > KvMeshMarkerLists::kMaxRecordNode || m.nT >= KvMeshMarkerLists::kMaxT) break;
        m.tLength[m.nT] = n;
        std::copy(node.begin(), node.end(), m.t[m.nT++]);
        return true;
    default:
        break;
    }
    Refuse(st, "marker record does not fit its list", w[0]);
    return false;
}

void ReadFrontBack(KvHexDominantMesh& mesh, KvMeshLoadMs3Variable& st, const Words& w) {
    // The caller has made sure of three words. The second is a side letter joined to the pair's
    // number: "F3" is the front of pair 3 and "B3" its back.
    std::string_view side = w[1];
    int32_t p;
    // The empty test comes first because substr(1) on an empty view would throw.
    if (side.empty() || !ParseInt(side.substr(1), p)) {
        Refuse(st, "front/back pair without a number", w[0]);
        return;
    }
    // The ids are gathered before the pair is looked up, so a line with an unreadable id does not
    // leave a new pair behind.
    std::vector<int32_t> ids;
    for (size_t i = 2; i < w.size(); ++i) {
        int32_t g;
        if (!ShiftedId(w[i], st.faceGroupOffset, g)) {
            Refuse(st, "unreadable face-group id", w[0]);
            return;
        }
        ids.push_back(g);
    }
    // Front and back lines with one number meet in the same pair, in either order, and further
    // lines add to the lists.
    KvMeshFrontBackPairItem* pair = Lookup(st.frontBackPair, p);
    if (!pair) {
        pair = mesh.CreateFrontBackPair();
        if (!pair) return;
        pair->payload.label = p;
        st.frontBackPair.AddElement(static_cast<uint32_t>(p), pair);
    }
    const char letter = side[0];
    KvArray<KvMeshFaceGroupItem*, 1>* list = letter == 'F' || letter == 'f'   ? &pair->payload.front
                                             : letter == 'B' || letter == 'b' ? &pair->payload.back
                                                                              : nullptr;
    if (!list) return;
    // Groups are looked up, not made: a face group has to stand above the pair that names it, and
    // an unknown id is passed over without a message.
    for (int32_t g : ids)
        if (KvMeshFaceGroupItem* item = Lookup(st.faceGroup, g)) list->Append(item);
}

void ReadVolume(KvHexDominantMesh& mesh, KvMeshLoadMs3Variable& st, KvMs3Record r, const Words& w) {
    int32_t v;
    if (!ParseInt(w[1], v)) {
        Refuse(st, "unreadable volume id", w[0]);
        return;
    }
    KvMeshVolumeItem* volume = Lookup(st.volume, v);
    if (r == KvMs3Record::VolumeName) {
        if (!volume) {
            // A name that comes before the volume's face groups makes the volume with none, and
            // later group lines then add to it. The writer relies on this for a named volume
            // without groups. Unlike face-group ids, the number v is not shifted when appending.
            volume = mesh.AddVolume(0, nullptr, v);
            if (!volume) return;
            st.volume.AddElement(static_cast<uint32_t>(v), volume);
        }
        // The word is a view into the line and does not end in a null character, so it is copied
        // before its text is passed on as a C string.
        std::string name(w[2]);
        mesh.SetVolumeName(volume, name.c_str());
        return;
    }
    // Filled before the volume is made or changed, so an unreadable id refuses the whole line. Ids
    // that name no known group are left out.
    std::vector<KvMeshFaceGroupItem*> groups;
    for (size_t i = 2; i < w.size(); ++i) {
        int32_t g;
        if (!ShiftedId(w[i], st.faceGroupOffset, g)) {
            Refuse(st, "unreadable face-group id", w[0]);
            return;
        }
        if (KvMeshFaceGroupItem* item = Lookup(st.faceGroup, g)) groups.push_back(item);
    }
    if (!volume) {
        volume = mesh.AddVolume(static_cast<int>(groups.size()), groups.data(), v);
        if (volume) st.volume.AddElement(static_cast<uint32_t>(v), volume);
    } else {
        // The path of a continuation line: the writer starts a new line after 16 ids.
        mesh.AddFaceGroupToVolume(volume, static_cast<int>(groups.size()), groups.data());
    }
}

void SetVolumeOf(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, const Elem3dRef& ref, int32_t v);

}  // namespace

KVRESULT KvHexDominantMesh::LoadMs3OneLine(const std::string& line, KvBulkElem3dStore* bulk,
                                           KvMeshLoadMs3Variable& st) {
    // Handles one line of the file. KVERR is returned for a bad node or element line only; faults
    // in the other records are reported and the read goes on. The words are views into line, so
    // they are good only as long as line is.
    Words w;
    KvMs3SplitLine(line, w);
    if (w.empty()) return KVOK;
    const KvMs3Record r = KvMs3Keyword(w[0]);
    bool ok = true;
    // Records below need this many words; shorter ones are ignored.
    auto need = [&](size_t n) {
        if (w.size() >= n) return true;
        Refuse(st, "too few words", w[0]);
        return false;
    };
    std::vector<KvMeshNodeHandle> nodes;
    switch (r) {
    case KvMs3Record::Ignored:
        break;
    case KvMs3Record::Vertex:
        ok = ReadVertex(*this, st, w);
        break;
    case KvMs3Record::Tri:
    case KvMs3Record::Quad:
        ReadElem2d(*this, st, r, w);
        break;
    case KvMs3Record::Tet:
    case KvMs3Record::Pyramid:
    case KvMs3Record::Prism:
    case KvMs3Record::Hex:
    case KvMs3Record::Hex7:
        ok = ReadElem3d(*this, bulk, st, r, w);
        break;
    case KvMs3Record::VolumeOfElements: {
        int32_t v;
        std::vector<Elem3dRef> list;
        if (!need(3)) break;
        // The whole list is checked before a volume is set, so a refused line changes no element.
        // If an element is named on several lines, the last one counts.
        if (!ParseInt(w[1], v) || !Elem3dList(st, w, 2, list)) {
            Refuse(st, "volume id or element serial out of range", w[0]);
            break;
        }
        for (const Elem3dRef& ref : list) SetVolumeOf(*this, bulk, ref, v);
        break;
    }
    case KvMs3Record::MidNode: {
        KvMeshNodeHandle a, b;
        if (!need(3)) break;
        if (!NodeAt(st, w[1], a) || !NodeAt(st, w[2], b) || !NodeList(st, w, 3, nodes)) {
            Refuse(st, "node serial out of range", w[0]);
            break;
        }
        // An edge needs two different nodes that exist; other lines are passed over without a
        // message.
        if (a == b || a.IsNull() || b.IsNull()) break;
        KvMeshEdgeHandle edge;
        // The edge is made if the mesh has none between the two nodes. This differs from the
        // const-edge records, which mark existing edges only.
        if (!FindEdgeByNodes(edge, a, b)) edge = AddEdge(a, b);
        const KvMeshEdge* e = edge.IsNull() ? nullptr : GetEdge(edge);
        if (!e) break;
        for (KvMeshNodeHandle m : nodes)
            if (!m.IsNull()) e->AddMidNode(this, m);
        break;
    }
    case KvMs3Record::LoadF:
    case KvMs3Record::LoadD:
        ReadLoading(*this, st, r, w);
        break;
    case KvMs3Record::FaceGroup: {
        int32_t id;
        std::vector<KvMeshElem2dHandle> faces;
        if (!need(3)) break;
        if (!ShiftedId(w[1], st.faceGroupOffset, id) || !Elem2dList(st, w, 2, faces)) {
            Refuse(st, "face-group id or face serial out of range", w[0]);
            break;
        }
        // Continuation lines with the same id come back to the same group and add their faces. An
        // id without a group makes one.
        KvMeshFaceGroupItem* g = FindOrCreateFaceGroup(*this, st, id);
        if (!g) break;
        // The id is taken from the record itself, so the face carries the number under which the
        // mesh holds the group.
        for (KvMeshElem2dHandle f : faces)
            if (!f.IsNull()) SetElem2dFaceGroupId(f, g->payload.id);
        break;
    }
    case KvMs3Record::FaceGroupShell:
    case KvMs3Record::FaceGroupName:
    case KvMs3Record::FaceGroupSplit:
    case KvMs3Record::FaceGroupInflow:
    case KvMs3Record::FaceGroupPressure: {
        int32_t id;
        if (!need(3)) break;
        if (!ShiftedId(w[1], st.faceGroupOffset, id)) {
            Refuse(st, "unreadable face-group id", w[0]);
            break;
        }
        // These records only change a group that is already there, so they must follow a line that
        // makes it. The layer records below do make a missing group.
        KvMeshFaceGroupItem* g = Lookup(st.faceGroup, id);
        if (!g) break;  // a group that no FG line made is left out
        KvMeshFaceGroupProp& p = g->payload;
        if (r == KvMs3Record::FaceGroupName) {
            std::string name(w[2]);
            p.SetName(name.c_str());
        } else if (r == KvMs3Record::FaceGroupShell) {
            int32_t v;
            if (ParseInt(w[2], v)) p.shellElemFlag = v;
            else Refuse(st, "unreadable value", w[0]);
        } else {
            double v;
            // The slots must match those that WriteFaceGroups writes out: 0, 1 and 2 in this
            // order.
            const int slot = r == KvMs3Record::FaceGroupSplit ? 0 : r == KvMs3Record::FaceGroupInflow ? 1 : 2;
            if (KvMeshParseReal(w[2], v)) p.ms3Value[slot] = v;
            else Refuse(st, "unreadable value", w[0]);
        }
        break;
    }
    case KvMs3Record::LayerCount:
    case KvMs3Record::LayerThickness:
    case KvMs3Record::LayerFunction: {
        int32_t id;
        int32_t n = 0;
        double v = 0.0;
        const bool fn = r == KvMs3Record::LayerFunction;
        // The growth record carries a type and a ratio after the id and so needs four words; the
        // other two carry one value.
        if (!need(fn ? 4 : 3)) break;
        bool good = ShiftedId(w[1], st.faceGroupOffset, id);
        if (r == KvMs3Record::LayerCount) good = good && ParseInt(w[2], n);
        else if (r == KvMs3Record::LayerThickness) good = good && KvMeshParseReal(w[2], v);
        else good = good && ParseInt(w[2], n) && KvMeshParseReal(w[3], v);
        // Tested before the group is found or made, so a bad setting does not leave an empty group
        // behind.
        if (!good) {
            Refuse(st, "unreadable layer setting", w[0]);
            break;
        }
        KvMeshFaceGroupItem* g = FindOrCreateFaceGroup(*this, st, id);
        if (!g) break;
        KvMeshFaceGroupProp& p = g->payload;
        if (r == KvMs3Record::LayerCount) {
            p.nLayer = n;
        } else if (r == KvMs3Record::LayerThickness) {
            p.firstLayerThickness = v;
        } else {
            p.layerGrowthType = n;
            p.layerGrowthRatio = v;
        }
        break;
    }
    case KvMs3Record::NodeGroup: {
        int32_t k;
        if (!need(3)) break;
        // The number only ties together the lines of one group within this read; the group made
        // for it does not take the number over.
        if (!ParseInt(w[1], k) || !NodeList(st, w, 2, nodes)) {
            Refuse(st, "node-group number or node serial out of range", w[0]);
            break;
        }
        KvMeshNodeGroupItem* g = Lookup(st.nodeGroup, k);
        if (!g) {
            g = CreateNodeGroup();
            if (!g) break;
            st.nodeGroup.AddElement(static_cast<uint32_t>(k), g);
        }
        // The group holds search keys, not handles, and adds them without looking for repeats: a
        // serial listed twice is entered twice.
        for (KvMeshNodeHandle h : nodes)
            if (const KvMeshNode* nd = h.IsNull() ? nullptr : GetNode(h))
                g->payload.nodeKey.Append(static_cast<int32_t>(nd->searchKey));
        break;
    }
    case KvMs3Record::MarkerC:
    case KvMs3Record::MarkerE:
    case KvMs3Record::MarkerQ:
    case KvMs3Record::MarkerT:
        ReadMarker(*this, st, r, w);
        // The result is not used: a refused marker is reported and the read goes on.
        break;
    case KvMs3Record::ClassFixed:
    case KvMs3Record::ClassEdge:
    case KvMs3Record::ClassSurface: {
        if (!need(2)) break;
        if (!NodeList(st, w, 1, nodes)) {
            Refuse(st, "node serial out of range", w[0]);
            break;
        }
        // Each node has one kind, so if it is listed under several classes the last line read
        // decides.
        for (KvMeshNodeHandle h : nodes)
            if (KvMeshNode* nd = h.IsNull() ? nullptr : GetNode(h)) nd->SetKind(NodeClassOf(r));
        break;
    }
    case KvMs3Record::ConstEdge: {
        int32_t id;
        if (!need(3)) break;
        if (!ShiftedId(w[1], st.constEdgeOffset, id) || !NodeList(st, w, 2, nodes)) {
            Refuse(st, "const-edge id or node serial out of range", w[0]);
            break;
        }
        KvMeshConstEdgeItem* c = Lookup(st.constEdge, id);
        if (!c) {
            c = CreateConstEdge(id);
            if (!c) break;
            st.constEdge.AddElement(static_cast<uint32_t>(id), c);
        }
        // The nodes form a chain in which neighbours share an edge: nodes 4 7 9 mark the edges 4-7
        // and 7-9. A pair without an edge in the mesh is skipped, so the faces or elements that
        // bring the edges must come first.
        for (size_t i = 1; i < nodes.size(); ++i) {
            KvMeshEdgeHandle edge;
            if (nodes[i - 1].IsNull() || nodes[i].IsNull() || nodes[i - 1] == nodes[i]) continue;
            if (FindEdgeByNodes(edge, nodes[i - 1], nodes[i])) SetEdgeConstEdgeId(edge, c->payload.id);
        }
        break;
    }
    case KvMs3Record::ConstEdgeName: {
        int32_t id;
        if (!need(3)) break;
        if (!ShiftedId(w[1], st.constEdgeOffset, id)) {
            Refuse(st, "unreadable const-edge id", w[0]);
            break;
        }
        // The name goes to an existing record only, which is why the writer puts names after the
        // chains.
        if (KvMeshConstEdgeItem* c = Lookup(st.constEdge, id)) {
            std::string name(w[2]);
            c->payload.name.Set(name.c_str());
        }
        break;
    }
    case KvMs3Record::YNode:
    case KvMs3Record::YEdge:
    case KvMs3Record::YFace: {
        const bool edgeKind = r == KvMs3Record::YEdge;
        KvMeshNodeHandle node;
        int32_t a = 0, b = 0;
        // The edge form has a second value and so needs one more word. For the two other kinds, b
        // stays 0.
        if (!need(edgeKind ? 4 : 3)) break;
        if (!NodeAt(st, w[1], node) || !ParseInt(w[2], a) || (edgeKind && !ParseInt(w[3], b))) {
            Refuse(st, "node serial out of range or unreadable value", w[0]);
            break;
        }
        const KvMeshNode* nd = node.IsNull() ? nullptr : GetNode(node);
        if (!nd) break;
        KvMeshYRecordItem* y = yRecordList.Create();
        if (!y) break;
        y->payload.type = r == KvMs3Record::YNode ? KVMESH_Y_NODE : edgeKind ? KVMESH_Y_EDGE : KVMESH_Y_FACE;
        // The search key is stored in place of the serial, because the serial has a meaning only
        // within this file. WriteYRecords turns the key back into a node.
        y->payload.nodeKey = static_cast<int32_t>(nd->searchKey);
        y->payload.value1 = a;
        y->payload.value2 = b;
        break;
    }
    case KvMs3Record::FrontBack:
        if (need(3)) ReadFrontBack(*this, st, w);
        break;
    case KvMs3Record::VolumeFaceGroups:
    case KvMs3Record::VolumeName:
        if (need(3)) ReadVolume(*this, st, r, w);
        break;
    case KvMs3Record::ConstEdgePairs: {
        if (!need(3)) break;
        if (!NodeList(st, w, 1, nodes)) {
            Refuse(st, "node serial out of range", w[0]);
            break;
        }
        // Here the nodes are separate pairs, not a chain: 4 7 9 12 marks 4-7 and 9-12 but not 7-9.
        // An odd node at the end is left over.
        for (size_t i = 0; i + 1 < nodes.size(); i += 2) {
            KvMeshEdgeHandle edge;
            if (nodes[i].IsNull() || nodes[i + 1].IsNull() || nodes[i] == nodes[i + 1]) continue;
            if (FindEdgeByNodes(edge, nodes[i], nodes[i + 1])) SetEdgeConstEdgeId(edge, 1);
        }
        break;
    }
    case KvMs3Record::Elem3dGroup: {
        int32_t k;
        std::vector<Elem3dRef> list;
        // With a store the line is passed over: a group keeps the search keys of mesh elements,
        // and an element that went into the store has no handle to get one from.
        if (!need(3) || bulk) break;
        if (!ParseInt(w[1], k) || !Elem3dList(st, w, 2, list)) {
            Refuse(st, "group number or element serial out of range", w[0]);
            break;
        }
        KvMeshElem3dGroupItem* g = Lookup(st.elem3dGroup, k);
        if (!g) {
            g = CreateElem3dGroup();
            if (!g) break;
            st.elem3dGroup.AddElement(static_cast<uint32_t>(k), g);
        }
        // Elements that could not be made are left out of the group without a message.
        for (const Elem3dRef& ref : list) {
            if (ref.type == 0 || ref.handle.IsNull()) continue;
            if (const KvMeshElem3d* el = GetElem3d(ref.handle))
                g->payload.elemKey.Append(static_cast<int32_t>(el->searchKey));
        }
        break;
    }
    case KvMs3Record::Elem3dGroupName: {
        int32_t k;
        if (!need(3)) break;
        if (!ParseInt(w[1], k)) {
            Refuse(st, "unreadable group number", w[0]);
            break;
        }
        if (KvMeshElem3dGroupItem* g = Lookup(st.elem3dGroup, k)) {
            std::string name(w[2]);
            g->payload.name.Set(name.c_str());
        }
        break;
    }
    }
    return ok ? KVOK : KVERR;
}

namespace {

// The store index is tested before the handle, since a store element has a null handle. An element
// that was not made is passed over, so a volume line may name it without harm.
void SetVolumeOf(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, const Elem3dRef& ref, int32_t v) {
    if (ref.type == 0) return;
    if (ref.bulkIndex >= 0) {
        if (bulk) bulk->SetElem3dKeyByType(ref.type, ref.bulkIndex, v);
    } else if (!ref.handle.IsNull()) {
        if (KvMeshElem3d* el = mesh.GetElem3d(ref.handle)) el->volumeId = v;
    }
}

// Each record of the store in the order the writer puts them out: its
// tetrahedra, prisms, pyramids, hexahedra.
template <typename Visit>
void ForEachBulkElem3d(const KvHexDominantMesh& mesh, const KvBulkElem3dStore& bulk, Visit visit) {
    // This order is part of the numbering: WriteElem3d gives out serials along it. The index
    // passed to visit counts within one type and includes emptied records, so it can be used
    // directly with SetElem3dKeyByType.
    const int types[4] = {KVMESH_TET, KVMESH_PRISM, KVMESH_PYRAMID, KVMESH_HEX};
    for (int type : types) {
        const int64_t n = type == KVMESH_TET     ? bulk.GetNumTet()
                          : type == KVMESH_PRISM ? bulk.GetNumPrism()
                          : type == KVMESH_PYRAMID ? bulk.GetNumPyramid()
                                                   : bulk.GetNumHex();
        for (int64_t i = 0; i < n; ++i) {
            KvMeshNodeHandle node[KVMESH_MAX_NODE];
            KVRESULT ok = type == KVMESH_TET     ? bulk.GetTet(node, mesh, i)
                          : type == KVMESH_PRISM ? bulk.GetPrism(node, mesh, i)
                          : type == KVMESH_PYRAMID ? bulk.GetPyramid(node, mesh, i)
                                                   : bulk.GetHex(node, mesh, i);
            if (!ok) continue;  // an emptied record
            const int32_t v = type == KVMESH_TET     ? bulk.GetTetKey(i)
                              : type == KVMESH_PRISM ? bulk.GetPrismKey(i)
                              : type == KVMESH_PYRAMID ? bulk.GetPyramidKey(i)
                                                       : bulk.GetHexKey(i);
            visit(type, i, node, v);
        }
    }
}

int32_t HighestFaceGroupId(const KvHexDominantMesh& mesh) {
    // Gives -1 for a mesh without groups, so that the caller's "+ 1" makes the first offset 0.
    int32_t most = -1;
    for (auto* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g))
        most = std::max(most, g->payload.id);
    return most;
}

int32_t HighestConstEdgeId(const KvHexDominantMesh& mesh) {
    int32_t most = -1;
    for (auto* c = mesh.FindNextConstEdge(nullptr); c; c = mesh.FindNextConstEdge(c))
        most = std::max(most, c->payload.id);
    return most;
}

}  // namespace

KVRESULT KvHexDominantMesh::ReadMs3(KvTextInputStream& stream, KvBulkElem3dStore* bulk, int append) {
    KvMeshLoadMs3Variable st;
    // Only the value 1 appends; with other values the mesh is emptied first. If the highest
    // face-group id is 4, the offset becomes 5 and the file's group 0 becomes group 5. Node, face
    // and element serials need no offset, since their tables start empty and count this file's
    // lines.
    if (append == 1) {
        st.faceGroupOffset = HighestFaceGroupId(*this) + 1;
        st.constEdgeOffset = HighestConstEdgeId(*this) + 1;
        for (auto* g = FindNextFaceGroup(nullptr); g; g = FindNextFaceGroup(g))
            st.faceGroup.AddElement(static_cast<uint32_t>(g->payload.id), g);
        for (auto* c = FindNextConstEdge(nullptr); c; c = FindNextConstEdge(c))
            st.constEdge.AddElement(static_cast<uint32_t>(c->payload.id), c);
    } else {
        CleanUp();
        // Const-edge records outlive CleanUp: the file's const edges of the
        // same ids are those records, not second ones.
        for (auto* c = FindNextConstEdge(nullptr); c; c = FindNextConstEdge(c))
            st.constEdge.AddElement(static_cast<uint32_t>(c->payload.id), c);
    }
    KvProgressCounter progress;
    progress.Begin(0);
    KvString text;
    int64_t nChar = 0;
    while (stream.Gets(text)) {
        ++st.lineNumber;
        nChar += text.GetLength() + 1;
        progress.Show(nChar);
        // The words cut from the line are views into this copy, so it has to live until
        // LoadMs3OneLine returns.
        std::string line(text.GetText(), static_cast<size_t>(text.GetLength()));
        // Stops at the first bad node or element line. What was read before it stays in the mesh,
        // which is why LoadMs3 checks the file beforehand when appending.
        if (!LoadMs3OneLine(line, bulk, st)) return KVERR;
    }
    progress.End();
    st.report.Finish();
    // With exactly one volume in the mesh, elements without a volume can belong to no other, so
    // they get its number. The count takes in volumes that were there before an append, and so
    // does the walk over the elements.
    if (volumeList.GetN() == 1) {
        const int32_t v = VolumeNumber(FindNextVolume(nullptr));
        for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h))
            if (KvMeshElem3d* el = GetElem3d(h); el && el->volumeId < 0) el->volumeId = v;
        if (bulk)
            ForEachBulkElem3d(*this, *bulk, [&](int type, int64_t i, const KvMeshNodeHandle*, int32_t value) {
                // Only records still at a negative value are set; a volume given by a 3V line
                // stays.
                if (value < 0) bulk->SetElem3dKeyByType(type, i, v);
            });
    }
    return KVOK;
}

namespace {

// Checks what makes a read fail (the nodes and the element lines) without
// building anything, so that an append can be refused up front.
bool CheckMs3(FILE* file) {
    // Used for the line number and the report only; its serial tables stay empty, and the node
    // count below takes their place.
    KvMeshLoadMs3Variable st;
    KvMeshLineReader reader(file);
    std::string line;
    Words w;
    int64_t nNode = 0;
    while (reader.Read(line)) {
        ++st.lineNumber;
        KvMs3SplitLine(line, w);
        if (w.empty()) continue;
        const KvMs3Record r = KvMs3Keyword(w[0]);
        if (r == KvMs3Record::Vertex) {
            double x[3];
            if (!ParseVertex(st, w, x)) return false;
            // Counts at the point where ReadVertex would add a node, so an element line is tested
            // against the same range as in the real read.
            ++nNode;
        } else if (const int type = Elem3dTypeOf(r); type != 0) {
            int64_t serial[KVMESH_MAX_NODE];
            if (!ParseElem3dLine(st, type, w, nNode, serial)) return false;
        }
    }
    return !reader.Failed();
}

}  // namespace

KVRESULT KvHexDominantMesh::LoadMs3(const char* fileName, KvBulkElem3dStore* bulk, int append) {
    FILE* file = fileName ? std::fopen(fileName, "r") : nullptr;
    if (!file) return KVERR;
    KVRESULT result = KVOK;
    // An append that would fail part way must leave the mesh as it was.
    if (append == 1) {
        // The check has read the file to its end, so the real read needs it rewound; a file that
        // cannot be rewound is refused before the mesh is touched.
        if (!CheckMs3(file) || std::fseek(file, 0, SEEK_SET) != 0) result = KVERR;
        // Clears what the check left on the stream, so that the error test after the real read
        // speaks for that read alone.
        std::clearerr(file);
    }
    if (result) {
        KvTextFileInputStream stream(file);
        result = ReadMs3(stream, bulk, append);
        // A read error that merely ended the line loop would otherwise pass as success.
        if (std::ferror(file)) result = KVERR;
    }
    std::fclose(file);
    return result;
}

// ---- Writing ----------------------------------------------------------------

namespace {

// Puts out one mesh with one object per file. The methods depend on each other through serials:
// lines are numbered by the order in which they are written, and faceGroupMember_ carries the face
// serials from WriteElem2d to WriteFaceGroups.
class Ms3Writer {
public:
    Ms3Writer(KvHexDominantMesh& mesh, FILE* file, KvBulkElem3dStore* bulk) : mesh_(mesh), f_(file), bulk_(bulk) {}

    void Write();

private:
    // The result must be the node's position among the V lines, since that is how the reader
    // counts nodes. A null handle gives -1.
    int32_t NodeSerial(KvMeshNodeHandle h) const { return h.IsNull() ? -1 : mesh_.GetNodeSerialIndex(h); }
    // "head v v v ..." lines of at most perLine values.
    void WriteList(const std::string& head, const std::vector<int64_t>& values, int perLine) {
        // An empty list writes no line at all, not even the head. With perLine = 32, forty values
        // give lines of 32 and 8, both starting with head.
        for (size_t i = 0; i < values.size(); i += static_cast<size_t>(perLine)) {
            std::fputs(head.c_str(), f_);
            for (size_t k = i; k < values.size() && k < i + static_cast<size_t>(perLine); ++k)
                std::fprintf(f_, " %" PRId64, values[k]);
            std::fputc('\n', f_);
        }
    }
    static std::string Head(const char* keyword, int64_t id) {
        char buffer[48];
        // snprintf cuts at the buffer's end; a short keyword and the at most 20 characters of a
        // 64-bit number fit well inside it.
        std::snprintf(buffer, sizeof buffer, "%s %" PRId64, keyword, id);
        return buffer;
    }

    void WriteCommand();
    void WriteNodes();
    void WriteElem2d();
    void WriteElem3d();
    void WriteMidNodes();
    void WriteLoadings();
    void WriteFaceGroups();
    void WriteNodeGroups();
    void WriteMarkers();
    void WriteNodeClasses();
    void WriteConstEdges();
    void WriteYRecords();
    void WriteFrontBackPairs();
    void WriteVolumes();

    KvHexDominantMesh& mesh_;
    FILE* f_;
    KvBulkElem3dStore* bulk_;
    // Filled during the walk over the faces, so that the groups need no walk of their own.
    std::vector<std::pair<int32_t, int64_t>> faceGroupMember_;  // (face-group id, 2-D serial)
};

// The order is what lets the reader work in one pass: nodes before the lines that use their
// serials, faces before their groups, elements before the volumes that list them, and face groups
// before the pairs and volumes that name them. A new kind of record has to go after the ones it
// refers to.
void Ms3Writer::Write() {
    mesh_.Encache();
    WriteCommand();
    WriteNodes();
    WriteElem2d();
    WriteElem3d();
    WriteMidNodes();
    WriteLoadings();
    WriteFaceGroups();
    WriteNodeGroups();
    WriteMarkers();
    WriteNodeClasses();
    WriteConstEdges();
    WriteYRecords();
    WriteFrontBackPairs();
    WriteVolumes();
}

void Ms3Writer::WriteCommand() {
    const char* text = mesh_.commandLine.GetText();
    if (!text || !*text) return;
    std::string line(text);
    // The text must stay on one line, or its rest would be read as a record. "a", a line break and
    // "b" come out as "a$b".
    for (char& c : line)
        if (c == '\n' || c == '\r') c = '$';
    std::fprintf(f_, "#CMD: %s\n", line.c_str());
}

void Ms3Writer::WriteNodes() {
    KvVec3 lo, hi;
    // Drops the cached box so that the number format is chosen from the present coordinates.
    mesh_.bboxCacheValid = 0;
    mesh_.GetBoundingBox(lo, hi);
    const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // A small model gets ten decimals in place of six, as six would lose more of its shape. A box
    // of 3 by 4 by 0 has a diagonal of exactly 5 and still gets six.
    const bool fine = std::sqrt(dx * dx + dy * dy + dz * dz) < 5.0;
    for (KvMeshNodeHandle h = mesh_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh_.FindNextNode(h)) {
        const KvVec3& p = mesh_.GetNodePosition(h);
        if (fine)
            std::fprintf(f_, "V %14.10lf %14.10lf %14.10lf\n", p.x, p.y, p.z);
        else
            std::fprintf(f_, "V %10.6lf %10.6lf %10.6lf\n", p.x, p.y, p.z);
    }
}

void Ms3Writer::WriteElem2d() {
    // 2-D serials live in the scratch word of each face while writing;
    // -1 marks a face that is not written.
    int64_t serial = 0;
    for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h)) {
        KvMeshElem2d* f = mesh_.GetElem2d(h);
        if (!f) continue;
        // Set before the test below, so that a face left out does not keep an old value.
        f->scratch = -1;
        // Leaves out a face that belongs to a solid element and is in no group. Free faces and
        // group members are written, and only these get a serial.
        if (f->elem3dList.GetN() > 0 && f->faceGroupId < 0) continue;
        KvMeshNodeHandle node[4];
        const int n = f->GetNodeList(node);
        std::fputs(n == 4 ? "Q" : "D", f_);
        for (int i = 0; i < n; ++i) std::fprintf(f_, " %d", NodeSerial(node[i]));
        std::fputc('\n', f_);
        // Must come before the next line advances serial: the member and the scratch word have to
        // hold the same number.
        if (f->faceGroupId >= 0) faceGroupMember_.emplace_back(f->faceGroupId, serial);
        f->scratch = static_cast<int32_t>(serial++);
    }
}

void Ms3Writer::WriteElem3d() {
    // Indexed by the element's type number, so the places must follow the type constants.
    static const char* const keyword[8] = {"", "", "", "T", "R", "P", "H", "C"};
    std::vector<std::pair<int32_t, int64_t>> volume;  // (volume id, 3-D serial)
    int64_t serial = 0;
    for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h)) {
        const KvMeshElem3d* el = mesh_.GetElem3d(h);
        // A skipped element must not advance serial, because the reader counts written lines.
        if (!el || el->GetType() < KVMESH_TET || el->GetType() > KVMESH_HEX7) continue;
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        const int n = el->GetNodeList(node);
        std::fputs(keyword[el->GetType()], f_);
        for (int i = 0; i < n; ++i) std::fprintf(f_, " %d", NodeSerial(node[i]));
        std::fputc('\n', f_);
        if (el->volumeId >= 0) volume.emplace_back(el->volumeId, serial);
        ++serial;
    }
    // Serials run on from the mesh elements into the store's, as the reader counts element lines
    // without regard to where they came from.
    if (bulk_) {
        ForEachBulkElem3d(mesh_, *bulk_, [&](int type, int64_t, const KvMeshNodeHandle* node, int32_t v) {
            std::fputs(keyword[type], f_);
            for (int i = 0; i < KvMeshNumNodeTable[type]; ++i) std::fprintf(f_, " %d", NodeSerial(node[i]));
            std::fputc('\n', f_);
            if (v >= 0) volume.emplace_back(v, serial);
            ++serial;
        });
    }
    // Sorting by volume and then by serial makes each volume one run with rising serials, and each
    // run becomes one 3V list.
    std::sort(volume.begin(), volume.end());
    for (size_t i = 0; i < volume.size();) {
        size_t end = i;
        while (end < volume.size() && volume[end].first == volume[i].first) ++end;
        std::vector<int64_t> serials;
        for (size_t k = i; k < end; ++k) serials.push_back(volume[k].second);
        WriteList(Head("3V", volume[i].first), serials, kPerLineVolumeList);
        i = end;
    }
}

// Written as the two end nodes followed by the mid-nodes in the edge's order. Mid-nodes without a
// serial are left out, and an edge without mid-nodes gets no line.
void Ms3Writer::WriteMidNodes() {
    for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h)) {
        const KvMeshEdge* e = mesh_.GetEdge(h);
        if (!e) continue;
        const int n = e->GetNumMidNode(&mesh_);
        if (n <= 0) continue;
        std::fprintf(f_, "MN %d %d", NodeSerial(e->node[0]), NodeSerial(e->node[1]));
        for (int i = 0; i < n; ++i) {
            const int32_t s = NodeSerial(e->GetMidNode(&mesh_, i));
            if (s >= 0) std::fprintf(f_, " %d", s);
        }
        std::fputc('\n', f_);
    }
}

void Ms3Writer::WriteLoadings() {
    for (auto* item = mesh_.FindNextLoading(nullptr); item; item = mesh_.FindNextLoading(item)) {
        KvMeshNodeHandle node;
        int flags = 0;
        KvVec3 lf, ld;
        if (!mesh_.GetLoading(item, node, flags, lf, ld)) continue;
        const int32_t s = NodeSerial(node);
        if (s < 0) continue;
        // A component whose bit is clear is written as NA and not as a number, so that the reader
        // leaves its bit clear too.
        auto component = [&](int bit, double v) {
            if (flags & (1 << bit))
                std::fprintf(f_, " %.4lf", v);
            else
                std::fputs(" NA", f_);
        };
        // Mask 0x7 covers bits 0 to 2 and 0x38 bits 3 to 5. With flags = 16, only the second block
        // runs and the line reads NA, value, NA.
        if (flags & 0x7) {
            std::fprintf(f_, "LF %d", s);
            component(0, lf.x);
            component(1, lf.y);
            component(2, lf.z);
            std::fputc('\n', f_);
        }
        if (flags & 0x38) {
            std::fprintf(f_, "LD %d", s);
            component(3, ld.x);
            component(4, ld.y);
            component(5, ld.z);
            std::fputc('\n', f_);
        }
    }
}

void Ms3Writer::WriteFaceGroups() {
    // Members of every group gathered in one pass (the 2-D walk), kept in
    // 2-D store order within each group.
    std::stable_sort(faceGroupMember_.begin(), faceGroupMember_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto* g = mesh_.FindNextFaceGroup(nullptr); g; g = mesh_.FindNextFaceGroup(g)) {
        const KvMeshFaceGroupProp& p = g->payload;
        // Binary search in the sorted list by group id alone; the 0 in the key pair is a filler
        // that the comparison does not look at.
        auto range = std::equal_range(faceGroupMember_.begin(), faceGroupMember_.end(), std::make_pair(p.id, int64_t(0)),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<int64_t> serials;
        for (auto it = range.first; it != range.second; ++it) serials.push_back(it->second);
        WriteList(Head("FG", p.id), serials, kPerLineFaceGroup);
        std::fprintf(f_, "SE %d %d\n", p.id, p.shellElemFlag);
        if (p.name.GetLength() > 0)
            std::fprintf(f_, "FI %d \"%s\"\n", p.id, KvMeshQuotedLabel(p.name.GetText()).c_str());
        // A value is written only when it differs from 1.0, 0.0 and 0.0. The reader leaves a slot
        // alone if its line is absent, so these must remain the values a new group starts with.
        if (p.ms3Value[0] != 1.0) std::fprintf(f_, "ZSCSPLI %d %lf\n", p.id, p.ms3Value[0]);
        if (p.ms3Value[1] != 0.0) std::fprintf(f_, "ZINFL %d %lf\n", p.id, p.ms3Value[1]);
        if (p.ms3Value[2] != 0.0) std::fprintf(f_, "ZPRES %d %lf\n", p.id, p.ms3Value[2]);
        // Thickness and growth go out only together with a positive layer count.
        if (p.nLayer > 0) {
            std::fprintf(f_, "FFL %d %d\n", p.id, p.nLayer);
            std::fprintf(f_, "FFF %d %lf\n", p.id, p.firstLayerThickness);
            std::fprintf(f_, "FFT %d %d %lf\n", p.id, p.layerGrowthType, p.layerGrowthRatio);
        }
    }
}

void Ms3Writer::WriteNodeGroups() {
    int64_t k = 0;
    // The number advances for a skipped group too. Gaps do no harm, since the number serves only
    // to join the lines of one group.
    for (auto* g = mesh_.FindNextNodeGroup(nullptr); g; g = mesh_.FindNextNodeGroup(g), ++k) {
        KvArray<KvMeshNodeHandle> list;
        if (!mesh_.GetNodeGroupNodeList(list, g)) continue;
        std::vector<int64_t> serials;
        for (int64_t i = 0; i < list.GetN(); ++i)
            if (const int32_t s = NodeSerial(list[i]); s >= 0) serials.push_back(s);
        WriteList(Head("NG", k), serials, kPerLineNodeGroup);
    }
}

void Ms3Writer::WriteMarkers() {
    const KvMeshMarkerLists& m = mesh_.markers;
    // These lines are not split like other lists: the reader takes one line as one whole marker
    // record, so a second line would replace the list or start another record.
    auto line = [&](const char* keyword, int n, const KvMeshNodeHandle* node) {
        std::fputs(keyword, f_);
        for (int i = 0; i < n; ++i) std::fprintf(f_, " %d", NodeSerial(node[i]));
        std::fputc('\n', f_);
    };
    if (m.nC > 0) line("MC", m.nC, m.c);
    for (int i = 0; i < m.nE; ++i) line("ME", KvMeshMarkerLists::kENode, m.e[i]);
    for (int i = 0; i < m.nQ; ++i) line("MQ", m.qLength[i], m.q[i]);
    for (int i = 0; i < m.nT; ++i) line("MT", m.tLength[i], m.t[i]);
}

void Ms3Writer::WriteNodeClasses() {
    const std::pair<const char*, int> lists[3] = {
        {"NN", KVMESH_NODE_FIXED}, {"EN", KVMESH_NODE_EDGE}, {"FN", KVMESH_NODE_SURFACE}};
    // One walk over the nodes per class, so a node appears under the one kind it has. The blank
    // line after each list is written even for an empty class; the reader passes over lines
    // without words.
    for (const auto& [keyword, kind] : lists) {
        std::vector<int64_t> serials;
        for (KvMeshNodeHandle h = mesh_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh_.FindNextNode(h)) {
            const KvMeshNode* nd = mesh_.GetNode(h);
            if (nd && nd->GetKind() == kind) serials.push_back(NodeSerial(h));
        }
        WriteList(keyword, serials, kPerLineNodeClass);
        std::fputc('\n', f_);
    }
}

void Ms3Writer::WriteConstEdges() {
    KvArray<int> ids;
    KvArray<KvMeshNodeList> chains;
    // ids and chains run in parallel: chain c belongs to const edge ids[c].
    KvMeshMakeConstEdgeChain(mesh_, ids, chains, 1);
    for (int64_t c = 0; c < chains.GetN(); ++c) {
        std::vector<int64_t> serials;
        for (KvMeshNodeHandle h : chains[c]) serials.push_back(NodeSerial(h));
        // A continuation line repeats the last node of the line before, so
        // that the chain stays connected across lines.
        for (size_t i = 0; i < serials.size();) {
            // A chain of 20 nodes gives a line with nodes 0 to 15 and one with nodes 15 to 19.
            // Without the repeated node 15, the reader would not mark the edge between 15 and 16.
            const size_t end = std::min(i + static_cast<size_t>(kPerLineConstEdge), serials.size());
            std::fprintf(f_, "GE %d", ids[c]);
            for (size_t k = i; k < end; ++k) std::fprintf(f_, " %" PRId64, serials[k]);
            std::fputc('\n', f_);
            // Needed to end the loop: the step back by one node would otherwise write the last
            // node again without end.
            if (end == serials.size()) break;
            i = end - 1;
        }
    }
    for (auto* c = mesh_.FindNextConstEdge(nullptr); c; c = mesh_.FindNextConstEdge(c))
        if (c->payload.name.GetLength() > 0)
            std::fprintf(f_, "EI %d \"%s\"\n", c->payload.id, KvMeshQuotedLabel(c->payload.name.GetText()).c_str());
}

void Ms3Writer::WriteYRecords() {
    for (auto* y = mesh_.FindNextYRecord(nullptr); y; y = mesh_.FindNextYRecord(y)) {
        const KvMeshYRecord& r = y->payload;
        // The stored key is turned back into a node and then into its serial in this file. A
        // record whose node is no longer found is left out.
        const int32_t s = NodeSerial(mesh_.FindNodeFromSearchKey(static_cast<uint32_t>(r.nodeKey)));
        if (s < 0) continue;
        if (r.type == KVMESH_Y_NODE)
            std::fprintf(f_, "YN %d %d\n", s, r.value1);
        else if (r.type == KVMESH_Y_EDGE)
            std::fprintf(f_, "YE %d %d %d\n", s, r.value1, r.value2);
        else if (r.type == KVMESH_Y_FACE)
            std::fprintf(f_, "YF %d %d\n", s, r.value1);
    }
}

void Ms3Writer::WriteFrontBackPairs() {
    for (auto* pair = mesh_.FindNextFrontBackPair(nullptr); pair; pair = mesh_.FindNextFrontBackPair(pair)) {
        const KvMeshFrontBackPair& p = pair->payload;
        // The lists go out as group ids. A side without groups has no line, and a pair with both
        // sides empty does not appear in the file.
        std::vector<int64_t> front, back;
        for (int64_t i = 0; i < p.front.GetN(); ++i) front.push_back(mesh_.GetFaceGroupId(p.front[i]));
        for (int64_t i = 0; i < p.back.GetN(); ++i) back.push_back(mesh_.GetFaceGroupId(p.back[i]));
        char head[32];
        std::snprintf(head, sizeof head, "ZFB F%d", p.label);
        WriteList(head, front, kPerLineGroupIds);
        std::snprintf(head, sizeof head, "ZFB B%d", p.label);
        WriteList(head, back, kPerLineGroupIds);
    }
}

void Ms3Writer::WriteVolumes() {
    for (auto* v = mesh_.FindNextVolume(nullptr); v; v = mesh_.FindNextVolume(v)) {
        const KvMeshVolume& vol = v->payload;
        // Used for both lines so that the name finds its volume. A volume without face groups gets
        // no GV line, and its LV line alone then makes it when the file is read.
        const int32_t number = VolumeNumber(v);
        std::vector<int64_t> ids(vol.faceGroupId.begin(), vol.faceGroupId.end());
        WriteList(Head("GV", number), ids, kPerLineGroupIds);
        if (vol.name.GetLength() > 0)
            std::fprintf(f_, "LV %d \"%s\"\n", number, KvMeshQuotedLabel(vol.name.GetText()).c_str());
    }
}

}  // namespace

KVRESULT KvHexDominantMesh::WriteMs3(FILE* file, KvBulkElem3dStore* bulk) {
    if (!file) return KVERR;
    Ms3Writer(*this, file, bulk).Write();
    // Flushing first brings out errors that buffering would hide until the file is closed. The
    // file stays open; closing it is the caller's part.
    return std::fflush(file) == 0 && !std::ferror(file) ? KVOK : KVERR;
}

KVRESULT KvHexDominantMesh::SaveMs3(const char* fileName, KvBulkElem3dStore* bulk) {
    KvMeshFileWriter out;
    if (!out.Open(fileName)) return KVERR;
    // A failed write is passed to the writer before Close, whose answer decides the result.
    if (!WriteMs3(out.GetFile(), bulk)) out.Fail();
    return out.Close() ? KVOK : KVERR;
}

void KvHexDominantMesh::SetCommandText(const char* text) { commandLine.Set(text); }

// ---- One MS3 file per volume --------------------------------------------------------------

namespace {

struct VolumeMember {
    int64_t volume;
    int64_t bulkIndex;  // global index in the store, or -1
    KvMeshElem3dHandle handle;
};

}  // namespace

// Works in two passes: the elements are gathered and their nodes numbered in order of first use,
// then the nodes and the elements are written. The file thus holds only the nodes that these
// elements use.
int KvHexDominantMesh::SaveVolumeMs3(const char* fileName, KvBulkElem3dStore* bulk, int64_t nElem,
                                     const KvMeshElem3dHandle elem[], int64_t nBulk, const int64_t bulkIndex[]) {
    static const char* const keyword[8] = {"", "", "", "T", "R", "P", "H", ""};
    // Serials of this file, in order of first use.
    KvHashTable<int32_t> serialOf(16);
    serialOf.EnableAutoResizing();
    std::vector<KvMeshNodeHandle> node;
    struct Record {
        int type;
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
    };
    std::vector<Record> record;
    // Two tetrahedra that share a face give 5 nodes and not 8, because a node met again keeps its
    // first serial. Records keep handles, and the serials are looked up when writing.
    auto take = [&](int type, const KvMeshNodeHandle* n) {
        Record r{type, {}};
        for (int k = 0; k < GetNumNodeFromElemType(type); ++k) {
            r.node[k] = n[k];
            const uint32_t key = nodeStore.Slot(n[k])->searchKey;
            int32_t known = 0;
            if (serialOf.FindElement(key, &known)) continue;
            // The size before the push is the serial of the node being added, so the two lines
            // must stay in this order.
            serialOf.AddElement(key, static_cast<int32_t>(node.size()));
            node.push_back(n[k]);
        }
        record.push_back(r);
    };
    for (int64_t i = 0; i < nElem; ++i) {
        const KvMeshElem3d* e = GetElem3d(elem[i]);
        if (!e) continue;
        KvMeshNodeHandle n[KVMESH_MAX_NODE];
        e->GetNodeList(n);
        take(e->GetType(), n);
    }
    // Without a store the loop does not run, whatever nBulk says. A record that the store cannot
    // deliver is skipped.
    for (int64_t i = 0; bulk && i < nBulk; ++i) {
        int type = 0;
        KvMeshNodeHandle n[KVMESH_MAX_NODE];
        if (bulk->GetElem3d(type, n, *this, bulkIndex[i])) take(type, n);
    }

    KvMeshFileWriter out;
    if (!out.Open(fileName)) return KVERR;
    for (KvMeshNodeHandle h : node) out.Printf("V %s\n", GetNodePosition(h).Txt("%10.6lf %10.6lf %10.6lf"));
    for (const Record& r : record) {
        // Seven-node elements have no record here (their nodes are written).
        if (r.type < KVMESH_TET || r.type > KVMESH_HEX) continue;
        std::string line = keyword[r.type];
        for (int k = 0; k < GetNumNodeFromElemType(r.type); ++k) {
            int32_t s = 0;
            // The lookup finds its serial because take entered the nodes of every record kept
            // here.
            serialOf.FindElement(nodeStore.Slot(r.node[k])->searchKey, &s);
            line += ' ';
            line += std::to_string(s);
        }
        line += '\n';
        out.Puts(line);
    }
    return out.Close() ? KVOK : KVERR;
}

// Lists the elements with their volumes, sorts the list by volume and writes one file per run of
// equal volumes. The result is 1 if all files were written and 0 if one failed.
int KvHexDominantMesh::SaveSeparateVolumes(const char* folder, KvBulkElem3dStore* bulk) {
    std::vector<VolumeMember> member;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h))
        if (const KvMeshElem3d* e = GetElem3d(h)) member.push_back({e->volumeId, -1, h});
    if (bulk) {
        // Turns an index within a type into the store's global index, which runs through
        // tetrahedra, prisms, pyramids and hexahedra. The places follow the type constants, so the
        // pyramid's offset stands before the prism's. With 10 tetrahedra, 4 prisms and 2 pyramids,
        // prism 1 is 11, pyramid 0 is 14 and hexahedron 3 is 19.
        const int64_t offset[KVMESH_HEX + 1] = {0, 0, 0, 0, bulk->GetNumTet() + bulk->GetNumPrism(), bulk->GetNumTet(),
                                                bulk->GetNumTet() + bulk->GetNumPrism() + bulk->GetNumPyramid()};
        ForEachBulkElem3d(*this, *bulk, [&](int type, int64_t i, const KvMeshNodeHandle*, int32_t v) {
            member.push_back({v, offset[type] + i, KvMeshElem3dHandle()});
        });
    }
    // Mesh elements before store elements within a volume, each in its order.
    std::stable_sort(member.begin(), member.end(),
                     [](const VolumeMember& a, const VolumeMember& b) { return a.volume < b.volume; });
    int written = 1;
    int run = 0;
    for (size_t i = 0; i < member.size();) {
        size_t end = i;
        std::vector<KvMeshElem3dHandle> elem;
        std::vector<int64_t> bulkIndex;
        for (; end < member.size() && member[end].volume == member[i].volume; ++end) {
            // A negative index marks a mesh element. Store elements are taken only if they have a
            // volume, while mesh elements without one are still written.
            if (member[end].bulkIndex < 0)
                elem.push_back(member[end].handle);
            else if (member[end].volume >= 0)
                bulkIndex.push_back(member[end].bulkIndex);
        }
        char name[32];
        // The number counts the files and is not the volume id: volumes 3 and 8 give VOL00000.ms3
        // and VOL00001.ms3.
        std::snprintf(name, sizeof name, "VOL%05d.ms3", run++);
        // Without a folder the file goes to the current directory. The folder is not created here.
        const std::string path = folder && *folder ? std::string(folder) + "/" + name : std::string(name);
        KvPrintf("%s\n", path.c_str());
        // A file that fails does not stop the others; it only turns the final result to 0.
        if (!SaveVolumeMs3(path.c_str(), bulk, static_cast<int64_t>(elem.size()), elem.data(),
                           static_cast<int64_t>(bulkIndex.size()), bulkIndex.data()))
            written = 0;
        i = end;
    }
    return written;
}
