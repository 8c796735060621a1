#pragma once
// A coarse sphere of directions: the surface of the unit octahedron, cut by
// planes through the origin. What a set of conditions n . v >= 0 leaves of
// it answers which directions meet them all.

#include "foundation/array.h"
#include "foundation/vector.h"
#include "shell/search_table.h"
#include "shell/shell.h"

class KvOctahedronShell : public KvShell {
public:
    KvShellSearchTable searchTable;
    // Cuts made since the octahedron was last built.
    int nCut = 0;

    KvOctahedronShell();
    ~KvOctahedronShell() override;
    KvOctahedronShell(const KvOctahedronShell&) = delete;
    KvOctahedronShell& operator=(const KvOctahedronShell&) = delete;

    // Six vertices on the axes and eight triangles, whatever was there.
    void MakeOctahedron();
    // Keeps the part of the surface where n . v >= 0 (within tol); n need
    // not be unit, and one too short to normalise cuts nothing.
    void CutByPlane(const KvVec3& n);
    // 1 and the normalised sum of the remaining polygons' centres; 0 when no
    // polygon remains (direction untouched) or the sum cannot be normalised
    // (direction holds the sum).
    int GetAverageDirection(KvVec3& direction) const;

private:
    struct CutVertex {
        KvShellVertexHandle a;
        KvShellVertexHandle b;
        KvShellVertexHandle v;
    };

    void AddCutVertex(const KvPlane& plane, KvArray<CutVertex, 16>& cuts);
    void InsertCutVertex(const KvArray<CutVertex, 16>& cuts);
    void TrimPolygon(const KvPlane& plane);
    void DeleteNegativeSide(const KvPlane& plane);
    int SideOf(const KvPlane& plane, KvShellVertexHandle v) const;
};
