#pragma once
// A hex-dominant mesh (mesh plus bulk store) as a polyhedral mesh: points,
// faces with the cell that owns each and, for interior faces, the
// neighbouring cell, and cell zones by volume; then written as the eight
// files of a polyMesh directory.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/segmented_array.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/exterior_face_finder.h"
#include "hexmesh/face_key_table.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/non_conformal_quad_finder.h"

class KvMeshFileWriter;

// One face: its node search keys in the owner's face order (node 3 is
// KVMESH_NULL_HANDLE for a triangle), the owner and neighbour cells (-1: a
// boundary face) and its face group (-1: none).
struct KvPolyhedralMeshFace {
    uint32_t node[4] = {};
    int32_t owner = -1;
    int32_t neighbour = -1;
    int32_t faceGroup = -1;

    int GetNumNode() const { return node[3] == KVMESH_NULL_HANDLE ? 3 : 4; }
};

// The path of a file in a directory: one "/" between them whether or not the
// directory ends in a separator.
std::string KvMakeFullPathName(const std::string& directory, const char* fileName);

class KvPolyhedralMeshExporter {
public:
    const int noNode = -1;
    // The point index of each used node by search key: in pointOfKey while
    // the keys span about as many as there are nodes (a hashed entry each
    // missed the cache at every write and search), else, and for a key past
    // that range, in the table.
    KvHashTable<int64_t> nodeTable{16};
    std::vector<int32_t> pointOfKey;
    int64_t nPoint = 0;
    // Face index by sorted node keys (faces that have no 2-D element slot
    // to be found by); the first record of a quad met by two triangles.
    KvMeshFaceKeyTable<3, int64_t> triangleTable;
    KvMeshFaceKeyTable<4, int64_t> quadTable;
    // The corners as found, with their keys in that order (all four nodes
    // live: known).
    struct NonConformalQuad {
        KvMeshQuadCorners corners;
        uint32_t key[4];
        bool known;
    };
    KvMeshFaceKeyTable<4, NonConformalQuad> nonConformalQuadTable;
    // Its bits as MakeNonConformalQuadTable left it, asked first for every
    // quadrilateral face (both empty when the list below is made).
    KvMeshKeyBits nonConformalQuadBits;
    // The same quadrilaterals listed by their smallest key (start of each
    // key's run, then the other three keys and the first corner), asked
    // instead of the table (which is then freed) when their keys span a
    // range of about their number: faces come in about key order, so these
    // reads stay cached.
    struct ListedQuad {
        uint32_t key[3];
        KvMeshNodeHandle first;
    };
    std::vector<uint32_t> quadStart;
    std::vector<ListedQuad> listedQuad;
    // Beside each listed quadrilateral, the triangles it splits into: the
    // key of the corner opposite the first, the keys of the other two and
    // the triangle on the diagonal and each of them, as the mesh's own
    // search would find it, with its face group. Looked up all at once, so
    // that the misses of the mesh's triangle table overlap.
    struct SplitHalves {
        uint32_t first = 0;
        uint32_t opposite = 0;
        uint32_t side[2] = {};
        KvMeshElem2dHandle elem2d[2];
        int32_t group[2] = {-1, -1};
        bool known = false;  // all four corners live
    };
    std::vector<SplitHalves> listedHalves;
    // Blocks of 4096 faces: a writer fills millions, and a small block per
    // few hundred faces made the allocator a tenth of the collection.
    KvSegmentedArray<KvPolyhedralMeshFace, 4096> faceArray;
    KvArray<int64_t> zoneCell;
    KvArray<int32_t> zoneVolume;
    // While the faces are collected without store records: the face made on
    // each 2-D element slot, -1 for none yet.
    KvArray<int32_t> faceOfElem2d;

    // What the export added to the mesh, taken away again by Restore: the
    // 2-D elements made on exterior faces, the elements given a face group,
    // the orphan face groups and the face-group id counter before them.
    KvMeshElem2dList madeElem2d;
    KvMeshElem2dList assignedElem2d;
    KvArray<KvMeshFaceGroupItem*> orphanGroup;
    int32_t savedFaceGroupIdCounter = 0;
    // No element held in a store: set before the face-group completion.
    bool allElementsInMesh = false;
    // The place in the face-group list of each group there before the export
    // (by id), which names its patch "%08d_name".
    KvHashTable<int32_t> groupPlace{16};

    KvPolyhedralMeshExporter() = default;
    KvPolyhedralMeshExporter(const KvPolyhedralMeshExporter&) = delete;
    KvPolyhedralMeshExporter& operator=(const KvPolyhedralMeshExporter&) = delete;

    void CleanUp();
    void NoteFaceGroupPlaces(const KvHexDominantMesh& mesh);
    void AssignFaceGroupToUnassignedElem2d(KvHexDominantMesh& mesh, KvMeshExteriorFaceFinder& finder);
    void MakeNonConformalQuadTable(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread);
    // The same from a finder already made for mesh and store.
    void MakeNonConformalQuadTable(const KvMeshNonConformalQuadFinder& made, const KvHexDominantMesh& mesh);
    // corners: the mesh elements' corner keys, when made (read instead of
    // every element's corners while the store holds none).
    void MakeNodeIndexTable(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk,
                            const KvMeshCornerKeys* corners = nullptr);
    void MakeFaceArray(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk);
    void SortFaceArrayByFaceGroupIdent();
    void MakeCellZoneList(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk);
    // Takes back from the mesh what the export added to it.
    void Restore(KvHexDominantMesh& mesh);

    // The eight files into the directory; 1 when all were written, else 0
    // with none of them left.
    KVRESULT SavePolyMesh(const char* directory, const KvHexDominantMesh& mesh);
    KVRESULT WritePoints(KvMeshFileWriter& out, const KvHexDominantMesh& mesh);
    KVRESULT WriteFaces(KvMeshFileWriter& out, const KvHexDominantMesh& mesh);
    KVRESULT WriteOwner(KvMeshFileWriter& out, const KvHexDominantMesh& mesh);
    KVRESULT WriteNeighbour(KvMeshFileWriter& out, const KvHexDominantMesh& mesh);
    KVRESULT WriteBoundary(KvMeshFileWriter& out, const KvHexDominantMesh& mesh);
    KVRESULT WritePointZones(KvMeshFileWriter& out, const KvHexDominantMesh& mesh);
    KVRESULT WriteFaceZones(KvMeshFileWriter& out, const KvHexDominantMesh& mesh);
    KVRESULT WriteCellZones(KvMeshFileWriter& out, const KvHexDominantMesh& mesh);

    // "a" and the text, every character other than letters, digits, "_",
    // "." and "-" made "_": a word the dictionaries read back as one name.
    static void MakeFoamName(std::string& text);

    // Steps of the face collection.
    void PropagateFaceGroup(KvHexDominantMesh& mesh, KvMeshExteriorFaceFinder& finder, KvMeshElem2dHandle start,
                            int32_t id);
    // elem2d: the element's own 2-D faces in face-table order (a mesh
    // element has them), whose groups spare a search; null for a record of
    // the store.
    void AddElemFaces(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[], int64_t cell,
                      const KvMeshElem2dHandle elem2d[] = nullptr);
    void AddElemFace(int n, const KvMeshNodeHandle node[], int64_t cell, const KvHexDominantMesh& mesh,
                     KvMeshElem2dHandle own = KvMeshElem2dHandle());
    void AddFace(int n, const KvMeshNodeHandle node[], int64_t cell, const KvHexDominantMesh& mesh, int32_t faceGroup);
    // AddFace with the face group asked for only when the face is new (an
    // existing face keeps its owner's group): groupType and groupNode name
    // the 2-D element whose group a new face takes, own that element when
    // already known.
    void AddFaceOnce(int n, const KvMeshNodeHandle node[], int64_t cell, const KvHexDominantMesh& mesh, int groupType,
                     const KvMeshNodeHandle groupNode[], KvMeshElem2dHandle own);
    // The face on the 2-D element elem2d: made, or given its neighbour when
    // already there; false when faces are not matched by 2-D element or
    // elem2d is null.
    bool AddFaceByElem2d(int n, const KvMeshNodeHandle node[], int64_t cell, const KvHexDominantMesh& mesh,
                         KvMeshElem2dHandle elem2d, int32_t faceGroup);
    int64_t FindFace(int n, const KvMeshNodeHandle node[], const KvHexDominantMesh& mesh);
    // halves: set to the quadrilateral's SplitHalves when it has them.
    bool SplitNonConformalQuad(KvMeshNodeHandle tri[2][3], const KvMeshNodeHandle quad[4], const KvHexDominantMesh& mesh,
                               const SplitHalves** halves = nullptr);

private:
    void MakeFaces(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk);
    bool ListNonConformalQuads(const KvMeshNonConformalQuadFinder& finder, const KvHexDominantMesh& mesh);
    void FindListedHalves(const KvHexDominantMesh& mesh);
    // The search keys of the nodes, from keyOfSlot_ while MakeFaceArray runs.
    void NodeKeys(uint32_t key[], int n, const KvMeshNodeHandle node[], const KvHexDominantMesh& mesh) const;
    // The point index of the node with the key; false when it is no point.
    bool FindPoint(uint32_t key, int64_t* index) const {
        if (key < pointOfKey.size()) {
            *index = pointOfKey[key];
            return *index >= 0;
        }
        return nodeTable.FindElement(key, index) != 0;
    }
    void AddPoint(uint32_t key);
    bool IsExterior(const KvHexDominantMesh& mesh, KvMeshExteriorFaceFinder& finder, KvMeshElem2dHandle h) const;
    bool AppendFace(int n, const uint32_t key[], int64_t cell, int32_t faceGroup, bool enter = true);
    KVRESULT WriteCellOfFace(KvMeshFileWriter& out, const char* object, int32_t KvPolyhedralMeshFace::*cell);
    std::string PatchName(const KvHexDominantMesh& mesh, int32_t id) const;

    KvArray<uint32_t> keyOfSlot_;
    // While face groups are completed: 1 for each elem2d slot whose node
    // set the finder left as exterior, read instead of a table search per
    // elem2d (the finder's few faces are looked up in the mesh instead).
    std::vector<uint8_t> exteriorOfElem2d_;
    void MarkExteriorElem2d(const KvHexDominantMesh& mesh, const KvMeshExteriorFaceFinder& finder);
    void GiveFaceGroup(KvHexDominantMesh& mesh, KvMeshElem2dHandle h, int32_t id);
};
