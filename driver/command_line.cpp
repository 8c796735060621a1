// The driver's command line: parameter-file expansion, the command-line
// text, the option table and the help text.

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/batch_parameter.h"
#include "driver/work_type.h"
#include "foundation/interrupt.h"
#include "foundation/printf.h"
#include "foundation/statics.h"

namespace {

// Looks at the first two characters only: "-memin" and "-1" are list words, while "--" followed by
// anything, known or not, ends a list.
bool IsOptionWord(const KvString& word) { return std::strncmp(word.GetText(), "--", 2) == 0; }

// Exact and case-sensitive, so "--in" is not "--IN".
bool Is(const KvString& word, const char* option) { return std::strcmp(word.GetText(), option) == 0; }

// The whole word as a decimal int; no sign of anything else.
bool ParseInt(const char* text, int& value) {
    // On failure value keeps what it held. "12" gives 12; "12x" fails because the conversion stops
    // at the x, and an empty or null text fails here.
    if (!text || !*text) return false;
    // strtol sets errno on overflow but does not reset it on success, so an old error would make a
    // good number fail.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Where long is wider than int, a number such as 3000000000 converts without an error and is
    // caught by the int limits.
    if (errno != 0 || end == text || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// The caller's window: hexadecimal digits, every other character shifting
// the value without adding to it (so "0x1A2B" and "1A2B" agree). False when
// the value leaves the range of a descriptor.
bool ParseWindowValue(const char* text, int& value) {
    // Wider than the result, so that one more shift cannot overflow: v is at most INT_MAX when a
    // character starts. For "0x1A2B" it runs 0, 0, 1, 26, 418, 6699. An empty text gives 0 and
    // counts as valid.
    long long v = 0;
    for (const char* p = text; *p; ++p) {
        v <<= 4;
        if (*p >= '0' && *p <= '9') v += *p - '0';
        if (*p >= 'a' && *p <= 'f') v += *p - 'a' + 10;
        if (*p >= 'A' && *p <= 'F') v += *p - 'A' + 10;
        // Tested after every character and not once at the end, because a long text would overflow
        // v before the loop is over.
        if (v > INT_MAX) return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Text for the window is written to a descriptor the caller opened for us;
// anything else would send the run's output somewhere nobody asked for.
bool IsWritableDescriptor(int fd) {
    // Fails for a number that is not an open descriptor, which turns away a stray value.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    // The access mode is a small number within the flags, not a set of separate bits, so it has to
    // be masked out and compared as a whole.
    int mode = flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

bool NeedsQuotes(const char* word) { return std::strpbrk(word, " \t\r\n") != nullptr; }

// Adds one word and a blank, with quotes around a word that contains white space: after "mesh "
// the word "my part.srf" gives: mesh "my part.srf" and a blank. The new text is built in a string
// of its own because the old one is read while it is formatted.
void AppendToCommandLineText(KvString& text, const char* word) {
    KvString next;
    if (NeedsQuotes(word))
        next.Printf("%s\"%s\" ", text.GetText(), word);
    else
        next.Printf("%s%s ", text.GetText(), word);
    text.Take(next);
}

// Appends the words of one parameter file; 0 when it cannot be opened.
int ExpandParameterFile(KvOptionList& words, const char* name) {
    // The words keep the order of the file and are not looked at here. An --I or --CFG inside the
    // file is therefore not followed; it is appended like any other word and refused by
    // RecognizeCommandParameter.
    FILE* file = std::fopen(name, "r");
    if (!file) {
        KvErrorPrintf("Cannot open parameter file.\n");
        return 0;
    }
    KvString line;
    KvOptionList lineWords;
    while (line.Fgets(file)) {
        line.SplitIntoWords(lineWords, " \t", ",");
        for (const KvString& w : lineWords) words.Append(w);
    }
    std::fclose(file);
    return 1;
}

// Ties an option word to the list it fills. The pointer to member names the list without an
// object, so the table can be constant and a new accumulating option needs just a new row.
struct ListOption {
    const char* word;
    KvOptionList KvBatchParameter::*list;
};

// List options whose words simply accumulate.
constexpr ListOption kListOptions[] = {
    {"--PBUB", &KvBatchParameter::packingList},
    {"--APBUB", &KvBatchParameter::packingAdditions},
    {"--PHDM", &KvBatchParameter::meshingList},
    {"--APHDM", &KvBatchParameter::meshingAdditions},
    {"--APHDMPOST", &KvBatchParameter::postAdditions},
    {"--APKRN", &KvBatchParameter::repairAdditions},
    {"--PPOSTKRN", &KvBatchParameter::checkList},
    {"--PBUBT", &KvBatchParameter::thicknessPackingList},
    {"--APBUBT", &KvBatchParameter::thicknessPackingAdditions},
    {"--PHDMT", &KvBatchParameter::thicknessMeshingList},
    {"--APHDMT", &KvBatchParameter::thicknessMeshingAdditions},
    {"--APHDME", &KvBatchParameter::thicknessEstimationAdditions},
    {"--PBUBC", &KvBatchParameter::interiorPackingList},
    {"--APBUBC", &KvBatchParameter::interiorPackingAdditions},
    {"--PHDMC", &KvBatchParameter::interiorMeshingList},
    {"--APHDMC", &KvBatchParameter::interiorMeshingAdditions},
    {"--APHDML", &KvBatchParameter::cfdLayerAdditions},
    {"--APHDMCM", &KvBatchParameter::mergeAdditions},
};

struct OutputTypeWord {
    const char* word;
    KvFileType type;
};

// The words --OUTFTYPE accepts, compared exactly; any other word makes the option fail.
constexpr OutputTypeWord kOutputTypeWords[] = {
    {"SRF", KV_FILETYPE_SRF},
    {"MS3", KV_FILETYPE_MS3},
    {"NAS", KV_FILETYPE_NAS},
    {"ABAQUSINP", KV_FILETYPE_ABAQUSINP},
    {"STARCDINP", KV_FILETYPE_STARCDINP},
};

}  // namespace

// An unknown keyword is no error here: the caller gets KV_WORKTYPE_NONE and decides.
int KvBatchParameter::WorkTypeOfKeyword(const char* word) {
    const KvWorkType* row = KvFindWorkTypeByKeyword(word);
    return row ? row->number : KV_WORKTYPE_NONE;
}

// Works in two passes. The first joins all of argv, program name included, into commandLineText,
// which the mesh stage is given later. The second skips argv[0], replaces each --I and --CFG by
// the words of its file, and hands the flat list to ParseWords. Returns 0 when a file cannot be
// opened or the parsing fails.
int KvBatchParameter::ReadCommandLine(int argc, const char* const* argv) {
    KvString text;
    for (int i = 0; i < argc; ++i) AppendToCommandLineText(text, argv[i] ? argv[i] : "");
    commandLineText.Take(text);

    KvOptionList words;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i] ? argv[i] : "";
        // An --I or --CFG as the very last word has no file to read. It goes into the list as it
        // stands and is refused later.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(word, "--I") == 0 && hasValue) {
            // The file's words take the place of the option, so order counts across the border.
            // With "--NTHREAD 2 --I f" an --NTHREAD 4 in f wins. With "--PBUB -a --I f" the
            // leading words of f without "--" still join the --PBUB list.
            if (!ExpandParameterFile(words, argv[i + 1] ? argv[i + 1] : "")) return 0;
            ++i;
        } else if (std::strcmp(word, "--CFG") == 0 && hasValue) {
            if (!ReadConfigurationFile(words, argv[i + 1] ? argv[i + 1] : "")) return 0;
            ++i;
        } else {
            KvString w(word);
            words.Append(w);
        }
    }
    // The pointers look into the strings of words, so that list must stay unchanged until
    // ParseWords has copied them.
    KvArray<const char*, 16> pointers;
    if (!pointers.Alloc(words.GetN(), 0)) return 0;
    for (int64_t i = 0; i < words.GetN(); ++i) pointers[i] = words[i].GetText();
    return ParseWords(words.GetN(), pointers.GetArray());
}

// Echoes and parses the file line by line, then appends the global settings to words as ordinary
// options. The parsed configuration stays in configurationFiles after the return.
int KvBatchParameter::ReadConfigurationFile(KvOptionList& words, const char* fileName) {
    FILE* file = std::fopen(fileName, "r");
    if (!file) {
        KvErrorPrintf("Cannot open configuration file.\n");
        return 0;
    }
    KvPrintf("Properties file:");
    // Added only once the file is open, so a failed open leaves no empty entry. Each configuration
    // is allocated by itself and keeps its address when the vector grows for another --CFG.
    configurationFiles.push_back(std::make_unique<KvZonerConfig>());
    KvZonerConfig& config = *configurationFiles.back();
    KvString line;
    while (line.Fgets(file)) {
        // The echo goes in pieces: the printer truncates long texts.
        for (int64_t at = 0; at < line.GetLength(); at += 256) {
            // A line of 600 characters is echoed in three pieces, starting at 0, 256 and 512.
            KvString piece;
            piece.Set(256, line.GetText() + at);
            KvPrintf("%s", piece.GetText());
        }
        KvPrintf("\n");
        // The parser gets the whole line; the cutting into pieces is for the echo alone.
        config.ParseLine(line.GetText());
    }
    KvPrintf("End of properties file\n");
    std::fclose(file);
    KvOptionList global;
    config.MakeOptionList(global, -1, "");
    // These words land where --CFG stood, so for an option that holds a single value a later one
    // on the command line overrides the file.
    for (const KvString& w : global) {
        KvPrintf("Taken from CFG file: %s\n", w.GetText());
        words.Append(w);
    }
    return 1;
}

// The words are laid out like argv: the first one fills the place of the program name. It appears
// in commandLineText but is not parsed as an option.
int KvBatchParameter::ReadCommandLineFromWords(const KvOptionList& words) {
    KvArray<const char*, 16> pointers;
    if (!pointers.Alloc(words.GetN(), 0)) return 0;
    for (int64_t i = 0; i < words.GetN(); ++i) pointers[i] = words[i].GetText();
    // argc is an int, so a longer list is refused before the cast could cut its count.
    if (words.GetN() > INT_MAX) return 0;
    return ReadCommandLine(static_cast<int>(words.GetN()), pointers.GetArray());
}

// Starts with an empty argument list, but does not reset the options themselves: a second call on
// the same object adds to the accumulating lists.
int KvBatchParameter::ParseWords(int64_t count, const char* const* words) {
    expandedArguments.Set(0, nullptr);
    for (int64_t i = 0; i < count; ++i) {
        // Copied, so that nothing recognized later depends on the caller's pointers.
        KvString w(words[i]);
        if (!expandedArguments.Append(w)) return 0;
    }
    return RecognizeCommandParameter();
}

// Walks the flat list once and stores each option in its member. The first bad word returns 0;
// what earlier options have set stays set.
int KvBatchParameter::RecognizeCommandParameter() {
    // No branch changes this list, so the references and pointers taken from it in the loop stay
    // valid.
    const KvArray<KvString, 16>& args = expandedArguments;
    const int64_t n = args.GetN();
    // The words after the option up to the next "--" word; i ends on the
    // last word taken.
    auto takeList = [&](KvOptionList& list, int64_t& i) {
        while (i + 1 < n && !IsOptionWord(args[i + 1])) list.Append(args[++i]);
    };
    // Each branch leaves i on the last word it used and the loop steps past it. For "--PBUB -a 1
    // --OUT f" the list branch moves i from 0 to 2, and the next round starts at --OUT.
    for (int64_t i = 0; i < n; ++i) {
        const KvString& word = args[i];
        // An option that needs a value but stands last fails its own test and falls through to the
        // work-type lookup at the end. A single value is taken as it is, even when it begins with
        // "--"; only lists stop there.
        const bool hasValue = i + 1 < n;
        const char* value = hasValue ? args[i + 1].GetText() : nullptr;
        bool accepted = true;

        // ReadCommandLine has already replaced those with a file name behind them, so one found
        // here came out of a file or had no value.
        if (Is(word, "--I") || Is(word, "--CFG")) {
            KvErrorPrintf("Recursive --I or --CFG option is not allowed.\n");
            return 0;
        }
        const ListOption* listOption = nullptr;
        for (const ListOption& o : kListOptions)
            if (Is(word, o.word)) listOption = &o;

        if (listOption) {
            takeList(this->*(listOption->list), i);
        } else if (Is(word, "--NTHREAD") && hasValue) {
            // Parsed into a local, so a bad number leaves threadCount alone; a good one is brought
            // into range first.
            int count = 0;
            accepted = ParseInt(value, count);
            if (accepted) threadCount = KvClampThreadCount(count);
            ++i;
        } else if (Is(word, "--KEYWAIT")) {
            keyWait = 1;
        } else if (Is(word, "--KEYWAITLAST")) {
            keyWaitAtEnd = 1;
        } else if (Is(word, "--SYSCONSOLE") && hasValue) {
            int fd = 0;
            // Zero is accepted without a descriptor test and leaves the output where it is; any
            // other number must be open for writing.
            accepted = ParseWindowValue(value, fd) && (fd == 0 || IsWritableDescriptor(fd));
            if (accepted && fd != 0) {
                KvWndPrintf& window = KvGetDefaultWindowPrinter();
                // Set before the redirect, so the first redirected text already has its target.
                window.window = fd;
                KvPrintf::SetRedirect(&window);
            }
            ++i;
        } else if (Is(word, "--PKRN")) {
            // Remembers the option's place because takeList moves i. The same words then go into
            // both lists; with no words after the option the loop does nothing.
            int64_t start = i;
            takeList(repairList, i);
            for (int64_t k = start + 1; k <= i; ++k) repairListAttributed.Append(args[k]);
        } else if (Is(word, "--PSIZE")) {
            // Unlike the accumulating lists this one starts afresh, so the last --PSIZE counts
            // alone. The flag is set even when no words follow, and the CFD pipeline reads it to
            // choose where the sizes come from.
            sizeListGiven = 1;
            sizeList.Set(0, nullptr);
            takeList(sizeList, i);
        } else if (Is(word, "--IN") && hasValue) {
            inputName.Set(value);
            ++i;
        } else if (Is(word, "--OUT") && hasValue) {
            KvString name(value);
            // Names and types grow together, so one index serves both; the type stays
            // KV_FILETYPE_NONE until an --OUTFTYPE follows.
            if (!outputNames.Append(name) || !outputTypes.Append(KV_FILETYPE_NONE)) return 0;
            ++i;
        } else if (Is(word, "--OUTFTYPE") && hasValue) {
            // Only an output already named can take a type.
            accepted = false;
            for (const OutputTypeWord& t : kOutputTypeWords)
                if (std::strcmp(value, t.word) == 0 && outputTypes.GetN() > 0) {
                    // Goes to the latest output only: "--OUT a --OUT b --OUTFTYPE NAS" leaves a
                    // without a type and gives NAS to b.
                    outputTypes[outputTypes.GetN() - 1] = t.type;
                    accepted = true;
                }
            ++i;
        } else if (Is(word, "--LOGFILE") && hasValue) {
            logName.Set(value);
            ++i;
        } else if (Is(word, "--DLOGFILE")) {
            logInTemporaryDirectory = 1;
        } else if (Is(word, "--AUTOREFSHL")) {
            // Accepted for the callers that pass it; nothing depends on it.
        } else if (Is(word, "--OUTSMTHSHL") && hasValue) {
            smoothedShellName.Set(value);
            ++i;
        } else if (Is(word, "--RMVHOLE")) {
            holeRemoval = 1;
            holeRemovalWords.Set(0, nullptr);
            takeList(holeRemovalWords, i);
            // Only fills an empty choice. A work-type keyword assigns without this test, so it
            // wins whether it stands before or after --RMVHOLE.
            if (workType == KV_WORKTYPE_NONE) workType = KV_WORKTYPE_HOLE_REMOVER;
        } else if (Is(word, "--ERRONDISCONNECT")) {
            stopOnDisconnect = 1;
        } else if (Is(word, "--ERRORNONMANIFOLD") && hasValue) {
            // ParseInt writes to the member on success only, so a bad number keeps the former
            // setting. Any int is taken here; the help names 1 and 2.
            accepted = ParseInt(value, nonManifoldCheck);
            ++i;
        } else if (Is(word, "--ERRORSELFITSC") && hasValue) {
            accepted = ParseInt(value, selfIntersectionCheck);
            ++i;
        } else if (Is(word, "--HELP") || Is(word, "--H")) {
            // Printing the help does not end the parsing; the words after it are still read.
            PrintHelp();
        } else if (Is(word, "--COREMESH")) {
            coreMesh = 1;
        } else if (Is(word, "--MKLRTET") || Is(word, "--MKLRTETNA")) {
            int count = 0;
            // The layer count is required: without it, or with a word that is no number, neither
            // the work type nor the count changes.
            accepted = hasValue && ParseInt(value, count);
            if (accepted) {
                workType = KV_WORKTYPE_LAYERED_TET;
                // At least one layer: 0 and -3 both become 1.
                layerCount = count < 1 ? 1 : count;
            }
            ++i;
        } else if (int type = WorkTypeOfKeyword(word.GetText()); type != KV_WORKTYPE_NONE) {
            // Assigned without a test, so the last work-type keyword on the line decides.
            workType = type;
        } else {
            accepted = false;
        }
        if (!accepted) {
            // word still refers to the option although i may have moved on to its value, so the
            // message names the option and not the value.
            KvErrorPrintf("Parameter Error %s\n", word.GetText());
            return 0;
        }
    }
    return 1;
}

void KvBatchParameter::PrintHelp() {
    static const char* const kLines[] = {
        "  --I <file>              Read more parameters from a file (words split by blanks, tabs and commas)\n",
        "  --CFG <file>            Read a configuration file of global and per-volume settings\n",
        "\n",
        "  --BUB                   Run the functionality of packrun.exe and terminate\n",
        "  --HDM                   Run the functionality of cellrun.exe and terminate\n",
        "  --KRN                   Run the functionality of fixrun.exe and terminate\n",
        "\n",
        "  --ERRONDISCONNECT       Stop when the volumes or surfaces are not connected\n",
        "  --ERRORNONMANIFOLD <n>  Stop on hanging or non-manifold edges (1: before, 2: after the repair)\n",
        "  --ERRORSELFITSC <n>     Stop on self-intersections (1: before, 2: after the repair)\n",
        "  --NTHREAD <n>           Number of threads of the repair stage\n",
        "  --RMVHOLE <options>     Remove through holes (-in <file> -out <file> -diameter <d>)\n",
        "    If a --MK* option is also specified, output file name will be overrided.\n",
        "\n",
        "  --MULTIVOLUME           Make Mesh of a Multi-Volume Model (a configuration file is required)\n",
        "  --MKTET                 Make Tetrahedral Mesh\n",
        "  --MKHDM                 Make Hex-Dominant Mesh\n",
        "  --MKHDP                 Make Hex-Dominant Mesh with Prisms\n",
        "  --MKHDR                 Make Hex-Dominant Mesh with Prisms and Pyramids\n",
        "  --MKLRTET <n>           Make Layered Tetrahedral Mesh of n Layers\n",
        "        Need --IN, --OUT options\n",
        "        -infile, -savetfdg, -out of --PBUB will be taken over\n",
        "        -in, -osrm of --PKRN will be taken over\n",
        "  --MKLRTETNA <n>         Make Layered Tetrahedral Mesh of n Layers\n",
        "        Need --IN, --OUT options\n",
        "        -infile, -savetfdg, -out of --PBUB will be taken over\n",
        "        -in, -osrm of --PKRN will be taken over\n",
        "  --MKCFD                 Make CFD Mesh (Tetrahedral Core)\n",
        "  --MKCFDHDOM, --MKCFDHDM Make CFD Mesh (Hex-Dominant Core)\n",
        "  --MKALLHEXBOUNDARY      Make Mesh with All-Hex Boundary Layers\n",
        "  --MKCFDHDP              Make CFD Mesh (Hex-Dominant Core with Prisms)\n",
        "  --MKCFDHDR              Make CFD Mesh (Hex-Dominant Core with Prisms and Pyramids)\n",
        "  --MKCFXTET              Make CFD Mesh with All-Hex Layers (Tetrahedral Core)\n",
        "  --MKCFXTETR             Make CFD Mesh with All-Hex Layers (Tetrahedral Core, Pyramids)\n",
        "  --MKCFXHDM              Make CFD Mesh with All-Hex Layers (Hex-Dominant Core)\n",
        "  --MKCFXHDP              Make CFD Mesh with All-Hex Layers (Hex-Dominant Core with Prisms)\n",
        "  --MKCFXHDR              Make CFD Mesh with All-Hex Layers (Hex-Dominant Core with Prisms, Pyramids)\n",
        "  --MK2DCFDTRI    Make CFD Mesh (2D Extruded)\n",
        "  --MK2DCFDQDOM   Make CFD Mesh (2D Extruded)\n",
        "  --MK2DCFDQUAD   Make CFD Mesh (2D Extruded)\n",
        "  --SHOWPROP              Show the properties of the input mesh\n",
        "  --RMSHITSC              Not available in this program\n",
        "\n",
        "Parameter\n",
        "  --PBUB <parameters>     Parameters of packrun.exe\n",
        "  --APBUB <parameters>    Parameters of packrun.exe added to the default ones\n",
        "  --PHDM <parameters>     Parameters of cellrun.exe\n",
        "  --APHDM <parameters>    Parameters of cellrun.exe added to the default ones\n",
        "  --PKRN <parameters>     Parameters of fixrun.exe\n",
        "  --APKRN <parameters>    Parameters of fixrun.exe added to the default ones\n",
        "  --PBUBT <parameters>    Parameters of packrun.exe for the thickness adaptation\n",
        "  --APBUBT <parameters>   Parameters of packrun.exe added for the thickness adaptation\n",
        "  --PHDMT <parameters>    Parameters of cellrun.exe for the thickness adaptation\n",
        "  --APHDMT <parameters>   Parameters of cellrun.exe added for the thickness adaptation\n",
        "  --APHDME <parameters>   Parameters of cellrun.exe added for the thickness output\n",
        "  --PBUBC <parameters>    Parameters of packrun.exe for the CFD interior\n",
        "  --APBUBC <parameters>   Parameters of packrun.exe added for the CFD interior\n",
        "  --PHDMC <parameters>    Parameters of cellrun.exe for the CFD interior\n",
        "  --APHDMC <parameters>   Parameters of cellrun.exe added for the CFD interior\n",
        "  --APHDML <parameters>   Parameters of cellrun.exe added for the boundary layers\n",
        "  --APHDMCM <parameters>  Parameters of cellrun.exe added for the merge\n",
        "  --APHDMPOST <parameters> Parameters of cellrun.exe added for the post process\n",
        "  --PPOSTKRN <parameters> Parameters of fixrun.exe for the check after packing\n",
        "  --PSIZE <parameters>    Sizing parameters of packrun.exe (default: -autotfdv 100000)\n",
        "        Used only with the default packrun.exe parameters\n",
        "        Used also for the preliminary mesh of the thickness adaptation\n",
        "        Ignored with --BUB\n",
        "        Replaces the default as a whole\n",
        "  --OUTSMTHSHL <file>     Save the smoothed shell\n",
        "  --AUTOREFSHL            Take the reference shell automatically\n",
        "  --IN <file>             Input file\n",
        "  --OUT <file>            Output file (more than one may be given)\n",
        "  --OUTFTYPE <SRF/MS3/NAS/ABAQUSINP/STARCDINP>\n",
        "  --UHD                   Not available in this program\n",
        "        Give the meshing words with --PHDM or --APHDM instead\n",
        "  --LOGFILE <file>        Log file\n",
        "  --DLOGFILE              Log file in the temporary directory\n",
        "  --KEYWAIT               Wait for Enter between the steps and at the end\n",
        "  --KEYWAITLAST           Wait for Enter at the end\n",
    };
    // Written as plain text straight to stdout: a percent sign in a line would need no escaping,
    // and a redirect set by --SYSCONSOLE does not apply.
    for (const char* line : kLines) std::fputs(line, stdout);
}
