/*
 * Turns a command line into settings of the batch parameter object. A table pairs option words
 * with an argument count and a handler; the parse loop looks a word up, checks that its arguments
 * are there, passes them to the handler and steps past them. Handlers convert text through strict
 * number readers and answer with an outcome, which decides who prints the error. Words take effect
 * from left to right as they are read, so the settings made before a failing word stay in the
 * object. The list of refused words reaches the output-by-extension handler through a thread-local
 * pointer that the parser sets before its loop.
 */
#include "hexstage/option_parser.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/interrupt.h"
#include "foundation/printf.h"

namespace {

using Param = KvHdomBatchParameter;
using Args = const char* const*;

// Both failures end the parse with 0; they differ in whether the parser still has to print the
// parameter-error lines.
enum class Outcome {
    kOk,
    kBadArgument,  // the parameter-error lines name the option word
    kFailed,       // the handler has printed its own message
};
using Handler = Outcome (*)(Param&, Args);

// nArg counts the words after the option word. The parser checks that they exist before it calls
// the handler, so a handler may index up to nArg - 1 without a check of its own.
struct Option {
    const char* word;
    int nArg;
    Handler handle;
};

// A number is the whole word: text that is no number, a number followed by
// anything, a value the field cannot hold and a real that is not finite are
// all the option's parameter error, never a silent 0 or a run on nonsense.
bool ReadInt64(const char* text, int64_t& out) {
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // For "" or "abc" end stays at text, for "12x" it stops at the x, and a number too long for 64
    // bits comes back clamped with ERANGE.
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

// Reads through 64 bits so that 3000000000 meets the range check instead of wrapping. The output
// is written only on success, which lets handlers read straight into a parameter field without
// losing its old value.
bool ReadInt(const char* text, int& out) {
    int64_t v = 0;
    if (!ReadInt64(text, v) || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool ReadReal(const char* text, double& out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // strtod accepts "inf" and "nan" as whole words and returns an infinity on overflow, as for
    // "1e999"; the finite test catches all three, so errno is not needed here.
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// On failure the values before the bad one are already written, so callers read into a local array
// and copy to the parameters only after success.
bool ReadReals(Args a, int n, double* out) {
    for (int i = 0; i < n; ++i)
        if (!ReadReal(a[i], out[i])) return false;
    return true;
}

// The two overloads let the same handler templates serve both string types. Storing in a KvString
// can report failure; the std::string overload has only success to return.
Outcome Assign(KvString& field, const char* text) { return field.Set(text) ? Outcome::kOk : Outcome::kFailed; }
Outcome Assign(std::string& field, const char* text) {
    field = text;
    return Outcome::kOk;
}

// Field and value are template arguments, so each pair becomes a plain function with the Handler
// signature that a constexpr table can point to. Value 0 serves the words that turn off a step,
// such as "-nobrknmc".
template <auto Field, int Value>
Outcome SetTo(Param& p, Args) {
    p.*Field = Value;
    return Outcome::kOk;
}

// Unlike StoreName, this accepts an empty text and stores it.
template <auto Field>
Outcome StoreText(Param& p, Args a) {
    return Assign(p.*Field, a[0]);
}

// A file name: an empty one names no file and would pass for "not given".
template <auto Field>
Outcome StoreName(Param& p, Args a) {
    return a[0][0] ? Assign(p.*Field, a[0]) : Outcome::kBadArgument;
}

// Takes the full range of int. An option with limits needs a handler that reads into a local
// first, because here the field is written as soon as the text parses.
template <auto Field>
Outcome StoreInt(Param& p, Args a) {
    return ReadInt(a[0], p.*Field) ? Outcome::kOk : Outcome::kBadArgument;
}

template <auto Field>
Outcome StoreReal(Param& p, Args a) {
    return ReadReal(a[0], p.*Field) ? Outcome::kOk : Outcome::kBadArgument;
}

// A switch set to 1 together with its threshold.
template <auto Switch, auto Threshold>
Outcome SwitchWithReal(Param& p, Args a) {
    // The number is read before the switch is touched, so a bad threshold leaves the step as it
    // was, not switched on with an old value.
    double v = 0.0;
    if (!ReadReal(a[0], v)) return Outcome::kBadArgument;
    p.*Switch = 1;
    p.*Threshold = v;
    return Outcome::kOk;
}

// Upper-cases letters a to z only; the byte after a double-byte lead byte is
// left as it is, and a lead byte at the very end ends the scan.
KvString UpperCased(const char* text) {
    KvString s(text);
    s.Capitalize();
    return s;
}

// "-out" with an extension whose writer is refused is refused as that
// writer's own word would be.
thread_local const char* const* g_refused = nullptr;

// The list ends with a null pointer, and a null list refuses nothing. Words must match whole and
// in the same case.
bool IsRefused(const char* word, const char* const* refused) {
    if (!refused) return false;
    for (; *refused; ++refused)
        if (std::strcmp(*refused, word) == 0) return true;
    return false;
}

void PrintParameterError(const char* word) {
    KvPrintf("Command parameter error (%s)!\n", word);
    KvPrintf("  -h for help.\n");
}

// Prints the refusal under the writer's own word, then the parameter error under "-out", the word
// that was typed. The caller must answer kFailed after a true result, or the parser would print
// the error lines again.
bool RefusedWriter(const char* word) {
    if (!IsRefused(word, g_refused)) return false;
    KvPrintf("Option %s is not available in this version.\n", word);
    PrintParameterError("-out");
    return true;
}

Outcome StoreOutputByExtension(Param& p, Args a) {
    const char* name = a[0];
    if (!name[0]) return Outcome::kBadArgument;
    // The last dot decides: "part.v2.nas" gives ".NAS" and sets the Nastran name. A name without a
    // dot gives an empty extension, which matches no writer and ends at the unsupported message.
    // The name itself is stored in the case it was typed.
    const char* dot = std::strrchr(name, '.');
    KvString ext = UpperCased(dot ? dot : "");
    const char* e = ext.GetText();
    if (std::strcmp(e, ".MS3") == 0) return Assign(p.outMs3FileName, name);
    if (std::strcmp(e, ".NAS") == 0 || std::strcmp(e, ".BDF") == 0) return Assign(p.outNastranFileName, name);
    if (std::strcmp(e, ".INP") == 0) return RefusedWriter("-ostarcd") ? Outcome::kFailed : Assign(p.outStarCdFileName, name);
    if (std::strcmp(e, ".OFM") == 0)
        return RefusedWriter("-oopenfoam") ? Outcome::kFailed : Assign(p.outOpenFoamDirName, name);
    std::fprintf(stdout, "Unsupported extension %s\n", e);
    return Outcome::kFailed;
}

// Case does not matter, so "rr" picks measure 1 just as "RR" does. Any other word leaves the
// measure as it is and still counts as success.
Outcome SetTetQuality(Param& p, Args a) {
    KvString w = UpperCased(a[0]);
    if (std::strcmp(w.GetText(), "RR") == 0) {
        p.tetQualityMeasure = 1;
        KvPrintf("Tet Quality Measure: Radius Ratio\n");
    } else if (std::strcmp(w.GetText(), "TS") == 0) {
        p.tetQualityMeasure = 3;
        KvPrintf("Tet Quality Measure: Tetra Stretch\n");
    }
    return Outcome::kOk;
}

// "-lowqsrf" threshold word: "prefix:number" picks the measure by the prefix,
// compared over the prefix's own length (so "S", "R" and "" pick too); a bare
// number keeps the measure.
Outcome SetLowQualityOutput(Param& p, Args a) {
    if (!a[0][0]) return Outcome::kBadArgument;
    static const struct {
        const char* key;
        int measure;
    } kPrefixes[] = {{"SJ", 4}, {"sj", 4}, {"RR", 1}, {"rr", 1}, {"TS", 3},
                     {"ts", 3}, {"EL", 5}, {"el", 5}, {"EH", 6}, {"eh", 6}};
    const char* word = a[1];
    const char* number = word;
    int measure = p.lowQualityMeasure;
    if (const char* colon = std::strchr(word, ':')) {
        // The compare covers the n characters before the colon, and the first match in table order
        // wins. "rr:0.2" has n = 2 and gives measure 1 with threshold 0.2; "E:0.2" has n = 1 and
        // gives 5, since EL stands before EH; ":0.2" has n = 0, which equals the first row and
        // gives 4. "SJX:0.2" matches no row and keeps the measure.
        const size_t n = static_cast<size_t>(colon - word);
        for (const auto& prefix : kPrefixes) {
            if (std::strncmp(word, prefix.key, n) == 0) {
                measure = prefix.measure;
                break;
            }
        }
        number = colon + 1;
    }
    // The threshold is parsed before any field is set, so a bad number leaves both the measure and
    // the old threshold alone.
    double threshold = 0.0;
    if (!ReadReal(number, threshold)) return Outcome::kBadArgument;
    p.lowQualityMeasure = measure;
    p.lowQualityThreshold = threshold;
    return Assign(p.lowQualitySrfFileName, a[0]);
}

// The five arguments are the face group as id or name, the layer count, the first layer thickness,
// the function type and its parameter. The request is built in a local and appended only when all
// five are read, so the list never holds half a request; repeating the option adds another one.
Outcome AddBoundaryLayerRequest(Param& p, Args a, bool byId) {
    KvHdomBatchBoundaryLayerInfo info;
    if (byId) {
        if (!ReadInt(a[0], info.fgId)) return Outcome::kBadArgument;
    } else if (!info.fgName.Set(a[0])) {
        return Outcome::kFailed;
    }
    if (!ReadInt(a[1], info.nLayer) || !ReadReal(a[2], info.firstLayerThickness) || !ReadInt(a[3], info.funcType) ||
        !ReadReal(a[4], info.funcParam))
        return Outcome::kBadArgument;
    return p.blayerInfo.Append(info) ? Outcome::kOk : Outcome::kFailed;
}

// Largest "-tetlayer" count: every tetrahedron becomes count^3 of them.
constexpr int kMaxTetLayer = 100;
// Largest lattice of the advancing-front mesher.
constexpr int kMaxAftLatticeCells = 100000000;

// Lookup compares whole words with their case, so "-meminShl" must be typed just so. Nothing but
// the row itself ties nArg to the arguments a handler reads: raise the count whenever a handler
// indexes further. The parser's argument buffer follows the largest count by itself.
constexpr Option kOptions[] = {
    // Switches.
    {"-autotolerance", 0, SetTo<&Param::autoTolerance, 1>},
    {"-meminShl", 0, SetTo<&Param::memInShl, 1>},
    {"-memIOMesh", 0, SetTo<&Param::memIOMesh, 1>},
    {"-meminRefShl", 0, SetTo<&Param::memInRefShl, 1>},
    {"-memoutSrmt", 0, SetTo<&Param::memOutSrmt, 1>},
    {"-aniso", 0, SetTo<&Param::aniso, 1>},
    {"-testnewfunction", 0, SetTo<&Param::testNewFunction, 1>},
    {"-shellextlayermemio", 0, SetTo<&Param::shellExtLayerMemIO, 1>},
    {"-nastrancpyram", 0, SetTo<&Param::nastranCpyram, 1>},
    {"-nastranalternatedialect", 0, SetTo<&Param::nastranAlternateDialect, 1>},
    {"-midsurfprep", 0, SetTo<&Param::midSurfPrep, 1>},
    {"-extbdryenforce", 0, SetTo<&Param::extraBoundaryEnforcement, 1>},
    {"-deltetautoscale", 0, SetTo<&Param::delaunayTetAutoScale, 1>},
    {"-fastsidecheck", 0, SetTo<&Param::fastSideCheck, 1>},
    {"-clrfacegroup", 0, SetTo<&Param::clearFaceGroup, 1>},
    {"-refacegroup", 0, SetTo<&Param::reFaceGroup, 1>},
    {"-regroupfg", 0, SetTo<&Param::regroupFaceGroup, 1>},
    {"-delinsidefg", 0, SetTo<&Param::deleteInsideFaceGroup, 1>},
    {"-deltemporaryfg", 0, SetTo<&Param::deleteTemporaryFaceGroup, 1>},
    {"-delinsidece", 0, SetTo<&Param::deleteInsideConstEdge, 1>},
    {"-separatevolumes", 0, SetTo<&Param::separateVolumes, 1>},
    {"-singlevolume", 0, SetTo<&Param::singleVolume, 1>},
    {"-3dmesh", 0, SetTo<&Param::make3dMesh, 1>},
    {"-makecave", 0, SetTo<&Param::makeCave, 1>},
    {"-showqualstat", 0, SetTo<&Param::showQualStat, 1>},
    {"-verifynonconformalquadfinder", 0, SetTo<&Param::verifyNonConformalQuadFinder, 1>},
    {"-notclpsv", 0, SetTo<&Param::tetCollapseSmallVolume, 0>},
    {"-notclpsrr", 0, SetTo<&Param::tetCollapseBadQuality, 0>},
    {"-nobrknmc", 0, SetTo<&Param::breakNonManifold, 0>},
    {"-nodelsmallelem", 0, SetTo<&Param::deleteSmallElem, 0>},
    {"-srfsmth", 0, SetTo<&Param::smthSrfAngleBase, 1>},
    {"-hdom", 0, SetTo<&Param::hdom, 1>},
    {"-hdompp", 0, SetTo<&Param::hdomPostProcess, 1>},
    {"-useprism", 0, SetTo<&Param::usePrism, 1>},
    {"-usepyramid", 0,
     [](Param& p, Args) {
         // The two pyramid words clear each other's switch, so the later one on the line wins and
         // the two are not left on together by these options.
         p.usePyramid = 1;
         p.useQualityPyramid = 0;
         return Outcome::kOk;
     }},
    {"-usequalitypyramid", 0,
     [](Param& p, Args) {
         p.useQualityPyramid = 1;
         p.usePyramid = 0;
         return Outcome::kOk;
     }},
    {"-allhexsubdiv1", 0, SetTo<&Param::allHexSubdivision, 1>},
    {"-allhexsubdiv2", 0, SetTo<&Param::allHexSubdivision, 2>},
    {"-allhexsubdivlayer", 0, SetTo<&Param::allHexSubdivision, 3>},
    {"-useboundarysmoothingforfluidlayer", 0, SetTo<&Param::useBoundarySmoothingForFluidLayer, 1>},
    {"-dontuseboundarysmoothingforfluidlayer", 0, SetTo<&Param::useBoundarySmoothingForFluidLayer, 0>},
    // Nothing switches the error printer on again: "-silent" holds for the
    // rest of the process.
    {"-silent", 0,
     [](Param&, Args) {
         KvDisableErrorPrintf();
         return Outcome::kOk;
     }},
    {"-h", 0,
     [](Param&, Args) {
         // Help counts as success, so the words after it are still parsed.
         KvHdomBatchPrintHelp();
         return Outcome::kOk;
     }},
    {"-help", 0,
     [](Param&, Args) {
         KvHdomBatchPrintHelp();
         return Outcome::kOk;
     }},

    // Names.
    {"-procinfofile", 1, StoreName<&Param::procInfoFileName>},
    {"-infile", 1, StoreName<&Param::inFileName>},
    {"-refshl", 1, StoreName<&Param::refShlFileName>},
    {"-tfd", 1, StoreName<&Param::tfdFileName>},
    {"-savetfd", 1, StoreName<&Param::saveTfdFileName>},
    {"-oms3", 1, StoreName<&Param::outMs3FileName>},
    {"-osrm", 1, StoreName<&Param::outSrmFileName>},
    {"-osrmt", 1, StoreName<&Param::outSrmtFileName>},
    {"-onas", 1, StoreName<&Param::outNastranFileName>},
    {"-ostarcd", 1, StoreName<&Param::outStarCdFileName>},
    {"-ofluent", 1, StoreName<&Param::outFluentFileName>},
    {"-oopenfoam", 1, StoreName<&Param::outOpenFoamDirName>},
    {"-ofdneut", 1, StoreName<&Param::outFdneutFileName>},
    {"-oabaqus2", 1, StoreName<&Param::outAbaqus2FileName>},
    {"-ohgc", 1, StoreName<&Param::outHgcFileName>},
    {"-unv3", 1, StoreName<&Param::outUnv3FileName>},
    {"-unvm", 1, StoreName<&Param::outUnvmFileName>},
    {"-unvv", 1, StoreName<&Param::outUnvvFileName>},
    {"-unva", 1, StoreName<&Param::outUnvaFileName>},
    {"-unvt", 1, StoreName<&Param::outUnvtFileName>},
    {"-unvk", 1, StoreName<&Param::outUnvkFileName>},
    {"-uxfsrf", 1, StoreName<&Param::unusedExposedFaceSrfFileName>},
    {"-saveunrecovered", 1, StoreName<&Param::unrecoveredSrfFileName>},
    {"-mergems3", 1, StoreName<&Param::mergeMs3FileName>},
    {"-savetsnqualstat", 1, StoreName<&Param::qualStatCsvFileName>},
    {"-saveextnodeindex", 1, StoreName<&Param::extNodeIndexFileName>},
    // The CFD driver passes an empty name: no intersection-check file, as
    // with the layer front's name.
    {"-fluiditsc", 1, [](Param& p, Args a) { return Assign(p.layerIntersectionCheckFileName, a[0]); }},
    {"-mirrormesh", 1, StoreText<&Param::mirrorFaceGroupName>},
    {"-out", 1, StoreOutputByExtension},
    {"-newlogfile", 1,
     [](Param& p, Args a) {
         if (!a[0][0]) return Outcome::kBadArgument;
         // Both log words store into the same file name, and this flag tells the two modes apart;
         // if both are given, the later one sets name and mode.
         p.appendLogFile = 0;
         return Assign(p.logFileName, a[0]);
     }},
    {"-appendlogfile", 1,
     [](Param& p, Args a) {
         if (!a[0][0]) return Outcome::kBadArgument;
         p.appendLogFile = 1;
         return Assign(p.logFileName, a[0]);
     }},
    {"-delinsideel3d", 1,
     [](Param& p, Args a) {
         if (!a[0][0]) return Outcome::kBadArgument;
         p.deleteInsideElem3d = 1;
         // The name is appended to a list, so the option may be repeated to give several surfaces.
         return p.deleteInsideElem3dSrfFileName.Append(KvString(a[0])) ? Outcome::kOk : Outcome::kFailed;
     }},
    {"-fluidlayer", 1,
     [](Param& p, Args a) {
         // This word and "-shellextlayer" share the layer front name but have separate switches.
         // Given both, both switches stay on and the later name is kept. An empty name is
         // accepted.
         p.fluidLayer = 1;
         return Assign(p.layerFrontFileName, a[0]);
     }},
    {"-shellextlayer", 1,
     [](Param& p, Args a) {
         p.shellExtLayer = 1;
         return Assign(p.layerFrontFileName, a[0]);
     }},
    {"-nastrandialect", 1, [](Param&, Args) { return Outcome::kOk; }},

    // Plain numbers.
    {"-srmtscale", 1, StoreReal<&Param::srmtScale>},
    {"-rrthr", 1, StoreReal<&Param::radiusRatioThreshold>},
    {"-tfdgradlimit", 1, StoreReal<&Param::tfdGradationLimit>},
    {"-cfdopendist", 1, StoreReal<&Param::cfdOpenDist>},
    {"-blayercollisionavoidance", 1, StoreReal<&Param::blayerCollisionAvoidance>},
    {"-fluidsjacothr", 1, StoreReal<&Param::fluidScaledJacobianThreshold>},
    {"-scalelayer", 1, StoreReal<&Param::scaleLayer>},
    {"-smthvoleq", 1, StoreInt<&Param::smthVolEq>},
    {"-smthexhaustive", 1, StoreInt<&Param::smthExhaustive>},
    {"-smthlinearprog", 1, StoreInt<&Param::smthLinearProg>},
    {"-smthconstlinearprog", 1, StoreInt<&Param::smthConstLinearProg>},
    {"-smthlaplacian", 1, StoreInt<&Param::smthLaplacian>},
    {"-smthconstlaplacian", 1, StoreInt<&Param::smthConstLaplacian>},
    {"-smthsrfanglebase", 1, StoreInt<&Param::smthSrfAngleBase>},
    {"-smthexhselective", 1, StoreInt<&Param::smthExhSelective>},
    {"-ltfm", 1, StoreInt<&Param::nLocalTfm>},
    // 0 is no limit; a negative limit means nothing.
    {"-ltfmtimelimit", 1,
     [](Param& p, Args a) {
         // Read into a local because ReadInt would store a negative limit in the field before the
         // sign could be tested.
         int seconds = 0;
         if (!ReadInt(a[0], seconds) || seconds < 0) return Outcome::kBadArgument;
         p.localTfmTimeLimit = seconds;
         return Outcome::kOk;
     }},
    {"-hdompriority", 1, StoreInt<&Param::hdomPriority>},
    {"-layerpriority", 1, StoreInt<&Param::layerPriority>},
    {"-nprerefnom", 1, StoreInt<&Param::nPreRefinementIteration>},

    // Numbers with a rule of their own.
    {"-nthread", 1,
     [](Param& p, Args a) {
         // Read as 64 bits so that a count beyond int, such as 5000000000, reaches the clamp
         // instead of being refused as a bad number.
         int64_t n = 0;
         if (!ReadInt64(a[0], n)) return Outcome::kBadArgument;
         p.nThread = KvClampThreadCount(n);
         return Outcome::kOk;
     }},
    // Every coordinate is divided by the factor before the output is written.
    {"-globalunscaling", 1,
     [](Param& p, Args a) {
         double g = 0.0;
         // The factor is a divisor, so zero, negative and near-zero values are all refused by the
         // one test.
         if (!ReadReal(a[0], g) || g <= KvTolerance) return Outcome::kBadArgument;
         p.globalUnscaling = g;
         return Outcome::kOk;
     }},
    {"-tetlayer", 1,
     [](Param& p, Args a) {
         int n = 0;
         // The cap holds back cubic growth: 100 layers already make 1000000 tetrahedra out of one.
         if (!ReadInt(a[0], n) || n > kMaxTetLayer) return Outcome::kBadArgument;
         p.nTetLayer = n;
         return Outcome::kOk;
     }},
    {"-usebulk", 1,
     [](Param& p, Args a) {
         if (!ReadInt(a[0], p.nNodePerBulkTransfer)) return Outcome::kBadArgument;
         // The two bulk words are alternatives: each zeroes the other's count, but only once its
         // own number has been read, so a bad argument does not cancel the earlier choice.
         p.nBulkDivision = 0;
         return Outcome::kOk;
     }},
    {"-usebulkdiv", 1,
     [](Param& p, Args a) {
         if (!ReadInt(a[0], p.nBulkDivision)) return Outcome::kBadArgument;
         p.nNodePerBulkTransfer = 0;
         return Outcome::kOk;
     }},
    {"-deltet", 1,
     [](Param& p, Args a) {
         if (!ReadInt(a[0], p.delaunayTetNLocalTfm)) return Outcome::kBadArgument;
         // This word and "-aftet" each switch the other's mesher off, so the last one on the line
         // decides which of the two runs.
         p.delaunayTet = 1;
         p.advancingFrontTet = 0;
         return Outcome::kOk;
     }},
    {"-aftet", 3,
     [](Param& p, Args a) {
         // All three arguments are read and the cell count is checked against 1 to
         // kMaxAftLatticeCells before a field changes, so a refused line does not switch the
         // mesher.
         double range = 0.0, overlap = 0.0;
         int cells = 0;
         if (!ReadReal(a[0], range) || !ReadInt(a[1], cells) || !ReadReal(a[2], overlap)) return Outcome::kBadArgument;
         if (cells < 1 || cells > kMaxAftLatticeCells) return Outcome::kBadArgument;
         p.advancingFrontTet = 1;
         p.delaunayTet = 0;
         p.aftSearchRangeFactor = range;
         p.aftNLatticeCell = cells;
         p.aftEdgeOverlapThreshold = overlap;
         return Outcome::kOk;
     }},
    {"-tetqual", 1, SetTetQuality},
    {"-assignvlident", 1,
     [](Param& p, Args a) {
         if (!ReadInt(a[0], p.volumeId)) return Outcome::kBadArgument;
         // Any int is a valid id here, 0 and negative ones included, so this switch and not the
         // id's value says that one was given.
         p.assignVolumeId = 1;
         return Outcome::kOk;
     }},
    // A zero factor flattens the part to nothing; a negative one mirrors it.
    {"-scale", 3,
     [](Param& p, Args a) {
         double s[3];
         if (!ReadReals(a, 3, s) || s[0] == 0.0 || s[1] == 0.0 || s[2] == 0.0) return Outcome::kBadArgument;
         p.scale.Set(s[0], s[1], s[2]);
         return Outcome::kOk;
     }},
    {"-tfdt", 1,
     [](Param& p, Args a) {
         // The grid holds a value per point: the count is held to what can
         // be allocated.
         int n = 0;
         if (!ReadInt(a[0], n) || n < 1 || n > 100000000) return Outcome::kBadArgument;
         p.tfdThicknessGridCell = n;
         // Giving the grid count also turns the thickness grading on; no separate word is needed.
         p.tfdThicknessGrading = 1;
         return Outcome::kOk;
     }},
    {"-tfdsizelimit", 2,
     [](Param& p, Args a) {
         double s[2];
         if (!ReadReals(a, 2, s)) return Outcome::kBadArgument;
         p.tfdSizeMin = s[0];
         p.tfdSizeMax = s[1];
         return Outcome::kOk;
     }},
    {"-tfdqualadp", 3,
     [](Param& p, Args a) {
         double s[2];
         // The first argument is the integer type, so the two reals start one word later.
         if (!ReadInt(a[0], p.tfdQualAdpType) || !ReadReals(a + 1, 2, s)) return Outcome::kBadArgument;
         // A scale of 0 or less would leave sizes of 0 or below in the field.
         if (!(s[0] > 0.0)) return Outcome::kBadArgument;
         p.tfdQualAdpMinScale = s[0];
         p.tfdQualAdpAspectThr = s[1];
         return Outcome::kOk;
     }},
    {"-lowqsrf", 2, SetLowQualityOutput},
    {"-tclpsv", 1, SwitchWithReal<&Param::tetCollapseSmallVolume, &Param::tetCollapseVolumeThreshold>},
    {"-tclpsrr", 1, SwitchWithReal<&Param::tetCollapseBadQuality, &Param::tetCollapseQualityThreshold>},
    {"-delsmallelem", 1, SwitchWithReal<&Param::deleteSmallElem, &Param::smallElemVolumeThreshold>},
    {"-delshortedge", 1, SwitchWithReal<&Param::deleteShortEdge, &Param::shortEdgeLengthThreshold>},
    {"-subdivboundary", 1, SwitchWithReal<&Param::subdivideBoundary, &Param::subdivideBoundaryDistThr>},
    {"-mergenode", 1, SwitchWithReal<&Param::mergeNode, &Param::mergeNodeTolerance>},
    {"-kvfunc1", 1, SwitchWithReal<&Param::kvFunc1, &Param::kvFunc1Value>},
    {"-kvfunc2", 1, SwitchWithReal<&Param::kvFunc2, &Param::kvFunc2Value>},
    {"-delexpsliver", 1,
     [](Param& p, Args a) {
         double degrees = 0.0;
         if (!ReadReal(a[0], degrees)) return Outcome::kBadArgument;
         p.deleteExposedSliver = 1;
         // The angle is typed in degrees and stored after conversion, as with the other angle
         // options here.
         p.exposedSliverAngle = degrees * KvHdomDegree;
         return Outcome::kOk;
     }},
    {"-brknmc", 1,
     [](Param& p, Args a) {
         int move = 0;
         if (!ReadInt(a[0], move)) return Outcome::kBadArgument;
         p.breakNonManifold = 1;
         // Any non-zero number is stored as 1. "-brknmc 0" still switches the breaking on and only
         // leaves the nodes unmoved; "-nobrknmc" is the word that switches it off.
         p.breakNonManifoldMoveNode = move != 0 ? 1 : 0;
         return Outcome::kOk;
     }},
    {"-prerefnom", 1,
     [](Param& p, Args a) {
         double degrees = 0.0;
         if (!ReadReal(a[0], degrees)) return Outcome::kBadArgument;
         // Giving the angle implies at least one iteration: a count of 0 becomes 1, while a 3 set
         // earlier by "-nprerefnom" stays 3. A "-nprerefnom" later on the line replaces the count.
         if (p.nPreRefinementIteration < 1) p.nPreRefinementIteration = 1;
         p.preRefinementAngle = degrees * KvHdomDegree;
         return Outcome::kOk;
     }},
    {"-hdomthr", 5,
     [](Param& p, Args a) {
         double v[5];
         if (!ReadReals(a, 5, v)) return Outcome::kBadArgument;
         p.hdomThreshold.angleFromTensor = v[0] * KvHdomDegree;
         p.hdomThreshold.parallelness = v[1] * KvHdomDegree;
         p.hdomThreshold.quadSourceDihedralAngle = v[2] * KvHdomDegree;
         p.hdomThreshold.quadCornerAngle = v[3] * KvHdomDegree;
         // The first four values are angles and are converted from degrees; the scaled Jacobian is
         // a plain ratio and is stored as typed.
         p.hdomThreshold.scaledJacobian = v[4];
         return Outcome::kOk;
     }},
    {"-hdomconst", 1,
     [](Param& p, Args a) {
         int mode = 0;
         if (!ReadInt(a[0], mode)) return Outcome::kBadArgument;
         // A whole number outside 0 to 2 keeps the mode set before and is not an error; only text
         // that is no int is refused.
         if (mode >= 0 && mode <= 2) p.hdomConst = mode;
         return Outcome::kOk;
     }},
    {"-tetnomalign", 2,
     [](Param& p, Args a) {
         int depth = 0;
         double cosThr = 0.0;
         if (!ReadInt(a[0], depth) || !ReadReal(a[1], cosThr)) return Outcome::kBadArgument;
         p.tetNormalAlign = 1;
         p.tetNormalAlignDepth = depth;
         p.tetNormalAlignCosThr = cosThr;
         return Outcome::kOk;
     }},
    {"-fgnameblayer", 5, [](Param& p, Args a) { return AddBoundaryLayerRequest(p, a, false); }},
    {"-fgidblayer", 5, [](Param& p, Args a) { return AddBoundaryLayerRequest(p, a, true); }},
    // A zero axis would be used unnormalised and delete every element.
    {"-rotationalsweepbyname", 7,
     [](Param& p, Args a) {
         // The six reals are the axis origin followed by the axis direction, and the face group
         // name comes last as a[6]. The direction is stored with the length it was given, not as a
         // unit vector.
         double v[6];
         if (!ReadReals(a, 6, v)) return Outcome::kBadArgument;
         KvVec3 axis(v[3], v[4], v[5]);
         if (!(axis.Length() > KvTolerance)) return Outcome::kBadArgument;
         p.rotationalSweep = 1;
         p.rotationalSweepAxisOrigin.Set(v[0], v[1], v[2]);
         p.rotationalSweepAxisVector = axis;
         return Assign(p.rotationalSweepFaceGroupName, a[6]);
     }},
};

// Evaluated at compile time to size the parser's argument buffer, so a new row with more arguments
// enlarges it without another edit. The largest count now is the 7 of "-rotationalsweepbyname".
constexpr int MostArguments() {
    int n = 0;
    for (const Option& o : kOptions) n = o.nArg > n ? o.nArg : n;
    return n;
}

// The sweep words take groups of any length and have their own reader.
bool IsSweepWord(const char* w) {
    return std::strcmp(w, "-simplesweepbyid") == 0 || std::strcmp(w, "-simplesweepbyname") == 0 ||
           std::strcmp(w, "-2dsweepbyname") == 0;
}

// Returns null for a word without a row, which includes the sweep words. If a word were listed
// twice, the first row would win.
const Option* FindOption(const char* word) {
    for (const Option& o : kOptions)
        if (std::strcmp(o.word, word) == 0) return &o;
    return nullptr;
}

}  // namespace

// Returns 1 when every word was taken and 0 at the first that was not; an empty line is a success.
// Parsing starts at argv[0], so the caller passes the options without the program name.
int KvHdomBatchParseOptions(KvHdomBatchParameter& param, int argc, const char* const* argv,
                            const char* const* refused) {
    // A null entry reads as an empty word, so the string compares and the handlers are never given
    // a null pointer.
    auto word = [&](int i) { return argv[i] ? argv[i] : ""; };
    // Handlers have a fixed signature with no room for the list, so it is put here for the "-out"
    // handler before the first word is read.
    g_refused = refused;
    constexpr int kMostArguments = MostArguments();
    const char* args[kMostArguments];
    // The loop has no step of its own: each branch that goes on moves the index past the words it
    // used.
    for (int i = 0; i < argc;) {
        const char* w = word(i);
        // A refused sweep word must not reach the sweep reader. It falls through with no table
        // row, passes the argument check and is caught by the refusal test below.
        if (IsSweepWord(w) && !IsRefused(w, refused)) {
            // The reader moves its own copy of the index, so on failure i still marks the sweep
            // word and the message can choose between the two.
            int at = i;
            if (!KvHdomBatchParameter::RecognizeSweepParameter(param.sweepInfo, at, argc, argv)) {
                // Names the word where the reader stopped, if it moved on and is still inside the
                // line; otherwise the sweep word itself.
                PrintParameterError(at > i && at < argc ? word(at) : w);
                return 0;
            }
            if (std::strcmp(w, "-2dsweepbyname") == 0) param.sweep2d = 1;
            i = at;
            continue;
        }
        const Option* option = FindOption(w);
        // A word short of its arguments is a plain parameter error, refused or not.
        const bool complete = option && option->nArg <= argc - 1 - i;
        // The words left after this one number argc - 1 - i. With argc 5 and "-scale" at 3 only
        // one is left where three are needed, so the parse ends before reading past argv.
        if (option && !complete) {
            PrintParameterError(w);
            return 0;
        }
        // Tested before the unknown-word case, so a refused word without a table row is still
        // reported as not available.
        if (IsRefused(w, refused)) {
            KvPrintf("Option %s is not available in this version.\n", w);
            PrintParameterError(w);
            return 0;
        }
        if (!option) {
            PrintParameterError(w);
            return 0;
        }
        // Arguments are taken by count, whatever they look like. That lets "-scale -1 1 1" pass a
        // negative number, and it also means that "-infile -h" takes "-h" as the file name.
        for (int k = 0; k < option->nArg; ++k) args[k] = word(i + 1 + k);
        switch (option->handle(param, args)) {
            case Outcome::kOk:
                break;
            case Outcome::kBadArgument:
                PrintParameterError(w);
                return 0;
            case Outcome::kFailed:
                return 0;
        }
        // Steps over the option word and its arguments: "-aftet" at 0 with three arguments puts
        // the next option at 4.
        i += 1 + option->nArg;
    }
    return 1;
}

// Parses into this object with KvHdomBatchOptionsNotBuilt as the refused words; a caller that
// needs another list calls the parser function directly.
int KvHdomBatchParameter::RecognizeCommandParameter(int argc, const char* const* argv) {
    return KvHdomBatchParseOptions(*this, argc, argv, KvHdomBatchOptionsNotBuilt);
}
