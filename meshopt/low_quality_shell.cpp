// The surface of the set of bad elements, written as an SRF file ("-lowqsrf").

#include <cstdio>

#include "foundation/hash_table.h"
#include "foundation/output_file.h"
#include "hexmesh/node_key_store.h"
#include "meshopt/mesh_quality.h"

namespace {

bool IsSelected(int measure, double value, double threshold) {
    if (measure == 0) return false;
    // Written so that a value that is not a number is selected either way.
    if (measure == 4) return !(value > threshold);
    // Measure 4 lies inside this range too, so its own test has to come first.
    if (measure >= 1 && measure <= 7) return !(value < threshold);
    // A negative measure selects nothing; one above 7 selects every element, whatever its value.
    return measure > 7;
}

// A face of the selection's surface: it has volume users and exactly one of
// them is selected.
bool IsSelectionBoundary(const KvHexDominantMesh* mesh, const KvMeshElem2d* face, const KvMeshNodeKeyStore& selected) {
    if (face->elem3dList.GetN() == 0) return false;
    int n = 0;
    for (KvMeshElem3dHandle e : face->elem3dList) {
        const KvMeshElem3d* el = mesh->GetElem3d(e);
        if (el && selected.IsIncluded(el->searchKey)) ++n;
    }
    // With two selected users the face is inside the selection; with one, the other side is
    // unselected or outside the mesh.
    return n == 1;
}

}  // namespace

int KvMeshQuality::SaveLowQualityElemShell(const KvHexDominantMesh* mesh, int64_t& count, const char* fileName,
                                           int measure, double threshold) const {
    KvMeshNodeKeyStore selected(mesh);
    count = 0;
    for (KvMeshElem3dHandle e = mesh->FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh->FindNextElem3d(e)) {
        const KvMeshElem3d* el = mesh->GetElem3d(e);
        if (!el) continue;
        if (!IsSelected(measure, GetElem3dQualityMeasure(mesh, e, nullptr, measure), threshold)) continue;
        if (selected.AddKey(el->searchKey)) ++count;
    }
    // Nothing to write: the file of that name is left alone, whatever it is.
    if (count == 0) return 1;
    // Tested after the count, so a caller without a file name still learns how many elements were
    // selected.
    if (!fileName) return 0;

    KvOutputFile output;
    if (!output.Open(fileName)) return 0;
    FILE* file = output.GetFile();
    bool ok = fprintf(file, "Surf\n") >= 0;

    // Maps a node's search key to its zero-based position among the V lines.
    KvHashTable<int32_t> number(16);
    int32_t nVertex = 0;
    for (KvMeshElem2dHandle f = mesh->FindNextElem2d(KvMeshElem2dHandle()); ok && !f.IsNull();
         f = mesh->FindNextElem2d(f)) {
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        if (!face || !IsSelectionBoundary(mesh, face, selected)) continue;
        KvMeshNodeHandle corner[4];
        const int nc = face->GetNodeList(corner);
        for (int k = 0; k < nc && ok; ++k) {
            const KvMeshNode* rec = mesh->GetNode(corner[k]);
            if (!rec) continue;
            int32_t id = 0;
            // Corners shared by faces are written once: two quads with a common side give six V
            // lines.
            if (number.FindElement(rec->searchKey, &id)) continue;
            number.AddElement(rec->searchKey, nVertex++);
            ok = fprintf(file, "V %lf %lf %lf\n", rec->pos.x, rec->pos.y, rec->pos.z) >= 0;
        }
    }
    // A second pass, because faces refer to vertices by number and all V lines come first.
    for (KvMeshElem2dHandle f = mesh->FindNextElem2d(KvMeshElem2dHandle()); ok && !f.IsNull();
         f = mesh->FindNextElem2d(f)) {
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        if (!face || !IsSelectionBoundary(mesh, face, selected)) continue;
        KvVec3 normal;
        mesh->GetElem2dNormal(normal, f);
        ok = fprintf(file, "F\nN 0 0 0 %lf %lf %lf\nV", normal.x, normal.y, normal.z) >= 0;
        KvMeshNodeHandle corner[4];
        const int nc = face->GetNodeList(corner);
        for (int k = 0; k < nc && ok; ++k) {
            const KvMeshNode* rec = mesh->GetNode(corner[k]);
            // A corner without a node record got no V line above and is written as -1.
            int32_t id = -1;
            if (rec) number.FindElement(rec->searchKey, &id);
            ok = fprintf(file, " %d", id) >= 0;
        }
        if (ok) ok = fprintf(file, "\nE\n") >= 0;
    }
    if (ok) ok = fprintf(file, "E\n") >= 0;
    // The return value rests on Commit alone, so a failed write has to be passed on first.
    if (!ok) output.Fail();
    return output.Commit() ? 1 : 0;
}
