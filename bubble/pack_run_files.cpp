// The packing stage's EBI, BPP, BIF and normals files.
#include "bubble/pack_run_files.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bubble/pack_file_words.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/constants.h"
#include "foundation/intersection.h"
#include "foundation/kd_tree.h"
#include "foundation/output_file.h"
#include "foundation/printf.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

using Words = std::vector<std::string_view>;

// Lines of a text file the readers walk, split on blanks, tabs and commas.
class LineReader {
public:
    // A null name is treated like a file that cannot be opened, so callers need only ask Opened,
    // and have to do so before calling Next.
    explicit LineReader(const char* fileName) : file_(fileName ? std::fopen(fileName, "r") : nullptr) {}
    ~LineReader() {
        if (file_) std::fclose(file_);
    }
    // The destructor closes the file, so a copy would close the same one twice.
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool Opened() const { return file_ != nullptr; }
    FILE* File() const { return file_; }
    // The words are views and not copies; they are used up before the next call reads another line
    // into the same string.
    bool Next(Words& words) {
        if (!line_.Fgets(file_)) return false;
        kvpackfile::SplitLine(words, line_, " \t,");
        return true;
    }

private:
    FILE* file_;
    KvString line_;
};

// A text file written through a temporary one: complete or not there.
class TextWriter {
public:
    // A null name leaves the writer unopened. Nothing may be printed unless Opened returns true,
    // since Printf does not test for it.
    explicit TextWriter(const char* fileName) { opened_ = fileName && out_.Open(fileName); }
    bool Opened() const { return opened_; }
    // The format is argument 2 and the values start at 3 because the hidden object pointer counts
    // as argument 1. The compiler can then check each call's values against its format.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, format);
        // A failed print is recorded in the output file and not reported to the caller, so a save
        // routine can print line after line and look only at the result of Commit.
        if (std::vfprintf(out_.GetFile(), format, ap) < 0) out_.Fail();
        va_end(ap);
    }
    int Commit() { return out_.Commit() ? 1 : 0; }

private:
    KvOutputFile out_;
    bool opened_ = false;
};

void PrintPoint(TextWriter& out, const KvVec3& p, const char* end) { out.Printf("%lf %lf %lf%s", p.x, p.y, p.z, end); }

// Moves a point by the tolerance along all three axes at once. Signs of -1 and 1 give the opposite
// corners of a small search box around it.
KvVec3 BoxCorner(const KvVec3& p, double sign) {
    const double t = sign * KvTolerance;
    return p + KvVec3(t, t, t);
}

// The boundary vertices on an edge that only one polygon uses, found by
// position within the tolerance.
class OpenBorderVertices {
public:
    // Without a search table the tree stays empty, FindOne finds nothing, and the lines of an EBI
    // file place no bubbles.
    explicit OpenBorderVertices(const KvBubbleStore& store) {
        const KvShellSearchTable* table = store.shell.GetSearchTable();
        if (!table) return;
        KvArray<KvShellVertexHandle, 16> connected;
        for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v)) {
            table->GetConnectedVertexList(connected, &store.shell, v);
            for (KvShellVertexHandle w : connected)
                if (table->GetNumPolygonUsingEdge(&store.shell, v, w) == 1) {
                    // One open edge is enough. The break keeps the vertex from being entered once
                    // for each of its open edges, which would make FindOne see several hits and
                    // return null.
                    tree_.Add(v->payload.position, v);
                    break;
                }
        }
    }
    // The one vertex near p; null when none or several are.
    KvShellVertexHandle FindOne(const KvVec3& p) const {
        // The result array is reused between calls, so it is emptied first. As it is changed
        // inside a const method, one object must not be searched from two threads at once.
        found_.Set(0, nullptr);
        tree_.MakeItemList(nullptr, &found_, nullptr, BoxCorner(p, -1.0), BoxCorner(p, 1.0));
        return found_.GetN() == 1 ? found_[0] : nullptr;
    }

private:
    Kv3dTree<KvShellVertexHandle> tree_;
    mutable KvArray<KvShellVertexHandle, 4> found_;
};

// Shared by all the loaders here. The link has to fit the kind: the edge for an edge bubble, the
// vertex for a node bubble, the face for a face bubble and null for a free one. Null comes back
// when the store creates no bubble.
KvBubble* NewFixedBubble(KvBubbleStore& store, int bubbleType, const KvVec3& position, uint32_t kind, void* link) {
    KvBubble* bubble = store.CreateBubble(bubbleType);
    if (!bubble) return nullptr;
    bubble->position = position;
    bubble->boundaryLink = link;
    bubble->SetKind(kind);
    bubble->SetFixed(true);
    return bubble;
}

// "E" bubble, first end, second end: an edge bubble on the boundary edge
// between the two ends, whose const edge then takes no bubbles of its own.
void LoadEbiEdgeLine(KvBubbleStore& store, const OpenBorderVertices& border, const Words& words, int bubbleType) {
    double p[3], a[3], b[3];
    // The letter and three points make ten words, which is what KvPackRunSaveEbi writes for an
    // edge. A shorter line or one with an unreadable point is skipped without a message.
    if (words.size() < 10 || !kvpackfile::ParsePoint(words, 1, p) || !kvpackfile::ParsePoint(words, 4, a) ||
        !kvpackfile::ParsePoint(words, 7, b))
        return;
    // Only the first end is looked up among the border vertices. The second is then sought among
    // the vertices connected to it, so the pair is known to be joined by an edge of the shell.
    const KvShellVertexHandle v = border.FindOne(KvVec3(a[0], a[1], a[2]));
    const KvShellSearchTable* table = store.shell.GetSearchTable();
    if (!v || !table) return;
    KvArray<KvShellVertexHandle, 16> connected;
    table->GetConnectedVertexList(connected, &store.shell, v);
    const KvVec3 second(b[0], b[1], b[2]);
    for (KvShellVertexHandle w : connected) {
        // Compared within the tolerance and not exactly, because the file holds coordinates
        // printed with six decimals.
        if ((w->payload.position - second).Length() >= KvTolerance) continue;
        KvBubbleEdge* edge = store.GetEdge(store.FindEdge(v, w));
        if (!edge) return;
        // The group is marked before the bubble is made, and several lines may mark the same
        // group, each adding its own bubble.
        if (edge->edgeGroup) {
            edge->edgeGroup->noBubble = 0;
            edge->edgeGroup->edgeBubblesGiven = 1;
        }
        NewFixedBubble(store, bubbleType, KvVec3(p[0], p[1], p[2]), KV_BUBBLE_EDGE, edge);
        return;
    }
}

// "N" position: a node bubble on the border vertex there, at the file's
// position. A vertex that has its node bubble keeps it.
void LoadEbiNodeLine(KvBubbleStore& store, const OpenBorderVertices& border, const Words& words, int bubbleType) {
    double p[3];
    if (words.size() < 4 || !kvpackfile::ParsePoint(words, 1, p)) return;
    const KvVec3 position(p[0], p[1], p[2]);
    KvBubbleVertex* vertex = store.shell.GetVertex(border.FindOne(position));
    // The check on nodeBubble also settles duplicates within the file: the first line for a vertex
    // places the bubble and later ones are ignored.
    if (!vertex || vertex->nodeBubble) return;
    vertex->nodeBubble = NewFixedBubble(store, bubbleType, position, KV_BUBBLE_NODE, vertex);
}

// ---- pre-placement ----

class BppReader {
public:
    BppReader(KvBubbleStore& store, int bubbleType) : store_(store), bubbleType_(bubbleType) {
        // The table is sized to a quarter of the number of const edges; the added 1 keeps it above
        // zero when there are none.
        constEdges_.Resize(store.constEdgeList.GetN() / 4 + 1);
        // When two const edges share an id, the first in the list is kept, so a line's id leads to
        // exactly one of them.
        for (auto* it = store.constEdgeList.first; it; it = it->next)
            if (!constEdges_.FindElement(static_cast<uint32_t>(it->payload.id)))
                constEdges_.AddElement(static_cast<uint32_t>(it->payload.id), &it->payload);
        // The lattice has to be ready before the first line is read, since FaceBubble searches it.
        store.PrepareShellLattice(80000);
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
            const KvBubbleFace* face = store.shell.GetPolygon(p);
            // Every polygon's scratch value is overwritten with its face group id, or -1 without a
            // face. Nothing else may use the scratch values while the lines are being read.
            p->payload.Scratch() = face ? face->faceGroupId : -1;
        }
    }

    void Line(const Words& words) {
        int32_t id = 0;
        double p[3];
        // A line is a letter, an id and a point, five words in all. The id has to be readable even
        // on an "I" line, which makes no use of it. The test for an empty first word protects the
        // access to its first letter below.
        if (words.size() < 5 || words[0].empty() || !kvpackfile::ParseInt32(words[1], id) ||
            !kvpackfile::ParsePoint(words, 2, p))
            return;
        const KvVec3 position(p[0], p[1], p[2]);
        switch (words[0][0]) {
            case 'E':
                // A point that cannot be placed is reported and the reading goes on, so one bad
                // line does not stop the rest of the file.
                if (!EdgeBubble(id, position)) Failed("Edge", "ceId", id, position);
                break;
            case 'F':
                if (!FaceBubble(id, position)) Failed("Face", "fgId", id, position);
                break;
            case 'I':
                NewFixedBubble(store_, bubbleType_, position, KV_BUBBLE_FREE, nullptr);
                break;
            default:
                break;
        }
    }

private:
    static void Failed(const char* kind, const char* idName, int32_t id, const KvVec3& p) {
        char text[1024];
        std::snprintf(text, sizeof text, "%10.6lf %10.6lf %10.6lf", p.x, p.y, p.z);
        KvPrintf("%s Bubble Failed (%s=%d pos=%s)\n", kind, idName, id, text);
    }

    // The point of the const edge nearest to the position: piece ends
    // first, then the foot on the piece when it lies between them.
    bool EdgeBubble(int32_t id, const KvVec3& position) {
        const KvBubbleEdgeGroup* group = constEdges_.FindElement(static_cast<uint32_t>(id));
        if (!group) return false;
        double best = 1e64;
        KvBubbleEdge* bestEdge = nullptr;
        KvVec3 bestPoint;
        auto consider = [&](const KvVec3& q, KvBubbleEdge* edge) {
            // Only a strictly smaller distance replaces the best one. Where two pieces share an
            // end, the bubble is therefore linked to the piece that comes first in the chain.
            const double d = (q - position).Length();
            if (d < best) {
                best = d;
                bestPoint = q;
                bestEdge = edge;
            }
        };
        for (KvListItem<KvBubbleEdge>* item : group->edgeChain) {
            KvBubbleEdge* edge = store_.GetEdge(item);
            if (!edge) continue;
            const KvVec3& a = edge->vertex0->payload.position;
            const KvVec3& b = edge->vertex1->payload.position;
            consider(a, edge);
            consider(b, edge);
            KvVec3 foot;
            // The foot lies on the infinite line, so it counts only when it falls between the
            // ends. For a piece from (0,0,0) to (10,0,0) and the position (4,3,0), the first end
            // is 5 away and the second about 6.7, but the foot (4,0,0) is 3 away and wins.
            if (KvGetNearestPointOnLine3(foot, a, b, position) && KvCheckInBetween3(foot, a, b)) consider(foot, edge);
        }
        // The bubble is put at the nearest point found, not at the position in the file. A chain
        // without usable pieces leaves bestEdge null, and the line is reported as failed.
        return bestEdge && NewFixedBubble(store_, bubbleType_, bestPoint, KV_BUBBLE_EDGE, bestEdge);
    }

    bool FaceBubble(int32_t id, const KvVec3& position) {
        const KvShellLattice* lattice = store_.GetShellLattice();
        if (!lattice) return false;
        double distance = 0.0;
        KvVec3 nearest;
        KvBubbleFace* face = store_.shell.GetPolygon(lattice->FindNearestPolygon(distance, nearest, position, 1, id));
        // As with edges, the bubble sits on the nearest surface point and not at the position
        // read.
        return face && NewFixedBubble(store_, bubbleType_, nearest, KV_BUBBLE_FACE, face);
    }

    KvBubbleStore& store_;
    int bubbleType_;
    KvHashTable<KvBubbleEdgeGroup*> constEdges_{16};
};

// Only feeds the progress display, so 0 serves for any failure. After the seek to the end the file
// is rewound, otherwise the reader would find no lines.
int64_t FileSize(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(file);
    std::rewind(file);
    return size > 0 ? size : 0;
}

// The normal of a boundary vertex that carries no bubble: the normalised
// sum of its polygons' normals; false when the search table does not know
// the vertex.
bool VertexNormal(KvVec3& sum, const KvBubbleShell& shell, KvShellVertexHandle v) {
    // On a false result the vector is left as the caller passed it, which is why both callers then
    // reset it. The sum is returned at its full length; PrintNormal brings it to length one.
    const KvShellSearchTable* table = shell.GetSearchTable();
    int64_t n = 0;
    KvShellPolygonView polygons;
    if (!table || !table->FindPolygonListByVertex(n, polygons, &shell, v)) return false;
    sum = KvVec3();
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 normal;
        // A polygon whose normal cannot be computed is left out of the sum instead of spoiling it.
        if (shell.ComputeNormalOfPolygon(normal, polygons[i])) sum += normal;
    }
    return true;
}

void PrintNormal(TextWriter& out, KvVec3 n, const char* tail) {
    // A vanishing vector has no direction and cannot be normalised, so a marker line is written in
    // its place, without the tail. The line is still needed because readers can match normals only
    // by their order. A vector of (0,0,2) is printed as 0, 0 and 1.
    if (n.Length() <= KvTolerance) {
        out.Printf("E E E\n");
        return;
    }
    n.Normalize();
    out.Printf("%10.6lf %10.6lf %10.6lf%s\n", n.x, n.y, n.z, tail);
}

}  // namespace

int KvPackRunSaveEbi(KvBubbleStore& store, const char* fileName) {
    TextWriter out(fileName);
    if (!out.Opened()) return 0;
    // Dead bubbles stay in the list and are skipped. Bubbles on neither an edge nor a node are
    // left out, so the file holds just the two line kinds that KvPackRunLoadEbi reads.
    for (auto* it = store.bubbleList.first; it; it = it->next) {
        const KvBubble& bubble = it->payload;
        if (!bubble.IsAlive()) continue;
        if (const KvBubbleEdge* edge = bubble.GetEdge()) {
            out.Printf("E ");
            PrintPoint(out, bubble.position, " ");
            PrintPoint(out, edge->vertex0->payload.position, " ");
            PrintPoint(out, edge->vertex1->payload.position, "\n");
        } else if (bubble.GetNodeVertex()) {
            out.Printf("N ");
            PrintPoint(out, bubble.position, "\n");
        }
    }
    return out.Commit();
}

int KvPackRunLoadEbi(KvBubbleStore& store, const char* fileName, int bubbleType) {
    LineReader in(fileName);
    if (!in.Opened()) return 0;
    // Built once for the whole file, as it walks every vertex of the boundary.
    const OpenBorderVertices border(store);
    Words words;
    while (in.Next(words)) {
        if (words.empty() || words[0].empty()) continue;
        if (words[0][0] == 'E')
            LoadEbiEdgeLine(store, border, words, bubbleType);
        else if (words[0][0] == 'N')
            LoadEbiNodeLine(store, border, words, bubbleType);
    }
    return 1;
}

int KvPackRunLoadBpp(KvBubbleStore& store, const char* fileName, int bubbleType) {
    LineReader in(fileName);
    if (!in.Opened()) return 0;
    KvProgressCounter progress;
    // The total is taken before the first line is read; the loop then reports the position in the
    // file after each line.
    progress.Begin(FileSize(in.File()));
    BppReader reader(store, bubbleType);
    Words words;
    while (in.Next(words)) {
        progress.Show(std::ftell(in.File()));
        reader.Line(words);
    }
    progress.End();
    return 1;
}

int KvPackRunSaveBif(KvBubbleStore& store, const char* fileName, const KvTensorField* field) {
    TextWriter out(fileName);
    if (!out.Opened()) return 0;
    // Without a field the bubbles count as isotropic and are written with one size only.
    const bool isotropic = !field || field->IsIsotropic() == 1;
    KvHashTable<const KvBubbleVertexTracking*> tracking(store.GetNumBubble() / 4 + 1);
    for (auto* it = store.vertexTrackingList.first; it; it = it->next)
        tracking.AddElement(it->payload.bubbleKey, &it->payload);
    static const char* const kKind[4] = {" R", " N", " E", " F"};
    for (auto* it = store.bubbleList.first; it; it = it->next) {
        const KvBubble& bubble = it->payload;
        if (!bubble.IsAlive()) continue;
        const KvVec3& p = bubble.position;
        if (isotropic) {
            out.Printf("IB %lf %lf %lf %lf", p.x, p.y, p.z, bubble.size[0]);
        } else {
            KvMatrix3x3 m;
            bubble.GetScaledAxes(m);
            out.Printf("AB %lf %lf %lf", p.x, p.y, p.z);
            // Writes one axis after another by stepping through the matrix in threes: for c = 1
            // the entries are 1, 4 and 7.
            for (int c = 0; c < 3; ++c) out.Printf(" %lf %lf %lf", m.m[c], m.m[3 + c], m.m[6 + c]);
        }
        const KvBubbleVertexTracking* record = tracking.FindElement(bubble.key);
        // The kind is used as an index into the four words above, so a value outside 0 to 3 writes
        // no letter, just like a bubble without a tracking record.
        if (record && record->kind >= 0 && record->kind <= 3) out.Printf("%s", kKind[record->kind]);
        out.Printf("\n");
    }
    return out.Commit();
}

int KvPackRunSaveNormal(KvBubbleStore& store, const char* fileName) {
    TextWriter out(fileName);
    if (!out.Opened()) return 0;
    for (auto* it = store.bubbleList.first; it; it = it->next) {
        const KvBubble& bubble = it->payload;
        if (!bubble.IsAlive()) continue;
        KvVec3 n;
        // A recorded normal takes precedence and is written without a tail. Only bubbles missing
        // from the table go on to the fallback below.
        if (store.boundaryNormalTable.FindElement(bubble.key, &n)) {
            PrintNormal(out, n, "");
            continue;
        }
        // A node bubble added after the normals were recorded takes its
        // vertex's normal, as a vertex without a bubble does.
        const KvBubbleVertex* on = bubble.GetNodeVertex();
        // Bubbles that are not on a node, and nodes the search table does not know, get a zero
        // vector and so end up as a marker line.
        if (!on || !VertexNormal(n, store.shell, on->handle)) n = KvVec3();
        PrintNormal(out, n, on ? " e" : "");
    }
    // One line for every vertex the surface output writes, in its order.
    const KvBubbleShell& shell = store.shell;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvBubbleVertex* vertex = shell.GetVertex(v);
        // A vertex with a node bubble is passed over, since its bubble is dealt with in the first
        // loop and a second line would shift all that follow.
        if (vertex && vertex->nodeBubble) continue;
        KvVec3 sum;
        if (!VertexNormal(sum, shell, v)) sum = KvVec3();
        PrintNormal(out, sum, " e");
    }
    return out.Commit();
}
