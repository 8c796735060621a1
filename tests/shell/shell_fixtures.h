/*
 * Gives the shell tests their building blocks: shells made from points and corner lists, a capture
 * for printed messages, and temporary files for the readers. Both classes do their clean-up in the
 * destructor, so a test may stop early without leaving output captured or a file behind.
 */
#pragma once
// Small shells shared by the shell tests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace kvtest {

// Captures what the error printer (standard output) prints in a scope.
class StdoutCapture {
public:
    // The test framework allows one capture of standard output at a time, so two of these must not
    // overlap.
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        // Ends the capture when the test left before calling Take(); otherwise later output would
        // stay hidden.
        if (!taken_) testing::internal::GetCapturedStdout();
    }
    // Call it once at most, since it also ends the capture.
    std::string Take() {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

inline std::vector<KvShellVertexHandle> AddVertices(KvShell& shell, const std::vector<KvVec3>& points) {
    std::vector<KvShellVertexHandle> v;
    for (const KvVec3& p : points) v.push_back(shell.AddVertex(p));
    return v;
}

inline KvShellPolygonHandle AddPolygon(KvShell& shell, std::initializer_list<KvShellVertexHandle> vertices) {
    std::vector<KvShellVertexHandle> v(vertices);
    return shell.AddPolygon(static_cast<int64_t>(v.size()), v.data());
}

// Unit cube [0,1]^3 of 12 triangles, counter-clockwise seen from outside.
inline void MakeUnitCube(KvShell& shell) {
    std::vector<KvShellVertexHandle> v;
    // The bits of i are the x, y and z coordinates: 5 is binary 101 and gives (1, 0, 1).
    for (int i = 0; i < 8; ++i) v.push_back(shell.AddVertex(KvVec3(i & 1, (i >> 1) & 1, (i >> 2) & 1)));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        AddPolygon(shell, {v[q[0]], v[q[1]], v[q[2]]});
        AddPolygon(shell, {v[q[0]], v[q[2]], v[q[3]]});
    }
}

// Copies the list, so the result doesn't depend on the shell's own storage.
inline std::vector<KvShellVertexHandle> Corners(const KvShell& shell, KvShellPolygonHandle p) {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    shell.GetVertexListOfPolygon(n, list, p);
    return std::vector<KvShellVertexHandle>(list, list + n);
}

// A file in the temporary directory, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& content = "") {
        // A writable array, because mkstemp replaces the X characters in place.
        char name[] = "/tmp/kvshell_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        // Only the name is needed; Write() and Read() open the file by path.
        if (fd >= 0) close(fd);
        path_ = name;
        Write(content);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    // A copy would remove the same file a second time, while the other object still uses it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const char* Path() const { return path_.c_str(); }
    // Replaces the old content. The stream is a temporary, so the data is written and the file
    // closed by the end of the statement. Binary mode keeps line ends as given.
    void Write(const std::string& content) const { std::ofstream(path_, std::ios::binary) << content; }
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string path_;
};

}  // namespace kvtest
