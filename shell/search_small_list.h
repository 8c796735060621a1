#pragma once
// A short list of plain values for the records of the shell's search table,
// which a big shell holds by the million: the count, the capacity and either
// N values in place or a pointer to a heap block share 8 + N * sizeof(T)
// bytes. A record's pool chains free records through the same bytes, so the
// record needs no link field of its own.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/memory.h"
#include "foundation/types.h"

template <typename T, int N>
class KvShellSmallList {
    static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");
    static_assert(N >= 1 && N * sizeof(T) >= sizeof(void*), "the place must hold a pointer");

public:
    KvShellSmallList() = default;
    ~KvShellSmallList() { ReleaseHeap(); }
    KvShellSmallList(const KvShellSmallList&) = delete;
    KvShellSmallList& operator=(const KvShellSmallList&) = delete;
    // Takes o's values; o is left empty.
    KvShellSmallList& operator=(KvShellSmallList&& o) noexcept {
        if (this == &o) return *this;
        ReleaseHeap();
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof(*this));
        o.count_ = 0;
        o.capacity_ = N;
        return *this;
    }

    int32_t GetN() const { return count_; }
    int32_t GetCapacity() const { return capacity_; }
    T* GetArray() { return Items(); }
    const T* GetArray() const { return Items(); }
    T& operator[](int64_t i) { return Items()[i]; }
    const T& operator[](int64_t i) const { return Items()[i]; }
    T* begin() { return Items(); }
    T* end() { return Items() + count_; }
    const T* begin() const { return Items(); }
    const T* end() const { return Items() + count_; }

    // Doubles a full heap block; a full place moves to a block of `first`
    // values (at least N + 1).
    KVRESULT Append(const T& value, int32_t first = 2 * N) {
        if (count_ == capacity_) {
            const T aside = value;  // value may be one of ours
            if (!Reallocate(capacity_ > N ? 2 * capacity_ : (first > N ? first : N + 1))) return KVERR;
            Items()[count_++] = aside;
            return KVOK;
        }
        Items()[count_++] = value;
        return KVOK;
    }
    // Removes value i keeping the order of the rest.
    KVRESULT Delete(int64_t i) {
        if (i < 0 || i >= count_) return KVERR;
        T* items = Items();
        std::memmove(static_cast<void*>(items + i), static_cast<const void*>(items + i + 1),
                     static_cast<size_t>(count_ - 1 - i) * sizeof(T));
        --count_;
        Shrink();
        return KVOK;
    }
    // Removes value i by moving the last one into its place.
    KVRESULT DeleteBySwapping(int64_t i) {
        if (i < 0 || i >= count_) return KVERR;
        T* items = Items();
        if (i != count_ - 1) items[i] = items[count_ - 1];
        --count_;
        Shrink();
        return KVOK;
    }
    void Clear() {
        ReleaseHeap();
        count_ = 0;
        capacity_ = N;
    }

    // Free-record chain of a pool; only for an empty list.
    void* GetFreeLink() const {
        void* p;
        std::memcpy(&p, place_, sizeof p);
        return p;
    }
    void SetFreeLink(void* p) { std::memcpy(place_, &p, sizeof p); }

private:
    bool OnHeap() const { return capacity_ > N; }
    T* Heap() const {
        T* p;
        std::memcpy(&p, place_, sizeof p);
        return p;
    }
    T* Items() { return OnHeap() ? Heap() : reinterpret_cast<T*>(place_); }
    const T* Items() const { return OnHeap() ? Heap() : reinterpret_cast<const T*>(place_); }
    void ReleaseHeap() {
        if (OnHeap()) KvDeleteBlock(reinterpret_cast<unsigned char*>(Heap()));
    }

    // Moves the values to a block of cap (to the place when cap <= N).
    bool Reallocate(int32_t cap) {
        const bool toHeap = cap > N;
        unsigned char* block = nullptr;
        if (toHeap) {
            block = KvNewBlock<unsigned char>(static_cast<size_t>(cap) * sizeof(T));
            if (!block) return false;
            std::memcpy(block, static_cast<const void*>(Items()), static_cast<size_t>(count_) * sizeof(T));
        }
        if (OnHeap()) {
            T* old = Heap();
            if (!toHeap) std::memcpy(place_, static_cast<const void*>(old), static_cast<size_t>(count_) * sizeof(T));
            KvDeleteBlock(reinterpret_cast<unsigned char*>(old));
        }
        if (toHeap) std::memcpy(place_, &block, sizeof block);
        capacity_ = toHeap ? cap : N;
        return true;
    }
    // Back to the place when the values fit; a heap block a quarter used is
    // halved.
    void Shrink() {
        if (!OnHeap()) return;
        if (count_ <= N)
            Reallocate(N);
        else if (4 * count_ <= capacity_)
            Reallocate(capacity_ / 2);
    }

    int32_t count_ = 0;
    int32_t capacity_ = N;
    alignas(alignof(T)) unsigned char place_[N * sizeof(T)];
};
