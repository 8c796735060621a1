// SHL/TSHL files into a plain shell: the shell library's parser, then const
// edges on the face-group borders joined by the const-edge container.
#include "shelltools/constedge/shl_file.h"

#include <memory>
#include <numbers>

#include "foundation/file_name.h"
#include "shell/search_table.h"
#include "shell/shl.h"
#include "shelltools/constedge/const_edge_container.h"

namespace {

// Both outputs are emptied before the stream is tested, so a null stream leaves no old content
// behind. The border search below walks edges through a search table, hence the temporary one when
// the shell has none.
KVRESULT ReadShl(KvShell& shell, KvShlExtInfo& store, FILE* stream, const KvShlReadRules& rules) {
    shell.CleanUp();
    store.CleanUp();
    if (!stream) return KVERR;
    std::unique_ptr<KvShellSearchTable> own;
    if (!shell.GetSearchTable()) {
        own = std::make_unique<KvShellSearchTable>(128);
        own->EnableAutoResizing(128, 65536);
        shell.AttachSearchTable(own.get());
    }
    KvShellParseShl(shell, store, stream, rules);

    // A polygon carries the id of the last group that lists it, 0 when none.
    shell.SetPolygonScratchAll(0);
    for (const KvShlExtFaceGroup& group : store.faceGroup)
        for (KvShellPolygonHandle p : group.polygon) p->payload.Scratch() = group.id;

    KvShellConstEdgeContainer borders;
    const KvShellSearchTable* table = shell.GetSearchTable();
    for (KvShellEdgeHandle edge = nullptr; table->FindNextEdge(&shell, edge) == KVOK;) {
        const KvShellPolygonView users = table->FindPolygonListByEdge(&shell, edge);
        // An edge with fewer than two polygons is an outer boundary and cannot separate groups.
        if (!users || users->GetN() < 2) continue;
        bool between = false;
        // Comparing neighbours in the list is enough: if the ids are not all equal, some adjacent
        // pair differs, as in 3, 3, 5 at the second pair.
        for (int64_t i = 0; i + 1 < users->GetN() && !between; ++i)
            between = (*users)[i]->payload.Scratch() != (*users)[i + 1]->payload.Scratch();
        if (!between) continue;
        KvShellVertexHandle piece[2] = {nullptr, nullptr};
        table->GetEdge(&shell, piece[0], piece[1], edge);
        if (borders.IsEdgePieceConstrained(shell, piece[0], piece[1]) == 1) continue;
        // Each border edge starts as its own const edge of two vertices; the call after the loop
        // turns these pieces into chains.
        borders.ModifyConstEdgeVtList(borders.CreateConstEdge(), shell, 2, piece);
    }
    borders.SplitOverlappingConstEdge(shell, std::numbers::pi / 2, 1);
    for (KvShellConstEdgeHandle ce = borders.FindNextConstEdge(nullptr); ce; ce = borders.FindNextConstEdge(ce)) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        borders.GetConstEdge(ce, n, list);
        KvShlExtConstEdge record;
        record.isLoop = borders.IsLoop(ce);
        if (n > 0) record.vertex.Set(n, list);
        store.constEdge.Append(record);
    }
    // The temporary table dies with this function, so the shell must let go of it first.
    if (own) shell.DetachSearchTable();
    return KVOK;
}

}  // namespace

KVRESULT KvShellReadShl(KvShell& shell, KvShlExtInfo& store, FILE* stream) {
    KvShlReadRules rules;
    rules.name = "SHL stream";
    return ReadShl(shell, store, stream, rules);
}

KVRESULT KvShellLoadShl(KvShell& shell, KvShlExtInfo& store, const char* fileName) {
    FILE* file = fileName ? std::fopen(fileName, "r") : nullptr;
    if (!file) {
        // The outputs end up as empty as after a null stream, so old content cannot be taken for a
        // result.
        shell.CleanUp();
        store.CleanUp();
        return KVERR;
    }
    KvShlReadRules rules;
    rules.name = fileName;
    rules.size = KvFileSize(fileName);
    const KVRESULT result = ReadShl(shell, store, file, rules);
    // ReadShl leaves the stream open on all its returns, so the close belongs here.
    std::fclose(file);
    return result;
}
