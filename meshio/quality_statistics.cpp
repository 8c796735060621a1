// The quality statistics file of a finished mesh, its elements held in the
// mesh or in the reduced-memory element store, where they are measured
// from their node lists without being brought into the mesh.

#include "meshio/quality_statistics.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "meshio/mesh_file.h"

namespace {

// Radians to degrees as the file has always reckoned them.
double Degrees(double radians) { return radians * 180.0 / 3.141592653589793; }

// One row of the table below. An nBin of 0 means the measure keeps no histogram, so its count,
// extremes and average are gathered without bins.
struct MeasureSpec {
    const char* name;
    double lo, hi;
    int nBin;
};

// Indexed by the KVQSTAT_ constants, so the rows must stay in the order of those constants: the
// constructor takes a measure's range and GetName its label by the same index. A moved row would
// label and bin the samples of another measure.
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
    // A zero or negative n leaves no bins, which Add and WriteCsv take as "no histogram". Only the
    // range and the bins are set here; the sum, count and extremes are left as they were.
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
        // Written as a negated test so that a NaN, for which each comparison is false, takes this
        // branch too. The cast further down then sees only values from 0 up to but not including
        // n, as converting a NaN or an out-of-range double to int is undefined.
        if (!(t < n))  // beyond the range, or undefined
            b = n - 1;
        else if (t < 0.0)
            b = 0;
        else
            b = static_cast<int>(t);
        ++bins[static_cast<size_t>(b)];
    }
    // An undefined sample has by now entered the sum, the count and the last bin, but must not
    // reach the extremes: as the first sample it would stay there, since std::min and std::max
    // keep their first argument when a comparison with NaN fails.
    if (std::isnan(x)) return;
    if (!hasExtremes) {
        minimum = maximum = x;
        hasExtremes = true;
    } else {
        minimum = std::min(minimum, x);
        maximum = std::max(maximum, x);
    }
}

// Writes two rows whose columns line up: a heading row with the bin edges, and a value row whose
// first two cells are empty. For n bins there are n + 1 edges, so the value row is filled up with
// one more cell.
void KvQualityMeasureStatistics::WriteCsv(KvMeshFileWriter& out, const char* name) const {
    const int n = static_cast<int>(bins.size());
    out.Printf("QM,%s,RangeMin,RangeMax,nSample,min,max,avg,nBin", name);
    for (int k = 0; k < n; ++k) {
        // The lower edge of bin k, interpolated between the ends of the range: for 0 to 180 in 18
        // bins, k = 1 gives 10. The upper end follows after the loop, and is the only edge written
        // when there are no bins.
        const double f = static_cast<double>(k) / n;
        out.Printf(",%lf", (1.0 - f) * rangeMinimum + f * rangeMaximum);
    }
    out.Printf(",%lf\n", rangeMaximum);
    out.Printf(",,%lf,%lf", rangeMinimum, rangeMaximum);
    // Without samples there is no average to divide out and no extreme to show, so zeros are
    // written in their place.
    if (count == 0)
        out.Printf(",%d,%lf,%lf,%lf", 0, 0.0, 0.0, 0.0);
    else
        out.Printf(",%lld,%lf,%lf,%lf", static_cast<long long>(count), minimum, maximum,
                   static_cast<double>(sum / static_cast<long double>(count)));
    out.Printf(",%d", n);
    for (int64_t c : bins) out.Printf(",%lld", static_cast<long long>(c));
    // The closing 0 stands under the upper end of the range, which starts no bin, and keeps both
    // rows the same length.
    out.Puts(",0\n");
}

// ---- All measures --------------------------------------------------------------------------

KvMeshQualityStatistics::KvMeshQualityStatistics() {
    // Measures without bins in the table are not given the table's range either; they keep the one
    // they were constructed with.
    for (int i = 0; i < KVQSTAT_NUMMEASURE; ++i)
        if (kSpecs[i].nBin > 0) measure[i].SetHistogram(kSpecs[i].lo, kSpecs[i].hi, kSpecs[i].nBin);
}

const char* KvMeshQualityStatistics::GetName(int i) {
    return i >= 0 && i < KVQSTAT_NUMMEASURE ? kSpecs[i].name : "";
}

// Measures one element of the mesh; a handle that names no element is passed over. The volume
// change is asked for by handle here because it depends on the neighbouring elements, which a node
// list alone does not give.
void KvMeshQualityStatistics::AddElem3d(const KvHexDominantMesh& mesh, KvMeshElem3dHandle elem) {
    const KvMeshElem3d* e = mesh.GetElem3d(elem);
    if (!e) return;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    e->GetNodeList(node);
    AddElem3dNodes(mesh, e->GetType(), node, quality_.GetVolumeChange(&mesh, elem));
}

// Both ways of gathering end here, so an element gets the same set of samples from the mesh as
// from the store. The type decides which measures apply: a tetrahedron or a pyramid adds to five
// of them, a prism or a hexahedron to eight. The sample counts in the file therefore differ from
// measure to measure.
void KvMeshQualityStatistics::AddElem3dNodes(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                             double volumeChange) {
    auto numbered = [&](KvMeshQualityMeasure m) { return quality_.GetQualityMeasure(&mesh, type, node, nullptr, m); };
    const bool solid = type == KVMESH_PYRAMID || type == KVMESH_PRISM || type == KVMESH_HEX;
    const bool block = type == KVMESH_PRISM || type == KVMESH_HEX;
    measure[KVQSTAT_ASPECTRATIO].Add(numbered(KVMESH_ASPECTRATIO));
    measure[KVQSTAT_ELEMENTSTRETCH].Add(numbered(KVMESH_ELEMENTSTRETCH));
    measure[KVQSTAT_VOLUMECHANGE].Add(volumeChange);
    if (type == KVMESH_TET) {
        measure[KVQSTAT_SURFACEAREA].Add(numbered(KVMESH_SURFACEAREA));
        measure[KVQSTAT_TETRADIUSRATIO].Add(quality_.GetRadiusRatioOfTetNodes(&mesh, node, nullptr));
    }
    if (block) {
        KvVec3 pos[KVMESH_MAX_NODE];
        KvMeshQuality::GetPositions(&mesh, type, node, pos);
        double s = 0.0;
        quality_.GetMinJacobianDeterminant(s, type, pos, 1, nullptr);
        // Prisms and hexahedra are kept apart because their histograms have different upper ends,
        // 0.866 and 1 in the table.
        measure[type == KVMESH_HEX ? KVQSTAT_HEXSCALEDJACOBIAN : KVQSTAT_PRISMSCALEDJACOBIAN].Add(s);
    }
    if (solid) {
        measure[KVQSTAT_DETERMINANT].Add(numbered(KVMESH_DETERMINANT));
        measure[KVQSTAT_TAPER].Add(numbered(KVMESH_TAPER));
    }
    if (block) {
        // These angles are converted before they are added, since the table gives their ranges in
        // degrees.
        measure[KVQSTAT_MAXWARPAGE].Add(Degrees(numbered(KVMESH_MAXWARPAGE)));
        measure[KVQSTAT_ORTHOGONALITY].Add(Degrees(numbered(KVMESH_ORTHOGONALITY)));
    }
}

void KvMeshQualityStatistics::AddElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle elem) {
    const KvMeshElem2d* f = mesh.GetElem2d(elem);
    if (!f) return;
    KvMeshNodeHandle node[4];
    const int n = f->GetNodeList(node);
    double angle = 0.0;
    // Only a face that passes both tests gets a normal angle. For the others a null pointer is
    // handed on, so they add no sample at all rather than a misleading zero.
    const bool inner = !mesh.IsBoundaryElem2d(elem) && !mesh.FindElem2dUsingNodeSet(elem);
    if (inner) angle = quality_.GetQualityMeasure(&mesh, f->GetType(), node, nullptr, KVMESH_FACENORMALANGLE);
    AddElem2dNodes(mesh, n, node, inner ? &angle : nullptr);
}

// The normal angle comes in radians, or null when the face has none; the corner angles and the
// skewness are sampled for every face. The Face Normal Angle row can thus have fewer samples than
// the corner angle rows.
void KvMeshQualityStatistics::AddElem2dNodes(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle node[],
                                             const double* normalAngle) {
    if (normalAngle) measure[KVQSTAT_FACENORMALANGLE].Add(Degrees(*normalAngle));
    double smallest = 0.0, largest = 0.0;
    quality_.GetMinMaxAngleOfNodes(smallest, largest, &mesh, n, node);
    measure[KVQSTAT_MINFACECORNERANGLE].Add(Degrees(smallest));
    measure[KVQSTAT_MAXFACECORNERANGLE].Add(Degrees(largest));
    const int type = n == 3 ? KVMESH_TRI : KVMESH_QUAD;
    measure[KVQSTAT_EQUIANGLESKEWNESS].Add(quality_.GetQualityMeasure(&mesh, type, node, nullptr, KVMESH_EQUIANGLESKEWNESS));
}

// ---- Gathering the samples ----------------------------------------------------------------

namespace {

// Counts and volumes of the element kinds, mesh and store together.
struct KindTotals {
    int64_t nElem3d = 0;
    // Sized so that the type constants index the arrays directly.
    int64_t count[KVMESH_HEX + 1] = {};
    double volume[KVMESH_HEX + 1] = {};

    void Add(int type, double v) {
        ++nElem3d;
        // An element of another type still counts in the total but has no place in the arrays, so
        // the total can be greater than the sum of the four kinds.
        if (type < KVMESH_TET || type > KVMESH_HEX) return;
        ++count[type];
        volume[type] += v;
    }
};

// What the file reports besides the measures.
struct Totals {
    int64_t nEdge = 0;
    int64_t nFace = 0;
    KindTotals kinds;
};

// Used when the store is absent or empty: the mesh's own faces and edges are complete enough to be
// counted directly, and each face is measured once by walking the face list.
void GatherInMesh(const KvHexDominantMesh& mesh, KvMeshQualityStatistics& stats, Totals& t) {
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h))
        stats.AddElem3d(mesh, h);
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
        stats.AddElem2d(mesh, h);
    t.nFace = mesh.GetNumElem2d();
    t.nEdge = mesh.GetNumEdge();
    KvProgressCounter progress;
    progress.Begin(mesh.GetNumElem3d());
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        progress.Increment();
        double v = 0.0;
        // An element whose volume cannot be computed still counts in its kind, with a volume of 0.
        if (!mesh.GetElem3dVolume(v, h)) v = 0.0;
        t.kinds.Add(mesh.GetElem3d(h)->GetType(), v);
    }
    progress.End();
}

// The 3-D elements of the mesh and of the store side by side as node
// lists, with the elements around every node. Faces and edges are not
// made: each is met through the first element that has it, and what lies
// across a face is found among the elements of its nodes. So the store's
// elements are measured where they are, exactly as the mesh would measure
// them, in time linear in their number.
class NodeListMesh {
public:
    using Elems = std::vector<int32_t>;

    int64_t nUnreadable = 0;  // store records naming a node the mesh lacks

    // Mesh elements are numbered first, then the store's records in their own order. This
    // numbering decides which element is the first to have a face or edge, and so which one
    // measures or counts it.
    NodeListMesh(const KvHexDominantMesh& mesh, const KvBulkElem3dStore& bulk) : mesh_(mesh) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
            const KvMeshElem3d* e = mesh.GetElem3d(h);
            // GetNodeList fills c while the arguments are evaluated, so Append reads the finished
            // list.
            Append(e->GetType(), c, e->GetNodeList(c));
        }
        for (int64_t g = 0; g < bulk.GetNumElem3d(); ++g) {
            int type = 0;
            if (!bulk.GetElem3d(type, c, mesh, g)) continue;  // emptied
            const int n = KvMeshNumNodeTable[type];
            if (std::any_of(c, c + n, [](KvMeshNodeHandle h) { return h.IsNull(); }))
                ++nUnreadable;
            else
                Append(type, c, n);
        }
        // Must come after the last Append, because the index is built from the whole node list and
        // is not extended later.
        MakeNodeIndex();
    }

    int64_t GetN() const { return static_cast<int64_t>(type_.size()); }
    int Type(int32_t e) const { return type_[static_cast<size_t>(e)]; }
    const KvMeshNodeHandle* Nodes(int32_t e) const { return &node_[static_cast<size_t>(first_[static_cast<size_t>(e)])]; }
    int NumNode(int32_t e) const { return KvMeshNumNodeTable[Type(e)]; }

    bool Holds(int32_t e, KvMeshNodeHandle h) const {
        const KvMeshNodeHandle* c = Nodes(e);
        return std::find(c, c + NumNode(e), h) != c + NumNode(e);
    }

    // Elements holding all n nodes, in element order.
    void FindIncluding(Elems& out, int n, const KvMeshNodeHandle node[]) const {
        // Walks only the elements around the node that has the fewest: with 24, 8 and 24 elements
        // around three nodes, 8 are checked. The lists around the nodes ascend by element number,
        // and so does the result.
        out.clear();
        auto size = [&](int k) { return Around(node[k]).second - Around(node[k]).first; };
        int shortest = 0;
        for (int k = 1; k < n; ++k)
            if (size(k) < size(shortest)) shortest = k;
        const auto [from, to] = Around(node[shortest]);
        for (int64_t i = from; i < to; ++i) {
            const int32_t e = aroundElem_[static_cast<size_t>(i)];
            bool all = true;
            for (int k = 0; k < n && all; ++k) all = Holds(e, node[k]);
            if (all) out.push_back(e);
        }
    }

    // Elements with a face on exactly these n nodes.
    void FindWithFace(Elems& out, int n, const KvMeshNodeHandle node[]) const {
        FindIncluding(out, n, node);
        // Holding the nodes is not enough: four corners on a diagonal plane through a hexahedron
        // all belong to it but bound no face. The erasure keeps the element order.
        std::erase_if(out, [&](int32_t e) { return FaceOn(e, n, node) < 0; });
    }

    // The face slot of e on exactly these n nodes, or -1.
    int FaceOn(int32_t e, int n, const KvMeshNodeHandle node[]) const {
        const int type = Type(e);
        const KvMeshNodeHandle* c = Nodes(e);
        for (int f = 0; f < KvMeshNumFaceTable[type]; ++f) {
            // With equal sizes and distinct corners, finding each corner of the face among the
            // given nodes means that the two sets are equal. The order of the nodes does not
            // matter, so a neighbour that lists the face the other way round matches too.
            if (KvMeshFaceSizeTable[type][f] != n) continue;
            bool all = true;
            for (int k = 0; k < n && all; ++k) all = std::find(node, node + n, c[KvMeshFaceTable[type][f][k]]) != node + n;
            if (all) return f;
        }
        return -1;
    }

    bool HasEdge(int32_t e, KvMeshNodeHandle a, KvMeshNodeHandle b) const {
        const int type = Type(e);
        const KvMeshNodeHandle* c = Nodes(e);
        for (int k = 0; k < KvMeshNumEdgeTable[type]; ++k) {
            const KvMeshNodeHandle p = c[KvMeshEdgeTable[type][k][0]], q = c[KvMeshEdgeTable[type][k][1]];
            if ((p == a && q == b) || (p == b && q == a)) return true;
        }
        return false;
    }

    // The first element that has a-b as an edge, or -1.
    int32_t FirstWithEdge(KvMeshNodeHandle a, KvMeshNodeHandle b) const {
        const KvMeshNodeHandle ab[2] = {a, b};
        // Two nodes of one element may be joined by a diagonal only, hence the HasEdge test on
        // each candidate. The result is the lowest-numbered element with the edge, which the edge
        // count relies on.
        FindIncluding(scratch_, 2, ab);
        for (int32_t e : scratch_)
            if (HasEdge(e, a, b)) return e;
        return -1;
    }

    double Volume(int32_t e) const {
        // The volume routine asks through this callback whether two nodes are joined by an edge of
        // some element. Each question may overwrite scratch_, so no result kept there survives a
        // call of Volume.
        return mesh_.GetVolumeFromNodeList(Type(e), Nodes(e),
                                           [this](KvMeshNodeHandle a, KvMeshNodeHandle b) { return FirstWithEdge(a, b) >= 0; });
    }

    KvVec3 Center(int32_t e) const {
        KvVec3 sum;
        const int n = NumNode(e);
        for (int k = 0; k < n; ++k) sum += mesh_.GetNodePosition(Nodes(e)[k]);
        return n > 0 ? sum / n : sum;
    }

    // Whether a triangle face of some element lies on three corners of the
    // quad.
    bool IsQuadMetByTriangles(const KvMeshNodeHandle q[4]) const {
        for (int omit = 0; omit < 4; ++omit) {
            // Leaving out one corner at a time gives the four triangles of both ways to split the
            // quad: without q[0] it is q[1], q[2], q[3].
            const KvMeshNodeHandle tri[3] = {q[(omit + 1) % 4], q[(omit + 2) % 4], q[(omit + 3) % 4]};
            FindWithFace(scratch_, 3, tri);
            if (!scratch_.empty()) return true;
        }
        return false;
    }

private:
    void Append(int type, const KvMeshNodeHandle c[], int n) {
        type_.push_back(static_cast<int8_t>(type));
        // Taken before the nodes are inserted, so it is the place of the element's first node in
        // node_.
        first_.push_back(static_cast<int64_t>(node_.size()));
        node_.insert(node_.end(), c, c + n);
    }

    // Elements around each node slot, in element order.
    void MakeNodeIndex() {
        // A counting sort by node slot. Counts are put one place up and then summed: 2, 1 and 3
        // elements around slots 0, 1 and 2 give the starts 0, 2, 3 and the end 6, so the elements
        // of slot 2 are at 3 to 5.
        uint32_t top = 0;
        for (KvMeshNodeHandle h : node_) top = std::max(top, h.Get() + 1);
        aroundFirst_.assign(static_cast<size_t>(top) + 1, 0);
        for (KvMeshNodeHandle h : node_) ++aroundFirst_[h.Get() + 1];
        for (size_t i = 1; i < aroundFirst_.size(); ++i) aroundFirst_[i] += aroundFirst_[i - 1];
        aroundElem_.resize(node_.size());
        // A copy of the starts serves as the write positions, so aroundFirst_ itself stays intact.
        // Filling by rising element number puts each node's list in element order, which every
        // "first element" rule here needs.
        std::vector<int64_t> fill(aroundFirst_.begin(), aroundFirst_.end() - 1);
        for (int32_t e = 0; e < static_cast<int32_t>(GetN()); ++e)
            for (int k = 0; k < NumNode(e); ++k)
                aroundElem_[static_cast<size_t>(fill[Nodes(e)[k].Get()]++)] = e;
    }

    std::pair<int64_t, int64_t> Around(KvMeshNodeHandle h) const {
        // A slot above the highest one used by an element has no entry; the nodes of a loose face
        // or edge can be of that kind.
        if (h.Get() + 1 >= aroundFirst_.size()) return {0, 0};
        return {aroundFirst_[h.Get()], aroundFirst_[h.Get() + 1]};
    }

    const KvHexDominantMesh& mesh_;
    std::vector<int8_t> type_;
    std::vector<int64_t> first_;
    std::vector<KvMeshNodeHandle> node_;
    std::vector<int64_t> aroundFirst_;  // by node slot, one past the end
    std::vector<int32_t> aroundElem_;
    // Shared working space of FirstWithEdge, IsQuadMetByTriangles and, through its callback,
    // Volume. Although these are const, two threads must not call them on one object at the same
    // time.
    mutable Elems scratch_;
};

// Every element of the mesh and the store measured once from its node
// list, every face and edge once through the first element that has it;
// faces and edges of the mesh that no element has are taken as they are.
class NodeListGathering {
public:
    NodeListGathering(const KvHexDominantMesh& mesh, const KvBulkElem3dStore& bulk, KvMeshQualityStatistics& stats)
        : mesh_(mesh), all_(mesh, bulk), stats_(stats) {}

    void Gather(Totals& t) {
        KvProgressCounter progress;
        progress.Begin(all_.GetN());
        for (int32_t e = 0; e < static_cast<int32_t>(all_.GetN()); ++e) {
            progress.Increment();
            MeasureElement(e, t);
        }
        progress.End();
        // Store records that name a missing node cannot be measured, but they still count among
        // the elements.
        t.kinds.nElem3d += all_.nUnreadable;
        for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h)) {
            const KvMeshElem2d* f = mesh_.GetElem2d(h);
            KvMeshNodeHandle c[4];
            const int n = f->GetNodeList(c);
            if (f->elem3dList.GetN() > 0) continue;  // a face of a mesh element
            // The face's own element list knows nothing of the store, so a store element on the
            // same nodes must be searched for. Without this the face would be measured and counted
            // twice.
            all_.FindWithFace(sides_, n, c);
            if (!sides_.empty()) continue;
            stats_.AddElem2d(mesh_, h);
            ++t.nFace;
        }
        for (KvMeshEdgeHandle h = mesh_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh_.FindNextEdge(h)) {
            const KvMeshEdge* r = mesh_.GetEdge(h);
            // An edge is added only if neither a mesh element nor a listed one has it; the others
            // were counted in MeasureElement.
            if (r->elem3dList.GetN() == 0 && all_.FirstWithEdge(r->node[0], r->node[1]) < 0) ++t.nEdge;
        }
    }

private:
    // Gathers the largest volume among the neighbours while going round the faces. The volume
    // change is that volume over the element's own: 2 beside neighbours of 3 and 5 gives 2.5. It
    // is 0 without neighbours or when the element's volume is not positive.
    void MeasureElement(int32_t e, Totals& t) {
        const int type = all_.Type(e);
        const KvMeshNodeHandle* c = all_.Nodes(e);
        const double volume = all_.Volume(e);
        t.kinds.Add(type, volume);
        double neighbour = 0.0;
        auto other = [&](int32_t g) { neighbour = std::max(neighbour, all_.Volume(g)); };
        for (int f = 0; f < KvMeshNumFaceTable[type]; ++f) {
            const int n = KvMeshFaceSizeTable[type][f];
            KvMeshNodeHandle q[4];
            for (int k = 0; k < n; ++k) q[k] = c[KvMeshFaceTable[type][f][k]];
            // The element itself is among those found, so two entries mean exactly one neighbour
            // across the face.
            all_.FindWithFace(sides_, n, q);
            const bool metByTriangles = n == 4 && all_.IsQuadMetByTriangles(q);
            if (metByTriangles) {
                // The halves of both splits, as either diagonal may be the one in use across the
                // quad. Of the elements found on each triangle the first is taken.
                const KvMeshNodeHandle tri[4][3] = {{q[0], q[1], q[2]}, {q[2], q[3], q[0]}, {q[1], q[2], q[3]},
                                                    {q[3], q[0], q[1]}};
                for (const auto& r : tri) {
                    all_.FindWithFace(across_, 3, r);
                    if (!across_.empty()) other(across_[0]);
                }
            } else if (sides_.size() == 2) {
                other(sides_[0] == e ? sides_[1] : sides_[0]);
            }
            // The list is in element order, so only the lowest-numbered element on a face passes:
            // a face between elements 4 and 9 is measured and counted when 4 is visited, and
            // passed over at 9.
            if (!sides_.empty() && sides_[0] == e) {
                MeasureFace(n, q, metByTriangles);
                ++t.nFace;
            }
        }
        for (int k = 0; k < KvMeshNumEdgeTable[type]; ++k)
            t.nEdge += all_.FirstWithEdge(c[KvMeshEdgeTable[type][k][0]], c[KvMeshEdgeTable[type][k][1]]) == e;
        stats_.AddElem3dNodes(mesh_, type, c, volume > 0.0 ? neighbour / volume : 0.0);
    }

    // A face with its elements in sides_, as the mesh would measure it.
    void MeasureFace(int n, const KvMeshNodeHandle q[], bool metByTriangles) {
        KvMeshQuality quality;
        // A face with one element is not yet a boundary: its corners may also belong to an element
        // across a non-conformal joint. With a conformityFlag of 1 that search is skipped and each
        // one-sided face is a boundary.
        const bool covered = !metByTriangles && sides_.size() == 1 && mesh_.conformityFlag != 1 && IsCovered(n, q);
        const bool boundary = sides_.size() == 1 && !covered;
        if (boundary || metByTriangles) {
            stats_.AddElem2dNodes(mesh_, n, q, nullptr);
            return;
        }
        // Stays 0 and is still sampled when no single pair of elements can be named, as for a
        // covered quad or a face with more than two elements.
        double angle = 0.0;
        if (sides_.size() == 2) {
            angle = quality.GetFaceNormalAngleBetween(&mesh_, n, q, all_.Center(sides_[0]), all_.Center(sides_[1]));
        } else if (n == 3 && sides_.size() == 1) {
            // A covered triangle may lie on half of a neighbour's quad, so that the neighbour
            // holds its three nodes but has no such face. If exactly two elements hold them, the
            // angle is taken between those two.
            all_.FindIncluding(across_, 3, q);
            if (across_.size() == 2)
                angle = quality.GetFaceNormalAngleBetween(&mesh_, n, q, all_.Center(across_[0]), all_.Center(across_[1]));
        }
        stats_.AddElem2dNodes(mesh_, n, q, &angle);
    }

    // Whether some three corners of a face are held by more than one
    // element.
    bool IsCovered(int n, const KvMeshNodeHandle q[]) {
        const int nTriple = n == 3 ? 1 : 4;
        // Built before n is looked at, so q must have room for four handles even for a triangle;
        // MeasureElement passes an array of that size.
        const KvMeshNodeHandle quad[4][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}, {q[1], q[2], q[3]}, {q[3], q[0], q[1]}};
        for (int i = 0; i < nTriple; ++i) {
            all_.FindIncluding(across_, 3, n == 3 ? q : quad[i]);
            // The face's own element always holds the corners, so a second one is needed to show
            // that something lies across.
            if (across_.size() > 1) return true;
        }
        return false;
    }

    const KvHexDominantMesh& mesh_;
    NodeListMesh all_;
    KvMeshQualityStatistics& stats_;
    // sides_ must keep the elements of the current face from the search in MeasureElement to the
    // end of MeasureFace, while across_ may be overwritten by any step in between.
    NodeListMesh::Elems sides_, across_;
};

}  // namespace

KVRESULT KvHexDominantMesh::SaveQualityStatistics(const char* path, KvBulkElem3dStore* bulk) {
    KvMeshFileWriter out;
    // Opened before anything is measured, so a path that cannot be written fails without the cost
    // of gathering.
    if (!out.Open(path)) return KVERR;
    KvMeshQualityStatistics stats;
    Totals t;
    if (bulk && !bulk->IsEmpty())
        NodeListGathering(*this, *bulk, stats).Gather(t);
    else
        GatherInMesh(*this, stats, t);

    out.Puts("MS,Mesh Statistics,Nodes,Edges,Faces,Elem3ds,Tets,Prisms,Pyramids,Hexes,Total Volume,Tet Volume,"
             "Hex Volume,Prism Volume,Pyramid Volume\n");
    const KindTotals& k = t.kinds;
    const double* v = k.volume;
    out.Printf(",,%d,%lld,%lld,%lld,%lld,%lld,%lld,%lld,", GetNumNode(), static_cast<long long>(t.nEdge),
               static_cast<long long>(t.nFace), static_cast<long long>(k.nElem3d),
               static_cast<long long>(k.count[KVMESH_TET]), static_cast<long long>(k.count[KVMESH_PRISM]),
               static_cast<long long>(k.count[KVMESH_PYRAMID]), static_cast<long long>(k.count[KVMESH_HEX]));
    // The volumes follow the headings, which put hexahedra second here but last among the counts.
    // The total is the sum of the four kinds.
    out.Printf("%lf,%lf,%lf,%lf,%lf\n", v[KVMESH_HEX] + v[KVMESH_TET] + v[KVMESH_PRISM] + v[KVMESH_PYRAMID],
               v[KVMESH_TET], v[KVMESH_HEX], v[KVMESH_PRISM], v[KVMESH_PYRAMID]);
    for (int i = 0; i < KVQSTAT_NUMMEASURE; ++i) stats.measure[i].WriteCsv(out, KvMeshQualityStatistics::GetName(i));
    // The results of the single writes are not looked at; success rests on what Close returns.
    return out.Close() ? KVOK : KVERR;
}
