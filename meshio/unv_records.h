#pragma once
// Records of the universal files shared by the writers of volume meshes and
// of surfaces: the units and material header, node and element records, and
// the header and values of a result dataset.

#include <cstdint>

#include "foundation/vector.h"
#include "meshio/mesh_file.h"

// Datasets 164 (units) and 1710 (one dummy material with fourteen
// properties), each opened and closed by "-1".
void KvUnvWriteUnitsAndMaterial(KvMeshFileWriter& out);
void KvUnvWriteNodeRecord(KvMeshFileWriter& out, int64_t label, const KvVec3& p);
void KvUnvWriteElementRecord(KvMeshFileWriter& out, int64_t label, int descriptor, int table, int n,
                             const int64_t node[]);
// "-1", the dataset number, the title and the fixed lines up to the first value.
void KvUnvWriteResultHeader(KvMeshFileWriter& out, int dataset, const char* title);
// One value of an element dataset.
void KvUnvWriteElementValue(KvMeshFileWriter& out, int64_t label, double value);
