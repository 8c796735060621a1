/*
 * Cuts folded patches out of a shell and closes each hole by stitching from one border edge. A
 * first count marks the polygons at the fold edges and lists them as seeds, which are then treated
 * from the flattest up; each seed gathers the marked polygons around it that face the same way.
 * The scratch marks tie the steps together: 0 is an ordinary polygon, 1 a fold polygon still
 * waiting, 2 one already taken into a group. A second count at the end gives the result.
 */
#include "kernel/fold_auto_stitch.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "foundation/sort.h"
#include "kernel/boundary_stitch.h"
#include "kernel/hole_queries.h"
#include "kernel/polygon_list_utilities.h"

namespace {

// Holds a key instead of a handle, since the polygon may be deleted with an earlier group; the
// height is its greatest distance from the fold line.
struct Seed {
    uint32_t key;
    double height;
};

class FoldStitch {
public:
    FoldStitch(JdShellGroup& group, JdShellHandle shell, double lowDihedral, const double* lowCorner)
        : group_(group), shell_(shell), s_(*shell), shl_(shell->shl), foldLimit_(std::cos(lowDihedral)),
          cornerLimit_(std::cos(*lowCorner)), lowCorner_(lowCorner) {}

    // The number of fold edges; with seeds, marks the fold polygons 1 and
    // lists them.
    int CountFolds(std::vector<Seed>* seeds);
    void Treat(uint32_t key);

private:
    JdShellGroup& group_;
    JdShellHandle shell_;
    JdShell& s_;
    KvShell& shl_;
    double foldLimit_, cornerLimit_;
    // Kept as a pointer because the stitch call takes one, so the caller's value must outlive this
    // object.
    const double* lowCorner_;
};

int FoldStitch::CountFolds(std::vector<Seed>* seeds) {
    int folds = 0;
    KvShellEdgeHandle edge = nullptr;
    while (s_.searchTable.FindNextEdge(&shl_, edge)) {
        KvShellVertexHandle a = nullptr, b = nullptr;
        s_.searchTable.GetEdge(&shl_, a, b, edge);
        int count = 0;
        KvShellPolygonHandle list[2] = {nullptr, nullptr};
        if (!JdCheckFoldingEdge(count, list, shl_, s_.searchTable, a, b, &foldLimit_, &cornerLimit_)) continue;
        ++folds;
        if (!seeds) continue;
        // A polygon on two fold edges is listed twice; the second entry is dropped later because
        // its mark is no longer 1.
        for (int i = 0; i < count; ++i) {
            group_.SetPolygonScratch(shell_, list[i], 1);
            seeds->push_back({shl_.GetSearchKey(list[i]), shl_.GetMaxDistanceFromLine(list[i], a, b)});
        }
    }
    return folds;
}

void FoldStitch::Treat(uint32_t key) {
    const KvShellPolygonHandle seed = s_.searchTable.FindPolygon(&shl_, key);
    if (!seed || group_.GetPolygonScratch(shell_, seed) != 1) return;
    group_.SetPolygonScratch(shell_, seed, 2);
    const KvVec3 normal = shl_.GetNormalOfPolygon(seed);
    std::vector<KvShellPolygonHandle> work = {seed}, members;
    KvShellVertexHandle m = nullptr, o = nullptr;
    while (!work.empty()) {
        const KvShellPolygonHandle p = work.front();
        // Overwriting the front with the last entry removes it without shifting the rest; the
        // order of visits does not matter.
        work.front() = work.back();
        work.pop_back();
        members.push_back(p);
        const int64_t n = shl_.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* v = shl_.GetVertexListOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellPolygonHandle t = s_.GetNeighborPolygon(p, i);
            if (!t) continue;
            const int mark = group_.GetPolygonScratch(shell_, t);
            // Compared with the seed, not with the polygon just left, so small turns cannot add
            // up: at a 60 degree limit, two steps of 40 in the same direction reach 80 and stay
            // out.
            if (mark == 1 && shl_.GetNormalOfPolygon(t).Dot(normal) > foldLimit_) {
                group_.SetPolygonScratch(shell_, t, 2);
                work.push_back(t);
            } else if (mark == 0) {
                // An edge shared with an unmarked polygon lies on the border of the group; the
                // last one found becomes the start of the stitch.
                m = v[i];
                o = v[(i + 1) % n];
            }
        }
    }
    if (!m) return;
    KvArray<KvShellVertexHandle> outline;
    if (!JdGetOuterBoundaryOfPolygonGroup(outline, shl_, static_cast<int64_t>(members.size()), members.data()))
        return;
    std::vector<KvShellVertexHandle> sorted(outline.begin(), outline.end());
    std::sort(sorted.begin(), sorted.end());
    // A vertex that appears twice means the outline touches itself, and such a group is left in
    // place.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return;
    // Must be read before the deletion, while the polygons can still name their vertices.
    KvArray<uint32_t> vertexKeys;
    s_.GetVertexKeyListOfPolygons(vertexKeys, static_cast<int64_t>(members.size()), members.data());
    // Taken just before the cut, so a failed stitch restores this group alone and keeps the
    // earlier ones.
    const JdShellUndoMark mark = group_.GetUndoMark();
    group_.DeleteMultiPolygon(shell_, static_cast<int64_t>(members.size()), members.data());
    if (!JdShellStitchFromEdge(group_, shell_, m, o, lowCorner_)) {
        group_.UndoToMark(mark);
        group_.ClearRedoList();
        return;
    }
    // Inner vertices of the patch that no polygon uses after the stitch are removed here.
    for (uint32_t k : vertexKeys) {
        const KvShellVertexHandle v = s_.searchTable.FindVertex(&shl_, k);
        if (v && shl_.GetVertexReferenceCount(v) == 0) group_.DeleteVertex(shell_, v);
    }
}

}  // namespace

int JdShellKillFoldingByAutoStitch(JdShellGroup& group, JdShellHandle shell, const double* lowDihedral,
                                   const double* lowCorner, int64_t deadline) {
    JdShell* s = group.GetShell(shell);
    if (!s || !lowDihedral || !lowCorner) return 0;
    // Every mark must start at 0, or leftovers would pass for fold polygons or hide the border of
    // a group.
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p))
        group.SetPolygonScratch(shell, p, 0);
    FoldStitch step(group, shell, *lowDihedral, lowCorner);
    std::vector<Seed> seeds;
    const int before = step.CountFolds(&seeds);
    std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.height < b.height; });
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    for (const Seed& seed : seeds) {
        if (deadline != 0 && std::time(nullptr) > deadline) break;
        step.Treat(seed.key);
    }
    group.EndUndoGroup(savedStep);
    // Counted afresh because stitching may itself create folds: 5 before and 2 after gives 3,
    // while 2 and 4 gives 0.
    const int after = step.CountFolds(nullptr);
    return std::max(0, before - after);
}
