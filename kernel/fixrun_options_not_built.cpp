#include "kernel/fixrun_parameter.h"

// Remove a word from this table when its step lands (and test the option).
// The "-no..." words only switch a step off and are always taken.
const char* const KvFixRunOptionsNotBuilt[] = {
    // const-edge derivations, filters and clean-ups
    "-cedeleteall",
    "-ceaddnonmanifold", "-ceextsrf", "-cedelshorthair",
    "-delce_name",
    // face groups rebuilt, kept across the run, or made per polygon
    "-preservefg", "-constnofgplg",
    // global attributes
    "-ceall", "-fgmakeallinterior", "-cemakenobuball", "-fgmakenobuball",
    // whole-shell edits
    "-invert", "-cfdinvert", "-scale",
    nullptr,
};
