// Universal files: the volume mesh and its boundary as a shell mesh
// (units, material and property headers, nodes and elements), and
// per-node and per-element results (wall thickness, volume, aspect ratio) matching the volume file's
// element labels.

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/plane.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/wall_thickness.h"
#include "kernel/unv_records.h"
#include "meshio/mesh_file.h"
#include "meshio/unv_records.h"

// The record text comes from the Jd functions; this and the similar wrappers below only pass it to
// the file writer. A change of layout therefore belongs in those functions, not here.
void KvUnvWriteUnitsAndMaterial(KvMeshFileWriter& out) { out.Puts(JdUnvUnitsAndMaterial()); }

namespace {

// The text must come without its own line end, or a blank line would enter the record.
void Line(KvMeshFileWriter& out, const std::string& text) {
    out.Puts(text);
    out.Puts("\n");
}

// The physical property tables: 1 for solid elements, 2 for shells.
void WritePhysicalProperties(KvMeshFileWriter& out) {
    // Blanks in these literals are part of the fixed-column layout, so the padding must survive
    // any edit of the numbers.
    const std::string zero5 = "  0.000000E+000  0.000000E+000  0.000000E+000  0.000000E+000  0.000000E+000";
    out.Puts("    -1\n   789\n");
    Line(out, "         1       110         8");
    Line(out, "Solid Props No. 1");
    Line(out, "  0.000000E+000  8.000000E+001  0.000000E+000  0.000000E+000  1.000000E+000");
    Line(out, zero5);
    Line(out, zero5);
    Line(out, "  0.000000E+000");
    // The shell table goes into the same data set as the solid one, before the closing -1. Its
    // number 2 must match the table argument that SaveUnvShell passes with each element, as 1 must
    // match that of SaveUnvVolume.
    out.Puts(JdUnvShellPropertyTable(2));
    Line(out, "    -1");
}

}  // namespace

// The label is the number by which element records refer to the node, so callers must use the same
// numbering in both places.
void KvUnvWriteNodeRecord(KvMeshFileWriter& out, int64_t label, const KvVec3& p) {
    out.Puts(JdUnvNodeRecord(label, p));
}

// The array node holds n labels, already in the corner order of the record and not in that of the
// mesh. The table argument names one of the tables from WritePhysicalProperties.
void KvUnvWriteElementRecord(KvMeshFileWriter& out, int64_t label, int descriptor, int table, int n,
                             const int64_t node[]) {
    out.Puts(JdUnvElementRecord(label, descriptor, table, n, node));
}

namespace {

// Corner orders of the solid records. The format has no pyramid: it goes
// as a brick whose top corners are all the apex; a seven-node element as a
// brick whose corner 7 is its corner 6 (where the two coincide).
struct UnvSolid {
    // The mesh element type, which is the search key of FindSolid.
    int type;
    int descriptor;
    // Number of labels in the record, which may exceed the corners of the mesh element: a pyramid
    // has 5 corners but writes 8 labels.
    int n;
    // Entry k is the mesh corner written at place k. Entries from n on are zero fill and are not
    // read.
    int corner[8];
};
// The orders reverse the winding of the base. A tetrahedron with nodes a b c d is written a c b d,
// and the base 0 1 2 3 of a hexahedron goes out as 3 2 1 0 with its top reversed alike, so that
// each top corner stays over its base corner.
constexpr UnvSolid kSolids[] = {
    {KVMESH_TET, 111, 4, {0, 2, 1, 3}},
    {KVMESH_PRISM, 112, 6, {2, 1, 0, 5, 4, 3}},
    {KVMESH_HEX, 115, 8, {3, 2, 1, 0, 7, 6, 5, 4}},
    {KVMESH_PYRAMID, 115, 8, {3, 2, 1, 0, 4, 4, 4, 4}},
    {KVMESH_HEX7, 115, 8, {3, 2, 1, 0, 6, 6, 5, 4}},
};

// Null means that the type has no solid record, and the caller then skips the element. The
// returned entry is in a constant table and stays valid.
const UnvSolid* FindSolid(int type) {
    for (const UnvSolid& s : kSolids)
        if (s.type == type) return &s;
    return nullptr;
}

}  // namespace

// The callers use data set 55 for values on nodes and 56 for values on elements. They write the
// closing -1 themselves after the last value.
void KvUnvWriteResultHeader(KvMeshFileWriter& out, int dataset, const char* title) {
    out.Puts(JdUnvResultHeader(dataset, title));
}

void KvUnvWriteElementValue(KvMeshFileWriter& out, int64_t label, double value) {
    out.Puts(JdUnvElementValue(label, value));
}

namespace {

// Largest over smallest corner height; 1e32 when fewer than two heights
// can be measured or the smallest is 0 (a flat tetrahedron).
double TetAspectRatio(const KvVec3 p[4]) {
    double lo = 0.0, hi = 0.0;
    int n = 0;
    // Each corner is measured against the plane of the other three, taken cyclically: for j = 2
    // these are corners 3, 0 and 1. A face that gives no plane is passed over and the remaining
    // heights still count.
    for (int j = 0; j < 4; ++j) {
        KvPlane plane;
        KvVec3 foot;
        if (!plane.MakePlaneFromTriangle(p[(j + 1) % 4], p[(j + 2) % 4], p[(j + 3) % 4])) continue;
        if (!plane.GetNearestPoint(foot, p[j])) continue;
        const double h = (p[j] - foot).Length();
        // The first height sets both extremes. Otherwise the starting 0 of lo would win every
        // fmin, and each element would look flat.
        lo = n == 0 ? h : std::fmin(lo, h);
        hi = n == 0 ? h : std::fmax(hi, h);
        ++n;
    }
    // Written as a negation so that an undefined height is caught as well as 0.
    if (n < 2 || !(lo > 0.0)) return 1e32;
    // A corner tetrahedron with three perpendicular unit edges has heights 1, 1, 1 and about
    // 0.577, giving a ratio of about 1.732. The division can overflow for a tiny lo, hence the
    // test below.
    const double r = hi / lo;
    return std::isfinite(r) ? r : 1e32;
}

}  // namespace

KVRESULT KvHexDominantMesh::SaveUnvVolume(const char* path) {
    Encache();
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    KvUnvWriteUnitsAndMaterial(out);
    out.Puts("    -1\n  2411\n");
    int64_t label = 0;
    // Labels here come from counting the traversal, while the element records use
    // GetNodeSerialIndex + 1. The two must agree for every node.
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h))
        KvUnvWriteNodeRecord(out, ++label, GetNodePosition(h));
    out.Puts("    -1\n");
    WritePhysicalProperties(out);
    out.Puts("    -1\n  2412\n");
    label = 0;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        // Counted before any skip, so an element without a record leaves a gap and later labels do
        // not shift. The element result files count the same way, which is what ties their values
        // to this file.
        ++label;
        const KvMeshElem3d* el = GetElem3d(h);
        const UnvSolid* s = el ? FindSolid(el->GetType()) : nullptr;
        if (!s) continue;
        KvMeshNodeHandle m[KVMESH_MAX_NODE];
        el->GetNodeList(m);
        int64_t node[8];
        // Goes from record place to mesh corner to node label. The added 1 turns the serial index,
        // which starts at 0, into a label that starts at 1.
        for (int k = 0; k < s->n; ++k) node[k] = GetNodeSerialIndex(m[s->corner[k]]) + 1;
        KvUnvWriteElementRecord(out, label, s->descriptor, 1, s->n, node);
    }
    out.Puts("    -1\n");
    return out.Close() ? KVOK : KVERR;
}

namespace {

// Labels the nodes of the boundary faces 1, 2, ... in node order (scratch;
// 0 for the others) and flags the boundary faces; so the shell file and the
// node results agree on labels.
void LabelBoundaryNodes(KvHexDominantMesh& mesh) {
    // Scratch passes through three states: 0 for untouched, -1 for a corner of a boundary face,
    // then a positive label. The clear value differs from the -1 used in surface_output.cpp, so
    // the helpers of the two files cannot be mixed.
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        mesh.nodeStore.Slot(h)->scratch = 0;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        f->scratch = mesh.IsBoundaryElem2d(h) ? 1 : 0;
        if (!f->scratch) continue;
        KvMeshNodeHandle c[4];
        const int n = f->GetNodeList(c);
        for (int k = 0; k < n; ++k) mesh.nodeStore.Slot(c[k])->scratch = -1;
    }
    int32_t label = 0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        KvMeshNode* r = mesh.nodeStore.Slot(h);
        // Every nonzero value at this point is a mark. If of five nodes the first, third and
        // fourth are marked, they become 1, 2 and 3 and the others stay 0.
        if (r->scratch != 0) r->scratch = ++label;
    }
}

// Wall thickness for the result files: the foot of the far corner may fall
// up to 3 degrees outside the face.
constexpr double kUnvThicknessAngle = 0.05235987755982988;

}  // namespace

KVRESULT KvHexDominantMesh::SaveUnvShell(const char* path) {
    LabelBoundaryNodes(*this);
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    KvUnvWriteUnitsAndMaterial(out);
    out.Puts("    -1\n  2411\n");
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h)) {
        const KvMeshNode* r = nodeStore.Slot(h);
        if (r->scratch > 0) KvUnvWriteNodeRecord(out, r->scratch, r->pos);
    }
    out.Puts("    -1\n");
    WritePhysicalProperties(out);
    out.Puts("    -1\n  2412\n");
    int64_t faceLabel = 0;
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h)) {
        // Interior faces are counted too, so a label is the place of the face among all faces.
        // With an interior face first and two boundary faces after it, the records carry labels 2
        // and 3.
        ++faceLabel;
        if (!elem2dStore.Slot(h)->scratch) continue;
        int n = 0;
        KvMeshNodeHandle c[4];
        // Sets n and fills c, with the corners in the oriented order rather than the stored one.
        GetOrientedNodeListOfBoundaryElem2d(n, c, h);
        int64_t node[4];
        for (int k = 0; k < n; ++k) node[k] = nodeStore.Slot(c[k])->scratch;
        // A triangle goes as descriptor 91 and a quad as 94, both with the shell property table 2.
        KvUnvWriteElementRecord(out, faceLabel, n == 3 ? 91 : 94, 2, n, node);
    }
    out.Puts("    -1\n");
    return out.Close() ? KVOK : KVERR;
}

KVRESULT KvHexDominantMesh::SaveUnvNodeThickness(const char* path) {
    // The labels are made anew by the same function as in SaveUnvShell, so they match the shell
    // file as long as the mesh has not changed between the two calls.
    LabelBoundaryNodes(*this);
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    KvUnvWriteResultHeader(out, 55, "Thickness On Node");
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h)) {
        const int32_t label = nodeStore.Slot(h)->scratch;
        double thickness = 0.0;
        // Interior nodes have label 0 and are skipped before the costlier estimate. A boundary
        // node without an estimate is left out, not written as 0.
        if (label <= 0 || !KvMeshEstimateThicknessOnNode(*this, thickness, h, &kUnvThicknessAngle)) continue;
        char head[16];
        // Even the largest label has 10 digits, so with the line end and the terminator 12 of the
        // 16 bytes are used.
        std::snprintf(head, sizeof head, "%10d\n", label);
        out.Puts(head + KvFormatExponent3("%13.4E", thickness) + "\n");
    }
    out.Puts("    -1\n");
    return out.Close() ? KVOK : KVERR;
}

KVRESULT KvHexDominantMesh::SaveUnvElementThickness(const char* path) {
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    KvUnvWriteResultHeader(out, 56, "Thickness On Element");
    int64_t label = 0;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        ++label;
        const KvMeshElem3d* el = GetElem3d(h);
        if (!el || el->GetType() != KVMESH_TET) continue;
        // Corners are tried in order until one yields an estimate, and that one becomes the value
        // of the element. It is the first found, not the smallest, and a tetrahedron without one
        // gets no record.
        for (int k = 0; k < 4; ++k) {
            double thickness = 0.0;
            if (!KvMeshEstimateThicknessOnTet(*this, thickness, el->GetNode(k), h, &kUnvThicknessAngle)) continue;
            KvUnvWriteElementValue(out, label, thickness);
            break;
        }
    }
    out.Puts("    -1\n");
    return out.Close() ? KVOK : KVERR;
}

KVRESULT KvHexDominantMesh::SaveUnvElementVolume(const char* path) {
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    KvUnvWriteResultHeader(out, 56, "Element Volume");
    int64_t label = 0;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        double v = 0.0;
        // A failed call may have left something in v, so it is set back to 0. Every element thus
        // has a value here, unlike in the thickness and aspect ratio files.
        if (!GetElem3dVolume(v, h)) v = 0.0;
        KvUnvWriteElementValue(out, ++label, v);
    }
    out.Puts("    -1\n");
    return out.Close() ? KVOK : KVERR;
}

KVRESULT KvHexDominantMesh::SaveUnvAspectRatio(const char* path) {
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    KvUnvWriteResultHeader(out, 56, "Element Aspect Ratio");
    int64_t label = 0;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        ++label;
        const KvMeshElem3d* el = GetElem3d(h);
        // This test must come before GetNodeList, because m has room for the four nodes of a
        // tetrahedron only. Other types are skipped but have already been counted in label.
        if (!el || el->GetType() != KVMESH_TET) continue;
        KvMeshNodeHandle m[4];
        el->GetNodeList(m);
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) p[k] = GetNodePosition(m[k]);
        KvUnvWriteElementValue(out, label, TetAspectRatio(p));
    }
    out.Puts("    -1\n");
    return out.Close() ? KVOK : KVERR;
}
