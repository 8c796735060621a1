#pragma once
// Polygons lying in narrow strips between two const edges, and the face
// groups made mostly of them: what the narrow-face-group removal works on.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "kernel/shell_group.h"

struct JdShellNarrowRegionInfo {
    // The narrow polygons by search key, and the same polygons in the order
    // they were marked.
    KvKeyStore narrowPolygonKeys{16};
    KvArray<KvShellPolygonHandle> narrowPolygons;

    JdShellNarrowRegionInfo() { narrowPolygonKeys.EnableAutoResizing(); }
    void CleanUp();
};

// Marks the polygons crossed on the way from each const-edge piece to
// another const edge closer than the width; the record is emptied first. 1.
int JdMarkNarrowRegion(JdShellNarrowRegionInfo& info, JdShellGroup& group, JdShellHandle shell, double width);

// The face groups (in the shell's order) of which at least nine tenths of
// the area is marked narrow; a face group without area counts as narrow. 1.
int JdFindNarrowFaceGroup(KvArray<JdShellFaceGroupHandle>& out, const JdShellNarrowRegionInfo& info,
                          JdShellGroup& group, JdShellHandle shell);
