#pragma once
// Paged store of one kind of mesh item. Records sit in pages of 4096 that
// never move, so record pointers survive insertions; a handle is a slot
// number (page = handle >> 12, index = handle & 4095). Deleted slots are
// reused last-freed-first; frozen slots keep their record but leave the
// live count and iteration. Two caches map handles to serial indices (the
// rank among live items in handle order) for the writers.
//
// The record type provides: `Handle` (its handle type), a `state` word
// (0x20 deleted, 0x40 frozen) and `ReleaseLists()`, which frees the storage
// of the record's (empty) user lists. A record type may also provide
// `IsSuppressed()`: such a live record keeps its slot but is neither counted,
// iterated nor numbered (a 3-D element whose type was cleared). A record
// type whose records may keep part of themselves in blocks aside names
// their pool `AsidePool` (with Release(record) and CleanUp()): the store
// gives a slot's block back when the slot is deleted.

#include <algorithm>
#include <cstdint>
#include <new>

#include "foundation/array.h"
#include "foundation/exception.h"
#include "foundation/memory.h"
#include "foundation/types.h"
#include "foundation/huge_pages.h"
#include "hexmesh/mesh_handle.h"

inline constexpr uint32_t KVMESH_STATE_DELETED = 0x20;
inline constexpr uint32_t KVMESH_STATE_FROZEN = 0x40;

namespace kvdetail {
template <typename T>
struct NoAsidePool {
    void Release(T&) {}
    void CleanUp() {}
};
template <typename T>
struct AsidePoolOf {
    using type = NoAsidePool<T>;
};
template <typename T>
    requires requires { typename T::AsidePool; }
struct AsidePoolOf<T> {
    using type = typename T::AsidePool;
};
}  // namespace kvdetail

template <typename T>
class KvMeshItemStore {
public:
    using Handle = typename T::Handle;
    static constexpr int kPageShift = 12;
    static constexpr uint32_t kPageSize = 1u << kPageShift;
    static constexpr uint32_t kIndexMask = kPageSize - 1;
    // The null handle is no slot; the last usable slot is one below it.
    static constexpr int64_t kMaxSlot = KVMESH_NULL_HANDLE;

    int64_t nLive = 0;
    int64_t nFrozen = 0;
    int64_t nSuppressed = 0;  // live slots that are not listed
    int64_t nSlot = 0;
    KvArray<T*, 1> page;
    KvArray<Handle, 1> freeList;
    KvArray<int32_t, 1> handleToSerial;
    KvArray<Handle, 1> serialToHandle;
    Handle cursor;
    [[no_unique_address]] typename kvdetail::AsidePoolOf<T>::type aside;

    KvMeshItemStore() = default;
    ~KvMeshItemStore() { CleanUp(); }
    KvMeshItemStore(const KvMeshItemStore&) = delete;
    KvMeshItemStore& operator=(const KvMeshItemStore&) = delete;

    // The record of an existing slot; no check (callers test InRange first).
    T* Slot(uint32_t h) const { return page[h >> kPageShift] + (h & kIndexMask); }
    T* Slot(Handle h) const { return Slot(h.value); }
    bool InRange(Handle h) const { return static_cast<int64_t>(h.value) < nSlot; }
    static bool IsLiveState(uint32_t state) { return (state & (KVMESH_STATE_DELETED | KVMESH_STATE_FROZEN)) == 0; }
    bool IsLive(Handle h) const { return InRange(h) && IsLiveState(Slot(h)->state); }
    static bool IsSuppressedRecord(const T* r) {
        if constexpr (requires { r->IsSuppressed(); })
            return r->IsSuppressed();
        else
            return false;
    }
    // Live and neither suppressed: counted, iterated and numbered.
    static bool IsListed(const T* r) { return IsLiveState(r->state) && !IsSuppressedRecord(r); }

    // A live slot, reused or new, and its record (not reset). 0 with a null
    // handle and no record when no slot can be had.
    KVRESULT Create(Handle& h, T*& record) {
        h = Handle();
        record = nullptr;
        if (freeList.GetN() > 0) {
            const Handle reused = freeList[freeList.GetN() - 1];
            freeList.Alloc(freeList.GetN() - 1, 1);
            freeList.Shrink();
            h = reused;
        } else {
            if (nSlot >= kMaxSlot) return KVERR;
            const int64_t need = (nSlot + 1 + kPageSize - 1) / kPageSize;
            if (page.GetN() < need && !AddPage()) return KVERR;
            h = Handle(static_cast<uint32_t>(nSlot));
            ++nSlot;
        }
        record = Slot(h);
        ++nLive;
        return KVOK;
    }

    void Delete(Handle h) {
        if (!InRange(h)) return;
        T* r = Slot(h);
        if (!IsLiveState(r->state)) return;
        if (IsSuppressedRecord(r)) --nSuppressed;
        r->state |= KVMESH_STATE_DELETED;
        --nLive;
        TrimCaches(h.value);
        r->ReleaseLists();
        aside.Release(*r);
        freeList.Append(h);
    }

    // Takes a live record out of the counts and iteration, kept in its slot;
    // the caller has made it suppressed (for instance cleared its type).
    KVRESULT Suppress(Handle h) {
        if (!InRange(h)) return KVERR;
        T* r = Slot(h);
        if (!IsLiveState(r->state) || !IsSuppressedRecord(r)) return KVERR;
        ++nSuppressed;
        TrimCaches(h.value);
        return KVOK;
    }

    KVRESULT Freeze(Handle h) {
        if (!InRange(h)) return KVERR;
        T* r = Slot(h);
        if (!IsLiveState(r->state) || IsSuppressedRecord(r)) return KVERR;
        ++nFrozen;
        --nLive;
        r->state |= KVMESH_STATE_FROZEN;
        return KVOK;
    }

    KVRESULT Unfreeze(Handle h) {
        if (!IsFrozen(h)) return KVERR;
        --nFrozen;
        ++nLive;
        Slot(h)->state &= ~KVMESH_STATE_FROZEN;
        return KVOK;
    }

    KVBOOL IsFrozen(Handle h) const { return InRange(h) && (Slot(h)->state & KVMESH_STATE_FROZEN) ? 1 : 0; }

    KVRESULT DeleteFrozen(Handle h) {
        if (!IsFrozen(h)) return KVERR;
        T* r = Slot(h);
        r->state = (r->state & ~KVMESH_STATE_FROZEN) | KVMESH_STATE_DELETED;
        aside.Release(*r);
        freeList.Append(h);
        --nFrozen;
        return KVOK;
    }

    KVRESULT DeleteFrozenAll() {
        for (int64_t s = 0; s < nSlot; ++s) {
            T* r = Slot(static_cast<uint32_t>(s));
            if (r->state & KVMESH_STATE_FROZEN) {
                r->state = (r->state & ~KVMESH_STATE_FROZEN) | KVMESH_STATE_DELETED;
                aside.Release(*r);
                freeList.Append(Handle(static_cast<uint32_t>(s)));
            }
        }
        nFrozen = 0;
        return KVOK;
    }

    KvArray<Handle> GetFrozenList() const {
        KvArray<Handle> list;
        if (nFrozen == 0) return list;
        for (int64_t s = 0; s < nSlot; ++s)
            if (Slot(static_cast<uint32_t>(s))->state & KVMESH_STATE_FROZEN) list.Append(Handle(static_cast<uint32_t>(s)));
        return list;
    }

    int32_t GetN() const { return static_cast<int32_t>(nLive - nSuppressed); }
    int64_t GetNumFrozen() const { return nFrozen; }

    Handle FindNext(Handle h) const {
        for (int64_t s = h.IsNull() ? 0 : int64_t(h.value) + 1; s < nSlot; ++s)
            if (IsListed(Slot(static_cast<uint32_t>(s)))) return Handle(static_cast<uint32_t>(s));
        return Handle();
    }

    void ResetCursor() { cursor = Handle(); }
    Handle NextCursor() {
        cursor = FindNext(cursor);
        return cursor;
    }

    void Encache() {
        serialToHandle.Set(0, nullptr);
        serialToHandle.Shrink();
        if (!handleToSerial.Set(nSlot, nullptr)) {
            // The array printed its low-memory warning; leave no cache
            // rather than one shorter than the slots it claims to cover.
            handleToSerial.Set(0, nullptr);
            return;
        }
        if (!serialToHandle.Alloc(nLive - nSuppressed, 0)) serialToHandle.Set(0, nullptr);
        const int64_t room = serialToHandle.GetN();
        int32_t serial = 0;
        for (int64_t s = 0; s < nSlot; ++s) {
            if (IsListed(Slot(static_cast<uint32_t>(s)))) {
                if (serial < room) serialToHandle[serial] = Handle(static_cast<uint32_t>(s));
                handleToSerial[s] = serial++;
            } else {
                handleToSerial[s] = -1;
            }
        }
    }

    int32_t GetSerialIndex(Handle h) const {
        if (static_cast<int64_t>(h.value) < handleToSerial.GetN()) return handleToSerial[h.value];
        if (h.value == 0) return 0;
        const int64_t end = static_cast<int64_t>(h.value) < nSlot ? int64_t(h.value) : nSlot;
        int32_t n = 0;
        for (int64_t s = 0; s < end; ++s)
            if (IsListed(Slot(static_cast<uint32_t>(s)))) ++n;
        return n;
    }

    void CleanUp() {
        nLive = 0;
        nFrozen = 0;
        nSuppressed = 0;
        for (int64_t p = 0; p < page.GetN(); ++p) {
            if (p < nPlainPage_) {
                KvDeleteBlock(page[p]);
                continue;
            }
            for (uint32_t i = 0; i < kPageSize; ++i) page[p][i].~T();
        }
        run_.Release();
        nPlainPage_ = 0;
        aside.CleanUp();
        page.Set(0, nullptr);
        page.Shrink();
        nSlot = 0;
        for (auto* a : {&freeList, &serialToHandle}) {
            a->Set(0, nullptr);
            a->Shrink();
        }
        handleToSerial.Set(0, nullptr);
        handleToSerial.Shrink();
        cursor = Handle();
    }

    // A store's first pages are plain blocks; past them pages are carved
    // one after the other from a run of huge pages (a small mesh holds no
    // huge page's tail, a large one less than one).
    static constexpr size_t kPageBytes = sizeof(T) * kPageSize;
    static constexpr int64_t kPlainPages = std::max<int64_t>(8, kKvPlainBytesBeforeHugePages / kPageBytes);

private:
    bool AddPage() {
        if (page.GetN() >= kPlainPages) return AddRunPage();
        T* p = KvNewBlock<T>(kPageSize);
        if (!p) {
            KvExceptionHandler::Notify(1, "KvMeshItemStore::Create()");
            return false;
        }
        if (!page.Append(p)) {
            KvDeleteBlock(p);
            return false;
        }
        ++nPlainPage_;
        return true;
    }

    bool AddRunPage() {
        if (KvAllocationShouldFail()) {
            KvExceptionHandler::Notify(1, "KvMeshItemStore::Create()");
            return false;
        }
        if (!page.Append(nullptr)) return false;
        T* p = static_cast<T*>(run_.Take(kPageBytes));
        if (!p) {
            page.Alloc(page.GetN() - 1, 1);
            KvExceptionHandler::Notify(1, "KvMeshItemStore::Create()");
            return false;
        }
        for (uint32_t i = 0; i < kPageSize; ++i) ::new (static_cast<void*>(p + i)) T();
        page[page.GetN() - 1] = p;
        return true;
    }

    int64_t nPlainPage_ = 0;  // the first pages, plain blocks
    KvHugePageRun run_;

    // Keeps the caches true for the slots below h.
    void TrimCaches(uint32_t h) {
        if (static_cast<int64_t>(h) < handleToSerial.GetN()) {
            const int32_t s = handleToSerial[h];
            handleToSerial.Alloc(h, 1);
            if (s >= 0 && s < serialToHandle.GetN()) {
                serialToHandle.Alloc(s, 1);
                return;
            }
        }
        serialToHandle.Set(0, nullptr);
        serialToHandle.Shrink();
    }
};
