#pragma once
// Growable arrays. KvArray keeps up to N items inside the object so that the
// many short local lists of geometry and meshing code never touch the heap;
// KvTightArray has no inline buffer, for arrays that are members of very many
// records.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "foundation/exception.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "foundation/types.h"

namespace kvdetail {

template <typename T, int N>
struct InlineBuffer {
    T items[N];
    T* data() { return items; }
    const T* data() const { return items; }
};

template <typename T>
struct InlineBuffer<T, 0> {
    T* data() { return nullptr; }
    const T* data() const { return nullptr; }
};

// The highest capacity bit a doubling may not reach: bit 62 for 64-bit sizes,
// bit 30 for 32-bit sizes.
template <typename S>
constexpr S TopCapacityBit() {
    return static_cast<S>(S(1) << (sizeof(S) * 8 - 2));
}

// Capacity of a growth to at least n items: starts at the larger of twice the
// current capacity and `start`, doubling. Returns -1 when a doubling would
// reach the sign bit of S or the block's byte size would not fit in size_t.
template <typename S>
S GrowCapacity(S capacity, S start, S n, size_t item_size) {
    S cap;
    if (capacity > 0) {
        if (capacity & TopCapacityBit<S>()) return -1;
        cap = capacity * 2;
    } else {
        cap = 0;
    }
    if (cap < start) cap = start;
    while (cap < n) {
        if (cap & TopCapacityBit<S>()) return -1;
        cap *= 2;
    }
    if (static_cast<uint64_t>(cap) > SIZE_MAX / item_size / 2) return -1;
    return cap;
}

template <typename T>
void MoveItems(T* dst, T* src, int64_t n) {
    if (n <= 0 || dst == src) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
        std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), static_cast<size_t>(n) * sizeof(T));
    } else {
        for (int64_t i = 0; i < n; ++i) dst[i] = std::move(src[i]);
    }
}

template <typename T>
void CopyItems(T* dst, const T* src, int64_t n) {
    if (n <= 0 || dst == src) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
        std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), static_cast<size_t>(n) * sizeof(T));
    } else {
        for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

// What an accessor hands out when it has no item to give.
template <typename T>
T& NoItem() {
    static thread_local T none{};
    none = T{};
    return none;
}

// A new heap block of cap items holding the first n of items, moved; null,
// with the exception handler told under `who`, when storage runs out.
template <typename T, typename S>
T* MovedBlock(const char* who, S cap, T* items, S n) {
    T* block = KvNewBlock<T>(static_cast<size_t>(cap));
    if (!block) {
        KvExceptionHandler::Notify(1, who);
        return nullptr;
    }
    MoveItems(block, items, n);
    return block;
}

// The block of a growth to at least n items (see GrowCapacity), with the
// first `keep` items moved over and its capacity in cap; null, reported
// under `who`, when the capacity would overflow or storage runs out.
template <typename T, typename S>
T* GrownBlock(const char* who, S capacity, S start, S n, T* items, S keep, S& cap) {
    cap = GrowCapacity<S>(capacity, start, n, sizeof(T));
    if (cap < 0) {
        KvErrorPrintf("%s\n", who);
        KvErrorPrintf("  Integer Overflow!!!\n");
        return nullptr;
    }
    T* block = MovedBlock(who, cap, items, keep);
    if (!block) {
        KvErrorPrintf("%s\n", who);
        KvErrorPrintf("  Out of memory!!!\n");
    }
    return block;
}

// Removes item i of n, keeping the order of the rest; false when i is out
// of range.
template <typename T, typename S>
bool RemoveAt(T* items, S& n, S i) {
    if (i < 0 || i >= n) return false;
    for (S k = i; k + 1 < n; ++k) items[k] = std::move(items[k + 1]);
    --n;
    return true;
}

// Removes item i of n by moving the last item into its place; false when i
// is out of range.
template <typename T, typename S>
bool RemoveBySwapping(T* items, S& n, S i) {
    if (i < 0 || i >= n) return false;
    if (i != n - 1) items[i] = std::move(items[n - 1]);
    --n;
    return true;
}

}  // namespace kvdetail

template <typename T, int N = 0, typename S = int64_t>
class KvArray {
    static_assert(N >= 0, "inline size must not be negative");
    static_assert(std::is_signed_v<S>, "size type must be signed");

public:
    using value_type = T;
    using size_type = S;

    KvArray() = default;
    ~KvArray() { ReleaseHeap(); }

    KvArray(const KvArray& other) { Set(other.count_, other.items_); }
    KvArray& operator=(const KvArray& other) {
        if (this != &other && items_ != other.items_) Set(other.count_, other.items_);
        return *this;
    }
    KvArray(KvArray&& other) noexcept { TakeFrom(other); }
    KvArray& operator=(KvArray&& other) noexcept {
        if (this != &other) TakeFrom(other);
        return *this;
    }

    S GetN() const { return count_; }
    S GetCapacity() const { return capacity_; }
    bool IsInline() const { return N > 0 && items_ == inline_.data(); }
    bool HasStorage() const { return items_ != nullptr; }

    T* GetArray() { return items_; }
    const T* GetArray() const { return items_; }
    T& operator[](S i) { return items_[i]; }
    const T& operator[](S i) const { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

    T& v(S i) {
        if (i < 0 || i >= count_) {
            KvErrorPrintf("KvArray::v()\n  Array Subscript Exceeded\n");
            return kvdetail::NoItem<T>();
        }
        return items_[i];
    }
    T& GetTopItem() {
        if (count_ <= 0) {
            KvErrorPrintf("KvArray::GetTopItem()\n  The array is empty.\n");
            return kvdetail::NoItem<T>();
        }
        return items_[0];
    }
    T& GetEnd() {
        if (count_ <= 0) {
            KvErrorPrintf("KvArray::GetEnd()\n  The array is empty.\n");
            return kvdetail::NoItem<T>();
        }
        return items_[count_ - 1];
    }
    T& GetEndItem() {
        if (count_ <= 0) {
            KvErrorPrintf("KvArray::GetEndItem()\n  The array is empty.\n");
            return kvdetail::NoItem<T>();
        }
        return items_[count_ - 1];
    }

    KVRESULT Alloc(S n, KVBOOL keep) {
        if (n < 0) return KVERR;
        if (n <= capacity_) {
            count_ = n;
            return KVOK;
        }
        if (n <= N) {
            items_ = inline_.data();
            capacity_ = 0;
            count_ = n;
            return KVOK;
        }
        S cap = 0;
        const S start = N > 0 ? static_cast<S>(2 * N) : S(1);
        T* block = kvdetail::GrownBlock<T, S>("KvArray::Alloc()", capacity_, start, n, items_,
                                              keep == 1 ? count_ : S(0), cap);
        if (!block) return KVERR;
        ReleaseHeap();
        items_ = block;
        capacity_ = cap;
        count_ = n;
        return KVOK;
    }

    KVRESULT Set(S n, const T* source) {
        if (n == 0) {
            if (capacity_ > static_cast<S>(2 * N)) {
                ReleaseHeap();
                items_ = nullptr;
                capacity_ = 0;
            }
            count_ = 0;
            return KVOK;
        }
        // The source may be our own items: keep them alive across the growth.
        if (source && items_ && source >= items_ && source < items_ + count_ && n > capacity_ && n > N) {
            KvArray copy;
            if (!copy.Set(n, source)) return KVERR;
            *this = std::move(copy);
            return KVOK;
        }
        if (!Alloc(n, 0)) {
            KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
            return KVERR;
        }
        if (source) kvdetail::CopyItems(items_, source, n);
        return KVOK;
    }

    KVRESULT Append(const T& item) {
        if (items_ && &item >= items_ && &item < items_ + count_) {
            T aside = item;
            if (!Alloc(count_ + 1, 1)) return KVERR;
            items_[count_ - 1] = std::move(aside);
            return KVOK;
        }
        if (!Alloc(count_ + 1, 1)) return KVERR;
        items_[count_ - 1] = item;
        return KVOK;
    }

    KVRESULT Insert(S index, const T& item) {
        if (index < 0 || index > count_) return KVERR;
        T aside = item;
        if (!Alloc(count_ + 1, 1)) return KVERR;
        for (S i = count_ - 1; i > index; --i) items_[i] = std::move(items_[i - 1]);
        items_[index] = std::move(aside);
        return KVOK;
    }

    KVRESULT Delete(S index) {
        if (!kvdetail::RemoveAt(items_, count_, index)) return KVERR;
        Shrink();
        return KVOK;
    }

    KVRESULT DeleteBySwapping(S index) {
        if (!kvdetail::RemoveBySwapping(items_, count_, index)) return KVERR;
        Shrink();
        return KVOK;
    }

    KVRESULT Shrink() {
        if (capacity_ == 0) return KVOK;  // no storage, or inline
        if (count_ <= N) {
            if constexpr (N > 0) kvdetail::MoveItems(inline_.data(), items_, count_);
            ReleaseHeap();
            items_ = N > 0 ? inline_.data() : nullptr;
            capacity_ = 0;
            return KVOK;
        }
        if (count_ >= capacity_ / 2) return KVOK;
        S cap = capacity_ / 2;
        while (cap > static_cast<S>(2 * N) && cap > 2 * count_) cap /= 2;
        T* block = kvdetail::MovedBlock<T, S>("KvArray::Shrink()", cap, items_, count_);
        if (!block) return KVERR;
        ReleaseHeap();
        items_ = block;
        capacity_ = cap;
        return KVOK;
    }

    KVRESULT Reverse() {
        for (S i = 0, j = count_ - 1; i < j; ++i, --j) std::swap(items_[i], items_[j]);
        return KVOK;
    }

    // Room for exactly n items (never fewer than held), items kept: for a
    // large array whose final size is known, where a doubling growth would
    // hold up to twice the bytes. 0, array unchanged, when storage runs out.
    KVRESULT SetCapacity(S n) {
        if (n < count_) n = count_;
        if (n <= N || n == capacity_) return KVOK;
        T* block = kvdetail::MovedBlock<T, S>("KvArray::SetCapacity()", n, items_, count_);
        if (!block) return KVERR;
        ReleaseHeap();
        items_ = block;
        capacity_ = n;
        return KVOK;
    }

private:
    void ReleaseHeap() {
        if (capacity_ > 0) KvDeleteBlock(items_);
    }

    void TakeFrom(KvArray& other) {
        if (other.capacity_ > 0) {
            ReleaseHeap();
            items_ = other.items_;
            capacity_ = other.capacity_;
            count_ = other.count_;
            other.items_ = nullptr;
            other.capacity_ = 0;
            other.count_ = 0;
        } else {
            Set(other.count_, other.items_);
        }
    }

    kvdetail::InlineBuffer<T, N> inline_;
    S count_ = 0;
    S capacity_ = 0;
    T* items_ = nullptr;
};

template <typename T, typename S = int64_t>
class KvTightArray {
    static_assert(std::is_signed_v<S>, "size type must be signed");

public:
    using value_type = T;
    using size_type = S;

    KvTightArray() = default;
    ~KvTightArray() { KvDeleteBlock(items_); }
    KvTightArray(const KvTightArray& other) { Set(other.count_, other.items_); }
    KvTightArray& operator=(const KvTightArray& other) {
        if (this != &other && items_ != other.items_) Set(other.count_, other.items_);
        return *this;
    }
    KvTightArray(KvTightArray&& other) noexcept
        : count_(other.count_), capacity_(other.capacity_), items_(other.items_) {
        other.count_ = other.capacity_ = 0;
        other.items_ = nullptr;
    }
    KvTightArray& operator=(KvTightArray&& other) noexcept {
        if (this != &other) {
            KvDeleteBlock(items_);
            count_ = other.count_;
            capacity_ = other.capacity_;
            items_ = other.items_;
            other.count_ = other.capacity_ = 0;
            other.items_ = nullptr;
        }
        return *this;
    }

    S GetN() const { return count_; }
    S GetCapacity() const { return capacity_; }
    T* GetArray() { return items_; }
    const T* GetArray() const { return items_; }
    T& operator[](S i) { return items_[i]; }
    const T& operator[](S i) const { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

    T& GetTop() {
        if (count_ <= 0) {
            KvErrorPrintf("KvTightArray::GetTop()\n  The array is empty.\n");
            return kvdetail::NoItem<T>();
        }
        return items_[0];
    }
    T& GetEnd() {
        if (count_ <= 0) {
            KvErrorPrintf("KvTightArray::GetEnd()\n  The array is empty.\n");
            return kvdetail::NoItem<T>();
        }
        return items_[count_ - 1];
    }

    KVRESULT Alloc(S n, KVBOOL keep) {
        if (n < 0) return KVERR;
        if (n <= capacity_) {
            count_ = n;
            return KVOK;
        }
        S cap = 0;
        T* block = kvdetail::GrownBlock<T, S>("KvTightArray::Alloc()", capacity_, S(1), n, items_,
                                              keep == 1 ? count_ : S(0), cap);
        if (!block) return KVERR;
        KvDeleteBlock(items_);
        items_ = block;
        capacity_ = cap;
        count_ = n;
        return KVOK;
    }

    // n items in a block of exactly n, for large arrays of a known, fixed
    // size (a growth rounds the capacity up to a power of two). The items
    // are not kept unless the capacity is already n.
    KVRESULT AllocExact(S n) {
        if (n < 0) return KVERR;
        if (n != capacity_) {
            T* block = nullptr;
            if (n > 0) {
                block = kvdetail::MovedBlock<T, S>("KvTightArray::AllocExact()", n, items_, S(0));
                if (!block) {
                    KvErrorPrintf("KvTightArray::AllocExact()\n");
                    KvErrorPrintf("  Out of memory!!!\n");
                    return KVERR;
                }
            }
            KvDeleteBlock(items_);
            items_ = block;
            capacity_ = n;
        }
        count_ = n;
        return KVOK;
    }

    KVRESULT Set(S n, const T* source) {
        if (n == 0) {
            count_ = 0;
            return KVOK;
        }
        if (source && items_ && source >= items_ && source < items_ + count_ && n > capacity_) {
            KvTightArray copy;
            if (!copy.Set(n, source)) return KVERR;
            *this = std::move(copy);
            return KVOK;
        }
        if (!Alloc(n, 0)) {
            KvErrorPrintf("KvTightArray::Set()\n  Low Memory Warning!!\n");
            return KVERR;
        }
        if (source) kvdetail::CopyItems(items_, source, n);
        return KVOK;
    }

    KVRESULT Append(const T& item) {
        T aside = item;
        if (!Alloc(count_ + 1, 1)) return KVERR;
        items_[count_ - 1] = std::move(aside);
        return KVOK;
    }

    KVRESULT Delete(S index) {
        if (!kvdetail::RemoveAt(items_, count_, index)) return KVERR;
        Shrink();
        return KVOK;
    }

    KVRESULT DeleteBySwapping(S index) {
        if (!kvdetail::RemoveBySwapping(items_, count_, index)) return KVERR;
        Shrink();
        return KVOK;
    }

    KVRESULT Shrink() {
        if (count_ == 0) {
            KvDeleteBlock(items_);
            items_ = nullptr;
            capacity_ = 0;
            return KVOK;
        }
        if (!items_ || count_ >= capacity_ / 2) return KVOK;
        S cap = capacity_ / 2;
        while (cap > 1 && cap > 2 * count_) cap /= 2;
        T* block = kvdetail::MovedBlock<T, S>("KvTightArray::Shrink()", cap, items_, count_);
        if (!block) return KVERR;
        KvDeleteBlock(items_);
        items_ = block;
        capacity_ = cap;
        return KVOK;
    }

private:
    S count_ = 0;
    S capacity_ = 0;
    T* items_ = nullptr;
};
