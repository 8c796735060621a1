/*
 * Feeds word lists to KvBatchParameter and compares the return value, the text on standard output
 * and the fields that were set. The fixture writes parameter files into a scratch directory, and
 * its Read helper puts a program path in front, captures the output and then resets the
 * process-wide printer state that --SYSCONSOLE changes. A table covers single options and their
 * refusals; separate tests cover output through a window, the recorded command line text, words
 * taken from an array, and help. The window test calls the parser directly and therefore resets
 * the printer state itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver/batch_parameter.h"
#include "tests/support/scratch_dir.h"
#include "foundation/printf.h"
#include "foundation/statics.h"
#include "tests/driver/option_words.h"

namespace {

using W = std::vector<std::string>;

// Copies the names into std::string so that a whole list compares with a braced one and gtest can
// print both on a mismatch.
W Outputs(const KvBatchParameter& p) {
    W out;
    for (const KvString& w : p.outputNames) out.emplace_back(w.GetText());
    return out;
}

// Turns the enumerators into plain numbers for comparison. The order is kept, so entry i belongs
// to output name i.
std::vector<int> Types(const KvBatchParameter& p) {
    std::vector<int> out;
    for (KvFileType t : p.outputTypes) out.push_back(t);
    return out;
}

class CommandLine : public testing::Test {
protected:
    kvtest::ScratchDir scratch;
    // Must stay below scratch: members are initialised in the order of their declaration, and this
    // one reads the path from scratch.
    const std::string dir = scratch.path();

    // Writes the text exactly as given, adding no line end, which the case of a file without a
    // final line end relies on. A failed open is recorded with EXPECT, since ASSERT cannot be used
    // in a function that returns a value, and the path is returned all the same.
    std::string Write(const char* name, const std::string& text) {
        std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        return path;
    }

    // Reads the words as a command line (the program path goes in front);
    // the result, with everything printed on standard output.
    static int Read(KvBatchParameter& p, const W& args, std::string& out) {
        // The array borrows the characters of args, so it is valid only as long as args is left
        // unchanged. The program path makes the count one more than the number of words.
        std::vector<const char*> argv{"/opt/kvmesh"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        testing::internal::CaptureStdout();
        int result = p.ReadCommandLine(static_cast<int>(argv.size()), argv.data());
        out = testing::internal::GetCapturedStdout();
        // A successful --SYSCONSOLE leaves KvPrintf redirected to the shared window printer.
        // Without these two resets the next case would print into that descriptor, and its
        // captured text would be empty.
        KvPrintf::SetRedirect(nullptr);
        KvGetDefaultWindowPrinter().window = -1;
        return result;
    }
};

TEST_F(CommandLine, OptionTable) {
    const std::string words = Write("words.txt", "--PBUB -e 5, ,-f\n--IN \"my part.srf\"\n");
    // The second line names a file that is never created here. The case expects the message about
    // recursion, not the one about opening, so the refusal must come before an attempt to open it.
    const std::string nested = Write("nested.txt", "--MKHDM\n--I x.txt\n");
    const std::string noEnd = Write("noend.txt", "--MKTET --OUT last.ms3");

    // Descriptors for the window: a writable one at 0x1A, a read-only one at
    // 0x1B, and nothing open at 0x1F.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[1], 0x1A), 0x1A);
    ASSERT_EQ(dup2(fds[0], 0x1B), 0x1B);
    // The duplicates keep both pipe ends open, so the numbers that pipe() handed out can be given
    // back.
    close(fds[0]);
    close(fds[1]);
    // Makes sure that 0x1F is free even if the process inherited it. The result is ignored because
    // the call fails when the number is not open, which is just as good.
    close(0x1F);

    // One row of the table. A null check means that only the result and the printed text are
    // compared, as in the rows that expect a refusal.
    struct Case {
        const char* name;
        W args;
        int result;
        const char* printed;  // what standard output holds exactly
        std::function<void(const KvBatchParameter&)> check;
    };
    const Case cases[] = {
        {"list option stops at the next double dash",
         {"--PBUB", "-e", "100", "-f", "200", "--OUT", "a.ms3"}, 1, "",
         [](const KvBatchParameter& p) {
             EXPECT_EQ(kvtest::OptionWords(p.packingList), (W{"-e", "100", "-f", "200"}));
             EXPECT_EQ(Outputs(p), (W{"a.ms3"}));
             EXPECT_EQ(Types(p), (std::vector<int>{0}));
         }},
        {"list options accumulate", {"--APBUB", "-x", "--MKTET", "--APBUB", "-y", "1"}, 1, "",
         [](const KvBatchParameter& p) {
             // --MKTET ends the first list, and the second --APBUB adds to it instead of starting
             // afresh, so -x is still there.
             EXPECT_EQ(kvtest::OptionWords(p.packingAdditions), (W{"-x", "-y", "1"}));
             EXPECT_EQ(p.workType, 4);
         }},
        {"parameter file words, empty word between commas", {"--I", words, "--MKHDM"}, 1, "",
         [](const KvBatchParameter& p) {
             // Traced from "-e 5, ,-f": the comma ends 5, the blank between the two commas counts
             // as an empty word, and -f follows. The next line's --IN ends the list, and the
             // quotes keep the blank inside its value.
             EXPECT_EQ(kvtest::OptionWords(p.packingList), (W{"-e", "5", "", "-f"}));
             EXPECT_STREQ(p.inputName.GetText(), "my part.srf");
             EXPECT_EQ(p.workType, 5);
         }},
        {"parameter file whose last line has no line end", {"--I", noEnd}, 1, "",
         [](const KvBatchParameter& p) {
             EXPECT_EQ(p.workType, 4);
             EXPECT_EQ(Outputs(p), (W{"last.ms3"}));
         }},
        {"parameter file naming another one", {"--I", nested}, 0,
         "Recursive --I or --CFG option is not allowed.\n", nullptr},
        {"--I as the last word reaches the parser", {"--MKHDM", "--I"}, 0,
         "Recursive --I or --CFG option is not allowed.\n", nullptr},
        {"missing parameter file", {"--I", dir + "/none.txt"}, 0, "Cannot open parameter file.\n", nullptr},
        {"missing configuration file", {"--CFG", dir + "/none.cfg"}, 0, "Cannot open configuration file.\n",
         nullptr},
        {"--OUTFTYPE types the last output named", {"--OUT", "a", "--OUTFTYPE", "NAS", "--OUT", "b.ms3"}, 1, "",
         [](const KvBatchParameter& p) { EXPECT_EQ(Types(p), (std::vector<int>{14, 0})); }},
        {"--OUTFTYPE of the inp kinds", {"--OUT", "a.inp", "--OUTFTYPE", "STARCDINP"}, 1, "",
         [](const KvBatchParameter& p) { EXPECT_EQ(Types(p), (std::vector<int>{16})); }},
        {"--OUTFTYPE before any --OUT", {"--OUTFTYPE", "NAS", "--OUT", "a"}, 0, "Parameter Error --OUTFTYPE\n",
         nullptr},
        {"--OUTFTYPE of no known type", {"--OUT", "a", "--OUTFTYPE", "nas"}, 0, "Parameter Error --OUTFTYPE\n",
         nullptr},
        {"--MKLRTET 0 gives one layer", {"--MKLRTET", "0"}, 1, "",
         [](const KvBatchParameter& p) {
             EXPECT_EQ(p.workType, 8);
             // The given 0 is raised to 1.
             EXPECT_EQ(p.layerCount, 1);
         }},
        {"--MKLRTETNA is stored as 8", {"--MKLRTETNA", "3"}, 1, "",
         [](const KvBatchParameter& p) {
             EXPECT_EQ(p.workType, 8);
             EXPECT_EQ(p.layerCount, 3);
         }},
        {"--MKLRTET as the last word", {"--MKLRTET"}, 0, "Parameter Error --MKLRTET\n", nullptr},
        {"--MKLRTET with no number", {"--MKLRTET", "two"}, 0, "Parameter Error --MKLRTET\n", nullptr},
        {"--SYSCONSOLE in hexadecimal with 0x", {"--SYSCONSOLE", "0x1A"}, 1, "",
         [](const KvBatchParameter&) {}},
        {"--SYSCONSOLE of a descriptor not open", {"--SYSCONSOLE", "1F"}, 0, "Parameter Error --SYSCONSOLE\n",
         nullptr},
        {"--SYSCONSOLE of a read-only descriptor", {"--SYSCONSOLE", "1B"}, 0, "Parameter Error --SYSCONSOLE\n",
         nullptr},
        {"--SYSCONSOLE beyond any descriptor", {"--SYSCONSOLE", "FFFFFFFFF"}, 0, "Parameter Error --SYSCONSOLE\n",
         nullptr},
        {"--SYSCONSOLE as the last word", {"--SYSCONSOLE"}, 0, "Parameter Error --SYSCONSOLE\n", nullptr},
        {"thread counts are clamped", {"--NTHREAD", "999"}, 1, "",
         [](const KvBatchParameter& p) { EXPECT_EQ(p.threadCount, 256); }},
        {"a negative thread count becomes 1", {"--NTHREAD", "-4"}, 1, "",
         [](const KvBatchParameter& p) { EXPECT_EQ(p.threadCount, 1); }},
        {"a thread count that is no number", {"--NTHREAD", "4x"}, 0, "Parameter Error --NTHREAD\n", nullptr},
        {"a thread count beyond int", {"--NTHREAD", "99999999999"}, 0, "Parameter Error --NTHREAD\n", nullptr},
        {"check levels", {"--ERRORNONMANIFOLD", "2", "--ERRORSELFITSC", "1", "--ERRONDISCONNECT"}, 1, "",
         [](const KvBatchParameter& p) {
             EXPECT_EQ(p.nonManifoldCheck, 2);
             EXPECT_EQ(p.selfIntersectionCheck, 1);
             EXPECT_EQ(p.stopOnDisconnect, 1);
         }},
        {"a check level that is no number", {"--ERRORSELFITSC", "yes"}, 0, "Parameter Error --ERRORSELFITSC\n",
         nullptr},
        {"--RMVHOLE with another work type", {"--RMVHOLE", "-diameter", "3", "--MKHDM", "--IN", "a.srf"}, 1, "",
         [](const KvBatchParameter& p) {
             // The work type comes from --MKHDM, while the hole removal flag and its words are
             // kept beside it. Without another work type, --RMVHOLE itself selects 12, as the next
             // case shows.
             EXPECT_EQ(p.workType, 5);
             EXPECT_EQ(p.holeRemoval, 1);
             EXPECT_EQ(kvtest::OptionWords(p.holeRemovalWords), (W{"-diameter", "3"}));
         }},
        {"--RMVHOLE alone, repeated", {"--RMVHOLE", "-x", "--RMVHOLE", "-in", "a.srf", "-out", "b.srf"}, 1, "",
         [](const KvBatchParameter& p) {
             EXPECT_EQ(p.workType, 12);
             // The second --RMVHOLE starts its list anew, so -x is gone.
             EXPECT_EQ(kvtest::OptionWords(p.holeRemovalWords), (W{"-in", "a.srf", "-out", "b.srf"}));
         }},
        {"--RMVHOLE after a work type keeps it", {"--MKTET", "--RMVHOLE", "-d", "1"}, 1, "",
         [](const KvBatchParameter& p) { EXPECT_EQ(p.workType, 4); }},
        {"--PKRN fills both repair lists", {"--PKRN", "-silent", "--APKRN", "-a", "--PKRN", "-x"}, 1, "",
         [](const KvBatchParameter& p) {
             // A repeated --PKRN appends, unlike --RMVHOLE and --PSIZE. The --APKRN between the
             // two has a list of its own, and -a does not leak into these.
             EXPECT_EQ(kvtest::OptionWords(p.repairList), (W{"-silent", "-x"}));
             EXPECT_EQ(kvtest::OptionWords(p.repairListAttributed), (W{"-silent", "-x"}));
             EXPECT_EQ(kvtest::OptionWords(p.repairAdditions), (W{"-a"}));
         }},
        {"--PSIZE replaces the default and itself", {"--PSIZE", "-a", "--PSIZE", "-b", "2"}, 1, "",
         [](const KvBatchParameter& p) {
             EXPECT_EQ(p.sizeListGiven, 1);
             // Only the words of the last --PSIZE remain: -a is dropped together with the default
             // words.
             EXPECT_EQ(kvtest::OptionWords(p.sizeList), (W{"-b", "2"}));
         }},
        {"a later work type replaces an earlier one", {"--MKTET", "--MKCFD2DQUAD"}, 1, "",
         [](const KvBatchParameter& p) { EXPECT_EQ(p.workType, 25); }},
        {"help-only keywords are refused", {"--MK2DCFDTRI"}, 0, "Parameter Error --MK2DCFDTRI\n", nullptr},
        {"keywords are case-sensitive", {"--mktet"}, 0, "Parameter Error --mktet\n", nullptr},
        {"unknown option", {"--MKTET", "--FOO"}, 0, "Parameter Error --FOO\n", nullptr},
        {"a value option as the last word", {"--MKTET", "--IN"}, 0, "Parameter Error --IN\n", nullptr},
        {"a stray word outside any list", {"--MKTET", "-e"}, 0, "Parameter Error -e\n", nullptr},
        {"switches", {"--COREMESH", "--KEYWAIT", "--KEYWAITLAST", "--DLOGFILE", "--AUTOREFSHL", "--SHOWPROP"}, 1, "",
         [](const KvBatchParameter& p) {
             EXPECT_EQ(p.coreMesh, 1);
             EXPECT_EQ(p.keyWait, 1);
             EXPECT_EQ(p.keyWaitAtEnd, 1);
             EXPECT_EQ(p.logInTemporaryDirectory, 1);
             EXPECT_EQ(p.workType, 13);
         }},
    };
    // Each row gets a fresh parameter object, because list options accumulate. The checks are
    // EXPECTs, so one failing row does not hide the later ones, and the trace gives its name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvBatchParameter p;
        std::string out;
        EXPECT_EQ(Read(p, c.args, out), c.result);
        EXPECT_EQ(out, c.printed);
        if (c.check) c.check(p);
    }
    // These descriptors belong to the process, not to the fixture, and would stay open for the
    // tests that follow.
    close(0x1A);
    close(0x1B);
}

TEST_F(CommandLine, WindowValueIsHexadecimalWithOrWithoutPrefix) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The write end gets the number that the option values name; the read end stays in fds[0] to
    // see what arrives.
    ASSERT_EQ(dup2(fds[1], 0x2B), 0x2B);
    close(fds[1]);
    for (const char* value : {"0x2B", "2b", "0X2b"}) {
        KvBatchParameter p;
        std::vector<const char*> argv{"kvmesh", "--SYSCONSOLE", value};
        ASSERT_EQ(p.ReadCommandLine(3, argv.data()), 1) << value;
        EXPECT_EQ(KvGetDefaultWindowPrinter().window, 0x2B) << value;
        EXPECT_EQ(KvPrintf::GetRedirect(), &KvGetDefaultWindowPrinter());
        // Goes through the redirect into the pipe. The carriage return arrives as a line feed, so
        // the four bytes sent are read back as "a\nb\n".
        KvPrintf("a\rb\n");
        KvPrintf::SetRedirect(nullptr);
        KvGetDefaultWindowPrinter().window = -1;
        // Zero-filled and larger than the text, so the four bytes read are followed by a
        // terminator for the string comparison.
        char buf[16] = {};
        ASSERT_EQ(read(fds[0], buf, sizeof buf), 4);
        EXPECT_STREQ(buf, "a\nb\n");
    }
    // 0 names no window: the printer stays as it was.
    KvBatchParameter p;
    std::vector<const char*> argv{"kvmesh", "--SYSCONSOLE", "0"};
    EXPECT_EQ(p.ReadCommandLine(3, argv.data()), 1);
    // Null is what the last round of the loop left behind; the value 0 must not install the
    // printer again.
    EXPECT_EQ(KvPrintf::GetRedirect(), nullptr);
    close(0x2B);
    close(fds[0]);
}

TEST_F(CommandLine, CommandLineTextQuotesWordsWithBlanks) {
    KvBatchParameter p;
    std::string out;
    // The result is 0 because the empty word at the end is a stray one, yet the text below is
    // complete: it records refused words as well. Each word is followed by one blank and the empty
    // word is written without quotes, hence the two blanks at the end.
    ASSERT_EQ(Read(p, {"--MKTET", "--IN", "my part.srf", "--OUT", "tab\there.ms3", ""}, out), 0);
    EXPECT_STREQ(p.commandLineText.GetText(),
                 "/opt/kvmesh --MKTET --IN \"my part.srf\" --OUT \"tab\there.ms3\"  ");
    // The words of a parameter file are not part of it.
    const std::string file = Write("p.txt", "--MKHDM\n");
    KvBatchParameter q;
    ASSERT_EQ(Read(q, {"--I", file}, out), 1);
    EXPECT_EQ(std::string(q.commandLineText.GetText()), "/opt/kvmesh --I " + file + " ");
    // Counts the file's --MKHDM alone: the program path, --I and the file name are not in this
    // list.
    EXPECT_EQ(q.expandedArguments.GetN(), 1);
}

TEST_F(CommandLine, WordsFromAnArrayReadLikeArguments) {
    KvOptionList words;
    // The first word stands where the program path would. It is not read as an option but does
    // appear in the command line text.
    for (const char* w : {"dummy.exe", "--MKHDM", "--OUT", "v1.ms3", "--PHDM", "-deltet", "3"}) {
        KvString s(w);
        words.Append(s);
    }
    KvBatchParameter p;
    ASSERT_EQ(p.ReadCommandLineFromWords(words), 1);
    EXPECT_EQ(p.workType, 5);
    EXPECT_EQ(Outputs(p), (W{"v1.ms3"}));
    EXPECT_EQ(kvtest::OptionWords(p.meshingList), (W{"-deltet", "3"}));
    EXPECT_STREQ(p.commandLineText.GetText(), "dummy.exe --MKHDM --OUT v1.ms3 --PHDM -deltet 3 ");
}

TEST_F(CommandLine, HelpPrintsAndParsingGoesOn) {
    KvBatchParameter p;
    std::string out;
    ASSERT_EQ(Read(p, {"--HELP", "--MKTET", "--H"}, out), 1);
    EXPECT_EQ(p.workType, 4);
    // A sample of the help text, not the whole of it. The first line shows a keyword that the
    // parser refuses, as the option table above checks.
    const std::string lines[] = {
        "  --MK2DCFDTRI    Make CFD Mesh (2D Extruded)\n",
        "  --OUTFTYPE <SRF/MS3/NAS/ABAQUSINP/STARCDINP>\n",
        "Parameter\n",
        "    If a --MK* option is also specified, output file name will be overrided.\n",
    };
    for (const std::string& line : lines) {
        size_t first = out.find(line);
        EXPECT_NE(first, std::string::npos) << line;
        // Looks for a second copy after the first. If the first search found nothing, npos + 1
        // wraps to 0, so this one scans from the start and fails too.
        EXPECT_NE(out.find(line, first + 1), std::string::npos) << "printed once per --HELP/--H: " << line;
    }
}

}  // namespace
