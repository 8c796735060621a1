/*
 * Keeps one target size per shell vertex and answers size queries at a vertex, on an edge or in a
 * polygon by interpolating those sizes. The loaders list the shell's vertices, start each size at
 * zero for "not given", and write sizes by list index from thickness lines, thickness records or
 * curvature samples. StoreSizes then fills the gaps, clamps the values and builds the hash table
 * that GetSize reads. The table uses the shell's search keys and queries go back to the shell for
 * positions, so the shell must outlive the field.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "field/scalar_fields.h"
#include "field/builders/crv_file.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// SRM thickness to a field size.
double ThicknessToSize(double value, double scale) { return value / 0.816497 * 1.1 * 0.5 * scale; }

// One whole line without its end; false at the end of the file.
bool ReadLine(std::string& line, FILE* file) {
    line.clear();
    // An int, because EOF must stay distinct from every byte value.
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A blank line ends on a newline and still counts as read, and a last line without a newline
    // is returned because it holds text. Only an end of file with nothing collected gives false.
    return c != EOF || !line.empty();
}

// "ZT index value" (or "zt"): true with the index and a finite value.
bool ParseThicknessLine(long& index, double& value, const std::string& line) {
    // Each word may have up to 63 characters plus the terminator. A longer one among the first
    // three rejects the line; words after the third are ignored.
    char buffer[3][64];
    int nWord = 0;
    // A carriage return counts as a blank, so lines ending in CR LF parse the same way.
    size_t i = 0;
    while (nWord < 3) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i - start >= sizeof buffer[0]) return false;
        std::memcpy(buffer[nWord], line.data() + start, i - start);
        buffer[nWord++][i - start] = '\0';
    }
    if (nWord < 3 || (std::strcmp(buffer[0], "ZT") != 0 && std::strcmp(buffer[0], "zt") != 0)) return false;
    char* end = nullptr;
    // strtol reports an out-of-range number through errno and does not clear it on success, so an
    // old error left there would reject a good index.
    errno = 0;
    index = std::strtol(buffer[1], &end, 10);
    if (end == buffer[1] || *end != '\0' || errno != 0) return false;
    value = std::strtod(buffer[2], &end);
    // The word must be a number to its last character. An overflow becomes infinite and fails
    // here, as do the words "inf" and "nan".
    return end != buffer[2] && *end == '\0' && std::isfinite(value);
}

// The position in this list is the vertex index shared by the thickness lines, the curvature tree
// and the size array, so it has to follow the shell's own iteration order.
void ListVertices(KvArray<KvShellVertexHandle>& list, const KvShell& shell) {
    list.Set(0, nullptr);
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) list.Append(v);
}

void ZeroSizes(KvArray<double>& size, int64_t n) {
    size.Set(0, nullptr);
    for (int64_t i = 0; i < n; ++i) size.Append(0.0);
}

// A part without thin walls gets no thickness anywhere: all sizes zero
// would make a field that asks for bubbles without end.
bool HasGivenSize(const KvArray<double>& size) {
    for (double v : size)
        if (v >= KvTolerance) return true;
    return false;
}

}  // namespace

// The same size goes along all three identity axes. KvTensorField's default GetSize calls
// GetTensor, so a field using this version needs its own GetSize, or the two would call each other
// without end.
void KvScalarTensorField::GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3,
                                    const double& x, const double& y, const double& z,
                                    const KvShellPointLocation* location) const {
    axes.LoadIdentity();
    size1 = size2 = size3 = GetSize(x, y, z, location);
}

void KvScalarTensorField::GetTensorIsotropic(KvMatrix3x3& axes, double& s, const double& x, const double& y,
                                             const double& z, const KvShellPointLocation* location) const {
    axes.LoadIdentity();
    s = GetSize(x, y, z, location);
}

// False means that no size is stored, because nothing was loaded yet or the vertex is not in the
// table. Each caller then decides what to use instead.
bool KvSizeOnVertex::FindVertexSize(double& size, KvShellVertexHandle vertex) const {
    if (!vertexSize || !shell || !vertex) return false;
    return vertexSize->FindElement(shell->GetSearchKey(vertex), &size) == KVOK;
}

// Coordinates alone are not searched for on the shell: without a location the answer is 1.0,
// wherever the point lies.
double KvSizeOnVertex::GetSize(const double& x, const double& y, const double& z,
                               const KvShellPointLocation* location) const {
    if (!location || !shell) return 1.0;
    const KvVec3 p(x, y, z);
    double s = 1.0;
    switch (location->kind) {
    case KV_LOCATION_VERTEX:
        return FindVertexSize(s, location->GetVertex1()) ? s : 1.0;
    case KV_LOCATION_EDGE: {
        // A vertex without a size counts as 1.0.
        double sA = 1.0, sB = 1.0;
        if (!FindVertexSize(sA, location->GetVertex1())) sA = 1.0;
        if (!FindVertexSize(sB, location->GetVertex2())) sB = 1.0;
        KvVec3 a, b;
        shell->GetVertexPosition(a, location->GetVertex1());
        shell->GetVertexPosition(b, location->GetVertex2());
        // u and g are the projections of p measured from a and from b, each times the edge length,
        // so each end's size is weighted by the distance to the other end. With a at x = 0, b at x
        // = 4, p at x = 1 and sizes 2 and 6, u is 4 and g is 12, which gives (6 * 4 + 2 * 12) / 16
        // = 3.
        const double u = (p - a).Dot(b - a), g = (p - b).Dot(a - b);
        // u + g is the squared edge length: a degenerate edge gives the mean.
        if (!(std::fabs(u + g) > KvTolerance * KvTolerance)) return 0.5 * (sA + sB);
        return (sB * u + sA * g) / (u + g);
    }
    // Inverse-distance mean over the polygon's vertices. Unlike on an edge, a vertex without a
    // size is left out instead of counting as 1.0. Sizes 2 and 6 at distances 1 and 3 give a sum
    // of 2 + 2 and a weight of 1 + 1/3, so the result is 3.
    case KV_LOCATION_POLYGON: {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        if (!shell->GetVertexListOfPolygon(n, list, location->GetPolygon())) return 1.0;
        double sum = 0.0, weight = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            if (!FindVertexSize(s, list[i])) continue;
            KvVec3 v;
            shell->GetVertexPosition(v, list[i]);
            const double d = (p - v).Length();
            // On top of a vertex 1 / d would grow without bound, so that vertex's own size is the
            // answer.
            if (d < KvTolerance) return s;
            sum += s / d;
            weight += 1.0 / d;
        }
        return weight > KvTolerance ? sum / weight : 1.0;
    }
    default:
        return 1.0;
    }
}

int KvSizeOnVertex::MultiplySize(const double& factor) {
    if (!vertexSize) return 1;
    int64_t h[2];
    // The rewind already stands on the first element, so the body runs before the first step
    // forward; on an empty table it fails and the loop is skipped.
    if (vertexSize->RewindElementIterator(h)) do {
            vertexSize->GetElement(h)->value *= factor;
        } while (vertexSize->FindNextElement(h));
    return 1;
}

// Gaps are filled before clamping, since raising the zeros to low first would make them look like
// given sizes. If no size was given at all, the fill changes nothing and every vertex ends at low,
// or at high if that is smaller.
void KvSizeOnVertex::StoreSizes(KvShell* s, const KvArray<KvShellVertexHandle>& vertexList, KvArray<double>& size,
                                int64_t nBucketVertex, double low, double high) {
    KvFillMissingVertexSize(this, vertexList, size, s);
    for (double& v : size) v = std::fmin(std::fmax(v, low), high);
    // The added 1 keeps the bucket count above zero for a shell without vertices.
    auto table = std::make_unique<KvHashTable<double>>(nBucketVertex / 4 + 1);
    for (int64_t i = 0; i < vertexList.GetN(); ++i) table->UpdateElement(s->GetSearchKey(vertexList[i]), size[i]);
    // The old table is replaced only once the new one is complete, and the shell changes with it
    // because the keys belong to that shell.
    vertexSize = std::move(table);
    shell = s;
}

// Returns 1 on success and 0 otherwise. Sizes are stored as the last step, so a failed load leaves
// the field as it was.
int KvSizeOnVertex::LoadSrm(const char* fileName, KvShell* s, const double& scale) {
    if (!s || !s->GetSearchTable()) {
        KvPrintf("KvSizeOnVertex::LoadSrm()\n");
        KvPrintf("  SearchTable must be attached to the shell.\n");
        return 0;
    }
    s->Encache();
    FILE* file = fileName ? std::fopen(fileName, "r") : nullptr;
    if (!file) return 0;
    KvArray<KvShellVertexHandle> vertexList;
    KvArray<double> size;
    ListVertices(vertexList, *s);
    ZeroSizes(size, vertexList.GetN());
    std::string line;
    while (ReadLine(line, file)) {
        long index = 0;
        double value = 0.0;
        // Other kinds of line and malformed thickness lines are passed over without a message.
        if (!ParseThicknessLine(index, value, line)) continue;
        // Indices count from zero. One outside the list means that the file was written for
        // another shell, so the whole load is given up rather than just this line.
        if (index < 0 || index >= vertexList.GetN()) {
            KvPrintf("Shell mismatch.\n");
            std::fclose(file);
            return 0;
        }
        // A repeated index overwrites the earlier value. A thickness of 2 with scale 1 becomes 2 /
        // 0.816497 * 1.1 * 0.5, about 1.347.
        size[index] = ThicknessToSize(value, scale);
    }
    std::fclose(file);
    if (!HasGivenSize(size)) return 0;
    StoreSizes(s, vertexList, size, vertexList.GetN());
    return 1;
}

// Takes thicknesses recorded on srmShell and applies them to s. A vertex's id in srmShell is used
// directly as its position in the list of s, so both shells must number their vertices in the same
// order; positions are not compared.
int KvSizeOnVertex::SetFromSrmAttribute(KvShell* s, KvShell* srmShell, const KvShlExtInfo* srmAttribute,
                                        const double& scale) {
    if (!s || !srmShell || !srmAttribute) return 0;
    s->Encache();
    srmShell->Encache();
    KvArray<KvShellVertexHandle> vertexList;
    KvArray<double> size;
    ListVertices(vertexList, *s);
    ZeroSizes(size, vertexList.GetN());
    for (int64_t i = 0; i < srmAttribute->vertexInfo.GetN(); ++i) {
        const KvShlExtVertex& record = srmAttribute->vertexInfo[i];
        if (!record.vertex || !std::isfinite(record.thickness)) continue;
        const int32_t index = srmShell->GetVertexIdFromHandle(record.vertex);
        // Not a vertex of srmShell, or beyond the listed shell: skipped.
        if (index < 0 || index >= vertexList.GetN()) continue;
        size[index] = ThicknessToSize(record.thickness, scale);
    }
    if (!HasGivenSize(size)) return 0;
    StoreSizes(s, vertexList, size, srmShell->GetNumVertex());
    return 1;
}

// Gives each vertex without a size a value that blends smoothly between the given ones, by
// repeatedly averaging its neighbours. Given sizes stay fixed and act as boundary values. On a
// chain 2, ?, ?, 8 both gaps start at the mean 5, become 3.5 and 5.75 in the first sweep, and
// approach 4 and 6.
void KvFillMissingVertexSize(KvSizeOnVertex*, const KvArray<KvShellVertexHandle>& vertexList, KvArray<double>& size,
                             KvShell* shell) {
    const double tol = KvTolerance;
    const int64_t n = vertexList.GetN();
    double sum = 0.0;
    int64_t given = 0;
    KvArray<int64_t> missing;
    for (int64_t i = 0; i < n; ++i) {
        if (size[i] < tol) {
            missing.Append(i);
        } else {
            sum += size[i];
            ++given;
        }
    }
    // With nothing given there is no mean to start from, and the division below would be by zero.
    if (given == 0 || missing.GetN() == 0) return;
    // The mean is the starting guess, and stays the final value when the shell has no search
    // table.
    for (int64_t i : missing) size[i] = sum / static_cast<double>(given);
    const KvShellSearchTable* table = shell ? shell->GetSearchTable() : nullptr;
    if (!table) return;
    std::unordered_map<KvShellVertexHandle, int64_t> indexOf;
    for (int64_t i = 0; i < n; ++i) indexOf.emplace(vertexList[i], i);
    KvArray<KvShellVertexHandle, 16> neighbour;
    // Neighbour means settle geometrically; the cap only guards the loop.
    for (int sweep = 0; sweep < 100000; ++sweep) {
        double change = 0.0;
        // Sizes are updated in place, so later vertices in a sweep already see the new values of
        // earlier ones.
        for (int64_t i : missing) {
            table->GetConnectedVertexList(neighbour, shell, vertexList[i]);
            double s = 0.0;
            int count = 0;
            for (KvShellVertexHandle v : neighbour) {
                const auto it = indexOf.find(v);
                if (it == indexOf.end()) continue;
                s += size[it->second];
                ++count;
            }
            // A vertex without listed neighbours keeps the mean.
            if (count == 0) continue;
            const double old = size[i], fresh = s / count;
            if (old > tol) change = std::fmax(change, std::fabs(1.0 - fresh / old));
            size[i] = fresh;
        }
        // Stops once no gap moved by 0.1 percent or more in a sweep.
        if (change < 0.001) break;
    }
}

// Multiplies the sizes of field vertices near another shell. The lattice only yields polygons that
// may collide and no exact intersection test follows, so vertices of merely close polygons are
// scaled too. Call it after a load, with the shell that the field was built on, since the keys
// must match.
int KvSizeOnVertex::ScaleByIntersection(KvShell* fieldShell, KvShell* intersectionShell, const double& factor) {
    if (!fieldShell || !intersectionShell) return 0;
    KvShellLattice lattice(1);
    lattice.DisablePolygonToCellTable();
    lattice.DisableInsideOutsideInfo();
    if (!lattice.SetDomain(fieldShell, 80000)) return 0;
    KvArray<KvShellVertexHandle> found;
    // Neighbouring polygons share vertices, and a polygon can be a candidate many times. Without
    // this set, a factor of 0.5 on a vertex met twice would give 0.25.
    std::unordered_set<uint32_t> seen;
    KvArray<KvVec3, 16> points;
    KvShellPolygonHandleList candidates;
    for (KvShellPolygonHandle p = intersectionShell->FindNextPolygon(nullptr); p;
         p = intersectionShell->FindNextPolygon(p)) {
        if (!intersectionShell->GetPolygonVertexPositions(points, p) || points.GetN() == 0) continue;
        if (!lattice.MakePossibllyCollidingPolygonList(candidates, points.GetN(), points.GetArray())) continue;
        for (KvShellPolygonHandle c : candidates) {
            int64_t n = 0;
            const KvShellVertexHandle* list = nullptr;
            if (!fieldShell->GetVertexListOfPolygon(n, list, c)) continue;
            for (int64_t i = 0; i < n; ++i)
                if (seen.insert(fieldShell->GetSearchKey(list[i])).second) found.Append(list[i]);
        }
    }
    if (found.GetN() == 0) return 0;
    for (KvShellVertexHandle v : found) {
        double s = 0.0;
        // Vertices without a stored size are left out; the result is 1 as soon as some candidate
        // polygon supplied a vertex.
        if (FindVertexSize(s, v)) vertexSize->UpdateElement(fieldShell->GetSearchKey(v), s * factor);
    }
    return 1;
}

namespace {

// Needs an attached search table, which LoadCrv checks before calling. A shell without usable
// edges gives 0.
double MeanEdgeLength(const KvShell& shell) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    KvShellEdgeHandle edge = nullptr;
    double total = 0.0;
    int64_t n = 0;
    for (KVRESULT ok = table->RewindEdgeIterator(&shell, edge); ok == KVOK && edge;
         ok = table->FindNextEdge(&shell, edge)) {
        KvShellVertexHandle a = nullptr, b = nullptr;
        if (table->GetEdge(&shell, a, b, edge) != KVOK || !a || !b) continue;
        total += shell.GetEdgeLength(a, b);
        ++n;
    }
    return n > 0 ? total / static_cast<double>(n) : 0.0;
}

}  // namespace

// Turns one curvature sample into a size and gives it to the nearest vertex in a box around the
// sample. The sample is dropped if its curvature yields no size or the box holds no vertex.
void KvSizeOnVertex::SetSizeByCurvature(KvShell*, const KvArray<KvShellVertexHandle>&, KvArray<double>& size,
                                        const Kv3dTree<int>& tree, double meanEdge, const KvVec3& position,
                                        double k1, double k2, const double& tolerance, const double& maxSize,
                                        const double& minSize, const double& threshold) {
    double m = 0.0;
    if (!KvCurvatureToSize(m, nullptr, k1, k2, tolerance, threshold, minSize, maxSize)) return;
    const KvVec3 reach(meanEdge, meanEdge, meanEdge);
    KvArray<KvVec3> found;
    KvArray<int> index;
    tree.MakeItemList(&found, &index, nullptr, position - reach, position + reach);
    int64_t best = -1;
    double bestDistance = 0.0;
    for (int64_t i = 0; i < found.GetN(); ++i) {
        // Squared distances rank the vertices just as well and need no square root.
        const double d = (found[i] - position).SquareLength();
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    // When several samples reach the same vertex, the last one read wins. The factor 0.6 matches
    // the limits that LoadCrv passes to StoreSizes.
    if (best >= 0 && index[best] >= 0 && index[best] < size.GetN()) size[index[best]] = 0.6 * m;
}

int KvSizeOnVertex::LoadCrv(const char* fileName, KvShell* s, double scale, const double& tolerance,
                            const double& maxSize, const double& minSize, const double& threshold) {
    if (!s || !s->GetSearchTable()) {
        KvErrorPrintf("KvSizeOnVertex::LoadSrm()\n");
        KvErrorPrintf("  SearchTable must be attached to the shell.\n");
        return 0;
    }
    s->Encache();
    KvCrvReader reader(fileName);
    if (!reader.IsOpen()) return 0;
    // A zero scale would put every vertex at infinity.
    const double divide = std::fabs(scale) > KvTolerance ? scale : 1.0;
    KvArray<KvShellVertexHandle> vertexList;
    KvArray<double> size;
    ListVertices(vertexList, *s);
    ZeroSizes(size, vertexList.GetN());
    Kv3dTree<int> tree;
    // Vertices are divided by the scale to compare with the positions in the file: with scale 10,
    // a vertex at x = 50 is stored at x = 5. The item is the list index, which leads back to the
    // size array.
    for (int64_t i = 0; i < vertexList.GetN(); ++i)
        tree.Add(vertexList[i]->payload.position * (1.0 / divide), static_cast<int>(i));
    const double meanEdge = MeanEdgeLength(*s);
    reader.PrintVariant();
    KvVec3 lo, hi;
    s->GetBoundingBox(lo, hi);
    reader.ReadAll(lo, hi, false, [&](const KvCrvRecord& r) {
        SetSizeByCurvature(s, vertexList, size, tree, meanEdge, r.position, r.k1, r.k2, tolerance, maxSize, minSize,
                           threshold);
    });
    // With minSize 1 and maxSize 10 the stored sizes lie between 0.6 and 6. If no sample reached a
    // vertex, the zeros are raised to the lower limit.
    StoreSizes(s, vertexList, size, vertexList.GetN(), 0.6 * minSize, 0.6 * maxSize);
    return 1;
}

// The caller owns the returned field. On a failed load the unique_ptr deletes it and the result is
// null.
KvSizeOnVertex* KvCreateSizeOnVertexFromCRV(KvShell* shell, const char* fileName, double s, const double& tolerance,
                                            const double& maxSize, const double& minSize, const double& threshold) {
    auto field = std::make_unique<KvSizeOnVertex>();
    if (field->LoadCrv(fileName, shell, s, tolerance, maxSize, minSize, threshold) != 1) return nullptr;
    return field.release();
}
