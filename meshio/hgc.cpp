// HGC/HBS files: the nodes and volume elements, and beside them the face
// groups with their faces and the first element of each face.

#include <cstdio>
#include <string>

#include "foundation/fixed_key_hash_table.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "kernel/exponent_field.h"
#include "meshio/mesh_file.h"

namespace {

// Writes a hex-dominant mesh as two text files that share one numbering: nodes and volume elements
// in the first, face groups with their faces in the second. The save method opens both outputs,
// calls Encache, runs the two writers and closes the files. Nodes and elements are referred to by
// their serial index plus one, so a face line in the second file points at lines of the first. The
// writers return no status; a failed write is remembered by the file writer and comes out at its
// Close.
struct HgcElement {
    int code;
    int n;
    int corner[8];
};

// Element lines by mesh type. The format has no seven-node element: it goes
// as a hexahedron whose corner 7 is its corner 6, where the two coincide.
constexpr HgcElement kHgcElements[] = {
    {}, {}, {},
    {311, 4, {0, 2, 1, 3}},                    // tetrahedron
    {341, 5, {0, 3, 2, 1, 4}},                 // pyramid
    {321, 6, {0, 2, 1, 3, 5, 4}},              // prism
    {331, 8, {0, 3, 2, 1, 4, 7, 6, 5}},        // hexahedron
    {331, 8, {0, 3, 2, 1, 4, 6, 6, 5}},        // seven-node element
};

std::string Field(int width, int decimals, double value) {
    KvString s;
    KvFormatExponentField(s, width, decimals, value);
    return s.GetText();
}

// Serial indexes count from 0 and the files from 1: index 0 is written as 1.
long long Number(const KvHexDominantMesh& mesh, KvMeshNodeHandle h) {
    return static_cast<long long>(mesh.GetNodeSerialIndex(h)) + 1;
}

void WriteHgc(const KvHexDominantMesh& mesh, KvMeshFileWriter& out) {
    out.Puts(".HGC File Created by Hex-Dominant Mesher\nNUMNP   NUMEL\n");
    out.Printf("%8d%8d\n", mesh.GetNumNode(), mesh.GetNumElem3d());
    out.Puts("X0          Y0          Z0          CX          CY          CZ\n");
    const std::string zero = Field(10, 3, 0.0);
    out.Printf("%s  %s  %s  %s  %s  %s\n", zero.c_str(), zero.c_str(), zero.c_str(), zero.c_str(), zero.c_str(),
               zero.c_str());
    out.Puts("NODE      X                   Y                   Z\n");
    // Node lines are numbered by this running count, while element and face lines use the serial
    // index plus one. The two agree only as long as the traversal visits nodes in serial order.
    long long k = 0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        const KvVec3& p = mesh.GetNodePosition(h);
        out.Printf("%8lld  %s  %s  %s\n", ++k, Field(18, 11, p.x).c_str(), Field(18, 11, p.y).c_str(),
                   Field(18, 11, p.z).c_str());
    }
    out.Puts("ELEMENT TYPE    PROPER  G1      G2      G3      G4      G5      G6      G7      G8\n");
    k = 0;
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        const KvMeshElem3d* e = mesh.GetElem3d(h);
        std::string line;
        char field[48];
        std::snprintf(field, sizeof field, "%8lld", ++k);
        line = field;
        // A missing element gets type 0, which fails the range test below. Its line then holds
        // just the number, so the elements after it keep theirs.
        const int type = e ? e->GetType() : 0;
        if (type >= KVMESH_TET && type <= KVMESH_HEX7) {
            const HgcElement& t = kHgcElements[type];
            KvMeshNodeHandle m[KVMESH_MAX_NODE];
            e->GetNodeList(m);
            std::snprintf(field, sizeof field, "%8d%8d", t.code, 0);
            line += field;
            for (int i = 0; i < t.n; ++i) {
                // The table gives, for each place on the line, which mesh corner goes there. A
                // tetrahedron with nodes 10, 11, 12, 13 is written 10, 12, 11, 13.
                std::snprintf(field, sizeof field, "%8lld", Number(mesh, m[t.corner[i]]));
                line += field;
            }
        }
        line += '\n';
        out.Puts(line);
    }
}

void WriteHbs(const KvHexDominantMesh& mesh, KvMeshFileWriter& out) {
    // The added 1 keeps the size above zero for a mesh with fewer than four groups; 10 groups give
    // 3.
    KvFixedLengthToMultiHashTable<KvMeshElem2dHandle, 1> faces(mesh.GetNumFaceGroup() / 4 + 1);
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const int32_t id = mesh.GetElem2d(h)->faceGroupId;
        // A negative id would turn into a huge unsigned key, so such faces are left out here, and
        // listOf makes the same test before its lookup.
        if (id < 0) continue;
        const uint32_t key = static_cast<uint32_t>(id);
        faces.AddElement(1, &key, h);
    }
    // Null for a group without faces. Both loops below skip by this one test, so a group's number
    // in the face lines is its place among the name lines: with groups A, B, C and B empty, C is 2
    // in both.
    auto listOf = [&](const KvMeshFaceGroupItem* g) {
        const uint32_t key = static_cast<uint32_t>(g->payload.id);
        const auto* list = g->payload.id >= 0 ? faces.FindElement(1, &key) : nullptr;
        return list && list->GetN() > 0 ? list : nullptr;
    };
    out.Puts(".HBS File Created by TESSARIN Hex-Dominant Mesher\nNUMBR\n");
    out.Printf("%8d\n", mesh.GetNumFaceGroup());
    out.Puts("NUMSF     NAME\n");
    int unnamed = 0;
    for (const KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
        const auto* list = listOf(g);
        if (!list) continue;
        std::string name = KvMeshQuotedLabel(g->payload.name.GetText());
        if (name.empty()) {
            char text[32];
            // Counts only the nameless groups that are written: UNNAMED001, UNNAMED002 and so on.
            std::snprintf(text, sizeof text, "UNNAMED%03d", ++unnamed);
            name = text;
        }
        out.Printf("%8lld  %s\n", static_cast<long long>(list->GetN()), name.c_str());
    }
    out.Puts("GRP NUM G1      G2      G3      ELEMENT\n");
    int number = 0;
    for (const KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
        const auto* list = listOf(g);
        if (!list) continue;
        ++number;
        for (KvMeshElem2dHandle h : *list) {
            const KvMeshElem2d* f = mesh.GetElem2d(h);
            KvMeshNodeHandle c[4];
            const int n = f->GetNodeList(c);
            std::string line;
            char field[32];
            std::snprintf(field, sizeof field, "%4d%4d", number, n);
            line = field;
            for (int i = 0; i < n; ++i) {
                std::snprintf(field, sizeof field, "%8lld", Number(mesh, c[i]));
                line += field;
            }
            // A face shared by several volume elements names only the first in its list; a face
            // with none gets -1.
            const long long element = f->elem3dList.GetN() > 0 ? mesh.GetElem3dSerialIndex(f->elem3dList[0]) + 1 : -1;
            std::snprintf(field, sizeof field, "%8lld\n", element);
            line += field;
            out.Puts(line);
        }
    }
}

}  // namespace

KVRESULT KvHexDominantMesh::SaveHgcHbs(const char* fileName) {
    // A null name is replaced before the call, since a string_view can't be built from a null
    // pointer. "part.hgc" gives "part.hbs".
    const std::string hbsName = KvMeshCompanionName(fileName ? fileName : "", "hbs");
    KvMeshFileWriter hgc, hbs;
    if (!hgc.Open(fileName)) return KVERR;
    // Both files or neither: the pair is one output.
    if (!hbs.Open(hbsName.c_str())) {
        hgc.Abandon();
        return KVERR;
    }
    Encache();
    WriteHgc(*this, hgc);
    WriteHbs(*this, hbs);
    // The second file is closed while the first is still open, so if this fails the first can
    // still be given up and its old target stays.
    if (!hbs.Close()) {
        hgc.Abandon();
        return KVERR;
    }
    return hgc.Close() ? KVOK : KVERR;
}
