/*
 * Defines the one counter that constructors and destructors of all KvList instantiations share.
 */
#include "foundation/node_list.h"

std::atomic<int32_t> KvNOldStyleListItem{0};
