#pragma once
// Running the meshing stage in tests: word lists in, captured console,
// return code and log out; a scratch directory per test.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/interrupt.h"
#include "foundation/log_file.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_main.h"
#include "hexstage/option_parser.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace kvtest {

struct StageRun {
    int code = -1;
    std::string out;
};

// An interrupt object that records every progress report and can ask to stop
// at one of them.
class RecordingInterrupt : public KvBubbleInterrupt {
public:
    std::vector<int> reported;
    int stopAt = -1;
    void ShowProgress(const char* tag, int percent) override {
        EXPECT_STREQ(tag, "HDM");
        reported.push_back(percent);
    }
    int IsInterrupted() override { return !reported.empty() && reported.back() == stopAt ? 1 : 0; }
};

inline StageRun RunStage(const std::vector<std::string>& words, KvHexDominantMesh* mesh,
                         KvBubbleInterrupt* interrupt = nullptr, KvDataExchange* exIn = nullptr,
                         KvHdomBatchResult* result = nullptr, KvDataExchange* exOut = nullptr) {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    KvHdomBatchResult local;
    testing::internal::CaptureStdout();
    StageRun r;
    r.code = KvHdomBatchMain(nullptr, result ? result : &local, mesh, nullptr, static_cast<int>(argv.size()),
                             argv.data(), exIn, exOut, "kvmesh --HDM test", interrupt);
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    // The stage leaves its log open; close it so that the file can be read.
    KvGetBubbleLogFile().Close();
    return r;
}

inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
}

inline bool StageRefuses(const char* word) {
    for (const char* const* w = KvHdomBatchOptionsNotBuilt; *w; ++w)
        if (std::strcmp(*w, word) == 0) return true;
    return false;
}

// The surface as an ASCII STL file, for the independent checker.
inline void WriteCubeStl(const std::string& name) {
    const int side[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::ostringstream s;
    s << "solid cube\n";
    auto corner = [](int k) {
        std::ostringstream c;
        c << (k & 1) << " " << ((k >> 1) & 1) << " " << ((k >> 2) & 1);
        return c.str();
    };
    for (const auto& q : side) {
        const int tri[2][3] = {{q[0], q[1], q[2]}, {q[2], q[3], q[0]}};
        for (const auto& t : tri) {
            s << " facet normal 0 0 0\n  outer loop\n";
            for (int k = 0; k < 3; ++k) s << "   vertex " << corner(t[k]) << "\n";
            s << "  endloop\n endfacet\n";
        }
    }
    s << "endsolid cube\n";
    WriteFile(name, s.str());
}

// The checker's verdict on a mesh file (standard output and error).
inline std::string CheckerVerdict(const std::string& command) {
    std::string out;
    RunCommand(command, &out);
    return out;
}

}  // namespace kvtest
