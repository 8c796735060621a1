/*
 * Binds sets of search keys to a shell, one store type for each kind of element. A handle passed
 * in is turned into its search key through the shell pointer, and the key is what gets stored or
 * looked up. The pointer must therefore be set before the first call and stay valid.
 */
#pragma once
// Sets of vertices, polygons or edges of one shell, remembered by search key
// so that they stay meaningful while handles come and go.

#include "foundation/key_store.h"
#include "shell/shell.h"

class KvShellVertexStore {
public:
    KvKeyStore keys{16};
    // Not owned. Pointing it at another shell leaves the old keys in place.
    const KvShell* shell;

    explicit KvShellVertexStore(const KvShell* s = nullptr) : shell(s) {}

    KVRESULT AddVertex(KvShellVertexHandle vertex);
    KVRESULT IsIncluded(KvShellVertexHandle vertex) const;
    // Acts on the keys alone; the shell stays bound.
    void CleanUp() { keys.CleanUp(); }
};

class KvShellPolygonStore {
public:
    KvKeyStore keys{16};
    const KvShell* shell;

    explicit KvShellPolygonStore(const KvShell* s = nullptr) : shell(s) {}

    KVRESULT AddPolygon(KvShellPolygonHandle polygon);
    KVRESULT AddPolygon(int64_t n, const KvShellPolygonHandle* polygons);
    KVRESULT DeletePolygon(KvShellPolygonHandle polygon);
    KVRESULT IsIncluded(KvShellPolygonHandle polygon) const;
    void CleanUp() { keys.CleanUp(); }
};

class KvShellEdgeStore {
public:
    struct Edge {
        KvShellVertexHandle vertex[2];
    };

    KvKeyPairStore keys{16};
    const KvShell* shell;

    explicit KvShellEdgeStore(const KvShell* s = nullptr) : shell(s) {}

    KVRESULT AddEdge(KvShellVertexHandle a, KvShellVertexHandle b);
    KVRESULT IsIncluded(KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVRESULT IsIncluded(const Edge& edge) const { return IsIncluded(edge.vertex[0], edge.vertex[1]); }
};
