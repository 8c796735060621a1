#pragma once
// A case directory for the mesh converters and checkMesh of Debian's
// openfoam package, which judge the solver files the writers make: the
// least system/ dictionaries the utilities read, the package's environment
// for every run, checkMesh's verdict and the patches of the converted mesh.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tools.h"

namespace kvtest {

inline constexpr const char* kFoamBashrc = "/usr/share/openfoam/etc/bashrc";

inline bool HaveOpenFoam() { return HaveProgram("checkMesh") && access(kFoamBashrc, R_OK) == 0; }

struct FoamPatch {
    std::string name;
    std::string type;
    int64_t nFaces = -1;
};

struct FoamCheck {
    int status = -1;
    bool ok = false;          // "Mesh OK."
    int64_t cells = -1;       // "cells:" of the mesh stats
    double volume = 0.0;      // "Total volume ="
    std::string output;
};

class FoamCase {
public:
    // Makes the directory (and its parents) with system/controlDict,
    // fvSchemes and fvSolution.
    explicit FoamCase(std::string dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_ + "/system");
        std::filesystem::create_directories(dir_ + "/constant");
        Dictionary("controlDict",
                   "application none;\nstartFrom startTime;\nstartTime 0;\nstopAt endTime;\nendTime 1;\n"
                   "deltaT 1;\nwriteControl timeStep;\nwriteInterval 1;\nwriteFormat ascii;\n"
                   "writePrecision 16;\nwriteCompression off;\ntimeFormat general;\ntimePrecision 6;\n"
                   "runTimeModifiable false;\n");
        Dictionary("fvSchemes",
                   "ddtSchemes { default steadyState; }\ngradSchemes { default Gauss linear; }\n"
                   "divSchemes { default none; }\nlaplacianSchemes { default Gauss linear corrected; }\n"
                   "interpolationSchemes { default linear; }\nsnGradSchemes { default corrected; }\n");
        Dictionary("fvSolution", "solvers {}\n");
    }

    const std::string& Dir() const { return dir_; }

    // Runs a utility with its arguments inside the case, in the package's
    // environment; the exit status, and the output when asked for.
    int Run(const std::string& commandLine, std::string* output = nullptr) const {
        const std::string script = std::string(". ") + kFoamBashrc + " >/dev/null 2>&1; cd '" + dir_ + "' && " + commandLine;
        return RunCommand("bash -c \"" + script + "\"", output);
    }

    FoamCheck CheckMesh() const {
        FoamCheck c;
        c.status = Run("checkMesh", &c.output);
        c.ok = c.output.find("Mesh OK.") != std::string::npos;
        std::istringstream s(c.output);
        for (std::string line; std::getline(s, line);) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (first == "cells:") words >> c.cells;
            const size_t at = line.find("Total volume = ");
            if (at != std::string::npos) c.volume = std::stod(line.substr(at + 15));
        }
        return c;
    }

    // The patches of constant/polyMesh/boundary, in file order.
    std::vector<FoamPatch> Patches() const {
        std::ifstream in(dir_ + "/constant/polyMesh/boundary");
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        std::vector<FoamPatch> patches;
        // The list starts after the count; each entry is "name { key value; ... }".
        size_t at = text.find('(', text.find("FoamFile") == std::string::npos ? 0 : text.find('}'));
        if (at == std::string::npos) return patches;
        std::istringstream s(text.substr(at + 1));
        std::string word;
        while (s >> word && word != ")") {
            FoamPatch p;
            p.name = word;
            s >> word;  // "{"
            while (s >> word && word != "}") {
                std::string value;
                std::getline(s, value, ';');
                value.erase(0, value.find_first_not_of(" \t\n"));
                if (word == "type") p.type = value;
                if (word == "nFaces") p.nFaces = std::stoll(value);
            }
            patches.push_back(p);
        }
        return patches;
    }

private:
    void Dictionary(const std::string& name, const std::string& body) {
        std::ofstream out(dir_ + "/system/" + name);
        out << "FoamFile\n{\n    version 2.0;\n    format ascii;\n    class dictionary;\n    object " << name
            << ";\n}\n\n"
            << body;
    }

    std::string dir_;
};

// A case around a polyMesh directory written into dir/constant/polyMesh.
inline void MakeFoamCase(const std::string& dir) { FoamCase made(dir); }

// What checkMesh prints about the case.
inline std::string CheckMesh(const std::string& caseDir) { return FoamCase(caseDir).CheckMesh().output; }

}  // namespace kvtest

#define KV_REQUIRE_CHECKMESH() KV_REQUIRE_TOOL(kvtest::HaveOpenFoam(), "openfoam (checkMesh)")
