// The search phase of the tet-to-hex conversion: every live element is
// examined on one of nThread threads, each thread filling its own candidate
// store, while shared tables of published candidates keep a hexahedron that
// an earlier element proposed from being stored again. A copy that two
// threads keep because they met the same hexahedron at once is dropped after
// the join in favour of the earlier element's, so the candidates are the same
// for any thread count.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/interrupt.h"
#include "foundation/parallel.h"
#include "hexgen/tet_to_hdom_converter.h"
#include "hexmesh/candidate_face_tests.h"
#include "hexmesh/face_candidate_search.h"
#include "hexmesh/mesh_corners.h"
#include "hexmesh/node_neighbour_table.h"
#include "meshopt/mesh_quality.h"

namespace {

using Candidate = KvTetToHdomConverter::HexCandidate;

using DuplicateTable = KvTetToHdomConverter::DuplicateTable;

// The shard of a hexahedron: from the hash of its node set.
int ShardOf(uint64_t hash) {
    return static_cast<int>((hash * 0x9E3779B97F4A7C15ull) >> 58) & (KvTetToHdomConverter::DuplicateShards::kShard - 1);
}

// Whether the table holds the same hexahedron for an element before rank.
bool HasEarlierCopy(const DuplicateTable& table, uint64_t hash, const KvMeshNodeHandle node[8], int32_t rank) {
    return table.Any(hash, [node, rank](const Candidate* other) {
        return other->elemRank < rank && KvTetToHdomConverter::IsSameHexCandidate(other->node, node);
    });
}

// The same, under the shard's lock while other threads publish.
bool HasEarlierCopy(KvTetToHdomConverter::DuplicateShards& shards, const KvMeshNodeHandle node[8], int32_t rank) {
    const uint64_t hash = DuplicateTable::HashOf(node);
    const int s = ShardOf(hash);
    std::lock_guard<std::mutex> hold(shards.shard[s].lock);
    return HasEarlierCopy(shards.shard[s].table, hash, node, rank);
}

// The hexahedra this thread has published lately, by a hash of their node
// set: many copies a search meets were published by elements just before
// on the same thread, which this tells without the shard's lock, and
// before the face checks. What it finds the shared tables hold too; what
// it misses they still answer. Kept for one search (its corner epoch).
class RecentlyPublished {
public:
    void Begin(uint64_t epoch) {
        if (epoch == epoch_) return;
        std::fill(std::begin(entry_), std::end(entry_), Entry{0, nullptr});
        epoch_ = epoch;
    }
    // A copy of the same nodes kept for an earlier element stays: it
    // answers for more of the elements to come.
    void Add(const Candidate* c) {
        const uint64_t h = HashOf(c->node);
        Entry& e = entry_[SlotOf(h)];
        if (e.c && e.hash == h && e.c->elemRank < c->elemRank) return;
        e = {h, c};
    }
    // Whether a copy this thread published for an element before rank is here.
    bool HasEarlierCopy(const KvMeshNodeHandle node[8], int32_t rank) const {
        const uint64_t h = HashOf(node);
        const Entry& e = entry_[SlotOf(h)];
        return e.c && e.hash == h && e.c->elemRank < rank && KvTetToHdomConverter::IsSameHexCandidate(e.c->node, node);
    }

private:
    static constexpr int kBits = 11;
    struct Entry {
        uint64_t hash;
        const Candidate* c;
    };
    static uint64_t HashOf(const KvMeshNodeHandle node[8]) { return DuplicateTable::HashOf(node); }
    static uint32_t SlotOf(uint64_t h) { return static_cast<uint32_t>((h * 0xD6E8FEB86659FD93ull) >> (64 - kBits)); }
    uint64_t epoch_ = 0;
    Entry entry_[1u << kBits] = {};
};

RecentlyPublished& ThreadRecentlyPublished(uint64_t epoch) {
    thread_local std::unique_ptr<RecentlyPublished> recent(new RecentlyPublished());
    recent->Begin(epoch);
    return *recent;
}

// The hexahedron's corner rows as the geometry's table has them, for code
// that fixes its corners at compile time. Used only while they agree with
// the table as probed.
constexpr int kHexCornerRows[8][3] = {{3, 1, 4}, {2, 5, 0}, {6, 1, 3}, {0, 7, 2},
                                      {7, 0, 5}, {6, 4, 1}, {5, 2, 7}, {3, 4, 6}};

constexpr uint32_t PlacesOf(int c) {
    return 1u << c | 1u << kHexCornerRows[c][0] | 1u << kHexCornerRows[c][1] | 1u << kHexCornerRows[c][2];
}
// The corners all of whose places are in the set, and those that read one.
constexpr uint32_t CornersWithin(uint32_t set) {
    uint32_t corners = 0;
    for (int c = 0; c < 8; ++c) corners |= (PlacesOf(c) & set) == PlacesOf(c) ? 1u << c : 0u;
    return corners;
}
constexpr uint32_t CornersTouching(uint32_t set) {
    uint32_t corners = 0;
    for (int c = 0; c < 8; ++c) corners |= (PlacesOf(c) & set) != 0 ? 1u << c : 0u;
    return corners;
}

// The three nodes whose edge vectors give the Jacobian at each corner of a
// hexahedron, read off the geometry's own table once by probing it with
// positions that tell the nodes apart.
struct CornerRows {
    int nb[8][3];
    // Whether they are kHexCornerRows.
    bool fixed;
    // The places each corner reads.
    uint32_t places[8];
    // By a set of places: the corners all of whose four places are in it,
    // and those that read one of them.
    uint8_t within[256];
    uint8_t touching[256];
};

const CornerRows& HexCornerRows() {
    static const CornerRows rows = [] {
        CornerRows r{};
        KvVec3 pos[8];
        for (int i = 0; i < 8; ++i) pos[i] = KvVec3(i, i * i, 1.0);
        for (int c = 0; c < 8; ++c) {
            KvVec3 edge[3];
            KvHexDominantMesh::ComputeEdgeVectorAtCorner(edge, KVMESH_HEX, pos, c);
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 8; ++i)
                    if (pos[c] + edge[k] == pos[i]) r.nb[c][k] = i;
        }
        r.fixed = true;
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 3; ++k) r.fixed = r.fixed && r.nb[c][k] == kHexCornerRows[c][k];
        for (uint32_t set = 0; set < 256; ++set) {
            r.within[set] = r.touching[set] = 0;
            for (int c = 0; c < 8; ++c) {
                uint32_t mask = 1u << c;
                for (int k = 0; k < 3; ++k) mask |= 1u << r.nb[c][k];
                r.places[c] = mask;
                if ((mask & set) == mask) r.within[set] |= static_cast<uint8_t>(1u << c);
                if ((mask & set) != 0) r.touching[set] |= static_cast<uint8_t>(1u << c);
            }
        }
        return r;
    }();
    return rows;
}

// The unit vectors along directed edges, kept in a small table per thread
// that forgets on collision. Corners seldom repeat from one group to the
// next (the face search meets a corner with its neighbours in one order
// once), but their edges do: a few tens of thousands of edges serve
// millions of corners. The table holds for its epoch only: one search of
// one mesh.
struct EdgeMemo {
    // An empty entry is the edge between two null nodes, whose vector is
    // indeed zero: no look needs telling it apart.
    static constexpr uint64_t kEmpty = uint64_t{KVMESH_NULL_HANDLE} << 32 | KVMESH_NULL_HANDLE;
    struct Entry {
        uint64_t key = kEmpty;  // from << 32 | to
        KvVec3 unit;
    };
    static constexpr int kBits = 13;
    uint64_t epoch = 0;
    bool readNotLive = false;  // in this epoch
    Entry entry[1u << kBits];

    void Begin(uint64_t e) {
        if (epoch == e) return;
        std::fill(std::begin(entry), std::end(entry), Entry());
        epoch = e;
        readNotLive = false;
    }
};

EdgeMemo& ThreadEdgeMemo() {
    thread_local std::unique_ptr<EdgeMemo> memo(new EdgeMemo());
    return *memo;
}

uint64_t NewCornerEpoch() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// The quality test refuses a candidate whose Jacobian at any corner is
// under the threshold, and a corner's Jacobian reads four nodes alone. The
// face search asks as it fixes nodes, so that it never lists the groups a
// failing corner refuses.
class CornerVerdicts final : public KvMeshHexGroupTest {
public:
    // epoch 0: a new one.
    CornerVerdicts(const KvHexDominantMesh* mesh, const KvHdomCandidateThreshold& threshold, uint64_t epoch)
        : mesh_(mesh), threshold_(threshold.scaledJacobian), warpAngle_(threshold.quadSourceDihedralAngle),
          warpCos_(std::cos(warpAngle_)),
          rows_(HexCornerRows()), memo_(ThreadEdgeMemo()),
          epoch_(epoch != 0 ? epoch : NewCornerEpoch()), fixed_(rows_.fixed) {
        memo_.Begin(epoch_);
    }
    // The face search tells which places it has just set: the corners off
    // them keep their values, and a group that passes whole has had all
    // eight judged. It is kept with its score for Pass. The face search
    // calls it directly with the places as constants: inlined there, the
    // choice of kind folds away and each call site calls its own kind's
    // judge, which is not inlined (in the search's loops it would crowd
    // their registers).
    [[gnu::always_inline]] bool Passes(uint32_t known, uint32_t added, const uint32_t node[8]) override {
        // The face search's four kinds of call: in each, the corners to
        // judge and their rows are constants, with no loop over a table.
        constexpr uint32_t kFace = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 4, kXY = 1u << 2 | 1u << 7;
        constexpr uint32_t kZ = 1u << 5, kW = 1u << 6;
        if (fixed_) {
            if (known == kFace && added == kFace) return PassesKind<kFace, kFace>(node);
            if (known == (kFace | kXY) && added == kXY) return PassesKind<kFace | kXY, kXY>(node);
            if (known == (kFace | kXY | kZ) && added == kZ) return PassesKind<kFace | kXY | kZ, kZ>(node);
            if (known == 0xFFu && added == kW) return PassesKind<0xFFu, kW>(node);
        }
        return PassesAny(known, added, node);
    }
    // Passes for a caller that fixes the places at compile time.
    template <uint32_t kKnown, uint32_t kAdded>
    [[gnu::noinline]] bool PassesAs(const uint32_t node[8]) {
        if (rows_.fixed) return PassesAt<kKnown, kAdded>(node);
        return PassesAny(kKnown, kAdded, node);
    }
    // A refusal comes from one corner, which reads its four places alone.
    uint32_t RefusedOn() const override { return refusedOn_; }
    // Whether the side on places q0 q1 q2 q3, in this order, passes the warp
    // check that the face checks make of every side: when it fails, so do
    // all groups with the same nodes there, and the face search need not
    // list them. A node not live is left to the face checks, whose read of
    // it gives the message.
    template <int q0, int q1, int q2, int q3>
    bool SideMayPass(const uint32_t node[8]) const {
        const KvMeshNodeHandle at[4] = {KvMeshNodeHandle(node[q0]), KvMeshNodeHandle(node[q1]),
                                        KvMeshNodeHandle(node[q2]), KvMeshNodeHandle(node[q3])};
        // Each record found once, for its state and its position.
        const KvMeshNode* r[4];
        for (int i = 0; i < 4; ++i) {
            const KvMeshNodeHandle h = at[i];
            if (h.IsNull() || !mesh_->nodeStore.InRange(h)) return true;
            r[i] = mesh_->nodeStore.Slot(h);
            if (!mesh_->nodeStore.IsLiveState(r[i]->state)) return true;
        }
        const KvVec3 p[4] = {r[0]->pos, r[1]->pos, r[2]->pos, r[3]->pos};
        const bool passes = KvHexDominantMesh::CheckQuadWarpAtCos(p, warpCos_);
#ifdef KVMESH_CHECK_SIDE_REFUSALS
        // Any hexahedron with the side refused fails the face checks' warp test.
        if (!passes) {
            KvVec3 hex[8];
            for (int i = 0; i < 8; ++i)
                if (mesh_->nodeStore.IsLive(KvMeshNodeHandle(node[i]))) hex[i] = PosOf(KvMeshNodeHandle(node[i]));
            constexpr int place[4] = {q0, q1, q2, q3};
            for (int i = 0; i < 4; ++i) hex[place[i]] = p[i];
            if (KvHexDominantMesh::CheckFaceWarp(KVMESH_HEX, hex, warpAngle_, nullptr)) {
                std::fprintf(stderr, "the search refused a side (%d %d %d %d) that the warp check passes\n", q0, q1,
                             q2, q3);
                std::abort();
            }
        }
#endif
        return passes;
    }
    // The face search is to list the groups of another face.
    void NewList() {
        judged_ = 0;
        rowKnown_ = 0;
        passed_.Set(0, nullptr);
        next_ = 0;
    }
    // All eight corners pass; score gets the smallest of their Jacobians as
    // the quality measure folds them.
    bool Pass(const KvMeshNodeHandle node[8], double& score) {
        uint32_t raw[8];
        for (int i = 0; i < 8; ++i) raw[i] = node[i].Get();
        // The list holds the groups that passed whole in the same order.
        if (next_ < passed_.GetN() && std::equal(raw, raw + 8, passed_[next_].node)) {
            score = passed_[next_++].score;
            return true;
        }
        double value[8];
        for (int c = 0; c < 8; ++c) {
            value[c] = Jacobian(c, raw);
            if (value[c] < threshold_) return false;
        }
        score = Score(value);
        return true;
    }

private:
    template <uint32_t kKnown, uint32_t kAdded>
    [[gnu::noinline]] bool PassesKind(const uint32_t node[8]) {
        return PassesAt<kKnown, kAdded>(node);
    }
    // Passes on the rows of kHexCornerRows, with the places fixed.
    template <uint32_t kKnown, uint32_t kAdded>
    [[gnu::always_inline]] bool PassesAt(const uint32_t node[8]) {
        constexpr uint32_t kTodo = CornersWithin(kKnown) & CornersTouching(kAdded);
        judged_ &= ~CornersTouching(kAdded);
        // A call that sets the known places anew starts a group afresh.
        if constexpr (kKnown == kAdded)
            rowKnown_ = 0;
        else
            rowKnown_ &= ~RowsTouching(kAdded);
        if (!CornerAt<0, kTodo, kAdded>(node) || !CornerAt<1, kTodo, kAdded>(node) ||
            !CornerAt<2, kTodo, kAdded>(node) || !CornerAt<3, kTodo, kAdded>(node) ||
            !CornerAt<4, kTodo, kAdded>(node) || !CornerAt<5, kTodo, kAdded>(node) ||
            !CornerAt<6, kTodo, kAdded>(node) || !CornerAt<7, kTodo, kAdded>(node))
            return false;
        if (kKnown == 0xFFu && judged_ == 0xFFu) Keep(node);
        return true;
    }
    // The rows (bit 3c + k: corner c's row k) that read one of the places.
    static constexpr uint32_t RowsTouching(uint32_t places) {
        uint32_t rows = 0;
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 3; ++k)
                rows |= (places & (1u << c | 1u << kHexCornerRows[c][k])) != 0 ? 1u << (3 * c + k) : 0u;
        return rows;
    }
    // The unit vector along corner c's row k. A row off the places just set
    // is the one a call before read, while no call has set its ends since:
    // kept, it spares the look-up (the x's, y's and z's each meet many
    // groups in turn).
    template <int c, int k, uint32_t kAdded>
    [[gnu::always_inline]] KvVec3 RowUnit(const uint32_t node[8]) {
        constexpr int to = kHexCornerRows[c][k], row = 3 * c + k;
        if constexpr ((RowsTouching(kAdded) >> row & 1u) != 0) {
            return Unit(node[c], node[to]);
        } else {
            if ((rowKnown_ >> row & 1u) == 0) {
                const KvVec3& u = Unit(node[c], node[to]);
                rowUnit_[row][0] = u.x;
                rowUnit_[row][1] = u.y;
                rowUnit_[row][2] = u.z;
                rowKnown_ |= 1u << row;
            }
            return KvVec3(rowUnit_[row][0], rowUnit_[row][1], rowUnit_[row][2]);
        }
    }
    // Corner c, when the call is to judge it, as in PassesAny's loop.
    template <int c, uint32_t kTodo, uint32_t kAdded>
    [[gnu::always_inline]] bool CornerAt(const uint32_t node[8]) {
        if constexpr ((kTodo >> c & 1u) == 0) {
            return true;
        } else {
            // As Jacobian(at, n0, n1, n2) does it.
            const KvVec3 e0 = RowUnit<c, 0, kAdded>(node);
            const KvVec3 e1 = RowUnit<c, 1, kAdded>(node);
            const KvVec3 e2 = RowUnit<c, 2, kAdded>(node);
            value_[c] = e2.Dot(e0.Cross(e1));
            if (value_[c] < threshold_) {
                refusedOn_ = PlacesOf(c);
                return false;
            }
            judged_ |= 1u << c;
            return true;
        }
    }
    [[gnu::noinline]] void Keep(const uint32_t node[8]) {
        Passed p;
        std::copy(node, node + 8, p.node);
        p.score = Score(value_);
        passed_.Append(p);
    }
    [[gnu::noinline]] bool PassesAny(uint32_t known, uint32_t added, const uint32_t node[8]) {
        rowKnown_ = 0;
        judged_ &= ~static_cast<uint32_t>(rows_.touching[added & 0xFFu]);
        // The corners the added places complete, in order.
        for (uint32_t todo = rows_.within[known & 0xFFu] & rows_.touching[added & 0xFFu]; todo != 0;
             todo &= todo - 1) {
            const int c = std::countr_zero(todo);
            value_[c] = Jacobian(c, node);
            if (value_[c] < threshold_) {
                refusedOn_ = rows_.places[c];
                return false;
            }
            judged_ |= 1u << c;
        }
        if (judged_ == 0xFFu && (known & 0xFFu) == 0xFFu) Keep(node);
        return true;
    }
    // KvMeshQuality::ComputeJacobianDeterminantAtCorner of a hexahedron
    // corner without a metric, to the bit (the same operations in the same
    // order, Normalize's included): the search asks millions.
    double Jacobian(int c, const uint32_t node[8]) {
        const int* nb = rows_.nb[c];
        return Jacobian(node[c], node[nb[0]], node[nb[1]], node[nb[2]]);
    }
    // The same at node at, whose rows give n0, n1, n2.
    [[gnu::always_inline]] double Jacobian(uint32_t at, uint32_t n0, uint32_t n1, uint32_t n2) {
        // Copies: two edges of a corner may share an entry.
        const KvVec3 e0 = Unit(at, n0);
        const KvVec3 e1 = Unit(at, n1);
        const KvVec3 e2 = Unit(at, n2);
        return e2.Dot(e0.Cross(e1));
    }
    // Good until the next look.
    [[gnu::always_inline]] const KvVec3& Unit(uint32_t from, uint32_t to) {
        const uint64_t key = static_cast<uint64_t>(from) << 32 | to;
        EdgeMemo::Entry& e = memo_.entry[MemoSlot(key)];
        if (e.key == key) return e.unit;
        return Missed(e, from, to);
    }
    static uint64_t MemoSlot(uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> (64 - EdgeMemo::kBits); }
    [[gnu::noinline]] const KvVec3& Missed(EdgeMemo::Entry& e, uint32_t from, uint32_t to) {
        // The way back, when kept, is the same vector reversed to the bit:
        // a difference rounds the same either way round, and so do its
        // square length and the divisions. Save where a part is zero (the
        // sign of a zero difference is not the reverse's) or no number, and
        // once a node not live has been read (its position comes with a
        // message, which each read is to give).
        const uint64_t back = static_cast<uint64_t>(to) << 32 | from;
        const EdgeMemo::Entry& b = memo_.entry[MemoSlot(back)];
        KvVec3 v;
        if (b.key == back && !memo_.readNotLive && std::fabs(b.unit.x) > 0.0 && std::fabs(b.unit.y) > 0.0 &&
            std::fabs(b.unit.z) > 0.0) {
            v = KvVec3(-b.unit.x, -b.unit.y, -b.unit.z);
        } else {
            v = Position(to) - Position(from);
            const double sq = v.SquareLength();
            if (sq > KvTolerance * KvTolerance) {  // else Normalize leaves it as it is
                const double len = std::sqrt(sq);
                v.x /= len;
                v.y /= len;
                v.z /= len;
            }
        }
        e.key = static_cast<uint64_t>(from) << 32 | to;
        e.unit = v;
        return e.unit;
    }
    // As KvMeshQuality::GetPositions reads them.
    KvVec3 Position(uint32_t value) const {
        const KvMeshNodeHandle h(value);
        if (h.IsNull()) return KvVec3();
        if (mesh_->nodeStore.IsLive(h)) return mesh_->nodeStore.Slot(h)->pos;
        memo_.readNotLive = true;
        return mesh_->GetNodePosition(h);
    }
    // As KvMeshQuality folds them: std::min from KVMESH_QUALITY_NONE.
    static double Score(const double value[8]) {
        double score = KVMESH_QUALITY_NONE;
        for (int c = 0; c < 8; ++c) score = std::min(score, value[c]);
        return score;
    }
    const KvHexDominantMesh* mesh_;
    const double threshold_;
    const double warpAngle_;
    const double warpCos_;  // as the face checks take it
    const KvVec3& PosOf(KvMeshNodeHandle h) const { return mesh_->nodeStore.Slot(h)->pos; }
    const CornerRows& rows_;
    EdgeMemo& memo_;
    const uint64_t epoch_;
    const bool fixed_;  // rows_ are kHexCornerRows
    double value_[8];
    uint32_t judged_ = 0;  // the corners whose value_ holds for the nodes now
    uint32_t rowKnown_ = 0;  // the rows whose rowUnit_ holds for them
    double rowUnit_[24][3];  // left unset: a vector's zeroing would come with every search
    uint32_t refusedOn_ = 0xFFu;
    struct Passed {
        uint32_t node[8];
        double score;
    };
    KvArray<Passed, 16> passed_;
    int64_t next_ = 0;
};

// The face checks of KvMeshQuality::GetHdomCandidateQuality on a hexahedron
// without a metric, the most selective first: every check must pass, so
// their order changes nothing but the cost.
bool PassesFaceChecks(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8],
                      const KvHdomCandidateThreshold& threshold) {
    KvVec3 pos[8];
    KvMeshQuality::GetPositions(mesh, KVMESH_HEX, node, pos);
    return KvHexDominantMesh::CheckFaceWarp(KVMESH_HEX, pos, threshold.quadSourceDihedralAngle, nullptr) &&
           KvHexDominantMesh::CheckHexFaceCornerAngle(pos, threshold.quadCornerAngle, nullptr) &&
           KvHexDominantMesh::CheckFaceCornerNormal(KVMESH_HEX, pos, threshold.parallelness, nullptr);
}

bool AllLive(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8]) {
    for (int i = 0; i < 8; ++i)
        if (!mesh->nodeStore.IsLive(node[i])) return false;
    return true;
}

// Whether every side of the hexahedron has a diagonal that is a mesh edge.
// Among tetrahedra the assembly test needs it (each side is two triangles
// of the elements inside) and costs far more: it is asked first.
bool EverySideHasDiagonal(const KvMeshNodeNeighbourTable& table, const KvMeshNodeHandle node[8]) {
    auto joined = [&table](KvMeshNodeHandle p, KvMeshNodeHandle q) {
        const KvMeshNodeNeighbourTable::Span s = table.Of(p.Get());
        return std::find(s.begin(), s.end(), q.Get()) != s.end();
    };
    for (const auto& side : KvMeshFaceTable[KVMESH_HEX]) {
        if (!joined(node[side[0]], node[side[2]]) && !joined(node[side[1]], node[side[3]])) return false;
    }
    return true;
}

// The nodes at which a tetrahedron made of the eight may be met first. One
// met at node i has its other three among the nodes after i, each joined
// to i by an edge; the last nodes seldom have three such (the first two
// nearly always do, and are walked without a look).
uint32_t FirstNodesOfTets(const KvMeshNodeNeighbourTable& table, const KvMeshNodeHandle node[8]) {
    uint32_t walk = 0x3u;
    for (int i = 2; i + 4 <= 8; ++i) {
        int joined = 0;
        for (uint32_t g : table.Of(node[i].Get()))
            for (int j = i + 1; j < 8; ++j) joined += node[j].Get() == g ? 1 : 0;
        if (joined >= 3) walk |= 1u << i;
    }
    return walk;
}

// Appends the groups of eight nodes of the list that pass the quality,
// assembly and conformity tests. With a search record, groups published for
// an earlier element are left out before the costly topological tests. 0
// when the store cannot grow.
int AddPassingCandidates(const KvHexDominantMesh* mesh, const KvMeshHexNodeList& list,
                         const KvHdomCandidateThreshold& threshold, CornerVerdicts& corners,
                         KvTetToHdomConverter::CandidateStore* store, KvTetToHdomConverter::SearchRecord* record) {
    // Most faces and edges give no group.
    if (list.GetN() < 8) return 1;
    KvMeshElem3dList inside;
    uint8_t joinedLater[8];
    // Only SearchHexCandidate's records carry an epoch, which names the
    // search the thread's table of publications belongs to.
    RecentlyPublished* recent = nullptr;
    if (record && record->cornerEpoch != 0) recent = &ThreadRecentlyPublished(record->cornerEpoch);
    for (int64_t g = 0; g + 8 <= list.GetN(); g += 8) {
        const KvMeshNodeHandle* node = &list[g];
        // The rest of the test is left for the candidates that pass all
        // eight corners, whose Jacobians are the score.
        double score = 0.0;
        if (!corners.Pass(node, score)) continue;
        const int32_t proposal = record ? record->nProposal++ : 0;
        if (recent && recent->HasEarlierCopy(node, record->rank)) continue;
        // Among tetrahedra, a side with no diagonal fails the assembly test;
        // asked first, it spares a quarter of the face checks, which cost
        // several times as much. A node not live is left to the face checks,
        // whose read of it gives the message.
        const bool amongTets = record && record->neighbours && record->allTets;
        const bool sidesAsked = amongTets && AllLive(mesh, node);
        if (sidesAsked && !EverySideHasDiagonal(*record->neighbours, node)) continue;
        if (!PassesFaceChecks(mesh, node, threshold)) continue;
        // A copy of a hexahedron an earlier element published goes with its
        // batch anyway; it is spared the costly tests.
        if (record && HasEarlierCopy(*record->duplicates, node, record->rank)) continue;
        // Which corners are joined, when the table told: the conformity
        // test then looks up no triangle across a diagonal that is no edge.
        bool knowJoined = false;
        if (amongTets) {
            if (!sidesAsked && !EverySideHasDiagonal(*record->neighbours, node)) continue;
            knowJoined = KvMeshFindTetsMadeOfNodes(*mesh, *record->neighbours, node, inside, joinedLater);
            if (!knowJoined) mesh->FindElem3dMadeOfNodes(inside, 8, node, FirstNodesOfTets(*record->neighbours, node));
            if (!KvMeshIsHexPrismAssembledFrom(*mesh, KVMESH_HEX, node, inside)) continue;
        } else if (!KvMeshIsHexPrismAssemblable(*mesh, KVMESH_HEX, node, inside)) {
            continue;
        }
        if (record && record->allTets ? !KvMeshIsHexConformedAmongTets(*mesh, node, knowJoined ? joinedLater : nullptr)
                                      : !mesh->IsHexPrismConformed(KVMESH_HEX, node))
            continue;
        const int64_t n = store->GetN();
        if (!store->Resize(n + 1)) return 0;
        store->SetN(n + 1);
        Candidate& c = (*store)[n];
        for (int i = 0; i < 8; ++i) c.node[i] = node[i];
        c.score = score;
        c.proposalRank = proposal;
        // Creation matches the found elements again by the first corner they
        // are met at, which needs eight distinct nodes.
        bool distinct = inside.GetN() <= Candidate::kKeptInside;
        for (int i = 0; i < 8 && distinct; ++i) distinct = std::find(node + i + 1, node + 8, node[i]) == node + 8;
        c.nInside = distinct ? static_cast<int32_t>(inside.GetN()) : -1;
        for (int32_t k = 0; k < c.nInside; ++k) c.inside[k] = inside[k].Get();
    }
    return 1;
}

// The records an element's search reads first lie scattered over a large
// mesh, each a stall when it is reached: they are asked for ahead, in two
// steps two and one elements ahead, so that the second step reads what the
// first loaded. First the tet's edges (its corners) and faces; then its
// corners' neighbour lists and the tets across its faces.
const KvMeshElem3d* AheadTet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle h) {
    if (!mesh->elem3dStore.InRange(h)) return nullptr;
    const KvMeshElem3d* r = mesh->elem3dStore.Slot(h);
    return r->GetType() == KVMESH_TET ? r : nullptr;
}

void PrefetchEdgesAndFaces(const KvHexDominantMesh* mesh, KvMeshElem3dHandle h) {
    const KvMeshElem3d* r = AheadTet(mesh, h);
    if (!r) return;
    const KvMeshEdgeHandle* edge = r->edge;
    for (int e = 0; e < 6; ++e)
        if (mesh->edgeStore.InRange(edge[e])) __builtin_prefetch(mesh->edgeStore.Slot(edge[e]));
    const KvMeshElem2dHandle* face = r->face;
    for (int f = 0; f < 4; ++f)
        if (mesh->elem2dStore.InRange(face[f])) __builtin_prefetch(mesh->elem2dStore.Slot(face[f]));
}

void PrefetchAround(const KvHexDominantMesh* mesh, const KvMeshNodeNeighbourTable* table, KvMeshElem3dHandle h) {
    const KvMeshElem3d* r = AheadTet(mesh, h);
    if (!r) return;
    KvMeshNodeHandle corner[4];
    if (table && kvdetail::CornersFromEdges<KVMESH_TET>(mesh, r->edge, corner))
        for (KvMeshNodeHandle c : corner) {
            const KvMeshNodeNeighbourTable::Span s = table->Of(c.Get());
            if (s.GetN() > 0) __builtin_prefetch(s.begin());
        }
    const KvMeshElem2dHandle* face = r->face;
    for (int f = 0; f < 4; ++f) {
        if (!mesh->elem2dStore.InRange(face[f])) continue;
        for (KvMeshElem3dHandle across : mesh->elem2dStore.Slot(face[f])->elem3dList)
            if (across != h && mesh->elem3dStore.InRange(across)) __builtin_prefetch(mesh->elem3dStore.Slot(across));
    }
}

// The elements in an order that walks the mesh by place. Mesh order after
// a tetrahedralisation jumps about the mesh from one element to the next,
// and so do the nodes, neighbour lists and marks each reads: walked by
// place, neighbouring elements find them in cache. Any order gives the
// same candidates. The cells are worked out on every thread, each element's
// from one corner.
struct CornerCells {
    const KvHexDominantMesh* mesh;
    const KvArray<KvMeshElem3dHandle>* list;
    uint32_t* cell;
    int64_t begin, end;
    KvVec3 lo, scale;  // a position's cell coordinates: (p - lo) * scale
    int bits;  // per axis
};

// Cell coordinates (7 bits at most) with their bits spread to every third place.
constexpr auto kSpread3 = [] {
    struct {
        uint32_t at[128] = {};
    } t;
    for (uint32_t v = 0; v < 128; ++v)
        for (int b = 0; b < 7; ++b) t.at[v] |= (v >> b & 1u) << (3 * b);
    return t;
}();

void ReadCornerCells(CornerCells* r) {
    const KvHexDominantMesh* mesh = r->mesh;
    const KvArray<KvMeshElem3dHandle>& list = *r->list;
    const double top = static_cast<double>((1u << r->bits) - 1);
    auto at = [top](double f) {
        // Also a position that is no number lands in a cell.
        return f >= 1.0 ? kSpread3.at[static_cast<uint32_t>(std::min(f, top))] : 0u;
    };
    for (int64_t i = r->begin; i < r->end; ++i) {
        if (i + 8 < r->end) __builtin_prefetch(mesh->elem3dStore.Slot(list[i + 8]));
        const KvMeshElem3d* e = mesh->elem3dStore.Slot(list[i]);
        KvVec3 p = r->lo;
        const KvMeshEdgeHandle edge = e->edge[0];
        if (mesh->edgeStore.InRange(edge)) {
            const KvMeshNodeHandle n = mesh->edgeStore.Slot(edge)->node[0];
            if (mesh->nodeStore.InRange(n)) p = mesh->nodeStore.Slot(n)->pos;
        }
        r->cell[i] = at((p.x - r->lo.x) * r->scale.x) | at((p.y - r->lo.y) * r->scale.y) << 1 |
                     at((p.z - r->lo.z) * r->scale.z) << 2;
    }
}

// The places of list, bucketed by the Morton cell of a corner on a grid of
// about one cell per eight elements over the live nodes' box, in mesh order
// within a cell; left empty for a small list.
void OrderByPlace(const KvHexDominantMesh* mesh, const KvArray<KvMeshElem3dHandle>& list, int nThread,
                  KvArray<int32_t>& order) {
    order.Set(0, nullptr);
    const int64_t n = list.GetN();
    int bits = 0;
    while (bits < 7 && (int64_t{8} << (3 * (bits + 1))) <= n) ++bits;
    if (bits == 0 || n > INT32_MAX) return;
    KvVec3 lo, hi;
    bool any = false;
    for (KvMeshNodeHandle h(0); mesh->nodeStore.InRange(h); h = KvMeshNodeHandle(h.Get() + 1)) {
        if (!mesh->nodeStore.IsLive(h)) continue;
        const KvVec3& p = mesh->nodeStore.Slot(h)->pos;
        lo = any ? KvVec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)) : p;
        hi = any ? KvVec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)) : p;
        any = true;
    }
    if (!any) return;
    const double side = static_cast<double>(1u << bits);
    auto scaleOf = [side](double span) { return span > 0.0 ? side / span : 0.0; };
    const KvVec3 scale(scaleOf(hi.x - lo.x), scaleOf(hi.y - lo.y), scaleOf(hi.z - lo.z));
    std::vector<uint32_t> cell(static_cast<size_t>(n));
    const int lanes = std::max(1, nThread);
    std::vector<CornerCells> part(static_cast<size_t>(lanes));
    for (int t = 0; t < lanes; ++t)
        part[t] = {mesh, &list, cell.data(), n * t / lanes, n * (t + 1) / lanes, lo, scale, bits};
    KvRunInParallel(ReadCornerCells, lanes, part.data());
    std::vector<uint32_t> start((size_t{1} << (3 * bits)) + 1, 0);
    for (int64_t i = 0; i < n; ++i) ++start[cell[i] + 1];
    for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    if (!order.Alloc(n, 0)) {
        order.Set(0, nullptr);
        return;
    }
    for (int64_t i = 0; i < n; ++i) order[start[cell[i]]++] = static_cast<int32_t>(i);
}

bool IsTet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) {
    return mesh->elem3dStore.IsLive(elem) && mesh->elem3dStore.Slot(elem)->GetType() == KVMESH_TET;
}

struct DropLaterCopies {
    const KvTetToHdomConverter::DuplicateShards* shards;
    KvTetToHdomConverter::CandidateStore* store;
};

void DropLaterCopiesOfStore(DropLaterCopies* r) {
    KvTetToHdomConverter::CandidateStore& store = *r->store;
    for (int64_t k = 0; k < store.GetN(); ++k) {
        const uint64_t hash = DuplicateTable::HashOf(store[k].node);
        if (HasEarlierCopy(r->shards->shard[ShardOf(hash)].table, hash, store[k].node, store[k].elemRank)) store[k].dropped = 1;
    }
}

}  // namespace

// ---- Generators ------------------------------------------------------------------------------

int KvTetToHdomConverter::MakeHexCandidateAroundTetFace(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                                        const KvHdomCandidateThreshold& threshold,
                                                        CandidateStore* store, SearchRecord* record) {
    if (!IsTet(mesh, elem)) return 1;
    KvMeshHexNodeList list;
    CornerVerdicts corners(mesh, threshold, record ? record->cornerEpoch : 0);
    for (int k = 0; k < 4; ++k) {
        corners.NewList();
        const KVRESULT found =
            record && record->neighbours
                ? KvMeshGetPotentialHexNodeAroundTetFaceWith(*mesh, *record->neighbours, list, elem, k, corners)
                : mesh->GetPotentialHexNodeAroundTetFace(list, elem, k);
        if (found) AddPassingCandidates(mesh, list, threshold, corners, store, record);
    }
    return 1;
}

int KvTetToHdomConverter::MakeHexCandidateAroundTetEdge(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                                        const KvHdomCandidateThreshold& threshold,
                                                        CandidateStore* store, SearchRecord* record) {
    if (!IsTet(mesh, elem)) return 1;
    KvMeshHexNodeList list;
    CornerVerdicts corners(mesh, threshold, record ? record->cornerEpoch : 0);
    for (int e = 0; e < 6; ++e) {
        if (record && record->neighbours)
            KvMeshGetPotentialHexNodeAroundTetEdge(*mesh, *record->neighbours, list, elem, e);
        else
            mesh->GetPotentialHexNodeAroundTetEdge(list, elem, e);
        AddPassingCandidates(mesh, list, threshold, corners, store, record);
    }
    return 1;
}

int KvTetToHdomConverter::MakeHexCandidateAroundTet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                                    const KvHdomCandidateThreshold& threshold, CandidateStore* store,
                                                    SearchRecord* record) {
    if (!IsTet(mesh, elem)) return 1;
    KvMeshHexNodeList list;
    CornerVerdicts corners(mesh, threshold, record ? record->cornerEpoch : 0);
    if (mesh->GetPotentialHexNodeAroundTet(list, elem))
        AddPassingCandidates(mesh, list, threshold, corners, store, record);
    return 1;
}

// ---- Same hexahedron -------------------------------------------------------------------------

KVBOOL KvTetToHdomConverter::IsSameHexCandidate(const KvMeshNodeHandle a[8], const KvMeshNodeHandle b0[8]) {
    KvMeshNodeHandle b[8];
    for (int i = 0; i < 8; ++i) b[i] = b0[i];
    auto find = [&](KvMeshNodeHandle h, int from, int to) {
        for (int i = from; i < to; ++i)
            if (b[i] == h) return i;
        return -1;
    };
    auto turn = [&](const int(&p)[8]) {
        KvMeshNodeHandle t[8];
        for (int i = 0; i < 8; ++i) t[i] = b[p[i]];
        for (int i = 0; i < 8; ++i) b[i] = t[i];
    };
    // Quarter turns about the axes through opposite face centres, and a third
    // of a turn about the diagonal through nodes 0 and 6.
    static constexpr int kSideAxis[8] = {4, 5, 1, 0, 7, 6, 2, 3};
    static constexpr int kBottomAxis[8] = {3, 0, 1, 2, 7, 4, 5, 6};
    static constexpr int kDiagonal[8] = {0, 3, 7, 4, 1, 2, 6, 5};
    if (find(a[0], 0, 8) < 0) return 0;
    for (int n = 0; n < 4 && find(a[0], 0, 4) < 0; ++n) turn(kSideAxis);
    for (int n = 0; n < 4 && b[0] != a[0]; ++n) turn(kBottomAxis);
    if (b[0] != a[0]) return 0;
    for (int n = 0; n < 3 && b[1] != a[1]; ++n) turn(kDiagonal);
    for (int i = 0; i < 8; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

// ---- One thread ------------------------------------------------------------------------------

void KvTetToHdomConverter::MakeHexCandidateThread(SearchRecord* record) {
    MakeHexCandidateForElemList(record->converter, record);
}

void KvTetToHdomConverter::MakeHexCandidateForElemList(KvTetToHdomConverter* converter, SearchRecord* record) {
    const KvHexDominantMesh* mesh = record->mesh;
    CandidateStore& store = *record->store;
    DuplicateShards& shards = *record->duplicates;
    const KvArray<KvMeshElem3dHandle>& list = *record->elemList;
    const int32_t* const order = record->order ? record->order->GetArray() : nullptr;
    // The place in the list of the i-th element examined.
    auto at = [order](int64_t i) { return order ? static_cast<int64_t>(order[i]) : i; };
    // Elements next to one another in the order share most of their
    // corners, which the per-thread corner, edge and publication tables and
    // the core's caches then serve again: a thread walks a span of its own
    // run by run, and only then takes runs from the spans after it, so the
    // threads stay equally busy. Each element's rank is its place in the
    // list whichever thread takes it, so the candidates are the same.
    constexpr int64_t kRun = 256;
    int64_t taken = 0;
    int spent = 0;  // spans found emptied, from the own one on
    for (;;) {
        int64_t begin = 0, end = list.GetN();
        if (record->span) {
            for (; spent < record->nSpan; ++spent) {
                SearchSpan& span = record->span[(record->ownSpan + spent) % record->nSpan];
                begin = span.next.fetch_add(kRun, std::memory_order_relaxed);
                if (begin < span.end) {
                    end = std::min(begin + kRun, span.end);
                    break;
                }
            }
            if (spent == record->nSpan) break;
        } else if (taken++ > 0) {
            break;
        }
        if (begin >= end) break;
        PrefetchEdgesAndFaces(mesh, list[at(begin)]);
        if (begin + 1 < end) PrefetchEdgesAndFaces(mesh, list[at(begin + 1)]);
        for (int64_t i = begin; i < end; ++i) {
            if (i + 2 < end) PrefetchEdgesAndFaces(mesh, list[at(i + 2)]);
            if (i + 1 < end) PrefetchAround(mesh, record->neighbours, list[at(i + 1)]);
            record->progress.Increment();
            const int64_t first = store.GetN();
            const int64_t place = at(i);
            const int32_t rank = static_cast<int32_t>(place);
            const KvMeshElem3dHandle elem = list[place];
            record->rank = rank;
            record->nProposal = 0;
            converter->MakeHexCandidateAroundTetFace(mesh, elem, *record->threshold, &store, record);
            converter->MakeHexCandidateAroundTetEdge(mesh, elem, *record->threshold, &store, record);
            converter->MakeHexCandidateAroundTet(mesh, elem, *record->threshold, &store, record);
            if (store.GetN() == first) continue;
            for (int64_t k = first; k < store.GetN(); ++k) {
                store[k].elemRank = rank;
                store[k].dropped = 0;
            }
            for (int64_t k = store.GetN() - 1; k >= first; --k) {
                // A copy published for a later element gives way after the join.
                if (!HasEarlierCopy(shards, store[k].node, rank)) continue;
                const int64_t last = store.GetN() - 1;
                if (k != last) store[k] = store[last];
                store.Resize(last);
                store.SetN(last);
            }
            for (int64_t k = first; k < store.GetN(); ++k) {
                const uint64_t hash = DuplicateTable::HashOf(store[k].node);
                const int s = ShardOf(hash);
                bool added = false;
                {
                    std::lock_guard<std::mutex> hold(shards.shard[s].lock);
                    added = shards.shard[s].table.Add(hash, &store[k]);
                }
                if (added && record->cornerEpoch != 0) ThreadRecentlyPublished(record->cornerEpoch).Add(&store[k]);
            }
        }
    }
}

// ---- The whole search ------------------------------------------------------------------------

void KvTetToHdomConverter::SearchHexCandidate(const KvHexDominantMesh* mesh, const KvHdomCandidateThreshold& threshold,
                                              int nThread, CandidateStore store[]) {
    KvArray<KvMeshElem3dHandle> elemList;
    bool allTets = true;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        elemList.Append(h);
        allTets = allTets && mesh->elem3dStore.Slot(h)->GetType() == KVMESH_TET;
    }
    const int64_t nElem = elemList.GetN();
    std::unique_ptr<SearchSpan[]> span(new SearchSpan[nThread]);
    for (int t = 0; t < nThread; ++t) {
        span[t].next.store(nElem * t / nThread, std::memory_order_relaxed);
        span[t].end = nElem * (t + 1) / nThread;
    }

    // The face search reads the same nodes' neighbours over and over.
    KvMeshNodeNeighbourTable neighbours;
    const bool haveNeighbours = neighbours.Build(*mesh, nThread);
    const std::unique_ptr<DuplicateShards> shards(new DuplicateShards);
    KvArray<int32_t> order;
    OrderByPlace(mesh, elemList, nThread, order);
    std::mutex progressMutex;
    KvProgressCounter progress;
    progress.Begin(nElem);
    std::unique_ptr<SearchRecord[]> record(new SearchRecord[nThread]);
    // Edge vectors kept by earlier searches do not hold for this one.
    const uint64_t epoch = NewCornerEpoch();
    for (int t = 0; t < nThread; ++t) {
        SearchRecord& r = record[t];
        r.converter = this;
        r.mesh = mesh;
        r.elemList = &elemList;
        r.order = order.GetN() == nElem ? &order : nullptr;
        r.span = span.get();
        r.nSpan = nThread;
        r.ownSpan = t;
        r.threshold = &threshold;
        r.store = &store[t];
        r.duplicates = shards.get();
        r.neighbours = haveNeighbours ? &neighbours : nullptr;
        r.allTets = allTets;
        r.progress.Begin(&progress, &progressMutex);
        r.cornerEpoch = epoch;
    }
    KvRunInParallel(MakeHexCandidateThread, nThread, record.get());
    progress.End();

    // Of the copies of one hexahedron, those of the earliest element stay:
    // each store looked through on a thread of its own, the tables now only read.
    std::vector<DropLaterCopies> drop(static_cast<size_t>(nThread));
    for (int t = 0; t < nThread; ++t) drop[t] = {shards.get(), &store[t]};
    KvRunInParallel(DropLaterCopiesOfStore, nThread, drop.data());
}
