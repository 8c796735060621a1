// Fuzz target over the packing stage's .msh, EBI and BPP readers. The first
// byte of an input picks the reader, the rest is the file. EBI and BPP
// lines are read against a small plate whose sides are const edges; every
// bubble a reader places must be linked as its kind says.
#include <cstdint>
#include <cstdlib>

#include "bubble/pack_run_files.h"
#include "bubble/store.h"
#include "foundation/error.h"
#include "fuzz/memory_file.h"

namespace {

constexpr int kSide = 3;

void MakePlate(KvBubbleStore& store) {
    KvShellVertexHandle v[kSide + 1][kSide + 1];
    for (int j = 0; j <= kSide; ++j)
        for (int i = 0; i <= kSide; ++i) v[j][i] = store.shell.AddVertex(KvVec3(i, j, 0));
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const KvShellVertexHandle a[3] = {v[j][i], v[j][i + 1], v[j + 1][i + 1]};
            const KvShellVertexHandle b[3] = {v[j][i], v[j + 1][i + 1], v[j + 1][i]};
            store.shell.GetPolygon(store.shell.AddPolygon(3, a))->faceGroupId = i % 2;
            store.shell.GetPolygon(store.shell.AddPolygon(3, b))->faceGroupId = i % 2;
        }
    KvShellVertexHandle bottom[kSide + 1], right[kSide + 1];
    for (int k = 0; k <= kSide; ++k) {
        bottom[k] = v[0][k];
        right[k] = v[k][kSide];
    }
    if (KvBubbleEdgeGroup* e = store.CreateNewConstEdge(0, kSide + 1, bottom)) e->id = 1;
    if (KvBubbleEdgeGroup* e = store.CreateNewConstEdge(0, kSide + 1, right)) e->id = 2;
    store.ConstructBoundaryStructureFromShell(0);
}

void CheckLinks(const KvBubbleStore& store) {
    for (KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b)) {
        const uint32_t kind = b->GetKind();
        if (!b->IsFixed() || kind > KV_BUBBLE_FACE) std::abort();
        if (kind != KV_BUBBLE_FREE && !b->boundaryLink) std::abort();
        if (const KvBubbleVertex* vertex = b->GetNodeVertex(); vertex && vertex->nodeBubble != b) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    KvTolerance = 1e-5;
    kvfuzz::MemoryFile file(data + 1, size - 1);
    if (!file.Ok()) return 0;
    KvBubbleStore store;
    switch (data[0] % 3) {
        case 0: {
            if (store.LoadMsh(file.Path()) != KVOK) std::abort();
            for (KvShellPolygonHandle p = store.shell.FindNextPolygon(nullptr); p; p = store.shell.FindNextPolygon(p))
                if (store.shell.GetNumVertexOfPolygon(p) < 3) std::abort();
            store.ConstructBoundaryStructureFromShell(0);
            break;
        }
        case 1:
            MakePlate(store);
            if (KvPackRunLoadEbi(store, file.Path(), 1) != 1) std::abort();
            CheckLinks(store);
            break;
        default:
            MakePlate(store);
            if (KvPackRunLoadBpp(store, file.Path(), 1) != 1) std::abort();
            CheckLinks(store);
            break;
    }
    return 0;
}
