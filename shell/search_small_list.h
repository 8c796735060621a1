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

    // Grows a full heap block by two values up to nine, then by half (a
    // vertex gaining a polygon or two then keeps no block of twice its
    // needs); a full place moves to a block of `first` values (at least
    // N + 1). Pointers in blocks of an odd count fill the heap's chunks.
    KVRESULT Append(const T& value, int32_t first = 2 * N) {
        if (count_ == capacity_) {
            const T aside = value;  // value may be one of ours
            const int32_t grown = capacity_ < 9 ? capacity_ + 2 : capacity_ + (capacity_ + 1) / 2;
            if (!Reallocate(capacity_ > N ? grown : (first > N ? first : N + 1)))
                return KVERR;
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

// A short list whose place keeps its first values once they outgrow it: only
// the overflow goes to a heap block, whose address takes the last place. A
// list a few values past N then costs a small block rather than a block of
// all its values with the place left idle. Values are reached by index or in
// order; they are not contiguous.
template <typename T, int N>
class KvShellSplitList {
    static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");
    static_assert(N >= 2 && sizeof(T) >= sizeof(void*), "the last place must hold a pointer");

    // Values left in place while a block holds the rest.
    static constexpr int32_t kKept = N - 1;
    // Overflow places of a new block: the first spill of a vertex's list
    // rarely goes past a few values, and three 12-byte values fill the
    // heap's 48-byte chunk.
    static constexpr int32_t kFirstBlock = 3;

    template <typename L, typename V>
    class Iterator {
    public:
        Iterator(L* list, int32_t i) : list_(list), i_(i) {}
        V& operator*() const { return (*list_)[i_]; }
        V* operator->() const { return &(*list_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }

    private:
        L* list_;
        int32_t i_;
    };

public:
    KvShellSplitList() = default;
    ~KvShellSplitList() { ReleaseHeap(); }
    KvShellSplitList(const KvShellSplitList&) = delete;
    KvShellSplitList& operator=(const KvShellSplitList&) = delete;
    // Takes o's values; o is left empty.
    KvShellSplitList& operator=(KvShellSplitList&& o) noexcept {
        if (this == &o) return *this;
        ReleaseHeap();
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof(*this));
        o.count_ = 0;
        o.capacity_ = 0;
        return *this;
    }

    int32_t GetN() const { return count_; }
    // Places in all: the place's and the overflow block's.
    int32_t GetCapacity() const { return capacity_ > 0 ? kKept + capacity_ : N; }
    T& operator[](int64_t i) { return OnHeap() && i >= kKept ? Heap()[i - kKept] : Place()[i]; }
    const T& operator[](int64_t i) const { return OnHeap() && i >= kKept ? Heap()[i - kKept] : Place()[i]; }
    Iterator<KvShellSplitList, T> begin() { return {this, 0}; }
    Iterator<KvShellSplitList, T> end() { return {this, count_}; }
    Iterator<const KvShellSplitList, const T> begin() const { return {this, 0}; }
    Iterator<const KvShellSplitList, const T> end() const { return {this, count_}; }

    // The first i whose value satisfies pred, or -1; the place and the
    // block are scanned apart, so that no value pays for the split.
    template <typename P>
    __attribute__((always_inline)) int64_t FindIf(P pred) const {
        const int32_t inPlace = OnHeap() ? kKept : count_;
        const T* place = Place();
        for (int32_t i = 0; i < inPlace; ++i)
            if (pred(place[i])) return i;
        if (!OnHeap()) return -1;
        const T* heap = Heap();
        for (int32_t i = 0, over = count_ - kKept; i < over; ++i)
            if (pred(heap[i])) return kKept + i;
        return -1;
    }

    KVRESULT Append(const T& value) {
        if (count_ < N) {
            Place()[count_++] = value;
            return KVOK;
        }
        const T aside = value;  // value may be one of ours
        if (!OnHeap()) {
            T* block = NewBlock(kFirstBlock);
            if (!block) return KVERR;
            block[0] = Place()[kKept];
            block[1] = aside;
            SetHeap(block);
            capacity_ = kFirstBlock;
            ++count_;
            return KVOK;
        }
        const int32_t over = count_ - kKept;
        if (over == capacity_ && !Reallocate(2 * capacity_)) return KVERR;
        Heap()[over] = aside;
        ++count_;
        return KVOK;
    }
    // Removes value i keeping the order of the rest.
    KVRESULT Delete(int64_t i) {
        if (i < 0 || i >= count_) return KVERR;
        for (int64_t k = i; k + 1 < count_; ++k) (*this)[k] = (*this)[k + 1];
        --count_;
        Shrink();
        return KVOK;
    }
    // Removes value i by moving the last one into its place; kept inline,
    // as the edits of a big repair call it by the million.
    __attribute__((always_inline)) KVRESULT DeleteBySwapping(int64_t i) {
        if (i < 0 || i >= count_) return KVERR;
        if (!OnHeap()) {  // the usual list: no block to mind
            T* place = Place();
            if (i != count_ - 1) place[i] = place[count_ - 1];
            --count_;
            return KVOK;
        }
        DeleteSpilled(i);
        return KVOK;
    }
    void Clear() {
        ReleaseHeap();
        count_ = 0;
        capacity_ = 0;
    }

    // Free-record chain of a pool; only for an empty list.
    void* GetFreeLink() const {
        void* p;
        std::memcpy(&p, place_, sizeof p);
        return p;
    }
    void SetFreeLink(void* p) { std::memcpy(place_, &p, sizeof p); }

private:
    bool OnHeap() const { return capacity_ > 0; }
    T* Place() { return reinterpret_cast<T*>(place_); }
    const T* Place() const { return reinterpret_cast<const T*>(place_); }
    T* Heap() const {
        T* p;
        std::memcpy(&p, place_ + kKept * sizeof(T), sizeof p);
        return p;
    }
    void SetHeap(T* block) { std::memcpy(place_ + kKept * sizeof(T), &block, sizeof block); }
    static T* NewBlock(int32_t cap) {
        return reinterpret_cast<T*>(KvNewBlock<unsigned char>(static_cast<size_t>(cap) * sizeof(T)));
    }
    void ReleaseHeap() {
        if (OnHeap()) KvDeleteBlock(reinterpret_cast<unsigned char*>(Heap()));
    }
    void DeleteSpilled(int64_t i) {
        if (i != count_ - 1) (*this)[i] = (*this)[count_ - 1];
        --count_;
        Shrink();
    }
    // Moves the overflow to a block of cap places.
    bool Reallocate(int32_t cap) {
        T* block = NewBlock(cap);
        if (!block) return false;
        T* old = Heap();
        std::memcpy(static_cast<void*>(block), static_cast<const void*>(old),
                    static_cast<size_t>(count_ - kKept) * sizeof(T));
        KvDeleteBlock(reinterpret_cast<unsigned char*>(old));
        SetHeap(block);
        capacity_ = cap;
        return true;
    }
    // Back to the place when the values fit; a block a quarter used is
    // halved.
    void Shrink() {
        if (!OnHeap()) return;
        if (count_ <= N) {
            T* old = Heap();
            const T last = old[0];
            KvDeleteBlock(reinterpret_cast<unsigned char*>(old));
            if (count_ == N) Place()[kKept] = last;
            capacity_ = 0;
        } else if (capacity_ > kFirstBlock && 4 * (count_ - kKept) <= capacity_) {
            Reallocate(capacity_ / 2);
        }
    }

    int32_t count_ = 0;
    int32_t capacity_ = 0;  // the overflow block's places; 0 without one
    alignas(alignof(T)) unsigned char place_[N * sizeof(T)];
};

// 32-bit numbers in 32 bytes: the count and seven numbers in place (the
// polygons at a vertex of a closed triangle mesh fit), more all together in
// a heap block, so that the numbers stay contiguous for a view. A pool
// chains free lists through the first place.
class KvShellNumberList {
public:
    static constexpr int32_t kInPlace = 7;

    KvShellNumberList() = default;
    ~KvShellNumberList() { ReleaseHeap(); }
    KvShellNumberList(const KvShellNumberList&) = delete;
    KvShellNumberList& operator=(const KvShellNumberList&) = delete;
    // Takes o's numbers; o is left empty.
    KvShellNumberList& operator=(KvShellNumberList&& o) noexcept {
        if (this == &o) return *this;
        ReleaseHeap();
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof(*this));
        o.count_ = 0;
        return *this;
    }

    int32_t GetN() const { return count_; }
    const uint32_t* GetArray() const { return OnHeap() ? Heap() : place_; }
    uint32_t operator[](int64_t i) const { return GetArray()[i]; }
    const uint32_t* begin() const { return GetArray(); }
    const uint32_t* end() const { return GetArray() + count_; }
    // The first place of a number, or -1.
    int64_t IndexOf(uint32_t number) const {
        const uint32_t* items = GetArray();
        for (int32_t i = 0; i < count_; ++i)
            if (items[i] == number) return i;
        return -1;
    }

    KVRESULT Append(uint32_t number) {
        if (count_ < kInPlace) {
            place_[count_++] = number;
            return KVOK;
        }
        if (count_ == Capacity() && !Reallocate(Room(count_ + 1))) return KVERR;
        Heap()[count_++] = number;
        return KVOK;
    }
    // Removes number i keeping the order of the rest.
    KVRESULT Delete(int64_t i) {
        if (i < 0 || i >= count_) return KVERR;
        uint32_t* items = OnHeap() ? Heap() : place_;
        std::memmove(items + i, items + i + 1, static_cast<size_t>(count_ - 1 - i) * sizeof(uint32_t));
        --count_;
        if (count_ == kInPlace) {
            uint32_t* old = Heap();
            std::memcpy(place_, old, kInPlace * sizeof(uint32_t));
            KvDeleteBlock(old);
        } else if (OnHeap() && 4 * count_ <= Capacity() && Room(count_) < Capacity()) {
            Reallocate(Room(count_));
        }
        return KVOK;
    }
    void Clear() {
        ReleaseHeap();
        count_ = 0;
    }

    // Free-record chain of a pool; only for an empty list.
    uint32_t GetFreeLink() const { return place_[0]; }
    void SetFreeLink(uint32_t n) { place_[0] = n; }

private:
    // Heap blocks of 10 numbers, then 2^k - 2, fill the heap's chunks.
    static int32_t Room(int32_t n) {
        if (n <= 10) return 10;
        int32_t r = 16;
        while (r - 2 < n) r *= 2;
        return r - 2;
    }
    bool OnHeap() const { return count_ > kInPlace; }
    // On the heap the first place holds the block's room, the next two its address.
    int32_t Capacity() const { return OnHeap() ? static_cast<int32_t>(place_[0]) : kInPlace; }
    uint32_t* Heap() const {
        uint32_t* p;
        std::memcpy(&p, &place_[1], sizeof p);
        return p;
    }
    void ReleaseHeap() {
        if (OnHeap()) KvDeleteBlock(Heap());
    }
    // Moves the numbers to a heap block of `room`; the count stays.
    bool Reallocate(int32_t room) {
        uint32_t* block = KvNewBlock<uint32_t>(static_cast<size_t>(room));
        if (!block) return false;
        std::memcpy(block, GetArray(), static_cast<size_t>(count_) * sizeof(uint32_t));
        ReleaseHeap();
        place_[0] = static_cast<uint32_t>(room);
        std::memcpy(&place_[1], &block, sizeof block);
        return true;
    }

    int32_t count_ = 0;
    uint32_t place_[kInPlace] = {};
};
static_assert(sizeof(KvShellNumberList) == 32);
