#pragma once
// The voxel lattice over a polygon shell: every block lists the vertices,
// polygons and edge pieces that touch it and carries a side mark (inside,
// outside, on the boundary, undecided). On it rest the inside/outside test,
// the candidate lists and a finer sub-lattice over the region where the
// polygons crowd. A polygon-to-cell table remembers where each polygon was
// entered, so that polygons can be taken out again while the shell is edited.
//
// Threads: building, adding and deleting polygons and fixing emptied blocks
// run on one thread with no query running. The queries (the const members)
// only read the lattice and the shell and keep their scratch to themselves,
// so any number of threads may run them on one lattice at once; none of them
// writes the shell's scratch words.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/inside.h"
#include "foundation/plane.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell/shell.h"
#include "shell/shell_lattice.h"
#include "shelltools/lattice/lattice3d.h"

class KvCollisionOfPolygon;
class KvProgressCounter;
class KvShellPolygonStore;

// A segment entered with AddEdgePiece, with the caller's tag (a const-edge id).
struct KvShellLatticeEdgePiece {
    KvShellVertexHandle vtHd1 = nullptr;
    KvShellVertexHandle vtHd2 = nullptr;
    int32_t tag = 0;
};

// Where a polygon was entered: the block and the polygon's position in the
// block's list at that time (never below its present position).
struct KvShellLatticeCellRef {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t plgIdx = 0;
};

// The bounding box of a polygon in single precision, rounded outwards so
// that it holds the polygon: the queries pass over most polygons of a block
// on it alone, without reading their vertices.
struct KvShellLatticePolygonBox {
    float lo[3];
    float hi[3];

    static KvShellLatticePolygonBox Of(const KvVec3& min, const KvVec3& max);
    // Whether the box keeps farther than the reach from the double box.
    bool IsApart(const KvVec3& min, const KvVec3& max, double reach) const {
        for (int a = 0; a < 3; ++a)
            if (lo[a] - reach > max[a] || min[a] - reach > hi[a]) return true;
        return false;
    }
    // Whether the segment from a to a + d keeps farther than the reach from
    // the box on some axis (a slab test: the box grown by the reach).
    bool IsApartFromSegment(const KvVec3& a, const KvVec3& d, double reach) const {
        double enter = 0.0, leave = 1.0;
        for (int k = 0; k < 3; ++k) {
            const double l = lo[k] - reach, h = hi[k] + reach;
            if (d[k] == 0.0) {
                if (a[k] < l || a[k] > h) return true;
                continue;
            }
            double t0 = (l - a[k]) / d[k], t1 = (h - a[k]) / d[k];
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > enter) enter = t0;
            if (t1 < leave) leave = t1;
            if (enter > leave) return true;
        }
        return false;
    }
};

struct KvShellLatticeElem {
    KvSide side = KVUNKNOWNSIDE;
    KvArray<KvShellVertexHandle, 1, int32_t> vtxList;
    KvArray<KvShellPolygonHandle, 1, int32_t> plgList;
    // In step with plgList: the box of each of its polygons.
    KvArray<KvShellLatticePolygonBox, 1, int32_t> plgBoxList;
    KvArray<KvShellLatticeEdgePiece, 1, int32_t> edgePieceList;
};

// A polygon's best-fit plane as the inside test fits it, kept by the plane
// table; state 0 for a key with no live polygon when the table was made.
struct KvShellLatticePlane {
    KvPlane plane;
    int32_t state = 0;  // 0 not kept, 1 plane, 2 the polygon has none
};

// A crowded block's polygons in small groups of nearby boxes, each with the
// box around its members' boxes: the nearest search passes over a whole
// group on that box.
struct KvShellLatticeBoxGroups;
struct KvShellLatticeBoxGroupTable;

using KvShellPolygonHandleList = KvArray<KvShellPolygonHandle>;
using KvShellVertexHandleList = KvArray<KvShellVertexHandle>;

class KvShellLattice : public KvLattice3d<KvShellLatticeElem>, public KvShellCandidateSource {
public:
    int isSubLattice = 0;
    KvShell* shell = nullptr;
    int plgToCellTableEnabled = 1;
    int insideOutsideInfoEnabled = 1;
    int tableSize = 1;
    int allZZero = 0, allYZero = 0, allXZero = 0;
    // 0 makes the ray search walk every block along the ray even after a
    // hit (the same answer; for measuring what stopping early saves).
    int rayEarlyExit = 1;
    // Nearest searches answered the long way before the shell is looked
    // over for the short one (see nearestShellState; the look costs about
    // as much as these); negative: always the long way (the same answers;
    // for measuring and checking).
    int64_t nearestQuickAfter = 4096;
    // Lattices of at least this many blocks cut the box groups of the
    // nearest search from huge pages (the same answers; tests lower it).
    int64_t boxGroupArenaBlocks = int64_t(1) << 15;
    // Threads that find the blocks of the polygons while the lattice is built
    // (the lists come out the same for any count); a sub-lattice takes it over.
    int buildThreads = 1;
    KvShellLattice* subLattice = nullptr;
    KvLatticeBlockRange subLatticeRange;
    KvArray<KvLatticeBlockIndex, 16> emptiedBlockList;
    // Two records inline: most polygons lie in one or two blocks.
    KvFixedLengthToMultiHashTable<KvShellLatticeCellRef, 1, 2> plgToCellTable;
    // A bit per block, set when a polygon is entered there and cleared only
    // when the blocks are made anew: the nearest search passes over the
    // empty blocks of its rings without reading them. Worth only for the
    // blocks it was made with.
    KvArray<uint64_t> polygonBlockBits;
    const KvShellLatticeElem* polygonBlockBitsOf = nullptr;
    // The box groups by block: made by the nearest searches as they first
    // read a crowded block, each block's dropped when its list changes.
    mutable std::atomic<KvShellLatticeBoxGroupTable*> boxGroupTable{nullptr};
    // Whether every polygon of the shell was a triangle without a stored
    // normal when last looked over (0 not looked over since the lists last
    // changed, 1 yes, 2 no), and the queries asked before the look: on such
    // a shell the nearest search first tries a short way that reads far
    // fewer polygons. Like the boxes, what is learnt holds only while the
    // shell's polygons do not change other than through the lattice (a
    // normal worked out from the corners later does no harm).
    mutable std::atomic<int32_t> nearestShellState{0};
    mutable std::atomic<int64_t> nearestQueryCount{0};
    // By polygon search key (see MakePlaneTable); null when not made.
    std::shared_ptr<const std::vector<KvShellLatticePlane>> planeTable;

    explicit KvShellLattice(int tableSize);
    ~KvShellLattice() override;
    KvShellLattice(const KvShellLattice&) = delete;
    KvShellLattice& operator=(const KvShellLattice&) = delete;

    // The grid's own, with the box groups of the old blocks dropped: new
    // blocks may take the old ones' place in memory.
    KVRESULT Create(int64_t x, int64_t y, int64_t z, const KvVec3& c1, const KvVec3& c2) {
        DropBoxGroups();
        return KvLattice3d<KvShellLatticeElem>::Create(x, y, z, c1, c2);
    }
    void CleanUp() {
        DropBoxGroups();
        KvLattice3d<KvShellLatticeElem>::CleanUp();
    }

    // ---- switches ----
    void DisableInsideOutsideInfo() { insideOutsideInfoEnabled = 0; }
    void DisablePolygonToCellTable();
    void EnableAutoResizingPolygonToCellTable(int64_t minBucket, int64_t maxBucket);
    void EnableAutoResizingPolygonToCellTable() { EnableAutoResizingPolygonToCellTable(0, 0); }
    void SetIsSubLattice(int flag) { isSubLattice = flag; }

    // ---- building: 1 on success, 0 on failure ----
    // Total cell count: cells of about equal size over the shell's box, an
    // axis the shell does not extend along getting one cell.
    KVRESULT SetDomain(KvShell* shell, int64_t nCell);
    KVRESULT SetDomain(KvShell* shell, int64_t nx, int64_t ny, int64_t nz);
    KVRESULT SetDomain(KvShell* shell, const KvVec3& c1, const KvVec3& c2, int64_t nx, int64_t ny, int64_t nz);
    KVRESULT SetDomain(KvShell* shell, int64_t nPolygon, const KvShellPolygonHandle* polygons, int64_t nx, int64_t ny,
                       int64_t nz);
    KVRESULT SetDomain(KvShell* shell, int64_t nPolygon, const KvShellPolygonHandle* polygons, const KvVec3& c1,
                       const KvVec3& c2, int64_t nx, int64_t ny, int64_t nz);
    // One cell across the shell's thin axis; no inside/outside information.
    KVRESULT SetDomainForPlanarShell(KvShell* shell, int64_t nCell);

    // ---- editing ----
    KVRESULT AddVertex(KvShellVertexHandle vtHd);
    KVRESULT AddPolygon(KvShellPolygonHandle plHd);
    KVRESULT AddPolygonList(int64_t n, const KvShellPolygonHandle* polygons);
    // Enters the polygon (polygon 1 of the collision object) when it touches the block.
    KVRESULT AddPolygonToBlock(KvShellPolygonHandle plHd, const KvCollisionOfPolygon& polygon, int32_t x, int32_t y,
                               int32_t z);
    KVRESULT AddEdgePiece(KvShellVertexHandle vtHd1, KvShellVertexHandle vtHd2, int32_t tag);
    KVRESULT DeletePolygon(KvShellPolygonHandle plHd);
    KVRESULT GetCellListOfPolygon(KvArray<KvShellLatticeCellRef>& list, KvShellPolygonHandle plHd) const;
    // The blocks under the polygon's bounding box grown by the margin; 0 when
    // the polygon has no vertices or the box cannot be mapped.
    KVRESULT GetPolygonBlockRange(KvLatticeBlockRange& range, KvShellPolygonHandle plHd, double margin) const;

    // Gives back the room the blocks' lists grew beyond their items: for a
    // lattice that is built once and then only read.
    void FitListsToContents();

    // ---- inside/outside ----
    // Fits the plane of every polygon of the shell once, for the rays of the
    // inside test (the sub-lattice shares it), instead of once per ray that
    // comes near the polygon. For a shell that no longer moves: adding or
    // taking out a polygon, or building again, drops it. False when the
    // shell's keys run too far past its polygons for a table by key.
    bool MakePlaneTable();
    void DropPlaneTable();
    KvSide CheckInsideSolid(const KvVec3& p) const;
    KVRESULT FillUndeterminedBlocks(KvShell* shell, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                                    int32_t z1, const KvShellPolygonStore* store);
    KVRESULT FloodFillUndeterminedBlock(int32_t x, int32_t y, int32_t z, KvSide side);
    KVRESULT FixIndeterminantCell();
    KvSide SophisticatedCheckInsideSolidWhenTheCellIsMarkedAsBoundary(const KvVec3& p) const;
    KvSide ShootFiniteRay(const KvVec3& p, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                          KvSide side) const;
    KVRESULT CalculatePolygonRayIntersection(int& hit, KvVec3& point, int64_t n, const KvVec3* vertices,
                                             const KvVec3& a, const KvVec3& b) const;

    // ---- sub-lattice over the dense region ----
    KVRESULT MakeSubLattice(int64_t nCell);
    KVRESULT FindDenseRegion(KvLatticeBlockRange& range, KvVec3& boxMin, KvVec3& boxMax, int& polygonPercent,
                             int& volumePercent) const;
    KVRESULT SubLatticeSimpleTest(KvLatticeBlockRange& range, KvVec3& boxMin, KvVec3& boxMax, int& polygonPercent,
                                  int& volumePercent) const;
    // (x, y, z, count) quadruples of the blocks of the lattice proper, fullest first.
    KVRESULT MakeBlockListSortedByPolygonCount(KvArray<int32_t>& list) const;
    // A region holds its polygons densely enough for a sub-lattice.
    static bool IsDenseRegion(int64_t polygonPercent, int64_t volumePercent);

    // ---- candidate lists ----
    KVRESULT MakeListOfPolygonsThatGoThroughTheBlockRegion(KvShellPolygonHandleList& list, int32_t x0, int32_t y0,
                                                            int32_t z0, int32_t x1, int32_t y1, int32_t z1) const;
    KVRESULT MakePossibllyCollidingPolygonList(KvShellPolygonHandleList& list, const KvVec3& c1,
                                               const KvVec3& c2) const;
    KVRESULT MakePossibllyCollidingPolygonList(KvShellPolygonHandleList& list, int64_t n,
                                               const KvVec3* points) const;
    KVRESULT MakePossibllyCollidingPolygonList(KvShellPolygonHandleList& plHdList, KvShellPolygonHandle plHd) const;
    // The same neighbours less those whose boxes keep farther than the
    // tolerance from the given box (the first test of an edge against a
    // polygon with that box): the list the edge tests need, in the same order.
    KVRESULT MakePossibllyCollidingPolygonList(KvShellPolygonHandleList& plHdList, KvShellPolygonHandle plHd,
                                               const KvVec3& boxMin, const KvVec3& boxMax) const;
    // The same list for a lattice without the polygon-to-cell table: the
    // blocks the polygon touches are worked out again, as the build found
    // them, so the shell must not have moved since. Polygon 1 of the
    // collision object holds the polygon's corners (its projection, when
    // made, is used as it is); its box is the box above. Any number of
    // threads may ask at once.
    KVRESULT MakePossibllyCollidingPolygonListFromBlocks(KvShellPolygonHandleList& plHdList, KvShellPolygonHandle plHd,
                                                         const KvCollisionOfPolygon& polygon) const;
    KVRESULT MakePossibllyIncludedVertexList(KvShellVertexHandleList& list, int64_t n, const KvVec3* points) const;
    KVRESULT MakeEdgePieceListByBoundingBox(KvShellVertexHandleList& pairs, KvArray<int32_t>& tags, const KvVec3& c1,
                                            const KvVec3& c2) const;
    KVBOOL CheckPolygonIntersection(KvShellPolygonHandle plHd) const;

    // ---- first hit and nearest ----
    // 1 when the search ran: the nearest polygon the ray from o along d
    // meets (null when none) and the point; 0 for a zero direction or a ray
    // the box cannot place. Polygons in the skip list are passed over.
    KVRESULT FindFirstIntersection(KvShellPolygonHandle& plHd, KvVec3& point, const KvVec3& o, const KvVec3& d,
                                   KvShellPolygonHandle skip) const;
    KVRESULT FindFirstIntersection(KvShellPolygonHandle& plHd, KvVec3& point, const KvVec3& o, const KvVec3& d,
                                   int64_t nSkip, const KvShellPolygonHandle* skip) const;
    // The polygon nearest to q (null for an empty lattice), the distance and
    // the nearest point; with restrict 1 only polygons whose scratch word
    // equals the value count. Points outside the box are served.
    KvShellPolygonHandle FindNearestPolygon(double& distance, KvVec3& nearest, const KvVec3& q, int restrict,
                                            int value) const;
    // 1 and the edge piece nearest to q (inside the box only); a non-zero
    // direction keeps only pieces at about 45 degrees or more to it.
    KVRESULT FindNearestEdgePiece(KvShellVertexHandle piece[2], int32_t& tag, double& distance, KvVec3& nearest,
                                  const KvVec3& q, const KvVec3& direction) const;

    // The shell's candidate source.
    KVRESULT GetCandidatePolygonList(KvShellPolygonHandleList& list, int64_t n, const KvVec3* points) const override {
        return MakePossibllyCollidingPolygonList(list, n, points);
    }

private:
    struct Domain;
    KVRESULT BuildDomain(const Domain& domain);
    // Puts the pages of a large shell's vertex and polygon records into
    // huge pages, once: the nearest searches read them scattered.
    void CollapseShellRecords() const;
    // The corners of one of the shell's live polygons; false for any other
    // handle. Reads the records directly: the queries do this for every
    // polygon near a point.
    bool GetCorners(KvArray<KvVec3, 16>& corners, KvShellPolygonHandle plHd) const;
    KVRESULT AddShellVertices(bool listForm);
    // The blocks the polygon touches, in the order it is entered in them,
    // and its box; false when it touches none.
    bool FindPolygonBlocks(KvArray<KvLatticeBlockIndex, 8>& cells, KvShellLatticePolygonBox& box,
                           KvShellPolygonHandle plHd) const;
    // The same from the corners, with polygon 1 of the collision object (set
    // from these corners, projection made) when the caller has it already.
    bool FindCornerBlocks(KvArray<KvLatticeBlockIndex, 8>& cells, KvShellLatticePolygonBox* box, int64_t n,
                          const KvVec3* corners, const KvCollisionOfPolygon* prepared) const;
    bool PolygonTouchesBlock(const KvCollisionOfPolygon& polygon, int32_t x, int32_t y, int32_t z) const;
    // Appends the polygon to the block's lists: its place there, -1 without memory.
    int32_t ListInBlock(KvShellLatticeElem& block, KvShellPolygonHandle plHd, const KvShellLatticePolygonBox& box);
    void MarkPolygonBlock(int32_t x, int32_t y, int32_t z);
    // The block's box groups, made now when there are none; null when the
    // block is not worth them or memory runs out.
    const KvShellLatticeBoxGroups* GetBoxGroups(const KvShellLatticeElem* block) const;
    void ForgetBoxGroups(const KvShellLatticeElem* block);
    // Asks for the table entries of n blocks, found every stride bytes from first.
    void PrefetchBoxGroupSlots(int64_t n, const KvShellLatticeElem* const* first, size_t stride) const;
    void DropBoxGroups();
    void AddToCellTable(KvShellPolygonHandle plHd, const KvShellLatticeCellRef& ref);
    struct BuildBatch;
    struct BuildLane;
    static void FindBlocksOfLane(BuildLane* lane);
    // Enters a batch's polygons in the blocks found for them, and in the table.
    void ListBlocks(BuildBatch& batch);
    KVRESULT AddPolygonListInParallel(int64_t n, const KvShellPolygonHandle* polygons, KvProgressCounter& progress);
    void ReserveTable(int64_t nPolygon);
    KVRESULT EnterPolygon(KvShellPolygonHandle plHd, const KvShellLatticePolygonBox& box, int32_t x, int32_t y,
                          int32_t z);
    KvSide CheckInsideBoundaryBlock(const KvVec3& p, int32_t cx, int32_t cy, int32_t cz) const;
    bool IsOnPolygonOfBlock(const KvVec3& p, const KvShellLatticeElem& block) const;
    void RecursiveFill(int64_t x, int64_t y, int64_t z, KvSide side, int depth);
    void DeleteSubLattice();
    bool InSubLatticeBox(const KvVec3& p) const;
    // The kept plane of the polygon, or null when there is none to read.
    const KvShellLatticePlane* KeptPlane(KvShellPolygonHandle plHd) const;
    // The ray test of CalculatePolygonRayIntersection, with the polygon's
    // plane when it is known (null: fitted here).
    KVRESULT RayMeetsPolygon(int& hit, KvVec3& point, int64_t n, const KvVec3* vertices, const KvVec3& a,
                             const KvVec3& b, const KvPlane* known) const;
    // The neighbours of a polygon by search key, each once; with a box, only
    // those whose stored boxes come within the tolerance of it.
    KVRESULT CollectNeighbours(KvShellPolygonHandleList& plHdList, KvShellPolygonHandle plHd, const KvVec3* boxMin,
                               const KvVec3* boxMax) const;
    // The neighbours listed in the given blocks, as above.
    void NeighboursInBlocks(KvShellPolygonHandleList& plHdList, KvShellPolygonHandle plHd, int64_t n,
                            const KvShellLatticeCellRef* records, const KvVec3* boxMin, const KvVec3* boxMax) const;
    // Every corner lies in the sub-lattice's box.
    bool InSubLattice(KvShellPolygonHandle plHd) const;
    bool InSubLattice(int64_t n, const KvVec3* corners) const;
    int64_t CountDistinctPolygons(const KvLatticeBlockRange& range) const;
    struct RayHit;
    KVRESULT WalkRay(RayHit& hit, bool& askSub, const KvVec3& o, const KvVec3& u, int64_t nSkip,
                     const KvShellPolygonHandle* skip) const;
    void TestRayPolygon(RayHit& hit, KvShellPolygonHandle plHd, const KvVec3& o, const KvVec3& u) const;
    // The nearest polygon when it is the one polygon at the least distance:
    // the long search's answer, found reading blocks and polygons nearest
    // bound first; false when the long search must answer.
    bool FindNearestQuickly(KvShellPolygonHandle& answer, double& distance, KvVec3& nearest, const KvVec3& q,
                            int restrict, int value) const;
    int32_t LookOverShellForNearest() const;
    // The first ring, the ring limit and the centre block of a search from q.
    void GetRingStart(int64_t c[3], int64_t& first, int64_t& last, const KvVec3& q) const;
    // Squared distance from p to the cell (x, y, z).
    double BlockSquareDistance(int64_t x, int64_t y, int64_t z, const KvVec3& p) const;
    // The ring limit once an answer lies at distance r.
    int64_t GetRingReach(double r) const;
};
