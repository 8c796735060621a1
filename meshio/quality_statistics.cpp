// The quality statistics file of a finished mesh, its elements held in the
// mesh or passing through it from the reduced-memory element store.

#include "meshio/quality_statistics.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/key_store.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/region_transfer.h"
#include "meshio/mesh_file.h"

namespace {

// Radians to degrees as the file has always reckoned them.
double Degrees(double radians) { return radians * 180.0 / 3.141592653589793; }

struct MeasureSpec {
    const char* name;
    double lo, hi;
    int nBin;
};

constexpr MeasureSpec kSpecs[KVQSTAT_NUMMEASURE] = {
    {"Aspect Ratio", 0, 1, 10},       {"Determinant", 0, 0, 0},           {"Max Warpage", 0, 180, 18},
    {"Face Normal Angle", 0, 90, 9},  {"Equi-Angle Skewness", 0, 1, 10},  {"Surface Area", 0, 0, 0},
    {"Element Stretch", 0, 1, 10},    {"Taper", 0, 1, 10},                {"Volume Change", 0, 0, 0},
    {"Orthogonality", 0, 90, 9},      {"Hex Scaled Jacobian", 0, 1, 10},  {"Prism Scaled Jacobian", 0, 0.866, 10},
    {"Tet Radius Ratio", 3, 40, 10},  {"Min Face Corner Angle", 0, 180, 18}, {"Max Face Corner Angle", 0, 180, 18},
};

}  // namespace

// ---- One measure --------------------------------------------------------------------------

void KvQualityMeasureStatistics::SetHistogram(double lo, double hi, int n) {
    rangeMinimum = lo;
    rangeMaximum = hi;
    bins.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
}

void KvQualityMeasureStatistics::Add(double x) {
    sum += x;
    ++count;
    const int n = static_cast<int>(bins.size());
    if (n > 0) {
        const double t = (x - rangeMinimum) / (rangeMaximum - rangeMinimum) * n;
        int b;
        if (!(t < n))  // beyond the range, or undefined
            b = n - 1;
        else if (t < 0.0)
            b = 0;
        else
            b = static_cast<int>(t);
        ++bins[static_cast<size_t>(b)];
    }
    if (std::isnan(x)) return;
    if (!hasExtremes) {
        minimum = maximum = x;
        hasExtremes = true;
    } else {
        minimum = std::min(minimum, x);
        maximum = std::max(maximum, x);
    }
}

void KvQualityMeasureStatistics::WriteCsv(KvMeshFileWriter& out, const char* name) const {
    const int n = static_cast<int>(bins.size());
    out.Printf("QM,%s,RangeMin,RangeMax,nSample,min,max,avg,nBin", name);
    for (int k = 0; k < n; ++k) {
        const double f = static_cast<double>(k) / n;
        out.Printf(",%lf", (1.0 - f) * rangeMinimum + f * rangeMaximum);
    }
    out.Printf(",%lf\n", rangeMaximum);
    out.Printf(",,%lf,%lf", rangeMinimum, rangeMaximum);
    if (count == 0)
        out.Printf(",%d,%lf,%lf,%lf", 0, 0.0, 0.0, 0.0);
    else
        out.Printf(",%lld,%lf,%lf,%lf", static_cast<long long>(count), minimum, maximum,
                   static_cast<double>(sum / static_cast<long double>(count)));
    out.Printf(",%d", n);
    for (int64_t c : bins) out.Printf(",%lld", static_cast<long long>(c));
    out.Puts(",0\n");
}

// ---- All measures --------------------------------------------------------------------------

KvMeshQualityStatistics::KvMeshQualityStatistics() {
    for (int i = 0; i < KVQSTAT_NUMMEASURE; ++i)
        if (kSpecs[i].nBin > 0) measure[i].SetHistogram(kSpecs[i].lo, kSpecs[i].hi, kSpecs[i].nBin);
}

const char* KvMeshQualityStatistics::GetName(int i) {
    return i >= 0 && i < KVQSTAT_NUMMEASURE ? kSpecs[i].name : "";
}

void KvMeshQualityStatistics::AddElem3d(const KvHexDominantMesh& mesh, KvMeshElem3dHandle elem) {
    const KvMeshElem3d* e = mesh.GetElem3d(elem);
    if (!e) return;
    const int type = e->GetType();
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    e->GetNodeList(node);
    auto numbered = [&](KvMeshQualityMeasure m) { return quality_.GetQualityMeasure(&mesh, type, node, nullptr, m); };
    const bool solid = type == KVMESH_PYRAMID || type == KVMESH_PRISM || type == KVMESH_HEX;
    const bool block = type == KVMESH_PRISM || type == KVMESH_HEX;
    measure[KVQSTAT_ASPECTRATIO].Add(numbered(KVMESH_ASPECTRATIO));
    measure[KVQSTAT_ELEMENTSTRETCH].Add(numbered(KVMESH_ELEMENTSTRETCH));
    measure[KVQSTAT_VOLUMECHANGE].Add(quality_.GetVolumeChange(&mesh, elem));
    if (type == KVMESH_TET) {
        measure[KVQSTAT_SURFACEAREA].Add(numbered(KVMESH_SURFACEAREA));
        double r = 0.0;
        quality_.GetRadiusRatioOfTet(&mesh, r, elem, nullptr);
        measure[KVQSTAT_TETRADIUSRATIO].Add(r);
    }
    if (type == KVMESH_HEX || type == KVMESH_PRISM) {
        double s = 0.0;
        quality_.GetMinJacobianDeterminantOfElem3d(&mesh, s, elem, 1, nullptr);
        measure[type == KVMESH_HEX ? KVQSTAT_HEXSCALEDJACOBIAN : KVQSTAT_PRISMSCALEDJACOBIAN].Add(s);
    }
    if (solid) {
        measure[KVQSTAT_DETERMINANT].Add(numbered(KVMESH_DETERMINANT));
        measure[KVQSTAT_TAPER].Add(numbered(KVMESH_TAPER));
    }
    if (block) {
        measure[KVQSTAT_MAXWARPAGE].Add(Degrees(numbered(KVMESH_MAXWARPAGE)));
        measure[KVQSTAT_ORTHOGONALITY].Add(Degrees(numbered(KVMESH_ORTHOGONALITY)));
    }
}

void KvMeshQualityStatistics::AddElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle elem) {
    const KvMeshElem2d* f = mesh.GetElem2d(elem);
    if (!f) return;
    const int type = f->GetType();
    KvMeshNodeHandle node[4];
    f->GetNodeList(node);
    if (!mesh.IsBoundaryElem2d(elem) && !mesh.FindElem2dUsingNodeSet(elem))
        measure[KVQSTAT_FACENORMALANGLE].Add(
            Degrees(quality_.GetQualityMeasure(&mesh, type, node, nullptr, KVMESH_FACENORMALANGLE)));
    double smallest = 0.0, largest = 0.0;
    quality_.GetMinMaxAngleOfElem2d(smallest, largest, &mesh, elem);
    measure[KVQSTAT_MINFACECORNERANGLE].Add(Degrees(smallest));
    measure[KVQSTAT_MAXFACECORNERANGLE].Add(Degrees(largest));
    measure[KVQSTAT_EQUIANGLESKEWNESS].Add(quality_.GetQualityMeasure(&mesh, type, node, nullptr, KVMESH_EQUIANGLESKEWNESS));
}

// ---- Gathering the samples ----------------------------------------------------------------

namespace {

class QualityGathering {
public:
    // Faces and edges met, over the whole mesh whether its elements are
    // held in the mesh or in the store.
    int64_t nFace = 0;
    int64_t nEdge = 0;

    QualityGathering(KvHexDominantMesh& mesh, KvMeshQualityStatistics& stats) : mesh_(mesh), stats_(stats) {}

    void InMesh() {
        for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h))
            stats_.AddElem3d(mesh_, h);
        for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h))
            stats_.AddElem2d(mesh_, h);
        nFace = mesh_.GetNumElem2d();
        nEdge = mesh_.GetNumEdge();
    }

    // The store's elements come into the mesh a slab of nodes along the
    // longest axis at a time. An item is measured in the first batch after
    // which no store record uses any of its nodes, so that the measures that
    // look at neighbours find them; every store record is pulled once, and
    // an element goes back only when no waiting element shares a node with
    // it, so nothing comes back twice and the work stays linear.
    void ThroughMesh(KvBulkElem3dStore& bulk) {
        mesh_.Encache();
        const int64_t w = std::max<int64_t>(1, bulk.GetTransferLimit());
        KvArray<uint32_t> key;
        KvArray<double> coordinate;
        KvMeshMakeNodeKeyListSortedByAxis(key, coordinate, mesh_, mesh_.GetLongestAxis());
        const int64_t nKey = key.GetN();
        slab_.assign(static_cast<size_t>(mesh_.GetNumNode()), 0);
        users_.assign(slab_.size(), 0);
        waitingNode_.assign(slab_.size(), 0);
        for (int64_t r = 0; r < nKey; ++r) slab_[Serial(mesh_.FindNodeFromSearchKey(key[r]))] = static_cast<int32_t>(r / w);
        const std::vector<std::vector<Entry>> batch = SortRecordsIntoBatches(bulk, nKey > 0 ? (nKey - 1) / w + 1 : 1);

        PrepareMeshItems();
        for (size_t i = 0; i < batch.size(); ++i) {
            KvPrintf("Quality Output Bulk %d/%d\n", static_cast<int>(static_cast<int64_t>(i) * w), static_cast<int>(nKey));
            const int64_t nBefore = pending_.GetN();
            const uint32_t firstNewFace = mesh_.elem2dKeyCounter, firstNewEdge = mesh_.edgeKeyCounter;
            for (const Entry& e : batch[i]) Pull(e);
            ClearNewScratch(nBefore, firstNewFace, firstNewEdge);
            MeasureReady(static_cast<int32_t>(i) + 1);
            PushBackDone(bulk);
        }
        // Faces and edges that no element brought up (left alone in the mesh).
        for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h))
            if (mesh_.elem2dStore.Slot(h)->scratch != kDone) MeasureFace(h);
        for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h))
            if (mesh_.edgeStore.Slot(h)->scratch != kDone) CountEdge(h);
        bulk.RemoveEmptied();
    }

private:
    static constexpr int32_t kDone = -1;

    struct Entry {
        KvBulkRecordArray* array;
        int64_t index;
    };

    size_t Serial(KvMeshNodeHandle h) const { return static_cast<size_t>(mesh_.GetNodeSerialIndex(h)); }

    // Each record goes to the batch of its earliest node; its nodes count
    // one user more.
    std::vector<std::vector<Entry>> SortRecordsIntoBatches(KvBulkElem3dStore& bulk, int64_t nBatch) {
        std::vector<std::vector<Entry>> batch(static_cast<size_t>(nBatch));
        for (KvBulkRecordArray* a : {&bulk.tet, &bulk.prism, &bulk.pyramid, &bulk.hex}) {
            for (int64_t i = 0; i < a->GetN(); ++i) {
                const int32_t* r = a->Record(i);
                if (KvBulkElem3dStore::IsEmptiedRecord(r)) continue;
                int32_t first = static_cast<int32_t>(nBatch - 1);
                for (int k = 1; k < a->width; ++k) {
                    const KvMeshNodeHandle n = mesh_.FindNodeFromSearchKey(static_cast<uint32_t>(r[k]));
                    if (n.IsNull()) continue;
                    first = std::min(first, slab_[Serial(n)]);
                    ++users_[Serial(n)];
                }
                batch[static_cast<size_t>(first)].push_back({a, i});
            }
        }
        return batch;
    }

    // What the mesh holds already waits like a pulled element.
    void PrepareMeshItems() {
        for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h))
            pending_.Append(h);
        for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h))
            mesh_.elem2dStore.Slot(h)->scratch = 0;
        for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h))
            mesh_.edgeStore.Slot(h)->scratch = 0;
    }

    // A record that the mesh refuses stays in the store; its nodes are
    // released all the same so that its neighbours are measured.
    void Pull(const Entry& e) {
        int32_t* r = e.array->Record(e.index);
        for (int k = 1; k < e.array->width; ++k) {
            const KvMeshNodeHandle n = mesh_.FindNodeFromSearchKey(static_cast<uint32_t>(r[k]));
            if (!n.IsNull()) --users_[Serial(n)];
        }
        if (KvBulkElem3dStore::PutIntoMesh(*e.array, r, mesh_, &pending_)) KvBulkElem3dStore::EmptyRecord(r);
    }

    // Faces and edges the pulled elements made may sit in reused slots
    // whose scratch still holds an old mark: new search keys tell them.
    void ClearNewScratch(int64_t from, uint32_t firstNewFace, uint32_t firstNewEdge) {
        for (int64_t i = from; i < pending_.GetN(); ++i) {
            const KvMeshElem3d* e = mesh_.elem3dStore.Slot(pending_[i]);
            for (int k = 0; k < e->GetNumFace(); ++k) {
                KvMeshElem2d* f = mesh_.elem2dStore.Slot(e->face[k]);
                if (f->searchKey >= firstNewFace) f->scratch = 0;
            }
            for (int k = 0; k < e->GetNumEdge(); ++k) {
                KvMeshEdge* r = mesh_.edgeStore.Slot(e->edge[k]);
                if (r->searchKey >= firstNewEdge) r->scratch = 0;
            }
        }
    }

    template <typename Record>
    bool Ready(const Record* r) const {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = r->GetNodeList(c);
        for (int k = 0; k < n; ++k)
            if (users_[Serial(c[k])] > 0) return false;
        return true;
    }

    void MeasureFace(KvMeshElem2dHandle h) {
        stats_.AddElem2d(mesh_, h);
        mesh_.elem2dStore.Slot(h)->scratch = kDone;
        ++nFace;
    }

    void CountEdge(KvMeshEdgeHandle h) {
        mesh_.edgeStore.Slot(h)->scratch = kDone;
        ++nEdge;
    }

    // Measures the pending elements whose nodes no store record uses, then
    // the faces and edges around the pending elements that are ready; the
    // rest waits. Items are taken in mesh order.
    void MeasureReady(int32_t stamp) {
        std::sort(pending_.begin(), pending_.end());
        KvArray<KvMeshElem2dHandle> faces;
        KvArray<KvMeshEdgeHandle> edges;
        waiting_.Set(0, nullptr);
        for (KvMeshElem3dHandle h : pending_) {
            const KvMeshElem3d* e = mesh_.GetElem3d(h);
            if (!e) continue;
            for (int k = 0; k < e->GetNumFace(); ++k) Collect(mesh_.elem2dStore.Slot(e->face[k]), e->face[k], stamp, faces);
            for (int k = 0; k < e->GetNumEdge(); ++k) Collect(mesh_.edgeStore.Slot(e->edge[k]), e->edge[k], stamp, edges);
            if (Ready(e))
                stats_.AddElem3d(mesh_, h);
            else
                waiting_.Append(h);
        }
        if (stamp == 1) {
            // Faces and edges that were in the mesh before any element came.
            for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h))
                Collect(mesh_.elem2dStore.Slot(h), h, stamp, faces);
            for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h))
                Collect(mesh_.edgeStore.Slot(h), h, stamp, edges);
        }
        std::sort(faces.begin(), faces.end());
        for (KvMeshElem2dHandle h : faces)
            if (Ready(mesh_.elem2dStore.Slot(h))) MeasureFace(h);
        for (KvMeshEdgeHandle h : edges) {
            const KvMeshEdge* e = mesh_.edgeStore.Slot(h);
            if (users_[Serial(e->node[0])] == 0 && users_[Serial(e->node[1])] == 0) CountEdge(h);
        }
        pending_.Set(waiting_.GetN(), waiting_.GetArray());
    }

    // Once per batch: an item not yet done and not yet collected.
    template <typename Record, typename Handle, typename List>
    static void Collect(Record* r, Handle h, int32_t stamp, List& list) {
        if (r->scratch == kDone || r->scratch == stamp) return;
        r->scratch = stamp;
        list.Append(h);
    }

    // Every element that no waiting element shares a node with, and that
    // touches no constraint, goes back into the store; faces of face groups
    // and const edges stay in the mesh.
    void PushBackDone(KvBulkElem3dStore& bulk) {
        for (KvMeshElem3dHandle h : waiting_) SetWaitingNodes(h, 1);
        KvMeshNodeKeyStore keep(&mesh_);
        for (KvMeshElem3dHandle h = mesh_.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh_.FindNextElem3d(h)) {
            const KvMeshElem3d* e = mesh_.GetElem3d(h);
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            const int n = e->GetNodeList(c);
            bool held = mesh_.IsElem3dTouchingConstraint(h);
            for (int k = 0; k < n && !held; ++k) held = waitingNode_[Serial(c[k])] != 0;
            if (held) keep.AddKey(e->searchKey);
        }
        for (KvMeshElem3dHandle h : waiting_) SetWaitingNodes(h, 0);
        bulk.PushToBulk(mesh_, 0, &keep);
    }

    void SetWaitingNodes(KvMeshElem3dHandle h, char value) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = mesh_.elem3dStore.Slot(h)->GetNodeList(c);
        for (int k = 0; k < n; ++k) waitingNode_[Serial(c[k])] = value;
    }

    KvHexDominantMesh& mesh_;
    KvMeshQualityStatistics& stats_;
    std::vector<int32_t> slab_;        // by node serial: batch of the node
    std::vector<int32_t> users_;       // by node serial: store records not yet pulled
    std::vector<char> waitingNode_;    // by node serial: used by a waiting element
    KvMeshElem3dList pending_;
    KvMeshElem3dList waiting_;
};

// Counts and volumes of the element kinds, mesh and store together.
struct KindTotals {
    int64_t nElem3d = 0;
    int64_t count[KVMESH_HEX + 1] = {};
    double volume[KVMESH_HEX + 1] = {};

    void Add(int type, double v) {
        ++nElem3d;
        if (type < KVMESH_TET || type > KVMESH_HEX) return;
        ++count[type];
        volume[type] += v;
    }
};

KindTotals SumKinds(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk) {
    KindTotals t;
    KvProgressCounter progress;
    progress.Begin(mesh.GetNumElem3d());
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        progress.Increment();
        const KvMeshElem3d* e = mesh.GetElem3d(h);
        double v = 0.0;
        if (!mesh.GetElem3dVolume(v, h)) v = 0.0;
        t.Add(e ? e->GetType() : 0, v);
    }
    if (bulk) {
        for (int64_t g = 0; g < bulk->GetNumElem3d(); ++g) {
            int type = 0;
            KvMeshNodeHandle node[KVMESH_MAX_NODE];
            if (bulk->GetElem3d(type, node, mesh, g))
                t.Add(type, mesh.GetVolumeFromNodeList(type, node));
            else
                ++t.nElem3d;
        }
    }
    progress.End();
    return t;
}

}  // namespace

KVRESULT KvHexDominantMesh::SaveQualityStatistics(const char* path, KvBulkElem3dStore* bulk) {
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    KvMeshQualityStatistics stats;
    QualityGathering gathering(*this, stats);
    if (bulk && !bulk->IsEmpty())
        gathering.ThroughMesh(*bulk);
    else
        gathering.InMesh();

    out.Puts("MS,Mesh Statistics,Nodes,Edges,Faces,Elem3ds,Tets,Prisms,Pyramids,Hexes,Total Volume,Tet Volume,"
             "Hex Volume,Prism Volume,Pyramid Volume\n");
    const KindTotals t = SumKinds(*this, bulk);
    const double* v = t.volume;
    out.Printf(",,%d,%lld,%lld,%lld,%lld,%lld,%lld,%lld,", GetNumNode(), static_cast<long long>(gathering.nEdge),
               static_cast<long long>(gathering.nFace), static_cast<long long>(t.nElem3d),
               static_cast<long long>(t.count[KVMESH_TET]), static_cast<long long>(t.count[KVMESH_PRISM]),
               static_cast<long long>(t.count[KVMESH_PYRAMID]), static_cast<long long>(t.count[KVMESH_HEX]));
    out.Printf("%lf,%lf,%lf,%lf,%lf\n", v[KVMESH_HEX] + v[KVMESH_TET] + v[KVMESH_PRISM] + v[KVMESH_PYRAMID],
               v[KVMESH_TET], v[KVMESH_HEX], v[KVMESH_PRISM], v[KVMESH_PYRAMID]);
    for (int i = 0; i < KVQSTAT_NUMMEASURE; ++i) stats.measure[i].WriteCsv(out, KvMeshQualityStatistics::GetName(i));
    return out.Close() ? KVOK : KVERR;
}
