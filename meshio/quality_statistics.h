#pragma once
// Quality statistics of a finished mesh: per measure the number of
// samples, the extremes, the mean and a histogram, written as two CSV lines
// each after a line of counts and volumes.

#include <cstdint>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "meshopt/mesh_quality.h"

class KvMeshFileWriter;

// One measure's samples.
class KvQualityMeasureStatistics {
public:
    double minimum = 1e32;
    double maximum = 0.0;
    // Kept wider than the samples so that the mean hardly depends on the
    // order in which the elements are met.
    long double sum = 0.0L;
    int64_t count = 0;
    double rangeMinimum = 0.0;
    double rangeMaximum = 0.0;
    std::vector<int64_t> bins;  // empty: no histogram
    bool hasExtremes = false;

    void SetHistogram(double lo, double hi, int n);
    // The first sample sets both extremes (an undefined sample never is
    // one); a sample outside the range counts in the nearer end bin, an
    // undefined one in the last.
    void Add(double x);
    void WriteCsv(KvMeshFileWriter& out, const char* name) const;
};

// The fifteen measures in file order.
enum KvQualityStatisticsMeasure {
    KVQSTAT_ASPECTRATIO,
    KVQSTAT_DETERMINANT,
    KVQSTAT_MAXWARPAGE,
    KVQSTAT_FACENORMALANGLE,
    KVQSTAT_EQUIANGLESKEWNESS,
    KVQSTAT_SURFACEAREA,
    KVQSTAT_ELEMENTSTRETCH,
    KVQSTAT_TAPER,
    KVQSTAT_VOLUMECHANGE,
    KVQSTAT_ORTHOGONALITY,
    KVQSTAT_HEXSCALEDJACOBIAN,
    KVQSTAT_PRISMSCALEDJACOBIAN,
    KVQSTAT_TETRADIUSRATIO,
    KVQSTAT_MINFACECORNERANGLE,
    KVQSTAT_MAXFACECORNERANGLE,
    KVQSTAT_NUMMEASURE
};

class KvMeshQualityStatistics {
public:
    KvQualityMeasureStatistics measure[KVQSTAT_NUMMEASURE];

    // Every measure with a histogram gets its range and bins.
    KvMeshQualityStatistics();

    void AddElem3d(const KvHexDominantMesh& mesh, KvMeshElem3dHandle elem);
    void AddElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle elem);
    // The same for elements the mesh need not hold: a 3-D element by type
    // and nodes with its volume change, a face by its n corners in order
    // with its normal angle (null for a face that bounds the volume or a
    // quad met by triangles).
    void AddElem3dNodes(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[], double volumeChange);
    void AddElem2dNodes(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle node[], const double* normalAngle);
    static const char* GetName(int measure);

private:
    KvMeshQuality quality_;
};
