#pragma once
// The polygon shell: the surface model that every stage reads, edits and hands
// on. Vertices and polygons live in pooled lists, so an item's address is its
// handle for its whole life (also while it is frozen). Search keys identify
// items across copies of handles; the attached search table answers
// neighbourhood questions.

#include <bit>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/array.h"
#include "foundation/color.h"
#include "foundation/hash_table.h"
#include "foundation/inside.h"
#include "foundation/plane.h"
#include "foundation/pooled_list.h"
#include "foundation/text.h"
#include "foundation/text_stream.h"
#include "foundation/types.h"
#include "foundation/vector.h"

class KvShell;
class KvShellSearchTable;
class KvShellCandidateSource;
class KvShellPolygonStore;
struct KvShellVertex;
struct KvShellPolygon;

using KvShellVertexHandle = KvListItem<KvShellVertex>*;
using KvShellPolygonHandle = KvListItem<KvShellPolygon>*;
// Handle lists of the file readers and the extension store.
using KvShellVertexList = KvArray<KvShellVertexHandle, 1>;
using KvShellPolygonList = KvArray<KvShellPolygonHandle, 1>;

// One step of the orientation spread: the polygon must run along its edge
// with an oriented neighbour from a to b. Trivial, so that a new stack does
// not clear the records it holds inline.
struct KvShellFlipRecord {
    KvShellPolygonHandle polygon;
    KvShellVertexHandle a;
    KvShellVertexHandle b;
};
using KvShellFlipStack = KvArray<KvShellFlipRecord, 4096>;

// Index of the attribute word that the shell's own algorithms borrow.
inline constexpr int KV_SHELL_SCRATCH = 4;

// Head common to vertex and polygon records.
struct KvShellItem {
    int32_t attribute[5] = {0, 0, 0, 0, 0};
    uint32_t searchKey = 0;
    void* specialAttribute = nullptr;

    int32_t& Scratch() { return attribute[KV_SHELL_SCRATCH]; }
    int32_t Scratch() const { return attribute[KV_SHELL_SCRATCH]; }

    void* GetSpecialAttribute() const { return specialAttribute; }
    KVRESULT SetSpecialAttribute(void* p) {
        specialAttribute = p;
        return KVOK;
    }
    void ClearSpecialAttribute() { specialAttribute = nullptr; }
};

// The vertex normal is not kept here: only a curvature estimate asks for it,
// of a shell of its own, while every shell holds vertices by the million.
struct KvShellVertex : KvShellItem {
    KvVec3 position;
    int32_t referenceCount = 0;

    const KvVec3& GetPosition() const { return position; }
    // Enters (this vertex's key, vertex) into the shell's representative
    // table; a null vertex removes this vertex's entry.
    KVRESULT SetRepresentative(KvShell& shell, KvShellVertexHandle vertex);
    // The representative stored for this vertex's key, or null.
    KvShellVertexHandle GetRepresentative(const KvShell& shell) const;
};

// A polygon's corners: four in place, more in a heap block whose room
// follows from the count (a power of two, at least 8), so that neither a
// capacity nor a pointer to the place is kept. Nor is the count, while the
// last place word is free (fewer than four corners, or the heap): there it
// is 4 × count + 1, or + 3 on the heap, where a corner (aligned, or null)
// has the low bits clear. The 32 bytes keep the polygon's list item small:
// the remesh holds polygons by the million.
class KvShellCornerList {
public:
    using T = KvShellVertexHandle;
    using value_type = T;
    using size_type = int32_t;

    KvShellCornerList() { place_[kPlace - 1] = Tag(0, kInPlace); }
    ~KvShellCornerList() { ReleaseHeap(); }
    KvShellCornerList(const KvShellCornerList& o) : KvShellCornerList() { Set(o.GetN(), o.GetArray()); }
    KvShellCornerList& operator=(const KvShellCornerList& o) {
        if (this != &o) Set(o.GetN(), o.GetArray());
        return *this;
    }

    int32_t GetN() const {
        const uintptr_t w = LastWord();
        return (w & kInPlace) ? static_cast<int32_t>(w >> 2) : kPlace;
    }
    T* GetArray() { return OnHeap() ? Heap() : place_; }
    const T* GetArray() const { return OnHeap() ? Heap() : place_; }
    T& operator[](int64_t i) { return GetArray()[i]; }
    const T& operator[](int64_t i) const { return GetArray()[i]; }
    T* begin() { return GetArray(); }
    T* end() { return GetArray() + GetN(); }
    const T* begin() const { return GetArray(); }
    const T* end() const { return GetArray() + GetN(); }

    // n corners from source (which may be our own), or n null corners when
    // source is null; 0, list unchanged, when storage runs out.
    KVRESULT Set(int64_t n, const T* source) {
        if (OnHeap()) return SetAway(n, source);
        // Triangles and quads, nearly every list, are copied in straight
        // lines, through locals: source may be our own corners further on.
        if (n == 3 && source) {
            const T a = source[0], b = source[1], c = source[2];
            place_[0] = a;
            place_[1] = b;
            place_[2] = c;
            place_[kPlace - 1] = Tag(3, kInPlace);
            return KVOK;
        }
        if (n == 4 && source) {
            const T a = source[0], b = source[1], c = source[2], d = source[3];
            place_[0] = a;
            place_[1] = b;
            place_[2] = c;
            place_[3] = d;
            return KVOK;
        }
        if (n == 0) {
            place_[kPlace - 1] = Tag(0, kInPlace);
            return KVOK;
        }
        return SetAway(n, source);
    }
    // The corners into out, which has room for at least four: a list in
    // place goes as its four words whole, a copy of fixed length.
    void CopyTo(T* out) const {
        if (!OnHeap())
            std::memcpy(static_cast<void*>(out), place_, sizeof place_);
        else
            std::memcpy(static_cast<void*>(out), Heap(), sizeof(T) * static_cast<size_t>(GetN()));
    }
    KVRESULT Append(const T& corner) {
        const T aside = corner;  // corner may be one of ours
        const int32_t n = GetN();
        if (n < kPlace) {
            // The fourth corner takes the count's word, and stands for it.
            place_[n] = aside;
            if (n + 1 != kPlace) place_[kPlace - 1] = Tag(n + 1, kInPlace);
            return KVOK;
        }
        if (Room(n + 1) != Room(n)) {
            if (!Move(n + 1, GetArray(), n)) return KVERR;
        } else {
            place_[kPlace - 1] = Tag(n + 1, kOnHeap);
        }
        Heap()[n] = aside;
        return KVOK;
    }
    KVRESULT Reverse() {
        T* items = GetArray();
        for (int32_t i = 0, j = GetN() - 1; i < j; ++i, --j) std::swap(items[i], items[j]);
        return KVOK;
    }

private:
    static constexpr int32_t kPlace = 4;
    static constexpr uintptr_t kInPlace = 1;  // low bits of the count's word
    static constexpr uintptr_t kOnHeap = 3;  // bit 1 alone tells the heap
    static int32_t Room(int32_t n) {
        if (n <= kPlace) return kPlace;
        int32_t r = 8;
        while (r < n) r *= 2;
        return r;
    }
    static T Tag(int32_t n, uintptr_t where) { return std::bit_cast<T>((static_cast<uintptr_t>(n) << 2) | where); }
    uintptr_t LastWord() const { return std::bit_cast<uintptr_t>(place_[kPlace - 1]); }
    bool OnHeap() const { return (LastWord() & 2) != 0; }
    T* Heap() const { return std::bit_cast<T*>(place_[0]); }
    void ReleaseHeap() {
        if (OnHeap()) KvDeleteBlock(Heap());
    }
    // Set for the other lists; out of line, so that Set stays small enough
    // to inline.
    KVRESULT SetAway(int64_t n, const T* source);
    // Storage of Room(n) for n corners, the first `keep` taken from source
    // and the rest null.
    KVRESULT Move(int32_t n, const T* source, int32_t keep);

    // On the heap, place_[0] holds the block's address.
    T place_[kPlace] = {nullptr, nullptr, nullptr, nullptr};
};

struct KvShellPolygon : KvShellItem {
    KvVec3 normal;
    KvShellCornerList vertexList;

    const KvVec3& GetNormal() const { return normal; }
};
static_assert(sizeof(KvShellPolygon) == 88);
static_assert(sizeof(KvShellVertex) == 64);

// Polygon colours by the polygons' pool numbers, in pages made when one of
// their polygons first takes a colour other than the new polygons' grey:
// most shells are never coloured, and the polygon record is kept small.
class KvShellPolygonColors {
public:
    KvShellPolygonColors() = default;
    ~KvShellPolygonColors() { Clear(); }
    KvShellPolygonColors(const KvShellPolygonColors&) = delete;
    KvShellPolygonColors& operator=(const KvShellPolygonColors&) = delete;

    static KvColor Grey() {
        KvColor c;
        c.r = c.g = c.b = 128;
        c.a = 255;
        return c;
    }
    static_assert(sizeof(KvColor) == sizeof(uint32_t));
    static bool IsGrey(const KvColor& c) {
        const KvColor grey = Grey();
        uint32_t a, b;
        std::memcpy(&a, &c, sizeof a);
        std::memcpy(&b, &grey, sizeof b);
        return a == b;
    }
    KvColor Get(uint32_t number) const {
        const uint32_t page = number >> kPageShift;
        if (page >= static_cast<uint32_t>(pages_.GetN()) || !pages_[page]) return Grey();
        return pages_[page][number & kPageMask];
    }
    // 0 when a page cannot be had.
    KVRESULT Set(uint32_t number, const KvColor& color);
    // A polygon new to the number starts grey.
    void Reset(uint32_t number) {
        const uint32_t page = number >> kPageShift;
        if (page < static_cast<uint32_t>(pages_.GetN()) && pages_[page]) pages_[page][number & kPageMask] = Grey();
    }
    bool IsEmpty() const { return pages_.GetN() == 0; }
    void Clear();

private:
    static constexpr int kPageShift = 8;
    static constexpr uint32_t kPageMask = (uint32_t(1) << kPageShift) - 1;
    KvArray<KvColor*, 0> pages_;
};

// State of one SRF read, kept in the shell between BegimMergeSrf and EndReadSrf.
struct KvShellSrfReadState {
    KvArray<KvString, 16> words;
    int32_t inFace = 0;
    KvShellPolygonHandle currentPolygon = nullptr;
    int32_t marked = 0;
    KvArray<KvShellVertexHandle, 16> corners;
    KvArray<KvShellVertexHandle> fileVertices;
    KvArray<KvShellPolygonHandle> filePolygons;
    KvColor color{};
    KvVec3 normal;
    int32_t errorCount = 0;
};

class KvShell {
public:
    KvListAllocator<KvShellVertex> vertexAllocator{128};
    KvListAllocator<KvShellPolygon> polygonAllocator{128};
    KvHashTable<KvShellVertexHandle> representativeTable{16};
    double matrix[16];
    KvListContainer<KvShellPolygon> polygonList{&polygonAllocator};
    KvListContainer<KvShellVertex> vertexList{&vertexAllocator};
    KvListContainer<KvShellPolygon> frozenPolygonList{&polygonAllocator};
    KvListContainer<KvShellVertex> frozenVertexList{&vertexAllocator};
    KvShellSearchTable* searchTable = nullptr;
    uint32_t nextSearchKey = 1;
    // Raised by every edit that can give the live polygons a corner list
    // they did not have: a polygon made or melted, its corners rewritten or
    // turned. Deletions and vertex moves leave it. A scan of the corner
    // lists that found nothing to do finds nothing again while it stands.
    uint64_t cornerEdits = 0;
    KvShellSrfReadState* srfState = nullptr;
    int32_t bboxValid = 0;
    KvVec3 bboxMin;
    KvVec3 bboxMax;

    KvShell();
    KvShell(const KvShell& other);
    KvShell& operator=(const KvShell& other);
    // Virtual so that subclasses that hang data on the items can be destroyed
    // through a base pointer.
    virtual ~KvShell();

    // Hooks for subclasses; the results are not looked at.
    virtual KVRESULT AttachSpecialAttributeToNewVertex(KvShellVertex* record, KvShellVertexHandle handle);
    virtual KVRESULT AttachSpecialAttributeToNewPolygon(KvShellPolygon* record, KvShellPolygonHandle handle);
    virtual KVRESULT DetachSpecialAttributeBeforeDeletingVertex(KvShellVertex* record);
    virtual KVRESULT DetachSpecialAttributeBeforeDeletingPolygon(KvShellPolygon* record);
    // The polygon's record (attribute and all) now lives at `handle`.
    virtual KVRESULT MoveSpecialAttributeOfPolygon(KvShellPolygon* record, KvShellPolygonHandle handle);

    // ---- handle access ----
    KvShellVertex* GetVertex(KvShellVertexHandle vertex);
    const KvShellVertex* GetVertex(KvShellVertexHandle vertex) const;
    KvShellPolygon* GetPolygon(KvShellPolygonHandle polygon);
    const KvShellPolygon* GetPolygon(KvShellPolygonHandle polygon) const;

    int64_t GetNumVertex() const { return vertexList.GetN(); }
    int64_t GetNumPolygon() const { return polygonList.GetN(); }
    uint32_t GetSearchKey(KvShellVertexHandle vertex) const;
    uint32_t GetSearchKey(KvShellPolygonHandle polygon) const;
    KvShellSearchTable* GetSearchTable() const { return searchTable; }
    void GetMatrix(double out[16]) const;
    KVBOOL IsFrozenPolygon(KvShellPolygonHandle polygon) const;

    // ---- special attributes ----
    void* GetSpecialAttributeOfVertex(KvShellVertexHandle vertex);
    const void* GetSpecialAttributeOfVertex(KvShellVertexHandle vertex) const;
    void* GetSpecialAttributeOfPolygon(KvShellPolygonHandle polygon);
    const void* GetSpecialAttributeOfPolygon(KvShellPolygonHandle polygon) const;
    KVRESULT SetSpecialAttributeOfVertex(KvShellVertexHandle vertex, void* attribute);
    KVRESULT SetSpecialAttributeOfPolygon(KvShellPolygonHandle polygon, void* attribute);

    // ---- iteration ----
    KvShellVertexHandle FindNextVertex(KvShellVertexHandle vertex) const;
    KvShellPolygonHandle FindNextPolygon(KvShellPolygonHandle polygon) const;
    KvShellVertexHandle FindPrevVertex(KvShellVertexHandle vertex) const;
    KvShellPolygonHandle FindPrevPolygon(KvShellPolygonHandle polygon) const;
    void RewindVertexCursor() { vertexList.RewindCursor(); }
    void RewindPolygonCursor() { polygonList.RewindCursor(); }
    KvShellVertexHandle StepVertexCursor() { return vertexList.StepCursor(); }
    KvShellPolygonHandle StepPolygonCursor() { return polygonList.StepCursor(); }

    // ---- list positions ----
    KVRESULT Encache();
    int32_t GetVertexIdFromHandle(KvShellVertexHandle vertex) const { return vertexList.GetId(vertex); }
    int32_t GetPolygonIdFromHandle(KvShellPolygonHandle polygon) const { return polygonList.GetId(polygon); }
    KvShellVertexHandle GetVertexHandleFromId(int32_t id) const { return vertexList.GetItemFromId(id); }
    KvShellPolygonHandle GetPolygonHandleFromId(int32_t id) const { return polygonList.GetItemFromId(id); }
    KVRESULT GetVertexIdListOfPolygon(int32_t polygonId, int32_t* ids, int64_t n) const;

    // ---- scratch words ----
    template <int N, typename S>
    KVRESULT GetPolygonScratchList(KvArray<int, N, S>& out) const;
    template <int N, typename S>
    KVRESULT GetVertexScratchList(KvArray<int, N, S>& out) const;
    template <int N, typename S>
    KVRESULT SetPolygonScratchList(const KvArray<int, N, S>& in);
    template <int N, typename S>
    KVRESULT SetVertexScratchList(const KvArray<int, N, S>& in);
    KVRESULT SetPolygonScratchAll(int value);

    // ---- creation and editing ----
    KvShellVertexHandle AddVertex(const KvVec3& position);
    KvShellPolygonHandle AddPolygon(int64_t n, const KvShellVertexHandle* vertices);
    KvShellPolygonHandle AddPolygon(int64_t n, const int32_t* vertexIds);
    KVRESULT ModifyPolygon(KvShellPolygonHandle polygon, int64_t n, const KvShellVertexHandle* vertices);
    KVRESULT ModifyVertexPosition(KvShellVertexHandle vertex, const KvVec3& position);
    KVRESULT SetNormalOfPolygon(KvShellPolygonHandle polygon, const KvVec3& normal);
    KVRESULT SetColorOfPolygon(KvShellPolygonHandle polygon, const KvColor& color);
    KVRESULT InvertPolygon(KvShellPolygonHandle polygon);

    KVRESULT DeletePolygon(KvShellPolygonHandle polygon);
    KVRESULT DeleteVertex(KvShellVertexHandle vertex);
    KVRESULT FreezePolygon(KvShellPolygonHandle polygon);
    KVRESULT FreezeVertex(KvShellVertexHandle vertex);
    KVRESULT MeltPolygon(KvShellPolygonHandle polygon);
    KVRESULT MeltVertex(KvShellVertexHandle vertex);
    KVRESULT DeleteFrozenPolygon(KvShellPolygonHandle polygon);
    KVRESULT DeleteFrozenVertex(KvShellVertexHandle vertex);
    KVRESULT DeleteAllFrozenPolygon();
    void CleanUp();
    KVRESULT CollectGarbage();
    // Moves the live polygons (frozen ones after them) into as few pool
    // blocks as they fill, in list order: deletions leave the blocks partly
    // empty and CollectGarbage frees only empty ones. Every polygon handle
    // and pool number changes, so no search table may be attached and
    // nothing outside the shell may hold a polygon handle.
    KVRESULT CompactPolygonPool();

    KVRESULT AttachSearchTable(KvShellSearchTable* table);
    KVRESULT DetachSearchTable();

    // ---- single-item queries ----
    KVRESULT GetVertexPosition(KvVec3& out, KvShellVertexHandle vertex) const;
    int64_t GetNumVertexOfPolygon(KvShellPolygonHandle polygon) const;
    KVRESULT GetVertexListOfPolygon(int64_t& count, const KvShellVertexHandle*& list,
                                    KvShellPolygonHandle polygon) const;
    const KvShellVertexHandle* GetVertexListOfPolygon(KvShellPolygonHandle polygon) const;
    KVRESULT GetVertexListOfPolygon(KvShellVertexHandle* out, int64_t n, KvShellPolygonHandle polygon) const;
    KVRESULT GetVertexListOfPolygon(KvVec3* out, int64_t n, KvShellPolygonHandle polygon) const;
    template <int N, typename S>
    KVRESULT GetPolygonVertexPositions(KvArray<KvVec3, N, S>& out, KvShellPolygonHandle polygon) const;
    int32_t GetVertexReferenceCount(KvShellVertexHandle vertex) const;
    KVRESULT GetNormalOfPolygon(KvVec3& out, KvShellPolygonHandle polygon) const;
    KvVec3 GetNormalOfPolygon(KvShellPolygonHandle polygon) const;
    KVRESULT GetColorOfPolygon(KvColor& out, KvShellPolygonHandle polygon) const;
    // The same for a polygon known to be one of this shell's, unchecked.
    KvColor GetColorOfPolygon(KvShellPolygonHandle polygon) const {
        return polygonColors_.IsEmpty() ? KvShellPolygonColors::Grey()
                                        : polygonColors_.Get(KvListAllocator<KvShellPolygon>::NumberOf(polygon));
    }
    // False while every polygon is the new polygons' grey: copies then leave
    // their colours alone.
    bool HasPolygonColors() const { return !polygonColors_.IsEmpty(); }
    KVRESULT GetEdgeOfPolygon(KvShellVertexHandle& a, KvShellVertexHandle& b, KvShellPolygonHandle polygon,
                              int64_t i) const;

    // ---- measures ----
    double GetEdgeLength(KvShellVertexHandle a, KvShellVertexHandle b) const;
    double ComputeEdgeLength(KvShellVertexHandle a, KvShellVertexHandle b) const { return GetEdgeLength(a, b); }
    double GetEdgeLengthOfPolygon(KvShellPolygonHandle polygon, int64_t i) const;
    double GetPolylineLength(int64_t n, const KvShellVertexHandle* vertices) const;
    double GetLoopLength(int64_t n, const KvShellVertexHandle* vertices) const;
    void GetCenterOfEdge(KvVec3& out, KvShellVertexHandle a, KvShellVertexHandle b) const;
    void GetCenterOfPolygon(KvVec3& out, KvShellPolygonHandle polygon) const;
    void GetCenterOfVertexGroup(KvVec3& out, int64_t n, const KvShellVertexHandle* vertices) const;
    double GetAreaOfPolygon(KvShellPolygonHandle polygon) const;
    void GetBoundingBox(KvVec3& min, KvVec3& max);
    double ComputeAngleCos(KvShellVertexHandle v0, KvShellVertexHandle v1, KvShellVertexHandle v2) const;
    double ComputeMaxCornerCos(int64_t n, const KvShellVertexHandle* vertices) const;
    double ComputeMaxCornerCos(KvShellPolygonHandle polygon) const;
    double ComputeDihedralAngle(KvShellPolygonHandle p1, KvShellPolygonHandle p2) const;
    KVRESULT ComputeNormalOfPolygon(KvVec3& out, KvShellPolygonHandle polygon) const;
    double ComputeVolume() const;
    KVRESULT GetAverageNormalAtVertex(KvVec3& out, KvShellVertexHandle vertex) const;
    KvVec3 GetInsidePointOfPolygon(KvVec3& out, KvShellPolygonHandle polygon) const;
    KVRESULT GetCenterOfPolygonSection(KvVec3& out, KvShellPolygonHandle polygon, const KvPlane& plane) const;
    double GetMaxDistanceFromLine(KvShellPolygonHandle polygon, KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVRESULT ShootFiniteRay(KvArray<KvVec3>& points, KvArray<KvShellPolygonHandle>& polygons, const KvVec3& p1,
                            const KvVec3& p2, const KvShellCandidateSource* lattice) const;
    KVRESULT ShootFiniteRay(KvArray<KvVec3>& points, const KvVec3& start, const KvVec3& vector) const;

    // ---- SRF files ----
    KVRESULT BegimMergeSrf();
    KVRESULT BeginReadSrf();
    KVRESULT EndReadSrf();
    KVRESULT ReadSrfOneLine(const char* line, KvShellPolygonList* marked,
                            KvShellVertexList* rlist);
    KVRESULT ReadSrf(FILE* file, KvShellPolygonList* marked, KvShellVertexList* rlist);
    KVRESULT LoadSrf(const char* fileName, KvShellPolygonList* marked,
                     KvShellVertexList* rlist);
    KVRESULT WriteSrf(KvTextOutputStream& out, int64_t nB, const KvShellPolygonHandle* bPolygons, int64_t nR,
                      const KvShellVertexHandle* rVertices);
    KVRESULT SaveSrf(const char* fileName, int64_t nB, const KvShellPolygonHandle* bPolygons, int64_t nR,
                     const KvShellVertexHandle* rVertices);

    // ---- STL files ----
    // Merging adds the file's triangles; only the vertices made from the file
    // are merged with each other. The writers divide larger polygons into
    // triangles; 0 when the file cannot be made or a write fails.
    KVRESULT LoadStl(const char* fileName);
    KVRESULT MergeStl(const char* fileName);
    KVRESULT SaveBinStl(const char* fileName, const char* title);
    KVRESULT SaveAsciiStl(const char* fileName, const char* title);

    // ---- DAT, V/D/Q and MSH shell files (read only) ----
    KVRESULT MergeDat(const char* fileName);
    KVRESULT LoadDat(const char* fileName);
    KVRESULT MergeVdq(const char* fileName);
    KVRESULT LoadVdq(const char* fileName);
    KVRESULT MergeMsh(const char* fileName);
    KVRESULT LoadMsh(const char* fileName);

    // ---- inside-solid test ----
    // The stores (either may be null) choose the polygons that take part.
    KvSide IsInsideSolid(const KvVec3& point, const KvShellPolygonStore* include, const KvShellPolygonStore* exclude,
                         int debug) const;
    KvSide CountRayIntersection(int& count, const KvVec3& point, const KvVec3& direction,
                                const KvShellPolygonStore* include, const KvShellPolygonStore* exclude,
                                int debug) const;
    KvSide CountRayIntersection(int& count, const KvVec3& point, const KvVec3& direction,
                                KvShellPolygonHandle skipped, int debug) const;

    // ---- orientation repair (needs the search table) ----
    int RepairPolygonOrientationAssumingClosedShell(KvArray<KvShellPolygonHandle>& flipped);
    int RepairPolygonOrientationAssumingClosedShell();
    int RepairPolygonOrientationBasedOnNormal(KvArray<KvShellPolygonHandle>& flipped);
    int RepairPolygonOrientationBasedOnNormal();
    int FindRepairFlipDirectionOfOneReliablePolygon(KvArray<KvShellPolygonHandle>& flipped,
                                                    KvShellPolygonHandle polygon);
    int RecursivelyRepairFlipDirection(int64_t& counter, KvArray<KvShellPolygonHandle>& flipped,
                                       KvShellPolygonHandle polygon);
    void RepairFlipDirectionAcrossEdge(KvArray<KvShellPolygonHandle>& flipped, const KvShellFlipRecord& record);
    void PushUnvisitedNeighbour(KvShellFlipStack& stack, KvShellPolygonHandle polygon);

    // ---- normals and the star-shape test ----
    int AutoComputeNormal(KvShellPolygonHandle polygon, int replace, int ignoreOld);
    int AutoComputeNormalAll(int replace, int ignoreOld);
    // Vertex normals from the polygon normals (each corner weighted by its
    // angle when asked), kept apart from the vertex records until the shell
    // is cleaned up; a vertex made afterwards has none.
    int AutoComputeVertexNormalAll(int angleWeighted);
    // The normal that the last computation gave the vertex; zero when none.
    KvVec3 GetVertexNormal(KvShellVertexHandle vertex) const;
    int IsStarShape(const KvVec3& point);

    // ---- coincident vertices ----
    // Maps every live vertex to the representative of the vertices within
    // the tolerance (null: KvTolerance) of it, the one first in list order.
    KVRESULT BuildVertexRepresentativeTable(const double* tolerance);
    // The same representatives without the table: out[i] for the vertex at
    // list position i, the list encached so that GetVertexIdFromHandle gives
    // that position while the vertex list stays unchanged.
    KVRESULT FindVertexRepresentatives(std::vector<KvShellVertexHandle>& out, const double* tolerance);

    // ---- triangulation and overlap ----
    KVRESULT Triangulate(KvArray<KvShellPolygonHandle>& out, KvShellPolygonHandle polygon, int deleteSource);
    int IsOverlappingPolygon(KvShellPolygonHandle polygon);

private:
    // By vertex search key.
    std::vector<KvVec3> vertexNormals_;
    KvShellPolygonColors polygonColors_;

    KvShellVertex* CheckVertex(KvShellVertexHandle vertex, const char* heading) const;
    KvShellPolygon* CheckPolygon(KvShellPolygonHandle polygon, const char* heading) const;
    void DecrementReferenceCounts(const KvShellPolygon& p);
    void IncrementReferenceCounts(const KvShellPolygon& p);
    KvShellPolygonHandle CreatePolygon(int64_t n, const KvShellVertexHandle* vertices);
    void ResetPolygonRecord(KvShellPolygon& p);
    void ReportBadCorner(int64_t index);
};

// Replaces the edge (a, b), in every polygon that uses it, by the chain of m
// vertices (inserted reversed where a polygon runs b to a). Needs the search
// table; 1 on success.
int KvReplaceShellEdge(KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b, int64_t m,
                       const KvShellVertexHandle* chain);

// ---- templates ----

template <int N, typename S>
KVRESULT KvShell::GetPolygonScratchList(KvArray<int, N, S>& out) const {
    if (!out.Set(static_cast<S>(polygonList.GetN()), nullptr)) return KVERR;
    S i = 0;
    for (auto* it = polygonList.first; it; it = it->next) out[i++] = it->payload.Scratch();
    return KVOK;
}

template <int N, typename S>
KVRESULT KvShell::GetVertexScratchList(KvArray<int, N, S>& out) const {
    if (!out.Set(static_cast<S>(vertexList.GetN()), nullptr)) return KVERR;
    S i = 0;
    for (auto* it = vertexList.first; it; it = it->next) out[i++] = it->payload.Scratch();
    return KVOK;
}

template <int N, typename S>
KVRESULT KvShell::SetPolygonScratchList(const KvArray<int, N, S>& in) {
    S i = 0;
    for (auto* it = polygonList.first; it && i < in.GetN(); it = it->next) it->payload.Scratch() = in[i++];
    return KVOK;
}

template <int N, typename S>
KVRESULT KvShell::SetVertexScratchList(const KvArray<int, N, S>& in) {
    S i = 0;
    for (auto* it = vertexList.first; it && i < in.GetN(); it = it->next) it->payload.Scratch() = in[i++];
    return KVOK;
}

template <int N, typename S>
KVRESULT KvShell::GetPolygonVertexPositions(KvArray<KvVec3, N, S>& out, KvShellPolygonHandle polygon) const {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p || p->vertexList.GetN() == 0) return KVERR;
    if (!out.Set(static_cast<S>(p->vertexList.GetN()), nullptr)) return KVERR;
    for (int64_t i = 0; i < p->vertexList.GetN(); ++i) GetVertexPosition(out[static_cast<S>(i)], p->vertexList[i]);
    return KVOK;
}

// The position of a vertex (the origin for a bad handle).
inline KvVec3 KvShellVertexPosition(const KvShell& shell, KvShellVertexHandle v) {
    KvVec3 x;
    shell.GetVertexPosition(x, v);
    return x;
}

// 1 when polygon p has the directed edge a → b.
inline bool KvShellPolygonRunsFromTo(const KvShell& shell, KvShellPolygonHandle p, KvShellVertexHandle a,
                                     KvShellVertexHandle b) {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    if (!shell.GetVertexListOfPolygon(n, v, p)) return false;
    for (int64_t i = 0; i < n; ++i)
        if (v[i] == a && v[(i + 1) % n] == b) return true;
    return false;
}
