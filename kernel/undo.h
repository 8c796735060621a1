#pragma once
// Undo records of the kernel. An edit builds one record, makes its change
// and hands the record to its group (JdShellGroup::AddUndo), which owns it
// from then on. Undo and Redo take the edit back and apply it again; the two
// release operations run when the record leaves the history for good and
// delete what only this record could still bring back.
//
// Every operation first checks that the record's shell belongs to the group
// it is given; otherwise it prints the owner-check lines and does nothing.

#include <cstdint>
#include <deque>

#include "foundation/array.h"
#include "foundation/color.h"
#include "foundation/text.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

class JdShellUndo {
public:
    int32_t serial = 0;
    JdShell* shell = nullptr;
    JdShellUndo* prev = nullptr;
    JdShellUndo* next = nullptr;
    JdShellUndoMark sequence = 0;  // the record's place in the group's history, from 1

    JdShellUndo() = default;
    JdShellUndo(const JdShellUndo&) = delete;
    JdShellUndo& operator=(const JdShellUndo&) = delete;
    virtual ~JdShellUndo() = default;
    virtual const char* GetClassName() const { return "Unknown"; }
    virtual int Undo(JdShellGroup&) { return 0; }
    virtual int Redo(JdShellGroup&) { return 0; }
    virtual int ReleaseOnUndoClear(JdShellGroup&) { return 1; }
    virtual int ReleaseOnRedoClear(JdShellGroup&) { return 1; }

protected:
    // The record's shell when it belongs to the group; else the owner-check
    // lines (for a foreign shell) and null.
    JdShell* Own(JdShellGroup& group) const { return group.GetShell(shell); }
};

// ---- moving items between live and frozen, and deleting them for good ----

int JdFreezeItem(JdShell& s, KvShellVertexHandle v);
int JdFreezeItem(JdShell& s, KvShellPolygonHandle p);
int JdFreezeItem(JdShell& s, KvShellConstEdgeHandle ce);
int JdFreezeItem(JdShell& s, JdShellFaceGroupHandle fg);
int JdMeltItem(JdShell& s, KvShellVertexHandle v);
int JdMeltItem(JdShell& s, KvShellPolygonHandle p);
int JdMeltItem(JdShell& s, KvShellConstEdgeHandle ce);
int JdMeltItem(JdShell& s, JdShellFaceGroupHandle fg);
// Vertices and polygons lose their attribute record first.
int JdDeleteFrozenItem(JdShell& s, KvShellVertexHandle v);
int JdDeleteFrozenItem(JdShell& s, KvShellPolygonHandle p);
int JdDeleteFrozenItem(JdShell& s, KvShellConstEdgeHandle ce);
int JdDeleteFrozenItem(JdShell& s, JdShellFaceGroupHandle fg);

// The live list an item belongs in.
KvListContainer<KvShellVertex>& JdLiveList(JdShell& s, KvShellVertexHandle);
KvListContainer<KvShellPolygon>& JdLiveList(JdShell& s, KvShellPolygonHandle);
KvListContainer<KvShellConstEdge>& JdLiveList(JdShell& s, KvShellConstEdgeHandle);
KvListContainer<JdShellFaceGroup>& JdLiveList(JdShell& s, JdShellFaceGroupHandle);

// Freezing that notes the item's live predecessor, and melting that puts the
// item back after it, so that undo restores the list order (and with it
// every export). The history undoes in reverse order, so the predecessor is
// live again when the item melts; when it is not, the item stays last.
template <typename Handle>
int JdFreezeKeepingPlace(JdShell& s, Handle item, Handle& before) {
    Handle previous = item ? item->previous : nullptr;
    if (!JdFreezeItem(s, item)) return 0;
    before = previous;
    return 1;
}

template <typename Handle>
int JdMeltToPlace(JdShell& s, Handle item, Handle before) {
    if (!JdMeltItem(s, item)) return 0;
    JdLiveList(s, item).MoveAfter(item, before);
    return 1;
}

// The noted predecessors of an array of items, as many as the items.
template <typename Handle>
Handle* JdPlaces(KvArray<Handle, 1>& before, int64_t n) {
    while (before.GetN() < n) before.Append(nullptr);
    return before.GetArray();
}

// The shell record of a live item of the shell; a foreign handle is reported
// by the polygon shell, a null handle gives null silently.
KvShellItem* JdFlagRecord(JdShell& s, KvShellVertexHandle v);
KvShellItem* JdFlagRecord(JdShell& s, KvShellPolygonHandle p);

// How the flag-word kinds write their value: the whole word, bit 0 (set for
// 1), bits 8 to 15 (the value's low byte), bit 1 (set for 1).
int32_t JdFlagWholeWord(int32_t word, int32_t value);
int32_t JdFlagNoShading(int32_t word, int32_t value);
int32_t JdFlagTransparency(int32_t word, int32_t value);
int32_t JdFlagNodeConst(int32_t word, int32_t value);

// A record that made one vertex or polygon (Inserted) or took it away.
template <typename Handle, bool Inserted>
class JdShellUndoOneItem : public JdShellUndo {
public:
    Handle item = nullptr;
    Handle before = nullptr;  // the live predecessor when the item was frozen

    JdShellUndoOneItem() = default;
    explicit JdShellUndoOneItem(Handle h) : item(h) {}
    int Undo(JdShellGroup& g) override { return Move(g, !Inserted); }
    int Redo(JdShellGroup& g) override { return Move(g, Inserted); }
    int ReleaseOnUndoClear(JdShellGroup& g) override { return Inserted ? 1 : Release(g); }
    int ReleaseOnRedoClear(JdShellGroup& g) override { return Inserted ? Release(g) : 1; }

private:
    int Move(JdShellGroup& g, bool melt) {
        JdShell* s = Own(g);
        if (!s) return 0;
        return melt ? JdMeltToPlace(*s, item, before) : JdFreezeKeepingPlace(*s, item, before);
    }
    int Release(JdShellGroup& g) {
        JdShell* s = Own(g);
        return s ? JdDeleteFrozenItem(*s, item) : 0;
    }
};

template <typename Handle>
int JdFreezeAll(JdShell& s, const KvArray<Handle, 1>& items, KvArray<Handle, 1>& before) {
    Handle* places = JdPlaces(before, items.GetN());
    int ok = 1;
    for (int64_t i = 0; i < items.GetN(); ++i) ok &= JdFreezeKeepingPlace(s, items[i], places[i]);
    return ok;
}

template <typename Handle>
int JdMeltAll(JdShell& s, const KvArray<Handle, 1>& items, KvArray<Handle, 1>& before) {
    Handle* places = JdPlaces(before, items.GetN());
    int ok = 1;
    for (int64_t i = items.GetN() - 1; i >= 0; --i) ok &= JdMeltToPlace(s, items[i], places[i]);
    return ok;
}

// A record that made (Added) or took away several items of one kind. They
// are frozen first to last and melted last to first, so that each melts
// into the list as it was when it froze; released last to first.
template <typename Handle, bool Added>
class JdShellUndoItemArray : public JdShellUndo {
public:
    KvArray<Handle, 1> items;
    KvArray<Handle, 1> before;  // each item's live predecessor when it was frozen

    int Undo(JdShellGroup& g) override { return Move(g, !Added); }
    int Redo(JdShellGroup& g) override { return Move(g, Added); }
    int ReleaseOnUndoClear(JdShellGroup& g) override { return Added ? 1 : Release(g); }
    int ReleaseOnRedoClear(JdShellGroup& g) override { return Added ? Release(g) : 1; }

private:
    int Move(JdShellGroup& g, bool melt) {
        JdShell* s = Own(g);
        if (!s) return 0;
        return melt ? JdMeltAll(*s, items, before) : JdFreezeAll(*s, items, before);
    }
    int Release(JdShellGroup& g) {
        JdShell* s = Own(g);
        if (!s) return 0;
        int ok = 1;
        for (int64_t i = items.GetN() - 1; i >= 0; --i) ok &= JdDeleteFrozenItem(*s, items[i]);
        return ok;
    }
};

// A record that made (Added) or took away vertices together with polygons on
// them: polygons are frozen before their vertices and melted after them.
template <bool Added>
class JdShellUndoVertexPolygonArray : public JdShellUndo {
public:
    KvArray<KvShellVertexHandle, 1> vertices;
    KvArray<KvShellPolygonHandle, 1> polygons;
    KvArray<KvShellVertexHandle, 1> vertexBefore;  // live predecessors when frozen
    KvArray<KvShellPolygonHandle, 1> polygonBefore;

    int Undo(JdShellGroup& g) override { return Move(g, !Added); }
    int Redo(JdShellGroup& g) override { return Move(g, Added); }
    int ReleaseOnUndoClear(JdShellGroup& g) override { return Added ? 1 : Release(g); }
    int ReleaseOnRedoClear(JdShellGroup& g) override { return Added ? Release(g) : 1; }

private:
    int Move(JdShellGroup& g, bool melt) {
        JdShell* s = Own(g);
        if (!s) return 0;
        int ok = 1;
        if (melt) {
            ok &= JdMeltAll(*s, vertices, vertexBefore);
            ok &= JdMeltAll(*s, polygons, polygonBefore);
        } else {
            ok &= JdFreezeAll(*s, polygons, polygonBefore);
            ok &= JdFreezeAll(*s, vertices, vertexBefore);
        }
        return ok;
    }
    int Release(JdShellGroup& g) {
        JdShell* s = Own(g);
        if (!s) return 0;
        int ok = 1;
        for (KvShellPolygonHandle p : polygons) ok &= JdDeleteFrozenItem(*s, p);
        for (KvShellVertexHandle v : vertices) ok &= JdDeleteFrozenItem(*s, v);
        return ok;
    }
};

// A record whose undo and redo write one of two stored states: `Derived`
// gives Apply(shell, which), which 0 for the old state and 1 for the new.
template <typename Derived>
class JdShellUndoTwoStates : public JdShellUndo {
public:
    int Undo(JdShellGroup& g) override { return Run(g, 0); }
    int Redo(JdShellGroup& g) override { return Run(g, 1); }

private:
    int Run(JdShellGroup& g, int which) {
        JdShell* s = Own(g);
        return s ? static_cast<Derived*>(this)->Apply(*s, which) : 0;
    }
};

#define JD_UNDO_CLASS_NAME(Name) \
    const char* GetClassName() const override { return #Name; }

class JdShellUndoInsertVertex final : public JdShellUndoOneItem<KvShellVertexHandle, true> {
public:
    using JdShellUndoOneItem::JdShellUndoOneItem;
    JD_UNDO_CLASS_NAME(JdShellUndoInsertVertex)
};

class JdShellUndoInsertPolygon final : public JdShellUndoOneItem<KvShellPolygonHandle, true> {
public:
    using JdShellUndoOneItem::JdShellUndoOneItem;
    JD_UNDO_CLASS_NAME(JdShellUndoInsertPolygon)
};

class JdShellUndoDeleteVertex final : public JdShellUndoOneItem<KvShellVertexHandle, false> {
public:
    using JdShellUndoOneItem::JdShellUndoOneItem;
    JD_UNDO_CLASS_NAME(JdShellUndoDeleteVertex)
};

class JdShellUndoDeletePolygon final : public JdShellUndoOneItem<KvShellPolygonHandle, false> {
public:
    using JdShellUndoOneItem::JdShellUndoOneItem;
    JD_UNDO_CLASS_NAME(JdShellUndoDeletePolygon)
};

class JdShellUndoAddMultiVertexPolygon final : public JdShellUndoVertexPolygonArray<true> {
public:
    JD_UNDO_CLASS_NAME(JdShellUndoAddMultiVertexPolygon)
};

class JdShellUndoDeleteMultiVertexPolygon final : public JdShellUndoVertexPolygonArray<false> {
public:
    JD_UNDO_CLASS_NAME(JdShellUndoDeleteMultiVertexPolygon)
};

class JdShellUndoModifyPolygon final : public JdShellUndoTwoStates<JdShellUndoModifyPolygon> {
public:
    KvShellPolygonHandle polygon = nullptr;
    KvArray<KvShellVertexHandle, 4> vertexList[2];
    JD_UNDO_CLASS_NAME(JdShellUndoModifyPolygon)
    int Apply(JdShell& s, int which);
};

// Many polygons rewritten in a row (a vertex merge rewrites nearly every
// polygon of a soup): one record in place of one a polygon, whose making,
// listing and freeing took much of the merge. Undo writes the old corners
// last to first and redo the new ones first to last, as the single records
// would in the history. The lists grow in small blocks, which the heap
// takes from what the merge's tables freed: one large array each came on
// top and raised the repair's peak.
class JdShellUndoModifyPolygons final : public JdShellUndo {
public:
    std::deque<KvShellPolygonHandle> polygons;
    // Polygon i's old corners end at ends[0][i] in corners[0], its new ones
    // at ends[1][i] in corners[1].
    std::deque<KvShellVertexHandle> corners[2];
    std::deque<uint32_t> ends[2];
    JD_UNDO_CLASS_NAME(JdShellUndoModifyPolygons)
    int Undo(JdShellGroup& g) override;
    int Redo(JdShellGroup& g) override;

private:
    int Write(JdShell& s, size_t i, int which);
};

// Vertices deleted in a row, each frozen as its single record would freeze
// it; melted last to first and released last to first, as the single
// records are. Kept in small blocks for the same reason as above.
class JdShellUndoDeleteVertices final : public JdShellUndo {
public:
    std::deque<KvShellVertexHandle> items;
    std::deque<KvShellVertexHandle> before;  // each one's live predecessor when it was frozen
    JD_UNDO_CLASS_NAME(JdShellUndoDeleteVertices)
    int Undo(JdShellGroup& g) override;
    int Redo(JdShellGroup& g) override;
    int ReleaseOnUndoClear(JdShellGroup& g) override;
};

class JdShellUndoModifyVertexPosition final : public JdShellUndoTwoStates<JdShellUndoModifyVertexPosition> {
public:
    KvShellVertexHandle vertex = nullptr;
    KvVec3 position[2];
    JD_UNDO_CLASS_NAME(JdShellUndoModifyVertexPosition)
    int Apply(JdShell& s, int which);
};

// Reverses the polygon's vertex order and leaves its normal, as the
// whole-shell inversion does.
int JdReversePolygonOrder(KvShell& shell, KvShellPolygonHandle polygon);

// Inverting is its own inverse: undo and redo do the same. Only the vertex
// order turns; the normals stay (the normals have their own edit).
class JdShellUndoInvertPolygon final : public JdShellUndoTwoStates<JdShellUndoInvertPolygon> {
public:
    KvArray<KvShellPolygonHandle, 1> polygons;
    JD_UNDO_CLASS_NAME(JdShellUndoInvertPolygon)
    int Apply(JdShell& s, int which);
};

class JdShellUndoSetNormalOfPolygon final : public JdShellUndoTwoStates<JdShellUndoSetNormalOfPolygon> {
public:
    KvArray<KvShellPolygonHandle, 1> polygons;
    KvArray<KvVec3, 1> normals[2];
    JD_UNDO_CLASS_NAME(JdShellUndoSetNormalOfPolygon)
    int Apply(JdShell& s, int which);
};

class JdShellUndoSetColorOfPolygon final : public JdShellUndoTwoStates<JdShellUndoSetColorOfPolygon> {
public:
    KvArray<KvShellPolygonHandle, 1> polygons;
    KvArray<KvColor, 1> colors[2];
    JD_UNDO_CLASS_NAME(JdShellUndoSetColorOfPolygon)
    int Apply(JdShell& s, int which);
};

// The flag-word kinds: `Rule` writes a stored value into the item's flag word.
template <typename Handle, int32_t (*Rule)(int32_t word, int32_t value)>
class JdShellUndoFlagWord : public JdShellUndoTwoStates<JdShellUndoFlagWord<Handle, Rule>> {
public:
    Handle item = nullptr;
    int32_t value[2] = {0, 0};

    JdShellUndoFlagWord() = default;
    JdShellUndoFlagWord(Handle h, int32_t oldValue, int32_t newValue) : item(h), value{oldValue, newValue} {}
    int Apply(JdShell& s, int which) {
        KvShellItem* record = JdFlagRecord(s, item);
        if (!record) return 0;
        record->attribute[JD_SHELL_FLAG_WORD] = Rule(record->attribute[JD_SHELL_FLAG_WORD], value[which]);
        return 1;
    }
};


class JdShellUndoChangePolygonFlag final : public JdShellUndoFlagWord<KvShellPolygonHandle, JdFlagWholeWord> {
public:
    using JdShellUndoFlagWord::JdShellUndoFlagWord;
    JD_UNDO_CLASS_NAME(JdShellUndoChangePolygonFlag)
};

class JdShellUndoSetNoShadingPolygon final : public JdShellUndoFlagWord<KvShellPolygonHandle, JdFlagNoShading> {
public:
    using JdShellUndoFlagWord::JdShellUndoFlagWord;
    JD_UNDO_CLASS_NAME(JdShellUndoSetNoShadingPolygon)
};

class JdShellUndoSetPolygonTransparency final
    : public JdShellUndoFlagWord<KvShellPolygonHandle, JdFlagTransparency> {
public:
    using JdShellUndoFlagWord::JdShellUndoFlagWord;
    JD_UNDO_CLASS_NAME(JdShellUndoSetPolygonTransparency)
};

class JdShellUndoSetVertexNodeConst final : public JdShellUndoFlagWord<KvShellVertexHandle, JdFlagNodeConst> {
public:
    using JdShellUndoFlagWord::JdShellUndoFlagWord;
    JD_UNDO_CLASS_NAME(JdShellUndoSetVertexNodeConst)
};

// A value of the polygon's kernel attribute record; nothing without one.
template <double JdShellPolygonAttrib::*Field>
class JdShellUndoPolygonValue : public JdShellUndoTwoStates<JdShellUndoPolygonValue<Field>> {
public:
    KvShellPolygonHandle polygon = nullptr;
    double value[2] = {0.0, 0.0};

    JdShellUndoPolygonValue() = default;
    JdShellUndoPolygonValue(KvShellPolygonHandle p, double oldValue, double newValue)
        : polygon(p), value{oldValue, newValue} {}
    int Apply(JdShell& s, int which) {
        JdShellPolygonAttrib* a = s.GetPolygonAttrib(polygon, 0);
        if (!a) return 0;
        a->*Field = value[which];
        return 1;
    }
};

class JdShellUndoSetPolygonElemSize final : public JdShellUndoPolygonValue<&JdShellPolygonAttrib::elemSize> {
public:
    using JdShellUndoPolygonValue::JdShellUndoPolygonValue;
    JD_UNDO_CLASS_NAME(JdShellUndoSetPolygonElemSize)
};

class JdShellUndoSetPolygonThickness final : public JdShellUndoPolygonValue<&JdShellPolygonAttrib::thickness> {
public:
    using JdShellUndoPolygonValue::JdShellUndoPolygonValue;
    JD_UNDO_CLASS_NAME(JdShellUndoSetPolygonThickness)
};

class JdShellUndoAddConstEdge final : public JdShellUndoItemArray<KvShellConstEdgeHandle, true> {
public:
    JD_UNDO_CLASS_NAME(JdShellUndoAddConstEdge)
};

class JdShellUndoDeleteConstEdge final : public JdShellUndoItemArray<KvShellConstEdgeHandle, false> {
public:
    JD_UNDO_CLASS_NAME(JdShellUndoDeleteConstEdge)
};

class JdShellUndoModifyConstEdgeVtList final : public JdShellUndoTwoStates<JdShellUndoModifyConstEdgeVtList> {
public:
    KvShellConstEdgeHandle constEdge = nullptr;
    KvArray<KvShellVertexHandle, 1> vertexList[2];
    int32_t loop[2] = {0, 0};
    JD_UNDO_CLASS_NAME(JdShellUndoModifyConstEdgeVtList)
    int Apply(JdShell& s, int which);
};

class JdShellUndoModifyConstEdge final : public JdShellUndoTwoStates<JdShellUndoModifyConstEdge> {
public:
    KvShellConstEdgeHandle constEdge = nullptr;
    int32_t noBubble[2] = {0, 0};
    int32_t flag[2] = {0, 0};
    double elemSize[2] = {0.0, 0.0};
    JD_UNDO_CLASS_NAME(JdShellUndoModifyConstEdge)
    int Apply(JdShell& s, int which);
};

class JdShellUndoModifyConstEdgeLabel final : public JdShellUndoTwoStates<JdShellUndoModifyConstEdgeLabel> {
public:
    KvShellConstEdgeHandle constEdge = nullptr;
    KvString label[2];
    JD_UNDO_CLASS_NAME(JdShellUndoModifyConstEdgeLabel)
    int Apply(JdShell& s, int which);
};

class JdShellUndoAddFaceGroup final : public JdShellUndoItemArray<JdShellFaceGroupHandle, true> {
public:
    JD_UNDO_CLASS_NAME(JdShellUndoAddFaceGroup)
};

class JdShellUndoDeleteFaceGroup final : public JdShellUndoItemArray<JdShellFaceGroupHandle, false> {
public:
    JD_UNDO_CLASS_NAME(JdShellUndoDeleteFaceGroup)
};

class JdShellUndoModifyFaceGroup final : public JdShellUndoTwoStates<JdShellUndoModifyFaceGroup> {
public:
    JdShellFaceGroupHandle faceGroup = nullptr;
    KvString label[2];
    int32_t noBubble[2] = {0, 0};
    double elemSize[2] = {0.0, 0.0};
    int32_t internalFace[2] = {0, 0};
    int32_t noMesh[2] = {0, 0};
    int32_t assemblyInterface[2] = {0, 0};
    int32_t subject[2] = {0, 0};
    JD_UNDO_CLASS_NAME(JdShellUndoModifyFaceGroup)
    int Apply(JdShell& s, int which);
};

class JdShellUndoSetFaceGroupPolygon final : public JdShellUndoTwoStates<JdShellUndoSetFaceGroupPolygon> {
public:
    JdShellFaceGroupHandle faceGroup = nullptr;
    KvArray<uint32_t, 1> polygonKeys[2];
    JD_UNDO_CLASS_NAME(JdShellUndoSetFaceGroupPolygon)
    int Apply(JdShell& s, int which);
};

struct JdShellFluidLayerInfo {
    int32_t numLayer = 0;
    double firstLayerThickness = 0.0;
    int32_t funcType = 0;
    double funcParam = 0.0;
};

class JdShellUndoSetFgFluidLayerInfo final : public JdShellUndoTwoStates<JdShellUndoSetFgFluidLayerInfo> {
public:
    JdShellFaceGroupHandle faceGroup = nullptr;
    JdShellFluidLayerInfo info[2];
    JD_UNDO_CLASS_NAME(JdShellUndoSetFgFluidLayerInfo)
    int Apply(JdShell& s, int which);
};

// Membership records: `Added` is true when the edit put the face group in.
template <bool Added>
class JdShellUndoFaceGroupPolygon : public JdShellUndoTwoStates<JdShellUndoFaceGroupPolygon<Added>> {
public:
    JdShellFaceGroupHandle faceGroup = nullptr;
    KvShellPolygonHandle polygon = nullptr;

    JdShellUndoFaceGroupPolygon() = default;
    JdShellUndoFaceGroupPolygon(JdShellFaceGroupHandle fg, KvShellPolygonHandle p) : faceGroup(fg), polygon(p) {}
    int Apply(JdShell& s, int which) {
        return (which == 1) == Added ? s.AddFaceGroupPolygon(faceGroup, polygon)
                                     : s.RemovePolygonFromFaceGroup(faceGroup, polygon);
    }
};

class JdShellUndoAddFaceGroupPolygon final : public JdShellUndoFaceGroupPolygon<true> {
public:
    using JdShellUndoFaceGroupPolygon::JdShellUndoFaceGroupPolygon;
    JD_UNDO_CLASS_NAME(JdShellUndoAddFaceGroupPolygon)
};

class JdShellUndoRemoveFaceGroupPolygon final : public JdShellUndoFaceGroupPolygon<false> {
public:
    using JdShellUndoFaceGroupPolygon::JdShellUndoFaceGroupPolygon;
    JD_UNDO_CLASS_NAME(JdShellUndoRemoveFaceGroupPolygon)
};

class JdShellUndoAddFaceGroupToFrontBackPair final
    : public JdShellUndoTwoStates<JdShellUndoAddFaceGroupToFrontBackPair> {
public:
    JdShellFrontBackHandle frontBack = nullptr;
    int32_t side = 0;
    JdShellFaceGroupHandle faceGroup = nullptr;

    JdShellUndoAddFaceGroupToFrontBackPair() = default;
    JdShellUndoAddFaceGroupToFrontBackPair(JdShellFrontBackHandle fb, int32_t s, JdShellFaceGroupHandle fg)
        : frontBack(fb), side(s), faceGroup(fg) {}
    JD_UNDO_CLASS_NAME(JdShellUndoAddFaceGroupToFrontBackPair)
    int Apply(JdShell& s, int which);
};

class JdShellUndoAddFaceGroupToVolume final : public JdShellUndoTwoStates<JdShellUndoAddFaceGroupToVolume> {
public:
    JdShellVolumeHandle volume = nullptr;
    JdShellFaceGroupHandle faceGroup = nullptr;

    JdShellUndoAddFaceGroupToVolume() = default;
    JdShellUndoAddFaceGroupToVolume(JdShellVolumeHandle v, JdShellFaceGroupHandle fg) : volume(v), faceGroup(fg) {}
    JD_UNDO_CLASS_NAME(JdShellUndoAddFaceGroupToVolume)
    int Apply(JdShell& s, int which);
};

#undef JD_UNDO_CLASS_NAME
