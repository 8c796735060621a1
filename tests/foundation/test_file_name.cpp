/*
 * Checks three small file helpers: finding a type code from the extension, replacing the extension
 * held in a KvString, and asking whether a file exists and how long it is. The first two work on
 * the text alone, and both must tell a dot in the last part of a path from one in a directory. The
 * last needs a real file, which its test makes and removes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/file_name.h"

namespace {

// The text after the last dot must match as a whole, in any letter case: "a.b.stl" gives 9, while
// "stlx" and "st" give 0. A dot before a slash, backslash or colon does not start an extension.
TEST(FileType, ByExtensionTable) {
    struct Case {
        const char* name;
        KvFileType type;
    };
    const Case cases[] = {
        {"model.srm", 2}, {"MODEL.SRM", 2}, {"model.Srm", 2}, {"a.srf", 1}, {"a.dnm", 3}, {"a.fld", 4},
        {"a.stp", 5}, {"a.yfs", 6}, {"a.msh", 7}, {"out/mesh.ms3", 8}, {"a.b.stl", 9}, {"a.bmp", 10},
        {"a.png", 11}, {"a.s2d", 12}, {"a.par", 13}, {"a.nas", 14}, {"a.hgc", 17}, {"a.hbs", 18},
        {"model.shl", 19}, {"model.tshl", 20}, {"model.TsHl", 20}, {"a.obj", 21}, {"a.off", 22},
        {"model.inp", 0}, {"model.stlx", 0}, {"model.st", 0}, {"model", 0}, {"model.", 0},
        {"dir.srm\\model", 0}, {"dir.srm/model", 0}, {"c.srm:model", 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KvIdentifyFileTypeByExtension(c.name), c.type) << c.name;
    EXPECT_EQ(KvIdentifyFileTypeByExtension(nullptr), 0);
}

// "*.srm", ".srm" and "srm" mean the same, and the letter case of the new extension is kept. A
// name with nothing before its dot becomes empty.
TEST(FileName, ReplaceExtensionTable) {
    struct Case {
        const char* name;
        const char* ext;
        const char* result;
    };
    const Case cases[] = {
        {"mesh.ms3", "*.srm", "mesh.srm"},
        {"mesh.ms3", ".srm", "mesh.srm"},
        {"mesh.ms3", "SRM", "mesh.SRM"},
        {"mesh", "srm", "mesh.srm"},
        {"a.b.c", "d", "a.b.d"},
        {"dir.v1\\mesh", "*.srm", "dir.v1\\mesh.srm"},
        {"dir.v1/mesh", "srm", "dir.v1/mesh.srm"},
        {"c:mesh.ms3", "srm", "c:mesh.srm"},
        {".ms3", "srm", ""},
        {"", "srm", ""},
    };
    for (const Case& c : cases) {
        KvString name(c.name);
        KvReplaceExtension(name, c.ext);
        EXPECT_STREQ(name.GetText(), c.result) << c.name << " + " << c.ext;
    }
    // Names of any length: the result is sized to fit.
    KvString longName((std::string(300, 'n') + ".ms3").c_str());
    KvReplaceExtension(longName, "*.longextension");
    EXPECT_EQ(std::string(longName.GetText()), std::string(300, 'n') + ".longextension");
}

TEST(FileName, ExistAndSize) {
    // mkstemp writes the final name over the six X characters, so this has to be a writable array.
    char path[] = "/tmp/kvfileXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12345", f);
    // Closing flushes the five buffered bytes; before that the file could still measure 0.
    std::fclose(f);
    EXPECT_EQ(KvFileExist(path), 1);
    EXPECT_EQ(KvFileSize(path), 5);
    std::remove(path);
    EXPECT_EQ(KvFileExist(path), 0);
    // A missing file also has size 0, so the size alone cannot tell it from an empty one.
    EXPECT_EQ(KvFileSize(path), 0);
}

}  // namespace
