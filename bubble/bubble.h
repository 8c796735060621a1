#pragma once
// One bubble: an ellipsoid with a centre, three unit axes and a radius along
// each, tied to the boundary item it lies on. Bubbles are items of the
// store's pooled lists, so a bubble's address is its handle for its whole
// life and a reused item keeps its neighbour storage.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "field/tensor_field.h"
#include "foundation/array.h"
#include "foundation/matrix.h"
#include "foundation/pooled_list.h"
#include "foundation/vector.h"
#include "shell/shell.h"

struct KvBubble;
struct KvBubbleVertex;
struct KvBubbleEdge;
struct KvBubbleFace;

using KvBubbleHandle = KvListItem<KvBubble>*;

// A bubble's force and velocity: read and written by the packing's force
// and motion passes alone, so kept by the store apart from the records
// (a third of each) and dropped when the packing ends.
struct KvBubbleMotion {
    KvVec3 force;
    KvVec3 velocity;
};

// Kinds of bubble (bits 0-3 of the flag word).
inline constexpr uint32_t KV_BUBBLE_FREE = 0;
inline constexpr uint32_t KV_BUBBLE_NODE = 1;
inline constexpr uint32_t KV_BUBBLE_EDGE = 2;
inline constexpr uint32_t KV_BUBBLE_FACE = 3;

// Bubble types of a run.
inline constexpr int KV_BUBBLE_JERRYBEAN = 1;
inline constexpr int KV_BUBBLE_TOFU = 2;

// Single-bit flags of the flag word.
inline constexpr uint32_t KV_BUBBLE_FIXED = 0x1000;
inline constexpr uint32_t KV_BUBBLE_ADJACENCY_DIRTY = 0x2000;
inline constexpr uint32_t KV_BUBBLE_ALIVE = 0x8000;
inline constexpr uint32_t KV_BUBBLE_INITIAL_FLAGS = KV_BUBBLE_ALIVE | KV_BUBBLE_ADJACENCY_DIRTY;

// Key of a bubble whose key table has been released.
inline constexpr uint32_t KV_BUBBLE_NO_KEY = 0x7FFFFFFF;

// The four-bit deletion state of population control (bits 8-11).
enum class KvBubbleDeletionState : uint32_t {
    None = 0,
    TooClose = 1,
    Kept = 2,
    Marked = 3,
    New = 4,
};

// out := the axes with column k scaled by size k (the bubble's M).
void KvBubbleScaleAxes(KvMatrix3x3& out, const KvMatrix3x3& axes, const double size[3]);

// Squared length of d measured along the axes, each coordinate over its
// size: 1 on the surface of the ellipsoid.
double KvBubbleMetricLengthSquared(const KvMatrix3x3& axes, const double size[3], const KvVec3& d);

// Distance from the centre to the surface of the ellipsoid of the given
// axes and radii along the direction; 0 (and the radius 0) when the
// direction is too short for the radii or the axes are singular.
KVRESULT KvGetEllipsoidRadius(double& radius, const KvMatrix3x3& axes, const double size[3], const KvVec3& direction);

// The eight corners ±a ± b ± c of a box around its centre: a's sign
// changes slowest, plus first; b's and c's minus first, c's fastest.
void KvBubbleMakeCornerOffset(KvVec3 offset[8], const KvVec3& a, const KvVec3& b, const KvVec3& c);

// The boundary item a bubble lies on, as the size field takes it.
using KvBubbleBoundaryItem = KvShellPointLocation;

namespace kvdetail {
inline constexpr int kBubbleAxesChunkBits = 14;
inline constexpr uint32_t kBubbleAxesMaxChunk = 1u << 16;
inline constexpr KvMatrix3x3 kBubbleIdentityAxes{{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}};
// Chunks never move while a slot in them is held, so readers take no lock.
extern std::atomic<KvMatrix3x3*> bubbleAxesChunk[kBubbleAxesMaxChunk];
inline KvMatrix3x3& BubbleAxesAt(uint32_t slot) {
    KvMatrix3x3* chunk = bubbleAxesChunk[slot >> kBubbleAxesChunkBits].load(std::memory_order_acquire);
    return chunk[slot & ((1u << kBubbleAxesChunkBits) - 1)];
}
}  // namespace kvdetail

// A bubble's axes, held apart from its record in a pool that all bubbles
// share, and only while they differ from the identity: most runs are
// isotropic, and a frame in every record would be a third of it. The
// identity is told bit for bit, so an axis of -0.0 keeps its slot and its
// sign. A copy takes a slot of its own.
class KvBubbleAxes {
public:
    KvBubbleAxes() = default;
    KvBubbleAxes(const KvBubbleAxes& other) { Set(other.Get()); }
    KvBubbleAxes(KvBubbleAxes&& other) noexcept : slot_(std::exchange(other.slot_, 0u)) {}
    KvBubbleAxes& operator=(const KvBubbleAxes& other) {
        if (this != &other) Set(other.Get());
        return *this;
    }
    KvBubbleAxes& operator=(KvBubbleAxes&& other) noexcept {
        std::swap(slot_, other.slot_);
        return *this;
    }
    ~KvBubbleAxes() {
        if (slot_) Release(slot_);
    }

    const KvMatrix3x3& Get() const {
        return slot_ ? kvdetail::BubbleAxesAt(slot_) : kvdetail::kBubbleIdentityAxes;
    }
    // A held slot is kept for the identity too: a reused bubble is mostly
    // given axes again, and taking a slot locks the pool.
    void Set(const KvMatrix3x3& axes);
    bool HoldsSlot() const { return slot_ != 0; }

    // Slots held by all bubbles of the program.
    static int64_t GetNumHeld();

private:
    static void Release(uint32_t slot);
    uint32_t slot_ = 0;
};

struct KvBubble {
    // What the force and adjacency passes read of every neighbour (flags,
    // position, size, link) comes first, in one cache line's span: a
    // neighbour costs one miss where it cost two or three.
    uint32_t flags = KV_BUBBLE_INITIAL_FLAGS;
    uint32_t key = 0;
    KvVec3 position;
    double size[3] = {1.0, 1.0, 1.0};
    // The KvBubbleVertex (node), KvBubbleEdge (edge) or KvBubbleFace (face)
    // the bubble lies on; meaningful for kinds 1 to 3 only.
    void* boundaryLink = nullptr;
    KvTightArray<KvBubble*, int32_t> adjacency;
    float tofuBias[2] = {0.0f, 0.0f};
    int16_t ownerThread = -1;
    KvBubbleAxes axes;

    // Back to the initial values; the link, the key and the neighbour
    // storage are kept.
    void Initialize();

    // The pool item that holds the bubble (every store bubble is one's
    // payload, so the record needs no pointer back: 8 bytes a bubble).
    KvBubbleHandle GetListItem() const;

    // Population control marks bubbles on worker threads while other
    // workers read them, so the flag word is read and written whole, as a
    // relaxed atomic. Only a bubble's owner changes its word during a pass.
    uint32_t LoadFlags() const {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(flags)).load(std::memory_order_relaxed);
    }
    void StoreFlags(uint32_t f) { std::atomic_ref<uint32_t>(flags).store(f, std::memory_order_relaxed); }
    void StoreFlagBits(uint32_t mask, uint32_t bits) { StoreFlags((LoadFlags() & ~mask) | (bits & mask)); }

    uint32_t GetKind() const { return LoadFlags() & 0xFu; }
    // a is a free bubble and b is not, a face bubble and b a node or edge
    // bubble, or a an edge bubble and b a node bubble.
    static bool IsLowerDimensionalBoundary(const KvBubble* a, const KvBubble* b);
    void SetKind(uint32_t kind) { StoreFlagBits(0xFu, kind); }
    uint32_t GetPopulationMark() const { return (LoadFlags() >> 4) & 0xFu; }
    void SetPopulationMark(uint32_t mark) { StoreFlagBits(0xF0u, mark << 4); }
    KvBubbleDeletionState GetDeletionState() const {
        return static_cast<KvBubbleDeletionState>((LoadFlags() >> 8) & 0xFu);
    }
    void SetDeletionState(KvBubbleDeletionState state) { StoreFlagBits(0xF00u, static_cast<uint32_t>(state) << 8); }
    bool IsFixed() const { return (LoadFlags() & KV_BUBBLE_FIXED) != 0; }
    void SetFixed(bool on) { StoreFlagBits(KV_BUBBLE_FIXED, on ? KV_BUBBLE_FIXED : 0u); }
    bool IsAdjacencyDirty() const { return (LoadFlags() & KV_BUBBLE_ADJACENCY_DIRTY) != 0; }
    void SetAdjacencyDirty(bool on) { StoreFlagBits(KV_BUBBLE_ADJACENCY_DIRTY, on ? KV_BUBBLE_ADJACENCY_DIRTY : 0u); }
    bool IsAlive() const { return (LoadFlags() & KV_BUBBLE_ALIVE) != 0; }

    KvVec3& GetPosition() { return position; }
    const KvVec3& GetPosition() const { return position; }
    void SetPosition(const KvVec3& p) { position = p; }
    double& GetSize0() { return size[0]; }
    double& GetSize1() { return size[1]; }
    double& GetSize2() { return size[2]; }
    void SetSize(double s) { size[0] = size[1] = size[2] = s; }
    // Column i is the unit direction of axis i.
    const KvMatrix3x3& GetAxes() const { return axes.Get(); }
    void SetAxes(const KvMatrix3x3& a) { axes.Set(a); }
    void SetAxesAndSize(const KvMatrix3x3& a, double s0, double s1, double s2) {
        axes.Set(a);
        size[0] = s0;
        size[1] = s1;
        size[2] = s2;
    }
    // The axes with column i scaled by size i; out is also returned.
    KvMatrix3x3& GetScaledAxes(KvMatrix3x3& out) const;

    // Squared distance of p from the centre in the bubble's own metric: 1 on
    // the bubble's surface.
    double GetNormalizedDistanceSquared(const KvVec3& p, int bubbleType, int isotropic) const;

    // One step of the damped motion (mass 0.1) under the bubble's force and
    // velocity: velocity, then position; an edge bubble is put back on its
    // edge's line, a face bubble on its polygon's plane. 0 when that leaves
    // it off its edge or polygon; a fixed bubble stays.
    KVRESULT MoveByForce(KvBubbleMotion& motion, double step, const KvShell& shell);

    // The boundary item the size field takes for this bubble.
    void GetBoundaryLink(KvBubbleBoundaryItem& out) const;

    // The link read as the record of the bubble's kind; null for other kinds.
    KvBubbleVertex* GetNodeVertex() const {
        return GetKind() == KV_BUBBLE_NODE ? static_cast<KvBubbleVertex*>(boundaryLink) : nullptr;
    }
    KvBubbleEdge* GetEdge() const {
        return GetKind() == KV_BUBBLE_EDGE ? static_cast<KvBubbleEdge*>(boundaryLink) : nullptr;
    }
    KvBubbleFace* GetFace() const {
        return GetKind() == KV_BUBBLE_FACE ? static_cast<KvBubbleFace*>(boundaryLink) : nullptr;
    }
};
// Millions of bubbles: each byte of the record is a megabyte of a run.
static_assert(sizeof(KvBubble) <= 96, "the bubble record grew");

inline KvBubbleHandle KvBubble::GetListItem() const {
    using Item = KvListItem<KvBubble>;
    static_assert(std::is_standard_layout_v<Item>, "the payload's place in its item is fixed");
    const uintptr_t at = reinterpret_cast<uintptr_t>(this) - offsetof(Item, payload);
    return reinterpret_cast<KvBubbleHandle>(at);
}
