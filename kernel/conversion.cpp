// Conversion between a kernel shell and a plain shell with its extension
// data. Import matches items by the source's search keys, export by list
// position; neither records undo.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "foundation/printf.h"
#include "kernel/shell_group.h"

namespace {

// Kernel polygon flag bits and the extension entry's flags they travel as.
struct PolygonFlagPair {
    int32_t kernelBit;
    int (KvShlExtPolygon::*get)() const;
    void (KvShlExtPolygon::*set)(int);
};
const PolygonFlagPair kPolygonFlags[] = {
    {JD_POLYGON_ZZ, &KvShlExtPolygon::GetZZ, &KvShlExtPolygon::SetZZ},
    {JD_POLYGON_ZH, &KvShlExtPolygon::GetZH, &KvShlExtPolygon::SetZH},
    {JD_POLYGON_ZU, &KvShlExtPolygon::GetZU, &KvShlExtPolygon::SetZU},
    {JD_POLYGON_ZI, &KvShlExtPolygon::GetZI, &KvShlExtPolygon::SetZI},
    {JD_POLYGON_ZJ, &KvShlExtPolygon::GetZJ, &KvShlExtPolygon::SetZJ},
};

void TripleToValues(const KvPointTriple& t, double v[11]) {
    for (int k = 0; k < 3; ++k) {
        v[3 * k] = t.point[k].x;
        v[3 * k + 1] = t.point[k].y;
        v[3 * k + 2] = t.point[k].z;
    }
    v[9] = t.value[0];
    v[10] = t.value[1];
}

void ValuesToTriple(const double v[11], KvPointTriple& t) {
    for (int k = 0; k < 3; ++k) t.point[k].Set(v[3 * k], v[3 * k + 1], v[3 * k + 2]);
    t.value[0] = v[9];
    t.value[1] = v[10];
}

// The polygon's extension entry, when it has an attribute, a transparency
// or a flag; t is its copy in the target.
void ExportPolygonInfo(KvShlExtInfo& ext, const KvShell& target, KvShellPolygonHandle p, KvShellPolygonHandle t) {
    const int32_t word = p->payload.attribute[JD_SHELL_FLAG_WORD];
    const int transparency = (word & JD_POLYGON_TRANSPARENCY) >> 8;
    const JdShellPolygonAttrib* a = static_cast<const JdShellPolygonAttrib*>(p->payload.GetSpecialAttribute());
    bool anyFlag = false;
    for (const PolygonFlagPair& f : kPolygonFlags) anyFlag |= (word & f.kernelBit) != 0;
    if (!a && transparency == 0 && !anyFlag) return;
    KvShlExtPolygon r;
    r.Initialize();
    r.polygon = t;
    r.searchKey = static_cast<int32_t>(target.GetSearchKey(r.polygon));
    // Every entry carries its transparency, so that an opaque polygon
    // with an entry reads back opaque.
    r.SetZA(255 - transparency);
    if (a) {
        r.valueZP = a->elemSize;
        r.valueZPT = a->thickness;
    }
    for (const PolygonFlagPair& f : kPolygonFlags)
        if (word & f.kernelBit) (r.*f.set)(1);
    if (a && a->extra) {
        const int64_t k = ext.pointTriple.Add();
        if (k >= 0) {
            ValuesToTriple(a->extra->payload.value, *ext.pointTriple.Get(k));
            r.pointTripleIndex = k;
        }
    }
    ext.polygonInfo.Append(r);
}

// The vertex's thickness and link entries from its attribute, if any; t is
// its copy in the target.
void ExportVertexInfo(KvShlExtInfo& ext, const KvShell& target, const JdShellVertexAttrib* a, KvShellVertexHandle t) {
    if (!a) return;
    if (a->thickness > KvTolerance) {
        KvShlExtVertex r;
        r.vertex = t;
        r.searchKey = static_cast<int32_t>(target.GetSearchKey(t));
        r.thickness = a->thickness;
        ext.vertexInfo.Append(r);
    }
    if (a->yKind >= KVSRM_MAP_VERTEX && a->yKind <= KVSRM_MAP_FACE) {
        KvShlExtVertexLink r;
        r.kind = a->yKind;
        r.vertex = t;
        r.searchKey = static_cast<int32_t>(target.GetSearchKey(t));
        r.value1 = a->yValue;
        if (a->yKind == KVSRM_MAP_EDGE) r.value2 = a->yValue2;
        ext.vertexLink.Append(r);
    }
}

// Kernel items by the source's search keys, which come from its counter and
// so mostly index a plain array. Vertices and polygons take turns on the
// counter and share the array, each entry marked with its kind in the low
// bit of the item's address.
class DirectKeys {
public:
    explicit DirectKeys(uint32_t keyLimit) : items_(keyLimit, 0) {}
    // False when the key is past the array or taken.
    bool Add(uint32_t key, const void* item, uintptr_t kind) {
        if (key >= items_.size() || items_[key]) return false;
        items_[key] = reinterpret_cast<uintptr_t>(item) | kind;
        return true;
    }
    void* Find(uint32_t key, uintptr_t kind) const {
        if (key >= items_.size() || (items_[key] & 1) != kind) return nullptr;
        return reinterpret_cast<void*>(items_[key] & ~uintptr_t(1));
    }

private:
    std::vector<uintptr_t> items_;
};

// Source item to kernel item, by the source's search key. A handle that is
// not a live item of the source finds nothing (and is not asked for its key).
// The first item given for a key is the one found; a key the array cannot
// take goes to a hash table.
template <typename T>
class ItemMap {
    static constexpr uintptr_t kKind = std::is_same_v<T, KvShellPolygon> ? 1 : 0;
    static_assert(alignof(KvListItem<T>) > 1, "the kind takes the low bit");

public:
    ItemMap(const KvListContainer<T>& source, DirectKeys& direct) : source_(source), direct_(direct) {
        table_.EnableAutoResizing();
    }
    void Add(KvListItem<T>* from, KvListItem<T>* to) {
        const uint32_t key = from->payload.searchKey;
        if (Look(key)) return;
        if (!direct_.Add(key, to, kKind)) table_.AddElement(key, to);
    }
    KvListItem<T>* Find(KvListItem<T>* from) const {
        if (!from || from->container != &source_) return nullptr;
        return Look(from->payload.searchKey);
    }

private:
    KvListItem<T>* Look(uint32_t key) const {
        if (void* found = direct_.Find(key, kKind)) return static_cast<KvListItem<T>*>(found);
        return table_.nElement > 0 ? table_.FindElement(key) : nullptr;
    }

    const KvListContainer<T>& source_;
    DirectKeys& direct_;
    KvHashTable<KvListItem<T>*> table_{16};
};

// Maps every handle of a list; false when one of them is missing.
template <typename T, typename List>
bool MapAll(const ItemMap<T>& map, const List& from, std::vector<KvListItem<T>*>& to) {
    to.clear();
    for (KvListItem<T>* h : from) {
        KvListItem<T>* mapped = map.Find(h);
        if (!mapped) return false;
        to.push_back(mapped);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// volumes

int JdShell::GetVolume(KvArray<JdShellFaceGroupHandle>& out, JdShellVolumeHandle volume) const {
    out.Set(0, nullptr);
    if (!volume) return 0;
    for (int32_t key : volume->payload.faceGroupKeys)
        if (JdShellFaceGroupHandle fg = FindFaceGroup(static_cast<uint32_t>(key))) out.Append(fg);
    return 1;
}

const char* JdShell::GetVolumeLabel(JdShellVolumeHandle volume) const {
    return volume ? volume->payload.label.GetText() : "";
}

void JdShell::SetVolumeId(JdShellVolumeHandle volume, int32_t id) {
    if (volume) volume->payload.id = id;
}

// ---------------------------------------------------------------------------
// import

int JdShell::ImportKvShell(const KvShell& source, const KvShlExtInfo& ext, int keepContents) {
    DirectKeys direct(source.nextSearchKey);
    ItemMap<KvShellVertex> vertexOf(source.vertexList, direct);
    ItemMap<KvShellPolygon> polygonOf(source.polygonList, direct);
    KvHashTable<JdShellFaceGroupHandle> faceGroupOfId(16);
    faceGroupOfId.EnableAutoResizing();
    int64_t skipped = 0;
    if (keepContents != 1) CleanUp();

    // Items get keys in turn: the table places of the ones a few items on
    // are asked for ahead, and so are those of the corners of the polygons a
    // few on (not where the tables of items by key are put off).
    constexpr uint32_t kAhead = 8;
    const bool keyed = searchTable.HoldsKeyTables() && !searchTable.KeyTablesDeferred();
    int64_t used = 0;  // vertices that polygons use
    int64_t uses = 0;  // and their uses
    for (KvShellVertexHandle v = source.vertexList.first; v; v = v->next) {
        if (keyed) searchTable.PrefetchItemKey(shl.nextSearchKey + kAhead);
        vertexOf.Add(v, shl.AddVertex(v->payload.position));
        used += v->payload.referenceCount > 0 ? 1 : 0;
        uses += v->payload.referenceCount > 0 ? v->payload.referenceCount : 0;
    }
    // Each used vertex gets an entry of polygons: the slots the entries grow
    // to are taken at once, not doubled into on the way.
    searchTable.vertexToPolygonTable.Reserve(searchTable.vertexToPolygonTable.nElement + used);
    // In a soup (no vertex used twice) each side is an edge of its own, and
    // few share a hash key: the slots of half the sides are taken at once.
    // The keys fill more than that, so that the table ends as doubling
    // would size it. With a vertex used twice the count is not known.
    if (uses == used)
        searchTable.edgeToPolygonTable.Reserve(searchTable.edgeToPolygonTable.nElement + uses / 2);
    // Each polygon's corners are mapped once, when they are asked for
    // ahead, and kept in a ring until the polygon is made (a corner that is
    // not mapped ends the list there, either way).
    std::vector<KvShellVertexHandle> corners, mapped[kAhead + 1];
    KvShellPolygonHandle next = source.FindNextPolygon(nullptr);
    const bool coloured = source.HasPolygonColors();
    uint32_t nextAt = 0;
    for (; nextAt < kAhead && next; ++nextAt, next = source.FindNextPolygon(next))
        MapAll(vertexOf, next->payload.vertexList, mapped[nextAt]);
    uint32_t at = 0;
    for (KvShellPolygonHandle p = source.polygonList.first; p; p = p->next, ++at) {
        if (next) {
            std::vector<KvShellVertexHandle>& ahead = mapped[nextAt % (kAhead + 1)];
            if (MapAll(vertexOf, next->payload.vertexList, ahead))
                searchTable.PrefetchCorners(static_cast<int64_t>(ahead.size()), ahead.data());
            next = next->next;
            ++nextAt;
        }
        if (keyed) searchTable.PrefetchItemKey(shl.nextSearchKey + kAhead);
        const std::vector<KvShellVertexHandle>& made = mapped[at % (kAhead + 1)];
        KvShellPolygonHandle q = shl.AddPolygon(static_cast<int64_t>(made.size()), made.data());
        if (!q) continue;
        polygonOf.Add(p, q);
        if (coloured) shl.SetColorOfPolygon(q, source.GetColorOfPolygon(p));
        shl.SetNormalOfPolygon(q, p->payload.normal);
    }

    for (const KvShlExtConstEdge& r : ext.constEdge) {
        if (!MapAll(vertexOf, r.vertex, corners)) {
            ++skipped;
            continue;
        }
        KvShellConstEdgeHandle ce = AddConstEdge(static_cast<int64_t>(corners.size()), corners.data(), r.isLoop);
        constEdge.SetConstEdgeId(ce, r.id);
        constEdge.SetConstEdgeLabel(ce, r.label.GetText());
        SetConstEdgeElemSize(ce, r.elemSize);
        SetConstEdgeNoBubbleFlag(ce, r.noBubble);
        SetConstEdgeFlag(ce, static_cast<uint32_t>(r.flagZEFLG));
        if (r.nLayer > 0) {
            SetConstEdgeNumFluidLayer(ce, r.nLayer);
            SetConstEdgeFluidFirstLayerThick(ce, r.firstLayerThickness);
            SetConstEdgeFluidThicknessFuncType(ce, r.thicknessFuncType, r.thicknessFuncParam);
        }
    }

    std::vector<KvShellPolygonHandle> members;
    for (const KvShlExtFaceGroup& r : ext.faceGroup) {
        if (!MapAll(polygonOf, r.polygon, members)) {
            ++skipped;
            continue;
        }
        JdShellFaceGroupHandle fg = AddFaceGroup(static_cast<int64_t>(members.size()), members.data(), -1);
        if (!fg) continue;
        JdShellFaceGroup& g = fg->payload;
        g.id = r.id;
        g.label = r.label;
        g.numFluidLayer = r.nLayer;
        g.firstLayerThickness = r.firstLayerThickness;
        g.thicknessFuncType = r.thicknessFuncType;
        g.thicknessFuncParam = r.thicknessFuncParam;
        SetFaceGroupElemSize(fg, r.elemSize);
        SetFaceGroupNoBubbleFlag(fg, r.noBubble);
        SetFaceGroupAssemblyInterfaceFlag(fg, r.assemblyInterface);
        SetFaceGroupNoMeshFlag(fg, r.noMesh);
        SetFaceGroupInternalFaceFlag(fg, r.internalFace);
        SetFaceGroupSubjectFlag(fg, r.subject);
        faceGroupOfId.AddElement(static_cast<uint32_t>(r.id), fg);
    }

    for (KvShellPolygonHandle p : ext.markedPolygon)
        if (KvShellPolygonHandle q = polygonOf.Find(p)) SetNoShadingPolygon(q, 1);
    for (KvShellVertexHandle v : ext.roundVertex)
        if (KvShellVertexHandle w = vertexOf.Find(v)) SetRoundVertex(w, 1);
    for (KvShellVertexHandle v : ext.constVertex)
        if (KvShellVertexHandle w = vertexOf.Find(v)) w->payload.attribute[JD_SHELL_FLAG_WORD] |= JD_VERTEX_NODE_CONST;
    for (const KvShlExtVertex& r : ext.vertexInfo)
        if (KvShellVertexHandle w = vertexOf.Find(r.vertex)) GetVertexAttrib(w, 1)->thickness = r.thickness;

    for (const KvShlExtPolygon& r : ext.polygonInfo) {
        KvShellPolygonHandle q = polygonOf.Find(r.polygon);
        if (!q) continue;
        JdShellPolygonAttrib* a = GetPolygonAttrib(q, 1);
        a->elemSize = r.valueZP;
        a->thickness = r.valueZPT;
        q->payload.attribute[JD_SHELL_FLAG_WORD] |= ((255 - r.GetZA()) & 0xFF) << 8;
        for (const PolygonFlagPair& f : kPolygonFlags) SetPolygonFlagBit(q, f.kernelBit, (r.*f.get)());
        if (r.pointTripleIndex >= 0 && r.pointTripleIndex < ext.pointTriple.GetN()) {
            double values[11];
            TripleToValues(*ext.pointTriple.Get(r.pointTripleIndex), values);
            SetPolygonExtra(q, values);
        }
    }

    for (const KvShlExtVertexLink& r : ext.vertexLink) {
        KvShellVertexHandle w = vertexOf.Find(r.vertex);
        if (!w) {
            ++skipped;
            continue;
        }
        if (r.kind < KVSRM_MAP_VERTEX || r.kind > KVSRM_MAP_FACE) continue;
        JdShellVertexAttrib* a = GetVertexAttrib(w, 1);
        a->yKind = r.kind;
        a->yValue = r.value1;
        if (r.kind == KVSRM_MAP_EDGE) a->yValue2 = r.value2;
    }

    auto translate = [&](const KvArray<int, 2>& ids, std::vector<JdShellFaceGroupHandle>& out, bool count) {
        out.clear();
        for (int id : ids) {
            if (JdShellFaceGroupHandle fg = faceGroupOfId.FindElement(static_cast<uint32_t>(id)))
                out.push_back(fg);
            else if (count)
                ++skipped;
        }
    };
    std::vector<JdShellFaceGroupHandle> front, back;
    for (const KvShlExtFrontBack& r : ext.frontBack) {
        translate(r.front, front, false);
        translate(r.back, back, false);
        AddFrontBackInfo(static_cast<int64_t>(front.size()), front.data(), static_cast<int64_t>(back.size()),
                         back.data());
    }
    for (const KvShlExtVolume& r : ext.volume) {
        translate(r.faceGroup, front, true);
        if (front.empty()) continue;
        JdShellVolumeHandle volume = AddVolume(static_cast<int64_t>(front.size()), front.data());
        if (!volume) continue;
        SetVolumeId(volume, r.id);
        volume->payload.label = r.label;
    }

    if (skipped > 0) KvErrorPrintf("%lld records refer to missing items; skipped.\n", static_cast<long long>(skipped));
    return 1;
}

JdShellHandle JdShellGroup::CreateShellFromKvShell(const KvShell& source, const KvShlExtInfo& ext) {
    JdShellHandle shell = CreateShell(nullptr);
    JdShell* s = GetShell(shell);
    if (!s) return nullptr;
    // A handed-in soup loses most of its vertices in the first merge: its
    // items by key are made only if something asks for one, and its joined
    // vertices are entered once the merge has said which ones stay.
    s->searchTable.DeferKeyTables();
    s->searchTable.DeferJoinedVertices(source.GetNumPolygon());
    if (s->ImportKvShell(source, ext, 0) != 1) {
        DeleteShell(shell, 1);
        return nullptr;
    }
    return shell;
}

// ---------------------------------------------------------------------------
// export

int JdShell::ExportToKvShell(KvShell& target, KvShlExtInfo& ext) {
    target.CleanUp();
    ext.CleanUp();
    // The copy is made whole at once, as this shell was.
    target.vertexAllocator.EnableHugePageBlocks();
    target.polygonAllocator.EnableHugePageBlocks();
    shl.Encache();

    // Each item's extension entries are made as it is copied, in list order
    // as a pass of their own would make them: one read of every record.
    std::vector<KvShellVertexHandle> vertexAt;
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) {
        KvVec3 p;
        shl.GetVertexPosition(p, v);
        KvShellVertexHandle t = target.AddVertex(p);
        vertexAt.push_back(t);
        if (IsRoundVertex(v)) ext.roundVertex.Append(t);
        if (IsVertexNodeConst(v)) ext.constVertex.Append(t);
        ExportVertexInfo(ext, target, FindVertexAttrib(v), t);
    }
    auto targetVertex = [&](KvShellVertexHandle v) -> KvShellVertexHandle {
        const int32_t id = shl.GetVertexIdFromHandle(v);
        return id >= 0 && id < static_cast<int32_t>(vertexAt.size()) ? vertexAt[static_cast<size_t>(id)] : nullptr;
    };

    std::vector<KvShellPolygonHandle> polygonAt;
    std::vector<KvShellVertexHandle> corners;
    const bool coloured = shl.HasPolygonColors();
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
        corners.clear();
        for (KvShellVertexHandle v : p->payload.vertexList) corners.push_back(targetVertex(v));
        KvShellPolygonHandle t = target.AddPolygon(static_cast<int64_t>(corners.size()), corners.data());
        polygonAt.push_back(t);
        if (IsNoShadingPolygon(p)) ext.markedPolygon.Append(t);
        target.SetNormalOfPolygon(t, p->payload.normal);
        if (coloured) target.SetColorOfPolygon(t, shl.GetColorOfPolygon(p));
        if (PolygonFlagBit(p, JD_POLYGON_BIT20)) ext.markedPolygon.Append(t);
        ExportPolygonInfo(ext, target, p, t);
    }

    constEdge.MakeUniqueConstEdgeId();
    KvArray<int32_t> keys;
    for (KvShellConstEdgeHandle ce = FindNextConstEdge(nullptr); ce; ce = FindNextConstEdge(ce)) {
        int loop = 0;
        if (!GetConstEdgeVertexKey(keys, loop, ce)) continue;
        int64_t n = keys.GetN();
        if (loop == 1 && n > 1 && keys[0] == keys[n - 1]) --n;
        KvShlExtConstEdge r;
        r.Initialize();
        r.id = constEdge.GetConstEdgeId(ce);
        if (const char* label = constEdge.GetConstEdgeLabel(ce); label && *label) r.label.Set(label);
        r.isLoop = loop;
        for (int64_t i = 0; i < n; ++i) {
            const KvShellVertexHandle t = targetVertex(searchTable.FindVertex(&shl, static_cast<uint32_t>(keys[i])));
            if (!t) continue;
            r.vertex.Append(t);
            r.vertexKey.Append(static_cast<int>(target.GetSearchKey(t)));
        }
        r.elemSize = constEdge.GetConstEdgeElemSize(ce);
        r.flagZEFLG = static_cast<int32_t>(constEdge.GetConstEdgeFlag(ce));
        r.noBubble = constEdge.GetNoBubbleFlag(ce);
        if (const int32_t layers = constEdge.GetConstEdgeNumFluidLayer(ce); layers >= 1) {
            r.nLayer = layers;
            r.firstLayerThickness = constEdge.GetConstEdgeFluidFirstLayerThick(ce);
            constEdge.GetConstEdgeFluidThicknessFuncType(ce, r.thicknessFuncType, r.thicknessFuncParam);
        }
        ext.constEdge.Append(r);
    }

    MakeFaceGroupIdUnique();
    KvArray<uint32_t> polygonKeys;
    for (JdShellFaceGroupHandle fg = FindNextFaceGroup(nullptr); fg; fg = FindNextFaceGroup(fg)) {
        if (!GetFaceGroupPolygonKey(polygonKeys, fg)) continue;
        const JdShellFaceGroup& g = fg->payload;
        KvShlExtFaceGroup r;
        r.Initialize();
        r.id = g.id;
        if (g.label.GetLength() > 0) r.label = g.label;
        r.noBubble = g.noBubbleFlag;
        r.elemSize = g.elemSize;
        for (uint32_t key : polygonKeys) {
            const int32_t id = shl.GetPolygonIdFromHandle(searchTable.FindPolygon(&shl, key));
            if (id < 0 || id >= static_cast<int32_t>(polygonAt.size())) continue;
            r.polygon.Append(polygonAt[static_cast<size_t>(id)]);
            r.polygonKey.Append(static_cast<int>(target.GetSearchKey(polygonAt[static_cast<size_t>(id)])));
        }
        r.internalFace = g.internalFaceFlag;
        r.subject = g.subjectFlag;
        r.noMesh = g.noMeshFlag;
        r.assemblyInterface = g.assemblyInterfaceFlag;
        if (g.numFluidLayer >= 1) {
            r.nLayer = g.numFluidLayer;
            r.firstLayerThickness = g.firstLayerThickness;
            r.thicknessFuncType = g.thicknessFuncType;
            r.thicknessFuncParam = g.thicknessFuncParam;
        }
        ext.faceGroup.Append(r);
    }

    int32_t position = 0;
    for (JdShellFrontBackHandle fb = FindNextFrontBackInfo(nullptr); fb; fb = FindNextFrontBackInfo(fb)) {
        KvShlExtFrontBack r;
        r.id = position++;
        for (int32_t key : fb->payload.front)
            if (JdShellFaceGroupHandle fg = FindFaceGroup(static_cast<uint32_t>(key))) r.front.Append(fg->payload.id);
        for (int32_t key : fb->payload.back)
            if (JdShellFaceGroupHandle fg = FindFaceGroup(static_cast<uint32_t>(key))) r.back.Append(fg->payload.id);
        ext.frontBack.Append(r);
    }

    ext.volume.Set(0, nullptr);
    KvArray<JdShellFaceGroupHandle> faceGroups;
    for (JdShellVolumeHandle volume = FindNextVolume(nullptr); volume; volume = FindNextVolume(volume)) {
        KvShlExtVolume r;
        r.id = GetVolumeId(volume);
        r.label.Set(GetVolumeLabel(volume));
        GetVolume(faceGroups, volume);
        for (JdShellFaceGroupHandle fg : faceGroups) r.faceGroup.Append(fg->payload.id);
        ext.volume.Append(r);
    }
    return 1;
}
