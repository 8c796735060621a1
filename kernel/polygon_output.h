#pragma once
// Polygons as the elements of surface-mesh files that know triangles and
// quadrilaterals only: a polygon of three or four corners is one element,
// a larger one goes as the triangles of its division.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/polygon_division.h"
#include "shell/shell.h"

// Calls put(n, numbers) for each element of the polygon, numbers holding
// the n corners' vertex numbers (list position + 1; the shell's id caches
// must be current). Nothing for a polygon of fewer than three corners or
// one whose division fails.
template <typename Put>
void JdForEachOutputElement(const KvShell& shell, KvShellPolygonHandle polygon, KvSword& sword, Put put) {
    int64_t count = 0;
    const KvShellVertexHandle* list = nullptr;
    if (!shell.GetVertexListOfPolygon(count, list, polygon) || count < 3) return;
    KvArray<int64_t, 8> numbers;
    KvArray<KvVec3, 8> corners;
    KvArray<int32_t, 8> ids;
    for (int64_t k = 0; k < count; ++k) {
        numbers.Append(static_cast<int64_t>(shell.GetVertexIdFromHandle(list[k])) + 1);
        corners.Append(list[k]->payload.GetPosition());
        ids.Append(static_cast<int32_t>(k));
    }
    if (count <= 4) return put(static_cast<int>(count), numbers.GetArray());
    if (!sword.SetInitialPolygon(static_cast<int>(count), corners.GetArray(), ids.GetArray()) ||
        !sword.Triangulate(0))
        return;
    for (int32_t t = 0; t < sword.GetNumPolygon(); ++t) {
        const KvArray<int32_t, 2>* piece = sword.GetVertexIdList(t);
        if (!piece || piece->GetN() != 3) continue;
        const int64_t triangle[3] = {numbers[(*piece)[0]], numbers[(*piece)[1]], numbers[(*piece)[2]]};
        put(3, triangle);
    }
}
