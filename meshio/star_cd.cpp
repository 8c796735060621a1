// STAR-CD files: a command file of vertex and cell lines (every cell an
// eight-vertex, possibly collapsed, hexahedron) and a boundary file of the
// faces of face groups.

#include <cstdio>
#include <string>

#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"

namespace {

// The eight corners of a cell line per element type. A seven-node element
// goes as a hexahedron whose corner 7 is its corner 6, where the two coincide.
constexpr int kStarCdCorner[KVMESH_HEX7 + 1][8] = {
    {}, {}, {},
    {0, 2, 1, 1, 3, 3, 3, 3},  // tetrahedron
    {0, 3, 2, 1, 4, 4, 4, 4},  // pyramid
    {0, 2, 1, 1, 3, 5, 4, 4},  // prism
    {0, 3, 2, 1, 4, 7, 6, 5},  // hexahedron
    {0, 3, 2, 1, 4, 6, 6, 5},  // seven-node element
};

int64_t VertexNumber(const KvHexDominantMesh& mesh, KvMeshNodeHandle h) {
    return static_cast<int64_t>(mesh.GetNodeSerialIndex(h)) + 1;
}

void WriteVerticesAndCells(const KvHexDominantMesh& mesh, KvMeshFileWriter& out) {
    char line[256];
    int64_t k = 0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        const KvVec3& p = mesh.GetNodePosition(h);
        const int n = std::snprintf(line, sizeof line, "V, %lld, %lf, %lf, %lf\n", static_cast<long long>(++k), p.x, p.y, p.z);
        out.Puts(std::string_view(line, static_cast<size_t>(n)));
    }
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        const KvMeshElem3d* e = mesh.GetElem3d(h);
        if (!e || e->GetType() < KVMESH_TET || e->GetType() > KVMESH_HEX7) continue;
        KvMeshNodeHandle m[KVMESH_MAX_NODE];
        e->GetNodeList(m);
        const int* c = kStarCdCorner[e->GetType()];
        long long v[8];
        for (int i = 0; i < 8; ++i) v[i] = VertexNumber(mesh, m[c[i]]);
        const int n = std::snprintf(line, sizeof line, "C, %lld, %lld, %lld, %lld, %lld, %lld, %lld, %lld\n", v[0], v[1],
                                    v[2], v[3], v[4], v[5], v[6], v[7]);
        out.Puts(std::string_view(line, static_cast<size_t>(n)));
    }
}

// One line per face of an existing face group; names are single words.
void WriteBoundary(const KvHexDominantMesh& mesh, KvMeshFileWriter& out) {
    int64_t number = 0;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh.GetElem2d(h);
        if (!f || f->faceGroupId < 0) continue;
        const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(f->faceGroupId);
        if (!g) continue;
        KvMeshNodeHandle c[4];
        const int n = f->GetNodeList(c);
        const std::string name = KvMeshWordLabel(g->payload.name.GetText());
        out.Printf("%7lld%13lld%7lld%7lld%7lld%7d%7d%10s\n", static_cast<long long>(++number),
                   static_cast<long long>(VertexNumber(mesh, c[0])), static_cast<long long>(VertexNumber(mesh, c[1])),
                   static_cast<long long>(VertexNumber(mesh, c[2])),
                   static_cast<long long>(VertexNumber(mesh, c[n == 4 ? 3 : 2])), f->faceGroupId + 1, 0, name.c_str());
    }
}

}  // namespace

KVRESULT KvHexDominantMesh::SaveStarCd(const char* path) {
    const std::string boundaryPath = KvMeshCompanionName(path ? path : "", "bnd");
    KvMeshFileWriter out, boundary;
    if (!out.Open(path)) return KVERR;
    // Both files or neither: the pair is one output.
    if (!boundary.Open(boundaryPath.c_str())) {
        out.Abandon();
        return KVERR;
    }
    Encache();
    WriteVerticesAndCells(*this, out);
    WriteBoundary(*this, boundary);
    if (!boundary.Close()) {
        out.Abandon();
        return KVERR;
    }
    return out.Close() ? KVOK : KVERR;
}
