#pragma once
// A group with one shell holding a small grid, shared by the kernel tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kernel/shell_group.h"
#include "kernel/undo.h"
#include "shell/srm.h"

namespace kvtest {

// Captures standard output (both printers write there) within a scope.
class KernelOutput {
public:
    KernelOutput() { testing::internal::CaptureStdout(); }
    ~KernelOutput() {
        if (!taken_) testing::internal::GetCapturedStdout();
    }
    std::string Take() {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

// The SRM text of a plain shell with its extension data.
inline std::string SrmText(KvShell& shell, KvShlExtInfo& ext) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    KvShellWriteSrm(f, shell, ext);
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The SRM text of a kernel shell's export: equal texts, equal shells.
inline std::string ExportText(JdShell& s) {
    KvShell plain;
    KvShlExtInfo ext;
    s.ExportToKvShell(plain, ext);
    return SrmText(plain, ext);
}

// Every record of the history with its serial, where the undo side ends,
// and the next serial.
inline std::string HistoryText(const JdShellGroup& g) {
    std::string text;
    for (JdShellUndo* r = g.undoListHead; r; r = r->next) {
        text += std::string(r->GetClassName()) + " " + std::to_string(r->serial);
        text += r == g.undoTail ? " <\n" : "\n";
    }
    return text + "next " + std::to_string(g.undoSerial) + "\n";
}

inline const char* kForeignShellLines =
    "JdShellGroup::GetShell()\n  Tried to access by different shell group's handle.\n";

// A flat n x n grid of unit cells, two triangles per cell, in the shell.
struct GridShell {
    std::vector<KvShellVertexHandle> vertex;
    std::vector<KvShellPolygonHandle> polygon;
    int n = 0;

    void Build(KvShell& shell, int cells) {
        n = cells;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) vertex.push_back(shell.AddVertex(KvVec3(j, i, 0)));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const KvShellVertexHandle t1[3] = {At(i, j), At(i, j + 1), At(i + 1, j + 1)};
                const KvShellVertexHandle t2[3] = {At(i, j), At(i + 1, j + 1), At(i + 1, j)};
                polygon.push_back(shell.AddPolygon(3, t1));
                polygon.push_back(shell.AddPolygon(3, t2));
            }
    }
    KvShellVertexHandle At(int i, int j) const { return vertex[static_cast<size_t>(i * (n + 1) + j)]; }
};

class KernelTest : public testing::Test {
protected:
    void SetUp() override {
        shell = group.CreateShell(nullptr);
        grid.Build(shell->shl, 3);
    }

    // Adds a record whose edit the test made itself.
    template <typename Record>
    Record* Add(Record* record, JdShellHandle target = nullptr) {
        group.AddUndo(record, target ? target : shell);
        return record;
    }

    std::vector<JdShellUndo*> History() const {
        std::vector<JdShellUndo*> h;
        for (JdShellUndo* r = group.undoListHead; r; r = r->next) h.push_back(r);
        return h;
    }

    JdShellGroup group;
    JdShellHandle shell = nullptr;
    GridShell grid;
};


// A 4 x 4 grid shell on which tests lay const edges by grid points (x, y)
// and face groups by cell ranges.
class GridConstEdgeTest : public testing::Test {
protected:
    using Vertices = std::vector<KvShellVertexHandle>;
    void SetUp() override {
        shell = group.CreateShell(nullptr);
        grid.Build(shell->shl, 4);
    }
    KvShellVertexHandle V(int x, int y) const { return grid.At(y, x); }
    KvShellConstEdgeHandle Line(std::initializer_list<std::pair<int, int>> points) {
        Vertices v;
        for (auto [x, y] : points) v.push_back(V(x, y));
        return group.AddConstEdge(shell, static_cast<int64_t>(v.size()), v.data(), 0);
    }
    // The cells [x0, x1) x [y0, y1) as face group id.
    JdShellFaceGroupHandle Region(int id, int x0, int x1, int y0, int y1) {
        std::vector<KvShellPolygonHandle> p;
        for (int i = y0; i < y1; ++i)
            for (int j = x0; j < x1; ++j)
                for (int k = 0; k < 2; ++k) p.push_back(grid.polygon[static_cast<size_t>(2 * (i * 4 + j) + k)]);
        return shell->AddFaceGroup(static_cast<int64_t>(p.size()), p.data(), id);
    }

    JdShellGroup group;
    JdShellHandle shell = nullptr;
    GridShell grid;
};

}  // namespace kvtest
