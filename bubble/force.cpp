// Forces of one packing iteration: pair forces between neighbours, the
// damping term, the pushes of Tofu corner sub-bubbles, the alignment pull
// of Tofu chains and the attractor pull.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "bubble/bubble_cursor.h"
#include "bubble/store.h"
#include "foundation/parallel.h"

namespace {

// Pair force over the normalised distance: repulsive below 1, weakly
// attractive up to 1.5, nothing beyond.
double Phi(double w) { return w < 1.5 ? (1.25 * w - 2.375) * w * w + 1.125 : 0.0; }

// Dimension of the place a bubble of the kind lives in.
int DimensionOf(uint32_t kind) { return kind == KV_BUBBLE_FREE ? 3 : static_cast<int>(kind) - 1; }

// Corner sub-bubbles sit at the corners of a Tofu bubble's box.
const double kSubFactor = 1.7320508 - 1.0;

KvVec3 Column(const KvMatrix3x3& m, int c) { return KvVec3(m.m[c], m.m[3 + c], m.m[6 + c]); }

void MakeScaledCorners(KvVec3 corner[8], const KvMatrix3x3& frame, const double scale[3]) {
    KvBubbleMakeCornerOffset(corner, Column(frame, 0) * scale[0], Column(frame, 1) * scale[1],
                             Column(frame, 2) * scale[2]);
}

double SizeLength(const double s[3]) { return std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]); }

void MainStub(KvBubbleStore::CalculateForceOfMainBubble_ThreadInfo* info) {
    info->store->CalculateForceOfMainBubble(info->nBubble, info->bubbles, info->coefficient, info->damping);
}

void SubStub(KvBubbleStore::CalculateForceOfSubBubble_ThreadInfo* info) {
    info->store->CalculateForceOfSubBubble(info->nBubble, info->bubbles, info->coefficient);
}

void AddPairStub(KvBubbleStore::AddBubbleForcePair_ThreadInfo* info) {
    info->store->AddBubbleForcePair(info->threadIndex, *info->outboxes);
}

void AlignmentStub(KvBubbleStore::AddAlignmentForce_ThreadInfo* info) { info->store->AddAlignmentForceOfRange(*info); }

// The passes wait on memory, not on arithmetic: a bubble's record, then its
// list, then its neighbours each come from far away. Asking for them some
// bubbles ahead, stage by stage, lets the misses overlap. Only reads are
// moved earlier; nothing computed changes.
class ForcePassPrefetch {
public:
    ForcePassPrefetch(int64_t count, KvBubble* const* bubbles) : count_(count), bubbles_(bubbles) {}

    void Ahead(int64_t i) const {
        if (i + kRecord < count_) {
            const char* r = reinterpret_cast<const char*>(bubbles_[i + kRecord]);
            __builtin_prefetch(r);
            __builtin_prefetch(r + 64);
            __builtin_prefetch(r + 128);
        }
        if (i + kList < count_) {
            const KvBubble* b = bubbles_[i + kList];
            const char* list = reinterpret_cast<const char*>(b->adjacency.GetArray());
            if (list) {
                __builtin_prefetch(list);
                if (b->adjacency.GetN() > 8) __builtin_prefetch(list + 64);
            }
        }
        if (i + kNeighbour < count_)
            for (const KvBubble* n : bubbles_[i + kNeighbour]->adjacency) {
                const char* r = reinterpret_cast<const char*>(n);
                __builtin_prefetch(r);
                __builtin_prefetch(r + offsetof(KvBubble, size) + 2 * sizeof(double));
            }
    }

private:
    static constexpr int64_t kRecord = 12;
    static constexpr int64_t kList = 6;
    static constexpr int64_t kNeighbour = 2;
    int64_t count_;
    KvBubble* const* bubbles_;
};

}  // namespace

KVRESULT KvBubbleAnisotropicForce(KvVec3& direction, double& magnitude, double& distance, double& touching,
                                  double coefficient, const KvVec3& positionA, const KvMatrix3x3& axesA,
                                  const double sizeA[3], const KvVec3& positionB, const KvMatrix3x3& axesB,
                                  const double sizeB[3]) {
    direction = positionA - positionB;
    magnitude = distance = touching = 0.0;
    const double reach = SizeLength(sizeA) + SizeLength(sizeB);
    const double r = direction.Length();
    if (r <= KvTolerance) return KVERR;
    double ra = 0.0, rb = 0.0;
    KvGetEllipsoidRadius(ra, axesA, sizeA, direction);
    KvGetEllipsoidRadius(rb, axesB, sizeB, direction);
    const double t = ra + rb;
    if (t <= KvTolerance) return KVERR;
    distance = r;
    touching = t;
    magnitude = coefficient * reach * Phi(r / t);
    return KVOK;
}

KVRESULT KvBubbleStore::ClearForce() {
    // A serial sweep of a million records held the other threads up each
    // iteration.
    UseBubbleMotion();
    kvbubble::VisitLiveBubbleOnThreads(*this, threadBubbleList.GetN(),
                                       [this](KvBubble& b) { MotionOf(b).force = KvVec3(); });
    return KVOK;
}

KVRESULT KvBubbleStore::CalculateForce(int type, double coefficient, double damping, double subCoefficient,
                                       double /*fifth*/, int /*nThread*/) {
    // The passes follow the partition of the last AssignBubbleToThread: a
    // bubble is worked by the record of the list it is in.
    const int64_t n = threadBubbleList.GetN();
    if (n == 0) return KVOK;
    UseBubbleMotion();
    // A bubble's force is its own sum over its own list, so the order the
    // thread walks its bubbles in changes no bit; the layout order of the
    // last adjacency build, while it holds, keeps the neighbours in cache.
    const bool layout = static_cast<int64_t>(threadLayoutOrder.size()) == n;
    const auto count = [&](int64_t i) {
        return layout ? static_cast<int64_t>(threadLayoutOrder[static_cast<size_t>(i)].size())
                      : threadBubbleList[i].GetN();
    };
    const auto bubbles = [&](int64_t i) -> KvBubble* const* {
        return layout ? threadLayoutOrder[static_cast<size_t>(i)].data() : threadBubbleList[i].GetArray();
    };
    std::vector<CalculateForceOfMainBubble_ThreadInfo> main(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) main[i] = {this, count(i), bubbles(i), coefficient, damping};
    KvRunInParallel(MainStub, n, main.data());
    if (type != KV_BUBBLE_TOFU) return KVOK;
    std::vector<CalculateForceOfSubBubble_ThreadInfo> sub(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) sub[i] = {this, count(i), bubbles(i), subCoefficient};
    KvRunInParallel(SubStub, n, sub.data());
    return KVOK;
}

void KvBubbleStore::CalculateForceOfMainBubble(int64_t count, KvBubble* const* bubbles, double coefficient,
                                               double damping) {
    const ForcePassPrefetch prefetch(count, bubbles);
    for (int64_t i = 0; i < count; ++i) {
        prefetch.Ahead(i);
        KvBubble& b = *bubbles[i];
        if (!b.IsAlive()) continue;
        const uint32_t kind = b.GetKind();
        const KvBubbleEdge* edge = b.GetEdge();
        const KvBubbleFace* face = b.GetFace();
        // Summed in a local: a neighbour might be b for all the compiler
        // knows, so adding into b.force stored and reloaded it every term.
        // The terms and their order are the same, and so are the bits.
        KvBubbleMotion& motion = MotionOf(b);
        KvVec3 force = motion.force;
        for (const KvBubble* nb : b.adjacency) {
            const KvBubble& n = *nb;
            KvVec3 pn = n.position;
            bool geodesic = false;
            if (useGeodesic == 1) {
                KvVec3 end;
                geodesic = GetGeodesicNeighbourPosition(pn, end, &b, &n) == KVOK;
                if (!geodesic) pn = n.position;
            }
            const uint32_t nKind = n.GetKind();
            // Only the bubble of the higher dimension is pushed (both of one
            // kind); over the surface each side takes its own push.
            if (!geodesic && nKind != kind && DimensionOf(kind) < DimensionOf(nKind)) continue;
            if (edge && nKind == KV_BUBBLE_EDGE && n.GetEdge()->edgeGroup != edge->edgeGroup) continue;
            if (face && nKind != KV_BUBBLE_FREE && !IsBubbleOnFaceGroup(&n, face->faceGroupId)) continue;
            if (const KvBubbleFace* nFace = n.GetFace())
                if (kind != KV_BUBBLE_FREE && !IsBubbleOnFaceGroup(&b, nFace->faceGroupId)) continue;
            if (!n.IsAlive()) continue;
            KvVec3 d = b.position - pn;
            double f = 0.0, r = 0.0;
            if (isotropic == 1) {
                const double s = b.size[0] + n.size[0];
                if (s <= KvTolerance) continue;
                r = d.Length();
                f = coefficient * s * Phi(r / s);
            } else {
                double touching = 0.0;
                if (!KvBubbleAnisotropicForce(d, f, r, touching, coefficient, b.position, b.GetAxes(), b.size, pn,
                                              n.GetAxes(), n.size))
                    continue;
            }
            if (r <= KvTolerance) continue;
            force += d * (f / r);
        }
        force -= motion.velocity * damping;
        motion.force = force;
    }
}

void KvBubbleStore::CalculateForceOfSubBubble(int64_t count, KvBubble* const* bubbles, double coefficient) {
    // Each bubble gathers the pushes that its neighbours' corner
    // sub-bubbles give it, in the order of its list.
    const double k = coefficient * kSubFactor * 2.0;
    const ForcePassPrefetch prefetch(count, bubbles);
    for (int64_t i = 0; i < count; ++i) {
        prefetch.Ahead(i);
        KvBubble& b = *bubbles[i];
        if (!b.IsAlive() || (isotropic == 1 && b.size[0] < KvTolerance)) continue;
        KvBubbleMotion& motion = MotionOf(b);
        for (const KvBubble* cb : b.adjacency) {
            const KvBubble& c = *cb;
            if (!c.IsAlive()) continue;
            KvMatrix3x3 frame;
            if (!GetEdgeFaceFrame(frame, &b, &c)) frame = c.GetAxes();
            const KvVec3 d = b.position - c.position;
            KvVec3 corner[8];
            if (isotropic == 1) {
                const double s = kSubFactor * c.size[0];
                if (s < KvTolerance) continue;
                const double scale[3] = {c.size[0], c.size[0], c.size[0]};
                MakeScaledCorners(corner, frame, scale);
                const double reach = s + b.size[0];
                for (const KvVec3& o : corner) {
                    if (d.Dot(o) <= 0.0) continue;
                    const KvVec3 v = d - o;
                    const double t = v.Length();
                    const double w = t / reach;
                    if (w < 1.5 && t > KvTolerance) motion.force += v * (k * reach * Phi(w) / t);
                }
                continue;
            }
            MakeScaledCorners(corner, frame, c.size);
            const double sub[3] = {kSubFactor * c.size[0], kSubFactor * c.size[1], kSubFactor * c.size[2]};
            const double reach = SizeLength(sub) + SizeLength(b.size);
            for (const KvVec3& o : corner) {
                if (d.Dot(o) <= 0.0) continue;
                const KvVec3 v = d - o;
                const double t = v.Length();
                if (t <= KvTolerance) continue;
                double rb = 0.0, rs = 0.0;
                KvGetEllipsoidRadius(rb, b.GetAxes(), b.size, v);
                KvGetEllipsoidRadius(rs, c.GetAxes(), sub, v);
                if (rb + rs <= KvTolerance) continue;
                const double w = t / (rb + rs);
                if (w < 1.5) motion.force += v * (k * reach * Phi(w) / t);
            }
        }
    }
}

void KvBubbleStore::AddBubbleForcePair(int threadIndex, const KvArray<const KvBubbleForcePairList*>& outboxes) {
    for (const KvBubbleForcePairList* outbox : outboxes)
        for (const KvBubbleForcePair& entry : *outbox)
            if (entry.bubble->ownerThread == threadIndex) MotionOf(*entry.bubble).force += entry.force;
}

KVRESULT KvBubbleStore::AddAlignmentForce(double coefficient, int nThread) {
    tofuChainList.Encache();
    const int64_t n = std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS));
    std::vector<AddAlignmentForce_ThreadInfo> info(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        info[i].store = this;
        info[i].recordIndex = i;
        info[i].recordCount = n;
        info[i].coefficient = coefficient;
    }
    KvRunInParallel(AlignmentStub, n, info.data());
    // Outboxes in record order hold the pulls in chain order, so every
    // bubble adds them in the same order for any thread count.
    KvArray<const KvBubbleForcePairList*> outboxes;
    for (const AddAlignmentForce_ThreadInfo& r : info)
        if (r.outbox.GetN() > 0) outboxes.Append(&r.outbox);
    if (outboxes.GetN() == 0) return KVOK;
    UseBubbleMotion();
    const int64_t owners = threadBubbleList.GetN() > 0 ? threadBubbleList.GetN() : 1;
    std::vector<AddBubbleForcePair_ThreadInfo> add(static_cast<size_t>(owners));
    for (int64_t i = 0; i < owners; ++i) add[i] = {this, static_cast<int32_t>(i), &outboxes};
    KvRunInParallel(AddPairStub, owners, add.data());
    return KVOK;
}

void KvBubbleStore::AddAlignmentForceOfRange(AddAlignmentForce_ThreadInfo& info) {
    const int64_t m = tofuChainList.GetN();
    const int64_t first = m * info.recordIndex / info.recordCount;
    const int64_t end = m * (info.recordIndex + 1) / info.recordCount;
    std::vector<KvBubble*> chainBubbles;
    for (int64_t c = first; c < end; ++c) {
        const KvTofuChain& chain = tofuChainList.idTable[c]->payload;
        const KvVec3& direction = chain.direction;
        if (chain.bubbleKeys.GetN() == 0 || !(direction.SquareLength() > 0.0)) continue;
        chainBubbles.clear();
        for (int32_t key : chain.bubbleKeys) {
            KvBubble* b = nullptr;
            if (key < 0 || !bubbleKeyTable.FindElement(static_cast<uint32_t>(key), &b) || !b) break;
            chainBubbles.push_back(b);
        }
        if (static_cast<int64_t>(chainBubbles.size()) != chain.bubbleKeys.GetN()) continue;
        const KvVec3 mid = (chainBubbles.front()->position + chainBubbles.back()->position) * 0.5;
        const double dd = direction.SquareLength();
        for (KvBubble* p : chainBubbles) {
            const KvVec3 foot = mid + direction * ((p->position - mid).Dot(direction) / dd);
            const KvVec3 towards = foot - p->position;
            const double dist = towards.Length();
            if (dist <= KvTolerance) continue;
            info.outbox.Append({p, towards / dist * (3.0 * info.coefficient * dist / p->size[0])});
        }
    }
}

KVRESULT KvBubbleStore::AddAttractorForce(int /*nThread*/) {
    if (attractorPresent != 1) return KVOK;
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble& b = it->payload;
        if (!b.IsAlive() || b.GetKind() != KV_BUBBLE_FACE) continue;
        KvVec3 pull;
        if (attractorStore.GetAttraction(pull, b.position, b.size[0])) MotionOf(b).force += pull;
    }
    return KVOK;
}
