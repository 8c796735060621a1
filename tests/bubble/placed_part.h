#pragma once
// A test part loaded with const edges on its sharp edges and bubbles
// placed on it, as the packing stage places them before iterating.

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/random.h"
#include "tests/bubble/bubble_fixtures.h"

namespace kvtest {

// Const edges along the part's sharp edges (polygon normals more than 30
// degrees apart): one per run between branch points, a closed run split
// in two. Vertices are taken in list order, so two runs make the same.
inline void AddSharpConstEdges(KvBubbleStore& s) {
    const KvShellSearchTable* table = s.shell.GetSearchTable();
    std::vector<KvShellVertexHandle> vertex;
    std::unordered_map<KvShellVertexHandle, int> index;
    for (KvShellVertexHandle v = s.shell.FindNextVertex(nullptr); v; v = s.shell.FindNextVertex(v)) {
        index[v] = static_cast<int>(vertex.size());
        vertex.push_back(v);
    }
    std::vector<std::vector<int>> next(vertex.size());
    KvShellEdgeHandle e = nullptr;
    for (KVRESULT more = table->RewindEdgeIterator(&s.shell, e); more; more = table->FindNextEdge(&s.shell, e)) {
        const KvShellPolygonView p = table->FindPolygonListByEdge(&s.shell, e);
        if (!p || p->GetN() != 2) continue;
        if (s.shell.GetNormalOfPolygon((*p)[0]).Dot(s.shell.GetNormalOfPolygon((*p)[1])) > std::cos(M_PI / 6)) continue;
        KvShellVertexHandle a, b;
        table->GetEdge(&s.shell, a, b, e);
        next[index[a]].push_back(index[b]);
        next[index[b]].push_back(index[a]);
    }
    for (auto& n : next) std::sort(n.begin(), n.end());
    std::set<std::pair<int, int>> used;
    auto take = [&](int a, int b) { return used.insert({std::min(a, b), std::max(a, b)}).second; };
    auto add = [&](const std::vector<int>& run) {
        std::vector<KvShellVertexHandle> v;
        for (int i : run) v.push_back(vertex[i]);
        MakeConstEdge(s, 0, v);
    };
    auto walk = [&](int from, int to) {
        std::vector<int> run{from, to};
        while (next[run.back()].size() == 2 && run.back() != from) {
            const int last = run.back();
            const int ahead = next[last][0] == run[run.size() - 2] ? next[last][1] : next[last][0];
            if (!take(last, ahead)) break;
            run.push_back(ahead);
        }
        return run;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < static_cast<int>(vertex.size()); ++i) {
            if (pass == 0 && next[i].size() == 2) continue;
            for (int j : next[i]) {
                if (!take(i, j)) continue;
                std::vector<int> run = walk(i, j);
                if (run.back() != i) {
                    add(run);
                    continue;
                }
                const size_t half = run.size() / 2;
                add(std::vector<int>(run.begin(), run.begin() + half + 1));
                add(std::vector<int>(run.begin() + half, run.end()));
            }
        }
}

// A test part with const edges on its sharp edges and node, edge, face and
// free bubbles of one size.
// Without `interior` no free bubbles are placed.
inline std::unique_ptr<KvBubbleStore> PlacedPart(const char* name, KvUniformField& field, double sizeOverSide,
                                                 bool interior = true) {
    KvSrand(1);  // placement shuffles with the thread's generator
    auto store = std::make_unique<KvBubbleStore>();
    KvBubbleStore& s = *store;
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + name + ".srf";
    StdoutCapture quiet;
    if (!s.shell.LoadSrf(path.c_str(), nullptr, nullptr) || !s.ConstructBoundaryStructureFromShell(1)) return nullptr;
    KvVec3 lo, hi;
    s.shell.GetBoundingBox(lo, hi);
    const KvVec3 side = hi - lo;
    field.SetSize(sizeOverSide * std::min({side.x, side.y, side.z}));
    s.SetIsotropic(1);
    AddSharpConstEdges(s);
    s.AddNodeBubbleOnConstEdgeVertex(KV_BUBBLE_JERRYBEAN, &field);
    if (!s.AddEdgeBubble(&field, KV_BUBBLE_JERRYBEAN, 0.0)) return nullptr;
    s.FixEdgeBubble();
    if (!s.AddFaceBubble(&field, KV_BUBBLE_JERRYBEAN, 0.0, nullptr)) return nullptr;
    s.FixFaceBubble();
    if (interior && !s.AddInteriorBubble(&field, KV_BUBBLE_JERRYBEAN, 4, nullptr)) return nullptr;
    s.UnfixNonNodeBubble();
    return store;
}

}  // namespace kvtest
