#pragma once
// Outside programs the tests use as independent judges (Debian's admesh,
// gmsh, ccx, qdelaunay, python3-meshio, openfoam's checkMesh and the
// repository's mesh checker).
// scripts/deps.sh installs them all; a test whose program is missing skips
// with "skipped: <tool> not installed", never passes silently.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvtest {

inline bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line built from fixed words and temporary paths; the exit
// status, and standard output and error together when asked for.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HavePythonMeshio() {
    return access("/usr/bin/python3", X_OK) == 0 && RunCommand("/usr/bin/python3 -c 'import meshio, numpy'") == 0;
}

// The repository's mesh checker as a command prefix, or empty when Python
// or its meshio module is missing.
inline std::string MeshCheckCommand() {
    if (!HavePythonMeshio()) return "";
    return "/usr/bin/python3 " KV_TEST_TOOLS_DIR "/meshcheck.py";
}

// checkMesh of Debian's openfoam package needs the package's environment:
// a command that runs it on a case directory, or empty when it is missing.
inline std::string FoamCheckMeshCommand(const std::string& caseDir) {
    static const char* const bashrc = "/usr/share/openfoam/etc/bashrc";
    if (!HaveProgram("checkMesh") || access(bashrc, R_OK) != 0) return "";
    return std::string("bash -c '. ") + bashrc + " >/dev/null 2>&1; checkMesh -case \"$0\"' '" + caseDir + "'";
}

}  // namespace kvtest

// Skips the running test unless the outside program is there.
#define KV_REQUIRE_TOOL(available, tool) \
    if (!(available)) GTEST_SKIP() << "skipped: " tool " not installed"
