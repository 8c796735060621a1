// The packing stage's size field: which field the options build, the
// automatic uniform sizings, and the modifiers the main run applies.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bubble/pack_run_main.h"
#include "bubble/pack_run_parameter.h"
#include "bubble/raw_print.h"
#include "bubble/store.h"
#include "driver/data_exchange.h"
#include "field/builders/assigned_size.h"
#include "field/builders/local_sizing.h"
#include "field/field_files.h"
#include "field/graded_field_grid.h"
#include "field/scalar_fields.h"
#include "field/tensor_field.h"
#include "field/tensor_field_grid.h"
#include "foundation/key_store.h"
#include "foundation/printf.h"
#include "foundation/string_table.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/srm.h"

namespace {

// The edge of an equilateral triangle of the given area.
double EquilateralEdge(double area) { return 2.0 * std::sqrt(area) / std::sqrt(std::sqrt(3.0)); }

// ":N<min>" and ":X<max>" after the count of "-autotfda", either case.
void ReadAreaLimits(const char* sizing, double& minimum, double& maximum) {
    // A limit that is left out keeps the caller's value, and a tag given twice keeps its last
    // number. For "200:N0.5:X3" the first colon gives a minimum of 0.5, since atof stops at the
    // next colon, and the second gives a maximum of 3.
    for (const char* c = std::strchr(sizing, ':'); c; c = std::strchr(c + 1, ':')) {
        // The cast matters because toupper is undefined for a negative char. A colon at the very
        // end yields a zero tag, which matches neither letter, and the next search then ends the
        // loop.
        const char tag = static_cast<char>(std::toupper(static_cast<unsigned char>(c[1])));
        if (tag == 'N') minimum = std::atof(c + 2);
        if (tag == 'X') maximum = std::atof(c + 2);
    }
}

double TotalArea(const KvShell& shell) {
    double area = 0.0;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        area += shell.GetAreaOfPolygon(p);
    return area;
}

// The base length b of an automatic sizing (its field size is 0.6 b); 0 when
// the boundary has no area or volume to divide.
double AutoBaseLength(KvBubbleStore& store, const KvPackRunParameter& param) {
    const char* kind = param.tensorFieldKind.GetText();
    const char* sizing = param.tensorFieldSource.GetText();
    // atoi stops at the first non-digit, so "200:N0.5" counts as 200. Text without a leading
    // number gives 0, and the next line turns that, like a negative count, into 1, so n can be
    // divided by.
    const int count = std::atoi(sizing);
    const double n = count > 1 ? count : 1;
    const bool tofu = param.bubbleType == KV_BUBBLE_TOFU;
    // This kind divides the longest side of the enlarged box by the count and needs no closed or
    // even non-flat boundary. A box of 10 by 4 by 2 with a count of 20 gives b = 0.5, so the field
    // size becomes 0.3.
    if (std::strcmp(kind, "-autotfdu") == 0) {
        KvVec3 lo, hi;
        store.GetEnlargedBoundingBox(lo, hi);
        const KvVec3 d = hi - lo;
        return std::fmax(d.x, std::fmax(d.y, d.z)) / n;
    }
    // The count is read as a number of equal triangles covering the surface. An area of 100 with a
    // count of 200 leaves 0.5 for each, and a triangle of that area has an edge of about 1.075.
    if (std::strcmp(kind, "-autotfda") == 0) {
        const double area = TotalArea(store.shell);
        if (area < KvTolerance) return 0.0;
        const double h = EquilateralEdge(area / n);
        double minimum = 0.0, maximum = 1e32;
        ReadAreaLimits(sizing, minimum, maximum);
        // The minimum is tested first, so it wins when the two limits contradict each other. With
        // h = 1.075, ":N2" gives 2, ":X1" gives 1, and both together give 2.
        return minimum > h ? minimum : std::fmin(h, maximum);
    }
    const double volume = store.GetEnclosedVolume();
    if (volume < KvTolerance) return 0.0;
    const double c = std::cbrt(volume / n);
    if (std::strcmp(kind, "-autotfdv") == 0) return tofu ? c : 2.042 * c;
    // The caller tests only the prefix "-autotfd", so any ending other than u, a or v is sized
    // here.
    return tofu ? c : 1.07 * c;
}

// The boundary as a plain shell with the store's const edges and face
// groups over it, less the polygons of the face groups kept out of the
// proximity measures.
class SizingShell {
public:
    // After construction the handles in ext refer to this shell and not to the store's, so the two
    // members have to be passed on together and live equally long.
    KvShell shell;
    KvShlExtInfo ext;

    SizingShell(KvBubbleStore& store, const KvTensorFieldSetting& setting) {
        // These maps lead from the store's handles to those of the copy. They have to be complete
        // before ext is translated below, because operator[] would quietly enter a null handle for
        // a missing one.
        std::unordered_map<KvShellVertexHandle, KvShellVertexHandle> vertexCopy;
        std::unordered_map<KvShellPolygonHandle, KvShellPolygonHandle> polygonCopy;
        KvShell& boundary = store.shell;
        for (KvShellVertexHandle v = boundary.FindNextVertex(nullptr); v; v = boundary.FindNextVertex(v))
            vertexCopy[v] = shell.AddVertex(v->payload.position);
        KvArray<KvShellVertexHandle, 8> corner;
        for (KvShellPolygonHandle p = boundary.FindNextPolygon(nullptr); p; p = boundary.FindNextPolygon(p)) {
            // The array is reused for each polygon, so it is emptied first; otherwise the corners
            // of the previous polygons would be added to this one.
            corner.Set(0, nullptr);
            for (KvShellVertexHandle v : p->payload.vertexList) corner.Append(vertexCopy[v]);
            polygonCopy[p] = shell.AddPolygon(corner.GetN(), corner.GetArray());
        }
        // The store fills ext with handles of its own shell. The two loops that follow replace
        // each of them in place by its counterpart in the copy.
        store.MakeShlExtInfo(ext);
        for (KvShlExtConstEdge& edge : ext.constEdge)
            for (KvShellVertexHandle& v : edge.vertex) v = vertexCopy[v];
        for (KvShlExtFaceGroup& group : ext.faceGroup)
            for (KvShellPolygonHandle& p : group.polygon) p = polygonCopy[p];
        // This comes last because it compares the polygons of ext's groups with those of the copy,
        // which works only once the groups hold the copy's handles.
        RemoveExcluded(store, setting, polygonCopy);
    }

private:
    // Finds the polygons through the store, where the face group labels are, but removes them from
    // the copy only. The store's boundary stays whole.
    void RemoveExcluded(KvBubbleStore& store, const KvTensorFieldSetting& setting,
                        std::unordered_map<KvShellPolygonHandle, KvShellPolygonHandle>& polygonCopy) {
        KvSortedStringTable excluded;
        setting.MakeExcludedFaceGroupTable(excluded);
        if (excluded.sortedEntries.GetN() == 0) return;
        KvKeyStore keys(16);
        KvArray<KvShellPolygonHandle> doomed;
        for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p)) {
            const KvBubbleFace* face = store.shell.GetPolygon(p);
            const KvBubbleFaceGroupProp* group = face ? store.FindFaceGroupProp(face->faceGroupId) : nullptr;
            // A polygon stays when it has no face, when its group has no property record, or when
            // the group's label is not in the excluded table.
            if (!group || excluded.FindIndex(group->label.GetText()) < 0) continue;
            doomed.Append(polygonCopy[p]);
            keys.AddKey(shell.GetSearchKey(polygonCopy[p]));
        }
        // The groups are thinned out while the doomed polygons still exist, since the test asks
        // the shell for the key of each handle. Deleting first would leave handles of removed
        // polygons in the groups. A group that loses all its polygons stays in the list, empty.
        for (KvShlExtFaceGroup& group : ext.faceGroup) {
            KvArray<KvShellPolygonHandle, 1> kept;
            for (KvShellPolygonHandle p : group.polygon)
                if (!keys.IsIncluded(shell.GetSearchKey(p))) kept.Append(p);
            group.polygon.Set(0, nullptr);
            for (KvShellPolygonHandle p : kept) group.polygon.Append(p);
        }
        // Deletion waits for its own loop, after every lookup by handle or key is done.
        for (KvShellPolygonHandle p : doomed) shell.DeletePolygon(p);
    }
};

// Takes over the field: when the sizing returns another one, or null, the field passed in is
// deleted. A caller must go on with the result alone and not touch its old pointer. The copied
// shell lives only for the duration of this call.
KvTensorField* ApplySizing(KvTensorField* field, KvBubbleStore& store, const KvTensorFieldSetting& setting,
                           const KvPackRunParameter& param) {
    SizingShell copy(store, setting);
    KvTensorField* result =
        KvApplyLocalSizing(field, 200000, &copy.shell, &copy.ext, setting, param.useSubLattice, param.nThread);
    if (result != field) delete field;
    return result;
}

// Returns null when the boundary gives no base length or memory runs out. Without local settings
// the plain uniform field is the whole answer; otherwise it is the background into which the local
// sizes are worked.
KvTensorField* MakeUniform(KvBubbleStore& store, const KvPackRunParameter& param, const KvTensorFieldSetting& given) {
    const double b = AutoBaseLength(store, param);
    // Written as a negated comparison so that a NaN length is refused along with zero and negative
    // ones.
    if (!(b > 0.0)) return nullptr;
    auto* field = new (std::nothrow) KvUniformField;
    if (!field) return nullptr;
    field->SetSize(0.6 * b);
    if (!given.HasLocalSetting()) return field;
    // Local sizes never let the rest of the grid grow past the automatic size.
    KvTensorFieldSetting setting = given;
    // The cap is set on a copy, so the caller's setting keeps its own value. With b = 2, an
    // override that is unset or 5 becomes 2, while an override of 1 is already stricter and stays.
    if (setting.maxSizeOverride < KvTolerance || setting.maxSizeOverride > b) setting.SetMaxSizeOverride(b);
    return ApplySizing(field, store, setting, param);
}

// Thickness sizes of an SRM file, or of the exchange-in shell, for the
// boundary's vertices.
KvTensorField* MakeThicknessField(KvBubbleStore& store, const KvPackRunParameter& param, KvDataExchange* in,
                                  bool fromExchange) {
    // The sizes are tied to the vertices of the store's boundary, whichever source they come from.
    // With the exchange as source, ok stays 0 when no input shell was given, and that ends like a
    // failed load.
    auto* field = new (std::nothrow) KvSizeOnVertex;
    if (!field) return nullptr;
    int ok = 0;
    if (!fromExchange)
        ok = field->LoadSrm(param.tensorFieldSource.GetText(), &store.shell, 1.0);
    else if (in && in->IsGiven())
        ok = field->SetFromSrmAttribute(&store.shell, in->shell, in->shlExtInfo, 1.0);
    // Anything but 1 counts as failure, and the half-made field is freed here because no one else
    // holds it yet.
    if (ok != 1) {
        delete field;
        return nullptr;
    }
    // The run's scaling is applied once, after loading; both loaders above are called with a
    // factor of 1.0.
    field->Scale(param.globalScaling);
    return field;
}

// Sizes assigned to the input's const edges, face groups and polygons: of
// the exchange's shell when one came in, else of the named SRM file.
KvTensorField* MakeAssignedSizeField(KvBubbleStore& store, const KvPackRunParameter& param, const KvTensorFieldSetting& given, KvDataExchange* in) {
    // A shell from the exchange takes precedence, and the file name is then not looked at. Both
    // builders receive the same setting, scaling, cell count and element size requests, so a new
    // argument has to be added to both calls.
    const KvTensorFieldSetting& setting = given;
    const int64_t nRequest = param.elemSizeRequests.GetN();
    const KvElemSizeRequest* requests = param.elemSizeRequests.GetArray();
    KvTensorField* field =
        in && in->IsGiven()
            ? KvCreateGradedTensorFromAssignedSize(in->shell, in->shlExtInfo, setting, param.globalScaling,
                                                   param.tfdCells, param.useSubLattice, nRequest, requests)
            : KvCreateGradedTensorFromSrmFile(param.tensorFieldSource.GetText(), setting, param.globalScaling,
                                              param.tfdCells, param.useSubLattice, nRequest, requests);
    // The builder may return null, so the field is tested before the local settings are applied. A
    // null result goes back to the caller unchanged.
    if (field && setting.HasLocalSetting()) return ApplySizing(field, store, setting, param);
    return field;
}

// Without a field word, boxes, regions and points alone make the field.
// The builder only takes its starting size from them (a boundary without
// assigned sizes writes nothing), so they are then written in as for the
// other kinds: otherwise a box's size would hold everywhere.
KvTensorField* MakeFieldFromSettings(KvBubbleStore& store, const KvPackRunParameter& param, const KvTensorFieldSetting& given) {
    const KvTensorFieldSetting& setting = given;
    // With no point, region or box there is nothing to build from, and null tells the caller that
    // the run has no field.
    if (setting.pointSize.GetN() == 0 && setting.sizeRegion.GetN() == 0 && setting.sizeBox.GetN() == 0)
        return nullptr;
    // Left empty on purpose of the call below: the boundary is passed without const edges or face
    // groups, so that the sizes come from the setting and the requests alone.
    KvShlExtInfo none;
    KvTensorField* field = KvCreateGradedTensorFromAssignedSize(
        &store.shell, &none, setting, param.globalScaling, param.tfdCells, param.useSubLattice,
        param.elemSizeRequests.GetN(), param.elemSizeRequests.GetArray());
    return field ? ApplySizing(field, store, setting, param) : nullptr;
}

// The plain box of the boundary, not the enlarged one that the automatic sizing and the curvature
// file grids measure.
void GetShellBox(KvBubbleStore& store, KvVec3& lo, KvVec3& hi) { store.shell.GetBoundingBox(lo, hi); }

// A field named by "-tfd": a field file, a uniform size or "NULL".
KvTensorField* MakeNamedField(KvBubbleStore& store, const KvPackRunParameter& param, const KvTensorFieldSetting& given) {
    KvTensorField* field = KvCreateTensorFieldFromName(param.tensorFieldSource.GetText());
    if (!field) return nullptr;
    // The factor from the scale info counts only when its flag is 1. The global scaling on the
    // next line is applied in either case.
    if (param.scaleInfoPresent == 1) field->MultiplySize(param.scaleInfoScale);
    field->Scale(param.globalScaling);
    // Local sizes go in after both scalings, so the numbers in the setting are not multiplied by
    // the factors meant for the named field.
    if (given.HasLocalSetting()) return ApplySizing(field, store, given, param);
    return field;
}

// Curvature estimated on the input file the store was loaded from.
KvTensorField* MakeCurvatureEstimate(KvBubbleStore& store, const KvPackRunParameter& param) {
    const std::string& name = store.GetInputShellFileName();
    KvShell shell;
    KvShlExtInfo ext;
    // A store that was not loaded from a file has an empty name, and then there is nothing to
    // estimate from. A file that fails to load ends the same way, with null.
    if (name.empty() || KvShellLoadSrm(shell, ext, name.c_str()) != KVOK) return nullptr;
    shell.AutoComputeNormalAll(0, 0);
    shell.AutoComputeVertexNormalAll(1);
    KvShellSearchTable table(1024);
    shell.AttachSearchTable(&table);
    const double g = param.globalScaling;
    // The size limits and the tolerance are lengths, so all three are multiplied by the global
    // scaling. With a scaling of 0.5, limits of 2 and 10 reach the estimate as 1 and 5.
    KvTensorField* field = KvTensorField::CreateGradedTensorFromCurvatureEstimation(
        &shell, &ext, param.minSize * g, param.maxSize * g, param.errorTolerance * g, param.latticeCells);
    // The table is declared after the shell and is therefore destroyed before it. Detaching here
    // keeps the shell from pointing at a table that is gone; a new early return above would have
    // to do the same.
    shell.DetachSearchTable();
    return field;
}

// Grids and vertex sizes from a curvature file. The grids take about
// gridCellsPerSide cubic cells along the longest side of the box with margin.
KvTensorField* MakeCurvatureFileField(KvBubbleStore& store, const KvPackRunParameter& param, const char* kind) {
    // The scale info's factor is multiplied into the three lengths here, while the global scaling
    // is handed to the builders as a separate argument.
    const double s = param.scaleInfoScale;
    const double tolerance = param.errorTolerance * s, maxSize = param.maxSize * s, minSize = param.minSize * s;
    const char* file = param.tensorFieldSource.GetText();
    // Sizes on vertices need no grid, so this kind returns before the box is measured and is not
    // affected by a box without extent.
    if (std::strcmp(kind, "-crvs") == 0)
        return KvCreateSizeOnVertexFromCRV(&store.shell, file, param.globalScaling, tolerance, maxSize, minSize,
                                           param.augmentationThreshold);
    KvVec3 lo, hi;
    store.GetEnlargedBoundingBox(lo, hi);
    const KvVec3 d = hi - lo;
    const double e = std::fmax(d.x, std::fmax(d.y, d.z)) / param.gridCellsPerSide;
    if (!(e > 0.0)) return nullptr;
    // The longest side sets the cell edge for all three axes. A box of 10 by 4 by 3 with 20 cells
    // per side gives e = 0.5 and a grid of 21 by 9 by 7. The added 1 also leaves one cell along an
    // axis with no extent.
    const int nx = static_cast<int>(d.x / e) + 1, ny = static_cast<int>(d.y / e) + 1, nz = static_cast<int>(d.z / e) + 1;
    if (std::strcmp(kind, "-crvg") == 0)
        return KvTensorFieldGrid::CreateGradedTensorFromCRV(&store.shell, file, param.globalScaling, tolerance,
                                                            maxSize, minSize, param.augmentationThreshold, nx, ny, nz);
    // Reached by every word that starts with "-crv" other than "-crvs" and "-crvg", because the
    // caller tests only that prefix.
    return KvTensorFieldGrid::CreateAnisotropyTensorFromCRV(&store.shell, file, param.globalScaling, tolerance,
                                                            maxSize, minSize, param.augmentationThreshold, nx, ny, nz);
}

// The field as a tensor grid over the boundary's box; the field itself when
// it is one.
KvTensorFieldGrid* AsTensorGrid(KvTensorField* field, KvBubbleStore& store, int nCell) {
    KvVec3 lo, hi;
    GetShellBox(store, lo, hi);
    // The cast is unchecked and relies on the conversion returning a tensor grid or null. Null
    // passes through the cast, and both callers test for it.
    return static_cast<KvTensorFieldGrid*>(KvConvertToTensorFieldGrid(field, lo, hi, nCell));
}

// The borders between face groups (and open or shared edges) as chains of
// vertices, for a boundary that has face groups but no const edge yet: the
// stage makes its const edges only after the field. Without them every
// vertex on a border counts as a feature of unknown curvature, so the holes
// of an extruded part would never be refined. A chain runs between
// vertices where other than two border edges meet; what is left are loops.
void AddFaceGroupBorderChains(KvShell& shell, KvShlExtInfo& ext) {
    if (ext.constEdge.GetN() > 0 || ext.faceGroup.GetN() == 0) return;
    std::map<KvShellPolygonHandle, int64_t> group;
    for (int64_t g = 0; g < ext.faceGroup.GetN(); ++g)
        for (KvShellPolygonHandle p : ext.faceGroup[g].polygon) group[p] = g;
    using Edge = std::pair<KvShellVertexHandle, KvShellVertexHandle>;
    // Lists, for each edge, the group of every polygon that uses it. The two vertices are put in a
    // fixed order, so neighbours that run along the edge in opposite directions meet under one
    // key.
    std::map<Edge, std::vector<int64_t>> sides;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* c = shell.GetVertexListOfPolygon(p);
        const auto found = group.find(p);
        // A polygon in no group is entered as -1. An edge between it and a grouped polygon is thus
        // a border, while an edge between two ungrouped polygons is not.
        for (int64_t i = 0; i < n; ++i)
            sides[std::minmax(c[i], c[(i + 1) % n])].push_back(found == group.end() ? -1 : found->second);
    }
    std::map<KvShellVertexHandle, std::vector<KvShellVertexHandle>> next;
    for (const auto& [edge, g] : sides)
        if (g.size() != 2 || g[0] != g[1]) {
            // Each border edge is entered at both of its ends, so the length of a vertex's list is
            // the number of border edges that meet there. The walk and the two passes below depend
            // on that count.
            next[edge.first].push_back(edge.second);
            next[edge.second].push_back(edge.first);
        }
    std::set<Edge> used;
    // Follows border edges from the first vertex through the second until the chain closes,
    // reaches a vertex where other than two border edges meet, or would repeat an edge. Each edge
    // is marked as it is passed, and every call adds one chain, numbered by its place in the list.
    auto walk = [&](KvShellVertexHandle from, KvShellVertexHandle to) {
        KvShlExtConstEdge chain;
        chain.id = static_cast<int32_t>(ext.constEdge.GetN());
        chain.vertex.Append(from);
        for (KvShellVertexHandle prev = from, at = to;;) {
            used.insert(std::minmax(prev, at));
            // The start vertex is not appended again when the chain closes: a border through A, B
            // and C is stored as those three vertices with isLoop set.
            if (at == from) {
                chain.isLoop = 1;
                break;
            }
            chain.vertex.Append(at);
            const std::vector<KvShellVertexHandle>& out = next[at];
            if (out.size() != 2) break;
            const KvShellVertexHandle after = out[0] == prev ? out[1] : out[0];
            if (used.count(std::minmax(at, after))) break;
            prev = at;
            at = after;
        }
        ext.constEdge.Append(chain);
    };
    // The first pass starts only at chain ends and junctions, so each open chain is walked from
    // one end to the other. For J-a-b-K, starting at J gives one chain of four vertices, whereas
    // starting at a would give two pieces. What the second pass still finds unused belongs to
    // closed loops.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [v, out] : next) {
            if (pass == 0 && out.size() == 2) continue;
            for (KvShellVertexHandle w : out)
                if (!used.count(std::minmax(v, w))) walk(v, w);
        }
}

}  // namespace

// Uses the run's own setting. The overload below lets a caller pass another one, for example a
// setting extended by KvPackRunRefineByCurvature.
KvTensorField* KvPackRunMakeTensorField(KvBubbleStore* store, const KvPackRunParameter& param, KvDataExchange* in) {
    return KvPackRunMakeTensorField(store, param, param.sizingSetting, in);
}

KvTensorField* KvPackRunMakeTensorField(KvBubbleStore* store, const KvPackRunParameter& param,
                                        const KvTensorFieldSetting& setting, KvDataExchange* in) {
    KvBubbleRawPrintf("Making Sizing/Anisotropy/Directionality function.\n");
    // A field handed over in memory wins over every word in the options and is returned as it is,
    // without scaling or local sizes.
    if (param.memInTfd == 1 && in && in->tensorFieldSlot && *in->tensorFieldSlot) return *in->tensorFieldSlot;
    const char* kind = param.tensorFieldKind.GetText();
    if (std::strncmp(kind, "-autotfd", 8) == 0) return MakeUniform(*store, param, setting);
    if (std::strcmp(kind, "-srmt") == 0) return MakeThicknessField(*store, param, in, false);
    if (std::strcmp(kind, "-srmtmem") == 0) return MakeThicknessField(*store, param, in, true);
    if (std::strcmp(kind, "-sizefromsrm") == 0) return MakeAssignedSizeField(*store, param, setting, in);
    if (std::strcmp(kind, "-tfd") == 0) return MakeNamedField(*store, param, setting);
    if (std::strcmp(kind, "-sizecvestim") == 0) return MakeCurvatureEstimate(*store, param);
    if (std::strncmp(kind, "-crv", 4) == 0) return MakeCurvatureFileField(*store, param, kind);
    // Any word not matched above ends here too, not only an empty one, so a misspelt kind behaves
    // as if no field had been named.
    return MakeFieldFromSettings(*store, param, setting);
}

KVRESULT KvPackRunFillCurvatureTable(KvBubbleStore* store) {
    // Cleared first, so that a repeated call does not double the records and a failed estimate
    // leaves the table empty.
    store->vertexCurvature.clear();
    // The store's own boundary, in the run's units and with its const edges
    // and face groups: the input may have come from memory, not a file.
    const KvTensorFieldSetting keepAll;
    // A setting of its own is passed instead of the run's, so that the face groups the run
    // excludes from the proximity measures still take part in the curvature estimate.
    SizingShell boundary(*store, keepAll);
    KvShell& shell = boundary.shell;
    // Has to come before the estimate, which reads the const edges from ext.
    AddFaceGroupBorderChains(shell, boundary.ext);
    shell.AutoComputeNormalAll(0, 0);
    shell.AutoComputeVertexNormalAll(1);
    KvShellSearchTable table(1024);
    shell.AttachSearchTable(&table);
    std::vector<double> k;
    const KVRESULT ok = KvEstimateVertexCurvature(&shell, &boundary.ext, k);
    if (ok == KVOK)
        for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
            const size_t id = static_cast<size_t>(shell.GetVertexIdFromHandle(v));
            // The estimate is indexed by vertex id; a vertex beyond the end of the result gets no
            // record.
            if (id >= k.size()) continue;
            KvBubbleVertexCurvature record;
            record.position = v->payload.position;
            record.curvature[0] = k[id];
            store->vertexCurvature.push_back(record);
        }
    shell.DetachSearchTable();
    return ok;
}

// Does nothing unless the option is 1. It reads the table that KvPackRunFillCurvatureTable fills,
// so that call has to come first; with an empty table the setting stays unchanged.
void KvPackRunRefineByCurvature(const KvPackRunParameter& param, const KvBubbleStore* store,
                                KvTensorFieldSetting& setting) {
    if (param.curvatureRefineDirect != 1) return;
    for (const KvBubbleVertexCurvature& record : store->vertexCurvature) {
        const double k = std::fmax(std::fabs(record.curvature[0]), std::fabs(record.curvature[1]));
        // Nearly flat vertices are passed over: they need no refinement, and dividing by such a
        // curvature would give an enormous or infinite size.
        if (k <= KvTolerance) continue;
        // The size is proportional to the radius of curvature. With a scale of 0.5, a curvature of
        // 0.25 gives 2; a minimum of 3 would raise that to 3.
        double size = param.curvatureRefineScale / k;
        if (size < param.curvatureRefineMinimum) size = param.curvatureRefineMinimum;
        setting.AddPointSize(record.position, size);
    }
}

// The field passed in may be deleted and replaced, so only the returned pointer may be used
// afterwards.
KvTensorField* KvPackRunApplySizingSetting(KvTensorField* field, KvBubbleStore* store,
                                          const KvPackRunParameter& param) {
    return ApplySizing(field, *store, param.sizingSetting, param);
}

// Returns the field itself when it is null, already a graded grid, or when no memory is left for a
// new one. A caller that sets keepOld to 1 goes on owning the old field and has to compare the
// pointers before freeing both.
KvTensorField* KvPackRunResample(KvBubbleStore* store, KvTensorField* field, int keepOld) {
    if (!field || field->GetFieldType() == KV_FIELD_GRADED_GRID) return field;
    KvPrintf("Resample\n");
    auto* grid = new (std::nothrow) KvGradedFieldGrid;
    if (!grid) return field;
    KvVec3 lo, hi;
    GetShellBox(*store, lo, hi);
    grid->CreateByCellCount(80000, lo, hi);
    grid->SampleFrom(field);
    // Only now may the old field go, since the sampling on the line above reads from it.
    if (keepOld != 1) delete field;
    return grid;
}

KvTensorField* KvPackRunAdjustFieldOrientation(KvTensorField* field, KvBubbleStore* store, int nCell,
                                               int nThread) {
    KvBubbleRawPrintf("Adjusting TOFU orientation.\n");
    if (!field) return nullptr;
    KvTensorFieldGrid* grid = AsTensorGrid(field, *store, nCell);
    if (!grid) return nullptr;
    KvArray<KvShellVertexHandle> segments;
    store->GetConstEdgeVertexPairList(segments);
    // The list holds two vertices for each segment, so its length is halved: six handles are three
    // segments.
    grid->AdjustOrientationForBoundaryAlignment(&store->shell, segments.GetN() / 2, segments.GetArray(), nThread, 0);
    // Run after the orientations have changed, so that the cells are prepared from the final
    // values. KvPackRunApplyUdaBox keeps the same order.
    grid->PrepareAllCells();
    return grid;
}

KvTensorField* KvPackRunApplyUdaBox(KvTensorField* field, const KvVec3& boxMin, const KvVec3& boxMax,
                                    const KvVec3& direction, double scaling, KvBubbleStore* store, int nCell) {
    if (!field) return nullptr;
    KvTensorFieldGrid* grid = AsTensorGrid(field, *store, nCell);
    if (!grid) return nullptr;
    grid->ApplyDirectionBox(boxMin, boxMax, direction, scaling);
    grid->PrepareAllCells();
    return grid;
}

// A result of 0 covers both a failed save and having nothing to save, so a caller cannot tell the
// two apart.
int KvPackRunSaveField(const KvTensorField* field, KvBubbleStore* store, const KvPackRunParameter& param) {
    const char* word = param.saveTfdOption.GetText();
    const char* file = param.saveTfdFileName.GetText();
    if (!field || !word || !file || !*word || !*file) return 0;
    // A field that can write itself does so whatever the save word is. For the others only
    // "-savetfdg" produces a file, by sampling them into a temporary graded grid over the
    // boundary's box; the field itself is not changed.
    if (field->CanSave() == 1) return field->Save(file);
    if (std::strcmp(word, "-savetfdg") != 0) return 0;
    KvGradedFieldGrid grid;
    KvVec3 lo, hi;
    GetShellBox(*store, lo, hi);
    if (!grid.CreateByCellCount(param.saveTfdGridCells, lo, hi)) return 0;
    grid.SampleFrom(field);
    return grid.Save(file);
}
