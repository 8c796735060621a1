#include "tetmesh/delaunay_tet.h"

KvDelaunayTet::KvDelaunayTet() : tolerance(KvTolerance) {
    edgeToNewNode.name = "Edge to New Node";
    plgToNewNode.name = "Plg to New Node";
}

KVRESULT KvDelaunayTet::SetMesh(KvHexDominantMesh* m) {
    mesh = m;
    edgeToNewNode.PrepareTable();
    plgToNewNode.PrepareTable();
    return KVOK;
}
