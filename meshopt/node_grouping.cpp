#include "meshopt/node_grouping.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "foundation/bounding_box.h"
#include "foundation/error_hold.h"
#include "foundation/parallel.h"
#include "foundation/sort.h"

namespace {

double Coordinate(const KvVec3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// The axis across which slabs are cut: z when its extent beats both others,
// else y when x is shorter than y, else x.
int SlabAxis(const KvVec3& mn, const KvVec3& mx) {
    const KvVec3 d = mx - mn;
    if (d.z > d.x && d.z > d.y) return 2;
    if (d.x < d.y) return 1;
    return 0;
}

void LiveNodeBox(const KvHexDominantMesh* mesh, KvVec3& mn, KvVec3& mx) {
    // Taken fresh from the nodes: a box cached before the nodes were moved
    // by an earlier smoothing round would pick stale slabs.
    KvBoundingBoxMaker3 box;
    box.Begin();
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
        const KvMeshNode* n = mesh->GetNode(h);
        if (n) box.Add(n->pos);
    }
    box.Get(mn, mx);
}

int32_t GroupOf(const KvMeshNodeGrouping::GroupTable& table, KvMeshNodeHandle h) {
    return h.value < table.size() ? table[h.value] : -1;
}

// Indexed by node slot: the classification looks up every corner of every
// node's elements, and a hashed lookup by key cost most of the grouping.
KvMeshNodeGrouping::GroupTable NewTable(const KvHexDominantMesh* mesh) {
    return KvMeshNodeGrouping::GroupTable(static_cast<size_t>(std::max<int64_t>(mesh->nodeStore.nSlot, 0)), -1);
}

void SetGroup(KvMeshNodeGrouping::GroupTable& table, KvMeshNodeHandle h, int32_t g) {
    if (h.value >= table.size()) table.resize(static_cast<size_t>(h.value) + 1, -1);
    table[h.value] = g;
}

void ClearLists(KvArray<KvMeshNodeGrouping::NodeList, 1>& lists, int n) {
    for (int64_t i = 0; i < lists.GetN(); ++i) lists[i].Set(0, nullptr);
    lists.Set(0, nullptr);
    if (n > 0 && lists.Set(n, nullptr))
        for (int64_t i = 0; i < lists.GetN(); ++i) lists[i].Set(0, nullptr);
}

}  // namespace

KVRESULT KvMeshNodeGrouping::Reset(int n) {
    if (n < 0) n = 0;
    ClearLists(groups, n);
    ClearLists(isolated, n);
    ClearLists(secondary, 0);
    crossGroup.Set(0, nullptr);
    return KVOK;
}

void KvMeshNodeGrouping::AssignByCount(const KvHexDominantMesh* mesh, int n, int axis, int64_t nNode,
                                       const KvMeshNodeHandle node[], GroupTable& table) {
    if (n <= 0 || nNode <= 0) return;
    KvArray<double> coord;
    KvArray<KvMeshNodeHandle> sorted;
    if (!coord.Set(nNode, nullptr) || !sorted.Set(nNode, node)) return;
    double lo = 0.0, hi = 0.0;
    for (int64_t j = 0; j < nNode; ++j) {
        coord[j] = Coordinate(mesh->GetNodePosition(node[j]), axis);
        if (j == 0 || coord[j] < lo) lo = coord[j];
        if (j == 0 || coord[j] > hi) hi = coord[j];
    }
    KvQuickSortRange(nNode, coord.GetArray(), sorted.GetArray(), lo, hi);
    for (int64_t j = 0; j < nNode; ++j) {
        const int32_t g = static_cast<int32_t>(j * n / nNode);
        groups[g].Append(sorted[j]);
        if (!sorted[j].IsNull() && mesh->GetNode(sorted[j])) SetGroup(table, sorted[j], g);
    }
}

KVRESULT KvMeshNodeGrouping::MakeGroup(const KvHexDominantMesh* mesh, int n) {
    Reset(n);
    KvVec3 mn, mx;
    LiveNodeBox(mesh, mn, mx);
    const int axis = SlabAxis(mn, mx);
    KvArray<KvMeshNodeHandle> all;
    if (all.Alloc(mesh->GetNumNode(), 0)) {
        all.Set(0, nullptr);
        for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h))
            all.Append(h);
    }
    GroupTable table = NewTable(mesh);
    AssignByCount(mesh, n, axis, all.GetN(), all.GetArray(), table);
    ClassifyNodes(mesh, table, 1);
    return KVOK;
}

KVRESULT KvMeshNodeGrouping::MakeGroupOfNodes(const KvHexDominantMesh* mesh, int n, int64_t nNode,
                                              const KvMeshNodeHandle node[]) {
    Reset(n);
    if (nNode < 0 || (nNode > 0 && !node)) nNode = 0;
    KvBoundingBoxMaker3 box;
    box.Begin();
    for (int64_t j = 0; j < nNode; ++j) box.Add(mesh->GetNodePosition(node[j]));
    KvVec3 mn, mx;
    box.Get(mn, mx);
    GroupTable table = NewTable(mesh);
    AssignByCount(mesh, n, SlabAxis(mn, mx), nNode, node, table);
    ClassifyNodes(mesh, table, 0);
    return KVOK;
}

KVRESULT KvMeshNodeGrouping::MakeGroupByRange(const KvHexDominantMesh* mesh, int n, int axis, double lo, double hi) {
    Reset(n);
    if (axis < 0 || axis > 2) axis = 0;
    GroupTable table = NewTable(mesh);
    if (n > 0) {
        for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
            const KvMeshNode* rec = mesh->GetNode(h);
            if (!rec) continue;
            const double c = Coordinate(rec->pos, axis);
            int32_t g = n - 1;
            for (int i = 1; i < n; ++i) {
                const double f = static_cast<double>(i) / n;
                if (c < (1.0 - f) * lo + f * hi) {
                    g = i - 1;
                    break;
                }
            }
            groups[g].Append(h);
            SetGroup(table, h, g);
        }
    }
    ClassifyNodes(mesh, table, 1);
    return KVOK;
}

namespace {

// Nodes met by the node walk: how each joins the lists.
enum : uint8_t { kSkipped = 0, kIsolated = 1, kCrossGroup = 2, kAsked = 3 };

// One lane of the classification: a run of element slots, then a run of node
// slots. A lane writes only bytes of its own nodes, and ones into `mixed`.
struct ClassifyLane {
    const KvHexDominantMesh* mesh;
    const KvMeshNodeGrouping::GroupTable* table;
    int strict;
    int64_t nGroup;
    int64_t elemLo, elemHi, nodeLo, nodeHi;
    uint8_t* mixed;
    size_t nMixed;
    uint8_t* kind;
    // Elements with a dead corner that is in no group, or that reported
    // anything: they take the walk that reports, in element order, after
    // the lanes.
    std::vector<KvMeshElem3dHandle> deferred;
};

// A grouped corner is cross-group when the element holds another group, or
// (strict) an ungrouped node. False when a corner is to be asked about
// through the reporting lookup (report false): the element is left alone.
bool MarkMixedCorners(const KvHexDominantMesh* mesh, const KvMeshNodeGrouping::GroupTable& table, int strict,
                      const KvMeshElem3d* el, uint8_t* mixed, size_t nMixed, bool report) {
    KvMeshNodeHandle corner[KVMESH_MAX_NODE];
    const int nc = el->GetNodeList(corner);
    int32_t lo = -1, hi = -1;
    bool ungrouped = false;
    for (int k = 0; k < nc; ++k) {
        // Only live nodes were given a group: the node's record is read
        // for the others alone.
        const int32_t g = corner[k].IsNull() ? -1 : GroupOf(table, corner[k]);
        if (g < 0 && !corner[k].IsNull() && !report && !mesh->nodeStore.IsLive(corner[k])) return false;
        if (g < 0 && (corner[k].IsNull() || !mesh->GetNode(corner[k]))) {
            corner[k] = KvMeshNodeHandle();
            continue;
        }
        if (g < 0) {
            ungrouped = true;
        } else {
            lo = lo < 0 ? g : std::min(lo, g);
            hi = std::max(hi, g);
        }
    }
    if (lo == hi && !(strict && ungrouped)) return true;
    // Lanes may mark one node together; every mark is the same one.
    for (int k = 0; k < nc; ++k)
        if (!corner[k].IsNull() && corner[k].value < nMixed)
            std::atomic_ref<uint8_t>(mixed[corner[k].value]).store(1, std::memory_order_relaxed);
    return true;
}

void ClassifyInLane(ClassifyLane* l) {
    const KvHexDominantMesh* mesh = l->mesh;
    const auto& elems = mesh->elem3dStore;
    for (int64_t s = l->elemLo; s < l->elemHi; ++s) {
        const KvMeshElem3dHandle e(static_cast<uint32_t>(s));
        if (!elems.IsListed(elems.Slot(e))) continue;
        // What a broken element reports is held back and reported by its
        // walk after the lanes, so reports keep the element order.
        const KvErrorHold hold;
        const KvMeshElem3d* el = mesh->GetElem3d(e);
        const bool marked = el && MarkMixedCorners(mesh, *l->table, l->strict, el, l->mixed, l->nMixed, false);
        if ((el && !marked) || hold.Count() > 0) l->deferred.push_back(e);
    }
}

void KindInLane(ClassifyLane* l) {
    const KvHexDominantMesh* mesh = l->mesh;
    const auto& nodes = mesh->nodeStore;
    for (int64_t s = l->nodeLo; s < l->nodeHi; ++s) {
        const KvMeshNodeHandle h(static_cast<uint32_t>(s));
        const KvMeshNode* rec = nodes.Slot(h);
        if (!nodes.IsListed(rec)) continue;
        const int32_t d = GroupOf(*l->table, h);
        if (d < 0 || d >= l->nGroup) continue;
        // A node without elements is judged by its neighbours' records,
        // looked up with reports: after the lanes.
        if (rec->elem3dList.GetN() == 0)
            l->kind[s] = kAsked;
        else
            l->kind[s] = static_cast<size_t>(s) < l->nMixed && l->mixed[s] ? kCrossGroup : kIsolated;
    }
}

}  // namespace

void KvMeshNodeGrouping::ClassifyNodes(const KvHexDominantMesh* mesh, const GroupTable& table, int strict) {
    // Each element's corners are read once rather than once per corner. The
    // walks are cut into runs of slots for the lanes; the lists are then
    // made in slot order, as by one walk.
    const int64_t nNodeSlot = std::max<int64_t>(mesh->nodeStore.nSlot, 0);
    const int64_t nElemSlot = std::max<int64_t>(mesh->elem3dStore.nSlot, 0);
    std::vector<uint8_t> mixed(static_cast<size_t>(nNodeSlot), 0);
    std::vector<uint8_t> kind(static_cast<size_t>(nNodeSlot), kSkipped);
    constexpr int64_t kSlotsPerLane = 16384;
    const int64_t lanes = std::clamp<int64_t>(std::max(nNodeSlot, nElemSlot) / kSlotsPerLane, 1,
                                              std::clamp<int64_t>(threads, 1, KV_MAX_PARALLEL_THREADS));
    std::vector<ClassifyLane> lane(static_cast<size_t>(lanes));
    for (int64_t i = 0; i < lanes; ++i)
        lane[i] = {mesh,
                   &table,
                   strict,
                   groups.GetN(),
                   nElemSlot * i / lanes,
                   nElemSlot * (i + 1) / lanes,
                   nNodeSlot * i / lanes,
                   nNodeSlot * (i + 1) / lanes,
                   mixed.data(),
                   mixed.size(),
                   kind.data(),
                   {}};
    KvRunInParallel(ClassifyInLane, lanes, lane.data());
    for (const ClassifyLane& l : lane)
        for (KvMeshElem3dHandle e : l.deferred)
            if (const KvMeshElem3d* el = mesh->GetElem3d(e))
                MarkMixedCorners(mesh, table, strict, el, mixed.data(), mixed.size(), true);
    KvRunInParallel(KindInLane, lanes, lane.data());
    for (int64_t s = 0; s < nNodeSlot; ++s) {
        if (kind[s] == kSkipped) continue;
        const KvMeshNodeHandle h(static_cast<uint32_t>(s));
        const int32_t d = GroupOf(table, h);
        if (kind[s] != kAsked) {
            (kind[s] == kCrossGroup ? crossGroup : isolated[d]).Append(h);
            continue;
        }
        bool cross = false;
        ForEachNeighbour(mesh, mesh->nodeStore.Slot(h), h, [&](KvMeshNodeHandle nb) {
            if (cross) return;
            const KvMeshNode* r = mesh->GetNode(nb);
            if (!r) return;
            const int32_t g = GroupOf(table, nb);
            if (g != d && (g >= 0 || strict)) cross = true;
        });
        if (cross)
            crossGroup.Append(h);
        else
            isolated[d].Append(h);
    }
    printf("%d Groups\n", static_cast<int>(groups.GetN()));
    printf("%d cross-group nodes.\n", static_cast<int>(crossGroup.GetN()));
    for (int64_t i = 0; i < groups.GetN(); ++i)
        printf("%d nodes in group %d (%d isolated)\n", static_cast<int>(groups[i].GetN()), static_cast<int>(i),
               static_cast<int>(isolated[i].GetN()));
}

KVRESULT KvMeshNodeGrouping::MakeSecondaryGroup(const KvHexDominantMesh* mesh, int m) {
    if (m < 0) m = 0;
    ClearLists(secondary, m);

    // The middle one of the three axes ordered by extent.
    KvVec3 mn, mx;
    LiveNodeBox(mesh, mn, mx);
    const KvVec3 d = mx - mn;
    int axis[3] = {0, 1, 2};
    const double ext[3] = {d.x, d.y, d.z};
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs)
        if (ext[axis[p[0]]] > ext[axis[p[1]]]) {
            const int t = axis[p[0]];
            axis[p[0]] = axis[p[1]];
            axis[p[1]] = t;
        }
    const int cut = axis[1];

    // Without secondary groups every cross-group node stays where it is.
    const int64_t nCross = m > 0 ? crossGroup.GetN() : 0;
    GroupTable table = NewTable(mesh);
    if (nCross > 0) {
        KvArray<double> coord;
        KvArray<KvMeshNodeHandle> sorted;
        if (!coord.Set(nCross, nullptr) || !sorted.Set(nCross, crossGroup.GetArray())) return KVOK;
        double lo = 0.0, hi = 0.0;
        for (int64_t j = 0; j < nCross; ++j) {
            coord[j] = Coordinate(mesh->GetNodePosition(sorted[j]), cut);
            if (j == 0 || coord[j] < lo) lo = coord[j];
            if (j == 0 || coord[j] > hi) hi = coord[j];
        }
        KvQuickSortRange(nCross, coord.GetArray(), sorted.GetArray(), lo, hi);
        for (int64_t j = 0; j < nCross; ++j) {
            if (mesh->GetNode(sorted[j])) SetGroup(table, sorted[j], static_cast<int32_t>(j * m / nCross));
        }
    }

    NodeList stay;
    if (m == 0) stay = crossGroup;
    for (int64_t j = 0; j < nCross; ++j) {
        const KvMeshNodeHandle h = crossGroup[j];
        const KvMeshNode* rec = mesh->GetNode(h);
        const int32_t s = rec ? GroupOf(table, h) : -1;
        if (s < 0) {
            stay.Append(h);
            continue;
        }
        bool cross = false;
        ForEachNeighbour(mesh, rec, h, [&](KvMeshNodeHandle nb) {
            if (cross) return;
            const KvMeshNode* r = mesh->GetNode(nb);
            if (!r) return;
            const int32_t g = GroupOf(table, nb);
            if (g >= 0 && g != s) cross = true;
        });
        if (cross)
            stay.Append(h);
        else
            secondary[s].Append(h);
    }
    crossGroup = stay;

    printf("%d Secondary Groups\n", m);
    printf("%d updated cross-group nodes.\n", static_cast<int>(crossGroup.GetN()));
    for (int64_t i = 0; i < secondary.GetN(); ++i)
        printf("%d nodes in secondary isolated group %d\n", static_cast<int>(secondary[i].GetN()), static_cast<int>(i));
    return KVOK;
}

namespace {

// Group i of a level, or nothing when there is no such group.
template <class Groups>
KVBOOL BatchOf(const Groups& groups, int i, int64_t& nNode, const KvMeshNodeHandle*& node) {
    if (i < 0 || i >= groups.GetN()) {
        nNode = 0;
        node = nullptr;
        return KVERR;
    }
    nNode = groups[i].GetN();
    node = groups[i].GetArray();
    return KVOK;
}

}  // namespace

KVBOOL KvMeshNodeGrouping::GetFirstLevelBatch(int64_t& nNode, const KvMeshNodeHandle*& node, int i) const {
    return BatchOf(isolated, i, nNode, node);
}

KVBOOL KvMeshNodeGrouping::GetSecondLevelBatch(int64_t& nNode, const KvMeshNodeHandle*& node, int i) const {
    return BatchOf(secondary, i, nNode, node);
}

KVBOOL KvMeshNodeGrouping::GetRemainingBatch(int64_t& nNode, const KvMeshNodeHandle*& node) const {
    nNode = crossGroup.GetN();
    node = crossGroup.GetArray();
    return KVOK;
}
