#pragma once
// Candidate tests that share their lookups: the quad test of all six faces
// of a hexahedron candidate at once, for the hex-forcing pass, which
// classifies the faces of every candidate it meets, and the conversion's
// tests that hand on what they found to the element's creation.

#include <cstdint>

#include "hexmesh/hex_dominant_mesh.h"

class KvMeshNodeNeighbourTable;

// What the table of the faces around a candidate's corners also tells the
// hex forcing, per face of the candidate, as the mesh is when it is made.
struct KvMeshHexFaceHints {
    // False when no used quad lies on any side of the face.
    bool sideQuad[6];
    // For a half-exposed face: the first t for which the triangle on the
    // face's corners t, t+1, t+2 is the only face on them and has two
    // volume users while the one on t, t+2, t+3 is the only face on them
    // and has one; -1 when no t is; kUnknown when not worked out.
    static constexpr int kUnknown = -2;
    int halfCap[6];
    // For a failing face with a used quad on a side (shearKnown): per
    // corner i, how many used quads hold the face's corners i, i+1, i+2
    // (0, 1, or 2 for more) and the one when it is one.
    bool shearKnown[6];
    int nShearQuad[6][4];
    KvMeshElem2dHandle shearQuad[6][4];

    // Nothing known: every caller's look-ups run as without hints.
    void SetUnknown() {
        for (int f = 0; f < 6; ++f) {
            sideQuad[f] = true;
            halfCap[f] = kUnknown;
            shearKnown[f] = false;
        }
    }
};

// TestQuadOfPotentialHexOrPrism on each face of the candidate (faces taken
// from its eight nodes by MakeFaceListFromNodeList); the failing faces'
// indices go to problem, in face order, and their findings to info.
// Returns how many failed. hints may be null.
// A nonzero keep lets the thread keep its table of the faces around the
// corners for the next call with the same keep, which must find the same
// faces, each with the same corners, type and users present or not: a
// caller that tests many candidates near each other on an unchanged mesh
// passes a value that it changes whenever the mesh may have changed.
int KvMeshTestQuadsOfPotentialHex(const KvHexDominantMesh& mesh, KvPotentialHexQuadInfo info[6], int problem[6],
                                  const KvMeshNodeHandle node[8], const KvMeshNodeHandle face[6][4],
                                  KvMeshHexFaceHints* hints = nullptr, uint64_t keep = 0);
// IsHexPrismAssemblable; inside gets the elements made of the nodes, as
// FindElem3dMadeOfNodes lists them.
KVBOOL KvMeshIsHexPrismAssemblable(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                   KvMeshElem3dList& inside);
// FindElem3dMadeOfNodes of a hexahedron's corners on a mesh of tetrahedra
// alone, the neighbour table built from it as it is: the same elements in
// the same order, found from the triangles on the corners. False, with
// nothing promised, for repeated or dead corners or an element of another
// type on such a triangle. When it is true and joinedLater is given, bit k
// of joinedLater[i] says whether corners i < k are joined by an edge.
bool KvMeshFindTetsMadeOfNodes(const KvHexDominantMesh& mesh, const KvMeshNodeNeighbourTable& table,
                               const KvMeshNodeHandle node[8], KvMeshElem3dList& inside,
                               uint8_t joinedLater[8] = nullptr);
// The same on the elements made of the nodes as found beforehand (type HEX
// or PRISM).
KVBOOL KvMeshIsHexPrismAssembledFrom(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                     const KvMeshElem3dList& inside);
// IsHexPrismConformed; when it passes, faceGroup gets what
// GetFaceGroupIdOfFaces gives, from the same table of faces.
KVBOOL KvMeshIsHexPrismConformed(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                 int32_t faceGroup[]);
// IsHexPrismConformed of a hexahedron for a caller that knows no used quad
// holds two of its corners (every element around is a tetrahedron): the
// same verdict and messages, from the triangles on its corners alone.
// joinedLater, as KvMeshFindTetsMadeOfNodes gives it for the mesh as it is,
// spares the look-ups of triangles across diagonals that are no edge.
KVBOOL KvMeshIsHexConformedAmongTets(const KvHexDominantMesh& mesh, const KvMeshNodeHandle node[8],
                                    const uint8_t joinedLater[8] = nullptr);
