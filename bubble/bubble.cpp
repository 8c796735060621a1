/*
 * Keeps axes that differ from the identity in a pool shared by all bubbles, and does the ellipsoid
 * arithmetic on axes and radii. A bubble takes a slot under the pool's lock when it is first given
 * such axes; readers then reach the frame through the chunk table without locking. The slot goes
 * back on release, and the last one released frees all chunks at once. The measures solve for a
 * vector's coordinates along the axes and divide each by its radius.
 */
#include "bubble/bubble.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "bubble/boundary_records.h"
#include "bubble/bubble_shell.h"

std::atomic<KvMatrix3x3*> kvdetail::bubbleAxesChunk[kvdetail::kBubbleAxesMaxChunk];

namespace {

// Slot 0 stands for the identity and is never handed out.
struct BubbleAxesPool {
    std::mutex lock;
    std::vector<uint32_t> freed;
    uint32_t next = 1;
    int64_t held = 0;
};

// Never destroyed: bubbles of static lifetime may outlive any other static.
BubbleAxesPool& AxesPool() {
    static BubbleAxesPool* pool = new BubbleAxesPool;
    return *pool;
}

uint32_t AcquireBubbleAxesSlot() {
    BubbleAxesPool& pool = AxesPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    uint32_t slot;
    if (!pool.freed.empty()) {
        slot = pool.freed.back();
        pool.freed.pop_back();
    } else {
        constexpr uint32_t chunkSlots = 1u << kvdetail::kBubbleAxesChunkBits;
        // The slot's high bits choose the chunk and the low 14 its place there: slot 16384 is
        // place 0 of chunk 1. Running out throws before the pool is changed.
        const uint32_t chunk = pool.next >> kvdetail::kBubbleAxesChunkBits;
        if (chunk >= kvdetail::kBubbleAxesMaxChunk) throw std::bad_alloc();
        if (!kvdetail::bubbleAxesChunk[chunk].load(std::memory_order_relaxed)) {
            // Raw storage: pages are touched only as slots are written.
            void* block = ::operator new(sizeof(KvMatrix3x3) * chunkSlots);
            // Pairs with the acquire load in BubbleAxesAt(), which takes no lock.
            kvdetail::bubbleAxesChunk[chunk].store(static_cast<KvMatrix3x3*>(block), std::memory_order_release);
        }
        slot = pool.next++;
    }
    ++pool.held;
    return slot;
}

}  // namespace

void KvBubbleAxes::Set(const KvMatrix3x3& a) {
    if (slot_ == 0) {
        if (std::memcmp(a.m, kvdetail::kBubbleIdentityAxes.m, sizeof a.m) == 0) return;
        slot_ = AcquireBubbleAxesSlot();
    }
    // No lock is needed to write, since the slot belongs to this bubble alone.
    kvdetail::BubbleAxesAt(slot_) = a;
}

void KvBubbleAxes::Release(uint32_t slot) {
    BubbleAxesPool& pool = AxesPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (--pool.held > 0) {
        pool.freed.push_back(slot);
        return;
    }
    // No slot is held, so no reader can be in a chunk: give them all back.
    for (uint32_t c = 0; c < kvdetail::kBubbleAxesMaxChunk; ++c) {
        KvMatrix3x3* chunk = kvdetail::bubbleAxesChunk[c].exchange(nullptr, std::memory_order_relaxed);
        // Chunks are allocated in ascending order, so the first empty entry ends the used part of
        // the table.
        if (!chunk) break;
        ::operator delete(chunk);
    }
    // Slots from this list skip the chunk check when handed out, so none may outlive the freed
    // chunks.
    std::vector<uint32_t>().swap(pool.freed);
    pool.next = 1;
}

int64_t KvBubbleAxes::GetNumHeld() {
    BubbleAxesPool& pool = AxesPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.held;
}

void KvBubble::Initialize() {
    // The kind becomes free here, so the boundary link that stays behind is no longer read through
    // the typed getters.
    flags = KV_BUBBLE_INITIAL_FLAGS;
    ownerThread = -1;
    position = KvVec3();
    axes.Set(kvdetail::kBubbleIdentityAxes);
    SetSize(1.0);
    tofuBias[0] = tofuBias[1] = 0.0f;
    adjacency.Set(0, nullptr);
}

void KvBubbleScaleAxes(KvMatrix3x3& out, const KvMatrix3x3& axes, const double size[3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.m[r * 3 + c] = axes.m[r * 3 + c] * size[c];
}

KvMatrix3x3& KvBubble::GetScaledAxes(KvMatrix3x3& out) const {
    KvBubbleScaleAxes(out, axes.Get(), size);
    return out;
}

double KvBubbleMetricLengthSquared(const KvMatrix3x3& axes, const double size[3], const KvVec3& d) {
    KvVec3 x;
    // Axes from the size field are orthonormal; a degenerate frame is read
    // as if it were, rather than failing the measure.
    if (!KvSolveLinearSystem3(x, axes, d)) axes.MulTranspose(x, d);
    const double a = x.x / size[0], b = x.y / size[1], c = x.z / size[2];
    return a * a + b * b + c * c;
}

double KvBubble::GetNormalizedDistanceSquared(const KvVec3& p, int bubbleType, int isotropic) const {
    const KvVec3 d = p - position;
    // An isotropic bubble that is not a tofu is measured as a sphere of radius size[0], which
    // saves the solve.
    if (isotropic == 1 && bubbleType != KV_BUBBLE_TOFU) return d.SquareLength() / (size[0] * size[0]);
    return KvBubbleMetricLengthSquared(axes.Get(), size, d);
}

KVRESULT KvGetEllipsoidRadius(double& radius, const KvMatrix3x3& axes, const double size[3], const KvVec3& direction) {
    radius = 0.0;
    KvVec3 t;
    if (!KvSolveLinearSystem3(t, axes, direction)) return KVERR;
    const KvVec3 q(t.x / size[0], t.y / size[1], t.z / size[2]);
    const double q2 = q.SquareLength();
    if (!(q2 > KvTolerance * KvTolerance)) return KVERR;
    // The length of t cancels out, so the direction need not be unit: radii (2, 1, 1) and a
    // direction of length 3 along the first axis give 3 / 1.5 = 2.
    radius = t.Length() / std::sqrt(q2);
    return KVOK;
}

// Counting from 0, offset[5] is -a - b + c.
void KvBubbleMakeCornerOffset(KvVec3 offset[8], const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    int k = 0;
    for (double sa : {1.0, -1.0})
        for (double sb : {-1.0, 1.0})
            for (double sc : {-1.0, 1.0}) offset[k++] = a * sa + b * sb + c * sc;
}

void KvBubble::GetBoundaryLink(KvBubbleBoundaryItem& out) const {
    out = KvBubbleBoundaryItem();
    if (const KvBubbleVertex* vertex = GetNodeVertex())
        out = KvShellPointLocation::AtVertex(vertex->handle);
    else if (const KvBubbleEdge* edge = GetEdge())
        out = KvShellPointLocation::OnEdge(edge->vertex0, edge->vertex1);
    else if (const KvBubbleFace* face = GetFace())
        out = KvShellPointLocation::OnPolygon(face->handle);
}
