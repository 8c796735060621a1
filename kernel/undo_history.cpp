// The group's undo history and what its records do.
#include <algorithm>

#include "kernel/shell_group.h"
#include "kernel/undo.h"

// ---------------------------------------------------------------------------
// history

int JdShellGroup::AddUndo(JdShellUndo* record, JdShellHandle shell) {
    // The history owns the record from this call on. When the shell does not resolve, the record
    // is deleted here, so a caller must not touch it after a 0.
    JdShell* s = GetShell(shell);
    if (!record || !s) {
        delete record;
        return 0;
    }
    record->shell = s;
    // The serial advances by the current step, which is 0 inside a group, so records added there
    // share one serial. The sequence grows with every record, grouped or not, and UndoToMark
    // relies on that.
    record->serial = undoSerial;
    undoSerial += undoSerialStep;
    record->sequence = ++undoSequence;
    // Undone records cannot be redone after a new edit, so they go before the new one is linked.
    // Afterwards undoListHead is null only when no record is left at all.
    ClearRedoList();
    if (!undoListHead) undoListHead = record;  // also when the whole history was just discarded
    if (undoTail) undoTail->next = record;
    record->prev = undoTail;
    record->next = nullptr;
    undoTail = record;
    redoHead = nullptr;
    return 1;
}

// The caller keeps the old step and has to hand it to EndUndoGroup. Groups can nest: an inner call
// saves 0, and its end adds and restores 0, so only the outermost end moves the serial on.
int JdShellGroup::BeginUndoGroup(int32_t& savedStep) {
    savedStep = undoSerialStep;
    undoSerialStep = 0;
    return 1;
}

// With serial 5 and step 1 at the start, three records of a group all get 5, and adding the saved
// step here gives the next record 6.
int JdShellGroup::EndUndoGroup(int32_t savedStep) {
    undoSerial += savedStep;
    undoSerialStep = savedStep;
    return 1;
}

// A mark is a number rather than a pointer, so it may outlive its record; 0 stands for an empty
// undo side.
JdShellUndoMark JdShellGroup::GetUndoMark() const { return undoTail ? undoTail->sequence : 0; }

// Sequences fall along prev, so the search stops at the first record not newer than the mark. With
// records 1 to 4 and mark 2, records 4 and 3 are undone, 3 becomes redoHead and the result is 1.
// If the marked record was discarded or already undone, everything is undone and the result is 0.
int JdShellGroup::UndoToMark(JdShellUndoMark mark) {
    // The record the undo side is to end at: the marked one when it is still
    // on the undo side, else none (everything is undone).
    JdShellUndo* target = undoTail;
    while (target && target->sequence > mark) target = target->prev;
    // Mark 0 asks for an empty undo side, so it counts as found although the search ends at null.
    const bool found = mark == 0 || (target && target->sequence == mark);
    if (!found) target = nullptr;
    while (undoTail && undoTail != target) {
        undoTail->Undo(*this);
        redoHead = undoTail;
        undoTail = undoTail->prev;
    }
    return found ? 1 : 0;
}

// Drops the records from redoHead to the end of the list and keeps the undo side. Releasing walks
// backward from the end and deleting walks forward, so all releases finish before the first record
// is deleted.
void JdShellGroup::ClearRedoList() {
    if (!redoHead) return;
    JdShellUndo* last = redoHead;
    while (last->next) last = last->next;
    // Released in the order they were undone, so that a polygon goes for
    // good before the vertex it used.
    for (JdShellUndo* r = last;; r = r->prev) {
        r->ReleaseOnRedoClear(*this);
        // Tested before stepping back, because redoHead->prev is on the undo side and must not be
        // released.
        if (r == redoHead) break;
    }
    for (JdShellUndo* r = redoHead; r;) {
        JdShellUndo* next = r->next;
        delete r;
        r = next;
    }
    // The newest surviving record still points at a deleted one, so that link is cut.
    if (undoTail)
        undoTail->next = nullptr;
    else
        undoListHead = nullptr;  // the whole history was on the redo side
    redoHead = nullptr;
}

// Drops the undo side, newest record first, and leaves the redo side usable. The release hook gets
// rid of items kept only for undoing, as JdShellUndoDeleteVertices does with its frozen vertices.
void JdShellGroup::ClearUndoList() {
    for (JdShellUndo* r = undoTail; r;) {
        JdShellUndo* prev = r->prev;
        r->ReleaseOnUndoClear(*this);
        delete r;
        r = prev;
    }
    // The first redo record becomes the head of the list; its prev would otherwise lead to a
    // deleted record.
    if (redoHead) redoHead->prev = nullptr;
    undoListHead = redoHead;
    undoTail = nullptr;
}

// The serial and sequence counters are not reset, so a mark taken earlier does not match a record
// added later.
int JdShellGroup::ClearUndoHistory() {
    ClearUndoList();
    ClearRedoList();
    undoTail = redoHead = undoListHead = nullptr;
    return 1;
}

// Deletes one shell's records on both sides without running their release hooks. The two cursors
// move first, undoTail back and redoHead forward, so that neither stays on a deleted record. With
// undo records of shells A, B, A and A pruned, undoTail ends on B's record.
void JdShellGroup::PruneUndoRecordsOfShell(const JdShell* shell) {
    while (undoTail && undoTail->shell == shell) undoTail = undoTail->prev;
    while (redoHead && redoHead->shell == shell) redoHead = redoHead->next;
    for (JdShellUndo* r = undoListHead; r;) {
        JdShellUndo* next = r->next;
        if (r->shell == shell) {
            if (r->prev) r->prev->next = next;
            if (next) next->prev = r->prev;
            if (r == undoListHead) undoListHead = next;
            delete r;
        }
        r = next;
    }
}

// ---------------------------------------------------------------------------
// items between live and frozen

int JdFreezeItem(JdShell& s, KvShellVertexHandle v) { return s.shl.FreezeVertex(v); }
int JdFreezeItem(JdShell& s, KvShellPolygonHandle p) { return s.shl.FreezePolygon(p); }
int JdFreezeItem(JdShell& s, KvShellConstEdgeHandle ce) { return s.FreezeConstEdge(ce); }
int JdFreezeItem(JdShell& s, JdShellFaceGroupHandle fg) { return s.FreezeFaceGroup(fg); }

// The unnamed handle is not read; its type alone picks the overload and with it the list.
KvListContainer<KvShellVertex>& JdLiveList(JdShell& s, KvShellVertexHandle) { return s.shl.vertexList; }
KvListContainer<KvShellPolygon>& JdLiveList(JdShell& s, KvShellPolygonHandle) { return s.shl.polygonList; }
KvListContainer<KvShellConstEdge>& JdLiveList(JdShell& s, KvShellConstEdgeHandle) { return s.constEdge.liveList; }
KvListContainer<JdShellFaceGroup>& JdLiveList(JdShell& s, JdShellFaceGroupHandle) { return s.faceGroupList; }

int JdMeltItem(JdShell& s, KvShellVertexHandle v) { return s.shl.MeltVertex(v); }
int JdMeltItem(JdShell& s, KvShellPolygonHandle p) { return s.shl.MeltPolygon(p); }
int JdMeltItem(JdShell& s, KvShellConstEdgeHandle ce) { return s.MeltConstEdge(ce); }
int JdMeltItem(JdShell& s, JdShellFaceGroupHandle fg) { return s.MeltFaceGroup(fg); }

// Null, a live vertex or a vertex of another shell gives 0 and changes nothing. The attributes go
// first because they are reached through the handle, which is no longer usable after the last
// call.
int JdDeleteFrozenItem(JdShell& s, KvShellVertexHandle v) {
    if (!v || v->container != &s.shl.frozenVertexList) return 0;
    s.DeleteVertexAttrib(v);
    return s.shl.DeleteFrozenVertex(v);
}

int JdDeleteFrozenItem(JdShell& s, KvShellPolygonHandle p) {
    if (!p || p->container != &s.shl.frozenPolygonList) return 0;
    s.DeletePolygonAttrib(p);
    return s.shl.DeleteFrozenPolygon(p);
}

int JdDeleteFrozenItem(JdShell& s, KvShellConstEdgeHandle ce) { return s.DeleteFrozenConstEdge(ce); }
int JdDeleteFrozenItem(JdShell& s, JdShellFaceGroupHandle fg) { return s.DeleteFrozenFaceGroup(fg); }

// ---------------------------------------------------------------------------
// flag words

KvShellItem* JdFlagRecord(JdShell& s, KvShellVertexHandle v) { return s.shl.GetVertex(v); }
KvShellItem* JdFlagRecord(JdShell& s, KvShellPolygonHandle p) { return s.shl.GetPolygon(p); }

// Shares the signature of the other flag functions but ignores the old word, so the value replaces
// all bits.
int32_t JdFlagWholeWord(int32_t, int32_t value) { return value; }

// Only the value 1 sets the flag; 0, 2 or a negative value clears it.
int32_t JdFlagNoShading(int32_t word, int32_t value) {
    return value == 1 ? word | JD_POLYGON_NO_SHADING : word & ~JD_POLYGON_NO_SHADING;
}

// The low eight bits of the value go to bits 8 to 15: 300 is 0x12C, keeps 0x2C and is stored as
// 0x2C00. The old field is cleared first because the new one is merged with OR.
int32_t JdFlagTransparency(int32_t word, int32_t value) {
    return (word & ~JD_POLYGON_TRANSPARENCY) | ((value & 0xFF) << 8);
}

int32_t JdFlagNodeConst(int32_t word, int32_t value) {
    return value == 1 ? word | JD_VERTEX_NODE_CONST : word & ~JD_VERTEX_NODE_CONST;
}

// ---------------------------------------------------------------------------
// records with an old and a new state

int JdShellUndoModifyPolygon::Apply(JdShell& s, int which) {
    // Slot 0 holds the vertices before the edit and slot 1 those after it, as
    // JdShellGroup::ModifyPolygon fills them.
    const auto& list = vertexList[which];
    return s.shl.ModifyPolygon(polygon, list.GetN(), list.GetArray());
}

// The corners of all polygons lie in one array, and ends holds where each polygon stops. With ends
// 3 and 7, polygon 0 takes corners 0 to 2 and polygon 1 takes corners 3 to 6.
int JdShellUndoModifyPolygons::Write(JdShell& s, size_t i, int which) {
    const uint32_t begin = i > 0 ? ends[which][i - 1] : 0, end = ends[which][i];
    KvArray<KvShellVertexHandle, 8> list;
    for (uint32_t k = begin; k < end; ++k) list.Append(corners[which][k]);
    return s.shl.ModifyPolygon(polygons[i], list.GetN(), list.GetArray()) ? 1 : 0;
}

int JdShellUndoModifyPolygons::Undo(JdShellGroup& g) {
    JdShell* s = Own(g);
    if (!s) return 0;
    int ok = 1;
    // Backward, so that a polygon listed twice ends with its earliest old state. A failed write
    // clears ok but does not stop the rest.
    for (size_t i = polygons.size(); i-- > 0;) ok &= Write(*s, i, 0);
    return ok;
}

int JdShellUndoModifyPolygons::Redo(JdShellGroup& g) {
    JdShell* s = Own(g);
    if (!s) return 0;
    int ok = 1;
    for (size_t i = 0; i < polygons.size(); ++i) ok &= Write(*s, i, 1);
    return ok;
}

int JdShellUndoDeleteVertices::Undo(JdShellGroup& g) {
    JdShell* s = Own(g);
    if (!s) return 0;
    int ok = 1;
    // The last vertex frozen returns first, so each place is used against the list as it stood
    // when that place was noted.
    for (size_t i = items.size(); i-- > 0;) ok &= JdMeltToPlace(*s, items[i], before[i]);
    return ok;
}

int JdShellUndoDeleteVertices::Redo(JdShellGroup& g) {
    JdShell* s = Own(g);
    if (!s) return 0;
    int ok = 1;
    for (size_t i = 0; i < items.size(); ++i) ok &= JdFreezeKeepingPlace(*s, items[i], before[i]);
    return ok;
}

int JdShellUndoDeleteVertices::ReleaseOnUndoClear(JdShellGroup& g) {
    JdShell* s = Own(g);
    if (!s) return 0;
    int ok = 1;
    for (size_t i = items.size(); i-- > 0;) ok &= JdDeleteFrozenItem(*s, items[i]);
    return ok;
}

int JdShellUndoModifyVertexPosition::Apply(JdShell& s, int which) {
    return s.shl.ModifyVertexPosition(vertex, position[which]);
}

// Works on a copy, since the list belongs to the polygon that ModifyPolygon rewrites. Corners 1,
// 2, 3, 4 become 4, 3, 2, 1.
int JdReversePolygonOrder(KvShell& shell, KvShellPolygonHandle polygon) {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    if (!shell.GetVertexListOfPolygon(n, list, polygon)) return 0;
    KvArray<KvShellVertexHandle, 8> reversed;
    reversed.Set(n, list);
    reversed.Reverse();
    return shell.ModifyPolygon(polygon, n, reversed.GetArray());
}

// Reversal is its own inverse, so undo and redo do the same and the state index is not needed.
int JdShellUndoInvertPolygon::Apply(JdShell& s, int) {
    int ok = 1;
    for (KvShellPolygonHandle p : polygons) ok &= JdReversePolygonOrder(s.shl, p);
    return ok;
}

int JdShellUndoSetNormalOfPolygon::Apply(JdShell& s, int which) {
    // If the arrays differ in length, the common part is still written and the result is 0: five
    // polygons with four normals set four.
    const int64_t n = std::min(polygons.GetN(), normals[which].GetN());
    int ok = polygons.GetN() == n ? 1 : 0;
    for (int64_t i = 0; i < n; ++i) ok &= s.shl.SetNormalOfPolygon(polygons[i], normals[which][i]);
    return ok;
}

int JdShellUndoSetColorOfPolygon::Apply(JdShell& s, int which) {
    const int64_t n = std::min(polygons.GetN(), colors[which].GetN());
    int ok = polygons.GetN() == n ? 1 : 0;
    for (int64_t i = 0; i < n; ++i) ok &= s.shl.SetColorOfPolygon(polygons[i], colors[which][i]);
    return ok;
}

int JdShellUndoModifyConstEdgeVtList::Apply(JdShell& s, int which) {
    return s.SetConstEdgeVtList(constEdge, vertexList[which].GetN(), vertexList[which].GetArray(), loop[which]);
}

// Each setter runs even when an earlier one failed, because ok is combined with &= rather than &&.
int JdShellUndoModifyConstEdge::Apply(JdShell& s, int which) {
    int ok = s.SetConstEdgeElemSize(constEdge, elemSize[which]);
    ok &= s.SetConstEdgeNoBubbleFlag(constEdge, noBubble[which]);
    ok &= s.SetConstEdgeFlag(constEdge, static_cast<uint32_t>(flag[which]));
    return ok;
}

int JdShellUndoModifyConstEdgeLabel::Apply(JdShell& s, int which) {
    return s.SetConstEdgeLabel(constEdge, label[which].GetText());
}

int JdShellUndoModifyFaceGroup::Apply(JdShell& s, int which) {
    int ok = s.SetFaceGroupLabel(faceGroup, label[which].GetText());
    ok &= s.SetFaceGroupElemSize(faceGroup, elemSize[which]);
    ok &= s.SetFaceGroupNoBubbleFlag(faceGroup, noBubble[which]);
    ok &= s.SetFaceGroupInternalFaceFlag(faceGroup, internalFace[which]);
    ok &= s.SetFaceGroupNoMeshFlag(faceGroup, noMesh[which]);
    ok &= s.SetFaceGroupAssemblyInterfaceFlag(faceGroup, assemblyInterface[which]);
    ok &= s.SetFaceGroupSubjectFlag(faceGroup, subject[which]);
    return ok;
}

int JdShellUndoSetFaceGroupPolygon::Apply(JdShell& s, int which) {
    return s.SetFaceGroupPolygonKey(faceGroup, polygonKeys[which].GetN(), polygonKeys[which].GetArray());
}

int JdShellUndoSetFgFluidLayerInfo::Apply(JdShell& s, int which) {
    // Only a live face group of the record's shell is written.
    if (!s.IsLiveFaceGroup(faceGroup)) return 0;
    JdShellFaceGroup& g = faceGroup->payload;
    g.numFluidLayer = info[which].numLayer;
    g.firstLayerThickness = info[which].firstLayerThickness;
    g.thicknessFuncType = info[which].funcType;
    g.thicknessFuncParam = info[which].funcParam;
    return 1;
}

// State 1 is the face group being in the pair, so redo adds it and undo removes it.
int JdShellUndoAddFaceGroupToFrontBackPair::Apply(JdShell& s, int which) {
    return which == 1 ? s.AddFaceGroupToFrontBackPair(frontBack, side, faceGroup)
                      : s.RemoveFaceGroupFromFrontBackPair(frontBack, side, faceGroup);
}

int JdShellUndoAddFaceGroupToVolume::Apply(JdShell& s, int which) {
    return which == 1 ? s.AddFaceGroupToVolume(volume, faceGroup) : s.RemoveFaceGroupFromVolume(volume, faceGroup);
}
