/*
 * Runs the bubble-packing stage from command words to written surface. The entry functions at the
 * end parse the words, open the log and build one run object around a store. That object loads the
 * shell, makes the size field, packs edges, faces and interior in turn, remeshes, checks and
 * writes. The store carries shell and bubbles from step to step, so the steps depend on the order
 * in which Run calls them. A failure leaves either as a returned code or through
 * KvExitWithErrorCode, depending on the step.
 */
#include "bubble/pack_run_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "bubble/pack_run_files.h"
#include "bubble/pack_run_parameter.h"
#include "bubble/pack_run_steps.h"
#include "bubble/raw_print.h"
#include "bubble/store.h"
#include "driver/data_exchange.h"
#include "field/graded_field_grid.h"
#include "field/scalar_fields.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/exception.h"
#include "foundation/file_name.h"
#include "foundation/interrupt.h"
#include "foundation/log_file.h"
#include "foundation/printf.h"
#include "foundation/process_info.h"
#include "shell/ext_info.h"
#include "shell/srm.h"
#include "shelltools/constedge/shl_file.h"

namespace {

// Whole seconds, so a step that takes less than one second can be logged with an elapsed time of
// 0.
int Now() { return static_cast<int>(std::time(nullptr)); }

// The run's size field, deleted at the end unless it belongs to an exchange
// record (taken from the exchange-in or handed to the exchange-out).
class FieldHolder {
public:
    KvTensorField* field = nullptr;
    // Set when the field is the very object in the exchange-in's slot; Replace clears it, because
    // a replacement belongs to the run.
    bool fromExchange = false;
    // Set once the pointer has been stored in the exchange-out; from then on the receiver owns the
    // field.
    bool toExchange = false;

    FieldHolder() = default;
    // A copy would hold the same pointer, and both destructors would delete it.
    FieldHolder(const FieldHolder&) = delete;
    FieldHolder& operator=(const FieldHolder&) = delete;
    ~FieldHolder() { Release(); }

    // Takes a field a step returned; the one it replaces goes unless shared.
    void Replace(KvTensorField* next) {
        // A step may hand back the field it was given; deleting that one would leave the holder
        // with a dangling pointer.
        if (next == field) return;
        // The test leaves toExchange out, so all replacing has to be done before the field is
        // handed to the exchange-out, as ModifyField does. A null from a step is stored like any
        // other pointer and is caught there.
        if (!fromExchange) delete field;
        field = next;
        fromExchange = false;
    }
    // Deleting null does nothing, so this also works before a field has been made and when called
    // twice.
    void Release() {
        if (!fromExchange && !toExchange) delete field;
        field = nullptr;
    }
};

// One pass of the stage over a store it does not own. Store, parameters and exchange records are
// kept as references or pointers and must outlive the object; the interrupt and both exchange
// records may be null and are tested before use.
class PackRun {
public:
    PackRun(KvBubbleStore& store, const KvPackRunParameter& param, KvDataExchange* in, KvDataExchange* out,
            KvBubbleInterrupt* interrupt)
        : store_(store),
          ops_(store),
          param_(param),
          in_(in),
          out_(out),
          interrupt_(interrupt),
          log_(KvGetBubbleLogFile()) {}

    int Run();

private:
    // The format string is argument 2 because the hidden object pointer counts as argument 1.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Progress(int percent, bool check = true);
    void LogElapsed(const char* end, const char* elapsed, int since);
    int LoadInput();
    void ReportInput();
    void LoadAttractor();
    void MakeField();
    void ModifyField();
    void EstimateMemory(int stage, int64_t nBubble);
    void SendMemoryUsage(int stage, int64_t megabytes);
    [[noreturn]] void ForcedTermination(const char* message);
    void DebugStop(int point);
    void Pack();
    void Adjacency();
    void EndOfEdgeMode();
    bool EndOfFaceMode();
    void AddConstraints();
    void ImportConstEdgeFile();
    void AfterPacking();
    int CheckVertices();
    void Report();
    void MakeQuadDominantSurface();
    void FitToInput();
    int Output();
    int WriteSurfaceFile();
    int WriteUniversalFiles();
    void Iterate(int mode, int iteration, int count);
    void DeleteTooCloseToBoundary(int mode);
    bool OutputRequested() const;
    void CheckWritten(const KvString& name, int written);

    KvBubbleStore& store_;
    // Wraps the same store as store_, for the packing functions that take the operations
    // interface; a change through one is seen through the other.
    KvPackRunStoreForwarder ops_;
    const KvPackRunParameter& param_;
    KvDataExchange* in_;
    KvDataExchange* out_;
    KvBubbleInterrupt* interrupt_;
    KvBubbleLogFile& log_;
    FieldHolder field_;
    // Set after the first progress report; the total elapsed time counts from here.
    int start_ = 0;
    bool tofu_ = false;
    int fileResult_ = 0;  // 35003 once a named bubble file could not be written
};

void PackRun::Log(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    KvPrintf::VPrintTo(&log_, format, ap);
    va_end(ap);
}

// The progress line is printed even without an interrupt object. With check false the call reports
// but does not stop the run, which matters at 100 percent, when the output has already been
// written.
void PackRun::Progress(int percent, bool check) {
    KvPrintf("@@@Module Progress %d\n", percent);
    if (!interrupt_) return;
    interrupt_->ShowProgress("BUB", percent);
    if (check) KvExitIfInterrupted(interrupt_);
}

// Both formats take one int. The clock is read once, so the end time and the elapsed time in the
// log agree.
void PackRun::LogElapsed(const char* end, const char* elapsed, int since) {
    const int now = Now();
    Log(end, now);
    Log(elapsed, now - since);
}

// Only the mesh results count here: the exchange, the surface file and the three universal files.
// A named EBI, BIF or normals file does not make this true.
bool PackRun::OutputRequested() const {
    return param_.memOut == 1 || param_.outFileName.GetLength() > 0 || param_.unvMeshFileName.GetLength() > 0 ||
           param_.unvFaceGroupFileName.GetLength() > 0 || param_.unvDiameterFileName.GetLength() > 0;
}

// A named bubble file that could not be written fails the run.
void PackRun::CheckWritten(const KvString& name, int written) {
    // The failure is remembered instead of ending the run, so the remaining files are still tried;
    // Run returns the code at the end.
    if (written == 1) return;
    KvErrorPrintf("Cannot write %s.\n", name.GetText());
    fileResult_ = KV_ERR_WRITE;
}

int PackRun::LoadInput() {
    const int begin = Now();
    Log("FREADSTARTTIME %d\n", begin);
    const char* name = param_.inFileName.GetText();
    KvPrintf("Loading %s\n", name);
    if (store_.LoadGeneral(name, param_.bubbleType, param_.renormal) == 1) {
        LogElapsed("FREADENDTIME %d\n", "FREADELAPSEDTIME %d // Elapsed Time for Reading File\n", begin);
        return 0;
    }
    KvPrintf("Cannot open the file.\n");
    // The loader gives one kind of failure, so the file's existence decides between the two codes:
    // a file that is there but did not load is an input error.
    if (KvFileExist(name)) {
        Log("ERROR %d \"Error in Data File.\"\n", KV_ERR_INPUT);
        return KV_ERR_INPUT;
    }
    Log("ERROR %d \"File Not Found.\"\n", KV_ERR_FILE_NOT_FOUND);
    return KV_ERR_FILE_NOT_FOUND;
}

// Numbers of a list, 16 to a line after the keyword.
class LogList {
public:
    LogList(KvPrintf* log, const char* keyword) : log_(log), keyword_(keyword) {}
    void Add(int64_t n) {
        // The keyword opens the list and is repeated on a new line before the 17th, 33rd and so on
        // number. Nothing ends the last line; the caller writes that newline.
        if (count_ % 16 == 0) KvPrintf::PrintTo(log_, "%s%s", count_ > 0 ? "\n" : "", keyword_);
        KvPrintf::PrintTo(log_, " %lld", static_cast<long long>(n));
        ++count_;
    }
    // Lets the caller tell whether a line was begun and needs its newline.
    int64_t Count() const { return count_; }

private:
    KvPrintf* log_;
    const char* keyword_;
    int64_t count_ = 0;
};

void PackRun::ReportInput() {
    const KvShell& shell = store_.shell;
    Log("INPUTNVTX %lld\n", static_cast<long long>(shell.GetNumVertex()));
    Log("INPUTNPLG %lld\n", static_cast<long long>(shell.GetNumPolygon()));
    // Listed are polygons whose normal is shorter than KvTolerance, by their position in the walk
    // from 0. The index advances for good polygons too: if the fourth one alone is bad, the line
    // reads "BADPLG 3".
    LogList bad(&log_, "BADPLG");
    int64_t i = 0;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p), ++i)
        if (shell.GetNormalOfPolygon(p).Length() < KvTolerance) bad.Add(i);
    Log("\n");
}

void PackRun::MakeField() {
    // The curvature's sized points go into a copy of the settings: the rest
    // of the run reads the options as given.
    KvTensorFieldSetting setting = param_.sizingSetting;
    // A failed curvature estimate prints a message and does not end the run.
    if (param_.curvatureRefineDirect == 1) {
        if (KvPackRunFillCurvatureTable(&store_) != KVOK) KvPrintf("Cannot estimate the input's curvature.\n");
        KvPackRunRefineByCurvature(param_, &store_, setting);
    }
    KvTensorField* made = KvPackRunMakeTensorField(&store_, param_, setting, in_);
    if (!made) {
        KvPrintf("Cannot create a tensor field.\n");
        Log("ERROR %d \"Error in Tensor Field\"\n", KV_PACKRUN_NO_FIELD);
        KvExitWithErrorCode(KV_PACKRUN_NO_FIELD, "");
    }
    field_.field = made;
    // Pointer equality decides ownership: only a field that is the exchange's own object is spared
    // from deletion. This has to be set before ModifyField starts replacing fields.
    field_.fromExchange = in_ && in_->tensorFieldSlot && *in_->tensorFieldSlot == made;
    store_.SetTensorFieldFileName(param_.tensorFieldSource.GetText());
    // A scale of 1, within KvTolerance, leaves the field untouched.
    if (std::fabs(param_.tfdScale - 1.0) > KvTolerance) field_.field->MultiplySize(param_.tfdScale);
}

void PackRun::ModifyField() {
    if (param_.scaleByIntersection == 1) {
        KvShell cut;
        // A file that does not load leaves the sizes as they are, without a message from here.
        if (cut.LoadSrf(param_.intersectionFileName.GetText(), nullptr, nullptr) == 1) {
            KvPrintf("Resizing for reducing self-intersections.\n");
            // Sizes held on vertices can be scaled in place. Any other field is first resampled
            // into a grid, which then takes the old field's place.
            if (field_.field->GetFieldType() == KV_FIELD_SIZE_ON_VERTEX) {
                KvPrintf("Size On Vertex\n");
                static_cast<KvSizeOnVertex*>(field_.field)
                    ->ScaleByIntersection(&store_.shell, &cut, param_.intersectionFactor);
            } else {
                field_.Replace(KvPackRunResample(&store_, field_.field, 1));
                // The cast has no run-time check; it relies on the resampling having returned a
                // KvGradedFieldGrid.
                static_cast<KvGradedFieldGrid*>(field_.field)->ScaleByIntersection(&cut, param_.intersectionFactor);
            }
        }
    }
    Progress(4);
    if (param_.adjustTfd == 1)
        field_.Replace(
            KvPackRunAdjustFieldOrientation(field_.field, &store_, param_.tfdCells, param_.nThread));
    // The boxes are applied in list order, each to the field the one before it returned, so where
    // boxes overlap their order can matter.
    for (const KvTensorFieldDirectionBox& box : param_.sizingSetting.directionBox)
        field_.Replace(KvPackRunApplyUdaBox(field_.field, box.min, box.max, box.direction, box.scaling, &store_,
                                            param_.tfdCells));
    // Catches a null that one of the replacing steps above returned, since later steps use the
    // field without a test.
    if (!field_.field) {
        KvPrintf("Cannot create a tensor field.\n");
        Log("ERROR %d \"Error in Tensor Field\"\n", KV_PACKRUN_NO_FIELD);
        KvExitWithErrorCode(KV_PACKRUN_NO_FIELD, "");
    }
    Progress(6);
    // Saved and handed out after all the replacing, but before Run multiplies the sizes by 1.3 for
    // the packing.
    KvPackRunSaveField(field_.field, &store_, param_);
    if (param_.memOutTfd == 1 && out_ && out_->tensorFieldSlot) {
        *out_->tensorFieldSlot = field_.field;
        field_.toExchange = true;
    }
}

// The log lines come before the log is closed, and the console messages after it, because this
// call does not return.
[[noreturn]] void PackRun::ForcedTermination(const char* message) {
    Log("* Forced termination.\n");
    Log("ERROR %d \"Out of Memory.\"\n", KV_ERR_MEMORY);
    log_.Close();
    KvPrintf("%s", message);
    KvPrintf("ERROR %d \"Out of Memory.\"\n", KV_ERR_MEMORY);
    KvPrintf("\n@@@Error Out of Memory\n");
    KvExitWithErrorCode(KV_ERR_MEMORY, "");
}

// The caller's descriptor gets "stage megabytes" and answers with one line:
// 0 lets the run go on, anything else stops it. A descriptor that cannot be
// written or read takes no part.
void PackRun::SendMemoryUsage(int stage, int64_t megabytes) {
    const int fd = param_.callerWindow;
    // Besides negative values, 0 is refused, which is standard input. The fcntl call fails for a
    // descriptor that is not open, so a stale number is ignored rather than written to.
    if (fd <= 0 || ::fcntl(fd, F_GETFD) < 0) return;
    Log("*Sending Memory Usage to the caller process.(%d)\n", stage);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%d %lld\n", stage, static_cast<long long>(megabytes));
    // The line is sent in one write; a short write is treated like a failed one, and no answer is
    // waited for.
    if (::write(fd, line, static_cast<size_t>(n)) != n) return;
    std::string reply;
    // Reads one byte at a time up to the newline, end of file, an error or 64 characters, so that
    // nothing beyond the answer is consumed. On a blocking descriptor the run waits here for the
    // caller.
    char c = 0;
    while (reply.size() < 64 && ::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
    char* end = nullptr;
    const long answer = std::strtol(reply.c_str(), &end, 10);
    // An answer without a leading number leaves end at the start of the text and lets the run go
    // on, as "0" does; "1" or "-1" stops it.
    if (end == reply.c_str() || answer == 0) return;
    Log("*Received termination signal.\n");
    Log("ERROR %d \"Out of Memory.\"\n", KV_ERR_MEMORY);
    log_.Close();
    KvPrintf("\n@@@Error Out of Memory\n");
    KvExitWithErrorCode(KV_ERR_MEMORY, "");
}

// Called twice with a stage number: 0 before packing, from the estimated counts, and 1 after the
// edges, from the bubbles present.
void PackRun::EstimateMemory(int stage, int64_t nBubble) {
    const int64_t megabytes = KvPackRunEstimateMemory(nBubble);
    if (stage == 0)
        Log("ESTMEM %lld     // Estimated memory usage (MB).\n", static_cast<long long>(megabytes));
    else
        Log("ESTMEM %lld(MB) // Estimated memory usage.\n", static_cast<long long>(megabytes));
    // A caller descriptor takes the decision over, and the memStop limit is then not consulted.
    // Otherwise the limit has to be exceeded: with memStop at 774 an estimate of 774 MB goes on
    // and 775 stops. A limit of 0 or less means none.
    if (param_.callerWindow != 0)
        SendMemoryUsage(stage, megabytes);
    else if (param_.memStop > 0 && param_.memStop < megabytes)
        ForcedTermination(stage == 0 ? "* Forced termination - first memory estimation.\n"
                                     : "* Forced termination - second memory estimation.\n");
}

// The points run from 1 to 6 in the order the packing reaches them; 4 to 6 are reached only when
// there are interior iterations.
void PackRun::DebugStop(int point) {
    if (param_.debugStop == point) KvExitWithErrorCode(KV_PACKRUN_DEBUG_STOP, "");
}

// Called after bubbles have been placed, because neighbour lists made earlier do not know the new
// ones. The factor 0.99 is the same as the one the iterations use.
void PackRun::Adjacency() {
    store_.BuildAdjacency(tofu_ ? 1 : 0, param_.bubbleType, 0, param_.nThread);
    store_.RefineAdjacency(0.99, tofu_ ? 1 : 0, 0, param_.nThread);
}

void PackRun::EndOfEdgeMode() {
    DebugStop(2);
    // Without face iterations no face bubbles are inserted, although the face mode itself is still
    // entered.
    if (param_.faceIterations > 0) {
        store_.ApplyTensorFieldAll(field_.field, &param_.edgeBubbleOffset, 1, 1, param_.nThread);
        KvPackRunInsertFaceBubble(ops_, field_.field, param_.bubbleType, param_.overlapCorrection, interrupt_);
        // The insertion ends by applying the field without offsets, so the edge offsets are put
        // back before the adjacency is built on the sizes.
        store_.ApplyTensorFieldAll(field_.field, &param_.edgeBubbleOffset, 1, 1, param_.nThread);
        Adjacency();
    }
    DebugStop(3);
    Log("*Pack on Faces.\n");
    Log("PACKFACESTARTTIME %d\n", Now());
    Log("*Second memory estimation.\n");
    // Ten percent is added to the present count. The multiplication comes first: 1000 bubbles give
    // 11000 / 10 = 1100, while 11 / 10 alone would be 1 in integers.
    EstimateMemory(1, store_.GetNumBubble() * 11 / 10);
    // The face insertion fixed the edge bubbles; for tofu all but the node bubbles are released
    // again.
    if (tofu_) store_.UnfixNonNodeBubble();
}

// false when the rounds end here.
bool PackRun::EndOfFaceMode() {
    if (param_.interiorIterations == 0) return false;
    Log("*Pack Inside Volume.\n");
    Log("PACKINSIDESTARTTIME %d\n", Now());
    // Run prepares the lattice before packing only for remesh mode 1 or tofu, so it is made here
    // for the other cases before the interior is filled.
    store_.PrepareShellLattice(param_.latticeCells);
    if (param_.useSubLattice == 1) store_.PrepareShellSubLattice(param_.latticeCells);
    DebugStop(4);
    KvPackRunInsertInteriorBubble(ops_, field_.field, param_.bubbleType, param_.nThread, interrupt_);
    Adjacency();
    DebugStop(5);
    // The interior insertion fixed face and edge bubbles alike; tofu releases them for the coming
    // iterations.
    if (tofu_) store_.UnfixNonNodeBubble();
    return true;
}

// The edge mode runs without the edge-bubble offsets.
void PackRun::Iterate(int mode, int iteration, int count) {
    // The iteration number passed on counts from 0 within the mode, so population control and the
    // late flag start afresh with each mode.
    KvPackRunIterate(ops_, iteration, field_.field, param_.overlapCorrection,
                     mode == 1 ? nullptr : &param_.edgeBubbleOffset, KvPackRunLateFlag(mode, iteration, count),
                     tofu_ ? 1 : 0, param_.alignmentForce, param_.bubbleType, param_.nThread);
}

void PackRun::DeleteTooCloseToBoundary(int mode) {
    // The callee needs somewhere to put its count; the number is not used here.
    int count = 0;
    ops_.DeleteBubbleTooCloseToTheBoundary(count, field_.field, mode);
}

// Works as a small state machine: mode 0 places the edge bubbles, and modes 1 to 3 iterate on
// edges, faces and interior. Between modes the helpers insert the next kind of bubble, and the
// packing ends after mode 2 if no interior iterations are asked for.
void PackRun::Pack() {
    Progress(10);
    KvBubbleRawPrintf("Start Packing.\n");
    Log("*Start Packing\n");
    const int begin = Now();
    Log("PACKSTARTTIME %d\n", begin);
    // The cast on the first term makes the whole sum 64-bit, so three large counts cannot overflow
    // an int.
    const int64_t total = static_cast<int64_t>(param_.edgeIterations) + param_.faceIterations +
                          param_.interiorIterations;
    // Indexed by mode; the entry for mode 0 is a filler, since that mode leaves the loop body
    // before any iteration.
    const int counts[4] = {0, param_.edgeIterations, param_.faceIterations, param_.interiorIterations};
    static const char* const kModeLine[4] = {"", "Mode 1:Edge Bubbles (%d/%d) %s\n",
                                              "Mode 2:Face Bubbles (%d/%d) %s\n",
                                              "Mode 3:Interior Bubbles (%d/%d) %s\n"};
    int mode = 0, iteration = 0;
    // The 60 added per round spread the packing over the progress range from 10 to 70. With 300
    // iterations in all, round 160 shows 10 + 9600 / 300 = 42.
    for (int64_t k = 0, accumulated = 0;; ++k, accumulated += 60) {
        // An interrupt is noticed here once in 32 rounds. The guard on total keeps the division
        // from being by zero.
        if (k % 32 == 0) Progress(static_cast<int>(10 + accumulated / (total > 0 ? total : 1)));
        if (mode == 0) {
            KvPrintf("Mode 0\n");
            if (param_.edgeIterations > 0) {
                Log("*Pack on Edges.\n");
                Log("PACKEDGESTARTTIME %d\n", Now());
                KvPackRunInsertEdgeBubble(ops_, field_.field, param_.bubbleType, param_.overlapCorrection);
                Adjacency();
                if (tofu_) store_.UnfixNonNodeBubble();
            }
            mode = 1;
            iteration = 0;
            DebugStop(1);
            // The placement round has no iteration of its own, so it goes straight on to the first
            // round of mode 1.
            continue;
        }
        Iterate(mode, iteration, counts[mode]);
        ++iteration;
        // A line appears every 50 iterations and at the end of a mode, even if its count is not a
        // multiple of 50.
        if (iteration % 50 == 0 || iteration >= counts[mode]) {
            KvPrintf(kModeLine[mode], iteration, counts[mode], store_.IsIsotropic() ? "" : "Aniso");
            KvPrintf("  %lld edge  %lld face  %lld free\n", static_cast<long long>(store_.GetNumEdgeBubble()),
                     static_cast<long long>(store_.GetNumFaceBubble()),
                     static_cast<long long>(store_.GetNumFreeBubble()));
        }
        // The test comes after the iteration, so a mode with a count of 0 still makes one pass
        // before the next begins.
        if (iteration < counts[mode]) continue;
        if (mode == 1) {
            EndOfEdgeMode();
        } else if (mode == 2) {
            if (!EndOfFaceMode()) break;
        } else {
            DebugStop(6);
            break;
        }
        // Reached from mode 1, and from mode 2 when the interior is to be packed; the counter
        // restarts for the new mode.
        ++mode;
        iteration = 0;
    }
    Progress(70);
    LogElapsed("PACKENDTIME %d\n", "PACKELAPSEDTIME %d // Elapsed Time for Packing\n", begin);
}

// Const edges the options ask for, before anything is placed on the shell.
// A file that does not load leaves the run without attractors.
void PackRun::LoadAttractor() {
    // Both the option and a file name are needed.
    if (param_.attractor != 1 || param_.attractorFileName.GetLength() == 0) return;
    KvShell shell;
    KvShlExtInfo ext;
    if (!KvShellLoadSrm(shell, ext, param_.attractorFileName.GetText())) return;
    KvVec3 min, max;
    shell.GetBoundingBox(min, max);
    // The attractor store is laid out over the bounding box of the loaded shell before the edges
    // go in, and the flag is set last, so it stays unset when loading fails.
    store_.attractorStore.Create(200000, min, max);
    store_.attractorStore.AddConstEdgeOfShell(shell, ext);
    store_.attractorPresent = 1;
}

void PackRun::AddConstraints() {
    const int continuous = param_.guillotineConstEdge == 1 ? 1 : 0;
    if (param_.guillotineFileName.GetLength() > 0)
        store_.ConstrainGuillotineEdge(param_.guillotineFileName.GetText(), continuous);
    Progress(8);
    // The three boundary options exclude each other in this order: the first one that is on wins.
    // The file of const edges below is independent of them and is added on top.
    if (param_.allBoundary == 1) {
        // The argument is the reverse of continuous: 0 when the guillotine const edge is on,
        // otherwise 1.
        store_.ConstrainAllBoundaryEdge(continuous == 1 ? 0 : 1);
        store_.AddBubbleOnBoundaryNode();
    } else if (param_.autoBoundary == 1) {
        store_.AutoCreateBoundaryEdgeForSurfaceRemesh();
        store_.AutoCreateFaceGroup();
    } else if (param_.constFgBoundary == 1) {
        store_.ConstrainFaceGroupBoundaryEdge();
    }
    if (param_.constEdgeFileName.GetLength() > 0) ImportConstEdgeFile();
}

// The const edges of "-constbyfile", laid onto the boundary as chains of
// node bubbles.
void PackRun::ImportConstEdgeFile() {
    const char* name = param_.constEdgeFileName.GetText();
    const KvFileType type = KvIdentifyFileTypeByExtension(name);
    // SHL and TSHL go through one loader, SRF and SRM through the other; any other extension ends
    // the run as a parameter error.
    const bool faceted = type == KV_FILETYPE_SHL || type == KV_FILETYPE_TSHL;
    if (type != KV_FILETYPE_SRF && type != KV_FILETYPE_SRM && !faceted) {
        KvPrintf("\n@@@Error Parameter\n");
        KvExitWithErrorCode(KV_ERR_PARAMETER, "");
    }
    KvShell shell;
    KvShlExtInfo ext;
    const KVRESULT read = faceted ? KvShellLoadShl(shell, ext, name) : KvShellLoadSrm(shell, ext, name);
    if (read != KVOK) {
        // Going on without the lines would hand back a surface that lacks
        // what was asked for.
        KvErrorPrintf("Cannot read %s.\n", name);
        KvExitWithErrorCode(KvFileExist(name) ? KV_ERR_INPUT : KV_ERR_FILE_NOT_FOUND, "");
    }
    if (param_.guillotineFileName.GetLength() > 0)
        store_.ImportConstEdgeWithGuillotine(shell, ext, 1, param_.guillotineFileName.GetText());
    else
        store_.ImportConstEdgeFromShell(shell, ext, 1, 0, -1e32, 1e32);
}

void PackRun::AfterPacking() {
    // When the guillotine edge is not to be kept as a const edge, its edge bubbles go here, before
    // the EBI file is written and before the remesh.
    if (param_.guillotineFileName.GetLength() > 0 && param_.guillotineConstEdge != 1)
        store_.DeleteEdgeBubbleOnGuillotineThreshold(param_.guillotineFileName.GetText());
    const int begin = Now();
    Log("DECIMSTARTTIME %d\n", begin);
    Progress(75);
    if (param_.outEbiFileName.GetLength() > 0) {
        // Snapping comes before the save, so the EBI file holds the snapped edge bubbles.
        store_.SnapEdgeBubbleToEndVertex();
        CheckWritten(param_.outEbiFileName, KvPackRunSaveEbi(store_, param_.outEbiFileName.GetText()));
    }
    // Recorded before the remesh changes the shell; the normals file written near the end of Run
    // reads these records.
    store_.RecordBoundaryBubbleNormal();
    KvBubbleRawPrintf("Remeshing.\n");
    // A remesh mode of 0 skips the preliminary pass even when it is asked for.
    if (param_.remeshMode != 0 && param_.preRemesh == 1) KvPackRunPreRemesh(ops_);
    KvPackRunRemesh(ops_, param_.remeshMode, param_.remeshRetry, param_.latticeCells, field_.field, param_.nThread);
    Progress(80);
    // The sub-lattice is made for the remeshed shell only if free bubbles exist.
    if (param_.useSubLattice == 1 && store_.GetNumFreeBubble() > 0)
        store_.PrepareShellSubLattice(param_.latticeCells);
    LogElapsed("DECIMENDTIME %d\n", "DECIMELAPSEDTIME %d // Elapsed Time for Decimation\n", begin);
}

// The last three characters of the output name, exactly as listed.
bool ChecksVertices(const KvPackRunParameter& param) {
    // Output to the exchange is checked whatever the file name says.
    if (param.memOut == 1) return true;
    const int64_t n = param.outFileName.GetLength();
    // Keeps the tail pointer below from starting before the text. The comparison takes no account
    // of the dot, and a spelling such as "sRm" is not matched.
    if (n < 3) return false;
    const char* tail = param.outFileName.GetText() + n - 3;
    for (const char* e : {"srm", "SRM", "Srm", "stl", "STL", "Stl"})
        if (std::strcmp(tail, e) == 0) return true;
    return false;
}

// Triangles paired into quads; with "-qdomfilter" the local rewrites raise
// the quad share and the result is fitted back onto the input surface;
// "-quad" then splits every polygon into quads.
void PackRun::MakeQuadDominantSurface() {
    store_.CreateQuadDominantMeshOutOfTriangularMesh();
    const bool allQuad = param_.outputKind == KV_PACKRUN_OUT_ALL_QUAD;
    if (param_.quadFilter == 1) {
        KvPackRunRaiseQuadShare(store_, allQuad ? 1 : 0);
        // The filter changed the polygons, so the boundary structure is rebuilt from the shell
        // before the fitting uses it.
        store_.ConstructBoundaryStructureFromShell(0);
        FitToInput();
    }
    if (allQuad) {
        store_.ConvertQuadDominantToAllQuad();
        store_.ConstructBoundaryStructureFromShell(0);
        if (param_.allQuadFinishing == 1) FitToInput();
    }
    // Runs on all paths, also when neither option was on. The lattices follow the final polygons,
    // because the last deletion near the boundary in Run reads the lattice.
    store_.ConstructBoundaryStructureFromShell(0);
    store_.PrepareShellLattice(param_.latticeCells);
    if (param_.useSubLattice == 1) store_.PrepareShellSubLattice(param_.latticeCells);
}

void PackRun::FitToInput() {
    store_.FitBoundaryToInputFile(store_.GetInputShellFileName().c_str());
    // Node bubbles follow once the fitting has moved their vertices.
    store_.MoveNodeBubbleToVertex();
}

int PackRun::CheckVertices() {
    // For other output types the two deletions below are skipped along with the check.
    if (!ChecksVertices(param_)) return 0;
    int result = 0;
    // Remaining vertices are a warning: each is given a node bubble, the adjacency is made again
    // for them, and the run goes on. The code is returned in the end only if nothing worse
    // happened.
    if (store_.CheckNodeBubbleOnEveryVertex() != KVOK) {
        KvPrintf("!!!Warning!  Some vertices remain undeleted!!!!!\n");
        KvPackRunAddNodeBubbleAtVertex(ops_, field_.field, param_.bubbleType);
        Adjacency();
        result = KV_PACKRUN_VERTEX_REMAINS;
    }
    ops_.DeleteBubbleTooCloseToEachOther();
    if (param_.remeshMode == 1) DeleteTooCloseToBoundary(0);
    return result;
}

void PackRun::Report() {
    Log("NUMBUB %lld\n", static_cast<long long>(store_.GetNumBubble()));
    const KvShell& shell = store_.shell;
    // The same positions from 0 as in ReportInput, but here the closing newline is written only if
    // a polygon was listed.
    LogList nonTriangle(&log_, "NONTRI");
    int64_t i = 0;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p), ++i)
        if (p->payload.vertexList.GetN() != 3) nonTriangle.Add(i);
    if (nonTriangle.Count() > 0) Log("\n");
    i = 0;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v), ++i) {
        const KvBubbleVertex* vertex = store_.shell.GetVertex(v);
        // The loop still advances the index on continue, so the logged number is the vertex's
        // position among all vertices.
        if (vertex && vertex->nodeBubble) continue;
        const KvVec3& p = v->payload.position;
        Log("VTXREMAIN %lld %lf %lf %lf\n", static_cast<long long>(i), p.x, p.y, p.z);
    }
}

// The surface file by the output name's type; 35003 when it cannot be
// written.
int PackRun::WriteSurfaceFile() {
    const char* name = param_.outFileName.GetText();
    const KvFileType type = KvIdentifyFileTypeByExtension(name);
    int ok = 0;
    if (type == KV_FILETYPE_SRF || type == KV_FILETYPE_SRM) {
        KvPrintf("Saving SRM\n");
        Log("*Saving SRM\n");
        // With exchange output the file is made from the exchange's shell, which Output has filled
        // just before, so file and exchange hold the same surface.
        if (param_.memOut == 1 && out_ && out_->IsGiven())
            ok = KvShellSaveSrm(name, *out_->shell, *out_->shlExtInfo) == KVOK ? 1 : 0;
        else
            ok = KvPackRunSaveSrm(store_, name);
    } else if (type == KV_FILETYPE_MS3) {
        KvPrintf("Saving MS3\n");
        Log("*Saving MS3\n");
        ok = KvPackRunSaveMs3(store_, name);
    } else if (type == KV_FILETYPE_STL) {
        KvPrintf("Saving STL\n");
        Log("*Saving STL\n");
        ok = KvPackRunSaveStl(store_, name, 1);
    } else {
        // A name of any other type writes nothing and is not an error.
        return 0;
    }
    if (ok == 1) return 0;
    KvErrorPrintf("Cannot write %s.\n", name);
    return KV_ERR_WRITE;
}

// Every named universal file is tried; 35003 when any cannot be written.
int PackRun::WriteUniversalFiles() {
    struct File {
        // Refers to the name in the run's parameters, which outlive this table.
        const KvString& name;
        const char* logLine;
        int (*write)(KvBubbleStore&, const char*);
    };
    const File files[] = {
        {param_.unvMeshFileName, "*Saving UNV\n", KvPackRunSaveUnvMesh},
        {param_.unvFaceGroupFileName, "*Saving UNV Face Group Info\n", KvPackRunSaveUnvFaceGroup},
        {param_.unvDiameterFileName, "*Saving UNV Bubble Diameters\n", KvPackRunSaveUnvDiameter},
    };
    int result = 0;
    for (const File& f : files) {
        // An unnamed file is skipped, and a failed one does not keep the next from being tried.
        if (f.name.GetLength() == 0) continue;
        Log("%s", f.logLine);
        if (f.write(store_, f.name.GetText()) == 1) continue;
        KvErrorPrintf("Cannot write %s.\n", f.name.GetText());
        result = KV_ERR_WRITE;
    }
    return result;
}

int PackRun::Output() {
    const int begin = Now();
    Log("FWRITESTARTTIME %d\n", begin);
    // The exchange is filled first because the surface file may be saved from it; if that fails,
    // no file is written.
    if (param_.memOut == 1 && out_ && out_->IsGiven() &&
        store_.MakeShellAndShlExtInfo(*out_->shell, *out_->shlExtInfo, 1) != KVOK)
        return KV_ERR_MEMORY_INTERFACE;
    const int surface = WriteSurfaceFile();
    const int universal = WriteUniversalFiles();
    // Both writers have run by now; if both failed, the surface file's code is the one returned.
    const int written = surface != 0 ? surface : universal;
    LogElapsed("FWRITEENDTIME %d\n", "FWRITEELAPSEDTIME %d // Elapsed Time for Writing File\n", begin);
    LogElapsed("ENDTIME %d\n", "ELAPSEDTIME %d // Total Elapsed Time\n", start_);
    KvPrintf("Overall %d seconds (including File IO, pre-process, etc.)\n", Now() - start_);
    Progress(100, false);
    return written;
}

int PackRun::Run() {
    tofu_ = param_.bubbleType == KV_BUBBLE_TOFU;
    KvPrintf("@@@Module Start BUB\n");
    Progress(0);
    start_ = Now();
    Log("STARTTIME %d\n", start_);
    if (param_.memIn == 1) {
        // Asking for memory input without a usable exchange record is an error, not a reason to
        // read the file.
        if (!in_ || !in_->IsGiven()) return KV_ERR_MEMORY_INTERFACE;
        store_.ConstructFromShellAndShlExtInfo(*in_->shell, *in_->shlExtInfo, param_.renormal);
    } else if (const int loaded = LoadInput(); loaded != 0) {
        return loaded;
    }
    int result = 0;
    // A shell without polygons skips field, packing and remesh and goes straight to the checks and
    // the output.
    if (store_.shell.GetNumPolygon() > 0) {
        ReportInput();
        store_.useGeodesic = param_.useGeodesic;
        LoadAttractor();
        Progress(1, false);
        store_.SetGlobalScaling(param_.globalScaling);
        const int fieldBegin = Now();
        Log("TENFILSTARTTIME %d\n", fieldBegin);
        MakeField();
        ModifyField();
        LogElapsed("TENFILENDTIME %d\n", "TENFILELAPSEDTIME %d // Elapsed Time for Creating Tensor Field\n",
                   fieldBegin);
        AddConstraints();
        // These cases need the lattice before packing; it is made after the constraints.
        if (param_.remeshMode == 1 || tofu_) {
            store_.PrepareShellLattice(param_.latticeCells);
            if (param_.useSubLattice == 1) store_.PrepareShellSubLattice(param_.latticeCells);
        }
        // An EBI file that cannot be opened does not stop the run, as the result is not looked at.
        if (param_.inEbiFileName.GetLength() > 0)
            KvPackRunLoadEbi(store_, param_.inEbiFileName.GetText(), param_.bubbleType);
        store_.InspectUnconstrainedConstEdgeIntersection();
        // Holds for the estimates below; each packing iteration sets the flag again from the
        // field.
        store_.SetIsotropic(param_.isotropic);
        Log("*First memory estimation.\n");
        const int64_t edges = store_.EstimateNumEdgeBubble(field_.field, param_.bubbleType);
        const int64_t faces = store_.EstimateNumFaceBubble(field_.field);
        Log("ESTEDGEBUB %lld // Estimated # of edge bubbles\n", static_cast<long long>(edges));
        Log("ESTFACEBUB %lld // Estimated # of face bubbles\n", static_cast<long long>(faces));
        Log("ESTALLBUB %lld  // Estimated total # of bubbles\n", static_cast<long long>(edges + faces));
        EstimateMemory(0, edges + faces);
        store_.CheckEstimatedNodeCount(field_.field, param_.bubbleType, param_.latticeCells);
        store_.CheckMultiLayerNodeCount(param_.sweepRequests);
        // With all three counts at 0 the run ends after the estimates. That gives 0 if no mesh
        // result was asked for and a parameter error otherwise.
        if (param_.edgeIterations == 0 && param_.faceIterations == 0 && param_.interiorIterations == 0) {
            // An output asked for and nothing written would pass an empty
            // surface on as a result.
            if (!OutputRequested()) return 0;
            KvPrintf("Nothing to pack: -e, -f and -i are all 0.\n");
            return KV_ERR_PARAMETER;
        }
        // The user's bubbles go in before the sizes are applied below, so they are covered by that
        // call and by the deletions after it.
        if (param_.bppFileName.GetLength() > 0)
            KvPackRunLoadBpp(store_, param_.bppFileName.GetText(), param_.bubbleType);
        // The factor stays on the field for the rest of the run.
        field_.field->MultiplySize(1.3);
        // Has to follow the multiplication, so the deletions next judge closeness by the enlarged
        // sizes.
        store_.ApplyTensorFieldAll(field_.field, nullptr, 1, 1, param_.nThread);
        DeleteTooCloseToBoundary(1);
        // Both deletions need an output argument; the number is not read.
        uint32_t count = 0;
        ops_.DeleteFaceBubbleTooCloseToEdge(count, field_.field, 1);
        ops_.DeleteEdgeBubbleTooCloseToEdge(count, field_.field, 1);
        store_.DeferShellEdgeRecords();
        Pack();
        // Nothing after the packing moves a bubble, and the remesh holds
        // the store at its peak.
        store_.EndPacking();
        // Written before the remesh. The tracking table has to be built first, since the BIF
        // writer reads those records.
        if (param_.bifFileName.GetLength() > 0) {
            Log("*Saving BIF\n");
            store_.BuildVertexTrackingTable(0);
            CheckWritten(param_.bifFileName, KvPackRunSaveBif(store_, param_.bifFileName.GetText(), field_.field));
            Log("*Done.\n");
        }
        AfterPacking();
    }
    result = CheckVertices();
    Report();
    if (param_.outputKind == KV_PACKRUN_OUT_QUAD_DOMINANT || param_.outputKind == KV_PACKRUN_OUT_ALL_QUAD)
        MakeQuadDominantSurface();
    // The last deletion needs the boundary lattice, which the release frees;
    // written after it, the normals file has a line for each vertex written
    // and in the same order.
    if (param_.interiorIterations > 0) DeleteTooCloseToBoundary(0);
    if (param_.normalFileName.GetLength() > 0)
        CheckWritten(param_.normalFileName, KvPackRunSaveNormal(store_, param_.normalFileName.GetText()));
    store_.ReleaseWorkingMemory();
    const int written = Output();
    // An output failure outranks a bubble file that could not be written, and that outranks the
    // warning about remaining vertices.
    if (written != 0) return written;
    return fileResult_ != 0 ? fileResult_ : result;
}

}  // namespace

// Megabytes, linear in the bubble count with a fixed share of about 40. A million bubbles give
// 7339 + 40.123, cut to 7379; no bubbles give 40.
int64_t KvPackRunEstimateMemory(int64_t nBubble) {
    return static_cast<int64_t>(static_cast<double>(nBubble) * 0.007339 + 34.81 + 5.313);
}

// The store must not be null. No handler is installed and no log is opened here; KvPackRunProcess
// does both before calling this.
int KvPackRun(KvBubbleStore* store, const KvPackRunParameter& param, KvDataExchange* in, KvDataExchange* out,
              KvBubbleInterrupt* interrupt) {
    PackRun run(*store, param, in, out, interrupt);
    return run.Run();
}

int KvPackRunProcess(KvBubbleStore* store, int argc, const char* const* argv, KvDataExchange* in,
                     KvDataExchange* out, KvBubbleInterrupt* interrupt) {
    KvBubbleLogFile& log = KvGetBubbleLogFile();
    // Declared before the scope object that points to it, so it is destroyed after that one. Both
    // are in place before the parameters are read.
    KvBubbleExceptionHandler handler;
    handler.log = &log;
    KvScopedExceptionHandler scoped(&handler);
    KvPackRunParameter param;
    if (param.RecognizeCommandParameter(argc, argv) != 1) {
        // Goes to the error stream because the log file's name is itself a parameter and the log
        // is not open yet.
        std::fputs("Error in command parameter.\n", stderr);
        return KV_ERR_PARAMETER;
    }
    if (param.logFileName.GetLength() > 0) log.Open(param.logFileName.GetText(), param.appendLogFile == 1 ? 1 : 0);
    KvPrintf::PrintTo(&log, "ARGC %d\n", argc);
    for (int i = 0; i < argc; ++i) KvPrintf::PrintTo(&log, "ARGV[%d] %s\n", i, argv[i]);
    KvPrintf::PrintTo(&log, "EXECOMPILED %s\n", __DATE__);
    KvString procInfo;
    KvWriteProcessInfoFile(procInfo, param.procInfoFileName.GetText(), "kvmesh bubble-packing stage");
    const int result = KvPackRun(store, param, in, out, interrupt);
    // An empty name means there is no process-info file to remove.
    if (procInfo.GetLength() > 0) ::unlink(procInfo.GetText());
    return result;
}

int KvPackRunWithNewStore(int argc, const char* const* argv, KvDataExchange* in, KvDataExchange* out,
                          KvBubbleInterrupt* interrupt) {
    // The nothrow form returns null on failure, which becomes an error code instead of an
    // exception.
    auto* store = new (std::nothrow) KvBubbleStore;
    if (!store) return KV_ERR_MEMORY;
    // Cleans up and then deletes the store on every way out of this function, an exception passing
    // through included.
    struct Owner {
        KvBubbleStore* store;
        ~Owner() {
            store->CleanUp();
            delete store;
        }
    } owner{store};
    return KvPackRunProcess(store, argc, argv, in, out, interrupt);
}

int KvPackRunMain(int argc, const char* const* argv, KvDataExchange* in, KvDataExchange* out,
                  KvBubbleInterrupt* interrupt) {
    return KvPackRunWithNewStore(argc, argv, in, out, interrupt);
}

namespace {

// The words point into the caller's strings, which must stay alive and unchanged while the array
// is in use.
KvArray<const char*, 1> ArgumentWords(int argc, const KvString* argv) {
    KvArray<const char*, 1> words;
    for (int i = 0; i < argc; ++i) words.Append(argv[i].GetText());
    return words;
}

}  // namespace

int KvPackRunMain(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                  KvBubbleInterrupt* interrupt) {
    const KvArray<const char*, 1> words = ArgumentWords(argc, argv);
    return KvPackRunWithNewStore(argc, words.GetArray(), in, out, interrupt);
}

// The store stays the caller's: unlike the functions that make their own, this one neither cleans
// it up nor deletes it, so the results can be read from it afterwards.
int KvPackRunWithStore(KvBubbleStore* store, int argc, const KvString* argv, KvDataExchange* in,
                       KvDataExchange* out, KvBubbleInterrupt* interrupt) {
    const KvArray<const char*, 1> words = ArgumentWords(argc, argv);
    return KvPackRunProcess(store, argc, words.GetArray(), in, out, interrupt);
}
