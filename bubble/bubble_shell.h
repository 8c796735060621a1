#pragma once
// The boundary shell of a bubble store: a shell whose every vertex and
// polygon carries a bubble attribute from its creation to its deletion,
// attached and detached by the shell's four hooks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "bubble/attribute_pool.h"
#include "bubble/bubble.h"
#include "foundation/array.h"
#include "foundation/pooled_list.h"
#include "foundation/vector.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

using KvBubbleEdgeArray = KvTightArray<KvBubbleEdge*>;

// Attribute of a boundary vertex.
struct KvBubbleVertex {
    KvShellVertexHandle handle = nullptr;
    union {
        KvBubble* nodeBubble = nullptr;
        // While the attribute waits in its pool's free queue: the next one.
        KvBubbleVertex* poolLink;
    };

    KvBubbleVertex() = default;
    ~KvBubbleVertex() { ResetEdgeArray(); }
    KvBubbleVertex(const KvBubbleVertex&) = delete;
    KvBubbleVertex& operator=(const KvBubbleVertex&) = delete;

    // Marked: a node bubble is to be placed here.
    bool IsNodeMarked() const { return (edgeWord_ & kMarkBit) != 0; }
    void SetNodeMark(bool on) { edgeWord_ = on ? (edgeWord_ | kMarkBit) : (edgeWord_ & ~kMarkBit); }

    int64_t GetNumEdge() const { return EdgeArray() ? EdgeArray()->GetN() : 0; }
    KvBubbleEdge* GetEdge(int64_t i) const { return EdgeArray() ? (*EdgeArray())[i] : nullptr; }
    // The boundary edge records ending here, made on first use; null when
    // no storage is had.
    KvBubbleEdgeArray* UseEdgeArray();
    KvBubbleEdgeArray* EdgeArray() const { return reinterpret_cast<KvBubbleEdgeArray*>(edgeWord_ & ~kMarkBit); }
    // Frees the edge array; the mark stays.
    void ResetEdgeArray();
    // Takes over o's vertex, bubble, edge array and mark; o is left empty.
    void TakeFrom(KvBubbleVertex& o) {
        handle = o.handle;
        nodeBubble = o.nodeBubble;
        edgeWord_ = o.edgeWord_;
        o.handle = nullptr;
        o.nodeBubble = nullptr;
        o.edgeWord_ = 0;
    }

private:
    // The edge array's address with the mark in its low bit: a vertex
    // attribute of 24 bytes where a word of its own for the mark made 32,
    // and the remesh's peak holds most of a vertex per input triangle.
    static constexpr uintptr_t kMarkBit = 1;
    uintptr_t edgeWord_ = 0;
};
static_assert(sizeof(KvBubbleVertex) == 24);

// faceFlags bits.
inline constexpr uint16_t KV_BUBBLE_FACE_NO_BUBBLE = 1;
inline constexpr uint16_t KV_BUBBLE_FACE_FROM_DECIMATION = 2;
inline constexpr uint16_t KV_BUBBLE_FACE_NO_PLANE = 4;

class KvBubbleShell;

// The bubbles on one polygon. Count and room live in the heap block before
// the bubbles, so that a list is one pointer. Emptying gives the block back.
class KvBubbleFaceBubbleList {
public:
    KvBubbleFaceBubbleList() = default;
    ~KvBubbleFaceBubbleList() { Clear(); }
    KvBubbleFaceBubbleList(const KvBubbleFaceBubbleList&) = delete;
    KvBubbleFaceBubbleList& operator=(const KvBubbleFaceBubbleList&) = delete;

    int32_t GetN() const { return head_ ? head_->count : 0; }
    KvBubble** GetArray() { return head_ ? Items(head_) : nullptr; }
    KvBubble* const* GetArray() const { return head_ ? Items(head_) : nullptr; }
    KvBubble** begin() { return GetArray(); }
    KvBubble** end() { return GetArray() + GetN(); }
    KvBubble* const* begin() const { return GetArray(); }
    KvBubble* const* end() const { return GetArray() + GetN(); }

    // 0, list unchanged, when storage runs out.
    KVRESULT Append(KvBubble* bubble);
    void Clear();
    void Swap(KvBubbleFaceBubbleList& o) { std::swap(head_, o.head_); }

private:
    // The bubbles follow the head in its block.
    struct Head {
        int32_t count;
        int32_t room;
    };
    static_assert(sizeof(Head) % alignof(KvBubble*) == 0);
    static KvBubble** Items(Head* head) { return reinterpret_cast<KvBubble**>(head + 1); }
    Head* head_ = nullptr;
};

// A polygon's in-plane frame. Held apart from the polygon's attribute: the
// packing reads it, the remesh does not and drops it, and the remesh's peak
// holds half as many polygons again. The corners in the frame are not kept:
// the shell does not move while frames live, and two dot products a corner
// give them again bit for bit, where a triangle's in place took 120 bytes a
// polygon of the packed store.
struct KvBubbleFaceFrame {
    KvVec3 u;
    KvVec3 v;
};

namespace kvdetail {
inline constexpr int kFaceFrameChunkBits = 12;
inline constexpr uint32_t kFaceFrameMaxChunk = 1u << 19;
// Chunks never move while a slot in them is held, so readers take no lock.
extern std::atomic<KvBubbleFaceFrame*> faceFrameChunk[kFaceFrameMaxChunk];
inline KvBubbleFaceFrame& FaceFrameAt(uint32_t slot) {
    KvBubbleFaceFrame* chunk = faceFrameChunk[slot >> kFaceFrameChunkBits].load(std::memory_order_acquire);
    return chunk[slot & ((1u << kFaceFrameChunkBits) - 1)];
}
// Slot 0 is never handed out; 0 when no storage is had.
uint32_t AcquireFaceFrameSlot();
void ReleaseFaceFrameSlot(uint32_t slot);
}  // namespace kvdetail

// Attribute of a boundary polygon.
struct KvBubbleFace {
    KvShellPolygonHandle handle = nullptr;
    int32_t faceGroupId = -1;

    KvBubbleFace() = default;
    ~KvBubbleFace() {
        ResetFrame();
        ResetFaceEdgeArray();
    }
    KvBubbleFace(const KvBubbleFace&) = delete;
    KvBubbleFace& operator=(const KvBubbleFace&) = delete;

    // The KV_BUBBLE_FACE_* bits; none on a freed attribute.
    uint16_t GetFaceFlags() const { return handle ? static_cast<uint16_t>(edgeWord_ & kFlagBits) : 0; }
    void SetFaceFlags(uint16_t flags) { edgeWord_ = (edgeWord_ & ~kFlagBits) | (flags & kFlagBits); }

    // The frame of a live attribute; null without one.
    const KvBubbleFaceFrame* Frame() const {
        const uint32_t slot = frameWord_ & kSlotBits;
        return handle && slot ? &kvdetail::FaceFrameAt(slot) : nullptr;
    }
    void ResetFrame() {
        if (const uint32_t slot = frameWord_ & kSlotBits) kvdetail::ReleaseFaceFrameSlot(slot);
        frameWord_ = 0;
    }

    void SetNoBubble(int value) {
        SetFaceFlags(value == 1 ? (GetFaceFlags() | KV_BUBBLE_FACE_NO_BUBBLE)
                                : (GetFaceFlags() & ~KV_BUBBLE_FACE_NO_BUBBLE));
    }
    bool IsNoBubble() const { return (GetFaceFlags() & KV_BUBBLE_FACE_NO_BUBBLE) != 0; }
    // The polygon's corners in the face frame; none without a frame.
    int64_t GetNumProjectedVertex() const {
        return Frame() && (frameWord_ & kCornerBit) ? handle->payload.vertexList.GetN() : 0;
    }
    // out := the corners in the face frame, computed from the vertices as
    // BuildFaceInfo did; their number.
    int64_t GetProjectedVertices(KvArray<KvVec2, 8>& out) const;
    // The first vertex in the face frame (the frame's origin).
    KvVec2 GetProjectedVertex() const;
    // The corners are forgotten; the axes stay.
    void ClearProjectedVertex() {
        if (handle) frameWord_ &= ~kCornerBit;
    }
    // The boundary edge records on the polygon's sides, made on first use;
    // null when none were made (or no storage is had).
    KvBubbleEdgeArray* UseFaceEdgeArray();
    KvBubbleEdgeArray* FaceEdgeArray() const {
        return handle ? reinterpret_cast<KvBubbleEdgeArray*>(edgeWord_ & ~kFlagBits) : nullptr;
    }
    // Frees the edge array; the flags stay.
    void ResetFaceEdgeArray();
    // Takes over o's polygon, group, frame, edge array and flags (the shell
    // moves its bubble list); o is left empty. This one must be empty.
    void TakeFrom(KvBubbleFace& o) {
        handle = o.handle;
        faceGroupId = o.faceGroupId;
        frameWord_ = o.frameWord_;
        edgeWord_ = o.edgeWord_;
        o.handle = nullptr;
        o.faceGroupId = -1;
        o.frameWord_ = 0;
        o.edgeWord_ = 0;
    }
    int64_t GetNumEdge() const { return FaceEdgeArray() ? FaceEdgeArray()->GetN() : 0; }

    // Conversions between space and the face frame, whose origin is the
    // polygon's first vertex.
    const KvVec3& GetOrigin() const { return handle->payload.vertexList[0]->payload.position; }
    KvVec3 GetFrameU() const { return Frame() ? Frame()->u : KvVec3(); }
    KvVec3 GetFrameV() const { return Frame() ? Frame()->v : KvVec3(); }
    KvVec3 GetPosition3(const KvVec2& p) const { return GetOrigin() + GetFrameU() * p.x + GetFrameV() * p.y; }
    KvVec2 GetPosition2(const KvVec3& p) const { return GetVector2(p - GetOrigin()); }
    KvVec2 GetVector2(const KvVec3& w) const { return KvVec2(w.Dot(GetFrameU()), w.Dot(GetFrameV())); }

    // Plane, oriented normal, in-plane frame and 2-D corners of the polygon;
    // 0 (and the no-plane bit set) when no plane can be fitted.
    KVRESULT BuildFaceInfo(KvShell& shell);

    // Side of the point against the polygon: a triangle in space, any other
    // polygon in its face frame. Without a frame the point is outside, so
    // that callers carry it over the boundary.
    KvSide CheckInside(const KvShell& shell, const KvVec3& point) const;
    // The point projected onto the plane of the polygon.
    KvVec3 ProjectPoint(const KvShell& shell, const KvVec3& point) const;
    KvVec3 GetNormal(const KvShell& shell) const { return shell.GetNormalOfPolygon(handle); }

private:
    // The frame's slot in the shared frame pool, with the corner bit on
    // top: a slot where a pointer was keeps the attribute at 32 bytes.
    static constexpr uint32_t kCornerBit = 0x80000000u;
    static constexpr uint32_t kSlotBits = ~kCornerBit;
    uint32_t frameWord_ = 0;
    // The edge array's address with the flags in its low bits (the array
    // is aligned to 16 bytes).
    static constexpr uintptr_t kFlagBits = 7;

public:
    union {
        // Read through the accessors above.
        uintptr_t edgeWord_ = 0;
        // While the attribute waits in its pool's free queue: the next one.
        KvBubbleFace* poolLink;
    };
};
// The remesh's peak holds half as many polygons again as the input has.
static_assert(sizeof(KvBubbleFace) == 24);
static_assert(sizeof(KvBubbleFaceFrame) == 48);

class KvBubbleShell : public KvShell {
public:
    KvBubbleAttributePool<KvBubbleVertex> vertexAttributePool;
    KvBubbleAttributePool<KvBubbleFace> faceAttributePool;
    // The input's point-triple records, filled by the packing stage.
    KvPointTripleStore pointTripleArray;

    KvBubbleShell() = default;
    ~KvBubbleShell() override;
    KvBubbleShell(const KvBubbleShell&) = delete;
    KvBubbleShell& operator=(const KvBubbleShell&) = delete;

    KVRESULT AttachSpecialAttributeToNewVertex(KvShellVertex* record, KvShellVertexHandle handle) override;
    KVRESULT AttachSpecialAttributeToNewPolygon(KvShellPolygon* record, KvShellPolygonHandle handle) override;
    KVRESULT DetachSpecialAttributeBeforeDeletingVertex(KvShellVertex* record) override;
    KVRESULT DetachSpecialAttributeBeforeDeletingPolygon(KvShellPolygon* record) override;
    KVRESULT MoveSpecialAttributeOfPolygon(KvShellPolygon* record, KvShellPolygonHandle handle) override;

    // The attributes of a handle; null for a null or foreign handle (the
    // foreign one reported by the shell). These hide the shell's record
    // getters: reach those as KvShell::GetVertex.
    KvBubbleVertex* GetVertex(KvShellVertexHandle vertex);
    const KvBubbleVertex* GetVertex(KvShellVertexHandle vertex) const;
    KvBubbleFace* GetPolygon(KvShellPolygonHandle polygon);
    const KvBubbleFace* GetPolygon(KvShellPolygonHandle polygon) const;

    // The face bubbles of a polygon's attribute, listed by the store from
    // its bubbles and kept until it clears them. They live beside the
    // attributes, not in them: lists are made for a few steps only, and a
    // pointer in every attribute cost 8 bytes a polygon all along.
    const KvBubbleFaceBubbleList& FaceBubbles(const KvBubbleFace* face) const {
        if (faceBubbles_.empty()) return kNoFaceBubbles;
        const auto found = faceBubbles_.find(face);
        return found == faceBubbles_.end() ? kNoFaceBubbles : found->second;
    }
    // 0, lists unchanged, when storage runs out.
    KVRESULT AppendFaceBubble(const KvBubbleFace* face, KvBubble* bubble);
    // Every list goes.
    void ClearFaceBubbles() { std::unordered_map<const KvBubbleFace*, KvBubbleFaceBubbleList>().swap(faceBubbles_); }
    // The list of `from` becomes that of `to`, an attribute taking its place.
    void MoveFaceBubbles(const KvBubbleFace* from, const KvBubbleFace* to);

    int64_t GetNumVertexAttribute() const { return vertexAttributePool.GetN(); }
    int64_t GetNumFaceAttribute() const { return faceAttributePool.GetN(); }
    // f(attribute) for every vertex's (polygon's) attribute in the order the
    // items were made, the frozen items' last.
    template <typename F>
    void ForEachVertexAttribute(F f) {
        for (auto* list : {&vertexList, &frozenVertexList})
            for (auto* it = list->first; it; it = it->next)
                if (auto* a = static_cast<KvBubbleVertex*>(it->payload.GetSpecialAttribute())) f(*a);
    }
    template <typename F>
    void ForEachFaceAttribute(F f) {
        for (auto* list : {&polygonList, &frozenPolygonList})
            for (auto* it = list->first; it; it = it->next)
                if (auto* a = static_cast<KvBubbleFace*>(it->payload.GetSpecialAttribute())) f(*a);
    }

private:
    // After a list went: fewer buckets for the lists left.
    void ForgetFaceBubbles();
    static const KvBubbleFaceBubbleList kNoFaceBubbles;
    std::unordered_map<const KvBubbleFace*, KvBubbleFaceBubbleList> faceBubbles_;
};
