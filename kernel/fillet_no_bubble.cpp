/*
 * Carries a list of polygons over to flags on whole face groups, with the polygons' scratch marks
 * as the link, so marks set before the call are lost.
 */
#include "kernel/fillet_no_bubble.h"

#include "kernel/compound_edit.h"

int JdMarkFaceGroupNoBubbleByPolygon(JdShellGroup& group, JdShellHandle shell, int64_t n,
                                     const KvShellPolygonHandle* polygons) {
    if (!shell) return 0;
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShell& shl = s->shl;
    shl.SetPolygonScratchAll(0);
    for (int64_t i = 0; i < n; ++i)
        if (shl.GetSearchKey(polygons[i]) != 0) polygons[i]->payload.Scratch() = 1;
    JdCompoundEdit edit(group);
    for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg)) {
        KvArray<KvShellPolygonHandle> members;
        s->GetFaceGroupLivePolygon(members, fg);
        for (KvShellPolygonHandle p : members)
            if (p->payload.Scratch() == 1) {
                // One marked member is enough for the whole group, so the rest are not read.
                group.SetFaceGroupNoBubbleFlag(shell, fg, 1);
                break;
            }
    }
    return edit.Done(1);
}
