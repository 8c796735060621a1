#pragma once
// Outside programs the tests use as independent judges (Debian's admesh,
// gmsh, ccx, qdelaunay, python3-meshio, openfoam's converters and checkMesh,
// and the repository's mesh checker).
// scripts/deps.sh installs them all; a test whose program is missing skips
// with "skipped: <tool> not installed", never passes silently.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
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

// Cell counts by meshio's cell type names, as meshio reads the file, and
// its points under "points"; empty (with the reader's words in error) when
// it cannot read it.
inline std::map<std::string, int> MeshioCellCounts(const std::string& path, std::string* error = nullptr) {
    std::string out;
    std::map<std::string, int> count;
    if (RunCommand("/usr/bin/python3 " KV_TEST_TOOLS_DIR "/cell_counts.py '" + path + "'", &out) != 0) {
        if (error) *error = out;
        return count;
    }
    std::istringstream s(out);
    std::string type;
    int n;
    while (s >> type >> n) count[type] += n;
    return count;
}

// The "name value" lines of a checking script's output, by name.
inline std::map<std::string, double> NamedFigures(const std::string& output) {
    std::map<std::string, double> figure;
    std::istringstream s(output);
    std::string name;
    for (double v; s >> name >> v;) figure[name] = v;
    return figure;
}

// admesh's report on an STL file, and one figure of it: the first word
// after the colon that follows the label ("missing" without the label).
inline std::string AdmeshReport(const std::string& stl) {
    std::string report;
    RunCommand("admesh '" + stl + "'", &report);
    return report;
}
inline std::string AdmeshFigure(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    if (at == std::string::npos) return "missing";
    size_t b = report.find(':', at);
    b = report.find_first_not_of(' ', b + 1);
    return report.substr(b, report.find_first_of(" \n", b) - b);
}

// The number after "<name>: " at the start of a line of a checker report;
// -1 when the report has no such line.
inline double ReportFigure(const std::string& report, const std::string& name) {
    const std::string text = "\n" + report;
    const size_t at = text.find("\n" + name + ": ");
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + name.size() + 3);
}

// The checker's verdict line.
inline std::string ReportVerdict(const std::string& report) {
    const size_t at = report.find("\nresult: ");
    return at == std::string::npos ? "" : report.substr(at + 9, report.find('\n', at + 9) - at - 9);
}

}  // namespace kvtest

// Skips the running test unless the outside program is there.
#define KV_REQUIRE_TOOL(available, tool) \
    if (!(available)) GTEST_SKIP() << "skipped: " tool " not installed"
