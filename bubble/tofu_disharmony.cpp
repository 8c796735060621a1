// Disharmony deletion: rows of Tofu bubbles through a thin wall made
// equally long, and the bubbles squeezed between rows marked for deletion.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bubble/store.h"
#include "foundation/arc_length_polyline.h"
#include "foundation/key_store.h"
#include "foundation/printf.h"

namespace {

bool IsMarked(const KvBubble* b) { return b->GetDeletionState() == KvBubbleDeletionState::Marked; }

KvVec3 PolygonNormal(const KvBubbleShell& shell, KvShellPolygonHandle polygon) {
    KvVec3 n = shell.GetNormalOfPolygon(polygon);
    n.Normalize();
    return n;
}

// Drops every marked bubble, keeping the order of the rest; false when a
// removal leaves fewer than two.
bool DropMarked(KvTofuChainRow& chain) {
    // Running from the back keeps the indices still to be visited valid after an erase. On a false
    // return, marked bubbles may remain nearer the front.
    for (size_t i = chain.size(); i-- > 0;) {
        if (!IsMarked(chain[i])) continue;
        chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(i));
        if (chain.size() < 2) return false;
    }
    return true;
}

// Removes one direction of the link only; LinkBetween calls it both ways to keep the adjacency
// symmetric. The loop runs backwards because a deletion reorders the entries.
void Unlink(KvBubble* from, const KvBubble* other) {
    for (int32_t i = from->adjacency.GetN(); i-- > 0;)
        if (from->adjacency[i] == other) from->adjacency.DeleteBySwapping(i);
}

// Puts v between a and b in the adjacency.
void LinkBetween(KvBubble* v, KvBubble* a, KvBubble* b) {
    Unlink(a, b);
    a->adjacency.Append(v);
    v->adjacency.Append(a);
    Unlink(b, a);
    b->adjacency.Append(v);
    v->adjacency.Append(b);
}

struct LengthMode {
    int64_t length = 0;
    int64_t count = 0;
};

// The most frequent row length, the shorter on a tie; count 0 when the
// lengths spread over five or more.
LengthMode FindLengthMode(const KvTofuChainSet& set, int64_t& spread) {
    // The set must hold at least one row, since chain 0 seeds the minimum and maximum.
    int64_t lmin = static_cast<int64_t>(set.chains[0].size()), lmax = lmin;
    for (const KvTofuChainRow& c : set.chains) {
        lmin = std::min(lmin, static_cast<int64_t>(c.size()));
        lmax = std::max(lmax, static_cast<int64_t>(c.size()));
    }
    spread = lmax - lmin;
    LengthMode mode;
    if (spread >= 5) return mode;
    int64_t bins[5] = {0, 0, 0, 0, 0};
    // Bins are offsets from the shortest row, and a spread below five keeps them within 0 to 4.
    // Lengths 4, 5, 5, 6 fill the bins with 1, 2, 1, giving length 5 with count 2.
    for (const KvTofuChainRow& c : set.chains) ++bins[static_cast<int64_t>(c.size()) - lmin];
    for (int64_t i = 0; i < 5; ++i)
        if (bins[i] > mode.count) mode = {lmin + i, bins[i]};
    return mode;
}

}  // namespace

// Resets all marks, then builds a set of rows from each face bubble that is not yet the end of a
// treated row. Sets that cannot be built or used are skipped and do not fail the call, which
// returns KVOK throughout.
KVRESULT KvBubbleStore::DeleteDisharmony(int /*trace*/, const double* coneAngle, const double* parallelAngle,
                                         const KvBubble* /*watched*/) {
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b))
        b->SetDeletionState(KvBubbleDeletionState::None);
    KvPrintf("Delete Disharmony\n");
    KvProgressCounter progress;
    progress.Begin(GetNumBubble());
    const uint32_t keysBefore = nextBubbleKey;
    // Collects both ends of the rows already handled, so the bubbles on either side of the wall do
    // not start the same set again.
    KvKeyStore ends(GetNumBubble() / 4 + 1);
    for (KvBubble* f = FindNextBubble(nullptr); f; f = FindNextBubble(f)) {
        progress.Increment();
        if (f->GetKind() != KV_BUBBLE_FACE || ends.IsIncluded(f->key)) continue;
        KvTofuChainSet set;
        if (!MakeThroughThicknessTofuChainSet(set, f, *coneAngle, *parallelAngle)) continue;
        bool usable = true;
        for (KvTofuChainRow& chain : set.chains) {
            // Earlier sets may have marked bubbles that this one walked through; they must not
            // count as part of its rows.
            if (!DropMarked(chain)) {
                usable = false;
                break;
            }
            ends.AddKey(chain.front()->key);
            ends.AddKey(chain.back()->key);
        }
        if (!usable) continue;
        // Marking has to come before equalising. A bubble added to a row is linked to two row
        // bubbles but is not entered in the set, so a later marking could take it for enclosed.
        MarkTofuEnclosedByChain(set);
        EqualizeTofuChainLength(set);
    }
    progress.End();
    // Added bubbles must be owned by a thread, or the next adjacency update
    // and force pass would not see them until the next cycle.
    if (nextBubbleKey != keysBefore && threadBubbleList.GetN() > 0)
        AssignBubbleToThread(static_cast<int>(threadBubbleList.GetN()));
    return KVOK;
}

// Chain 0 must run from one face group to a different one with opposed normals. From there the
// search spreads over the start's face group, bubble by bubble, adding each row that reaches the
// same far group. On KVERR the set can hold one empty row, so callers must go by the result and
// not by Empty().
KVRESULT KvBubbleStore::MakeThroughThicknessTofuChainSet(KvTofuChainSet& set, KvBubble* bubble, double coneAngle,
                                                         double parallelAngle) const {
    const KvBubbleFace* face = bubble ? bubble->GetFace() : nullptr;
    if (!face || !face->handle) return KVERR;
    const int32_t gF = face->faceGroupId;
    set.chains.assign(1, KvTofuChainRow());
    KvTofuChainRow c0;
    if (!WalkTofuChainInward(c0, bubble, coneAngle, KvBubbleFaceGroupIdList()) || c0.size() < 2) return KVERR;
    const KvBubbleFace* last = c0.back()->GetFace();
    if (!last || !last->handle) return KVERR;
    const double c = std::cos(parallelAngle);
    // With a parallel angle of 150 degrees c is -0.866: facing walls give about -1 and pass, walls
    // at a right angle give 0 and are refused.
    if (PolygonNormal(shell, face->handle).Dot(PolygonNormal(shell, last->handle)) > c || last->faceGroupId == gF)
        return KVERR;
    const int32_t gL = last->faceGroupId;
    set.chains[0] = std::move(c0);
    KvBubbleFaceGroupIdList onF;
    onF.Append(gF);
    KvKeyStore visited(255);
    visited.AddKey(bubble->key);
    std::vector<KvBubble*> work{bubble};
    while (!work.empty()) {
        const KvBubble* t = work.front();
        for (KvBubble* u : t->adjacency) {
            if (visited.IsIncluded(u->key)) continue;
            // Entered before the tests, so a rejected bubble is not tried again from another
            // neighbour.
            visited.AddKey(u->key);
            if (!u->IsAlive() || !IsBubbleOnFaceGroup(u, gF)) continue;
            KvTofuChainRow row;
            if (!WalkTofuChainInward(row, u, coneAngle, onF)) continue;
            const KvBubble* a = row.back();
            KvVec3 nU, nA;
            if (!IsBubbleOnFaceGroup(a, gL) || !GetBubbleNormalOfFaceGroup(nU, u, gF) ||
                !GetBubbleNormalOfFaceGroup(nA, a, gL))
                continue;
            if (!nU.Normalize() || !nA.Normalize() || nU.Dot(nA) > c) continue;
            set.chains.push_back(std::move(row));
            // Only accepted bubbles spread the search, so it stops where the wall ceases to
            // qualify.
            work.push_back(u);
        }
        // Overwriting the front with the last entry removes it without shifting the rest; the
        // order of visits does not matter for reaching all bubbles.
        work.front() = work.back();
        work.pop_back();
    }
    return KVOK;
}

// Marks face and free bubbles beside the rows whose neighbours all belong to rows of the set. One
// neighbour outside is enough to spare a bubble, and members of the rows themselves are not marked
// here.
KVRESULT KvBubbleStore::MarkTofuEnclosedByChain(const KvTofuChainSet& set) {
    KvTofuKeyCounter counter;
    ClassifyTofuChainSetIndependence(counter, set);
    auto onRow = [&](const KvBubble* x) { return counter.count(x->key) > 0; };
    for (const KvTofuChainRow& chain : set.chains)
        for (const KvBubble* b : chain)
            for (KvBubble* n : b->adjacency) {
                const uint32_t kind = n->GetKind();
                if ((kind != KV_BUBBLE_FACE && kind != KV_BUBBLE_FREE) || onRow(n)) continue;
                bool enclosed = true;
                for (const KvBubble* m : n->adjacency) enclosed = enclosed && onRow(m);
                if (enclosed) n->SetDeletionState(KvBubbleDeletionState::Marked);
            }
    return KVOK;
}

// Moves rows towards the most frequent length, with at most one addition or deletion call per row.
// KVERR means that no length was common enough and nothing was changed.
KVRESULT KvBubbleStore::EqualizeTofuChainLength(KvTofuChainSet& set) {
    if (set.Empty()) return KVERR;
    int64_t spread = 0;
    const LengthMode mode = FindLengthMode(set, spread);
    if (mode.count == 0) return KVERR;
    // Integer arithmetic: with 10 rows the limit is 6, so at least 7 must share the length. If
    // lengths differ by just one, this majority is not required.
    if (mode.count <= 2 * set.GetN() / 3 && spread != 1) return KVERR;
    KvTofuKeyCounter counter;
    ClassifyTofuChainSetIndependence(counter, set);
    for (KvTofuChainRow& chain : set.chains) {
        int64_t k = 0;
        bool alone = true;
        for (const KvBubble* b : chain) {
            if (!IsMarked(b)) ++k;
            // A row that shares a bubble with another is left as it is, since changing it would
            // disturb the other row as well.
            alone = alone && counter[b->key] == 1;
        }
        if (k == mode.length || !alone) continue;
        if (k > mode.length)
            DeleteBubbleFromTofuChain(chain);
        else
            AddBubbleToTofuChain(chain);
    }
    return KVOK;
}

// Inserts one bubble before the row's last and spaces the interior evenly, leaving both ends in
// place. It needs at least one interior bubble, and all of them of the same kind, because the new
// one copies that kind. The row itself is not extended by the new bubble.
void KvBubbleStore::AddBubbleToTofuChain(KvTofuChainRow& chain) {
    const size_t n = chain.size();
    if (n < 3) return;
    const uint32_t kind = chain[1]->GetKind();
    if (kind == KV_BUBBLE_NODE || kind > KV_BUBBLE_FACE) return;
    for (size_t j = 2; j + 1 < n; ++j)
        if (chain[j]->GetKind() != kind) return;
    // Built before anything moves, so all new positions are sampled from the row's original shape.
    KvArcLengthPolyline line;
    if (!KvMakeTofuChainPolyline(line, chain)) return;
    KvBubble* inner = chain[n - 2];
    KvBubble* end = chain[n - 1];
    KvBubble* v = CreateBubble(bubbleType);
    if (!v) return;
    v->SetPopulationMark(2);
    v->SetKind(kind);
    v->SetPosition(inner->GetPosition());
    // Until the field is applied again the new bubble takes its
    // neighbour's shape rather than the unit default.
    v->SetAxesAndSize(inner->GetAxes(), inner->size[0], inner->size[1], inner->size[2]);
    if (kind == KV_BUBBLE_EDGE || kind == KV_BUBBLE_FACE) v->boundaryLink = inner->boundaryLink;
    // The row now has n intervals in place of n - 1. For n = 4 the parameters are 1/4, 1/2 and
    // 3/4: the first two go to chain[1] and chain[2], the last to the new bubble.
    for (size_t j = 1; j < n; ++j) {
        line.SetParameter(static_cast<double>(j) / static_cast<double>(n));
        MoveTofuChainBubble(j + 1 < n ? chain[j] : v, line.GetPosition());
    }
    LinkBetween(v, inner, end);
}
