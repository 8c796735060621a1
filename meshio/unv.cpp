// Universal files: the volume mesh and its boundary as a shell mesh
// (units, material and property headers, nodes and elements), and
// per-element results (volume, aspect ratio) matching the volume file's
// element labels.

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/plane.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"
#include "meshio/unv_records.h"

namespace {

struct UnvProperty {
    const char* name;
    const char* dimension;
    const char* unit;
};

constexpr UnvProperty kProperties[] = {
    {"MODULUS OF ELASTICITY", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"SHEAR MODULUS", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"POISSONS RATIO", "DIMENSIONLESS", "UNITLESS"},
    {"COEFFICIENT OF THERMAL EXPANSION", "COEFFICIENT OF THERMAL EXPANSION", "1/KELVIN"},
    {"THERMAL CONDUCTIVITY", "CONDUCTIVITY", "KGF MM/MM/C/SEC"},
    {"MASS DENSITY", "MASS DENSITY", "KGF SEC^2/MM^4"},
    {"SPECIFIC HEAT", "SPECIFIC HEAT", "KGF MM/(KGF SEC^2/MM)/C"},
    {"STRUCTURAL ELEMENT DAMPING COEFFICIENT", "DIMENSIONLESS", "UNITLESS"},
    {"THERMAL EXPANSION REFERENCE TEMPERATURE", "TEMPERATURE", "KELVIN"},
    {"ALLOWABLE STRESS IN TENSION X-DIR", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"ALLOWABLE STRESS IN COMPRESSION X-DIR ", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"ALLOWABLE STRESS IN TENSION Y-DIR", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"ALLOWABLE STRESS IN COMPRESSION Y-DIR ", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"ALLOWABLE IN-PLANE SHEAR STRESS", "PRESSURE", "KILOGRAM FORCE/MM^2"},
};

const std::string kRuleEq(80, '=');
const std::string kRuleDash(80, '-');

void Line(KvMeshFileWriter& out, const std::string& text) {
    out.Puts(text);
    out.Puts("\n");
}

std::string Padded40(std::string text) {
    if (text.size() < 40) text.append(40 - text.size(), ' ');
    return text;
}

}  // namespace

// Units, then the one material with its fourteen properties.
void KvUnvWriteUnitsAndMaterial(KvMeshFileWriter& out) {
    out.Puts("    -1\n   164\n");
    Line(out, "         8 GM: mm (kilogram f)         2");
    Line(out, "    1.0000000000000000E+3    1.0197162000000000E-1    1.0000000000000000E+0");
    Line(out, "    2.7315000000000000E+2");
    out.Puts("    -1\n    -1\n  1710\n");
    Line(out, kRuleEq);
    Line(out, "MATERIAL");
    Line(out, kRuleEq);
    for (const char* text : {"         1  dummy (1)", "         0  LINE(S) OF TEXT", "         0  MATERIAL CLASS(ES)",
                             "         0  MATERIAL ATTRIBUTE(S)", "         0  MATERIAL COMPONENT(S)",
                             "         0  MATERIAL SPECIFICATION(S)"})
        Line(out, text);
    Line(out, kRuleDash);
    Line(out, "         0  MATERIAL VARIABLE(S)");
    Line(out, kRuleDash);
    Line(out, "        14  MATERIAL PROPERT(IES)");
    Line(out, kRuleDash);
    for (const UnvProperty& p : kProperties) {
        Line(out, p.name);
        Line(out, "         1  VERSION NUMBER");
        Line(out, "         0  LINE(S) OF TEXT");
        Line(out, "DIMENSIONS AND UNITS:");
        Line(out, Padded40(p.dimension) + Padded40(p.unit));
        Line(out, "CONSTANT");
        Line(out, "    0.0000000000000000E+0");
        Line(out, kRuleDash);
    }
    Line(out, "DEFAULT MATERIAL PROPERT(IES):");
    for (const UnvProperty& p : kProperties) {
        std::string name = p.name;
        if (name.back() == ' ') name.pop_back();
        Line(out, Padded40(name) + "VERSION :          1");
    }
    Line(out, kRuleDash);
    Line(out, "         1  REFERENCE ENTITIES");
    Line(out, "         1  MATERIAL TYPES");
    Line(out, "FEM                                     ISOTROPIC MATERIALS");
    Line(out, kRuleEq);
    Line(out, "    -1");
}

namespace {

// The physical property tables: 1 for solid elements, 2 for shells.
void WritePhysicalProperties(KvMeshFileWriter& out) {
    const std::string zero5 = "  0.000000E+000  0.000000E+000  0.000000E+000  0.000000E+000  0.000000E+000";
    out.Puts("    -1\n   789\n");
    Line(out, "         1       110         8");
    Line(out, "Solid Props No. 1");
    Line(out, "  0.000000E+000  8.000000E+001  0.000000E+000  0.000000E+000  1.000000E+000");
    Line(out, zero5);
    Line(out, zero5);
    Line(out, "  0.000000E+000");
    Line(out, "         2        90        12");
    Line(out, "Mold Wall Props No. 1");
    Line(out, "  1.000000E+000  8.000000E+000  6.000000E-001  2.300000E+001  0.000000E+000");
    Line(out, zero5);
    Line(out, zero5);
    Line(out, zero5);
    Line(out, "  0.000000E+000  0.000000E+000  0.000000E+000  0.000000E+000");
    Line(out, "    -1");
}

}  // namespace

void KvUnvWriteNodeRecord(KvMeshFileWriter& out, int64_t label, const KvVec3& p) {
    out.Printf("%10lld%10d%10d%10d\n", static_cast<long long>(label), 1, 1, 7);
    std::string line = KvMeshFormatExponent3("%25.16E", p.x);
    line += KvMeshFormatExponent3("%25.16E", p.y);
    line += KvMeshFormatExponent3("%25.16E", p.z);
    line += '\n';
    out.Puts(line);
}

void KvUnvWriteElementRecord(KvMeshFileWriter& out, int64_t label, int descriptor, int table, int n,
                             const int64_t node[]) {
    char buffer[160];
    int len = std::snprintf(buffer, sizeof buffer, "%10lld%10d%10d%10d%10d%10d\n", static_cast<long long>(label),
                            descriptor, table, 1, 15, n);
    for (int k = 0; k < n; ++k)
        len += std::snprintf(buffer + len, sizeof buffer - static_cast<size_t>(len), "%10lld", static_cast<long long>(node[k]));
    buffer[len++] = '\n';
    out.Puts(std::string_view(buffer, static_cast<size_t>(len)));
}

namespace {

// Corner orders of the solid records. The format has no pyramid: it goes
// as a brick whose top corners are all the apex; a seven-node element as a
// brick whose corner 7 is its corner 6 (where the two coincide).
struct UnvSolid {
    int type;
    int descriptor;
    int n;
    int corner[8];
};
constexpr UnvSolid kSolids[] = {
    {KVMESH_TET, 111, 4, {0, 2, 1, 3}},
    {KVMESH_PRISM, 112, 6, {2, 1, 0, 5, 4, 3}},
    {KVMESH_HEX, 115, 8, {3, 2, 1, 0, 7, 6, 5, 4}},
    {KVMESH_PYRAMID, 115, 8, {3, 2, 1, 0, 4, 4, 4, 4}},
    {KVMESH_HEX7, 115, 8, {3, 2, 1, 0, 6, 6, 5, 4}},
};

const UnvSolid* FindSolid(int type) {
    for (const UnvSolid& s : kSolids)
        if (s.type == type) return &s;
    return nullptr;
}

}  // namespace

void KvUnvWriteResultHeader(KvMeshFileWriter& out, int dataset, const char* title) {
    out.Printf("    -1\n%6d\n%s\nNONE\nNONE\nNONE\n", dataset, title);
    out.Puts("LOAD CASE NUMBER:         1\n");
    out.Puts("         1         1         1         0         2         1\n");
    out.Puts("         1         1         1\n");
    out.Puts("  0.0000E+000\n");
}

void KvUnvWriteElementValue(KvMeshFileWriter& out, int64_t label, double value) {
    out.Printf("%10lld%10d\n", static_cast<long long>(label), 1);
    out.Puts(KvMeshFormatExponent3("%13.4E", value));
    out.Puts("\n");
}

namespace {

// Largest over smallest corner height; 1e32 when fewer than two heights
// can be measured or the smallest is 0 (a flat tetrahedron).
double TetAspectRatio(const KvVec3 p[4]) {
    double lo = 0.0, hi = 0.0;
    int n = 0;
    for (int j = 0; j < 4; ++j) {
        KvPlane plane;
        KvVec3 foot;
        if (!plane.MakePlaneFromTriangle(p[(j + 1) % 4], p[(j + 2) % 4], p[(j + 3) % 4])) continue;
        if (!plane.GetNearestPoint(foot, p[j])) continue;
        const double h = (p[j] - foot).Length();
        lo = n == 0 ? h : std::fmin(lo, h);
        hi = n == 0 ? h : std::fmax(hi, h);
        ++n;
    }
    if (n < 2 || !(lo > 0.0)) return 1e32;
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
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h))
        KvUnvWriteNodeRecord(out, ++label, GetNodePosition(h));
    out.Puts("    -1\n");
    WritePhysicalProperties(out);
    out.Puts("    -1\n  2412\n");
    label = 0;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        ++label;
        const KvMeshElem3d* el = GetElem3d(h);
        const UnvSolid* s = el ? FindSolid(el->GetType()) : nullptr;
        if (!s) continue;
        KvMeshNodeHandle m[KVMESH_MAX_NODE];
        el->GetNodeList(m);
        int64_t node[8];
        for (int k = 0; k < s->n; ++k) node[k] = GetNodeSerialIndex(m[s->corner[k]]) + 1;
        KvUnvWriteElementRecord(out, label, s->descriptor, 1, s->n, node);
    }
    out.Puts("    -1\n");
    return out.Close() ? KVOK : KVERR;
}

KVRESULT KvHexDominantMesh::SaveUnvShell(const char* path) {
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h))
        nodeStore.Slot(h)->scratch = 0;
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h)) {
        KvMeshElem2d* f = elem2dStore.Slot(h);
        f->scratch = IsBoundaryElem2d(h) ? 1 : 0;
        if (!f->scratch) continue;
        KvMeshNodeHandle c[4];
        const int n = f->GetNodeList(c);
        for (int k = 0; k < n; ++k) nodeStore.Slot(c[k])->scratch = -1;
    }
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    KvUnvWriteUnitsAndMaterial(out);
    out.Puts("    -1\n  2411\n");
    int32_t label = 0;
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h)) {
        KvMeshNode* r = nodeStore.Slot(h);
        if (r->scratch == 0) continue;
        r->scratch = ++label;
        KvUnvWriteNodeRecord(out, label, r->pos);
    }
    out.Puts("    -1\n");
    WritePhysicalProperties(out);
    out.Puts("    -1\n  2412\n");
    int64_t faceLabel = 0;
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h)) {
        ++faceLabel;
        if (!elem2dStore.Slot(h)->scratch) continue;
        int n = 0;
        KvMeshNodeHandle c[4];
        GetOrientedNodeListOfBoundaryElem2d(n, c, h);
        int64_t node[4];
        for (int k = 0; k < n; ++k) node[k] = nodeStore.Slot(c[k])->scratch;
        KvUnvWriteElementRecord(out, faceLabel, n == 3 ? 91 : 94, 2, n, node);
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
