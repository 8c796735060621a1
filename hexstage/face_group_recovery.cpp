// Face groups after tetrahedralisation: the boundary is cut into regions
// fenced by the const edges, each region takes one group, and a group that
// runs across a fence is split. Also the removal of the temporary labels
// that items carry while a mesh travels out of the stage and back.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"
#include "hexstage/improvement_steps.h"

namespace {

using FaceStack = KvArray<KvMeshElem2dHandle, 256>;

// Boundary faces (one element) and free faces (none) are the two kinds that
// are regrouped; 0 for a face between two elements.
int FaceKind(const KvHexDominantMesh* mesh, KvMeshElem2dHandle f) {
    if (mesh->IsBoundaryElem2d(f)) return 1;
    if (mesh->IsElem2dUnusedByElem3d(f)) return 2;
    return 0;
}

KvMeshElem2dHandle PopFirst(FaceStack& stack) {
    const KvMeshElem2dHandle first = stack[0];
    stack[0] = stack[stack.GetN() - 1];
    stack.Set(stack.GetN() - 1, nullptr);
    return first;
}

// Grows a set of faces of the seed's kind across edges; accept(edge, face)
// says whether a neighbour joins (and marks it taken).
template <class Accept>
void GrowFaces(KvHexDominantMesh* mesh, FaceStack& out, KvMeshElem2dHandle seed, Accept accept) {
    out.Set(0, nullptr);
    FaceStack stack;
    stack.Append(seed);
    const int kind = FaceKind(mesh, seed);
    while (stack.GetN() > 0) {
        const KvMeshElem2dHandle f = PopFirst(stack);
        out.Append(f);
        const KvMeshElem2d* r = mesh->GetElem2d(f);
        for (int k = 0; k < r->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh->GetEdge(r->edge[k]);
            if (!e) continue;
            for (KvMeshElem2dHandle g : e->elem2dList)
                if (FaceKind(mesh, g) == kind && accept(e, g)) stack.Append(g);
        }
    }
}

// The group of a region: the one covering most of its area, or a new one.
void GroupRegion(KvHexDominantMesh* mesh, const FaceStack& region) {
    KvArray<int32_t, 16> ids;
    for (KvMeshElem2dHandle f : region)
        if (const int32_t id = mesh->GetElem2dFaceGroupId(f); id >= 0) ids.Append(id);
    if (ids.GetN() == 0) {
        mesh->AddFaceGroup(static_cast<int>(region.GetN()), region.GetArray(), -1);
        return;
    }
    std::sort(ids.GetArray(), ids.GetArray() + ids.GetN());
    const int64_t nId = std::unique(ids.GetArray(), ids.GetArray() + ids.GetN()) - ids.GetArray();
    KvArray<std::pair<double, int32_t>, 16> area;
    for (int64_t i = 0; i < nId; ++i) area.Append({0.0, ids[i]});
    for (KvMeshElem2dHandle f : region) {
        const int32_t id = mesh->GetElem2dFaceGroupId(f);
        for (auto& a : area)
            if (a.second == id) a.first += mesh->GetElem2dArea(f);
    }
    // Stable: of equal areas the larger id comes last and wins, on every run.
    std::stable_sort(area.GetArray(), area.GetArray() + area.GetN(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const int32_t winner = area[area.GetN() - 1].second;
    for (KvMeshElem2dHandle f : region) mesh->SetElem2dFaceGroupId(f, winner);
}

}  // namespace

int KvHdomBatchRecoverFaceGroup(KvHexDominantMesh* mesh, int nFence, const KvMeshEdgeHandle fence[]) {
    int64_t nFace = 0;
    for (KvMeshElem2dHandle f = mesh->FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh->FindNextElem2d(f)) {
        mesh->GetElem2d(f)->scratch = -1;
        ++nFace;
    }
    for (KvMeshEdgeHandle e = mesh->FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = mesh->FindNextEdge(e))
        mesh->GetEdge(e)->scratch = 0;
    for (int i = 0; i < nFence; ++i)
        if (KvMeshEdge* e = mesh->GetEdge(fence[i])) e->scratch = 1;
    KvProgressCounter progress;
    progress.Begin(2 * nFace);

    FaceStack faces;
    int32_t region = 0;
    for (KvMeshElem2dHandle f = mesh->FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh->FindNextElem2d(f)) {
        progress.Increment();
        if (FaceKind(mesh, f) == 0 || mesh->GetElem2d(f)->scratch != -1) continue;
        mesh->GetElem2d(f)->scratch = region;
        GrowFaces(mesh, faces, f, [&](const KvMeshEdge* e, KvMeshElem2dHandle g) {
            KvMeshElem2d* r = mesh->GetElem2d(g);
            if (e->scratch != 0 || r->scratch != -1) return false;
            r->scratch = region;
            return true;
        });
        GroupRegion(mesh, faces);
        ++region;
    }

    // A group that still runs over a fence is cut along it.
    KvKeyStore taken(64);
    taken.EnableAutoResizing();
    for (KvMeshElem2dHandle f = mesh->FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh->FindNextElem2d(f)) {
        progress.Increment();
        if (FaceKind(mesh, f) == 0 || !taken.AddKey(mesh->GetElem2d(f)->searchKey)) continue;
        const int32_t group = mesh->GetElem2dFaceGroupId(f);
        GrowFaces(mesh, faces, f, [&](const KvMeshEdge*, KvMeshElem2dHandle g) {
            return mesh->GetElem2dFaceGroupId(g) == group && taken.AddKey(mesh->GetElem2d(g)->searchKey);
        });
        std::stable_sort(faces.GetArray(), faces.GetArray() + faces.GetN(),
                         [&](KvMeshElem2dHandle a, KvMeshElem2dHandle b) {
                             return mesh->GetElem2d(a)->scratch < mesh->GetElem2d(b)->scratch;
                         });
        for (int64_t start = 0; start < faces.GetN();) {
            int64_t end = start + 1;
            const int32_t r = mesh->GetElem2d(faces[start])->scratch;
            while (end < faces.GetN() && mesh->GetElem2d(faces[end])->scratch == r) ++end;
            if (start > 0) mesh->AddFaceGroup(static_cast<int>(end - start), faces.GetArray() + start, -1);
            start = end;
        }
    }
    progress.End();
    return 1;
}

int KvHdomBatchClearTemporaryFaceGroup(KvHexDominantMesh* mesh, const char* name) {
    for (KvMeshElem2dHandle f = mesh->FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh->FindNextElem2d(f)) {
        const int32_t id = mesh->GetElem2dFaceGroupId(f);
        if (id < 0) continue;
        const KvMeshFaceGroupItem* g = mesh->FindFaceGroup(id);
        if (g && std::strcmp(g->payload.name.GetText(), name) == 0) mesh->SetElem2dFaceGroupId(f, -1);
    }
    return 1;
}

int KvHdomBatchClearTemporaryConstEdge(KvHexDominantMesh* mesh, const char* name) {
    KvKeyStore ids(16);
    ids.EnableAutoResizing();
    for (KvMeshConstEdgeItem* c = mesh->FindNextConstEdge(nullptr); c; c = mesh->FindNextConstEdge(c))
        if (std::strcmp(c->payload.name.GetText(), name) == 0) ids.AddKey(static_cast<uint32_t>(c->payload.id));
    for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh->FindNextEdge(h)) {
        KvMeshEdge* e = mesh->GetEdge(h);
        if (e->constEdgeId < 0 || !ids.IsIncluded(static_cast<uint32_t>(e->constEdgeId))) continue;
        // A line between two different face groups stays a line.
        int32_t reference = -1;
        bool border = false;
        for (KvMeshElem2dHandle f : e->elem2dList) {
            const int32_t g = mesh->GetElem2dFaceGroupId(f);
            if (reference < 0) {
                reference = g;
            } else if (g >= 0 && g != reference) {
                border = true;
                break;
            }
        }
        if (!border) {
            e->constEdgeId = -1;
            if (KvMeshNodeStamps* s = KvMeshStampsFor(mesh)) s->Touch(e->node[0]), s->Touch(e->node[1]);
        }
    }
    return 1;
}
