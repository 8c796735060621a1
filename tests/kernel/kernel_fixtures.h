#pragma once
// A group with one shell holding a small grid, shared by the kernel tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/shell_group.h"
#include "kernel/undo.h"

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

}  // namespace kvtest
