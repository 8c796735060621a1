// Key stores bound to one shell.
#include "shell/shell_store.h"

namespace {

// Guard that each method below runs before it touches the shell, since the stores may be built
// with a null one. On null it prints the calling method's name and then the reason, and the caller
// returns KVERR with its keys unchanged.
bool HasShell(const KvShell* shell, const char* operation) {
    if (shell) return true;
    KvErrorPrintf("%s\n", operation);
    KvErrorPrintf("  KvShell hasn't been set!\n");
    return false;
}

}  // namespace

KVRESULT KvShellVertexStore::AddVertex(KvShellVertexHandle vertex) {
    if (!HasShell(shell, "KvShellVertexStore::AddVertex")) return KVERR;
    // The key is taken from the handle at the moment of the call, so the handle must belong to the
    // bound shell.
    return keys.AddKey(shell->GetSearchKey(vertex));
}

KVRESULT KvShellVertexStore::IsIncluded(KvShellVertexHandle vertex) const {
    if (!HasShell(shell, "KvShellVertexStore::IsIncluded")) return KVERR;
    return keys.IsIncluded(shell->GetSearchKey(vertex));
}

KVRESULT KvShellPolygonStore::AddPolygon(KvShellPolygonHandle polygon) {
    if (!HasShell(shell, "KvShellPolygonStore::AddPolygon")) return KVERR;
    return keys.AddKey(shell->GetSearchKey(polygon));
}

// Adds the handles one by one under a single shell check. An n of zero or less adds nothing and
// still gives KVOK; the results of the single AddKey calls are not passed on.
KVRESULT KvShellPolygonStore::AddPolygon(int64_t n, const KvShellPolygonHandle* polygons) {
    if (!HasShell(shell, "KvShellPolygonStore::AddPolygon")) return KVERR;
    for (int64_t i = 0; i < n; ++i) keys.AddKey(shell->GetSearchKey(polygons[i]));
    return KVOK;
}

KVRESULT KvShellPolygonStore::DeletePolygon(KvShellPolygonHandle polygon) {
    if (!HasShell(shell, "KvShellPolygonStore::DeletePolygon")) return KVERR;
    return keys.DeleteKey(shell->GetSearchKey(polygon));
}

KVRESULT KvShellPolygonStore::IsIncluded(KvShellPolygonHandle polygon) const {
    if (!HasShell(shell, "KvShellPolygonStore::IsIncluded")) return KVERR;
    return keys.IsIncluded(shell->GetSearchKey(polygon));
}

KVRESULT KvShellEdgeStore::AddEdge(KvShellVertexHandle a, KvShellVertexHandle b) {
    if (!HasShell(shell, "KvShellEdgeStore::AddEdge")) return KVERR;
    // Both keys go in as one pair in the order a, b; IsIncluded below hands them over in the same
    // order.
    return keys.AddKey(shell->GetSearchKey(a), shell->GetSearchKey(b));
}

KVRESULT KvShellEdgeStore::IsIncluded(KvShellVertexHandle a, KvShellVertexHandle b) const {
    if (!HasShell(shell, "KvShellEdgeStore::IsIncluded")) return KVERR;
    return keys.IsIncluded(shell->GetSearchKey(a), shell->GetSearchKey(b));
}
