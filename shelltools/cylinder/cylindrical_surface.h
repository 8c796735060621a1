#pragma once
// Finding the cylindrical surfaces of a shell (user-marked sets, const-edge
// bounded sets that fit as a whole, and a threaded crawl search), grouping
// the pieces of one surface, and laying const edges on them.
//
// The detection uses every polygon's scratch word as its mark: −1 not looked
// at, −2 marked by the user, 1 taken, 0 free for the crawl search.

#include <cstdint>
#include <mutex>

#include "foundation/interrupt.h"
#include "foundation/pooled_list.h"
#include "shell/shell.h"
#include "shelltools/crawl/crawl_curvature.h"
#include "shelltools/crawl/crawl_range.h"
#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/cylinder/fitting_cylinder.h"

using KvFittingCylinderList = KvListContainer<KvFittingCylinder>;

// One lane of the crawl search: it fits the seeds lane, lane + lanes, ... of
// the current window into fits[] and touches no mark, so that the caller can
// take the fits in seed order.
struct KvFindCylindricalSurfaceList_ThreadInfo {
    const KvShell* shell = nullptr;
    double twistAngle = 0.0, sharpAngle = 0.0, minAngle = 0.0, stepAngle = 0.0;
    const KvShellConstEdgeContainer* constEdges = nullptr;
    const KvShellPolygonHandle* seeds = nullptr;
    KvFittingCylinder* fits = nullptr;
    char* fitted = nullptr;
    int64_t nSeed = 0, lane = 0, lanes = 1;
    KvThreadProgressCounter progress;
    // The lane's walks, kept from window to window for their storage.
    KvTwoWayCrawlPath path;
    KvCrawlCurvature curvature;
};

// Finds the cylinders and constrains their edges; new const edges go to
// constEdges. 0 without a search table.
int KvMakeCylindricalSurfaceList(KvShellConstEdgeContainer& constEdges, KvShell& shell, int64_t nUser,
                                 const KvShellPolygonHandle* userPolygon, const double* stepAngle,
                                 const double* sharpAngle, const double* twistAngle, const double* minAngle,
                                 int nThread);
int KvAddUserMarkedCylinder(KvShellConstEdgeContainer& constEdges, KvFittingCylinderList& list, KvShell& shell,
                            int64_t nUser, const KvShellPolygonHandle* userPolygon);
int KvAddObviousCylinder(KvShellConstEdgeContainer& constEdges, int& nPreMarked, KvFittingCylinderList& list,
                         KvShell& shell, const double* minArcAngle, const double* coneAngle);
int KvFindCylindricalSurfaceList(KvFittingCylinderList& list, KvShell& shell, const double* twistAngle,
                                 const double* sharpAngle, const double* minAngle, const double* stepAngle,
                                 const KvShellConstEdgeContainer* constEdges, int nThread);
void KvFindCylindricalSurfaceListThread(KvFindCylindricalSurfaceList_ThreadInfo* info);
// Sorts the list by ascending arc angle and links cylinders of one surface
// into trees headed by the smallest arc.
int KvMakeCylinderGroup(KvFittingCylinderList& list, const KvShell& shell, const double* angleTolerance);

// Cuts every cylinder group into 60° sectors around its axis and lays const
// edges (crawl-through) where the sector changes. 0 without a search table.
int KvConstrainCylindricalSurfaceEdge(KvShellConstEdgeContainer& constEdges, const KvShell& shell,
                                      KvFittingCylinderList& list);
