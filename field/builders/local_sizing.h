#pragma once
// The user's local size settings written into the packing stage's size
// field, and the grid completed around them.

#include "field/graded_field_grid.h"
#include "field/tensor_field_setting.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

class KvShellLattice;

// A graded grid comes back refined in place; any other field comes back as a
// new graded grid over a lattice of about nCell cells laid over the shell,
// sampled from it (the field handed in is left as it was). Null only when no
// grid can be laid over the shell.
KvTensorField* KvApplyLocalSizing(KvTensorField* field, int nCell, KvShell* shell, KvShlExtInfo* ext,
                                  const KvTensorFieldSetting& setting, int useSubLattice, int nThread);

// The grid's sub-grid laid over the lattice's dense blocks; 0 when the
// lattice has no dense region or the sub-grid cannot be made.
int KvMakeSubGridOverDenseRegion(KvGradedFieldGrid* grid, KvShellLattice& lattice);
