#pragma once
// The driver's parameter record: everything read from the command line and
// the parameter files, with the stage option lists the driver passes on
// without parsing them.

#include <cstdint>
#include <initializer_list>

#include "foundation/array.h"
#include "foundation/file_name.h"
#include "foundation/text.h"

#include <memory>
#include <vector>

#include "driver/zoner_config.h"

// The words of one stage's command line, in order.
using KvOptionList = KvArray<KvString, 1>;

class KvBatchParameter {
public:
    // One per --CFG option, in command-line order.
    std::vector<std::unique_ptr<KvZonerConfig>> configurationFiles;
    KvString inputName;                 // --IN
    KvString smoothedShellName;         // --OUTSMTHSHL
    KvArray<KvString, 1> outputNames;   // --OUT, in order
    KvArray<KvFileType, 2> outputTypes;  // one per output; 0 = from the extension later
    // The command line after --I expansion, program path excluded.
    KvArray<KvString, 16> expandedArguments;
    int threadCount = 0;               // --NTHREAD; 0 = not given
    KvString logName;                  // --LOGFILE
    int logInTemporaryDirectory = 0;   // --DLOGFILE
    int workType = 0;                  // 0 = none, else 1..28
    int layerCount = 0;                // --MKLRTET n, at least 1
    KvString layerCountText;           // filled with the default option lists
    KvOptionList packingList;          // --PBUB
    KvOptionList packingAdditions;     // --APBUB
    int sizeListGiven = 0;             // 1 after --PSIZE
    KvOptionList sizeList;             // --PSIZE; default "-autotfdv" "100000"
    KvOptionList meshingList;          // --PHDM
    KvOptionList meshingAdditions;     // --APHDM
    KvOptionList repairList;           // --PKRN, for inputs without attributes
    KvOptionList repairAdditions;      // --APKRN
    KvOptionList repairListAttributed;  // --PKRN too, for attributed and SHL/TSHL input
    KvOptionList thicknessPackingList;       // --PBUBT
    KvOptionList thicknessPackingAdditions;  // --APBUBT
    KvOptionList checkList;                  // --PPOSTKRN
    KvOptionList thicknessMeshingList;       // --PHDMT
    KvOptionList thicknessMeshingAdditions;  // --APHDMT
    KvOptionList thicknessEstimationAdditions;  // --APHDME
    KvOptionList interiorPackingList;        // --PBUBC
    KvOptionList interiorPackingAdditions;   // --APBUBC
    KvOptionList cfdLayerAdditions;          // --APHDML
    KvOptionList interiorMeshingList;        // --PHDMC
    KvOptionList interiorMeshingAdditions;   // --APHDMC
    KvOptionList mergeAdditions;             // --APHDMCM
    KvOptionList postAdditions;              // --APHDMPOST
    int holeRemoval = 0;                     // 1 after --RMVHOLE
    KvOptionList holeRemovalWords;           // the words after --RMVHOLE
    KvString latticeCells;                   // "-ntfdcell" of the default packing lists
    int nonManifoldCheck = 0;       // --ERRORNONMANIFOLD: 1 before, 2 after the repair stage
    int selfIntersectionCheck = 0;  // --ERRORSELFITSC, same levels
    int stopOnDisconnect = 0;       // --ERRONDISCONNECT
    int keyWait = 0;                // --KEYWAIT
    int keyWaitAtEnd = 0;           // --KEYWAITLAST
    // Every process argument followed by a blank, quoted when it holds a
    // blank, tab, CR or LF; handed to the meshing stage.
    KvString commandLineText;
    int coreMesh = 0;  // --COREMESH

    KvBatchParameter();
    ~KvBatchParameter() = default;

    // Every field back to its default, except the command-line text.
    void Reset();

    // Expands --I files, records the command-line text and parses the words.
    // Entry 0 is the program path. 1 when every word was accepted, else 0
    // after one message.
    int ReadCommandLine(int argc, const char* const* argv);
    int ReadCommandLineFromWords(const KvOptionList& words);
    // Copies the words into the expanded arguments and parses them.
    int ParseWords(int64_t count, const char* const* words);
    int RecognizeCommandParameter();
    // Reads a --CFG file into a new configuration and appends the option
    // words of its global region; 0 when the file cannot be opened.
    int ReadConfigurationFile(KvOptionList& words, const char* fileName);

    // 1..28 for a work-type keyword (9 for --MKLRTETNA), else 0.
    static int WorkTypeOfKeyword(const char* word);

    // Types of the outputs still at 0 from their extensions (8 for an empty
    // name); 1 when every output has a known type.
    int CheckOutputType();
    // Empty output names become the input name with the type's extension.
    void MakeDefaultOutputName();

    // The work type's default stage words, each put only into a list the
    // user left empty (except where noted).
    void MakeDefaultPackingList(int type);
    // Fluid work types append their three words to whatever the user gave.
    // Without the input in memory the input file is identified first.
    void MakeDefaultRepairList(int type, int inputInMemory);
    // Work type 27 always ends with an empty meshing list.
    void MakeDefaultMeshingList(int type);
    void MakeDefaultThicknessList();
    void MakeDefaultCfdList(int type);
    static void PrintHelp();

    // The multi-volume run's command line of one volume: a program-name
    // stand-in, the run's words, every configuration's words for the volume,
    // without --PSIZE, --CFG, --OUT and --IN lists, and the repair words
    // every volume gets.
    int MakeVolumeCommandLine(KvOptionList& words, int volumeId, const char* volumeName) const;
    // The boundary-layer lists of the first configuration's global region,
    // then of every configuration for the volume.
    int MakeVolumeBoundaryLayerOptionList(KvOptionList& words, int volumeId, const char* volumeName) const;
    // The work type of the last work-type keyword of the volume's command
    // line; 0 for none.
    int GetVolumeWorkType(int volumeId, const char* volumeName) const;

    // Folder ("./" when it has none) and file name of output i; "./" and ""
    // when there is no such output or its name is empty. Always 1.
    int GetOutputFolderAndBase(KvString& folder, KvString& base, int64_t i) const;
    // folder + base without its extension + the work type's suffix + "/".
    void MakeTemporaryDirectoryName(KvString& out, const KvString& folder, const KvString& base) const;
    // The temporary directory's "logfile.txt" after --DLOGFILE, else --LOGFILE.
    void MakeLogFileName(KvString& out, const KvString& temporaryDirectory) const;
};

// Appends the words, or every word of another list, in order.
void KvAppendWords(KvOptionList& list, std::initializer_list<const char*> words);
void KvAppendWords(KvOptionList& list, const KvOptionList& words);

// Removes every occurrence of the word together with the words after it up
// to the next word that begins with "--" (which stays).
void KvRemoveOptionWords(KvOptionList& list, const char* word);

// Cuts the last extension: the part from the last '.' that comes after the
// last '/', '\' or ':'. A name without one is left whole.
void KvCutExtension(KvString& name);
