/*
 * Makes a node only for the first use of a number. A repeat is reported and makes no node, and one
 * at another position also sets the conflict flag, which then stays set.
 */
#include "meshio/node_ids.h"

#include <string>

void KvMeshNodeIds::Add(KvHexDominantMesh& mesh, int32_t id, const KvVec3& p, KvMeshReadReport& report, int64_t line,
                        const char* what) {
    KvMeshNodeHandle existing;
    if (!table_.FindElement(static_cast<uint32_t>(id), &existing)) {
        table_.AddElement(static_cast<uint32_t>(id), mesh.AddNode(p));
        return;
    }
    if (mesh.GetNodePosition(existing) == p) {
        report.Refuse(line, (std::string(what) + " given twice; the first one is kept").c_str());
        return;
    }
    report.Refuse(line, (std::string(what) + " given twice at two places").c_str());
    conflict_ = true;
}
