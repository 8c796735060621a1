#pragma once
// Element sizes and boundary-layer settings given per face-group or
// const-edge label or id, and the question a caller asks of an input file
// before choosing the repair stage's words.

#include "foundation/array.h"
#include "foundation/text.h"
#include "kernel/shell_group.h"

class KvFixRunParameter;

// The record's size entries in order: a later entry overrides an earlier one
// on the same item.
void KvFixRunApplyElemSizeByName(JdShellGroup& group, JdShellHandle shell, const KvFixRunParameter& param);
// The record's layer entries in order (face groups undoable, const edges set
// directly on the shell).
void KvFixRunApplyBLayerByName(JdShellGroup& group, JdShellHandle shell, const KvFixRunParameter& param);
// The all-face-group entry, to face groups without layers only.
void KvFixRunApplyBLayerToAllFaceGroup(JdShellGroup& group, JdShellHandle shell, const KvFixRunParameter& param);
// Reads the words as repair-stage options (no input or output needed) and
// applies only their per-name layer entries.
void KvFixRunApplyBoundaryLayerOption(JdShellGroup& group, JdShellHandle shell, int64_t count, const KvString* words);

// 1 when the shell has a const edge, 2 when it has none but every polygon
// (at least one) is in a face group, else 0.
int KvFixRunClassifyShell(const JdShell& shell);
// The same for a file; a file that does not load gives 0.
int KvFixRunClassifyInput(const char* fileName);
