#pragma once
// "-aftet": the stage's surface mesh filled with tets by the size-field
// advancing front instead of the Delaunay tetrahedraliser.

class KvHexDominantMesh;
class KvTensorField;

// Copies the mesh's nodes and faces into a front, runs it under the field
// (may be null), adds its new vertices as nodes and its tets as elements,
// then smooths around every new node. 1 when the front closed; 0 when it
// could not, and the volume may then hold overlapping or inverted tets.
int KvHdomBatchMakeTetByAdvancingFront(KvHexDominantMesh* mesh, const KvTensorField* field, double searchRangeFactor,
                                       int nLatticeCell, double edgeOverlapThreshold);
