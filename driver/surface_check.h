#pragma once
// Services of the pipelines around the stages: the surface check that ends
// the run on defects the user asked to be refused, the volume-group count
// and first volume id of an input, and the kind of an input file.

#include "foundation/file_name.h"
#include "foundation/text.h"
#include "kernel/shell_group.h"

class KvShell;
class KvShlExtInfo;
class KvBatchParameter;

// Returns only when none of the asked-for defects was found; otherwise
// prints them (at most 100 positions of each kind) and ends the run with
// 35012 (self-intersections, looked at first) or 35013 (hanging or
// non-manifold edges).
void KvReportSurfaceDefect(JdShellGroup& group, JdShellHandle shell, int checkNonManifold,
                           int checkSelfIntersection, int nThread);

// The surface check of one pipeline step (1 before the repair stage, 2
// after it), on a kernel copy of the shell: runs only when a check level of
// the record names the step.
void KvCheckSurfaceAtStep(const KvBatchParameter& parameter, const KvShell& shell, const KvShlExtInfo& ext,
                          int step);

// The volumes that own at least one face group with polygons.
int KvCountVolumeGroups(const KvShell& shell, const KvShlExtInfo& ext);
// The id of the first such volume, or -1.
int KvFindFirstVolumeId(const KvShell& shell, const KvShlExtInfo& ext);

// The kind of an input file: by its extension, else "SURF" at the start of
// its first line for SRF and ASCII STL for anything else (both printed).
// The name is set to the kind's upper-case name, or left empty.
KvFileType KvIdentifyInputFile(KvString& name, const char* fileName);
