/*
 * Runs one curvature search per polygon of a shell and keeps the results for lookup by polygon.
 * Compute fills a pooled list with samples and a hash table with pointers to them, keyed by the
 * polygon's search key. The queries and the file writer go through Find, so they see no sample
 * before Compute or for a polygon whose search failed.
 */
#include "shelltools/crawl/shell_curvature.h"

#include <cmath>
#include <cstdio>

#include "foundation/printf.h"
#include "shelltools/crawl/max_curvature.h"

KvShellCurvature::KvShellCurvature() : pool(32), sampleList(&pool), sampleTable(256) {
    sampleTable.EnableAutoResizing();
}

// The table points at items held by the list, so it is emptied first.
KvShellCurvature::~KvShellCurvature() {
    sampleTable.CleanUp();
    sampleList.CleanUp();
}

int KvShellCurvature::Compute(const KvShell& s, const double& twistAngle, const double& sharpAngle,
                              const double& stepAngle, const KvShellConstEdgeContainer* constEdges) {
    shell = &s;
    sampleList.CleanUp();
    sampleTable.CleanUp();
    const int64_t polygons = s.GetNumPolygon();
    // One bucket per eight polygons, but at least one: 80 polygons give 10, and 5 give 1.
    sampleTable.Resize(polygons / 8 > 0 ? polygons / 8 : 1);
    KvProgressCounter progress;
    progress.Begin(polygons);
    KvTwoWayCrawlPath path;
    for (KvShellPolygonHandle f = s.FindNextPolygon(nullptr); f; f = s.FindNextPolygon(f)) {
        progress.Increment();
        KvCrawlCurvature fit;
        double minK = 0.0;
        // A polygon whose search fails, or whose first half path is empty, gets no sample, and the
        // loop goes on.
        if (KvFindMaxCurvatureCrawl(path, fit, minK, s, f, &twistAngle, &sharpAngle, &stepAngle, constEdges, 0) != 1 ||
            path.pathPoint[0].GetN() == 0)
            continue;
        Item* item = sampleList.Create();
        if (!item) continue;
        item->payload = KvShellCurvatureSample{path.pathPoint[0][0], fit.direction, fit.K, minK};
        sampleTable.AddElement(s.GetSearchKey(f), item);
    }
    progress.End();
    return 1;
}

const KvShellCurvatureSample* KvShellCurvature::Find(KvShellPolygonHandle polygon) const {
    if (!shell) return nullptr;
    Item* item = nullptr;
    if (!sampleTable.FindElement(shell->GetSearchKey(polygon), &item) || !item) return nullptr;
    return &item->payload;
}

int KvShellCurvature::GetVector(KvVec3& out, KvShellPolygonHandle polygon) const {
    const KvShellCurvatureSample* s = Find(polygon);
    if (!s) return 0;
    out = s->direction;
    return 1;
}

const double& KvShellCurvature::GetMinCurvature(KvShellPolygonHandle polygon) const {
    // The result is a reference, so the fallback value must outlive the call.
    static const double zero = 0.0;
    const KvShellCurvatureSample* s = Find(polygon);
    return s ? s->minCurvature : zero;
}

// The vector is constant over a polygon, so position is ignored; the shell given to Compute
// supplies the key.
int KvShellCurvature::GetPolygonVector(KvVec3& out, const KvShell&, KvShellPolygonHandle p, const KvVec3&) {
    return GetVector(out, p);
}

int KvShellCurvature::SaveCvi(const char* fileName) const {
    if (!shell) return 0;
    FILE* fp = std::fopen(fileName, "w");
    if (!fp) return 0;
    int index = 0;
    bool ok = true;
    // index also advances for polygons without a sample, so the number written is the polygon's
    // place in the shell's order and a missing sample leaves a gap.
    for (KvShellPolygonHandle f = shell->FindNextPolygon(nullptr); f; f = shell->FindNextPolygon(f), ++index) {
        const KvShellCurvatureSample* s = Find(f);
        if (!s) continue;
        ok = ok && std::fprintf(fp, "P1 %d %lf %lf %lf %lf %lf %lf %lf %lf\n", index, s->curvature, s->minCurvature,
                                s->direction.x, s->direction.y, s->direction.z, s->point.x, s->point.y,
                                s->point.z) > 0;
    }
    // A full disk shows up at the flush of the close as well.
    ok = (std::fclose(fp) == 0) && ok;
    return ok ? 1 : 0;
}

int KvSaveShellCurvatureFile(const char* fileName, const KvShell& shell, double sharpAngle, double stepAngle,
                             const KvShellConstEdgeContainer* constEdges) {
    KvShellCurvature curvature;
    const double twist = M_PI / 4.0;
    curvature.Compute(shell, twist, sharpAngle, stepAngle, constEdges);
    return curvature.SaveCvi(fileName);
}
