#pragma once
// A cube map of directions: six faces of n x n cells, each summing the area
// and count of the polygons whose normals fall into it. The dominant
// directions of a shell are the cells of largest area.

#include <cstdint>
#include <vector>

#include "foundation/vector.h"
#include "kernel/shell_group.h"

class JdShellNormalHistogram {
public:
    struct Cell {
        double area = 0.0;
        int32_t count = 0;
        int32_t face = 0, i = 0, j = 0;
    };

    int32_t n = 0;
    std::vector<Cell> cells;  // face after face, cell (face, i, j) at i + j * n of its face

    explicit JdShellNormalHistogram(int32_t cellsPerSide);

    // A cell of the face; an index of -1 or n on one axis (the other in
    // range) gives the bordering cell of the neighbouring face; null otherwise.
    Cell* GetCell(int face, int i, int j);
    int FindCell(int& face, int& i, int& j, const KvVec3& direction) const;
    int GetCellCorner(KvVec3 corner[4], int face, int i, int j) const;
    int GetCellDirection(KvVec3& out, int face, int i, int j) const;

private:
    // The point of the face's plane at face coordinates (u, v).
    static KvVec3 OnFace(int face, double u, double v);
};

// Fills the histogram with the shell's polygon areas by normal; prints the
// total area.
int JdAccumulateNormalHistogram(const JdShell& shell, double& totalArea, JdShellNormalHistogram& histogram);

// Every polygon's scratch word gets the index of the nearest of the m
// directions of largest area (index 0 the smallest of them).
int JdAssignPolygonToMainDirection(JdShell& shell, const JdShellNormalHistogram& histogram, double totalArea, int m);
