// The pre-remesh: every face group's polygons replaced by triangles over
// its face bubbles, taken from the bubble adjacency, with the gaps to the
// unchanged border closed by polygons traced along both boundaries.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bubble/store.h"

namespace {

// CommonNeighbours writes these two marks into the bubbles' deletion state and leaves them there,
// so the state holds nothing to be relied on after a remesh.
constexpr auto kMarkClear = static_cast<KvBubbleDeletionState>(0);
constexpr auto kMarkNeighbour = static_cast<KvBubbleDeletionState>(4);

int64_t PolygonsOnEdge(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    return table ? table->GetNumPolygonUsingEdge(&shell, a, b) : 0;
}

// A vertex counts as being on a border when the table holds at least one value under its search
// key; a missing key and an empty list both mean no.
bool HasEntry(const KvBubbleFeatureEdgeTable& table, const KvShell& shell, KvShellVertexHandle v) {
    const uint32_t key = shell.GetSearchKey(v);
    const KvBubbleFeatureEdgeTable::Values* values = table.FindElement(1, &key);
    return values && values->GetN() > 0;
}

// Looks in a's list only. Links may be held by one side alone, so AddTrianglePair asks in both
// directions.
bool IsNeighbour(const KvBubble* a, const KvBubble* b) {
    for (const KvBubble* x : a->adjacency)
        if (x == b) return true;
    return false;
}

// The neighbours of b that a's list holds as well, in b's order.
void CommonNeighbours(std::vector<KvBubble*>& out, KvBubble* b, KvBubble* a) {
    // The order of the passes matters: marks left by an earlier call are cleared from b's list
    // before a's list is marked. With b holding {a, c, d} and a holding {b, d, e}, only d is still
    // marked when b's list is read again.
    out.clear();
    for (KvBubble* x : b->adjacency) x->SetDeletionState(kMarkClear);
    for (KvBubble* x : a->adjacency) x->SetDeletionState(kMarkNeighbour);
    for (KvBubble* x : b->adjacency)
        if (x->GetDeletionState() == kMarkNeighbour) out.push_back(x);
}

// Replaces one edge-connected patch of a face group. The members carry the results of each stage
// of Run to the next and are never reset, so an object serves for a single run.
class RegionRemesh {
public:
    // The seed must name an existing polygon, since its face is read at once;
    // RemeshFaceGroupRegion tests that first. The group has to be known before the walk, which
    // compares against it.
    RegionRemesh(KvBubbleStore& store, KvShellPolygonHandle seed)
        : store_(store), shell_(store.shell), group_(store.shell.GetPolygon(seed)->faceGroupId) {
        CollectRegion(seed);
    }

    void Run() {
        // A region without face bubbles has nothing to put in its place.
        if (faceBubbles_.empty()) return;
        // The old border can only be taken while the region's polygons still exist, so this comes
        // before RemoveRegion.
        store_.MakeFeatureEdgeTable(oldBorder_, oldEdges_, static_cast<int64_t>(region_.size()), region_.data());
        RemoveRegion();
        // All face bubbles get their vertices before the first pair is tried, because a triangle
        // is dropped when one of its bubbles has no vertex yet.
        for (KvBubble* b : faceBubbles_) vertexOf_[b->key] = shell_.AddVertex(b->position);
        for (KvBubble* b : faceBubbles_)
            for (int64_t i = 0; i < b->adjacency.GetN(); ++i) AddTrianglePair(b, b->adjacency[i]);
        // The face bubbles become node bubbles here, before the gaps are closed:
        // CloseByCommonBubble goes from a chain's end vertex to its bubble through nodeBubble.
        for (KvBubble* b : faceBubbles_) {
            KvBubbleVertex* vertex = shell_.GetVertex(vertexOf_[b->key]);
            b->SetKind(KV_BUBBLE_NODE);
            b->boundaryLink = vertex;
            if (vertex) vertex->nodeBubble = b;
        }
        KvArray<KvShellVertexHandle> newEdges;
        // Taken from the triangles alone and not renewed while gaps are filled. The closing steps
        // therefore ask the shell for live edge counts to see what is still open.
        store_.MakeFeatureEdgeTable(newBorder_, newEdges, static_cast<int64_t>(triangles_.size()), triangles_.data());
        CloseGaps();
        // The surface is never left with a hole: a replacement that does
        // not close up against the old border gives way to the old polygons.
        if (!Closes()) {
            Restore();
            return;
        }
        DeleteInnerVertices();
    }

private:
    void CollectRegion(KvShellPolygonHandle seed) {
        const KvShellSearchTable* table = shell_.GetSearchTable();
        std::vector<KvShellPolygonHandle> work = {seed};
        std::unordered_set<KvShellPolygonHandle> visited = {seed};
        while (!work.empty()) {
            const KvShellPolygonHandle p = work.front();
            region_.push_back(p);
            for (KvBubble* b : shell_.FaceBubbles(shell_.GetPolygon(p))) faceBubbles_.push_back(b);
            for (int64_t i = 0; table && i < shell_.GetNumVertexOfPolygon(p); ++i) {
                const KvShellPolygonHandle q = table->GetNeighborPolygon(&shell_, p, i);
                const KvBubbleFace* face = shell_.GetPolygon(q);
                // The insert comes last in the test, so only polygons of this group are ever
                // marked as visited, and each enters the work list once.
                if (!face || face->faceGroupId != group_ || !visited.insert(q).second) continue;
                work.push_back(q);
            }
            // The last entry takes the front's place, which avoids shifting the list. The walk is
            // thus neither breadth-first nor depth-first, and its order sets the order of
            // faceBubbles_ and so of the triangles.
            work.front() = work.back();
            work.pop_back();
        }
    }

    // Everything Restore needs is copied before the polygon goes: corners in their order, flags,
    // normal and face bubbles. The vertices stay in the shell, since the border ones are reused
    // and the inner ones are needed if the old polygons come back.
    void RemoveRegion() {
        std::unordered_set<KvShellVertexHandle> listed;
        for (KvShellPolygonHandle p : region_) {
            OldPolygon old;
            old.corners.assign(p->payload.vertexList.begin(), p->payload.vertexList.end());
            const KvBubbleFace* face = shell_.GetPolygon(p);
            old.faceFlags = face->GetFaceFlags();
            for (KvBubble* b : shell_.FaceBubbles(face)) old.bubbles.push_back(b);
            shell_.GetNormalOfPolygon(old.normal, p);
            removed_.push_back(std::move(old));
            for (KvShellVertexHandle v : p->payload.vertexList)
                if (listed.insert(v).second) oldVertices_.push_back(v);
            shell_.DeletePolygon(p);
        }
    }

    // Every side of the new polygons is shared by two of them, but the
    // sides on the old border, which each new polygon covers once.
    bool Closes() const {
        // Sides are counted without direction, the smaller handle first, so a-b and b-a fall on
        // the same entry.
        std::map<std::pair<KvShellVertexHandle, KvShellVertexHandle>, int> uses;
        for (const std::vector<KvShellPolygonHandle>* list : {&triangles_, &gaps_})
            for (KvShellPolygonHandle p : *list) {
                const int64_t n = shell_.GetNumVertexOfPolygon(p);
                const KvShellVertexHandle* c = shell_.GetVertexListOfPolygon(p);
                for (int64_t i = 0; i < n; ++i) ++uses[std::minmax(c[i], c[(i + 1) % n])];
            }
        std::set<std::pair<KvShellVertexHandle, KvShellVertexHandle>> border;
        for (int64_t i = 0; i + 1 < oldEdges_.GetN(); i += 2) {
            const auto edge = std::minmax(oldEdges_[i], oldEdges_[i + 1]);
            border.insert(edge);
            const auto found = uses.find(edge);
            // Catches a border side the new polygons miss altogether; the loop below sees only
            // sides that are in use.
            if (found == uses.end() || found->second != 1) return false;
        }
        // An inner side must not also be a side of a polygon elsewhere.
        for (const auto& [edge, count] : uses) {
            const bool onBorder = border.count(edge) > 0;
            if (count != (onBorder ? 1 : 2)) return false;
            if (!onBorder && PolygonsOnEdge(shell_, edge.first, edge.second) != 2) return false;
        }
        return true;
    }

    // The new polygons and vertices go and the old polygons come back,
    // with their face bubbles on them.
    void Restore() {
        // Polygons go before the vertices they stand on.
        for (const std::vector<KvShellPolygonHandle>* list : {&triangles_, &gaps_})
            for (KvShellPolygonHandle p : *list) shell_.DeletePolygon(p);
        for (KvBubble* b : faceBubbles_) {
            // The vertex has to be read while the bubble is still a node bubble, before its link
            // and kind are set back.
            if (KvBubbleVertex* vertex = b->GetNodeVertex()) vertex->nodeBubble = nullptr;
            b->boundaryLink = nullptr;
            b->SetKind(KV_BUBBLE_FACE);
            if (const KvShellVertexHandle v = VertexOf(b)) shell_.DeleteVertex(v);
        }
        for (const OldPolygon& old : removed_) {
            // The recorded corner handles still hold because DeleteInnerVertices runs only after a
            // successful close. The polygon gets a new handle and face record, so the bubbles are
            // linked to that record and not to the one they had.
            const KvShellPolygonHandle p = shell_.AddPolygon(static_cast<int64_t>(old.corners.size()), old.corners.data());
            KvBubbleFace* face = shell_.GetPolygon(p);
            if (!face) continue;
            face->faceGroupId = group_;
            face->SetFaceFlags(old.faceFlags);
            shell_.SetNormalOfPolygon(p, old.normal);
            for (KvBubble* b : old.bubbles) {
                b->boundaryLink = face;
                shell_.AppendFaceBubble(face, b);
            }
        }
    }

    // The vertex of a bubble: a face bubble's new vertex, a node bubble's
    // own once entered; null for the others.
    KvShellVertexHandle VertexOf(const KvBubble* b) const {
        const auto found = vertexOf_.find(b->key);
        return found == vertexOf_.end() ? nullptr : found->second;
    }

    // Only node bubbles are entered, with the vertex they already have. Other kinds without a new
    // vertex stay out, and VertexOf answers null for them.
    void Enter(KvBubble* c) {
        if (c->GetKind() != KV_BUBBLE_NODE || vertexOf_.count(c->key)) return;
        if (const KvBubbleVertex* vertex = c->GetNodeVertex()) vertexOf_[c->key] = vertex->handle;
    }

    // The two triangles on either side of the link b-a, through the pair's
    // two common neighbours.
    void AddTrianglePair(KvBubble* b, KvBubble* a) {
        const uint64_t lo = b->key < a->key ? b->key : a->key, hi = b->key < a->key ? a->key : b->key;
        // A link is met from both ends, so the key is built from the ordered pair: keys 3 and 7
        // give 3 << 32 | 7 either way. It is marked before the tests, so a pair turned down below
        // is not tried again.
        if (!pairs_.insert(lo << 32 | hi).second) return;
        CommonNeighbours(common_, b, a);
        if (common_.size() != 2) return;
        KvBubble* c1 = common_[0];
        KvBubble* c2 = common_[1];
        Enter(c1);
        Enter(c2);
        const KvShellVertexHandle vb = VertexOf(b), va = VertexOf(a), v1 = VertexOf(c1), v2 = VertexOf(c2);
        if (!vb || !va || !v1 || !v2) return;
        // When the common neighbours are linked too, the four bubbles offer both diagonals of one
        // quad, and either could split it. The pair then goes in only if b-a carries no polygon
        // and all four sides have room for one more, so AddTriangle's edge count refuses neither
        // half.
        if (IsNeighbour(c1, c2) || IsNeighbour(c2, c1)) {
            if (PolygonsOnEdge(shell_, vb, va) > 0) return;
            for (KvShellVertexHandle x : {vb, va})
                for (KvShellVertexHandle y : {v1, v2})
                    if (PolygonsOnEdge(shell_, x, y) >= 2) return;
        }
        // The shared side runs b to a in the first triangle and a to b in the second, so the two
        // are wound alike.
        AddTriangle({vb, va, v1});
        AddTriangle({va, vb, v2});
    }

    void AddTriangle(const std::vector<KvShellVertexHandle>& t) {
        // An edge with two polygons is full. The count covers the whole shell, so a border edge
        // that still has its outer polygon takes just one triangle.
        for (size_t i = 0; i < 3; ++i)
            if (PolygonsOnEdge(shell_, t[(i + 2) % 3], t[i]) >= 2) return;
        if (KvShellPolygonHandle p = AddPolygon(t)) triangles_.push_back(p);
    }

    // A polygon of the group; none when a vertex repeats.
    KvShellPolygonHandle AddPolygon(const std::vector<KvShellVertexHandle>& corners) {
        // Chains can touch themselves, and a corner list naming a vertex twice or holding fewer
        // than three corners gives null, which callers take as nothing added.
        std::unordered_set<KvShellVertexHandle> seen(corners.begin(), corners.end());
        if (corners.size() < 3 || seen.size() != corners.size()) return nullptr;
        const KvShellPolygonHandle p = shell_.AddPolygon(static_cast<int64_t>(corners.size()), corners.data());
        if (KvBubbleFace* face = shell_.GetPolygon(p)) face->faceGroupId = group_;
        return p;
    }

    void CloseGaps() {
        for (size_t t = 0; t < triangles_.size(); ++t) {
            const KvShellPolygonHandle triangle = triangles_[t];
            const int64_t n = shell_.GetNumVertexOfPolygon(triangle);
            // A vertex comes up once for every triangle round it. Repeats do no harm, because a
            // closed gap raises the edge counts that the closing steps test.
            for (int64_t i = 0; i < n; ++i) CloseGapAt(shell_.GetVertexListOfPolygon(triangle)[i]);
        }
    }

    void CloseGapAt(KvShellVertexHandle v) {
        // A gap starts where the old and the new boundary meet, so a vertex on only one of them is
        // passed over.
        if (!HasEntry(oldBorder_, shell_, v) || !HasEntry(newBorder_, shell_, v)) return;
        KvBubbleChainVertexList oldChain[2], newChain[2];
        if (store_.FindBoundaryChain(oldChain, v, oldBorder_, newBorder_) != KVOK ||
            store_.FindBoundaryChain(newChain, v, newBorder_, oldBorder_) != KVOK)
            return;
        // Each old chain is tried against both new ones first. A joined chain is emptied, so the
        // fallback through a common bubble then returns at its length test.
        for (KvBubbleChainVertexList& a : oldChain) {
            for (KvBubbleChainVertexList& b : newChain) JoinChains(a, b);
            CloseByCommonBubble(a);
        }
    }

    // An old chain and a new one that meet at both ends enclose one polygon.
    void JoinChains(KvBubbleChainVertexList& a, KvBubbleChainVertexList& b) {
        const int64_t na = a.GetN(), nb = b.GetN();
        // The new chain's first edge must carry exactly one polygon, which means its other side is
        // open. Filling the gap makes that two, so a later visit stops here.
        if (na < 2 || nb < 2 || PolygonsOnEdge(shell_, b[0], b[1]) != 1) return;
        if (a[0] != b[0] || a[na - 1] != b[nb - 1]) return;
        std::vector<KvShellVertexHandle> corners(a.begin(), a.end());
        // The new chain is walked backwards without its ends, which the old chain already
        // supplies: {p, x, q} and {p, y, q} give p, x, q, y.
        for (int64_t i = nb - 2; i >= 1; --i) corners.push_back(b[i]);
        if (KvShellPolygonHandle p = AddPolygon(corners)) gaps_.push_back(p);
        // Both chains count as used even if no polygon came of them, and their zero length keeps
        // them out of further joins.
        a.Set(0, nullptr);
        b.Set(0, nullptr);
    }

    // An old chain whose end bubbles share exactly one neighbour closes
    // through that neighbour's vertex.
    void CloseByCommonBubble(const KvBubbleChainVertexList& a) {
        const int64_t n = a.GetN();
        if (n < 2) return;
        const KvBubbleVertex* first = shell_.GetVertex(a[0]);
        const KvBubbleVertex* last = shell_.GetVertex(a[n - 1]);
        KvBubble* b0 = first ? first->nodeBubble : nullptr;
        KvBubble* b1 = last ? last->nodeBubble : nullptr;
        if (!b0 || !b1 || b0 == b1) return;
        CommonNeighbours(common_, b0, b1);
        if (common_.size() != 1) return;
        const KvShellVertexHandle vc = VertexOf(common_[0]);
        // Both sides towards the common vertex must be open, with one polygon each. An old chain
        // {p, q} and common vertex c then give the polygon p, q, c.
        if (!vc || PolygonsOnEdge(shell_, vc, a[0]) != 1 || PolygonsOnEdge(shell_, vc, a[n - 1]) != 1) return;
        std::vector<KvShellVertexHandle> corners(a.begin(), a.end());
        corners.push_back(vc);
        if (KvShellPolygonHandle p = AddPolygon(corners)) gaps_.push_back(p);
    }

    // Runs only once the replacement is accepted. An old vertex stays if it is on the old border,
    // is still used by a polygon, or carries a node bubble.
    void DeleteInnerVertices() {
        const KvShellSearchTable* table = shell_.GetSearchTable();
        for (KvShellVertexHandle v : oldVertices_) {
            if (HasEntry(oldBorder_, shell_, v)) continue;
            int64_t count = 0;
            KvShellPolygonView users;
            if (table && table->FindPolygonListByVertex(count, users, &shell_, v) && count > 0) continue;
            if (const KvBubbleVertex* vertex = shell_.GetVertex(v); vertex && vertex->nodeBubble) continue;
            shell_.DeleteVertex(v);
        }
    }

    KvBubbleStore& store_;
    KvBubbleShell& shell_;
    int32_t group_;
    std::vector<KvShellPolygonHandle> region_;
    std::vector<KvBubble*> faceBubbles_;
    std::vector<KvShellVertexHandle> oldVertices_;
    struct OldPolygon {
        std::vector<KvShellVertexHandle> corners;
        uint16_t faceFlags = 0;
        KvVec3 normal;
        std::vector<KvBubble*> bubbles;
    };
    std::vector<OldPolygon> removed_;
    // Flat list of border edges: entries 0 and 1 are the ends of the first edge, 2 and 3 those of
    // the second.
    KvArray<KvShellVertexHandle> oldEdges_;
    std::vector<KvShellPolygonHandle> gaps_;
    KvBubbleFeatureEdgeTable oldBorder_, newBorder_;
    // By bubble key: the new vertices of the face bubbles and the existing ones of entered node
    // bubbles.
    std::unordered_map<uint32_t, KvShellVertexHandle> vertexOf_;
    std::unordered_set<uint64_t> pairs_;
    std::vector<KvShellPolygonHandle> triangles_;
    // Scratch for CommonNeighbours, overwritten by each call, so results are used or copied out
    // before the next.
    std::vector<KvBubble*> common_;
};

}  // namespace

KVRESULT KvBubbleStore::RemeshFaceGroupRegion(KvShellPolygonHandle seed) {
    if (!shell.GetPolygon(seed)) return KVOK;
    RegionRemesh(*this, seed).Run();
    return KVOK;
}

KVRESULT KvBubbleStore::RemeshBoundaryByFaceGroup() {
    // Must come first, as CollectRegion reads each polygon's face bubbles and a region without
    // them is left alone.
    MakeFaceBubbleList();
    // Seeds first, one per edge-connected patch of a face group (a group
    // may lie in several): the walk must not run over the polygons it
    // replaces.
    const KvShellSearchTable* table = shell.GetSearchTable();
    std::unordered_set<KvShellPolygonHandle> visited;
    std::vector<KvShellPolygonHandle> seeds;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvBubbleFace* face = shell.GetPolygon(p);
        if (!face || !visited.insert(p).second) continue;
        seeds.push_back(p);
        std::vector<KvShellPolygonHandle> work = {p};
        while (!work.empty()) {
            const KvShellPolygonHandle q = work.back();
            work.pop_back();
            for (int64_t i = 0; table && i < shell.GetNumVertexOfPolygon(q); ++i) {
                const KvShellPolygonHandle r = table->GetNeighborPolygon(&shell, q, i);
                const KvBubbleFace* other = r ? shell.GetPolygon(r) : nullptr;
                // The group is compared before the insert, so a polygon of another group stays
                // unvisited and can still become a seed.
                if (other && other->faceGroupId == face->faceGroupId && visited.insert(r).second) work.push_back(r);
            }
        }
    }
    // Each run removes only the polygons its own walk reaches, so the seeds of other patches
    // remain valid.
    for (KvShellPolygonHandle seed : seeds) RemeshFaceGroupRegion(seed);
    return KVOK;
}
