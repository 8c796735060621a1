/*
 * Tests the intrusive doubly linked list KvList, whose nodes carry their own links and a pointer
 * to the first node, the top. The top also holds the last node and an optional cache table for
 * access by position. A helper owns the nodes, so joining and deleting in the list only rearranges
 * links and frees nothing. After changes the tests walk the list to check all links, and they
 * compare the exact warnings printed when a node other than the top is passed in.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/node_list.h"

namespace {

using Node = KvList<char>;

// Owns the nodes of a test; builds [names...] by appending one at a time.
struct Nodes {
    // Nodes are held through pointers, so their addresses stay valid when the vector grows. The
    // list links depend on that.
    std::vector<std::unique_ptr<Node>> all;
    Node* Make(char c) {
        all.push_back(std::make_unique<Node>(c));
        return all.back().get();
    }
    // The first Append receives a null top and returns the new node, which then stays the top. An
    // empty string gives null.
    Node* List(const std::string& names) {
        Node* top = nullptr;
        for (char c : names) top = Node::Append(top, Make(c));
        return top;
    }
};

// Walks forward from the given node, so a node in the middle yields just the tail.
std::string NodeNames(Node* top) {
    std::string s;
    for (Node* n = top; n; n = n->next) s += n->payload;
    return s;
}

// Every node points at the top, back links mirror forward links, the top
// knows the last node.
void ExpectConsistent(Node* top) {
    // top must not be null. A failed check here leaves only this helper, and the calling test goes
    // on.
    ASSERT_TRUE(top->IsTop());
    Node* prev = nullptr;
    for (Node* n = top; n; prev = n, n = n->next) {
        EXPECT_EQ(n->top, top);
        EXPECT_EQ(n->previous, prev);
    }
    // After the loop prev is the final node reached.
    EXPECT_EQ(top->last, prev);
}

// Google Test permits one capture of stdout at a time, so f must not start another.
std::string Captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(KvList, AppendJoinsListsAndRecoversFromMisuse) {
    Nodes n;
    Node* a = n.List("ab");
    Node* c = n.List("cde");
    EXPECT_EQ(Node::Append(nullptr, nullptr), nullptr);
    EXPECT_EQ(Node::Append(a, nullptr), a);
    EXPECT_EQ(Node::Append(nullptr, c), c);
    // The second node of a list as first argument: appended to its top.
    std::string out = Captured([&] { EXPECT_EQ(Node::Append(a->next, c), a); });
    EXPECT_EQ(out, "KvList <T>::Append()\n  WARNING:Used by a non-top node.\n");
    EXPECT_EQ(NodeNames(a), "abcde");
    ExpectConsistent(a);
    // The last node of a is led back to its top, which is a itself. Joining a list to itself would
    // close it into a ring, so it is refused and the list stays as it was.
    out = Captured([&] { EXPECT_EQ(Node::Append(a, a->last), a); });
    EXPECT_EQ(out,
              "KvList <T>::Append()\n  WARNING:Target node is not a top node.\n"
              "KvList <T>::Append()\n  Two lists are identical\n");
    EXPECT_EQ(NodeNames(a), "abcde");
    out = Captured([&] { EXPECT_EQ(Node::Append(a->next, nullptr), a); });
    EXPECT_EQ(out, "KvList <T>::Append()\n  WARNING:Used for non-top node.\n");
}

TEST(KvList, DeletingTheTopMakesTheNextNodeTop) {
    Nodes n;
    Node* a = n.List("abc");
    Node::Encache(a);
    Node* b = Node::DeleteFromList(a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->payload, 'b');
    ExpectConsistent(b);
    EXPECT_EQ(NodeNames(b), "bc");
    EXPECT_EQ(Node::GetNumObject(b), 2);
    EXPECT_EQ(Node::Seek(b, 1)->payload, 'c');
    // The removed top becomes a complete list of one node, with no link or cache table left from
    // its former list.
    ExpectConsistent(a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->cacheTable, nullptr);
    Node* c = Node::DeleteFromList(b);
    EXPECT_EQ(c->payload, 'c');
    EXPECT_EQ(Node::DeleteFromList(c), nullptr);  // the only node
}

TEST(KvList, DeletingFromAnEncachedListKeepsTheCacheRight) {
    struct Case {
        const char* list;
        int remove;          // position of the node removed
        const char* left;
    };
    // The cases remove a node from the middle, at the end, just after the top and just before the
    // end. The top is never removed here, so the return value remains the same node.
    const Case cases[] = {{"abc", 1, "ac"}, {"abcde", 4, "abcd"}, {"abcde", 1, "acde"}, {"abcde", 3, "abce"}};
    for (const Case& c : cases) {
        Nodes n;
        Node* top = n.List(c.list);
        Node::Encache(top);
        // The node is fetched by position while the cache exists, and the deletion then has to
        // correct that cache.
        Node* gone = Node::Seek(top, c.remove);
        EXPECT_EQ(Node::DeleteFromList(gone), top);
        EXPECT_EQ(gone->next, nullptr);
        EXPECT_EQ(gone->top, gone);
        const std::string left = c.left;
        EXPECT_EQ(Node::GetNumObject(top), static_cast<int32_t>(left.size()));
        EXPECT_EQ(top->cachedCount, static_cast<int32_t>(left.size()));
        for (size_t i = 0; i < left.size(); ++i) {
            Node* at = Node::Seek(top, static_cast<int64_t>(i));
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(at->payload, left[i]);
            // Nodes behind the gap must move down by one: in "abcde" without position 1, 'c' goes
            // from index 2 to 1.
            EXPECT_EQ(at->index, static_cast<int32_t>(i));
        }
        // The position just past the new end must be empty, not a leftover entry of the longer
        // table.
        EXPECT_EQ(Node::Seek(top, static_cast<int64_t>(left.size())), nullptr);
        ExpectConsistent(top);
    }
}

TEST(KvList, SeekAndCountOutsideTheList) {
    Nodes n;
    Node* top = n.List("xyz");
    EXPECT_EQ(Node::Seek(top, 5), nullptr);
    EXPECT_EQ(Node::Seek(top, -1), nullptr);
    EXPECT_EQ(Node::Seek(nullptr, 0), nullptr);
    EXPECT_EQ(Node::GetNumObject(nullptr), 0);
    // Seek counts from the top even when called on the second node, for position 2 counted from
    // 'y' would lie outside the list. GetNumObject below differs and counts from the node it is
    // given.
    std::string out = Captured([&] { EXPECT_EQ(Node::Seek(top->next, 2)->payload, 'z'); });
    EXPECT_EQ(out, "KvList::Seek()\n  WARNING:Seek() is called for non-top member.\n");
    out = Captured([&] { EXPECT_EQ(Node::GetNumObject(top->next), 2); });  // counted from that node
    EXPECT_EQ(out, "KvList<T>::GetNumObject()\n  WARNING:Used for non-top node.\n");
    out = Captured([&] { Node::Decache(top->next); });
    EXPECT_EQ(out, "KvList::Decache()\n  Decache() is used to non-top member.\n");
}

TEST(KvList, AppendDropsTheCachesOfBothLists) {
    Nodes n;
    Node* a = n.List("ab");
    Node* c = n.List("cd");
    Node::Encache(a);
    Node::Encache(c);
    Node::Append(a, c);
    EXPECT_EQ(a->cacheTable, nullptr);
    EXPECT_EQ(c->cacheTable, nullptr);
    // Index −1 marks a node without a cached position. The old ones would be wrong after joining:
    // 'c' was at 0 and is now at 2.
    for (Node* x = a; x; x = x->next) EXPECT_EQ(x->index, -1);
    EXPECT_EQ(Node::GetNumObject(a), 4);
    EXPECT_EQ(Node::Seek(a, 3)->payload, 'd');
}

TEST(KvList, LiveNodeCountFollowsCreationAndDeletion) {
    // The counter is global, so the test compares with its value at the start rather than with
    // zero.
    const int32_t before = KvNOldStyleListItem;
    {
        Nodes n;
        n.List("abcd");
        EXPECT_EQ(KvNOldStyleListItem, before + 4);
    }
    EXPECT_EQ(KvNOldStyleListItem, before);
}

}  // namespace
