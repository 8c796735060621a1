#pragma once
// Spreading face groups' boundary-layer settings to unlayered neighbours
// across concave or nearly flat edges and around vertices.

#include <cstdint>

#include "foundation/kd_tree.h"
#include "kernel/shell_group.h"

// Positions reserved for a neighbouring volume's boundary layer; a vertex
// within the tolerance box of one blocks the expansion through it. Null:
// nothing blocks.
using JdBlayerBlockingTree = Kv3dTree<int32_t>;

// One pass over the edges; 1 when a face group was changed.
int JdExpandBoundaryLayerAcrossEdge(JdShellGroup& group, JdShellHandle shell, const JdBlayerBlockingTree* blocking);

// One pass over the vertices; 1 when a vertex was expanded.
int JdExpandBoundaryLayerAcrossVertex(JdShellGroup& group, JdShellHandle shell,
                                      const JdBlayerBlockingTree* blocking);

// Both passes in turn until the vertex pass expands nothing.
void JdExpandBoundaryLayer(JdShellGroup& group, JdShellHandle shell, const JdBlayerBlockingTree* blocking);
