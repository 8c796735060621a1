#pragma once
// Curvature files: surface points with their two principal curvatures and
// directions, in the "p2" form (three lines a record) or the older keyword
// form ("pos", "k1", "k2", "T1", "T2", "N", each followed by its value line),
// and the rule that turns a point's curvature into an element size.

#include <cstdio>
#include <functional>

#include "foundation/vector.h"

struct KvCrvRecord {
    KvVec3 position;
    double k1 = 0.0;
    double k2 = 0.0;
    KvVec3 t1;
    KvVec3 t2;
};

// One open curvature file. Prints "CrvType=p2" or "CrvType=old" on opening.
class KvCrvReader {
public:
    // Null file name or a file that cannot be opened: IsOpen() is false and
    // nothing is printed.
    explicit KvCrvReader(const char* fileName);
    ~KvCrvReader();
    KvCrvReader(const KvCrvReader&) = delete;
    KvCrvReader& operator=(const KvCrvReader&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // Announces the variant; separate so a builder can print it before
    // anything else it reports.
    void PrintVariant() const;
    // Hands every record to apply, in file order. The keyword form takes only
    // records whose position, as read, lies in [boxMin, boxMax] grown by the
    // tolerance, and reads the directions only when asked.
    void ReadAll(const KvVec3& boxMin, const KvVec3& boxMax, bool readDirections,
                 const std::function<void(const KvCrvRecord&)>& apply);

private:
    std::FILE* file_ = nullptr;
    bool current_ = false;
    long fileSize_ = 0;

    void ReadCurrent(const std::function<void(const KvCrvRecord&)>& apply);
    void ReadKeyword(const KvVec3& boxMin, const KvVec3& boxMax, bool readDirections,
                     const std::function<void(const KvCrvRecord&)>& apply);
};

// The element size of the smaller principal radius (and, through radius2
// when asked, of the larger one): the half-chord of sagitta tau, shrunk
// below the threshold c, clamped into [lo, hi]. false when both curvatures
// are below the tolerance.
bool KvCurvatureToSize(double& size, double* size2, double k1, double k2, double tau, double c, double lo,
                       double hi);
