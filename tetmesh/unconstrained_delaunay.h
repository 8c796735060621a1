#pragma once
// Delaunay tetrahedralisation of a point set by cavity insertion inside a
// box that encloses every point (the first step of the constrained mesher).
// The triangulation keeps its own node and tet stores; the node lattice
// decides the insertion order (a coarse pass, then a serpentine path through
// cells of about 30 nodes) and retries the nodes that failed.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/bounding_box.h"
#include "foundation/matrix.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "foundation/types.h"
#include "foundation/vector.h"

class KvTensorField;

// Records in pages that never move, so that growth keeps addresses valid.
template <typename T, int Shift>
class KvDelaunayPagedStore {
public:
    static constexpr int64_t kPageSize = int64_t(1) << Shift;
    static constexpr int64_t kMask = kPageSize - 1;

    KvDelaunayPagedStore() = default;
    ~KvDelaunayPagedStore() { CleanUp(); }
    KvDelaunayPagedStore(const KvDelaunayPagedStore&) = delete;
    KvDelaunayPagedStore& operator=(const KvDelaunayPagedStore&) = delete;

    int64_t GetN() const { return n_; }
    T& operator[](int64_t i) { return page_[i >> Shift][i & kMask]; }
    const T& operator[](int64_t i) const { return page_[i >> Shift][i & kMask]; }

    // 0 when no page can be had (the store is unchanged).
    KVRESULT Append(const T& item) {
        if (n_ == page_.GetN() * kPageSize) {
            T* p = KvNewBlock<T>(static_cast<size_t>(kPageSize));
            if (!p) return KVERR;
            if (!page_.Append(p)) {
                KvDeleteBlock(p);
                return KVERR;
            }
        }
        (*this)[n_++] = item;
        return KVOK;
    }
    void RemoveLast() {
        if (n_ > 0) --n_;
    }
    // Pages for n records in all, so that appending up to n cannot fail.
    KVRESULT Reserve(int64_t n) {
        while (page_.GetN() * kPageSize < n) {
            T* p = KvNewBlock<T>(static_cast<size_t>(kPageSize));
            if (!p) return KVERR;
            if (!page_.Append(p)) {
                KvDeleteBlock(p);
                return KVERR;
            }
        }
        return KVOK;
    }
    void CleanUp() {
        for (int64_t i = 0; i < page_.GetN(); ++i) KvDeleteBlock(page_[i]);
        page_.Set(0, nullptr);
        n_ = 0;
    }
    // Frees the pages that hold only records below i, for a last reader
    // that passes the records in order: their storage is gone before the
    // reader's own grows. Those records may not be read again; the count
    // stays, and only CleanUp makes the store usable again.
    void ReleasePagesBelow(int64_t i) {
        for (int64_t p = 0; p < page_.GetN() && (p + 1) * kPageSize <= i; ++p) {
            KvDeleteBlock(page_[p]);
            page_[p] = nullptr;
        }
    }

private:
    KvArray<T*, 4> page_;
    int64_t n_ = 0;
};

// Table from an unordered pair of node indices to (tet, face), filled while
// the new tets of one cavity are linked to each other. Open addressing in a
// power-of-two slot array at most half full; a slot counts as empty unless
// it carries the current generation, so clearing costs nothing.
class KvDelaunayEdgeTable {
public:
    struct Entry {
        uint64_t pair = 0;  // smaller index in the high half
        uint32_t tet = 0;
        uint32_t generation = 0;
        uint8_t face = 0;
    };

    KvDelaunayEdgeTable();
    void Clear();
    // Room for n entries in all, so that adding up to n cannot fail.
    KVRESULT Reserve(int64_t n);
    // The entry of the pair, or null.
    const Entry* Find(uint32_t a, uint32_t b) const;
    // 0 when the pair is present already or no storage can be had.
    KVRESULT Add(uint32_t a, uint32_t b, uint32_t tet, int face);
    // The entry of the pair when present; otherwise adds (tet, face) under
    // the pair and gives null.
    const Entry* FindOrAdd(uint32_t a, uint32_t b, uint32_t tet, int face);
    int64_t GetNumSlot() const { return slot_.GetN(); }
    int64_t GetNumEntry() const { return count_; }

private:
    static uint64_t Pair(uint32_t a, uint32_t b) {
        return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
    }
    uint64_t Start(uint64_t pair) const {
        return (pair * 0x9E3779B97F4A7C15ull) >> 32 & static_cast<uint64_t>(slot_.GetN() - 1);
    }
    KVRESULT Grow(int64_t nSlot);
    KvArray<Entry, 256> slot_;
    uint32_t generation_ = 1;
    int64_t count_ = 0;
};

class KvUnconstrainedDelaunayTet {
public:
    struct Node {
        KvVec3 pos;
        uint32_t key = 0;
    };
    struct Tet {
        uint32_t node[4];
        uint32_t neighbor[4];
        uint8_t neighborFace[4];
        uint32_t stamp;
        bool IsFree() const { return node[0] == node[1]; }
    };
    // A face on the boundary of the cavity.
    struct CavityFace {
        uint32_t node[3];
        uint32_t tet;  // the cavity tet the face belongs to
        uint8_t face;
        uint8_t outsideFace;
        uint8_t state;  // 0 open, 1 settled, 2 dropped
        uint32_t outside;
    };

    const KvTensorField* tensorField = nullptr;
    uint32_t stamp = 1;
    KvDelaunayEdgeTable edgeTable[2];
    int currentEdgeTable = 0;
    KvDelaunayPagedStore<Node, 12> node;
    KvDelaunayPagedStore<Tet, 12> tet;
    KvArray<int32_t, 2> freeTet;
    double scale = 1.0;
    KvVec3 offset;
    // Lengths: a point counts as on a face's plane when nearer to it than
    // the walk tolerance, and a new tet must lift its new node at least the
    // star tolerance off the face it stands on.
    double starTolerance;
    double walkTolerance;
    // Dimensionless: how far the four corner distances of a computed
    // circumcentre may disagree.
    double sphereTolerance = 1.0e-8;
    // Dimensionless: a point counts as inside a circumsphere only when it
    // lies inside by this fraction of the squared radius. Points on a common
    // sphere would otherwise fall in or out by rounding, and the cavities of
    // a tessellated sphere would spread over the whole mesh.
    double insphereMargin = 1.0e-10;
    KvDelaunayPagedStore<KvVec3, 4> point;
    KvArray<int64_t, 1> auxNode;
    KvArray<int32_t, 256> recentTet;

    KvUnconstrainedDelaunayTet();
    KvUnconstrainedDelaunayTet(const KvUnconstrainedDelaunayTet&) = delete;
    KvUnconstrainedDelaunayTet& operator=(const KvUnconstrainedDelaunayTet&) = delete;

    void CleanUp();
    void SetTransformation(double s, const KvVec3& o) {
        scale = s;
        offset = o;
    }
    void SetTensorField(const KvTensorField* field) { tensorField = field; }
    // 1 when a field is set and does not answer isotropic.
    KVBOOL IsAnisotropic() const;
    // The map into the space where the field's relative sizes are 1 at pos
    // (the identity without an anisotropic field).
    void GetMetric(KvMatrix3x3& m, const KvVec3& pos) const;

    KVRESULT MakeInitialTet(int64_t nNode, const KvVec3& min, const KvVec3& max, double factor);
    KVRESULT AddMetricGuardNode(const KvVec3& min, const KvVec3& max);
    KVRESULT InsertNode(const KvVec3& pos, uint32_t key);
    // Whether the last failed insertion failed because its point is already
    // a node: no other order of insertion could place it.
    bool LastFailureWasCoincident() const { return coincident_; }
    int32_t FindEnclosingTet(const KvVec3& pos);
    // The cavity of the point: the enclosing tet and every tet reached from it
    // across faces whose circumsphere holds the point. Its boundary faces
    // are left in the cavity-face list.
    KVRESULT BuildCavity(const KvVec3& pos, int32_t& enclosing, KvArray<int32_t, 512>& cavity);
    // The cavity from the tets already in it (stamped s): every tet reached
    // across faces whose circumsphere holds the point.
    KVRESULT SpreadCavity(const KvVec3& pos, KvArray<int32_t, 512>& cavity, uint32_t s);
    KVBOOL CheckInsideCircumSphere(int32_t t, const KvVec3& pos) const;
    KVRESULT GetCircumSphere(KvVec3& center, double& radius2, const KvVec3 q[4]) const;
    KVRESULT RemodelCavity(uint32_t newNode, const KvArray<CavityFace, 64>& face, const KvArray<int32_t, 512>& cavity,
                           KvDelaunayEdgeTable& table);

    int64_t GetNumNode() const { return node.GetN(); }
    const KvVec3& GetNodePosition(int64_t i) const { return node[i].pos; }
    uint32_t GetNodeKey(int64_t i) const { return node[i].key; }
    void SetNodeKey(int64_t i, uint32_t key) { node[i].key = key; }
    int64_t GetNumTetRecord() const { return tet.GetN(); }
    const Tet& GetTet(int64_t i) const { return tet[i]; }
    // The tet records below i are not read again (see ReleasePagesBelow).
    void ReleaseTetRecordsBelow(int64_t i) { tet.ReleasePagesBelow(i); }
    int64_t GetNumAuxNode() const { return auxNode.GetN(); }
    int64_t GetAuxNode(int64_t i) const { return auxNode[i]; }
    // Number of live tets (records that are neither free nor the sentinel).
    int64_t CountTet() const;

private:
    // Orientation of p against face (a, b, c), negative on the tet's side: the
    // distance from the face's plane times |n|, with n² = |n|².
    static double Orientation(double& n2, const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
        const KvVec3 n = (b - a).Cross(c - a);
        n2 = n.SquareLength();
        return (p - a).Dot(n);
    }
    // v above (or at least) the distance tol from the plane, v and n² as
    // Orientation gives them.
    static bool Above(double v, double n2, double tol) { return v > 0.0 && v * v > tol * tol * n2; }
    static bool AtLeast(double v, double n2, double tol) { return v >= 0.0 && v * v >= tol * tol * n2; }
    int32_t Walk(int32_t start, const KvVec3& pos, uint32_t mark);
    bool AcceptsPoint(const Tet& t, const KvVec3& pos, bool withOrientation) const;
    KVRESULT NewTetRecord(int32_t& index);
    void Link(int32_t a, int fa, int32_t b, int fb);

    // A rescued insertion takes the tet beyond a face that fails the star
    // test into the cavity (up to a bound) before it drops cavity tets.
    bool GrowCavityAcross(int64_t record, uint32_t cavityStamp);
    static constexpr int kMostGrownTets = 64;
    // A grown cavity may hold a node on none of its boundary faces (the
    // point coincides with it, or surrounds it): re-modelling would lose it.
    // Such a node, or kNoNode.
    static constexpr uint32_t kNoNode = UINT32_MAX;
    uint32_t SwallowedNode();
    // pos at least the star tolerance inside the face.
    bool ClearsStarMargin(const KvVec3& pos, const CavityFace& f) const;
    // The tet leaves the cavity; its faces toward cavity tets become open
    // boundary records.
    KVRESULT DropCavityTet(uint32_t removed);

    // The last resort of an insertion, on exact orientation signs: the tets
    // whose closure holds pos (reached from start), and the cavity kept
    // star-shaped around them (s its stamp).
    int ExactFaceSign(const Tet& t, int face, const KvVec3& pos) const;
    bool HoldsExactly(const Tet& t, const KvVec3& pos) const;
    KVRESULT LocateExactly(const KvVec3& pos, int32_t start, KvArray<int32_t, 16>& holding);
    KVRESULT BuildCavityExactly(const KvVec3& pos, int32_t start, uint32_t& s);
    bool rescue_ = false;
    int grown_ = 0;
    bool coincident_ = false;

    KvArray<int32_t, 256> walkStack_;
    KvArray<CavityFace, 64> cavityFace_;
    KvArray<int32_t, 512> cavity_;
};

class KvUnconstrainedDelaunayNodeLattice {
public:
    struct Item {
        KvVec3 pos;
        uint32_t key = 0;
    };

    KvArray<Item, 1> failed;
    KvArray<Item> nodeList;
    int longestAxis = 0;
    int resolution[3] = {1, 1, 1};
    KvVec3 latticeMin, latticeMax;
    KvBoundingBoxMaker3 box;

    KvUnconstrainedDelaunayNodeLattice() = default;
    ~KvUnconstrainedDelaunayNodeLattice() { CleanUp(); }
    KvUnconstrainedDelaunayNodeLattice(const KvUnconstrainedDelaunayNodeLattice&) = delete;
    KvUnconstrainedDelaunayNodeLattice& operator=(const KvUnconstrainedDelaunayNodeLattice&) = delete;

    void CleanUp();
    KVRESULT AddNode(const KvVec3& pos, uint32_t key);
    // 0 when the cells cannot be had.
    KVRESULT MakeLattice();
    KVRESULT InsertAllNode(KvUnconstrainedDelaunayTet& tri, int attempt, double tolerance);
    KVRESULT RetryFailedNode(KvUnconstrainedDelaunayTet& tri);

    int64_t GetNumCell() const { return cellBegin_.GetN(); }
    // Nodes still waiting in cell (i, j, k).
    int64_t GetCellSize(int i, int j, int k) const {
        const int64_t c = CellIndex(i, j, k);
        return cellEnd_[c] - cellBegin_[c];
    }

private:
    int64_t CellIndex(int i, int j, int k) const {
        return i + static_cast<int64_t>(resolution[0]) * (j + static_cast<int64_t>(resolution[1]) * k);
    }
    // Inserts the first node of every cell that has one (one raster order
    // per attempt).
    void CoarsePass(KvUnconstrainedDelaunayTet& tri, int attempt, KvProgressCounter& progress);
    void SerpentinePass(KvUnconstrainedDelaunayTet& tri, int attempt, KvProgressCounter& progress);
    // Cell c holds cellItem_[cellBegin_[c] .. cellEnd_[c]): copies of its
    // nodes in node-list order, so that a pass reads them one after another.
    KvArray<int64_t> cellBegin_;
    KvArray<int64_t> cellEnd_;
    KvArray<Item> cellItem_;
};
