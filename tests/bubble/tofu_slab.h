#pragma once
// A slab of Tofu bubble columns between two parallel walls, for the tests
// of rows across thin walls.
#include <map>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/bubble_fixtures.h"

namespace kvtest {

inline void Link(KvBubble* a, KvBubble* b) {
    a->adjacency.Append(b);
    b->adjacency.Append(a);
}

// Columns of bubbles between a bottom wall (z = 0, face group 1, normal
// -z) and a top wall (z = 3, face group 2, normal +z) on a 3 by 3 grid:
// face bubbles on the walls, free bubbles between, each column linked
// along itself and to the neighbouring columns' bubbles of the same level.
class SlabTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        const auto v = kvtest::AddVertices(store.shell, {{-1, -1, 0}, {4, -1, 0}, {4, 4, 0}, {-1, -1, 3},
                                                         {4, -1, 3}, {4, 4, 3}});
        bottom = kvtest::AddPolygon(store.shell, {v[0], v[2], v[1]});
        top = kvtest::AddPolygon(store.shell, {v[3], v[4], v[5]});
        store.shell.SetNormalOfPolygon(bottom, KvVec3(0, 0, -1));
        store.shell.SetNormalOfPolygon(top, KvVec3(0, 0, 1));
        store.shell.GetPolygon(bottom)->faceGroupId = 1;
        store.shell.GetPolygon(top)->faceGroupId = 2;
    }

    // levels[x][y]: bubbles in the column (2 walls and levels - 2 free).
    void Build(int centreLevels = 4) {
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) {
                const int n = x == 1 && y == 1 ? centreLevels : 4;
                for (int k = 0; k < n; ++k) {
                    KvBubble* b = store.CreateBubble(KV_BUBBLE_TOFU);
                    const bool wall = k == 0 || k == n - 1;
                    b->SetKind(wall ? KV_BUBBLE_FACE : KV_BUBBLE_FREE);
                    b->boundaryLink = wall ? store.shell.GetPolygon(k == 0 ? bottom : top) : nullptr;
                    b->position = KvVec3(x, y, 3.0 * k / (n - 1));
                    b->size[0] = b->size[1] = b->size[2] = 0.5;
                    column[{x, y}].push_back(b);
                }
                for (int k = 0; k + 1 < n; ++k) Link(column[{x, y}][k], column[{x, y}][k + 1]);
            }
        for (auto& [key, c] : column) {
            const auto [x, y] = key;
            for (auto [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
                auto it = column.find({x + dx, y + dy});
                if (it == column.end()) continue;
                std::vector<KvBubble*>& d = it->second;
                if (c.size() == d.size())
                    for (size_t k = 0; k < c.size(); ++k) Link(c[k], d[k]);
                else  // a column of another count meets only at the walls
                    Link(c.front(), d.front()), Link(c.back(), d.back());
            }
        }
    }
    KvBubble* At(int x, int y, int k) { return column[{x, y}][k]; }

    KvBubbleStore store;
    KvShellPolygonHandle bottom = nullptr, top = nullptr;
    std::map<std::pair<int, int>, std::vector<KvBubble*>> column;
};

// The chain search's cone (30°) and parallel (170°) angles, in radians.
inline constexpr double kCone = 0.5235987755982988;
inline constexpr double kParallel = 2.9670597283903604;

}  // namespace kvtest
