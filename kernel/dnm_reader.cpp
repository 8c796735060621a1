// Assembly files: a tree of named nodes, each with a geometry (a surface
// file, a surface packed into the file, one polygon, or a line shown as a
// thin beam), a placement, animation states and child names. Every node
// becomes a shell of the group, arranged as the same tree.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <numbers>
#include <string>

#include "foundation/constants.h"
#include "foundation/printf.h"
#include "kernel/dnm_node.h"
#include "shell/ext_info.h"
#include "shell/srm.h"

// Turns a text file of keyword lines into a tree of shells in the group. LoadDnm opens the file
// and lets DnmReader collect nodes in memory: lines fill the node opened last, and BuildTree links
// the nodes by child name once the lines are read. Shells are created only when that succeeds,
// parents before children, so a refused file adds none to the group. A packed surface has to come
// before the line that asks for it, and a colour after the polygons it paints.
void JdRotateAxesByAttitude(KvVec3& forward, KvVec3& up, double heading, double pitch, double bank) {
    // The three turns do not commute, so their order matters. For the forward axis, a heading of
    // 90 degrees alone gives (-1, 0, 0), a pitch of 90 degrees alone gives (0, 1, 0), and bank
    // alone changes nothing.
    auto turn = [&](KvVec3 v) {
        const double cb = std::cos(bank), sb = std::sin(bank);
        v = KvVec3(v.x * cb - v.y * sb, v.x * sb + v.y * cb, v.z);
        const double cp = std::cos(-pitch), sp = std::sin(-pitch);
        v = KvVec3(v.x, v.y * cp - v.z * sp, v.z * cp + v.y * sp);
        const double ch = std::cos(heading), sh = std::sin(heading);
        return KvVec3(v.x * ch - v.z * sh, v.y, v.z * ch + v.x * sh);
    };
    forward = turn(KvVec3(0, 0, 1));
    up = turn(KvVec3(0, 1, 0));
}

namespace {

// Half a turn is 32768 units, so 16384 in the file is 90 degrees.
constexpr double kAngleUnit = std::numbers::pi / 32768.0;

// The whole word has to be a finite number: "1.5x", an empty word, "inf" and "nan" fail. out is
// overwritten even then, so callers must look at the result first.
bool Real(const KvString& word, double& out) {
    char* end = nullptr;
    out = std::strtod(word.GetText(), &end);
    return end != word.GetText() && *end == '\0' && std::isfinite(out);
}

// Decimal only, and limited to 32 bits so that the later casts to int lose nothing.
bool Int(const KvString& word, long& out) {
    char* end = nullptr;
    out = std::strtol(word.GetText(), &end, 10);
    return end != word.GetText() && *end == '\0' && out >= INT32_MIN && out <= INT32_MAX;
}

// Three reals from word i on.
bool Vec(const KvArray<KvString, 8>& w, int64_t i, KvVec3& out) {
    double v[3];
    // The word count is tested first, so no word past the end is read. out changes only when all
    // three numbers are good.
    if (w.GetN() < i + 3 || !Real(w[i], v[0]) || !Real(w[i + 1], v[1]) || !Real(w[i + 2], v[2])) return false;
    out = KvVec3(v[0], v[1], v[2]);
    return true;
}

// Three angles in the file's unit from word i on.
bool Angles(const KvArray<KvString, 8>& w, int64_t i, KvAttitude3& out) {
    KvVec3 a;
    if (!Vec(w, i, a)) return false;
    out.Set(a.x * kAngleUnit, a.y * kAngleUnit, a.z * kAngleUnit);
    return true;
}

// A geometry file must lie in the assembly file's folder or below it.
bool IsSafeRelativeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return false;
    size_t start = 0;
    // Checks the name part by part, split at either kind of slash. "a/../b" is refused for its
    // middle part, while "a..b/c" passes because no part is exactly two dots.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// A surface held under its name until FIL lines copy it into their nodes; several nodes may use
// the same one.
struct PackedPart {
    std::string name;
    JdShell shell;
};

class DnmReader {
public:
    // The file is borrowed and closed by LoadDnm. The folder of the path is kept because geometry
    // names are relative to it.
    DnmReader(FILE* file, const char* path) : file_(file) {
        KvString folder, name;
        KvString(path).SeparatePathFile(folder, name);
        folder_ = folder.GetText();
    }

    // false when the file is refused.
    bool Read() {
        while (line_.Fgets(file_)) {
            line_.SplitIntoWords(w_, " \t", nullptr);
            if (w_.GetN() == 0) continue;
            const std::string key = w_[0].GetText();
            // END has two roles: inside a node it closes the node, outside one it ends the
            // reading. A file that simply stops is accepted as well.
            if (key == "END" && !current_) break;
            if (!Line(key)) return false;
        }
        return BuildTree();
    }

    std::list<JdDnmNode>& Nodes() { return nodes_; }

private:
    bool Refuse(const char* what) {
        KvPrintf("%s\n", what);
        return false;
    }

    // Applies one keyword line to the current node. Bad CLA, CLD, FIL, VTX and POS lines refuse
    // the file, while bad DNMVER, STA, COL, CNT and PAX lines are passed over.
    bool Line(const std::string& key) {
        if (key == "DNMVER") {
            long v = 0;
            if (w_.GetN() >= 2 && Int(w_[1], v)) version_ = static_cast<int>(v);
        } else if (key == "PCK") {
            return Packed();
        } else if (key == "SRF" || key == "PLG" || key == "LIN") {
            // A new node takes over as current even if the previous one was not closed by END.
            nodes_.emplace_back();
            current_ = &nodes_.back();
            current_->name = w_.GetN() >= 2 ? w_[1].GetText() : "";
            current_->kind = key == "SRF" ? JdDnmNode::kSrf : key == "PLG" ? JdDnmNode::kPlg : JdDnmNode::kLin;
        } else if (key == "CLA") {
            long c = 0;
            if (!current_ || w_.GetN() < 2 || !Int(w_[1], c)) return Refuse("CLA needs a node and a class number.");
            current_->classId = static_cast<int>(c);
        } else if (key == "STA") {
            State();
        } else if (key == "CLD") {
            if (!current_ || w_.GetN() < 2) return Refuse("CLD needs a node and a child name.");
            current_->childNames.push_back(w_[1].GetText());
        } else if (key == "FIL") {
            return Geometry();
        } else if (key == "VTX") {
            KvVec3 a, b;
            if (!current_ || current_->kind != JdDnmNode::kLin || w_.GetN() != 7 || !Vec(w_, 1, a) || !Vec(w_, 4, b))
                return Refuse("VTX needs a LIN node and two points.");
            Beam(*current_->shell, a, b);
        } else if (key == "NVT") {
            return Polygon();
        } else if (key == "COL") {
            long c = 0;
            if (current_ && w_.GetN() >= 2 && Int(w_[1], c)) {
                KvColor color;
                color.Set15BitGRB(static_cast<unsigned>(c));
                KvShell& shl = current_->shell->shl;
                // Paints the polygons present at this moment; those added by a later line keep
                // their own colour.
                for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
                    shl.SetColorOfPolygon(p, color);
            }
        } else if (key == "POS") {
            if (!current_ || !Vec(w_, 1, current_->position) || !Angles(w_, 4, current_->attitude))
                return Refuse("POS needs a node, a position and three angles.");
        } else if (key == "CNT" || key == "PAX") {
            KvVec3 v;
            if (current_ && Vec(w_, 1, v)) (key == "CNT" ? current_->centre : current_->pivotAxis) = v;
        } else if (key == "END") {
            current_ = nullptr;
        }
        return true;  // DYNAMODEL, NCH, REL and unknown keywords
    }

    // Consumes the next n lines of the file itself, so that Read goes on after the packed surface
    // and does not take its lines for keywords. A malformed header consumes nothing.
    bool Packed() {
        long n = 0;
        if (w_.GetN() < 3 || !Int(w_[2], n)) return true;
        parts_.emplace_back();
        PackedPart& part = parts_.back();
        part.name = w_[1].GetText();
        KvShell plain;
        KvShlExtInfo ext;
        KvShellLoadSrmVariable variable;
        // The loader keeps its state in variable between the begin, line and end calls, so the
        // three must run in this order on the same objects.
        KvShellLoadSrmBegin(plain, ext, variable);
        KvString srm;
        for (long i = 0; i < n && srm.Fgets(file_); ++i) {
            srm.TrimLeadingBlanks();
            KvShellLoadSrmOneLine(plain, ext, variable, srm.GetText());
        }
        KvShellLoadSrmEnd(plain, ext, variable);
        part.shell.ImportKvShell(plain, ext, 0);
        return true;
    }

    void State() {
        JdDnmState s;
        long flag = 0;
        if (!current_ || w_.GetN() < 8 || !Vec(w_, 1, s.position) || !Angles(w_, 4, s.attitude) || !Int(w_[7], flag))
            return;
        // RealizeDnmNode uses the state number as index into the shell's entries, and this limit
        // bounds it. The 65th state is dropped with a message and reading goes on.
        if (static_cast<int>(current_->states.size()) >= kJdDnmMaxState) {
            KvPrintf("Excessive number of state\n");
            return;
        }
        s.flag = flag != 0 ? 1 : 0;
        current_->states.push_back(s);
    }

    bool Geometry() {
        if (!current_ || current_->kind != JdDnmNode::kSrf || w_.GetN() < 2)
            return Refuse("FIL needs an SRF node and a file name.");
        const std::string name = w_[1].GetText();
        current_->fileName = name;
        // Packed surfaces are searched before the disk, and the first with the name wins. The
        // folder rule therefore concerns only names that go to the disk.
        for (PackedPart& part : parts_)
            if (part.name == name) {
                current_->shell->CopyFrom(part.shell);
                return true;
            }
        if (!IsSafeRelativeName(name)) {
            KvPrintf("*Cannot read %s (a geometry file must lie in the assembly file's folder)\n", name.c_str());
            return false;
        }
        const std::string path = folder_ + name;
        if (current_->shell->LoadSrf(path.c_str()) != 1) {
            KvPrintf("*Cannot read %s\n", path.c_str());
            return false;
        }
        return true;
    }

    bool Polygon() {
        long n = 0;
        if (!current_ || current_->kind != JdDnmNode::kPlg || w_.GetN() < 2 || !Int(w_[1], n)) return true;
        KvShell& shl = current_->shell->shl;
        KvArray<KvShellVertexHandle> corners;
        KvString point;
        KvArray<KvString, 8> words;
        // Each point line counts towards n even when it cannot be used. With n = 4 and one
        // unreadable line a triangle results; with two, no polygon is added. Running out of lines
        // refuses the file.
        for (long i = 0; i < n; ++i) {
            if (!point.Fgets(file_)) return Refuse("Error during reading polygon node.");
            point.SplitIntoWords(words, " \t", nullptr);
            KvVec3 p;
            if (words.GetN() > 3 && Vec(words, 1, p))
                if (KvShellVertexHandle v = shl.AddVertex(p)) corners.Append(v);
        }
        // The polygon is made of the points that were read.
        if (corners.GetN() >= 3) shl.AddPolygon(corners.GetN(), corners.GetArray());
        return true;
    }

    // Builds a box with a square section around the line from p1 to p2. Half the width is a 25th
    // of the length, so a line of length 50 gets a section of 4 by 4.
    static void Beam(JdShell& s, const KvVec3& p1, const KvVec3& p2) {
        KvVec3 d = p2 - p1;
        const double length = d.Length();
        d.Normalize();
        KvVec3 u = d.GetArbitraryPerpendicularVector();
        u.Normalize();
        const KvVec3 w = d.Cross(u);
        const KvVec3 a = w * (length / 25.0), b = u * (length / 25.0);
        KvShellVertexHandle A[4], B[4];
        // The same k at both ends lies on one long edge of the box, which the side table relies
        // on.
        const KvVec3 offset[4] = {b + a, b - a, -b - a, -b + a};
        for (int k = 0; k < 4; ++k) A[k] = s.shl.AddVertex(p1 + offset[k]);
        for (int k = 0; k < 4; ++k) B[k] = s.shl.AddVertex(p2 + offset[k]);
        struct Side {
            KvShellVertexHandle v[4];
            KvVec3 normal;
        };
        // Each corner order turns right-handed around the normal beside it. The two ends run in
        // opposite directions for that reason; changing an order without its normal would make
        // them disagree.
        const Side sides[6] = {{{A[0], A[1], A[2], A[3]}, -d}, {{B[3], B[2], B[1], B[0]}, d},
                               {{A[1], A[0], B[0], B[1]}, u},  {{A[2], A[1], B[1], B[2]}, -w},
                               {{A[3], A[2], B[2], B[3]}, -u}, {{A[0], A[3], B[3], B[0]}, w}};
        for (const Side& side : sides) {
            KvShellPolygonHandle p = s.shl.AddPolygon(4, side.v);
            if (!p) continue;
            s.shl.SetColorOfPolygon(p, KvWhiteColor());
            s.shl.SetNormalOfPolygon(p, side.normal);
        }
    }

    bool BuildTree() {
        for (JdDnmNode& node : nodes_)
            for (const std::string& child : node.childNames) {
                JdDnmNode* found = nullptr;
                // The first node with the name wins, so a later one with the same name cannot be
                // reached as a child.
                for (JdDnmNode& other : nodes_)
                    if (other.name == child) {
                        found = &other;
                        break;
                    }
                if (!found) {
                    KvPrintf("Couldn't construct the dnm tree structure.\n");
                    KvPrintf("  Unfound=%s\n", child.c_str());
                    return false;
                }
                // A single parent makes the links a tree, so no node is realised twice. Naming the
                // same child twice in one node is refused here too.
                if (found->parent) return Refuse("A node has more than one parent.");
                found->parent = &node;
                node.children.push_back(found);
            }
        // Without a version number other than 0, nodes that nobody names hang below the first
        // node. If A names B and C stands alone, C becomes a child of A. The cycle test comes
        // afterwards and covers these links too.
        if (version_ == 0 && !nodes_.empty()) {
            JdDnmNode& root = nodes_.front();
            for (auto it = std::next(nodes_.begin()); it != nodes_.end(); ++it)
                if (!it->parent) {
                    it->parent = &root;
                    root.children.push_back(&*it);
                }
        }
        return !Cyclic();
    }

    // A chain of child names that comes back to itself has no root: none of
    // its nodes would ever be realised, or realisation would not end.
    bool Cyclic() {
        for (JdDnmNode& node : nodes_) {
            size_t steps = 0;
            // A chain without a cycle has fewer steps than there are nodes: with three nodes at
            // most 2. Reaching a fourth step proves a cycle. Refuse returns false, hence the
            // negation.
            for (const JdDnmNode* up = node.parent; up; up = up->parent)
                if (++steps > nodes_.size()) return !Refuse("The dnm tree structure has a cycle.");
        }
        return false;
    }

    FILE* file_;
    std::string folder_;
    KvString line_;
    KvArray<KvString, 8> w_;
    // A list does not move its elements when it grows, so current_ and the parent and child
    // pointers stay valid.
    std::list<JdDnmNode> nodes_;
    std::list<PackedPart> parts_;
    JdDnmNode* current_ = nullptr;
    int version_ = 0;
};

}  // namespace

// Returns 0 when the file cannot be opened or is refused. The file name of the group changes only
// after success, and a file without nodes counts as success.
int JdShellGroup::LoadDnm(const char* path) {
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return 0;
    DnmReader reader(file, path);
    const bool read = reader.Read();
    std::fclose(file);
    if (!read) return 0;
    for (const JdDnmNode& node : reader.Nodes())
        if (!node.parent) RealizeDnmNode(node, nullptr);
    fileName = path;
    return 1;
}

// Creates the shell of one node and then those of its children. The recursion ends because
// BuildTree has refused cycles.
int JdShellGroup::RealizeDnmNode(const JdDnmNode& node, JdShellHandle parent) {
    JdShellHandle shell = CreateShell(parent);
    JdShell& s = *shell;
    s.CopyFrom(*node.shell);
    SetFileName(shell, node.fileName.c_str());
    JdShellDynamicModel& m = s.dynamicModel;
    m.first = node.classId;
    m.name = node.name;
    s.shl.Encache();
    node.shell->shl.Encache();
    m.point[0] = node.position;
    JdRotateAxesByAttitude(m.point[1], m.point[2], node.attitude.heading, node.attitude.pitch, node.attitude.bank);
    m.point[3] = node.centre;
    m.point[4] = node.pivotAxis;
    m.nEntry = static_cast<int32_t>(node.states.size());
    for (size_t i = 0; i < node.states.size(); ++i) {
        const JdDnmState& st = node.states[i];
        JdShellDynamicModelEntry& e = m.entry[i];
        e.value = st.flag;
        e.vector[0] = st.position;
        JdRotateAxesByAttitude(e.vector[1], e.vector[2], st.attitude.heading, st.attitude.pitch, st.attitude.bank);
    }
    // The children come last because they need this shell as their parent.
    for (const JdDnmNode* child : node.children) RealizeDnmNode(*child, shell);
    return 1;
}
