// Committing and undoing the change records of hex forcing.

#include <algorithm>
#include <cstring>
#include <vector>

#include "hexgen/hex_forcing.h"
#include "hexgen/hex_forcing_internal.h"

// Ends a trial edit of the mesh, either by deleting the elements it froze or by bringing them back
// and removing what it created, and keeps per-thread memories that spare repeated work. Each state
// of the mesh within a walk has an id: beginning an edit saves the current id and takes a new one,
// undoing restores the saved id, and keeping drops the saved ids. Remembered failures hold only
// under the id they were stored with, so every commit or undo must report to these counters.
// Quality results are instead keyed by their inputs and outlast a walk.
int KvHdomHexForcing::CommitElemChange(KvHexDominantMesh* mesh, const KvHdomForcingElemChange& change) const {
    kvforcing::EditsKept(mesh);
    for (KvMeshElem3dHandle h : change.frozen) {
        mesh->UnfreezeElem3d(h);
        mesh->DeleteElem3d(h);
    }
    return 1;
}

int KvHdomHexForcing::UndoElemChange(KvHexDominantMesh* mesh, const KvHdomForcingElemChange& change) const {
    kvforcing::EditUndone(mesh);
    for (KvMeshElem3dHandle h : change.frozen) mesh->UnfreezeElem3d(h);
    for (KvMeshElem3dHandle h : change.created) mesh->DeleteElem3d(h);
    return 1;
}

// Each list is replayed backwards so that the oldest value wins when a handle was recorded twice:
// with 3 saved first and 5 later, 5 is written, then 3, which leaves the value from before the
// collapse.
int KvHdomHexForcing::UndoCollapse(KvHexDominantMesh* mesh, const KvHdomForcingCollapseRecord& record) const {
    kvforcing::EditUndone(mesh);
    for (int64_t i = record.oldConstEdgeId.GetN() - 1; i >= 0; --i)
        mesh->SetEdgeConstEdgeId(record.oldConstEdgeId[i].handle, record.oldConstEdgeId[i].value);
    for (int64_t i = record.oldFaceGroupId.GetN() - 1; i >= 0; --i)
        mesh->SetElem2dFaceGroupId(record.oldFaceGroupId[i].handle, record.oldFaceGroupId[i].value);
    const KvHdomForcingElemChange& change = record.elemChange;
    for (int64_t i = change.frozen.GetN() - 1; i >= 0; --i) mesh->UnfreezeElem3d(change.frozen[i]);
    for (int64_t i = change.created.GetN() - 1; i >= 0; --i) mesh->DeleteElem3d(change.created[i]);
    for (int64_t i = record.movedNode.GetN() - 1; i >= 0; --i)
        mesh->SetNodePosition(record.movedNode[i], record.oldPosition[i]);
    return 1;
}

// Restores the node's kind along with its position. A node that can no longer be looked up is
// skipped, while the elements and face groups are still restored.
int KvHdomForcingNodeMoveRecord::Undo(KvHexDominantMesh* mesh) const {
    kvforcing::EditUndone(mesh);
    for (KvMeshElem3dHandle h : frozen) mesh->UnfreezeElem3d(h);
    for (int64_t i = oldFaceGroupId.GetN() - 1; i >= 0; --i)
        mesh->SetElem2dFaceGroupId(oldFaceGroupId[i].handle, oldFaceGroupId[i].value);
    if (KvMeshNode* n = mesh->GetNode(node)) {
        mesh->SetNodePosition(node, position);
        n->SetKind(nodeClass);
    }
    return 1;
}

namespace {

// One remembered test: the corners, and the bits of their positions and of
// the thresholds the test reads.
template <int kNode, int kThreshold>
struct QualityMemoEntry {
    // Three coordinates per corner plus the thresholds: 13 words for a tetrahedron with one
    // threshold, 28 for a hexahedron with four.
    static constexpr int kBits = 3 * kNode + kThreshold;
    uint32_t node[kNode];
    uint64_t bits[kBits];
    bool known = false;
    bool pass = false;
};
// The positions are copied as raw words; padding in the vector would overrun the key and bring
// indeterminate bytes into the comparison.
static_assert(sizeof(KvVec3) == 3 * sizeof(double));

// Direct mapped, one table per element type and thread: a miss only costs
// the test itself.
template <int kNode, int kThreshold, size_t kSize>
bool RememberedQuality(std::vector<QualityMemoEntry<kNode, kThreshold>>& memo, const KvHexDominantMesh* mesh,
                       const KvMeshQuality& quality, int type, const KvMeshNodeHandle node[],
                       const KvHdomCandidateThreshold& threshold, const double (&limit)[kThreshold]) {
    using Entry = QualityMemoEntry<kNode, kThreshold>;
    // Positions are read afresh on each call, so a moved node changes the key and misses instead
    // of getting the answer for its old place.
    KvVec3 pos[kNode];
    KvMeshQuality::GetPositions(mesh, type, node, pos);
    uint64_t bits[Entry::kBits];
    std::memcpy(bits, pos, sizeof(pos));
    std::memcpy(bits + 3 * kNode, limit, sizeof(limit));
    uint64_t mix = 0;
    // XOR ignores order and cancels equal words, so the handles are mixed in afterwards by
    // multiplication, where their order counts. A weak hash only costs evictions, since the full
    // key is compared below.
    for (uint64_t b : bits) mix ^= b;
    mix ^= mix >> 29;
    for (int k = 0; k < kNode; ++k) mix = (mix + node[k].Get()) * 0x9E3779B97F4A7C15ull;
    if (memo.empty()) memo.resize(kSize);
    // The mask needs a table size that is a power of two: 4096 entries use the low 12 bits of the
    // upper half.
    Entry& m = memo[static_cast<size_t>(mix >> 32) & (kSize - 1)];
    bool same = m.known;
    for (int k = 0; k < kNode && same; ++k) same = m.node[k] == node[k].Get();
    for (int k = 0; k < Entry::kBits && same; ++k) same = m.bits[k] == bits[k];
    if (same) return m.pass;
    double score = 0.0;
    m.pass = quality.GetHdomCandidateQuality(mesh, score, type, node, threshold, nullptr) == 1;
    for (int k = 0; k < kNode; ++k) m.node[k] = node[k].Get();
    std::memcpy(m.bits, bits, sizeof(bits));
    m.known = true;
    return m.pass;
}

thread_local std::vector<QualityMemoEntry<4, 1>> t_tetMemo;
thread_local std::vector<QualityMemoEntry<8, 4>> t_hexMemo;

}  // namespace

bool kvforcing::PassesTetQuality(const KvHexDominantMesh* mesh, const KvMeshQuality& quality,
                                 const KvMeshNodeHandle node[4], const KvHdomCandidateThreshold& threshold) {
    // A tetrahedron's test reads the radius-ratio threshold only.
    const double limit[1] = {threshold.radiusRatio};
    return RememberedQuality<4, 1, 4096>(t_tetMemo, mesh, quality, KVMESH_TET, node, threshold, limit);
}

bool kvforcing::PassesHexQuality(const KvHexDominantMesh* mesh, const KvMeshQuality& quality,
                                 const KvMeshNodeHandle node[8], const KvHdomCandidateThreshold& threshold) {
    // Every threshold the hexahedron test depends on has to be in this key; one left out would let
    // a result found under other limits be returned.
    const double limit[4] = {threshold.scaledJacobian, threshold.quadCornerAngle, threshold.quadSourceDihedralAngle,
                             threshold.parallelness};
    return RememberedQuality<8, 4, 512>(t_hexMemo, mesh, quality, KVMESH_HEX, node, threshold, limit);
}

namespace {

struct TetCorners {
    uint32_t elem = KVMESH_NULL_HANDLE;
    // The element's search key at the time of reading, which tells a reused handle from the
    // element first cached under it.
    uint32_t key = 0;
    KvMeshNodeHandle node[4];
};

struct FailedPeel {
    uint64_t edits = 0;  // 0: nothing remembered
    // Compared by address, not by content, so the values behind it must stay unchanged while the
    // walk runs.
    const KvHdomCandidateThreshold* threshold = nullptr;
    uint32_t t[3] = {};
    int n = 0;
    KvMeshElem3dHandle gone[kvforcing::kMaxRememberedGone];
};

struct FailedUnshear {
    uint64_t edits = 0;  // 0: nothing remembered
    const KvHdomCandidateThreshold* threshold = nullptr;
    uint32_t key[4] = {};
};

// The walk running on this thread, if any.
struct WalkMemo {
    const KvHexDominantMesh* mesh = nullptr;
    std::vector<TetCorners> slot;
    uint64_t edits = 1;  // the state's id
    // Only grows during a walk, so the id of an abandoned state is not given to a different one.
    uint64_t nextId = 2;
    std::vector<uint64_t> begun;  // the states the edits not yet undone or kept began in
    std::vector<FailedPeel> peel;
    std::vector<FailedUnshear> unshear;
};
constexpr size_t kTetCornerSlots = 4096;
constexpr size_t kFailedPeelSlots = 512;
thread_local WalkMemo t_walk;
// Counts the tetrahedra the walks on this thread moved to: never the same
// twice, so no table kept on the thread outlives its walk.
thread_local uint64_t t_tetSerial = 0;

// The mesh check comes before the index because the table is empty outside a walk. Corner order is
// part of the hash and of the later comparison, so the same triangle listed from another corner is
// a separate entry.
FailedPeel* PeelSlot(const KvHexDominantMesh* mesh, const KvMeshNodeHandle t[3]) {
    WalkMemo& w = t_walk;
    if (w.mesh != mesh) return nullptr;
    uint64_t h = 0;
    for (int k = 0; k < 3; ++k) h = (h + t[k].Get()) * 0x9E3779B97F4A7C15ull;
    return &w.peel[static_cast<size_t>(h >> 40) & (kFailedPeelSlots - 1)];
}

}  // namespace

// Scopes on one thread must not nest: an inner one would wipe the outer walk's state, and its
// destructor would end the outer walk too.
kvforcing::WalkScope::WalkScope(const KvHexDominantMesh* mesh) {
    t_walk.mesh = mesh;
    t_walk.slot.assign(kTetCornerSlots, TetCorners());
    t_walk.edits = 1;
    t_walk.nextId = 2;
    t_walk.begun.clear();
    t_walk.peel.assign(kFailedPeelSlots, FailedPeel());
    t_walk.unshear.assign(kFailedPeelSlots, FailedUnshear());
}

kvforcing::WalkScope::~WalkScope() {
    t_walk.mesh = nullptr;
    t_walk.slot.clear();
    t_walk.slot.shrink_to_fit();
    t_walk.peel.clear();
    t_walk.peel.shrink_to_fit();
    t_walk.unshear.clear();
    t_walk.unshear.shrink_to_fit();
}

uint64_t kvforcing::FaceTableToken(const KvHexDominantMesh* mesh) {
    // The faces, their corners, types and users present or not are part of
    // the state an undo brings back.
    const WalkMemo& w = t_walk;
    // Zero means no walk on this mesh. Otherwise the serial fills the upper half and the state id
    // the lower: serial 3 with id 5 gives 3 * 2^32 + 5. After an undo the earlier token returns,
    // provided the serial has not advanced.
    return w.mesh == mesh ? (t_tetSerial << 32 | (w.edits & 0xffffffffu)) : 0;
}

void kvforcing::NextFaceTableToken() { ++t_tetSerial; }

// From id 1, a first edit saves 1 and moves to 2; undoing it returns to 1, where earlier failures
// count again, and the next edit gets 3. Undos must therefore run in the reverse order of the
// beginnings.
void kvforcing::EditBegins(const KvHexDominantMesh* mesh) {
    WalkMemo& w = t_walk;
    if (w.mesh != mesh) return;
    w.begun.push_back(w.edits);
    w.edits = w.nextId++;
}

void kvforcing::EditUndone(const KvHexDominantMesh* mesh) {
    WalkMemo& w = t_walk;
    if (w.mesh != mesh) return;
    // An undo without its edit's beginning knows no earlier state.
    if (w.begun.empty()) {
        // A fresh id matches no remembered failure, so work may be repeated but no stale answer is
        // used.
        w.edits = w.nextId++;
        return;
    }
    w.edits = w.begun.back();
    w.begun.pop_back();
}

// Drops the beginnings of all open edits, not just the last, since a kept change makes those
// earlier states unreachable by id.
void kvforcing::EditsKept(const KvHexDominantMesh* mesh) {
    WalkMemo& w = t_walk;
    if (w.mesh != mesh) return;
    w.begun.clear();
    w.edits = w.nextId++;
}

// On a miss, n and gone are left untouched. On a hit, gone needs room for up to kMaxRememberedGone
// handles.
bool kvforcing::RecallFailedPeel(const KvHexDominantMesh* mesh, const KvMeshNodeHandle t[3],
                                 const KvHdomCandidateThreshold* threshold, int& n, KvMeshElem3dHandle gone[]) {
    const FailedPeel* p = PeelSlot(mesh, t);
    if (!p || p->edits != t_walk.edits || p->threshold != threshold || p->t[0] != t[0].Get() ||
        p->t[1] != t[1].Get() || p->t[2] != t[2].Get())
        return false;
    n = p->n;
    std::copy(p->gone, p->gone + n, gone);
    return true;
}

void kvforcing::RememberFailedPeel(const KvHexDominantMesh* mesh, const KvMeshNodeHandle t[3],
                                   const KvHdomCandidateThreshold* threshold, int n,
                                   const KvMeshElem3dHandle gone[]) {
    FailedPeel* p = PeelSlot(mesh, t);
    // A longer list would not fit the fixed array, so that failure is simply not remembered and
    // the slot keeps its former entry.
    if (!p || n > kMaxRememberedGone) return;
    p->edits = t_walk.edits;
    p->threshold = threshold;
    for (int k = 0; k < 3; ++k) p->t[k] = t[k].Get();
    p->n = n;
    std::copy(gone, gone + n, p->gone);
}

// The record r must belong to elem, because the cached corners are checked against its search key.
// Without a walk on this mesh they are read directly.
void kvforcing::GetTetCorners(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem, const KvMeshElem3d& r,
                              KvMeshNodeHandle node[4]) {
    WalkMemo& w = t_walk;
    if (w.mesh != mesh) {
        r.GetNodeList(node);
        return;
    }
    TetCorners& c = w.slot[static_cast<size_t>(elem.Get() * 0x9E3779B97F4A7C15ull >> 40) & (kTetCornerSlots - 1)];
    if (c.elem != elem.Get() || c.key != r.searchKey) {
        r.GetNodeList(c.node);
        c.elem = elem.Get();
        c.key = r.searchKey;
    }
    std::copy(c.node, c.node + 4, node);
}

namespace {

FailedUnshear* UnshearSlot(const KvHexDominantMesh* mesh, const uint32_t key[4]) {
    WalkMemo& w = t_walk;
    if (w.mesh != mesh) return nullptr;
    uint64_t h = 0;
    for (int k = 0; k < 4; ++k) h = (h + key[k]) * 0x9E3779B97F4A7C15ull;
    return &w.unshear[static_cast<size_t>(h >> 40) & (kFailedPeelSlots - 1)];
}

}  // namespace

bool kvforcing::RecallFailedUnshear(const KvHexDominantMesh* mesh, const uint32_t key[4],
                                    const KvHdomCandidateThreshold* threshold) {
    const FailedUnshear* u = UnshearSlot(mesh, key);
    return u && u->edits == t_walk.edits && u->threshold == threshold && std::equal(key, key + 4, u->key);
}

// Stores the failure under the id current at the call, so call it while the mesh is in the state
// that was tried, before an edit begins or after it is undone.
void kvforcing::RememberFailedUnshear(const KvHexDominantMesh* mesh, const uint32_t key[4],
                                      const KvHdomCandidateThreshold* threshold) {
    FailedUnshear* u = UnshearSlot(mesh, key);
    if (!u) return;
    u->edits = t_walk.edits;
    u->threshold = threshold;
    std::copy(key, key + 4, u->key);
}
