/*
 * Collects sizing requests into plain lists and switches, without applying them to a field.
 * Regions are built in place by AppendRegion, while boxes and points are filled in a local and
 * appended. HasLocalSetting then tells whether a request of the kinds it checks is present.
 */
#include "field/tensor_field_setting.h"

namespace {

// Empties a list and gives back its heap block, so that emptied regions do
// not keep their shells.
template <typename T, int N>
void Empty(KvArray<T, N>& list) {
    list.Alloc(0, 0);
    list.Shrink();
}

}  // namespace

// The constructor calls this after the member initializers have run, so where both set a member,
// the value here is the one that stays.
void KvTensorFieldSetting::Initialize() {
    gradLimit = 0.0;
    maxSizeOverride = 0.0;
    Empty(gradLimitRegion);
    Empty(sizeBox);
    Empty(sizeRegion);
    Empty(pointSize);
    proximity = 0;
    proximityCoeff = 1.0;
    proximityMinSize = 1.0;
    refineFromMesh = 0;
    refineFromMeshFile.Set("");
}

namespace {

// Appends a region made from the corners; the new element is set up in
// place rather than copied in with its shell.
void AppendRegion(KvArray<KvTensorFieldRegion, 1>& list, int type, const KvVec3 corner[8], double value) {
    const int64_t n = list.GetN();
    // When the list cannot grow the region is dropped, and the callers get no result that tells
    // them.
    if (!list.Alloc(n + 1, 1)) return;
    KvTensorFieldRegion& r = list[n];
    r.type = type;
    r.value = value;
    // Set leaves type and value alone, so they may be assigned before it.
    r.Set(corner);
}

void MakeBox(KvVec3& min, KvVec3& max, const KvVec3& p1, const KvVec3& p2) {
    // Sorts each axis by itself, so any two opposite corners will do: (5, 0, 2) and (1, 3, 2) give
    // min (1, 0, 2) and max (5, 3, 2).
    for (int a = 0; a < 3; ++a) {
        min[a] = p1[a] < p2[a] ? p1[a] : p2[a];
        max[a] = p1[a] < p2[a] ? p2[a] : p1[a];
    }
}

}  // namespace

void KvTensorFieldSetting::SetGradLimit(double limit) { gradLimit = limit; }

void KvTensorFieldSetting::SetMaxSizeOverride(double size) { maxSizeOverride = size; }

void KvTensorFieldSetting::AddGradLimitRegion(const KvVec3 corner[8], double limit) {
    AppendRegion(gradLimitRegion, KV_REGION_HEXAHEDRON, corner, limit);
}

void KvTensorFieldSetting::AddGradLimitRegion(int type, const KvVec3 corner[8], double limit) {
    // The type is stored unchecked; for a value outside the enum, IsInside returns 0 at any point.
    AppendRegion(gradLimitRegion, type, corner, limit);
}

void KvTensorFieldSetting::AddSizeBox(const KvVec3& p1, const KvVec3& p2, double size) {
    KvTensorFieldSizeBox box;
    MakeBox(box.min, box.max, p1, p2);
    box.size = size;
    sizeBox.Append(box);
}

void KvTensorFieldSetting::AddSizeRegion(const KvVec3 corner[8], double size) {
    AppendRegion(sizeRegion, KV_REGION_HEXAHEDRON, corner, size);
}

void KvTensorFieldSetting::AddSizeRegion(int type, const KvVec3 corner[8], double size) {
    AppendRegion(sizeRegion, type, corner, size);
}

void KvTensorFieldSetting::AddPointSize(const KvVec3& pos, double size) {
    KvTensorFieldPointSize point;
    point.pos = pos;
    point.size = size;
    pointSize.Append(point);
}

void KvTensorFieldSetting::AddDirectionBox(const KvVec3& p1, const KvVec3& p2, const KvVec3& direction,
                                           double scaling) {
    KvTensorFieldDirectionBox box;
    MakeBox(box.min, box.max, p1, p2);
    box.direction = KvUnitVector(direction);
    box.scaling = scaling;
    directionBox.Append(box);
}

void KvTensorFieldSetting::SetProximity(int onOff, double coeff, double minSize) {
    // Stored as exactly 0 or 1 because HasLocalSetting compares with 1; an onOff of 2 would
    // otherwise count as off there.
    proximity = onOff != 0 ? 1 : 0;
    proximityCoeff = coeff;
    proximityMinSize = minSize;
}

void KvTensorFieldSetting::AddProximityExcludedFaceGroup(const char* name) {
    proximityExcludedFaceGroup.Append(KvString(name));
}

void KvTensorFieldSetting::SetRefineFromMesh(const char* fileName, double minSize) {
    // Giving a file also turns the refinement on; Initialize turns it off again.
    refineFromMesh = 1;
    refineFromMeshMinSize = minSize;
    refineFromMeshFile.Set(fileName);
}

int KvTensorFieldSetting::HasLocalSetting() const {
    const bool any = pointSize.GetN() > 0 || sizeBox.GetN() > 0 || sizeRegion.GetN() > 0 || proximity == 1 ||
                     refineFromMesh == 1;
    return any ? 1 : 0;
}

KVRESULT KvTensorFieldSetting::MakeExcludedFaceGroupTable(KvSortedStringTable& table) const {
    // Cleared first, so a table used before does not keep names from an earlier call.
    table.CleanUp();
    return table.Add(proximityExcludedFaceGroup.GetN(), proximityExcludedFaceGroup.GetArray(), nullptr);
}
