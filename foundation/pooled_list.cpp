#include "foundation/pooled_list.h"

#include <cstdlib>
#include <mutex>

std::atomic<int32_t> KvNPreAllocListItem{0};

namespace kvdetail {
namespace {

// Lists are made and dropped from any thread, statics among them: the
// numbers' books are never destroyed.
struct ListNumbers {
    std::mutex lock;
    uint32_t next = 1;  // 0 names no list
    uint32_t* given = nullptr;  // numbers given back, taken again first
    uint32_t nGiven = 0, room = 0;
};

ListNumbers& Numbers() {
    static ListNumbers* numbers = new ListNumbers;
    return *numbers;
}

}  // namespace

uint32_t TakeListNumber() {
    ListNumbers& n = Numbers();
    std::lock_guard<std::mutex> hold(n.lock);
    if (n.nGiven > 0) return n.given[--n.nGiven];
    if (n.next == kListNoNumber) return kListNoNumber;
    return n.next++;
}

void GiveBackListNumber(uint32_t number) {
    if (number == kListNoNumber) return;
    ListNumbers& n = Numbers();
    std::lock_guard<std::mutex> hold(n.lock);
    if (n.nGiven == n.room) {
        // Without room the number is lost, never given twice.
        const uint32_t room = n.room ? 2 * n.room : 64;
        void* grown = std::realloc(n.given, sizeof(uint32_t) * room);
        if (!grown) return;
        n.given = static_cast<uint32_t*>(grown);
        n.room = room;
    }
    n.given[n.nGiven++] = number;
}

}  // namespace kvdetail
