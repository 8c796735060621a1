#pragma once
// Writes the tets of a mesh as a legacy VTK unstructured grid, for the
// independent mesh checker (the program's own Nastran writer comes later).

#include <cstdio>
#include <map>
#include <string>

#include "hexmesh/hex_dominant_mesh.h"

namespace kvtest {

inline bool WriteVtkTets(const KvHexDominantMesh& mesh, const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "w");
    if (!f) return false;
    std::map<uint32_t, int> index;
    int n = 0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        index[h.value] = n++;
    std::fprintf(f, "# vtk DataFile Version 2.0\nkvmesh\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS %d double\n", n);
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        const KvVec3& p = mesh.GetNodePosition(h);
        std::fprintf(f, "%.17g %.17g %.17g\n", p.x, p.y, p.z);
    }
    const int m = mesh.GetNumElem3d();
    std::fprintf(f, "CELLS %d %d\n", m, 5 * m);
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        KvMeshNodeHandle t[8];
        mesh.GetElem3d(e)->GetNodeList(t);
        // The mesh's positive tet is negative in VTK's corner order.
        std::fprintf(f, "4 %d %d %d %d\n", index[t[0].value], index[t[2].value], index[t[1].value],
                     index[t[3].value]);
    }
    std::fprintf(f, "CELL_TYPES %d\n", m);
    for (int i = 0; i < m; ++i) std::fprintf(f, "10\n");
    return std::fclose(f) == 0;
}

}  // namespace kvtest
