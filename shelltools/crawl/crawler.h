#pragma once
// A point walked across a polygon shell the way a pencil is drawn over a
// faceted part: straight across a polygon to the edge or vertex its heading
// leaves by, into the next polygon, the heading turned into that polygon's
// plane, until a distance is used up, a goal is reached, a stopper says stop
// or the surface gives no way on. The heading is kept (and carried over each
// fold), aimed at a goal, or laid along the section of a cutting plane.
//
// Threads: a crawler is used by one thread at a time. It only reads the
// shell and its search table (no scratch words) and keeps its own scratch,
// so crawlers on several threads may walk one shell while nobody edits it.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/plane.h"
#include "foundation/vector.h"
#include "shell/shell.h"
#include "shelltools/crawl/crawl_stopper.h"

// A direction field on a shell.
class KvShellVectorFunction {
public:
    // 1 when it wrote a direction for polygon p at the position.
    virtual int GetPolygonVector(KvVec3& out, const KvShell& shell, KvShellPolygonHandle p,
                                 const KvVec3& position) = 0;

protected:
    ~KvShellVectorFunction() = default;
};

inline constexpr uint32_t KVCRAWL_INPOLYGON = 0;
inline constexpr uint32_t KVCRAWL_ONEDGE = 1;
inline constexpr uint32_t KVCRAWL_ONVERTEX = 2;

inline constexpr int KVCRAWL_STRAIGHT = 0;
inline constexpr int KVCRAWL_TOGOAL = 1;
inline constexpr int KVCRAWL_ALONGPLANE = 2;

class KvShellCrawler {
public:
    KvShellPolygonHandle currentPolygon = nullptr;
    KvVec3 currentPosition;
    KvVec3 currentDirection;
    KvShellVectorFunction* vectorFunction = nullptr;
    KvShellCrawlStopperFunction* stopper = nullptr;
    KvVec3 goal;
    KvPlane cuttingPlane;
    uint32_t state = KVCRAWL_INPOLYGON;
    int mode = KVCRAWL_STRAIGHT;
    // The edge of state 1; in state 2 the vertex twice.
    KvShellVertexHandle currentEdge[2] = {nullptr, nullptr};
    int stopped = 0;
    int firstStep = 1;
    KvArray<KvVec3, 32> pathPoint;
    KvArray<KvShellPolygonHandle, 32> pathPolygon;
    // Scratch: the current polygon, position and heading in the polygon's frame.
    KvArray<KvVec2, 32> polygon2d;
    KvVec2 position2d;
    KvVec2 direction2d;

    KvShellCrawler();

    // Clears the walk; keeps mode, goal, cutting plane, stopper and vector function.
    void Initialize();
    // Places the crawler on the polygon: 1, or 0 when it cannot.
    int Start(const KvShell& shell, const KvVec3& startPosition, const KvVec3& startDirection,
              KvShellPolygonHandle startPolygon);
    // Walks up to *distance (one edge or vertex when |*distance| ≤ tol): 1
    // for an orderly end (`stopped` tells whether it was cut short), 0 for a
    // failure that leaves the crawler where it met it.
    int Crawl(const KvShell& shell, const double* distance, int verbose);
    double GetPathLength() const;

private:
    struct Exit;
    struct Facet;
    void CalculateInitialState(KvVec2& q, const KvShellVertexHandle* c, int64_t k, bool& ok);
    void SetUpPolygonFrame(const KvShell& shell, const Facet& f);
    void FindExit(Exit& exit, const KvShell& shell, const Facet& f, int verbose);
    void FindExitAlongPlane(Exit& exit, const KvShell& shell, const Facet& f, int verbose);
    int TransitionAcrossEdge(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b, double t,
                             const KvVec3& nOld);
    int TransitionAcrossVertex(const KvShell& shell, KvShellVertexHandle v, const KvVec3& nOld);
    // The heading turned over the fold from nOld to nNew.
    KvVec3 FoldHeading(const KvVec3& nOld, const KvVec3& nNew) const;
    void Record();
};

// Whether the direction, drawn from corner j of the polygon, points into it:
// 1 in, 0 out, 2 along the first edge leaving the corner or a corner ray.
int KvCheckDirectionInsidePolygonCorner3(int n, const KvVec3* positions, const KvVec3& normal, int j,
                                         const KvVec3& direction);
