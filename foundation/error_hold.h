#pragma once
// While one lives, the error prints of its thread are counted, not printed:
// work done ahead of its turn on another thread leaves what it would print
// to the serial rerun, which prints it in order.

#include <cstdint>

class KvErrorHold {
public:
    KvErrorHold();
    ~KvErrorHold();
    KvErrorHold(const KvErrorHold&) = delete;
    KvErrorHold& operator=(const KvErrorHold&) = delete;
    int64_t Count() const { return count_; }

private:
    int64_t count_ = 0;
    int64_t* outer_;
};
