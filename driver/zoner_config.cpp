// Reading configuration statements into items, and a region's option list.

#include "driver/zoner_config.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "foundation/printf.h"

namespace {

// The ids are more than labels: AddItem picks an item list by id range, and MakeOptionList filters
// on single ids and ranges. Renumbering a token or adding one out of its range sends its
// statements to another list.
struct TokenName {
    int id;
    const char* name;
};

// clang-format off
constexpr TokenName kTokens[] = {
    {1, "zoner_group_of_face_names"}, {2, "zoner_group_of_edge_names"},
    {3, "zoner_size_uniform_edge_length"}, {4, "zoner_size_expected_node_count"},
    {5, "zoner_size_on_face_id"}, {6, "zoner_size_on_face_name"}, {7, "zoner_size_on_edge_id"},
    {8, "zoner_size_on_edge_name"}, {9, "zoner_size_maximum"}, {10, "zoner_size_gradient_limit"},
    {11, "zoner_size_gradient_limit_in_hex_region"}, {12, "zoner_size_gradient_limit_in_hex_region2"},
    {13, "zoner_size_use_set_in_input"}, {14, "zoner_size_on_group_of_faces"},
    {15, "zoner_size_on_group_of_edges"}, {16, "zoner_size_in_box_region"}, {17, "zoner_size_in_hex_region"},
    {18, "zoner_size_in_hex_region2"}, {19, "zoner_size_proximity_based_refinement"},
    {20, "zoner_size_unidirectional_anisotropic_refinement"}, {21, "zoner_size_hex_alignment_type"},
    {22, "zoner_size_curvature_based_refinement"}, {23, "zoner_size_tfd_file"},
    {24, "zoner_boundary_layer_on_face_id"}, {25, "zoner_boundary_layer_on_face_name"},
    {26, "zoner_boundary_layer_use_set_in_input"}, {27, "zoner_boundary_layer_on_group_of_faces"},
    {28, "zoner_boundary_layer_use_surface_smoothing"}, {29, "zoner_boundary_layer_open_sharp_corner"},
    {30, "zoner_boundary_layer_layer_collision_prevention_limitter"},
    {31, "zoner_sweep_start_extrusion_from_group_of_faces"}, {32, "zoner_sweep_simple_sweep_on_face_name"},
    {33, "zoner_sweep_solid_of_revolution_from_face_name"}, {34, "zoner_polyhedral_use_good_quality_pyramid"},
    {35, "zoner_preproc_reorient"}, {36, "zoner_preproc_invert"},
    {37, "zoner_preproc_delete_all_constraint_edge_first"}, {38, "zoner_preproc_constrain_edge_polygon_crawling"},
    {39, "zoner_preproc_polygon_crawling_angle_threshold"},
    {40, "zoner_preproc_polygon_crawling_curvature_change_threshold"},
    {41, "zoner_preproc_constrain_edge_dihedral_angle"},
    {42, "zoner_preproc_constrain_edge_on_face_group_boundary"},
    {43, "zoner_preproc_delete_flat_triangle_merge"}, {44, "zoner_preproc_delete_flat_triangle_collapse"},
    {45, "zoner_preproc_delete_flat_triangle_smoothing"}, {46, "zoner_preproc_delete_zero_area_triangle_swapping"},
    {47, "zoner_preproc_collapse_short_edge"}, {48, "zoner_preproc_delete_unused_vertices"},
    {49, "zoner_preproc_remove_self_intersection"}, {51, "zoner_preproc_group_triangles_from_const_edge"},
    {52, "zoner_preproc_stitch_gaps"}, {53, "zoner_preproc_remove_dangling_volume"},
    {54, "zoner_preproc_remove_overlap_polygon"}, {55, "zoner_preproc_remove_folding_by_smoothing"},
    {56, "zoner_preproc_remove_folding_by_delete_and_stitch"}, {57, "zoner_preproc_force_fill_hole"},
    {58, "zoner_preproc_reconsider_const_edge_grouping"}, {59, "zoner_preproc_split_const_edge_that_may_tangled"},
    {60, "zoner_preproc_split_const_edge_loop"}, {61, "zoner_preproc_add_const_edge_on_cylindrical_surface"},
    {62, "zoner_preproc_triangulate"}, {63, "zoner_preproc_const_edge_filter_staggered_edge"},
    {64, "zoner_preproc_const_edge_filter_narrow_separation"}, {65, "zoner_preproc_delete_const_edge_by_name"},
    {66, "zoner_preproc_prepare_for_aniso_remesh"}, {67, "zoner_midproc_reorient"}, {68, "zoner_midproc_invert"},
    {69, "zoner_midproc_delete_flat_triangle_collapse"}, {70, "zoner_midproc_delete_flat_triangle_smoothing"},
    {71, "zoner_midproc_delete_zero_area_triangle_swapping"}, {72, "zoner_midproc_collapse_short_edge"},
    {73, "zoner_midproc_delete_unused_vertices"}, {74, "zoner_midproc_remove_self_intersection"},
    {75, "zoner_midproc_stitch_gaps"}, {76, "zoner_midproc_remove_dangling_volume"},
    {77, "zoner_midproc_remove_overlap_polygon"}, {78, "zoner_midproc_force_fill_hole"},
    {79, "zoner_midproc_triangulate"}, {80, "zoner_bubble_remesh_retry_count"}, {81, "zoner_bubble_edge_iteration"},
    {82, "zoner_bubble_face_iteration"}, {83, "zoner_bubble_interior_iteration"},
    {84, "zoner_bubble_use_alignment_force"}, {85, "zoner_bubble_quad_increasing_filter"},
    {86, "zoner_postproc_hex_prism_threshold"}, {87, "zoner_postproc_output_quality_statistics"},
    {88, "zoner_postproc_break_non_manifold_connection"}, {89, "zoner_postproc_smoothing_volume_equalization"},
    {90, "zoner_postproc_smoothing_linear_programming"},
    {91, "zoner_postproc_smoothing_constrained_linear_programming"},
    {92, "zoner_postproc_smoothing_exhaustive_search"}, {93, "zoner_postproc_smoothing_laplacian"},
    {94, "zoner_postproc_smoothing_constrained_laplacian"}, {95, "zoner_postproc_smoothing_surface_angle_based"},
    {96, "zoner_postproc_local_transformation"}, {97, "zoner_postproc_local_transformation_after_deltet"},
    {98, "zoner_postproc_mirror_across_face_name"}, {99, "zoner_postproc_dont_break_non_manifold_connection"},
    {100, "zoner_postproc_dont_delete_small_elem"}, {101, "zoner_postproc_merge_ms3"},
    {102, "zoner_setting_work_type"}, {103, "zoner_setting_element_type"}, {104, "zoner_setting_use_bulk"},
    {105, "zoner_setting_number_of_threads"}, {106, "zoner_setting_input_file_name"},
    {107, "zoner_setting_output_file_name"}, {108, "zoner_setting_take_disconnect_volume_as_error"},
    {109, "zoner_setting_take_hanging_nonmanifold_edge_as_error"},
    {110, "zoner_setting_take_self_intersection_as_error"}, {111, "zoner_setting_use_advancing_front"},
    {0, "null"},
};

// Values accepted for token 102, written without the leading dashes of the command-line keywords.
// Work types 1, 2, 3, 12, 13, 22 and 26 have no name here, so a configuration file cannot select
// them through this table.
constexpr struct {
    const char* name;
    int workType;
} kWorkTypeNames[] = {
    {"MKTET", 4}, {"MKHDM", 5}, {"MKHDP", 6}, {"MKHDR", 7}, {"MKLRTET", 8}, {"MKLRTETNA", 9}, {"MKCFD", 10},
    {"MKCFDHDOM", 11}, {"MKCFDHDM", 11}, {"MKALLHEXBOUNDARY", 14}, {"MKCFDHDP", 15}, {"MKCFDHDR", 16},
    {"MKCFXTET", 17}, {"MKCFXTETR", 18}, {"MKCFXHDM", 19}, {"MKCFXHDP", 20}, {"MKCFXHDR", 21},
    {"MKCFD2DTRI", 23}, {"MKCFD2DQDOM", 24}, {"MKCFD2DQUAD", 25}, {"MKSOLIDOFREVOLUTION", 27},
    {"MKCFDSOLIDOFREVOLUTION", 28},
};
// clang-format on

bool In(int token, int first, int last) { return token >= first && token <= last; }
bool StartsWith(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// Builds an item, lets it make its option words and files it. The item is appended even when Make
// does not return 1; the result only travels back through AddItem to ParseLine, which prints the
// warning.
template <typename T>
int Store(KvArray<T, 1>& list, int region, const KvString& name, int token, int n, const char* const* words) {
    T item;
    item.Setup(region, name.GetText(), token, n, words);
    const int accepted = item.Make();
    list.Append(item);
    return accepted;
}

// Appends the words of the list's items that belong to the region (all of
// them with `anyRegion`) and pass the filter.
template <typename T, typename Filter>
void AppendWords(KvZonerWords& out, const KvArray<T, 1>& list, int id, const char* name, bool anyRegion,
                 Filter keep) {
    // Words come out in the order the statements were stored, so a later statement's words follow
    // an earlier one's.
    for (const T& item : list)
        if ((anyRegion || item.BelongsTo(id, name)) && keep(item.tokenId))
            for (const KvString& w : item.optionWords) out.Append(w);
}

template <typename T>
void AppendWords(KvZonerWords& out, const KvArray<T, 1>& list, int id, const char* name, bool anyRegion = false) {
    AppendWords(out, list, id, name, anyRegion, [](int) { return true; });
}

void Append(KvZonerWords& out, std::initializer_list<const char*> words) {
    for (const char* w : words) out.Append(KvString(w));
}

// Sizes given on particular faces, edges or groups of them. MakeOptionList keeps their words out
// of --PSIZE and writes them under --APKRN instead.
bool IsNamedSizeToken(int t) { return In(t, 5, 8) || t == 14 || t == 15; }

}  // namespace

// The token tree has to exist before the first ParseLine or AddItem, since both look tokens up in
// it.
KvZonerConfig::KvZonerConfig() { BuildTokenTree(); }

// Clears before filling, so that a rebuild starts from nothing. The tree's AddItem is called by
// its qualified name because this class has an AddItem of its own.
void KvZonerConfig::BuildTokenTree() {
    CleanUp();
    for (const TokenName& t : kTokens) {
        // The closing row must stay out of the tree: its id 0 is what FindToken returns for an
        // unknown name.
        if (t.id == 0) break;
        KvGenericBinaryTree::AddItem(t.name, t.id);
    }
}

KvZonerConfigItem::CONFIGFILETOKEN KvZonerConfig::FindToken(const char* name) const {
    const KvZonerConfigItem::CONFIGFILETOKEN* id = Find(name);
    return id ? *id : 0;
}

// Turns the text before the slash into a region: "global" gives -1, "vid=3" gives 3, and
// "vname=Wing" gives -2 with the name "Wing". Other text gives -2 with an empty name. The
// comparison starts at the first character and trims nothing. An equals sign escaped with a
// backslash is accepted too.
void KvZonerConfig::ParseRegion(const char* text, int& regionId, KvString& regionName) {
    regionName.Set("");
    // Null when the text has no equals sign, but only the branches whose prefix contains one use
    // it. Searching from the end serves the plain and the escaped form alike.
    const char* lastEquals = std::strrchr(text, '=');
    if (std::strcmp(text, "global") == 0) {
        regionId = -1;
    } else if (StartsWith(text, "vid=") || StartsWith(text, "vid\\=")) {
        // strtol stops at the first character that is not a digit, and text with no number at all
        // gives volume 0.
        regionId = static_cast<int>(std::strtol(lastEquals + 1, nullptr, 10));
    } else if (StartsWith(text, "vname=") || StartsWith(text, "vname\\=")) {
        regionId = -2;
        regionName.Set(lastEquals + 1);
    } else {
        regionId = -2;
    }
}

// Reads one statement of the form region/token=values. "vid=2/zoner_size_maximum=0.5" splits into
// region "vid=2", token "zoner_size_maximum" and value "0.5". Each path returns 1: a bad line
// costs a warning at most and does not stop the reading.
int KvZonerConfig::ParseLine(const char* line) {
    const size_t length = std::strlen(line);
    size_t first = 0;
    while (first < length && (line[first] == ' ' || line[first] == '\t')) ++first;
    // Besides blank lines and comments, this skips a line with a single character after its
    // leading blanks, such as a lone newline: "  \n" has length 3 and first is 2.
    if (first >= length || line[first] == '#' || first + 1 == length) return 1;

    KvString region, token;
    const char* valueText = nullptr;
    // A region name may itself contain slashes, so each slash is tried until a known token follows
    // it. In "vname=a/b/zoner_size_maximum=2" the first slash yields "b/zoner_size_maximum", which
    // is unknown; the second yields the token and leaves "vname=a/b" as the region.
    for (size_t slash = 0; slash < length && !valueText; ++slash) {
        if (line[slash] != '/') continue;
        const char* equals = std::strchr(line + slash + 1, '=');
        if (!equals) continue;
        token.Set(equals - (line + slash + 1), line + slash + 1);
        // Trimming allows blanks around the token, as in "/ zoner_size_maximum = 2"; the lookup
        // needs the bare name.
        token.TrimTrailingBlanks();
        token.TrimLeadingBlanks();
        if (FindToken(token.GetText()) == 0) continue;
        region.Set(static_cast<int64_t>(slash), line);
        valueText = equals + 1;
    }
    if (!valueText) {
        KvPrintf("Warning: In \"%s\" not recognized by zoner.\n", line);
        KvPrintf("         Could not recognize region id.\n");
        return 1;
    }
    KvZonerWords words;
    KvString(valueText).SplitIntoWords(words, " \t", ",");
    // A missing value, or a comment in its place, drops the statement without a warning. Only the
    // first word is tested for '#'.
    if (words.GetN() == 0 || words[0].GetText()[0] == '#') return 1;
    // These pointers refer to the text held in words, which must stay unchanged until AddItem
    // returns.
    KvArray<const char*, 16> pointers;
    for (const KvString& w : words) pointers.Append(w.GetText());
    // The loop above has already found the token in the tree, so a result other than 1 means token
    // 51 or an item whose Make did not accept its words.
    if (AddItem(region.GetText(), token.GetText(), static_cast<int>(words.GetN()), pointers.GetArray()) != 1)
        KvPrintf("Warning: Token \"%s\" not recognized by zoner.\n", token.GetText());
    return 1;
}

// Files one statement in the list its token belongs to. A single value of null, in one of three
// spellings, counts as not set: it returns 1 and stores nothing. That test precedes the token
// lookup, so it holds for unknown tokens as well.
int KvZonerConfig::AddItem(const char* regionText, const char* tokenText, int n, const char* const* words) {
    if (n == 1 && (std::strcmp(words[0], "null") == 0 || std::strcmp(words[0], "Null") == 0 ||
                   std::strcmp(words[0], "NULL") == 0))
        return 1;
    const int t = FindToken(tokenText);
    // Token 51 has a name in the table but is refused here like an unknown one.
    if (t == 0 || t == 51) return 0;
    int id = -1;
    KvString name;
    ParseRegion(regionText, id, name);
    // Set for a statement of whatever region and before its words are checked. MakeOptionList then
    // writes two switches ahead of the preprocessing words. A null value has already returned and
    // leaves the flag alone.
    if (t == 38 || t == 41 || t == 42) constEdgeExtractionRedefined = 1;
    if (In(t, 1, 2)) return Store(groupItems, id, name, t, n, words);
    if (In(t, 3, 23)) return Store(sizeItems, id, name, t, n, words);
    if (In(t, 24, 30)) return Store(boundaryLayerItems, id, name, t, n, words);
    // There is no return here on purpose of the next test: token 31 is stored as a size item and
    // again as a sweep item, and only the sweep item's result is reported.
    if (t == 31) Store(sizeItems, id, name, t, n, words);
    if (In(t, 31, 33)) return Store(sweepItems, id, name, t, n, words);
    if (t == 34) return Store(polyhedralItems, id, name, t, n, words);
    if (In(t, 35, 66)) return Store(preProcItems, id, name, t, n, words);
    if (In(t, 67, 79)) return Store(midProcItems, id, name, t, n, words);
    if (In(t, 80, 85)) return Store(packingItems, id, name, t, n, words);
    if (In(t, 86, 101)) return Store(postProcItems, id, name, t, n, words);
    // What is left are the setting tokens, 102 to 111.
    return Store(settingItems, id, name, t, n, words);
}

// Looks for a group of the given kind in the region itself, then among the global groups, so a
// region's own definition hides a global one of the same name. The first match replaces members
// and gives 1; without a match members keeps its content and the result is 0.
int KvZonerConfig::FindGroup(KvZonerWords& members, int regionId, const char* regionName, int kind,
                             const char* groupName) const {
    const bool global = regionId == -1 && (!regionName || regionName[0] == '\0');
    auto search = [&](auto belongs) {
        for (const KvZonerConfigItem_GroupParam& item : groupItems) {
            if (item.kind != kind || !belongs(item)) continue;
            for (const KvZonerConfigItem_GroupParam::Group& g : item.groups)
                if (std::strcmp(g.name.GetText(), groupName) == 0) {
                    members = g.members;
                    return true;
                }
        }
        return false;
    };
    // Skipped for the global region, because the second search covers exactly those items.
    if (!global && search([&](const KvZonerConfigItem& item) { return item.BelongsTo(regionId, regionName); }))
        return 1;
    return search([](const KvZonerConfigItem& item) { return item.regionId == -1 && item.regionName.GetLength() == 0; })
               ? 1
               : 0;
}

// The last valid statement for the region wins. One with several values or an unknown name is
// passed over and keeps the earlier answer; with none the result is 0, which MakeOptionList treats
// as not CFD.
int KvZonerConfig::GetWorkType(int regionId, const char* regionName) const {
    int workType = 0;
    for (const KvZonerConfigItem_Setting& item : settingItems) {
        if (item.tokenId != 102 || item.values.GetN() != 1 || !item.BelongsTo(regionId, regionName)) continue;
        for (const auto& w : kWorkTypeNames)
            if (std::strcmp(item.values[0].GetText(), w.name) == 0) workType = w.workType;
    }
    return workType;
}

// Runs when options are made, not when a statement is stored, so groups defined further down the
// file are already in groupItems. MakeOptionList calls it each time, so an item's ExpandGroup has
// to tolerate being repeated.
void KvZonerConfig::ExpandGroups() {
    for (KvZonerConfigItem_Size& item : sizeItems) item.ExpandGroup(*this);
    for (KvZonerConfigItem_CFD& item : boundaryLayerItems) item.ExpandGroup(*this);
    for (KvZonerConfigItem_Sweep& item : sweepItems) item.ExpandGroup(*this);
}

// Appends to the caller's list and does not clear it, which lets MakeOptionList use it in
// mid-list. It expands no groups either, so items on groups give the words they held after the
// last ExpandGroups. Once there is an item for some region, both list words are written, even if
// this region has none.
int KvZonerConfig::MakeBoundaryLayerOptionList(KvZonerWords& words, int regionId, const char* regionName) const {
    if (boundaryLayerItems.GetN() == 0) return 1;
    Append(words, {"--APKRN"});
    AppendWords(words, boundaryLayerItems, regionId, regionName, false, [](int t) { return In(t, 24, 27); });
    Append(words, {"--APHDML"});
    AppendWords(words, boundaryLayerItems, regionId, regionName, false, [](int t) { return In(t, 28, 30); });
    return 1;
}

// Writes a region's options as a series of sections, each headed by the word that opens its list,
// in a fixed order: sizes, preprocessing, midprocessing, boundary layers, settings, packing, sweep
// and polyhedral, postprocessing. The incoming list is emptied first. The method is not const
// because it expands the groups.
int KvZonerConfig::MakeOptionList(KvZonerWords& words, int regionId, const char* regionName) {
    const int workType = GetWorkType(regionId, regionName);
    words.Set(0, nullptr);
    ExpandGroups();
    const int id = regionId;
    const char* name = regionName;

    if (sizeItems.GetN() > 0) {
        Append(words, {"--PSIZE"});
        bool named = false;
        int inputSizesOff = 0;
        // A first pass, since the words written below depend on whether the region has named sizes
        // at all. If token 13 occurs more than once, the last statement decides.
        for (const KvZonerConfigItem_Size& item : sizeItems) {
            if (!item.BelongsTo(id, name)) continue;
            named = named || IsNamedSizeToken(item.tokenId);
            if (item.tokenId == 13) inputSizesOff = item.sizesInInputOff;
        }
        AppendWords(words, sizeItems, id, name, false, [](int t) { return !IsNamedSizeToken(t); });
        // Written once, however many named sizes there are, and before the next line, which would
        // close the --PSIZE section by opening --APKRN.
        if (named) Append(words, {"-sizefromsrm", "NULL"});
        if (inputSizesOff == 1) Append(words, {"--APKRN", "-dontusesizeinsrf"});
        for (const KvZonerConfigItem_Size& item : sizeItems) {
            const bool mine = item.BelongsTo(id, name);
            // Each item is offered to three lists. A named size of this region, say token 6, goes
            // to --APKRN; token 21 goes to both --APBUB and --APBUBC, whatever its region; token 9
            // goes to none, having been written under --PSIZE already.
            for (const char* list : {"--APKRN", "--APBUB", "--APBUBC"}) {
                const bool wanted = std::strcmp(list, "--APKRN") == 0 ? mine && IsNamedSizeToken(item.tokenId)
                                                                      : item.tokenId == 21;
                if (!wanted) continue;
                Append(words, {list});
                for (const KvString& w : item.optionWords) words.Append(w);
            }
        }
    }
    if (preProcItems.GetN() > 0) {
        Append(words, {"--APKRN"});
        // These come ahead of the statements' own words, so the words for tokens 38, 41 and 42
        // follow them in the list.
        if (constEdgeExtractionRedefined == 1) Append(words, {"-nocecrawl", "-nocedha"});
        AppendWords(words, preProcItems, id, name);
    }
    if (midProcItems.GetN() > 0) {
        Append(words, {"--PPOSTKRN"});
        AppendWords(words, midProcItems, id, name);
    }
    MakeBoundaryLayerOptionList(words, id, name);
    // Unlike the other sections, the settings are added without a list word in front.
    AppendWords(words, settingItems, id, name);
    // Simple sweeps, token 32, are written here for the packing stage regardless of region, and
    // again with the other sweep items under --APHDMPOST.
    for (const KvZonerConfigItem_Sweep& item : sweepItems) {
        if (item.tokenId != 32) continue;
        Append(words, {"--APBUB"});
        for (const KvString& w : item.optionWords) words.Append(w);
    }
    // Work types 23 to 25 are not mapped to the ones they run as, so they share the packing split
    // below but take the plain --APHDM branch at the end. 28 counts as neither.
    const bool cfd = In(workType, 10, 11) || In(workType, 14, 21);
    if (cfd || In(workType, 23, 25)) {
        Append(words, {"--APBUB"});
        // The packing words are divided between two lists: 83 goes only to --APBUBC, 84 to both,
        // and 80, 81, 82 and 85 only to --APBUB. Both list words appear even without packing
        // items.
        AppendWords(words, packingItems, id, name, false, [](int t) { return t != 83; });
        Append(words, {"--APBUBC"});
        AppendWords(words, packingItems, id, name, false, [](int t) { return t == 83 || t == 84; });
    } else if (packingItems.GetN() > 0) {
        Append(words, {"--APBUB"});
        AppendWords(words, packingItems, id, name);
    }
    if (sweepItems.GetN() > 0 || polyhedralItems.GetN() > 0) {
        Append(words, {"--APHDMPOST"});
        // The true argument switches the region test off, so sweep and polyhedral items of all
        // regions are written for each volume.
        AppendWords(words, sweepItems, id, name, true);
        AppendWords(words, polyhedralItems, id, name, true);
    }
    // Quality statistics (87) and mirroring (98) get a list of their own, --APHDMCM, in the CFD
    // case; otherwise they stay with the rest under --APHDM.
    const auto merged = [](int t) { return t == 87 || t == 98; };
    if (cfd) {
        Append(words, {"--APHDMC"});
        AppendWords(words, postProcItems, id, name, false, [&](int t) { return !merged(t); });
        // --APHDMCM is written only if this region has such an item, whereas --APHDMC and --APHDM
        // are written even when empty.
        bool any = false;
        for (const KvZonerConfigItem_PostProc& item : postProcItems)
            any = any || (item.BelongsTo(id, name) && merged(item.tokenId));
        if (any) {
            Append(words, {"--APHDMCM"});
            AppendWords(words, postProcItems, id, name, false, merged);
        }
    } else {
        Append(words, {"--APHDM"});
        AppendWords(words, postProcItems, id, name);
    }
    return 1;
}
