// The packing stage's files: the surface as SRM, STL or MS3 (nodes,
// elements, tracking, const edges, constrained nodes and face groups), and
// the universal mesh, face-group and bubble-diameter files.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "bubble/pack_run_steps.h"
#include "foundation/printf.h"
#include "kernel/unv_records.h"
#include "meshio/mesh_file.h"
#include "meshio/unv_records.h"
#include "shell/ext_info.h"
#include "shell/srm.h"

namespace {

// Output nodes: every bubble in store order, then every boundary vertex
// that carries none, in shell order.
class NodeNumbering {
public:
    // Two passes over the store share one counter. With three bubbles, the first sitting on vertex
    // A, and a further vertex B that has no bubble, the bubbles get 0, 1 and 2, A is entered under
    // 0 as well, and B gets 3. The writers depend on bubbles coming first, so a change of order
    // here changes the node numbers in the files.
    explicit NodeNumbering(KvBubbleStore& store) {
        for (auto* it = store.bubbleList.first; it; it = it->next) {
            const KvBubble& bubble = it->payload;
            byBubble_.emplace(&bubble, Add(bubble.position));
            if (const KvBubbleVertex* vertex = bubble.GetNodeVertex()) byVertex_.emplace(vertex->handle, Last());
        }
        for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v)) {
            const KvBubbleVertex* vertex = store.shell.GetVertex(v);
            // A vertex whose bubble was numbered above must not be numbered twice. A vertex with
            // no KvBubbleVertex record still gets a number, since polygons may refer to it.
            if (vertex && vertex->nodeBubble) continue;
            byVertex_.emplace(v, Add(v->payload.position));
        }
    }
    const std::vector<KvVec3>& Positions() const { return positions_; }
    // Both lookups give zero-based numbers and leave n as it was when the key is unknown. The
    // callers decide whether that ends the file or just skips the entry.
    bool OfVertex(int64_t& n, KvShellVertexHandle v) const { return Find(n, byVertex_, v); }
    bool OfBubble(int64_t& n, const KvBubble* b) const { return Find(n, byBubble_, b); }

private:
    using Map = std::unordered_map<const void*, int64_t>;
    int64_t Add(const KvVec3& p) {
        positions_.push_back(p);
        return Last();
    }
    int64_t Last() const { return static_cast<int64_t>(positions_.size()) - 1; }
    // Keys are addresses of bubbles and vertices, so a numbering is valid only while the store
    // neither removes nor reallocates them.
    static bool Find(int64_t& n, const Map& map, const void* key) {
        const auto it = map.find(key);
        if (it == map.end()) return false;
        n = it->second;
        return true;
    }
    // The index in this vector is the node number, so the order of insertion must stay the order
    // of writing.
    std::vector<KvVec3> positions_;
    Map byVertex_;
    Map byBubble_;
};

// The store's lists as the node writers need them, cleared again on every
// way out.
class WriterLists {
public:
    // The mesh writers construct this before NodeNumbering, so the cleanup of the bubble list is
    // over before addresses from that list become keys.
    explicit WriterLists(KvBubbleStore& store) : store_(store) {
        store.CleanUpDeletedBubble();
        store.Encache();
        store.MakeFaceBubbleList();
        store.MakeEdgeBubbleList();
    }
    // Runs on the early returns of the writers too, which is why they can leave at any failed step
    // without clearing the lists themselves. The lists go in the reverse order of their making.
    ~WriterLists() {
        store_.ClearEdgeBubbleList();
        store_.ClearFaceBubbleList();
    }
    // A copy would clear the same store's lists a second time, possibly while the first object
    // still needs them.
    WriterLists(const WriterLists&) = delete;
    WriterLists& operator=(const WriterLists&) = delete;

private:
    KvBubbleStore& store_;
};

// Takes the place of Close() when a writer gives up halfway. It returns 0, the writers' failure
// result, so a caller can report, abandon and leave in one return statement.
int Fail(KvMeshFileWriter& out, const char* message) {
    KvErrorPrintf("%s", message);
    out.Abandon();
    return 0;
}

const char* const kNoVertexNode1 = "Internal Error.  Vertex to SrmVtId Mapping is not found (1).\n";

int64_t CornerCount(const KvShell& shell, KvShellPolygonHandle p) { return shell.GetNumVertexOfPolygon(p); }

// Numbers after a keyword, `perLine` to a line.
void WriteNumberLines(KvMeshFileWriter& out, const char* keyword, int32_t id, const std::vector<int64_t>& numbers,
                      size_t perLine) {
    // The line break is written before each line but the first, and once more after the loop.
    // Twenty numbers at 16 to a line give two lines, one of 16 and one of 4, both starting with
    // the keyword and id. An empty vector writes nothing, not even the keyword.
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i % perLine == 0) {
            if (i > 0) out.Puts("\n");
            out.Printf("%s %d", keyword, id);
        }
        out.Printf(" %lld", static_cast<long long>(numbers[i]));
    }
    if (!numbers.empty()) out.Puts("\n");
}

// Besides writing the polygons it fills faceGroups with pairs of group id and element number,
// which WriteMs3FaceGroups turns into lines at the end of the file. False means a corner had no
// node number, and the caller then abandons the file.
bool WriteMs3Polygons(KvMeshFileWriter& out, KvBubbleStore& store, const NodeNumbering& nodes,
                      std::vector<std::pair<int32_t, int64_t>>& faceGroups) {
    KvPrintf("Writing Polygons.\n");
    KvShell& shell = store.shell;
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    int64_t element = 0;
    bool reported = false;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        progress.Increment();
        const int64_t n = CornerCount(shell, p);
        // Polygons with other corner counts are left out and use up no element number, so numbers
        // in the group lines count the D and Q lines from 0.
        if (n != 3 && n != 4) continue;
        out.Puts(n == 3 ? "D " : "Q ");
        const KvShellVertexHandle* corners = shell.GetVertexListOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) {
            int64_t node = 0;
            if (!nodes.OfVertex(node, corners[i])) return false;
            out.Printf(" %lld", static_cast<long long>(node));
        }
        out.Puts("\n");
        const KvBubbleFace* face = store.shell.GetPolygon(p);
        if (!face) {
            // Said once per file however many polygons lack the record. Such a polygon is still
            // written and still counts as an element, but joins no face group.
            if (!reported) KvErrorPrintf("At least one polygon doesn't have KvBubbleFace attached.\n");
            reported = true;
        } else if (face->faceGroupId >= 0) {
            // A negative group id means no group.
            faceGroups.emplace_back(face->faceGroupId, element);
        }
        ++element;
    }
    progress.End();
    return true;
}

bool WriteMs3Tracking(KvMeshFileWriter& out, KvBubbleStore& store, const NodeNumbering& nodes) {
    KvPrintf("Writing Vertex Tracking.\n");
    for (const auto* it = store.vertexTrackingList.first; it; it = it->next) {
        const KvBubbleVertexTracking& record = it->payload;
        // Records hold a key, not a pointer, so one whose bubble can no longer be found is passed
        // over. A node bubble that is found but has no number is an error and stops the file.
        const KvBubble* bubble = store.bubbleKeyTable.FindElement(record.bubbleKey);
        if (!bubble || bubble->GetKind() != KV_BUBBLE_NODE) continue;
        int64_t node = 0;
        if (!nodes.OfBubble(node, bubble)) return false;
        const long long n = node;
        // The kind picks the keyword and how many ids follow the node: two for kind 2, one for
        // kinds 1 and 3. Any other kind writes no line.
        if (record.kind == 1) out.Printf("YN %lld %d\n", n, record.id0);
        if (record.kind == 2) out.Printf("YE %lld %d %d\n", n, record.id0, record.id1);
        if (record.kind == 3) out.Printf("YF %lld %d\n", n, record.id0);
    }
    return true;
}

// Each line holds up to 32 nodes; a continuation line starts again from
// the node the line before ended with.
bool WriteMs3ConstEdges(KvMeshFileWriter& out, KvBubbleStore& store, const NodeNumbering& nodes) {
    KvPrintf("Wrinting Constrained Edges.\n");
    // Must come before the loop, because the GE lines print group.id and the lines of a long edge
    // are tied together by that id alone.
    store.AssignUniqueConstEdgeId();
    for (const auto* it = store.constEdgeList.first; it; it = it->next) {
        const KvBubbleEdgeGroup& group = it->payload;
        std::vector<int64_t> list;
        for (KvShellVertexHandle v : group.vertexList) {
            int64_t node = 0;
            if (!nodes.OfVertex(node, v)) return false;
            list.push_back(node);
        }
        if (list.empty()) continue;
        // A loop is closed by repeating its first node, so A B C is written as A B C A.
        if (group.isLoop == 1) list.push_back(list.front());
        // With 40 entries the first line holds entries 0 to 31, and the second repeats entry 31
        // and goes on with 32 to 39. Exactly 32 entries end after one line, since the test for the
        // end comes before the next start.
        for (size_t start = 0;; start += 32) {
            out.Printf("GE %d", group.id);
            if (start > 0) out.Printf(" %lld", static_cast<long long>(list[start - 1]));
            const size_t end = std::min(list.size(), start + 32);
            for (size_t i = start; i < end; ++i) out.Printf(" %lld", static_cast<long long>(list[i]));
            out.Puts("\n");
            if (end == list.size()) break;
        }
    }
    return true;
}

void WriteMs3ConstrainedNodes(KvMeshFileWriter& out, KvBubbleStore& store, const NodeNumbering& nodes) {
    KvPrintf("Wrinting Constrained Nodes.\n");
    int64_t count = 0;
    for (KvShellVertexHandle v = store.shell.FindNextVertex(nullptr); v; v = store.shell.FindNextVertex(v)) {
        const KvBubbleVertex* vertex = store.shell.GetVertex(v);
        int64_t node = 0;
        if (!vertex || !vertex->IsNodeMarked() || !nodes.OfVertex(node, v)) continue;
        // Every sixteenth node opens a new CV line. The break is written in front of the keyword,
        // so the last line needs its own after the loop.
        if (count % 16 == 0) out.Puts(count > 0 ? "\nCV" : "CV");
        out.Printf(" %lld", static_cast<long long>(node));
        ++count;
    }
    if (count > 0) out.Puts("\n");
}

void WriteMs3FaceGroups(KvMeshFileWriter& out, KvBubbleStore& store,
                        std::vector<std::pair<int32_t, int64_t>>& pairs) {
    if (pairs.empty()) return;
    KvPrintf("Writing Face Groups.\n");
    // Brings the elements of a group together for the loop below. The stable sort keeps them in
    // file order within the group: (5,0), (2,1), (5,2) becomes group 2 with element 1, then group
    // 5 with elements 0 and 2.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < pairs.size();) {
        const int32_t id = pairs[i].first;
        std::vector<int64_t> elements;
        for (; i < pairs.size() && pairs[i].first == id; ++i) elements.push_back(pairs[i].second);
        WriteNumberLines(out, "GF", id, elements, 16);
        // Names and layer settings are looked up for groups that own a written element, so a group
        // without elements leaves no trace in the file.
        const KvBubbleFaceGroupProp* prop = store.FindFaceGroupProp(id);
        if (!prop) continue;
        if (prop->label.GetLength() > 0)
            out.Printf("FI %d \"%s\"\n", id, KvMeshQuotedLabel(prop->label.GetText()).c_str());
        if (prop->layer.layerCount != 0) {
            out.Printf("FFL %d %d\n", id, prop->layer.layerCount);
            out.Printf("FFF %d %.10lf\n", id, prop->layer.firstValue);
            out.Printf("FFT %d %d %.10lf\n", id, prop->layer.type, prop->layer.secondValue);
        }
    }
}


}  // namespace

// Builds a separate shell and its extra data from the store and saves those, so neither the node
// numbering nor the writer lists take part.
int KvPackRunSaveSrm(KvBubbleStore& store, const char* fileName) {
    KvShell shell;
    KvShlExtInfo ext;
    if (store.MakeShellAndShlExtInfo(shell, ext, 0) != KVOK) return 0;
    return KvShellSaveSrm(fileName, shell, ext) == KVOK ? 1 : 0;
}

int KvPackRunSaveStl(KvBubbleStore& store, const char* fileName, int binary) {
    const char* title = "Created by PACKER.EXE";
    const KVRESULT ok =
        binary == 1 ? store.shell.SaveBinStl(fileName, title) : store.shell.SaveAsciiStl(fileName, title);
    return ok == KVOK ? 1 : 0;
}

// The order of sections matters: V lines come first because the rest refers to nodes by their
// position among them, and the face groups come late because the polygon step collects them.
int KvPackRunSaveMs3(KvBubbleStore& store, const char* fileName) {
    WriterLists lists(store);
    KvMeshFileWriter out;
    if (!out.Open(fileName)) return 0;
    const NodeNumbering nodes(store);
    for (const KvVec3& p : nodes.Positions()) out.Printf("V %lf %lf %lf\n", p.x, p.y, p.z);
    std::vector<std::pair<int32_t, int64_t>> faceGroups;
    if (!WriteMs3Polygons(out, store, nodes, faceGroups)) return Fail(out, kNoVertexNode1);
    if (!WriteMs3Tracking(out, store, nodes))
        return Fail(out, "Internal Error.  Bubble to SrmVtId Mapping is not found (2).\n");
    if (!WriteMs3ConstEdges(out, store, nodes))
        return Fail(out, "Internal Error.  Vertex to SrmVtId Mapping is not found (2).\n");
    WriteMs3ConstrainedNodes(out, store, nodes);
    WriteMs3FaceGroups(out, store, faceGroups);
    // The file counts as written only if closing it succeeds as well.
    return out.Close() ? 1 : 0;
}

int KvPackRunSaveUnvMesh(KvBubbleStore& store, const char* fileName) {
    WriterLists lists(store);
    KvMeshFileWriter out;
    if (!out.Open(fileName)) return 0;
    const NodeNumbering nodes(store);
    KvUnvWriteUnitsAndMaterial(out);
    out.Printf("%6d\n%6d\n", -1, 2411);
    int64_t label = 0;
    // Labels start at 1 here while the numbering starts at 0, so node number k is written under
    // label k + 1. The element loop raises its corner numbers by one to match.
    for (const KvVec3& p : nodes.Positions()) KvUnvWriteNodeRecord(out, ++label, p);
    out.Printf("%6d\n", -1);
    out.Printf("%6d\n%6d\n%s%6d\n", -1, 789, JdUnvShellPropertyTable(1).c_str(), -1);
    out.Printf("%6d\n%6d\n", -1, 2412);
    label = 0;
    const KvShell& shell = store.shell;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        // Counted before the corner test, so a skipped polygon leaves a gap in the labels.
        // KvPackRunSaveUnvFaceGroup counts every polygon in the same way, which keeps its labels
        // in step with this file.
        ++label;
        const int64_t n = CornerCount(shell, p);
        if (n != 3 && n != 4) continue;
        const KvShellVertexHandle* corners = shell.GetVertexListOfPolygon(p);
        int64_t node[4];
        for (int64_t i = 0; i < n; ++i) {
            if (!nodes.OfVertex(node[i], corners[i])) return Fail(out, kNoVertexNode1);
            ++node[i];
        }
        KvUnvWriteElementRecord(out, label, n == 3 ? 91 : 94, 1, static_cast<int>(n), node);
    }
    out.Printf("%6d\n", -1);
    return out.Close() ? 1 : 0;
}

// Needs no node numbers, so it builds neither lists nor numbering. Its element labels agree with
// the universal mesh as long as the shell is unchanged between the two calls.
int KvPackRunSaveUnvFaceGroup(KvBubbleStore& store, const char* fileName) {
    KvMeshFileWriter out;
    if (!out.Open(fileName)) return 0;
    KvUnvWriteResultHeader(out, 56, "PACKER1L Face Group");
    int64_t label = 0;
    for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
        ++label;
        const KvBubbleFace* face = store.shell.GetPolygon(p);
        if (face && face->faceGroupId >= 0) KvUnvWriteElementValue(out, label, face->faceGroupId);
    }
    out.Printf("%6d\n", -1);
    return out.Close() ? 1 : 0;
}

// Labels run from 1 in bubble list order, the order in which NodeNumbering places bubbles, so they
// match the mesh's node labels while the list stays the same. Boundary vertices without a bubble
// get no value.
int KvPackRunSaveUnvDiameter(KvBubbleStore& store, const char* fileName) {
    KvMeshFileWriter out;
    if (!out.Open(fileName)) return 0;
    KvUnvWriteResultHeader(out, 55, "Bubble Diameter");
    int64_t label = 0;
    for (const auto* it = store.bubbleList.first; it; it = it->next) {
        out.Printf("%10lld\n", static_cast<long long>(++label));
        // The first size component is a radius and is doubled, so 0.5 is written as a diameter of
        // 1.
        out.Puts(KvMeshFormatExponent3("%13.4E", 2.0 * it->payload.size[0]));
        out.Puts("\n");
    }
    out.Printf("%6d\n", -1);
    return out.Close() ? 1 : 0;
}
