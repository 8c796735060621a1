/*
 * Carries out one surface repair job from its command line: it reads the options, loads a shell,
 * takes it through a fixed sequence of optional edits and writes the results. A FixRun object
 * holds the parameters, the log and the fillet pairs for the length of the job; its Run checks the
 * options and prepares the log, and RunPhases then owns the shell group and calls the steps. The
 * order of the steps matters, because each works on the polygons, const edges and face groups that
 * the earlier ones left. Two test modes can end the job early with a result of their own. The
 * entry points at the end wrap the object, and the range file reader supplies the boxes for the
 * local repairs.
 */
#include "kernel/fixrun_main.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numbers>
#include <string>
#include <vector>

#include "driver/data_exchange.h"
#include "foundation/error.h"
#include "foundation/file_name.h"
#include "foundation/interrupt.h"
#include "foundation/log_file.h"
#include "foundation/printf.h"
#include "foundation/process_info.h"
#include "kernel/const_edge_derivations.h"
#include "kernel/const_edge_rewrites.h"
#include "kernel/blayer_expansion.h"
#include "kernel/facet_repair.h"
#include "kernel/fillets.h"
#include "kernel/fillet_no_bubble.h"
#include "kernel/fixrun_parameter.h"
#include "kernel/fixrun_settings.h"
#include "kernel/fixrun_shell_edits.h"
#include "kernel/range_repairs.h"
#include "kernel/volume_extraction.h"
#include "shelltools/lattice/shell_lattice.h"
#include "kernel/flat_triangle_collapse.h"
#include "kernel/half_column_collapse.h"
#include "kernel/narrow_const_edges.h"
#include "kernel/narrow_face_groups.h"
#include "kernel/narrow_region.h"
#include "kernel/self_intersection.h"
#include "kernel/small_hole_closing.h"
#include "kernel/shell_group.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shelltools/crawl/shell_curvature.h"

namespace {

// Whole seconds, so the elapsed times in the log are differences of whole seconds, and a step
// shorter than that can show as 0.
int Now() { return static_cast<int>(std::time(nullptr)); }

// The option word that asked for a step not built yet, or null.
const char* RefusedOption(const std::vector<std::string>& options) {
    for (const std::string& word : options) {
        // Words are compared in full. The pointer returned is the table's own, so it does not
        // depend on the options vector staying alive.
        for (const char* const* r = KvFixRunOptionsNotBuilt; *r; ++r)
            if (word == *r) return *r;
    }
    return nullptr;
}

// Option words of runs whose steps (the load, the default repair and its
// clean-ups, the plain outputs) never ask for the vertices joined to a
// vertex; null-terminated.
const char* const kOptionsWithoutJoinedVertices[] = {
    "-silent", "-procinfofile", "-nthread", "-memin", "-memout", "-infile", "-out", "-osrm", "-ostl", "-onas",
    "-newlogfile", "-appendlogfile", nullptr};

// Errs on the side of building the table: a single word outside the list gives true. The options
// -infile and -ostl alone give false, and adding -cft gives true. A step that starts asking for
// joined vertices must therefore have no option word in the list.
bool NeedsJoinedVertices(const std::vector<std::string>& options) {
    for (const std::string& word : options) {
        bool listed = false;
        for (const char* const* w = kOptionsWithoutJoinedVertices; *w && !listed; ++w) listed = word == *w;
        if (!listed) return true;
    }
    return false;
}

// Const edges none of whose pieces is a polygon edge go.
void DeleteUnusedConstEdges(JdShellGroup& group, JdShell& s) {
    // Collected first and deleted afterwards, so that the walk over the const edges does not stand
    // on one that has just gone.
    std::vector<KvShellConstEdgeHandle> unused;
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce)) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        s.GetConstEdge(list, loop, ce);
        // The closing piece of a loop counts too. Without the repeated first vertex, a loop whose
        // only used piece runs from the last vertex to the first would be taken as unused.
        if (loop == 1 && list.GetN() > 0) list.Append(list[0]);
        int64_t used = 0;
        for (int64_t i = 0; i + 1 < list.GetN(); ++i)
            used += s.searchTable.GetNumPolygonUsingEdge(&s.shl, list[i], list[i + 1]);
        // One piece used by one polygon is enough to keep the const edge. A list of fewer than two
        // vertices has no piece at all and goes as well.
        if (list.GetN() < 2 || used == 0) unused.push_back(ce);
    }
    for (KvShellConstEdgeHandle ce : unused) group.DeleteConstEdge(&s, ce);
}

// "-testselfitsc": keeps only the self-intersecting polygons and their
// vertices, without const edges, and writes them when a name is given.
// -1 when nothing intersects, else the run's result.
int TestSelfIntersection(JdShellGroup& group, JdShellHandle shell, const char* name, int nThread) {
    KvArray<KvShellPolygonHandle> found;
    JdShellFindSelfIntersection(found, group, shell, 200000, 4096, nThread);
    // Nothing has been changed up to here, so the caller can go on with the whole shell after -1.
    // Past this line the shell is cut down for good.
    if (found.GetN() == 0) return -1;
    KvShell& shl = shell->shl;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        group.SetPolygonScratch(shell, p, 0);
    // The scratch now holds 1 for the polygons to keep and 0 for the rest. The const edges go
    // next, always taking the first one left, because a deleted handle cannot be used to find its
    // successor.
    for (KvShellPolygonHandle p : found) group.SetPolygonScratch(shell, p, 1);
    while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) group.DeleteConstEdge(shell, ce);
    KvArray<KvShellPolygonHandle> doomed;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        if (group.GetPolygonScratch(shell, p) == 0) doomed.Append(p);
    for (KvShellPolygonHandle p : doomed) group.DeletePolygon(shell, p);
    KvArray<KvShellVertexHandle> unused;
    // Runs after the const edges and polygons are gone, since only then have the reference counts
    // of their vertices dropped. Done earlier, it would find too few vertices to delete.
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v))
        if (group.GetVertexReferenceCount(shell, v) == 0) unused.Append(v);
    for (KvShellVertexHandle v : unused) group.DeleteVertex(shell, v);
    if (name[0] != '\0' && shell->SaveSrf(name) != 1) {
        KvErrorPrintf("Cannot write %s.\n", name);
        return KV_ERR_WRITE;
    }
    return KV_FIXRUN_SELF_INTERSECTION_FOUND;
}

// "-cft": rounds of flat-triangle collapse until one collapses none.
void CollapseFlatTrianglesInRounds(JdShellGroup& group, JdShellHandle shell, double aspect, double angle) {
    // A collapse changes the triangles around it and can make new flat ones, hence the rounds.
    // Counts of 40, 3 and 0 mean three rounds, the last of which only confirms that nothing is
    // left.
    for (int round = 1;; ++round) {
        int count = 0;
        JdCollapseFlatTriangles(count, group, shell, aspect, angle);
        KvPrintf("[%d] %d triangles have been collapsed\n", round, count);
        if (count == 0) return;
    }
}

// "-cedelmutuallynarrow": up to three rounds, each deleting one const edge
// of every mutually narrow pair and merging the face groups beside it.
void DeleteMutuallyNarrowConstEdges(JdShellGroup& group, JdShellHandle shell, double thr) {
    for (int round = 0; round < 3; ++round) {
        // Built anew in each round, because the deletions change the const edges and face groups
        // that the previous finder was built from.
        JdMutuallyNarrowConstEdgeFinder finder;
        finder.Build(3, thr, group, shell);
        finder.MarkMutualSide(group, shell);
        KvArray<KvShellConstEdgeHandle> doomed;
        finder.GetConstEdgeToDelete(doomed, group, shell);
        if (doomed.GetN() == 0) return;
        for (KvShellConstEdgeHandle ce : doomed) group.DeleteConstEdgeMergeFaceGroup(shell, ce, 1);
        finder.CleanUp();
    }
}

// The twist and smallest arc angles of the crawl and cylinder searches.
constexpr double kTwistAngle = 45.0 * std::numbers::pi / 180.0;
constexpr double kMinArcAngle = 120.0 * std::numbers::pi / 180.0;

// Cylinder const edges end at junctions and turn by at most 60 degrees.
void SplitCylinderConstEdges(JdShellGroup& group, JdShellHandle shell) {
    // The junction split comes first, so that the turning test measures const edges that already
    // end at junctions.
    JdSplitConstEdgeAtJunction(group, shell);
    JdSplitConstEdgeByTurning(group, shell, kMinArcAngle);
}

// "-cefilter": wedges and corners until neither changes anything, then
// fold-backs and junction pairs once.
void FilterConstEdges(JdShellGroup& group, JdShellHandle shell) {
    const double deg = std::numbers::pi / 180.0;
    const double flat = 60.0 * deg, wedge = 30.0 * deg, corner = 60.0 * deg;
    do {
        // The inner loop repeats the wedge filter until it reports no change. A straightening that
        // changed something can leave new wedges, so the outer loop then starts over; it ends only
        // when a straightening pass changes nothing.
        while (group.FilterConstEdgeWedge(shell, &flat, &wedge) == 1) {
        }
    } while (group.StraightenConstEdgeAll(shell, &flat, &corner) == 1);
    group.FixConstEdgeFoldBack(shell);
    group.FixConstEdgeJunctionPair(shell);
    // The face groups are rebuilt once the const edges have settled, because the filters above
    // have moved or removed the boundaries between them.
    group.ReconstructFaceGroup(shell);
    JdReconsiderConstEdge(group, shell, std::numbers::pi);
}

// State of one job. The exchange records and the interrupt are borrowed and may be null, so each
// use checks them first. RunPhases creates and destroys the shell group, which means that no shell
// handle may be kept in a member beyond it.
class FixRun {
public:
    FixRun(KvDataExchange* in, KvDataExchange* out, KvBubbleInterrupt* interrupt)
        : in_(in), out_(out), interrupt_(interrupt), log_(KvGetJdLogFile()) {}

    int Run(int argc, const char* const* argv);

private:
    void Progress(int percent);
    void OpenLog(int argc, const char* const* argv);
    int RunPhases();
    JdShellHandle Load(JdShellGroup& group);
    int WriteOutputs(JdShellGroup& group, JdShell& shell);
    void RepairInRanges(JdShellGroup& group, JdShellHandle shell);
    void FilterNarrowFaceGroups(JdShellGroup& group, JdShellHandle shell);
    void SeparateVolumes(JdShellGroup& group, JdShellHandle shell);
    void CrawlConstEdges(JdShellGroup& group, JdShellHandle shell);
    void SlayFillets(JdShellGroup& group, JdShellHandle shell);
    void ClearSettingsOfInput(JdShellGroup& group, JdShellHandle shell);

    KvDataExchange* in_;
    KvDataExchange* out_;
    KvBubbleInterrupt* interrupt_;
    JdLogFile& log_;
    KvFixRunParameter param_;
    int start_ = 0;
    // Kept apart because the volumes are written early while the job goes on; WriteOutputs starts
    // from this value, so the failure still reaches the caller.
    int separateResult_ = 0;  // a per-volume file that could not be written
    // Whether a step may ask for joined vertices: a run that never does
    // spares its shell the table of them (a third of the search table).
    bool joinedVertices_ = true;
    // Declared before fillets_, which takes its items from here: members are built in this order
    // and destroyed in reverse, so the pool outlives the list.
    KvListAllocator<JdFilletPair> filletPool_{128};
    // Filled by SlayFillets and read again much later in RunPhases, when the face groups of the
    // fillets get their no-bubble setting.
    JdFilletPairList fillets_{&filletPool_};
};

void FixRun::Progress(int percent) {
    KvPrintf("@@@Module Progress %d\n", percent);
    // Without an interrupt object the printed line is the only report. With one, every progress
    // mark is also a point where a request to stop is looked for.
    if (!interrupt_) return;
    interrupt_->ShowProgress("JD", percent);
    KvExitIfInterrupted(interrupt_);
}

void FixRun::OpenLog(int argc, const char* const* argv) {
    // Needs param_ and start_ to be set already, so Run calls it only after reading the options
    // and taking the time.
    log_.Open(param_.logFileName.GetText(), param_.appendLogFile == 1 ? 1 : 0);
    KvPrintf::PrintTo(&log_, "ARGC %d\n", argc);
    for (int i = 0; i < argc; ++i) KvPrintf::PrintTo(&log_, "ARGV[%d] %s\n", i, argv[i]);
    // The date is the day on which this source was compiled, not the day of the run.
    KvPrintf::PrintTo(&log_, "EXECOMPILED %s\n", __DATE__);
    KvPrintf::PrintTo(&log_, "STARTTIME %d\n", start_);
}

int FixRun::Run(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) KvPrintf(">>> %s\n", argv[i]);
    KvPrintf("@@@Module Start KRN\n");
    Progress(0);
    std::vector<std::string> options;
    // Both parameter checks come before anything is written, so a refused command line leaves no
    // process information file and no log behind.
    if (!param_.RecognizeCommandParameter(argc, argv, 1, 1, &options)) return KV_ERR_PARAMETER;
    if (const char* refused = RefusedOption(options)) {
        KvPrintf("Command parameter error (%s).\n", refused);
        return KV_ERR_PARAMETER;
    }
    joinedVertices_ = NeedsJoinedVertices(options);
    start_ = Now();
    KvString procInfo;
    KvWriteProcessInfoFile(procInfo, param_.procInfoFileName.GetText(), "kvmesh geometry-kernel repair stage");
    if (param_.logFileName.GetLength() > 0) OpenLog(argc, argv);
    const int result = RunPhases();
    // Removed whatever the result of the phases was. An empty name means that there is no file to
    // remove.
    if (procInfo.GetLength() > 0) ::unlink(procInfo.GetText());
    return result;
}

JdShellHandle FixRun::Load(JdShellGroup& group) {
    // The surface in memory is used only when the option asks for it and a record was really
    // handed in; otherwise the input file is read, even if the option is set.
    if (param_.memIn == 1 && in_ && in_->IsGiven()) return group.CreateShellFromKvShell(*in_->shell, *in_->shlExtInfo);
    return group.LoadGeneral(param_.inFileName.GetText());
}

int FixRun::RunPhases() {
    JdShellGroup group;
    // Set before Load, because the choice concerns the search table of the shells that the group
    // creates.
    group.joinedVertexTables = joinedVertices_;
    JdShellHandle shell = Load(group);
    if (!shell) {
        // A handed-in surface that cannot be imported counts as an unreadable input.
        const bool handedIn = param_.memIn == 1 && in_ && in_->IsGiven();
        // A file that exists but does not load gives the input error, and one that is missing
        // gives the not-found error.
        return handedIn || KvFileExist(param_.inFileName.GetText()) ? KV_ERR_INPUT : KV_ERR_FILE_NOT_FOUND;
    }
    // Merged before the volumes are separated and before names are matched, so that both also
    // cover what the second file brought.
    if (param_.mergeFileName.GetLength() > 0) group.MergeFile(shell, param_.mergeFileName.GetText());
    if (param_.separateVolumes == 1) SeparateVolumes(group, shell);
    KvFixRunDeleteConstEdgeByName(group, shell, param_.ceDeleteNameList);
    ClearSettingsOfInput(group, shell);
    KvFixRunApplyElemSizeByName(group, shell, param_);
    KvFixRunApplyBLayerByName(group, shell, param_);
    // The exchange-in record's hair reserve blocks the expansion at its
    // positions once the reserve type lands: its tree (rebuilt per pass)
    // goes in place of the null here.
    if (param_.expandBLayer == 1) JdExpandBoundaryLayer(group, shell, nullptr);
    Progress(2);
    if (param_.ceFromFg == 1) group.MakeConstEdgeFromFaceGroup(shell);
    if (param_.ceAddFgBoundary == 1) JdAddConstEdgeOnFaceGroupBoundary(group, shell);
    if (param_.ceAddNonManifold == 1) group.AddConstEdgeAlongNonManifoldEdge(shell);
    // A threshold at or below the tolerance, such as 0, switches this step off. It runs before the
    // scaling, so its length is measured on the unscaled surface.
    if (param_.ceMutuallyNarrowThr > KvTolerance)
        DeleteMutuallyNarrowConstEdges(group, shell, param_.ceMutuallyNarrowThr);
    // Scales when at least one factor differs from 1, so 1, 1, 1 does nothing while 1, 1, 0.001
    // does. Lengths used by the steps further down are compared with the scaled surface.
    if (std::fabs(param_.scale[0] - 1.0) > KvTolerance || std::fabs(param_.scale[1] - 1.0) > KvTolerance ||
        std::fabs(param_.scale[2] - 1.0) > KvTolerance)
        group.ScaleShell(shell, param_.scale);
    std::vector<JdShellFaceGroup> faceGroupMemo;
    // Taken before the repairs because many steps below rebuild the face groups from the const
    // edges. The restore comes after the last such rebuild in this method, which would otherwise
    // undo it.
    if (param_.preserveFg == 1) group.TakeFaceGroupSnapshot(faceGroupMemo, shell);
    Progress(5);
    // Ends the job with the classification as its result; no repair is run and no output is
    // written.
    if (param_.testConstEdgeExist == 1) return KvFixRunClassifyShell(*shell);
    if (param_.cft == 1) CollapseFlatTrianglesInRounds(group, shell, param_.cftAspectThr, param_.cftNormalChangeThr);
    Progress(8);
    if (param_.runRepair == 1) {
        const int repairStart = Now();
        KvPrintf::PrintTo(&log_, "REPAIRSTARTTIME %d\n", repairStart);
        KvFixRunFacetRepair(param_.nThread, group, shell, param_.repair, 1.0);
        const int repairEnd = Now();
        KvPrintf::PrintTo(&log_, "REPAIRENDTIME %d\n", repairEnd);
        KvPrintf::PrintTo(&log_, "REPAIRELAPSEDTIME %d\n", repairEnd - repairStart);
    }
    if (param_.closeSfpHole == 1)
        JdShellCloseSmallFlatHole(group, shell, &param_.sfpHoleDiameter, &param_.sfpHoleFlatness);
    Progress(20);
    if (param_.testSelfIntersection == 1) {
        const int tested =
            TestSelfIntersection(group, shell, param_.selfIntersectionFileName.GetText(), param_.nThread);
        // A negative value means that no intersection was found and the job goes on. Otherwise the
        // shell has been cut down to the intersecting polygons, and the later steps must not run
        // on it.
        if (tested >= 0) return tested;
    }
    Progress(30);
    // Comes before the extraction steps, so that it clears the old const edges and not the ones
    // these are about to add.
    if (param_.ceDeleteAll == 1) KvFixRunDeleteAllConstEdges(group, shell);
    if (param_.ceDhaMode != 0) {
        KvPrintf(1, "Extracting Constrained-Edges by Dihedral Angle Threshold.\n");
        // Mode 0 leaves the step out, mode 1 passes 1, and every other mode passes 0. The crawl
        // step below treats its mode in the same way.
        group.ConstrainEdgeByDihedralAngle(shell, &param_.ceDhaAngle, param_.ceDhaMode == 1 ? 1 : 0);
        group.ReconstructFaceGroup(shell);
    }
    if (param_.ceVhist == 1) {
        KvPrintf(1, "Extracting Constrained-Edges by Normal Histogram.\n");
        group.MakeConstEdgeByNormalHistogram(shell, param_.ceVhistNumDirection);
        group.ReconstructFaceGroup(shell);
    }
    if (param_.ceCrawlMode != 0) CrawlConstEdges(group, shell);
    Progress(50);
    // The loaded shell stays in the group; a file that does not load is skipped.
    if (param_.ceExtSrf == 1)
        if (JdShellHandle other = group.LoadGeneral(param_.ceExtSrfFileName.GetText()))
            group.ImportConstEdgeFromShell(shell, other);
    Progress(52);
    if (param_.ceAddByCylinder == 1) {
        KvPrintf(1, "Adding Constrained-Edges by Cylinder Detection.\n");
        group.AddConstEdgeByCylinder(shell, &param_.ceCrawlStepAngle, &param_.ceCrawlSharpAngle, &kTwistAngle,
                                     &kMinArcAngle, param_.nThread);
        SplitCylinderConstEdges(group, shell);
        group.ReconstructFaceGroup(shell);
    }
    Progress(65);
    if (param_.ceReconsider == 1) {
        JdReconsiderConstEdge(group, shell, std::numbers::pi);
        if (param_.reFaceGroup == 1) group.ReconstructFaceGroup(shell);
    }
    Progress(67);
    if (param_.filletSlayer == 1) SlayFillets(group, shell);
    Progress(72);
    if (param_.ceFilter == 1) FilterConstEdges(group, shell);
    if (param_.ceFilterA == 1 || param_.ceFilterB == 1) {
        // The second round works on what the first one left: merging narrow face groups removes
        // const edges, and that can change which of the others are staggered.
        for (int round = 0; round < 2; ++round) {
            if (param_.ceFilterA == 1) {
                KvPrintf("CeFilterA %lf\n", param_.ceFilterALength);
                for (KvShellConstEdgeHandle ce : JdSelectStaggeredConstEdge(*shell, param_.ceFilterALength))
                    JdRemoveStaggeredConstEdge(group, shell, ce);
            }
            if (param_.ceFilterB == 1) FilterNarrowFaceGroups(group, shell);
        }
    }
    Progress(75);
    if (param_.ceDelShortHair == 1) KvFixRunDeleteShortHair(group, shell, param_.ceShortHairLength);
    if (param_.ceReconsider == 1) JdReconsiderConstEdge(group, shell, std::numbers::pi);
    if (param_.delUnusedCe == 1) DeleteUnusedConstEdges(group, *shell);
    if (param_.ceFixUnused == 1) JdDeleteUnusedConstEdgeVertex(group, shell);
    if (param_.ceRegroupByName == 1) JdRegroupConstEdgeByName(group, shell);
    Progress(77);
    if (param_.reFaceGroup == 1) group.ReconstructFaceGroup(shell);
    if (param_.ceAddByCylinderFg == 1) {
        group.AddConstEdgeByFaceGroupCylinder(shell, &kMinArcAngle);
        SplitCylinderConstEdges(group, shell);
    }
    if (param_.repairRangeFileName.GetLength() > 0) RepairInRanges(group, shell);
    // Follows the local repairs, so that polygons added when those fill holes are triangulated
    // too.
    if (param_.triangulate == 1) group.TriangulateAllPolygons(shell);
    // Uses the pairs that SlayFillets stored. Type 2 only opens the outer boundaries of the
    // fillets and gets no such setting.
    if (param_.filletSlayer == 1 && param_.filletSlayerType2 == 0)
        JdMarkFilletFaceGroupNoBubble(group, shell, fillets_);
    if (param_.ceGroupAngleThr == 1) JdReconsiderConstEdge(group, shell, param_.ceGroupAngle);
    if (param_.preserveFg == 1) group.RestoreFaceGroupSnapshot(shell, faceGroupMemo);
    if (param_.collapseHalfColumn == 1) JdCollapseHalfColumn(group, shell, param_.halfColumnEdgeLength);
    Progress(90);
    if (param_.ceSplitTangle == 1) JdSplitTanglingConstEdge(group, shell);
    if (param_.ceSplitLoop == 1) JdSplitConstEdgeLoop(group, shell);
    Progress(98);
    if (param_.invert == 1) KvFixRunInvertShell(group, shell);
    if (param_.cfdInvert == 1) KvFixRunInvertShell(group, shell);
    if (param_.finalCleanUp == 1) {
        // Const edges first: a vertex held only by an unused const edge becomes unused itself once
        // that is deleted, and the vertex clean-up can then take it.
        DeleteUnusedConstEdges(group, *shell);
        int count = 0;
        group.DeleteUnusedVertex(shell, count);
    }
    // Applied last, so that the settings reach the const edges and face groups as they will be
    // written.
    KvFixRunApplyGlobalAttributes(group, shell, param_);
    KvFixRunApplyBLayerToAllFaceGroup(group, shell, param_);
    return WriteOutputs(group, *shell);
}

// "-cecrawl", "-cecrawl_add": feature lines found by crawling, timed in the log.
void FixRun::CrawlConstEdges(JdShellGroup& group, JdShellHandle shell) {
    const int start = Now();
    KvPrintf::PrintTo(&log_, "CRAWLSTARTTIME %d\n", start);
    KvPrintf(1, "Extracting Constrained-Edges by Polygon Crawling.\n");
    group.ConstrainEdgeByCrawling(shell, &param_.ceCrawlStepAngle, &param_.ceCrawlSharpAngle, &kTwistAngle,
                                  &kMinArcAngle, &param_.ceCrawlCurvatureRatio, param_.ceCrawlMode == 1 ? 1 : 0,
                                  param_.nThread, 1);
    group.ReconstructFaceGroup(shell);
    const int end = Now();
    KvPrintf::PrintTo(&log_, "CRAWLENDTIME %d\n", end);
    KvPrintf::PrintTo(&log_, "CRAWLELAPSEDTIME %d\n", end - start);
}

// "-filletslayer", "-filletslayer2": the fillet pairs over a lattice of
// about the given number of cells, their const edges removed.
void FixRun::SlayFillets(JdShellGroup& group, JdShellHandle shell) {
    KvShell& shl = shell->shl;
    // Without polygons there is no surface to search, and the box and cell sizes below would have
    // no meaning.
    if (shl.GetNumPolygon() == 0) return;
    KvVec3 lo, hi;
    shl.GetBoundingBox(lo, hi);
    const int64_t nCell = param_.filletSlayerNumCell > 0 ? param_.filletSlayerNumCell : 125000;
    // A flat shell has no extent along an axis: give it a sliver so that the
    // cell edge stays positive.
    const KvVec3 d = hi - lo;
    const double largest = std::max({d.x, d.y, d.z, KvTolerance});
    double e[3] = {d.x, d.y, d.z};
    // Each side is raised to at least a thousandth of the largest. A flat 10 by 10 by 0 shell gets
    // a third side of 0.01, hence a volume of 1 and, with 125000 cells, a cell edge of 0.02: about
    // 500 by 500 by 1 cells. KvTolerance covers a box with no extent at all.
    for (double& x : e) x = std::max(x, 1e-3 * largest);
    // The edge of a cube whose volume is the box volume divided by the number of cells. A box of
    // 100 by 50 by 25 with 125000 cells gives an edge of 1 and, with the extra cell added per axis
    // below, 101 by 51 by 26 cells.
    const double cell = std::cbrt(e[0] * e[1] * e[2] / static_cast<double>(nCell));
    KvShellLattice lattice(1);
    lattice.DisablePolygonToCellTable();
    lattice.SetDomain(&shl, static_cast<int64_t>(e[0] / cell) + 1, static_cast<int64_t>(e[1] / cell) + 1,
                      static_cast<int64_t>(e[2] / cell) + 1);
    // The flags are first set per polygon and then made uniform per region. Without this option
    // the pair search uses the fillet flags that the polygons already carry.
    if (param_.mkFillet == 1) {
        JdMarkRemovableFillet(group, shell, lattice);
        JdUnifyFilletFlagByRegion(group, shell);
    }
    JdFindFilletPairs(fillets_, shl, lattice);
    if (param_.filletSlayerType2 == 1)
        JdSlayFillet2(group, shell, fillets_);
    else
        JdSlayFillet(group, shell, fillets_);
    // The const edges between the fillets and their surroundings have changed, so the face groups
    // are formed again to match.
    group.ReconstructFaceGroup(shell);
}

// "-cefilterb": face groups made mostly of narrow strips between close
// const edges are merged into their neighbours.
void FixRun::FilterNarrowFaceGroups(JdShellGroup& group, JdShellHandle shell) {
    KvPrintf("CeFilterB %lf\n", param_.ceFilterBWidth);
    JdShellNarrowRegionInfo info;
    KvArray<JdShellFaceGroupHandle> narrow;
    // The search reads what the marking stored in info, so it runs only if the marking succeeded.
    // If either fails the face groups are left as they are.
    if (!JdMarkNarrowRegion(info, group, shell, param_.ceFilterBWidth) ||
        !JdFindNarrowFaceGroup(narrow, info, group, shell))
        return;
    std::printf("%d face groups are marked as narrow.\n", static_cast<int>(narrow.GetN()));
    const int result = JdRemoveNarrowFaceGroup(group, shell, narrow.GetN(), narrow.GetArray());
    std::printf("Res=%d\n", result);
}

// "-repairrange": the five local repairs over the boxes of the range file,
// each box the shell's bounding box narrowed on one axis.
void FixRun::RepairInRanges(JdShellGroup& group, JdShellHandle shell) {
    KvVec3 lo, hi;
    shell->shl.GetBoundingBox(lo, hi);
    KvArray<KvVec3> corners;
    if (!KvFixRunReadRangeFile(corners, param_.repairRangeFileName.GetText(), lo, hi)) return;
    // The corners come in pairs, the low corner of box i at index 2i and the high one at 2i + 1,
    // so six corners make three boxes.
    const int n = static_cast<int>(corners.GetN() / 2);
    const KvVec3* box = corners.GetArray();
    // The deletions come before the hole closing, so that gaps they open inside the boxes can
    // still be filled. The boxes are not recomputed between the repairs.
    JdShellDeletePartiallyNonManifoldPolygonInRange(group, shell, n, box);
    JdShellDeleteSmallPieceInRange(group, shell, 10, n, box);
    JdShellCloseHoleInRange(group, shell, n, box);
    JdShellDeleteAndFillInRange(group, shell, n, box);
    const double stitchAngle = 3.0 * std::numbers::pi / 180.0;
    JdShellStitchInRange(group, shell, &stitchAngle, n, box);
}

// "-dontusesizeinsrf" and "-dontuseblayerinsrf": the sizes and layers the
// input brought are dropped before the per-name settings apply.
void FixRun::ClearSettingsOfInput(JdShellGroup& group, JdShellHandle shell) {
    if (param_.dontUseSizeInSrf == 1) {
        for (JdShellFaceGroupHandle fg = shell->FindNextFaceGroup(nullptr); fg; fg = shell->FindNextFaceGroup(fg))
            group.SetFaceGroupElemSize(shell, fg, 0.0);
        for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce))
            group.SetConstEdgeElemSize(shell, ce, 0.0);
    }
    if (param_.dontUseBLayerInSrf == 1) {
        // Both layer counts are 0, so no value is read as a layer; the variable only gives the two
        // pointers something valid to point at.
        const double zero = 0.0;
        for (JdShellFaceGroupHandle fg = shell->FindNextFaceGroup(nullptr); fg; fg = shell->FindNextFaceGroup(fg))
            group.SetFgFluidLayerInfo(shell, fg, 0, &zero, 0, &zero);
    }
}

// "-separatevolumes": every volume as VOL%05d.srf (k counting every
// volume) beside the output file, or beside the input without one. A file
// of that name already there is not overwritten.
void FixRun::SeparateVolumes(JdShellGroup& group, JdShellHandle shell) {
    KvString folder, file;
    // Only the folder of this path is used. Without an output file, for instance when the result
    // goes back in memory, the volumes land beside the input.
    const KvString& beside = param_.outFileName.GetLength() > 0 ? param_.outFileName : param_.inFileName;
    beside.SeparatePathFile(folder, file);
    int k = 0;
    for (JdShellVolumeHandle v = shell->FindNextVolume(nullptr); v; v = shell->FindNextVolume(v), ++k) {
        JdShellHandle piece = JdExtractVolumeAsShell(group, shell, v);
        // The number still advances, so if the second of three volumes cannot be extracted the
        // files are VOL00000.srf and VOL00002.srf.
        if (!piece) continue;
        KvString name;
        name.Printf("%sVOL%05d.srf", folder.GetText(), k);
        if (KvPathExists(name.GetText())) {
            KvErrorPrintf("%s exists and is not overwritten.\n", name.GetText());
            // The error is remembered and the loop continues, so one name already taken does not
            // keep the other volumes from being written.
            separateResult_ = KV_ERR_WRITE;
        } else if (piece->SaveSrf(name.GetText()) != 1) {
            KvErrorPrintf("Cannot write %s.\n", name.GetText());
            separateResult_ = KV_ERR_WRITE;
        }
        // Each piece leaves the group as soon as it is saved, so no more than one extracted volume
        // is held at a time.
        group.DeleteShell(piece, 1);
    }
}

int FixRun::WriteOutputs(JdShellGroup& group, JdShell& shell) {
    int result = separateResult_;
    // A failed file is reported and sets the result, but the remaining outputs are still
    // attempted. A later success does not clear the error.
    auto written = [&](int ok, const char* name) {
        if (ok == 1) return;
        KvErrorPrintf("Cannot write %s.\n", name);
        result = KV_ERR_WRITE;
    };
    const char* name = param_.outFileName.GetText();
    if (param_.outFileType == KV_FIXRUN_OUT_SRF)
        written(shell.SaveSrf(name), name);
    else if (param_.outFileType == KV_FIXRUN_OUT_STL)
        written(shell.shl.SaveBinStl(name, "FIXRUN"), name);
    else if (param_.outFileType == KV_FIXRUN_OUT_NASTRAN)
        written(shell.SaveNastran(name), name);
    if (param_.cviFileName.GetLength() > 0)
        written(KvSaveShellCurvatureFile(param_.cviFileName.GetText(), shell.shl, param_.ceCrawlSharpAngle,
                                         param_.ceCrawlStepAngle, &shell.constEdge),
                param_.cviFileName.GetText());
    if (param_.memOut == 1 && out_ && out_->IsGiven()) shell.ExportToKvShell(*out_->shell, *out_->shlExtInfo);
    if (param_.hgcFileName.GetLength() > 0) written(shell.SaveHgc(param_.hgcFileName.GetText()), param_.hgcFileName.GetText());
    // This output changes the shell, cutting polygons and replacing the face groups, so it comes
    // after the main file, the curvature file and the export to memory, which must show the shell
    // as the repairs left it.
    if (param_.unvMeshFileName.GetLength() > 0) {
        // The scratch carries the face group of each polygon across the triangulation, and the
        // groups are made again from it afterwards.
        group.MarkPolygonsByFaceGroup(&shell);
        for (KvShellPolygonHandle p = shell.shl.FindNextPolygon(nullptr), next = nullptr; p; p = next) {
            // The successor is fetched first, because triangulating p can take it out of the
            // shell.
            next = shell.shl.FindNextPolygon(p);
            const int64_t n = shell.shl.GetNumVertexOfPolygon(p);
            // Triangles and quadrilaterals are kept as they are; a polygon with five corners, for
            // example, is cut into triangles.
            if (n != 3 && n != 4) group.TriangulatePolygon(&shell, p);
        }
        group.MakeFaceGroupFromPolygonScratch(&shell);
        written(shell.SaveUnv(param_.unvMeshFileName.GetText()), param_.unvMeshFileName.GetText());
    }
    if (param_.unvFaceGroupFileName.GetLength() > 0)
        written(shell.SaveUnvFaceGroup(param_.unvFaceGroupFileName.GetText()), param_.unvFaceGroupFileName.GetText());
    if (param_.logFileName.GetLength() > 0) {
        // Taken after the outputs, so that the elapsed time includes writing them.
        const int end = Now();
        KvPrintf::PrintTo(&log_, "ENDTIME %d\n", end);
        KvPrintf::PrintTo(&log_, "ELAPSEDTIME %d // Total Elapsed Time\n", end - start_);
        KvPrintf("Overall %d seconds (including File IO, pre-process, etc.)\n", end - start_);
        log_.Close();
    }
    Progress(100);
    return result;
}

}  // namespace

// Leaves the item pools as they are, so a caller that uses this entry directly has to see to them
// itself.
int KvFixRun(int argc, const char* const* argv, KvDataExchange* in, KvDataExchange* out,
             KvBubbleInterrupt* interrupt) {
    FixRun run(in, out, interrupt);
    return run.Run(argc, argv);
}

int KvFixRunMain(int argc, const char* const* argv, KvDataExchange* in, KvDataExchange* out,
                 KvBubbleInterrupt* interrupt) {
    const int result = KvFixRun(argc, argv, in, out, interrupt);
    // By now KvFixRun has returned and its FixRun object, shell group and fillet list are
    // destroyed, so no live item of this job is left in the pools.
    JdShellResetItemPools();
    return result;
}

int KvFixRunMain(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                 KvBubbleInterrupt* interrupt) {
    KvArray<const char*, 1> words;
    // Only pointers to the texts are stored. The strings belong to the caller and stay in place
    // until the call below returns.
    for (int i = 0; i < argc; ++i) words.Append(argv[i].GetText());
    return KvFixRunMain(argc, words.GetArray(), in, out, interrupt);
}

int KvFixRunReadRangeFile(KvArray<KvVec3>& corners, const char* path, const KvVec3& boxMin, const KvVec3& boxMax) {
    // Emptied before the file is opened, so a failed open returns 0 with no corners from an
    // earlier call left behind.
    corners.Set(0, nullptr);
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return 0;
    KvVec3 lo = boxMin, hi = boxMax;
    // Ranges that come before the first AXS line apply to axis 0.
    int axis = 0;
    KvString line;
    KvArray<KvString, 8> words;
    auto skip = [&](int64_t number, const char* why) {
        KvPrintf("%s, line %lld: %s; the line is skipped.\n", path, static_cast<long long>(number), why);
    };
    // Blank and skipped lines are counted as well, so the number in a message matches the line in
    // the file.
    for (int64_t number = 1; line.Fgets(file); ++number) {
        line.SplitIntoWords(words, " \t", ",");
        if (words.GetN() == 0) continue;
        const char* keyword = words[0].GetText();
        if (std::strcmp(keyword, "AXS") == 0) {
            char* end = nullptr;
            const long value = words.GetN() >= 2 ? std::strtol(words[1].GetText(), &end, 10) : -1;
            // The word count is tested first, because with one word there is no words[1] and end
            // is still null. A text without digits leaves end at its start, and one such as 1x
            // leaves it on the x; both are refused and the axis stays as it was.
            if (words.GetN() < 2 || end == words[1].GetText() || *end != '\0' || value < 0 || value > 2) {
                skip(number, "the axis is not 0, 1 or 2");
                continue;
            }
            axis = static_cast<int>(value);
            std::printf("Axis %d\n", axis);
        } else if (std::strcmp(keyword, "THR") == 0) {
            double a = 0.0, b = 0.0;
            char* endA = nullptr;
            char* endB = nullptr;
            // The numbers are the third and fourth words; the second is not looked at. Both end
            // pointers stay null when words are missing, so the check below must test the count
            // before it reads through them.
            if (words.GetN() >= 4) {
                a = std::strtod(words[2].GetText(), &endA);
                b = std::strtod(words[3].GetText(), &endB);
            }
            // The finite test is needed because strtod accepts inf and nan, and turns a number too
            // large for a double into infinity.
            if (words.GetN() < 4 || *endA != '\0' || *endB != '\0' || endA == words[2].GetText() ||
                endB == words[3].GetText() || !std::isfinite(a) || !std::isfinite(b)) {
                skip(number, "a range needs two finite numbers after THR and one word");
                continue;
            }
            // The two numbers may come in either order: 5 and 2 give a range from 2 to 5.
            lo[axis] = std::min(a, b);
            hi[axis] = std::max(a, b);
            corners.Append(lo);
            corners.Append(hi);
            // Copied into a string of its own, so that the second Txt call in the print below
            // cannot disturb the first text.
            const std::string from = lo.Txt("%10.6lf %10.6lf %10.6lf");
            std::printf("Range %s %s\n", from.c_str(), hi.Txt("%10.6lf %10.6lf %10.6lf"));
        }
    }
    std::fclose(file);
    // The result says only that the file could be opened. A file without a usable range also gives
    // 1, with corners left empty.
    return 1;
}
