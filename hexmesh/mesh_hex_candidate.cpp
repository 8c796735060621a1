// Hexahedra that a tetrahedron and its neighbourhood could be merged into,
// proposed from the topology alone, and the geometric face checks that rate
// such candidates. Everything here only reads the mesh, with its scratch on
// the caller's stack: the conversion's search threads call it at once.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_corners.h"
#include "hexmesh/node_neighbour_table.h"

namespace {


void Append(KvMeshHexNodeList& list, std::initializer_list<KvMeshNodeHandle> node) {
    const int64_t n = list.GetN();
    if (!list.Alloc(n + static_cast<int64_t>(node.size()), 1)) {
        // Out of memory: item by item, each failure reported.
        for (KvMeshNodeHandle h : node) list.Append(h);
        return;
    }
    std::copy(node.begin(), node.end(), list.begin() + n);
}

// Quadrilateral faces of the checks, in their order.
constexpr int kHexQuad[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {1, 0, 4, 5}, {2, 1, 5, 6}, {3, 2, 6, 7}, {0, 3, 7, 4}};
constexpr int kPrismQuad[3][4] = {{1, 0, 3, 4}, {2, 1, 4, 5}, {0, 2, 5, 3}};

int QuadFacesOf(int type, const int (*&face)[4]) {
    if (type == KVMESH_HEX) {
        face = kHexQuad;
        return 6;
    }
    if (type == KVMESH_PRISM) {
        face = kPrismQuad;
        return 3;
    }
    return 0;
}

void Solve(KvVec3& v, const KvMatrix3x3* metric) {
    if (!metric) return;
    KvVec3 x;
    if (KvSolveLinearSystem3Relative(x, *metric, v)) v = x;
}

// The dot product of two unit vectors, kept in [-1, 1] so that the limits of
// the angle tests (0 and 180 degrees) hold exactly.
double UnitDot(const KvVec3& a, const KvVec3& b) { return std::clamp(a.Dot(b), -1.0, 1.0); }

// Corner normals at opposite corners (b, d) and (c, a) of the face a b c d
// point the same way to within the angle.
bool CornerNormalsAgree(const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d, double cosLimit) {
    const KvVec3 ab = b - a, bc = c - b, cd = d - c, da = a - d;
    const KvVec3 pairs[2][2] = {{ab.Cross(bc), cd.Cross(da)}, {bc.Cross(cd), da.Cross(ab)}};
    for (const auto& p : pairs) {
        KvVec3 n0 = p[0], n1 = p[1];
        if (!n0.Normalize() || !n1.Normalize() || UnitDot(n0, n1) < cosLimit) return false;
    }
    return true;
}

}  // namespace

// ---- Node lookups ----------------------------------------------------------------------------

namespace {

// The nodes joined to a node by an edge, in the order of its edge list,
// each stored as `as` gives it.
template <typename List, typename As>
void NeighboursAs(const KvHexDominantMesh& m, List& list, KvMeshNodeHandle node, As as) {
    const KvMeshNode* r = m.GetNode(node);
    if (!r || !list.Alloc(r->edgeList.GetN(), 0)) {
        list.Set(0, nullptr);
        return;
    }
    int64_t i = 0;
    for (KvMeshEdgeHandle h : r->edgeList) {
        const KvMeshEdge* e = m.edgeStore.Slot(h);
        list[i++] = as(e->node[0] == node ? e->node[1] : e->node[0]);
    }
}

void Neighbours(const KvHexDominantMesh& m, KvMeshHexNodeList& list, KvMeshNodeHandle node) {
    NeighboursAs(m, list, node, [](KvMeshNodeHandle g) { return g; });
}

// One bit per handle value modulo 64: a clear bit rules a node out of a list
// without scanning it.
uint64_t BitOf(KvMeshNodeHandle h) { return uint64_t{1} << (h.Get() & 63u); }

uint64_t MaskOf(const KvMeshHexNodeList& list) {
    uint64_t mask = 0;
    for (KvMeshNodeHandle g : list) mask |= BitOf(g);
    return mask;
}

bool InList(const KvMeshHexNodeList& list, uint64_t mask, KvMeshNodeHandle g) {
    return (mask & BitOf(g)) != 0 && KvHasNode(list.GetArray(), static_cast<int>(list.GetN()), g);
}

// The entries of `from` other than b that are in `to`, in the order of `from`.
void Common(KvMeshHexNodeList& list, const KvMeshHexNodeList& from, const KvMeshHexNodeList& to, KvMeshNodeHandle b,
            uint64_t toMask) {
    list.Set(0, nullptr);
    for (KvMeshNodeHandle g : from)
        if (g != b && InList(to, toMask, g)) list.Append(g);
}

void Common(KvMeshHexNodeList& list, const KvMeshHexNodeList& from, const KvMeshHexNodeList& to, KvMeshNodeHandle b) {
    Common(list, from, to, b, MaskOf(to));
}

// The face search below works on raw handle values: its many short local
// lists then cost nothing to set up.
using RawNodeList = KvArray<uint32_t, 64>;

bool RawHas(const uint32_t* node, int n, uint32_t g) {
    for (int i = 0; i < n; ++i)
        if (node[i] == g) return true;
    return false;
}

// The corners of a tet as its GetNodeList gives them, kept on each thread for
// the life of one neighbour table (one search of a mesh that does not
// change): the face and edge searches read the same few tets' corners again
// and again, each read six edge records.
class TetCornerCache {
public:
    void Read(uint64_t serial, KvMeshElem3dHandle h, const KvMeshElem3d* r, KvMeshNodeHandle node[4]) {
        if (serial != serial_) Reset(serial);
        Entry* const e = entry_ ? &entry_[h.Get() & (kSize - 1)] : nullptr;
        if (e && e->tag == h.Get() + uint64_t{1}) {
            for (int i = 0; i < 4; ++i) node[i] = KvMeshNodeHandle(e->node[i]);
            return;
        }
        // Corners read with a message (an edge gone) are not kept: each read
        // gives its message again.
        if (!e || r->GetType() != KVMESH_TET || !kvdetail::CornersFromEdges<KVMESH_TET>(r->Owner(), r->edge, node)) {
            r->GetNodeList(node);
            return;
        }
        e->tag = h.Get() + uint64_t{1};
        for (int i = 0; i < 4; ++i) e->node[i] = node[i].Get();
    }

private:
    static constexpr uint32_t kSize = 4096;
    struct Entry {
        uint64_t tag;  // handle + 1; 0: empty
        uint32_t node[4];
    };
    void Reset(uint64_t serial) {
        serial_ = serial;
        if (!entry_) entry_.reset(new (std::nothrow) Entry[kSize]);
        if (entry_)
            for (uint32_t i = 0; i < kSize; ++i) entry_[i].tag = 0;
    }
    std::unique_ptr<Entry[]> entry_;
    uint64_t serial_ = 0;
};
thread_local TetCornerCache t_tetCorners;

// Where the face search reads neighbour lists: through the records, or from
// a table built beforehand for a pass that asks for them many times.
struct RecordNeighbours {
    const KvHexDominantMesh& m;
    using At = const KvMeshNode*;
    // Whether every value listed is below n.
    static bool ListsBelow(int64_t) { return false; }
    At Find(uint32_t node) const { return m.GetNode(KvMeshNodeHandle(node)); }
    static int64_t Count(At r) { return r ? r->edgeList.GetN() : 0; }
    template <typename F>
    void ForEach(At r, uint32_t node, F f) const {
        if (!r) return;
        for (KvMeshEdgeHandle h : r->edgeList) {
            const KvMeshEdge* e = m.edgeStore.Slot(h);
            f(e->node[0].Get() == node ? e->node[1].Get() : e->node[0].Get());
        }
    }
    void Fill(RawNodeList& list, uint32_t node) const {
        NeighboursAs(m, list, KvMeshNodeHandle(node), [](KvMeshNodeHandle g) { return g.Get(); });
    }
    static void Corners(KvMeshElem3dHandle, const KvMeshElem3d* r, KvMeshNodeHandle node[4]) { r->GetNodeList(node); }
    // The node's neighbours, filled into buf where they have no place to be read.
    KvMeshNodeNeighbourTable::Span List(RawNodeList& buf, uint32_t node) const {
        Fill(buf, node);
        return {buf.begin(), buf.end()};
    }
};

struct TableNeighbours {
    const KvMeshNodeNeighbourTable& t;
    using At = KvMeshNodeNeighbourTable::Span;
    bool ListsBelow(int64_t n) const { return int64_t{t.Bound()} <= n; }
    At Find(uint32_t node) const { return t.Of(node); }
    static int64_t Count(At s) { return s.GetN(); }
    template <typename F>
    void ForEach(At s, uint32_t, F f) const {
        for (uint32_t g : s) f(g);
    }
    void Fill(RawNodeList& list, uint32_t node) const {
        const At s = t.Of(node);
        if (!list.Alloc(s.GetN(), 0)) {
            list.Set(0, nullptr);
            return;
        }
        std::copy(s.begin(), s.end(), list.begin());
    }
    void Corners(KvMeshElem3dHandle h, const KvMeshElem3d* r, KvMeshNodeHandle node[4]) const {
        t_tetCorners.Read(t.Serial(), h, r, node);
    }
    At List(RawNodeList&, uint32_t node) const { return t.Of(node); }
};

uint64_t RawMaskOf(const RawNodeList& list) {
    uint64_t mask = 0;
    for (uint32_t g : list) mask |= uint64_t{1} << (g & 63u);
    return mask;
}

bool RawInList(const RawNodeList& list, uint64_t mask, uint32_t g) {
    return (mask & (uint64_t{1} << (g & 63u))) != 0 && RawHas(list.GetArray(), static_cast<int>(list.GetN()), g);
}

// The entries of `from` other than b that are in `to`, in the order of `from`.
void RawCommon(RawNodeList& list, const RawNodeList& from, const RawNodeList& to, uint32_t b, uint64_t toMask) {
    list.Set(0, nullptr);
    for (uint32_t g : from)
        if (g != b && RawInList(to, toMask, g)) list.Append(g);
}

void AppendCorners(KvMeshHexNodeList& list, const uint32_t (&node)[8]) {
    const int64_t n = list.GetN();
    if (!list.Alloc(n + 8, 1)) return;
    for (int i = 0; i < 8; ++i) list[n + i] = KvMeshNodeHandle(node[i]);
}

// Marks on node handle values, one array per thread: each use takes the
// next run of values above the last, so no use clears the array (a mark
// of an earlier use lies below the run), and a look-up is one read and one
// compare where a hash table of the few nodes around a face would probe.
class NodeMarks {
public:
    // One use: earlier marks are gone. Kept in locals by the loops that
    // read it, so that stores to their own lists cannot make the compiler
    // read the array's place and run again at every look-up.
    class Use {
    public:
        // The value marked in this use, or -1.
        int64_t Get(uint32_t g) const {
            if (g >= size_) [[unlikely]]
                return -1;
            const uint32_t v = data_[g] - base_;
            return v < span_ ? static_cast<int64_t>(v) : -1;
        }
        // value below the use's span.
        void Set(uint32_t g, uint32_t value) {
            if (g >= size_) [[unlikely]]
                Grow(g);
            data_[g] = base_ + value;
        }
        // The same for g below the nNode the use began with: no check.
        int64_t GetBelow(uint32_t g) const {
            const uint32_t v = data_[g] - base_;
            return v < span_ ? static_cast<int64_t>(v) : -1;
        }
        void SetBelow(uint32_t g, uint32_t value) { data_[g] = base_ + value; }

    private:
        friend class NodeMarks;
        Use(NodeMarks& owner)
            : owner_(owner), data_(owner.data_), size_(owner.size_), base_(owner.base_), span_(owner.span_) {}
        [[gnu::noinline]] void Grow(uint32_t g) {
            owner_.Grow(size_t{g} + 1);
            data_ = owner_.data_;
            size_ = owner_.size_;
        }
        NodeMarks& owner_;
        uint32_t* data_;
        size_t size_;
        uint32_t base_;
        uint32_t span_;
    };

    // A new use on a mesh of nNode node slots, for values below span.
    Use Begin(int64_t nNode, uint32_t span) {
        if (static_cast<int64_t>(size_) < nNode) Grow(static_cast<size_t>(nNode));
        // A cleared mark (0) lies below every run, which starts at 1.
        if (uint64_t{base_} + span_ + span > UINT32_MAX) {
            std::fill(mark_.begin(), mark_.end(), 0u);
            base_ = 1;
        } else {
            base_ += span_;
        }
        span_ = span;
        return Use(*this);
    }

private:
    [[gnu::noinline]] void Grow(size_t n) {
        mark_.resize(n, 0u);
        data_ = mark_.data();
        size_ = mark_.size();
    }
    std::vector<uint32_t> mark_;
    uint32_t* data_ = nullptr;
    size_t size_ = 0;
    uint32_t base_ = 0;
    uint32_t span_ = 1;  // the first run starts at 1
};
thread_local NodeMarks t_nodeMarks;

// The nodes that could be the fourth corner w of a tet face's groups: every
// neighbour of a y, with which of the y's (side 0) and z's (side 1) it is
// joined to as bits. Built from the y's and z's alone, so that the x's
// neighbours are looked up once, by the search itself. The marks hold the
// local indices while it lives. kBelow: every node it is asked about is
// below the nNode it is given, as the neighbour table can vouch.
template <bool kBelow>
class CornerCandidateTable {
public:
    struct Entry {
        uint32_t node;
        uint64_t bits[2];
    };
    template <typename Source>
    CornerCandidateTable(const Source& src, const RawNodeList& l2, const RawNodeList& l3, NodeMarks& marks,
                         int64_t nNode)
        : CornerCandidateTable(src, l2, l3, marks, nNode, Total(src, l2)) {}
    bool Ok() const { return ok_; }
    // The node's entry, or null when it neighbours no y.
    const Entry* Find(uint32_t node) const {
        const int64_t at = Get(node);
        return at >= 0 ? &entry_[at] : nullptr;
    }
    // The node as joined to no y and no z.
    void Unmark(uint32_t node) {
        const int64_t at = use_.Get(node);
        if (at >= 0) entry_[at].bits[0] = entry_[at].bits[1] = 0;
    }

private:
    // Every neighbour of a y takes at most one entry.
    template <typename Source>
    static int64_t Total(const Source& src, const RawNodeList& l2) {
        int64_t total = 0;
        for (uint32_t y : l2) total += Source::Count(src.Find(y));
        return total;
    }
    static constexpr int64_t kMaxTotal = int64_t{1} << 30;
    // More entries than the marks' values hold are refused as memory would be.
    template <typename Source>
    CornerCandidateTable(const Source& src, const RawNodeList& l2, const RawNodeList& l3, NodeMarks& marks,
                         int64_t nNode, int64_t total)
        : use_(marks.Begin(nNode, static_cast<uint32_t>(std::min(total, kMaxTotal)))) {
        if (total > kMaxTotal || !entry_.Alloc(total, 0)) {
            entry_.Set(0, nullptr);
            ok_ = false;
            return;
        }
        Entry* const entry = entry_.GetArray();
        int32_t n = 0;
        for (int64_t j = 0; j < l2.GetN(); ++j) {
            const uint64_t bit = uint64_t{1} << j;
            src.ForEach(src.Find(l2[j]), l2[j], [&](uint32_t g) {
                const int64_t at = Get(g);
                if (at >= 0) {
                    entry[at].bits[0] |= bit;
                } else if (kBelow) {
                    use_.SetBelow(g, static_cast<uint32_t>(n));
                    entry[n++] = {g, {bit, 0}};
                } else {
                    use_.Set(g, static_cast<uint32_t>(n));
                    entry[n++] = {g, {bit, 0}};
                }
            });
        }
        // A node no y is joined to is no w whatever z it meets.
        for (int64_t i = 0; i < l3.GetN(); ++i) {
            const uint64_t bit = uint64_t{1} << i;
            src.ForEach(src.Find(l3[i]), l3[i], [&](uint32_t g) {
                const int64_t at = Get(g);
                if (at >= 0) entry[at].bits[1] |= bit;
            });
        }
    }
    int64_t Get(uint32_t g) const { return kBelow ? use_.GetBelow(g) : use_.Get(g); }
    NodeMarks::Use use_;
    KvArray<Entry, 128> entry_;
    bool ok_ = true;
};

// The same candidates by scanning neighbour lists, for faces whose corners
// have too many common neighbours for the bit sets.
template <typename Source>
void FaceCandidatesByScanning(const Source& src, KvMeshHexNodeList& list, const uint32_t corner[4],
                              const RawNodeList& l1, const RawNodeList& l2, const RawNodeList& l3) {
    KvArray<RawNodeList, 8> ny, nz;
    KvArray<uint64_t, 16> yMask, zMask;
    if (!ny.Alloc(l2.GetN(), 0) || !nz.Alloc(l3.GetN(), 0) || !yMask.Alloc(l2.GetN(), 0) ||
        !zMask.Alloc(l3.GetN(), 0))
        return;
    for (int64_t i = 0; i < l2.GetN(); ++i) {
        src.Fill(ny[i], l2[i]);
        yMask[i] = RawMaskOf(ny[i]);
    }
    for (int64_t i = 0; i < l3.GetN(); ++i) {
        src.Fill(nz[i], l3[i]);
        zMask[i] = RawMaskOf(nz[i]);
    }
    const uint32_t P = corner[0], a = corner[1], b = corner[2], c = corner[3];
    RawNodeList nx, l4;
    uint32_t used[7] = {P, a, b, c};
    for (uint32_t x : l1) {
        if (RawHas(used, 4, x)) continue;
        used[4] = x;
        src.Fill(nx, x);
        for (int64_t j = 0; j < l2.GetN(); ++j) {
            const uint32_t y = l2[j];
            if (RawHas(used, 5, y)) continue;
            used[5] = y;
            RawCommon(l4, nx, ny[j], y, yMask[j]);
            if (l4.GetN() == 0) continue;
            for (int64_t i = 0; i < l3.GetN(); ++i) {
                const uint32_t z = l3[i];
                if (RawHas(used, 6, z)) continue;
                used[6] = z;
                for (uint32_t w : l4)
                    if (!RawHas(used, 7, w) && RawInList(nz[i], zMask[i], w))
                        AppendCorners(list, {P, b, x, a, c, z, w, y});
            }
        }
    }
}

}  // namespace

namespace {

struct NeighbourFill {
    const KvHexDominantMesh* mesh = nullptr;
    const int64_t* start = nullptr;
    uint32_t* neighbour = nullptr;
    int64_t from = 0, to = 0;
};

void FillNeighbours(NeighbourFill* f) {
    const KvHexDominantMesh& m = *f->mesh;
    for (int64_t h = f->from; h < f->to; ++h) {
        if (f->start[h + 1] == f->start[h]) continue;
        uint32_t* out = f->neighbour + f->start[h];
        const uint32_t node = static_cast<uint32_t>(h);
        for (KvMeshEdgeHandle e : m.nodeStore.Slot(node)->edgeList) {
            const KvMeshEdge* edge = m.edgeStore.Slot(e);
            *out++ = edge->node[0].Get() == node ? edge->node[1].Get() : edge->node[0].Get();
        }
    }
}

}  // namespace

bool KvMeshNodeNeighbourTable::Build(const KvHexDominantMesh& mesh, int nThread) {
    static std::atomic<uint64_t> lastSerial{0};
    serial_ = ++lastSerial;
    const int64_t n = mesh.nodeStore.nSlot;
    try {
        start_.assign(static_cast<size_t>(n + 1), 0);
        int64_t total = 0;
        for (int64_t h = 0; h < n; ++h) {
            start_[h] = total;
            const KvMeshNode* r = mesh.nodeStore.Slot(static_cast<uint32_t>(h));
            if (KvMeshItemStore<KvMeshNode>::IsLiveState(r->state)) total += r->edgeList.GetN();
        }
        start_[n] = total;
        neighbour_.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        start_ = {};
        neighbour_ = {};
        bound_ = 0;
        return false;
    }
    // One run of nodes per thread (each record is a thread of its own).
    const int64_t nPart = std::max<int64_t>(1, std::min<int64_t>(nThread, n / 4096));
    std::unique_ptr<NeighbourFill[]> part(new NeighbourFill[nPart]);
    for (int64_t p = 0; p < nPart; ++p)
        part[p] = {&mesh, start_.data(), neighbour_.data(), n * p / nPart, n * (p + 1) / nPart};
    KvRunInParallel(FillNeighbours, nPart, part.get());
    bound_ = 0;
    for (uint32_t g : neighbour_) bound_ = std::max(bound_, g + 1);
    return true;
}

KVRESULT KvHexDominantMesh::FindCommonNeighbourNode(KvMeshHexNodeList& list, KvMeshNodeHandle a,
                                                    KvMeshNodeHandle b) const {
    KvMeshHexNodeList na, nb;
    Neighbours(*this, na, a);
    Neighbours(*this, nb, b);
    Common(list, na, nb, b);
    return KVOK;
}

// ---- Candidates ------------------------------------------------------------------------------

KVBOOL KvHexDominantMesh::GetPotentialHexNodeAroundTet(KvMeshHexNodeList& list, KvMeshElem3dHandle tet) const {
    list.Set(0, nullptr);
    const KvMeshElem3d* r = GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET) return 0;
    KvMeshNodeHandle t[4];
    r->GetNodeList(t);
    // Per row: the two tet edges that become the hexahedron's diagonals, the
    // tet nodes Y, A, G, T and the faces J, I, S, L.
    static constexpr int kRow[3][10] = {
        {3, 1, 1, 0, 3, 2, 2, 1, 3, 0},
        {2, 4, 1, 2, 0, 3, 3, 1, 0, 2},
        {0, 5, 0, 2, 3, 1, 1, 0, 3, 2},
    };
    KvMeshNodeHandle apex[4];
    bool apexDone = false, apexOk = true;
    for (const auto& row : kRow) {
        const KvMeshEdge* e0 = GetEdge(r->edge[row[0]]);
        const KvMeshEdge* e1 = GetEdge(r->edge[row[1]]);
        if (!e0 || !e1 || e0->elem3dList.GetN() != 4 || e1->elem3dList.GetN() != 4) continue;
        if (!apexDone) {
            for (int f = 0; f < 4; ++f) {
                const KvMeshElem3dHandle across = GetNeighborElem3dAcrossFace(tet, r->face[f]);
                apex[f] = across.IsNull() ? KvMeshNodeHandle() : GetTetNodeOppositeToFace(across, r->face[f]);
                apexOk = apexOk && !apex[f].IsNull();
            }
            apexDone = true;
        }
        if (!apexOk) continue;
        const KvMeshNodeHandle Y = t[row[2]], A = t[row[3]], G = t[row[4]], T = t[row[5]];
        const KvMeshNodeHandle J = apex[row[6]], I = apex[row[7]], S = apex[row[8]], L = apex[row[9]];
        Append(list, {Y, S, A, J, G, L, T, I});
        Append(list, {Y, J, G, L, A, I, T, S});
    }
    return list.GetN() > 0 ? 1 : 0;
}

namespace {

template <typename Source>
KVRESULT FaceCandidates(const KvHexDominantMesh& m, const Source& src, KvMeshHexNodeList& list,
                        KvMeshElem3dHandle tet, int k, KvMeshHexGroupTest* test) {
    list.Set(0, nullptr);
    const KvMeshElem3d* r = m.GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET || k < 0 || k > 3) return KVOK;
    const KvMeshElem2d* face = m.GetElem2d(r->face[k]);
    if (!face || face->elem3dList.GetN() != 2) return KVOK;
    KvMeshNodeHandle t[4];
    src.Corners(tet, r, t);
    // Face k in its own orientation.
    static constexpr int kFace[4][3] = {{2, 1, 3}, {0, 2, 3}, {1, 0, 3}, {1, 2, 0}};
    const uint32_t P = t[k].Get(), a = t[kFace[k][0]].Get(), b = t[kFace[k][1]].Get(), c = t[kFace[k][2]].Get();
    // A group's nodes in its order {P, b, x, a, c, z, w, y}, as they are fixed.
    uint32_t group[8] = {P, b, 0, a, c, 0, 0, 0};
    constexpr uint32_t kFaceBits = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 4;
    constexpr uint32_t kXYBits = 1u << 2 | 1u << 7, kZBit = 1u << 5, kWBit = 1u << 6;
    if (test && !test->Passes(kFaceBits, kFaceBits, group)) return KVOK;
    // Neighbour lists are read once: the loops below test many pairs.
    RawNodeList bufA, bufB, bufC, l1, l2, l3;
    const KvMeshNodeNeighbourTable::Span na = src.List(bufA, a), nb = src.List(bufB, b), nc = src.List(bufC, c);
    // The common neighbours, each in the order of the first list: bit 1
    // marks a neighbour of b, bit 2 one of c. Listed less the nodes every
    // group has taken before; n2 and n3 count them with those.
    const int64_t nNode = m.nodeStore.nSlot;
    int64_t n2 = 0, n3 = 0;
    // Each list takes at most one entry per node of the list it is read
    // from: sized once and filled in place.
    if (!l1.Alloc(na.GetN(), 0) || !l2.Alloc(na.GetN(), 0) || !l3.Alloc(nb.GetN(), 0)) return KVOK;
    // The marks need no check per look-up when the lists vouch for their values.
    auto commonLists = [&]<bool kBelow>(std::bool_constant<kBelow>) {
        uint32_t* const x1 = l1.GetArray();
        uint32_t* const x2 = l2.GetArray();
        uint32_t* const x3 = l3.GetArray();
        int64_t k1 = 0, k2 = 0, k3 = 0;
        NodeMarks::Use marks = t_nodeMarks.Begin(nNode, 4);
        auto get = [&marks](uint32_t g) { return kBelow ? marks.GetBelow(g) : marks.Get(g); };
        auto set = [&marks](uint32_t g, uint32_t value) {
            if constexpr (kBelow)
                marks.SetBelow(g, value);
            else
                marks.Set(g, value);
        };
        for (uint32_t g : nb) set(g, 1u);
        for (uint32_t g : nc) set(g, static_cast<uint32_t>(std::max<int64_t>(get(g), 0)) | 2u);
        // a's neighbours give x's and y's in one pass.
        for (uint32_t g : na) {
            const int64_t mark = get(g);
            if (mark <= 0) continue;
            if ((mark & 1) != 0 && g != b) x1[k1++] = g;
            if ((mark & 2) != 0 && g != c) {
                ++n2;
                if (g != P && g != b) x2[k2++] = g;
            }
        }
        // Without x's or y's there is no group: the z's are not wanted.
        if (k1 != 0 && k2 != 0)
            for (uint32_t g : nb) {
                const int64_t mark = get(g);
                if (mark < 0 || (mark & 2) == 0 || g == c) continue;
                ++n3;
                if (g != P && g != a) x3[k3++] = g;
            }
        l1.Alloc(k1, 1);
        l2.Alloc(k2, 1);
        l3.Alloc(k3, 1);
    };
    if (src.ListsBelow(nNode))
        commonLists(std::true_type());
    else
        commonLists(std::false_type());
    if (l1.GetN() == 0 || l2.GetN() == 0 || l3.GetN() == 0) return KVOK;
    const uint32_t corner[4] = {P, a, b, c};
    // The fourth corner w must be a neighbour of x, y and z. Which y's and
    // z's each node that could be w neighbours is worked out once as bits:
    // the loops then test bits instead of scanning neighbour lists for every
    // combination.
    if (n2 > 64 || n3 > 64) {
        FaceCandidatesByScanning(src, list, corner, l1, l2, l3);
        return KVOK;
    }
    // The marks need no check per look-up when the lists vouch for their values.
    auto search = [&]<bool kBelow>(std::bool_constant<kBelow>) {
        using Table = CornerCandidateTable<kBelow>;
        using Entry = typename Table::Entry;
        Table w(src, l2, l3, t_nodeMarks, nNode);
        if (!w.Ok()) return;
        // No group takes a face corner for w.
        for (uint32_t g : corner) w.Unmark(g);
        int64_t most = 0;
        for (uint32_t x : l1) most = std::max(most, Source::Count(src.Find(x)));
        KvArray<const Entry*, 64> l4, l5;
        if (!l4.Alloc(most, 0) || !l5.Alloc(most, 0)) return;
        // The bit of a node among the z's, 0 when it is none: a z cannot be
        // the group's x or y.
        auto zBitOf = [&l3](uint32_t g) {
            for (int64_t i = 0; i < l3.GetN(); ++i)
                if (l3[i] == g) return uint64_t{1} << i;
            return uint64_t{0};
        };
        uint64_t zOfY[64];
        for (int64_t j = 0; j < l2.GetN(); ++j) zOfY[j] = zBitOf(l2[j]);
        for (uint32_t x : l1) {
            if (RawHas(corner, 4, x)) continue;
            const uint64_t zNotX = ~zBitOf(x);
            // The neighbours of x that could be w for some y and some z, in
            // x's order: the pairs below read these alone. A w among the nodes
            // already taken gives nothing: left out, it cannot call up a z
            // either.
            int64_t n5 = 0;
            uint64_t yAny = 0;
            src.ForEach(src.Find(x), x, [&](uint32_t g) {
                const Entry* e = w.Find(g);
                if (e && e->bits[0] != 0 && e->bits[1] != 0 && g != x) {
                    l5[n5++] = e;
                    yAny |= e->bits[0];
                }
            });
            for (; yAny != 0; yAny &= yAny - 1) {
                const int64_t j = std::countr_zero(yAny);
                const uint32_t y = l2[j];
                // The lists leave out the other corners a y, z or w could be;
                // a is there for a node listed among its own neighbours.
                if (y == x || y == a) continue;
                int64_t n4 = 0;
                const uint64_t yBit = uint64_t{1} << j;
                // Only a z joined to one of the w's can give a candidate.
                uint64_t zAny = 0;
                for (int64_t q = 0; q < n5; ++q) {
                    const Entry* e = l5[q];
                    if ((e->bits[0] & yBit) != 0 && e->node != y) {
                        l4[n4++] = e;
                        zAny |= e->bits[1];
                    }
                }
                // Most pairs give no group: the test, dearer than the bits, waits.
                zAny &= zNotX & ~zOfY[j];
                group[2] = x;
                group[7] = y;
                if (zAny != 0 && test && !test->Passes(kFaceBits | kXYBits, kXYBits, group)) continue;
                for (; zAny != 0; zAny &= zAny - 1) {
                    const int i = std::countr_zero(zAny);
                    const uint32_t z = l3[i];
                    if (z == x || z == y || z == b) continue;
                    group[5] = z;
                    if (test && !test->Passes(kFaceBits | kXYBits | kZBit, kZBit, group)) continue;
                    const uint64_t zBit = uint64_t{1} << i;
                    for (int64_t q = 0; q < n4; ++q) {
                        const Entry* e = l4[q];
                        if ((e->bits[1] & zBit) == 0) continue;
                        // Neither a face corner (unmarked), x nor y (left out above).
                        const uint32_t node = e->node;
                        if (node == z) continue;
                        group[6] = node;
                        if (!test || test->Passes(0xFFu, kWBit, group)) AppendCorners(list, group);
                    }
                }
            }
        }
    };
    if (src.ListsBelow(nNode))
        search(std::true_type());
    else
        search(std::false_type());
    return KVOK;
}

}  // namespace

KVRESULT KvHexDominantMesh::GetPotentialHexNodeAroundTetFace(KvMeshHexNodeList& list, KvMeshElem3dHandle tet,
                                                             int k) const {
    return FaceCandidates(*this, RecordNeighbours{*this}, list, tet, k, nullptr);
}

KVRESULT KvMeshGetPotentialHexNodeAroundTetFace(const KvHexDominantMesh& mesh, const KvMeshNodeNeighbourTable& table,
                                                KvMeshHexNodeList& list, KvMeshElem3dHandle tet, int k,
                                                KvMeshHexGroupTest* test) {
    return FaceCandidates(mesh, TableNeighbours{table}, list, tet, k, test);
}

namespace {

// How the edge search reads a tet's corners.
struct RecordCorners {
    void operator()(KvMeshElem3dHandle, const KvMeshElem3d* r, KvMeshNodeHandle node[4]) const { r->GetNodeList(node); }
};

struct CachedCorners {
    uint64_t serial;
    void operator()(KvMeshElem3dHandle h, const KvMeshElem3d* r, KvMeshNodeHandle node[4]) const {
        t_tetCorners.Read(serial, h, r, node);
    }
};

template <typename Corners>
KVRESULT EdgeCandidates(const KvHexDominantMesh& m, const Corners& corners, KvMeshHexNodeList& list,
                        KvMeshElem3dHandle tet, int edgeIndex) {
    list.Set(0, nullptr);
    const KvMeshElem3d* r = m.GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET || edgeIndex < 0 || edgeIndex > 5) return KVOK;
    const KvMeshEdgeHandle edge = r->edge[edgeIndex];
    const KvMeshEdge* e = m.GetEdge(edge);
    if (!e || e->elem3dList.GetN() != 6 || m.IsBoundaryEdge(edge)) return KVOK;
    KvMeshNodeHandle t[4];
    corners(tet, r, t);
    // By the nodes the edge joins: the diagonal's ends A, B and the first
    // ring node.
    static constexpr int kCase[6][3] = {{1, 3, 0}, {2, 3, 1}, {0, 3, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 1}};
    const int* c = nullptr;
    for (const auto& row : kCase) {
        const KvMeshNodeHandle p = t[row[0]], q = t[row[1]];
        if ((e->node[0] == p && e->node[1] == q) || (e->node[0] == q && e->node[1] == p)) {
            c = row;
            break;
        }
    }
    if (!c) return KVOK;
    const KvMeshNodeHandle A = t[c[0]], B = t[c[1]], R0 = t[c[2]];
    KvMeshNodeHandle R[6];
    KvMeshNodeHandle D = R0;
    KvMeshElem3dHandle current = tet;
    for (int i = 0; i < 6; ++i) {
        const KvMeshElem3d* cur = m.GetElem3d(current);
        if (!cur || cur->GetType() != KVMESH_TET) return KVOK;
        KvMeshNodeHandle n[4];
        corners(current, cur, n);
        int at = -1;
        for (int k = 0; k < 4; ++k)
            if (n[k] == D) at = k;
        if (at < 0) return KVOK;
        R[i] = D;
        const KvMeshElem2d* across = m.GetElem2d(cur->face[at]);
        if (!across || across->elem3dList.GetN() != 2) return KVOK;
        if (across->elem3dList[0] == current)
            current = across->elem3dList[1];
        else if (across->elem3dList[1] == current)
            current = across->elem3dList[0];
        else
            return KVOK;
        KvMeshNodeHandle next;
        for (int k = 0; k < 4; ++k)
            if (n[k] != D && n[k] != A && n[k] != B) next = n[k];
        D = next;
    }
    if (D != R0) {
        KvErrorPrintf("KvHexDominantMesh::GetPotentialHexNodeAroundTetEdge()\n");
        KvErrorPrintf("  Error in topology table?\n");
        return KVERR;
    }
    Append(list, {R[0], R[5], A, R[1], B, R[4], R[3], R[2]});
    Append(list, {R[1], R[0], A, R[2], B, R[5], R[4], R[3]});
    return KVOK;
}

}  // namespace

KVRESULT KvHexDominantMesh::GetPotentialHexNodeAroundTetEdge(KvMeshHexNodeList& list, KvMeshElem3dHandle tet,
                                                             int edgeIndex) const {
    return EdgeCandidates(*this, RecordCorners{}, list, tet, edgeIndex);
}

KVRESULT KvMeshGetPotentialHexNodeAroundTetEdge(const KvHexDominantMesh& mesh, const KvMeshNodeNeighbourTable& table,
                                                KvMeshHexNodeList& list, KvMeshElem3dHandle tet, int edgeIndex) {
    return EdgeCandidates(mesh, CachedCorners{table.Serial()}, list, tet, edgeIndex);
}

// ---- Geometric face checks -------------------------------------------------------------------

namespace {

// The candidate searches ask with the same few angles millions of times,
// each face check of a candidate with its own in turn: a few are kept.
double CosOf(double angle) {
    struct Kept {
        double angle = 0.0, cos = 1.0;
    };
    thread_local Kept kept[4];
    thread_local unsigned next = 0;
    for (const Kept& k : kept)
        if (k.angle == angle) return k.cos;
    Kept& k = kept[next++ % 4];
    k = {angle, std::cos(angle)};
    return k.cos;
}

// Whether Normalize would refuse a vector of this square length.
bool TooShort(double sq) { return !(sq > KvTolerance * KvTolerance); }

// Where the absolute cosine between two vectors lies against a limit, told
// from their dot product and square lengths without the square roots and
// divisions of the unit vectors. The rounding of either way is some 1e-15
// on the cosine; within a far wider margin of the limit the unit vectors
// decide, as they did before, so every verdict is theirs.
class CosineBound {
public:
    enum Side { kBelow, kAbove, kNear };
    explicit CosineBound(double cosLimit) {
        constexpr double kMargin = 1e-9;
        usable_ = cosLimit - kMargin > 0.0 && cosLimit + kMargin < 1.0;
        below_ = (cosLimit - kMargin) * (cosLimit - kMargin);
        above_ = (cosLimit + kMargin) * (cosLimit + kMargin);
    }
    // sq1, sq2: square lengths that Normalize accepts.
    Side Of(double dot, double sq1, double sq2) const {
        const double q = sq1 * sq2;
        // Far from underflow and overflow, where the relative bounds hold.
        if (!usable_ || !(q < 1e280) || !(q > 1e-280)) return kNear;
        const double d2 = dot * dot;
        if (d2 < below_ * q) return kBelow;
        if (d2 > above_ * q) return kAbove;
        return kNear;
    }

private:
    bool usable_;
    double below_, above_;
};

}  // namespace

KVBOOL KvHexDominantMesh::CheckFaceWarp(int type, const KvVec3 pos[], double angle, const KvMatrix3x3* metric) {
    const int(*face)[4] = nullptr;
    const int nFace = QuadFacesOf(type, face);
    const double cosLimit = CosOf(angle);
    const CosineBound bound(cosLimit);
    for (int f = 0; f < nFace; ++f) {
        // Copied as they are made: the searches ask by the million, and a
        // default-made array is zeroed first.
        const int* q = face[f];
        KvVec3 p[4] = {pos[q[0]], pos[q[1]], pos[q[2]], pos[q[3]]};
        if (metric)
            for (KvVec3& v : p) Solve(v, metric);
        for (int d = 0; d < 2; ++d) {
            const KvVec3 &a = p[d], &b = p[d + 1], &c = p[(d + 2) % 4], &e = p[(d + 3) % 4];
            KvVec3 n1 = (b - a).Cross(c - a), n2 = (e - c).Cross(a - c);
            const double sq1 = n1.SquareLength(), sq2 = n2.SquareLength();
            if (TooShort(sq1) || TooShort(sq2)) return 0;
            const CosineBound::Side side = bound.Of(n1.Dot(n2), sq1, sq2);
            if (side == CosineBound::kBelow) return 0;
            if (side == CosineBound::kAbove) continue;
            if (!n1.Normalize() || !n2.Normalize() || std::fabs(UnitDot(n1, n2)) < cosLimit) return 0;
        }
    }
    return 1;
}

KVBOOL KvHexDominantMesh::CheckHexFaceCornerAngle(const KvVec3 pos[8], double angle, const KvMatrix3x3* metric) {
    const double cosLimit = CosOf(angle);
    if (!metric) {
        // Each of the twelve edges bounds four face corners: normalised
        // once. A side walked the other way is the same vector negated, to
        // the bit, which leaves the absolute cosine as it is.
        static constexpr auto kEdges = [] {
            struct {
                int8_t end[12][2] = {};
                int8_t side[6][4] = {};
            } t;
            int n = 0;
            for (int f = 0; f < 6; ++f)
                for (int k = 0; k < 4; ++k) {
                    const int a = kHexQuad[f][k], b = kHexQuad[f][(k + 1) % 4];
                    int e = 0;
                    while (e < n && !((t.end[e][0] == a && t.end[e][1] == b) || (t.end[e][0] == b && t.end[e][1] == a)))
                        ++e;
                    if (e == n) {
                        t.end[n][0] = static_cast<int8_t>(a);
                        t.end[n++][1] = static_cast<int8_t>(b);
                    }
                    t.side[f][k] = static_cast<int8_t>(e);
                }
            return t;
        }();
        KvVec3 edge[12];
        double sq[12];
        for (int e = 0; e < 12; ++e) {
            edge[e] = pos[kEdges.end[e][1]] - pos[kEdges.end[e][0]];
            sq[e] = edge[e].SquareLength();
            if (TooShort(sq[e])) return 0;
        }
        const CosineBound bound(cosLimit);
        for (const auto& side : kEdges.side)
            for (int k = 0; k < 4; ++k) {
                const int i = side[k], j = side[(k + 1) % 4];
                const CosineBound::Side at = bound.Of(edge[i].Dot(edge[j]), sq[i], sq[j]);
                if (at == CosineBound::kAbove) return 0;
                if (at == CosineBound::kBelow) continue;
                KvVec3 u = edge[i], v = edge[j];
                u.Normalize();
                v.Normalize();
                if (std::fabs(UnitDot(u, v)) > cosLimit) return 0;
            }
        return 1;
    }
    for (const auto& f : kHexQuad) {
        for (int k = 0; k < 4; ++k) {
            KvVec3 u = pos[f[(k + 1) % 4]] - pos[f[k]], v = pos[f[(k + 2) % 4]] - pos[f[(k + 1) % 4]];
            Solve(u, metric);
            Solve(v, metric);
            if (!u.Normalize() || !v.Normalize() || std::fabs(UnitDot(u, v)) > cosLimit) return 0;
        }
    }
    return 1;
}

KVBOOL KvHexDominantMesh::CheckFaceCornerNormal(int type, const KvVec3 pos[], double angle, const KvMatrix3x3* metric) {
    const int(*face)[4] = nullptr;
    const int nFace = QuadFacesOf(type, face);
    const double cosLimit = CosOf(angle);
    // At the default half turn no clamped cosine is under the limit: only
    // a normal too short to normalise fails.
    const bool lengthsOnly = cosLimit <= -1.0;
    for (int f = 0; f < nFace; ++f) {
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = pos[face[f][k]];
            Solve(p[k], metric);
        }
        if (lengthsOnly) {
            const KvVec3 ab = p[1] - p[0], bc = p[2] - p[1], cd = p[3] - p[2], da = p[0] - p[3];
            if (TooShort(ab.Cross(bc).SquareLength()) || TooShort(cd.Cross(da).SquareLength()) ||
                TooShort(bc.Cross(cd).SquareLength()) || TooShort(da.Cross(ab).SquareLength()))
                return 0;
            continue;
        }
        if (!CornerNormalsAgree(p[0], p[1], p[2], p[3], cosLimit)) return 0;
    }
    return 1;
}

KVBOOL KvHexDominantMesh::CheckFaceCornerNormalOfNodeList(int type, const KvMeshNodeHandle node[], double angle,
                                                          const KvMatrix3x3* metric) const {
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    if (!MakeFaceListFromNodeList(nFace, size, face, type, node)) return 1;
    const double cosLimit = std::cos(angle);
    for (int f = 0; f < nFace; ++f) {
        if (size[f] != 4) continue;
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = GetNodePosition(face[f][k]);
            Solve(p[k], metric);
        }
        if (!CornerNormalsAgree(p[0], p[1], p[2], p[3], cosLimit)) return 0;
    }
    return 1;
}
