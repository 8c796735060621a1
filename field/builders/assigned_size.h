#pragma once
// A graded size grid from the element sizes assigned to const edges, face
// groups and polygons of a surface (and asked for by id or name), completed
// around them.

#include <cstdint>

#include "field/graded_field_grid.h"
#include "field/tensor_field_setting.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

// A new grid over the shell (the caller owns it), or null when no size is
// known anywhere and no size cap is set, or when the shell has no extent.
// s scales the sizes; nCell is the target cell count.
KvGradedFieldGrid* KvCreateGradedTensorFromAssignedSize(KvShell* shell, const KvShlExtInfo* ext,
                                                       const KvTensorFieldSetting& setting, double s, int nCell,
                                                       int useSubGrid, int64_t nRequest,
                                                       const KvElemSizeRequest* requests);
// The same from an SRM file, whose coordinates are first multiplied by s;
// null when the file cannot be loaded.
KvGradedFieldGrid* KvCreateGradedTensorFromSrmFile(const char* fileName, const KvTensorFieldSetting& setting,
                                                  double s, int nCell, int useSubGrid, int64_t nRequest,
                                                  const KvElemSizeRequest* requests);
