#pragma once
// Handles of the mesh's items: 32-bit slot numbers of the item stores, one
// distinct type per kind so that a node cannot be passed for an edge.

#include <compare>
#include <cstdint>
#include <functional>

inline constexpr uint32_t KVMESH_NULL_HANDLE = 0xffffffffu;

template <typename Kind>
class KvMeshHandle {
public:
    uint32_t value = KVMESH_NULL_HANDLE;

    constexpr KvMeshHandle() = default;
    constexpr explicit KvMeshHandle(uint32_t v) : value(v) {}

    static constexpr KvMeshHandle Null() { return KvMeshHandle(); }
    constexpr bool IsNull() const { return value == KVMESH_NULL_HANDLE; }
    constexpr uint32_t Get() const { return value; }

    friend constexpr bool operator==(KvMeshHandle a, KvMeshHandle b) = default;
    friend constexpr auto operator<=>(KvMeshHandle a, KvMeshHandle b) = default;
};

struct KvMeshNodeKind;
struct KvMeshEdgeKind;
struct KvMeshElem2dKind;
struct KvMeshElem3dKind;

using KvMeshNodeHandle = KvMeshHandle<KvMeshNodeKind>;
using KvMeshEdgeHandle = KvMeshHandle<KvMeshEdgeKind>;
using KvMeshElem2dHandle = KvMeshHandle<KvMeshElem2dKind>;
using KvMeshElem3dHandle = KvMeshHandle<KvMeshElem3dKind>;

template <typename Kind>
struct std::hash<KvMeshHandle<Kind>> {
    size_t operator()(KvMeshHandle<Kind> h) const noexcept { return std::hash<uint32_t>()(h.value); }
};

// 1 when h is one of the n nodes.
inline bool KvHasNode(const KvMeshNodeHandle* node, int n, KvMeshNodeHandle h) {
    for (int i = 0; i < n; ++i)
        if (node[i] == h) return true;
    return false;
}
