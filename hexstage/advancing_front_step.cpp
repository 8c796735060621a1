// The advancing-front step of the meshing stage.

#include "hexstage/advancing_front_step.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshopt/smoother.h"
#include "tetmesh/bubble_advancing_front.h"

namespace {

constexpr int kSmoothingIterations = 100;
constexpr double kSmoothingStep = 0.03;

// The nodes at both ends of the node's edges that are not on the boundary,
// sorted and each once.
KvArray<KvMeshNodeHandle> GatherInnerNeighbours(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) {
    // The node is an end of each of its own edges, so it is in the result itself when it is not on
    // the boundary; the smoothing relies on this to move new nodes too.
    KvArray<KvMeshNodeHandle> list;
    const KvMeshNode* r = mesh.GetNode(node);
    if (!r) return list;
    for (const KvMeshEdgeHandle e : r->edgeList) {
        const KvMeshEdge* edge = mesh.GetEdge(e);
        if (!edge) continue;
        for (const KvMeshNodeHandle end : edge->node)
            if (!mesh.IsBoundaryNode(end)) list.Append(end);
    }
    std::sort(list.GetArray(), list.GetArray() + list.GetN());
    // Runs from the back so that a deletion does not shift entries still to be compared: 3, 3, 3,
    // 5 loses index 2, then index 1, and leaves 3, 5.
    for (int64_t i = list.GetN() - 1; i > 0; --i)
        if (list[i] == list[i - 1]) list.Delete(i);
    return list;
}

}  // namespace

// Copies the mesh's nodes and faces into a separate front, lets it fill the space with tetrahedra,
// copies these back and smooths around the added nodes. The result of the front's run is returned
// unchanged, and whatever tetrahedra it made are copied back whatever that result is.
int KvHdomBatchMakeTetByAdvancingFront(KvHexDominantMesh* mesh, const KvTensorField* field, double searchRangeFactor,
                                       int nLatticeCell, double edgeOverlapThreshold) {
    auto front = std::make_unique<KvBubbleAdvancingFront>();
    // The two tables run in opposite directions: front vertex key to mesh node for copying back,
    // mesh node key to front vertex for handing over the faces.
    KvHashTable<KvMeshNodeHandle> nodeOfVertex(16);
    KvHashTable<KvShellVertexHandle> vertexOfNode(16);
    nodeOfVertex.EnableAutoResizing();
    vertexOfNode.EnableAutoResizing();
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
        const KvShellVertexHandle v = front->AddVertex(mesh->GetNodePosition(h));
        if (!v) continue;
        nodeOfVertex.AddElement(v->payload.searchKey, h);
        vertexOfNode.AddElement(mesh->GetNode(h)->searchKey, v);
    }
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh->FindNextElem2d(h)) {
        KvMeshNodeHandle corner[4];
        const int n = mesh->GetElem2d(h)->GetNodeList(corner);
        KvShellVertexHandle v[4];
        for (int i = 0; i < n; ++i) v[i] = vertexOfNode.FindElement(mesh->GetNode(corner[i])->searchKey);
        front->AddPolygon(n, v);
    }
    front->SetSearchRangeFactor(searchRangeFactor);
    front->tensorField = field;
    // The flag is shared by the whole program, so its earlier value is kept and put back right
    // after the run.
    const int silent = KvProgressSilent.exchange(0);
    const int closed = front->RunAdvancingFront(nLatticeCell, edgeOverlapThreshold);
    KvProgressSilent.store(silent);

    std::vector<KvMeshNodeHandle> newNodes;
    for (KvShellVertexHandle v = front->FindNextVertex(nullptr); v; v = front->FindNextVertex(v)) {
        // Vertices that came from the mesh are in the table already; only those the front added
        // get a node. This has to be finished before the tetrahedra are copied, which look up
        // their corners here.
        if (!nodeOfVertex.FindElement(v->payload.searchKey).IsNull()) continue;
        const KvMeshNodeHandle node = mesh->AddNode(v->payload.position);
        nodeOfVertex.AddElement(v->payload.searchKey, node);
        newNodes.push_back(node);
    }
    for (KvShellTetHandle t = front->FindNextTet(nullptr); t; t = front->FindNextTet(t)) {
        const KvShellVertexHandle* v = front->GetTet(t);
        KvMeshNodeHandle node[4];
        bool mapped = true;
        for (int i = 0; i < 4 && mapped; ++i) {
            node[i] = nodeOfVertex.FindElement(v[i]->payload.searchKey);
            mapped = !node[i].IsNull();
        }
        // A tetrahedron with even one corner lacking a node is left out.
        if (mapped) mesh->AddElem3d(KVMESH_TET, node);
    }
    // Vertex and tetrahedron handles are not used past this point; the smoothing needs mesh
    // handles only.
    front.reset();

    for (const KvMeshNodeHandle node : newNodes) {
        const KvMeshNode* r = mesh->GetNode(node);
        // A new node without edges belongs to no element, so there is nothing around it to smooth.
        if (!r || r->edgeList.GetN() == 0) continue;
        const KvArray<KvMeshNodeHandle> around = GatherInnerNeighbours(*mesh, node);
        KvMeshSmoother smoother;
        // The neighbours are gathered once and visited in the same order in every pass. Boundary
        // nodes are not among them, so the smoother is not asked to move the surface. A node next
        // to several new ones gets the passes of each.
        for (int it = 0; it < kSmoothingIterations; ++it)
            for (const KvMeshNodeHandle n : around) smoother.ExhaustiveOptimization(mesh, n, &kSmoothingStep, 0);
    }
    return closed;
}
