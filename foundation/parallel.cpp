#include "foundation/parallel.h"

std::atomic<int> KvFailNextThreadStarts{0};
