#include "hexstage/option_parser.h"

// Remove a word from this table when its step lands (and test the option).
// The three sweep-request words also need the sweep-request reader.
const char* const KvHdomBatchOptionsNotBuilt[] = {
    // reduced-memory (bulk) element store
    "-usebulk", "-usebulkdiv",
    // all-hex subdivision
    "-allhexsubdiv1", "-allhexsubdiv2", "-allhexsubdivlayer",
    // sweeps, extrusions and solids of revolution
    "-simplesweepbyid", "-simplesweepbyname", "-2dsweepbyname", "-rotationalsweepbyname",
    // mirror
    "-mirrormesh",
    // merge of an MS3 file
    "-mergems3",
    // size fields
    "-tfd", "-savetfd", "-tfdt", "-tfdqualadp", "-tfdgradlimit",
    // writers: SRM with thickness, universal thickness files
    "-osrmt", "-unvt", "-unvk",
    nullptr,
};
