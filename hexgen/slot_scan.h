#pragma once
// The read-only whole-store scans of the pyramid passes, on several threads:
// the slots that pass a test, in slot order whatever the thread count, so
// that the serial walk that follows visits the same items in the same order.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/interrupt.h"
#include "foundation/parallel.h"

namespace kvslotscan {

// Slots per piece of work: small enough to spread a skewed store over the
// threads, large enough that taking a piece costs nothing beside it.
inline constexpr int64_t kChunk = 4096;

template <class Item, class Test>
struct Scan {
    int64_t nSlot = 0;
    int64_t chunk = kChunk;
    const Test* test = nullptr;
    std::atomic<int64_t> next{0};
    std::vector<std::vector<Item>> found;  // per chunk
};

template <class Item, class Test>
struct Lane {
    Scan<Item, Test>* scan = nullptr;
};

template <class Item, class Test>
void RunLane(Lane<Item, Test>* l) {
    Scan<Item, Test>& s = *l->scan;
    for (;;) {
        const int64_t c = s.next.fetch_add(1, std::memory_order_relaxed);
        const int64_t begin = c * s.chunk;
        if (begin >= s.nSlot) return;
        const int64_t end = std::min(begin + s.chunk, s.nSlot);
        std::vector<Item>& out = s.found[static_cast<size_t>(c)];
        for (int64_t i = begin; i < end; ++i) {
            Item item;
            if ((*s.test)(static_cast<uint32_t>(i), item)) out.push_back(item);
        }
    }
}

}  // namespace kvslotscan

// The items test(slot, item) fills and accepts over the slots of
// [0, nSlot), in slot order. test() runs on up to nThread threads at once
// and must only read the mesh. A test far dearer than a slot's read wants
// pieces smaller than the default `chunk`.
template <class Item, class Test>
std::vector<Item> KvCollectSlots(int64_t nSlot, int nThread, const Test& test, int64_t chunk = kvslotscan::kChunk) {
    std::vector<Item> all;
    if (nSlot <= 0) return all;
    chunk = std::max<int64_t>(chunk, 1);
    const int64_t nChunk = (nSlot + chunk - 1) / chunk;
    const int lanes = static_cast<int>(std::min<int64_t>(KvClampThreadCount(nThread), nChunk));
    if (lanes <= 1) {
        for (int64_t i = 0; i < nSlot; ++i) {
            Item item;
            if (test(static_cast<uint32_t>(i), item)) all.push_back(item);
        }
        return all;
    }
    kvslotscan::Scan<Item, Test> scan;
    scan.nSlot = nSlot;
    scan.chunk = chunk;
    scan.test = &test;
    scan.found.resize(static_cast<size_t>(nChunk));
    std::vector<kvslotscan::Lane<Item, Test>> lane(static_cast<size_t>(lanes), kvslotscan::Lane<Item, Test>{&scan});
    KvRunInParallel(kvslotscan::RunLane<Item, Test>, lanes, lane.data());
    size_t total = 0;
    for (const auto& f : scan.found) total += f.size();
    all.reserve(total);
    for (const auto& f : scan.found) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// The slots of [0, nSlot) for which test(slot) holds, ascending. test() runs
// on up to nThread threads at once and must only read.
template <class Test>
std::vector<uint32_t> KvSelectSlots(int64_t nSlot, int nThread, const Test& test, int64_t chunk = kvslotscan::kChunk) {
    return KvCollectSlots<uint32_t>(
        nSlot, nThread,
        [&test](uint32_t s, uint32_t& item) {
            item = s;
            return test(s);
        },
        chunk);
}
