#pragma once
// Walking over the boundary shell polygon by polygon: where a straight move
// leaves a polygon, how it enters the next one, and a point slid over the
// shell by a displacement. Every step works in the polygons' face frames,
// so the frames, the projected vertices and the polygon normals must have
// been built, and the shell's search table attached.
//
// Threads: these only read the shell; many threads may walk at once.

#include <cstdint>

#include "bubble/bubble_shell.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell/shell.h"

// Where a straight move leaves a polygon: through a vertex (both handles
// equal, t 0) or through the side from vertex0 to vertex1 at the parameter t.
struct KvBubbleFaceExit {
    KvShellVertexHandle vertex0 = nullptr;
    KvShellVertexHandle vertex1 = nullptr;
    double t = 0.0;
    double distance = 0.0;  // from the start point to the exit point

    bool IsVertex() const { return vertex0 == vertex1; }
};

// How a move continued into the polygon it entered.
struct KvBubbleFaceEntry {
    int found = 0;    // 1: a point on or in the polygon was reached
    int stopped = 0;  // 1: the move ended inside the polygon
    KvVec3 position;
    KvVec3 direction;  // the direction turned into the polygon's plane
    double travelled = 0.0;
};

// The face-level step that needs no store: entering the next polygon.
class KvBubbleStoreWithoutBoundary {
public:
    // Carries the direction d from the left polygon's plane into the
    // entered one's and goes on from the exit point for at most the
    // remaining distance: to the target when it lies in the polygon
    // (stopped), else to where the move leaves it again. 1 also when the
    // direction cannot go on (found 0); 0 when the exit point is not on
    // the entered polygon.
    static KVRESULT MoveInFaceBubble(KvBubbleFaceEntry& out, const KvBubbleShell& shell,
                                     KvShellPolygonHandle entered, KvShellPolygonHandle left,
                                     const KvBubbleFaceExit& exit, const KvVec3& d, double remaining);
};

// Where a slide starts on its polygon. The caller sets state to -1 before
// each slide; the slide fills the record from the start point.
struct KvBubbleSlideState {
    int state = -1;  // 0 inside, 1 on the side vertex0-vertex1, 2 at vertex0
    KvShellVertexHandle vertex0 = nullptr;
    KvShellVertexHandle vertex1 = nullptr;
    KvVec2 point;  // the start point in the face frame
};

struct KvBubbleSlideResult {
    KvVec3 point;
    KvVec3 direction;
    KvShellPolygonHandle polygon = nullptr;
    int border = 0;  // 1: stopped at the shell's border
};

// Slides the start point over the shell by the displacement, turning the
// direction over every fold it crosses. 1 with the end point, the end
// direction (unit when the slide ended inside a polygon), the polygon it
// ended on and the border flag; 0 when the shell lacks its search table,
// normals or face frames.
KVRESULT KvBubbleSlidePointOnShell(KvBubbleSlideResult& out, const KvBubbleShell& shell, const KvVec3& start,
                                   const KvVec3& displacement, KvShellPolygonHandle startPolygon,
                                   KvBubbleSlideState& state);

