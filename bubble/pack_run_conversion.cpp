// The store's boundary and records to and from a plain shell with its
// extension data: the packing stage's input and output in memory.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "foundation/printf.h"
#include "shell/ext_info.h"

namespace {

using VertexMap = std::unordered_map<KvShellVertexHandle, KvShellVertexHandle>;
using PolygonMap = std::unordered_map<KvShellPolygonHandle, KvShellPolygonHandle>;

// Maps are looked up by handle, so that a record naming an item of another
// shell is found missing rather than followed.
template <typename Map, typename Handle>
typename Map::mapped_type Translate(const Map& map, Handle h) {
    // Null means the handle is not in the map, or is mapped to null. Callers have to test for it
    // before using the result as an item of the store's boundary.
    const auto it = map.find(h);
    return it == map.end() ? nullptr : it->second;
}

void CopyLayer(KvBubbleLayerSetting& to, int32_t n, double first, int32_t type, double second) {
    to.layerCount = n;
    to.firstValue = first;
    to.type = type;
    to.secondValue = second;
}

void ImportConstEdge(KvBubbleStore& store, const KvShlExtConstEdge& record, const VertexMap& vertices) {
    // A record with the lowest flag bit set is not imported at all; the other bits are carried
    // over into the edge's flags.
    if (record.flagZEFLG & 1) return;
    // The whole vertex list is translated before the edge is created, so one unknown vertex drops
    // the record without leaving a partial edge in the store.
    KvArray<KvShellVertexHandle, 2> list;
    for (KvShellVertexHandle v : record.vertex) {
        KvShellVertexHandle mine = Translate(vertices, v);
        if (!mine) {
            KvErrorPrintf("KvBubbleStore::ConstructFromShellAndShlExtInfo()\n");
            KvErrorPrintf("  Const edge %d names a vertex outside the shell; it is skipped.\n", record.id);
            return;
        }
        list.Append(mine);
    }
    KvBubbleEdgeGroup* edge = store.CreateNewConstEdge(record.isLoop, list.GetN(), list.GetArray());
    if (!edge) return;
    edge->label = record.label;
    edge->id = record.id;
    edge->noBubble = record.noBubble;
    edge->flags = record.flagZEFLG;
    CopyLayer(edge->layer, record.nLayer, record.firstLayerThickness, record.thicknessFuncType,
              record.thicknessFuncParam);
}

// The no-bubble setting is written twice, to the group's property and to each face, so that it can
// be read from either. The faces get their group id even when no property record could be
// obtained.
void ImportFaceGroup(KvBubbleStore& store, const KvShlExtFaceGroup& record, const PolygonMap& polygons) {
    KvBubbleFaceGroupProp* prop = store.FindOrCreateFaceGroupProp(record.id);
    if (prop) {
        prop->noBubble = record.noBubble;
        prop->flagI = record.internalFace;
        prop->flagN = record.noMesh;
        prop->flagA = record.assemblyInterface;
        prop->label = record.label;
        prop->elementSize = record.elemSize;
        CopyLayer(prop->layer, record.nLayer, record.firstLayerThickness, record.thicknessFuncType,
                  record.thicknessFuncParam);
    }
    for (KvShellPolygonHandle p : record.polygon) {
        KvBubbleFace* face = store.shell.GetPolygon(Translate(polygons, p));
        // A polygon without an attached face is passed over, and the rest of the group is still
        // imported.
        if (!face) continue;
        face->faceGroupId = record.id;
        face->SetNoBubble(record.noBubble);
    }
}

void ImportFrontBack(KvBubbleStore& store, const KvShlExtFrontBack& record) {
    // Records sharing an id are merged into one item: two records with id 4 whose front lists are
    // {1} and {2} end up as one item with front list {1, 2}.
    const uint32_t key = static_cast<uint32_t>(record.id);
    KvListItem<KvBubbleFrontBackInfo>* item = store.frontBackInfoTable.FindElement(key);
    if (!item) {
        item = store.frontBackInfoList.Create();
        if (!item) return;
        item->payload.Initialize();
        store.frontBackInfoTable.AddElement(key, item);
    }
    for (int id : record.front) item->payload.frontList.Append(id);
    for (int id : record.back) item->payload.backList.Append(id);
}

// Needs the boundary's vertex and face attributes in place, since records are attached to them.
// Vertex values and volumes are appended to what the store already holds, while the point triples
// are replaced.
void ImportRecords(KvBubbleStore& store, const KvShlExtInfo& ext, const VertexMap& vertices,
                   const PolygonMap& polygons) {
    for (const KvShlExtConstEdge& record : ext.constEdge) ImportConstEdge(store, record, vertices);
    for (const KvShlExtFaceGroup& record : ext.faceGroup) ImportFaceGroup(store, record, polygons);
    for (const KvShlExtVertex& record : ext.vertexInfo)
        if (KvShellVertexHandle v = Translate(vertices, record.vertex)) store.vertexValueList.Append({v, record.thickness});
    for (const KvShlExtFrontBack& record : ext.frontBack) ImportFrontBack(store, record);
    for (const KvShlExtVolume& record : ext.volume) {
        KvListItem<KvBubbleVolumeInfo>* item = store.volumeList.Create();
        if (!item) continue;
        item->payload.id = record.id;
        item->payload.label = record.label;
        for (int id : record.faceGroup) item->payload.faceGroupList.Append(id);
    }
    for (KvShellVertexHandle v : ext.constVertex)
        if (KvBubbleVertex* vertex = store.shell.GetVertex(Translate(vertices, v))) vertex->SetNodeMark(true);
    KvPointTripleStore& triples = store.shell.pointTripleArray;
    triples.Reset();
    for (int64_t i = 0; i < ext.pointTriple.GetN(); ++i) {
        const int64_t k = triples.Add();
        // The triples are copied by value, without going through the vertex or polygon map. A
        // negative index from Add means no slot was obtained, and that triple is left out.
        if (k >= 0) *triples.Get(k) = *ext.pointTriple.Get(i);
    }
}

// (face-group id, polygon) pairs, sorted by id, written as one record per id
// with the property fields the store holds; keys come from `keyShell`.
using FaceGroupPairs = std::vector<std::pair<int32_t, KvShellPolygonHandle>>;

// Sorting brings the polygons of one id together, and the stable sort keeps their boundary order
// within it. Pairs (7, a), (2, b), (7, c) give a record for 2 with {b}, then one for 7 with {a,
// c}. The caller's pairs are reordered in place.
void WriteFaceGroups(KvShlExtInfo& ext, FaceGroupPairs& pairs, const KvShell& keyShell,
                     const KvBubbleStore& store) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(pairs.size()));
    // The outer loop has no step of its own: the inner one always takes at least the pair whose id
    // it was given, so i moves on each round.
    for (size_t i = 0; i < pairs.size();) {
        KvShlExtFaceGroup record;
        record.id = pairs[i].first;
        for (; i < pairs.size() && pairs[i].first == record.id; ++i) {
            record.polygon.Append(pairs[i].second);
            record.polygonKey.Append(static_cast<int>(keyShell.GetSearchKey(pairs[i].second)));
            progress.Increment();
        }
        // A group without a property record is still written, with its polygons and the record's
        // default settings.
        if (const KvBubbleFaceGroupProp* prop = store.FindFaceGroupProp(record.id)) {
            record.label = prop->label;
            record.elemSize = prop->elementSize;
            record.internalFace = prop->flagI;
            record.noMesh = prop->flagN;
            record.assemblyInterface = prop->flagA;
            record.noBubble = prop->noBubble;
            record.nLayer = prop->layer.layerCount;
            record.firstLayerThickness = prop->layer.firstValue;
            record.thicknessFuncType = prop->layer.type;
            record.thicknessFuncParam = prop->layer.secondValue;
        }
        ext.faceGroup.Append(record);
    }
    progress.End();
}

// The face-group id of every boundary polygon that has one, paired with the
// polygon at the same position in `paired` (the boundary itself when null).
FaceGroupPairs CollectFaceGroupPairs(const KvBubbleShell& shell, const KvShell* paired) {
    FaceGroupPairs pairs;
    bool reported = false;
    KvShellPolygonHandle q = paired ? paired->FindNextPolygon(nullptr) : nullptr;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvShellPolygonHandle mine = paired ? q : p;
        // The partner is advanced before any of the checks below can skip this polygon; otherwise
        // one polygon without a face would shift every later pair by one.
        if (paired) q = paired->FindNextPolygon(q);
        const KvBubbleFace* face = shell.GetPolygon(p);
        if (!face) {
            if (!reported) KvErrorPrintf("At least one polygon doesn't have KvBubbleFace attached.\n");
            reported = true;
            continue;
        }
        // A negative id means the polygon belongs to no group. The second test covers a paired
        // shell that runs out of polygons first.
        if (face->faceGroupId >= 0 && mine) pairs.emplace_back(face->faceGroupId, mine);
    }
    return pairs;
}

void CopyLayerOut(KvShlExtConstEdge& record, const KvBubbleLayerSetting& layer) {
    record.nLayer = layer.layerCount;
    record.firstLayerThickness = layer.firstValue;
    record.thicknessFuncType = layer.type;
    record.thicknessFuncParam = layer.secondValue;
}

}  // namespace

// Builds two maps from source handles to the store's own, then the boundary structure, then the
// records through those maps. A source that is the store's own shell is used in place; any other
// is copied vertex by vertex and polygon by polygon.
KVRESULT KvBubbleStore::ConstructFromShellAndShlExtInfo(KvShell& source, const KvShlExtInfo& ext,
                                                        int computeNormals) {
    VertexMap vertices;
    PolygonMap polygons;
    if (&source == static_cast<KvShell*>(&shell)) {
        // Mapping each handle to itself lets ImportRecords treat both cases alike, and a handle
        // that belongs to another shell is still found missing.
        for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) vertices[v] = v;
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) polygons[p] = p;
    } else {
        // Cleaning up is confined to this branch, because in the other one it would destroy the
        // very shell being read.
        CleanUp();
        vertices.reserve(static_cast<size_t>(source.GetNumVertex()));
        polygons.reserve(static_cast<size_t>(source.GetNumPolygon()));
        for (KvShellVertexHandle v = source.FindNextVertex(nullptr); v; v = source.FindNextVertex(v))
            vertices[v] = shell.AddVertex(v->payload.position);
        KvArray<KvShellVertexHandle, 4> list;
        for (KvShellPolygonHandle p = source.FindNextPolygon(nullptr); p; p = source.FindNextPolygon(p)) {
            list.Set(0, nullptr);
            for (KvShellVertexHandle v : p->payload.vertexList) list.Append(Translate(vertices, v));
            KvShellPolygonHandle mine = shell.AddPolygon(list.GetN(), list.GetArray());
            // A polygon that could not be added gets no map entry, so a face-group record naming
            // it finds no counterpart.
            if (!mine) continue;
            shell.SetColorOfPolygon(mine, source.GetColorOfPolygon(p));
            shell.SetNormalOfPolygon(mine, p->payload.normal);
            polygons[p] = mine;
        }
    }
    // This has to come before the import, which sets marks and group ids on the vertex and face
    // attributes of the boundary.
    ConstructBoundaryStructureFromShell(computeNormals);
    ImportRecords(*this, ext, vertices, polygons);
    return KVOK;
}

// The handles and keys written here are those of the store's own boundary, so the result belongs
// with that shell. MakeShellAndShlExtInfo instead translates them to a separate target shell.
KVRESULT KvBubbleStore::MakeShlExtInfo(KvShlExtInfo& ext) {
    KvPrintf("%s - Wrinting Constraint Edges.\n", "KvBubbleStore::MakeShlExtInfo");
    ext.CleanUp();
    for (auto* it = constEdgeList.first; it; it = it->next) {
        const KvBubbleEdgeGroup& edge = it->payload;
        KvShlExtConstEdge record;
        record.label = edge.label;
        record.id = edge.id;
        record.isLoop = edge.isLoop;
        for (KvShellVertexHandle v : edge.vertexList) {
            record.vertex.Append(v);
            record.vertexKey.Append(static_cast<int>(shell.GetSearchKey(v)));
        }
        ext.constEdge.Append(record);
    }
    KvPrintf("%s - Wrinting Face Groups.\n", "KvBubbleStore::MakeShlExtInfo");
    FaceGroupPairs pairs = CollectFaceGroupPairs(shell, nullptr);
    WriteFaceGroups(ext, pairs, shell, *this);
    return KVOK;
}

// Writes vertices first, then polygons, then the records, each later step finding its vertices
// through vertexMap. Both outputs are emptied at the start. With releaseFree equal to 1 the store
// loses its free bubbles on the way, so it is not left as it was.
KVRESULT KvBubbleStore::MakeShellAndShlExtInfo(KvShell& target, KvShlExtInfo& ext, int releaseFree) {
    CleanUpDeletedBubble();
    Encache();
    MakeFaceBubbleList();
    MakeEdgeBubbleList();
    target.CleanUp();
    ext.CleanUp();
    // Boundary vertex search key to the vertex written for it.
    KvHashTable<KvShellVertexHandle> vertexMap(shell.GetNumVertex() / 4 + 1);
    // Only the two temporary bubble lists are undone. Target and ext stay partly filled, and free
    // bubbles already released are not brought back, so the outputs must not be used after KVERR.
    auto fail = [&]() {
        ClearEdgeBubbleList();
        ClearFaceBubbleList();
        return KVERR;
    };
    // Every bubble becomes a vertex of the target, in list order. One sitting on a boundary vertex
    // is also entered in the map, so that polygons use the bubble's vertex instead of a second one
    // at the same place.
    for (auto* it = bubbleList.first; it; it = it->next) {
        const KvBubble& bubble = it->payload;
        KvShellVertexHandle v = target.AddVertex(bubble.position);
        if (const KvBubbleVertex* on = bubble.GetNodeVertex()) vertexMap.UpdateElement(shell.GetSearchKey(on->handle), v);
    }
    // Boundary vertices without a bubble get a vertex of their own, since the polygons, edges and
    // marks below look up their corners in the map and a missing corner ends the conversion.
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvBubbleVertex* vertex = shell.GetVertex(v);
        if (!vertex || !vertex->nodeBubble) vertexMap.UpdateElement(shell.GetSearchKey(v), target.AddVertex(v->payload.position));
    }
    // The positions are already in the target, so the free bubbles are no longer needed here and
    // their memory can be given back before the polygons are written.
    if (releaseFree == 1) {
        for (auto* it = bubbleList.first; it;) {
            // The successor is read first because the item may be gone after the deletion.
            auto* next = it->next;
            if (it->payload.GetKind() == KV_BUBBLE_FREE) DeleteBubble(&it->payload);
            it = next;
        }
        CleanUpDeletedBubble();
        bubbleAllocator.ReleaseUnusedBlocks();
    }

    KvPrintf("Writing Polygons.\n");
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    KvArray<KvShellVertexHandle, 4> list;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        // Empties the list for the next polygon, so one array serves the whole loop.
        list.Set(0, nullptr);
        for (KvShellVertexHandle v : p->payload.vertexList) {
            KvShellVertexHandle mine = vertexMap.FindElement(shell.GetSearchKey(v));
            if (!mine) {
                progress.End();
                KvPrintf("Internal Error.  Vertex to SrmVtId Mapping is not found (1).\n");
                return fail();
            }
            list.Append(mine);
        }
        KvShellPolygonHandle mine = target.AddPolygon(list.GetN(), list.GetArray());
        if (mine) {
            target.SetNormalOfPolygon(mine, p->payload.normal);
            target.SetColorOfPolygon(mine, shell.GetColorOfPolygon(p));
        }
        progress.Increment();
    }
    progress.End();
    target.Encache();

    KvPrintf("Writing Vertex Tracking.\n");
    for (auto* it = vertexTrackingList.first; it; it = it->next) {
        const KvBubbleVertexTracking& record = it->payload;
        // Tracking records name bubbles by key, so a record whose bubble no longer exists is found
        // missing and skipped. So is one whose bubble is not on a boundary vertex, or whose kind
        // lies outside 1 to 3.
        const KvBubble* bubble = bubbleKeyTable.FindElement(record.bubbleKey);
        const KvBubbleVertex* on = bubble ? bubble->GetNodeVertex() : nullptr;
        if (!on || record.kind < 1 || record.kind > 3) continue;
        KvShellVertexHandle v = vertexMap.FindElement(shell.GetSearchKey(on->handle));
        if (!v) {
            KvErrorPrintf("Internal Error.  Bubble to newVtHd Mapping is not found (2).\n");
            return fail();
        }
        KvShlExtVertexLink link;
        link.kind = record.kind;
        link.vertex = v;
        link.searchKey = static_cast<int32_t>(target.GetSearchKey(v));
        link.value1 = record.id0;
        // Only an edge link carries a second id; for the other kinds value2 keeps its default.
        if (record.kind == KVSRM_MAP_EDGE) link.value2 = record.id1;
        ext.vertexLink.Append(link);
    }

    KvPrintf("Wrinting Constrained Edges.\n");
    // Runs before the records are made, so that each one gets an id of its own. It changes the ids
    // in the store's edges too, not just in the output.
    AssignUniqueConstEdgeId();
    for (auto* it = constEdgeList.first; it; it = it->next) {
        const KvBubbleEdgeGroup& edge = it->payload;
        KvShlExtConstEdge record;
        record.label = edge.label;
        record.id = edge.id;
        record.isLoop = edge.isLoop;
        for (KvShellVertexHandle v : edge.vertexList) {
            // Unlike the import, which skips an edge with an unknown vertex, a missing vertex here
            // fails the whole conversion.
            KvShellVertexHandle mine = vertexMap.FindElement(shell.GetSearchKey(v));
            if (!mine) {
                KvErrorPrintf("Internal Error.  Vertex to newVtHd Mapping is not found (2).\n");
                return fail();
            }
            record.vertex.Append(mine);
            record.vertexKey.Append(static_cast<int>(target.GetSearchKey(mine)));
        }
        record.noBubble = edge.noBubble;
        record.elemSize = edge.elementSize;
        CopyLayerOut(record, edge.layer);
        ext.constEdge.Append(record);
    }

    KvPrintf("Wrinting Constrained Nodes.\n");
    shell.ForEachVertexAttribute([&](const KvBubbleVertex& vertex) {
        if (!vertex.IsNodeMarked()) return;
        // A marked vertex with no counterpart in the target is left out without an error.
        if (KvShellVertexHandle v = vertexMap.FindElement(shell.GetSearchKey(vertex.handle))) {
            ext.constVertex.Append(v);
            ext.constVertexKey.Append(static_cast<int>(target.GetSearchKey(v)));
        }
    });

    // The group ids come from the store's polygons and the handles from the target. They are
    // matched by position, which relies on the target's polygons having been added in the
    // boundary's own order.
    FaceGroupPairs pairs = CollectFaceGroupPairs(shell, &target);
    if (!pairs.empty()) {
        KvPrintf("Writing Face Groups.\n");
        WriteFaceGroups(ext, pairs, target, *this);
    }
    // The front, back and volume lists hold plain ids, not handles, so they are copied without the
    // vertex map.
    for (auto* it = frontBackInfoList.first; it; it = it->next) {
        KvShlExtFrontBack record;
        record.id = it->payload.id;
        for (int32_t id : it->payload.frontList) record.front.Append(id);
        for (int32_t id : it->payload.backList) record.back.Append(id);
        ext.frontBack.Append(record);
    }
    ext.volume.Set(0, nullptr);
    for (auto* it = volumeList.first; it; it = it->next) {
        KvShlExtVolume record;
        record.id = it->payload.id;
        record.label = it->payload.label;
        for (int32_t id : it->payload.faceGroupList) record.faceGroup.Append(id);
        ext.volume.Append(record);
    }
    ext.modelName.Set("");
    ClearEdgeBubbleList();
    ClearFaceBubbleList();
    return KVOK;
}

// The first edge in list order to hold an id keeps it; later holders and edges with a negative id
// get the lowest free numbers. Ids 3, 3, -1, 0 become 3, 1, 2, 0.
void KvBubbleStore::AssignUniqueConstEdgeId() {
    // Sized at one bucket for about four edges; the added 1 keeps the size above zero for an empty
    // list.
    KvHashTable<int32_t> taken(constEdgeList.GetN() / 4 + 1);
    for (auto* it = constEdgeList.first; it; it = it->next) {
        int32_t& id = it->payload.id;
        if (id < 0) continue;
        if (taken.FindElement(static_cast<uint32_t>(id)))
            id = -1;
        else
            taken.AddElement(static_cast<uint32_t>(id), 1);
    }
    // A separate pass, because all kept ids must be known before any is handed out: an edge
    // further down the list may already own the number. The new ids need not be added to the
    // table, since next only moves up.
    int32_t next = 0;
    for (auto* it = constEdgeList.first; it; it = it->next) {
        if (it->payload.id >= 0) continue;
        while (taken.FindElement(static_cast<uint32_t>(next))) ++next;
        it->payload.id = next++;
    }
}

// Copies the boundary, without polygons of groups whose flagI is 1, into a temporary shell and
// measures that, so the orientation repair does not touch the store's own polygons. The result is
// meaningful only if the remaining polygons form a closed surface.
double KvBubbleStore::GetEnclosedVolume() {
    KvShell closed;
    KvHashTable<KvShellVertexHandle> copied(16);
    KvArray<KvShellVertexHandle, 4> list;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvBubbleFace* face = shell.GetPolygon(p);
        const KvBubbleFaceGroupProp* prop = face ? FindFaceGroupProp(face->faceGroupId) : nullptr;
        // A polygon of a group without a record is meshed like any other.
        if (prop && prop->flagI == 1) continue;
        list.Set(0, nullptr);
        for (KvShellVertexHandle v : p->payload.vertexList) {
            // Each boundary vertex is copied once and then shared by all polygons that use it.
            // Separate copies would leave the polygons unconnected, and the orientation repair
            // could not pass from one to the next.
            const uint32_t key = shell.GetSearchKey(v);
            KvShellVertexHandle mine = copied.FindElement(key);
            if (!mine) {
                mine = closed.AddVertex(v->payload.position);
                copied.AddElement(key, mine);
            }
            list.Append(mine);
        }
        if (KvShellPolygonHandle q = closed.AddPolygon(list.GetN(), list.GetArray()))
            closed.SetNormalOfPolygon(q, p->payload.normal);
    }
    // The table is declared after the shell and is therefore destroyed before it, so it is
    // detached as soon as the repair is done.
    KvShellSearchTable table(1024);
    table.EnableAutoResizing();
    closed.AttachSearchTable(&table);
    closed.RepairPolygonOrientationAssumingClosedShell();
    closed.DetachSearchTable();
    const double volume = closed.ComputeVolume();
    // The repaired polygons may all face inwards, which turns the sign of the volume: -2.5 is
    // returned as 2.5.
    return volume < 0.0 ? -volume : volume;
}
