// Per-name element sizes and boundary layers on face groups and const edges,
// and the input classification the driver asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/fixrun_parameter.h"
#include "kernel/fixrun_settings.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using Words = std::vector<std::string>;

// A 4 x 4 grid in four quadrant face groups: ids 1..4 labelled "wall",
// "Wall", none and "wall"; const edges "rim" along y = 2 and x = 2, "axis"
// along x = 0, with ids 7, 8 and 9.
class SettingsTest : public kvtest::GridConstEdgeTest {
protected:
    // The case loops call SetUp again on the same fixture object, so the grid is replaced by a
    // fresh one before the base fixture runs, and fg and ce are assigned whole rather than
    // appended to.
    void SetUp() override {
        grid = kvtest::GridShell();
        GridConstEdgeTest::SetUp();
        // State prints the groups in this order, so the first item of an expected text belongs to
        // id 1 and the fourth to id 4.
        fg = {Region(1, 0, 2, 0, 2), Region(2, 2, 4, 0, 2), Region(3, 0, 2, 2, 4), Region(4, 2, 4, 2, 4)};
        // The empty entry is skipped below, so group 3 never receives a label. That is the group
        // an entry with an empty name could wrongly match.
        const char* labels[] = {"wall", "Wall", "", "wall"};
        for (size_t i = 0; i < fg.size(); ++i)
            if (*labels[i]) shell->SetFaceGroupLabel(fg[i], labels[i]);
        ce = {Line({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}), Line({{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}),
              Line({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}})};
        // Two edges share one label, so a single entry for "rim" has to reach both of them.
        for (KvShellConstEdgeHandle c : {ce[0], ce[1]}) group.SetConstEdgeLabel(shell, c, "rim");
        group.SetConstEdgeLabel(shell, ce[2], "axis");
        for (size_t i = 0; i < ce.size(); ++i)
            shell->GetConstEdgeContainer().SetConstEdgeId(ce[i], 7 + static_cast<int>(i));
    }

    // The check is an EXPECT because ASSERT needs a function returning void. After a failed parse
    // the test goes on with whatever the record holds.
    KvFixRunParameter Parse(const Words& words) {
        std::vector<const char*> argv;
        for (const std::string& w : words) argv.push_back(w.c_str());
        KvFixRunParameter p;
        EXPECT_EQ(p.RecognizeCommandParameter(static_cast<int>(argv.size()), argv.data(), 0, 0), 1);
        return p;
    }

    // "size/layers" of every face group, then of every const edge.
    std::string State() const {
        std::string text;
        // A size of 2.5 with no layers becomes "2.5/0 ". The space follows each item, the last one
        // included, so every expected text ends in a space.
        auto item = [&](double size, int layers) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%g/%d ", size, layers);
            text += buffer;
        };
        for (JdShellFaceGroupHandle g : fg) item(shell->GetFaceGroupElemSize(g), shell->GetFaceGroupFluidNumLayer(g));
        text += "| ";
        for (KvShellConstEdgeHandle c : ce) item(shell->GetConstEdgeElemSize(c), shell->GetConstEdgeNumFluidLayer(c));
        return text;
    }

    std::vector<JdShellFaceGroupHandle> fg;
    std::vector<KvShellConstEdgeHandle> ce;
};

TEST_F(SettingsTest, EntriesReachTheNamedItems) {
    struct Case {
        const char* name;
        Words words;
        std::string state;
    };
    const Case cases[] = {
        {"label match is exact and case-sensitive", {"-fgnameelemsize", "wall", "2.5"},
         "2.5/0 0/0 0/0 2.5/0 | 0/0 0/0 0/0 "},
        {"a negative id matches nothing", {"-fgidelemsize", "-1", "3"}, "0/0 0/0 0/0 0/0 | 0/0 0/0 0/0 "},
        {"an empty label matches nothing", {"-fgnameelemsize", "", "3"}, "0/0 0/0 0/0 0/0 | 0/0 0/0 0/0 "},
        {"the later entry wins", {"-fgidelemsize", "2", "1.5", "-fgnameelemsize", "Wall", "0.5"},
         "0/0 0.5/0 0/0 0/0 | 0/0 0/0 0/0 "},
        {"const edges by label and by id", {"-cenameelemsize", "rim", "0.2", "-ceidelemsize", "9", "0.7"},
         "0/0 0/0 0/0 0/0 | 0.2/0 0.2/0 0.7/0 "},
        {"layers by label then by id on one face group",
         {"-fgnameblayer", "wall", "3", "0.1", "1", "1.2", "-fgidblayer", "1", "2", "0.05", "0", "1.1"},
         "0/2 0/0 0/0 0/3 | 0/0 0/0 0/0 "},
        {"a label two const edges share", {"-cenameblayer", "rim", "4", "0.01", "1", "1.3"},
         "0/0 0/0 0/0 0/0 | 0/4 0/4 0/0 "},
        {"all face groups with 0 layers: nothing", {"-allfgblayer", "0", "0.2", "1", "1.1"},
         "0/0 0/0 0/0 0/0 | 0/0 0/0 0/0 "},
        {"all face groups keep the layers they have",
         {"-fgidblayer", "1", "2", "0.05", "0", "1.1", "-allfgblayer", "3", "0.2", "1", "1.1"},
         "0/2 0/3 0/3 0/3 | 0/0 0/0 0/0 "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // GoogleTest has already called SetUp once and will call TearDown once more at the end, so
        // this order keeps the calls paired while each case gets a mesh without sizes or layers
        // from the one before.
        TearDown();
        SetUp();
        const KvFixRunParameter p = Parse(k.words);
        // The call for all face groups has to come last, since it fills only groups that have no
        // layers yet. In the last case group 1 already has 2 layers from its own entry and keeps
        // them, while the other three get 3.
        KvFixRunApplyElemSizeByName(group, shell, p);
        KvFixRunApplyBLayerByName(group, shell, p);
        KvFixRunApplyBLayerToAllFaceGroup(group, shell, p);
        EXPECT_EQ(State(), k.state);
    }
}

TEST_F(SettingsTest, FaceGroupSettingsUndoConstEdgeLayersStay) {
    // Taken before any setting is applied, so undoing to it covers the sizes and the layers
    // together.
    const JdShellUndoMark mark = group.GetUndoMark();
    const KvFixRunParameter p =
        Parse({"-fgnameelemsize", "wall", "2.5", "-fgnameblayer", "Wall", "3", "0.1", "1", "1.2", "-cenameblayer",
               "axis", "2", "0.1", "1", "1.2"});
    KvFixRunApplyElemSizeByName(group, shell, p);
    KvFixRunApplyBLayerByName(group, shell, p);
    EXPECT_EQ(State(), "2.5/0 0/3 0/0 2.5/0 | 0/0 0/0 0/2 ");
    group.UndoToMark(mark);
    // Sizes and layers of the face groups are back to 0, but "axis" still has its 2 layers. Code
    // that relies on undo has to reset const edge layers itself.
    EXPECT_EQ(State(), "0/0 0/0 0/0 0/0 | 0/0 0/0 0/2 ");
    EXPECT_DOUBLE_EQ(shell->GetConstEdgeFluidFirstLayerThick(ce[2]), 0.1);
}

TEST_F(SettingsTest, AnotherGroupsShellIsRefused) {
    // The shell belongs to the fixture's group, so this second, empty group has no claim to it.
    JdShellGroup other;
    kvtest::KernelOutput out;
    KvFixRunApplyElemSizeByName(other, shell, Parse({"-fgnameelemsize", "wall", "2.5"}));
    EXPECT_EQ(out.Take(), kvtest::kForeignShellLines);
    // The entry for "wall" would match groups 1 and 4, so the zeros show that the refusal came
    // before any size was set.
    EXPECT_EQ(State(), "0/0 0/0 0/0 0/0 | 0/0 0/0 0/0 ");
}

// Only the layer entries of a word list take effect, and only when the list
// parses.
TEST_F(SettingsTest, BoundaryLayerWordsApplyOnlyLayers) {
    struct Case {
        const char* name;
        Words words;
        std::string state;
    };
    // In the first case the size 9 and the 5 layers for all face groups are parsed but not
    // applied. Only the named entry counts, giving 3 layers to the two "wall" groups and leaving
    // groups 2 and 3 at 0. In the second, "three" is not a number, so the whole list is dropped.
    const Case cases[] = {
        {"layers, not sizes",
         {"-fgnameelemsize", "wall", "9", "-fgnameblayer", "wall", "3", "0.1", "1", "1.2", "-allfgblayer", "5", "0.1",
          "1", "1.2"},
         "0/3 0/0 0/0 0/3 | 0/0 0/0 0/0 "},
        {"a list that does not parse", {"-fgnameblayer", "wall", "three", "0.1", "1", "1.2"},
         "0/0 0/0 0/0 0/0 | 0/0 0/0 0/0 "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        std::vector<KvString> words;
        for (const std::string& w : k.words) words.emplace_back(w.c_str());
        // The text captured here is not compared; the cases are judged by the state of the mesh
        // alone.
        kvtest::KernelOutput out;
        KvFixRunApplyBoundaryLayerOption(group, shell, static_cast<int64_t>(words.size()), words.data());
        EXPECT_EQ(State(), k.state);
    }
}

}  // namespace
