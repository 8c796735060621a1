// SRM files: reading extension lines into the store beside the SRF shell,
// and writing both.
#include "shell/srm.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/key_store.h"
#include "foundation/output_file.h"
#include "shell/srf_numbers.h"

namespace {

using kvsrf::ParseInteger;

// Saturates instead of wrapping, so a file number outside the 32-bit range lands on the nearest
// limit: 3000000000 is stored as 2147483647.
int32_t ToInt(long long v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Drops the success flag of ParseReal, so the lines that use it are not refused for a non-finite
// value. ZPC calls ParseReal itself because it must refuse one.
double Real(std::string_view word) {
    double v = 0.0;
    kvsrf::ParseReal(word, v);
    return v;
}

// An id word; false when it does not fit an id.
bool Id(std::string_view word, int32_t& id) {
    // Range-checks while the value is still 64 bits wide, so a large number cannot wrap onto
    // another record's id. Negative ids are accepted, and a word that is no number gives id 0. On
    // failure id keeps its old value.
    const long long v = ParseInteger(word);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    id = static_cast<int32_t>(v);
    return true;
}

// The length has to be passed because the word is a view into the line and has no terminator of
// its own.
KvString Text(std::string_view word) {
    KvString s;
    s.Set(static_cast<int64_t>(word.size()), word.data());
    return s;
}

// Indices count from 0 in the order in which the file gave the items: after five vertices, 0 to 4
// pass and 5 fails. An item further down the file is therefore out of range. The index is written
// only on success.
template <typename A>
bool InRange(std::string_view word, const A& table, int64_t& index) {
    const long long v = ParseInteger(word);
    if (v < 0 || v >= table.GetN()) return false;
    index = static_cast<int64_t>(v);
    return true;
}

// Every word from `first` on, stepping by `step`, is an index into the table.
template <typename A>
bool AllInRange(const std::vector<std::string_view>& w, int64_t first, int64_t last, int64_t step, const A& table) {
    // Lets a caller check a whole list before it changes the store, so one bad index rejects the
    // line without leaving half of it applied. `last` is exclusive, and an empty range passes.
    int64_t index;
    for (int64_t k = first; k < last; k += step)
        if (!InRange(w[k], table, index)) return false;
    return true;
}

// Looks the id up through the hash table and appends a default record when there is none. The
// result points into the array and growing the array may move it, so use the pointer before the
// next append, as the callers here do by fetching it anew for each id.
template <typename R, typename A>
R* FindOrAppend(A& records, KvHashTable<int64_t>& table, int32_t id, const char* heading, const char* broken) {
    int64_t pos = -1;
    // The cast gives negative ids distinct keys of their own, for example -1 becomes 4294967295.
    if (table.FindElement(static_cast<uint32_t>(id), &pos)) {
        // The stored position is believed only if it lies inside the array and the record there
        // carries the same id. Otherwise the mismatch is reported and the read goes on with a new
        // record.
        if (pos >= 0 && pos < records.GetN() && records[pos].id == id) return &records[pos];
        KvErrorPrintf("%s\n", heading);
        KvErrorPrintf("%s", broken);
    }
    const int64_t n = records.GetN();
    if (!records.Alloc(n + 1, 1)) return nullptr;
    records[n] = R();
    records[n].id = id;
    // Registers the new position. After a mismatch this also replaces the stale entry, so the next
    // lookup of the id finds the new record.
    table.UpdateElement(static_cast<uint32_t>(id), n);
    return &records[n];
}

}  // namespace

// ---------------------------------------------------------------------------
// reader state

KvShlExtConstEdge* KvShellLoadSrmVariable::GetConstEdge(KvShlExtInfo& store, int32_t id) {
    // Whichever line mentions an id first creates its record, so the label, size and vertex lines
    // of one edge may come in any order.
    return FindOrAppend<KvShlExtConstEdge>(store.constEdge, constEdgeTable, id,
                                           "KvShellLoadSrmVariable::GetConstEdge()", "  Broken Table\n");
}

KvShlExtFaceGroup* KvShellLoadSrmVariable::GetFaceGroup(KvShlExtInfo& store, int32_t id) {
    return FindOrAppend<KvShlExtFaceGroup>(store.faceGroup, faceGroupTable, id,
                                           "KvShellLoadSrmVariable::GetFaceGroup()", "  Broken Table\n");
}

KvShlExtVolume* KvShellLoadSrmVariable::GetVolume(KvShlExtInfo& store, int32_t id) {
    return FindOrAppend<KvShlExtVolume>(store.volume, volumeTable, id, "KvShellLoadSrmVariable::GetVolume()",
                                        "  Broken Table.\n");
}

KvShlExtFrontBack* KvShellLoadSrmVariable::GetFrontBack(KvShlExtInfo& store, int32_t id) {
    return FindOrAppend<KvShlExtFrontBack>(store.frontBack, frontBackTable, id,
                                           "KvShellLoadSrmVariable::GetFrontBack()", "  Broken Table\n");
}

// Finds the record through the vertex's scratch word instead of a hash table. The scratch word
// must be -1 before the first call, which KvShellLoadSrmOneLine sees to when it takes in a new
// vertex.
KvShlExtVertex* KvShellLoadSrmVariable::GetVertexExtInfo(KvShell& shell, KvShlExtInfo& store,
                                                         KvShellVertexHandle vertex) {
    KvShellVertex* v = shell.GetVertex(vertex);
    if (!v) return nullptr;
    const int32_t at = v->Scratch();
    // The record must name this same vertex as well as lie in range, because a leftover scratch
    // value could point at another vertex's record.
    if (at >= 0 && at < store.vertexInfo.GetN() && store.vertexInfo[at].vertex == vertex)
        return &store.vertexInfo[at];
    // -1 is the normal "no record yet" case and stays silent. Another value that failed the test
    // above is reported, and then a fresh record is appended.
    if (at != -1) {
        KvErrorPrintf("KvShellLoadSrmVariable::GetVertexExtInfo()\n");
        KvErrorPrintf("  Broken Table\n");
    }
    const int64_t n = store.vertexInfo.GetN();
    if (!store.vertexInfo.Alloc(n + 1, 1)) return nullptr;
    store.vertexInfo[n] = KvShlExtVertex();
    store.vertexInfo[n].vertex = vertex;
    // Links the vertex to its record. Without this the next value for the same vertex would append
    // a second record.
    v->Scratch() = static_cast<int32_t>(n);
    return &store.vertexInfo[n];
}

// Works as GetVertexExtInfo does, with the polygon's scratch word and store.polygonInfo. Flags and
// values from different lines thus gather in one record per polygon.
KvShlExtPolygon* KvShellLoadSrmVariable::GetPolygonExtInfo(KvShell& shell, KvShlExtInfo& store,
                                                           KvShellPolygonHandle polygon) {
    KvShellPolygon* p = shell.GetPolygon(polygon);
    if (!p) return nullptr;
    const int32_t at = p->Scratch();
    if (at >= 0 && at < store.polygonInfo.GetN() && store.polygonInfo[at].polygon == polygon)
        return &store.polygonInfo[at];
    if (at != -1) {
        KvErrorPrintf("KvShellLoadSrmVariable::GetPolygonExtInfo()\n");
        KvErrorPrintf("  Broken Table\n");
    }
    const int64_t n = store.polygonInfo.GetN();
    if (!store.polygonInfo.Alloc(n + 1, 1)) return nullptr;
    store.polygonInfo[n] = KvShlExtPolygon();
    store.polygonInfo[n].polygon = polygon;
    p->Scratch() = static_cast<int32_t>(n);
    return &store.polygonInfo[n];
}

// ---------------------------------------------------------------------------
// reading

KVRESULT KvShellLoadSrmBegin(KvShell& shell, KvShlExtInfo& store, KvShellLoadSrmVariable& var) {
    // Empties the position tables, so index 0 in an extension line means the first vertex or
    // polygon of this read, even when the shell already holds others.
    var.vertexTable.Set(0, nullptr);
    var.polygonTable.Set(0, nullptr);
    for (KvHashTable<int64_t>* t : {&var.constEdgeTable, &var.faceGroupTable, &var.frontBackTable, &var.volumeTable}) {
        t->CleanUp();
        t->Resize(256);
    }
    shell.BeginReadSrf();
    // The records go together with the id tables emptied above. If one were kept without the
    // other, ids would miss their records or point at positions that no longer exist.
    store.CleanUp();
    return KVOK;
}

// Ends the shell's reading state and drops the id tables, while the store keeps its records. The
// vertex and polygon position tables stay filled until the next KvShellLoadSrmBegin.
KVRESULT KvShellLoadSrmEnd(KvShell& shell, KvShlExtInfo&, KvShellLoadSrmVariable& var) {
    shell.EndReadSrf();
    for (KvHashTable<int64_t>* t : {&var.constEdgeTable, &var.faceGroupTable, &var.frontBackTable, &var.volumeTable})
        t->CleanUp();
    return KVOK;
}

namespace {

// One extension line, already split, keyword upper-cased.
void ApplyExtensionLine(KvShell& shell, KvShlExtInfo& store, KvShellLoadSrmVariable& var) {
    // The words point into the caller's line, so they may be used only during this call. What has
    // to last is converted to a number, handle or string first.
    const std::vector<std::string_view>& w = var.words;
    const int64_t nw = static_cast<int64_t>(w.size());
    const std::string_view kw(var.keyword);
    const auto& vt = var.vertexTable;
    const auto& pt = var.polygonTable;
    int32_t id = 0;
    int64_t index = 0;

    // Const edges.
    if (kw == "GE" || kw == "GL") {
        // The indices are checked before the record is fetched, so a rejected line does not leave
        // an empty edge behind. "GE 7 0 1 2" gives edge 7 the first three vertices of the file.
        if (nw < 2 || !Id(w[1], id) || !AllInRange(w, 2, nw, 1, vt)) return;
        KvShlExtConstEdge* e = var.GetConstEdge(store, id);
        if (!e) return;
        // The latest line decides: a GE line after a GL line for the same id turns the loop back
        // into an open edge.
        e->isLoop = kw == "GL" ? 1 : 0;
        // Vertices are added to those already there. A long edge can thus be spread over several
        // lines with the same id, which is how SrmWriter::IndexLines writes it.
        for (int64_t k = 2; k < nw; ++k) e->vertex.Append(vt[ParseInteger(w[k])]);
    } else if (kw == "LE" || kw == "LL") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtConstEdge* e = var.GetConstEdge(store, id)) e->label = Text(w[2]);
    } else if (kw == "ZE") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtConstEdge* e = var.GetConstEdge(store, id)) e->elemSize = Real(w[2]);
    } else if (kw == "ZNBE") {
        // Here the words are ids and not table positions. One that does not fit an id is passed
        // over and the rest still count; an id not seen before gets a record.
        for (int64_t k = 1; k < nw; ++k)
            if (Id(w[k], id))
                if (KvShlExtConstEdge* e = var.GetConstEdge(store, id)) e->noBubble = 1;
    } else if (kw == "ZEFL") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtConstEdge* e = var.GetConstEdge(store, id)) e->nLayer = ToInt(ParseInteger(w[2]));
    } else if (kw == "ZEFF") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtConstEdge* e = var.GetConstEdge(store, id)) e->firstLayerThickness = Real(w[2]);
    } else if (kw == "ZEFT") {
        if (nw < 4 || !Id(w[1], id)) return;
        if (KvShlExtConstEdge* e = var.GetConstEdge(store, id)) {
            e->thicknessFuncType = ToInt(ParseInteger(w[2]));
            e->thicknessFuncParam = Real(w[3]);
        }
    } else if (kw == "ZEFLG") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtConstEdge* e = var.GetConstEdge(store, id)) e->flagZEFLG = ToInt(ParseInteger(w[2]));
    }
    // Face groups.
    else if (kw == "GF") {
        // Polygon indices refer to polygons already read, so a GF line has to follow them. As with
        // edges, repeated lines for one id extend the group.
        if (nw < 2 || !Id(w[1], id) || !AllInRange(w, 2, nw, 1, pt)) return;
        KvShlExtFaceGroup* g = var.GetFaceGroup(store, id);
        if (!g) return;
        for (int64_t k = 2; k < nw; ++k) g->polygon.Append(pt[ParseInteger(w[k])]);
    } else if (kw == "LF") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtFaceGroup* g = var.GetFaceGroup(store, id)) g->label = Text(w[2]);
    } else if (kw == "ZF") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtFaceGroup* g = var.GetFaceGroup(store, id)) g->elemSize = Real(w[2]);
    } else if (kw == "ZNBF" || kw == "ZFI" || kw == "ZFN" || kw == "ZFA" || kw == "ZFS") {
        // The five flag keywords share the loop because they differ only in the field they set.
        // Flags are only switched on here, so repeating an id does no harm.
        for (int64_t k = 1; k < nw; ++k) {
            if (!Id(w[k], id)) continue;
            KvShlExtFaceGroup* g = var.GetFaceGroup(store, id);
            if (!g) continue;
            if (kw == "ZNBF") g->noBubble = 1;
            if (kw == "ZFI") g->internalFace = 1;
            if (kw == "ZFN") g->noMesh = 1;
            if (kw == "ZFA") g->assemblyInterface = 1;
            if (kw == "ZFS") g->subject = 1;
        }
    } else if (kw == "ZFGT") {
        // Words come as pairs of id and value. A last id without a value is ignored: "ZFGT 1 0.5
        // 2" sets group 1 and leaves group 2 alone.
        for (int64_t k = 1; k + 1 < nw; k += 2)
            if (Id(w[k], id))
                if (KvShlExtFaceGroup* g = var.GetFaceGroup(store, id)) g->valueZFGT = Real(w[k + 1]);
    } else if (kw == "ZFFL") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtFaceGroup* g = var.GetFaceGroup(store, id)) g->nLayer = ToInt(ParseInteger(w[2]));
    } else if (kw == "ZFFF") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtFaceGroup* g = var.GetFaceGroup(store, id)) g->firstLayerThickness = Real(w[2]);
    } else if (kw == "ZFFT") {
        if (nw < 4 || !Id(w[1], id)) return;
        if (KvShlExtFaceGroup* g = var.GetFaceGroup(store, id)) {
            g->thicknessFuncType = ToInt(ParseInteger(w[2]));
            g->thicknessFuncParam = Real(w[3]);
        }
    }
    // Per-vertex and per-polygon values.
    else if (kw == "ZT") {
        // Rounds the word count down to whole pairs, so that an unpaired last word is not checked.
        // With six words, (6 - 1) / 2 * 2 is 4 and end is 5: words 1 and 3 are tested as vertices
        // and word 5 is ignored.
        const int64_t end = 1 + (nw - 1) / 2 * 2;
        if (!AllInRange(w, 1, end, 2, vt)) return;
        for (int64_t k = 1; k + 1 < nw; k += 2)
            if (KvShlExtVertex* r = var.GetVertexExtInfo(shell, store, vt[ParseInteger(w[k])]))
                r->thickness = Real(w[k + 1]);
    } else if (kw == "ZA") {
        const int64_t end = 1 + (nw - 1) / 2 * 2;
        if (!AllInRange(w, 1, end, 2, pt)) return;
        // The value is cut to its low eight bits before it is stored: 300 becomes 44 and -1
        // becomes 255.
        for (int64_t k = 1; k + 1 < nw; k += 2)
            if (KvShlExtPolygon* r = var.GetPolygonExtInfo(shell, store, pt[ParseInteger(w[k])]))
                r->SetZA(static_cast<int>(ParseInteger(w[k + 1]) & 0xff));
    } else if (kw == "ZZ" || kw == "ZI" || kw == "ZJ" || kw == "ZH" || kw == "ZU") {
        // One index out of range discards the whole line, so these flags are set for the full list
        // or not at all.
        if (!AllInRange(w, 1, nw, 1, pt)) return;
        for (int64_t k = 1; k < nw; ++k) {
            KvShlExtPolygon* r = var.GetPolygonExtInfo(shell, store, pt[ParseInteger(w[k])]);
            if (!r) continue;
            if (kw == "ZZ") r->SetZZ(1);
            if (kw == "ZI") r->SetZI(1);
            if (kw == "ZJ") r->SetZJ(1);
            if (kw == "ZH") r->SetZH(1);
            if (kw == "ZU") r->SetZU(1);
        }
    } else if (kw == "ZP" || kw == "ZPT") {
        if (nw < 3 || !InRange(w[1], pt, index)) return;
        if (KvShlExtPolygon* r = var.GetPolygonExtInfo(shell, store, pt[index])) {
            if (kw == "ZP")
                r->valueZP = Real(w[2]);
            else
                r->valueZPT = Real(w[2]);
        }
    } else if (kw == "ZPC") {
        if (nw < 2 || !InRange(w[1], pt, index)) return;
        // Points are coordinates: a non-finite one refuses the line.
        double v[11] = {};
        // The word count includes the keyword and the polygon, so 13 words carry eleven values and
        // 5 words carry three. Counts from 6 to 12 use just the first point, and further words are
        // ignored.
        const int64_t nValues = nw >= 13 ? 11 : nw >= 5 ? 3 : 0;
        // Parsing comes before the entry is added, so a refused line leaves nothing in
        // store.pointTriple.
        for (int64_t k = 0; k < nValues; ++k)
            if (!kvsrf::ParseReal(w[2 + k], v[k])) return;
        const int64_t t = store.pointTriple.Add();
        if (t < 0) return;
        KvPointTriple* triple = store.pointTriple.Get(t);
        if (nValues >= 3) {
            triple->point[0] = KvVec3(v[0], v[1], v[2]);
            // The polygon refers to its points by position in store.pointTriple. A later ZPC line
            // for the same polygon replaces this link.
            if (KvShlExtPolygon* r = var.GetPolygonExtInfo(shell, store, pt[index])) r->pointTripleIndex = t;
        }
        // Values 3 to 8 are the second and third point, and 9 and 10 are the two scalars. In the
        // short form these members are not assigned here.
        if (nValues == 11) {
            triple->point[1] = KvVec3(v[3], v[4], v[5]);
            triple->point[2] = KvVec3(v[6], v[7], v[8]);
            triple->value[0] = v[9];
            triple->value[1] = v[10];
        }
    }
    // Vertex links and constrained vertices.
    else if (kw == "YN" || kw == "YE" || kw == "YF") {
        // YE carries two numbers after the vertex, YN and YF one, so YE needs a word more. Only
        // the vertex is checked against a table; the numbers are stored as given, limited to 32
        // bits.
        const int64_t need = kw == "YE" ? 4 : 3;
        if (nw < need || !InRange(w[1], vt, index)) return;
        KvShlExtVertexLink link;
        link.kind = kw == "YN" ? KVSRM_MAP_VERTEX : kw == "YE" ? KVSRM_MAP_EDGE : KVSRM_MAP_FACE;
        link.vertex = vt[index];
        link.value1 = ToInt(ParseInteger(w[2]));
        if (kw == "YE") link.value2 = ToInt(ParseInteger(w[3]));
        store.vertexLink.Append(link);
    } else if (kw == "CV") {
        // Checked as a whole before the first append. A vertex that appears twice is stored twice.
        if (!AllInRange(w, 1, nw, 1, vt)) return;
        for (int64_t k = 1; k < nw; ++k) store.constVertex.Append(vt[ParseInteger(w[k])]);
    }
    // Volumes, front/back sets, model name.
    else if (kw == "GV") {
        if (nw < 3 || !Id(w[1], id)) return;
        // Face groups are kept as plain ids and not looked up, so a GV line may come before the GF
        // lines it refers to.
        if (KvShlExtVolume* vol = var.GetVolume(store, id))
            for (int64_t k = 2; k < nw; ++k) vol->faceGroup.Append(ToInt(ParseInteger(w[k])));
    } else if (kw == "LV") {
        if (nw < 3 || !Id(w[1], id)) return;
        if (KvShlExtVolume* vol = var.GetVolume(store, id)) vol->label = Text(w[2]);
    } else if (kw == "ZFB") {
        if (nw < 3 || w[1].empty()) return;
        // Side letter and id share one word: "F3" is side F of set 3. Front and back of a set
        // arrive on separate lines and meet in the record with that id.
        if (!Id(w[1].substr(1), id)) return;
        KvShlExtFrontBack* fb = var.GetFrontBack(store, id);
        if (!fb) return;
        const char side = w[1][0];
        for (int64_t k = 2; k < nw; ++k) {
            if (side == 'F' || side == 'f') fb->front.Append(ToInt(ParseInteger(w[k])));
            if (side == 'B' || side == 'b') fb->back.Append(ToInt(ParseInteger(w[k])));
        }
    } else if (kw == "M") {
        if (nw < 2) return;
        // A later M line replaces the name from an earlier one.
        store.modelName = Text(w[1]);
    }
}

}  // namespace

// The shell gets the line first, and only what it does not take is tried as an extension line.
// KvShellLoadSrmBegin must have run before.
KVRESULT KvShellLoadSrmOneLine(KvShell& shell, KvShlExtInfo& store, KvShellLoadSrmVariable& var, const char* line) {
    if (!line || !*line) return KVOK;
    // Comparing these counts after the call shows whether the line completed a new item. A line
    // the shell took without adding one needs no table entry.
    const int64_t nv = shell.GetNumVertex(), np = shell.GetNumPolygon();
    if (shell.ReadSrfOneLine(line, &store.markedPolygon, &store.roundVertex)) {
        if (shell.GetNumVertex() > nv) {
            // The new vertex is picked up from the end of the shell's list, and its place in
            // vertexTable becomes its number for later lines. The table must grow by one per
            // vertex read, or later indices would name the wrong vertices.
            KvShellVertexHandle v = shell.FindPrevVertex(nullptr);
            var.vertexTable.Append(v);
            // Marks the vertex as having no extension record yet, which is what GetVertexExtInfo
            // tests for.
            v->payload.Scratch() = -1;
        }
        if (shell.GetNumPolygon() > np) {
            KvShellPolygonHandle p = shell.FindPrevPolygon(nullptr);
            var.polygonTable.Append(p);
            p->payload.Scratch() = -1;
        }
        return KVOK;
    }
    // Words as views into the line: a line of millions of indices costs its
    // views, not a string each.
    var.words.clear();
    // The words are counted in a first pass so that the vector reserves its space once, instead of
    // growing repeatedly on a very long line.
    int64_t count = 0;
    kvsrf::ForEachWord(line, [&](const char*, int64_t) { ++count; });
    var.words.reserve(static_cast<size_t>(count));
    kvsrf::ForEachWord(line, [&](const char* start, int64_t length) {
        var.words.emplace_back(start, static_cast<size_t>(length));
    });
    if (var.words.empty()) return KVOK;
    // Only a copy of the first word is upper-cased. Keywords thus match in either case, while
    // labels in the line keep their spelling.
    KvString keyword;
    keyword.Set(static_cast<int64_t>(var.words[0].size()), var.words[0].data());
    keyword.Capitalize();
    var.keyword.assign(keyword.GetText(), static_cast<size_t>(keyword.GetLength()));
    // A vertex the shell refused (a missing or non-finite coordinate) is no
    // extension line: dropping it would shift the number of every later
    // vertex and connect the polygons wrongly.
    if (var.keyword == "V") return KVERR;
    ApplyExtensionLine(shell, store, var);
    return KVOK;
}

// The store is emptied only after the file has been opened, so a missing file leaves shell and
// store as they were.
KVRESULT KvShellLoadSrm(KvShell& shell, KvShlExtInfo& store, const char* fileName) {
    if (!fileName) return KVERR;
    FILE* file = std::fopen(fileName, "r");
    if (!file) return KVERR;
    KvShellLoadSrmVariable var;
    KvShellLoadSrmBegin(shell, store, var);
    KvString line;
    KVRESULT result = KVOK;
    // Stops at the first refused line. What was read before it stays in the shell and the store,
    // so the caller has to look at the result.
    for (int64_t number = 1; result && line.Fgets(file); ++number) {
        // Skips leading blanks and control characters, so that an indented line starts at its
        // keyword. The terminating zero is outside the range and ends the loop on a blank line.
        const char* text = line.GetText();
        while (*text >= 1 && *text <= 32) ++text;
        if (KvShellLoadSrmOneLine(shell, store, var, text)) continue;
        KvErrorPrintf("KvShellLoadSrm()\n");
        KvErrorPrintf("  Line %lld: a vertex needs three finite coordinates.\n", static_cast<long long>(number));
        result = KVERR;
    }
    // Runs after a failure too, so that the shell does not remain in its reading state.
    KvShellLoadSrmEnd(shell, store, var);
    std::fclose(file);
    return result;
}

// ---------------------------------------------------------------------------
// writing

namespace {

// Remembers a failed write in `ok`, which is not set back to true here. Callers can print a whole
// file and test it once at the end.
class SrmWriter {
public:
    explicit SrmWriter(FILE* f) : file_(f) {}
    bool ok = true;

    void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        if (std::vfprintf(file_, fmt, ap) < 0) ok = false;
        va_end(ap);
    }

    // "<head>" then " %d" per index, a new line after every 16 entries.
    template <typename F>
    void IndexLines(const char* head, int64_t n, F index) {
        // Repeats the head at entries 0, 16, 32 and so on, because the reader takes each line by
        // itself. With 18 entries the first line holds 16 and the second 2; with none, nothing is
        // written, not even the head.
        for (int64_t i = 0; i < n; ++i) {
            if (i % 16 == 0) Printf("%s", head);
            Printf(" %d", index(i));
            if (i % 16 == 15 || i == n - 1) Printf("\n");
        }
    }

private:
    FILE* file_;
};

}  // namespace

KVRESULT KvShellWriteSrm(FILE* file, KvShell& shell, KvShlExtInfo& store) {
    if (!file) return KVERR;
    SrmWriter out(file);
    // Sizes and similar values up to the tolerance count as not set and get no line, so on reading
    // back the record keeps its default there.
    const double tol = KvTolerance;
    shell.Encache();
    // The reader numbers items by their place in the file, so the ids given here must match the
    // order in which the two loops below write vertices and polygons.
    auto vid = [&](KvShellVertexHandle v) { return shell.GetVertexIdFromHandle(v); };
    auto pid = [&](KvShellPolygonHandle p) { return shell.GetPolygonIdFromHandle(p); };

    // Key stores replace a search through the lists for each vertex and polygon. The size is a
    // quarter of the count plus one, so 100 entries give 26 and an empty list still gives 1.
    KvKeyStore round(store.roundVertex.GetN() / 4 + 1), marked(store.markedPolygon.GetN() / 4 + 1);
    for (auto v : store.roundVertex) round.AddKey(shell.GetSearchKey(v));
    for (auto p : store.markedPolygon) marked.AddKey(shell.GetSearchKey(p));

    out.Printf("Surf\n");
    // Vertices come first, then polygons, then extension lines, because the reader resolves an
    // index only against items it has already read.
    for (auto v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        // %lf prints six digits after the point, so finer detail is rounded away: 0.0000004 is
        // written as 0.000000.
        const KvVec3& p = v->payload.position;
        if (round.IsIncluded(v->payload.searchKey))
            out.Printf("V %lf %lf %lf R\n", p.x, p.y, p.z);
        else
            out.Printf("V %lf %lf %lf\n", p.x, p.y, p.z);
    }
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvShellPolygon& r = p->payload;
        out.Printf("F\n");
        if (marked.IsIncluded(r.searchKey)) out.Printf("B\n");
        out.IndexLines("V", r.vertexList.GetN(), [&](int64_t i) { return vid(r.vertexList[i]); });
        const KvColor color = shell.GetColorOfPolygon(p);
        out.Printf("C %d %d %d\n", color.r, color.g, color.b);
        out.Printf("N 0 0 0 %lf %lf %lf\n", r.normal.x, r.normal.y, r.normal.z);
        out.Printf("E\n");
    }

    // Must come before the first record is written: the lines of a record are tied together by its
    // id alone.
    store.AssignMissingId();
    for (const KvShlExtConstEdge& e : store.constEdge) {
        KvString head;
        head.Printf(e.isLoop == 1 ? "GL %d" : "GE %d", e.id);
        // An edge without vertices gets no GE or GL line. Its other lines still carry the id, and
        // reading them recreates the record.
        out.IndexLines(head.GetText(), e.vertex.GetN(), [&](int64_t i) { return vid(e.vertex[i]); });
        if (e.label.GetLength() > 0)
            out.Printf(e.isLoop == 1 ? "LL %d \"%s\"\n" : "LE %d \"%s\"\n", e.id, kvsrf::QuotableLabel(e.label).GetText());
        if (e.elemSize > tol) out.Printf("ZE %d %lf\n", e.id, e.elemSize);
        if (e.noBubble == 1) out.Printf("ZNBE %d\n", e.id);
        // Thickness and function settings go out only together with a positive layer count.
        // Without layers they are left out, even if they are set.
        if (e.nLayer > 0) {
            out.Printf("ZEFL %d %d\n", e.id, e.nLayer);
            out.Printf("ZEFF %d %lf\n", e.id, e.firstLayerThickness);
            out.Printf("ZEFT %d %d %lf\n", e.id, e.thicknessFuncType, e.thicknessFuncParam);
        }
    }
    // Follows the pattern of the edges: the list first, then a line for each property that is set.
    // Flags equal to 0 are expressed by leaving out their line.
    for (const KvShlExtFaceGroup& g : store.faceGroup) {
        KvString head;
        head.Printf("GF %d", g.id);
        out.IndexLines(head.GetText(), g.polygon.GetN(), [&](int64_t i) { return pid(g.polygon[i]); });
        if (g.label.GetLength() > 0) out.Printf("LF %d \"%s\"\n", g.id, kvsrf::QuotableLabel(g.label).GetText());
        if (g.elemSize > tol) out.Printf("ZF %d %lf\n", g.id, g.elemSize);
        if (g.noBubble == 1) out.Printf("ZNBF %d\n", g.id);
        if (g.internalFace == 1) out.Printf("ZFI %d\n", g.id);
        if (g.noMesh == 1) out.Printf("ZFN %d\n", g.id);
        if (g.assemblyInterface == 1) out.Printf("ZFA %d\n", g.id);
        if (g.subject == 1) out.Printf("ZFS %d\n", g.id);
        if (g.valueZFGT > tol) out.Printf("ZFGT %d %lf\n", g.id, g.valueZFGT);
        if (g.nLayer > 0) {
            out.Printf("ZFFL %d %d\n", g.id, g.nLayer);
            out.Printf("ZFFF %d %lf\n", g.id, g.firstLayerThickness);
            out.Printf("ZFFT %d %d %lf\n", g.id, g.thicknessFuncType, g.thicknessFuncParam);
        }
    }
    for (const KvShlExtVertex& r : store.vertexInfo) out.Printf("ZT %d %lf\n", vid(r.vertex), r.thickness);

    // Polygon flag lists: the polygon records that carry a flag, 16 to a line.
    KvArray<const KvShlExtPolygon*> with;
    // Collects the matching records first, because IndexLines needs their number to place the line
    // breaks. `with` is reused between calls and holds pointers into store.polygonInfo, which must
    // not grow meanwhile.
    auto flagLines = [&](const char* head, auto has) {
        with.Set(0, nullptr);
        for (const KvShlExtPolygon& r : store.polygonInfo)
            if (has(r)) with.Append(&r);
        out.IndexLines(head, with.GetN(), [&](int64_t i) { return pid(with[i]->polygon); });
    };
    with.Set(0, nullptr);
    for (const KvShlExtPolygon& r : store.polygonInfo)
        if (r.GetZA() != 0) with.Append(&r);
    // ZA needs a number beside each polygon, so flagLines does not fit. A line holds 16 pairs, and
    // records with value 0 are left out.
    for (int64_t i = 0; i < with.GetN(); ++i) {
        if (i % 16 == 0) out.Printf("ZA");
        out.Printf(" %d %d", pid(with[i]->polygon), with[i]->GetZA());
        if (i % 16 == 15 || i == with.GetN() - 1) out.Printf("\n");
    }
    flagLines("ZZ", [](const KvShlExtPolygon& r) { return r.GetZZ() == 1; });
    for (const KvShlExtPolygon& r : store.polygonInfo) {
        if (r.valueZP > tol) out.Printf("ZP %d %lf\n", pid(r.polygon), r.valueZP);
        if (r.valueZPT > tol) out.Printf("ZPT %d %lf\n", pid(r.polygon), r.valueZPT);
    }
    for (const KvShlExtPolygon& r : store.polygonInfo) {
        // A polygon without points yields null here and gets no ZPC line.
        const KvPointTriple* t = store.pointTriple.Get(r.pointTripleIndex);
        if (!t) continue;
        out.Printf("ZPC %d %lf %lf %lf", pid(r.polygon), t->point[0].x, t->point[0].y, t->point[0].z);
        // The second and third point are written only if one of the two values exceeds the
        // tolerance. The line then has 2 + 3 + 8 = 13 words, the count at which the reader expects
        // eleven values.
        if (std::fabs(t->value[0]) > tol || std::fabs(t->value[1]) > tol)
            out.Printf(" %lf %lf %lf %lf %lf %lf %lf %lf", t->point[1].x, t->point[1].y, t->point[1].z, t->point[2].x,
                       t->point[2].y, t->point[2].z, t->value[0], t->value[1]);
        out.Printf("\n");
    }
    flagLines("ZH", [](const KvShlExtPolygon& r) { return r.GetZH() == 1; });
    flagLines("ZU", [](const KvShlExtPolygon& r) { return r.GetZU() == 1; });
    flagLines("ZI", [](const KvShlExtPolygon& r) { return r.GetZI() == 1; });
    flagLines("ZJ", [](const KvShlExtPolygon& r) { return r.GetZJ() == 1; });

    // The kind stored by the reader selects the keyword again. YE alone writes value2.
    for (const KvShlExtVertexLink& l : store.vertexLink) {
        if (l.kind == KVSRM_MAP_VERTEX) out.Printf("YN %d %d\n", vid(l.vertex), l.value1);
        if (l.kind == KVSRM_MAP_EDGE) out.Printf("YE %d %d %d\n", vid(l.vertex), l.value1, l.value2);
        if (l.kind == KVSRM_MAP_FACE) out.Printf("YF %d %d\n", vid(l.vertex), l.value1);
    }
    out.IndexLines("CV", store.constVertex.GetN(), [&](int64_t i) { return vid(store.constVertex[i]); });
    for (const KvShlExtVolume& vol : store.volume) {
        KvString head;
        head.Printf("GV %d", vol.id);
        // Group ids are written as stored and not converted like handles, since GV refers to
        // groups by id.
        out.IndexLines(head.GetText(), vol.faceGroup.GetN(), [&](int64_t i) { return vol.faceGroup[i]; });
        if (vol.label.GetLength() > 0) out.Printf("LV %d \"%s\"\n", vol.id, kvsrf::QuotableLabel(vol.label).GetText());
    }
    if (store.modelName.GetLength() > 0) out.Printf("M \"%s\"\n", kvsrf::QuotableLabel(store.modelName).GetText());
    return out.ok ? KVOK : KVERR;
}

// A failed write is passed on through Fail, so that Commit does not put an incomplete file in
// place of the target.
KVRESULT KvShellSaveSrm(const char* fileName, KvShell& shell, KvShlExtInfo& store) {
    KvOutputFile output;
    if (!output.Open(fileName)) return KVERR;
    if (!KvShellWriteSrm(output.GetFile(), shell, store)) output.Fail();
    // Buffered writes fail only when flushed: a full disk shows here.
    return output.Commit() ? KVOK : KVERR;
}
