#pragma once
// The search for hexahedra around a tet face, for callers that pass a
// group test of their own: instantiated with the test's type, the search
// calls it directly in its inner loops instead of through the virtual
// interface. Everything here only reads the mesh; its scratch is per
// thread.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_corners.h"
#include "hexmesh/node_neighbour_table.h"

namespace kvdetail {

// The face search below works on raw handle values: its many short local
// lists then cost nothing to set up.
using RawNodeList = KvArray<uint32_t, 64>;

inline bool RawHas(const uint32_t* node, int n, uint32_t g) {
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

    // Whether the tet's corners are kept: a read of it gives no message.
    bool Holds(uint64_t serial, KvMeshElem3dHandle h) const {
        return serial == serial_ && entry_ && entry_[h.Get() & (kSize - 1)].tag == h.Get() + uint64_t{1};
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
inline thread_local TetCornerCache t_tetCorners;

// Neighbour lists read from a table built beforehand for a pass that asks
// for them many times.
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
    int64_t Most() const { return t.Most(); }
};

inline uint64_t RawMaskOf(const RawNodeList& list) {
    uint64_t mask = 0;
    for (uint32_t g : list) mask |= uint64_t{1} << (g & 63u);
    return mask;
}

inline bool RawInList(const RawNodeList& list, uint64_t mask, uint32_t g) {
    return (mask & (uint64_t{1} << (g & 63u))) != 0 && RawHas(list.GetArray(), static_cast<int>(list.GetN()), g);
}

// The entries of `from` other than b that are in `to`, in the order of `from`.
inline void RawCommon(RawNodeList& list, const RawNodeList& from, const RawNodeList& to, uint32_t b, uint64_t toMask) {
    list.Set(0, nullptr);
    for (uint32_t g : from)
        if (g != b && RawInList(to, toMask, g)) list.Append(g);
}

inline void AppendCorners(KvMeshHexNodeList& list, const uint32_t (&node)[8]) {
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
        // Either form, for loops that know at compile time which applies.
        template <bool kBelow>
        int64_t GetAs(uint32_t g) const {
            return kBelow ? GetBelow(g) : Get(g);
        }
        template <bool kBelow>
        void SetAs(uint32_t g, uint32_t value) {
            if constexpr (kBelow)
                SetBelow(g, value);
            else
                Set(g, value);
        }
        // The marks of nodes below the nNode the use began with, as plain
        // values for a caller that keeps a use across calls.
        struct Below {
            uint32_t* data;
            uint32_t base;
            uint32_t span;
            int64_t Get(uint32_t g) const {
                const uint32_t v = data[g] - base;
                return v < span ? static_cast<int64_t>(v) : -1;
            }
            void Set(uint32_t g, uint32_t value) const { data[g] = base + value; }
        };
        Below AsBelow() const { return {data_, base_, span_}; }
        // Whether no use has begun since this one (its marks still stand).
        bool IsCurrent() const { return owner_.begun_ == begun_ && owner_.data_ == data_; }
        // The array as it is after a copy of this use grew it.
        void Refresh() {
            data_ = owner_.data_;
            size_ = owner_.size_;
        }

    private:
        friend class NodeMarks;
        Use(NodeMarks& owner)
            : owner_(owner), data_(owner.data_), size_(owner.size_), base_(owner.base_), span_(owner.span_),
              begun_(owner.begun_) {}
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
        uint64_t begun_;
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
        ++begun_;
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
    uint64_t begun_ = 0;  // uses begun
};
inline thread_local NodeMarks t_nodeMarks;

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
    // Whether a node is joined to some y and some z, and to which (yBits,
    // zBits). A copy in the caller's locals, as NodeMarks::Use.
    struct Reader {
        NodeMarks::Use use;
        const Entry* entry;
        bool operator()(uint32_t node, uint64_t& yBits, uint64_t& zBits) const {
            const int64_t at = use.template GetAs<kBelow>(node);
            if (at < 0) return false;
            yBits = entry[at].bits[0];
            zBits = entry[at].bits[1];
            return yBits != 0 && zBits != 0;
        }
    };
    Reader Read() const { return {use_, entry_.GetArray()}; }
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
                } else {
                    use_.template SetAs<kBelow>(g, static_cast<uint32_t>(n));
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
    int64_t Get(uint32_t g) const { return use_.template GetAs<kBelow>(g); }
    NodeMarks::Use use_;
    KvArray<Entry, 128> entry_;
    bool ok_ = true;
};

// The same as CornerCandidateTable for the many faces whose y's and z's
// take kBits bits or fewer together: each mark holds the node's y bits
// and, above them, its z bits, so that no entries are written.
template <bool kBelow>
class PackedCornerCandidates {
public:
    static constexpr int64_t kBits = 16;
    template <typename Source>
    PackedCornerCandidates(const Source& src, const RawNodeList& l2, const RawNodeList& l3, NodeMarks& marks,
                           int64_t nNode)
        : use_(marks.Begin(nNode, uint32_t{1} << (l2.GetN() + l3.GetN()))), nY_(static_cast<int>(l2.GetN())) {
        // The marks in a local: a mark stored could otherwise be the use's
        // base or span, read again at every look-up.
        NodeMarks::Use use = use_;
        auto get = [&use](uint32_t g) { return use.template GetAs<kBelow>(g); };
        auto set = [&use](uint32_t g, uint32_t value) { use.template SetAs<kBelow>(g, value); };
        for (int64_t j = 0; j < l2.GetN(); ++j) {
            const uint32_t bit = uint32_t{1} << j;
            src.ForEach(src.Find(l2[j]), l2[j], [&](uint32_t g) {
                const int64_t v = get(g);
                set(g, (v >= 0 ? static_cast<uint32_t>(v) : 0u) | bit);
            });
        }
        // A node no y is joined to is no w whatever z it meets.
        for (int64_t i = 0; i < l3.GetN(); ++i) {
            const uint32_t bit = uint32_t{1} << (nY_ + i);
            src.ForEach(src.Find(l3[i]), l3[i], [&](uint32_t g) {
                const int64_t v = get(g);
                if (v >= 0) set(g, static_cast<uint32_t>(v) | bit);
            });
        }
        // The copy may have grown the array.
        if constexpr (!kBelow) use_.Refresh();
    }
    bool Ok() const { return true; }
    // As CornerCandidateTable::Reader.
    struct Reader {
        NodeMarks::Use use;
        int64_t yMask;
        int nY;
        bool operator()(uint32_t node, uint64_t& yBits, uint64_t& zBits) const {
            const int64_t v = use.template GetAs<kBelow>(node);
            // Only nodes joined to a y take z bits.
            if (v <= yMask) return false;
            yBits = static_cast<uint64_t>(v & yMask);
            zBits = static_cast<uint64_t>(v) >> nY;
            return true;
        }
    };
    Reader Read() const { return {use_, (int64_t{1} << nY_) - 1, nY_}; }
    void Unmark(uint32_t node) {
        if (use_.Get(node) >= 0) use_.Set(node, 0);
    }

private:
    NodeMarks::Use use_;
    int nY_;
};

// What the first three faces of a tet share. Their third corner c is the
// tet's corner 3 in each, so the y's of one face are the z's of another:
// each the common neighbours of corner 3 and one of corners 0 to 2, less
// the tet's corners, in that corner's order. The lists are worked out once
// per tet, and the marks of those nodes' neighbours once per list, for all
// three faces, instead of once per face and side. Kept on each thread for
// the last tet asked about.
class TetRings {
public:
    // Face k's corners a and b among the tet's (c is corner 3).
    static constexpr int kA[3] = {2, 0, 1}, kB[3] = {1, 2, 0};
    // The lists of face k < 3 of the tet of corners t, as the face search
    // makes them (l1: x's, l2: y's, l3: z's, n2 and n3 the counts with the
    // nodes left out); false when they cannot be made.
    bool Lists(const TableNeighbours& src, KvMeshElem3dHandle tet, const KvMeshNodeHandle t[4], int64_t nNode,
               int k, RawNodeList& l1, RawNodeList& l2, RawNodeList& l3, int64_t& n2, int64_t& n3) {
        if (serial_ != src.t.Serial() || tet_ != tet.Get() || !ok_) Make(src, tet, t, nNode);
        if (!ok_) return false;
        const int a = kA[k], b = kB[k];
        if (!Copy(l1, edge_[k], nEdge_[k]) || !Copy(l2, ring_[a], nRing_[a]) || !Copy(l3, ring_[b], nRing_[b]))
            return false;
        n2 = count_[a];
        n3 = count_[b];
        return true;
    }
    // The marks of the neighbours of face k's y's and z's, as
    // PackedCornerCandidates has them; Ok() false when the three lists take
    // more bits than the marks hold.
    class Table {
    public:
        bool Ok() const { return ok; }
        void Unmark(uint32_t) {}  // the tet's corners are unmarked as the lists are marked
        struct Reader {
            NodeMarks::Use::Below marks;
            int yOff, zOff;
            uint64_t yMask, zMask;  // in place
            bool operator()(uint32_t node, uint64_t& yBits, uint64_t& zBits) const {
                const int64_t v = marks.Get(node);
                if (v < 0 || (v & yMask) == 0 || (v & zMask) == 0) return false;
                yBits = (static_cast<uint64_t>(v) & yMask) >> yOff;
                zBits = (static_cast<uint64_t>(v) & zMask) >> zOff;
                return true;
            }
        };
        Reader Read() const { return reader; }
        bool ok;
        Reader reader;
    };
    Table Marks(const TableNeighbours& src, int64_t nNode, int k) {
        Table w{false, {}};
        const int64_t total = nRing_[0] + nRing_[1] + nRing_[2];
        if (total > kBits) return w;
        if (!use_ || !use_->IsCurrent()) {
            use_.emplace(t_nodeMarks.Begin(nNode, uint32_t{1} << total));
            marked_ = 0;
        }
        const NodeMarks::Use::Below marks = use_->AsBelow();
        const int a = kA[k], b = kB[k];
        for (int u : {a, b}) {
            if ((marked_ & 1u << u) != 0) continue;
            marked_ |= 1u << u;
            const int off = Offset(u);
            for (int j = 0; j < nRing_[u]; ++j) {
                const uint32_t bit = uint32_t{1} << (off + j);
                for (uint32_t g : src.t.Of(ring_[u][j])) {
                    const int64_t v = marks.Get(g);
                    marks.Set(g, (v >= 0 ? static_cast<uint32_t>(v) : 0u) | bit);
                }
            }
            // No group takes a face corner for w.
            for (uint32_t g : corner_)
                if (marks.Get(g) >= 0) marks.Set(g, 0);
        }
        w.ok = true;
        w.reader = {marks, Offset(a), Offset(b), ((uint64_t{1} << nRing_[a]) - 1) << Offset(a),
                    ((uint64_t{1} << nRing_[b]) - 1) << Offset(b)};
        return w;
    }

private:
    // Bits the three lists may take together: each mark use takes a run of
    // 2^kBits of the marks' values.
    static constexpr int64_t kBits = 20;
    int Offset(int u) const {
        int off = 0;
        for (int i = 0; i < u; ++i) off += nRing_[i];
        return off;
    }
    static bool Copy(RawNodeList& to, const uint32_t* from, int n) {
        if (!to.Alloc(n, 0)) return false;
        std::copy(from, from + n, to.begin());
        return true;
    }
    void Make(const TableNeighbours& src, KvMeshElem3dHandle tet, const KvMeshNodeHandle t[4], int64_t nNode) {
        serial_ = src.t.Serial();
        tet_ = tet.Get();
        use_.reset();
        ok_ = false;
        // The lists live in place: no node has more neighbours than they hold.
        if (src.Most() < 0 || src.Most() > kMost) return;
        KvMeshNodeNeighbourTable::Span s[4];
        for (int i = 0; i < 4; ++i) {
            corner_[i] = t[i].Get();
            s[i] = src.t.Of(corner_[i]);
        }
        // Bit u: a neighbour of corner u; bit 3: of corner 3.
        const NodeMarks::Use::Below marks = t_nodeMarks.Begin(nNode, 16).AsBelow();
        for (uint32_t g : s[3]) marks.Set(g, 8u);
        for (int u = 0; u < 3; ++u)
            for (uint32_t g : s[u]) {
                const int64_t v = marks.Get(g);
                marks.Set(g, (v >= 0 ? static_cast<uint32_t>(v) : 0u) | 1u << u);
            }
        for (int u = 0; u < 3; ++u) {
            // The face whose a is corner u, and its b.
            const int f = (u + 1) % 3;
            const uint32_t b = corner_[kB[f]], bBit = 1u << kB[f];
            // The other two of corners 0 to 2.
            const uint32_t p = corner_[(u + 1) % 3], q = corner_[(u + 2) % 3], c = corner_[3];
            uint32_t* const ring = ring_[u];
            uint32_t* const edge = edge_[f];
            int nRing = 0, nEdge = 0, count = 0;
            for (uint32_t g : s[u]) {
                const uint32_t v = static_cast<uint32_t>(marks.Get(g));
                if ((v & 8u) != 0 && g != c) {
                    ++count;
                    if (g != p && g != q) ring[nRing++] = g;
                }
                if ((v & bBit) != 0 && g != b) edge[nEdge++] = g;
            }
            nRing_[u] = nRing;
            nEdge_[f] = nEdge;
            count_[u] = count;
        }
        ok_ = true;
    }
    static constexpr int64_t kMost = 64;
    uint64_t serial_ = 0;
    uint32_t tet_ = KVMESH_NULL_HANDLE;
    bool ok_ = false;
    uint32_t corner_[4] = {};
    uint32_t ring_[3][kMost], edge_[3][kMost];
    int nRing_[3] = {}, nEdge_[3] = {};
    int64_t count_[3] = {};
    std::optional<NodeMarks::Use> use_;
    uint32_t marked_ = 0;
};
inline thread_local TetRings t_tetRings;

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

// A test's Passes on places known at compile time: through its PassesAs
// when it has one, which then need not tell the search's calls apart.
template <uint32_t kKnown, uint32_t kAdded, typename Test>
bool TestPasses(Test* test, const uint32_t group[8]) {
    if constexpr (requires { test->template PassesAs<kKnown, kAdded>(group); })
        return test->template PassesAs<kKnown, kAdded>(group);
    else
        return test->Passes(kKnown, kAdded, group);
}

// Whether the side of a group on places q0..q3 may pass, for a test that
// tells (SideMayPass): one that fails refuses every group with the same
// nodes there.
template <int q0, int q1, int q2, int q3, typename Test>
bool SideMayPass(const Test* test, const uint32_t group[8]) {
    if constexpr (requires { test->template SideMayPass<q0, q1, q2, q3>(group); })
        return !test || test->template SideMayPass<q0, q1, q2, q3>(group);
    else
        return true;
}

// Test: KvMeshHexGroupTest or a type with the same Passes (and maybe PassesAs
// and SideMayPass).
template <typename Source, typename Test>
KVRESULT FaceCandidates(const KvHexDominantMesh& m, const Source& src, KvMeshHexNodeList& list,
                        KvMeshElem3dHandle tet, int k, Test* test) {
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
    constexpr uint32_t kXYBits = 1u << 2 | 1u << 7, kYBit = 1u << 7, kZBit = 1u << 5, kWBit = 1u << 6;
    if (test && !TestPasses<kFaceBits, kFaceBits>(test, group)) return KVOK;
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
    // The first three faces of a tet share their lists and marks.
    bool shared = false;
    if constexpr (std::is_same_v<Source, TableNeighbours>)
        shared = k < 3 && src.ListsBelow(nNode) && t_tetRings.Lists(src, tet, t, nNode, k, l1, l2, l3, n2, n3);
    if (!shared && (!l1.Alloc(na.GetN(), 0) || !l2.Alloc(na.GetN(), 0) || !l3.Alloc(nb.GetN(), 0))) return KVOK;
    // The marks need no check per look-up when the lists vouch for their values.
    auto commonLists = [&]<bool kBelow>(std::bool_constant<kBelow>) {
        uint32_t* const x1 = l1.GetArray();
        uint32_t* const x2 = l2.GetArray();
        uint32_t* const x3 = l3.GetArray();
        int64_t k1 = 0, k2 = 0, k3 = 0;
        NodeMarks::Use marks = t_nodeMarks.Begin(nNode, 4);
        auto get = [&marks](uint32_t g) { return marks.template GetAs<kBelow>(g); };
        auto set = [&marks](uint32_t g, uint32_t value) { marks.template SetAs<kBelow>(g, value); };
        for (uint32_t g : nc) set(g, 2u);
        // b's neighbours give the z's as they are marked.
        for (uint32_t g : nb) {
            const int64_t mark = get(g);
            if (mark >= 0 && g != c) {
                ++n3;
                if (g != P && g != a) x3[k3++] = g;
            }
            set(g, mark >= 0 ? 3u : 1u);
        }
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
        l1.Alloc(k1, 1);
        l2.Alloc(k2, 1);
        l3.Alloc(k3, 1);
    };
    if (!shared) {
        if (src.ListsBelow(nNode))
            commonLists(std::true_type());
        else
            commonLists(std::false_type());
    }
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
    auto sideRefuses = [&group, test]<int q0, int q1, int q2, int q3>(int place, uint32_t node) {
        uint32_t probe[8];
        std::copy(group, group + 8, probe);
        probe[place] = node;
        return !SideMayPass<q0, q1, q2, q3>(test, probe);
    };
    // The side P b x a holds the face's corners and x alone: the x's whose
    // side fails give no group, nor do the face's corners, and a face left
    // with no x needs no marks.
    {
        int64_t kept = 0;
        for (int64_t i = 0; i < l1.GetN(); ++i) {
            const uint32_t x = l1[i];
            if (RawHas(corner, 4, x) || sideRefuses.template operator()<0, 1, 2, 3>(2, x)) continue;
            l1[kept++] = x;
        }
        if (kept == 0) return KVOK;
        l1.Alloc(kept, 1);
    }
    auto search = [&]<typename Table>(Table& w) {
        if (!w.Ok()) return;
        // No group takes a face corner for w.
        for (uint32_t g : corner) w.Unmark(g);
        // A bound on x's neighbours: the table's, when the lists it sizes
        // stay in their own room.
        int64_t most = src.Most();
        if (most < 0 || most > 64) {
            most = 0;
            for (uint32_t x : l1) most = std::max(most, Source::Count(src.Find(x)));
        }
        struct W {
            uint32_t node;
            uint64_t yBits, zBits;
        };
        KvArray<W, 64> l5;
        // The w's refused with one y whatever the z, left out until the next y.
        KvArray<int64_t, 64> back;
        if (!back.Alloc(most, 0) || !l5.Alloc(most, 0)) return;
        const typename Table::Reader find = w.Read();
        // The bit of a node among the z's, 0 when it is none: a z cannot be
        // the group's x or y.
        const uint64_t l3Mask = RawMaskOf(l3);
        auto zBitOf = [&l3, l3Mask](uint32_t g) {
            if ((l3Mask >> (g & 63u) & 1u) == 0) return uint64_t{0};
            for (int64_t i = 0; i < l3.GetN(); ++i)
                if (l3[i] == g) return uint64_t{1} << i;
            return uint64_t{0};
        };
        uint64_t zOfY[64];
        for (int64_t j = 0; j < l2.GetN(); ++j) zOfY[j] = zBitOf(l2[j]);
        // The z's the test refused with a y whatever the x: asked again for
        // every x, they would be refused again.
        uint64_t refusedWithY[64];
        std::fill(refusedWithY, refusedWithY + l2.GetN(), uint64_t{0});
        // The y's and z's whose sides with the face's corners (P a y c, b P c
        // z) have been asked about, and those that failed: they fail every
        // group.
        uint64_t yAsked = 0, yRefused = 0, zAsked = 0, zRefused = 0;
        constexpr uint32_t kX = 1u << 2, kY = 1u << 7, kZ = kZBit;
        for (uint32_t x : l1) {
            const uint64_t zNotX = ~zBitOf(x);
            // The neighbours of x that could be w for some y and some z, in
            // x's order: the pairs below read these alone. A w among the nodes
            // already taken gives nothing: left out, it cannot call up a z
            // either.
            int64_t n5 = 0;
            uint64_t yAny = 0;
            // The z's joined to some w: a y whose z's are all left out below
            // gets no list of w's.
            uint64_t zNear = 0;
            src.ForEach(src.Find(x), x, [&](uint32_t g) {
                uint64_t yBits, zBits;
                if (find(g, yBits, zBits) && g != x) {
                    l5[n5++] = {g, yBits, zBits};
                    yAny |= yBits;
                    zNear |= zBits;
                }
            });
            // The z's refused with this x whatever the y.
            uint64_t refusedWithX = 0;
            // Whether the test has been told this x: the calls after tell it
            // the y alone, so that what it keeps of x holds.
            bool xTold = false;
            for (; yAny != 0; yAny &= yAny - 1) {
                const int64_t j = std::countr_zero(yAny);
                const uint32_t y = l2[j];
                // The lists leave out the other corners a y, z or w could be;
                // a is there for a node listed among its own neighbours.
                if (y == x || y == a) continue;
                const uint64_t yBit = uint64_t{1} << j;
                if ((yRefused & yBit) != 0) continue;
                // The z's left out below for every w.
                const uint64_t zKept = zNotX & ~zOfY[j] & ~refusedWithX & ~refusedWithY[j] & ~zRefused;
                if ((zNear & zKept) == 0) continue;
                if ((yAsked & yBit) == 0) {
                    yAsked |= yBit;
                    if (sideRefuses.template operator()<0, 3, 7, 4>(7, y)) {
                        yRefused |= yBit;
                        continue;
                    }
                }
                // Only a z joined to one of the w's can give a candidate.
                uint64_t zAny = 0;
                for (int64_t q = 0; q < n5; ++q) {
                    const W& e = l5[q];
                    if ((e.yBits & yBit) != 0 && e.node != y) zAny |= e.zBits;
                }
                // Most pairs give no group: the test, dearer than the bits, waits.
                zAny &= zKept;
                group[2] = x;
                group[7] = y;
                if (zAny != 0 && test) {
                    const bool passes = xTold ? TestPasses<kFaceBits | kXYBits, kYBit>(test, group)
                                              : TestPasses<kFaceBits | kXYBits, kXYBits>(test, group);
                    xTold = true;
                    if (!passes) continue;
                }
                int64_t nBack = 0;
                for (; zAny != 0; zAny &= zAny - 1) {
                    const int i = std::countr_zero(zAny);
                    const uint32_t z = l3[i];
                    if (z == x || z == y || z == b) continue;
                    const uint64_t zBit = uint64_t{1} << i;
                    if ((zAsked & zBit) == 0) {
                        zAsked |= zBit;
                        if (sideRefuses.template operator()<1, 0, 4, 5>(5, z)) {
                            zRefused |= zBit;
                            continue;
                        }
                    }
                    group[5] = z;
                    if (test && !TestPasses<kFaceBits | kXYBits | kZBit, kZBit>(test, group)) {
                        const uint32_t on = test->RefusedOn();
                        if ((on & kY) == 0) refusedWithX |= zBit;
                        if ((on & kX) == 0) refusedWithY[j] |= zBit;
                        continue;
                    }
                    for (int64_t q = 0; q < n5; ++q) {
                        W& e = l5[q];
                        if ((e.yBits & yBit) == 0 || (e.zBits & zBit) == 0) continue;
                        // Neither a face corner (unmarked) nor x (left out above).
                        const uint32_t node = e.node;
                        if (node == y || node == z) continue;
                        group[6] = node;
                        if (!test || TestPasses<0xFFu, kWBit>(test, group)) {
                            AppendCorners(list, group);
                            continue;
                        }
                        // A w refused whatever the z is refused with the
                        // z's to come, and with the y's to come too when
                        // the y did not count either; one refused with
                        // this z whatever the y, with the y's to come.
                        const uint32_t on = test->RefusedOn();
                        if ((on & kZ) == 0 && (on & kY) == 0) {
                            e.yBits = 0;
                        } else if ((on & kZ) == 0) {
                            e.yBits &= ~yBit;
                            back[nBack++] = q;
                        } else if ((on & kY) == 0) {
                            e.zBits &= ~zBit;
                        }
                    }
                }
                for (int64_t k = 0; k < nBack; ++k) l5[back[k]].yBits |= yBit;
            }
        }
    };
    // The marks need no check per look-up when the lists vouch for their values.
    auto searchWith = [&]<bool kBelow>(std::bool_constant<kBelow>) {
        if (l2.GetN() + l3.GetN() <= PackedCornerCandidates<kBelow>::kBits) {
            PackedCornerCandidates<kBelow> w(src, l2, l3, t_nodeMarks, nNode);
            search(w);
        } else {
            CornerCandidateTable<kBelow> w(src, l2, l3, t_nodeMarks, nNode);
            search(w);
        }
    };
    if constexpr (std::is_same_v<Source, TableNeighbours>) {
        if (shared) {
            TetRings::Table w = t_tetRings.Marks(src, nNode, k);
            if (w.Ok()) {
                search(w);
                return KVOK;
            }
        }
    }
    if (src.ListsBelow(nNode))
        searchWith(std::true_type());
    else
        searchWith(std::false_type());
    return KVOK;
}

}  // namespace kvdetail

// KvMeshGetPotentialHexNodeAroundTetFace with a test of a type known at the
// call: final, or with a Passes of its own.
template <typename Test>
KVRESULT KvMeshGetPotentialHexNodeAroundTetFaceWith(const KvHexDominantMesh& mesh,
                                                    const KvMeshNodeNeighbourTable& table, KvMeshHexNodeList& list,
                                                    KvMeshElem3dHandle tet, int k, Test& test) {
    return kvdetail::FaceCandidates(mesh, kvdetail::TableNeighbours{table}, list, tet, k, &test);
}
