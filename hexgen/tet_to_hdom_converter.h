#pragma once
// Combining the tetrahedra of a mesh into hexahedra: every candidate hexahedron
// around every tetrahedron is found on several threads, the candidates are
// sorted best first and created greedily while they can still be built and
// fit their neighbours under the conformity mode. No node is created, moved
// or deleted. The result is the same for any thread count.

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/interrupt.h"
#include "foundation/printf.h"
#include "foundation/segmented_array.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hdom_candidate_threshold.h"
#include "hexmesh/hex_dominant_mesh.h"

class KvMeshNodeNeighbourTable;

class KvTetToHdomConverter {
public:
    // A candidate hexahedron: nodes 0-3 one face, node i+4 joined to node i.
    struct HexCandidate {
        KvMeshNodeHandle node[8];
        double score = 0.0;  // larger is better
        // Where it was proposed: the element's rank in mesh order and the
        // proposal's rank among that element's. They order equal candidates
        // and settle which copy of a repeated hexahedron stays; only the
        // order of the ranks counts, so proposals whose corners fail are
        // left out of the count.
        int32_t elemRank = 0;
        int32_t proposalRank = 0;
        int32_t dropped = 0;  // a copy of a hexahedron an earlier element proposed
        // The elements the hexahedron replaced when the search found it
        // (nInside -1: not kept): creation tells from them which elements
        // are made of its nodes without reading every element around.
        static constexpr int kKeptInside = 10;
        uint32_t inside[kKeptInside];
        int32_t nInside = -1;
    };
    using CandidateStore = KvSegmentedArray<HexCandidate, 4096>;
    // Published candidates by a hash of their node set, which a copy of a
    // hexahedron (its nodes in another order) shares: open addressing on
    // 16-byte slots, where a table by sorted node keys kept an array per
    // bucket and per set. Different sets on one hash are told apart by the
    // candidates themselves.
    class DuplicateTable {
    public:
        // The same for the same nodes in any order.
        static uint64_t HashOf(const KvMeshNodeHandle node[8]) {
            uint64_t h = 0;
            for (int i = 0; i < 8; ++i) {
                const uint64_t m = (node[i].Get() + 1ull) * 0x9E3779B97F4A7C15ull;
                h += m ^ (m >> 29);
            }
            return h;
        }
        // False when the table cannot grow.
        bool Add(uint64_t hash, const HexCandidate* c) {
            if (2 * (n_ + 1) > mask_ + 1 && !Grow()) return false;
            Place(hash, c);
            ++n_;
            return true;
        }
        // Calls f on every candidate added with the hash until f returns true;
        // whether one did.
        template <typename F>
        bool Any(uint64_t hash, F f) const {
            if (!slot_) return false;
            for (uint64_t at = Start(hash);; at = (at + 1) & mask_) {
                const Slot& s = slot_[at];
                if (!s.c) return false;
                if (s.hash == hash && f(s.c)) return true;
            }
        }

    private:
        struct Slot {
            uint64_t hash;
            const HexCandidate* c;  // null: empty
        };
        uint64_t Start(uint64_t hash) const { return (hash * 0xD6E8FEB86659FD93ull) >> shift_; }
        void Place(uint64_t hash, const HexCandidate* c) {
            uint64_t at = Start(hash);
            while (slot_[at].c) at = (at + 1) & mask_;
            slot_[at] = {hash, c};
        }
        bool Grow() {
            const uint64_t size = slot_ ? 2 * (mask_ + 1) : 64;
            std::unique_ptr<Slot[]> old(slot_.release());
            const uint64_t oldSize = old ? mask_ + 1 : 0;
            slot_.reset(new (std::nothrow) Slot[size]());
            if (!slot_) {
                slot_ = std::move(old);
                return false;
            }
            mask_ = size - 1;
            shift_ = 64 - std::countr_zero(size);
            for (uint64_t i = 0; i < oldSize; ++i)
                if (old[i].c) Place(old[i].hash, old[i].c);
            return true;
        }
        std::unique_ptr<Slot[]> slot_;
        uint64_t mask_ = 0;
        int shift_ = 63;
        uint64_t n_ = 0;
    };
    // The published candidates in shards chosen by the hash of their node set, each
    // with its own lock, so that threads seldom wait for one another and a
    // thread held up inside a lock holds up only that shard. Each shard has
    // cache lines of its own: a thread taking one shard's lock or growing
    // its table does not take the line from threads using another.
    struct DuplicateShards {
        static constexpr int kShard = 64;
        struct alignas(64) Shard {
            DuplicateTable table;
            std::mutex lock;
        };
        Shard shard[kShard];
    };
    // A stretch of the search's elements that one thread starts on and the
    // others help with once their own are done: next is the first not yet
    // taken. Alone on its cache line, as every thread may take from it.
    struct alignas(64) SearchSpan {
        std::atomic<int64_t> next{0};
        int64_t end = 0;
    };

    // One search thread's work. The threads' records sit side by side and
    // each thread writes its own as it goes: each has lines of its own.
    struct alignas(64) AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet_WithBulk {
        KvTetToHdomConverter* converter = nullptr;
        const KvHexDominantMesh* mesh = nullptr;
        // Every element of the search in mesh order; the threads take runs
        // of it from the spans, this record's own span first (span null:
        // this record takes the whole list).
        const KvArray<KvMeshElem3dHandle>* elemList = nullptr;
        // The places in elemList in the order they are examined (null: in
        // mesh order); the rank stays the place, whatever the order.
        const KvArray<int32_t>* order = nullptr;
        SearchSpan* span = nullptr;
        int nSpan = 0;
        int ownSpan = 0;
        const KvHdomCandidateThreshold* threshold = nullptr;
        CandidateStore* store = nullptr;
        DuplicateShards* duplicates = nullptr;
        const KvMeshNodeNeighbourTable* neighbours = nullptr;  // null: read through the records
        bool allTets = false;  // every element of the mesh is a tetrahedron
        KvThreadProgressCounter progress;
        int32_t rank = 0;       // of the element being examined, in mesh order
        int32_t nProposal = 0;  // node groups proposed for it so far
        uint64_t cornerEpoch = 0;  // of the edge vectors the corner checks keep; 0: none
    };
    using SearchRecord = AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet_WithBulk;

    // A candidate prism: nodes 0-2 one triangle, 3-5 the other, node i+3
    // joined to node i.
    struct PrismCandidate {
        KvMeshNodeHandle node[6];
    };

    // 0: every face must pass IsHexPrismConformed; 1: half-quad sharing
    // allowed; 2: the relaxed test; any other value creates nothing.
    int conformityMode = 0;

    KvTetToHdomConverter() = default;

    // The whole conversion. In bulk mode (a store and nodesPerBulk above 0)
    // it works slice by slice of nodes along the longest side, everything
    // back in the store at the end. nThread 0 counts as 1. Returns 1.
    int AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet(
        KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerBulk,
        const KvHdomCandidateThreshold& threshold, int nThread);

    // Gathers the stores' candidates, sorts them best first and creates them.
    // tablesRebuiltAfter: the caller rebuilds the mesh's search tables before
    // anything reads them, so creation may leave those it does not read.
    void SortAndConvertHexCandidate(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerBulk, int nStore,
                                    CandidateStore store[], bool tablesRebuiltAfter = false);
    // The stores' candidates best first, or their node lists.
    static void SortHexCandidate(KvArray<const HexCandidate*>& candidate, const KvHexDominantMesh* mesh, int nStore,
                                 const CandidateStore store[]);
    static void SortHexCandidate(KvArray<const KvMeshNodeHandle*>& candidate, const KvHexDominantMesh* mesh, int nStore,
                                 const CandidateStore store[]);
    // Greedy creation over sorted candidates that SearchHexCandidate found
    // on the mesh as it is, with what the search kept of them: the same
    // elements as ConvertCandidateList on their node lists. Above one
    // thread, the rulings on runs of candidates are worked out on the
    // threads first, read-only, and taken in turn where the mesh they read
    // is unchanged; the edits stay on the calling thread, in order.
    int ConvertHexCandidateList(KvProgressCounter& progress, KvHexDominantMesh* mesh, int64_t nCandidate,
                                const HexCandidate* const candidate[], bool tablesRebuiltAfter = false,
                                int nThread = 1);
    // Greedy creation over a sorted list of node lists of the type.
    int ConvertCandidateList(KvProgressCounter& progress, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                             int64_t nodesPerBulk, int type, int64_t nCandidate,
                             const KvMeshNodeHandle* const candidate[], int nThread);
    // The new element, or null with the mesh unchanged when refused.
    KvMeshElem3dHandle ConvertCandidate(KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[]);
    // The same; added gets the element made, even when it was taken back.
    KvMeshElem3dHandle ConvertCandidate(KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                        KvMeshElem3dHandle& added);
    // 1 unless a quadrilateral face shares three nodes with a used quad that
    // has none of its diagonals.
    KVBOOL HexPrismRelaxedConformityTestForHdomhoopTemplate(const KvHexDominantMesh* mesh, int type,
                                                            const KvMeshNodeHandle node[]) const;

    // ---- Prisms (prism_conversion.cpp) ------------------------------------------
    // Prisms around every tetrahedron left, best first, created greedily as
    // prisms under the conformity mode; slice by slice in bulk mode (nThread
    // only for the pulls). Returns 1.
    int AutomaticConversionFromTetMeshToPrismBasedOnTet(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                                        int64_t nodesPerBulk, const KvHdomCandidateThreshold& threshold,
                                                        int nThread);
    // Appends the element's prism candidates and minus their scores; count
    // gets their number. 0 when the element is not a tetrahedron.
    int MakePrismCandidateAroundTet(const KvHexDominantMesh* mesh, int& count, KvArray<double>& key,
                                    KvArray<PrismCandidate>& candidate, KvMeshElem3dHandle elem,
                                    const KvHdomCandidateThreshold& threshold) const;

    // ---- Candidate search (hex_candidate_search.cpp) ----------------------------
    static void MakeHexCandidateThread(SearchRecord* record);
    static void MakeHexCandidateForElemList(KvTetToHdomConverter* converter, SearchRecord* record);
    // Each appends the element's candidates of one kind to the store. Given
    // the search record of a thread, they skip candidates that an earlier
    // element has published.
    int MakeHexCandidateAroundTetFace(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                      const KvHdomCandidateThreshold& threshold, CandidateStore* store,
                                      SearchRecord* record = nullptr);
    int MakeHexCandidateAroundTetEdge(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                      const KvHdomCandidateThreshold& threshold, CandidateStore* store,
                                      SearchRecord* record = nullptr);
    int MakeHexCandidateAroundTet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                  const KvHdomCandidateThreshold& threshold, CandidateStore* store,
                                  SearchRecord* record = nullptr);
    // 1 when B is A turned by one of the 24 rotations of the hexahedron.
    static KVBOOL IsSameHexCandidate(const KvMeshNodeHandle a[8], const KvMeshNodeHandle b[8]);
    // Runs the search over the mesh's live elements into the stores and
    // drops the copies of repeated hexahedra that later elements proposed.
    void SearchHexCandidate(const KvHexDominantMesh* mesh, const KvHdomCandidateThreshold& threshold, int nThread,
                            CandidateStore store[]);
};
