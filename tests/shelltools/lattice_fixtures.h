#pragma once
// Small shells for the lattice tests.

#include <gtest/gtest.h>

#include <vector>

#include "shell/shell.h"
#include "tests/shell/shell_fixtures.h"

namespace kvtest {

// The closed box between two corners, two triangles a side, normals out.
inline std::vector<KvShellPolygonHandle> AddBox(KvShell& shell, const KvVec3& lo, const KvVec3& hi) {
    std::vector<KvShellVertexHandle> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(shell.AddVertex(KvVec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z)));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<KvShellPolygonHandle> added;
    for (const auto& q : quads) {
        added.push_back(AddPolygon(shell, {v[q[0]], v[q[1]], v[q[2]]}));
        added.push_back(AddPolygon(shell, {v[q[0]], v[q[2]], v[q[3]]}));
    }
    return added;
}

// The unit cube with every side cut into n x n squares of two triangles.
inline void AddFineCube(KvShell& shell, int n) {
    for (int axis = 0; axis < 3; ++axis)
        for (int level = 0; level <= 1; ++level)
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    KvShellVertexHandle v[4];
                    for (int k = 0; k < 4; ++k) {
                        KvVec3 p;
                        p[axis] = level;
                        p[(axis + 1) % 3] = static_cast<double>(i + (k == 1 || k == 2)) / n;
                        p[(axis + 2) % 3] = static_cast<double>(j + (k >= 2)) / n;
                        v[k] = shell.AddVertex(p);
                    }
                    AddPolygon(shell, {v[0], v[1], v[2]});
                    AddPolygon(shell, {v[0], v[2], v[3]});
                }
}

// A triangle on three new vertices.
inline KvShellPolygonHandle AddTriangle(KvShell& shell, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    return AddPolygon(shell, {shell.AddVertex(a), shell.AddVertex(b), shell.AddVertex(c)});
}

// A closed tetrahedron inside the box of side s at the corner c.
inline std::vector<KvShellPolygonHandle> AddTetrahedron(KvShell& shell, const KvVec3& c, double s) {
    const KvShellVertexHandle v[4] = {shell.AddVertex(c), shell.AddVertex(c + KvVec3(s, 0, 0)),
                                      shell.AddVertex(c + KvVec3(0, s, 0)), shell.AddVertex(c + KvVec3(0, 0, s))};
    return {AddPolygon(shell, {v[0], v[2], v[1]}), AddPolygon(shell, {v[0], v[1], v[3]}),
            AddPolygon(shell, {v[0], v[3], v[2]}), AddPolygon(shell, {v[1], v[2], v[3]})};
}

}  // namespace kvtest
