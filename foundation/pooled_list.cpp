#include "foundation/pooled_list.h"

std::atomic<int32_t> KvNPreAllocListItem{0};
