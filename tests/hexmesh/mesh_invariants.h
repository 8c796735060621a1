/*
 * Reads a mesh store slot by slot and tests its relations from both ends: an item must name
 * existing parts below it, and those parts must list it back. The passes only read the mesh and
 * share nothing but the list of messages, so their order sets just the order of the lines. A
 * second route prints the same stores and tables as text, so that two moments of one mesh can be
 * compared. Both routes sort slots into live, frozen and deleted first, because a live user is
 * found in the lists of its parts while a frozen one shows only in their counters.
 */
#pragma once
// Test-only consistency check of a KvHexDominantMesh: store counts, the
// upward lists against the downward references, frozen-user counts, and the
// key and face tables against the live items. Returns one line per problem
// (empty for a sound mesh), so a failing test says what is broken:
//
//   EXPECT_THAT(kvtest::CheckMeshInvariants(mesh), testing::IsEmpty());

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"

namespace kvtest {

namespace mesh_invariants_detail {

// kMissing stands for a handle outside the store, so a bad reference can be reported like a
// deleted one instead of being followed.
enum class SlotState { kLive, kFrozen, kDeleted, kMissing };

// The range test comes first because Slot may only be asked for a slot that exists. The deleted
// bit is tested before the frozen bit, so a slot carrying both counts as deleted.
template <typename T>
SlotState StateOf(const KvMeshItemStore<T>& store, typename T::Handle h) {
    if (!store.InRange(h)) return SlotState::kMissing;
    const uint32_t s = store.Slot(h)->state;
    if (s & KVMESH_STATE_DELETED) return SlotState::kDeleted;
    if (s & KVMESH_STATE_FROZEN) return SlotState::kFrozen;
    return SlotState::kLive;
}

// Callers compare the result with 1, which catches a missing entry (0) and a repeated one (2 or
// more) in a single test.
template <typename List, typename H>
int CountIn(const List& list, H h) {
    int n = 0;
    for (auto x : list) n += x == h ? 1 : 0;
    return n;
}

// Sorts a copy of the raw handle values, so equal ones become neighbours and the mesh's own list
// keeps its order. An empty list has no duplicates.
template <typename List>
bool HasDuplicates(const List& list) {
    std::vector<uint32_t> v;
    for (auto x : list) v.push_back(x.value);
    std::sort(v.begin(), v.end());
    return std::adjacent_find(v.begin(), v.end()) != v.end();
}

// Collects the findings of the separate passes over one mesh. It keeps a reference, so the mesh
// must outlive the checker and stay unchanged during Run.
class Checker {
public:
    explicit Checker(const KvHexDominantMesh& m) : m_(m) {}

    // Messages are appended and the list is not cleared at the start, so a second Run on the same
    // checker would return the first findings again, followed by the new ones.
    std::vector<std::string> Run() {
        CheckStore("node", m_.nodeStore);
        CheckStore("edge", m_.edgeStore);
        CheckStore("elem2d", m_.elem2dStore);
        CheckStore("elem3d", m_.elem3dStore);
        // Nodes have no frozen state in a sound mesh. NodeUsable and the node passes build on this
        // and accept only live nodes.
        if (m_.nodeStore.GetNumFrozen() != 0) Problem() << "a node is frozen";
        CheckEdges();
        CheckElem2ds();
        CheckElem3ds();
        CheckNodeLists();
        CheckFrozenCounts();
        CheckKeyTable("node", m_.nodeKeyTable, m_.nodeStore, m_.nodeKeyCounter);
        CheckKeyTable("edge", m_.edgeKeyTable, m_.edgeStore, m_.edgeKeyCounter);
        CheckKeyTable("elem2d", m_.elem2dKeyTable, m_.elem2dStore, m_.elem2dKeyCounter);
        CheckKeyTable("elem3d", m_.elem3dKeyTable, m_.elem3dStore, m_.elem3dKeyCounter);
        CheckFaceTable(m_.triangleTable, KVMESH_TRI, "Triangle");
        CheckFaceTable(m_.quadTable, KVMESH_QUAD, "Quad");
        return problems_;
    }

private:
    // Gathers one message through << and delivers it in the destructor. A temporary dies at the
    // end of its full expression, so the line is stored at the semicolon of the reporting
    // statement; a named Line would hold it back until its scope ends.
    struct Line {
        explicit Line(std::vector<std::string>& out) : out_(out) {}
        ~Line() { out_.push_back(text_.str()); }
        template <typename X>
        Line& operator<<(const X& x) {
            text_ << x;
            return *this;
        }
        std::vector<std::string>& out_;
        std::ostringstream text_;
    };
    // Returning by value relies on the guaranteed elision of C++17: the string stream member makes
    // Line uncopyable, and the object is built directly in the caller's expression, so the
    // destructor stores the message once.
    Line Problem() { return Line(problems_); }

    // Recounts the slots by state and compares the result with the store's own counters, so a
    // counter that drifted during an edit shows up even when the items themselves look right.
    template <typename T>
    void CheckStore(const char* kind, const KvMeshItemStore<T>& s) {
        int64_t live = 0, frozen = 0, deleted = 0;
        for (int64_t i = 0; i < s.nSlot; ++i) {
            switch (StateOf(s, typename T::Handle(static_cast<uint32_t>(i)))) {
            case SlotState::kLive: ++live; break;
            case SlotState::kFrozen: ++frozen; break;
            default: ++deleted; break;
            }
        }
        if (live != s.nLive) Problem() << kind << " store counts " << s.nLive << " live, holds " << live;
        if (frozen != s.nFrozen) Problem() << kind << " store counts " << s.nFrozen << " frozen, holds " << frozen;
        // Equal counts, no repeats and no entry in use together prove that the free list is
        // exactly the set of deleted slots. With deleted slots 2 and 5, a list {2, 2} passes the
        // count and fails the repeat test.
        if (deleted != s.freeList.GetN())
            Problem() << kind << " store has " << deleted << " deleted slots but " << s.freeList.GetN() << " free";
        if (HasDuplicates(s.freeList)) Problem() << kind << " free list repeats a slot";
        for (auto h : s.freeList)
            if (StateOf(s, h) != SlotState::kDeleted) Problem() << kind << " free list holds slot " << h.value << " in use";
    }

    bool NodeUsable(KvMeshNodeHandle h) const { return StateOf(m_.nodeStore, h) == SlotState::kLive; }

    // Frozen edges must still end at live nodes, but they leave the loop before the list tests,
    // since a frozen user is not listed by its nodes. Live edges are also checked for being the
    // only edge between their two nodes.
    void CheckEdges() {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> byNodes;
        for (int64_t i = 0; i < m_.edgeStore.nSlot; ++i) {
            const KvMeshEdgeHandle h(static_cast<uint32_t>(i));
            const SlotState st = StateOf(m_.edgeStore, h);
            if (st == SlotState::kDeleted) continue;
            const KvMeshEdge* e = m_.edgeStore.Slot(h);
            const KvMeshNodeHandle a = e->node[0], b = e->node[1];
            // Later steps read the node records through these handles, so an edge with a bad end
            // is reported once and then skipped.
            if (!NodeUsable(a) || !NodeUsable(b)) {
                Problem() << "edge " << i << " ends at a node that is not live";
                continue;
            }
            if (a == b) Problem() << "edge " << i << " is a loop";
            if (st != SlotState::kLive) continue;
            for (KvMeshNodeHandle n : {a, b})
                if (CountIn(m_.nodeStore.Slot(n)->edgeList, h) != 1)
                    Problem() << "edge " << i << " is not once in the edge list of node " << n.value;
            // Ordering the pair makes the key independent of the edge's direction: edges 7-3 and
            // 3-7 both give (3, 7). When emplace refuses the second, the map still holds the first
            // edge, which the message then names.
            auto key = std::minmax(a.value, b.value);
            if (!byNodes.emplace(key, h.value).second)
                Problem() << "edges " << byNodes[key] << " and " << i << " join the same nodes";
            // This tests the upward direction, that a listed user is live and really has the edge.
            // The opposite one, that a live user is listed, is tested in CheckElem2ds and
            // CheckElem3ds; only both together show that the lists are complete.
            for (auto u : e->elem2dList) {
                if (StateOf(m_.elem2dStore, u) != SlotState::kLive || !HasEdge(m_.elem2dStore.Slot(u), h))
                    Problem() << "edge " << i << " lists elem2d " << u.value << " that does not use it";
            }
            for (auto u : e->elem3dList) {
                if (StateOf(m_.elem3dStore, u) != SlotState::kLive || !HasEdge(m_.elem3dStore.Slot(u), h))
                    Problem() << "edge " << i << " lists elem3d " << u.value << " that does not use it";
            }
            if (HasDuplicates(e->elem2dList) || HasDuplicates(e->elem3dList))
                Problem() << "edge " << i << " lists a user twice";
        }
    }

    // A template because elem2d and elem3d records both offer GetNumEdge and edge[]. Only the
    // slots in use for the record's type are compared.
    template <typename R>
    static bool HasEdge(const R* r, KvMeshEdgeHandle e) {
        for (int k = 0; k < r->GetNumEdge(); ++k)
            if (r->edge[k] == e) return true;
        return false;
    }

    // The corners of an element whose edges exist and chain up; false and a
    // message otherwise.
    template <typename R>
    bool Corners(const char* kind, int64_t i, const R* r, std::vector<KvMeshNodeHandle>& corner) {
        // The type indexes KvMeshEdgeTable below, so callers must have tested that it is a valid
        // element type.
        const int type = r->GetType();
        for (int k = 0; k < r->GetNumEdge(); ++k) {
            // Frozen edges pass here because frozen elements come through this function too; the
            // callers report a live element on a frozen edge. The slots are proved to exist before
            // their records are read in the second loop.
            const SlotState es = StateOf(m_.edgeStore, r->edge[k]);
            if (es != SlotState::kLive && es != SlotState::kFrozen) {
                Problem() << kind << " " << i << " edge slot " << k << " names no edge";
                return false;
            }
        }
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        // GetNodeList fills c and returns the number of corners while the arguments are evaluated,
        // so c is complete before assign copies from it.
        corner.assign(c, c + r->GetNodeList(c));
        for (int k = 0; k < r->GetNumEdge(); ++k) {
            const KvMeshEdge* e = m_.edgeStore.Slot(r->edge[k]);
            // The table gives, for edge slot k of this type, the two corner positions it must
            // join. The edge may be stored in either direction, as neighbouring elements share it.
            const KvMeshNodeHandle p = corner[static_cast<size_t>(KvMeshEdgeTable[type][k][0])];
            const KvMeshNodeHandle q = corner[static_cast<size_t>(KvMeshEdgeTable[type][k][1])];
            if (!((e->node[0] == p && e->node[1] == q) || (e->node[0] == q && e->node[1] == p))) {
                Problem() << kind << " " << i << " edge slot " << k << " does not join its corners";
                return false;
            }
        }
        // Sorts a copy, because callers index the corner list by position: CheckFaceSlot looks
        // corners up through KvMeshFaceTable.
        std::vector<KvMeshNodeHandle> sorted = corner;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            Problem() << kind << " " << i << " repeats a corner";
            return false;
        }
        return true;
    }

    // Owner, type and corners are checked for live and frozen faces alike. The list tests follow
    // for live faces only, because the lists of edges and nodes do not hold frozen users.
    void CheckElem2ds() {
        for (int64_t i = 0; i < m_.elem2dStore.nSlot; ++i) {
            const KvMeshElem2dHandle h(static_cast<uint32_t>(i));
            const SlotState st = StateOf(m_.elem2dStore, h);
            if (st == SlotState::kDeleted) continue;
            const KvMeshElem2d* f = m_.elem2dStore.Slot(h);
            if (f->Owner() != &m_) Problem() << "elem2d " << i << " belongs to another mesh";
            if (!KvMeshIsElem2dType(f->GetType())) {
                Problem() << "elem2d " << i << " has type " << f->GetType();
                continue;
            }
            std::vector<KvMeshNodeHandle> corner;
            if (!Corners("elem2d", i, f, corner)) continue;
            if (st != SlotState::kLive) continue;
            for (int k = 0; k < f->GetNumEdge(); ++k) {
                // Corners has already shown that the slot names an existing edge, so not live
                // means frozen here. The list is searched only when the edge is live.
                if (StateOf(m_.edgeStore, f->edge[k]) != SlotState::kLive)
                    Problem() << "live elem2d " << i << " uses a frozen edge";
                else if (CountIn(m_.edgeStore.Slot(f->edge[k])->elem2dList, h) != 1)
                    Problem() << "elem2d " << i << " is not once in the list of its edge slot " << k;
            }
            for (KvMeshNodeHandle n : corner)
                if (CountIn(m_.nodeStore.Slot(n)->elem2dList, h) != 1)
                    Problem() << "elem2d " << i << " is not once in the list of its corner " << n.value;
            for (auto u : f->elem3dList) {
                if (StateOf(m_.elem3dStore, u) != SlotState::kLive || !HasFace(m_.elem3dStore.Slot(u), h))
                    Problem() << "elem2d " << i << " lists elem3d " << u.value << " that does not use it";
            }
            if (HasDuplicates(f->elem3dList)) Problem() << "elem2d " << i << " lists an elem3d twice";
        }
    }

    static bool HasFace(const KvMeshElem3d* r, KvMeshElem2dHandle f) {
        for (int k = 0; k < r->GetNumFace(); ++k)
            if (r->face[k] == f) return true;
        return false;
    }

    // Follows the pattern of CheckElem2ds and adds the face slots. These are compared with the
    // corners before frozen elements are left out, so a frozen element must also keep matching
    // faces.
    void CheckElem3ds() {
        for (int64_t i = 0; i < m_.elem3dStore.nSlot; ++i) {
            const KvMeshElem3dHandle h(static_cast<uint32_t>(i));
            const SlotState st = StateOf(m_.elem3dStore, h);
            if (st == SlotState::kDeleted) continue;
            const KvMeshElem3d* r = m_.elem3dStore.Slot(h);
            if (r->Owner() != &m_) Problem() << "elem3d " << i << " belongs to another mesh";
            const int type = r->GetType();
            if (type == KVMESH_NULLELEM) continue;  // a suppressed element has no relations
            if (!KvMeshIsElem3dType(type)) {
                Problem() << "elem3d " << i << " has type " << type;
                continue;
            }
            std::vector<KvMeshNodeHandle> corner;
            if (!Corners("elem3d", i, r, corner)) continue;
            for (int f = 0; f < r->GetNumFace(); ++f) CheckFaceSlot(i, r, f, corner);
            if (st != SlotState::kLive) continue;
            for (int k = 0; k < r->GetNumEdge(); ++k) {
                if (StateOf(m_.edgeStore, r->edge[k]) != SlotState::kLive)
                    Problem() << "live elem3d " << i << " uses a frozen edge";
                else if (CountIn(m_.edgeStore.Slot(r->edge[k])->elem3dList, h) != 1)
                    Problem() << "elem3d " << i << " is not once in the list of its edge slot " << k;
            }
            for (int k = 0; k < r->GetNumFace(); ++k) {
                // A face slot that names no face has been reported by CheckFaceSlot already, so
                // for a live element such a fault gives two lines. This test adds the case of a
                // face that exists but is frozen.
                if (StateOf(m_.elem2dStore, r->face[k]) != SlotState::kLive)
                    Problem() << "live elem3d " << i << " uses a face that is not live";
                else if (CountIn(m_.elem2dStore.Slot(r->face[k])->elem3dList, h) != 1)
                    Problem() << "elem3d " << i << " is not once in the list of its face slot " << k;
            }
            for (KvMeshNodeHandle n : corner)
                if (CountIn(m_.nodeStore.Slot(n)->elem3dList, h) != 1)
                    Problem() << "elem3d " << i << " is not once in the list of its corner " << n.value;
        }
    }

    // Face slot f must hold a face on the corners of the type's face f, in
    // the same cyclic order (either direction).
    void CheckFaceSlot(int64_t i, const KvMeshElem3d* r, int f, const std::vector<KvMeshNodeHandle>& corner) {
        const SlotState fs = StateOf(m_.elem2dStore, r->face[f]);
        if (fs != SlotState::kLive && fs != SlotState::kFrozen) {
            Problem() << "elem3d " << i << " face slot " << f << " names no face";
            return;
        }
        const int type = r->GetType();
        const int size = KvMeshFaceSizeTable[type][f];
        KvMeshNodeHandle got[4];
        const int n = m_.elem2dStore.Slot(r->face[f])->GetNodeList(got);
        bool same = n == size;
        if (same) {
            // Finds where the stored face has the first corner of the type's face, since the two
            // lists may start at different corners. If k0 reaches n the corner is absent, and both
            // directions below fail at once.
            int k0 = 0;
            while (k0 < n && got[k0] != corner[static_cast<size_t>(KvMeshFaceTable[type][f][0])]) ++k0;
            same = k0 < n;
            for (int dir : {1, -1}) {
                bool all = same;
                // Walks from k0 forwards or backwards around the ring; adding n lifts a negative
                // remainder back into range. With n = 4, k0 = 1 and dir = -1 the positions read
                // are 1, 0, 3, 2.
                for (int k = 0; k < size && all; ++k)
                    all = got[((k0 + dir * k) % n + n) % n] == corner[static_cast<size_t>(KvMeshFaceTable[type][f][k])];
                if (all) return;
            }
        }
        Problem() << "elem3d " << i << " face slot " << f << " holds a face on other corners";
    }

    // The reverse of the corner and end tests in the edge and element passes: those find an item
    // its node fails to list, this finds an entry whose item is gone, frozen or no longer touches
    // the node.
    void CheckNodeLists() {
        for (int64_t i = 0; i < m_.nodeStore.nSlot; ++i) {
            const KvMeshNodeHandle h(static_cast<uint32_t>(i));
            if (StateOf(m_.nodeStore, h) != SlotState::kLive) continue;
            const KvMeshNode* n = m_.nodeStore.Slot(h);
            for (auto e : n->edgeList) {
                if (StateOf(m_.edgeStore, e) != SlotState::kLive ||
                    (m_.edgeStore.Slot(e)->node[0] != h && m_.edgeStore.Slot(e)->node[1] != h))
                    Problem() << "node " << i << " lists edge " << e.value << " that does not end at it";
            }
            for (auto f : n->elem2dList) {
                if (StateOf(m_.elem2dStore, f) != SlotState::kLive || !IsCorner(m_.elem2dStore.Slot(f), h))
                    Problem() << "node " << i << " lists elem2d " << f.value << " that has no such corner";
            }
            for (auto c : n->elem3dList) {
                if (StateOf(m_.elem3dStore, c) != SlotState::kLive || !IsCorner(m_.elem3dStore.Slot(c), h))
                    Problem() << "node " << i << " lists elem3d " << c.value << " that has no such corner";
            }
            if (HasDuplicates(n->edgeList) || HasDuplicates(n->elem2dList) || HasDuplicates(n->elem3dList))
                Problem() << "node " << i << " lists an item twice";
        }
    }

    // The buffer has room for the largest element, so the same code serves elem2d and elem3d
    // records.
    template <typename R>
    static bool IsCorner(const R* r, KvMeshNodeHandle h) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = r->GetNodeList(c);
        return std::find(c, c + n, h) != c + n;
    }

    // Frozen users are counted, never listed.
    void CheckFrozenCounts() {
        // Tallies by slot number, built from the frozen users downwards and then compared with the
        // stored counters. Reading an absent entry through [] gives 0, so an item without frozen
        // users must carry a counter of 0. One frozen hexahedron adds 1 to each of its 8 corners,
        // 12 edges and 6 faces.
        std::map<uint32_t, int> nodeE3, nodeE2, nodeEdge, edgeE3, edgeE2, faceE3;
        for (int64_t i = 0; i < m_.elem3dStore.nSlot; ++i) {
            const KvMeshElem3dHandle h(static_cast<uint32_t>(i));
            if (StateOf(m_.elem3dStore, h) != SlotState::kFrozen) continue;
            const KvMeshElem3d* r = m_.elem3dStore.Slot(h);
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            for (int k = 0, n = r->GetNodeList(c); k < n; ++k) ++nodeE3[c[k].value];
            for (int k = 0; k < r->GetNumEdge(); ++k) ++edgeE3[r->edge[k].value];
            for (int k = 0; k < r->GetNumFace(); ++k) ++faceE3[r->face[k].value];
        }
        for (int64_t i = 0; i < m_.elem2dStore.nSlot; ++i) {
            const KvMeshElem2dHandle h(static_cast<uint32_t>(i));
            if (StateOf(m_.elem2dStore, h) != SlotState::kFrozen) continue;
            const KvMeshElem2d* f = m_.elem2dStore.Slot(h);
            KvMeshNodeHandle c[4];
            for (int k = 0, n = f->GetNodeList(c); k < n; ++k) ++nodeE2[c[k].value];
            for (int k = 0; k < f->GetNumEdge(); ++k) ++edgeE2[f->edge[k].value];
        }
        for (int64_t i = 0; i < m_.edgeStore.nSlot; ++i) {
            const KvMeshEdgeHandle h(static_cast<uint32_t>(i));
            if (StateOf(m_.edgeStore, h) != SlotState::kFrozen) continue;
            // A frozen edge is itself a user of its two end nodes, so nodes carry a third counter
            // besides those for elem2d and elem3d.
            ++nodeEdge[m_.edgeStore.Slot(h)->node[0].value];
            ++nodeEdge[m_.edgeStore.Slot(h)->node[1].value];
        }
        for (int64_t i = 0; i < m_.nodeStore.nSlot; ++i) {
            const KvMeshNodeHandle h(static_cast<uint32_t>(i));
            if (StateOf(m_.nodeStore, h) != SlotState::kLive) continue;
            const KvMeshNode* n = m_.nodeStore.Slot(h);
            const uint32_t k = h.value;
            if (n->nFrozenElem3d != nodeE3[k] || n->nFrozenElem2d != nodeE2[k] || n->nFrozenEdge != nodeEdge[k])
                Problem() << "node " << i << " frozen counts (" << n->nFrozenElem3d << ", " << n->nFrozenElem2d << ", "
                          << n->nFrozenEdge << ") should be (" << nodeE3[k] << ", " << nodeE2[k] << ", " << nodeEdge[k]
                          << ")";
        }
        for (int64_t i = 0; i < m_.edgeStore.nSlot; ++i) {
            const KvMeshEdgeHandle h(static_cast<uint32_t>(i));
            // Unlike nodes, edges and faces can be frozen themselves and still be used by frozen
            // elements, so their counters are compared in both states.
            if (StateOf(m_.edgeStore, h) == SlotState::kDeleted) continue;
            const KvMeshEdge* e = m_.edgeStore.Slot(h);
            if (e->nFrozenElem3d != edgeE3[h.value] || e->nFrozenElem2d != edgeE2[h.value])
                Problem() << "edge " << i << " frozen counts (" << e->nFrozenElem3d << ", " << e->nFrozenElem2d
                          << ") should be (" << edgeE3[h.value] << ", " << edgeE2[h.value] << ")";
        }
        for (int64_t i = 0; i < m_.elem2dStore.nSlot; ++i) {
            const KvMeshElem2dHandle h(static_cast<uint32_t>(i));
            if (StateOf(m_.elem2dStore, h) == SlotState::kDeleted) continue;
            if (m_.elem2dStore.Slot(h)->nFrozenElem3d != faceE3[h.value])
                Problem() << "elem2d " << i << " frozen count " << m_.elem2dStore.Slot(h)->nFrozenElem3d << " should be "
                          << faceE3[h.value];
        }
    }

    // The table holds exactly the live items, each under its own key; keys
    // of items not deleted are distinct and below the counter.
    template <typename T>
    void CheckKeyTable(const char* kind, const KvHashTable<typename T::Handle>& table, const KvMeshItemStore<T>& s,
                       uint32_t counter) {
        // Holds the keys of live and frozen items together, so a frozen item's key may not be
        // given to a new one, although only live items are counted for the table.
        std::set<uint32_t> keys;
        int64_t live = 0;
        for (int64_t i = 0; i < s.nSlot; ++i) {
            const typename T::Handle h(static_cast<uint32_t>(i));
            const SlotState st = StateOf(s, h);
            if (st == SlotState::kDeleted) continue;
            const uint32_t key = s.Slot(h)->searchKey;
            // The counter is the next key to hand out: with a counter of 5, keys 0 to 4 can be in
            // use.
            if (key >= counter) Problem() << kind << " " << i << " has key " << key << " not issued yet";
            if (!keys.insert(key).second) Problem() << kind << " key " << key << " is carried twice";
            // A suppressed element keeps its slot but left the table.
            if (st == SlotState::kLive && !KvMeshItemStore<T>::IsSuppressedRecord(s.Slot(h))) ++live;
        }
        // The loop below proves that the entries are right but cannot notice an item without an
        // entry; comparing the counts does that.
        if (table.nElement != live) Problem() << kind << " table holds " << table.nElement << " entries for " << live << " items";
        int64_t pos[2];
        for (int ok = table.RewindElementIterator(pos); ok; ok = table.FindNextElement(pos)) {
            const auto* el = table.GetElement(pos);
            if (StateOf(s, el->value) != SlotState::kLive || s.Slot(el->value)->searchKey != el->key)
                Problem() << kind << " table maps key " << el->key << " to " << el->value.value
                          << ", which is no live item of that key";
        }
    }

    // An entry keeps the sorted node keys of a face and a list of the faces on those nodes, so
    // several faces may stand under one key.
    template <typename Table>
    void CheckFaceTable(const Table& table, int type, const char* name) {
        int64_t live = 0, values = 0;
        // Spans the whole table, so a face is caught both when repeated within an entry and when
        // listed under two different ones.
        std::set<uint32_t> seen;
        for (int64_t i = 0; i < m_.elem2dStore.nSlot; ++i) {
            const KvMeshElem2dHandle h(static_cast<uint32_t>(i));
            if (StateOf(m_.elem2dStore, h) == SlotState::kLive && m_.elem2dStore.Slot(h)->GetType() == type) ++live;
        }
        table.ForEachEntry([&](const auto& entry) {
                for (KvMeshElem2dHandle f : entry.values) {
                    ++values;
                    if (!seen.insert(f.value).second) Problem() << name << " table lists face " << f.value << " twice";
                    // The shape is tested before the corners are read, which keeps the corner
                    // count in step with the number of keys an entry of this table holds.
                    if (StateOf(m_.elem2dStore, f) != SlotState::kLive || m_.elem2dStore.Slot(f)->GetType() != type) {
                        Problem() << name << " table lists " << f.value << ", which is no live face of its shape";
                        continue;
                    }
                    KvMeshNodeHandle c[4];
                    const int n = m_.elem2dStore.Slot(f)->GetNodeList(c);
                    std::vector<uint32_t> key;
                    for (int k = 0; k < n; ++k) key.push_back(m_.nodeStore.Slot(c[k])->searchKey);
                    // Sorting makes the key independent of the corner the face starts at and of
                    // its direction. The comparison takes its length from the face's corners, so
                    // entry.keys must hold at least that many.
                    std::sort(key.begin(), key.end());
                    if (!std::equal(key.begin(), key.end(), entry.keys))
                        Problem() << name << " table lists face " << f.value << " under keys of other corners";
                }
        });
        // nElement is expected to count faces, not entries: two faces on the same three nodes
        // share one entry and count as 2.
        if (values != live || table.nElement != live)
            Problem() << name << " table holds " << values << " values (counted " << table.nElement << ") for " << live
                      << " live faces";
    }

    // Held by reference and only read, so checking a mesh leaves it as it was.
    const KvHexDominantMesh& m_;
    std::vector<std::string> problems_;
};

}  // namespace mesh_invariants_detail

// The checker lives only for this call, and the caller receives its own copy of the messages.
inline std::vector<std::string> CheckMeshInvariants(const KvHexDominantMesh& mesh) {
    return mesh_invariants_detail::Checker(mesh).Run();
}

// Every item that is not deleted (handle, key, state, relations with user
// lists as sets, frozen counts, group ids) and the contents of the key and
// face tables, one line each in a fixed order. Two descriptions are equal
// exactly when an edit was undone without a trace:
//
//   const auto before = kvtest::DescribeMesh(mesh);  ...edit, undo...
//   EXPECT_EQ(kvtest::DescribeMesh(mesh), before);
inline std::vector<std::string> DescribeMesh(const KvHexDominantMesh& m) {
    using namespace mesh_invariants_detail;
    // Lines carry slot numbers and search keys, so an item restored in another slot or under a new
    // key makes the descriptions differ. Free lists and key counters are not printed, and
    // differences there stay invisible.
    std::vector<std::string> out;
    // User lists are compared as sets, since an undo may put entries back in another order. A list
    // 9, 2, 5 prints as { 2 5 9 }; a repeated entry stays visible, because the values are not
    // merged.
    auto sorted = [](const auto& list) {
        std::vector<uint32_t> v;
        for (auto x : list) v.push_back(x.value);
        std::sort(v.begin(), v.end());
        std::ostringstream t;
        t << "{";
        for (uint32_t x : v) t << " " << x;
        t << " }";
        return t.str();
    };
    // Called only after deleted slots have been skipped, so what is not frozen is live. The raw
    // state word is printed beside it, which makes the other flag bits count as well.
    auto state = [](SlotState st) { return st == SlotState::kFrozen ? "frozen" : "live"; };
    for (int64_t i = 0; i < m.nodeStore.nSlot; ++i) {
        const KvMeshNodeHandle h(static_cast<uint32_t>(i));
        const SlotState st = StateOf(m.nodeStore, h);
        if (st == SlotState::kDeleted) continue;
        const KvMeshNode* n = m.nodeStore.Slot(h);
        std::ostringstream t;
        // Seventeen significant digits tell any two doubles apart. With the default six, 0.5 and
        // 0.5000001 would both print as 0.5 and a small move would go unnoticed.
        t.precision(17);
        t << "node " << i << " key " << n->searchKey << " " << state(st) << " state " << n->state << " at (" << n->pos.x
          << "," << n->pos.y << "," << n->pos.z << ") edges " << sorted(n->edgeList) << " elem2d "
          << sorted(n->elem2dList) << " elem3d " << sorted(n->elem3dList) << " frozen " << n->nFrozenElem3d << "/"
          << n->nFrozenElem2d << "/" << n->nFrozenEdge;
        out.push_back(t.str());
    }
    for (int64_t i = 0; i < m.edgeStore.nSlot; ++i) {
        const KvMeshEdgeHandle h(static_cast<uint32_t>(i));
        const SlotState st = StateOf(m.edgeStore, h);
        if (st == SlotState::kDeleted) continue;
        const KvMeshEdge* e = m.edgeStore.Slot(h);
        std::ostringstream t;
        t << "edge " << i << " key " << e->searchKey << " " << state(st) << " state " << e->state << " nodes "
          << e->node[0].value << "-" << e->node[1].value << " const " << e->constEdgeId << " elem2d "
          << sorted(e->elem2dList) << " elem3d " << sorted(e->elem3dList) << " frozen " << e->nFrozenElem3d << "/"
          << e->nFrozenElem2d;
        out.push_back(t.str());
    }
    for (int64_t i = 0; i < m.elem2dStore.nSlot; ++i) {
        const KvMeshElem2dHandle h(static_cast<uint32_t>(i));
        const SlotState st = StateOf(m.elem2dStore, h);
        if (st == SlotState::kDeleted) continue;
        const KvMeshElem2d* f = m.elem2dStore.Slot(h);
        std::ostringstream t;
        t << "elem2d " << i << " key " << f->searchKey << " " << state(st) << " state " << f->state << " group "
          << f->faceGroupId << " edges";
        // Printed in slot order, not sorted: the slot decides which corners an edge joins, so a
        // permutation is a real change.
        for (int k = 0; k < f->GetNumEdge(); ++k) t << " " << f->edge[k].value;
        t << " elem3d " << sorted(f->elem3dList) << " frozen " << f->nFrozenElem3d;
        out.push_back(t.str());
    }
    for (int64_t i = 0; i < m.elem3dStore.nSlot; ++i) {
        const KvMeshElem3dHandle h(static_cast<uint32_t>(i));
        const SlotState st = StateOf(m.elem3dStore, h);
        if (st == SlotState::kDeleted) continue;
        const KvMeshElem3d* r = m.elem3dStore.Slot(h);
        std::ostringstream t;
        t << "elem3d " << i << " key " << r->searchKey << " " << state(st) << " state " << r->state << " volume "
          << r->volumeId << " edges";
        for (int k = 0; k < r->GetNumEdge(); ++k) t << " " << r->edge[k].value;
        t << " faces";
        // Face slots also have fixed places, given by KvMeshFaceTable, and are therefore not
        // sorted either.
        for (int k = 0; k < r->GetNumFace(); ++k) t << " " << r->face[k].value;
        out.push_back(t.str());
    }
    // The table's iteration order may depend on its layout and past edits, so the entries are
    // gathered and sorted by key first. Entries 5 -> 2 and 1 -> 7 come out as 1 -> 7, then 5 -> 2.
    auto keyTable = [&out](const char* name, const auto& table) {
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        int64_t pos[2];
        for (int ok = table.RewindElementIterator(pos); ok; ok = table.FindNextElement(pos))
            entries.emplace_back(table.GetElement(pos)->key, table.GetElement(pos)->value.value);
        std::sort(entries.begin(), entries.end());
        for (const auto& [k, v] : entries) out.push_back(std::string(name) + " table " + std::to_string(k) + " -> " + std::to_string(v));
    };
    keyTable("node", m.nodeKeyTable);
    keyTable("edge", m.edgeKeyTable);
    keyTable("elem2d", m.elem2dKeyTable);
    keyTable("elem3d", m.elem3dKeyTable);
    auto faceTable = [&out, &sorted](const char* name, const auto& table) {
        std::vector<std::string> lines;
        table.ForEachEntry([&](const auto& entry) {
            std::ostringstream t;
            t << name << " table";
            // The keys are printed as stored, so an entry whose keys changed order gives a
            // different line.
            for (uint32_t k : entry.keys) t << " " << k;
            t << " -> " << sorted(entry.values);
            lines.push_back(t.str());
        });
        // Sorts the finished lines as text, which puts 10 before 9; the comparison needs a
        // repeatable order, not a numeric one.
        std::sort(lines.begin(), lines.end());
        out.insert(out.end(), lines.begin(), lines.end());
    };
    faceTable("triangle", m.triangleTable);
    faceTable("quad", m.quadTable);
    return out;
}

}  // namespace kvtest
