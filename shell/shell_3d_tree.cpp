// The shell's vertex kd-tree and the merging of coincident vertices into
// representatives.
#include "shell/shell_3d_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/bounding_box.h"
#include "foundation/huge_pages.h"
#include "foundation/printf.h"
#include "foundation/random.h"
#include "shell/shell_store.h"

namespace {

// The search's arrays run to tens of megabytes each on a large soup, are
// written once and read at random: on huge pages their first touches fault
// once per two megabytes, not once per four kilobytes.
template <typename T>
using RoomyArray = std::vector<T, KvHugePageAllocator<T>>;

template <typename T>
struct FreeRoomy {
    size_t n = 0;
    void operator()(T* p) const { KvHugePageAllocator<T>().deallocate(p, n); }
};

// The shuffle repeats from run to run: its generator has a seed of its own
// and leaves every other sequence of the process alone.
constexpr uint32_t kShuffleSeed = 1;

// The vertices hashed by the cells of a uniform grid four reaches wide: a
// search box meets at most two cells per axis, and coincident vertices share
// a chain. Only the exact box test decides what is found, so the result is
// the kd-tree's whatever the cells.
class CoincidenceGrid {
public:
    // Buckets a box may meet without the general path.
    static constexpr int kFewBuckets = 8;

    // False when a coordinate or the reach does not suit a grid (not finite,
    // or too far out for the cell numbers); the kd-tree serves then.
    bool Build(RoomyArray<KvVec3>&& positions, double reach) {
        position_ = std::move(positions);
        if (!(reach > 0.0)) return false;
        cell_ = 4.0 * reach;
        if (!std::isfinite(cell_)) return false;
        const size_t n = position_.size();
        for (int a = 0; a < 3; ++a) {
            low_[a] = 0.0;
            high_[a] = -1.0;
        }
        // The bucket count hangs on the vertex count alone, so that the
        // cells, their bounds and the chains come of one pass: each
        // position's cell is worked out once.
        int shift = 64;
        while (shift > 1 && (uint64_t{1} << (64 - shift)) < n) --shift;
        shift_ = shift;
        const size_t nBucket = size_t{1} << (64 - shift_);
        head_.assign(nBucket, -1);
        // Most buckets stay empty, and a box meets up to eight: a bit a
        // bucket, small enough to stay cached, spares the chain heads of the
        // empty ones their cache misses.
        used_.assign((nBucket + 63) / 64, 0);
        // Every link is written below: no clearing first.
        next_ = Links(KvHugePageAllocator<int32_t>().allocate(n), FreeRoomy<int32_t>{n});
        // Chain heads are scattered: each is asked for some vertices ahead.
        constexpr size_t kAhead = 8;
        uint64_t ahead[kAhead];
        if (n > 0)
            for (int a = 0; a < 3; ++a) {
                low_[a] = HUGE_VAL;
                high_[a] = -HUGE_VAL;
            }
        auto place = [&](size_t i) {
            int64_t c[3];
            for (int a = 0; a < 3; ++a) {
                // Doubles this far out are whole numbers: the quotient is in
                // range exactly when its floor is.
                const double x = position_[i][a] / cell_;
                if (!(std::fabs(x) < kCellLimit)) return false;
                const double q = FloorInRange(x);
                low_[a] = std::min(low_[a], q);
                high_[a] = std::max(high_[a], q);
                c[a] = static_cast<int64_t>(q);
            }
            ahead[i % kAhead] = Bucket(c);
            __builtin_prefetch(&head_[ahead[i % kAhead]], 1);
            return true;
        };
        auto link = [&](size_t k) {
            const uint64_t b = ahead[k % kAhead];
            next_[k] = head_[b];
            head_[b] = static_cast<int32_t>(k);
            used_[b >> 6] |= uint64_t{1} << (b & 63);
        };
        for (size_t i = 0; i < n && i < kAhead; ++i)
            if (!place(i)) return Release();
        for (size_t i = kAhead; i < n; ++i) {
            link(i - kAhead);
            if (!place(i)) return Release();
        }
        for (size_t k = n > kAhead ? n - kAhead : 0; k < n; ++k) link(k);
        return true;
    }

    // The bucket of the vertex's own cell, where its coincident vertices are.
    uint64_t HomeBucket(int64_t i) const { return CellBucket(position_[static_cast<size_t>(i)]); }
    void PrefetchHead(uint64_t bucket) const { __builtin_prefetch(&head_[bucket]); }
    // Asks for the first vertex of the bucket, whose head was asked for earlier.
    void PrefetchChain(uint64_t bucket) const {
        if (const int32_t j = head_[bucket]; j >= 0) {
            __builtin_prefetch(&position_[j]);
            __builtin_prefetch(&next_[j]);
        }
    }

    // Appends the list positions of the points p with min <= p < max on
    // every axis.
    void Search(std::vector<int32_t>& found, const KvVec3& min, const KvVec3& max) {
        uint64_t few[kFewBuckets];
        const int n = Buckets(few, min, max);
        if (n >= 0) {
            Walk(found, few, n, min, max);
            return;
        }
        double from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = std::max(Floor(min[a] / cell_), low_[a]);
            to[a] = std::min(Floor(max[a] / cell_), high_[a]);
        }
        buckets_.clear();
        int64_t c[3];
        for (c[0] = static_cast<int64_t>(from[0]); c[0] <= static_cast<int64_t>(to[0]); ++c[0])
            for (c[1] = static_cast<int64_t>(from[1]); c[1] <= static_cast<int64_t>(to[1]); ++c[1])
                for (c[2] = static_cast<int64_t>(from[2]); c[2] <= static_cast<int64_t>(to[2]); ++c[2])
                    buckets_.push_back(Bucket(c));
        std::sort(buckets_.begin(), buckets_.end());
        buckets_.erase(std::unique(buckets_.begin(), buckets_.end()), buckets_.end());
        Walk(found, buckets_.data(), static_cast<int>(buckets_.size()), min, max);
    }

    const KvVec3& Position(int64_t i) const { return position_[static_cast<size_t>(i)]; }

private:
    static constexpr double kCellLimit = 4.0e18;

    // Lets go of the chains of a grid that cannot serve; false.
    bool Release() {
        RoomyArray<int32_t>().swap(head_);
        std::vector<uint64_t>().swap(used_);
        next_.reset();
        return false;
    }

    // std::floor without the library call, for the cell numbers: below the
    // limit a truncation is exact. Only the sign of a zero may differ, which
    // no comparison or cell number sees.
    static double FloorInRange(double x) {
        const double t = static_cast<double>(static_cast<int64_t>(x));
        return t > x ? t - 1.0 : t;
    }
    static double Floor(double x) { return std::fabs(x) < kCellLimit ? FloorInRange(x) : std::floor(x); }

    // The buckets of the cells the box min <= p < max meets that hold a
    // vertex, each once, at most kFewBuckets; -1 when the box meets more
    // cells than that.
    int Buckets(uint64_t* out, const KvVec3& min, const KvVec3& max) const {
        double from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = std::max(Floor(min[a] / cell_), low_[a]);
            to[a] = std::min(Floor(max[a] / cell_), high_[a]);
            if (!(from[a] <= to[a])) return 0;
            if (to[a] - from[a] > 1.0) return -1;
        }
        int n = 0;
        int64_t c[3];
        for (c[0] = static_cast<int64_t>(from[0]); c[0] <= static_cast<int64_t>(to[0]); ++c[0])
            for (c[1] = static_cast<int64_t>(from[1]); c[1] <= static_cast<int64_t>(to[1]); ++c[1])
                for (c[2] = static_cast<int64_t>(from[2]); c[2] <= static_cast<int64_t>(to[2]); ++c[2]) {
                    const uint64_t b = Bucket(c);
                    if (!(used_[b >> 6] >> (b & 63) & 1) || std::find(out, out + n, b) != out + n) continue;
                    out[n++] = b;
                }
        return n;
    }

    // The search over the given buckets of the box.
    void Walk(std::vector<int32_t>& found, const uint64_t* buckets, int n, const KvVec3& min,
              const KvVec3& max) const {
        for (int k = 0; k < n; ++k)
            for (int32_t j = head_[buckets[k]]; j >= 0; j = next_[j]) {
                const KvVec3& p = position_[j];
                if (min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y && min.z <= p.z && p.z < max.z)
                    found.push_back(j);
            }
    }


    uint64_t Bucket(const int64_t* c) const {
        uint64_t h = static_cast<uint64_t>(c[0]) * 0x9E3779B97F4A7C15ull;
        h = (h ^ static_cast<uint64_t>(c[1])) * 0xC2B2AE3D27D4EB4Full;
        h = (h ^ static_cast<uint64_t>(c[2])) * 0x165667B19E3779F9ull;
        return shift_ >= 64 ? 0 : h >> shift_;
    }
    // Of a vertex in the grid, whose cell numbers Build found in range.
    uint64_t CellBucket(const KvVec3& p) const {
        int64_t c[3];
        for (int a = 0; a < 3; ++a) c[a] = static_cast<int64_t>(FloorInRange(p[a] / cell_));
        return Bucket(c);
    }

    double cell_ = 0.0;
    double low_[3] = {}, high_[3] = {};
    int shift_ = 64;
    RoomyArray<KvVec3> position_;
    RoomyArray<int32_t> head_;
    // Not a vector, which would clear what Build writes whole.
    using Links = std::unique_ptr<int32_t[], FreeRoomy<int32_t>>;
    Links next_;
    std::vector<uint64_t> used_;
    std::vector<uint64_t> buckets_;
};

// The search box of a vertex: the reach on every side, as the kd-tree takes it.
void ReachBox(KvVec3& min, KvVec3& max, const KvVec3& p, const KvVec3& reach) {
    KvBoundingBoxMaker3 box;
    box.Begin(p - reach);
    box.Add(p + reach);
    min = box.min;
    max = box.max;
}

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
    const int64_t n = GetNumVertex();
    // The positions are copied in the walk that caches the list positions,
    // so that every record is read once.
    polygonList.Encache();
    RoomyArray<KvVec3> positions;
    positions.reserve(static_cast<size_t>(n));
    vertexList.Encache([&](KvShellVertexHandle v) { positions.push_back(v->payload.position); });
    // The list is walked again only when the cache could not be made.
    std::vector<KvShellVertexHandle> walked;
    const KvShellVertexHandle* items = vertexList.idTable;
    if (vertexList.idWatermark < n || !items) {
        walked.reserve(static_cast<size_t>(n));
        for (auto* it = vertexList.first; it; it = it->next) walked.push_back(it);
        items = walked.data();
    }
    const KvVec3 reach(t, t, t);

    // The search hands back list positions; false when it failed.
    CoincidenceGrid grid;
    KvShell3dTree tree;
    KvShellVertexBoxList near;
    const bool onGrid = grid.Build(std::move(positions), std::fabs(t));
    if (!onGrid) tree.Build(*this, nullptr, nullptr);
    std::vector<int32_t> found;

    // The representative of coincident vertices is the first in list order,
    // so that the choice never depends on where the items happen to lie.
    RoomyArray<int32_t> to(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) to[i] = static_cast<int32_t>(i);

    // On the grid the chain of a vertex's own cell, which holds what it
    // meets, is asked for some vertices ahead (one merged by then is not
    // searched): its head first, its first vertex later.
    constexpr int64_t kAhead = 64, kChainsAhead = 32;
    struct Ahead {
        int64_t index = -1;
        uint64_t bucket = 0;
    };
    Ahead ahead[kAhead];
    auto lookAhead = [&](int64_t k) {
        Ahead& a = ahead[k % kAhead];
        a.index = -1;
        if (k >= n || to[k] != k) return;
        a.index = k;
        a.bucket = grid.HomeBucket(k);
        grid.PrefetchHead(a.bucket);
    };
    if (onGrid)
        for (int64_t k = 0; k < kAhead; ++k) lookAhead(k);

    for (int64_t i = 0; i < n; ++i) {
        found.clear();
        bool searched = false;
        if (onGrid) {
            if (to[i] == i) {
                KvVec3 min, max;
                ReachBox(min, max, grid.Position(i), reach);
                grid.Search(found, min, max);
                searched = true;
            }
            lookAhead(i + kAhead);
            if (const Ahead& c = ahead[(i + kChainsAhead) % kAhead]; c.index == i + kChainsAhead)
                grid.PrefetchChain(c.bucket);
        } else if (to[i] == i) {
            KvVec3 min, max;
            ReachBox(min, max, items[i]->payload.position, reach);
            if (!tree.MakeVertexList(near, min, max)) {
                KvErrorPrintf("  KdTree Search has been failed.\n");
                continue;
            }
            for (const KvShellVertexHandle v : near) found.push_back(GetVertexIdFromHandle(v));
            searched = true;
        }
        if (!searched) continue;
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
    out.clear();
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
