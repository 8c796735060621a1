#include <gtest/gtest.h>

#include "blayer/hair_container.h"

namespace {

TEST(HairContainer, HairsAreFoundByRootAndSide) {
    KvHexDominantMesh mesh;
    const KvMeshNodeHandle a = mesh.AddNode(KvVec3(0, 0, 0));
    const KvMeshNodeHandle b = mesh.AddNode(KvVec3(1, 0, 0));
    KvPlgHairContainer hairs;
    KvPlgHair* h = hairs.CreateHair(mesh, a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hairs.FindHair(mesh, a, 1), h);
    EXPECT_EQ(hairs.FindHair(mesh, a, -1), nullptr);
    EXPECT_EQ(hairs.FindHair(mesh, b, 1), nullptr);
    EXPECT_EQ(hairs.GetNumHairAtNode(mesh, a), 1);
    EXPECT_EQ(hairs.GetNumHairAtNode(mesh, b), 0);
    hairs.CleanUp();
    EXPECT_EQ(hairs.FindHair(mesh, a, 1), nullptr);
    EXPECT_EQ(hairs.hairList.GetN(), 0);
}

}  // namespace
