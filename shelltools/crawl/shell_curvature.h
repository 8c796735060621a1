#pragma once
// Per-polygon curvature of a shell: the direction of fastest turning in each
// polygon's plane, the curvature along it and the smallest curvature met,
// with the curvature-information file ("P1" lines) written from them.

#include <cstdint>

#include "foundation/hash_table.h"
#include "foundation/pooled_list.h"
#include "foundation/vector.h"
#include "shell/shell.h"
#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/crawl/crawler.h"

struct KvShellCurvatureSample {
    KvVec3 point;
    KvVec3 direction;
    double curvature = 0.0;
    double minCurvature = 0.0;
};

class KvShellCurvature : public KvShellVectorFunction {
public:
    KvShellCurvature();
    ~KvShellCurvature();
    KvShellCurvature(const KvShellCurvature&) = delete;
    KvShellCurvature& operator=(const KvShellCurvature&) = delete;

    // Replaces the samples by those of the shell; thresholds in radians.
    // The shell must outlive the queries. Always 1.
    int Compute(const KvShell& shell, const double& twistAngle, const double& sharpAngle, const double& stepAngle,
                const KvShellConstEdgeContainer* constEdges);
    // 1 when the file was written completely; 0 before any Compute or when
    // it cannot be written.
    int SaveCvi(const char* fileName) const;
    // 1 and the sample's direction, 0 (out untouched) when there is none.
    int GetVector(KvVec3& out, KvShellPolygonHandle polygon) const;
    // The sample's minimum curvature, or a static 0.0.
    const double& GetMinCurvature(KvShellPolygonHandle polygon) const;

    int GetPolygonVector(KvVec3& out, const KvShell& shell, KvShellPolygonHandle p, const KvVec3& position) override;

private:
    using Item = KvListItem<KvShellCurvatureSample>;
    KvListAllocator<KvShellCurvatureSample> pool;
    KvListContainer<KvShellCurvatureSample> sampleList;
    KvHashTable<Item*> sampleTable;
    const KvShell* shell = nullptr;

    const KvShellCurvatureSample* Find(KvShellPolygonHandle polygon) const;
};

// The repair stage's curvature-information output: computes the curvature
// of the shell (twist π/4, the crawl thresholds in radians, stopped at the
// const edges) and writes it. 1 when the file was written.
int KvSaveShellCurvatureFile(const char* fileName, const KvShell& shell, double sharpAngle, double stepAngle,
                             const KvShellConstEdgeContainer* constEdges);
