#pragma once
// The no-bubble flag for the face groups of the middle strips between the
// two fillets of each fillet pair, so that no bubbles are packed there.

#include <cstdint>

#include "kernel/shell_group.h"

// Resets every polygon's scratch mark, marks the listed polygons and sets
// the no-bubble flag of every face group holding a marked polygon, in one
// undo group. 1; 0 for a null or foreign shell.
int JdMarkFaceGroupNoBubbleByPolygon(JdShellGroup& group, JdShellHandle shell, int64_t n,
                                     const KvShellPolygonHandle* polygons);

// The list is the fillet pair search's list of records; only their middle
// polygons count (the fillets themselves do not).
template <typename FilletPairList>
int JdMarkFilletFaceGroupNoBubble(JdShellGroup& group, JdShellHandle shell, const FilletPairList& pairs) {
    KvArray<KvShellPolygonHandle> middle;
    for (auto* item = pairs.first; item; item = item->next)
        for (KvShellPolygonHandle p : item->payload.middlePolygons) middle.Append(p);
    return JdMarkFaceGroupNoBubbleByPolygon(group, shell, middle.GetN(), middle.GetArray());
}
