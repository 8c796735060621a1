#pragma once
// A throw-away list of a shell's edges with the polygons on each, made for one
// computation (the star-shape test) and destroyed with it. It describes the
// shell as it was when built.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/node_list.h"
#include "foundation/types.h"
#include "shell/shell.h"

struct KvShellEdgeListEdge {
    int32_t number = 0;  // position in the list
    // The ends in the order of the first polygon that had the edge.
    KvShellVertexHandle vertex[2] = {nullptr, nullptr};
    // Every polygon with the edge, in the order Build met them.
    KvArray<KvShellPolygonHandle, 1> polygons;
};

class KvShellEdgeList {
public:
    using Node = KvList<KvShellEdgeListEdge>;
    static constexpr int32_t kBucketCount = 16384;
    using Bucket = KvArray<Node*, 1>;

    int32_t nEdge = 0;
    Bucket* buckets = nullptr;  // bucketCount of them, by the sum of the end keys
    Node* edgeList = nullptr;   // top node, null when empty
    KvShell* shell = nullptr;
    int32_t bucketCount = kBucketCount;  // a power of two

    KvShellEdgeList();
    // Buckets for about that many edges (at most kBucketCount): the full
    // table cost a small shell more to make and free than its test.
    explicit KvShellEdgeList(int64_t edges);
    ~KvShellEdgeList();
    KvShellEdgeList(const KvShellEdgeList&) = delete;
    KvShellEdgeList& operator=(const KvShellEdgeList&) = delete;

    // Records every side of every live polygon; 1.
    KVRESULT Build(KvShell* s);
    // A new edge (a, b) used by the polygon; 0 when it cannot be stored.
    KVRESULT AddEdge(KvShellVertexHandle a, KvShellVertexHandle b, KvShellPolygonHandle polygon, KvShell* s);
    // The edge (a, b), or also (b, a) when either is 1; 0 and null when absent.
    KVRESULT FindEdge(KvShellEdgeListEdge*& edge, KvShellVertexHandle a, KvShellVertexHandle b, int either) const;
    // The edge at a position of the list, or null.
    KvShellEdgeListEdge* GetEdge(int32_t number) const;

private:
    uint32_t KeyOf(KvShellVertexHandle v) const;
    int64_t BucketOf(KvShellVertexHandle a, KvShellVertexHandle b) const;
};
