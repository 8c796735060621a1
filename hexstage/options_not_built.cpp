#include "hexstage/option_parser.h"

// Remove a word from this table when its step lands (and test the option).
const char* const KvHdomBatchOptionsNotBuilt[] = {
    // the merge of an MS3 file
    "-mergems3",
    // size fields
    "-tfd", "-savetfd", "-tfdt", "-tfdqualadp", "-tfdgradlimit",
    nullptr,
};
