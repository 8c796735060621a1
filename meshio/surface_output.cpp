// The surface of a volume mesh as SRM (boundary with face groups, fixed
// nodes, const-edge chains and front/back pairs) or as SRF (the boundary
// faces that no face group claims).

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/printf.h"
#include "hexmesh/const_edge_chain.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/wall_thickness.h"
#include "meshio/mesh_file.h"

namespace {

// A keyword and its list, at most 16 numbers to a line; every further line
// repeats the keyword. Nothing for an empty list.
template <typename Get>
void WriteNumberList(KvMeshFileWriter& out, const std::string& head, int64_t n, Get get) {
    // The line starts afresh from the keyword at every index divisible by 16, so each written line
    // stands on its own. With n = 20, items 0 to 15 fill one line and items 16 to 19 a second.
    std::string line;
    for (int64_t i = 0; i < n; ++i) {
        if (i % 16 == 0) line = head;
        line += ' ';
        line += std::to_string(get(i));
        // A full line and the last item both end the line. With n = 32 both conditions hold at i =
        // 31, yet the line is still written once.
        if (i % 16 == 15 || i == n - 1) {
            line += '\n';
            out.Puts(line);
        }
    }
}

// The format must take exactly one int, since id is the sole argument passed. The buffer holds 47
// characters, and longer text is cut by snprintf.
std::string Keyword(const char* format, int32_t id) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, format, id);
    return buffer;
}

// Marks the nodes of the selected faces and numbers them from 0 in node
// order (scratch -1 for the others); returns their count.
int32_t NumberMarkedNodes(KvHexDominantMesh& mesh) {
    // The test on scratch reads the marks left by MarkFaceNodes, and the same field then receives
    // the number. Marks must therefore be complete before this runs: marking a node afterwards
    // would put it back to 0.
    int32_t n = 0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        KvMeshNode* r = mesh.nodeStore.Slot(h);
        if (r->scratch >= 0) r->scratch = n++;
    }
    return n;
}

// Scratch is shared between the writers, so old values have to go before faces are marked. Any
// leftover value of 0 or more would count as a mark and add a stray vertex.
void ClearNodeScratch(KvHexDominantMesh& mesh) {
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        mesh.nodeStore.Slot(h)->scratch = -1;
}

// Marking a node again through a neighbouring face changes nothing, so shared corners need no
// check. The 0 is just a mark until NumberMarkedNodes replaces it.
void MarkFaceNodes(KvHexDominantMesh& mesh, const KvMeshElem2d* f) {
    KvMeshNodeHandle c[4];
    const int n = f->GetNodeList(c);
    for (int k = 0; k < n; ++k) mesh.nodeStore.Slot(c[k])->scratch = 0;
}

// V lines carry no number, so a vertex is known by its position in the list. This loop must visit
// the nodes in the same order as NumberMarkedNodes, or the polygons would refer to the wrong
// points.
void WriteVertices(KvHexDominantMesh& mesh, KvMeshFileWriter& out) {
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        const KvMeshNode* r = mesh.nodeStore.Slot(h);
        if (r->scratch >= 0) out.Printf("V %s\n", r->pos.Txt("%lf %lf %lf"));
    }
}

// One polygon: its corners as vertex numbers and its outward normal.
void WritePolygon(KvHexDominantMesh& mesh, KvMeshFileWriter& out, int n, const KvMeshNodeHandle c[],
                  KvMeshElem2dHandle face) {
    // Every corner must belong to a selected face, because an unmarked node would be written as
    // -1. The normal is asked of the mesh by face handle and does not depend on the order of c.
    std::string line = "F\nV";
    for (int k = 0; k < n; ++k) {
        line += ' ';
        line += std::to_string(mesh.nodeStore.Slot(c[k])->scratch);
    }
    line += '\n';
    out.Puts(line);
    KvVec3 normal;
    mesh.GetBoundaryElem2dNormal(normal, face);
    out.Printf("N 0 0 0 %s\nE\n", normal.Txt("%lf %lf %lf"));
}

// Writes one SRM file in two steps: Select leaves face and vertex numbers in the scratch fields of
// the mesh, and Write reads them for each section. Write needs a preceding Select, and nothing
// between the two may reuse those fields. The mesh and the file writer belong to the caller and
// must outlive this object.
class SrmWriter {
public:
    SrmWriter(KvHexDominantMesh& mesh, KvMeshFileWriter& out) : mesh_(mesh), out_(out) {}

    // Numbers the selected faces (scratch, -1 for the others) and marks
    // their nodes.
    void Select(int withThickness) {
        ClearNodeScratch(mesh_);
        int32_t nFace = 0;
        for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h)) {
            KvMeshElem2d* f = mesh_.elem2dStore.Slot(h);
            f->scratch = -1;
            // Boundary faces are taken in either mode. An interior face is taken only if it has a
            // face group and withThickness is not 1: one in group 3 is selected with withThickness
            // 0 and left out with 1.
            if (!mesh_.IsBoundaryElem2d(h) && (withThickness == 1 || f->faceGroupId < 0)) continue;
            // Numbers follow the face traversal, which Write repeats for the polygons, so scratch
            // is also the position of the face in the file. The GF lists depend on that.
            f->scratch = nFace++;
            MarkFaceNodes(mesh_, f);
        }
        NumberMarkedNodes(mesh_);
    }

    void Write(const double* thicknessScale) {
        out_.Puts("SURF\n");
        WriteVertices(mesh_, out_);
        for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h)) {
            if (mesh_.elem2dStore.Slot(h)->scratch < 0) continue;
            int n = 0;
            KvMeshNodeHandle c[4];
            // A face with two elements keeps its stored order.
            mesh_.GetOrientedNodeListOfBoundaryElem2d(n, c, h);
            WritePolygon(mesh_, out_, n, c, h);
        }
        // A null pointer means that no thickness lines are wanted; a scale of 1 still writes them.
        if (thicknessScale) WriteThickness(*thicknessScale);
        WriteFaceGroups();
        WriteFixedNodes();
        WriteChains();
        WriteFrontBackPairs();
        out_.Puts("E\n");
    }

private:
    void WriteThickness(double scale) {
        KvPrintf("Writing Thickness.\n");
        KvProgressCounter progress;
        progress.Begin(mesh_.GetNumNode());
        // The estimate takes its angle by address. Zero is used here, whereas the results in
        // unv.cpp use a wider one.
        const double angle = 0.0;
        for (KvMeshNodeHandle h = mesh_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh_.FindNextNode(h)) {
            progress.Increment();
            const int32_t vertex = mesh_.nodeStore.Slot(h)->scratch;
            double thickness = 0.0;
            // The vertex test comes first, so no estimate is made for nodes outside the selection.
            // A node whose estimate fails gets no ZT line rather than a thickness of 0.
            if (vertex < 0 || !KvMeshEstimateThicknessOnNode(mesh_, thickness, h, &angle)) continue;
            out_.Printf("ZT %d %lf\n", vertex, thickness * scale);
        }
        progress.End();
    }

    // Faces are first collected by group id in one pass, then the groups are walked in mesh order.
    // This avoids a scan of all faces for every group.
    void WriteFaceGroups() {
        // The added 1 keeps the table size above zero for a mesh without groups; 10 groups give 10
        // / 4 + 1 = 3.
        KvFixedLengthToMultiHashTable<KvMeshElem2dHandle, 1> faces(mesh_.GetNumFaceGroup() / 4 + 1);
        for (KvMeshElem2dHandle h = mesh_.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh_.FindNextElem2d(h)) {
            const KvMeshElem2d* f = mesh_.elem2dStore.Slot(h);
            // Negative ids must be dropped before the cast below, which would turn -1 into
            // 4294967295. Unselected faces have no number to list.
            if (f->faceGroupId < 0 || f->scratch < 0) continue;
            const uint32_t key = static_cast<uint32_t>(f->faceGroupId);
            faces.AddElement(1, &key, h);
        }
        for (KvMeshFaceGroupItem* g = mesh_.FindNextFaceGroup(nullptr); g; g = mesh_.FindNextFaceGroup(g)) {
            const KvMeshFaceGroupProp& p = g->payload;
            const uint32_t key = static_cast<uint32_t>(p.id);
            const auto* list = p.id >= 0 ? faces.FindElement(1, &key) : nullptr;
            // A group without selected faces is passed over entirely, including its size, label
            // and layer lines, so those lines always follow a GF line of the same id.
            if (!list || list->GetN() == 0) continue;
            WriteNumberList(out_, Keyword("GF %d", p.id), list->GetN(),
                            [&](int64_t i) { return mesh_.elem2dStore.Slot((*list)[i])->scratch; });
            if (std::fabs(p.elemSize) > KvTolerance) out_.Printf("ZF %d %.10lf\n", p.id, p.elemSize);
            if (p.noBubbleFlag == 1) out_.Printf("ZNBF %d\n", p.id);
            if (p.name.GetLength() > 0) out_.Printf("LF %d \"%s\"\n", p.id, KvMeshQuotedLabel(p.name.GetText()).c_str());
            // The three layer lines go together, and only for a positive layer count.
            if (p.nLayer > 0) {
                out_.Printf("ZFFL %d %d\n", p.id, p.nLayer);
                out_.Printf("ZFFF %d %.10lf\n", p.id, p.firstLayerThickness);
                out_.Printf("ZFFT %d %d %.10lf\n", p.id, p.layerGrowthType, p.layerGrowthRatio);
            }
        }
    }

    void WriteFixedNodes() {
        // The vertex numbers are collected first because WriteNumberList needs the total to know
        // where the last line ends.
        KvArray<int32_t> fixed;
        for (KvMeshNodeHandle h = mesh_.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh_.FindNextNode(h)) {
            const KvMeshNode* r = mesh_.nodeStore.Slot(h);
            if (r->scratch >= 0 && r->GetKind() == KVMESH_NODE_FIXED) fixed.Append(r->scratch);
        }
        WriteNumberList(out_, "CV", fixed.GetN(), [&](int64_t i) { return fixed[i]; });
    }

    void WriteChains() {
        KvArray<int> ids;
        KvArray<KvMeshNodeList> chains;
        // Any result other than 1 leaves out the whole section without failing the save. The
        // entries ids[i] and chains[i] belong together.
        if (KvMeshMakeConstEdgeChain(mesh_, ids, chains, 1) != 1) return;
        KvPrintf("Writing Chained Const-Edges.\n");
        KvProgressCounter progress;
        progress.Begin(chains.GetN());
        for (int64_t i = 0; i < chains.GetN(); ++i) {
            progress.Increment();
            const KvMeshNodeList& chain = chains[i];
            int64_t n = chain.GetN();
            // This has to come before the loop test, which reads the first and last entries.
            if (n == 0) continue;
            // A closed chain through no fixed node is a loop; one that
            // starts at a fixed node keeps its ends.
            const bool loop =
                n > 1 && chain[0] == chain[n - 1] && mesh_.nodeStore.Slot(chain[0])->GetKind() != KVMESH_NODE_FIXED;
            // The closing node repeats the first, so a loop drops it: A B C D A is written as the
            // four vertices A B C D under GL. Were A a fixed node, all five would go under GE.
            if (loop) --n;
            bool complete = true;
            // One node outside the selection rules out the whole chain, since its scratch is -1
            // and no vertex stands for it. The loop stops at the first such node.
            for (int64_t k = 0; k < n && complete; ++k) complete = mesh_.nodeStore.Slot(chain[k])->scratch >= 0;
            if (!complete) continue;
            WriteNumberList(out_, Keyword(loop ? "GL %d" : "GE %d", ids[i]), n,
                            [&](int64_t k) { return mesh_.nodeStore.Slot(chain[k])->scratch; });
        }
        progress.End();
    }

    // These lines list face group ids, not the face numbers used by GF. Front and back are
    // separate lists told apart by the letter before the pair id, and an empty side writes no
    // line.
    void WriteFrontBackPairs() {
        for (KvMeshFrontBackPairItem* r = mesh_.FindNextFrontBackPair(nullptr); r; r = mesh_.FindNextFrontBackPair(r)) {
            const KvMeshFrontBackPair& p = r->payload;
            WriteNumberList(out_, Keyword("ZFB F%d", p.id), p.front.GetN(),
                            [&](int64_t i) { return mesh_.GetFaceGroupId(p.front[i]); });
            WriteNumberList(out_, Keyword("ZFB B%d", p.id), p.back.GetN(),
                            [&](int64_t i) { return mesh_.GetFaceGroupId(p.back[i]); });
        }
    }

    // The reference is not const because Select stores its numbers in the nodes and faces of the
    // mesh.
    KvHexDominantMesh& mesh_;
    KvMeshFileWriter& out_;
};

}  // namespace

KVRESULT KvHexDominantMesh::SaveSrm(const char* path, int withThickness, const double* thicknessScale) {
    KvMeshFileWriter out;
    SrmWriter writer(*this, out);
    // Selection runs before the file is opened, so the scratch fields are overwritten even when
    // opening fails.
    writer.Select(withThickness);
    if (!out.Open(path)) return KVERR;
    const double unit = 1.0;
    // With withThickness other than 1 the scale is ignored and null is passed on. With 1, a
    // missing scale becomes 1.0, so thicknesses go out as estimated, while a scale of 1000 turns
    // 0.002 into 2.
    writer.Write(withThickness != 1 ? nullptr : thicknessScale ? thicknessScale : &unit);
    return out.Close() ? KVOK : KVERR;
}

KVRESULT KvHexDominantMesh::SaveUnusedExposedFaceSrf(const char* path, int64_t& faceCount) {
    ClearNodeScratch(*this);
    faceCount = 0;
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h)) {
        KvMeshElem2d* f = elem2dStore.Slot(h);
        // The condition groups as (no face group and on the boundary) ? 1 : -1. The value is a
        // plain flag, not a face number, since this file has no section that refers to faces by
        // number.
        f->scratch = f->faceGroupId < 0 && IsBoundaryElem2d(h) ? 1 : -1;
        if (f->scratch < 0) continue;
        // The count is complete before the file is opened, so the caller has it even when KVERR is
        // returned.
        ++faceCount;
        MarkFaceNodes(*this, f);
    }
    // Nothing to write: no file is made, and none of that name is touched.
    if (faceCount == 0) return KVOK;
    // Must follow the marking loop and precede WriteVertices, because the polygons below use these
    // numbers as their corners.
    NumberMarkedNodes(*this);
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    out.Puts("Surf\n");
    WriteVertices(*this, out);
    for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = FindNextElem2d(h)) {
        if (elem2dStore.Slot(h)->scratch < 0) continue;
        KvMeshNodeHandle c[4];
        const int n = elem2dStore.Slot(h)->GetNodeList(c);
        WritePolygon(*this, out, n, c, h);
    }
    out.Puts("\n");
    return out.Close() ? KVOK : KVERR;
}
