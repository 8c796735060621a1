#pragma once
// Boundary-preserving collapse of short edges: each edge shorter than a
// distance is first tried alone against the unchanged shell (its best merged
// position by the smallest normal turn, refused where a polygon would be
// pierced), then the marked collapses are made one by one and checked again
// against the shell as it then is. A lattice over the live polygons finds
// the piercing edges near each trial.

#include <cstdint>

#include "foundation/vector.h"
#include "kernel/shell_group.h"

class KvShellLattice;

struct JdShortEdgeRecord {
    uint32_t vertexKeyA = 0;
    uint32_t vertexKeyB = 0;
    double score = 0.0;
    uint32_t removedKey = 0xFFFFFFFFu;
    uint32_t survivorKey = 0xFFFFFFFFu;
    KvVec3 position;
};

// Collapses the edges shorter than the distance; count: collapses kept.
KVBOOL JdCollapseShortEdges(int& count, JdShellGroup& group, JdShellHandle shell, double distance);

// The best position of one edge's collapse on the unchanged shell; 1 when a
// candidate passed (the record then holds it).
int JdMarkCollapsibleEdge(JdShortEdgeRecord& record, KvShellLattice& lattice, JdShellGroup& group,
                          JdShellHandle shell);

// The edge's vertices, which one goes, which stays and the candidate
// positions (up to three): node-constrained vertices stay where they are;
// 0 when the vertices are gone or both are node-constrained.
int JdGetCollapseCandidate(KvShellVertexHandle edge[2], KvShellVertexHandle& removed, KvShellVertexHandle& survivor,
                           int& nCandidate, KvVec3 candidates[3], const JdShortEdgeRecord& record,
                           JdShellGroup& group, JdShellHandle shell);

// Makes a marked collapse when it still pierces nothing and its score is
// above the limit; one undo group. 1 when kept.
int JdCollapseMarkedEdge(const JdShortEdgeRecord& record, KvShellLattice& lattice, JdShellGroup& group,
                         JdShellHandle shell, double scoreLimit);
