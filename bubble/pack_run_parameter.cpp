/*
 * Turns a list of option words into the settings of one packing run. RecognizeCommandParameter
 * looks each word up in kOptions and calls its handler with a pointer to the words that follow;
 * the handler checks those values, writes them into the record and returns false to have the word
 * rejected. Options sharing a field overwrite one another, so the later one on the command line
 * wins. Parsing stops at the first rejected word and undoes nothing, so after a failure the record
 * keeps what the earlier words set.
 */
#include "bubble/pack_run_parameter.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/interrupt.h"
#include "foundation/printf.h"

namespace {

using Param = KvPackRunParameter;
using Values = const char* const*;
// false: the word is reported as unrecognized.
using Handler = bool (*)(Param&, Values);

// nValue is the number of words after the option that the handler may read. The parser makes sure
// they exist before the call, so handlers index them without checking, and a handler that reads
// further needs a larger count in the table.
struct Option {
    const char* word;
    int nValue;
    Handler handle;
};

// Numbers must be whole words: a value that is no number, or one outside the
// range the field allows, makes the option unrecognized.
bool ReadInt(const char* text, int32_t& out, int64_t lo = INT32_MIN, int64_t hi = INT32_MAX) {
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // "12x" fails because reading stops at the x, an empty word because nothing was read, and
    // 3000000000 because it is beyond the 32-bit default range. On failure out keeps its old
    // value.
    if (end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool ReadReal(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The finite test also rejects numbers too large for a double, which strtod returns as
    // infinity, and the words "inf" and "nan" that strtod accepts.
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Stops at the first bad word, leaving the earlier ones already written to out. Callers therefore
// read into local variables and copy to the record once everything has passed.
bool ReadReals(Values v, int n, double* out) {
    for (int i = 0; i < n; ++i)
        if (!ReadReal(v[i], out[i])) return false;
    return true;
}

bool ReadPoint(Values v, KvVec3& out) {
    double x[3];
    if (!ReadReals(v, 3, x)) return false;
    out = KvVec3(x[0], x[1], x[2]);
    return true;
}

// Takes 24 words, three per corner in order: corner 0 from words 0 to 2, corner 7 from words 21 to
// 23.
bool ReadCorners(Values v, KvVec3 corner[8]) {
    for (int i = 0; i < 8; ++i)
        if (!ReadPoint(v + 3 * i, corner[i])) return false;
    return true;
}

// Field and value are template arguments, so each use is a plain function that fits the table's
// Handler pointer without any stored state.
template <auto Field, int Value>
bool SetTo(Param& p, Values) {
    p.*Field = Value;
    return true;
}

// Keeps the text as given. Whether a named file exists is not looked at here, so a wrong name
// shows up when the run uses it.
template <auto Field>
bool StoreText(Param& p, Values v) {
    return (p.*Field).Set(v[0]) == 1;
}

// Accepts any finite number, zero and negatives included; options with a narrower range need a
// handler of their own.
template <auto Field>
bool StoreReal(Param& p, Values v) {
    return ReadReal(v[0], p.*Field);
}

// Iteration counts and the obsolete retry value: 0 or more.
template <auto Field>
bool StoreCount(Param& p, Values v) {
    return ReadInt(v[0], p.*Field, 0);
}

// Cell counts of the lattices and grids: 1 to 10^8.
template <auto Field>
bool StoreCellCount(Param& p, Values v) {
    return ReadInt(v[0], p.*Field, 1, 100000000);
}

// "-savetfdg name n" (the grid's cell count checked as the other cell
// counts are) and "-savetfd name".
bool SaveField(Param& p, Values v, bool graded) {
    // Starts from the present cell count so that the plain form leaves it alone. The graded form
    // replaces it only after the second word has passed its check.
    int32_t n = p.saveTfdGridCells;
    if (graded && !ReadInt(v[1], n, 1, 100000000)) return false;
    p.saveTfdGridCells = n;
    // The option is stored in one fixed lower-case spelling, however it was typed, so later code
    // can compare it directly.
    return p.saveTfdOption.Set(graded ? "-savetfdg" : "-savetfd") == 1 && p.saveTfdFileName.Set(v[0]) == 1;
}

// A number outside the usable range is not an error here: KvClampThreadCount settles the value
// that is kept.
bool ThreadCount(Param& p, Values v) {
    int32_t n = 0;
    if (!ReadInt(v[0], n)) return false;
    p.nThread = KvClampThreadCount(n);
    return true;
}

// Returns true, so parsing goes on with the next word after the help is printed.
bool Help(Param&, Values) {
    KvPackRunPrintHelp();
    return true;
}

// Acts at once on the process-wide error printing and leaves the record untouched. The parser's
// own messages are written straight to stderr and do not pass through KvErrorPrintf.
bool Silent(Param&, Values) {
    KvDisableErrorPrintf();
    return true;
}

// Both log options write the same name and flag, so giving both leaves the later one in force.
bool LogFile(Param& p, Values v, int append) {
    p.appendLogFile = append;
    return p.logFileName.Set(v[0]) == 1;
}

// The field source and the word that chose it.
bool FieldSource(Param& p, const char* word, const char* source) {
    // The two texts belong together: the kind tells how the source is to be read. A later field
    // option replaces both.
    return p.tensorFieldSource.Set(source) == 1 && p.tensorFieldKind.Set(word) == 1;
}

// An automatic sizing's count, for the area sizing followed by ":N<min>"
// and ":X<max>" limits in either case.
bool AutoSizing(Param& p, const char* word, const char* sizing, bool limits) {
    // The text is only checked here; the numbers read are dropped and the whole word is stored as
    // the source. For "1000:N0.5:X20" strtol stops at the first colon, the loop reads 0.5 and then
    // 20, and the word is accepted because end has reached its end.
    errno = 0;
    char* end = nullptr;
    std::strtol(sizing, &end, 10);
    if (end == sizing || errno == ERANGE) return false;
    // Looking at end[1] is in bounds because *end is a colon and not the terminator. Limits may
    // come in either order. Without limits the loop is skipped, and the colon then fails the final
    // test.
    while (limits && *end == ':' && (end[1] == 'n' || end[1] == 'N' || end[1] == 'x' || end[1] == 'X')) {
        const char* number = end + 2;
        const double value = std::strtod(number, &end);
        // Catches a limit letter with no number behind it, such as ":N" alone.
        if (end == number || !std::isfinite(value)) return false;
    }
    return *end == '\0' && FieldSource(p, word, sizing);
}

// Every output option also sets bubbleType to 2, so choosing a kind of mesh overrides that field
// too.
template <int Kind>
bool Output(Param& p, Values) {
    p.outputKind = Kind;
    p.bubbleType = 2;
    return true;
}

// The placeholder text makes the source non-empty, which is what FinalCheck looks for. The field
// kind is left as it was.
bool MemInTfd(Param& p, Values) {
    p.memInTfd = 1;
    return p.tensorFieldSource.Set("MemIO") == 1;
}

// Writes the same minimum, maximum and tolerance as "-gs", so the later of the two decides them.
// The grid cell count stays untouched.
bool CurvatureEstimation(Param& p, Values v) {
    double x[3];
    if (!ReadReals(v, 3, x) || p.tensorFieldKind.Set("-sizecvestim") != 1) return false;
    p.minSize = x[0];
    p.maxSize = x[1];
    p.errorTolerance = x[2];
    return true;
}

// Three real numbers followed by a cell count of at least 1; nothing is stored unless all four are
// good.
bool SizeLimits(Param& p, Values v) {
    double x[3];
    int32_t n = 0;
    if (!ReadReals(v, 3, x) || !ReadInt(v[3], n, 1)) return false;
    p.minSize = x[0];
    p.maxSize = x[1];
    p.errorTolerance = x[2];
    p.gridCellsPerSide = n;
    return true;
}

// First line "scale x y z" of the named file; a file that does not open or
// a short line changes nothing.
bool ScaleInfo(Param& p, Values v) {
    FILE* file = std::fopen(v[0], "r");
    if (!file) return true;
    KvString line;
    KvArray<KvString, 8> words;
    // When no line can be read, words stays empty and the count test below leaves the record
    // unchanged.
    if (line.Fgets(file)) line.SplitIntoWords(words, " \t", ",");
    std::fclose(file);
    if (words.GetN() < 4) return true;
    p.scaleInfoPresent = 1;
    // Unlike ReadReal, atof does not reject bad text but yields 0 for it. A line "2 1 0 0" gives
    // scale 2 about the point (1, 0, 0), and words after the fourth are ignored.
    p.scaleInfoScale = std::atof(words[0].GetText());
    p.scaleInfoPoint = KvVec3(std::atof(words[1].GetText()), std::atof(words[2].GetText()),
                              std::atof(words[3].GetText()));
    return true;
}

// A hexahedral region with its limit or size, typed: preceded by its shape.
template <void (KvTensorFieldSetting::*Add)(int, const KvVec3*, double)>
bool RegionHex(Param& p, Values v, bool typed) {
    // The shape used when the option carries none.
    int32_t type = KV_REGION_HEXAHEDRON;
    KvVec3 corner[8];
    double value = 0.0;
    if (typed && !ReadInt(v[0], type)) return false;
    // Steps over the shape word so that both forms read the same layout from here on: 24
    // coordinates, then the value at v[24]. That is why the table gives 25 words to the plain form
    // and 26 to the typed one.
    if (typed) ++v;
    if (!ReadCorners(v, corner) || !ReadReal(v[24], value)) return false;
    (p.sizingSetting.*Add)(type, corner, value);
    return true;
}

// Differs from SizeHex only in the member function that receives the region.
bool GradLimitHex(Param& p, Values v, bool typed) {
    return RegionHex<&KvTensorFieldSetting::AddGradLimitRegion>(p, v, typed);
}

bool SizeHex(Param& p, Values v, bool typed) { return RegionHex<&KvTensorFieldSetting::AddSizeRegion>(p, v, typed); }

// Seven words: two opposite points of three coordinates each, then the size. The box is added only
// when all have been read.
bool SizeBox(Param& p, Values v) {
    KvVec3 a, b;
    double size = 0.0;
    if (!ReadPoint(v, a) || !ReadPoint(v + 3, b) || !ReadReal(v[6], size)) return false;
    p.sizingSetting.AddSizeBox(a, b, size);
    return true;
}

// An element size asked for a face group or const edge by id or by name.
template <bool ConstEdge, bool ById>
bool ElemSizeRequest(Param& p, Values v) {
    // Starts from the default request and fills one of its four selectors, so later code can tell
    // from the filled one what is meant.
    KvPackRunElemSizeRequest r;
    if (!ReadReal(v[1], r.elemSize)) return false;
    if (ById) {
        int32_t id = 0;
        // Negative ids are refused, while by name any text that can be stored is accepted.
        if (!ReadInt(v[0], id, 0)) return false;
        (ConstEdge ? r.constEdgeId : r.faceGroupId) = id;
    } else if ((ConstEdge ? r.constEdgeName : r.faceGroupName).Set(v[0]) != 1) {
        return false;
    }
    // Requests pile up in command-line order, and a later one for the same group does not replace
    // an earlier one here.
    return p.elemSizeRequests.Append(r) == 1;
}

bool RefineFromMesh(Param& p, Values v) {
    double minSize = 0.0;
    if (!ReadReal(v[1], minSize)) return false;
    p.sizingSetting.SetRefineFromMesh(v[0], minSize);
    return true;
}

// A switched-on refinement with a minimum size of zero or less would drive
// node sizes to zero wherever coeff × distance stays below it.
bool Proximity(Param& p, Values v) {
    int32_t onOff = 0;
    double coeff = 0.0, minSize = 0.0;
    if (!ReadInt(v[0], onOff) || !ReadReal(v[1], coeff) || !ReadReal(v[2], minSize)) return false;
    // Applies only when the refinement is switched on: "0 0 0" is accepted, "1 0.5 0" is refused.
    // All three words must be numbers in either case.
    if (onOff != 0 && !(minSize > KvTolerance && coeff > 0.0)) return false;
    p.sizingSetting.SetProximity(onOff, coeff, minSize);
    return true;
}

// Ten words: two box points, a direction and a scaling factor.
bool DirectionBox(Param& p, Values v) {
    KvVec3 a, b, d;
    double scaling = 0.0;
    if (!ReadPoint(v, a) || !ReadPoint(v + 3, b) || !ReadPoint(v + 6, d) || !ReadReal(v[9], scaling)) return false;
    p.sizingSetting.AddDirectionBox(a, b, d, scaling);
    return true;
}

bool EdgeBubbleOffset(Param& p, Values v) {
    int32_t id = 0;
    double factor = 0.0;
    if (!ReadInt(v[0], id) || !ReadReal(v[1], factor)) return false;
    // The table is keyed by unsigned ids, so a negative id wraps, -1 becoming 4294967295, and a
    // lookup must make the same conversion.
    return p.edgeBubbleOffset.UpdateElement(static_cast<uint32_t>(id), factor) == 1;
}

bool RemeshRetry(Param& p, Values v) {
    int32_t n = 0;
    if (!ReadInt(v[0], n)) return false;
    // Values out of range are pulled to the nearest limit instead of refused: 0 becomes 1 and 25
    // becomes 10.
    p.remeshRetry = n < 1 ? 1 : (n > 10 ? 10 : n);
    return true;
}

bool ScaleByIntersection(Param& p, Values v) {
    double factor = 0.0;
    // Read before the flag is set, so a bad factor does not switch the scaling on.
    if (!ReadReal(v[1], factor)) return false;
    p.scaleByIntersection = 1;
    p.intersectionFactor = factor;
    return p.intersectionFileName.Set(v[0]) == 1;
}

// The caller's descriptor and the memory stop exclude each other.
bool CallerWindow(Param& p, Values v) {
    if (!ReadInt(v[0], p.callerWindow, 0)) return false;
    p.memStop = 0;
    return true;
}

// Clears the memory stop but not the caller's window, so a window and a message name can be in
// force together.
bool MessageName(Param& p, Values v) {
    p.memStop = 0;
    return p.messageName.Set(v[0]) == 1;
}

// Clears both the window and the message name, the counterpart of the two handlers above. A bad
// number leaves them as they were.
bool MemStop(Param& p, Values v) {
    if (!ReadInt(v[0], p.memStop, 0)) return false;
    p.callerWindow = 0;
    return p.messageName.Set("") == 1;
}

// One debug stop is kept, so the last one given counts.
template <int Point>
bool DebugStop(Param& p, Values) {
    p.debugStop = Point;
    return true;
}

// Words here must be lower case, because the parser lowers the typed word before comparing. The
// search runs from the top and takes the first match, so a second entry for the same word would
// never be reached. Lambdas in the table cannot capture anything, since they must convert to a
// plain function pointer.
const Option kOptions[] = {
    {"-h", 0, Help},
    {"-?", 0, Help},
    {"-in", 1, StoreText<&Param::inFileName>},
    {"-infile", 1, StoreText<&Param::inFileName>},
    {"-procinfofile", 1, StoreText<&Param::procInfoFileName>},
    {"-b", 0, SetTo<&Param::finalCheck, 1>},
    {"-r", 1, StoreCount<&Param::obsoleteRetry>},
    {"-e", 1, StoreCount<&Param::edgeIterations>},
    {"-f", 1, StoreCount<&Param::faceIterations>},
    {"-i", 1, StoreCount<&Param::interiorIterations>},
    {"-nthread", 1, ThreadCount},
    {"-memin", 0, SetTo<&Param::memIn, 1>},
    {"-memout", 0, SetTo<&Param::memOut, 1>},
    {"-memintfd", 0, MemInTfd},
    {"-memouttfd", 0, SetTo<&Param::memOutTfd, 1>},
    {"-out", 1, StoreText<&Param::outFileName>},
    {"-outbubble", 1, StoreText<&Param::outBubbleFileName>},
    {"-srmext", 0, SetTo<&Param::srmExtra, 1>},
    {"-biffile", 1, StoreText<&Param::bifFileName>},
    {"-nomfile", 1, StoreText<&Param::normalFileName>},
    {"-bpp", 1, StoreText<&Param::bppFileName>},
    {"-inebifile", 1, StoreText<&Param::inEbiFileName>},
    {"-outebifile", 1, StoreText<&Param::outEbiFileName>},
    {"-newlogfile", 1, [](Param& p, Values v) { return LogFile(p, v, 0); }},
    {"-appendlogfile", 1, [](Param& p, Values v) { return LogFile(p, v, 1); }},
    {"-srmt", 1, [](Param& p, Values v) { return FieldSource(p, "-srmt", v[0]); }},
    {"-autotfdu", 1, [](Param& p, Values v) { return AutoSizing(p, "-autotfdu", v[0], false); }},
    {"-autotfda", 1, [](Param& p, Values v) { return AutoSizing(p, "-autotfda", v[0], true); }},
    {"-autotfdv", 1, [](Param& p, Values v) { return AutoSizing(p, "-autotfdv", v[0], false); }},
    {"-autotfdn", 1, [](Param& p, Values v) { return AutoSizing(p, "-autotfdn", v[0], false); }},
    {"-srmtmem", 0, [](Param& p, Values) { return p.tensorFieldKind.Set("-srmtmem") == 1; }},
    {"-sizefromsrm", 1, [](Param& p, Values v) { return FieldSource(p, "-sizefromsrm", v[0]); }},
    {"-tfd", 1, [](Param& p, Values v) { return FieldSource(p, "-tfd", v[0]); }},
    {"-crvg", 1, [](Param& p, Values v) { return FieldSource(p, "-crvg", v[0]); }},
    {"-crva", 1, [](Param& p, Values v) { return FieldSource(p, "-crva", v[0]); }},
    {"-crvs", 1, [](Param& p, Values v) { return FieldSource(p, "-crvs", v[0]); }},
    {"-sizecvestim", 3, CurvatureEstimation},
    {"-cvrefinedirect", 2, [](Param& p, Values v) {
         // Read into a local pair so that the switch, scale and minimum are set together or not at
         // all.
         double x[2];
         if (!ReadReals(v, 2, x)) return false;
         p.curvatureRefineDirect = 1;
         p.curvatureRefineScale = x[0];
         p.curvatureRefineMinimum = x[1];
         return true;
     }},
    {"-fgnameelemsize", 2, ElemSizeRequest<false, false>},
    {"-fgidelemsize", 2, ElemSizeRequest<false, true>},
    {"-cenameelemsize", 2, ElemSizeRequest<true, false>},
    {"-ceidelemsize", 2, ElemSizeRequest<true, true>},
    {"-nosizefromsrm", 0, [](Param& p, Values) {
         // Takes back a "-sizefromsrm" given earlier and leaves any other field kind in place, so
         // it has an effect only when it comes after that option.
         return std::strcmp(p.tensorFieldKind.GetText(), "-sizefromsrm") != 0 || p.tensorFieldKind.Set("") == 1;
     }},
    {"-gs", 4, SizeLimits},
    {"-crvt", 1, StoreReal<&Param::augmentationThreshold>},
    {"-scaleinfo", 1, ScaleInfo},
    {"-tfdgradlimit", 1, [](Param& p, Values v) {
         double limit = 0.0;
         if (!ReadReal(v[0], limit)) return false;
         p.sizingSetting.SetGradLimit(limit);
         return true;
     }},
    {"-tfdgradlimitinhex", 25, [](Param& p, Values v) { return GradLimitHex(p, v, false); }},
    {"-tfdgradlimitinhex2", 26, [](Param& p, Values v) { return GradLimitHex(p, v, true); }},
    {"-tfdsizeinbox", 7, SizeBox},
    {"-tfdsizeinhex", 25, [](Param& p, Values v) { return SizeHex(p, v, false); }},
    {"-tfdsizeinhex2", 26, [](Param& p, Values v) { return SizeHex(p, v, true); }},
    {"-tfdrefinefrommeshfn", 2, RefineFromMesh},
    {"-tfdudainbox", 10, DirectionBox},
    {"-tfdproximity", 3, Proximity},
    {"-fgnameexcludefromproximity", 1, [](Param& p, Values v) {
         p.sizingSetting.AddProximityExcludedFaceGroup(v[0]);
         return true;
     }},
    {"-maxsizeoverride", 1, [](Param& p, Values v) {
         double size = 0.0;
         if (!ReadReal(v[0], size)) return false;
         p.sizingSetting.SetMaxSizeOverride(size);
         return true;
     }},
    {"-ntfdcell", 1, StoreCellCount<&Param::tfdCells>},
    {"-savetfdg", 2, [](Param& p, Values v) { return SaveField(p, v, true); }},
    {"-savetfd", 1, [](Param& p, Values v) { return SaveField(p, v, false); }},
    {"-nltccell", 1, StoreCellCount<&Param::latticeCells>},
    {"-usesublattice", 0, SetTo<&Param::useSubLattice, 1>},
    {"-dontusesublattice", 0, SetTo<&Param::useSubLattice, 0>},
    {"-scalebyitsc", 2, ScaleByIntersection},
    {"-attractorsrf", 1,
     [](Param& p, Values v) {
         p.attractor = 1;
         return p.attractorFileName.Set(v[0]) == 1;
     }},
    {"-usegeodesic", 0, SetTo<&Param::useGeodesic, 1>},
    {"-dontusegeodesic", 0, SetTo<&Param::useGeodesic, 0>},
    {"-adjtfd", 0, SetTo<&Param::adjustTfd, 1>},
    {"-noadjtfd", 0, SetTo<&Param::adjustTfd, 0>},
    {"-tri", 0, Output<KV_PACKRUN_OUT_TRIANGLE>},
    {"-qdom", 0, Output<KV_PACKRUN_OUT_QUAD_DOMINANT>},
    {"-hdom", 0, Output<KV_PACKRUN_OUT_QUAD_DOMINANT>},
    {"-quad", 0, Output<KV_PACKRUN_OUT_ALL_QUAD>},
    {"-qdomfilter", 0, SetTo<&Param::quadFilter, 1>},
    {"-noqdomfilter", 0, SetTo<&Param::quadFilter, 0>},
    {"-alignmentforce", 0, SetTo<&Param::alignmentForce, 1>},
    {"-noalignmentforce", 0, SetTo<&Param::alignmentForce, 0>},
    {"-preremesh", 0, SetTo<&Param::preRemesh, 1>},
    {"-vtol", 0, SetTo<&Param::variableTolerance, 1>},
    {"-autoboundary", 0, SetTo<&Param::autoBoundary, 1>},
    {"-allboundary", 0, SetTo<&Param::allBoundary, 1>},
    {"-constfgboundary", 0, SetTo<&Param::constFgBoundary, 1>},
    {"-remeshqualitymode", 0, SetTo<&Param::remeshMode, 1>},
    {"-remeshquickmode", 0, SetTo<&Param::remeshMode, 2>},
    {"-noremesh", 0, SetTo<&Param::remeshMode, 0>},
    {"-remeshretry", 1, RemeshRetry},
    {"-isotropic", 0, SetTo<&Param::isotropic, 1>},
    {"-anisotropic", 0, SetTo<&Param::isotropic, 0>},
    {"-edgebubbleoffset", 2, EdgeBubbleOffset},
    {"-globalscaling", 1, StoreReal<&Param::globalScaling>},
    {"-scaletfd", 1, StoreReal<&Param::tfdScale>},
    {"-overlapcorrection", 1, StoreReal<&Param::overlapCorrection>},
    {"-renormal", 0, SetTo<&Param::renormal, 1>},
    {"-testnewfunction", 0, SetTo<&Param::testNewFunction, 1>},
    {"-guillotine", 1, StoreText<&Param::guillotineFileName>},
    {"-guillotinecon", 0, SetTo<&Param::guillotineConstEdge, 1>},
    {"-constbyfile", 1, StoreText<&Param::constEdgeFileName>},
    {"-msghwnd", 1, CallerWindow},
    {"-msgregstr", 1, MessageName},
    {"-memstop", 1, MemStop},
    {"-unvm", 1, StoreText<&Param::unvMeshFileName>},
    {"-unvg", 1, StoreText<&Param::unvFaceGroupFileName>},
    {"-unvb", 1, StoreText<&Param::unvDiameterFileName>},
    {"-silent", 0, Silent},
    {"-debugstop0", 0, DebugStop<0>},
    {"-debugstop1", 0, DebugStop<1>},
    {"-debugstop2", 0, DebugStop<2>},
    {"-debugstop3", 0, DebugStop<3>},
    {"-debugstop4", 0, DebugStop<4>},
    {"-debugstop5", 0, DebugStop<5>},
    {"-debugstop6", 0, DebugStop<6>},
};

const Option* FindOption(const char* word) {
    // The list ends with a null pointer. It is searched before the table, so a word in both is
    // reported as unrecognized even though it has a handler.
    for (const char* const* r = KvPackRunOptionsNotBuilt; *r; ++r)
        if (std::strcmp(*r, word) == 0) return nullptr;
    for (const Option& o : kOptions)
        if (std::strcmp(o.word, word) == 0) return &o;
    return nullptr;
}

// The checks of "-b"; every failing one prints its message.
int FinalCheck(const Param& p) {
    int ok = 1;
    // Notes the failure and carries on, so one run shows everything that is missing.
    auto fail = [&ok](const char* message) {
        std::fputs(message, stderr);
        ok = 0;
    };
    // The tests look at the stored texts and the face count alone. "-memin" and "-memout" do not
    // count as an input or output here, while one of the four output names is enough.
    if (p.faceIterations == 0) fail("# of iterations on faces is not set.\n");
    if (p.inFileName.GetLength() == 0) fail("Input file is not set.\n");
    if (p.tensorFieldSource.GetLength() == 0) fail("Tensor field is not set.\n");
    if (p.outFileName.GetLength() == 0 && p.unvMeshFileName.GetLength() == 0 &&
        p.unvFaceGroupFileName.GetLength() == 0 && p.unvDiameterFileName.GetLength() == 0)
        fail("Output file is not set.\n");
    return ok;
}

}  // namespace

// Only the thread count has to be asked for at run time; "-nthread" replaces it.
KvPackRunParameter::KvPackRunParameter() : nThread(KvGetDefaultNumberOfThreads()) {}

// Returns 1 when every word was taken and 0 otherwise. Fields not named by an option keep the
// value they had before the call.
int KvPackRunParameter::RecognizeCommandParameter(int64_t argc, const char* const* argv) {
    // A lone word without a leading dash is the input file, and this path returns before the final
    // checks. Among several words a bare file name is unrecognized and needs "-in" in front.
    if (argc == 1 && argv[0][0] != '-') return inFileName.Set(argv[0]) == 1 ? 1 : 0;
    for (int64_t i = 0; i < argc; ++i) {
        // The sweep requests alone are compared as written.
        if (std::strcmp(argv[i], "-simplesweepbyid") == 0 || std::strcmp(argv[i], "-simplesweepbyname") == 0) {
            // The sweep reader takes an int index, hence the check that argc fits one.
            int at = static_cast<int>(i);
            if (argc <= INT32_MAX &&
                KvRecognizeSweepRequest(sweepRequests, at, static_cast<int>(argc), argv) == 1) {
                // The reader leaves `at` on the first word after the request, and the loop's own
                // increment makes up for the one taken off here.
                i = at - 1;
                continue;
            }
            std::fprintf(stderr, "Unrecognized command or missing parameter %s\n", argv[i]);
            return 0;
        }
        // Options are compared lower-cased and whole, whatever their length;
        // values are taken as written.
        KvString word(argv[i]);
        // Lowers a copy, so the error message below still shows the word as it was typed.
        word.Uncapitalize();
        const Option* option = FindOption(word.GetText());
        // The order of the tests matters, since the handler may run only once its values are known
        // to exist. With argc 5 and an option at index 3, one value is in range (4 < 5) but two
        // are not. Values are not examined for a leading dash, so negative numbers pass.
        if (!option || i + option->nValue >= argc || !option->handle(*this, argv + i + 1)) {
            std::fprintf(stderr, "Unrecognized command or missing parameter %s\n", argv[i]);
            return 0;
        }
        // Skips the values; the loop's increment then skips the option itself. "-gs" at index 2
        // with four values leads on to index 7.
        i += option->nValue;
    }
    // Done after the last word, so "-b" may stand anywhere among the options.
    return finalCheck == 1 ? FinalCheck(*this) : 1;
}
