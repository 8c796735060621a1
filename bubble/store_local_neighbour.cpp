// A bubble's live neighbours at their local coordinates: one unit along
// an axis is the bubble's radius along it.
#include "bubble/store.h"

KVRESULT KvBubbleStore::MakeLocalNeighbourList(KvBubbleNeighbourList& list, const KvBubble* bubble) const {
    list.Set(0, nullptr);  // heap storage beyond 64 entries goes back
    if (!bubble) return KVOK;
    KvMatrix3x3 inverse;
    bool general = false;
    if (isotropic != 1) {
        bubble->GetScaledAxes(inverse);
        general = inverse.Invert() == KVOK;
    }
    for (KvBubble* n : bubble->adjacency) {
        if (!n || !n->IsAlive()) continue;
        KvVec3 q = n->position;
        if (useGeodesic == 1) {
            KvVec3 geodesic, end;
            if (GetGeodesicNeighbourPosition(geodesic, end, bubble, n)) q = geodesic;
        }
        const KvVec3 d = q - bubble->position;
        KvVec3 u;
        if (general) {
            u = inverse * d;
        } else if (isotropic != 1 || bubbleType == KV_BUBBLE_TOFU) {
            // Orthonormal axes (or a frame too flat to invert): project.
            bubble->GetAxes().MulTranspose(u, d);
            u = KvVec3(u.x / bubble->size[0], u.y / bubble->size[1], u.z / bubble->size[2]);
        } else {
            u = d / bubble->size[0];
        }
        list.Append(KvBubbleLocalNeighbour{u, n});
    }
    return KVOK;
}
