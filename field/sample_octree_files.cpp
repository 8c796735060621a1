// The two read-only field files: SMP1 (spherical size samples) and OCT (an
// octree whose cell corners carry sizes).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "field/field_files.h"
#include "field/scalar_fields.h"
#include "foundation/printf.h"
#include "foundation/text.h"

namespace {


// The result is never null, so atof, strncmp and the [0] tests below can use it directly.
const char* Text(const KvString& s) { return s.GetText() ? s.GetText() : ""; }

// ---- SMP1 ----

// "P x y z rA sA rB sB" (p in either case); false for any other line and
// for a sample line short of its seven numbers.
bool ReadSampleLine(KvSizeSamplePoint& sample, const KvString& line) {
    KvArray<KvString, 16> w;
    line.SplitIntoWords(w, " \t", ",");
    // The word count is tested first, so w[0] exists when its letter is read. Words after the
    // eighth are ignored.
    if (w.GetN() < 8 || (Text(w[0])[0] != 'P' && Text(w[0])[0] != 'p')) return false;
    double x[7];
    for (int i = 0; i < 7; ++i) x[i] = std::atof(Text(w[i + 1]));
    sample.centre.Set(x[0], x[1], x[2]);
    // Each size stays with its radius when the pairs are swapped: "P 0 0 0 5 2 3 1" gives inner
    // radius 3 with size 1 and outer radius 5 with size 2.
    const bool aInner = x[3] <= x[5];
    sample.innerRadius = aInner ? x[3] : x[5];
    sample.innerSize = aInner ? x[4] : x[6];
    sample.outerRadius = aInner ? x[5] : x[3];
    sample.outerSize = aInner ? x[6] : x[4];
    return true;
}

// ---- OCT ----

constexpr int kOctLineLength = 1022;
// Further words are dropped. The longest record has 9 words, so a line cut to 16 still fails its
// exact word count.
constexpr int kOctWords = 16;
const char* const kOctHeading = "KvSizeOnOctree::Load()\n";

// Upper-cased words of one line, double-quoted words kept whole.
std::vector<std::string> OctWords(const KvString& line) {
    std::string text = Text(line);
    if (text.size() > static_cast<size_t>(kOctLineLength)) text.resize(kOctLineLength);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    // Upper case lets the record keys match in either case.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    KvArray<KvString, 16> w;
    KvSplitIntoStringArray(w, text.c_str(), " \t\r\n", nullptr);
    std::vector<std::string> words;
    for (int64_t i = 0; i < w.GetN() && i < kOctWords; ++i) words.emplace_back(Text(w[i]));
    return words;
}

// Both ints are passed whatever the format uses, so a message may hold at most two %d. The result
// is always false so that callers can return it directly.
bool OctError(const char* format, int a = 0, int b = 0) {
    KvErrorPrintf("%s", kOctHeading);
    KvErrorPrintf(format, a, b);
    return false;
}

// The count n includes the key itself: a B record is the key and six coordinates, so 7.
bool WordCount(const std::vector<std::string>& w, size_t n, const char* message) {
    return w.size() == n || OctError(message, static_cast<int>(w.size()));
}

int Int(const std::string& s) { return std::atoi(s.c_str()); }
double Real(const std::string& s) { return std::atof(s.c_str()); }

// Call ReadRecords, Verify and Resolve in this order: Verify fills the id maps and Resolve turns
// ids into pointers through them. The load cells belong to the reader, so Root() must not be used
// after it is gone; the vertices go straight into the field and outlive it.
class OctReader {
public:
    explicit OctReader(KvSizeOnOctree& field) : field_(field) {}

    bool ReadRecords(std::FILE* f);
    bool Verify();
    bool Resolve();
    const KvSizeOnOctreeLoadCell* Root() const { return root_; }
    const KvVec3& BoxMin() const { return boxMin_; }
    const KvVec3& BoxMax() const { return boxMax_; }
    const KvSizeOnOctreeVertex& Smallest() const { return smallest_; }
    const KvSizeOnOctreeVertex& Largest() const { return largest_; }

private:
    KvSizeOnOctree& field_;
    // Held by pointer so that the addresses kept in cellById_, parent and childCell survive growth
    // of the vector.
    std::vector<std::unique_ptr<KvSizeOnOctreeLoadCell>> cells_;
    std::unordered_map<int, KvSizeOnOctreeVertex*> vertexById_;
    std::unordered_map<int, const KvSizeOnOctreeLoadCell*> cellById_;
    const KvSizeOnOctreeLoadCell* root_ = nullptr;
    KvVec3 boxMin_, boxMax_;
    // The starting sizes are extremes, so that ordinary vertex sizes replace them at the first
    // comparison.
    KvSizeOnOctreeVertex smallest_{0, KvVec3(), 1e32};
    KvSizeOnOctreeVertex largest_{0, KvVec3(), 0.0};

    bool OutsideCell(const std::vector<std::string>& w, KvSizeOnOctreeLoadCell*& cell, bool& end);
    bool InsideCell(const std::vector<std::string>& w, KvSizeOnOctreeLoadCell*& cell);
};

// A reader with two states: while cell is null, lines go to OutsideCell; a C record sets it, and
// lines then go to InsideCell until E clears it. Reading stops at X outside a cell, at the end of
// the file or at the first bad record.
bool OctReader::ReadRecords(std::FILE* f) {
    KvString line;
    KvSizeOnOctreeLoadCell* cell = nullptr;
    bool end = false;
    while (!end && line.Fgets(f)) {
        const std::vector<std::string> w = OctWords(line);
        if (w.empty()) continue;
        if (!(cell ? InsideCell(w, cell) : OutsideCell(w, cell, end))) return false;
    }
    return true;
}

// Handles one record at top level. Unknown keys are skipped without a message.
bool OctReader::OutsideCell(const std::vector<std::string>& w, KvSizeOnOctreeLoadCell*& cell, bool& end) {
    const std::string& key = w[0];
    if (key == "OCT") {
        if (w.size() < 2 || w[1] != "1") return OctError("  Unsupported SizeOnOctree version.\n");
    } else if (key == "B") {
        if (!WordCount(w, 7, "  Number of arguments for B must be 7 (got %d)\n")) return false;
        const KvVec3 a(Real(w[1]), Real(w[2]), Real(w[3])), b(Real(w[4]), Real(w[5]), Real(w[6]));
        // The two corners may come in any order; the tree's box needs min below max.
        boxMin_.Set(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
        boxMax_.Set(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
    } else if (key == "V") {
        if (!WordCount(w, 6, "  Number of arguments for V must be 6 (got %d)\n")) return false;
        auto v = std::make_unique<KvSizeOnOctreeVertex>();
        v->id = Int(w[1]);
        v->pos.Set(Real(w[2]), Real(w[3]), Real(w[4]));
        // The factor 0.6 is applied once here, so a file size of 10 is stored as 6 and
        // KvSizeOnOctree::GetSize applies none.
        v->size = Real(w[5]) * 1.2 * 0.5;
        if (v->size < smallest_.size) smallest_ = *v;
        if (v->size > largest_.size) largest_ = *v;
        // Must follow the two comparisons above, since the move leaves v null.
        field_.vertex.push_back(std::move(v));
    } else if (key == "C") {
        if (!WordCount(w, 7, "  Number of arguments for C must be 7 (got %d)\n")) return false;
        cells_.push_back(std::make_unique<KvSizeOnOctreeLoadCell>());
        cell = cells_.back().get();
        cell->id = Int(w[1]);
        // Words 3 to 5 count towards the required seven but their values are not read.
        cell->parentId = Int(w[2]);
        cell->hasChildren = Int(w[6]) != 0 ? 1 : 0;
    } else if (key == "X") {
        end = true;
    }
    return true;
}

// Inside a cell, V lists eight corner ids instead of defining a vertex, and H lists eight child
// ids. An X here does not end the file, because only OutsideCell knows it.
bool OctReader::InsideCell(const std::vector<std::string>& w, KvSizeOnOctreeLoadCell*& cell) {
    const std::string& key = w[0];
    if (key == "V" || key == "H") {
        const bool corners = key == "V";
        if (!WordCount(w, 9, corners ? "  Number of arguments for V inside C must be 9 (got %d)\n"
                                     : "  Number of arguments for H inside C must be 9 (got %d)\n"))
            return false;
        int* ids = corners ? cell->vertexId : cell->childId;
        for (int i = 0; i < 8; ++i) ids[i] = Int(w[static_cast<size_t>(i) + 1]);
    } else if (key == "E") {
        cell = nullptr;
    }
    return true;
}

// Checks that each record is complete and each id unique, then links corners to vertices. Ids
// start as -1 in the load cell, so a cell without its V line, or a parent without its H line, is
// caught here.
bool OctReader::Verify() {
    KvPrintf("First verification.\n");
    int nRoot = 0;
    for (const auto& c : cells_) {
        for (int i = 0; i < 8; ++i)
            if (c->vertexId[i] == -1) return OctError("  At least one vtId is missing for cell %d\n", c->id);
        // A negative parent id marks the root.
        if (c->parentId < 0) ++nRoot;
        if (c->hasChildren)
            for (int i = 0; i < 8; ++i)
                if (c->childId[i] == -1) return OctError("  At least one chdId is missing for cell %d\n", c->id);
    }
    if (nRoot != 1) return OctError("  The root cell must be defined once, but it is defined %d times.\n", nRoot);
    // emplace reports false in second when the id is already present. This map must be complete
    // before the cell loop, as a cell may name a vertex defined after it.
    for (const auto& v : field_.vertex)
        if (!vertexById_.emplace(v->id, v.get()).second) return OctError("  Vertex %d is defined twice.\n", v->id);
    for (const auto& c : cells_) {
        if (!cellById_.emplace(c->id, c.get()).second) return OctError("  Cell %d is defined twice.\n", c->id);
        for (int i = 0; i < 8; ++i) {
            const auto found = vertexById_.find(c->vertexId[i]);
            if (found == vertexById_.end())
                return OctError("  Vertex ID %d is used by cell %d, but not defined.\n", c->vertexId[i], c->id);
            c->vertexRecord[i] = found->second;
        }
    }
    return true;
}

// Runs after Verify has entered every cell, so parents and children may be named before they are
// defined. It does not compare the two directions; FinalVerificationOfLoadCell does.
bool OctReader::Resolve() {
    KvPrintf("Reconstructoin.\n");
    for (const auto& c : cells_) {
        if (c->parentId < 0) {
            root_ = c.get();
        } else {
            const auto parent = cellById_.find(c->parentId);
            if (parent == cellById_.end())
                return OctError("  Cell %d is referred by cell %d as parent, but not defined.\n", c->parentId, c->id);
            c->parent = parent->second;
        }
        // Child ids given for a cell whose flag is 0 are ignored.
        if (!c->hasChildren) continue;
        for (int i = 0; i < 8; ++i) {
            const auto child = cellById_.find(c->childId[i]);
            if (child == cellById_.end())
                return OctError("  Cell %d is referred by cell %d as child, but not defined.\n", c->childId[i], c->id);
            c->childCell[i] = child->second;
        }
    }
    return true;
}


}  // namespace

// The old samples are dropped before the file is opened, so a failed open or header leaves none.
// The box for the lattice is gathered while reading.
int KvSizeOnSamplePoint::LoadSmp(const char* fileName) {
    sample.clear();
    KvFilePtr f(fileName ? std::fopen(fileName, "r") : nullptr);
    if (!f) return 0;
    KvString tag, cells, fallback;
    // The || chain reads the three header lines in file order and stops at the first that fails.
    // Only the first four characters of the tag are compared.
    if (!tag.Fgets(f.get()) || std::strncmp(Text(tag), "SMP1", 4) != 0 || !cells.Fgets(f.get()) ||
        !fallback.Fgets(f.get()))
        return 0;
    const int nCell = std::atoi(Text(cells));
    defaultSize = std::atof(Text(fallback));
    KvVec3 lo, hi;
    KvString line;
    while (line.Fgets(f.get())) {
        KvSizeSamplePoint s;
        if (!ReadSampleLine(s, line)) continue;
        const KvVec3 r(s.outerRadius, s.outerRadius, s.outerRadius);
        // The first sample seeds the box, so that the initial values of lo and hi do not enlarge
        // it. Spheres at x = 0 with radius 2 and x = 5 with radius 1 then give -2 to 6.
        if (sample.empty()) {
            lo = s.centre - r;
            hi = s.centre + r;
        }
        lo.Set(std::min(lo.x, s.centre.x - r.x), std::min(lo.y, s.centre.y - r.y), std::min(lo.z, s.centre.z - r.z));
        hi.Set(std::max(hi.x, s.centre.x + r.x), std::max(hi.y, s.centre.y + r.y), std::max(hi.z, s.centre.z + r.z));
        sample.push_back(s);
    }
    // Without samples the default size holds everywhere and nothing is indexed.
    if (sample.empty()) return 1;
    return BuildLattice(nCell, lo, hi);
}

// The file is checked in full as load cells before the old tree is deleted. Vertices are added to
// the field already during reading, so a failed load can leave some behind.
int KvSizeOnOctree::Load(const char* fileName) {
    KvFilePtr f(fileName ? std::fopen(fileName, "r") : nullptr);
    if (!f) return 0;
    KvPrintf("Loading Octree.\n");
    OctReader reader(*this);
    if (!reader.ReadRecords(f.get()) || !reader.Verify() || !reader.Resolve()) return 0;
    KvPrintf("Final verification.\n");
    // The root is expected to have no parent. This must pass before BuildRuntimeCell, which
    // follows the child pointers without checking for loops.
    if (!FinalVerificationOfLoadCell(reader.Root(), nullptr)) return 0;
    KvPrintf("Building Runtime Data Structure.\n");
    octree.DeleteTree();
    octree.min = reader.BoxMin();
    octree.max = reader.BoxMax();
    // Owned by the octree and released by DeleteTree.
    octree.root = new KvSizeOnOctreeCell;
    BuildRuntimeCell(octree.root, reader.Root());
    KvPrintf("Verifying Coordinates.\n");
    // Needs the runtime tree, whose boxes follow from halving the B record's box.
    if (!VerifyCoordinate(octree.min, octree.max, octree.root)) return 0;
    KvPrintf("Minimum size=%lf at %s\n", reader.Smallest().size, KvVec3Text(reader.Smallest().pos));
    KvPrintf("Maximum size=%lf at %s\n", reader.Largest().size, KvVec3Text(reader.Largest().pos));
    return 1;
}
