/*
 * Turns the option words of a repair run into a filled KvFixRunParameter and sets the defaults
 * that record starts from. RecognizeCommandParameter walks the words, finds each in one static
 * table and calls that row's handler with a pointer to the values after the word; the handler
 * writes the record, and its outcome decides whether the walk goes on. Words act in the order
 * given, so where two write the same field the later one wins. Angles are typed in degrees and
 * stored in radians. The first bad word ends the walk, and fields already set by earlier words
 * keep their new values.
 */
#include "kernel/fixrun_parameter.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/interrupt.h"
#include "foundation/printf.h"

namespace {

// Radians in one degree. The angle defaults and the angle options multiply by it, so 180 becomes
// pi and 0.5 becomes about 0.00873.
constexpr double kDegree = 3.141592653589793 / 180.0;

using Param = KvFixRunParameter;
using Values = const char* const*;

// What a handler tells the parse loop. Both failures end the parse with 0; they differ in whether
// the loop prints the general error line.
enum class Outcome {
    kOk,
    kBadValue,  // the parameter-error line names the option word
    kFailed,    // the handler printed its own message
};
using Handler = Outcome (*)(Param&, Values);

// One row of the table. The loop checks that nValue words follow before it calls the handler, so
// nValue must cover each index the handler reads. With nValue 0 the pointer may be one past the
// last word and must not be read.
struct Option {
    const char* word;
    int nValue;
    Handler handle;
};

// Values must be whole numbers: a word that is no number, or one the field
// cannot hold, is the option's parameter error.
bool ReadInt64(const char* text, int64_t& out) {
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // An empty word leaves end at text; trailing characters leave it short of the terminator, so
    // "12a" and "3.0" are both refused. ERANGE catches numbers beyond 64 bits, which strtoll
    // clamps instead of reporting through end.
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

// Reads through 64 bits so the range test sees the true number: 2147483648 parses but is refused
// here instead of wrapping to a negative value. On failure out keeps its old value.
bool ReadInt(const char* text, int32_t& out) {
    int64_t v = 0;
    if (!ReadInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Accepts a finite real that fills the whole word. strtod also takes "inf" and "nan" and turns
// "1e999" into infinity, so the isfinite test is what keeps those out of the record. On failure
// out is untouched.
bool ReadReal(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// The scaling happens only after a good read, so a refused word cannot leave a field scaled twice.
// "45" is stored as about 0.785.
bool ReadAngle(const char* text, double& out) {
    if (!ReadReal(text, out)) return false;
    out *= kDegree;
    return true;
}

Outcome Ok(bool ok) { return ok ? Outcome::kOk : Outcome::kBadValue; }

// Field and value are template arguments, so each use in the table is a plain function that fits
// the Handler pointer. The lambdas in the table fit it too, because they capture nothing.
template <auto Field, int Value>
Outcome SetTo(Param& p, Values) {
    p.*Field = Value;
    return Outcome::kOk;
}

template <auto Field>
Outcome StoreText(Param& p, Values v) {
    // Only a result of exactly 1 from Set counts as success; anything else becomes the option's
    // parameter error.
    return Ok((p.*Field).Set(v[0]) == 1);
}

template <auto Field>
Outcome StoreReal(Param& p, Values v) {
    return Ok(ReadReal(v[0], p.*Field));
}

// A switch set to 1 together with its value, read by `Read`.
template <auto Switch, auto Value, bool (*Read)(const char*, double&)>
Outcome SwitchWith(Param& p, Values v) {
    // Read into a local first, so a refused value turns neither the switch on nor the threshold
    // over.
    double value = 0.0;
    if (!Read(v[0], value)) return Outcome::kBadValue;
    p.*Switch = 1;
    p.*Value = value;
    return Outcome::kOk;
}

// Counterpart of SetTo for the nested repair record, whose member pointers have to be applied to
// p.repair and not to p. The matching "-no..." words clear the switch alone; a threshold set
// earlier stays in the record.
template <int32_t KvFixRunRepairParameter::*Field, int Value>
Outcome RepairTo(Param& p, Values) {
    p.repair.*Field = Value;
    return Outcome::kOk;
}

template <int32_t KvFixRunRepairParameter::*Switch, double KvFixRunRepairParameter::*Value,
          bool (*Read)(const char*, double&)>
Outcome RepairWith(Param& p, Values v) {
    // As in SwitchWith, the switch goes on only together with a value that was read in full.
    double value = 0.0;
    if (!Read(v[0], value)) return Outcome::kBadValue;
    p.repair.*Switch = 1;
    p.repair.*Value = value;
    return Outcome::kOk;
}

// Name and type share one slot in the record, so a run has one typed output: "-osrm a -ostl b"
// leaves b as STL. The type is written only after the name was stored.
Outcome OutputOfType(Param& p, Values v, int32_t type) {
    if (!p.outFileName.Set(v[0])) return Outcome::kFailed;
    p.outFileType = type;
    return Outcome::kOk;
}

template <int32_t Type>
Outcome OutputTyped(Param& p, Values v) {
    return OutputOfType(p, v, Type);
}

// The type from the name's extension (its last '.' on), upper-cased.
Outcome OutputByExtension(Param& p, Values v) {
    // The last dot counts, so "part.v2.stl" gives ".STL". A name without a dot gives an empty
    // extension, and a dot only in a directory, as in "run.1/part", gives ".1/PART"; both end as
    // unsupported. Only this copy is upper-cased; the name itself is stored as typed.
    const char* dot = std::strrchr(v[0], '.');
    KvString extension(dot ? dot : "");
    extension.Capitalize();
    const char* e = extension.GetText();
    int32_t type = KV_FIXRUN_OUT_NONE;
    if (std::strcmp(e, ".SRF") == 0) type = KV_FIXRUN_OUT_SRF;
    if (std::strcmp(e, ".STL") == 0) type = KV_FIXRUN_OUT_STL;
    if (std::strcmp(e, ".NAS") == 0 || std::strcmp(e, ".BDF") == 0) type = KV_FIXRUN_OUT_NASTRAN;
    if (type == KV_FIXRUN_OUT_NONE) {
        // Meant for the calling program: straight to the standard output.
        std::printf("Unsupported extension %s\n", e);
        // kFailed and not kBadValue, so the loop does not add its parameter error line to the
        // message above.
        return Outcome::kFailed;
    }
    return OutputOfType(p, v, type);
}

Outcome ThreadCount(Param& p, Values v) {
    // Read as 64 bits and handed to KvClampThreadCount, so a count too large for an int, such as
    // 5000000000, reaches the clamp instead of being a parameter error.
    int64_t n = 0;
    if (!ReadInt64(v[0], n)) return Outcome::kBadValue;
    p.nThread = KvClampThreadCount(n);
    return Outcome::kOk;
}

Outcome Help(Param&, Values) {
    KvFixRunPrintHelp();
    return Outcome::kOk;
}

Outcome Silent(Param&, Values) {
    KvDisableErrorPrintf();
    return Outcome::kOk;
}

// Both log words write the same name and flag, so the last one given decides the file as well as
// whether it is appended to.
Outcome LogFile(Param& p, Values v, int append) {
    p.appendLogFile = append;
    return Ok(p.logFileName.Set(v[0]) == 1);
}

Outcome FlatTriangles(Param& p, Values v) {
    double value = 0.0;
    if (!ReadReal(v[0], value)) return Outcome::kBadValue;
    p.repair.killFlatTriangle = 1;
    // A value above 10 does not fail the option: the step stays switched on, but with an angle of
    // 0. Exactly 10 is still taken as 10 degrees.
    if (value > 10.0) {
        KvPrintf("Warning: -kft option's parameter has been changed from radius-ratio to minimum angle.\n");
        KvPrintf("         It is supposed to be about 0.0 to 0.5 degree.\n");
        KvPrintf("         %lf is too big, and therefore ignored.\n", value);
        p.repair.flatTriangleAngle = 0.0;
    } else {
        p.repair.flatTriangleAngle = value * kDegree;
    }
    return Outcome::kOk;
}

// Builds one entry for the element size list from a target and a size. The two flags choose which
// of four fields holds the target: name or id, of a face group or a const edge. Repeating an
// option adds entries and replaces none.
Outcome ElemSizeEntry(Param& p, Values v, bool byName, bool faceGroup) {
    KvFixRunElemSizeSetting e;
    int32_t id = -1;
    // The target is parsed as a number only for the id forms, so a name made of digits stays a
    // name. Both reads come before the Append, so a refused option adds no entry.
    if (!ReadReal(v[1], e.elemSize) || (!byName && !ReadInt(v[0], id))) return Outcome::kBadValue;
    if (byName) (faceGroup ? e.fgName : e.ceName).Set(v[0]);
    if (!byName) (faceGroup ? e.fgId : e.ceId) = id;
    p.elemSizeList.Append(e);
    return Outcome::kOk;
}

// Reads the four values the layer options have in common: layer count, first thickness, function
// type, function parameter. The caller passes v already moved past any target word. A failure part
// way leaves e half filled, so callers must drop it.
bool LayerValues(Values v, KvFixRunBLayerSetting& e) {
    return ReadInt(v[0], e.nLayer) && ReadReal(v[1], e.firstLayerThickness) && ReadInt(v[2], e.funcType) &&
           ReadReal(v[3], e.funcParam);
}

// kind 0: face groups by label, 1: const edges by label, 2: face groups by id.
Outcome LayerEntry(Param& p, Values v, int kind) {
    KvFixRunBLayerSetting e;
    // The target is v[0] and the layer values start at v[1]: "-fgidblayer 3 5 0.1 1 1.2" gives
    // face group id 3, 5 layers, first thickness 0.1, function type 1 and parameter 1.2.
    if (!LayerValues(v + 1, e)) return Outcome::kBadValue;
    if (kind == 2 && !ReadInt(v[0], e.fgId)) return Outcome::kBadValue;
    if (kind == 0) e.fgName.Set(v[0]);
    if (kind == 1) e.ceName.Set(v[0]);
    p.bLayerList.Append(e);
    return Outcome::kOk;
}

Outcome RealTriple(Values v, double* out) {
    // Three values go in together or not at all: "1 2 x" leaves out as it was. The numbers are
    // copied as typed, so a caller that wants angles converts them itself.
    double x[3];
    for (int i = 0; i < 3; ++i)
        if (!ReadReal(v[i], x[i])) return Outcome::kBadValue;
    for (int i = 0; i < 3; ++i) out[i] = x[i];
    return Outcome::kOk;
}

// The words must be in lower case, since the parser lower-cases its input before an exact
// comparison; a capital letter here would never match. A new row needs an nValue that agrees with
// what its handler reads. If a word appeared twice, the first row would be used.
const Option kOptions[] = {
    {"-h", 0, Help},
    {"-silent", 0, Silent},
    {"-procinfofile", 1, StoreText<&Param::procInfoFileName>},
    {"-nthread", 1, ThreadCount},
    {"-memin", 0, SetTo<&Param::memIn, 1>},
    {"-memout", 0, SetTo<&Param::memOut, 1>},
    {"-infile", 1, StoreText<&Param::inFileName>},
    {"-ocvi", 1, StoreText<&Param::cviFileName>},
    {"-merge", 1, StoreText<&Param::mergeFileName>},
    {"-out", 1, OutputByExtension},
    {"-osrm", 1, OutputTyped<KV_FIXRUN_OUT_SRF>},
    {"-ostl", 1, OutputTyped<KV_FIXRUN_OUT_STL>},
    {"-onas", 1, OutputTyped<KV_FIXRUN_OUT_NASTRAN>},
    {"-ohgc", 1, StoreText<&Param::hgcFileName>},
    {"-absolutelynorepair", 0, SetTo<&Param::runRepair, 0>},
    {"-cedeleteall", 0, SetTo<&Param::ceDeleteAll, 1>},
    {"-nocedeleteall", 0, SetTo<&Param::ceDeleteAll, 0>},
    {"-ceall", 0, SetTo<&Param::ceAll, 1>},
    {"-fgmakeallinterior", 0, SetTo<&Param::fgMakeAllInterior, 1>},
    {"-cemakenobuball", 0, SetTo<&Param::ceMakeNoBubAll, 1>},
    {"-fgmakenobuball", 0, SetTo<&Param::fgMakeNoBubAll, 1>},
    {"-constnofgplg", 0, SetTo<&Param::constNoFgPlg, 1>},
    {"-noconstnofgplg", 0, SetTo<&Param::constNoFgPlg, 0>},
    {"-cedha", 1, [](Param& p, Values v) {
         // The two cedha words differ only in the mode, 1 or 2, and share one angle, so the later
         // word sets both. "-nocedha" resets the mode and leaves the angle.
         p.ceDhaMode = 1;
         return Ok(ReadAngle(v[0], p.ceDhaAngle));
     }},
    {"-cedha_add", 1, [](Param& p, Values v) {
         p.ceDhaMode = 2;
         return Ok(ReadAngle(v[0], p.ceDhaAngle));
     }},
    {"-nocedha", 0, SetTo<&Param::ceDhaMode, 0>},
    {"-cevhist", 1, [](Param& p, Values v) {
         p.ceVhist = 1;
         return Ok(ReadInt(v[0], p.ceVhistNumDirection));
     }},
    {"-cecrawl", 0, SetTo<&Param::ceCrawlMode, 1>},
    {"-cecrawl_add", 0, SetTo<&Param::ceCrawlMode, 2>},
    {"-nocecrawl", 0, SetTo<&Param::ceCrawlMode, 0>},
    {"-cecrawlanglethr", 2, [](Param& p, Values v) {
         // Both angles are read before either is stored, so a bad second value does not leave a
         // mixed pair.
         double sharp = 0.0, step = 0.0;
         if (!ReadAngle(v[0], sharp) || !ReadAngle(v[1], step)) return Outcome::kBadValue;
         p.ceCrawlSharpAngle = sharp;
         p.ceCrawlStepAngle = step;
         return Outcome::kOk;
     }},
    {"-cecrawlcvratiothr", 1, StoreReal<&Param::ceCrawlCurvatureRatio>},
    {"-ceaddfgboundary", 0, SetTo<&Param::ceAddFgBoundary, 1>},
    {"-cefromfg", 0, SetTo<&Param::ceFromFg, 1>},
    {"-nocefromfg", 0, SetTo<&Param::ceFromFg, 0>},
    {"-ceangthr", 1, SwitchWith<&Param::ceGroupAngleThr, &Param::ceGroupAngle, ReadAngle>},
    {"-ceextsrf", 1, [](Param& p, Values v) {
         p.ceExtSrf = 1;
         return Ok(p.ceExtSrfFileName.Set(v[0]) == 1);
     }},
    {"-cedelshorthair", 1, SwitchWith<&Param::ceDelShortHair, &Param::ceShortHairLength, ReadReal>},
    {"-cedelmutuallynarrow", 1, StoreReal<&Param::ceMutuallyNarrowThr>},
    {"-nocedelmutuallynarrow", 0, [](Param& p, Values) {
         // This step has no switch of its own in the record, so the "-no" word undoes an earlier
         // threshold by setting it back to 0.
         p.ceMutuallyNarrowThr = 0.0;
         return Outcome::kOk;
     }},
    {"-delunusedce", 0, SetTo<&Param::delUnusedCe, 1>},
    {"-cefixunused", 0, SetTo<&Param::ceFixUnused, 1>},
    {"-ceregroup_name", 0, SetTo<&Param::ceRegroupByName, 1>},
    {"-delce_name", 1, [](Param& p, Values v) { return Ok(p.ceDeleteNameList.Append(KvString(v[0])) == 1); }},
    {"-invert", 0, SetTo<&Param::invert, 1>},
    {"-noinvert", 0, SetTo<&Param::invert, 0>},
    {"-cfdinvert", 0, SetTo<&Param::cfdInvert, 1>},
    {"-testconstedgeexist", 0, [](Param& p, Values) {
         p.testConstEdgeExist = 1;
         // The test type needs no file name: it alone meets the output requirement checked at the
         // end of the parse.
         p.outFileType = KV_FIXRUN_OUT_TEST;
         return Outcome::kOk;
     }},
    {"-testselfitsc", 1, [](Param& p, Values v) {
         p.testSelfIntersection = 1;
         p.outFileType = KV_FIXRUN_OUT_TEST;
         return Ok(p.selfIntersectionFileName.Set(v[0]) == 1);
     }},
    {"-refacegroup", 0, SetTo<&Param::reFaceGroup, 1>},
    {"-norefacegroup", 0, SetTo<&Param::reFaceGroup, 0>},
    {"-cereconsider", 0, SetTo<&Param::ceReconsider, 1>},
    {"-nocereconsider", 0, SetTo<&Param::ceReconsider, 0>},
    {"-cesplittangle", 0, SetTo<&Param::ceSplitTangle, 1>},
    {"-nocesplittangle", 0, SetTo<&Param::ceSplitTangle, 0>},
    {"-cesplitloop", 0, SetTo<&Param::ceSplitLoop, 1>},
    {"-nocesplitloop", 0, SetTo<&Param::ceSplitLoop, 0>},
    {"-cefilter", 0, SetTo<&Param::ceFilter, 1>},
    {"-nocefilter", 0, SetTo<&Param::ceFilter, 0>},
    {"-cefiltera", 1, SwitchWith<&Param::ceFilterA, &Param::ceFilterALength, ReadReal>},
    {"-cefilterb", 1, SwitchWith<&Param::ceFilterB, &Param::ceFilterBWidth, ReadReal>},
    {"-repairrange", 1, StoreText<&Param::repairRangeFileName>},
    {"-cft", 2, [](Param& p, Values v) {
         double aspect = 0.0, angle = 0.0;
         if (!ReadReal(v[0], aspect) || !ReadAngle(v[1], angle)) return Outcome::kBadValue;
         p.cft = 1;
         p.cftAspectThr = aspect;
         p.cftNormalChangeThr = angle;
         return Outcome::kOk;
     }},
    {"-nocft", 0, SetTo<&Param::cft, 0>},
    {"-newlogfile", 1, [](Param& p, Values v) { return LogFile(p, v, 0); }},
    {"-appendlogfile", 1, [](Param& p, Values v) { return LogFile(p, v, 1); }},
    {"-collapsehalfcolumn", 1, SwitchWith<&Param::collapseHalfColumn, &Param::halfColumnEdgeLength, ReadReal>},
    {"-separatevolumes", 0, SetTo<&Param::separateVolumes, 1>},
    {"-noseparatevolumes", 0, SetTo<&Param::separateVolumes, 0>},
    {"-scale", 3, [](Param& p, Values v) { return RealTriple(v, p.scale); }},
    {"-closesfphole", 2, [](Param& p, Values v) {
         // The first value is a length and is kept as typed; the second is in degrees and is
         // converted.
         double diameter = 0.0, flatness = 0.0;
         if (!ReadReal(v[0], diameter) || !ReadAngle(v[1], flatness)) return Outcome::kBadValue;
         p.closeSfpHole = 1;
         p.sfpHoleDiameter = diameter;
         p.sfpHoleFlatness = flatness;
         return Outcome::kOk;
     }},
    {"-ceaddbycylinder", 0, SetTo<&Param::ceAddByCylinder, 1>},
    {"-noceaddbycylinder", 0, SetTo<&Param::ceAddByCylinder, 0>},
    {"-ceaddbycylinderfg", 0, SetTo<&Param::ceAddByCylinderFg, 1>},
    {"-noceaddbycylinderfg", 0, SetTo<&Param::ceAddByCylinderFg, 0>},
    {"-ceaddnonmanifold", 0, SetTo<&Param::ceAddNonManifold, 1>},
    {"-mkfillet", 0, SetTo<&Param::mkFillet, 1>},
    {"-filletslayer", 1, [](Param& p, Values v) {
         p.filletSlayer = 1;
         // Both fillet words write the type explicitly, so either can follow the other:
         // "-filletslayer 3 -filletslayer2 4" ends with type 1 and 4 cells.
         p.filletSlayerType2 = 0;
         return Ok(ReadInt(v[0], p.filletSlayerNumCell));
     }},
    {"-filletslayer2", 1, [](Param& p, Values v) {
         p.filletSlayer = 1;
         p.filletSlayerType2 = 1;
         return Ok(ReadInt(v[0], p.filletSlayerNumCell));
     }},
    {"-triangulate", 0, SetTo<&Param::triangulate, 1>},
    {"-notriangulate", 0, SetTo<&Param::triangulate, 0>},
    {"-preservefg", 0, SetTo<&Param::preserveFg, 1>},
    {"-nopreservefg", 0, SetTo<&Param::preserveFg, 0>},
    {"-dontusesizeinsrf", 0, SetTo<&Param::dontUseSizeInSrf, 1>},
    {"-usesizeinsrf", 0, SetTo<&Param::dontUseSizeInSrf, 0>},
    {"-dontuseblayerinsrf", 0, SetTo<&Param::dontUseBLayerInSrf, 1>},
    {"-useblayerinsrf", 0, SetTo<&Param::dontUseBLayerInSrf, 0>},
    {"-fgnameelemsize", 2, [](Param& p, Values v) { return ElemSizeEntry(p, v, true, true); }},
    {"-fgidelemsize", 2, [](Param& p, Values v) { return ElemSizeEntry(p, v, false, true); }},
    {"-cenameelemsize", 2, [](Param& p, Values v) { return ElemSizeEntry(p, v, true, false); }},
    {"-ceidelemsize", 2, [](Param& p, Values v) { return ElemSizeEntry(p, v, false, false); }},
    {"-fgnameblayer", 5, [](Param& p, Values v) { return LayerEntry(p, v, 0); }},
    {"-cenameblayer", 5, [](Param& p, Values v) { return LayerEntry(p, v, 1); }},
    {"-fgidblayer", 5, [](Param& p, Values v) { return LayerEntry(p, v, 2); }},
    {"-allfgblayer", 4, [](Param& p, Values v) {
         // Only four values here, with no target word. The result is a single setting and not a
         // list entry, so a repeated option replaces the earlier one.
         KvFixRunBLayerSetting e;
         if (!LayerValues(v, e)) return Outcome::kBadValue;
         p.bLayerAllFg = e;
         return Outcome::kOk;
     }},
    {"-expandblayer", 0, SetTo<&Param::expandBLayer, 1>},
    {"-noexpandblayer", 0, SetTo<&Param::expandBLayer, 0>},
    {"-finalcleanup", 0, SetTo<&Param::finalCleanUp, 1>},
    {"-nofinalcleanup", 0, SetTo<&Param::finalCleanUp, 0>},
    {"-unvm", 1, StoreText<&Param::unvMeshFileName>},
    {"-unvg", 1, StoreText<&Param::unvFaceGroupFileName>},
    {"-globalscaling", 1, [](Param&, Values) {
         // The word stays in the table so that its use gets this notice; kBadValue then adds the
         // parameter error line and stops the parse. Without a following value the handler is not
         // called and only the error line appears.
         KvPrintf("-globalscaling option is no longer supported!\n");
         return Outcome::kBadValue;
     }},
    // the facet-repair sub-record
    {"-repairtimelimit", 1, [](Param& p, Values v) { return Ok(ReadInt(v[0], p.repair.timeLimit)); }},
    {"-reorient", 0, RepairTo<&KvFixRunRepairParameter::reorient, 1>},
    {"-noreorient", 0, RepairTo<&KvFixRunRepairParameter::reorient, 0>},
    {"-autostitch", 1,
     RepairWith<&KvFixRunRepairParameter::autoStitch, &KvFixRunRepairParameter::autoStitchAngle, ReadAngle>},
    {"-noautostitch", 0, RepairTo<&KvFixRunRepairParameter::autoStitch, 0>},
    {"-autofilling", 0, RepairTo<&KvFixRunRepairParameter::autoFilling, 1>},
    {"-noautofilling", 0, RepairTo<&KvFixRunRepairParameter::autoFilling, 0>},
    {"-delovlpplg", 0, RepairTo<&KvFixRunRepairParameter::delOverlapPolygon, 1>},
    {"-nodelovlpplg", 0, RepairTo<&KvFixRunRepairParameter::delOverlapPolygon, 0>},
    {"-ddv", 1,
     RepairWith<&KvFixRunRepairParameter::delDanglingVolume, &KvFixRunRepairParameter::danglingVolumeThr, ReadReal>},
    {"-noddv", 0, RepairTo<&KvFixRunRepairParameter::delDanglingVolume, 0>},
    {"-kfoldsmth", 0, RepairTo<&KvFixRunRepairParameter::killFoldBySmoothing, 1>},
    {"-nokfoldsmth", 0, RepairTo<&KvFixRunRepairParameter::killFoldBySmoothing, 0>},
    {"-kfoldautostitch", 0, RepairTo<&KvFixRunRepairParameter::killFoldByAutoStitch, 1>},
    {"-nokfoldautostitch", 0, RepairTo<&KvFixRunRepairParameter::killFoldByAutoStitch, 0>},
    {"-foldthr", 3, [](Param& p, Values v) {
         // RealTriple returns plain numbers, so the conversion from degrees is done here, after
         // all three have been read. "177 155 3" gives back the constructor's defaults.
         double angles[3];
         if (RealTriple(v, angles) != Outcome::kOk) return Outcome::kBadValue;
         p.repair.foldDihedralAngle = angles[0] * kDegree;
         p.repair.foldLowDihedralAngle = angles[1] * kDegree;
         p.repair.foldLowCornerAngle = angles[2] * kDegree;
         return Outcome::kOk;
     }},
    {"-knt", 1,
     RepairWith<&KvFixRunRepairParameter::killNoiseTriangle, &KvFixRunRepairParameter::noiseTriangleAngle, ReadAngle>},
    {"-noknt", 0, RepairTo<&KvFixRunRepairParameter::killNoiseTriangle, 0>},
    {"-kft", 1, FlatTriangles},
    {"-nokft", 0, RepairTo<&KvFixRunRepairParameter::killFlatTriangle, 0>},
    {"-kzt_swap", 0, RepairTo<&KvFixRunRepairParameter::killZeroAreaBySwap, 1>},
    {"-nokzt_swap", 0, RepairTo<&KvFixRunRepairParameter::killZeroAreaBySwap, 0>},
    {"-dse", 1, RepairWith<&KvFixRunRepairParameter::deleteShortEdge, &KvFixRunRepairParameter::shortEdgeTol, ReadReal>},
    {"-bpdse", 1,
     RepairWith<&KvFixRunRepairParameter::bpDeleteShortEdge, &KvFixRunRepairParameter::bpShortEdgeTol, ReadReal>},
    {"-drv", 1,
     RepairWith<&KvFixRunRepairParameter::deleteRedundantVertex, &KvFixRunRepairParameter::redundantVertexTol,
                ReadReal>},
    {"-kscsmth", 1,
     RepairWith<&KvFixRunRepairParameter::killSharpCorner, &KvFixRunRepairParameter::sharpCornerAngle, ReadAngle>},
    {"-nokscsmth", 0, RepairTo<&KvFixRunRepairParameter::killSharpCorner, 0>},
    {"-kscsmthmidproc", 1,
     RepairWith<&KvFixRunRepairParameter::killSharpCornerMidProc, &KvFixRunRepairParameter::sharpCornerMidProcAngle,
                ReadAngle>},
    {"-nokscsmthmidproc", 0, RepairTo<&KvFixRunRepairParameter::killSharpCornerMidProc, 0>},
    {"-duv", 0, RepairTo<&KvFixRunRepairParameter::deleteUnusedVertex, 1>},
    {"-noduv", 0, RepairTo<&KvFixRunRepairParameter::deleteUnusedVertex, 0>},
    {"-rsi", 0, RepairTo<&KvFixRunRepairParameter::resolveSelfIntersection, 1>},
    {"-norsi", 0, RepairTo<&KvFixRunRepairParameter::resolveSelfIntersection, 0>},
    {"-rsiflc", 1, [](Param& p, Values v) { return Ok(ReadReal(v[0], p.repair.faceLiftingClearance)); }},
};

// Linear search for the whole word, with no prefixes or abbreviations. Returns a pointer into the
// static table, or null for an unknown word.
const Option* FindOption(const char* word) {
    for (const Option& o : kOptions)
        if (std::strcmp(o.word, word) == 0) return &o;
    return nullptr;
}

}  // namespace

// These angles are the thresholds in force when a step is switched on by a word that carries no
// angle. The words that carry one, such as "-autostitch", overwrite theirs.
KvFixRunRepairParameter::KvFixRunRepairParameter()
    : autoStitchAngle(4 * kDegree),
      foldDihedralAngle(177 * kDegree),
      foldLowDihedralAngle(155 * kDegree),
      foldLowCornerAngle(3 * kDegree),
      noiseTriangleAngle(0.5 * kDegree),
      flatTriangleAngle(0.5 * kDegree),
      sharpCornerAngle(0.5 * kDegree) {}

// Clears the step switches and the face lifting clearance but leaves the other thresholds and the
// time limit, so the default angles survive. A new switch has to be added here too, or the stage
// would start with that switch's own default.
void KvFixRunRepairParameter::TurnOffAll() {
    clearUndo = reorient = autoStitch = autoFilling = delOverlapPolygon = delDanglingVolume = 0;
    killFoldBySmoothing = killFoldByAutoStitch = killNoiseTriangle = killFlatTriangle = killZeroAreaBySwap = 0;
    deleteShortEdge = bpDeleteShortEdge = deleteRedundantVertex = killSharpCorner = killSharpCornerMidProc = 0;
    deleteUnusedVertex = resolveSelfIntersection = 0;
    faceLiftingClearance = 0.0;
}

KvFixRunParameter::KvFixRunParameter() : ceCrawlSharpAngle(45 * kDegree), ceCrawlStepAngle(5 * kDegree) {
    // In the stage every repair step waits for its option; only the clearing
    // of the history between the steps is on.
    repair.TurnOffAll();
    // Must follow TurnOffAll, which clears this flag as well. No option word changes it.
    repair.clearUndo = 1;
}

// Returns 1 when all words were taken and the required input and output are given, otherwise 0.
// Reading starts at argv[0], so the list must not begin with a program name. The options list may
// be null; accepted words are appended to it in lower case, without their values, and it is not
// cleared first. The two required flags take effect only when they are exactly 1.
int KvFixRunParameter::RecognizeCommandParameter(int argc, const char* const* argv, int inputRequired,
                                                 int outputRequired, std::vector<std::string>* options) {
    for (int i = 0; i < argc; ++i) {
        // Compared lower-cased and whole, whatever the length; values are
        // taken as given.
        KvString word(argv[i]);
        word.Uncapitalize();
        const Option* option = FindOption(word.GetText());
        // Starting from kBadValue sends an unknown word and a word with too few values to the same
        // error line as a refused value.
        Outcome outcome = Outcome::kBadValue;
        // The last value sits at i + nValue and must lie inside the list: "-cft" at index 1 of 3
        // words needs indexes 2 and 3, so it is refused. A following word is taken as a value even
        // if it looks like an option.
        if (option && i + option->nValue < argc) {
            outcome = option->handle(*this, argv + i + 1);
            // The text is copied into the caller's list, which it has to be because word lives for
            // this pass only.
            if (outcome == Outcome::kOk && options) options->emplace_back(word.GetText());
        }
        if (outcome == Outcome::kFailed) return 0;
        if (outcome == Outcome::kBadValue) {
            KvPrintf("Command parameter error (%s).\n", word.GetText());
            return 0;
        }
        // Reached only after kOk, so option is not null here. This skips the values and the loop's
        // own step moves on to the next word: "-cft" at 0 moves i to 2, then to 3.
        i += option->nValue;
    }
    // Checked after the whole list, so the place of "-infile" or "-memin" does not matter. A merge
    // file alone does not count as input.
    if (inputRequired == 1 && inFileName.GetLength() == 0 && memIn != 1) {
        KvPrintf("Input file is not specified.\n");
        return 0;
    }
    if (outputRequired == 1) {
        // A surface file counts only with both a name and a type; any of the other outputs, a test
        // mode or separate volumes is enough alone. Log and process information files do not
        // count.
        const bool given = (outFileName.GetLength() > 0 && outFileType != KV_FIXRUN_OUT_NONE) ||
                           unvMeshFileName.GetLength() > 0 || unvFaceGroupFileName.GetLength() > 0 ||
                           outFileType == KV_FIXRUN_OUT_TEST || memOut == 1 || cviFileName.GetLength() > 0 ||
                           hgcFileName.GetLength() > 0 || separateVolumes == 1;
        if (!given) {
            KvPrintf("Output file is not specified.\n");
            return 0;
        }
    }
    return 1;
}
