/*
 * Stores a graph of pooled vertices and edges and keeps its 2-D view in step with the 3-D
 * positions. Projected positions and the bounding box are caches behind two validity flags: moving
 * a vertex or changing the plane updates or invalidates them, and queries such as GetBoundingBox
 * rebuild them on demand. projectionMatrix_ leads from plane coordinates to space, so projecting
 * applies its inverse. An attached search table is told of additions and edge deletions as they
 * happen, which is why ends and keys are set before an edge is entered.
 */
#include "shell2d/shell2d.h"

#include "foundation/bounding_box.h"
#include "foundation/exception.h"
#include "foundation/printf.h"
#include "foundation/rotation.h"
#include "shell2d/search_table.h"

// Until a plane is set, the identity matrix makes a projected position simply the x and y of the
// 3-D one.
KvShell2d::KvShell2d() { projectionMatrix_.LoadIdentity(); }

// Virtual calls made from here reach the hooks of KvShell2d, not a derived class's overrides. A
// derived class that needs its detach hooks on destruction must call CleanUp in its own
// destructor. Cleaning before detaching lets the attached table be emptied too.
KvShell2d::~KvShell2d() {
    CleanUp();
    DetachSearchTable();
}

void KvShell2d::CleanUp() {
    projectionPlane_.origin = KvVec3(0, 0, 0);
    projectionPlane_.normal = KvVec3(0, 1, 0);
    projectionMatrix_.LoadIdentity();
    for (KvShell2dVertexHandle v = vertexList_.FindNext(nullptr); v; v = vertexList_.FindNext(v))
        DetachSpecialAttributeBeforeDeletingVertex(v->payload);
    vertexList_.CleanUp();
    // The vertices have been released by now, so an edge hook must not follow the edge's vertex
    // handles. In DeleteEdge they are still present.
    for (KvShell2dEdgeHandle e = edgeList_.FindNext(nullptr); e; e = edgeList_.FindNext(e))
        DetachSpecialAttributeBeforeDeletingEdge(e->payload);
    edgeList_.CleanUp();
    vertexList_.RewindCursor();
    edgeList_.RewindCursor();
    projectionValid_ = 0;
    boundingBoxValid_ = 0;
    // The table stays attached but drops its handles to the released items. keyCounter_ is not
    // reset, so items added later do not start again from the old keys.
    if (searchTable_) searchTable_->CleanUp();
}

// Gives a blank vertex: its search key is 0 and the search table does not know it. AddVertex
// supplies both.
KvShell2dVertexHandle KvShell2d::CreateVertex() {
    KvShell2dVertexHandle v = vertexList_.Create();
    if (!v) {
        KvExceptionHandler::Notify(1, "KvShell2d::CreateVertex()");
        return nullptr;
    }
    v->payload = KvShell2dVertex{};  // pooled items come back with old contents
    v->payload.handle = v;
    AttachSpecialAttributeToNewVertex(v->payload, v);
    return v;
}

KvShell2dEdgeHandle KvShell2d::CreateEdge() {
    KvShell2dEdgeHandle e = edgeList_.Create();
    if (!e) {
        KvExceptionHandler::Notify(1, "KvShell2d::CreateEdge()");
        return nullptr;
    }
    e->payload = KvShell2dEdge{};
    e->payload.handle = e;
    AttachSpecialAttributeToNewEdge(e->payload, e);
    return e;
}

KvShell2dVertexHandle KvShell2d::AddVertex(const KvVec3& position, int value) {
    KvShell2dVertexHandle v = CreateVertex();
    if (!v) return nullptr;
    KvShell2dVertex& r = v->payload;
    r.position = position;
    r.value = value;
    // Vertices, edges and GetNewKey draw on one counter that starts at 1, leaving 0 as the answer
    // for a null handle. In a new shell, three vertices take 1 to 3 and their three edges 4 to 6.
    r.searchKey = keyCounter_++;
    r.handle = v;
    // With a valid cache, only the new vertex is projected and the others keep their positions. If
    // that fails, the whole cache is marked stale and the next UpdateProjectedPosition redoes it.
    if (projectionValid_ == 1 && !Project(r.projected, position)) projectionValid_ = 0;
    if (searchTable_) searchTable_->AddVertex(*this, v);
    boundingBoxValid_ = 0;
    return v;
}

KvShell2dEdgeHandle KvShell2d::AddEdge(KvShell2dVertexHandle v1, KvShell2dVertexHandle v2) {
    if (!v1 || !v2) return nullptr;
    KvShell2dEdgeHandle e = CreateEdge();
    if (!e) return nullptr;
    KvShell2dEdge& r = e->payload;
    r.vertex[0] = v1;
    r.vertex[1] = v2;
    r.searchKey = keyCounter_++;
    r.handle = e;
    ++v1->payload.useCount;
    ++v2->payload.useCount;
    if (searchTable_) searchTable_->AddEdge(*this, e);
    return e;
}

KVRESULT KvShell2d::DeleteEdge(KvShell2dEdgeHandle edge) {
    if (!edge) return KVERR;
    --edge->payload.vertex[0]->payload.useCount;
    --edge->payload.vertex[1]->payload.useCount;
    // The table needs the edge's ends and key to find its entries, and the hook needs the payload,
    // so both come before the item is released. The vertices stay, even with a use count of 0.
    if (searchTable_) searchTable_->DeleteEdge(*this, edge);
    DetachSpecialAttributeBeforeDeletingEdge(edge->payload);
    edgeList_.Delete(edge);
    return KVOK;
}

// --- projection ---

KVRESULT KvShell2d::Project(KvVec2& out, const KvVec3& p) const {
    KvVec3 plane;
    if (!projectionMatrix_.MulInverse(plane, p, 1.0)) return KVERR;
    out.Set(plane.x, plane.y);
    return KVOK;
}

void KvShell2d::SetProjectionPlane(const KvPlane& plane) {
    projectionPlane_ = plane;
    KvAttitude3 attitude;
    attitude.SetForwardVector(plane.normal);
    projectionMatrix_.LoadIdentity();
    // Elements 3, 7 and 11 are the translation of a row-major matrix. Nothing is projected here;
    // clearing the flags leaves that to the next query, so several plane changes in a row cost one
    // pass.
    projectionMatrix_.m[3] = plane.origin.x;
    projectionMatrix_.m[7] = plane.origin.y;
    projectionMatrix_.m[11] = plane.origin.z;
    projectionMatrix_.RotateByAttitude(attitude);
    projectionValid_ = 0;
    boundingBoxValid_ = 0;
}

KVRESULT KvShell2d::SetProjectionFromBestFitPlane() {
    boundingBoxValid_ = 0;
    const int64_t n = vertexList_.GetN();
    // Fewer than three points do not fix a plane. On this and the later failures the previous
    // plane and projection stay in force.
    if (n < 3) return KVERR;
    KvOneMemoryBlock<KvVec3, 128> scratch;
    KvVec3* points = scratch.GetMemoryBlock(n);
    if (!points) return KVERR;
    int64_t i = 0;
    for (KvShell2dVertexHandle v = vertexList_.FindNext(nullptr); v; v = vertexList_.FindNext(v))
        points[i++] = v->payload.position;
    KvPlane plane;
    if (!plane.MakeBestFitPlane(n, points)) return KVERR;
    SetProjectionPlane(plane);
    return KVOK;
}

KVRESULT KvShell2d::UpdateProjectedPosition() {
    if (projectionValid_ == 1) return KVOK;
    // One inversion serves all vertices, whereas Project solves the matrix anew for its single
    // point.
    KvMatrix4x4 inverse = projectionMatrix_;
    // A rigid motion always inverts; a failure would leave every 2-D
    // position meaningless, so they keep their old values and stay stale.
    if (!inverse.Invert()) return KVERR;
    for (KvShell2dVertexHandle v = vertexList_.FindNext(nullptr); v; v = vertexList_.FindNext(v)) {
        KvVec3 plane;
        inverse.MulAffine(plane, v->payload.position, 1.0);
        v->payload.projected.Set(plane.x, plane.y);
    }
    projectionValid_ = 1;
    return KVOK;
}

KVRESULT KvShell2d::SetVertexPosition(KvShell2dVertexHandle v, const KvVec3& position) {
    if (!v) return KVERR;
    v->payload.position = position;
    if (projectionValid_ == 1 && !Project(v->payload.projected, position)) projectionValid_ = 0;
    boundingBoxValid_ = 0;
    return KVOK;
}

// --- search table ---

KVRESULT KvShell2d::AttachSearchTable(KvShell2dSearchTable* table) {
    if (searchTable_) {
        KvErrorPrintf("KvShell2d::AttachSearchTable()\n");
        KvErrorPrintf("  SearchTable is already attached\n");
        return KVERR;
    }
    if (!table) return KVERR;
    if (table->owner_) {
        // Two shells feeding one table would mix their edges.
        KvErrorPrintf("KvShell2d::AttachSearchTable()\n");
        KvErrorPrintf("  SearchTable is attached to another shell\n");
        return KVERR;
    }
    searchTable_ = table;
    table->owner_ = this;
    BuildSearchTable(table);
    return KVOK;
}

KVRESULT KvShell2d::BuildSearchTable(KvShell2dSearchTable* table) {
    if (!table) return KVERR;
    // Emptying first lets a rebuild run on a filled table without listing edges twice. A failure
    // further down leaves the table partly filled.
    table->CleanUp();
    for (KvShell2dEdgeHandle e = edgeList_.FindNext(nullptr); e; e = edgeList_.FindNext(e)) {
        if (!table->AddEdge(*this, e)) {
            KvErrorPrintf("KvShell2d::BuildSearchTable()\n");
            KvErrorPrintf("  Error1\n");
            return KVERR;
        }
    }
    return KVOK;
}

// Clears the pointers on both sides, and both destructors use it, so shell and table may be
// destroyed in either order. The entries remain in the table until its next CleanUp.
KVRESULT KvShell2d::DetachSearchTable() {
    if (!searchTable_) return KVERR;
    searchTable_->owner_ = nullptr;
    searchTable_ = nullptr;
    return KVOK;
}

// --- queries ---

void KvShell2d::EncacheItemIndex() {
    vertexList_.Encache();
    edgeList_.Encache();
}

KVRESULT KvShell2d::GetProjectedVertexPosition(KvShell2dVertexHandle v, KvVec2& out) {
    if (!v) return KVERR;
    UpdateProjectedPosition();
    out = v->payload.projected;
    return KVOK;
}

const KvVec2& KvShell2d::GetProjectedPositionReference(KvShell2dVertexHandle v) const {
    static const KvVec2 none;
    return v ? v->payload.projected : none;
}

const KvVec3& KvShell2d::GetVertexPosition(KvShell2dVertexHandle v) const {
    static const KvVec3 none;
    return v ? v->payload.position : none;
}

KVRESULT KvShell2d::SetVertexValue(KvShell2dVertexHandle v, int value) {
    if (!v) return KVERR;
    v->payload.value = value;
    return KVOK;
}

KVRESULT KvShell2d::SetVertexPointer(KvShell2dVertexHandle v, void* pointer) {
    if (!v) return KVERR;
    v->payload.pointer = pointer;
    return KVOK;
}

KVRESULT KvShell2d::GetEdgeVertex(KvShell2dEdgeHandle e, KvShell2dVertexHandle& v1,
                                  KvShell2dVertexHandle& v2) const {
    if (!e) return KVERR;
    v1 = e->payload.vertex[0];
    v2 = e->payload.vertex[1];
    return KVOK;
}

KVRESULT KvShell2d::SetEdgeFlag(KvShell2dEdgeHandle e, int flag) {
    if (!e) return KVERR;
    // Replaces the whole word, the transparent bit included; SetEdgeTransparent changes that one
    // bit and keeps the rest.
    e->payload.flag = flag;
    return KVOK;
}

KVRESULT KvShell2d::SetEdgeTransparent(KvShell2dEdgeHandle e, int transparent) {
    if (!e) return KVERR;
    // Only the value 1 sets the bit; any other, even 2, clears it. Clearing turns a flag word of 3
    // into 2, so KV_SHELL2D_EDGE_NOT_IN_FRONT survives.
    if (transparent == 1)
        e->payload.flag |= KV_SHELL2D_EDGE_TRANSPARENT;
    else
        e->payload.flag &= ~KV_SHELL2D_EDGE_TRANSPARENT;
    return KVOK;
}

KvVec2 KvShell2d::GetEdgeVector(KvShell2dEdgeHandle e) {
    if (!e) return KvVec2();
    UpdateProjectedPosition();
    return e->payload.vertex[1]->payload.projected - e->payload.vertex[0]->payload.projected;
}

double KvShell2d::GetEdgeSquareLength(KvShell2dEdgeHandle e) { return GetEdgeVector(e).SquareLength(); }

// The length is measured in the plane, not in space: under the identity matrix an edge from
// (0,0,0) to (3,4,12) has length 5, not 13.
double KvShell2d::GetEdgeLength(KvShell2dEdgeHandle e) { return GetEdgeVector(e).Length(); }

KVRESULT KvShell2d::GetBoundingBox(KvVec2& min, KvVec2& max) {
    if (boundingBoxValid_ != 1) {
        UpdateProjectedPosition();
        // An empty shell yields a zero box with KVERR and leaves the cache invalid. Otherwise the
        // box covers all vertices, including those without edges.
        if (vertexList_.GetN() == 0) {
            min.Set(0, 0);
            max.Set(0, 0);
            return KVERR;
        }
        KvBoundingBoxMaker2 maker;
        for (KvShell2dVertexHandle v = vertexList_.FindNext(nullptr); v; v = vertexList_.FindNext(v))
            maker.Add(v->payload.projected);
        maker.Get(boundingBoxMin_, boundingBoxMax_);
        boundingBoxValid_ = 1;
    }
    min = boundingBoxMin_;
    max = boundingBoxMax_;
    return KVOK;
}

// --- hooks ---

int KvShell2d::AttachSpecialAttributeToNewVertex(KvShell2dVertex&, KvShell2dVertexHandle) { return 1; }
// CreateEdge calls this before AddEdge fills in the edge, so an override sees null ends and search
// key 0.
int KvShell2d::AttachSpecialAttributeToNewEdge(KvShell2dEdge&, KvShell2dEdgeHandle) { return 1; }
int KvShell2d::DetachSpecialAttributeBeforeDeletingVertex(KvShell2dVertex&) { return 1; }
// When DeleteEdge calls this, the edge has already left the search table and the use counts of its
// ends are already lowered.
int KvShell2d::DetachSpecialAttributeBeforeDeletingEdge(KvShell2dEdge&) { return 1; }
