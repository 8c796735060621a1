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
