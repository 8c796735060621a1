#pragma once
// Kd-tree over the vertices of a shell, for box searches of nearby vertices.
// It reflects the vertices at the time of Build and is not told of later edits.

#include "foundation/array.h"
#include "foundation/kd_tree.h"
#include "foundation/types.h"
#include "shell/shell.h"

class KvShellVertexStore;

using KvShellVertexBoxList = KvArray<KvShellVertexHandle, 128>;

class KvShell3dTree : public Kv3dTree<KvShellVertexHandle> {
public:
    // Appends the found vertex to the KvShellVertexBoxList given as data.
    int ItemCallback(void* data, const KvVec3& position, const KvShellVertexHandle* payload) const override;

    // Every live vertex in the include store (when given) and not in the
    // exclude store (when given), added in a shuffled order; 1.
    KVRESULT Build(const KvShell& shell, const KvShellVertexStore* include, const KvShellVertexStore* exclude);
    // Empties the list and fills it with the vertices at positions p with
    // min <= p < max on every axis, min and max taken from the two corners
    // in either order; the search's result.
    KVRESULT MakeVertexList(KvShellVertexBoxList& out, const KvVec3& corner1, const KvVec3& corner2) const;
};
