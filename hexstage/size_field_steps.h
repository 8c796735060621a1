#pragma once
// The meshing stage's size-field steps near the end of its run:
// thickness-based grading, conversion into a graded grid, adaptation to the
// element quality, the gradation limit and the saved field.

class KvHexDominantMesh;
class KvGradedFieldGrid;
class KvTensorField;

// A grid of about nGridCell cells over the mesh's box whose points hold the
// smallest wall thickness of the surface nodes near them; points no such
// node reaches take the largest thickness found; every point is then held
// to [minSize, maxSize]. 0 only when the grid cannot be made.
int KvMeshMakeThicknessBasedGrading(KvHexDominantMesh& mesh, KvGradedFieldGrid& grid, int nGridCell,
                                    const double* angle, const double* minSize, const double* maxSize);

// The field as a graded grid: a graded grid itself, or a new grid of 80000
// cells over the mesh's box sampled from it (null when it cannot be made).
// The caller decides what becomes of the old field.
KvGradedFieldGrid* KvHdomBatchMakeGradedField(KvHexDominantMesh& mesh, KvTensorField* field);
