#pragma once
// What a walk across a shell asks before it passes a vertex, crosses an edge
// or settles in a polygon. Implementers answer from their own data and never
// edit the shell.

#include "shell/shell.h"

class KvShellCrawlStopperFunction {
public:
    // 1 stops the walk just before it passes through the vertex.
    virtual int StopAtVertex(const KvShell& shell, KvShellVertexHandle v) = 0;
    // 1 stops the walk just before it crosses the edge (a, b).
    virtual int StopAtEdge(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) = 0;
    // 1 ends the walk in the polygon it has just entered.
    virtual int StopAtPolygon(const KvShell& shell, KvShellPolygonHandle p) = 0;

protected:
    // Not deleted through this interface.
    ~KvShellCrawlStopperFunction() = default;
};
