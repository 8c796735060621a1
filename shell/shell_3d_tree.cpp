// The shell's vertex kd-tree and the merging of coincident vertices into
// representatives.
#include "shell/shell_3d_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/bounding_box.h"
#include "foundation/printf.h"
#include "foundation/random.h"
#include "shell/shell_store.h"

namespace {

// The shuffle repeats from run to run: its generator has a seed of its own
// and leaves every other sequence of the process alone.
constexpr uint32_t kShuffleSeed = 1;

// The vertices hashed by the cells of a uniform grid four reaches wide: a
// search box meets at most two cells per axis, and coincident vertices share
// a chain. Only the exact box test decides what is found, so the result is
// the kd-tree's whatever the cells.
class CoincidenceGrid {
public:
    // False when a coordinate or the reach does not suit a grid (not finite,
    // or too far out for the cell numbers); the kd-tree serves then.
    bool Build(const std::vector<KvShellVertexHandle>& items, double reach) {
        if (!(reach > 0.0)) return false;
        cell_ = 4.0 * reach;
        if (!std::isfinite(cell_)) return false;
        const size_t n = items.size();
        position_.resize(n);
        for (int a = 0; a < 3; ++a) {
            low_[a] = 0.0;
            high_[a] = -1.0;
        }
        for (size_t i = 0; i < n; ++i) {
            position_[i] = items[i]->payload.position;
            for (int a = 0; a < 3; ++a) {
                const double q = std::floor(position_[i][a] / cell_);
                if (!(std::fabs(q) < kCellLimit)) return false;
                if (i == 0 || q < low_[a]) low_[a] = q;
                if (i == 0 || q > high_[a]) high_[a] = q;
            }
        }
        int shift = 64;
        while (shift > 1 && (uint64_t{1} << (64 - shift)) < n) --shift;
        shift_ = shift;
        head_.assign(size_t{1} << (64 - shift_), -1);
        next_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            int64_t c[3];
            for (int a = 0; a < 3; ++a) c[a] = static_cast<int64_t>(std::floor(position_[i][a] / cell_));
            int32_t& head = head_[Bucket(c)];
            next_[i] = head;
            head = static_cast<int32_t>(i);
        }
        return true;
    }

    // Appends the list positions of the points p with min <= p < max on
    // every axis.
    void Search(std::vector<int32_t>& found, const KvVec3& min, const KvVec3& max) {
        double from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = std::max(std::floor(min[a] / cell_), low_[a]);
            to[a] = std::min(std::floor(max[a] / cell_), high_[a]);
            if (!(from[a] <= to[a])) return;
        }
        buckets_.clear();
        int64_t c[3];
        for (c[0] = static_cast<int64_t>(from[0]); c[0] <= static_cast<int64_t>(to[0]); ++c[0])
            for (c[1] = static_cast<int64_t>(from[1]); c[1] <= static_cast<int64_t>(to[1]); ++c[1])
                for (c[2] = static_cast<int64_t>(from[2]); c[2] <= static_cast<int64_t>(to[2]); ++c[2])
                    buckets_.push_back(Bucket(c));
        std::sort(buckets_.begin(), buckets_.end());
        buckets_.erase(std::unique(buckets_.begin(), buckets_.end()), buckets_.end());
        for (const uint64_t b : buckets_)
            for (int32_t j = head_[b]; j >= 0; j = next_[j]) {
                const KvVec3& p = position_[j];
                if (min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y && min.z <= p.z && p.z < max.z)
                    found.push_back(j);
            }
    }

private:
    static constexpr double kCellLimit = 4.0e18;

    uint64_t Bucket(const int64_t* c) const {
        uint64_t h = static_cast<uint64_t>(c[0]) * 0x9E3779B97F4A7C15ull;
        h = (h ^ static_cast<uint64_t>(c[1])) * 0xC2B2AE3D27D4EB4Full;
        h = (h ^ static_cast<uint64_t>(c[2])) * 0x165667B19E3779F9ull;
        return shift_ >= 64 ? 0 : h >> shift_;
    }

    double cell_ = 0.0;
    double low_[3] = {}, high_[3] = {};
    int shift_ = 64;
    std::vector<KvVec3> position_;
    std::vector<int32_t> head_, next_;
    std::vector<uint64_t> buckets_;
};

}  // namespace

int KvShell3dTree::ItemCallback(void* data, const KvVec3&, const KvShellVertexHandle* payload) const {
    if (data && payload) static_cast<KvShellVertexBoxList*>(data)->Append(*payload);
    return 1;
}

KVRESULT KvShell3dTree::Build(const KvShell& shell, const KvShellVertexStore* include,
                              const KvShellVertexStore* exclude) {
    PreAllocateNode(shell.GetNumVertex());
    KvArray<KvShellVertexHandle> candidates;
    for (auto v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        if (include && !include->IsIncluded(v)) continue;
        if (exclude && exclude->IsIncluded(v)) continue;
        candidates.Append(v);
    }
    const int64_t n = candidates.GetN();
    KvPrintf("Building KDTree\n");
    KvPrintf("  Shuffling\n");
    KvRandom random(kShuffleSeed);
    KvProgressCounter progress;
    progress.Begin(n);
    for (int64_t j = 0; j < n; ++j) {
        progress.Show(j);
        const int64_t k = random.Next() % n;
        std::swap(candidates[j], candidates[k]);
    }
    progress.End();
    KvPrintf("  Adding Node Points\n");
    progress.Begin(n);
    for (int64_t j = 0; j < n; ++j) {
        progress.Show(j);
        Add(candidates[j]->payload.position, candidates[j]);
    }
    progress.End();
    KvPrintf("  Done\n");
    return KVOK;
}

KVRESULT KvShell3dTree::MakeVertexList(KvShellVertexBoxList& out, const KvVec3& corner1, const KvVec3& corner2) const {
    out.Set(0, nullptr);
    KvBoundingBoxMaker3 box;
    box.Begin(corner1);
    box.Add(corner2);
    return MakeItemList(nullptr, nullptr, &out, box.min, box.max);
}

KvShellVertexHandle KvShellVertex::GetRepresentative(const KvShell& shell) const {
    return shell.representativeTable.FindElement(searchKey);
}

KVRESULT KvShell::FindVertexRepresentatives(std::vector<KvShellVertexHandle>& out, const double* tolerance) {
    const double t = tolerance ? *tolerance : KvTolerance;
    Encache();
    const int64_t n = GetNumVertex();
    std::vector<KvShellVertexHandle> items;
    items.reserve(static_cast<size_t>(n));
    for (auto* it = vertexList.first; it; it = it->next) items.push_back(it);
    const KvVec3 reach(t, t, t);

    // The search hands back list positions; false when it failed.
    CoincidenceGrid grid;
    KvShell3dTree tree;
    KvShellVertexBoxList near;
    const bool onGrid = grid.Build(items, std::fabs(t));
    if (!onGrid) tree.Build(*this, nullptr, nullptr);
    std::vector<int32_t> found;
    auto search = [&](const KvVec3& p) {
        found.clear();
        KvBoundingBoxMaker3 box;
        box.Begin(p - reach);
        box.Add(p + reach);
        if (onGrid) {
            grid.Search(found, box.min, box.max);
            return true;
        }
        if (!tree.MakeVertexList(near, box.min, box.max)) return false;
        for (const KvShellVertexHandle v : near) found.push_back(GetVertexIdFromHandle(v));
        return true;
    };

    // The representative of coincident vertices is the first in list order,
    // so that the choice never depends on where the items happen to lie.
    std::vector<int32_t> to(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) to[i] = static_cast<int32_t>(i);
    for (int64_t i = 0; i < n; ++i) {
        if (to[i] != i) continue;
        if (!search(items[i]->payload.position)) {
            KvErrorPrintf("  KdTree Search has been failed.\n");
            continue;
        }
        if (found.empty()) {
            KvErrorPrintf("  KdTree seems to be broken.\n");
            continue;
        }
        if (found.size() < 2) continue;
        const int32_t first = *std::min_element(found.begin(), found.end());
        for (const int32_t j : found) to[j] = first;
    }

    // Chains a -> b -> c end at a vertex that represents itself.
    for (int64_t i = 0; i < n; ++i) {
        int32_t d = to[i];
        for (int64_t steps = 0;; ++steps) {
            const int32_t next = to[d];
            if (next == d) break;
            if (next == i || steps > n) {
                KvErrorPrintf("Internal Error!\nMapping Loop detected!\n");
                break;
            }
            d = next;
        }
        to[i] = d;
    }
    out.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) out[i] = items[to[i]];
    return KVOK;
}

KVRESULT KvShell::BuildVertexRepresentativeTable(const double* tolerance) {
    std::vector<KvShellVertexHandle> representative;
    FindVertexRepresentatives(representative, tolerance);
    size_t i = 0;
    for (auto* it = vertexList.first; it; it = it->next)
        representativeTable.UpdateElement(it->payload.searchKey, representative[i++]);
    return KVOK;
}
