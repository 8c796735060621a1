/*
 * Turns the const edges of a mesh into ordered node chains with unique ids, and merges face groups
 * of equal names. Chains are made in two passes linked by the edges' scratch: the first writes a
 * segment number there, the second follows edges of equal number and id and resets them to -1 as
 * it uses them. Duplicate ids are settled last, in the output list alone; the edges keep their
 * constEdgeId. The face group merge is separate and works through the groups' mergeTarget.
 */
#include "hexmesh/const_edge_chain.h"

#include <cstring>

#include "foundation/hash_table.h"
#include "foundation/printf.h"

namespace {

// Its state between the passes lies in the edges' scratch, so NumberSegments must run before
// Collect with the edges unchanged in between.
class ChainBuilder {
public:
    ChainBuilder(KvHexDominantMesh& m, int allEdges) : m_(m), allEdges_(allEdges) {}

    // An ineligible edge does not count at a node either, so a branch whose third edge is
    // ineligible is walked straight through.
    bool Eligible(const KvMeshEdge* e) const { return allEdges_ == 1 || e->elem3dList.GetN() > 0; }
    KvMeshEdge* Edge(KvMeshEdgeHandle h) const { return m_.edgeStore.Slot(h); }
    const KvMeshNode* Node(KvMeshNodeHandle h) const { return m_.nodeStore.Slot(h); }
    static KvMeshNodeHandle Other(const KvMeshEdge* e, KvMeshNodeHandle n) { return e->node[0] == n ? e->node[1] : e->node[0]; }

    // Segment numbers: edges joined through nodes where exactly two eligible
    // const edges meet (and that are not fixed) share one number.
    void NumberSegments() {
        for (KvMeshEdgeHandle h = m_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m_.FindNextEdge(h))
            Edge(h)->scratch = -1;
        int32_t counter = 0;
        for (KvMeshEdgeHandle h = m_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m_.FindNextEdge(h)) {
            KvMeshEdge* e = Edge(h);
            if (!Eligible(e) || e->constEdgeId < 0 || e->scratch != -1) continue;
            e->scratch = counter;
            for (KvMeshNodeHandle start : e->node) Walk(h, start, counter);
            ++counter;
        }
    }

    // Ids are not compared here, so a segment may run over several ids; Continue splits it by id
    // afterwards.
    void Walk(KvMeshEdgeHandle edge, KvMeshNodeHandle node, int32_t segment) {
        for (;;) {
            const KvMeshNode* n = Node(node);
            if (n->GetKind() == KVMESH_NODE_FIXED || n->edgeList.GetN() == 0) return;
            int count = 0;
            KvMeshEdgeHandle next;
            for (KvMeshEdgeHandle g : n->edgeList) {
                const KvMeshEdge* ge = Edge(g);
                if (!Eligible(ge) || ge->constEdgeId < 0) continue;
                ++count;
                if (g != edge) next = g;
            }
            // The segment stops at an open end (count 1) or a branch (count 3 or more). A next
            // that has a number means the walk has come round a closed loop; without that test it
            // would circle for ever.
            if (count != 2 || next.IsNull() || Edge(next)->scratch >= 0) return;
            Edge(next)->scratch = segment;
            node = Other(Edge(next), node);
            edge = next;
        }
    }

    // The first edge at the node, other than f, of the same segment and id.
    KvMeshEdgeHandle Continue(KvMeshNodeHandle node, KvMeshEdgeHandle f, int32_t segment, int32_t id) const {
        for (KvMeshEdgeHandle g : Node(node)->edgeList) {
            const KvMeshEdge* ge = Edge(g);
            if (g != f && Eligible(ge) && ge->scratch == segment && ge->constEdgeId == id) return g;
        }
        return KvMeshEdgeHandle();
    }

    void Collect(KvArray<int>& ids, KvArray<KvMeshNodeList>& chains) {
        for (KvMeshEdgeHandle h = m_.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m_.FindNextEdge(h)) {
            const KvMeshEdge* e = Edge(h);
            const int32_t segment = e->scratch, id = e->constEdgeId;
            if (!Eligible(e) || segment < 0 || id < 0) continue;
            // Back to the start of the chain: a fixed node, its open end, or
            // round a loop to the edge's other end.
            KvMeshNodeHandle start = e->node[0];
            const KvMeshNodeHandle stop = e->node[1];
            KvMeshEdgeHandle f = h;
            // For a loop A, B, C entered at edge A-B, start goes from A to C to B, which is stop,
            // and f ends as B-C; the walk below then lists B, C, A, B.
            while (Node(start)->GetKind() != KVMESH_NODE_FIXED && start != stop) {
                const KvMeshEdgeHandle g = Continue(start, f, segment, id);
                if (g.IsNull()) break;
                f = g;
                const KvMeshNodeHandle next = Other(Edge(g), start);
                if (next == start) break;
                start = next;
            }
            KvMeshNodeList chain;
            chain.Append(start);
            KvMeshNodeHandle current = start;
            for (;;) {
                // A used edge starts no second chain, and Continue cannot go back over it.
                Edge(f)->scratch = -1;
                current = Other(Edge(f), current);
                chain.Append(current);
                if (current == start) break;
                f = Continue(current, f, segment, id);
                if (f.IsNull()) break;
            }
            ids.Append(id);
            chains.Append(chain);
        }
    }

private:
    KvHexDominantMesh& m_;
    int allEdges_;
};

// The first chain of an id keeps it; later ones take, in chain order, the
// smallest numbers that no chain carried.
void MakeIdsUnique(KvArray<int>& ids) {
    KvHashTable<int> taken(16);
    for (int& id : ids) {
        // -1 can mark a duplicate because Collect passes on no negative id.
        if (taken.FindElement(static_cast<uint32_t>(id)))
            id = -1;
        else
            taken.AddElement(static_cast<uint32_t>(id), 1);
    }
    // Runs after all kept ids are in the table: {3, 3, 0, 3} becomes {3, 1, 0, 2}. As next only
    // rises, the numbers given out need no entry.
    int next = 0;
    for (int& id : ids) {
        if (id != -1) continue;
        while (taken.FindElement(static_cast<uint32_t>(next))) ++next;
        id = next++;
    }
}

}  // namespace

int KvMeshMakeConstEdgeChain(KvHexDominantMesh& mesh, KvArray<int>& ids, KvArray<KvMeshNodeList>& chains,
                             int allEdges) {
    ChainBuilder builder(mesh, allEdges);
    builder.NumberSegments();
    ids.Set(0, nullptr);
    chains.Set(0, nullptr);
    builder.Collect(ids, chains);
    MakeIdsUnique(ids);
    return 1;
}

int KvMeshRegroupFaceGroup(KvHexDominantMesh& mesh) {
    for (KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g))
        g->payload.mergeTarget = -1;
    KvPrintf("Re-Grouping Face Groups\n");
    KvProgressCounter progress;
    progress.Begin(mesh.GetNumFaceGroup());
    KvArray<KvMeshFaceGroupItem*> merged;
    for (KvMeshFaceGroupItem* r = mesh.FindNextFaceGroup(nullptr); r; r = mesh.FindNextFaceGroup(r)) {
        progress.Increment();
        // A merged group never becomes a target itself, so one look-up per face is enough below.
        if (r->payload.mergeTarget != -1) continue;
        for (KvMeshFaceGroupItem* s = mesh.FindNextFaceGroup(r); s; s = mesh.FindNextFaceGroup(s)) {
            if (s->payload.mergeTarget >= 0) continue;
            if (std::strcmp(r->payload.name.GetText(), s->payload.name.GetText()) != 0) continue;
            s->payload.mergeTarget = r->payload.id;
            merged.Append(s);
        }
    }
    progress.End();
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(f->faceGroupId);
        if (g && g->payload.mergeTarget >= 0) f->faceGroupId = g->payload.mergeTarget;
    }
    // Deleted last, because the faces' old ids must still lead to their group while they are
    // changed.
    for (KvMeshFaceGroupItem* g : merged) mesh.DeleteFaceGroup(g, 0);
    return 1;
}
