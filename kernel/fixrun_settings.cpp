/*
 * Writes the parameter record's element sizes and boundary layers onto a shell's face groups and
 * const edges, and sorts shells into classes by how they are grouped. The functions that read the
 * record resolve the handle through the group first and do nothing when it gives no shell. A list
 * entry is matched by walking the shell's items, so one that matches nothing passes without a
 * message. Option words take the same path: they are parsed into a temporary record, which then
 * goes to the layer-list function.
 */
#include "kernel/fixrun_settings.h"

#include <cstring>

#include "kernel/fixrun_parameter.h"

namespace {

// An item without a label never matches, whether the label is null or empty; otherwise the whole
// text must agree, case included.
bool SameLabel(const char* label, const KvString& name) {
    return label && label[0] != '\0' && std::strcmp(label, name.GetText()) == 0;
}

// The setter runs inside the walk, and the next step starts from the group just set, so `match`
// and the setter must not remove face groups.
template <typename Match>
void SetFaceGroupSize(JdShellGroup& group, JdShell& s, double size, Match match) {
    for (JdShellFaceGroupHandle fg = s.FindNextFaceGroup(nullptr); fg; fg = s.FindNextFaceGroup(fg))
        if (match(fg)) group.SetFaceGroupElemSize(&s, fg, size);
}

template <typename Match>
void SetConstEdgeSize(JdShellGroup& group, JdShell& s, double size, Match match) {
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce))
        if (match(ce)) group.SetConstEdgeElemSize(&s, ce, size);
}

void SetFaceGroupLayer(JdShellGroup& group, JdShell& s, JdShellFaceGroupHandle fg, const KvFixRunBLayerSetting& e) {
    group.SetFgFluidLayerInfo(&s, fg, e.nLayer, &e.firstLayerThickness, e.funcType, &e.funcParam);
}

}  // namespace

// The four selectors of an entry work independently: with fgName "wall" and fgId 3, both the group
// labelled "wall" and the group with id 3 get the size. An id of -1 means not given, while 0 is a
// usable id.
void KvFixRunApplyElemSizeByName(JdShellGroup& group, JdShellHandle shell, const KvFixRunParameter& param) {
    JdShell* s = group.GetShell(shell);
    if (!s) return;
    for (int64_t i = 0; i < param.elemSizeList.GetN(); ++i) {
        const KvFixRunElemSizeSetting& e = param.elemSizeList[i];
        if (e.fgName.GetLength() > 0) {
            SetFaceGroupSize(group, *s, e.elemSize,
                             [&](JdShellFaceGroupHandle fg) { return SameLabel(s->GetFaceGroupLabel(fg), e.fgName); });
        }
        if (e.fgId >= 0) {
            SetFaceGroupSize(group, *s, e.elemSize,
                             [&](JdShellFaceGroupHandle fg) { return s->GetFaceGroupId(fg) == e.fgId; });
        }
        if (e.ceName.GetLength() > 0) {
            SetConstEdgeSize(group, *s, e.elemSize,
                             [&](KvShellConstEdgeHandle ce) { return SameLabel(s->GetConstEdgeLabel(ce), e.ceName); });
        }
        if (e.ceId >= 0) {
            SetConstEdgeSize(group, *s, e.elemSize,
                             [&](KvShellConstEdgeHandle ce) { return s->GetConstEdgeId(ce) == e.ceId; });
        }
    }
}

void KvFixRunApplyBLayerByName(JdShellGroup& group, JdShellHandle shell, const KvFixRunParameter& param) {
    JdShell* s = group.GetShell(shell);
    if (!s) return;
    for (int64_t i = 0; i < param.bLayerList.GetN(); ++i) {
        const KvFixRunBLayerSetting& e = param.bLayerList[i];
        // Name and id are tested in one walk, so a group that matches both is set once.
        if (e.fgName.GetLength() > 0 || e.fgId >= 0) {
            for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg)) {
                const bool byName = e.fgName.GetLength() > 0 && SameLabel(s->GetFaceGroupLabel(fg), e.fgName);
                const bool byId = e.fgId >= 0 && s->GetFaceGroupId(fg) == e.fgId;
                if (byName || byId) SetFaceGroupLayer(group, *s, fg, e);
            }
        }
        if (e.ceName.GetLength() > 0) {
            for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce)) {
                if (!SameLabel(s->GetConstEdgeLabel(ce), e.ceName)) continue;
                s->SetConstEdgeNumFluidLayer(ce, e.nLayer);
                s->SetConstEdgeFluidFirstLayerThick(ce, e.firstLayerThickness);
                s->SetConstEdgeFluidThicknessFuncType(ce, e.funcType, e.funcParam);
            }
        }
    }
}

void KvFixRunApplyBLayerToAllFaceGroup(JdShellGroup& group, JdShellHandle shell, const KvFixRunParameter& param) {
    JdShell* s = group.GetShell(shell);
    const KvFixRunBLayerSetting& e = param.bLayerAllFg;
    // The entry's nLayer starts at 0, so a record in which it was never filled changes nothing.
    if (!s || e.nLayer < 1) return;
    for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg))
        if (s->GetFaceGroupFluidNumLayer(fg) == 0) SetFaceGroupLayer(group, *s, fg, e);
}

// The pointers in argv lead into `words`, which must stay unchanged during the parse. words[0]
// goes in as argv[0], with no program name put before it. When the parse does not return 1,
// nothing is applied.
void KvFixRunApplyBoundaryLayerOption(JdShellGroup& group, JdShellHandle shell, int64_t count, const KvString* words) {
    KvArray<const char*, 1> argv;
    for (int64_t i = 0; i < count; ++i) argv.Append(words[i].GetText());
    KvFixRunParameter param;
    if (param.RecognizeCommandParameter(static_cast<int>(count), argv.GetArray(), 0, 0) == 1)
        KvFixRunApplyBLayerByName(group, shell, param);
}

int KvFixRunClassifyShell(const JdShell& shell) {
    if (shell.GetNumConstEdge() > 0) return 1;
    if (shell.GetNumFaceGroup() == 0) return 0;
    int64_t grouped = 0;
    for (KvShellPolygonHandle p = shell.shl.FindNextPolygon(nullptr); p; p = shell.shl.FindNextPolygon(p))
        if (shell.FindFaceGroupFromPolygon(p)) ++grouped;
    // A plain comparison: a percentage in 32 bits overflows on large shells.
    const int64_t total = shell.shl.GetNumPolygon();
    // With 4 polygons, 4 grouped give 2 and 3 grouped give 0; a shell without polygons gives 0
    // although 0 equals 0.
    return total > 0 && grouped == total ? 2 : 0;
}

// The file is loaded into a local group, so the caller's shells are not involved; the class has to
// be taken before that group goes out of scope.
int KvFixRunClassifyInput(const char* fileName) {
    JdShellGroup group;
    const JdShellHandle shell = group.LoadGeneral(fileName);
    return shell ? KvFixRunClassifyShell(*shell) : 0;
}
