// Thins the lists built by reach to the neighbours a bubble really faces:
// seen in its own scaled frame, a link survives when the slightly shrunk
// sphere on it as diameter is empty, or when the circles and spheres
// through the neighbours inside are. Also drops links to deleted bubbles,
// duplicates, links across a thin wall, and (Tofu) links that leave the
// volume.
//
// Every bubble is judged on the lists as they stand before any is trimmed,
// and the links are cut afterwards in list order, so that the result is the
// same for any thread count.
#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "bubble/store.h"
#include "foundation/interrupt.h"
#include "foundation/parallel.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/sort.h"

struct KvBubbleStore::CutOutOfVolumeConnection_ThreadInfo {
    KvBubbleStore* store = nullptr;
    std::mutex* progressMutex = nullptr;
    KvProgressCounter* progress = nullptr;
    KvArray<KvBubble*, 1> bubbleList;
    KvArray<KvBubble*, 1> cut;  // pairs this worker would unlink, two entries a pair
    int facePhase = 0;
};

struct KvBubbleStore::TrimAdjacency_Step1_ThreadInfo {
    const KvBubbleStore* store = nullptr;
    double factor = 0.0;
    KvBubble* const* bubbles = nullptr;
    size_t nBubble = 0;
    // Links to drop, two entries a link. In blocks rather than one array:
    // at a million bubbles a doubling array and its copy were the peak of
    // the whole packing.
    std::deque<KvBubble*> cut;
    KVRESULT result = KVOK;
};

struct KvBubbleStore::TrimAdjacency_Step2_ThreadInfo {
    KvBubbleStore* store;
    KvArray<KvBubble*, 1> bubbleList;
};

namespace {

using TrimStep1Info = KvBubbleStore::TrimAdjacency_Step1_ThreadInfo;
using TrimStep2Info = KvBubbleStore::TrimAdjacency_Step2_ThreadInfo;

bool IsBoundary(const KvBubble* b) { return b->GetKind() != KV_BUBBLE_FREE; }
bool IsNodeOrEdge(const KvBubble* b) { return b->GetKind() == KV_BUBBLE_NODE || b->GetKind() == KV_BUBBLE_EDGE; }

// Removes the first entry naming b from a's list, the last entry taking
// its place.
void RemoveEntry(KvBubble* a, const KvBubble* b) {
    KvTightArray<KvBubble*, int32_t>& list = a->adjacency;
    for (int32_t i = 0; i < list.GetN(); ++i)
        if (list[i] == b) {
            list.DeleteBySwapping(i);
            return;
        }
}

void Unlink(KvBubble* a, KvBubble* b) {
    RemoveEntry(a, b);
    RemoveEntry(b, a);
}

// Drops the entries no reader may follow: nulls and deleted bubbles.
void DropDeadEntries(KvBubble* q) {
    KvTightArray<KvBubble*, int32_t>& list = q->adjacency;
    for (int32_t i = list.GetN() - 1; i >= 0; --i)
        if (!list[i] || !list[i]->IsAlive()) list.DeleteBySwapping(i);
}

// Sorts a list by key and drops repeated neighbours, keeping the order.
void SortAndDeduplicate(KvTightArray<KvBubble*, int32_t>& list, KvArray<uint32_t, 64>& keys) {
    const int32_t n = list.GetN();
    if (n < 2) return;
    // After a dirty-only trim most lists are as the last trim left them;
    // a strictly ascending list is its own sorted, repeat-free form.
    int32_t run = 1;
    while (run < n && list[run - 1]->key < list[run]->key) ++run;
    if (run == n) return;
    keys.Alloc(n, 0);
    for (int32_t k = 0; k < n; ++k) keys[k] = list[k]->key;
    KvQuickSortAny<uint32_t, KvBubble*>(n, keys.GetArray(), list.GetArray(), 0);
    int32_t m = 1;
    for (int32_t k = 1; k < n; ++k)
        if (list[k] != list[m - 1]) list[m++] = list[k];
    list.Alloc(m, 1);
}

void TrimStep1Stub(TrimStep1Info* info) {
    KvBubbleNeighbourList list;
    KvArray<KvBubble*, 1> cut;  // one bubble's, storage kept
    for (size_t i = 0; i < info->nBubble && info->result; ++i) {
        KvBubble* q = info->bubbles[i];
        // Only q's own list changes, and no worker reads another's list.
        DropDeadEntries(q);
        info->store->MakeLocalNeighbourList(list, q);
        cut.Alloc(0, 0);
        info->result = info->store->FindTrimmedLinks(q, list, info->factor, cut);
        info->cut.insert(info->cut.end(), cut.begin(), cut.end());
    }
}

void CutLinks(const KvArray<KvBubble*, 1>& cut) {
    for (int64_t i = 0; i + 1 < cut.GetN(); i += 2) Unlink(cut[i], cut[i + 1]);
}

void CutLinks(const std::deque<KvBubble*>& cut) {
    for (auto it = cut.begin(); it != cut.end() && std::next(it) != cut.end(); it += 2) Unlink(*it, *std::next(it));
}

void TrimStep2Stub(TrimStep2Info* info) {
    KvArray<uint32_t, 64> keys;
    for (KvBubble* b : info->bubbleList) {
        DropDeadEntries(b);  // also those of bubbles a dirty-only trim skipped
        SortAndDeduplicate(b->adjacency, keys);
    }
}

double Square(double x) { return x * x; }

}  // namespace

// ---------------------------------------------------------------------------
// the whole trimming

KVRESULT KvBubbleStore::RefineAdjacency(double factor, int edgeMode, int dirtyOnly, int nThread) {
    if (edgeMode == 1 && shellLattice) CutOutOfVolumeConnection(nThread);
    TrimAdjacencyStep1(factor, dirtyOnly, nThread);
    if (edgeMode == 1) BuildEdgeEdgeAdjacency();
    TrimAdjacencyStep2(nThread);
    return KVOK;
}

// ---------------------------------------------------------------------------
// links that leave the volume (Tofu)

namespace {

// Edge bubble r: a neighbour off r's face groups that lies on the outer
// side of one of them is reached through the outside.
void CutFromEdgeBubble(KvBubbleStore& s, KvBubble* r, KvArray<KvBubble*, 1>& cut) {
    KvBubbleFaceGroupIdList groups;
    s.GetFaceGroupOfBubble(groups, r);
    KvArray<KvVec3, 8> normals;
    for (int32_t g : groups) {
        KvVec3 n;
        s.GetBubbleNormalOfFaceGroup(n, r, g);
        normals.Append(n);
    }
    const KvTightArray<KvBubble*, int32_t>& list = r->adjacency;
    for (int32_t i = list.GetN() - 1; i >= 0; --i) {
        KvBubble* p = list[i];
        if (!p || s.IsBubbleOnAnyFaceGroup(p, groups.GetN(), groups.GetArray())) continue;
        const KvVec3 d = p->position - r->position;
        for (const KvVec3& n : normals)
            if (d.Dot(n) > 0.0) {
                cut.Append(r);
                cut.Append(p);
                break;
            }
    }
}

// Face bubble p: a face neighbour of another face group in front of
// p's polygon.
void CutFromFaceBubble(KvBubbleStore& s, KvBubble* p, KvArray<KvBubble*, 1>& cut) {
    KvVec3 n;
    s.GetBubbleNormal(n, p);
    const int32_t group = p->GetFace()->faceGroupId;
    const KvTightArray<KvBubble*, int32_t>& list = p->adjacency;
    for (int32_t i = list.GetN() - 1; i >= 0; --i) {
        KvBubble* q = list[i];
        if (!q || q->GetKind() != KV_BUBBLE_FACE || q->GetFace()->faceGroupId == group) continue;
        if (n.Dot(q->position - p->position) > 0.0) {
            cut.Append(p);
            cut.Append(q);
        }
    }
}

void CutStub(KvBubbleStore::CutOutOfVolumeConnection_ThreadInfo* info) {
    KvThreadProgressCounter progress;
    progress.Begin(info->progress, info->progressMutex);
    for (KvBubble* b : info->bubbleList) {
        progress.Increment();
        if (info->facePhase)
            CutFromFaceBubble(*info->store, b, info->cut);
        else
            CutFromEdgeBubble(*info->store, b, info->cut);
    }
}
}  // namespace

KVRESULT KvBubbleStore::CutOutOfVolumeConnection(int nThread) {
    KvPrintf("Cutting out-of-volume connection\n");
    const int n = std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS));
    std::vector<KvBubble*> edge, face;
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble* b = &it->payload;
        if (!b->IsAlive()) continue;
        if (b->GetKind() == KV_BUBBLE_EDGE) edge.push_back(b);
        if (b->GetKind() == KV_BUBBLE_FACE) face.push_back(b);
    }
    std::mutex progressMutex;
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(edge.size() + face.size()));
    // Workers only read; the cuts are made here, in thread order, so that
    // no list changes while another thread walks it.
    for (int phase = 0; phase < 2; ++phase) {
        const std::vector<KvBubble*>& bubbles = phase == 0 ? edge : face;
        std::vector<CutOutOfVolumeConnection_ThreadInfo> info(static_cast<size_t>(n));
        // Contiguous shares, cut in thread order: the cuts land in list order
        // for any thread count, and the trimming that follows sees the same
        // lists.
        for (size_t i = 0; i < bubbles.size(); ++i) info[i * n / bubbles.size()].bubbleList.Append(bubbles[i]);
        for (CutOutOfVolumeConnection_ThreadInfo& r : info) {
            r.store = this;
            r.progressMutex = &progressMutex;
            r.progress = &progress;
            r.facePhase = phase;
        }
        KvRunInParallel(CutStub, n, info.data());
        for (const CutOutOfVolumeConnection_ThreadInfo& r : info) CutLinks(r.cut);
    }
    progress.End();
    return KVOK;
}

// ---------------------------------------------------------------------------
// step 1: the sphere tests

KVRESULT KvBubbleStore::TrimAdjacencyStep1(double factor, int dirtyOnly, int nThread) {
    KvPrintf("Trimming Adjacencies Step 1.\n");
    std::vector<KvBubble*> chosen;
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble* q = &it->payload;
        if (!q->IsAlive() || (dirtyOnly == 1 && !q->IsAdjacencyDirty())) continue;
        chosen.push_back(q);
    }
    const size_t n = static_cast<size_t>(std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS)));
    std::vector<TrimStep1Info> info(n);
    for (size_t t = 0; t < n; ++t) {
        const size_t begin = t * chosen.size() / n, end = (t + 1) * chosen.size() / n;
        info[t].store = this;
        info[t].factor = factor;
        info[t].bubbles = chosen.data() + begin;
        info[t].nBubble = end - begin;
    }
    KvRunInParallel(TrimStep1Stub, static_cast<int64_t>(n), info.data());
    for (const TrimStep1Info& r : info)
        if (!r.result) return KVERR;
    for (const TrimStep1Info& r : info) CutLinks(r.cut);
    return KVOK;
}

KVRESULT KvBubbleStore::TrimAdjacencyOfBubble(KvBubble* q, KvBubbleNeighbourList& list, double factor) {
    KvArray<KvBubble*, 1> cut;
    if (!FindTrimmedLinks(q, list, factor, cut)) return KVERR;
    CutLinks(cut);
    DropDeadEntries(q);
    return KVOK;
}

KVRESULT KvBubbleStore::FindTrimmedLinks(KvBubble* q, KvBubbleNeighbourList& list, double factor,
                                         KvArray<KvBubble*, 1>& cut) const {
    if (list.GetN() != q->adjacency.GetN()) {
        KvErrorPrintf("KvBubbleStore::TrimAdjacency()\n");
        KvErrorPrintf("  There's something wrong with adjacency.\n");
        return KVERR;
    }
    if (bubbleType == KV_BUBBLE_TOFU) {
        // Distances in the box norm: each position keeps its direction and
        // takes its largest component as its length.
        for (KvBubbleLocalNeighbour& e : list) {
            KvVec3& v = e.localPosition;
            const double len = v.Length();
            if (len <= KvTolerance) continue;
            const double box = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
            v = v * (box / len);
        }
    }
    // A neighbour found wanting no longer counts against the later ones.
    for (int64_t k = list.GetN() - 1; k >= 0; --k) {
        if (TestEmptyDiametralSphere(q, list, k, factor) && TestOppositeFaceNormal(q, list, k)) continue;
        cut.Append(q);
        cut.Append(list[k].bubble);
        list.DeleteBySwapping(k);
    }
    return KVOK;
}

KVBOOL KvBubbleStore::TestEmptyDiametralSphere(const KvBubble* q, const KvBubbleNeighbourList& list, int64_t k,
                                               double factor) const {
    const KvVec3 m = list[k].localPosition * 0.5;
    const double r2 = (list[k].localPosition - m).SquareLength();
    const double f2 = factor * factor;
    for (int64_t i = 0; i < list.GetN(); ++i) {
        if (i == k || !(f2 * r2 > (list[i].localPosition - m).SquareLength())) continue;
        if (IsNodeOrEdge(q) && IsNodeOrEdge(list[i].bubble)) return 0;
        if (!TestEmptyCircumSphere3(q, list, k, i, factor)) return 0;
    }
    return 1;
}

KVBOOL KvBubbleStore::TestEmptyCircumSphere3(const KvBubble* q, const KvBubbleNeighbourList& list, int64_t k, int64_t i,
                                             double factor) const {
    const double tol2 = KvTolerance * KvTolerance;
    KvVec3 vk = list[k].localPosition, vi = list[i].localPosition;
    if (vk.SquareLength() <= tol2 || vi.SquareLength() <= tol2) return 0;
    KvVec3 uk = vk, ui = vi;
    uk.Normalize();
    ui.Normalize();
    if (std::fabs(uk.Dot(ui) - 1.0) <= KvTolerance) return 0;
    KvVec3 c;
    double rho = 0.0;
    if (!KvGetCircumCircle3(c, rho, KvVec3(), vk, vi)) return 0;
    const double limit = Square(factor * rho);
    for (int64_t j = 0; j < list.GetN(); ++j) {
        if (j == k || j == i || !(limit > (list[j].localPosition - c).SquareLength())) continue;
        if (IsBoundary(q) && IsBoundary(list[j].bubble)) return 0;
        if (!TestEmptyCircumSphere4(q, list, k, i, j, factor)) return 0;
    }
    return 1;
}

KVBOOL KvBubbleStore::TestEmptyCircumSphere4(const KvBubble* q, const KvBubbleNeighbourList& list, int64_t k, int64_t i,
                                             int64_t j, double factor) const {
    (void)q;
    KvVec3 c;
    double rho = 0.0;
    if (!KvGetCircumSphere(c, rho, KvVec3(), list[k].localPosition, list[i].localPosition, list[j].localPosition))
        return 0;
    const double limit = Square(factor * rho);
    for (int64_t l = 0; l < list.GetN(); ++l) {
        if (l == k || l == i || l == j) continue;
        if (limit > (list[l].localPosition - c).SquareLength()) return 0;
    }
    return 1;
}

KVBOOL KvBubbleStore::TestOppositeFaceNormal(const KvBubble* q, const KvBubbleNeighbourList& list, int64_t k) const {
    if (useGeodesic == 1) return 1;
    const KvBubbleFace* a = q->GetFace();
    const KvBubbleFace* b = list[k].bubble->GetFace();
    if (!a || !b || !a->handle || !b->handle || a->faceGroupId != b->faceGroupId) return 1;
    const KvVec3 na = a->GetNormal(shell), nb = b->GetNormal(shell);
    if (na.Length() < KvTolerance || nb.Length() < KvTolerance) return 1;
    return na.Dot(nb) < 0.0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// step 2: key order, no repeats

KVRESULT KvBubbleStore::TrimAdjacencyStep2(int nThread) {
    const int n = std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS));
    std::vector<TrimStep2Info> info(static_cast<size_t>(n));
    const int64_t total = bubbleList.GetN();
    int64_t i = 0;
    for (auto* it = bubbleList.first; it; it = it->next, ++i)
        if (it->payload.IsAlive())
            info[static_cast<size_t>(i * n / std::max<int64_t>(total, 1))].bubbleList.Append(&it->payload);
    for (TrimStep2Info& r : info) r.store = this;
    KvPrintf("Trimming Adjacencies Step 2.\n");
    KvRunInParallel(TrimStep2Stub, n, info.data());
    return KVOK;
}

// ---------------------------------------------------------------------------
// boundary questions of the trimming

KVBOOL KvBubbleStore::IsBubbleOnAnyFaceGroup(const KvBubble* bubble, int64_t n, const int32_t* faceGroupIds) const {
    if (!bubble || bubble->GetKind() == KV_BUBBLE_FREE) return 0;
    KvBubbleFaceGroupIdList groups;
    GetFaceGroupOfBubble(groups, bubble);
    for (int32_t g : groups)
        for (int64_t i = 0; i < n; ++i)
            if (g == faceGroupIds[i]) return 1;
    return 0;
}

KVRESULT KvBubbleStore::SumPolygonNormalsAroundBubble(KvVec3& normal, const KvBubble* bubble,
                                                     const std::function<bool(const KvBubbleFace*)>& keep) const {
    normal = KvVec3();
    if (!bubble) return KVERR;
    if (const KvBubbleFace* face = bubble->GetFace()) {
        normal = shell.GetNormalOfPolygon(face->handle);
        return KVOK;
    }
    const KvShellSearchTable* table = shell.GetSearchTable();
    int64_t n = 0;
    const KvShellPolygonHandle* polygons = nullptr;
    bool found = false;
    if (const KvBubbleVertex* vertex = bubble->GetNodeVertex())
        found = table && table->FindPolygonListByVertex(n, polygons, &shell, vertex->handle);
    else if (const KvBubbleEdge* edge = bubble->GetEdge())
        found = table && table->FindPolygonListByEdge(n, polygons, &shell, edge->vertex0, edge->vertex1);
    if (!found || n == 0) return KVERR;
    bool any = false;
    for (int64_t i = 0; i < n; ++i) {
        if (!keep(shell.GetPolygon(polygons[i]))) continue;
        normal += shell.GetNormalOfPolygon(polygons[i]);
        any = true;
    }
    if (!any) return KVERR;
    return normal.Normalize();
}

KVRESULT KvBubbleStore::GetBubbleNormalOfFaceGroup(KvVec3& normal, const KvBubble* bubble, int32_t faceGroupId) const {
    return SumPolygonNormalsAroundBubble(normal, bubble, [faceGroupId](const KvBubbleFace* face) {
        return faceGroupId < 0 || (face && face->faceGroupId == faceGroupId);
    });
}
