#pragma once
// When each node's surroundings last changed, kept by the flip passes while
// they run. A node is stamped whenever its own lists change, an edge, face
// or element at it is made, taken out or put back, a group id of one of
// those changes or it moves (then its neighbours too). A flip search that
// failed without changing the mesh reads nothing beyond the lists of its
// target's corners, the items at them and the positions of their nodes, so
// while the corners keep older stamps it would fail the same way again.
// Between two sets of passes the stamps are kept on the passes' thread;
// moves are then found by comparing positions, and an edit of the mesh on
// another thread voids them.
// Besides, each node keeps when an edit that stays last changed it: the
// edits of a failed search (flips tried and undone) can be dropped from
// that record, since they leave every list holding what it held.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "hexmesh/mesh_handle.h"

class KvHexDominantMesh;

class KvMeshNodeStamps {
public:
    explicit KvMeshNodeStamps(const KvHexDominantMesh* mesh);
    ~KvMeshNodeStamps();
    KvMeshNodeStamps(const KvMeshNodeStamps&) = delete;
    KvMeshNodeStamps& operator=(const KvMeshNodeStamps&) = delete;
    const KvHexDominantMesh* Mesh() const { return mesh_; }
    // Distinct for every set of stamps the process makes: what is recorded
    // against an instant of one set means nothing to another, even one made
    // at the same address.
    uint64_t Session() const { return session_; }
    // A new instant: stamps given from now on are later than any before.
    uint64_t Tick() { return ++now_; }
    uint64_t Now() const { return now_; }
    // In line: every edit of the flips stamps a dozen nodes or so, and the
    // call cost more than the stamp; only the growth is out of line.
    [[gnu::always_inline]] void Touch(KvMeshNodeHandle node) {
        if (node.IsNull()) return;
        const uint32_t i = node.Get();
        if (i >= stamp_.size()) [[unlikely]] Grow(i);
        stamp_[i] = now_;
        if (nJournal_ == journal_.size()) [[unlikely]] GrowJournal();
        journal_[nJournal_++] = i;
    }
    // Every node at once (an edit too wide to follow node by node).
    void TouchAll() { all_ = settledAll_ = now_; }
    // The edits since the last call to either stay: their nodes' settled
    // stamps catch up.
    void Settle() {
        for (size_t k = 0; k < nJournal_; ++k) settled_[journal_[k]] = stamp_[journal_[k]];
        nJournal_ = 0;
        if (moving_) lastMove_ = now_, moving_ = false;
    }
    // The edits since the last Settle or Drop were all undone: they count
    // for Unchanged but not for Settled.
    void Drop() { nJournal_ = 0, moving_ = false; }
    // A node moved (its place is written apart from the touches).
    void NoteMove() { moving_ = true; }
    // Whether no move and no edit of every node at once that stays came
    // after the instant: what a test of lists alone cannot see.
    bool NothingWideSince(uint64_t since) const { return settledAll_ <= since && lastMove_ <= since && !moving_; }
    // Whether moves are left to a comparison of the positions afterwards
    // (while kept between passes): SetNodePosition then writes nothing.
    bool MovesCompared() const { return movesCompared_; }
    void CompareMoves(bool on) { movesCompared_ = on; }
    // Whether the node is unchanged since the instant.
    bool Unchanged(KvMeshNodeHandle node, uint64_t since) const {
        const uint32_t i = node.Get();
        return all_ <= since && (i >= stamp_.size() || stamp_[i] <= since);
    }
    // Whether no edit that stays (see Settle) changed the node since the
    // instant. Edits not yet settled count only after Settle.
    bool Settled(KvMeshNodeHandle node, uint64_t since) const {
        const uint32_t i = node.Get();
        return settledAll_ <= since && (i >= settled_.size() || settled_[i] <= since);
    }

private:
    [[gnu::noinline]] void Grow(uint32_t i) {
        const size_t size = std::max<size_t>(size_t{i} + 1, 2 * stamp_.size());
        stamp_.resize(size, 0);
        settled_.resize(size, 0);
    }
    // Past a bound the journal is settled instead: an edit settled early
    // only counts as one that stays, which asks a search again, never skips
    // one. Between sets of passes the journal is never dropped.
    [[gnu::noinline]] void GrowJournal() {
        if (journal_.size() >= kJournalBound)
            Settle();
        else
            journal_.resize(std::max<size_t>(256, 2 * journal_.size()));
    }
    static constexpr size_t kJournalBound = size_t{1} << 16;

    const KvHexDominantMesh* mesh_;
    uint64_t session_;
    uint64_t now_ = 1;
    uint64_t all_ = 0;
    uint64_t settledAll_ = 0;
    bool movesCompared_ = false;
    bool moving_ = false;
    uint64_t lastMove_ = 0;
    std::vector<uint64_t> stamp_;
    std::vector<uint64_t> settled_;
    // The nodes touched since the last Settle or Drop, repeats included.
    std::vector<uint32_t> journal_;
    size_t nJournal_ = 0;
};

// The stamps of the passes running on this thread (null otherwise).
inline thread_local KvMeshNodeStamps* kvMeshNodeStamps = nullptr;
// Above 0 while a flip search runs on this thread: its moves put every node
// that was there before back where it was, or move only nodes it made, so
// they change no place a search before it read.
inline thread_local int kvMeshMovesPutBack = 0;

// How many stamp sets are alive on any thread: with none, an edit asks no
// further (the common case, so one shared read).
inline std::atomic<int> kvMeshStampsAlive{0};
inline std::atomic<uint64_t> kvMeshStampsMade{0};
// The mesh whose stamps are kept from one set of passes to the next (null:
// none), and whether that mesh was edited meanwhile on another thread, which
// cannot write them. Read by any thread, so nothing here is dereferenced.
inline std::atomic<const KvHexDominantMesh*> kvMeshKeptStampsMesh{nullptr};
inline std::atomic<bool> kvMeshKeptStampsEditedElsewhere{false};

// The stamps to write for an edit of the mesh when some are alive.
[[gnu::always_inline]] inline KvMeshNodeStamps* KvMeshStampsAliveFor(const KvHexDominantMesh* mesh, bool move) {
    KvMeshNodeStamps* s = kvMeshNodeStamps;
    if (s && s->Mesh() == mesh) return s;
    if (!move && kvMeshKeptStampsMesh.load(std::memory_order_relaxed) == mesh)
        kvMeshKeptStampsEditedElsewhere.store(true, std::memory_order_relaxed);
    return nullptr;
}

// The stamps to write for an edit of the mesh; null when none are kept.
// A move (move = true) of a mesh whose stamps are kept is found afterwards
// by comparing positions and needs no mark.
[[gnu::always_inline]] inline KvMeshNodeStamps* KvMeshStampsFor(const KvHexDominantMesh* mesh, bool move = false) {
    if (kvMeshStampsAlive.load(std::memory_order_relaxed) == 0) return nullptr;
    return KvMeshStampsAliveFor(mesh, move);
}

inline KvMeshNodeStamps::KvMeshNodeStamps(const KvHexDominantMesh* mesh)
    : mesh_(mesh), session_(kvMeshStampsMade.fetch_add(1, std::memory_order_relaxed) + 1) {
    kvMeshStampsAlive.fetch_add(1, std::memory_order_relaxed);
}
inline KvMeshNodeStamps::~KvMeshNodeStamps() { kvMeshStampsAlive.fetch_sub(1, std::memory_order_relaxed); }
