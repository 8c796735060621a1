// The elementary undoable edits of a shell's vertices and polygons.
#include <algorithm>

#include "foundation/constants.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"

namespace {

// Every live polygon of the shell in list order.
KvArray<KvShellPolygonHandle, 1> LivePolygons(const KvShell& shell) {
    // Taken as a snapshot before an edit, so the record and the loop that edits go through the
    // same polygons.
    KvArray<KvShellPolygonHandle, 1> out;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) out.Append(p);
    return out;
}

}  // namespace

// The vertex is added first because the record needs its handle; when AddVertex gives null, no
// record is made.
KvShellVertexHandle JdShellGroup::InsertVertex(JdShellHandle shell, const KvVec3& position) {
    JdShell* s = GetShell(shell);
    if (!s) return nullptr;
    s->modified = 1;
    KvShellVertexHandle v = s->shl.AddVertex(position);
    if (v) AddUndo(new JdShellUndoInsertVertex(v), s);
    return v;
}

KvShellPolygonHandle JdShellGroup::InsertPolygon(JdShellHandle shell, int64_t n, const KvShellVertexHandle* vertices) {
    JdShell* s = GetShell(shell);
    if (!s) return nullptr;
    s->modified = 1;
    KvShellPolygonHandle p = s->shl.AddPolygon(n, vertices);
    if (!p) return nullptr;
    // The default colour is set straight on the shell, so an insertion adds one record and not
    // two.
    s->shl.SetColorOfPolygon(p, KvBlueColor());
    AddUndo(new JdShellUndoInsertPolygon(p), s);
    return p;
}

// A vertex that const-edges use is refused before anything changes, so that no const-edge is left
// listing a frozen vertex. Deleting freezes the vertex instead of destroying it, which lets undo
// bring the same handle back.
int JdShellGroup::DeleteVertex(JdShellHandle shell, KvShellVertexHandle vertex) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    int64_t count = 0;
    const KvShellConstEdgeHandle* users = nullptr;
    if (s->FindConstEdgeFromVertex(vertex, count, users)) {
        KvPrintf("Tried to delete a vertex used by const-edges.\n");
        return 0;
    }
    s->modified = 1;
    auto* r = new JdShellUndoDeleteVertex(vertex);
    // Freezing notes the vertex's place in the record, so the record has to exist first. On
    // failure it has not joined the history and is deleted here.
    if (!JdFreezeKeepingPlace(*s, vertex, r->before)) {
        delete r;
        return 0;
    }
    return AddUndo(r, s);
}

int JdShellGroup::DeletePolygon(JdShellHandle shell, KvShellPolygonHandle polygon) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    s->modified = 1;
    auto* r = new JdShellUndoDeletePolygon(polygon);
    if (!JdFreezeKeepingPlace(*s, polygon, r->before)) {
        delete r;
        return 0;
    }
    return AddUndo(r, s);
}

// The whole batch is one record, so it is undone in one go. A record is added even for n of 0, and
// AddUndo then still discards the redo side.
int JdShellGroup::DeleteMultiPolygon(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    auto* r = new JdShellUndoDeleteMultiVertexPolygon;
    r->polygons.Set(n, polygons);
    if (n > 0) s->modified = 1;
    JdFreezeAll(*s, r->polygons, r->polygonBefore);
    AddUndo(r, s);
    return 1;
}

// Uses the same record type as DeleteMultiPolygon but fills only its vertex half.
int JdShellGroup::DeleteMultiVertex(JdShellHandle shell, int64_t n, const KvShellVertexHandle* vertices) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    auto* r = new JdShellUndoDeleteMultiVertexPolygon;
    r->vertices.Set(n, vertices);
    if (n > 0) s->modified = 1;
    JdFreezeAll(*s, r->vertices, r->vertexBefore);
    AddUndo(r, s);
    return 1;
}

int JdShellGroup::ModifyPolygon(JdShellHandle shell, KvShellPolygonHandle polygon, int64_t n,
                                const KvShellVertexHandle* vertices) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    int64_t oldCount = 0;
    const KvShellVertexHandle* old = nullptr;
    // An unknown polygon returns here, before the shell is marked modified or a record is
    // allocated.
    if (!s->shl.GetVertexListOfPolygon(oldCount, old, polygon)) return 0;
    auto* r = new JdShellUndoModifyPolygon;
    r->polygon = polygon;
    // The old corners must be stored before ModifyPolygon runs, since the pointer leads to the
    // polygon's own list.
    r->vertexList[0].Set(oldCount, old);
    r->vertexList[1].Set(n, vertices);
    s->modified = 1;
    if (!s->shl.ModifyPolygon(polygon, n, vertices)) {
        delete r;
        return 0;
    }
    return AddUndo(r, s);
}

int JdShellGroup::ModifyVertexPosition(JdShellHandle shell, KvShellVertexHandle vertex, const KvVec3& position) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    auto* r = new JdShellUndoModifyVertexPosition;
    r->vertex = vertex;
    r->position[1] = position;
    s->modified = 1;
    // The order matters: the left side stores the old position in slot 0 before the right side
    // overwrites it. If either fails, the record is deleted and nothing enters the history.
    if (!s->shl.GetVertexPosition(r->position[0], vertex) || !s->shl.ModifyVertexPosition(vertex, position)) {
        delete r;
        return 0;
    }
    return AddUndo(r, s);
}

int JdShellGroup::InvertAllPolygons(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    // The record keeps the polygons but no vertex lists, because reversing them again restores the
    // old order.
    auto* r = new JdShellUndoInvertPolygon;
    r->polygons = LivePolygons(s->shl);
    for (KvShellPolygonHandle p : r->polygons) {
        JdReversePolygonOrder(s->shl, p);
        s->modified = 1;
    }
    return AddUndo(r, s);
}

int JdShellGroup::InvertAllNormals(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    auto* r = new JdShellUndoSetNormalOfPolygon;
    r->polygons = LivePolygons(s->shl);
    for (KvShellPolygonHandle p : r->polygons) {
        // The old normal is read before it is replaced, and both go into the record, so undo
        // writes back the stored value.
        const KvVec3 normal = s->shl.GetNormalOfPolygon(p);
        r->normals[0].Append(normal);
        r->normals[1].Append(-normal);
        s->shl.SetNormalOfPolygon(p, -normal);
    }
    return AddUndo(r, s);
}

// For a caller that has already changed the normals: entries carry the old ones, and the present
// ones are read from the shell as the redo state. No normal is written here.
int JdShellGroup::AddUndoSetNormalOfPolygon(JdShellHandle shell, int64_t n, const PolygonNormal* entries) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    auto* r = new JdShellUndoSetNormalOfPolygon;
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 present;
        if (!s->shl.GetNormalOfPolygon(present, entries[i].polygon)) continue;
        // Polygons whose normal did not really change are left out. Squared lengths are compared,
        // which avoids a root: (0,0,1) against (0,0,-1) gives 4 and is recorded.
        if ((present - entries[i].normal).SquareLength() < KvTolerance * KvTolerance) continue;
        r->polygons.Append(entries[i].polygon);
        r->normals[0].Append(entries[i].normal);
        r->normals[1].Append(present);
    }
    return AddUndo(r, s);
}

// Adds no undo record. A caller that wants one can keep the old normals and pass them to
// AddUndoSetNormalOfPolygon afterwards.
int JdShellGroup::ComputeNormalOfPolygon(JdShellHandle shell, KvShellPolygonHandle polygon) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvArray<KvVec3, 16> points;
    if (!s->shl.GetPolygonVertexPositions(points, polygon)) return 0;
    // At most the first 256 corners are used, so a polygon of 300 is judged by 256 of them.
    // Limiting before the cast also keeps the count within int.
    const int n = static_cast<int>(std::min<int64_t>(points.GetN(), 256));
    s->modified = 1;
    s->shl.SetNormalOfPolygon(polygon, KvGetLargestTriangleNormal(n, points.GetArray()));
    return 1;
}

int JdShellGroup::AddFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, KvShellPolygonHandle polygon) {
    JdShell* s = GetShell(shell);
    // The shell makes the change itself, and only a result of exactly 1 is recorded.
    if (!s || s->AddFaceGroupPolygon(fg, polygon) != 1) return 0;
    return AddUndo(new JdShellUndoAddFaceGroupPolygon(fg, polygon), s);
}

int JdShellGroup::CopyPolygonAttrib(JdShellHandle shell, KvShellPolygonHandle source, KvShellPolygonHandle target) {
    JdShell* s = GetShell(shell);
    const KvShellPolygon* from = s ? s->shl.GetPolygon(source) : nullptr;
    // A source that does not resolve leaves nothing to copy and counts as success; only a missing
    // shell gives 0.
    if (!from) return s ? 1 : 0;
    // Everything taken from the source's records is read before the first setter runs, so the
    // copied values do not depend on what the setters change.
    const int32_t word = from->attribute[JD_SHELL_FLAG_WORD];
    const KvColor color = s->shl.GetColorOfPolygon(source);
    const KvVec3 normal = from->normal;
    const JdShellPolygonAttrib* a = s->GetPolygonAttrib(source, 0);
    const double size = a ? a->elemSize : 0.0;
    const double thickness = a ? a->thickness : 0.0;
    int32_t saved = 0;
    // The setters below add their records under one serial, so the copy forms one undo group.
    // EndUndoGroup must be reached with the same saved step.
    BeginUndoGroup(saved);
    SetColorOfPolygon(s, target, color);
    SetNormalOfPolygon(s, target, normal);
    SetNoShadingPolygon(s, target, (word & JD_POLYGON_NO_SHADING) ? 1 : 0);
    // The shift undoes the one in JdFlagTransparency: 0x2C00 comes back as 44.
    SetPolygonTransparency(s, target, (word & JD_POLYGON_TRANSPARENCY) >> 8);
    SetPolygonZZFlag(s, target, (word & JD_POLYGON_ZZ) ? 1 : 0);
    SetPolygonBit20Flag(s, target, (word & JD_POLYGON_BIT20) ? 1 : 0);
    // When the source is in no face group, the target's membership is left as it is.
    if (JdShellFaceGroupHandle fg = s->FindFaceGroupFromPolygon(source)) AddFaceGroupPolygon(s, fg, target);
    SetPolygonElemSize(s, target, &size);
    SetPolygonThickness(s, target, &thickness);
    EndUndoGroup(saved);
    return 1;
}
