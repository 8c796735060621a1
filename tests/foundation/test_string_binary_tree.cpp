/*
 * Checks a string-keyed binary tree with std::string, const char* and KvString keys. Tests fill a
 * tree through AddItem, then compare what the lookups return, or the order in which ForEachInOrder
 * visits, with expected values. Together they fix three rules: keys order by unsigned bytes, equal
 * keys are all kept, and CleanUp leaves an empty tree that can still be queried.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/string_binary_tree.h"

namespace {

std::vector<std::string> KeysInOrder(const KvStringBinaryTree<std::string, int>& tree) {
    std::vector<std::string> keys;
    tree.ForEachInOrder([&](const std::string& k, int) { keys.push_back(k); });
    return keys;
}

TEST(StringBinaryTree, LookupIsExactAndCaseSensitive) {
    KvStringBinaryTree<std::string, int> tree;
    const char* names[] = {"wall", "Wall", "inlet", "wall2", "", "outlet"};
    for (int i = 0; i < 6; ++i) ASSERT_EQ(tree.AddItem(names[i], i), KVOK);
    for (int i = 0; i < 6; ++i) {
        int v = -1;
        EXPECT_EQ(tree.FindItem(names[i], &v), KVOK) << names[i];
        EXPECT_EQ(v, i);
    }
    for (const char* missing : {"WALL", "wal", "wall ", "inlet2"}) EXPECT_EQ(tree.Find(missing), nullptr) << missing;
    // Byte order: upper case before lower case, a prefix before its longer forms.
    const std::vector<std::string> want = {"", "Wall", "inlet", "outlet", "wall", "wall2"};
    EXPECT_EQ(KeysInOrder(tree), want);
}

TEST(StringBinaryTree, BytesAboveSevenBitsOrderAfterAscii) {
    KvStringBinaryTree<const char*, int> tree;
    // As an unsigned byte 0xe3 is 227 and sorts after 'z' (122); as a signed char it would be -29
    // and sort first.
    tree.AddItem("\xe3\x81\x82", 1);
    tree.AddItem("z", 2);
    std::vector<int> order;
    tree.ForEachInOrder([&](const char*, int v) { order.push_back(v); });
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(StringBinaryTree, EqualKeysAllStayAndSortedInputIsWalkedAndFreed) {
    KvStringBinaryTree<KvString, int> tree;
    for (int i = 0; i < 8; ++i) tree.AddItem(KvString("same"), i);
    // Zero padding makes byte order agree with numeric order, so each key is greater than the
    // numbered one before it, the worst input for a tree that does not balance itself.
    for (int i = 0; i < 2000; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%07d", i);
        tree.AddItem(KvString(key), i);
    }
    EXPECT_EQ(tree.GetN(), 2008);
    int same = 0;
    int64_t walked = 0;
    tree.ForEachInOrder([&](const KvString& k, int) {
        ++walked;
        if (std::string(k.GetText()) == "same") ++same;
    });
    EXPECT_EQ(walked, 2008);
    EXPECT_EQ(same, 8);
    EXPECT_NE(tree.Find(KvString("same")), nullptr);
    tree.CleanUp();
    EXPECT_EQ(tree.GetN(), 0);
    EXPECT_EQ(tree.Find(KvString("same")), nullptr);
}

}  // namespace
