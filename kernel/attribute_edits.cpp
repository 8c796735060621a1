// Attribute edits: the undoable setters of the group (one record each) and
// the plain setters of the shell that the import and the loaders use.
#include "foundation/printf.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"

namespace {

// The shell record of a live item; the const accessors print the refusal
// of a handle of another shell, a null handle gives null silently.
KvShellItem* CheckedRecord(const KvShell& shell, KvShellVertexHandle v) {
    // The const comes only from the reference parameter. EditFlagWord reaches the shell through a
    // non-const pointer and writes through the returned record, so the cast has to drop the const.
    // The handle type selects the vertex or the polygon overload.
    return const_cast<KvShellVertex*>(shell.GetVertex(v));
}
KvShellItem* CheckedRecord(const KvShell& shell, KvShellPolygonHandle p) {
    return const_cast<KvShellPolygon*>(shell.GetPolygon(p));
}

// Only a flag of exactly 1 sets the bit; every other value, 2 and -1 included, clears it. With
// word 5 and bit 4, flag 1 leaves 5 and flag 0 gives 1.
int32_t SetBit(int32_t word, int32_t bit, int flag) { return flag == 1 ? word | bit : word & ~bit; }

// Reduces the masked word to 0 or 1, so the old state goes into an undo record in the same form as
// a flag argument, whatever the position of the bit.
int32_t BitAsFlag(int32_t word, int32_t bit) { return (word & bit) ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// undoable setters

template <typename Handle, typename Record, typename Change>
int JdShellGroup::EditFlagWord(JdShellHandle shell, Handle item, Change change) {
    // A refused shell or item ends the edit before change runs, so the word stays as it was and no
    // record is made. Otherwise the result of AddUndo becomes the result of the setter.
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvShellItem* record = CheckedRecord(s->shl, item);
    if (!record) return 0;
    int32_t& word = record->attribute[JD_SHELL_FLAG_WORD];
    // The callback edits the word in place through the reference and returns the values before and
    // after. Their form depends on the Record type: a flag, a whole word or a transparency value,
    // so each setter must pair its callback with the matching record.
    const auto [before, after] = change(word);
    return AddUndo(new Record(item, before, after), s);
}

// The record gets flags and not words, which is why the old bit is read with BitAsFlag before
// SetBit overwrites it.
int JdShellGroup::SetNoShadingPolygon(JdShellHandle shell, KvShellPolygonHandle polygon, int flag) {
    return EditFlagWord<KvShellPolygonHandle, JdShellUndoSetNoShadingPolygon>(shell, polygon, [&](int32_t& w) {
        const int32_t old = BitAsFlag(w, JD_POLYGON_NO_SHADING);
        w = SetBit(w, JD_POLYGON_NO_SHADING, flag);
        return std::pair<int32_t, int32_t>(old, flag);
    });
}

// The record gets the complete word before and after and needs no bit number, so
// SetPolygonBit20Flag uses the same record type. With a word of 5 and a ZZ bit that is clear, it
// holds 5 and 5 plus that bit.
int JdShellGroup::SetPolygonZZFlag(JdShellHandle shell, KvShellPolygonHandle polygon, int flag) {
    return EditFlagWord<KvShellPolygonHandle, JdShellUndoChangePolygonFlag>(shell, polygon, [&](int32_t& w) {
        const int32_t old = w;
        w = SetBit(w, JD_POLYGON_ZZ, flag);
        return std::pair<int32_t, int32_t>(old, w);
    });
}

int JdShellGroup::SetPolygonBit20Flag(JdShellHandle shell, KvShellPolygonHandle polygon, int flag) {
    return EditFlagWord<KvShellPolygonHandle, JdShellUndoChangePolygonFlag>(shell, polygon, [&](int32_t& w) {
        const int32_t old = w;
        w = SetBit(w, JD_POLYGON_BIT20, flag);
        return std::pair<int32_t, int32_t>(old, w);
    });
}

int JdShellGroup::SetPolygonTransparency(JdShellHandle shell, KvShellPolygonHandle polygon, int value) {
    return EditFlagWord<KvShellPolygonHandle, JdShellUndoSetPolygonTransparency>(shell, polygon, [&](int32_t& w) {
        // The field starts at bit 8. Shifting it down gives the old value in the unit of the value
        // argument: a masked part of 0x0300 is recorded as 3.
        const int32_t old = (w & JD_POLYGON_TRANSPARENCY) >> 8;
        w = JdFlagTransparency(w, value);
        return std::pair<int32_t, int32_t>(old, value);
    });
}

// The vertex handle type makes EditFlagWord look up a vertex record; the rest follows the polygon
// flag setters.
int JdShellGroup::SetVertexNodeConst(JdShellHandle shell, KvShellVertexHandle vertex, int flag) {
    return EditFlagWord<KvShellVertexHandle, JdShellUndoSetVertexNodeConst>(shell, vertex, [&](int32_t& w) {
        const int32_t old = BitAsFlag(w, JD_VERTEX_NODE_CONST);
        w = SetBit(w, JD_VERTEX_NODE_CONST, flag);
        return std::pair<int32_t, int32_t>(old, flag);
    });
}

// Reading the old colour does two jobs: it refuses a bad polygon before a record exists, and it
// supplies the undo value, which would be lost after the write.
int JdShellGroup::SetColorOfPolygon(JdShellHandle shell, KvShellPolygonHandle polygon, const KvColor& color) {
    JdShell* s = GetShell(shell);
    KvColor old;
    if (!s || !s->shl.GetColorOfPolygon(old, polygon)) return 0;
    auto* r = new JdShellUndoSetColorOfPolygon;
    // The three lists run in parallel, with index 0 of colors for the state before and index 1 for
    // the state after. This setter fills them with one entry each.
    r->polygons.Append(polygon);
    r->colors[0].Append(old);
    r->colors[1].Append(color);
    AddUndo(r, s);
    s->shl.SetColorOfPolygon(polygon, color);
    s->modified = 1;
    return 1;
}

// Follows the order of SetColorOfPolygon: read the old normal, which also checks the handle, then
// add the record, then write. The result is 1 once the old normal could be read.
int JdShellGroup::SetNormalOfPolygon(JdShellHandle shell, KvShellPolygonHandle polygon, const KvVec3& normal) {
    JdShell* s = GetShell(shell);
    KvVec3 old;
    if (!s || !s->shl.GetNormalOfPolygon(old, polygon)) return 0;
    auto* r = new JdShellUndoSetNormalOfPolygon;
    r->polygons.Append(polygon);
    r->normals[0].Append(old);
    r->normals[1].Append(normal);
    AddUndo(r, s);
    s->shl.SetNormalOfPolygon(polygon, normal);
    return 1;
}

// Common body of SetPolygonElemSize and SetPolygonThickness; size selects the field and must
// select the record type to match. A null value is refused before the attribute is asked for.
int JdShellGroup::SetPolygonValue(JdShellHandle shell, KvShellPolygonHandle polygon, const double* value,
                                  bool size) {
    JdShell* s = GetShell(shell);
    if (!s || !value) return 0;
    JdShellPolygonAttrib* a = s->GetPolygonAttrib(polygon, 1);
    if (!a) return 0;
    // One reference serves the read and the write, so the old value in the record and the
    // overwritten field cannot belong to different members. The old value must be taken before the
    // assignment.
    double& field = size ? a->elemSize : a->thickness;
    const double old = field;
    field = *value;
    if (size) return AddUndo(new JdShellUndoSetPolygonElemSize(polygon, old, *value), s);
    return AddUndo(new JdShellUndoSetPolygonThickness(polygon, old, *value), s);
}

int JdShellGroup::SetPolygonElemSize(JdShellHandle shell, KvShellPolygonHandle polygon, const double* size) {
    return SetPolygonValue(shell, polygon, size, true);
}

int JdShellGroup::SetPolygonThickness(JdShellHandle shell, KvShellPolygonHandle polygon, const double* thickness) {
    return SetPolygonValue(shell, polygon, thickness, false);
}

template <typename Change>
int JdShellGroup::EditConstEdge(JdShellHandle shell, KvShellConstEdgeHandle ce, Change change) {
    // Snapshots the const edge around the change. The record takes three attributes whichever one
    // is edited, so one record type serves the element size, flag and no-bubble setters. A change
    // that returns anything but 1 leaves no record behind.
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    if (!s->IsLiveConstEdge(ce)) {
        change(*s);  // refused: the shell's setter prints why
        return 0;
    }
    auto* r = new JdShellUndoModifyConstEdge;
    r->constEdge = ce;
    // Reads the live const edge at the time of the call, so the order matters: index 0 must be
    // filled before change runs and index 1 after it.
    auto fill = [&](int which) {
        r->noBubble[which] = s->constEdge.GetNoBubbleFlag(ce);
        r->flag[which] = static_cast<int32_t>(s->constEdge.GetConstEdgeFlag(ce));
        r->elemSize[which] = s->constEdge.GetConstEdgeElemSize(ce);
    };
    fill(0);
    if (change(*s) != 1) {
        delete r;
        return 0;
    }
    fill(1);
    return AddUndo(r, s);
}

int JdShellGroup::SetConstEdgeElemSize(JdShellHandle shell, KvShellConstEdgeHandle ce, double size) {
    return EditConstEdge(shell, ce, [&](JdShell& s) { return s.SetConstEdgeElemSize(ce, size); });
}

int JdShellGroup::SetConstEdgeFlag(JdShellHandle shell, KvShellConstEdgeHandle ce, int flag) {
    return EditConstEdge(shell, ce, [&](JdShell& s) {
        // EditConstEdge also runs this callback on a handle it has refused. The check here makes
        // that run return 0 without passing the dead handle on.
        return s.IsLiveConstEdge(ce) ? s.SetConstEdgeFlag(ce, static_cast<uint32_t>(flag)) : 0;
    });
}

int JdShellGroup::SetConstEdgeNoBubbleFlag(JdShellHandle shell, KvShellConstEdgeHandle ce, int flag) {
    return EditConstEdge(shell, ce, [&](JdShell& s) { return s.SetConstEdgeNoBubbleFlag(ce, flag); });
}

// The label has a record type of its own. The old text must be read before the shell's setter
// replaces it, and a result other than 1 discards the record, so a refused edit adds no undo step.
int JdShellGroup::SetConstEdgeLabel(JdShellHandle shell, KvShellConstEdgeHandle ce, const char* label) {
    JdShell* s = GetShell(shell);
    if (!s || !ce) return 0;
    auto* r = new JdShellUndoModifyConstEdgeLabel;
    r->constEdge = ce;
    r->label[0].Set(s->constEdge.GetConstEdgeLabel(ce));
    r->label[1].Set(label);
    if (s->SetConstEdgeLabel(ce, label) != 1) {
        delete r;
        return 0;
    }
    return AddUndo(r, s);
}

template <typename Change>
int JdShellGroup::EditFaceGroup(JdShellHandle shell, JdShellFaceGroupHandle fg, Change change) {
    // Works like EditConstEdge on seven face group fields. Because all of them are stored before
    // and after, undo does not need to know which setter ran, and a setter that touches a second
    // one of these fields is covered too.
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    if (!s->IsLiveFaceGroup(fg)) {
        change(*s);  // refused: the shell's setter prints why
        return 0;
    }
    auto* r = new JdShellUndoModifyFaceGroup;
    r->faceGroup = fg;
    auto fill = [&](int which) {
        // Bound anew in each call, so the second call reads the fields as the change left them.
        const JdShellFaceGroup& g = fg->payload;
        r->label[which] = g.label;
        r->noBubble[which] = g.noBubbleFlag;
        r->elemSize[which] = g.elemSize;
        r->internalFace[which] = g.internalFaceFlag;
        r->noMesh[which] = g.noMeshFlag;
        r->assemblyInterface[which] = g.assemblyInterfaceFlag;
        r->subject[which] = g.subjectFlag;
    };
    fill(0);
    if (change(*s) != 1) {
        delete r;
        return 0;
    }
    fill(1);
    return AddUndo(r, s);
}

int JdShellGroup::SetFaceGroupLabel(JdShellHandle shell, JdShellFaceGroupHandle fg, const char* label) {
    return EditFaceGroup(shell, fg, [&](JdShell& s) { return s.SetFaceGroupLabel(fg, label); });
}
int JdShellGroup::SetFaceGroupElemSize(JdShellHandle shell, JdShellFaceGroupHandle fg, double size) {
    return EditFaceGroup(shell, fg, [&](JdShell& s) { return s.SetFaceGroupElemSize(fg, size); });
}
int JdShellGroup::SetFaceGroupNoBubbleFlag(JdShellHandle shell, JdShellFaceGroupHandle fg, int flag) {
    return EditFaceGroup(shell, fg, [&](JdShell& s) { return s.SetFaceGroupNoBubbleFlag(fg, flag); });
}
int JdShellGroup::SetFaceGroupInternalFaceFlag(JdShellHandle shell, JdShellFaceGroupHandle fg, int flag) {
    return EditFaceGroup(shell, fg, [&](JdShell& s) { return s.SetFaceGroupInternalFaceFlag(fg, flag); });
}
int JdShellGroup::SetFaceGroupNoMeshFlag(JdShellHandle shell, JdShellFaceGroupHandle fg, int flag) {
    return EditFaceGroup(shell, fg, [&](JdShell& s) { return s.SetFaceGroupNoMeshFlag(fg, flag); });
}
int JdShellGroup::SetFaceGroupAssemblyInterfaceFlag(JdShellHandle shell, JdShellFaceGroupHandle fg, int flag) {
    return EditFaceGroup(shell, fg, [&](JdShell& s) { return s.SetFaceGroupAssemblyInterfaceFlag(fg, flag); });
}

// The two double arguments are passed by pointer and are both required; they are read during the
// call and not kept. The four settings are recorded and written as one unit.
int JdShellGroup::SetFgFluidLayerInfo(JdShellHandle shell, JdShellFaceGroupHandle fg, int numLayer,
                                      const double* firstLayer, int funcType, const double* funcParam) {
    JdShell* s = GetShell(shell);
    if (!s || !firstLayer || !funcParam) return 0;
    // Only a live face group of this shell is written (its record would
    // otherwise write a foreign or frozen face group later).
    if (!s->IsLiveFaceGroup(fg)) {
        // A null handle returns 0 quietly; the message is only for a handle that is set but not
        // live in this shell.
        if (fg) {
            KvPrintf("JdShellGroup::SetFgFluidLayerInfo()\n");
            KvPrintf("  Tried to access a face group with a fg-handle of another shell.\n");
        }
        return 0;
    }
    JdShellFaceGroup& g = fg->payload;
    auto* r = new JdShellUndoSetFgFluidLayerInfo;
    r->faceGroup = fg;
    // Must be filled before the assignments below, which overwrite the fields it reads.
    r->info[0] = {g.numFluidLayer, g.firstLayerThickness, g.thicknessFuncType, g.thicknessFuncParam};
    r->info[1] = {numLayer, *firstLayer, funcType, *funcParam};
    g.numFluidLayer = numLayer;
    g.firstLayerThickness = *firstLayer;
    g.thicknessFuncType = funcType;
    g.thicknessFuncParam = *funcParam;
    return AddUndo(r, s);
}

int JdShellGroup::SetFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                                      const KvShellPolygonHandle* polygons) {
    // The record holds search keys, the same form in which the face group stores its polygons. The
    // shell's setter does the edit and decides whether it is valid.
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    auto* r = new JdShellUndoSetFaceGroupPolygon;
    r->faceGroup = fg;
    // For a face group that is not live the old list stays empty; the record is then dropped if
    // SetFaceGroupPolygon refuses the handle.
    if (s->IsLiveFaceGroup(fg))
        r->polygonKeys[0].Set(fg->payload.polygonKeys.GetN(), fg->payload.polygonKeys.GetArray());
    // Gives the list its length without source data; the loop then writes each entry. With n of 0
    // the face group is recorded as becoming empty.
    r->polygonKeys[1].Set(n, nullptr);
    for (int64_t i = 0; i < n; ++i) r->polygonKeys[1][i] = s->shl.GetSearchKey(polygons[i]);
    if (s->SetFaceGroupPolygon(fg, n, polygons) != 1) {
        delete r;
        return 0;
    }
    return AddUndo(r, s);
}

// ---------------------------------------------------------------------------
// plain setters of the group

int JdShellGroup::SetPolygonZIFlag(JdShellHandle shell, KvShellPolygonHandle polygon, int flag) {
    JdShell* s = GetShell(shell);
    return s ? s->SetPolygonZIFlag(polygon, flag) : 0;
}

void JdShellGroup::SetPolygonScratch(JdShellHandle shell, KvShellPolygonHandle polygon, int value) {
    JdShell* s = GetShell(shell);
    if (!s) return;
    // A handle that yields no record is skipped without a result, so the caller cannot tell.
    if (KvShellPolygon* p = s->shl.GetPolygon(polygon)) p->Scratch() = value;
}

void JdShellGroup::MarkPolygonsByFaceGroup(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return;
    // Clearing first leaves 0 on the polygons that belong to no face group and removes numbers
    // from an earlier run.
    s->shl.SetPolygonScratchAll(0);
    // Face groups are numbered from 1 in the order of the walk, empty ones included. If the second
    // one holds keys 7 and 9, those two polygons get 2. A key that finds no polygon is skipped.
    int32_t k = 1;
    for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg), ++k)
        for (uint32_t key : fg->payload.polygonKeys)
            if (KvShellPolygonHandle p = s->searchTable.FindPolygon(&s->shl, key)) p->payload.Scratch() = k;
}

int JdShellGroup::SetFileName(JdShellHandle shell, const char* name) {
    JdShell* s = GetShell(shell);
    return s ? s->SetFileName(name) : 0;
}

// ---------------------------------------------------------------------------
// plain setters of the shell

int JdShell::SetPolygonFlagBit(KvShellPolygonHandle polygon, int32_t bit, int flag) {
    // Body of the shell's polygon flag setters. It changes the same word as EditFlagWord but adds
    // no undo record, so an edit that the user may take back has to go through the group.
    KvShellPolygon* p = shl.GetPolygon(polygon);
    if (!p) return 0;
    // The word is read, changed in one bit and stored, because it also carries the other flags and
    // the transparency.
    p->attribute[JD_SHELL_FLAG_WORD] = SetBit(p->attribute[JD_SHELL_FLAG_WORD], bit, flag);
    return 1;
}

int JdShell::SetNoShadingPolygon(KvShellPolygonHandle p, int flag) {
    return SetPolygonFlagBit(p, JD_POLYGON_NO_SHADING, flag);
}
int JdShell::SetPolygonZZFlag(KvShellPolygonHandle p, int flag) { return SetPolygonFlagBit(p, JD_POLYGON_ZZ, flag); }
int JdShell::SetPolygonZHFlag(KvShellPolygonHandle p, int flag) { return SetPolygonFlagBit(p, JD_POLYGON_ZH, flag); }
int JdShell::SetPolygonZUFlag(KvShellPolygonHandle p, int flag) { return SetPolygonFlagBit(p, JD_POLYGON_ZU, flag); }
int JdShell::SetPolygonZIFlag(KvShellPolygonHandle p, int flag) { return SetPolygonFlagBit(p, JD_POLYGON_ZI, flag); }
int JdShell::SetPolygonZJFlag(KvShellPolygonHandle p, int flag) { return SetPolygonFlagBit(p, JD_POLYGON_ZJ, flag); }

// Vertices and polygons use the same word index, but in their own records, so the vertex bits and
// the polygon bits cannot collide.
int JdShell::SetRoundVertex(KvShellVertexHandle vertex, int flag) {
    KvShellVertex* v = shl.GetVertex(vertex);
    if (!v) return 0;
    v->attribute[JD_SHELL_FLAG_WORD] = SetBit(v->attribute[JD_SHELL_FLAG_WORD], JD_VERTEX_ROUND, flag);
    return 1;
}

int JdShell::SetPolygonExtra(KvShellPolygonHandle polygon, const double values[11]) {
    // The array parameter is only a pointer in C++; the caller must supply 11 readable values.
    JdShellPolygonAttrib* a = GetPolygonAttrib(polygon, 1);
    if (!a) return 0;
    if (!a->extra) {
        // The extra block is created on first use and reused by later calls. If creation fails the
        // pointer stays null, so a later call tries again.
        a->extra = polygonExtraList.Create();
        if (!a->extra) return 0;
    }
    for (int i = 0; i < 11; ++i) a->extra->payload.value[i] = values[i];
    return 1;
}

int JdShell::SetFileName(const char* name) {
    // A null name is stored as an empty string.
    fileName = name ? name : "";
    // The model takes the file name only while it has none. Starting from an empty model name,
    // setting "a" and then "b" leaves the file name "b" and the model name "a".
    if (dynamicModel.name.empty()) dynamicModel.name = fileName;
    return 1;
}
