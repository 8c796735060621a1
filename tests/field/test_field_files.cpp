/*
 * Checks the factory that makes a field from a name, and the text files behind it. A name stands
 * for a uniform field, for no field or for a file; the first line of a file picks the reader,
 * which then checks tag, counts, box and node lines itself. The tests write files into a scratch
 * directory, load them through the factory and compare types, messages and sizes, and saved fields
 * are loaded back the same way. A failed load gives a null field, a failed Save returns 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "field/field_files.h"
#include "field/graded_field_grid.h"
#include "field/tensor_field_grid.h"
#include "tests/support/scratch_dir.h"

namespace {

// Returns void because the ASSERT macros leave the function with a plain return. The file is
// closed here, so its text is complete before a reader opens it.
void WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// The factory's result with what it printed on standard output.
std::unique_ptr<KvTensorField> Create(const std::string& name, std::string* printed = nullptr) {
    // The caller owns what the factory returns. The capture is ended before returning, since
    // googletest allows one capture of standard output at a time.
    testing::internal::CaptureStdout();
    std::unique_ptr<KvTensorField> f(KvCreateTensorFieldFromName(name.c_str()));
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return f;
}

// Counts, box and one size per node of a 1 x 1 x 1 grid.
std::string GradedBlock(double size0) {
    std::string s = "1 1 1\n0 0 0 2 2 2\n";
    // The eight sizes run from size0 to size0 + 7, and the words behind them have to be skipped by
    // the reader.
    for (int n = 0; n < 8; ++n) s += std::to_string(size0 + n) + " extra words\n";
    return s;
}

TEST(FieldFiles, NamesOtherThanFiles) {
    struct Case {
        const char* name;
        double size;  // 0: no field
        const char* printed;
    };
    // Sizes of zero or below give no field and print nothing, just like NULL and null. Mixed case
    // is not matched: Null and model.Tfd end in the message for unknown names.
    const Case cases[] = {
        {"U2.5", 2.5, ""},       {"u2.5", 2.5, ""},  {"u 2", 2.0, ""}, {"U0", 0, ""},
        {"U-1", 0, ""},          {"NULL", 0, ""},    {"null", 0, ""},  {"Null", 0, "Unknown Tensor field [Null]\n"},
        {"model.Tfd", 0, "Unknown Tensor field [model.Tfd]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        auto f = Create(c.name, &printed);
        EXPECT_EQ(printed, c.printed);
        // Ends the test on a mismatch, so the field is not used below when its presence is in
        // doubt.
        ASSERT_EQ(f != nullptr, c.size > 0);
        if (f) {
            EXPECT_DOUBLE_EQ(f->GetSize(KvVec3(1, 2, 3), nullptr), c.size);
        }
    }
}

TEST(FieldFiles, FileTypeByTheFirstLine) {
    kvtest::ScratchDir dir;
    struct Case {
        const char* first;
        int type;
    };
    // Blanks, a tab or a carriage return behind the tag do not matter. Lower case is accepted for
    // tfd1 and grd1 but not for smp1, and an unknown or empty first line gives 0.
    const Case cases[] = {{"TFD1  \t", 1}, {"tfd1", 1}, {"GRD1\r", 2}, {"grd1", 2}, {"OCT 1", 3}, {"octree", 3},
                          {"SMP1", 5},     {"smp1", 0}, {"UNI1", 6},   {"TFD2", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        WriteText(dir / "f.tfd", std::string(c.first) + "\nmore\n");
        EXPECT_EQ(KvGetTensorFieldFileType((dir / "f.tfd").c_str()), c.type);
    }
    EXPECT_EQ(KvGetTensorFieldFileType((dir / "missing.tfd").c_str()), 0);
    EXPECT_EQ(Create(dir / "missing.tfd"), nullptr);
}

TEST(FieldFiles, ReadersRefuseBadHeadersWithTheirMessages) {
    kvtest::ScratchDir dir;
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The lower-case tags pass the type check of the previous test, so the factory does choose a
    // reader, and it is the reader that refuses them. The 40 characters of the missing-node case
    // hold the counts (6), the box (12), one node line (21) and a single digit of the next. In the
    // last two cases the main grid is complete, yet a bad sub-grid makes the whole load fail.
    const Case cases[] = {
        {"lower-case tensor tag", "tfd1\n1 1 1\n", "KvTensorFieldGrid::LoadTfd()\n  Unknown filetype tag.\n"},
        {"lower-case graded tag", "grd1\n1 1 1\n", "KvGradedFieldGrid::LoadTfd()\n  Unknown filetype tag.\n"},
        {"zero count", "GRD1\n0 4 4\n", "  Must specify the number of blocks.\n"},
        {"negative count", "TFD1\n2 -1 2\n", "  Must specify the number of blocks.\n"},
        {"short box", "GRD1\n1 1 1\n0 0 0 1 1\n", "  Cannot read bounding box.\n"},
        {"short node line", "TFD1\n1 1 1\n0 0 0 1 1 1\n1 0 0 1 0 1 0 1\n",
         "  TFD1 data error.\n  ac=8\n  nx,ny,nz=1,1,1\n  i=0\n"},
        {"missing node", "GRD1\n" + GradedBlock(1).substr(0, 40), "  GRD1 data error.\n"},
        {"bad sub-grid", "GRD1\n" + GradedBlock(1) + "SUBGRID\n0 4 4\n",
         "  Must specify the number of blocks (Sub-grid).\n"},
        {"sub-grid box", "GRD1\n" + GradedBlock(1) + "SUBGRID\n1 1 1\n0 0\n",
         "  Cannot read bounding box  (Sub-grid).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir / "bad.tfd", c.text);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // The factory is called directly because Create captures standard output itself, which
        // would clash with the capture already running. Both streams are joined, so it does not
        // matter which one a reader writes to.
        std::unique_ptr<KvTensorField> f(KvCreateTensorFieldFromName((dir / "bad.tfd").c_str()));
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(f, nullptr);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST(FieldFiles, GradedGridWithSubGridReadsAndWritesBack) {
    kvtest::ScratchDir dir;
    std::string sub = "1 1 1\n0.5 0.5 0.5 1 1 1\n";
    for (int n = 0; n < 8; ++n) sub += "0.25\n";
    WriteText(dir / "g.tfd", "GRD1\n" + GradedBlock(1) + "SUBGRID\n" + sub + "anything after\n");
    auto f = Create(dir / "g.tfd");
    ASSERT_NE(f, nullptr);
    auto* grid = dynamic_cast<KvGradedFieldGrid*>(f.get());
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->GetSubGrid(), nullptr);
    // The main grid's sizes run from 1 to 8, so 0.25 can come from nothing but the sub-grid.
    EXPECT_NEAR(grid->GetSize(KvVec3(0.75, 0.75, 0.75), nullptr), 0.25, 1e-12);
    double s = 0;
    grid->GetNodeSize(s, 1, 1, 1);
    EXPECT_DOUBLE_EQ(s, 8.0);  // further words after the size are ignored

    ASSERT_EQ(grid->Save((dir / "back.tfd").c_str()), 1);
    auto again = Create(dir / "back.tfd");
    // If the load failed, the cast of a null pointer gives null again, so the next check covers
    // both a missing field and one of another kind.
    auto* g2 = dynamic_cast<KvGradedFieldGrid*>(again.get());
    ASSERT_NE(g2, nullptr);
    ASSERT_NE(g2->GetSubGrid(), nullptr);
    for (int n = 0; n < 8; ++n) {
        double a = 0, b = 0;
        // The bits of n are the node indices: n = 5 is node (1, 0, 1), and 0 to 7 visit the eight
        // corners of a one-cell grid.
        grid->GetNodeSize(a, n & 1, (n >> 1) & 1, n >> 2);
        g2->GetNodeSize(b, n & 1, (n >> 1) & 1, n >> 2);
        EXPECT_NEAR(a, b, 1e-6);
        grid->GetSubGrid()->GetNodeSize(a, n & 1, (n >> 1) & 1, n >> 2);
        g2->GetSubGrid()->GetNodeSize(b, n & 1, (n >> 1) & 1, n >> 2);
        EXPECT_NEAR(a, b, 1e-6);
    }
    EXPECT_EQ(grid->Save((dir / "no-such-dir/x.tfd").c_str()), 0);
}

TEST(FieldFiles, TensorGridAndUniformFieldWriteAndReadBack) {
    kvtest::ScratchDir dir;
    for (bool isotropic : {true, false}) {
        SCOPED_TRACE(isotropic);
        KvTensorFieldGrid grid;
        ASSERT_EQ(grid.Create(2, 1, 1, KvVec3(0, 0, 0), KvVec3(2, 1, 1)), 1);
        KvTensorGridNode* n = grid.GetGrid(1, 0, 1);
        // The axes are turned a quarter about z and are compared in both passes, so they must
        // survive saving even when the grid is isotropic.
        n->axis1 = KvVec3(0, 1, 0);
        n->axis2 = KvVec3(-1, 0, 0);
        n->size1 = n->size2 = n->size3 = 0.123456;
        if (!isotropic) n->size3 = 0.5;
        // The sizes were changed directly in the node, so the flag has to be recomputed before
        // saving. It concerns the three sizes within a node: this node may differ from its
        // neighbours and the grid still counts as isotropic.
        grid.UpdateIsotropicFlag();
        grid.PrepareAllCells();
        ASSERT_EQ(grid.Save((dir / "t.tfd").c_str()), 1);
        auto f = Create(dir / "t.tfd");
        auto* back = dynamic_cast<KvTensorFieldGrid*>(f.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->isotropic, isotropic ? 1 : 0);
        const KvTensorGridNode* m = back->GetGrid(1, 0, 1);
        EXPECT_NEAR((m->axis1 - n->axis1).Length(), 0.0, 1e-6);
        EXPECT_NEAR((m->axis2 - n->axis2).Length(), 0.0, 1e-6);
        EXPECT_NEAR(m->size3, n->size3, 1e-6);
    }
    KvUniformField u;
    u.SetSize(0.75);
    ASSERT_EQ(u.Save((dir / "u.tfd").c_str()), 1);
    auto f = Create(dir / "u.tfd");
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f->GetSize(KvVec3(), nullptr), 0.75);
    EXPECT_EQ(u.Save((dir / "no-such-dir/u.tfd").c_str()), 0);
}

}  // namespace
