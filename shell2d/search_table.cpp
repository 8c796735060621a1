/*
 * Indexes the edges and vertices of one shell in hash tables, so that an edge can be found from
 * its own key, from an end or from a pair of ends. KvShell2dSearchTable passes an edge on to the
 * single tables, and the shell calls it while adding or deleting. Deletion computes the keys again
 * from the edge's ends, so the search keys of those vertices must not change while the edge is
 * registered. Shell and table point at each other, and detaching clears both pointers together.
 */
#include "shell2d/search_table.h"

#include "foundation/printf.h"

// --- vertex to edges ---

KVRESULT KvShell2dVtxToEdgTable::AddEdge(KvShell2d& shell, KvShell2dEdgeHandle edge) {
    if (!edge) {
        KvErrorPrintf("KvShell2dVtxToEdgTable::AddEdge()\n");
        KvErrorPrintf("  Error1\n");
        return KVERR;
    }
    for (KvShell2dVertexHandle v : edge->payload.vertex) {
        const uint32_t key = shell.GetSearchKey(v);
        // AddElement reports an entry it cannot create; that end is skipped.
        AddElement(1, &key, edge);
    }
    return KVOK;
}

KVRESULT KvShell2dVtxToEdgTable::DeleteEdge(KvShell2d& shell, KvShell2dEdgeHandle edge) {
    if (!edge) {
        KvErrorPrintf("KvShell2dVtxToEdgTable::DeleteEdge()\n");
        KvErrorPrintf("  Error1\n");
        return KVERR;
    }
    for (KvShell2dVertexHandle v : edge->payload.vertex) {
        const uint32_t key = shell.GetSearchKey(v);
        // A missing entry is reported, yet the loop goes on to the other end and the result stays
        // KVOK, so KvShell2dSearchTable::DeleteEdge still reaches the pair table.
        if (!DeleteElement(1, &key, edge)) {
            KvErrorPrintf("KvShell2dVtxToEdgTable::DeleteEdge()\n");
            KvErrorPrintf("  Tried to delete an unregistered edge.\n");
        }
    }
    return KVOK;
}

const KvShell2dVtxToEdgTable::EdgeList* KvShell2dVtxToEdgTable::FindEdge(KvShell2dVertexHandle vertex) {
    if (!vertex) return nullptr;
    const uint32_t key = vertex->payload.searchKey;
    return FindElement(1, &key);
}

// --- vertex pair to edges ---

KVRESULT KvShell2dEdgeFinder::AddEdge(KvShell2d& shell, KvShell2dEdgeHandle edge) {
    if (!edge) return KVERR;
    // The keys go in as the edge stores its ends; a lookup from either direction therefore rests
    // on the base table ordering them.
    const uint32_t keys[2] = {shell.GetSearchKey(edge->payload.vertex[0]), shell.GetSearchKey(edge->payload.vertex[1])};
    return AddElement(2, keys, edge);
}

KVRESULT KvShell2dEdgeFinder::DeleteEdge(KvShell2d& shell, KvShell2dEdgeHandle edge) {
    if (!edge) return KVERR;
    const uint32_t keys[2] = {shell.GetSearchKey(edge->payload.vertex[0]), shell.GetSearchKey(edge->payload.vertex[1])};
    if (!DeleteElement(2, keys, edge)) {
        KvErrorPrintf("KvShell2dEdgeFinder::DeleteEdge()\n");
        KvErrorPrintf("  Tried to delete an unregistered edge.\n");
        return KVERR;
    }
    return KVOK;
}

const KvShell2dEdgeFinder::EdgeList* KvShell2dEdgeFinder::FindEdge(KvShell2dVertexHandle a,
                                                                   KvShell2dVertexHandle b) {
    if (!a || !b) return nullptr;
    const uint32_t keys[2] = {a->payload.searchKey, b->payload.searchKey};
    return FindElement(2, keys);
}

// --- the four tables together ---

KvShell2dSearchTable::KvShell2dSearchTable() = default;

KvShell2dSearchTable::~KvShell2dSearchTable() {
    // The shell must not keep a pointer to a table that is gone.
    if (owner_) owner_->DetachSearchTable();
}

KVRESULT KvShell2dSearchTable::AddEdge(KvShell2d& shell, KvShell2dEdgeHandle edge) {
    // The key is read from the edge, hence the null check; a null edge is then reported and
    // refused by vtxToEdgTable. KVOK does not vouch for the other two tables, whose results are
    // not looked at.
    if (edge) edgeKeyTable.AddElement(edge->payload.searchKey, edge);
    if (!vtxToEdgTable.AddEdge(shell, edge)) return KVERR;
    edgeFinder.AddEdge(shell, edge);
    return KVOK;
}

KVRESULT KvShell2dSearchTable::DeleteEdge(KvShell2d& shell, KvShell2dEdgeHandle edge) {
    if (!edge) return KVERR;
    edgeKeyTable.DeleteElement(edge->payload.searchKey);
    if (!vtxToEdgTable.DeleteEdge(shell, edge)) return KVERR;
    if (!edgeFinder.DeleteEdge(shell, edge)) return KVERR;
    return KVOK;
}

KVRESULT KvShell2dSearchTable::AddVertex(KvShell2d&, KvShell2dVertexHandle vertex) {
    if (!vertex) return KVERR;
    return vertexKeyTable.AddElement(vertex->payload.searchKey, vertex);
}

// owner_ is left alone, so an attached table stays attached and the shell can refill it.
void KvShell2dSearchTable::CleanUp() {
    vtxToEdgTable.PrepareTable();
    edgeFinder.PrepareTable();
    edgeKeyTable.CleanUp();
    vertexKeyTable.CleanUp();
}
