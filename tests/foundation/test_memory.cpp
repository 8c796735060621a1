#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/memory.h"

namespace {

// Pointers the loader relocated (a table in the relocated read-only part)
// and a vtable: both lie in a segment whose pages are the process's own.
const char* const kNames[] = {"lever", "object", "sphere-surf"};

struct Shape {
    virtual ~Shape() = default;
    virtual int Corners() const = 0;
};
struct Tet : Shape {
    int Corners() const override { return 4; }
};

int g_changedAtRunTime = 1;

#if defined(__linux__)
// Resident kilobytes of the executable's code mappings.
long ResidentCodeKb() {
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    long total = 0;
    bool code = false;
    while (std::getline(maps, line)) {
        if (line.find('-') != std::string::npos && line.find(" r-xp ") != std::string::npos)
            code = line.find("test") != std::string::npos;
        else if (code && line.rfind("Rss:", 0) == 0)
            total += std::stol(line.substr(4));
    }
    return total;
}
#endif

TEST(ReleaseCodePages, ProgramRunsOnWithItsDataIntact) {
    g_changedAtRunTime = 7;
    std::unique_ptr<Shape> shape = std::make_unique<Tet>();
    const std::string before = std::string(kNames[0]) + kNames[1] + kNames[2];
    KvReleaseCodePages();
    EXPECT_EQ(std::string(kNames[0]) + kNames[1] + kNames[2], before);
    EXPECT_STREQ(kNames[1], "object");
    EXPECT_EQ(shape->Corners(), 4);
    EXPECT_EQ(g_changedAtRunTime, 7);
    char text[32];
    std::snprintf(text, sizeof text, "%d %.2f", 12, 0.5);
    EXPECT_STREQ(text, "12 0.50");
    // A second call, with everything already given back, is harmless.
    KvReleaseCodePages();
    EXPECT_EQ(shape->Corners(), 4);
}

#if defined(__linux__)
TEST(ReleaseCodePages, CodeResidentSizeDrops) {
    const long before = ResidentCodeKb();
    ASSERT_GT(before, 64);
    KvReleaseCodePages();
    EXPECT_LT(ResidentCodeKb(), before);
}
#endif

}  // namespace
