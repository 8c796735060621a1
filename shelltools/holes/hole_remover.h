#pragma once
// Through-hole removal: finds the walls of narrow holes through a closed,
// outward-oriented shell, closes both rims of each hole with triangles and
// takes the wall out. Three passes look for walls in different ways: short
// rays across the hole, visibility groups, and rings crawled around a local
// axis. Every operation needs the shell's search table and a lattice set
// over the shell; int results are 1 for yes or success and 0 otherwise.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/key_store.h"
#include "foundation/plane.h"
#include "foundation/pooled_list.h"
#include "foundation/vector.h"
#include "shell/shell.h"
#include "shelltools/crawl/crawl_stopper.h"
#include "shelltools/crawl/crawler.h"

class KvShellLattice;
class KvShlExtInfo;

// A ray shot from a polygon along its normal until it meets the surface.
struct KvShellRay {
    KvShellPolygonHandle startPolygon = nullptr;
    KvShellPolygonHandle hitPolygon = nullptr;
    KvVec3 startPoint;
    KvVec3 direction;
    KvVec3 hitPoint;

    void Initialize();
    int Shoot(const KvShell& shell, const KvShellLattice& lattice, KvShellPolygonHandle polygon, int reverse);
    double GetSquareLength() const { return (hitPoint - startPoint).SquareLength(); }
};

using KvShellRayItem = KvListItem<KvShellRay>;

// Rays own their pool (128 items per block).
class KvShellRayList : public KvListContainer<KvShellRay> {
public:
    KvShellRayList() : KvListContainer<KvShellRay>(&pool) {}
    ~KvShellRayList() { CleanUp(); }

private:
    KvListAllocator<KvShellRay> pool{128};
};

// One ray per polygon in shell order; only the rays that hit stay.
void KvShellMakeRayList(KvShellRayList& rays, const KvShell& shell, const KvShellLattice& lattice, int reverse);

// A set of polygons that may be the wall of a hole, with its boundary loops.
class KvShellHoleCandidate {
public:
    KvArray<KvShellPolygonHandle, 1> polygon;
    KvKeyStore polygonKey{16};
    KvArray<KvArray<KvShellVertexHandle, 1>, 1> loop;

    void CleanUp();
    void SetPolygon(const KvShell& shell, int64_t n, const KvShellPolygonHandle* polygons);
    void AddPolygon(const KvShell& shell, int64_t n, const KvShellPolygonHandle* polygons);
    bool Includes(const KvShell& shell, KvShellPolygonHandle p) const;
    int MakeBoundaryLoop(const KvShell& shell);
    int IsThroughHole(const KvShell& shell, const KvShellLattice& lattice) const;
    int FitBoundaryLoopPlane(double deviation[2], KvPlane plane[2], const KvShell& shell) const;
    int FillBoundaryLoop(KvShell& shell, KvShellLattice& lattice, int verbose);

    // Growth and depth along a hole's axis (the third pass).
    int GrowByBridge(const KvShell& shell, const KvVec3& axis, const KvVec3& origin, const KvVec3& chord,
                     double diameter);
    int FindBridge(KvArray<KvShellPolygonHandle>& path, const KvShell& shell, const KvVec3& axis,
                   KvShellPolygonHandle b, int edge, const KvVec3& origin, const KvVec3& chord,
                   double diameter) const;
    int GetDepthAlongAxis(double& depth, const KvShell& shell, const KvVec3& axis, KvShellPolygonHandle q) const;
    int CheckDepthRatio(const KvShell& shell, const KvVec3& axis, double ratio) const;

private:
    template <typename Table>
    int TraceBoundaryLoop(KvArray<KvShellVertexHandle, 1>& out, const KvShell& shell, Table& table,
                          KvShellVertexHandle a, KvShellVertexHandle b);
};

// Keeps a crawl inside the allowed polygons and out of the visited ones.
class _KvShellCrawlPolygonRestriction : public KvShellCrawlStopperFunction {
public:
    const KvKeyStore* allowed = nullptr;
    KvKeyStore visited{16};

    int StopAtVertex(const KvShell&, KvShellVertexHandle) override { return 0; }
    int StopAtEdge(const KvShell&, KvShellVertexHandle, KvShellVertexHandle) override { return 0; }
    int StopAtPolygon(const KvShell& shell, KvShellPolygonHandle p) override;
};

int KvShellCrawlSectionBothWays(KvShellCrawler crawler[2], const KvShell& shell, KvShellPolygonHandle polygon,
                                const KvVec3& start, const KvPlane& plane, const KvKeyStore& allowed);
int KvShellCrawlSectionAlongDirection(KvShellCrawler crawler[2], const KvShell& shell, KvShellPolygonHandle polygon,
                                      const KvVec3& start, const KvVec3& direction, const KvKeyStore& allowed);
// The tangent direction in which the allowed set is narrowest at the polygon.
int KvShellFindNarrowestDirection(KvShellCrawler crawler[2], KvVec3& direction, double& length,
                                  const KvShell& shell, KvShellPolygonHandle polygon, const KvVec3& start,
                                  const KvKeyStore& allowed, int verbose);

using KvShellHoleCandidateItem = KvListItem<KvShellHoleCandidate>;

// The rays indexed by polygon, the short-ray polygons and the first pass.
class KvShellHoleRemover {
public:
    KvShell* shell = nullptr;
    KvShellRayList* rays = nullptr;
    KvHashTable<KvShellRayItem*> rayTable{16};
    KvArray<KvShellPolygonHandle, 1> shortRayPolygon;
    KvKeyStore shortRayKey{16};
    KvListAllocator<KvShellHoleCandidate> candidatePool{128};
    KvListContainer<KvShellHoleCandidate> candidate{&candidatePool};

    KvShellHoleRemover();
    ~KvShellHoleRemover();
    KvShellHoleRemover(const KvShellHoleRemover&) = delete;
    KvShellHoleRemover& operator=(const KvShellHoleRemover&) = delete;

    void CleanUp();
    void SetShell(KvShell* s, KvShellRayList* rayList);
    void MakeShortRayPolygonList(double diameter);
    void FindHoleCandidate(double diameter);
    void DeleteNonThroughHoleCandidate(const KvShellLattice& lattice);
    int RemoveHole(KvArray<KvShellPolygonHandle>& removal, KvKeyStore& used, KvShell& s, KvShellLattice& lattice);

    const KvShellRay* FindRay(KvShellPolygonHandle p) const;
    int MakeMarkedPolygonGroup(KvArray<KvShellPolygonHandle>& group, KvShellPolygonHandle seed) const;
    int IsSelfFacingGroup(int64_t n, const KvShellPolygonHandle* group, double diameter) const;
    int IsStripCutByPlane(const KvVec3& origin, const KvVec3& normal, const KvShell& s, int64_t n,
                          const KvShellPolygonHandle* strip) const;
    int CrawlAlongCutPlane(KvArray<KvShellPolygonHandle>& crawled, const KvVec3& origin, const KvVec3& normal,
                           const KvShell& s, int64_t n, const KvShellPolygonHandle* strip, int verbose) const;
    int IsGroupWithinDiameter(const KvShell& s, int64_t n, const KvShellPolygonHandle* group, double diameter) const;
    int MakeRingThroughRayMidPoint(KvPlane& plane, KvArray<KvShellPolygonHandle>& ring, const KvShell& s,
                                   KvShellPolygonHandle g, const KvKeyStore& allowed, const KvVec3& mid,
                                   double diameter) const;
    int ExpandRingGroup(KvArray<KvShellPolygonHandle>& added, const KvVec3& axis, int64_t n,
                        const KvShellPolygonHandle* group, double diameter) const;
    int RemoveOneHole(KvArray<KvShellPolygonHandle>& removal, KvKeyStore& used, KvShellHoleCandidate& c,
                      KvShell& s, KvShellLattice& lattice);
    int CrawlAroundAxis(KvArray<KvShellPolygonHandle, 64>& ring, KvArray<KvVec3, 64>& points,
                        KvShellPolygonHandle g, const KvVec3& axis) const;

private:
    int AcceptGroupAsIs(const KvArray<KvShellPolygonHandle>& group, int stripOk, int isLoop, double diameter) const;
    int CloseStripGroup(KvArray<KvShellPolygonHandle>& group, const KvArray<KvShellPolygonHandle>& strip,
                        int isLoop, double diameter) const;
    int FindRingGroup(KvArray<KvShellPolygonHandle>& group, double diameter) const;
    void AcceptCandidate(const KvArray<KvShellPolygonHandle>& group);
};

// Midpoints of the edges shared by consecutive strip polygons; 1 when two or more.
int KvMakeStripEdgeMidPointList(KvArray<KvVec3>& points, const KvShell& shell, int64_t n,
                                const KvShellPolygonHandle* strip);

// Second pass.
void KvShellRemoveHoleByVisibility(KvShell& shell, KvShellLattice& lattice, double diameter);
int KvShellMakePolygonSubGroupByVisibility(KvArray<KvShellPolygonHandle>& group, const KvShell& shell,
                                           const KvShellLattice& lattice, KvShellPolygonHandle seed, double radius);
int KvShellCrawlRingInGroup(KvArray<KvShellPolygonHandle, 16>& ring, const KvShell& shell, KvShellPolygonHandle g,
                            const KvVec3& axis, const KvKeyStore& allowed, double diameter);

// Third pass.
void KvShellRemoveHoleByAxisCrawling(KvShell& shell, KvShellLattice& lattice, const KvShellHoleRemover& remover,
                                     double diameter, double depthRatioLimit);
double KvGetRingWidth(int64_t n, const KvVec3* points);
int KvGetRingCenter(KvVec3& center, int64_t n, const KvVec3* points, const KvVec3& axis);

// The work-type entry and its option record.
class KvShellHoleRemoverParameter {
public:
    KvString inputFileName;
    KvString outputFileName;
    double diameter = 10.0;

    int RecognizeCommandParameter(int argc, const char* const argv[]);
};

int KvShellHoleRemoverLoadShell(KvShell& shell, KvShlExtInfo& ext, KvShellLattice& lattice, int64_t nCell,
                                const char* fileName);
int KvShellHoleRemoverMain(int argc, const char* const argv[], KvShell* shell, KvShlExtInfo* ext);
