#pragma once
// An OpenFOAM case around a written polyMesh directory, judged by checkMesh
// from Debian's openfoam package (run in the package's environment).

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/tools.h"

namespace kvtest {

// system/controlDict (with the precision checkMesh prints its figures in),
// fvSchemes with every scheme sub-dictionary, fvSolution, and constant/; the
// mesh goes into constant/polyMesh.
inline void MakeFoamCase(const std::string& dir) {
    std::filesystem::create_directories(dir + "/system");
    std::filesystem::create_directories(dir + "/constant");
    auto write = [&](const char* name, const char* body) {
        std::ofstream(dir + "/system/" + name) << "FoamFile { version 2.0; format ascii; class dictionary; object "
                                               << name << "; }\n"
                                               << body;
    };
    write("controlDict",
          "application checkMesh;\nstartFrom startTime;\nstartTime 0;\nstopAt endTime;\nendTime 1;\ndeltaT 1;\n"
          "writeControl timeStep;\nwriteInterval 1;\nwritePrecision 14;\n");
    write("fvSchemes",
          "ddtSchemes { default steadyState; }\ngradSchemes { default Gauss linear; }\ndivSchemes { default none; }\n"
          "laplacianSchemes { default Gauss linear corrected; }\ninterpolationSchemes { default linear; }\n"
          "snGradSchemes { default corrected; }\n");
    write("fvSolution", "");
}

// What checkMesh prints about the case.
inline std::string CheckMesh(const std::string& caseDir) {
    std::string out;
    RunCommand(FoamCheckMeshCommand(caseDir), &out);
    return out;
}

}  // namespace kvtest

#define KV_REQUIRE_CHECKMESH() KV_REQUIRE_TOOL(!kvtest::FoamCheckMeshCommand(".").empty(), "openfoam (checkMesh)")
