// The shell's vertex kd-tree and the merging of coincident vertices into
// representatives.
#include "shell/shell_3d_tree.h"

#include <utility>

#include "foundation/bounding_box.h"
#include "foundation/printf.h"
#include "foundation/random.h"
#include "shell/shell_store.h"

namespace {

// The shuffle repeats from run to run: its generator has a seed of its own
// and leaves every other sequence of the process alone.
constexpr uint32_t kShuffleSeed = 1;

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

KVRESULT KvShell::BuildVertexRepresentativeTable(const double* tolerance) {
    const double t = tolerance ? *tolerance : KvTolerance;
    for (auto* it = vertexList.first; it; it = it->next) representativeTable.UpdateElement(it->payload.searchKey, it);
    KvShell3dTree tree;
    tree.Build(*this, nullptr, nullptr);
    // The representative of coincident vertices is the first in list order,
    // so that the choice never depends on where the items happen to lie.
    Encache();
    const KvVec3 reach(t, t, t);
    KvShellVertexBoxList found;
    KvProgressCounter progress;
    progress.Begin(GetNumVertex());
    int64_t i = 0;
    for (auto* it = vertexList.first; it; it = it->next) {
        progress.Show(i++);
        if (representativeTable.FindElement(it->payload.searchKey) != it) continue;
        const KvVec3& p = it->payload.position;
        if (!tree.MakeVertexList(found, p - reach, p + reach)) {
            KvErrorPrintf("  KdTree Search has been failed.\n");
            continue;
        }
        if (found.GetN() == 0) {
            KvErrorPrintf("  KdTree seems to be broken.\n");
            continue;
        }
        if (found.GetN() < 2) continue;
        KvShellVertexHandle first = found[0];
        for (const KvShellVertexHandle v : found)
            if (GetVertexIdFromHandle(v) < GetVertexIdFromHandle(first)) first = v;
        for (const KvShellVertexHandle v : found) representativeTable.UpdateElement(v->payload.searchKey, first);
    }
    progress.End();

    // Chains a -> b -> c end at a vertex that represents itself.
    const int64_t limit = GetNumVertex();
    for (auto* it = vertexList.first; it; it = it->next) {
        const uint32_t key = it->payload.searchKey;
        KvShellVertexHandle d = representativeTable.FindElement(key);
        for (int64_t steps = 0; d; ++steps) {
            const KvShellVertexHandle next = representativeTable.FindElement(d->payload.searchKey);
            if (next == d) break;
            if (next == it || steps > limit) {
                KvErrorPrintf("Internal Error!\nMapping Loop detected!\n");
                break;
            }
            d = next;
        }
        if (d)
            representativeTable.UpdateElement(key, d);
        else if (representativeTable.FindElement(key))
            representativeTable.DeleteElement(key);
    }
    return KVOK;
}
