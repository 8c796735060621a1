#include "hexstage/option_parser.h"

// Remove a word from this table when its step lands (and test the option).
const char* const KvHdomBatchOptionsNotBuilt[] = {
    nullptr,
};
