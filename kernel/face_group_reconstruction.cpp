// Face groups rebuilt along the const edges: every polygon ends in a face
// group, no face group straddles a const edge that bounds face groups, and
// neighbours no such const edge separates become one. The work is done on
// an index per polygon (its scratch word); the memberships are written back
// at the end. Existing face groups keep their settings, volumes and
// front/back sides wherever possible.
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "foundation/key_store.h"
#include "foundation/printf.h"
#include "foundation/vector.h"
#include "kernel/polygon_regions.h"
#include "kernel/shell_group.h"

namespace {

using FrontBackIndex = std::unordered_map<int32_t, std::vector<JdShellFrontBackHandle>>;

// Holds the state of one run. A polygon's scratch word is its slot in fg_, or -1 while it has no
// face group. The stages depend on the order in Run: Grow and NewFaceGroups number the loose
// polygons before Merge compares numbers across edges, and Rebuild turns the final numbers into
// memberships.
class Reconstruction {
public:
    Reconstruction(JdShellGroup& group, JdShell& s) : group_(group), s_(s), shl_(s.shl), table_(s.searchTable) {
        visited_.EnableAutoResizing();
    }

    void Run() {
        // Merge counts one step per edge; Grow, NewFaceGroups, Split and Rebuild count one per
        // polygon, hence the 4.
        progress_.Begin(static_cast<int64_t>(table_.GetNumEdge()) + 4 * shl_.GetNumPolygon());
        IndexFrontBack();
        NumberFaceGroups();
        Grow();
        NewFaceGroups();
        Merge();
        Split();
        Rebuild();
        progress_.End();
    }

private:
    static int Index(KvShellPolygonHandle p) { return p->payload.Scratch(); }
    bool Valid(int index) const { return index >= 0 && index < static_cast<int>(fg_.size()); }
    void Step() { progress_.Show(done_++); }

    // Maps each face group key to the front/back records that hold it, one map per side, so that
    // SplitOff can enter a new group in the same records.
    void IndexFrontBack() {
        for (JdShellFrontBackHandle fb = s_.FindNextFrontBackInfo(nullptr); fb; fb = s_.FindNextFrontBackInfo(fb)) {
            for (int32_t key : fb->payload.front) front_[key].push_back(fb);
            for (int32_t key : fb->payload.back) back_[key].push_back(fb);
        }
    }

    // The marks are reset first, so a value left by earlier work cannot pass for a slot number. A
    // polygon listed by two face groups keeps the later number.
    void NumberFaceGroups() {
        for (KvShellPolygonHandle p = shl_.FindNextPolygon(nullptr); p; p = shl_.FindNextPolygon(p))
            p->payload.Scratch() = -1;
        for (JdShellFaceGroupHandle fg = s_.FindNextFaceGroup(nullptr); fg; fg = s_.FindNextFaceGroup(fg)) {
            const int index = static_cast<int>(fg_.size());
            fg_.push_back(fg);
            for (uint32_t key : fg->payload.polygonKeys)
                if (KvShellPolygonHandle p = table_.FindPolygon(&shl_, key)) p->payload.Scratch() = index;
        }
    }

    void Grow() {
        for (KvShellPolygonHandle p = shl_.FindNextPolygon(nullptr); p; p = shl_.FindNextPolygon(p)) {
            Step();
            if (Index(p) < 0) continue;
            int64_t n = 0;
            const KvShellVertexHandle* v = nullptr;
            if (!shl_.GetVertexListOfPolygon(n, v, p)) continue;
            for (int64_t i = 0; i < n; ++i) {
                // A constrained edge is not crossed, so a group does not grow over it.
                if (s_.IsEdgePieceConstrained(v[i], v[(i + 1) % n]) == 1) continue;
                const KvShellPolygonHandle q = s_.GetNeighborPolygon(p, i);
                // Just unnumbered neighbours are taken; where two existing groups meet, the choice
                // is left to Merge.
                if (q && Index(q) == -1) JdSpreadPolygonMark(shl_, table_, q, Index(p), &s_.constEdge);
            }
        }
    }

    void NewFaceGroups() {
        for (KvShellPolygonHandle p = shl_.FindNextPolygon(nullptr); p; p = shl_.FindNextPolygon(p)) {
            Step();
            if (Index(p) != -1) continue;
            KvArray<KvShellPolygonHandle> region;
            // The mark is the size of fg_ before the push below, which is exactly the slot the new
            // group gets.
            JdCollectAndMarkPolygonRegion(region, shl_, table_, p, static_cast<int>(fg_.size()), &s_.constEdge);
            fg_.push_back(group_.AddFaceGroup(&s_, region.GetN(), region.GetArray(), -1));
        }
    }

    // The face group that wins a shared edge: boundary layers first, then
    // an element size, then the smaller index.
    void Merge() {
        // FindNextEdge moves edge forward itself; starting from null gives the first edge.
        for (KvShellEdgeHandle edge = nullptr; table_.FindNextEdge(&shl_, edge) == KVOK;) {
            Step();
            KvShellVertexHandle a = nullptr, b = nullptr;
            table_.GetEdge(&shl_, a, b, edge);
            // Here the test is whether the const edge bounds face groups, not merely whether one
            // is present.
            if (s_.IsEdgePieceBoundingFaceGroup(a, b) == 1) continue;
            const KvShellPolygonView users = table_.FindPolygonListByEdge(&shl_, edge);
            if (!users || users->GetN() != 2) continue;
            const KvShellPolygonHandle first = (*users)[0], second = (*users)[1];
            const int c = Index(first), d = Index(second);
            if (c == d) continue;
            if (!Valid(c) || !Valid(d)) {
                std::printf("Local FgId Overflow! (Loc=1)\n");
                continue;
            }
            const bool layersA = s_.GetFaceGroupFluidNumLayer(fg_[c]) != 0;
            const bool layersB = s_.GetFaceGroupFluidNumLayer(fg_[d]) != 0;
            const bool sizeA = s_.GetFaceGroupElemSize(fg_[c]) > KvTolerance;
            const bool sizeB = s_.GetFaceGroupElemSize(fg_[d]) > KvTolerance;
            // Layers outrank size: if the first group has just a size and the second has layers,
            // the second wins. With no difference in either, slot 3 beats slot 7.
            if (layersA != layersB || sizeA != sizeB) {
                const bool aWins = layersA != layersB ? layersA : sizeA;
                if (aWins)
                    Paint(second, c);
                else
                    Paint(first, d);
            } else if (c < d) {
                Paint(second, c);
            } else {
                Paint(first, d);
            }
        }
    }

    // Repaints from a polygon on the losing side, so the winner's number spreads beyond that one
    // polygon.
    void Paint(KvShellPolygonHandle seed, int index) { JdSpreadPolygonMark(shl_, table_, seed, index, &s_.constEdge); }

    double Area(const KvArray<KvShellPolygonHandle>& polygons) const {
        double sum = 0.0;
        for (KvShellPolygonHandle p : polygons) sum += shl_.GetAreaOfPolygon(p);
        return sum;
    }

    void MarkVisited(const KvArray<KvShellPolygonHandle>& polygons) {
        for (KvShellPolygonHandle p : polygons) visited_.AddKey(shl_.GetSearchKey(p));
    }

    // Collects the region around each polygon twice, once bounded by const edges and once without
    // them. Equal counts mean that no const edge cuts the region.
    void Split() {
        for (KvShellPolygonHandle p = shl_.FindNextPolygon(nullptr); p; p = shl_.FindNextPolygon(p)) {
            Step();
            if (visited_.IsIncluded(shl_.GetSearchKey(p))) continue;
            KvArray<KvShellPolygonHandle> bounded, whole;
            JdCollectPolygonRegion(bounded, shl_, table_, p, &s_.constEdge);
            JdCollectPolygonRegion(whole, shl_, table_, p, nullptr);
            if (bounded.GetN() == whole.GetN()) {
                MarkVisited(bounded);
                continue;
            }
            const int index = Index(p);
            if (!Valid(index)) {
                std::printf("Local FgId Overflow! (Loc=2)\n");
                continue;
            }
            std::printf("Face Group %d needs to be split.\n", s_.GetFaceGroupId(fg_[index]));
            KvArray<KvShellPolygonHandle> part;
            // The smaller part leaves and the larger keeps the old group. If the bounded part has
            // area 7 of 10, the other 3 are split off; if it has 4 of 10, it is split off itself.
            if (Area(bounded) > 0.5 * Area(whole)) {
                KvKeyStore inBounded;
                for (KvShellPolygonHandle q : bounded) inBounded.AddKey(shl_.GetSearchKey(q));
                for (KvShellPolygonHandle q : whole)
                    if (!inBounded.IsIncluded(shl_.GetSearchKey(q))) part.Append(q);
            } else {
                part = bounded;
            }
            SplitOff(part, fg_[index]);
            // Just the part that left is marked; polygons that stay are tested again when the loop
            // reaches them, so a further cut can still be found.
            MarkVisited(part);
        }
    }

    // The part becomes a face group of its own in the old one's place.
    void SplitOff(const KvArray<KvShellPolygonHandle>& part, JdShellFaceGroupHandle old) {
        const int index = static_cast<int>(fg_.size());
        for (KvShellPolygonHandle q : part) q->payload.Scratch() = index;
        JdShellFaceGroupHandle fresh = group_.AddFaceGroup(&s_, part.GetN(), part.GetArray(), -1);
        // Pushed even when null, which keeps slots and marks in step. Rebuild meets the null slot
        // and makes a face group for those polygons instead.
        fg_.push_back(fresh);
        if (!fresh) return;
        group_.CopyFaceGroupAttrib(&s_, old, &s_, fresh);
        int count = 0;
        const JdShellVolumeHandle* volumes = nullptr;
        if (s_.FindVolumeFromFaceGroup(count, volumes, old)) {
            // Copied so that the loop does not depend on the looked-up array while the volumes are
            // being changed.
            const std::vector<JdShellVolumeHandle> holding(volumes, volumes + count);
            for (JdShellVolumeHandle volume : holding) group_.AddFaceGroupToVolume(&s_, volume, fresh);
        }
        const int32_t oldKey = old->payload.key, newKey = fresh->payload.key;
        AddToSides(front_, oldKey, newKey, 0, fresh);
        AddToSides(back_, oldKey, newKey, 1, fresh);
    }

    // Enters the new group on the given side, 0 for front and 1 for back, of each record that
    // holds the old one.
    void AddToSides(FrontBackIndex& index, int32_t oldKey, int32_t newKey, int side, JdShellFaceGroupHandle fresh) {
        const auto found = index.find(oldKey);
        if (found == index.end()) return;
        // A copy, because index[newKey] below can insert into the map and rehash it, which
        // invalidates found.
        const std::vector<JdShellFrontBackHandle> records = found->second;
        for (JdShellFrontBackHandle fb : records) {
            group_.AddFaceGroupToFrontBackPair(&s_, fb, side, fresh);
            // Recorded under the new key too, so a later split of the new group passes its sides
            // on.
            index[newKey].push_back(fb);
        }
    }

    // Empties the face groups first, then fills them component by component from the marks, inside
    // one undo group. A group that lost its polygons in Merge stays behind empty; it is not
    // deleted here.
    void Rebuild() {
        int32_t saved = 0;
        group_.BeginUndoGroup(saved);
        // Split used the same set, and its entries would make this pass skip polygons.
        visited_.CleanUp();
        for (JdShellFaceGroupHandle fg = s_.FindNextFaceGroup(nullptr); fg; fg = s_.FindNextFaceGroup(fg))
            group_.SetFaceGroupPolygon(&s_, fg, 0, nullptr);
        for (KvShellPolygonHandle p = shl_.FindNextPolygon(nullptr); p; p = shl_.FindNextPolygon(p)) {
            Step();
            if (visited_.IsIncluded(shl_.GetSearchKey(p))) continue;
            KvArray<KvShellPolygonHandle> component;
            JdCollectPolygonRegion(component, shl_, table_, p, nullptr);
            MarkVisited(component);
            const int index = Index(p);
            if (Valid(index) && fg_[index]) {
                // Adding rather than setting lets a face group take several separate components.
                group_.AddFaceGroupPolygon(&s_, fg_[index], component.GetN(), component.GetArray());
            } else {
                group_.AddFaceGroup(&s_, component.GetN(), component.GetArray(), -1);
                std::printf("Warning!  Unmarked face group.\n");
            }
        }
        group_.EndUndoGroup(saved);
    }

    JdShellGroup& group_;
    JdShell& s_;
    KvShell& shl_;
    KvShellSearchTable& table_;
    // Slots are appended and not removed or reordered, since the scratch words refer to them by
    // position.
    std::vector<JdShellFaceGroupHandle> fg_;
    FrontBackIndex front_, back_;
    KvKeyStore visited_;
    KvProgressCounter progress_;
    int64_t done_ = 0;
};

}  // namespace

// Returns 0 when the shell is not found and 1 after a run; problems inside the run are just
// printed.
int JdShellGroup::ReconstructFaceGroup(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    Reconstruction(*this, *s).Run();
    return 1;
}
