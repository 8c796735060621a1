/*
 * Tests the lookup of reserves, lists of positions whose first one is the root, by a query point.
 * Reserves are appended to the list, BuildKdTree indexes their roots, and FindReserveAt collects
 * those in a small box around the point; changes to the list show after the next build.
 */
#include <gtest/gtest.h>

#include <vector>

#include "blayer/hair_reserve.h"

namespace {

void Append(KvMeshBoundaryLayerHairReserve& store, const std::vector<KvVec3>& pos) {
    store.reserveList.Append(KvMeshBoundaryLayerHairReserve::HairReserve());
    KvMeshBoundaryLayerHairReserve::HairReserve& r = store.reserveList[store.reserveList.GetN() - 1];
    for (const KvVec3& p : pos) r.pos.Append(p);
}

int CountAt(const KvMeshBoundaryLayerHairReserve& store, const KvVec3& q) {
    KvArray<const KvMeshBoundaryLayerHairReserve::HairReserve*> found;
    store.FindReserveAt(found, q);
    return static_cast<int>(found.GetN());
}

TEST(HairReserve, LookUpByRootInAHalfOpenBox) {
    KvMeshBoundaryLayerHairReserve store;
    // Building over an empty list is allowed and leaves a tree that finds nothing.
    store.BuildKdTree();
    EXPECT_EQ(CountAt(store, KvVec3(0, 0, 0)), 0);

    const double t = KvTolerance;
    Append(store, {KvVec3(0, 0, 0), KvVec3(0, 0, 1)});
    Append(store, {KvVec3(0, 0, 0), KvVec3(0, 0.5, 1), KvVec3(0, 0, 2)});
    // A reserve without positions has no root, so the tree below holds 3 entries for 4 reserves.
    Append(store, {});
    Append(store, {KvVec3(5, 0, 0), KvVec3(5, 0, 1)});
    // Not in the tree until it is rebuilt.
    EXPECT_EQ(CountAt(store, KvVec3(0, 0, 0)), 0);
    store.BuildKdTree();
    EXPECT_EQ(CountAt(store, KvVec3(0, 0, 0)), 2);
    EXPECT_EQ(store.reserveTree.GetN(), 3);
    // A root exactly tol below the query point is found, one tol above is not.
    EXPECT_EQ(CountAt(store, KvVec3(5 + t, 0, 0)), 1);
    EXPECT_EQ(CountAt(store, KvVec3(5 - t, 0, 0)), 0);

    Append(store, {KvVec3(9, 9, 9), KvVec3(9, 9, 10)});
    store.BuildKdTree();
    KvArray<const KvMeshBoundaryLayerHairReserve::HairReserve*> found;
    store.FindReserveAt(found, KvVec3(9, 9, 9));
    ASSERT_EQ(found.GetN(), 1);
    EXPECT_EQ(found[0]->pos[1], KvVec3(9, 9, 10));
}

}  // namespace
