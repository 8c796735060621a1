#include "hexmesh/exterior_face_finder.h"

#include <algorithm>
#include <utility>

#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "hexmesh/elem3d_face_walk.h"
#include "hexmesh/non_conformal_quad_finder.h"

void KvMeshExteriorFaceFinder::CleanUp() {
    triangleTable.Clear();
    quadTable.Clear();
    ClearSplits();
    cornerKeys.Clear();
}

void KvMeshExteriorFaceFinder::ClearSplits() {
    nonConformalQuadTable.Clear();
    nonConformalQuadBits.Clear();
    std::vector<uint32_t>().swap(splitRun_);
    std::vector<ListedSplit>().swap(listedSplit_);
}

// A counting sort of the records by smallest key, each key's run in record
// order, so that the first of a repeated quadrilateral is met first, as the
// table's insert kept it.
bool KvMeshExteriorFaceFinder::ListSplits(const KvMeshNonConformalQuadFinder& finder, const KvHexDominantMesh& mesh) {
    const int64_t m = finder.GetNumNonConformalQuad();
    if (m == 0 || m >= INT32_MAX) return false;
    constexpr uint32_t kDead = UINT32_MAX;
    std::vector<uint32_t> smallest(static_cast<size_t>(m));
    uint32_t highest = 0;
    for (int64_t i = 0; i < m; ++i) {
        KvMeshNodeHandle q[4];
        uint32_t key[4];
        finder.GetNonConformalQuad(q, key, i);
        bool known = true;
        for (int k = 0; k < 4 && known; ++k) known = mesh.nodeStore.IsLive(q[k]);
        uint32_t& low = smallest[static_cast<size_t>(i)];
        low = known ? std::min(std::min(key[0], key[1]), std::min(key[2], key[3])) : kDead;
        if (low != kDead) highest = std::max(highest, low);
    }
    const uint64_t range = uint64_t(highest) + 2;
    if (range > 16 * static_cast<uint64_t>(m) + 65536) return false;
    splitRun_.assign(static_cast<size_t>(range), 0);
    size_t listed = 0;
    for (uint32_t low : smallest)
        if (low != kDead) {
            ++splitRun_[low + 1];
            ++listed;
        }
    for (size_t k = 1; k < splitRun_.size(); ++k) splitRun_[k] += splitRun_[k - 1];
    listedSplit_.resize(listed);
    std::vector<uint32_t> next(splitRun_.begin(), splitRun_.end() - 1);
    for (int64_t i = 0; i < m; ++i) {
        const uint32_t low = smallest[static_cast<size_t>(i)];
        if (low == kDead) continue;
        KvMeshNodeHandle q[4];
        uint32_t key[4];
        finder.GetNonConformalQuad(q, key, i);
        ListedSplit& l = listedSplit_[next[low]++];
        l.start = SplitStart{key[0], key[1]};
        KvMeshFaceKeyTable<4, uint32_t>::SortKeys(key);
        std::copy(key + 1, key + 4, l.key);
    }
    return true;
}

const KvMeshExteriorFaceFinder::SplitStart* KvMeshExteriorFaceFinder::FindSplit(const uint32_t sorted[4]) const {
    if (!splitRun_.empty()) {
        const size_t low = sorted[0];
        if (low + 1 >= splitRun_.size()) return nullptr;
        for (uint32_t j = splitRun_[low]; j < splitRun_[low + 1]; ++j) {
            const ListedSplit& l = listedSplit_[j];
            if (l.key[0] == sorted[1] && l.key[1] == sorted[2] && l.key[2] == sorted[3]) return &l.start;
        }
        return nullptr;
    }
    return nonConformalQuadBits.MayHave<4>(sorted) ? nonConformalQuadTable.Find(sorted) : nullptr;
}

void KvMeshExteriorFaceFinder::AddNonConformalQuad(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk,
                                                   int nThread, KvMeshNonConformalQuadFinder* quads) {
    KvMeshNonConformalQuadFinder local;
    KvMeshNonConformalQuadFinder& finder = quads ? *quads : local;
    // Keys kept from an earlier Make may no longer fit the mesh.
    cornerKeys.Clear();
    KvMeshCornerKeys* given = finder.cornerKeys;
    finder.cornerKeys = &cornerKeys;
    finder.Make(mesh, bulk, nThread);
    finder.cornerKeys = given;
    // Not made (the finder had nothing to walk): a single pass makes them
    // for a caller that keeps them; two passes at once must not.
    if (!cornerKeys.IsMade()) {
        if (keepCornerKeys && nThread < 2)
            cornerKeys.RequestFill();
        else
            cornerKeys.Clear();
    }
    ClearSplits();
    // The finder reports a quadrilateral of a mesh element in its elem2d's
    // corner order (turned to start on the diagonal), one of a store
    // record in the record's face order.
    recordOrderIsElem2dOrder_ = !bulk || bulk->IsEmpty();
    if (ListSplits(finder, mesh)) return;
    // Sized once: each doubling moved every quadrilateral through the cache again.
    nonConformalQuadTable.Reserve(finder.GetNumNonConformalQuad());
    for (int64_t i = 0; i < finder.GetNumNonConformalQuad(); ++i) {
        KvMeshNodeHandle q[4];
        uint32_t key[4];
        finder.GetNonConformalQuad(q, key, i);
        bool known = true;
        for (int k = 0; k < 4 && known; ++k) known = mesh.nodeStore.IsLive(q[k]);
        if (!known) continue;
        const SplitStart start{key[0], key[1]};
        KvMeshFaceKeyTable<4, uint32_t>::SortKeys(key);
        nonConformalQuadTable.FindOrAdd(key, start);  // a repeated quad keeps its first diagonal
    }
    nonConformalQuadBits.Make(nonConformalQuadTable.GetN());
    nonConformalQuadTable.ForEach([this](const auto& entry) { nonConformalQuadBits.Add<4>(entry.key); });
}

// The thread counter's ticks, handed to the shared counter as it would
// hand them (past 100) but shown once per batch instead of once per tick:
// a clock read per element was a tenth of the walk.
static void KvMeshExteriorFaceTicks(KvThreadProgressCounter& progress, int n) {
    progress.ticks += n;
    if (progress.ticks <= 100 || !progress.mutex || !progress.shared) return;
    std::lock_guard<std::mutex> lock(*progress.mutex);
    progress.shared->Show(progress.shared->current + progress.ticks);
    progress.ticks = 0;
}

void KvMeshExteriorFaceFinder::RunPass(Make_ThreadInfo* info) {
    KvMeshExteriorFaceFinder& finder = *info->finder;
    auto element = [info] { KvMeshExteriorFaceTicks(info->progress, 1); };
    auto enter = [&](const KvMeshWalkFace& f) { finder.EnterFace(f, info->triangleSwitch, info->quadSwitch); };
    // Faces go in by key set, so the element's own corner order serves,
    // except for the quadrilaterals the triangle pass splits: their halves
    // go in in their elem2d's order, as they always have, which keeps the
    // table's order (and with it the order of the elem2ds made from it).
    using C = KvMeshWalkCorners;
    if (info->triangleSwitch == 1 && info->quadSwitch == 1) {
        // Both passes in one walk: each table sees the faces it would have
        // seen in its own pass, in the same order, and a quadrilateral is
        // looked up once instead of twice. Its elem2d's corner order is
        // read only for a quadrilateral that is split.
        const KvHexDominantMesh& mesh = *info->mesh;
        auto twice = [info] { KvMeshExteriorFaceTicks(info->progress, 2); };
        auto enterBoth = [&](const KvMeshWalkFace& f) { finder.EnterFaceBoth(mesh, f); };
        KvMeshWalkElem3dFaces<C::kElement, C::kElement>(mesh, info->bulk, nullptr, nullptr, twice, enterBoth,
                                                        &finder.cornerKeys);
        return;
    }
    if (info->triangleSwitch == 1 && finder.recordOrderIsElem2dOrder_)
        // The found records give the halves' order: no elem2d read.
        KvMeshWalkElem3dFaces<C::kElement, C::kElement>(*info->mesh, info->bulk, nullptr, nullptr, element, enter,
                                                        &finder.cornerKeys);
    else if (info->triangleSwitch == 1)
        KvMeshWalkElem3dFaces<C::kElement, C::kElem2d>(*info->mesh, info->bulk, nullptr, nullptr, element, enter,
                                                       &finder.cornerKeys);
    else
        KvMeshWalkElem3dFaces<C::kSkip, C::kElement>(*info->mesh, info->bulk, nullptr, nullptr, element, enter,
                                                     &finder.cornerKeys);
}

void KvMeshExteriorFaceFinder::Make(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread,
                                    KvMeshNonConformalQuadFinder* quads) {
    AddNonConformalQuad(mesh, bulk, nThread, quads);
    KvProgressCounter counter;
    counter.Begin(2 * ((bulk ? int64_t(bulk->GetNumElem3d()) : 0) + mesh.GetNumElem3d()));
    KvPrintf("%s %d\n", "KvMeshExteriorFaceFinder::Make", 54);
    std::mutex mutex;
    Make_ThreadInfo info[2];
    for (int i = 0; i < 2; ++i) {
        info[i].finder = this;
        info[i].mesh = &mesh;
        info[i].bulk = bulk;
        info[i].progress.Begin(&counter, &mutex);
        info[i].triangleSwitch = i == 0 ? 1 : 0;
        info[i].quadSwitch = i == 1 ? 1 : 0;
    }
    if (nThread < 2) {
        info[0].quadSwitch = 1;
        RunPass(&info[0]);
    } else {
        KvRunInParallel(&KvMeshExteriorFaceFinder::RunPass, 2, info);
    }
    KvPrintf("%s %d\n", "KvMeshExteriorFaceFinder::Make", 86);
    if (!keepCornerKeys) cornerKeys.Clear();
    ClearSplits();
}

void KvMeshExteriorFaceFinder::AddFace(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle node[],
                                       int triangleSwitch, int quadSwitch) {
    if (n < 3 || n > 4) return;
    KvMeshWalkFace f;
    f.n = n;
    for (int k = 0; k < n; ++k) {
        const KvMeshNode* r = mesh.GetNode(node[k]);
        if (!r) return;
        f.node[k] = node[k];
        f.key[k] = r->searchKey;
    }
    EnterFace(f, triangleSwitch, quadSwitch);
}

// The corners of a face with each one equal to the next dropped: a
// quadrilateral with two equal neighbours is a triangle, anything less is
// no face. The count left.
static int KvMeshDistinctCorners(uint32_t key[4], int n, const uint32_t given[]) {
    int m = 0;
    for (int i = 0; i < n; ++i)
        // The next corner by a test: a division by the run-time count cost more than the rest.
        if (given[i] != given[i + 1 < n ? i + 1 : 0]) key[m++] = given[i];
    return m;
}

void KvMeshExteriorFaceFinder::EnterFaceBoth(const KvHexDominantMesh& mesh, const KvMeshWalkFace& face) {
    uint32_t key[4];
    const int n = KvMeshDistinctCorners(key, face.n, face.key);
    if (n == 3) {
        ToggleTriangle(key);
        return;
    }
    if (n != 4) return;
    uint32_t sorted[4] = {key[0], key[1], key[2], key[3]};
    KvMeshFaceKeyTable<4, uint32_t>::SortKeys(sorted);
    const SplitStart* split = FindSplit(sorted);
    if (!split) {
        quadTable.Toggle(sorted, KvMeshExteriorQuad{key[0], key[2]});
        return;
    }
    // Split: the triangle pass hands a mesh element's quadrilateral over in
    // its elem2d's corner order, which decides which half goes in first.
    if (face.elem2d.IsNull()) {
        EnterFace(face, 1, 0);
        return;
    }
    if (recordOrderIsElem2dOrder_ && ToggleSplitInRecordOrder(key, *split)) return;
    KvMeshWalkFace own = face;
    own.n = mesh.elem2dStore.Slot(face.elem2d)->GetNodeList(own.node);
    for (int k = 0; k < own.n; ++k) own.key[k] = mesh.nodeStore.Slot(own.node[k])->searchKey;
    EnterFace(own, 1, 0);
}

bool KvMeshExteriorFaceFinder::ToggleSplitInRecordOrder(const uint32_t key[4], const SplitStart& start) {
    int k = 0;
    while (k < 4 && key[k] != start.first) ++k;
    if (k == 4) return false;
    // The corner after the first is on one side or the other, whichever
    // way round the cycle runs; the opposite corner is the same either way.
    const uint32_t opposite = key[(k + 2) % 4];
    uint32_t side[2] = {key[(k + 1) % 4], key[(k + 3) % 4]};
    if (start.next == side[1])
        std::swap(side[0], side[1]);
    else if (start.next != side[0])
        return false;
    const uint32_t first[3] = {start.first, side[0], opposite};
    const uint32_t second[3] = {opposite, side[1], start.first};
    ToggleTriangle(first);
    ToggleTriangle(second);
    return true;
}

void KvMeshExteriorFaceFinder::ToggleTriangle(const uint32_t key[3]) {
    uint32_t sorted[3] = {key[0], key[1], key[2]};
    KvMeshFaceKeyTable<3, uint8_t>::SortKeys(sorted);
    triangleTable.Toggle(sorted, 1);
}

void KvMeshExteriorFaceFinder::EnterFace(const KvMeshWalkFace& face, int triangleSwitch, int quadSwitch) {
    // A corner equal to the next one drops out: a quadrilateral with two
    // equal neighbours is a triangle, anything less is no face.
    uint32_t key[4];
    int n = 0;
    for (int i = 0; i < face.n; ++i)
        if (face.key[i] != face.key[i + 1 < face.n ? i + 1 : 0]) key[n++] = face.key[i];
    if (n == 3) {
        if (triangleSwitch == 1) ToggleTriangle(key);
        return;
    }
    if (n != 4) return;
    uint32_t sorted[4] = {key[0], key[1], key[2], key[3]};
    KvMeshFaceKeyTable<4, uint32_t>::SortKeys(sorted);
    const SplitStart* split = FindSplit(sorted);
    if (split) {
        if (triangleSwitch != 1) return;
        if (recordOrderIsElem2dOrder_ && !face.elem2d.IsNull() && ToggleSplitInRecordOrder(key, *split)) return;
        int k = 0;
        while (k < 4 && key[k] != split->first) ++k;
        if (k == 4) return;
        const uint32_t first[3] = {key[k], key[(k + 1) % 4], key[(k + 2) % 4]};
        const uint32_t second[3] = {key[(k + 2) % 4], key[(k + 3) % 4], key[k]};
        ToggleTriangle(first);
        ToggleTriangle(second);
        return;
    }
    if (quadSwitch != 1) return;
    quadTable.Toggle(sorted, KvMeshExteriorQuad{key[0], key[2]});
}

KVBOOL KvMeshExteriorFaceFinder::IsExteriorFace(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle node[]) {
    if (n != 3 && n != 4) return 0;
    uint32_t key[4];
    for (int k = 0; k < n; ++k) {
        const KvMeshNode* r = mesh.GetNode(node[k]);
        if (!r) return 0;
        key[k] = r->searchKey;
    }
    if (n == 3) {
        KvMeshFaceKeyTable<3, uint8_t>::SortKeys(key);
        return triangleTable.Find(key) ? 1 : 0;
    }
    KvMeshFaceKeyTable<4, uint8_t>::SortKeys(key);
    return quadTable.Find(key) ? 1 : 0;
}

KVBOOL KvMeshExteriorFaceFinder::IsExteriorElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle elem) {
    const KvMeshElem2d* f = mesh.GetElem2d(elem);
    if (!f) return 0;
    KvMeshNodeHandle node[4];
    const int n = f->GetNodeList(node);
    return IsExteriorFace(mesh, n, node);
}

void KvMeshExteriorFaceFinder::MakeExteriorElem2d(KvMeshElem2dList& newFace, KvHexDominantMesh& mesh) {
    newFace.Set(0, nullptr);
    // The corners of an entry, in ascending key order; false when a node is gone.
    auto corners = [&mesh](int n, const uint32_t key[], KvMeshNodeHandle node[]) {
        for (int k = 0; k < n; ++k) {
            node[k] = mesh.FindNodeFromSearchKey(key[k]);
            if (node[k].IsNull()) return false;
        }
        return true;
    };
    auto add = [&](int type, const KvMeshNodeHandle node[]) {
        if (!mesh.FindElem2dFromNodeList(type, node).IsNull()) return;
        const KvMeshElem2dHandle h = mesh.AddElem2d(type, node);
        if (!h.IsNull()) newFace.Append(h);
    };
    // A face the mesh lists under the entry's keys has its elem2d (a
    // triangle's search by corners asks no more; a quadrilateral's also
    // asks for the diagonal): known so, no corner is looked up, each of
    // which missed the cache twice.
    triangleTable.ForEach([&](const auto& entry) {
        const auto listed = mesh.triangleTable.FindElement(3, entry.key);
        if (listed && listed->GetN() > 0) return;
        KvMeshNodeHandle node[3];
        if (corners(3, entry.key, node)) add(KVMESH_TRI, node);
    });
    quadTable.ForEach([&](const auto& entry) {
        KvMeshNodeHandle node[4];
        if (!corners(4, entry.key, node)) return;
        const KvMeshNodeHandle d0 = mesh.FindNodeFromSearchKey(entry.value.key0);
        const KvMeshNodeHandle d2 = mesh.FindNodeFromSearchKey(entry.value.key2);
        for (int k = 1; k < 4; ++k)
            if (node[k] == d0) std::swap(node[0], node[k]);
        for (int k : {1, 3})
            if (node[k] == d2) std::swap(node[k], node[2]);
        add(KVMESH_QUAD, node);
    });
}
