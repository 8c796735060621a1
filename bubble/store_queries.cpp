// Geometric questions about one bubble: its boundary normal, its face
// groups, the frame of an edge bubble beside a face bubble and a
// neighbour's place seen over the surface.
#include "bubble/store.h"

// The sum keeps its raw length: unit normals (0,0,1) and (1,0,0) give (1,0,1), and opposed ones
// cancel to zero. A true result means only that the polygons were found, so callers test the
// length themselves.
bool KvBubbleStore::SumBoundaryNormal(KvVec3& sum, const KvBubble& bubble) const {
    sum = KvVec3();
    if (const KvBubbleFace* face = bubble.GetFace()) {
        sum = shell.GetNormalOfPolygon(face->handle);
        return true;
    }
    const KvShellSearchTable* table = shell.GetSearchTable();
    int64_t n = 0;
    KvShellPolygonView polygons;
    if (const KvBubbleVertex* vertex = bubble.GetNodeVertex()) {
        if (!table || !table->FindPolygonListByVertex(n, polygons, &shell, vertex->handle)) return false;
    } else if (const KvBubbleEdge* edge = bubble.GetEdge()) {
        if (!table || !table->FindPolygonListByEdge(n, polygons, &shell, edge->vertex0, edge->vertex1)) return false;
    } else {
        return false;
    }
    for (int64_t i = 0; i < n; ++i) sum += shell.GetNormalOfPolygon(polygons[i]);
    return true;
}

KVRESULT KvBubbleStore::GetBubbleNormal(KvVec3& normal, const KvBubble* bubble) const {
    if (!bubble || !SumBoundaryNormal(normal, *bubble)) {
        normal = KvVec3();
        return KVERR;
    }
    // A polygon without a normal answers no normal either.
    return normal.Normalize();
}

// A bubble can lie on several groups at once, so one match among its ids is enough.
KVBOOL KvBubbleStore::IsBubbleOnFaceGroup(const KvBubble* bubble, int32_t faceGroupId) const {
    if (!bubble) return 0;
    KvBubbleFaceGroupIdList ids;
    GetFaceGroupOfBubble(ids, bubble);
    for (int32_t id : ids)
        if (id == faceGroupId) return 1;
    return 0;
}

// The frame is written only at the very end, so a KVERR leaves the caller's matrix as it was.
KVRESULT KvBubbleStore::GetEdgeFaceFrame(KvMatrix3x3& frame, const KvBubble* faceBubble,
                                         const KvBubble* edgeBubble) const {
    if (!faceBubble || !edgeBubble) return KVERR;
    const KvBubbleEdge* edge = edgeBubble->GetEdge();
    if (!edge || !faceBubble->GetFace()) return KVERR;
    KvVec3 n;
    if (!GetBubbleNormal(n, faceBubble)) return KVERR;
    KvVec3 e = edge->vertex1->payload.position - edge->vertex0->payload.position;
    if (!e.Normalize()) return KVERR;
    // The axes stand as columns in row-major storage: c = 1, r = 2 puts e.z into m[7]. The third
    // axis has unit length only if e is perpendicular to n, so the edge should lie in the face's
    // plane.
    const KvVec3 columns[3] = {n, e, n.Cross(e)};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) frame.m[r * 3 + c] = columns[c][r];
    return KVOK;
}
