#include "bubble/pack_run_parameter.h"

// Remove a word from this table when its step lands (and test the option).
// The "-no..." and "-dont..." words only switch a step off and are taken.
const char* const KvPackRunOptionsNotBuilt[] = {
    nullptr,
};
