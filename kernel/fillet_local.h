#pragma once
// Helpers the fillet steps share.

#include "kernel/shell_group.h"

struct KvTwoWayCrawlPath;
struct KvCrawlCurvature;

namespace jdfillet {

// The cross section of a polygon with the fillet steps' limits (45 degree
// twist, 60 degree sharp corners, 5 degree steps). 1 on success.
int CrossSection(KvTwoWayCrawlPath& path, KvCrawlCurvature& arc, const KvShell& shell, KvShellPolygonHandle p);

inline bool IsFillet(const KvShell& shell, KvShellPolygonHandle polygon) {
    const KvShellPolygon* p = shell.GetPolygon(polygon);
    return p && (p->attribute[JD_SHELL_FLAG_WORD] & JD_POLYGON_ZI) != 0;
}

}  // namespace jdfillet
