#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blayer/batch_boundary_layer.h"
#include "hexstage/boundary_layer_hook.h"
#include "tests/blayer/layer_fixtures.h"
#include "tests/hexstage/stage_fixtures.h"

namespace {

using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

// The stage's entry for the layers, installed for one test.
class EntryScope {
public:
    explicit EntryScope(KvHdomBatchBoundaryLayerEntry entry) : saved_(KvHdomBatchGetBoundaryLayerEntry()) {
        KvHdomBatchSetBoundaryLayerEntry(entry);
    }
    ~EntryScope() { KvHdomBatchSetBoundaryLayerEntry(saved_); }

private:
    KvHdomBatchBoundaryLayerEntry saved_;
};

TEST(BoundaryLayerDriver, StageWithoutTheLayerLibraryRefusesToPretend) {
    EntryScope none(nullptr);
    for (const char* word : {"-fluidlayer", "-shellextlayer"}) {
        KvHexDominantMesh mesh;
        kvtest::FlatPatch p = MakeFlatPatch(mesh, 1, true);
        MakeGroup(mesh, 1, p.face, 2);
        const kvtest::StageRun r = kvtest::RunStage({"-memIOMesh", word, ""}, &mesh);
        EXPECT_EQ(r.code, 35000) << word;
        EXPECT_NE(r.out.find("Boundary layers are not available in this program.\n"), std::string::npos) << word;
    }
}

}  // namespace
