/*
 * Takes a job from process start to exit status. KvProgramEntry prepares standard output and entry
 * 0 of the arguments, calls the body it was given and turns the result code, or a thrown text,
 * into the exit status. KvBatchMain reads the command line into a parameter record, places a crash
 * marker beside the first output, hands the record to a KvBatchRunner and removes the marker after
 * the run returns. KvBatchMainInMemory skips parsing and marker and lends the caller's objects to
 * a runner of its own. Both mains share the once-per-process first-call switch.
 */
#include "driver/batch_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "driver/batch_runner.h"
#include "foundation/error.h"
#include "foundation/printf.h"

namespace {

// Atomic so that, when entries run at the same time, the exchange in FirstCall hands the 1 to a
// single caller and 0 to the others.
std::atomic<int> g_firstCall{1};

// The first entry of the process prints the version line and silences the
// console progress counters for good.
void FirstCall() {
    if (g_firstCall.exchange(0) != 1) return;
    KvPrintf("KvBubbleMain Version : %d\n", KV_BATCH_VERSION);
    KvProgressSilent.store(1);
}

// The full path of the running program, or empty when it cannot be read.
std::string ProgramPath() {
    // readlink neither ends the text with a zero nor reports that it cut it short. A result that
    // fills the whole buffer may therefore be incomplete, so the buffer doubles (256, 512, ...)
    // until at least one byte is left over.
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

int ElapsedSeconds(time_t start) { return static_cast<int>(std::difftime(std::time(nullptr), start)); }

// Does not return, so KvBatchMain can go on after its checks knowing that the command line was
// accepted and a work type is set.
[[noreturn]] void CommandLineError() {
    KvPrintf("@@@Error Commandline Parameter\n");
    KvExitWithErrorCode(KV_ERR_PARAMETER, "");
}

}  // namespace

int KvProgramEntry(int argc, char** argv, KvBatchMainFunction body) {
    // A calling program reads the "@@@" and progress lines through a pipe:
    // each line must reach it when it is printed, not when a block fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string path = ProgramPath();
    // Entry 0 points into path's own buffer, so path must stay alive and unchanged until the body
    // has returned. That is why it is declared outside the try block. When the path could not be
    // read, entry 0 stays as the system passed it.
    if (argc > 0 && !path.empty()) argv[0] = path.data();
    KvThrowOnFatalError.store(0);
    int result;
    try {
        result = body(argc, argv);
    } catch (const char* text) {
        std::printf("Exception intercepted\n");
        std::printf(">>\n");
        std::printf("%s\n", text ? text : "");
        std::printf("<<\n");
        // The run did not end: the caller must not read it as a success.
        result = KV_ERR_INTERNAL;
        KvPrintResultCode(result);
    }
    std::fflush(stdout);
    return KvExitStatusOf(result);
}

int KvBatchMain(int argc, char** argv) {
    FirstCall();
    int result;
    {
        // The inner block ends the life of the record and the runner before the closing version
        // line is printed.
        KvBatchParameter parameter;
        KvBatchRunner runner;
        const time_t start = std::time(nullptr);
        KvPrintf(".\n");
        if (parameter.ReadCommandLine(argc, argv) != 1) CommandLineError();
        KvPrintf("..\n");
        if (parameter.workType == 0) {
            KvErrorPrintf("Error: No work type is given.\n");
            KvErrorPrintf("  --HELP or --H for help.\n");
            CommandLineError();
        }
        KvPrintf("...\n");
        // Created only after the command line has passed its checks, so a parameter error leaves
        // no marker behind. Without an output name there is nothing to name it after, and Remove
        // then does nothing.
        KvCrashMarker marker;
        if (parameter.outputNames.GetN() > 0) marker.Create(parameter.outputNames[0].GetText());

        result = runner.Run(parameter);

        KvPrintf("Total Elapsed Time=%d sec (batch)\n", ElapsedSeconds(start));
        if (parameter.keyWait == 1 || parameter.keyWaitAtEnd == 1) KvWaitForEnter(1);
        KvPrintResultCode(result);
        marker.Remove();
    }
    KvPrintf("KvBubbleMain Version : %d\n", KV_BATCH_VERSION);
    return result;
}

int KvBatchMainInMemory(KvBatchParameter& parameter, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulkStore,
                        KvMeshBoundaryLayerHairReserve* hairReserveOut, KvShell& shell, KvShlExtInfo& shlExtInfo,
                        KvMeshBoundaryLayerHairReserve* hairReserveIn, KvTensorField* tensorField,
                        KvBubbleInterrupt* interrupt) {
    // The runner would read and fill the same reserve in one run. Two null pointers pass this
    // test, since having no reserve at all is allowed.
    if (hairReserveIn && hairReserveIn == hairReserveOut) {
        KvPrintf("Internal Error.  dataExcgIn and dataExcgOut cannot be the same instance at this moment.\n");
        KvExitWithErrorCode(KV_ERR_INTERNAL, "");
    }
    FirstCall();
    // Stays 0 when the core mesh switch skips the run, so the caller sees the same code as after a
    // run that returned 0.
    int result = 0;
    if (parameter.coreMesh == 1) {
        KvPrintf("Core mesh tentatively disabled.\n");
    } else {
        KvBatchRunner runner;
        runner.inputShell = &shell;
        runner.inputShlExtInfo = &shlExtInfo;
        runner.sharedTensorField = tensorField;
        runner.hairReserveIn = hairReserveIn;
        runner.hairReserveOut = hairReserveOut;
        runner.mesh = mesh;
        runner.bulkStore = bulkStore;
        // A null interrupt must not be copied over: the runner's pointer already refers to its own
        // progress object, and the stages report through it.
        if (interrupt) runner.interrupt = interrupt;
        const time_t start = std::time(nullptr);
        result = runner.Run(parameter);
        KvPrintf("Total Elapsed Time=%d sec\n", ElapsedSeconds(start));
    }
    KvPrintf("KvBubbleMain Version : %d\n", KV_BATCH_VERSION);
    return result;
}

void KvWaitForEnter(int on) {
    if (on != 1) return;
    KvPrintf("Press Enter>");
    // The prompt has no line end, so line buffering alone would not push it out before the program
    // blocks on input.
    std::fflush(stdout);
    std::getchar();
}

// For "out/part.ms3" the stem is "out/part" and the marker "out/part-InProgress.txt", in the same
// folder as the output.
void KvCrashMarker::MakeName(KvString& out, const char* firstOutput) {
    KvString stem(firstOutput);
    KvCutExtension(stem);
    KvString marker;
    marker.Printf("%s-InProgress.txt", stem.GetText());
    out.Take(marker);
}

// Sets name as the last step, after the file is fully written and closed. Each failure path leaves
// name empty, so Remove can never delete a file that this object did not make.
int KvCrashMarker::Create(const char* firstOutput) {
    name.Set("");
    KvString path;
    MakeName(path, firstOutput);
    // Exclusive: a file of that name (a marker left by a crash, or a file
    // of the user's) is neither overwritten nor later removed.
    int fd = open(path.GetText(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    FILE* file = fdopen(fd, "w");
    if (!file) {
        // The stream never took over the descriptor, so it is closed by hand here. Once fdopen
        // succeeds, fclose closes both.
        close(fd);
        unlink(path.GetText());
        return 0;
    }
    bool written = std::fputs("In Progress.\n", file) >= 0 &&
                   std::fputs("If you see this file, the program must have crashed in the middle.\n", file) >= 0;
    // The text may still sit in the stream's buffer until now, so a full disk can show up first at
    // the close.
    if (std::fclose(file) != 0) written = false;
    if (!written) {
        unlink(path.GetText());
        return 0;
    }
    name.Take(path);
    return 1;
}

void KvCrashMarker::Remove() {
    if (name.GetLength() == 0) return;
    std::remove(name.GetText());
    // Clearing the name makes a second call harmless to a file that has since been created under
    // it.
    name.Set("");
}
