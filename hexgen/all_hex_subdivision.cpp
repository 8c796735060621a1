// All-hex subdivision: the templates that replace one element, the choice of
// the unsplit layer edges, and the run over the mesh.

#include "hexgen/all_hex_subdivision.h"

#include "foundation/printf.h"

namespace {

// Codes of the nodes a template row names: the element's corners, the mid
// nodes of its edges, the centres of its faces and the new centre.
enum : int8_t {
    // The order is part of the meaning: ReadElem fills node[M0 + k] from the element's edge k and
    // node[C0 + k] from its face k, so each block must stay contiguous and follow the mesh's
    // numbering. The codes run from N0 = 0 through M0 = 8 and C0 = 20 to CC = 26, which makes
    // kNumCode 27.
    N0, N1, N2, N3, N4, N5, N6, N7,
    M0, M1, M2, M3, M4, M5, M6, M7, M8, M9, M10, M11,
    C0, C1, C2, C3, C4, C5,
    CC,
    kNumCode
};

using Row = int8_t[8];

// One hexahedron per corner, made of the corner, the middles of its three edges, the centres of
// its three faces and CC. Face k lies opposite corner k: the row holding N0 names C1, C2 and C3
// but not C0.
constexpr Row kTetFull[] = {
    {N0, M0, C3, M2, M3, C2, CC, C1},
    {M0, N1, M1, C3, C2, M4, C0, CC},
    {M2, C3, M1, N2, C1, CC, C0, M5},
    {C2, M4, C0, CC, M3, N3, M5, C1},
};
constexpr Row kPrismFull[] = {
    {N0, M0, C0, M2, M3, C4, CC, C2}, {M2, C0, M1, N2, C2, CC, C3, M5}, {M0, N1, M1, C0, C4, M4, C3, CC},
    {M3, C4, CC, C2, N3, M6, C1, M8}, {C2, CC, C3, M5, M8, C1, M7, N5}, {C4, M4, C3, CC, M6, N4, M7, C1},
};
// Each face centre appears in the four rows whose corners lie on that face, C5 for instance in
// those of N0, N1, N4 and N5. An edit must keep this, or the quarters no longer match those a
// neighbour makes of the shared face.
constexpr Row kHexFull[] = {
    {N0, M0, C0, M3, M4, C5, CC, C2}, {M3, C0, M2, N3, C2, CC, C3, M7}, {M0, N1, M1, C0, C5, M5, C4, CC},
    {C0, M1, N2, M2, CC, C4, M6, C3}, {M4, C5, CC, C2, N4, M8, C1, M11}, {C2, CC, C3, M7, M11, C1, M10, N7},
    {C5, M5, C4, CC, M8, N5, M9, C1}, {CC, C4, M6, C3, C1, M9, N6, M10},
};
// Three full-height hexahedra around the line from C0 to C1. No row names M3 to M5, C2 to C4 or
// CC, because the edges between the two triangles stay whole and the side faces are only halved.
constexpr Row kPrismReduced[] = {
    {N0, M0, C0, M2, N3, M6, C1, M8},
    {N1, M1, C0, M0, N4, M7, C1, M6},
    {N2, M2, C0, M1, N5, M8, C1, M7},
};
// The three parallel classes of hexahedron edges and the rows that keep each.
constexpr int kHexClass[3][4] = {{4, 5, 6, 7}, {0, 2, 8, 10}, {1, 3, 9, 11}};
// The four hexahedra of a class run between the centres of its two fully split faces: C0 and C1
// for class 0, C2 and C4 for class 1, C5 and C3 for class 2. The first index must follow the order
// of kHexClass, since HexClassOfMask supplies it.
constexpr Row kHexReduced[3][4] = {
    {{N0, M0, C0, M3, N4, M8, C1, M11},
     {N1, M1, C0, M0, N5, M9, C1, M8},
     {N2, M2, C0, M1, N6, M10, C1, M9},
     {N3, M3, C0, M2, N7, M11, C1, M10}},
    {{N0, M3, C2, M4, N1, M1, C4, M5},
     {N3, M7, C2, M3, N2, M6, C4, M1},
     {N7, M11, C2, M7, N6, M9, C4, M6},
     {N4, M4, C2, M11, N5, M5, C4, M9}},
    {{N0, M4, C5, M0, N3, M7, C3, M2},
     {N4, M8, C5, M4, N7, M10, C3, M7},
     {N5, M5, C5, M8, N6, M6, C3, M10},
     {N1, M0, C5, M5, N2, M2, C3, M6}},
};

constexpr unsigned kPrismLayerMask = (1u << 3) | (1u << 4) | (1u << 5);

// Gives 0xF0, 0x505 and 0xA0A for classes 0, 1 and 2, which are disjoint and together cover the
// twelve edge bits.
unsigned ClassMask(int c) {
    unsigned mask = 0;
    for (int k : kHexClass[c]) mask |= 1u << k;
    return mask;
}

// The hexahedron class whose edges are exactly the mask, or -1.
int HexClassOfMask(unsigned mask) {
    // The match must be exact: 0xF0 gives 0, while 0x70 or 0xF1 gives -1, because a class kept in
    // part has no template.
    for (int c = 0; c < 3; ++c)
        if (mask == ClassMask(c)) return c;
    return -1;
}

// One element with its nodes by code; a missing mid node or centre is null.
struct ElemNodes {
    int type = 0;
    int nNode = 0;
    int nEdge = 0;
    int32_t volumeId = -1;
    unsigned noMidMask = 0;  // edges without exactly one mid node
    bool allFaceCentres = true;
    KvMeshNodeHandle node[kNumCode];
};

// Gathers corners, edge mid nodes and face centres under the template codes; false when the handle
// resolves to no element. An edge or face with no mid node, or with several, is flagged and its
// entry not filled, so the template is later chosen from what the mesh holds, not from the kept
// store.
bool ReadElem(ElemNodes& e, const KvHexDominantMesh* mesh, KvMeshElem3dHandle h) {
    const KvMeshElem3d* r = mesh->GetElem3d(h);
    if (!r) return false;
    e.type = r->GetType();
    e.volumeId = r->volumeId;
    e.nNode = r->GetNodeList(e.node);
    e.nEdge = r->GetNumEdge();
    for (int k = 0; k < e.nEdge; ++k) {
        const KvMeshEdge* edge = mesh->GetEdge(r->edge[k]);
        if (edge && edge->GetNumMidNode(mesh) == 1)
            e.node[M0 + k] = edge->GetMidNode(mesh, 0);
        else
            e.noMidMask |= 1u << k;
    }
    for (int k = 0; k < r->GetNumFace(); ++k) {
        const KvMeshElem2d* face = mesh->GetElem2d(r->face[k]);
        if (face && face->GetNumMidNode(mesh) == 1)
            e.node[C0 + k] = face->GetMidNode(mesh, 0);
        else
            e.allFaceCentres = false;
    }
    return true;
}

bool RowsComplete(const ElemNodes& e, const Row rows[], int n) {
    for (int i = 0; i < n; ++i)
        for (int8_t code : rows[i])
            if (e.node[code].IsNull()) return false;
    return true;
}

// Adds the rows' hexahedra in the old element's volume, then deletes it.
void ReplaceByHexes(KvHexDominantMesh* mesh, KvMeshElem3dHandle old, const ElemNodes& e, const Row rows[], int n) {
    // The handles were copied into e beforehand, so the loop never goes back to the old element.
    for (int i = 0; i < n; ++i) {
        KvMeshNodeHandle hex[8];
        for (int k = 0; k < 8; ++k) hex[k] = e.node[rows[i][k]];
        const KvMeshElem3dHandle h = mesh->AddElem3d(KVMESH_HEX, hex);
        if (KvMeshElem3d* r = h.IsNull() ? nullptr : mesh->GetElem3d(h)) r->volumeId = e.volumeId;
    }
    mesh->DeleteElem3d(old);
}

// With the empty store of mode 0 no edge is kept. A handle that resolves to no edge counts as
// split.
bool IsKept(const KvHexDominantMesh* mesh, const KvKeyStore& kept, KvMeshEdgeHandle h) {
    const KvMeshEdge* e = mesh->GetEdge(h);
    return e && kept.IsIncluded(e->searchKey);
}

// How a face is split by the edges outside the kept store: 1 all split (it
// gets a centre), 2 split at edges 0 and 2, 3 split at edges 1 and 3, 0 no
// template.
int FaceSplitKind(const KvHexDominantMesh* mesh, const KvMeshElem2d* f, const KvKeyStore& kept) {
    const int n = f->GetNumEdge();
    unsigned split = 0;
    int count = 0;
    for (int k = 0; k < n; ++k)
        if (!IsKept(mesh, kept, f->edge[k])) {
            split |= 1u << k;
            ++count;
        }
    // A quad whose edges 1 and 3 are kept has split bits 0 and 2, that is 0x5, and gives 2. A
    // triangle with a kept edge gives 0, as does a quad split at two adjacent edges.
    if ((n == 3 || n == 4) && count == n) return 1;
    if (n == 4 && split == 0x5u) return 2;
    if (n == 4 && split == 0xAu) return 3;
    return 0;
}

// Bit k means edge k, as in ElemNodes::noMidMask, so the mask tested here is the one
// SubdivideElem3d meets once the other edges have their mid nodes. Pyramids and seven-node
// elements reach the default, so Subdivide refuses a mesh that holds one.
bool ElemFitsTemplate(const KvHexDominantMesh* mesh, const KvMeshElem3d* r, const KvKeyStore& kept) {
    unsigned keptMask = 0;
    for (int k = 0; k < r->GetNumEdge(); ++k)
        if (IsKept(mesh, kept, r->edge[k])) keptMask |= 1u << k;
    switch (r->GetType()) {
    case KVMESH_TET:
        return keptMask == 0;
    case KVMESH_PRISM:
        return keptMask == 0 || keptMask == kPrismLayerMask;
    case KVMESH_HEX:
        return keptMask == 0 || HexClassOfMask(keptMask) >= 0;
    default:
        return false;
    }
}

// Every face and element has a template for the split edges; nothing of the
// mesh changes before this holds, so a refusal leaves no holes or stray
// nodes.
bool AllFitTemplates(const KvHexDominantMesh* mesh, const KvKeyStore& kept) {
    // Faces are walked on their own, so even one that belongs to no element can refuse the mesh.
    // An empty mesh passes.
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh->FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        if (!f || FaceSplitKind(mesh, f, kept) == 0) return false;
    }
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        const KvMeshElem3d* r = mesh->GetElem3d(h);
        if (!r || !ElemFitsTemplate(mesh, r, kept)) return false;
    }
    return true;
}

// Sub-faces of a face by its corners N, the mid nodes M of its edges and its
// centre; each row lists codes 0-3 corners, 4-7 mid nodes, 8 the centre.
void AddSubFaces(KvHexDominantMesh* mesh, KvMeshElem2dHandle h, const KvKeyStore& kept) {
    const KvMeshElem2d* f = mesh->GetElem2d(h);
    if (!f || f->faceGroupId < 0) return;
    // The group, corners and mid nodes are copied out before the first AddElem2d; f is not read
    // after it.
    const int32_t group = f->faceGroupId;
    const int kind = FaceSplitKind(mesh, f, kept);
    const int n = f->GetNumNode();
    KvMeshNodeHandle node[9];
    f->GetNodeList(node);
    for (int k = 0; k < n; ++k) {
        const KvMeshEdge* e = mesh->GetEdge(f->edge[k]);
        node[4 + k] = e ? e->GetMidNode(mesh, 0) : KvMeshNodeHandle();
    }
    node[8] = f->GetMidNode(mesh, 0);
    // Each half keeps one unsplit edge whole: row 0, 4, 6, 3 holds the edge between corners 3 and
    // 0, row 1, 4, 6, 2 the one between 1 and 2.
    static constexpr int8_t kSplit02[2][4] = {{0, 4, 6, 3}, {1, 4, 6, 2}};
    static constexpr int8_t kSplit13[2][4] = {{0, 7, 5, 1}, {2, 5, 7, 3}};
    int8_t rows[4][4];
    int nRow = 0;
    if (kind == 1) {
        for (int k = 0; k < n; ++k) {
            // Corner k, the middle of edge k, the centre, the middle of the edge before it. For a
            // triangle and k = 0 this is 0, 4, 8, 6; adding n - 1 keeps the remainder from going
            // negative.
            const int8_t row[4] = {static_cast<int8_t>(k), static_cast<int8_t>(4 + k), 8,
                                   static_cast<int8_t>(4 + (k + n - 1) % n)};
            for (int i = 0; i < 4; ++i) rows[nRow][i] = row[i];
            ++nRow;
        }
    } else {
        // Kind 0 does not get this far from Subdivide, as AllFitTemplates has already refused it.
        const int8_t(*split)[4] = kind == 2 ? kSplit02 : kSplit13;
        for (; nRow < 2; ++nRow)
            for (int i = 0; i < 4; ++i) rows[nRow][i] = split[nRow][i];
    }
    for (int r = 0; r < nRow; ++r) {
        KvMeshNodeHandle quad[4];
        for (int i = 0; i < 4; ++i) quad[i] = node[rows[r][i]];
        const KvMeshElem2dHandle sub = mesh->AddElem2d(KVMESH_QUAD, quad);
        if (!sub.IsNull()) mesh->SetElem2dFaceGroupId(sub, group);
    }
}

// Passes an edge's constEdgeId on to its two halves. A kept edge has no new mid node to split it
// at.
void SplitConstEdge(KvHexDominantMesh* mesh, KvMeshEdgeHandle h) {
    const KvMeshEdge* e = mesh->GetEdge(h);
    if (!e || e->constEdgeId < 0 || e->GetNumMidNode(mesh) < 1) return;
    const int32_t id = e->constEdgeId;
    const KvMeshNodeHandle a = e->node[0], b = e->node[1], mid = e->GetMidNode(mesh, 0);
    // Both AddEdge calls finish before the loop body starts, and they work from copies, so e is
    // not read once the mesh has grown.
    for (const KvMeshEdgeHandle half : {mesh->AddEdge(a, mid), mesh->AddEdge(mid, b)})
        if (!half.IsNull()) mesh->SetEdgeConstEdgeId(half, id);
}

}  // namespace

int KvHdomAllHexSubdivision::Subdivide(KvHexDominantMesh* mesh, int mode) {
    if (!mesh) return 0;
    KvKeyStore kept(16);
    kept.EnableAutoResizing();
    if (mode == 1 && !SelectLayerEdge(kept, mesh)) return 0;
    if (!AllFitTemplates(mesh, kept)) {
        KvPrintf("All-hex subdivision: an element or face has no subdivision template; the mesh is left as it was.\n");
        return 0;
    }

    // The old faces are listed before anything is added, so the sub-faces made below are not taken
    // for faces still to be split.
    KvArray<KvMeshElem2dHandle> faces;
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh->FindNextElem2d(h))
        faces.Append(h);
    for (int64_t i = 0; i < faces.GetN(); ++i)
        if (FaceSplitKind(mesh, mesh->GetElem2d(faces[i]), kept) == 1) mesh->CreateMidNodeOnElem2d(faces[i], 1);

    const KvArray<KvMeshEdgeHandle> edges = mesh->GetEdgeList();
    // This must come before SplitConstEdge and AddSubFaces, which look the mid nodes up.
    for (int64_t i = 0; i < edges.GetN(); ++i)
        if (!IsKept(mesh, kept, edges[i])) mesh->CreateMidNodeOnEdge(edges[i], 1);
    for (int64_t i = 0; i < edges.GetN(); ++i) SplitConstEdge(mesh, edges[i]);

    for (int64_t i = 0; i < faces.GetN(); ++i) AddSubFaces(mesh, faces[i], kept);
    // A face still in use has to survive this pass, because ReadElem finds the face centres
    // through the element's own faces.
    for (int64_t i = 0; i < faces.GetN(); ++i) {
        const KvMeshElem2d* f = mesh->GetElem2d(faces[i]);
        if (f && f->IsUnused()) mesh->DeleteElem2d(faces[i]);
    }

    // Listed before the first replacement, so new hexahedra are not subdivided again. The mid
    // nodes must be complete by now, since the edges without one decide each element's template.
    KvArray<KvMeshElem3dHandle> elems;
    mesh->GetElem3dList(elems);
    for (int64_t i = 0; i < elems.GetN(); ++i) SubdivideElem3d(mesh, elems[i]);
    return 1;
}

int KvHdomAllHexSubdivision::SelectLayerEdge(KvKeyStore& keptEdge, KvHexDominantMesh* mesh) {
    keptEdge.EnableAutoResizing();
    KvKeyStore taken(16);
    taken.EnableAutoResizing();
    int result = 0;
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh->FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        // A face with a single element lies on the boundary, and each sheet is started from such a
        // face.
        if (!f || f->elem3dList.GetN() != 1) continue;
        const KvMeshElem3dHandle elem = f->elem3dList[0];
        const KvMeshElem3d* r = mesh->GetElem3d(elem);
        // An element of an accepted sheet starts no second one, so a hexahedron with two boundary
        // faces does not begin a sheet in another direction.
        if (!r || (r->GetType() != KVMESH_PRISM && r->GetType() != KVMESH_HEX) || taken.IsIncluded(r->searchKey))
            continue;
        KvMeshNodeHandle corner[4];
        const int nCorner = f->GetNodeList(corner);
        auto onFace = [&](KvMeshNodeHandle n) {
            for (int i = 0; i < nCorner; ++i)
                if (corner[i] == n) return true;
            return false;
        };
        KvMeshEdgeHandle layerEdge;
        for (int k = 0; k < r->GetNumEdge() && layerEdge.IsNull(); ++k) {
            const KvMeshEdge* e = mesh->GetEdge(r->edge[k]);
            // An edge with exactly one end on the face leads away from it. For a hexahedron with
            // corners 0 to 3 on the boundary, edges 0 to 3 have both ends there, so edge 4, from
            // corner 0 to corner 4, is chosen.
            if (e && onFace(e->node[0]) != onFace(e->node[1])) layerEdge = r->edge[k];
        }
        if (layerEdge.IsNull()) continue;
        LayerSheet sheet;
        // A refused sheet marks nothing as taken, so another boundary face of the same element may
        // still try its own direction.
        if (!mesh->GetElem3dSheet(sheet, elem, layerEdge) || !CheckLayerSheet(mesh, sheet)) continue;
        result = 1;
        for (int64_t i = 0; i < sheet.GetN(); ++i) {
            int n = 0;
            KvMeshElem2dHandle side[4];
            KvMeshEdgeHandle parallel[4];
            // The result needs no test here: CheckLayerSheet has just made the same call for each
            // entry and refuses the sheet if one fails.
            mesh->GetParallelEdgeLoop(n, side, parallel, sheet[i].first, sheet[i].second);
            taken.AddKey(mesh->GetElem3dSearchKey(sheet[i].first));
            for (int k = 0; k < n; ++k) keptEdge.AddKey(mesh->GetEdge(parallel[k])->searchKey);
        }
    }
    return result;
}

int KvHdomAllHexSubdivision::CheckLayerSheet(KvHexDominantMesh* mesh, const LayerSheet& sheet) {
    KvKeyStore edgeStore(16), faceStore(16), elemStore(16);
    edgeStore.EnableAutoResizing();
    faceStore.EnableAutoResizing();
    elemStore.EnableAutoResizing();
    // The first pass gathers the edges, side faces and elements of the whole sheet, because the
    // second compares each element with all of them and not just with its own entry. An empty
    // sheet passes.
    for (int64_t i = 0; i < sheet.GetN(); ++i) {
        int n = 0;
        KvMeshElem2dHandle side[4];
        KvMeshEdgeHandle parallel[4];
        if (!mesh->GetParallelEdgeLoop(n, side, parallel, sheet[i].first, sheet[i].second)) return 0;
        elemStore.AddKey(mesh->GetElem3dSearchKey(sheet[i].first));
        for (int k = 0; k < n; ++k) {
            edgeStore.AddKey(mesh->GetEdge(parallel[k])->searchKey);
            faceStore.AddKey(mesh->GetElem2d(side[k])->searchKey);
        }
    }
    for (int64_t i = 0; i < sheet.GetN(); ++i) {
        const KvMeshElem3d* r = mesh->GetElem3d(sheet[i].first);
        if (!r) return 0;
        const int expected = r->GetType() == KVMESH_PRISM ? 3 : 4;
        int nEdge = 0, nFace = 0;
        // Counting over all the element's edges also catches a sheet that crosses itself: a
        // hexahedron run through in two directions has 8 edges in the store, not 4, and the sheet
        // is refused.
        for (int k = 0; k < r->GetNumEdge(); ++k)
            if (edgeStore.IsIncluded(mesh->GetEdge(r->edge[k])->searchKey)) ++nEdge;
        for (int k = 0; k < r->GetNumFace(); ++k) {
            const KvMeshElem2d* f = mesh->GetElem2d(r->face[k]);
            if (!faceStore.IsIncluded(f->searchKey)) continue;
            ++nFace;
            // A side face without a second element is the sheet's rim on the boundary and has no
            // neighbour to check.
            if (f->elem3dList.GetN() != 2) continue;
            const KvMeshElem3dHandle other = f->elem3dList[0] == sheet[i].first ? f->elem3dList[1] : f->elem3dList[0];
            // A neighbour outside the sheet would be left with this face's unsplit edges without
            // belonging to the layer.
            if (!elemStore.IsIncluded(mesh->GetElem3dSearchKey(other))) return 0;
        }
        if (nEdge != expected || nFace != expected) return 0;
    }
    return 1;
}

void KvHdomAllHexSubdivision::SubdivideElem3d(KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) {
    ElemNodes e;
    // This read only serves the choice; the method called reads the element again. A handle that
    // no longer resolves is passed over.
    if (!ReadElem(e, mesh, elem)) return;
    if (e.noMidMask == 0)
        SubdivideElem3dFull(mesh, elem);
    else
        SubdivideElem3dReduced(mesh, elem);
}

int KvHdomAllHexSubdivision::SubdivideElem3dFull(KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) {
    ElemNodes e;
    if (!ReadElem(e, mesh, elem)) return 0;
    const Row* rows = nullptr;
    int n = 0;
    switch (e.type) {
    // These types are deleted before the mid nodes are looked at. Subdivide does not bring them
    // here, so this matters to direct callers only.
    case KVMESH_PYRAMID:
    case KVMESH_HEX7:
        mesh->DeleteElem3d(elem);
        return 1;
    case KVMESH_TET:
        rows = kTetFull, n = 4;
        break;
    case KVMESH_PRISM:
        rows = kPrismFull, n = 6;
        break;
    case KVMESH_HEX:
        rows = kHexFull, n = 8;
        break;
    default:
        return 0;
    }
    // Tested before AddNode, so a refusal leaves no unused centre node behind. It also guarantees
    // the entries the full rows name, which is why RowsComplete is not asked here.
    if (e.noMidMask != 0 || !e.allFaceCentres) return 0;
    // The new centre is the plain mean of the corners, a quarter of their sum for a tetrahedron.
    KvVec3 sum;
    for (int k = 0; k < e.nNode; ++k) sum += mesh->GetNodePosition(e.node[k]);
    e.node[CC] = mesh->AddNode(sum / static_cast<double>(e.nNode));
    if (e.node[CC].IsNull()) return 0;
    ReplaceByHexes(mesh, elem, e, rows, n);
    return 1;
}

int KvHdomAllHexSubdivision::SubdivideElem3dReduced(KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) {
    ElemNodes e;
    if (!ReadElem(e, mesh, elem)) return 0;
    const Row* rows = nullptr;
    int n = 0;
    if (e.type == KVMESH_PRISM) {
        // The prism's rows are chosen without looking at the mask; RowsComplete below leaves the
        // prism as it is when a node they name is missing.
        rows = kPrismReduced, n = 3;
    } else if (e.type == KVMESH_HEX) {
        int nUnsplit = 0;
        for (int k = 0; k < 12; ++k) nUnsplit += (e.noMidMask >> k) & 1u;
        if (nUnsplit != 4) return 0;
        // Four unsplit edges need not form a class: 0xF0 selects kHexReduced[0], but 0x0F gives
        // -1, rows stays null and the element is deleted below.
        const int c = HexClassOfMask(e.noMidMask);
        if (c >= 0) rows = kHexReduced[c], n = 4;
    }
    if (!rows) {
        mesh->DeleteElem3d(elem);
        return 0;
    }
    // A row naming a node that was never made would build a broken element.
    if (RowsComplete(e, rows, n)) ReplaceByHexes(mesh, elem, e, rows, n);
    return 0;
}
