#pragma once
// The boundary remesh of a packed store in the packing stage's order:
// adjacency released, normals recorded, face frames released, face bubbles
// blended into nodes and edges, edge bubbles converted, shallow regions,
// face bubbles blended into their polygons, the three decimations, garbage
// collection and orientation.
// Shared by the remesh tests and the remesh benchmark; each step's time
// is kept when asked.

#include <chrono>
#include <ctime>
#include <functional>

#include "bubble/store.h"
#include "field/tensor_field.h"

namespace kvtest {

// Wall and process CPU seconds: on a busy machine the CPU figure of a
// one-thread step is the steadier one.
struct Seconds {
    double wall = 0.0;
    double cpu = 0.0;
    Seconds& operator+=(const Seconds& other) {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
};

struct RemeshTimes {
    Seconds blend;  // both blending passes
    Seconds shallow;
    Seconds polygon;
    Seconds vertex;
    Seconds constEdge;
};

inline Seconds TimeOf(const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    step();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC};
}

// afterStep, when given, is told the name of each step as it ends (the
// benchmark reads the heap there).
inline void RemeshFromBubbles(KvBubbleStore& store, const KvTensorField& field, int nThread,
                              RemeshTimes* times = nullptr,
                              const std::function<void(const char*)>& afterStep = nullptr) {
    RemeshTimes local;
    RemeshTimes& t = times ? *times : local;
    auto ended = [&](const char* step) {
        if (afterStep) afterStep(step);
    };
    // As the stage does before its passes: the remesh reads no adjacency.
    store.ClearAdjacency();
    store.ReleaseAdjacencyStorage();
    KvBubbleNormalTable normals;
    store.RecordBoundaryBubbleNormalAll(normals);
    store.ReleaseBeforeRemesh();
    ended("normals");

    t.blend += TimeOf([&] {
        const double threshold = 0.01;
        int node = 0, edge = 0, deleted = 0;
        store.BlendFaceBubbleIntoEdgeAndNode(node, edge, deleted, &threshold, nullptr);
    });
    ended("blend_edge_node");
    int64_t converted = 0, dropped = 0;
    store.ConvertEdgeBubbleIntoNodeBubble(converted, dropped, 0.01, nullptr);
    store.MapConstrainedEdgeVertexListAll();
    store.MakeConstEdgeHashTable(256, 65536);
    ended("convert_edge");
    t.shallow += TimeOf([&] { store.DecimateShallowCurvedRegion(&field, nThread); });
    ended("shallow");
    t.blend += TimeOf([&] { store.BlendFaceBubbleIntoShell(&field); });
    ended("blend_shell");

    t.polygon += TimeOf([&] {
        for (int deleted = 1; deleted > 0;) store.DecimatePolygonAll(&field, deleted);
    });
    ended("polygon");
    store.RebuildShellSearchTable(KvBubbleStore::SearchTableScope::kNoKeys, true);
    int deleted = 0;
    t.vertex += TimeOf([&] { store.DecimateVertexAll(&field, deleted, 0); });
    ended("vertex");
    t.constEdge += TimeOf([&] { store.DecimateConstEdgeVertexAll(deleted, 0); });
    ended("const_edge");
    store.RebuildShellSearchTable();
    store.shell.CollectGarbage();
    store.CollectGarbage();
    store.OrientPolygonByBubbleNormal(normals);
    ended("orient");
}

}  // namespace kvtest
