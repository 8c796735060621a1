/*
 * Keeps the bubble data that rides on the boundary shell's vertices and polygons. The shell's
 * hooks take an attribute from a pool when a vertex or polygon is made and strip and return it
 * before the deletion. A polygon's in-plane axes live apart, in a frame pool shared by the whole
 * process and guarded by a mutex, and the attribute holds only a slot number. BuildFaceInfo has to
 * succeed before corners can be projected or a point tested against a polygon that is not a
 * triangle. Bubble lists sit in a map keyed by the attribute's address.
 */
#include "bubble/bubble_shell.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/matrix.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "foundation/rotation.h"

// Static storage, so every entry starts null. 2^19 chunks of 2^12 slots make 2^31 slot numbers,
// which just fit below the corner bit of a face's frame word.
std::atomic<KvBubbleFaceFrame*> kvdetail::faceFrameChunk[kvdetail::kFaceFrameMaxChunk];

namespace {

// Freed slots are chained through their own frames, so that freeing every
// frame at once (as the remesh does) takes no storage of its own.
struct FaceFramePool {
    std::mutex lock;
    // Head of the chain of freed slots; 0 ends the chain, which works because slot 0 is never
    // handed out.
    uint32_t freed = 0;
    // The lowest slot never handed out since the pool was last empty.
    uint32_t next = 1;
    // Slots now in use. When it falls to 0 the chunks are freed, so each acquired slot must be
    // released exactly once.
    int64_t held = 0;
};

// Never destroyed: attributes of static lifetime may outlive any other static.
FaceFramePool& FramePool() {
    static FaceFramePool* pool = new FaceFramePool;
    return *pool;
}

// Reads the first four bytes of a freed slot's frame as the number of the next freed slot. Only
// for slots on the chain and under the pool's lock: in a held slot it would overwrite the frame's
// u.
uint32_t& FreedLink(uint32_t slot) { return *reinterpret_cast<uint32_t*>(&kvdetail::FaceFrameAt(slot)); }

}  // namespace

uint32_t kvdetail::AcquireFaceFrameSlot() {
    FaceFramePool& pool = FramePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    uint32_t slot;
    if (pool.freed) {
        slot = pool.freed;
        // The link has to be read now, before the caller writes its frame over it.
        pool.freed = FreedLink(slot);
    } else {
        constexpr uint32_t chunkSlots = 1u << kFaceFrameChunkBits;
        // The high bits name the chunk and the low 12 the place in it: slot 5000 is entry 904 of
        // chunk 1. A failure below leaves next and held as they were, so a later call can try
        // again.
        const uint32_t chunk = pool.next >> kFaceFrameChunkBits;
        if (chunk >= kFaceFrameMaxChunk) return 0;
        if (!faceFrameChunk[chunk].load(std::memory_order_relaxed)) {
            auto* block = static_cast<KvBubbleFaceFrame*>(
                ::operator new(sizeof(KvBubbleFaceFrame) * chunkSlots, std::nothrow));
            if (!block) return 0;
            // Pairs with the acquire load in FaceFrameAt, which reads without the lock. The
            // storage is raw: the caller has to set u and v before anyone reads them.
            faceFrameChunk[chunk].store(block, std::memory_order_release);
        }
        slot = pool.next++;
    }
    ++pool.held;
    return slot;
}

void kvdetail::ReleaseFaceFrameSlot(uint32_t slot) {
    FaceFramePool& pool = FramePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    // The slot joins the chain only while others are held; with the last one the whole chain goes,
    // along with the chunks it runs through.
    if (--pool.held > 0) {
        FreedLink(slot) = pool.freed;
        pool.freed = slot;
        return;
    }
    // No slot is held, so no reader can be in a chunk: give them all back.
    for (uint32_t c = 0; c < kFaceFrameMaxChunk; ++c) {
        KvBubbleFaceFrame* chunk = faceFrameChunk[c].exchange(nullptr, std::memory_order_relaxed);
        // Chunks are made in rising order, so the first null entry ends them.
        if (!chunk) break;
        ::operator delete(chunk);
    }
    // The chain and the counter pointed into the freed chunks; both start over as in a new pool.
    pool.freed = 0;
    pool.next = 1;
}

KvBubbleEdgeArray* KvBubbleVertex::UseEdgeArray() {
    if (KvBubbleEdgeArray* array = EdgeArray()) return array;
    auto* array = new (std::nothrow) KvBubbleEdgeArray;
    // The array's alignment leaves the low bit of its address free, and the mark already there is
    // carried over. When the allocation fails, the word is untouched.
    if (array) edgeWord_ = reinterpret_cast<uintptr_t>(array) | (edgeWord_ & kMarkBit);
    return array;
}

void KvBubbleVertex::ResetEdgeArray() {
    delete EdgeArray();
    edgeWord_ &= kMarkBit;
}

KVRESULT KvBubbleFaceBubbleList::Append(KvBubble* bubble) {
    const int32_t n = GetN();
    // The room doubles when full: a third bubble finds count 2 and room 2, so a block with room
    // for 4 is made, the two pointers are copied and the new one goes to index 2. Pointers from
    // GetArray do not survive such a step.
    if (!head_ || n == head_->room) {
        // Two bubbles and the head fill the heap's smallest chunk.
        const int32_t room = head_ ? 2 * head_->room : 2;
        unsigned char* block =
            KvNewBlock<unsigned char>(sizeof(Head) + static_cast<size_t>(room) * sizeof(KvBubble*));
        if (!block) return KVERR;
        Head* grown = reinterpret_cast<Head*>(block);
        grown->count = n;
        grown->room = room;
        if (n > 0) std::memcpy(Items(grown), Items(head_), static_cast<size_t>(n) * sizeof(KvBubble*));
        // The old block goes only after the copy, so a failed allocation above leaves the list
        // whole.
        Clear();
        head_ = grown;
    }
    Items(head_)[head_->count++] = bubble;
    return KVOK;
}

void KvBubbleFaceBubbleList::Clear() {
    if (head_) KvDeleteBlock(reinterpret_cast<unsigned char*>(head_));
    head_ = nullptr;
}

// Only for an attribute with a handle. Without one FaceEdgeArray answers null, and the new address
// would overwrite the pool link that shares the word.
KvBubbleEdgeArray* KvBubbleFace::UseFaceEdgeArray() {
    if (KvBubbleEdgeArray* array = FaceEdgeArray()) return array;
    auto* array = new (std::nothrow) KvBubbleEdgeArray;
    if (array) edgeWord_ = reinterpret_cast<uintptr_t>(array) | (edgeWord_ & kFlagBits);
    return array;
}

void KvBubbleFace::ResetFaceEdgeArray() {
    // A freed attribute's word is its pool link and holds no array.
    if (!handle) return;
    delete FaceEdgeArray();
    edgeWord_ &= kFlagBits;
}

KVRESULT KvBubbleFace::BuildFaceInfo(KvShell& shell) {
    KvArray<KvVec3, 16> points;
    if (!shell.GetPolygonVertexPositions(points, handle)) return KVERR;
    KvPlane plane;
    if (!plane.MakeBestFitPlane(points.GetN(), points.GetArray())) {
        // Records that the fit itself failed; missing vertex positions return above without the
        // bit.
        SetFaceFlags(GetFaceFlags() | KV_BUBBLE_FACE_NO_PLANE);
        return KVERR;
    }
    const KvVec3 fitted = plane.normal;
    const KvVec3 stored = shell.GetNormalOfPolygon(handle);
    // The stored normal only decides the side. With fitted (0,0,1) and stored (0,0,-1) the polygon
    // gets (0,0,-1); a stored normal shorter than the tolerance has no say, and the fitted one is
    // taken.
    const bool against = stored.Length() >= KvTolerance && fitted.Dot(stored) <= 0.0;
    shell.SetNormalOfPolygon(handle, against ? -fitted : fitted);

    // The frame follows the fitted normal, not the turned one.
    KvAttitude3 attitude;
    attitude.SetForwardVector(fitted);
    KvMatrix3x3 rotation;
    rotation.LoadIdentity();
    rotation.Rotate(attitude);
    // A rebuild writes into the slot already held, and only a face without one takes a new slot.
    // If none is had, the polygon's normal has been set all the same.
    if (!(frameWord_ & kSlotBits)) frameWord_ = kvdetail::AcquireFaceFrameSlot();
    if (!(frameWord_ & kSlotBits)) return KVERR;
    KvBubbleFaceFrame& made = kvdetail::FaceFrameAt(frameWord_ & kSlotBits);
    made.u.Set(rotation.v(1, 1), rotation.v(2, 1), rotation.v(3, 1));
    made.v.Set(rotation.v(1, 2), rotation.v(2, 2), rotation.v(3, 2));

    // Makes the corners count again, also after ClearProjectedVertex.
    frameWord_ |= kCornerBit;
    SetFaceFlags(GetFaceFlags() & static_cast<uint16_t>(~KV_BUBBLE_FACE_NO_PLANE));
    return KVOK;
}

int64_t KvBubbleFace::GetProjectedVertices(KvArray<KvVec2, 8>& out) const {
    const int64_t n = GetNumProjectedVertex();
    // Without a frame or the corner bit n is 0, and out is emptied. A return of 0 can also mean
    // that out could not be sized.
    if (!out.Set(n, nullptr)) return 0;
    if (n == 0) return 0;
    const auto& corners = handle->payload.vertexList;
    const KvVec3 origin = corners[0]->payload.position;
    const KvBubbleFaceFrame* frame = Frame();
    for (int64_t i = 0; i < n; ++i) {
        // Taken from the first vertex, so out[0] is (0,0). With u along x, v along y and the first
        // vertex at (2,3,0), a corner at (5,7,0) becomes (3,4).
        const KvVec3 d = corners[i]->payload.position - origin;
        out[i] = KvVec2(d.Dot(frame->u), d.Dot(frame->v));
    }
    return n;
}

KvVec2 KvBubbleFace::GetProjectedVertex() const {
    if (GetNumProjectedVertex() == 0) return KvVec2();
    const KvVec3 d = GetOrigin() - GetOrigin();
    return KvVec2(d.Dot(Frame()->u), d.Dot(Frame()->v));
}

KvSide KvBubbleFace::CheckInside(const KvShell& shell, const KvVec3& point) const {
    const KvShellPolygon* polygon = shell.GetPolygon(handle);
    if (!polygon) return KVOUTSIDE;
    const auto& v = polygon->vertexList;
    // A triangle is tested in space and needs no frame, so this works before BuildFaceInfo too.
    if (v.GetN() == 3)
        return KvCheckInsideTriangle3(point, v[0]->payload.position, v[1]->payload.position, v[2]->payload.position);
    KvArray<KvVec2, 8> corners;
    if (GetProjectedVertices(corners) == 0) return KVOUTSIDE;
    // GetPosition2 drops the distance from the plane, so a point above the polygon is judged by
    // its foot.
    return KvCheckInsidePolyg2(GetPosition2(point), static_cast<int>(corners.GetN()), corners.GetArray());
}

KvVec3 KvBubbleFace::ProjectPoint(const KvShell& shell, const KvVec3& point) const {
    const KvVec3 n = GetNormal(shell);
    // Needs a normal of unit length; its sign cancels out. With n = (0,0,1), the origin at z = 2
    // and a point at z = 5, 3 is taken off and the point lands at z = 2.
    return point - n * n.Dot(point - GetOrigin());
}

// ---------------------------------------------------------------------------

const KvBubbleFaceBubbleList KvBubbleShell::kNoFaceBubbles;

KvBubbleShell::~KvBubbleShell() = default;

KVRESULT KvBubbleShell::AppendFaceBubble(const KvBubbleFace* face, KvBubble* bubble) {
    try {
        auto [at, added] = faceBubbles_.try_emplace(face);
        if (at->second.Append(bubble)) return KVOK;
        // An entry made just now would stay behind as an empty list; removing it keeps the map as
        // it was. The map's own allocation failures arrive as bad_alloc and end in the same KVERR.
        if (added) faceBubbles_.erase(at);
    } catch (const std::bad_alloc&) {
    }
    return KVERR;
}

// An emptied map is swapped for a new one, since erasing keeps the buckets. Otherwise the table
// shrinks once it has more than four buckets a list: 64 lists in 257 buckets do it, 65 do not.
// Tables of 64 buckets or fewer are left alone.
void KvBubbleShell::ForgetFaceBubbles() {
    // The blend deletes the polygons with bubbles one by one: their buckets
    // go with them, not all at its end.
    if (faceBubbles_.empty())
        ClearFaceBubbles();
    else if (4 * faceBubbles_.size() < faceBubbles_.bucket_count() && faceBubbles_.bucket_count() > 64)
        faceBubbles_.rehash(0);
}

void KvBubbleShell::MoveFaceBubbles(const KvBubbleFace* from, const KvBubbleFace* to) {
    if (faceBubbles_.empty()) return;
    const auto found = faceBubbles_.find(from);
    if (found == faceBubbles_.end()) return;
    // The node moves whole: no storage is asked for.
    auto node = faceBubbles_.extract(found);
    node.key() = to;
    // The target must not have a list yet: insert keeps an entry already there, and the moved list
    // would be lost.
    faceBubbles_.insert(std::move(node));
}

KVRESULT KvBubbleShell::AttachSpecialAttributeToNewVertex(KvShellVertex* record, KvShellVertexHandle handle) {
    KvBubbleVertex* item = vertexAttributePool.Create();
    if (!item) {
        KvErrorPrintf("KvBubbleShell::AttachSpecialAttributeToNewVertex()\n");
        KvErrorPrintf("  Memory allocation failed.\n");
        return KVERR;
    }
    KvBubbleVertex& attribute = *item;
    attribute.handle = handle;
    // In the pool this word holds the queue link, so it must be cleared before anyone takes it for
    // a bubble.
    attribute.nodeBubble = nullptr;
    attribute.SetNodeMark(false);
    attribute.ResetEdgeArray();
    record->SetSpecialAttribute(&attribute);
    return KVOK;
}

KVRESULT KvBubbleShell::AttachSpecialAttributeToNewPolygon(KvShellPolygon* record, KvShellPolygonHandle handle) {
    KvBubbleFace* item = faceAttributePool.Create();
    if (!item) {
        KvErrorPrintf("KvBubbleShell::AttachSpecialAttributeToNewPolygon()\n");
        KvErrorPrintf("  Memory allocation failed.\n");
        return KVERR;
    }
    KvBubbleFace& attribute = *item;
    // From here the attribute counts as live: its flags, frame and edge array read as absent while
    // the handle is null.
    attribute.handle = handle;
    attribute.faceGroupId = -1;
    attribute.SetFaceFlags(0);
    record->SetSpecialAttribute(&attribute);
    return KVOK;
}

KVRESULT KvBubbleShell::DetachSpecialAttributeBeforeDeletingVertex(KvShellVertex* record) {
    auto* attribute = static_cast<KvBubbleVertex*>(record->GetSpecialAttribute());
    if (!attribute) return KVOK;
    attribute->ResetEdgeArray();
    // A node bubble must not keep pointing at a pool item that another
    // vertex may take next.
    if (attribute->nodeBubble && attribute->nodeBubble->boundaryLink == attribute)
        attribute->nodeBubble->boundaryLink = nullptr;
    attribute->nodeBubble = nullptr;
    attribute->handle = nullptr;
    vertexAttributePool.Release(attribute);
    record->ClearSpecialAttribute();
    return KVOK;
}

KVRESULT KvBubbleShell::DetachSpecialAttributeBeforeDeletingPolygon(KvShellPolygon* record) {
    auto* attribute = static_cast<KvBubbleFace*>(record->GetSpecialAttribute());
    if (!attribute) return KVOK;
    // Must run while the handle is set, because ResetFaceEdgeArray does nothing without one and
    // the array would never be freed.
    attribute->ResetFaceEdgeArray();
    attribute->SetFaceFlags(0);
    // The map knows the list by the attribute's address, so a list left here would pass to the
    // next polygon given this pool item.
    if (!faceBubbles_.empty() && faceBubbles_.erase(attribute)) ForgetFaceBubbles();
    attribute->ResetFrame();
    // Cleared before Release, so that the accessors do not read the pool link as flags and an
    // array address.
    attribute->handle = nullptr;
    attribute->faceGroupId = 0;
    faceAttributePool.Release(attribute);
    record->ClearSpecialAttribute();
    return KVOK;
}

KVRESULT KvBubbleShell::MoveSpecialAttributeOfPolygon(KvShellPolygon* record, KvShellPolygonHandle handle) {
    // Only the handle changes. The attribute keeps its address, so its bubble list, frame slot and
    // edge array stay valid.
    if (auto* attribute = static_cast<KvBubbleFace*>(record->GetSpecialAttribute())) attribute->handle = handle;
    return KVOK;
}

KvBubbleVertex* KvBubbleShell::GetVertex(KvShellVertexHandle vertex) {
    KvShellVertex* record = vertex ? KvShell::GetVertex(vertex) : nullptr;
    // The cast rests on the attach hook, which stores a KvBubbleVertex in each vertex record.
    return record ? static_cast<KvBubbleVertex*>(record->GetSpecialAttribute()) : nullptr;
}

const KvBubbleVertex* KvBubbleShell::GetVertex(KvShellVertexHandle vertex) const {
    const KvShellVertex* record = vertex ? KvShell::GetVertex(vertex) : nullptr;
    return record ? static_cast<const KvBubbleVertex*>(record->GetSpecialAttribute()) : nullptr;
}

KvBubbleFace* KvBubbleShell::GetPolygon(KvShellPolygonHandle polygon) {
    KvShellPolygon* record = polygon ? KvShell::GetPolygon(polygon) : nullptr;
    // As for vertices, a null handle is answered without asking the shell, and the attach hook
    // vouches for the type.
    return record ? static_cast<KvBubbleFace*>(record->GetSpecialAttribute()) : nullptr;
}

const KvBubbleFace* KvBubbleShell::GetPolygon(KvShellPolygonHandle polygon) const {
    const KvShellPolygon* record = polygon ? KvShell::GetPolygon(polygon) : nullptr;
    return record ? static_cast<const KvBubbleFace*>(record->GetSpecialAttribute()) : nullptr;
}
