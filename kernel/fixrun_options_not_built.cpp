#include "kernel/fixrun_parameter.h"

// Remove a word from this table when its step lands (and test the option).
// The "-no..." words only switch a step off and are always taken.
const char* const KvFixRunOptionsNotBuilt[] = {
    nullptr,
};
