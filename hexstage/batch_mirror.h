#pragma once
// Completing a half model: the whole volume mesh is reflected across the
// plane of a named face group and joined to itself there.

class KvHexDominantMesh;
class KvBulkElem3dStore;

// Nothing is done when no face group has the name, when it has no faces or
// when their normals cancel out. Reflected faces get groups of their own,
// named "MIRROR-" and the name of the group they copy. bulk may be null.
void KvHdomBatchMirror(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, const char* faceGroupName);
