#pragma once
// Facet repair of the repair stage: the fixed sequence of clean-up and
// repair steps on one shell, each optional step switched by the sub-record.

#include "kernel/fixrun_parameter.h"
#include "kernel/shell_group.h"

// Lengths of the steps are scaled by the factor (1 in the stage). The whole
// sequence is one undo group; with clearUndo the history is emptied at its
// fixed points.
void KvFixRunFacetRepair(int nThread, JdShellGroup& group, JdShellHandle shell, const KvFixRunRepairParameter& r,
                         double lengthFactor);
