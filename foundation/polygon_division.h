#pragma once
// Division of one planar polygon, given by its 3-D corners, into triangles:
// cut recursively along the inside diagonal that keeps the other corners
// farthest from it. Copes with non-convex polygons and with polygons that
// touch themselves at a repeated corner.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/matrix.h"
#include "foundation/node_list.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "foundation/wizard.h"

struct KvSwordPiece {
    int32_t tag = 0;  // 0 for the initial polygon; inherited by the pieces cut from it
    KvArray<KvVec3, 1> corners;
    KvArray<KvVec2, 1> projectedCorners;
    KvArray<int32_t, 2> ids;  // the caller's id per corner; empty when none were given
};

class KvSword : public KvWizard {
public:
    KvSword() = default;
    ~KvSword() override;
    KvSword(const KvSword&) = delete;
    KvSword& operator=(const KvSword&) = delete;

    const char* GetClassName() const override { return className; }

    // Starts a division (earlier pieces are dropped). ids: n values or null.
    // 0 when the polygon has no projection (fewer than three corners, no
    // usable normal) or storage fails; no pieces are left then.
    KVRESULT SetInitialPolygon(int n, const KvVec3* corners, const int32_t* ids);
    // Replaces the pieces by triangles (pieces whose corners all coincide
    // disappear). The criterion is 0 at every call. Returns 1.
    KVRESULT Triangulate(int criterion);

    int32_t GetNumPolygon() const;
    // Pieces are numbered from 0 in list order; null when out of range.
    const KvArray<KvVec3, 1>* GetPolygon(int32_t piece) const;
    const KvArray<int32_t, 2>* GetVertexIdList(int32_t piece) const;
    // Copies up to capacity corners; 1 when all fitted, 0 otherwise (also
    // for a missing piece).
    KVRESULT GetPolygon(KvVec3* buffer, int64_t capacity, int32_t piece) const;

    const KvMatrix4x4& GetProjection() const { return projection_; }

private:
    using Node = KvList<KvSwordPiece>;
    static constexpr const char* className = "KvSword";

    void DeleteAll();
    const KvSwordPiece* Piece(int32_t index) const;

    KvMatrix4x4 projection_;
    Node* pieces_ = nullptr;
};
