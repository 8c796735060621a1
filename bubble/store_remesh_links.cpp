// Before the pre-remesh builds triangles from the bubble adjacency, the
// surface bubbles are joined the way a triangulation of each face group
// joins its vertices. The packing's own links
// are trimmed for the forces (a face bubble keeps about three surface
// neighbours) and would leave the region remesh with almost no triangles.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bubble/store.h"

namespace {

struct Vec2 {
    double x, y;
};

double Dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }

// A surface bubble with what the linking needs of it.
struct Site {
    KvBubble* bubble;
    std::vector<int32_t> groups;  // face groups it lies on (one for a face bubble)
    std::vector<KvVec3> normals;  // the unit surface normal on each of them
    double radius;
};

double LargestRadius(const KvBubble* b) { return std::max({b->size[0], b->size[1], b->size[2]}); }

bool SharesGroup(const Site& a, int32_t group) {
    return std::find(a.groups.begin(), a.groups.end(), group) != a.groups.end();
}

bool HasLink(const KvBubble* a, const KvBubble* b) {
    for (const KvBubble* x : a->adjacency)
        if (x == b) return true;
    return false;
}

void RemoveLink(KvBubble* bubble, const KvBubble* partner) {
    for (int32_t i = bubble->adjacency.GetN() - 1; i >= 0; --i)
        if (bubble->adjacency[i] == partner) bubble->adjacency.DeleteBySwapping(i);
}

// Spatial hash over the sites, by cell of the typical spacing.
class SiteGrid {
public:
    SiteGrid(const std::vector<Site>& sites, double cell) : sites_(sites), cell_(cell) {
        for (size_t i = 0; i < sites.size(); ++i) cells_[KeyOf(sites[i].bubble->position)].push_back(i);
    }
    template <class F>
    void ForEachNear(const KvVec3& p, double reach, F&& f) const {
        const int64_t n = static_cast<int64_t>(std::ceil(reach / cell_));
        const auto [cx, cy, cz] = Cell(p);
        for (int64_t i = cx - n; i <= cx + n; ++i)
            for (int64_t j = cy - n; j <= cy + n; ++j)
                for (int64_t k = cz - n; k <= cz + n; ++k) {
                    const auto found = cells_.find(Key(i, j, k));
                    if (found == cells_.end()) continue;
                    for (size_t s : found->second)
                        if ((sites_[s].bubble->position - p).SquareLength() <= reach * reach) f(s);
                }
    }

private:
    std::tuple<int64_t, int64_t, int64_t> Cell(const KvVec3& p) const {
        return {static_cast<int64_t>(std::floor(p.x / cell_)), static_cast<int64_t>(std::floor(p.y / cell_)),
                static_cast<int64_t>(std::floor(p.z / cell_))};
    }
    static uint64_t Key(int64_t i, int64_t j, int64_t k) {
        return (static_cast<uint64_t>(i) & 0x1FFFFF) << 42 | (static_cast<uint64_t>(j) & 0x1FFFFF) << 21 |
               (static_cast<uint64_t>(k) & 0x1FFFFF);
    }
    uint64_t KeyOf(const KvVec3& p) const {
        const auto [i, j, k] = Cell(p);
        return Key(i, j, k);
    }
    const std::vector<Site>& sites_;
    double cell_;
    std::unordered_map<uint64_t, std::vector<size_t>> cells_;
};

// The candidates whose bisector bounds the origin's cell in the plane (its
// Delaunay neighbours), counting bisectors that pass within a small share
// of the distance of a cell corner: four nearly cocircular points then
// give both diagonals, and the crossing one is cut afterwards.
std::vector<size_t> CellNeighbours(const std::vector<Vec2>& points, double reach) {
    std::vector<Vec2> cell = {{-reach, -reach}, {reach, -reach}, {reach, reach}, {-reach, reach}};
    std::vector<Vec2> next;
    for (const Vec2& p : points) {
        const double c = 0.5 * Dot(p, p);
        next.clear();
        for (size_t i = 0; i < cell.size(); ++i) {
            const Vec2& a = cell[i];
            const Vec2& b = cell[(i + 1) % cell.size()];
            const double da = Dot(a, p) - c, db = Dot(b, p) - c;
            if (da <= 0) next.push_back(a);
            if ((da < 0) != (db < 0) && da != db) {
                const double t = da / (da - db);
                next.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
            }
        }
        cell.swap(next);
        if (cell.empty()) break;
    }
    std::vector<size_t> out;
    for (size_t j = 0; j < points.size(); ++j) {
        const Vec2& p = points[j];
        const double c = 0.5 * Dot(p, p);
        for (const Vec2& x : cell)
            if (Dot(x, p) - c >= -0.01 * Dot(p, p)) {
                out.push_back(j);
                break;
            }
    }
    return out;
}

}  // namespace

KVRESULT KvBubbleStore::PrepareRemeshFromBubble() {
    const KvShellSearchTable* table = shell.GetSearchTable();
    std::vector<Site> sites;
    std::vector<double> spacing;
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble* b = &it->payload;
        if (!b->IsAlive()) continue;
        if (const KvBubbleFace* face = b->GetFace()) {
            KvVec3 n;
            if (shell.ComputeNormalOfPolygon(n, face->handle) != KVOK || n.Length() <= 0) continue;
            sites.push_back({b, {face->faceGroupId}, {n * (1.0 / n.Length())}, LargestRadius(b)});
            spacing.push_back(2.0 * sites.back().radius);
        } else if (const KvBubbleVertex* vertex = b->GetNodeVertex()) {
            // One plane per face group round the vertex: the sum of the
            // normals of that group's polygons there.
            Site site{b, {}, {}, LargestRadius(b)};
            int64_t count = 0;
            KvShellPolygonView users;
            if (table && table->FindPolygonListByVertex(count, users, &shell, vertex->handle))
                for (int64_t i = 0; i < count; ++i) {
                    const KvBubbleFace* face = shell.GetPolygon(users[i]);
                    KvVec3 n;
                    if (!face || shell.ComputeNormalOfPolygon(n, users[i]) != KVOK) continue;
                    const auto at = std::find(site.groups.begin(), site.groups.end(), face->faceGroupId);
                    if (at == site.groups.end()) {
                        site.groups.push_back(face->faceGroupId);
                        site.normals.push_back(n);
                    } else {
                        site.normals[static_cast<size_t>(at - site.groups.begin())] += n;
                    }
                }
            for (KvVec3& n : site.normals) n = n.Length() > 0 ? n * (1.0 / n.Length()) : n;
            sites.push_back(std::move(site));
        }
    }
    if (spacing.empty()) return KVOK;
    std::nth_element(spacing.begin(), spacing.begin() + static_cast<int64_t>(spacing.size() / 2), spacing.end());
    const double cell = spacing[spacing.size() / 2] > 0 ? spacing[spacing.size() / 2] : 1.0;
    const SiteGrid grid(sites, cell);

    // The face bubbles' old links go: the new ones replace them, and a link
    // to a free bubble would count as a common neighbour.
    for (const Site& s : sites) {
        if (s.bubble->GetKind() != KV_BUBBLE_FACE) continue;
        for (KvBubble* n : s.bubble->adjacency)
            if (n != s.bubble) RemoveLink(n, s.bubble);
        s.bubble->adjacency.Set(0, nullptr);
    }

    std::vector<size_t> candidates;
    std::vector<Vec2> projected;
    for (const Site& s : sites)
        for (size_t g = 0; g < s.groups.size(); ++g) {
            const int32_t group = s.groups[g];
            const KvVec3& n = s.normals[g];
            if (n.Length() <= 0) continue;
            KvVec3 u = std::fabs(n.x) < 0.6 ? KvVec3(1, 0, 0) : KvVec3(0, 1, 0);
            u = u - n * u.Dot(n);
            u = u * (1.0 / u.Length());
            const KvVec3 v = n.Cross(u);
            const double reach = 5.0 * s.radius;
            candidates.clear();
            projected.clear();
            grid.ForEachNear(s.bubble->position, reach, [&](size_t i) {
                const Site& o = sites[i];
                if (o.bubble == s.bubble || !SharesGroup(o, group)) return;
                // Not across a thin wall or a fold of the group.
                if (o.bubble->GetKind() == KV_BUBBLE_FACE && o.normals[0].Dot(n) < 0.5) return;
                const KvVec3 d = o.bubble->position - s.bubble->position;
                const double length = d.Length();
                if (length <= 0 || std::fabs(d.Dot(n)) > 0.5 * length) return;
                candidates.push_back(i);
                projected.push_back({d.Dot(u), d.Dot(v)});
            });
            for (size_t j : CellNeighbours(projected, reach)) {
                KvBubble* a = s.bubble;
                KvBubble* b = sites[candidates[j]].bubble;
                if (HasLink(a, b)) continue;
                a->adjacency.Append(b);
                b->adjacency.Append(a);
            }
        }
    return KVOK;
}
