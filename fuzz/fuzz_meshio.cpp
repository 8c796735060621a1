// Feeds arbitrary bytes to every volume-mesh reader. The first byte picks
// the reader; the rest is the file.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/printf.h"
#include "foundation/text_stream.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

std::string TempName() {
    return "/tmp/kv_fuzz_meshio_" + std::to_string(static_cast<long>(getpid()));
}

// A small mesh to append to, so that the append paths have ids to shift.
void AddTet(KvHexDominantMesh& m) {
    KvMeshNodeHandle n[4] = {m.AddNode(KvVec3(0, 0, 0)), m.AddNode(KvVec3(1, 0, 0)), m.AddNode(KvVec3(0, 1, 0)),
                             m.AddNode(KvVec3(0, 0, 1))};
    KvMeshElem3dHandle e = m.AddElem3d(KVMESH_TET, n);
    (void)e;
    m.CreateFaceGroup(3);
    m.CreateConstEdge(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        KvDisableErrorPrintf();
        static KvPrintf silent;
        silent.enabled = 0;
        KvPrintf::SetRedirect(&silent);
        KvProgressSilent = 1;
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    const std::string path = TempName();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    KvHexDominantMesh mesh;
    switch (data[0] % 9) {
    case 0:
        mesh.LoadMs3(path.c_str(), nullptr, 0);
        break;
    case 1:
        AddTet(mesh);
        mesh.LoadMs3(path.c_str(), nullptr, 1);
        break;
    case 2:
        mesh.LoadNastran(path.c_str());
        break;
    case 3:
        mesh.LoadAbaqusInp(path.c_str());
        break;
    case 4:
        mesh.LoadFidapNeutral(path.c_str());
        break;
    case 5:
        mesh.LoadMsh(path.c_str());
        break;
    case 6:
        mesh.LoadFgrid(path.c_str());
        break;
    case 7: {
        // What was read is written again: writers must cope with any mesh
        // the readers can make.
        if (mesh.LoadMs3(path.c_str(), nullptr, 0)) {
            mesh.SaveMs3(path.c_str(), nullptr);
            mesh.SaveNastran(path.c_str(), 1);
            mesh.SaveNastranAlternateDialect(path.c_str());
            mesh.SaveAbaqusInp(path.c_str(), 2, 2, 2, 2, 2);
            mesh.SaveFidapNeutral(path.c_str(), 2);
            mesh.SaveFidapNeutral(path.c_str(), 1);
        }
        break;
    }
    case 8: {
        // Into the reduced-memory element store, and written from it.
        KvBulkElem3dStore bulk;
        if (mesh.LoadMs3(path.c_str(), &bulk, 0)) mesh.SaveMs3(path.c_str(), &bulk);
        break;
    }
    }
    std::remove(path.c_str());
    return 0;
}
