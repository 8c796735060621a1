// Attribute accessors of face groups and const edges, the face-group polygon
// set, and the small const-edge and face-group operations the undo records
// call. None of them records undo.
#include <algorithm>

#include "foundation/printf.h"
#include "kernel/shell_group.h"

namespace {

// What the reference getters hand out for a refused handle; nothing writes it.
const double refusedValue = 0.0;

// Both reasons are fixed texts printed under the accessor's own name line, so a refusal shows
// which call was made as well as why it failed.
const char* const kForeignFaceGroup = "  Tried to access a face group with a fg-handle of another shell.\n";
const char* const kForeignConstEdge = "  Tried to access a const edge with a ce-handle of another shell.\n";

// Both parts go through "%s", so a percent sign in either text is never read as a format.
void Refuse(const char* nameLine, const char* reason) {
    KvPrintf("%s", nameLine);
    KvPrintf("%s", reason);
}

}  // namespace

// An item names the list it stands in, so one pointer comparison separates this shell's live face
// groups from its frozen ones and from those of other shells. Null gives 0. The handle is read to
// find out, so it must still point at an existing item.
KVBOOL JdShell::IsLiveFaceGroup(JdShellFaceGroupHandle fg) const {
    return fg && fg->container == &faceGroupList ? 1 : 0;
}

// The record of a live face group of this shell; a handle of anything else
// prints the accessor's name line and the reason (a null handle is refused
// silently).
#define JD_FACE_GROUP_OR(nameLine, refused)                          \
    if (!IsLiveFaceGroup(fg)) {                                      \
        if (fg) Refuse(nameLine, kForeignFaceGroup);                 \
        return refused;                                              \
    }                                                                \
    JdShellFaceGroup& g = const_cast<JdShellFaceGroup&>(fg->payload)

// The const-edge counterpart, with the container making the test. It declares no record, because
// the accessors below pass the handle on to the container. Like the macro above it returns from
// the function using it, so it has to come before any statement that relies on the handle.
#define JD_CONST_EDGE_OR(nameLine, refused)             \
    if (!constEdge.IsValidConstEdgeHandle(ce)) {        \
        if (ce) Refuse(nameLine, kForeignConstEdge);    \
        return refused;                                 \
    }

// ---- face-group getters ----

int32_t JdShell::GetFaceGroupId(JdShellFaceGroupHandle fg) const {
    // A fresh record also has the id -1, so this result alone does not tell a refused handle from
    // a face group without an id.
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupId()\n", -1);
    return g.id;
}
const char* JdShell::GetFaceGroupLabel(JdShellFaceGroupHandle fg) const {
    // Null is the answer for a refused handle, so a caller has to test the pointer before using it
    // as text.
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupLabel()\n", nullptr);
    return g.label.GetText();
}
double JdShell::GetFaceGroupElemSize(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupElemSize()\n", 0.0);
    return g.elemSize;
}
int32_t JdShell::GetFaceGroupNoBubbleFlag(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupNoBubbleFlag()\n", 0);
    return g.noBubbleFlag;
}
int32_t JdShell::GetFaceGroupInternalFaceFlag(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupInternalFaceFlag()\n", 0);
    return g.internalFaceFlag;
}
int32_t JdShell::GetFaceGroupAssemblyInterfaceFlag(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupAssemblyInterfaceFlag\n", 0);
    return g.assemblyInterfaceFlag;
}
int32_t JdShell::GetFaceGroupNoMeshFlag(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupNoMeshFlag()\n", 0);
    return g.noMeshFlag;
}
int32_t JdShell::GetFaceGroupSubjectFlag(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupSubjectFlag\n", 0);
    return g.subjectFlag;
}
// Reads gtValue and, unlike its neighbours, refuses a foreign or frozen handle without a message.
// The 0.0 it then gives is also the value of a fresh record.
double JdShell::GetFaceGroupThickness(JdShellFaceGroupHandle fg) const {
    return IsLiveFaceGroup(fg) ? fg->payload.gtValue : 0.0;
}
int32_t JdShell::GetFaceGroupFluidNumLayer(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupFluidNumLayer()\n", 0);
    return g.numFluidLayer;
}
// The reference leads into the face group's own record: it shows later changes and must not be
// kept beyond the record's life. The refused case needs a named object with static life, since a
// literal 0.0 would leave the caller with a reference to a dead temporary.
const double& JdShell::GetFaceGroupFluidFirstLayerThickness(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupFluidFirstLayerThickness()\n", refusedValue);
    return g.firstLayerThickness;
}
int32_t JdShell::GetFaceGroupFluidThicknessFuncType(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupFluidThicknessFuncType()\n", 0);
    return g.thicknessFuncType;
}
const double& JdShell::GetFaceGroupFluidThickFuncParam(JdShellFaceGroupHandle fg) const {
    JD_FACE_GROUP_OR("JdShell::GetFaceGroupFluidThickFuncParam()\n", refusedValue);
    return g.thicknessFuncParam;
}
// Tests for null only, so a frozen face group, or one of another shell, still gives its key
// without a message.
int32_t JdShell::GetFaceGroupKey(JdShellFaceGroupHandle fg) const { return fg ? fg->payload.key : -1; }

// ---- face-group setters ----

int JdShell::SetFaceGroupElemSize(JdShellFaceGroupHandle fg, double size) {
    // The setters from here on answer 0 for a refused handle and 1 once the value is stored. The
    // value is taken as given, without a range check.
    JD_FACE_GROUP_OR("JdShell::SetFaceGroupElemSize()\n", 0);
    g.elemSize = size;
    return 1;
}
int JdShell::SetFaceGroupLabel(JdShellFaceGroupHandle fg, const char* label) {
    JD_FACE_GROUP_OR("JdShell::SetFaceGroupLabel()\n", 0);
    // The result is that of the label itself, so the 1 of the other setters is not assured here
    // even for a live face group.
    return g.label.Set(label);
}
int JdShell::SetFaceGroupNoBubbleFlag(JdShellFaceGroupHandle fg, int32_t flag) {
    JD_FACE_GROUP_OR("JdShell::SetFaceGroupNoBubbleFlag()\n", 0);
    g.noBubbleFlag = flag;
    return 1;
}
int JdShell::SetFaceGroupInternalFaceFlag(JdShellFaceGroupHandle fg, int32_t flag) {
    JD_FACE_GROUP_OR("JdShell::SetFaceGroupInternalFaceFlag()\n", 0);
    g.internalFaceFlag = flag;
    return 1;
}
int JdShell::SetFaceGroupAssemblyInterfaceFlag(JdShellFaceGroupHandle fg, int32_t flag) {
    JD_FACE_GROUP_OR("JdShell::SetFaceGroupAssemblyInterfaceFlag\n", 0);
    g.assemblyInterfaceFlag = flag;
    return 1;
}
int JdShell::SetFaceGroupNoMeshFlag(JdShellFaceGroupHandle fg, int32_t flag) {
    JD_FACE_GROUP_OR("JdShell::SetFaceGroupNoMeshFlag\n", 0);
    g.noMeshFlag = flag;
    return 1;
}
int JdShell::SetFaceGroupSubjectFlag(JdShellFaceGroupHandle fg, int32_t flag) {
    JD_FACE_GROUP_OR("JdShell::SetFaceGroupSubjectFlag\n", 0);
    g.subjectFlag = flag;
    return 1;
}

// ---- polygon set of a face group ----

int JdShell::SetFaceGroupPolygon(JdShellFaceGroupHandle fg, int64_t n, const KvShellPolygonHandle* polygons) {
    // Checked here as well as in SetFaceGroupPolygonKey, so that no key is looked up for a face
    // group that will be refused.
    if (!IsLiveFaceGroup(fg)) return 0;
    KvArray<uint32_t> keys;
    keys.Set(n, nullptr);
    // Face groups hold search keys instead of handles, so each polygon is translated in the given
    // order before the key form does the real work.
    for (int64_t i = 0; i < n; ++i) keys[i] = shl.GetSearchKey(polygons[i]);
    return SetFaceGroupPolygonKey(fg, n, keys.GetArray());
}

// Replaces the whole polygon set and keeps the record's key list and plKeyToFaceGroup in step. Key
// lists of other face groups are not touched, so a polygon taken over from one of them has to be
// removed there by the caller.
int JdShell::SetFaceGroupPolygonKey(JdShellFaceGroupHandle fg, int64_t n, const uint32_t* keys) {
    if (!IsLiveFaceGroup(fg)) return 0;
    KvArray<uint32_t, 2>& own = fg->payload.polygonKeys;
    // Old keys must leave the table before new ones enter. With old keys 5, 7 and new keys 7, 9,
    // the table loses 5 and 7 and then gains 7 and 9; the other way round, the shared key 7 would
    // end up missing.
    for (uint32_t key : own) plKeyToFaceGroup.DeleteElement(key);
    for (int64_t i = 0; i < n; ++i) plKeyToFaceGroup.AddElement(keys[i], fg);
    // The record's list changes last, because the removal above still needs the old keys.
    own.Set(n, keys);
    return 1;
}

int JdShell::GetFaceGroupPolygonKey(KvArray<uint32_t>& out, JdShellFaceGroupHandle fg) const {
    if (!IsLiveFaceGroup(fg)) {
        // The output is emptied on refusal, so a caller that ignores the result does not go on
        // with keys of an earlier call.
        out.Set(0, nullptr);
        return 0;
    }
    out.Set(fg->payload.polygonKeys.GetN(), fg->payload.polygonKeys.GetArray());
    return 1;
}

// Brings a frozen face group of this shell back to life; a live or foreign one gives 0. The caller
// sees to it that no other live face group holds the same polygons by then.
int JdShell::MeltFaceGroup(JdShellFaceGroupHandle fg) {
    if (!fg || fg->container != &frozenFaceGroupList) return 0;
    // The item itself moves between the lists, so the handle stays good and can go straight into
    // the tables below, which lookups by face-group key and by polygon depend on.
    frozenFaceGroupList.Transfer(fg, &faceGroupList);
    faceGroupTable.AddElement(static_cast<uint32_t>(fg->payload.key), fg);
    for (uint32_t key : fg->payload.polygonKeys) plKeyToFaceGroup.AddElement(key, fg);
    return 1;
}

int JdShell::RemovePolygonFromFaceGroup(JdShellFaceGroupHandle fg, KvShellPolygonHandle polygon) {
    if (!IsLiveFaceGroup(fg)) return 0;
    KvArray<uint32_t, 2>& keys = fg->payload.polygonKeys;
    const uint32_t key = shl.GetSearchKey(polygon);
    const uint32_t* at = std::find(keys.begin(), keys.end(), key);
    // Key 0 counts as no key, so a polygon without one is turned away even if the list should hold
    // a 0.
    if (key == 0 || at == keys.end()) return 0;
    // The table goes first: if it lacks the key, the list is still whole and the call ends with a
    // message, having changed nothing.
    if (!plKeyToFaceGroup.DeleteElement(key)) {
        KvErrorPrintf("Error: Polygon (Key=%d) is used by the face group, but not in the plKey->fgHd table.\n",
                      static_cast<int>(key));
        return 0;
    }
    // The pointer found becomes an index, 2 for the third key. Code that runs afterwards should
    // not count on the old order of the keys.
    keys.DeleteBySwapping(at - keys.begin());
    return 1;
}

// ---- const edges ----

double JdShell::GetConstEdgeElemSize(KvShellConstEdgeHandle ce) const {
    JD_CONST_EDGE_OR("JdShell::GetConstEdgeElemSize()\n", 0.0);
    return constEdge.GetConstEdgeElemSize(ce);
}
const char* JdShell::GetConstEdgeLabel(KvShellConstEdgeHandle ce) const {
    JD_CONST_EDGE_OR("JdShell::GetConstEdgeLabel()\n", nullptr);
    return constEdge.GetConstEdgeLabel(ce);
}
int32_t JdShell::GetConstEdgeNoBubbleFlag(KvShellConstEdgeHandle ce) const {
    JD_CONST_EDGE_OR("JdShell::GetConstEdgeNoBubbleFlag()\n", 0);
    return constEdge.GetNoBubbleFlag(ce);
}
int32_t JdShell::GetConstEdgeNumFluidLayer(KvShellConstEdgeHandle ce) const {
    JD_CONST_EDGE_OR("JdShell::GetConstEdgeNumFluidLayer()\n", 0);
    return constEdge.GetConstEdgeNumFluidLayer(ce);
}
const double& JdShell::GetConstEdgeFluidFirstLayerThick(KvShellConstEdgeHandle ce) const {
    // As with face groups, a refused handle gets a reference to the shared constant, which
    // outlives the call.
    JD_CONST_EDGE_OR("JdShell::GetConstEdgeFluidFirstLayerThick()\n", refusedValue);
    return constEdge.GetConstEdgeFluidFirstLayerThick(ce);
}
int JdShell::GetConstEdgeFluidThicknessFuncType(KvShellConstEdgeHandle ce, int32_t& type, double& parameter) const {
    // On refusal neither type nor parameter is written, so the caller has to look at the result
    // before using them.
    JD_CONST_EDGE_OR("JdShell::GetConstEdgeFluidThicknessFuncType()\n", 0);
    return constEdge.GetConstEdgeFluidThicknessFuncType(ce, type, parameter);
}

int JdShell::SetConstEdgeElemSize(KvShellConstEdgeHandle ce, double size) {
    JD_CONST_EDGE_OR("JdShell::SetConstEdgeElemSize()\n", 0);
    // Once the handle has passed, the container decides the result; the same goes for the
    // const-edge setters that follow.
    return constEdge.SetConstEdgeElemSize(ce, size);
}
int JdShell::SetConstEdgeNoBubbleFlag(KvShellConstEdgeHandle ce, int32_t flag) {
    JD_CONST_EDGE_OR("JdShell::SetConstEdgeNoBubbleFlag()\n", 0);
    return constEdge.SetNoBubbleFlag(ce, flag);
}
int JdShell::SetConstEdgeNumFluidLayer(KvShellConstEdgeHandle ce, int32_t n) {
    JD_CONST_EDGE_OR("JdShell::SetConstEdgeNumFluidLayer()\n", 0);
    return constEdge.SetConstEdgeNumFluidLayer(ce, n);
}
int JdShell::SetConstEdgeFluidFirstLayerThick(KvShellConstEdgeHandle ce, double thickness) {
    JD_CONST_EDGE_OR("JdShell::SetConstEdgeFluidFirstLayerThick()\n", 0);
    return constEdge.SetConstEdgeFluidFirstLayerThick(ce, thickness);
}
int JdShell::SetConstEdgeFluidThicknessFuncType(KvShellConstEdgeHandle ce, int32_t type, double parameter) {
    JD_CONST_EDGE_OR("JdShell::SetConstEdgeFluidThicknessFuncType()\n", 0);
    return constEdge.SetConstEdgeFluidThicknessFuncType(ce, type, parameter);
}

// Label and flag word take frozen const edges of this shell too (the undo
// records write them in any order); other handles change nothing.
int JdShell::SetConstEdgeLabel(KvShellConstEdgeHandle ce, const char* label) {
    if (!constEdge.IsValidConstEdgeHandle(ce) && !constEdge.IsFrozenConstEdgeHandle(ce)) return 0;
    return constEdge.SetConstEdgeLabel(ce, label);
}

int JdShell::SetConstEdgeFlag(KvShellConstEdgeHandle ce, uint32_t flag) {
    if (constEdge.IsValidConstEdgeHandle(ce) || constEdge.IsFrozenConstEdgeHandle(ce))
        constEdge.SetConstEdgeFlag(ce, flag);
    // The answer is 1 even when the handle was refused and nothing was written, so unlike
    // SetConstEdgeLabel it tells the caller nothing about the handle.
    return 1;
}

// Only null is caught here; whether the const edge is one that can be melted is left to the
// container, which is given the plain shell to work on.
int JdShell::MeltConstEdge(KvShellConstEdgeHandle ce) { return ce ? constEdge.MeltConstEdge(shl, ce) : 0; }

int JdShell::SetConstEdgeVtList(KvShellConstEdgeHandle ce, int64_t n, const KvShellVertexHandle* vertices, int loop) {
    // The loop flag is set only after the new vertex list is accepted. When the container refuses
    // the list, the call returns 0 and leaves the flag alone.
    if (!ce || !constEdge.ModifyConstEdgeVtList(ce, shl, n, vertices)) return 0;
    constEdge.SetLoopFlag(ce, shl, loop);
    return 1;
}

#undef JD_FACE_GROUP_OR
#undef JD_CONST_EDGE_OR
